// Multi-scene pages through the IAV API: four pictures (three JPEGs and an
// H.264 I picture made by ffmpeg) composed into the quadrants of both
// outputs; a kept thumbnail drawn again over a whole page with a luma gain;
// a source that does not decode left out; the stop back to idle. Page
// luma is checked against the sources' own luma as ffmpeg decodes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/scene_unit.h"
#include "src/arch/arch.h"
#include "src/iav/dsp_ctl.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "tests/iav/iav_rig.h"

namespace {

constexpr uint32_t kW = 96, kH = 72;  // sources

std::vector<uint8_t> slurp(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Source {
  std::vector<uint8_t> bytes;
  double luma = 0;  // mean of the picture's luma as ffmpeg decodes it
  uint8_t type = 0;
};

// A flat grey picture coded by ffmpeg (JPEG, or H.264 Annex B), and its
// mean luma from ffmpeg's own decode (the Y plane, no conversion).
Source make(unsigned grey, bool h264) {
  const std::string base = std::string(::testing::TempDir()) + "/iav_scene_" + std::to_string(getpid()) + "_" +
                           std::to_string(grey) + (h264 ? ".264" : ".jpg");
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02x%02x%02x", grey, grey, grey);
  const std::string enc = h264 ? " -c:v libx264 -pix_fmt yuv420p -f h264 " : " -pix_fmt yuvj420p ";
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=" + std::string(hex) + ":s=" + std::to_string(kW) +
                          "x" + std::to_string(kH) + " -frames:v 1" + enc + base;
  Source s;
  s.type = h264 ? 1 : 0;
  if (std::system(cmd.c_str()) != 0) return s;
  s.bytes = slurp(base);
  const std::string raw = base + ".yuv";
  std::system(("ffmpeg -v error -y -i " + base + " -f rawvideo " + raw).c_str());
  const std::vector<uint8_t> y = slurp(raw);
  double sum = 0;
  for (uint32_t i = 0; i < kW * kH && i < y.size(); ++i) sum += y[i];
  s.luma = y.size() >= kW * kH ? sum / (kW * kH) : -1;
  std::remove(base.c_str());
  std::remove(raw.c_str());
  return s;
}

// Mean luma of a rectangle of an output (inset by 4 pixels); -1 without it.
double mean(uint32_t ch, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  IAV_DEC_PIC_INFO o{};
  if (iav_get_dec_pic_info(ch, &o) != 0 || o.pitch == 0xffffffffu || x + w > o.width || y + h > o.height) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(o.y_addr));
  double sum = 0;
  unsigned n = 0;
  for (uint32_t r = y + 4; r < y + h - 4; ++r)
    for (uint32_t c = x + 4; c < x + w - 4; ++c, ++n) sum += p[size_t(r) * o.pitch + c];
  return sum / n;
}

// Waits for the page (decoded_pic_number + 1, at most 2 s); the most jobs
// seen pending meanwhile.
bool wait_page(uint32_t n0, unsigned* pending_max) {
  *pending_max = 0;
  for (unsigned i = 0; i < 2000; ++i) {
    *pending_max = std::max(*pending_max, iav_get_jpeg_queue_counters() >> 16);
    if (iav_get_dec_word30() == n0 + 1) return true;
    dly_tsk(1);
  }
  return false;
}

TEST(MultiScene, PagesOfScenesKeptThumbnailsAndALostSource) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  const Source src[4] = {make(40, false), make(120, false), make(200, false), make(160, true)};
  for (const Source& s : src) ASSERT_GT(s.luma, 0) << "ffmpeg could not make a source";
  iavrig::run({}, [&] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
    for (uint32_t id = 1; id <= 9; ++id)
      if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_create(0x200000), 0);
    }
    iav_dec_api_reset();
    const uint32_t id = iavobj_create(256 * 1024, 32 * 32);
    ASSERT_NE(id, 0u);
    dsp_jpeg_decode_setup_rec js{};
    js.obj_id = id;
    js.background_y = 0x10;
    js.background_cb = js.background_cr = 0x80;
    js.max_vout_width = 320;
    js.max_vout_height = 240;
    js.vout0_win_width = 320;
    js.vout0_win_height = 240;
    js.vout1_win_width = 160;
    js.vout1_win_height = 120;
    ASSERT_GE(iav_jpeg_decode_setup(&js), 0);
    IAV_VOUT_SETUP v{};
    v.frame_rate = 60;
    v.act_width = v.video_width = 320;
    v.act_height = v.video_height = 240;
    v.bg_y = 16, v.bg_u = v.bg_v = 128;
    ASSERT_EQ(iav_vout_setup(&v), 0);
    iavrig::settle(40);
    const uint32_t base = get_bitbuffer_base(id);
    uint32_t addr[5];
    for (unsigned i = 0; i < 4; ++i) {
      addr[i] = base + i * 0x8000;
      std::memcpy(dram_ptr(addr[i]), src[i].bytes.data(), src[i].bytes.size());
    }
    addr[4] = base + 4 * 0x8000;  // not a picture
    std::memset(dram_ptr(addr[4]), 0x42, 4096);
    dsp_multi_scene_setup_rec ms{};
    ms.total_thumbnail = 4;
    ASSERT_GE(iav_multi_scene_setup(&ms), 0);
    iavrig::settle(40);
    ASSERT_EQ(iavrig::model().state().dec_state, 9u) << "DEC_MULTISCENE_STATE";

    // Page 1: the four sources in the quadrants of both outputs.
    dsp_multi_scene_decode_rec r{};
    r.total_scenes = 4;
    r.scene_num = 4;
    r.end = 1;
    for (unsigned i = 0; i < 4; ++i) {
      r.offset_x[i] = int16_t(i % 2 * 160);
      r.offset_y[i] = int16_t(i / 2 * 120);
      r.width[i] = 160;
      r.height[i] = 120;
      r.sec_offset_x[i] = int16_t(i % 2 * 80);
      r.sec_offset_y[i] = int16_t(i / 2 * 60);
      r.sec_width[i] = 80;
      r.sec_height[i] = 60;
      r.source_base[i] = addr[i];
      r.source_size[i] = uint32_t(src[i].bytes.size());
      r.source_type[i] = src[i].type;
      r.thumbnail_id[i] = i + 1;
    }
    uint32_t n0 = iav_get_dec_word30();
    unsigned pending = 0;
    ASSERT_GE(iav_multi_scene_decode(&r), 0);
    ASSERT_TRUE(wait_page(n0, &pending)) << "no page shown";
    EXPECT_GE(pending, 2u) << "scenes are jobs of their own periods";
    EXPECT_EQ(iav_get_jpeg_queue_counters() >> 16, 0u);
    for (unsigned i = 0; i < 4; ++i) {
      SCOPED_TRACE("scene " + std::to_string(i));
      EXPECT_NEAR(mean(0, i % 2 * 160, i / 2 * 120, 160, 120), src[i].luma, 2.0);
      EXPECT_NEAR(mean(1, i % 2 * 80, i / 2 * 60, 80, 60), src[i].luma, 2.0);
    }
    // The screen shows page 0.
    EXPECT_EQ(iavrig::model().vout_compose(0).width, 320u);

    // Page 2: thumbnail 2 kept from page 1 over the whole of both outputs,
    // at half its luma.
    dsp_multi_scene_decode_adv2_rec a2{};
    a2.total_scenes = 1;
    a2.scene_num = 1;
    a2.end = 1;
    a2.main_output_width[0] = 320;
    a2.main_output_height[0] = 240;
    a2.sec_output_width[0] = 160;
    a2.sec_output_height[0] = 120;
    a2.thumbnail_id[0] = 2;
    a2.luman_gain[0] = 64;
    n0 = iav_get_dec_word30();
    ASSERT_GE(iav_multi_scene_decode_adv2(&a2), 0);
    ASSERT_TRUE(wait_page(n0, &pending));
    EXPECT_NEAR(mean(0, 0, 0, 320, 240), src[1].luma / 2, 2.0);
    EXPECT_NEAR(mean(1, 0, 0, 160, 120), src[1].luma / 2, 2.0);

    // Page 3: a source that is no picture (left out, the background stays)
    // and the kept H.264 picture in the bottom right quadrant.
    dsp_multi_scene_decode_adv_rec a{};
    a.total_scenes = 2;
    a.scene_num = 2;
    a.end = 1;
    for (unsigned i = 0; i < 2; ++i) {
      a.main_output_offset_x[i] = int16_t(i * 160);
      a.main_output_offset_y[i] = int16_t(i * 120);
      a.main_output_width[i] = 160;
      a.main_output_height[i] = 120;
    }
    a.source_base[0] = addr[4];
    a.source_size[0] = 4096;
    a.thumbnail_id[0] = 9;
    a.thumbnail_id[1] = 4;
    n0 = iav_get_dec_word30();
    const uint32_t failed = iavrig::model().scenes().failed();
    ASSERT_GE(iav_multi_scene_decode_adv(&a), 0);
    ASSERT_TRUE(wait_page(n0, &pending));
    EXPECT_EQ(iavrig::model().scenes().failed(), failed + 1);
    EXPECT_NEAR(mean(0, 0, 0, 160, 120), 16.0, 0.5) << "background where the lost source was";
    EXPECT_NEAR(mean(0, 160, 120, 160, 120), src[3].luma, 2.0);
    EXPECT_NEAR(mean(0, 160, 0, 160, 120), 16.0, 0.5) << "a new page starts on the background";

    ASSERT_GE(iav_h264_decode_stop(0), 0);
    iavrig::settle(60);
    EXPECT_EQ(iavrig::model().state().dec_state, 0u);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

}  // namespace
