// Video input: preview fit per display aspect, the mode change with its
// frame-rate records to the monitors, a change while recording, and the
// DSP clock choice.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "kernel.h"
#include "src/iav/iav_task.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/av/rec_setup.h"
#include "src/mw/recorder/core/rec_vin.h"
#include "src/mw/system/display.h"
#include "tests/mw/mw_rig.h"
#include "tests/mw/recorder/rec_rig.h"

using namespace recrig;

namespace {

// The displays of the two channels, as the display module reports them.
D1_CHANNEL g_chan[2];
bool g_on[2] = {true, true};
std::vector<std::array<int32_t, 5>> g_windows;  // channel, w, h, x, y

int ok() { return 0; }
int display_cmd(uint32_t code, mw_arg ch, mw_arg p) {
  switch (code) {
    case 0xb700101d:
      if (ch > 1) return -1;
      *mw_ptr<D1_CHANNEL>(p) = g_chan[ch];
      return 0;
    case 0xb7001008:
    case 0xb7001025: return ch <= 1 && g_on[ch] ? 1 : 0;
    case 0xb7001021: {
      const int32_t* a = mw_ptr<const int32_t>(p);
      g_windows.push_back({static_cast<int32_t>(ch), a[0], a[1], a[2], a[3]});
      return 0;
    }
    default: return 0;
  }
}
const MW_MODULE kDisplay = {ok, nullptr, nullptr, nullptr, nullptr, display_cmd, nullptr};

void set_display(uint32_t ch, uint32_t device, uint16_t w, uint16_t h, uint32_t aspect, float pixel, uint8_t scan) {
  D1_CHANNEL& c = g_chan[ch];
  c = D1_CHANNEL{};
  c.key.device = device;
  c.key.aspect = aspect;
  c.act_width = w;
  c.act_height = h;
  c.scan = scan;
  c.pixel_aspect = pixel;
}

// The sensor image manager: the current mode's information.
img_sensor_mode_info_t g_mode{};
int sensor_cmd(uint32_t code, mw_arg p, mw_arg) {
  if (code == 0xb6001010) *mw_ptr<img_sensor_mode_info_t>(p) = g_mode;
  return 0;
}
const MW_MODULE kSensor = {ok, nullptr, nullptr, nullptr, nullptr, sensor_cmd, nullptr};

// Three monitors recording the frame-rate records they are told.
std::map<int, std::vector<std::array<uint32_t, 3>>> g_rates;
template <int N>
int monitor_cmd(uint32_t code, mw_arg, mw_arg p) {
  if (code == 0xb1001013) {
    const uint32_t* r = mw_ptr<const uint32_t>(p);
    g_rates[N].push_back({r[0], r[1], r[2]});
  }
  return 0;
}
template <int N>
constexpr MW_MODULE kMonitor = {ok, nullptr, nullptr, nullptr, nullptr, monitor_cmd<N>, nullptr};

rec_av_ctx_t* av_with_devices(int monitor_ids[3]) {
  g_windows.clear();
  g_rates.clear();
  g_on[0] = g_on[1] = true;
  int id = -1;
  EXPECT_EQ(mw_module_register_cell(MW_CELL_DISPLAY, &kDisplay, &id), 0);
  EXPECT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
  EXPECT_EQ(mw_monitor_register(&kMonitor<0>, &monitor_ids[0]), 0);
  EXPECT_EQ(mw_monitor_register(&kMonitor<1>, &monitor_ids[1]), 0);
  EXPECT_EQ(mw_monitor_register(&kMonitor<2>, &monitor_ids[2]), 0);
  uint32_t index = 9;
  EXPECT_EQ(rec_module_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_av_impl), mw_arg_of(&index)), 0);
  EXPECT_EQ(create_pipe(0), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rec_module_cmd(MW_REC_SET_MODULE_ID_1 + i, 1, static_cast<mw_arg>(monitor_ids[i])), 0);
  }
  return rec_av_ctx(0);
}

uint16_t round4(double v) { return static_cast<uint16_t>((static_cast<uint32_t>(v) + 3) / 4 * 4); }

}  // namespace

// The fit of a picture into each kind of display: a 4:3 LCD, 16:9 TV and
// HDMI, the display's own aspect, a display without a size and one of an
// aspect the recorder does not know.
TEST(RecVin, PreviewFitPerDisplayAspect) {
  struct Case {
    const char* what;
    uint16_t w, h;
    uint32_t aspect, src;
    float pixel;
    bool width_first;
  };
  const Case cases[] = {
      {"16:9 picture on the 4:3 LCD", 320, 240, 0x403, 0x1009, 1.0f, true},
      {"4:3 picture on the 4:3 LCD", 320, 240, 0x403, 0x403, 1.0f, true},
      {"4:3 picture on the 16:9 TV", 720, 480, 0x1009, 0x403, 1.185185f, false},
      {"16:9 picture on the 16:9 TV", 720, 480, 0x1009, 0x1009, 1.185185f, false},
      {"4:3 picture on 16:9 HDMI", 1920, 1080, 0x1009, 0x403, 1.0f, false},
      {"1:1 picture on the 4:3 LCD", 320, 240, 0x403, 0x101, 1.0f, false},
      {"3:2 picture on 16:9 HDMI", 1920, 1080, 0x1009, 0x302, 1.0f, false},
  };
  run([&] {
    for (const Case& k : cases) {
      const rec_disp_info_t d{k.w, k.h, k.aspect, k.pixel, 0, 2, 0};
      rec_pv_request_t q{};
      q.src_aspect = k.src;
      q.mode = 1;
      rec_fit_window(&d, &q);
      const uint32_t wu = k.src >> 8, hu = k.src & 0xff;
      uint16_t w = k.w, h = k.h, x = 0, y = 0;
      if (k.src != k.aspect) {
        if (k.width_first) {
          h = round4(hu * std::trunc(k.w * static_cast<double>(k.pixel)) / wu);
          y = static_cast<uint16_t>((k.h - h) / 2);
        } else {
          w = round4(wu * std::trunc(k.h / static_cast<double>(k.pixel)) / hu);
          x = static_cast<uint16_t>((k.w - w) / 2);
        }
      }
      EXPECT_EQ(q.w, w) << k.what;
      EXPECT_EQ(q.h, h) << k.what;
      EXPECT_EQ(q.x, x) << k.what;
      EXPECT_EQ(q.y, y) << k.what;
    }
    // The values the device's displays give: 320 x 180 at y 30 on the LCD,
    // 540 x 480 at x 90 on the TV, 1440 x 1080 at x 240 on HDMI.
    const rec_disp_info_t lcd{320, 240, 0x403, 1.0f, 0, 2, 0}, tv{720, 480, 0x1009, 1.185185f, 1, 1, 0};
    rec_pv_request_t q{};
    q.src_aspect = 0x1009;
    rec_fit_window(&lcd, &q);
    EXPECT_EQ((std::array<uint16_t, 4>{q.w, q.h, q.x, q.y}), (std::array<uint16_t, 4>{320, 180, 0, 30}));
    q.src_aspect = 0x403;
    q.mode = 1;
    rec_fit_window(&tv, &q);
    EXPECT_EQ((std::array<uint16_t, 4>{q.w, q.h, q.x, q.y}), (std::array<uint16_t, 4>{540, 480, 90, 0}));
    EXPECT_EQ(q.show, 1) << "interlaced TV, nothing held";
    EXPECT_EQ(q.type, 1);
    // No size: 720 x 480; an unknown aspect fits width first with its line.
    const rec_disp_info_t none{0, 0, 0, 1.0f, 0, 2, 0}, odd{500, 500, 0x505, 1.0f, 0, 2, 0};
    rec_fit_window(&none, &q);
    EXPECT_EQ((std::array<uint16_t, 4>{q.w, q.h, q.x, q.y}), (std::array<uint16_t, 4>{720, 480, 0, 0}));
    q.src_aspect = 0x1009;
    rec_fit_window(&odd, &q);
    EXPECT_EQ(q.w, 500);
    EXPECT_EQ(q.h, round4(9 * 500 / 16.0));
    EXPECT_NE(log().find("Unsupported device AR"), std::string::npos);
    // Through the display module's record.
    set_display(0, 0, 320, 240, 0x403, 1.0f, 2);
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_DISPLAY, &kDisplay, &id), 0);
    rec_pv_request_t r{};
    r.channel = 0;
    r.src_aspect = 0x1009;
    r.mode = 1;
    rec_calc_preview_window(&r);
    EXPECT_EQ((std::array<uint16_t, 4>{r.w, r.h, r.x, r.y}), (std::array<uint16_t, 4>{320, 180, 0, 30}));
    EXPECT_EQ(r.show, 0) << "a progressive display";
  });
}

// A video input mode change: the source, the pipeline's input values and
// the frame-rate records of the three monitors; 300 fps gives the first
// monitor {1, 50}, 120 fps {1, 60}.
TEST(RecVin, ModeChangeTellsTheMonitorsTheFrameRate) {
  run([&] {
    int mon[3];
    rec_av_ctx_t* c = av_with_devices(mon);
    set_display(0, 0, 320, 240, 0x403, 1.0f, 2);
    set_display(1, 2, 1920, 1080, 0x1009, 1.0f, 2);
    g_mode = img_sensor_mode_info_t{0x21, 7, 0, 30, 1920, 1080, {1, 2}, {0, 0}, 0x55};
    struct Case {
      uint32_t mode;
      std::array<uint32_t, 3> first;
      uint16_t rate;
    };
    const Case cases[] = {{21, {0, 1, 50}, 300}, {16, {0, 1, 60}, 120}, {5, {0, 1, 30}, 3}};
    for (const Case& k : cases) {
      g_rates.clear();
      rec_vin_request_t req{k.mode, 0, 1920u | 1080u << 16, 3u | 1u << 16, 0x1009, 0};
      ASSERT_EQ(rec_module_cmd(MW_REC_SET_VIN_MODE, 0, mw_arg_of(&req)), 0);
      EXPECT_EQ(rec_module.vin_mode, k.mode);
      EXPECT_EQ(rec_module.vin_source, 2);
      EXPECT_EQ(req.out_mode, 0x21);
      ASSERT_FALSE(g_rates[0].empty()) << k.mode;
      EXPECT_EQ(g_rates[0].back(), k.first) << k.mode;
      EXPECT_EQ(c->stream[0]->in_rate_code, k.mode >= 16 ? k.rate : 30);
      EXPECT_EQ(c->preview->vin_w, 1920);
      EXPECT_EQ(c->preview->vin_h, 1080);
      EXPECT_EQ(rec_module.device_aspect, 0x1009u);
      EXPECT_EQ(c->movie[0].aspect_x, 16);
    }
    // The third monitor has the sensor's own record {field, 1, 30}.
    EXPECT_EQ(g_rates[2].back(), (std::array<uint32_t, 3>{0, 1, 30}));
    // Modes 11 and 12 are the sensor in its own mode.
    rec_vin_request_t req{11, 0, 1920u | 1080u << 16, 3u | 1u << 16, 0x403, 0};
    ASSERT_EQ(rec_module_cmd(MW_REC_SET_VIN_MODE, 0, mw_arg_of(&req)), 0);
    EXPECT_EQ(rec_module.vin_source, 3);
    EXPECT_EQ(rec_module.clock_row, 7);
    EXPECT_EQ(c->movie[0].aspect_x, 4);
  });
}

// A change during a recording re-applies the preview and the video input
// and leaves the recording's video IAV object where it is.
TEST(RecVin, AChangeWhileRecordingKeepsTheVideoObject) {
  run([&] {
    int mon[3];
    rec_av_ctx_t* c = av_with_devices(mon);
    set_display(0, 0, 320, 240, 0x403, 1.0f, 2);
    set_display(1, 2, 1920, 1080, 0x1009, 1.0f, 2);
    g_mode = img_sensor_mode_info_t{0x21, 7, 0, 3, 1920, 1080, {1, 2}, {0, 0}, 0x55};
    c->stream[0]->iav_obj = 5;
    c->blk.state = 5;
    c->blk.recording = 1;
    rec_vin_request_t req{5, 0, 1440u | 1080u << 16, 3u | 1u << 16, 0x1009, 0};
    ASSERT_EQ(rec_module_cmd(MW_REC_SET_VIN_MODE, 0, mw_arg_of(&req)), 0);
    EXPECT_EQ(c->stream[0]->iav_obj, 5u);
    EXPECT_EQ(c->blk.vin_busy, 0);
    EXPECT_EQ(c->preview->enc_w, 1440);
    EXPECT_EQ(c->preview->enc_h, 1088);
    // The windows of both channels were handed to the display: channel 0
    // (4:3 LCD) shows the primary 16:9 picture letter-boxed.
    bool lcd = false;
    for (const auto& w : g_windows) {
      if (w[0] == 0 && w[1] == 320 && w[2] == 180) lcd = true;
    }
    EXPECT_TRUE(lcd);
    EXPECT_EQ(c->preview->preview[0].w, 320);
    EXPECT_EQ(c->preview->preview[0].h, 180);
    EXPECT_EQ(c->preview->preview[1].w, 1920);
    EXPECT_EQ(c->preview->preview[1].h, 1080);
    EXPECT_EQ(c->blk.disp_out[0] >> 4, 1) << "channel 0 shows the primary";
    EXPECT_EQ(c->blk.disp_out[1] >> 4, 2) << "channel 1 the secondary";
    // Directly, and once more idle: still the same object.
    EXPECT_EQ(rec_apply_vin(c), 0);
    c->blk.state = 0;
    EXPECT_EQ(rec_apply_vin(c), 0);
    EXPECT_EQ(c->stream[0]->iav_obj, 5u);
  });
}

// The DSP clock: the smallest entry of the row that reaches 115 % of the
// largest requirement.
TEST(RecVin, DspClockChoice) {
  run([&] {
    int mon[3];
    rec_av_ctx_t* c = av_with_devices(mon);
    c->preview->enc_w = 1440;
    c->preview->preview[0] = {320, 240, 0, 0, 3, 0};
    c->preview->preview[1] = {1920, 1080, 0, 0, 3, 1};
    c->stream[0]->rate_code = 3;
    c->stream[0]->scan = 1;
    struct Case {
      uint32_t row, W, B, C, vb;
    };
    const Case cases[] = {{2, 2200, 1, 1125, 5000}, {3, 2200, 1, 1125, 5000}, {0, 800, 1, 525, 5000},
                          {6, 2200, 2, 1125, 5000}, {2, 2200, 1, 1125, 500},  {5, 2200, 1, 1125, 5000}};
    for (const Case& k : cases) {
      const rec_clock_timing_t t{k.W, k.B, k.C, k.vb};
      const uint32_t got = rec_select_dsp_clock(k.row, c, &t);
      const uint64_t r0 = (k.C * k.W * k.B) >> 1;
      const uint64_t r1 = static_cast<uint64_t>(std::min<uint32_t>(k.W, 1920) * k.B * (60000.0 / 1001));
      const uint64_t r2 = 59ull * 1920 * 540;  // fields: the second preview's 1080 lines halved
      const uint64_t need = std::max({r0, r1, r2}) * 115 / 100;
      uint32_t want = 6;
      uint64_t best = UINT64_MAX;
      for (uint32_t i = 0; i < 7; ++i) {
        const uint64_t e = rec_dsp_clock_hz(k.row, i);
        if (e != 0 && e >= need && e - need < best) best = e - need, want = i;
      }
      if (k.vb < 1000 && best < 94000000) want = 3;
      EXPECT_EQ(got, want) << k.row << " " << k.W;
    }
  });
}

// The restart of the video input gives up after a bounded wait when the
// encoder does not reach timer mode; without the module's request it does
// nothing.
TEST(RecVin, TheRestartWaitsBounded) {
  run([&] {
    int mon[3];
    rec_av_ctx_t* c = av_with_devices(mon);
    EXPECT_EQ(rec_restart_vin(c), 0);
    rec_module.restart_vin = 1;
    const uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(rec_restart_vin(c), -1);
    EXPECT_LE(mwrig::now_ms() - t0, 2100u) << "1000 polls of at least 1 ms";
    EXPECT_NE(log().find("rec_restart_vin: the encoder did not reach timer mode"), std::string::npos);
    EXPECT_EQ(c->enc->restarted, 0);
  });
}

// Waiting for the encoder's timer-mode state ends after 5000 polls of
// 1 ms; a mode change to the current mode 11 with the DSP encoding and the
// configuration unchanged does nothing.
TEST(RecVin, WaitForTimerModeAndAnUnchangedModeChange) {
  run([&] {
    int mon[3];
    rec_av_ctx_t* c = av_with_devices(mon);
    const uint64_t t0 = mwrig::now_ms();
    EXPECT_EQ(rec_module_cmd(MW_REC_WAIT_ENC_UNKNOWN, 0, 0), -1);
    EXPECT_GE(mwrig::now_ms() - t0, 5000u);
    EXPECT_LE(mwrig::now_ms() - t0, 10010u) << "5000 polls of at least 1 ms";
    set_display(0, 0, 320, 240, 0x403, 1.0f, 2);
    g_mode = img_sensor_mode_info_t{0x21, 7, 0, 30, 1920, 1080, {1, 2}, {0, 0}, 0x55};
    rec_vin_request_t req{11, 0, 1920u | 1080u << 16, 3u | 1u << 16, 0x1009, 0};
    ASSERT_EQ(rec_module_cmd(MW_REC_SET_VIN_MODE, 0, mw_arg_of(&req)), 0);
    const uint8_t saved = iav_get_dsp_mode();
    iav_set_dsp_mode(0);
    g_rates.clear();
    c->preview->vin_w = 77;
    ASSERT_EQ(rec_module_cmd(MW_REC_SET_VIN_MODE, 0, mw_arg_of(&req)), 0);
    EXPECT_TRUE(g_rates[0].empty()) << "no pipeline was told";
    EXPECT_EQ(c->preview->vin_w, 77);
    iav_set_dsp_mode(saved);
  });
}

// A photo pipe beside the movie pipe: the module-level change reaches it
// too, and its preview follows the new encode size (the photo pipe keeps
// no movie records to re-time).
TEST(RecVin, APhotoPipeTakesTheModeChange) {
  run([&] {
    int mon[3];
    rec_av_ctx_t* av = av_with_devices(mon);
    set_display(0, 0, 320, 240, 0x403, 1.0f, 2);
    g_mode = img_sensor_mode_info_t{0x21, 7, 0, 3, 1920, 1080, {1, 2}, {0, 0}, 0x55};
    rec_photo_reset();
    uint32_t kind = 0, pipe = 0;
    ASSERT_EQ(rec_module_cmd(MW_REC_REGISTER_IMPL, mw_arg_of(&rec_photo_impl), mw_arg_of(&kind)), 0);
    ASSERT_EQ(rec_module_cmd(MW_REC_CREATE_PIPE, kind, mw_arg_of(&pipe)), 0);
    const photo_private_context* photo = rec_photo_ctx(0);
    ASSERT_NE(photo, nullptr);
    ASSERT_EQ(photo->pipe->movie, nullptr);
    rec_vin_request_t req{5, 0, 1280u | 720u << 16, 3u | 1u << 16, 0x1009, 0};
    ASSERT_EQ(rec_module_cmd(MW_REC_SET_VIN_MODE, 0, mw_arg_of(&req)), 0);
    EXPECT_EQ(photo->pipe->preview->enc_w, 1280);
    EXPECT_EQ(photo->pipe->preview->enc_h, 720);
    EXPECT_EQ(av->preview->enc_w, 1280);
  });
}
