// A firmware engineer at the console of a running camcorder runs the
// storage bench tests: what the console shows afterwards, and the card
// still clean. Each journey is a row of a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/journey.h"

namespace {

using journey::Camcorder;

struct StorSession {
  const char* name;
  // Lines typed at the console, in order.
  std::vector<const char*> lines;
  // Text the console must show after them.
  std::vector<const char*> shown;
};

void PrintTo(const StorSession& s, std::ostream* os) { *os << s.name; }

class StorJourney : public ::testing::TestWithParam<StorSession> {};

TEST_P(StorJourney, AtTheConsole) {
  const StorSession& s = GetParam();
  Camcorder::Options o;
  o.dc_in = true;
  Camcorder cam(o);
  ASSERT_TRUE(cam.ready()) << cam.tail();
  cam.run_for(2);
  const std::size_t from = cam.mark();
  for (const char* line : s.lines) cam.shell(line);
  cam.run_for(1);
  const std::string console = cam.since(from);
  for (const char* text : s.shown) EXPECT_NE(console.find(text), std::string::npos) << text << "\n" << console;
  EXPECT_EQ(console.find(" fail\r\n"), std::string::npos) << console;
  EXPECT_EQ(cam.quit(), 0) << cam.tail();
  std::string fsck;
  EXPECT_TRUE(cam.card().fsck_clean(&fsck)) << fsck;
}

INSTANTIATE_TEST_SUITE_P(Sessions, StorJourney,
                         ::testing::Values(
                             // The NAND low-level battery on the camcorder's own chip.
                             StorSession{"NandLowLevel",
                                         {"t nand", "t nand 0"},
                                         {"Usage: nand [intlve]", "nand_lowlevel_test start",
                                          "nand_main_only_test successful", "nand_ecc_test successful",
                                          "nand_copyback_test successful", "nand_erase_test_blocks successful"}}));

}  // namespace
