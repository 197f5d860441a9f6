// The device layer's GUI helpers (HXC_GUI_*).
//
// The minimal form until the GUI layer exists: the processing indicator
// draws nothing; it keeps what it was last asked and how often, so that
// the screens' callers can be seen.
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

#ifdef __cplusplus
}
#endif
