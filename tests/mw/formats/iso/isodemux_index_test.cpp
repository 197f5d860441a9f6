// The ISO demuxer's index windows on ffmpeg-made files: sizes and offsets
// of every sample equal ffprobe's packets, presentation times equal
// ffprobe's (in 90 kHz), frame types follow the anchor rule, and a file of
// more than 16,384 samples is walked across its window changes without a
// lost or repeated sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/iso/isodemux_src.h"
#include "tests/support/shell_out.h"

namespace {

struct Pkt {
  uint64_t pos;
  uint32_t size;
  int64_t pts;  // time-base units
};

struct Movie {
  std::string bytes;
  std::vector<Pkt> pkts;  // decode order
  uint32_t tb_den = 0;
  std::string why;
};

Movie make(const std::string& name, const std::string& input, const std::string& args) {
  Movie m;
  std::string dir = fstest::scratch("isoidx_XXXXXX");
  const std::string path = std::string(mkdtemp(dir.data())) + "/" + name + ".mp4";
  auto r =
      vtest::run_tool("ffmpeg -v error -y " + input + " -pix_fmt yuv420p -c:v libx264 " + args + " '" + path + "'");
  if (!r.ok()) {
    m.why = "ffmpeg (Debian package ffmpeg) failed: " + r.err;
    return m;
  }
  std::ifstream f(path, std::ios::binary);
  m.bytes.assign(std::istreambuf_iterator<char>(f), {});
  r = vtest::run_tool("ffprobe -v error -select_streams v:0 -show_entries stream=time_base -of csv=p=0 '" + path + "'");
  unsigned num = 0, den = 0;
  std::sscanf(r.out.c_str(), "%u/%u", &num, &den);
  m.tb_den = den;
  r = vtest::run_tool("ffprobe -v error -select_streams v:0 -show_entries packet=pts,pos,size -of csv=p=0 '" + path +
                      "'");
  if (!r.ok()) {
    m.why = "ffprobe (Debian package ffmpeg) failed: " + r.err;
    return m;
  }
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    long long pts = 0;
    unsigned size = 0;
    unsigned long long pos = 0;
    if (std::sscanf(line.c_str(), "%lld,%u,%llu", &pts, &size, &pos) == 3) m.pkts.push_back({pos, size, pts});
  }
  return m;
}

std::vector<iso_udta_info_t> info(uint32_t M) {
  iso_udta_info_t e{};
  e.used = 1;
  e.width = e.height = 0xffff;
  e.sample_delta = 512;
  e.time_scale = 12800;
  e.M = uint16_t(M);
  e.N = 12;
  e.idr_interval = 1;
  return {e};
}

// A parsed movie with its window block and the index stream over its bytes.
struct Opened {
  isodmx::Parsed p;
  std::vector<uint8_t> win;
  isodmx::MemSource src;
  STREAM_DESC ops = isodmx::source_desc();
  STREAM_CONTEXT h{};
  explicit Opened(const std::string& b, uint32_t M) : p(isodmx::parse(b, info(M))) {
    src.data = reinterpret_cast<const uint8_t*>(b.data());
    src.size = b.size();
    win.resize(fmt_isodemux_win_size(&p.ctx, &p.movie));
    p.movie.win = win.data();
    p.movie.vdts_off = 0;
  }
  int load(uint32_t vno, int stss = 1) {
    isodmx::g_src = &src;
    p.ctx.vno = vno;
    const int r = fmt_isodemux_fw_load_v(&p.ctx, &p.movie, &ops, &h, stss);
    isodmx::g_src = nullptr;
    return r;
  }
};

TEST(IsoDemuxIndex, WindowEntriesEqualFfprobePacketsAndTimes) {
  const Movie mv = make("b", "-f lavfi -i testsrc=size=640x480:rate=25 -t 3.84",
                        "-bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -g 12 -keyint_min 12 -sc_threshold 0");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  ASSERT_EQ(mv.tb_den, 12800u);
  Opened o(mv.bytes, 3);
  ASSERT_EQ(o.p.result, 0) << isodmx::g_log;
  ASSERT_EQ(o.load(0), 0);
  const isodemux_ctx_t& c = o.p.ctx;
  const isodemux_movie_t& m = o.p.movie;
  ASSERT_EQ(c.off_v, 0u);
  ASSERT_EQ(c.n_v, mv.pkts.size());
  const int64_t pts0 = mv.pkts[0].pts;
  for (uint32_t j = 0; j < c.n_v; ++j) {
    EXPECT_EQ(fmt_isodemux_v_size(&c, &m, j), mv.pkts[j].size) << j;
    EXPECT_EQ(fmt_isodemux_v_pos(&c, &m, j), mv.pkts[j].pos) << j;
    // Relative to the first IDR: ffprobe's times in 90 kHz.
    const int64_t want = (mv.pkts[j].pts - pts0) * 90000 / 12800;
    EXPECT_EQ(int64_t(fmt_isodemux_v_pts(&c, &m, j) - fmt_isodemux_v_pts(&c, &m, 0)), want) << j;
  }
  // The first entry of every GOP is the IDR, by the sync table.
  for (uint32_t j = 0; j < c.n_v; ++j) EXPECT_EQ(fmt_isodemux_v_type(&c, &m, j) == ISODEMUX_IDR, j % 12 == 0) << j;
  // Anchor rule of ffmpeg's closed GOPs with M = 3, no hierarchy: each
  // anchor (P of level 0) right behind the one before, then its B of
  // level 1 (as ffprobe's picture types have it).
  const uint32_t want_type[] = {ISODEMUX_IDR, ISODEMUX_P, ISODEMUX_B, ISODEMUX_B, ISODEMUX_P, ISODEMUX_B, ISODEMUX_B};
  const uint32_t want_level[] = {0, 0, 1, 1, 0, 1, 1};
  for (uint32_t j = 0; j < 7; ++j) {
    EXPECT_EQ(fmt_isodemux_v_type(&c, &m, j), want_type[j]) << j;
    EXPECT_EQ(fmt_isodemux_v_level(&c, &m, j), want_level[j]) << j;
  }
  // A window at an IDR starts at the IDR before it.
  ASSERT_EQ(o.load(24), 0);
  EXPECT_EQ(c.off_v, 12u);
  ASSERT_EQ(o.load(30), 0);
  EXPECT_EQ(c.off_v, 24u);
  EXPECT_EQ(fmt_isodemux_v_type(&c, &m, 0), uint32_t(ISODEMUX_IDR));
}

TEST(IsoDemuxIndex, TimeSearchLandsWithinOneFrameOfTheTarget) {
  const Movie mv = make("ts", "-f lavfi -i testsrc=size=640x480:rate=25 -t 3.84",
                        "-bf 2 -x264-params b-pyramid=0:b-adapt=0:open-gop=0 -g 12 -keyint_min 12 -sc_threshold 0");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  Opened o(mv.bytes, 3);
  ASSERT_EQ(o.p.result, 0) << isodmx::g_log;
  ASSERT_EQ(o.load(0), 0);
  const uint64_t first = fmt_isodemux_v_pts(&o.p.ctx, &o.p.movie, 0);
  // Frame times, times between frames, the first and the last frame, and
  // beyond the end of the file.
  const double d = o.p.movie.vframe_dur;
  const double offs[] = {0, 1, 3, 3.5, 11.5, 12, 13, 30.25, 47, 60, 95, 120};
  for (double f : offs) {
    const uint64_t target = first + uint64_t(f * d);
    isodmx::g_src = &o.src;
    ASSERT_EQ(time_search(&o.p.ctx, &o.p.movie, &o.ops, &o.h, target, f > 40 ? 2 : 1), 0) << f;
    isodmx::g_src = nullptr;
    const isodemux_ctx_t& c = o.p.ctx;
    ASSERT_TRUE(fmt_isodemux_v_in_window(&c));
    const uint64_t pts = fmt_isodemux_v_pts(&c, &o.p.movie, c.vno - c.off_v);
    const uint64_t last = first + uint64_t(97 * d);
    if (target < last) {
      EXPECT_LT(double(pts > target ? pts - target : target - pts), d) << f;
    } else {
      EXPECT_EQ(c.vno, 95u) << "past the end: the last sample";
    }
  }
}

// A target before the first picture (the start of the movie, time 0, as
// a paused open asks for it) finds the first picture, not one a GOP on.
TEST(IsoDemuxIndex, TimeSearchBeforeTheFirstPictureFindsTheFirstPicture) {
  const Movie mv = make("ts0", "-f lavfi -i testsrc=size=320x240:rate=30000/1001 -t 1",
                        "-bf 0 -g 15 -keyint_min 15 -sc_threshold 0");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  Opened o(mv.bytes, 3);
  ASSERT_EQ(o.p.result, 0) << isodmx::g_log;
  ASSERT_EQ(o.load(0), 0);
  const uint64_t first = fmt_isodemux_v_pts(&o.p.ctx, &o.p.movie, 0);
  ASSERT_GT(first, 0u) << "the first picture's time is past 0";
  for (uint64_t target : {uint64_t(0), first / 2}) {
    isodmx::g_src = &o.src;
    ASSERT_EQ(time_search(&o.p.ctx, &o.p.movie, &o.ops, &o.h, target, 1), 0) << target;
    isodmx::g_src = nullptr;
    EXPECT_EQ(o.p.ctx.vno, 0u) << target;
  }
}

TEST(IsoDemuxIndex, WindowChangesAcrossALongFileLoseAndRepeatNothing) {
  const Movie mv = make("long", "-f lavfi -i color=c=gray:size=64x64:rate=25 -frames:v 17000",
                        "-vf setsar=0/1 -preset ultrafast -bf 0 -g 12 -keyint_min 12 -sc_threshold 0");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  ASSERT_EQ(mv.pkts.size(), 17000u);
  Opened o(mv.bytes, 1);
  ASSERT_EQ(o.p.result, 0) << isodmx::g_log;
  ASSERT_EQ(o.load(0), 0);
  isodemux_ctx_t& c = o.p.ctx;
  std::vector<std::pair<uint64_t, uint32_t>> walked;
  uint32_t loads = 1;
  for (uint32_t vno = 0; vno < 17000; ++vno) {
    c.vno = vno;
    if (!fmt_isodemux_v_in_window(&c) || vno >= c.off_v + c.n_v) {
      ASSERT_EQ(o.load(vno, 0), 0) << vno;
      ++loads;
      ASSERT_TRUE(fmt_isodemux_v_in_window(&c));
    }
    const uint32_t j = vno - c.off_v;
    walked.push_back({fmt_isodemux_v_pos(&c, &o.p.movie, j), fmt_isodemux_v_size(&c, &o.p.movie, j)});
  }
  EXPECT_EQ(loads, 2u);
  ASSERT_EQ(walked.size(), mv.pkts.size());
  for (size_t i = 0; i < walked.size(); ++i) {
    ASSERT_EQ(walked[i].first, mv.pkts[i].pos) << i;
    ASSERT_EQ(walked[i].second, mv.pkts[i].size) << i;
  }
}

TEST(IsoDemuxIndex, FallingOffsetsInTheTableMakeTheLoadFail) {
  const Movie mv =
      make("bad", "-f lavfi -i testsrc=size=640x480:rate=25 -t 1.92", "-bf 0 -g 12 -keyint_min 12 -sc_threshold 0");
  ASSERT_TRUE(mv.why.empty()) << mv.why;
  Opened o(mv.bytes, 1);
  ASSERT_EQ(o.p.result, 0) << isodmx::g_log;
  // A sample size of 0 in the window's stretch.
  std::string b = mv.bytes;
  const size_t stsz = b.find("stsz") - 4;
  for (int i = 0; i < 4; ++i) b[stsz + 20 + 5 * 4 + i] = 0;
  o.src.data = reinterpret_cast<const uint8_t*>(b.data());
  EXPECT_EQ(o.load(0), -1);
  EXPECT_EQ(o.p.movie.invalid, 1);
}

}  // namespace
