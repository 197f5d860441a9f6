// The ISO demuxer's format descriptor: open, close and process on a format
// context whose media is a movie context of the format cache (or the audio
// context of an M4A sound file, whose parse fills the context's sound
// information). Each movie
// context is given a movie record and the stream contexts of its source
// and index streams from a small table (round robin over its slots); the
// work is the demuxer's own open, close and process on that record, and
// what a parse learns is copied into the movie context for the cache's
// other users.
#include <cstring>
#include <initializer_list>

#include "src/base/printk.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/formats/iso/iso_util.h"

namespace {

enum : uint32_t { SLOTS = 8 };

struct slot_t {
  const FMT_MOVIE_CTX* mc;
  fmt_movie_t movie;
  FMT_CONTEXT inner;  // the format context of the record
  STREAM_CONTEXT* src;
  STREAM_CONTEXT* idx;
};

slot_t g_slots[SLOTS];
uint32_t g_cursor;

int hook0() { return 0; }

bool same_name(const slot_t& s, const FMT_MOVIE_CTX* mc) {
  return std::memcmp(s.movie.name, mc->name, sizeof s.movie.name) == 0;
}

slot_t* slot_of(const FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return nullptr;
  for (slot_t& s : g_slots)
    if (s.mc == h->media) return &s;
  return nullptr;
}

void release_streams(slot_t& s) {
  for (STREAM_CONTEXT** h : {&s.src, &s.idx}) {
    if (*h == nullptr) continue;
    stream_context_release(*h);
    *h = nullptr;
  }
}

// The slot's record closed (an instance left open by its caller).
void close_inner(slot_t& s) {
  if (s.inner.inst != nullptr) fmt_isodemux_close(&s.inner);
  s.inner.inst = nullptr;
  release_streams(s);
}

void copy_results(slot_t& s) {
  const fmt_movie_t& m = s.movie;
  if (!m.parsed) return;
  auto* mc = const_cast<FMT_MOVIE_CTX*>(s.mc);
  mc->parsed = 1;
  mc->valid = m.valid;
  mc->file_size = m.fsize;
  mc->time_scale = m.clock;
  mc->ticks_per_frame = m.frame_tick;
  mc->frame_count = m.vcount;
  mc->note_pos = m.note_pos != 0 ? m.note_pos + 8 : 0;  // behind the box header
  mc->note_size = m.note_pos != 0 ? m.note_size : 0;
  mc->info.width = m.width;
  mc->info.height = m.height;
  mc->info.duration = m.vdur_ms;
  mc->info.value2 = m.scan;    // 1 progressive, 2 interlaced
  mc->info.byte1 = m.entropy;  // non-zero when not CAVLC coded
}

// ---- a sound file (audio context) ----

// The audio context of an M4A file: parsed as a file of one sound track;
// the parse's results go into the context.
struct sound_t {
  FMT_AUDIO_CTX* ac;
  STREAM_CONTEXT* src;
  bool open;
};
sound_t g_sound;
fmt_movie_t g_sound_movie;
isodemux_ctx_t g_sound_ctx;

bool is_sound(const FMT_CONTEXT* h) {
  return h != nullptr && h->media != nullptr && *static_cast<const uint32_t*>(h->media) == FMT_KIND_AUDIO;
}

void sound_release() {
  if (g_sound.open && g_sound.ac != nullptr && g_sound.ac->src.ops != nullptr) g_sound.ac->src.ops->close(g_sound.src);
  if (g_sound.src != nullptr) stream_context_release(g_sound.src);
  g_sound = sound_t{};
}

int sound_open(FMT_CONTEXT* h) {
  auto* ac = static_cast<FMT_AUDIO_CTX*>(h->media);
  sound_release();
  if (ac->src.ops == nullptr) return -1;
  g_sound.ac = ac;
  g_sound.src = stream_context_get();
  if (g_sound.src == nullptr || ac->src.ops->open(g_sound.src, ac->name, u"r") != 0) {
    char name[FMT_NAME_UNITS + 1];
    iso_name_text(ac->name, name, sizeof name);
    printk("ISODEMUX open(): cannot open real file %s", name);
    sound_release();
    return -1;
  }
  g_sound.open = true;
  if (ac->src.handle) *ac->src.handle = mw_arg_of(g_sound.src);
  h->inst = &g_sound;
  return 0;
}

// The parse: a valid file of sound with its type, rate, channels, duration
// (ms), samples per frame and frame count; a file with a video track is a
// movie, not a sound file.
int sound_parse() {
  FMT_AUDIO_CTX* ac = g_sound.ac;
  fmt_movie_t& m = g_sound_movie;
  m = fmt_movie_t{};
  g_sound_ctx = isodemux_ctx_t{};
  m.kind = FMT_KIND_MOVIE;
  m.check = FMT_MOVIE_CHECK;
  std::memcpy(m.name, ac->name, sizeof m.name < sizeof ac->name ? sizeof m.name : sizeof ac->name);
  const isodemux_parse_cfg_t cfg = fmt_isodemux_parse_cfg();
  const int r = fmt_isodemux_parse(&g_sound_ctx, &m, ac->src.ops, g_sound.src, &cfg);
  const bool ok = r == 0 && m.valid && !g_sound_ctx.video_present && m.audio_type != 0 && m.acount != 0 &&
                  m.audio_rate != 0 && m.frmsz_a != 0;
  ac->parsed = 1;
  ac->valid = ok ? 1 : 0;
  ac->file_size = m.fsize;
  if (!ok) {
    ac->samples_per_frame = ac->frame_count = 0;
    return -1;
  }
  ac->info.type = m.audio_type;
  ac->info.words[0] = m.audio_rate;
  ac->info.words[1] = m.audio_channels;
  ac->info.words[2] = m.audio_bitrate;
  ac->info.words[3] = uint32_t(uint64_t(m.acount) * m.frmsz_a * 1000 / m.audio_rate);
  ac->samples_per_frame = m.frmsz_a;
  ac->frame_count = m.acount;
  return 0;
}

int ops_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return -1;
  if (is_sound(h)) return sound_open(h);
  auto* mc = static_cast<FMT_MOVIE_CTX*>(h->media);
  slot_t* s = slot_of(h);
  if (s != nullptr && !same_name(*s, mc)) {
    // The cache gave the context to another file.
    close_inner(*s);
    s->mc = nullptr;
    s = nullptr;
  }
  if (s == nullptr) {
    s = &g_slots[g_cursor];
    g_cursor = (g_cursor + 1) % SLOTS;
    close_inner(*s);
    *s = slot_t{};
    s->mc = mc;
    s->movie.kind = FMT_KIND_MOVIE;
    s->movie.check = FMT_MOVIE_CHECK;
    std::memcpy(s->movie.name, mc->name, sizeof s->movie.name);
  }
  close_inner(*s);
  if (!mc->parsed) s->movie.parsed = 0;  // the context marked for a new parse
  s->src = stream_context_get();
  s->idx = stream_context_get();
  if (s->src == nullptr || s->idx == nullptr || mc->src.ops == nullptr) {
    printk("ISODEMUX open(): cannot open real file %s", "(no stream)");
    release_streams(*s);
    s->movie.invalid = 1;
    return -1;
  }
  fmt_movie_t& m = s->movie;
  m.src_ops = mc->src.ops;
  m.p_source = s->src;
  m.idx_ops = mc->src.ops;
  m.p_idx = s->idx;
  s->inner = FMT_CONTEXT{FMT_KIND_MOVIE, &m, nullptr};
  if (fmt_isodemux_open(&s->inner) != 0) {
    s->inner.inst = nullptr;
    release_streams(*s);
    return -1;
  }
  if (mc->src.handle) *mc->src.handle = mw_arg_of(s->src);
  h->inst = s->inner.inst;
  return 0;
}

int ops_close(FMT_CONTEXT* h) {
  if (is_sound(h)) {
    if (h->inst == nullptr) return -1;
    sound_release();
    h->inst = nullptr;
    return 0;
  }
  slot_t* s = slot_of(h);
  if (s == nullptr || s->inner.inst == nullptr) {
    printk("fmt_isodemux_close(): p_movie = 0, might has been closed before.");
    return -1;
  }
  const int r = fmt_isodemux_close(&s->inner);
  s->inner.inst = nullptr;
  release_streams(*s);
  h->inst = nullptr;
  return r;
}

int ops_process(FMT_CONTEXT* h, uint32_t cmd, mw_arg a, mw_arg b) {
  if (is_sound(h)) return h->inst != nullptr && cmd == FMT_OP_PARSE ? sound_parse() : -1;
  slot_t* s = slot_of(h);
  if (s == nullptr || s->inner.inst == nullptr) return -1;
  const int r = fmt_isodemux_process(&s->inner, cmd, a, b);
  copy_results(*s);
  return r;
}

}  // namespace

const FMT_DESC fmt_isodemux_desc = {
    fmt_isodemux_init, hook0, hook0,    fmt_isodemux_set, fmt_isodemux_get,
    fmt_isodemux_func, hook0, ops_open, ops_close,        ops_process,
};

fmt_movie_t* fmt_isodemux_movie(const FMT_MOVIE_CTX* mc) {
  for (slot_t& s : g_slots)
    if (mc != nullptr && s.mc == mc) return &s.movie;
  return nullptr;
}

void fmt_isodemux_ops_reset() {
  for (slot_t& s : g_slots) s = slot_t{};
  g_cursor = 0;
  g_sound = sound_t{};
}
