// Lens calibration from the card: a card holding cal.txt (made with mtools)
// put in at the record screen runs the lens's focus calibration of the
// factory's script line, "AF 1 120 0", against its chart at the distance
// the line names (120 cm, the simulator's scene distance): the lens
// searches the sharpest focus at each zoom point, the result lines land in
// cal_out.txt beside the script (read back with mtools, compared with
// diff's verdict; a chart distance selects no result text of its own, so
// the line's is empty and the site's status says OK), and the stored lens
// map survives a power cut: at the
// next start the lens driver loads it and a second script reads the status
// the first one left. A chart the lens cannot focus (a lens cap on: no
// contrast anywhere) fails the calibration with its NG line and leaves the
// stored map alone. The warp calibration photographs the simulator's dot
// chart through the lens's barrel distortion: the largest correction
// vector it finds is the distortion's at the picture's corners, and the
// stored table is handed to the warp core at the next start.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;
using journey::sh;

std::string put_script(const std::string& img, const std::string& dir, const std::string& text) {
  std::ofstream(dir + "/cal.txt", std::ios::binary) << text;
  if (!sh("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + img + " " + dir + "/cal.txt ::cal.txt")) return "";
  return img;
}

std::string card_file(const std::string& img, const std::string& dir, const std::string& name) {
  const std::string out = dir + "/" + name + ".pc";
  if (!journey::Card(img).copy_out(name, out)) return "<none>";
  return systest::read_file(out);
}

std::string diff_of(const std::string& dir, const std::string& expected, const std::string& actual) {
  std::ofstream(dir + "/expected.txt", std::ios::binary) << expected;
  std::ofstream(dir + "/actual.txt", std::ios::binary) << actual;
  return journey::output_of("diff " + dir + "/expected.txt " + dir + "/actual.txt");
}

// Puts the card in at the record screen and waits for the script's end.
void run_script(Camcorder& cam, unsigned limit_s) {
  ASSERT_TRUE(cam.ok("card eject"));
  ASSERT_TRUE(cam.run_for(1));
  const std::size_t inserted = cam.mark();
  ASSERT_TRUE(cam.ok("card insert"));
  ASSERT_TRUE(cam.wait_for("Calibration is beginning......", inserted, 30)) << cam.tail();
  ASSERT_TRUE(cam.wait_for("= calib_cli()", inserted, limit_s)) << cam.tail();
  ASSERT_TRUE(cam.run_for(1));
}

TEST(LensCalJourney, ACardScriptCalibratesTheLensMapAndItSurvivesAPowerCut) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdel", "diff"}), "");
  const std::string dir = systest::new_dir("vireo_journey_lenscal_");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null"));
  // The factory's focus calibration against a chart at 1.2 m (the lens's
  // curve of code 120), the site saved, the status.
  ASSERT_FALSE(put_script(img, dir, "AF 1 120 0\r\n_calib_save 1\r\n_print_status 1\r\n").empty());
  Camcorder::Options o;
  o.card = img;
  o.home = dir + "/home";
  ASSERT_TRUE(sh("mkdir -p " + o.home));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("No AF calib data"), std::string::npos) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture detailed"));
    ASSERT_TRUE(cam.ok("scene distance 120"));
    const std::size_t from = cam.mark();
    run_script(cam, 600);
    const std::string run = cam.since(from);
    EXPECT_NE(run.find("i=1, param1=120, param2=0"), std::string::npos) << cam.tail();
    EXPECT_EQ(run.find("Lens calibration fail("), std::string::npos) << run;
    EXPECT_EQ(run.find("[NG]AF Calibration fail"), std::string::npos) << run;
    ASSERT_TRUE(cam.ok("power cut"));
  }
  EXPECT_EQ(diff_of(dir,
                    "\n"
                    "Save calib 1 to NAND\n"
                    "site1 AF status:OK ver:0x20091005, sub-stat:1,0,0,0,0,0,0,0\n",
                    card_file(img, dir, "cal_out.txt")),
            "");
  // The next start loads the stored map; the lens cap on, a second
  // calibration fails and the status says so, the stored map stays.
  ASSERT_FALSE(put_script(img, dir, "AF 1 120 0\r\n_print_status 1\r\n").empty());
  ASSERT_TRUE(sh("MTOOLS_SKIP_CHECK=1 mdel -i " + img + " ::cal_out.txt"));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("Loading AF calib data"), std::string::npos) << cam.tail();
    EXPECT_EQ(cam.log().find("No AF calib data"), std::string::npos) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture dark"));
    run_script(cam, 600);
    EXPECT_NE(cam.log().find("Lens calibration fail("), std::string::npos) << cam.tail();
    ASSERT_TRUE(cam.ok("power cut"));
  }
  EXPECT_EQ(diff_of(dir,
                    "[NG]AF Calibration fail\n"
                    "site1 AF status:NG ver:0x20091005, sub-stat:1,0,0,0,0,0,0,0\n",
                    card_file(img, dir, "cal_out.txt")),
            "");
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("Loading AF calib data"), std::string::npos) << cam.tail();
  }
  std::string fsck;
  EXPECT_TRUE(journey::Card(img).fsck_clean(&fsck)) << fsck;
}

TEST(LensCalJourney, TheWarpCalibrationMeasuresTheDotChartsDistortion) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "diff"}), "");
  const std::string dir = systest::new_dir("vireo_journey_warpcal_");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null"));
  // One zoom step at the wide end, the manual exposure, 64-pixel tiles.
  ASSERT_FALSE(
      put_script(img, dir, "WARP 0 0 0 0 0 0 0 0 0 60 96 1140 0 0 1 0 0 0 0 0\r\n_calib_save 6\r\n_print_status 6\r\n")
          .empty());
  Camcorder::Options o;
  o.card = img;
  o.home = dir + "/home";
  ASSERT_TRUE(sh("mkdir -p " + o.home));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture dots"));
    run_script(cam, 600);
    ASSERT_TRUE(cam.ok("power cut"));
  }
  const std::string out = card_file(img, dir, "cal_out.txt");
  int vx = -1, vy = -1;
  const std::size_t at = out.find("WARP calibration OK: Max WARP vector(");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "WARP calibration OK: Max WARP vector(%d,%d)", &vx, &vy), 2) << out;
  // The barrel pulls the corner dots in by 2 % of their distance: some 25
  // pixels across and 19 down on the raw picture, no more than the half
  // diagonal's share.
  EXPECT_GT(vx, 10) << out;
  EXPECT_LT(vx, 40) << out;
  EXPECT_GT(vy, 5) << out;
  EXPECT_LT(vy, 40) << out;
  EXPECT_EQ(diff_of(dir,
                    "WARP calibration OK: Max WARP vector(" + std::to_string(vx) + "," + std::to_string(vy) +
                        ")\n"
                        "Save calib 6 to NAND\n"
                        "site6 WARP status:OK ver:0x20100208, sub-stat:1,0,0,0,0,0,0,0\n",
                    out),
            "");
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    EXPECT_NE(cam.log().find("Set default WARP calibration result!"), std::string::npos) << cam.tail();
  }
}

}  // namespace
