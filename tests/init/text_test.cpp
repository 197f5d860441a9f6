// The firmware's case-blind text comparison.
#include <gtest/gtest.h>

#include "src/base/text.h"

namespace {

TEST(BaseText, NoCaseCompare) {
  const struct {
    const char *a, *b;
    int sign;  // of the result: 0 equal, -1 a first, 1 b first
  } cases[] = {
      {"icache", "ICACHE", 0}, {"StandBy", "standby", 0}, {"", "", 0},    {"on", "off", 1},
      {"off", "of", 1},        {"of", "off", -1},         {"a", "B", -1}, {"[", "{", -1},  // '[' is no letter
      {"\xc4", "\xe4", -1},  // bytes above ASCII compare as they are
  };
  for (const auto& c : cases) {
    const int r = str_nocase_cmp(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
  }
}

}  // namespace
