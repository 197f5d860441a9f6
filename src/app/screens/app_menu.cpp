// The menu screen (see app_menu.h).
#include "src/app/screens/app_menu.h"
#include "src/mwcore/mw_slot.h"

#include <initializer_list>

#include "src/app/screens/app_menu_item.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/storage/app_storage.h"
#include "src/app/storage/app_card.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/input/hxc_button.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

namespace {

// Shows the settings menu as a tree of nodes and turns touches and keys into moves through it. The
// shared state g_m holds the shown node, its depth (0 root, 1 page, 2 options) and which extra
// controls are visible. Touches and ENTER are reduced to a button number for on_button(), which
// moves the focus; App_Menu_On_Touch_Button_OK() then descends or confirms, and
// App_Menu_On_Touch_Button_Return() climbs. App_Menu_Gui_Button() redraws the level and sets the
// flags that decide which control areas the next touch is tested against, so depth, node and count
// must be updated before it runs.
const app_screen_hooks_t kNoHooks = {};
const app_screen_hooks_t* g_hooks = &kNoHooks;

// The record preview's indications as the record screen draws them.
void osd_preview(int mode) {
  if (g_hooks->rec_osd_preview != nullptr) g_hooks->rec_osd_preview(mode);
}

APP_MENU_STATE g_m;

constexpr uint32_t kButtons = 8;
constexpr int kSoundClick = 6;

// Touch areas.
constexpr TouchArea kTouch2[] = {{1, 153, 38, 97, 89}, {2, 270, 38, 97, 89}, {0, 0, 0, 0, 0}};
// A row holds the number reported for a hit, then x, y, width and height. Button numbers are
// 1-based because 0 means no hit, and a row of zeros closes the table.
constexpr TouchArea kTouch3[] = {{1, 117, 38, 97, 89}, {2, 214, 38, 91, 89}, {3, 305, 38, 97, 89}, {0, 0, 0, 0, 0}};
constexpr TouchArea kTouch4Root[] = {
    {1, 100, 38, 87, 89}, {2, 190, 38, 69, 89}, {3, 262, 38, 69, 89}, {4, 334, 38, 87, 89}, {0, 0, 0, 0, 0}};
constexpr TouchArea kTouch4[] = {
    {1, 99, 38, 87, 89}, {2, 189, 38, 69, 89}, {3, 261, 38, 69, 89}, {4, 333, 38, 87, 89}, {0, 0, 0, 0, 0}};
constexpr TouchArea kTouchExit[] = {{9, 82, 144, 96, 47}, {0, 0, 0, 0, 0}};
constexpr TouchArea kTouchToggle[] = {{10, 218, 116, 112, 85}, {11, 329, 116, 106, 85}, {0, 0, 0, 0, 0}};
// Area 13 is the left half and stands for option 1, area 12 the right half and option 0;
// key_side() keeps the same sides for LEFT and RIGHT.
constexpr TouchArea kTouchTv[] = {{13, 238, 120, 96, 77}, {12, 334, 120, 96, 77}, {0, 0, 0, 0, 0}};
constexpr TouchArea kTouchPages[] = {{14, 238, 120, 96, 77}, {15, 334, 120, 96, 77}, {0, 0, 0, 0, 0}};
// Eight buttons and the closing row. button_table() rewrites this buffer, so a table it returned
// holds only until the next call that needs two rows.
TouchArea g_touch8[9];

void click() { HXC_Audio_Play_File(kSoundClick, 200); }

bool is_language(const MENU_NODE* n) { return n == &menu_language; }

// The buttons drawn for the shown node: the language list shows the
// entries of its current page.
uint32_t drawn_count() {
  // With 19 valid languages, page 1 has 19 - 8 = 11 left and draws 8, while page 2 has 3 left and
  // draws 3. A page past the end gives 0.
  if (g_m.depth == 2 && is_language(g_m.node)) {
    const int32_t left = g_m.lang_valid - 8 * g_m.lang_page;
    return left > 8 ? 8u : left > 0 ? static_cast<uint32_t>(left) : 0u;
  }
  return g_m.count;
}

const TouchArea* button_table(uint32_t count, uint32_t depth) {
  if (count == 2) return kTouch2;
  if (count == 3) return kTouch3;
  if (count == 4) return depth == 0 ? kTouch4Root : kTouch4;
  // Other counts use two rows of four. The rows are filled for eight buttons whatever the count,
  // so the caller must reject a number above the count.
  static constexpr uint16_t kX[4] = {99, 189, 261, 333}, kW[4] = {87, 69, 69, 87};
  for (uint16_t i = 0; i < 4; ++i) {
    g_touch8[i] = TouchArea{static_cast<uint16_t>(i + 1), kX[i], 24, kW[i], 63};
    uint16_t w = kW[i];
    // The last button of a part-filled second row gets the outer width: with 6 buttons number 6
    // grows from 69 to 87, with 7 buttons number 7 does.
    if (i == 1 && count == 6) w = 87;
    if (i == 2 && count == 7) w = 87;
    g_touch8[4 + i] = TouchArea{static_cast<uint16_t>(i + 5), kX[i], 84, w, 56};
  }
  g_touch8[8] = TouchArea{0, 0, 0, 0, 0};
  return g_touch8;
}

// Bitmap family of the shown node's buttons.
struct Family {
  // A button's bitmap is base plus its picture index, plus k when it has the focus. With k = 4,
  // button index 1 uses base + 1 plain and base + 5 focused.
  uint32_t base, k;
  // swap24 exchanges pictures 2 and 4, no_title hides the title line, and known = false leaves the
  // buttons' bitmaps untouched.
  bool swap24, no_title, known;
};

Family family(const MENU_NODE* node, uint32_t depth, uint32_t n) {
  if (depth == 0) return {GUI_BMP_MENU_TABS, n, false, false, true};
  if (depth == 1) {
    if (node == &menu_page_video) return {GUI_BMP_MENU_VIDEO_ITEMS, n, false, false, true};
    // The photo and effect pages have a fixed distance to their focused pictures, so k does not
    // follow the number of items shown there.
    if (node == &menu_page_photo) return {GUI_BMP_MENU_PHOTO_ITEMS, 5, true, false, true};
    if (node == &menu_page_effect) return {GUI_BMP_MENU_EFFECT_ITEMS, 4, false, false, true};
    if (node == &menu_page_setting) return {GUI_BMP_MENU_SETTING_ITEMS, n, false, false, true};
    return {0, 0, false, false, false};
  }
  if (node == &menu_video_res) return {GUI_BMP_MENU_VIDEO_RES_OPTIONS, n, false, false, true};
  if (node == &menu_time_lapse) return {GUI_BMP_MENU_TIME_LAPSE_OPTIONS, n, false, false, true};
  if (node == &menu_photo_res) return {GUI_BMP_MENU_PHOTO_RES_OPTIONS, n, false, true, true};
  if (node == &menu_flash) return {GUI_BMP_MENU_FLASH_OPTIONS, n, false, false, true};
  if (node == &menu_iso) return {GUI_BMP_MENU_ISO_OPTIONS, n, false, true, true};
  if (node == &menu_scene) return {GUI_BMP_MENU_SCENE_OPTIONS, n, false, false, true};
  if (node == &menu_wb) return {GUI_BMP_MENU_WB_OPTIONS, n, false, false, true};
  if (node == &menu_format) return {GUI_BMP_MENU_FORMAT_CHOICES, n, false, false, true};
  if (node == &menu_default) return {GUI_BMP_MENU_DEFAULT_CHOICES, n, false, false, true};
  return {0, 0, false, false, false};
}

// Gives null for a null node, a focus out of range or an empty slot, so the result needs a test
// before use.
MENU_NODE* focused_child(MENU_NODE* node) {
  return node != nullptr && node->Focused < MENU_MAX_ITEMS ? node->Items[node->Focused] : nullptr;
}

void touch_callbacks(bool on) {
  HXC_Touch_SetCallbackPress(on ? App_Menu_On_Touch : nullptr);
  HXC_Touch_SetCallbackDrag(on ? App_Menu_On_Touch_Drag : nullptr);
}

void redraw() { App_Menu_Gui_Button(1, drawn_count(), g_m.depth); }

void close_menu() {
  app_record_t* me = app_record_get(APP_MENU);
  // The menu returns to the application it was opened from; the record screen is the fallback when
  // there is no menu record.
  App_Change_Mode(me != nullptr ? static_cast<int>(me->parent) : APP_REC);
}

// The action of a hit on button a (1-based).
void on_button(uint32_t a) {
  app_dbg_printf(APP_DBG_TOUCH, "area = %d, click_second = %d", static_cast<int>(a), 0);
  MENU_NODE* node = g_m.node;
  if (g_m.depth == 2 && is_language(node)) {
    // Converts the button to a position in the whole list: button 3 on page 1 is 3 + 8 - 1 = 10.
    // Buttons past the last valid entry change nothing here.
    const int32_t u = static_cast<int32_t>(a) + 8 * g_m.lang_page - 1;
    if (u < g_m.lang_valid) {
      const uint8_t e = MENU_Get_ItemIdx(node, static_cast<uint8_t>(u));
      // Setting moves along with the focus, so the redraw marks the new language as applied and
      // takes the title from it.
      node->Focused = node->Setting = e;
      App_Menu_Gui_Language(node);
    }
  } else {
    node->Focused = static_cast<uint8_t>(a - 1);
    redraw();
    GUI_Flush();
  }
  MENU_NODE* child = focused_child(node);
  // Three outcomes: the time setting is confirmed at once without opening a level, a toggle item
  // on a page only takes the focus because its side control changes the value, and the rest opens
  // or confirms through the OK handler.
  if (child == &menu_time_setting) {
    MENU_Confirm(child);
    click();
  } else if (child != nullptr && (child->Attr & MENU_ATTR_TOGGLE) && g_m.depth == 1) {
    click();
  } else {
    App_Menu_On_Touch_Button_OK();
  }
}

void preview_refresh() {
  App_Menu_Gui_Preview_Update();
  HXC_Zoom_OSD_Update(HXC_DZoom_Get_Position() > 1 ? 1 : 0);
}

void tv_choose(uint8_t option) {
  app_dbg_printf(APP_DBG_TOUCH, "App_Menu_On_Touch_Button_NtscPal(%d)", option);
  MENU_NODE* item = focused_child(g_m.node);
  if (item == nullptr) return;
  item->Focused = option;
  if (item->Set) item->Set(option);
  App_Menu_Gui_Button_NtscPal_Update(item->Focused);
  click();
}

// Focus to the previous (-1) or next (+1) button of the shown node.
void key_move(int dir) {
  MENU_NODE* node = g_m.node;
  if (dir < 0)
    MENU_Set_Prev_Item(node);
  else
    MENU_Set_Next_Item(node);
  if (g_m.depth == 2 && is_language(node)) {
    // The page follows the focus, so stepping from position 7 to 8 turns to page 1. It has to be
    // set before drawn_count() reads it.
    g_m.lang_page = MENU_Get_UIIdx(node, node->Focused) / 8;
    App_Menu_Gui_Language(node);
    App_Menu_Gui_Button(1, drawn_count(), g_m.depth);
  } else {
    redraw();
  }
  click();
}

// ENTER: a touch on the focused button.
void key_enter() {
  MENU_NODE* node = g_m.node;
  uint32_t a = node->Focused + 1u;
  // This is the inverse of the sum in on_button(): position 10 on page 1 becomes button 10 - 8 + 1
  // = 3. Without it an entry on a later page would be off by whole pages.
  if (g_m.depth == 2 && is_language(node)) a = MENU_Get_UIIdx(node, node->Focused) - 8u * g_m.lang_page + 1u;
  on_button(a);
}

// LEFT / RIGHT on a focused toggle item: the left / right control.
bool key_side(bool left) {
  // False tells on_key() that no side control is up, and LEFT or RIGHT then moves the focus like
  // UP or DOWN.
  if (g_m.depth != 1) return false;
  if (g_m.tvsys_shown) {
    tv_choose(left ? 1 : 0);
    return true;
  }
  if (g_m.toggle_shown) {
    // LEFT passes 1, the "on" side, just as touch area 10 does.
    App_Menu_On_Touch_Button_OnOff(g_m.node, left ? 1 : 0);
    return true;
  }
  return false;
}

int on_key(uint32_t key) {
  switch (key) {
    case HXC_KEY_IR_RETURN:
    case HXC_KEY_PLAYBACK:
      HXC_GUI_TouchButton_Animate(GUI_OBJ_MENU_EXIT, GUI_BMP_EXIT_PRESSED, GUI_BMP_EXIT, 200);
      App_Menu_On_Touch_Button_Return();
      return 0;
    case HXC_KEY_UP: key_move(-1); return 0;
    case HXC_KEY_DOWN: key_move(1); return 0;
    case HXC_KEY_LEFT:
      if (!key_side(true)) key_move(-1);
      return 0;
    case HXC_KEY_RIGHT:
      if (!key_side(false)) key_move(1);
      return 0;
    case HXC_KEY_ENTER: key_enter(); return 0;
    default: return 1;
  }
}

}  // namespace

extern "C" {

// Null selects the empty table, so g_hooks is never null and callers need to test only the single
// hook they want.
void app_screen_set_hooks(const app_screen_hooks_t* hooks) { g_hooks = hooks != nullptr ? hooks : &kNoHooks; }

const app_screen_hooks_t* app_screen_hooks(void) { return g_hooks; }

APP_MENU_STATE* app_menu_state(void) { return &g_m; }

void app_menu_reset(void) {
  g_m = APP_MENU_STATE{};
  // An entry of 0 is valid, so unused places are marked with -1, which App_Menu_Gui_Language()
  // skips.
  for (int32_t& e : g_m.lang_map) e = -1;
}

int App_Menu_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Menu_Start()");
  app_record_t* me = app_record_get(APP_MENU);
  me->gflags |= AFLAGS_INIT | AFLAGS_START;
  // The position in the tree is reset only while the ready bit is clear. A later start with the
  // bit set keeps node, depth and count and redraws the level where the menu was left.
  if ((me->gflags & AFLAGS_READY) == 0) {
    me->gflags |= AFLAGS_READY;
    g_m.node = &menu_root;
    g_m.depth = 0;
    g_m.count = MENU_Get_ItemCount(&menu_root, 0);
    g_m.toggle_shown = g_m.tvsys_shown = g_m.pages_shown = g_m.title_shown = 0;
    g_m.lang_page = 0;
    if (menu_root.Init) menu_root.Init();
  }
  HXC_GUI_Preview_Storage(0);
  HXC_GUI_Preview_SelfTimer(0);
  App_Menu_Gui_BackGround(1);
  App_Menu_Gui_Button_Menu(1);
  App_Menu_Gui_Exit(1);
  redraw();
  // Touches are let in last, because App_Menu_On_Touch() chooses its areas by the flags that
  // redraw() has just set.
  touch_callbacks(true);
  return 0;
}

int App_Menu_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Menu_Stop()");
  MENU_NODE* child = focused_child(g_m.node);
  // A focus that differs from the applied setting was moved but not confirmed; Change() is called
  // with the applied value to go back to it.
  if (child != nullptr && child->Focused != child->Setting && child->Change) child->Change(child->Setting);
  touch_callbacks(false);
  for (uint32_t l = 3; l <= 5; ++l) GUI_Layer_Clear(l);
  App_Menu_Gui_BackGround(0);
  // The background and the layers are gone by now, so the preview's menu key gets its normal
  // picture back along with the storage display.
  GUI_Set_Bitmap(GUI_OBJ_PREVIEW_MENU_KEY, GUI_BMP_MENU_KEY);
  HXC_GUI_Preview_Storage(1);
  GUI_Flush();
  return 0;
}

int App_Menu_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Menu_On_Message(%08X)", static_cast<unsigned>(msg));
  const app_record_t* me = app_record_get(APP_MENU);
  if ((me->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "!AFLAGS_START");
    return -1;
  }
  switch (msg) {
    case HMSG_CARD_REMOVED_CUR:
    case HMSG_CARD_NONE: app_dbg_printf(APP_DBG_FUNC, "App_Menu_On_Card_Removed()"); return 0;
    case HMSG_CARD_STATE:
      app_dbg_printf(APP_DBG_FUNC, "App_Menu_On_Card_Change()");
      if (hxc_pref_get(pref_info) == 1) HXC_GUI_Preview_AlignIcon(1);
      return 0;
    // Success and failure share one path, since both must end the format animation and leave the
    // level.
    case HMSG_ASYNC_DONE:
    case HMSG_ASYNC_OPR_FAILED: App_Menu_On_Async_Opr_Finish(); return 0;
    default: break;
  }
  // The mask ignores the low 11 bits, so HMSG_KEY_DOWN + 0 up to + 0x7ff count as key presses, and
  // the subtraction leaves the key code. Other messages return 1, as do keys that on_key() does
  // not know.
  if ((msg & 0xfffff800u) == HMSG_KEY_DOWN) return on_key(msg - HMSG_KEY_DOWN);
  return 1;
}

void App_Menu_On_Touch(void) {
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  app_dbg_printf(APP_DBG_TOUCH, "App_Menu_On_Touch(), x = %d, y = %d", x, y);
  const uint32_t count = drawn_count();
  const uint16_t a = HXC_Touch_GetTouchArea(x, y, button_table(count, g_m.depth));
  // The node's buttons are tested before the controls because the areas overlap: a single row
  // covers y 38 to 126, while the on/off areas begin at 116. In the shared strip the button wins.
  // A number above the count is an undrawn button and falls through to the areas below.
  if (a != 0 && a <= count) {
    on_button(a);
    return;
  }
  int handled = 0;
  if (HXC_Touch_FindTouchArea(x, y, kTouchExit) == 9) {
    HXC_GUI_TouchButton_Animate(GUI_OBJ_MENU_EXIT, GUI_BMP_EXIT_PRESSED, GUI_BMP_EXIT, 200);
    App_Menu_On_Touch_Button_Return();
    return;
  }
  if (g_m.pages_shown && g_m.depth == 2) {
    const uint16_t p = HXC_Touch_FindTouchArea(x, y, kTouchPages);
    if (p == 14 || p == 15) {
      // Area 14 is the left arrow and goes one page back (1); area 15 goes forward (0).
      App_Menu_Gui_Language_UpdatePage(p == 14 ? 1 : 0);
      handled = 1;
    }
  }
  if (!handled && g_m.toggle_shown) {
    const uint16_t t = HXC_Touch_FindTouchArea(x, y, kTouchToggle);
    if (t == 10 || t == 11) {
      App_Menu_On_Touch_Button_OnOff(g_m.node, t == 10 ? 1 : 0);
      handled = 1;
    }
  }
  if (!handled && g_m.tvsys_shown) {
    const uint16_t t = HXC_Touch_FindTouchArea(x, y, kTouchTv);
    if (t == 12 || t == 13) {
      tv_choose(t == 12 ? 0 : 1);
      handled = 1;
    }
  }
  // A touch that hits nothing of the menu is offered to the record screen's hook, if one is set.
  if (!handled && g_hooks->rec_touch != nullptr) g_hooks->rec_touch();
}

void App_Menu_On_Touch_Drag(uint32_t msg) {
  app_dbg_printf(APP_DBG_TOUCH, "App_Menu_On_Touch_Drag(%08X)", static_cast<unsigned>(msg));
}

void App_Menu_On_Touch_Button_OK(void) {
  click();
  MENU_NODE* node = g_m.node;
  app_dbg_printf(APP_DBG_INFO, "ulAttribute = %d, pMenu->StrId=%d, pMenu->Focused=%d", static_cast<int>(g_m.depth),
                 node->StrId, node->Focused);
  if (g_m.depth == 2) {
    MENU_Confirm(node);
    app_dbg_printf(APP_DBG_INFO, "StrId = %d, focus = %d", node->StrId, node->Focused);
    // These choices finish at once and climb one level. Another format choice stays here, and
    // App_Menu_On_Async_Opr_Finish() climbs when its message arrives.
    if ((node == &menu_format && node->Focused == 1) || node == &menu_default) App_Menu_On_Touch_Button_Return();
    preview_refresh();
    return;
  }
  MENU_NODE* child = focused_child(node);
  if (child == nullptr) return;
  // Depth and node change together and before the redraw, which reads both to pick the layout and
  // the bitmaps.
  g_m.depth += 1;
  g_m.node = child;
  if (child->Init) {
    // Init() returns the value in force, so the option list opens with the focus on it. A node
    // without Init() keeps its last focus.
    child->Setting = child->Init();
    child->Focused = child->Setting;
  }
  g_m.count = MENU_Get_ItemCount(child, 0);
  // The list opens on the page with the focused language: position 13 gives 13 / 8 = page 1.
  g_m.lang_page = is_language(child) ? MENU_Get_UIIdx(child, child->Focused) / 8 : 0;
  redraw();
}

void App_Menu_On_Touch_Button_Return(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Menu_On_Touch_Button_Return()");
  if (g_m.depth == 0) {
    close_menu();
    return;
  }
  g_m.depth -= 1;
  MENU_NODE* n = &menu_root;
  // The parent is found by walking down from the root along each node's focus, so from depth 2 one
  // step leads back to the page. The focus of the levels above must therefore not change while a
  // deeper one is shown.
  for (uint32_t d = 0; d < g_m.depth; ++d) n = focused_child(n);
  g_m.node = n;
  if (g_m.pages_shown) {
    g_m.pages_shown = 0;
    App_Menu_Gui_Button_PageUpDown(0);
  }
  g_m.count = MENU_Get_ItemCount(n, 0);
  redraw();
}

void App_Menu_On_Touch_Button_OnOff(MENU_NODE* node, int button) {
  app_dbg_printf(APP_DBG_TOUCH, "App_Menu_On_Touch_Button_OnOff(%d)", button);
  MENU_NODE* item = focused_child(node);
  if (item == nullptr) return;
  // These two items have no on/off value: the left control opens their list of choices and the
  // right one only clicks.
  if (item == &menu_format || item == &menu_default) {
    if (button == 1)
      App_Menu_On_Touch_Button_OK();
    else
      click();
    return;
  }
  // Button and option numbers run opposite ways. Button 0 is "off" and stores option 1; button 1
  // is "on" and stores option 0.
  if (button == 0) {
    item->Focused = 1;
    if (item->Set) item->Set(1);
    item->Setting = 1;
    App_Menu_Gui_Button_OnOff_Update(1);
  } else {
    item->Focused = 0;
    // A nonzero Check() refuses switching on: the focus returns to option 1, "off" is drawn as
    // chosen, and neither Set() nor Setting is touched.
    if (item->Check != nullptr && item->Check(0) != 0) {
      item->Focused = 1;
      App_Menu_Gui_Button_OnOff_Update(1);
    } else {
      if (item->Set) item->Set(0);
      item->Setting = 0;
      App_Menu_Gui_Button_OnOff_Update(0);
    }
  }
  click();
  preview_refresh();
  if (item == &menu_motion_detect && button == 1) {
    app_dbg_printf(APP_DBG_FUNC, "App_Menu_On_Button_Playback()");
    close_menu();
  }
}

void App_Menu_On_Async_Opr_Finish(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Menu_On_Async_Opr_Finish()");
  // Slots count from 1 and drives from 0, so slot 1 is drive 0, "A:", and slot 3 is drive 2, "C:".
  const int n = gsSysCardStatus.cur_slot - 1;
  app_timer_unregister(4, App_Menu_Timer_Format);
  if (app_param_get_default_drive() == n) {
    // The default drive is first deselected with -1 and then named again by its letter; a card in
    // another drive leaves the default alone.
    app_param_set_default_drive(-1);
    const char16_t drive[3] = {static_cast<char16_t>(u'A' + n), u':', 0};
    app_param_set_drive_info(drive);
  }
  app_card_check_format(0x80);
  osd_preview(static_cast<int>(hxc_pref_get(pref_info)));
  HXC_GUI_Preview_SelfTimer(0);
  // The preview indications were just redrawn, so the menu's background and exit button are put
  // back before the return below draws the buttons.
  App_Menu_Gui_BackGround(1);
  App_Menu_Gui_Exit(1);
  App_Menu_On_Touch_Button_Return();
}

void App_Menu_Timer_WP(int eid) {
  // Touch is off from the first ordinary call until event 2, which rebuilds the menu, climbs one
  // level and turns touch on again as its last step.
  if (eid == 2) {
    osd_preview(static_cast<int>(hxc_pref_get(pref_info)));
    App_Menu_Gui_BackGround(1);
    App_Menu_Gui_Exit(1);
    App_Menu_On_Touch_Button_Return();
    HXC_Touch_Enable(1);
    return;
  }
  HXC_Touch_Enable(0);
}

void App_Menu_Timer_Format(int eid) {
  // Event 2 removes the bar and enables touch again; other events advance the bar.
  if (eid == 2) {
    HXC_GUI_ProcessingBar(0, 0);
    HXC_Touch_Enable(1);
    return;
  }
  HXC_GUI_ProcessingBar(1, 0);
}

// ---- drawing ----

void App_Menu_Gui_AlignIcon_Update(void) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_AlignIcon_Update()");
  // With the preference at 1, App_Menu_On_Message() also redraws this icon at a card-state change.
  hxc_pref_set(pref_info, 1);
  HXC_GUI_Preview_AlignIcon(1);
}

void App_Menu_Gui_Clean(void) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Clean()");
  // Only the objects are hidden. The shown flags in g_m stay as they are until the next
  // App_Menu_Gui_Button() sets them.
  for (uint32_t id : {GUI_OBJ_MENU_TV_FRAME, GUI_OBJ_MENU_PAL, GUI_OBJ_MENU_NTSC, GUI_OBJ_MENU_TOGGLE0,
                      GUI_OBJ_MENU_TOGGLE1, GUI_OBJ_MENU_PAGE_UP, GUI_OBJ_MENU_PAGE_DOWN, GUI_OBJ_MENU_ICON})
    GUI_Hide(id);
  for (uint32_t i = 0; i < kButtons; ++i) GUI_Hide(GUI_OBJ_MENU_BUTTON0 + i);
  for (uint32_t id :
       {GUI_OBJ_MENU_TITLE, GUI_OBJ_MENU_EXIT, GUI_OBJ_MENU_EXIT_FRAME, GUI_OBJ_MENU_BG, GUI_OBJ_MENU_TITLE_BAR})
    GUI_Hide(id);
}

static void show_if(uint32_t id, bool on) {
  if (on)
    GUI_Show(id);
  else
    GUI_Hide(id);
}

void App_Menu_Gui_BackGround(int bShow) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_BackGround(bShow=%d)", bShow);
  show_if(GUI_OBJ_MENU_BG, bShow != 0);
  show_if(GUI_OBJ_MENU_TITLE_BAR, bShow != 0);
}

void App_Menu_Gui_Exit(int bShow) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Exit(bShow=%d)", bShow);
  show_if(GUI_OBJ_MENU_EXIT_FRAME, bShow != 0);
  show_if(GUI_OBJ_MENU_EXIT, bShow != 0);
}

void App_Menu_Gui_Button_Menu(int bShow) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Button_Menu(bShow=%d)", bShow);
  show_if(GUI_OBJ_PREVIEW_MENU_KEY, bShow != 0);
}

void App_Menu_Gui_Button_OnOff(int bShow) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Button_OnOff(bShow=%d)", bShow);
  // This changes visibility alone; which side looks chosen comes from
  // App_Menu_Gui_Button_OnOff_Update(), called before it during a redraw.
  show_if(GUI_OBJ_MENU_TOGGLE0, bShow != 0);
  show_if(GUI_OBJ_MENU_TOGGLE1, bShow != 0);
}

void App_Menu_Gui_Button_NtscPal(int bShow) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Button_NtscPal(bShow=%d)", bShow);
  if (!bShow) {
    for (uint32_t id : {GUI_OBJ_MENU_TV_FRAME, GUI_OBJ_MENU_PAL, GUI_OBJ_MENU_NTSC}) GUI_Hide(id);
    return;
  }
  GUI_Show(GUI_OBJ_MENU_TV_FRAME);
  // The side to show comes from the stored preference rather than from the node's focus.
  App_Menu_Gui_Button_NtscPal_Update(static_cast<uint8_t>(hxc_pref_get(PREF_TV_SYSTEM)));
}

void App_Menu_Gui_Icon(int bShow, uint32_t icon) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Icon(bShow=%d, icon=%d)", bShow, static_cast<int>(icon));
  // Icon 0 means the node has none, and hides the object even when showing was asked for.
  if (!bShow || icon == 0) {
    GUI_Hide(GUI_OBJ_MENU_ICON);
    return;
  }
  GUI_Set_Bitmap(GUI_OBJ_MENU_ICON, icon);
  GUI_Show(GUI_OBJ_MENU_ICON);
}

void App_Menu_Gui_Button_PageUpDown(int bShow) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Button_PageUpDown(bShow=%d)", bShow);
  if (!bShow || !g_m.pages_shown) {
    GUI_Hide(GUI_OBJ_MENU_PAGE_UP);
    GUI_Hide(GUI_OBJ_MENU_PAGE_DOWN);
    return;
  }
  // An arrow appears only if there is a page in its direction. With 3 pages, page 0 shows just the
  // down arrow, and page 2 just the up arrow, as 2 + 1 < 3 fails.
  show_if(GUI_OBJ_MENU_PAGE_UP, g_m.lang_page > 0);
  show_if(GUI_OBJ_MENU_PAGE_DOWN, g_m.lang_page + 1 < g_m.lang_pages);
}

void App_Menu_Gui_Button_OnOff_Update(uint8_t focused) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Button_OnOff_Update(%d)", focused);
  // Option 0 is "on". Both pictures are set each time, so exactly one side looks chosen.
  GUI_Set_Bitmap(GUI_OBJ_MENU_TOGGLE0, focused == 0 ? GUI_BMP_TOGGLE_ON_CHOSEN : GUI_BMP_TOGGLE_ON);
  GUI_Set_Bitmap(GUI_OBJ_MENU_TOGGLE1, focused == 0 ? GUI_BMP_TOGGLE_OFF : GUI_BMP_TOGGLE_OFF_CHOSEN);
}

void App_Menu_Gui_Button_NtscPal_Update(uint8_t focused) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Button_NtscPal_Update(%d)", focused);
  // Option 1 shows PAL; any other value shows NTSC, so one of the two is always visible.
  show_if(GUI_OBJ_MENU_PAL, focused == 1);
  show_if(GUI_OBJ_MENU_NTSC, focused != 1);
}

void App_Menu_Gui_String_Title(int bShow, uint32_t strId) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_String_Title(bShow=%d, strId=%d)", bShow, static_cast<int>(strId));
  g_m.title_shown = bShow ? 1 : 0;
  if (!bShow) {
    GUI_Hide(GUI_OBJ_MENU_TITLE);
    return;
  }
  int w = GUI_Get_String_Width(strId, 28);
  if (w < 0) w = 0;
  // Centres the text in a field that depends on the level. A width of 100 gives 78 + (338 - 100) /
  // 2 = 197 at the root and 82 + 120 = 202 below it.
  const int x = g_m.depth == 0 ? 78 + (338 - w) / 2 : 82 + (340 - w) / 2, y = g_m.depth == 0 ? 8 : 2;
  app_dbg_printf(APP_DBG_GUI, "x=%d, y=%d, width=%d", x, y, w);
  // A very wide text can make x negative, and the cast to unsigned would turn that into a huge
  // position, so it is clamped to 0 first.
  GUI_Set_XY(GUI_OBJ_MENU_TITLE, static_cast<uint32_t>(x < 0 ? 0 : x), static_cast<uint32_t>(y));
  GUI_Set_String(GUI_OBJ_MENU_TITLE, strId);
  GUI_Show(GUI_OBJ_MENU_TITLE);
}

void App_Menu_Gui_Button_GetPosition(uint32_t count, uint32_t i, uint32_t depth, uint16_t* x, uint16_t* y) {
  static const uint16_t k2[2] = {177, 288}, k3[3] = {141, 232, 323}, k4[4] = {124, 196, 268, 340};
  uint16_t px, py = 58;
  // Testing i against the count keeps the reads inside the small tables; an index beyond them uses
  // the two-row layout below.
  if (count == 2 && i < 2) {
    px = k2[i];
  } else if (count == 3 && i < 3) {
    px = k3[i];
  } else if (count == 4 && i < 4) {
    px = k4[i];
  } else {
    // Two rows of four: with 7 buttons, index 5 takes column 1 (x 196) in the lower row (y 84).
    // The root level adds 1 to x.
    px = k4[i % 4];
    py = i < 4 ? 31 : 84;
  }
  *x = static_cast<uint16_t>(px + (depth == 0 ? 1 : 0));
  *y = py;
}

void App_Menu_Gui_Button(int bShow, uint32_t count, uint32_t depth) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Button(bShow=%d, count=%d, depth=%d)", bShow, static_cast<int>(count),
                 static_cast<int>(depth));
  if (!bShow) {
    for (uint32_t i = 0; i < kButtons; ++i) GUI_Hide(GUI_OBJ_MENU_BUTTON0 + i);
    return;
  }
  // Both flags start from zero on each redraw and are set again below only if the focused item
  // needs the control, so a control left by the former focus stops taking touches.
  g_m.toggle_shown = g_m.tvsys_shown = 0;
  for (uint32_t i = 0; i < kButtons; ++i) {
    if (i < count) {
      uint16_t x = 0, y = 0;
      App_Menu_Gui_Button_GetPosition(count, i, depth, &x, &y);
      GUI_Set_XY(GUI_OBJ_MENU_BUTTON0 + i, x, y);
      GUI_Show(GUI_OBJ_MENU_BUTTON0 + i);
    } else {
      GUI_Hide(GUI_OBJ_MENU_BUTTON0 + i);
    }
  }
  // The loop above has already shown all eight buttons; with more than that, bitmaps, title and
  // controls are left as they were.
  if (count > kButtons) {
    app_dbg_printf(APP_DBG_ERR, "count is overflow");
    return;
  }
  MENU_NODE* node = g_m.node;
  const Family f = family(node, depth, count);
  // Language buttons take their pictures from the language map and not from a bitmap family, so
  // they are drawn separately.
  if (depth == 2 && is_language(node)) {
    App_Menu_Gui_Language(node);
  } else if (f.known) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t pic = i;
      // 6 - i turns 2 into 4 and 4 into 2. The focus is still compared with i, so a focused button
      // 2 on the photo page draws base + 4 + 5.
      if (f.swap24 && (i == 2 || i == 4)) pic = 6 - i;
      GUI_Set_Bitmap(GUI_OBJ_MENU_BUTTON0 + i, f.base + pic + (i == node->Focused ? f.k : 0));
    }
  }
  MENU_NODE* child = focused_child(node);
  if (depth == 0) {
    App_Menu_Gui_String_Title(child != nullptr, child ? child->StrId : 0);
  } else if (depth == 1) {
    if (child != nullptr && (child->Attr & MENU_ATTR_TOGGLE)) {
      // A toggle's value is read anew through Init() on each redraw, so the control shows the
      // value in force and not an old focus.
      child->Focused = child->Init ? child->Init() : child->Focused;
      app_dbg_printf(APP_DBG_INFO, "pCurrOption->StrId = %d, pCurrItem->Attr=%08X", child->StrId, child->Attr);
      // The TV system has its own pair of pictures, so at most one of the two control flags is
      // set.
      if (child == &menu_tv) {
        g_m.tvsys_shown = 1;
      } else {
        App_Menu_Gui_Button_OnOff_Update(child->Focused);
        g_m.toggle_shown = 1;
      }
    }
    App_Menu_Gui_String_Title(child != nullptr, child ? child->StrId : 0);
  } else {
    if (is_language(node)) {
      // The title is the applied entry's text (App_Menu_Gui_Language).
    } else if (f.no_title) {
      App_Menu_Gui_String_Title(0, 0);
    } else if (f.known) {
      App_Menu_Gui_String_Title(child != nullptr, child ? child->StrId : 0);
    }
    App_Menu_Gui_Button_PageUpDown(g_m.pages_shown && is_language(node) ? 1 : 0);
  }
  App_Menu_Gui_Icon(1, node->IconId);
  // These calls come after the flags are settled, so they show the control of the new focus and
  // hide the other one.
  App_Menu_Gui_Button_OnOff(g_m.toggle_shown != 0);
  App_Menu_Gui_Button_NtscPal(g_m.tvsys_shown != 0);
  if (depth != 2) App_Menu_Gui_Button_PageUpDown(0);
}

void App_Menu_Gui_Language(MENU_NODE* node) {
  const uint8_t f = MENU_Get_UIIdx(node, node->Focused), s = MENU_Get_UIIdx(node, node->Setting);
  // The page is derived from the focus and overwrites lang_page; whoever turns the page must move
  // the focus onto it first.
  const int32_t page = f / 8;
  g_m.lang_page = page;
  const int32_t on_page = g_m.lang_valid - 8 * page > 8 ? 8 : g_m.lang_valid - 8 * page;
  app_dbg_printf(APP_DBG_ERR, "ui_index_focus=%d, ui_index_setting=%d, CurrPage=%d, option_in_page = %d", f, s,
                 static_cast<int>(page), static_cast<int>(on_page));
  for (int32_t i = 0; i < on_page && i < 8; ++i) {
    const int32_t k = 8 * page + i;
    // The map has 32 places. A position beyond them, or one marked -1, keeps the bitmap it had.
    const int32_t entry = k < 32 ? g_m.lang_map[k] : -1;
    if (entry < 0) continue;
    GUI_Set_Bitmap(GUI_OBJ_MENU_BUTTON0 + static_cast<uint32_t>(i),
                   static_cast<uint32_t>((k == s ? GUI_BMP_LANGUAGE_APPLIED : GUI_BMP_LANGUAGE) + entry));
  }
  // The title names the applied language, not the focused one, and is hidden if the setting lies
  // outside the item table.
  const MENU_NODE* applied = node->Setting < MENU_MAX_ITEMS ? node->Items[node->Setting] : nullptr;
  App_Menu_Gui_String_Title(applied != nullptr, applied ? applied->StrId : 0);
}

void App_Menu_Gui_Language_UpdatePage(int dir) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Language_UpdatePage(%d)", dir);
  MENU_NODE* node = g_m.node;
  int32_t page = g_m.lang_page;
  // Going back from the first page or forward from the last ends in the return below, without
  // animation or redraw.
  if (dir == 1 && page > 0) {
    HXC_GUI_TouchButton_Animate(GUI_OBJ_MENU_PAGE_UP, GUI_BMP_PAGE_UP_PRESSED, GUI_BMP_PAGE_UP, 200);
    --page;
  } else if (dir == 0 && page + 1 < g_m.lang_pages) {
    HXC_GUI_TouchButton_Animate(GUI_OBJ_MENU_PAGE_DOWN, GUI_BMP_PAGE_DOWN_PRESSED, GUI_BMP_PAGE_DOWN, 200);
    ++page;
  } else {
    return;
  }
  const int32_t first = 8 * page;
  const int32_t applied = MENU_Get_UIIdx(node, node->Setting);
  // The focus goes to the applied language if it is on the new page, else to the first entry. On
  // page 1, applied position 11 keeps 11, while position 3 gives 8. A focus left on the old page
  // would make App_Menu_Gui_Language() turn back to it.
  const int32_t focus = applied >= first && applied <= first + 7 ? applied : first;
  node->Focused = MENU_Get_ItemIdx(node, static_cast<uint8_t>(focus));
  g_m.lang_page = page;
  App_Menu_Gui_Button(1, drawn_count(), g_m.depth);
}

void App_Menu_Gui_Preview_Update(void) {
  app_dbg_printf(APP_DBG_GUI, "App_Menu_Gui_Preview_Update()");
  // Above 1 the two resolution indications are not drawn, so a changed setting needs no refresh
  // here.
  if (hxc_pref_get(pref_info) <= 1) {
    HXC_GUI_Preview_VideoRes(1);
    HXC_GUI_Preview_PhotoRes(1);
  }
}

}  // extern "C"
