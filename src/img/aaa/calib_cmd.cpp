// The image-algorithm side of the calibrations (see calib_cmd.h).
#include "src/img/aaa/calib_cmd.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/aaa/calib_flash.h"
#include "src/img/filter/img_iso.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"

namespace {

// The calibration record: LCT measured, HCT measured, LCT reference, HCT
// reference, R G B each.
uint16_t g_wb_cal[12] = {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};
// Standard minus measured black level, signed, one per channel; written by the apply and clear
// modes of blc_cal_cmd.
int16_t g_blc_correction[4];
uint32_t g_user_word;
img_raw_info g_raw_frame;
// 64 is x1, see img_strength_scale.
uint16_t g_strength_global = 64;

// The triples start at odd offsets in the request, so they are read and written through byte
// helpers and not as uint16_t.
void get_triple(const uint8_t* p, uint16_t* v) {
  for (int i = 0; i < 3; ++i) v[i] = load_le16(p + 2 * i);
}
void put_triple(uint8_t* p, const uint16_t* v) {
  for (int i = 0; i < 3; ++i) store_le16(p + 2 * i, v[i]);
}

// "Tgt" labels the measured triple and "Std" the reference, whereas the target_gain lines of
// awb_dump show the reference.
void log_pair(const char* name, const uint16_t* avg, const uint16_t* ref) {
  printk("%s Tgt Ravg : %d", name, avg[0]);
  printk("%s Tgt Gavg : %d", name, avg[1]);
  printk("%s Tgt Bavg : %d", name, avg[2]);
  printk("%s Std Ravg : %d", name, ref[0]);
  printk("%s Std Gavg : %d", name, ref[1]);
  printk("%s Std Bavg : %d", name, ref[2]);
}

// The measurement: AWB in the measuring mode for two seconds; the
// averages are the colour the converged gains neutralise (G = 1024).
void measure(uint16_t* avg) {
  uint8_t* mode = img_store.aaa_param + AAA_OFF_AWB_MODE;
  uint8_t kept[IMG_AWB_MODE_SIZE];
  // The whole mode block is saved because the measurement borrows the live parameter record; it is
  // put back before the second init, so that AWB restarts with the normal mode.
  memcpy(kept, mode, sizeof kept);
  mode[4] = WB_CAL_MEASURE_MODE;
  img_algo_aaa_init(IMG_AAA_INIT_AWB);
  // Blocks the calling task for the whole measurement while the other tasks, the AWB steps among
  // them, go on running.
  dly_tsk(WB_CAL_MEASURE_MS);
  // Copied before the restart below, which may change the live gains.
  const awb_gain g = awb_state.video;
  // Gains of G 1024 and R 2048 give an average of 512. A zero gain gives 0 instead of a division
  // by zero, and a 0 in the record disables the correction.
  avg[0] = g.r != 0 ? static_cast<uint16_t>(uint32_t{g.g} * 1024u / g.r) : 0;
  avg[1] = 1024;
  avg[2] = g.b != 0 ? static_cast<uint16_t>(uint32_t{g.g} * 1024u / g.b) : 0;
  memcpy(mode, kept, sizeof kept);
  img_algo_aaa_init(IMG_AAA_INIT_AWB);
}

// AE, AWB and image adjust on for a measurement; the kept record back.
void aaa_on(img_aaa_ctrl* kept) {
  // The caller has to write kept back when the measurement is over.
  img_get_aaa_ctrl(kept);
  img_aaa_ctrl on = *kept;
  on.ae = 1;
  on.awb = 1;
  img_set_aaa_ctrl(&on);
}

// The correction factor of one channel at a point (1024 = x1).

}  // namespace

extern "C" {

// Byte 0 selects the action, bytes 1 to 6 hold the measured triple and 7 to 12 the reference.
// Results go back into the same buffer, so it must be writable for 13 bytes. The result is 0 even
// for an unsupported type.
int awb_cal_cmd(uint8_t* req) {
  const uint8_t type = req[0];
  uint16_t avg[3], ref[3];
  get_triple(req + 1, avg);
  get_triple(req + 7, ref);
  // Scales the reference to G = 1024, the scale measure() uses: R 600 with G 800 becomes 768. A
  // zero green is left alone because it is the divisor, and ref[1] is replaced last because both
  // divisions need it.
  if ((type == WB_CAL_LCT || type == WB_CAL_HCT) && ref[1] != 1024 && ref[1] != 0) {
    ref[0] = static_cast<uint16_t>(uint32_t{ref[0]} * 1024u / ref[1]);
    ref[2] = static_cast<uint16_t>(uint32_t{ref[2]} * 1024u / ref[1]);
    ref[1] = 1024;
    put_triple(req + 7, ref);
  }
  switch (type) {
    case WB_CAL_TEST:
    case WB_CAL_LCT:
    case WB_CAL_HCT: {
      img_aaa_ctrl kept{};
      aaa_on(&kept);
      measure(avg);
      put_triple(req + 1, avg);
      if (type == WB_CAL_TEST) {
        printk(" ");
        printk("\tRavg : %d", avg[0]);
        printk("\tGavg : %d", avg[1]);
        printk("\tBavg : %d", avg[2]);
        printk(" ");
      } else {
        log_pair(type == WB_CAL_LCT ? "LCT" : "HCT", avg, ref);
      }
      img_set_aaa_ctrl(&kept);
      return 0;
    }
    case WB_CAL_APPLY_LCT:
    case WB_CAL_APPLY_HCT: {
      const int half = type == WB_CAL_APPLY_LCT ? 0 : 1;
      // The triples are stored as sent; the scaling above runs only for the two measuring types.
      memcpy(&g_wb_cal[3 * half], avg, sizeof avg);
      memcpy(&g_wb_cal[6 + 3 * half], ref, sizeof ref);
      awb_check_calibration();  // the AWB's correction follows the record
      return 0;
    }
    case WB_CAL_RESET:
      // Equal measured and reference values make every factor x1.
      for (uint16_t& v : g_wb_cal) v = 1024;
      put_triple(req + 1, &g_wb_cal[0]);
      put_triple(req + 7, &g_wb_cal[6]);
      log_pair("LCT", &g_wb_cal[0], &g_wb_cal[6]);
      log_pair("HCT", &g_wb_cal[3], &g_wb_cal[9]);
      awb_check_calibration();
      return 0;
    case WB_CAL_GET_LCT:
    case WB_CAL_GET_HCT: {
      const int half = type == WB_CAL_GET_LCT ? 0 : 1;
      put_triple(req + 1, &g_wb_cal[3 * half]);
      put_triple(req + 7, &g_wb_cal[6 + 3 * half]);
      log_pair(half == 0 ? "LCT" : "HCT", &g_wb_cal[3 * half], &g_wb_cal[6 + 3 * half]);
      return 0;
    }
    default: printk("WB_CAL Not supported index!"); return 0;
  }
}

void awb_cal_get(uint16_t out[12]) { memcpy(out, g_wb_cal, sizeof g_wb_cal); }

// Apply, clear and get are matched first; any other mode measures the raw picture the record
// describes. out is written by get and by a successful measurement only.
int blc_cal_cmd(const uint8_t* rec, int16_t* out) {
  const uint8_t mode = rec[BLC_REC_MODE];
  if (mode == BLC_MODE_APPLY) {
    for (int i = 0; i < 4; ++i) {
      const int16_t std = static_cast<int16_t>(load_le16(rec + BLC_REC_STD + 2 * i));
      const int16_t lv = static_cast<int16_t>(load_le16(rec + BLC_REC_VIDEO + 8 * BLC_GAIN_12DB + 2 * i));
      // A standard of 64 and a measured 60 store 4. A negative difference is kept in black_offset
      // as its 16-bit two's complement, so -3 becomes 65533.
      g_blc_correction[i] = static_cast<int16_t>(std - lv);
      img_store.aaa.black_offset[i] = static_cast<uint16_t>(g_blc_correction[i]);
    }
    reinterpret_cast<uint8_t*>(&img_store.video)[VB_BLACK_LEVEL] = 1;
    return 0;
  }
  if (mode == BLC_MODE_CLEAR) {
    for (int i = 0; i < 4; ++i) {
      g_blc_correction[i] = 0;
      img_store.aaa.black_offset[i] = 0;
    }
    reinterpret_cast<uint8_t*>(&img_store.video)[VB_BLACK_LEVEL] = 1;
    return 0;
  }
  if (mode == BLC_MODE_GET) {
    memcpy(out, g_blc_correction, sizeof g_blc_correction);
    return 0;
  }
  const uint32_t w = load_le32(rec + BLC_REC_RAW_W), h = load_le32(rec + BLC_REC_RAW_H);
  // Two bytes a pixel, rounded up to 32 bytes: a width of 1000 gives 2016.
  const uint32_t pitch = (w * 2 + 31) & ~31u;
  const uint32_t addr = load_le32(rec + BLC_REC_RAW_ADDR);
  // The upper limits keep pitch * h within 32 bits, and the lower ones leave at least one sample
  // in the middle window.
  if (w < 4 || h < 4 || w > 16384 || h > 16384) return -1;
  // The whole picture must lie in DRAM.
  const uint8_t* raw = static_cast<const uint8_t*>(dram_ptr(addr));
  if (raw == nullptr || dram_ptr(addr + pitch * h - 1) == nullptr) return -1;
  uint32_t sum[4] = {};
  uint32_t count = 0;
  // Averages the middle half of the picture in each direction, one 2x2 cell per step, with a sum
  // for each position in the cell.
  for (uint32_t y = h / 4; y < 3 * h / 4; y += 2) {
    for (uint32_t x = w / 4; x < 3 * w / 4; x += 2) {
      const uint8_t* p = raw + y * pitch + 2 * x;
      const uint32_t v[4] = {load_le16(p), load_le16(p + 2), load_le16(p + pitch), load_le16(p + pitch + 2)};
      for (int i = 0; i < 4; ++i) {
        // An unsigned sum that wraps comes out smaller than before, so the overflow is caught
        // before it is stored.
        if (sum[i] + v[i] < sum[i]) {
          printk("BLC Overflow!");
          return -1;
        }
        sum[i] += v[i];
      }
      ++count;
    }
  }
  if (count == 0) return -1;
  int16_t avg[4];
  // Adding half the count rounds to nearest: a sum of 10 over 4 samples gives 3.
  for (int i = 0; i < 4; ++i) avg[i] = static_cast<int16_t>((sum[i] + count / 2) / count);
  // Each row puts the four cell positions into one common channel order; pattern 1 reverses them.
  static const uint8_t kOrder[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
  const uint8_t bayer = rec[BLC_REC_BAYER];
  if (bayer > 3) {
    printk("Error: Unknown bayer pattern!");
    return -1;
  }
  for (int i = 0; i < 4; ++i) out[i] = avg[kOrder[bayer][i]];
  printk("black_vlu: %d, %d, %d, %d", out[0], out[1], out[2], out[3]);
  return 0;
}

void blc_cal_get_correction(int16_t out[4]) { memcpy(out, g_blc_correction, sizeof g_blc_correction); }

// A first byte of 0 runs the calibration; any other value sets the one in bytes 2 and 3.
int flash_cal_cmd(uint8_t* req) {
  if (req[0] == 0) return flash_cal_run(req);
  flash_cal_set_value(load_le16(req + 2));
  return 0;
}

int img_algo_set_user_word(uint32_t value) {
  g_user_word = value;
  return 0;
}

int img_algo_get_user_word(uint32_t* out) {
  if (out != nullptr) *out = g_user_word;
  return 0;
}

// Multiplies before dividing to keep precision: 100 at strength 96 gives 150. The division
// truncates towards zero, so -5 at 32 gives -2.
int32_t img_strength_scale(int32_t value) { return value * static_cast<int32_t>(g_strength_global) / 64; }

int img_strength_set_global(uint16_t value) {
  g_strength_global = value;
  return 0;
}

// Small codes stand for a rate, larger listed ones are the rate itself, and the rest count as 60.
// Apply it once per value: code 2 gives 20, but 20 passed in again gives 60.
uint16_t sensor_norm_fps(uint16_t code) {
  switch (code) {
    case 0: return 30;
    case 2: return 20;
    case 4: return 7;
    case 5: return 12;
    case 15:
    case 24:
    case 25:
    case 30:
    case 50:
    case 100:
    case 120:
    case 180:
    case 200:
    case 240:
    case 300: return code;
    default: return 60;
  }
}

int sensor_get_status_norm(sensor_status* out) {
  // Both fields are converted whatever the status, so out must be a valid pointer holding readable
  // values even on failure.
  const int r = sensor_get_status(out);
  out->mode_fps = sensor_norm_fps(out->mode_fps);
  out->fps_code = sensor_norm_fps(out->fps_code);
  return r;
}

int img_set_raw_info(const img_raw_info* d) {
  // Null is accepted as nothing to do: the stored frame and the input size stay as they were.
  if (d == nullptr) return 0;
  g_raw_frame = *d;
  uint8_t rec[5];
  store_le16(rec, d->width);
  store_le16(rec + 2, d->height);
  rec[4] = d->bayer;
  return img_set_raw_input_size(rec);
}

void img_get_raw_frame(img_raw_info* out) { *out = g_raw_frame; }

// Resets the variables kept here; awb_cal and the offsets in img_store are not rewritten by it.
void calib_cmd_reset(void) {
  g_raw_frame = img_raw_info{};
  for (uint16_t& v : g_wb_cal) v = 1024;
  memset(g_blc_correction, 0, sizeof g_blc_correction);
  g_user_word = 0;
  g_strength_global = 64;
}

}  // extern "C"
