// The camcorder focuses by itself: on the record screen continuous AF
// brings the simulated lens's focus motor to the subject's in-focus
// position and follows the subject when it comes closer. Only the
// simulator's outside interfaces are used: the control
// socket's scene and lens commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Lens {
  bool ok = false;
  double focus = 0, in_focus = 0, depth = 0;
};

Lens lens(Camcorder& cam) {
  Lens l;
  const std::string a = cam.control("lens");
  int f = 0;
  l.ok = std::sscanf(a.c_str(), "ok focus %d in-focus %lf depth %lf", &f, &l.in_focus, &l.depth) == 3;
  l.focus = f;
  return l;
}

// Within a few steps of the peak: half a depth of field and two steps.
double tolerance(const Lens& l) { return 2.0 + l.depth / 2.0; }

// Polls the lens until it stands near its in-focus position (at most
// `seconds` of virtual time).
Lens settle(Camcorder& cam, double seconds) {
  Lens l;
  for (double t = 0; t < seconds; t += 0.5) {
    cam.run_for(0.5);
    l = lens(cam);
    if (l.ok && std::fabs(l.focus - l.in_focus) <= tolerance(l)) break;
  }
  return l;
}

TEST(FocusJourney, PreviewFocusesAndFollowsTheSubject) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  // The subject at 1 m from the start; continuous AF has searched and
  // monitors within a few seconds.
  ASSERT_EQ(cam.control("scene distance 100"), "ok");
  cam.run_for(6);
  Lens l = settle(cam, 15);
  ASSERT_TRUE(l.ok) << cam.control("lens");
  EXPECT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();

  // The subject comes to 40 cm: the in-focus position moves and the lens
  // follows it.
  cam.run_for(2);
  ASSERT_EQ(cam.control("scene distance 40"), "ok");
  const Lens moved = lens(cam);
  ASSERT_GT(std::fabs(moved.in_focus - l.in_focus), tolerance(moved)) << "the subject's step does not show";
  l = settle(cam, 15);
  EXPECT_NEAR(l.focus, l.in_focus, tolerance(l)) << cam.tail();

  ASSERT_EQ(cam.quit(), 0) << cam.tail();
}

}  // namespace
