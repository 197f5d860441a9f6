// Video-output control: the parts the touch layer uses (see the header).
#include "src/app/hxc_vout.h"

#include "src/base/app_log.h"

namespace {
int32_t g_flip = -1;  // the OSD/panel flip flag, -1 until a rotation is set
int g_device = -1;
}  // namespace

int HXC_Vout_LCD_Get_OSD_Rotate(void) {
  const int rotated = g_flip == 1 ? 0 : 1;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Get_OSD_Rotate() = %s", rotated ? "TRUE" : "FALSE");
  return rotated;
}

void HXC_Vout_LCD_Rotate(int r) { g_flip = r ? 1 : 0; }

void HXC_Vout_LCD_Set_Rotate(int r) { app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_LCD_Set_Rotate(%d)", r); }

int HXC_Vout_Check_Device(int dev) {
  (void)dev;
  return 1;
}

void HXC_Vout_Set_Device(int dev) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Set_Device(%d)", dev);
  g_device = dev;
}

void HXC_Vout_Set_Vin_Vout(int type, uint32_t mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vout_Set_Vin_Vout(%d, %d)", type, static_cast<int>(mode));
}

int HXC_Vout_Get_Device(void) { return g_device; }
