// The custom muxer: module frame, movie and sound frames.
#include "src/mw/formats/audio/custommux.h"

#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mw/formats/audio/custommux_int.h"
#include "src/mw/formats/fmt_sound.h"
#include "src/mw/formats/fmt_stream.h"
#include "src/mw/formats/fmt_time.h"
#include "src/mw/formats/fmt_track.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "src/mw/formats/iso/iso_util.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"

namespace {

// Hands encoded frames from the frame rings to a sink, one descriptor and one payload at a time,
// without writing a file layout of its own. g_mod holds a table of instance records; open claims
// one under the mutex, close zeroes it. After init and open, each process call picks a feeder by
// the context's kind: sound, movie audio or movie video. The feeders peek a frame, pass it to
// custommux_send, and take or release it only once that succeeded. They return FMT_NOT_READY when
// the ring runs dry and 0 when the pass limit is reached.
FMT_MODULE_STATE g_mod = {0, CUSTOMMUX_MAX_DEFAULT, 0, nullptr};
custommux_rec_t* records() { return static_cast<custommux_rec_t*>(g_mod.table); }

// Posts the code to the message manager and yields -1, so callers can report and return in one
// statement. Where the mutex is held the result is kept in a variable instead, so that the unlock
// still runs.
int fail(uint32_t code) {
  mw_msgmgr_post(code, 0, 0);
  return -1;
}

custommux_rec_t* alloc_table(uint32_t n) {
  return static_cast<custommux_rec_t*>(fmt_module_table(n, sizeof(custommux_rec_t)));
}

// Shared by the descriptor slots that have no work here; 0 lets the caller go on.
int hook() { return 0; }

// The next frame of an object not handed over yet (from position 1 on);
// nullptr when none is, the walk ending at the object's ring.
const bits_info_t* next_untaken(const fmt_movie_t* m, uint32_t obj, uint32_t* pos) {
  // pos is written only on success, so after a null return the caller still holds its old
  // position.
  for (uint32_t n = *pos;; ++n) {
    const bits_info_t* d = custommux_peek(m->frames, obj, n);
    if (d == nullptr || d->empty()) return nullptr;
    if (!d->taken()) {
      *pos = n;
      return d;
    }
  }
}

uint32_t audio_spf(const fmt_movie_t* m) {
  // The movie's own frame length; the codec's when it gives none (the
  // frame length of MP3 and IMA ADPCM is not a channel multiple of 576).
  if (m->audio_spf != 0) return m->audio_spf;
  if (m->audio_type == FMT_AUDIO_AAC) return 1024;
  if (m->audio_type == 0x2000) return 1536;
  if (m->audio_type == 0x55) return 1152;
  return 1024;
}

int movie_video(fmt_movie_t* m, custommux_rec_t* rec, uint32_t count) {
  // A count of 0 means run until the ring is dry or the end is met. Otherwise the passes are
  // bounded: count 2 gives 7. A field pair uses one pass, and so does an end marker that is
  // stepped over.
  const uint32_t limit = count == 0 ? 0 : 3 * count + 1;
  uint32_t pos = 1;
  // Length of one frame in 90 kHz units: a frame_tick of 3000 on a clock of 90000 gives 3000. With
  // a clock of 0 it is 0, which avoids the division and leaves vdts at vdts_ini.
  const double tick90 = m->clock ? 90000.0 * m->frame_tick / m->clock : 0;
  for (uint32_t done = 0; limit == 0 || done < limit; ++done) {
    const bits_info_t* d = next_untaken(m, m->video_obj, &pos);
    if (d == nullptr) return FMT_NOT_READY;
    const uint32_t type = d->type();
    if (d->eos()) {
      const bool still_end = type == 0 || type == BITS_TYPE_PRIMARY;
      // Stills and video share this ring and each can bring its own end marker. A marker ends the
      // track when its own kind was sent, or when nothing was sent at all. With only video sent, a
      // still marker is passed over, untaken, and the search goes on behind it.
      if ((still_end && rec->still_sent) || (!still_end && rec->video_sent) || (!rec->still_sent && !rec->video_sent)) {
        // MAX_TIMESTAMP doubles as the flag for a finished track; fmt_custommux_process tests it
        // on both tracks.
        m->vdts = MAX_TIMESTAMP;
        printk("muxer EOS %x %d", static_cast<unsigned>(d->info), static_cast<int>(m->vcount));
        mw_frame_take(m->frames, m->video_obj, d);
        return 0;
      }
      ++pos;
      continue;
    }
    if (type == 0 || type == BITS_TYPE_PRIMARY) {
      if (custommux_send(m->p_sink, m->sink, CUSTOMMUX_KIND_STILL, d, 0, m->video_base, m->video_limit) != 0) return -1;
      mw_frame_take(m->frames, m->video_obj, d);
      rec->still_sent = 1;
      continue;
    }
    const int64_t ext = fmt_mux_extend_ts(&m->ts, d->pts);
    // Makes the time relative to the movie's start: an extended time of 90000 with start_ts 81000
    // goes out as 9000.
    const uint32_t pts = static_cast<uint32_t>(ext - m->start_ts);
    const bits_info_t* d2 = nullptr;
    uint32_t pos2 = pos + 1;
    if (d->first_field()) {
      d2 = next_untaken(m, m->video_obj, &pos2);
      // Checked before the first field is sent, so nothing has been taken yet and a later call
      // finds the whole pair again.
      if (d2 == nullptr || d2->eos()) return FMT_NOT_READY;  // the second field is not there yet
    }
    if (custommux_send(m->p_sink, m->sink, CUSTOMMUX_KIND_VIDEO, d, pts, m->video_base, m->video_limit) != 0) return -1;
    mw_frame_take(m->frames, m->video_obj, d);
    if (d2 != nullptr) {
      if (custommux_send(m->p_sink, m->sink, CUSTOMMUX_KIND_VIDEO, d2, pts + m->frame_tick / 4, m->video_base,
                         m->video_limit) != 0)
        return -1;
      mw_frame_take(m->frames, m->video_obj, d2);
    }
    rec->video_sent = 1;
    ++m->vcount;
    // Worked out from the total count rather than by adding up steps, so rounding does not build
    // up. The new vdts is the time at which the next frame is due; a field pair counts once.
    m->vdts = static_cast<uint64_t>(m->vcount * tick90) + m->vdts_ini;
  }
  return 0;
}

int movie_audio(fmt_movie_t* m, uint32_t count) {
  const uint32_t limit = count == 0 ? 0 : 3 * count + 1;
  uint32_t pos = 1;
  for (uint32_t done = 0; limit == 0 || done < limit; ++done) {
    const bits_info_t* d = next_untaken(m, m->audio_obj, &pos);
    if (d == nullptr) return FMT_NOT_READY;
    if (d->eos()) {
      m->adts = MAX_TIMESTAMP;
      mw_frame_take(m->frames, m->audio_obj, d);
      return 0;
    }
    // adts still holds the end of the previous frame here, which is this frame's start; it moves
    // on only after the send.
    if (custommux_send(m->p_sink, m->sink, CUSTOMMUX_KIND_STILL, d, static_cast<uint32_t>(m->adts), m->audio_base,
                       m->audio_limit) != 0)
      return -1;
    mw_frame_take(m->frames, m->audio_obj, d);
    ++m->acount;
    // Keeps the division below defined when the movie gives no sample rate.
    const uint32_t rate = m->audio_rate ? m->audio_rate : 1;
    // Also derived from the total count. With 1024 samples at 44100 Hz and audio_start 0, adts is
    // 2089 after one frame and 4179 after two, where adding truncated steps would give 4178.
    m->adts = m->audio_start + static_cast<uint64_t>(static_cast<double>(m->acount) * audio_spf(m) * 90000 / rate);
  }
  return 0;
}

// Works on the head of the ring alone: releasing a sent frame brings the next one to position 1,
// so no search for untaken frames is needed. A count of 3 allows 5 passes (9 / 2 + 1 in integers).
// The end marker is not released, and a failed frame stays at the head with write_error set.
int sound(fmt_sound_t* a, uint32_t count) {
  const uint32_t limit = count == 0 ? 0 : 3 * count / 2 + 1;
  for (uint32_t done = 0; limit == 0 || done < limit; ++done) {
    (void)a->sink->length(a->sink_ctx);
    const bits_info_t* d = custommux_peek(a->frames, a->iav_obj, 1);
    if (d == nullptr || d->empty()) return FMT_NOT_READY;
    if (d->eos()) return -6;
    if (custommux_send(a->sink, a->sink_ctx, CUSTOMMUX_KIND_SOUND, d, 0, a->bits_base, a->bits_limit) != 0) {
      a->write_error = 1;
      return -1;
    }
    mw_frame_release(a->frames, a->iav_obj);
  }
  return 0;
}

}  // namespace

const bits_info_t* custommux_peek(const MW_FRAME_OPS* frames, uint32_t obj, uint32_t n) {
  return mw_frame_peek(frames, obj, n);
}

// Announces the frame through the sink's func, then writes the payload. The descriptor lives on
// this stack frame, so a sink that needs its words later has to copy them. A sink without func
// counts as failed, and a frame of size 0 sends the descriptor alone.
int custommux_send(const STREAM_DESC* s, STREAM_CONTEXT* h, uint32_t kind, const bits_info_t* d, uint32_t pts,
                   uint32_t base, uint32_t limit) {
  const uint32_t desc[CUSTOMMUX_DESC_WORDS] = {kind, d->frame_num, pts, d->info, d->start, base, limit};
  const uint32_t size = d->size();
  int r = s->func != nullptr ? s->func(CUSTOMMUX_STREAM_FRAME, mw_arg_of(h), mw_arg_of(desc)) : -1;
  if (r >= 0 && size > 0) {
    // The frame goes to the sink in one write from its start: the sink
    // knows the ring from the descriptor and joins a frame that runs round
    // its end (the PC-camera stream sends each frame as one transfer). A
    // custom sink answers a frame it took with 0 or the size, a failure
    // with -1.
    const uintptr_t start = reinterpret_cast<uintptr_t>(dram_ptr(base));
    const uintptr_t at = fmt_frame_ptr(d, base, start);
    // limit is the last byte inside the ring, hence the + 1: base 0x1000 and limit 0x1fff make
    // 0x1000 bytes.
    const uintptr_t end = start + (limit - base + 1);
    // Only the start and the total size are checked, because a frame may wrap. In a ring of 0x1000
    // bytes, one of 0x300 bytes starting 0x100 before the end passes.
    if (at < start || at >= end || size > end - start) {
      printk("fmt_custommux_process(): frame of %x bytes at %x does not lie in its ring", static_cast<unsigned>(size),
             static_cast<unsigned>(at));
      r = -1;
    } else {
      r = s->write(h, size, reinterpret_cast<const void*>(at));
    }
  }
  if (r < 0) {
    // A frame that did not reach the sink is not counted as handed over.
    printk("fmt_custommux_process(): p_sink->write() fail.");
    mw_msgmgr_post(FMT_E_WRITE, 0, 0);
    return -1;
  }
  return 0;
}

// The slots are filled by position, so their order must follow FMT_DESC.
const FMT_DESC fmt_custommux_desc = {fmt_custommux_init,
                                     hook,
                                     hook,
                                     fmt_custommux_set,
                                     fmt_custommux_get,
                                     fmt_custommux_func,
                                     hook,
                                     fmt_custommux_open,
                                     fmt_custommux_close,
                                     fmt_custommux_process};

int fmt_custommux_init() {
  return fmt_module_start(&g_mod, sizeof(custommux_rec_t), "Custommux", "FMT_CUSTOM", FMT_E_NO_CTX);
}

int fmt_custommux_set(FMT_CONTEXT* h, uint32_t code, mw_arg value) {
  // The limit belongs to the whole module, so a call on a particular context is refused.
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  int r = 0;
  if (value == g_mod.max) {
    printk("FMT: private ctx max == vp == %d. Ignore.", static_cast<int>(value));
  } else {
    bool open = false;
    // Contexts point straight into the table through h->inst, so it may be replaced only while no
    // record is in use.
    for (uint32_t i = 0; g_mod.table != nullptr && i < g_mod.max; ++i) open = open || records()[i].used;
    custommux_rec_t* t = open ? nullptr : alloc_table(static_cast<uint32_t>(value));
    if (t == nullptr) {
      printk("FMT: allocate custommux fmt context fail");
      r = fail(FMT_E_REALLOC);
    } else {
      // The old table goes back to the pool only after the new one was obtained; a failed
      // allocation leaves the module as it was.
      if (g_mod.table != nullptr) mw_mpl_rel(MW_POOL_GENERAL, g_mod.table);
      g_mod.table = t;
      g_mod.max = static_cast<uint8_t>(value);
    }
  }
  unl_mtx(g_mod.mutex);
  return r;
}

// Gives the limit both as the return value and through out, which may be null.
int fmt_custommux_get(FMT_CONTEXT* h, uint32_t code, void* out) {
  if (h != nullptr || code != MW_FMT_MAX_CONTEXTS) return fail(FMT_E_UNKNOWN);
  loc_mtx(g_mod.mutex);
  const int v = g_mod.max;
  unl_mtx(g_mod.mutex);
  if (out != nullptr) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(v);
  return v;
}

int fmt_custommux_func(FMT_CONTEXT* h, uint32_t code, mw_arg arg) {
  if (h == nullptr) {
    switch (code) {
      // A name passes if it has an extension; which one is not looked at here.
      case MW_FMT_CHECK_EXT: return arg != 0 && fmt_get_extension(mw_ptr<const char16_t>(arg)) != nullptr ? 0 : -1;
      case MW_FMT_KEEPS_INDEX:
      // These two answer -1 as a plain no, without the error message an unknown code posts.
      case MW_FMT_COMPANION: return -1;
      case MW_FMT_GET_KIND: return FMT_CAP_MUX;
      case MW_FMT_EST_RESERVE: return 0;
      default: break;
    }
  }
  printk("CUSTOMMUX fmt_custommux_func() no such command 0x%x", static_cast<unsigned>(code));
  return fail(FMT_E_UNKNOWN);
}

int fmt_custommux_open(FMT_CONTEXT* h) {
  if (h == nullptr || h->media == nullptr || g_mod.table == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(g_mod.mutex);
  custommux_rec_t* rec = nullptr;
  for (uint16_t i = 0; i < g_mod.max; ++i) {
    if (!records()[i].used) {
      // The record is marked used while the mutex is held, so two opens cannot claim the same
      // slot.
      rec = &records()[i];
      *rec = custommux_rec_t{i, 1, 0, 0};
      break;
    }
  }
  unl_mtx(g_mod.mutex);
  if (rec == nullptr) {
    printk("TSRA custommux has too many instances");
    return fail(FMT_E_TOO_MANY);
  }
  h->inst = rec;
  // Only a movie has its sink opened here. Its timestamp state starts afresh, as movie_video
  // extends every frame time through m->ts.
  if (h->kind == FMT_KIND_MOVIE) {
    auto* m = static_cast<fmt_movie_t*>(h->media);
    isomux_reset_tracks(m);
    m->ts = FMT_TS_TRACK{};
    m->ts.scale = m->ts.scale2 = FMT_SCALE_ONE;
    m->ts.offset_disable = 1;
    m->ts.first_frame = 1;
    if (m->p_sink == nullptr || m->p_sink->open(m->sink, m->name, u"w") != 0) {
      char name[FMT_MOVIE_NAME_UNITS];
      iso_name_text(m->name, name, sizeof name);
      printk("fmt_custommux_open(): p_strio_new->open(%s) fail.", name);
      return fail(FMT_E_OPEN);
    }
  }
  return 0;
}

int fmt_custommux_close(FMT_CONTEXT* h) {
  if (h == nullptr) return fail(FMT_E_NO_CTX);
  loc_mtx(g_mod.mutex);
  // Zeroing the record clears used, which frees the slot. With inst null afterwards, a repeated
  // close changes nothing and process refuses the context.
  if (h->inst != nullptr) std::memset(h->inst, 0, sizeof(custommux_rec_t));
  h->inst = nullptr;
  unl_mtx(g_mod.mutex);
  return 0;
}

int fmt_custommux_process(FMT_CONTEXT* h, uint32_t mode, mw_arg count, mw_arg) {
  if (h == nullptr || h->media == nullptr || h->inst == nullptr) return fail(FMT_E_NO_CTX);
  auto* rec = static_cast<custommux_rec_t*>(h->inst);
  const uint32_t n = static_cast<uint32_t>(count);
  switch (h->kind) {
    case FMT_KIND_AUDIO: return sound(static_cast<fmt_sound_t*>(h->media), n);
    case FMT_KIND_MOVIE: {
      auto* m = static_cast<fmt_movie_t*>(h->media);
      // The CUSTOMMUX_AUDIO bit in the count selects the track and is masked off, so the feeder
      // sees the bare count; the bit alone means audio without a limit.
      const int r = (n & CUSTOMMUX_AUDIO) ? movie_audio(m, n & ~CUSTOMMUX_AUDIO) : movie_video(m, rec, n);
      // The first track to finish returns 0; -6 comes once both tracks carry the end mark, and
      // again on later calls while they do.
      if (m->vdts == MAX_TIMESTAMP && m->adts == MAX_TIMESTAMP) return -6;
      return r;
    }
    case FMT_KIND_IMAGE: return custommux_process_image(h->media, mode);
    default: return fail(FMT_E_UNKNOWN);
  }
}

// With no table, open fails until fmt_custommux_init has run again.
void fmt_custommux_reset() { g_mod = {0, CUSTOMMUX_MAX_DEFAULT, 0, nullptr}; }
