// The camcorder white-balances its own preview: the simulator's scene
// command puts the grey card the lens looks at under a warm (3200 K) and a
// cool (6500 K) light, and the video white-balance gains the camcorder's
// AWB computes, as `t ia2 -awb info` shows them on the console, come to
// the gains of a grey card under that light, each time from the other
// light's gains, within a bounded time. Each journey is a row of a table:
// the lights in turn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct Gains {
  int r = -1, g = -1, b = -1;
};

// The video white-balance gains the console shows (-1s when missing).
Gains video_gains(Camcorder& cam) {
  const std::string out = cam.shell("t ia2 -awb info");
  Gains w;
  const std::size_t at = out.find(" video awb : ");
  if (at != std::string::npos) std::sscanf(out.c_str() + at, " video awb : %d %d %d", &w.r, &w.g, &w.b);
  return w;
}

int distance(const Gains& a, const Gains& b) { return std::abs(a.r - b.r) + std::abs(a.b - b.b); }

// The gains that make a grey card grey under a black body of `kelvin`: the
// simulated sensor wants x1.8 red and x1.6 blue under its reference light
// of 5000 K, and sees its red, green and blue at 600, 540 and 460 nm, so
// each colour's gain goes with the light's power at its wavelength against
// green's, by Planck's law.
Gains grey_card(double kelvin) {
  auto planck = [](double nm, double k) {
    const double l = nm * 1e-9;
    return 1.0 / (std::pow(l, 5.0) * (std::exp(1.4388e-2 / (l * k)) - 1.0));
  };
  auto light = [&](double nm) {
    return (planck(nm, kelvin) / planck(540, kelvin)) / (planck(nm, 5000) / planck(540, 5000));
  };
  return {int(std::lround(1024 * 1.8 / light(600))), 1024, int(std::lround(1024 * 1.6 / light(460)))};
}

// Close enough: |dR| + |dB| below this.
constexpr int kNear = 90;
// Time to come there: 20 s of virtual time (600 frames), read every half
// second.
constexpr int kReads = 40;

struct LightJourney {
  const char* name;
  std::vector<int> kelvins;
};
void PrintTo(const LightJourney& j, std::ostream* os) { *os << j.name; }

class AwbJourney : public ::testing::TestWithParam<LightJourney> {};

TEST_P(AwbJourney, TheWhiteBalanceFollowsTheLight) {
  const LightJourney& j = GetParam();
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(1);
  for (int kelvin : j.kelvins) {
    SCOPED_TRACE(testing::Message() << kelvin << " K");
    const Gains want = grey_card(kelvin);
    const Gains from = video_gains(cam);
    EXPECT_GT(distance(from, want), kNear) << "already there";
    ASSERT_EQ(cam.control("scene kelvin " + std::to_string(kelvin)), "ok");
    Gains now = from;
    for (int i = 0; i < kReads && distance(now, want) >= kNear; ++i) {
      cam.run_for(0.5);
      now = video_gains(cam);
    }
    EXPECT_LT(distance(now, want), kNear)
        << "gains " << now.r << " " << now.g << " " << now.b << ", grey card " << want.r << " " << want.b;
    EXPECT_EQ(now.g, 1024);
  }
  EXPECT_EQ(
      cam.control("scene kelvin 9000"),
      "error: usage: scene ev N (-8-8) | scene kelvin K (2800-7500) | scene picture bars|detailed|dark|flat|dots | "
      "scene distance CM (10-100000) | scene shading PERCENT (10-100) | scene flicker 50|60|off");
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
}

INSTANTIATE_TEST_SUITE_P(Light, AwbJourney, ::testing::Values(LightJourney{"WarmThenCool", {3200, 6500}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
