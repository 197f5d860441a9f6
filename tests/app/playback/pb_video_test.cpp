// The video playback screen's volume bar: drawn through the GUI layer in the
// screen's display mode of the moment, logged in the function trace. Its
// remote, drag, tap and touch-point rules, called directly with the record
// ready and no player pipe (the playback layer records the commands).
#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/playback/pb_video.h"
#include "src/app/input/touch.h"
#include "src/base/print_daemon.h"
#include "tests/comsvc/log_rig.h"

namespace {

TEST(PbVideoVolume, DrawsInTheModeOfEachCallAndLogsIt) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    HXC_GUI_Playback_Volume_Reset();

    sPBVideoStatus.curr_file.mode = 2;
    EXPECT_EQ(PB_Video_OSD_Volume(1, 5), 0);
    const HXC_GUI_VOLUME_STATE* v = HXC_GUI_Playback_Volume_State();
    EXPECT_EQ(v->show, 1);
    EXPECT_EQ(v->volume, 5);
    EXPECT_EQ(v->mode, 2);
    EXPECT_TRUE(v->drawn);

    // A mode change between two calls shows in the second; a hide draws
    // nothing, and neither does a show value other than 1.
    sPBVideoStatus.curr_file.mode = 3;
    EXPECT_EQ(PB_Video_OSD_Volume(0, 7), 0);
    EXPECT_EQ(v->mode, 3);
    EXPECT_EQ(v->volume, 7);
    EXPECT_FALSE(v->drawn);
    EXPECT_EQ(PB_Video_OSD_Volume(2, 1), 0);
    EXPECT_FALSE(v->drawn);
    EXPECT_EQ(v->calls, 3u);

    logtest::settle();
    const std::string& out = logtest::console();
    EXPECT_NE(out.find("HXC_GUI_Playback_Volume(1, volume=5, nMode=2)"), std::string::npos) << out;
    EXPECT_NE(out.find("HXC_GUI_Playback_Volume(0, volume=7, nMode=3)"), std::string::npos) << out;
    EXPECT_NE(out.find("HXC_GUI_Playback_Volume(2, volume=1, nMode=3)"), std::string::npos) << out;
  });
}

// The screen ready on a movie in the given mode (0 playing, 3 stopped).
void ready_in_mode(uint32_t mode) {
  ASSERT_EQ(print_daemon_init(), E_OK);
  app_record_reset();
  pb_video_reset();
  app_pback_reset();
  app_init_timer_service();
  app_set_cur_index(APP_PB_VIDEO);
  app_record_get(APP_PB_VIDEO)->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
  sPBVideoStatus.curr_file.mode = mode;
  sPBVideoStatus.curr_file.speed = 0x100;
  gsSysStatus.pb_home_app = APP_PB_VIDEO;  // the Playback action stays on this screen
  HXC_Vout_LCD_Rotate(1);
}

// The remote's FF held while playing: the 8x scan is sent at once and
// again on every third repeat; the release goes back to normal speed.
TEST(PbVideoKeys, AHeldRemoteScanKeyActsEveryThirdRepeatAndItsReleaseResumesNormalSpeed) {
  logtest::run([] {
    ready_in_mode(0);
    std::vector<int> sent;
    for (int i = 0; i < 7; ++i) {
      const uint32_t before = app_pback_seen()->count;
      PB_Video_On_Button_IR_FF(0);
      if (app_pback_seen()->count != before) {
        sent.push_back(i);
        EXPECT_EQ(app_pback_seen()->cmd, MPLYR_FORWARD);
        EXPECT_EQ(app_pback_seen()->arg, 0x800u);
      }
    }
    EXPECT_EQ(sent, (std::vector<int>{0, 3, 6}));
    PB_Video_On_Button_IR_FF(1);
    EXPECT_EQ(app_pback_seen()->cmd, MPLYR_FORWARD);
    EXPECT_EQ(app_pback_seen()->arg, 0x100u);
    EXPECT_EQ(sPBVideoStatus.curr_file.speed, 0x100u);
    // RR the same way backwards.
    PB_Video_On_Button_IR_RR(0);
    EXPECT_EQ(app_pback_seen()->cmd, MPLYR_BACKWARD);
    EXPECT_EQ(app_pback_seen()->arg, 0x800u);
    PB_Video_On_Button_IR_RR(1);
    EXPECT_EQ(app_pback_seen()->cmd, MPLYR_FORWARD);
    EXPECT_EQ(app_pback_seen()->arg, 0x100u);
  });
}

struct DragCase {
  const char* name;
  bool rotated;
  uint32_t word;
  const char* step;  // "" none
};

TEST(PbVideoTouch, HorizontalDragsStepAndSwapWhenTheOsdIsRotated) {
  const DragCase cases[] = {
      {"NextUpright", false, 0xf0001003u, "PB_Video_Func_NextIndex(1)"},
      {"PrevUpright", false, 0xf0001004u, "PB_Video_Func_NextIndex(0)"},
      {"NextRotated", true, 0xf0001003u, "PB_Video_Func_NextIndex(0)"},
      {"PrevRotated", true, 0xf0001004u, "PB_Video_Func_NextIndex(1)"},
      {"Other", false, 0xf0001005u, ""},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::run([&c] {
      ready_in_mode(3);
      HXC_Vout_LCD_Rotate(c.rotated ? 0 : 1);
      sPBVideoStatus.touch_delay = 0;
      logtest::settle();
      const size_t from = logtest::console().size();
      PB_Video_On_Touch_Drag(c.word);
      logtest::settle();
      const std::string log = logtest::console().substr(from);
      if (*c.step) {
        EXPECT_NE(log.find(c.step), std::string::npos) << log;
        EXPECT_EQ(sPBVideoStatus.touch_delay, -1);
      } else {
        EXPECT_EQ(log.find("PB_Video_Func_NextIndex"), std::string::npos) << log;
        EXPECT_EQ(sPBVideoStatus.touch_delay, 0);
      }
    });
  }
}

// A tap with the OSD hidden shows it three ticks later; a drag inside the
// delay cancels the toggle.
TEST(PbVideoTouch, ATapTogglesTheOsdAfterItsDelayUnlessADragCameFirst) {
  logtest::run([] {
    ready_in_mode(3);
    sPBVideoStatus.button_display = sPBVideoStatus.volume_display = 0;
    touch_set_last_position(240, 100);
    PB_Video_On_Touch();
    EXPECT_EQ(sPBVideoStatus.touch_delay, 0);
    PB_Video_Timer_TouchPress_Delay(1);
    PB_Video_Timer_TouchPress_Delay(1);
    EXPECT_EQ(sPBVideoStatus.button_display, 0);
    PB_Video_Timer_TouchPress_Delay(1);
    EXPECT_EQ(sPBVideoStatus.button_display, -1);
    EXPECT_EQ(sPBVideoStatus.volume_display, -1);
    // Pinned: a tap beside the buttons hides them again.
    PB_Video_On_Touch();
    for (int i = 0; i < 3; ++i) PB_Video_Timer_TouchPress_Delay(1);
    EXPECT_EQ(sPBVideoStatus.button_display, 0);
    // A tap, then a drag within the delay: no toggle.
    PB_Video_On_Touch();
    PB_Video_Timer_TouchPress_Delay(1);
    PB_Video_On_Touch_Drag(0xf0001003u);
    for (int i = 0; i < 3; ++i) PB_Video_Timer_TouchPress_Delay(1);
    EXPECT_EQ(sPBVideoStatus.button_display, 0);
    EXPECT_EQ(app_timer_count(4), 0);
  });
}

struct TouchCase {
  const char* name;
  uint32_t mode;
  uint16_t x, y;
  const char* action;  // "" none
};

// The touch points of the volume bar and the buttons, stopped and playing,
// with their edges (OSD pinned, so a press beside them does nothing).
TEST(PbVideoTouch, TheTouchPointsOfTheVolumeBarAndTheButtons) {
  const TouchCase cases[] = {
      {"VolumeUp", 3, 10, 60, "PB_Video_Func_TuneVolume(1)"},
      {"VolumeDown", 3, 10, 150, "PB_Video_Func_TuneVolume(-1)"},
      {"ReturnStopped", 3, 0, 239, "PB_Video_On_Button_Playback(0)"},
      {"PrevStopped", 3, 100, 200, "PB_Video_On_Button_Left(0)"},
      {"RewindStopped", 3, 160, 200, ""},
      {"PlayStopped", 3, 230, 200, "PB_Video_On_Button_Play()"},
      {"ForwardStopped", 3, 300, 200, ""},
      {"NextStopped", 3, 370, 200, "PB_Video_On_Button_Right(0)"},
      {"DeleteStopped", 3, 471, 200, "PB_Video_Func_Delete(0)"},
      {"BesideDelete", 3, 472, 200, ""},
      {"AboveTheButtons", 3, 200, 174, ""},
      {"RewindPlaying", 0, 160, 200, "PB_Video_Func_RR(0)"},
      {"ForwardPlaying", 0, 300, 200, "PB_Video_Func_FF(0)"},
      {"PrevPlaying", 0, 100, 200, "PB_Video_Func_NextIndex(0)"},
      {"NextPlaying", 0, 370, 200, "PB_Video_Func_NextIndex(1)"},
      {"PausePlaying", 0, 230, 200, "PB_Video_On_Button_Play()"},
  };
  for (const TouchCase& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::run([&c] {
      ready_in_mode(c.mode);
      sPBVideoStatus.button_display = sPBVideoStatus.volume_display = -1;
      touch_set_last_position(c.x, c.y);
      logtest::settle();
      const size_t from = logtest::console().size();
      PB_Video_On_Touch();
      logtest::settle();
      const std::string log = logtest::console().substr(from);
      if (*c.action) {
        EXPECT_NE(log.find(c.action), std::string::npos) << log;
      } else {
        EXPECT_EQ(log.find("PB_Video_On_Button_"), std::string::npos) << log;
        EXPECT_EQ(log.find("PB_Video_Func_"), std::string::npos) << log;
      }
    });
  }
}

}  // namespace
