// The popup engine of the device layer (HXC_Popup_*): a yes/no question
// over the current screen whose buttons run the asking screen's handlers.
//
// The minimal form until the GUI layer exists: nothing is drawn; the
// engine keeps the open descriptor and its focus, moves the focus with the
// left and right keys and runs the focused item's handler on enter. Touch,
// the infrared return key and three-button popups are not there yet.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hxc_popup_item {
  uint32_t string_id; /* the button's text */
  int (*handler)(void);
} HXC_POPUP_ITEM;

typedef struct hxc_popup {
  uint32_t kind;   /* number of choices: 2 (slot 1 empty) or 3 */
  uint32_t title;  /* string id */
  uint32_t choice; /* focused choice 0..2 */
  uint32_t prev;   /* highlighted choice */
  const HXC_POPUP_ITEM* items[3];
} HXC_POPUP;

/* Opens the popup (bIR 1: the remote's keys are taken too). */
void HXC_Popup_On(HXC_POPUP* popup, int bIR);
/* Closes the popup that is open (nothing when none is). */
void HXC_Popup_Off(void);
/* The popup's message filter: 0 when it consumed the message (left,
 * right, enter key presses), 1 when not. */
int HXC_Popup_On_Message(HXC_POPUP* popup, uint32_t msg);
/* The open popup, NULL when none is. */
const HXC_POPUP* HXC_Popup_Active(void);

#ifdef __cplusplus
}
#endif
