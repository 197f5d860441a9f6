// The video pipe's transitions between IDLE and PLAY (the DSP in decode
// mode, the resources of the resource manager, the picture-in-picture
// buffer objects) and the player's DSP waits (log tag PLYR_API).
#include <cstring>

#include "kernel.h"
#include "src/audio/mw_audio.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/base/printk.h"
#include "src/iav/dsp/ucld.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/mwcore/mw_flag.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_video.h"
#include "src/mw/system/display.h"
#include "src/mw/system/mw_resmgr.h"

namespace {

// Nonzero once plyr_wait_dsp_idle_once() has run its wait; later calls then return at once, until
// plyr_release_dsp_mark() clears it.
uint32_t g_dsp_taken;
uint8_t g_dsp_byte;

// Polls the decoder state until accept(state), at most 5000 times 1 ms
// apart. true when it came.
template <typename F>
bool poll_dec(F accept) {
  for (uint32_t i = 0; i < PLYR_WAIT_POLLS; ++i) {
    if (accept(iav_get_dec_state_locked())) return true;
    // The state is read before the first delay, so a decoder already in the wanted state costs no
    // sleep.
    dly_tsk(1);
  }
  return false;
}

bool channel_active(uint32_t ch) { return QMV_display_cmd(D1_CMD_CHECK_VOUT, ch, 1) > 0; }

// A refused video-player resource ends the transition in IDLE: another
// pipe owns the DSP.
bool idle_to_play(plyr_video_t* p) {
  p->capture[0] = p->capture[1] = 0;
  // Asked for before the DSP mode is touched: on a refusal pipe_state stays 0 and there is nothing
  // to give back.
  if (mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_VIDEO_PLAY, 0) == -1) {
    printk("PLYR_STMGR: Resource not available!");
    return false;
  }
  if (channel_active(1)) {
    static const uint32_t kRec[2] = {1, 0};
    QMV_display_cmd(D1_CMD_OUTPUT_MODE, 1, mw_arg_of(kRec));
  }
  mw_stmgr_cmd(MWRES_CMD_REQUEST, MWRES_OP_VIN, mw_arg(-1));
  mw_stmgr_cmd(MWRES_DSP_MODE, 1, 0);
  mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_VIN, 0);
  iav_irq_release();
  wait_load_ucode_done(int(UCLD_DSP_PART));
  for (uint32_t ch : {1u, 0u})
    if (channel_active(ch)) QMV_display_cmd(D1_CMD_OSD_AREA_WINDOW, ch, 0);
  plyr_wait_dsp_idle_once();
  for (int32_t& b : p->pip_buf) {
    int32_t id = -1;
    // An id is stored only when the call succeeds and yields 0 or more; otherwise the slot keeps
    // its old value.
    if (mw_ext_cmd(0xc6001011, 0, mw_arg_of(&id)) >= 0 && id >= 0) b = id;
  }
  p->pipe_state = 1;
  plyr_video_set_state(p, PLYR_V_CLOSED);
  p->player_state = 1;
  return true;
}

void play_to_idle(plyr_video_t* p) {
  mw_wait_beep_done();
  if (adec_aout_is_active()) {
    adec_aout_wait_stopped();
    adec_aout_stop_release();
  }
  const uint32_t s = plyr_video_state(p);
  if (s != PLYR_V_IDLE && s != PLYR_V_CLOSED) {
    plyr_video_trickplay(PLYR_SUB_STOP, 0, p);
    plyr_stop_dec_wait_idle();
    // The state is read again because the stop may have changed it. A stop that went through
    // plyr_video_eos() leaves STOPPED, which is neither IDLE nor CLOSED, so the objects are still
    // deleted here.
    const uint32_t s2 = plyr_video_state(p);
    if (s2 != PLYR_V_IDLE && s2 != PLYR_V_CLOSED) {
      for (int32_t* o : {&p->vobj, &p->aobj, &p->pip_obj[0], &p->pip_obj[1]})
        if (*o > 0) {
          iavobj_delete(uint32_t(*o));
          *o = -1;
        }
    }
    plyr_video_set_state(p, PLYR_V_CLOSED);
  }
  // Without this the next idle_to_play() would skip its wait for the idle DSP.
  plyr_release_dsp_mark();
  for (int32_t& b : p->pip_buf)
    if (b >= 0) {
      mw_ext_cmd(0xc6001012, mw_arg(b), 0);
      b = -1;
    }
  mw_stmgr_cmd(MWRES_CMD_LIBERATE, MWRES_OP_VIDEO_PLAY, 0);
  p->pipe_state = 0;
  plyr_video_set_state(p, PLYR_V_IDLE);
  p->player_state = 0;
}

}  // namespace

// Returns 0 even when the transition was refused; the outcome shows in pipe_state and, unless
// PLYR_PARAM_QUIET is set, in the posted state message. An unknown code is handled as a request
// for IDLE with param 0, so it stops a playing pipe and does post. No path may return before the
// final mw_flag_set().
int plyr_video_pipe_control(uint32_t code, uint32_t param, plyr_video_t* p) {
  mw_flag_wait_clear(PLYR_FLG_LOCK);
  if (code != 0xc0001100 && code != 0xc0001102) {
    printk("plyr_video_pipe_control(): Cannot handle cmd 0x%x", unsigned(code));
    code = 0xc0001100;
    param = 0;
  }
  const uint32_t target = code == 0xc0001102 ? 1 : 0;
  if (p->pipe_state == 0) {
    if (target == 1) idle_to_play(p);
  } else if (p->pipe_state == 1) {
    if (target == 0) play_to_idle(p);
  }
  if ((param & PLYR_PARAM_QUIET) == 0) plyr_post(PLYR_MSG_STATE + p->pipe_state);
  mw_flag_set(PLYR_FLG_LOCK);
  return 0;
}

// The waits end with -1 after their log line when the DSP never gets there
// (a DSP that stops answering), 0 otherwise.
int plyr_wait_dsp_idle() {
  if (poll_dec([](uint8_t s) { return s == 0; })) return 0;
  printk("PLYR_API: Cannot wait dsp idle!!");
  return -1;
}

int plyr_wait_dsp_idle_once() {
  if (g_dsp_taken) return 0;
  plyr_wait_dsp_idle();
  // Set even if the wait timed out, so the timeout is not repeated.
  g_dsp_taken = 1;
  g_dsp_byte = 0;
  return 0;
}

int plyr_release_dsp_mark() {
  g_dsp_taken = 0;
  return 0;
}

uint32_t plyr_dsp_mark() { return g_dsp_taken; }

int plyr_wait_dec_idle() {
  // State 2 is accepted as well, for plyr_video_stop_dec() when it keeps the picture; a full stop
  // waits for 0 alone.
  if (poll_dec([](uint8_t s) { return s == 0 || s == 2; })) return 0;
  printk("PLYR_API: Cannot wait dec idle!!");
  return -1;
}

int plyr_stop_dec_wait_idle() {
  iav_h264_decode_stop(0);
  return plyr_wait_dsp_idle();
}

uint32_t plyr_audio_type_to_mode(uint32_t n) {
  switch (n) {
    case 1: return 1;
    case 3:
    case 4:
    case 16:
    case 18: return 3;
    case 5:
    case 6:
    case 19:
    case 20: return 4;
    case 7:
    case 21:
    case 22: return 5;
    case 23: return 6;
    // Takes 0, 2, 8 to 15, 17 and everything above 23: 17 gives 2 although its neighbours 16 and
    // 18 give 3.
    default: return 2;
  }
}
