// The camera's scene: light, colour temperature, flicker, motion and the
// seeded texture and noise.
#include "sim/board/scene_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(SceneModel, IlluminantIsNeutralAtTheReferenceAndWarmBelowIt) {
  board::Scene s;
  double ill[3];
  s.illuminant(ill);
  for (double v : ill) EXPECT_NEAR(v, 1.0, 1e-12);
  s.set_cct(3200);
  s.illuminant(ill);
  EXPECT_GT(ill[0], 1.2);
  EXPECT_LT(ill[2], 0.7);
  s.set_cct(6500);
  s.illuminant(ill);
  EXPECT_LT(ill[0], 0.95);
  EXPECT_GT(ill[2], 1.1);
  s.set_cct(1000);
  EXPECT_EQ(s.cct(), board::Scene::kCctMin);
  s.set_cct(20000);
  EXPECT_EQ(s.cct(), board::Scene::kCctMax);
}

TEST(SceneModel, RadianceFollowsReflectanceAndEv) {
  board::Scene s;
  s.fill({0.5f, 0.25f, 0.1f, 0});
  EXPECT_DOUBLE_EQ(s.radiance(0.3, 0.3, 0, 0), 0.5f);
  EXPECT_DOUBLE_EQ(s.radiance(0.3, 0.3, 1, 0), 0.25f);
  s.set_ev(3);
  EXPECT_DOUBLE_EQ(s.radiance(0.3, 0.3, 2, 0), 8 * double(0.1f));
  s.step_ev(-4);
  EXPECT_DOUBLE_EQ(s.radiance(0.3, 0.3, 1, 0), 0.5 * double(0.25f));
}

TEST(SceneModel, PatchesAndMotion) {
  board::Scene s;
  s.fill({0.1f, 0.1f, 0.1f, 0});
  s.set_patch({0.5, 0.0, 1.0, 1.0}, {0.9f, 0.9f, 0.9f, 0});
  EXPECT_FLOAT_EQ(float(s.radiance(0.25, 0.5, 1, 0)), 0.1f);
  EXPECT_FLOAT_EQ(float(s.radiance(0.75, 0.5, 1, 0)), 0.9f);
  // Half a picture width a second: after a second the left sees the right.
  s.set_motion(0.5, 0);
  EXPECT_FLOAT_EQ(float(s.radiance(0.25, 0.5, 1, 1.0)), 0.9f);
  EXPECT_FLOAT_EQ(float(s.radiance(0.75, 0.5, 1, 1.0)), 0.1f);  // wraps
}

TEST(SceneModel, FlickerAveragesOutOverWholeHalfPeriods) {
  board::Scene s;
  EXPECT_EQ(s.flicker_factor(0.001, 0.011), 1.0);  // steady light
  s.set_flicker(50, 0.5);
  for (double t1 : {0.0, 0.0013, 0.0071}) {
    EXPECT_NEAR(s.flicker_factor(t1, t1 + 0.01), 1.0, 1e-9);
    EXPECT_NEAR(s.flicker_factor(t1, t1 + 0.02), 1.0, 1e-9);
  }
  s.set_flicker(60, 0.5);
  EXPECT_NEAR(s.flicker_factor(0.002, 0.002 + 1.0 / 120), 1.0, 1e-9);
  // A short window sees the phase of its instant.
  const double a = s.flicker_factor(0.0, 0.001), b = s.flicker_factor(1.0 / 240, 1.0 / 240 + 0.001);
  EXPECT_GT(std::fabs(a - b), 0.3);
  s.set_flicker(55, 0.5);
  EXPECT_EQ(s.flicker_hz(), 0u);
}

TEST(SceneModel, TextureAndNoiseAreFixedBySeed) {
  board::Scene a(3), b(3), c(4);
  for (board::Scene* s : {&a, &b, &c}) s->fill({0.4f, 0.4f, 0.4f, 0.5f});
  double va = 0, vb = 0, vc = 0;
  for (int i = 0; i < 64; ++i) {
    const double u = (i + 0.5) / 64;
    va += std::fabs(a.radiance(u, 0.37, 1, 0) - 0.4f);
    vb += std::fabs(b.radiance(u, 0.37, 1, 0) - 0.4f);
    vc += std::fabs(c.radiance(u, 0.37, 1, 0) - 0.4f);
    EXPECT_EQ(a.noise(5, i), b.noise(5, i));
  }
  EXPECT_EQ(va, vb);
  EXPECT_NE(va, vc);
  EXPECT_GT(va, 0.0);
  double sum = 0, sq = 0;
  for (int i = 0; i < 4000; ++i) {
    const double n = a.noise(9, i);
    sum += n;
    sq += n * n;
  }
  EXPECT_NEAR(sum / 4000, 0.0, 0.1);
  EXPECT_NEAR(sq / 4000, 1.0, 0.1);
}

}  // namespace

namespace {

// The strobe's light within a window: the lit time inside it times the
// power, so a pulse twice as long gives twice the light; a pulse outside the
// window gives none, one still lit counts up to the window's end.
TEST(SceneModel, FlashLightIsTheLitTimeInTheWindow) {
  board::Scene s;
  s.set_flash_power(10);
  EXPECT_EQ(s.flash_light(0, 1), 0.0);
  s.flash_on(0.100);
  s.flash_off(0.101);  // 1 ms
  s.flash_on(0.200);
  s.flash_off(0.202);  // 2 ms
  EXPECT_NEAR(s.flash_light(0.090, 0.110), 0.010, 1e-12);
  EXPECT_NEAR(s.flash_light(0.190, 0.210), 0.020, 1e-12);
  EXPECT_NEAR(s.flash_light(0.1005, 0.110), 0.005, 1e-12);
  EXPECT_EQ(s.flash_light(0.120, 0.190), 0.0);
  s.flash_on(0.300);
  EXPECT_NEAR(s.flash_light(0.290, 0.310), 0.100, 1e-12);
  EXPECT_EQ(s.flash_pulses(), 3u);
  double r[3];
  s.fill({0.5f, 0.25f, 0.1f, 0});
  s.set_ev(3);
  s.reflectance3(0.3, 0.3, 0, r);
  EXPECT_DOUBLE_EQ(r[0], 0.5f);  // not the scene light
  EXPECT_DOUBLE_EQ(r[2], 0.1f);
}

}  // namespace
