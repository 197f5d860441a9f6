// The TS demuxer's picture count on plain transport streams the
// camcorder's TS muxer records: the movie's frame count, and its length
// with it, is the number of pictures ffprobe decodes from the file, for
// GOPs with two, one or no B pictures, whatever the last GOP holds (an
// anchor and the B pictures coded behind it, an I and a P picture, an I
// picture alone), and for a stream that begins at an open GOP's I picture
// (its leading pictures, which need the GOP before, are not shown).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "src/mw/formats/ts/tsdemux.h"
#include "tests/fio/ff_rig.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/ts/ts_rig.h"

namespace {

using isorig::sh;

uint32_t pid_of(const std::string& b, size_t at) { return (uint8_t(b[at + 1]) & 0x1fu) << 8 | uint8_t(b[at + 2]); }

// The stream from its second I picture's PES on, behind the first PAT and
// PMT packets.
std::string from_second_i_picture(const std::string& b) {
  std::string head;
  bool pat = false, pmt = false;
  uint32_t i_pictures = 0;
  for (size_t at = 0; at + 188 <= b.size(); at += 188) {
    const uint32_t pid = pid_of(b, at);
    if (pid == 0 && !pat) head += b.substr(at, 188), pat = true;
    if (pid == 0x100 && !pmt) head += b.substr(at, 188), pmt = true;
    if (pid != 0x1011 || (uint8_t(b[at + 1]) & 0x40) == 0) continue;
    const size_t pes = at + ((uint8_t(b[at + 3]) & 0x20) ? 5 + uint8_t(b[at + 4]) : 4);
    const size_t type = pes + 9 + uint8_t(b[pes + 8]) + 5;
    if (type < at + 188 && uint8_t(b[type]) == 0x10 && ++i_pictures == 2) return head + b.substr(at);
  }
  return std::string();
}

struct Row {
  const char* name;
  uint32_t pictures, gop, bframes;
  bool open, cut;  // x264's open GOPs; the stream from its second I picture on
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class TsDemuxCount : public ::testing::TestWithParam<Row> {};

TEST_P(TsDemuxCount, TheFrameCountIsThePicturesFfprobeDecodes) {
  if (!isorig::need("ffprobe", "ffmpeg") || !isorig::need("x264", "x264")) return;
  const Row& r = GetParam();
  const isorig::Video v =
      isorig::make_video(std::string("tsc_") + r.name, r.pictures, 160, 96, r.gop, r.bframes, r.open);
  ASSERT_EQ(v.frames.size(), r.pictures);
  tsrig::Rec rc;
  rc.avchd = false;
  rc.video = &v;
  rc.M = r.bframes + 1;
  rc.N = r.gop;
  const tsrig::Result res = tsrig::record(rc);
  ASSERT_EQ(res.open_result, 0) << res.log;
  ASSERT_EQ(res.close_result, 0) << res.log;
  std::string file = res.file;
  tsrig::mem_bytes() = res.bytes;
  if (r.cut) {
    tsrig::mem_bytes() = from_second_i_picture(res.bytes);
    ASSERT_FALSE(tsrig::mem_bytes().empty());
    file += ".cut.ts";
    fstest::write_file(file, tsrig::mem_bytes());
  }
  const uint32_t decoded = static_cast<uint32_t>(std::atoi(
      sh("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " + file)
          .c_str()));
  ASSERT_GT(decoded, 0u);
  if (!r.cut) {
    EXPECT_EQ(decoded, r.pictures);
  }

  static tsdemux_ctx c;
  c = tsdemux_ctx{};
  tsdemux_movie_t m{};
  STREAM_CONTEXT h{};
  m.src = tsrig::mem_desc();
  m.src_h = &h;
  int parsed = -1;
  ffrig::reset();
  ffrig::boot([&] {
    tsdemux_start(&c, &m);
    parsed = tsdemux_process(&c, &m, FMT_OP_PARSE, 0, 0);
  });
  EXPECT_EQ(parsed, 0);
  ASSERT_EQ(m.parsed, 1);
  EXPECT_EQ(m.error, 0);
  EXPECT_EQ(m.M, r.bframes + 1);
  ASSERT_DOUBLE_EQ(m.vdelta, 3003.0);
  EXPECT_EQ(m.vcfno, decoded);
  EXPECT_EQ(m.duration_ms, static_cast<uint32_t>(decoded * 3003.0 / 90));
}

const Row kRows[] = {
    {"m3_ends_p_b_b", 90, 15, 2, false, false},  // ... P B B, then P89 B88
    {"m3_ends_i_p", 92, 15, 2, false, false},
    {"m3_ends_i", 91, 15, 2, false, false},
    {"m2", 61, 15, 1, false, false},
    {"m1", 60, 15, 0, false, false},
    {"open_m3_cut", 90, 15, 2, true, true},  // I B B P: two leading pictures
    {"open_m2_cut", 90, 16, 1, true, true},  // I B P: one leading picture
};

INSTANTIATE_TEST_SUITE_P(Streams, TsDemuxCount, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
