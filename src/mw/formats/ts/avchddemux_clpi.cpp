// What the AVCHD demuxer takes of a clip's information file: the ClipInfo
// counts, the private block's GOP values, the segments of SequenceInfo,
// the coding parameters of ProgramInfo and the EP map's entry points; and
// the first process call that joins them with the stream's own parse.
#include <cstring>

#include "src/base/printk.h"
#include "src/mw/formats/ts/avchddemux.h"
#include "src/mwcore/mw_mpl.h"

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// n bytes at offset into buf: false on a failed seek or a short read.
bool read_at(fmt_avchddemux_ctx* a, uint32_t offset, uint32_t n, uint8_t* buf) {
  if (a->clpi->seek(a->clpi_h, offset, 0) < 0) return false;
  return a->clpi->read(a->clpi_h, n, buf) == static_cast<int>(n);
}

// The clip information's coding parameters into the movie.
void coding_info(tsdemux_movie_t* m, const clpi_info_t& i) {
  m->M = static_cast<uint8_t>(i.M);
  m->N = static_cast<uint8_t>(i.N);
  m->gop_struct = static_cast<uint8_t>(i.gop_type);
  m->idr_interval = static_cast<uint8_t>(i.idr_interval);
  m->vcfno = i.vcfno;
  m->acfno = i.acfno;
  if (i.width != 0) {
    m->width = i.width;
    m->height = i.height;
    m->mode = static_cast<uint8_t>(i.mode);
  }
  if (i.rate != 0) {
    m->rate = i.rate;
    m->scale = i.scale;
  }
  if (i.aspect_code == 2) m->aspect = 4;
  if (i.aspect_code == 3) m->aspect = 16;
  if (i.audio_tag != 0) {
    m->audio_tag = i.audio_tag;
    if (i.channels != 0) m->channels = i.channels;
    if (i.sample_rate != 0) m->srate = i.sample_rate;
  }
}

int failed(fmt_avchddemux_ctx* a, const char* what) {
  printk("AVCHDDEMUX clip information: %s", what);
  a->ts.error = 1;
  a->clpi->close(a->clpi_h);
  return -1;
}

// The entry points of the first entry-point stream (the video's) into the
// table of c: packet and stream time of each.
int read_entry_points(fmt_avchddemux_ctx* a, tsdemux_ctx* c) {
  const clpi_ep_stream_t& e = a->info.ep[0];
  if (a->clpi->open(a->clpi_h, a->clpi_name, u"r") < 0) {
    a->ts.error = 1;
    return -1;
  }
  uint32_t k = 0, ref_next = 0, c_pts = 0, c_spn = 0;
  uint8_t ce[8];
  auto next_coarse = [&]() -> bool {
    if (k >= e.coarse) {
      ref_next = 0xffffffffu;
      return true;
    }
    if (!read_at(a, e.coarse_at + 8 * k, 8, ce)) return false;
    ref_next = (be32(ce) >> 14) & 0xffffu;
    return true;
  };
  if (!next_coarse()) return failed(a, "short EP map");
  uint32_t prev_spn = 0;
  uint64_t prev_t = 0;
  const uint32_t n = e.fine < TSDEMUX_ITABLE ? e.fine : uint32_t{TSDEMUX_ITABLE};
  for (uint32_t i = 0; i < n; ++i) {
    // The coarse entry that this fine entry belongs to.
    while (ref_next != 0xffffffffu && ref_next <= i) {
      c_pts = be32(ce) & 0x3fffu;
      c_spn = be32(ce + 4);
      ++k;
      if (!next_coarse()) return failed(a, "short EP map");
    }
    uint8_t fe[4];
    if (!read_at(a, e.fine_at + 4 * i, 4, fe)) return failed(a, "short EP map");
    const uint32_t w = be32(fe);
    const uint32_t spn = avchddemux_entry_spn(c_spn, w & 0x1ffffu, prev_spn);
    if (spn != (c_spn & ~0x1ffffu) + (w & 0x1ffffu) && i != 0)
      printk("pts cross two range so pktcnt need adjust one more");
    uint64_t t = (uint64_t(c_pts) << 19) | (uint64_t((w >> 17) & 0x7ffu) << 9);
    if (t < prev_t) t = (uint64_t(c_pts + 1) << 19) | (uint64_t((w >> 17) & 0x7ffu) << 9);
    c->ipkt[i] = spn;
    c->ipts[i] = static_cast<uint32_t>(t);  // the stream's PTS until the parse gives its offset
    prev_spn = spn;
    prev_t = t;
  }
  c->idx = c->itotal = n;
  a->clpi->close(a->clpi_h);
  return 0;
}

}  // namespace

uint32_t avchddemux_entry_spn(uint32_t coarse_spn, uint32_t fine_bits, uint32_t previous) {
  uint32_t spn = (coarse_spn & ~0x1ffffu) | (fine_bits & 0x1ffffu);
  while (spn < previous && spn <= 0xffffffffu - 0x20000u) spn += 0x20000u;
  return spn;
}

namespace {

// A table build that cannot go on: the stream closed, the error flag 1.
int table_failed(fmt_avchddemux_ctx* a, const char* what) {
  printk("%s", what);
  a->ts.error = 1;
  a->clpi->close(a->clpi_h);
  return 0;
}

}  // namespace

int fmt_avchddemux_build_fw_pktcnt_table(fmt_avchddemux_ctx* a, uint32_t capacity) {
  const uint32_t cap = capacity / 4;
  if (a->table == nullptr) {
    void* block = nullptr;
    if (cap == 0 || mw_mpl_get(MW_POOL_IAV, &block, MW_MPL_NO_RAW, cap * 4) != 0 || block == nullptr) {
      printk("mem allocate fail");
      a->ts.error = 1;
      return 0;
    }
    a->table = static_cast<uint32_t*>(block);
    a->table_block = block;
    a->table_cap = cap;
  }
  // A rebuild reuses the block: never more entries than it holds.
  const uint32_t room = cap < a->table_cap ? cap : a->table_cap;
  if (a->clpi == nullptr || a->clpi->open(a->clpi_h, a->clpi_name, u"r") < 0) {
    a->ts.error = 1;
    return 0;
  }
  uint8_t b[12];
  if (!read_at(a, 16, 4, b)) return table_failed(a, "short clip information");
  const uint32_t cpi = be32(b);
  if (!read_at(a, cpi, 4, b)) return table_failed(a, "short clip information");
  a->idr_mark = 0;
  if (be32(b) == 0) {
    a->clpi->close(a->clpi_h);
    return -1;
  }
  // The CPI header and the number of stream-PID entries, one per segment.
  if (!read_at(a, cpi + 4, 4, b)) return table_failed(a, "short clip information");
  const uint32_t entries = b[3], seg = a->table_seg;
  if (entries <= seg) return table_failed(a, "disconti_count error");
  if (!read_at(a, cpi + 8 + 12 * seg, 12, b)) return table_failed(a, "short clip information");
  const uint32_t coarse = (b[3] & 3u) << 14 | uint32_t(b[4]) << 6 | b[5] >> 2;
  const uint32_t fine = (b[5] & 3u) << 16 | uint32_t(b[6]) << 8 | b[7];
  const uint32_t map = cpi + 6 + be32(b + 8);
  const uint32_t s = a->iidr_cnt;
  // The window: from s to the end of the segment when it fits, else as
  // many entries as the table holds.
  uint32_t e;
  if (fine <= s || fine - s <= room) {
    e = fine > s ? fine : s;
    a->table_complete = 1;
  } else {
    e = s + room;
    a->table_complete = 0;
    a->next_window = e;
  }
  if (!read_at(a, map, 4, b)) return table_failed(a, "short clip information");
  const uint32_t coarse_at = map + 4, fine_at = map + be32(b);
  const uint32_t want = e - s;
  // Coarse pass: each fine index gets the SPN of the coarse entry it
  // belongs to (the one whose ref_to_EP_fine_id is the last at or below it).
  a->table_fill = 0;
  a->coarse_done = 0;
  uint32_t placed = 0, prev_spn = 0;
  while (a->coarse_done < coarse && placed < want) {
    if (!read_at(a, coarse_at + 8 * a->coarse_done, 8, b)) return table_failed(a, "short EP map");
    const uint32_t ref = (be32(b) >> 14) & 0xffffu, spn = be32(b + 4);
    for (uint32_t i = s + placed; i < ref && i < e; ++i) a->table[placed++] = prev_spn;
    prev_spn = spn;
    ++a->coarse_done;
  }
  while (placed < want) a->table[placed++] = prev_spn;
  // Fine pass: the fine entries' 17 SPN bits, each entry not below the one before.
  for (uint32_t i = s; i < e; ++i) {
    if (!read_at(a, fine_at + 4 * i, 4, b)) return table_failed(a, "short EP map");
    const uint32_t k = i - s;
    a->table[k] = avchddemux_entry_spn(a->table[k], be32(b) & 0x1ffffu, k != 0 ? a->table[k - 1] : 0);
  }
  a->table_fill = placed;
  a->table_cursor = 0;
  a->coarse_done = 0;
  a->clpi->close(a->clpi_h);
  return static_cast<int>(seg);
}

int str_is_number(const char* s) {
  if (*s == '-') ++s;
  for (; *s != 0; ++s)
    if (*s < '0' || *s > '9') return 0;
  return 1;
}

int avchddemux_release_table(fmt_avchddemux_ctx* a) {
  int r = 0;
  if (a->table_block != nullptr && mw_mpl_rel(MW_POOL_IAV, a->table_block) != 0) {
    a->ts.error = 1;
    r = -1;
  }
  a->table = nullptr;
  a->table_block = nullptr;
  a->table_cap = a->table_fill = a->table_cursor = 0;
  return r;
}

int avchddemux_read_clpi(fmt_avchddemux_ctx* a, tsdemux_ctx* c) {
  tsdemux_movie_t* m = &a->ts;
  c->idx = c->itotal = 0;
  if (a->clpi == nullptr || clpi_read(a->clpi, a->clpi_h, a->clpi_name, &a->info) != 0) {
    printk("AVCHDDEMUX open(): cannot read clip information");
    m->error = 1;
    return -1;
  }
  coding_info(m, a->info);
  if (a->info.n_ep == 0 || a->info.ep[0].fine == 0) return 0;
  return read_entry_points(a, c);
}

void avchddemux_start(tsdemux_ctx* c, fmt_avchddemux_ctx* a) {
  a->ts.unit = AVCHDDEMUX_PACKET;
  tsdemux_start(c, &a->ts);
}

int avchddemux_process(tsdemux_ctx* c, fmt_avchddemux_ctx* a, uint32_t mode, uint32_t arg_a, uint32_t arg_b) {
  tsdemux_movie_t* m = &a->ts;
  if (!m->parsed && !m->error) {
    if (avchddemux_read_clpi(a, c) == 0) {
      const uint32_t vcfno = m->vcfno, acfno = m->acfno, entries = c->itotal;
      const uint8_t M = m->M, N = m->N, gop = m->gop_struct, idr = m->idr_interval;
      const uint32_t rate = m->rate, scale = m->scale;
      tsdemux_first_use(c, m);
      // The clip information's frame rate holds over the stream's SPS.
      if (a->info.rate != 0) {
        m->rate = rate;
        m->scale = scale;
        m->vdelta = double(scale) * 90000.0 / rate;
      }
      m->M = M;
      m->N = N;
      m->gop_struct = gop;
      m->idr_interval = idr;
      if (vcfno != 0) m->vcfno = vcfno;
      if (acfno != 0) m->acfno = acfno;
      m->nidr = uint32_t(N) * (idr != 0 ? idr : 1);
      // The entry points on the play time axis, with their frame numbers.
      const uint32_t packets = m->fsize / AVCHDDEMUX_PACKET;
      const uint32_t D = tsdemux_frame_ticks(m);
      const uint32_t first = entries != 0 ? c->ipts[0] : 0;
      for (uint32_t i = 0; i < entries; ++i) {
        if (c->ipkt[i] >= packets || c->ipkt[i] >= a->info.packets) {
          printk("AVCHDDEMUX EP map: entry %d at packet %d beyond the clip", static_cast<int>(i),
                 static_cast<int>(c->ipkt[i]));
          m->error = 1;
          break;
        }
        const uint32_t raw = c->ipts[i];
        c->ivno[i] = D != 0 ? (raw - first + D / 2) / D : 0;
        c->ipts[i] = static_cast<uint32_t>(m->vdts_off + (uint64_t(raw) - m->pts_off));
      }
      c->idx = c->itotal = entries;
      m->duration_ms = m->vdelta > 0 ? static_cast<uint32_t>(m->vcfno * m->vdelta / 90) : 0;
    }
    if (m->error) m->parsed = 0;
  }
  return tsdemux_process(c, m, mode, arg_a, arg_b);
}
