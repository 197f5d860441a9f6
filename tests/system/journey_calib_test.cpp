// Factory calibration from the card: a card holding cal.txt (made with
// mtools), put in at the record screen, recalibrates the camcorder seven
// seconds after it is seen; the
// white-balance calibration measures the grey scene, its result lines land
// in cal_out.txt beside the script (read back with mtools and compared
// with diff's verdict), and the stored site survives a power cut: at the
// next start its data reaches the white balance and a second script reads
// the status the first one left.
#include <fstream>
#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;
using journey::sh;

// A FAT32 card with cal.txt holding text (in dir).
std::string calib_card(const std::string& dir, const std::string& text) {
  const std::string img = dir + "/card.img";
  if (!sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null")) return "";
  std::ofstream(dir + "/cal.txt", std::ios::binary) << text;
  if (!sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + dir + "/cal.txt ::cal.txt")) return "";
  return img;
}

std::string card_file(const std::string& img, const std::string& dir, const std::string& name) {
  const std::string out = dir + "/" + name + ".pc";
  if (!journey::Card(img).copy_out(name, out)) return "<none>";
  return systest::read_file(out);
}

// diff's verdict on the expected text against the card's file: "" when
// they are the same.
std::string diff_of(const std::string& dir, const std::string& expected, const std::string& actual) {
  std::ofstream(dir + "/expected.txt", std::ios::binary) << expected;
  std::ofstream(dir + "/actual.txt", std::ios::binary) << actual;
  return journey::output_of("diff " + dir + "/expected.txt " + dir + "/actual.txt");
}

TEST(CalibJourney, ACardScriptCalibratesWhiteBalanceAndTheResultSurvivesAPowerCut) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdel", "diff"}), "");
  const std::string dir = systest::new_dir("vireo_journey_calib_");
  ASSERT_FALSE(dir.empty());
  // A test measurement, the LCT measurement against references the unit
  // is within 600 of, a misspelt site (no line), and the status.
  const std::string img = calib_card(dir,
                                     "_print_status 9\r\n"
                                     "WB 0 60\r\n"
                                     "WB 1 60 600 600 600 600\r\n"
                                     "WBB 1\r\n"
                                     "_print_status 9\r\n");
  ASSERT_FALSE(img.empty());
  Camcorder::Options o;
  o.card = img;
  o.home = dir + "/home";
  ASSERT_TRUE(sh("mkdir -p " + o.home));
  std::string measured;
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    // The record screen sees the card put in.
    ASSERT_TRUE(cam.ok("card eject"));
    ASSERT_TRUE(cam.run_for(1));
    const std::size_t inserted = cam.mark();
    ASSERT_TRUE(cam.ok("card insert"));
    ASSERT_TRUE(cam.wait_for("calib_sd_if_timer_handler: 6", inserted, 10)) << cam.tail();
    ASSERT_TRUE(cam.wait_for("Calibration is beginning......", inserted, 30)) << cam.tail();
    const std::size_t began = cam.log().find("Calibration is beginning......");
    ASSERT_TRUE(cam.wait_for("LCT Tgt Ravg : ", began, 30)) << cam.tail();
    ASSERT_TRUE(cam.wait_for("[CALMGR CLI][OK] site9 WB status:NG ver:0x20100121", began, 30)) << cam.tail();
    EXPECT_NE(cam.since(began).find("[CALMGR CLI][OK] [OK]WB Calibration(LCT)"), std::string::npos) << cam.since(began);
    ASSERT_TRUE(cam.run_for(1));
    ASSERT_TRUE(cam.ok("power cut"));
  }
  const std::string out = card_file(img, dir, "cal_out.txt");
  // The measured averages are the camcorder's: take them from its line.
  const std::size_t at = out.find("(Test)Ravg/Bavg:");
  ASSERT_NE(at, std::string::npos) << out;
  measured = out.substr(at + 16, out.find('\n', at) - at - 16);
  EXPECT_EQ(diff_of(dir,
                    "site9 WB status:NG ver:0x00000000, sub-stat:0,0,0,0,0,0,0,0\n"
                    "[OK]WB Calibration: (Test)Ravg/Bavg:" +
                        measured +
                        "\n"
                        "[OK]WB Calibration(LCT)\n"
                        "site9 WB status:NG ver:0x20100121, sub-stat:0,1,0,0,0,0,0,0\n",
                    out),
            "");
  // The factory's second script only reads the status back.
  std::ofstream(dir + "/cal.txt", std::ios::binary) << "_print_status 9\n";
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img + " " + dir + "/cal.txt ::cal.txt"));
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mdel -i " + img + " ::cal_out.txt"));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    // The stored half reaches the white balance at the start.
    const std::size_t wb = cam.log().find("WB calibration LCT: ");
    ASSERT_NE(wb, std::string::npos) << cam.tail();
    EXPECT_NE(cam.log().substr(wb, cam.log().find('\n', wb) - wb).find("/ 600,1024,600"), std::string::npos)
        << cam.log().substr(wb, 80);
    ASSERT_TRUE(cam.ok("card eject"));
    ASSERT_TRUE(cam.run_for(1));
    const std::size_t inserted = cam.mark();
    ASSERT_TRUE(cam.ok("card insert"));
    ASSERT_TRUE(cam.wait_for("Calibration is beginning......", inserted, 30)) << cam.tail();
    ASSERT_TRUE(cam.wait_for("0 = calib_cli()", inserted, 30)) << cam.tail();
    ASSERT_TRUE(cam.run_for(1));
  }
  EXPECT_EQ(
      diff_of(dir, "site9 WB status:NG ver:0x20100121, sub-stat:0,1,0,0,0,0,0,0\n", card_file(img, dir, "cal_out.txt")),
      "");
  std::string fsck;
  EXPECT_TRUE(journey::Card(img).fsck_clean(&fsck)) << fsck;
}

}  // namespace
