// The image pipeline's stabiliser services: margins, geometry, start and
// stop with their deferred steps, the crop window requests, and the
// motion-vector histogram statistics of the DSP's own stabiliser, with a
// recording sensor-image manager in place of the warp core.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/eis.h"
#include "src/devices/eis_gyro.h"
#include "src/devices/sensor.h"
#include "src/img/dzoom/img_dzoom.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_dz.h"
#include "src/img/manager/img_eis.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}

// What the warp core was sent, and what it answers.
struct Sent {
  uint32_t code;
  std::vector<uint32_t> words;
  mw_arg value;
};
std::vector<Sent> g_sent;
uint32_t g_zoom[2] = {0x10000, 0x10000};
uint32_t g_out[2] = {1920, 1080};
int fake_init() { return 0; }
int fake_cmd(uint32_t code, mw_arg h, mw_arg) {
  Sent s{code, {}, h};
  switch (code) {
    case 0xb60010e1: {
      const uint32_t* w = mw_ptr<const uint32_t>(h);
      s.words.assign(w, w + 8);
      break;
    }
    case 0xb60010e7: {
      uint32_t* w = mw_ptr<uint32_t>(h);
      if (w[0] == 0) {
        w[1] = g_zoom[0];
        w[2] = g_zoom[1];
      }
      break;
    }
    case 0xb60010e6: {
      uint32_t* w = mw_ptr<uint32_t>(h);
      w[0] = g_out[0];
      w[1] = g_out[1];
      break;
    }
    default: break;
  }
  g_sent.push_back(s);
  return 0;
}
const MW_MODULE kFakeSensorImg = {fake_init, nullptr, nullptr, nullptr, nullptr, fake_cmd, nullptr};

const Sent* last(uint32_t code) {
  for (auto it = g_sent.rbegin(); it != g_sent.rend(); ++it)
    if (it->code == code) return &*it;
  return nullptr;
}

// A sensor whose current geometry has the test's binning code.
uint32_t g_binning = 1;
int cur_geometry(void* out) {
  const sensor_geometry g{0, 0, 1920, 1080, 0, g_binning};
  sensor_geometry_store(out, &g);
  return 0;
}

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  g_sent.clear();
  g_zoom[0] = g_zoom[1] = 0x10000;
  g_binning = 1;
  mw_registry_reset();
  img_algo_reset();
  eis_reset();
  img_eis_reset();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    SENSOR_OPS ops{};
    ops.get_cur_geometry = cur_geometry;
    sensor_register(&ops);
    int sid = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kFakeSensorImg, &sid), 0);
    log_take();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// ---- margins and geometry -------------------------------------------------------------------

TEST(ImgEisMargin, WideEndGivesTheStartPercentage) {
  run([] {
    for (uint8_t zooms : {0, 1}) {
      eis_ctx.lens_zoom = zooms;
      eis_ctx.focal_min = 500;
      eis_ctx.focal_max = 5000;
      eis_ctx.zoom_focal = 500;  // the wide end: ratio 1
      g_sent.clear();
      ASSERT_EQ(img_eis_set_margin(10, 20), 0);
      EXPECT_EQ(eis_ctx.margin_factor, 0x11c71u);
      // The status's zoom factor: the digital zoom's window 90 % wide.
      EXPECT_EQ(eis_st.factor, 0x11c71u);
      ASSERT_NE(last(0xb60010ef), nullptr);
      EXPECT_EQ(last(0xb60010ef)->value, 0x108bcu);
      EXPECT_EQ(eis_cfg.zoom_ratio_index, 1);
    }
  });
}

TEST(ImgEisMargin, GrowsTowardTheEndInWholeZoomSteps) {
  run([] {
    eis_ctx.lens_zoom = 1;
    eis_ctx.focal_min = 500;
    eis_ctx.focal_max = 5000;
    struct Case {
      uint16_t focal;
      uint64_t factor;  // 100 / (100 - p %), p from an independent sum
    };
    // ratio r = focal / 500; p = 10 + 10 (r - 1) 500 / 4500 percent.
    auto expect = [](uint32_t r) {
      const uint64_t p = 10ull * 65536 + (10ull * 65536 * (r - 1) * 500) / 4500;
      return (100ull << 32) / (100ull * 65536 - p);
    };
    const Case kCases[] = {{999, expect(1)}, {1000, expect(2)}, {4999, expect(9)}, {5000, expect(10)}};
    for (const Case& c : kCases) {
      eis_ctx.zoom_focal = c.focal;
      img_eis_set_margin(10, 20);
      EXPECT_EQ(eis_ctx.margin_factor, c.factor) << c.focal;
      EXPECT_EQ(eis_st.factor, c.factor) << c.focal;
    }
    EXPECT_EQ(eis_cfg.zoom_ratio_index, 10);
    // At the tele end the margin is the end percentage.
    EXPECT_EQ(expect(10), (100ull << 32) / (100ull * 65536 - 20ull * 65536));
  });
}

// A digital-zoom module in the manager's slot that records what the
// stabiliser asks of it; it rests at g_dz_step (or has no table).
std::vector<std::vector<uint32_t>> g_dz_calls;
uint16_t g_dz_step = 0;
bool g_dz_table = true;
int fake_dz_cmd(uint32_t code, mw_arg p1, mw_arg) {
  if (code == MW_IA_DZ_GET_STATUS) {
    g_dz_calls.push_back({code});
    if (!g_dz_table) return -1;
    *mw_ptr<dzoom_status_t>(p1) = dzoom_status_t{uint8_t(g_dz_step != 0), 0, g_dz_step, 0x20000};
    return 0;
  }
  if (code == MW_IA_DZ_JUMP_STEP) {
    const dzoom_jump_t* j = mw_ptr<const dzoom_jump_t>(p1);
    g_dz_calls.push_back({code, j->step, uint32_t(j->pan_x), uint32_t(j->pan_y)});
  }
  return 0;
}
const MW_MODULE kFakeDz = {fake_init, nullptr, nullptr, nullptr, nullptr, fake_dz_cmd, nullptr};

// A new range sets the margin (end raised to start), then the zoom jumps to
// the step it rests at with no pan; keep stores the pair. Without a zoom
// table there is no jump; without a zoom module nothing is asked.
TEST(ImgEisRange, TheZoomTakesItsStepAgainCentredAfterTheMargin) {
  struct Case {
    bool module, table;
    uint16_t step;
    uint32_t start, end, keep;
    uint64_t factor;  // 100 / (100 - start %) at the wide end
    bool jump;
  };
  const Case kCases[] = {
      {true, true, 37, 10, 20, 1, (100ull << 32) / (90ull * 65536), true},
      {true, true, 0, 30, 5, 0, (100ull << 32) / (70ull * 65536), true},
      {true, false, 0, 10, 20, 0, (100ull << 32) / (90ull * 65536), false},
      {false, true, 5, 10, 20, 1, (100ull << 32) / (90ull * 65536), false},
  };
  for (const Case& c : kCases) {
    run([&] {
      g_dz_calls.clear();
      g_dz_step = c.step;
      g_dz_table = c.table;
      img_algo_ctx.dzoom_ops = c.module ? &kFakeDz : nullptr;
      eis_ctx.start_pct = eis_ctx.end_pct = 7;
      g_sent.clear();
      img_eis_set_range(c.start, c.end, c.keep);
      EXPECT_EQ(eis_ctx.margin_factor, c.factor) << c.start;
      ASSERT_NE(last(0xb60010ef), nullptr);
      if (!c.module) {
        EXPECT_TRUE(g_dz_calls.empty());
      } else {
        ASSERT_EQ(g_dz_calls.size(), c.jump ? 2u : 1u) << c.start;
        EXPECT_EQ(g_dz_calls[0], std::vector<uint32_t>{MW_IA_DZ_GET_STATUS});
        if (c.jump) {
          EXPECT_EQ(g_dz_calls[1], (std::vector<uint32_t>{MW_IA_DZ_JUMP_STEP, c.step, 0, 0}));
        }
      }
      const uint32_t end = c.end < c.start ? c.start : c.end;
      EXPECT_EQ(eis_ctx.start_pct, c.keep ? c.start : 7u);
      EXPECT_EQ(eis_ctx.end_pct, c.keep ? end : 7u);
      img_algo_ctx.dzoom_ops = nullptr;
    });
  }
}

TEST(ImgEisGeometry, MarginsOfTheWindowAndTheBinning) {
  struct Case {
    uint32_t binning;
    uint32_t margin_x;
    uint8_t shift;
  };
  const Case kCases[] = {{1, 24064, 0}, {2, 48128, 1}, {3, 3 * 24064, 0xff}, {4, 4 * 24064, 2}, {8, 8 * 24064, 3}};
  for (const Case& c : kCases) {
    run([&] {
      g_binning = c.binning;
      eis_ctx.win_w = 1920;
      eis_ctx.win_h = 1080;
      eis_ctx.margin_factor = 0x11c71;
      ASSERT_EQ(img_eis_update_geometry(), 0);
      EXPECT_EQ(eis_ctx.margin_x, c.margin_x) << c.binning;
      EXPECT_EQ(eis_ctx.shift_h, c.shift) << c.binning;
      EXPECT_EQ(eis_ctx.shift_v, c.shift) << c.binning;
      // The range margins: 66 % and 33 % of the binned margin, in whole
      // pixels, then unbinned.
      const uint32_t f = c.binning;
      EXPECT_EQ(eis_ctx.first_mx, ((66u * 24064u / 100u) & ~0xffu) * f);
      EXPECT_EQ(eis_ctx.second_mx, ((33u * 24064u / 100u) & ~0xffu) * f);
      EXPECT_EQ(eis_ctx.out_w, 1920u);
      EXPECT_EQ(eis_cfg.G_ch_high_limit, eis_cfg.G_high_limit_w + 128u);
    });
  }
}

TEST(ImgEisGeometry, NoMarginWithoutZoomAndAZoomOfZeroCountsAsOne) {
  for (uint32_t zoom : {0u, 0x10000u}) {
    run([&] {
      g_zoom[0] = g_zoom[1] = zoom;
      eis_ctx.win_w = 1920;
      eis_ctx.win_h = 1080;
      eis_ctx.margin_factor = 0x10000;
      ASSERT_EQ(img_eis_update_geometry(), 0);
      EXPECT_EQ(eis_ctx.margin_x, 0u);
      EXPECT_EQ(eis_ctx.margin_y, 0u);
      EXPECT_EQ(eis_ctx.v_slack, 0u);
      EXPECT_EQ(eis_ctx.zoom_y, 0x10000u);
      EXPECT_NE(log_take().find("G_ch_high_limit=256, G_high_limit_w=128"), std::string::npos);
    });
  }
}

// ---- start, stop, window --------------------------------------------------------------------

void gyro_type() {
  eis_ctrl.stabilizer_type = EIS_MODE_GYRO;
  eis_ctx.keep_margin = 1;
  img_algo_ctx.second_valid = 1;
}

TEST(ImgEisStart, WaitsForASecondOfFramesThenStarts) {
  run([] {
    gyro_type();
    eis_ctx.fps = 30;
    eis_ctx.warmup = 10;
    EXPECT_EQ(img_eis_start(), -1);
    EXPECT_EQ(eis_ctrl.start_pending, 1);
    EXPECT_EQ(eis_ctrl.enable_pref, 1);
    EXPECT_EQ(eis_ctrl.rsc_enable_pref, 1);
    EXPECT_EQ(eis_ctrl.enable, 0);
    unsigned frames = 0;
    while (!eis_ctrl.enable && frames < 100) {
      img_eis_pending_step();
      ++frames;
    }
    EXPECT_EQ(frames, 21u);  // the count goes 10 .. 30, then the start
    EXPECT_EQ(eis_ctrl.enable, 1);
    EXPECT_EQ(eis_ctrl.rsc_enable, 1);
    EXPECT_EQ(eis_st.enabled, 1);
    EXPECT_EQ(eis_ctrl.start_pending, 0);
    EXPECT_EQ(eis_ctrl.enable_pref, 0);
    EXPECT_EQ(img_eis_start(), -1);  // on already
  });
}

TEST(ImgEisStart, RefusedWithoutTheSecondPathOrInAZoomPauseOrBlocked) {
  for (int which = 0; which < 3; ++which) {
    run([&] {
      gyro_type();
      if (which == 0) img_algo_ctx.second_valid = 0;
      if (which == 1) eis_ctrl.zoom_pause = 1;
      if (which == 2) eis_ctx.blocked = 1;
      EXPECT_EQ(img_eis_start(), -1) << which;
      EXPECT_EQ(eis_ctrl.start_pending, 1) << which;
      img_eis_pending_step();  // still held
      EXPECT_EQ(eis_ctrl.enable, 0) << which;
    });
  }
}

TEST(ImgEisStop, DeferredDuringAZoomPause) {
  run([] {
    gyro_type();
    ASSERT_EQ(img_eis_start(), 0);
    eis_ctrl.zoom_pause = 1;
    EXPECT_EQ(img_eis_stop(), -1);
    EXPECT_EQ(eis_ctrl.stop_pending, 1);
    EXPECT_EQ(eis_ctrl.enable, 1);
    eis_ctrl.zoom_pause = 0;
    img_eis_pending_step();
    EXPECT_EQ(eis_ctrl.enable, 0);
    EXPECT_EQ(eis_ctrl.stop_pending, 0);
    EXPECT_EQ(img_eis_stop(), -1);  // off already
  });
}

TEST(ImgEisWindow, OffsetsAndSkewGoToTheWarpCoreAxisInverted) {
  run([] {
    gyro_type();
    eis_ctx.frame_lines = 1000;
    g_zoom[0] = 0x18000;  // the warp core's zoom, read at the start
    g_zoom[1] = 0x14000;
    eis_ctx.gyro.x_sign = -1;
    eis_ctx.gyro.y_sign = 1;
    eis_cfg.rs_active = 0;
    int32_t off[2] = {5 << 16, -3 << 16}, skew[2] = {4000, -2500};
    EXPECT_EQ(img_eis_set_window(off, skew), -1);  // off: nothing sent
    EXPECT_EQ(last(0xb60010e1), nullptr);
    ASSERT_EQ(img_eis_start(), 0);
    // An inverted gyro axis is the gyro arithmetic's to turn round: the
    // window takes the picture's offsets as they are.
    ASSERT_EQ(img_eis_set_window(off, skew), 0);
    EXPECT_EQ(off[0], 5 << 16);
    EXPECT_EQ(skew[0], 4000);
    const Sent* s = last(0xb60010e1);
    ASSERT_NE(s, nullptr);
    const std::vector<uint32_t> want = {0,
                                        0x18000,
                                        0x14000,
                                        static_cast<uint32_t>(5 << 16),
                                        static_cast<uint32_t>(-3 << 16),
                                        static_cast<uint32_t>(4),
                                        static_cast<uint32_t>(-2),
                                        1};
    EXPECT_EQ(s->words, want);
    int32_t got_off[2] = {}, got_skew[2] = {};
    ASSERT_EQ(eis_cmd(EIS_CMD_GET_OFFSETS, mw_arg_of(got_off), mw_arg_of(got_skew)), 0);
    EXPECT_EQ(got_off[0], 5 << 16);
    EXPECT_EQ(got_skew[1], -2);
    // The debug port with its second direction byte sends no vertical skew.
    eis_cfg.rs_active = eis_cfg.rs_y = 1;
    int32_t off2[2] = {0, 0}, skew2[2] = {0, -2500};
    ASSERT_EQ(img_eis_set_window(off2, skew2), 0);
    EXPECT_EQ(last(0xb60010e1)->words[6], 0u);
    // The stop re-centres the crop (keep-margin).
    ASSERT_EQ(img_eis_stop(), 0);
    s = last(0xb60010e1);
    EXPECT_EQ(s->words[3], 0u);
    EXPECT_EQ(s->words[4], 0u);
  });
}

// Zoomed in and panned, the stabiliser moves the zoom's window: the
// window it sends is the digital zoom's pan plus its offsets, so the pan
// stays while it corrects. Before the zoom's table is registered, or
// without the zoom module, there is no pan to keep.
TEST(ImgEisWindow, TheCorrectionMovesTheZoomsPannedWindow) {
  struct Case {
    const char* name;
    bool module;
    uint32_t state;
    int32_t pan_x, pan_y;  // the zoom's pan, unbinned pixels x 65536
    int32_t want_x, want_y;
  };
  constexpr int32_t kOffX = 7 << 16, kOffY = -4 << 16;
  const Case kCases[] = {
      {"panned_zoom", true, DZ_IDLE, 300 << 16, -120 << 16, (300 << 16) + kOffX, (-120 << 16) + kOffY},
      {"left_and_up", true, DZ_IDLE, -515 << 16, 33 << 16, (-515 << 16) + kOffX, (33 << 16) + kOffY},
      {"no_table_yet", true, DZ_NOT_REGISTERED, 300 << 16, 40 << 16, kOffX, kOffY},
      {"no_zoom_module", false, DZ_IDLE, 300 << 16, 40 << 16, kOffX, kOffY},
  };
  for (const Case& c : kCases) {
    run([&] {
      gyro_type();
      eis_ctx.frame_lines = 1000;
      img_algo_ctx.dzoom_ops = c.module ? &kFakeDz : nullptr;
      img_dzoom_reset();
      dzoom_ctx.state = c.state;
      dzoom_ctx.pan_x = c.pan_x;
      dzoom_ctx.pan_y = c.pan_y;
      ASSERT_EQ(img_eis_start(), 0);
      int32_t off[2] = {kOffX, kOffY}, skew[2] = {0, 0};
      ASSERT_EQ(img_eis_set_window(off, skew), 0);
      const Sent* s = last(0xb60010e1);
      ASSERT_NE(s, nullptr) << c.name;
      EXPECT_EQ(static_cast<int32_t>(s->words[3]), c.want_x) << c.name;
      EXPECT_EQ(static_cast<int32_t>(s->words[4]), c.want_y) << c.name;
      // The offsets the zoom adds to its own window are the correction's
      // alone.
      int32_t got_off[2] = {}, got_skew[2] = {};
      ASSERT_EQ(eis_cmd(EIS_CMD_GET_OFFSETS, mw_arg_of(got_off), mw_arg_of(got_skew)), 0);
      EXPECT_EQ(got_off[0], kOffX) << c.name;
      EXPECT_EQ(got_off[1], kOffY) << c.name;
      img_dzoom_reset();
      img_algo_ctx.dzoom_ops = nullptr;
    });
  }
}

// ---- histogram statistics -------------------------------------------------------------------

TEST(ImgEisHist, TiesAreSettledByTheExchangeSort) {
  struct Case {
    unsigned n, a, b, mode;
  };
  const Case kCases[] = {{128, 60, 70, 60}, {128, 10, 100, 100}, {128, 63, 64, 64}, {64, 10, 40, 40}};
  for (const Case& c : kCases) {
    std::vector<uint32_t> v(c.n, 0);
    std::vector<uint8_t> idx(c.n, 0);
    v[c.a] = v[c.b] = 7;
    img_eis_sort_bins(v.data(), idx.data(), c.n);
    EXPECT_EQ(idx[0], c.mode) << c.a << "/" << c.b;
    for (unsigned i = 1; i < c.n; ++i) EXPECT_GE(v[i - 1], v[i]);
  }
}

TEST(ImgEisHist, SumAndMedian) {
  uint32_t bins[128] = {};
  EXPECT_EQ(img_eis_hist_sum(bins, 128), 0u);
  EXPECT_EQ(img_eis_hist_median(bins, 0, 128), 0);
  EXPECT_EQ(img_eis_hist_median(bins, 0, 0), 0);
  bins[70] = 1;
  EXPECT_EQ(img_eis_hist_median(bins, 1, 128), 0);  // half of 1 is 0
  bins[70] = 10;
  EXPECT_EQ(img_eis_hist_sum(bins, 128), 10u);
  EXPECT_EQ(img_eis_hist_median(bins, 10, 128), 70);
  EXPECT_EQ(img_eis_hist_median(bins, 30, 128), 128);  // never reached
  EXPECT_EQ(img_eis_hist_sum(bins, 0), 0u);
}

// A histogram entry at the ring's read position.
void put_entry(uint8_t* e, uint32_t kind, unsigned x_bin, uint32_t x_count, unsigned y_bin, uint32_t y_count) {
  std::memset(e, 0, DIS_HIST_ENTRY_SIZE);
  store_le32(e, kind << 8);
  store_le32(e + 12 + 4 * x_bin, x_count);
  store_le32(e + 524 + 4 * y_bin, y_count);
}

void dis_type() {
  eis_ctrl.stabilizer_type = EIS_MODE_DSP;
  ASSERT_EQ(img_eis_set_dis_hist_buf(), 0);
}

TEST(ImgEisDis, ModeAndMedianFollowTheResolution) {
  struct Case {
    int r;
    int16_t x;
  };
  const Case kCases[] = {{0, 6}, {1, 12}, {-1, 3}};
  for (const Case& c : kCases) {
    run([&] {
      dis_type();
      dis_set_print_hist(0, 0, 1, 8);
      dis_set_me_res(c.r, 0);
      put_entry(eis_ctx.ring_cur, 0, 70, 10, 32, 5);
      log_take();
      img_eis_dis_frame();
      const std::string log = log_take();
      const std::string want = "mode=" + std::string(c.x < 10 ? "  " : " ") + std::to_string(c.x) +
                               ",med=" + std::string(c.x < 10 ? "  " : " ") + std::to_string(c.x);
      EXPECT_NE(log.find(want), std::string::npos) << log;
      EXPECT_NE(log.find("hist_sum=  10"), std::string::npos) << log;
      // Two rows of four: the first index is the mode's bin.
      EXPECT_NE(log.find("index:   70"), std::string::npos) << log;
      EXPECT_EQ(log.find("index: ", log.find("index: ", log.find("index: ") + 1) + 1), std::string::npos) << log;
    });
  }
}

TEST(ImgEisDis, OtherKindsGiveAngularVelocitiesAndNoPrint) {
  run([] {
    dis_type();
    dis_set_print_hist(0, 0, 1, 8);
    eis_ctx.last_binning = 1;  // the geometry's binning: no refresh
    eis_ctx.scaled_cell_w = 175;
    eis_ctx.scaled_cell_h = 175;
    eis_ctx.focal = 1280;
    eis_ctx.fps2 = 30;
    put_entry(eis_ctx.ring_cur, 1, 54, 9, 36, 9);  // mode x -10, mode y 4
    log_take();
    img_eis_dis_frame();
    EXPECT_EQ(log_take().find("mode="), std::string::npos);
    // s x (|m| x 256 x (cell x f)) / (focal x 1000).
    EXPECT_EQ(static_cast<int16_t>(eis_st.x), -static_cast<int16_t>((10u * 256u * (175u * 30u)) / (1280u * 1000u)));
    EXPECT_EQ(static_cast<int16_t>(eis_st.y), static_cast<int16_t>((4u * 256u * (175u * 30u)) / (1280u * 1000u)));
  });
}

TEST(ImgEisDis, TheRingWrapsToItsBaseAfterTenEntries) {
  run([] {
    dis_type();
    uint8_t* base = eis_ctx.ring_base;
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(load_le32(eis_dis_setup + 12), dram_bus(base));
    EXPECT_EQ(load_le32(eis_dis_setup + 16), 8192u);
    for (unsigned i = 1; i <= 10; ++i) {
      img_eis_dis_frame();
      EXPECT_EQ(eis_ctx.ring_cur, i < 10 ? base + i * DIS_HIST_ENTRY_SIZE : base) << i;
    }
  });
}

}  // namespace
