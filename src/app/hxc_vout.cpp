// Video-output control: the parts the touch layer uses (see the header).
#include "src/app/hxc_vout.h"

#include "src/base/app_log.h"

namespace {
int32_t g_flip = -1;  // the OSD/panel flip flag, -1 until a rotation is set
}  // namespace

int HXC_Vout_LCD_Get_OSD_Rotate(void) {
  const int rotated = g_flip == 1 ? 0 : 1;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Get_OSD_Rotate() = %s", rotated ? "TRUE" : "FALSE");
  return rotated;
}

void HXC_Vout_LCD_Rotate(int r) { g_flip = r ? 1 : 0; }
