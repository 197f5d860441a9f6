// The video playback screen (PB_Video).
//
// The minimal form until the playback application exists: its state record
// holds the display mode the screen's on-screen elements are drawn in, and
// the volume-bar entry draws through the GUI layer in that mode.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct pb_video_state {
  int32_t nMode; /* display mode passed to the HXC_GUI_Playback_* routines */
} PB_VIDEO_STATE;

/* The screen's state record. */
PB_VIDEO_STATE* PB_Video_State(void);

/* Shows (show 1) or hides the volume bar at volume; the mode is read from
 * the state record at each call. Returns the GUI layer's result. */
int PB_Video_OSD_Volume(int show, int volume);

#ifdef __cplusplus
}
#endif
