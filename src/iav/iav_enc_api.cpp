// The encode side of the IAV API: the timer-mode switch (see
// iav_enc_api.h; the H.264 calls are in iav_enc_h264.cpp).
#include "src/iav/iav_enc_api.h"

#include "kernel.h"
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_task.h"

namespace {
constexpr TMO kConfirmMs = 5000;

// Encode modes: DSP mode 0, 5 or 8.
bool enc_modes() {
  const uint8_t m = iav_get_dsp_mode();
  return m == ENCODE_MODE || m == 5 || m == 8;
}
}  // namespace

int iav_dsp_prepare(int on) { return dsp_set_default_config(on != 0 ? 1 : 0); }

int set_video_timer_mode(IAV_TIMER_MODE* rec) {
  if (!rec) return -1;
  if (!enc_modes()) return -1;
  if (!rec->force) {
    const uint32_t op = iav_get_enc_op_mode();
    if (op == TIMER_MODE) {
      printk("DSP is already in timer mode");
      return 0;
    }
    if (op != VIDEO_MODE && op != RJPEG_MODE) {
      printk("ERR: set_video_timer_mode API should be in VIDEO_MODE or RJPEG_MODE");
      return -1;
    }
  }
  if (rec->timer_scaler > 3) {
    printk("timer_scaler %d not supported, changed to %d", int(rec->timer_scaler), 3);
    rec->timer_scaler = 3;
  }
  const uint32_t period = 33u >> rec->timer_scaler;
  dsp_vin_timer_mode_rec cmd{};
  cmd.timer_scaler = rec->timer_scaler;
  cmd.display_opt = rec->display_opt;
  cmd.video_term_opt = rec->video_term_opt;
  if (!rec->no_wait) iav_declare_timer_mode(1);
  const int result = dsp_vin_timer_mode(&cmd);
  if (result == 0)
    iav_set_vdsp_phase(2);
  else if (result == 1)
    iav_set_vdsp_phase(1);
  iav_set_commit_delay(1, period - 2);
  printk("set_video_timer_mode API result %d", result);
  if (result < 0) {
    iav_declare_timer_mode(0);
    return -1;
  }
  if (!rec->no_wait) {
    // The message side sets the flag bit on the first entry in TIMER_MODE;
    // a DSP that never gets there is not waited for without end.
    printk("wait for entering timer mode");
    FLGPTN p = 0;
    const int flag = dsp_ctl_flag();
    if (flag <= 0 || twai_flg(ID(flag), DSP_FLAG_TIMER_MODE, TWF_ORW, &p, kConfirmMs) != E_OK) {
      iav_declare_timer_mode(0);
      printk("ERR: wait for entering timer mode time out");
      return -1;
    }
    clr_flg(ID(flag), ~FLGPTN(DSP_FLAG_TIMER_MODE));
    printk("entering timer mode successfully");
  }
  return result;
}

int iav_enter_timer_mode(IAV_TIMER_MODE* rec) {
  if (!enc_modes()) return -1;
  if (polling_dsp_enc_op_mode(VIDEO_MODE) < 0) {
    printk("ERR: poll dsp Video Mode to issue timer mode time out");
    return -1;
  }
  const int r = set_video_timer_mode(rec);
  dly_tsk(1);
  if (polling_dsp_enc_op_mode(TIMER_MODE) < 0) {
    printk("ERR: poll dsp Timer Mode after issue timer mode time out");
    return -1;
  }
  return r;
}
