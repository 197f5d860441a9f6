// The video playback screen (see pb_video.h).
#include "src/app/pb_video.h"

#include "src/app/hxc_gui.h"

namespace {
PB_VIDEO_STATE g_state;
}  // namespace

extern "C" {

PB_VIDEO_STATE* PB_Video_State(void) { return &g_state; }

int PB_Video_OSD_Volume(int show, int volume) { return HXC_GUI_Playback_Volume(show, volume, g_state.nMode); }

}  // extern "C"
