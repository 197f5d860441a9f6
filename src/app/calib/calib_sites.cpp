// The ISO, black-level and flash calibration sites' load hooks (see
// calib_sites.h).
#include "src/app/calib/calib_sites.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/aaa/calib_flash.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr uint16_t kInvalid = 65535;
constexpr uint8_t kIsoApply = 1;

// Checks one table in place: true when every entry passed.
bool iso_table_ok(uint8_t* table, uint32_t step) {
  bool ok = true;
  uint32_t before = kInvalid;
  for (uint32_t i = 0; i < CALIB_ISO_ENTRIES; ++i) {
    const uint32_t v = load_le16(table + 2 * i);
    bool good = v <= 5 * step + 2048 && v < before && before - v >= step && v != kInvalid;
    if (i >= 6 && step * 13 <= 2048 && v < 2048 - 13 * step) good = false;
    if (!good) {
      store_le16(table + 2 * i, 0);
      ok = false;
    }
    before = v;
  }
  return ok;
}

}  // namespace

extern "C" {

int calib_iso_load(CAL_SITE* site) {
  uint8_t rec[CALIB_ISO_USED];
  memcpy(rec, site->buffer, sizeof rec);
  sensor_shutter_info sh{};
  sensor_get_shutter_info(&sh);
  const uint32_t step = sh.w[1];
  static const uint32_t kTable[2] = {CALIB_ISO_VIDEO, CALIB_ISO_STILL};
  static const uint32_t kEnable[2] = {CALIB_ISO_VIDEO_ENABLE, CALIB_ISO_STILL_ENABLE};
  for (uint8_t stream = 0; stream < 2; ++stream) {
    if (load_le16(rec + kEnable[stream]) != 1) continue;
    rec[0] = kIsoApply;
    rec[1] = stream;
    if (!iso_table_ok(rec + kTable[stream], step)) {
      store_le16(rec + kEnable[stream], kInvalid);
      continue;
    }
    QMV_img_algo_cmd(MW_IA_FILTER_TABLE_CMD, mw_arg_of(rec), 0);
  }
  return 0;
}

int calib_blc_load(CAL_SITE* site) {
  uint8_t rec[BLC_REC_BYTES];
  memcpy(rec, site->buffer, sizeof rec);
  rec[BLC_REC_MODE] = rec[BLC_REC_VALID] == 1 ? BLC_MODE_APPLY : BLC_MODE_CLEAR;
  int16_t out[4] = {};
  QMV_img_algo_cmd(MW_IA_BLC_CAL_CMD, mw_arg_of(rec), mw_arg_of(out));
  return 0;
}

int calib_flash_load(CAL_SITE* site) {
  const uint8_t* b = site->buffer;
  flash_cal_params& p = G_flash_cal_params;
  p.mode = b[0];
  // The stored enable is not taken: a record from the store never starts a
  // measurement.
  p.enable = 0;
  p.flash_index = load_le16(b + 2);
  p.pre_flash_index = load_le16(b + 4);
  p.result = load_le16(b + 6);
  p.flash_luma = load_le16(b + 8);
  p.preflash_luma = load_le16(b + 10);
  p.reserved = load_le16(b + 12);
  if (p.result == FLASH_CAL_OK) flash_cal_set_value(p.flash_index);
  return 0;
}

}  // extern "C"
