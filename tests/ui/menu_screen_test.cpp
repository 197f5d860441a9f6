// The menu screen, its item handlers, the popups and the setting screens on
// the firmware's layout and the build's resource files: screens drawn by
// the graphics module, composed by the DSP model and compared with goldens;
// the handlers' interlocks on the preference record.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "src/app/app_menu.h"
#include "src/app/app_menu_item.h"
#include "src/app/app_msg.h"
#include "src/app/app_record.h"
#include "src/app/app_timer.h"
#include "src/app/hxc_audio.h"
#include "src/app/hxc_button.h"
#include "src/app/hxc_gui.h"
#include "src/app/hxc_popup.h"
#include "src/app/hxc_pref.h"
#include "src/app/hxc_vout.h"
#include "src/app/touch.h"
#include "src/mw/core/mw_registry.h"
#include "src/mw/system/display.h"
#include "src/ui/gfx.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_layout.h"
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
  hxc_pref_set(PREF_VIDEO_RESOLUTION, 2);  // Full HD (1080p30)
  app_record_reset();
  app_sys_status_init(HXC_Preference_Current());
  menu_tree_reset();
  app_menu_reset();
  hxc_popup_reset();
  hxc_gui_reset();
  touch_reset();
  HXC_Audio_Reset();
  HXC_Vout_LCD_Rotate(1);  // the panel in its normal position: touches as they come
  ASSERT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  app_set_cur_index(APP_MAIN);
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
    EXPECT_EQ(hxc_pref_get(PREF_VIDEO_RESOLUTION), 8u);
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
    EXPECT_EQ(hxc_pref_get(PREF_VIDEO_RESOLUTION), 8u);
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
    EXPECT_EQ(hxc_pref_get(PREF_MOTION_DETECT), 1u);
    tap(260, 150);  // the "On" toggle
    EXPECT_EQ(hxc_pref_get(PREF_MOTION_DETECT), 0u);
    EXPECT_EQ(app_get_cur_index(), APP_REC);
  });
}

TEST(MenuScreen, TouchOutsideTheControlsReachesTheRecordScreen) {
  run([] {
    screens_up();
    open_menu();
    tap(20, 16);  // the menu key lies outside the menu's controls
    EXPECT_EQ(app_get_cur_index(), APP_MENU) << "the record screen asked for the menu that is open";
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
    EXPECT_EQ(hxc_pref_get(PREF_LANGUAGE), 22u);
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
    hxc_pref_set(PREF_VIDEO_RESOLUTION, 7);
    hxc_pref_set(PREF_DUAL_STREAM, 5);
    hxc_pref_set(PREF_TIME_LAPSE, 2);
    hxc_pref_set(PREF_EIS, 0);
    hxc_pref_set(PREF_MOTION_DETECT, 0);
    hxc_pref_set(PREF_PRE_RECORD, 1);
    hxc_pref_set(PREF_DATE_PRINT, 3);
    hxc_pref_set(PREF_FACE_MODE, 2);
    MENU_Exec(&menu_slow_motion, 0);
    EXPECT_EQ(hxc_pref_get(PREF_VIDEO_RESOLUTION), MENU_SLOW_MOTION_RES);
    EXPECT_EQ(hxc_pref_get(PREF_DUAL_STREAM), 0u);
    EXPECT_EQ(hxc_pref_get(PREF_TIME_LAPSE), 0u);
    EXPECT_EQ(hxc_pref_get(PREF_EIS), 1u);
    EXPECT_EQ(hxc_pref_get(PREF_MOTION_DETECT), 1u);
    EXPECT_EQ(hxc_pref_get(PREF_PRE_RECORD), 0u);
    EXPECT_EQ(hxc_pref_get(PREF_DATE_PRINT), 0u);
    EXPECT_EQ(hxc_pref_get(PREF_FACE_MODE), 0u);
    EXPECT_EQ(Menu_SlowMotion_Init(), 0);
    MENU_Exec(&menu_slow_motion, 1);
    EXPECT_EQ(hxc_pref_get(PREF_VIDEO_RESOLUTION), 7u);
    EXPECT_EQ(hxc_pref_get(PREF_DUAL_STREAM), 5u);
    EXPECT_EQ(Menu_SlowMotion_Init(), 1);
    take();
    MENU_Exec(&menu_slow_motion, 1);
    EXPECT_TRUE(has("slow motion don't open"));
    EXPECT_EQ(hxc_pref_get(PREF_VIDEO_RESOLUTION), 7u);
  });
}

TEST(MenuItems, NightSceneAndStabilisationExcludeEachOther) {
  run([] {
    screens_up();
    hxc_pref_set(PREF_EIS, 0);
    MENU_Exec(&menu_scene, 2);  // Night
    EXPECT_EQ(hxc_pref_get(PREF_SCENE), 2u);
    EXPECT_EQ(hxc_pref_get(PREF_EIS), 1u) << "stabilisation off";
    MENU_Exec(&menu_stabilization, 0);
    EXPECT_EQ(hxc_pref_get(PREF_EIS), 0u);
    EXPECT_EQ(hxc_pref_get(PREF_SCENE), 0u) << "the scene back to Auto";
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
    EXPECT_EQ(hxc_pref_get(PREF_DATE_PRINT), 0u);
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
