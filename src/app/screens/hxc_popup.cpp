// The popup engine and the default-settings confirmation (see hxc_popup.h).
#include "src/app/screens/hxc_popup.h"

#include <initializer_list>

#include "src/app/screens/app_menu_item.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/input/hxc_button.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/ui/gui_cmd.h"

namespace {

// Sound number for a key move, a touched button and the Yes answer.
constexpr int kSoundClick = 6;
// The first number of an entry is the area id. Ids 1 to 3 go straight into `pending`, so they must
// stay the choice plus one.
constexpr TouchArea kThree[] = {{1, 78, 100, 110, 84}, {2, 185, 100, 110, 84}, {3, 288, 100, 114, 84}, {0, 0, 0, 0, 0}};
// The second area has id 2 but answers choice 2, so HXC_Popup_On_Touch turns it into pending 3.
constexpr TouchArea kTwo[] = {{1, 123, 100, 114, 84}, {2, 243, 100, 114, 84}, {0, 0, 0, 0, 0}};

// State shared by the drawing, touch and key paths. `pending` is the choice plus one, with 0 for
// none picked; `opener` is the screen index taken when the popup was last drawn. `saved_repeat`
// means something only while `repeat_saved` is set, because 0 is itself a possible repeat value.
struct Engine {
  uint8_t pending;
  uint32_t saved_repeat;
  uint32_t delete_all;
  uint32_t active;
  int opener;
  HXC_POPUP* open;
  bool repeat_saved;
};
Engine g_e{0, 0, 0, 0, -1, nullptr, false};

bool three_buttons() { return HXC_Popup_Check_Y_A_N() == 1; }

// The text object of a choice.
uint32_t text_object(uint32_t choice) {
  // With three buttons the text ids follow the choice, and larger values are held at the last one.
  // With two, choice 0 is the yes text and anything else the no text.
  if (three_buttons()) return GUI_OBJ_POPUP_TEXT0 + (choice > 2 ? 2 : choice);
  return choice != 0 ? GUI_OBJ_POPUP_NO_TEXT : GUI_OBJ_POPUP_YES_TEXT;
}

// The outline to animate for a choice. It must pick the layout the same way as text_object, or the
// press would flash on a button other than the one highlighted.
uint32_t frame_object(uint32_t choice) {
  if (three_buttons()) return GUI_OBJ_POPUP_BUTTON0 + (choice > 2 ? 2 : choice);
  return choice == 0 ? GUI_OBJ_POPUP_YES : choice == 2 ? GUI_OBJ_POPUP_NO : GUI_OBJ_POPUP_BUTTON0 + 1;
}

void colours(uint32_t choice, bool high) {
  GUI_Set_Color(text_object(choice), high ? HXC_POPUP_TEXT_HI : HXC_POPUP_TEXT,
                high ? HXC_POPUP_OUTLINE_HI : HXC_POPUP_OUTLINE);
}

// How far an arrow key moves the focus. Two-button popups leave out slot 1, so they step 2: from 2
// to 0 and back.
uint32_t step_of(const HXC_POPUP* p) { return (p->kind == 2 || g_e.delete_all == 1) ? 2u : 1u; }

uint32_t item_text(const HXC_POPUP* p, uint32_t slot) { return p->items[slot] ? p->items[slot]->string_id : 0u; }

}  // namespace

extern "C" {

const HXC_POPUP_ITEM HXC_Popup_NullItem = {0, HXC_Popup_NullItem_Set};

int HXC_Popup_NullItem_Set(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_NullItem_Set");
  return 0;
}

// Gives 1 for the three-button layout: a popup opened from video or image playback with delete_all
// at 0. It relies on `opener`, so the answer means something only after HXC_Popup_On has set it.
int HXC_Popup_Check_Y_A_N(void) {
  const int r = g_e.delete_all == 0 && (g_e.opener == APP_PB_VIDEO || g_e.opener == APP_PB_IMAGE) ? 1 : 0;
  app_dbg_printf(APP_DBG_GUI, r ? "TRUE = HXC_Popup_Check_Y_A_N()" : "FALSE = HXC_Popup_Check_Y_A_N()");
  return r;
}

// Opens the popup and also redraws it after an arrow key. It first paints the texts in the normal
// colours and then highlights `prev`, so callers must set `prev` before the call.
void HXC_Popup_On(HXC_POPUP* popup, int bIR) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_On(%d)", bIR);
  if (popup == nullptr) return;
  g_e.active = 1;
  g_e.open = popup;
  // Must come before the first three_buttons(), which chooses the layout from it.
  g_e.opener = app_get_cur_index();
  HXC_GUI_Popup_BG(1);
  HXC_GUI_Popup_Button(1);
  HXC_GUI_Popup_String_Title(1, popup->title);
  if (three_buttons()) {
    for (uint32_t i = 0; i < 3; ++i)
      HXC_GUI_Popup_String_Button(1, GUI_OBJ_POPUP_TEXT0 + i, item_text(popup, i), HXC_POPUP_TEXT, HXC_POPUP_OUTLINE);
  } else {
    HXC_GUI_Popup_String_Button(1, GUI_OBJ_POPUP_YES_TEXT, item_text(popup, 0), HXC_POPUP_TEXT, HXC_POPUP_OUTLINE);
    // The no button shows item 2, not 1: the two-button layout keeps the same slots as the
    // three-button one.
    HXC_GUI_Popup_String_Button(1, GUI_OBJ_POPUP_NO_TEXT, item_text(popup, 2), HXC_POPUP_TEXT, HXC_POPUP_OUTLINE);
  }
  if (g_e.delete_all) GUI_Hide(GUI_OBJ_POPUP_TEXT0 + 1);
  colours(popup->prev, true);
  HXC_Touch_SetCallbackPress(HXC_Popup_On_Touch);
  // Saves the repeat setting once per opening. Without the repeat_saved test, a second call with
  // bIR 1 would save the 0 set here, and HXC_Popup_Off would restore that instead of the user's
  // value.
  if (bIR == 1 && !g_e.repeat_saved) {
    g_e.saved_repeat = HXC_Button_IR_Get_Repeat();
    g_e.repeat_saved = true;
    HXC_Button_IR_Repeat(0);
  }
}

void HXC_Popup_Off(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_Off()");
  g_e.active = 0;
  g_e.open = nullptr;
  g_e.pending = 0;
  HXC_Touch_SetCallbackPress(nullptr);
  HXC_GUI_Popup_String_Title(0, 0);
  HXC_GUI_Popup_Button(0);
  // Runs over the whole id range of both layouts, so it needn't know which one was drawn.
  for (uint32_t id = GUI_OBJ_POPUP_TEXT0; id <= GUI_OBJ_POPUP_NO_TEXT; ++id)
    HXC_GUI_Popup_String_Button(0, id, 0, 0, 0);
  HXC_GUI_Popup_BG(0);
  if (g_e.repeat_saved) {
    HXC_Button_IR_Repeat(g_e.saved_repeat);
    g_e.saved_repeat = 0;
    g_e.repeat_saved = false;
  }
}

// Only records the choice and posts an enter key; the answer is given when that message reaches
// HXC_Popup_On_Message. Touch and keys thus share one path through HXC_Popup_On_Button_Enter.
void HXC_Popup_On_Touch(void) {
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  app_dbg_printf(APP_DBG_TOUCH, "HXC_Popup_On_Touch(x=%d, y=%d)", x, y);
  uint8_t choice = 0;
  if (three_buttons()) {
    choice = static_cast<uint8_t>(HXC_Touch_GetTouchArea(x, y, kThree));
  } else {
    const uint16_t a = HXC_Touch_GetTouchArea(x, y, kTwo);
    choice = a == 1 ? 1 : a == 2 ? 3 : 0;
  }
  // A touch outside the buttons leaves the pending choice as it was.
  if (choice == 0) return;
  g_e.pending = choice;
  HXC_Audio_Play_File(kSoundClick, 0);
  app_msg_send(HMSG_KEY_DOWN + HXC_KEY_ENTER);
}

// Returns 0 when the popup has used up the message and 1 when the caller should go on with it.
int HXC_Popup_On_Message(HXC_POPUP* popup, uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_On_Message(%08X)", static_cast<unsigned>(msg));
  if (popup == nullptr) return 1;
  // A mode change is swallowed while the popup is up, unless the current screen is busy: then the
  // popup gives way and the message passes.
  if (msg == HMSG_BLOCK_MODE_CHANGE) {
    const app_record_t* cur = GET_CURR_APP();
    if (cur != nullptr && (cur->gflags & APP_GFLAG_BUSY)) {
      HXC_Popup_Off();
      return 1;
    }
    return 0;
  }
  if (msg == HMSG_CARD_NONE) {
    // The question is void without the card: the popup closes and the
    // message goes on to the screen that asked (which leaves or passes it
    // to its parent), so that no screen stays up without its popup.
    app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_Off()");
    HXC_Popup_Off();
    return 1;
  }
  // The upper bits tell press from release and the low 11 bits hold the key code.
  const bool press = (msg & 0xfffff800u) == HMSG_KEY_DOWN, release = (msg & 0xfffff800u) == HMSG_KEY_UP;
  if (!press && !release) return 1;
  const uint32_t key = msg & 0x7ffu;
  if (key == HXC_KEY_UP || key == HXC_KEY_DOWN) return 1;
  if (press) {
    switch (key) {
      case HXC_KEY_LEFT: HXC_Popup_On_Button_Left(0, popup); return 0;
      case HXC_KEY_RIGHT: HXC_Popup_On_Button_Right(0, popup); return 0;
      case HXC_KEY_ENTER: HXC_Popup_On_Button_Enter(0, popup); return 0;
      case HXC_KEY_IR_RETURN: HXC_Popup_On_Button_IR_Return(0, popup); return 0;
      case HXC_KEY_IR_FF:
      case HXC_KEY_IR_RR:
      case HXC_KEY_IR_DELETE:
      case HXC_KEY_TELE:
      case HXC_KEY_WIDE:
      case HXC_KEY_RECPLAY:
      case HXC_KEY_PAUSE: return 0;
      default: return 1;
    }
  }
  // Releases of the keys swallowed on press are swallowed too, so the screen below doesn't see
  // half a key stroke. The enter release is not in the list and goes on.
  switch (key) {
    case HXC_KEY_IR_RETURN:
    case HXC_KEY_IR_FF:
    case HXC_KEY_IR_RR:
    case HXC_KEY_IR_DELETE:
    case HXC_KEY_LEFT:
    case HXC_KEY_RIGHT:
    case HXC_KEY_TELE:
    case HXC_KEY_WIDE:
    case HXC_KEY_RECPLAY:
    case HXC_KEY_PAUSE: return 0;
    default: return 1;
  }
}

void HXC_Popup_On_Button_Left(int key, HXC_POPUP* popup) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_On_Button_Left(%d)", key);
  if (key != 0 || popup == nullptr) return;
  const uint32_t step = step_of(popup);
  // The choice is unsigned, so the second test stops it wrapping below 0: choice 1 with step 2
  // stays at 1. At the end of the row the click still sounds and the popup is redrawn.
  if (popup->choice > 0 && popup->choice >= step) {
    popup->choice -= step;
    popup->prev = popup->choice;
  }
  // The focus is the choice that enter answers.
  g_e.pending = static_cast<uint8_t>(popup->choice + 1);
  HXC_Audio_Play_File(kSoundClick, 0);
  HXC_Popup_On(popup, 0);
}

void HXC_Popup_On_Button_Right(int key, HXC_POPUP* popup) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_On_Button_Right(%d)", key);
  if (key != 0 || popup == nullptr) return;
  const uint32_t step = step_of(popup);
  if (popup->choice < 2 && popup->choice + step <= 2) {
    colours(popup->prev, false);
    popup->choice += step;
    popup->prev = popup->choice;
  }
  g_e.pending = static_cast<uint8_t>(popup->choice + 1);
  HXC_Audio_Play_File(kSoundClick, 0);
  HXC_Popup_On(popup, 0);
}

void HXC_Popup_On_Button_IR_Return(int key, HXC_POPUP* popup) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_On_Button_IR_Return(%d)", key);
  if (popup == nullptr) return;
  // The return key answers with the focused button, not with a fixed "no": focus on choice 0 gives
  // pending 1 and runs item 0.
  if (popup->choice <= 2) g_e.pending = static_cast<uint8_t>(popup->choice + 1);
  HXC_Popup_On_Button_Enter(key, popup);
}

void HXC_Popup_On_Button_Enter(int key, HXC_POPUP* popup) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_On_Button_Enter(%d)", key);
  if (popup == nullptr) return;
  // With nothing picked, enter takes 3, hence choice 2, the last button. A touch on the first
  // button gives pending 1 and choice 0.
  const uint32_t pending = g_e.pending == 0 ? 3u : g_e.pending;
  const uint32_t choice = pending - 1;
  colours(popup->prev, false);
  popup->choice = choice;
  colours(choice, true);
  popup->prev = choice;
  g_e.pending = 0;
  HXC_GUI_TouchButton_Animate(frame_object(choice), GUI_BMP_POPUP_BUTTON_PRESSED, GUI_BMP_POPUP_BUTTON, 200);
  // The item is fetched first and its handler called only after HXC_Popup_Off, so the handler
  // finds the popup closed and may change screens or open another popup without it being torn down
  // afterwards.
  const HXC_POPUP_ITEM* item = choice < 3 ? popup->items[choice] : nullptr;
  HXC_Popup_Off();
  if (item != nullptr && item->handler != nullptr) item->handler();
}

// The flag outlives HXC_Popup_Off; it holds for later popups until it is set again or
// hxc_popup_reset runs.
void HXC_Popup_Set_DeleteAll(uint32_t flag) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Popup_Set_DeleteAll(%d)", static_cast<int>(flag));
  g_e.delete_all = flag;
}

int HXC_Popup_Check_Exist(void) {
  app_dbg_printf(APP_DBG_FUNC, "%d = HXC_Popup_Check_Exist()", static_cast<int>(g_e.active));
  return static_cast<int>(g_e.active);
}

const HXC_POPUP* HXC_Popup_Active(void) { return g_e.active ? g_e.open : nullptr; }

uint8_t HXC_Popup_Pending(void) { return g_e.pending; }

// Resets the state only: it hides no objects and doesn't give back a saved repeat setting.
void hxc_popup_reset(void) { g_e = Engine{0, 0, 0, 0, -1, nullptr, false}; }

}  // extern "C"

// ---- the default-settings confirmation (record 12) ----

namespace {

// Bit in this record's aflags: the confirmation is up and gets messages first.
constexpr uint32_t kPopupUp = 0x01;
const HXC_POPUP_ITEM kDefaultYes = {137, App_Popup_Default_Yes};
const HXC_POPUP_ITEM kDefaultNo = {139, App_Popup_Default_No};
// The null item fills the middle slot that the two-button focus steps over.
HXC_POPUP g_default = {2, 128, 2, 2, {&kDefaultYes, &HXC_Popup_NullItem, &kDefaultNo}};

app_record_t* me() { return app_record_get(APP_POPUP); }

// Returns to the screen noted in the record's `previous`, or to APP_REC when there is no record.
void back() {
  app_record_t* r = me();
  App_Change_Mode(r != nullptr ? static_cast<int>(r->previous) : APP_REC);
}

// Stores what Init gives as the node's setting, then hands it to Set to put it into effect.
void reapply(MENU_NODE* item) {
  item->Setting = item->Init();
  item->Set(item->Setting);
}

}  // namespace

extern "C" {

int App_Popup_Default_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Popup_Default_Start()");
  app_record_t* r = me();
  r->gflags |= AFLAGS_INIT | AFLAGS_START;
  r->aflags |= kPopupUp;
  // Each start puts the focus on No, whatever was answered last time.
  g_default.choice = g_default.prev = 2;
  HXC_Popup_On(&g_default, 1);
  r->gflags |= AFLAGS_READY;
  return 0;
}

int App_Popup_Default_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Popup_Default_Stop()");
  app_record_t* r = me();
  // Closes the popup only while AFLAGS_READY is clear; with it set, the popup and its flag are
  // left alone.
  if ((r->gflags & AFLAGS_READY) == 0 && (r->aflags & kPopupUp)) {
    r->aflags &= ~kPopupUp;
    HXC_Popup_Off();
  }
  return 0;
}

int App_Popup_Default_On_Message(uint32_t msg) {
  app_record_t* r = me();
  // Stays -1 when the popup is not up, which is then what the up, down, tele and wide presses
  // return.
  int result = -1;
  if (r->aflags & kPopupUp) {
    result = HXC_Popup_On_Message(&g_default, msg);
    if (result == 0) return 0;
  }
  if (msg == HMSG_KEY_DOWN + HXC_KEY_IR_RETURN || msg == HMSG_KEY_DOWN + HXC_KEY_PLAYBACK) {
    back();
    return 0;
  }
  if (msg == HMSG_KEY_DOWN + HXC_KEY_UP || msg == HMSG_KEY_DOWN + HXC_KEY_DOWN || msg == HMSG_KEY_DOWN + HXC_KEY_TELE ||
      msg == HMSG_KEY_DOWN + HXC_KEY_WIDE)
    return result;
  const app_record_t* parent = app_record_get(static_cast<int>(r->parent));
  return parent && parent->on_message ? parent->on_message(msg) : 1;
}

int App_Popup_Default_Yes(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Popup_Default_Yes()");
  // HXC_Popup_On_Button_Enter has already closed the popup, so the flag is dropped to keep
  // App_Popup_Default_Stop from closing it again.
  me()->aflags &= ~kPopupUp;
  g_default.choice = g_default.prev = 2;
  // Must precede the reapply loops, which push the reloaded settings out through the menu nodes;
  // the save comes after both.
  HXC_Reload_Default(gsSysStatus.pref);
  if (hxc_pref_get(pref_pb_mode) == 0) {
    for (MENU_NODE* n : {&menu_video_res, &menu_scene, &menu_stabilization, &menu_macro, &menu_motion_detect,
                         &menu_slow_motion, &menu_time_lapse, &menu_wb, &menu_sound, &menu_tv, &menu_language})
      reapply(n);
  } else {
    for (MENU_NODE* n : {&menu_photo_res, &menu_scene, &menu_macro, &menu_self_timer, &menu_flash, &menu_iso, &menu_wb,
                         &menu_sound, &menu_tv, &menu_language})
      reapply(n);
  }
  HXC_Preference_Save_Curr();
  HXC_Audio_Play_File(kSoundClick, 500);
  back();
  return 0;
}

int App_Popup_Default_No(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Popup_Default_No()");
  me()->aflags &= ~kPopupUp;
  HXC_Preference_Save_Curr();
  back();
  return 0;
}

}  // extern "C"
