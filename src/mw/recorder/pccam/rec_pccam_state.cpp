// The PC-camera recorder's state machine: the state-message handler and
// the state function, which starts and stops the movie recording (state
// 5, through the AV recorder's movie set-up and stop) and the streaming
// of motion JPEG pictures and PCM sound to the PC-camera stream (6).
//
// Runs on the State Transition Manager's task. Every wait is bounded.
#include <cstring>

#include "kernel.h"
#include "src/audio/audio_task.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/enc/aenc_task.h"
#include "src/audio/iav_audio.h"
#include "src/audio/mw_audio.h"
#include "src/base/cmdline.h"
#include "src/base/printk.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_mpl.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/core/rec_vin.h"
#include "src/mw/recorder/pccam/rec_pccam.h"

namespace {

constexpr uint32_t kResAudio = 0xb8001011, kResDisplay = 0xb800100b;
constexpr uint32_t kQuiet = 0x80000;
// The MJPEG object when no buffer size was set: 2 MiB of bits, 256
// descriptors.
constexpr uint32_t kMjpegBits = 2u << 20, kMjpegDescs = 256 * 32;
// The mux side's end of a run (within the recorder's 10 s state time-out).
constexpr int32_t kStopWaitMs = 5000;
// A movie stop that keeps failing is tried again every millisecond, for
// at most this long.
constexpr int32_t kStopRetries = 2000;

bool sensor() { return rec_module.vin_source != 1; }

void set_state(pccam_private_context* c, uint8_t s) {
  c->pipe->blk.state = s;
  c->hdr.state = s;
}

void monitor(const pccam_private_context* c, int n, uint32_t code) {
  if (c->monitor[n - 1] != 0) mw_module_cmd(code, c->monitor[n - 1], 0);
}

// The image pipeline's still 3A is done: the State Transition Manager hears of it.
int algo_done(mw_arg, mw_arg, mw_arg) { return rec_stm_post(0xba001032, 0, 0); }

void img_cmd(uint32_t code, mw_arg a, mw_arg b = 0) {
  if (sensor()) QMV_img_algo_cmd(code, a, b);
}

// Step 2: the preview the pictures are coded from.
void preview(pccam_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  if (iav_get_dsp_mode() == ENCODE_MODE && iav_get_enc_state() != TIMER_MODE) {
    IAV_TIMER_MODE tm{0, 1, 0, {0, 0}, 0, 0};
    set_video_timer_mode(&tm);
  }
  rec_set_preview(v);
  rec_apply_vin(v);
  mw_stmgr_cmd(0xb8001005, kResDisplay, static_cast<mw_arg>(-1));
  mw_stmgr_cmd(0xb8001007, 0, 0);
  mw_stmgr_cmd(0xb8001006, kResDisplay, 0);
  monitor(c, 6, 0xb1001008);
  iav_irq_release();
  QMV_img_algo_cmd(0xc5001019, mw_arg_of(&algo_done), 0);
}

// The audio object and encoder of a run: 0 or -1.
int audio_setup(pccam_private_context* c) {
  rec_audio_cfg_t* a = c->audio;
  const uint32_t frame_bytes = audio_get_enc_frame_size(a->format);
  const uint32_t fs = a->mode ? a->frame_size : audio_get_enc_frame_samples(a->format);
  const uint32_t notify = a->mode ? 1 : (a->rate / 1024 != 0 ? a->rate / 1024 : 1);
  uint32_t bs = c->audio_size, desc = c->audio_desc;
  if (bs == 0 || desc == 0) {
    bs = 48u * fs * 5u;
    desc = 48u * 160u;
  }
  // The ring holds three of the encoder's reports of its largest frames in
  // whole frames.
  if (frame_bytes != 0) {
    if (bs < 3 * notify * frame_bytes) bs = 3 * notify * frame_bytes;
    bs = (bs / frame_bytes) * frame_bytes;
    if (desc < 3 * notify * 32) desc = 3 * notify * 32;
  }
  c->audio_obj = iavobj_create(bs, desc);
  if (c->audio_obj == 0) {
    printk("mw_pccam_rec_state: no audio IAV object");
    return -1;
  }
  c->audio_valid = 1;
  mw_wait_beep_done();
  aenc_setup_t s{};
  s.type = a->format;
  s.rate = a->rate;
  s.in_chmode = s.capture_chmode = s.enc_chmode = a->chmode;
  s.self_start = 1;
  s.notify_interval = notify;
  s.sample_bits = a->bits != 0 ? a->bits : 16;
  s.aac_bitrate = a->bitrate;
  s.iav_obj = c->audio_obj;
  if (iav_audio_enc_setup(&s) != 0) {
    printk("mw_pccam_rec_state: audio encoder set-up refused");
    iavobj_delete(c->audio_obj);
    c->audio_obj = 0;
    c->audio_valid = 0;
    return -1;
  }
  aenc_set_iav_obj(static_cast<uint32_t>(mmgr_queue), s.notify_interval);
  return 0;
}

// The MJPEG object: the set buffer size in whole 16 KiB and descriptors in
// whole KiB, or the default. 0 when none.
uint32_t mjpeg_object(const pccam_private_context* c) {
  uint32_t bits = c->mjpeg_size & ~0x3fffu, desc = c->mjpeg_desc & ~0x3ffu;
  if (bits == 0 || desc == 0) {
    bits = kMjpegBits;
    desc = kMjpegDescs;
  }
  if (bits > 0x4d00000u) bits = 0x4d00000u;
  return iavobj_create(bits, desc);
}

void delete_objects(pccam_private_context* c) {
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  if (j->obj_id != 0) iavobj_delete(j->obj_id);
  j->obj_id = 0;
  if (c->audio_obj != 0) iavobj_delete(c->audio_obj);
  c->audio_obj = 0;
  c->audio_valid = 0;
}

int stream_start(pccam_private_context* c) {
  img_cmd(0xc5001027, 0x10);
  c->kind = c->select == 2 ? PCCAM_KIND_AUDIO_ONLY : c->select == 1 ? PCCAM_KIND_MJPEG : PCCAM_KIND_MJPEG_AUDIO;
  ucld_wait_main();
  if (sensor()) {
    QMV_img_algo_cmd(0xc5001020, 4, 1);
    QMV_img_algo_cmd(0xc5001028, 0x10, rec_module.state_timeout);
  }
  QMV_img_algo_cmd(0xc5001007, 0, 0);
  dsp_jpeg_encode_setup_rec* j = c->jpeg_enc_setup;
  j->obj_id = c->kind != PCCAM_KIND_AUDIO_ONLY ? mjpeg_object(c) : 0;
  if (c->kind != PCCAM_KIND_AUDIO_ONLY && j->obj_id == 0) {
    printk("mw_pccam_rec_state: no MJPEG IAV object");
    return -1;
  }
  if (c->kind != PCCAM_KIND_MJPEG && audio_setup(c) != 0) {
    delete_objects(c);
    return -1;
  }
  // No time lapse while streaming.
  uint8_t* tl = c->pipe->time_lapse;
  std::memset(tl, 0, 20);
  const int32_t off = -1;
  std::memcpy(tl + 4, &off, 4);
  if (rec_pccam_prepare_stream(c) != 0) {
    printk("mw_pccam_rec_state: the PC-camera stream cannot be prepared");
    if (c->audio_obj != 0) aenc_ain_stop_release();
    delete_objects(c);
    return -1;
  }
  mw_mmgr_post(RMSG_START_PRERECORD, 0, 0);
  c->pipe->blk.recording = 1;
  if (c->kind != PCCAM_KIND_AUDIO_ONLY) {
    iav_jpeg_encode_setup(j, 0);
    iav_obj_mem_out_type(static_cast<int16_t>(mmgr_queue), j->obj_id, 1);
    dsp_mjpeg_capture_rec m{};
    m.framerate_control_M = m.framerate_control_N = 1;
    if (iav_mjpeg_capture(&m) < 0) {
      // No picture will come: the pictures' side of the run ends now.
      printk("mw_pccam_rec_state: the DSP refused the MJPEG capture");
      c->mux->video_end = 1;
    }
  }
  if (c->kind != PCCAM_KIND_MJPEG) iav_audio_enc_start();
  return 0;
}

int stream_stop(pccam_private_context* c) {
  if (c->kind != PCCAM_KIND_AUDIO_ONLY) iav_jpeg_stop();
  if (c->kind != PCCAM_KIND_MJPEG) {
    mw_wait_beep_done();
    iav_audio_enc_stop();
  }
  const int slot = c->mux->ctx->slot;
  if (slot >= 0 && recorder_mmgr_poll_flags(MMGR_FLG_IDLE, slot, kStopWaitMs) != 0)
    printk("mw_pccam_rec_state: the PC-camera stream did not end in time");
  if (c->mux->ctx->used) {
    // The mux side did not end the run: its objects go anyway.
    mw_mmgr_post(RMSG_MMGR_FLUSH_PCCAM, 0, 0);
    for (int32_t t = 0; c->mux->ctx->used && t < 2000; ++t) dly_tsk(1);
  }
  if (c->kind != PCCAM_KIND_MJPEG) audio_encode_chksta_rdy();
  aenc_ain_stop_release();
  delete_objects(c);
  c->pipe->blk.recording = 0;
  img_cmd(0xc5001027, 1);
  if (sensor()) {
    QMV_img_algo_cmd(0xc5001020, 0, 0);
    QMV_img_algo_cmd(0xc5001028, 1, rec_module.state_timeout);
  }
  QMV_img_algo_cmd(0xc5001008, 0, 0);
  c->select = 0;
  return 0;
}

// The AV movie routines work on the pipe record: its monitors are the
// first three of the kind's.
void pipe_monitors(pccam_private_context* c) {
  for (int i = 0; i < 3; ++i) c->pipe->module_id[i] = c->monitor[i];
}

// Target 5: a movie through the AV recorder's movie set-up, H.264 and,
// unless the selection is pictures only, the sound.
int movie_start(pccam_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  pipe_monitors(c);
  rec_bs_group_t video{}, audio{};
  video.w[0] = c->mjpeg_size;
  video.w[1] = c->mjpeg_thresh;
  video.w[2] = c->mjpeg_desc;
  audio.w[0] = c->audio_size;
  audio.w[1] = c->audio_thresh;
  audio.w[2] = c->audio_desc;
  rec_movie_req_t req{};
  req.index = c->hdr.index;
  req.video_only = c->select == 1 ? 1 : 0;
  req.bitstream_mode = 1;
  req.bs[0] = &video;
  req.bs[1] = &video;
  req.bs[2] = &audio;
  req.brate_form = c->brate_form;
  req.monitor = c->monitor[0];
  req.stream_mode = req.video_only;
  if (cmdline_has_value("mwaudio", "disable")) {
    printk(" --> force video only record");
    c->select = 1;
    req.video_only = 1;
    req.stream_mode = 1;
  }
  v->video_only = req.video_only;
  img_cmd(0xc5001027, 0x10);
  wait_load_ucode_done(1);
  const rec_conv_t conv{c->movie_par->conv[0], c->movie_par->conv[1]};
  if (rec_iav_reserve_setup(&req, v, &conv) != 0) {
    printk("mw_pccam_rec_state: no room for the movie");
    return -1;
  }
  req.rate_word = v->stream[0]->rate_code;
  if (rec_pccam_prepare_movie(c) != 0) {
    printk("mw_pccam_rec_state: the movie cannot be prepared");
    uint8_t running = 0;
    const rec_stop_req_t stop{0, 0, 1, 0};
    rec_stop_movie_recorder(&stop, v, &running);
    return -1;
  }
  mw_mmgr_post(RMSG_START_MOVIE, 0, 0);
  if (sensor()) {
    QMV_img_algo_cmd(0xc5001020, 4, 0);
    QMV_img_algo_cmd(0xc5001028, 0x10, rec_module.state_timeout);
  }
  if (rec_movie_enc_start(&req, v, c->mux->ctx->slot) != 0) {
    // Nothing was coded: the mux side lets its context go.
    mw_mmgr_post(RMSG_MMGR_FLUSH_PCCAM, 0, 0);
    for (int32_t t = 0; c->mux->ctx->used && t < 2000; ++t) dly_tsk(1);
    uint8_t running = 0;
    const rec_stop_req_t stop{0, 0, 1, 0};
    rec_stop_movie_recorder(&stop, v, &running);
    return -1;
  }
  v->blk.recording = 1;
  monitor(c, 2, 0xb1001006);
  monitor(c, 1, 0xb1001006);
  if (c->select == 0) monitor(c, 3, 0xb1001006);
  return 0;
}

// From 5 to 0: the encoder stopped at the end of its GOP, the file closed
// by the mux side, the objects given back.
int movie_stop(pccam_private_context* c) {
  rec_av_ctx_t* v = c->pipe;
  pipe_monitors(c);
  rec_stop_req_t req{};
  req.wait_gop_end = 1;
  req.stop_on_i = 1;
  req.streams = 1;
  int tries = 0;
  while (rec_stop_movie_recorder(&req, v, rec_av_running(v)) == -1 && ++tries < kStopRetries) dly_tsk(1);
  if (tries >= kStopRetries) printk("mw_pccam_rec_state: the movie did not stop");
  iav_wait_event_c(1, REC_DSP_EVENT_MS);
  iav_wait_event_c(1, REC_DSP_EVENT_MS);
  monitor(c, 2, 0xb1001007);
  monitor(c, 1, 0xb1001007);
  aenc_ain_stop_release();
  v->blk.recording = 0;
  img_cmd(0xc5001027, 1);
  c->select = 0;
  if (sensor()) {
    QMV_img_algo_cmd(0xc5001020, 0, 0);
    QMV_img_algo_cmd(0xc5001028, 1, rec_module.state_timeout);
  }
  return 0;
}

}  // namespace

int mw_pccam_rec_state(uint32_t target, uint32_t, int index) {
  pccam_private_context* c = rec_pccam_ctx(index);
  if (c == nullptr || (target != PCCAM_REC_STREAM && target != PCCAM_REC_MOVIE)) return -1;
  c->resource = c->select != 1 ? 1 : 0;
  if (c->resource && mw_stmgr_cmd(0xb8001005, kResAudio, static_cast<mw_arg>(rec_module.state_timeout)) != 0)
    printk("mw_pccam_rec_state: Can't get resource to MJPEG");
  preview(c);
  const int r = target == PCCAM_REC_MOVIE ? movie_start(c) : stream_start(c);
  if (r != 0 && c->resource) {
    mw_stmgr_cmd(0xb8001006, kResAudio, 0);
    c->resource = 0;
  }
  return r;
}

int rec_pccam_fctl(uint32_t code, uint32_t param, int index) {
  pccam_private_context* c = rec_pccam_ctx(index);
  if (c == nullptr) return -1;
  if (code == 0xa2000041u || code == 0xba00102eu) {
    printk(" sensor signal lose in photo pipe ");
    return 0;
  }
  if (code != REC_STM_TRANSIT) return -1;
  if (rec_kind_wait_flag(&rec_pccam_kind, index, REC_FLG_IDLE, rec_module.state_timeout) != 0) {
    if ((param & REC_FLAG_SYNC) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
    return -1;
  }
  const uint32_t target = param & 0xffffu, flags = param & 0xffff0000u;
  const uint8_t from = c->pipe->blk.state;
  int r = -1;
  if (from == PCCAM_REC_IDLE) {
    r = mw_pccam_rec_state(target, flags, index);
  } else if (from == PCCAM_REC_STREAM && target == PCCAM_REC_IDLE) {
    r = stream_stop(c);
  } else if (from == PCCAM_REC_MOVIE && target == PCCAM_REC_IDLE) {
    r = movie_stop(c);
  }
  if (r == 0 && from != PCCAM_REC_IDLE && c->resource) {
    mw_stmgr_cmd(0xb8001006, kResAudio, 0);
    c->resource = 0;
  }
  if (r == 0) set_state(c, static_cast<uint8_t>(target));
  if ((flags & kQuiet) == 0 && r != -3) mw_msgmgr_post(REC_EVT_STATE + c->pipe->blk.state, 0, 0);
  if ((flags & REC_FLAG_SYNC) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
  set_flg(c->hdr.flag, REC_FLG_IDLE);
  return 0;
}
