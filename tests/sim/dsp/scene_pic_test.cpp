// The detailed scene's pictures against their checksums: the same frame
// number and settings draw the same bytes, whatever the drawing code's
// shape (the recordings of the detailed scene, and what the journeys
// measure in them, rest on these bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/dsp/enc_unit.h"
#include "sim/dsp/scene_pic.h"

namespace {

struct Case {
  uint32_t w, h;
  uint64_t frame;
  int32_t dx, dy;         // the shake
  uint32_t gain_q10;      // the light against the drawn picture
  uint32_t r_q10, b_q10;  // the light's colour cast
  uint32_t i420_crc, nv12_crc;
};

std::string name(const Case& c) {
  return std::to_string(c.w) + "x" + std::to_string(c.h) + " frame " + std::to_string(c.frame) + " shift " +
         std::to_string(c.dx) + "," + std::to_string(c.dy) + " gain " + std::to_string(c.gain_q10) + " cast " +
         std::to_string(c.r_q10) + "/" + std::to_string(c.b_q10);
}

void set(dsp::TexturedScene& s, const Case& c) {
  s.set_shift(c.dx, c.dy);
  s.set_luma_gain(c.gain_q10);
  s.set_colour_cast(c.r_q10, c.b_q10);
}

// CRC-32 of the NV12 picture's rows (width bytes each, the pitch's padding
// left out): the luma rows, then the chroma rows.
uint32_t nv12_crc(const std::vector<uint8_t>& buf, uint32_t w, uint32_t h, uint32_t pitch) {
  uint32_t crc = 0;
  for (uint32_t r = 0; r < h + (h + 1) / 2; ++r) crc = dsp::crc32_bytes(buf.data() + size_t(r) * pitch, w, crc);
  return crc;
}

// Pictures of the pan's ends, the crossing object at the picture's edges
// and in the middle, shakes past the pan's room, the light's gain above and
// below the drawn picture and the colour casts, at the recorder's sizes and
// at small ones (the object a quarter of the picture). NV12 drawn both at
// the picture's width and at a pitch wider than it (the frame buffers').
TEST(ScenePic, PicturesKeepTheirBytes) {
  const Case cases[] = {
      {1920, 1080, 0, 0, 0, 1024, 1024, 1024, 0xb239cf92, 0x78983725},
      {1920, 1080, 1, 0, 0, 1024, 1024, 1024, 0x1e7cacd2, 0xcbf295c6},
      {1920, 1080, 47, 0, 0, 1024, 1024, 1024, 0xa1a1e5a3, 0xd1939ceb},
      {1920, 1080, 96, 0, 0, 1024, 1024, 1024, 0x3cddcd70, 0xb99fbd08},
      {1920, 1080, 150, 0, 0, 1024, 1024, 1024, 0x655dd70a, 0xe42d1920},
      {1920, 1080, 306, 0, 0, 1024, 1024, 1024, 0x24bec596, 0x9da11119},
      {1920, 1080, 1000003, 0, 0, 1024, 1024, 1024, 0x6adc518c, 0xd7be3674},
      {1920, 1080, 20, 37, -11, 1024, 1024, 1024, 0x58820cb0, 0x41b265f5},
      {1920, 1080, 20, -400, 300, 1024, 1024, 1024, 0x84f2d6f5, 0xfaef24f1},
      {1920, 1080, 77, 0, 0, 700, 1024, 1024, 0x5511800c, 0x91d0903b},
      {1920, 1080, 77, 0, 0, 1500, 1024, 1024, 0xc5eb1b4c, 0x12a0b7b},
      {1920, 1080, 77, 0, 0, 1024, 1300, 800, 0x95c28258, 0x7191b3e4},
      {1920, 1080, 200, 5, 3, 900, 850, 1200, 0x903c1f84, 0xda28f39b},
      {1440, 1080, 33, 0, 0, 1024, 1024, 1024, 0x14ffd3b, 0xf189a497},
      {1280, 720, 64, 0, 0, 1024, 1024, 1024, 0x75b18092, 0xea996b86},
      {720, 480, 12, -3, 2, 1024, 1024, 1024, 0xe2d285de, 0x10c4b576},
      {640, 360, 250, 0, 0, 1024, 1024, 1024, 0x7c5e9397, 0x25d61191},
      {320, 240, 9, 0, 0, 1024, 1024, 1024, 0xd4cba5ca, 0x77f60b62},
      {66, 34, 5, 0, 0, 1024, 1024, 1024, 0xffc96a51, 0x77ac4e15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c));
    dsp::TexturedScene s;
    set(s, c);
    std::vector<uint8_t> i420;
    s.render(c.w, c.h, c.frame, i420);
    const uint32_t got_i420 = dsp::crc32_bytes(i420.data(), i420.size());
    uint32_t got_nv12 = 0;
    for (const uint32_t pitch : {c.w, (c.w + 31u) & ~31u, c.w + 64}) {
      std::vector<uint8_t> nv12(size_t(pitch) * (c.h + (c.h + 1) / 2), 0xa5);
      s.render_nv12(c.w, c.h, c.frame, nv12.data(), nv12.data() + size_t(pitch) * c.h, pitch);
      const uint32_t crc = nv12_crc(nv12, c.w, c.h, pitch);
      if (pitch == c.w) got_nv12 = crc;
      EXPECT_EQ(crc, got_nv12) << "pitch " << pitch;
    }
    EXPECT_EQ(got_i420, c.i420_crc) << std::hex << "0x" << got_i420;
    EXPECT_EQ(got_nv12, c.nv12_crc) << std::hex << "0x" << got_nv12;
  }
}

}  // namespace

// The light's colour cast over interleaved chroma (the NV12 pictures, cast
// several samples at a time where the CPU can) is the cast over planar
// chroma (the I420 pictures), for every pair of U and V under lumas of the
// whole range, at scales from none to far beyond the light's.
TEST(ScenePic, ColourCastOfInterleavedChromaIsThePlanarOne) {
  constexpr uint32_t kW = 512, kH = 512, kCw = kW / 2, kCh = kH / 2;
  std::vector<uint8_t> y(size_t(kW) * kH), u(size_t(kCw) * kCh), v(u.size()), uv(2 * u.size());
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t c = 0; c < kW; ++c) y[size_t(r) * kW + c] = uint8_t(c * 7 + r * 13 + (c >> 3));
  const uint32_t scales[] = {0, 1, 512, 1023, 1024, 1025, 2047, 3839, 3840, 3841, 5000, 100000};
  for (const uint32_t rs : scales)
    for (const uint32_t bs : {1024u, 700u, 3840u, 9000u, rs}) {
      for (uint32_t r = 0; r < kCh; ++r)
        for (uint32_t c = 0; c < kCw; ++c) {
          const size_t i = size_t(r) * kCw + c;
          u[i] = uint8_t(c);
          v[i] = uint8_t(r);
          uv[2 * i] = u[i];
          uv[2 * i + 1] = v[i];
        }
      dsp::apply_colour_cast(y.data(), kW, u.data(), v.data(), kCw, 1, kW, kH, rs, bs);
      dsp::apply_colour_cast(y.data(), kW, uv.data(), uv.data() + 1, kW, 2, kW, kH, rs, bs);
      size_t differ = 0;
      for (size_t i = 0; i < u.size(); ++i) differ += uv[2 * i] != u[i] || uv[2 * i + 1] != v[i];
      EXPECT_EQ(differ, 0u) << "red " << rs << " blue " << bs;
    }
}

// The luma gain scales the light above black (16) and clips at white
// (235), the same for every luma value of a picture (a few lumas at a time
// where the CPU can): the picture at a gain is the plain picture's luma
// through the gain, its chroma unchanged, from no light to far beyond
// white.
TEST(ScenePic, LumaGainScalesTheLightAboveBlack) {
  constexpr uint32_t kW = 1920, kH = 1080;
  dsp::TexturedScene scene;
  std::vector<uint8_t> plain, lit;
  scene.render(kW, kH, 40, plain);
  const uint32_t gains[] = {0,    1,      511,    700,      1023,           1025,       1500,
                            4096, 224255, 224256, 1u << 24, (1u << 24) + 1, 0xffffffffu};
  for (const uint32_t q10 : gains) {
    scene.set_luma_gain(q10);
    scene.render(kW, kH, 40, lit);
    ASSERT_EQ(lit.size(), plain.size());
    size_t differ = 0;
    for (size_t i = 0; i < size_t(kW) * kH; ++i) {
      const uint64_t l = plain[i];
      const uint64_t want = l <= 16 ? l : std::min<uint64_t>(235, 16 + (((l - 16) * q10 + 512) >> 10));
      differ += lit[i] != want;
    }
    for (size_t i = size_t(kW) * kH; i < plain.size(); ++i) differ += lit[i] != plain[i];
    EXPECT_EQ(differ, 0u) << "gain " << q10;
  }
}
