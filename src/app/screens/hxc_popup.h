// The popup engine of the device layer (HXC_Popup_*): a question box over
// the current screen with a title and two or three choice buttons (Yes/No,
// or Yes/All/No for deleting in playback), answered by touch, by the
// left, right and enter keys or by the remote's return key; each choice
// runs a handler of the screen that asked. While a popup is up, the
// screen passes its messages to HXC_Popup_On_Message first.
//
// Left and right move the focus and make it the pending choice, so that
// enter answers the button that has the focus; enter without a move
// answers the last slot ("No").
//
// Contexts: the application task (the touch callback too: it only posts
// the enter key).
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

/* Text colours of the buttons (text, outline). */
#define HXC_POPUP_TEXT 0x31u
#define HXC_POPUP_OUTLINE 0x36u
#define HXC_POPUP_TEXT_HI 0xFCu
#define HXC_POPUP_OUTLINE_HI 0xC8u

/* The empty middle item of a two-choice popup. */
extern const HXC_POPUP_ITEM HXC_Popup_NullItem;
int HXC_Popup_NullItem_Set(void);

/* 1 when the delete-all flag is 0 and the popup was opened from the video
 * or image playback screen (a three-button popup), else 0. */
int HXC_Popup_Check_Y_A_N(void);
/* Opens (or redraws) the popup; bIR 1 switches the remote's key repeat
 * off until HXC_Popup_Off. */
void HXC_Popup_On(HXC_POPUP* popup, int bIR);
void HXC_Popup_Off(void);
void HXC_Popup_On_Touch(void);
/* 0 consumed, 1 not handled. */
int HXC_Popup_On_Message(HXC_POPUP* popup, uint32_t msg);
void HXC_Popup_On_Button_Left(int key, HXC_POPUP* popup);
void HXC_Popup_On_Button_Right(int key, HXC_POPUP* popup);
void HXC_Popup_On_Button_Enter(int key, HXC_POPUP* popup);
void HXC_Popup_On_Button_IR_Return(int key, HXC_POPUP* popup);
void HXC_Popup_Set_DeleteAll(uint32_t flag);
int HXC_Popup_Check_Exist(void);
/* The open popup, NULL when none is. */
const HXC_POPUP* HXC_Popup_Active(void);
/* The pending touch choice (0 none, 1..3). */
uint8_t HXC_Popup_Pending(void);
void hxc_popup_reset(void);

/* The default-settings confirmation (screen record 12). */
int App_Popup_Default_Start(void);
int App_Popup_Default_Stop(void);
int App_Popup_Default_On_Message(uint32_t msg);
int App_Popup_Default_Yes(void);
int App_Popup_Default_No(void);

#ifdef __cplusplus
}
#endif
