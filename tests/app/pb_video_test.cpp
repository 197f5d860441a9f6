// The video playback screen's volume bar: drawn through the GUI layer in the
// screen's display mode of the moment, logged in the function trace.
#include <gtest/gtest.h>

#include <string>

#include "src/app/hxc_gui.h"
#include "src/app/pb_video.h"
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

}  // namespace
