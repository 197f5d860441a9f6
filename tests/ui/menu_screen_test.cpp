// The menu screen, its item handlers, the popups and the setting screens on
// the firmware's layout and the build's resource files: screens drawn by
// the graphics module, composed by the DSP model and compared with goldens;
// the handlers' interlocks on the preference record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "src/mwcore/mw_slot.h"
#include "src/app/screens/app_menu.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_rec.h"
#include "src/app/screens/app_setting.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/input/hxc_button.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/screens/hxc_popup.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/input/touch.h"
#include "src/drivers/rtc.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/system/display.h"
#include "src/ui/gfx.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_layout.h"
#include "src/ui/gui_text.h"
#include "tests/fio/mem_fs.h"
#include "tests/ui/gfx_rig.h"

namespace {

using namespace gfxrig;

std::vector<uint8_t> host_file(const std::string& name) {
  std::ifstream in(build_path("gfxres/" + name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The demo application's palette (gui/demoapp/res/palette.txt) over the
// test palette.
void demo_palette() {
  std::vector<uint8_t> rgb(palette_rgb(), palette_rgb() + 768), alpha(palette_alpha(), palette_alpha() + 256);
  std::ifstream in(source_path("gui/demoapp/res/palette.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned i = 0, r = 0, g = 0, b = 0, a = 0;
    if (std::sscanf(line.c_str(), "%x %u %u %u %u", &i, &r, &g, &b, &a) != 5 || i > 255) continue;
    rgb[3 * i] = uint8_t(r), rgb[3 * i + 1] = uint8_t(g), rgb[3 * i + 2] = uint8_t(b);
    alpha[i] = uint8_t(a);
  }
  for (uint32_t ch = 0; ch < 2; ++ch) {
    const D1_CTAB_REQ ct{rgb.data(), alpha.data(), 0x100};
    ASSERT_EQ(QMV_display_cmd(D1_CMD_SET_CTAB, ch, mw_arg_of(&ct)), 0);
  }
}

// The firmware's layout and resources, default preferences, the record
// screen current and started.
void screens_up() {
  memfs::reset_files();
  for (const char* n : {"fonts.bin", "strings.bin", "bitmaps.bin"})
    memfs::g_files[std::string("d:\\resource\\") + n] = host_file(n);
  ASSERT_EQ(GUI_Load_Resources(0x3007), 0);
  gui_layout_reset();
  // The firmware reads its pictures from the ROMFS; here they come from
  // the pack file of the card.
  for (GOBJ& o : gui_layout_objects)
    if (gobj_type(&o) == GOBJ_BITMAP && gobj_high(&o) == GOBJ_SRC_ROMFS)
      o.kind = uint16_t((o.kind & 0x0fffu) | GOBJ_SRC_PACK);
  ASSERT_EQ(GUI_Set_Layouts(1, gui_layouts), 0);
  demo_palette();
  HXC_Preference_Init_DefaultPref();
  std::memcpy(HXC_Preference_Current(), HXC_Preference_Default(), PREF_USER_SIZE);
  HXC_Reload_Default(HXC_Preference_Current());
  hxc_pref_set(pref_video_res, 2);  // Full HD (1080p30)
  app_record_reset();
  app_sys_status_init(HXC_Preference_Current());
  // The preview's OSD mode as at the camcorder's start-up (0: no icon bar
  // under the menu).
  hxc_pref_set(pref_info, 0);
  menu_tree_reset();
  app_menu_reset();
  app_mtime_reset();
  hxc_popup_reset();
  hxc_gui_reset();
  touch_reset();
  HXC_Audio_Reset();
  HXC_Vout_LCD_Rotate(1);  // the panel in its normal position: touches as they come
  ASSERT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  app_set_cur_index(APP_MAIN);
  // The record screen as after its first start with the preview up: its
  // recorders and record pipe (not in this rig) are not asked for again.
  app_record_get(APP_REC)->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
  App_Change_Mode(APP_REC);
  ASSERT_EQ(app_get_cur_index(), APP_REC);
  GUI_Flush();
}

bool shown(uint32_t id) {
  for (const GLAYER& l : gfx.ch[0].layer)
    for (uint16_t i = 0; i < l.end; ++i)
      if (l.slots[i] == int16_t(id)) return true;
  return false;
}

uint32_t bitmap_of(uint32_t id) { return gui_layout_objects[id].resource; }

void tap(uint16_t x, uint16_t y) {
  touch_set_last_position(x, y);
  const TouchState* t = touch_state();
  ASSERT_NE(t->press_callback, nullptr) << "no screen takes touches";
  t->press_callback();
  GUI_Flush();
}

void key(uint32_t k) {
  app_record_t* cur = GET_CURR_APP();
  ASSERT_NE(cur->on_message, nullptr);
  cur->on_message(HMSG_KEY_DOWN + k);
  GUI_Flush();
}

void open_menu() {
  key(0x1b);
  ASSERT_EQ(app_get_cur_index(), APP_MENU);
}

// ---- the walk ----

TEST(MenuScreen, TouchWalkFromPageToItemToOption) {
  run([] {
    screens_up();
    tap(20, 16);  // the preview's menu key
    ASSERT_EQ(app_get_cur_index(), APP_MENU);
    GUI_Flush();
    expect_screen(0, "menu_root");
    EXPECT_TRUE(shown(14) && shown(17) && !shown(18)) << "four page tabs";
    tap(140, 80);  // "Video"
    EXPECT_EQ(app_menu_state()->depth, 1u);
    expect_screen(0, "menu_video");
    tap(140, 50);  // "Resolution"
    EXPECT_EQ(app_menu_state()->depth, 2u);
    EXPECT_EQ(app_menu_state()->node, &menu_video_res);
    expect_screen(0, "menu_video_res");
    EXPECT_EQ(menu_video_res.Focused, 0) << "the applied Full HD";
    tap(290, 80);  // "HD (720p30)"
    EXPECT_EQ(hxc_pref_get(pref_video_res), 8u);
    EXPECT_EQ(menu_video_res.Setting, 2);
    expect_screen(0, "menu_video_res_720p30");
    tap(120, 160);  // exit: back to the page
    EXPECT_EQ(app_menu_state()->depth, 1u);
    tap(120, 160);
    tap(120, 160);  // at the root the menu closes
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    EXPECT_FALSE(shown(1));
  });
}

TEST(MenuScreen, TheSameWalkWithKeysGivesTheSameScreens) {
  run([] {
    screens_up();
    open_menu();
    expect_screen(0, "menu_root");
    key(HXC_KEY_ENTER);
    expect_screen(0, "menu_video");
    key(HXC_KEY_ENTER);
    expect_screen(0, "menu_video_res");
    key(HXC_KEY_DOWN);
    key(HXC_KEY_DOWN);
    key(HXC_KEY_ENTER);
    EXPECT_EQ(hxc_pref_get(pref_video_res), 8u);
    expect_screen(0, "menu_video_res_720p30");
    key(0x1b);
    key(0x1b);
    key(0x1b);
    EXPECT_EQ(app_get_cur_index(), APP_REC);
  });
}

TEST(MenuScreen, ReopenedMenuShowsTheRootWithItsLastFocus) {
  run([] {
    screens_up();
    open_menu();
    key(HXC_KEY_DOWN);
    key(HXC_KEY_DOWN);
    key(HXC_KEY_ENTER);  // "Effect"
    EXPECT_EQ(app_menu_state()->node, &menu_page_effect);
    key(0x1b);
    key(0x1b);
    ASSERT_EQ(app_get_cur_index(), APP_REC);
    open_menu();
    EXPECT_EQ(app_menu_state()->depth, 0u);
    EXPECT_EQ(menu_root.Focused, 2);
    EXPECT_EQ(bitmap_of(16), 160u + 2 + 4) << "the focused tab highlighted";
  });
}

TEST(MenuScreen, ToggleMotionDetectOnAppliesAndClosesTheMenu) {
  run([] {
    screens_up();
    open_menu();
    key(HXC_KEY_ENTER);  // Video page
    key(HXC_KEY_DOWN);
    key(HXC_KEY_DOWN);  // "Motion Detect"
    ASSERT_EQ(app_menu_state()->toggle_shown, 1u);
    EXPECT_EQ(hxc_pref_get(pref_motion_detect), 1u);
    tap(260, 150);  // the "On" toggle
    EXPECT_EQ(hxc_pref_get(pref_motion_detect), 0u);
    EXPECT_EQ(app_get_cur_index(), APP_REC);
  });
}

TEST(MenuScreen, TouchOutsideTheControlsReachesTheRecordScreen) {
  run([] {
    screens_up();
    open_menu();
    tap(20, 16);  // the menu key lies outside the menu's controls: the record screen's menu button closes it
    EXPECT_EQ(app_get_cur_index(), APP_REC);
    open_menu();
    tap(450, 220);
    EXPECT_EQ(app_get_cur_index(), APP_MENU);
    EXPECT_EQ(app_menu_state()->depth, 0u);
  });
}

TEST(MenuScreen, LanguageListPagesWithTenEntries) {
  run([] {
    screens_up();
    open_menu();
    tap(380, 80);  // "Setting"
    ASSERT_EQ(app_menu_state()->node, &menu_page_setting);
    tap(300, 50);  // "Language" (third button of seven)
    ASSERT_EQ(app_menu_state()->node, &menu_language);
    EXPECT_EQ(app_menu_state()->lang_valid, 10);
    EXPECT_EQ(app_menu_state()->pages_shown, 1u);
    EXPECT_FALSE(shown(11)) << "no page-up on the first page";
    EXPECT_TRUE(shown(12));
    expect_screen(0, "menu_language");
    tap(380, 150);  // page down
    EXPECT_EQ(app_menu_state()->lang_page, 1);
    EXPECT_TRUE(shown(11));
    EXPECT_FALSE(shown(12));
    EXPECT_EQ(menu_language.Focused, 22) << "the first entry of the new page";
    EXPECT_FALSE(shown(16)) << "two entries on the last page";
    tap(310, 80);  // entry 24 (the second of this page)
    EXPECT_EQ(hxc_pref_get(PREF_COUNTRY), 24u);
    EXPECT_EQ(hxc_pref_get(pref_sys_language), 22u);
    EXPECT_EQ(menu_language.Setting, 24);
    tap(120, 160);  // exit: the page buttons go
    EXPECT_EQ(app_menu_state()->pages_shown, 0u);
    EXPECT_FALSE(shown(12));
  });
}

// ---- the handlers' interlocks ----

TEST(MenuItems, SlowMotionSwitchesSixItemsOffAndRestoresTheResolution) {
  run([] {
    screens_up();
    hxc_pref_set(pref_video_res, 7);
    hxc_pref_set(pref_dual_stream, 5);
    hxc_pref_set(pref_time_lapse, 2);
    hxc_pref_set(pref_eis, 0);
    hxc_pref_set(pref_motion_detect, 0);
    hxc_pref_set(pref_prerecord, 1);
    hxc_pref_set(pref_date_print, 3);
    hxc_pref_set(pref_face_smile, 2);
    MENU_Exec(&menu_slow_motion, 0);
    EXPECT_EQ(hxc_pref_get(pref_video_res), MENU_SLOW_MOTION_RES);
    EXPECT_EQ(hxc_pref_get(pref_dual_stream), 0u);
    EXPECT_EQ(hxc_pref_get(pref_time_lapse), 0u);
    EXPECT_EQ(hxc_pref_get(pref_eis), 1u);
    EXPECT_EQ(hxc_pref_get(pref_motion_detect), 1u);
    EXPECT_EQ(hxc_pref_get(pref_prerecord), 0u);
    EXPECT_EQ(hxc_pref_get(pref_date_print), 0u);
    EXPECT_EQ(hxc_pref_get(pref_face_smile), 0u);
    EXPECT_EQ(Menu_SlowMotion_Init(), 0);
    MENU_Exec(&menu_slow_motion, 1);
    EXPECT_EQ(hxc_pref_get(pref_video_res), 7u);
    EXPECT_EQ(hxc_pref_get(pref_dual_stream), 5u);
    EXPECT_EQ(Menu_SlowMotion_Init(), 1);
    take();
    MENU_Exec(&menu_slow_motion, 1);
    EXPECT_TRUE(has("slow motion don't open"));
    EXPECT_EQ(hxc_pref_get(pref_video_res), 7u);
  });
}

// A sensor whose mode for a resolution code is 10 + the code.
int ten_plus(uint32_t resolution, void* out) {
  auto* m = static_cast<app_sensor_mode_t*>(out);
  *m = app_sensor_mode_t{};
  m->vin_mode = static_cast<uint8_t>(10 + resolution);
  return 0;
}

// The video input follows the resolution: a resolution chosen in the menu,
// slow motion on and off, each leaves the sensor's mode for the new code as
// the input mode, and the outputs, the display's notice and the dual
// streams follow; a YUV source (input 100) is left as it is.
TEST(MenuItems, TheVideoInputModeFollowsTheResolution) {
  run([] {
    screens_up();
    app_sensor_t sensor{};
    sensor.get_mode = ten_plus;
    ASSERT_EQ(app_register_sensor_record(&sensor), 0);
    const uint32_t first = HXC_Sensor_Get_Video_Resolution(0), code = HXC_Sensor_Get_Video_Resolution(1);
    ASSERT_NE(code, first);
    hxc_pref_set(pref_video_res, first);
    gsSysStatus.input_source = 1;
    take();
    Menu_VideoRes_Set(1);  // its result is the stabiliser's: no image manager here
    EXPECT_EQ(gsSysStatus.input_source, 10 + code);
    EXPECT_TRUE(has("HXC_Vout_Set_Vin_Vout(" + std::to_string(first) + ", " + std::to_string(code) + ")"));
    EXPECT_TRUE(has("HXC_Vin_Set_Dual_Streams() = "));
    MENU_Exec(&menu_slow_motion, 0);
    EXPECT_EQ(gsSysStatus.input_source, 10u + MENU_SLOW_MOTION_RES);
    MENU_Exec(&menu_slow_motion, 1);
    EXPECT_EQ(gsSysStatus.input_source, 10 + code);
    gsSysStatus.input_source = 100;
    Menu_VideoRes_Set(0);
    EXPECT_EQ(gsSysStatus.input_source, 100u);
    const app_sensor_t none{};
    app_register_sensor_record(&none);
    gsSysStatus.input_source = 0;
  });
}

// A stored resolution that is none of the menu's choices shows as the first
// choice; the video input still runs the stored one, so choosing the first
// choice applies it (it is a change), and only then is a second choice of
// it no change.
TEST(MenuItems, ChoosingTheRepairedResolutionAppliesIt) {
  run([] {
    screens_up();
    app_sensor_t sensor{};
    sensor.get_mode = ten_plus;
    ASSERT_EQ(app_register_sensor_record(&sensor), 0);
    const uint32_t first = HXC_Sensor_Get_Video_Resolution(0), odd = 1;
    ASSERT_NE(odd, first);
    ASSERT_NE(odd, static_cast<uint32_t>(HXC_Sensor_Get_Slow_Motion_Resolution()));
    hxc_pref_set(pref_video_res, odd);
    gsSysStatus.input_source = static_cast<uint8_t>(10 + odd);
    EXPECT_EQ(Menu_VideoRes_Init(), 0);
    EXPECT_EQ(hxc_pref_get(pref_video_res), first);
    EXPECT_EQ(Menu_VideoRes_Init(), 0);  // drawn again: still the stored code's input
    take();
    Menu_VideoRes_Set(0);
    EXPECT_FALSE(has("resolution no change"));
    EXPECT_TRUE(has("HXC_Vout_Set_Vin_Vout(" + std::to_string(odd) + ", " + std::to_string(first) + ")"));
    EXPECT_EQ(gsSysStatus.input_source, 10 + first);
    take();
    Menu_VideoRes_Set(0);
    EXPECT_TRUE(has("resolution no change"));
    const app_sensor_t none{};
    app_register_sensor_record(&none);
    gsSysStatus.input_source = 0;
  });
}

TEST(MenuItems, NightSceneAndStabilisationExcludeEachOther) {
  run([] {
    screens_up();
    hxc_pref_set(pref_eis, 0);
    MENU_Exec(&menu_scene, 2);  // Night
    EXPECT_EQ(hxc_pref_get(pref_scene), 2u);
    EXPECT_EQ(hxc_pref_get(pref_eis), 1u) << "stabilisation off";
    MENU_Exec(&menu_stabilization, 0);
    EXPECT_EQ(hxc_pref_get(pref_eis), 0u);
    EXPECT_EQ(hxc_pref_get(pref_scene), 0u) << "the scene back to Auto";
  });
}

// Macro sets the focus drive's mode from the new preference (macro 1,
// normal 3) and reports success.
TEST(MenuItems, MacroSetsTheFocusModeOfTheNewSetting) {
  run([] {
    screens_up();
    take();
    EXPECT_EQ(Menu_Macro_Set(0), 0);
    EXPECT_EQ(hxc_pref_get(PREF_MACRO), 2u);
    EXPECT_TRUE(has("HXC_Set_FocusMode(4), real_mode=1"));
    take();
    EXPECT_EQ(Menu_Macro_Set(1), 0);
    EXPECT_EQ(hxc_pref_get(PREF_MACRO), 0u);
    EXPECT_TRUE(has("HXC_Set_FocusMode(4), real_mode=3"));
  });
}

TEST(MenuItems, DatePrintingRefusedDuringSlowMotionWithTwoBlinks) {
  run([] {
    screens_up();
    MENU_Exec(&menu_slow_motion, 0);
    open_menu();
    tap(380, 80);  // "Setting"
    key(HXC_KEY_DOWN);
    key(HXC_KEY_DOWN);
    key(HXC_KEY_DOWN);
    key(HXC_KEY_DOWN);  // "Date Printing"
    ASSERT_EQ(menu_page_setting.Items[menu_page_setting.Focused], &menu_date_printing);
    const uint32_t beeps = HXC_Audio_Played(4);
    tap(260, 150);  // the "On" toggle
    EXPECT_EQ(hxc_pref_get(pref_date_print), 0u);
    EXPECT_EQ(menu_date_printing.Focused, 1) << "the toggle shows Off";
    EXPECT_EQ(bitmap_of(7), 0x139u);
    EXPECT_EQ(HXC_Audio_Played(4), beeps + 1);
    // The warning: visible for one tick, twice, then hidden.
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) {
      app_timer_dispatch(2);
      seen.push_back(shown(22) ? 1 : 0);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(app_timer_count(2), 0);
  });
}

}  // namespace

namespace {

// ---- popups ----

// The default-settings confirmation opened over the menu.
void open_default_popup() {
  open_menu();
  App_Change_Mode(APP_POPUP);
  GUI_Flush();
  ASSERT_EQ(app_get_cur_index(), APP_POPUP);
  ASSERT_NE(HXC_Popup_Active(), nullptr);
}

TEST(Popups, DefaultSettingsPopupAndEnterWithoutAMoveAnswersNo) {
  run([] {
    screens_up();
    hxc_pref_set(pref_scene, 3);
    open_default_popup();
    expect_screen(0, "popup_default");
    EXPECT_TRUE(shown(123) && shown(124) && !shown(120)) << "two buttons";
    EXPECT_EQ(gui_layout_objects[129].colours, (uint32_t(HXC_POPUP_TEXT_HI) << 8) | HXC_POPUP_OUTLINE_HI)
        << "\"No\" highlighted";
    key(HXC_KEY_ENTER);
    EXPECT_EQ(HXC_Popup_Active(), nullptr);
    EXPECT_EQ(app_get_cur_index(), APP_MENU) << "back to the screen that opened it";
    EXPECT_EQ(hxc_pref_get(pref_scene), 3u) << "nothing reset";
  });
}

// The fault mended: left moves the pending choice too, so enter answers
// "Yes" from the keys.
TEST(Popups, LeftThenEnterAnswersYesAndResetsTheDefaults) {
  run([] {
    screens_up();
    hxc_pref_set(pref_scene, 3);
    hxc_pref_set(pref_video_res, 14);
    open_default_popup();
    key(HXC_KEY_LEFT);
    EXPECT_EQ(HXC_Popup_Pending(), 1);
    EXPECT_EQ(gui_layout_objects[128].colours, (uint32_t(HXC_POPUP_TEXT_HI) << 8) | HXC_POPUP_OUTLINE_HI);
    expect_screen(0, "popup_default_yes");
    key(HXC_KEY_LEFT);  // on the first button: a click only
    key(HXC_KEY_ENTER);
    EXPECT_EQ(HXC_Popup_Active(), nullptr);
    EXPECT_EQ(app_get_cur_index(), APP_MENU);
    EXPECT_EQ(hxc_pref_get(pref_scene), 0u) << "defaults reloaded and applied";
  });
}

TEST(Popups, TouchOnTheSecondOfTwoButtonsChoosesTheLastSlot) {
  run([] {
    screens_up();
    open_default_popup();
    touch_set_last_position(300, 140);
    HXC_Popup_On_Touch();
    EXPECT_EQ(HXC_Popup_Pending(), 3);
    tap(10, 10);  // outside the buttons: nothing
    EXPECT_EQ(HXC_Popup_Pending(), 3);
    uint32_t w = 0;
    ASSERT_EQ(app_msg_receive(&w), 0);
    EXPECT_EQ(w, HMSG_KEY_DOWN + HXC_KEY_ENTER) << "the choice is taken on the application task";
  });
}

TEST(Popups, ThreeButtonsFromPlaybackAndDeleteAllJumpsOverTheMiddle) {
  run([] {
    screens_up();
    static const HXC_POPUP_ITEM yes = {137, nullptr}, all = {128, nullptr}, no = {139, nullptr};
    HXC_POPUP p = {3, 127, 0, 0, {&yes, &all, &no}};
    app_set_cur_index(APP_PB_VIDEO);
    HXC_Popup_On(&p, 0);
    EXPECT_EQ(HXC_Popup_Check_Y_A_N(), 1);
    EXPECT_TRUE(shown(120) && shown(121) && shown(122));
    HXC_Popup_On_Message(&p, HMSG_KEY_DOWN + HXC_KEY_RIGHT);
    EXPECT_EQ(p.choice, 1u);
    HXC_Popup_Set_DeleteAll(1);
    HXC_Popup_On(&p, 0);
    EXPECT_FALSE(shown(126)) << "no middle text";
    p.choice = p.prev = 0;
    HXC_Popup_On_Message(&p, HMSG_KEY_DOWN + HXC_KEY_RIGHT);
    EXPECT_EQ(p.choice, 2u) << "over the hidden middle button";
    HXC_Popup_On_Message(&p, HMSG_KEY_DOWN + HXC_KEY_RIGHT);
    EXPECT_EQ(p.choice, 2u);
    EXPECT_EQ(HXC_Popup_On_Message(&p, HMSG_KEY_DOWN + HXC_KEY_UP), 1) << "up and down pass";
    EXPECT_EQ(HXC_Popup_On_Message(&p, HMSG_KEY_DOWN + HXC_KEY_TELE), 0) << "zoom swallowed";
    EXPECT_EQ(HXC_Popup_On_Message(&p, HMSG_CARD_NONE), 1);
    EXPECT_EQ(HXC_Popup_Active(), nullptr) << "the card-removed message closes it";
    HXC_Popup_Set_DeleteAll(0);
  });
}

// ---- setting screens ----

void open_time_setting() {
  open_menu();
  tap(380, 80);  // "Setting"
  tap(370, 50);  // "Time Setting" (fourth of seven)
  ASSERT_EQ(app_get_cur_index(), APP_MTIME);
}

TEST(SettingScreens, DateFieldsStepAndTheDayFollowsTheMonth) {
  run([] {
    screens_up();
    TM tm{};
    tm.tm_year = 2012, tm.tm_mon = 1, tm.tm_mday = 29, tm.tm_hour = 12, tm.tm_min = 5;
    ASSERT_EQ(sys_set_time(&tm), 0);
    open_time_setting();
    const APP_MTIME_STATE* t = app_mtime_state();
    EXPECT_EQ(t->year, 2012);
    EXPECT_EQ(t->month, 2);
    EXPECT_EQ(t->day, 29);
    expect_screen(0, "mtime_2012_02_29");
    tap(60, 90);  // up on the year
    EXPECT_EQ(t->year, 2013);
    EXPECT_EQ(t->day, 28) << "29 February 2012 moved to 2013";
    tap(400, 80);  // the day field
    EXPECT_EQ(t->item, 2u);
    tap(60, 150);  // down from the 28th
    EXPECT_EQ(t->day, 27);
    tap(400, 150);  // AM/PM: 12 PM becomes 0 (12 AM)
    EXPECT_EQ(t->hour, 0);
    tap(420, 215);  // OK
    EXPECT_EQ(app_get_cur_index(), APP_MENU);
    TM now{};
    ASSERT_EQ(sys_get_time(&now), 0);
    EXPECT_EQ(now.tm_year, 2013);
    EXPECT_EQ(now.tm_mon, 1) << "the month as the clock keeps it";
    EXPECT_EQ(now.tm_mday, 27);
    EXPECT_EQ(now.tm_hour, 0);
    EXPECT_EQ(now.tm_min, 5);
  });
}

TEST(SettingScreens, YearsWrapAndCancelLeavesTheClock) {
  run([] {
    screens_up();
    TM tm{};
    tm.tm_year = 2009, tm.tm_mon = 0, tm.tm_mday = 10;
    ASSERT_EQ(sys_set_time(&tm), 0);
    open_time_setting();
    const APP_MTIME_STATE* t = app_mtime_state();
    EXPECT_EQ(t->year, 2010) << "a clock before 2010 opens at 2010";
    tap(60, 150);
    EXPECT_EQ(t->year, 2030);
    tap(60, 90);
    EXPECT_EQ(t->year, 2010);
    EXPECT_EQ(App_MTime_Get_Max_Date(2000, 2), 29);
    EXPECT_EQ(App_MTime_Get_Max_Date(1900, 2), 28);
    EXPECT_EQ(App_MTime_Get_Max_Date(2012, 4), 30);
    key(0x1b);  // cancel
    EXPECT_EQ(app_get_cur_index(), APP_MENU);
    TM now{};
    sys_get_time(&now);
    EXPECT_EQ(now.tm_year, 2009);
  });
}

TEST(SettingScreens, HoldingUpRepeatsEveryTickUntilTheRelease) {
  run([] {
    screens_up();
    TM tm{};
    tm.tm_year = 2012, tm.tm_mon = 5, tm.tm_mday = 1;
    ASSERT_EQ(sys_set_time(&tm), 0);
    open_time_setting();
    tap(60, 90);  // up on the year, held
    const APP_MTIME_STATE* t = app_mtime_state();
    EXPECT_EQ(t->year, 2013);
    app_timer_dispatch(3);
    app_timer_dispatch(3);
    EXPECT_EQ(t->year, 2015);
    GET_CURR_APP()->on_message(HMSG_TOUCH_RELEASE);
    EXPECT_EQ(app_timer_count(3), 0);
    EXPECT_EQ(bitmap_of(45), 0x156u) << "the arrow back to normal";
  });
}

TEST(SettingScreens, VersionScreenShowsTheVersionTexts) {
  run([] {
    screens_up();
    // The version screen's player pipe (not in this rig) counts as made.
    app_record_get(APP_VERSION)->gflags |= AFLAGS_INIT;
    App_Change_Mode(APP_VERSION);
    ASSERT_EQ(app_get_cur_index(), APP_VERSION);
    EXPECT_EQ(App_Version_On_Message(HMSG_KEY_DOWN + 0x10), 0);
    App_Version_On_Message(0xc0000001u);  // the player's picture is up
    GUI_Flush();
    EXPECT_TRUE(shown(533) && shown(534) && shown(542));
    const uint16_t* t = nullptr;
    ASSERT_EQ(GUI_Get_String(30, &t), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t)), u"1.00.0833");
    expect_screen(0, "version");
  });
}

TEST(SettingScreens, TextHelpersKeepToTheirSlots) {
  run([] {
    screens_up();
    uint16_t w[4];
    EXPECT_EQ(gui_str_to_wide(w, "abcdef", 4), 3);
    EXPECT_EQ(w[3], 0);
    ASSERT_EQ(GUI_Set_Number(12, 1234, 2), 0);
    const uint16_t* t = nullptr;
    ASSERT_EQ(GUI_Get_String(12, &t), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t)), u"34");
    // Longer than line 0's 30-unit slot: cut, still shown.
    EXPECT_EQ(GUI_Show_String(0, 10, 10, std::string(60, 'x').c_str()), 0);
    ASSERT_EQ(GUI_Get_String(21, &t), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t)), std::u16string(30, u'x'));
    EXPECT_EQ(GUI_Show_String(20, 0, 0, "x"), -1);
    EXPECT_EQ(GUI_Show_String(1, 480, 0, "x"), -1);
  });
}

// Free text lines start at the position they are shown at, each reaching
// the screen's bottom edge: the calibration screen's title at (25, 5) stays
// at the top, clear of the centre target, and its two lines at 180 and 210
// one under the other.
TEST(SettingScreens, FreeTextLinesStartAtTheirPosition) {
  run([] {
    screens_up();
    GUI_Layer_Hide(2);  // the preview's elements out of the way
    ASSERT_EQ(GUI_Show_String(0, 25, 5, "Touch Panel Calibration(LT)"), 0);
    ASSERT_EQ(GUI_Show_String(1, 5, 180, "Tap the cross"), 0);
    ASSERT_EQ(GUI_Show_String(2, 5, 210, "LT Cal=(1107, 1107)"), 0);
    GUI_Flush();
    expect_screen(0, "free_lines");
  });
}

// A free line written empty, or short, takes a longer text again: the
// slot keeps its capacity, not the length of the text it held last.
TEST(SettingScreens, AFreeLineWrittenEmptyTakesALongerTextAgain) {
  run([] {
    screens_up();
    const uint16_t* t = nullptr;
    const std::string long_text(60, 'y');
    for (const std::string& text :
         {std::string(), std::string("ab"), std::string("LT Cal=(1107, 1107)"), std::string(), long_text}) {
      ASSERT_EQ(GUI_Show_String(5, 5, 180, text.c_str()), 0) << text;
      ASSERT_EQ(GUI_Get_String(26, &t), 0);
      const std::string want = text.substr(0, 30);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t)), std::u16string(want.begin(), want.end())) << text;
    }
  });
}

// ---- screen elements ----

TEST(ScreenElements, TimesIndicesProcessingBarAndIconBar) {
  run([] {
    screens_up();
    const uint16_t* t = nullptr;
    HXC_GUI_String_VideoTime(95, 359999);
    GUI_Get_String(1, &t);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t)), u"99:59:59");
    HXC_GUI_String_VideoTime(95, 3723);
    GUI_Get_String(1, &t);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t)), u"01:02:03");
    HXC_GUI_String_FileIndex(116, 12, 345);
    GUI_Get_String(3, &t);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t)), u"0012/0345");
    std::vector<uint32_t> frames;
    HXC_GUI_ProcessingBar(1, 1);
    frames.push_back(bitmap_of(93));
    for (int i = 0; i < 9; ++i) {
      HXC_GUI_ProcessingBar(1, 0);
      frames.push_back(bitmap_of(93));
    }
    EXPECT_EQ(frames, (std::vector<uint32_t>{0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x5A, 0x5B}));
    HXC_GUI_ProcessingBar(0, 0);
    EXPECT_FALSE(shown(93));
    // Every icon on: the bar of nine icons from x = 72 in steps of 39.
    gsSysCardStatus.cur_slot = 4;
    for (auto [off, v] : std::vector<std::pair<uint32_t, uint32_t>>{{pref_eis, 0},
                                                                    {pref_dlight, 1},
                                                                    {PREF_MACRO, 2},
                                                                    {pref_wb, 2},
                                                                    {pref_scene, 2},
                                                                    {pref_time_lapse, 1},
                                                                    {pref_date_print, 3},
                                                                    {pref_prerecord, 1},
                                                                    {pref_face_smile, 2}})
      hxc_pref_set(off, v);
    EXPECT_EQ(HXC_GUI_Preview_AlignIcon_CheckNumber(), 9);
    HXC_GUI_Preview_AlignIcon(1);
    EXPECT_TRUE(shown(71) && !shown(62));
    EXPECT_EQ(gui_layout_objects[50].x, 72);
    EXPECT_EQ(gui_layout_objects[55].x, 72 + 10 * 39) << "the eleventh icon at 462";
    HXC_GUI_Preview_Icon_Bar(1, 0);
    EXPECT_TRUE(shown(62) && !shown(71));
    // A zero zoom height hides both segments but keeps the line marker.
    HXC_GUI_Preview_Zoom_update(1, 0, 40);
    EXPECT_FALSE(shown(75) || shown(76));
    EXPECT_TRUE(shown(80));
  });
}

}  // namespace

namespace {

// "Format" on the Setting page: its confirming list, and with a
// write-protected card the "CARD LOCKED" warning, twice.
TEST(MenuItems, FormatAsksForConfirmationAndALockedCardShowsCardLockedTwice) {
  run([] {
    screens_up();
    gsSysCardStatus.cur_slot = 4;
    gsSysStatus.card_wp = 1;
    open_menu();
    tap(380, 80);  // "Setting"
    for (int i = 0; i < 5; ++i) key(HXC_KEY_DOWN);
    ASSERT_EQ(menu_page_setting.Items[menu_page_setting.Focused], &menu_format);
    ASSERT_EQ(app_menu_state()->toggle_shown, 1u);
    tap(260, 150);  // the left toggle button opens the confirmation
    ASSERT_EQ(app_menu_state()->node, &menu_format);
    EXPECT_EQ(app_menu_state()->depth, 2u);
    expect_screen(0, "menu_format_confirm");
    tap(200, 80);  // "Confirm?"
    EXPECT_FALSE(shown(14)) << "the menu cleared";
    EXPECT_EQ(gui_layout_objects[GUI_OBJ_WARNING_LINE].resource, 0u);
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) {
      app_timer_dispatch(2);
      if (seen.size() == 0) {
        EXPECT_EQ(gui_layout_objects[GUI_OBJ_WARNING_LINE].resource, 142u) << "\"CARD LOCKED\"";
        GUI_Flush();
        expect_screen(0, "menu_card_locked");
      }
      seen.push_back(shown(GUI_OBJ_WARNING_LINE) ? 1 : 0);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(app_timer_count(4), 0) << "the touch lock ends with the warning";
    EXPECT_EQ(app_menu_state()->depth, 1u) << "back to the page";
    EXPECT_TRUE(shown(1));
  });
}

}  // namespace

namespace {

// The record screen's refusal warnings on its full-width warning line over
// the preview (its OSD put away, as while the warning is read): the goldens
// the whole camcorder's LCD is compared with. Each blinks on the card
// warning's timer: shown, hidden, shown, hidden, and gone at the fifth tick.
TEST(RecWarnings, EachRefusalShowsItsTextOnTheWarningLine) {
  struct Warning {
    uint32_t string_id;  // of the language table, or 0 for a text of its own
    const char* text;
    const char* golden;
  };
  static const Warning kWarnings[] = {
      {APP_STR_CARD_LOCKED, nullptr, "rec_warn_card_locked"},
      {APP_STR_MEMORY_FULL, nullptr, "rec_warn_memory_full"},
      {0, "NO CARD", "rec_warn_no_card"},
      {0, "CARD NOT FORMATTED", "rec_warn_not_formatted"},
      {0, "BATTERY LOW", "rec_warn_battery_low"},
      {0, "CARD ERROR", "rec_warn_card_error"},
  };
  run([] {
    screens_up();
    App_Rec_OSD_Preview(3);
    for (const Warning& w : kWarnings) {
      SCOPED_TRACE(w.golden);
      if (w.text != nullptr)
        App_Func_Warn_Text(w.text);
      else
        App_Func_Warn_Card(w.string_id);
      GUI_Flush();
      EXPECT_EQ(gui_layout_objects[GUI_OBJ_WARNING_LINE].resource, w.text != nullptr ? 41u : w.string_id);
      expect_screen(0, w.golden);
      for (int tick = 1; tick <= 5; ++tick) {
        app_timer_dispatch(2);
        GUI_Flush();
        EXPECT_EQ(shown(GUI_OBJ_WARNING_LINE), tick % 2 == 0) << "tick " << tick;
      }
      EXPECT_EQ(app_timer_count(2), 0);
    }
  });
}

}  // namespace
