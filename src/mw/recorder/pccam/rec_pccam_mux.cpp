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
#include "src/arch/arch.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/formats/iso/isomux.h"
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

// Monitors 4 and 5 of a movie on storage: 4 watches the recording (its
// role, video object, frame quota and sink stream), 5 the stream of a
// frame-mode movie's primary file.
void monitor4_5(const pccam_private_context* c, uint32_t code, const fmt_movie_t* mv) {
  const mmgr_movie_par_t* par = c->movie_par;
  if (c->monitor[3] != 0) {
    const uint32_t rec[4] = {par->role, mv != nullptr ? mv->video_obj : 0, c->mux->frame_quota, par->sink_stream};
    mw_module_cmd(code, c->monitor[3], code == 0xb1001006 ? mw_arg_of(rec) : 0);
  }
  if (c->monitor[4] != 0 && par->mode == 2 && par->role == 0) {
    const mw_arg rec[3] = {0, mw_arg_of(mv != nullptr ? mv->p_sink : nullptr),
                           mw_arg_of(mv != nullptr ? mv->sink : nullptr)};
    mw_module_cmd(code, c->monitor[4], code == 0xb1001006 ? mw_arg_of(rec) : 0);
  }
}

// The end of a run: muxer and stream closed, the slot idle, the context
// given back.
void finish(pccam_private_context* c, mmgr_ctx_t* m) {
  pccam_mux_pool_t* pool = c->mux;
  fmt_movie_t* mv = pool->movie;
  if (c->told) {
    monitor4_5(c, 0xb1001007, nullptr);
    c->told = 0;
  }
  if (m->state >= 2 && m->fmt != nullptr && pool->movie_form) {
    // The muxer closes the movie file; the stream writes it out.
    if (pool->file_open) {
      const int r = m->fmt->close(m->inst);
      printk("PCCAMMUX: movie closed (%d frames, %d)", static_cast<int>(mv->vcount), r);
    }
    mw_stream_cmd(MW_STREAM_WAIT_FREE, c->movie_par->sink_stream, 0);
  } else if (m->state >= 2 && m->fmt != nullptr) {
    if (pool->audio_inst != nullptr) m->fmt->close(pool->audio_inst);
    if (m->inst != nullptr) m->fmt->close(m->inst);
    if (mv->p_sink != nullptr && mv->sink != nullptr) mv->p_sink->close(mv->sink);
    if (mv->p_sink != nullptr && mv->p_sink->func != nullptr) mv->p_sink->func(MW_STREAM_WAIT_FREE, 0, 0);
  }
  pool->file_open = 0;
  mv->video_obj = 0;
  mv->audio_obj = 0;
  pool->sound->iav_obj = 0;
  const int slot = m->slot;
  m->state = 0;
  pool->paused = 0;
  if (slot >= 0) {
    recorder_clr_flags(MMGR_FLG_OPENED, slot);
    recorder_set_flags(MMGR_FLG_IDLE, slot);
  }
  rec_pccam_release_context(c);
  printk("PCCAMMUX: stream ended");
}

// The movie form's first data step: on a storage stream a new DCF movie
// file on the root drive, then the muxer opened (without storage the
// frames go to the stream alone). 0, or -1 with the run ended.
int movie_first_step(pccam_private_context* c, mmgr_ctx_t* m, bool storage) {
  pccam_mux_pool_t* pool = c->mux;
  fmt_movie_t* mv = pool->movie;
  if (storage) {
    const int root = mw_get_root();
    DMF_ID_PARAM h{static_cast<uint32_t>(root < 0 ? 0 : root), 2};
    std::memset(mv->name, 0, sizeof mv->name);
    const mw_arg req[5] = {2, mw_arg_of(pool->name_par), mw_arg_of(mv->name), FMT_MOVIE_NAME_UNITS, 0};
    if (root < 0 || mw_dmf_cmd(DMF_DCF_CREATE_FILE, mw_arg_of(&h), mw_arg_of(req)) < 0 || mv->name[0] == 0) {
      printk("PCCAMMUX: no movie file");
      finish(c, m);
      return -1;
    }
  }
  if (m->fmt->open(m->inst) != 0) {
    printk("PCCAMMUX: the muxer does not open the movie");
    finish(c, m);
    return -1;
  }
  pool->file_open = 1;
  // The movie's file is open: it may pause from now on.
  recorder_set_flags(MMGR_FLG_OPENED, m->slot);
  if (mv->video_obj != 0) {
    if (storage) {
      monitor4_5(c, 0xb1001006, mv);
      c->told = 1;
    }
    // The run's start time (the pause offsets count from it); the muxer
    // stamps the movie from its own first frame.
    const bits_info_t* d = mmgr_peek_desc(mv->video_obj, 1);
    if (d != nullptr && !d->empty()) pool->start_time = d->pts;
  }
  return 0;
}

// The end-of-stream markers the encoder left in an object when it stopped
// for a pause are passed over: marked as taken, the muxer skips them and
// the release takes them out of the ring.
void pass_end_markers(uint32_t obj) {
  if (obj == 0) return;
  const int32_t n = iavobj_get_avail_desc_count(obj);
  for (int32_t i = 1; i <= n; ++i) {
    const uint32_t a = iavobj_peek_next_frame(obj, static_cast<uint32_t>(i));
    if (a == IAVOBJ_PEEK_REFUSED) break;
    auto* b = static_cast<bits_info_t*>(dram_ptr(a));
    if (b->eos() && !b->taken()) b->pts = BITS_INFO_TAKEN;
  }
}

// The pause drain is done (run state 3, the muxer at the end of both
// streams): the pause offsets in 90 kHz ticks, from which the video and
// the sound go on at the resume (the pictures written at the movie's
// frame tick, the sound's frames since the last pause added to the
// sound's offset); the audio count taken so far is the release's mark, as
// the resume empties the audio object before the encoder starts again. The
// pause controls hear of it through the paused bit.
void pause_done(pccam_private_context* c, mmgr_ctx_t* m) {
  pccam_mux_pool_t* pool = c->mux;
  fmt_movie_t* mv = pool->movie;
  if (mv->video_present != 0 && mv->clock != 0)
    mv->vdts = static_cast<uint64_t>(mv->vcount) * mv->frame_tick * 90000u / mv->clock;
  if (mv->audio_type != 0 && mv->audio_rate != 0) {
    const uint64_t spf = mv->audio_type == FMT_AUDIO_AAC ? 1024u
                         : mv->audio_type == 0x2000      ? 1536u
                                                         : 576u * mv->audio_channels;
    pool->audio_off += static_cast<uint64_t>(mv->acount - pool->audio_mark) * spf * 90000u / mv->audio_rate;
    pool->audio_mark = mv->acount;
    mv->adts = pool->audio_off;
  }
  pass_end_markers(mv->video_obj);
  m->carry = 0;
  m->word = mv->acount;
  pool->paused = 1;
  recorder_set_flags(MMGR_FLG_PAUSED, m->slot);
  printk("PCCAMMUX: paused at %d pictures, vdts=%lld adts=%lld", static_cast<int>(mv->vcount),
         static_cast<long long>(mv->vdts), static_cast<long long>(mv->adts));
}

// The first data step after a resume (run state 4): the start time taken
// again from the first picture the encoder coded since, and the shift that
// moves it, and the pictures after it, to the end of the written ones. No
// picture yet: false, the step waits for the next event.
bool resume_movie(pccam_private_context* c, mmgr_ctx_t* m) {
  pccam_mux_pool_t* pool = c->mux;
  fmt_movie_t* mv = pool->movie;
  uint32_t first = 0xffffffffu;
  for (uint32_t i = 1; mv->video_obj != 0 && i <= 101; ++i) {
    const uint32_t a = iavobj_peek_next_frame(mv->video_obj, i);
    if (a == IAVOBJ_PEEK_REFUSED) break;
    const auto* b = static_cast<const bits_info_t*>(dram_ptr(a));
    if (!b->has_frame() || b->taken()) continue;
    first = b->pts;
    break;
  }
  if (mv->video_obj != 0 && first == 0xffffffffu) return false;
  m->state = 2;
  pool->paused = 0;
  if (mv->video_obj != 0) {
    pool->start_time = first;
    const uint32_t want = static_cast<uint32_t>(mv->first_pts + mv->vdts) & 0x3fffffffu;
    pool->pts_off = (first - want) & 0x3fffffffu;
    pool->vc_resume = mv->vcount;
    pool->shifted = 0;
  }
  recorder_set_flags(MMGR_FLG_OPENED, m->slot);
  printk("PCCAMMUX: resumed, pts_off=%d vdts=%lld adts=%lld", static_cast<int>(pool->pts_off),
         static_cast<long long>(mv->vdts), static_cast<long long>(mv->adts));
  return true;
}

// The time stamps of the resumed pictures the muxer has not taken yet,
// moved back by the pause (each once).
void shift_pts(pccam_mux_pool_t* pool, fmt_movie_t* mv) {
  rec_mmgr_shift_resumed_pts(mv->video_obj, pool->pts_off, mv->vcount - pool->vc_resume, &pool->shifted);
}

// One data step of a movie run: the muxer's process on what the encoders
// gave; its end of the streams ends the movie, or in run state 3 the pause
// drain.
void movie_step(pccam_private_context* c, mmgr_ctx_t* m, uint32_t param) {
  pccam_mux_pool_t* pool = c->mux;
  shift_pts(pool, pool->movie);
  int r = m->fmt->process(m->inst, kOpStream, 0, 0);
  if (m->state == 3) {
    if (r == FMT_ALL_ENDED) pause_done(c, m);
    if (r == FMT_ERR) finish(c, m);
    return;
  }
  // The stop's end of the stream: frames that do not come are not waited
  // for.
  if (param == 0xffff && r == FMT_NOT_READY) {
    printk("PCCAMMUX: the last frames did not come, the movie ends without them");
    pool->movie->vdts = pool->movie->adts = MAX_TIMESTAMP;
    r = FMT_ALL_ENDED;
  }
  if (r == FMT_ALL_ENDED || r == FMT_ERR) finish(c, m);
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
  if (c->mux->movie_form) return movie_first_step(c, m, (attr & kStorageBit) != 0);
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

namespace {

// The pool's one context taken (typed 0x20001) with its handler slot, its
// movie record cleared (the index buffer stays), the sink stream's context
// and descriptor, the format and a format instance on the record. 0 or -1.
int take_context(pccam_private_context* c, uint32_t stream, uint32_t format) {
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
  uint8_t* keep = mv->index_buffer;
  std::memset(mv, 0, sizeof *mv);
  mv->index_buffer = keep;
  mv->kind = MMGR_CTX_MOVIE;
  pool->movie_form = 0;
  pool->file_open = 0;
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
  if (mv->sink == nullptr || mw_stream_cmd(MW_STREAM_GET, stream, mw_arg_of(&mv->p_sink)) != 0 ||
      mv->p_sink == nullptr || QMV_format_cmd(MW_FMT_GET, format, mw_arg_of(&m->fmt)) != 0 || m->fmt == nullptr ||
      QMV_format_cmd(MW_FMT_CONTEXT_GET, mw_arg_of(&m->inst), 0) != 0 || m->inst == nullptr) {
    rec_pccam_release_context(c);
    return -1;
  }
  m->inst->kind = MMGR_CTX_MOVIE;
  m->inst->media = mv;
  m->inst->inst = nullptr;
  mv->frames = iavobj_frame_ops();
  return 0;
}

}  // namespace

int rec_pccam_prepare_stream(pccam_private_context* c) {
  pccam_mux_pool_t* pool = c->mux;
  if (take_context(c, c->stream, c->format) != 0) return -1;
  fmt_movie_t* mv = pool->movie;
  for (uint32_t i = 0; i < 4 && c->ext[i] != 0; ++i) mv->name[i] = c->ext[i];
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

int rec_pccam_prepare_movie(pccam_private_context* c) {
  pccam_mux_pool_t* pool = c->mux;
  const mmgr_movie_par_t* par = c->movie_par;
  if (take_context(c, par->sink_stream, par->format_id) != 0) return -1;
  fmt_movie_t* mv = pool->movie;
  pool->movie_form = 1;
  pool->paused = 0;
  pool->audio_off = 0;
  pool->audio_mark = 0;
  pool->pts_off = pool->vc_resume = pool->shifted = 0;
  pool->ctx->role = par->role;
  std::memcpy(pool->name_par, par->name, sizeof pool->name_par);
  mv->check = FMT_MOVIE_CHECK;
  mv->bitrate = par->avg_brate;
  mv->word_a = par->min_brate;
  mv->size_limit = (par->size_limit > 3750 ? 3750 : par->size_limit) * 1024;
  mv->audio_type = par->audio_type;
  if (par->audio_type != 0 && par->audio_obj != 0) {
    mv->audio_channels = par->audio_channels;
    mv->audio_bits = par->audio_bits != 0 ? par->audio_bits : 16;
    mv->audio_rate = par->audio_rate;
    mv->audio_bitrate = par->audio_bitrate != 0 ? par->audio_bitrate : par->audio_channels * 64000;
    mv->audio_spf = par->audio_spf;
    mv->audio_obj = par->audio_obj;
    mv->audio_base = get_bitbuffer_base(par->audio_obj);
    mv->audio_limit = get_bitbuffer_limit(par->audio_obj);
    mv->adts = 0;
  } else {
    mv->audio_type = 0;
    mv->adts = MAX_TIMESTAMP;
  }
  mv->video_present = 1;
  mv->video_obj = par->video_obj;
  mv->video_base = get_bitbuffer_base(par->video_obj);
  mv->video_limit = get_bitbuffer_limit(par->video_obj);
  mv->width = par->width;
  mv->height = par->height;
  mv->disp_w = par->disp_w != 0 ? par->disp_w : static_cast<uint16_t>(par->width);
  mv->disp_h = par->disp_h != 0 ? par->disp_h : static_cast<uint16_t>(par->height);
  mv->pasp_h = par->pixel_h != 0 ? par->pixel_h : 1;
  mv->pasp_v = par->pixel_v != 0 ? par->pixel_v : 1;
  mv->aspect_x = par->aspect_x;
  mv->aspect_y = par->aspect_y;
  mv->mode = static_cast<uint8_t>(par->mode != 0 ? par->mode : 1);
  mv->M = static_cast<uint8_t>(par->M);
  mv->N = static_cast<uint8_t>(par->N);
  mv->H = static_cast<uint8_t>(par->H);
  mv->idr_interval = par->idr_interval;
  mv->clock = par->rate;
  mv->frame_tick = par->scale;
  mv->gop_offset = 1;  // the encoder's GOPs begin with their anchor
  mv->frame_rate_factor = par->conv[1] != 0 ? static_cast<double>(par->conv[0]) / par->conv[1] : 1.0;
  if (mv->frame_rate_factor <= 0) mv->frame_rate_factor = 1.0;
  mv->vdts = 0;
  mv->max_vcfno = 0xffffffffu;
  pool->frame_quota = (par->max_brate >> 13) * 5;
  mv->idx = mw_index_context_get();
  mv->idx_func = mw_index_create(par->index_kind, nullptr);
  if (mv->idx == nullptr || mv->idx_func == nullptr) {
    printk("mw_pccam_rec_state: no index for the movie");
    rec_pccam_release_context(c);
    return -1;
  }
  pool->video_end = pool->audio_end = 0;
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
  if (mv->idx != nullptr) mw_index_context_release(mv->idx);
  mv->idx = nullptr;
  pool->movie_form = 0;
  if (pool->audio_inst != nullptr) QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(pool->audio_inst), 0);
  pool->audio_inst = nullptr;
  if (m->inst != nullptr) QMV_format_cmd(MW_FMT_CONTEXT_RELEASE, mw_arg_of(m->inst), 0);
  if (m->slot >= 0) mw_mmgr_unmark(m->slot);
  std::memset(m, 0, sizeof *m);
  m->slot = -1;
  c->told = 0;
}

int rec_pccam_mux_handler(uint32_t code, uint32_t param, void* slot_arg) {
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
  pccam_mux_pool_t* pool = c->mux;
  // A movie's pause controls: the pause drains the file up to the
  // encoder's end of stream and keeps it open, the resume goes on at the
  // next frames, a stop while paused ends the file with what it holds.
  if (code == RMSG_PAUSE_MOVIE) {
    if (!pool->movie_form || m->state != 2) return 0;
    recorder_wait_flags(MMGR_FLG_OPENED, rec_module.mux_timeout, m->slot);
    m->state = 3;
    pool->paused = 0;
    movie_step(c, m, 0);
    return 0;
  }
  if (code == RMSG_RESUME_MOVIE) {
    if (pool->movie_form && m->state == 3) m->state = 4;
    return 0;
  }
  if (code == RMSG_STOP_MOVIE) {
    if (!pool->movie_form || m->state != 3) return 0;
    pool->movie->vdts = pool->movie->adts = MAX_TIMESTAMP;
    const int at = m->slot;
    finish(c, m);
    if (at >= 0) recorder_set_flags(MMGR_FLG_PAUSED, at);
    return 0;
  }
  const bool video = code == IAV_MSG_VIDEO_READY || code == IAV_MSG_MJPEG_READY;
  const bool audio = code == IAV_MSG_AUDIO_READY;
  if ((!video && !audio) || m->state == 0) return 0;
  if (m->state == 1 && first_step(c, m) != 0) return 0;
  if (pool->movie_form) {
    if (m->state == 3 && pool->paused) return 0;
    if (m->state == 4 && !resume_movie(c, m)) return 0;
    movie_step(c, m, param);
    return 0;
  }
  if (m->state == 4) m->state = 2;
  if (video && !pool->video_end && m->fmt->process(m->inst, kOpStream, 0, 0) == -6) pool->video_end = 1;
  if (audio && !pool->audio_end && pool->audio_inst != nullptr &&
      m->fmt->process(pool->audio_inst, kOpStream, 0, 0) == -6)
    pool->audio_end = 1;
  if (pool->video_end && pool->audio_end) finish(c, m);
  return 0;
}
