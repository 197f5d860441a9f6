// GPIO driver: the board's pin map, pin modes, drive and sampling, pins out
// of range, the lock in handler context, and the SoC variant pins.
#include <gtest/gtest.h>

#include "src/arch/arch.h"
#include "src/drivers/gpio.h"
#include "src/drivers/irq.h"
#include "tests/drivers/peri_rig.h"
#include "tests/support/param_name.h"

namespace {

using peritest::peek;
using peritest::rig;

// Runs the GPIO driver on a simulated board and checks it from two sides: through the driver's own
// calls and through the bank model's registers and pin levels. The 96 pins lie in three banks of
// 32, so a pin belongs to bank pin / 32 and has bit pin & 31 there. Each test body runs inside
// peritest::run, and the tests that depend on the board's pin map call gpio_init first. kBank
// holds the bases used for peek, while register writes use a second range from 0xd9009000 with the
// same spacing between banks.
constexpr uint32_t kBank[3] = {0x70009000u, 0x7000a000u, 0x7000e000u};

TEST(Gpio, InitProgramsBoardPinsAndBankLines) {
  peritest::run([] {
    gpio_init();
    struct Want {
      uint32_t afsel, dir, data;
    };
    // One row per bank. In bank 0 the data word 0x40001800 has bits 11, 12 and 30, none of which
    // is in dir 0x00020700, so the latch is expected to stay 0; in the other two banks every data
    // bit is also a dir bit.
    const Want want[3] = {{0x0000c07fu, 0x00020700u, 0x40001800u},
                          {0x00038089u, 0x88400006u, 0x08400000u},
                          {0x0fc3fffeu, 0x703c0000u, 0x30000000u}};
    for (unsigned b = 0; b < 3; ++b) {
      sim::GpioBank& bank = rig().gpio().bank(b);
      EXPECT_EQ(bank.afsel(), want[b].afsel) << b;
      EXPECT_EQ(bank.dir(), want[b].dir) << b;
      EXPECT_EQ(bank.mask(), want[b].dir) << b;
      // The data word lands on the pins that software may write (mask = dir).
      EXPECT_EQ(bank.latch(), want[b].data & want[b].dir) << b;
      EXPECT_EQ(peek(kBank[b] + 0x2c), 1u) << b;
      // Driven outputs show their latch on the data register.
      EXPECT_EQ(peek(kBank[b]) & (want[b].dir & ~want[b].afsel), want[b].data & want[b].dir & ~want[b].afsel);
    }
    for (uint32_t line : {10u, 11u, 30u}) {
      const IRQ_LINE* l = irq_line_info(line);
      EXPECT_EQ(l->installed, 1u);
      EXPECT_EQ(l->shared, 1u);
      EXPECT_EQ(l->count, 1u);
      // The three lines, one for each bank, share a single handler function.
      EXPECT_EQ(l->slot[0].handler, gpio_bank_isr);
      EXPECT_EQ(l->slot[0].enabled, 1u);
      EXPECT_EQ(l->slot[0].mask_during_call, 1u);
      // High level in the first controller, enabled.
      EXPECT_EQ((peek(0x60003000u + 0x24) >> line) & 1u, 1u);
      EXPECT_EQ((peek(0x60003000u + 0x2c) >> line) & 1u, 1u);
      EXPECT_EQ((vic_get_enabled(0) >> line) & 1u, 1u);
    }
    EXPECT_EQ(gpio_pin_count(), 96);
  });
}

struct ModeCase {
  const char* name;
  uint32_t pin;
  int mode;
  // Register state before the call. The modes that leave afsel or dir alone can be told apart only
  // by starting from a known value.
  bool afsel_before;
  bool dir_before;
  // afsel, mask and dir bits afterwards
  int afsel, mask, dir;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, Bits) {
  const ModeCase c = GetParam();
  peritest::run([&] {
    // Finds the bank's register base from the pin: pin 77 is in the third bank, at offset 0x5000,
    // with bit 13.
    const uint32_t va = 0xd9009000u + (c.pin < 32 ? 0 : c.pin < 64 ? 0x1000u : 0x5000u);
    const uint32_t b = 1u << (c.pin & 31);
    // Start from the opposite of what the mode should leave, with the
    // neighbours set so that a stray write shows.
    reg_write32(va + 0x18, c.afsel_before ? 0xffffffffu : ~b);
    // The pin's own mask bit starts clear in every case, so finding it set afterwards shows that
    // gpio_config wrote it, even for an unknown mode.
    reg_write32(va + 0x28, ~b);
    reg_write32(va + 0x04, c.dir_before ? 0xffffffffu : ~b);
    gpio_config(c.pin, c.mode);
    sim::GpioBank& bank = rig().gpio().bank(c.pin / 32);
    EXPECT_EQ((bank.afsel() & b) != 0, c.afsel != 0);
    EXPECT_EQ((bank.mask() & b) != 0, c.mask != 0);
    EXPECT_EQ((bank.dir() & b) != 0, c.dir != 0);
    // Or-ing in the pin's own bit leaves the other 31 to decide, so one neighbour that was cleared
    // makes the compare fail.
    EXPECT_EQ(bank.afsel() | b, 0xffffffffu);  // the other pins keep their bits
    EXPECT_EQ(bank.mask() | b, 0xffffffffu);
  });
}

INSTANTIATE_TEST_SUITE_P(Gpio, ModeTest,
                         ::testing::Values(ModeCase{"InputFromOutput", 3, GPIO_MODE_INPUT, true, true, 0, 1, 0},
                                           ModeCase{"OutputFromInput", 40, GPIO_MODE_OUTPUT, true, false, 0, 1, 1},
                                           ModeCase{"HwKeepsDirLow", 77, GPIO_MODE_HW, false, false, 1, 1, 0},
                                           ModeCase{"HwKeepsDirHigh", 95, GPIO_MODE_HW, false, true, 1, 1, 1},
                                           ModeCase{"BadModeOnlyMask", 20, 7, true, true, 1, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Gpio, DriveAndSample) {
  peritest::run([] {
    // The first and last pin of each bank, where a wrong bank or bit calculation would show.
    for (uint32_t pin : {0u, 31u, 32u, 63u, 64u, 95u}) {
      gpio_config(pin, GPIO_MODE_OUTPUT);
      gpio_set(pin);
      EXPECT_TRUE(rig().gpio().driven(pin)) << pin;
      EXPECT_TRUE(rig().gpio().level(pin)) << pin;
      // Starts from a value that is neither 0 nor 1, so a call that stores nothing is noticed.
      uint16_t level = 7;
      gpio_get(pin, &level);
      EXPECT_EQ(level, 1u);
      uint8_t hw = 9, lv = 9, out = 9;
      EXPECT_EQ(gpio_get_status(pin, &hw, &lv, &out), 0);
      EXPECT_EQ(hw, 0);
      EXPECT_EQ(lv, 1);
      EXPECT_EQ(out, 1);
      gpio_clr(pin);
      EXPECT_FALSE(rig().gpio().level(pin)) << pin;
      // Back to an input: the board's level shows.
      gpio_config(pin, GPIO_MODE_INPUT);
      rig().gpio().set_input(pin, true);
      gpio_get(pin, &level);
      EXPECT_EQ(level, 1u);
      rig().gpio().set_input(pin, false);
      gpio_get(pin, &level);
      EXPECT_EQ(level, 0u);
      gpio_config(pin, GPIO_MODE_HW);
      EXPECT_EQ(gpio_get_status(pin, &hw, &lv, &out), 0);
      EXPECT_EQ(hw, 1);
      EXPECT_EQ(out, 0);
    }
  });
}

TEST(Gpio, PinsOutOfRangeAreIgnored) {
  peritest::run([] {
    gpio_init();
    uint32_t before[3][4];
    auto snap = [&](uint32_t out[3][4]) {
      for (unsigned b = 0; b < 3; ++b) {
        // The four words are the data, dir, afsel and mask registers, which covers what the mode,
        // set and clear calls could change.
        out[b][0] = peek(kBank[b]);
        out[b][1] = peek(kBank[b] + 0x04);
        out[b][2] = peek(kBank[b] + 0x18);
        out[b][3] = peek(kBank[b] + 0x28);
      }
    };
    snap(before);
    // 96 is the first pin past the end, and 127 would be the last bit of a fourth bank.
    for (uint32_t pin : {96u, 127u, 0xffffffffu}) {
      gpio_config(pin, GPIO_MODE_OUTPUT);
      gpio_config(pin, GPIO_MODE_HW);
      gpio_set(pin);
      gpio_clr(pin);
      uint16_t level = 0x5a5a;
      gpio_get(pin, &level);
      EXPECT_EQ(level, 0x5a5a);
      uint8_t hw = 0xa5, lv = 0xa5, out = 0xa5;
      // The status call returns 0 even for a pin that does not exist and leaves the outputs alone,
      // so a caller cannot detect a bad pin from the result.
      EXPECT_EQ(gpio_get_status(pin, &hw, &lv, &out), 0);
      EXPECT_EQ(hw, 0xa5);
      EXPECT_EQ(lv, 0xa5);
      EXPECT_EQ(out, 0xa5);
    }
    uint32_t after[3][4];
    snap(after);
    for (unsigned b = 0; b < 3; ++b)
      for (unsigned r = 0; r < 4; ++r) EXPECT_EQ(after[b][r], before[b][r]) << b << "/" << r;
  });
}

TEST(Gpio, SetFromHandlerKeepsTheLockState) {
  peritest::run([] {
    gpio_config(50, GPIO_MODE_OUTPUT);
    gpio_config(51, GPIO_MODE_OUTPUT);
    // Both flags start at the opposite of what is expected, so the test also fails if the handler
    // never runs.
    BOOL locked_after_plain = TRUE, locked_after_held = FALSE;
    ER ctx_errors = E_OK;
    peritest::in_handler([&] {
      gpio_set(50);
      locked_after_plain = sns_loc();
      // Locks the CPU with the handler-context call before the second gpio_set, which must leave
      // that lock held; the first gpio_set ran unlocked and must not leave a lock behind.
      if (iloc_cpu() != E_OK) ctx_errors = E_CTX;
      gpio_set(51);
      locked_after_held = sns_loc();
      iunl_cpu();
    });
    EXPECT_FALSE(locked_after_plain);
    EXPECT_TRUE(locked_after_held);
    EXPECT_EQ(ctx_errors, E_OK);
    EXPECT_TRUE(rig().gpio().level(50));
    EXPECT_TRUE(rig().gpio().level(51));
    // From a task: with the CPU locked or interrupts masked the state stays.
    loc_cpu();
    gpio_clr(50);
    EXPECT_TRUE(sns_loc());
    unl_cpu();
    arch_irq_disable();
    gpio_clr(51);
    // Clearing a pin must not turn interrupts back on for a caller that had masked them.
    EXPECT_EQ(arch_irq_masked(), 1);
    arch_irq_enable();
    gpio_set(50);
    EXPECT_FALSE(sns_loc());
    EXPECT_FALSE(rig().gpio().level(51));
    EXPECT_TRUE(rig().gpio().level(50));
  });
}

struct VariantCase {
  bool p64, p9, p10;
  int expect;
};

std::string case_name(const VariantCase& c) {
  return std::string("gpio64_") + (c.p64 ? "hi" : "lo") + "_gpio9_" + (c.p9 ? "hi" : "lo") + "_gpio10_" +
         (c.p10 ? "hi" : "lo");
}
VIREO_PARAM_PRINTER(VariantCase)

class VariantTest : public ::testing::TestWithParam<VariantCase> {};

TEST_P(VariantTest, BondingPins) {
  const VariantCase c = GetParam();
  peritest::run([&] {
    gpio_init();  // pins 9 and 10 start in their hardware function
    rig().gpio().set_input(64, c.p64);
    rig().gpio().set_input(9, c.p9);
    rig().gpio().set_input(10, c.p10);
    const uint64_t t0 = peritest::now_us();
    EXPECT_EQ(soc_variant_detect(), c.expect);
    EXPECT_GE(peritest::now_us() - t0, 4000u);  // four paced steps of 1 ms
    // Detection leaves all three pins as plain inputs, although pins 9 and 10 were in their
    // hardware function before.
    for (uint32_t pin : {9u, 10u, 64u}) {
      uint8_t hw = 9, lv = 9, out = 9;
      gpio_get_status(pin, &hw, &lv, &out);
      EXPECT_EQ(hw, 0) << pin;
      EXPECT_EQ(out, 0) << pin;
    }
    const char* text = nullptr;
    uint32_t date = 0, time = 0;
    soc_variant_lib_version(&text, &date, &time);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(date, 20100724u);
    EXPECT_EQ(time, 1279959012u);
  });
}

// With pin 10 low, pin 64 adds 1 and pin 9 adds 0x10 to 0x5510, so both high give 0x5521. Pin 10
// high gives 0 in both cases tried, with the other two pins low and with them high.
INSTANTIATE_TEST_SUITE_P(Gpio, VariantTest,
                         ::testing::Values(VariantCase{false, false, false, 0x5510},
                                           VariantCase{true, false, false, 0x5511},
                                           VariantCase{false, true, false, 0x5520},
                                           VariantCase{true, true, false, 0x5521}, VariantCase{false, false, true, 0},
                                           VariantCase{true, true, true, 0}),
                         vtest::CaseName());

}  // namespace
