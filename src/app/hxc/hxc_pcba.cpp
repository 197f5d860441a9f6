// The factory PCBA test mode's state and parameters (see hxc_pcba.h).
#include "src/app/hxc/hxc_pcba.h"

#include "src/app/framework/app_record.h"
#include "src/base/app_log.h"

namespace {
// Keeps the factory test's state record and the lens-map repair callback, which is registered
// through hxc_pcba_set_lens_map_repair and run on request; whether the test runs is read from the
// record's step alone.
void (*g_lens_map_repair)(void) = nullptr;
}  // namespace

extern "C" {

pcba_status_t sPcbaStatus;

void HXC_PCBA_Init_Param(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_PCBA_Init_Param()");
  sPcbaStatus.reserved[0] = 0;
  sPcbaStatus.reserved[1] = 0;
}

int HXC_PCBA_Running(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_PCBA_Running()");
  return sPcbaStatus.nPcbaStep != 0 ? 1 : 0;
}

void hxc_pcba_set_lens_map_repair(void (*repair)(void)) { g_lens_map_repair = repair; }

void HXC_PCBA_CaliLens_Reset_Default_Curve(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_PCBA_CaliLens_Reset_Default_Curve()");
  gsSysStatus.lens_curve_reset = 0;
  // The request is already cleared at this point, so without a registered repair it is dropped,
  // not kept for later.
  if (g_lens_map_repair != nullptr) g_lens_map_repair();
}

}  // extern "C"
