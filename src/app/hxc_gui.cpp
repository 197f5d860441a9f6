// The device layer's GUI helpers (see hxc_gui.h).
#include "src/app/hxc_gui.h"

namespace {
HXC_GUI_PBAR_STATE g_pbar;
}  // namespace

extern "C" {

void HXC_GUI_ProcessingBar(int show, int state) {
  g_pbar.show = show;
  g_pbar.state = state;
  ++g_pbar.calls;
}

const HXC_GUI_PBAR_STATE* HXC_GUI_ProcessingBar_State(void) { return &g_pbar; }

void HXC_GUI_ProcessingBar_Reset(void) { g_pbar = HXC_GUI_PBAR_STATE{}; }

}  // extern "C"
