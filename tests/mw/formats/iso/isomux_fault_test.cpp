// Behaviour the ISO muxers keep where a plainer reading would lose data or
// write a wrong file: a size limit ends the file at an IDR before the frame,
// a movie without video still records its audio with unique track ids, the
// read-back buffer from the heap is given back at every close, and the
// 59.94 Hz time base alternates its stts deltas with one entry per sample.
#include <gtest/gtest.h>

#include "tests/mw/formats/iso/iso_rig.h"

namespace {

using isorig::be32;
using isorig::sh;

bool tools() {
  return isorig::need("ffmpeg", "ffmpeg") && isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") &&
         isorig::need("fsck.fat", "dosfstools") && isorig::need("mkfs.fat", "dosfstools");
}

const isorig::Video& video60() {
  static const isorig::Video v = isorig::make_video("f60", 60, 160, 96, 12, 2);
  return v;
}
const std::vector<std::vector<uint8_t>>& aac() {
  static const auto a = isorig::make_aac("faac", 2.2, 48000, 1);
  return a;
}

std::string probe(const std::string& file, const std::string& what) {
  return sh("ffprobe -v error " + what + " -of default=nw=1 " + file);
}

TEST(IsoFault, SizeLimitEndsTheFileAtAnIdrBeforeTheFrame) {
  if (!tools()) return;
  isorig::Rec rec;
  rec.video = &video60();
  rec.M = 3;
  rec.N = 12;
  rec.audio = &aac();
  rec.setup = [](fmt_movie_t& m) {
    m.size_limit = 20;  // KiB: reached within the first GOPs
    m.bitrate = 8192;   // 1 KiB/s for the duration estimate
  };
  const isorig::Result res = isorig::record(rec);
  EXPECT_EQ(res.limit_result, FMT_SIZE_LIMIT);
  EXPECT_NE(res.movie.size_limit & 0x80000000u, 0u);
  ASSERT_EQ(res.close_result, 0) << res.log;
  EXPECT_EQ(res.movie.vcount % 12, 0u) << "whole GOPs";
  EXPECT_GT(res.movie.vcount, 0u);
  const std::string vs = probe(res.file, "-select_streams v -count_frames -show_entries stream=nb_read_frames");
  EXPECT_NE(vs.find("nb_read_frames=" + std::to_string(res.movie.vcount)), std::string::npos) << vs;
  int rc = 0;
  sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0);
}

TEST(IsoFault, MovieWithoutVideoRecordsItsAudioWithUniqueTrackIds) {
  if (!tools()) return;
  isorig::Rec rec;
  rec.audio = &aac();
  rec.setup = [](fmt_movie_t& m) { m.misc_count = 0; };
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  EXPECT_GT(res.movie.acount, 90u);
  const std::string bytes = isorig::read(res.file);
  const std::string mvhd = isorig::find_box(bytes, {"moov", "mvhd"});
  const std::string tkhd = isorig::find_box(bytes, {"moov", "trak", "tkhd"});
  ASSERT_EQ(mvhd.size(), 100u);
  ASSERT_EQ(tkhd.size(), 84u);
  EXPECT_EQ(be32(tkhd, 12), 1u) << "the audio track is track 1";
  EXPECT_EQ(be32(mvhd, 96), 2u) << "next track id";
  const std::string as =
      probe(res.file, "-select_streams a -count_packets -show_entries stream=codec_name,nb_read_packets");
  EXPECT_NE(as.find("codec_name=aac"), std::string::npos) << as;
  EXPECT_NE(as.find("nb_read_packets=" + std::to_string(res.movie.acount)), std::string::npos) << as;
}

TEST(IsoFault, HeapReadBackBufferIsGivenBackAtClose) {
  if (!tools()) return;
  isorig::Rec rec;
  rec.video = &video60();
  rec.M = 3;
  rec.N = 12;
  rec.setup = [](fmt_movie_t& m) {
    m.use_heap_buf = 1;
    m.cut_enable = 0;
  };
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  EXPECT_GT(res.heap_before, 0u);
  EXPECT_EQ(res.heap_after, res.heap_before);
}

TEST(IsoFault, HalfTickRateAlternatesItsDeltasOncePerSample) {
  if (!tools()) return;
  isorig::Rec rec;
  rec.video = &video60();
  rec.M = 3;
  rec.N = 12;
  rec.pts_scale = 0.5;
  rec.setup = [](fmt_movie_t& m) {
    m.clock = 180000;
    m.frame_tick = 3003;  // 59.94 Hz: 1501.5 ticks at 90 kHz
  };
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string bytes = isorig::read(res.file);
  const std::string stts = isorig::find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stts"});
  ASSERT_GE(stts.size(), 8u);
  const uint32_t n = be32(stts, 4);
  EXPECT_EQ(n, 60u);
  ASSERT_EQ(stts.size(), 8 + 8 * size_t(n));
  uint64_t total = 0;
  for (uint32_t k = 0; k < n; ++k) {
    EXPECT_EQ(be32(stts, 8 + 8 * k), 1u);
    EXPECT_EQ(be32(stts, 12 + 8 * k), 1501u + (k & 1u)) << k;
    total += be32(stts, 12 + 8 * k);
  }
  EXPECT_EQ(total, 90090u);  // 60 x 1501.5
  const std::string vs =
      probe(res.file, "-select_streams v -count_frames -show_entries stream=r_frame_rate,nb_read_frames");
  EXPECT_NE(vs.find("r_frame_rate=60000/1001"), std::string::npos) << vs;
  EXPECT_NE(vs.find("nb_read_frames=60"), std::string::npos) << vs;
}

}  // namespace

namespace {

// The tail cut of a recording that enables it: the last second of video,
// rounded to whole anchor periods, and the audio of the same span go.
TEST(IsoCut, TailCutDropsTheLastSecond) {
  if (!tools()) return;
  isorig::Rec rec;
  rec.video = &video60();
  rec.M = 3;
  rec.N = 12;
  rec.audio = &aac();
  rec.setup = [](fmt_movie_t& m) {
    m.cut_enable = 1;
    ASSERT_EQ(fmt_mp4mux_func(nullptr, MW_FMT_ISOMUX_CUT_MSEC, 1000), 0);
  };
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  // q = (1000 x 90 / 3003 + 3) to a multiple of 3 = 30, r = (60 + 2) mod 3 = 2.
  EXPECT_NE(res.log.find("===>Cut last 1000 msec, vcfno 60 -> 28"), std::string::npos) << res.log;
  EXPECT_NE(res.log.find("kcfno 5 -> 3"), std::string::npos) << res.log;
  const std::string vs = probe(res.file, "-select_streams v -count_frames -show_entries stream=nb_read_frames");
  EXPECT_NE(vs.find("nb_read_frames=28"), std::string::npos) << vs;
  const std::string pk = probe(res.file, "-select_streams a -count_packets -show_entries stream=nb_read_packets");
  EXPECT_NE(pk.find("nb_read_packets=" + std::to_string(res.movie.acount)), std::string::npos) << pk;
  EXPECT_LE(res.movie.acount * 1024.0 / 48000, 28 * 1001.0 / 30000 + 1e-9);
  int rc = 0;
  sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// User-data items fill the configured udta size up to its 16-byte header
// and filler: one of 232 bytes fits 256, a further byte does not; the item,
// the maker box and an 8-byte free filler are what udta then holds.
TEST(IsoUdta, ItemsFillTheConfiguredSize) {
  if (!tools()) return;
  static const std::vector<uint8_t> data(232, 0x5a);
  static const uint8_t one = 1;
  int add_big = 99, add_more = 99, del_none = 99;
  isorig::Rec rec;
  rec.video = &video60();
  rec.M = 3;
  rec.N = 12;
  rec.setup = [&](fmt_movie_t&) {
    const isomux_udta_item_t big{0x41424344, 232, data.data()};  // 'ABCD'
    const isomux_udta_item_t more{0x45464748, 1, &one};
    add_big = fmt_mp4mux_func(nullptr, MW_FMT_ISOMUX_ADD_UDTA, mw_arg_of(&big));
    add_more = fmt_mp4mux_func(nullptr, MW_FMT_ISOMUX_ADD_UDTA, mw_arg_of(&more));
    del_none = fmt_mp4mux_func(nullptr, MW_FMT_ISOMUX_DEL_UDTA, 0x5a5a5a5a);
  };
  const isorig::Result res = isorig::record(rec);
  EXPECT_EQ(add_big, 0);
  EXPECT_EQ(add_more, -1);
  EXPECT_NE(res.log.find("fmt_isomux_set(): Total udta size cannot exceed 256 bytes"), std::string::npos);
  EXPECT_EQ(del_none, -1);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string bytes = isorig::read(res.file);
  const std::string udta = isorig::find_box(bytes, {"moov", "udta"});
  const auto kids = isorig::boxes(udta);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].type, "ABCD");
  EXPECT_EQ(kids[0].size, 240u);
  EXPECT_EQ(udta.substr(8, 232), std::string(232, 'Z'));
  EXPECT_EQ(kids[1].type, "TSRA");
  EXPECT_EQ(kids[1].size, 128u);
  EXPECT_EQ(kids[2].type, "free");
  EXPECT_EQ(kids[2].size, 8u);
  int rc = 0;
  sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// The udta size is reserved when the file opens: raising it during the
// recording and adding an item that fits only the raised size leaves the
// file whole at close (the item is left out, the box keeps its reserved
// size and filler), as outside tools read it.
TEST(IsoUdta, SizeRaisedDuringTheRecordingKeepsTheFileWhole) {
  if (!tools()) return;
  static const std::vector<uint8_t> data(300, 0x33);
  int raise = 99, add = 99;
  isorig::Rec rec;
  rec.video = &video60();
  rec.M = 3;
  rec.N = 12;
  rec.during = [&](fmt_movie_t&, FMT_CONTEXT&, const FMT_DESC&) {
    raise = fmt_isomux_set_param(nullptr, MW_FMT_ISOMUX_UDTA_SIZE, 600);
    const isomux_udta_item_t item{0x41424344, 300, data.data()};
    add = fmt_mp4mux_func(nullptr, MW_FMT_ISOMUX_ADD_UDTA, mw_arg_of(&item));
  };
  const isorig::Result res = isorig::record(rec);
  EXPECT_EQ(raise, 0);
  EXPECT_EQ(add, 0);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string bytes = isorig::read(res.file);
  ASSERT_LT(bytes.size(), 1u << 20) << "no run of zeros over the card";
  const std::string udta = isorig::find_box(bytes, {"moov", "udta"});
  const auto kids = isorig::boxes(udta);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].type, "TSRA");
  EXPECT_EQ(kids[1].type, "free");
  EXPECT_EQ(kids[1].size, 248u);
  bool mdat = false;
  for (const auto& b : isorig::boxes(bytes)) mdat = mdat || b.type == "mdat";
  EXPECT_TRUE(mdat);
  const std::string vs = probe(res.file, "-select_streams v -count_frames -show_entries stream=nb_read_frames");
  EXPECT_NE(vs.find("nb_read_frames=" + std::to_string(res.movie.vcount)), std::string::npos) << vs;
  int rc = 0;
  sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// A 720 x 480 picture shown at 16:9 (pixels of 32:27): ffprobe reads the
// 16:9 display aspect in the MP4 and the MOV alike.
TEST(IsoAspect, NonSquarePixelsReadAsTheirDisplayAspectInEveryKind) {
  if (!tools()) return;
  static const isorig::Video v = isorig::make_video("f720", 12, 720, 480, 12, 0);
  for (const uint32_t type : {uint32_t(ISOMUX_MP4), uint32_t(ISOMUX_MOV)}) {
    isorig::Rec rec;
    rec.type = type;
    rec.video = &v;
    rec.setup = [](fmt_movie_t& m) {
      m.width = 720;
      m.height = m.disp_h = 480;
      m.disp_w = 854;
      m.pasp_h = 32;
      m.pasp_v = 27;
    };
    const isorig::Result res = isorig::record(rec);
    ASSERT_EQ(res.close_result, 0) << res.log;
    const std::string vs =
        probe(res.file, "-select_streams v -show_entries stream=sample_aspect_ratio,display_aspect_ratio");
    EXPECT_NE(vs.find("sample_aspect_ratio=32:27"), std::string::npos) << type << " " << vs;
    EXPECT_NE(vs.find("display_aspect_ratio=16:9"), std::string::npos) << type << " " << vs;
    int rc = 0;
    sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
    EXPECT_EQ(rc, 0) << type;
  }
}

}  // namespace

namespace {

// The AAC track's decoder-specific information is its two-byte
// AudioSpecificConfig, as ffprobe reads it.
TEST(IsoAudio, TheAacDecoderInformationIsTheTwoConfigBytes) {
  if (!tools()) return;
  isorig::Rec rec;
  rec.video = &video60();
  rec.M = 3;
  rec.N = 12;
  rec.audio = &aac();
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string as = probe(res.file, "-select_streams a -show_streams");
  EXPECT_NE(as.find("extradata_size=2"), std::string::npos) << as;
  const std::string pk = probe(res.file, "-select_streams a -count_packets -show_entries stream=nb_read_packets");
  EXPECT_NE(pk.find("nb_read_packets=" + std::to_string(res.movie.acount)), std::string::npos) << pk;
  int rc = 0;
  sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0);
}

}  // namespace

namespace {

// The thumbnail reserve is a whole box written out in zeros at close: a
// reserve too small for its own header (or beyond any thumbnail) is
// refused and the file keeps no thumbnail box, and is whole; a real one
// is a (c)thm box of that size. The module is reset between rows.
struct ThumbCase {
  const char* name;
  uint32_t reserve;
  int answer;    // of MW_FMT_ISOMUX_THM_SIZE
  uint32_t thm;  // (c)thm box size in udta, 0 for none
};

class IsoThumbReserve : public testing::TestWithParam<ThumbCase> {};

TEST_P(IsoThumbReserve, IsAWholeBoxOrRefused) {
  if (!tools()) return;
  const ThumbCase& t = GetParam();
  int answer = 99;
  isorig::Rec rec;
  rec.video = &video60();
  rec.M = 3;
  rec.N = 12;
  rec.audio = &aac();
  rec.setup = [&](fmt_movie_t&) { answer = fmt_mp4mux_func(nullptr, MW_FMT_ISOMUX_THM_SIZE, t.reserve); };
  const isorig::Result res = isorig::record(rec);
  EXPECT_EQ(answer, t.answer);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string bytes = isorig::read(res.file);
  ASSERT_LT(bytes.size(), 1u << 20) << "no run of zeros over the card";
  const std::string udta = isorig::find_box(bytes, {"moov", "udta"});
  uint32_t thm = 0;
  for (const auto& b : isorig::boxes(udta))
    if (b.type == "\xa9thm") thm = b.size;
  EXPECT_EQ(thm, t.thm);
  const std::string vs = probe(res.file, "-select_streams v -count_frames -show_entries stream=nb_read_frames");
  EXPECT_NE(vs.find("nb_read_frames=" + std::to_string(res.movie.vcount)), std::string::npos) << vs;
  int rc = 0;
  sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  rc = 0;
  const std::string fsck = sh("fsck.fat -n " + res.image + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Reserves, IsoThumbReserve,
                         testing::Values(ThumbCase{"none", 0, 0, 0}, ThumbCase{"header_only", 8, 0, 8},
                                         ThumbCase{"below_header", 4, -1, 0}, ThumbCase{"one", 1, -1, 0},
                                         ThumbCase{"page", 4096, 0, 4096}, ThumbCase{"beyond_any", 0xfffffff0u, -1, 0}),
                         [](const testing::TestParamInfo<ThumbCase>& i) { return std::string(i.param.name); });

}  // namespace
