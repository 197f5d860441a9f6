// Movies cut off without a close (the feeding stops, no end of stream, as a
// power loss leaves them) repaired from their index file on the next boot:
// a playable file with the pictures up to the last anchor boundary the
// index holds (its snapshot goes out every half second), a size that
// is a cluster multiple or ends in a 9-byte free box, a clean volume with
// no cluster lost. Index files that lie (truncated, offsets out of range,
// another file's path) are refused and nothing is written.
#include <gtest/gtest.h>

#include <cstring>

#include "src/mw/formats/fmt_edit.h"
#include "tests/mw/formats/iso/iso_rig.h"

namespace {

using isorig::sh;

bool tools() {
  return isorig::need("ffmpeg", "ffmpeg") && isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") &&
         isorig::need("fsck.fat", "dosfstools") && isorig::need("mkfs.fat", "dosfstools");
}

const isorig::Video& video1500() {
  static const isorig::Video v = isorig::make_video("r1500", 1500, 160, 96, 12, 2);
  return v;
}

isorig::Result cut_at(uint32_t frames, uint32_t cluster_kib = 4, bool audio = false, uint32_t type = ISOMUX_MP4) {
  static const auto a = isorig::make_aac("raac", 51, 48000, 1);
  isorig::Rec rec;
  rec.type = type;
  rec.cluster_kib = cluster_kib;
  rec.video = &video1500();
  rec.M = 3;
  rec.N = 12;
  rec.cut_after = frames;
  if (audio) rec.audio = &a;
  return isorig::record(rec);
}

uint32_t frames_of(const std::string& file) {
  const std::string out =
      sh("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + file);
  return out.empty() ? 0 : uint32_t(std::stoul(out));
}

void expect_sound(const isorig::Recovered& r, uint32_t cs, bool ms = false) {
  EXPECT_EQ(r.fsck_status, 0);
  const size_t size = r.bytes.size();
  const auto top = isorig::boxes(r.bytes);
  size_t mdat = 0;
  while (mdat < top.size() && top[mdat].type != "mdat") ++mdat;
  ASSERT_LT(mdat, top.size());
  EXPECT_EQ(top[ms ? 2 : 1].type, "moov");
  // ISO: mdat's type starts a cluster; MS-MP4: its header does.
  EXPECT_EQ(top[mdat].at % cs, ms ? 0 : cs - 4);
  if (size % cs != 0) {
    ASSERT_EQ(top.size(), mdat + 2);
    EXPECT_EQ(top[mdat + 1].type, "free");
    EXPECT_EQ(top[mdat + 1].size, 9u);
    EXPECT_EQ(top[mdat + 1].at + 9, size);
  } else if (top.size() == mdat + 2) {
    EXPECT_EQ(top[mdat + 1].type, "free");
    EXPECT_EQ(top[mdat + 1].at + top[mdat + 1].size, size);
  }
  // Every used cluster but the root directory's belongs to the movie.
  EXPECT_EQ(r.used_clusters, 1 + (size + cs - 1) / cs);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + r.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
}

TEST(IsoRecover, CutInTheFirstIdrPeriodLeavesTheFileAlone) {
  if (!tools()) return;
  const isorig::Result cut = cut_at(10);
  const std::string before = cut.file_bytes;
  const isorig::Recovered r = isorig::recover(cut, ISOMUX_MP4, false);
  EXPECT_LT(r.result, 0);
  EXPECT_TRUE(r.bytes == before) << "the file is left as it was";
  EXPECT_EQ(r.fsck_status, 0);
}

// Recordings cut off before their first half second of pictures was
// indexed: the index holds only the snapshot the muxer's open wrote, which
// names the movie (its GOP) and no picture. The recovery answers that
// nothing of it can be a movie and writes nothing (the editor then
// removes the file with its index).
struct EarlyCut {
  const char* name;
  uint32_t type;
  uint32_t frames;
  bool audio;
};

class IsoRecoverEarly : public ::testing::TestWithParam<EarlyCut> {};

TEST_P(IsoRecoverEarly, KeepsNothingAndWritesNothing) {
  if (!tools()) return;
  const EarlyCut& row = GetParam();
  const isorig::Result cut = cut_at(row.frames, 4, row.audio, row.type);
  ASSERT_FALSE(cut.file_bytes.empty()) << cut.log;
  // The open's snapshot: the movie record with its GOP (M = 3).
  ASSERT_GT(cut.index.size(), 337u) << cut.log;
  EXPECT_EQ(cut.index[337], 3u) << "the index names the movie";
  const std::string image_before = isorig::read(cut.image);
  const isorig::Recovered r = isorig::recover(cut, row.type, false);
  EXPECT_EQ(r.result, EDT_RECOVER_NOTHING) << r.log;
  EXPECT_NE(r.log.find("fmt_isomux_recover(): Not enough video frames"), std::string::npos) << r.log;
  EXPECT_TRUE(r.bytes == cut.file_bytes) << "the movie is left as it was";
  EXPECT_EQ(r.fsck_status, 0);
  EXPECT_TRUE(isorig::read(cut.image) == image_before);
}

INSTANTIATE_TEST_SUITE_P(Cuts, IsoRecoverEarly,
                         ::testing::Values(EarlyCut{"mp4_after_1", ISOMUX_MP4, 1, false},
                                           EarlyCut{"mp4_after_10", ISOMUX_MP4, 10, true},
                                           EarlyCut{"mov_after_6", ISOMUX_MOV, 6, true}),
                         [](const auto& i) { return std::string(i.param.name); });

class IsoRecoverAfterFlush : public ::testing::TestWithParam<uint32_t> {};

// Cut in the middle of a GOP after the first full index buffer (1024
// samples): the index went out every half second of pictures, and the
// movie keeps the pictures up to the last anchor boundary it holds (closed
// GOPs: a kept count of 1 mod M, nothing shown before the last anchor is
// missing), each one the source's.
TEST_P(IsoRecoverAfterFlush, KeepsThePicturesUpToTheLastIndexSnapshot) {
  if (!tools()) return;
  const uint32_t cs = GetParam() * 1024;
  const isorig::Result cut = cut_at(1100, GetParam());
  const isorig::Recovered r = isorig::recover(cut, ISOMUX_MP4, false);
  ASSERT_EQ(r.result, 0) << r.log;
  // Half a second is 15 pictures, the anchor boundary 3 more at most.
  const uint32_t n = frames_of(r.file);
  EXPECT_GE(n, 1100u - 15 - 3);
  EXPECT_LE(n, 1100u);
  EXPECT_EQ(n % 3, 1u) << n;
  const auto md5 = isorig::framemd5(r.file);
  const auto& src = video1500().md5;
  ASSERT_EQ(md5.size(), n);
  for (size_t i = 0; i < md5.size(); ++i) ASSERT_EQ(md5[i], src[i]) << "frame " << i;
  expect_sound(r, cs);
}

INSTANTIATE_TEST_SUITE_P(Clusters, IsoRecoverAfterFlush, ::testing::Values(4u, 32u),
                         [](const auto& i) { return std::to_string(i.param) + "k"; });

TEST(IsoRecover, AudioIsCutWhereItsFlushedFramesEnd) {
  if (!tools()) return;
  const isorig::Result cut = cut_at(1400, 4, true);
  const isorig::Recovered r = isorig::recover(cut, ISOMUX_MP4, false);
  ASSERT_EQ(r.result, 0) << r.log;
  const uint32_t n = frames_of(r.file);
  // Up to the last snapshot's anchor boundary (see above).
  EXPECT_GE(n, 1400u - 15 - 3);
  EXPECT_LE(n, 1400u);
  EXPECT_EQ(n % 3, 1u) << n;
  const std::string as = sh("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + r.file);
  EXPECT_EQ(as, "aac\n");
  expect_sound(r, 4096);
}

// ---- hostile index files -------------------------------------------------------------

struct Hostile {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> tamper;
};

// The saved context's first region offsets (start[], then cur[]).
constexpr size_t kCtx = 1536, kStart = kCtx + 180, kCur = kCtx + 220;
// The saved movie record's M.
constexpr size_t kMovieM = 337;

void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Changes the saved context in place.
void edit_ctx(std::vector<uint8_t>& b, const std::function<void(ctx_fmt_isomux_t&)>& f) {
  ctx_fmt_isomux_t c{};
  isomux_ctx_load(&c, &b[kCtx]);
  f(c);
  isomux_ctx_save(&c, &b[kCtx]);
}

class IsoRecoverHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(IsoRecoverHostile, IsRefusedAndNothingIsWritten) {
  if (!tools()) return;
  const isorig::Result cut = cut_at(1100);
  const std::string before = cut.file_bytes;
  const std::string image_before = isorig::read(cut.image);
  const isorig::Recovered r = isorig::recover(cut, ISOMUX_MP4, false, GetParam().tamper);
  EXPECT_LT(r.result, 0);
  // Refused, never taken for a movie with nothing to keep (whose file the
  // editor would remove).
  EXPECT_NE(r.result, EDT_RECOVER_NOTHING) << r.log;
  EXPECT_TRUE(r.bytes == before) << "the movie is left as it was";
  EXPECT_EQ(r.fsck_status, 0);
  // Not one byte of the card changed (the FAT kit writes nothing either).
  EXPECT_TRUE(isorig::read(cut.image) == image_before);
}

const Hostile kHostile[] = {
    {"truncated", [](std::vector<uint8_t>& b) { b.resize(6000); }},
    {"region_past_the_index", [](std::vector<uint8_t>& b) { put_le32(b, kCur + 4 * 2, 0x7ffffff0u); }},
    {"region_before_its_start", [](std::vector<uint8_t>& b) { put_le32(b, kStart + 4 * 2, 0x10u); }},
    {"sample_past_the_file",
     [](std::vector<uint8_t>& b) {
       // Every video position (little-endian) moved beyond the file's end.
       uint32_t s = 0, c = 0;
       std::memcpy(&s, &b[kStart + 4 * 3], 4);
       std::memcpy(&c, &b[kCur + 4 * 3], 4);
       for (uint32_t at = s; at + 4 <= c; at += 4) put_le32(b, at, 0x40000000u);
     }},
    {"another_files_path",
     [](std::vector<uint8_t>& b) {
       const char16_t other[] = u"D:\\OTHER.MP4";
       for (size_t i = 0; i < sizeof other / 2; ++i) {
         b[40 + 2 * i] = uint8_t(other[i]);
         b[41 + 2 * i] = uint8_t(other[i] >> 8);
       }
     }},
    {"absurd_gop", [](std::vector<uint8_t>& b) { b[kMovieM] = 0; }},
    // Pictures named, but not the parameter sets they need.
    {"no_parameter_sets",
     [](std::vector<uint8_t>& b) {
       edit_ctx(b, [](ctx_fmt_isomux_t& c) { c.sps_len = c.pps_len = c.sps_pad = c.pps_pad = 0; });
     }},
    // No picture named, but sync samples (and the parameter sets gone, as
    // in the open's snapshot).
    {"syncs_without_pictures",
     [](std::vector<uint8_t>& b) {
       edit_ctx(b, [](ctx_fmt_isomux_t& c) {
         for (uint32_t r : {ISO_R_VSIZE, ISO_R_VPOS, ISO_R_CTTS}) c.cur[r] = c.start[r];
         c.sps_len = c.pps_len = c.sps_pad = c.pps_pad = 0;
       });
     }},
};
INSTANTIATE_TEST_SUITE_P(Index, IsoRecoverHostile, ::testing::ValuesIn(kHostile),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace

namespace {

isorig::Result ms_cut_at(uint32_t frames, bool audio) {
  static const auto a = isorig::make_aac("rmsaac", 51, 48000, 2);
  isorig::Rec rec;
  rec.type = ISOMUX_MSMP4;
  rec.video = &video1500();
  rec.M = 3;
  rec.N = 12;
  rec.cut_after = frames;
  if (audio) {
    rec.audio = &a;
    rec.audio_channels = 2;
  }
  rec.setup = [](fmt_movie_t& m) {
    m.clock = 180000;
    m.frame_tick = 6006;
    m.no_dts_offset = 1;
  };
  return isorig::record(rec);
}

TEST(MsRecover, CutInTheFirstIdrPeriodLeavesTheFileAlone) {
  if (!tools()) return;
  const isorig::Result cut = ms_cut_at(10, false);
  const isorig::Recovered r = isorig::recover(cut, ISOMUX_MP4, true);
  EXPECT_LT(r.result, 0);
  EXPECT_TRUE(r.bytes == cut.file_bytes);
  EXPECT_EQ(r.fsck_status, 0);
}

// Cut before the first group was indexed: the open's recovery header
// names the movie and no picture; nothing can be kept and nothing is
// written (the editor then removes the file).
TEST(MsRecover, ACutBeforeAnyGroupWasIndexedKeepsNothingAndWritesNothing) {
  if (!tools()) return;
  const isorig::Result cut = ms_cut_at(6, true);
  ASSERT_GT(cut.index.size(), 337u) << cut.log;
  EXPECT_EQ(cut.index[337], 3u) << "the index names the movie";
  const std::string image_before = isorig::read(cut.image);
  const isorig::Recovered r = isorig::recover(cut, ISOMUX_MP4, true);
  EXPECT_EQ(r.result, EDT_RECOVER_NOTHING) << r.log;
  EXPECT_NE(r.log.find("fmt_msmp4mux_recover(): Not enough video frames"), std::string::npos) << r.log;
  EXPECT_TRUE(r.bytes == cut.file_bytes);
  EXPECT_EQ(r.fsck_status, 0);
  EXPECT_TRUE(isorig::read(cut.image) == image_before);
}

// Cut mid-GOP after the first full table (1024 pictures): the tables went
// out with the recovery header every half second (15 pictures), and the
// GOPs whose chunk offsets the index holds stay: whole GOPs of 12 pictures
// up to at most half a second and a GOP before the cut, each the source's.
TEST(MsRecover, KeepsTheGopsWhoseChunksTheIndexHolds) {
  if (!tools()) return;
  const isorig::Result cut = ms_cut_at(1100, false);
  const isorig::Recovered r = isorig::recover(cut, ISOMUX_MP4, true);
  ASSERT_EQ(r.result, 0) << r.log;
  const uint32_t n = frames_of(r.file);
  EXPECT_EQ(n % 12, 0u) << n;
  EXPECT_GE(n, 1100u - 15 - 12);
  EXPECT_LE(n, 1100u);
  const auto md5 = isorig::framemd5(r.file);
  const auto& src = video1500().md5;
  ASSERT_EQ(md5.size(), n);
  for (size_t i = 0; i < md5.size(); ++i) ASSERT_EQ(md5[i], src[i]) << "frame " << i;
  expect_sound(r, 4096, true);
}

TEST(MsRecover, AudioChunksEndWithTheVideo) {
  if (!tools()) return;
  const isorig::Result cut = ms_cut_at(1100, true);
  const isorig::Recovered r = isorig::recover(cut, ISOMUX_MP4, true);
  ASSERT_EQ(r.result, 0) << r.log;
  const uint32_t n = frames_of(r.file);
  EXPECT_GE(n, 1100u - 15 - 12);
  EXPECT_LE(n, 1100u);
  EXPECT_EQ(n % 12, 0u) << n;
  const std::string as =
      sh("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels -of csv=p=0 " + r.file);
  EXPECT_EQ(as, "aac,2\n");
  expect_sound(r, 4096, true);
}

}  // namespace
