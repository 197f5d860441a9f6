// The AVI muxer: module frame, parameters and maker data, open (index-file
// regions, duration estimate, sink) and process (chunks in time order,
// index entries, key-frame and composition lists, spills and snapshots,
// the extension RIFF).
#include "src/mw/formats/avi/avimux.h"

#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/drivers/rtc.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/avi/avimux_int.h"
#include "src/mw/formats/fmt_idxfile.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/fmt_track.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"

// One record for the whole muxer: the instance table, the mutex and the settings that later opens
// pick up. It is defined before g_init in this file, so it is constructed by the time g_init fills
// it.
avimux_module_t avimux_module;

namespace {

// Upper bound handed to iso_take_readback when a movie asks for a heap buffer.
constexpr uint32_t kHeapMax = 128u * 1024;
constexpr double kSnapTicks = 45000;  // half a second at 90 kHz

avimux_module_t& mod = avimux_module;

// The user-data copies are released first because the assignment below overwrites the only
// pointers to them. At program start the slots are still zero, so the loop finds nothing to free.
void defaults() {
  for (auto& u : mod.udta)
    if (u.data != nullptr) mw_mpl_rel(MW_POOL_GENERAL, u.data);
  mod = avimux_module_t{};
  mod.max = AVIMUX_MAX_DEFAULT;
  mod.split_mb = 0xffffffffu;
  mod.head_front = 1;
  mod.priv = 1;
  mod.udta_limit = AVIMUX_UDTA_LIMIT;
  mod.duration = enc_duration_callback;
}

// Fills the non-zero defaults during static construction, so settings made before fmt_avimux_init
// are not overwritten by it.
struct Init {
  Init() { defaults(); }
} g_init;

// The specific code travels only in the posted message; the caller sees a plain -1.
int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

// The zero fill is what makes each slot read as unused. A count of 0 answers nullptr just like a
// failed allocation, so it cannot replace a working table.
avimux_ctx* alloc_table(uint32_t n) {
  void* block = nullptr;
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, n * sizeof(avimux_ctx)) != 0) return nullptr;
  std::memset(block, 0, n * sizeof(avimux_ctx));
  return static_cast<avimux_ctx*>(block);
}

// Called with the module mutex held, since it walks the table that open changes. Without a table
// it answers false.
bool any_open() {
  for (uint32_t i = 0; mod.table != nullptr && i < mod.max; ++i)
    if (mod.table[i].used) return true;
  return false;
}

int hook() { return 0; }

// The n-th waiting descriptor of an object of the movie: nullptr on a
// refused peek, an empty one past the object's ring.
const bits_info_t* peek(const fmt_movie_t* m, uint32_t obj, uint32_t n) { return mw_frame_peek(m->frames, obj, n); }

// Decides where a movie may stop or split, which pictures enter the key list, and which index
// entries go without the AVI_NOT_KEY bit.
bool is_key(uint32_t type) { return type == 1 || type >= 5; }

// Rounds up to a multiple of four: 5 gives 8, 8 stays 8.
uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

// One process call's look-ahead state.
struct Call {
  fmt_movie_t* m;
  avimux_ctx* c;
  uint32_t vn;     // next video peek position
  uint32_t limit;  // look-ahead limit, 0 none
};

// Appends a waiting area to its region of the index file. The write position moves only after a
// successful write, and the waiting count is left to the caller, who must clear it or the same
// entries go out again.
int spill(fmt_movie_t* m, avimux_ctx* c, uint32_t region, uint32_t area, uint32_t bytes) {
  if (bytes == 0) return 0;
  const int r = fmt_idxfile_write(c->wp[region], bytes, m->index_buffer + area, m->idx, m->idx_func);
  if (r < 0) return r;
  c->wp[region] += bytes;
  c->spilled = 1;
  return 0;
}

// The movie record goes to offset 0 and the instance record directly behind it. Callers first
// spill the entries the snapshot should cover, because the saved write positions describe what is
// already in the file. snap_written is set only when both parts are out.
int write_snapshot(fmt_movie_t* m, avimux_ctx* c) {
  uint8_t slot[AVI_IDX_MOVIE_SLOT];
  fmt_movie_save(m, slot);
  int r = fmt_idxfile_write(0, sizeof slot, slot, m->idx, m->idx_func);
  uint8_t cs[AVI_IDX_CTX_SLOT];
  avimux_ctx_save(c, cs);
  if (r >= 0) r = fmt_idxfile_write(AVI_IDX_MOVIE_SLOT, sizeof cs, cs, m->idx, m->idx_func);
  if (r < 0) return r;
  c->snap_written = 1;
  return 0;
}

// Video entries, composition offsets and key numbers go out together because they describe the
// same pictures; data tracks join them. The counts are cleared only after every write has
// succeeded. Entries take 8 bytes (offset and size), list items take 4.
int spill_video(fmt_movie_t* m, avimux_ctx* c) {
  int r = spill(m, c, AVI_R_VIDEO, AVI_IB_VIDEO, 8 * m->vbuf);
  if (r >= 0 && c->priv) r = spill(m, c, AVI_R_CTS, AVI_IB_CTS, 4 * c->cwait);
  if (r >= 0 && c->priv) r = spill(m, c, AVI_R_KEY, AVI_IB_KEY, 4 * c->kwait);
  for (uint32_t i = 0; r >= 0 && i < c->misc_count; ++i)
    r = spill(m, c, AVI_R_MISC0 + i, AVI_IB_MISC + 4096 * i, 8 * m->misc[i].buf_count);
  if (r < 0) return r;
  m->vbuf = 0;
  c->cwait = c->kwait = 0;
  for (uint32_t i = 0; i < c->misc_count; ++i) m->misc[i].buf_count = 0;
  return 0;
}

// Marks the movie as failed and guarantees a negative result: process passes on what is below
// zero, so a 0 coming in must not look like success.
int index_fail(fmt_movie_t* m, int r) {
  printk("fmt_avimux_process(): Detect index write error.");
  m->error = 1;
  mw_msgmgr_post(FMT_E_INDEX, 0, 0);
  return r < 0 ? r : -1;
}

int write_fail(fmt_movie_t* m, int r) {
  printk("fmt_avimux_process(): Detect write error.");
  m->error = 1;
  mw_msgmgr_post(FMT_E_WRITE, 0, 0);
  return r < 0 ? r : -1;
}

// Every waiting index entry to the temporary index file, then the
// snapshot: a power cut from here on leaves a movie the recovery rebuilds
// up to this point (the recorder brings the movie file's entry on the card
// up to date when it sees the entries go).
int spill_all(fmt_movie_t* m, avimux_ctx* c) {
  int r = spill_video(m, c);
  if (r >= 0) r = spill(m, c, AVI_R_AUDIO, AVI_IB_AUDIO, 8 * m->abuf);
  if (r < 0) return index_fail(m, r);
  m->abuf = 0;
  r = write_snapshot(m, c);
  if (r < 0) return index_fail(m, r);
  // Restarts the half-second count used by cadence_step.
  c->snap_vcount = m->vcount;
  return 0;
}

// The recovery cadence, checked at the end of each process call: half a second
// after the last snapshot the index goes out with a new one. A power cut
// then loses at most that half second, a few pictures to the next clean
// end and what the card had not yet taken.
int cadence_step(fmt_movie_t* m, avimux_ctx* c) {
  // At 3000 ticks per picture the 15th picture since the last snapshot reaches 45000 and triggers
  // the spill. The measure is pictures, not clock time, so nothing falls due while vcount stands
  // still or when the picture duration is 0.
  if ((m->vcount - c->snap_vcount) * m->vframe_dur < kSnapTicks) return 0;
  return spill_all(m, c);
}

// Runs before each chunk, so the step that follows finds a free place in every waiting area. The
// composition list needs no test of its own: when it is kept, it grows by one with each video
// entry and is cleared with them.
int spill_step(fmt_movie_t* m, avimux_ctx* c) {
  if (m->vbuf >= AVI_IB_ENTRIES || c->kwait >= AVI_IB_ENTRIES) {
    int r = spill_video(m, c);
    if (r < 0) return index_fail(m, r);
    // In a movie with sound the snapshot is held back here until at least one batch of audio
    // entries has reached its region. cadence_step does not wait for this, since it spills the
    // audio itself.
    if (m->audio_type == 0 || c->wp[AVI_R_AUDIO] > c->region[AVI_R_AUDIO]) {
      r = write_snapshot(m, c);
      if (r < 0) return index_fail(m, r);
    }
  }
  for (uint32_t i = 0; i < c->misc_count; ++i) {
    if (m->misc[i].buf_count >= AVI_IB_MISC_ENTRIES) {
      const int r = spill(m, c, AVI_R_MISC0 + i, AVI_IB_MISC + 4096 * i, 8 * m->misc[i].buf_count);
      if (r < 0) return index_fail(m, r);
      m->misc[i].buf_count = 0;
    }
  }
  if (m->abuf >= AVI_IB_ENTRIES) {
    const int r = spill(m, c, AVI_R_AUDIO, AVI_IB_AUDIO, 8 * m->abuf);
    if (r < 0) return index_fail(m, r);
    m->abuf = 0;
  }
  return 0;
}

// Index entries are little-endian, while the composition and key lists are stored big-endian.
void put_entry(uint8_t* area, uint32_t i, uint32_t off, uint32_t size) {
  store_le32(area + 8 * i, off);
  store_le32(area + 8 * i + 4, size);
}

uint32_t sink_pos(const fmt_movie_t* m) { return static_cast<uint32_t>(m->p_sink->position(m->sink)); }

// Writes a chunk header and the parts of a frame from its ring, each part
// padded to `pad` bytes. 0 or the write failure.
int write_chunk(fmt_movie_t* m, uint32_t id, const bits_info_t* const* parts, uint32_t nparts, uint32_t base,
                uint32_t limit, bool pad, uint32_t* chunk_size) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(dram_ptr(base));
  // The limit is the ring's last byte, so one is added to get the end: base 0x1000 and limit
  // 0x1fff make a ring of 0x1000 bytes.
  const uintptr_t end = start + (limit - base + 1);
  uint32_t total = 0;
  // The total has to be known beforehand because the size field precedes the data. With padding,
  // parts of 5 and 8 bytes count as 8 + 8 = 16, so the zeros are part of the chunk size.
  for (uint32_t i = 0; i < nparts; ++i) total += pad ? round4(parts[i]->size()) : parts[i]->size();
  int r = put_be32(m->p_sink, m->sink, id);
  if (r >= 0) r = put_le32(m->p_sink, m->sink, total);
  for (uint32_t i = 0; r >= 0 && i < nparts; ++i) {
    const uint32_t size = parts[i]->size();
    r = fmt_write_stream(m->p_sink, m->sink, size, fmt_frame_ptr(parts[i], base, start), start, end);
    if (r >= 0 && pad && round4(size) != size) r = put_zeros(m->p_sink, m->sink, round4(size) - size);
  }
  // A data sample of odd size gets the RIFF pad byte (not counted in its
  // size), so that readers walking the chunks stay on them.
  if (r >= 0 && !pad && (total & 1u)) r = put_byte(m->p_sink, m->sink, 0);
  *chunk_size = total;
  // Positive results of the sink are folded to 0, so callers need only test for a negative one.
  return r < 0 ? r : 0;
}

// The next unwritten video frame of the movie's class from k.vn on: 0 with
// *out, or a process result.
int next_video(Call& k, const bits_info_t** out) {
  // k.vn is left on the frame that is returned; the caller steps past it after writing. Pictures
  // of another class share the same object, so they are passed over and not marked as taken.
  for (;;) {
    const bits_info_t* d = peek(k.m, k.m->video_obj, k.vn);
    if (d == nullptr) {
      printk("AVIMUX peek fail.");
      return fail(FMT_E_PEEK);
    }
    if (d->empty()) return FMT_NOT_READY;  // nothing unwritten in the whole ring
    if (static_cast<uint32_t>(fmt_frame_class(d)) != k.m->video_class || d->taken()) {
      ++k.vn;
      // Bounds the search when many foreign or already written pictures lie ahead. With limit 0 it
      // goes on until an empty descriptor or a refused peek.
      if (k.limit != 0 && k.vn > k.limit) return FMT_NOT_READY;
      continue;
    }
    *out = d;
    return 0;
  }
}

// Writes one picture, as a frame or a field pair, and answers 1. It answers 0 at the end of the
// stream; otherwise the result is a wait, a stop reason or an error.
int video_step(Call& k) {
  fmt_movie_t* m = k.m;
  avimux_ctx* c = k.c;
  const bits_info_t* d = nullptr;
  int r = next_video(k, &d);
  if (r != 0) return r;
  if (d->eos()) {
    // The largest time marks the stream as ended. The audio and data steps look at this value and
    // end their own streams in turn.
    m->vdts = MAX_TIMESTAMP;
    return 0;
  }
  const uint32_t type = d->type();
  const bits_info_t* parts[2] = {d, nullptr};
  uint32_t nparts = 1;
  const uint32_t at = k.vn;
  if (d->first_field()) {  // the first field of a pair: the next frame of the class is its second
    ++k.vn;
    const bits_info_t* d2 = nullptr;
    r = next_video(k, &d2);
    // Both fields share one chunk and one index entry. Nothing has been written or taken yet, so
    // leaving here keeps the pair whole for a later call.
    if (r != 0 || d2->eos()) {
      k.vn = at;
      return r != 0 ? r : FMT_NOT_READY;
    }
    parts[1] = d2;
    nparts = 2;
  }
  const double vdelta = m->vframe_dur;
  int64_t ext = fmt_mux_extend_ts(&m->ts, d->pts);
  // The reference trails the last time stamp by 2^29 and stays at 0 until that much has passed,
  // which keeps the unsigned subtraction from wrapping.
  m->ts.ref = m->ts.last >= (1ull << 29) ? m->ts.last - (1ull << 29) : 0;
  if (m->vcount == 0) m->first_pts = static_cast<uint64_t>(ext);
  m->last_pts = static_cast<uint64_t>(ext);
  // start_ts is zero or negative, so subtracting it moves the pictures later. With a start_ts of
  // -6006 the first picture gets 6006.
  const int64_t rel = ext - static_cast<int64_t>(m->first_pts) - m->start_ts;
  const bool key = is_key(type);
  // Limits and the split are tested only at key pictures, so a part ends before one and the next
  // begins with one. A stop returns before the picture is written or taken, so it is still waiting
  // in the ring.
  if (key) {
    // Looks M + 1 pictures ahead and stops before the time needs more than 32 bits, which at 90
    // kHz is a little over 13 hours.
    const uint64_t predicted = static_cast<uint64_t>((m->M + 1) * vdelta) + static_cast<uint64_t>(rel);
    const uint32_t limit_kb = m->size_limit & 0x7fffffffu;
    int stop = 0;
    if (predicted >> 32)
      stop = FMT_TS_SPAN;
    else if (m->max_vcfno <= m->vcount)
      stop = FMT_MAX_VCFNO;
    else if (limit_kb != 0 && sink_pos(m) / 1024 >= limit_kb)
      stop = FMT_SIZE_LIMIT;
    if (stop != 0) {
      // Lifting the picture limit keeps that stop from being reported again. The top bit of
      // size_limit is only a mark that a stop happened, which is why the limit is read through the
      // 0x7fffffff mask.
      m->max_vcfno = 0xffffffffu;
      m->size_limit |= 0x80000000u;
      return stop;
    }
    const uint32_t pos = sink_pos(m);
    // Happens at most once per movie, as ext_movi_start is non-zero afterwards. split_mb is read
    // from the module at this point, not copied at open, so a change also reaches movies already
    // running. The default 0xffffffff cannot be reached, because a 32-bit position shifted by 20
    // is at most 4095.
    if (c->ext_movi_start == 0 && m->vcount > 0 && ((pos - c->movi_start) >> 20) >= mod.split_mb) {
      int w = put_be32(m->p_sink, m->sink, avi_fourcc("RIFF"));
      if (w >= 0) w = put_le32(m->p_sink, m->sink, 0);
      if (w >= 0) w = put_be32(m->p_sink, m->sink, avi_fourcc("AVIX"));
      if (w >= 0) w = put_be32(m->p_sink, m->sink, avi_fourcc("LIST"));
      if (w >= 0) w = put_le32(m->p_sink, m->sink, 0);
      if (w >= 0) w = put_be32(m->p_sink, m->sink, avi_fourcc("movi"));
      if (w < 0) return write_fail(m, w);
      // The six fields just written take 24 bytes, so the first chunk of the extension starts
      // there. The first RIFF ends at pos, and its size leaves out its own 8-byte header. The
      // picture and audio counts record how many entries belong to the first part.
      c->ext_movi_start = pos + 24;
      c->ext_riff_size = pos - 8;
      c->ext_movi_payload = pos - c->movi_start;
      c->ext_acfno = m->acount;
      c->ext_vcfno = m->vcount;
    }
  }
  if (c->priv) {
    // Without H the lead is one picture duration rounded up to whole ticks: 1501.5 becomes 1502.
    const double lead = m->H == 0 ? static_cast<double>(static_cast<uint64_t>(vdelta + 0.999999)) : (m->M / 2) * vdelta;
    int64_t prel = rel;
    // Among the first M pictures a time before the start is held at 0.
    if (prel < 0 && m->vcount < m->M) prel = 0;
    // The decoding time comes from the picture count in fixed point with 24 fraction bits, so
    // rounding does not build up. At 1501.5 ticks per picture the times are 0, 1501, 3003, 4504.
    const int64_t vdts = static_cast<int64_t>((static_cast<uint64_t>(m->vcount) * c->vdelta_fx) >> 24);
    // Composition offset of this picture. With H = 0, M = 1 and 3003 ticks per picture, the second
    // picture has 3003 + 3003 - 3003 = 3003, the same as the first. A negative value is stored as
    // two's complement.
    const int64_t e = static_cast<int64_t>(lead) + prel - vdts;
    store_be32(m->index_buffer + AVI_IB_CTS + 4 * c->cwait, static_cast<uint32_t>(e));
    ++c->cwait;
  }
  // Must be read before write_chunk moves the sink. With the sink at 5000 and movi_start at 2048
  // the entry holds 2964.
  const uint32_t off = sink_pos(m) - c->movi_start + 12;
  uint32_t chunk = 0;
  r = write_chunk(m, avi_fourcc("00dc"), parts, nparts, m->video_base, m->video_limit, true, &chunk);
  if (r < 0) return write_fail(m, r);
  // Taken only after the write has succeeded. For a pair both fields must be marked, or the second
  // would turn up again as a picture of its own.
  for (uint32_t i = 0; i < nparts; ++i) mw_frame_take(m->frames, m->video_obj, parts[i]);
  ++k.vn;
  // The flag shares the word with the size and marks pictures that are not key. The largest chunk
  // below is kept from the plain size.
  put_entry(m->index_buffer + AVI_IB_VIDEO, m->vbuf, off, key ? chunk : chunk | AVI_NOT_KEY);
  if (key && c->priv) {
    // Picture numbers in the key list start at 1, and vcount has not been raised yet.
    store_be32(m->index_buffer + AVI_IB_KEY + 4 * c->kwait, m->vcount + 1);
    ++c->kwait;
  }
  if (key) ++c->kcfno;
  ++m->vcount;
  ++m->vbuf;
  if (chunk > c->largest[0]) c->largest[0] = chunk;
  // Time of the next picture, which process compares with the other streams to pick the next
  // chunk.
  m->vdts = (static_cast<uint64_t>(m->vcount) * c->vdelta_fx) >> 24;
  return 1;
}

// The next unwritten frame of an object: its descriptor, nullptr when none
// is ready. A peek past the object's ring reads an empty descriptor: the
// whole ring is written.
const bits_info_t* next_frame(const fmt_movie_t* m, uint32_t obj, int* result) {
  // Starts at 1 on each call and relies on the taken marks to skip what is written, so no position
  // has to be kept between calls.
  for (uint32_t n = 1;; ++n) {
    const bits_info_t* d = peek(m, obj, n);
    if (d == nullptr) {
      printk("AVIMUX peek fail.");
      *result = fail(FMT_E_PEEK);
      return nullptr;
    }
    if (d->empty()) {
      *result = FMT_NOT_READY;
      return nullptr;
    }
    if (!d->taken()) return d;
  }
}

int audio_step(Call& k) {
  fmt_movie_t* m = k.m;
  avimux_ctx* c = k.c;
  // Once video has ended, this closes the audio stream without looking at the ring, which lets
  // all_ended become true.
  if (m->vdts == MAX_TIMESTAMP) {
    m->adts = MAX_TIMESTAMP;  // audio past the end of video is not written
    return 0;
  }
  int r = 0;
  const bits_info_t* d = next_frame(m, m->audio_obj, &r);
  if (d == nullptr) return r;
  if (d->eos()) {
    m->adts = MAX_TIMESTAMP;
    return 0;
  }
  const uint32_t off = sink_pos(m) - c->movi_start + 12;
  uint32_t chunk = 0;
  r = write_chunk(m, avi_fourcc("01wb"), &d, 1, m->audio_base, m->audio_limit, true, &chunk);
  if (r < 0) return write_fail(m, r);
  mw_frame_take(m->frames, m->audio_obj, d);
  put_entry(m->index_buffer + AVI_IB_AUDIO, m->abuf, off, chunk);
  ++m->acount;
  ++m->abuf;
  if (chunk > c->largest[1]) c->largest[1] = chunk;
  // Computed from the total frame count, not by adding a rounded duration each time. With 1024
  // samples at 44100 Hz one frame gives 2089 ticks, but 100 frames give 208979, not 208900.
  m->adts =
      static_cast<uint64_t>(m->acount) * m->audio_spf * 90000 / (m->audio_rate ? m->audio_rate : 1) + m->audio_start;
  return 0;
}

// Follows the audio step, but the chunk id is the one built at open and the sample is stored
// without four-byte padding. The track's time moves on by a fixed duration per sample.
int misc_step(Call& k, uint32_t i) {
  fmt_movie_t* m = k.m;
  avimux_ctx* c = k.c;
  fmt_misc_track_t& t = m->misc[i];
  if (m->vdts == MAX_TIMESTAMP) {
    t.next_ts = MAX_TIMESTAMP;
    return 0;
  }
  int r = 0;
  const bits_info_t* d = next_frame(m, t.obj, &r);
  if (d == nullptr) return r;
  if (d->eos()) {
    t.next_ts = MAX_TIMESTAMP;
    return 0;
  }
  const uint32_t off = sink_pos(m) - c->movi_start + 12;
  uint32_t chunk = 0;
  r = write_chunk(m, c->misc_id[i], &d, 1, t.ring_base, t.ring_limit, false, &chunk);
  if (r < 0) return write_fail(m, r);
  mw_frame_take(m->frames, t.obj, d);
  ++t.taken;  // released by the mux manager
  put_entry(m->index_buffer + AVI_IB_MISC + 4096 * i, t.buf_count, off, chunk);
  ++t.total_count;
  ++t.buf_count;
  if (chunk > c->largest[2 + i]) c->largest[2 + i] = chunk;
  t.next_ts += t.sample_duration;
  return 0;
}

// Ended means the largest time in video, audio and each data track in use; one stream still open
// keeps the movie going.
bool all_ended(const fmt_movie_t* m, const avimux_ctx* c) {
  if (m->vdts != MAX_TIMESTAMP || m->adts != MAX_TIMESTAMP) return false;
  for (uint32_t i = 0; i < c->misc_count; ++i)
    if (m->misc[i].next_ts != MAX_TIMESTAMP) return false;
  return true;
}

// Zeroing the record also clears its used flag, which gives the slot back. The index file and the
// sink are not touched, so failure paths close them before coming here.
void release(FMT_CONTEXT* h, avimux_ctx* c) {
  if (c != nullptr) std::memset(c, 0, sizeof *c);
  h->inst = nullptr;
}

}  // namespace

// Class 2 is motion JPEG. Open compares this code to switch off the composition and key lists for
// such movies.
uint32_t avimux_video_fourcc(const fmt_movie_t* m) {
  return m->video_class == 2 ? avi_fourcc("MJPG") : avi_fourcc("H264");
}
uint32_t avimux_fields(const fmt_movie_t* m) { return m->mode >= 2 ? 2 : 1; }
// Also the stream number of the first data track, since video and audio come before it.
uint32_t avimux_nva(const fmt_movie_t* m) { return (m->video_present ? 1u : 0u) + (m->audio_type ? 1u : 0u); }
// Each item adds an 8-byte header and its data padded to an even length: 5 bytes of data add 14.
uint32_t avimux_info_size() {
  uint32_t n = 50;
  for (const auto& u : mod.udta)
    if (u.used) n += 8 + u.size + (u.size & 1);
  return n;
}

const FMT_DESC fmt_avimux_desc = {fmt_avimux_init,
                                  hook,
                                  hook,
                                  fmt_avimux_set,
                                  fmt_avimux_get,
                                  fmt_avimux_func,
                                  hook,
                                  fmt_avimux_open,
                                  fmt_avimux_close,
                                  fmt_avimux_process};

int fmt_avimux_init() {
  if (mod.initialised) {
    printk("TSRA Avimux was inited before");
    return fail(FMT_E_INIT_TWICE);
  }
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("TSRA Avimux can't create mutex!!!");
    return fail(FMT_E_MUTEX);
  }
  mod.mutex = static_cast<int16_t>(mtx);
  mod.table = alloc_table(mod.max);
  if (mod.table == nullptr) {
    printk("FMT_AVI: allocate context fail");
    return fail(FMT_E_ALLOC);
  }
  // Set last, so an attempt that failed on the way does not count as initialised.
  mod.initialised = 1;
  return 0;
}

// These are module settings, so a call with an instance handle is refused. Head position and the
// list switch are copied into an instance at open and do not change movies already open. Error
// cases break out of the switch instead of returning, so that the mutex is released.
int fmt_avimux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  if (h != nullptr) return fail(FMT_E_UNKNOWN);
  loc_mtx(mod.mutex);
  int r = 0;
  switch (code) {
    case MW_FMT_MAX_CONTEXTS:
      if (value == mod.max) {
        printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(value));
      } else if (any_open()) {
        // Live records would be freed under their instances: refused.
        printk("FMT: avimux instances are open, ctx max stays %d", static_cast<int>(mod.max));
        r = fail(FMT_E_REALLOC);
      } else {
        // The old table stays until the new one exists: a failed
        // allocation leaves the module as it was.
        avimux_ctx* t = alloc_table(static_cast<uint32_t>(value));
        if (t == nullptr) {
          printk("FMT: allocate avimux fmt context fail");
          r = fail(FMT_E_REALLOC);
        } else {
          if (mod.table != nullptr) mw_mpl_rel(MW_POOL_GENERAL, mod.table);
          mod.table = t;
          mod.max = static_cast<uint8_t>(value);
        }
      }
      break;
    case AVIMUX_SET_UDTA_LIMIT: mod.udta_limit = static_cast<uint16_t>(value); break;
    case AVIMUX_SET_HEAD_FRONT: mod.head_front = static_cast<uint8_t>(value); break;
    case AVIMUX_SET_PRIV: mod.priv = static_cast<uint8_t>(value); break;
    case AVIMUX_SET_SPLIT_MB: mod.split_mb = static_cast<uint32_t>(value); break;
    default:
      printk("AVIMUX set: No such parameter 0x%x", static_cast<unsigned>(code));
      r = fail(FMT_E_UNKNOWN);
      break;
  }
  unl_mtx(mod.mutex);
  return r;
}

// The value is both the result and, if a place is given, stored through out.
int fmt_avimux_get(FMT_CONTEXT* h, uint32_t code, void* out) {
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(mod.mutex);
  const int v = mod.max;
  unl_mtx(mod.mutex);
  if (out != nullptr) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
  return v;
}

// Only module-wide commands exist, so any handle leads to the unknown-command error. The results
// are not uniform: the plain setters answer -1 even when the value was taken, while adding and
// deleting user data answer 0 on success.
int fmt_avimux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  if (h == nullptr) {
    switch (code) {
      case MW_FMT_CHECK_EXT: {
        const char16_t* ext = arg != 0 ? fmt_get_extension(mw_ptr<const char16_t>(arg)) : nullptr;
        return ext != nullptr && wstr_casecmp_prefix(ext, u"AVI") == 0 ? 1 : -1;
      }
      case MW_FMT_GET_KIND: return FMT_CAP_MUX;
      case MW_FMT_KEEPS_INDEX: return 0;
      case MW_FMT_COMPANION: return -1;
      case MW_FMT_EST_RESERVE: return 1024;
      case AVIMUX_FUNC_CUT_MS:
        loc_mtx(mod.mutex);
        mod.cut_ms = static_cast<int16_t>(arg);
        unl_mtx(mod.mutex);
        return -1;
      case AVIMUX_FUNC_THUMB: {
        // The reserve is a chunk (its 8-byte header at least) that close
        // writes out in zeros: a smaller or an unbounded one would run the
        // zeros over the card, so it is not taken (the answer is -1 either
        // way).
        const uint32_t v = static_cast<uint32_t>(arg);
        if (v != 0 && (v < 8 || v > AVIMUX_THUMB_MAX)) {
          printk("fmt_avimux_func(): thumbnail reserve of %u bytes refused", static_cast<unsigned>(v));
          return -1;
        }
        loc_mtx(mod.mutex);
        mod.thumb_reserve = v;
        unl_mtx(mod.mutex);
        return -1;
      }
      case AVIMUX_FUNC_DURATION:
        loc_mtx(mod.mutex);
        // A null argument brings back the default estimator.
        mod.duration = arg != 0 ? reinterpret_cast<avimux_duration_fn>(arg) : enc_duration_callback;
        unl_mtx(mod.mutex);
        return -1;
      case AVIMUX_FUNC_UDTA_ADD: {
        const auto* u = mw_ptr<const avimux_udta_t>(arg);
        if (u == nullptr) return -1;
        loc_mtx(mod.mutex);
        int r = -1;
        // Each item is charged its data plus 8 bytes. With a limit of 256 and 200 in use, 48 bytes
        // still fit and 49 do not.
        if (mod.udta_limit < mod.udta_total + u->size + 8) {
          printk("fmt_avimux_set(): Total udta size cannot exceed 256 bytes");
        } else {
          for (auto& s : mod.udta) {
            if (s.used) continue;
            void* blk = nullptr;
            if (u->size > 0 && mw_mpl_get(MW_POOL_GENERAL, &blk, nullptr, u->size) != 0) {
              printk("fmt_avimux_set(): cannot get mpl, run out of memory?");
              break;
            }
            // The data is copied, so the caller's buffer need not outlive the call. An empty item
            // keeps a null pointer. If no slot is free the loop ends with r still at -1.
            if (u->size > 0) std::memcpy(blk, u->data, u->size);
            s = {1, u->tag, u->size, static_cast<uint8_t*>(blk)};
            mod.udta_total += u->size + 8;
            r = 0;
            break;
          }
        }
        unl_mtx(mod.mutex);
        return r;
      }
      case AVIMUX_FUNC_UDTA_DEL: {
        loc_mtx(mod.mutex);
        int r = -1;
        // Only the first slot with the tag is freed; a second item under the same tag needs
        // another call. The total gets back the same size + 8 that adding charged.
        for (auto& s : mod.udta) {
          if (!s.used || s.tag != static_cast<uint32_t>(arg)) continue;
          if (s.data != nullptr) mw_mpl_rel(MW_POOL_GENERAL, s.data);
          mod.udta_total -= s.size + 8;
          s = avimux_udta_slot_t{};
          r = 0;
          break;
        }
        unl_mtx(mod.mutex);
        return r;
      }
      default: break;
    }
  }
  printk("AVIMUX fmt_avimux_func() no such command 0x%x", static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

// Claims a slot, derives timing and index rates, opens and lays out the index file, then opens the
// movie file and writes a first snapshot. Each failure undoes what was already opened, newest
// first, and gives the slot back.
int fmt_avimux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr || mod.table == nullptr) return fail(FMT_E_NO_CTX);
  auto* m = static_cast<fmt_movie_t*>(h->media);
  // The slot is marked used under the lock, so two opens cannot get the same one. Settings are
  // copied under the same lock to form one consistent set, and the estimator is copied so that it
  // can be called with the lock released.
  loc_mtx(mod.mutex);
  avimux_ctx* c = nullptr;
  for (uint8_t i = 0; i < mod.max; ++i) {
    if (!mod.table[i].used) {
      c = &mod.table[i];
      std::memset(c, 0, sizeof *c);
      c->used = 1;
      c->slot = i;
      break;
    }
  }
  if (c != nullptr) {
    c->head_front = mod.head_front;
    c->priv = avimux_video_fourcc(m) == avi_fourcc("MJPG") ? 0 : mod.priv;
    c->cut_ms = static_cast<uint32_t>(mod.cut_ms < 0 ? 0 : mod.cut_ms);
    m->thumb_reserve = mod.thumb_reserve;
  }
  const avimux_duration_fn estimate = mod.duration;
  const uint32_t split_mb = mod.split_mb;
  unl_mtx(mod.mutex);
  if (c == nullptr) {
    printk("TSRA avimux has too many instances");
    return fail(FMT_E_TOO_MANY);
  }
  h->inst = c;
  if (m->misc_count > AVIMUX_MISC_MAX) {
    // The instance and the movie record hold two data tracks.
    printk("fmt_avimux_open(): %d data tracks, at most %d", static_cast<int>(m->misc_count),
           static_cast<int>(AVIMUX_MISC_MAX));
    release(h, c);
    return fail(FMT_E_MODE);
  }
  c->misc_count = m->misc_count;
  isomux_reset_tracks(m);
  for (uint32_t i = 0; i < c->misc_count; ++i) m->misc[i].next_ts = 0;
  // Tracks not in use start out as ended.
  for (uint32_t i = c->misc_count; i < FMT_MOVIE_MISC_MAX; ++i) m->misc[i].next_ts = MAX_TIMESTAMP;
  c->info_size = avimux_info_size();
  const double factor = m->frame_rate_factor > 0 ? m->frame_rate_factor : 1.0;
  // 90 kHz ticks per picture: clock 30000 and tick 1001 give 3003. A zero clock gives 0 instead of
  // a division by zero.
  m->vframe_dur = m->clock ? 90000.0 * m->frame_tick / m->clock : 0;
  // The same duration with 24 fraction bits. The product is shifted before the division, so 90000
  // * frame_tick has to stay below 2^40.
  c->vdelta_fx = m->clock ? (static_cast<uint64_t>(90000) * m->frame_tick << 24) / m->clock : 0;
  m->aframe_dur = m->audio_type && m->audio_rate ? 90000.0 * m->audio_spf / m->audio_rate : 1.0;
  std::memset(m->index_buffer, 0, INDEX_BUFFER_SIZE);

  // Rates, index bytes per second and the regions of the index file.
  const double s = m->frame_tick / factor;
  // Rounded to the nearest whole rate: clock 30000 and tick 1001 give 30, and with a rate factor
  // of 2 they give 60. Audio below is rounded likewise, 48000 Hz with 1024 samples giving 47.
  const uint32_t fps = s > 0 ? static_cast<uint32_t>((m->clock + s / 2) / s) : 0;
  const uint32_t spf = m->audio_spf ? m->audio_spf : 1;
  const uint32_t afps = m->audio_type ? (m->audio_rate + spf / 2) / spf : 0;
  uint32_t mrate[AVIMUX_MISC_MAX] = {};
  for (uint32_t i = 0; i < c->misc_count; ++i) {
    const uint32_t d = m->misc[i].sample_duration ? m->misc[i].sample_duration : 1;
    // Rounded up so the region is not too small: 3003 ticks per sample count as 30 per second.
    mrate[i] = (90000 + d - 1) / d;
    // Data tracks continue the numbering of "00dc" and "01wb": with video and audio present the
    // first gets "02", followed by the upper two characters of its entry type. The number stays at
    // 3 or below, so one digit is enough.
    const uint32_t digit = '0' + avimux_nva(m) + i;
    c->misc_id[i] = ('0' << 24) | (digit << 16) | (m->misc[i].entry_type >> 16);
  }
  const uint32_t fields = avimux_fields(m);
  const uint32_t gop = m->N * m->idr_interval;
  // Key pictures per second, on the high side: 30 pictures per second with a group of 15 give 3,
  // and groups longer than a second count as 1.
  const uint32_t kps = (gop > fps || m->idr_interval == 0) ? 1 : fps / (gop ? gop : 1) + 1;
  // Index bytes per second of recording. 30 pictures, 47 audio frames, no data tracks, one field
  // and 3 key pictures give 616 + 120 + 12 = 748.
  uint32_t B = 8 * (fps + afps + mrate[0] + mrate[1]);
  if (c->priv) B += 4 * fields * fps + 4 * kps;
  // Fixed share: one 2048-byte block for the head with the snapshot and one for the rounding of
  // each region counted.
  const uint32_t F = 2048 * (c->misc_count + (c->priv ? 5 : 3));
  const uint32_t total_kbs = (m->bitrate + m->audio_bitrate) / 8192;
  const uint32_t split_kb = m->size_limit & 0x7fffffffu;
  printk("Bitrate=%d Estimated duration: %d video rate = %d", static_cast<int>(m->bitrate + m->audio_bitrate),
         total_kbs ? static_cast<int>(split_kb / total_kbs) : 0, static_cast<int>(fps));
  // Seconds until the size limit, plus 5, at B bytes each. A 4000000 KiB limit at 2000 KiB per
  // second asks for 2005 * B + F; without a size limit a flat 12 MiB is requested.
  const uint32_t want = split_kb == 0 ? 0xc00000u : (split_kb / (total_kbs ? total_kbs : 1) + 5) * B + F;
  const uint32_t t0 = iso_now_ms();
  if (m->idx_func == nullptr) {
    release(h, c);
    return fail(FMT_E_INDEX);
  }
  const uint32_t usable = m->idx_func->open(m->idx, mw_arg_of(m->idx_name), want);
  int duration = 0, reserved = 0, margin = 0;
  const int er = estimate != nullptr ? estimate(static_cast<int>(total_kbs ? total_kbs : 1), static_cast<int>(split_kb),
                                                static_cast<int>(usable), static_cast<int>(B), static_cast<int>(F),
                                                &duration, &reserved, &margin)
                                     : -1;
  if (er < 0 || duration < 1) {
    printk("AVIMUX: error happened in encdur_callback! duration %d", duration);
    m->idx_func->close(m->idx);
    release(h, c);
    return fail(FMT_E_INDEX);
  }
  m->reserve_kib = static_cast<uint32_t>(reserved);
  const double mv = s > 0 ? static_cast<double>(duration) * m->clock / s : 0;
  // Clamped before the conversion, because a double outside the range of the integer type has no
  // defined result. A zero tick gives 0 pictures and is refused below.
  m->max_vcfno = mv >= 4294967295.0 ? 0xffffffffu : static_cast<uint32_t>(mv);
  if (m->max_vcfno < 1) {
    printk("AVIMUX: max_vcfno=%d", static_cast<int>(m->max_vcfno));
    m->idx_func->close(m->idx);
    release(h, c);
    return fail(FMT_E_INDEX);
  }
  const uint32_t D = static_cast<uint32_t>(duration + margin);
  // Indexed by region number, so this list must follow the numbering of the AVI_R_ constants. The
  // list after it only decides the placement in the file. The margin is part of D, so the regions
  // hold more than max_vcfno pictures need.
  const uint32_t sizes[AVI_REGIONS] = {afps * D * 8,         fps * D * 8,      kps * D * 4,
                                       fields * fps * D * 4, mrate[0] * D * 8, mrate[1] * D * 8};
  // Video first at 2048, then audio, key list, composition list, data.
  const uint32_t order[AVI_REGIONS] = {AVI_R_VIDEO, AVI_R_AUDIO, AVI_R_KEY, AVI_R_CTS, AVI_R_MISC0, AVI_R_MISC1};
  uint32_t at = AVI_IDX_VIDEO_START;
  for (uint32_t r : order) {
    c->region[r] = c->wp[r] = at;
    // Moves to a 2048 boundary with at least one spare byte: 4096 bytes starting at 2048 put the
    // next region at 8192, and an empty region still takes 2048. The starts are therefore all
    // different.
    at = (at + sizes[r] + 2048) / 2048 * 2048;
  }
  if (at > usable) {
    printk("AVIMUX: index regions do not fit the index file (size=%u)", static_cast<unsigned>(usable));
    m->idx_func->close(m->idx);
    release(h, c);
    return fail(FMT_E_INDEX);
  }
  // Opened only after the index layout has been accepted, so a movie refused for its index does
  // not open a file here.
  if (m->p_sink == nullptr || m->p_sink->open(m->sink, m->name, u"w") != 0) {
    char name[FMT_MOVIE_NAME_UNITS];
    iso_name_text(m->name, name, sizeof name);
    printk("fmt_avimux_open(): p_sink->open(%s) fail.", name);
    m->idx_func->close(m->idx);
    release(h, c);
    return fail(FMT_E_OPEN);
  }
  TM tm{};
  sys_get_time(&tm);
  char text[40];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d", static_cast<int>(tm.tm_year), static_cast<int>(tm.tm_mon + 1),
                static_cast<int>(tm.tm_mday));
  std::memcpy(m->date, text, sizeof m->date - 1);
  m->date[sizeof m->date - 1] = 0;
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", static_cast<int>(tm.tm_hour), static_cast<int>(tm.tm_min),
                static_cast<int>(tm.tm_sec));
  // Exactly the eight characters of hh:mm:ss, without the terminating zero.
  std::memcpy(c->time, text, 8);
  c->movi_start = 0;
  printk("AVI muxer[%d] takes %d ms to open the index file (size=%d duration=%d) %d %d vdelta %f",
         static_cast<int>(m->video_class), static_cast<int>(iso_now_ms() - t0), static_cast<int>(usable), duration,
         static_cast<int>(split_mb), static_cast<int>(m->max_vcfno), m->vframe_dur);
  if (m->use_heap_buf && iso_take_readback(m, kHeapMax, true) != 0) {
    m->p_sink->close(m->sink);
    m->idx_func->close(m->idx);
    release(h, c);
    return fail(FMT_E_HEAP);
  }
  m->start_ts = 0;
  if (m->gop_offset == 0 && m->start_offset == 0) {
    // With M = 3 and 3003 ticks per picture this is -6006, halved to -3003 when the mode bit is
    // set. The bit has to be read here, since the reset of ts just below clears it.
    m->start_ts = -static_cast<int64_t>((m->M ? m->M - 1 : 0) * m->vframe_dur);
    if (m->ts.video_mode & 0x8000u) m->start_ts /= 2;
  }
  m->ts = FMT_TS_TRACK{};
  m->ts.scale = m->ts.scale2 = FMT_SCALE_ONE;
  m->ts.offset_disable = 1;
  m->ts.first_frame = 1;
  // The movie's first snapshot, before its first picture: a power cut from
  // here on leaves an index that names the movie, and the next start
  // settles it (repaired, or removed when its index holds no whole group
  // of pictures) instead of leaving the raw file on the card.
  const int w = write_snapshot(m, c);
  if (w < 0) {
    iso_release_readback(m);
    m->p_sink->close(m->sink);
    m->idx_func->close(m->idx);
    release(h, c);
    return index_fail(m, w);
  }
  return 0;
}

// Writes chunks until the look-ahead is used up, a stream has nothing ready or all have ended.
// Answers the number of pictures written, FMT_NOT_READY, FMT_ALL_ENDED or a failure.
int fmt_avimux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg) {
  if (h == nullptr || h->media == nullptr || h->inst == nullptr) return fail(FMT_E_NO_CTX);
  if (mode != FMT_OP_FORWARD) {
    printk("fmt_avimux_process(): mode != FMT_OP_FORWARD");
    return fail(FMT_E_MODE);
  }
  auto* m = static_cast<fmt_movie_t*>(h->media);
  // The lock covers only the read of the handle. The movie and instance records are changed
  // without it, so two process calls for one movie must not overlap.
  loc_mtx(mod.mutex);
  auto* c = static_cast<avimux_ctx*>(h->inst);
  unl_mtx(mod.mutex);
  if (all_ended(m, c)) {
    mw_msgmgr_post(FMT_E_MODE, 0, 0);
    return FMT_ALL_ENDED;
  }
  // Peek positions start at 1. The look-ahead is one and a half times the requested count: 10
  // gives 15, and 0 means no limit.
  Call k{m, c, 1, static_cast<uint32_t>(static_cast<uint32_t>(count) * 3u / 2u)};
  const uint32_t v0 = m->vcount;
  uint32_t audio_only_frames = 0;
  while (!all_ended(m, c) && (k.limit == 0 || k.vn <= k.limit)) {
    int r = spill_step(m, c);
    if (r < 0) return r;
    // The stream whose next time is earliest; video on a tie.
    int pick = 0;
    // Strict comparisons settle ties: video goes before audio, audio before data, and the first
    // data track before the second.
    uint64_t t = m->vdts;
    if (m->adts < t) pick = 1, t = m->adts;
    for (uint32_t i = 0; i < c->misc_count; ++i)
      if (m->misc[i].next_ts < t) pick = 2 + static_cast<int>(i), t = m->misc[i].next_ts;
    if (pick == 0 && m->vdts == MAX_TIMESTAMP) break;
    if (pick == 0)
      r = video_step(k);
    else if (pick == 1)
      r = audio_step(k);
    else
      r = misc_step(k, static_cast<uint32_t>(pick - 2));
    if (r == FMT_NOT_READY) break;
    if (r < 0) return r;
    // Without video k.vn does not move, so audio frames are counted instead to bound the call.
    // With a limit of 15 the loop ends after the 16th.
    if (pick == 1 && !m->video_present && count != 0 && ++audio_only_frames > k.limit) break;
  }
  if (all_ended(m, c)) return FMT_ALL_ENDED;
  // The cadence comes last in the call: the index writes wait for the
  // storage, and pictures coded meanwhile reach the muxer only through the
  // recorder's next call.
  const int r = cadence_step(m, c);
  if (r < 0) return r;
  const uint32_t done = m->vcount - v0;
  // A call that wrote no picture answers 0 if video has ended and FMT_NOT_READY otherwise, even
  // when audio or data chunks went out.
  return done > 0 || m->vdts == MAX_TIMESTAMP ? static_cast<int>(done) : FMT_NOT_READY;
}

// Also clears the table pointer and the initialised mark, so open refuses until fmt_avimux_init
// has run again.
void fmt_avimux_reset() { defaults(); }
