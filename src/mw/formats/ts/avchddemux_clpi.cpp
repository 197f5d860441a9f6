// What the AVCHD demuxer takes of a clip's information file: the ClipInfo
// counts, the private block's GOP values, the segments of SequenceInfo,
// the coding parameters of ProgramInfo and the EP map's entry points; and
// the first process call that joins them with the stream's own parse.
#include <cstdio>
#include <cstring>

#include "src/base/printk.h"
#include "src/drivers/rtc.h"
#include "src/fio/fs/ff.h"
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

// The EP map of the table's segment: its entry counts and where its coarse
// and fine tables stand.
struct ep_segment_t {
  uint32_t coarse, fine;
  uint32_t coarse_at, fine_at;
};

// The table block (taken on first use) and the clip information opened at
// the table segment's EP map: 1; -1 when the clip has no CPI (the stream
// closed again); 0 on a failure (error flag 1). *room: the entries the
// block holds of `capacity` bytes.
int open_ep_map(fmt_avchddemux_ctx* a, uint32_t capacity, uint32_t* room, ep_segment_t* ep) {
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
  *room = cap < a->table_cap ? cap : a->table_cap;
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
  ep->coarse = (b[3] & 3u) << 14 | uint32_t(b[4]) << 6 | b[5] >> 2;
  ep->fine = (b[5] & 3u) << 16 | uint32_t(b[6]) << 8 | b[7];
  const uint32_t map = cpi + 6 + be32(b + 8);
  if (!read_at(a, map, 4, b)) return table_failed(a, "short clip information");
  ep->coarse_at = map + 4;
  ep->fine_at = map + be32(b);
  return 1;
}

// The packet numbers of the entry points from fine index s below e into
// the table (entry 0 for s): false on a short read (stream closed, error
// flag 1).
bool fill_window(fmt_avchddemux_ctx* a, const ep_segment_t& ep, uint32_t s, uint32_t e) {
  uint8_t b[8];
  const uint32_t want = e > s ? e - s : 0;
  // Coarse pass: each fine index gets the SPN of the coarse entry it
  // belongs to (the one whose ref_to_EP_fine_id is the last at or below it).
  a->table_fill = 0;
  a->coarse_done = 0;
  uint32_t placed = 0, prev_spn = 0, prev_ref = 0, cover_ref = 0;
  while (a->coarse_done < ep.coarse && placed < want) {
    if (!read_at(a, ep.coarse_at + 8 * a->coarse_done, 8, b)) return table_failed(a, "short EP map") != 0;
    const uint32_t ref = (be32(b) >> 14) & 0xffffu, spn = be32(b + 4);
    if (placed == 0) cover_ref = prev_ref;
    for (uint32_t i = s + placed; i < ref && i < e; ++i) a->table[placed++] = prev_spn;
    prev_spn = spn;
    prev_ref = ref;
    ++a->coarse_done;
  }
  if (placed == 0) cover_ref = prev_ref;
  while (placed < want) a->table[placed++] = prev_spn;
  // The packet number of the entry point before the window, from the
  // first fine entry of its coarse entry on: the window's first entry is
  // not below it (its 17 bits may have wrapped since the coarse entry).
  uint32_t before = 0;
  for (uint32_t i = cover_ref; i < s && want != 0; ++i) {
    if (!read_at(a, ep.fine_at + 4 * i, 4, b)) return table_failed(a, "short EP map") != 0;
    before = avchddemux_entry_spn(a->table[0], be32(b) & 0x1ffffu, before);
  }
  // Fine pass: the fine entries' 17 SPN bits, each entry not below the one before.
  for (uint32_t i = s; i < e; ++i) {
    if (!read_at(a, ep.fine_at + 4 * i, 4, b)) return table_failed(a, "short EP map") != 0;
    const uint32_t k = i - s;
    a->table[k] = avchddemux_entry_spn(a->table[k], be32(b) & 0x1ffffu, k != 0 ? a->table[k - 1] : before);
  }
  a->table_fill = placed;
  a->table_start = s;
  a->coarse_done = 0;
  return true;
}

// The capacity rule of both tables: four bytes an entry in whole blocks
// of 256 with one block more, at most 0x6400.
uint32_t capacity_of(uint32_t entries) {
  const uint64_t bytes = uint64_t(entries) * 4;
  return bytes <= 0x6400 ? (static_cast<uint32_t>(bytes) & ~0xffu) + 256 : 0x6400u;
}

}  // namespace

uint32_t avchddemux_fw_capacity(uint32_t total) { return capacity_of(total); }

uint32_t avchddemux_bw_capacity(uint32_t total, uint32_t iidr_cnt) {
  if (uint64_t(total) * 4 <= 0x6400) return capacity_of(total);
  return capacity_of(iidr_cnt);
}

int fmt_avchddemux_build_fw_pktcnt_table(fmt_avchddemux_ctx* a, uint32_t capacity) {
  uint32_t room = 0;
  ep_segment_t ep{};
  const int opened = open_ep_map(a, capacity, &room, &ep);
  if (opened <= 0) return opened;
  const uint32_t s = a->iidr_cnt, fine = ep.fine;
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
  if (!fill_window(a, ep, s, e)) return 0;
  a->table_cursor = 0;
  a->clpi->close(a->clpi_h);
  return static_cast<int>(a->table_seg);
}

int fmt_avchddemux_build_bw_pktcnt_table(fmt_avchddemux_ctx* a, uint32_t capacity) {
  uint32_t room = 0;
  ep_segment_t ep{};
  a->table_fill = 0;
  const int opened = open_ep_map(a, capacity, &room, &ep);
  if (opened <= 0) return 0;
  // The window ends at the current entry point (the segment's end when
  // there is none) and reaches back as far as the table holds.
  uint32_t e = a->iidr_cnt < ep.fine ? a->iidr_cnt : ep.fine;
  if (a->iidr_cnt == 0) {
    e = ep.fine;
    a->iidr_cnt = 1;
  }
  uint32_t start;
  if (e <= room) {
    start = 0;
    a->table_complete = 1;
  } else {
    start = e - room;
    a->table_complete = 0;
  }
  if (!fill_window(a, ep, start, e)) return 0;
  a->table_cursor = a->table_fill;
  a->next_window = start;
  if (a->table_fill != 0) a->ts.pktcnt = a->table[a->table_fill - 1];
  a->clpi->close(a->clpi_h);
  return static_cast<int>(start);
}

void avchddemux_start_text(uint16_t fat_date, uint16_t fat_time, double seconds, char* date, char* time) {
  TM tm{};
  tm.tm_sec = 2 * (fat_time & 0x1f);
  tm.tm_min = (fat_time >> 5) & 0x3f;
  tm.tm_hour = fat_time >> 11;
  tm.tm_mday = fat_date & 0x1f;
  tm.tm_mon = ((fat_date >> 5) & 0xf) - 1;  // the record counts months from 0
  tm.tm_year = 1980 + (fat_date >> 9);
  const uint32_t modified = time_to_seconds(&tm);
  if (modified == RTC_TIME_INVALID) {  // no date the clock could have written
    date[0] = time[0] = 0;
    return;
  }
  const uint32_t length = seconds > 0 ? static_cast<uint32_t>(seconds) : 0;
  const uint32_t start = modified > length ? modified - length : 0;
  const TM* t = seconds_to_time(&start);
  std::snprintf(date, 24, "%.4d-%.2d-%.2d ", static_cast<int>(t->tm_year), static_cast<int>(t->tm_mon + 1),
                static_cast<int>(t->tm_mday));
  std::snprintf(time, 24, "%.2d:%.2d:%.2d ", static_cast<int>(t->tm_hour), static_cast<int>(t->tm_min),
                static_cast<int>(t->tm_sec));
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
  a->trick = 0;
  tsdemux_start(c, &a->ts);
}

namespace {

// The entry points of c (as the EP map gives them) on the play time axis,
// with their frame numbers; an entry beyond the clip is the error.
void entries_on_time_axis(tsdemux_ctx* c, fmt_avchddemux_ctx* a, uint32_t entries) {
  tsdemux_movie_t* m = &a->ts;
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
}

}  // namespace

int avchddemux_take_params(tsdemux_ctx* c, fmt_avchddemux_ctx* a, const tsdemux_movie_t* from) {
  if (from == nullptr) return -1;
  (void)avchddemux_process(c, a, FMT_OP_PARSE, 0, 0);
  tsdemux_movie_t* m = &a->ts;
  m->mode = from->mode;
  m->width = from->width;
  m->height = from->height;
  m->entropy = from->entropy;
  return 0;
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
      entries_on_time_axis(c, a, entries);
      m->duration_ms = m->vdelta > 0 ? static_cast<uint32_t>(m->vcfno * m->vdelta / 90) : 0;
      // When the recording began: the clip file's modification time less
      // the clip's length.
      FF_STAT st{};
      m->date[0] = m->time[0] = 0;
      if (ff_fstat(m->name, &st) == 0 && st.date != 0)
        avchddemux_start_text(st.date, st.time, m->vcfno * m->vdelta / 90000.0, m->date, m->time);
    }
    if (m->error) m->parsed = 0;
  } else if (!m->error && c->itotal == 0 && a->info.n_ep != 0 && a->info.ep[0].fine != 0) {
    // The clip opened again, its movie record kept from before: its entry
    // points into this instance's table once more.
    if (read_entry_points(a, c) == 0) entries_on_time_axis(c, a, c->itotal);
  }
  if (m->error || !m->parsed) return tsdemux_process(c, m, mode, arg_a, arg_b);
  const uint32_t dir = mode >> 16, speed = mode & 0xffffu;
  int r = -1;
  switch (mode) {
    case FMT_OP_FORWARD: a->trick = 0; break;
    case TSDEMUX_OP_FIRST_PICTURE: {
      // The picture of a time (0: the clip's first), then back to the start.
      const uint64_t T = uint64_t(arg_b) << 32 | arg_a;
      if (T != 0) tsdemux_time_search(c, m, T);
      r = tsdemux_first_picture(c, m);
      break;
    }
    case FMT_OP_FEED_EOS:
      // One end of sequence, however often the end is asked for.
      if (!tsdemux_ring_ends_with_eos(m)) tsdemux_put_eos(m);
      m->vnext = m->apts = TSDEMUX_ENDED;
      printk("FMT_OP_FEED_EOS");
      r = 0;
      break;
    case AVCHDDEMUX_OP_FW_SYNC: r = avchddemux_fw_table_sync(c, a); break;
    case AVCHDDEMUX_OP_BW_SYNC: r = avchddemux_bw_table_sync(c, a); break;
    case FMT_OP_FW_TIME_SEARCH:
      if (m->N != 0 && a->trick > uint32_t(m->N) - 1) a->trick = 0;
      break;
    default:
      if ((dir == 1 || dir == 2) && speed != 0) r = avchddemux_trick(c, a, dir, speed, arg_a);
      break;
  }
  if (r < 0) r = tsdemux_process(c, m, mode, arg_a, arg_b);
  if (m->error) {
    m->vnext = m->apts = TSDEMUX_ENDED;
    return 0;
  }
  return r;
}
