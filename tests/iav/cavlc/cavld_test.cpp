// CAVLC picture decoder: x264 Baseline streams converted picture by
// picture into the decode format, refusals of streams outside what it
// converts, and seeded corruption of real slices.
#include "src/iav/cavlc/cavld.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool have_tools() { return std::system("which x264 ffmpeg >/dev/null 2>&1") == 0; }

// Encodes frames of a test pattern with x264; empty on failure.
Bytes x264_stream(const std::string& name, int w, int h, int frames, const std::string& source,
                  const std::string& opts) {
  std::string dir = ::testing::TempDir() + "cavld_" + std::to_string(getpid()) + "_" + name;
  std::string y4m = dir + ".y4m", out = dir + ".264";
  std::string cmd = "ffmpeg -v error -y -f lavfi -i " + source + (source.find('=') == std::string::npos ? "=" : ":") +
                    "size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25 -frames:v " +
                    std::to_string(frames) + " -pix_fmt yuv420p " + y4m + " && x264 --quiet --threads 1 " + opts +
                    " -o " + out + " " + y4m + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(out, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(y4m.c_str());
  std::remove(out.c_str());
  return b;
}

// Splits an Annex B stream into pictures (every unit up to and including a
// slice), each unit behind a four-byte start code as the demuxers store it.
std::vector<Bytes> pictures(const Bytes& s) {
  std::vector<std::pair<size_t, size_t>> units;
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t e = i;
        while (e > start && s[e - 1] == 0) e--;
        units.push_back({start, e});
      }
      start = i + 3;
      i += 3;
    } else {
      i++;
    }
  }
  if (start != SIZE_MAX) units.push_back({start, s.size()});
  std::vector<Bytes> pics;
  Bytes cur;
  for (auto [a, b] : units) {
    cur.insert(cur.end(), {0, 0, 0, 1});
    cur.insert(cur.end(), s.begin() + a, s.begin() + b);
    uint8_t type = s[a] & 0x1f;
    if (type == 1 || type == 5) {
      pics.push_back(cur);
      cur.clear();
    }
  }
  return pics;
}

struct Decoded {
  uint32_t error;
  uint32_t slice_type;
  std::vector<uint32_t> words;
};

struct Rig {
  CAVLC_DEC_CTX ctx{};
  Bytes work;
  std::vector<uint32_t> out;
  explicit Rig(uint32_t work_bytes = CAVLD_WORK_BYTES, uint32_t out_bytes = 1u << 21)
      : work(work_bytes), out(out_bytes / 4) {
    ctx.out_buf = out.data();
    ctx.out_buf_size = out_bytes;
    cavld_setup_work_area(&ctx, work.data(), work_bytes);
    cavld_init(&ctx);
  }
  Decoded decode(Bytes pic) {
    ctx.error = 0;
    ctx.out_wp = ctx.out_buf;
    ctx.pic_start = pic.data();
    ctx.pic_end = pic.data() + pic.size() - 1;
    cavld_decode_picture(&ctx);
    EXPECT_LE(ctx.out_len, ctx.out_buf_size);
    Decoded d{ctx.error, ctx.slice_type, {}};
    d.words.assign(out.begin(), out.begin() + ctx.out_len / 4);
    return d;
  }
};

// Walks the decode format: forwarded units, marker block, macroblock
// section and trailer; returns the macroblock section's words.
std::vector<uint32_t> check_layout(const std::vector<uint32_t>& w, bool eos) {
  std::vector<uint32_t> none;
  EXPECT_EQ(w.size() % 8, 0u);
  // The marker block is the 00000001 word followed by a word starting 3B.
  size_t m = 0;
  for (size_t i = 1; i < w.size(); i++)
    if (w[i - 1] == 1 && (w[i] >> 24) == 0x3b) m = i;
  if (m == 0) {
    ADD_FAILURE() << "no marker block";
    return none;
  }
  uint32_t s = ((w[m] & 0xffffff) << 8) | (w[m + 1] >> 24);
  uint32_t r = ((w[m + 1] & 0xffffff) << 8) | (w[m + 2] >> 24);
  EXPECT_EQ(w[m + 2] & 0xffffff, 0u);
  size_t section = m + 3 + (r - 3) / 4;
  EXPECT_EQ((r - 3) % 4, 0u);
  EXPECT_EQ(section % 8, 0u);
  EXPECT_EQ(s % 32, 0u);
  if (section + s / 4 + 16 != w.size()) {
    ADD_FAILURE() << "section " << section << " size " << s << " words " << w.size();
    return none;
  }
  std::vector<uint32_t> tr(w.end() - 16, w.end());
  EXPECT_EQ(tr[14], 1u);
  EXPECT_EQ(tr[15], 0u);
  if (eos) {
    EXPECT_EQ(tr[0], 1u);
    EXPECT_EQ(tr[1], 0x0a000000u);
  } else {
    EXPECT_EQ(tr[0], 0u);
  }
  std::vector<uint32_t> mbs(w.begin() + section, w.begin() + section + s / 4);
  while (!mbs.empty() && mbs.back() == 0) mbs.pop_back();
  EXPECT_FALSE(mbs.empty());
  if (!mbs.empty()) {
    EXPECT_EQ(mbs.back(), 0x10000000u);
    mbs.pop_back();
  }
  return mbs;
}

struct StreamCase {
  const char* name;
  int w, h, frames;
  const char* source;
  const char* opts;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class CavldStream : public ::testing::TestWithParam<StreamCase> {};

// Every picture of a Baseline stream converts with no error: the decoder
// checks that each slice's data ends exactly at its stop bit, so a wrong
// table entry or a misread syntax element shows as an error.
TEST_P(CavldStream, EveryPictureConvertsToTheEndOfItsSlice) {
  ASSERT_TRUE(have_tools()) << "x264 and ffmpeg are needed (apt-get install x264 ffmpeg)";
  const StreamCase& c = GetParam();
  Bytes s = x264_stream(c.name, c.w, c.h, c.frames, c.source, c.opts);
  ASSERT_FALSE(s.empty()) << "x264 failed";
  std::vector<Bytes> pics = pictures(s);
  ASSERT_EQ(pics.size(), static_cast<size_t>(c.frames));
  Rig rig;
  uint32_t mbs = static_cast<uint32_t>(((c.w + 15) / 16) * ((c.h + 15) / 16));
  for (size_t i = 0; i < pics.size(); i++) {
    Decoded d = rig.decode(pics[i]);
    ASSERT_EQ(d.error, 0u) << "picture " << i;
    EXPECT_EQ(d.slice_type, i == 0 ? CAVLD_SLICE_I : CAVLD_SLICE_P) << "picture " << i;
    std::vector<uint32_t> sec = check_layout(d.words, false);
    // The first macroblock's header word carries first row and column.
    ASSERT_FALSE(sec.empty());
    EXPECT_EQ(sec[0] & 0xc000u, 0xc000u);
    if (i > 0 && std::string(c.source) == "color=c=gray") {
      // A still scene: every P macroblock is skipped, one word each.
      ASSERT_EQ(sec.size(), mbs);
      for (uint32_t k = 0; k < mbs; k++) EXPECT_EQ(sec[k] >> 30, 3u) << "macroblock " << k;
    }
  }
  EXPECT_EQ(rig.ctx.pics_decoded, pics.size());
}

const StreamCase kStreams[] = {
    {"qvga_two_refs", 320, 240, 6, "testsrc2",
     "--profile baseline --ref 2 --partitions i4x4 --bframes 0 --keyint 30 --crf 20"},
    {"qvga_high_rate", 320, 240, 4, "mandelbrot", "--profile baseline --ref 1 --partitions i4x4 --bframes 0 --qp 4"},
    {"hd720", 1280, 720, 3, "testsrc2", "--profile baseline --ref 2 --partitions i4x4 --bframes 0 --crf 24"},
    {"hd1088", 1920, 1088, 2, "testsrc2", "--profile baseline --ref 1 --partitions i4x4 --bframes 0 --crf 28"},
    {"still_scene", 320, 240, 3, "color=c=gray", "--profile baseline --ref 1 --partitions i4x4 --bframes 0"},
};

INSTANTIATE_TEST_SUITE_P(X264, CavldStream, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

TEST(Cavld, EndOfSequenceGoesToTheTrailer) {
  ASSERT_TRUE(have_tools()) << "x264 and ffmpeg are needed (apt-get install x264 ffmpeg)";
  Bytes s = x264_stream("eos", 320, 240, 1, "testsrc2", "--profile baseline --ref 1 --partitions i4x4");
  std::vector<Bytes> pics = pictures(s);
  ASSERT_EQ(pics.size(), 1u);
  Rig rig;
  Decoded plain = rig.decode(pics[0]);
  Bytes with_eos = pics[0];
  with_eos.insert(with_eos.end(), {0, 0, 0, 1, 0x0a});
  Rig rig2;
  Decoded d = rig2.decode(with_eos);
  ASSERT_EQ(d.error, 0u);
  std::vector<uint32_t> a = check_layout(plain.words, false);
  std::vector<uint32_t> b = check_layout(d.words, true);
  EXPECT_EQ(a, b);
}

TEST(Cavld, MainProfileSpsIsRefusedAfterItIsForwarded) {
  ASSERT_TRUE(have_tools()) << "x264 and ffmpeg are needed (apt-get install x264 ffmpeg)";
  Bytes s = x264_stream("main", 320, 240, 1, "testsrc2", "--profile main");
  std::vector<Bytes> pics = pictures(s);
  ASSERT_FALSE(pics.empty());
  Rig rig;
  Decoded d = rig.decode(pics[0]);
  EXPECT_EQ(d.error, CAVLD_ERR_SYNTAX);
  ASSERT_GE(d.words.size(), 2u);
  EXPECT_EQ(d.words[0], 1u);
  EXPECT_EQ(d.words[1] >> 16, 0x674du);  // SPS header byte, profile_idc 77
  for (size_t i = 2; i < d.words.size(); i++) EXPECT_NE(d.words[i], 1u) << "nothing after the SPS";
  EXPECT_EQ(rig.ctx.pics_decoded, 0u);
}

TEST(Cavld, MoreThanTwoReferencesAreRefused) {
  ASSERT_TRUE(have_tools()) << "x264 and ffmpeg are needed (apt-get install x264 ffmpeg)";
  Bytes s = x264_stream("refs3", 320, 240, 5, "testsrc2", "--profile baseline --ref 3 --partitions i4x4");
  std::vector<Bytes> pics = pictures(s);
  ASSERT_EQ(pics.size(), 5u);
  Rig rig;
  uint32_t seen = 0;
  for (const Bytes& p : pics) seen |= rig.decode(p).error;
  EXPECT_EQ(seen & CAVLD_ERR_REFS, CAVLD_ERR_REFS);
}

// A 1920x1088 stream on tables sized for fewer macroblocks, and a picture
// larger than the output buffer, are refused without touching memory past
// the buffers (the sanitizer build checks the bounds).
TEST(Cavld, PicturesBeyondTheTablesOrTheOutputAreRefused) {
  ASSERT_TRUE(have_tools()) << "x264 and ffmpeg are needed (apt-get install x264 ffmpeg)";
  Bytes s = x264_stream("big", 1920, 1088, 1, "testsrc2", "--profile baseline --ref 1 --partitions i4x4 --qp 10");
  std::vector<Bytes> pics = pictures(s);
  ASSERT_EQ(pics.size(), 1u);
  Rig small_tables(40960);
  Decoded d = small_tables.decode(pics[0]);
  EXPECT_EQ(d.error, CAVLD_ERR_LIMIT);
  EXPECT_EQ(small_tables.ctx.pics_decoded, 0u);
  Rig small_out(CAVLD_WORK_BYTES, 64 * 1024);
  d = small_out.decode(pics[0]);
  EXPECT_EQ(d.error, CAVLD_ERR_LIMIT);
  EXPECT_LE(d.words.size() * 4, 64u * 1024);
  Rig enough;
  EXPECT_EQ(enough.decode(pics[0]).error, 0u);
}

// Seeded corruption of real slices (flipped bytes, cut-short pictures)
// never crashes nor writes past the output buffer.  The full sweep runs
// with CAVLD_FUZZ_FULL=1.
TEST(Cavld, CorruptedSlicesNeverCrash) {
  ASSERT_TRUE(have_tools()) << "x264 and ffmpeg are needed (apt-get install x264 ffmpeg)";
  Bytes s = x264_stream("fuzz", 176, 144, 4, "testsrc2", "--profile baseline --ref 2 --partitions i4x4 --qp 12");
  std::vector<Bytes> pics = pictures(s);
  ASSERT_EQ(pics.size(), 4u);
  const char* full = std::getenv("CAVLD_FUZZ_FULL");
  int rounds = full && *full == '1' ? 20000 : 300;
  std::mt19937 rng(20261227);
  Rig rig(CAVLD_WORK_BYTES, 256 * 1024);
  uint32_t refused = 0;
  for (int r = 0; r < rounds; r++) {
    cavld_reset(&rig.ctx);
    rig.decode(pics[0]);  // parameter sets of the stream
    Bytes p = pics[r % 4];
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < flips; k++) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    if (rng() % 4 == 0) p.resize(1 + rng() % p.size());
    Decoded d = rig.decode(p);
    if (d.error) refused++;
  }
  EXPECT_GT(refused, 0u);
}

}  // namespace
