// The calibration sites' hooks (see calib_hooks.h). One line per site: a
// site's module adds its line here and keeps its hooks in its own files.
#include "src/app/calib/calib_hooks.h"

#include <string.h>

#include "src/app/calib/calib_capture.h"
#include "src/app/calib/calib_lens.h"
#include "src/app/calib/calib_sites.h"
#include "src/app/calib/calib_warp.h"

namespace {
constexpr uint32_t kStubVersion = 0x20091005;
}  // namespace

extern "C" {

const CAL_SITE_HOOKS calib_site_hooks[] = {
    {CAL_SITE_SENSOR, nullptr, calib_stub_calibrate},
    {CAL_SITE_WB, calib_wb_load, calib_wb_calibrate},
    {CAL_SITE_ISO, calib_iso_load, calib_iso_calibrate},
    {CAL_SITE_BLC, calib_blc_load, calib_blc_calibrate},
    {CAL_SITE_FLASH, calib_flash_load, calib_flash_calibrate},
    {CAL_SITE_LENSTILT, nullptr, calib_stub_calibrate},
    {CAL_SITE_AUDIO, nullptr, calib_stub_calibrate},
    // The lens calibrations (calib_lens.h).
    {CAL_SITE_AF, calib_af_site_load, calib_af_calibrate},
    {CAL_SITE_IRIS, nullptr, calib_iris_calibrate},
    {CAL_SITE_GYRO, nullptr, calib_gyro_calibrate},
    {CAL_SITE_MSHUTTER, nullptr, calib_mshutter_calibrate},
};
const uint32_t calib_site_hook_count = sizeof calib_site_hooks / sizeof calib_site_hooks[0];

int calib_bind_site_hooks(void) {
  // The image-pipeline calibrations' raw captures.
  calib_capture_bind();
  lens_cal_bind();
  warp_cal_bind();
  calib_warp_set_dump_timeout_hook(calib_dump_set_timeout);
  return calib_set_site_hooks(calib_site_hooks, calib_site_hook_count);
}

int calib_stub_calibrate(int, char**, char*, void* status, CAL_SITE*) {
  CAL_STATUS* s = static_cast<CAL_STATUS*>(status);
  calib_status_set_word(s, 0, kStubVersion);
  calib_status_set_word(s, 4, CAL_STATUS_OK);
  calib_status_set_word(s, 8, CAL_STATUS_OK);
  for (uint32_t i = 1; i < CAL_STATUS_OPERATIONS; ++i) calib_status_set_word(s, 8 + 4 * i, 0);
  return 0;
}

}  // extern "C"
