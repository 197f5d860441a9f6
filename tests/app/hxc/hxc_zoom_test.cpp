// The digital zoom curve and the zoom bar against an independent
// calculation: the factor law in floating point, the curve's information
// records, the bar and its dividing line from the optical range and the
// digital steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "src/app/framework/app_record.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_zoom.h"

namespace {

// The factor of a step as a real number: 1 / (1 - 127 s / 65536) up to the
// knee, (66165 / 65536)^(s - 245) beyond.
double real_factor(uint32_t s) {
  if (s <= 412) return 1.0 / (1.0 - 127.0 * s / 65536.0);
  return std::pow(66165.0 / 65536.0, double(s) - 245.0);
}

TEST(DZoomCurve, FactorsAtTheKeyStepsMatchTheLaw) {
  EXPECT_EQ(hxc_dzoom_factor(0), 0x10000u);
  EXPECT_EQ(hxc_dzoom_factor(412), 325080u);
  EXPECT_EQ(hxc_dzoom_factor(413), 325942u);
  struct Row {
    uint32_t step;
    double shown;  // the factor as the documents round it
  };
  for (const Row& r : {Row{0, 1.0}, Row{412, 4.96}, Row{413, 4.97}, Row{486, 9.99}, Row{745, 118.5}}) {
    const double f = hxc_dzoom_factor(r.step) / 65536.0;
    // Truncating after each of up to 500 products loses less than 0.2 %.
    EXPECT_NEAR(f, real_factor(r.step), real_factor(r.step) * 0.002) << r.step;
    EXPECT_NEAR(f, r.shown, 0.01 * r.shown) << r.step;
  }
  // Monotonic over the whole registered curve.
  for (uint32_t s = 1; s <= 745; ++s) EXPECT_GT(hxc_dzoom_factor(s), hxc_dzoom_factor(s - 1)) << s;
  const HXC_DZOOM_INFO* c = hxc_dzoom_curve_info(4);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->total_steps, 745u);
  EXPECT_EQ(c->max_factor, 0x780000u);
  EXPECT_EQ(hxc_dzoom_curve_info(0)->total_steps, 485u);
  EXPECT_EQ(hxc_dzoom_curve_info(2)->max_factor, 0x100000u);
  EXPECT_EQ(hxc_dzoom_curve_info(5), nullptr);
}

uint8_t g_prefs[PREF_USER_SIZE];

// Zoom bar heights over the optical range and the digital steps.
TEST(ZoomBar, HeightsAlongTheOpticalAndDigitalRange) {
  HXC_Preference_Init_DefaultPref();
  std::memcpy(g_prefs, HXC_Preference_Default(), PREF_USER_SIZE);
  app_sys_status_init(g_prefs);
  hxc_pref_set(0x6c, 1);  // digital zoom available
  oz_min_step = 10;
  oz_max_step = 310;
  dz_total_steps = 745;
  nZoom_Line_Height = 0;
  for (uint32_t p : {10u, 100u, 250u, 310u})
    EXPECT_EQ(hxc_zoom_bar(p, 0), uint32_t(((p - 10) / 1.5 * 99.0) / (300 / 1.5))) << p;
  EXPECT_EQ(hxc_zoom_bar(310, 0), 99u);
  HXC_Zoom_OSD_UpdateDividePosition();
  const uint32_t line = uint32_t((300 * 99.0 / 1.5) / (300 / 1.5 + 745));
  EXPECT_EQ(nZoom_Line_Height, line);
  EXPECT_EQ(line, 20u);
  for (uint32_t d : {0u, 100u, 412u, 486u, 745u}) {
    const uint32_t want = uint32_t(((300 / 1.5 + d) * 99.0) / (300 / 1.5 + 745));
    EXPECT_EQ(hxc_zoom_bar(310, d), want) << d;
  }
  EXPECT_EQ(hxc_zoom_bar(310, 0), line) << "the optical tele end sits on the line";
  EXPECT_EQ(hxc_zoom_bar(310, 745), 99u);
}

}  // namespace
