// The device layer's zoom calls (see hxc_zoom.h).
#include "src/app/hxc_zoom.h"

#include "src/app/hxc_gui.h"
#include "src/base/app_log.h"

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

}  // extern "C"
