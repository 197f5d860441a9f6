// The PC-camera recorder's mux side: the run's movie record (streaming
// form) and its mux handler "PCCAMMUX", which moves the coded pictures and
// the sound through the muxer into the stream of stream type 3.
//
// The pictures go through the muxer's movie context; the sound goes
// through an audio context of the same muxer on the same stream, so that
// the PC-camera stream sends it on the audio pipe (frames of an audio
// context) and not between the pictures on the video pipe (where the
// audio of a movie context would go).
//
// The handler runs on the Recorder Mux Manager's task; the preparation and
// the release on the State Transition Manager's task while the mux side is
// idle (the slot's idle bit).
#include <cstring>

#include "kernel.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/pccam/rec_pccam.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_mem.h"

namespace {

constexpr uint32_t kOpStream = 5;  // the muxer's process type of a PC-camera run
constexpr uint32_t kStorageBit = 1;

uint32_t frame_tick(uint32_t rate) { return rate < 2 ? 6006 : rate < 4 ? 3003 : 180000 / rate; }

void video_track(pccam_private_context* c, fmt_movie_t* mv) {
  const dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  const rec_preview_cfg_t* pv = c->pipe->preview;
  mv->video_present = 1;
  mv->video_obj = j->obj_id;
  mv->video_base = get_bitbuffer_base(j->obj_id);
  mv->video_limit = get_bitbuffer_limit(j->obj_id);
  mv->video_class = PCCAM_CODEC_MJPG;
  // Time scale 180000 with the frame duration of the JPEG set-up's rate;
  // the movie's clock 90 kHz.
  mv->clock = 180000;
  mv->frame_tick = frame_tick(j->frame_rate);
  mv->time_scale = 90000;
  mv->width = pv->enc_w;
  mv->height = pv->enc_h;
  mv->bitrate = 8000000;
  mv->M = 4;
  mv->N = 3;
  mv->frame_rate_factor = 1.0;
}

int audio_track(pccam_private_context* c, pccam_mux_pool_t* pool, const fmt_movie_t* mv) {
  fmt_sound_t* s = pool->sound;
  std::memset(s, 0, sizeof *s);
  const rec_audio_cfg_t* a = c->audio;
  s->type = MMGR_CTX_SOUND;
  s->format_param = c->format;
  s->sink = mv->p_sink;
  s->sink_ctx = mv->sink;
  s->sample_rate = a->format == 0x21 || a->format == 0x22 ? a->rate / 2 : a->rate;
  s->rate_value = a->format == 0x22 ? 1 : a->rate_code[0];
  uint32_t channels = 0;
  audio_chmode_to_count(a->chmode, &channels, nullptr, nullptr, 0);
  s->channels = channels;
  s->bits = a->bits != 0 ? a->bits : 16;
  s->iav_obj = c->audio_obj;
  s->frames = iavobj_frame_ops();
  s->bits_base = get_bitbuffer_base(c->audio_obj);
  s->bits_limit = get_bitbuffer_limit(c->audio_obj);
  if (QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&pool->audio_inst), 0) != 0 || pool->audio_inst == nullptr) {
    pool->audio_inst = nullptr;
    return -1;
  }
  pool->audio_inst->kind = MMGR_CTX_SOUND;
  pool->audio_inst->media = s;
  pool->audio_inst->inst = nullptr;
  return 0;
}

// The end of a run: muxer and stream closed, the slot idle, the context
// given back.
void finish(pccam_private_context* c, mmgr_ctx_t* m) {
  pccam_mux_pool_t* pool = c->mux;
  fmt_movie_t* mv = pool->movie;
  if (m->state >= 2 && m->fmt != nullptr) {
    if (pool->audio_inst != nullptr) m->fmt->close(pool->audio_inst);
    if (m->inst != nullptr) m->fmt->close(m->inst);
    if (mv->p_sink != nullptr && mv->sink != nullptr) mv->p_sink->close(mv->sink);
    if (mv->p_sink != nullptr && mv->p_sink->func != nullptr) mv->p_sink->func(MW_STREAM_WAIT_FREE, 0, 0);
  }
  mv->video_obj = 0;
  pool->sound->iav_obj = 0;
  const int slot = m->slot;
  m->state = 0;
  if (slot >= 0) recorder_set_flags(MMGR_FLG_IDLE, slot);
  rec_pccam_release_context(c);
  printk("PCCAMMUX: stream ended");
}

// The first data step: the stream is told apart (a storage stream would
// get a DCF movie file: no storage stream is a PC-camera sink), the muxer
// opened. 0, or -1 with the run ended.
int first_step(pccam_private_context* c, mmgr_ctx_t* m) {
  fmt_movie_t* mv = c->mux->movie;
  m->state = 2;
  mw_arg attr = 0;
  if (mv->p_sink->get == nullptr || mv->p_sink->get(nullptr, MW_STREAM_GET_ATTR, &attr) != 0 ||
      (attr & kStorageBit) == 0)
    printk("PCCAMMUX: No storage present");
  if (m->fmt->open(m->inst) != 0) {
    m->state = 1;  // nothing to close
    finish(c, m);
    return -1;
  }
  if (c->mux->audio_inst != nullptr && m->fmt->open(c->mux->audio_inst) != 0) {
    finish(c, m);
    return -1;
  }
  if (mv->video_obj != 0) {
    c->told = 1;
    const bits_info_t* d = mmgr_peek_desc(mv->video_obj, 1);
    if (d != nullptr && !d->empty()) mv->start_ts = d->pts;
  }
  return 0;
}

}  // namespace

int rec_pccam_prepare_stream(pccam_private_context* c) {
  pccam_mux_pool_t* pool = c->mux;
  mmgr_ctx_t* m = pool->ctx;
  if (m->used) {
    printk("mw_mmgr_get_context: too many instances");
    return -1;
  }
  std::memset(m, 0, sizeof *m);
  m->slot = -1;
  m->used = 1;
  m->type = MMGR_CTX_MOVIE;
  m->handle = c->hdr.index;
  fmt_movie_t* mv = pool->movie;
  std::memset(mv, 0, sizeof *mv);
  mv->kind = MMGR_CTX_MOVIE;
  m->priv = mv;
  pool->audio_inst = nullptr;
  const int slot = mw_mmgr_mark(c->hdr.pipe_id, c->hdr.index, m);
  if (slot < 0) {
    printk("mw_mmgr_get_mmgrmgr_context: too many instances");
    std::memset(m, 0, sizeof *m);
    m->slot = -1;
    return -1;
  }
  m->slot = slot;
  recorder_wait_flags(MMGR_FLG_IDLE, rec_module.state_timeout, slot);
  recorder_set_flags(MMGR_FLG_IDLE, slot);
  mv->sink = stream_context_get();
  if (mv->sink == nullptr || mw_stream_cmd(MW_STREAM_GET, c->stream, mw_arg_of(&mv->p_sink)) != 0 ||
      mv->p_sink == nullptr || QMV_format_cmd(MW_FMT_GET, c->format, mw_arg_of(&m->fmt)) != 0 || m->fmt == nullptr ||
      QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&m->inst), 0) != 0 || m->inst == nullptr) {
    rec_pccam_release_context(c);
    return -1;
  }
  m->inst->kind = MMGR_CTX_MOVIE;
  m->inst->media = mv;
  m->inst->inst = nullptr;
  for (uint32_t i = 0; i < 4 && c->ext[i] != 0; ++i) mv->name[i] = c->ext[i];
  mv->frames = iavobj_frame_ops();
  mv->size_limit = PCCAM_FILE_LIMIT_KB;
  if (c->kind != PCCAM_KIND_AUDIO_ONLY) video_track(c, mv);
  if (c->kind != PCCAM_KIND_MJPEG && audio_track(c, pool, mv) != 0) {
    rec_pccam_release_context(c);
    return -1;
  }
  pool->video_end = c->kind == PCCAM_KIND_AUDIO_ONLY ? 1 : 0;
  pool->audio_end = c->kind == PCCAM_KIND_MJPEG ? 1 : 0;
  return 0;
}

void rec_pccam_release_context(pccam_private_context* c) {
  pccam_mux_pool_t* pool = c->mux;
  mmgr_ctx_t* m = pool->ctx;
  if (!m->used) return;
  if (m->type != MMGR_CTX_MOVIE) {
    printk("ctx_type error at rel_movie_context");
    return;
  }
  fmt_movie_t* mv = pool->movie;
  if (mv->sink != nullptr) stream_context_release(mv->sink);
  mv->sink = nullptr;
  if (pool->audio_inst != nullptr) QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(pool->audio_inst), 0);
  pool->audio_inst = nullptr;
  if (m->inst != nullptr) QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(m->inst), 0);
  if (m->slot >= 0) mw_mmgr_unmark(m->slot);
  std::memset(m, 0, sizeof *m);
  m->slot = -1;
  c->told = 0;
}

int rec_pccam_mux_handler(uint32_t code, uint32_t, void* slot_arg) {
  auto* slot = static_cast<mmgr_slot_t*>(slot_arg);
  pccam_private_context* c = rec_pccam_ctx(slot->handle);
  if (c == nullptr || c->mux == nullptr) return 0;
  mmgr_ctx_t* m = c->mux->ctx;
  if (!m->used || m->type != MMGR_CTX_MOVIE || slot->ctx != m) return 0;
  if ((code == RMSG_START_MOVIE || code == RMSG_START_PRERECORD) && m->state == 0) {
    m->command = code;
    recorder_wait_flags(MMGR_FLG_IDLE, rec_module.state_timeout, m->slot);
    m->state = 1;
    return 0;
  }
  if (code == RMSG_MMGR_FLUSH_PCCAM) {
    if (m->state != 0) finish(c, m);
    return 0;
  }
  const bool video = code == IAV_MSG_VIDEO_READY || code == IAV_MSG_MJPEG_READY;
  const bool audio = code == IAV_MSG_AUDIO_READY;
  if ((!video && !audio) || m->state == 0) return 0;
  if (m->state == 1 && first_step(c, m) != 0) return 0;
  if (m->state == 4) m->state = 2;
  pccam_mux_pool_t* pool = c->mux;
  if (video && !pool->video_end && m->fmt->process(m->inst, kOpStream, 0, 0) == -6) pool->video_end = 1;
  if (audio && !pool->audio_end && pool->audio_inst != nullptr &&
      m->fmt->process(pool->audio_inst, kOpStream, 0, 0) == -6)
    pool->audio_end = 1;
  if (pool->video_end && pool->audio_end) finish(c, m);
  return 0;
}
