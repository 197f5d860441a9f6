// Multi-scene pages through the IAV API: four pictures (three JPEGs and an
// H.264 I picture made by ffmpeg) composed into the quadrants of both
// outputs; a kept thumbnail drawn again over a whole page with a luma gain;
// a source that does not decode left out; the stop back to idle. Page
// luma is checked against the sources' own luma as ffmpeg decodes them.
// Thumbnails kept at their saving sizes and counts; the thumbnail warp's
// border, reflection and warp table pixel for pixel; a capture of the
// shown page read by djpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/iav/jpgbrc.h"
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

// Boots into DECODE_MODE, sets a JPEG object up (pages of 320 x 240 and
// 160 x 120 on a black background), channel 0's screen, then the
// multi-scene set-up ms; the object's id.
uint32_t open_pages(const dsp_multi_scene_setup_rec& ms) {
  EXPECT_EQ(dsp_boot(ENCODE_MODE), 0);
  EXPECT_EQ(change_dsp_mode(DECODE_MODE), 0);
  for (uint32_t id = 1; id <= 9; ++id)
    if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
  if (iav_buf_get_free_size() == 0) {
    EXPECT_EQ(iav_buf_pool_init(0x200000), 0);
  }
  iav_dec_api_reset();
  const uint32_t id = iavobj_create(256 * 1024, 32 * 32);
  EXPECT_NE(id, 0u);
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
  EXPECT_GE(iav_jpeg_decode_setup(&js), 0);
  IAV_VOUT_SETUP v{};
  v.frame_rate = 60;
  v.act_width = v.video_width = 320;
  v.act_height = v.video_height = 240;
  v.bg_y = 16, v.bg_u = v.bg_v = 128;
  EXPECT_EQ(iav_vout_setup(&v), 0);
  iavrig::settle(40);
  EXPECT_GE(iav_multi_scene_setup(&ms), 0);
  iavrig::settle(40);
  EXPECT_EQ(iavrig::model().state().dec_state, 9u) << "DEC_MULTISCENE_STATE";
  return id;
}

TEST(MultiScene, PagesOfScenesKeptThumbnailsAndALostSource) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  const Source src[4] = {make(40, false), make(120, false), make(200, false), make(160, true)};
  for (const Source& s : src) ASSERT_GT(s.luma, 0) << "ffmpeg could not make a source";
  iavrig::run({}, [&] {
    dsp_multi_scene_setup_rec ms{};
    ms.if_save_thumbnail = 1;
    ms.total_thumbnail = 4;
    const uint32_t id = open_pages(ms);
    if (::testing::Test::HasFailure()) return;
    const uint32_t base = get_bitbuffer_base(id);
    uint32_t addr[5];
    for (unsigned i = 0; i < 4; ++i) {
      addr[i] = base + i * 0x8000;
      std::memcpy(dram_ptr(addr[i]), src[i].bytes.data(), src[i].bytes.size());
    }
    addr[4] = base + 4 * 0x8000;  // not a picture
    std::memset(dram_ptr(addr[4]), 0x42, 4096);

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

// Luma of a kept thumbnail as a w x h picture (empty without one).
std::vector<uint8_t> kept_luma(unsigned type, uint32_t id, uint32_t* w = nullptr, uint32_t* h = nullptr) {
  const dsp::JpegYuv* k = iavrig::model().scenes().kept(type, id);
  if (!k) return {};
  if (w) *w = k->width;
  if (h) *h = k->height;
  std::vector<uint8_t> y(size_t(k->width) * k->height);
  const uint32_t w2 = (k->width + 1u) & ~1u;
  for (uint32_t r = 0; r < k->height; ++r) std::copy_n(&k->y[size_t(r) * w2], k->width, &y[size_t(r) * k->width]);
  return y;
}

// Luma of a rectangle of output 0's page.
std::vector<uint8_t> page_luma(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  IAV_DEC_PIC_INFO o{};
  if (iav_get_dec_pic_info(0, &o) != 0 || o.pitch == 0xffffffffu || x + w > o.width || y + h > o.height) return {};
  const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(o.y_addr));
  std::vector<uint8_t> out;
  for (uint32_t r = y; r < y + h; ++r)
    out.insert(out.end(), p + size_t(r) * o.pitch + x, p + size_t(r) * o.pitch + x + w);
  return out;
}

// One 0x5017 scene drawing a kept thumbnail (type, id) one to one at (x, y)
// of page 0, shown at once on a new page.
void draw_kept(unsigned type, uint32_t id, uint32_t w, uint32_t h, int16_t x, int16_t y) {
  dsp_multi_scene_decode_adv2_rec a{};
  a.total_scenes = a.scene_num = 1;
  a.end = 1;
  a.main_output_offset_x[0] = x;
  a.main_output_offset_y[0] = y;
  a.main_output_width[0] = uint16_t(w);
  a.main_output_height[0] = uint16_t(h);
  a.thumbnail_id[0] = id;
  a.thumbnail_type[0] = type;
  const uint32_t n0 = iav_get_dec_word30();
  unsigned pending = 0;
  ASSERT_GE(iav_multi_scene_decode_adv2(&a), 0);
  ASSERT_TRUE(wait_page(n0, &pending));
}

// 0x5014's saving fields: small thumbnails (type 0) kept at their saving
// size up to total_thumbnail + extra_total_thumbnail ids, large ones (type
// 1) at theirs up to total_large_thumbnail; a kept one drawn one to one is
// on the page pixel for pixel.
TEST(MultiScene, ThumbnailsKeptAtTheirSavingSizesUpToTheirCounts) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  const Source src[4] = {make(40, false), make(120, false), make(200, false), make(160, true)};
  for (const Source& s : src) ASSERT_GT(s.luma, 0) << "ffmpeg could not make a source";
  iavrig::run({}, [&] {
    dsp_multi_scene_setup_rec ms{};
    ms.if_save_thumbnail = 1;
    ms.total_thumbnail = 1;
    ms.extra_total_thumbnail = 1;
    ms.saving_thumbnail_width = 48;
    ms.saving_thumbnail_height = 36;
    ms.if_save_large_thumbnail = 1;
    ms.total_large_thumbnail = 1;
    ms.saving_large_thumbnail_width = 160;
    ms.saving_large_thumbnail_height = 120;
    const uint32_t id = open_pages(ms);
    if (::testing::Test::HasFailure()) return;
    const uint32_t base = get_bitbuffer_base(id);
    // Scenes (decode only): ids 1, 2 small, 3 large; then 4 small, 5 large.
    const struct {
      unsigned src, type;
      uint32_t id;
    } scenes[5] = {{0, 0, 1}, {1, 0, 2}, {2, 1, 3}, {3, 0, 4}, {0, 1, 5}};
    for (unsigned b = 0; b < 2; ++b) {
      dsp_multi_scene_decode_adv_rec a{};
      const unsigned n = b ? 2 : 3;
      a.total_scenes = a.scene_num = n;
      a.start_scene_num = b ? 3 : 0;
      a.end = 1;
      for (unsigned i = 0; i < n; ++i) {
        const auto& sc = scenes[3 * b + i];
        const uint32_t at = base + (3 * b + i) * 0x8000;
        std::memcpy(dram_ptr(at), src[sc.src].bytes.data(), src[sc.src].bytes.size());
        a.source_base[i] = at;
        a.source_size[i] = uint32_t(src[sc.src].bytes.size());
        a.source_type[i] = src[sc.src].type;
        a.thumbnail_id[i] = sc.id;
        a.thumbnail_type[i] = sc.type;
        a.decode_only[i] = 1;
      }
      const uint32_t n0 = iav_get_dec_word30();
      unsigned pending = 0;
      ASSERT_GE(iav_multi_scene_decode_adv(&a), 0);
      ASSERT_TRUE(wait_page(n0, &pending));
    }
    struct Want {
      unsigned type;
      uint32_t id, w, h;
      double luma;  // -1: not kept
    };
    const Want want[] = {{0, 1, 48, 36, src[0].luma},
                         {0, 2, 48, 36, src[1].luma},
                         {1, 3, 160, 120, src[2].luma},
                         {0, 4, 0, 0, -1},
                         {1, 5, 0, 0, -1},
                         {0, 3, 0, 0, -1}};
    for (const Want& k : want) {
      SCOPED_TRACE("type " + std::to_string(k.type) + " id " + std::to_string(k.id));
      uint32_t w = 0, h = 0;
      const std::vector<uint8_t> y = kept_luma(k.type, k.id, &w, &h);
      if (k.luma < 0) {
        EXPECT_TRUE(y.empty()) << "not kept";
        continue;
      }
      ASSERT_FALSE(y.empty());
      EXPECT_EQ(w, k.w);
      EXPECT_EQ(h, k.h);
      double sum = 0;
      for (uint8_t v : y) sum += v;
      EXPECT_NEAR(sum / double(y.size()), k.luma, 2.0);
    }
    draw_kept(0, 2, 48, 36, 20, 10);
    EXPECT_EQ(page_luma(20, 10, 48, 36), kept_luma(0, 2)) << "the kept picture one to one";
    draw_kept(1, 3, 160, 120, 100, 60);
    EXPECT_EQ(page_luma(100, 60, 160, 120), kept_luma(1, 3));
    ASSERT_GE(iav_h264_decode_stop(0), 0);
    iavrig::settle(60);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// 0x5016 on a kept thumbnail: a bordered copy with its reflection below at
// half luma, and a copy displaced two pixels left by a warp table; the
// results are kept under their new ids and drawn by later scenes.
TEST(MultiScene, ThumbnailWarpBorderMirrorAndWarpTables) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "needs ffmpeg (Debian package ffmpeg)";
  const std::string f = std::string(::testing::TempDir()) + "/iav_scene_" + std::to_string(getpid()) + "_pat.jpg";
  ASSERT_EQ(
      std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=96x72 -frames:v 1 -pix_fmt yuvj420p " + f).c_str()),
      0);
  const std::vector<uint8_t> pat = slurp(f);
  std::remove(f.c_str());
  ASSERT_FALSE(pat.empty());
  iavrig::run({}, [&] {
    dsp_multi_scene_setup_rec ms{};
    ms.if_save_thumbnail = 1;
    ms.total_thumbnail = 8;
    const uint32_t id = open_pages(ms);
    if (::testing::Test::HasFailure()) return;
    const uint32_t base = get_bitbuffer_base(id);
    std::memcpy(dram_ptr(base), pat.data(), pat.size());
    dsp_multi_scene_decode_rec r{};
    r.total_scenes = r.scene_num = 1;
    r.end = 1;
    r.source_base[0] = base;
    r.source_size[0] = uint32_t(pat.size());
    r.thumbnail_id[0] = 1;
    r.decode_only[0] = 1;
    uint32_t n0 = iav_get_dec_word30();
    unsigned pending = 0;
    ASSERT_GE(iav_multi_scene_decode(&r), 0);
    ASSERT_TRUE(wait_page(n0, &pending));
    const std::vector<uint8_t> orig = kept_luma(0, 1);
    ASSERT_EQ(orig.size(), 96u * 72);

    dsp_jpeg_decode_thumbnail_warp_rec w{};
    w.src_thm_id = 1;
    w.dst_thm_id = 7;
    w.if_draw_border = 1;
    w.border_y = 235;
    w.border_u = w.border_v = 128;
    w.if_mirror_effect = 1;
    w.mirror_height = 24;
    w.mirror_luma_gain = 64;
    ASSERT_GE(iav_jpeg_decode_thumbnail_warp(&w), 0);
    // A table of 2 x 2 points 128 pixels apart, all -2 pixels (1/16 units).
    void *tab = nullptr, *raw = nullptr;
    ASSERT_EQ(iav_buf_alloc(&tab, &raw, 64), 0);
    for (unsigned i = 0; i < 4; ++i) {
      const int16_t e = -32;
      std::memcpy(static_cast<uint8_t*>(tab) + 2 * i, &e, 2);
    }
    dsp_jpeg_decode_thumbnail_warp_rec v{};
    v.src_thm_id = 1;
    v.dst_thm_id = 8;
    v.horz_warp_control = 1;
    v.warp_horizontal_table_address = dram_bus(tab);
    v.grid_array_width = v.grid_array_height = 1;
    v.horz_grid_spacing_exponent = v.vert_grid_spacing_exponent = 3;
    ASSERT_GE(iav_jpeg_decode_thumbnail_warp(&v), 0);
    iavrig::settle(60);

    uint32_t ww = 0, wh = 0;
    const std::vector<uint8_t> bm = kept_luma(0, 7, &ww, &wh);
    ASSERT_EQ(ww, 96u);
    ASSERT_EQ(wh, 96u) << "72 rows and 24 of reflection";
    int bad_border = 0, bad_inside = 0, bad_mirror = 0;
    for (unsigned y = 0; y < 72; ++y)
      for (unsigned x = 0; x < 96; ++x) {
        const bool edge = x < 2 || x >= 94 || y < 2 || y >= 70;
        if (edge)
          bad_border += bm[y * 96 + x] != 235;
        else
          bad_inside += bm[y * 96 + x] != orig[y * 96 + x];
      }
    for (unsigned k = 0; k < 24; ++k)
      for (unsigned x = 0; x < 96; ++x) bad_mirror += bm[(72 + k) * 96 + x] != bm[(71 - k) * 96 + x] / 2;
    EXPECT_EQ(bad_border, 0);
    EXPECT_EQ(bad_inside, 0);
    EXPECT_EQ(bad_mirror, 0) << "row 72 + k is row 71 - k at half luma";

    const std::vector<uint8_t> sh = kept_luma(0, 8);
    ASSERT_EQ(sh.size(), orig.size());
    int bad_shift = 0;
    for (unsigned y = 0; y < 72; ++y)
      for (unsigned x = 0; x < 96; ++x) bad_shift += sh[y * 96 + x] != orig[y * 96 + (x >= 2 ? x - 2 : 0)];
    EXPECT_EQ(bad_shift, 0) << "every pixel samples two to its left (the edge repeated)";

    draw_kept(0, 7, 96, 96, 40, 40);
    EXPECT_EQ(page_luma(40, 40, 96, 96), bm) << "a later scene draws the result";
    iav_buf_free(tab);
    ASSERT_GE(iav_h264_decode_stop(0), 0);
    iavrig::settle(60);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

// The JPEGs of the still object's descriptors: types and bytes.
void take_captures(uint32_t still, std::vector<uint8_t>& types, std::vector<std::vector<uint8_t>>& jpegs) {
  for (uint32_t k = 1; k <= 3; ++k) {
    const uint32_t d = iavobj_peek_next_frame(still, k);
    if (!d) break;
    const uint32_t w2 = iavrig::rd(d + 8), w3 = iavrig::rd(d + 12);
    if ((w3 >> 8) == 0) break;
    types.push_back(uint8_t(w3 & 0xffu));
    const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(w2 | 0xc0000000u));
    jpegs.emplace_back(p, p + (w3 >> 8));
  }
}

// djpeg's luma of a JPEG at 1/denom: width, height, samples.
std::vector<uint8_t> djpeg_luma(const std::vector<uint8_t>& jpeg, unsigned denom, unsigned& w, unsigned& h) {
  const std::string base = std::string(::testing::TempDir()) + "/iav_scene_" + std::to_string(getpid()) + "_cap";
  std::ofstream(base + ".jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
  std::vector<uint8_t> out;
  w = h = 0;
  if (std::system(("djpeg -grayscale -scale 1/" + std::to_string(denom) + " -outfile " + base + ".pgm " + base + ".jpg")
                      .c_str()) == 0) {
    const std::vector<uint8_t> b = slurp(base + ".pgm");
    unsigned mx = 0;
    int n = 0;
    if (std::sscanf(reinterpret_cast<const char*>(b.data()), "P5 %u %u %u%n", &w, &h, &mx, &n) == 3 &&
        b.size() >= size_t(n) + 1 + size_t(w) * h)
      out.assign(b.begin() + n + 1, b.begin() + n + 1 + long(size_t(w) * h));
  }
  std::remove((base + ".jpg").c_str());
  std::remove((base + ".pgm").c_str());
  return out;
}

// 0x5012 in DEC_MULTISCENE_STATE codes the shown page: the main picture at
// the large capture size of 0x5014, thumbnail and screennail at theirs,
// three descriptors of the still object; djpeg reads them and the main
// picture is the page.
TEST(MultiScene, CaptureOfTheShownPage) {
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null && command -v djpeg >/dev/null"), 0)
      << "needs ffmpeg and djpeg (Debian packages ffmpeg, libjpeg-turbo-progs)";
  const Source src[4] = {make(40, false), make(120, false), make(200, false), make(160, true)};
  for (const Source& s : src) ASSERT_GT(s.luma, 0) << "ffmpeg could not make a source";
  iavrig::run({}, [&] {
    dsp_multi_scene_setup_rec ms{};
    ms.if_capture_large_size_thumbnail = 1;
    ms.large_thumbnail_pic_width = 640;
    ms.large_thumbnail_pic_height = 480;
    const uint32_t id = open_pages(ms);
    if (::testing::Test::HasFailure()) return;
    const uint32_t base = get_bitbuffer_base(id);
    dsp_multi_scene_decode_rec r{};
    r.total_scenes = r.scene_num = 4;
    r.end = 1;
    for (unsigned i = 0; i < 4; ++i) {
      const uint32_t at = base + i * 0x8000;
      std::memcpy(dram_ptr(at), src[i].bytes.data(), src[i].bytes.size());
      r.offset_x[i] = int16_t(i % 2 * 160);
      r.offset_y[i] = int16_t(i / 2 * 120);
      r.width[i] = 160;
      r.height[i] = 120;
      r.source_base[i] = at;
      r.source_size[i] = uint32_t(src[i].bytes.size());
      r.source_type[i] = src[i].type;
    }
    const uint32_t n0 = iav_get_dec_word30();
    unsigned pending = 0;
    ASSERT_GE(iav_multi_scene_decode(&r), 0);
    ASSERT_TRUE(wait_page(n0, &pending));
    const std::vector<uint8_t> page = page_luma(0, 0, 320, 240);
    ASSERT_EQ(page.size(), 320u * 240);

    const uint32_t still = iavobj_create(0x80000, 32 * 16);
    ASSERT_NE(still, 0u);
    dsp_capture_still_picture_rec c{};
    c.capture_multi_scene = 1;
    c.thumbnail_width = 160;
    c.thumbnail_height = 120;
    c.screennail_width = 320;
    c.screennail_height = 240;
    c.target_pic_width = 320;  // the page capture size of 0x5014 wins
    c.target_pic_height = 240;
    for (auto& q : c.quant) jpeg_make_qtables(q, 90);
    c.obj_id = still;
    ASSERT_EQ(iav_still_decode_setup(&c), 0);
    ASSERT_GE(iav_capture_still_picture(), 0);
    iavrig::settle(60);
    std::vector<uint8_t> types;
    std::vector<std::vector<uint8_t>> jpegs;
    take_captures(still, types, jpegs);
    ASSERT_EQ(types, (std::vector<uint8_t>{5, 6, 7}));
    const struct { unsigned w, h; } want[3] = {{640, 480}, {160, 120}, {320, 240}};
    for (unsigned i = 0; i < 3; ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      unsigned w = 0, h = 0;
      djpeg_luma(jpegs[i], 1, w, h);
      EXPECT_EQ(w, want[i].w);
      EXPECT_EQ(h, want[i].h);
    }
    unsigned w = 0, h = 0;
    const std::vector<uint8_t> half = djpeg_luma(jpegs[0], 2, w, h);
    ASSERT_EQ(half.size(), page.size());
    double se = 0;
    for (size_t i = 0; i < page.size(); ++i) se += (double(half[i]) - page[i]) * (double(half[i]) - page[i]);
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * double(page.size()) / std::max(se, 1.0)), 35.0)
        << "the main picture (at half size) is the page";
    const std::vector<uint8_t> scr = djpeg_luma(jpegs[2], 1, w, h);
    ASSERT_EQ(scr.size(), page.size());
    se = 0;
    for (size_t i = 0; i < page.size(); ++i) se += (double(scr[i]) - page[i]) * (double(scr[i]) - page[i]);
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * double(page.size()) / std::max(se, 1.0)), 35.0);
    ASSERT_GE(iav_h264_decode_stop(0), 0);
    iavrig::settle(60);
    EXPECT_EQ(iavobj_delete(still), 0);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

}  // namespace
