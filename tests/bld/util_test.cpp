// The boot images' clock helpers over the HAL mini: the core clock read
// from the core PLL's registers, the APB clock its half, and the flash
// timing conversion.
#include <gtest/gtest.h>

#include "hal/tsrhalmini.h"
#include "sim/core/machine.h"
#include "sim/soc/rct.h"
#include "src/bld/bld.h"

namespace {

class BldClocks : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.make_current();
    rct_ = &m_.add_device<sim::Rct>(sim::Rct::kBase, sim::Rct::kBlockSize, m_);
    g_haladdr = 0;
  }
  // The core PLL at 24 MHz x (mul) / 2 with post divider 1.
  void core_pll(uint32_t mul) { ASSERT_TRUE(m_.poke(sim::Rct::kBase + sim::Rct::kPllCtrl, 4, (mul - 1) << 24)); }
  sim::Machine m_;
  sim::Rct* rct_ = nullptr;
};

TEST_F(BldClocks, CoreAndApbFromTheHalMini) {
  EXPECT_EQ(tsr_mini_get_core_clock_frequency(), 132000000u);  // the power-on PLL
  EXPECT_EQ(get_core_bus_freq_hz(), 132000000u);
  EXPECT_EQ(get_apb_bus_freq_hz(), 66000000u);
  core_pll(18);
  EXPECT_EQ(get_core_bus_freq_hz(), 216000000u);
  EXPECT_EQ(get_apb_bus_freq_hz(), 108000000u);
  EXPECT_EQ(rct_boot_from(), 0x1u);  // boot type 0: NAND
}

TEST_F(BldClocks, FlashTimingAt216MHz) {
  core_pll(18);
  EXPECT_EQ(flash_timing(0, 15), 8u);
  EXPECT_EQ(flash_timing(1, 15), 7u);
  EXPECT_EQ(flash_timing(0, 0), 1u);
  EXPECT_EQ(flash_timing(1, 2), 1u);
  EXPECT_EQ(flash_timing(1, 0), 0xffffffffu);  // the subtraction is unsigned
}

TEST_F(BldClocks, UartDivisorForTheBoardsReference) {
  // The console's 115200 baud from the 24 MHz UART clock: divisor 13.
  rct_set_uart_pll();
  EXPECT_EQ(get_uart_freq_hz(), 24000000u);
  EXPECT_EQ(tsr_mini_set_sd_clock_frequency(0), -1);
}

}  // namespace
