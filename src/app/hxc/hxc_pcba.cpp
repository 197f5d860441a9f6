// The factory PCBA test mode's parameters (see hxc_pcba.h).
#include "src/app/hxc/hxc_pcba.h"

#include "src/app/framework/app_record.h"
#include "src/base/app_log.h"

namespace {
int g_running;
}  // namespace

extern "C" {

void HXC_PCBA_Init_Param(void) { g_running = 0; }

int HXC_PCBA_Running(void) { return g_running; }

void HXC_PCBA_CaliLens_Reset_Default_Curve(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_PCBA_CaliLens_Reset_Default_Curve()");
  gsSysStatus.lens_curve_reset = 0;
}

}  // extern "C"
