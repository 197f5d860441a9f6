// The factory's calibrations that take their own pictures, as a factory
// card runs them: with the lens cap on (the simulator's dark frame) a
// cal.txt's FPN bad-pixel calibration takes a raw still of the sensor's
// calibration window (the sensor switched to that readout for it and back
// to the video readout after it), finds the hot pixels, and is saved; the
// camcorder's photographs show them before the calibration and no more
// after it, at once and after a power cut, when the camcorder loads the map
// at its start and sends it to the DSP, for a photograph too (taken from
// the running 1080 readout: its place in the map); the calibration's
// capture writes no photograph of its own (the card's photographs, read
// with djpeg). Under the flat grey chart a VIGNETTE calibration takes its
// raw still of the calibration window through the lens's fall-off (the
// shading ratio of that window's corners) and stores its table; after a
// power cut the movie's and the photograph's corners (ffmpeg's and djpeg's
// decoding) are brighter than before against their centres, about as
// bright as them. The result lines land in cal_out.txt beside the script
// (mtools).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dsp/fpn_defects.h"
#include "tests/system/journey.h"
#include "tests/system/sensor_places.h"

namespace {

using journey::Camcorder;
using journey::sh;

struct Grey {
  unsigned w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(unsigned x, unsigned y) const { return px[size_t(y) * w + x]; }
  double mean(unsigned x0, unsigned y0, unsigned size) const {
    double sum = 0;
    for (unsigned y = y0; y < y0 + size; ++y)
      for (unsigned x = x0; x < x0 + size; ++x) sum += at(x, y);
    return sum / (double(size) * size);
  }
};

// A JPEG's luma as djpeg decodes it (a binary PGM).
Grey djpeg_grey(const std::string& file) {
  Grey g;
  const std::string pgm = file + ".pgm";
  if (!sh("djpeg -grayscale -pnm -outfile " + pgm + " " + file)) return g;
  const std::string b = systest::read_file(pgm);
  unlink(pgm.c_str());
  unsigned maxv = 0;
  int used = 0;
  if (std::sscanf(b.c_str(), "P5 %u %u %u%n", &g.w, &g.h, &maxv, &used) != 3 || maxv != 255) return Grey{};
  const size_t start = size_t(used) + 1;
  if (b.size() < start + size_t(g.w) * g.h) return Grey{};
  g.px.assign(b.begin() + std::ptrdiff_t(start), b.begin() + std::ptrdiff_t(start + size_t(g.w) * g.h));
  return g;
}

// The brightest luma within r pixels of the pixel (cx, cy) of the picture.
unsigned peak_near(const Grey& g, unsigned cx, unsigned cy, unsigned r) {
  unsigned best = 0;
  for (unsigned y = cy > r ? cy - r : 0; y <= cy + r && y < g.h; ++y)
    for (unsigned x = cx > r ? cx - r : 0; x <= cx + r && x < g.w; ++x) best = std::max<unsigned>(best, g.at(x, y));
  return best;
}

// A FAT32 card holding cal.txt with the script (in dir).
std::string script_card(const std::string& dir, const std::string& script) {
  const std::string img = dir + "/card.img";
  if (!sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null")) return "";
  std::ofstream(dir + "/cal.txt", std::ios::binary) << script;
  if (!sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + dir + "/cal.txt ::cal.txt")) return "";
  return img;
}

// The card pulled and put back at the record screen: its script runs
// seven seconds later.
bool run_script(Camcorder& cam) {
  if (!cam.ok("card eject") || !cam.run_for(1)) return false;
  const std::size_t at = cam.mark();
  return cam.ok("card insert") && cam.wait_for("Calibration is beginning......", at, 30);
}

// A full press and its photograph on the card.
void photograph(Camcorder& cam) {
  const std::size_t from = cam.mark();
  ASSERT_TRUE(cam.ok("key press SHUT2"));
  cam.run_for(0.3);
  ASSERT_TRUE(cam.ok("key release SHUT2"));
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Capture_Complete()", from, 30)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 30)) << cam.since(from);
  cam.run_for(1.5);
}

// The photographs of the card in their order, decoded.
std::vector<Grey> photos(const std::string& dir, const journey::Card& card) {
  std::vector<Grey> out;
  for (const std::string& jpg : card.files("/DCIM/100MEDIA", "JPG")) {
    const std::string file = dir + "/" + jpg;
    if (!card.copy_out("/DCIM/100MEDIA/" + jpg, file)) continue;
    out.push_back(djpeg_grey(file));
  }
  return out;
}

std::string card_text(const std::string& img, const std::string& dir, const std::string& name) {
  const std::string out = dir + "/" + name + ".pc";
  if (!journey::Card(img).copy_out(name, out)) return "<none>";
  return systest::read_file(out);
}

TEST(CalCapJourney, AnFpnCalibrationInTheDarkFindsTheHotPixelsAndIsLoadedAfterAPowerCut) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "djpeg"}), "");
  const std::string dir = systest::new_dir("vireo_journey_calcap_");
  ASSERT_FALSE(dir.empty());
  // A page for the 1x map, the bright pixels of one raw still of the 1x
  // calibration window (above 1.5 x the block mean), the site saved, the
  // buffers loaded from it.
  const std::string img = script_card(dir,
                                      "FPN page_create 0 65536 0 BADPIXEL\r\n"
                                      "FPN badpixel 0 0 0 0 1 100 0 0 64 64 0 0 4000 fpn\r\n"
                                      "_calib_save 7\r\n"
                                      "FPN reload\r\n");
  ASSERT_FALSE(img.empty());
  Camcorder::Options o;
  o.card = img;
  o.home = dir + "/home";
  ASSERT_TRUE(sh("mkdir -p " + o.home));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture dark"));
    photograph(cam);
    const std::size_t from = cam.mark();
    ASSERT_TRUE(run_script(cam)) << cam.tail();
    ASSERT_TRUE(cam.wait_for("1x badpixel, num_badpixel=", from, 120)) << cam.since(from);
    ASSERT_TRUE(cam.wait_for("[CALMGR CLI]", cam.log().find("1x badpixel, num_badpixel=", from), 60))
        << cam.since(from);
    ASSERT_TRUE(cam.wait_for("Reload FPN map", from, 60)) << cam.since(from);
    ASSERT_TRUE(cam.run_for(3));
    const std::string run = cam.since(from);
    EXPECT_EQ(run.find("Capture RAW picture ERROR"), std::string::npos) << run;
    // The raw still is the calibration window's readout: the FPN core's
    // still command names that window as the current one.
    EXPECT_NE(run.find("New mode geometry = (137, 101, 2336, 1756)"), std::string::npos) << run;
    // A photograph at once: the sensor is back at its 1080 readout, the
    // map the calibration made in place.
    const std::size_t shot = cam.mark();
    photograph(cam);
    EXPECT_NE(cam.since(shot).find("New mode geometry = (345, 433, 1920, 1088)"), std::string::npos) << cam.since(shot);
    ASSERT_TRUE(cam.ok("power cut"));
  }
  const std::string out = card_text(img, dir, "cal_out.txt");
  // The six hot pixels and the bad column's brightest samples.
  const std::size_t at = out.find("1x badpixel, num_badpixel=");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GE(std::atoi(out.c_str() + at + 26), 6) << out;
  EXPECT_NE(out.find("Save calib 7 to NAND"), std::string::npos) << out;
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    // The stored map reaches the DSP at the start: the video pipe's FPN
    // command with the 1x map (one bit a pixel) of the calibration.
    EXPECT_NE(cam.log().find("img_fpn_core_cmd_generator(), downsample=1, fpn_mode=0, mode=0"), std::string::npos)
        << cam.tail();
    EXPECT_NE(cam.log().find("enable=3, pixel_map_addr="), std::string::npos) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture dark"));
    cam.run_for(1);
    const std::size_t shot = cam.mark();
    photograph(cam);
    // The still pipe's FPN command: the photograph comes from the running
    // 1080 readout (1920 x 1088 at 345, 433), which lies in the calibration
    // window (2336 x 1756 at 137, 101, rows of 320 bytes): its place in the
    // calibrated map.
    EXPECT_NE(cam.since(shot).find("send FPN cmd, mode = Still"), std::string::npos) << cam.since(shot);
    EXPECT_NE(cam.since(shot).find("New mode geometry = (345, 433, 1920, 1088)"), std::string::npos) << cam.since(shot);
    EXPECT_NE(cam.since(shot).find("pitch = 320, offset=106266"), std::string::npos) << cam.since(shot);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const journey::Card card(img);
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  // The calibration's own capture wrote no photograph: the card holds the
  // three the owner took, each a whole picture.
  const std::vector<Grey> g = photos(dir, card);
  ASSERT_EQ(g.size(), 3u);
  for (const Grey& p : g) ASSERT_GT(p.w, 100u);
  // Before the calibration each hot pixel shows where it sits on the
  // sensor's array; after it (at once and after the power cut) the map
  // marks it and the DSP puts the black around it in its place.
  const dsp::SensorDefects& s = dsp::sensor_defects();
  for (const auto& hp : s.hot) {
    unsigned cx = 0, cy = 0;
    ASSERT_TRUE(journey::photo_pixel(hp.x, hp.y, g[0].w, g[0].h, cx, cy)) << hp.x << "," << hp.y;
    EXPECT_GT(peak_near(g[0], cx, cy, 2), 80u) << "before: hot pixel at (" << hp.x << ", " << hp.y << ")";
    for (int after = 1; after <= 2; ++after) {
      ASSERT_TRUE(journey::photo_pixel(hp.x, hp.y, g[after].w, g[after].h, cx, cy));
      EXPECT_LT(peak_near(g[after], cx, cy, 2), 40u)
          << "photograph " << after << " after: hot pixel at (" << hp.x << ", " << hp.y << ")";
    }
  }
  sh("rm -rf " + dir);
}

// The four corners' brightness above black (16) against the centre's.
std::vector<double> corners_of(const Grey& p) {
  const unsigned b = p.w / 40;
  const double centre = p.mean(p.w / 2 - b / 2, p.h / 2 - b / 2, b) - 16;
  const unsigned xs[4] = {0, p.w - b, 0, p.w - b}, ys[4] = {0, 0, p.h - b, p.h - b};
  std::vector<double> c;
  for (int i = 0; i < 4; ++i) c.push_back((p.mean(xs[i], ys[i], b) - 16) / centre);
  return c;
}

// The lens's light at corner c's block of corners_of against the
// centre's, for a picture of the 1080 readout.
double lens_corner(const Grey& p, int c) {
  const unsigned b = p.w / 40;
  return journey::photo_block_light(p.w, p.h, c % 2 ? p.w - b : 0, c / 2 ? p.h - b : 0, b, 0.4);
}

// The luma of a movie's picture one second in, as ffmpeg decodes it.
Grey movie_grey(const std::string& file) {
  const std::string pgm = file + ".pgm";
  if (!sh("ffmpeg -nostdin -v error -y -ss 1 -i " + file + " -frames:v 1 -pix_fmt gray -c:v pgm -f image2 " + pgm))
    return Grey{};
  Grey g;
  const std::string b = systest::read_file(pgm);
  unlink(pgm.c_str());
  unsigned maxv = 0;
  int used = 0;
  if (std::sscanf(b.c_str(), "P5 %u %u %u%n", &g.w, &g.h, &maxv, &used) != 3 || maxv != 255) return Grey{};
  const size_t start = size_t(used) + 1;
  if (b.size() < start + size_t(g.w) * g.h) return Grey{};
  g.px.assign(b.begin() + std::ptrdiff_t(start), b.begin() + std::ptrdiff_t(start + size_t(g.w) * g.h));
  return g;
}

TEST(CalCapJourney, AVignetteCalibrationOfTheFlatChartBringsTheCornersUp) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "mdir", "ffmpeg", "djpeg"}), "");
  const std::string dir = systest::new_dir("vireo_journey_calcap_");
  ASSERT_FALSE(dir.empty());
  // One table at zoom point 0 from a raw still of the calibration window
  // under the manual exposure (60 Hz mains), the site saved.
  const std::string img = script_card(dir,
                                      "VIGNETTE 0 0 0 255 0 1024 0 60 96 1140 0 1024 0 1 0 0 0 0 0\r\n"
                                      "_calib_save 5\r\n");
  ASSERT_FALSE(img.empty());
  Camcorder::Options o;
  o.card = img;
  o.home = dir + "/home";
  ASSERT_TRUE(sh("mkdir -p " + o.home));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture flat"));
    ASSERT_TRUE(cam.run_for(3));
    cam.record(2);
    photograph(cam);
    const std::size_t from = cam.mark();
    ASSERT_TRUE(run_script(cam)) << cam.tail();
    ASSERT_TRUE(cam.wait_for("Vignette calibration OK", from, 120)) << cam.since(from);
    ASSERT_TRUE(cam.wait_for("Save calib 5 to NAND", from, 60)) << cam.since(from);
    // The raw still is the calibration window's.
    EXPECT_NE(cam.since(from).find("RAW data addr:"), std::string::npos);
    EXPECT_NE(cam.since(from).find("width 2336(2336) height(1756)"), std::string::npos) << cam.since(from);
    ASSERT_TRUE(cam.run_for(2));
    ASSERT_TRUE(cam.ok("power cut"));
  }
  {
    // The stored table is loaded at the start.
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture flat"));
    ASSERT_TRUE(cam.run_for(3));
    cam.record(2);
    photograph(cam);
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const std::string out = card_text(img, dir, "cal_out.txt");
  // The raw still's shading is the lens's over the calibration window
  // (2336 x 1756 from array column 137 and row 97): its centre's light
  // against its darkest corner block's, in 1/1024, at most the lens's
  // (the sensor's black under both lowers it), and more than the lens
  // gives anywhere in the 1080 readout (from column 345 and row 433).
  const std::size_t at = out.find("Vignette calibration OK: Max shading ratio(");
  ASSERT_NE(at, std::string::npos) << out;
  const int ratio = std::atoi(out.c_str() + at + 43);
  EXPECT_LT(ratio, 1.03 * 1024.0 / journey::array_light(137 + 7, 97 + 7, 0.4)) << out;
  EXPECT_GT(ratio, 1024.0 / journey::array_light(345, 433, 0.4)) << out;
  const journey::Card card(img);
  std::vector<Grey> g;
  for (const std::string& f : card.files("/DCIM/100MEDIA", "AVI")) {
    const std::string file = dir + "/" + f;
    if (card.copy_out("/DCIM/100MEDIA/" + f, file)) g.push_back(movie_grey(file));
  }
  ASSERT_EQ(g.size(), 2u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  ASSERT_GT(g[0].w, 100u);
  ASSERT_GT(g[1].w, 100u);
  const std::vector<double> before = corners_of(g[0]), after = corners_of(g[1]);
  for (int c = 0; c < 4; ++c) {
    // The lens's fall-off at first (40 % at the array's corners, where the
    // 1080 readout lies on the array; the movie's picture reaches a little
    // beyond the window's corners); the calibrated table's gains lift the
    // corner towards the centre's light.
    EXPECT_NEAR(before[c], lens_corner(g[0], c), 0.07) << "corner " << c;
    EXPECT_LT(before[c], 0.8) << "corner " << c;
    EXPECT_GT(after[c], before[c] + 0.1) << "corner " << c;
    EXPECT_LT(after[c], 1.1) << "corner " << c;
  }
  // The photographs: their corners darkened by the lens at first; the
  // still pipe's table lifts them.
  const std::vector<Grey> shots = photos(dir, card);
  ASSERT_EQ(shots.size(), 2u);
  ASSERT_GT(shots[0].w, 100u);
  ASSERT_GT(shots[1].w, 100u);
  const std::vector<double> first = corners_of(shots[0]), second = corners_of(shots[1]);
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(first[c], lens_corner(shots[0], c), 0.04) << "photo corner " << c;
    EXPECT_GT(second[c], first[c] + 0.15) << "photo corner " << c;
    EXPECT_LT(second[c], 1.1) << "photo corner " << c;
  }
  sh("rm -rf " + dir);
}

TEST(CalCapJourney, BlackLevelCalibrationsInTheDarkMeasureTheRawPicturesAndAnIsoWithoutFNumberIsRefused) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy"}), "");
  const std::string dir = systest::new_dir("vireo_journey_calcap_");
  ASSERT_FALSE(dir.empty());
  const std::string img = script_card(dir,
                                      "BLC 0\r\n"
                                      "BLC 1 1024 1024 1024 1024 16\r\n"
                                      "ISO 300 0\r\n"
                                      "BLC 1 900 900 900 900 16\r\n");
  ASSERT_FALSE(img.empty());
  Camcorder::Options o;
  o.card = img;
  o.home = dir + "/home";
  ASSERT_TRUE(sh("mkdir -p " + o.home));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_TRUE(cam.ok("scene picture dark"));
    const std::size_t from = cam.mark();
    ASSERT_TRUE(run_script(cam)) << cam.tail();
    ASSERT_TRUE(cam.wait_for("[NG]BLC: BL_Cur/BL_Std/BL_Thr: ", from, 400)) << cam.since(from);
    ASSERT_TRUE(cam.run_for(2));
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const std::string out = card_text(img, dir, "cal_out.txt");
  // The dark frame's black (luma 15 to 17, 14-bit samples 960 to 1088) in
  // each channel at 12 dB.
  const std::size_t at = out.find("[OK]BLC - Test - ");
  ASSERT_NE(at, std::string::npos) << out;
  int level[4] = {};
  ASSERT_EQ(
      std::sscanf(out.c_str() + at, "[OK]BLC - Test - %d, %d, %d, %d", &level[0], &level[1], &level[2], &level[3]), 4)
      << out;
  for (int l : level) {
    EXPECT_GE(l, 960) << out;
    EXPECT_LE(l, 1088) << out;
  }
  // Against the sensor's own black: within the threshold of 16, applied
  // and stored; against standards 124 below: past it (the script's last
  // line: a failed line ends the script).
  EXPECT_NE(out.find("[NG]BLC: BL_Cur/BL_Std/BL_Thr: "), std::string::npos) << out;
  EXPECT_NE(out.find("/ 900, 900, 900, 900/ 16\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n[OK]BLC\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[NG]ISO Calibration"), std::string::npos) << out;
  sh("rm -rf " + dir);
}

// The factory test menu from the version screen (playback held at power
// on, tele on its record screen, the second shutter stage once the part
// number is shown), its 13th entry chosen and run.
TEST(CalCapJourney, TheFactoryMenusAutoCapTakesAPhotographAndComesBackToPreview) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "djpeg", "fsck.fat"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t start = cam.mark();
  ASSERT_TRUE(cam.ok("power cut"));
  cam.control_together({"power on", "key press KEY_1B"});
  ASSERT_TRUE(cam.ready(60, start)) << cam.since(start);
  cam.key("TELE", 1.0);
  cam.release("KEY_1B");
  ASSERT_TRUE(cam.wait_for("HXC_Version_Show()", start, 10)) << cam.since(start);
  cam.run_for(1);
  cam.key("SHUT2", 0.3);
  ASSERT_TRUE(cam.wait_for("HXC_PCBA_Menu_Start(), curapp=15", start, 10)) << cam.since(start);
  cam.run_for(1);
  for (int i = 0; i < 12; ++i) cam.key("TELE", 0.2);
  const std::size_t from = cam.mark();
  cam.key("RECORD", 0.3);
  // The capture's return to preview sets the video configuration again.
  ASSERT_TRUE(cam.wait_for("app_set_video_config(1)", from, 60)) << cam.since(from);
  ASSERT_TRUE(cam.run_for(3));
  const std::string run = cam.since(from);
  EXPECT_EQ(run.find("wait flag failed"), std::string::npos) << run;
  // The still capture's mode and its photo configuration.
  EXPECT_NE(run.find("app_set_capture_mode()"), std::string::npos) << run;
  EXPECT_NE(run.find("App_Func_Set_Photo_Config(0)"), std::string::npos) << run;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<Grey> g = photos(cam.home(), card);
  ASSERT_EQ(g.size(), 1u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  EXPECT_GT(g[0].w, 100u);
}

}  // namespace
