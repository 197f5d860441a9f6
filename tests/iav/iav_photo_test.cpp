// Photo playback through the IAV API on the DSP model: a JPEG loaded into
// the JPEG decode object is decoded (0x1005, 0x5005, 0x5003) and shown;
// the decoded picture equals djpeg's (luma byte for byte at the same DCT
// scale, colour within a PSNR bound), the rescaled outputs follow the
// windows, zoom, pan centre, rotation and warp tables, the outputs' flips
// and turns show on the screen once, a cross fade steps from the old
// picture to the new one, stops take the JPEG states, damaged pictures are
// counted, and captures from the shown picture (0x5012) and from a paused
// movie (0x5011) give JPEGs djpeg reads, announced as three descriptors of
// the still object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <string>
#include <unistd.h>
#include <vector>

#include "sim/dsp/dsp.h"
#include "sim/dsp/photo_unit.h"
#include "sim/dsp/vout.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_dec_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/iav/jpgbrc.h"
#include "src/mwcore/mqueue.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

bool have_tools() { return sh("(command -v djpeg && command -v cjpeg && command -v ffmpeg)") == 0; }
const char* kTools = "needs djpeg and cjpeg (libjpeg-turbo-progs) and ffmpeg";

std::string tmp(const std::string& name) {
  return std::string(::testing::TempDir()) + "/iav_photo_" + std::to_string(getpid()) + "_" + name;
}

std::vector<uint8_t> slurp(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A binary PGM or PPM: size and samples.
struct Pnm {
  unsigned w = 0, h = 0, comps = 0;
  std::vector<uint8_t> px;
};
Pnm read_pnm(const std::string& f) {
  Pnm p;
  const std::vector<uint8_t> b = slurp(f);
  if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6')) return p;
  p.comps = b[1] == '5' ? 1 : 3;
  size_t at = 2;
  unsigned v[3] = {};
  for (unsigned k = 0; k < 3; ++k) {
    while (at < b.size() && std::isspace(b[at])) ++at;
    while (at < b.size() && std::isdigit(b[at])) v[k] = v[k] * 10 + unsigned(b[at++] - '0');
  }
  ++at;
  p.w = v[0];
  p.h = v[1];
  if (at + size_t(p.w) * p.h * p.comps > b.size()) return {};
  p.px.assign(b.begin() + long(at), b.begin() + long(at + size_t(p.w) * p.h * p.comps));
  return p;
}

// A JPEG made by cjpeg from ffmpeg's test picture.
std::vector<uint8_t> make_jpeg(unsigned w, unsigned h, const std::string& sample, const std::string& name,
                               const std::string& source = "testsrc2=") {
  const std::string ppm = tmp(name + ".ppm"), jpg = tmp(name + ".jpg");
  std::vector<uint8_t> out;
  if (sh("ffmpeg -v error -y -f lavfi -i " + source + "size=" + std::to_string(w) + "x" + std::to_string(h) +
         " -frames:v 1 " + ppm) == 0 &&
      sh("cjpeg -quality 90 -sample " + sample + " -outfile " + jpg + " " + ppm) == 0)
    out = slurp(jpg);
  std::remove(ppm.c_str());
  std::remove(jpg.c_str());
  return out;
}

// djpeg's output of a JPEG (grey: the luma plane) at 1/denom, chroma
// repeated rather than smoothed (as the DSP keeps it).
Pnm djpeg(const std::vector<uint8_t>& jpeg, bool grey, unsigned denom) {
  const std::string jpg = tmp("d.jpg"), out = tmp(grey ? "d.pgm" : "d.ppm");
  std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
  Pnm p;
  if (sh("djpeg -nosmooth " + std::string(grey ? "-grayscale " : "") + "-scale 1/" + std::to_string(denom) +
         " -outfile " + out + " " + jpg) == 0)
    p = read_pnm(out);
  std::remove(jpg.c_str());
  std::remove(out.c_str());
  return p;
}

// A picture of the decode status read from DRAM: luma rows, and RGB from
// 4:2:2 by BT.601 full range (the JFIF conversion djpeg uses) or limited
// range (the screen's).
std::vector<uint8_t> luma_of(const IAV_DEC_PIC_INFO& p) {
  std::vector<uint8_t> y(size_t(p.width) * p.height);
  const uint8_t* s = static_cast<const uint8_t*>(dram_ptr(p.y_addr));
  for (uint32_t r = 0; r < p.height; ++r) std::memcpy(&y[size_t(r) * p.width], s + size_t(r) * p.pitch, p.width);
  return y;
}
std::vector<uint8_t> rgb_of(const IAV_DEC_PIC_INFO& p, bool limited = false) {
  std::vector<uint8_t> rgb(size_t(p.width) * p.height * 3);
  const uint8_t* ys = static_cast<const uint8_t*>(dram_ptr(p.y_addr));
  const uint8_t* uvs = static_cast<const uint8_t*>(dram_ptr(p.uv_addr));
  auto clip = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); };
  for (uint32_t r = 0; r < p.height; ++r)
    for (uint32_t x = 0; x < p.width; ++x) {
      const double k = limited ? 255.0 / 224.0 : 1.0;
      const double Y = limited ? (ys[size_t(r) * p.pitch + x] - 16.0) * 255.0 / 219.0 : ys[size_t(r) * p.pitch + x];
      const double cb = (uvs[size_t(r) * p.pitch + (x & ~1u)] - 128.0) * k;
      const double cr = (uvs[size_t(r) * p.pitch + (x | 1u)] - 128.0) * k;
      uint8_t* o = &rgb[(size_t(r) * p.width + x) * 3];
      o[0] = clip(Y + 1.402 * cr);
      o[1] = clip(Y - 0.344136 * cb - 0.714136 * cr);
      o[2] = clip(Y + 1.772 * cb);
    }
  return rgb;
}
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

uint32_t rd_err() { return dsp::le32(iav_dec_status() + 0x28); }

// Boots, enters DECODE_MODE and sets a JPEG decode object up.
uint32_t open_photo(uint32_t bits, const dsp_jpeg_decode_setup_rec& base_rec) {
  EXPECT_EQ(dsp_boot(ENCODE_MODE), 0);
  EXPECT_EQ(change_dsp_mode(DECODE_MODE), 0) << iavrig::take();
  for (uint32_t id = 1; id <= 9; ++id)
    if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
  if (iav_buf_get_free_size() == 0) {
    EXPECT_EQ(iav_buf_pool_init(0x200000), 0);
  }
  iav_dec_api_reset();
  const uint32_t id = iavobj_create(bits, 32 * 32);
  EXPECT_NE(id, 0u);
  dsp_jpeg_decode_setup_rec s = base_rec;
  s.obj_id = id;
  EXPECT_GE(iav_jpeg_decode_setup(&s), 0);
  // Channel 0's screen is output 0's window, its video plane the decoder.
  IAV_VOUT_SETUP v{};
  v.frame_rate = 60;
  v.act_width = v.video_width = s.vout0_win_width;
  v.act_height = v.video_height = s.vout0_win_height;
  v.bg_y = 16, v.bg_u = v.bg_v = 128;
  EXPECT_EQ(iav_vout_setup(&v), 0);
  iavrig::settle(40);
  return id;
}

dsp_jpeg_decode_setup_rec setup_rec(uint16_t w0, uint16_t h0, uint16_t w1, uint16_t h1) {
  dsp_jpeg_decode_setup_rec s{};
  s.background_y = 0x10;
  s.background_cb = s.background_cr = 0x80;
  s.max_vout_width = std::max(w0, w1);
  s.max_vout_height = std::max(h0, h1);
  s.vout0_win_width = w0;
  s.vout0_win_height = h0;
  s.vout1_win_width = w1;
  s.vout1_win_height = h1;
  return s;
}

// Writes the picture into the object from its base (or from `at` bytes
// before the ring's end, wrapping) and asks for its decode; waits for the
// decoded-picture counter as the photo player does (1 ms polls, 4900 ms).
int show(uint32_t id, const std::vector<uint8_t>& jpeg, uint8_t rot0 = 0, uint8_t rot1 = 0, uint32_t at_end = 0,
         bool already = false) {
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
  const uint32_t len = limit - base + 1;
  const uint32_t start = at_end ? limit + 1 - at_end : base;
  for (size_t i = 0; i < jpeg.size(); ++i) *static_cast<uint8_t*>(dram_ptr(base + (start - base + i) % len)) = jpeg[i];
  dsp_jpeg_decode_rec r{};
  r.bits_fifo_start = start;
  r.bits_fifo_end = base + uint32_t((start - base + jpeg.size()) % len);  // one past the last byte
  r.main_rotation = rot0;
  r.sec_rotation = rot1;
  r.already_decoded = already ? 1 : 0;
  const uint32_t n0 = iav_get_dec_word30();
  if (iav_jpeg_decode(&r) < 0) return -1;
  for (unsigned i = 0; i < 4900; ++i) {
    if (iav_get_dec_word30() == n0 + 1) return 0;
    dly_tsk(1);
  }
  return -1;
}

// The rescale block of the photo player: per output the display window
// and a zoom (16.16), the pan centre, the outputs' windows.
dsp_rescale_postproc_rec rescale(uint16_t cx, uint16_t cy, uint16_t w0, uint16_t h0, uint32_t z0, uint16_t w1,
                                 uint16_t h1, uint32_t z1) {
  dsp_rescale_postproc_rec r{};
  r.input_center_x = cx;
  r.input_center_y = cy;
  r.display_win_width = w0;
  r.display_win_height = h0;
  r.zoom_factor_x = r.zoom_factor_y = z0;
  r.sec_display_win_width = w1;
  r.sec_display_win_height = h1;
  r.sec_zoom_factor_x = r.sec_zoom_factor_y = z1;
  r.vout0_win_width = w0;
  r.vout0_win_height = h0;
  r.vout1_win_width = w1;
  r.vout1_win_height = h1;
  return r;
}

struct DecodeCase {
  const char* name;
  unsigned w, h;
  const char* sample;     // cjpeg -sample
  unsigned out_w, out_h;  // the largest output
  unsigned denom;         // the DCT scale the model should take
  // RGB PSNR against djpeg's: 4:4:4 pictures, and scaled ones (whose
  // chroma the library's scaled IDCT gives at full output size) lose half
  // their chroma columns in 4:2:2.
  double colour_db;
};
std::string case_name(const DecodeCase& c) { return c.name; }
VIREO_PARAM_PRINTER(DecodeCase)

class PhotoDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PhotoDecode, ShownPictureIsDjpegsPicture) {
  ASSERT_TRUE(have_tools()) << kTools;
  const DecodeCase& c = GetParam();
  const std::vector<uint8_t> jpeg = make_jpeg(c.w, c.h, c.sample, c.name);
  ASSERT_FALSE(jpeg.empty());
  const Pnm grey = djpeg(jpeg, true, c.denom), colour = djpeg(jpeg, false, c.denom);
  ASSERT_EQ(grey.w, c.w / c.denom);
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x80000, setup_rec(uint16_t(c.out_w), uint16_t(c.out_h), 0, 0));
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(iav_get_dec_state_locked(), 5u) << "DEC_JPEGSTILL_STATE after the set-up";
    EXPECT_EQ(iav_get_jpeg_queue_counters(), 0u) << "no decodes or multi-scene jobs queued yet";
    // Output 0 shows the picture at the decoded size, one to one.
    dsp_rescale_postproc_rec r = rescale(uint16_t(c.w / 2), uint16_t(c.h / 2), uint16_t(c.w / c.denom),
                                         uint16_t(c.h / c.denom), 0x10000u / c.denom, 0, 0, 0);
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg), 0) << "the decoded-picture counter did not advance";
    EXPECT_EQ(iavrig::model().photo().scale_denom(), c.denom);
    IAV_DEC_PIC_INFO src{}, out0{}, out1{};
    ASSERT_EQ(iav_get_dec_src_pic_info(&src), 0);
    ASSERT_EQ(src.width, grey.w);
    ASSERT_EQ(src.height, grey.h);
    EXPECT_EQ(luma_of(src), grey.px) << "luma byte for byte as djpeg -grayscale";
    EXPECT_GT(psnr(rgb_of(src), colour.px), c.colour_db) << "colour through 4:2:2";
    ASSERT_EQ(iav_get_dec_pic_info(0, &out0), 0);
    ASSERT_EQ(out0.width, grey.w);
    ASSERT_EQ(out0.height, grey.h);
    EXPECT_EQ(luma_of(out0), grey.px) << "output 0 at zoom 1 is the decoded picture";
    EXPECT_GT(psnr(rgb_of(out0), colour.px), c.colour_db);
    ASSERT_EQ(iav_get_dec_pic_info(1, &out1), 0);
    EXPECT_EQ(out1.pitch, 0xffffffffu) << "output 1 has no window";
    EXPECT_EQ(iav_get_jpeg_queue_counters() & 0xffffu, 0u);
    // Channel 0's screen shows output 0.
    const dsp::Dsp::Picture screen = iavrig::model().vout_compose(0);
    ASSERT_EQ(screen.width, out0.width);
    ASSERT_EQ(screen.height, out0.height);
    EXPECT_GT(psnr(screen.rgb, rgb_of(out0, true)), 40.0);
    EXPECT_EQ(rd_err(), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Pictures, PhotoDecode,
                         ::testing::Values(DecodeCase{"yuv420_320x240", 320, 240, "2x2", 320, 240, 1, 45},
                                           DecodeCase{"yuv422_320x240", 320, 240, "2x1", 320, 240, 1, 45},
                                           DecodeCase{"yuv444_250x150", 250, 150, "1x1", 250, 150, 1, 36},
                                           DecodeCase{"big_1280x960_in_320x240", 1280, 960, "2x2", 320, 240, 4, 26}),
                         vtest::CaseName());

// Luma of a channel's output as shown now.
std::vector<uint8_t> out_luma(unsigned ch) {
  IAV_DEC_PIC_INFO o{};
  if (iav_get_dec_pic_info(ch, &o) != 0 || o.pitch == 0xffffffffu) return {};
  return luma_of(o);
}

// Output 0 zooms by 2 around a pan centre; output 1 shows the picture a
// quarter turn clockwise at zoom 1 around the same centre, the background
// where the picture does not reach.
TEST(PhotoOutputs, ZoomPanCentreAndRotationPlaceThePicture) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::vector<uint8_t> jpeg = make_jpeg(320, 240, "2x1", "geo");
  ASSERT_FALSE(jpeg.empty());
  const Pnm g = djpeg(jpeg, true, 1);
  ASSERT_EQ(g.w, 320u);
  auto src = [&](unsigned x, unsigned y) { return int(g.px[y * 320 + x]); };
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x80000, setup_rec(320, 240, 240, 320));
    if (::testing::Test::HasFailure()) return;
    dsp_rescale_postproc_rec r = rescale(100, 80, 320, 240, 0x20000, 240, 320, 0x10000);
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg, 0, 1), 0);
    const std::vector<uint8_t> o0 = out_luma(0), o1 = out_luma(1);
    ASSERT_EQ(o0.size(), 320u * 240);
    ASSERT_EQ(o1.size(), 240u * 320);
    // Zoom 2: the visible part is 160 x 120 from (20, 20); even output
    // pixels hit picture pixels, odd ones lie half-way.
    int bad = 0;
    for (unsigned y = 0; y < 240; y += 2)
      for (unsigned x = 0; x < 320; x += 2) {
        bad += o0[y * 320 + x] != src(20 + x / 2, 20 + y / 2);
        bad += o0[y * 320 + x + 1] != (src(20 + x / 2, 20 + y / 2) + src(21 + x / 2, 20 + y / 2) + 1) / 2;
      }
    EXPECT_EQ(bad, 0) << "zoomed output 0";
    // Quarter turn: rotated picture R(x, y) = P(y, 239 - x), 240 x 320,
    // centred on (100, 80) of R: R's column 0 at output column 20, its row
    // 0 at output row 80.
    bad = 0;
    for (unsigned y = 0; y < 320; ++y)
      for (unsigned x = 0; x < 240; ++x) {
        const int rx = int(x) - 20, ry = int(y) - 80;
        const int want = rx < 0 || ry < 0 || ry >= 320 || rx >= 240 ? 0x10 : src(unsigned(ry), 239u - unsigned(rx));
        bad += o1[y * 240 + x] != want;
      }
    EXPECT_EQ(bad, 0) << "rotated output 1 with the background around it";
  });
}

// The picture in picture: output 1 as drawn scaled to half into a
// rectangle of output 0, which is otherwise as without it.
TEST(PhotoOutputs, PictureInPicture) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::vector<uint8_t> jpeg = make_jpeg(320, 240, "2x1", "geo");
  ASSERT_FALSE(jpeg.empty());
  std::vector<uint8_t> plain0, plain1, o0, o1;
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x80000, setup_rec(320, 240, 160, 120));
    if (::testing::Test::HasFailure()) return;
    dsp_rescale_postproc_rec r = rescale(160, 120, 320, 240, 0x10000, 160, 120, 0x8000);
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg), 0);
    plain0 = out_luma(0);
    plain1 = out_luma(1);
    r.pip_enable = 1;
    r.pip_x_offset = 200;
    r.pip_y_offset = 8;
    r.pip_x_size = 80;
    r.pip_y_size = 60;
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg, 0, 0, 0, true), 0);
    o0 = out_luma(0);
    o1 = out_luma(1);
  });
  ASSERT_EQ(plain0.size(), 320u * 240);
  ASSERT_EQ(plain1.size(), 160u * 120);
  ASSERT_EQ(o0.size(), plain0.size());
  EXPECT_EQ(o1, plain1);
  int bad = 0, pip_bad = 0;
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) {
      const int got = o0[y * 320 + x];
      if (x >= 200 && x < 280 && y >= 8 && y < 68) {
        const unsigned i = x - 200, j = y - 8;
        const int want = (o1[2 * j * 160 + 2 * i] + o1[2 * j * 160 + 2 * i + 1] + o1[(2 * j + 1) * 160 + 2 * i] +
                          o1[(2 * j + 1) * 160 + 2 * i + 1] + 2) /
                         4;
        pip_bad += std::abs(got - want) > 1;
      } else {
        bad += got != plain0[y * 320 + x];
      }
    }
  EXPECT_EQ(bad, 0) << "output 0 outside the rectangle";
  EXPECT_EQ(pip_bad, 0) << "output 1 at half size in the rectangle";
}

// A screen as RGB triplets.
using Rgb = std::vector<uint8_t>;
Rgb screen0() { return iavrig::model().vout_compose(0).rgb; }

struct FlipCase {
  const char* name;
  uint8_t flip;
};
std::string case_name(const FlipCase& c) { return c.name; }
VIREO_PARAM_PRINTER(FlipCase)
class PhotoFlip : public ::testing::TestWithParam<FlipCase> {};

// vout0_flip is the video plane's: the screen is the plain screen mirrored
// and/or upside down, also after the firmware sends its copy of the video
// record again (the flip applies once), and the output picture itself
// stays as drawn.
TEST_P(PhotoFlip, ScreenIsThePlainScreenFlippedOnce) {
  ASSERT_TRUE(have_tools()) << kTools;
  const FlipCase& c = GetParam();
  const std::vector<uint8_t> jpeg = make_jpeg(320, 240, "2x1", "flip");
  ASSERT_FALSE(jpeg.empty());
  Rgb plain, flipped, again;
  std::vector<uint8_t> out_plain, out_flipped;
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x80000, setup_rec(320, 240, 0, 0));
    if (::testing::Test::HasFailure()) return;
    dsp_rescale_postproc_rec r = rescale(160, 120, 320, 240, 0x10000, 0, 0, 0);
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg), 0);
    plain = screen0();
    out_plain = out_luma(0);
    r.vout0_flip = c.flip;
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg, 0, 0, 0, true), 0);
    flipped = screen0();
    out_flipped = out_luma(0);
    ASSERT_EQ(iav_vout_set_flip(c.flip, 0, 1), 0);
    iavrig::settle(60);
    again = screen0();
  });
  ASSERT_EQ(plain.size(), 320u * 240 * 3);
  ASSERT_EQ(flipped.size(), plain.size());
  EXPECT_EQ(out_flipped, out_plain) << "the output picture is not flipped itself";
  int bad = 0;
  for (unsigned y = 0; y < 240; ++y)
    for (unsigned x = 0; x < 320; ++x) {
      const unsigned sx = c.flip & 1u ? 319 - x : x, sy = c.flip & 2u ? 239 - y : y;
      bad += std::memcmp(&flipped[(y * 320 + x) * 3], &plain[(sy * 320 + sx) * 3], 3) != 0;
    }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(again, flipped) << "the video record sent again flips once";
}

INSTANTIATE_TEST_SUITE_P(Flips, PhotoFlip,
                         ::testing::Values(FlipCase{"mirror", 1}, FlipCase{"upside_down", 2}, FlipCase{"both", 3}),
                         vtest::CaseName());

struct TurnCase {
  const char* name;
  uint8_t rot;
  unsigned w, h;  // a picture that fills the turned output one to one
};
std::string case_name(const TurnCase& c) { return c.name; }
VIREO_PARAM_PRINTER(TurnCase)
class PhotoTurn : public ::testing::TestWithParam<TurnCase> {};

// vout0_rotate turns the video plane: the output is drawn with its sides
// swapped for a quarter turn and the screen turns it, so a grey picture
// shown that way gives the same screen as the picture turned by its own
// main_rotation into the plain output.
TEST_P(PhotoTurn, TurnedPlaneShowsWhatATurnedPictureShows) {
  ASSERT_TRUE(have_tools()) << kTools;
  const TurnCase& c = GetParam();
  const std::vector<uint8_t> jpeg = make_jpeg(c.w, c.h, "1x1 -grayscale", std::string("turn_") + c.name);
  ASSERT_FALSE(jpeg.empty());
  Rgb by_picture, by_plane;
  IAV_DEC_PIC_INFO drawn{};
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x80000, setup_rec(320, 240, 0, 0));
    if (::testing::Test::HasFailure()) return;
    dsp_rescale_postproc_rec r = rescale(0, 0, 320, 240, 0x10000, 0, 0, 0);
    r.display_win_width = r.display_win_height = 0;  // fitted whole
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg, c.rot), 0);
    by_picture = screen0();
    r.vout0_rotate = c.rot;
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg, 0), 0);
    by_plane = screen0();
    ASSERT_EQ(iav_get_dec_pic_info(0, &drawn), 0);
  });
  const bool quarter = c.rot == 1 || c.rot == 2;
  EXPECT_EQ(drawn.width, quarter ? 240u : 320u);
  EXPECT_EQ(drawn.height, quarter ? 320u : 240u);
  ASSERT_EQ(by_picture.size(), 320u * 240 * 3);
  EXPECT_TRUE(by_plane == by_picture) << "screens differ";
}

INSTANTIATE_TEST_SUITE_P(Turns, PhotoTurn,
                         ::testing::Values(TurnCase{"clockwise", 1, 240, 320},
                                           TurnCase{"counter_clockwise", 2, 240, 320}, TurnCase{"half", 3, 320, 240},
                                           TurnCase{"mirrored", 4, 320, 240}),
                         vtest::CaseName());

// Warp tables on output 0 at zoom 1: a constant table moves the picture by
// whole pixels (8 right, 4 up in what is sampled), and a table of
// alternating columns 0 and 4 pixels moves each column by the grid's
// interpolation; the background where the sample leaves the picture.
TEST(PhotoOutputs, WarpTablesDisplaceTheSamples) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::vector<uint8_t> jpeg = make_jpeg(320, 240, "2x1", "warp");
  ASSERT_FALSE(jpeg.empty());
  const Pnm g = djpeg(jpeg, true, 1);
  ASSERT_EQ(g.w, 320u);
  auto src = [&](int x, int y) { return x < 0 || y < 0 || x >= 320 || y >= 240 ? 0x10 : int(g.px[y * 320 + x]); };
  std::vector<uint8_t> shifted, ramp;
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x80000, setup_rec(320, 240, 0, 0));
    if (::testing::Test::HasFailure()) return;
    // Grids 32 pixels apart (exponent 1): 11 x 9 points cover 320 x 240.
    void *h = nullptr, *hraw = nullptr, *v = nullptr, *vraw = nullptr;
    ASSERT_EQ(iav_buf_alloc(&h, &hraw, 11 * 9 * 2), 0);
    ASSERT_EQ(iav_buf_alloc(&v, &vraw, 11 * 9 * 2), 0);
    auto fill = [](void* t, int16_t even, int16_t odd) {
      for (unsigned r = 0; r < 9; ++r)
        for (unsigned c = 0; c < 11; ++c) {
          const int16_t e = c % 2 ? odd : even;
          std::memcpy(static_cast<uint8_t*>(t) + 2 * (r * 11 + c), &e, 2);
        }
    };
    dsp_rescale_postproc_rec r = rescale(160, 120, 320, 240, 0x10000, 0, 0, 0);
    r.warp_horizontal_table_address = dram_bus(h);
    r.warp_vertical_table_address = dram_bus(v);
    r.grid_array_width = r.vert_warp_grid_array_width = 10;
    r.grid_array_height = r.vert_warp_grid_array_height = 8;
    r.horz_grid_spacing_exponent = r.vert_grid_spacing_exponent = 1;
    r.vert_warp_horz_grid_spacing_exponent = r.vert_warp_vert_grid_spacing_exponent = 1;
    fill(h, 8 * 16, 8 * 16);
    fill(v, -4 * 16, -4 * 16);
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg), 0);
    shifted = out_luma(0);
    fill(h, 0, 4 * 16);
    r.warp_vertical_table_address = 0;
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg, 0, 0, 0, true), 0);
    ramp = out_luma(0);
    iav_buf_free(h);
    iav_buf_free(v);
  });
  ASSERT_EQ(shifted.size(), 320u * 240);
  ASSERT_EQ(ramp.size(), 320u * 240);
  int bad = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) bad += shifted[y * 320 + x] != src(x + 8, y - 4);
  EXPECT_EQ(bad, 0) << "constant displacement";
  // Between columns 32 pixels apart the displacement runs linearly between
  // 0 and 4 pixels: whole pixels every 8 columns.
  bad = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; x += 8) {
      const int c = x / 32, f = x % 32;
      const int e0 = c % 2 ? 64 : 0, e1 = (c + 1) % 2 ? 64 : 0;
      const int d = (e0 + (e1 - e0) * f / 32) / 16;
      bad += ramp[y * 320 + x] != src(x + d, y);
    }
  EXPECT_EQ(bad, 0) << "interpolated displacement";
}

// A cross fade of 4 frames from alpha 255 in steps of 64: the old picture
// weighs 255, 191, 127, 63 in the periods after the new decode, then the
// new picture alone.
TEST(PhotoOutputs, CrossFadeStepsFromTheOldPictureToTheNewOne) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::vector<uint8_t> black = make_jpeg(64, 32, "2x2", "black", "color=c=black:");
  const std::vector<uint8_t> white = make_jpeg(64, 32, "2x2", "white", "color=c=white:");
  ASSERT_FALSE(black.empty());
  ASSERT_FALSE(white.empty());
  iavrig::run({}, [&] {
    dsp_jpeg_decode_setup_rec s = setup_rec(64, 32, 0, 0);
    s.cross_fade_alpha_start = 255;
    s.cross_fade_alpha_step = 64;
    s.cross_fade_total_frames = 4;
    const uint32_t id = open_photo(0x10000, s);
    if (::testing::Test::HasFailure()) return;
    dsp_rescale_postproc_rec r = rescale(32, 16, 64, 32, 0x10000, 0, 0, 0);
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, black), 0);
    const uint8_t y0 = out_luma(0).at(0);
    ASSERT_EQ(show(id, white), 0);
    std::vector<int> seen{int(out_luma(0).at(0))};
    for (unsigned i = 0; i < 8; ++i) {
      ASSERT_EQ(iav_wait_event_c(1, 100), 0);
      const int v = out_luma(0).at(0);
      if (v != seen.back()) seen.push_back(v);
    }
    const int y1 = 255;
    std::vector<int> want;
    for (int a : {255, 191, 127, 63}) want.push_back((a * y0 + (255 - a) * y1 + 127) / 255);
    want.push_back(y1);
    EXPECT_EQ(seen, want);
  });
}

// Stops in the JPEG states: keeping the picture (DEC_TRANSITION_5_TO_6,
// then DEC_JPEGSTILL_IDLE_STATE, where a new decode is taken), then
// removing it (DEC_TRANSITION_5_TO_0, then DEC_IDLE_STATE, no output).
TEST(PhotoStates, StopKeepsOrRemovesThePicture) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::vector<uint8_t> jpeg = make_jpeg(64, 32, "2x2", "stop");
  ASSERT_FALSE(jpeg.empty());
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x10000, setup_rec(64, 32, 0, 0));
    if (::testing::Test::HasFailure()) return;
    ASSERT_EQ(show(id, jpeg), 0);
    std::vector<unsigned> states;
    auto watch = [&](unsigned periods) {
      for (unsigned i = 0; i < periods; ++i) {
        iav_wait_event_c(1, 100);
        const unsigned st = iav_get_dec_state_locked();
        if (states.empty() || states.back() != st) states.push_back(st);
      }
    };
    ASSERT_GE(iav_h264_decode_stop(1), 0);
    watch(5);
    EXPECT_EQ(states, (std::vector<unsigned>{8, 6}));
    EXPECT_FALSE(out_luma(0).empty()) << "the picture stays";
    ASSERT_EQ(show(id, jpeg), 0) << "a decode in DEC_JPEGSTILL_IDLE_STATE";
    EXPECT_EQ(iav_get_dec_state_locked(), 5u);
    states.clear();
    ASSERT_GE(iav_h264_decode_stop(0), 0);
    watch(5);
    EXPECT_EQ(states, (std::vector<unsigned>{7, 0}));
    EXPECT_TRUE(out_luma(0).empty()) << "the picture is gone";
    EXPECT_EQ(iav_h264_decode_stop(0), -1) << "nothing to stop in DEC_IDLE_STATE";
  });
}

// A damaged picture is counted (error status 2) and nothing new is shown;
// a picture that runs across the ring's end is read around it.
TEST(PhotoErrors, DamagedPictureCountedWrappedPictureRead) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::vector<uint8_t> jpeg = make_jpeg(320, 240, "2x2", "wrap");
  ASSERT_GT(jpeg.size(), 4000u);
  const Pnm g = djpeg(jpeg, true, 1);
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x10000, setup_rec(320, 240, 0, 0));
    if (::testing::Test::HasFailure()) return;
    dsp_rescale_postproc_rec r = rescale(160, 120, 320, 240, 0x10000, 0, 0, 0);
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    std::vector<uint8_t> junk(3000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
    EXPECT_EQ(show(id, junk), -1) << "no picture decoded";
    EXPECT_EQ(rd_err(), 1u);
    EXPECT_EQ(dsp::le32(iav_dec_status() + 0x24), 2u) << "error_status";
    EXPECT_TRUE(out_luma(0).empty());
    ASSERT_EQ(show(id, jpeg, 0, 0, 1000), 0) << "1000 bytes before the end, the rest from the base";
    EXPECT_EQ(out_luma(0), g.px);
    EXPECT_EQ(dsp::le32(iav_dec_status() + 0x24), 0u);
  });
}

// The decode header's still buffers, redirected by the firmware, receive
// the decoded picture and the outputs; restored, the DSP's own are used.
TEST(PhotoBuffers, TheDecodeHeaderNamesWhereThePicturesGo) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::vector<uint8_t> jpeg = make_jpeg(64, 32, "2x2", "buf");
  ASSERT_FALSE(jpeg.empty());
  const Pnm g = djpeg(jpeg, true, 1);
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x10000, setup_rec(64, 32, 0, 0));
    if (::testing::Test::HasFailure()) return;
    void *sb = nullptr, *sraw = nullptr, *fb = nullptr, *fraw = nullptr;
    ASSERT_EQ(iav_buf_alloc(&sb, &sraw, 0x2000), 0);
    ASSERT_EQ(iav_buf_alloc(&fb, &fraw, 0x2000), 0);
    const uint32_t sa = dram_bus(sb), fa = dram_bus(fb);
    ASSERT_EQ(dsp_set_still_dec_buf(sa, 0x2000, fa), 0);
    ASSERT_EQ(dsp_set_still_frame_size(0x2000), 0);
    ASSERT_EQ(show(id, jpeg), 0);
    IAV_DEC_PIC_INFO src{}, out{};
    ASSERT_EQ(iav_get_dec_src_pic_info(&src), 0);
    ASSERT_EQ(iav_get_dec_pic_info(0, &out), 0);
    EXPECT_EQ(src.y_addr & 0x1fffffffu, sa & 0x1fffffffu);
    EXPECT_EQ(out.y_addr & 0x1fffffffu, fa & 0x1fffffffu);
    EXPECT_EQ(luma_of(src), g.px);
    // A buffer too small for the picture: not shown, counted.
    ASSERT_EQ(dsp_set_still_dec_buf(sa, 64, fa), 0);
    EXPECT_EQ(show(id, jpeg), -1);
    EXPECT_EQ(rd_err(), 1u);
    ASSERT_EQ(dsp_set_still_dec_buf(0xffffffffu, 0xffffffffu, 0xffffffffu), 0);
    ASSERT_EQ(dsp_set_still_frame_size(0xffffffffu), 0);
    ASSERT_EQ(show(id, jpeg), 0);
    ASSERT_EQ(iav_get_dec_src_pic_info(&src), 0);
    EXPECT_NE(src.y_addr & 0x1fffffffu, sa & 0x1fffffffu) << "the DSP's own buffer again";
    EXPECT_EQ(luma_of(src), g.px);
    iav_buf_free(sb);
    iav_buf_free(fb);
  });
}

// The quantisation tables djpeg -verbose -verbose reports, natural order.
std::vector<std::vector<int>> dqt_of(const std::vector<uint8_t>& jpeg) {
  const std::string jpg = tmp("q.jpg"), txt = tmp("q.txt");
  std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
  std::system(("djpeg -verbose -verbose -outfile /dev/null " + jpg + " 2>" + txt).c_str());
  std::vector<std::vector<int>> t;
  std::ifstream in(txt);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Define Quantization Table") == std::string::npos) continue;
    t.emplace_back();
    for (int r = 0; r < 8 && std::getline(in, line); ++r) {
      std::istringstream l(line);
      int v;
      while (l >> v) t.back().push_back(v);
    }
  }
  std::remove(jpg.c_str());
  std::remove(txt.c_str());
  return t;
}
constexpr uint8_t kZz[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
// 128 bytes of zig-zag tables in natural order, luminance then chrominance.
std::vector<std::vector<int>> natural(const uint8_t* z) {
  std::vector<std::vector<int>> t(2, std::vector<int>(64));
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 64; ++i) t[k][kZz[i]] = z[64 * k + i];
  return t;
}

// The JPEGs of the still object's descriptors (types 5, 6, 7 in order).
struct Taken {
  std::vector<uint8_t> type;
  std::vector<std::vector<uint8_t>> jpeg;
};
Taken take_three(uint32_t still) {
  Taken t;
  for (uint32_t k = 1; k <= 3; ++k) {
    const uint32_t d = iavobj_peek_next_frame(still, k);
    if (!d) break;
    const uint32_t w2 = *static_cast<const uint32_t*>(dram_ptr(d + 8));
    const uint32_t w3 = *static_cast<const uint32_t*>(dram_ptr(d + 12));
    if ((w3 >> 8) == 0) break;
    t.type.push_back(uint8_t(w3 & 0xffu));
    const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(w2));
    t.jpeg.emplace_back(p, p + (w3 >> 8));
  }
  return t;
}

// Width x height of a JPEG (djpeg's PGM).
std::pair<unsigned, unsigned> size_of(const std::vector<uint8_t>& jpeg) {
  const Pnm p = djpeg(jpeg, true, 1);
  return {p.w, p.h};
}

// A still capture of the shown photograph: main picture at the target
// size, a letterboxed thumbnail and screennail with their own tables, as
// three descriptors of the still object announced with 0xa2000001 {3};
// the captured main picture, shown again, is the picture djpeg reads.
TEST(PhotoCapture, StillFromTheShownPhotograph) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::vector<uint8_t> jpeg = make_jpeg(320, 180, "2x1", "wide");
  ASSERT_FALSE(jpeg.empty());
  const Pnm g = djpeg(jpeg, true, 1);
  iavrig::run({}, [&] {
    const uint32_t id = open_photo(0x40000, setup_rec(320, 180, 0, 0));
    if (::testing::Test::HasFailure()) return;
    dsp_rescale_postproc_rec r = rescale(160, 90, 320, 180, 0x10000, 0, 0, 0);
    ASSERT_GE(iav_rescale_postproc(&r), 0);
    ASSERT_EQ(show(id, jpeg), 0);
    const uint32_t still = iavobj_create(0x80000, 32 * 16);
    ASSERT_NE(still, 0u);
    dsp_capture_still_picture_rec c{};
    c.thumbnail_width = 160;
    c.thumbnail_height = 120;
    c.thumbnail_letterbox_strip_height = 15;  // (120 - 160 * 180 / 320) / 2
    c.thumbnail_letterbox_strip_y = 0x10;
    c.thumbnail_letterbox_strip_cb = c.thumbnail_letterbox_strip_cr = 0x80;
    c.screennail_width = 320;
    c.screennail_height = 240;
    c.screennail_letterbox_strip_height = 30;
    c.screennail_letterbox_strip_y = 0xeb;
    c.screennail_letterbox_strip_cb = c.screennail_letterbox_strip_cr = 0x80;
    c.target_pic_width = 320;
    c.target_pic_height = 180;
    jpeg_make_qtables(c.quant[0], 92);
    jpeg_make_qtables(c.quant[1], 60);
    jpeg_make_qtables(c.quant[2], 75);
    c.obj_id = still;
    EXPECT_EQ(iav_capture_still_picture(), -1) << "not set up";
    ASSERT_EQ(iav_still_decode_setup(&c), 0);
    const ER_ID q = acre_mqueue(16);
    ASSERT_GT(q, 0);
    ASSERT_EQ(iavobj_set_frame_thresh(int16_t(q), still, 1), 0);
    ASSERT_GE(iav_capture_still_picture(), 0);
    iavrig::settle(60);
    uint32_t code = 0, p1 = 0, p2 = 0;
    ASSERT_EQ(prcv_mqueue(ID(q), &code, &p1, &p2), 0);
    EXPECT_EQ(code, 0xa2000001u);
    EXPECT_EQ(p1, 3u);
    const Taken t = take_three(still);
    ASSERT_EQ(t.type, (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(size_of(t.jpeg[0]), (std::pair<unsigned, unsigned>{320, 180}));
    EXPECT_EQ(size_of(t.jpeg[1]), (std::pair<unsigned, unsigned>{160, 120}));
    EXPECT_EQ(size_of(t.jpeg[2]), (std::pair<unsigned, unsigned>{320, 240}));
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(dqt_of(t.jpeg[i]), natural(c.quant[i])) << "tables of picture " << i;
    EXPECT_GT(psnr(djpeg(t.jpeg[0], true, 1).px, g.px), 35.0) << "the main picture is the shown photograph";
    const Pnm thumb = djpeg(t.jpeg[1], true, 1), screen = djpeg(t.jpeg[2], true, 1);
    for (unsigned y : {0u, 7u, 112u, 119u}) EXPECT_NEAR(thumb.px[y * 160 + 80], 0x10, 3) << "thumbnail strip row " << y;
    for (unsigned y : {0u, 20u, 215u, 239u})
      EXPECT_NEAR(screen.px[y * 320 + 160], 0xeb, 3) << "screennail strip row " << y;
    // The captured main picture, written by this system, decoded again.
    const std::vector<uint8_t> mine = t.jpeg[0];
    ASSERT_EQ(show(id, mine), 0);
    IAV_DEC_PIC_INFO src{};
    ASSERT_EQ(iav_get_dec_src_pic_info(&src), 0);
    EXPECT_EQ(luma_of(src), djpeg(mine, true, 1).px);
  });
}

// A picture captured from a paused movie (0x5011): the main picture at the
// target size, thumbnail and screennail in their areas of the still
// object, sizes in the decode status; the main picture is the movie's
// picture on the screen.
TEST(PhotoCapture, VideoPictureFromAPausedMovie) {
  ASSERT_TRUE(have_tools()) << kTools;
  const std::string file = tmp("movie.264");
  VTEST_ASSERT_TOOL_RUNS("ffmpeg", "ffmpeg",
                         "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 10 -pix_fmt yuv420p "
                         "-c:v libx264 -bf 0 -f h264 " +
                             file);
  std::vector<uint8_t> movie = slurp(file);
  std::remove(file.c_str());
  movie.insert(movie.end(), {0, 0, 0, 1, 0x0a});
  iavrig::run({}, [&] {
    ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
    ASSERT_EQ(change_dsp_mode(DECODE_MODE), 0);
    if (iav_buf_get_free_size() == 0) {
      ASSERT_EQ(iav_buf_pool_init(0x200000), 0);
    }
    iav_dec_api_reset();
    const uint32_t dec = iavobj_create(0x20000, 32 * 32);
    ASSERT_NE(dec, 0u);
    dsp_h264_decode_setup_rec s{};
    s.obj_id1 = dec;
    s.selector = 1;
    ASSERT_GE(iav_h264_decode_setup(&s), 0);
    iavrig::settle(40);
    const uint32_t base = get_bitbuffer_base(dec);
    std::memcpy(dram_ptr(base), movie.data(), movie.size());
    dsp_h264_decode_rec d{};
    d.bits_fifo_start = base;
    d.bits_fifo_end = base + uint32_t(movie.size()) - 1;
    d.num_pics = 10;
    ASSERT_GE(iav_h264_decode(&d), 0);
    iavrig::settle(17 * 5);
    ASSERT_GE(set_video_trick_play(PLAYBACK_PAUSE), 0);
    iavrig::settle(40);
    const uint32_t y = dsp::le32(iav_dec_status() + 0x10);
    ASSERT_NE(y, 0u) << "a picture on the screen";
    std::vector<uint8_t> shown(320 * 240);
    std::memcpy(shown.data(), dram_ptr(y | 0xc0000000u), shown.size());  // pitch 320
    const uint32_t still = iavobj_create(0x60000, 32 * 16);
    ASSERT_NE(still, 0u);
    dsp_capture_video_picture_rec c{};
    c.thumbnail_width = 160;
    c.thumbnail_height = 120;
    c.screennail_width = 320;
    c.screennail_height = 240;
    c.target_pic_width = 640;
    c.target_pic_height = 480;
    for (auto& qt : c.quant) jpeg_make_qtables(qt, 90);
    c.obj_id = still;
    ASSERT_EQ(iav_video_still_setup(&c), 0);
    ASSERT_GE(iav_capture_video_picture(), 0);
    const uint8_t* st = iav_dec_status();
    EXPECT_EQ(dsp::le32(st + 0x0c), 1u) << "jpeg_frame_count";
    EXPECT_EQ(dsp::le32(st + 0x70), 1u) << "jpeg_capture_count";
    const uint32_t b = get_bitbuffer_base(still), l = get_bitbuffer_limit(still);
    const uint32_t last = dsp::le32(st + 0x1c);
    ASSERT_GT(last, b & 0x1fffffffu);
    const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(b));
    const std::vector<uint8_t> main(p, p + (last - (b & 0x1fffffffu) + 1));
    const uint8_t* tp = static_cast<const uint8_t*>(dram_ptr(l - 255999u));
    const uint8_t* sp = static_cast<const uint8_t*>(dram_ptr(l - 204799u));
    const std::vector<uint8_t> thumb(tp, tp + dsp::le32(st + 0x38)), screen(sp, sp + dsp::le32(st + 0x74));
    EXPECT_EQ(size_of(main), (std::pair<unsigned, unsigned>{640, 480}));
    EXPECT_EQ(size_of(thumb), (std::pair<unsigned, unsigned>{160, 120}));
    EXPECT_EQ(size_of(screen), (std::pair<unsigned, unsigned>{320, 240}));
    EXPECT_GT(psnr(djpeg(screen, true, 1).px, shown), 33.0) << "the movie's picture on the screen";
    EXPECT_GT(psnr(djpeg(main, true, 2).px, shown), 30.0);
    EXPECT_EQ(dsp::le32(st + 0x24), 0u) << "error_status: everything fitted";
    // An object whose picture area (its length less 256,000 bytes) cannot
    // hold the main picture: that one is not written.
    iavobj_delete(still);
    const uint32_t small = iavobj_create(0x40000, 32 * 16);
    ASSERT_NE(small, 0u);
    c.obj_id = small;
    ASSERT_EQ(iav_video_still_setup(&c), 0);
    ASSERT_GE(iav_capture_video_picture(), 0);
    EXPECT_EQ(dsp::le32(st + 0x0c), 2u);
    EXPECT_EQ(dsp::le32(st + 0x24), 2u) << "error_status";
    EXPECT_EQ(dsp::le32(st + 0x1c), 0u) << "no main picture";
    EXPECT_GT(dsp::le32(st + 0x38), 0u) << "the thumbnail still written";
  });
}

}  // namespace
