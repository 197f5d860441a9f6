// The system timer block: counting in virtual time, underflow interrupts,
// and timer 1 as the kernel's tick source.
#include "sim/soc/timer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sim/core/bus.h"
#include "sim/soc/vic.h"

namespace {

using sim::EventKind;
using sim::SysTimer;
using sim::Time;
using sim::VicPair;

constexpr uint32_t kApb = 66'000'000;
enum : uint32_t { kCount = 0x0, kReload = 0x4, kMatch1 = 0x8, kMatch2 = 0xc, kControl = 0x30 };

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vics.map(bus));
    ASSERT_TRUE(timer.map(bus));
    // Lines 12-14 rising edge, enabled.
    wr_vic(0x2c, 7u << 12);
    wr_vic(0x10, 7u << 12);
  }
  void wr_vic(uint32_t off, uint32_t v) { ASSERT_TRUE(bus.write(VicPair::kBase0 + off, 4, v)); }
  // Timer n is 1-3 here, as the registers number them.
  void wr(unsigned n, uint32_t reg, uint32_t v) {
    ASSERT_TRUE(bus.write(SysTimer::kBase + 0x10 * (n - 1) + reg, 4, v));
  }
  uint32_t rd(unsigned n, uint32_t reg) {
    uint32_t v = 0xdeadbeefu;
    EXPECT_TRUE(bus.read(SysTimer::kBase + 0x10 * (n - 1) + reg, 4, v));
    return v;
  }
  void control(uint32_t v) { ASSERT_TRUE(bus.write(SysTimer::kBase + kControl, 4, v)); }
  void start(unsigned n, uint32_t reload) {
    wr(n, kReload, reload);
    wr(n, kCount, reload);
  }
  // Runs the clock to `until`; returns the times at which `line` was raised
  // (every interrupt is acknowledged as it comes).
  std::vector<Time> run(Time until, unsigned line) {
    std::vector<Time> seen;
    while (clock.step(until)) {
      const uint32_t raw = vics.vic(0).raw_status();
      if (raw & (1u << line)) seen.push_back(clock.now());
      if (raw) wr_vic(0x38, raw);
    }
    return seen;
  }
  static std::vector<Time> every(Time first, Time period, int n) {
    std::vector<Time> v;
    for (int i = 0; i < n; ++i) v.push_back(first + period * i);
    return v;
  }

  sim::Clock clock;
  sim::Bus bus;
  VicPair vics{[](unsigned, bool) {}};
  SysTimer timer{clock, vics, kApb};
};

TEST_F(TimerTest, CountsDownAndInterruptsEveryPeriod) {
  start(1, kApb / 1000);  // 1 ms
  control(0x5);
  EXPECT_EQ(rd(1, kCount), 66000u);
  clock.advance_to(500);
  EXPECT_EQ(rd(1, kCount), 33000u);
  clock.advance_to(999);
  EXPECT_EQ(rd(1, kCount), 66u);
  EXPECT_EQ(run(5000, 12), every(1000, 1000, 5));
  EXPECT_EQ(rd(1, kCount), 66000u);  // just reloaded at 5 ms
  EXPECT_EQ(timer.ticks_elapsed(), 5u);
  EXPECT_EQ(clock.kind_of(timer.next_tick_event()), EventKind::Tick);
  EXPECT_EQ(clock.time_of(timer.next_tick_event()), 6000u);
  EXPECT_EQ(timer.next_tick_number(), 6u);
  for (uint64_t k : {1ull, 6ull, 1000ull}) EXPECT_EQ(timer.time_of_tick(k), k * 1000);
  // Registers of the other timers were never touched.
  EXPECT_EQ(rd(2, kCount), 0u);
  EXPECT_EQ(rd(3, kCount), 0u);
}

TEST_F(TimerTest, FirmwareSetUpRunsTimers1And2Only) {
  // As the system timer set-up does: reloads, counts, then control 0x455.
  wr(1, kCount, 0xffffffffu);
  wr(2, kCount, 0xffffffffu);
  start(1, kApb / 1000);
  start(2, kApb);
  control(0x455);
  wr(3, kCount, 1000);
  wr(3, kReload, 1000);
  clock.advance_to(250'000);
  EXPECT_EQ(rd(1, kCount), 66000u);  // whole periods
  EXPECT_EQ(rd(2, kCount), 66'000'000u - 250'000u * 66);
  EXPECT_EQ(rd(3, kCount), 1000u) << "timer 3 has its interrupt bit but does not count";
  EXPECT_EQ(clock.kind_of(timer.event_of(1)), EventKind::Background);
  EXPECT_EQ(timer.event_of(2), 0u);
  EXPECT_EQ(run(3 * sim::kSec, 13), every(1 * sim::kSec, 1 * sim::kSec, 3));
  // Setting timer 3's run bit (bit 8) starts it, with its interrupt.
  clock.advance_to(3 * sim::kSec);
  control(0x555);
  EXPECT_EQ(clock.kind_of(timer.event_of(2)), EventKind::Background);
  const auto t3 = run(3 * sim::kSec + 60, 14);
  // 1000 clocks at 66 MHz: 15.15 us -> the first microsecond past each underflow.
  EXPECT_EQ(t3, (std::vector<Time>{3 * sim::kSec + 16, 3 * sim::kSec + 31, 3 * sim::kSec + 46}));
}

TEST_F(TimerTest, RunsFromEvenTimeWithoutDrift) {
  // 30.52 us period (32768 Hz): one second holds exactly 32768 underflows,
  // the last exactly at one second.
  timer.set_input_hz(32768);
  start(1, 1);
  control(0x5);
  const auto t = run(sim::kSec, 12);
  ASSERT_EQ(t.size(), 32768u);
  EXPECT_EQ(t.front(), 31u);
  EXPECT_EQ(t.back(), sim::kSec);
  EXPECT_EQ(timer.ticks_elapsed(), 32768u);
  EXPECT_EQ(timer.time_of_tick(16384), sim::kSec / 2);
  // A period shorter than a microsecond: several underflows share one interrupt.
  timer.set_input_hz(66'000'000);
  wr(1, kReload, 33);
  wr(1, kCount, 33);
  const uint64_t before = timer.ticks_elapsed();
  EXPECT_EQ(run(sim::kSec + 10, 12).size(), 10u);
  EXPECT_EQ(timer.ticks_elapsed() - before, 20u);
}

TEST_F(TimerTest, StoppingReloadingAndRewriting) {
  start(2, 66000);
  control(0x50);
  clock.advance_to(100);
  EXPECT_EQ(rd(2, kCount), 66000u - 6600u);
  // Disabling freezes the count; enabling again goes on from there.
  control(0x40);
  clock.advance_to(900);
  EXPECT_EQ(rd(2, kCount), 59400u);
  EXPECT_EQ(timer.event_of(1), 0u);
  control(0x50);
  clock.advance_to(1000);
  EXPECT_EQ(rd(2, kCount), 59400u - 6600u);
  // Writing the count sets it at once; the next underflow follows from it.
  wr(2, kCount, 660);
  EXPECT_EQ(rd(2, kCount), 660u);
  EXPECT_EQ(run(1010, 13), (std::vector<Time>{1010}));
  // A new reload applies from the next underflow on.
  wr(2, kReload, 6600);
  EXPECT_EQ(rd(2, kCount), 66000u);
  EXPECT_EQ(run(1010 + 1000 + 300, 13), (std::vector<Time>{2010, 2110, 2210, 2310}));
  // A reload of 0 stops the counter where it is.
  clock.advance_to(2360);
  wr(2, kReload, 0);
  clock.advance_to(5000);
  EXPECT_EQ(rd(2, kCount), 3300u);
  EXPECT_TRUE(run(10000, 13).empty());
  // Without the interrupt bit the timer counts but raises nothing.
  wr(2, kReload, 6600);
  control(0x10);
  EXPECT_TRUE(run(20000, 13).empty());
  EXPECT_EQ(rd(2, kCount), 6600u - (20000u - 10000u - 50u) * 66 % 6600u);
  EXPECT_EQ(timer.underflows(1), 1 + 1 + 4 + (20000u - 10050u) / 100);
  // A count of 0 underflows at the next clock.
  control(0x50);
  wr(2, kCount, 0);
  EXPECT_EQ(rd(2, kCount), 0u);
  EXPECT_EQ(run(20001, 13), (std::vector<Time>{20001}));
  // Registers that only store; narrow accesses are not answered.
  wr(2, kMatch1, 0x1234);
  wr(2, kMatch2, 0x5678);
  EXPECT_EQ(rd(2, kMatch1), 0x1234u);
  EXPECT_EQ(rd(2, kMatch2), 0x5678u);
  uint32_t v;
  EXPECT_FALSE(bus.read(SysTimer::kBase + 0x10, 2, v));
  EXPECT_FALSE(bus.write(SysTimer::kBase + 0x30, 1, 0));
}

TEST_F(TimerTest, SkippedTicksPassWithoutInterrupts) {
  start(1, kApb / 1000);
  control(0x5);
  EXPECT_EQ(run(2000, 12), every(1000, 1000, 2));
  ASSERT_EQ(timer.next_tick_number(), 3u);
  const sim::EventId ev = timer.next_tick_event();
  timer.skip_to(10);
  EXPECT_EQ(timer.next_tick_event(), ev) << "the pending event is moved, not replaced";
  EXPECT_EQ(timer.next_tick_number(), 10u);
  EXPECT_EQ(clock.time_of(ev), 10'000u);
  timer.skip_to(7);  // never earlier
  EXPECT_EQ(timer.next_tick_number(), 10u);
  // The count register and the tick count go on as if the ticks came.
  clock.advance_to(5500);
  EXPECT_EQ(rd(1, kCount), 33000u);
  EXPECT_EQ(timer.ticks_elapsed(), 5u);
  EXPECT_EQ(run(12'000, 12), (std::vector<Time>{10'000, 11'000, 12'000}));
  EXPECT_EQ(timer.ticks_elapsed(), 12u);
  // Reprogramming the timer while a skip is pending keeps the skip.
  timer.skip_to(20);
  wr(1, kCount, 33000);  // half a period from now
  EXPECT_EQ(timer.next_tick_number(), 20u);
  EXPECT_EQ(timer.time_of_tick(13), 12'500u);
  EXPECT_EQ(clock.time_of(timer.next_tick_event()), 12'500u + 7 * 1000);
  // Stopped: no event, no tick time.
  control(0);
  EXPECT_EQ(timer.next_tick_event(), 0u);
  EXPECT_EQ(timer.time_of_tick(100), sim::kNever);
  EXPECT_EQ(timer.ticks_elapsed(), 12u);
}

TEST_F(TimerTest, InputClockChangeKeepsTheCount) {
  start(1, 66000);
  control(0x5);
  clock.advance_to(500);
  timer.set_input_hz(33'000'000);  // half the rate from now on
  EXPECT_EQ(rd(1, kCount), 33000u);
  clock.advance_to(1000);
  EXPECT_EQ(rd(1, kCount), 16500u);
  EXPECT_EQ(run(1500, 12), (std::vector<Time>{1500}));
  EXPECT_EQ(timer.time_of_tick(2), 3500u);
}

TEST_F(TimerTest, PowerOnStopsEverything) {
  start(1, 66000);
  start(3, 66000);
  control(0x505);
  clock.advance_to(10);
  bus.reset_all();
  EXPECT_EQ(timer.next_tick_event(), 0u);
  EXPECT_EQ(timer.event_of(2), 0u);
  EXPECT_TRUE(clock.empty());
  EXPECT_EQ(rd(1, kCount), 0u);
  EXPECT_EQ(rd(1, kReload), 0u);
  EXPECT_EQ(timer.input_hz(), kApb);
}

TEST(TimerMachine, IsTheMachinesTickSource) {
  sim::Machine m;
  auto& vics = m.own<VicPair>(m);
  ASSERT_TRUE(vics.map(m.bus()));
  {
    SysTimer t(m, vics, kApb);
    EXPECT_EQ(m.tick_source(), &t);
    ASSERT_TRUE(t.map(m.bus()));
    uint32_t v;
    ASSERT_TRUE(m.poke(SysTimer::kBase + 0x04, 4, 66000));
    ASSERT_TRUE(m.peek(SysTimer::kBase + 0x04, 4, v));
    EXPECT_EQ(v, 66000u);
  }
  EXPECT_EQ(m.tick_source(), nullptr);
  uint32_t v;
  EXPECT_FALSE(m.peek(SysTimer::kBase + 0x04, 4, v)) << "the block left the bus with the timer";
}

}  // namespace
