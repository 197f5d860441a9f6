// The photo playback screen's arithmetic and input rules, called directly
// with the record ready and no player pipe (the player's edge answer is 0):
// the zoom factors in and out, the pan steps, the window and the zoom map,
// the remote's repeat rule, the drags, the tap delay and the touch points
// of the buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/playback/pb_image.h"
#include "src/app/input/touch.h"
#include "src/base/print_daemon.h"
#include "tests/comsvc/log_rig.h"

namespace {

// The screen ready with a photo of w x h shown (no decoding running).
void ready_with_photo(uint32_t w, uint32_t h) {
  ASSERT_EQ(print_daemon_init(), E_OK);
  app_record_reset();
  pb_image_reset();
  app_init_timer_service();
  app_set_cur_index(APP_PB_IMAGE);
  app_record_t* r = app_record_get(APP_PB_IMAGE);
  r->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
  sPBImageStatus.media.width = w;
  sPBImageStatus.media.height = h;
  sPBImageStatus.zoom = 100;
  gsSysStatus.fchan_dev = 0;
  gsSysStatus.pb_home_app = APP_PB_IMAGE;  // the Playback action stays on this screen
}

uint32_t aflags() { return app_record_get(APP_PB_IMAGE)->aflags; }

size_t count(const std::string& log, const std::string& what) {
  size_t n = 0;
  for (size_t p = 0; (p = log.find(what, p)) != std::string::npos; p += what.size()) ++n;
  return n;
}

TEST(PbImageZoom, ElevenStepsInReachTenTimesAndTheTwelfthDoesNothing) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    const std::vector<uint32_t> want = {125, 156, 195, 243, 303, 378, 472, 590, 737, 921, 1000};
    std::vector<uint32_t> got;
    for (int i = 0; i < 11; ++i) {
      PB_Image_Do_ZoomIn();
      got.push_back(sPBImageStatus.zoom);
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(aflags() & PB_IMAGE_FLAG_ZOOM_IN);
    logtest::settle();
    const size_t before = count(logtest::console(), "PB_Image_Do_Zoom(0, 0, ");
    PB_Image_Do_ZoomIn();
    logtest::settle();
    EXPECT_EQ(sPBImageStatus.zoom, 1000u);
    EXPECT_EQ(count(logtest::console(), "PB_Image_Do_Zoom(0, 0, "), before) << "the twelfth step zooms";
    EXPECT_EQ(before, 11u);
  });
}

TEST(PbImageZoom, TenStepsOutReach105AndTheEleventhLandsOnTheWholePicture) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    PB_Image_Do_Zoom(0, 0, 1000);
    app_record_get(APP_PB_IMAGE)->aflags |= PB_IMAGE_FLAG_ZOOM_IN;
    const std::vector<uint32_t> want = {800, 640, 512, 409, 327, 261, 208, 166, 132, 105, 100};
    std::vector<uint32_t> got;
    for (int i = 0; i < 11; ++i) {
      PB_Image_Do_ZoomOut();
      got.push_back(sPBImageStatus.zoom);
      if (i < 10) {
        EXPECT_TRUE(aflags() & PB_IMAGE_FLAG_ZOOM_IN) << "step " << i + 1;
      }
    }
    EXPECT_EQ(got, want);
    EXPECT_FALSE(aflags() & PB_IMAGE_FLAG_ZOOM_IN);
    EXPECT_EQ(PB_Image_Map_Rect()->shown, 0u) << "the map is hidden at the whole picture";
    // A further step out does nothing.
    PB_Image_Do_ZoomOut();
    EXPECT_EQ(sPBImageStatus.zoom, 100u);
  });
}

TEST(PbImageZoom, NothingHappensBeforeThePlayerIsReady) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    app_record_get(APP_PB_IMAGE)->gflags &= ~AFLAGS_READY;
    PB_Image_Do_ZoomIn();
    EXPECT_EQ(sPBImageStatus.zoom, 100u);
    EXPECT_FALSE(aflags() & PB_IMAGE_FLAG_ZOOM_IN);
  });
}

struct PanCase {
  uint32_t zoom, height, step;
};

TEST(PbImageZoom, ThePanStepFollowsTheFactorForA1944LinePhoto) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    const PanCase cases[] = {{1000, 1944, 60}, {921, 1944, 12}, {100, 1944, 56}, {125, 1944, 56},
                             {195, 1944, 56},  {243, 1944, 40}, {939, 1944, 12}, {940, 1944, 60}};
    for (const PanCase& c : cases) {
      sPBImageStatus.media.height = c.height;
      PB_Image_Do_Zoom(0, 0, c.zoom);
      PB_Image_Do_Zoom(1, 0, c.zoom);
      EXPECT_EQ(sPBImageStatus.pan_step, c.step) << "zoom " << c.zoom;
    }
  });
}

TEST(PbImageZoom, TheWindowAndTheMapOfA2592By1944PhotoAt200) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    PB_Image_Do_Zoom(0, 0, 200);
    EXPECT_EQ(sPBImageStatus.win_w, 1296u);
    EXPECT_EQ(sPBImageStatus.win_h, 972u);
    EXPECT_EQ(sPBImageStatus.win_x, 648);
    EXPECT_EQ(sPBImageStatus.win_y, 486);
    const PB_IMAGE_MAP_RECT* m = PB_Image_Map_Rect();
    EXPECT_EQ(m->shown, 1u);
    EXPECT_EQ(m->w, 60u);
    EXPECT_EQ(m->h, 40u);
    EXPECT_EQ(m->x, 378u);
    EXPECT_EQ(m->y, 174u);
    // Another size has no offset: 1920 x 1080 at 200 is 60 x 40 at 376, 172.
    sPBImageStatus.media.width = 1920;
    sPBImageStatus.media.height = 1080;
    PB_Image_Do_Zoom(0, 0, 200);
    EXPECT_EQ(m->x, 376u);
    EXPECT_EQ(m->y, 172u);
  });
}

TEST(PbImageZoom, APanThatWouldLeaveThePictureStaysAtTheEdge) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    PB_Image_Do_Zoom(0, 0, 200);
    // Panned far left, a new factor brings the window back inside.
    sPBImageStatus.pan_x = -5000;
    sPBImageStatus.pan_y = 5000;
    PB_Image_Do_Zoom(0, 0, 250);
    EXPECT_EQ(sPBImageStatus.pan_x, -sPBImageStatus.win_x);
    EXPECT_EQ(sPBImageStatus.pan_y, sPBImageStatus.win_y);
    // The map never leaves its frame.
    const PB_IMAGE_MAP_RECT* m = PB_Image_Map_Rect();
    EXPECT_GE(m->x, 346u);
    EXPECT_LE(m->y + m->h, 232u + 2u);
  });
}

TEST(PbImageZoom, TheSecondExternalOutputReopensThePhotoInsteadOfZoomingBelow125) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    gsSysStatus.fchan_dev = 2;
    PB_Image_Do_Zoom(0, 0, 120);
    app_record_get(APP_PB_IMAGE)->aflags |= PB_IMAGE_FLAG_ZOOM_IN;
    logtest::settle();
    const size_t from = logtest::console().size();
    PB_Image_Do_ZoomOut();
    logtest::settle();
    const std::string log = logtest::console().substr(from);
    EXPECT_EQ(sPBImageStatus.zoom, 100u);
    EXPECT_FALSE(aflags() & PB_IMAGE_FLAG_ZOOM_IN);
    EXPECT_EQ(log.find("PB_Image_Do_Zoom("), std::string::npos) << log;
    EXPECT_NE(log.find("app_pback_open("), std::string::npos) << log;
  });
}

// The remote's Right key held: it acts at once, then on every third repeat;
// the release starts the count anew.
TEST(PbImageKeys, AHeldRemoteKeyActsAtOnceThenEveryThirdRepeat) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    // Not ready: the step the action asks for is refused with a log line.
    app_record_get(APP_PB_IMAGE)->gflags &= ~AFLAGS_READY;
    std::vector<int> acted;
    for (int i = 0; i < 8; ++i) {
      logtest::settle();
      const size_t before = count(logtest::console(), "PB_Image_On_Button_Right(0)");
      PB_Image_On_Button_IR_Right(0);
      logtest::settle();
      if (count(logtest::console(), "PB_Image_On_Button_Right(0)") > before) acted.push_back(i);
    }
    EXPECT_EQ(acted, (std::vector<int>{0, 3, 6}));
    PB_Image_On_Button_IR_Right(1);
    EXPECT_EQ(sPBImageStatus.repeat_right, 0u);
    // While the slide show runs the key is refused.
    app_record_get(APP_PB_IMAGE)->aflags |= PB_IMAGE_FLAG_SLIDE;
    logtest::settle();
    const size_t from = logtest::console().size();
    PB_Image_On_Button_IR_Right(0);
    logtest::settle();
    EXPECT_NE(logtest::console().find("sliding...", from), std::string::npos);
    EXPECT_EQ(sPBImageStatus.repeat_right, 0u);
  });
}

// Zoomed, the direction keys pan with their own repeat timer: the first
// press acts and the repeats do nothing.
TEST(PbImageKeys, ZoomedTheDirectionKeysPanAndTheRepeatsLeaveItToTheTimer) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    PB_Image_Do_ZoomIn();
    ASSERT_TRUE(aflags() & PB_IMAGE_FLAG_ZOOM_IN);
    PB_Image_On_Button_IR_Left(0);
    EXPECT_EQ(sPBImageStatus.pan_x, -56);
    EXPECT_EQ(app_timer_count(4), 1);  // the Left repeat timer
    PB_Image_On_Button_IR_Left(0);
    PB_Image_On_Button_IR_Left(0);
    PB_Image_On_Button_IR_Left(0);
    EXPECT_EQ(sPBImageStatus.pan_x, -56);
    PB_Image_Timer_Handler_Left_Repeat(1);
    EXPECT_EQ(sPBImageStatus.pan_x, -112);
    PB_Image_On_Button_IR_Left(1);
    EXPECT_EQ(app_timer_count(4), 0);
    // Up and Down pan vertically.
    PB_Image_On_Button_IR_Down(0);
    EXPECT_EQ(sPBImageStatus.pan_y, 56);
    PB_Image_On_Button_IR_Down(1);
  });
}

// In move mode Tele pans up and Wide pans down.
TEST(PbImageKeys, InMoveModeTeleAndWidePanUpAndDown) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    PB_Image_Do_ZoomIn();
    app_record_get(APP_PB_IMAGE)->aflags |= PB_IMAGE_FLAG_MOVE;
    PB_Image_On_Button_Tele(0);
    EXPECT_EQ(sPBImageStatus.zoom, 125u);
    EXPECT_EQ(sPBImageStatus.pan_y, -56);
    PB_Image_On_Button_Tele(1);
    PB_Image_On_Button_Wide(0);
    PB_Image_On_Button_Wide(0);
    EXPECT_EQ(sPBImageStatus.pan_y, 56);
    PB_Image_On_Button_Wide(1);
    EXPECT_EQ(app_timer_count(4), 0);
  });
}

struct DragCase {
  const char* name;
  bool rotated;
  uint32_t word;
  const char* action;  // the step it takes, "" none
};

TEST(PbImageTouch, HorizontalDragsStepAndSwapWhenTheOsdIsRotated) {
  const DragCase cases[] = {
      {"NextUpright", false, 0xf0001003u, "PB_Image_On_Button_Right(0)"},
      {"PrevUpright", false, 0xf0001004u, "PB_Image_On_Button_Left(0)"},
      {"NextRotated", true, 0xf0001003u, "PB_Image_On_Button_Left(0)"},
      {"PrevRotated", true, 0xf0001004u, "PB_Image_On_Button_Right(0)"},
      {"Vertical", false, 0xf0001005u, ""},
  };
  for (const DragCase& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::run([&c] {
      ready_with_photo(1920, 1080);
      HXC_Vout_LCD_Rotate(c.rotated ? 0 : 1);
      ASSERT_EQ(HXC_Vout_LCD_Get_OSD_Rotate(), c.rotated ? 1 : 0);
      // The step is refused (a photo decoding) after it was chosen.
      sPBImageStatus.touch_delay = 0;
      logtest::settle();
      const size_t from = logtest::console().size();
      PB_Image_On_Touch_Drag(c.word);
      logtest::settle();
      const std::string log = logtest::console().substr(from);
      if (*c.action) {
        EXPECT_NE(log.find(c.action), std::string::npos) << log;
        EXPECT_EQ(sPBImageStatus.touch_delay, -1);
      } else {
        EXPECT_EQ(log.find("PB_Image_On_Button_"), std::string::npos) << log;
        EXPECT_EQ(sPBImageStatus.touch_delay, 0);
      }
    });
  }
}

TEST(PbImageTouch, DragsAreIgnoredWhileZoomedOrDecoding) {
  logtest::run([] {
    ready_with_photo(1920, 1080);
    HXC_Vout_LCD_Rotate(1);
    app_record_get(APP_PB_IMAGE)->aflags |= PB_IMAGE_FLAG_ZOOM_IN;
    PB_Image_On_Touch_Drag(0xf0001003u);
    app_record_get(APP_PB_IMAGE)->aflags = PB_IMAGE_FLAG_DECODE_BUSY;
    PB_Image_On_Touch_Drag(0xf0001003u);
    logtest::settle();
    const std::string& log = logtest::console();
    EXPECT_NE(log.find("PB_IMAGE_FLAG_ZOOM_IN"), std::string::npos) << log;
    EXPECT_NE(log.find("PB_IMAGE_FLAG_DECODE_BUSY"), std::string::npos) << log;
    EXPECT_EQ(log.find("PB_Image_On_Button_Right"), std::string::npos) << log;
  });
}

// A tap on the photo with the buttons hidden shows them three ticks later;
// a drag inside the delay cancels the toggle.
TEST(PbImageTouch, ATapTogglesTheButtonsAfterItsDelayUnlessADragCameFirst) {
  logtest::run([] {
    ready_with_photo(1920, 1080);
    HXC_Vout_LCD_Rotate(1);
    sPBImageStatus.button_display = 0;
    touch_set_last_position(240, 100);
    PB_Image_On_Touch();
    EXPECT_EQ(sPBImageStatus.touch_delay, 0);
    PB_Image_Timer_TouchPress_Delay(1);
    PB_Image_Timer_TouchPress_Delay(1);
    EXPECT_EQ(sPBImageStatus.button_display, 0);
    PB_Image_Timer_TouchPress_Delay(1);
    EXPECT_EQ(sPBImageStatus.button_display, -1) << "shown and pinned";
    EXPECT_EQ(sPBImageStatus.touch_delay, -1);
    // A second tap hides them.
    PB_Image_On_Touch();
    for (int i = 0; i < 3; ++i) PB_Image_Timer_TouchPress_Delay(1);
    EXPECT_EQ(sPBImageStatus.button_display, 0);
    // A tap, then a drag within the delay: no toggle.
    app_record_get(APP_PB_IMAGE)->aflags |= PB_IMAGE_FLAG_DECODE_BUSY;
    PB_Image_On_Touch();
    PB_Image_Timer_TouchPress_Delay(1);
    sPBImageStatus.touch_delay = -1;  // what the drag does before it is refused
    PB_Image_Timer_TouchPress_Delay(1);
    PB_Image_Timer_TouchPress_Delay(1);
    PB_Image_Timer_TouchPress_Delay(1);
    EXPECT_EQ(sPBImageStatus.button_display, 0);
  });
}

struct TouchCase {
  const char* name;
  uint16_t x, y;
  const char* action;  // "" none
};

// The buttons' touch points with their edges (buttons pinned, so a press
// on no button only starts the tap delay).
TEST(PbImageTouch, TheTouchPointsOfTheButtons) {
  const TouchCase cases[] = {
      {"ReturnLeftEdge", 0, 175, "PB_Image_On_Button_Playback()"},
      {"ReturnRightEdge", 71, 239, "PB_Image_On_Button_Playback()"},
      {"ReturnsEdgeOverlap", 72, 200, "PB_Image_On_Button_Playback()"},
      {"PrevLeftEdge", 73, 200, "PB_Image_On_Button_Left(0)"},
      {"PrevRightEdge", 137, 200, "PB_Image_On_Button_Left(0)"},
      {"Next", 170, 200, "PB_Image_On_Button_Right(0)"},
      {"Slide", 230, 200, "PB_Image_On_Button_Slide()"},
      {"Fifth", 300, 200, ""},
      {"Sixth", 370, 200, ""},
      {"DeleteRightEdge", 471, 200, "PB_Image_Do_Delete(0)"},
      {"BesideDelete", 472, 200, ""},
      {"AboveTheButtons", 100, 174, ""},
  };
  for (const TouchCase& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::run([&c] {
      ready_with_photo(1920, 1080);
      HXC_Vout_LCD_Rotate(1);
      sPBImageStatus.button_display = -1;
      // Steps are refused (decoding) so that only the chosen action shows.
      app_record_get(APP_PB_IMAGE)->aflags |= PB_IMAGE_FLAG_DECODE_BUSY;
      touch_set_last_position(c.x, c.y);
      logtest::settle();
      const size_t from = logtest::console().size();
      PB_Image_On_Touch();
      logtest::settle();
      const std::string log = logtest::console().substr(from);
      if (*c.action) {
        EXPECT_NE(log.find(c.action), std::string::npos) << log;
      } else {
        EXPECT_EQ(log.find("PB_Image_On_Button_"), std::string::npos) << log;
        EXPECT_EQ(log.find("PB_Image_Do_Delete("), std::string::npos) << log;
      }
    });
  }
}

// Zoomed, a press enters move mode 100 ms later and never reaches a button;
// the release ends it.
TEST(PbImageTouch, APressOnAZoomedPhotoEntersMoveModeAndTheReleaseEndsIt) {
  logtest::run([] {
    ready_with_photo(2592, 1944);
    HXC_Vout_LCD_Rotate(1);
    PB_Image_Do_ZoomIn();
    touch_set_last_position(20, 200);  // on the return button
    PB_Image_On_Touch();
    EXPECT_EQ(app_timer_count(4), 1);
    PB_Image_Timer_Handler_Zoom_To_Move(1);
    EXPECT_TRUE(aflags() & PB_IMAGE_FLAG_MOVE);
    EXPECT_EQ(app_timer_count(4), 1) << "the move timer replaced the delay";
    PB_Image_On_Message(0xf0001002u);
    EXPECT_FALSE(aflags() & PB_IMAGE_FLAG_MOVE);
    EXPECT_EQ(app_timer_count(4), 0);
    logtest::settle();
    EXPECT_EQ(logtest::console().find("PB_Image_On_Button_Playback"), std::string::npos);
  });
}

// The slide show of one photo (or none) does not start.
TEST(PbImageSlide, AListOfOnePhotoDoesNotStartTheSlideShow) {
  logtest::run([] {
    ready_with_photo(1920, 1080);
    PB_Image_On_Button_Slide();
    EXPECT_EQ(gsSysStatus.photo_state, 0);
    EXPECT_FALSE(aflags() & PB_IMAGE_FLAG_SLIDE);
    EXPECT_EQ(app_timer_count(1), 0);
  });
}

// A step of the slide show that meets a photo still decoding is dropped:
// the next one comes five ticks later.
TEST(PbImageSlide, AStepThatMeetsAPhotoStillDecodingIsDropped) {
  logtest::run([] {
    ready_with_photo(1920, 1080);
    app_record_get(APP_PB_IMAGE)->aflags |= PB_IMAGE_FLAG_SLIDE | PB_IMAGE_FLAG_DECODE_BUSY;
    for (int i = 0; i < 5; ++i) PB_Image_Timer_Handler_Slide(1);
    logtest::settle();
    const std::string& log = logtest::console();
    EXPECT_EQ(count(log, "PB_Image_Do_Open_File(1)"), 1u) << log;
    EXPECT_NE(log.find("The previous jpeg has not decoded yet!!"), std::string::npos) << log;
    EXPECT_EQ(sPBImageStatus.slide_ticks, 0u);
    EXPECT_TRUE(aflags() & PB_IMAGE_FLAG_DECODE_BUSY) << "the decoding photo is left alone";
    for (int i = 0; i < 4; ++i) PB_Image_Timer_Handler_Slide(1);
    logtest::settle();
    EXPECT_EQ(count(logtest::console(), "PB_Image_Do_Open_File(1)"), 1u);
  });
}

// The lock toggling no key reaches: a locked card blinks the warning.
TEST(PbImageLock, ALockedCardOnlyBlinksTheWarning) {
  logtest::run([] {
    ready_with_photo(1920, 1080);
    gsSysStatus.card_wp = 1;
    PB_Image_Do_Lock(0);
    EXPECT_EQ(app_timer_count(2), 1);
    logtest::settle();
    EXPECT_EQ(logtest::console().find("old mode ="), std::string::npos);
    // The blink: hidden at odd ticks, shown at even ones, over at the sixth.
    for (int i = 0; i < 6; ++i) PB_Image_Timer_Handler_Card_Warning(1);
    EXPECT_EQ(app_timer_count(2), 0);
    EXPECT_EQ(sPBImageStatus.warn_count, 0u);
    gsSysStatus.card_wp = 0;
  });
}

}  // namespace
