// The device layer's zoom calls (see hxc_zoom.h).
#include "src/app/hxc_zoom.h"

#include "src/app/hxc_gui.h"
#include "src/base/app_log.h"
#include "src/devices/lens.h"

extern "C" {

void HXC_Zoom_OSD_UpdateZoomBarInfo(uint32_t* nHeight, uint32_t* nLineHeight) {
  if (nHeight) *nHeight = 0;
  if (nLineHeight) *nLineHeight = 0;
}

void HXC_Zoom_OSD_Update(int bUpdate) {
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_OSD_Update(%d)", bUpdate);
  uint32_t h = 0, l = 0;
  HXC_Zoom_OSD_UpdateZoomBarInfo(&h, &l);
  HXC_GUI_Preview_Zoom_update(bUpdate, h, l);
}

uint32_t HXC_DZoom_Get_Position(void) { return 1; }

void HXC_DZoom_CheckHome(void) { app_dbg_printf(APP_DBG_ZOOM, "HXC_DZoom_CheckHome()"); }

int HXC_Zoom_IsOnFocus(void) {
  lens_focus_status f{};
  if (lens_get_focus_status(&f) != 0) return 0;
  return f.status != 0 && f.status != 4 ? 1 : 0;
}

int HXC_Zoom_IsOnZoom(void) {
  lens_zoom_status z{};
  const int on = lens_get_zoom_status(&z) == 0 && (z.status == 1 || z.status == 2) ? 1 : 0;
  app_dbg_printf(APP_DBG_ZOOM, "HXC_Zoom_IsOnZoom() = %d", on);
  return on;
}

}  // extern "C"
