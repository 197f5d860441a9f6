// The OSD blend of the DSP model: the areas of an 0x4013 record (luma,
// interleaved 4:2:0 chroma and alpha planes in DRAM) mixed into the
// pictures the encoder codes, checked by decoding the coded stream with
// ffmpeg against the blend worked out here from the rendered picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "sim/dsp/enc_unit.h"
#include "sim/dsp/enc_x264.h"
#include "sim/dsp/osd_blend.h"
#include "tests/sim/dsp/dsp_rig.h"
#include "tests/support/shell_out.h"

namespace {

constexpr uint32_t kW = 320, kH = 240, kCw = kW / 2, kCh = kH / 2;
constexpr size_t kFrame = size_t(kW) * kH * 3 / 2;

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string scratch(const char* tag) {
  return std::string(::testing::TempDir()) + "/dspblend_" + tag + "_" + std::to_string(getpid());
}

// One overlay area's planes in DRAM, and what the record says of them.
struct Overlay {
  uint32_t base, width, pitch, height, x, y;
  uint32_t y_addr() const { return base; }
  uint32_t uv_addr() const { return base + pitch * height; }
  uint32_t alpha_addr() const { return base + 2 * pitch * height; }
};

// A stamp-like overlay: a light box (luma 235, a blue chroma) over the
// left part, a half-transparent dark bar (alpha 128) below it, the rest
// transparent (alpha 255; its planes hold colours that must not show).
void draw(dsptest::Rig& r, const Overlay& o) {
  for (uint32_t row = 0; row < o.height; ++row)
    for (uint32_t c = 0; c < o.pitch; ++c) {
      const bool box = c >= 8 && c < 40 && row >= 8 && row < 24;
      const bool bar = c >= 8 && c < 56 && row >= 24 && row < 32;
      r.p(o.y_addr())[row * o.pitch + c] = box ? 235 : bar ? 16 : 90;
      r.p(o.alpha_addr())[row * o.pitch + c] = box ? 0 : bar ? 128 : 255;
    }
  for (uint32_t j = 0; j < o.height / 2; ++j)
    for (uint32_t k = 0; k < o.pitch / 2; ++k) {
      const bool box = 2 * k >= 8 && 2 * k < 40 && 2 * j >= 8 && 2 * j < 24;
      r.p(o.uv_addr())[j * o.pitch + 2 * k] = box ? 200 : 60;
      r.p(o.uv_addr())[j * o.pitch + 2 * k + 1] = box ? 100 : 220;
    }
}

std::vector<uint8_t> record(const Overlay& o, uint8_t stream, const Overlay* o2 = nullptr) {
  std::vector<uint8_t> b = dsptest::Rig::block(0x4013);
  b[5] = stream;
  b[6] = 1;
  dsp::put_le32(&b[8], o.y_addr());
  dsp::put_le32(&b[12], o.uv_addr());
  dsp::put_le32(&b[16], o.alpha_addr());
  dsp::put_le16(&b[24], uint16_t(o.width));
  dsp::put_le16(&b[26], uint16_t(o.pitch));
  dsp::put_le16(&b[28], uint16_t(o.height));
  dsp::put_le16(&b[30], uint16_t(o.x));
  dsp::put_le16(&b[32], uint16_t(o.y));
  if (o2) {
    b[36] = 1;
    dsp::put_le16(&b[38], uint16_t(o2->width));
    dsp::put_le16(&b[40], uint16_t(o2->pitch));
    dsp::put_le16(&b[42], uint16_t(o2->height));
    dsp::put_le16(&b[44], uint16_t(o2->x));
    dsp::put_le16(&b[46], uint16_t(o2->y));
    dsp::put_le32(&b[48], o2->y_addr());
    dsp::put_le32(&b[52], o2->uv_addr());
    dsp::put_le32(&b[56], o2->alpha_addr());
  }
  return b;
}

// The blend as the overlay's planes describe it, worked out on its own:
// the picture's weight is alpha / 255, the chroma alpha the mean of the
// four luma alphas of the chroma sample.
void blend_ref(const uint8_t* ov_y, const uint8_t* ov_uv, const uint8_t* ov_a, const Overlay& o, std::vector<uint8_t>& pic) {
  uint8_t* y = pic.data();
  uint8_t* u = y + kW * kH;
  uint8_t* v = u + kCw * kCh;
  for (uint32_t r = 0; r < o.height && o.y + r < kH; ++r)
    for (uint32_t c = 0; c < o.width && o.x + c < kW; ++c) {
      const double a = ov_a[r * o.pitch + c] / 255.0;
      uint8_t& p = y[(o.y + r) * kW + o.x + c];
      p = uint8_t(std::lround(a * p + (1 - a) * ov_y[r * o.pitch + c]));
    }
  for (uint32_t j = 0; j < o.height / 2 && o.y / 2 + j < kCh; ++j)
    for (uint32_t k = 0; k < o.width / 2 && o.x / 2 + k < kCw; ++k) {
      const uint8_t* a4 = ov_a + 2 * j * o.pitch + 2 * k;
      const double a = (a4[0] + a4[1] + a4[o.pitch] + a4[o.pitch + 1]) / 4.0 / 255.0;
      const size_t at = (o.y / 2 + j) * kCw + o.x / 2 + k;
      u[at] = uint8_t(std::lround(a * u[at] + (1 - a) * ov_uv[j * o.pitch + 2 * k]));
      v[at] = uint8_t(std::lround(a * v[at] + (1 - a) * ov_uv[j * o.pitch + 2 * k + 1]));
    }
}

// PSNR of the luma of two pictures over a window (inf when equal).
double psnr(const uint8_t* a, const uint8_t* b, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  double se = 0;
  for (uint32_t r = y; r < y + h; ++r)
    for (uint32_t c = x; c < x + w; ++c) {
      const double d = double(a[r * kW + c]) - b[r * kW + c];
      se += d * d;
    }
  if (se == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * w * h / se);
}

// A 320 x 240 encode of stream 0 through the ring, consumed the way the
// IAV objects do; `at(k)` runs before picture k is coded.
struct Encode {
  dsptest::Rig r;
  dsp::EncUnit enc;
  std::vector<uint8_t> stream;
  uint32_t rd_slot = 0;
  static constexpr uint32_t kBits = 0xc3000000u, kDesc = 0xc3100000u, kBitsSize = 1u << 20, kDescSize = 32 * 64;

  void start() {
    r.d.add_unit(&enc);
    r.boot();
    ASSERT_TRUE(r.run_periods(2));
    auto b = dsptest::Rig::block(0x3001);
    b[7] = 1;
    r.commit({b});
    ASSERT_TRUE(r.run_periods(2));
    std::memset(r.p(kBits), 0, kBitsSize);
    std::memset(r.p(kDesc), 0, kDescSize);
    dsp::EncSetup s;
    s.width = kW;
    s.height = kH;
    s.m = 1;
    s.n = 8;
    s.bits_base = kBits;
    s.bits_size = kBitsSize;
    s.desc_base = kDesc;
    s.desc_size = kDescSize;
    s.fps_num = 30000;
    s.fps_den = 1001;
    ASSERT_EQ(enc.start(r.d, s), 0);
  }
  void consume() {
    for (;;) {
      const uint32_t a = kDesc + 32 * rd_slot;
      const uint32_t w3 = r.rd(a + 12), size = w3 >> 8;
      if (size == 0) return;
      if (size != 0xffffffu) {
        const uint32_t at = dsp::DspMem::arm_addr(r.rd(a + 8));
        const uint32_t first = std::min(size, kBits + kBitsSize - at);
        stream.insert(stream.end(), r.p(at), r.p(at) + first);
        stream.insert(stream.end(), r.p(kBits), r.p(kBits) + (size - first));
      }
      r.wr(a + 12, w3 & 0xffu);
      rd_slot = (rd_slot + 1) % (kDescSize / 32);
    }
  }
  // Codes until `pictures` were given to the encoder, running `at` when
  // the count reaches each of its marks.
  void run(uint64_t pictures, const std::function<void(uint64_t)>& at) {
    uint64_t seen = ~uint64_t(0);
    while (enc.pictures_in() < pictures) {
      if (enc.pictures_in() != seen) {
        seen = enc.pictures_in();
        at(seen);
      }
      ASSERT_TRUE(r.run_periods(1));
      consume();
    }
    enc.stop(r.d);
    for (unsigned i = 0; i < 4; ++i) {
      ASSERT_TRUE(r.run_periods(1));
      consume();
    }
  }
  // The stream decoded by ffmpeg, picture by picture in display order.
  std::vector<std::vector<uint8_t>> decoded() {
    const std::string in = scratch("in") + ".264", out = scratch("out") + ".yuv";
    {
      std::ofstream o(in, std::ios::binary);
      o.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    }
    int rc = 0;
    const std::string err =
        vtest::shell_out("ffmpeg -v error -y -i " + in + " -f rawvideo -pix_fmt yuv420p " + out, &rc, vtest::Stderr::kKeep);
    EXPECT_EQ(rc, 0) << err;
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), {});
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::vector<std::vector<uint8_t>> pics;
    for (size_t at = 0; at + kFrame <= all.size(); at += kFrame) pics.emplace_back(all.begin() + long(at), all.begin() + long(at + kFrame));
    return pics;
  }
};

// An area taken while stream 0 codes shows in the pictures coded after it,
// as the blend of its planes over the rendered picture (the opaque box, the
// half-transparent bar, nothing of the transparent rest); a second area of
// the same record is blended too, clipped at the picture's edge; the
// cleared record switches the blending off again.
TEST(OsdBlendModel, AreasOfARecordShowInTheCodedPicturesUntilTheClearedRecord) {
  ASSERT_TRUE(have("ffmpeg")) << "needs ffmpeg (Debian package ffmpeg)";
  Encode e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  const Overlay date{0xc3400000u, 64, 64, 32, 96, 64};
  const Overlay edge{0xc3410000u, 64, 64, 32, 288, 200};  // leaves the picture on the right
  draw(e.r, date);
  draw(e.r, edge);
  constexpr uint64_t kOn = 3, kOff = 12, kEnd = 16;
  ASSERT_NO_FATAL_FAILURE(e.run(kEnd, [&](uint64_t k) {
    if (k == kOn) e.r.commit({record(date, 0, &edge)});
    if (k == kOff) e.r.commit({dsptest::Rig::block(0x4013)});
  }));
  const std::vector<std::vector<uint8_t>> pics = e.decoded();
  ASSERT_EQ(pics.size(), kEnd);
  EXPECT_EQ(e.r.d.osd_blend().records(), 2u);
  EXPECT_FALSE(e.r.d.osd_blend().stream_set(0).on) << "the cleared record switched it off";
  size_t blended = 0;
  for (uint64_t k = 0; k < kEnd; ++k) {
    std::vector<uint8_t> bars, want;
    dsp::render_bars(kW, kH, k, bars);
    want = bars;
    blend_ref(e.r.p(date.y_addr()), e.r.p(date.uv_addr()), e.r.p(date.alpha_addr()), date, want);
    blend_ref(e.r.p(edge.y_addr()), e.r.p(edge.uv_addr()), e.r.p(edge.alpha_addr()), edge, want);
    const uint8_t* got = pics[k].data();
    const double as_blend = psnr(got, want.data(), date.x, date.y, date.width, date.height);
    const double as_bars = psnr(got, bars.data(), date.x, date.y, date.width, date.height);
    const double edge_blend = psnr(got, want.data(), edge.x, edge.y, kW - edge.x, date.height);
    if (as_blend > as_bars) {
      ++blended;
      EXPECT_GT(as_blend, 40.0) << "picture " << k;
      EXPECT_LT(as_bars, 25.0) << "picture " << k;
      EXPECT_GT(edge_blend, 35.0) << "picture " << k;
      EXPECT_GE(k, kOn) << "blended before the record";
      EXPECT_LT(k, kOff) << "blended after the cleared record";
      // The chroma of the box (blue) is there too.
      const uint8_t* u = got + kW * kH;
      EXPECT_NEAR(u[(date.y / 2 + 8) * kCw + date.x / 2 + 8], 200, 6) << "picture " << k;
    } else {
      EXPECT_GT(as_bars, 40.0) << "picture " << k;
    }
  }
  // A record taken at a period's start reaches the picture coded in it.
  EXPECT_EQ(blended, kOff - kOn);
}

// A record names its target: areas for stream 1 or for stills leave stream
// 0's pictures alone; planes outside DRAM and a channel other than 0 are
// refused (counted) and blend nothing.
TEST(OsdBlendModel, TargetsAndRefusedRecords) {
  dsptest::Rig r;
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  const Overlay o{0xc3400000u, 64, 64, 32, 0, 0};
  draw(r, o);
  auto still = record(o, 0);
  still[7] = 1;
  auto far = record(o, 0);
  dsp::put_le32(&far[8], 0xcff00000u);  // luma beyond the arena's end
  auto chan = record(o, 0);
  chan[4] = 1;
  const uint64_t bad = r.d.counters().bad_fields;
  r.commit({record(o, 1), still});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_TRUE(r.d.osd_blend().stream_set(1).on);
  EXPECT_TRUE(r.d.osd_blend().still_set().on);
  EXPECT_FALSE(r.d.osd_blend().stream_set(0).on);
  std::vector<uint8_t> pic, bars;
  dsp::render_bars(kW, kH, 0, pic);
  bars = pic;
  r.d.osd_blend().apply(r.d, 0, pic.data(), kW, kH);
  EXPECT_EQ(pic, bars) << "stream 0 has no areas";
  r.d.osd_blend().apply(r.d, 1, pic.data(), kW, kH);
  EXPECT_NE(pic, bars) << "stream 1 has";
  r.commit({far, chan});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.d.counters().bad_fields, bad + 2);
  EXPECT_FALSE(r.d.osd_blend().stream_set(0).on);
}

// The insert strip of 0x4009 replaces the rows it covers in stream 0's
// pictures; enable 0 takes it away.
TEST(OsdBlendModel, InsertStripReplacesItsRows) {
  dsptest::Rig r;
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  const uint32_t y = 0xc3400000u, uv = 0xc3410000u;
  std::memset(r.p(y), 200, 320 * 16);
  std::memset(r.p(uv), 90, 320 * 8);
  auto b = dsptest::Rig::block(0x4009);
  dsp::put_le32(&b[4], 1);
  dsp::put_le32(&b[8], y);
  dsp::put_le32(&b[12], uv);
  dsp::put_le16(&b[16], 320);
  dsp::put_le16(&b[18], 320);
  dsp::put_le16(&b[20], 16);
  dsp::put_le16(&b[22], 100);
  r.commit({b});
  ASSERT_TRUE(r.run_periods(1));
  std::vector<uint8_t> pic, bars;
  dsp::render_bars(kW, kH, 0, bars);
  pic = bars;
  r.d.osd_blend().apply(r.d, 0, pic.data(), kW, kH);
  for (uint32_t row : {99u, 100u, 115u, 116u})
    for (uint32_t c : {0u, 160u, 319u})
      EXPECT_EQ(pic[row * kW + c], row >= 100 && row < 116 ? 200 : bars[row * kW + c]) << row << "," << c;
  EXPECT_EQ(pic[kW * kH + 50 * kCw + 10], 90);
  dsp::put_le32(&b[4], 0);
  r.commit({b});
  ASSERT_TRUE(r.run_periods(1));
  pic = bars;
  r.d.osd_blend().apply(r.d, 0, pic.data(), kW, kH);
  EXPECT_EQ(pic, bars);
}

}  // namespace
