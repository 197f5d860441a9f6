// The camcorder's own recordings played back: movies written by the ISO
// muxer (with its maker box, B pictures and AAC) put on the card and played
// by the video player to their end, the pictures shown equal to ffmpeg's
// decode of the recorded file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/mw/player/plyr.h"
#include "tests/mw/formats/iso/iso_rig.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

struct Case {
  const char* name;
  uint32_t muxer, M, audio;
  uint32_t w, h;
};
const Case kCases[] = {
    {"mp4_b_aac", ISOMUX_MP4, 3, FMT_AUDIO_AAC, 320, 240},
    {"mov_p_pcm", ISOMUX_MOV, 1, FMT_AUDIO_PCM, 640, 480},
};

class PlyrOwn : public ::testing::TestWithParam<Case> {};

TEST_P(PlyrOwn, RecordedMoviePlaysToItsEndWithFfmpegsPictures) {
  const Case& k = GetParam();
  const isorig::Video v = isorig::make_video(std::string("plyrown_") + k.name, 60, k.w, k.h, 12, k.M - 1);
  ASSERT_EQ(v.frames.size(), 60u);
  const auto audio = k.audio == FMT_AUDIO_AAC ? isorig::make_aac(std::string("plyrown_") + k.name, 2.1, 48000, 1)
                                              : isorig::make_pcm(95, 1024, 1);
  isorig::Rec rec;
  rec.type = k.muxer;
  rec.video = &v;
  rec.M = k.M;
  rec.N = 12;
  rec.audio = &audio;
  rec.audio_type = k.audio;
  const isorig::Result res = isorig::record(rec);
  ASSERT_EQ(res.close_result, 0) << res.log;
  const std::vector<std::string> want = plyrig::framemd5(res.file);
  ASSERT_EQ(want.size(), 60u) << "ffmpeg (Debian package ffmpeg) read " << want.size() << " pictures";
  std::vector<std::string> got;
  std::vector<uint32_t> pts;
  int open_r = -9, play_r = -9;
  bool eos = false, stopped = false;
  plyrig::Options o;
  o.files = {{res.file, std::string("DCIM/100MEDIA/IMAG0001.") + (k.muxer == ISOMUX_MOV ? "MOV" : "MP4")}};
  o.assigned_gop = false;  // the GOP comes from the file's maker box
  o.audio = true;
  plyrig::run(o, [&] {
    open_r = plyrig::open(std::string("D:\\DCIM\\100MEDIA\\IMAG0001.") + (k.muxer == ISOMUX_MOV ? "MOV" : "MP4"));
    play_r = plyrig::cmd(PLYR_CMD_FWD, 0x100);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    stopped = plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
    pts = plyrig::shown_pts();
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(open_r, 0) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  EXPECT_EQ(play_r, 0);
  EXPECT_TRUE(eos) << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(plyrig::count(PLYR_MSG_EOS), 1);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
  // The first picture one frame in, the last at the movie's 60th frame,
  // the player's time line (the edit list's start taken off the B
  // pictures' decoding delay).
  ASSERT_FALSE(pts.empty());
  EXPECT_EQ(pts.front(), 3003u);
  EXPECT_EQ(pts.back(), 60u * 3003);
}

INSTANTIATE_TEST_SUITE_P(Recorded, PlyrOwn, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
