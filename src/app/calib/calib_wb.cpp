// The white-balance calibration site (see calib_sites.h): the averages of a
// grey chart under a low (LCT) and a high (HCT) colour-temperature light
// against the references of a golden unit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/app/calib/calib_cli.h"
#include "src/app/calib/calib_sites.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Measures the chart, compares it with the references and keeps accepted values for later starts.
// calib_wb_calibrate sets up a request, lets measure run it, tests red and blue against the
// tolerances, then applies, records and saves one light's half of the site record. calib_wb_load
// sends both stored halves to the image-algorithm manager again. Each light takes its own call,
// and a pass sets the overall status only if the other light has passed too.
constexpr uint32_t kVersion = 0x20100121;
// Byte offsets in the site buffer: averages at 0 (LCT) and 6 (HCT), references at 12 and 18, and
// at 24 the valid bits, bit 0 for LCT and bit 1 for HCT.
constexpr uint32_t kMeasured = 0, kReference = 12, kValid = 24, kHalfBytes = 6;
constexpr uint32_t kFlickerWaitMs = 1000;

// Sends a request of the type with the averages and references.
int send(uint8_t type, const uint16_t* avg, const uint16_t* ref) {
  uint8_t req[WB_CAL_REQ_BYTES];
  req[0] = type;
  for (int i = 0; i < 3; ++i) {
    // Averages fill bytes 1 to 6 and references 7 to 12, so the 16-bit values lie at odd offsets.
    store_le16(req + 1 + 2 * i, avg[i]);
    store_le16(req + 7 + 2 * i, ref[i]);
  }
  return QMV_img_algo_cmd(MW_IA_WB_CALIBRATION, mw_arg_of(req), 0);
}

void half_of(const uint8_t* site, int half, uint16_t* avg, uint16_t* ref) {
  for (uint32_t i = 0; i < 3; ++i) {
    avg[i] = load_le16(site + kMeasured + kHalfBytes * static_cast<uint32_t>(half) + 2 * i);
    ref[i] = load_le16(site + kReference + kHalfBytes * static_cast<uint32_t>(half) + 2 * i);
  }
}

// A measured channel must lie within a factor of two of its reference.
bool half_ok(const uint16_t* avg, const uint16_t* ref) {
  for (int i = 0; i < 3; ++i) {
    if (ref[i] == 0) return false;
    // The ratio in 1/1024: 600 against 1000 gives 614 and passes, 499 gives 510 and fails. A zero
    // reference is refused before the division.
    const uint32_t ratio = uint32_t{avg[i]} * 1024u / ref[i];
    if (ratio < 512 || ratio > 2048) return false;
  }
  return true;
}

// The measurement of a request under the mains frequency's anti-flicker.
void measure(uint8_t* req, int mains) {
  uint8_t kept[IMG_FLICKER_SIZE], flicker[IMG_FLICKER_SIZE];
  QMV_img_algo_cmd(MW_IA_GET_FLICKER, mw_arg_of(kept), 0);
  memcpy(flicker, kept, sizeof flicker);
  flicker[0] = mains == 50 ? 2 : 1;
  QMV_img_algo_cmd(MW_IA_SET_FLICKER, mw_arg_of(flicker), 0);
  // Blocks the task so that the measurement runs under the new setting.
  dly_tsk(kFlickerWaitMs);
  QMV_img_algo_cmd(MW_IA_WB_CALIBRATION, mw_arg_of(req), 0);
  // Puts back the setting read at the start, so the change lasts only for the measurement.
  QMV_img_algo_cmd(MW_IA_SET_FLICKER, mw_arg_of(kept), 0);
}

int word(char** argv, int i) { return atoi(argv[i]); }

}  // namespace

extern "C" {

int calib_wb_load(CAL_SITE* site) {
  uint8_t rec[CALIB_WB_USED];
  memcpy(rec, site->buffer, sizeof rec);
  for (int half = 0; half < 2; ++half) {
    uint16_t avg[3], ref[3];
    half_of(rec, half, avg, ref);
    const bool valid = (rec[kValid] & (1u << half)) != 0;
    if (!valid || !half_ok(avg, ref)) {
      if (valid) printk("wb compensation values has error, reset it");
      // Equal averages and references make a ratio of 1, so an unusable half is applied as
      // neutral; the site's buffer stays unchanged.
      for (int i = 0; i < 3; ++i) avg[i] = ref[i] = 1024;
    } else {
      printk("WB calibration %s: %d,%d,%d / %d,%d,%d", half == 0 ? "LCT" : "HCT", avg[0], avg[1], avg[2], ref[0],
             ref[1], ref[2]);
    }
    send(half == 0 ? WB_CAL_APPLY_LCT : WB_CAL_APPLY_HCT, avg, ref);
  }
  return 0;
}

int calib_wb_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* st = static_cast<CAL_STATUS*>(status);
  uint8_t type = argc > 1 ? static_cast<uint8_t>(word(argv, 1) & 0xff) : 0;
  // Any other type becomes a test, which needs only the mains frequency and stores nothing; a
  // calibration also needs references and tolerances for red and blue.
  if (type != WB_CAL_LCT && type != WB_CAL_HCT) type = WB_CAL_TEST;
  if (argc < (type == WB_CAL_TEST ? 3 : 7)) {
    printk("WB Cal Parameter Wrong!");
    return -1;
  }
  uint8_t req[WB_CAL_REQ_BYTES] = {};
  req[0] = type;
  int tol_r = 0, tol_b = 0;
  uint16_t ref[3] = {0, 1024, 0};
  if (type != WB_CAL_TEST) {
    ref[0] = static_cast<uint16_t>(word(argv, 3));
    ref[2] = static_cast<uint16_t>(word(argv, 4));
    tol_r = word(argv, 5);
    tol_b = word(argv, 6);
    for (int i = 0; i < 3; ++i) store_le16(req + 7 + 2 * i, ref[i]);
  }
  measure(req, word(argv, 2));
  uint16_t avg[3];
  for (int i = 0; i < 3; ++i) {
    avg[i] = load_le16(req + 1 + 2 * i);
    ref[i] = load_le16(req + 7 + 2 * i);
  }
  if (type == WB_CAL_TEST) {
    snprintf(text, CALIB_CLI_TEXT, "[OK]WB Calibration: (Test)Ravg/Bavg:%d/%d", avg[0], avg[2]);
    return 0;
  }
  const int half = type == WB_CAL_LCT ? 0 : 1;
  const char* name = half == 0 ? "LCT" : "HCT";
  // Status offsets: LCT has op 12 and other 16, HCT the reverse.
  const uint32_t op = 8 + 4 * (1u + static_cast<uint32_t>(half)), other = 8 + 4 * (2u - static_cast<uint32_t>(half));
  const int dr = avg[0] - ref[0], db = avg[2] - ref[2];
  // Green is not compared. With a reference of 600 and a tolerance of 30, an average of 630 passes
  // and 631 fails.
  if ((dr < 0 ? -dr : dr) > tol_r || (db < 0 ? -db : db) > tol_b) {
    calib_status_set_word(st, 4, 0);
    calib_status_set_word(st, op, 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]WB Calibration: (%s)Ravg/Bavg:%d/%d", name, avg[0], avg[2]);
    return -1;
  }
  calib_status_set_word(st, 0, kVersion);
  send(half == 0 ? WB_CAL_APPLY_LCT : WB_CAL_APPLY_HCT, avg, ref);
  calib_status_set_word(st, op, CAL_STATUS_OK);
  if (calib_status_word(st, other) == CAL_STATUS_OK) calib_status_set_word(st, 4, CAL_STATUS_OK);
  for (uint32_t i = 0; i < 3; ++i) {
    store_le16(site->buffer + kMeasured + kHalfBytes * static_cast<uint32_t>(half) + 2 * i, avg[i]);
    store_le16(site->buffer + kReference + kHalfBytes * static_cast<uint32_t>(half) + 2 * i, ref[i]);
  }
  // The bit is added, keeping the other light's. calib_save_site gets only the id, so the buffer
  // must be complete before the call.
  site->buffer[kValid] = static_cast<uint8_t>(site->buffer[kValid] | (1u << half));
  if (calib_save_site(site->id) != 0) {
    // Not stored: the next start would not have it.
    calib_status_set_word(st, 4, 0);
    calib_status_set_word(st, op, 0);
    snprintf(text, CALIB_CLI_TEXT, "[NG]WB Calibration(%s): not saved", name);
    return -1;
  }
  snprintf(text, CALIB_CLI_TEXT, "[OK]WB Calibration(%s)", name);
  return 0;
}

}  // extern "C"
