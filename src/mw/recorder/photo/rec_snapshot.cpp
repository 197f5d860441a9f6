// The photo recorder's snapshot: the default snapshot function that asks
// the 3A for the exposure, chooses the electronic or the mechanical
// shutter and the flash, switches the sensor and the DSP into their still
// modes, times shutter and strobe on the sensor-sync timer and sends
// MW_REC_STILL_CAPTURE back to the photo pipe; the strobe trigger
// interrupt; and the still-processing mode's post-processing set-up.
//
// Runs on the State Transition Manager's task (the still-capture state
// function calls it). Every wait is bounded; between the sensor trigger
// and the strobe nothing sleeps.
#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/drivers/gpio.h"
#include "src/drivers/irq.h"
#include "src/drivers/ssg.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/photo/rec_flash.h"
#include "src/mw/recorder/photo/rec_photo.h"

namespace {

constexpr int32_t kVsyncWaitMs = 5000;
constexpr uint32_t kTriggerBase = 0x40;  // interrupt line of trigger line 0
constexpr uint32_t kMinFlashUs = 10;
constexpr uint32_t kLateMs = 30;

// The snapshot's state: what the flags, the 3A and the sensor decided for
// this shot and the timer values that time it.
struct snapshot_state_t {
  uint8_t timer_calibrated;
  uint8_t led_flash;
  uint8_t trigger_line;
  uint8_t trigger_armed;
  uint8_t drive_mode;
  uint8_t from_mem, still_sensor, mshutter;
  uint8_t interface;
  uint8_t flash;
  uint32_t sensor_value;
  uint32_t flash_delay, flash_time;  // ticks
  int32_t pp_reg[3];                 // the ids of the three post-processing implementations (-1 none)
  uint8_t pp_reg_init;
  double ticks_per_us;
  uint32_t stamp[8];
  uint32_t lead, lag;  // ticks
  flash_cfg cfg;
};
snapshot_state_t snapshot_state;

uint32_t tick_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

uint32_t to_ticks(uint32_t us) { return static_cast<uint32_t>(us * snapshot_state.ticks_per_us); }
uint32_t to_us(uint32_t ticks) {
  return snapshot_state.ticks_per_us > 0.0 ? static_cast<uint32_t>(ticks / snapshot_state.ticks_per_us) : ticks;
}
// An index of an exposure record (none below 0).
uint32_t index_of(int16_t v) { return v < 0 ? 0u : static_cast<uint32_t>(v); }

uint32_t stamp(int i) { return snapshot_state.stamp[i] = flash_ssg_count(); }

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

// Exposure of a shutter index in microseconds (0 when the sensor has none).
uint32_t exposure_us(uint32_t shutter) {
  sensor_shutter_entry e{};
  return sensor_get_info5(shutter, &e) == 0 ? e.time >> 9 : 0;
}

// Line 14 masked and the sync timer free-running for the shot; the timer's
// rate is measured the first time.
void sync_timer_on() {
  dis_int(SSG_LINE);
  ssg_set_timing(1, 0xffffffffu, 0xffffffffu);
  ssg_enable(1);
  if (!snapshot_state.timer_calibrated) {
    snapshot_state.ticks_per_us = flash_ticks_per_us();
    snapshot_state.timer_calibrated = 1;
    flash_delay_us(30);
  }
}

// The sensor strobe trigger: the first edge switches the sensor's strobe
// output on, the next one off; the pin's edge is acknowledged.
void trigger_isr(uintptr_t) { rec_flash_trigger_isr(); }

// Waits for the sync timer to run from a stamp by n ticks (the counter
// counts down; a counter that reloaded meanwhile ends the wait too).
int wait_from(uint32_t from, uint32_t n) {
  const uint32_t now = flash_ssg_count();
  const uint32_t gone = from >= now ? from - now : 0;
  return gone >= n ? 0 : flash_delay_us(to_us(n - gone));
}

// The global-reset trigger (0xffff000d) with the strobe, then its release
// after one DSP period; the LED goes off.
void global_reset(bool flashing) { sensor_cmd(0xffff000d, 1, flashing ? 2 : 0); }
void global_release() {
  sensor_cmd(0xffff000d, 0, 0);
  printk("//// %d //// After reset global reset trigger", static_cast<int>(tick_ms()));
  flash_led_set(0);
}

// The strobe with its delay. The timer drive times the pulse on the sync
// counter itself, so the counter runs free again afterwards and *spent
// holds the ticks the strobe took from its call (delay and pulse).
int fire(bool strobe, uint32_t* spent) {
  *spent = 0;
  if (!strobe) return 0;
  const snapshot_state_t& s = snapshot_state;
  const int r = rec_flash_fire(s.drive_mode, s.flash_delay, s.sensor_value, s.flash_time);
  if (s.drive_mode <= 1) *spent = s.flash_delay;
  if (s.drive_mode == 0) {
    *spent += s.flash_time;
    ssg_set_timing(1, 0xffffffffu, 0xffffffffu);
    ssg_enable(1);
  }
  return r;
}

// Waits until n ticks passed since a moment `spent` ticks ago.
int wait_rest(uint32_t n, uint32_t spent) { return n > spent ? flash_delay_us(to_us(n - spent)) : 0; }

// The snapshot in the sensor's video mode.
int snapshot_video() {
  snapshot_state_t& s = snapshot_state;
  printk("Rec_snapshot: Sensor_interface: %d M.shutter: %d", s.interface, s.mshutter);
  printk("//// %d //// rec_snapshot_video() start", static_cast<int>(tick_ms()));
  QMV_img_algo_cmd(0xc50010b0, 0, 0);
  QMV_img_algo_cmd(0xc50010c1, 0, 0);
  rec_config_still_proc_mode(0);
  photo_cmd(MW_REC_SET_ISO_MODE, 0);
  const bool masked = s.mshutter || s.flash;
  if (masked) sync_timer_on();
  uint32_t info[8] = {};
  QMV_sensor_img_cmd(0xb6001010, mw_arg_of(info), 0);
  const int r = QMV_sensor_img_cmd(0xb600101e, 0, 0);
  QMV_img_algo_cmd(0xc5001025, static_cast<mw_arg>(r), 0);
  photo_cmd(MW_REC_APPLY_SENSOR_WINDOW, 0);
  IAV_TIMER_MODE tm{3, 1, 0, {0, 0}, 0, 0};
  const int t = QMV_recorder_cmd(MW_REC_TO_TIMER_MODE, 0, mw_arg_of(&tm));
  printk("//// %d //// after set_timer_mode %d", static_cast<int>(tick_ms()), t);
  ae_info ae{};
  QMV_img_algo_cmd(0xc500105a, 0, mw_arg_of(&ae));
  sensor_set_shutter(1, 1);
  sensor_cmd(0x20004, 0, 0);
  int c = -1;
  if (iav_wait_event_c(1, kVsyncWaitMs) != 0) {
    printk("rec_snapshot_default: wait VSYNC ERROR!");
  } else {
    QMV_sensor_img_cmd(0xb6001045, 1, 0);
    c = capture(1, 1);
    QMV_sensor_img_cmd(0xb6001045, 0, 0);
    printk("//// %d //// After 0x4001", static_cast<int>(tick_ms()));
    sensor_cmd(0x20005, index_of(ae.shutter_index), 0);
    mw_msgmgr_post(0xba000017, 0, 0);
  }
  if (masked) ena_int(SSG_LINE);
  return c < 0 ? -1 : 0;
}

}  // namespace

void rec_flash_trigger_isr() {
  snapshot_state_t& s = snapshot_state;
  if (!s.trigger_armed) {
    sensor_cmd(0xffff000a, 1, 0);
    s.trigger_armed = 1;
  } else {
    sensor_cmd(0xffff000a, 0, 0);
  }
  ack_irq(kTriggerBase + s.trigger_line, 1);
}

namespace {

// The still post-processing implementations: 1 the 3A's still processing
// (its work runs in the image algorithms on the DSP's still events; the
// slot gives it its turn), 2 and 3 the sensor's.
int pp_algo(photo_postproc_info_t*) { return 0; }
int pp_sensor_a(photo_postproc_info_t*) { return QMV_sensor_img_cmd(0xb6001122, 0, 0); }
int pp_sensor_b(photo_postproc_info_t*) {
  QMV_sensor_img_cmd(0xb6001123, 0, 0);
  return QMV_sensor_img_cmd(0xb6001124, 0, 0);
}
const photo_postproc_impl_t kPpImpl[3] = {{pp_algo}, {pp_sensor_a}, {pp_sensor_b}};
constexpr uint32_t kPpSlot = 6;

// Implementation n (0..2) registered once with the photo pipe: its id, or
// -1.
int32_t pp_id(int n) {
  snapshot_state_t& s = snapshot_state;
  if (s.pp_reg[n] < 0) s.pp_reg[n] = photo_cmd(mw_postproc_register, mw_arg_of(&kPpImpl[n]));
  return s.pp_reg[n];
}
// {id, type, slot 6}; nothing for an implementation never registered.
void pp_set(int32_t id, uint32_t type) {
  if (id < 0) return;
  const uint32_t req[3] = {static_cast<uint32_t>(id), type, kPpSlot};
  photo_cmd(MW_REC_ENABLE_POSTPROC_FUNC, mw_arg_of(req));
}
uint32_t still_pp_flag() {
  uint32_t v = 0;
  if (QMV_img_algo_cmd(0xc5001e13, mw_arg_of(&v), 0) < 0) v = 0;
  return v;
}

}  // namespace

int rec_config_still_proc_mode(uint32_t mode) {
  snapshot_state_t& s = snapshot_state;
  if (!s.pp_reg_init) {
    s.pp_reg[0] = s.pp_reg[1] = s.pp_reg[2] = -1;
    s.pp_reg_init = 1;
  }
  const int32_t id1 = pp_id(0);
  if (still_pp_flag() == 0) {
    pp_set(id1, 0);
    QMV_recorder_cmd(MW_REC_SET_STILL_PROC_MODE, 0, 0);
  } else {
    pp_set(id1, 2);
    QMV_recorder_cmd(MW_REC_SET_STILL_PROC_MODE, 0, 1);
  }
  if (mode == 2 || mode == 3) {
    const int use = mode == 2 ? 1 : 2, other = mode == 2 ? 2 : 1;
    const int32_t id = pp_id(use);
    pp_set(s.pp_reg[other], 0);
    pp_set(id, still_pp_flag() == 0 ? 8 : 2);
  } else {
    pp_set(s.pp_reg[1], 0);
    pp_set(s.pp_reg[2], 0);
  }
  printk("rec_config_still_proc_mode: %d", static_cast<int>(mode));
  return 0;
}

int rec_snapshot(uint32_t index) {
  snapshot_state_t& s = snapshot_state;
  printk("Rec_snapshot: Sensor_interface: %d M.shutter: %d", s.interface, s.mshutter);
  printk("//// %d //// rec_snapshot() start", static_cast<int>(tick_ms()));
  // 1. The still exposure of the shot (its still exposure record): shutter,
  // gain, iris, still-processing mode and flash index.
  QMV_img_algo_cmd(0xc50010b0, 0, 0);
  ae_info ae{};
  QMV_img_algo_cmd(0xc500105b, index, mw_arg_of(&ae));
  const uint32_t shutter = index_of(ae.shutter_index), gain = index_of(ae.agc_index), iris = index_of(ae.iris_index);
  const uint32_t flash_index = ae.flash, mode = ae.kind;
  lens_set_iris(iris);
  // The shot's EXIF information: a still's (kind 0) into the record of
  // its index, the one its file reads.
  QMV_img_algo_cmd(0xc50010c1, 0, index);
  rec_config_still_proc_mode(mode);
  photo_cmd(MW_REC_SET_ISO_MODE, mode);
  // 2. Timer mode; the exposure time of the shutter index.
  IAV_TIMER_MODE tm{3, 1, 1, {0, 0}, 0, 0};
  const int r = QMV_recorder_cmd(MW_REC_TO_TIMER_MODE, 0, mw_arg_of(&tm));
  const uint32_t frame_ms = tick_ms();
  const uint32_t timing[4] = {static_cast<uint32_t>(r), iav_get_enc_word60(), frame_ms, 0};
  sensor_cmd(0x20009, shutter | gain << 16, reinterpret_cast<uintptr_t>(timing));
  QMV_img_algo_cmd(0xc500106c, 0, 0);
  uint32_t thr = 0;
  photo_cmd(MW_REC_GET_MSHUTTER_HALT_EXP_THR, mw_arg_of(&thr));
  uint32_t exposure = exposure_us(shutter);
  // 3. A short exposure needs no mechanical shutter; with flash it is the
  // flash time.
  bool flash_is_exposure = false;
  if (exposure < thr) {
    if (!s.flash)
      s.mshutter = 0;
    else
      flash_is_exposure = true;
  }
  QMV_img_algo_cmd(0xc5001025, s.mshutter ? 0x14 : 0x15, 0);
  printk("//// %d //// after STILL PREPROC %d", static_cast<int>(tick_ms()), s.mshutter ? 0x14 : 0x15);
  photo_cmd(MW_REC_APPLY_SENSOR_WINDOW, 0);
  printk("//// %d //// after IDSP cmds", static_cast<int>(tick_ms()));
  // 4. The encoder in timer mode.
  if (r != -1) {
    if (QMV_recorder_cmd(MW_REC_WAIT_ENC_UNKNOWN, 0, 0) < 0)
      printk("//// %d //// Set Timer mode failed", static_cast<int>(tick_ms()));
    else
      printk("//// %d //// Timer mode activated", static_cast<int>(tick_ms()));
  }
  sensor_cmd(0x20001, shutter, gain);
  // 5. The flash time; under 10 us there is no flash.
  uint32_t flash_us = 0;
  if (flash_index == 0) {
    s.flash = 0;
  } else if (s.flash || s.led_flash) {
    flash_us = flash_is_exposure ? exposure : flash_preflash_time_us(flash_index);
  }
  if (flash_us < kMinFlashUs) {
    s.flash = 0;
    s.led_flash = 0;
    flash_us = 0;
  }
  // 6. The sync timer for shutter and strobe, line 14 masked.
  const bool masked = s.mshutter || s.flash || s.led_flash;
  if (masked) sync_timer_on();
  s.flash_time = to_ticks(flash_us);
  // 7. The mechanical shutter opens; it closes delay us after it is told,
  // so it is told lead ticks into the exposure, or lag ticks before it.
  s.lead = s.lag = 0;
  if (s.mshutter) {
    lens_mshutter(1);
    LENS_INFO li{};
    lens_get_info(&li);
    const int d = lens_mshutter_delay(iris);
    const uint32_t delay = d > 0 ? static_cast<uint32_t>(d) : 0;
    if (delay < exposure) {
      s.lead = to_ticks(exposure - delay);
    } else {
      s.lead = to_ticks(delay);
      s.lag = to_ticks(delay - exposure);
    }
  }
  // 8. The sensor is set up for the frame after the timer mode's.
  if (tick_ms() - frame_ms > kLateMs) printk("rec_snapshot(): sensor_init timing check fail. trigger at next frame");
  // 9. The sensor's still start: SSR without, SSG with the shutter.
  if (!s.mshutter) {
    sensor_init(0x15);
    printk("//// %d //// After set_sensor_SSR", static_cast<int>(tick_ms()));
  } else {
    sensor_init(0x14);
    sensor_cmd(0x20002, 0, 0);
    printk("//// %d //// After set_sensor_SSG", static_cast<int>(tick_ms()));
  }
  sensor_set_agc(gain);
  // 10. The strobe's drive.
  bool strobe = s.flash != 0;
  if (strobe) {
    flash_pwm_init();
    if (s.drive_mode == 2) {
      free_irq(kTriggerBase + s.trigger_line, trigger_isr);
      if (request_irq(kTriggerBase + s.trigger_line, 0, trigger_isr, 0) == 0)
        enable_irq(kTriggerBase + s.trigger_line, trigger_isr);
      sensor_cmd(0xffff000b, 1, flash_index);
    } else if (s.drive_mode == 1) {
      flash_set_preflash_index(flash_index);
    } else if (s.drive_mode == 0) {
      // The pulse's count is kept for the strobe; until then the counter
      // runs free for the shutter's waits.
      flash_set_ssg_timer(flash_us);
      ssg_set_timing(1, 0xffffffffu, 0xffffffffu);
    } else {
      printk("flash mode incorrect.");
      strobe = false;
    }
    const int d = sensor_cmd(s.mshutter ? 0x20008 : 0x20007, 0, 0);
    s.flash_delay = to_ticks(d > 0 ? static_cast<uint32_t>(d) : 0);
  }
  // 11. Training frames.
  sensor_cmd(0x20004, 0, 0);
  if (!s.mshutter) s.sensor_value = 0;
  int training = sensor_cmd(0x2000a, 0, 0);
  if (training < 0) training = s.interface != 3 && s.mshutter ? 1 : 0;
  // 12. The capture.
  const uint32_t res[5] = {6, 1, 1, static_cast<uint32_t>(training), 0};
  mw_stmgr_cmd(0xb8001009, mw_arg_of(res), 0);
  int result = 0;
  bool ended = false;
  if (iav_wait_event_c(1, kVsyncWaitMs) != 0) {
    printk("rec_snapshot_default: wait VSYNC ERROR!");
    result = -1;
    ended = true;
  } else {
    const int c = capture(static_cast<uint8_t>(training), 0);
    if (c != 0) iav_wait_event_c(1, kVsyncWaitMs);
    printk("//// %d //// After 0x4001", static_cast<int>(tick_ms()));
    if (c < 0) result = c;
    if (s.led_flash) flash_led_set(1);
  }
  if (!ended) {
    // 14. The shot's exposure.
    exposure = exposure_us(shutter);
    sensor_set_shutter(s.mshutter ? 2 : 1, shutter);
    if (!s.mshutter) sensor_cmd(0x20005, shutter, 0);
    printk("//// %d //// After set shutter index %d expose_time=%dus encode_msg.PTS = %d", static_cast<int>(tick_ms()),
           static_cast<int>(shutter), static_cast<int>(exposure), static_cast<int>(iav_get_enc_word60()));
    if (training > 0) iav_wait_event_c(static_cast<uint32_t>(training), kVsyncWaitMs);
    printk("//// %d //// After training frame %d", static_cast<int>(tick_ms()), training);
    mw_msgmgr_post(0xba000017, 0, 0);
    // 15. The exposure and its end.
    int fired = 0;
    if (s.mshutter && s.lag != 0) {
      // (a) The shutter closes after the exposure would end: it is told
      // first, the exposure starts lag ticks later.
      const uint32_t t0 = stamp(0);
      printk("//// %d //// After rec_sensor_timer_start", static_cast<int>(tick_ms()));
      lens_mshutter(0);
      printk("//// %d //// After set_mechanical_shutter close", static_cast<int>(tick_ms()));
      wait_from(t0, s.lag);
      stamp(1);
      global_reset(strobe);
      uint32_t spent = 0;
      fired = fire(strobe, &spent);
      wait_rest(to_ticks(exposure), spent);
      sensor_cmd(0x2000b, 0, 0);
      iav_wait_event_c(1, kVsyncWaitMs);
      global_release();
    } else if (s.mshutter) {
      // (b) The shutter closes inside the exposure: lead ticks after its
      // start it is told, and it closes as the exposure ends.
      stamp(1);
      global_reset(strobe);
      uint32_t spent = 0;
      fired = fire(strobe, &spent);
      wait_rest(s.lead, spent);
      lens_mshutter(0);
      printk("//// %d //// After set_mechanical_shutter close", static_cast<int>(tick_ms()));
      wait_rest(to_ticks(exposure), s.lead > spent ? s.lead : spent);
      sensor_cmd(0x2000b, 0, 0);
      iav_wait_event_c(1, kVsyncWaitMs);
      global_release();
    } else {
      // (c) The electronic shutter: the strobe after its delay.
      uint32_t spent = 0;
      fired = fire(strobe, &spent);
      if (s.led_flash) {
        sensor_shutter_info si{};
        sensor_get_shutter_info(&si);
        const uint32_t longest = exposure;
        dly_tsk(static_cast<RELTIM>((longest + longest / 2) / 1000));
        flash_led_set(0);
      }
    }
    if (fired != 0) {
      printk("rec_snapshot: the strobe's timer did not run down");
      result = result != 0 ? result : fired;
    }
    // 16. After a strobe.
    if (strobe) {
      if (s.drive_mode == 2) disable_irq(kTriggerBase + s.trigger_line, trigger_isr);
      sensor_cmd(0xffff000a, 0, 0);
      s.trigger_armed = 0;
      flash_charge_hook(1);
    }
  }
  // 17.
  if (masked) ena_int(SSG_LINE);
  return result;
}

int rec_snapshot_default(uint32_t flags, uint32_t index) {
  snapshot_state_t& s = snapshot_state;
  flash_get_cfg(&s.cfg);
  uint8_t still[13] = {};
  sensor_get_still_info(still);
  s.from_mem = (flags >> 1) & 1;
  s.still_sensor = flags & 1;
  s.mshutter = (flags >> 4) & 1;
  int flash = 0;
  QMV_img_algo_cmd(0xc5001043, mw_arg_of(&flash), 0);
  printk("rec_snapshot_default : flash - %d", flash);
  s.flash = flash != 0 ? 1 : 0;
  if (s.flash && s.cfg.type == 1) {
    s.led_flash = 1;
    s.flash = 0;
  } else {
    s.led_flash = 0;
  }
  const int v = QMV_sensor_img_cmd(0xb6001047, 0, 0);
  s.sensor_value = v > 0 ? static_cast<uint32_t>(v) : 0;
  s.drive_mode = static_cast<uint8_t>(s.cfg.drive_mode);
  s.trigger_line = still[2];
  if (s.from_mem) {
    printk("rec_snapshot_from_mem");
    QMV_img_algo_cmd(0xc50010b0, 0, 0);
    IAV_TIMER_MODE tm{3, 1, 1, {0, 0}, 0, 0};
    QMV_recorder_cmd(MW_REC_TO_TIMER_MODE, 0, mw_arg_of(&tm));
    photo_cmd(MW_REC_STILLPROC_FROM_MEM_LOAD_SRC, 0);
    photo_cmd(MW_REC_STILL_FROM_MEM, 0);
    return -1;
  }
  s.interface = still[0] == 1 ? 1 : 3;
  if (!s.still_sensor) return snapshot_video();
  return rec_snapshot(index);
}

void rec_snapshot_reset() { std::memset(&snapshot_state, 0, sizeof snapshot_state); }
