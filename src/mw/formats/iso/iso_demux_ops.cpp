// The ISO demuxer's format descriptor: open, close and process on a format
// context whose media is a movie context of the format cache.
//
// The minimal form the player needs until the demuxer's instances exist:
// each movie context gets the demuxer's movie record and private context
// from a small table kept here (round robin over its slots); open binds the
// movie's source and index streams (opened on the file name), process
// parses on first use and runs normal play (5), forward play at a speed
// (0x10000 | speed, video only), the forward time search (14) and the end
// of stream (16). The thumbnail (3), audio resume (11), repositioning (12,
// 13) and the backward commands are not there yet: they do nothing and
// answer -1 (the backward ones) or 0.
#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
#include "src/mw/formats/fmt_cache.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/streams/mw_stream.h"

namespace {

enum : uint32_t { SLOTS = 8 };

struct slot_t {
  const FMT_MOVIE_CTX* mc;
  isodemux_movie_t movie;
  isodemux_ctx_t ctx;
  STREAM_CONTEXT* src;
  STREAM_CONTEXT* idx;
  const STREAM_DESC* ops;
  void* win_raw;
};

slot_t g_slots[SLOTS];
uint32_t g_cursor;

int hook0() { return 0; }

slot_t* slot_of(const FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return nullptr;
  for (slot_t& s : g_slots)
    if (s.mc == h->media) return &s;
  return nullptr;
}

void reset_play(slot_t& s) {
  isodemux_movie_t& m = s.movie;
  isodemux_ctx_t& c = s.ctx;
  c.vno = c.k = c.off_v = c.off_a = c.gop_c = c.n_v = c.n_a = 0;
  std::memset(c.ctts_resume, 0, sizeof c.ctts_resume);
  m.ano = 0;
  m.next_vts = uint64_t(m.vdts_off);
  m.next_ats = uint64_t(m.adts_off) + uint64_t(m.clock ? uint64_t(m.frame_tick) * 90000u / m.clock / 2 : 0);
  m.feed_state = 0;
  m.invalid = 0;
}

void close_streams(slot_t& s) {
  for (STREAM_CONTEXT** h : {&s.src, &s.idx}) {
    if (*h == nullptr) continue;
    if (s.ops && s.ops->close) s.ops->close(*h);
    stream_context_release(*h);
    *h = nullptr;
  }
}

int fmt_isodemux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return -1;
  auto* mc = static_cast<FMT_MOVIE_CTX*>(h->media);
  slot_t* s = slot_of(h);
  if (s == nullptr) {
    s = &g_slots[g_cursor];
    g_cursor = (g_cursor + 1) % SLOTS;
    close_streams(*s);
    if (s->win_raw) rel_mpl(1, s->win_raw);
    std::memset(s, 0, sizeof *s);
    s->mc = mc;
    isodemux_movie_t& m = s->movie;
    m.aspect_x = m.aspect_y = m.mode = m.M = m.N = m.H = ISODEMUX_GOP_UNKNOWN;
    m.idr_interval = ISODEMUX_GOP_UNKNOWN;
    for (uint32_t i = 0; i < FMT_NAME_UNITS && mc->name[i]; ++i) m.name[i] = mc->name[i];
  }
  close_streams(*s);
  s->ops = mc->src.ops;
  if (s->ops == nullptr || s->ops->open == nullptr) {
    printk("ISODEMUX open(): cannot open real file %s", "(no stream)");
    return -1;
  }
  s->src = stream_context_get();
  s->idx = stream_context_get();
  if (s->src == nullptr || s->idx == nullptr || s->ops->open(s->src, mc->name, u"r") < 0 ||
      s->ops->open(s->idx, mc->name, u"r") < 0) {
    printk("ISODEMUX open(): cannot open real file %s", "(file)");
    close_streams(*s);
    s->movie.invalid = 1;
    return -1;
  }
  if (mc->src.handle) *mc->src.handle = mw_arg_of(s->src);
  h->inst = &s->ctx;
  reset_play(*s);
  return 0;
}

int fmt_isodemux_close(FMT_CONTEXT* h) {
  slot_t* s = slot_of(h);
  if (s == nullptr) {
    printk("fmt_isodemux_close(): p_movie = 0, might has been closed before.");
    return -1;
  }
  close_streams(*s);
  if (s->win_raw) {
    rel_mpl(1, s->win_raw);
    s->win_raw = nullptr;
    s->movie.win = nullptr;
  }
  return 0;
}

// The index window, loaded forward from the current frame.
int init_mem(slot_t& s) {
  isodemux_movie_t& m = s.movie;
  if (m.win != nullptr) return 0;
  const uint32_t size = fmt_isodemux_win_size(&s.ctx, &m);
  void* p = nullptr;
  if (size == 0 || get_mpl(1, size, &p) != E_OK) {
    printk("ISODEMUX init_mem(): cannot get mpl");
    return -1;
  }
  s.win_raw = p;
  m.win = static_cast<uint8_t*>(p);
  return fmt_isodemux_fw_load_v(&s.ctx, &m, s.ops, s.idx, 1);
}

int parse(slot_t& s) {
  isodemux_parse_cfg_t cfg = fmt_isodemux_parse_cfg();
  const int r = fmt_isodemux_parse(&s.ctx, &s.movie, s.ops, s.src, &cfg);
  auto* mc = const_cast<FMT_MOVIE_CTX*>(s.mc);
  mc->parsed = 1;
  mc->valid = s.movie.valid;
  mc->file_size = s.movie.fsize;
  mc->time_scale = s.movie.clock;
  mc->ticks_per_frame = s.movie.frame_tick;
  mc->frame_count = s.movie.vcount;
  mc->info.width = s.movie.width;
  mc->info.height = s.movie.height;
  mc->info.duration = s.movie.vdur_ms;
  reset_play(s);
  return r;
}

int fmt_isodemux_process(FMT_CONTEXT* h, uint32_t cmd, mw_arg a, mw_arg) {
  slot_t* s = slot_of(h);
  if (s == nullptr) return -1;
  isodemux_movie_t& m = s->movie;
  isodemux_ctx_t& c = s->ctx;
  int result = 0;
  if (!m.parsed || !c.parsed) result = parse(*s);
  if (!m.valid || m.invalid) {
    m.next_vts = m.next_ats = ISODEMUX_ENDED;
    return -1;
  }
  const uint32_t budget = uint32_t(a);
  switch (cmd) {
    case FMT_OP_PARSE:
    case FMT_OP_MEDIA_INFO: break;
    case FMT_OP_FORWARD:
      if (init_mem(*s) < 0) return -1;
      if (m.next_vts == ISODEMUX_ENDED && m.next_ats == ISODEMUX_ENDED) break;
      result = fmt_isodemux_forward(&c, &m, s->ops, s->src, s->ops, s->idx, budget,
                                    c.audio_present ? ISODEMUX_FW_AV : ISODEMUX_FW_V, 1);
      break;
    case FMT_OP_FW_TIME_SEARCH: {
      if (m.vframe_dur <= 0) return -1;
      const uint64_t t = uint64_t(a);
      const uint64_t rel = t > uint64_t(m.vdts_off) ? t - uint64_t(m.vdts_off) : 0;
      c.vno = uint32_t(double(rel) / m.vframe_dur);
      if (c.vno >= m.vcount) c.vno = m.vcount ? m.vcount - 1 : 0;
      if (init_mem(*s) < 0) return -1;
      result = time_search(&c, &m, s->ops, s->idx, t, 1);
      break;
    }
    case FMT_OP_FEED_EOS: {
      FMT_DEMUX_CTX d{};
      d.obj = m.video_obj;
      d.no_fifo_end = m.no_fifo;
      result = fmt_demux_put_eos_nal(&d);
      m.next_vts = m.next_ats = ISODEMUX_ENDED;
      break;
    }
    case 3:
    case 11:
    case 12:
    case 13: break;  // not there yet
    default: {
      const uint32_t dir = cmd >> 16, speed = cmd & 0xffffu;
      if (dir == 1) {
        if (init_mem(*s) < 0) return -1;
        if (m.next_vts != ISODEMUX_ENDED)
          result = fmt_isodemux_forward(&c, &m, s->ops, s->src, s->ops, s->idx, budget, ISODEMUX_FW_V, speed);
      } else {
        result = -1;  // backward play is not there yet
      }
      break;
    }
  }
  if (!m.valid || m.invalid) {
    m.next_vts = m.next_ats = ISODEMUX_ENDED;
    return -1;
  }
  return result;
}

}  // namespace

const FMT_DESC fmt_isodemux_desc = {
    fmt_isodemux_init, hook0,           hook0,
    fmt_isodemux_set,  fmt_isodemux_get, fmt_isodemux_func,
    hook0,             fmt_isodemux_open, fmt_isodemux_close,
    fmt_isodemux_process,
};

isodemux_movie_t* fmt_isodemux_movie(const FMT_MOVIE_CTX* mc) {
  for (slot_t& s : g_slots)
    if (mc != nullptr && s.mc == mc) return &s.movie;
  return nullptr;
}

void fmt_isodemux_ops_reset() {
  std::memset(g_slots, 0, sizeof g_slots);
  g_cursor = 0;
}
