// The setting screens (see app_setting.h).
#include "src/app/screens/app_setting.h"
#include "src/app/screens/app_menu.h"
#include "src/mwcore/mw_slot.h"

#include <stdio.h>

#include <initializer_list>

#include "src/app/storage/app_card.h"
#include "src/app/framework/app_msg.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/storage/app_storage.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/screens/hxc_popup.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/drivers/rtc.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

namespace {

// The record preview's indications as the record screen draws them.
void osd_preview(int mode) {
  const app_screen_hooks_t* h = app_screen_hooks();
  if (h->rec_osd_preview != nullptr) h->rec_osd_preview(mode);
}

constexpr int kSoundClick = 6;
constexpr uint32_t kNormal = GUI_BMP_FIELD, kSelected = GUI_BMP_FIELD_FOCUS;
constexpr uint32_t kSlotYear = 8, kSlotAmPm = 36, kSlotSep0 = 37;
constexpr int kYearFirst = 2010, kYearLast = 2030;

constexpr TouchArea kAreas[] = {{1, 26, 58, 85, 68},    {2, 26, 126, 85, 64},   {3, 111, 52, 109, 74},
                                {4, 220, 52, 110, 74},  {5, 330, 52, 130, 74},  {6, 111, 126, 109, 64},
                                {7, 220, 126, 130, 64}, {8, 330, 110, 130, 74}, {9, 348, 192, 150, 48},
                                {10, 0, 192, 132, 48},  {0, 0, 0, 0, 0}};

APP_MTIME_STATE g_t;

app_record_t* rec(int i) { return app_record_get(i); }

void go_back(int index) {
  app_record_t* r = rec(index);
  App_Change_Mode(r != nullptr ? static_cast<int>(r->previous) : APP_REC);
}

int to_parent(int index, uint32_t msg) {
  const app_record_t* r = rec(index);
  const app_record_t* parent = r ? rec(static_cast<int>(r->parent)) : nullptr;
  return parent && parent->on_message ? parent->on_message(msg) : 1;
}

void field_text(uint32_t slot, const char* fmt, int v) {
  char t[12];
  snprintf(t, sizeof t, fmt, v);
  GUI_Set_Text(slot, t);
}

int hour12(int h) { return h == 0 || h == 12 ? 12 : h < 12 ? h : h - 12; }

void draw_fields() {
  field_text(kSlotYear, "%d", g_t.year);
  field_text(kSlotYear + 1, "%02d", g_t.month);
  field_text(kSlotYear + 2, "%02d", g_t.day);
  field_text(kSlotYear + 3, "%02d", hour12(g_t.hour));
  field_text(kSlotYear + 4, "%02d", g_t.minute);
  GUI_Set_Text(kSlotAmPm, g_t.hour < 12 ? "AM" : "PM");
  GUI_Set_Text(kSlotSep0, "/");
  GUI_Set_Text(kSlotSep0 + 1, "/");
  GUI_Set_Text(kSlotSep0 + 2, ":");
  for (uint32_t id = GUI_OBJ_DATE_TEXT0; id <= GUI_OBJ_DATE_SEP0 + 2; ++id) GUI_Show(id);
}

// A day beyond the month's last day becomes that day.
void clamp_day() {
  const int last = App_MTime_Get_Max_Date(g_t.year, g_t.month);
  if (g_t.day > last) g_t.day = last;
}

void step(int dir) {
  switch (g_t.item) {
    case 0:
      g_t.year = dir > 0 ? (g_t.year < kYearLast ? g_t.year + 1 : kYearFirst)
                         : (g_t.year > kYearFirst ? g_t.year - 1 : kYearLast);
      clamp_day();
      break;
    case 1:
      g_t.month = dir > 0 ? (g_t.month < 12 ? g_t.month + 1 : 1) : (g_t.month > 1 ? g_t.month - 1 : 12);
      clamp_day();
      break;
    case 2: {
      const int last = App_MTime_Get_Max_Date(g_t.year, g_t.month);
      g_t.day = dir > 0 ? (g_t.day < last ? g_t.day + 1 : 1) : (g_t.day >= 2 ? g_t.day - 1 : last);
      break;
    }
    case 3: g_t.hour = (g_t.hour + (dir > 0 ? 1 : 23)) % 24; break;
    default: g_t.minute = (g_t.minute + (dir > 0 ? 1 : 59)) % 60; break;
  }
  draw_fields();
}

void mtime_ok() {
  TM tm{};
  tm.tm_sec = g_t.second;
  tm.tm_min = g_t.minute;
  tm.tm_hour = g_t.hour;
  tm.tm_mday = g_t.day;
  tm.tm_mon = g_t.month - 1;
  tm.tm_year = g_t.year;
  sys_set_time(&tm);
  HXC_GUI_TouchButton_Animate(GUI_OBJ_DATE_OK, GUI_BMP_OK_PRESSED, GUI_BMP_OK, 200);
  go_back(APP_MTIME);
}

void mtime_cancel() {
  HXC_GUI_TouchButton_Animate(GUI_OBJ_DATE_CANCEL, GUI_BMP_CANCEL_PRESSED, GUI_BMP_CANCEL, 200);
  go_back(APP_MTIME);
}

}  // namespace

extern "C" {

const APP_MTIME_STATE* app_mtime_state(void) { return &g_t; }
void app_mtime_reset(void) { g_t = APP_MTIME_STATE{}; }

int App_MTime_Get_Max_Date(int year, int month) {
  if (month == 2) {
    if (year % 400 == 0) return 29;
    if (year % 100 == 0) return 28;
    return year % 4 == 0 ? 29 : 28;
  }
  return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

int App_MTime_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_MTime_Start()");
  app_record_t* r = rec(APP_MTIME);
  r->gflags |= AFLAGS_INIT;
  if ((r->gflags & AFLAGS_START) == 0) {
    r->gflags |= AFLAGS_START;
    g_t.item = 0;
    TM tm{};
    sys_get_time(&tm);
    g_t.year = tm.tm_year < kYearFirst ? kYearFirst : tm.tm_year;
    g_t.month = tm.tm_mon + 1;
    g_t.day = tm.tm_mday;
    g_t.hour = tm.tm_hour;
    g_t.minute = tm.tm_min;
    g_t.second = 0;
    // A clock read that failed or lies past the screen's range still opens
    // on a date the fields can show.
    if (g_t.year > kYearLast) g_t.year = kYearLast;
    if (g_t.month < 1 || g_t.month > 12) g_t.month = 1;
    if (g_t.day < 1) g_t.day = 1;
    if (g_t.hour < 0 || g_t.hour > 23) g_t.hour = 0;
    if (g_t.minute < 0 || g_t.minute > 59) g_t.minute = 0;
    clamp_day();
  }
  r->gflags |= AFLAGS_READY;
  osd_preview(3);
  App_MTime_GUI(1);
  g_t.area = 0;
  HXC_Touch_SetCallbackPress(App_MTime_On_Touch);
  return 0;
}

int App_MTime_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_MTime_Stop()");
  app_timer_unregister(3, App_MTime_Timer_Up);
  app_timer_unregister(3, App_MTime_Timer_Down);
  g_t.area = 0;
  HXC_Touch_SetCallbackPress(nullptr);
  App_MTime_GUI(0);
  osd_preview(static_cast<int>(hxc_pref_get(pref_info)));
  return 0;
}

void App_MTime_GUI(int show) {
  app_dbg_printf(APP_DBG_MENU, "App_MTime_GUI(%d)", show);
  const std::initializer_list<uint32_t> ids = {
      GUI_OBJ_DATE_BG,         GUI_OBJ_DATE_OK,          GUI_OBJ_DATE_CANCEL,     GUI_OBJ_DATE_TITLE,
      GUI_OBJ_DATE_OK_TEXT,    GUI_OBJ_DATE_CANCEL_TEXT, GUI_OBJ_DATE_UP,         GUI_OBJ_DATE_DOWN,
      GUI_OBJ_DATE_FIELD0,     GUI_OBJ_DATE_FIELD0 + 1,  GUI_OBJ_DATE_FIELD0 + 2, GUI_OBJ_DATE_FIELD0 + 3,
      GUI_OBJ_DATE_FIELD0 + 4, GUI_OBJ_DATE_AM_PM};
  if (!show) {
    for (uint32_t id : ids) GUI_Hide(id);
    for (uint32_t id = GUI_OBJ_DATE_TEXT0; id <= GUI_OBJ_DATE_SEP0 + 2; ++id) GUI_Hide(id);
    return;
  }
  for (uint32_t id : ids) GUI_Show(id);
  draw_fields();
  for (uint32_t i = 0; i < 6; ++i) {
    GUI_Set_Bitmap(GUI_OBJ_DATE_FIELD0 + i, i == g_t.item ? kSelected : kNormal);
    GUI_Set_Color(GUI_OBJ_DATE_TEXT0 + i, i == g_t.item ? HXC_POPUP_TEXT_HI : HXC_POPUP_TEXT,
                  i == g_t.item ? HXC_POPUP_OUTLINE_HI : HXC_POPUP_OUTLINE);
  }
}

void App_MTime_Set_CurrItem(uint32_t item) {
  app_dbg_printf(APP_DBG_MENU, "App_MTime_Set_CurrItem(%d)", static_cast<int>(item));
  for (uint32_t i = 0; i < 6; ++i) {
    GUI_Set_Bitmap(GUI_OBJ_DATE_FIELD0 + i, kNormal);
    GUI_Set_Color(GUI_OBJ_DATE_TEXT0 + i, HXC_POPUP_TEXT, HXC_POPUP_OUTLINE);
  }
  GUI_Set_Bitmap(GUI_OBJ_DATE_FIELD0 + item, kSelected);
  GUI_Set_Color(GUI_OBJ_DATE_TEXT0 + item, HXC_POPUP_TEXT_HI, HXC_POPUP_OUTLINE_HI);
  g_t.item = item;
  HXC_Audio_Play_File(kSoundClick, 200);
}

void App_MTime_On_Up(void) {
  app_dbg_printf(APP_DBG_MENU, "App_MTime_On_Up(nMTimeCurrItem = %d)", static_cast<int>(g_t.item));
  step(1);
}

void App_MTime_On_Down(void) {
  app_dbg_printf(APP_DBG_MENU, "App_MTime_On_Down(nMTimeCurrItem = %d)", static_cast<int>(g_t.item));
  step(-1);
}

void App_MTime_On_Touch(void) {
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  const uint16_t a = HXC_Touch_GetTouchArea(x, y, kAreas);
  app_dbg_printf(APP_DBG_TOUCH, "App_MTime_On_Touch(x=%d, y=%d, area=%d)", x, y, a);
  g_t.area = a;
  switch (a) {
    case 1:
      GUI_Set_Bitmap(GUI_OBJ_DATE_UP, GUI_BMP_FIELD_UP_PRESSED);
      App_MTime_On_Up();
      HXC_Audio_Play_File(kSoundClick, 100);
      app_timer_register(3, App_MTime_Timer_Up);
      break;
    case 2:
      GUI_Set_Bitmap(GUI_OBJ_DATE_DOWN, GUI_BMP_FIELD_DOWN_PRESSED);
      App_MTime_On_Down();
      HXC_Audio_Play_File(kSoundClick, 100);
      app_timer_register(3, App_MTime_Timer_Down);
      break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: App_MTime_Set_CurrItem(a - 3u); break;
    case 8:
      HXC_GUI_TouchButton_Animate(GUI_OBJ_DATE_AM_PM, kSelected, kNormal, 200);
      g_t.hour = g_t.hour < 12 ? g_t.hour + 12 : g_t.hour - 12;
      draw_fields();
      break;
    case 9: mtime_ok(); break;
    case 10: mtime_cancel(); break;
    default: break;
  }
}

void App_MTime_Timer_Up(int eid) {
  if (eid == 2) {
    GUI_Set_Bitmap(GUI_OBJ_DATE_UP, GUI_BMP_FIELD_UP);
    return;
  }
  if (g_t.area != 1) {
    app_timer_unregister(3, App_MTime_Timer_Up);
    return;
  }
  App_MTime_On_Up();
}

void App_MTime_Timer_Down(int eid) {
  if (eid == 2) {
    GUI_Set_Bitmap(GUI_OBJ_DATE_DOWN, GUI_BMP_FIELD_DOWN);
    return;
  }
  if (g_t.area != 2) {
    app_timer_unregister(3, App_MTime_Timer_Down);
    return;
  }
  App_MTime_On_Down();
}

int App_MTime_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_MTime_On_Message(%08X)", static_cast<unsigned>(msg));
  if (msg == HMSG_TOUCH_RELEASE) {
    app_dbg_printf(APP_DBG_TOUCH, "App_MTime_On_Touch_Release()");
    if (g_t.area == 1) app_timer_unregister(3, App_MTime_Timer_Up);
    if (g_t.area == 2) app_timer_unregister(3, App_MTime_Timer_Down);
    g_t.area = 0;
    return 0;
  }
  if (msg == HMSG_KEY_DOWN + HXC_KEY_IR_RETURN || msg == HMSG_KEY_DOWN + HXC_KEY_PLAYBACK) {
    mtime_cancel();
    return 0;
  }
  const uint32_t k = msg & 0x7ffu;
  const bool key = (msg & 0xfffff800u) == HMSG_KEY_DOWN || (msg & 0xfffff800u) == HMSG_KEY_UP;
  if (key &&
      ((k >= HXC_KEY_TELE && k <= HXC_KEY_SHUT2) || k == HXC_KEY_RECPLAY || k == HXC_KEY_EIS || k == HXC_KEY_PAUSE))
    return 0;
  return to_parent(APP_MTIME, msg);
}

// ---- card format (record 11) ----

}  // extern "C"

namespace {

constexpr uint32_t kPopupUp = 0x01, kFormatting = 0x04;

int format_no() {
  rec(APP_FORMAT_PBAR)->aflags &= ~kPopupUp;
  go_back(APP_FORMAT_PBAR);
  return 0;
}

const HXC_POPUP_ITEM kFormatYes = {137, app_card_format};
const HXC_POPUP_ITEM kFormatNo = {139, format_no};
HXC_POPUP g_format = {2, 127, 2, 2, {&kFormatYes, &HXC_Popup_NullItem, &kFormatNo}};

void pbar_tick(int eid) {
  if (eid == 2) return;
  HXC_GUI_ProcessingBar(1, 0);
}

void format_over(bool done) {
  app_record_t* r = rec(APP_FORMAT_PBAR);
  r->gflags &= ~APP_GFLAG_BUSY;
  r->aflags &= ~kFormatting;
  app_timer_unregister(4, pbar_tick);
  const int n = gsSysCardStatus.cur_slot - 1;
  if (done && app_param_get_default_drive() == n) {
    app_param_set_default_drive(-1);
    const char16_t drive[3] = {static_cast<char16_t>(u'A' + n), u':', 0};
    app_param_set_drive_info(drive);
  }
  app_card_check_format(0x80);
  go_back(APP_FORMAT_PBAR);
}

}  // namespace

extern "C" {

int app_card_format(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_card_format()");
  app_record_t* r = rec(APP_FORMAT_PBAR);
  r->aflags &= ~kPopupUp;
  if (gsSysCardStatus.cur_slot == 0) {
    app_record_t* cur = GET_CURR_APP();
    if (cur && cur->on_message) cur->on_message(HMSG_CARD_REMOVED_CUR);
    return -1;
  }
  if (app_format_drive() < 0) {
    app_dbg_printf(APP_DBG_ERR, "app_card_format() failed");
    return -1;
  }
  r->aflags |= kFormatting;
  HXC_GUI_ProcessingBar(1, 1);
  app_timer_register(4, pbar_tick);
  r->gflags |= APP_GFLAG_BUSY;
  gsSysStatus.pb_request = 0;
  return 0;
}

int App_MFormat_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_MFormat_Start()");
  app_record_t* r = rec(APP_FORMAT_PBAR);
  r->gflags |= AFLAGS_INIT | AFLAGS_START;
  r->aflags |= kPopupUp;
  g_format.choice = g_format.prev = 2;
  HXC_Popup_On(&g_format, 1);
  r->gflags |= AFLAGS_READY;
  return 0;
}

int App_MFormat_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_MFormat_Stop()");
  app_record_t* r = rec(APP_FORMAT_PBAR);
  if ((r->gflags & AFLAGS_READY) == 0 && (r->aflags & kPopupUp)) {
    r->aflags &= ~kPopupUp;
    HXC_Popup_Off();
  }
  HXC_GUI_ProcessingBar(0, 0);
  app_timer_unregister(4, pbar_tick);
  GUI_Flush();
  return 0;
}

int mformat_pbar_on_message(uint32_t msg) {
  app_record_t* r = rec(APP_FORMAT_PBAR);
  if (r->aflags & kFormatting) {
    app_dbg_printf(APP_DBG_FUNC, "mformat_pbar_on_message(%08X)", static_cast<unsigned>(msg));
    if (msg == HMSG_ASYNC_OPR_FINISH) {
      format_over(true);
      return 0;
    }
    if (msg == HMSG_ASYNC_OPR_FAILED) {
      format_over(false);
      return 0;
    }
  }
  if ((r->aflags & kPopupUp) && HXC_Popup_On_Message(&g_format, msg) == 0) return 0;
  const int result = (r->aflags & kFormatting) ? 0 : -1;
  if (msg == HMSG_KEY_DOWN + HXC_KEY_IR_RETURN || msg == HMSG_KEY_DOWN + HXC_KEY_PLAYBACK || msg == HMSG_CARD_STATE) {
    if ((r->aflags & kFormatting) == 0) go_back(APP_FORMAT_PBAR);
    return 0;
  }
  const uint32_t k = msg - HMSG_KEY_DOWN;
  if (k == HXC_KEY_UP || k == HXC_KEY_DOWN || k == HXC_KEY_TELE || k == HXC_KEY_WIDE || msg == HMSG_CARD_REMOVED_CUR)
    return result;
  return to_parent(APP_FORMAT_PBAR, msg);
}

// ---- version (record 15) ----

namespace {
const app_version_hooks_t* g_version_hooks;
}  // namespace

void app_version_set_hooks(const app_version_hooks_t* hooks) { g_version_hooks = hooks; }

void HXC_Version_Show_PartNumber(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Version_Show()");
  app_dbg_printf(APP_DBG_FUNC, "HXC_Version_Get_PartNumber()");
  char line[40];
  GUI_Show_String(0, 16, 30, "VIREO-HD100");
  GUI_Show_String(1, 16, 60, "R71-Quillon-Pal");
  snprintf(line, sizeof line, "%s.%04d", "1.00", static_cast<int>(PREF_VERSION));
  GUI_Show_String(9, 16, 90, line);
}

int App_Version_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Version_Start()");
  app_record_t* r = rec(APP_VERSION);
  if ((r->gflags & AFLAGS_INIT) == 0) {
    app_dbg_printf(APP_DBG_INFO, "!AFLAGS_INIT");
    r->gflags |= AFLAGS_INIT;
    if (app_pipe_create_plyr_pipe() < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pipe_create_plyr_pipe() fail!");
      return -1;
    }
  }
  if ((r->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_INFO, "!AFLAGS_START");
    r->gflags |= AFLAGS_START;
    app_pipe_stop();
    app_pipe_check_to_setup(0x0400);
  }
  if (r->gflags & AFLAGS_READY) app_dbg_printf(APP_DBG_INFO, "AFLAGS_READY");
  HXC_Led_Set_Mode(3);
  HXC_Led_SetSelf(0);
  return 0;
}

int App_Version_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Version_Stop()");
  app_record_t* r = rec(APP_VERSION);
  GUI_Clear_All();
  GUI_Flush();
  if ((r->gflags & AFLAGS_READY) == 0) app_pback_cmd(0x130, 0);
  HXC_Led_Set_Mode(4);
  HXC_Led_SetSelf(1);
  return 0;
}

int App_Version_On_Message(uint32_t msg) {
  app_record_t* r = rec(APP_VERSION);
  if ((r->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "!AFLAGS_START");
    return -1;
  }
  const bool ready = (r->gflags & AFLAGS_READY) != 0;
  if (msg == PLYR_MSG_READY) {
    if (!ready) {
      r->gflags |= AFLAGS_READY;
      HXC_Version_Show_PartNumber();
    }
    return 0;
  }
  switch (msg) {
    case HMSG_KEY_DOWN + HXC_KEY_TELE:
    case HMSG_KEY_DOWN + HXC_KEY_RECORD:
      if (ready && g_version_hooks != nullptr && g_version_hooks->pcba_enable_check != nullptr)
        g_version_hooks->pcba_enable_check();
      return 0;
    case HMSG_KEY_DOWN + HXC_KEY_SHUT2:
      if (!ready) return 0;
      if (g_version_hooks != nullptr && g_version_hooks->menu_start != nullptr)
        g_version_hooks->menu_start();
      else
        app_dbg_printf(APP_DBG_ERR, "the factory test menu is not there yet");
      return 0;
    case HMSG_KEY_DOWN + HXC_KEY_WIDE:
    case HMSG_KEY_DOWN + HXC_KEY_SHUT1:
    case HMSG_KEY_DOWN + HXC_KEY_MODE: return 0;
    case HMSG_KEY_DOWN + HXC_KEY_PLAYBACK:
      if (ready) App_Func_Enter_Preview_Mode();
      return 0;
    default: break;
  }
  app_dbg_printf(APP_DBG_FUNC, "App_Version_On_Message() don't handle this meg %08X", static_cast<unsigned>(msg));
  return 1;
}

}  // extern "C"
