// The calibrate hooks of the AF and IRIS sites (see calib_lens.h): the
// lens calibration command with a request for the site's buffer, its result
// in the site's status record and the result text.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "src/app/calib/calib_cli.h"
#include "src/app/calib/calib_lens.h"
#include "src/app/framework/app_record.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/manager/img_algo.h"
#include "src/img/params/calib_af.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr uint32_t kVersion = 0x20091005;
constexpr uint32_t kStatus = 4;

uint32_t op_offset(uint32_t op) { return 8 + 4 * op; }

// version, status 0, operation 0 CAL_STATUS_OK, operations 1-7 zero.
void begin_status(CAL_STATUS* s) {
  calib_status_set_word(s, 0, kVersion);
  calib_status_set_word(s, kStatus, 0);
  calib_status_set_word(s, op_offset(0), CAL_STATUS_OK);
  for (uint32_t i = 1; i < CAL_STATUS_OPERATIONS; ++i) calib_status_set_word(s, op_offset(i), 0);
}

int32_t word(int argc, char** argv, int i) { return i < argc ? static_cast<int32_t>(strtol(argv[i], nullptr, 10)) : 0; }

void put_text(char* text, const char* t) {
  if (text != nullptr) snprintf(text, CALIB_CLI_TEXT, "%s", t);
}

// The default lens map: the lens maker's curves (every offset 0) over the
// 133 zoom steps, with the lens driver's header entries.
void default_map(uint8_t* buf, uint32_t size) {
  memset(buf, 0, size);
  store_le16(buf, LENS_CAL_MAP_MARK);
  store_le16(buf + 2 * 2, 1);
  store_le16(buf + 2 * 11, static_cast<uint16_t>(-26));
  store_le16(buf + 2 * 12, static_cast<uint16_t>(-23));
  store_le16(buf + 2 * 15, LENS_CAL_MAP_POINTS_12);
}

void copy_map(const CAL_SITE* site) {
  for (unsigned i = 0; i < CALIB_LENS_MAP_ENTRIES; ++i)
    calib_lens_map[i] = static_cast<int16_t>(load_le16(site->buffer + 2 * i));
}

}  // namespace

extern "C" {

int calib_af_site_load(CAL_SITE* site) {
  const int r = calib_af_load(site);
  gsSysStatus.lens_map_error = calib_lens_map_error;
  if (calib_lens_map_error != 0) gsSysStatus.lens_curve_reset = 1;
  return r;
}

int calib_af_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* s = static_cast<CAL_STATUS*>(status);
  begin_status(s);
  const int32_t type = word(argc, argv, 1), param1 = word(argc, argv, 2), param2 = word(argc, argv, 3);
  printk("i=%d, param1=%d, param2=%d", static_cast<int>(type), static_cast<int>(param1), static_cast<int>(param2));
  if (site == nullptr || site->buffer == nullptr || site->size < LENS_CAL_AF_SITE_BYTES) {
    put_text(text, "[NG]AF Calibration fail");
    return 0;
  }
  if (type == 2) {
    printk("reset lens data to default");
    calib_status_set_word(s, kStatus, CAL_STATUS_OK);
    calib_status_set_word(s, op_offset(1), CAL_STATUS_OK);
    default_map(site->buffer, site->size);
    copy_map(site);  // the lens control's copy follows the site
  } else {
    lens_cal_req req{param1, param2, static_cast<uint16_t>(site->size), site->buffer, 0};
    const int r = QMV_img_algo_cmd(MW_IA_LENS_CAL_CMD, static_cast<mw_arg>(type), mw_arg_of(&req));
    copy_map(site);
    if (r != 0) {
      put_text(text, "[NG]AF Calibration fail");
      return 0;
    }
  }
  calib_status_set_word(s, kStatus, CAL_STATUS_OK);
  switch (param1) {
    case 0:
      calib_status_set_word(s, op_offset(0), 0);
      put_text(text, "[NG]Invalid");
      break;
    case 1:
      calib_status_set_word(s, op_offset(1), CAL_STATUS_OK);
      put_text(text, "[OK]AF Calibration OK");
      break;
    case 2:
      calib_status_set_word(s, op_offset(2), CAL_STATUS_OK);
      put_text(text, "[OK]ZPI Calibration OK");
      break;
    default:
      if (param1 >= 3 && param1 < static_cast<int32_t>(CAL_STATUS_OPERATIONS))
        calib_status_set_word(s, op_offset(static_cast<uint32_t>(param1)), 0);
      break;
  }
  return 0;
}

int calib_iris_calibrate(int argc, char** argv, char* text, void* status, CAL_SITE* site) {
  CAL_STATUS* s = static_cast<CAL_STATUS*>(status);
  begin_status(s);
  const int32_t type = word(argc, argv, 1), param1 = word(argc, argv, 2), param2 = word(argc, argv, 3);
  int r = -1;
  if (site != nullptr && site->buffer != nullptr) {
    lens_cal_req req{param1, param2, static_cast<uint16_t>(site->size < 256 ? site->size : 256), site->buffer, 0};
    r = QMV_img_algo_cmd(MW_IA_LENS_CAL_CMD, static_cast<mw_arg>(type), mw_arg_of(&req));
  }
  if (r != 0) {
    put_text(text, "[NG]IRIS Calibration fail");
    return 0;
  }
  calib_status_set_word(s, kStatus, CAL_STATUS_OK);
  if (param1 == 0) {
    calib_status_set_word(s, op_offset(0), CAL_STATUS_OK);
    put_text(text, "[OK]IRIS Calibration OK");
  } else if (param1 > 0 && param1 < static_cast<int32_t>(CAL_STATUS_OPERATIONS)) {
    calib_status_set_word(s, op_offset(static_cast<uint32_t>(param1)), 0);
  }
  return 0;
}

}  // extern "C"
