// The digital zoom on the whole camcorder: vireo-sim driven from its debug
// shell on the control socket, judged by the shell's answers and the
// console. The zoom table the camera registers at start-up is the 745-step
// 120x curve; a move of ten steps in arrives at step 10 and the module
// comes to rest; a jump beyond the table lands on its last step after the
// console's complaint (117x, the curve's last factor); a zoom out comes back to the wide end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// The step the shell's status shows (-1 when it shows none).
int step_of(const std::string& status) {
  const std::string key = "current step: ";
  const std::size_t at = status.find(key);
  if (at == std::string::npos) return -1;
  return std::atoi(status.c_str() + at + key.size());
}

// Waits until the zoom rests at `want` (the status asked once a second).
bool rests_at(Camcorder& cam, int want, int seconds) {
  for (int s = 0; s < seconds; ++s) {
    if (step_of(cam.shell("t ia2 -dzoom status")) == want) return true;
    cam.run_for(1);
  }
  return false;
}

TEST(DzoomJourney, TheShellZoomsInJumpsAndComesBack) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  EXPECT_NE(cam.shell("t ia2 -dzoom info").find("total steps: 745"), std::string::npos)
      << cam.shell("t ia2 -dzoom info");
  EXPECT_EQ(step_of(cam.shell("t ia2 -dzoom status")), 0);
  cam.shell("t ia2 -dzoom 0 5 10");
  ASSERT_TRUE(rests_at(cam, 10, 20)) << cam.shell("t ia2 -dzoom status");
  const std::size_t from = cam.mark();
  cam.shell("t ia2 -dzoom jump 900");
  ASSERT_TRUE(cam.wait_for("Incorrect target jump step 900 > max step 744", from, 20)) << cam.since(from);
  ASSERT_TRUE(rests_at(cam, 744, 20)) << cam.shell("t ia2 -dzoom status");
  // The last step is the curve's 117x.
  const std::string st = cam.shell("t ia2 -dzoom status");
  const std::size_t at = st.find("current zoom factor: ");
  ASSERT_NE(at, std::string::npos) << st;
  EXPECT_EQ(std::atoi(st.c_str() + at + 21), 117) << st;
  cam.shell("t ia2 -dzoom 1 1 800");
  ASSERT_TRUE(rests_at(cam, 0, 60)) << cam.shell("t ia2 -dzoom status");
  EXPECT_EQ(cam.since(from).find("Cannot move dzoom"), std::string::npos) << cam.since(from);
  // The warp windows followed every step without a complaint.
  const std::string all = cam.since(0);
  for (const char* bad : {"warp fail", "Dzoom only", "Cannot set zf", "Cannot set warp", "cap geo", "ssr_crop_info",
                          "cannot cover", "Cannot get frame timing", "Cannot get idsp freq"})
    EXPECT_EQ(all.find(bad), std::string::npos) << bad << "\n"
                                                << all.substr(all.find(bad) < 400 ? 0 : all.find(bad) - 400, 800);
}

}  // namespace
