// The playback chooser's touch areas: each point of the table (with the
// areas' edges, and mirrored when the OSD is rotated) posts the key
// messages of its half or of the return button, and a point outside posts
// nothing.
#include <gtest/gtest.h>

#include <vector>

#include "src/app/framework/app_msg.h"
#include "src/app/playback/app_pb_main.h"
#include "src/app/framework/app_record.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/input/touch.h"
#include "src/base/print_daemon.h"
#include "tests/comsvc/log_rig.h"

namespace {

constexpr uint32_t kLeft = 0xf000000cu, kRight = 0xf000000du, kEnter = 0xf000000eu, kPlayback = 0xf000001bu;

struct TouchCase {
  const char* name;
  uint16_t x, y;
  bool rotated;
  std::vector<uint32_t> posted;
};

TEST(PbMainTouch, EachAreaPostsTheKeysOfItsChoice) {
  const TouchCase cases[] = {
      {"VideoTopLeftCorner", 50, 17, false, {kLeft, kEnter}},
      {"VideoBottomRightCorner", 215, 152, false, {kLeft, kEnter}},
      {"LeftOfVideo", 49, 80, false, {}},
      {"BelowVideo", 100, 153, false, {}},
      {"BetweenTheHalves", 230, 80, false, {}},
      {"PhotoTopLeftCorner", 255, 17, false, {kRight, kEnter}},
      {"PhotoBottomRightCorner", 420, 152, false, {kRight, kEnter}},
      {"RightOfPhoto", 421, 80, false, {}},
      {"AboveTheHalves", 300, 16, false, {}},
      {"ReturnTopLeft", 0, 177, false, {kPlayback}},
      {"ReturnRightEdge", 168, 239, false, {kPlayback}},
      {"RightOfReturn", 169, 200, false, {}},
      // Rotated, the point is mirrored before the look-up.
      {"RotatedVideo", 479 - 100, 239 - 80, true, {kLeft, kEnter}},
      {"RotatedPhoto", 479 - 300, 239 - 80, true, {kRight, kEnter}},
      {"RotatedReturn", 479 - 10, 239 - 200, true, {kPlayback}},
      {"RotatedOutside", 100, 80, true, {}},
  };
  for (const TouchCase& c : cases) {
    SCOPED_TRACE(c.name);
    logtest::run([&c] {
      ASSERT_EQ(print_daemon_init(), E_OK);
      ASSERT_EQ(app_msg_init(), 0);
      app_record_reset();
      HXC_Vout_LCD_Rotate(c.rotated ? 0 : 1);
      ASSERT_EQ(HXC_Vout_LCD_Get_OSD_Rotate() != 0, c.rotated);
      touch_set_last_position(c.x, c.y);
      App_PB_Main_On_Touch();
      std::vector<uint32_t> got;
      for (uint32_t w = 0; app_msg_receive_timeout(&w, 0) == 0;) got.push_back(w);
      EXPECT_EQ(got, c.posted);
    });
  }
}

}  // namespace
