// The exposure module, the slow-shutter sequencer, flicker detection and
// the per-frame AE step, with a recording sensor and lens in place of the
// drivers and, for AE, a luma model of a grey scene lit by the exposure the
// sensor latched two frames after it was written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/app/image/hxc_ip.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/ae_ev.h"
#include "src/img/aaa/ae_flicker.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}

// ---- A recording sensor and lens ------------------------------------------

struct Fake {
  uint16_t mode_fps = 30, fps_code = 30;
  uint16_t lat_a = 1, lat_s = 2;
  bool ss_support = true;
  uint32_t ss_method = IA2_SS_VBEXT, ss_max = 2;
  uint32_t frame = 0;
  std::vector<std::string> events;  // what reached the hardware, by frame
  int32_t shutter = 1012, agc = 96;
} g_fake;

void event(const char* what, long v) {
  char b[64];
  std::snprintf(b, sizeof b, "f%u %s %ld", g_fake.frame, what, v);
  g_fake.events.push_back(b);
}

int f_agc_info(sensor_agc_info* o) {
  *o = sensor_agc_info{97, 16, 96, g_fake.lat_a, {}};
  return 0;
}
int f_set_agc(uint32_t i) {
  g_fake.agc = static_cast<int32_t>(i);
  event("agc", i);
  return 0;
}
int f_set_shutter(uint32_t, uint32_t i) {
  g_fake.shutter = static_cast<int32_t>(i);
  event("shutter", i);
  return 0;
}
int f_shutter_info(sensor_shutter_info* o) {
  const uint16_t w[16] = {2048, 128, 1396, 1268, 1234, 1140, 1106, 1012, 978, 884, 0, g_fake.lat_s, 850, 1362, 0, 0};
  std::memcpy(o->w, w, sizeof w);
  return 0;
}
int f_status(sensor_status* o) {
  *o = sensor_status{};
  o->mode_fps = g_fake.mode_fps;
  o->fps_code = g_fake.fps_code;
  return 0;
}
int f_ss_info(sensor_ss_info* o) {
  if (!g_fake.ss_support) return -1;
  *o = sensor_ss_info{g_fake.ss_method, g_fake.ss_max, {}};
  return 0;
}
int f_cmd(uint32_t code, uintptr_t a, uintptr_t) {
  if (code == 0x40001) {
    event("slow", static_cast<long>(a));
    g_fake.fps_code = static_cast<uint16_t>(g_fake.mode_fps >> a);
  }
  return 0;
}
int f_iris(uint32_t i) {
  event("iris", i);
  return 0;
}
int f_vsync(uint32_t fps) {
  event("lens fps", fps);
  return 0;
}

int h_upsample(uint32_t r) {
  event("upsample", r);
  return 0;
}
int h_vb(int32_t t) {
  event("manual vb", t);
  return 0;
}
// The sensor frame time in microseconds (doubled by slow shutter).
uint32_t h_frame_time() { return 33366u * g_fake.mode_fps / g_fake.fps_code; }

void install() {
  g_fake = Fake{};
  SENSOR_OPS s{};
  s.get_agc_info = f_agc_info;
  s.set_agc = f_set_agc;
  s.set_shutter = f_set_shutter;
  s.get_shutter_info = f_shutter_info;
  s.get_status = f_status;
  s.get_ss_info = f_ss_info;
  s.cmd = f_cmd;
  ASSERT_EQ(sensor_register(&s), 0);
  LENS_OPS l{};
  l.set_iris = f_iris;
  l.set_vsync_fps = f_vsync;
  ASSERT_EQ(lens_register(&l), 0);
  const ia2_ss_hooks h{h_upsample, h_vb, h_frame_time, nullptr, nullptr, nullptr};
  ia2_ss_set_hooks(&h);
  ia2_exp = ia2_exp_t{};
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    img_store_reset();
    img_mode_reset();
    install();
    ae_reset();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// One statistics frame of the exposure module: queue (when given), the tick
// before the video-input sync and the one after it.
void exp_frame(const ia2_exp_req* r) {
  ++g_fake.frame;
  if (r) ia2_exp_request(IA2_EXP_QUEUE, r);
  ia2_exp_request(IA2_EXP_TICK_BEFORE, nullptr);
  ia2_exp_request(IA2_EXP_TICK_AFTER, nullptr);
}

std::vector<std::string> take_events() {
  std::vector<std::string> e = g_fake.events;
  g_fake.events.clear();
  return e;
}

// dgain goes to the image-adjust gain word; the test notes it per frame.
std::vector<std::string> with_dgain(uint16_t before) {
  std::vector<std::string> e = take_events();
  if (img_store.gain.gain != before) {
    char b[64];
    std::snprintf(b, sizeof b, "f%u dgain %d", g_fake.frame, img_store.gain.gain);
    e.push_back(b);
  }
  return e;
}

// ---- Exposure module -----------------------------------------------------

TEST(Ia2Exp, SlowComponentsFirstAndAllOnOneFrame) {
  run([] {
    g_fake.lat_a = 2;  // the latencies of the case: A 2, S 1, I 1, D 1
    g_fake.lat_s = 1;
    ia2_exp_set_verbose(1);
    ia2_exp_reset();
    EXPECT_NE(log_take().find("Module RESET, latency of [A/S/I/D]=2,1,1,1"), std::string::npos);
    ia2_exp.current = ia2_exp_req{1012, 96, 0, 1024};
    img_store.gain.gain = 1024;
    const ia2_exp_req first{1140, 80, 5, 2048}, second{1268, 70, 6, 1500};
    exp_frame(&first);
    EXPECT_EQ(with_dgain(1024), (std::vector<std::string>{"f1 agc 80"}));
    exp_frame(&second);  // inside the window of the first: not written now
    EXPECT_EQ(with_dgain(1024), (std::vector<std::string>{"f2 shutter 1140", "f2 iris 5", "f2 dgain 2048"}));
    // After the window the newest request goes out the same way.
    exp_frame(nullptr);
    EXPECT_EQ(with_dgain(2048), (std::vector<std::string>{"f3 agc 70"}));
    exp_frame(nullptr);
    EXPECT_EQ(with_dgain(2048), (std::vector<std::string>{"f4 shutter 1268", "f4 iris 6", "f4 dgain 1500"}));
    exp_frame(nullptr);
    EXPECT_TRUE(take_events().empty());
    ia2_exp_req cur{};
    ASSERT_EQ(ia2_exp_get(0, &cur), 0);
    EXPECT_EQ(cur.shutter, 1268);
    EXPECT_EQ(cur.agc, 70);
  });
}

TEST(Ia2Exp, SensorLatenciesAndRequestsThatChangeNothing) {
  run([] {
    ia2_exp_reset();  // the OV5653: AGC 1 frame, shutter 2
    EXPECT_EQ(ia2_latency.lat_a, 1);
    EXPECT_EQ(ia2_latency.lat_s, 2);
    ia2_exp.current = ia2_exp_req{1012, 96, 0, 1024};
    const ia2_exp_req same{1012, 96, 0, 1024};
    exp_frame(&same);
    EXPECT_EQ(ia2_latency.cnt_a, -1);
    EXPECT_EQ(ia2_latency.cnt_s, -1);
    EXPECT_TRUE(take_events().empty());
    const ia2_exp_req r{1140, 80, 0, 1024};
    exp_frame(&r);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"f2 shutter 1140"}));
    exp_frame(nullptr);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"f3 agc 80"}));
    EXPECT_EQ(ia2_exp_request(5, nullptr), 0);
    EXPECT_NE(log_take().find("mode:5 is not supported"), std::string::npos);
  });
}

TEST(Ia2Exp, LockedModuleWritesNothing) {
  run([] {
    ia2_exp_reset();
    ia2_exp_lock(1);
    const ia2_exp_req r{1140, 80, 0, 1024};
    exp_frame(&r);
    exp_frame(nullptr);
    exp_frame(nullptr);
    EXPECT_TRUE(take_events().empty());
  });
}

// ---- Slow shutter ---------------------------------------------------------

TEST(Ia2SlowShutter, DoubleShutterAt30FpsAndBack) {
  struct Case {
    uint32_t method;
    std::vector<std::string> in, out;
  };
  const std::vector<Case> kCases = {
      {IA2_SS_VBEXT,
       {"f1 upsample 2", "f1 manual vb 33367", "f1 slow 1", "f1 shutter 884", "f2 agc 70", "f2 manual vb -1",
        "f3 lens fps 15"},
       {"f1 upsample 1", "f1 manual vb 66733", "f1 slow 0", "f1 shutter 1012", "f2 agc 96", "f2 manual vb -1",
        "f3 lens fps 30"}},
      {0x10003,
       {"f1 manual vb 33367", "f1 slow 1", "f2 upsample 2", "f2 shutter 884", "f3 agc 70", "f3 manual vb -1",
        "f4 lens fps 15"},
       {"f1 manual vb 66733", "f1 slow 0", "f2 upsample 1", "f2 shutter 1012", "f3 agc 96", "f3 manual vb -1",
        "f4 lens fps 30"}},
  };
  for (const Case& c : kCases) {
    run([&c] {
      g_fake.ss_method = c.method;
      ia2_exp_reset();
      ia2_exp.current = ia2_exp_req{1012, 96, 0, 1024};
      // 1/15 s at 30 fps needs twice the frame: the sequencer takes over.
      const ia2_exp_req slow{884, 70, 0, 1200};
      ASSERT_EQ(ia2_shutter_to_ss_index(884), 1);
      ++g_fake.frame;
      ia2_exp_request(IA2_EXP_QUEUE, &slow);
      ASSERT_TRUE(ia2_ss_active());
      EXPECT_EQ(ia2_latency.cnt_s, -1);
      g_fake.frame = 0;
      auto sequence = [] {
        for (int i = 0; i < 8 && ia2_ss_active(); ++i) {
          ++g_fake.frame;
          ia2_ss_run();
        }
      };
      sequence();
      EXPECT_EQ(take_events(), c.in) << std::hex << c.method;
      EXPECT_EQ(img_store.gain.gain, 1200);
      EXPECT_EQ(ia2_exp.ss_index, 1);
      const std::string l = log_take();
      EXPECT_NE(l.find("Set sensor slowshutter with index 1(ratio=2)"), std::string::npos);
      EXPECT_NE(l.find("SS operation done"), std::string::npos);
      EXPECT_NE(l.find("[SS] set lens vsync fps:15"), std::string::npos);
      // Back to 1/30 s: the same steps with ratio 1.
      g_fake.frame = 0;
      const ia2_exp_req back{1012, 96, 0, 1024};
      ia2_exp_request(IA2_EXP_QUEUE, &back);
      sequence();
      EXPECT_EQ(take_events(), c.out) << std::hex << c.method;
      EXPECT_EQ(ia2_exp.ss_index, 0);
      EXPECT_NE(log_take().find("Set sensor slowshutter with index 0(ratio=1)"), std::string::npos);
    });
  }
}

TEST(Ia2SlowShutter, RefusedChangeKeepsTheIndexAndWritesTheExposure) {
  run([] {
    g_fake.ss_max = 0;  // the sensor cannot double its frame
    ia2_exp_reset();
    ia2_exp.current = ia2_exp_req{1012, 96, 0, 1024};
    const ia2_exp_req slow{884, 70, 0, 1024};
    exp_frame(&slow);
    EXPECT_FALSE(ia2_ss_active());
    EXPECT_EQ(ia2_exp.ss_index, 0);
    exp_frame(nullptr);
    EXPECT_EQ(take_events(), (std::vector<std::string>{"f1 shutter 884", "f2 agc 70"}));
    EXPECT_NE(log_take().find("[SS] Slow shutter ratio excedes sensor capability: 1, 0"), std::string::npos);
    // A sensor without slow shutter: the same.
    g_fake.ss_support = false;
    const ia2_exp_req back{1012, 96, 0, 1024};
    exp_frame(&back);
    const ia2_exp_req again{884, 70, 0, 1024};
    exp_frame(nullptr);
    exp_frame(&again);
    EXPECT_FALSE(ia2_ss_active());
    EXPECT_EQ(ia2_exp.ss_index, 0);
    EXPECT_NE(log_take().find("[SS] Sensor driver didn't implement slow shutter support"), std::string::npos);
  });
}

// ---- AE with a luma model -------------------------------------------------

// A grey scene of `ev` EV against the reference (luma 180 at 1/30 s, base
// gain), seen through the exposure the sensor latched: shutter and AGC as
// written two and one frames before, the digital gain of the adjust layer.
struct Scene {
  double ev = 0;
  double flicker_hz = 0, depth = 0;  // light flicker, per-row phase
  std::vector<int32_t> shutters{1012, 1012}, agcs{96};
  void frame(uint32_t n) {
    shutters.push_back(g_fake.shutter);
    agcs.push_back(g_fake.agc);
    const int32_t sh = shutters[shutters.size() - 3];
    const int32_t agc = agcs[agcs.size() - 2];
    const double light = std::pow(2.0, ev - (sh - 1012) / 128.0 + (96 - agc) / 16.0) * img_store.gain.gain / 1024.0;
    ae_tiles.cols = 12;
    ae_tiles.rows = 8;
    for (int r = 0; r < 8; ++r) {
      double f = 1.0;
      if (flicker_hz > 0) f += depth * std::sin(2 * M_PI * flicker_hz * (n / 30.0 + r * 0.0041));
      for (int c = 0; c < 12; ++c) {
        const double v = 180.0 * 16 * light * f;
        ae_tiles.luma[r * 12 + c] = static_cast<uint16_t>(v > 16383 ? 16383 : v);
      }
    }
  }
};

uint32_t mean_luma() {
  uint32_t max = 0;
  return ae_get_luma_stat(0, 0, &max) >> 4;
}

// One statistics frame of the Image Algo Task as far as AE goes.
uint8_t algo_frame(Scene& s, uint32_t n) {
  ++g_fake.frame;
  s.frame(n);
  flicker_status_t fs{};
  flicker_get_status(&fs);
  if (fs.enable == 1) {
    if (fs.running == 0) flicker_detect_process(0, 0);
    flicker_detect_process(fs.enable, 0);
  }
  uint8_t vb = 0, sb = 0;
  img_store.video.ae_changed = 0;
  ae_run_frame(&vb, &sb);
  ia2_exp_req r{};
  ia2_exp_from_ae_info(&r, &img_store.video.ae);
  if (img_store.video.ae_changed) ia2_exp_request(IA2_EXP_QUEUE, &r);
  ia2_exp_request(IA2_EXP_TICK_BEFORE, nullptr);
  ia2_exp_request(IA2_EXP_TICK_AFTER, nullptr);
  g_fake.events.clear();
  return vb;
}

void start_ae() {
  ia2_exp_reset();
  ia2_exp.current = ia2_exp_req{1012, 96, 0, 1024};
  img_store.gain.gain = 1024;
  ASSERT_EQ(ae_init(), 0);
}

TEST(AeStep, ConvergesFromFourEvDarkerAndBrighter) {
  for (double ev : {-4.0, -3.0, 4.0}) {
    run([ev] {
      start_ae();
      Scene s;
      s.ev = ev;
      uint32_t n = 0, settled = 0;
      uint8_t busy = 1;
      for (; n < 300; ++n) {
        busy = algo_frame(s, n);
        if (busy == 0 && ae_state.smoothed_target == 180 && settled == 0) settled = n;
      }
      EXPECT_GT(settled, 0u) << ev;
      EXPECT_LT(settled, 120u) << ev;
      EXPECT_EQ(busy, 0) << ev;
      const uint32_t l = mean_luma();
      // The tolerance band of the stable state (8 steps of 1/128 EV each way).
      EXPECT_GE(l, ev_scale(180, -32, 256) - 1) << ev;
      EXPECT_LE(l, ev_scale(180, 32, 256) + 1) << ev;
    });
  }
}

// The camcorder sets only its mains choice in the anti-flicker record (no
// 3A parameters tuned): the gain limits stay the defaults, so from 4 EV
// darker the exposure closes with gain at the mains' plateau, never with
// the shutter alone past the frame (1/30 s). At 60 Hz the 1/30 s plateau
// and the gain reach the target; at 50 Hz video keeps to the 1/50 s
// plateau and the default 24 dB of its rate class, 0.74 EV short: the
// exposure stops there, not busy.
TEST(AeStep, AMainsChoiceAloneKeepsTheDefaultGainLimits) {
  struct Case {
    uint8_t choice;
    uint16_t shutter;  // the plateau video ends on
    uint32_t lo, hi;   // the mean luma
  };
  const Case kCases[] = {{1, 1012, ev_scale(180, -32, 256) - 1, ev_scale(180, 32, 256) + 1},
                         {2, 1106, ev_scale(180, -200, 256) - 2, ev_scale(180, -180, 256)}};
  for (const Case& c : kCases) {
    run([&c] {
      uint8_t* f = img_store.aaa_param + AAA_OFF_FLICKER;
      std::memset(f, 0, IMG_FLICKER_SIZE);
      f[0] = c.choice;
      start_ae();
      EXPECT_EQ(ae_param.flicker_param, c.choice);
      EXPECT_EQ(ae_param.max_agc_db, 36);
      EXPECT_EQ(ae_param.rec50[0][3], 36);
      Scene s;
      s.ev = -4;
      uint8_t busy = 1;
      for (uint32_t n = 0; n < 300; ++n) busy = algo_frame(s, n);
      EXPECT_EQ(busy, 0) << int(c.choice);
      const uint32_t l = mean_luma();
      EXPECT_GE(l, c.lo) << int(c.choice);
      EXPECT_LE(l, c.hi) << int(c.choice);
      EXPECT_EQ(img_store.video.ae.shutter_index, c.shutter) << int(c.choice);
      EXPECT_LT(img_store.video.ae.agc_index, 96) << int(c.choice);
      EXPECT_EQ(ae_program_row(&ae_program, ae_clamp_ev_index(0, 0)).shutter, c.shutter) << int(c.choice);
    });
  }
}

TEST(AeStep, FastStartMovesByAQuarterOfTheDifference) {
  run([] {
    start_ae();
    // The sensor starts where AE places the first exposure (the least
    // light); the scene is 1.5 EV darker than that exposure wants.
    g_fake.shutter = img_store.video.ae.shutter_index;
    g_fake.agc = img_store.video.ae.agc_index;
    Scene s;
    s.shutters = {g_fake.shutter, g_fake.shutter};
    s.agcs = {g_fake.agc};
    s.ev = 4.5;
    algo_frame(s, 0);  // the first frame places the exposure
    for (uint32_t n = 1; n < 6; ++n) {
      const uint32_t before = ae_state.ev_index;
      s.frame(n);
      const uint32_t luma = mean_luma();
      s.shutters.pop_back();
      s.agcs.pop_back();
      algo_frame(s, n);
      const int32_t delta = ev_diff(ae_state.smoothed_target, luma, 256) * 128 / 256;
      const int32_t moved = static_cast<int32_t>(ae_state.ev_index) - static_cast<int32_t>(before);
      ASSERT_GT(std::abs(delta), 40) << n;  // still far from the target
      EXPECT_EQ(moved, delta / 4) << n;
      EXPECT_EQ(ae_state.run_mode, AE_RUN_FAST_START) << n;
    }
  });
}

TEST(AeStep, FiveTimesTooBrightMovesByAQuarterForOneFrame) {
  run([] {
    start_ae();
    Scene s;
    uint32_t n = 0;
    for (; n < 200; ++n) algo_frame(s, n);
    ASSERT_EQ(ae_state.run_mode, AE_RUN_NORMAL);
    ASSERT_EQ(ae_state.smoothed_target, 180u);
    // The scene jumps: the luma becomes 5x the target (the exposure that
    // reaches the sensor now is the one the last frames set).
    s.ev += std::log2(5.0);
    s.frame(n);
    const uint32_t luma = mean_luma();
    s.shutters.pop_back();
    s.agcs.pop_back();
    ASSERT_GT(luma, 4 * 180u);
    const uint32_t before = ae_state.ev_index;
    algo_frame(s, n++);
    const int32_t moved = static_cast<int32_t>(ae_state.ev_index) - static_cast<int32_t>(before);
    const int32_t delta = ev_diff(180, luma, 256) * 128 / 256;  // 1/128 EV
    EXPECT_EQ(moved, delta / 4);
    // The fast darken lasts this frame only.
    EXPECT_EQ(ae_state.run_mode, AE_RUN_NORMAL);
  });
}

TEST(AeStep, HeldAtALimitStopsBeingBusyAfterTheFrameRateCount) {
  run([] {
    start_ae();
    Scene s;
    s.ev = -9;  // far darker than the longest exposure and the most gain reach
    uint32_t n = 0;
    const uint32_t lo = ae_clamp_ev_index(0, 0);
    for (; n < 400 && ae_state.ev_index != lo; ++n) algo_frame(s, n);
    ASSERT_EQ(ae_state.ev_index, lo);
    uint32_t busy_frames = 0;
    for (uint32_t k = 0; k < 40; ++k, ++n) {
      if (algo_frame(s, n)) ++busy_frames;
    }
    EXPECT_GE(busy_frames, 29u);
    EXPECT_LE(busy_frames, 31u);
    for (uint32_t k = 0; k < 10; ++k, ++n) EXPECT_EQ(algo_frame(s, n), 0);
  });
}

TEST(AeStep, SettledExposureHoldsAndABiasChangeRestartsTheFastStart) {
  run([] {
    start_ae();
    Scene s;
    s.ev = 1;
    uint32_t n = 0;
    for (; n < 200; ++n) algo_frame(s, n);
    ASSERT_EQ(ae_state.run_mode, AE_RUN_NORMAL);
    EXPECT_EQ(ae_state.tolerance, 8);  // the stable band is twice the moving one
    const uint32_t ev = ae_state.ev_index;
    for (uint32_t k = 0; k < 20; ++k, ++n) {
      algo_frame(s, n);
      EXPECT_EQ(ae_state.ev_index, ev);
      EXPECT_EQ(img_store.video.ae_changed, 0);
    }
    // A start-up again with nothing changed keeps the position.
    ASSERT_EQ(ae_init(), 0);
    EXPECT_EQ(ae_state.ev_index, ev);
    // +1 EV of bias (1/32 EV units): twice the target, fast start again.
    store_le16(img_store.aaa.ae_cfg + 10, 32);
    ae_param_refresh();
    EXPECT_EQ(ae_get_target(180), 360u);
    EXPECT_EQ(ae_state.run_mode, AE_RUN_FAST_START);
    // ISO index 0 or 1 means automatic.
    for (uint8_t iso : {0, 1}) {
      store_le16(img_store.aaa.ae_cfg + 20, iso);
      ae_param_refresh();
      EXPECT_EQ(ae_param.cfg.fixed_iso, 0xfffe);
    }
  });
}

// The AE configuration block is read at the places the application's
// exposure settings write it (and the EXIF fields and the still exposure
// read it): a half-EV bias menu setting raises the target by half an EV,
// it does not replace the target.
TEST(AeConfig, FieldsAreReadWhereTheApplicationWritesThem) {
  run([] {
    uint8_t* c = img_store.aaa.ae_cfg;
    std::memset(c, 0, IMG_AE_CFG_SIZE);
    c[HXC_IP_AE_SLOW_SHUTTER] = 1;
    c[HXC_IP_AE_SLOW_FPS] = 15;
    c[HXC_IP_AE_METERING] = 2;
    c[HXC_IP_AE_BACKLIGHT] = 1;
    store_le16(c + HXC_IP_AE_BIAS, 16);
    c[HXC_IP_AE_FLASH1] = 1;
    c[HXC_IP_AE_FLASH2] = 2;
    store_le16(c + HXC_IP_AE_EXPOSURE, 7);
    ae_param_refresh();
    const ae_cfg_t& g = ae_param.cfg;
    EXPECT_EQ(g.slow_shutter, 1);
    EXPECT_EQ(g.slow_min_fps, 15);
    EXPECT_EQ(g.metering, 2);
    EXPECT_EQ(g.luma_weight_lock, 1);
    EXPECT_EQ(g.ev_bias, 16);
    EXPECT_EQ(g.flash_video, 1);
    EXPECT_EQ(g.flash_still, 2);
    EXPECT_EQ(g.fixed_iso, 7);
    EXPECT_EQ(g.target_override, 0);
    EXPECT_EQ(g.fixed_shutter, 0);
    EXPECT_EQ(g.fixed_iris, 350);
    EXPECT_EQ(ae_get_target(180), ev_scale(180, 128, 256));
    store_le16(c + 6, 200);  // a target of its own, biased the same
    store_le16(c + 18, 280);
    store_le16(c + 22, 1140);
    ae_param_refresh();
    EXPECT_EQ(ae_get_target(180), ev_scale(200, 128, 256));
    EXPECT_EQ(g.fixed_iris, 280);
    EXPECT_EQ(g.fixed_shutter, 1140);
  });
}

// A region module that raises the target by a quarter while it is on.
int g_region_on = 0;
std::vector<int> g_region_resets;
int region_enabled() { return g_region_on; }
void region_correct(uint8_t, uint32_t*, uint32_t* target, uint8_t reset) {
  g_region_resets.push_back(reset);
  *target += *target / 4;
}

TEST(AeStep, RegionsCorrectTheTargetWhileOn) {
  run([] {
    const ae_region_hooks h{region_enabled, region_correct};
    ae_set_region_hooks(&h);
    g_region_resets.clear();
    start_ae();
    Scene s;
    uint32_t n = 0;
    for (; n < 200; ++n) algo_frame(s, n);
    const uint32_t plain = mean_luma();
    g_region_on = 1;
    for (uint32_t k = 0; k < 200; ++k, ++n) algo_frame(s, n);
    g_region_on = 0;
    // The smoothed target climbs to 225 and the exposure follows it.
    EXPECT_EQ(ae_state.smoothed_target, 225u);
    EXPECT_GT(mean_luma(), plain + 30);
    ASSERT_EQ(g_region_resets.size(), 200u);
    EXPECT_EQ(g_region_resets[0], 1);
    EXPECT_EQ(g_region_resets[1], 0);
    ae_set_region_hooks(nullptr);
  });
}

// ---- Flicker detection ----------------------------------------------------

// The anti-flicker record with automatic detection.
void automatic_flicker() {
  uint8_t* f = img_store.aaa_param + AAA_OFF_FLICKER;
  std::memset(f, 0, IMG_FLICKER_SIZE);
  f[0] = 0;  // automatic
  store_le16(f + 4, 36);
  store_le16(f + 6, 12);
  const uint16_t rec[6] = {24, 24, 30, 36, 18, 24};
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 6; ++k) {
      store_le16(f + 8 + 12 * i + 2 * k, rec[k]);
      store_le16(f + 80 + 12 * i + 2 * k, rec[k]);
    }
  }
}

// The plateau shutters video may use: from the lower limit to the end of
// the main rows.
std::vector<uint16_t> video_plateaus() {
  std::vector<uint16_t> v;
  for (uint32_t r = ae_clamp_ev_index(0, 0); r <= ae_program.lim.video_max; ++r) {
    const uint16_t sh = ae_program_row(&ae_program, r).shutter;
    if (ae_program_row(&ae_program, r).gain == AE_GAIN_BASE && r + 1 <= ae_program.lim.video_max &&
        ae_program_row(&ae_program, r + 1).shutter == sh + 1)
      break;  // the extension
    if (v.empty() || v.back() != sh) v.push_back(sh);
  }
  return v;
}

TEST(AeFlicker, MainsFrequencyFromTheScene) {
  struct Case {
    double light_hz;  // flicker of the light (twice the mains)
    uint16_t code;
    std::vector<uint16_t> plateaus;
    const char* result;
  };
  const Case kCases[] = {
      {100, 1050, {1106, 1234}, "---- Anti flicker : 50Hz. ----"},
      {120, 30, {1012, 1140, 1268}, "---- Anti flicker : 60Hz. ----"},
  };
  for (const Case& c : kCases) {
    run([&c] {
      automatic_flicker();
      start_ae();
      ASSERT_EQ(ae_program.fps_code, 30);
      Scene s;
      s.flicker_hz = c.light_hz;
      s.depth = 0.2;
      ae_flicker_request = 1;
      uint32_t n = 0;
      for (; n < 400; ++n) algo_frame(s, n);
      EXPECT_EQ(ae_state.state, AE_STATE_RUN);
      EXPECT_EQ(ae_program.fps_code, c.code) << c.light_hz;
      EXPECT_EQ(video_plateaus(), c.plateaus) << c.light_hz;
      const std::string l = log_take();
      EXPECT_NE(l.find("---- Enable anti flicker detection ----"), std::string::npos);
      EXPECT_NE(l.find(c.result), std::string::npos) << l;
    });
  }
}

TEST(AeFlicker, DarkSceneCountsAs60Hz) {
  struct Case {
    double level;  // tile value of the grey
    uint8_t want;
  };
  const Case kCases[] = {{400, 60}, {2880, 50}};
  for (const Case& c : kCases) {
    run([&c] {
      flicker_detect_reset();
      flicker_detect_enable(1);
      for (uint32_t n = 0; n < 200 && flicker_status.running; ++n) {
        ae_tiles.cols = 12;
        ae_tiles.rows = 8;
        for (int i = 0; i < 96; ++i)
          ae_tiles.luma[i] =
              static_cast<uint16_t>(c.level * (1 + 0.3 * std::sin(2 * M_PI * 100 * (n / 30.0 + (i / 12) * 0.004))));
        flicker_detect_process(1, 0);
      }
      EXPECT_EQ(flicker_status.running, 0);
      EXPECT_EQ(flicker_status.result_hz, c.want) << c.level;
    });
  }
}

TEST(AeFlicker, HighFrameRatesIgnoreTheRequest) {
  for (uint16_t fps : {120, 240}) {
    run([fps] {
      automatic_flicker();
      g_fake.mode_fps = g_fake.fps_code = fps;
      start_ae();
      const uint16_t code = ae_program.fps_code;
      Scene s;
      s.flicker_hz = 100;
      s.depth = 0.2;
      ae_flicker_request = 1;
      for (uint32_t n = 0; n < 150; ++n) algo_frame(s, n);
      EXPECT_EQ(ae_flicker_request, 0);
      EXPECT_EQ(flicker_status.enable, 0);
      EXPECT_EQ(ae_state.state, AE_STATE_RUN);
      EXPECT_EQ(ae_program.fps_code, code);
      EXPECT_EQ(log_take().find("Enable anti flicker detection"), std::string::npos);
    });
  }
}

}  // namespace
