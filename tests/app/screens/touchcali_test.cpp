// The touch calibration screens with the touch panel model on I2C bus 0:
// taps at the targets give coefficients that map the targets back onto
// themselves; readings off a target are refused; the centre check passes
// with an average offset of 4 and fails with 5.
#include <gtest/gtest.h>

#include <cstring>

#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/input/hxc_button.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/screens/hxc_touchcali.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/input/touch.h"
#include "src/drivers/bus/idc.h"
#include "tests/drivers/bus_rig.h"

namespace {

using busrig::Board;

uint8_t g_pref[PREF_USER_SIZE];

void cali_up() {
  HXC_Preference_Init_DefaultPref();
  std::memcpy(g_pref, HXC_Preference_Default(), PREF_USER_SIZE);
  app_record_reset();
  app_sys_status_init(g_pref);
  ASSERT_EQ(app_msg_init(), 0);
  app_init_timer_service();
  touch_reset();
  hxc_touchcali_reset();
  HXC_Button_Disable(0);
  HXC_Vout_LCD_Rotate(1);
  ASSERT_EQ(idc_init(), 0);
  HXC_Touch_Init();
  HXC_TouchCali_Show_LT();
}

// n touch ticks of the sequence while the panel is held at screen (x, y)
// (the panel model takes LCD pixels, two to a screen column).
void hold(Board& b, int x, int y, int n) {
  b.touch->press(2 * x, y);
  for (int i = 0; i < n; ++i) HXC_TouchCali_On_Message(HMSG_TOUCH_PEN);
  b.touch->release();
}

int32_t pref_s(uint32_t off) { return static_cast<int32_t>(hxc_pref_get(off)); }

TEST(TouchCalibration, TapsAtTheTargetsCalibrate) {
  busrig::run([](Board& b) {
    cali_up();
    const TouchCaliState* s = HXC_TouchCali_State();
    EXPECT_EQ(pref_s(PREF_TOUCH_CALI), 123) << "the defaults written at the start";
    hold(b, 120, 60, 15);  // five ignored readings, then ten accepted
    ASSERT_EQ(s->target, 1);
    EXPECT_EQ(s->phase, 4);
    EXPECT_EQ(s->lt_x, 1107);
    EXPECT_EQ(s->lt_y, 1107);
    hold(b, 360, 180, 15);
    ASSERT_EQ(s->target, 2);
    EXPECT_EQ(s->phase, 5);
    EXPECT_EQ(s->kx, 132);
    EXPECT_EQ(s->ox, -26);
    EXPECT_EQ(s->ky, 66);
    EXPECT_EQ(s->oy, -13);
    int32_t c[4];
    HXC_TouchCali_Get_Coef(c);
    EXPECT_EQ(c[0], 132) << "stored";
    // The coefficients map the targets' raw readings onto the targets.
    EXPECT_EQ(s->lt_x * s->kx / 1000 + s->ox, 120);
    EXPECT_EQ(s->rb_x * s->kx / 1000 + s->ox, 360);
    EXPECT_EQ(s->lt_y * s->ky / 1000 + s->oy, 60);
    EXPECT_EQ(s->rb_y * s->ky / 1000 + s->oy, 180);
    EXPECT_GT(s->kx, 0);
    EXPECT_LE(s->kx, 1000);
    hold(b, 240, 120, 15);  // the centre, where the tap lands
    EXPECT_EQ(s->target, 3);
    EXPECT_EQ(s->phase, 6) << "passed";
    EXPECT_EQ(s->center_dx, 0);
    EXPECT_EQ(s->center_dy, 0);
  });
}

TEST(TouchCalibration, ReadingsOffTheTargetAreRefused) {
  busrig::run([](Board& b) {
    cali_up();
    const TouchCaliState* s = HXC_TouchCali_State();
    hold(b, 20, 60, 25);  // the X measurement inside the left-top window, the Y one not
    EXPECT_EQ(s->accepted, 0u);
    EXPECT_EQ(s->target, 0);
    EXPECT_EQ(s->phase, 1) << "past 20 ticks: the warning, sampling goes on";
    hold(b, 120, 60, 30);
    EXPECT_EQ(s->target, 1) << "the right place still completes the corner";
    hold(b, 360, 180, 15);
    hold(b, 300, 120, 30);  // 60 pixels off the centre
    EXPECT_EQ(s->target, 2);
    EXPECT_EQ(s->accepted, 0u);
  });
}

TEST(TouchCalibration, ACentreOffsetOfFiveFailsTheCheck) {
  busrig::run([](Board& b) {
    cali_up();
    const TouchCaliState* s = HXC_TouchCali_State();
    hold(b, 120, 60, 15);
    hold(b, 360, 180, 15);
    hold(b, 235, 120, 15);  // x offset 5
    EXPECT_EQ(s->target, 3);
    EXPECT_EQ(s->center_dx, 5);
    EXPECT_EQ(s->phase, 3) << "Check Error";
  });
}

TEST(TouchCalibration, StoredGainsAreCheckedAtStartUp) {
  busrig::run([](Board&) {
    cali_up();
    for (auto [kx, kept] : std::vector<std::pair<int32_t, bool>>{{1000, true}, {1001, false}, {0, false}}) {
      hxc_pref_set(PREF_TOUCH_CALI, static_cast<uint32_t>(kx));
      hxc_pref_set(PREF_TOUCH_CALI + 8, 65);
      HXC_TouchCali_Check_Pref();
      EXPECT_EQ(pref_s(PREF_TOUCH_CALI), kept ? kx : 123) << kx;
    }
  });
}

}  // namespace
