// The warp window arithmetic: crop fits and crop compute, the fresh and the
// tracking dummy windows, the window transfer in shift and division form,
// the CFA size limit and the coordinate transfer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/harness/harness.h"

#include "src/base/printk.h"
#include "src/img/warp/img_warp_win.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}
std::string red(const std::string& s) { return "\033[0;31m" + s + "\033[0m\r\n"; }
std::string line(const std::string& s) { return s + "\r\n"; }

constexpr uint32_t px(uint32_t v) { return v << 16; }
constexpr int32_t spx(int32_t v) { return int32_t(uint32_t(v) << 16); }

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

const warp_geo_t kFull = {0, 0, 1920, 1080, 0, 1};

TEST(WarpWin, CropCompute) {
  run([&] {
    struct Case {
      uint32_t zx, zy;
      int32_t ox, oy;
      ssr_crop_t want;
      std::string log;
    };
    const Case kCases[] = {
        // No zoom: zoom 0 and 1x give the whole window.
        {0, 0, 0, 0, {0, 0, px(1920), px(1080)}, ""},
        {0x10000, 0x10000, 0, 0, {0, 0, px(1920), px(1080)}, ""},
        // 2x: a quarter of the window in its middle.
        {0x20000, 0x20000, 0, 0, {px(480), px(270), px(1440), px(810)}, ""},
        // A pan past the left and top edges moves the window back inside.
        {0x20000,
         0x20000,
         spx(-600),
         spx(-300),
         {0, 0, px(960), px(540)},
         line("ssr_crop_info.left_top_x -120 < 0") + line("ssr_crop_info.left_top_y -30 < 0")},
        // Past the right and bottom edges.
        {0x20000,
         0x20000,
         spx(600),
         spx(300),
         {px(960), px(540), px(1920), px(1080)},
         line("ssr_crop_info.right_bot_x 2040 > width 1920") + line("ssr_crop_info.right_bot_y 1110 > height 1080")},
        // Below 1x the window is larger than the sensor's: both edges give way.
        {0x8000,
         0x10000,
         0,
         0,
         {0, 0, px(1920), px(1080)},
         line("ssr_crop_info.left_top_x -960 < 0") + line("ssr_crop_info.right_bot_x 3840 > width 1920") +
             red("ssr_crop_info->left_top_x 0 < compensate_x 1920!!")},
    };
    for (const Case& c : kCases) {
      const warp_crop_req_t req = {c.zx, c.zy, c.ox, c.oy, 0, 0};
      ssr_crop_t out = {};
      warp_crop_compute(&req, &kFull, &out);
      EXPECT_EQ(out.left_top_x, c.want.left_top_x) << c.zx << " " << c.ox;
      EXPECT_EQ(out.left_top_y, c.want.left_top_y) << c.zx << " " << c.ox;
      EXPECT_EQ(out.right_bot_x, c.want.right_bot_x) << c.zx << " " << c.ox;
      EXPECT_EQ(out.right_bot_y, c.want.right_bot_y) << c.zx << " " << c.ox;
      EXPECT_EQ(log_take(), c.log) << c.zx << " " << c.ox;
    }
  });
}

TEST(WarpWin, CropFitsBinnedOffsets) {
  run([&] {
    struct Case {
      warp_geo_t g;
      uint32_t zoom;
      int32_t ox, oy;
      int result;
      std::string log;
    };
    const Case kCases[] = {
        // Binning 2 (shift form): 960 unbinned pixels are 480 binned, the whole margin of 2x.
        {{0, 0, 960, 540, 0, 2}, 0x20000, spx(480), 0, 0, ""},
        {{0, 0, 960, 540, 0, 2}, 0x20000, spx(482), 0, -1, line("ssr_crop_info.right_bot_x 961 > width 960")},
        // Binning 3 (division form): 720 unbinned pixels are 240 binned.
        {{0, 0, 640, 360, 0, 3}, 0x20000, spx(-480), 0, 0, ""},
        {{0, 0, 640, 360, 0, 3}, 0x20000, spx(-483), 0, -1, line("ssr_crop_info.left_top_x -1 < 0")},
        // 3 horizontally, 2 vertically: division form on both axes.
        {{0, 0, 640, 540, 0, 0x10302}, 0x20000, 0, spx(-272), -1, line("ssr_crop_info.left_top_y -1 < 0")},
        {{0, 0, 640, 540, 0, 0x10302}, 0x20000, 0, spx(270), 0, ""},
        // Only the first violation is reported.
        {kFull, 0x8000, 0, 0, -1, line("ssr_crop_info.left_top_x -960 < 0")},
        {kFull, 0, 0, spx(2), -1, line("ssr_crop_info.right_bot_y 1082 > height 1080")},
    };
    for (const Case& c : kCases) {
      EXPECT_EQ(warp_crop_fits(&c.g, c.zoom, c.zoom, c.ox, c.oy, 0, 0), c.result) << c.g.binning << " " << c.ox;
      EXPECT_EQ(log_take(), c.log) << c.g.binning << " " << c.ox;
    }
  });
}

TEST(WarpWin, ShiftCodes) {
  run([&] {
    const uint32_t kWant[10] = {0, 0, 1, 0xff, 2, 0xff, 0xff, 0xff, 3, 0xff};
    for (uint32_t f = 0; f < 10; ++f) EXPECT_EQ(warp_shift_code(f), kWant[f]) << f;
    const warp_geo_t b2 = {0, 0, 8, 8, 0, 2}, b3 = {0, 0, 8, 8, 0, 3}, b6 = {0, 0, 8, 8, 0, 6},
                     hv = {0, 0, 8, 8, 0, 0x10402};
    EXPECT_EQ(warp_uses_shift(&b2), 1);
    EXPECT_EQ(warp_uses_shift(&b3), 0);
    EXPECT_EQ(warp_uses_shift(&b6), 0);
    EXPECT_EQ(warp_uses_shift(&hv), 1);
    EXPECT_EQ(warp_binning_h(&hv), 4u);
    EXPECT_EQ(warp_binning_v(&hv), 2u);
  });
}

// Margin factor 0x11c71 (the dummy window keeps a tenth more than the crop):
// 96 columns and 54 rows on 1920 x 1080.
constexpr uint32_t kMargin = 0x11c71;

TEST(WarpWin, DummyMargins) {
  run([&] {
    EXPECT_EQ(warp_dummy_margin(1920, kMargin), 96u);
    EXPECT_EQ(warp_dummy_margin(1080, kMargin), 54u);
    EXPECT_EQ(warp_dummy_margin(1920, 0x10000), 0u);
    EXPECT_EQ(warp_dummy_margin(1920, 0), 0u);
    EXPECT_EQ(warp_dummy_margin(1920, 0x8000), 0u);  // a factor below 1x leaves no margin
  });
}

TEST(WarpWin, DummyFresh) {
  run([&] {
    struct Case {
      ssr_crop_t crop;
      warp_dummy_t want;
    };
    const Case kCases[] = {
        // 2x: y 270 - 5 = 265, made even 264; height 540 + 54 + 5 + 1 = 600.
        {{px(480), px(270), px(1440), px(810)}, {384, 264, 1152, 600, {0, 0}}},
        // A top 3 lines down: no 5-line pad, made even: 2.
        {{px(480), px(3), px(1440), px(543)}, {384, 2, 1152, 596, {0, 0}}},
        // 7 lines down: 7 - 5 = 2.
        {{px(480), px(7), px(1440), px(547)}, {384, 2, 1152, 600, {0, 0}}},
        // The whole window: the dummy window is the sensor window rounded down to 4.
        {{0, 0, px(1920), px(1080)}, {0, 0, 1920, 1080, {0, 0}}},
        // A fractional odd-sized crop near the right edge: rounded up, kept inside.
        {{px(1500) + 0x8000, px(901), px(1917), px(1077) + 1}, {1308, 844, 612, 236, {0, 0}}},
    };
    for (const Case& c : kCases) {
      warp_win_state_t st = {};
      st.margin_factor = kMargin;
      ssr_crop_t crop = c.crop;
      warp_dummy_t d = {};
      warp_dummy_fresh(&st, WARP_MODE_STILL, &kFull, &crop, 0, &d);
      EXPECT_EQ(d.x, c.want.x) << (c.crop.left_top_y >> 16);
      EXPECT_EQ(d.y, c.want.y) << (c.crop.left_top_y >> 16);
      EXPECT_EQ(d.width, c.want.width) << (c.crop.left_top_y >> 16);
      EXPECT_EQ(d.height, c.want.height) << (c.crop.left_top_y >> 16);
      EXPECT_EQ(st.dummy_w[WARP_MODE_STILL], c.want.width);
      EXPECT_EQ(st.dummy_h[WARP_MODE_STILL], c.want.height);
      EXPECT_EQ(st.dummy_w[WARP_MODE_VIDEO], 0u);
      EXPECT_EQ(crop.right_bot_x, c.crop.right_bot_x);  // covered: the crop is kept
      EXPECT_EQ(log_take(), "");
    }
  });
}

TEST(WarpWin, DummyTrackingKeepsSizeAndCovers) {
  run([&] {
    warp_win_state_t st = {};
    st.margin_factor = kMargin;
    ssr_crop_t crop = {px(480), px(270), px(1440), px(810)};
    warp_dummy_t d = {};
    warp_dummy_fresh(&st, WARP_MODE_VIDEO, &kFull, &crop, 0, &d);
    // Panned by 100, 51: only the position follows.
    crop = {px(580), px(321), px(1540), px(861)};
    calc_warp_win(&st, WARP_MODE_VIDEO, &kFull, &crop, 0, &d);
    EXPECT_EQ(d.x, 484u);
    EXPECT_EQ(d.y, 316u);
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.height, 0u);
    EXPECT_EQ(st.dummy_w[0], 1152u);
    EXPECT_EQ(st.dummy_h[0], 600u);
    EXPECT_EQ(log_take(), "");
    // Near the bottom with a skew: y is held at H - height and the crop moves
    // by the skew over the lines it was held back.
    crop = {px(580), px(901), px(1540), px(1080)};
    calc_warp_win(&st, WARP_MODE_VIDEO, &kFull, &crop, spx(1) / 4, &d);
    EXPECT_EQ(d.y, 480u);
    EXPECT_EQ(crop.left_top_x, px(580) + (896u - 480u) * (px(1) / 4));
    EXPECT_EQ(log_take(), "");
    // The whole window no longer fits the kept size: the crop is pulled back.
    crop = {0, 0, px(1920), px(1080)};
    calc_warp_win(&st, WARP_MODE_VIDEO, &kFull, &crop, 0, &d);
    EXPECT_EQ(d.x, 0u);
    EXPECT_EQ(d.y, 0u);
    EXPECT_EQ(crop.right_bot_x, px(1152));
    EXPECT_EQ(crop.right_bot_y, px(600));
    EXPECT_EQ(log_take(), red("EIS Detect dummy window cannot cover actual window. ssr_crop_win_x (0 ~ 1920), dummy_x "
                              "(0 ~ 1152)") +
                              red("EIS Detect dummy window cannot cover actual window. ssr_crop_win_y (0 ~ 1080), "
                                  "dummy_y (0 ~ 600)"));
    // No fresh size before: the message, and a window of no height.
    warp_win_state_t none = {};
    crop = {px(480), px(270), px(1440), px(810)};
    calc_warp_win(&none, WARP_MODE_STILL, &kFull, &crop, 0, &d);
    EXPECT_EQ(log_take().rfind(red("calc_warp_win: dummy_h_bak == 0!"), 0), 0u);
  });
}

TEST(WarpWin, TransferShiftAndDivisionAgreeForPowersOfTwo) {
  run([&] {
    struct Case {
      warp_geo_t cap, vin;
      ssr_crop_t want_cap;
    };
    // The input window binned 2 inside a full-resolution calibration window,
    // and the other way round; starts 8 pixels apart.
    const Case kCases[] = {
        {{0, 0, 1920, 1080, 0, 1}, {8, 4, 960, 540, 0, 2}, {px(488), px(274), px(1448), px(814)}},
        {{0, 0, 960, 540, 0, 2}, {8, 4, 1920, 1080, 0, 1}, {px(244), px(137), px(724), px(407)}},
    };
    for (const Case& c : kCases) {
      const warp_crop_req_t req = {0x20000, 0x20000, 0, 0, 0, 0};
      ssr_crop_t crop[2], cap[2];
      warp_dummy_t d[2];
      uint8_t f[2][4];
      for (int form = 0; form < 2; ++form) {
        warp_win_state_t st = {};
        st.recompute = 1;
        warp_window_transfer(&st, 0, form, &req, &c.cap, &c.vin, &crop[form], &cap[form], &d[form], f[form]);
        EXPECT_EQ(st.recompute, 0);
      }
      for (int form = 0; form < 2; ++form) {
        EXPECT_EQ(cap[form].left_top_x, c.want_cap.left_top_x) << form;
        EXPECT_EQ(cap[form].left_top_y, c.want_cap.left_top_y) << form;
        EXPECT_EQ(cap[form].right_bot_x, c.want_cap.right_bot_x) << form;
        EXPECT_EQ(cap[form].right_bot_y, c.want_cap.right_bot_y) << form;
      }
      EXPECT_EQ(d[0].width, d[1].width);
      EXPECT_EQ(d[0].x, d[1].x);
    }
    // Shift form factors: capture/input and input/capture codes.
    const warp_crop_req_t req = {0, 0, 0, 0, 0, 0};
    const warp_geo_t cap = {0, 0, 1920, 1080, 0, 1}, vin = {0, 0, 960, 540, 0, 2};
    ssr_crop_t crop, cc;
    warp_dummy_t d;
    uint8_t f[4];
    warp_win_state_t st = {};
    warp_window_transfer(&st, 0, 1, &req, &cap, &vin, &crop, &cc, &d, f);
    EXPECT_EQ(f[0], 0);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], 1);
    EXPECT_EQ(f[3], 1);
    log_take();
  });
}

TEST(WarpWin, TransferDivisionFormAndNoCaptureWindow) {
  run([&] {
    // Binning 3 of the input window: three calibration pixels per input pixel.
    const warp_geo_t cap = {0, 0, 1920, 1080, 0, 1}, vin = {0, 0, 640, 360, 0, 3};
    const warp_crop_req_t req = {0x20000, 0x20000, 0, 0, 0, 0};
    warp_win_state_t st = {};
    st.zoom_changed = 1;
    ssr_crop_t crop, cc;
    warp_dummy_t d;
    uint8_t f[4];
    warp_window_transfer(&st, 0, 0, &req, &cap, &vin, &crop, &cc, &d, f);
    EXPECT_EQ(crop.left_top_x, px(160));
    EXPECT_EQ(cc.left_top_x, px(480));
    EXPECT_EQ(cc.right_bot_y, px(810));
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[2], 3);
    EXPECT_EQ(d.width, 320u);  // fresh (the zoom flag was set)
    // Without a capture window the crop is taken as it is; no flag set now,
    // so the tracking window (no size).
    warp_window_transfer(&st, 0, 1, &req, nullptr, &vin, &crop, &cc, &d, f);
    EXPECT_EQ(cc.left_top_x, crop.left_top_x);
    EXPECT_EQ(cc.right_bot_y, crop.right_bot_y);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], 0);
    EXPECT_EQ(d.width, 0u);
    warp_window_transfer(&st, 0, 0, &req, nullptr, &vin, &crop, &cc, &d, f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], 1);
    EXPECT_EQ(log_take(), "");
  });
}

TEST(WarpWin, CfaSize) {
  run([&] {
    struct Case {
      warp_timing_t t;
      uint32_t clock, dummy_w, dummy_h, out_w;
      uint16_t want_w, want_h;
    };
    const Case kCases[] = {
        // 1920 at 60 fps, 280 of 2200 blanking (share 446 < 460): at most 900 lines.
        {{2200, 280, 60, 1}, 200000000, 1920, 1080, 1920, 1920, 900},
        // Little blanking is a larger share: no 900-line limit.
        {{2200, 100, 60, 1}, 200000000, 1920, 1080, 1920, 1920, 1080},
        // 60/2 with share (980 << 10) / 2200 = 456: limit again.
        {{2200, 1220, 60, 2}, 400000000, 1920, 1080, 1920, 1920, 900},
        // A 1280 output is never limited to 900; the throughput is:
        // 1920 * 5e7 / (2200 * 60 * 1284) = 566, rounded up to 568.
        {{2200, 280, 60, 1}, 50000000, 1280, 720, 1280, 1280, 568},
        // Odd dummy width rounded up to even; a dummy wider than 1920 is cut.
        {{2200, 280, 30, 1}, 200000000, 1283, 721, 1280, 1284, 724},
        {{2200, 280, 30, 1}, 200000000, 2000, 1080, 1920, 1920, 1080},
    };
    for (const Case& c : kCases) {
      uint16_t w = 0, h = 0;
      warp_cfa_size(&c.t, c.clock, c.dummy_w, c.dummy_h, c.out_w, &w, &h);
      EXPECT_EQ(w, c.want_w) << c.t.blank << " " << c.clock;
      EXPECT_EQ(h, c.want_h) << c.t.blank << " " << c.clock;
    }
    // Whatever the clock, 1920 at 60 fps with that blanking stays at 900.
    for (uint32_t clock = 100000000; clock <= 800000000; clock += 100000000) {
      const warp_timing_t t = {2200, 280, 60, 1};
      uint16_t w = 0, h = 0;
      warp_cfa_size(&t, clock, 1920, 1080, 1920, &w, &h);
      EXPECT_LE(h, 900) << clock;
    }
  });
}

TEST(WarpWin, CoordinateTransfer) {
  run([&] {
    // Input window binned 2 from (100, 50); 2x crop, its fresh dummy window
    // and a CFA window of half the dummy size.
    const warp_geo_t vin = {100, 50, 960, 540, 0, 2};
    const ssr_crop_t crop = {px(240), px(135), px(720), px(405)};
    const warp_dummy_t dummy = {200, 130, 0, 0, {0, 0}};
    const warp_xfer_win_t w = {&vin, &crop, &dummy, 576, 300, 288, 150};
    // The whole crop.
    const uint32_t box[4] = {0, 0, 4096, 4096};
    uint32_t out[12] = {};
    ASSERT_EQ(warp_coord_transfer(&w, 0, box, out), 0);
    // Sensor: start + 2 x (dummy + position in the dummy) = 100 + 2 x 240.
    EXPECT_EQ(out[0], 580u);
    EXPECT_EQ(out[1], 50u + 2u * 135u);
    EXPECT_EQ(out[2], 960u);
    EXPECT_EQ(out[3], 540u);
    EXPECT_EQ(out[5], 1u);
    // CFA: position in the dummy (40, 5) at half scale.
    EXPECT_EQ(out[6], 20u);
    EXPECT_EQ(out[7], 2u);
    EXPECT_EQ(out[8], 240u);
    EXPECT_EQ(out[9], 135u);
    EXPECT_EQ(out[11], 0u);
    // Back from the sensor box to the same CFA box.
    uint32_t back[6] = {};
    ASSERT_EQ(warp_coord_transfer(&w, 1, out, back), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], out[6 + i]) << i;
    // A sensor box left of the dummy window.
    const uint32_t left[4] = {100, 400, 10, 10};
    ASSERT_EQ(warp_coord_transfer(&w, 1, left, back), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], 0xffffffffu) << i;
    EXPECT_EQ(log_take(), "");
    EXPECT_EQ(warp_coord_transfer(&w, 2, box, out), -1);
    EXPECT_EQ(log_take(), red("unknown warp coordinate tranfer type 2"));
  });
}

}  // namespace
