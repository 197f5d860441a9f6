// Gyro driver on the IDG-2000 model, the parameter check, the stabiliser's
// commands, levels and frame-rate offsets, its sampling of a scripted
// shake, and the start-of-frame timing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "src/init/board.h"
#include "src/devices/eis.h"
#include "src/devices/gyro.h"
#include "src/devices/lens_motor.h"
#include "src/devices/sensor.h"
#include "src/devices/eis_gyro.h"
#include "src/devices/sof.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_eis.h"
#include "tests/devices/sensor_rig.h"

namespace {

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

gyro_cal_data cal(uint32_t mx, uint32_t my, uint32_t sx, uint32_t sy) {
  gyro_cal_data c{};
  c.count = 4;
  c.v[0] = mx;
  c.v[1] = my;
  c.v[2] = sx;
  c.v[3] = sy;
  c.checksum = mx + my + sx + sy;
  return c;
}

TEST(Gyro, IdentityOfTheDeviceIsAcceptedOnce) {
  sensorrig::run([](sensorrig::Board& b) {
    gn_HW_Version = 1;
    ASSERT_EQ(gyro_driver_init(), 0);
    gyro_info g{};
    ASSERT_EQ(gyro_open(&g), 0);
    EXPECT_EQ(g.id, 0x68);  // 0x69 masked with 0x7e
    EXPECT_EQ(g.interface, 2);
    EXPECT_EQ(g.x_chan, 1);
    EXPECT_EQ(g.x_sign, -1);
    EXPECT_EQ(g.mean_hi, 38008);
    EXPECT_EQ(g.full_scale, 250);
    EXPECT_EQ(sensorrig::log_count("GYRO = idg2000spi, hw = B3"), 1);
    const unsigned reads = b.gyro->reads();
    ASSERT_EQ(gyro_open(&g), 0);
    EXPECT_EQ(b.gyro->reads(), reads);  // the probe runs once
    uint16_t out[2] = {0, 0};
    EXPECT_EQ(gyro_read_regs(0x00, out, 3), -1);
    EXPECT_EQ(gyro_read_regs(0x00, out, 0), -1);
    EXPECT_EQ(b.gyro->reads(), reads);
    ASSERT_EQ(gyro_configure(), 0);
    EXPECT_EQ(b.gyro->reg(0x17), 0x21);
    EXPECT_EQ(b.gyro->reg(0x3e), 0x01);
    ASSERT_EQ(gyro_read_regs(0x17, out, 2), 0);
    EXPECT_EQ(out[0], 0x21);
  });
}

TEST(Gyro, AnotherIdentityIsRefusedAndReported) {
  sensorrig::Options o;
  o.gyro_identity = 0xd0;
  sensorrig::run(
      [](sensorrig::Board&) {
        gn_HW_Version = 0;
        ASSERT_EQ(gyro_driver_init(), 0);
        gyro_info g{};
        gyro_open(&g);
        gyro_open(&g);
        EXPECT_EQ(g.id, 0xff);
        EXPECT_EQ(sensorrig::log_count("ERROR: Can't read gyro ID[0x50] via SPI!!!"), 1);
        // The stabiliser stays off and refuses its commands.
        eis_reset();
        ASSERT_EQ(eis_init(), 0);
        EXPECT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_OFF);
        EXPECT_EQ(eis_cmd(0x11002, 1, 0), -1);
        eis_status st{};
        EXPECT_EQ(eis_cmd(0x11004, reinterpret_cast<uintptr_t>(&st), 0), 0);
        EXPECT_EQ(eis_init(), -1);
      },
      o);
}

TEST(Gyro, RatesFollowTheTraceAndTheBoardRevision) {
  sensorrig::run([](sensorrig::Board& b) {
    b.gyro->set_trace([](uint64_t) { return sim::Idg2000::Rate{10.0, -20.0}; });
    for (uint32_t rev : {0u, 1u, 2u}) {
      gn_HW_Version = rev;
      ASSERT_EQ(gyro_driver_init(), 0);
      ASSERT_EQ(gyro_open(nullptr), 0);
      uint16_t x = 0, y = 0;
      ASSERT_EQ(gyro_read_rates(&x, &y), 0);
      EXPECT_EQ(x, uint16_t(int(sim::Idg2000::raw(10.0)) + 0x8000));
      EXPECT_EQ(y, rev == 0 ? 0x8000 : uint16_t(int(sim::Idg2000::raw(-20.0)) + 0x8000)) << rev;
    }
  });
}

TEST(Gyro, ParameterCheckBoundsAndChecksum) {
  sensorrig::run([](sensorrig::Board&) {
    gn_HW_Version = 1;
    ASSERT_EQ(gyro_driver_init(), 0);
    gyro_params_reset();
    gyro_params p{};
    // On the bound: refused, both means go to the middle of the window.
    gyro_cal_data c = cal(27528u << 8, 33000u << 8, 1u << 8, 1u << 8);
    ASSERT_EQ(gyro_init_params(1, &c), 0);
    gyro_get_params(&p);
    EXPECT_EQ(p.MEAN_X, 8388608u);
    EXPECT_EQ(p.MEAN_Y, 8388608u);
    c = cal(32000u << 8, 33000u << 8, 19u << 8, 1u << 8);
    ASSERT_EQ(gyro_init_params(1, &c), 0);
    gyro_get_params(&p);
    EXPECT_EQ(p.MEAN_X, 32000u << 8);
    EXPECT_EQ(p.MEAN_Y, 33000u << 8);
    c = cal(30000u << 8, 30000u << 8, 20u << 8, 1u << 8);  // deviation on its bound
    ASSERT_EQ(gyro_init_params(1, &c), 0);
    gyro_get_params(&p);
    EXPECT_EQ(p.MEAN_X, 8388608u);
    // A checksum off by one changes nothing.
    c = cal(31000u << 8, 31000u << 8, 1, 1);
    c.checksum += 1;
    EXPECT_EQ(gyro_init_params(1, &c), -1);
    gyro_get_params(&p);
    EXPECT_EQ(p.MEAN_X, 8388608u);
    EXPECT_EQ(gyro_init_params(1, nullptr), -1);
    c.count = 7;
    EXPECT_EQ(gyro_init_params(1, &c), -1);
    const gyro_cal_data none{};
    ASSERT_EQ(gyro_init_params(0, &none), 0);
    gyro_get_params(&p);
    EXPECT_EQ(p.SENSE_X, 33536u);
    // Acquisition sizes: a period of 0 or a huge time is refused.
    EXPECT_EQ(gyro_acquire_samples(10, 0), 0u);
    EXPECT_EQ(gyro_acquire_samples(0xffffffffu, 1), 0u);
    EXPECT_EQ(gyro_acquire_samples(0, 2), 5000u);
    EXPECT_EQ(gyro_acquire_samples(60, 1), 60000u);
  });
}

TEST(Eis, LevelTableAndSecondPercentage) {
  sensorrig::run([](sensorrig::Board&) {
    gn_HW_Version = 1;
    ASSERT_EQ(gyro_driver_init(), 0);
    eis_reset();
    ASSERT_EQ(eis_init(), 0);
    ASSERT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_GYRO);
    auto word = [](unsigned off) {
      return uint32_t(eis_dis_setup[off]) | uint32_t(eis_dis_setup[off + 1]) << 8 |
             uint32_t(eis_dis_setup[off + 2]) << 16 | uint32_t(eis_dis_setup[off + 3]) << 24;
    };
    struct Level {
      uint32_t level, mode, a, b, da, db;
    };
    const Level kLevels[] = {{1, 2, 12, 8, 1500, 1000}, {2, 2, 10, 6, 1000, 500}, {3, 2, 8, 4, 800, 400},
                             {4, 2, 6, 4, 600, 300},    {5, 2, 5, 4, 500, 250},   {9, 2, 5, 4, 500, 250},
                             {0, 0, 5, 4, 500, 250}};
    for (const Level& l : kLevels) {
      ASSERT_EQ(eis_cmd(0x11011, 2, l.level), 0);
      EXPECT_EQ(word(0x28), l.mode) << l.level;
      EXPECT_EQ(word(0x2c), l.a) << l.level;
      EXPECT_EQ(word(0x30), l.b) << l.level;
      EXPECT_EQ(word(0x34), l.da) << l.level;
      EXPECT_EQ(word(0x38), l.db) << l.level;
    }
    ASSERT_EQ(eis_cmd(0x11012, 7, 0), 0);
    EXPECT_EQ(word(0x3c), 4u);
    EXPECT_EQ(sensorrig::log_count("2nd_perct = 7 out off range(0~4),it set to be four."), 1);
    ASSERT_EQ(eis_cmd(0x11012, 2, 0), 0);
    EXPECT_EQ(word(0x3c), 2u);
    uint32_t period = 0;
    ASSERT_EQ(eis_cmd(0x11013, reinterpret_cast<uintptr_t>(&period), 0), 0);
    EXPECT_EQ(period, 2u);
    EXPECT_EQ(eis_cmd(0x11009, 0, 0), -1);
    EXPECT_EQ(eis_cmd(0x11099, 0, 0), -1);
    EXPECT_EQ(eis_cmd(0x1100c, 5, 3), -1);
    ASSERT_EQ(eis_cmd(0x11010, 0, 1), 0);
    EXPECT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_DSP);
    ASSERT_EQ(eis_cmd(0x11002, 1, 0), 0);
    EXPECT_EQ(eis_dis_setup[2] & 0x80, 0x80);
    ASSERT_EQ(eis_cmd(0x1100b, 0x1ff, 5), 0);
    EXPECT_EQ(eis_dis_setup[2], 0xff);  // the enable bit stays, 7-bit strength
    EXPECT_EQ(eis_dis_setup[3], 5);
    ASSERT_EQ(eis_cmd(0x11010, 7, 7), 0);
    EXPECT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_OFF);
  });
}

TEST(Eis, FrameRateOffsets) {
  sensorrig::run([](sensorrig::Board&) {
    struct Row {
      uint32_t fps, period, offset;
    };
    // Frame period 1000 / rate + 1; offset = period - the rate's constant.
    const Row kRows[] = {{15, 67, 17}, {20, 51, 7}, {24, 42, 8}, {25, 41, 7}, {30, 34, 7}, {50, 21, 7}, {60, 17, 6}};
    for (const Row& r : kRows) {
      EXPECT_EQ(eis_frame_period(r.fps), r.period) << r.fps;
      EXPECT_EQ(eis_sampling_offset(r.fps), r.offset) << r.fps;
    }
    EXPECT_EQ(sensorrig::log_count("ERROR: unsupported frame rate"), 0);
    EXPECT_EQ(eis_frame_period(29), 35u);
    EXPECT_EQ(eis_sampling_offset(29), 17u);
    EXPECT_EQ(sensorrig::log_count("ERROR: unsupported frame rate = 29"), 1);
  });
}

TEST(Eis, ScriptedShakeIsSampledIntoTheRingsAndTracked) {
  sensorrig::run([](sensorrig::Board& b) {
    gn_HW_Version = 1;
    const double kPi = 3.14159265358979;
    b.gyro->set_trace([kPi](uint64_t us) {
      const double t = us / 1e6;
      return sim::Idg2000::Rate{8.0 * std::sin(2 * kPi * 3 * t), -3.0 * std::cos(2 * kPi * 5 * t)};
    });
    ASSERT_EQ(sensor_driver_init(), 0);
    ASSERT_EQ(sensor_init(1), 0);  // the video input runs
    ASSERT_EQ(gyro_driver_init(), 0);
    eis_reset();
    ASSERT_EQ(eis_init(), 0);
    ASSERT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_GYRO);
    const uint64_t mean0[2] = {eis_mean[0], eis_mean[1]};
    EXPECT_EQ(mean0[0], 8388608u);
    ASSERT_EQ(eis_cmd(0x11007, 0, 0), 0);
    EXPECT_EQ(eis_st.full_scale_x, 1117);  // 250 deg/s in rad/s x 256
    const uint32_t ring = eis_rings[0].size;
    ASSERT_EQ(ring, 4u * (1000u / 30u));
    dly_tsk(200);
    const uint32_t n = eis_samples();
    ASSERT_GE(n, 60u);
    ASSERT_LT(n, ring);  // every sample is still in the rings
    // The gyro's x axis is on channel 1 on this board, y on channel 0.
    const eis_ring& rx = eis_rings[1];
    const eis_ring& ry = eis_rings[0];
    ASSERT_EQ(rx.write, n);
    // Independent recomputation of the tracked means from the samples.
    uint64_t mx = mean0[0], my = mean0[1];
    for (uint32_t i = 0; i < n; ++i) {
      mx = (511 * mx + uint64_t(rx.base[i]) * 256) >> 9;
      my = (511 * my + uint64_t(ry.base[i]) * 256) >> 9;
    }
    EXPECT_EQ(eis_mean[0], mx);
    EXPECT_EQ(eis_mean[1], my);
    // The samples are the trace's: 2 ms apart, following both sines.
    int matched = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const int xv = int(rx.base[i]) - 0x8000, yv = int(ry.base[i]) - 0x8000;
      for (uint64_t t = 0; t < 400000; t += 1000) {
        const sim::Idg2000::Rate r = b.gyro->rate_at(t);
        if (sim::Idg2000::raw(r.x_dps) == xv && sim::Idg2000::raw(r.y_dps) == yv) {
          ++matched;
          break;
        }
      }
    }
    EXPECT_EQ(matched, int(n));
    int lo = 0x7fff, hi = -0x8000;
    for (uint32_t i = 0; i < n; ++i) {
      lo = std::min(lo, int(rx.base[i]) - 0x8000);
      hi = std::max(hi, int(rx.base[i]) - 0x8000);
    }
    EXPECT_GT(hi - lo, sim::Idg2000::raw(4.0));  // the shake swings the samples
    // Channels 2 and 3 carry no axis.
    EXPECT_EQ(eis_rings[2].base[0], 0x8000);
    // Enable waits one second's worth of frames.
    EXPECT_EQ(eis_cmd(0x11001, 1, 0), -1);
    EXPECT_EQ(eis_ctrl.start_pending, 1);
    for (int f = 0; f < 31; ++f) {
      eis_frame_tick();
      dly_tsk(34);
    }
    EXPECT_EQ(eis_ctrl.enable, 1);
    EXPECT_EQ(eis_ctrl.start_pending, 0);
  });
}

// The gyro calibration through the stabiliser's log: at rest the means
// and deviations of the samples, on a shaker the sensitivities.
struct AcquireRow {
  const char* name;
  double x_dps, y_dps;  // constant rates at rest, or the shaker's peak
  uint32_t selector, hz, amp_deg;
  int result;
};

void acquire(sensorrig::Board& b, const AcquireRow& r, uint32_t* site_words) {
  const double kPi = 3.14159265358979;
  const AcquireRow row = r;
  b.gyro->set_trace([row, kPi](uint64_t us) {
    const double t = us / 1e6;
    if (row.hz == 0) return sim::Idg2000::Rate{row.x_dps, row.y_dps};
    const double s = std::sin(2 * kPi * row.hz * t);
    return sim::Idg2000::Rate{row.x_dps * s, row.y_dps * s};
  });
  ASSERT_EQ(sensor_driver_init(), 0);
  ASSERT_EQ(sensor_init(1), 0);
  ASSERT_EQ(gyro_driver_init(), 0);
  eis_reset();
  ASSERT_EQ(eis_init(), 0);
  ASSERT_EQ(eis_cmd(0x11007, 0, 0), 0);
  site_words[8] = 2;  // seconds
  site_words[9] = r.hz;
  site_words[10] = r.amp_deg;
  gyro_site site{11 * 4, site_words};
  EXPECT_EQ(gyro_acquire(&site, r.selector), r.result) << r.name;
}

TEST(GyroAcquire, AtRestAndOnAShaker) {
  // Shaker: a peak rate of 2 pi f A degrees per second (3 Hz, 1 degree:
  // 18.85 deg/s); the sensitivity is the model's 131 counts per deg/s.
  const double peak = 2 * 3.14159265358979 * 3 * 1;
  const AcquireRow kRows[] = {
      {"rest", 2.0, -1.0, 1, 0, 0, 0},
      {"shaker", peak, peak, 0, 3, 1, 0},
      {"shaker_wrong_frequency", peak, peak, 0, 7, 1, -1},
      {"shaker_wrong_amplitude", peak, peak, 0, 3, 3, -1},
      {"selector_2", 0, 0, 2, 0, 0, -1},
  };
  for (const AcquireRow& r : kRows) {
    sensorrig::run([&](sensorrig::Board& b) {
      gn_HW_Version = 1;
      uint32_t w[11] = {};
      acquire(b, r, w);
      if (r.result != 0) return;
      EXPECT_EQ(w[0], 6u) << r.name;
      EXPECT_EQ(w[7], w[1] + w[2] + w[3] + w[4] + w[5] + w[6]) << r.name;
      if (r.selector == 1) {
        // The board's x axis is channel 1 and y channel 0; the samples
        // are raw counts about 0x8000.
        EXPECT_EQ(w[1], (0x8000u + uint32_t(sim::Idg2000::raw(2.0))) << 8) << r.name;
        EXPECT_EQ(w[2], (0x8000u + uint32_t(int32_t(sim::Idg2000::raw(-1.0)))) << 8) << r.name;
        EXPECT_EQ(w[3], 0u);
        EXPECT_EQ(w[4], 0u);
        EXPECT_EQ(sensorrig::log_count("--- Gyro Acquire START! ---"), 1);
        EXPECT_EQ(sensorrig::log_count("--- Gyro Acquire FINISH! ---"), 1);
      } else {
        // Within 3 % of 131 x 256 (the peak of a sampled sine).
        EXPECT_NEAR(double(w[5]), 131.0 * 256, 131.0 * 256 * 0.03) << r.name;
        EXPECT_NEAR(double(w[6]), 131.0 * 256, 131.0 * 256 * 0.03) << r.name;
      }
    });
  }
}

// The gyro stabiliser at an optical zoom, on the sensor, lens and gyro
// board with the image pipeline's stabiliser services and the Gyro Task:
// a turn of the camera moves the picture by the focal length's pixels, so
// the same rate must give a shift in the ratio of the focal lengths after
// the lens has zoomed, whichever end the stabiliser was configured at;
// while the stabiliser runs its margin grows with the zoom ratio from the
// start percentage at the wide end toward the end percentage at the tele
// end (10 % and 20 % here). Off, the margin stays as it was.
struct ZoomFollowRow {
  const char* name;
  bool configured_at_tele;  // else at the wide end
  bool stabiliser_on;
};

void PrintTo(const ZoomFollowRow& r, std::ostream* os) { *os << r.name; }

// Ticks the image pipeline's frames (30 a second) until cond holds or
// limit_ms passed; whether it holds.
template <typename F>
bool frames_until(F cond, uint32_t limit_ms) {
  for (uint32_t t = 0; t < limit_ms; t += 34) {
    if (cond()) return true;
    eis_frame_tick();
    dly_tsk(34);
  }
  return cond();
}

lens_zoom_status zoom_now() {
  lens_zoom_status z{};
  lens_get_zoom_status(&z);
  return z;
}

// The lens zooms all the way one way, frames running, and rests; a few
// frames more follow the rest.
void zoom_to_end(bool tele) {
  ASSERT_EQ(tele ? lens_zoom_in(900, LENS_ZOOM_TELE) : lens_zoom_out(900, LENS_ZOOM_TELE), 0);
  ASSERT_TRUE(frames_until([] { return zoom_now().status != 0; }, 1000));
  ASSERT_TRUE(frames_until([] { return zoom_now().status == 0; }, 20000));
  frames_until([] { return false; }, 200);
}

// The margin factor (16.16) of the range at a focal length, worked out
// in floating point: 100 / (100 - margin %), the margin growing in whole
// zoom ratios from the start toward the end.
double margin_factor(uint32_t focal, uint32_t wide, uint32_t tele, double start, double end) {
  const uint32_t ratio = focal / wide;
  const double p = start + (end - start) * (ratio - 1) * wide / double(tele - wide);
  return 65536.0 * 100.0 / (100.0 - p);
}

class EisZoomFollow : public ::testing::TestWithParam<ZoomFollowRow> {};

TEST_P(EisZoomFollow, TheShiftOfARateGoesWithTheFocalLength) {
  const ZoomFollowRow r = GetParam();
  sensorrig::run([&](sensorrig::Board& b) {
    gn_HW_Version = 1;
    b.gyro->set_trace([](uint64_t) { return sim::Idg2000::Rate{0, 0}; });
    ASSERT_EQ(sensor_driver_init(), 0);
    ASSERT_EQ(sensor_init(1), 0);
    ASSERT_EQ(gyro_driver_init(), 0);
    ASSERT_EQ(lens_motor_register(), 0);
    ASSERT_EQ(lens_init(nullptr), 0);
    ASSERT_TRUE(frames_until([] { return lens_motor_state() != LENS_STATE_HOMING; }, 40000));
    ASSERT_EQ(lens_motor_state(), LENS_STATE_READY);
    LENS_INFO li{};
    ASSERT_EQ(lens_get_info(&li), 0);
    ASSERT_EQ(li.capability & 1u, 1u);  // the lens zooms
    if (r.configured_at_tele) zoom_to_end(true);
    eis_reset();
    img_eis_reset();
    ASSERT_EQ(img_eis_register(), 0);
    ASSERT_EQ(eis_init(), 0);
    ASSERT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_GYRO);
    ASSERT_EQ(eis_cmd(EIS_CMD_START, 0, 0), 0);
    img_algo_ctx.second_valid = 1;
    if (r.stabiliser_on) {
      eis_cmd(EIS_CMD_ENABLE, 1, 0);
      ASSERT_TRUE(frames_until([] { return eis_ctrl.enable == 1; }, 3000));
    }
    frames_until([] { return false; }, 200);
    const uint32_t f0 = zoom_now().focal;
    EXPECT_EQ(f0, r.configured_at_tele ? li.focal_tele : li.focal_wide);
    const int32_t rate = 10 * 131 * 256;  // 10 degrees a second
    const int32_t shift0 = eis_rate_to_pixels(0, rate);
    const uint32_t factor0 = eis_st.factor;
    ASSERT_GT(shift0, 0);
    if (r.stabiliser_on) {
      EXPECT_NEAR(double(factor0), margin_factor(f0, li.focal_wide, li.focal_tele, 10, 20), 2.0);
    }

    zoom_to_end(!r.configured_at_tele);
    const uint32_t f1 = zoom_now().focal;
    EXPECT_EQ(f1, r.configured_at_tele ? li.focal_wide : li.focal_tele);
    const int32_t shift1 = eis_rate_to_pixels(0, rate);
    // Within half a per cent of the ratio of the focal lengths (the gain
    // is a whole number of a per mille of a pixel per degree).
    EXPECT_NEAR(double(shift1) / shift0, double(f1) / f0, 0.005 * double(f1) / f0)
        << "shift " << shift0 << " at " << f0 << ", " << shift1 << " at " << f1;
    if (r.stabiliser_on) {
      EXPECT_NEAR(double(eis_st.factor), margin_factor(f1, li.focal_wide, li.focal_tele, 10, 20), 2.0);
      EXPECT_EQ(eis_cfg.zoom_ratio_index, f1 / li.focal_wide);
    } else {
      EXPECT_EQ(eis_st.factor, factor0);
    }
    EXPECT_GT(sensorrig::log_count("zp_focal="), 0);
    img_eis_reset();
  });
}

const ZoomFollowRow kZoomFollowRows[] = {
    {"on_configured_wide_zoomed_to_tele", false, true},
    {"on_configured_tele_zoomed_to_wide", true, true},
    {"off_configured_wide_zoomed_to_tele", false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, EisZoomFollow, ::testing::ValuesIn(kZoomFollowRows),
                         [](const ::testing::TestParamInfo<ZoomFollowRow>& i) { return std::string(i.param.name); });

// A zoom lens of 4.10 mm to 90.13 mm whose zoom status the test sets.
lens_zoom_status g_lens{};
int fake_lens_info(LENS_INFO* out) {
  *out = LENS_INFO{};
  out->capability = 1;
  out->focal_wide = 410;
  out->focal_tele = 9013;
  return 0;
}
int fake_lens_zoom(lens_zoom_status* out) {
  *out = g_lens;
  return 0;
}

// The gyro type configured at the wide end, then one frame step with the
// lens as the row has it: the gain follows the focal length while the lens
// moves and when it has come to rest elsewhere, never while it initialises,
// for a lens without zoom or for the DSP's type (whose own frame routine
// follows the lens); a new whole zoom ratio sets the margin range again
// when the margin is kept (not blocked) or the stabiliser runs.
TEST(EisFollowLens, EachCaseOfTheLens) {
  struct Row {
    const char* name;
    uint8_t type, lens_zoom;
    uint16_t status, focal;
    uint8_t keep_margin, blocked, enable;
    bool follows, range;
  };
  const Row kRows[] = {
      {"zooming_in_running", EIS_MODE_GYRO, 1, 2, 4100, 0, 0, 1, true, true},
      {"zooming_out_running", EIS_MODE_GYRO, 1, 1, 820, 0, 0, 1, true, true},
      {"zooming_in_off", EIS_MODE_GYRO, 1, 2, 4100, 0, 0, 0, true, false},
      {"zooming_in_off_margin_kept", EIS_MODE_GYRO, 1, 2, 4100, 1, 0, 0, true, true},
      {"zooming_in_off_margin_kept_blocked", EIS_MODE_GYRO, 1, 2, 4100, 1, 1, 0, true, false},
      {"within_the_same_ratio", EIS_MODE_GYRO, 1, 2, 800, 0, 0, 1, true, false},
      {"come_to_rest_elsewhere", EIS_MODE_GYRO, 1, 0, 9013, 0, 0, 1, true, true},
      {"at_rest_where_it_was", EIS_MODE_GYRO, 1, 0, 410, 0, 0, 1, false, false},
      {"initialising", EIS_MODE_GYRO, 1, 3, 4100, 0, 0, 1, false, false},
      {"lens_without_zoom", EIS_MODE_GYRO, 0, 2, 4100, 0, 0, 1, false, false},
      {"the_dsp_type", EIS_MODE_DSP, 1, 2, 4100, 0, 0, 1, false, false},
  };
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.name);
    sensorrig::run([&](sensorrig::Board&) {
      gn_HW_Version = 1;
      ASSERT_EQ(sensor_driver_init(), 0);
      ASSERT_EQ(sensor_init(1), 0);
      ASSERT_EQ(gyro_driver_init(), 0);
      LENS_OPS ops{};
      ops.get_info = fake_lens_info;
      ops.get_zoom_status = fake_lens_zoom;
      ASSERT_EQ(lens_register(&ops), 0);
      g_lens = lens_zoom_status{410, 0, 0, 0, 0, 0xff};
      eis_reset();
      img_eis_reset();
      ASSERT_EQ(eis_init(), 0);
      ASSERT_EQ(eis_ctrl.stabilizer_type, EIS_MODE_GYRO);
      ASSERT_EQ(img_eis_configure(), 0);
      ASSERT_NE(eis_gyro_params.gain2, nullptr);
      const uint32_t gain0 = *eis_gyro_params.gain2;
      ASSERT_GT(gain0, 0u);
      EXPECT_EQ(eis_cfg.zoom_ratio_index, 1);
      const uint32_t factor0 = eis_st.factor;
      eis_ctrl.stabilizer_type = r.type;
      eis_ctx.lens_zoom = r.lens_zoom;
      eis_ctx.keep_margin = r.keep_margin;
      eis_ctx.blocked = r.blocked;
      eis_ctrl.enable = r.enable;
      g_lens.status = r.status;
      g_lens.focal = r.focal;
      img_eis_follow_lens();
      const uint16_t f = r.follows ? r.focal : 410;
      EXPECT_EQ(eis_ctx.zoom_focal, f);
      EXPECT_EQ(eis_ctx.focal, f * 256u / 100u);
      // The gain in the ratio of the focal lengths, to a per mille.
      EXPECT_NEAR(double(*eis_gyro_params.gain2) / gain0, f / 410.0, 0.001 * f / 410.0);
      // A new range: the margin of the new ratio (from 10 % toward 20 %).
      EXPECT_EQ(eis_cfg.zoom_ratio_index, r.range ? f / 410 : 1);
      EXPECT_EQ(eis_st.factor != factor0, r.range);
      const std::string line = "zp_focal=" + std::to_string(f * 256u / 100u) + ", o-zoomX = " + std::to_string(f / 410);
      EXPECT_EQ(sensorrig::log_count(line), r.follows && r.status != 0 ? 1 : 0) << sensorrig::log();
      img_eis_reset();
    });
  }
}

TEST(Sof, ScheduleFromTheSensorTimingAndBoundedWaits) {
  sensorrig::run([](sensorrig::Board&) {
    ASSERT_EQ(sensor_driver_init(), 0);
    ASSERT_EQ(sensor_init(1), 0);
    ASSERT_EQ(sof_init(), 0);
    sof_set_debug(1000);
    uint32_t d = 0;
    ASSERT_EQ(sof_get_delay(&d), 0);
    EXPECT_EQ(d, (1188u - 1088u) * 28086u / 1000000u);  // 2 ms of vertical blanking
    const uint32_t v = now_ms();
    sof_set_vin_time(v);
    ASSERT_EQ(sof_schedule(), 0);
    EXPECT_EQ(sof_cfg.target, v + 3);
    sof_set_offset(5);
    ASSERT_EQ(sof_schedule(), 0);
    EXPECT_EQ(sof_cfg.target, v + 5);
    // A DSP event 3 ms after the video input with the start of frame 10 ms
    // after it sleeps 7 ms.
    sof_set_offset(10);
    ASSERT_EQ(sof_schedule(), 0);
    dly_tsk(3);
    const uint32_t t0 = now_ms();
    ASSERT_EQ(iav_wait_vin_vdsp(v + 3), 0);
    const uint32_t slept = now_ms() - t0;
    EXPECT_GE(slept, 6u);
    EXPECT_LE(slept, 9u);
    EXPECT_EQ(sensorrig::log_count("[IA2-SOF] Delay 7 ms to wait SOF event"), 1);
    // A video input that stopped: the wait ends after a bounded time.
    sof_set_vin_time(now_ms() - 50);
    const uint32_t t1 = now_ms();
    EXPECT_EQ(iav_wait_vin_vdsp(now_ms()), -1);
    EXPECT_LE(now_ms() - t1, 2 * SOF_VIN_WAIT_MAX_MS + 20);  // polls of at least 1 ms
    // Mode 1: this sensor has no such timing; said once, nothing scheduled.
    sof_set_mode(1);
    const uint32_t target = sof_cfg.target;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(sof_schedule(), 0);
    EXPECT_EQ(sof_cfg.target, target);
    EXPECT_EQ(sensorrig::log_count("mode 1 schedules nothing"), 1);
    EXPECT_EQ(sensorrig::log_count("[OV5653] Unsupported command code 0x00090001"), 1);
    EXPECT_EQ(sof_wait_s3d(), 0);
    sof_set_mode(0);
    EXPECT_EQ(sof_wait_s3d(), -1);
    // The debug count limits the lines.
    const int before = sensorrig::log_count("[IA2-SOF] ");
    sof_set_debug(2);
    for (int i = 0; i < 5; ++i) sof_printf("line %d", i);
    EXPECT_EQ(sensorrig::log_count("[IA2-SOF] "), before + 2);
  });
}

}  // namespace
