// The menu screen (record 13, tier 2, a child over the record screen): the
// menu tree as a touch screen of up to eight large buttons over the live
// preview; at depth 0 the four page tabs, at depth 1 the items of the
// chosen page, at depth 2 the options of the chosen item (or the paged
// language list). Toggle items switch in place with two toggle buttons
// (NTSC and PAL buttons for "TV"); "Time Setting" opens the date and time
// screen; everything else opens a list. Touches that hit none of the
// menu's controls go on to the record screen underneath.
//
// Keys: UP/LEFT and DOWN/RIGHT move the focus to the previous / next
// button (the toggle and TV-system choice of a focused toggle item with
// LEFT/RIGHT), ENTER acts as a touch on the focused button, key 0x06
// (remote return) and 0x1b (the menu key) as the exit button.
//
// Contexts: the application task.
#pragma once

#include <stdint.h>

#include "src/ui/menu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct APP_MENU_STATE {
  uint32_t depth; /* 0 root, 1 page, 2 item */
  uint16_t count; /* children of the shown node */
  MENU_NODE* node;
  int32_t lang_total, lang_valid, lang_pages, lang_page;
  uint32_t toggle_shown, tvsys_shown, pages_shown, title_shown;
  int32_t lang_map[32];
} APP_MENU_STATE;

APP_MENU_STATE* app_menu_state(void);
void app_menu_reset(void);

int App_Menu_Start(void);
int App_Menu_Stop(void);
int App_Menu_On_Message(uint32_t msg);
void App_Menu_On_Touch(void);
void App_Menu_On_Touch_Drag(uint32_t msg);
void App_Menu_On_Touch_Button_OK(void);
void App_Menu_On_Touch_Button_Return(void);
void App_Menu_On_Touch_Button_OnOff(MENU_NODE* node, int button);
void App_Menu_On_Async_Opr_Finish(void);
void App_Menu_Timer_WP(int eid);
void App_Menu_Timer_Format(int eid);

void App_Menu_Gui_AlignIcon_Update(void);
void App_Menu_Gui_Clean(void);
void App_Menu_Gui_BackGround(int bShow);
void App_Menu_Gui_Exit(int bShow);
void App_Menu_Gui_Button_Menu(int bShow);
void App_Menu_Gui_Button_OnOff(int bShow);
void App_Menu_Gui_Button_NtscPal(int bShow);
void App_Menu_Gui_Icon(int bShow, uint32_t icon);
void App_Menu_Gui_Button_PageUpDown(int bShow);
void App_Menu_Gui_Button_OnOff_Update(uint8_t focused);
void App_Menu_Gui_Button_NtscPal_Update(uint8_t focused);
void App_Menu_Gui_String_Title(int bShow, uint32_t strId);
void App_Menu_Gui_Button_GetPosition(uint32_t count, uint32_t i, uint32_t depth, uint16_t* x, uint16_t* y);
void App_Menu_Gui_Button(int bShow, uint32_t count, uint32_t depth);
void App_Menu_Gui_Language(MENU_NODE* node);
void App_Menu_Gui_Language_UpdatePage(int dir);
void App_Menu_Gui_Preview_Update(void);

/* What the menu and the setting screens ask of the record screen above
 * them, handed over at start-up (src/init; NULL, or a NULL hook, does
 * nothing): rec_osd_preview redraws the record preview's indications for an
 * OSD mode (0-2, 3 all hidden), rec_touch runs the record screen's touch
 * press (a touch the menu did not take). */
typedef struct app_screen_hooks {
  void (*rec_osd_preview)(int mode);
  void (*rec_touch)(void);
} app_screen_hooks_t;
void app_screen_set_hooks(const app_screen_hooks_t* hooks);
/* The hooks handed over (never NULL: a record of NULL hooks before). */
const app_screen_hooks_t* app_screen_hooks(void);

#ifdef __cplusplus
}
#endif
