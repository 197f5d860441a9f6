// The DSP model's reader of the CAVLC decode format: pictures of x264
// Baseline streams converted by the ARM-side picture decoder are rebuilt
// into the very NAL units x264 wrote (slice bytes identical), with a
// control unit carrying the announced pts; ranges failing the format's
// checks are refused and counted, on their own and through the decode
// unit (error_status 2).
#include "sim/dsp/cavld_form.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/dsp/dec_unit.h"
#include "src/iav/cavlc/cavld.h"
#include "tests/sim/dsp/dsp_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

using Bytes = std::vector<uint8_t>;

// x264 Baseline CAVLC frames of a test pattern; empty on failure.
// Why the last x264_stream() came back empty.
std::string g_stream_why;

Bytes x264_stream(const std::string& name, const std::string& size, int frames, const std::string& opts) {
  const std::string base = ::testing::TempDir() + "cavld_form_" + std::to_string(getpid()) + "_" + name;
  g_stream_why.clear();
  int rc = 0;
  vtest::run_noting("ffmpeg", "ffmpeg",
                    "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + ":rate=25 -frames:v " +
                        std::to_string(frames) + " -pix_fmt yuv420p " + base + ".y4m",
                    &g_stream_why, &rc);
  if (rc == 0)
    vtest::run_noting("x264", "x264",
                      "x264 --quiet --threads 1 --profile baseline --bframes 0 --scenecut 0 " + opts + " -o " + base +
                          ".264 " + base + ".y4m",
                      &g_stream_why, &rc);
  std::ifstream f(base + ".264", std::ios::binary);
  Bytes s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove((base + ".y4m").c_str());
  std::remove((base + ".264").c_str());
  return rc == 0 ? s : Bytes{};
}

// NAL units (header byte first, emulation prevention kept) of Annex B bytes.
std::vector<Bytes> nal_units(const Bytes& s) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      at.push_back(i + 3);
      i += 2;
    }
  std::vector<Bytes> out;
  for (size_t k = 0; k < at.size(); ++k) {
    size_t e = k + 1 < at.size() ? at[k + 1] - 3 : s.size();
    while (e > at[k] && s[e - 1] == 0) --e;
    out.emplace_back(s.begin() + long(at[k]), s.begin() + long(e));
  }
  return out;
}

// Pictures as the demuxers store them: every unit behind 00 00 00 01, up to
// and including the slice.
std::vector<Bytes> pictures(const Bytes& s) {
  std::vector<Bytes> pics;
  Bytes cur;
  for (const Bytes& u : nal_units(s)) {
    cur.insert(cur.end(), {0, 0, 0, 1});
    cur.insert(cur.end(), u.begin(), u.end());
    if ((u[0] & 0x1f) == 1 || (u[0] & 0x1f) == 5) {
      pics.push_back(cur);
      cur.clear();
    }
  }
  return pics;
}

// The decode format of each picture as the DSP reads it (words most
// significant byte first); empty where the picture decoder failed.
std::vector<Bytes> converted(const std::vector<Bytes>& pics) {
  CAVLC_DEC_CTX ctx{};
  Bytes work(CAVLD_WORK_BYTES);
  std::vector<uint32_t> out(1u << 20);
  ctx.out_buf = out.data();
  ctx.out_buf_size = uint32_t(out.size() * 4);
  cavld_setup_work_area(&ctx, work.data(), CAVLD_WORK_BYTES);
  cavld_init(&ctx);
  std::vector<Bytes> r;
  for (Bytes p : pics) {
    ctx.error = 0;
    ctx.out_wp = ctx.out_buf;
    ctx.pic_start = p.data();
    ctx.pic_end = p.data() + p.size() - 1;
    cavld_decode_picture(&ctx);
    Bytes b;
    if (ctx.error == 0)
      for (uint32_t i = 0; i < ctx.out_len / 4; ++i)
        for (int k = 3; k >= 0; --k) b.push_back(uint8_t(out[i] >> (8 * k)));
    r.push_back(b);
  }
  return r;
}

std::vector<uint32_t> addresses(size_t n, uint32_t first) {
  std::vector<uint32_t> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = first + uint32_t(i);
  return a;
}

struct StreamCase {
  const char* name;
  const char* size;
  int frames;
  const char* opts;
};

std::string case_name(const StreamCase& c) { return c.name; }
VIREO_PARAM_PRINTER(StreamCase)

class CavldFormStream : public ::testing::TestWithParam<StreamCase> {};

// Each picture comes back as a control unit with its pts, the forwarded
// parameter sets and the slice exactly as x264 coded it.
TEST_P(CavldFormStream, RebuildsTheSlicesX264Wrote) {
  const StreamCase c = GetParam();
  const Bytes s = x264_stream(c.name, c.size, c.frames, c.opts);
  ASSERT_FALSE(s.empty()) << g_stream_why;
  const std::vector<Bytes> pics = pictures(s);
  const std::vector<Bytes> conv = converted(pics);
  ASSERT_EQ(conv.size(), size_t(c.frames));
  dsp::CavldForm form;
  for (size_t i = 0; i < pics.size(); ++i) {
    ASSERT_FALSE(conv[i].empty()) << "picture " << i << " not converted";
    Bytes b = conv[i];
    std::vector<uint32_t> a = addresses(b.size(), 0x1000);
    ASSERT_EQ(form.rebuild(b, a, true, 7000 + uint32_t(i)), 1) << "picture " << i;
    for (uint32_t v : a) ASSERT_EQ(v, 0x1000 + conv[i].size() - 1) << "every byte carries the picture's last address";
    const std::vector<Bytes> got = nal_units(b);
    std::vector<Bytes> want;
    for (const Bytes& u : nal_units(pics[i]))
      if ((u[0] & 0x1f) != 6) want.push_back(u);  // SEI is not forwarded
    ASSERT_EQ(got.size(), want.size() + 1) << "picture " << i;
    EXPECT_EQ(got[0][0] & 0x1f, 26) << "a control unit first";
    // Its X: the 15 low bits and the 16 high bits around marker bits.
    std::vector<bool> bits;
    for (size_t k = 3; k < got[0].size(); ++k)
      for (int j = 7; j >= 0; --j) bits.push_back((got[0][k] >> j) & 1);
    uint32_t x = 0;
    for (size_t k = 70; k < 86; ++k) x = x << 1 | bits[k];
    for (size_t k = 87; k < 102; ++k) x = x << 1 | bits[k];
    EXPECT_EQ(x, 7000 + i) << "picture " << i;
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k + 1], want[k]) << "picture " << i << " unit " << k;
  }
  EXPECT_EQ(form.counters().pictures, uint32_t(pics.size()));
  EXPECT_EQ(form.counters().refused, 0u);
}

// Two references, P pictures with skip runs; quantiser 1 (levels of 11
// bits and more, the escape, level_prefix 15 and above); 1280x720.
INSTANTIATE_TEST_SUITE_P(X264, CavldFormStream,
                         ::testing::Values(StreamCase{"two_refs", "320x240", 8, "--ref 2 --partitions i4x4 --keyint 4"},
                                           StreamCase{"qp1", "176x144", 3, "--qp 1 --partitions i4x4 --keyint 2"},
                                           StreamCase{"hd720", "1280x720", 2, "--ref 1 --partitions i4x4 --keyint 2"}),
                         vtest::CaseName());

// The pictures of one range without a pts (a 0x5002 batch): forwarded
// control units are kept, each picture's bytes carry its own last address.
TEST(CavldForm, ABatchOfPicturesKeepsEachPicturesEnd) {
  const Bytes s = x264_stream("batch", "176x144", 3, "--partitions i4x4 --keyint 2");
  ASSERT_FALSE(s.empty()) << g_stream_why;
  const std::vector<Bytes> conv = converted(pictures(s));
  Bytes b;
  std::vector<size_t> ends;
  for (const Bytes& p : conv) {
    ASSERT_FALSE(p.empty());
    b.insert(b.end(), p.begin(), p.end());
    ends.push_back(b.size() - 1);
  }
  std::vector<uint32_t> a = addresses(b.size(), 0);
  dsp::CavldForm form;
  ASSERT_EQ(form.rebuild(b, a, false, 0), 1);
  std::vector<uint32_t> lasts;
  for (size_t i = 0; i < a.size(); ++i)
    if (i + 1 == a.size() || a[i + 1] != a[i]) lasts.push_back(a[i]);
  EXPECT_EQ(lasts, (std::vector<uint32_t>{uint32_t(ends[0]), uint32_t(ends[1]), uint32_t(ends[2])}));
  for (const Bytes& u : nal_units(b)) EXPECT_NE(u[0] & 0x1f, 26) << "no control unit of its own";
  // Annex B is not this format.
  Bytes annexb = pictures(s)[0];
  std::vector<uint32_t> aa = addresses(annexb.size(), 0);
  const Bytes before = annexb;
  EXPECT_EQ(form.rebuild(annexb, aa, true, 1), 0);
  EXPECT_EQ(annexb, before);
}

// Corruptions of one converted I picture (word index from the picture's
// start, or from the macroblock section's start when section is set).
struct Damage {
  const char* name;
  bool section;  // offset from the macroblock section's start
  long word;     // negative: from the picture's end
  uint32_t xor_mask;
};

std::string case_name(const Damage& d) { return d.name; }
VIREO_PARAM_PRINTER(Damage)

uint32_t rd_be(const Bytes& b, size_t w) {
  return uint32_t(b[4 * w]) << 24 | uint32_t(b[4 * w + 1]) << 16 | uint32_t(b[4 * w + 2]) << 8 | b[4 * w + 3];
}
void xor_be(Bytes& b, size_t w, uint32_t m) {
  for (int k = 0; k < 4; ++k) b[4 * w + size_t(k)] ^= uint8_t(m >> (24 - 8 * k));
}

// Word index of the marker block's 3B word.
size_t marker_word(const Bytes& b) {
  for (size_t w = 0; w + 1 < b.size() / 4; ++w)
    if (rd_be(b, w) == 1 && b[4 * (w + 1)] == 0x3b) return w + 1;
  return 0;
}

size_t section_word(const Bytes& b) {
  const size_t m = marker_word(b);
  const uint32_t r = (rd_be(b, m + 1) & 0xffffffu) << 8 | rd_be(b, m + 2) >> 24;
  return m + 3 + (r - 3) / 4;
}

class CavldFormDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(CavldFormDamage, IsRefusedAndCounted) {
  const Damage d = GetParam();
  const Bytes s = x264_stream(std::string("damage_") + d.name, "176x144", 1, "--partitions i4x4");
  ASSERT_FALSE(s.empty()) << g_stream_why;
  const std::vector<Bytes> conv = converted(pictures(s));
  ASSERT_EQ(conv.size(), 1u);
  Bytes b = conv[0];
  const long words = long(b.size() / 4);
  const long w = d.section ? long(section_word(b)) + d.word : d.word < 0 ? words + d.word : d.word;
  ASSERT_GE(w, 0);
  ASSERT_LT(w, words);
  xor_be(b, size_t(w), d.xor_mask);
  std::vector<uint32_t> a = addresses(b.size(), 0);
  dsp::CavldForm form;
  EXPECT_EQ(form.rebuild(b, a, true, 0), -1);
  EXPECT_EQ(form.counters().refused, 1u);
  EXPECT_EQ(form.counters().pictures, 0u);
}

// Word 1 is the SPS's first word (profile_idc 66 -> 77 with 0x0b); the
// section's first word is the first macroblock's header word (Intra 16x16
// or the first of Intra 4x4's four).
INSTANTIATE_TEST_SUITE_P(
    Checks, CavldFormDamage,
    ::testing::Values(Damage{"main_profile_sps", false, 1, 0x000b0000u}, Damage{"size_s", true, -3, 0x00000020u},
                      Damage{"size_r", true, -2, 0x00000400u}, Damage{"marker_zero_bytes", true, -1, 0x00000100u},
                      Damage{"first_column_flag", true, 0, 0x00008000u}, Damage{"bit_28_set", true, 0, 0x10000000u},
                      Damage{"trailer_end_word", false, -2, 0x00000002u},
                      Damage{"trailer_zero_word", false, -5, 0x00010000u}),
    vtest::CaseName());

// Through the decode unit: a damaged range gives error_status 2 and a
// counted format error; the next good picture is decoded.
TEST(CavldFormDecode, DamagedRangeGivesStatusTwoAndTheNextPictureDecodes) {
  const Bytes s = x264_stream("unit", "176x144", 2, "--partitions i4x4 --keyint 1");
  ASSERT_FALSE(s.empty()) << g_stream_why;
  const std::vector<Bytes> conv = converted(pictures(s));
  ASSERT_EQ(conv.size(), 2u);
  constexpr uint32_t kRing = 0xc3000000u, kSize = 0x40000u;
  dsptest::Rig r;
  r.boot(1);
  ASSERT_TRUE(r.run_periods(2));
  r.commit({dsptest::Rig::block(0x1004, {kRing & 0x1fffffffu, (kRing + kSize - 1) & 0x1fffffffu})});
  ASSERT_TRUE(r.run_periods(1));
  Bytes bad = conv[0];
  xor_be(bad, section_word(bad), 0x00008000u);
  r.put(kRing, bad);
  r.put(kRing + uint32_t(bad.size()), conv[1]);
  const uint32_t end0 = kRing + uint32_t(bad.size()) - 1, end1 = end0 + uint32_t(conv[1].size());
  r.commit({dsptest::Rig::block(0x5002, {kRing & 0x1fffffffu, end0 & 0x1fffffffu, 1, 0, 0})});
  ASSERT_TRUE(r.run_periods(1));
  EXPECT_EQ(r.msg(0x30), 2u);
  EXPECT_EQ(r.d.counters().format_errors, 1u);
  EXPECT_EQ(r.d.decoder().cavld_form().counters().refused, 1u);
  r.commit({dsptest::Rig::block(0x5006, {(end0 + 1) & 0x1fffffffu, end1 & 0x1fffffffu, 90000})});
  ASSERT_TRUE(r.run_periods(3));
  ASSERT_EQ(r.d.decoder().decode_log().size(), 1u);
  EXPECT_EQ(r.d.decoder().decode_log()[0].pts, 90000u);
  EXPECT_EQ(r.msg(0x24), end1 & 0x1fffffffu) << "consumed to the picture's last byte";
}

}  // namespace
