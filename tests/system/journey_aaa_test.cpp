// The camcorder runs its own auto exposure on the preview: the simulator's
// scene command darkens the grey scene the lens looks at by four EV and
// brightens it again, and within a second of virtual time (30 frames) the
// exposure the camcorder's AE computed, as `t ia2 -ae info` shows it on the
// console, has gone up for the dark scene and down again for the bright
// one. Each journey is a row of a table: the steps of the scene's light and
// which way the exposure must move after each.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// The video exposure's program row (ev_index) the console shows; -1 when
// the line is missing.
int video_ev_index(Camcorder& cam) {
  const std::string out = cam.shell("t ia2 -ae info");
  const std::size_t at = out.find(" video ae : mode:");
  int mode = 0, ev = -1;
  if (at == std::string::npos || std::sscanf(out.c_str() + at, " video ae : mode:%d, ev_index:%d", &mode, &ev) != 2)
    return -1;
  return ev;
}

struct Step {
  int ev;   // the scene's brightness from now on
  int way;  // +1: the exposure must rise, -1: fall
};
struct LightJourney {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const LightJourney& j, std::ostream* os) { *os << j.name; }

class AaaJourney : public ::testing::TestWithParam<LightJourney> {};

TEST_P(AaaJourney, TheExposureFollowsTheLight) {
  const LightJourney& j = GetParam();
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(2);
  int before = video_ev_index(cam);
  ASSERT_GT(before, 0) << cam.tail();
  for (const Step& s : j.steps) {
    ASSERT_EQ(cam.control("scene ev " + std::to_string(s.ev)), "ok");
    cam.run_for(1.0);
    const int after = video_ev_index(cam);
    if (s.way > 0)
      EXPECT_GT(after, before) << "scene ev " << s.ev;
    else
      EXPECT_LT(after, before) << "scene ev " << s.ev;
    before = after;
  }
  EXPECT_EQ(cam.control("scene ev 9"), "error: usage: scene ev N (-8-8) | scene kelvin K (2800-7500)");
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
}

INSTANTIATE_TEST_SUITE_P(Light, AaaJourney, ::testing::Values(LightJourney{"DarkerThenBrighter", {{-4, +1}, {4, -1}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
