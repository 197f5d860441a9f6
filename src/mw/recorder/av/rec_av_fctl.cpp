// The AV kind's state-message handler: state requests to the state
// machine, the still-capture events of the DSP, the warnings of the mux
// side and the storage, and the lost video signal.
//
// Runs on the State Transition Manager's task.
#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/av/rec_movie.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/core/rec_still.h"
#include "src/mw/recorder/core/rec_stm.h"

namespace {

void monitor(const rec_av_ctx_t* c, int which, uint32_t code) {
  if (c->module_id[which] != 0) mw_module_cmd(code, c->module_id[which], 0);
}

// Both copies of the state change together; this handler decides on blk.state. The state machine
// is not run and nothing is posted, so callers announce the change themselves with REC_EVT_STATE
// plus the state number.
void set_state(rec_av_ctx_t* c, uint8_t s) {
  c->blk.state = s;
  c->hdr.state = s;
}

// Runs the state machine with the transition bit held; -1 when the bit
// could not be taken in the state wait time-out.
int transit(rec_av_ctx_t* c, int index, uint32_t target, uint32_t flags) {
  if (rec_kind_wait_flag(&rec_av_kind, index, REC_FLG_IDLE, rec_module.state_timeout) != 0) {
    // A synchronous request gets REC_FLG_REACHED on a time-out too, so the bit marks the request
    // as ended and does not prove that the target state was reached.
    if ((flags & REC_FLAG_SYNC) != 0) set_flg(c->hdr.flag, REC_FLG_REACHED);
    return -1;
  }
  rec_av_state_machine(c, target, flags);
  // The bit goes back whatever the state machine did, and 0 means only that it ran. A return added
  // before this line would keep the bit taken and let the next transit time out.
  set_flg(c->hdr.flag, REC_FLG_IDLE);
  return 0;
}

// A movie that cannot go on stops at the end of its GOP (state 1), quietly:
// the application was told why.
void stop_recording(rec_av_ctx_t* c, int index) {
  if (c->blk.state == REC_MRECORD) transit(c, index, REC_PREVIEW, REC_FLAG_QUIET);
}

// Puts the pipeline into REC_ERROR through timer mode and preview. It holds the transition bit
// itself instead of calling transit, because the steps between are not a plain state change; every
// path past the wait must reach the set_flg at the end.
int illegal_signal(rec_av_ctx_t* c, int index, uint32_t param) {
  if (rec_module.vin_source > 1) {
    printk(" sensor source no signal ");
    return 0;
  }
  printk("recavfctl_illegal_signal_handler");
  if (param != 0) return 0;
  if (rec_kind_wait_flag(&rec_av_kind, index, REC_FLG_IDLE, rec_module.state_timeout) != 0) return -1;
  monitor(c, 0, 0xb1001007);
  monitor(c, 1, 0xb1001007);
  // A running movie is stopped and its resource given back before the DSP is told to leave
  // encoding for timer mode.
  if (c->blk.state == REC_MRECORD) {
    rec_av_movie_stop(c, 0);
    mw_stmgr_cmd(0xb8001006, 0xb8001011, 0);
  }
  const uint32_t err = iav_get_error_code();
  printk("recavfctl_illegal_signal_handler to timer mode dsp error code=%d", static_cast<int>(err));
  // After DSP error 13, 14 or 15 the timer mode command is issued without blocking; the bounded
  // event wait below follows in either case.
  const uint8_t no_wait = err == 13 || err == 14 || err == 15 ? 1 : 0;
  printk(no_wait ? "issue time mode cmd non_blocking" : "issue time mode cmd blocking");
  IAV_TIMER_MODE tm{0, 0, 1, {0, 0}, no_wait, 1};
  set_video_timer_mode(&tm);
  iav_wait_event_c(2, 1000);  // the system wait 0xb0001024 (2, 1000)
  printk("recavfctl_illegal_signal_handler get_dsp_encode_op_mode %d  , 1 is video_mode, 6 is timer mode",
         static_cast<int>(iav_get_enc_op_mode()));
  QMV_sensor_img_cmd(0xb6001121, 0, 0);
  rec_av_enter_preview(c);
  monitor(c, 2, 0xb1001008);
  iav_irq_release();
  // Written after the preview entry, so that REC_ERROR is the state that remains and the one
  // announced.
  set_state(c, REC_ERROR);
  mw_msgmgr_post(REC_EVT_STATE + uint32_t{REC_ERROR}, 0, 0);
  set_flg(c->hdr.flag, REC_FLG_IDLE);
  return 0;
}

uint32_t tick_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// Still events the DSP can send before the frame's own end was handled
// (that end is posted behind the readout's report, or comes from the
// raw-capture monitor's next look): they wait until the frame has ended.
enum : uint8_t { kLateCaptureDone = 1, kLateStillEnd = 2 };

// A still kind that returns to preview at one of its events: the still
// ends, state 1 is announced.
void still_end_now(rec_av_ctx_t* c) {
  rec_av_capture_end(c, 0);
  // The state changes only after rec_av_capture_end has stopped the session, cleared the recording
  // mark and entered preview, so the application hears of state 1 when that work is over.
  set_state(c, REC_PREVIEW);
  mw_msgmgr_post(REC_EVT_STATE + 1, 0, 0);
}

}  // namespace

// Moves a still through its stages, with still_kind choosing the event that ends it. The state is
// read once on entry, so after a transit the old value in st is stale; held-back events are
// therefore replayed by calling this function again. A transit that times out is not reported:
// known codes return 0.
int rec_av_still_event(rec_av_ctx_t* c, int index, uint32_t code, uint32_t param) {
  const uint8_t st = c->blk.state;
  const bool recording = c->blk.recording != 0;
  switch (code) {
    case IAV_MSG_RAW_START:
      printk("[AV_FCTL] Rcv RAW_IMAGE_CAPTURE_START at %d ms", static_cast<int>(tick_ms()));
      mw_msgmgr_post(REC_EVT_RAW_CAPTURE_START, 0, 0);
      if (recording && st == REC_STILL_CAPTURE) {
        if (c->still_kind == 0) {
          c->capture_param = static_cast<uint8_t>(param);
          transit(c, index, REC_STILL_STAGE_1, param & REC_FLAG_MASK);
        } else if (c->still_kind == 1) {
          QMV_img_algo_cmd(MW_IA_CALC_WARP, 0, 0);
          still_end_now(c);
        }
      }
      // Re-arms the report for the next frame: whichever of RAW_DONE and FRAME_DONE comes first
      // then posts REC_EVT_STILL_DONE, and the other stays silent.
      c->capture_reported = 0;
      return 0;
    case IAV_MSG_RAW_DONE:
      if (!recording) return 0;
      if (c->capture_reported == 0) {
        mw_msgmgr_post(REC_EVT_STILL_DONE, 0, 0);
        c->capture_reported = 1;
      }
      // The raw-capture monitor tells the frames of a large capture.
      if (!rec_still_monitored(c->capture)) {
        // The order matters. With pics_left at 3, FRAME_DONE lowers it to 2 and returns to
        // REC_STILL_CAPTURE, the only state in which the RAW_START behind it can open stage 1
        // again. With pics_left at 1 no RAW_START is posted, and FRAME_DONE goes on to stage 2.
        rec_stm_post(IAV_MSG_FRAME_DONE, 0, c->hdr.pipe_id);
        if (c->pics_left > 1) rec_stm_post(IAV_MSG_RAW_START, 0, c->hdr.pipe_id);
      }
      return 0;
    case IAV_MSG_FRAME_DONE:
      if (st != REC_STILL_STAGE_1 || !recording) return 0;
      if (c->capture_reported == 0) {
        mw_msgmgr_post(REC_EVT_STILL_DONE, 0, 0);
        c->capture_reported = 1;
      }
      if (c->pics_left > 0) c->pics_left -= 1;
      if (c->pics_left != 0) {
        set_state(c, REC_STILL_CAPTURE);
        mw_msgmgr_post(REC_EVT_STATE + uint32_t{REC_STILL_CAPTURE}, 0, 0);
        return 0;
      }
      if (c->still_kind == 1) {
        still_end_now(c);
        return 0;
      }
      transit(c, index, REC_STILL_STAGE_2, 0);
      if (c->capture->output_select == 0x82) transit(c, index, REC_STILL_STAGE_3, 0);
      // If both events came early, late is 3: stage 2 is entered, CAPTURE_DONE is replayed first
      // and leads a kind 0 still to stage 3, and there the held STILL_END ends it. The bit is
      // cleared before the replay because the replay sets it again if the state is still stage 1.
      if ((c->late & kLateCaptureDone) != 0) {
        c->late &= static_cast<uint8_t>(~kLateCaptureDone);
        return rec_av_still_event(c, index, IAV_MSG_CAPTURE_DONE, 0);
      }
      if ((c->late & kLateStillEnd) != 0 && c->blk.state == REC_STILL_STAGE_3) {
        c->late &= static_cast<uint8_t>(~kLateStillEnd);
        return rec_av_still_event(c, index, IAV_MSG_STILL_END, 0);
      }
      return 0;
    case IAV_MSG_CAPTURE_DONE:
      if (st == REC_STILL_STAGE_1 && recording) {
        c->late |= kLateCaptureDone;
        return 0;
      }
      mw_msgmgr_post(REC_EVT_CAPTURE_DONE, 0, 0);
      c->capture_end_ms = tick_ms();
      if (st == REC_STILL_STAGE_2 && recording) {
        if (c->still_kind == 0) {
          transit(c, index, REC_STILL_STAGE_3, 0);
          if ((c->late & kLateStillEnd) != 0) {
            c->late &= static_cast<uint8_t>(~kLateStillEnd);
            return rec_av_still_event(c, index, IAV_MSG_STILL_END, 0);
          }
        } else if (c->still_kind == 2) {
          still_end_now(c);
        }
      }
      return 0;
    case IAV_MSG_STILL_END:
      if ((st == REC_STILL_STAGE_1 || st == REC_STILL_STAGE_2) && recording) {
        c->late |= kLateStillEnd;
        return 0;
      }
      if (st == REC_STILL_STAGE_3 && recording) {
        if (c->still_kind == 0) {
          // Stage 4 is only announced on the way: the same call ends the still and announces
          // preview.
          set_state(c, REC_STILL_STAGE_4);
          mw_msgmgr_post(REC_EVT_STATE + uint32_t{REC_STILL_STAGE_4}, 0, 0);
          still_end_now(c);
        } else if (c->still_kind == 3) {
          still_end_now(c);
        }
        // rec_av_capture_end has already done both for kinds 0 and 3; these lines cover a kind
        // that does not end at this event.
        iav_raw_cap_monitor(0, 0);
        c->blk.recording = 0;
      }
      return 0;
    case REC_STM_ADVANCE: {
      // Stage 1 advances for adv[0] equal to 2, or for adv[1] alone when adv[0] is 0; an adv[0] of
      // 1 waits for stage 2.
      const bool go = (st == REC_STILL_STAGE_1 && (c->adv[0] == 2 || (c->adv[0] == 0 && c->adv[1] != 0))) ||
                      (st == REC_STILL_STAGE_2 && c->adv[0] != 0) || (st == REC_STILL_STAGE_3 && c->adv[1] == 1);
      // The post-processing stages advance the DSP by their own summary.
      const bool pp = (st == REC_STILL_STAGE_1 && (c->pp_sum.raw == 2 || (c->pp_sum.raw == 0 && c->pp_sum.yuv != 0))) ||
                      (st == REC_STILL_STAGE_2 && c->pp_sum.raw != 0) ||
                      (st == REC_STILL_STAGE_3 && c->pp_sum.yuv != 0);
      // The two conditions are joined, so one message steps the DSP once even when both ask for
      // it.
      if ((go || pp) && iav_get_dsp_mode() == ENCODE_MODE) iav_still_capture_adv();
      return 0;
    }
    case REC_STM_PIC_END:
      // The mux side gave up the picture or met the end marker. What rec_av_capture took for the
      // capture is given back here: display setting, monitors and resource 0xb8001013.
      if (st == REC_STILL_CAPTURE) {
        QMV_display_cmd(0xb7001023, 0, 0);
        monitor(c, 0, 0xb1001006);
        monitor(c, 1, 0xb1001006);
        mw_stmgr_cmd(0xb8001006, 0xb8001013, 0);
        set_state(c, REC_PREVIEW);
        if ((param & REC_FLAG_QUIET) == 0) mw_msgmgr_post(REC_EVT_STATE + 1, 0, 0);
      }
      return 0;
    default: return -1;
  }
}

// Returns 0 for a message handled or deliberately ignored, and -1 for a missing context, an
// unknown code or a transition bit that could not be taken.
int rec_av_fctl(uint32_t code, uint32_t param, int index) {
  rec_av_ctx_t* c = rec_av_ctx(index);
  if (c == nullptr) return -1;
  const uint8_t st = c->blk.state;
  switch (code) {
    // The low 16 bits of the parameter are the target state, and the flags are masked out of the
    // same word.
    case REC_STM_TRANSIT: return transit(c, index, param & 0xffff, param & REC_FLAG_MASK);
    case REC_STM_STILL_PREVIEW: return transit(c, index, REC_STILL_PREVIEW2, 0);
    case REC_STM_THM_END: return 0;
    case REC_STM_PIC_END:
    case IAV_MSG_RAW_START:
    case IAV_MSG_RAW_DONE:
    case IAV_MSG_FRAME_DONE:
    case IAV_MSG_CAPTURE_DONE:
    case IAV_MSG_STILL_END:
    case REC_STM_ADVANCE: return rec_av_still_event(c, index, code, param);
    case REC_STM_FILE_STOP:
      if (st != REC_MRECORD && st != REC_CAVLC_RECORD) return 0;
      mw_msgmgr_post(REC_EVT_BREAK, 0, 0);
      stop_recording(c, index);
      return 0;
    case MW_REC_STM_STORAGE_FULL:
      // The application is told in any state, but stop_recording acts only on a running movie.
      mw_msgmgr_post(REC_EVT_BREAK, 0, 0);
      stop_recording(c, index);
      return 0;
    case REC_STM_FRAME_LIMIT:
      if (st != REC_MRECORD && st != REC_CAVLC_RECORD) return 0;
      mw_msgmgr_post(REC_EVT_FRAME_LIMIT, 0, 0);
      stop_recording(c, index);
      return 0;
    case MW_REC_STM_NO_SPACE:
      if (st != 0) mw_msgmgr_post(REC_EVT_NO_SPACE, 0, 0);
      return 0;
    case MW_REC_STM_WRITE_FAIL: mw_msgmgr_post(REC_EVT_WRITE_FAIL, 0, 0); return 0;
    case REC_STM_IO_LOW_SPEED: printk("SMSG_STORAGE_IO_LOW_SPEED"); [[fallthrough]];
    case IAV_MSG_UNSAVED_OVER_A:
    case IAV_MSG_JPEG_UNSAVED_OVER:
    case IAV_MSG_UNSAVED_OVER_B:
      printk(" REC: UNSAVED_OVER_THRESHOLD %x", static_cast<unsigned>(code));
      mw_msgmgr_post(REC_EVT_BUFFER_WARN, 0, 0);
      return 0;
    case IAV_MSG_UNSAVED_OVER:
      mw_msgmgr_post(REC_EVT_BUFFER_WARN, 0, 0);
      // Unlike stop_recording this asks for preview from any state, and a time-out is passed back
      // to the caller.
      return transit(c, index, REC_PREVIEW, REC_FLAG_QUIET);
    case IAV_MSG_ILLEGAL_SIGNAL:
    case REC_STM_NO_SIGNAL: return illegal_signal(c, index, param);
    // Accepted without action: the still's end is driven by the DSP's events above, not by the mux
    // side's report.
    case REC_STM_STILL_DONE:
    case IAV_MSG_IMAGE_COUNT: return 0;
    default: return -1;
  }
}
