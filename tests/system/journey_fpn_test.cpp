// Fixed-pattern noise as the camcorder's owner sees it: with the lens cap
// on (the simulator's dark frame), a photograph shows the sensor's hot
// pixels and its bad column where they sit on the sensor's pixel array,
// read back from the card with djpeg; at every start the FPN site's maps
// are loaded and the FPN command goes to the DSP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/dsp/fpn_defects.h"
#include "tests/system/journey.h"
#include "tests/system/sensor_places.h"

namespace {

using journey::Camcorder;

struct Grey {
  unsigned w = 0, h = 0;
  std::vector<uint8_t> px;
  uint8_t at(unsigned x, unsigned y) const { return px[size_t(y) * w + x]; }
};

// A JPEG's luma as djpeg decodes it (a binary PGM).
Grey djpeg_grey(const std::string& file) {
  Grey g;
  const std::string pgm = file + ".pgm";
  if (!systest::sh("djpeg -grayscale -pnm -outfile " + pgm + " " + file)) return g;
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

// Pixels of a picture region brighter than `level`.
unsigned bright_in(const Grey& g, unsigned x0, unsigned x1, unsigned y0, unsigned y1, unsigned level) {
  unsigned n = 0;
  for (unsigned y = y0; y < y1 && y < g.h; ++y)
    for (unsigned x = x0; x < x1 && x < g.w; ++x) n += g.at(x, y) > level;
  return n;
}

TEST(FpnJourney, ADarkPhotoShowsTheHotPixelsAndTheBadColumn) {
  ASSERT_EQ(journey::missing_tools({"mkfs.fat", "mdir", "mcopy", "fsck.fat", "djpeg"}), "");
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // The FPN site was loaded at the start and its command sent (no map has
  // calibration data yet: FPN off).
  EXPECT_NE(cam.log().find("send FPN cmd, mode = Video, manual_fpn_cmd = No"), std::string::npos) << cam.tail();
  ASSERT_TRUE(cam.ok("scene picture dark"));
  cam.run_for(1);
  cam.photo();
  ASSERT_EQ(cam.quit(), 0) << cam.tail();

  const journey::Card card = cam.card();
  std::string report;
  EXPECT_TRUE(card.fsck_clean(&report)) << report;
  const std::vector<std::string> jpgs = card.files("/DCIM/100MEDIA", "JPG");
  ASSERT_EQ(jpgs.size(), 1u) << ::testing::PrintToString(card.list("/DCIM/100MEDIA"));
  const std::string file = cam.home() + "/" + jpgs[0];
  ASSERT_TRUE(card.copy_out("/DCIM/100MEDIA/" + jpgs[0], file));
  const Grey g = djpeg_grey(file);
  ASSERT_GT(g.w, 0u) << file;
  const dsp::SensorDefects& s = dsp::sensor_defects();
  // Each hot pixel stands out of the black around it; the black has no
  // bright pixel away from the defects.
  for (const auto& hp : s.hot) {
    unsigned cx = 0, cy = 0;
    ASSERT_TRUE(journey::photo_pixel(hp.x, hp.y, g.w, g.h, cx, cy)) << hp.x << "," << hp.y;
    EXPECT_GT(peak_near(g, cx, cy, 2), 80u) << "hot pixel at (" << hp.x << ", " << hp.y << ")";
    EXPECT_EQ(bright_in(g, cx + 12, cx + 40, cy, cy + 1, 40), 0u);
  }
  // The bad column: most rows bright along it.
  unsigned col = 0, row0 = 0;
  ASSERT_TRUE(journey::photo_pixel(s.column, 500, g.w, g.h, col, row0));
  unsigned rows = 0;
  for (unsigned y = 0; y < g.h; ++y) rows += bright_in(g, col > 1 ? col - 1 : 0, col + 2, y, y + 1, 30) > 0;
  EXPECT_GT(rows, g.h / 2);
  EXPECT_EQ(bright_in(g, 0, g.w / 8, 0, g.h, 40), 0u) << "the black away from the defects";
}

}  // namespace
