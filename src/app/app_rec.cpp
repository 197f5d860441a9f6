// The record application's record (see app_rec.h).
#include "src/app/app_rec.h"

#include "src/app/app_record.h"
#include "src/app/hxc_gui.h"
#include "src/app/touch.h"
#include "src/base/app_log.h"
#include "src/ui/gui_cmd.h"

namespace {
constexpr uint32_t kKeyMenu = 0x1b;
// The preview's menu key button (object 98).
constexpr TouchArea kMenuKey[] = {{1, 0, 0, 40, 32}, {0, 0, 0, 0, 0}};
}  // namespace

extern "C" {

int App_Rec_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Message(%08X)", static_cast<unsigned>(msg));
  // Key-down words carry the key code added to HMSG_KEY_DOWN, so one comparison picks out the menu
  // key. Other words fall through and are still answered with 0, as taken.
  if (msg == HMSG_KEY_DOWN + kKeyMenu) App_Change_Mode(APP_MENU);
  return 0;
}

void App_Rec_On_Touch(void) {
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  app_dbg_printf(APP_DBG_TOUCH, "App_Rec_On_Touch(), x = %d, y = %d", x, y);
  if (HXC_Touch_GetTouchArea(x, y, kMenuKey) == 1) App_Change_Mode(APP_MENU);
}

int App_Rec_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Start()");
  app_record_t* r = app_record_get(APP_REC);
  // AFLAGS_READY lets is_idle() in app_record.cpp succeed while this record is current;
  // AFLAGS_START makes app_switch_to pop back to it instead of replacing another record with it.
  r->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
  GUI_Show(GUI_OBJ_PREVIEW_MENU_KEY);
  HXC_Touch_SetCallbackPress(App_Rec_On_Touch);
  HXC_Touch_Enable(1);
  return 0;
}

int App_Rec_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Stop()");
  app_record_t* r = app_record_get(APP_REC);
  // AFLAGS_INIT and the busy bits stay as they are.
  r->gflags &= ~(AFLAGS_START | AFLAGS_READY);
  return 0;
}

void App_Rec_OSD_Preview(int mode) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_OSD_Preview(%d)", mode);
  // Modes 0 and 2 give the same result: menu key and storage, without the three icons of mode 1.
  // Any value other than 3 counts as shown.
  const bool on = mode != 3;
  if (on)
    GUI_Show(GUI_OBJ_PREVIEW_MENU_KEY);
  else
    GUI_Hide(GUI_OBJ_PREVIEW_MENU_KEY);
  HXC_GUI_Preview_Storage(on ? 1 : 0);
  HXC_GUI_Preview_AlignIcon(mode == 1 ? 1 : 0);
  HXC_GUI_Preview_VideoRes(mode == 1 ? 1 : 0);
  HXC_GUI_Preview_PhotoRes(mode == 1 ? 1 : 0);
}

int App_Rec_Self_Timer_Count(void) { return 0; }

void App_Rec_On_Card_Change(void) { app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Card_Change()"); }

int app_video_unsaved_movie_recover(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_video_unsaved_movie_recover()");
  return 0;
}

}  // extern "C"
