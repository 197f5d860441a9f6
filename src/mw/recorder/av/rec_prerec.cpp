// The pre-record window: while a movie context waits idle with the
// encoder running, its oldest frames are marked taken whole IDR periods at
// a time so that the window stays within its limits; at the start of the
// recording the window is cut to the pre-record time (rounded up to IDR
// periods, plus one).
//
// Runs on the Recorder Mux Manager's task.
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/iavobj.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/av/rec_movie.h"

namespace {

struct Frame {
  uint32_t addr;
  bits_info_t d;  // a copy of the descriptor
  bool ok;
};

Frame peek(uint32_t obj, uint32_t i) {
  Frame f{};
  f.addr = iavobj_peek_next_frame(obj, i);
  if (f.addr == IAVOBJ_PEEK_REFUSED) return f;
  std::memcpy(&f.d, dram_ptr(f.addr), sizeof f.d);
  f.ok = true;
  return f;
}

uint32_t size_of(const Frame& f) { return f.d.size(); }
bool is_idr(const Frame& f) { return f.d.type() == BITS_TYPE_IDR; }
uint32_t stream_of(const Frame& f) { return f.d.stream_index(); }
bool taken(const Frame& f) { return f.d.taken(); }
void take(const Frame& f) { static_cast<bits_info_t*>(dram_ptr(f.addr))->pts = BITS_INFO_TAKEN; }

uint32_t idr_period(const fmt_movie_t* m) {
  uint32_t g = static_cast<uint32_t>(m->N) * (m->idr_interval != 0 ? m->idr_interval : 1);
  if (m->mode >= 2) g *= 2;
  return g != 0 ? g : 1;
}

uint32_t frames_per_second(const rec_movie_run_t* r, const fmt_movie_t* m) {
  uint32_t rate = r->rate;
  if (m->mode >= 2) rate *= 2;
  const uint32_t scale = r->conv[1] != 0 && r->conv[0] != 0 ? r->scale * r->conv[1] / r->conv[0] : r->scale;
  return scale != 0 ? rate / scale + 1 : 30;
}

// Frames of an object whose time lies in the dropped video time: those
// beyond the ones already skipped go (frame duration dur, 90 kHz).
void skip_frames(uint32_t obj, double vtime, double dur, uint32_t* skipped) {
  if (obj == 0 || dur <= 0) return;
  const uint64_t want = static_cast<uint64_t>(vtime / dur);
  if (want <= *skipped) return;
  uint32_t a = static_cast<uint32_t>(want - *skipped);
  const int32_t avail = iavobj_get_avail_desc_count(obj);
  if (avail >= 0 && a > static_cast<uint32_t>(avail)) a = static_cast<uint32_t>(avail);
  for (uint32_t i = 0; i < a; ++i) {
    if (iavobj_remove_next_frame(obj) != 0) break;
    ++*skipped;
  }
}

// Audio and extra-track frames that belong to the dropped video time.
void skip_audio(fmt_movie_t* m, rec_movie_run_t* r) {
  const double vtime = r->vdropped * m->vframe_dur;
  skip_frames(m->audio_obj, vtime, m->aframe_dur, &r->audio_skipped);
  for (uint32_t k = 0; k < m->misc_count && k < FMT_MOVIE_MISC_MAX; ++k)
    skip_frames(m->misc[k].obj, vtime, m->misc[k].sample_duration, &r->misc_skipped[k]);
}

}  // namespace

int rec_prerecord_upkeep(mmgr_ctx_t* ctx, uint32_t count) {
  fmt_movie_t* m = static_cast<fmt_movie_t*>(ctx->priv);
  rec_movie_run_t* r = rec_movie_run(ctx);
  rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (m == nullptr || r == nullptr) return 0;
  if (r->vdesc_limit == 0 && r->adesc_limit == 0) {
    r->vdesc_limit = get_descbuffer_length(m->video_obj) / 32;
    r->adesc_limit = m->audio_obj != 0 ? get_descbuffer_length(m->audio_obj) / 32 : 0;
  }
  if (count == 0xffff) {
    recorder_set_flags(MMGR_FLG_EOS_IDLE, ctx->slot);
    return 0;
  }
  const uint32_t vunsaved = iavobj_check_unsaved_size(r->video_buf_obj != 0 ? r->video_buf_obj : m->video_obj);
  const uint32_t aunsaved = m->audio_obj != 0 ? iavobj_check_unsaved_size(m->audio_obj) : 0;
  const int32_t an = m->audio_obj != 0 ? iavobj_get_avail_desc_count(m->audio_obj) : 0;
  const int32_t n = iavobj_get_avail_desc_count(m->video_obj);
  if (n <= 0) return 0;
  const uint32_t own = ctx->role;
  // The head of the window and the IDR pictures in it.
  uint32_t head = 0, idrs = 0;
  for (uint32_t i = 1; i <= static_cast<uint32_t>(n); ++i) {
    const Frame f = peek(m->video_obj, i);
    if (!f.ok || size_of(f) == 0 || size_of(f) == 0xffffff) break;
    if (taken(f) || stream_of(f) != own) continue;
    if (head == 0) head = i;
    if (is_idr(f)) ++idrs;
  }
  if (head == 0) return 0;
  const Frame h = peek(m->video_obj, head);
  const uint32_t period = idr_period(m);
  uint32_t g = idrs > 1 ? idrs - 1 : 0;
  const bool within = (r->pre_video == 0 || vunsaved <= r->pre_video) &&
                      (r->pre_audio == 0 || aunsaved <= r->pre_audio) && static_cast<uint32_t>(n) <= r->vdesc_limit &&
                      (r->adesc_limit == 0 || static_cast<uint32_t>(an) <= r->adesc_limit);
  // The window grows until it holds more than the pre-record time.
  const uint32_t fps = frames_per_second(r, m);
  const uint32_t keep_ms = c != nullptr ? c->prerecord_limit : 0;
  const uint32_t keep_periods = fps != 0 ? (keep_ms * fps / 1000 + period - 1) / period + 1 : 1;
  if (g <= keep_periods)
    g = 0;
  else
    g -= keep_periods;
  if (within && is_idr(h) && g == 0) {
    if (c != nullptr) c->prerecord_mode = 0x11;
    return 0;
  }
  if (!within && g == 0) g = (fps + 1) / period > 0 ? (fps + 1) / period : 1;
  // Drop whole IDR periods from the head on.
  for (uint32_t i = head; i <= static_cast<uint32_t>(n); ++i) {
    const Frame f = peek(m->video_obj, i);
    if (!f.ok || size_of(f) == 0) break;
    if (size_of(f) == 0xffffff) return 0;
    if (taken(f) || stream_of(f) != own) continue;
    if (is_idr(f) && i != head) {
      if (g == 0) break;
      dly_tsk(1);
    }
    if (is_idr(f) && g > 0 && i != head) --g;
    take(f);
    ++r->vdropped;
    ++m->vcount;
  }
  skip_audio(m, r);
  if (c != nullptr) c->prerecord_mode = 0x11;
  return 0;
}

int rec_prerecord_cut(mmgr_ctx_t* ctx) {
  fmt_movie_t* m = static_cast<fmt_movie_t*>(ctx->priv);
  rec_movie_run_t* r = rec_movie_run(ctx);
  rec_av_ctx_t* c = rec_av_ctx(ctx->handle);
  if (m == nullptr || r == nullptr || c == nullptr || c->prerecord_limit == 0) return 0;
  const uint32_t G = idr_period(m), F = frames_per_second(r, m);
  const int32_t n = iavobj_get_avail_desc_count(m->video_obj);
  uint32_t cnt = 0;
  bool seen = false;
  for (uint32_t i = 1; i <= static_cast<uint32_t>(n > 0 ? n : 0); ++i) {
    const Frame f = peek(m->video_obj, i);
    if (!f.ok || size_of(f) == 0 || size_of(f) == 0xffffff) break;
    if (taken(f) || stream_of(f) != ctx->role) continue;
    if (is_idr(f)) seen = true;
    if (seen) ++cnt;
  }
  uint32_t g = 0;
  if (cnt >= G) {
    cnt -= G;
    while (cnt >= G && F != 0 && c->prerecord_limit < cnt * 1000 / F) {
      ++g;
      cnt -= G;
    }
  }
  if (g == 0) return 0;
  bool first = true;
  for (uint32_t i = 1; i <= static_cast<uint32_t>(n); ++i) {
    const Frame f = peek(m->video_obj, i);
    if (!f.ok || size_of(f) == 0 || size_of(f) == 0xffffff) break;
    if (taken(f) || stream_of(f) != ctx->role) continue;
    if (is_idr(f) && !first) {
      if (g == 0) break;
      --g;
      dly_tsk(1);
    }
    first = false;
    take(f);
    ++r->vdropped;
  }
  skip_audio(m, r);
  return 0;
}
