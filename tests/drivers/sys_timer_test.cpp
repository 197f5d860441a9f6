// System timer: the kernel tick and the seconds counter through the timer
// driver, and clock-change notification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"
#include "tests/drivers/hal_fake.h"
#include "tests/drivers/peri_rig.h"

namespace {

using peritest::peek;
using peritest::rig;

constexpr uint32_t kTimer = 0x7000b000u;
constexpr uint32_t kVic0 = 0x60003000u;

uint64_t kernel_ms() {
  SYSTIM t{};
  get_tim(&t);
  return (static_cast<uint64_t>(t.utime) << 32) | t.ltime;
}

peritest::Options firmware_tick() {
  peritest::Options o;
  o.rig_tick = false;
  return o;
}

TEST(SysTimer, InitProgramsTimersAndDrivesKernelTime) {
  peritest::run(
      [] {
        sys_timer_init();
        EXPECT_EQ(peek(kTimer + 0x04), 66000u);
        EXPECT_LE(peek(kTimer + 0x00), 66000u);
        EXPECT_EQ(peek(kTimer + 0x14), 66000000u);
        EXPECT_LE(peek(kTimer + 0x10), 66000000u);
        EXPECT_EQ(peek(kTimer + 0x30), 0x455u);
        for (uint32_t off : {0x08u, 0x0cu, 0x18u, 0x1cu, 0x20u, 0x24u, 0x28u, 0x2cu})
          EXPECT_EQ(peek(kTimer + off), 0u) << std::hex << off;
        // Lines 12-14 rising edge and enabled (14 by the sensor sync timer's
        // set-up that ends the timer start-up).
        EXPECT_EQ((peek(kVic0 + 0x24) >> 12) & 7u, 0u);
        EXPECT_EQ((peek(kVic0 + 0x2c) >> 12) & 7u, 7u);
        EXPECT_EQ((vic_get_enabled(0) >> 12) & 7u, 7u);
        EXPECT_EQ(sys_timer_apb_hz(), 66000000u);

        const uint64_t k0 = kernel_ms();
        const uint64_t t0 = peritest::now_us();
        ASSERT_EQ(dly_tsk(10), E_OK);
        const uint64_t dk = kernel_ms() - k0;
        const uint64_t dt = peritest::now_us() - t0;
        EXPECT_GE(dk, 10u);
        EXPECT_LE(dk, 11u);
        EXPECT_GE(dt, 10000u);
        EXPECT_LE(dt, 11100u);
      },
      firmware_tick());
}

TEST(SysTimer, WithoutTheDriverTheKernelHasNoTime) {
  peritest::Options o = firmware_tick();
  o.expect_done = false;
  const sim::RunResult r = peritest::run([] { dly_tsk(5); }, o);
  EXPECT_EQ(r, sim::RunResult::Deadlock);
}

TEST(SysTimer, SecondsCounter) {
  peritest::run(
      [] {
        sys_timer_init();
        ASSERT_EQ(dly_tsk(2500), E_OK);
        EXPECT_EQ(sys_timer_seconds_count(), 2u);
        const float s = sys_time_seconds();
        EXPECT_GT(s, 2.49f);
        EXPECT_LT(s, 2.52f);
      },
      firmware_tick());
}

// ---- clock-change notification ---------------------------------------------------------

std::vector<std::string> g_notes;
void note(void* arg, uint32_t event, uint32_t value) {
  g_notes.push_back(std::to_string(reinterpret_cast<uintptr_t>(arg)) + ":" + std::to_string(event) + ":" +
                    std::to_string(value));
}

std::string notes() {
  std::string s;
  for (const auto& n : g_notes) s += (s.empty() ? "" : " ") + n;
  return s;
}

void* slot_arg(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(SysTimer, SeventeenthRegistrationRefused) {
  peritest::run([] {
    EXPECT_EQ(clk_notify_register(nullptr, nullptr, 1), -1);
    for (uintptr_t i = 0; i < CLK_NOTIFY_SLOTS; ++i) EXPECT_EQ(clk_notify_register(note, slot_arg(i), 1), 0) << i;
    EXPECT_EQ(clk_notify_register(note, slot_arg(99), 1), -1);
  });
}

struct NotifyCase {
  const char* name;
  uint32_t new_core_hz;  // 0: unchanged
  uint32_t event;
  const char* expect;  // "<slot>:<event>:<value>" calls in order
};

void PrintTo(const NotifyCase& c, std::ostream* os) { *os << c.name; }

class NotifyTest : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyTest, Callers) {
  const NotifyCase c = GetParam();
  peritest::run([&] {
    g_notes.clear();
    ASSERT_EQ(clk_notify_register(note, slot_arg(1), CLK_EVENT_CORE), 0);
    ASSERT_EQ(clk_notify_register(note, slot_arg(2), CLK_EVENT_DRAM), 0);
    ASSERT_EQ(clk_notify_register(note, slot_arg(3), CLK_EVENT_CORE | CLK_EVENT_DRAM), 0);
    ASSERT_EQ(clk_notify_register(note, slot_arg(4), CLK_EVENT_IDSP), 0);
    if (c.new_core_hz) halfake::set_core_hz(c.new_core_hz);
    clk_notify(c.event, 1234);
    EXPECT_EQ(notes(), c.expect);
    // The same core event once more changes nothing.
    g_notes.clear();
    clk_notify(CLK_EVENT_CORE, 1234);
    EXPECT_EQ(notes(), "");
  });
}

INSTANTIATE_TEST_SUITE_P(SysTimer, NotifyTest,
                         ::testing::Values(NotifyCase{"CoreUnchanged", 0, 1, ""},
                                           NotifyCase{"CoreChanged", 100000000u, 1, "1:1:1234 3:1:1234"},
                                           NotifyCase{"DramAlways", 0, 2, "2:2:1234 3:2:1234"},
                                           NotifyCase{"DramWithUnchangedCore", 0, 3, "2:2:1234 3:2:1234"},
                                           NotifyCase{"CoreAndDramChanged", 100000000u, 3,
                                                      "1:3:1234 2:3:1234 3:3:1234"},
                                           NotifyCase{"ImageDsp", 0, 4, "4:4:1234"}, NotifyCase{"NoBits", 0, 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SysTimer, ClockChangeReprogramsTheTimer) {
  peritest::run(
      [] {
        sys_timer_init();
        ASSERT_EQ(dly_tsk(3), E_OK);
        // The core clock halves: the APB clock goes to 33 MHz.
        halfake::set_core_hz(66000000u);
        rig().timer().set_input_hz(33000000u);
        clk_notify(CLK_EVENT_CORE, 66000000u);
        EXPECT_EQ(sys_timer_apb_hz(), 33000000u);
        EXPECT_EQ(peek(kTimer + 0x04), 33000u);
        EXPECT_LE(peek(kTimer + 0x00), 33000u);  // lowered at once
        EXPECT_EQ(peek(kTimer + 0x14), 33000000u);
        EXPECT_LE(peek(kTimer + 0x10), 33000000u);
        uint64_t k0 = kernel_ms();
        uint64_t t0 = peritest::now_us();
        ASSERT_EQ(dly_tsk(10), E_OK);
        EXPECT_LE(kernel_ms() - k0, 11u);
        EXPECT_GE(peritest::now_us() - t0, 10000u);
        EXPECT_LE(peritest::now_us() - t0, 11100u);

        // Up to 264 MHz (APB 132 MHz): the reload rises, the count runs
        // down from where it was.
        halfake::set_core_hz(264000000u);
        rig().timer().set_input_hz(132000000u);
        const uint32_t before = peek(kTimer + 0x00);
        clk_notify(CLK_EVENT_CORE, 264000000u);
        EXPECT_EQ(peek(kTimer + 0x04), 132000u);
        EXPECT_LE(peek(kTimer + 0x00), before);
        EXPECT_LE(peek(kTimer + 0x00), 33000u);
        EXPECT_EQ(peek(kTimer + 0x14), 132000000u);
        k0 = kernel_ms();
        t0 = peritest::now_us();
        ASSERT_EQ(dly_tsk(10), E_OK);
        EXPECT_LE(kernel_ms() - k0, 11u);
        EXPECT_GE(peritest::now_us() - t0, 10000u);
        EXPECT_LE(peritest::now_us() - t0, 11100u);
      },
      firmware_tick());
}

}  // namespace
