// The GYRO and MSHUTTER sites' calibrate hooks (see calib_lens.h): the gyro
// driver's acquisition through the stabiliser's gyro check, and the
// mechanical shutter's delay per iris opening by the brightness of raw
// pictures taken with and without the shutter.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/app/calib/calib_capture.h"
#include "src/app/calib/calib_cli.h"
#include "src/app/calib/calib_lens.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/gyro.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/fio/fs/ff.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr uint32_t kVersion = 0x20091005;
constexpr uint32_t kStatus = 4;
constexpr uint32_t kArgsWord = 13, kAxisByte = 48;
constexpr unsigned kSteps = 10, kTries = 30;
constexpr int32_t kStep[5] = {800, 500, 200, 100, 50};
constexpr int32_t kRatio[5] = {30, 15, 10, 5, 1};

uint32_t op(uint32_t i) { return 8 + 4 * i; }
int ia(uint32_t code, mw_arg p1, mw_arg p2 = 0) { return QMV_img_algo_cmd(code, p1, p2); }

void text_of(char* text, const char* t) {
  if (text != nullptr) snprintf(text, CALIB_CLI_TEXT, "%s", t);
}

void clear_all(CAL_STATUS* s) {
  calib_status_set_word(s, kStatus, 0);
  for (uint32_t i = 0; i < CAL_STATUS_OPERATIONS; ++i) calib_status_set_word(s, op(i), 0);
}

uint32_t word_of(const uint8_t* b, unsigned i) { return load_le32(b + 4 * i); }

int mshutter_fail(char* text, CAL_STATUS* s, const char* t) {
  printk("%s", t);
  text_of(text, t);
  calib_status_set_word(s, kStatus, 0);
  calib_status_set_word(s, op(0), 0);
  return -1;
}

}  // namespace

extern "C" {

// ---- GYRO ------------------------------------------------------------------------------------

int calib_gyro_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* s = static_cast<CAL_STATUS*>(status);
  calib_status_set_word(s, 0, kVersion);
  uint8_t info[16] = {};
  if (ia(MW_IA_GET_EIS_STATE, mw_arg_of(info)) != 0 || info[2] != 2 || site == nullptr || site->buffer == nullptr) {
    text_of(text, "ERROR: NO GYRO DEVICE!!!");
    clear_all(s);
    return -1;
  }
  uint8_t* b = site->buffer;
  for (int i = 2; i < argc && kArgsWord + static_cast<uint32_t>(i - 2) < site->size / 4; ++i)
    store_le32(b + 4 * (kArgsWord + static_cast<uint32_t>(i - 2)), static_cast<uint32_t>(strtol(argv[i], nullptr, 10)));
  const uint32_t type = argc > 1 ? static_cast<uint32_t>(strtol(argv[1], nullptr, 10)) & 0xffu : 0xffu;
  if (type > 1) {
    if (text != nullptr) snprintf(text, CALIB_CLI_TEXT, "Unsupport gyro calibration type: %s", argc > 1 ? argv[1] : "");
    calib_status_set_word(s, kStatus, 0);
    return -1;
  }
  // The driver works on the site's words (a copy of the buffer's bytes).
  uint32_t words[64] = {};
  const uint32_t bytes = site->size < sizeof words ? site->size : sizeof words;
  memcpy(words, b, bytes);
  gyro_site req{static_cast<uint16_t>(bytes), words};
  const int r = ia(MW_IA_GYRO_CAL_CMD, type, mw_arg_of(&req));
  memcpy(b, words, bytes);
  const int v[7] = {0,
                    static_cast<int>(word_of(b, 1)),
                    static_cast<int>(word_of(b, 2)),
                    static_cast<int>(word_of(b, 3)),
                    static_cast<int>(word_of(b, 4)),
                    static_cast<int>(word_of(b, 5)),
                    static_cast<int>(word_of(b, 6))};
  const bool both = argc <= 3, x_axis = b[kAxisByte] == 0;
  if (r == 0) {
    if (type == 1) {
      snprintf(text, CALIB_CLI_TEXT, "[OK]Gyro Calibration: Mean_X:%d, Mean_Y:%d, Std_X:%d, Std_Y:%d", v[1], v[2], v[3],
               v[4]);
      calib_status_set_word(s, op(2), CAL_STATUS_OK);
    } else if (both) {
      snprintf(text, CALIB_CLI_TEXT, "[OK]Gyro Calibration: Sense_X:%d, Sense_Y:%d", v[5], v[6]);
      calib_status_set_word(s, op(0), CAL_STATUS_OK);
      calib_status_set_word(s, op(1), CAL_STATUS_OK);
    } else if (x_axis) {
      snprintf(text, CALIB_CLI_TEXT, "[OK]Gyro Calibration: Sense_X:%d", v[5]);
      calib_status_set_word(s, op(0), CAL_STATUS_OK);
    } else {
      snprintf(text, CALIB_CLI_TEXT, "[OK]Gyro Calibration: Sense_Y:%d", v[6]);
      calib_status_set_word(s, op(1), CAL_STATUS_OK);
    }
    const bool all = calib_status_word(s, op(0)) == CAL_STATUS_OK && calib_status_word(s, op(1)) == CAL_STATUS_OK &&
                     calib_status_word(s, op(2)) == CAL_STATUS_OK;
    if (all) calib_status_set_word(s, kStatus, CAL_STATUS_OK);
    return 0;
  }
  calib_status_set_word(s, kStatus, 0);
  if (type == 1) {
    calib_status_set_word(s, op(2), 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]Gyro Calibration: Mean_X:%d, Mean_Y:%d, Std_X:%d, Std_Y:%d", v[1], v[2], v[3],
             v[4]);
  } else {
    calib_status_set_word(s, op(0), 0);
    calib_status_set_word(s, op(1), 0);
    if (both)
      snprintf(text, CALIB_CLI_TEXT, "[NG]Gyro Calibration: Sense_X:%d, Sense_Y:%d", v[5], v[6]);
    else if (x_axis)
      snprintf(text, CALIB_CLI_TEXT, "[NG]Gyro Calibration: Sense_X:%d", v[5]);
    else
      snprintf(text, CALIB_CLI_TEXT, "[NG]Gyro Calibration: Sense_Y:%d", v[6]);
  }
  return r;
}

// ---- MSHUTTER ---------------------------------------------------------------------------------

int mshutter_cal_step(uint32_t, int32_t* block) {
  if (block == nullptr) return -2;
  const int32_t target = block[0], measured = block[1], last = block[4];
  int32_t s = block[2], delay = block[3];
  const int32_t diff = measured > target ? measured - target : target - measured;
  printk("[~* M.SHUTTER CAL.*~] diff_lum = %d ratio = %d delay_time:%d", static_cast<int>(diff),
         static_cast<int>(target != 0 ? diff * 100 / target : 0), static_cast<int>(delay));
  const int32_t dir = measured > target ? 1 : -1;
  int result = 0;
  int32_t step = last;
  for (;;) {
    if (s > 4) {
      result = -2;
      break;
    }
    if ((dir > 0 && diff >= 2 * target) || (dir < 0 && diff >= target / 4)) {
      result = -3;
      break;
    }
    if (kRatio[s] * target / 100 > diff) {
      if (kRatio[4] * target / 100 >= diff) {
        result = 1;
        break;
      }
      ++s;
      continue;
    }
    if (kStep[s] == last) {
      if (s == 4) {
        result = 1;
        break;
      }
      ++s;
    }
    const int32_t next = dir * kStep[s];
    if (delay + next < 0) {
      result = -3;
      break;
    }
    delay = static_cast<int32_t>(static_cast<uint16_t>(delay + next));
    printk("step_index:%d dir:%d curr_step:%d curr_thd:%d", static_cast<int>(s), static_cast<int>(dir),
           static_cast<int>(next), static_cast<int>(kRatio[s]));
    step = kStep[s];
    result = 0;
    break;
  }
  block[2] = s;
  block[3] = delay;
  block[4] = step;
  return result;
}

int mshutter_cmd(uintptr_t op_, uintptr_t rec) {
  return mshutter_cal_step(static_cast<uint32_t>(op_), reinterpret_cast<int32_t*>(rec));
}

uint32_t calib_mshutter_measure(uint32_t use_shutter, uint32_t dump, const uint16_t* exposure) {
  ID task = 0;
  get_tid(&task);
  fs_set_task_codemode(static_cast<int>(task), 1);
  uint8_t geo[24] = {};
  sensor_get_geometry(0, geo);
  const uint32_t w = load_le32(geo + 8), h = load_le32(geo + 12);
  uint32_t x0 = w * 35 / 100, y0 = h * 35 / 100;
  printk("[~* M.SHUTTER CAL.*~] start_x = %d, start_y = %d", static_cast<int>(x0), static_cast<int>(y0));
  x0 = (x0 + 1) & ~1u;
  y0 = (y0 + 1) & ~1u;
  printk("[~* M.SHUTTER CAL.*~] start_x = %d, start_y = %d", static_cast<int>(x0), static_cast<int>(y0));
  const uint32_t ww = w * 15 / 100, hh = h * 15 / 100;
  printk("[~* M.SHUTTER CAL.*~] gr_pixel_per_line = %d, gr_line_per_frame = %d", static_cast<int>(ww),
         static_cast<int>(hh));
  uint32_t frame[3] = {};
  for (unsigned n = 0; n < 3; ++n) {
    const img_aaa_ctrl off{};
    ia(MW_IA_SET_AAA_CTRL, mw_arg_of(&off));
    ia(MW_IA_SET_PREDICTED_AE, 0, mw_arg_of(exposure));
    const calib_cap_size size{static_cast<int32_t>(w), static_cast<int32_t>(h)};
    calib_pic_info info{};
    if (calib_preview_to_capture(CALIB_DUMP_RAW, &size) != 0 || calib_get_raw_info(&info) != 0) {
      printk("[FPN APP] Capture RAW picture ERROR");
      calib_capture_raw();
      return 0;
    }
    if (dump == 1) calib_dump_raw(&info);
    const uint8_t* raw = static_cast<const uint8_t*>(dram_ptr(info.raw_addr[0]));
    const uint32_t pitch = info.raw_pitch != 0 ? info.raw_pitch : w * 2;
    uint32_t sum = 0;
    for (uint32_t j = 0; j < hh && raw != nullptr; ++j)
      for (uint32_t i = 0; i < ww; ++i) {
        const uint32_t x = x0 + 2 * i, y = y0 + 2 * j;
        if (x < info.raw_w && y < info.raw_h) sum += load_le16(raw + size_t(y) * pitch + 2 * x) >> 2;
      }
    frame[n] = sum;
    calib_capture_raw();
    dly_tsk(300);
  }
  (void)use_shutter;
  const uint32_t average = static_cast<uint32_t>((uint64_t(frame[0]) + frame[1] + frame[2]) / 16384u / 3u);
  printk("[~* M.SHUTTER CAL.*~] frame = {0x%x, 0x%x, 0x%x}, average = 0x%x", static_cast<unsigned>(frame[0]),
         static_cast<unsigned>(frame[1]), static_cast<unsigned>(frame[2]), static_cast<unsigned>(average));
  return average;
}

int calib_mshutter_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* s = static_cast<CAL_STATUS*>(status);
  calib_status_set_word(s, 0, kVersion);
  auto arg = [&](int i) { return i < argc ? static_cast<int32_t>(strtol(argv[i], nullptr, 10)) : -1; };
  const int32_t shutter = arg(1), dump = arg(2);
  int32_t n = arg(3);
  LENS_INFO info{};
  lens_get_info(&info);
  printk("\t iris_smallest_index: %d, iris_full_open_index: %d", info.iris_smallest, info.iris_open);
  uint16_t iris[kSteps] = {}, delay[kSteps] = {};
  // Capability bit 3: an iris; bit 2: a mechanical shutter.
  if (info.capability & 0x08u) {
    if (n <= 0) return mshutter_fail(text, s, "iris step should be more than 0!");
    if (n > static_cast<int32_t>(kSteps)) n = kSteps;  // the site holds ten steps
    for (int32_t i = 0; i < n; ++i) {
      const int32_t v = arg(4 + i);
      if (v < info.iris_open || v > info.iris_smallest || (i > 0 && v <= iris[i - 1]))
        return mshutter_fail(text, s, "iris index is wrong");
      iris[i] = static_cast<uint16_t>(v);
      const int32_t d = arg(4 + n + i);
      if (d < 0) return mshutter_fail(text, s, "Not setting m-shutter delay time initial value");
      delay[i] = static_cast<uint16_t>(d);
    }
  } else {
    n = 1;
  }
  int result = 1;
  int32_t failed_at = 0;
  for (int32_t i = 0; i < n && result == 1; ++i) {
    QMV_set_vin_enc_config(11, 0, 52);
    if ((info.capability & 0x04u) == 0) {
      printk("not support Mshutter!");
      result = -1;
      break;
    }
    sensor_agc_info agc{};
    sensor_get_agc_info(&agc);
    const uint16_t exposure[8] = {
        0x82, 0, static_cast<uint16_t>(shutter), static_cast<uint16_t>(agc.index_0db), iris[i], 1024, 100, 0};
    const uint32_t target = calib_mshutter_measure(0, static_cast<uint32_t>(dump), exposure);
    printk("[~* M.SHUTTER CAL.*~] target = 0x%x", static_cast<unsigned>(target));
    int32_t d = delay[i], last = 0;
    lens_mshutter_delay(static_cast<uint32_t>(d));
    result = -2;
    for (unsigned t = 0; t < kTries; ++t) {
      dly_tsk(100);
      const uint32_t m = calib_mshutter_measure(1, static_cast<uint32_t>(dump), exposure);
      int32_t block[5] = {static_cast<int32_t>(target), static_cast<int32_t>(m), 0, d, last};
      const int r = ia(MW_IA_MSHUTTER_STEP, 0, mw_arg_of(block));
      d = block[3];
      last = block[4];
      if (r == 1) {
        delay[i] = static_cast<uint16_t>(d);
        result = 1;
        break;
      }
      if (r != 0) {
        result = r;
        break;
      }
      lens_mshutter_delay(static_cast<uint32_t>(d));
    }
    if (result != 1) failed_at = iris[i];
  }
  uint8_t* b = site != nullptr ? site->buffer : nullptr;
  if (b != nullptr) memset(b, 0, site->size);
  if (result == 1) {
    if (b != nullptr) {
      store_le16(b, static_cast<uint16_t>(n));
      for (int32_t i = 0; i < n; ++i) {
        store_le16(b + 2 + 2 * i, iris[i]);
        store_le16(b + 2 + 2 * kSteps + 2 * i, delay[i]);
      }
    }
    printk("M.shutter calibration success(%d) !!!", result);
    for (int32_t i = 0; i < n; ++i) printk("iris: %d, delay time: %d", iris[i], delay[i]);
    calib_status_set_word(s, kStatus, CAL_STATUS_OK);
    calib_status_set_word(s, op(0), CAL_STATUS_OK);
    return 0;
  }
  if (result == -1) {
    printk("M.shutter calibration fail(%d) !!!  No M.shutter exists", result);
    mshutter_fail(text, s, "M.shutter calibration NG !!!No M.shutter exists");
    return -1;
  }
  if (result == -3) {
    printk("M.shutter calibration fail(%d) !!!  Abnormal lighting @ iris index: %d", result,
           static_cast<int>(failed_at));
    mshutter_fail(text, s, "M.shutter calibration NG!!!Abnormal lighting @ iris index");
    return -3;
  }
  printk("M.shutter calibration fail(%d) !!!  Cannot converge @ iris index: %d", -2, static_cast<int>(failed_at));
  mshutter_fail(text, s, "M.shutter calibration NG!!!Cannot converge @ iris index");
  return -2;
}

}  // extern "C"
