// VOUT composition of the DSP model: a small hand-checked scene (mixer
// background, default-image video plane, CLUT OSD with an alpha ramp, a
// transparent colour and a global blend), its PNG against a golden file
// bit for bit and decoded by ffmpeg.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/dsp/png_io.h"
#include "sim/dsp/vout.h"
#include "tests/sim/dsp/dsp_rig.h"

#ifndef VIREO_SOURCE_DIR
#define VIREO_SOURCE_DIR "."
#endif

namespace {

using dsptest::Rig;

constexpr uint32_t kImgY = 0xc0200000u, kImgUv = 0xc0201000u, kOsd = 0xc0202000u, kClut = 0xc0203000u;

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Lays the scene out and returns the composed channel 0.
dsp::Dsp::Picture scene(Rig& r) {
  r.boot(0);
  // Default image 8x4: white (Y 235, CbCr 128).
  std::memset(r.p(kImgY), 235, 16 * 4);
  std::memset(r.p(kImgUv), 128, 16 * 2);
  // OSD 16x4, index = column; CLUT i: A = 17 i, black; index 15 transparent.
  for (unsigned y = 0; y < 4; ++y)
    for (unsigned x = 0; x < 16; ++x) r.p(kOsd + y * 32 + x)[0] = uint8_t(x);
  for (unsigned i = 0; i < 256; ++i) r.wr(kClut + 4 * i, (17u * i & 0xffu) << 24 | 16u << 16 | 128u << 8 | 128u);
  std::vector<uint8_t> mix = Rig::block(0x7001);
  dsp::put_le16(&mix[8], 16);
  dsp::put_le16(&mix[10], 8);
  mix[12] = 240, mix[13] = 90, mix[14] = 81;  // V, U, Y: red
  std::vector<uint8_t> vid = Rig::block(0x7002);
  vid[6] = 1, vid[7] = 0;  // en, default image
  dsp::put_le16(&vid[12], 4);
  dsp::put_le16(&vid[14], 2);
  dsp::put_le16(&vid[16], 8);
  dsp::put_le16(&vid[18], 4);
  dsp::put_le32(&vid[20], kImgY);
  dsp::put_le32(&vid[24], kImgUv);
  dsp::put_le16(&vid[28], 16);
  std::vector<uint8_t> osd = Rig::block(0x7004);
  osd[6] = 1, osd[7] = 0, osd[11] = 128;  // en, CLUT, global blend
  dsp::put_le16(&osd[12], 0);
  dsp::put_le16(&osd[14], 4);
  dsp::put_le16(&osd[16], 16);
  dsp::put_le16(&osd[18], 4);
  dsp::put_le32(&osd[24], kOsd);
  dsp::put_le16(&osd[28], 32);
  dsp::put_le16(&osd[32], 15);
  osd[34] = 1;
  std::vector<uint8_t> clut = Rig::block(0x7006);
  dsp::put_le32(&clut[8], kClut & 0x1fffffffu);  // DSP form works too
  r.commit({mix, vid, osd, clut});
  r.run_periods(1);
  return r.d.vout_compose(0);
}

std::array<int, 3> px(const dsp::Dsp::Picture& p, unsigned x, unsigned y) {
  const uint8_t* q = &p.rgb[(y * p.width + x) * 3];
  return {q[0], q[1], q[2]};
}

TEST(VoutCompose, HandCheckedPixels) {
  Rig r;
  const dsp::Dsp::Picture p = scene(r);
  ASSERT_EQ(p.width, 16u);
  ASSERT_EQ(p.height, 8u);
  using A = std::array<int, 3>;
  EXPECT_EQ(px(p, 15, 0), (A{255, 0, 0})) << "background";
  EXPECT_EQ(px(p, 5, 3), (A{255, 255, 255})) << "video plane";
  EXPECT_EQ(px(p, 8, 4), (A{187, 187, 187})) << "index 8 (A 136, blend 128 -> 68) over the video";
  EXPECT_EQ(px(p, 2, 6), (A{239, 0, 0})) << "index 2 (A 34 -> 17) over the background";
  EXPECT_EQ(px(p, 0, 7), (A{255, 0, 0})) << "alpha 0";
  EXPECT_EQ(px(p, 15, 5), (A{255, 0, 0})) << "the transparent colour";
  EXPECT_EQ(px(p, 3, 2), (A{255, 0, 0})) << "left of the video window";
}

TEST(VoutCompose, PngEqualsTheGoldenFileAndFfmpegReadsIt) {
  Rig r;
  scene(r);
  const std::string out = ::testing::TempDir() + "vout_scene_" + std::to_string(getpid()) + ".png";
  ASSERT_TRUE(r.d.write_png(0, out));
  const std::string golden = std::string(VIREO_SOURCE_DIR) + "/tests/sim/dsp/golden/vout_scene.png";
  const std::vector<uint8_t> want = bytes_of(golden);
  ASSERT_FALSE(want.empty()) << "golden file missing: " << golden;
  EXPECT_EQ(bytes_of(out), want) << "PNG differs from " << golden;
  // An outside decoder gives back the composed pixels.
  const std::string raw = ::testing::TempDir() + "vout_scene_" + std::to_string(getpid()) + ".rgb";
  const std::string cmd = "ffmpeg -v error -y -i " + out + " -f rawvideo -pix_fmt rgb24 " + raw;
  ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0) << "ffmpeg is needed (Debian package ffmpeg)";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(bytes_of(raw), r.d.vout_compose(0).rgb);
  EXPECT_FALSE(r.d.write_png(1, out)) << "channel 1 was never set up";
  std::remove(out.c_str());
  std::remove(raw.c_str());
}

TEST(VoutCompose, OsdBufferInfoRecordIsReadAtEveryComposition) {
  Rig r;
  scene(r);
  // Point the OSD at an info record whose buffer holds index 0 (alpha 0).
  constexpr uint32_t kInfo = 0xc0204000u, kBlank = 0xc0205000u;
  std::memset(r.p(kBlank), 0, 256);
  r.wr(kInfo, kBlank);
  r.p(kInfo + 4)[0] = 32;
  std::vector<uint8_t> osd(r.d.vout().channel(0).osd.begin(), r.d.vout().channel(0).osd.end());
  dsp::put_le32(&osd[36], kInfo);
  r.commit({osd});
  r.run_periods(1);
  EXPECT_EQ(px(r.d.vout_compose(0), 8, 4), (std::array<int, 3>{255, 255, 255}));
  r.p(kBlank + 8)[0] = 8;  // the same record, new contents: seen at once
  EXPECT_EQ(px(r.d.vout_compose(0), 8, 4), (std::array<int, 3>{187, 187, 187}));
}

// An interlaced display (control bit 5): the planes' windows count field
// lines, so each covers twice its height of the screen. The OSD's fields
// take the buffer's rows in turn, or both the same rows when the record
// repeats the field; the video plane's picture fills the doubled window.
TEST(VoutCompose, AnInterlacedDisplayShowsBothFieldsOfEachPlane) {
  for (bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "field repeated" : "fields in turn");
    Rig r;
    scene(r);
    // The display: 16 x 8 lines per field, interlaced.
    constexpr uint32_t kImage = 0xc0206000u;
    std::memset(r.p(kImage), 0, 372);
    r.wr(kImage + 0x00, 0x20u);
    r.wr(kImage + 0x10, 0u);
    r.wr(kImage + 0x14, 15u << 16 | 7u);
    std::vector<uint8_t> disp = Rig::block(0x7007);
    dsp::put_le32(&disp[8], kImage);
    // OSD rows of indices 16 + row (opaque, each its own grey), 4 field
    // lines of the window at field line 2.
    for (unsigned y = 0; y < 8; ++y) std::memset(r.p(kOsd + y * 32), int(16 + y), 16);
    for (unsigned i = 16; i < 24; ++i)
      r.wr(kClut + 4 * i, 0xffu << 24 | (40u + 20 * (i - 16)) << 16 | 128u << 8 | 128u);
    std::vector<uint8_t> osd(r.d.vout().channel(0).osd.begin(), r.d.vout().channel(0).osd.end());
    dsp::put_le16(&osd[12], 0);
    dsp::put_le16(&osd[14], 2);
    dsp::put_le16(&osd[16], 8);
    dsp::put_le16(&osd[18], 4);
    osd[11] = 255;
    osd[30] = repeat ? 1 : 0;
    std::vector<uint8_t> vid(r.d.vout().channel(0).video.begin(), r.d.vout().channel(0).video.end());
    dsp::put_le16(&vid[14], 1);
    r.commit({disp, osd, vid});
    r.run_periods(1);
    const dsp::Dsp::Picture p = r.d.vout_compose(0);
    ASSERT_EQ(p.width, 16u);
    ASSERT_EQ(p.height, 16u);
    // The OSD: frame lines 4-11; line 4 + k shows buffer row k (k / 2 when
    // the field repeats).
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned row = repeat ? k / 2 : k;
      const int grey = px(p, 2, 4 + k)[0];
      EXPECT_EQ(grey, px(p, 2, 4 + (repeat ? (k ^ 1u) : k))[0]) << "line " << 4 + k;
      if (k > 0 && row != (repeat ? (k - 1) / 2 : k - 1)) {
        EXPECT_GT(grey, px(p, 2, 3 + k)[0]) << "line " << 4 + k;
      }
    }
    EXPECT_NE(px(p, 2, 3), px(p, 2, 4)) << "above the OSD";
    EXPECT_NE(px(p, 2, 12), px(p, 2, 11)) << "below the OSD";
    // The video plane (white, 8 wide at x 4, 4 field lines at field line
    // 1): frame lines 2-9 white right of the OSD.
    EXPECT_EQ(px(p, 10, 2), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(px(p, 10, 9), (std::array<int, 3>{255, 255, 255}));
    EXPECT_NE(px(p, 10, 10), (std::array<int, 3>{255, 255, 255}));
    EXPECT_NE(px(p, 10, 1), (std::array<int, 3>{255, 255, 255}));
  }
}

}  // namespace
