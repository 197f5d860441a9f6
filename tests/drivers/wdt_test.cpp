// Watchdog: a monitor that stops kicking gets the machine reset; time-outs,
// actions and clock changes on the counter model.
#include "src/arch/arch.h"
#include "src/drivers/sys_timer.h"
#include "src/drivers/wdt.h"
#include "tests/drivers/board_rig.h"
#include "tests/support/param_name.h"

using boardtest::session;

namespace {
// Written by the monitor task inside the simulated machine and read by the test body once boot()
// has returned; the time is the machine's own clock in microseconds.
uint64_t g_last_kick_us = 0;
int g_kicks = 0;
}  // namespace

TEST(Wdt, MonitorThatStopsKickingGetsTheMachineReset) {
  boardtest::Session s;
  g_kicks = 0;
  boardtest::Options o;
  // Neither task ever finishes, so the run can only end by the reset or by the limit. The last
  // kick comes about 1 s in and the time-out is 500 ms, so a reset is due near 1.5 s, far inside
  // the 10 s.
  o.expect_done = false;
  o.limit = 10 * sim::kSec;
  const sim::RunResult r = s.boot(
      [&] {
        ASSERT_EQ(wdt_set_action(WDT_ACTION_RESET), 0);
        wdt_enable(500);
        // The monitor: kicks every 100 ms for a second, then hangs.
        boardtest::spawn(8, [&] {
          for (int i = 0; i < 10; ++i) {
            dly_tsk(100);
            wdt_kick();
            ++g_kicks;
            g_last_kick_us = session().machine().now();
          }
          slp_tsk();
        });
        slp_tsk();  // the rest of the system goes on waiting
      },
      o);
  ASSERT_EQ(r, sim::RunResult::Reset) << s.rig().report();
  EXPECT_EQ(g_kicks, 10);
  const uint64_t at = s.machine().now();
  // The lower bound proves that the last kick reloaded the full 500 ms; the upper one allows 1 ms
  // of slack.
  EXPECT_GE(at, g_last_kick_us + 500 * sim::kMs);
  EXPECT_LE(at, g_last_kick_us + 501 * sim::kMs);
  EXPECT_EQ(s.wdt().resets_caused(), 1u);
  uint32_t cause = 0;
  ASSERT_TRUE(s.machine().peek(0x70170078u, 4, cause));
  EXPECT_EQ(cause & 1u, 1u);  // the last reset came from the watchdog
  // The machine restarts and runs; the watchdog is stopped after the reset.
  s.boot([&] {
    // Four times the old 500 ms time-out: a watchdog still counting after the restart would fire
    // in this wait and make the count of resets below 2.
    dly_tsk(2000);
    EXPECT_FALSE(session().wdt().running());
  });
  EXPECT_EQ(s.wdt().resets_caused(), 1u);
}

TEST(Wdt, KickedWatchdogNeverFires) {
  boardtest::run([] {
    wdt_enable(300);
    // Fifty kicks 200 ms apart cover 10 s, over thirty time-outs of 300 ms, so a kick that failed
    // to reload the counter would show as an expiry.
    for (int i = 0; i < 50; ++i) {
      dly_tsk(200);
      wdt_kick();
    }
    EXPECT_EQ(session().wdt().expiries(), 0u);
    EXPECT_EQ(wdt_disable(), 0);
    EXPECT_FALSE(session().wdt().running());
    dly_tsk(1000);
    EXPECT_EQ(session().wdt().expiries(), 0u);
  });
}

// kept is the action read back afterwards: the new one when the call is accepted, the earlier one
// when it is refused.
struct ActionCase {
  uint32_t action;
  int result;
  uint32_t kept;
};

std::string case_name(const ActionCase& c) { return "action_" + vtest::hex(c.action); }
VIREO_PARAM_PRINTER(ActionCase)
class WdtAction : public ::testing::TestWithParam<ActionCase> {};
TEST_P(WdtAction, SetAction) {
  const ActionCase c = GetParam();
  boardtest::run([&] {
    // A known starting action makes a refusal visible: after the refused 2, wdt_get_action() must
    // still give 1.
    ASSERT_EQ(wdt_set_action(1), 0);
    EXPECT_EQ(wdt_set_action(c.action), c.result);
    EXPECT_EQ(wdt_get_action(), c.kept);
  });
}
INSTANTIATE_TEST_SUITE_P(Wdt, WdtAction,
                         ::testing::Values(ActionCase{0, 0, 0}, ActionCase{1, 0, 1}, ActionCase{2, -1, 1},
                                           ActionCase{0xffffffffu, -1, 1}),
                         vtest::CaseName());

TEST(Wdt, InterruptActionOnlyFlagsTheExpiry) {
  boardtest::run([] {
    ASSERT_EQ(wdt_set_action(WDT_ACTION_IRQ), 0);
    wdt_enable(100);
    EXPECT_EQ(reg_read32(0xd900c00cu), 5u);
    dly_tsk(150);
    EXPECT_EQ(wdt_fired(), 1);
    EXPECT_EQ(session().wdt().resets_caused(), 0u);
    // The clear comes at about 150 ms, before a second 100 ms period could end, so the flag cannot
    // have been raised again when it is read.
    wdt_clear_fired();
    EXPECT_EQ(wdt_fired(), 0);
    EXPECT_EQ(wdt_disable(), 0);
    wdt_set_reset_width(0x5a);
    EXPECT_EQ(wdt_get_reset_width(), 0x5a);
    EXPECT_EQ(wdt_reset_happened(), 0);
    EXPECT_EQ(wdt_reset_status(), 1);  // a power-on, not the watchdog
  });
}

struct RemainingCase {
  uint32_t timeout_ms, wait_ms, want_ms;
};

std::string case_name(const RemainingCase& c) {
  return "timeout" + std::to_string(c.timeout_ms) + "_waited" + std::to_string(c.wait_ms);
}
VIREO_PARAM_PRINTER(RemainingCase)
class WdtRemaining : public ::testing::TestWithParam<RemainingCase> {};
TEST_P(WdtRemaining, TimeLeft) {
  const RemainingCase c = GetParam();
  boardtest::run([&] {
    ASSERT_EQ(wdt_set_action(WDT_ACTION_IRQ), 0);
    wdt_enable(c.timeout_ms);
    dly_tsk(c.wait_ms);
    const uint32_t left = wdt_remaining_ms();
    // The answer may be up to 2 ms below want_ms but never above it: for 1000 and 400 it must lie
    // in 597 to 599. Adding 2 to left, not taking it from want_ms, keeps the unsigned sum from
    // wrapping below zero.
    EXPECT_LE(left, c.want_ms);
    EXPECT_GE(left + 2, c.want_ms);
    wdt_disable();
  });
}
// In the last row 100000 ms would need 6.6e9 counts, so the expected time is cut to 0xffffffff /
// 66000 = 65075 ms.
INSTANTIATE_TEST_SUITE_P(Wdt, WdtRemaining,
                         ::testing::Values(RemainingCase{1000, 0, 1000}, RemainingCase{1000, 400, 599},
                                           RemainingCase{60000, 30000, 29999},
                                           // 100 s at 66 MHz passes the 32-bit counter: the longest it holds
                                           RemainingCase{100000, 0, 0xffffffffu / 66000}),
                         vtest::CaseName());

TEST(Wdt, ClockChangeKeepsTheTimeLeft) {
  boardtest::run([] {
    ASSERT_EQ(wdt_set_action(WDT_ACTION_IRQ), 0);
    wdt_enable(2000);
    dly_tsk(500);
    const uint32_t before = wdt_remaining_ms();
    // The core clock and the model's counter input are set separately, and both must have changed
    // before clk_notify() lets the driver adjust to the new rate.
    boardtest::set_core_hz(100'000'000);       // APB 66 -> 50 MHz
    session().wdt().set_clock_hz(50'000'000);  // the counter's input follows
    clk_notify(CLK_EVENT_CORE, 0);
    const uint32_t after = wdt_remaining_ms();
    // The values are unsigned, so the smaller is taken from the larger; either may be ahead by 1
    // ms.
    EXPECT_LE(before > after ? before - after : after - before, 1u);
    dly_tsk(1000);
    // Checks the rate as well as the value: 1000 ms at 50 MHz is 50 million counts, which read at
    // 66 MHz would pass for only 757 ms, far outside the 2 ms allowed.
    EXPECT_LE(wdt_remaining_ms() + 1000, before + 2);
    EXPECT_GE(wdt_remaining_ms() + 1000 + 2, before);
    // A stopped watchdog stays stopped through a clock change.
    EXPECT_EQ(wdt_disable(), 0);
    boardtest::set_core_hz(132'000'000);
    session().wdt().set_clock_hz(66'000'000);
    clk_notify(CLK_EVENT_CORE, 0);
    EXPECT_FALSE(session().wdt().running());
  });
}
