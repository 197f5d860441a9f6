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
#include "sim/dsp/still_unit.h"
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
void blend_ref(const uint8_t* ov_y, const uint8_t* ov_uv, const uint8_t* ov_a, const Overlay& o,
               std::vector<uint8_t>& pic) {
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
    const std::string err = vtest::shell_out("ffmpeg -v error -y -i " + in + " -f rawvideo -pix_fmt yuv420p " + out,
                                             &rc, vtest::Stderr::kKeep);
    EXPECT_EQ(rc, 0) << err;
    std::ifstream f(out, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), {});
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::vector<std::vector<uint8_t>> pics;
    for (size_t at = 0; at + kFrame <= all.size(); at += kFrame)
      pics.emplace_back(all.begin() + long(at), all.begin() + long(at + kFrame));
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

namespace {

constexpr uint32_t kSw = 640, kSh = 480;  // the still pictures
constexpr uint32_t kJBits = 0xc3000000u, kJBitsSize = 4u << 20, kJDesc = 0xc3800000u, kJTables = 0xc3900000u;

// The still capture's chroma planes: 4:2:2, a (U, V) pair per two columns
// on every row.
void draw_full_chroma(dsptest::Rig& r, const Overlay& o) {
  for (uint32_t j = 0; j < o.height; ++j)
    for (uint32_t k = 0; k < o.pitch / 2; ++k) {
      const bool box = 2 * k >= 8 && 2 * k < 40 && j >= 8 && j < 24;
      r.p(o.uv_addr())[j * o.pitch + 2 * k] = box ? 200 : 60;
      r.p(o.uv_addr())[j * o.pitch + 2 * k + 1] = box ? 100 : 220;
    }
}

// The luma of a JPEG (or all of its planes at full size), by ffmpeg.
std::vector<uint8_t> jpeg_luma(const std::vector<uint8_t>& jpeg, const char* tag, const char* fmt = "gray") {
  const std::string in = scratch(tag) + ".jpg", out = scratch(tag) + ".gray";
  {
    std::ofstream o(in, std::ios::binary);
    o.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  }
  int rc = 0;
  const std::string err = vtest::shell_out("ffmpeg -v error -y -i " + in + " -f rawvideo -pix_fmt " + fmt + " " + out,
                                           &rc, vtest::Stderr::kKeep);
  EXPECT_EQ(rc, 0) << err;
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), {});
  std::remove(in.c_str());
  std::remove(out.c_str());
  return all;
}

double psnr_w(const uint8_t* a, const uint8_t* b, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  double se = 0;
  for (uint32_t r = y; r < y + h; ++r)
    for (uint32_t c = x; c < x + w; ++c) {
      const double d = double(a[r * stride + c]) - b[r * stride + c];
      se += d * d;
    }
  return se == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * w * h / se);
}

}  // namespace

// A still capture carries the still areas set before it: the primary
// picture the blend of its planes (4:2:2 chroma) over the picture, the
// thumbnail the reduced stamp and its own area; after the cleared record
// the next capture carries none.
TEST(OsdBlendModel, StillAreasShowInTheCapturedJpegs) {
  ASSERT_TRUE(have("ffmpeg")) << "needs ffmpeg (Debian package ffmpeg)";
  dsptest::Rig r;
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  std::memset(r.p(kJBits), 0, kJBitsSize);
  std::memset(r.p(kJDesc), 0, 32 * 64);
  for (uint32_t i = 0; i < 3 * 128; ++i) r.p(kJTables)[i] = 2;  // fine tables: PSNRs near the planes'
  auto setup = dsptest::Rig::block(0x1003);
  dsp::put_le32(&setup[4], 1);  // 4:2:2
  dsp::put_le32(&setup[8], kJBits);
  dsp::put_le32(&setup[12], kJBits + kJBitsSize - 1);
  dsp::put_le32(&setup[16], kJDesc);
  dsp::put_le32(&setup[20], kJDesc + 32 * 64 - 1);
  dsp::put_le32(&setup[24], kJTables);
  dsp::put_le32(&setup[56], kJTables + 128);
  dsp::put_le32(&setup[60], kJTables + 256);
  auto capture = dsptest::Rig::block(0x4001);
  dsp::put_le32(&capture[8], 1);
  dsp::put_le16(&capture[20], kSw);
  dsp::put_le16(&capture[22], kSh);
  dsp::put_le16(&capture[32], 160);
  dsp::put_le16(&capture[34], 120);
  dsp::put_le16(&capture[94], 120);
  const Overlay date{0xc3a00000u, 64, 64, 32, 480, 400};
  const Overlay mark{0xc3a10000u, 64, 64, 32, 16, 16};  // the thumbnail's own
  draw(r, date);
  draw_full_chroma(r, date);
  draw(r, mark);
  draw_full_chroma(r, mark);
  auto primary = record(date, 0);
  primary[7] = 1;
  auto thumb = record(mark, 0);
  thumb[7] = 2;
  auto shoot = [&](std::vector<std::vector<uint8_t>> before) {
    const size_t had = r.d.stills().jpeg_log().size();
    before.push_back(capture);
    r.commit(before);
    for (int i = 0; i < 8 && r.d.stills().jpeg_log().size() < had + 2; ++i) EXPECT_TRUE(r.run_periods(1));
    r.commit({dsptest::Rig::block(0x4005)});
    EXPECT_TRUE(r.run_periods(1));
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = had; i < r.d.stills().jpeg_log().size(); ++i) {
      const dsp::JpegRecord& j = r.d.stills().jpeg_log()[i];
      const uint8_t* at = r.p(dsp::DspMem::arm_addr(j.addr));
      out.emplace_back(at, at + j.size);
    }
    return out;
  };
  const std::vector<std::vector<uint8_t>> with = shoot({setup, primary, thumb});
  const std::vector<std::vector<uint8_t>> without = shoot({dsptest::Rig::block(0x4013)});
  ASSERT_EQ(with.size(), 2u) << "thumbnail and primary";
  ASSERT_EQ(without.size(), 2u);
  EXPECT_FALSE(r.d.osd_blend().still_set().on) << "the cleared record switched the stills off";

  // The primary pictures, against the blend worked out from the planes.
  const std::vector<uint8_t> p1 = jpeg_luma(with[1], "p1"), p2 = jpeg_luma(without[1], "p2");
  ASSERT_EQ(p1.size(), size_t(kSw) * kSh);
  ASSERT_EQ(p2.size(), p1.size());
  std::vector<uint8_t> bars;
  dsp::render_bars(kSw, kSh, 0, bars);
  std::vector<uint8_t> want(bars.begin(), bars.begin() + long(kSw * kSh));
  for (uint32_t row = 0; row < date.height; ++row)
    for (uint32_t c = 0; c < date.width; ++c) {
      const double a = r.p(date.alpha_addr())[row * date.pitch + c] / 255.0;
      uint8_t& px = want[(date.y + row) * kSw + date.x + c];
      px = uint8_t(std::lround(a * px + (1 - a) * r.p(date.y_addr())[row * date.pitch + c]));
    }
  EXPECT_GT(psnr_w(p1.data(), want.data(), kSw, date.x, date.y, date.width, date.height), 40.0);
  EXPECT_LT(psnr_w(p1.data(), bars.data(), kSw, date.x, date.y, date.width, date.height), 25.0);
  EXPECT_GT(psnr_w(p2.data(), bars.data(), kSw, date.x, date.y, date.width, date.height), 40.0)
      << "no stamp after the clear";
  EXPECT_GT(psnr_w(p1.data(), bars.data(), kSw, 0, 0, kSw, 300), 40.0) << "nothing drawn outside the area";
  // The box's chroma, from the 4:2:2 planes: U 200, V 100.
  const std::vector<uint8_t> yuv = jpeg_luma(with[1], "c1", "yuvj444p");
  ASSERT_EQ(yuv.size(), 3 * p1.size());
  const size_t box = size_t(date.y + 16) * kSw + date.x + 24;
  EXPECT_NEAR(yuv[p1.size() + box], 200, 8);
  EXPECT_NEAR(yuv[2 * p1.size() + box], 100, 8);

  // The thumbnails (160 x 120, a quarter): the opaque box of the
  // thumbnail's own area, and the stamp reduced from the primary picture.
  const std::vector<uint8_t> t1 = jpeg_luma(with[0], "t1"), t2 = jpeg_luma(without[0], "t2");
  ASSERT_EQ(t1.size(), size_t(160) * 120);
  ASSERT_EQ(t2.size(), t1.size());
  for (uint32_t row = mark.y + 10; row < mark.y + 22; ++row)
    for (uint32_t c = mark.x + 10; c < mark.x + 38; ++c) EXPECT_NEAR(t1[row * 160 + c], 235, 8) << row << "," << c;
  // The primary's box at (488..520, 408..424) is (122..130, 102..106) in
  // the thumbnail.
  for (uint32_t row = 103; row < 105; ++row)
    for (uint32_t c = 123; c < 129; ++c) {
      EXPECT_NEAR(t1[row * 160 + c], 235, 12) << row << "," << c;
      EXPECT_GT(std::abs(int(t1[row * 160 + c]) - int(t2[row * 160 + c])), 20) << row << "," << c;
    }
}
