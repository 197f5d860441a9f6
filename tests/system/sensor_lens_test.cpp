// The sensor, lens and stepper test commands on the booted camcorder: the
// sensor answers its identity registers over I2C, the lens homes on its
// models, and bad numbers are refused with a message.
#include <gtest/gtest.h>

#include <string>

#include "sim/harness/camcorder.h"

namespace {

// Console checks that type `t` commands into a booted simulated camcorder and search the text that
// comes back. The fixture boots to the first prompt, then cmd() sends one line and steps virtual
// time until the prompt returns, so commands run one after another. They share one camcorder, so
// lens state set by one command carries over to the next.
const std::string kPrompt = "a:\\> ";

class SensorLensConsole : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so cmd() can count on a waiting shell.
  void SetUp() override {
    ASSERT_TRUE(cam_.power_on()) << cam_.load_error();
    ASSERT_TRUE(cam_.wait_for(kPrompt, 25 * sim::kSec)) << cam_.transcript();
  }

  // Searches only text added after the call began; the result keeps the echo and closing prompt.
  // Gives up after 2000 steps of 5 ms, 10 s of virtual time, with a non-fatal failure.
  std::string cmd(const std::string& line) {
    const std::size_t from = cam_.transcript().size();
    cam_.type(line + "\r");
    for (int i = 0; i < 2000; ++i) {
      cam_.run_for(5 * sim::kMs);
      const std::string s = cam_.transcript().substr(from);
      // The size test comes first because the unsigned subtraction would wrap on text shorter than
      // the prompt.
      if (s.size() >= kPrompt.size() && s.compare(s.size() - kPrompt.size(), kPrompt.size(), kPrompt) == 0) return s;
    }
    ADD_FAILURE() << "no prompt after '" << line << "'\n" << cam_.transcript().substr(from);
    return cam_.transcript().substr(from);
  }

  harness::Camcorder cam_;
};

TEST_F(SensorLensConsole, SensorRegistersLensHomingAndRefusedNumbers) {
  EXPECT_NE(cmd("t sensor -r 0x300b").find("Read mode, addr = 0x300B, value = 0x0051 (decimal=81)"), std::string::npos);
  EXPECT_NE(cmd("t sensor -r 0x10000").find("sensor: register 0x10000 out of range"), std::string::npos);
  EXPECT_NE(cmd("t sensor 0x5000 0x1ff").find("sensor: the sensor refused the write (-1)"), std::string::npos);
  cmd("t lens init 100 0");
  cam_.run_for(12 * sim::kSec);  // the search moves 10 steps a frame
  const std::string st = cmd("t lens status");
  EXPECT_NE(st.find("lens state 3 zoom 100 (0) focus 1000 (0)"), std::string::npos) << st;
  EXPECT_NE(cmd("t lens zoom_in 0 100").find("lens: bad speed '0'"), std::string::npos);
  // 99999999999 does not fit in 32 bits, whose unsigned maximum is 4294967295.
  EXPECT_NE(cmd("t lens zoom_in 600 99999999999").find("lens: bad steps '99999999999'"), std::string::npos);
  EXPECT_NE(cmd("t lens pos 19 0").find("lens: bad distance '19'"), std::string::npos);
  EXPECT_NE(cmd("t stepper_motor 0 config 8 0 0 0 0 0 0").find("stepper_motor: bad pulse rate '0'"), std::string::npos);
  EXPECT_NE(cmd("t stepper_motor 9 stop").find("stepper_motor: no pattern channel 9 (0 - 3)"), std::string::npos);
  // Channel 3 is in range for patterns (0 - 3) but one past the last waveform channel.
  EXPECT_NE(cmd("t stepper_motor 3 ms_set 1 0").find("stepper_motor: no waveform channel 3 (0 - 2)"),
            std::string::npos);
}

}  // namespace
