// The flash calibration measurement (see calib_flash.h).
#include "src/img/aaa/calib_flash.h"

#include <string.h>

#include "kernel.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/manager/img_store.h"

namespace {

// Measures a main flash against the pre-flash over many video frames, and forwards the flash
// operations to the registered table. flash_cal_run loads the settings into the shared records P
// and S, arms the run with a non-zero enable and polls. flash_cal_vin_step then moves the state
// machine through charge, pre-flash, gap, main flash and evaluation, while flash_cal_luma_sample
// supplies the two brightnesses it waits for. evaluate starts another cycle or ends the run, and a
// cleared enable releases the caller, who gets the record back through put_request.
const flash_cal_ops* g_ops = nullptr;
constexpr uint32_t kFlashMode = 10;  // the sensor mode the flash is timed in
constexpr uint16_t kMode60 = 3;      // its frame-rate code of 60 fps
constexpr uint32_t kLumaDivisor = 1536;
constexpr uint32_t kSampleDelay = 3;  // frames from a flash to its brightness

// A cycle goes from kCharge to kMainLuma in this order. Further converge or sweep cycles start
// again at kCharge, so the setup of kStart is done once a run.
enum : uint8_t {
  kStart = 0,
  kCharge = 1,
  kPreflash = 2,
  kPreflashLuma = 3,
  kGap = 4,
  kMainFlash = 5,
  kMainLuma = 6,
  kDone = 7,
  kFailed = 8,
};

flash_cal_params& P = G_flash_cal_params;
flash_cal_state_t& S = flash_cal_state;

uint16_t timing_word(uint32_t off) { return load_le16(P.timing + off); }

// Needs the copy state_start saved, so a run that is still in kStart must not come here.
void restore_aaa() {
  img_aaa_ctrl c{};
  memcpy(&c, S.aaa_saved, sizeof c);
  img_set_aaa_ctrl(&c);
}

void end_run(bool ok) {
  P.enable = 0;
  P.result = ok ? FLASH_CAL_OK : FLASH_CAL_FAIL;
  S.started = 0;
  restore_aaa();
}

void state_start() {
  S.frame_count = 0;
  S.preflash_due = S.flash_due = 0;
  S.sample_frame = 0;
  // Each delay is about 2 ms short of the frame period: 25 fps has 40 ms and waits 38, 60 fps has
  // 16.7 ms and waits 15. Other rates wait as long as 30 fps.
  switch (P.status.mode_fps) {
    case 25: frame_delay_ms = 38; break;
    case 30: frame_delay_ms = 31; break;
    case 50: frame_delay_ms = 18; break;
    case 60: frame_delay_ms = 15; break;
    default: frame_delay_ms = 31; break;
  }
  img_aaa_ctrl kept{};
  img_get_aaa_ctrl(&kept);
  // The structure goes into an eight-byte array by its own size, so img_aaa_ctrl must not grow
  // beyond eight bytes.
  memcpy(S.aaa_saved, &kept, sizeof kept);
  // An all-zero control word switches the 3A algorithms off; otherwise they could move the fixed
  // shutter and gain set below, and the two brightnesses would not compare.
  img_aaa_ctrl off{};
  memcpy(S.aaa_off, &off, sizeof off);
  img_set_aaa_ctrl(&off);
  sensor_set_shutter(0, S.cal_shutter);
  sensor_set_agc(S.cal_agc);
  S.state = kCharge;
}

void fire_preflash() {
  if (S.preflash_due == 1) {
    dly_tsk(frame_delay_ms);
    flash_charge(0);
    const uint16_t level = timing_word(2);
    // The CPU is locked so that no task switch comes between setting the level and firing. The
    // delay above has to stay outside the lock, since a task may not block while it is held.
    loc_cpu();
    flash_set_pre_level(level);
    flash_fire();
    unl_cpu();
    // Only the first pre-flash of a run seeds the levels: converge starts the main flash at the
    // pre-flash level, sweep at 0. Later cycles keep the index that evaluate has moved.
    if (S.started == 0) {
      P.pre_flash_index = level;
      P.flash_index = P.enable == FLASH_CAL_CONVERGE ? level : 0;
      S.started = 1;
    }
    // A due frame counted on vin_frames but compared with stat_frames. flash_cal_run zeroes both
    // counters together, and the match relies on them advancing in step.
    S.sample_frame = S.vin_frames + kSampleDelay;
    S.preflash_due = 0;
  }
  S.timeout_count = 0;
  S.state = kPreflashLuma;
}

void fire_main() {
  if (S.flash_due == 1) {
    dly_tsk(frame_delay_ms);
    flash_charge(0);
    loc_cpu();
    flash_set_main_level(P.flash_index);
    flash_fire();
    unl_cpu();
    S.sample_frame = S.vin_frames + kSampleDelay;
    S.flash_due = 0;
  }
  S.timeout_count = 0;
  S.state = kMainLuma;
}

void evaluate() {
  if (P.enable == FLASH_CAL_CONVERGE) {
    const int16_t d = static_cast<int16_t>(P.flash_luma - P.preflash_luma);
    // Integer tolerance: a pre-flash brightness of 200 allows a difference of 40, one below 5
    // allows none.
    const int32_t tol = static_cast<int32_t>(P.preflash_luma) * 20 / 100;
    if ((d < 0 ? -d : d) <= tol) {
      S.state = kDone;
    } else {
      // With a pre-flash brightness of 200, a main flash of 245 is 45 above, so the index goes up
      // by one; 150 is 50 below, so it goes down by one.
      P.flash_index = static_cast<uint16_t>(P.flash_index + (d > 0 ? 1 : -1));
      // wait_luma takes 0 as "no reading yet", so both values are cleared before the next cycle;
      // an old one would be evaluated at once.
      P.flash_luma = P.preflash_luma = 0;
      const uint16_t max = timing_word(8), min = timing_word(10);
      if (P.flash_index > max) {
        P.flash_index = max;
        S.state = kFailed;
      } else if (P.flash_index < min) {
        P.flash_index = min;
        S.state = kFailed;
      } else {
        S.state = kCharge;
      }
    }
    // kGap leaves the counter at 1, so it is cleared here to give the next charge its full number
    // of frames.
    S.frame_count = 0;
  } else if (P.enable == FLASH_CAL_SWEEP) {
    printk(" flash_index = %3d, pre_flash_index = %3d, preflash_luma = %4d, flash_luma = %4d ", P.flash_index,
           P.pre_flash_index, P.preflash_luma, P.flash_luma);
    ++P.flash_index;
    P.flash_luma = P.preflash_luma = 0;
    S.frame_count = 0;
    if (P.flash_index <= 255) {
      S.state = kCharge;
    } else {
      // The index has reached 256, past the last level, so the level maximum of the timing record
      // is reported instead.
      P.flash_index = timing_word(8);
      S.state = kDone;
    }
  }
}

void wait_luma(uint16_t luma, const char* timeout_log) {
  if (luma != 0) {
    if (S.state == kPreflashLuma)
      S.state = kGap;
    else
      evaluate();
    return;
  }
  // With charge_frames at 200, the 201st frame without a reading fails the run.
  if (++S.timeout_count > S.charge_frames) {
    printk("%s", timeout_log);
    S.state = kFailed;
  }
}

void put_request(uint8_t* req) {
  req[0] = P.mode;
  req[1] = P.enable;
  store_le16(req + 2, P.flash_index);
  store_le16(req + 4, P.pre_flash_index);
  store_le16(req + 6, P.result);
  store_le16(req + 8, P.flash_luma);
  store_le16(req + 10, P.preflash_luma);
  store_le16(req + 12, P.reserved);
}

// Calls one operation of the registered table through a member pointer; a missing table or entry
// gives 0, so callers need no check of their own.
template <typename F, typename... A>
int op(F f, A... a) {
  return g_ops != nullptr && g_ops->*f != nullptr ? (g_ops->*f)(a...) : 0;
}

}  // namespace

extern "C" {

flash_cal_params G_flash_cal_params;
flash_cal_state_t flash_cal_state;
uint16_t frame_delay_ms = 31;

void flash_cal_set_ops(const flash_cal_ops* ops) { g_ops = ops; }
int flash_ctrl_init(void) { return op(&flash_cal_ops::init); }
int flash_cal_get_timing(uint8_t* out16) {
  if (g_ops == nullptr || g_ops->get_timing == nullptr) {
    // Without a timing source the record is zeroed, so the pre-flash level and both limits read as
    // 0.
    memset(out16, 0, 16);
    return 0;
  }
  return g_ops->get_timing(out16);
}
int flash_set_pre_level(uint32_t level) { return op(&flash_cal_ops::set_pre_level, level); }
int flash_set_main_level(uint32_t level) { return op(&flash_cal_ops::set_main_level, level); }
int flash_fire(void) { return op(&flash_cal_ops::fire); }
int flash_charge(uint32_t on) { return op(&flash_cal_ops::charge, on); }
int flash_cal_set_value(uint16_t value) { return op(&flash_cal_ops::set_cal_value, value); }

int img_get_flash_cal_default(uint8_t* out) {
  memcpy(out, img_store.aaa_param + AAA_OFF_FLASH_CAL, IMG_FLASH_CAL_SIZE);
  return 0;
}

int img_get_ae_tiles(uint32_t source, uint16_t* out) {
  const int r = img_ae_stat_convert(source);
  out[0] = aaa_stat.ae_cols;
  out[1] = aaa_stat.ae_rows;
  // Copies the whole tile array whatever the columns and rows say, so out needs room for two words
  // more than the array. The copy is made even when the conversion reports an error.
  memcpy(out + 2, aaa_stat.ae_luma, sizeof aaa_stat.ae_luma);
  return r;
}

uint16_t flash_cal_luma(void) {
  uint16_t tiles[2 + AAA_AE_TILES_MAX] = {};
  if (img_get_ae_tiles(0, tiles) < 0) return 0;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < AAA_AE_TILES_MAX; ++i) sum += tiles[2 + i];
  // A tile sum of 153600 gives 100. A sum below 1536 gives 0, which the state machine cannot tell
  // from a missing reading.
  return static_cast<uint16_t>(sum / kLumaDivisor);
}

int flash_cal_run(uint8_t* req) {
  flash_ctrl_init();
  uint8_t defaults[IMG_FLASH_CAL_SIZE];
  img_get_flash_cal_default(defaults);
  flash_set_pre_level(load_le16(defaults + 4));
  flash_cal_get_timing(P.timing);
  sensor_get_status_norm(&P.status);
  sensor_get_mode_info(kFlashMode, &P.mode_info);
  sensor_get_shutter_info(&P.shutter_info);
  sensor_get_agc_info(&P.agc_info);
  if (P.mode_info.fps_code == kMode60) {
    S.charge_frames = 400;
    S.gap_frames = 5;
    S.cal_shutter = P.shutter_info.w[5];
  } else {
    S.charge_frames = 200;
    S.gap_frames = 2;
    S.cal_shutter = P.shutter_info.w[7];
  }
  S.cal_agc = static_cast<uint16_t>(P.agc_info.index_0db - P.agc_info.per_double);
  S.state = kStart;
  S.vin_frames = S.stat_frames = S.sample_frame = 0;
  P.result = P.flash_luma = P.preflash_luma = 0;
  P.flash_index = load_le16(req + 2);
  P.pre_flash_index = load_le16(req + 4);
  // Written after the state, counters and levels, because both per-frame functions return at once
  // while enable is 0.
  P.enable = req[1];
  printk("-------- G_flash_cal_params.enable = %d ---------------", P.enable);
  if (P.enable > FLASH_CAL_SWEEP) {
    // A mode the state machine has no evaluation for would never end.
    printk("--- flash calibration: unknown mode %d ----", P.enable);
    P.enable = 0;
    P.result = FLASH_CAL_FAIL;
  }
  uint32_t last_frames = 0, still_ms = 0;
  // The run has ended once the state machine has left state 7 or 8 with
  // its result written (enable 0): waiting only for the state would read
  // the result before the frame that writes it.
  while (P.enable != 0) {
    dly_tsk(FLASH_CAL_POLL_MS);
    // The stall time counts from the last new frame, not from the start of the run, so a long
    // measurement goes on as long as frames arrive.
    if (S.vin_frames != last_frames) {
      last_frames = S.vin_frames;
      still_ms = 0;
      continue;
    }
    still_ms += FLASH_CAL_POLL_MS;
    if (still_ms >= FLASH_CAL_STALL_MS) {
      // No video-input frame drives the run: it ends as failed, and the 3A
      // comes back if the run had switched it off.
      printk("--- flash calibration: no video frames, timeout ----");
      // state_start saves the 3A settings as it leaves kStart; before that there is nothing of
      // this run to restore.
      const bool began = S.state != kStart;
      P.enable = 0;
      P.result = FLASH_CAL_FAIL;
      S.started = 0;
      if (began) restore_aaa();
      break;
    }
  }
  put_request(req);
  return 0;
}

void flash_cal_luma_sample(void) {
  if (P.enable == 0) return;
  ++S.stat_frames;
  switch (S.state) {
    case kStart: printk("--- luma = %d ---", flash_cal_luma()); break;
    case kPreflashLuma:
      // The equality lets one statistics frame per flash take the reading. If it gives 0, the wait
      // in wait_luma runs out.
      if (S.stat_frames == S.sample_frame) {
        dly_tsk(3);
        P.preflash_luma = flash_cal_luma();
      }
      break;
    case kMainLuma:
      if (S.stat_frames == S.sample_frame) {
        dly_tsk(3);
        P.flash_luma = flash_cal_luma();
      }
      break;
    default: break;
  }
}

void flash_cal_vin_step(void) {
  if (P.enable == 0) return;
  ++S.vin_frames;
  switch (S.state) {
    case kStart: state_start(); break;
    case kCharge:
      flash_charge(1);
      if (++S.frame_count >= S.charge_frames) {
        S.preflash_due = 1;
        S.frame_count = 0;
        S.state = kPreflash;
      }
      break;
    case kPreflash: fire_preflash(); break;
    case kPreflashLuma: wait_luma(P.preflash_luma, "--- Can not get preflash luma, timeout ----"); break;
    case kGap:
      if (S.frame_count == 0) flash_charge(1);
      // The test comes before the increment: with gap_frames at 2, the counter is 0, 1 and 2 on
      // three successive frames, and the third one moves on to the main flash.
      if (S.frame_count >= S.gap_frames) {
        S.flash_due = 1;
        S.state = kMainFlash;
        flash_charge(0);
        S.frame_count = 0;
      }
      ++S.frame_count;
      break;
    case kMainFlash: fire_main(); break;
    case kMainLuma: wait_luma(P.flash_luma, "--- Can not get flash luma, timeout ----"); break;
    case kDone: end_run(true); break;
    case kFailed: end_run(false); break;
    default: break;
  }
}

void flash_cal_reset(void) {
  // Clears the run's records but keeps the registered operations.
  memset(&P, 0, sizeof P);
  memset(&S, 0, sizeof S);
  frame_delay_ms = 31;
}

}  // extern "C"
