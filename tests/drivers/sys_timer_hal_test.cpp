// The system timer on the clocks the HAL call interface reads from the
// clock and reset block (before the HAL is mapped, the core clock comes
// from the core PLL registers): start-up and a clock change.
#include <gtest/gtest.h>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "sim/soc/timer.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

namespace {

constexpr uint32_t kTimer = 0x7000b000u;
constexpr uint32_t kRct = 0x70170000u;

uint64_t kernel_ms() {
  SYSTIM t{};
  get_tim(&t);
  return (static_cast<uint64_t>(t.utime) << 32) | t.ltime;
}

TEST(SysTimerHal, FollowsTheCorePll) {
  printk_reset();
  sys_timer_reset();
  hal_call_reset();
  harness::RigOptions o;
  o.tick = false;
  harness::KernelRig rig(o);
  sim::Machine& m = rig.machine();
  auto peek = [&](uint32_t pa) {
    uint32_t v = 0;
    EXPECT_TRUE(m.peek(pa, 4, v));
    return v;
  };
  const sim::RunResult r = rig.run_task([&] {
    irq_table_init();
    ASSERT_EQ(get_core_bus_freq_hz(), 132000000u);  // the PLL's power-on setting
    sys_timer_init();
    EXPECT_EQ(peek(kTimer + 0x04), 66000u);
    EXPECT_EQ(peek(kTimer + 0x14), 66000000u);
    uint64_t k0 = kernel_ms();
    ASSERT_EQ(dly_tsk(5), E_OK);
    EXPECT_LE(kernel_ms() - k0, 6u);

    // Post divider 2: core 66 MHz, APB 33 MHz.
    m.poke(kRct + 0x118, 4, 2);
    rig.timer().set_input_hz(33000000u);
    ASSERT_EQ(get_apb_bus_freq_hz(), 33000000u);
    clk_notify(CLK_EVENT_CORE, 66000000u);
    EXPECT_EQ(sys_timer_apb_hz(), 33000000u);
    EXPECT_EQ(peek(kTimer + 0x04), 33000u);
    EXPECT_LE(peek(kTimer + 0x00), 33000u);
    k0 = kernel_ms();
    const uint64_t t0 = m.now();
    ASSERT_EQ(dly_tsk(10), E_OK);
    EXPECT_LE(kernel_ms() - k0, 11u);
    EXPECT_GE(m.now() - t0, 10000u);
    EXPECT_LE(m.now() - t0, 11100u);
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  printk_reset();
  hal_call_reset();
}

}  // namespace
