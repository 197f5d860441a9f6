// The "stepper_motor" bench test through the shell's "t": the pin pattern
// table, the configuration that uses it, the status lines, the forms of a
// fixed length, and the usage text.
#include <gtest/gtest.h>

#include <string>

#include "tests/comsvc/shell/shell_rig.h"
#include "tests/comsvc/testcmd/test_cmd_rig.h"

namespace {

using shtest::cmd;

std::string lf(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\r') out.push_back(c);
  return out;
}

TEST(StepperTestCmd, ChangedPinPatternIsShownAndUsedByTheNextConfig) {
  tcrig::run([](busrig::Board& b) {
    cmd("t stepper_motor config_pat 2 1 0x12345678");
    EXPECT_EQ(lf(cmd("t stepper_motor show_pin_pattern")),
              "Pin Pattern:\n"
              "Pin[0][0]:0xaaaaaaaa\nPin[0][1]:0xaaaaaaaa\n"
              "Pin[1][0]:0xcccccccc\nPin[1][1]:0xcccccccc\n"
              "Pin[2][0]:0xf0f0f0f0\nPin[2][1]:0x12345678\n"
              "Pin[3][0]:0xff00ff00\nPin[3][1]:0xff00ff00\n"
              "Pin[4][0]:0xffff0000\nPin[4][1]:0xffff0000\n");
    cmd("t stepper_motor 1 config 8 100 1 0 1 0 0");
    EXPECT_EQ(b.stepper->reg(0x100 + 0x04 + 8 * 2), 0xf0f0f0f0u);      // pin 2 upper
    EXPECT_EQ(b.stepper->reg(0x100 + 0x04 + 8 * 2 + 4), 0x12345678u);  // pin 2 bottom
    // Put back for the tests after this one (the table lives on).
    cmd("t stepper_motor config_pat 2 1 0xf0f0f0f0");
  });
}

TEST(StepperTestCmd, StatusLinesAndFormsOfTheWrongLength) {
  tcrig::run([](busrig::Board& b) {
    cmd("t stepper_motor 0 config 8 100 0 0 0 0 0");
    cmd("t stepper_motor 0 set 5");
    const std::string s = lf(cmd("t stepper_motor 0 status"));
    EXPECT_EQ(s.rfind("stepper 0 status\n\tprecount :", 0), 0u) << s;
    for (const char* field : {"\n\tactive_flg :", "\n\trepeat_flg :", "\n\trepeat_count :", "\n\trepeat_first_flg :",
                              "\n\trepeat_last_flg :"})
      EXPECT_NE(s.find(field), std::string::npos) << field;
    const unsigned writes = b.stepper->writes();
    for (const char* line :
         {"t stepper_motor 0 config 8 100 0 0 0 0", "t stepper_motor 0 config_acc_mode 1 2 3 4 5",
          "t stepper_motor 0 ms_config 0 0 0 0 0 0 0 0 100 4", "t stepper_motor 0 ms_set 4", "t stepper_motor 0 set"})
      EXPECT_EQ(cmd(line), "") << line;
    EXPECT_EQ(b.stepper->writes(), writes);
    const std::string u = lf(cmd("t stepper_motor 0 spin"));
    EXPECT_EQ(u.rfind("Usage: stepper_motor [id] stop\n\t[id] set [count]\n\tconfig_pat [0~4(pin_num)]", 0), 0u) << u;
    EXPECT_NE(u.find("\tshow_pin_pattern\n default pattern:\n\t\t0xaaaaaaaa, 0xaaaaaaaa\n"), std::string::npos);
  });
}

}  // namespace
