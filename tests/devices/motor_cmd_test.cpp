// The stepper-motor driver's register programming and the "stepper_motor"
// and "lens" test commands with bad input: rates of 0, huge counts and
// positions, unknown channels and forms are refused without touching the
// hardware (and without a division by zero).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/devices/lens.h"
#include "src/devices/lens_motor.h"
#include "src/comsvc/testcmd/motor_test.h"
#include "src/drivers/stepper.h"
#include "tests/devices/sensor_rig.h"

namespace {

// Gives a test command the shape of a main() call: words[0] is argv[0], argc counts the words, and
// a null pointer follows the last one. The words are taken by value so that argv can point at
// writable text; the pointers end with this call.
int run_cmd(int (*fn)(void*, int, char**), std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return fn(nullptr, static_cast<int>(words.size()), argv.data());
}

TEST(Stepper, ConfigProgramsDividerPatternAndLastState) {
  sensorrig::run([](sensorrig::Board& b) {
    ASSERT_EQ(stepper_init(), 0);
    STEPPER_PATTERN pat{};
    pat.bit_length = 8;
    // Each pin gets its own repeated digit in both pattern words, so a word stored for the wrong
    // pin shows. Pin 2 holds 0x33333333 and is read back at 0x100 + 0x04 + 8 * 2, as channel 1
    // starts at 0x100 and a pin takes eight bytes.
    for (unsigned p = 0; p < STEPPER_PINS; ++p) pat.pins[p][0] = pat.pins[p][1] = 0x11111111u * (p + 1);
    STEPPER_CONFIG cfg{};
    cfg.pulse_rate = 100;
    cfg.set_last = 1;
    cfg.repeat_first = 1;
    ASSERT_EQ(stepper_config(1, &pat, &cfg), 0);
    // 13,183 Hz / (2 x 100) = 65 -> divider 64.
    EXPECT_EQ(b.stepper->reg(0x100), 64u | 7u << 16 | 1u << 13);
    EXPECT_EQ(b.stepper->reg(0x100 + 0x04 + 8 * 2), 0x33333333u);
    ASSERT_EQ(stepper_set(1, 10), 0);
    // The count is stored less one, with bit 24 set beside it: 10 becomes 9. The pattern length
    // follows the same rule above, where 8 bits appear as 7 << 16.
    EXPECT_EQ(b.stepper->reg(0x12c), 9u | 1u << 24);
    cfg.pulse_rate = 1000000;  // quotient 0: divider 0
    ASSERT_EQ(stepper_config(0, &pat, &cfg), 0);
    EXPECT_EQ(b.stepper->reg(0x000) & 0xfffu, 0u);
    STEPPER_MS_CONFIG ms{};
    ms.pulse_rate = 1;  // bus / 1 - 1 far above 15
    ms.pwm_period = 4;
    ms.pwm_number = 2;
    std::vector<uint32_t> table(STEPPER_MS_WORDS, 0x5a5a5a5au);
    ASSERT_EQ(stepper_ms_config(2, table.data(), &ms), 0);
    EXPECT_EQ(b.stepper->reg(0x600) & 0xfu, 15u);
    // Period and number are also stored less one: 4 gives 3 << 16 and 2 gives 1. The divider
    // checked before it is limited to its four-bit maximum, 15.
    EXPECT_EQ(b.stepper->reg(0x604), 3u << 16 | 1u);
    EXPECT_EQ(b.stepper->reg(0xc00 + 4 * 127), 0x5a5a5a5au);
    ASSERT_EQ(stepper_ms_set(2, 0, 1), 0);
    EXPECT_EQ(b.stepper->reg(0x60c), 0u | 1u << 24);  // a count of 0 programs 1
  });
}

TEST(Stepper, BadRequestsChangeNothing) {
  sensorrig::run([](sensorrig::Board& b) {
    ASSERT_EQ(stepper_init(), 0);
    // Taken after stepper_init, so the comparison at the end covers the refused calls alone. Each
    // call has one bad value and is otherwise usable; stepper_set(9, 5), for example, can fail
    // only on the channel.
    const unsigned writes = b.stepper->writes();
    STEPPER_PATTERN pat{};
    pat.bit_length = 8;
    STEPPER_CONFIG cfg{};
    cfg.pulse_rate = 0;
    EXPECT_EQ(stepper_config(0, &pat, &cfg), -1);
    cfg.pulse_rate = 100;
    EXPECT_EQ(stepper_config(4, &pat, &cfg), -1);
    EXPECT_EQ(stepper_config(0xffffffffu, &pat, &cfg), -1);
    STEPPER_MS_CONFIG ms{};
    ms.pwm_period = ms.pwm_number = 1;
    std::vector<uint32_t> table(STEPPER_MS_WORDS, 0);
    EXPECT_EQ(stepper_ms_config(0, table.data(), &ms), -1);  // rate 0
    ms.pulse_rate = 1000;
    EXPECT_EQ(stepper_ms_config(3, table.data(), &ms), -1);
    // A count of 0 is refused here, whereas stepper_ms_set accepts it and programs 1.
    EXPECT_EQ(stepper_set(0, 0), -1);
    EXPECT_EQ(stepper_set(9, 5), -1);
    EXPECT_EQ(stepper_ms_set(3, 5, 0), -1);
    EXPECT_EQ(stepper_stop(4), -1);
    EXPECT_EQ(b.stepper->writes(), writes);
  });
}

// One command line and the value its handler must return. The name becomes part of the gtest name,
// so it must be unique within its table and use only letters, digits and underscores.
struct CmdCase {
  const char* name;
  std::vector<std::string> words;
  int result;
};

// A known form with a bad value returns -1, but an unknown form or a wrong number of words returns
// 0. The config form needs ten words: nine give 0 and leave the motor alone. The huge count is
// 2^32, which would become 0 if cut to 32 bits.
const CmdCase kStepperCmds[] = {
    {"rate_zero", {"stepper_motor", "0", "config", "8", "0", "0", "0", "0", "0", "0"}, -1},
    {"ms_rate_zero", {"stepper_motor", "0", "ms_config", "0", "0", "0", "0", "0", "0", "0", "0", "0", "4", "2"}, -1},
    {"unknown_channel", {"stepper_motor", "7", "stop"}, -1},
    {"ms_unknown_channel", {"stepper_motor", "3", "ms_stop"}, -1},
    {"huge_channel", {"stepper_motor", "99999999999", "stop"}, -1},
    {"huge_count", {"stepper_motor", "0", "set", "4294967296"}, -1},
    {"count_zero", {"stepper_motor", "0", "set", "0"}, -1},
    {"not_a_number", {"stepper_motor", "0", "set", "12x"}, -1},
    {"bad_pin", {"stepper_motor", "config_pat", "5", "0", "0x1"}, -1},
    {"unknown_form", {"stepper_motor", "0", "spin"}, 0},
    {"no_args", {"stepper_motor"}, 0},
    {"config_nine_words", {"stepper_motor", "0", "config", "8", "500", "1", "0", "0", "0"}, 0},
    {"set_without_count", {"stepper_motor", "0", "set"}, 0},
    {"good_set", {"stepper_motor", "0", "set", "100"}, 0},
    {"good_config", {"stepper_motor", "1", "config", "8", "500", "1", "0", "0", "0", "0"}, 0},
};

class StepperCmd : public testing::TestWithParam<CmdCase> {};

TEST_P(StepperCmd, Result) {
  const CmdCase& c = GetParam();
  sensorrig::run([&c](sensorrig::Board& b) {
    ASSERT_EQ(stepper_init(), 0);
    const unsigned writes = b.stepper->writes();
    EXPECT_EQ(run_cmd(stepper_motor_test, c.words), c.result);
    // rfind with position 0 matches only a prefix. Cases without "good_" must leave the write
    // count unchanged, including those that return 0, so the result alone does not tell whether
    // anything was programmed.
    if (std::string(c.name).rfind("good_", 0) != 0) {
      EXPECT_EQ(b.stepper->writes(), writes);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, StepperCmd, testing::ValuesIn(kStepperCmds),
                         [](const testing::TestParamInfo<CmdCase>& i) { return std::string(i.param.name); });

// Unlike the stepper command, this one returns -1 for an unknown operation or missing arguments
// too. Moves take a speed and then a step count.
const CmdCase kLensCmds[] = {
    {"speed_zero", {"lens", "zoom_in", "0", "100"}, -1},
    {"speed_huge", {"lens", "zoom_in", "99999999999", "100"}, -1},
    {"steps_huge", {"lens", "focus_near", "600", "4294967295"}, -1},
    {"init_zoom_beyond_tele", {"lens", "init", "2852"}, -1},
    {"init_focus_beyond", {"lens", "init", "0", "70000"}, -1},
    {"pos_distance_beyond", {"lens", "pos", "19", "0"}, -1},
    {"unknown_op", {"lens", "spin"}, -1},
    {"no_args", {"lens"}, -1},
    {"slow_speed_refused", {"lens", "zoom_in", "5", "100"}, -1},
    {"good_move", {"lens", "zoom_in", "600", "100"}, 0},
    {"good_pos", {"lens", "pos", "0", "3000"}, 0},
};

class LensCmd : public testing::TestWithParam<CmdCase> {};

TEST_P(LensCmd, Result) {
  const CmdCase& c = GetParam();
  sensorrig::run([&c](sensorrig::Board& b) {
    ASSERT_EQ(lens_motor_register(), 0);
    ASSERT_EQ(run_cmd(lens_test, {"lens", "init", "0", "0"}), 0);
    // Homing runs in the background, so its state is polled for at most 4000 waits of 10. The loop
    // also ends when homing stops for another reason, which is why READY is asserted afterwards.
    for (int i = 0; i < 4000 && lens_motor_state() == LENS_STATE_HOMING; ++i) dly_tsk(10);
    ASSERT_EQ(lens_motor_state(), LENS_STATE_READY);
    // Drops the words that homing sent to the lens, so that the emptiness check below sees only
    // what the tested command sent.
    b.lens->clear_words();
    EXPECT_EQ(run_cmd(lens_test, c.words), c.result);
    if (c.result < 0) {
      EXPECT_TRUE(b.lens->words().empty());
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, LensCmd, testing::ValuesIn(kLensCmds),
                         [](const testing::TestParamInfo<CmdCase>& i) { return std::string(i.param.name); });

}  // namespace
