// The video player's display side on a playing movie: an output change
// during PLAY suspends playback and resumes it at the saved time, one in
// READY saves nothing; the zoom limits and the pan clamp at the right edge.
#include <gtest/gtest.h>

#include "kernel.h"
#include "src/iav/iav_task.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_video.h"
#include "tests/mw/player/plyr_rig.h"

namespace {

constexpr uint32_t kFd = 3003;
const char kName[] = "D:\\DCIM\\100MEDIA\\IMAG0001.MP4";

const plyrig::Movie& movie() {
  static const plyrig::Movie m = plyrig::make_movie("disp", "640x480", "30000/1001", 3.0, "-an");
  return m;
}

std::string tail(const std::string& s) { return s.substr(s.size() > 5000 ? s.size() - 5000 : 0); }
uint32_t shown_now() { return uint32_t(iav_get_dec_pts()) & 0x1fffffffu; }

// The display module's callbacks send these around a change of output on
// channel 1 (kind 0: a new output, not an LCD rotation).
void change_output(uint32_t pipe) {
  QMV_player_cmd(PLYR_FUNC_VOUT_CHANGE_B, pipe, 1);
  QMV_player_cmd(MW_PLYR_VOUT_PRE_CHANGE_CHANGED, pipe, 1);
  QMV_player_cmd(PLYR_FUNC_WAIT_VOUT, pipe, 0);
}

TEST(PlyrDisp, OutputChangeDuringPlayResumesAtTheSavedTime) {
  ASSERT_EQ(movie().why, "");
  uint32_t at_change = 0, during = 0, after = 0, after_saved = 0, resumed_first = 0;
  bool eos = false;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    plyr_video_t* p = plyr_video_rec(0);
    ASSERT_EQ(plyrig::open(kName, 2), 0);
    dly_tsk(800);
    at_change = shown_now();
    const size_t before = plyrig::shown().size();
    QMV_player_cmd(PLYR_FUNC_VOUT_CHANGE_B, plyrig::pipe(), 1);
    during = plyr_video_state(p);
    QMV_player_cmd(MW_PLYR_VOUT_PRE_CHANGE_CHANGED, plyrig::pipe(), 1);
    QMV_player_cmd(PLYR_FUNC_WAIT_VOUT, plyrig::pipe(), 0);
    dly_tsk(400);
    after = plyr_video_state(p);
    after_saved = p->saved.state;
    const auto pts = plyrig::shown_pts();
    if (pts.size() > before) resumed_first = pts[before];
    eos = plyrig::wait_event(PLYR_MSG_EOS, 1, 10000);
  });
  EXPECT_EQ(during, PLYR_V_OUTPUT_CHANGE);
  // Playing again (or waiting for the last picture of a file fed to its
  // end, with PLAY as the state to report).
  EXPECT_TRUE(after == PLYR_V_PLAY || (after == PLYR_V_END_WAIT && after_saved == PLYR_V_PLAY))
      << after << " " << after_saved << tail(plyrig::log());
  // Playing starts again one frame after the time the change saved.
  EXPECT_GT(resumed_first, at_change);
  EXPECT_LE(resumed_first, at_change + 3 * kFd) << tail(plyrig::log());
  EXPECT_TRUE(eos);
}

TEST(PlyrDisp, OutputChangeInReadySavesNothing) {
  ASSERT_EQ(movie().why, "");
  uint32_t state = 0, saved = 9;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    plyr_video_t* p = plyr_video_rec(0);
    ASSERT_EQ(plyrig::open(kName, 0), 0);
    change_output(plyrig::pipe());
    dly_tsk(300);
    state = plyr_video_state(p);
    saved = p->saved.state;
  });
  EXPECT_EQ(state, PLYR_V_READY);
  EXPECT_EQ(saved, 0u);
}

TEST(PlyrDisp, ZoomLimitsAndThePanClampAtTheRightEdge) {
  ASSERT_EQ(movie().why, "");
  int within = -9, beyond = -9, ready = -9, past_right = -9;
  int32_t cx = 0;
  plyrig::run({{{movie().path, "DCIM/100MEDIA/IMAG0001.MP4"}}}, [&] {
    plyr_video_t* p = plyr_video_rec(0);
    ASSERT_EQ(plyrig::open(kName, 0), 0);
    ready = plyr_video_zoom(0, 0, 0, 200, p);
    ASSERT_EQ(plyrig::cmd(PLYR_CMD_PAUSE, 0), 0);
    // The LCD shows the 640x480 movie in a 640x480 window.
    p->ch0_active = 1;
    p->disp[0] = plyr_disp_t{0x403, 0, 640, 480, 640, 480, 640, 480, 0, 0};
    within = plyr_video_zoom(0, 0, 0, 5000, p);  // scale 50: the limit
    beyond = plyr_video_zoom(0, 0, 0, 5100, p);  // scale 51
    past_right = plyr_video_zoom(0, 1000, 0, 400, p);
    // Pan far right at 4x: the centre stops at width - half the visible
    // width - 17, rounded up to an even number.
    p->zoom = 400;
    p->zoom_cx += 1000;
    plyr_video_calc_zoom_window(0, p);
    cx = p->zoom_cx;
  });
  EXPECT_EQ(ready, -1) << "not in READY";
  EXPECT_EQ(within, 0);
  EXPECT_EQ(beyond, -2);
  EXPECT_EQ(past_right, 1) << "center x exceeds max cx";
  // Visible width 640 / 4 = 160: half 80; 640 - 80 - 17 = 543 -> 544.
  EXPECT_EQ(cx, 544);
}

}  // namespace
