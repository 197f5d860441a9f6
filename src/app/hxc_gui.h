// The device layer's GUI helpers (HXC_GUI_*).
//
// The minimal form until the GUI layer exists: the processing indicator and
// the playback volume bar draw nothing; they keep what they were last asked
// and how often, so that the screens' callers can be seen.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Shows (1) or hides (0) the processing indicator; state 1 starts it,
 * 0 advances it. */
void HXC_GUI_ProcessingBar(int show, int state);

typedef struct hxc_gui_pbar_state {
  int show, state; /* the last call's arguments */
  uint32_t calls;
} HXC_GUI_PBAR_STATE;
const HXC_GUI_PBAR_STATE* HXC_GUI_ProcessingBar_State(void);
void HXC_GUI_ProcessingBar_Reset(void);

/* The video playback screen's volume bar in display mode nMode: logs
 * "HXC_GUI_Playback_Volume(show, volume=V, nMode=M)" in the function trace
 * and draws the bar only when show is 1. Returns 0. */
int HXC_GUI_Playback_Volume(int show, int volume, int nMode);

typedef struct hxc_gui_volume_state {
  int show, volume, mode; /* the last call's arguments */
  int drawn;              /* the last call drew the bar */
  uint32_t calls;
} HXC_GUI_VOLUME_STATE;
const HXC_GUI_VOLUME_STATE* HXC_GUI_Playback_Volume_State(void);
void HXC_GUI_Playback_Volume_Reset(void);

#ifdef __cplusplus
}
#endif
