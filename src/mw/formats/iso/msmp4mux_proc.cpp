// The MS-MP4 muxer's instances: open (index file, head reserve, silent
// frame), process (GOP-sized video chunks with the audio between them) and
// close (cut-back, last table blocks, moov into the reserve).
#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/beep.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/msmp4mux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"
#include "src/drivers/rtc.h"

// Interleaves coded pictures and AAC frames from descriptor queues into one MP4 file, keeping
// seven sample tables in RAM that spill to a separate index file. Each process call repeats the
// same round: flush full tables, choose video or audio by time, write one sample, close the chunk
// if the next sample switches track. Open must succeed first, and close is refused until both vdts
// and adts hold MAX_TIMESTAMP. Open leaves a gap at the head of the file, which close fills with
// the moov, a free box and the mdat size.
int isomux_open_index_ms(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t* index_size, uint32_t* seconds);

namespace {

constexpr uint32_t kEos = BITS_INFO_EOS;
// Bytes per entry, indexed by table id: sizes and chunk positions take 4, a composition-offset run
// takes 8 (count, offset), a sample-to-chunk entry takes 12 (first chunk, samples, description).
// The order must match the MS_T_ ids, since layout and append both index with them.
constexpr uint32_t kEntry[MS_TABLES] = {4, 4, 4, 4, 8, 12, 12};
constexpr uint32_t kWork = 256 * 1024;
constexpr double kRecoverTicks = 45000;  // half a second at 90 kHz

// Posts the code to the message manager and returns -1, so that error paths can report and leave
// in one statement.
int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

uint8_t* table(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t t) { return m->index_buffer + msmp4_table_offset(c, t); }

// Lays out the index-file regions for s seconds.
bool layout(ctx_fmt_isomux_t* c, const fmt_movie_t* m, uint32_t s, uint32_t index_size) {
  const uint32_t N = m->N ? m->N : 1;
  // Entries per second, rounded to nearest: 48000 Hz gives (48000 + 512) / 1024 = 47 audio frames,
  // and a clock of 180000 with frame_tick 6006 gives 30 pictures. A missing track gives 0 here, so
  // its size table gets only the spare entry added below.
  const uint32_t fa = m->audio_type ? (m->audio_rate + 512) / 1024 : 0;
  const uint32_t fv = m->frame_tick ? (m->clock + m->frame_tick / 2) / m->frame_tick : 0;
  const uint32_t vc = fv / N + 1;
  // AAC frames that last as long as one GOP. With N = 15, 3003 ticks a picture and 1920 ticks an
  // audio frame this is 23.46, so 47 frames a second make 47 / 23.46 + 1 = 3 audio chunks a
  // second. The added one covers the fraction that the cast drops.
  const double per_gop = m->audio_type ? N * msmp4_vdur(m) / msmp4_adur(m) : 0;
  const uint32_t ac = per_gop > 0 ? static_cast<uint32_t>(fa / per_gop) + 1 : 0;
  const uint32_t eps[MS_TABLES] = {fa, ac, fv, vc, fv, ac, vc};
  uint64_t at = ISOMUX_INDEX_DATA;
  for (uint32_t t = 0; t < MS_TABLES; ++t) {
    c->ms_start[t] = c->ms_cur[t] = static_cast<uint32_t>(at);
    // One spare entry is added, then the end moves to the next 2048 boundary strictly above it: an
    // end of 4100 and an end of 4096 both become 6144. So each region after the first starts on a
    // multiple of 2048, which add_ctts relies on when it patches an entry in place.
    const uint64_t end = at + uint64_t(s) * eps[t] * kEntry[t] + kEntry[t];
    at = (end / 2048 + 1) * 2048;
  }
  // The regions follow one another, so the end of the last one decides for all seven.
  return at <= index_size;
}

// A region ends where the next begins, and the last one at the end of the index file. append
// checks against this before it writes, so a long recording fails instead of running into the next
// table.
uint32_t region_end(const ctx_fmt_isomux_t* c, uint32_t t) {
  return t + 1 < MS_TABLES ? c->ms_start[t + 1] : c->index_size;
}

// Moves table t's RAM entries to the file cursor of its region. On success the cursor advances and
// the RAM table is empty again; on a full region or a failed write both stay as they were, so the
// entries are still counted in fill. An empty table succeeds without a write.
int append(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t t, bool unaligned) {
  const uint32_t n = c->fill[t] * kEntry[t];
  if (n == 0) return 0;
  if (c->ms_cur[t] + n > region_end(c, t)) {
    printk("MSMP4MUX: index region %u is full", static_cast<unsigned>(t));
    return -1;
  }
  const uint8_t* src = table(c, m, t);
  const int r = unaligned ? fmt_idxfile_write(c->ms_cur[t], n, src, m->idx, m->idx_func)
                          : fmt_idxfile_write(c->ms_cur[t], n, src, m->idx, m->idx_func);
  if (r < 0) return r;
  c->ms_cur[t] += n;
  c->fill[t] = 0;
  c->idx_in_file = 1;
  return 0;
}

// Saves the movie in the first slot of the index file and the muxer context in the slot behind it.
// The callers that flush tables do so first, because append moves the cursors and clears the fill
// counts that belong to the context. One buffer serves both saves, so ISOMUX_CTX_SLOT must not
// exceed FMT_MOVIE_SLOT.
int write_header_slots(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  uint8_t slot[FMT_MOVIE_SLOT];
  c->recovery_header = 1;
  fmt_movie_save(m, slot);
  int r = m->idx_func->write(m->idx, 0, FMT_MOVIE_SLOT, slot);
  if (r < 0) return r;
  isomux_ctx_save(c, slot);
  return m->idx_func->write(m->idx, FMT_MOVIE_SLOT, ISOMUX_CTX_SLOT, slot);
}

// Runs before every sample. One step adds at most one entry to a table, so emptying a table once
// it reaches its capacity leaves room for the next step. A full video size table takes all the
// others along and renews the recovery header; the other tables go out alone, without a header.
int flush_full(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  int r = 0;
  if (c->fill[MS_T_VSIZE] >= c->cap[MS_T_VSIZE]) {
    // The recovery header describes the index file as it then is: every
    // table's entries so far go with it, full blocks or not.
    for (uint32_t t = 0; t < MS_TABLES && r >= 0; ++t) r = append(c, m, t, true);
    if (r >= 0) r = write_header_slots(c, m);
  }
  if (r >= 0 && c->fill[MS_T_CTTS] >= c->cap[MS_T_CTTS]) {
    r = append(c, m, MS_T_CTTS, false);
    c->ctts_run_flushed = 1;
  }
  if (r >= 0 && c->fill[MS_T_ASIZE] >= c->cap[MS_T_ASIZE]) r = append(c, m, MS_T_ASIZE, false);
  if (r >= 0 && c->fill[MS_T_VPOS] >= c->cap[MS_T_VPOS]) r = append(c, m, MS_T_VPOS, true);
  if (r >= 0 && c->fill[MS_T_VSTSC] >= c->cap[MS_T_VSTSC]) r = append(c, m, MS_T_VSTSC, true);
  if (r >= 0 && c->fill[MS_T_APOS] >= c->cap[MS_T_APOS]) r = append(c, m, MS_T_APOS, true);
  if (r >= 0 && c->fill[MS_T_ASTSC] >= c->cap[MS_T_ASTSC]) r = append(c, m, MS_T_ASTSC, true);
  return r;
}

// State of one process call, shared by the video and audio steps. It is rebuilt for each call, so
// the descriptor positions in it must not be kept beyond the call.
struct Call {
  fmt_movie_t* m;
  ctx_fmt_isomux_t* c;
  // vn and an are the next descriptors to look at, counted from 1. taken counts the video
  // descriptors looked at, skipped ones included; audio frames count only in a movie without
  // video. The loop stops once taken exceeds limit.
  uint32_t limit, taken, vn, an;
  uint32_t vstart;
  // The descriptors of each object that were there when the call began:
  // the recorder readied those for the muxer before the call. Those that
  // come while a table write waits for the storage are taken by the next
  // call.
  uint32_t vavail, aavail;
};

// Descriptor n of an object within what the call may take; an empty one
// (not ready) past it, nullptr on a failed peek.
const bits_info_t* peek_ready(const fmt_movie_t* m, uint32_t obj, uint32_t n, uint32_t avail) {
  if (n > avail) return &mw_frame_none;
  return mw_frame_peek(m->frames, obj, n);
}

// Clamps at the largest 64-bit value. Without this, a track time near the top would wrap to a
// small number and look like the earlier one in next_is_video.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > ~0ull - b ? ~0ull : a + b; }

// Whether the next sample is video (the GOP-boundary interleave).
bool next_is_video(const fmt_movie_t* m, const ctx_fmt_isomux_t* c) {
  const uint32_t M = m->M ? m->M : 1, N = m->N ? m->N : 1;
  // Position of the next picture within its GOP, where 0 is the boundary. When first_gop_b is set
  // the first group counts as M - 1 pictures shorter: with N = 15 and M = 3 the first boundary
  // comes after 13 pictures, later ones every 15.
  const uint32_t p = (m->vcount + (m->first_gop_b ? M - 1 : 0)) % N;
  const uint64_t v = m->vdts, a = m->adts;
  const uint64_t v2 = sat_add(v, static_cast<uint64_t>(msmp4_vdur(m)));
  const uint64_t a2 = sat_add(a, static_cast<uint64_t>(msmp4_adur(m)));
  (void)c;
  // Audio gets its turn only at a boundary, and only while its next frame both starts and ends
  // before the next picture does. At vdts 45045 (15 pictures of 3003) with adts 0 and 1920 ticks a
  // frame, 24 audio frames follow; then adts is 46080 and video goes on. At the very start both
  // times may be equal, which chooses video.
  return a >= v || a2 >= v2 || p != 0;
}

// Remembers the counts and table cursors as they stand before a type 1 picture is written. Close
// can return to this point, so that the movie ends with the last complete group. Only counts are
// copied, not table contents, which is why close must know which tables were flushed since.
void snapshot(ctx_fmt_isomux_t* c, fmt_movie_t* m) {
  msmp4_snap_t& s = c->ms_snap;
  s.vcount = m->vcount;
  s.acount = m->acount;
  s.vchunks = c->vchunks;
  s.achunks = c->achunks;
  s.astsc_entries = c->astsc_entries;
  s.sync = c->sync;
  s.ctts_runs = c->ctts_runs;
  std::memcpy(s.fill, c->fill, sizeof s.fill);
  std::memcpy(s.cur, c->ms_cur, sizeof s.cur);
}

// Marks the movie as failed, posts the write error and returns a negative value even if the given
// result was not negative, as after a short write.
int write_fail(fmt_movie_t* m, int r) {
  printk("fmt_msmp4mux_process(): Detect write error.");
  m->error = 1;
  fail(FMT_E_WRITE);
  return r < 0 ? r : -1;
}

// Adds one picture to the composition offsets, stored as runs of equal values. The same offset as
// before raises the last run's count; another offset starts a new run. The test on ctts_runs keeps
// a first offset of 0 from matching the cleared last_ctts.
int add_ctts(ctx_fmt_isomux_t* c, fmt_movie_t* m, uint32_t off) {
  uint8_t* t = table(c, m, MS_T_CTTS);
  if (c->ctts_runs > 0 && off == c->last_ctts) {
    if (c->fill[MS_T_CTTS] > 0) {
      uint8_t* e = t + 8 * (c->fill[MS_T_CTTS] - 1);
      store_be32(e, load_be32(e) + 1);
      return 0;
    }
    // The run's entry went to the index file already: rewrite it there.
    printk("Oops, dump mem then detect cts->count need ++... read and write again.");
    // The last run is the 8 bytes before the cursor. With the cursor at 10256 it lies at 10248:
    // the unit read is the one at 10240 and the entry is at byte 8 within it.
    const uint32_t at = c->ms_cur[MS_T_CTTS] - 8;
    // The index file is written in whole 512-byte units: the entry's unit
    // is read, changed and written back whole.
    if (at % 512 + 8 > 512) return -1;
    uint8_t unit[512];
    int r = m->idx_func->read(m->idx, at / 512 * 512, 512, unit);
    if (r < 0) return r;
    uint8_t* e = unit + at % 512;
    store_be32(e, load_be32(e) + 1);
    return fmt_idxfile_write(at / 512 * 512, 512, unit, m->idx, m->idx_func);
  }
  uint8_t* e = t + 8 * c->fill[MS_T_CTTS]++;
  store_be32(e, 1);
  store_be32(e + 4, off);
  c->last_ctts = off;
  ++c->ctts_runs;
  return 0;
}

// Writes one picture, or a field pair as one sample. Returns 0 when a sample was written and 1
// when video has ended, a difference close_chunks depends on. The tests that can postpone a
// picture come before any table entry or file write, so the same picture can be tried again in a
// later call.
int video_step(Call& k) {
  fmt_movie_t* m = k.m;
  ctx_fmt_isomux_t* c = k.c;
  // Reached when video has already ended but audio has not: next_is_video still chose video, so
  // audio is ended as well.
  if (m->vdts == MAX_TIMESTAMP) {
    m->adts = MAX_TIMESTAMP;
    return 1;
  }
  const bits_info_t* d = nullptr;
  uint32_t pos = 0;
  for (;;) {
    d = peek_ready(m, m->video_obj, k.vn, k.vavail);
    if (d == nullptr) {
      printk("ISOMUX peek fail.");
      return fail(FMT_E_PEEK);
    }
    ++k.taken;
    if (d->empty()) return FMT_NOT_READY;
    // Pictures of another video class and those already taken are passed over, but they count
    // towards the limit, so a queue full of them cannot hold up the call for long.
    if (static_cast<uint32_t>(fmt_frame_class(d)) != m->video_class || d->taken()) {
      ++k.vn;
      if (k.taken > k.limit) return FMT_NOT_READY;
      continue;
    }
    pos = k.vn++;
    break;
  }
  const uint32_t size = d->size(), type = d->type();
  if (d->eos()) {
    m->vdts = MAX_TIMESTAMP;
    return 1;
  }
  // The limits are tested only ahead of a type 1 picture, so a file stops between groups. The
  // picture has not been taken at this point and stays in the queue.
  if (type == 1) {
    if (m->vcount >= m->max_vcfno) {
      // Raising the limit to the maximum keeps this test from stopping every later type 1 picture
      // too.
      m->max_vcfno = 0xffffffffu;
      m->size_limit |= 0x80000000u;
      return FMT_SIZE_LIMIT;
    }
    // The top bit is a mark that the limit was hit, so it is masked off. The rest is in KiB:
    // 1048576 stops the file at the first type 1 picture from 1 GiB on.
    const uint32_t limit = m->size_limit & 0x7fffffffu;
    if (limit != 0 && limit <= m->p_sink->position(m->sink) / 1024) {
      m->size_limit |= 0x80000000u;
      return FMT_SIZE_LIMIT;
    }
    // The cut point moves forward with each type 1 picture. Once an end-of-stream NAL was seen
    // (state 1) the next such picture sets it one last time, and state 2 then keeps it fixed.
    if (c->cut_state != 2) {
      snapshot(c, m);
      m->end_pos = m->p_sink->position(m->sink);
      if (c->cut_state == 1) c->cut_state = 2;
    }
  }
  const bits_info_t* d2 = nullptr;
  // A first field needs its partner, since both make up one sample with one size entry. The search
  // skips other classes and taken descriptors; if the partner has not arrived, vn goes back to the
  // first field and nothing is written.
  if (d->first_field()) {
    for (uint32_t n = k.vn; n <= k.limit + k.vn + 1; ++n) {
      const bits_info_t* c2 = peek_ready(m, m->video_obj, n, k.vavail);
      if (c2 == nullptr || c2->empty()) break;
      if (static_cast<uint32_t>(fmt_frame_class(c2)) == m->video_class && !c2->taken()) {
        d2 = c2;
        k.vn = n + 1;
        break;
      }
    }
    if (d2 == nullptr || d2->eos()) {
      printk("no my video bottom field");
      k.vn = pos;
      return FMT_NOT_READY;
    }
  }
  const uint64_t e = static_cast<uint64_t>(fmt_mux_extend_ts(&m->ts, d->pts));
  // The reference trails the last time by 2^29 ticks, about 99 minutes at 90 kHz, and stays at 0
  // until that much time has passed.
  m->ts.ref = m->ts.last >= (1ull << 29) ? m->ts.last - (1ull << 29) : 0;
  if (m->vcount == 0) m->first_pts = e;
  double pts = static_cast<double>(static_cast<int64_t>(e - m->first_pts)) - static_cast<double>(m->start_ts);
  const double vd = msmp4_vdur(m);
  double D = 0;
  if (m->gop_type == 0) {
    // Rounds a fractional duration up to whole ticks: 3003 stays 3003, 1501.5 becomes 1502.
    const double whole = static_cast<double>(static_cast<uint64_t>(vd));
    D = whole == vd ? vd : whole + 1;
  } else {
    D = static_cast<double>(static_cast<uint32_t>((m->M >> 1) * vd));
  }
  if (m->frame_tick == 3003 && m->clock == 180000) {
    const int64_t pi = static_cast<int64_t>(pts);
    // A picture here lasts 1501.5 ticks, so whole-number stamps are off by half a tick on every
    // second one. This snaps to the nearest multiple: 1501 and 1502 both give 1501.5. Otherwise
    // the computed offsets could alternate, 1001 and 1002 for example, and each change would start
    // a new run in the table.
    pts = static_cast<double>(((pi + 751) * 2 / 3003) * 3003) / 2.0;
  }
  // Display time minus decode time plus the delay D, converted from 90 kHz to the track scale. For
  // a first picture with start_ts 0, D 3003 and scale 30000 this is 3003 * 30000 / 90000 = 1001.
  // Negative results are stored as 0.
  const double off = (pts - static_cast<double>(m->vdts) + D) * c->T / 90000.0;
  if (m->vcount == 0) c->first_cts = off < 0 ? 0 : static_cast<uint32_t>(off);
  int r = add_ctts(c, m, off < 0 ? 0 : static_cast<uint32_t>(off));
  if (r < 0) return r;
  // The first sample of a chunk records where the chunk starts, so the position must be read
  // before the picture is written. Positions are stored little-endian, unlike the sizes and run
  // counts.
  if (c->vchunk_samples == 0) {
    store_le32(table(c, m, MS_T_VPOS) + 4 * c->fill[MS_T_VPOS]++, static_cast<uint32_t>(m->p_sink->position(m->sink)));
    ++c->vchunks;
  }
  const uintptr_t start = iso_ring_start(m->video_base);
  uint32_t bytes = 0;
  r = isomux_write_picture(m, c, fmt_frame_ptr(d, m->video_base, start), size, type, true, &bytes);
  if (r == ISOMUX_ABNORMAL) return -1;
  if (r < 0) return write_fail(m, r);
  if (d2 != nullptr) {
    uint32_t more = 0;
    r = isomux_write_picture(m, c, fmt_frame_ptr(d2, m->video_base, start), d2->size(), d2->type(), true, &more);
    if (r == ISOMUX_ABNORMAL) return -1;
    if (r < 0) return write_fail(m, r);
    bytes += more;
  }
  // An end-of-stream NAL at the end of an IDR period freezes the cut point.
  const uint32_t P = m->idr_interval * m->N;
  // vcount is still this picture's own number, counted from 0. With N = 15 and an IDR interval of
  // 2 the tail is examined on pictures 29, 59 and so on.
  if (P && m->vcount % P == P - 1 && c->cut_state == 0 && size >= 5) {
    uint8_t tail[5];
    const uintptr_t end = start + (m->video_limit - m->video_base + 1);
    // The tail may lie across the end of the ring, so it is copied out before the compare with a
    // start code followed by NAL header 0x0b, the H.264 end-of-stream unit.
    iso_ring_copy(tail, fmt_ring_ptr_add(size - 5, fmt_frame_ptr(d, m->video_base, start), start, end), 5, start, end);
    if (tail[0] == 0 && tail[1] == 0 && tail[2] == 0 && tail[3] == 1 && tail[4] == 0x0b) c->cut_state = 1;
  }
  // The descriptors are marked taken only after their bytes were written, because the picture is
  // read straight from the ring until then.
  mw_frame_take(m->frames, m->video_obj, d);
  mw_frame_take(m->frames, m->video_obj, d2);
  store_be32(table(c, m, MS_T_VSIZE) + 4 * c->fill[MS_T_VSIZE]++, bytes);
  if (m->vcount == 0) m->first_sample_size = bytes;
  ++c->vchunk_samples;
  ++m->vcount;
  if (type == 1) ++c->sync;
  // Computed from the picture count rather than by adding up durations, so the fraction kept in
  // vdelta_fx does not build up an error over a long recording.
  m->vdts = (uint64_t(m->vcount) * c->vdelta_fx) >> 24;
  return 0;
}

// Writes one audio frame, from the ring or, after the audio stream has ended, the prepared silent
// one. Returns 0 when a frame was written and 2 when audio has ended. With video present, audio
// ends as soon as video has.
int audio_step(Call& k) {
  fmt_movie_t* m = k.m;
  ctx_fmt_isomux_t* c = k.c;
  if (m->video_present && m->vdts == MAX_TIMESTAMP) {
    m->adts = MAX_TIMESTAMP;
    return 2;
  }
  const bits_info_t* d = nullptr;
  uint32_t size = 0;
  if (!c->silent_writing) {
    for (;;) {
      d = peek_ready(m, m->audio_obj, k.an, k.aavail);
      if (d == nullptr) {
        printk("ISOMUX peek fail.");
        return -1;
      }
      if (d->has_frame() && d->taken()) {
        ++k.an;
        continue;
      }
      break;
    }
    size = d->size();
    if (size == 0) return FMT_NOT_READY;
    if (size == kEos) {
      // If no silent frame is ready, the end of the stream ends the track. Otherwise silence takes
      // over from this very frame, and the queue is no longer read.
      if (!c->silent_on) {
        m->adts = MAX_TIMESTAMP;
        return 2;
      }
      c->silent_writing = 1;
    }
  }
  if (c->silent_writing) size = c->silent_size;
  if (c->achunk_samples == 0) {
    store_le32(table(c, m, MS_T_APOS) + 4 * c->fill[MS_T_APOS]++, static_cast<uint32_t>(m->p_sink->position(m->sink)));
    ++c->achunks;
  }
  if (c->silent_writing) {
    const int w = m->p_sink->write(m->sink, size, dram_ptr(c->silent_addr));
    if (w != static_cast<int>(size)) {
      printk("msmp4mux_process(): detect writing error, size %x, r %x", static_cast<unsigned>(size),
             static_cast<unsigned>(w));
      return write_fail(m, -1);
    }
  } else {
    const uintptr_t start = iso_ring_start(m->audio_base), end = start + (m->audio_limit - m->audio_base + 1);
    if (fmt_write_stream(m->p_sink, m->sink, size, fmt_frame_ptr(d, m->audio_base, start), start, end) < 0)
      return write_fail(m, -1);
    mw_frame_take(m->frames, m->audio_obj, d);
    ++k.an;
  }
  store_be32(table(c, m, MS_T_ASIZE) + 4 * c->fill[MS_T_ASIZE]++, size);
  ++c->achunk_samples;
  ++m->acount;
  m->adts = static_cast<uint64_t>(m->acount * msmp4_adur(m)) + m->audio_start;
  // With video present the call is measured in pictures, so audio frames are counted only when
  // there are none.
  if (!m->video_present) ++k.taken;
  return 0;
}

// Decides after each step whether the open chunk is complete and writes its sample-to-chunk entry.
// Chunk numbers count from 1 because vchunks and achunks were raised when the chunk was opened.
void close_chunks(ctx_fmt_isomux_t* c, fmt_movie_t* m, bool wrote_video) {
  const bool ended = m->vdts == MAX_TIMESTAMP && m->adts == MAX_TIMESTAMP;
  const bool next_video = !ended && next_is_video(m, c);
  const uint32_t N = m->N ? m->N : 1;
  // Once audio has ended, next_is_video chooses video every time and no switch would close the
  // chunk, so it is closed at N samples. Otherwise it closes when video ends or when the next
  // sample is audio.
  if ((m->adts == MAX_TIMESTAMP && c->vchunk_samples == N) ||
      (c->vchunk_samples > 0 && (m->vdts == MAX_TIMESTAMP || (wrote_video && !next_video)))) {
    uint8_t* e = table(c, m, MS_T_VSTSC) + 12 * c->fill[MS_T_VSTSC]++;
    store_be32(e, c->vchunks);
    store_be32(e + 4, c->vchunk_samples);
    store_be32(e + 8, 1);
    c->vchunk_samples = 0;
  }
  if (c->achunk_samples > 0 && (m->adts == MAX_TIMESTAMP || (!wrote_video && next_video))) {
    // Audio writes an entry only when the chunk length changes. Chunks of 24, 23, 23 and 24 frames
    // give entries for chunks 1, 2 and 4, and chunk 3 shares the entry of chunk 2. Video writes
    // one for each chunk.
    if (c->achunk_samples != c->last_achunk) {
      uint8_t* e = table(c, m, MS_T_ASTSC) + 12 * c->fill[MS_T_ASTSC]++;
      store_be32(e, c->achunks);
      store_be32(e + 4, c->achunk_samples);
      store_be32(e + 8, 1);
      ++c->astsc_entries;
      c->last_achunk = c->achunk_samples;
    }
    c->achunk_samples = 0;
  }
}

}  // namespace

int fmt_msmp4mux_open(FMT_CONTEXT* h) {
  printk("fmt_msmp4mux_open() ...");
  fmt_movie_t* m = isomux_movie(h);
  isomux_module_t& mod = isomux_module;
  if (h == nullptr || m == nullptr) return fail(FMT_E_NO_CTX);
  if (!mod.inited || mod.ctx == nullptr) {
    printk("TSRA msmp4mux has too many instances");
    return fail(FMT_E_TOO_MANY);
  }
  // The search and the claim share one lock, so two opens cannot end up with the same free slot.
  loc_mtx(mod.mutex);
  ctx_fmt_isomux_t* c = nullptr;
  for (uint32_t i = 0; i < mod.max_ctx && c == nullptr; ++i)
    if (mod.ctx[i].in_use == 0) c = &mod.ctx[i];
  if (c != nullptr) {
    const uint16_t slot = static_cast<uint16_t>(c - mod.ctx);
    *c = ctx_fmt_isomux_t{};
    c->slot = slot;
    c->in_use = 1;
  }
  unl_mtx(mod.mutex);
  if (c == nullptr) {
    printk("TSRA msmp4mux has too many instances");
    return fail(FMT_E_TOO_MANY);
  }
  // Gives the slot back and detaches it from the handle. It closes no files, so every path that
  // has opened the sink or the index closes them before calling it.
  auto drop = [&](int r) {
    *c = ctx_fmt_isomux_t{};
    h->inst = nullptr;
    return r;
  };
  h->inst = c;
  c->type = ISOMUX_MSMP4;
  c->gop_cut = mod.gop_cut;
  c->align = mod.align;
  c->udta_size = mod.udta_size;
  c->cut_msec = mod.cut_msec;
  c->panorama = mod.msmp4_profile_a;
  c->panorama_value = mod.msmp4_profile_b;
  c->vertical = mod.msmp4_flag;
  c->minor_version = mod.msmp4_word;
  m->time_scale = mod.time_scale;
  // Picture duration in 90 kHz ticks with 24 fractional bits. A clock of 180000 and frame_tick
  // 3003 give 1501.5, whose half is kept exactly; a clock of 0 gives 0 instead of a division by
  // zero.
  c->vdelta_fx = m->clock ? (static_cast<uint64_t>(90000) * m->frame_tick << 24) / m->clock : 0;
  m->vframe_dur = msmp4_vdur(m);
  m->aframe_dur = msmp4_adur(m);
  msmp4_capacities(c, m);
  // Lets the two chunk position tables hold at most 1280 entries together: (1024 + 1280) * 4 is
  // exactly 9216. N = 0 is refused too, as the GOP arithmetic needs a group length.
  if ((1024 + c->cap[MS_T_VPOS] + c->cap[MS_T_APOS]) * 4 > 9216 || m->N == 0) {
    printk("TSRA msmp4mux does not have enough index buffer");
    return drop(fail(FMT_E_INDEX));
  }
  isomux_reset_tracks(m);
  {
    TM tm{};
    sys_get_time(&tm);
    char text[40];
    std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d", static_cast<int>(tm.tm_year), static_cast<int>(tm.tm_mon + 1),
                  static_cast<int>(tm.tm_mday));
    std::memcpy(m->date, text, sizeof m->date - 1);
    c->ctime = c->mtime = time_to_seconds(&tm) + 0x7C25B080u;
  }
  const uint32_t t0 = iso_now_ms();
  uint32_t index_size = 0, seconds = 0;
  if (isomux_open_index_ms(c, m, &index_size, &seconds) != 0) return drop(-1);
  if (m->p_sink == nullptr || m->p_sink->open(m->sink, m->name, u"w") != 0) {
    char name[FMT_MOVIE_NAME_UNITS];
    iso_name_text(m->name, name, sizeof name);
    printk("fmt_msmp4mux_open() cannot open file %s", name);
    m->idx_func->close(m->idx);
    return drop(fail(FMT_E_OPEN));
  }
  if (!layout(c, m, seconds, index_size)) {
    printk("MSMP4MUX: index regions do not fit the index (size=%u)", static_cast<unsigned>(index_size));
    m->p_sink->close(m->sink);
    m->idx_func->close(m->idx);
    return drop(fail(FMT_E_INDEX));
  }
  m->msmp4 = 1;
  // With a clock of 180000 a picture lasts 1001 units in either scale: frame_tick 6006 at 30000
  // and 3003 at 60000.
  c->T = m->frame_tick == 6006 ? 30000 : 60000;
  printk("MSMP4 muxer takes %d ms to open the index file (size=%d duration=%d) %d %d",
         static_cast<int>(iso_now_ms() - t0), static_cast<int>(m->reserve_kib), static_cast<int>(seconds),
         static_cast<int>(m->size_limit), static_cast<int>(m->max_vcfno));
  // From here on the failure paths also release the readback, besides closing both files.
  if (m->use_heap_buf == 1) iso_take_readback(m, kWork, true);
  // video_step subtracts this value, so a negative start moves every display time later: M = 3
  // with 3003 ticks a picture gives -6006. That makes room for pictures shown before ones decoded
  // ahead of them.
  if (!m->first_gop_b && m->no_dts_offset == 0)
    m->start_ts = -static_cast<int64_t>((m->M ? m->M - 1 : 0) * msmp4_vdur(m));
  m->ts = FMT_TS_TRACK{};
  m->ts.scale = m->ts.scale2 = FMT_SCALE_ONE;
  m->ts.offset_disable = 1;
  m->ts.first_frame = 1;
  c->head_len = fmt_msmp4mux_head_len(m);
  c->head_reserve = fmt_msmp4mux_head_reserve(m);
  if (c->head_reserve == 0 || fmt_msmp4mux_put_header(m, m->p_sink, m->sink, c->minor_version) < 0) {
    printk("fmt_msmp4mux_open(): Detect write error.");
    m->error = 1;
    m->p_sink->close(m->sink);
    m->idx_func->close(m->idx);
    iso_release_readback(m);
    return drop(-1);
  }
  // The movie's first recovery header, before its first picture: a power
  // cut from here on leaves an index that names the movie, and the next
  // start settles it (repaired, or removed when its index names no whole
  // group) instead of leaving a file without moov on the card.
  if (write_header_slots(c, m) < 0) {
    printk("fmt_msmp4mux_open(): Detect write error.");
    m->error = 1;
    m->p_sink->close(m->sink);
    m->idx_func->close(m->idx);
    iso_release_readback(m);
    return drop(fail(FMT_E_INDEX));
  }
  // The silent frame that continues the audio when it ends before the video.
  if (m->audio_type) {
    // Only 2 and 6 channels have a silent frame here. Failing to get one does not fail the open:
    // audio then ends with its own stream instead of being carried on to the end of the video.
    uint8_t ch = m->audio_channels == 2 ? 1 : m->audio_channels == 6 ? 2 : 0xff;
    if (ch == 0xff) printk("msmp4mux_open(): audio cannot generate channel %d silent bs.", int(m->audio_channels));
    audio_silent_req_t req{nullptr, 0x20, ch, m->audio_rate};
    int size = -1;
    if (ch != 0xff && audio_silent_bs_alloc() == 0) size = audio_silent_bs_load(&req);
    if (size <= 0 || req.buf == nullptr || dram_bus(req.buf) == 0) {
      printk("msmp4mux_open(): get audio silent bs fail. Type 0x%x, freq %d, channel %d", 0x20,
             static_cast<int>(m->audio_rate), static_cast<int>(m->audio_channels));
      audio_silent_bs_free();
      c->silent_on = 0;
    } else {
      c->silent_on = 1;
      c->silent_addr = dram_bus(req.buf);
      c->silent_size = static_cast<uint32_t>(size);
      printk("msmp4mux_open(): get audio silent bs success. Type 0x%x, freq %d, channel %d, addr 0x%x, size 0x%x", 0x20,
             static_cast<int>(m->audio_rate), static_cast<int>(m->audio_channels),
             static_cast<unsigned>(c->silent_addr), static_cast<unsigned>(size));
    }
  }
  return 0;
}

namespace {

int process_loop(FMT_CONTEXT* h, uint32_t mode, mw_arg count);

// The recovery cadence, at the end of a process call: half a second after
// the last recovery header every table's entries go out with a new one, so
// a power cut loses at most that half second, the group under way and what
// the card had not taken. It comes last in the call, since the index writes
// wait for the storage and pictures coded meanwhile reach the muxer only
// through the recorder's next call.
int recovery_cadence(FMT_CONTEXT* h, int r) {
  fmt_movie_t* m = isomux_movie(h);
  ctx_fmt_isomux_t* c = isomux_ctx(h);
  // Half a second is counted in pictures since the last header written here: at 3003 ticks 14
  // pictures make 42042 and wait, 15 make 45045 and go out. FMT_NOT_READY is let through although
  // it is negative, since running out of input is a normal end of a call. Nothing is done before
  // the first picture or after video has ended.
  if (m == nullptr || c == nullptr || (r < 0 && r != FMT_NOT_READY) || m->vdts == MAX_TIMESTAMP || m->vcount == 0 ||
      (m->vcount - c->recover_vcount) * m->vframe_dur < kRecoverTicks)
    return r;
  int w = 0;
  for (uint32_t t = 0; t < MS_TABLES && w >= 0; ++t) w = append(c, m, t, true);
  if (w >= 0) w = write_header_slots(c, m);
  if (w < 0) {
    printk("fmt_msmp4mux_process(): Detect index write error.");
    m->error = 1;
    return fail(FMT_E_INDEX);
  }
  c->recover_vcount = m->vcount;
  return r;
}

}  // namespace

int fmt_msmp4mux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg) {
  return recovery_cadence(h, process_loop(h, mode, count));
}

namespace {

// Writes samples until the limit is passed, the input runs out, both tracks have ended or an error
// occurs. After the limit it returns the number of pictures written in this call, not the number
// of descriptors looked at.
int process_loop(FMT_CONTEXT* h, uint32_t mode, mw_arg count) {
  if (mode != FMT_OP_FORWARD) {
    printk("fmt_msmp4mux_process(): mode != FMT_OP_FORWARD");
    return fail(FMT_E_MODE);
  }
  fmt_movie_t* m = isomux_movie(h);
  ctx_fmt_isomux_t* c = isomux_ctx(h);
  if (m == nullptr || c == nullptr) return fail(FMT_E_NO_CTX);
  if (m->vdts == MAX_TIMESTAMP && m->adts == MAX_TIMESTAMP) return FMT_ALL_ENDED;
  const uint32_t n = static_cast<uint32_t>(count);
  const int32_t va = m->video_obj != 0 ? mw_frame_waiting(m->frames, m->video_obj) : 0;
  const int32_t aa = m->audio_obj != 0 ? mw_frame_waiting(m->frames, m->audio_obj) : 0;
  // A count of 10 allows 15 descriptors, and the loop stops after the sixteenth; a count of 0
  // means practically no limit. Both descriptor positions start at 1, and a negative waiting count
  // is treated as none.
  Call k{m,
         c,
         n == 0 ? 0x7fffffffu : n * 3 / 2,
         0,
         1,
         1,
         m->vcount,
         va > 0 ? static_cast<uint32_t>(va) : 0u,
         aa > 0 ? static_cast<uint32_t>(aa) : 0u};
  for (;;) {
    if (flush_full(c, m) < 0) {
      printk("fmt_msmp4mux_process(): Detect index write error.");
      m->error = 1;
      return fail(FMT_E_INDEX);
    }
    if (m->vdts == MAX_TIMESTAMP && m->adts == MAX_TIMESTAMP) return FMT_ALL_ENDED;
    const bool video = next_is_video(m, c);
    const int r = video ? video_step(k) : audio_step(k);
    if (r < 0) return r;
    // Only a step that returned 0 wrote a sample. A video step that merely found the end must not
    // pass as a written picture.
    close_chunks(c, m, video && r == 0);
    if (m->vdts == MAX_TIMESTAMP && m->adts == MAX_TIMESTAMP) return FMT_ALL_ENDED;
    if (k.taken > k.limit) return static_cast<int>(m->vcount - k.vstart);
  }
}

}  // namespace

namespace {

// Common exit of close once the lock is held and the tracks have ended: frees the silent frame and
// the readback, clears the slot and unlocks. The slot is cleared last because its flags decide
// what is released. After a failure m->idx is closed here only if no recovery header was written.
int close_end(FMT_CONTEXT* h, ctx_fmt_isomux_t* c, fmt_movie_t* m, int r) {
  if (!c->recovery_header || r == 0) m->idx_func->close(m->idx);
  if (c->silent_on) audio_silent_bs_free();
  iso_release_readback(m);
  *c = ctx_fmt_isomux_t{};
  h->inst = nullptr;
  unl_mtx(isomux_module.mutex);
  return r;
}

}  // namespace

int fmt_msmp4mux_close(FMT_CONTEXT* h) {
  isomux_module_t& mod = isomux_module;
  printk("closing msmp4..");
  fmt_movie_t* m = isomux_movie(h);
  ctx_fmt_isomux_t* c = isomux_ctx(h);
  if (m == nullptr || c == nullptr || !mod.inited) {
    printk("fmt_msmp4mux_close ctx is NULL");
    return fail(FMT_E_NO_CTX);
  }
  loc_mtx(mod.mutex);
  const uint32_t t0 = iso_now_ms();
  // Refuses to close while a track is still open. The instance is left intact, so the caller can
  // go on processing and close later.
  if (m->vdts != MAX_TIMESTAMP || m->adts != MAX_TIMESTAMP) {
    printk("MSMP4MUX: vdts %llx adts %llx != MAX_TIMESTAMP", static_cast<unsigned long long>(m->vdts),
           static_cast<unsigned long long>(m->adts));
    unl_mtx(mod.mutex);
    return fail(FMT_E_NOT_ENDED);
  }
  if (mod.mtime_at_close) {
    TM tm{};
    sys_get_time(&tm);
    c->mtime = time_to_seconds(&tm) + 0x7C25B080u;
  }
  bool moved[MS_TABLES] = {};
  const uint64_t pos = m->p_sink->position(m->sink);
  // Goes back to the last snapshot, dropping the pictures and audio written after it. Without a
  // snapshot, or when its count is 0, the whole file is kept.
  if (m->cut_back && c->ms_snap.vcount > 0) {
    const msmp4_snap_t& s = c->ms_snap;
    printk("acfno %d => %d, vcfno %d => %d, cacfno %d => %d, cvcfno %d => %d, kcfno %d => %d", int(m->acount),
           int(s.acount), int(m->vcount), int(s.vcount), int(c->achunks), int(s.achunks), int(c->vchunks),
           int(s.vchunks), int(c->sync), int(s.sync));
    m->vcount = s.vcount;
    m->acount = s.acount;
    c->vchunks = s.vchunks;
    c->achunks = s.achunks;
    c->astsc_entries = s.astsc_entries;
    c->sync = s.sync;
    c->ctts_runs = s.ctts_runs;
    for (uint32_t t = 0; t < MS_TABLES; ++t) {
      // A cursor that moved means the table was flushed after the snapshot, so the entries up to
      // the cut are already in the index file. Example: cursor 4096 with 10 entries in RAM, then
      // 40 entries flushed; the 10 wanted ones lie at 4096 to 4135. Appending from RAM again would
      // overwrite them with later entries.
      moved[t] = c->ms_cur[t] != s.cur[t];
      c->fill[t] = s.fill[t];
      c->ms_cur[t] = s.cur[t];
    }
    // A single run was counted up in place by the pictures after the cut, so its count is set
    // back: 41 pictures written and 30 kept gives 30.
    if (c->ctts_runs == 1) store_be32(table(c, m, MS_T_CTTS), m->vcount);
  } else {
    m->end_pos = pos;
  }
  // If no table ever went to the index file, RAM still holds all entries and nothing is appended.
  // Otherwise the remaining entries of the unmoved tables must join the blocks already there.
  if (c->idx_in_file) {
    int r = 0;
    for (uint32_t t = 0; t < MS_TABLES && r >= 0; ++t)
      if (!moved[t]) r = append(c, m, t, true);
    if (r < 0) {
      printk("fmt_msmp4mux_close(): Detect index write error");
      m->error = 1;
      fail(FMT_E_INDEX);
      return close_end(h, c, m, -1);
    }
  }
  FF_STAT st{};
  if (ff_fstat(m->name, &st) != 0) {
    printk("MSMP4MUX: File didn't exist. Card removed.");
    m->p_sink->close(m->sink);
    fail(FMT_E_CLOSE);
    return close_end(h, c, m, -1);
  }
  printk("Before insert, p_movie->end_pos=%u", static_cast<unsigned>(m->end_pos));
  // The dropped tail stays in the file but becomes a free box behind the mdat, which readers skip.
  // An end_pos of 1000000 in a file of 1050000 bytes gives a box of 50000; only its header is
  // written.
  if (m->cut_back && m->end_pos < pos) {
    m->p_sink->seek(m->sink, static_cast<int64_t>(m->end_pos), 0);
    iso_w w{m->p_sink, m->sink, 0};
    w.box(static_cast<uint32_t>(pos - m->end_pos), iso_fourcc("free"));
  }
  if (m->p_sink->close(m->sink) != 0) {
    printk("fmt_msmp4mux_close(): p_sink->close() fail.");
    fail(FMT_E_CLOSE);
    return close_end(h, c, m, -1);
  }
  // A failure here only marks the movie; the head is still written, as without it the file would
  // have no moov.
  if (m->p_sink->func != nullptr && m->p_sink->func(MW_STREAM_WAIT_FREE, mw_arg_of(m->name), 0) != 0) {
    printk("fmt_msmp4mux_close(): p_sink->func(MW_STREAM_WAIT_FREE) fail.");
    m->error = 1;
  }
  if (c->idx_in_file && m->readback == nullptr && iso_take_readback(m, 8 * 1024, false) != 0) {
    fail(FMT_E_HEAP);
    return close_end(h, c, m, -1);
  }
  const int r = msmp4_write_head(c, m, "fmt_msmp4mux_close()");
  if (r < 0) {
    printk("fmt_msmp4mux_close(): Detect write error");
    m->error = 1;
    fail(FMT_E_CLOSE);
    return close_end(h, c, m, r);
  }
  printk("MSMP4 muxer takes %d ms to close the MSMP4 file", static_cast<int>(iso_now_ms() - t0));
  return close_end(h, c, m, 0);
}

int msmp4_write_head(ctx_fmt_isomux_t* c, fmt_movie_t* m, const char* who) {
  const uint32_t cs = iso_cluster_size();
  if (cs == 0) return -1;
  c->moov_size = 0;
  const uint32_t S = fmt_msmp4mux_moov_size(c, m);
  const uint32_t R = c->head_reserve, H = c->head_len;
  uint32_t I = 0;
  if (iso_grow_head(m->name, S + 9, R - H, cs, &I, who) != 0) return -1;
  c->inserted = I;
  m->end_pos += I;
  c->moov_size = S;
  const STREAM_DESC* s = m->p_sink;
  if (s->open(m->sink, m->name, u"r+") != 0) {
    char name[FMT_MOVIE_NAME_UNITS];
    iso_name_text(m->name, name, sizeof name);
    printk("%s: Cannot open file %s.", who, name);
    return -1;
  }
  int r = s->seek(m->sink, H, 0);
  if (r >= 0) r = fmt_msmp4mux_put_moov(c, m, s, m->sink, S);
  // What remains between the moov and the mdat. With R = 65536, H = 40 and S = 70000, one inserted
  // cluster of 32768 bytes leaves 65536 + 32768 - 40 - 70000 = 28264.
  const uint32_t F = R + I - H - S;
  iso_w w{s, m->sink, r};
  if (w.ok() && F != 0) {
    w.box(F, iso_fourcc("free"));
    w.zeros(F - 8);
  }
  // The mdat must start exactly at R + I. If the moov came out longer or shorter than its computed
  // size, the boxes would not line up, so this counts as a failure.
  if (w.ok() && s->position(m->sink) != R + I) {
    printk("%s: moov size %u does not match the bytes written", who, static_cast<unsigned>(S));
    w.r = -1;
  }
  if (w.ok() && s->seek(m->sink, R + I, 0) < 0) {
    printk("fmt_isomux_close(): Cannot seek.");
    w.r = -1;
  }
  w.u32(static_cast<uint32_t>(m->end_pos - (R + I)));
  const int cr = s->close(m->sink);
  return w.r < 0 ? w.r : cr;
}

// Answers questions about the format, which are asked without an instance; with one, every code is
// reported as unknown.
int fmt_msmp4mux_func(FMT_CONTEXT* h, uint32_t code, mw_arg param) {
  if (h == nullptr) {
    switch (code) {
      case MW_FMT_CHECK_EXT: {
        const char16_t* x = fmt_get_extension(mw_ptr<const char16_t>(param));
        if (x == nullptr) return -1;
        // Clearing bit 0x20 turns small letters into capitals, so mp4 and MP4 both match. The
        // digit is left alone, because the same mask would change it. The test for a terminating 0
        // refuses longer extensions such as mp4v.
        const char16_t up[3] = {static_cast<char16_t>(x[0] & ~0x20), static_cast<char16_t>(x[1] & ~0x20), x[2]};
        return up[0] == 'M' && up[1] == 'P' && up[2] == '4' && x[3] == 0 ? 1 : -1;
      }
      case MW_FMT_KEEPS_INDEX: return 0;
      case MW_FMT_COMPANION: return -1;
      case MW_FMT_GET_KIND: return FMT_CAP_MUX;
      case MW_FMT_EST_RESERVE: return fmt_isomux_est_reserve(mw_ptr<const isomux_reserve_par_t>(param));
      case MW_FMT_TAKES_AUDIO_START: return -1;
      default: break;
    }
  }
  printk("MSMP4MUX fmt_msmp4mux_func() no such command 0x%x", static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

int fmt_msmp4mux_init() { return fmt_isomux_init(ISOMUX_MSMP4); }

namespace {
// Fills the descriptor entries for which this muxer has nothing to do, and reports success.
int hook() { return 0; }
}  // namespace

// The table is static, so the returned pointer stays valid and is the same for every caller.
const FMT_DESC* fmt_msmp4mux_desc() {
  static const FMT_DESC d = {fmt_msmp4mux_init,
                             hook,
                             hook,
                             fmt_isomux_set_param,
                             fmt_isomux_get_param,
                             fmt_msmp4mux_func,
                             hook,
                             fmt_msmp4mux_open,
                             fmt_msmp4mux_close,
                             fmt_msmp4mux_process};
  return &d;
}
