// The warp core through the sensor-image component's codes 0xb60010e0-
// 0xb60010ef: the setters recompute and send the warp control only for the
// video pipe of a live DSP, keep = 1 keeps the dummy window's size, the
// read-outs, the crop check and the one-shot skipped table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/machine.h"
#include "sim/hal/hal_host.h"
#include "sim/harness/harness.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/drivers/hal_call.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_port.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/warp/img_warp_core.h"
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

// A DSP port that keeps the warp-control bodies sent.
std::vector<std::vector<uint8_t>> g_sent;
uint8_t g_mode = 0;
uint16_t g_enc = 0;
int send(uint16_t code, const void* body, const void*) {
  if (code == 0x2129) g_sent.emplace_back(static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + 76);
  return 0;
}
uint8_t dsp_mode() { return g_mode; }
uint32_t collecting() { return 0; }
uint16_t enc_state() { return g_enc; }
img_dsp_port g_port{};

// 1920 x 1080 at 30 fps, 2200 pixels a line.
int timing(sensor_frame_timing* out) {
  *out = sensor_frame_timing{};
  out->line_length = 2200;
  out->fps = 30;
  out->info.out_w = 1920;
  out->info.out_h = 1080;
  return 0;
}

int si(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_sensor_img_cmd(code, p1, p2); }

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  g_sent.clear();
  g_mode = 0;
  g_enc = 0;
  mw_registry_reset();
  img_sensor_reset();
  img_dsp_reset();  // its buffers belonged to the last rig's pools
  img_warp_core_reset();
  warp_table_reset();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    ASSERT_TRUE(hal_host::place_default(*sim::Machine::current())) << hal_host::default_image_path();
    mem_map_init();
    hal_load();
    idsp_freq_set(216000000);
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
    g_port = img_dsp_port{};
    g_port.send = send;
    g_port.dsp_mode = dsp_mode;
    g_port.default_collecting = collecting;
    g_port.enc_state = enc_state;
    img_dsp_set_port(&g_port);
    img_dsp_state.chip_major = 3;  // the warp control is a 3.1 command
    img_dsp_state.chip_minor = 1;
    static SENSOR_OPS ops{};
    ops.get_frame_timing = timing;
    sensor_register(&ops);
    const warp_geo_t vin = {0, 0, 1920, 1080, 0, 1};
    ASSERT_EQ(si(IS2_SET_CAP_GEO, 0, mw_arg_of(&vin)), 0);
    ASSERT_EQ(si(IS2_SET_CAP_GEO, 1, mw_arg_of(&vin)), 0);
    ASSERT_EQ(si(IS2_SET_ENCODE_SIZE, 1920, 1080), 0);
    ASSERT_EQ(si(IS2_SET_WARP_MARGIN, 0x11c71), 0);
    log_take();
    body();
    sensor_clear();
    img_dsp_set_port(nullptr);
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

int zoom(uint32_t mode, uint32_t z, int32_t ox, uint32_t keep) {
  const is2_zoom_window_t w{mode, z, z, ox, 0, 0, 0, keep};
  return si(IS2_SET_ZOOM_FACTOR, 0, mw_arg_of(&w));
}
// Dummy window of the last warp control sent: x, y, width, height.
std::vector<uint16_t> dummy_sent() {
  const std::vector<uint8_t>& b = g_sent.back();
  return {load_le16(&b[60]), load_le16(&b[62]), load_le16(&b[64]), load_le16(&b[66])};
}

TEST(WarpCore, VideoZoomSendsTheWarpAndKeepHoldsTheSize) {
  run([] {
    ASSERT_EQ(zoom(0, 0x20000, 0, 0), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    // Fresh: the 2x crop with a tenth of margin.
    EXPECT_EQ(dummy_sent(), (std::vector<uint16_t>{384, 264, 1152, 600}));
    EXPECT_EQ(load_le32(&g_sent.back()[12]), 480u << 16);  // the crop inside the input window
    EXPECT_EQ(load_le16(&g_sent.back()[68]), 1152);        // CFA width
    // The same zoom with keep: the size is kept, only the position follows.
    ASSERT_EQ(zoom(0, 0x20000, 100 << 16, 1), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(dummy_sent(), (std::vector<uint16_t>{484, 264, 0, 0}));
    // keep 0 forces a fresh window for the same zoom.
    ASSERT_EQ(zoom(0, 0x20000, 100 << 16, 0), 0);
    EXPECT_EQ(dummy_sent(), (std::vector<uint16_t>{484, 264, 1152, 600}));
    // The read-outs: zoom, and output over crop (1920 / 960 = 2x).
    uint32_t z[3] = {0, 0, 0};
    EXPECT_EQ(si(IS2_GET_ZOOM_FACTOR, mw_arg_of(z)), 0);
    EXPECT_EQ(z[1], 0x20000u);
    z[0] = 1;
    EXPECT_EQ(si(IS2_GET_ZOOM_FACTOR, mw_arg_of(z)), 0);
    EXPECT_EQ(z[1], 0x20000u);
    EXPECT_EQ(z[2], 0x20000u);
    z[0] = 2;
    EXPECT_EQ(si(IS2_GET_ZOOM_FACTOR, mw_arg_of(z)), -1);
    uint32_t size[2] = {};
    EXPECT_EQ(si(IS2_GET_OUTPUT_SIZE, mw_arg_of(size)), 0);
    EXPECT_EQ(size[0], 1920u);
    EXPECT_EQ(size[1], 1080u);
    EXPECT_EQ(log_take(), "");
  });
}

TEST(WarpCore, StillAndIdleDspOnlyStore) {
  run([] {
    // A still-pipe setter never sends.
    ASSERT_EQ(zoom(1, 0x30000, 0, 0), 0);
    EXPECT_TRUE(g_sent.empty());
    // The encoder resumable (5) or the DSP in another mode: stored only.
    g_enc = 5;
    ASSERT_EQ(zoom(0, 0x20000, 0, 0), 0);
    g_enc = 0;
    g_mode = 1;
    ASSERT_EQ(zoom(0, 0x20000, 0, 0), 0);
    EXPECT_TRUE(g_sent.empty());
    uint32_t z[3] = {0, 0, 0};
    EXPECT_EQ(si(IS2_GET_ZOOM_FACTOR, mw_arg_of(z)), 0);
    EXPECT_EQ(z[1], 0x20000u);
    // Modes 5 and 8 take it.
    for (uint8_t m : {uint8_t(5), uint8_t(8)}) {
      g_mode = m;
      ASSERT_EQ(zoom(0, 0x20000, 0, 0), 0);
    }
    EXPECT_EQ(g_sent.size(), 2u);
    // A mode above 1 is refused.
    EXPECT_EQ(zoom(2, 0x20000, 0, 0), -1);
    EXPECT_EQ(log_take(), "\033[0;31mIS2 set_zoom_factor(): mode 2 >= WARP_MODES 2\033[0m\r\n");
  });
}

TEST(WarpCore, DefaultZoomKeepsThePan) {
  run([] {
    ASSERT_EQ(zoom(0, 0x20000, 200 << 16, 0), 0);
    const uint32_t zf[3] = {0, 0x18000, 0x18000};
    ASSERT_EQ(si(IS2_SET_DEFAULT_ZF, mw_arg_of(zf)), 0);
    EXPECT_EQ(img_warp_core_ctx.zoom_x, 0x18000u);
    EXPECT_EQ(img_warp_core_ctx.offset_x, 200 << 16);
    const uint32_t bad[3] = {3, 0x18000, 0x18000};
    EXPECT_EQ(si(IS2_SET_DEFAULT_ZF, mw_arg_of(bad)), -1);
    log_take();
  });
}

TEST(WarpCore, CropCheckAndTablesInUse) {
  run([] {
    const warp_geo_t level = {0, 0, 960, 540, 0, 2};
    const uint32_t fits[6] = {0x20000, 0x20000, uint32_t(480 << 16), 0, 0, 0};
    const uint32_t beyond[6] = {0x20000, 0x20000, uint32_t(484 << 16), 0, 0, 0};
    EXPECT_EQ(si(IS2_CHECK_CROP, mw_arg_of(&level), mw_arg_of(fits)), 0);
    EXPECT_EQ(si(IS2_CHECK_CROP, mw_arg_of(&level), mw_arg_of(beyond)), -1);
    EXPECT_EQ(log_take(), "ssr_crop_info.right_bot_x 962 > width 960\r\n");
    // No tables: none in use. A still calculation with skip 2 answers 0 once.
    uint32_t used = 9;
    EXPECT_EQ(si(IS2_GET_TABLE_IN_USE, 1, mw_arg_of(&used)), 0);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(si(IS2_CALC_WARP, 1, 2), 0);
    EXPECT_EQ(si(IS2_GET_TABLE_IN_USE, 1, mw_arg_of(&used)), 0);
    EXPECT_EQ(used, 0u);
    // The recorder's zeroed warp information clears the pipe's tables.
    const uint32_t zero[6] = {};
    EXPECT_EQ(si(IS2_SET_WARP_INFO, mw_arg_of(zero)), 0);
    log_take();
  });
}

// The stabiliser at the wide end: its 10 % margin (zoom 1 / 0.9) crops the
// 1920 x 1080 window to 90 % in its middle, and its offset moves the crop
// within the margin; an offset past the margin holds the crop at the
// window's edge (with the message). Without the margin (1x) the crop is the
// whole window and no offset moves it.
TEST(WarpCore, TheStabilisersMarginLeavesTheCropRoomToMove) {
  run([] {
    // The crop's edges in 16.16 pixels: the zoom's margins about the middle,
    // moved by the offset.
    auto margin = [](uint32_t size, uint32_t z) {
      return uint32_t(((uint64_t(size) << 16) - (uint64_t(size) << 32) / z) / 2);
    };
    struct Case {
      uint32_t zoom;
      int32_t ox, oy;       // whole pixels
      int32_t sx, sy;       // the crop's shift from the middle, whole pixels
      const char* message;  // "" none
    };
    const Case kCases[] = {
        {0x11c71, 0, 0, 0, 0, ""},
        {0x11c71, 40, -20, 40, -20, ""},
        {0x11c71, -95, 53, -95, 53, ""},
        {0x11c71, 300, 0, 0, 0, "ssr_crop_info.right_bot_x 2124 > width 1920\r\n"},  // held at the edge
        {0x10000, 40, -20, 0, 0, "ssr_crop_info.right_bot_x 1960 > width 1920\r\n"},
    };
    for (const Case& c : kCases) {
      g_sent.clear();
      const is2_zoom_window_t w{0, c.zoom, c.zoom, c.ox * 65536, c.oy * 65536, 0, 0, 1};
      ASSERT_EQ(si(IS2_SET_ZOOM_FACTOR, 0, mw_arg_of(&w)), 0);
      ASSERT_EQ(g_sent.size(), 1u);
      const std::vector<uint8_t>& b = g_sent.back();
      const uint32_t mx = margin(1920, c.zoom), my = margin(1080, c.zoom);
      uint32_t left = mx, top = my;
      uint32_t right = (1920u << 16) - mx, bottom = (1080u << 16) - my;
      if (c.ox == 300) {  // pulled back: the right edge at the window's
        left = left + (1920u << 16) - right;
        right = 1920u << 16;
      } else {
        left += uint32_t(c.sx * 65536), right += uint32_t(c.sx * 65536);
        top += uint32_t(c.sy * 65536), bottom += uint32_t(c.sy * 65536);
      }
      EXPECT_EQ(load_le32(&b[12]), left) << c.ox;
      EXPECT_EQ(load_le32(&b[16]), top) << c.ox;
      EXPECT_EQ(load_le32(&b[20]), right) << c.ox;
      EXPECT_EQ(load_le32(&b[24]), bottom) << c.ox;
      // 90 % of the window: 1728 x 972 pixels (the whole of it at 1x).
      EXPECT_EQ((right - left + 0x8000) >> 16, c.zoom == 0x10000 ? 1920u : 1728u) << c.ox;
      EXPECT_EQ((bottom - top + 0x8000) >> 16, c.zoom == 0x10000 ? 1080u : 972u) << c.ox;
      const std::string log = log_take();
      if (*c.message) {
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
      }
    }
  });
}

// The crop corners of a warp control: left, top, right, bottom (16.16).
std::vector<uint32_t> corners(const std::vector<uint8_t>& b) {
  return {load_le32(&b[12]), load_le32(&b[16]), load_le32(&b[20]), load_le32(&b[24])};
}

// A still's warp in a zoomed recording: the DSP holds one warp control for
// both pipes, so while the video pipe is live the still pipe's control is
// followed at once by the video pipe's, whose crop and output size are
// its own (the still's window and size do not become the movie's). With
// the DSP in timer mode (the encoder's state 6) the still's control stays
// for the capture; in a mode that takes no warp control the command gate
// sends none.
TEST(WarpCore, AStillsWarpLeavesTheVideoPipesControlWithTheDsp) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint16_t enc;
    std::size_t sent;  // controls sent in all: the video's, the still's, the video's again
  };
  const Case kCases[] = {
      {"recording", 0, 1, 3},
      {"preview", 0, 0, 3},
      {"timer_mode", 0, 6, 2},
      {"other_mode", 1, 0, 1},
  };
  for (const Case& c : kCases) {
    run([&] {
      // The still's window is the whole sensor at its own size.
      const warp_geo_t still = {0, 0, 3840, 2160, 0, 1};
      ASSERT_EQ(si(IS2_SET_CAP_GEO, 1, mw_arg_of(&still)), 0);
      ASSERT_EQ(zoom(0, 0x20000, 0, 0), 0);
      ASSERT_EQ(g_sent.size(), 1u) << c.name;
      const std::vector<uint8_t> video = g_sent.back();
      // 2x of 1920 x 1080: the middle 960 x 540; 1920 / 960 = 2x.
      EXPECT_EQ(corners(video), (std::vector<uint32_t>{480u << 16, 270u << 16, 1440u << 16, 810u << 16})) << c.name;
      EXPECT_EQ(load_le32(&video[28]), 0x20000u) << c.name;
      g_mode = c.mode;
      g_enc = c.enc;
      // The still pipe at 3840 x 2160 (the still run's warp size).
      ASSERT_EQ(img_warp_core_set_pipe_size(1, 3840, 2160), 0);
      ASSERT_EQ(si(IS2_CALC_WARP, 1, 0), 0);
      ASSERT_EQ(g_sent.size(), c.sent) << c.name;
      if (c.sent >= 2) {
        const std::vector<uint8_t>& st = g_sent[1];
        // The still: 2x of its own window, output 3840 over 1920 = 2x.
        EXPECT_EQ(corners(st), (std::vector<uint32_t>{960u << 16, 540u << 16, 2880u << 16, 1620u << 16})) << c.name;
        EXPECT_EQ(load_le32(&st[28]), 0x20000u) << c.name;
      }
      if (c.sent == 3) {
        EXPECT_EQ(corners(g_sent.back()), corners(video)) << c.name;
        EXPECT_EQ(load_le32(&g_sent.back()[28]), load_le32(&video[28])) << c.name;
      }
      // The video pipe's next control and its read-outs keep its own size.
      g_mode = 0;
      g_enc = 1;
      ASSERT_EQ(zoom(0, 0x20000, 0, 1), 0);
      EXPECT_EQ(corners(g_sent.back()), corners(video)) << c.name;
      EXPECT_EQ(load_le32(&g_sent.back()[28]), 0x20000u) << c.name;
      uint32_t size[2] = {};
      EXPECT_EQ(si(IS2_GET_OUTPUT_SIZE, mw_arg_of(size)), 0);
      EXPECT_EQ(size[0], 1920u) << c.name;
      EXPECT_EQ(size[1], 1080u) << c.name;
      uint32_t z[3] = {1, 0, 0};
      EXPECT_EQ(si(IS2_GET_ZOOM_FACTOR, mw_arg_of(z)), 0);
      EXPECT_EQ(z[1], 0x20000u) << c.name;
      EXPECT_EQ(log_take(), "") << c.name;
    });
  }
}

// The capture sequences' warp operations: an encode size followed by a
// still calculation is the still's own (the video keeps 1920 x 1080); the
// still's warp switched off hands the DSP the video pipe's control again
// while the video is live; the switch on and compute recompute and send;
// a compute with an explicit zoom leaves the stored zoom.
TEST(WarpCore, TheCaptureSequencesWarpOperations) {
  run([] {
    ASSERT_EQ(zoom(0, 0x18000, 0, 0), 0);
    const std::vector<uint8_t> video = g_sent.back();
    g_sent.clear();
    // APPLY_SENSOR_WINDOW's pair in timer mode: the still's size and warp.
    g_enc = 6;
    ASSERT_EQ(si(IS2_SET_ENCODE_SIZE, 1280, 720), 0);
    ASSERT_EQ(si(IS2_PROGRAM_VIN, 1, 2), -1);  // no video input hook here; the warp goes on
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(load_le32(&g_sent.back()[28]), uint32_t((uint64_t(1280) << 32) / (1280u << 16)));
    uint32_t size[2] = {};
    EXPECT_EQ(si(IS2_GET_OUTPUT_SIZE, mw_arg_of(size)), 0);
    EXPECT_EQ(size[0], 1920u);
    // The still's warp off: the video's control again once the video is
    // live, nothing while it is not.
    EXPECT_EQ(img_warp_core_switch(1, 0), 0);
    EXPECT_EQ(g_sent.size(), 1u);
    g_enc = 0;
    EXPECT_EQ(img_warp_core_switch(1, 0), 0);
    ASSERT_EQ(g_sent.size(), 2u);
    EXPECT_EQ(corners(g_sent.back()), corners(video));
    // On: the video pipe recomputed and sent.
    EXPECT_EQ(img_warp_core_switch(0, 1), 0);
    ASSERT_EQ(g_sent.size(), 3u);
    EXPECT_EQ(dummy_sent(), (std::vector<uint16_t>{224, 174, 1472, 780}));
    // An explicit zoom for the still (from memory, 1x) in timer mode: the
    // still's whole window, the stored zoom kept.
    g_enc = 6;
    EXPECT_EQ(img_warp_core_compute_zoom(1, 0x10000, 0x10000), 0);
    ASSERT_EQ(g_sent.size(), 4u);
    EXPECT_EQ(corners(g_sent.back()), (std::vector<uint32_t>{0, 0, 1920u << 16, 1080u << 16}));
    uint32_t zx = 0, zy = 0;
    EXPECT_EQ(img_warp_core_get_zoom(1, &zx, &zy), 0);
    EXPECT_EQ(zx, 0x18000u);
    EXPECT_EQ(img_warp_core_compute(1, 1, 0), 0);  // computed, not sent
    EXPECT_EQ(g_sent.size(), 4u);
    EXPECT_EQ(log_take(), "");
  });
}

TEST(WarpCore, SamplingFactors) {
  run([] {
    EXPECT_EQ(img_warp_core_get_smp_factor(0), 1);
    EXPECT_EQ(img_warp_core_get_smp_factor(1), 2);
    EXPECT_EQ(img_warp_core_get_smp_factor(2), 4);
    EXPECT_EQ(img_warp_core_get_smp_factor(3), 8);
    EXPECT_EQ(log_take(), "");
    EXPECT_EQ(img_warp_core_get_smp_factor(0xff), 0xff);
    EXPECT_EQ(log_take(), "\033[0;31mimg_warp_core_get_smp_factor(): Unknown sft 255\033[0m\r\n");
  });
}

}  // namespace
