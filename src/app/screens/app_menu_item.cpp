// The settings menu's tree and its item handlers (see app_menu_item.h).
#include "src/app/screens/app_menu_item.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/hxc/hxc_focus.h"
#include "src/mwcore/mw_slot.h"

#include "kernel.h"
#include "src/app/storage/app_card.h"
#include "src/app/screens/app_menu.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/drivers/rtc.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_layout.h"
#include "src/app/hxc/hxc_zoom.h"

namespace {

// ---- the tree ----

constexpr MENU_NODE option(uint16_t str) {
  // Options are leaves: no handlers and no children. What identifies an option is its position in
  // the parent's Items, which the parent's Set receives as idx, so reordering a table below
  // changes what each button does.
  return MENU_NODE{0, str, MENU_ATTR_OPTION, 0, 0, nullptr, nullptr, nullptr, nullptr, {}};
}

constexpr uint16_t kOn = GUI_STR_ON, kOff = GUI_STR_OFF, kConfirm = GUI_STR_CONFIRM;

// Same order as HXC_Sensor_Get_Video_Resolution: Menu_VideoRes_Init returns the index that this
// lookup matched, and Menu_VideoRes_Set feeds it back in.
MENU_NODE o_video_res[4] = {option(48), option(49), option(50), option(52)};
MENU_NODE o_pre_record[2] = {option(kOn), option(kOff)};
MENU_NODE o_motion[2] = {option(kOn), option(kOff)};
MENU_NODE o_slow[2] = {option(kOn), option(kOff)};
// Option 0 is "off" here, not option 1 as in the on/off pairs; that is why off() treats
// menu_time_lapse apart.
MENU_NODE o_lapse[4] = {option(58), option(59), option(60), option(61)};
MENU_NODE o_photo_res[3] = {option(64), option(65), option(66)};
// The index is stored as the preference itself: 0 automatic, 1 red eye, 2 off. Option 1 is not
// "off", so off() does not fit this item.
MENU_NODE o_flash[3] = {option(68), option(69), option(70)};
MENU_NODE o_self[2] = {option(kOn), option(kOff)};
MENU_NODE o_smile[2] = {option(kOn), option(kOff)};
MENU_NODE o_iso[5] = {option(72), option(73), option(74), option(74), option(74)};
MENU_NODE o_scene[7] = {option(81), option(82), option(83), option(84), option(85), option(86), option(87)};
MENU_NODE o_wb[4] = {option(89), option(90), option(91), option(92)};
MENU_NODE o_macro[2] = {option(0), option(0)};
MENU_NODE o_face[2] = {option(kOn), option(kOff)};
MENU_NODE o_sound[2] = {option(kOn), option(kOff)};
MENU_NODE o_tv[2] = {option(96), option(97)};
// The index is the country preference, and the string is 99 plus the language that
// Menu_Country_Set derives from it: index 7 gives language 5 and string 104, index 27 gives
// language 25 and string 124. Change this table and that mapping together.
MENU_NODE o_lang[MENU_LANGUAGE_ENTRIES] = {option(99),  option(99),  option(100), option(101), option(102), option(103),
                                           option(104), option(104), option(106), option(107), option(107), option(108),
                                           option(109), option(110), option(111), option(112), option(113), option(114),
                                           option(115), option(116), option(117), option(118), option(119), option(120),
                                           option(121), option(122), option(123), option(124)};
MENU_NODE o_date[2] = {option(kOn), option(kOff)};
// Only option 0 acts in Menu_Format_Set and Menu_Default_Set; option 1 returns without doing
// anything, and it is what their Init handlers select.
MENU_NODE o_format[2] = {option(kConfirm), option(kConfirm)};
MENU_NODE o_default[2] = {option(kConfirm), option(kConfirm)};
MENU_NODE o_is[2] = {option(kOn), option(kOff)};

}  // namespace

// Fills the first entries of Items; aggregate initialisation leaves the rest null, so code that
// walks Items has to test for null, as menu_tree_reset does.
#define MENU_ITEMS2(a) \
  { &a[0], &a[1] }
#define MENU_ITEMS3(a) \
  { &a[0], &a[1], &a[2] }
#define MENU_ITEMS4(a) \
  { &a[0], &a[1], &a[2], &a[3] }
#define MENU_ITEMS5(a) \
  { &a[0], &a[1], &a[2], &a[3], &a[4] }
#define MENU_ITEMS7(a) \
  { &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &a[6] }

extern "C" {

// The four handler slots are, in order, Init (preference to option index), Set (apply an index),
// Change and Check (0 accepts an index, -1 refuses it). A null slot means the item has no such
// step.
MENU_NODE menu_video_res = {
    345, 46, 0x40, 0, 0, Menu_VideoRes_Init, Menu_VideoRes_Set, nullptr, nullptr, MENU_ITEMS4(o_video_res)};
MENU_NODE menu_pre_record = {0,
                             54,
                             0x44,
                             0,
                             0,
                             Menu_PreRecord_Init,
                             Menu_PreRecord_Set,
                             nullptr,
                             Menu_PreRecord_Check,
                             MENU_ITEMS2(o_pre_record)};
MENU_NODE menu_motion_detect = {
    0, 55, 0x44, 0, 0, Menu_MotionDetect_Init, Menu_MotionDetect_Set, nullptr, nullptr, MENU_ITEMS2(o_motion)};
MENU_NODE menu_slow_motion = {
    0, 56, 0x44, 0, 0, Menu_SlowMotion_Init, Menu_SlowMotion_Set, nullptr, nullptr, MENU_ITEMS2(o_slow)};
MENU_NODE menu_time_lapse = {
    346, 57, 0x40, 0, 0, Menu_TimeLapse_Init, Menu_TimeLapse_Set, nullptr, nullptr, MENU_ITEMS4(o_lapse)};
MENU_NODE menu_photo_res = {
    326, 63, 0x40, 0, 0, Menu_PhotoRes_Init, Menu_PhotoRes_Set, nullptr, nullptr, MENU_ITEMS3(o_photo_res)};
MENU_NODE menu_flash = {323, 67, 0x40, 0, 0, Menu_Flash_Init, Menu_Flash_Set, nullptr, nullptr, MENU_ITEMS3(o_flash)};
MENU_NODE menu_self_timer = {
    0, 75, 0x44, 0, 0, Menu_SelfTimer_Init, Menu_SelfTimer_Set, nullptr, nullptr, MENU_ITEMS2(o_self)};
MENU_NODE menu_smile_detect = {
    0, 76, 0x44, 0, 0, Menu_SmileDetect_Init, Menu_SmileDetect_Set, nullptr, nullptr, MENU_ITEMS2(o_smile)};
MENU_NODE menu_iso = {325, 71, 0x40, 0, 0, Menu_ISO_Init, Menu_ISO_Set, nullptr, nullptr, MENU_ITEMS5(o_iso)};
MENU_NODE menu_scene = {
    321, 80, 0x40, 0, 0, Menu_Scene_Init, Menu_Scene_Set, Menu_Scene_Change, Menu_Scene_Check, MENU_ITEMS7(o_scene)};
MENU_NODE menu_wb = {322, 88, 0x40, 0, 0, Menu_WB_Init, Menu_WB_Set, Menu_WB_Change, nullptr, MENU_ITEMS4(o_wb)};
MENU_NODE menu_macro = {0, 78, 0x44, 0, 0, Menu_Macro_Init, Menu_Macro_Set, nullptr, nullptr, MENU_ITEMS2(o_macro)};
MENU_NODE menu_face_detect = {
    0, 79, 0x44, 0, 0, Menu_FaceDetect_Init, Menu_FaceDetect_Set, nullptr, nullptr, MENU_ITEMS2(o_face)};
MENU_NODE menu_sound = {0, 94, 0x44, 0, 0, Menu_Sound_Init, Menu_Sound_Set, nullptr, nullptr, MENU_ITEMS2(o_sound)};
MENU_NODE menu_tv = {0, 95, 0x44, 0, 0, Menu_TV_Init, Menu_TV_Set, nullptr, nullptr, MENU_ITEMS2(o_tv)};
MENU_NODE menu_language = {330,
                           98,
                           0x40,
                           0,
                           0,
                           Menu_Country_Init,
                           Menu_Country_Set,
                           nullptr,
                           nullptr,
                           {&o_lang[0],  &o_lang[1],  &o_lang[2],  &o_lang[3],  &o_lang[4],  &o_lang[5],  &o_lang[6],
                            &o_lang[7],  &o_lang[8],  &o_lang[9],  &o_lang[10], &o_lang[11], &o_lang[12], &o_lang[13],
                            &o_lang[14], &o_lang[15], &o_lang[16], &o_lang[17], &o_lang[18], &o_lang[19], &o_lang[20],
                            &o_lang[21], &o_lang[22], &o_lang[23], &o_lang[24], &o_lang[25], &o_lang[26], &o_lang[27]}};
// Has neither Init nor options, since choosing it changes the screen. It must stay out of loops
// that call Init unconditionally, such as the one in Menu_Default_Set.
MENU_NODE menu_time_setting = {331, 125, 0x08, 0, 0, nullptr, Menu_DateTime_Set, nullptr, nullptr, {}};
MENU_NODE menu_date_printing = {0,
                                126,
                                0x44,
                                0,
                                0,
                                Menu_DatePrinting_Init,
                                Menu_DatePrinting_Set,
                                nullptr,
                                Menu_DatePrinting_Check,
                                MENU_ITEMS2(o_date)};
MENU_NODE menu_format = {
    328, 127, 0x44, 0, 0, Menu_Format_Init, Menu_Format_Set, nullptr, nullptr, MENU_ITEMS2(o_format)};
MENU_NODE menu_default = {
    327, 128, 0x44, 0, 0, Menu_Default_Init, Menu_Default_Set, nullptr, nullptr, MENU_ITEMS2(o_default)};
// Hangs under no page, so menu_node_at cannot reach it. Other handlers still turn it off through
// its pointer and Menu_Default_Set re-applies it, so it needs its own entry in kAllNodes.
MENU_NODE menu_stabilization = {
    0, 53, 0x44, 0, 0, Menu_IS_Init, Menu_IS_Set, nullptr, Menu_IS_Check, MENU_ITEMS2(o_is)};

MENU_NODE menu_page_video = {
    344,
    45,
    MENU_ATTR_PAGE,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {&menu_video_res, &menu_pre_record, &menu_motion_detect, &menu_slow_motion, &menu_time_lapse}};
MENU_NODE menu_page_photo = {324,
                             62,
                             MENU_ATTR_PAGE,
                             0,
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             {&menu_photo_res, &menu_flash, &menu_self_timer, &menu_smile_detect, &menu_iso}};
MENU_NODE menu_page_effect = {
    320,     77,      MENU_ATTR_PAGE, 0,       0,
    nullptr, nullptr, nullptr,        nullptr, {&menu_scene, &menu_wb, &menu_macro, &menu_face_detect}};
MENU_NODE menu_page_setting = {
    329,
    93,
    MENU_ATTR_PAGE,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    {&menu_sound, &menu_tv, &menu_language, &menu_time_setting, &menu_date_printing, &menu_format, &menu_default}};
// The order of the pages is the page number that menu_node_at takes: 0 video, 1 photo, 2 effect, 3
// setting.
MENU_NODE menu_root = {0,
                       0,
                       MENU_ATTR_ROOT,
                       0,
                       0,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       {&menu_page_video, &menu_page_photo, &menu_page_effect, &menu_page_setting}};

}  // extern "C"

namespace {

// ---- helpers ----

uint32_t pref(uint32_t off) { return hxc_pref_get(off); }
void set_pref(uint32_t off, uint32_t v) { hxc_pref_set(off, v); }

// Off(X): the item's "Off" option (option 1; "Time Lapse" option 0).
void off(MENU_NODE* item) { MENU_Exec(item, item == &menu_time_lapse ? 0 : 1); }

bool recording() {
  if (!hxc_gui_recording()) return false;
  app_dbg_printf(APP_DBG_INFO, "Recording...");
  return true;
}

// Refreshes the icon bar after a change (not while recording).
void refresh_if(bool changed) {
  // The change is tested first, so an unchanged setting neither redraws nor writes the
  // "Recording..." log line.
  if (changed && !recording()) App_Menu_Gui_AlignIcon_Update();
}

// Slow motion has no preference of its own; it is on when the resolution preference holds the
// sensor's slow-motion code. Writing pref_video_res therefore switches this answer, and a handler
// that wants to leave slow motion properly must ask before it overwrites the code.
bool slow_motion_on() { return (pref(pref_video_res) & 0xffu) == HXC_Sensor_Get_Slow_Motion_Resolution(); }

// The refusal of an option while slow motion is on: the warning blinks
// twice, then sound 4.
int refuse_for_slow_motion(uint32_t wait_ms, int sound_wait) {
  // The delay suspends the calling task, so the caller gets the -1 only after wait_ms, once the
  // sound has been requested. The blinker runs from timer 2 in the meantime and removes itself.
  app_timer_register(2, Menu_Timer_Warning);
  dly_tsk(wait_ms);
  HXC_Audio_Play_File(4, sound_wait);
  return -1;
}

// Repairs a preference word outside the offered set.
uint8_t repaired(uint32_t off, uint32_t value, uint8_t option) {
  // value and option are different numberings: the photo resolution is repaired with value 5 and
  // option 1, the date printing with value 3 and option 0. Both must describe the same choice, or
  // the highlighted button and the stored setting disagree. Some Init handlers also come here with
  // a valid "off" value, which is then just rewritten.
  set_pref(off, value);
  return option;
}

// count is how often the object has been shown so far, visible whether it is on screen now. Both
// must be zero when a blinker is registered; blink_tick leaves them so at its end.
struct Blinker {
  uint16_t count;
  uint32_t visible;
};
Blinker g_warn, g_card;
// The resolution to go back to when slow motion ends, with 0 meaning nothing is saved. It holds
// the low byte of the preference, the same part slow_motion_on compares.
uint8_t g_slow_saved_res;
// The dual-stream preference saved along with the resolution, because slow motion sets it to 0.
uint32_t g_slow_saved_word;
// The video resolution the input runs while the preference holds a code the
// menu repaired (kNoResolution: the preference's own).
constexpr uint32_t kNoResolution = 0xffffffffu;
// Real codes are masked to eight bits before they are stored here, so the all-ones marker cannot
// be mistaken for one. Menu_VideoRes_Init sets it and the next Menu_VideoRes_Set uses it up.
uint32_t g_res_in_effect = kNoResolution;

// One tick of a blinker: visible twice for one tick each, then hidden.
bool blink_tick(Blinker& b, void (*self)(int), void (*show)(bool)) {
  // Traced from zero: tick 1 shows (count 1), tick 2 hides, tick 3 shows (count 2), tick 4 lands
  // here, clears the state, unregisters and returns false. Leaving the menu screen takes the same
  // exit at once, so no warning stays over another screen.
  if (b.count >= 2 || app_get_cur_index() != APP_MENU) {
    b.visible = 0;
    b.count = 0;
    app_timer_unregister(2, self);
    show(false);
    return false;
  }
  b.visible = b.visible ? 0 : 1;
  // Counts the rising edges only; counting each tick would end the blink after one showing.
  if (b.visible) ++b.count;
  show(b.visible != 0);
  return true;
}

// The text goes up after its box and comes down before it, so it never stands without the box.
void show_warning(bool on) {
  if (on) {
    GUI_Show(GUI_OBJ_MENU_WARNING_BOX);
    GUI_Show(GUI_OBJ_MENU_WARNING_TEXT);
  } else {
    GUI_Hide(GUI_OBJ_MENU_WARNING_TEXT);
    GUI_Hide(GUI_OBJ_MENU_WARNING_BOX);
  }
}

void show_card_warning(bool on) {
  GUI_Set_String(GUI_OBJ_WARNING_LINE, GUI_STR_CARD_LOCKED);
  if (on)
    GUI_Show(GUI_OBJ_WARNING_LINE);
  else
    GUI_Hide(GUI_OBJ_WARNING_LINE);
}

// The slow-motion refresh after the resolution went from old to the
// preference's: video input, zoom home, video output, the display's notice.
void slow_motion_refresh(uint32_t old) {
  // Call this after the new resolution is in the preference: the new code is read from there, and
  // only the old one is passed in. If called earlier, old and new would be the same code.
  app_vin_refresh_mode();
  HXC_DZoom_CheckHome();
  HXC_Vout_Set_Vin_Vout(static_cast<int>(old), pref(pref_video_res) & 0xffu);
  app_disp_notify_mode_change(2);
}

// A flat list rather than a walk from menu_root, which would miss menu_stabilization. A new item
// must be added here, or menu_tree_reset leaves its state from the previous run.
MENU_NODE* const kAllNodes[] = {&menu_root,         &menu_page_video,   &menu_page_photo,   &menu_page_effect,
                                &menu_page_setting, &menu_video_res,    &menu_pre_record,   &menu_motion_detect,
                                &menu_slow_motion,  &menu_time_lapse,   &menu_photo_res,    &menu_flash,
                                &menu_self_timer,   &menu_smile_detect, &menu_iso,          &menu_scene,
                                &menu_wb,           &menu_macro,        &menu_face_detect,  &menu_sound,
                                &menu_tv,           &menu_language,     &menu_time_setting, &menu_date_printing,
                                &menu_format,       &menu_default,      &menu_stabilization};

}  // namespace

extern "C" {

// Null also comes back for an unused slot inside the limits: page 2, item 3 is the face detection,
// page 2, item 4 is null. Callers have to test the result.
MENU_NODE* menu_node_at(uint32_t page, uint32_t item) {
  if (page >= 4 || item >= MENU_MAX_ITEMS) return nullptr;
  return menu_root.Items[page]->Items[item];
}

// Touches only menu state, not the preferences. Options are reached as children and lose just the
// hidden bit, keeping their other attributes; Menu_Country_Init hides the languages again. The
// saved slow-motion resolution is dropped too, which Menu_SlowMotion_Set allows for with a
// fallback.
void menu_tree_reset(void) {
  for (MENU_NODE* n : kAllNodes) {
    n->Setting = n->Focused = 0;
    for (MENU_NODE* c : n->Items)
      if (c != nullptr) c->Attr = static_cast<uint16_t>(c->Attr & ~MENU_ATTR_HIDDEN);
  }
  g_warn = g_card = Blinker{};
  g_slow_saved_res = 0;
  g_slow_saved_word = 0;
  g_res_in_effect = kNoResolution;
}

void HXC_RTC_Time_Reset(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_RTC_Time_Reset()");
  // The braces zero the remaining fields, so the clock restarts with a zero time of day; day and
  // year are filled in because zero would be no date.
  TM tm{};
  tm.tm_mday = 1;
  tm.tm_year = 2009;
  sys_set_time(&tm);
}

// ---- Video page ----

uint8_t Menu_VideoRes_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_VideoRes_Init()");
  const uint32_t code = pref(pref_video_res) & 0xffu;
  for (uint8_t i = 0; i < HXC_VIDEO_MENU_CHOICES; ++i)
    if (HXC_Sensor_Get_Video_Resolution(i) == code) return i;
  // In slow motion the code is rightly outside the list. Repairing it would end slow motion behind
  // its back, so the item keeps the option it showed last.
  if (code == HXC_Sensor_Get_Slow_Motion_Resolution()) return menu_video_res.Setting;
  // A code that is none of the choices becomes the first choice's, but the
  // video input still runs the old one until a choice is applied.
  if (g_res_in_effect == kNoResolution) g_res_in_effect = code;
  return repaired(pref_video_res, HXC_Sensor_Get_Video_Resolution(0), 0);
}

int Menu_VideoRes_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_VideoRes_Set(idx = %d)", idx);
  // Must come before old_code is read: turning slow motion off puts the saved resolution back into
  // the preference and restarts the input with it, and that is the code this change then starts
  // from.
  if (slow_motion_on()) off(&menu_slow_motion);
  // The code the video input runs: the preference's, or the one it had
  // before the menu repaired it (choosing the repaired choice applies it).
  const uint32_t old_code = g_res_in_effect != kNoResolution ? g_res_in_effect : pref(pref_video_res) & 0xffu;
  // Used up once. A value left here would make a later choice compare against a resolution that no
  // longer runs.
  g_res_in_effect = kNoResolution;
  const uint32_t code = HXC_Sensor_Get_Video_Resolution(idx);
  set_pref(pref_video_res, code);
  // Nothing is restarted when the input already runs this code. After a repair the test still
  // works: had the preference held an unlisted code 9, Init would have stored the first choice's
  // code, but old_code is 9, so choosing option 0 goes on and applies it.
  if (old_code == code) {
    app_dbg_printf(APP_DBG_ERR, "resolution no change");
    return 0;
  }
  // The stabiliser cannot stay on with code 3. The new resolution is already stored, so the
  // handler called here sees it.
  if (code == 3) off(&menu_stabilization);
  // The video input, the outputs and the dual streams follow the new
  // resolution.
  app_vin_refresh_mode();
  HXC_Vout_Set_Vin_Vout(static_cast<int>(old_code), code);
  app_disp_notify_mode_change(2);
  HXC_Vin_Set_Dual_Streams();
  if (pref(pref_scene) == 2 && code == 3) MENU_Exec(&menu_scene, 0);
  // Last, because it follows both the resolution and the stabiliser preference, which the lines
  // above may have changed. A failure is reported as -1, but the new resolution stays stored and
  // applied.
  return HXC_IP_Set_Eis_Dis() < 0 ? -1 : 0;
}

uint8_t Menu_PreRecord_Init(void) {
  // The option index is the reverse of the stored value: 1 is on and gives option 0. Anything else
  // is stored as 0 and gives option 1.
  const uint8_t r = pref(pref_prerecord) == 1 ? 0 : repaired(pref_prerecord, 0, 1);
  app_dbg_printf(APP_DBG_MENU, "Menu_PreRecord_Init() = %d", r);
  return r;
}

int Menu_PreRecord_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_PreRecord_Set(idx = %d)", idx);
  const uint32_t old = pref(pref_prerecord), v = idx == 0 ? 1u : 0u;
  set_pref(pref_prerecord, v);
  // Pre-recording excludes four other functions, and their "on" values differ: 0 for motion
  // detection, 2 for smile detection, non-zero for time lapse. The chain stops after one step,
  // because the Set handlers called here with their "Off" option switch no further item.
  if (v == 1) {
    app_dbg_printf(APP_DBG_MENU, "motion_detect = %d", static_cast<int>(pref(pref_motion_detect)));
    if (slow_motion_on()) off(&menu_slow_motion);
    if (pref(pref_time_lapse) != 0) off(&menu_time_lapse);
    if (pref(pref_motion_detect) != 1) off(&menu_motion_detect);
    if (pref(pref_face_smile) == 2) off(&menu_smile_detect);
  }
  refresh_if(old != v);
  return 0;
}

int Menu_PreRecord_Check(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_PreRecord_Check(idx = %d)", idx);
  return 0;
}

uint8_t Menu_IS_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_IS_Init()");
  // Reversed against pre-recording: 0 is on, and everything else is stored as 1, off.
  return pref(pref_eis) == 0 ? 0 : repaired(pref_eis, 1, 1);
}

int Menu_IS_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_IS_Set(idx = %d)", idx);
  const uint32_t old = pref(pref_eis), v = idx == 0 ? 0u : 1u;
  set_pref(pref_eis, v);
  // Scene 2 and time lapse cannot run with the stabiliser; their own handlers turn it off in the
  // same way when they are chosen. The "Off" side of each does not call back, so the two cannot
  // loop.
  if (v == 0) {
    if (pref(pref_scene) == 2) MENU_Exec(&menu_scene, 0);
    if (pref(pref_time_lapse) != 0) off(&menu_time_lapse);
  }
  const bool tv_pal = pref(PREF_TV_SYSTEM) == 1 && gsSysStatus.vout_disp_mode == 1;
  // Only writes a log line. The preference stays "on" in this combination, so the stabiliser can
  // return once the resolution or the TV system changes.
  if ((pref(pref_video_res) & 0xffu) == 2 && v == 0 && tv_pal)
    app_dbg_printf(APP_DBG_DEVINIT, "hack : FHD+Pal+EIS+TV out => EIS off");
  // Other handlers and the reset to defaults call this too, so the icon bar is redrawn only when
  // the record or the menu screen is current.
  const int cur = app_get_cur_index();
  if (old != v && (cur == APP_REC || cur == APP_MENU)) refresh_if(true);
  // The stabiliser follows the preference (off for full HD in PAL on a TV).
  return HXC_IP_Set_Eis_Dis() < 0 ? -1 : 0;
}

int Menu_IS_Check(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_IS_Check(idx = %d)", idx);
  // Only "On" is refused; "Off" has to pass even in slow motion.
  if (idx == 0 && slow_motion_on()) return refuse_for_slow_motion(250, 0);
  return 0;
}

uint8_t Menu_MotionDetect_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_MotionDetect_Init()");
  return pref(pref_motion_detect) == 0 ? 0 : repaired(pref_motion_detect, 1, 1);
}

int Menu_MotionDetect_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_MotionDetect_Set(idx = %d)", idx);
  set_pref(pref_motion_detect, idx == 0 ? 0u : 1u);
  // The counterpart of the exclusions in the pre-record handler: whichever of the two is switched
  // on last wins. No icon bar redraw of its own follows here.
  if (idx == 0) {
    if (slow_motion_on()) off(&menu_slow_motion);
    if (pref(pref_time_lapse) != 0) off(&menu_time_lapse);
    if (pref(pref_prerecord) != 0) off(&menu_pre_record);
    if (pref(pref_face_smile) == 2) off(&menu_smile_detect);
  }
  return 0;
}

uint8_t Menu_SlowMotion_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_SlowMotion_Init()");
  // Derived from the resolution, so there is no word to repair.
  return slow_motion_on() ? 0 : 1;
}

int Menu_SlowMotion_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_SlowMotion_Set(idx = %d)", idx);
  const uint32_t slow = HXC_Sensor_Get_Slow_Motion_Resolution();
  if (idx == 0) {
    // A slow-motion code of 0 means there is none to switch to: the choice is accepted but changes
    // nothing.
    if (slow == 0) return 0;
    if (slow_motion_on()) return 0;  // on already: the saved resolution stays
    // Both words are saved before they are overwritten below; they are all that comes back later.
    // The items turned off further down stay off when slow motion ends.
    g_slow_saved_res = static_cast<uint8_t>(pref(pref_video_res));
    g_slow_saved_word = pref(pref_dual_stream);
    const uint32_t saved = g_slow_saved_res;
    set_pref(pref_video_res, slow);
    set_pref(pref_dual_stream, 0);
    off(&menu_time_lapse);
    off(&menu_stabilization);
    off(&menu_motion_detect);
    off(&menu_pre_record);
    off(&menu_date_printing);
    off(&menu_smile_detect);
    // After the exclusions, so that input and output restart once with the final settings. The
    // saved code is what the output is leaving.
    slow_motion_refresh(saved);
    return 0;
  }
  if (!slow_motion_on()) {
    app_dbg_printf(APP_DBG_ERR, "slow motion don't open");
    return 0;
  }
  // Nothing is saved when slow motion was already in the preferences at start or the tree was
  // reset meanwhile. The first video choice then stands in; a saved code equal to the slow-motion
  // one would leave it switched on.
  if (g_slow_saved_res == 0 || g_slow_saved_res == slow)
    g_slow_saved_res = static_cast<uint8_t>(HXC_Sensor_Get_Video_Resolution(0));
  if (g_slow_saved_res == 0) return 0;
  set_pref(pref_video_res, g_slow_saved_res);
  set_pref(pref_dual_stream, g_slow_saved_word);
  // Back to "nothing saved", so a later exit cannot restore an outdated resolution.
  g_slow_saved_res = 0;
  g_slow_saved_word = 0;
  slow_motion_refresh(slow);
  return 0;
}

uint8_t Menu_TimeLapse_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_TimeLapse_Init()");
  const uint32_t v = pref(pref_time_lapse);
  // A value outside 1 to 3 shows as option 0, but the preference is left as it is.
  return v >= 1 && v <= 3 ? static_cast<uint8_t>(v) : 0;
}

int Menu_TimeLapse_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_TimeLapse_Set(idx = %d)", idx);
  const uint32_t old = pref(pref_time_lapse);
  set_pref(pref_time_lapse, idx);
  // Any interval excludes these five functions. The stabiliser and motion detection are on at 0,
  // so the tests look for that side; pre-recording is on at 1.
  if (idx != 0) {
    if (pref(pref_eis) != 1) off(&menu_stabilization);
    if (slow_motion_on()) off(&menu_slow_motion);
    if (pref(pref_motion_detect) == 0) off(&menu_motion_detect);
    if (pref(pref_prerecord) == 1) off(&menu_pre_record);
    if (pref(pref_face_smile) == 2) off(&menu_smile_detect);
  }
  refresh_if(old != idx);
  return 0;
}

// ---- Photo and Effect pages ----

uint8_t Menu_FaceDetect_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_FaceDetect_Init()");
  // Face and smile detection share one preference: 0 neither, 1 face, 2 smile. Neither Init
  // repairs it, since a value that is foreign to one item can belong to the other.
  return pref(pref_face_smile) == 1 ? 0 : 1;
}

int Menu_FaceDetect_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_FaceDetect_Set(idx = %d)", idx);
  if (idx == 0) {
    // Has to run before the writes below: turning smile detection off sets the shared preference
    // and the face fields of gsSysStatus to zero, and done afterwards it would cancel the face
    // detection just chosen.
    if (pref(pref_face_smile) == 2) off(&menu_smile_detect);
    if (slow_motion_on()) off(&menu_slow_motion);
  }
  set_pref(pref_face_smile, idx == 0 ? 1u : 0u);
  gsSysStatus.face_mode = idx == 0 ? 1 : 0;
  gsSysStatus.face_request = idx == 0 ? 3 : 0;
  gsSysStatus.smile_flag = 0;
  gsSysStatus.face_changed = 1;
  return 0;
}

uint8_t Menu_PhotoRes_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_PhotoRes_Init()");
  const uint32_t v = pref(pref_photo_res);
  // Two stored codes share option 0, so the index alone does not tell which of them is set. An
  // unknown code is stored as 5, option 1.
  if (v == 8 || v == 9) return 0;
  if (v == 5) return 1;
  if (v == 6) return 2;
  return repaired(pref_photo_res, 5, 1);
}

int Menu_PhotoRes_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_PhotoRes_Set(idx = %d)", idx);
  const uint32_t code = HXC_Sensor_Get_Still_Resolution(idx);
  set_pref(pref_photo_res, code);
  // The status word holds an index looked up from the code, not idx, so it follows the sensor's
  // own numbering.
  gsSysStatus.photo_size_check = HXC_Sensor_Get_Still_Index(code);
  app_dbg_printf(APP_DBG_INFO, "menu index(%d) = real resolution(%d)", idx, static_cast<int>(code));
  return 0;
}

uint8_t Menu_SelfTimer_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_SelfTimer_Init()");
  return pref(pref_selftimer) == 0 ? 0 : repaired(pref_selftimer, 1, 1);
}

int Menu_SelfTimer_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_SelfTimer_Set(idx = %d)", idx);
  set_pref(pref_selftimer, idx == 0 ? 0u : 1u);
  // Smile detection and the self-timer exclude each other; Menu_SmileDetect_Set does the reverse.
  // The stored 0 means the timer is on.
  if (idx == 0 && pref(pref_face_smile) == 2) off(&menu_smile_detect);
  return 0;
}

uint8_t Menu_Flash_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Flash_Init()");
  const uint32_t v = pref(pref_flash);
  return v == 1 || v == 2 ? static_cast<uint8_t>(v) : repaired(pref_flash, 0, 0);
}

int Menu_Flash_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Flash_Set(idx = %d)", idx);
  const uint32_t old = pref(pref_flash), v = idx == 1 || idx == 2 ? idx : 0u;
  set_pref(pref_flash, v);
  // The bitmap is replaced before the redraw below, so the icon bar picks up the new picture. Any
  // index other than 1 or 2 counts as automatic.
  GUI_Set_Bitmap(GUI_OBJ_ICON_FLASH, v == 1   ? GUI_BMP_ICON_FLASH_RED_EYE
                                     : v == 2 ? GUI_BMP_ICON_FLASH_OFF
                                              : GUI_BMP_ICON_FLASH_AUTO);
  if (old != v) {
    const int cur = app_get_cur_index();
    // On the menu screen the redraw happens even while recording, unlike in refresh_if; on the
    // record screen it also needs the information display preference at 1.
    if (cur == APP_MENU || (cur == APP_REC && !recording() && pref(pref_info) == 1)) App_Menu_Gui_AlignIcon_Update();
  }
  HXC_Flash_ReCharge();
  return 0;
}

uint8_t Menu_ISO_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_ISO_Init()");
  const uint32_t v = pref(PREF_ISO);
  if (v == 0) return 0;
  // Options 1 to 4 are stored as 10 to 13 and 0 stays automatic: a stored 11 gives option 2, and
  // Menu_ISO_Set turns option 2 back into 11.
  if (v >= 10 && v <= 13) return static_cast<uint8_t>(v - 9);
  return repaired(PREF_ISO, 0, 0);
}

int Menu_ISO_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_ISO_Set(idx = %d)", idx);
  set_pref(PREF_ISO, idx >= 1 && idx <= 4 ? idx + 9u : 0u);
  return HXC_IP_SetAE() < 0 ? -1 : 0;
}

uint8_t Menu_SmileDetect_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_SmileDetect_Init()");
  return pref(pref_face_smile) == 2 ? 0 : 1;
}

int Menu_SmileDetect_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_SmileDetect_Set(idx = %d)", idx);
  set_pref(pref_face_smile, idx == 0 ? 2u : 0u);
  gsSysStatus.face_mode = idx == 0 ? 2 : 0;
  gsSysStatus.face_request = idx == 0 ? 1 : 0;
  gsSysStatus.smile_flag = idx == 0 ? 1 : 0;
  gsSysStatus.face_changed = 1;
  // Five exclusions follow. None of their "Off" handlers writes the shared face and smile
  // preference, so it can be set first here, unlike in Menu_FaceDetect_Set.
  if (idx == 0) {
    if (slow_motion_on()) off(&menu_slow_motion);
    if (pref(pref_time_lapse) != 0) off(&menu_time_lapse);
    if (pref(pref_motion_detect) != 1) off(&menu_motion_detect);
    if (pref(pref_prerecord) != 0) off(&menu_pre_record);
    if (pref(pref_selftimer) != 1) off(&menu_self_timer);
  }
  const int cur = app_get_cur_index();
  // The record may be null, which the record-screen branch below tests before it reads the flags.
  const app_record_t* rec = app_record_get(APP_REC);
  if (cur == APP_MENU) {
    App_Menu_Gui_AlignIcon_Update();
  } else if (cur == APP_REC && !recording() && rec != nullptr && (rec->aflags & 0x80u) == 0 && pref(pref_info) == 1) {
    App_Menu_Gui_AlignIcon_Update();
  }
  return 0;
}

uint8_t Menu_Scene_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Scene_Init()");
  const uint32_t v = pref(pref_scene);
  return v <= 6 ? static_cast<uint8_t>(v) : repaired(pref_scene, 0, 0);
}

int Menu_Scene_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Scene_Set(idx = %d)", idx);
  const uint32_t old = pref(pref_scene), v = idx <= 6 ? idx : 0u;
  set_pref(pref_scene, v);
  // The call takes no argument, so the scene has to be in the preference first. Its result is kept
  // while the stabiliser and the icons are still brought up to date, and a failure is reported at
  // the end.
  const int r = HXC_IP_SetAE();
  if (v == 2 && pref(pref_eis) == 0) off(&menu_stabilization);
  refresh_if(old != v);
  return r < 0 ? -1 : 0;
}

// The light version of Set: it stores the scene and adjusts the exposure, but neither turns the
// stabiliser off for scene 2 nor redraws the icons.
void Menu_Scene_Change(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Scene_Change(idx = %d)", idx);
  set_pref(pref_scene, idx <= 6 ? idx : 0u);
  HXC_IP_SetAE();
}

int Menu_Scene_Check(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Scene_Check(idx = %d)", idx);
  return 0;
}

uint8_t Menu_WB_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_WB_Init()");
  const uint32_t v = pref(pref_wb);
  return v <= 3 ? static_cast<uint8_t>(v) : repaired(pref_wb, 0, 0);
}

int Menu_WB_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_WB_Set(idx = %d)", idx);
  const uint32_t old = pref(pref_wb), v = idx >= 1 && idx <= 3 ? idx : 0u;
  set_pref(pref_wb, v);
  const int r = HXC_IP_SetFixWB(v);
  refresh_if(old != v);
  return r < 0 ? -1 : 0;
}

// Unlike the scene, a mere change does everything Set does, icon bar included.
void Menu_WB_Change(uint8_t idx) { Menu_WB_Set(idx); }

uint8_t Menu_Macro_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Macro_Init()");
  // Only 2 means on. "Off" can be stored as 0 by Set or as 1 by this repair, so other code has to
  // compare with 2 and not with zero.
  return pref(PREF_MACRO) == 2 ? 0 : repaired(PREF_MACRO, 1, 1);
}

int Menu_Macro_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Macro_Set(idx = %d)", idx);
  const uint32_t old = pref(PREF_MACRO), v = idx == 0 ? 2u : 0u;
  set_pref(PREF_MACRO, v);
  HXC_Set_FocusMode(4);
  refresh_if(old != v);
  return 0;
}

// ---- Setting page ----

uint8_t Menu_Sound_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Sound_Init()");
  const uint32_t v = pref(PREF_SOUND);
  return v <= 1 ? static_cast<uint8_t>(v) : repaired(PREF_SOUND, 0, 0);
}

int Menu_Sound_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Sound_Set(idx = %d)", idx);
  set_pref(PREF_SOUND, idx == 1 ? 1u : 0u);
  return 0;
}

uint8_t Menu_DatePrinting_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_DatePrinting_Init()");
  // Any non-zero value is brought to 3, the value Set stores for "On": a 1 found here becomes 3
  // and shows as option 0.
  return pref(pref_date_print) != 0 ? repaired(pref_date_print, 3, 0) : 1;
}

int Menu_DatePrinting_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_DatePrinting_Set(idx = %d)", idx);
  const uint32_t old = pref(pref_date_print), v = idx == 1 ? 0u : 3u;
  set_pref(pref_date_print, v);
  refresh_if(old != v);
  return 0;
}

int Menu_DatePrinting_Check(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_DatePrinting_Check(idx = %d)", idx);
  // The counterpart of Menu_SlowMotion_Set, which turns date printing off when slow motion starts.
  if (idx == 0 && slow_motion_on()) return refuse_for_slow_motion(300, 150);
  return 0;
}

uint8_t Menu_TV_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_TV_Init()");
  const uint32_t v = pref(PREF_TV_SYSTEM);
  return v <= 1 ? static_cast<uint8_t>(v) : repaired(PREF_TV_SYSTEM, 1, 1);
}

int Menu_TV_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_TV_Set(idx = %d)", idx);
  const uint32_t v = idx == 0 ? 0u : 1u;
  // Leaves early because the switch below blanks the display and blocks the task for more than
  // half a second.
  if (pref(PREF_TV_SYSTEM) == v) {
    app_dbg_printf(APP_DBG_MENU, v == 0 ? "already ntsc" : "already pal");
    return 0;
  }
  // The panel goes dark and layers 1 to 6 are hidden and flushed before the output changes, so the
  // switch is not seen. They return in reverse order at the end, after 33 + 100 + 400 ms of
  // waiting; an early return in between would leave the screen dark.
  HXC_Vout_LCD_Power(0);
  for (uint32_t l = 1; l <= 6; ++l) GUI_Layer_Hide(l);
  GUI_Flush();
  set_pref(PREF_TV_SYSTEM, v);
  // The flicker setting follows the TV system: 1 with NTSC, 2 with PAL.
  set_pref(PREF_FLICKER, v == 0 ? 1u : 2u);
  const int r = HXC_IP_Set_Flicker(pref(PREF_FLICKER));
  if (gsSysStatus.fchan_dev == DISP_DEV_TV) {
    // The TV shows the new system at once: its encoder and its OSD layout.
    HXC_Vout_Set_Vout_Support(v);
    // This call numbers the systems the other way round from the preference: NTSC is 1, PAL is 0.
    app_disp_output_system(v == 0 ? 1u : 0u);
    GUI_Set_Layout(HXC_VOUT_FCHAN, 0);
  } else {
    HXC_Vout_Set_Vout_Support(0);
  }
  HXC_Vout_Set_OSD_Window_TV();
  dly_tsk(33);
  HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  dly_tsk(100);
  HXC_Vout_Set_Display_Mode(1, 1, 1);
  dly_tsk(400);
  for (uint32_t l = 1; l <= 6; ++l) GUI_Layer_Show(l);
  GUI_Flush();
  HXC_Vout_LCD_Power(1);
  // The stabiliser depends on the TV system, so it is worked out again. Its result is ignored; the
  // return value reports the flicker setting alone.
  HXC_IP_Set_Eis_Dis();
  return r < 0 ? -1 : 0;
}

uint8_t Menu_Country_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Country_Init()");
  APP_MENU_STATE* m = app_menu_state();
  MENU_NODE* node = &menu_language;
  // The count with 0 comes first and covers the whole list; the languages missing from the mask
  // are then hidden, and the count with 1 gives those left to show.
  const uint8_t total = MENU_Get_ItemCount(node, 0);
  m->lang_total = total;
  for (uint32_t i = 0; i < total; ++i)
    if ((MENU_LANGUAGE_MASK >> i & 1u) == 0) node->Items[i]->Attr |= MENU_ATTR_HIDDEN;
  const uint8_t valid = MENU_Get_ItemCount(node, 1);
  m->lang_valid = valid;
  uint32_t country = pref(PREF_COUNTRY);
  // A country outside the table resets the language too, so the two preferences keep matching.
  if (country > 27) {
    set_pref(PREF_COUNTRY, 0);
    set_pref(pref_sys_language, 0);
    country = 0;
  }
  // An index into the full list, hidden entries included, not a position on the page.
  node->Setting = static_cast<uint8_t>(country);
  uint32_t k = 0;
  for (int32_t& e : m->lang_map) e = -1;
  // Maps shown positions to option indices and leaves -1 behind them: with only options 0, 2 and 3
  // visible it would start 0, 2, 3, -1. The limit of 32 is the size of lang_map.
  for (uint32_t i = 0; i < total && k < 32; ++i)
    if ((node->Items[i]->Attr & MENU_ATTR_HIDDEN) == 0) m->lang_map[k++] = static_cast<int32_t>(i);
  // Rounds up to pages of eight: 8 languages give 7 / 8 + 1 = 1 page, 9 give 8 / 8 + 1 = 2. The
  // page buttons appear from the ninth language on.
  m->lang_pages = valid > 0 ? (valid - 1) / 8 + 1 : 1;
  m->pages_shown = valid > 8 ? 1 : 0;
  app_dbg_printf(APP_DBG_ERR, "total_page=%d, valid=%d, total=%d", static_cast<int>(m->lang_pages), valid, total);
  return node->Setting;
}

int Menu_Country_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Country_Set(idx = %d)", idx);
  static const uint8_t kLanguage[11] = {0, 0, 1, 2, 3, 4, 5, 5, 7, 8, 8};
  uint32_t lang = 0;
  if (idx > 27) {
    set_pref(PREF_COUNTRY, 0);
  } else {
    set_pref(PREF_COUNTRY, idx);
    // Several countries share a language, so the first eleven go through the table: 6 and 7 both
    // give 5. From 11 on the distance is constant: 11 gives 9, 27 gives 25.
    lang = idx <= 10 ? kLanguage[idx] : idx - 2u;
  }
  set_pref(pref_sys_language, lang);
  return GUI_Set_Language(lang);
}

int Menu_DateTime_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_DateTime_Set(idx = %d)", idx);
  app_record_t* cur = GET_CURR_APP();
  // The change goes through the current screen's own hook; without a current screen or a hook the
  // choice fails with -1. idx is only logged.
  return cur != nullptr && cur->change_mode != nullptr ? cur->change_mode(APP_MTIME) : -1;
}

uint8_t Menu_Format_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Format_Init()");
  return 1;
}

int Menu_Format_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Format_Set(idx = %d)", idx);
  if (idx != 0) return 0;
  // Tested before anything is cleared, so the menu stays on screen when no slot is selected.
  if (gsSysCardStatus.cur_slot == 0) {
    app_dbg_printf(APP_DBG_ERR, "gsSysCardStatus.cur_slot = %d", gsSysCardStatus.cur_slot);
    return -1;
  }
  if (gsSysStatus.card_wp != 0) {
    app_dbg_printf(APP_DBG_ERR, "gsSysStatus.card_wp = %d", gsSysStatus.card_wp);
    App_Menu_Gui_Clean();
    // The blinker on timer 2 and App_Menu_Timer_WP on timer 4 belong together: when the blinking
    // ends, Menu_Timer_CardWarning unregisters the other as well.
    app_timer_register(2, Menu_Timer_CardWarning);
    dly_tsk(250);
    HXC_Audio_Play_File(4, 0);
    app_timer_register(4, App_Menu_Timer_WP);
    return -1;
  }
  // Touch is off before the format starts, so no press can interfere. It is switched on again here
  // only if the start fails; on success the function returns with touch still off, and timer 4
  // carries on.
  HXC_Touch_Enable(0);
  App_Menu_Gui_Clean();
  if (app_format_drive() < 0) {
    app_dbg_printf(APP_DBG_ERR, "app_card_format() failed");
    HXC_Touch_Enable(1);
    return -1;
  }
  HXC_GUI_ProcessingBar(1, 1);
  app_timer_register(4, App_Menu_Timer_Format);
  return 0;
}

uint8_t Menu_Default_Init(void) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Default_Init()");
  return 1;
}

int Menu_Default_Set(uint8_t idx) {
  app_dbg_printf(APP_DBG_MENU, "Menu_Default_Set(idx = %d)", idx);
  if (idx != 0) return 0;
  // Before the reload, while the preference still names the running resolution. In the loop below
  // Init and Set read the same stored code, so Set finds no change and would not restart the video
  // input.
  Menu_VideoRes_Set(0);
  HXC_Reload_Default(gsSysStatus.pref);
  MENU_NODE* const kItems[16] = {&menu_video_res,  &menu_stabilization,
                                 &menu_pre_record, &menu_motion_detect,
                                 &menu_time_lapse, &menu_photo_res,
                                 &menu_self_timer, &menu_iso,
                                 &menu_flash,      &menu_scene,
                                 &menu_wb,         &menu_macro,
                                 &menu_sound,      &menu_tv,
                                 &menu_language,   &menu_date_printing};
  // Init turns the reloaded preference into an option, repairing it if needed, and Set applies it.
  // Slow motion, face and smile detection are not in the list, nor are the time setting, format
  // and this item; an item added here needs both handlers.
  for (MENU_NODE* item : kItems) {
    item->Setting = item->Init();
    item->Set(item->Setting);
  }
  // Saved after the loop, so that repairs and exclusions made by the handlers are stored too.
  HXC_Preference_Save_Curr();
  refresh_if(true);
  HXC_RTC_Time_Reset();
  return 0;
}

// ---- blinkers ----

void Menu_Timer_Warning(int eid) {
  // A call with 2 is not a tick and must not advance the blink.
  if (eid == 2) return;
  blink_tick(g_warn, Menu_Timer_Warning, show_warning);
}

void Menu_Timer_CardWarning(int eid) {
  if (eid == 2) return;
  // False means the blink has ended, by count or by leaving the menu, and the companion timer set
  // up in Menu_Format_Set has to stop with it.
  if (!blink_tick(g_card, Menu_Timer_CardWarning, show_card_warning)) app_timer_unregister(4, App_Menu_Timer_WP);
}

}  // extern "C"
