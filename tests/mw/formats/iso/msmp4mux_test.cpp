// MS-MP4 movies: ffprobe and the source stream's frame md5s as for the
// other containers, the PROF and USMT uuid boxes as exiftool lists them,
// the AudioSpecificConfig of the recording, and the computed stsc and stss
// of each rate and GOP.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/mw/formats/iso/iso_rig.h"

namespace {

using isorig::be32;
using isorig::sh;

bool tools() {
  return isorig::need("ffmpeg", "ffmpeg") && isorig::need("ffprobe", "ffmpeg") && isorig::need("x264", "x264") &&
         isorig::need("fsck.fat", "dosfstools") && isorig::need("mkfs.fat", "dosfstools") &&
         isorig::need("exiftool", "libimage-exiftool-perl");
}

struct MsCase {
  const char* name;
  uint32_t M, N, clock, tick;
  bool audio;
  uint32_t channels;
  bool dsp_form = false;  // frame starts as the DSP writes them
};

class MsMp4 : public ::testing::TestWithParam<MsCase> {};

std::string stbl_box(const std::string& bytes, int trak, const char* box) {
  return isorig::find_box(bytes, {"moov", "trak", "mdia", "minf", "stbl", box}, {0, trak, 0, 0, 0, 0});
}

TEST_P(MsMp4, PlaysWithItsProfileBoxesAndComputedTables) {
  if (!tools()) return;
  const MsCase& c = GetParam();
  static std::map<std::string, isorig::Video> videos;
  const std::string key = std::to_string(c.M) + "_" + std::to_string(c.N);
  if (!videos.count(key)) videos.emplace(key, isorig::make_video("ms" + key, 150, 160, 96, c.N, c.M - 1));
  const isorig::Video& v = videos.at(key);
  static std::map<uint32_t, std::vector<std::vector<uint8_t>>> aac;
  if (c.audio && !aac.count(c.channels))
    aac.emplace(c.channels, isorig::make_aac("msa" + std::to_string(c.channels), 5.2, 48000, c.channels));
  isorig::Rec rec;
  rec.type = ISOMUX_MSMP4;
  rec.dsp_form = c.dsp_form;
  rec.video = &v;
  rec.M = c.M;
  rec.N = c.N;
  if (c.audio) {
    rec.audio = &aac.at(c.channels);
    rec.audio_channels = c.channels;
  }
  rec.setup = [&c](fmt_movie_t& m) {
    m.clock = c.clock;
    m.frame_tick = c.tick;
    m.no_dts_offset = 1;  // the fixture's time stamps start at the first decoded picture
  };
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::string vs =
      sh("ffprobe -v error -select_streams v -count_frames -show_entries "
         "stream=codec_name,r_frame_rate,nb_read_frames -of default=nw=1 " +
         res.file);
  EXPECT_NE(vs.find("codec_name=h264"), std::string::npos) << vs;
  EXPECT_NE(vs.find("r_frame_rate=30000/1001"), std::string::npos) << vs;
  EXPECT_NE(vs.find("nb_read_frames=150"), std::string::npos) << vs;
  int rc = 0;
  const std::string err = sh("ffmpeg -v error -xerror -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(isorig::framemd5(res.file), v.md5);
  const std::string bytes = isorig::read(res.file);
  const auto top = isorig::boxes(bytes);
  ASSERT_GE(top.size(), 4u);
  EXPECT_EQ(top[0].type, "ftyp");
  EXPECT_EQ(bytes.substr(8, 4), "MSNV");
  EXPECT_EQ(top[1].type, "uuid");
  EXPECT_EQ(bytes.substr(top[1].at + 8, 4), "PROF");
  EXPECT_EQ(top[1].size, c.audio ? 148u : 104u);
  const std::string ex = sh("exiftool -v3 " + res.file);
  EXPECT_NE(ex.find("PROF"), std::string::npos) << ex.substr(0, 2000);
  EXPECT_NE(ex.find("USMT"), std::string::npos) << ex.substr(0, 2000);
  if (c.audio) {
    const std::string as =
        sh("ffprobe -v error -select_streams a -show_entries stream=codec_name,channels,sample_rate "
           "-of default=nw=1 " +
           res.file);
    EXPECT_NE(as.find("codec_name=aac"), std::string::npos) << as;
    EXPECT_NE(as.find("channels=" + std::to_string(c.channels)), std::string::npos) << as;
    EXPECT_NE(as.find("sample_rate=48000"), std::string::npos) << as;
  }
  // stsc and stss as the GOP structure gives them (closed GOPs: no leading B).
  const uint32_t n = 150, G = c.N, P = G;
  const std::string stsc = stbl_box(bytes, 0, "stsc");
  ASSERT_GE(stsc.size(), 8u);
  const uint32_t q = n / G, r = n % G, chunks = q + (r ? 1 : 0);
  const uint32_t entries = std::min<uint32_t>(r ? 2 : 1, chunks);
  ASSERT_EQ(be32(stsc, 4), entries);
  EXPECT_EQ(be32(stsc, 8), 1u);
  EXPECT_EQ(be32(stsc, 12), G);
  if (entries == 2) {
    EXPECT_EQ(be32(stsc, 20), chunks);
    EXPECT_EQ(be32(stsc, 24), r);
  }
  const std::string stco = stbl_box(bytes, 0, "stco");
  ASSERT_GE(stco.size(), 8u);
  EXPECT_EQ(be32(stco, 4), chunks);
  const std::string stss = stbl_box(bytes, 0, "stss");
  ASSERT_GE(stss.size(), 8u);
  const uint32_t K = be32(stss, 4);
  EXPECT_EQ(K, (n + P - 1) / P);
  for (uint32_t k = 0; k < K; ++k) EXPECT_EQ(be32(stss, 8 + 4 * k), 1 + k * P);
  // The edit list starts at the first picture's composition time, so a
  // reader finds an index entry there (no warning on the open and a seek
  // to the start), and avcC says the profile, compatibility and level of
  // the SPS it holds.
  const std::string ctts = stbl_box(bytes, 0, "ctts");
  const std::string elst = isorig::find_box(bytes, {"moov", "trak", "edts", "elst"});
  ASSERT_GE(ctts.size(), 16u);
  ASSERT_GE(elst.size(), 16u);
  EXPECT_EQ(be32(elst, 12), be32(ctts, 12)) << "media time against the first sample's offset";
  const std::string warn = sh("ffmpeg -v warning -ss 0 -i " + res.file + " -f null - 2>&1", &rc);
  EXPECT_EQ(warn.find("Cannot find an index entry"), std::string::npos) << warn;
  const size_t avcc = bytes.find("avcC");
  ASSERT_NE(avcc, std::string::npos);
  EXPECT_EQ(bytes.substr(avcc + 5, 3), bytes.substr(avcc + 13, 3)) << "avcC against the SPS";
  const std::string fsck = sh("fsck.fat -n " + res.image + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
}

const MsCase kMs[] = {
    {"m1_n15_180k_aac2", 1, 15, 180000, 6006, true, 2},
    {"m3_n15_180k_aac1", 3, 15, 180000, 6006, true, 1},
    {"m3_n12_30k_none", 3, 12, 30000, 1001, false, 0},
    {"m1_n30_30k_aac2", 1, 30, 30000, 1001, true, 2},
    {"m3_n15_180k_aac1_dsp_form", 3, 15, 180000, 6006, true, 1, true},
};
INSTANTIATE_TEST_SUITE_P(Rates, MsMp4, ::testing::ValuesIn(kMs),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
