// What the camcorder's exposure tells about the light in front of it and
// what its console's exposure tools do: the light value the console shows
// follows the scene's light one EV for one; the sensor's characterisation
// sweep (t ia2 -ae test) steps the gain every other frame and the measured
// luma rises with it; with the automatic anti-flicker mode chosen at the
// console the camcorder finds the mains of the scene's lamps on the PAL
// default (whose 1/100 s exposure hides 50 Hz lamps) and exposes on that
// mains' plateaus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

// A number after `key` in text (-1 when not there).
int number_after(const std::string& text, const std::string& key, std::size_t from = 0) {
  const std::size_t at = text.find(key, from);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

// The light value x 100 the console shows (t ia2 -ae luma).
int light_value(Camcorder& cam) { return number_after(cam.shell("t ia2 -ae luma"), " LV : "); }
TEST(AeConsoleJourney, TheLightValueFollowsTheScenesLight) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  std::vector<int> lv;
  for (const char* ev : {"-2", "1"}) {
    ASSERT_EQ(cam.control(std::string("scene ev ") + ev), "ok");
    cam.run_for(4);
    lv.push_back(light_value(cam));
  }
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  // Three EV more light: three LV more (and light at all: before the
  // points were built every light value was 0).
  EXPECT_GT(lv[0], 300);
  EXPECT_NEAR(lv[1] - lv[0], 300, 50) << lv[0] << " " << lv[1];
}

// The sweep lines of the console: gain index and luma of each step.
struct SweepStep {
  int luma, agc;
};
std::vector<SweepStep> sweep_steps(const std::string& text) {
  std::vector<SweepStep> out;
  const std::string head = "-- ae_luma_stat = ";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1))
    out.push_back({number_after(text, head, at), number_after(text, "agc_index = ", at)});
  return out;
}

// The sweep of mode 3 (the gain from base, a step every other frame at
// unity digital gain): the AGC index falls by one gain step per step (more
// gain) and the luma of the steps rises with it; mode 0 stops it.
TEST(AeConsoleJourney, TheSweepStepsTheGainAndTheLumaFollows) {
  Camcorder cam;
  ASSERT_TRUE(cam.ready()) << cam.tail();
  ASSERT_EQ(cam.control("scene picture detailed"), "ok");
  ASSERT_EQ(cam.control("scene ev -2"), "ok");
  cam.run_for(4);
  const std::size_t from = cam.mark();
  EXPECT_NE(cam.shell("t ia2 -ae test 3 1").find("\t100      3      1"), std::string::npos) << cam.tail(2000);
  cam.run_for(8);
  cam.shell("t ia2 -ae test 0 0");
  const std::size_t stopped = cam.mark();
  cam.run_for(2);
  ASSERT_EQ(cam.quit(), 0) << cam.tail();
  const std::vector<SweepStep> steps = sweep_steps(cam.since(from).substr(0, stopped - from));
  ASSERT_GE(steps.size(), 60u) << cam.since(from).substr(0, 3000);
  // A step's luma is of the frame before its exposure: the first steps
  // still show the exposure the sweep replaced (1/60 s from then on).
  // Eight gain rows are one AGC step; 60 rows are half an EV.
  const SweepStep& first = steps[4];
  EXPECT_EQ(first.agc - steps[4 + 64].agc, 8) << first.agc;
  // Never darker than the step before (but for the sensor's noise).
  for (std::size_t i = 5; i < steps.size(); ++i) {
    EXPECT_LE(steps[i].agc, steps[i - 1].agc) << i;
    EXPECT_GE(steps[i].luma, steps[i - 1].luma - steps[i - 1].luma / 50) << i;  // the sensor's noise
  }
  EXPECT_GT(steps.back().luma, first.luma * 13 / 10) << first.luma << " " << steps.back().luma;
  EXPECT_TRUE(sweep_steps(cam.since(stopped)).empty());
}

// The video shutter index the console shows (" video ae : ... sht: N").
int video_shutter(Camcorder& cam) {
  const std::string out = cam.shell("t ia2 -ae info");
  return number_after(out, "sht:", out.find(" video ae : "));
}

// Whole pulses of the lamps' light: the shutter indices of 1/100 s and
// 1/50 s (50 Hz mains), of 1/120, 1/60 and 1/30 s (60 Hz), on the
// camcorder's sensor (128 a halving).
bool on_plateau(int shutter, int mains) {
  static const int k50[] = {1234, 1106}, k60[] = {1268, 1140, 1012};
  for (int s : mains == 50 ? std::vector<int>(std::begin(k50), std::end(k50))
                           : std::vector<int>(std::begin(k60), std::end(k60)))
    if (std::abs(shutter - s) <= 1) return true;
  return false;
}

TEST(AeConsoleJourney, AutomaticFlickerFindsTheMainsOfTheScenesLamps) {
  for (int mains : {50, 60}) {
    SCOPED_TRACE(mains);
    Camcorder cam;
    ASSERT_TRUE(cam.ready()) << cam.tail();
    ASSERT_EQ(cam.control("scene picture detailed"), "ok");
    ASSERT_EQ(cam.control("scene flicker " + std::to_string(mains)), "ok");
    cam.run_for(2);
    const std::size_t from = cam.mark();
    EXPECT_NE(cam.shell("t ia2 -ae flicker auto").find(" anti flicker : auto"), std::string::npos) << cam.tail(2000);
    const std::string found = "---- Anti flicker : " + std::to_string(mains) + "Hz. ----";
    EXPECT_TRUE(cam.wait_for(found, from, 20)) << cam.since(from).substr(0, 6000);
    EXPECT_NE(cam.since(from).find("---- Enable anti flicker detection ----"), std::string::npos);
    cam.run_for(2);
    const int shutter = video_shutter(cam);
    EXPECT_TRUE(on_plateau(shutter, mains)) << shutter;
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
}

}  // namespace
