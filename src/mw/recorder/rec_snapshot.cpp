// The photo recorder's snapshot: the default snapshot function that asks
// the 3A for the exposure, switches the sensor and the DSP into their still
// modes and sends MW_REC_STILL_CAPTURE back to the photo pipe, and the
// still-processing mode's post-processing set-up.
//
// Runs on the State Transition Manager's task (the still-capture state
// function calls it). Every wait is bounded.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/drivers/ssg.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/mw/core/mw_msgmgr.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/recorder/rec_flash.h"
#include "src/mw/recorder/rec_photo.h"

namespace {

constexpr int32_t kVsyncWaitMs = 5000;

uint32_t tick_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// The photo pipe's command entry for its own pipeline.
int photo_cmd(uint32_t code, mw_arg param) {
  photo_private_context* c = rec_photo_ctx(0);
  if (c == nullptr) return -1;
  return QMV_recorder_cmd(code, c->hdr.pipe_id, param);
}

// The still capture with {vsync_skip, capture select}.
int capture(uint8_t vsync_skip, uint8_t select) {
  const uint8_t req[8] = {vsync_skip, 0, 0, 0, select, 0, 0, 0};
  return photo_cmd(MW_REC_STILL_CAPTURE, mw_arg_of(req));
}

struct snap_t {
  uint8_t from_mem, still_sensor, mshutter, flash;
  uint8_t interface;
  uint8_t led;
};
snap_t g_snap;

// The snapshot in the sensor's video mode.
int snapshot_video(const snap_t& s) {
  printk("Rec_snapshot: Sensor_interface: %d M.shutter: %d", s.interface, s.mshutter);
  printk("//// %d //// rec_snapshot_video() start", static_cast<int>(tick_ms()));
  QMV_img_algo_cmd(0xc50010b0, 0, 0);
  QMV_img_algo_cmd(0xc50010c1, 0, 0);
  rec_config_still_proc_mode(0);
  photo_cmd(MW_REC_SET_ISO_MODE, 0);
  uint32_t info[8] = {};
  QMV_sensor_img_cmd(0xb6001010, mw_arg_of(info), 0);
  const int r = QMV_sensor_img_cmd(0xb600101e, 0, 0);
  QMV_img_algo_cmd(0xc5001025, static_cast<mw_arg>(r), 0);
  photo_cmd(MW_REC_APPLY_SENSOR_WINDOW, 0);
  IAV_TIMER_MODE tm{3, 1, 0, {0, 0}, 0, 0};
  const int t = QMV_recorder_cmd(MW_REC_TO_TIMER_MODE, 0, mw_arg_of(&tm));
  printk("//// %d //// after set_timer_mode %d", static_cast<int>(tick_ms()), t);
  QMV_img_algo_cmd(0xc500105a, 0, 0);
  QMV_sensor_img_cmd(0x20004, 1, 0);
  if (iav_wait_event_c(1, kVsyncWaitMs) != 0) {
    printk("rec_snapshot_default: wait VSYNC ERROR!");
    return -1;
  }
  QMV_sensor_img_cmd(0xb6001045, 1, 0);
  const int c = capture(1, 1);
  QMV_sensor_img_cmd(0xb6001045, 0, 0);
  printk("//// %d //// After 0x4001", static_cast<int>(tick_ms()));
  QMV_sensor_img_cmd(0x20005, 0, 0);
  mw_msgmgr_post(0xba000017, 0, 0);
  return c < 0 ? c : 0;
}

}  // namespace

int rec_config_still_proc_mode(uint32_t mode) {
  printk("rec_config_still_proc_mode: %d", static_cast<int>(mode));
  return 0;
}

int rec_snapshot(uint32_t index) {
  (void)index;
  printk("//// %d //// rec_snapshot() start", static_cast<int>(tick_ms()));
  QMV_img_algo_cmd(0xc50010b0, 0, 0);
  uint32_t ae[5] = {};
  QMV_img_algo_cmd(0xc500105b, index, mw_arg_of(ae));
  QMV_img_algo_cmd(0xc50010c1, index, 0);
  rec_config_still_proc_mode(ae[3]);
  photo_cmd(MW_REC_SET_ISO_MODE, ae[3]);
  IAV_TIMER_MODE tm{3, 1, 1, {0, 0}, 0, 0};
  const int r = QMV_recorder_cmd(MW_REC_TO_TIMER_MODE, 0, mw_arg_of(&tm));
  QMV_img_algo_cmd(0xc500106c, 0, 0);
  photo_cmd(MW_REC_APPLY_SENSOR_WINDOW, 0);
  if (r != -1) {
    if (QMV_recorder_cmd(MW_REC_WAIT_ENC_UNKNOWN, 0, 0) < 0)
      printk("//// %d //// Set Timer mode failed", static_cast<int>(tick_ms()));
    else
      printk("//// %d //// Timer mode activated", static_cast<int>(tick_ms()));
  }
  // The strobe: the 3A's flash index gives its time; a flash under 10 us
  // is none. The sync timer that times it runs with line 14 masked.
  const uint32_t flash_index = ae[4];
  uint32_t flash_us = flash_index != 0 && g_snap.flash ? flash_preflash_time_us(flash_index) : 0;
  if (flash_us < 10) flash_us = 0;
  const bool strobe = flash_us != 0 && g_snap.led == 0;
  bool masked = false;
  if (strobe || g_snap.mshutter) {
    dis_int(SSG_LINE);
    masked = true;
    ssg_set_timing(1, 0xffffffffu, 0xffffffffu);
    ssg_enable(1);
  }
  if (strobe) {
    flash_pwm_init();
    if (flash_get_drive_mode() == 1)
      flash_set_preflash_index(flash_index);
    else
      flash_set_ssg_timer(flash_us);
  }
  const int delay = strobe ? QMV_sensor_img_cmd(g_snap.mshutter ? 0x20008 : 0x20007, 0, 0) : 0;
  const uint32_t training = 0;
  const uint32_t res[5] = {6, 1, 1, training, 0};
  mw_stmgr_cmd(0xb8001009, mw_arg_of(res), 0);
  if (iav_wait_event_c(1, kVsyncWaitMs) != 0) {
    printk("rec_snapshot_default: wait VSYNC ERROR!");
    if (masked) ena_int(SSG_LINE);
    return -1;
  }
  const int c = capture(static_cast<uint8_t>(training), 0);
  if (c != 0) iav_wait_event_c(1, kVsyncWaitMs);
  printk("//// %d //// After 0x4001", static_cast<int>(tick_ms()));
  mw_msgmgr_post(0xba000017, 0, 0);
  int fired = 0;
  if (strobe) {
    // The electronic shutter's exposure: the strobe after its delay.
    fired = rec_flash_fire(flash_get_drive_mode(), delay > 0 ? static_cast<uint32_t>(delay) : 0, 0, 0);
    QMV_sensor_img_cmd(0xffff000a, 0, 0);
    flash_charge_hook(1);
    if (fired != 0) printk("rec_snapshot: the strobe's timer did not run down");
  }
  if (masked) ena_int(SSG_LINE);
  return c < 0 ? c : fired;
}

int rec_snapshot_default(uint32_t flags, uint32_t index) {
  snap_t s{};
  s.from_mem = (flags >> 1) & 1;
  s.still_sensor = flags & 1;
  s.mshutter = (flags >> 4) & 1;
  int flash = 0;
  QMV_img_algo_cmd(0xc5001043, mw_arg_of(&flash), 0);
  printk("rec_snapshot_default : flash - %d", flash);
  s.flash = flash != 0 ? 1 : 0;
  uint8_t type = 0;
  flash_get_type(&type);
  s.led = s.flash && type == 1 ? 1 : 0;
  g_snap = s;
  if (s.from_mem) {
    printk("rec_snapshot_from_mem");
    QMV_img_algo_cmd(0xc50010b0, 0, 0);
    IAV_TIMER_MODE tm{3, 1, 1, {0, 0}, 0, 0};
    QMV_recorder_cmd(MW_REC_TO_TIMER_MODE, 0, mw_arg_of(&tm));
    photo_cmd(MW_REC_STILLPROC_FROM_MEM_LOAD_SRC, 0);
    photo_cmd(MW_REC_STILL_FROM_MEM, 0);
    return -1;
  }
  s.interface = 3;
  if (!s.still_sensor) return snapshot_video(s);
  return rec_snapshot(index);
}
