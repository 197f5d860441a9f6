// The application's start-up on the camcorder registers the middleware's
// format cache, streams and RAW index module: the cache is made with its
// default counts and no registration reports a failure.
#include <gtest/gtest.h>

#include <string>

#include "sim/harness/camcorder.h"

namespace {

TEST(AppInit, StartUpRegistersTheFormatCacheStreamsAndRawIndex) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("app_init_util_lib()", 20 * sim::kSec)) << cam.transcript();
  cam.run_for(sim::kSec / 2);
  const std::string& t = cam.transcript();
  const size_t start = t.find("app_init_util_lib()");
  EXPECT_GT(start, t.find("Host control manager ready")) << "registered by the application's task";
  EXPECT_NE(t.find("Format cache 1160 1168 496", start), std::string::npos) << t;
  // The media start-up follows: the database configured on its drives.
  EXPECT_NE(t.find("app_init_dcf_type2()", start), std::string::npos) << t.substr(start);
  for (const char* bad :
       {"fmt_create_cache: allocate HEAP fail!", "The format cache has been init", "TSRA asyncIO init",
        "IDXFILE: RAW init fail", "initialized before", "fail~", "Invalid DMF id", "No DPOF was registered.",
        "Too many MW format implementation were registered.", "was inited before", "can't create mutex"})
    EXPECT_EQ(t.find(bad, start), std::string::npos) << bad << "\n" << t.substr(start);
}

// The start-up's first steps: the sensor's application record registered,
// its status read (the sensor's mode tables), the preferences, the dual
// streams of the stored resolution, then the parameters and the libraries;
// the video inputs then tell whether the sensor's first video mode (1920 x
// 1080) can carry a second stream.
TEST(AppInit, TheSensorRecordAndItsStatusComeBeforeThePreferencesAndTheLibraries) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("App_Init_Vout_Support(", 20 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  size_t at = t.find("App_Init()");
  ASSERT_NE(at, std::string::npos) << t;
  for (const char* step :
       {"app_register_sensor()", "app_status_sensor()", "HXC_Vin_Set_Dual_Streams() = ", "app_init_util_lib()",
        "App_Init_Vin_Support()", "HXC_Vin_Check_Dual_Streams(2)", "HXC_Vin_Check_Dual_Streams() = supported"}) {
    const size_t next = t.find(step, at);
    ASSERT_NE(next, std::string::npos) << step << "\n" << t.substr(at);
    at = next;
  }
  EXPECT_EQ(t.find("app_status_sensor() failed"), std::string::npos);
}

// The calibration sites load in their three stages: on a fresh camcorder
// every site is created empty, so each checked site reports its version
// against the empty status record, stage by stage (AF, IRIS; VIGNETTE, WB,
// BLC; then GYRO ... MSHUTTER and the stage's end line). The sensor
// driver's start-up step and the registered hooks come with the libraries.
TEST(AppInit, CalibrationSitesLoadInTheirThreeStages) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("DemoApp load calib done", 30 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  size_t at = t.find("app_init_util_lib()");
  ASSERT_NE(at, std::string::npos) << t;
  for (const char* step :
       {"app_init_register_sensor_util_lib()", "App_Init_Thumb(0)", "app_calib_load_stage(0)",
        "Site AF version mismatch (FW:0x20091005, NAND:0x00000000)", "Site IRIS version mismatch",
        "Site LENSTILT version mismatch", "app_calib_load_stage(1)", "Site VIGNETTE version mismatch (FW:0x20091011",
        "Site WB version mismatch", "Site BLC version mismatch", "Site GYRO version mismatch",
        "Site ISO version mismatch", "Site FLASH version mismatch", "Site WARP version mismatch",
        "Site FPN version mismatch", "Site MSHUTTER version mismatch", "DemoApp load calib done"}) {
    const size_t next = t.find(step, at);
    ASSERT_NE(next, std::string::npos) << step << "\n" << t.substr(at);
    at = next;
  }
  EXPECT_EQ(t.find("Site SENSOR"), std::string::npos) << "the disabled site";
  EXPECT_EQ(t.find("Site AUDIO"), std::string::npos) << "not in a start-up stage";
}

}  // namespace
