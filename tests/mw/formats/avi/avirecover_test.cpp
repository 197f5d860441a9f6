// The AVI muxer's recovery of a recording cut off by a power loss, on the
// raw file and the temporary index file the cut left (IMA ADPCM, the
// camcorder's own container): the repaired movie plays (ffmpeg -xerror),
// its pictures are the recording's first ones, at most the loss window
// short of the cut, and the volume is clean. Index files whose saved
// values cannot be those of a recording (truncated, regions, write
// positions, counts or chunk positions out of range) are refused, and not
// one byte of the card changes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "src/mw/formats/avi/avimux.h"
#include "src/mw/formats/fmt_edit.h"
#include "src/mw/formats/iso/fmt_movie.h"
#include "tests/fio/fs_tool.h"
#include "tests/mw/formats/avi/avi_rig.h"

namespace {

using isorig::sh;

bool tools() {
  return isorig::need("ffmpeg", "ffmpeg") && isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") &&
         isorig::need("fsck.fat", "dosfstools") && isorig::need("mkfs.fat", "dosfstools");
}

const isorig::Video& video() {
  static const isorig::Video v = isorig::make_video("arec", 180, 160, 96, 15, 2);
  return v;
}
const std::vector<std::vector<uint8_t>>& ima(uint32_t* spf) {
  static uint32_t s = 0;
  static const auto a = isorig::make_ima("arecima", 6.2, 48000, 1, &s);
  *spf = s;
  return a;
}

// A recording of IMA ADPCM sound with its pictures, the power gone after
// `frames` pictures were taken.
avirig::Result cut_at(uint32_t frames, uint32_t cluster_kib = 4) {
  avirig::Rec rec;
  rec.video = &video();
  uint32_t spf = 0;
  rec.audio = &ima(&spf);
  rec.audio_type = FMT_AUDIO_IMA_ADPCM;
  rec.audio_spf = spf;
  rec.M = 3;
  rec.N = 15;
  rec.cluster_kib = cluster_kib;
  rec.cut_after = frames;
  return avirig::record(rec);
}

uint32_t frames_of(const std::string& file) {
  const std::string n =
      sh("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames "
         "-of csv=p=0 " +
         file);
  return n.empty() ? 0 : uint32_t(std::stoul(n));
}

// The loss window: the muxer saves its snapshot every half second (15
// pictures at 29.97 a second); the entries spilled since and the pictures
// after the last clean anchor boundary (M = 3) are lost, and the cut
// pictures still in memory. At most one snapshot interval and one group
// of pictures before the cut is lost.
constexpr uint32_t kWindowFrames = 15 + 15;

class AviRecoverAt : public ::testing::TestWithParam<uint32_t> {};

TEST_P(AviRecoverAt, PlaysToItsLastKeptPictureWithinTheLossWindow) {
  if (!tools()) return;
  const avirig::Result rec = cut_at(GetParam(), GetParam() % 2 ? 32 : 4);
  // The pictures the muxer had taken when the power went.
  const uint32_t cut = rec.movie.vcount;
  ASSERT_GE(cut, GetParam());
  const avirig::Recovered r = avirig::recover(rec);
  ASSERT_EQ(r.result, 0) << r.log;
  EXPECT_EQ(r.fsck_status, 0);
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + r.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  const uint32_t kept = frames_of(r.file);
  EXPECT_LE(kept, cut);
  EXPECT_GE(kept + kWindowFrames, cut) << "kept " << kept << " of " << cut;
  // The kept pictures are the recording's first ones.
  const auto got = isorig::framemd5(r.file);
  ASSERT_EQ(got.size(), kept);
  const auto& want = video().md5;
  for (uint32_t i = 0; i < kept && i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "picture " << i;
  const std::string as = sh("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " + r.file);
  EXPECT_EQ(as, "adpcm_ima_wav\n");
  std::printf("[ window ] cut after %u pictures: %u kept, %u lost\n", cut, kept, cut - kept);
}

INSTANTIATE_TEST_SUITE_P(Cuts, AviRecoverAt, ::testing::Values(47u, 100u, 161u),
                         [](const auto& i) { return "after" + std::to_string(i.param); });

// A recording cut off before its first half second of pictures was
// indexed: the index holds only the snapshot the muxer's open wrote, which
// names the movie. The recovery answers that nothing of it can be a movie
// and writes nothing (the editor then removes the file).
TEST(AviRecover, ACutBeforeAnyEntryWasIndexedKeepsNothingAndWritesNothing) {
  if (!tools()) return;
  const avirig::Result rec = cut_at(6);
  ASSERT_EQ(rec.open_result, 0) << rec.log;
  ASSERT_FALSE(rec.bytes.empty());
  const std::string image_before = isorig::read(rec.image);
  const avirig::Recovered r = avirig::recover(rec);
  EXPECT_EQ(r.result, EDT_RECOVER_NOTHING) << r.log;
  EXPECT_NE(r.log.find("fmt_avimux_recover(): Not enough video frames"), std::string::npos) << r.log;
  EXPECT_TRUE(r.bytes == rec.bytes) << "the raw file is left as it was";
  EXPECT_TRUE(isorig::read(rec.image) == image_before);
}

// ---- hostile index files -------------------------------------------------------------

struct Hostile {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> tamper;
};

void put_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t get_le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
  return v;
}

// The muxer's snapshot behind the movie record: its region starts (audio,
// video, key frames, composition, data tracks) and write positions.
constexpr size_t kCtx = 1536, kRegion = kCtx + 28, kWp = kCtx + 52;
constexpr size_t kAudio = 0, kVideo = 1;
// The saved movie record's M.
constexpr size_t kMovieM = 337;

class AviRecoverHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(AviRecoverHostile, IsRefusedAndNothingIsWritten) {
  if (!tools()) return;
  const avirig::Result rec = cut_at(100);
  const std::string image_before = isorig::read(rec.image);
  const avirig::Recovered r = avirig::recover(rec, GetParam().tamper);
  EXPECT_LT(r.result, 0) << r.log;
  // Refused, never taken for a movie with nothing to keep (whose file the
  // editor would remove).
  EXPECT_NE(r.result, EDT_RECOVER_NOTHING) << r.log;
  EXPECT_TRUE(r.bytes == rec.bytes) << "the raw file is left as it was";
  EXPECT_EQ(r.fsck_status, 0);
  // Not one byte of the card changed (the FAT kit writes nothing either).
  EXPECT_TRUE(isorig::read(rec.image) == image_before);
}

const Hostile kHostile[] = {
    {"truncated_in_the_snapshot", [](std::vector<uint8_t>& b) { b.resize(kCtx + 40); }},
    {"truncated_in_the_entries", [](std::vector<uint8_t>& b) { b.resize(get_le32(b, kRegion + 4 * kVideo) + 64); }},
    {"video_write_position_past_its_region",
     [](std::vector<uint8_t>& b) { put_le32(b, kWp + 4 * kVideo, get_le32(b, kRegion + 4 * kAudio) + 64); }},
    {"region_before_the_entries", [](std::vector<uint8_t>& b) { put_le32(b, kRegion + 4 * kVideo, 512); }},
    {"write_position_between_entries",
     [](std::vector<uint8_t>& b) { put_le32(b, kWp + 4 * kVideo, get_le32(b, kWp + 4 * kVideo) - 3); }},
    {"region_far_beyond_the_index",
     [](std::vector<uint8_t>& b) {
       put_le32(b, kRegion + 4 * kAudio, 0x7ffff000u);
       put_le32(b, kWp + 4 * kAudio, 0x7ffff800u);
     }},
    {"chunks_past_the_file",
     [](std::vector<uint8_t>& b) {
       // Every video chunk (offset, little-endian) moved beyond the file's end.
       const uint32_t s = get_le32(b, kRegion + 4 * kVideo), e = get_le32(b, kWp + 4 * kVideo);
       for (uint32_t at = s; at + 8 <= e; at += 8) put_le32(b, at, 0x40000000u);
     }},
    {"chunks_not_where_the_entries_say",
     [](std::vector<uint8_t>& b) {
       // Inside the file, in order, but 2 bytes off every chunk.
       const uint32_t s = get_le32(b, kRegion + 4 * kVideo), e = get_le32(b, kWp + 4 * kVideo);
       for (uint32_t at = s; at + 8 <= e; at += 8) put_le32(b, at, get_le32(b, at) + 2);
     }},
    {"no_group_of_pictures", [](std::vector<uint8_t>& b) { b[kMovieM] = 0; }},
};
INSTANTIATE_TEST_SUITE_P(Index, AviRecoverHostile, ::testing::ValuesIn(kHostile),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
