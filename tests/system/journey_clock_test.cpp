// The camcorder's clock as its owner meets it: a new camcorder asks for the
// date at its first start, the owner sets it on the date screen by touch,
// and the clock keeps its time while the camcorder is off, each way of
// switching it off a row of a table. The clock is read with the shell's
// `date` on the console.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

enum class Off {
  kQuitAndStartAgain,  // the program ended and started again on the same camcorder
  kPowerCutAndOn,      // the power cut for a while and switched on again
};

struct Clock {
  const char* name;
  Off off;
};
void PrintTo(const Clock& c, std::ostream* os) { *os << c.name; }

// The time `date` prints ("Thu Oct 01 00:01:02 2026"), seconds since 1970;
// -1 when the console shows none.
long long shell_date(Camcorder& cam) {
  const std::string out = cam.shell("date");
  static const char* const kMon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t at = 0; at + 24 <= out.size(); ++at) {
    char day[4] = {}, mon[4] = {};
    int d = 0, h = 0, mi = 0, s = 0, y = 0, n = 0;
    if (std::sscanf(out.c_str() + at, "%3s %3s %2d %2d:%2d:%2d %4d%n", day, mon, &d, &h, &mi, &s, &y, &n) != 7)
      continue;
    for (int m = 0; m < 12; ++m) {
      if (std::string(mon) != kMon[m]) continue;
      std::tm tm{};
      tm.tm_year = y - 1900, tm.tm_mon = m, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
      return static_cast<long long>(timegm(&tm));
    }
  }
  return -1;
}

class ClockJourney : public ::testing::TestWithParam<Clock> {};

TEST_P(ClockJourney, ANewCamcorderAsksForTheDateAndKeepsItWhileOff) {
  const Clock& c = GetParam();
  ASSERT_EQ(journey::missing_tools({"mkfs.fat"}), "");
  const std::string home = systest::new_dir("vireo_clock_");
  ASSERT_FALSE(home.empty());
  Camcorder::Options o;
  o.clock = "";  // as it comes from the shop
  o.home = home;
  long long set = -1;
  double set_at = 0;
  {
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    // The date screen comes up by itself once touch is on.
    ASSERT_TRUE(cam.wait_for("App_MTime_Start()", 0, 5)) << "no date prompt\n" << cam.tail();
    // It opens on 2010-10-01 12:00 AM: the year up to 2026, then OK (taps
    // at LCD pixels, two to a screen column: the year's up arrow at screen
    // (60, 90), OK at (420, 215)).
    for (int i = 0; i < 16; ++i) cam.touch(120, 90, 0.4);
    const std::size_t ok = cam.mark();
    cam.touch(840, 215, 1.5);
    ASSERT_TRUE(cam.wait_for("App_MTime_Stop()", ok, 5)) << cam.since(ok);
    set = shell_date(cam);
    set_at = cam.now();
    std::tm tm{};
    const std::time_t t = static_cast<std::time_t>(set);
    ASSERT_TRUE(gmtime_r(&t, &tm)) << set;
    EXPECT_EQ(tm.tm_year + 1900, 2026);
    EXPECT_EQ(tm.tm_mon + 1, 10);
    EXPECT_EQ(tm.tm_mday, 1);
    if (c.off == Off::kQuitAndStartAgain) {
      ASSERT_EQ(cam.quit(), 0) << cam.tail();
    } else {
      ASSERT_EQ(cam.control("power cut"), "ok");
      const std::size_t on = cam.mark();
      ASSERT_EQ(cam.control("power on"), "ok");
      ASSERT_TRUE(cam.ready(60, on)) << cam.since(on);
      cam.run_for(5);
      EXPECT_EQ(cam.since(on).find("App_MTime_Start()"), std::string::npos) << "asked for the date again";
      const long long later = shell_date(cam);
      EXPECT_GT(later, set) << "the clock did not go on";
      EXPECT_LT(later - set, 3600) << "the clock ran away";
      ASSERT_EQ(cam.quit(), 0) << cam.tail();
    }
  }
  if (c.off == Off::kQuitAndStartAgain) {
    o.card = home + "/card.img";
    Camcorder cam(o);
    ASSERT_TRUE(cam.ready()) << cam.tail();
    cam.run_for(5);
    EXPECT_EQ(cam.log().find("App_MTime_Start()"), std::string::npos) << "asked for the date again";
    const long long later = shell_date(cam);
    // On by the time it ran after the date was set and this start's own.
    EXPECT_GT(later, set) << "the clock did not go on";
    EXPECT_LT(later - set, 600) << "the clock ran away (set at " << set_at << " s)";
    ASSERT_EQ(cam.quit(), 0) << cam.tail();
  }
  journey::sh("rm -rf " + home);
}

const Clock kClocks[] = {
    {"quit_and_start_again", Off::kQuitAndStartAgain},
    {"power_cut_and_on", Off::kPowerCutAndOn},
};
INSTANTIATE_TEST_SUITE_P(Off, ClockJourney, ::testing::ValuesIn(kClocks),
                         [](const ::testing::TestParamInfo<Clock>& i) { return std::string(i.param.name); });

}  // namespace
