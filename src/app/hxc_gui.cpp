// The device layer's GUI helpers (see hxc_gui.h).
#include "src/app/hxc_gui.h"

#include "src/base/app_log.h"

namespace {
HXC_GUI_PBAR_STATE g_pbar;
HXC_GUI_VOLUME_STATE g_volume;
}  // namespace

extern "C" {

void HXC_GUI_ProcessingBar(int show, int state) {
  g_pbar.show = show;
  g_pbar.state = state;
  ++g_pbar.calls;
}

const HXC_GUI_PBAR_STATE* HXC_GUI_ProcessingBar_State(void) { return &g_pbar; }

void HXC_GUI_ProcessingBar_Reset(void) { g_pbar = HXC_GUI_PBAR_STATE{}; }

int HXC_GUI_Playback_Volume(int show, int volume, int nMode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_GUI_Playback_Volume(%d, volume=%d, nMode=%d)", show, volume, nMode);
  g_volume.show = show;
  g_volume.volume = volume;
  g_volume.mode = nMode;
  g_volume.drawn = show == 1;
  ++g_volume.calls;
  return 0;
}

const HXC_GUI_VOLUME_STATE* HXC_GUI_Playback_Volume_State(void) { return &g_volume; }

void HXC_GUI_Playback_Volume_Reset(void) { g_volume = HXC_GUI_VOLUME_STATE{}; }

}  // extern "C"
