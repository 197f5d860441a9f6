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
// streams of the stored resolution, then the parameters and the libraries.
TEST(AppInit, TheSensorRecordAndItsStatusComeBeforeThePreferencesAndTheLibraries) {
  harness::Camcorder cam;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for("app_init_util_lib()", 20 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  size_t at = t.find("App_Init()");
  ASSERT_NE(at, std::string::npos) << t;
  for (const char* step : {"app_register_sensor()", "app_status_sensor()", "HXC_Vin_Set_Dual_Streams() = ",
                           "app_init_util_lib()"}) {
    const size_t next = t.find(step, at);
    ASSERT_NE(next, std::string::npos) << step << "\n" << t.substr(at);
    at = next;
  }
  EXPECT_EQ(t.find("app_status_sensor() failed"), std::string::npos);
}

}  // namespace
