// The settings menu on the whole camcorder (its DSP and ROMFS partitions
// in NAND): taps of the touch panel model and key presses through the key
// layer open the menu and walk its pages, items and options; a setting
// changed by keys is in the preferences after a power cut; the Format item
// formats the internal storage when no card is in. What each
// screen draws is read from the camcorder's log of its GUI calls and from
// the LCD's picture, against the graphics rig's goldens.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/board/nand_chip.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"
#include "sim/program/control.h"
#include "tests/system/disk_image.h"
#include "tests/system/screen_shot.h"
#include "tests/system/system_util.h"
#include "tests/support/shell_out.h"

namespace {

std::vector<uint8_t> build_file(const std::string& name) {
  std::ifstream in(std::string(VIREO_BUILD_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The menu screen's drawing calls in a piece of the log, one a line.
std::vector<std::string> drawing(const std::string& log) {
  std::vector<std::string> out;
  size_t p = 0;
  while ((p = log.find("[App_Menu_Gui_", p)) != std::string::npos) {
    const size_t e = log.find(']', p);
    out.push_back(log.substr(p + 1, e - p - 1));
    p = e;
  }
  return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

class MenuOnCamcorder : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> dsp_part = build_file("dsp.bin"), rom = build_file("romfs.bin");
    ASSERT_FALSE(dsp_part.empty());
    ASSERT_FALSE(rom.empty());
    ASSERT_EQ(dsp::program_dsp_partition(cam_.nand(), dsp_part), "");
    ASSERT_EQ(dsp::program_fw_partition(cam_.nand(), 9, rom), "");
    boot();
  }
  void boot() {
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for("App_Rec_Start()", 40 * sim::kSec)) << cam_.transcript();
    ASSERT_TRUE(systest::wait_touch_after_first_preview(cam_, 10 * sim::kSec)) << cam_.transcript();
    // The panel turned out and back: the OSD is upright and touches are
    // taken as they come.
    key("ROTATE");
  }
  void reboot() {
    cam_.power_cut();
    cam_.clear_transcript();
    boot();
  }
  // A tap at screen (x, y) (its left LCD pixel: the screen's columns are
  // two LCD pixels wide) or a key press and release; the menu's drawing
  // calls it caused.
  std::vector<std::string> tap(int x, int y) {
    const size_t from = cam_.transcript().size();
    EXPECT_EQ(ctl_.execute("touch " + std::to_string(2 * x) + " " + std::to_string(y)), "ok");
    cam_.run_for(900 * sim::kMs);
    return drawing(cam_.transcript().substr(from));
  }
  std::vector<std::string> key(const std::string& name) {
    const size_t from = cam_.transcript().size();
    EXPECT_EQ(ctl_.execute("key press " + name), "ok");
    cam_.run_for(150 * sim::kMs);
    EXPECT_EQ(ctl_.execute("key release " + name), "ok");
    cam_.run_for(750 * sim::kMs);
    return drawing(cam_.transcript().substr(from));
  }

  // A line typed on the debug shell; the menu's drawing calls and the
  // console's text it caused.
  std::vector<std::string> typed(const std::string& line, std::string* shown = nullptr) {
    const size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    cam_.run_for(900 * sim::kMs);
    if (shown) *shown = cam_.transcript().substr(from);
    return drawing(cam_.transcript().substr(from));
  }

  harness::Camcorder cam_;
  simprog::Control ctl_{cam_};
};

// The shell's application command drives the keys as the key layer does;
// a bad sub-command or kind is refused with the usage.
TEST_F(MenuOnCamcorder, TheShellsAppCommandReportsKeys) {
  std::vector<std::string> root = typed("t app key 0x1b 0");
  const auto more = typed("t app key 27 1");
  root.insert(root.end(), more.begin(), more.end());
  ASSERT_TRUE(has(root, "App_Menu_Gui_Button(bShow=1, count=4, depth=0)")) << cam_.transcript();
  const auto page = typed("t app key 0x0e 0");
  typed("t app key 14 1");
  EXPECT_TRUE(has(page, "App_Menu_Gui_String_Title(bShow=1, strId=46)")) << cam_.transcript();
  // Each sub-command answers its own usage line; an unknown one all of them.
  const std::pair<const char*, const char*> kBad[] = {{"t app key 27 7", "usage: t app key CODE KIND"},
                                                      {"t app key 27", "usage: t app key CODE KIND"},
                                                      {"t app hmi", "usage: t app hmi WORD"},
                                                      {"t app key x 0", "usage: t app key CODE KIND"},
                                                      {"t app flip", "usage: t app key CODE KIND"}};
  for (const auto& [bad, usage] : kBad) {
    std::string shown;
    EXPECT_TRUE(typed(bad, &shown).empty()) << bad;
    EXPECT_NE(shown.find(usage), std::string::npos) << bad << "\n" << shown;
  }
}

// The shell's test command starts the touch calibration screens in the
// application task: taps of the touch panel model at the left-top target,
// then the right-bottom one, then the centre complete the sequence, which
// passes its centre check and saves the preferences. The record screen
// gets none of the taps while it runs.
TEST_F(MenuOnCamcorder, TheShellsTouchCalibrationTakesTapsAtItsTargets) {
  size_t from = cam_.transcript().size();
  typed("t app touchcali");
  ASSERT_TRUE(cam_.wait_for("HXC_TouchCali_Start(), curapp=4", 5 * sim::kSec, from)) << cam_.transcript().substr(from);
  EXPECT_NE(cam_.transcript().find("t_app_touchcali()", from), std::string::npos);
  const size_t started = cam_.transcript().find("HXC_TouchCali_Start()", from);
  // Taps until a text of the log shows the step is done (a tap is 100 ms
  // of touch ticks; each target takes ten accepted readings).
  auto taps_until = [&](int x, int y, const std::string& done, size_t after) {
    for (int i = 0; i < 20; ++i) {
      if (cam_.transcript().find(done, after) != std::string::npos) return i;
      EXPECT_EQ(ctl_.execute("touch " + std::to_string(2 * x) + " " + std::to_string(y)), "ok");
      cam_.run_for(300 * sim::kMs);
    }
    return -1;
  };
  // Each target's picture on the LCD (960 x 240: twice the OSD's width):
  // the white cross-hair centred on the target.
  auto cross_at = [&](int x, int y, const char* which) {
    cam_.run_for(1 * sim::kSec);
    const systest::Screen sc =
        systest::screen(ctl_, 0, std::string("touchcali_") + which + "_" + std::to_string(getpid()));
    // The lines of text are drawn beside the targets: only the box around
    // the target counts, and it holds the whole cross-hair (the title line
    // crosses the centre's, which moves its white a few pixels).
    double sx = 0, sy = 0, n = 0;
    const unsigned x0 = unsigned(2 * x - 60), y0 = unsigned(y - 30);
    for (unsigned py = y0; py < y0 + 60 && py < sc.h; ++py)
      for (unsigned px = x0; px < x0 + 120 && px < sc.w; ++px) {
        const uint8_t* c = sc.at(px, py);
        if (c[0] > 200 && c[1] > 200 && c[2] > 200) sx += px, sy += py, ++n;
      }
    if (const char* keep = std::getenv("VIREO_MENU_KEEP_SHOT"))
      ctl_.execute("screen 0 " + std::string(keep) + which + ".png");
    ASSERT_GT(n, 50) << which << ": no cross-hair on the screen";
    EXPECT_NEAR(sx / n, 2 * x, 8) << which;
    EXPECT_NEAR(sy / n, y, 8) << which;
  };
  const std::string lt = "app_pback_open(Z:\\TouchCalibration_LT.jpg)";
  const std::string rb = "app_pback_open(Z:\\TouchCalibration_RB.jpg)";
  const std::string centre = "app_pback_open(Z:\\TouchCalibration_Center.jpg)";
  ASSERT_NE(cam_.transcript().find(lt, started), std::string::npos) << cam_.transcript().substr(started);
  cross_at(120, 60, "LT");
  ASSERT_GE(taps_until(120, 60, rb, started), 1) << cam_.transcript().substr(started);
  cross_at(360, 180, "RB");
  ASSERT_GE(taps_until(360, 180, centre, started), 1) << cam_.transcript().substr(started);
  cross_at(240, 120, "Center");
  ASSERT_GE(taps_until(240, 120, "HXC_Preference_Save_Curr()", started), 1) << cam_.transcript().substr(started);
  EXPECT_EQ(cam_.transcript().find("Media is not valid", started), std::string::npos)
      << "every picture shown: " << cam_.transcript().substr(started);
  const std::string log = cam_.transcript().substr(started);
  EXPECT_EQ(log.find("App_Rec_On_Touch"), std::string::npos) << log;
  EXPECT_EQ(log.find("App_Menu_Start"), std::string::npos) << log;
}

// Setting -> TV: PAL (the default) to NTSC by keys with the LCD alone: the
// LCD goes off while the outputs are set again and comes back on; NTSC
// again changes nothing.
TEST_F(MenuOnCamcorder, TheTvSystemByKeysSwitchesTheOutputsWithTheLcdOff) {
  key("KEY_1B");
  for (int i = 0; i < 3; ++i) key("DOWN");
  const auto setting = key("ENTER");
  ASSERT_TRUE(has(setting, "App_Menu_Gui_String_Title(bShow=1, strId=94)")) << cam_.transcript();
  const auto item = key("DOWN");
  ASSERT_TRUE(has(item, "App_Menu_Gui_String_Title(bShow=1, strId=95)")) << cam_.transcript();
  const size_t from = cam_.transcript().size();
  key("ENTER");
  key("RIGHT");
  cam_.run_for(2 * sim::kSec);
  const std::string t = cam_.transcript().substr(from);
  const size_t set = t.find("Menu_TV_Set(idx = 0)");
  ASSERT_NE(set, std::string::npos) << t;
  const size_t off = t.find("HXC_Vout_LCD_Power(0)", set), support = t.find("HXC_Vout_Set_Vout_Support(0)", set),
               on = t.find("HXC_Vout_LCD_Power(1)", set);
  ASSERT_NE(off, std::string::npos) << t;
  ASSERT_NE(support, std::string::npos) << t;
  ASSERT_NE(on, std::string::npos) << t;
  EXPECT_LT(off, support) << t;
  EXPECT_LT(support, on) << t;
  EXPECT_NE(t.find("HXC_Vout_Change_Display(", support), std::string::npos) << t;
  const size_t again = cam_.transcript().size();
  key("RIGHT");
  const std::string back = cam_.transcript().substr(again);
  EXPECT_NE(back.find("already ntsc"), std::string::npos) << back;
  EXPECT_EQ(back.find("HXC_Vout_LCD_Power("), std::string::npos) << back;
}

// Page, item and option by touch, and the same walk by keys: the same
// screens at each depth, on the LCD the graphics rig's goldens.
TEST_F(MenuOnCamcorder, TouchWalkAndKeyWalkDrawTheSameScreens) {
  const char* const depth[] = {"menu_root", "menu_video", "menu_video_res"};
  // Opening "Resolution" brings the resolution preference into the offered
  // range (Full HD): the preview's resolution icon shows it from then on,
  // so the key walk's screens are compared without that icon.
  bool res_repaired = false;
  auto lcd_is = [&](int d, const char* by) {
    const systest::Region res_icon = res_repaired ? systest::Region{18, 0, 80, 32} : systest::Region{};
    const auto m =
        systest::compare(systest::screen(ctl_, 0, std::string(by) + depth[d]), systest::golden(depth[d]), res_icon);
    EXPECT_GT(m.drawn, 20000u) << depth[d];
    EXPECT_EQ(m.differ, 0u) << "of " << m.drawn << " pixels " << depth[d] << " draws, by " << by;
  };
  const auto root = tap(20, 28);  // the menu key of the preview
  ASSERT_TRUE(has(root, "App_Menu_Gui_Button(bShow=1, count=4, depth=0)")) << cam_.transcript();
  EXPECT_TRUE(has(root, "App_Menu_Gui_String_Title(bShow=1, strId=45)"));  // "Video" focused
  lcd_is(0, "touch");
  const auto page = tap(140, 80);  // "Video"
  EXPECT_TRUE(has(page, "App_Menu_Gui_Button(bShow=1, count=5, depth=1)"));
  EXPECT_TRUE(has(page, "App_Menu_Gui_String_Title(bShow=1, strId=46)"));
  lcd_is(1, "touch");
  const auto item = tap(140, 50);  // "Resolution"
  EXPECT_TRUE(has(item, "App_Menu_Gui_Button(bShow=1, count=4, depth=2)"));
  lcd_is(2, "touch");
  tap(120, 160);
  tap(120, 160);
  tap(120, 160);  // exit three times: back to the preview
  ASSERT_NE(cam_.transcript().rfind("App_Menu_Stop()"), std::string::npos);
  res_repaired = true;

  // The key walk: the same calls and the same pictures.
  EXPECT_EQ(key("KEY_1B"), root);  // the menu key
  lcd_is(0, "keys");
  EXPECT_EQ(key("ENTER"), page);
  lcd_is(1, "keys");
  EXPECT_EQ(key("ENTER"), item);
  lcd_is(2, "keys");
}

// A setting changed with keys is in the preferences after a power cut: the
// menu opens on it again.
TEST_F(MenuOnCamcorder, ASettingChangedByKeysSurvivesAReboot) {
  key("KEY_1B");
  key("ENTER");
  const auto before = key("ENTER");  // Video -> Resolution: "Full HD (1080p30)" applied
  EXPECT_TRUE(has(before, "App_Menu_Gui_String_Title(bShow=1, strId=48)")) << cam_.transcript();
  key("DOWN");
  key("DOWN");
  const auto chosen = key("ENTER");  // "HD (720p30)"
  EXPECT_TRUE(has(chosen, "App_Menu_Gui_String_Title(bShow=1, strId=50)"));
  key("KEY_1B");
  key("KEY_1B");
  key("KEY_1B");  // leaving the menu writes the preferences
  reboot();
  key("KEY_1B");
  key("ENTER");
  const auto after = key("ENTER");
  EXPECT_TRUE(has(after, "App_Menu_Gui_String_Title(bShow=1, strId=50)")) << cam_.transcript();
  EXPECT_FALSE(has(after, "App_Menu_Gui_String_Title(bShow=1, strId=48)"));
}

// Without a card the active storage is the internal one: Setting -> Format
// -> Yes formats A: through the asynchronous manager, as FAT16 with 64
// sectors per cluster (fewer where 64 would not leave FAT16 enough
// clusters). The computer reads it over USB: fsck.fat finds it clean,
// minfo shows that geometry, the old file is gone.
TEST_F(MenuOnCamcorder, FormatWithoutACardFormatsTheInternalStorage) {
  for (const char* t : {"fsck.fat", "minfo", "mdir"})
    ASSERT_TRUE(vtest::have_tool(t)) << t << " is needed (Debian packages dosfstools and mtools)";
  typed("echo old > a:\\OLD.TXT");
  std::string shown;
  typed("ls a:\\", &shown);
  ASSERT_NE(shown.find("OLD.TXT"), std::string::npos) << shown;
  key("KEY_1B");
  for (int i = 0; i < 3; ++i) key("DOWN");
  const auto setting = key("ENTER");
  ASSERT_TRUE(has(setting, "App_Menu_Gui_String_Title(bShow=1, strId=94)")) << cam_.transcript();
  std::vector<std::string> item;
  for (int i = 0; i < 5; ++i) item = key("DOWN");
  ASSERT_TRUE(has(item, "App_Menu_Gui_String_Title(bShow=1, strId=127)")) << cam_.transcript();
  const size_t from = cam_.transcript().size();
  key("ENTER");                      // the item's button
  const auto confirm = key("LEFT");  // its confirmation list
  EXPECT_TRUE(has(confirm, "App_Menu_Gui_Button(bShow=1, count=2, depth=2)")) << cam_.transcript().substr(from);
  key("UP");  // from "No" to "Yes"
  key("ENTER");
  ASSERT_TRUE(cam_.wait_for("App_Menu_On_Message(C1000000)", 30 * sim::kSec, from)) << cam_.transcript().substr(from);
  const std::string t = cam_.transcript().substr(from);
  EXPECT_NE(t.find("HXC_GUI_ProcessingBar(1"), std::string::npos) << t;

  ASSERT_EQ(ctl_.execute("usb cable in"), "ok");
  cam_.run_for(3 * sim::kSec);
  const std::string img = ::testing::TempDir() + "menu_format_a_" + std::to_string(getpid()) + ".img",
                    vol = img + ".vol";
  ASSERT_EQ(ctl_.execute("usb dump 0 " + img), "ok");
  ASSERT_TRUE(systest::copy_volume(img, vol));
  int rc = 0;
  const std::string fsck = vtest::shell_out("fsck.fat -n " + vol, &rc);
  EXPECT_EQ(rc, 0) << fsck;
  const std::string info = vtest::shell_out("MTOOLS_SKIP_CHECK=1 minfo -i " + vol + " ::", &rc);
  // FAT16 with 64 sectors per cluster, or, where 64 would leave the volume
  // too few clusters for FAT16 (4085), the largest cluster that leaves
  // enough: A: here is about 37 MiB.
  EXPECT_NE(info.find("disk type=\"FAT16"), std::string::npos) << info;
  auto number_after = [&](const std::string& label) {
    const size_t at = info.find(label);
    return at == std::string::npos ? 0ul : std::stoul(info.substr(at + label.size()));
  };
  const unsigned long spc = number_after("cluster size: "), sectors = number_after("big size: ");
  ASSERT_GT(spc, 0ul) << info;
  EXPECT_LE(spc, 64ul);
  EXPECT_GE(sectors / spc, 4085ul) << info;
  if (spc < 64) {
    EXPECT_LT(sectors / (2 * spc), 4085ul) << "a larger cluster would still be FAT16\n" << info;
  }
  const std::string dir = vtest::shell_out("MTOOLS_SKIP_CHECK=1 mdir -i " + vol + " ::", &rc);
  EXPECT_EQ(dir.find("OLD"), std::string::npos) << dir;
  std::remove(img.c_str());
  std::remove(vol.c_str());
}

}  // namespace
