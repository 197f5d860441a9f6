// The software watchdog monitor in virtual time on the board's watchdog
// model, the back-trace over frames laid out in DRAM and the SIGFPE trap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "src/arch/arch.h"
#include "src/comsvc/fault.h"
#include "src/base/printk.h"
#include "src/drivers/wdt.h"
#include "tests/drivers/board_rig.h"

using boardtest::log;
using boardtest::log_count;

namespace {

// For runs that end by a reset or a halt, where the boot body never finishes. The limit bounds the
// virtual time if that end does not come.
boardtest::Options free_run(sim::Time limit) {
  boardtest::Options o;
  o.expect_done = false;
  o.limit = limit;
  return o;
}

wdt_info_t info() {
  wdt_info_t i{};
  wdt_get_info(&i);
  return i;
}

// Starts the monitor with period 1000 and waits until half-way between two
// ticks, so that every later 500 ms wait holds exactly one tick.
// The hardware watchdog only flags its expiry here, so the run goes on.
void start_monitor_mid_cycle() {
  // The order matters: wdt_init() leaves the period at 10, so the wanted period has to be set
  // after it and before the start. Ticks come at half the period, every 500 ms, and the 250 ms
  // wait puts the caller between two of them.
  ASSERT_EQ(wdt_set_action(WDT_ACTION_IRQ), 0);
  wdt_init();
  wdt_set_period(1000);
  wdt_run(1);
  dly_tsk(250);
}

}  // namespace

// A dog is silent as soon as its elapsed time reaches the timeout, not only when it passes it.
// Ticks one to three reach 500, 1000 and 1500 and restart the hardware watchdog; the fourth
// reaches 2000 >= 2000, so it reports and skips the restart, as does each later tick.
TEST(WdtMonitor, SilentDogStopsTheRestartsFromTheFourthTick) {
  struct Row {
    uint32_t wdtsets_added;
    uint32_t elapsed;
    int reports;
  };
  std::vector<Row> rows;
  int reports_2000 = 0, reports_2500 = 0;
  boardtest::run([&] {
    start_monitor_mid_cycle();
    const int d = wdt_dog_alloc(2000);
    ASSERT_EQ(d, 0);
    ASSERT_EQ(wdt_dog_enable(0, 1), 0);
    boardtest::clear_log();
    for (int tick = 1; tick <= 5; ++tick) {
      const uint32_t before = info().wdtsets;
      dly_tsk(500);
      const wdt_info_t i = info();
      // The restarts are counted per tick but the reports from the start, which is why the
      // expected reports go 1, 2 and not 1, 1.
      rows.push_back({i.wdtsets - before, i.dogs[0].elapsed_ms, log_count("dog 0 silent")});
    }
    reports_2000 = log_count("dog 0 silent (2000 >= 2000)!");
    reports_2500 = log_count("dog 0 silent (2500 >= 2000)!");
    wdt_run(0);
  });
  // A failed ASSERT inside the lambda leaves only the lambda, so the size is checked before the
  // rows are indexed.
  ASSERT_EQ(rows.size(), 5u);
  const Row want[] = {{1, 500, 0}, {1, 1000, 0}, {1, 1500, 0}, {0, 2000, 1}, {0, 2500, 2}};
  for (size_t t = 0; t < 5; ++t) {
    EXPECT_EQ(rows[t].wdtsets_added, want[t].wdtsets_added) << "tick " << t + 1;
    EXPECT_EQ(rows[t].elapsed, want[t].elapsed) << "tick " << t + 1;
    EXPECT_EQ(rows[t].reports, want[t].reports) << "tick " << t + 1;
  }
  EXPECT_EQ(reports_2000, 1);
  EXPECT_EQ(reports_2500, 1);
}

// Dogs are looked at in index order and the tick ends at the first silent one. Both armed dogs
// reach 500 at tick one; at tick two dog 2 reaches 1000 and dog 5 is not advanced, nor at tick
// three. A silent dog thus hides the ones behind it.
TEST(WdtMonitor, FirstSilentDogEndsTheTickAndUnarmedDogsAreNeverReported) {
  wdt_info_t at{};
  int silent2 = 0, silent5 = 0, silent0 = 0;
  boardtest::run([&] {
    start_monitor_mid_cycle();
    for (uint32_t i = 0; i < 6; ++i) ASSERT_EQ(wdt_dog_alloc(1000), static_cast<int>(i));
    wdt_dog_enable(2, 1);
    wdt_dog_enable(5, 1);  // dog 0, 1, 3 and 4 stay unarmed
    boardtest::clear_log();
    dly_tsk(1500);  // three ticks: dog 2 silent at the second
    at = info();
    silent2 = log_count("dog 2 silent");
    silent5 = log_count("dog 5 silent");
    silent0 = log_count("dog 0 silent");
    wdt_run(0);
  });
  EXPECT_EQ(at.dogs[2].elapsed_ms, 1500u);
  EXPECT_EQ(at.dogs[5].elapsed_ms, 500u);  // advanced by the first tick only
  EXPECT_EQ(at.dogs[0].elapsed_ms, 0u);
  EXPECT_EQ(silent2, 2);
  EXPECT_EQ(silent5, 0);
  EXPECT_EQ(silent0, 0);
}

TEST(WdtMonitor, DogTableLimitsAndIndexChecks) {
  boardtest::run([&] {
    wdt_init();
    EXPECT_EQ(info().period_ms, 10u);
    // A period below 10 is refused and the old one stays, while a timeout of 0 is accepted below
    // and raised to 10.
    wdt_set_period(5);
    EXPECT_EQ(info().period_ms, 10u);
    EXPECT_EQ(wdt_dog_alloc(0), 0);
    EXPECT_EQ(info().dogs[0].timeout_ms, 10u);
    for (int i = 1; i < 10; ++i) EXPECT_EQ(wdt_dog_alloc(100), i);
    EXPECT_EQ(wdt_dog_alloc(100), -1);  // an eleventh
    auto hook = [](uint32_t) {};
    EXPECT_EQ(wdt_dog_set_hook(3, hook, 7), 0);
    wdt_dog_bark(3);
    EXPECT_EQ(info().dogs[3].barks, 1u);
    EXPECT_EQ(wdt_dog_free(3), 0);
    // Freeing clears the use flag and the barks but not the hook, so the next user of the slot
    // inherits it unless it is cleared or replaced.
    const wdt_dog_t freed = info().dogs[3];
    EXPECT_EQ(freed.in_use, 0);
    EXPECT_EQ(freed.barks, 0u);
    EXPECT_EQ(freed.hook_arg, 7u);  // the hook stays until cleared
    // The table was full apart from the slot just freed, so the new dog has to land there.
    EXPECT_EQ(wdt_dog_alloc(50), 3);
    EXPECT_EQ(wdt_dog_clear_hook(3), 0);
    EXPECT_EQ(info().dogs[3].hook, nullptr);
    // Index 10 and beyond: refused, nothing changes.
    const wdt_info_t before = info();
    for (uint32_t bad : {10u, 11u, 0xffffffffu}) {
      EXPECT_EQ(wdt_dog_enable(bad, 1), -1);
      EXPECT_EQ(wdt_dog_free(bad), -1);
      EXPECT_EQ(wdt_dog_set_hook(bad, hook, 1), -1);
      EXPECT_EQ(wdt_dog_clear_hook(bad), -1);
      // Barking returns nothing, so only the comparison of the whole state can show that a bad
      // index was ignored.
      wdt_dog_bark(bad);
    }
    const wdt_info_t after = info();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  });
}

namespace {
// The hook is a plain function pointer and cannot capture, and the values are read after the reset
// has ended the run, so they live outside the test body.
int g_hook_calls = 0;
uint32_t g_hook_arg = 0;
uint64_t g_last_bark_us = 0;
}  // namespace

// Six barks 400 ms apart end at about 2400 ms. The ticks from 2500 to 3500 ms still restart the
// hardware watchdog; the one at 4000 ms finds 2000 ms of silence and does not. The chip then
// resets about 1000 ms after the last restart, near 4500 ms, or some 2100 ms after the last bark.
TEST(WdtMonitor, TaskThatStopsBarkingIsReportedAndTheChipReset) {
  boardtest::Session s;
  g_hook_calls = 0;
  g_last_bark_us = 0;
  const sim::RunResult r = s.boot(
      [&] {
        ASSERT_EQ(wdt_set_action(WDT_ACTION_RESET), 0);
        wdt_init();
        wdt_set_period(1000);
        wdt_run(1);
        boardtest::spawn(8, [&] {
          const int d = wdt_dog_alloc(2000);
          wdt_dog_set_hook(
              static_cast<uint32_t>(d), [](uint32_t a) { ++g_hook_calls, g_hook_arg = a; }, 0x55);
          wdt_dog_enable(static_cast<uint32_t>(d), 1);
          for (int i = 0; i < 6; ++i) {  // a healthy loop, then it hangs
            dly_tsk(400);
            wdt_dog_bark(static_cast<uint32_t>(d));
            g_last_bark_us = boardtest::session().machine().now();
          }
          slp_tsk();
        });
        // The boot task sleeps for good as well, so that only the reset or the time limit can end
        // the run.
        slp_tsk();
      },
      free_run(20 * sim::kSec));
  ASSERT_EQ(r, sim::RunResult::Reset) << s.rig().report();
  EXPECT_EQ(s.wdt().resets_caused(), 1u);
  EXPECT_EQ(log_count("dog 0 silent (2000 >= 2000)!"), 1) << log();
  EXPECT_GE(g_hook_calls, 1);
  EXPECT_EQ(g_hook_arg, 0x55u);
  // Silent after 2 s, the hardware watchdog then runs out one period after
  // its last reload.
  const uint64_t at = s.machine().now();
  EXPECT_GE(at, g_last_bark_us + 2000 * sim::kMs);
  EXPECT_LE(at, g_last_bark_us + 3000 * sim::kMs);
}

TEST(WdtMonitor, StoppedMonitorStopsTheHardwareWatchdog) {
  boardtest::Session s;
  const sim::RunResult r = s.boot([&] {
    wdt_init();
    wdt_set_period(200);
    wdt_run(1);
    wdt_run(1);  // a second start leaves it running
    dly_tsk(1000);
    EXPECT_TRUE(boardtest::session().wdt().running());
    EXPECT_EQ(info().enabled, 1);
    // With a period of 200 the ticks come every 100 ms, about ten in this second; 9 leaves room
    // for one at the edge.
    EXPECT_GE(info().wdtsets, 9u);
    wdt_run(0);
    EXPECT_FALSE(boardtest::session().wdt().running());
    // Five periods without a restart: a hardware watchdog left running would expire here and show
    // up in resets_caused().
    dly_tsk(1000);
  });
  EXPECT_EQ(r, sim::RunResult::Condition);
  EXPECT_EQ(s.wdt().resets_caused(), 0u);
}

// Frames at bus addresses: each is {caller fp, sp, lr, pc} at fp-12..fp.
namespace {
struct TraceCase {
  const char* name;
  std::vector<uint32_t> chain;  // frame pointers, the last links to `end`
  uint32_t end;                 // fp the last frame links to
  uint32_t psr;
  int frames;
  const char* last_line;
};

// The lr and pc values are derived from the frame pointer, so each frame prints words of its own:
// an offset of 0x10c gives lr 0x110c and pc 0x210c. The caller's pointer sits lowest, at fp-12.
void lay_frame(uint32_t fp, uint32_t caller) {
  const uint32_t words[4] = {caller, fp + 0x100, 0x1000u + fp % 0x1000, 0x2000u + fp % 0x1000};
  std::memcpy(boardtest::dram(fp - 12), words, sizeof words);
}

class Backtrace : public ::testing::TestWithParam<TraceCase> {};
}  // namespace

TEST_P(Backtrace, WalksTheChainWithinTheStack) {
  const TraceCase& c = GetParam();
  const uint32_t lo = boardtest::kScratch, hi = boardtest::kScratch + 0x1000;
  // Starts at a value that no case expects, so a run that never reaches the walk fails.
  int n = -1;
  std::string l;
  boardtest::run([&] {
    for (size_t i = 0; i < c.chain.size(); ++i) lay_frame(c.chain[i], i + 1 < c.chain.size() ? c.chain[i + 1] : c.end);
    boardtest::clear_log();
    n = backtrace_within(c.chain.empty() ? 0 : c.chain[0], c.psr, lo, hi);
    l = log();
  });
  EXPECT_EQ(n, c.frames);
  EXPECT_NE(l.find(c.last_line), std::string::npos) << l;
  // Bit 0x20 of the status word marks Thumb state, whose frames are not walked; the summary line
  // must then be missing as well.
  if (c.psr & 0x20) {
    EXPECT_EQ(l.find("backtraced"), std::string::npos);
  }
}

constexpr uint32_t S = boardtest::kScratch;
// The stack is the 0x1000 bytes from kScratch, and a caller pointer of 0 is the normal end of a
// chain. Each link has to go upwards: in the looping case 0x20c points back to 0x10c, which is
// refused although it lies within the stack, so a cycle cannot trap the walk. Frames before a bad
// link still count.
INSTANTIATE_TEST_SUITE_P(
    Fault, Backtrace,
    ::testing::Values(
        TraceCase{"three_frames", {S + 0x10c, S + 0x20c, S + 0x30c}, 0, 0x13, 3, "backtraced 3 stack frames"},
        TraceCase{"zero_fp", {}, 0, 0x13, 0, "backtraced 0 stack frames"},
        TraceCase{"thumb", {S + 0x10c}, 0, 0x33, 0, "backtrace (THUMB/ACPS): not supported!"},
        TraceCase{"leaves_the_stack", {S + 0x10c}, S + 0x200c, 0x13, 1, "outside the stack"},
        TraceCase{"unmapped", {S + 0x10c}, 0x10000000u, 0x13, 1, "outside the stack"},
        TraceCase{"loops_back", {S + 0x10c, S + 0x20c}, S + 0x10c, 0x13, 2, "outside the stack"}),
    [](const ::testing::TestParamInfo<TraceCase>& i) { return std::string(i.param.name); });

TEST(Fault, BacktraceLinePrintsTheFrameWords) {
  std::string l;
  boardtest::run([&] {
    lay_frame(S + 0x10c, 0);
    boardtest::clear_log();
    backtrace_within(S + 0x10c, 0x13, S, S + 0x1000);
    l = log();
  });
  EXPECT_NE(l.find("backtrace (ARM/ACPS):"), std::string::npos);
  // Each word is padded with blanks to eight digits. The sp is the frame pointer plus 0x100, so
  // 0xc200010c gives 0xc200020c.
  EXPECT_NE(log().find("[pc : 0x    210c] <lr : 0x    110c> <sp : 0xc200020c> <fp : 0x       0>"), std::string::npos)
      << l;
}

TEST(Fault, FpeCodeNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x04000000u, "Invalid Operation"}, {0x08000000u, "Divide by Zero"}, {0x10000000u, "Overflow"},
      {0x20000000u, "Underflow"},         {0x40000000u, "Inexact Result"}, {0u, "Unknown"},
      {0x0c000000u, "Unknown"},
  };
  // A name needs exactly one known flag: 0x0c000000 combines Invalid Operation with Divide by Zero
  // and gives "Unknown", as 0 does.
  for (const auto& c : cases) EXPECT_STREQ(fpe_code_name(c.first), c.second) << std::hex << c.first;
}

TEST(Fault, SigfpeHandlerPrintsItsBannerAndHalts) {
  boardtest::Session s;
  // The handler does not return, so the body never completes and the run has to allow for that.
  // The banner takes its reason from the second argument through the same names as above.
  const sim::RunResult r = s.boot([] { sigfpe_handler(8, 0x08000000u); }, free_run(sim::kSec));
  EXPECT_EQ(r, sim::RunResult::Halted);
  EXPECT_EQ(log_count("--- SIGFPE (Divide by Zero) Trapped! ---"), 1) << log();
}
