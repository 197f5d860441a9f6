// The AVI muxer's recovery: a recording cut off by a power loss or a pulled
// card left its media chunks from the file's first byte and, in the
// temporary index file, the entries spilled so far with a snapshot of the
// muxer. The movie is finished as the close would have finished it, up to
// the last key frame whose group lies complete in the file: the chunks
// behind it go, the head is inserted in front in whole clusters.
//
// Everything read from the index file is outside input: regions, write
// positions, counts, offsets and sizes are checked before anything is
// written, and the file rewritten is always the caller's.
#include <cstring>

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_space.h"
#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/avi/avimux_int.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/streams/mw_stream.h"

namespace {

constexpr uint32_t kBounce = 256u * 1024;
constexpr uint32_t kRegionMax = 0x10000000u;  // no index region reaches this far
constexpr uint32_t kVideoId = avi_fourcc("00dc"), kAudioId = avi_fourcc("01wb");

// One stream's spilled entries: a 512-byte block of the index file kept
// for sequential look-ups.
struct Reader {
  fmt_movie_t* m;
  uint8_t* block;
  uint32_t at = 0xffffffffu;
  bool bad = false;
  // The entry of `size` bytes at byte `pos` of the index file (aligned to
  // its size, so it never crosses a block).
  const uint8_t* entry(uint32_t pos) {
    const uint32_t b = pos / 512 * 512;
    if (b != at) {
      if (m->idx_func->read(m->idx, b, 512, block) < 0) {
        bad = true;
        return nullptr;
      }
      at = b;
    }
    return block + (pos - b);
  }
};

struct Recovery {
  fmt_movie_t* m;
  avimux_ctx c;
  void* snap = nullptr;
  void* blk = nullptr;
  void* index = nullptr;
  bool open = false;
};

int finish(Recovery& v, int result) {
  fmt_movie_t* m = v.m;
  if (v.open) m->p_sink->close(m->sink);
  iso_release_readback(m);
  if (v.index != nullptr) mw_mpl_rel(MW_POOL_GENERAL, v.index);
  if (v.snap != nullptr) mw_mpl_rel(MW_POOL_GENERAL, v.snap);
  if (v.blk != nullptr) mw_mpl_rel(MW_POOL_GENERAL, v.blk);
  m->index_buffer = nullptr;
  if (result < 0) {
    // The raw file and the index stay; the index no longer reports a
    // recording cut off, so the same failure is not tried at every start.
    printk("fmt_avimux_recover(): Detect write error.");
    m->error = 1;
    mw_index_cmd(MW_INDEX_RESET, 0, 0);
  }
  return result;
}

// The regions of the snapshot lie in order behind the two record slots,
// each write position inside its region on whole entries.
bool regions_sane(const avimux_ctx& c, uint32_t misc) {
  const uint32_t order[AVI_REGIONS] = {AVI_R_VIDEO, AVI_R_AUDIO, AVI_R_KEY, AVI_R_CTS, AVI_R_MISC0, AVI_R_MISC1};
  uint32_t floor = AVI_IDX_VIDEO_START;
  for (uint32_t i = 0; i < AVI_REGIONS; ++i) {
    const uint32_t r = order[i];
    const uint32_t entry = (r == AVI_R_KEY || r == AVI_R_CTS) ? 4 : 8;
    const uint32_t next = i + 1 < AVI_REGIONS ? c.region[order[i + 1]] : kRegionMax;
    if (c.region[r] < floor || c.wp[r] < c.region[r] || c.wp[r] > next || c.region[r] % 512 != 0 ||
        (c.wp[r] - c.region[r]) % entry != 0)
      return false;
    if ((r == AVI_R_MISC0 && misc < 1) || (r == AVI_R_MISC1 && misc < 2)) {
      if (c.wp[r] != c.region[r]) return false;
    }
    floor = c.region[r];
  }
  return c.wp[AVI_R_MISC1] <= kRegionMax;
}

// The end (in the raw file) of the chunk of spilled entry n of a region,
// and its offset; false when it cannot be read, lies outside the file, or
// the file holds no chunk of that size (and of that id, when id is not 0)
// where the entry says: an entry is trusted only when the chunk it names
// is there.
bool chunk_inside(Reader& rd, const avimux_ctx& c, uint32_t region, uint32_t n, uint64_t z, bool riff_pad, uint32_t id,
                  uint32_t* off, uint64_t* end) {
  const uint8_t* e = rd.entry(c.region[region] + 8 * n);
  if (e == nullptr) return false;
  *off = load_le32(e);
  const uint32_t size = load_le32(e + 4) & ~AVI_NOT_KEY;
  // Offsets count from 4 bytes before the chunk's data (its size field's
  // start plus the chunk id), as the standard index has them; the chunk's
  // header lies 8 bytes before its data.
  if (*off < 12) return false;
  *end = uint64_t(*off) - 4 + size + (riff_pad ? (size & 1u) : 0u);
  if (*end > z) return false;
  fmt_movie_t* m = rd.m;
  uint8_t head[8];
  if (m->p_sink->seek(m->sink, static_cast<int64_t>(*off) - 12, 0) < 0 || m->p_sink->read(m->sink, 8, head) != 8)
    return false;
  return (id == 0 || load_be32(head) == id) && load_le32(head + 4) == size;
}

}  // namespace

int fmt_avimux_recover(fmt_movie_t* r_movie, const STREAM_DESC* s, STREAM_CONTEXT* h) {
  fmt_movie_t* m = r_movie;
  if (m == nullptr || m->idx_func == nullptr || s == nullptr || h == nullptr) return -1;
  Recovery v{m, {}};
  m->p_sink = s;
  m->sink = h;
  m->index_buffer = nullptr;
  m->readback = nullptr;
  uint8_t* snap = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&snap), &v.snap, AVI_IDX_CTX_SLOT) != 0) {
    printk("fmt_avimux_recover(): Cannot get HEAP for r_avimux_ctx");
    v.snap = nullptr;
    return finish(v, -1);
  }
  const int rr = m->idx_func->read(m->idx, AVI_IDX_MOVIE_SLOT, AVI_IDX_CTX_SLOT, snap);
  if (rr < 0) {
    printk("fmt_avimux_recover(): idx_func->read() return %d", rr);
    return finish(v, -1);
  }
  avimux_ctx_load(&v.c, snap);
  avimux_ctx& c = v.c;
  uint8_t* block = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&block), &v.blk, 512) != 0) {
    printk("fmt_avimux_recover(): Cannot get HEAP");
    v.blk = nullptr;
    return finish(v, -1);
  }
  char name[FMT_MOVIE_NAME_UNITS];
  iso_name_text(m->name, name, sizeof name);
  printk("%s: Width=%d Height=%d", name, static_cast<int>(m->width), static_cast<int>(m->height));

  // The saved values must describe a movie this muxer could have written.
  const uint32_t M = m->M, N = m->N;
  if (M == 0 || N == 0 || M > N || m->clock == 0 || m->frame_tick == 0 || !m->video_present ||
      m->misc_count > AVIMUX_MISC_MAX || c.misc_count != m->misc_count || c.movi_start != 0 ||
      (m->audio_type && (m->audio_rate == 0 || m->audio_spf == 0)) || !regions_sane(c, c.misc_count) ||
      (c.priv && (c.wp[AVI_R_CTS] - c.region[AVI_R_CTS]) / 4 < (c.wp[AVI_R_VIDEO] - c.region[AVI_R_VIDEO]) / 8)) {
    printk("fmt_avimux_recover(): index file is not valid");
    return finish(v, -1);
  }
  for (uint32_t i = 0; i < c.misc_count; ++i)
    if (m->misc[i].sample_duration == 0) {
      printk("fmt_avimux_recover(): index file is not valid");
      return finish(v, -1);
    }

  // Spilled entries; the video lowered to an anchor boundary.
  const uint32_t V = (c.wp[AVI_R_VIDEO] - c.region[AVI_R_VIDEO]) / 8;
  const uint32_t Vr = m->gop_offset != 0 ? V - ((M + V - 1) % M) : V - (V % M);
  const uint32_t A = m->audio_type ? (c.wp[AVI_R_AUDIO] - c.region[AVI_R_AUDIO]) / 8 : 0;
  uint32_t D[AVIMUX_MISC_MAX] = {};
  for (uint32_t i = 0; i < c.misc_count; ++i) D[i] = (c.wp[AVI_R_MISC0 + i] - c.region[AVI_R_MISC0 + i]) / 8;
  const uint32_t Ks = c.priv ? (c.wp[AVI_R_KEY] - c.region[AVI_R_KEY]) / 4 : V;
  const uint32_t K = c.priv ? (c.kcfno < Ks ? c.kcfno : Ks) : V;

  const int o = m->p_sink->open(m->sink, m->name, u"r+");
  if (o != 0) {
    printk("fmt_avimux_recover(): r_sink->open() return %d", o);
    return finish(v, -1);
  }
  v.open = true;
  m->vframe_dur = 90000.0 * m->frame_tick / m->clock;
  m->aframe_dur = m->audio_type ? 90000.0 * m->audio_spf / m->audio_rate : 1.0;
  const double vdelta = m->vframe_dur, adelta = m->aframe_dur;
  const uint64_t Z = m->p_sink->length(m->sink);
  if (Z == 0) {
    printk("fmt_avimux_recover(): No bitstream");
    return finish(v, -1);
  }

  // The longest clean beginning of the movie that lies whole in the file.
  // A clean end is an anchor boundary in decode order (V' above): every
  // picture shown before the last kept anchor is kept. Its witness, the
  // first picture behind the kept ones, and the audio and data entries at
  // the witness's time, must lie inside the file and not behind the
  // previous candidate's: everything up to them was written. Ends are
  // tried at every anchor boundary, not only at key frames, so that a cut
  // loses at most the last snapshot's age, a few pictures and what the card
  // had not taken yet.
  Reader keys{m, block};
  void* rblk[3] = {};
  uint8_t* rbuf[3] = {};
  for (int i = 0; i < 3; ++i)
    if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&rbuf[i]), &rblk[i], 512) != 0) {
      printk("fmt_avimux_recover(): Cannot get HEAP");
      for (void* b : rblk)
        if (b != nullptr) mw_mpl_rel(MW_POOL_GENERAL, b);
      return finish(v, -1);
    }
  Reader vr{m, rbuf[0]}, ar{m, rbuf[1]}, dr{m, rbuf[2]};
  // The movie's first picture must be where its entry says.
  {
    uint32_t off0 = 0;
    uint64_t end0 = 0;
    if (V == 0 || !chunk_inside(vr, c, AVI_R_VIDEO, 0, Z, false, kVideoId, &off0, &end0)) {
      for (void* b : rblk) mw_mpl_rel(MW_POOL_GENERAL, b);
      printk("fmt_avimux_recover(): Not enough video frames");
      return finish(v, V == 0 ? EDT_RECOVER_NOTHING : -1);
    }
  }
  uint32_t vcfno = 0, acfno = 0, dcfno[AVIMUX_MISC_MAX] = {};
  uint32_t prev_v = 0, prev_a = 0, prev_d[AVIMUX_MISC_MAX] = {};
  uint64_t end_pos = 0;
  const uint32_t first = m->gop_offset != 0 ? 1 : M;
  for (uint32_t e = first; e <= Vr && e < V; e += M) {
    uint32_t off = 0;
    uint64_t end = 0, top = 0;
    if (!chunk_inside(vr, c, AVI_R_VIDEO, e, Z, false, kVideoId, &off, &end) || off < prev_v) break;
    top = end;
    const uint32_t voff = off;
    uint32_t an = 0, aoff = 0;
    if (m->audio_type) {
      an = static_cast<uint32_t>(e * vdelta / adelta);
      if (an >= A) break;
      if (!chunk_inside(ar, c, AVI_R_AUDIO, an, Z, false, kAudioId, &aoff, &end) || aoff < prev_a) break;
      if (end > top) top = end;
    }
    bool ok = true;
    uint32_t dn[AVIMUX_MISC_MAX] = {}, doff[AVIMUX_MISC_MAX] = {};
    for (uint32_t i = 0; ok && i < c.misc_count; ++i) {
      dn[i] = static_cast<uint32_t>(e * vdelta / m->misc[i].sample_duration);
      if (dn[i] >= D[i]) {
        ok = false;
        break;
      }
      if (!chunk_inside(dr, c, AVI_R_MISC0 + i, dn[i], Z, true, 0, &doff[i], &end) || doff[i] < prev_d[i]) {
        printk("tempfile[%d] %dth m_off 0x%x + m_sz 0x%x is more than bitstream 0x%x", static_cast<int>(i),
               static_cast<int>(dn[i]), static_cast<unsigned>(doff[i]), static_cast<unsigned>(end - doff[i] + 4),
               static_cast<unsigned>(Z));
        printk("reserve key frame from %d to %d %d", static_cast<int>(K), static_cast<int>(e - M),
               static_cast<int>(vcfno));
        ok = false;
        break;
      }
      if (end > top) top = end;
    }
    if (!ok) break;
    prev_v = voff;
    prev_a = aoff;
    for (uint32_t i = 0; i < c.misc_count; ++i) prev_d[i] = doff[i];
    vcfno = e;
    acfno = an;
    for (uint32_t i = 0; i < c.misc_count; ++i) dcfno[i] = dn[i];
    end_pos = top;
  }
  // The key frames among the kept pictures (the list is in frame order).
  uint32_t accepted = 0;
  if (c.priv) {
    uint32_t prev_f = 0;
    for (uint32_t k = 0; k < K && vcfno > 0; ++k) {
      const uint8_t* e = keys.entry(c.region[AVI_R_KEY] + 4 * k);
      if (e == nullptr) break;
      const uint32_t f = load_be32(e);
      if (f <= prev_f || f > vcfno) break;
      prev_f = f;
      accepted = k + 1;
    }
  } else {
    accepted = vcfno;
  }
  const bool read_failed = keys.bad || vr.bad || ar.bad || dr.bad;
  for (void* b : rblk) mw_mpl_rel(MW_POOL_GENERAL, b);
  if (read_failed) {
    printk("fmt_avimux_recover(): idx_func->read() fail");
    return finish(v, -1);
  }
  // A key frame and the pictures that belong before the next anchor are a
  // movie: what was recorded before a cut in the first seconds is kept.
  // An index that holds no entry behind the first anchor boundary (the cut
  // came before a whole group was indexed) can never be a movie, whatever
  // the file holds; one whose entries the file does not match is only
  // refused.
  if (vcfno == 0 || accepted == 0) {
    printk("fmt_avimux_recover(): Not enough video frames");
    return finish(v, V <= first ? EDT_RECOVER_NOTHING : -1);
  }
  printk("fmt_avimux_recover(): %d of %d video frames, %d key frames, end 0x%llx of 0x%llx", static_cast<int>(vcfno),
         static_cast<int>(V), static_cast<int>(accepted), static_cast<unsigned long long>(end_pos),
         static_cast<unsigned long long>(Z));
  c.kcfno = c.priv ? accepted : 0;
  m->vcount = vcfno;
  m->acount = m->audio_type ? acfno : 0;
  for (uint32_t i = 0; i < c.misc_count; ++i) m->misc[i].total_count = dcfno[i];
  m->vbuf = m->abuf = 0;
  for (auto& t : m->misc) t.buf_count = 0;
  c.kwait = c.cwait = 0;
  if (c.ext_movi_start != 0 && c.ext_vcfno > vcfno) c.ext_movi_start = 0;
  c.wp[AVI_R_VIDEO] = c.region[AVI_R_VIDEO] + 8 * vcfno;
  c.wp[AVI_R_AUDIO] = c.region[AVI_R_AUDIO] + 8 * m->acount;
  c.wp[AVI_R_KEY] = c.region[AVI_R_KEY] + 4 * c.kcfno;
  c.wp[AVI_R_CTS] = c.region[AVI_R_CTS] + (c.priv ? 4 * vcfno : 0);
  for (uint32_t i = 0; i < c.misc_count; ++i) c.wp[AVI_R_MISC0 + i] = c.region[AVI_R_MISC0 + i] + 8 * dcfno[i];
  c.spilled = 1;

  uint8_t* ib = nullptr;
  if (mw_mpl_get(MW_POOL_GENERAL, reinterpret_cast<void**>(&ib), &v.index, INDEX_BUFFER_SIZE) != 0) {
    printk("fmt_avimux_recover(): Cannot get IAV");
    v.index = nullptr;
    return finish(v, -1);
  }
  std::memset(ib, 0, INDEX_BUFFER_SIZE);
  m->index_buffer = ib;
  if (iso_take_readback(m, kBounce, true) != 0 && iso_take_readback(m, 8 * 1024, false) != 0) {
    printk("fmt_avimux_recover(): Cannot get IAV");
    return finish(v, -1);
  }

  // The clusters behind the one holding the end go (also those a cut
  // between two syncs left in the chain beyond the file's size); the rest
  // of that cluster becomes a JUNK chunk.
  v.open = false;
  m->p_sink->close(m->sink);
  if (m->p_sink->func != nullptr) m->p_sink->func(MW_STREAM_WAIT_FREE, mw_arg_of(m->name), 0);
  const int root = mw_get_root();
  const int csz = root < 0 ? -1 : mw_get_cluster_size('A' + root);
  if (csz <= 0) return finish(v, -1);
  const uint32_t cs = static_cast<uint32_t>(csz);
  const uint32_t keep = static_cast<uint32_t>((end_pos + cs) / cs);
  ff_cdelete(m->name, keep, 0xffffffffu);  // nothing behind: refused, nothing changes
  uint32_t tail = cs - static_cast<uint32_t>(end_pos % cs);
  if (tail >= 1 && tail <= 8) tail = 9;

  // The head, as the close builds it.
  if (m->audio_type && m->acount > 0 && m->acount * m->aframe_dur > m->vcount * m->vframe_dur) --m->acount;
  c.wp[AVI_R_AUDIO] = c.region[AVI_R_AUDIO] + 8 * m->acount;
  m->end_pos = end_pos;
  c.info_size = avimux_info_size();
  uint32_t H = fmt_avimux_init_header(m, m->p_sink, c.misc_count, c.info_size);
  uint32_t I = m->vcount * 8 + 32;
  if (m->audio_type) I += m->acount * 8 + 32;
  for (uint32_t i = 0; i < c.misc_count; ++i) I += m->misc[i].total_count * 8 + 32;
  c.priv_size = c.priv ? AVI_PRIV_HEAD + 4 * c.kcfno + 4 * m->vcount : 0;
  H += c.priv_size;
  FF_STAT st{};
  if (ff_fstat(m->name, &st) != 0) {
    printk("AVIMUX: File didn't exist. Card removed.");
    return finish(v, -1);
  }
  const uint32_t T = m->thumb_reserve;
  const uint32_t need = T + I + H + 9;
  const uint32_t pad = need % cs ? cs - need % cs : 0;
  c.junk = pad + 9 + T + c.priv_size;
  const uint32_t S = need + pad;
  if (S % cs != 0) {
    printk("fmt_avimux_close(): (totalsz%%cs)!=0");
    return finish(v, -1);
  }
  const int got = ff_cinsert(m->name, 0, S / cs);
  if (got != static_cast<int>(S / cs)) {
    printk("ERROR cluster=%d er=%d free=%d %d", static_cast<int>(S / cs), got,
           root < 0 ? 0 : mw_get_free_space('A' + root), static_cast<int>(pf_errnum()));
    return finish(v, -1);
  }
  if (m->p_sink->open(m->sink, m->name, u"r+") != 0) {
    printk("fmt_avimux_recover(): Cannot open file %s.", name);
    return finish(v, -1);
  }
  v.open = true;
  c.movi_start = S - I;
  c.ix_pos[0] = c.movi_start;
  uint32_t at = c.movi_start + m->vcount * 8 + 32;
  if (m->audio_type) {
    c.ix_pos[1] = at;
    at += m->acount * 8 + 32;
  }
  for (uint32_t i = 0; i < c.misc_count; ++i) {
    c.ix_pos[2 + i] = at;
    at += m->misc[i].total_count * 8 + 32;
  }
  m->end_pos += tail + S;
  if (c.ext_movi_start != 0) {
    c.ext_movi_start += S;
    c.ext_riff_size += S;
    c.ext_movi_payload += I;
  }
  c.highest_end = 0;
  int r = fmt_avimux_update_header(m, &c, m->p_sink, m->sink);
  if (r >= 0) {
    printk("Putting ODML_ix chunk");
    r = fmt_avimux_put_video_ix_a(m, &c, m->p_sink, m->sink);
  }
  if (r >= 0 && m->audio_type) r = fmt_avimux_put_audio_ix(m, &c, m->p_sink, m->sink);
  for (uint32_t i = 0; r >= 0 && i < c.misc_count; ++i) r = fmt_avimux_put_misc_ix(m, &c, m->p_sink, m->sink, i);
  if (r >= 0 && c.ext_movi_start != 0)
    r = fmt_avimux_update_ext(m->p_sink, m->sink, c.ext_movi_start,
                              static_cast<uint32_t>(m->end_pos) - c.ext_movi_start);
  // The witness chunks and the rest of the last cluster become one JUNK
  // chunk behind the last kept chunk, so that a reader walking movi and
  // one following the index see the same chunks (as the close leaves a
  // cut).
  const uint64_t junk_at = uint64_t(c.movi_start) - 4 + c.highest_end;
  if (r >= 0 && tail > 0 && m->end_pos >= junk_at + 8) {
    if (m->p_sink->seek(m->sink, static_cast<int64_t>(junk_at), 0) < 0) {
      printk("fmt_avimux_recover(): p_sink->seek() fail.");
      r = -1;
    } else {
      const uint32_t junk = static_cast<uint32_t>(m->end_pos - junk_at);
      r = put_be32(m->p_sink, m->sink, avi_fourcc("JUNK"));
      if (r >= 0) r = put_le32(m->p_sink, m->sink, junk - 8);
      // The tail of the last cluster, which the file had not reached, is
      // zeroed; the witnesses before it stay as they are.
      if (r >= 0 && m->p_sink->seek(m->sink, static_cast<int64_t>(m->end_pos - tail), 0) < 0) r = -1;
      if (r >= 0) r = put_zeros(m->p_sink, m->sink, tail);
    }
  }
  if (r < 0) return finish(v, r);
  v.open = false;
  if (m->p_sink->close(m->sink) != 0) return finish(v, -1);
  m->idx_func->close(m->idx);
  return finish(v, 0);
}
