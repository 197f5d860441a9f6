// The ISO demuxer's sample index windows: 16,384 video samples (size,
// frame type and level, offset, presentation time), the audio frames that
// play during them and the sync-sample table, read from the movie's own
// tables through the index stream. Every entry is checked against the file
// before navigation uses it; every division by a duration of the file is
// guarded.
#include <cstring>

#include "src/base/printk.h"
#include "src/base/byteorder.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_demux.h"

namespace {

// The window's areas.
struct areas_t {
  uint8_t *a_sz, *a_pos, *v_sz, *v_pos, *sync, *pts;
  uint8_t *m_sz[ISODEMUX_MISC_MAX], *m_pos[ISODEMUX_MISC_MAX];
};
areas_t areas_of(const isodemux_ctx_t* c, const fmt_movie_t* m) {
  const uint32_t A = fmt_isodemux_a_entries(c, m), K = fmt_isodemux_k_entries(c);
  areas_t a{};
  a.a_sz = m->win;
  a.a_pos = a.a_sz + A * 4;
  a.v_sz = a.a_pos + A * 4;
  a.v_pos = a.v_sz + ISODEMUX_WIN * 4;
  a.sync = a.v_pos + ISODEMUX_WIN * 4;
  a.pts = a.sync + K * 4;
  uint8_t* p = a.pts + ISODEMUX_WIN * 8;
  for (uint32_t i = 0; i < ISODEMUX_MISC_MAX; ++i) {
    const uint32_t n = fmt_isodemux_m_entries(c, m, i);
    a.m_sz[i] = p;
    a.m_pos[i] = p + n * 4;
    p += n * 8;
  }
  return a;
}

// Reads n bytes at pos of the index stream. 0 / -1.
int load(const STREAM_DESC* ops, STREAM_CONTEXT* h, uint32_t pos, uint32_t n, void* dst) {
  if (n == 0) return 0;
  if (ops->seek(h, pos, 0) < 0) return -1;
  return ops->read(h, n, dst) == static_cast<int>(n) ? 0 : -1;
}

// The entries of a table of the index stream, read a block at a time: a
// long movie's sample-to-chunk and chunk-offset tables hold tens of
// thousands of entries, and each read of the stream seeks on the card.
struct table_reader {
  const STREAM_DESC* ops;
  STREAM_CONTEXT* h;
  uint32_t base, esize, count;  // entry 0's position, entry bytes, entries
  uint8_t buf[504];
  uint32_t first = 0, n = 0;
  // Entry i's bytes (valid until the next call); nullptr after a failed
  // read or past the table.
  const uint8_t* at(uint32_t i) {
    if (i >= count) return nullptr;
    if (i < first || i >= first + n) {
      const uint32_t per = uint32_t(sizeof buf) / esize;
      first = i;
      n = count - i < per ? count - i : per;
      if (load(ops, h, base + i * esize, n * esize, buf) < 0) {
        n = 0;
        return nullptr;
      }
    }
    return buf + (i - first) * esize;
  }
};

// Sample-to-chunk entry i: its first chunk and samples per chunk, and the
// first chunk of the next entry (stco_cnt + 1 after the last). False after
// a failed read.
bool stsc_entry(table_reader& r, uint32_t i, uint32_t stco_cnt, uint32_t* fc, uint32_t* spc, uint32_t* next_fc) {
  const uint8_t* e = r.at(i);
  if (e == nullptr) return false;
  *fc = load_be32(e);
  *spc = load_be32(e + 4);
  if (i + 1 >= r.count) {
    *next_fc = stco_cnt + 1;
    return true;
  }
  const uint8_t* f = r.at(i + 1);
  if (f == nullptr) return false;
  *next_fc = load_be32(f);
  return true;
}

// Offsets (big-endian, into pos_out) of samples first..first+n-1 of a
// track from its sample sizes (sizes_be, the window's entries of those
// samples), its chunk offsets and its sample-to-chunk table. 0; -1 for a
// failed read; -2 for tables that do not describe the samples.
int chunk_offsets(const STREAM_DESC* ops, STREAM_CONTEXT* h, uint32_t stsz, uint32_t stco, uint32_t stco_cnt,
                  uint32_t stsc, uint32_t stsc_cnt, uint32_t first, uint32_t n, const uint8_t* sizes_be,
                  uint8_t* pos_out) {
  table_reader entries{ops, h, stsc + 16, 12, stsc_cnt, {}};
  table_reader offsets{ops, h, stco + 16, 4, stco_cnt, {}};
  uint32_t sample = 0, done = 0;
  for (uint32_t i = 0; i < stsc_cnt && done < n; ++i) {
    uint32_t fc = 0, spc = 0, next_fc = 0;
    if (!stsc_entry(entries, i, stco_cnt, &fc, &spc, &next_fc)) return -1;
    if (fc == 0 || next_fc < fc || next_fc > stco_cnt + 1 || spc == 0) return -2;
    const uint64_t run = uint64_t(next_fc - fc) * spc;
    if (sample + run <= first) {  // wholly in front of the window
      sample += uint32_t(run);
      continue;
    }
    for (uint32_t ch = fc; ch < next_fc && done < n; ++ch) {
      if (sample + spc <= first) {
        sample += spc;
        continue;
      }
      const uint8_t* w = offsets.at(ch - 1);
      if (w == nullptr) return -1;
      uint64_t off = load_be32(w);
      // Sizes of the chunk's samples in front of the window, 256 at a time.
      for (uint32_t s = sample; s < first;) {
        uint8_t buf[1024];
        const uint32_t k = first - s < 256 ? first - s : 256;
        if (load(ops, h, stsz + 20 + s * 4, k * 4, buf) < 0) return -1;
        for (uint32_t j = 0; j < k; ++j) off += load_be32(buf + j * 4);
        s += k;
      }
      for (uint32_t s = sample > first ? sample : first; s < sample + spc && done < n; ++s) {
        if (off > 0xffffffffu) return -2;
        store_be32(pos_out + done * 4, uint32_t(off));
        off += load_be32(sizes_be + done * 4) & 0x3ffffffu;
        ++done;
      }
      sample += spc;
    }
  }
  return done == n ? 0 : -2;
}

// Sizes must be nonzero and inside the file, offsets rise strictly and
// stay inside it.
bool entries_ok(const uint8_t* sz, const uint8_t* pos, uint32_t n, uint32_t fsize) {
  uint32_t prev = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t s = load_be32(sz + j * 4) & 0x3ffffffu, p = load_be32(pos + j * 4);
    if (s == 0 || s > fsize || p > fsize || uint64_t(p) + s > fsize || (j > 0 && p <= prev)) return false;
    prev = p;
  }
  return true;
}

// PCM chunk sizes of chunks first..first+n-1 (0-based): each chunk's
// samples per chunk from the sample-to-chunk table times the bytes of one
// sample of every channel; *before gets the samples of the chunks ahead of
// the first. 0; -1 for a failed read; -2 for a bad table.
int pcm_chunk_sizes(const STREAM_DESC* ops, STREAM_CONTEXT* h, uint32_t stsc, uint32_t stsc_cnt, uint32_t stco_cnt,
                    uint32_t first, uint32_t n, uint32_t bytes_per_sample, uint8_t* out, uint32_t* before) {
  table_reader entries{ops, h, stsc + 16, 12, stsc_cnt, {}};
  uint32_t done = 0;
  *before = 0;
  for (uint32_t i = 0; i < stsc_cnt && done < n; ++i) {
    uint32_t fc = 0, spc = 0, next_fc = 0;
    if (!stsc_entry(entries, i, stco_cnt, &fc, &spc, &next_fc)) return -1;
    if (fc == 0 || next_fc < fc || next_fc > stco_cnt + 1 || spc == 0) return -2;
    const uint32_t ahead = (next_fc - 1 < first ? next_fc - 1 : first);
    if (ahead > fc - 1) *before += (ahead - (fc - 1)) * spc;
    for (uint32_t ch = fc - 1; ch + 1 < next_fc && done < n; ++ch) {
      if (ch < first + done) continue;
      const uint64_t bytes = uint64_t(spc) * bytes_per_sample;
      if (bytes == 0 || bytes > 0x3ffffffu) return -2;
      store_be32(out + done * 4, uint32_t(bytes));
      ++done;
    }
  }
  return done == n ? 0 : -2;
}

uint32_t sizes_into(const STREAM_DESC* ops, STREAM_CONTEXT* h, uint32_t stsz, uint32_t first, uint32_t n,
                    uint8_t* out) {
  uint8_t w[4];
  if (load(ops, h, stsz + 12, 4, w) < 0) return 1;
  const uint32_t fixed = load_be32(w);
  if (fixed != 0) {
    for (uint32_t j = 0; j < n; ++j) store_be32(out + j * 4, fixed);
    return 0;
  }
  return load(ops, h, stsz + 20 + first * 4, n * 4, out) < 0 ? 1 : 0;
}

// The audio window from off_a: sizes (PCM chunks from their sample-to-chunk
// entries) and offsets, checked. 0 (*bad set for entries that fail their
// checks); -1 for a failed read.
int load_audio(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx, bool* bad) {
  const uint32_t A = fmt_isodemux_a_entries(c, m);
  const areas_t a = areas_of(c, m);
  int r;
  c->n_a = 0;
  if (A != 0 && m->acount != 0) {
    if (c->off_a >= m->acount) c->off_a = m->acount - 1;
    const uint32_t na = m->acount - c->off_a < A ? m->acount - c->off_a : A;
    c->n_a = na;
    const bool chunks = m->audio_type == 1 || m->audio_type == 0x11;
    if (chunks) {
      // Chunks need not hold the same number of samples: each takes its
      // own count from the sample-to-chunk table (PCM); IMA ADPCM chunks
      // are whole packets of the sample entry's size.
      if (m->audio_type == 1) {
        r = pcm_chunk_sizes(ops, p_idx, c->stsc_a, c->stsc_a_cnt, c->stco_a_cnt, c->off_a, na,
                            uint32_t(m->audio_bits / 8u) * m->audio_channels, a.a_sz, &m->a_win_samples);
        if (r == -1) {
          m->invalid = 1;
          return -1;
        }
        if (r < 0) *bad = true;
      } else {
        for (uint32_t j = 0; j < na; ++j) store_be32(a.a_sz + j * 4, c->audio_chunk_bytes);
      }
      if (load(ops, p_idx, c->stco_a + 16 + c->off_a * 4, na * 4, a.a_pos) < 0) {
        m->invalid = 1;
        return -1;
      }
    } else {
      if (sizes_into(ops, p_idx, c->stsz_a, c->off_a, na, a.a_sz)) {
        m->invalid = 1;
        return -1;
      }
      r = chunk_offsets(ops, p_idx, c->stsz_a, c->stco_a, c->stco_a_cnt, c->stsc_a, c->stsc_a_cnt, c->off_a, na, a.a_sz,
                        a.a_pos);
      if (r == -1) {
        m->invalid = 1;
        return -1;
      }
      if (r < 0) *bad = true;
    }
    if (!entries_ok(a.a_sz, a.a_pos, na, m->fsize)) *bad = true;
  }
  return 0;
}

}  // namespace

int fmt_isodemux_load_misc(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                           uint32_t i) {
  const uint32_t Mi = fmt_isodemux_m_entries(c, m, i);
  const fmt_misc_track_t& t = m->misc[i];
  m->misc[i].n_win = 0;
  if (Mi == 0 || t.count == 0) return 0;
  if (c->off_m[i] >= t.count) c->off_m[i] = t.count - 1;
  const uint32_t n = t.count - c->off_m[i] < Mi ? t.count - c->off_m[i] : Mi;
  const areas_t a = areas_of(c, m);
  // A text sample is a chunk of its own.
  if (sizes_into(ops, p_idx, c->stsz_m[i], c->off_m[i], n, a.m_sz[i]) ||
      load(ops, p_idx, c->stco_m[i] + 16 + c->off_m[i] * 4, n * 4, a.m_pos[i]) < 0) {
    printk("fmt_isodemux_fw_load_v() p_idx->(seek) or (read) fail %d", -1);
    m->invalid = 1;
    return -1;
  }
  if (!entries_ok(a.m_sz[i], a.m_pos[i], n, m->fsize)) {
    printk("ISODEMUX fw_load_v(): Detected file invalid while loading index, set dmux eos");
    m->invalid = 1;
    return -1;
  }
  m->misc[i].n_win = n;
  return 0;
}

uint32_t fmt_isodemux_m_size(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t i, uint32_t j) {
  return load_be32(areas_of(c, m).m_sz[i] + j * 4);
}
uint32_t fmt_isodemux_m_pos(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t i, uint32_t j) {
  return load_be32(areas_of(c, m).m_pos[i] + j * 4);
}
int fmt_isodemux_m_in_window(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t i) {
  const uint32_t mno = m->misc[i].mno;
  return c->off_m[i] <= mno && mno < c->off_m[i] + m->misc[i].n_win ? 1 : 0;
}

uint32_t fmt_isodemux_a_entries(const isodemux_ctx_t* c, const fmt_movie_t* m) {
  if (!c->audio_present || m->audio_type == 0 || m->aframe_dur <= 0) return 0;
  const uint64_t n = uint64_t(double(ISODEMUX_WIN) * m->vframe_dur / m->aframe_dur);
  return uint32_t((((n + 512) >> 10) + 1) * 1024);
}

uint32_t fmt_isodemux_k_entries(const isodemux_ctx_t* c) { return ((c->stss_cnt >> 10) + 1) * 1024; }

uint32_t fmt_isodemux_m_entries(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t i) {
  if (i >= m->misc_count || m->misc[i].delta == 0) return 0;
  return uint32_t((((uint64_t(ISODEMUX_WIN) * (c->vframe_dur_q24 / m->misc[i].delta)) >> 34) + 1) * 1024);
}

uint32_t fmt_isodemux_win_size(const isodemux_ctx_t* c, const fmt_movie_t* m) {
  uint32_t n = fmt_isodemux_a_entries(c, m) * 8 + ISODEMUX_WIN * 16 + fmt_isodemux_k_entries(c) * 4;
  for (uint32_t i = 0; i < m->misc_count; ++i) n += fmt_isodemux_m_entries(c, m, i) * 8;
  return n;
}

uint32_t fmt_isodemux_v_size(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t j) {
  return load_be32(areas_of(c, m).v_sz + j * 4) & 0x3ffffffu;
}
uint32_t fmt_isodemux_v_type(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t j) {
  return load_be32(areas_of(c, m).v_sz + j * 4) >> 29;
}
uint32_t fmt_isodemux_v_level(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t j) {
  return (load_be32(areas_of(c, m).v_sz + j * 4) >> 26) & 7u;
}
uint32_t fmt_isodemux_v_pos(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t j) {
  return load_be32(areas_of(c, m).v_pos + j * 4);
}
uint64_t fmt_isodemux_v_pts(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t j) {
  const uint8_t* p = areas_of(c, m).pts + j * 8;
  return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4);
}
uint32_t fmt_isodemux_a_size(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t j) {
  return load_be32(areas_of(c, m).a_sz + j * 4);
}
uint32_t fmt_isodemux_a_pos(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t j) {
  return load_be32(areas_of(c, m).a_pos + j * 4);
}

void fmt_isodemux_gop_bounds(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t k, uint32_t* lo, uint32_t* hi) {
  const uint8_t* sync = areas_of(c, m).sync;
  const uint32_t K = c->stss_cnt, end = m->vcount + 1;
  if (k == 0) {
    *lo = 0;
    *hi = K ? load_be32(sync) : end;
  } else if (k < K) {
    *lo = load_be32(sync + (k - 1) * 4);
    *hi = load_be32(sync + k * 4);
  } else if (k == K) {
    *lo = load_be32(sync + (K - 1) * 4);
    *hi = end;
  } else {
    *lo = *hi = end;
  }
}

int fmt_isodemux_match_k_v(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                           int load_stss) {
  const uint32_t g = uint32_t(m->N) * m->idr_interval;
  c->k = g ? c->vno / g + 1 : 1;
  if (load_stss) {
    const uint32_t K = c->stss_cnt;
    // No table in the file: every sample is a sync sample.
    if (c->stss_v == 0)
      for (uint32_t i = 0; i < K; ++i) store_be32(areas_of(c, m).sync + i * 4, i + 1);
    const int r = c->stss_v == 0 ? 0 : load(ops, p_idx, c->stss_v + 16, K * 4, areas_of(c, m).sync);
    if (r < 0) {
      printk("fmt_isodemux_match_k_v() p_idx->read fail %d", r);
      m->invalid = 1;
      return -1;
    }
    // Sync samples rise strictly inside the file's samples: the GOP walk
    // below relies on it.
    uint32_t prev = 0;
    for (uint32_t i = 0; i < K; ++i) {
      const uint32_t s = load_be32(areas_of(c, m).sync + i * 4);
      if (s <= prev || s > m->vcount) {
        printk("ISODEMUX: sync sample %u after %u, count %u, invalid", unsigned(s), unsigned(prev),
               unsigned(m->vcount));
        m->invalid = 1;
        return -1;
      }
      prev = s;
    }
  }
  if (c->k > c->stss_cnt + 1) c->k = c->stss_cnt + 1;
  for (uint32_t guard = 0; guard <= c->stss_cnt + 2; ++guard) {
    uint32_t lo, hi;
    fmt_isodemux_gop_bounds(c, m, c->k, &lo, &hi);
    if (hi < c->vno + 1)
      ++c->k;
    else if (lo < c->vno + 1)
      break;
    else if (c->k == 0)
      break;
    else
      --c->k;
  }
  return 0;
}

void fmt_isodemux_frame_type(const isodemux_ctx_t* c, const fmt_movie_t* m, uint32_t cnt, int irregular, uint32_t* type,
                             uint32_t* level) {
  const uint32_t M = m->M ? m->M : 1, N = m->N, L = m->H ? (m->H >> 5) - 1u : 1u;
  const bool fields = m->itlc == 1;
  const uint32_t p = fields ? cnt / 2 : cnt;
  const bool second = fields && (cnt & 1u);
  const uint32_t Mp = c->M ? c->M : M;
  const uint32_t q = p + (irregular || c->closed_gop ? Mp - 1 : 0), r = q % M;
  const auto lvl = [&]() -> uint32_t {
    if (L == 2) return r == 1 ? 1 : 2;
    return r == 1 ? 1 : (r == 2 || r == 5) ? 2 : 3;
  };
  if (p == 0) {
    *type = second ? ISODEMUX_P : ISODEMUX_IDR;
    *level = 0;
  } else if (q < M) {
    if (L <= 1) {
      *type = ISODEMUX_P;
      *level = 1;
    } else {
      *type = q > L ? ISODEMUX_B : ISODEMUX_P;
      *level = lvl();
    }
  } else if (N != 0 && p % N == 0) {
    // A GOP starts N frames after the IDR or a GOP start (counted from the
    // IDR itself, not from the shifted position of an irregular GOP).
    *type = second ? ISODEMUX_P : ISODEMUX_I;
    *level = 0;
  } else if (r == 0) {
    *type = ISODEMUX_P;
    *level = 0;
  } else {
    *type = ISODEMUX_B;
    *level = L <= 1 ? 1 : lvl();
  }
}

int fmt_isodemux_v_in_window(const isodemux_ctx_t* c) {
  return c->off_v <= c->vno && c->vno < c->off_v + ISODEMUX_WIN ? 1 : 0;
}
int fmt_isodemux_a_in_window(const isodemux_ctx_t* c, const fmt_movie_t* m) {
  return c->off_a <= m->ano && m->ano < c->off_a + fmt_isodemux_a_entries(c, m) ? 1 : 0;
}

void fmt_isodemux_tag_frames(isodemux_ctx_t* c, fmt_movie_t* m) {
  const areas_t a = areas_of(c, m);
  // Frame types, from the GOP before this one when the window starts at an
  // IDR that ends it.
  uint32_t g = c->vno != 0 && c->k > 0 ? c->k - 1 : c->k;
  uint32_t glo, ghi;
  fmt_isodemux_gop_bounds(c, m, g, &glo, &ghi);
  uint32_t cnt = 0;
  const uint32_t Mp = c->M ? c->M : 1;
  for (uint32_t j = 0; j < ISODEMUX_WIN; ++j) {
    const uint32_t f = c->off_v + j + 1;
    uint32_t type, level;
    if (f == ghi) {
      ++g;
      fmt_isodemux_gop_bounds(c, m, g, &glo, &ghi);
      cnt = 0;
      fmt_isodemux_frame_type(c, m, 0, 1, &type, &level);
    } else {
      if (f <= m->vcount && (f <= glo || f > ghi))
        printk("ASSERT! v k miss match. v %u, k %u, cur %u, k %u", unsigned(f), unsigned(g), unsigned(c->vno),
               unsigned(c->k));
      ++cnt;
      fmt_isodemux_frame_type(c, m, cnt, (ghi - glo) % Mp != 0, &type, &level);
    }
    uint8_t* e = a.v_sz + j * 4;
    store_be32(e, (load_be32(e) & 0x3ffffffu) | (level << 26) | (type << 29));
  }
}

void fmt_isodemux_fill_pts(isodemux_ctx_t* c, fmt_movie_t* m) {
  const areas_t a = areas_of(c, m);
  // Presentation times: decode time plus the composition offset less the
  // base, in 90 kHz.
  for (uint32_t j = 0; j < ISODEMUX_WIN; ++j) {
    uint8_t* p = a.pts + j * 8;
    const int64_t cto = int32_t(load_be32(p + 4));
    const uint64_t dts = uint64_t(m->vdts_off) + ((uint64_t(c->off_v + j + 1) * c->vframe_dur_q24) >> 24);
    const int64_t rel = m->v_time_scale ? (cto - c->base_cto) * 90000 / int64_t(m->v_time_scale) : 0;
    const uint64_t pts = uint64_t(int64_t(dts) + rel);
    store_be32(p, uint32_t(pts >> 32));
    store_be32(p + 4, uint32_t(pts));
  }
}

int fmt_isodemux_fw_load_v(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx,
                           int load_stss) {
  if (m->win == nullptr) return -1;
  if (fmt_isodemux_match_k_v(c, m, ops, p_idx, load_stss) < 0) return -1;
  const areas_t a = areas_of(c, m);
  uint32_t lo, hi;
  fmt_isodemux_gop_bounds(c, m, c->k, &lo, &hi);
  c->off_v = lo > 1 ? lo - 1 : 0;
  const uint32_t n = m->vcount - c->off_v < ISODEMUX_WIN ? m->vcount - c->off_v : ISODEMUX_WIN;
  c->n_v = n;
  bool bad = false;
  if (sizes_into(ops, p_idx, c->stsz_v, c->off_v, n, a.v_sz)) {
    printk("fmt_isodemux_fw_load_v() p_idx->(seek) or (read) fail %d", -1);
    m->invalid = 1;
    return -1;
  }
  int r = chunk_offsets(ops, p_idx, c->stsz_v, c->stco_v, c->stco_v_cnt, c->stsc_v, c->stsc_v_cnt, c->off_v, n, a.v_sz,
                        a.v_pos);
  if (r == -1) {
    printk("fmt_isodemux_fw_load_v() p_idx->(seek) or (read) fail %d", r);
    m->invalid = 1;
    return -1;
  }
  if (r < 0 || !entries_ok(a.v_sz, a.v_pos, n, m->fsize)) bad = true;

  // Composition offsets, one per sample, into the time-stamp area.
  std::memset(a.pts, 0, ISODEMUX_WIN * 8);
  if (c->ctts_v != 0) {
    uint32_t sample = 0, done = 0;
    uint8_t buf[128 * 8];
    for (uint32_t e = 0; e < c->ctts_cnt && done < n;) {
      const uint32_t k = c->ctts_cnt - e < 128 ? c->ctts_cnt - e : 128;
      if (load(ops, p_idx, c->ctts_v + 16 + e * 8, k * 8, buf) < 0) {
        m->invalid = 1;
        return -1;
      }
      for (uint32_t j = 0; j < k && done < n; ++j) {
        const uint32_t cnt = load_be32(buf + j * 8), off = load_be32(buf + j * 8 + 4);
        for (uint32_t s = 0; s < cnt && done < n; ++s, ++sample) {
          if (sample < c->off_v) {
            // Whole runs in front of the window are passed at once.
            const uint32_t skip = c->off_v - sample < cnt - s ? c->off_v - sample : cnt - s;
            sample += skip - 1;
            s += skip - 1;
            continue;
          }
          store_be32(a.pts + done * 8, 0);
          store_be32(a.pts + done * 8 + 4, off);
          ++done;
        }
      }
      e += k;
    }
    if (done < n) bad = true;
  }

  fmt_isodemux_tag_frames(c, m);
  fmt_isodemux_fill_pts(c, m);

  // Audio frames that play during the window, 256 in front.
  if (fmt_isodemux_a_entries(c, m) != 0 && m->acount != 0) {
    const double rel = double(c->off_v) * m->vframe_dur / m->aframe_dur - 256;
    c->off_a = rel > 0 ? uint32_t(rel) : 0;
    if (load_audio(c, m, ops, p_idx, &bad) < 0) return -1;
  }
  // Text samples that play from the window's first frame on.
  const uint64_t first = fmt_isodemux_v_pts(c, m, 0);
  for (uint32_t i = 0; i < m->misc_count && i < ISODEMUX_MISC_MAX; ++i) {
    const uint32_t d = m->misc[i].delta;
    c->off_m[i] = d && int64_t(first) > m->vdts_off ? uint32_t(uint64_t(int64_t(first) - m->vdts_off) / d) : 0;
    if (fmt_isodemux_load_misc(c, m, ops, p_idx, i) < 0) bad = true;
  }
  if (bad) {
    printk("ISODEMUX fw_load_v(): Detected file invalid while loading index, set dmux eos");
    m->invalid = 1;
    return -1;
  }
  return 0;
}

int bw_load_v(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx, int load_stss) {
  const uint32_t g = uint32_t(m->N) * m->idr_interval;
  const uint32_t keep = c->vno;
  const uint64_t back = g ? uint64_t(g) * (ISODEMUX_WIN / g > 3 ? ISODEMUX_WIN / g - 3 : 0) : 0;
  c->vno = keep > back ? uint32_t(keep - back) : 0;
  const int r = fmt_isodemux_fw_load_v(c, m, ops, p_idx, load_stss);
  c->vno = keep;
  if (r < 0) {
    printk("ISODEMUX bw_load_v(): cannot fw load v");
    return -1;
  }
  fmt_isodemux_match_k_v(c, m, ops, p_idx, 0);
  if (!fmt_isodemux_v_in_window(c)) printk("ASSERT! Miss v. off_v %u, vno %u", unsigned(c->off_v), unsigned(c->vno));
  return 0;
}

int fmt_isodemux_load_a(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* ops, STREAM_CONTEXT* p_idx) {
  if (!c->audio_present || m->acount == 0 || fmt_isodemux_a_entries(c, m) == 0) {
    printk("ISODEMUX load_a(): No audio data.");
    return 0;
  }
  c->off_a = m->ano > 256 ? m->ano - 256 : 0;
  bool bad = false;
  if (load_audio(c, m, ops, p_idx, &bad) < 0) {
    printk("fmt_isodemux_load_a() p_idx->read fail %d", -1);
    return -1;
  }
  if (bad) {
    printk("ISODEMUX load_a(): Detected file invalid while loading index, set dmux eos");
    m->invalid = 1;
    return -1;
  }
  return 0;
}
