// Lens shading as a photographer sees it: the camcorder photographs an
// evenly lit grey chart (the simulator's flat field) through a lens that
// darkens the picture's corners. The photographs are read off the card
// with mtools and decoded by djpeg into a portable anymap, which the test
// reads itself: the corners of an uncalibrated camcorder's photograph are
// darker than its centre by the lens's fall-off, and a lens without
// fall-off gives corners as bright as the centre. A factory card script's
// VIGNETTE command outside the calibration's limits is refused, its line in
// cal_out.txt beside the script (read back with mtools, compared by diff).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/journey.h"
#include "tests/system/sensor_places.h"

namespace {

using journey::Camcorder;

// The luma of a djpeg -pnm picture (P5 grey, or P6 colour: the green
// channel stands for it on a grey chart).
struct Pnm {
  unsigned w = 0, h = 0, channels = 0;
  std::string px;
  double mean(unsigned x0, unsigned y0, unsigned size) const {
    double sum = 0;
    for (unsigned y = y0; y < y0 + size; ++y)
      for (unsigned x = x0; x < x0 + size; ++x)
        sum += static_cast<unsigned char>(px[(size_t(y) * w + x) * channels + (channels == 3 ? 1 : 0)]);
    return sum / (double(size) * size);
  }
};

Pnm read_pnm(const std::string& bytes) {
  Pnm p;
  std::istringstream in(bytes);
  std::string magic;
  unsigned maxval = 0;
  if (!(in >> magic >> p.w >> p.h >> maxval) || (magic != "P5" && magic != "P6") || maxval != 255) return Pnm{};
  in.get();  // the single white space before the samples
  p.channels = magic == "P6" ? 3 : 1;
  p.px = bytes.substr(size_t(in.tellg()));
  if (p.px.size() < size_t(p.w) * p.h * p.channels) return Pnm{};
  return p;
}

// The four corners' brightness above black (16) against the centre's.
struct Shading {
  double corner[4] = {0, 0, 0, 0};
  unsigned w = 0, h = 0;
};
Shading shading_of(const Pnm& p) {
  const unsigned b = p.w / 40;
  const double centre = p.mean(p.w / 2 - b / 2, p.h / 2 - b / 2, b) - 16;
  Shading s;
  s.w = p.w;
  s.h = p.h;
  const unsigned xs[4] = {0, p.w - b, 0, p.w - b}, ys[4] = {0, 0, p.h - b, p.h - b};
  for (int i = 0; i < 4; ++i) s.corner[i] = (p.mean(xs[i], ys[i], b) - 16) / centre;
  return s;
}

// A full press of the shutter and its photograph's arrival.
void photograph(Camcorder& cam) {
  const std::size_t from = cam.mark();
  ASSERT_TRUE(cam.ok("key press SHUT2"));
  cam.run_for(0.3);
  ASSERT_TRUE(cam.ok("key release SHUT2"));
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Capture_Complete()", from, 20)) << cam.since(from);
  ASSERT_TRUE(cam.wait_for("App_Rec_On_Mode_Preview()", from, 20)) << cam.since(from);
  cam.run_for(1.5);
}

TEST(VignetteJourney, AFlatGreyPhotographShowsTheLensFallOffAtItsCorners) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "djpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  const std::size_t from = cam.mark();
  ASSERT_TRUE(cam.ok("scene picture flat"));
  // The lens's fall-off as it comes (corners at 40 % of the centre's
  // light), then a lens without any.
  ASSERT_TRUE(cam.run_for(3));
  photograph(cam);
  ASSERT_TRUE(cam.ok("scene shading 100"));
  ASSERT_TRUE(cam.run_for(3));
  photograph(cam);
  const std::string console = cam.since(from);
  EXPECT_EQ(console.find("Vignette Core Error"), std::string::npos) << console;
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  const std::vector<std::string> jpgs = card.files("/DCIM/100MEDIA", "JPG");
  ASSERT_EQ(jpgs.size(), 2u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  Shading s[2];
  for (int i = 0; i < 2; ++i) {
    const std::string file = cam.home() + "/" + jpgs[i];
    ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[i], file)) << jpgs[i];
    int st = 0;
    const Pnm p = read_pnm(journey::output_of("djpeg -pnm " + file, &st));
    ASSERT_EQ(st, 0) << jpgs[i];
    ASSERT_GT(p.w, 100u) << jpgs[i];
    s[i] = shading_of(p);
  }
  for (int c = 0; c < 4; ++c) {
    // The corner's light against the centre's: the lens's fall-off, 40 %
    // at the array's corners, where the photograph's readout lies on the
    // array (its corner blocks well inside the array's corners).
    const unsigned b = s[0].w / 40, x = c % 2 ? s[0].w - b : 0, y = c / 2 ? s[0].h - b : 0;
    const double want = journey::photo_block_light(s[0].w, s[0].h, x, y, b, 0.4);
    EXPECT_LT(want, 0.9) << "corner " << c;
    EXPECT_NEAR(s[0].corner[c], want, 0.03) << "corner " << c;
    EXPECT_NEAR(s[1].corner[c], 1.0, 0.03) << "corner " << c;
  }
}

TEST(VignetteJourney, ACardScriptsVignetteCommandOutsideItsLimitsIsRefusedInItsOutputFile) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mcopy", "diff"}), "");
  const std::string dir = systest::new_dir("vireo_journey_vignette_");
  ASSERT_FALSE(dir.empty());
  const std::string img = dir + "/card.img";
  ASSERT_TRUE(journey::sh("mkfs.fat -F 32 -C " + img + " 262144 >/dev/null"));
  // A flicker mode of 55 Hz: no such mains.
  std::ofstream(dir + "/cal.txt", std::ios::binary)
      << "VIGNETTE 1 0 0 255 0 1024 0 55 96 1140 0 -1024 0 1 0 0 0 0 0\r\n";
  ASSERT_TRUE(journey::sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + dir + "/cal.txt ::cal.txt"));
  Camcorder::Options o;
  o.card = img;
  o.home = dir + "/home";
  ASSERT_TRUE(journey::sh("mkdir -p " + o.home));
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    // The record screen sees the card put in and counts down.
    ASSERT_TRUE(cam.ok("card eject"));
    ASSERT_TRUE(cam.run_for(1));
    const std::size_t inserted = cam.mark();
    ASSERT_TRUE(cam.ok("card insert"));
    ASSERT_TRUE(cam.wait_for("Calibration is beginning......", inserted, 30)) << cam.tail();
    ASSERT_TRUE(cam.wait_for("[CALMGR CLI][NG] Vignette calibration NG:", inserted, 30)) << cam.since(inserted);
    ASSERT_TRUE(cam.run_for(2));
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  const std::string out = dir + "/cal_out.txt";
  ASSERT_TRUE(journey::Card(img).copy_out("cal_out.txt", out));
  std::ofstream(dir + "/expected.txt", std::ios::binary)
      << "Vignette calibration NG: vignette calibration flicker mode (55) must be 50 or 60\n";
  EXPECT_EQ(journey::output_of("diff " + dir + "/expected.txt " + out), "");
  journey::sh("rm -rf " + dir);
}

}  // namespace
