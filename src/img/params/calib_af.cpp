// The AF calibration site's load and the FPN state accessors (see
// calib_af.h).
#include "src/img/params/calib_af.h"

#include <cstring>

#include "src/base/app_log.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"

int16_t calib_lens_map[CALIB_LENS_MAP_ENTRIES] = {};
uint8_t calib_lens_map_error = 0;
fpn_state fpn = {};
uint32_t fpn_cmd_debug = 0, fpn_cmd_error_handle = 0;

namespace {

bool g_map_ready = false;

void map_defaults() {
  if (g_map_ready) return;
  g_map_ready = true;
  for (int16_t& e : calib_lens_map) e = 10;
}

}  // namespace

int calib_af_load(CAL_SITE* site) {
  if (site == nullptr || site->buffer == nullptr || site->size < 2 * CALIB_LENS_MAP_ENTRIES) return -1;
  map_defaults();
  const uint8_t* buf = site->buffer;
  for (unsigned i = 0; i < CALIB_LENS_MAP_ENTRIES; ++i)
    calib_lens_map[i] = static_cast<int16_t>(load_le16(buf + 2 * i));
  calib_lens_map_error = 0;
  const int16_t e16 = calib_lens_map[16];
  if (e16 < -21 || e16 > 21) {
    app_dbg_printf(APP_DBG_DEVINIT, "lens map[16] = %d", e16);
    calib_lens_map_error = 1;
  }
  for (unsigned i = 16; i <= 147; ++i) {
    const int d = calib_lens_map[i + 1] - calib_lens_map[i];
    if (d < -10 || d > 10) {
      app_dbg_printf(APP_DBG_DEVINIT, "lens map diff too big");
      calib_lens_map_error = 1;
      break;
    }
  }
  // The map stays installed and the data go to the lens driver even when a
  // check failed; the flag reports it.
  return lens_load_calib(0, 0, site->buffer);
}

int af_calib_load(CAL_SITE* site) { return calib_af_load(site); }

int fpn_get_mode_geometry(uint32_t mode, uint32_t* width, uint32_t* height) {
  if (mode >= FPN_MODES) return -1;
  if (width != nullptr) *width = fpn.geometry[mode][0];
  if (height != nullptr) *height = fpn.geometry[mode][1];
  return fpn.geometry_status[mode];
}

void fpn_set_debug(uint32_t flag) { fpn.debug = flag != 0 ? 1 : 0; }
void fpn_cmd_set_debug(uint32_t flag) { fpn_cmd_debug = flag != 0 ? 1 : 0; }
void fpn_set_error_handle(uint32_t flag) { fpn_cmd_error_handle = flag != 0 ? 1 : 0; }

void calib_af_reset(void) {
  fpn_cmd_debug = fpn_cmd_error_handle = 0;
  g_map_ready = false;
  map_defaults();
  calib_lens_map_error = 0;
  std::memset(&fpn, 0, sizeof fpn);
  for (int32_t& s : fpn.geometry_status) s = -1;
}
