// PWM: patterns read back from the model, levels, pairs, clock changes.
#include "sim/soc/board_io.h"
#include "sim/soc/stepper.h"
#include "src/drivers/pwm.h"
#include "src/drivers/sys_timer.h"
#include "tests/drivers/board_rig.h"
#include "tests/support/param_name.h"

using boardtest::session;

namespace {
// The period is the sum cut to 16 bits: 30 + 70 gives 100, but 65535 + 1 wraps to 0, and the
// pattern case with those values still expects pwm_config to succeed.
PWM_CFG cfg(uint16_t high, uint16_t low, uint32_t divisor, uint32_t divider, uint8_t source, uint16_t comp) {
  PWM_CFG c{};
  c.high = high;
  c.low = low;
  c.period = static_cast<uint16_t>(high + low);
  c.divisor = divisor;
  c.divider = divider;
  c.source = source;
  c.complementary = comp;
  return c;
}
}  // namespace

// One configuration and what the model must show for it. The expected divider is separate from the
// configured one because a configured 0 must act as 1.
struct PatternCase {
  uint32_t ch;
  uint16_t high, low;
  uint32_t divisor, divider;
  uint8_t source;
  uint16_t comp;
  uint32_t want_divider;
  uint32_t want_pwm_hz;  // 0: the clock is left alone
};

// Only the inputs go into the text, so rows that differ just in their expected values would read
// the same. The first row gives ch0_high30_low70_div10_1_src0_comp0.
std::string case_name(const PatternCase& c) {
  return "ch" + std::to_string(c.ch) + "_high" + std::to_string(c.high) + "_low" + std::to_string(c.low) + "_div" +
         std::to_string(c.divisor) + "_" + std::to_string(c.divider) + "_src" + std::to_string(c.source) + "_comp" +
         std::to_string(c.comp);
}
VIREO_PARAM_PRINTER(PatternCase)

class PwmPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PwmPattern, ModelPutsOutTheConfiguredWave) {
  const PatternCase c = GetParam();
  boardtest::run([&] {
    ASSERT_EQ(pwm_init(), 0);
    const PWM_CFG k = cfg(c.high, c.low, c.divisor, c.divider, c.source, c.comp);
    ASSERT_EQ(pwm_config(c.ch, &k), 0);
    ASSERT_EQ(pwm_enable(c.ch), 0);
    const sim::Pwm::Pattern p = session().pwm().pattern(c.ch);
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.high, c.high);
    EXPECT_EQ(p.low, c.low);
    EXPECT_EQ(p.divider, c.want_divider);
    // Source 1 is the one that does not use the programmed clock, which is why rows with it expect
    // a clock setting of 0.
    EXPECT_EQ(p.programmed_clock, c.source != 1);
    // Channels pair up as 1 with 2 and 3 with 4. The flag is configured on the lower channel but
    // shows on its partner, hence ch + 1; for other channels it is not checked.
    if (c.ch == 1 || c.ch == 3) {
      EXPECT_EQ(session().pwm().pattern(c.ch + 1).complementary, c.comp == 1);
    }
    // The expected rate is 66 MHz over the divisor: 66,000,000 / 10 = 6,600,000 in the first row.
    EXPECT_EQ(boardtest::pwm_hz_set(), c.want_pwm_hz);
    // The wave: high for `high` divided ticks, then low.
    const uint64_t d = c.want_divider;
    // The four probes sit on the edges of the wave. With high 1, low 1023 and divider 4, ticks 0
    // and 3 are high, tick 4 is low, and tick 4 x 1024 = 4096 starts the next period high.
    EXPECT_TRUE(session().pwm().level_at(c.ch, 0));
    EXPECT_TRUE(session().pwm().level_at(c.ch, d * c.high - 1));
    EXPECT_FALSE(session().pwm().level_at(c.ch, d * c.high));
    EXPECT_TRUE(session().pwm().level_at(c.ch, d * (c.high + c.low)));
    ASSERT_EQ(pwm_disable(c.ch), 0);
    EXPECT_FALSE(session().pwm().pattern(c.ch).enabled);
  });
}

// The rows reach the ends of the field ranges: 65535 on channel 0, whose fields are 16 bits wide,
// and 1 and 1024 on the other channels.
INSTANTIATE_TEST_SUITE_P(Pwm, PwmPattern,
                         ::testing::Values(PatternCase{0, 30, 70, 10, 1, 0, 0, 1, 6600000},
                                           PatternCase{0, 65535, 1, 0, 0, 1, 0, 1, 0},  // 0 taken as 1
                                           PatternCase{1, 1, 1023, 66, 4, 0, 1, 4, 1000000},
                                           PatternCase{2, 512, 512, 1, 2, 0, 0, 2, 66000000},
                                           PatternCase{3, 100, 900, 33, 1, 1, 1, 1, 0},
                                           PatternCase{4, 1024, 1024, 2, 8, 0, 1, 8, 33000000}),
                         vtest::CaseName());

// Setting a level moves the edge inside a fixed period: 50 + 50 at level 30 becomes 30 high and 70
// low. pwm_get_lvl returns one less than the level set, so 30 reads back as 29.
TEST(Pwm, LevelKeepsThePeriod) {
  boardtest::run([] {
    ASSERT_EQ(pwm_init(), 0);
    const PWM_CFG k = cfg(50, 50, 1, 1, 1, 0);
    ASSERT_EQ(pwm_config(1, &k), 0);
    ASSERT_EQ(pwm_set_lvl(1, 30), 0);
    const sim::Pwm::Pattern p = session().pwm().pattern(1);
    EXPECT_EQ(p.high - 1, 29u);
    EXPECT_EQ(p.low - 1, 69u);
    EXPECT_EQ(pwm_get_lvl(1), 29u);
    ASSERT_EQ(pwm_config(0, &k), 0);
    // 99 is the highest level a period of 100 allows, as it leaves one low tick; 100 would leave
    // none, and 0 would leave no high tick.
    ASSERT_EQ(pwm_set_lvl(0, 99), 0);
    EXPECT_EQ(pwm_get_lvl(0), 98u);
    EXPECT_EQ(session().pwm().pattern(0).low, 1u);
    // Levels that would underflow a field are refused; the wave stays.
    EXPECT_EQ(pwm_set_lvl(0, 0), -1);
    EXPECT_EQ(pwm_set_lvl(0, 100), -1);
    EXPECT_EQ(pwm_get_lvl(0), 98u);
    // From an interrupt handler too.
    boardtest::in_handler([] { EXPECT_EQ(pwm_set_lvl(1, 10), 0); });
    EXPECT_EQ(pwm_get_lvl(1), 9u);
  });
}

// Configuring a channel leaves that channel disabled, even if it was running, but must not touch
// the enable of the other one in its pair. Both directions are tried, with different dividers and
// sources on the two channels.
TEST(Pwm, PairsKeepThePartnersState) {
  boardtest::run([] {
    ASSERT_EQ(pwm_init(), 0);
    const PWM_CFG a = cfg(10, 10, 1, 3, 0, 0);
    const PWM_CFG b = cfg(20, 20, 1, 5, 1, 0);
    ASSERT_EQ(pwm_config(1, &a), 0);
    ASSERT_EQ(pwm_enable(1), 0);
    ASSERT_EQ(pwm_config(2, &b), 0);  // configuring channel 2 leaves channel 1 running
    EXPECT_TRUE(session().pwm().pattern(1).enabled);
    EXPECT_FALSE(session().pwm().pattern(2).enabled);
    ASSERT_EQ(pwm_enable(2), 0);
    ASSERT_EQ(pwm_config(1, &a), 0);  // channel 2's enable stays as it was
    EXPECT_TRUE(session().pwm().pattern(2).enabled);
    EXPECT_FALSE(session().pwm().pattern(1).enabled);
  });
}

// When the core clock changes, the driver must rescale its divisors to hold the PWM clock. From
// 100 to 50 MHz, divisor 10 becomes 10 x 50 / 100 = 5, and 50 / 5 is still 10 MHz.
TEST(Pwm, ClockChangeKeepsThePwmClock) {
  boardtest::run([] {
    boardtest::set_core_hz(200'000'000);  // APB 100 MHz
    ASSERT_EQ(pwm_init(), 0);
    const PWM_CFG k = cfg(10, 10, 10, 1, 0, 0);
    ASSERT_EQ(pwm_config(3, &k), 0);
    ASSERT_EQ(pwm_enable(3), 0);
    EXPECT_EQ(boardtest::pwm_hz_set(), 10'000'000u);
    boardtest::set_core_hz(100'000'000);  // APB 50 MHz: 100e6 x 10 x 10 passes 2^32
    clk_notify(CLK_EVENT_CORE, 0);
    EXPECT_EQ(pwm_get_config(3)->divisor, 5u);
    EXPECT_EQ(boardtest::pwm_hz_set(), 10'000'000u);
    // Rounding: 66 -> 50 MHz APB, divisor 7 gives 5.30 -> 5; divisor 9 gives 6.82 -> 7.
    boardtest::set_core_hz(132'000'000);
    // This change is announced before the divisors 7 and 9 are set, so that they count against 66
    // MHz and the next notification scales them from there.
    clk_notify(CLK_EVENT_CORE, 0);
    ASSERT_EQ(pwm_set_clock(3, 7, 1, 0, 0), 0);
    const PWM_CFG k4 = cfg(10, 10, 9, 1, 0, 0);
    ASSERT_EQ(pwm_config(4, &k4), 0);
    boardtest::set_core_hz(100'000'000);
    clk_notify(CLK_EVENT_CORE, 0);
    EXPECT_EQ(pwm_get_config(3)->divisor, 5u);
    // Channel 4 is what tells rounding from truncation: 9 x 50 / 66 = 6.82 would be cut to 6,
    // while channel 3's 5.30 gives 5 either way.
    EXPECT_EQ(pwm_get_config(4)->divisor, 7u);
  });
}

// The first half depends on the driver being uninitialised, so these calls must stay ahead of
// pwm_init. Each is refused and logs its own message once; pwm_get_lvl has no error code and
// returns 0.
TEST(Pwm, CallsBeforeInitAndUnknownChannels) {
  boardtest::run([] {
    const PWM_CFG k = cfg(10, 10, 1, 1, 1, 0);
    EXPECT_EQ(pwm_config(0, &k), -1);
    EXPECT_EQ(pwm_enable(0), -1);
    EXPECT_EQ(pwm_disable(0), -1);
    EXPECT_EQ(pwm_set_lvl(0, 5), -1);
    EXPECT_EQ(pwm_get_lvl(0), 0u);
    for (const char* m :
         {"pwm_config() called before pwm_init() is done", "pwm_enable() called before pwm_init() is done",
          "pwm_disable() called before pwm_init() is done", "pwm_set_lvl() called before pwm_init() is done",
          "pwm_get_lvl() called before pwm_init() is done"})
      EXPECT_EQ(boardtest::log_count(m), 1) << m;
    ASSERT_EQ(pwm_init(), 0);
    EXPECT_EQ(pwm_config(5, &k), -1);
    // An unknown channel reads as 65535, unlike the 0 returned before initialisation. The two log
    // lines counted next come from this call and the pwm_config(5) above it.
    EXPECT_EQ(pwm_get_lvl(5), 65535u);
    EXPECT_EQ(boardtest::log_count("Unknow PWM ID"), 2);
    const PWM_CFG zero = cfg(0, 10, 1, 1, 1, 0);
    EXPECT_EQ(pwm_config(1, &zero), -1);
    // 1025 is one past the largest count that channels 1 to 4 take; 1024 is accepted in the
    // pattern cases.
    const PWM_CFG wide = cfg(1025, 10, 1, 1, 1, 0);
    EXPECT_EQ(pwm_config(2, &wide), -1);
    EXPECT_EQ(pwm_config(0, &wide), 0);  // channel 0 has 16-bit fields
  });
}

// As in the camcorder: a model of the whole stepper/PWM block holds the
// channel 1-4 window; the PWM model still reads the patterns there.
TEST(Pwm, PatternsReadThroughAStepperBlockModel) {
  harness::KernelRig rig;
  sim::Machine& m = rig.machine();
  // The stepper block is added before the board's devices so that it is the one holding the shared
  // window.
  m.add_device<sim::StepperController>(sim::StepperController::kBase, sim::StepperController::kBlockSize, rig.vics());
  const sim::BoardIo io = sim::add_board_io(m, rig.vics(), 66'000'000u);
  const sim::RunResult r = rig.run_task([] {
    // This test builds its own rig instead of using boardtest::run, so it clears the driver's
    // state itself before initialising.
    pwm_reset_state();
    ASSERT_EQ(pwm_init(), 0);
    const PWM_CFG k = cfg(12, 34, 1, 3, 1, 1);
    ASSERT_EQ(pwm_config(3, &k), 0);
    ASSERT_EQ(pwm_enable(3), 0);
  });
  ASSERT_EQ(r, sim::RunResult::Condition) << rig.report();
  // The pattern is read after the task has ended but while the rig, and with it the model, still
  // exists.
  const sim::Pwm::Pattern p = io.pwm->pattern(3);
  EXPECT_TRUE(p.enabled);
  EXPECT_EQ(p.high, 12u);
  EXPECT_EQ(p.low, 34u);
  EXPECT_EQ(p.divider, 3u);
  // Channel 3 was configured as complementary, and the flag appears on its partner, channel 4.
  EXPECT_TRUE(io.pwm->pattern(4).complementary);
}
