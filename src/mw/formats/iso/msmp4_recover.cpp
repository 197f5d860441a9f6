// MS-MP4 movies cut off by a power loss. The kept part ends before an IDR
// picture whose GOP chunk the index holds inside the file; the chunk,
// audio and composition counts are taken from the recorded tables of the
// recording itself (its GOP, rate and audio interleave), not from the
// figures of one configuration.
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/iso/iso_recover.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/msmp4mux.h"

namespace {

constexpr const char* kWho = "fmt_msmp4mux_recover()";
constexpr uint32_t kEntry[MS_TABLES] = {4, 4, 4, 4, 8, 12, 12};

uint32_t entries(const ctx_fmt_isomux_t& c, uint32_t t) { return (c.ms_cur[t] - c.ms_start[t]) / kEntry[t]; }

int word(iso_rec_t* r, uint32_t t, uint32_t i, uint32_t k, uint32_t* out) {
  uint8_t b[4];
  const int rr = iso_rec_read(r, r->c.ms_start[t] + kEntry[t] * i + 4 * k, b);
  if (rr < 0) return rr;
  *out = (t == MS_T_APOS || t == MS_T_VPOS) ? load_le32(b) : load_be32(b);
  return 0;
}

// Samples of audio chunk j (1-based) from the recorded chunk table; 0 when
// the table does not reach it.
int audio_chunk_samples(iso_rec_t* r, uint32_t j, uint32_t* samples, uint32_t* runs_used) {
  const uint32_t n = entries(r->c, MS_T_ASTSC);
  uint32_t s = 0, used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t first = 0, count = 0;
    if (word(r, MS_T_ASTSC, i, 0, &first) < 0 || word(r, MS_T_ASTSC, i, 1, &count) < 0) return -1;
    if (first > j) break;
    s = count;
    used = i + 1;
  }
  *samples = s;
  *runs_used = used;
  return 0;
}

}  // namespace

int fmt_msmp4mux_recover(fmt_movie_t* m, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  iso_rec_t r;
  if (iso_rec_begin(&r, m, s, h, kWho) != 0) return iso_rec_end(&r, -1);
  ctx_fmt_isomux_t& c = r.c;
  const uint32_t M = m->M, N = m->N;
  const bool audio = m->audio_type != 0;
  // The parameter sets are checked only once the index names pictures:
  // the open's recovery header has none yet.
  if (!m->msmp4 || M == 0 || N == 0 || M > N || m->clock == 0 || m->frame_tick == 0 || c.sps_len < 0 ||
      c.sps_len > static_cast<int32_t>(ISOMUX_PS_MAX) || c.pps_len < 0 ||
      c.pps_len > static_cast<int32_t>(ISOMUX_PS_MAX) || !iso_rec_regions_sane(c, ISO_REGIONS, MS_TABLES) ||
      (c.head_len != 132 && c.head_len != 176) || c.head_reserve <= c.head_len || (c.T != 30000 && c.T != 60000) ||
      (audio && m->audio_rate == 0)) {
    printk("%s: index file is not valid", kWho);
    return iso_rec_end(&r, -1);
  }
  for (uint32_t t = 0; t < MS_TABLES; ++t)
    if ((c.ms_cur[t] - c.ms_start[t]) % kEntry[t] != 0) {
      printk("%s: index file is not valid", kWho);
      return iso_rec_end(&r, -1);
    }
  const uint32_t As = entries(c, MS_T_ASIZE), Vs = entries(c, MS_T_VSIZE);
  const uint32_t mb = m->first_gop_b ? M - 1 : 0;
  const uint32_t V = Vs - ((Vs + mb) % M);
  const uint32_t P = (m->idr_interval ? m->idr_interval : 1) * N;
  // An index that names no whole group of pictures can never be a movie,
  // whatever the file holds; one that names pictures must hold their
  // parameter sets, or it is only refused.
  if (V < N) {
    printk("%s: Not enough video frames", kWho);
    return iso_rec_end(&r, EDT_RECOVER_NOTHING);
  }
  if (c.sps_len <= 0 || c.pps_len <= 0) {
    printk("%s: index file is not valid", kWho);
    return iso_rec_end(&r, -1);
  }
  if (iso_rec_open(&r) != 0) return iso_rec_end(&r, -1);
  const uint32_t vchunks_in = entries(c, MS_T_VPOS), achunks_in = entries(c, MS_T_APOS);
  // Walk the group starts of the recording (a video chunk each): 1, N - mb
  // + 1, then every N; the movie ends before the last one whose chunk lies
  // in the file, so that a cut loses a group at most, not an IDR period.
  // The sync samples kept are the IDR pictures before it (every P).
  uint32_t f = N - mb + 1;
  uint32_t best_f = 0, best_sync = 0, best_vchunks = 0, best_achunks = 0, best_afr = 0, best_runs = 0;
  uint64_t prev = 0, best_end = 0;
  for (; f <= V + 1; f += N) {
    const uint32_t k = 1 + (f - 2 + mb) / P;
    const uint32_t cf = (f - 1 + mb) / N;  // the group's chunk, counting from 0
    if (cf >= vchunks_in) break;
    uint32_t vpos = 0;
    if (word(&r, MS_T_VPOS, cf, 0, &vpos) < 0) return iso_rec_end(&r, -1);
    if (vpos > r.size || vpos < prev) break;
    // The audio chunks written before that video chunk, and their frames.
    uint32_t ac = 0, afr = 0, runs = 0;
    bool ok = true;
    if (audio) {
      while (ac < achunks_in) {
        uint32_t apos = 0;
        if (word(&r, MS_T_APOS, ac, 0, &apos) < 0) return iso_rec_end(&r, -1);
        if (apos >= vpos) break;
        uint32_t n = 0;
        if (audio_chunk_samples(&r, ac + 1, &n, &runs) < 0) return iso_rec_end(&r, -1);
        if (n == 0) {
          ok = false;
          break;
        }
        afr += n;
        ++ac;
      }
      if (ac == achunks_in && ac > 0) {
        // The chunk table may end before the video chunk: the audio chunks
        // written after the last recorded offset are not known.
        uint32_t apos = 0;
        if (word(&r, MS_T_APOS, ac - 1, 0, &apos) < 0) return iso_rec_end(&r, -1);
        if (apos >= vpos) ok = false;
      }
      if (afr > As) ok = false;
    }
    if (!ok) break;
    prev = vpos;
    best_f = f;
    best_sync = k;
    best_vchunks = cf;
    best_achunks = ac;
    best_afr = afr;
    best_runs = runs;
    best_end = vpos;
  }
  if (best_f == 0) {
    // An index that names no chunk behind the first group's can never end
    // a movie, whatever the file holds; one whose chunks the file does not
    // match is only refused.
    printk("%s: Not enough video frames", kWho);
    return iso_rec_end(&r, vchunks_in <= 1 ? EDT_RECOVER_NOTHING : -1);
  }
  const uint32_t n = best_f - 1;
  // The composition runs that cover the n samples; the last one shortened.
  uint32_t runs = 0, covered = 0;
  const uint32_t runs_in = entries(c, MS_T_CTTS);
  while (covered < n && runs < runs_in) {
    uint32_t cnt = 0;
    if (word(&r, MS_T_CTTS, runs, 0, &cnt) < 0) return iso_rec_end(&r, -1);
    if (cnt == 0) break;
    ++runs;
    if (covered + cnt > n) {
      uint8_t e[4];
      store_be32(e, n - covered);
      if (fmt_idxfile_write(c.ms_start[MS_T_CTTS] + 8 * (runs - 1), 4, e, m->idx, m->idx_func) < 0)
        return iso_rec_end(&r, -1);
      cnt = n - covered;
    }
    covered += cnt;
  }
  if (covered != n) {
    printk("%s: index file is not valid", kWho);
    return iso_rec_end(&r, -1);
  }
  m->vcount = n;
  m->acount = best_afr;
  c.sync = best_sync;
  c.vchunks = best_vchunks;
  c.achunks = best_achunks;
  c.astsc_entries = best_runs;
  c.ctts_runs = runs;
  c.ms_cur[MS_T_VSIZE] = c.ms_start[MS_T_VSIZE] + 4 * n;
  c.ms_cur[MS_T_ASIZE] = c.ms_start[MS_T_ASIZE] + 4 * best_afr;
  c.ms_cur[MS_T_VPOS] = c.ms_start[MS_T_VPOS] + 4 * best_vchunks;
  c.ms_cur[MS_T_APOS] = c.ms_start[MS_T_APOS] + 4 * best_achunks;
  c.ms_cur[MS_T_CTTS] = c.ms_start[MS_T_CTTS] + 8 * runs;
  c.ms_cur[MS_T_ASTSC] = c.ms_start[MS_T_ASTSC] + 12 * best_runs;
  c.idx_in_file = 1;
  m->end_pos = best_end;
  if (iso_rec_buffers(&r) != 0 || iso_rec_close_file(&r) != 0) return iso_rec_end(&r, -1);
  const uint32_t cs = iso_cluster_size();
  if (cs == 0 || c.head_reserve % cs != 0) return iso_rec_end(&r, -1);
  if (msmp4_write_head(&c, m, kWho) < 0) {
    printk("fmt_msmp4mux_recover(): fmt_msmp4mux_put_moov() fail.");
    return iso_rec_end(&r, -1);
  }
  return iso_rec_end(&r, iso_rec_trim(&r, cs, true));
}
