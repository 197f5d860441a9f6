// Stepper-motor controller set-up on the simulated controller: the
// driver's lock, motor clock, interrupt line, the repeat-bit helper and the
// clock-change callback.
#include <gtest/gtest.h>

#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/stepper.h"
#include "tests/drivers/bus_rig.h"

namespace {

using busrig::Board;

constexpr uint32_t kRepeat = 0x408;  // micro-step channel 0's repeat register (block offset)

TEST(Stepper, InitSetsUpLockClockAndLine) {
  busrig::run([](Board&) {
    ASSERT_EQ(stepper_init(), 0);
    T_RSEM rs{};
    ASSERT_EQ(ref_sem(stepper_state.sem, &rs), E_OK);
    EXPECT_EQ(rs.semcnt, 1u);
    // A lock admits one holder: a stray release cannot make it two.
    EXPECT_EQ(sig_sem(stepper_state.sem), E_QOVR);
    EXPECT_EQ(wai_sem(stepper_state.sem), E_OK);
    EXPECT_EQ(pol_sem(stepper_state.sem), E_TMOUT);
    EXPECT_EQ(sig_sem(stepper_state.sem), E_OK);
    // The motor divider of the 24 MHz reference: 24 MHz over the integer
    // quotient (1820).
    EXPECT_EQ(get_motor_freq_hz(), 24000000u / (24000000u / STEPPER_MOTOR_HZ));
    // Line 49: second controller bit 17, level-triggered, active high.
    uint32_t sense = 0, event = 0;
    busrig::machine().peek(0x60010024u, 4, sense);
    busrig::machine().peek(0x6001002cu, 4, event);
    EXPECT_EQ((sense >> 17) & 1u, 1u);
    EXPECT_EQ((event >> 17) & 1u, 1u);
    const IRQ_LINE* line = irq_line_info(STEPPER_LINE);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->count, 1u);
    EXPECT_EQ(line->slot[0].enabled, 0u);
    EXPECT_EQ(stepper_state.client_callback, nullptr);
  });
}

struct RepeatCase {
  const char* name;
  uint32_t channel;
  uint32_t before;
  uint8_t last, first;
  uint32_t after;
};

const RepeatCase kRepeatCases[] = {
    {"set_both", 0, 0x0000, 0x12, 0x34, 0x3412},
    {"zeros_change_nothing", 1, 0x00ff, 0, 0, 0x00ff},
    {"never_clears", 2, 0x8001, 0x10, 0x01, 0x8111},
    {"upper_bits_stay", 0, 0xabcd0000, 0xff, 0xff, 0xabcdffff},
};

class StepperRepeat : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(StepperRepeat, OrsIntoTheRepeatRegister) {
  const RepeatCase& tc = GetParam();
  busrig::run([&](Board& b) {
    ASSERT_EQ(stepper_init(), 0);
    const uint32_t off = kRepeat + 0x100 * tc.channel;
    b.stepper->set_reg(off, tc.before);
    stepper_ms_or_repeat(tc.channel, tc.last, tc.first);
    EXPECT_EQ(b.stepper->reg(off), tc.after);
    T_RSEM rs{};
    ASSERT_EQ(ref_sem(stepper_state.sem, &rs), E_OK);
    EXPECT_EQ(rs.semcnt, 1u);  // released again
  });
}

INSTANTIATE_TEST_SUITE_P(Values, StepperRepeat, ::testing::ValuesIn(kRepeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stepper, ChannelsBeyondTheControllerAreIgnored) {
  busrig::run([](Board& b) {
    ASSERT_EQ(stepper_init(), 0);
    const unsigned writes = b.stepper->writes();
    for (uint32_t ch : {3u, 12u, 0xffffffffu}) stepper_ms_or_repeat(ch, 0xff, 0xff);
    EXPECT_EQ(b.stepper->writes(), writes);
  });
}

unsigned g_client_calls = 0;
sim::StepperController* g_ctrl = nullptr;
void client() {
  ++g_client_calls;
  g_ctrl->set_irq(false);  // the client serves the controller, which drops its request
}

TEST(Stepper, InterruptsReachTheClientOnlyOnceEnabled) {
  g_client_calls = 0;
  busrig::run([](Board& b) {
    g_ctrl = b.stepper;
    ASSERT_EQ(stepper_init(), 0);
    // Before a client registers the handler stays disabled.
    b.stepper->set_irq(true);
    dly_tsk(2);
    EXPECT_EQ(irq_line_info(STEPPER_LINE)->dispatch_lo, 0u);
    // Enabled without a client: the handler only acknowledges (the board
    // drops its request a millisecond later).
    busrig::machine().clock().schedule_in(1000, [&b] { b.stepper->set_irq(false); });
    enable_irq(STEPPER_LINE, stepper_irq);
    dly_tsk(3);
    EXPECT_GT(irq_line_info(STEPPER_LINE)->dispatch_lo, 0u);
    EXPECT_EQ(g_client_calls, 0u);
    // With a client.
    stepper_state.client_callback = client;
    b.stepper->set_irq(true);
    dly_tsk(1);
    EXPECT_EQ(g_client_calls, 1u);
  });
}

TEST(Stepper, ClockChangeKeepsTheMicroStepClock) {
  busrig::run([](Board& b) {
    ASSERT_EQ(stepper_init(), 0);
    const uint32_t bus = get_apb_bus_freq_hz();
    ASSERT_GT(bus, 0u);
    b.stepper->set_reg(0x400, 0x30 | 3);  // channel 0: mode bits, divider 3
    b.stepper->set_reg(0x500, 0);         // channel 1 unused
    b.stepper->set_reg(0x600, 0x10 | 7);  // channel 2: divider 7
    // The bus clock halves: the dividers halve with it.
    stepper_state.bus_hz = bus * 2;
    stepper_clock_changed(nullptr, 1, 0);
    EXPECT_EQ(b.stepper->reg(0x400), 0x30u | 1u);
    EXPECT_EQ(b.stepper->reg(0x500), 0u);
    EXPECT_EQ(b.stepper->reg(0x600), 0x10u | 3u);
    EXPECT_EQ(stepper_state.bus_hz, bus);
  });
}

}  // namespace
