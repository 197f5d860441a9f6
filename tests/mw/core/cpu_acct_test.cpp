// Task and interrupt time accounting, driven through its hooks with a test
// clock for the milliseconds and the timer block's counter for interrupts.
#include <gtest/gtest.h>

#include <vector>

#include "tests/mw/mw_rig.h"
#include "src/arch/arch.h"
#include "src/comsvc/cpu_acct.h"

namespace {

uint32_t clock_ms = 0;
void test_clock(uint32_t* hi, uint32_t* lo) {
  *hi = 0;
  *lo = clock_ms;
}

constexpr uint32_t kApb = 66'000'000;

// Timer 2 as the platform runs it: counting down at the APB clock with the
// given reload, no interrupt.
void start_timer2(uint32_t reload) {
  reg_write32(0xd900b014, reload);
  reg_write32(0xd900b010, reload);
  reg_write32(0xd900b030, (reg_read32(0xd900b030) & ~0xf0u) | 0x10u);
}

}  // namespace

TEST(CpuAcct, TaskTimeIdleAndInterruptsAreChargedApart) {
  mwrig::run([] {
    start_timer2(kApb);
    clock_ms = 1000;
    cpu_acct_init_clock(kApb, test_clock);
    EXPECT_EQ(cpu_acct_live()->scale, 15u);
    EXPECT_NEAR(cpu_acct_live()->correction, 1024.0 / (66 * 15), 1e-5);

    cpu_acct_task_switch(5, 0);  // leaves idle (nothing charged: no mark yet)
    clock_ms = 1040;
    cpu_acct_task_switch(0, 5);  // task 5 ran 40 ms
    clock_ms = 1100;
    cpu_acct_task_switch(96, 0);  // idle 60 ms; the highest task id runs
    clock_ms = 1110;
    cpu_acct_irq_enter(20);  // 10 ms of task 96, then the handler
    dly_tsk(10);             // 10 ms of virtual time pass on the counter
    clock_ms = 1121;
    cpu_acct_irq_exit(20);
    clock_ms = 1130;
    cpu_acct_task_switch(0, 96);  // 9 ms more for task 96, not the handler's 11

    uint32_t ms = 0;
    EXPECT_EQ(cpu_acct_task_ms(5, &ms), 0);
    EXPECT_EQ(ms, 40u);
    EXPECT_EQ(cpu_acct_task_ms(0, &ms), 0);
    EXPECT_EQ(ms, 60u);
    EXPECT_EQ(cpu_acct_task_ms(96, &ms), 0);
    EXPECT_EQ(ms, 19u);
    EXPECT_EQ(cpu_acct_task_ms(7, &ms), 0);
    EXPECT_EQ(ms, 0u);  // never ran
    EXPECT_EQ(cpu_acct_task_ms(97, &ms), -1);
    EXPECT_EQ(cpu_acct_irq_count(20), 1u);
    // dly_tsk(10) lasts 11 ms of virtual time: 726,000 counter ticks (and
    // the few the register accesses cost).
    const uint32_t scaled = (726000u * 15u) >> 10;
    EXPECT_NEAR(cpu_acct_live()->irq[20].time, scaled, 2);
    EXPECT_EQ(cpu_acct_irq_ms(20, &ms), 0);
    EXPECT_GE(ms, 10u);  // 11 ms, truncated from the corrected scaled ticks
    EXPECT_LE(ms, 11u);
    EXPECT_EQ(cpu_acct_elapsed(), 130u);
  });
}

TEST(CpuAcct, TimerLinesAreNotAccounted) {
  mwrig::run([] {
    start_timer2(kApb);
    clock_ms = 50;
    cpu_acct_init(test_clock);  // the APB clock from the HAL: 66 MHz
    EXPECT_EQ(cpu_acct_live()->scale, 15u);
    cpu_acct_task_switch(3, 0);
    for (uint32_t line : {12u, 13u, 14u, 160u, 1000u}) {
      cpu_acct_irq_enter(line);
      clock_ms += 5;
      cpu_acct_irq_exit(line);
    }
    EXPECT_EQ(cpu_acct_live()->mark, 50u);  // the mark was left alone
    for (uint32_t line : {12u, 13u, 14u}) {
      EXPECT_EQ(cpu_acct_irq_count(line), 0u);
      EXPECT_EQ(cpu_acct_live()->irq[line].time, 0u);
    }
    cpu_acct_task_switch(0, 3);
    uint32_t ms = 0;
    cpu_acct_task_ms(3, &ms);
    EXPECT_EQ(ms, 25u);
  });
}

TEST(CpuAcct, AnInterruptAcrossTheCounterReload) {
  mwrig::run([] {
    start_timer2(660000);  // a 10 ms period
    cpu_acct_init_clock(kApb, test_clock);
    EXPECT_EQ(cpu_acct_live()->period, 660000u);
    dly_tsk(7);  // the counter stands 8 ms into its period
    cpu_acct_irq_enter(30);
    dly_tsk(4);  // 5 ms: through the reload
    cpu_acct_irq_exit(30);
    EXPECT_NEAR(cpu_acct_live()->irq[30].time, (330000u * 15u) >> 10, 2);
  });
}

TEST(CpuAcct, SnapshotAndReset) {
  mwrig::run([] {
    start_timer2(kApb);
    clock_ms = 10;
    cpu_acct_init_clock(kApb, test_clock);
    cpu_acct_task_switch(4, 0);
    cpu_acct_irq_enter(40);
    cpu_acct_irq_exit(40);
    clock_ms = 30;
    cpu_acct_task_switch(0, 4);
    cpu_acct_snapshot();
    cpu_acct_reset();
    clock_ms = 35;
    uint32_t ms = 0;
    EXPECT_EQ(cpu_acct_elapsed(), 5u);
    EXPECT_EQ(cpu_acct_irq_count(40), 0u);
    cpu_acct_task_ms(4, &ms);
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(cpu_acct_live()->cur_task, 0u);  // kept by the reset
    // The snapshot keeps the old period until the next snapshot.
    EXPECT_EQ(cpu_acct_irq_count_snap(40), 1u);
    cpu_acct_task_ms_snap(4, &ms);
    EXPECT_EQ(ms, 20u);
    EXPECT_EQ(cpu_acct_elapsed_snap(), 20u);
    EXPECT_EQ(prof_elapsed(), 20u);
    EXPECT_EQ(prof_irq_count(40), 1u);
    cpu_acct_snapshot();
    EXPECT_EQ(cpu_acct_irq_count_snap(40), 0u);
  });
}

TEST(CpuAcct, StackMarks) {
  std::vector<uint32_t> small(8, 0), stack(1000, 0);
  EXPECT_EQ(task_stack_mark(small.data(), 32), -1);
  EXPECT_EQ(std::count(small.begin(), small.end(), 0xdeadbeafu), 0);
  EXPECT_EQ(task_stack_mark(stack.data(), 4000), 0);
  for (std::size_t w = 0; w < stack.size(); ++w) {
    const bool marked = w % 100 == 0 && w < 1000;  // 400 bytes apart from the lowest address
    EXPECT_EQ(stack[w] == 0xdeadbeafu, marked) << w;
  }
  EXPECT_EQ(task_stack_mark(nullptr, 4000), -1);
}
