// The zoom lens's focal length along the zoom and the pixels a degree of
// turn moves the view by through it: the lens maker's points at the wide
// end, between two points and at the tele end, and a turn's pixels as
// f * pi / 180 over the pitch.
#include "sim/board/lens_optics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(LensOptics, FocalLengthAlongTheZoom) {
  struct Case {
    double position;  // zoom motor, steps from the end stop
    double mm;
  };
  const Case kCases[] = {
      {0, 4.10},                       // below the wide end: the wide end's
      {83, 4.10},                      // the wide end
      {83 + 21.6, 4.15},               // the next point
      {83 + 10.8, (4.10 + 4.15) / 2},  // half way between
      {83 + 50 * 21.6, 9.00},          // point 50
      {83 + 132 * 21.6, 90.13},        // the tele end
      {4000, 90.13},                   // past it
  };
  for (const Case& c : kCases) EXPECT_NEAR(sim::lens_focal_mm(c.position), c.mm, 1e-9) << c.position;
}

TEST(LensOptics, PixelsADegree) {
  // 4.10 mm over 1.75 um pixels: 2343 pixels a radian, 40.9 a degree; 22
  // times that at the tele end.
  EXPECT_NEAR(sim::lens_px_per_degree(83, 1.75), 4100.0 / 1.75 * M_PI / 180.0, 1e-9);
  EXPECT_NEAR(sim::lens_px_per_degree(83, 1.75), 40.89, 0.01);
  EXPECT_NEAR(sim::lens_px_per_degree(83 + 132 * 21.6, 1.75), 898.9, 0.1);
  EXPECT_EQ(sim::lens_px_per_degree(83, 0), 0.0);
}

}  // namespace
