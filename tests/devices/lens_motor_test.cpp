// Zoom and focus lens driver on the motor driver chip model: homing in
// virtual time, chunked moves at a speed, the plan of a move, focus
// lookups, a lens stuck at its end stop, and bad requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "src/app/hxc/hxc_motor.h"
#include "src/devices/lens.h"
#include "src/devices/lens_motor.h"
#include "src/devices/lens_tables.h"
#include "src/img/manager/app_img.h"
#include "tests/devices/sensor_rig.h"

namespace {

using sim::LensMotorChip;

// Waits (virtual time) until cond holds or limit_ms passed; the time taken.
template <typename F>
uint32_t wait_for(F cond, uint32_t limit_ms) {
  uint32_t t = 0;
  while (!cond() && t < limit_ms) {
    dly_tsk(10);
    t += 10;
  }
  return t;
}

bool idle() {
  lens_zoom_status z{};
  lens_focus_status f{};
  lens_get_zoom_status(&z);
  lens_get_focus_status(&f);
  return z.status == 0 && f.status == 0;
}

void home(const uint32_t targets[2]) {
  ASSERT_EQ(lens_motor_register(), 0);
  ASSERT_EQ(lens_init(targets), 0);
  const uint32_t t = wait_for([] { return lens_motor_state() != LENS_STATE_HOMING; }, 40000);
  ASSERT_EQ(lens_motor_state(), LENS_STATE_READY) << "after " << t << " ms";
}

// The sensor edges of the model and the positions the driver gives them.
constexpr int32_t kZoomOrigin = 400 - 1 - 316;
constexpr int32_t kFocusOrigin = 700 - 1 - 596;

TEST(LensMotor, HomingInVirtualTimeReachesTheTargets) {
  sensorrig::run([](sensorrig::Board& b) {
    const uint32_t targets[2] = {500, 0};
    home(targets);
    lens_zoom_status z{};
    lens_focus_status f{};
    ASSERT_EQ(lens_get_zoom_status(&z), 0);
    ASSERT_EQ(lens_get_focus_status(&f), 0);
    EXPECT_EQ(z.point, 500u);
    EXPECT_EQ(z.status, 0);
    EXPECT_EQ(z.pi, 0xff);  // sensors off after homing
    EXPECT_EQ(f.point, 1000u);
    EXPECT_EQ(b.lens->channel(LensMotorChip::kZoom).position, kZoomOrigin + 500);
    EXPECT_EQ(b.lens->channel(LensMotorChip::kFocus).position, kFocusOrigin + 1000);
    EXPECT_FALSE(b.lens->pi_power());
    EXPECT_EQ(sensorrig::log_count("zoom reset done"), 1);
    EXPECT_EQ(sensorrig::log_count("focus reset done"), 1);
    LENS_INFO info{};
    ASSERT_EQ(lens_get_info(&info), 0);
    EXPECT_EQ(info.zoom_pi, 316u);
    EXPECT_EQ(info.focus_pi, 596u);
    EXPECT_EQ(info.zoom_tele, 2851u);
  });
}

TEST(LensMotor, ZoomMovesInChunksOfItsSpeed) {
  sensorrig::run([](sensorrig::Board& b) {
    const uint32_t targets[2] = {0, 0};
    home(targets);
    ASSERT_EQ(lens_set_vsync_fps(30), 0);
    uint32_t chunk = 0, period = 0, pre = 0;
    lens_motor_plan(600, &chunk, &period, &pre);
    EXPECT_EQ(chunk, 20u);
    EXPECT_EQ(period, 312u);
    EXPECT_EQ(pre, 0x280u);
    lens_motor_plan(100, &chunk, &period, &pre);
    EXPECT_EQ(period, 937u);
    EXPECT_EQ(pre, 0x240u);
    b.lens->clear_words();
    const unsigned starts = b.lens->channel(LensMotorChip::kZoom).starts;
    ASSERT_EQ(lens_zoom_in(600, 200), 0);
    EXPECT_EQ(lens_zoom_out(600, 10), -1);  // the other way while moving
    wait_for(idle, 5000);
    lens_zoom_status z{};
    lens_get_zoom_status(&z);
    EXPECT_EQ(z.point, 200u);
    EXPECT_EQ(b.lens->channel(LensMotorChip::kZoom).position, kZoomOrigin + 200);
    const auto& w = b.lens->words();
    EXPECT_NE(std::find(w.begin(), w.end(), 0x4d38), w.end());              // period 312
    EXPECT_NE(std::find(w.begin(), w.end(), 0x5280), w.end());              // prescaler 0x280
    EXPECT_NE(std::find(w.begin(), w.end(), 0x4680), w.end());              // 20 steps, low part
    EXPECT_EQ(b.lens->channel(LensMotorChip::kZoom).starts - starts, 10u);  // 200 / 20
    // Focus toward near and back to far.
    ASSERT_EQ(lens_focus_near(600, 50), 0);
    wait_for(idle, 5000);
    lens_focus_status f{};
    lens_get_focus_status(&f);
    EXPECT_EQ(f.point, 1050u);
    EXPECT_EQ(b.lens->channel(LensMotorChip::kFocus).position, kFocusOrigin + 1050);
  });
}

// A running zoom's speed changed on the way (zoom tracking slowing it while
// the focus lags): the zoom runs at the new speed from the next chunk on,
// and its status keeps the speed the zoom was started with as the
// requested one, up to which the speed can be raised again.
TEST(LensMotor, ASpeedChangeKeepsTheZoomsRequestedSpeed) {
  sensorrig::run([](sensorrig::Board& b) {
    const uint32_t targets[2] = {0, 0};
    home(targets);
    ASSERT_EQ(lens_set_vsync_fps(30), 0);
    ASSERT_EQ(lens_zoom_in(900, 0), 0);
    lens_zoom_status z{};
    // Outside a tick window (the window is open 3 ms after each tick).
    const auto change = [](uint32_t speed) {
      for (int i = 0; i < 100; ++i) {
        if (lens_zoom_in(speed, 0) == 0) return true;
        dly_tsk(1);
      }
      return false;
    };
    dly_tsk(200);
    ASSERT_TRUE(change(300));
    dly_tsk(200);
    ASSERT_EQ(lens_get_zoom_status(&z), 0);
    EXPECT_EQ(z.status, 2);
    EXPECT_EQ(z.speed, 300);
    EXPECT_EQ(z.req_speed, 900);
    // The chunks run at the lowered speed: 10 steps a frame.
    const int32_t p0 = b.lens->channel(LensMotorChip::kZoom).position;
    dly_tsk(1000);
    const int32_t per_second = b.lens->channel(LensMotorChip::kZoom).position - p0;
    EXPECT_NEAR(per_second, 300, 30);
    // Back up to the request.
    ASSERT_TRUE(change(900));
    dly_tsk(200);
    ASSERT_EQ(lens_get_zoom_status(&z), 0);
    EXPECT_EQ(z.speed, 900);
    EXPECT_EQ(z.req_speed, 900);
    ASSERT_EQ(lens_zoom_stop(), 0);
    wait_for(idle, 5000);
  });
}

TEST(LensMotor, RefusedAndBoundedRequests) {
  sensorrig::run([](sensorrig::Board& b) {
    ASSERT_EQ(lens_motor_register(), 0);
    EXPECT_EQ(lens_zoom_in(600, 10), -1);  // not homed
    EXPECT_EQ(lens_park(), -1);
    const uint32_t targets[2] = {0, 0};
    ASSERT_EQ(lens_init(targets), 0);
    wait_for([] { return lens_motor_state() != LENS_STATE_HOMING; }, 40000);
    ASSERT_EQ(lens_motor_state(), LENS_STATE_READY);
    EXPECT_EQ(lens_zoom_in(14, 10), -1);  // below the minimum speed (15)
    EXPECT_EQ(lens_zoom_in(0, 10), -1);
    EXPECT_EQ(lens_focus_far(0, 10), -1);
    EXPECT_EQ(lens_zoom_in(0xffffffffu, 10), -1);
    // Huge step counts end at the tele end, not beyond.
    ASSERT_EQ(lens_zoom_in(900, 0xffffffffu), 0);
    wait_for(idle, 20000);
    lens_zoom_status z{};
    lens_get_zoom_status(&z);
    EXPECT_EQ(z.point, 2851u);
    EXPECT_EQ(b.lens->channel(LensMotorChip::kZoom).position, kZoomOrigin + 2851);
    EXPECT_EQ(lens_zoom_in(600, 0), 0);  // at the end: nothing moves
    lens_get_zoom_status(&z);
    EXPECT_EQ(z.status, 0);
    EXPECT_EQ(lens_set_iris(1), -1);
    EXPECT_EQ(lens_mshutter(1), -1);
    EXPECT_EQ(lens_zoom_goto(5, 7), 5);
    EXPECT_EQ(lens_af_calib2(2, 0, 0), 0);
    EXPECT_EQ(sensorrig::log_count("get wrong no"), 1);
    EXPECT_EQ(lens_park(), 0);
    wait_for(idle, 20000);
    lens_get_zoom_status(&z);
    EXPECT_EQ(z.point, 330u);
  });
}

TEST(LensMotor, StuckLensEndsHomingWithAnErrorInBoundedTime) {
  sensorrig::run([](sensorrig::Board& b) {
    LensMotorChip::Channel& z = b.lens->channel(LensMotorChip::kZoom);
    z.position = 0;  // at the wide stop, and it will not move
    z.stuck = true;
    ASSERT_EQ(lens_motor_register(), 0);
    const uint32_t targets[2] = {0, 0};
    ASSERT_EQ(lens_init(targets), 0);
    const uint32_t t = wait_for([] { return lens_motor_state() != LENS_STATE_HOMING; }, 60000);
    EXPECT_EQ(lens_motor_state(), LENS_STATE_FAILED);
    EXPECT_LT(t, 35000u);
    EXPECT_EQ(sensorrig::log_count("[LENS] homing failed"), 1);
    EXPECT_EQ(lens_zoom_in(600, 10), -1);
    EXPECT_EQ(lens_focus_near(600, 10), -1);
    EXPECT_FALSE(b.lens->pi_power());
  });
}

struct FocusCase {
  const char* name;
  uint32_t distance, zoom;
  uint32_t lo, hi;  // expected range of the position
};

const FocusCase kFocus[] = {
    {"p60_15cm_unreachable", 14, 1300, 0x7ffd, 0x7ffd},
    {"p60_30cm_interpolated", 13, 1300, 1492, 1492},
    {"wide_infinity", 0, 0, 1000, 1000},
    {"wide_1cm", 18, 0, 1079, 1079},
    {"tele_infinity", 0, 2851, 186, 186},
    {"beyond_tele", 0, 100000, 186, 186},
    {"tele_unreachable", 12, 2851, 0x7ffd, 0x7ffd},
};

class LensFocusPos : public testing::TestWithParam<FocusCase> {};

TEST_P(LensFocusPos, Lookup) {
  const FocusCase c = GetParam();
  sensorrig::run([&c](sensorrig::Board&) {
    ASSERT_EQ(lens_motor_register(), 0);
    uint32_t pos = 0;
    ASSERT_EQ(lens_get_focus_pos(c.distance, c.zoom, &pos), 0);
    EXPECT_GE(pos, c.lo);
    EXPECT_LE(pos, c.hi);
    EXPECT_EQ(lens_get_focus_pos(19, 0, &pos), -1);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, LensFocusPos, testing::ValuesIn(kFocus),
                         [](const testing::TestParamInfo<FocusCase>& i) { return std::string(i.param.name); });

// The zoom points' position table: each position is the first of its
// point (the one below belongs to the point before), the last the tele end;
// the image-control wrapper passes it on.
TEST(LensMotor, PositionTableIsTheZoomPointsFirstPositions) {
  sensorrig::run([](sensorrig::Board&) {
    ASSERT_EQ(lens_motor_register(), 0);
    std::vector<uint32_t> t(LENS_ZOOM_POINTS, 0xdeadu);
    ASSERT_EQ(lens_get_pos_table(t.data()), 0);
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[LENS_ZOOM_POINTS - 1], LENS_ZOOM_TELE);
    for (uint32_t i = 1; i < LENS_ZOOM_POINTS; ++i) {
      EXPECT_EQ(lens_zoom_point(t[i]), i) << i;
      EXPECT_EQ(lens_zoom_point(t[i] - 1), i - 1) << i;
    }
    EXPECT_EQ(lens_get_pos_table(nullptr), -1);
    std::vector<uint32_t> w(LENS_ZOOM_POINTS, 0);
    EXPECT_EQ(app_lens_get_pos_table(w.data()), 0);
    EXPECT_EQ(w, t);
  });
}

}  // namespace

namespace {

TEST(HxcMotor, FlashOffsetAlongTheZoomIncludingTheTeleEnd) {
  struct Case {
    uint32_t zoom;
    int32_t offset;
  };
  // Rows at 0 (1 step), 1426 (494 - 483) and 2830 (-205 - -612); the tele
  // end 2851 (-319 - -814) and beyond.
  const Case kCases[] = {{0, 1}, {1426, 11}, {2830, 407}, {2851, 495}, {100000, 495}};
  for (const Case& c : kCases) EXPECT_EQ(HXC_Motor_Get_Flash_Offset(c.zoom), c.offset) << c.zoom;
  const int32_t mid = HXC_Motor_Get_Flash_Offset(2840);
  EXPECT_GT(mid, 407);
  EXPECT_LT(mid, 495);
  for (uint32_t z = 0; z <= 2900; ++z) {
    const int32_t v = HXC_Motor_Get_Flash_Offset(z);
    EXPECT_GE(v, -50) << z;
    EXPECT_LE(v, 600) << z;
  }
}

TEST(HxcMotor, PushToFlashPositionMovesTheFocusTo2m) {
  sensorrig::run([](sensorrig::Board&) {
    const uint32_t targets[2] = {1426, 0};
    home(targets);
    HXC_Motor_Push_To_Flash_Pos();
    lens_focus_status f{};
    lens_get_focus_status(&f);
    EXPECT_EQ(f.point, f.far_pt + 11);
  });
}

}  // namespace
