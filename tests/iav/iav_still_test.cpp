// Stills from the firmware: the JPEG quantisation tables of a quality
// (against the tables cjpeg -baseline writes), the JPEG bit-rate control's quality
// and the video calibration, and a still capture through the IAV API whose
// primary picture, thumbnail and screen thumbnail djpeg, exiftool and
// ffprobe read, with the tables handed to the DSP; MJPEG frames at their
// rates, announced and closed by the end of stream; MJPEG frames beside an
// H.264 encode in the movie's object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel.h"
#include "sim/dsp/dsp.h"
#include "sim/dsp/enc_unit.h"
#include "sim/dsp/still_unit.h"
#include "src/arch/arch.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/jpgbrc.h"
#include "src/mwcore/mqueue.h"
#include "src/mw/formats/iso/dummymux.h"
#include "tests/iav/iav_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

using iavrig::at;
using iavrig::rd;
using iavrig::sh;

constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

bool have_tools() {
  return std::system(
             "command -v djpeg >/dev/null && command -v cjpeg >/dev/null && command -v exiftool >/dev/null && "
             "command -v ffprobe >/dev/null") == 0;
}
const char* kTools = "needs djpeg and cjpeg (libjpeg-turbo-progs), exiftool (libimage-exiftool-perl), ffprobe (ffmpeg)";

std::string tmp(const std::string& name) {
  return std::string(::testing::TempDir()) + "/iav_still_" + std::to_string(getpid()) + "_" + name;
}

// The quantisation tables djpeg -verbose -verbose reports, natural order,
// table after table.
std::vector<std::vector<int>> dqt_of(const std::string& jpeg) {
  int rc = 0;
  const std::string out = sh("djpeg -verbose -verbose -outfile /dev/null " + jpeg, &rc);
  std::vector<std::vector<int>> t;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("Define Quantization Table") != std::string::npos) {
      t.emplace_back();
      for (int r = 0; r < 8 && std::getline(in, line); ++r) {
        std::istringstream l(line);
        int v;
        while (l >> v) t.back().push_back(v);
      }
    }
  }
  return t;
}

// jpeg_make_qtables(q) in natural order: luminance, chrominance.
std::vector<std::vector<int>> ours(int q) {
  uint8_t z[128];
  iavrig::run({}, [&] { jpeg_make_qtables(z, q); });
  std::vector<std::vector<int>> t(2, std::vector<int>(64));
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 64; ++i) t[k][kZigzag[i]] = z[64 * k + i];
  return t;
}

class QTables : public ::testing::TestWithParam<int> {};

TEST_P(QTables, EqualTheTablesCjpegWrites) {
  ASSERT_TRUE(have_tools()) << kTools;
  const int q = GetParam();
  int rc = 0;
  const std::string ppm = tmp("q.ppm"), jpg = tmp("q.jpg");
  sh("ffmpeg -v error -f lavfi -i testsrc=size=32x16 -frames 1 -y " + ppm, &rc);
  ASSERT_EQ(rc, 0);
  sh("cjpeg -baseline -quality " + std::to_string(q) + " -outfile " + jpg + " " + ppm, &rc);
  ASSERT_EQ(rc, 0);
  const auto want = dqt_of(jpg);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(ours(q), want);
  std::remove(ppm.c_str());
  std::remove(jpg.c_str());
}

INSTANTIATE_TEST_SUITE_P(Qualities, QTables, ::testing::Values(1, 10, 25, 49, 50, 51, 75, 90, 95, 99, 100),
                         [](const auto& i) { return "q" + std::to_string(i.param); });

TEST(QTablesEdge, BaseTablesQualityZeroAndAboveHundred) {
  uint8_t base[128], q50[128], q0[128], q1[128], q200[128];
  iavrig::run({}, [&] {
    jpeg_make_qtables(base, -1);
    jpeg_make_qtables(q50, 50);
    jpeg_make_qtables(q0, 0);
    jpeg_make_qtables(q1, 1);
    jpeg_make_qtables(q200, 200);
  });
  EXPECT_EQ(std::memcmp(base, q50, 128), 0);
  EXPECT_EQ(std::memcmp(q0, q1, 128), 0);
  for (uint8_t v : q200) EXPECT_EQ(v, 1);
  EXPECT_EQ(base[0], 16);   // Annex K.1 DC
  EXPECT_EQ(base[64], 17);  // Annex K.2 DC
}

// Without image managers the control predicts from 448 x 816 and an
// activity of 500 a tile: 3349 bytes in mode 0, 2281 in modes 1 and 2.
struct BrcCase {
  uint32_t target, mode;
  uint8_t quality;
};

void PrintTo(const BrcCase& c, std::ostream* os) { *os << "target " << c.target << " mode " << c.mode; }

class JpgBrc : public ::testing::TestWithParam<BrcCase> {};

TEST_P(JpgBrc, QualityOfATarget) {
  const BrcCase c = GetParam();
  uint8_t q = 0;
  uint32_t count = 0;
  const JPGBRC_TABLES* t = nullptr;
  iavrig::run({}, [&] {
    ASSERT_EQ(jpgbrc_get_quality(c.target, c.mode, &q, &count, &t), 0);
    EXPECT_TRUE(iavrig::has("JPGBRC: The active width 0 or height 0 is zero!!!"));
  });
  EXPECT_EQ(q, c.quality);
  EXPECT_EQ(count, 12u);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->quality[6], 85);
  EXPECT_EQ(t->size[11], 4690);
}

INSTANTIATE_TEST_SUITE_P(Targets, JpgBrc,
                         ::testing::Values(BrcCase{3349, 0, 85}, BrcCase{2281, 1, 85}, BrcCase{100, 0, 50},
                                           BrcCase{100000, 0, 100}, BrcCase{3349 * 2, 0, 95},
                                           BrcCase{3349 * 737 / 1024 + 1, 0, 75}),
                         [](const auto& i) {
                           return "t" + std::to_string(i.param.target) + "_mode" + std::to_string(i.param.mode);
                         });

TEST(VbrCalibration, NearestEntryAndNoneWithoutAClockValue) {
  iavrig::run({}, [] {
    // Entry 4 (M 1, N 8) scores 22 for this request.
    VBR_CALIB_REQ r{1920, 1088, 1, 12000000, 1, 8, 4};
    const double pr = 1920.0 * 1088 * 30;
    EXPECT_EQ(rec_calc_vbr_calibration(&r), int32_t(1.0 * (305.18 + 56.83 * (12000000 / pr)) * pr * 1e-8));
    EXPECT_TRUE(iavrig::has("found fitting(nearest) data; GOP(M,N,Idr_interval) 1 8 4, 1 8 4"));
    // No entry scores for this one: no calibration, the same every time.
    VBR_CALIB_REQ none{1920, 1088, 1, 12000000, 2, 9, 5};
    EXPECT_EQ(rec_calc_vbr_calibration(&none), 0);
    dly_tsk(7);
    EXPECT_EQ(rec_calc_vbr_calibration(&none), 0);
    EXPECT_TRUE(iavrig::has("Cannot find fitting data; width: 1920, height: 1088, frate: 0x1"));
    VBR_CALIB_REQ other{1280, 720, 24, 1, 3, 15, 4};
    EXPECT_EQ(rec_calc_vbr_calibration(&other), 0);
  });
}

struct Shot {
  uint8_t type;
  std::vector<uint8_t> bytes;
};

void drain(uint32_t id, std::vector<Shot>& out, unsigned& eos) {
  const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
  while (iavobj_get_avail_desc_count(id) > 0) {
    const uint32_t d = iavobj_peek_next_frame(id, 1);
    const uint32_t w3 = rd(d + 12), size = w3 >> 8;
    if (size == 0xffffff) {
      ++eos;
    } else if (size) {
      Shot s{uint8_t(w3 & 7u), {}};
      for (uint32_t i = 0, p = rd(d + 8) | 0xc0000000u; i < size; ++i, p = p == limit ? base : p + 1)
        s.bytes.push_back(*at(p));
      EXPECT_EQ(dsp::crc32_bytes(s.bytes.data(), s.bytes.size()), rd(d + 28));
      out.push_back(std::move(s));
    }
    ASSERT_EQ(iavobj_remove_next_frame(id), 0);
  }
}

// The capture record of a picture w x h with a thumbnail.
dsp_still_capture_rec still_rec(uint32_t frames, uint16_t w, uint16_t h, uint16_t thumb_w, uint16_t thumb_h,
                                uint16_t thumb_active_h = 0) {
  dsp_still_capture_rec sc{};
  sc.number_frames_to_capture = frames;
  sc.vidcap_w = sc.main_w = sc.encode_w = w;
  sc.vidcap_h = sc.main_h = sc.encode_h = h;
  sc.thumbnail_w = thumb_w;
  sc.thumbnail_h = thumb_h;
  sc.thumbnail_active_h = thumb_active_h;
  return sc;
}

// The JPEG set-up of a capture: the tables of a quality, the chroma format
// and the screennail (0 x 0 none).
struct JpegSet {
  int quality;
  uint32_t chroma;
  uint16_t sn_w, sn_h, sn_active_w, sn_active_h;
};

// One still capture on the DSP model, the set-up every capture test
// shares: the objects of earlier tests deleted, a JPEG object of obj_bytes
// from a pool of pool_bytes, the DSP in VIDEO_MODE at 320x240, the JPEG
// set-up of set and the capture sc. The pictures are
// collected until want of them came (at most 2 s); then before_stop(id)
// runs, the encoder is stopped, the end of stream drained (at most 400 ms),
// after_stop(id) runs and the object is deleted.
struct Capture {
  std::vector<Shot> shots;
  unsigned eos = 0;
};
// Inside the rig: the objects of earlier tests deleted, an object of
// obj_bytes (desc_bytes of descriptors) from a pool of pool_bytes, the DSP
// in VIDEO_MODE at 320x240. The object's id in *out.
void video_mode_object(uint32_t* out, uint32_t pool_bytes, uint32_t obj_bytes, uint32_t desc_bytes = 1024) {
  for (uint32_t id = 1; id <= 9; ++id)
    if (get_bitsbuffer_length(id) != uint32_t(-1)) iavobj_delete(id);
  if (iav_buf_get_free_size() == 0) {
    ASSERT_EQ(iav_buf_pool_init(pool_bytes), 0);
  }
  const uint32_t id = iavobj_create(obj_bytes, desc_bytes);
  ASSERT_NE(id, 0u);
  *out = id;
  ASSERT_EQ(dsp_boot(ENCODE_MODE), 0);
  dsp_video_preprocessing_rec pre{};
  pre.vin_rate_code = pre.main_rate_code = 1;
  pre.vidcap_w = pre.main_w = pre.encode_w = 320;
  pre.vidcap_h = pre.main_h = pre.encode_h = 240;
  ASSERT_GE(set_video_preproc(&pre), 0);
  ASSERT_EQ(polling_dsp_enc_op_mode(VIDEO_MODE), 0);
}

// The start of the capture inside the rig: the object's id in *out.
void begin_capture(uint32_t* out, uint32_t pool_bytes, uint32_t obj_bytes, const JpegSet& set,
                   dsp_still_capture_rec sc) {
  video_mode_object(out, pool_bytes, obj_bytes);
  if (::testing::Test::HasFatalFailure()) return;
  const uint32_t id = *out;
  static dsp_jpeg_encode_setup_rec js;  // the DSP reads it by address
  js = {};
  js.chroma_format = set.chroma;
  js.screen_thumbnail_w = set.sn_w;
  js.screen_thumbnail_h = set.sn_h;
  js.screen_thumbnail_active_w = set.sn_active_w;
  js.screen_thumbnail_active_h = set.sn_active_h;
  for (auto& t : js.quant) jpeg_make_qtables(t, set.quality);  // tables cleaned out of the cache: inside the rig
  js.obj_id = id;
  ASSERT_GE(iav_jpeg_encode_setup(&js, 0), 0);
  sc.obj_id = id;
  ASSERT_GE(iav_still_capture(&sc, 0), 0);
}

void capture(Capture& out, uint32_t pool_bytes, uint32_t obj_bytes, const JpegSet& set, dsp_still_capture_rec sc,
             size_t want, const std::function<void(uint32_t)>& before_stop = {},
             const std::function<void(uint32_t)>& after_stop = {}) {
  iavrig::run({}, [&] {
    uint32_t id = 0;
    begin_capture(&id, pool_bytes, obj_bytes, set, sc);
    if (::testing::Test::HasFatalFailure()) return;
    for (unsigned i = 0; i < 100 && out.shots.size() < want; ++i) {
      iavrig::settle(20);
      drain(id, out.shots, out.eos);
    }
    if (before_stop) before_stop(id);
    ASSERT_GE(iav_jpeg_stop(), 0);
    for (unsigned i = 0; i < 20 && out.eos == 0; ++i) {
      iavrig::settle(20);
      drain(id, out.shots, out.eos);
    }
    if (after_stop) after_stop(id);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
}

struct StillCase {
  int quality;
  uint32_t chroma;  // 0 4:2:0, 1 4:2:2
  uint32_t frames;
};

void PrintTo(const StillCase& c, std::ostream* os) {
  *os << "q " << c.quality << " chroma " << c.chroma << " frames " << c.frames;
}

class IavStill : public ::testing::TestWithParam<StillCase> {};

TEST_P(IavStill, CaptureGivesJpegsTheToolsRead) {
  ASSERT_TRUE(have_tools()) << kTools;
  const StillCase c = GetParam();
  Capture cap;
  capture(
      cap, 0x200000, 256 * 1024, JpegSet{c.quality, c.chroma, 320, 240, 320, 240},
      still_rec(c.frames, 640, 480, 160, 120), 3 * c.frames,
      [](uint32_t) { EXPECT_EQ(iav_get_capture_state(), 2); },  // after the last frame's raw readout
      [](uint32_t) {
        EXPECT_EQ(iav_get_enc_state(), ENC_IDLE_STATE);
        EXPECT_TRUE(iavrig::has("ENC_IDLE_STATE"));
      });
  const std::vector<Shot>& shots = cap.shots;
  EXPECT_EQ(cap.eos, 1u);
  ASSERT_EQ(shots.size(), 3u * c.frames);
  const auto want = ours(c.quality);
  static const struct {
    uint8_t type;
    const char* size;
  } kOrder[3] = {{6, "160,120"}, {7, "320,240"}, {5, "640,480"}};
  for (size_t i = 0; i < shots.size(); ++i) {
    const auto& k = kOrder[i % 3];
    EXPECT_EQ(shots[i].type, k.type) << "picture " << i;
    const std::string f = tmp(std::to_string(i) + ".jpg");
    FILE* fp = fopen(f.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(shots[i].bytes.data(), 1, shots[i].bytes.size(), fp);
    fclose(fp);
    int rc = 0;
    sh("djpeg -outfile /dev/null " + f, &rc);
    EXPECT_EQ(rc, 0) << "djpeg refused picture " << i;
    EXPECT_EQ(dqt_of(f), want) << "picture " << i;
    const std::string v = sh("exiftool -validate -warning -a " + f, &rc);
    EXPECT_NE(v.find("Validate                        : OK"), std::string::npos) << v;
    const std::string p = sh("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " + f, &rc);
    EXPECT_EQ(p, std::string(k.size) + (c.chroma ? ",yuvj422p\n" : ",yuvj420p\n")) << "picture " << i;
    std::remove(f.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Captures, IavStill,
                         ::testing::Values(StillCase{75, 0, 1}, StillCase{90, 1, 1}, StillCase{30, 0, 2}),
                         [](const auto& i) {
                           return "q" + std::to_string(i.param.quality) + (i.param.chroma ? "_422" : "_420") + "_x" +
                                  std::to_string(i.param.frames);
                         });

// A muxer that gave up waiting for the end marker deletes the JPEG object
// while the capture's session still runs: the session ends first (its end
// marker in the rings still there), and the capture's own stop that follows
// writes nothing into the rings once they are freed.
TEST(IavStillDelete, AnObjectDeletedInItsSessionEndsTheSessionFirst) {
  iavrig::run({}, [&] {
    uint32_t id = 0;
    begin_capture(&id, 0x200000, 256 * 1024, JpegSet{75, 0, 0, 0, 0, 0}, still_rec(1, 320, 240, 0, 0));
    if (::testing::Test::HasFatalFailure()) return;
    std::vector<Shot> shots;
    unsigned eos = 0;
    for (unsigned i = 0; i < 100 && shots.empty(); ++i) {
      iavrig::settle(20);
      drain(id, shots, eos);
    }
    ASSERT_FALSE(shots.empty()) << "the capture's picture came";
    ASSERT_NE(iav_get_enc_state(), ENC_IDLE_STATE) << "the session runs";
    const uint32_t desc = get_descbuffer_base(id), len = get_descbuffer_length(id);
    ASSERT_EQ(iavobj_delete(id), 0);
    EXPECT_TRUE(iavrig::has("iavobj_delete: the still session still runs, stopped first"));
    EXPECT_EQ(iav_get_enc_state(), ENC_IDLE_STATE);
    // The sanitizer build poisons freed blocks: a write there stops the run.
#ifndef VIREO_SANITIZE
    const std::vector<uint8_t> freed(at(desc), at(desc) + len);
#endif
    ASSERT_GE(iav_jpeg_stop(), 0);
    iavrig::settle(100);
#ifndef VIREO_SANITIZE
    EXPECT_TRUE(std::equal(freed.begin(), freed.end(), at(desc))) << "the second stop wrote into the freed rings";
#else
    (void)desc;
    (void)len;
#endif
  });
}

// A raw capture through the dummy muxer (capture mode 11): the file holds
// width x height 16-bit samples from the raw address the DSP reported, and
// the picture leaves the object. The sink keeps what it is given.
std::vector<uint8_t> g_sunk;
int sink_write(STREAM_CONTEXT*, uint32_t n, const void* b) {
  const auto* p = static_cast<const uint8_t*>(b);
  g_sunk.insert(g_sunk.end(), p, p + n);
  return int(n);
}

TEST(IavStillRaw, RawCaptureIsWrittenFromTheReportedAddress) {
  constexpr uint16_t kW = 320, kH = 240;
  Capture cap;
  capture(cap, 0x200000, 256 * 1024, JpegSet{75, 0, 0, 0, 0, 0}, still_rec(1, kW, kH, 0, 0), 1, [&](uint32_t) {
    const uint32_t raw = iav_get_raw_pic_addr();
    ASSERT_NE(raw, 0u) << "the DSP reports its raw readout";
    const uint32_t pitch = (kW * 2 + 31u) & ~31u;
    std::vector<uint8_t> want(size_t(kW) * kH * 2);
    std::memcpy(want.data(), at(0xc0000000u | raw), want.size());
    EXPECT_EQ(pitch, kW * 2u) << "rows without padding at this width: the bytes are the picture's";
    const size_t row100 = size_t(100) * pitch;
    EXPECT_EQ(want[row100] | want[row100 + 1] << 8, 180 << 6) << "14-bit samples of the scene (the first bar's luma)";

    // The muxer over a sink of its own.
    STREAM_DESC sink_desc{};
    sink_desc.write = sink_write;
    STREAM_CONTEXT sink{};
    g_sunk.clear();
    dummymux_reset();
    const FMT_DESC* d = fmt_dummymux_desc();
    ASSERT_EQ(d->init(), 0);
    const uint32_t obj = iavobj_create(64 * 1024, 1024);
    ASSERT_NE(obj, 0u);
    fmt_image_t im{
        FMT_KIND_IMAGE, &sink_desc, &sink, obj, get_bitbuffer_base(obj), get_bitbuffer_limit(obj), 0, 11, kW, kH, 0, 0};
    im.frames = iavobj_frame_ops();
    FMT_CONTEXT fc{FMT_KIND_IMAGE, &im, nullptr};
    ASSERT_EQ(d->open(&fc), 0);
    EXPECT_EQ(d->process(&fc, 1, 1, 0), 0);
    EXPECT_EQ(im.error, 0u);
    EXPECT_TRUE(g_sunk == want) << g_sunk.size() << " bytes written";
    EXPECT_TRUE(iavrig::has("CFA capture, rawaddr = " + [&] {
      char b[16];
      std::snprintf(b, sizeof b, "%x", unsigned(raw));
      return std::string(b);
    }()));
    // A raw picture larger than the raw ring is refused, nothing written.
    g_sunk.clear();
    im.raw_w = 8192;
    im.raw_h = 8192;
    EXPECT_EQ(d->process(&fc, 1, 1, 0), 0);
    EXPECT_EQ(im.error, 1u);
    EXPECT_TRUE(g_sunk.empty());
    d->close(&fc);
    EXPECT_EQ(iavobj_delete(obj), 0);
  });
  EXPECT_FALSE(cap.shots.empty()) << "the capture's pictures came";
}

// The main picture of a capture stays in DSP memory as the YUV the JPEG is
// coded from: the encode message names its luma and interleaved chroma
// planes (the pitch the width rounded up to 32; 4:2:0 half the chroma
// rows, 4:2:2 all), and they hold the picture of the primary JPEG (ffmpeg
// decodes it to the same planes, within its coding error).
class IavStillYuv : public ::testing::TestWithParam<uint32_t> {};

TEST_P(IavStillYuv, MainPlanesAreReportedAndHoldThePrimaryPicture) {
  ASSERT_TRUE(have_tools()) << kTools;
  const uint32_t chroma = GetParam();
  constexpr uint32_t kW = 300, kH = 240, kPitch = 320;
  const uint32_t crows = chroma == 1 ? kH : kH / 2;
  std::vector<uint8_t> y, uv;
  uint32_t info[5] = {};
  Capture cap;
  capture(cap, 0x200000, 256 * 1024, JpegSet{90, chroma, 0, 0, 0, 0}, still_rec(1, kW, kH, 0, 0), 1, [&](uint32_t) {
    ASSERT_EQ(iav_get_enc_info(info), 0);
    ASSERT_NE(info[0], 0u) << "the DSP reports the main picture";
    ASSERT_NE(info[1], 0u);
    EXPECT_EQ(info[2], kPitch);
    EXPECT_EQ(info[3], kW);
    EXPECT_EQ(info[4], kH);
    y.assign(at(info[0]), at(info[0]) + size_t(kPitch) * kH);
    uv.assign(at(info[1]), at(info[1]) + size_t(kPitch) * crows);
  });
  ASSERT_EQ(cap.shots.size(), 1u);
  ASSERT_EQ(y.size(), size_t(kPitch) * kH);
  EXPECT_EQ(y[size_t(100) * kPitch], 180) << "the first bar's luma";
  const std::string f = tmp("yuv.jpg"), raw = tmp("yuv.planar");
  FILE* fp = fopen(f.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(cap.shots[0].bytes.data(), 1, cap.shots[0].bytes.size(), fp);
  fclose(fp);
  int rc = 0;
  sh("ffmpeg -v error -y -i " + f + " -f rawvideo -pix_fmt " + (chroma == 1 ? "yuvj422p " : "yuvj420p ") + raw, &rc);
  ASSERT_EQ(rc, 0);
  std::string d;
  {
    FILE* in = fopen(raw.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char b[4096];
    for (size_t n; (n = fread(b, 1, sizeof b, in)) > 0;) d.append(b, n);
    fclose(in);
  }
  const uint32_t cw = kW / 2;
  ASSERT_EQ(d.size(), size_t(kW) * kH + 2 * size_t(cw) * crows);
  double ey = 0, ec = 0;
  for (uint32_t r = 0; r < kH; ++r)
    for (uint32_t x = 0; x < kW; ++x)
      ey += std::abs(int(y[size_t(r) * kPitch + x]) - int(uint8_t(d[size_t(r) * kW + x])));
  const size_t u0 = size_t(kW) * kH, v0 = u0 + size_t(cw) * crows;
  for (uint32_t r = 0; r < crows; ++r)
    for (uint32_t x = 0; x < cw; ++x) {
      ec += std::abs(int(uv[size_t(r) * kPitch + 2 * x]) - int(uint8_t(d[u0 + size_t(r) * cw + x])));
      ec += std::abs(int(uv[size_t(r) * kPitch + 2 * x + 1]) - int(uint8_t(d[v0 + size_t(r) * cw + x])));
    }
  EXPECT_LT(ey / (kW * kH), 3.0);
  EXPECT_LT(ec / (2.0 * cw * crows), 3.0);
  std::remove(f.c_str());
  std::remove(raw.c_str());
}

INSTANTIATE_TEST_SUITE_P(Chroma, IavStillYuv, ::testing::Values(0u, 1u),
                         [](const auto& i) { return std::string(i.param == 1 ? "yuv422" : "yuv420"); });

// The thumbnail and the screennail are the primary picture reduced into
// their active areas, with black strips around them; sizes are kept, odd
// ones too. ffmpeg's area scaling of the decoded primary is the reference.
struct ReduceCase {
  const char* name;
  uint16_t main_w, main_h;
  uint16_t thumb_w, thumb_h, thumb_active_h;
  uint16_t sn_w, sn_h, sn_active_w, sn_active_h;
};

class IavStillReduce : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(IavStillReduce, ThumbnailAndScreennailAreThePrimaryReduced) {
  ASSERT_TRUE(have_tools()) << kTools;
  const ReduceCase c = GetParam();
  Capture cap;
  capture(cap, 0x400000, 1024 * 1024, JpegSet{95, 0, c.sn_w, c.sn_h, c.sn_active_w, c.sn_active_h},
          still_rec(1, c.main_w, c.main_h, c.thumb_w, c.thumb_h, c.thumb_active_h), c.sn_w ? 3 : 2);
  const std::vector<Shot>& shots = cap.shots;
  ASSERT_EQ(shots.size(), c.sn_w ? 3u : 2u);
  const std::string primary = tmp(std::string(c.name) + "_main.jpg");
  auto save = [](const Shot& s, const std::string& f) {
    FILE* fp = fopen(f.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(s.bytes.data(), 1, s.bytes.size(), fp);
    fclose(fp);
  };
  save(shots.back(), primary);
  ASSERT_EQ(shots.back().type, 5);
  struct Small {
    uint8_t type;
    uint16_t w, h, aw, ah;
  };
  std::vector<Small> small = {{6, c.thumb_w, c.thumb_h, c.thumb_w, c.thumb_active_h ? c.thumb_active_h : c.thumb_h}};
  if (c.sn_w) small.push_back({7, c.sn_w, c.sn_h, c.sn_active_w, c.sn_active_h});
  for (size_t i = 0; i < small.size(); ++i) {
    const Small& k = small[i];
    SCOPED_TRACE(k.type == 6 ? "thumbnail" : "screennail");
    ASSERT_EQ(shots[i].type, k.type);
    const std::string f = tmp(std::string(c.name) + "_" + std::to_string(k.type) + ".jpg");
    save(shots[i], f);
    int rc = 0;
    EXPECT_EQ(sh("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + f, &rc),
              std::to_string(k.w) + "," + std::to_string(k.h) + "\n")
        << "the size asked for";
    // The active area against the primary scaled by ffmpeg; the strips black.
    const unsigned ox = (k.w - k.aw) / 2 & ~1u, oy = (k.h - k.ah) / 2 & ~1u;
    const std::string area = std::to_string(k.aw) + ":" + std::to_string(k.ah);
    const std::string psnr =
        sh("ffmpeg -v info -nostdin -i " + f + " -i " + primary + " -filter_complex \"[0]format=gray,crop=" + area +
               ":" + std::to_string(ox) + ":" + std::to_string(oy) + "[a];[1]format=gray,scale=" + area +
               ":flags=area[b];[a][b]psnr\" -f null - 2>&1",
           &rc);
    const size_t at = psnr.find("average:");
    ASSERT_NE(at, std::string::npos) << psnr;
    EXPECT_GT(std::strtod(psnr.c_str() + at + 8, nullptr), 40.0) << "luma PSNR against the reduced primary\n" << psnr;
    if (oy) {
      const std::string strip = sh("ffmpeg -v error -nostdin -i " + f + " -vf crop=" + std::to_string(k.w) + ":" +
                                       std::to_string(oy) + ":0:0,format=gray -f rawvideo - | od -An -tu1 -v",
                                   &rc);
      std::istringstream in(strip);
      unsigned v = 0, n = 0, far = 0;
      while (in >> v) {
        ++n;
        far += v > 20u;
      }
      EXPECT_GT(n, 0u);
      EXPECT_EQ(far, 0u) << "the strip above the picture is black";
    }
    std::remove(f.c_str());
  }
  std::remove(primary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shapes, IavStillReduce,
                         ::testing::Values(ReduceCase{"wide_into_4_3", 1280, 720, 160, 120, 90, 320, 240, 320, 180},
                                           ReduceCase{"full", 640, 480, 160, 120, 0, 320, 240, 320, 240},
                                           ReduceCase{"odd_sizes", 640, 480, 161, 121, 0, 0, 0, 0, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// A picture in video during an encode: the thumbnail and primary picture
// come through the movie's video object between its access units, with a
// picture's pts; the movie stream stays whole (ffmpeg -xerror, ffprobe's
// picture types and count as logged).
TEST(IavPiv, PictureInVideoKeepsTheMovieValid) {
  ASSERT_TRUE(have_tools()) << kTools;
  std::vector<uint8_t> movie;
  std::vector<uint32_t> movie_pts;
  std::vector<Shot> jpegs;
  std::vector<uint32_t> jpeg_pts;
  std::vector<dsp::FrameRecord> log;
  iavrig::run({}, [&] {
    uint32_t id = 0;
    video_mode_object(&id, 0x200000, 256 * 1024, 1024);
    if (::testing::Test::HasFatalFailure()) return;
    IAV_H264_SETUP s{};
    s.enc.M = 3;
    s.enc.N = 15;
    s.enc.idr_interval = 1;
    s.enc.vin_rate_code = s.enc.enc_rate_code = 1;
    s.enc.obj_id = id;
    s.count = 1;
    ASSERT_GE(iav_h264_encode_setup(&s), 0);
    static dsp_jpeg_encode_setup_rec js;
    js = {};
    for (auto& q : js.quant) jpeg_make_qtables(q, 80);
    js.obj_id = id;
    ASSERT_GE(iav_jpeg_encode_setup(&js, 0), 0);
    IAV_H264_START st{};
    st.count = 1;
    ASSERT_GE(iav_h264_encode_start(&st), 0);
    const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
    auto take = [&] {
      while (iavobj_get_avail_desc_count(id) > 0) {
        const uint32_t d = iavobj_peek_next_frame(id, 1);
        const uint32_t w3 = rd(d + 12), size = w3 >> 8;
        if (size && size != 0xffffff) {
          std::vector<uint8_t> b;
          for (uint32_t i = 0, p = rd(d + 8) | 0xc0000000u; i < size; ++i, p = p == limit ? base : p + 1)
            b.push_back(*at(p));
          EXPECT_EQ(dsp::crc32_bytes(b.data(), b.size()), rd(d + 28));
          if ((w3 & 7u) >= 5) {
            jpegs.push_back({uint8_t(w3 & 7u), b});
            jpeg_pts.push_back(rd(d + 4));
          } else {
            movie.insert(movie.end(), b.begin(), b.end());
            movie_pts.push_back(rd(d + 4));
          }
        }
        ASSERT_EQ(iavobj_remove_next_frame(id), 0);
      }
    };
    dsp::EncUnit& enc = iavrig::model().encoder();
    for (unsigned i = 0; i < 400 && enc.frame_log().size() < 10; ++i) {
      iavrig::settle(10);
      take();
    }
    dsp_still_capture_in_recording_rec pr{};
    pr.main_jpg_w = 640;
    pr.main_jpg_h = 480;
    pr.is_thumbnail_ena = 1;
    ASSERT_GE(iav_still_capture_in_recording(&pr), 0);
    for (unsigned i = 0; i < 400 && enc.frame_log().size() < 30; ++i) {
      iavrig::settle(10);
      take();
    }
    IAV_H264_STOP stop{1, 0, 0, 1};
    ASSERT_GE(iav_h264_encode_stop(&stop), 0);
    take();
    log = enc.frame_log();
    EXPECT_EQ(iavrig::model().stills().piv_taken(), 1u);
    EXPECT_EQ(iavobj_delete(id), 0);
  });
  ASSERT_EQ(jpegs.size(), 2u);
  EXPECT_EQ(jpegs[0].type, 6);
  EXPECT_EQ(jpegs[1].type, 5);
  EXPECT_EQ(jpeg_pts[0], jpeg_pts[1]);
  EXPECT_NE(std::find(movie_pts.begin(), movie_pts.end(), jpeg_pts[1]), movie_pts.end())
      << "the still's pts is a picture's";
  int rc = 0;
  static const char* const kSize[2] = {"160,120,yuvj420p\n", "640,480,yuvj420p\n"};
  for (size_t i = 0; i < 2; ++i) {
    const std::string f = tmp("piv" + std::to_string(i) + ".jpg");
    FILE* fp = fopen(f.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(jpegs[i].bytes.data(), 1, jpegs[i].bytes.size(), fp);
    fclose(fp);
    sh("djpeg -outfile /dev/null " + f, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sh("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " + f, &rc), kSize[i]);
    std::remove(f.c_str());
  }
  ASSERT_EQ(movie_pts.size(), log.size());
  std::string want;
  std::vector<dsp::FrameRecord> disp = log;
  std::sort(disp.begin(), disp.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  for (const auto& r : disp) want += r.type == dsp::kPicB ? 'B' : r.type == dsp::kPicP ? 'P' : 'I';
  const std::string file = tmp("piv.264");
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(movie.data(), 1, movie.size(), fp);
  fclose(fp);
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const std::string out = sh("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + file, &rc);
  std::string types;
  for (char ch : out)
    if (ch == 'I' || ch == 'P' || ch == 'B') types += ch;
  EXPECT_EQ(types, want);
  std::remove(file.c_str());
}

// MJPEG beside H.264: while 0x4008 is on, each coded picture is followed in
// the movie's video object by a JPEG of the encode size with the main
// tables and that picture's pts; 0xa2000005 announces them (and 0xffff at
// the end of the encode), the movie stays whole, and nothing comes after
// the switch off.
TEST(IavMjpegH264, JpegsBesideTheMovieAreAnnouncedAndKeepItValid) {
  ASSERT_TRUE(have_tools()) << kTools;
  std::vector<uint8_t> movie;
  std::vector<uint32_t> movie_pts;
  std::vector<Shot> jpegs;
  std::vector<uint32_t> jpeg_pts;
  std::vector<dsp::FrameRecord> log;
  size_t pictures_on = 0, pictures_off = 0, jpegs_off = 0;
  unsigned ends = 0, notices = 0, announced = 0, eos = 0;
  iavrig::run({}, [&] {
    uint32_t id = 0;
    video_mode_object(&id, 0x200000, 512 * 1024, 2048);
    if (::testing::Test::HasFatalFailure()) return;
    IAV_H264_SETUP s{};
    s.enc.M = 3;
    s.enc.N = 15;
    s.enc.idr_interval = 1;
    s.enc.vin_rate_code = s.enc.enc_rate_code = 1;
    s.enc.obj_id = id;
    s.count = 1;
    ASSERT_GE(iav_h264_encode_setup(&s), 0);
    const ER_ID q = acre_mqueue(64);
    ASSERT_GT(q, 0);
    ASSERT_EQ(iavobj_set_frame_thresh(int16_t(q), id, 4), 0);
    static dsp_jpeg_encode_setup_rec js;
    js = {};
    for (auto& t : js.quant) jpeg_make_qtables(t, 70);
    js.obj_id = id;
    ASSERT_GE(iav_jpeg_encode_setup(&js, 0), 0);
    uint32_t on = 1;
    EXPECT_EQ(iav_mjpeg_with_h264_capture(&on), -1) << "no encode running";
    IAV_H264_START st{};
    st.count = 1;
    ASSERT_GE(iav_h264_encode_start(&st), 0);
    const uint32_t base = get_bitbuffer_base(id), limit = get_bitbuffer_limit(id);
    auto take = [&] {
      while (iavobj_get_avail_desc_count(id) > 0) {
        const uint32_t d = iavobj_peek_next_frame(id, 1);
        const uint32_t w3 = rd(d + 12), size = w3 >> 8;
        if (size == 0xffffff) {
          ++eos;
        } else if (size) {
          std::vector<uint8_t> b;
          for (uint32_t i = 0, p = rd(d + 8) | 0xc0000000u; i < size; ++i, p = p == limit ? base : p + 1)
            b.push_back(*at(p));
          EXPECT_EQ(dsp::crc32_bytes(b.data(), b.size()), rd(d + 28));
          if ((w3 & 7u) >= 5) {
            jpegs.push_back({uint8_t(w3 & 7u), b});
            jpeg_pts.push_back(rd(d + 4));
          } else {
            movie.insert(movie.end(), b.begin(), b.end());
            movie_pts.push_back(rd(d + 4));
          }
        }
        ASSERT_EQ(iavobj_remove_next_frame(id), 0);
      }
    };
    dsp::EncUnit& enc = iavrig::model().encoder();
    for (unsigned i = 0; i < 400 && enc.frame_log().size() < 5; ++i) {
      iavrig::settle(10);
      take();
    }
    ASSERT_TRUE(jpegs.empty());
    ASSERT_GE(iav_mjpeg_with_h264_capture(&on), 0);
    iavrig::settle(5);
    pictures_on = enc.pictures_in();
    for (unsigned i = 0; i < 400 && enc.pictures_in() < pictures_on + 12; ++i) {
      iavrig::settle(10);
      take();
    }
    uint32_t off = 0;
    ASSERT_GE(iav_mjpeg_with_h264_capture(&off), 0);
    iavrig::settle(5);
    take();
    pictures_off = enc.pictures_in();
    jpegs_off = jpegs.size();
    for (unsigned i = 0; i < 400 && enc.pictures_in() < pictures_off + 8; ++i) {
      iavrig::settle(10);
      take();
    }
    IAV_H264_STOP stop{1, 0, 0, 1};
    ASSERT_GE(iav_h264_encode_stop(&stop), 0);
    take();
    log = enc.frame_log();
    uint32_t code, p1, p2;
    while (prcv_mqueue(ID(q), &code, &p1, &p2) == 0) {
      if (code != 0xa2000005u) continue;
      if (p1 == 0xffffu) {
        ++ends;
      } else {
        ++notices;
        announced += p1;
      }
    }
    EXPECT_EQ(iavobj_delete(id), 0);
  });
  EXPECT_EQ(eos, 1u);
  // One JPEG per picture coded while on (the period of the switch may add
  // or lose one), none after the switch off.
  EXPECT_NEAR(double(jpegs_off), double(pictures_off - pictures_on), 1.0);
  EXPECT_EQ(jpegs.size(), jpegs_off) << "no JPEG after the switch off";
  ASSERT_GE(jpegs.size(), 8u);
  EXPECT_EQ(announced, jpegs.size()) << "every JPEG announced once";
  EXPECT_GE(notices, 2u);
  EXPECT_EQ(ends, 1u);
  std::set<uint32_t> crcs, pts(jpeg_pts.begin(), jpeg_pts.end());
  EXPECT_EQ(pts.size(), jpeg_pts.size()) << "each JPEG after its own picture";
  const auto want = ours(70);
  for (size_t i = 0; i < jpegs.size(); ++i) {
    EXPECT_EQ(jpegs[i].type, 5);
    EXPECT_NE(std::find(movie_pts.begin(), movie_pts.end(), jpeg_pts[i]), movie_pts.end())
        << "JPEG " << i << ": its pts is a picture's";
    crcs.insert(dsp::crc32_bytes(jpegs[i].bytes.data(), jpegs[i].bytes.size()));
    if (i > 1 && i + 1 != jpegs.size()) continue;
    const std::string f = tmp("mjh" + std::to_string(i) + ".jpg");
    FILE* fp = fopen(f.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(jpegs[i].bytes.data(), 1, jpegs[i].bytes.size(), fp);
    fclose(fp);
    int rc = 0;
    sh("djpeg -outfile /dev/null " + f, &rc);
    EXPECT_EQ(rc, 0) << "JPEG " << i;
    EXPECT_EQ(dqt_of(f), want) << "JPEG " << i;
    EXPECT_EQ(sh("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + f, &rc), "320,240\n");
    std::remove(f.c_str());
  }
  EXPECT_EQ(crcs.size(), jpegs.size()) << "each JPEG a new picture";
  ASSERT_EQ(movie_pts.size(), log.size());
  std::string want_types;
  std::vector<dsp::FrameRecord> disp = log;
  std::sort(disp.begin(), disp.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  for (const auto& r : disp) want_types += r.type == dsp::kPicB ? 'B' : r.type == dsp::kPicP ? 'P' : 'I';
  const std::string file = tmp("mjh.264");
  FILE* fp = fopen(file.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(movie.data(), 1, movie.size(), fp);
  fclose(fp);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const std::string out = sh("ffprobe -v error -show_entries frame=pict_type -of csv=p=0 " + file, &rc);
  std::string types;
  for (char ch : out)
    if (ch == 'I' || ch == 'P' || ch == 'B') types += ch;
  EXPECT_EQ(types, want_types);
  std::remove(file.c_str());
}

struct MjpegCase {
  uint8_t m, n;
  uint32_t duration;  // JPEGs, 0: until the stop
};
std::string case_name(const MjpegCase& c) {
  return "M" + std::to_string(c.m) + "of" + std::to_string(c.n) + "_" +
         (c.duration ? std::to_string(c.duration) + "frames" : std::string("untilstop"));
}
VIREO_PARAM_PRINTER(MjpegCase)

class IavMjpeg : public ::testing::TestWithParam<MjpegCase> {};

// MJPEG through the IAV API: M of every N VIN frames give a JPEG of the
// encode size that djpeg reads with the main tables, each a new picture;
// 0xa2000005 announces them at the threshold and 0xffff at the end; the
// end of stream closes the object, by the stop or after encode_duration.
TEST_P(IavMjpeg, FramesAreJpegsTheToolsRead) {
  ASSERT_TRUE(have_tools()) << kTools;
  const MjpegCase c = GetParam();
  std::vector<Shot> shots;
  unsigned eos = 0, notices = 0, ends = 0, announced = 0;
  uint32_t vin_frames = 0;
  iavrig::run({}, [&] {
    uint32_t id = 0;
    video_mode_object(&id, 0x200000, 256 * 1024, 1024);
    if (::testing::Test::HasFatalFailure()) return;
    static dsp_jpeg_encode_setup_rec js;
    js = {};
    js.is_mjpeg = 1;
    for (auto& q : js.quant) jpeg_make_qtables(q, 80);
    js.obj_id = id;
    ASSERT_GE(iav_jpeg_encode_setup(&js, 0), 0);
    const ER_ID q = acre_mqueue(64);
    ASSERT_GT(q, 0);
    ASSERT_EQ(iavobj_set_frame_thresh(int16_t(q), id, 4), 0);
    dsp_mjpeg_capture_rec mc{};
    mc.framerate_control_M = c.m;
    mc.framerate_control_N = c.n;
    mc.encode_duration = c.duration;
    ASSERT_GE(iav_mjpeg_capture(&mc), 0);
    ASSERT_EQ(polling_dsp_enc_op_mode(3), 0) << "MJPEG_MODE";
    const uint32_t p0 = iavrig::model().counters().periods;
    for (unsigned i = 0; i < 30; ++i) {
      iavrig::settle(20);
      drain(id, shots, eos);
    }
    vin_frames = uint32_t(iavrig::model().counters().periods - p0);
    if (!c.duration) {
      EXPECT_EQ(iav_mjpeg_capture(&mc), -1) << "already running";
      ASSERT_GE(iav_jpeg_stop(), 0);
    }
    for (unsigned i = 0; i < 20 && eos == 0; ++i) {
      iavrig::settle(20);
      drain(id, shots, eos);
    }
    iavrig::settle(60);
    EXPECT_EQ(iav_get_enc_state(), ENC_IDLE_STATE);
    uint32_t code, p1, p2;
    while (prcv_mqueue(ID(q), &code, &p1, &p2) == 0) {
      if (code != 0xa2000005u) continue;
      if (p1 == 0xffffu) {
        ++ends;
      } else {
        ++notices;
        announced += p1;
      }
    }
    EXPECT_EQ(iavobj_delete(id), 0);
  });
  EXPECT_EQ(eos, 1u);
  if (c.duration) {
    EXPECT_EQ(shots.size(), c.duration);
  } else {
    // About M / N of the VIN frames of the run (the first and last periods
    // around the start and the stop may add one).
    const double want = double(vin_frames) * c.m / c.n;
    EXPECT_NEAR(double(shots.size()), want, 3.0) << vin_frames << " VIN frames";
  }
  EXPECT_EQ(ends, 1u);
  EXPECT_EQ(announced, shots.size()) << "every frame announced once";
  EXPECT_GE(notices, shots.size() / 4 > 1 ? 2u : 1u);
  std::set<uint32_t> crcs;
  const auto want = ours(80);
  for (size_t i = 0; i < shots.size(); ++i) {
    EXPECT_EQ(shots[i].type, 5) << "picture " << i;
    crcs.insert(dsp::crc32_bytes(shots[i].bytes.data(), shots[i].bytes.size()));
    if (i > 2 && i + 1 != shots.size()) continue;  // the tools on the first and the last
    const std::string f = tmp("mj" + std::to_string(i) + ".jpg");
    FILE* fp = fopen(f.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    fwrite(shots[i].bytes.data(), 1, shots[i].bytes.size(), fp);
    fclose(fp);
    int rc = 0;
    EXPECT_EQ(dqt_of(f), want) << "picture " << i;
    const std::string p = sh("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + f, &rc);
    EXPECT_EQ(p, "320,240\n") << "picture " << i;
    std::remove(f.c_str());
  }
  EXPECT_EQ(crcs.size(), shots.size()) << "each frame a new picture";
}

INSTANTIATE_TEST_SUITE_P(Rates, IavMjpeg,
                         ::testing::Values(MjpegCase{1, 1, 0}, MjpegCase{1, 3, 0}, MjpegCase{2, 3, 0},
                                           MjpegCase{1, 2, 5}),
                         vtest::CaseName());

}  // namespace
