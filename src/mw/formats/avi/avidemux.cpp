// The AVI demuxer's module frame (local-context table, open, close), its
// process modes, the thumbnail frame and the resume of audio.
#include "src/mw/formats/avi/avidemux.h"

#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_drive.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/avi/avidemux_int.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/streams/mw_stream.h"

namespace {

// Plays AVI files through a format handle: open ties the handle to a movie record and to a local
// context that keeps the parsed headers of a file, process parses on first need and then
// dispatches on its mode, and close gives the index memory and streams back. For a movie of the
// format cache the work is done on a bound record, with the player's values copied in before each
// process call and the results copied out after it. Frames travel from the source stream into the
// ring of a decode object. One module mutex guards the context table, the bindings and the user
// data tag.
struct avidemux_module_t {
  uint16_t initialised;
  int16_t mutex;
  uint16_t next_slot;
  uint16_t reserved;
  int32_t count;
  avidemux_local_ctx_t* table;
  uint32_t udta_tag;
};
avidemux_module_t g_mod = {0, 0, 0, 0, AVIDEMUX_LOCAL_DEFAULT, nullptr, 0x20202020u};

int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

// A count of 0 yields nullptr just as a failed allocation does. The block is zeroed because open
// takes an empty name as an unused context and parsed = 0 as headers still to be read.
avidemux_local_ctx_t* alloc_table(uint32_t n) {
  void* block = nullptr;
  if (n == 0 || mw_mpl_get(MW_POOL_GENERAL, &block, nullptr, n * sizeof(avidemux_local_ctx_t)) != 0) return nullptr;
  std::memset(block, 0, n * sizeof(avidemux_local_ctx_t));
  return static_cast<avidemux_local_ctx_t*>(block);
}

int hook() { return 0; }

// Names may fill all 64 units without a terminator, so reaching the end of the loop counts as
// equal.
bool same_name(const char16_t* a, const char16_t* b) {
  for (uint32_t i = 0; i < 64; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// The low 26 bits of an index info word are the size; the bits above must not reach a read length.
uint32_t v_size(uint32_t info) { return info & 0x03ffffffu; }

// The format cache's movie contexts (the media-information path and the
// player's demux manager) are not movie records of this demuxer: each is
// worked on through a record of its own, named after it and reading
// through stream contexts taken at open and given back at close. Beside
// it each keeps the movie record (fmt_movie_t) the player reads and
// writes: the decode objects, the segment's start times and mode go in
// before each process call; what the parse found and where the streams
// stand come out after it. The records outlive close, so the player still
// finds the movie's values between the media-information parse and the
// demux manager's open; the slots are reused round robin.
struct cache_bind_t {
  // Key of the binding, compared together with the name; nullptr marks a record never used.
  const FMT_MOVIE_CTX* entry;
  avidemux_movie_t own;
  fmt_movie_t view;
  // True from bind_entry to unbind_entry. A record in this state is never handed to another movie.
  bool open;
};
constexpr uint32_t kCacheBinds = 8;
cache_bind_t g_bind[kCacheBinds];
uint32_t g_bind_next;

bool cached(const FMT_CONTEXT* h) { return fmt_cache_is_entry(h->media, FMT_KIND_MOVIE); }

// Needs both the pointer and the name to match, since a cache entry may come to hold another file
// at the same address; the old binding then no longer counts. Call it with the module mutex held.
cache_bind_t* bind_of(const FMT_MOVIE_CTX* e) {
  for (cache_bind_t& b : g_bind)
    if (b.entry == e && e != nullptr && same_name(b.own.name, e->name)) return &b;
  return nullptr;
}

// The record an instance works on: the caller's, or the own record of a
// cached context (nullptr when it has none).
avidemux_movie_t* movie_of(const FMT_CONTEXT* h) {
  if (!cached(h)) return static_cast<avidemux_movie_t*>(h->media);
  loc_mtx(g_mod.mutex);
  cache_bind_t* b = bind_of(static_cast<const FMT_MOVIE_CTX*>(h->media));
  unl_mtx(g_mod.mutex);
  return b != nullptr ? &b->own : nullptr;
}

// What the player sets in its movie record into the own record.
void view_in(const fmt_movie_t& v, avidemux_movie_t& m) {
  m.video_obj = v.video_obj;
  m.audio_obj = v.audio_obj;
  m.feed = v.feed;
  // The player's offsets are signed, the record's are not: a negative offset becomes 0 instead of
  // wrapping to a huge time.
  m.vdts_off = v.vdts_off > 0 ? static_cast<uint64_t>(v.vdts_off) : 0;
  m.audio_start = v.adts_off > 0 ? static_cast<uint64_t>(v.adts_off) : 0;
  m.seg_type = v.seg_mode;
  m.next_vts = v.next_vts;
  m.next_ats = v.next_ats;
  // An invalid mark is only ever added here. A cleared one does not wipe an error that the record
  // already carries.
  if (v.invalid) m.error = 1;
}

// The own record's findings and play position into the player's record.
void view_out(const avidemux_movie_t& m, fmt_movie_t& v) {
  v.parsed = m.parsed;
  v.valid = m.valid;
  v.invalid = m.error;
  v.fsize = m.fsize;
  v.video_present = 1;
  // The size from the stream format wins, and the stream header's size serves when that is 0.
  v.width = m.strf_w != 0 ? m.strf_w : m.strh_w;
  v.height = m.strf_h != 0 ? m.strf_h : m.strh_h;
  v.disp_w = static_cast<uint16_t>(v.width);
  v.disp_h = static_cast<uint16_t>(v.height);
  v.aspect_x = m.aspect_x;
  v.aspect_y = m.aspect_y;
  v.mode = m.mode != 0 ? m.mode : 1;
  v.scan = m.mode == 2 ? 2 : 1;
  v.entropy = m.entropy;
  v.M = m.M;
  v.N = m.N;
  v.idr_interval = m.idr_interval;
  // Rate over scale is the frame rate: a clock of 30000 with 1001 ticks per frame gives 29.97
  // frames a second.
  v.clock = v.time_scale = v.v_time_scale = m.rate;
  v.frame_tick = m.scale;
  v.vframe_dur = v.frame_dur = m.vdelta;
  v.aframe_dur = m.adelta;
  v.vcount = m.vcount;
  v.acount = m.acount;
  v.vdur_ms = m.duration_ms;
  // Without a stored rate an average is derived: bytes * 8 * 1000 / milliseconds, so 10000000
  // bytes over 40000 ms give 2000000 bits per second.
  v.bitrate = m.tbitrate != 0
                  ? m.tbitrate
                  : (m.duration_ms != 0 ? static_cast<uint32_t>(uint64_t(m.fsize) * 8000 / m.duration_ms) : 0);
  v.audio_type = m.audio_tag;
  v.audio_channels = m.audio_ch;
  v.audio_bits = m.audio_bits;
  v.audio_be = 0;  // an AVI's PCM is little-endian
  v.audio_rate = m.audio_tag != 0 ? m.audio_rate : 0;
  v.audio_bitrate = m.audio_bitrate;
  v.audio_spf = m.spc;
  v.frmsz_a = m.spc;
  v.last_sync = m.last_key;
  v.note_pos = m.udta_pos;
  v.note_size = m.udta_size;
  v.next_vts = m.next_vts;
  v.next_ats = m.next_ats;
  v.ano = m.ano;
  v.cur_frame = m.vno;
  v.thumb_size = m.thumb_size;
}

// Binds a cached context at open: its slot (the one it had while the slot
// still names its file, else the next one not open) and two fresh stream
// contexts. -1 when no slot or stream context is free.
int bind_entry(FMT_MOVIE_CTX* e) {
  if (e->src.ops == nullptr) return -1;
  loc_mtx(g_mod.mutex);
  cache_bind_t* b = bind_of(e);
  if (b == nullptr) {
    for (uint32_t i = 0; i < kCacheBinds && b == nullptr; ++i) {
      // The search starts after the slot handed out last, so a closed movie's values survive as
      // long as possible.
      cache_bind_t& c = g_bind[(g_bind_next + i) % kCacheBinds];
      if (!c.open) {
        b = &c;
        g_bind_next = (g_bind_next + i + 1) % kCacheBinds;
      }
    }
    if (b != nullptr) {
      *b = cache_bind_t{};
      b->entry = e;
      for (uint32_t i = 0; i < 64 && i < FMT_NAME_UNITS && e->name[i] != 0; ++i) b->own.name[i] = e->name[i];
      b->view.kind = FMT_KIND_MOVIE;
      b->view.check = FMT_MOVIE_CHECK;
      std::memcpy(b->view.name, b->own.name, sizeof b->view.name);
    }
  }
  // Refuses when all slots are open, and also when this movie's own record is: a cached movie has
  // one open instance at a time, because a second would share its play position.
  if (b == nullptr || b->open) {
    unl_mtx(g_mod.mutex);
    return -1;
  }
  avidemux_movie_t& m = b->own;
  if (!e->parsed) m.parsed = 0;  // the context marked for a new parse
  m.src = e->src.ops;
  // Without index operations the index is read through the source's, still with a stream context
  // of its own.
  m.idx = e->index.ops != nullptr ? e->index.ops : e->src.ops;
  m.src_h = stream_context_get();
  m.idx_h = stream_context_get();
  if (m.src_h == nullptr || m.idx_h == nullptr) {
    // Both contexts or neither: one obtained alone goes back, so a failed bind holds nothing.
    if (m.src_h != nullptr) stream_context_release(m.src_h);
    if (m.idx_h != nullptr) stream_context_release(m.idx_h);
    m.src_h = m.idx_h = nullptr;
    unl_mtx(g_mod.mutex);
    return -1;
  }
  // Tells the cache entry which stream context now serves its source.
  if (e->src.handle != nullptr) *e->src.handle = mw_arg_of(m.src_h);
  view_in(b->view, m);
  b->open = true;
  unl_mtx(g_mod.mutex);
  return 0;
}

// The parse's findings into the cached context: validity, picture size,
// frame clock, duration, frame count and the maker data looked for.
void copy_results(const FMT_CONTEXT* h, const avidemux_movie_t* m) {
  if (!cached(h) || m == nullptr) return;
  auto* e = static_cast<FMT_MOVIE_CTX*>(h->media);
  loc_mtx(g_mod.mutex);
  // The player's view is refreshed even before a parse, while the cache entry below keeps its
  // values until the headers have been read.
  if (cache_bind_t* b = bind_of(e)) view_out(*m, b->view);
  unl_mtx(g_mod.mutex);
  if (!m->parsed) return;
  e->parsed = 1;
  e->valid = m->valid && !m->error ? 1 : 0;
  e->file_size = m->fsize;
  e->time_scale = m->rate;
  e->ticks_per_frame = m->scale;
  e->info.width = m->strf_w != 0 ? m->strf_w : m->strh_w;
  e->info.height = m->strf_h != 0 ? m->strf_h : m->strh_h;
  e->info.duration = m->duration_ms;
  e->info.value2 = m->mode == 2 ? 2 : 1;
  e->info.byte1 = m->entropy;
  e->frame_count = m->vcount;
  // A position is given only together with a size, so a movie without the data reports 0 for both.
  e->note_pos = m->udta_size != 0 ? m->udta_pos : 0;
  e->note_size = m->udta_size;
}

// At close: the stream contexts given back; the records stay.
void unbind_entry(const FMT_CONTEXT* h) {
  if (!cached(h)) return;
  loc_mtx(g_mod.mutex);
  cache_bind_t* b = bind_of(static_cast<const FMT_MOVIE_CTX*>(h->media));
  if (b != nullptr && b->open) {
    // Copied out last, so the view keeps the final play position after the streams are gone.
    view_out(b->own, b->view);
    for (STREAM_CONTEXT** sc : {&b->own.src_h, &b->own.idx_h}) {
      if (*sc != nullptr) stream_context_release(*sc);
      *sc = nullptr;
    }
    b->open = false;
  }
  unl_mtx(g_mod.mutex);
}

// Picks the position and size of one frame, then reads it into the video object's ring behind the
// write pointer. Time 0 uses the first frame found by the parse, except for MJPG, which computes a
// frame number from T in either case.
int feed_thumb(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint64_t T) {
  uint32_t pos = lc->first_pos, size = lc->first_size;
  if (m->fourcc == 0x4d4a5047u && lc->legacy) {  // "MJPG" with the tables of a legacy index
    // With a vdelta of 3003, T = 90000 gives frame 29; times past the end fall on the last frame.
    uint32_t n = m->vdelta > 0 ? static_cast<uint32_t>(T / m->vdelta) : 0;
    if (m->vcount > 0 && n > m->vcount - 1) n = m->vcount - 1;
    m->vno = n;
    // Without tables in memory they are set up first; with them, a reload is needed only when
    // frame n lies outside the loaded window.
    if (m->index == nullptr ? init_mem(lc, m, 1) != 0
                            : (!avidemux_v_in_window(m, n) && fmt_avidemux_load_v(lc, m, 0) != 0)) {
      printk("fmt_avidemux_feed_mjpeg(): cannot read index, mark as invalid.");
      m->valid = 0;
      return -1;
    }
    pos = avidemux_v_pos(m, n);
    size = v_size(avidemux_v_info(m, n));
  } else if (m->fourcc == 0x4d4a5047u) {  // "MJPG"
    uint32_t n = m->vdelta > 0 ? static_cast<uint32_t>(T / m->vdelta) : 0;
    if (m->vcount > 0 && n > m->vcount - 1) n = m->vcount - 1;
    uint8_t e[8];
    // Reads a single index entry straight from the file, with no table in memory. Entries of 8
    // bytes follow a 32-byte head, so entry 10 lies 112 bytes after v_idx_pos.
    if (m->src->seek(m->src_h, static_cast<int64_t>(m->start_offset) + lc->v_idx_pos + 32 + 8ll * n, 0) < 0 ||
        m->src->read(m->src_h, 8, e) != 8) {
      printk("fmt_avidemux_feed_mjpeg(): cannot read index, mark as invalid.");
      m->valid = 0;
      return -1;
    }
    pos = m->movi_pos + load_le32(e);
    // The entry's offset counts from movi_pos, and the top bit of the second word is not part of
    // the size.
    size = load_le32(e + 4) & 0x7fffffffu;
  } else if (T != 0) {
    if (m->index == nullptr) {
      // The offset is taken off first and held at 0, so a T before the first picture selects frame
      // 0 rather than wrapping.
      uint64_t v = m->vdelta > 0 ? static_cast<uint64_t>((T > m->vdts_off ? T - m->vdts_off : 0) / m->vdelta) : 0;
      if (m->vcount > 0 && v > m->vcount - 1) v = m->vcount - 1;
      m->vno = static_cast<uint32_t>(v);
      if (init_mem(lc, m, 2) != 0) return -1;
    }
    if (time_search(lc, m, T, 2) != 0) return -1;
    // May move vno back from the frame found by time, so position and size are read only
    // afterwards.
    point_to_prev_frm_typ(lc, m, 2);
    pos = avidemux_v_pos(m, m->vno);
    size = v_size(avidemux_v_info(m, m->vno));
  }
  m->thumb_size = size;
  if (m->src->seek(m->src_h, pos, 0) < 0) {
    printk("fmt_avidemux_thumb() p_source->seek fail %d", -1);
    m->error = 1;
    // The 0 does not pass as success: process_movie tests m->error after the mode has run and
    // reports a failure.
    return 0;
  }
  // Aligning can move the write pointer, so it comes before the pointer is read.
  fmt_feed_align(avidemux_feed(m), m->video_obj, 32);
  const uint32_t base = avidemux_feed(m)->bits_base(m->video_obj), wp = avidemux_feed(m)->bits_wp(m->video_obj);
  const uint32_t len = avidemux_feed(m)->bits_length(m->video_obj);
  // A length of 0 or -1 means there is no usable ring, and a frame larger than the ring would
  // overwrite itself.
  if (len == 0 || len == uint32_t(-1) || size > len) return -1;
  const uintptr_t start = reinterpret_cast<uintptr_t>(dram_ptr(base));
  // The write pointer names the last byte written. With base 0x1000 and limit 0x1fff, 0x10ff
  // continues at 0x1100 and 0x1fff wraps to 0x1000.
  const uint32_t next = wp == avidemux_feed(m)->bits_limit(m->video_obj) ? base : wp + 1;
  if (fmt_read_stream(m->src, m->src_h, size, start + (next - base), start, start + len) == 0) {
    printk("AVIDEMUX thumb(): cannot read frame, mark as invalid.");
    m->valid = 0;
    return -1;
  }
  // Only this entropy mode commits the bytes here; otherwise the write pointer stays, and
  // thumb_size tells how much was read.
  if (m->entropy == 1) {
    avidemux_feed(m)->commit_bits(m->video_obj, size);
    fmt_feed_align(avidemux_feed(m), m->video_obj, 32);
  }
  return 0;
}

// Moves the audio position to time T and feeds frames ahead of it, up to index E, until the object
// is full or the track ends. A full object is no error: ano then stands at the next frame to feed.
int resume_audio(avidemux_local_ctx_t* lc, avidemux_movie_t* m, uint64_t T) {
  // Also ensures that acount - 1 below cannot wrap.
  if (m->audio_tag == 0 || m->acount == 0) return 0;
  if (m->index == nullptr && init_mem(lc, m, 1) != 0) return -1;
  m->audio_done = 0;
  const uint32_t a0 = m->ano;
  // The + 1 selects the first frame after T: with start 0 and adelta 1920, T = 9600 gives frame 6.
  m->ano = T > m->audio_start && m->adelta > 0 ? static_cast<uint32_t>((T - m->audio_start) / m->adelta + 1) : 0;
  uint32_t E = 0;
  if (a0 <= m->ano) {
    printk("AVIDEMUX resume_a(): Add ano from %d to %d + 50", static_cast<int>(a0), static_cast<int>(m->ano));
    E = m->ano + 50;
  } else {
    // The position moved back, so feeding runs from the new frame up to where audio stood before,
    // for example from 120 to 200.
    E = a0;
  }
  // Both ends are held to the last frame, which keeps E at or above ano and the unsigned
  // difference below valid.
  if (E > m->acount - 1) E = m->acount - 1;
  if (m->ano > m->acount - 1) m->ano = m->acount - 1;
  // At least 50 frames ahead are wanted: with ano 120 and E 130, E becomes 170 if the track is
  // long enough, else the last frame.
  if (E - m->ano < 50) {
    if (m->ano + 50 < m->acount) {
      E = m->ano + 50;
      printk("AVIDEMUX resume_a(): resume A feed more data 1.");
    } else {
      E = m->acount - 1;
      printk("AVIDEMUX resume_a(): resume A feed more data 2. ");
    }
  }
  // Audio is due half a video frame after its own time: frame 6 at 1920 ticks each with a vdelta
  // of 3003 gives 11520 + 1501 = 13021.
  m->next_ats = static_cast<uint64_t>(static_cast<double>(m->audio_start) + m->ano * m->adelta + m->vdelta / 2);
  while (m->ano <= E && m->next_ats != AVIDEMUX_ENDED) {
    const uint32_t A = avidemux_a_entries(m);
    // The frame lies outside the loaded part of the index, which starts at off_a and holds A
    // entries.
    if (m->ano < static_cast<uint32_t>(m->off_a) || m->ano - static_cast<uint32_t>(m->off_a) >= A) {
      // The tables are loaded by video frame, so the audio time is turned into a picture number:
      // audio frame 300 at 1920 ticks with a vdelta of 3003 gives picture 191.
      uint32_t v = static_cast<uint32_t>(m->ano * m->adelta / m->vdelta);
      if (v > m->vcount - 1) v = m->vcount - 1;
      m->vno = v;
      printk("AVIDEMUX resume_a(): Miss a. off_a %d, ano %d, vno %d. Reload a&v", static_cast<int>(m->off_a),
             static_cast<int>(m->ano), static_cast<int>(m->vno));
      if (fmt_avidemux_load_v(lc, m, 0) != 0) {
        printk("fmt_avidemux_resume_a(): cannot fw load v");
        return -1;
      }
    }
    // Descriptors take 32 bytes each. With no free one the loop stops before anything has been
    // read.
    const int32_t used = avidemux_feed(m)->desc_waiting(m->audio_obj);
    const uint32_t total = avidemux_feed(m)->desc_length(m->audio_obj) / 32u;
    if (used < 0 || static_cast<uint32_t>(used) >= total) break;
    const uint32_t size = avidemux_a_size(m, m->ano), pos = avidemux_a_pos(m, m->ano);
    if (m->src->seek(m->src_h, pos, 0) < 0) {
      printk("fmt_avidemux_backward() p_source->seek fail %d", -1);
      m->error = 1;
      return 0;
    }
    // An index entry reaching past the end of the file is refused before it can fill the ring with
    // a partial frame.
    if (static_cast<uint64_t>(pos) + size > m->fsize) return -1;
    const uint32_t base = avidemux_feed(m)->bits_base(m->audio_obj), wp = avidemux_feed(m)->bits_wp(m->audio_obj);
    const uint32_t len = avidemux_feed(m)->bits_length(m->audio_obj);
    // Tested before the read, which would otherwise overwrite frames not yet decoded.
    if (avidemux_feed(m)->bits_space(m->audio_obj) < size) break;
    const uintptr_t start = reinterpret_cast<uintptr_t>(dram_ptr(base));
    const uint32_t next = wp == avidemux_feed(m)->bits_limit(m->audio_obj) ? base : wp + 1;
    if (fmt_read_stream(m->src, m->src_h, size, start + (next - base), start, start + len) == 0) {
      printk("AVIDEMUX feed_audio(): Detected run time err when feeding audio. ptr %x", static_cast<unsigned>(next));
      m->error = 1;
      printk("AVIDEMUX fmt_avidemux_resume_a(): cannot feed audio");
      return -1;
    }
    bool eos = false;
    // The last frame carries the end mark only for these segment types; for others the decoder is
    // not told that the audio is over.
    if (m->ano + 1 >= m->acount && (m->seg_type == 0 || m->seg_type == 2 || m->seg_type == 3)) {
      printk("AVIDEMUX feed_audio(): feed audio eos!!");
      eos = true;
      m->audio_done = 1;
    }
    // The presentation time is cut to 31 bits for the descriptor, while next_ats keeps the full
    // value.
    const bits_info_t d = bits_info_t::make(m->ano, static_cast<uint32_t>(m->next_ats & 0x7fffffffu), next,
                                            eos ? uint32_t{FMT_FRAME_FINAL} : 0u, size);
    // The bytes are committed before the descriptor that refers to them is put in.
    if (avidemux_feed(m)->commit_bits(m->audio_obj, size) != 0 || avidemux_feed(m)->put_desc(m->audio_obj, &d) != 0)
      return -1;
    ++m->ano;
    m->next_ats = static_cast<uint64_t>(static_cast<double>(m->audio_start) + m->ano * m->adelta + m->vdelta / 2);
    if (m->ano >= m->acount) {
      // The end value also stops the loop and tells forward play that this track has nothing left.
      m->next_ats = AVIDEMUX_ENDED;
      printk("audio end");
    }
  }
  return 0;
}

}  // namespace

// The entries are positional; hook fills those for which this demuxer has no work.
const FMT_DESC fmt_avidemux_desc = {fmt_avidemux_init,
                                    hook,
                                    hook,
                                    fmt_avidemux_set,
                                    fmt_avidemux_get,
                                    fmt_avidemux_func,
                                    hook,
                                    fmt_avidemux_open,
                                    fmt_avidemux_close,
                                    fmt_avidemux_process};

// Must run before any other call that locks the mutex. The initialised flag is set last, so only a
// complete start blocks a second one.
int fmt_avidemux_init() {
  if (g_mod.initialised) {
    printk("TSRA avidemux fmt was initialized");
    return fail(FMT_E_INIT_TWICE);
  }
  const T_CMTX cmtx = {TA_TFIFO, 0};
  const ER_ID mtx = acre_mtx(&cmtx);
  if (mtx <= 0) {
    printk("TSRA avidemux fmt can't create mutex");
    return fail(FMT_E_MUTEX);
  }
  g_mod.mutex = static_cast<int16_t>(mtx);
  g_mod.table = alloc_table(static_cast<uint32_t>(g_mod.count));
  if (g_mod.table == nullptr) {
    printk("FMT: allocate avidemux fmt context failed");
    return fail(FMT_E_ALLOC);
  }
  g_mod.next_slot = 0;
  g_mod.reserved = 0;
  g_mod.initialised = 1;
  return 0;
}

int fmt_avidemux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  int r = 0;
  if (static_cast<int32_t>(value) == g_mod.count) {
    printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(value));
  } else {
    // The old table stays until the new one exists: a failed allocation
    // leaves the module as it was. Local contexts only cache parsed
    // headers; an open instance keeps its own play state, so the table
    // may change under it once its open has copied what it needs.
    avidemux_local_ctx_t* t = alloc_table(static_cast<uint32_t>(value));
    if (t == nullptr) {
      printk("FMT: allocate avidemux fmt context fail");
      r = fail(FMT_E_REALLOC);
    } else {
      if (g_mod.table != nullptr) mw_mpl_rel(MW_POOL_GENERAL, g_mod.table);
      g_mod.table = t;
      g_mod.count = static_cast<int32_t>(value);
      // The old position could lie beyond a smaller table.
      g_mod.next_slot = 0;
    }
  }
  unl_mtx(g_mod.mutex);
  return r;
}

int fmt_avidemux_get(FMT_CONTEXT* h, uint32_t code, void* out) {
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  const int v = g_mod.count;
  unl_mtx(g_mod.mutex);
  if (out != nullptr) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
  return v;
}

// Every command here is for the module: with a handle, each code ends in the error below.
int fmt_avidemux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  if (h == nullptr) {
    switch (code) {
      case MW_FMT_CHECK_EXT: {
        const char16_t* ext = arg != 0 ? fmt_get_extension(mw_ptr<const char16_t>(arg)) : nullptr;
        return ext != nullptr && wstr_casecmp_prefix(ext, u"AVI") == 0 ? 1 : -1;
      }
      case MW_FMT_GET_KIND: return FMT_CAP_DEMUX;
      case AVIDEMUX_FUNC_UDTA_TAG:
        // fmt_avidemux_process reads the tag under the same lock and hands it to the parser.
        loc_mtx(g_mod.mutex);
        g_mod.udta_tag = static_cast<uint32_t>(arg);
        unl_mtx(g_mod.mutex);
        return -1;
      default: break;
    }
  }
  printk("AVIDEMUX fmt_avidemux_func() no such command 0x%x", static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

int fmt_avidemux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  // A cached movie must be bound first, because movie_of finds its record through the binding.
  if (cached(h) && bind_entry(static_cast<FMT_MOVIE_CTX*>(h->media)) != 0) {
    printk("AVIDEMUX open(): no record for the cached movie");
    return fail(FMT_E_OPEN);
  }
  avidemux_movie_t* m = movie_of(h);
  if (m == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(g_mod.mutex);
  if (g_mod.table == nullptr || g_mod.count <= 0) {
    unl_mtx(g_mod.mutex);
    printk("TSRA avidemux cannot find local context");
    return fail(FMT_E_REALLOC);
  }
  avidemux_local_ctx_t* lc = nullptr;
  for (int32_t i = 0; i < g_mod.count; ++i) {
    avidemux_local_ctx_t& c = g_mod.table[i];
    // A context belongs to a file name and a start offset together, so two movies at different
    // offsets in one file keep separate headers.
    if (c.name[0] != 0 && same_name(c.name, m->name) && c.start_offset == m->start_offset) {
      lc = &c;
      const uint64_t size = mw_get_fs_field(m->name);
      // A changed file size means other contents under the same name: the headers are parsed again
      // in the same context.
      if (size != lc->fsize) lc->parsed = 0;
      break;
    }
  }
  if (lc == nullptr) {
    // No context matches, so the next one in turn is overwritten; its zeroed parsed flag makes
    // process read the headers.
    lc = &g_mod.table[g_mod.next_slot];
    std::memset(lc, 0, sizeof *lc);
    std::memcpy(lc->name, m->name, sizeof lc->name);
    lc->start_offset = m->start_offset;
    g_mod.next_slot = static_cast<uint16_t>((g_mod.next_slot + 1) % g_mod.count);
  }
  lc->slot = static_cast<uint8_t>(lc - g_mod.table);
  h->inst = lc;
  m->lc = lc;
  unl_mtx(g_mod.mutex);
  if (m->src == nullptr || m->src->open(m->src_h, m->name, u"r") < 0) {
    char name[64];
    uint32_t i = 0;
    // Narrowed for the message only, at most 63 characters; the stream was opened with the full
    // name.
    for (; i + 1 < sizeof name && m->name[i] != 0; ++i) name[i] = static_cast<char>(m->name[i]);
    name[i] = 0;
    printk("AVIDEMUX open(): cannot open real file %s", name);
    m->error = 1;
    copy_results(h, m);
    // Comes after copy_results, so the error reaches the player's view, and the stream contexts
    // are back before open reports failure.
    unbind_entry(h);
    return fail(FMT_E_OPEN);
  }
  m->src_open = 1;
  // No tables yet: the first mode that needs them sees the null index and calls init_mem.
  m->index = nullptr;
  m->vno = m->ano = 0;
  m->k = 0;
  m->next_vts = m->vdts_off;
  // One picture in 90 kHz ticks, so scale 1001 and rate 30000 give 3003. Audio then starts half a
  // picture later, at 1501, the same lead that resume_audio keeps.
  const uint64_t F = m->rate != 0 ? static_cast<uint64_t>(90000.0 * m->scale / m->rate) : 0;
  m->next_ats = m->audio_start + (F >> 1);
  m->off_v = m->off_a = 0;
  for (uint32_t i = 0; i < AVIDEMUX_MISC_MAX; ++i) {
    m->mno[i] = 0;
    m->next_mts[i] = m->misc_start[i];
    m->off_m[i] = 0;
  }
  m->trick = 0;
  m->error = 0;
  m->since_key = m->level_run = 0;
  // Starting at a nonzero video offset keeps the flag, so audio already fed to its end is not fed
  // again.
  if (m->vdts_off == 0) m->audio_done = 0;
  copy_results(h, m);
  return 0;
}

int fmt_avidemux_close(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) {
    printk("fmt_avidemux_close(): p_movie = 0, might has been closed before.");
    return fail(FMT_E_NO_CTX);
  }
  avidemux_movie_t* m = movie_of(h);
  if (m == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(g_mod.mutex);
  int r = 0;
  // Only what open and the index load opened is closed (a failed open
  // leaves nothing open).
  if (m->src_open && m->src != nullptr && m->src->close(m->src_h) < 0) {
    printk("fmt_avidemux_close(): stream_io_close() failed.");
    r = -1;
  }
  m->src_open = 0;
  // The index tables go with this one block, so their pointers are cleared together with it.
  if (m->index_raw != nullptr) {
    mw_mpl_rel(MW_POOL_IAV, m->index_raw);
    m->index_raw = nullptr;
    m->index = nullptr;
    m->legacy_tab = nullptr;
    m->legacy_size = 0;
  }
  if (m->idx_open && m->idx != nullptr) m->idx->close(m->idx_h);
  m->idx_open = 0;
  unl_mtx(g_mod.mutex);
  // Follows the closing, which still uses the stream contexts, and runs unlocked because it takes
  // the mutex itself.
  unbind_entry(h);
  return r;
}

namespace {

int process_movie(FMT_CONTEXT* h, avidemux_movie_t* m, avidemux_local_ctx_t* lc, uint32_t tag, uint32_t mode, mw_arg a,
                  mw_arg b) {
  // Both must be parsed: the local context may have been given to another file, or reset by a new
  // size, while the movie record still holds its values.
  if (!(m->parsed && lc->parsed)) fmt_avidemux_parse(lc, m, m->src, m->src_h, tag);
  copy_results(h, m);
  auto failure = [m] {
    // Marking both tracks as ended makes later forward and backward calls feed nothing.
    m->next_vts = m->next_ats = AVIDEMUX_ENDED;
    mw_msgmgr_post(FMT_E_PICTURE, 0, 0);
    return -1;
  };
  if (!m->valid || m->error) return failure();
  // The time comes in two halves: a = 0x10 with b = 1 means 0x100000010.
  const uint64_t T = static_cast<uint64_t>(b) << 32 | static_cast<uint32_t>(a);
  int r = 0;
  // Trick modes pack the direction above the speed: 0x10002 is forward at speed 2, 0x20002
  // backward at speed 2.
  const uint32_t dir = mode >> 16, speed = mode & 0xffffu;
  // Pictures from one IDR picture to the next: N = 15 with an interval of 2 gives 30.
  const uint32_t G = static_cast<uint32_t>(m->N) * m->idr_interval;
  // Nothing beyond the parse above; the findings are already copied out.
  if (mode == 1) {
    r = 0;
  } else if (mode == 3) {
    r = feed_thumb(lc, m, T);
  } else if (mode == 11) {
    r = resume_audio(lc, m, T);
  } else if (mode == 14 || mode == 15) {
    // The picture number is estimated from T before init_mem runs, and time_search then settles
    // the exact place. With tables present the search starts from them directly.
    if (m->index == nullptr) {
      const uint64_t t = T > m->vdts_off ? T - m->vdts_off : 0;
      uint64_t v = m->vdelta > 0 ? static_cast<uint64_t>(t / m->vdelta) : 0;
      if (m->vcount > 0 && v > m->vcount - 1) v = m->vcount - 1;
      m->vno = static_cast<uint32_t>(v);
      if (init_mem(lc, m, mode == 14 ? 1 : 2) != 0) return -1;
    }
    r = time_search(lc, m, T, mode == 14 ? 1 : 2);
  } else {
    // The remaining modes work from the tables, so a failed load ends the call at once.
    if (m->index == nullptr && init_mem(lc, m, 1) != 0) return -1;
    if (mode == FMT_OP_FORWARD) {
      // Play goes on while either track has frames; once audio is done, or when there is none,
      // only video is fed.
      if (m->next_vts != AVIDEMUX_ENDED || m->next_ats != AVIDEMUX_ENDED)
        r = fmt_avidemux_forward(lc, m, static_cast<uint32_t>(a),
                                 m->audio_done == 0 && m->audio_tag != 0 ? AVIDEMUX_FW_AV : AVIDEMUX_FW_V, 1);
    } else if (mode == 12 || mode == 13) {
      const uint32_t s = static_cast<uint32_t>(a);
      // The step chooses the picture type to go back to. With N = 15 and G = 30, a step of 15 asks
      // for type 2, 20 for type 0 and 30 for type 1.
      const uint32_t type = s <= m->N ? 2 : (s >= G ? 1 : 0);
      point_to_prev_frm_typ(lc, m, type);
      m->trick = 0;
    } else if (dir == 1 && speed >= 1) {
      if (m->next_vts != AVIDEMUX_ENDED)
        r = speed >= G ? fmt_avidemux_forward_idr(lc, m, static_cast<uint32_t>(a), speed)
                       : fmt_avidemux_forward(lc, m, static_cast<uint32_t>(a), AVIDEMUX_FW_V, speed);
    } else if (dir == 2 && speed >= 1) {
      if (m->next_vts != AVIDEMUX_ENDED) {
        // Below N, at N and above N go to different routines, the two faster ones stepping by key
        // pictures.
        if (speed < m->N)
          r = fmt_avidemux_backward(lc, m, static_cast<uint32_t>(a), speed);
        else if (speed == m->N)
          r = bw_i_idr(lc, m, static_cast<uint32_t>(a), speed);
        else
          r = bw_idr(lc, m, static_cast<uint32_t>(a), speed);
      }
    }
  }
  // The modes report broken data through these flags, sometimes with a result of 0, so they are
  // tested again before r is returned.
  if (!m->valid || m->error) return failure();
  return r;
}

}  // namespace

int fmt_avidemux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg a, mw_arg b) {
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  avidemux_movie_t* m = movie_of(h);
  if (m == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(g_mod.mutex);
  auto* lc = static_cast<avidemux_local_ctx_t*>(h->inst);
  const uint32_t tag = g_mod.udta_tag;
  // The player may have changed its record since the last call, so its values are taken over each
  // time.
  if (cached(h))
    if (cache_bind_t* bd = bind_of(static_cast<const FMT_MOVIE_CTX*>(h->media))) view_in(bd->view, *m);
  // Released before the work starts, because copy_results inside process_movie locks the mutex
  // again.
  unl_mtx(g_mod.mutex);
  if (lc == nullptr) return fail(FMT_E_NO_CTX);
  m->lc = lc;
  const int r = process_movie(h, m, lc, tag, mode, a, b);
  copy_results(h, m);
  return r;
}

// The pointer stays usable after close, but its contents change once the slot is given to another
// movie. The lock covers only the lookup, not the caller's later reads.
fmt_movie_t* fmt_avidemux_movie(const FMT_MOVIE_CTX* mc) {
  if (mc == nullptr) return nullptr;
  loc_mtx(g_mod.mutex);
  cache_bind_t* b = bind_of(mc);
  unl_mtx(g_mod.mutex);
  return b != nullptr ? &b->view : nullptr;
}

// Clears the initialised flag too, so fmt_avidemux_init can run again; the bindings are forgotten
// and cached movies need a new open.
void fmt_avidemux_reset() {
  g_mod = {0, 0, 0, 0, AVIDEMUX_LOCAL_DEFAULT, nullptr, 0x20202020u};
  for (cache_bind_t& b : g_bind) b = cache_bind_t{};
  g_bind_next = 0;
}
