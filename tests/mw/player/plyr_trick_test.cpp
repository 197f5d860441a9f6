// Pause, step, seek and scans of the video player on an ffmpeg movie: the
// pictures the DSP shows are the ones the seek and step rules give.
#include <gtest/gtest.h>

#include <algorithm>

#include "kernel.h"
#include "sim/dsp/dec_unit.h"
#include "src/iav/iav_task.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_video.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

constexpr uint32_t kFd = 3003;            // 30000/1001 in 90 kHz ticks
constexpr uint32_t kLast = 59 * kFd;      // the last of 60 pictures
const char kName[] = "D:\\DCIM\\100MEDIA\\IMAG0001.MP4";

const plyrig::Movie& movie() {
  static const plyrig::Movie m = plyrig::make_movie("trick", "640x480", "30000/1001", 2.0, "-an");
  return m;
}

uint32_t shown_now() { return uint32_t(iav_get_dec_pts()) & 0x1fffffffu; }

std::string tail(const std::string& s) { return s.substr(s.size() > 6000 ? s.size() - 6000 : 0); }

// Milliseconds to the picture the seek shows: whole frames, at least one
// frame, at most the last picture.
struct SeekCase {
  uint32_t ms, want;
};
const SeekCase kSeeks[] = {
    {0, kFd},            // below one frame: one frame
    {20, kFd},           // 1.8 frames round down to 1
    {500, 14 * kFd},     // 45000 / 3003 = 14 frames
    {1001, 30 * kFd},    // exactly 30 frames
    {1500, 44 * kFd},    // 135000 / 3003 = 44.95 -> 44
    {1966, 58 * kFd},
    {5000, kLast},       // past the end: the last picture
};

TEST(PlyrTrick, SeeksInPauseShowTheWholeFrameTargets) {
  ASSERT_EQ(movie().why, "");
  std::vector<std::pair<uint32_t, uint32_t>> got;  // want, shown
  std::vector<int> results;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 1), 0);
    EXPECT_EQ(plyr_video_state(plyr_video_rec(0)), PLYR_V_PAUSE);
    for (const SeekCase& c : kSeeks) {
      results.push_back(plyrig::cmd(PLYR_CMD_SEEK, c.ms));
      dly_tsk(100);
      got.push_back({c.want, shown_now()});
    }
  });
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(results[i], 0) << kSeeks[i].ms;
    EXPECT_EQ(got[i].second, got[i].first) << "seek to " << kSeeks[i].ms << " ms\n" << (i == 0 ? tail(plyrig::log()) : "");
  }
}

TEST(PlyrTrick, PauseHoldsThePictureAndStepsShowTheNextOnes) {
  ASSERT_EQ(movie().why, "");
  uint32_t paused = 0, held = 0;
  std::vector<uint32_t> steps;
  size_t shown_at_pause = 0, shown_after_hold = 0;
  int r_pause = -9, r_resume = -9;
  bool eos = false;
  std::vector<std::string> all;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    dly_tsk(400);
    r_pause = plyrig::cmd(PLYR_CMD_PAUSE, 0);
    paused = shown_now();
    shown_at_pause = plyrig::shown().size();
    dly_tsk(300);
    held = shown_now();
    shown_after_hold = plyrig::shown().size();
    for (int i = 0; i < 3; ++i) {
      plyrig::cmd(PLYR_CMD_STEP, 0);
      dly_tsk(100);
      steps.push_back(shown_now());
    }
    r_resume = plyrig::cmd(PLYR_CMD_FWD, 0x100);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
    all = plyrig::shown();
  });
  EXPECT_EQ(r_pause, 0);
  EXPECT_EQ(r_resume, 0);
  EXPECT_GT(paused, 0u);
  EXPECT_EQ(held, paused) << "a paused picture stays";
  EXPECT_EQ(shown_after_hold, shown_at_pause);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], paused + kFd);
  EXPECT_EQ(steps[1], paused + 2 * kFd);
  EXPECT_EQ(steps[2], paused + 3 * kFd);
  EXPECT_TRUE(eos) << tail(plyrig::log());
  // Every picture once, in order: pause, steps and resume lose none.
  EXPECT_EQ(all, movie().md5);
}

TEST(PlyrTrick, SeekWhilePlayingRestartsAtTheTargetPicture) {
  ASSERT_EQ(movie().why, "");
  uint32_t first_after = 0;
  int r = -9;
  bool eos = false;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    dly_tsk(200);
    const size_t before = plyrig::shown().size();
    r = plyrig::cmd(PLYR_CMD_SEEK, 1200);
    const auto pts = plyrig::shown_pts();
    for (size_t i = before; i < pts.size(); ++i)
      if (pts[i] >= 34 * kFd) {
        first_after = pts[i];
        break;
      }
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
  });
  EXPECT_EQ(r, 0) << tail(plyrig::log());
  // 1200 ms: 108000 / 3003 = 35 whole frames; playing starts one frame
  // after the target.
  EXPECT_EQ(first_after, 36 * kFd) << tail(plyrig::log());
  EXPECT_TRUE(eos);
}

}  // namespace

namespace {

// A forward scan from PLAY restarts decoding at the scan speed (FWD_SCAN,
// the speed handed to the DSP); back at 0x100 the movie plays on to its
// end. The pictures a scan shows are the demuxer's choice.
TEST(PlyrTrick, ForwardScanRunsThenPlaysOn) {
  ASSERT_EQ(movie().why, "");
  std::vector<uint32_t> during;
  int r_scan = -9, r_play = -9;
  uint32_t state = 0, trick = 0;
  bool eos = false;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    dly_tsk(150);
    const size_t from = plyrig::shown_pts().size();
    r_scan = plyrig::cmd(PLYR_CMD_FWD, 0x400);
    state = plyr_video_state(plyr_video_rec(0));
    dly_tsk(300);
    const auto pts = plyrig::shown_pts();
    during.assign(pts.begin() + long(from), pts.end());
    trick = plyrig::model().decoder().trick_mode();
    r_play = plyrig::cmd(PLYR_CMD_FWD, 0x100);
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
  });
  EXPECT_EQ(r_scan, 0) << tail(plyrig::log());
  EXPECT_EQ(state, PLYR_V_FWD_SCAN);
  EXPECT_EQ(r_play, 0);
  EXPECT_TRUE(eos) << tail(plyrig::log());
  EXPECT_EQ(trick, 1u) << "the scan runs";
  ASSERT_GE(during.size(), 1u) << tail(plyrig::log());
  EXPECT_GT(during.front(), 0u);
}

}  // namespace
