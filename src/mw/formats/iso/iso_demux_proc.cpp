// The ISO demuxer's instance operations of the format framework: open (the
// cached private context of the file, found by name and checked by
// length), close, and process, the one entry for parsing, normal play,
// trick play forward and backward, time search, audio resume,
// repositioning, the end of the stream and the thumbnail frame. The
// format handle's media word is the movie record.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/wstr.h"
#include "src/mw/formats/fmt_demux.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/iso/iso_demux.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/base/mem_as.h"

namespace {

// Posts the code to the message manager and returns -1, so an error path can report and leave in
// one return statement.
int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

// Holds a mutex for the length of a scope, so each early return releases it. An id of zero or
// below means there is no mutex, and both lock and unlock are skipped.
struct lock_t {
  explicit lock_t(int16_t id) : id_(id) {
    if (id_ > 0) loc_mtx(id_);
  }
  ~lock_t() {
    if (id_ > 0) unl_mtx(id_);
  }
  int16_t id_;
};

void name_text(const fmt_movie_t* m, char* out) {
  // The buffer is one unit longer than the stored name and starts zeroed, so a name that fills its
  // whole field is still terminated for the conversion.
  char16_t n[FMT_MOVIE_NAME_UNITS + 1] = {};
  std::memcpy(n, m->name, sizeof m->name);
  wstr_to_str(n, out);
}

// The slot of a file: found by name, or the next one in rotation, zeroed
// and named. Under the module mutex.
isodemux_ctx_t* slot_of(isodemux_module_t* mod, const fmt_movie_t* m, uint32_t fsize) {
  if (mod->ctx_table == nullptr || mod->max_ctx == 0) return nullptr;
  char16_t name[ISODEMUX_NAME_UNITS + 1] = {};
  std::memcpy(name, m->name, sizeof m->name);
  // An empty name cannot be a key, because the search below takes an empty stored name as a free
  // slot.
  if (name[0] == 0) return nullptr;
  for (uint32_t i = 0; i < mod->max_ctx; ++i) {
    auto* c = mem_as<isodemux_ctx_t>(mod->ctx_table + i * ISODEMUX_CTX_SIZE);
    char16_t have[ISODEMUX_NAME_UNITS + 1] = {};
    std::memcpy(have, c->name, sizeof c->name);
    if (have[0] == 0 || wstr_cmp(have, name) != 0) continue;
    if (c->fsize != fsize) c->parsed = 0;  // the file changed since its parse
    return c;
  }
  // A cursor outside the table falls back to slot 0. The cursor then advances with wrap-around:
  // with max_ctx 4, using slot 3 sets it back to 0.
  const uint32_t i = mod->cursor < mod->max_ctx ? mod->cursor : 0;
  auto* c = mem_as<isodemux_ctx_t>(mod->ctx_table + i * ISODEMUX_CTX_SIZE);
  // Clearing the slot drops the parse results of the file that held it, so parsed is 0 and the
  // next process call parses the new file.
  std::memset(static_cast<void*>(c), 0, ISODEMUX_CTX_SIZE);
  c->slot = i;
  std::memcpy(c->name, m->name, sizeof c->name);
  mod->cursor = (i + 1) % mod->max_ctx;
  return c;
}

// The 64-bit parameter: a is its low word and b its high word (on a host
// whose argument words are wider, a alone may carry it).
uint64_t param64(mw_arg a, mw_arg b) {
  // With a = 1 and b = 2 the result is 0x200000001. The casts to 32 bits keep a wide or
  // sign-extended low word from spilling into the high half.
  if (sizeof(mw_arg) > 4 && b == 0) return uint64_t(a);
  return uint64_t(uint32_t(a)) | (uint64_t(uint32_t(b)) << 32);
}

// The frame of a time (clamped to the file), from the frame duration.
uint32_t frame_of(const fmt_movie_t* m, uint64_t t) {
  // A zero duration or an empty track would break the division or the clamp, so both give frame 0.
  // With a duration of 3000 and no offset, time 90000 gives frame 30; a time before the offset
  // gives 0.
  if (m->vframe_dur <= 0 || m->vcount == 0) return 0;
  const double rel = double(int64_t(t) - m->vdts_off);
  const uint32_t v = rel > 0 ? uint32_t(rel / m->vframe_dur) : 0;
  return v < m->vcount ? v : m->vcount - 1;
}

}  // namespace

// Takes the window buffer, opens the index stream and loads the first video entries, forwards for
// direction 1 and backwards otherwise. Callers set c->vno beforehand and call it only while m->win
// is null.
int init_mem(isodemux_ctx_t* c, fmt_movie_t* m, const STREAM_DESC* idx_ops, STREAM_CONTEXT* p_idx, uint32_t direction) {
  void *blk = nullptr, *raw = nullptr;
  if (mw_mpl_get(MW_POOL_IAV, &blk, &raw, fmt_isodemux_win_size(c, m)) != 0) {
    printk("ISODEMUX init_mem(): cannot get mpl");
    return -1;
  }
  if (idx_ops == nullptr || p_idx == nullptr || idx_ops->open(p_idx, m->name, u"r") != 0) {
    mw_mpl_rel(MW_POOL_IAV, raw);
    printk("ISODEMUX init_mem(): cannot open p_idx");
    return -1;
  }
  // The window is recorded only once the buffer and the index stream are both held, so a non-null
  // win tells close to release both. A load that fails below leaves them in place for close.
  m->win = static_cast<uint8_t*>(blk);
  m->win_raw = raw;
  const int r = direction == 1 ? fmt_isodemux_fw_load_v(c, m, idx_ops, p_idx, 1) : bw_load_v(c, m, idx_ops, p_idx, 1);
  if (r < 0) {
    printk("ISODEMUX init_mem(): cannot load v");
    return -1;
  }
  return 0;
}

// Opens the source, binds a context slot to the handle and rewinds the read position. Nothing is
// parsed here; process does that on its first call if the slot or the movie lacks results.
int fmt_isodemux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  auto* m = static_cast<fmt_movie_t*>(h->media);
  isodemux_module_t* mod = fmt_isodemux_module();
  if (m->src_ops == nullptr || m->p_source == nullptr || m->src_ops->open(m->p_source, m->name, u"r") != 0) {
    char name[FMT_MOVIE_NAME_UNITS + 1];
    name_text(m, name);
    printk("ISODEMUX open(): cannot open real file %s", name);
    m->invalid = 1;
    return fail(FMT_E_OPEN);
  }
  const uint64_t len = m->src_ops->length ? m->src_ops->length(m->p_source) : 0;
  isodemux_ctx_t* c;
  {
    // The mutex covers just the slot search and its cursor. It is released before the failure path
    // below closes the source and posts its message.
    lock_t lock(mod->mutex);
    c = slot_of(mod, m, uint32_t(len));
  }
  if (c == nullptr) {
    m->src_ops->close(m->p_source);
    printk("TSRA isodemux cannot find local context");
    return fail(FMT_E_REALLOC);
  }
  h->inst = c;
  m->win = nullptr;
  m->win_raw = nullptr;
  // Only the playback position and the window bounds are reset. Parse results in the slot survive,
  // which is what makes reopening a known file cheap.
  c->vno = c->k = c->off_v = c->off_a = c->n_v = c->n_a = c->anchor_c = c->gop_c = 0;
  std::memset(c->off_m, 0, sizeof c->off_m);
  std::memset(c->ctts_resume, 0, sizeof c->ctts_resume);
  m->cur_frame = m->ano = 0;
  m->next_vts = uint64_t(m->vdts_off);
  // Half a video frame in 90 kHz units, by which the first audio is made due later. A frame_tick
  // of 1001 on a clock of 30000 lasts 3003 units, so half is 1501.5.
  const double half = m->clock ? double(m->frame_tick) * 90000.0 / m->clock / 2 : 0;
  m->next_ats = fmt_isodemux_a_due(fmt_isodemux_a_origin(m) + int64_t(half));
  for (auto& t : m->misc) {
    t.mno = 0;
    t.next_ts = uint64_t(t.dts_off);
  }
  m->feed_state = 0;
  m->invalid = 0;
  // Both records must be parsed for the stored GOP values to be kept. If either is not, they go
  // back to unknown, since process will parse again.
  if (m->parsed && c->parsed) return 0;
  m->relax = 0;
  m->aspect_x = m->aspect_y = m->mode = m->M = m->N = m->H = ISODEMUX_GOP_UNKNOWN;
  m->idr_interval = ISODEMUX_GOP_UNKNOWN;
  c->M = c->N = ISODEMUX_GOP_UNKNOWN;
  return 0;
}

// Runs wholly under the module mutex and clears h->inst at the end, so a second close of the same
// handle finds no instance and fails without touching the streams. The slot keeps its name and
// parse results for a later open.
int fmt_isodemux_close(FMT_CONTEXT* h) {
  isodemux_module_t* mod = fmt_isodemux_module();
  lock_t lock(mod->mutex);
  auto* m = h ? static_cast<fmt_movie_t*>(h->media) : nullptr;
  // The media test comes first because m is also null when h is null, which keeps h->inst from
  // being read through a null handle.
  if (m == nullptr || h->inst == nullptr) {
    printk("fmt_isodemux_close(): p_movie = 0, might has been closed before.");
    return fail(FMT_E_NO_CTX);
  }
  // A failed source close is remembered for the return value, but the window and the index stream
  // are still released.
  const int r = m->src_ops->close(m->p_source);
  if (r != 0) printk("fmt_isodemux_close(): stream_io_close() failed.");
  if (m->win != nullptr) {
    mw_mpl_rel(MW_POOL_IAV, m->win_raw);
    m->win = nullptr;
    m->win_raw = nullptr;
    if (m->idx_ops && m->p_idx) m->idx_ops->close(m->p_idx);
  }
  h->inst = nullptr;
  return r;
}

// Places one decodable frame, preceded by its parameter sets, in the video ring. Time 0 uses the
// first frame's stored position and needs no window; other times go through time_search and then
// step back to a frame of the given type.
int fmt_isodemux_idr_thumb(isodemux_ctx_t* c, fmt_movie_t* m, uint64_t t, uint32_t type) {
  const STREAM_DESC* s = m->src_ops;
  STREAM_CONTEXT* h = m->p_source;
  uint32_t size = 0, pos = 0;
  if (t == 0 || m->vcount == 0) {
    size = c->first_size;
    pos = c->first_pos;
  } else {
    if (m->win == nullptr) {
      c->vno = frame_of(m, t);
      if (init_mem(c, m, m->idx_ops, m->p_idx, 2) < 0) return -1;
    }
    if (time_search(c, m, m->idx_ops, m->p_idx, t, 2) < 0) return -1;
    point_to_prev_frm_typ(c, m, type);
    // The step back returns 0 even when it misses the window, so the position is checked again
    // here. The size and position lookups take an index relative to off_v.
    if (!fmt_isodemux_v_in_window(c) || c->vno >= c->off_v + c->n_v) {
      printk("ISODEMUX point_to_prev_frm_typ(): ASSERT! Miss v. off_v %u, vno %u", unsigned(c->off_v),
             unsigned(c->vno));
      return -1;
    }
    size = fmt_isodemux_v_size(c, m, c->vno - c->off_v);
    pos = fmt_isodemux_v_pos(c, m, c->vno - c->off_v);
  }
  m->thumb_size = size + c->sps_len + c->pps_len + 8;
  // The sum is made in 64 bits so it cannot wrap: position 0xFFFFFF00 plus size 0x200 would come
  // out as 0x100 in 32 bits and pass the test.
  if (uint64_t(pos) + size > m->fsize || s->seek(h, pos, 0) < 0) {
    printk("fmt_isodemux_idr_thumb() p_source->seek fail %d", -1);
    m->invalid = 1;
    return -1;
  }
  // The frame starts on a 32-byte boundary of the ring.
  const MW_FEED_OPS* f = fmt_movie_feed(m);
  if (fmt_feed_align(f, m->video_obj, 32) != 0) return -1;
  if (f->bits_space(m->video_obj) < m->thumb_size + 32) return -1;
  const uint32_t wp = f->bits_wp(m->video_obj);
  const uint32_t base = f->bits_base(m->video_obj), limit = f->bits_limit(m->video_obj);
  // The write pointer names the last byte written and limit is the last byte of the ring, so
  // writing starts one further on, or at base after limit. That is also why the end pointer below
  // adds 1.
  const uint32_t next = wp == limit ? base : wp + 1;
  const uintptr_t start = reinterpret_cast<uintptr_t>(dram_ptr(base));
  const uintptr_t end = start + (limit - base + 1);
  uintptr_t p = start + (next - base);
  p = fmt_isodemux_put_sps_pps(c, p, start, end);
  if (read_frame(c, m, s, h, size, p, start, end) == 0) {
    printk("ISODEMUX thumb(): cannot read frame, mark as invalid.");
    m->invalid = 1;
    return -1;
  }
  // Without decode-FIFO entries the frame is published and the pointer
  // aligned again; otherwise the caller takes it from its start.
  if (m->no_fifo) {
    if (f->commit_bits(m->video_obj, m->thumb_size) != 0) return -1;
    fmt_feed_align(f, m->video_obj, 32);
  }
  return 0;
}

// Parses if needed, converts the saved frame number to an index entry, runs the command and saves
// the position back. Each command that needs the window creates it on first use, in its own
// direction.
int fmt_isodemux_process(FMT_CONTEXT* h, uint32_t cmd, mw_arg a, mw_arg b) {
  if (h == nullptr || h->media == nullptr) return fail(FMT_E_NO_CTX);
  isodemux_module_t* mod = fmt_isodemux_module();
  isodemux_ctx_t* c;
  {
    lock_t lock(mod->mutex);
    c = static_cast<isodemux_ctx_t*>(h->inst);
  }
  if (c == nullptr) return fail(FMT_E_NO_CTX);
  auto* m = static_cast<fmt_movie_t*>(h->media);
  const STREAM_DESC* s = m->src_ops;
  STREAM_CONTEXT* src = m->p_source;
  const STREAM_DESC* io = m->idx_ops;
  STREAM_CONTEXT* idx = m->p_idx;
  int result = 0;
  // Whichever command comes first triggers the parse. For the parse and info commands its result
  // is the return value, which is 0 when the results were already there.
  if (!m->parsed || !c->parsed) {
    const isodemux_parse_cfg_t cfg = fmt_isodemux_parse_cfg();
    result = fmt_isodemux_parse(c, m, s, src, &cfg);
  }
  // When itlc is 1, one frame counts as two index entries: frame 10 is entry 20. The division at
  // the end of this method undoes it.
  c->vno = m->itlc == 1 ? m->cur_frame * 2 : m->cur_frame;
  const auto ended = [&]() {
    m->next_vts = ISODEMUX_ENDED;
    m->next_ats = ISODEMUX_ENDED;
    return -1;
  };
  if (!m->valid || m->invalid) return ended();
  // The same two arguments are read in two ways: as one 64-bit time for search, audio resume and
  // thumbnail, and as a 32-bit budget from the first word for playback.
  const uint64_t param = param64(a, b);
  const uint32_t budget = uint32_t(a);
  const bool has_audio = c->audio_present && m->audio_type != 0;
  switch (cmd) {
    case ISODEMUX_CMD_PARSE:
    case ISODEMUX_CMD_INFO: break;
    case ISODEMUX_CMD_THUMB: result = fmt_isodemux_idr_thumb(c, m, param, mod->thm_type); break;
    case ISODEMUX_CMD_PLAY:
      if (m->win == nullptr && init_mem(c, m, io, idx, 1) < 0) {
        result = -1;
        break;
      }
      if (m->next_vts == ISODEMUX_ENDED && m->next_ats == ISODEMUX_ENDED) break;
      result = fmt_isodemux_forward(c, m, s, src, io, idx, budget, has_audio ? ISODEMUX_FW_AV : ISODEMUX_FW_V, 1);
      break;
    case ISODEMUX_CMD_RESUME_A:
      if (!has_audio) return 0;
      if (m->win == nullptr && init_mem(c, m, io, idx, 1) < 0) {
        result = -1;
        break;
      }
      result = fmt_isodemux_resume_a(c, m, s, src, io, idx, param);
      break;
    case ISODEMUX_CMD_REPOS:
    case ISODEMUX_CMD_REPOS2:
      if (m->win != nullptr) point_to_prev_frm_typ(c, m, fmt_isodemux_speed_frame_type(m, uint32_t(a)));
      m->feed_state = 0;
      break;
    case ISODEMUX_CMD_FW_SEARCH:
    case ISODEMUX_CMD_BW_SEARCH: {
      const uint32_t dir = cmd == ISODEMUX_CMD_FW_SEARCH ? 1 : 2;
      // The entry number is set before the window is created, so that a first load already starts
      // from the estimated target.
      c->vno = frame_of(m, param);
      if (m->win == nullptr && init_mem(c, m, io, idx, dir) < 0) {
        result = -1;
        break;
      }
      result = time_search(c, m, io, idx, param, dir);
      break;
    }
    case ISODEMUX_CMD_EOS:
      // The video end goes out before the audio end. Both next times are marked ended even if
      // feeding the audio end fails; only the result shows the failure.
      fmt_isodemux_put_eos(m);
      m->next_vts = ISODEMUX_ENDED;
      if (has_audio && feed_audio_eos(c, m, s, src) < 0) {
        printk("ISODEMUX fmt_isodemux_process(): cannot feed audio eos");
        result = -1;
      }
      m->next_ats = ISODEMUX_ENDED;
      break;
    default: {
      // Other commands pack the direction in the high half and the speed in the low half:
      // 0x00020008 is direction 2 at speed 8.
      const uint32_t dir = cmd >> 16, speed = cmd & 0xffffu;
      if (m->win == nullptr && init_mem(c, m, io, idx, dir == 2 ? 2 : 1) < 0) {
        result = -1;
        break;
      }
      if (m->next_vts == ISODEMUX_ENDED || speed == 0) break;
      const uint32_t N = m->N, gop = N * m->idr_interval;
      // With N 15 and idr_interval 2 the IDR distance is 30 frames, so speed 32 takes the IDR path
      // and speed 16 the plain forward path, with video only. Backwards the choice turns on N
      // alone: 15 takes bw_i_idr, 16 the IDR path and 8 the plain one.
      if (dir == 1) {
        result = N != 0 && gop <= speed ? fmt_isodemux_forward_idr(c, m, s, src, io, idx, budget, speed)
                                        : fmt_isodemux_forward(c, m, s, src, io, idx, budget, ISODEMUX_FW_V, speed);
      } else if (dir == 2) {
        if (N != 0 && speed == N)
          result = bw_i_idr(c, m, s, src, io, idx, budget, speed);
        else if (N != 0 && speed > N)
          result = fmt_isodemux_backward_idr(c, m, s, src, io, idx, budget, speed);
        else
          result = fmt_isodemux_backward(c, m, s, src, io, idx, budget, speed);
      }
      break;
    }
  }
  // Tested again because a command can mark the movie invalid while still returning 0, as the
  // audio resume does after a failed seek.
  if (!m->valid || m->invalid) result = ended();
  m->cur_frame = m->itlc == 1 ? c->vno / 2 : c->vno;
  return result;
}
