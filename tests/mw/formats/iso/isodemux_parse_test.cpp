// The ISO demuxer's box walk on ffmpeg/x264-made MP4 and MOV files (H.264
// with and without B pictures, AAC and PCM sound, text tracks), checked
// against ffprobe, and on damaged copies of them: box sizes 0 to 7 and past
// their parent, truncated tables, falling chunk offsets, three text tracks,
// parameter sets over 64 bytes and zero durations are refused, without a
// hang or a read outside the boxes (the sanitizer build runs the same).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/isodemux_src.h"
#include "tests/support/shell_out.h"

namespace {

std::string tmpdir() {
  static std::string d = [] {
    std::string t = fstest::scratch("isodmx_XXXXXX");
    return std::string(mkdtemp(t.data()));
  }();
  return d;
}

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool have(const char* tool, const char* pkg) {
  int rc = 0;
  vtest::shell_out(std::string("command -v ") + tool, &rc, vtest::Stderr::kDrop);
  if (rc == 0) return true;
  ADD_FAILURE() << tool << " is needed for this test (Debian package " << pkg << ")";
  return false;
}

struct Fixture {
  const char* name;
  const char* args;  // ffmpeg output options
  const char* ext;
  uint32_t M;      // assigned anchor distance
  uint32_t audio;  // expected audio type
};

// 48 frames at 25 fps, an IDR every 12 frames.
const Fixture kFixtures[] = {
    {"p_aac_mp4", "-c:v libx264 -bf 0 -g 12 -keyint_min 12 -sc_threshold 0 -c:a aac -b:a 64k", "mp4", 1, 0xff},
    {"b_aac_mp4",
     "-c:v libx264 -bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -g 12 -keyint_min 12 -sc_threshold 0 -c:a aac",
     "mp4", 3, 0xff},
    {"b_pcm_mov",
     "-c:v libx264 -bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -g 12 -keyint_min 12 -sc_threshold 0 "
     "-c:a pcm_s16le",
     "mov", 3, 1},
    {"p_none_mov", "-c:v libx264 -bf 0 -g 12 -keyint_min 12 -sc_threshold 0 -an", "mov", 1, 0},
};

std::map<std::string, std::string> g_made;

// Makes (once) the fixture's file; "" when the tools failed.
const std::string& make(const Fixture& f) {
  auto it = g_made.find(f.name);
  if (it != g_made.end()) return it->second;
  std::string& out = g_made[f.name];
  if (!have("ffmpeg", "ffmpeg")) return out;
  const std::string path = tmpdir() + "/" + f.name + "." + f.ext;
  const auto r = vtest::run_tool(
      "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
      "-t 1.92 -pix_fmt yuv420p " +
      std::string(f.args) + " -shortest '" + path + "'");
  if (!r.ok()) {
    ADD_FAILURE() << "ffmpeg failed making " << f.name << ": " << r.err;
    return out;
  }
  out = slurp(path);
  return out;
}

// The assigned GOP of the fixtures: any size, 25 fps in a 12800 time scale.
std::vector<iso_udta_info_t> info_for(uint32_t M) {
  iso_udta_info_t e{};
  e.used = 1;
  e.width = e.height = 0xffff;
  e.sample_delta = 512;
  e.time_scale = 12800;
  e.M = uint16_t(M);
  e.N = 12;
  e.H = 0;
  e.idr_interval = 1;
  return {e};
}

uint32_t probe_count(const std::string& path, const char* stream) {
  const std::string out =
      vtest::shell_out("ffprobe -v error -select_streams " + std::string(stream) +
                           " -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" + path + "'",
                       nullptr, vtest::Stderr::kDrop);
  return uint32_t(std::strtoul(out.c_str(), nullptr, 10));
}

class FixtureParse : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureParse, ForeignFileWithAssignedGopIsValidAndMatchesFfprobe) {
  const Fixture& f = GetParam();
  const std::string& b = make(f);
  ASSERT_FALSE(b.empty());
  const std::string path = tmpdir() + "/" + f.name + "." + f.ext;
  isodmx::Parsed p = isodmx::parse(b, info_for(f.M));
  ASSERT_EQ(p.result, 0) << isodmx::g_log;
  const isodemux_movie_t& m = p.movie;
  EXPECT_EQ(m.valid, 1);
  EXPECT_EQ(m.parsed, 1);
  EXPECT_EQ(m.width, 640u);
  EXPECT_EQ(m.height, 480u);
  EXPECT_EQ(m.aspect_x, 4);  // 640 x 480 without the maker box
  EXPECT_EQ(m.aspect_y, 3);
  EXPECT_EQ(m.mode, 1);
  EXPECT_EQ(m.M, f.M);
  EXPECT_EQ(m.N, 12);
  EXPECT_EQ(m.clock, 180000u);
  EXPECT_EQ(m.frame_tick, 7200u);  // 180000 / 25
  EXPECT_DOUBLE_EQ(m.vframe_dur, 3600.0);
  EXPECT_EQ(m.vcount, probe_count(path, "v:0"));
  EXPECT_EQ(m.last_sync, 37u);
  EXPECT_EQ(m.fsize, b.size());
  EXPECT_EQ(m.audio_type, f.audio);
  if (f.audio) {
    EXPECT_EQ(m.audio_rate, 48000u);
    if (f.audio == 1) {
      EXPECT_EQ(m.audio_channels, 1u);  // ffmpeg writes 2 into every mp4a entry
    }
    if (f.audio == 0xff) {
      EXPECT_EQ(m.frmsz_a, 1024);
      EXPECT_EQ(m.acount, probe_count(path, "a:0"));
    }
  } else {
    EXPECT_EQ(m.audio_rate, 48000u);  // a file without sound: 48 kHz, 1 sample a frame
    EXPECT_EQ(m.frmsz_a, 1);
  }
  EXPECT_GT(p.ctx.sps_len, 0);
  EXPECT_LE(p.ctx.sps_len, 64);
  EXPECT_EQ(m.date_len, 12);
  EXPECT_EQ(m.date[4], '-');
}

INSTANTIATE_TEST_SUITE_P(Files, FixtureParse, ::testing::ValuesIn(kFixtures),
                         [](const auto& i) { return std::string(i.param.name); });

// A foreign file that no assigned entry describes plays with its own GOP:
// N from its sync samples, M from its first anchor cycle. An entry that
// matches the file's timing but not its GOP still makes it not valid.
TEST(IsoDemuxParse, ForeignFileWithoutMatchingAssignedGopUsesItsOwnGop) {
  struct Case {
    size_t fixture;
    uint32_t M;
  };
  for (const Case& k : {Case{0, 1}, Case{1, 3}, Case{2, 3}}) {
    const std::string& b = make(kFixtures[k.fixture]);
    ASSERT_FALSE(b.empty());
    auto wrong = info_for(k.M);
    wrong[0].time_scale = 90000;
    for (const auto& table : {std::vector<iso_udta_info_t>{}, wrong}) {
      isodmx::Parsed p = isodmx::parse(b, table);
      ASSERT_EQ(p.result, 0) << kFixtures[k.fixture].name << isodmx::g_log;
      EXPECT_EQ(p.movie.valid, 1);
      EXPECT_EQ(p.movie.M, k.M) << kFixtures[k.fixture].name;
      EXPECT_EQ(p.movie.N, 12) << kFixtures[k.fixture].name;  // the IDR gap of the fixtures
      EXPECT_EQ(p.movie.H, 0);
      EXPECT_EQ(p.movie.idr_interval, 1);
    }
  }
  const std::string& b = make(kFixtures[1]);
  EXPECT_EQ(isodmx::parse(b, info_for(4)).result, -1);  // real GOP does not match
  auto gap = info_for(3);
  gap[0].N = 6;
  EXPECT_EQ(isodmx::parse(b, gap).result, -1);  // IDR gap 12 is not N x IDR interval
}

// ---- damaged copies ------------------------------------------------------------------------------

uint32_t get32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint8_t(b[at + 3]);
}
void put32(std::string& b, size_t at, uint32_t v) {
  b[at] = char(v >> 24);
  b[at + 1] = char(v >> 16);
  b[at + 2] = char(v >> 8);
  b[at + 3] = char(v);
}
// Offset of the n-th box of that type (its size field), found by its name.
size_t box_at(const std::string& b, const char* type, int n = 0) {
  size_t at = 0;
  for (;;) {
    at = b.find(type, at);
    if (at == std::string::npos || at < 4) return std::string::npos;
    if (n-- == 0) return at - 4;
    at += 4;
  }
}

struct Damage {
  const char* name;
  void (*apply)(std::string&);
};

const Damage kDamages[] = {
    {"moov_size_0", [](std::string& b) { put32(b, box_at(b, "moov"), 0); }},
    {"moov_size_1", [](std::string& b) { put32(b, box_at(b, "moov"), 1); }},
    {"moov_size_7", [](std::string& b) { put32(b, box_at(b, "moov"), 7); }},
    {"trak_size_4", [](std::string& b) { put32(b, box_at(b, "trak"), 4); }},
    {"stsz_size_3", [](std::string& b) { put32(b, box_at(b, "stsz"), 3); }},
    {"udta_child_size_0",
     [](std::string& b) {
       const size_t u = box_at(b, "udta");
       put32(b, u + 8, 0);
     }},
    {"trak_past_moov", [](std::string& b) { put32(b, box_at(b, "trak"), get32(b, box_at(b, "moov")) + 64); }},
    {"stbl_past_minf", [](std::string& b) { put32(b, box_at(b, "stbl"), get32(b, box_at(b, "minf")) + 8); }},
    {"stsz_count_huge", [](std::string& b) { put32(b, box_at(b, "stsz") + 16, 0x40000000); }},
    {"stco_count_huge", [](std::string& b) { put32(b, box_at(b, "stco") + 12, 0xffffffff); }},
    {"stss_count_huge", [](std::string& b) { put32(b, box_at(b, "stss") + 12, 0x10000000); }},
    {"ctts_count_huge", [](std::string& b) { put32(b, box_at(b, "ctts") + 12, 0x7fffffff); }},
    {"stsc_count_huge", [](std::string& b) { put32(b, box_at(b, "stsc") + 12, 0x1000000); }},
    {"stco_decreasing",
     [](std::string& b) {
       const size_t s = box_at(b, "stco");
       const uint32_t a = get32(b, s + 16), c = get32(b, s + 20);
       put32(b, s + 16, c);
       put32(b, s + 20, a);
     }},
    {"stco_past_file", [](std::string& b) { put32(b, box_at(b, "stco") + 16, uint32_t(b.size()) + 10); }},
    {"sps_over_64",
     [](std::string& b) {
       const size_t a = box_at(b, "avcC");
       b[a + 14] = 0;
       b[a + 15] = char(65);
     }},
    {"mdhd_time_scale_0",
     [](std::string& b) {
       const size_t m = box_at(b, "mdhd");
       put32(b, m + 20, 0);
     }},
    {"stts_delta_0", [](std::string& b) { put32(b, box_at(b, "stts") + 20, 0); }},
    {"audio_stts_delta_0", [](std::string& b) { put32(b, box_at(b, "stts", 1) + 20, 0); }},
    {"truncated_in_moov", [](std::string& b) { b.resize(box_at(b, "stco") + 10); }},
};

class Damaged : public ::testing::TestWithParam<Damage> {};

TEST_P(Damaged, FileIsNotValidAndTheWalkEnds) {
  const std::string& good = make(kFixtures[1]);
  ASSERT_FALSE(good.empty());
  ASSERT_EQ(isodmx::parse(good, info_for(3)).result, 0) << isodmx::g_log;
  std::string b = good;
  GetParam().apply(b);
  ASSERT_NE(b, good);
  const isodmx::Parsed p = isodmx::parse(b, info_for(3));
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.movie.valid, 0);
  EXPECT_EQ(p.movie.parsed, 1);
  EXPECT_LT(p.bytes_read, 4 * b.size() + (1u << 20));  // bounded work
}

INSTANTIATE_TEST_SUITE_P(Boxes, Damaged, ::testing::ValuesIn(kDamages),
                         [](const auto& i) { return std::string(i.param.name); });

// A foreign file whose own GOP comes from its sync samples: a crafted gap
// between the first two that no GOP of the track can have (a prime far
// past the sample count, one just past it, and the largest 32-bit gap)
// makes it not valid at once, without a search over the gap.
TEST(IsoDemuxParse, CraftedSyncGapsAreRefusedAtOnce) {
  const std::string& good = make(kFixtures[1]);
  ASSERT_FALSE(good.empty());
  for (const uint32_t gap : {2909067521u, 49u, 0xfffffffeu}) {
    std::string b = good;
    const size_t s = box_at(b, "stss");
    ASSERT_NE(s, std::string::npos);
    put32(b, s + 20, get32(b, s + 16) + gap);
    const isodmx::Parsed p = isodmx::parse(b, {});
    EXPECT_EQ(p.result, -1) << gap;
    EXPECT_EQ(p.movie.valid, 0) << gap;
    EXPECT_EQ(p.movie.parsed, 1) << gap;
  }
}

TEST(IsoDemuxParse, MdatBeforeMoovIsWalkedPast) {
  const std::string& b = make(kFixtures[0]);
  ASSERT_FALSE(b.empty());
  ASSERT_LT(box_at(b, "mdat"), box_at(b, "moov"));  // ffmpeg's plain layout
  EXPECT_EQ(isodmx::parse(b, info_for(1)).result, 0);
}

TEST(IsoDemuxParse, ThreeTextTracksAreRefusedTwoAccepted) {
  if (!have("ffmpeg", "ffmpeg")) return;
  const std::string srt = tmpdir() + "/t.srt";
  {
    std::ofstream f(srt);
    f << "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n2\n00:00:01,000 --> 00:00:01,900\nthere\n";
  }
  for (int n : {2, 3}) {
    const std::string path = tmpdir() + "/text" + std::to_string(n) + ".mp4";
    std::string in, map;
    for (int i = 0; i < n; ++i) in += " -i '" + srt + "'", map += " -map " + std::to_string(i + 1) + ":0";
    const auto r =
        vtest::run_tool("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 " + in + " -map 0:0" + map +
                        " -t 1.92 -pix_fmt yuv420p -c:v libx264 -bf 0 -g 12 -keyint_min 12 "
                        "-sc_threshold 0 -c:s mov_text '" +
                        path + "'");
    ASSERT_TRUE(r.ok()) << r.err;
    const isodmx::Parsed p = isodmx::parse(slurp(path), info_for(1));
    if (n == 2) {
      EXPECT_EQ(p.result, 0);
      EXPECT_EQ(p.movie.misc_count, 2);
      EXPECT_GT(p.movie.misc[0].delta, 0u);
    } else {
      EXPECT_EQ(p.result, -1);
      EXPECT_LE(p.movie.misc_count, 2);
    }
  }
}

TEST(IsoDemuxParse, AspectRatioTable) {
  isodemux_movie_t m{};
  m.width = 1440;
  m.height = 1080;
  EXPECT_EQ(fmt_isodemux_get_aspect_ratio(&m, 14), 0);
  EXPECT_EQ(m.aspect_x, 16);
  m.width = 720;
  m.height = 480;
  EXPECT_EQ(fmt_isodemux_get_aspect_ratio(&m, 3), 0);
  EXPECT_EQ(m.aspect_x, 4);
  EXPECT_EQ(fmt_isodemux_get_aspect_ratio(&m, 5), 0);
  EXPECT_EQ(m.aspect_x, 16);
  EXPECT_EQ(fmt_isodemux_get_aspect_ratio(&m, 17), -1);
  // Sizes the table does not list: the shape of the picture with the
  // code's sample aspect ratio (wide from 14:9 up).
  struct Other {
    uint16_t w, h;
    uint32_t idc;
    uint16_t x;
  };
  for (const Other& o : {Other{160, 96, 1, 16}, Other{320, 240, 1, 4}, Other{176, 144, 1, 4}, Other{426, 240, 1, 16},
                         Other{720, 480, 14, 16}, Other{480, 360, 1, 4}, Other{640, 360, 1, 16}}) {
    m.width = o.w;
    m.height = o.h;
    EXPECT_EQ(fmt_isodemux_get_aspect_ratio(&m, o.idc), 0) << o.w << "x" << o.h;
    EXPECT_EQ(m.aspect_x, o.x) << o.w << "x" << o.h;
    EXPECT_EQ(m.aspect_y, o.x == 16 ? 9 : 3) << o.w << "x" << o.h;
  }
  m.aspect_x = 7;
  EXPECT_EQ(fmt_isodemux_get_aspect_ratio(&m, 255), 0);
  EXPECT_EQ(m.aspect_x, 7);
}

}  // namespace

namespace {

// ffmpeg's MP4 with B pictures starts its presentation with an edit list
// at the first picture's composition time: the time line starts there and
// nothing is held back. A copy cut from inside it (ffmpeg -ss 1.1 -c copy)
// keeps the pictures from the key frame before the cut and starts its edit
// list 1.1 s in: the pictures keep the time line of the first one and the
// presentation is told to start 1.1 s later.
TEST(IsoDemuxParse, AnEditListStartingInsideTheMediaHoldsBackThePicturesBeforeIt) {
  const std::string dir = tmpdir();
  const std::string whole = dir + "/elst_whole.mp4", cut = dir + "/elst_cut.mp4";
  int rc = 0;
  vtest::shell_out(
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=4 -c:v libx264 "
      "-threads 1 -pix_fmt yuv420p -bf 3 " +
          whole + " && ffmpeg -loglevel error -y -ss 1.1 -i " + whole + " -c copy " + cut,
      &rc, vtest::Stderr::kKeep);
  ASSERT_EQ(rc, 0) << "ffmpeg (Debian package ffmpeg) is needed";
  struct Row {
    const std::string* file;
    double shown_from_s;  // where the presentation starts on the time line
  };
  for (const Row& r : {Row{&whole, 0.0}, Row{&cut, 1.1}}) {
    SCOPED_TRACE(*r.file);
    const std::string b = fstest::read_file(*r.file);
    const isodmx::Parsed p = isodmx::parse(b);
    ASSERT_EQ(p.result, 0) << isodmx::g_log;
    EXPECT_EQ(p.movie.valid, 1) << isodmx::g_log;
    // Within a frame of the cut (ffmpeg starts the edit at a picture).
    EXPECT_NEAR(double(p.movie.show_from) / 90000, r.shown_from_s, 1.0 / 29.97);
    EXPECT_GE(p.ctx.base_cto, 0);
  }
}

}  // namespace
