// The AV recorder's state machine and its state functions: preview,
// movie recording, pre-recording and the ways back.
//
// Runs on the State Transition Manager's task, inside the transition
// handler's hold of bit 0x1000.
#include <cstring>

#include "kernel.h"
#include "src/audio/enc/aenc_setup.h"
#include "src/audio/mw_audio.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/core/rec_mmgr.h"
#include "src/mw/recorder/core/rec_module.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_stm.h"
#include "src/mw/recorder/core/rec_vin.h"

namespace {

constexpr uint32_t kResPreview = 0xb8001010, kResMovie = 0xb8001011, kResCapture = 0xb8001013;
// The DSP's way into timer mode after a still (1 ms checks).
constexpr int32_t kTimerModeWaitMs = 5000;

void monitor(const rec_av_ctx_t* c, int which, uint32_t code) {
  if (c->module_id[which] != 0) mw_module_cmd(code, c->module_id[which], 0);
}

int acquire(uint32_t res) { return mw_stmgr_cmd(0xb8001005, res, static_cast<mw_arg>(rec_module.state_timeout)); }
int give_back(uint32_t res) { return mw_stmgr_cmd(0xb8001006, res, 0); }

void set_state(rec_av_ctx_t* c, uint8_t s) {
  c->blk.state = s;
  c->hdr.state = s;
}

int leave_preview(rec_av_ctx_t* c) {
  monitor(c, 1, 0xb1001007);
  monitor(c, 0, 0xb1001007);
  aenc_ain_stop_release();
  if (rec_module.vin_source != 1) QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 1, 0);
  rec_audio_path_off();
  if (rec_module.vin_source == 1) {
    QMV_sensor_img_cmd(0xb6001121, 0, 0);
  } else {
    QMV_img_algo_cmd(MW_IA_SET_CAMERA_MODE, 0, 0);
    QMV_img_algo_cmd(MW_IA_WAIT_FLAG, 1, rec_module.state_timeout);
  }
  QMV_img_algo_cmd(MW_IA_CLEAR_VALID, 0, 0);
  if (rec_module.vin_source == 1) {
    mw_wait_beep_done();
  } else {
    const uint32_t zero[4] = {0, 0, 0, 0};
    QMV_sensor_img_cmd(0xb60010e2, mw_arg_of(zero), 0);
  }
  return 0;
}

// The image-algorithm modes of a still preview, and back to the video ones.
int still_preview(rec_av_ctx_t* c) {
  if (rec_module.vin_source != 1) {
    QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 4, 0);
    QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 0x20, 0);
    QMV_img_algo_cmd(MW_IA_SET_CAMERA_MODE, 6, (c->capture_flags & 0x8) != 0 ? 8 : 0);
    QMV_img_algo_cmd(MW_IA_WAIT_FLAG, 4, rec_module.state_timeout);
  }
  c->still_mark = 1;
  return 0;
}

int video_modes(rec_av_ctx_t* c) {
  if (rec_module.vin_source != 1) {
    QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 2, 0);
    QMV_img_algo_cmd(MW_IA_SET_CAMERA_MODE, 2, 0);
    QMV_img_algo_cmd(MW_IA_WAIT_FLAG, 2, rec_module.state_timeout);
  }
  c->still_mark = 0;
  return 0;
}

enum class rec_kind_of_start { movie, prerecord, cavlc };

int movie_record(rec_av_ctx_t* c, uint32_t flags, rec_kind_of_start kind, const char* fail_get, const char* fail_rel) {
  if (c->video_only == 0 && acquire(kResMovie) != 0) printk("%s", fail_get);
  const int r = kind == rec_kind_of_start::prerecord ? rec_prerecord_start(c, flags)
                : kind == rec_kind_of_start::cavlc   ? rec_cavlc_record_start(c, flags)
                                                     : rec_movie_start(c, flags);
  if (r != 0) {
    if (c->video_only == 0 && give_back(kResMovie) != 0) printk("%s", fail_rel);
    // The recording did not start: the state stays, the failure is told.
    return -1;
  }
  return 0;
}

int prerecord_stop(rec_av_ctx_t* c) {
  if (rec_module.vin_source != 1) QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 2, 0);
  c->enc_stopped = 1;
  rec_stop_req_t req{};
  req.streams = 1;
  const int r = rec_stop_pre_recording(&req, c, rec_av_running(c));
  rec_ext_tracks_delete(c);
  if (c->blend_enable != 0) rec_blend_clear(c);
  // The image pipeline leaves the every-frame 3A of the recording for the
  // preview's modes, as after a movie.
  video_modes(c);
  c->enc_stopped = 0;
  c->prerecord_mode = 0;
  mw_mmgr_post(RMSG_DROP_MOVIE, 0, 0);
  if (r != 0) return -1;
  return 0;
}

// 10 -> 5: the recording goes on from the pre-recorded window once the mux
// side keeps it; at most REC_GOP_WAIT_MS.
int prerecord_to_record(rec_av_ctx_t* c) {
  int32_t waited = 0;
  while (c->prerecord_mode != 0x11 && waited < REC_GOP_WAIT_MS) {
    iav_wait_event_b(1, REC_DSP_EVENT_MS);
    waited += REC_DSP_EVENT_MS;
  }
  if (c->prerecord_mode != 0x11) {
    printk("REC_state: the pre-record window is not kept, the recording does not start");
    return -2;
  }
  mw_mmgr_post(RMSG_START_MOVIE, 0, 0);
  return 0;
}

// A still capture from preview or the still preview (flags 0x20000: the
// still preview first, announced as state 3; 0x40000: at once).
int still_from(rec_av_ctx_t* c, uint32_t flags) {
  if ((flags & REC_FLAG_STILL_PREVIEW) != 0) {
    still_preview(c);
    if (rec_module.vin_source != 1) QMV_img_algo_cmd(MW_IA_WAIT_FLAG, 0x20, rec_module.state_timeout);
    mw_msgmgr_post(REC_EVT_STATE + 3, 0, 0);
    return rec_av_capture(c);
  }
  if ((flags & REC_FLAG_STILL_DIRECT) != 0) return rec_av_capture(c);
  return -1;
}

// The end of a still stage: with post-processes the return waits for them
// (pending, the state stays), else the pipeline goes back to preview.
int still_back(rec_av_ctx_t* c, uint32_t flags, uint8_t pending) {
  if (c->pp_sum.any != 0) {
    c->pp_pending = pending;
    return -1;
  }
  return rec_av_capture_end(c, flags);
}

// The still end without a return to preview (3 -> 1 with the mux option
// byte 1 and no still preview's modes set): the video image-algorithm
// modes, no finishing wait, the DSP to timer mode with the still memory,
// the picture's mux context and the still object given back, the capture
// resource given back and the displays and monitors on again. A quiet
// request tells the preview here (the state machine tells it otherwise).
int quiet_still_end(rec_av_ctx_t* c, uint32_t flags) {
  video_modes(c);
  if (c->hdr.flag <= 0) {
    printk("av recorder state flag not yet create");
  } else {
    set_flg(c->hdr.flag, REC_FLG_EVENT);
    if (mw_rec_av_refer(c->hdr.index, REC_FLG_EVENT) != 0) printk("recorder_ref_flags: can't reference flag.");
  }
  mw_msgmgr_post(REC_EVT_STILL_FINISHED, 0, 0);
  if (iav_get_dsp_mode() == ENCODE_MODE && iav_get_enc_state() != ENC_UNKNOWN_STATE) {
    IAV_TIMER_MODE tm{2, 1, 1, {0, 0}, 1, 0};
    set_video_timer_mode(&tm);
  }
  rec_av_release_still_src(c);
  for (int32_t ms = 0; iav_get_enc_state() != ENC_UNKNOWN_STATE && ms < kTimerModeWaitMs; ++ms) dly_tsk(1);
  if (iav_get_enc_state() != ENC_UNKNOWN_STATE) printk("REC_state: the DSP did not enter timer mode after the still");
  for (uint32_t i = 0; c->mux != nullptr && i < c->mux->ctx_count; ++i) {
    const mmgr_ctx_t& m = c->mux->ctx[i];
    if (m.used != 0 && m.type == MMGR_CTX_IMAGE && m.slot >= 0)
      recorder_mmgr_poll_flags(MMGR_FLG_IDLE, m.slot, rec_module.mux_timeout);
  }
  if (c->jpeg_main->obj_id != 0) {
    iavobj_delete(c->jpeg_main->obj_id);
    c->jpeg_main->obj_id = 0;
  }
  c->blk.recording = 0;
  c->setup_opt = 0;
  c->pp_pending = 0;
  if ((flags & REC_FLAG_QUIET) != 0) mw_msgmgr_post(REC_EVT_STATE + uint32_t{REC_PREVIEW}, 0, 0);
  give_back(kResCapture);
  QMV_display_cmd(0xb7001023, 0, 0);
  monitor(c, 1, 0xb1001006);
  monitor(c, 0, 0xb1001006);
  if (c->blend_enable != 0) rec_blend_clear(c);
  return 0;
}

}  // namespace

namespace {

// The image pipeline's still 3A is done: the pipeline asks for the second
// still preview stage (state 3, the focus lock).
int still_done(mw_arg, mw_arg, mw_arg) { return rec_stm_post(REC_STM_STILL_PREVIEW, 0, 0); }

}  // namespace

int rec_av_enter_preview(rec_av_ctx_t* c) {
  if (rec_module.vin_source == 1) {
    // A YUV source is switched to the current input mode again; one that
    // does not take it leaves the pipeline in error, told once here.
    const int r = rec_yuv_input_switch();
    if (r < 0) {
      printk("REC_state: the YUV input does not take mode %d (%d)", static_cast<int>(rec_module.vin_mode), r);
      set_state(c, REC_ERROR);
      mw_msgmgr_post(REC_EVT_STATE + uint32_t{REC_ERROR}, 0, 0);
      return -3;
    }
    c->audio->mode = r == 0 ? 2 : 0;
  }
  // Outside the encode mode (decoding, or not booted yet) the video input's
  // programming is collected in the DSP's default commands, which the DSP
  // runs when it starts its mode: the encode mode the DSP mode request
  // below asks for.
  const bool encoding = iav_get_dsp_mode() == ENCODE_MODE;
  if (encoding) {
    if (iav_get_enc_op_mode() != TIMER_MODE && iav_get_enc_state() == ENC_IDLE_STATE) {
      IAV_TIMER_MODE tm{0, 1, 0, {0, 0}, 0, 0};
      set_video_timer_mode(&tm);
    }
  } else {
    iav_dsp_prepare(1);
  }
  rec_apply_vin(c);
  if (!encoding) iav_dsp_prepare(0);
  mw_stmgr_cmd(0xb8001005, 0xb800100b, static_cast<mw_arg>(-1));
  mw_stmgr_cmd(0xb8001007, 0, 0);
  mw_stmgr_cmd(0xb8001006, 0xb800100b, 0);
  monitor(c, 5, 0xb1001008);
  iav_irq_release();
  rec_audio_path_on();
  iav_wait_event_b(c->preview->rate_class != 0 ? c->preview->rate_class : 1, 500);
  if (rec_module.vin_source == 1) {
    QMV_sensor_img_cmd(0xb6001121, 2, 0);
  } else {
    QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 2, 0);
    QMV_img_algo_cmd(MW_IA_SET_CAMERA_MODE, 2, 0);
    QMV_img_algo_cmd(MW_IA_WAIT_FLAG, 2, rec_module.state_timeout);
  }
  QMV_img_algo_cmd(MW_IA_SET_VALID, 0, 0);
  QMV_img_algo_cmd(MW_IA_REG_STILL_DONE_CB, mw_arg_of(&still_done), 0);
  monitor(c, 1, 0xb1001006);
  if (c->brc_flag == 0) monitor(c, 0, 0xb1001006);
  c->mux_option = 0;
  return 0;
}

int rec_av_movie_stop(rec_av_ctx_t* c, uint32_t flags) {
  if (rec_module.vin_source != 1) QMV_img_algo_cmd(MW_IA_CLEAR_FLAG, 2, 0);
  c->enc_stopped = 1;
  // The interval capture of the thumbnail movie ends with the movie: the
  // mux side is told to write no further picture into it.
  if (c->gps != nullptr && c->gps->w[0] != 0) {
    c->gps->w[0] = 0;
    mw_mmgr_post(RMSG_STOP_MOVIE_THM, 0, 0);
  }
  for (int i = 0; c->piv_busy != 0 && i < REC_PIV_WAIT_MS; ++i) dly_tsk(1);
  if (c->piv_busy != 0) {
    printk("REC_state: the PIV did not end, the movie stops without it");
    c->piv_busy = 0;
  }
  rec_stop_req_t req{};
  req.wait_gop_end = 1;
  req.stop_on_i = 1;
  req.streams = 1;
  // One bounded try: a stop that failed has already ended the file with
  // what it holds, a second one would find nothing to stop.
  const int r = rec_stop_movie_recorder(&req, c, rec_av_running(c));
  // The extra tracks end with the movie: their objects and channels go.
  rec_ext_tracks_delete(c);
  if (c->blend_enable != 0) rec_blend_clear(c);
  // Back to the preview's image-algorithm modes: the recording left the
  // pipeline in its every-frame 3A mode, from which no still preview (and
  // so no photo) can start.
  video_modes(c);
  iav_wait_event_b(2, REC_DSP_EVENT_MS);
  rec_restart_vin(c);
  monitor(c, 0, 0xb1001006);
  // The thumbnail companion goes into the movie when the thumbnail kind
  // asks for it, and at every thumbnail-movie stop.
  if (c->setup_byte_b == 2 || (flags & REC_FLAG_THM_STOP) != 0) rec_thm_fold(c);
  c->enc->obj[0] = 0;
  c->enc_stopped = 0;
  c->piv_in_capture = 0;
  c->blk.recording = 0;
  if (r != 0) {
    printk("REC_state: the movie did not stop cleanly");
    return -2;
  }
  return 0;
}

int rec_av_state_machine(rec_av_ctx_t* c, uint32_t target, uint32_t flags) {
  const uint8_t from = c->blk.state;
  int r = -1;
  bool known = true;
  switch (from * 100 + target) {
    case 0 * 100 + 1:
      if (acquire(kResPreview) != 0) printk("REC_state: Can't get resource to preview");
      r = rec_av_enter_preview(c);
      break;
    case 0 * 100 + 10:
      if (acquire(kResPreview) != 0) printk("REC_state: Can't get resource to preview");
      r = rec_av_enter_preview(c);
      if (r == 0)
        r = movie_record(c, flags, rec_kind_of_start::prerecord, "REC_state: Can't get resource to MRECORD",
                         "REC_state: Can't release from MRECORD");
      break;
    case 1 * 100 + 0:
      leave_preview(c);
      give_back(kResPreview);
      r = 0;
      break;
    case 1 * 100 + 5:
      r = movie_record(c, flags, rec_kind_of_start::movie, "REC_state: Can't get resource to MRECORD",
                       "REC_state: Can't release from MRECORD");
      break;
    case 1 * 100 + 6:
      r = movie_record(c, flags, rec_kind_of_start::cavlc, "REC_state: Can't get resource to MRECORD",
                       "REC_state: Can't release from MRECORD");
      break;
    case 1 * 100 + 10:
      r = movie_record(c, flags, rec_kind_of_start::prerecord, "REC_state: Can't get resource to PRERECORD",
                       "REC_state: Can't release from PRERECORD");
      break;
    case 1 * 100 + 1:
      // Already in preview (a screen that left record mode gave up before
      // it took the DSP): the preview is told again, so that the record
      // screen coming back knows it is ready.
      r = 0;
      break;
    case 1 * 100 + 2: r = still_preview(c); break;
    case 1 * 100 + 4: r = still_from(c, flags); break;
    case 2 * 100 + 4:
      r = still_from(c, flags);
      if (r != 0) set_state(c, REC_PREVIEW);
      break;
    case 3 * 100 + 4: r = rec_av_capture(c); break;
    case 4 * 100 + 1:
      if (c->capture_flags == 0x80000) {
        QMV_display_cmd(0xb7001023, 0, 0);
        if (c->module_id[1] != 0) mw_module_cmd(0xb1001006, c->module_id[1], 0);
        if (c->module_id[0] != 0) mw_module_cmd(0xb1001006, c->module_id[0], 0);
        mw_stmgr_cmd(0xb8001006, 0xb8001013, 0);
        r = 0;
      } else {
        r = still_back(c, flags, 1);
      }
      break;
    case 4 * 100 + 11: r = rec_av_pp_stage(c, 1); break;
    case 11 * 100 + 1: r = still_back(c, flags, 1); break;
    case 11 * 100 + 12: r = rec_av_pp_stage(c, 2); break;
    case 12 * 100 + 1: r = still_back(c, flags, 2); break;
    case 12 * 100 + 13: r = rec_av_pp_stage(c, 3); break;
    case 13 * 100 + 1: r = still_back(c, flags, 3); break;
    case 2 * 100 + 1: r = video_modes(c); break;
    case 2 * 100 + 2:
    case 2 * 100 + 3: r = 0; break;
    case 3 * 100 + 1: r = c->mux_option == 1 && c->still_mark == 0 ? quiet_still_end(c, flags) : video_modes(c); break;
    case 5 * 100 + 0:
      r = rec_av_movie_stop(c, flags);
      leave_preview(c);
      if (c->video_only == 0) give_back(kResMovie);
      break;
    case 5 * 100 + 1:
      r = rec_av_movie_stop(c, flags);
      if (c->video_only == 0) give_back(kResMovie);
      break;
    case 6 * 100 + 1:
      r = rec_cavlc_record_stop(c);
      if (c->video_only == 0) give_back(kResMovie);
      break;
    case 8 * 100 + 0: r = 0; break;
    case 8 * 100 + 1:
    case 9 * 100 + 1: r = rec_av_enter_preview(c); break;
    case 10 * 100 + 0:
      r = prerecord_stop(c);
      leave_preview(c);
      if (c->video_only == 0) give_back(kResMovie);
      break;
    case 10 * 100 + 1:
      r = prerecord_stop(c);
      if (c->video_only == 0) give_back(kResMovie);
      break;
    case 10 * 100 + 5: r = prerecord_to_record(c); break;
    default: known = false; break;
  }
  if (r == 0) set_state(c, static_cast<uint8_t>(target));
  if (!known) printk("REC_state: no transition from %d to %d", static_cast<int>(from), static_cast<int>(target));
  // A refusal is told as the state the pipeline stays in (a synchronous
  // caller's command entry also reports that its target was not reached).
  if ((flags & REC_FLAG_QUIET) == 0) {
    if (r == -2) {
      mw_msgmgr_post(c->blk.state == REC_ERROR ? REC_EVT_STATE + 1 : REC_EVT_STATE + uint32_t{REC_ERROR}, 0, 0);
      set_state(c, REC_ERROR);
    } else if (r != -3) {
      mw_msgmgr_post(REC_EVT_STATE + c->blk.state, 0, 0);
    }
  } else if (r == -1) {
    mw_msgmgr_post(REC_EVT_STATE + c->blk.state, 0, 0);
  }
  if ((flags & REC_FLAG_SYNC) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
  return 0;
}
