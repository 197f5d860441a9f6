// The encode unit of the DSP model: GOP structure, access units in a ring
// that wraps, descriptors and flow control, checked by decoding with
// ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <sched.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>

#include "sim/dsp/enc_unit.h"
#include "sim/dsp/enc_x264.h"
#include "sim/dsp/scene_pic.h"
#include "sim/dsp/vout.h"
#include "tests/sim/dsp/dsp_rig.h"
#include "tests/support/shell_out.h"

namespace {

std::string run(const std::string& cmd, int* rc = nullptr) { return vtest::shell_out(cmd, rc, vtest::Stderr::kKeep); }

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string tmp_file(const char* tag) {
  return std::string(::testing::TempDir()) + "/dspenc_" + tag + "_" + std::to_string(getpid()) + ".264";
}

// Picture types ffprobe reports, in display order ("I", "P", "B").
std::string probe_types(const std::string& file) {
  int rc = 0;
  const std::string out =
      run("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " + file, &rc);
  std::string t;
  for (char c : out)
    if (c == 'I' || c == 'P' || c == 'B') t += c;
  return rc == 0 ? t : "ffprobe failed: " + out;
}

char letter(uint8_t type) { return type == dsp::kPicB ? 'B' : type == dsp::kPicP ? 'P' : 'I'; }

struct Gop {
  uint32_t m, n, idr;
};
std::string gop_name(const ::testing::TestParamInfo<Gop>& i) {
  return "M" + std::to_string(i.param.m) + "N" + std::to_string(i.param.n) + "Idr" + std::to_string(i.param.idr);
}

TEST(EncGop, ClosedGopTypesInDisplayOrder) {
  std::string t;
  for (uint64_t k = 0; k < 30; ++k) t += char('0' + dsp::EncUnit::gop_type(k, 3, 15, 2));
  // IDR, B B P ..., the last two of a GOP coded P, then a plain I.
  EXPECT_EQ(t, "144344344344333244344344344333");
  t.clear();
  for (uint64_t k = 0; k < 9; ++k) t += char('0' + dsp::EncUnit::gop_type(k, 1, 8, 1));
  EXPECT_EQ(t, "133333331");
}

// The descriptors' CRC-32 is zlib's (the check values of zlib.crc32),
// whole or carried over a split.
TEST(EncCrc, ZlibCheckValues) {
  EXPECT_EQ(dsp::crc32_bytes(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xcbf43926u);
  std::vector<uint8_t> d(1000);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + 3);
  const struct {
    size_t n;
    uint32_t crc;
  } cases[] = {{0, 0},
               {1, 0x4b0bbe37u},
               {7, 0x54491cdbu},
               {8, 0xe2e35978u},
               {9, 0x3d351cfeu},
               {15, 0x7c619edcu},
               {16, 0x191f3d9fu},
               {17, 0x7ba75ee3u},
               {1000, 0x17bc2a46u}};
  for (const auto& c : cases) EXPECT_EQ(dsp::crc32_bytes(d.data(), c.n), c.crc) << c.n << " bytes";
  EXPECT_EQ(dsp::crc32_bytes(d.data() + 500, 500, dsp::crc32_bytes(d.data(), 500)), 0x17bc2a46u);
  // Long runs (folded in 16-byte blocks where the host can) at every start
  // within a block and lengths around the block and fold sizes, against the
  // CRC bit by bit, carried over or not.
  const auto bitwise = [](const uint8_t* p, size_t n, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
      crc ^= p[i];
      for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  std::vector<uint8_t> big(70000);
  uint32_t x = 1;
  for (auto& b : big) b = uint8_t((x = x * 1103515245u + 12345u) >> 23);
  for (size_t at = 0; at < 16; ++at)
    for (size_t n : {size_t(255), size_t(256), size_t(257), size_t(271), size_t(319), size_t(320), size_t(1000),
                     size_t(4111), size_t(65536), size_t(69983)}) {
      EXPECT_EQ(dsp::crc32_bytes(big.data() + at, n, 0x12345678u), bitwise(big.data() + at, n, 0x12345678u))
          << n << " bytes from " << at;
      EXPECT_EQ(dsp::crc32_bytes(big.data() + at, n), bitwise(big.data() + at, n, 0)) << n << " bytes from " << at;
    }
}

// Each picture drawn from the one before is the picture drawn afresh: over
// the patch's bounces at the edges, into the noise strip, at odd sizes and for
// pictures too small for the patch.
TEST(EncScene, NextPictureEqualsAFreshOne) {
  const struct {
    uint32_t w, h;
    uint64_t from, frames;
  } cases[] = {{64, 48, 0, 40}, {66, 34, 0, 12}, {65, 49, 0, 40},
               {40, 40, 3, 30}, {30, 20, 0, 4},  {1920, 1080, 260, 40}};
  // From the picture before, and from the one before that (the model draws
  // into two buffers in turn).
  for (const auto& c : cases)
    for (uint64_t step = 1; step <= 2; ++step) {
      std::vector<uint8_t> next, fresh;
      dsp::render_bars(c.w, c.h, c.from, next);
      for (uint64_t k = c.from + step; k < c.from + c.frames; k += step) {
        dsp::render_bars_next(c.w, c.h, k - step, k, next);
        dsp::render_bars(c.w, c.h, k, fresh);
        ASSERT_TRUE(next == fresh) << c.w << "x" << c.h << " picture " << k << " step " << step;
      }
    }
}

// The encoder's rate control over 10 s of the scene at 29.97 (M3 N15): the
// coded pictures keep the set rate wherever the scene can take it (at
// 320 x 240 up to about 1.6 Mbit/s, at 720 x 480 about 3.5), whatever the
// quantiser the first pictures start from; a constant rate with HRD makes
// up with filler data what the scene cannot take, so that the whole stream
// has the rate.
TEST(EncRate, PicturesKeepTheSetRate) {
  const struct {
    uint32_t w, h, kbps, max_kbps;
    bool cbr, hrd;
    double content;  // the pictures' rate expected, kbit/s (the whole stream's is kbps)
  } cases[] = {
      {320, 240, 250, 0, true, false, 250},       {320, 240, 500, 0, true, true, 500},
      {320, 240, 1000, 1500, false, true, 1000},  {320, 240, 4000, 0, true, true, 1600},
      {720, 480, 2000, 3000, false, false, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.kbps) + " kbit/s");
    dsp::X264Params p;
    p.width = c.w;
    p.height = c.h;
    p.fps_num = 30000;
    p.fps_den = 1001;
    p.bframes = 2;
    p.gop = 15;
    p.bitrate_kbps = c.kbps;
    p.max_kbps = c.max_kbps;
    p.cbr = c.cbr;
    p.hrd = c.hrd;
    dsp::X264Enc enc;
    ASSERT_EQ(enc.open(p), 0);
    const unsigned frames = 300;
    std::vector<uint8_t> pic;
    std::vector<dsp::X264Picture> out;
    for (unsigned k = 0; k < frames; ++k) {
      dsp::render_bars_next(c.w, c.h, k ? k - 1 : 0, k, pic);
      ASSERT_EQ(enc.encode(pic.data(), k, dsp::EncUnit::gop_type(k, 3, 15, 1), out), 0);
    }
    ASSERT_EQ(enc.flush(out), 0);
    ASSERT_EQ(out.size(), frames);
    double content = 0, filler = 0;
    for (const dsp::X264Picture& o : out) {
      for (const auto& n : o.slices) content += double(n.size() + 4);
      for (const auto& n : o.seis) content += double(n.size() + 4);
      for (const auto& n : o.fillers) filler += double(n.size() + 4);
    }
    const double seconds = frames * 1001.0 / 30000.0;
    const double content_kbps = content * 8 / seconds / 1000, all_kbps = (content + filler) * 8 / seconds / 1000;
    if (c.content < c.kbps) {
      EXPECT_GT(content_kbps, c.content * 0.85);
      EXPECT_NEAR(all_kbps, c.kbps, c.kbps * 0.05);
    } else {
      EXPECT_NEAR(content_kbps, c.kbps, c.kbps * 0.05);
      EXPECT_EQ(filler, 0) << "filler data where the pictures keep the rate";
    }
  }
}

// Video mode with preview at VIN code 1 (29.97 frames a second).
void video_mode(dsptest::Rig& r) {
  auto b = dsptest::Rig::block(0x3001);
  b[7] = 1;
  r.commit({b});
  ASSERT_TRUE(r.run_periods(2));
}

// 0x2007 with the camcorder's video matrix (BT.709, limited range), as
// its colour settings send it to the video pipe.
std::vector<uint8_t> video_matrix_block() {
  static const int16_t kMatrix[9] = {187, 629, 63, -103, -346, 450, 450, -409, -41};
  auto b = dsptest::Rig::block(0x2007);
  for (unsigned i = 0; i < 9; ++i) dsp::put_le16(&b[4 + 2 * i], uint16_t(kMatrix[i]));
  dsp::put_le16(&b[22], 16);
  dsp::put_le16(&b[24], 128);
  dsp::put_le16(&b[26], 128);
  return b;
}

// The recorder's 720p stream (29.97, M3 N15, 8 Mbit/s) coded by the encode
// unit for 5 s: at a constant rate the stream carries the set rate over
// the last 4 s whatever the picture, the plain colour bars (which the
// encoder codes at its finest quantiser with bits to spare: the rest is
// filler data), the bars through the video matrix (colour noise under the
// noise strip, more bits at that quantiser) and the detailed scene (more
// than the rate takes) alike, within 5 %; at a variable rate it never goes
// above it. The streams decode (ffmpeg).
TEST(EncRate, ConstantRateWhateverThePicture) {
  ASSERT_TRUE(have("ffmpeg")) << "needs ffmpeg (Debian package ffmpeg)";
  enum Picture { kBars, kBarsThroughMatrix, kDetailed };
  const struct {
    Picture picture;
    bool cbr;
    const char* name;
  } cases[] = {
      {kBars, true, "bars, constant rate"},
      {kBarsThroughMatrix, true, "bars through the video matrix, constant rate"},
      {kDetailed, true, "detailed scene, constant rate"},
      {kBarsThroughMatrix, false, "bars through the video matrix, variable rate"},
      {kDetailed, false, "detailed scene, variable rate"},
  };
  constexpr uint32_t kKbps = 8000, kFrames = 150, kLearn = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dsptest::Rig r;
    dsp::EncUnit& enc = r.d.encoder();
    enc.set_scene(c.picture == kDetailed ? dsp::SceneKind::Textured : dsp::SceneKind::Bars);
    r.boot();
    ASSERT_TRUE(r.run_periods(2));
    video_mode(r);
    if (c.picture == kBarsThroughMatrix) {
      r.commit({video_matrix_block()});
      ASSERT_TRUE(r.run_periods(1));
    }
    const uint32_t bits = 0xc3000000u, desc = 0xc3c00000u;
    dsp::EncSetup s;
    s.width = 1280;
    s.height = 720;
    s.m = 3;
    s.n = 15;
    s.fps_num = 30000;
    s.fps_den = 1001;
    s.bitrate_kbps = kKbps;
    s.vui.cbr = c.cbr;
    s.vui.max_kbps = c.cbr ? 0 : kKbps * 11 / 10;
    s.bits_base = bits;
    s.bits_size = 0x00c00000u;
    s.desc_base = desc;
    s.desc_size = 32 * 64;
    std::memset(r.p(desc), 0, s.desc_size);
    ASSERT_EQ(enc.start(r.d, s), 0);
    while (enc.frame_log().size() < kFrames) {
      ASSERT_TRUE(r.run_periods(1));
      // Every descriptor consumed at once.
      for (uint32_t a = desc; a < desc + s.desc_size; a += 32) r.wr(a + 12, r.rd(a + 12) & 0xffu);
    }
    ASSERT_EQ(enc.drops(), 0u);
    // From the second second on: the first is the one the rate control
    // learns the scene in (its buffer absorbs what it is over or under).
    double bytes = 0;
    for (size_t k = kLearn; k < kFrames; ++k) bytes += enc.frame_log()[k].size;
    const double kbps = bytes * 8 / ((kFrames - kLearn) * 1001.0 / 30000.0) / 1000;
    if (c.cbr)
      EXPECT_NEAR(kbps, kKbps, kKbps * 0.05);
    else
      EXPECT_LT(kbps, kKbps * 1.05);
    const dsp::FrameRecord& last = enc.frame_log()[kFrames - 1];
    const std::string file = tmp_file("rate");
    {
      std::ofstream o(file, std::ios::binary);
      o.write(reinterpret_cast<const char*>(r.p(bits)),
              std::streamsize(dsp::DspMem::arm_addr(last.addr) + last.size - bits));
    }
    int rc = 0;
    const std::string err = run("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
    EXPECT_EQ(rc, 0) << err;
    EXPECT_EQ(err, "");
    std::remove(file.c_str());
  }
}

class EncRing : public ::testing::TestWithParam<Gop> {};

// A small ring that wraps several times, drained by a consumer every
// period the way the IAV objects do (read the oldest descriptor, copy its
// bytes, clear its size): the concatenated frames decode without error and
// ffprobe sees the model's frame log.
TEST_P(EncRing, ConsumedFramesDecodeAsLogged) {
  ASSERT_TRUE(have("ffmpeg") && have("ffprobe")) << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
  const Gop g = GetParam();
  dsptest::Rig r;
  dsp::EncUnit enc;
  r.d.add_unit(&enc);
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  video_mode(r);
  const uint32_t bits = 0xc3000000u, desc = 0xc3100000u, bits_size = 48 * 1024, desc_size = 32 * 16;
  std::memset(r.p(bits), 0, bits_size);
  std::memset(r.p(desc), 0, desc_size);
  dsp::EncSetup s;
  s.m = g.m;
  s.n = g.n;
  s.idr = g.idr;
  s.bits_base = bits;
  s.bits_size = bits_size;
  s.desc_base = desc;
  s.desc_size = desc_size;
  s.fps_num = 30000;
  s.fps_den = 1001;
  s.pts_base = 0x3fffff00u;  // the 30-bit pts wraps during the run
  ASSERT_EQ(enc.start(r.d, s), 0);

  std::vector<uint8_t> stream;
  std::vector<uint32_t> taken_crc;
  uint32_t rd_slot = 0;
  bool eos = false;
  auto consume = [&] {
    for (;;) {
      const uint32_t a = desc + 32 * rd_slot;
      const uint32_t w3 = r.rd(a + 12);
      const uint32_t size = w3 >> 8;
      if (size == 0) return;
      if (size == 0xffffffu) {
        eos = true;
      } else {
        const uint32_t start = dsp::DspMem::arm_addr(r.rd(a + 8));
        ASSERT_GE(start, bits);
        ASSERT_LT(start, bits + bits_size);
        ASSERT_LE(size, bits_size);
        std::vector<uint8_t> f(size);
        const uint32_t first = std::min(size, bits + bits_size - start);
        std::memcpy(f.data(), r.p(start), first);
        std::memcpy(f.data() + first, r.p(bits), size - first);
        EXPECT_EQ(dsp::crc32_bytes(f.data(), f.size()), r.rd(a + 28));
        taken_crc.push_back(r.rd(a + 28));
        stream.insert(stream.end(), f.begin(), f.end());
      }
      r.wr(a + 12, w3 & 0xffu);
      rd_slot = (rd_slot + 1) % (desc_size / 32);
    }
  };
  const unsigned frames = 45;
  while (enc.frame_log().size() + enc.drops() < frames) {
    ASSERT_TRUE(r.run_periods(1));
    consume();
  }
  enc.stop(r.d);
  for (unsigned i = 0; i < 4 && !eos; ++i) {
    consume();
    ASSERT_TRUE(r.run_periods(1));
  }
  consume();
  EXPECT_TRUE(eos);
  EXPECT_EQ(enc.drops(), 0u);
  ASSERT_EQ(taken_crc.size(), enc.frame_log().size());

  uint64_t total = 0;
  for (const auto& f : enc.frame_log()) total += f.size;
  EXPECT_GT(total, 3 * uint64_t(bits_size)) << "the ring should wrap several times";

  const std::string file = tmp_file(gop_name({g, 0}).c_str());
  {
    std::ofstream o(file, std::ios::binary);
    o.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
  }
  int rc = 0;
  const std::string err = run("ffmpeg -v error -xerror -i " + file + " -f null -", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");

  // The frame log in display order, with its pts steps.
  std::vector<dsp::FrameRecord> disp = enc.frame_log();
  std::sort(disp.begin(), disp.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  std::string want;
  for (size_t i = 0; i < disp.size(); ++i) {
    want += letter(disp[i].type);
    EXPECT_EQ(disp[i].index, int64_t(i));
    EXPECT_EQ(disp[i].pts, uint32_t((0x3fffff00u + 3003u * i) & 0x3fffffffu));
    // The B pictures after the last anchor are coded P at the stop.
    if (i + g.m <= disp.size()) {
      EXPECT_EQ(disp[i].type, dsp::EncUnit::gop_type(i, g.m, g.n, g.idr)) << i;
    }
  }
  EXPECT_EQ(probe_types(file), want);
  std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(Gops, EncRing, ::testing::Values(Gop{1, 8, 1}, Gop{3, 15, 1}, Gop{3, 15, 4}), gop_name);

// The encode message's words 0x7c (pts of stream 0's last picture) and
// 0xa0 (its place in the GOP, decode order): sampled every period of an
// M3 N15 encode they follow the frame log picture by picture, 0xa0
// reaching N at each GOP's end; before the start both are 0.
TEST(EncMessage, PtsAndGopPlaceFollowTheFrameLog) {
  dsptest::Rig r;
  dsp::EncUnit enc;
  r.d.add_unit(&enc);
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  video_mode(r);
  EXPECT_EQ(r.msg(0x7c), 0u);
  EXPECT_EQ(r.msg(0xa0), 0u);
  const uint32_t bits = 0xc3000000u, desc = 0xc3100000u, bits_size = 256 * 1024, desc_size = 32 * 64;
  std::memset(r.p(bits), 0, bits_size);
  std::memset(r.p(desc), 0, desc_size);
  dsp::EncSetup s;
  s.m = 3;
  s.n = 15;
  s.fps_num = 30000;
  s.fps_den = 1001;
  s.bits_base = bits;
  s.bits_size = bits_size;
  s.desc_base = desc;
  s.desc_size = desc_size;
  s.pts_base = 1000;
  ASSERT_EQ(enc.start(r.d, s), 0);
  std::vector<std::pair<uint32_t, uint32_t>> seen;  // (0x7c, 0xa0), repeats left out
  uint32_t slot = 0;
  while (enc.frame_log().size() < 40) {
    ASSERT_TRUE(r.run_periods(1));
    const std::pair<uint32_t, uint32_t> w{r.msg(0x7c), r.msg(0xa0)};
    if (w.second != 0 && (seen.empty() || seen.back() != w)) seen.push_back(w);
    for (uint32_t a = desc + 32 * slot; r.rd(a + 12) >> 8; a = desc + 32 * slot) {
      r.wr(a + 12, 0);
      slot = (slot + 1) % (desc_size / 32);
    }
  }
  ASSERT_EQ(enc.drops(), 0u);
  std::vector<std::pair<uint32_t, uint32_t>> want;
  uint32_t place = 0;
  for (const auto& f : enc.frame_log()) {
    place = f.type == dsp::kPicIdr || f.type == dsp::kPicI ? 1 : place + 1;
    want.push_back({f.pts, place});
  }
  ASSERT_GE(seen.size(), 30u);
  ASSERT_LE(seen.size(), want.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], want[i]) << "picture " << i;
    if (i + 1 < seen.size() && seen[i + 1].second == 1) {
      EXPECT_EQ(seen[i].second, 15u) << "GOP end at " << i;
    }
  }
}

// A consumer that takes nothing: the ring fills, later pictures are
// dropped and counted, and the bytes of every frame already written stay
// as they were.
TEST(EncFlow, FullRingDropsAndNeverOverwrites) {
  dsptest::Rig r;
  dsp::EncUnit enc;
  r.d.add_unit(&enc);
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  video_mode(r);
  const uint32_t bits = 0xc3000000u, desc = 0xc3100000u, bits_size = 16 * 1024, desc_size = 32 * 64;
  std::memset(r.p(bits), 0, bits_size);
  std::memset(r.p(desc), 0, desc_size);
  dsp::EncSetup s;
  s.fps_num = 30000;
  s.fps_den = 1001;
  s.bits_base = bits;
  s.bits_size = bits_size;
  s.desc_base = desc;
  s.desc_size = desc_size;
  ASSERT_EQ(enc.start(r.d, s), 0);
  ASSERT_TRUE(r.run_periods(20));
  ASSERT_GT(enc.drops(), 0u);
  ASSERT_GT(enc.frame_log().size(), 0u);
  for (const auto& f : enc.frame_log()) {
    std::vector<uint8_t> b(f.size);
    const uint32_t start = dsp::DspMem::arm_addr(f.addr);
    const uint32_t first = std::min(f.size, bits + bits_size - start);
    std::memcpy(b.data(), r.p(start), first);
    std::memcpy(b.data() + first, r.p(bits), f.size - first);
    EXPECT_EQ(dsp::crc32_bytes(b.data(), b.size()), f.crc) << "frame " << f.frame_no << " overwritten";
  }
  // Once room is made, coding resumes with an I picture.
  const size_t before = enc.frame_log().size();
  for (unsigned i = 0; i < desc_size / 32; ++i) r.wr(desc + 32 * i + 12, r.rd(desc + 32 * i + 12) & 0xffu);
  ASSERT_TRUE(r.run_periods(10));
  ASSERT_GT(enc.frame_log().size(), before);
  EXPECT_NE(enc.frame_log()[before].type, dsp::kPicP);
  EXPECT_NE(enc.frame_log()[before].type, dsp::kPicB);
}

// The 0x3006 write limit: a consumer that takes every picture at once,
// but a limit 6 KiB into a 64 KiB ring. No byte is written past the limit;
// pictures that would pass it are dropped; moving the limit on lets coding
// resume.
TEST(EncFlow, WriteLimitIsNeverPassed) {
  dsptest::Rig r;
  dsp::EncUnit enc;
  r.d.add_unit(&enc);
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  video_mode(r);
  const uint32_t bits = 0xc3000000u, desc = 0xc3100000u, bits_size = 64 * 1024, desc_size = 32 * 64;
  std::memset(r.p(bits), 0, bits_size);
  std::memset(r.p(desc), 0, desc_size);
  dsp::EncSetup s;
  s.fps_num = 30000;
  s.fps_den = 1001;
  s.bits_base = bits;
  s.bits_size = bits_size;
  s.desc_base = desc;
  s.desc_size = desc_size;
  ASSERT_EQ(enc.start(r.d, s), 0);
  EXPECT_EQ(enc.set_write_limit(bits + bits_size), -1) << "outside the ring";
  const uint32_t limit = 6 * 1024;
  ASSERT_EQ(enc.set_write_limit(bits + limit - 1), 0);
  auto consume = [&] {
    for (unsigned i = 0; i < desc_size / 32; ++i) r.wr(desc + 32 * i + 12, r.rd(desc + 32 * i + 12) & 0xffu);
  };
  for (unsigned i = 0; i < 20; ++i) {
    ASSERT_TRUE(r.run_periods(1));
    consume();
  }
  ASSERT_GT(enc.frame_log().size(), 0u);
  EXPECT_GT(enc.drops(), 0u);
  for (const auto& f : enc.frame_log()) {
    const uint32_t off = dsp::DspMem::arm_addr(f.addr) - bits;
    EXPECT_LE(off + f.size, limit) << "frame " << f.frame_no << " passes the limit";
  }
  const size_t before = enc.frame_log().size();
  ASSERT_EQ(enc.set_write_limit(bits + bits_size - 1), 0);
  for (unsigned i = 0; i < 12; ++i) {
    ASSERT_TRUE(r.run_periods(1));
    consume();
  }
  EXPECT_GT(enc.frame_log().size(), before + 5) << "coding resumes up to the new limit";
}

// The ring-overlap fault: a full ring is written over (the firmware's
// overlap checks see it); without it the same ring drops pictures.
TEST(EncFlow, RingOverlapFaultWritesOverUnconsumedBytes) {
  for (bool fault : {false, true}) {
    dsptest::Rig r;
    dsp::EncUnit enc;
    r.d.add_unit(&enc);
    r.boot();
    ASSERT_TRUE(r.run_periods(2));
    video_mode(r);
    const uint32_t bits = 0xc3000000u, desc = 0xc3100000u, bits_size = 16 * 1024, desc_size = 32 * 256;
    std::memset(r.p(desc), 0, desc_size);
    dsp::EncSetup s;
    s.bits_base = bits;
    s.bits_size = bits_size;
    s.desc_base = desc;
    s.desc_size = desc_size;
    if (fault) r.d.inject(dsp::Fault::RingOverlap);
    ASSERT_EQ(enc.start(r.d, s), 0);
    ASSERT_TRUE(r.run_periods(30));
    uint64_t total = 0;
    for (const auto& f : enc.frame_log()) total += f.size;
    if (fault) {
      EXPECT_EQ(enc.drops(), 0u);
      EXPECT_GT(total, uint64_t(bits_size)) << "written over";
    } else {
      EXPECT_GT(enc.drops(), 0u);
      EXPECT_LE(total, uint64_t(bits_size));
    }
  }
}

}  // namespace

namespace {

// The encoder's preview, video source 2: in VIDEO_MODE before an encode the
// scene at the 0x3001 size, while encoding the picture stream 0 coded last.
// Composed, it equals the same picture given as a default image.
TEST(EncPreview, VideoSourceTwoShowsThePictureBeingCoded) {
  dsptest::Rig r;
  dsp::EncUnit& enc = r.d.encoder();
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  auto pre = dsptest::Rig::block(0x3001);
  pre[7] = 1;
  dsp::put_le16(&pre[16], 320);
  dsp::put_le16(&pre[18], 240);
  std::vector<uint8_t> mix = dsptest::Rig::block(0x7001);
  dsp::put_le16(&mix[8], 320);
  dsp::put_le16(&mix[10], 240);
  std::vector<uint8_t> vid = dsptest::Rig::block(0x7002);
  vid[6] = 1, vid[7] = 2;  // enabled, the encoder's preview
  dsp::put_le16(&vid[16], 320);
  dsp::put_le16(&vid[18], 240);
  r.commit({pre, mix, vid});
  ASSERT_TRUE(r.run_periods(2));
  const dsp::Dsp::Picture idle = r.d.vout_compose(0);
  ASSERT_EQ(idle.width, 320u);
  std::set<uint32_t> colours;
  for (size_t i = 0; i + 2 < idle.rgb.size(); i += 3)
    colours.insert(uint32_t(idle.rgb[i]) << 16 | uint32_t(idle.rgb[i + 1]) << 8 | idle.rgb[i + 2]);
  EXPECT_GE(colours.size(), 8u) << "the bars before the encode starts, not the background";

  const uint32_t bits = 0xc3000000u, desc = 0xc3100000u;
  dsp::EncSetup s;
  s.bits_base = bits;
  s.bits_size = 256 * 1024;
  s.desc_base = desc;
  s.desc_size = 32 * 64;
  std::memset(r.p(desc), 0, s.desc_size);
  ASSERT_EQ(enc.start(r.d, s), 0);
  ASSERT_TRUE(r.run_periods(5));
  ASSERT_GT(enc.pictures_in(), 1u);
  const dsp::Dsp::Picture live = r.d.vout_compose(0);

  // The reference: the last coded picture as NV12 in a default image.
  std::vector<uint8_t> pic;
  dsp::render_bars(320, 240, enc.pictures_in() - 1, pic);
  const uint32_t ref_y = 0xc3400000u, ref_uv = ref_y + 320 * 240;
  std::memcpy(r.p(ref_y), pic.data(), 320 * 240);
  for (unsigned row = 0; row < 120; ++row)
    for (unsigned c = 0; c < 160; ++c) {
      r.p(ref_uv + row * 320 + 2 * c)[0] = pic[320 * 240 + row * 160 + c];
      r.p(ref_uv + row * 320 + 2 * c + 1)[0] = pic[320 * 240 + 160 * 120 + row * 160 + c];
    }
  const uint64_t coded = enc.pictures_in();
  vid[7] = 0;
  dsp::put_le32(&vid[20], ref_y);
  dsp::put_le32(&vid[24], ref_uv);
  dsp::put_le16(&vid[28], 320);
  r.commit({vid});
  ASSERT_TRUE(r.run_periods(1));
  const dsp::Dsp::Picture ref = r.d.vout_compose(0);
  EXPECT_GT(enc.pictures_in(), coded) << "the encoder went on; the reference stays the picture of the compose";
  EXPECT_TRUE(live.rgb == ref.rgb) << "the preview is the picture coded last";
  EXPECT_FALSE(idle.rgb == live.rgb) << "the preview follows the coded pictures";
}

// The detailed scene coded at 640 x 360 (M3 N15): every picture decoded by
// ffmpeg is the scene's picture of its display index (above 30 dB) and
// not its neighbour's, both when the pictures are drawn straight into the
// frame buffers and when the frame buffers hold one picture only (drawn
// in the model's own buffers and copied for the preview); the preview
// shows the picture coded last.
TEST(EncScene, DetailedPicturesAreCodedInTheirOrder) {
  ASSERT_TRUE(have("ffmpeg")) << "needs ffmpeg (Debian package ffmpeg)";
  constexpr uint32_t kW = 640, kH = 360;
  for (const bool room_for_two : {true, false}) {
    SCOPED_TRACE(room_for_two ? "frame buffers for two pictures" : "frame buffers for one picture");
    dsptest::Rig r;
    dsp::EncUnit& enc = r.d.encoder();
    enc.set_scene(dsp::SceneKind::Textured);
    r.boot();
    ASSERT_TRUE(r.run_periods(2));
    video_mode(r);
    if (!room_for_two) {
      // 0x2127: the frame buffers, room for one picture.
      r.commit({dsptest::Rig::block(0x2127, {dsptest::kDspBuf & 0x1fffffffu, 640 * 540 + 4096})});
      ASSERT_TRUE(r.run_periods(1));
    }
    const uint32_t bits = 0xc3000000u, desc = 0xc3800000u;
    dsp::EncSetup s;
    s.width = kW;
    s.height = kH;
    s.m = 3;
    s.n = 15;
    s.bits_base = bits;
    s.bits_size = 0x00800000u;
    s.desc_base = desc;
    s.desc_size = 32 * 64;
    std::memset(r.p(desc), 0, s.desc_size);
    ASSERT_EQ(enc.start(r.d, s), 0);
    const unsigned frames = 24;
    while (enc.frame_log().size() < frames) ASSERT_TRUE(r.run_periods(1));
    // The preview: the picture given to the encoder last, as NV12.
    dsp::Plane pl{};
    ASSERT_TRUE(enc.preview_plane(r.d, pl));
    ASSERT_EQ(pl.width, kW);
    std::vector<uint8_t> shown;
    dsp::TexturedScene().render(kW, kH, enc.pictures_in() - 1, shown);
    bool same = true;
    for (uint32_t y = 0; y < kH; ++y)
      same = same && std::memcmp(r.p(dsp::DspMem::arm_addr(pl.y) + y * pl.pitch), &shown[y * kW], kW) == 0;
    for (uint32_t y = 0; y < kH / 2; ++y)
      for (uint32_t x = 0; x < kW / 2; ++x)
        same = same && r.p(dsp::DspMem::arm_addr(pl.uv) + y * pl.pitch)[2 * x] == shown[kW * kH + y * kW / 2 + x];
    EXPECT_TRUE(same) << "the preview is the picture coded last";
    enc.stop(r.d);
    const dsp::FrameRecord& last = enc.frame_log().back();
    const uint32_t end = dsp::DspMem::arm_addr(last.addr) + last.size;
    const std::string file = tmp_file(room_for_two ? "scene2" : "scene1"), raw = file + ".yuv";
    {
      std::ofstream o(file, std::ios::binary);
      o.write(reinterpret_cast<const char*>(r.p(bits)), std::streamsize(end - bits));
    }
    int rc = 0;
    const std::string err = run("ffmpeg -v error -xerror -i " + file + " -f rawvideo -pix_fmt yuv420p -y " + raw, &rc);
    ASSERT_EQ(rc, 0) << err;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> dec{std::istreambuf_iterator<char>(in), {}};
    const size_t pic = size_t(kW) * kH * 3 / 2;
    ASSERT_EQ(dec.size(), pic * enc.frame_log().size());
    auto psnr = [&](const uint8_t* a, const std::vector<uint8_t>& b) {
      double se = 0;
      for (size_t i = 0; i < size_t(kW) * kH; ++i) se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
      return 10 * std::log10(255.0 * 255.0 * double(kW) * kH / std::max(se, 1.0));
    };
    dsp::TexturedScene scene;
    std::vector<uint8_t> want, before;
    for (size_t k = 0; k < dec.size() / pic; ++k) {
      scene.render(kW, kH, k, want);
      const double own = psnr(&dec[k * pic], want);
      EXPECT_GT(own, 30.0) << "picture " << k;
      if (k > 0) {
        scene.render(kW, kH, k - 1, before);
        EXPECT_GT(own, psnr(&dec[k * pic], before) + 3.0) << "picture " << k << " is its own, not the one before";
      }
    }
    std::remove(file.c_str());
    std::remove(raw.c_str());
  }
}

// The idle preview of the detailed scene (nothing coded) is the scene's
// picture of the VIN frame it shows, at the preview's size, NV12 in the
// frame buffers, frame after frame.
TEST(EncScene, IdlePreviewIsTheSceneOfItsFrame) {
  dsptest::Rig r;
  dsp::EncUnit& enc = r.d.encoder();
  enc.set_scene(dsp::SceneKind::Textured);
  r.boot();
  ASSERT_TRUE(r.run_periods(2));
  // VIDEO_MODE at an encode size of 320 x 240.
  auto pre = dsptest::Rig::block(0x3001);
  pre[7] = 1;
  dsp::put_le16(&pre[16], 320);
  dsp::put_le16(&pre[18], 240);
  r.commit({pre});
  ASSERT_TRUE(r.run_periods(2));
  std::set<uint64_t> frames;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r.run_periods(1));
    dsp::Plane pl{};
    ASSERT_TRUE(enc.preview_plane(r.d, pl));
    uint64_t frame = 0;
    uint32_t w = 0, h = 0;
    enc.shown_scene(r.d, frame, w, h);
    ASSERT_EQ(pl.width, w);
    ASSERT_EQ(pl.height, h);
    ASSERT_EQ(w, 320u);
    frames.insert(frame);
    std::vector<uint8_t> want;
    dsp::TexturedScene().render(w, h, frame, want);
    bool same = true;
    for (uint32_t y = 0; y < h; ++y)
      same = same && std::memcmp(r.p(dsp::DspMem::arm_addr(pl.y) + y * pl.pitch), &want[size_t(y) * w], w) == 0;
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (uint32_t y = 0; y < ch; ++y)
      for (uint32_t x = 0; x < cw; ++x) {
        const uint8_t* uv = r.p(dsp::DspMem::arm_addr(pl.uv) + y * pl.pitch) + 2 * x;
        same = same && uv[0] == want[size_t(w) * h + size_t(y) * cw + x] &&
               uv[1] == want[size_t(w) * h + size_t(cw) * ch + size_t(y) * cw + x];
      }
    EXPECT_TRUE(same) << "frame " << frame;
  }
  EXPECT_EQ(frames.size(), 3u) << "a new picture every period";
}

// Slow-shutter upsampling (0x200e with the ratio 1, 2 or 4): the sensor
// gives a new frame every ratio VIN periods and the encoder codes each of
// them ratio times, so a 24-picture stream of the detailed scene, decoded
// with ffmpeg, shows runs of exactly ratio pictures of one sensor frame
// (the first run may be shorter: the encode starts at any phase of it),
// each picture closer to its run's frame than to its own moment.
TEST(EncScene, SlowShutterUpsamplingRepeatsEachSensorFrame) {
  ASSERT_TRUE(have("ffmpeg")) << "needs ffmpeg (Debian package ffmpeg)";
  constexpr uint32_t kW = 640, kH = 360;
  for (const uint32_t ratio : {1u, 2u, 4u}) {
    SCOPED_TRACE("ratio " + std::to_string(ratio));
    dsptest::Rig r;
    dsp::EncUnit& enc = r.d.encoder();
    enc.set_scene(dsp::SceneKind::Textured);
    r.boot();
    ASSERT_TRUE(r.run_periods(2));
    video_mode(r);
    r.commit({dsptest::Rig::block(0x200e, {ratio})});
    ASSERT_TRUE(r.run_periods(3));
    const uint32_t bits = 0xc3000000u, desc = 0xc3800000u;
    dsp::EncSetup s;
    s.width = kW;
    s.height = kH;
    s.m = 3;
    s.n = 15;
    s.bits_base = bits;
    s.bits_size = 0x00800000u;
    s.desc_base = desc;
    s.desc_size = 32 * 64;
    std::memset(r.p(desc), 0, s.desc_size);
    ASSERT_EQ(enc.start(r.d, s), 0);
    const unsigned frames = 24;
    while (enc.frame_log().size() < frames) ASSERT_TRUE(r.run_periods(1));
    enc.stop(r.d);
    const dsp::FrameRecord& last = enc.frame_log().back();
    const std::string file = tmp_file("upsample"), raw = file + ".yuv";
    {
      std::ofstream o(file, std::ios::binary);
      o.write(reinterpret_cast<const char*>(r.p(bits)),
              std::streamsize(dsp::DspMem::arm_addr(last.addr) + last.size - bits));
    }
    int rc = 0;
    const std::string err = run("ffmpeg -v error -xerror -i " + file + " -f rawvideo -pix_fmt yuv420p -y " + raw, &rc);
    ASSERT_EQ(rc, 0) << err;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<uint8_t> dec{std::istreambuf_iterator<char>(in), {}};
    const size_t pic = size_t(kW) * kH * 3 / 2;
    ASSERT_GE(dec.size() / pic, size_t(frames));
    auto psnr = [&](const uint8_t* a, const std::vector<uint8_t>& b) {
      double se = 0;
      for (size_t i = 0; i < size_t(kW) * kH; ++i) se += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
      return 10 * std::log10(255.0 * 255.0 * double(kW) * kH / std::max(se, 1.0));
    };
    dsp::TexturedScene scene;
    std::vector<std::vector<uint8_t>> drawn(frames);
    for (size_t k = 0; k < frames; ++k) scene.render(kW, kH, k, drawn[k]);
    // The sensor frame each picture shows: the best match among the last
    // ratio moments.
    std::vector<size_t> shows(frames);
    for (size_t k = 0; k < frames; ++k) {
      double best = -1;
      for (size_t j = k + 1 > ratio ? k + 1 - ratio : 0; j <= k; ++j) {
        const double q = psnr(&dec[k * pic], drawn[j]);
        if (q > best) {
          best = q;
          shows[k] = j;
        }
      }
      EXPECT_GT(best, 30.0) << "picture " << k;
      if (shows[k] != k) {
        EXPECT_GT(best, psnr(&dec[k * pic], drawn[k]) + 3.0) << "picture " << k << " repeats " << shows[k];
      }
    }
    // Runs of ratio pictures, each of the frame its first picture shows.
    std::vector<size_t> starts;
    for (size_t k = 0; k < frames; ++k) {
      if (shows[k] == k) {
        starts.push_back(k);
      } else {
        EXPECT_EQ(shows[k], shows[k - 1]) << "picture " << k;
      }
    }
    ASSERT_GE(starts.size(), 2u);
    EXPECT_LE(starts[1] - starts[0], ratio);
    for (size_t i = 2; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], ratio) << "run " << i;
    EXPECT_LE(frames - starts.back(), ratio);
    std::remove(file.c_str());
    std::remove(raw.c_str());
  }
}

// The coder's threads are a fixed count, never the machine's: the
// recorder's 1080p stream of the detailed scene on four coder threads,
// coded by one program on every CPU, on one CPU and on two, is the same
// bytes each time; it
// decodes, and it is High profile (CABAC with the 8x8 transform) as the
// camera's stream.
TEST(EncThreads, SameBytesWhateverTheCpus) {
  ASSERT_TRUE(have("taskset")) << "needs taskset (Debian package util-linux)";
  ASSERT_TRUE(have("ffmpeg") && have("ffprobe")) << "needs ffmpeg and ffprobe (Debian package ffmpeg)";
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  std::vector<std::string> prefixes = {"", "taskset -c " + std::to_string(cpus[0]) + " "};
  if (cpus.size() > 1)
    prefixes.push_back("taskset -c " + std::to_string(cpus[0]) + "," + std::to_string(cpus[1]) + " ");
  std::vector<std::string> outs, files;
  for (size_t i = 0; i < prefixes.size(); ++i) {
    files.push_back(tmp_file(("threads" + std::to_string(i)).c_str()));
    int rc = 0;
    outs.push_back(run(prefixes[i] + VIREO_ENC_DIGEST + " " + files.back() + " 30", &rc));
    ASSERT_EQ(rc, 0) << prefixes[i] << ": " << outs.back();
  }
  // 30 pictures and the delayed ones the stop writes, on four threads.
  EXPECT_NE(outs[0].find(" pictures, 4 threads, crc "), std::string::npos) << outs[0];
  for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[i], outs[0]) << prefixes[i];
  int rc = 0;
  const std::string err = run("ffmpeg -v error -xerror -i " + files[0] + " -f null -", &rc);
  EXPECT_EQ(rc, 0) << err;
  const std::string prof =
      run("ffprobe -v error -select_streams v:0 -show_entries stream=profile -of csv=p=0 " + files[0], &rc);
  EXPECT_EQ(prof.substr(0, prof.find_last_not_of("\n\r ") + 1), "High");
  for (const std::string& f : files) std::remove(f.c_str());
}

}  // namespace
