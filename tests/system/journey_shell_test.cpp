// The console shell's history across the end of a session, each journey a
// row of a table: vireo-sim driven by its console and its control socket.
// Lines typed at the shell, then the session ends (the shell left quiet
// for a second and the power cut, or the shell's own poweroff at once);
// after the next power-on the up key recalls the newest line and the
// history lists them all, oldest first.
#include <gtest/gtest.h>

#include <string>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

enum class End {
  kQuietThenPowerCut,  // a second without input, then the power goes
  kPoweroffAtOnce,     // `poweroff yes` typed right after the lines
};

struct Session {
  const char* name;
  End end;
  // Up presses from the fresh boot's prompt to the last echo line (the
  // shell's poweroff is itself the newest line of its session).
  int ups;
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

class HistoryJourney : public ::testing::TestWithParam<Session> {};

TEST_P(HistoryJourney, TheLinesAreRecalledAfterTheNextPowerOn) {
  const Session& s = GetParam();
  Camcorder::Options o;
  o.no_card = true;
  Camcorder cam(o);
  const std::string kLines[] = {"echo kept-one", "echo kept-two", "echo kept-three"};
  // Typed once the camcorder is up (its start-up log is over).
  ASSERT_TRUE(cam.ready()) << cam.tail();
  for (const std::string& l : kLines) {
    const std::string word = l.substr(5);
    ASSERT_NE(cam.shell(l).find(word + "\r\n"), std::string::npos) << cam.tail();
  }
  std::size_t from = cam.mark();
  if (s.end == End::kQuietThenPowerCut) {
    ASSERT_TRUE(cam.run_for(1.0));
    ASSERT_TRUE(cam.ok("power cut"));
    from = cam.mark();
  } else {
    cam.type("poweroff yes\r");
    ASSERT_TRUE(cam.wait_for("powering off...", from, 10)) << cam.since(from);
    ASSERT_TRUE(cam.wait_for("switched itself off", from, 30)) << cam.since(from);
    from = cam.mark();
  }
  ASSERT_TRUE(cam.ok("power on"));
  ASSERT_TRUE(cam.ready(60, from)) << cam.since(from);
  // The up key on a fresh boot: the newest lines of the file; the last
  // echo runs again.
  std::string up;
  for (int i = 0; i < s.ups; ++i) up += "\x1b[A";
  const std::string again = cam.shell(up);
  EXPECT_NE(again.find("kept-three\r\n"), std::string::npos) << again;
  EXPECT_EQ(again.find("kept-two"), std::string::npos) << again;
  const std::string listing = cam.shell("history");
  std::size_t at = 0;
  for (const std::string& l : kLines) {
    at = listing.find(" " + l + "\r\n", at);
    ASSERT_NE(at, std::string::npos) << l << "\n" << listing;
  }
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
}

INSTANTIATE_TEST_SUITE_P(Ends, HistoryJourney,
                         ::testing::Values(Session{"QuietThenPowerCut", End::kQuietThenPowerCut, 1},
                                           Session{"PoweroffAtOnce", End::kPoweroffAtOnce, 2}),
                         [](const ::testing::TestParamInfo<Session>& i) { return std::string(i.param.name); });

}  // namespace
