// Movie playback through the player: a movie on the card opened by the
// video pipe, played to its end by the DSP model, the pictures shown equal
// to ffmpeg's decode of the file.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_video.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

TEST(PlyrPlay, MovieOnTheCardPlaysToItsEndWithFfmpegsPictures) {
  const plyrig::Movie mv = plyrig::make_movie("plain", "640x480", "30000/1001", 2.0, "-an");
  ASSERT_EQ(mv.why, "");
  ASSERT_EQ(mv.md5.size(), 60u);
  std::vector<std::string> got;
  int open_r = -9, play_r = -9;
  bool eos = false, stopped = false;
  plyrig::run({{{mv.path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    open_r = plyrig::open("D:\\DCIM\\100MEDIA\\IMAG0001.MP4");
    play_r = plyrig::cmd(PLYR_CMD_FWD, 0x100);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 20000);
    stopped = plyrig::wait_event(PLYR_MSG_STOPPED, 1, 2000);
    got = plyrig::shown();
  });
  const std::string log = plyrig::log();
  EXPECT_EQ(open_r, 0);
  EXPECT_EQ(play_r, 0) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  EXPECT_TRUE(eos) << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(got, mv.md5);
  // 0xc0000003 comes before 0xc0000006.
  const auto& ev = plyrig::events();
  const auto e3 = std::find(ev.begin(), ev.end(), PLYR_MSG_EOS), e6 = std::find(ev.begin(), ev.end(), PLYR_MSG_STOPPED);
  EXPECT_LT(e3 - ev.begin(), e6 - ev.begin());
}

}  // namespace
