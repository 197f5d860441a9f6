// The HAL's clock layer, operating modes and standby on the clock and reset
// block and DRAM controller models: the PLL formula, the dividers, the
// multiplier search and the full PLL write, the mode table with its flags
// and refresh setting, and standby with the DRAM in self refresh. The
// provider here keeps its state words in DRAM as the image does; the HAL
// mini is the boot images' provider.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "hal/operating_mode.h"
#include "hal/pll.h"
#include "hal/rct.h"
#include "hal/tsrhalmini.h"
#include "sim/core/machine.h"
#include "sim/soc/ddrc.h"
#include "sim/soc/rct.h"
#include "src/arch/arch.h"

namespace {

constexpr uint32_t kRct = sim::Rct::kBase, kDdrc = sim::Ddrc::kBase, kHdmi = 0x60013000u;
constexpr uint32_t kState = 0xc0100000u;  // the provider's state words, in DRAM as in the image

uint32_t load(uint32_t w) { return reg_read32(kState + 4 * w); }
void store(uint32_t w, uint32_t v) { reg_write32(kState + 4 * w, v); }

const tsr_hal kImage = {kRct,
                        kDdrc,
                        kHdmi,
                        load,
                        store,
                        tsr_pll_multiplier_table.data(),
                        tsr_pll_multiplier_table_size,
                        tsr_vout_multiplier_table.data(),
                        tsr_vout_multiplier_table_size};

// Plain storage for the HDMI block's interface word.
class Storage : public sim::RegisterBlock {
 public:
  const char* name() const override { return "storage"; }
  bool read(uint32_t off, unsigned, uint32_t& v) override {
    v = w_[(off / 4) % w_.size()];
    return true;
  }
  bool write(uint32_t off, unsigned, uint32_t v) override {
    w_[(off / 4) % w_.size()] = v;
    return true;
  }
  void reset() override { w_.fill(0); }

 private:
  std::array<uint32_t, 1024> w_{};
};

class HalClocks : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.make_current();
    rct_ = &m_.add_device<sim::Rct>(sim::Rct::kBase, sim::Rct::kBlockSize, m_);
    ddrc_ = &m_.add_device<sim::Ddrc>(sim::Ddrc::kBase, sim::Ddrc::kBlockSize, &m_.dram());
    m_.add_device<Storage>(kHdmi, 0x1000);
    reinit();
  }
  // The models and the provider's state as at power-on.
  void reinit() {
    rct_->reset();
    rct_->set_system_config(sim::Rct::kSysConfigRef24);
    rct_->hold_pll_lock(0);
    ddrc_->reset();
    init_state();
    tsr_mini_reset_state();
  }
  // The provider's state words as the stored image has them, then renewed.
  void init_state() {
    for (uint32_t p = 0; p < TSR_PLL_COUNT; ++p) {
      uint32_t row[TSR_S_PLL_ROW];
      tsr_pll_state_defaults(p, row);
      for (uint32_t w = 0; w < TSR_S_PLL_ROW; ++w) store(TSR_S_PLL_STATE + TSR_S_PLL_ROW * p + w, row[w]);
    }
    for (uint32_t p = 0; p < TSR_PLL_COUNT; ++p) tsr_init_pll_state_table(&kImage, p);
  }
  uint32_t rct(uint32_t off) const { return rct_->reg(off); }
  void set_rct(uint32_t off, uint32_t v) { rct_->set_reg(off, v); }
  uint32_t state(uint32_t pll, uint32_t w) { return load(TSR_S_PLL_STATE + TSR_S_PLL_ROW * pll + w); }

  sim::Machine m_;
  sim::Rct* rct_ = nullptr;
  sim::Ddrc* ddrc_ = nullptr;
};

TEST_F(HalClocks, ReferenceClockFollowsSystemConfigurationBit26) {
  EXPECT_EQ(tsr_get_reference_clock_frequency(&kImage), 24000000u) << "this board's crystal";
  rct_->set_system_config(0);
  EXPECT_EQ(tsr_get_reference_clock_frequency(&kImage), 27000000u);
  EXPECT_EQ(tsr_get_reference_clock_frequency(tsr_mini_hal()), 27000000u);
  rct_->set_system_config(sim::Rct::kSysConfigRef24);
  EXPECT_EQ(tsr_get_reference_clock_frequency(tsr_mini_hal()), 24000000u);
}

struct FormulaCase {
  const char* name;
  uint32_t pll;
  std::vector<std::pair<uint32_t, uint32_t>> regs;  // RCT offset, value
  uint32_t hz;
};

TEST_F(HalClocks, PllFormula) {
  const std::vector<FormulaCase> cases = {
      {"core at power-on: 24 MHz x 11 / (1 x 2)", TSR_PLL_CORE, {}, 132000000},
      {"apb: four times the post-scaler", TSR_PLL_APB, {}, 66000000},
      {"core, raw: the register once", TSR_PLL_CORE_RAW, {}, 264000000},
      {"ddr from the bootstrap's word: x 28 x 2 / 2, then / 2", TSR_PLL_DDR, {{0xdc, 0x1b111000u}}, 336000000},
      {"ddr, raw", TSR_PLL_DDR_RAW, {{0xdc, 0x1b111000u}}, 672000000},
      {"fraction counts with bit 3",
       TSR_PLL_SENSOR,
       {{0x24, (11u << 24) | (1u << 12) | (15u << 16) | 8u}, {0x28, 0x60000000u}},
       37125000},
      {"fraction ignored without bit 3",
       TSR_PLL_SENSOR,
       {{0x24, (11u << 24) | (1u << 12) | (15u << 16)}, {0x28, 0x60000000u}},
       36000000},
      {"negative fraction",
       TSR_PLL_SENSOR,
       {{0x24, (11u << 24) | (1u << 12) | (15u << 16) | 8u}, {0x28, 0xc0000000u}},
       35250000},
      {"pre-scaler divides first", TSR_PLL_VOUT, {{0x14, 44u << 24 | 9u << 16}, {0x1c, 4}}, 27000000},
      {"post-scaler", TSR_PLL_LCD, {{0xc0, 8u << 24}, {0xcc, 3}}, 72000000},
      {"powered down", TSR_PLL_LCD, {{0xc0, (8u << 24) | TSR_PLL_POWER_DOWN}}, 0},
      {"in the bit-4 pulse", TSR_PLL_LCD, {{0xc0, (8u << 24) | TSR_PLL_PULSE}}, 0},
      {"idsp post-scaler (the idsp scaler)", TSR_PLL_IDSP, {{0xe4, 18u << 24}, {0x1f4, 5}}, 91200000},
  };
  for (const FormulaCase& c : cases) {
    SCOPED_TRACE(c.name);
    reinit();
    for (auto [off, v] : c.regs) set_rct(off, v);
    EXPECT_EQ(tsr_get_pll_frequency(&kImage, c.pll), c.hz);
  }
  reinit();
  set_rct(0xe4, 18u << 24);
  set_rct(0x1f4, 5);
  EXPECT_EQ(tsr_get_pll_frequency_without_postscaler(&kImage, TSR_PLL_IDSP), 456000000u);
  EXPECT_EQ(tsr_get_arm_clock_frequency(&kImage), 456000000u) << "bit 13 clear: idsp PLL / scaler 0 (as 1)";
  rct_->set_system_config(sim::Rct::kSysConfigRef24 | TSR_SYSCONFIG_ARM_CORE);
  set_rct(0x1ec, 2);
  EXPECT_EQ(tsr_get_arm_clock_frequency(&kImage), 132000000u) << "bit 13 set: core PLL / 2";
  set_rct(0x14, 44u << 24 | 9u << 16);
  set_rct(0x1c, 4);
  EXPECT_EQ(tsr_get_hdmi_clock_frequency(&kImage), 270000000u) << "vout before out_div and post-scaler";
}

struct DividerCase {
  const char* name;
  uint32_t divider, hz;
  int result;
  uint32_t reg, got;  // register value written, frequency read back
};

TEST_F(HalClocks, DividerLimitsAndSpecials) {
  const std::vector<DividerCase> cases = {
      {"uart at the reference: value 1", TSR_DIV_UART, 24000000, 0, 1, 24000000},
      {"uart above the reference", TSR_DIV_UART, 24000001, -1, 0, 0},
      {"zero request", TSR_DIV_UART, 0, -1, 0, 0},
      {"ssi2 at the apb clock: bit 24 set", TSR_DIV_SSI2, 66000000, 0, 0x01000001u, 66000000},
      {"ssi2 13.5 MHz: 66 MHz / 4", TSR_DIV_SSI2, 13500000, 0, 0x01000004u, 16500000},
      {"adc reports half of source / value", TSR_DIV_ADC, 3000000, 0, 4, 3000000},
      {"adc 1 MHz", TSR_DIV_ADC, 1000000, 0, 12, 1000000},
      {"sd from the core PLL without post-scaler", TSR_DIV_SD, 48000000, 0, 5, 52800000},
      {"sd exactly", TSR_DIV_SD, 52800000, 0, 5, 52800000},
      {"sd divisor at 65536", TSR_DIV_SD, 4028, -1, 0, 0},
      {"sd divisor 65524", TSR_DIV_SD, 4029, 0, 65524, 4029},
      {"tick 1000 Hz", TSR_DIV_TICK, 1000, 0, 24000, 1000},
      {"tick above 3000 Hz", TSR_DIV_TICK, 3001, -1, 0, 0},
  };
  for (const DividerCase& c : cases) {
    SCOPED_TRACE(c.name);
    reinit();
    EXPECT_EQ(tsr_set_clock_frequency(&kImage, c.divider, c.hz), c.result);
    EXPECT_EQ(rct(tsr_divider_address_offset_table[c.divider]), c.reg);
    EXPECT_EQ(tsr_get_clock_frequency(&kImage, c.divider), c.got);
  }
}

TEST_F(HalClocks, CorePllChangeReappliesTheDividersItFeeds) {
  ASSERT_EQ(tsr_set_clock_frequency(&kImage, TSR_DIV_SSI, 13500000), 0);  // 66 MHz / 4
  ASSERT_EQ(tsr_set_clock_frequency(&kImage, TSR_DIV_SD, 48000000), 0);   // 264 MHz / 5
  set_rct(0x000, 21u << 24);                                              // core PLL doubled: 264 MHz core, 132 MHz apb
  tsr_reset_all_clock_dividers(&kImage);
  EXPECT_EQ(rct(0x03c), 9u) << "132 MHz / 13.5 MHz";
  EXPECT_EQ(rct(0x00c), 11u);
  EXPECT_EQ(tsr_get_clock_frequency(&kImage, TSR_DIV_SD), 48000000u);
  // The mini never remembered the uart divider: re-applying it fails and leaves it.
  set_rct(0x038, 7);
  EXPECT_EQ(tsr_reset_clock_frequency(tsr_mini_hal(), TSR_DIV_UART), -1);
  EXPECT_EQ(rct(0x038), 7u);
}

TEST(HalMultiplierTables, RowsAndSearch) {
  const auto ratio = [](const multiplier_entry& e) { return multiplier_ratio(&e); };
  ASSERT_EQ(tsr_vout_multiplier_table_size, 141u);
  ASSERT_EQ(tsr_pll_multiplier_table_size, 178u);
  for (const auto* t : {tsr_vout_multiplier_table.data(), tsr_pll_multiplier_table.data()}) {
    const uint32_t n = t == tsr_vout_multiplier_table.data() ? 141 : 178;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t s = t[i].settings;
      const double exact =
          double((s & 0x7f) + 1) * (((s >> 7) & 0xf) + 1) / ((((s >> 11) & 0xf) + 1) * double(s >> 15));
      EXPECT_EQ(ratio(t[i]), exact) << i;
      if (i) {
        EXPECT_LT(ratio(t[i - 1]), ratio(t[i])) << i;
      }
    }
  }
  const multiplier_entry* v = tsr_vout_multiplier_table.data();
  EXPECT_DOUBLE_EQ(ratio(v[0]), 1.7);
  EXPECT_DOUBLE_EQ(ratio(v[111]), 12.8);
  EXPECT_DOUBLE_EQ(ratio(v[112]), 12.9);
  EXPECT_DOUBLE_EQ(ratio(v[114]), 13.2) << "13.1 is prime: no row";
  EXPECT_EQ(v[115].settings & 0x7f, 18u) << "13.3 = 19 x 7 / 10";
  EXPECT_EQ((v[115].settings >> 7) & 0xf, 6u);
  EXPECT_DOUBLE_EQ(ratio(v[140]), 16.5);
  EXPECT_EQ(v[140].settings, 54u | 2u << 7 | 9u << 11 | 1u << 15) << "16.5 = 55 x 3 / 10";
  const multiplier_entry* p = tsr_pll_multiplier_table.data();
  EXPECT_EQ(p[0].settings, 16u | 1u << 7 | 15u << 11 | 128u << 15) << "17 x 2 / (16 x 128)";
  EXPECT_NEAR(ratio(p[0]), 0.016602, 1e-6);
  EXPECT_EQ(p[177].settings, 23u | 1u << 7 | 1u << 11 | 1u << 15) << "24 x 2 / 2";

  // Search: exact, between (nearer; ties low), above the last, below the first, empty.
  EXPECT_EQ(tsr_search_pll_multiplier_table(4.5, 141, v), 29u);
  EXPECT_EQ(tsr_search_pll_multiplier_table(4.54, 141, v), 29u);
  EXPECT_EQ(tsr_search_pll_multiplier_table(4.56, 141, v), 30u);
  EXPECT_EQ(tsr_search_pll_multiplier_table((ratio(v[28]) + ratio(v[29])) / 2, 141, v), 29u);
  EXPECT_EQ(tsr_search_pll_multiplier_table(30.0, 141, v), 141u);
  EXPECT_EQ(tsr_search_pll_multiplier_table(1.0, 141, v), 0u);
  EXPECT_EQ(tsr_search_pll_multiplier_table(2.0, 0, v), 0u);
}

TEST_F(HalClocks, SetPllFrequencyWritesTheRowAndFraction) {
  // The sensor PLL from the reference: 37.125 MHz is the row 25 x 2 / (16 x 2)
  // (1.5625) less a quarter of a step.
  ASSERT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_SENSOR, 37125000), 0);
  EXPECT_EQ(tsr_get_pll_frequency(&kImage, TSR_PLL_SENSOR), 37125000u);
  const uint32_t ctrl = rct(0x24);
  EXPECT_EQ((ctrl >> 24) & 0x7f, 24u);
  EXPECT_EQ((ctrl >> 12) & 0xf, 1u);
  EXPECT_EQ((ctrl >> 16) & 0xf, 15u);
  EXPECT_EQ(rct(0x30), 2u) << "post-scaler";
  EXPECT_TRUE(ctrl & TSR_PLL_FRACTIONAL);
  EXPECT_TRUE(ctrl & TSR_PLL_BIT20);
  EXPECT_EQ(rct(0x28), 0xc0000000u);
  EXPECT_EQ(rct(0x11c), 0x3ff10000u) << "fractional mode's last control 2";
  EXPECT_EQ(rct(0x120), 0x69300u & ~0x18u);
  EXPECT_EQ(state(TSR_PLL_SENSOR, TSR_PS_LAST), 37125000u);
  // The vout PLL through its pre-scaler of 4 (source 0): 27 MHz is row 4.5 exactly.
  ASSERT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_VOUT, 27000000), 0);
  EXPECT_EQ(rct(0x1c), 4u);
  EXPECT_EQ(rct(0x18), 0u);
  EXPECT_EQ(tsr_get_pll_frequency(&kImage, TSR_PLL_VOUT), 27000000u);
  // The audio PLL: 12.288 MHz (the DAI's master clock model rounds to the Hz).
  ASSERT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_AUDIO, 12288000), 0);
  EXPECT_NEAR(tsr_get_pll_frequency(&kImage, TSR_PLL_AUDIO), 12288000.0, 1.0);
  EXPECT_EQ(rct_->audio_hz(), 12288000u);
}

TEST_F(HalClocks, SetPllFrequencyEdgeCases) {
  // Within 1 Hz: nothing written.
  set_rct(0x13c, 0x1234);
  const uint32_t now = tsr_get_pll_frequency(&kImage, TSR_PLL_LCD);
  EXPECT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_LCD, now + 1), 0);
  EXPECT_EQ(rct(0x13c), 0x1234u);
  // 0 Hz powers down; 1 Hz then is "within 1 Hz" of 0 and leaves it down.
  EXPECT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_LCD, 0), 0);
  EXPECT_TRUE(rct(0xc0) & TSR_PLL_POWER_DOWN);
  EXPECT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_LCD, 1), 0);
  EXPECT_TRUE(rct(0xc0) & TSR_PLL_POWER_DOWN);
  // A real request powers it up again.
  EXPECT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_LCD, 27000000), 0);
  EXPECT_FALSE(rct(0xc0) & (TSR_PLL_POWER_DOWN | TSR_PLL_PULSE));
  EXPECT_EQ(tsr_get_pll_frequency(&kImage, TSR_PLL_LCD), 27000000u);
  // A PLL that does not lock: -1 after the bounded wait, the request not recorded.
  rct_->hold_pll_lock(tsr_pll_lock_mask_table[TSR_PLL_SENSOR]);
  EXPECT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_SENSOR, 54000000), -1);
  EXPECT_EQ(state(TSR_PLL_SENSOR, TSR_PS_LAST), 24000000u) << "still the output tsr_init_pll_state_table saw";
  EXPECT_EQ(tsr_get_pll_lock_status(&kImage, TSR_PLL_SENSOR), -1);
  rct_->hold_pll_lock(0);
  EXPECT_EQ(tsr_get_pll_lock_status(&kImage, TSR_PLL_SENSOR), 0);
  // Far above the last vout row the fraction cannot reach: refused, nothing written.
  const uint32_t vout_ctrl = rct(0x14);
  EXPECT_EQ(tsr_set_pll_frequency(&kImage, TSR_PLL_VOUT, 200000000), -1);
  EXPECT_EQ(rct(0x14), vout_ctrl);
}

TEST_F(HalClocks, MiniHasNoMultiplierRows) {
  const uint32_t ctrl = rct(0x000);
  EXPECT_EQ(tsr_set_pll_frequency(tsr_mini_hal(), TSR_PLL_CORE, 120000000), -1);
  EXPECT_EQ(tsr_set_pll_frequency(tsr_mini_hal(), TSR_PLL_APB, 60000000), -1);
  EXPECT_EQ(rct(0x000), ctrl);
  EXPECT_EQ(tsr_set_pll_frequency(tsr_mini_hal(), TSR_PLL_CORE, 132000001), 0) << "within 1 Hz";
  EXPECT_EQ(tsr_mini_get_core_clock_frequency(), 132000000u);
  EXPECT_EQ(tsr_mini_set_sd_clock_frequency(0), -1);
  EXPECT_EQ(tsr_mini_set_uart_clock_frequency(24000000), 0);
  EXPECT_EQ(tsr_mini_get_uart_clock_frequency(), 24000000u);
}

TEST_F(HalClocks, ClockSources) {
  EXPECT_EQ(tsr_get_clock_source(&kImage, TSR_PLL_LCD), 0u);
  EXPECT_EQ(tsr_set_clock_source(&kImage, TSR_PLL_LCD, 2, 74250000), 0);
  EXPECT_EQ(tsr_get_clock_source(&kImage, TSR_PLL_LCD), 2u);
  EXPECT_EQ(rct(0xc8), 3u) << "(74.25 MHz + 12.5 MHz) / 25 MHz";
  EXPECT_EQ(tsr_get_reference_clock_frequency_for_pll(&kImage, TSR_PLL_LCD), 74250000u);
  EXPECT_EQ(tsr_set_clock_source(&kImage, TSR_PLL_LCD, 5, 0), 0);
  EXPECT_EQ(rct(0x1d4), 1u);
  EXPECT_EQ(tsr_get_clock_source(&kImage, TSR_PLL_LCD), 5u);
  EXPECT_EQ(tsr_set_clock_source(&kImage, TSR_PLL_LCD, 4, 0), 0);
  EXPECT_EQ(tsr_get_clock_source(&kImage, TSR_PLL_LCD), 4u);
  EXPECT_EQ(tsr_set_clock_source(&kImage, TSR_PLL_VOUT, 3, 27000000), 0);
  EXPECT_EQ(rct(0x1c), 4u) << "(27 MHz + 3.125 MHz) / 6.25 MHz";
  EXPECT_EQ(tsr_get_clock_source(&kImage, TSR_PLL_VOUT), 3u);
  EXPECT_EQ(tsr_set_clock_source(&kImage, TSR_PLL_VOUT, 1, 0), -1);
  EXPECT_EQ(tsr_set_clock_source(&kImage, TSR_PLL_SENSOR, 0, 0), -1) << "no source registers";
  EXPECT_EQ(tsr_get_clock_source(&kImage, TSR_PLL_SENSOR), 0u);
  EXPECT_EQ(tsr_enable_clock_observation(&kImage, TSR_PLL_AUDIO), 0);
  EXPECT_EQ(rct(0x1e0), 19u);
  EXPECT_EQ(tsr_disable_clock_observation(&kImage), 0);
  EXPECT_EQ(rct(0x1e0), 0u);
}

struct ModeCase {
  const char* name;
  tsr_operating_mode q;
  uint32_t idsp_target, idsp_scaler, core_hz;
};

TEST_F(HalClocks, OperatingModes) {
  // The idsp PLL steps by 24 MHz: the highest step not above the target.
  const auto step = [](uint32_t target) { return target / 24000000u * 24000000u; };
  const std::vector<ModeCase> cases = {
      {"mode 0/0 with d_flag: 39 MHz is below 96 MHz, so 468 MHz / 5", {0, 0, 1, 1, 0}, 468000000, 5, 120000000},
      {"mode 0/0 without d_flag", {0, 0, 1, 0, 0}, 468000000, 12, 120000000},
      {"mode 9/0 with d_flag: the rule is not for mode 9", {0, 9, 1, 1, 1}, 528000000, 13, 120000000},
      {"mode 3/0 with d_flag: 468 / 7 is below 96 MHz", {0, 3, 1, 1, 0}, 468000000, 5, 120000000},
      {"mode 2 with u_flag: 120 MHz", {1, 2, 1, 0, 1}, 468000000, 5, 120000000},
      {"mode 10 with u_flag: stays 132 MHz", {1, 10, 1, 0, 1}, 528000000, 6, 132000000},
      {"mode 8: 80 MHz core, 72 MHz the highest integer step below", {3, 8, 1, 0, 0}, 108000000, 6, 72000000},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    reinit();
    set_rct(0xdc, 0x1b111000u);  // the DRAM PLL as the bootstrap left it: 336 MHz
    const int masked = arch_irq_masked();
    ASSERT_EQ(tsr_set_operating_mode(&kImage, &c.q), 0);
    EXPECT_EQ(tsr_get_pll_frequency_without_postscaler(&kImage, TSR_PLL_IDSP), step(c.idsp_target));
    EXPECT_EQ(rct(0x1f4) & 0xffff, c.idsp_scaler);
    EXPECT_EQ(tsr_get_pll_frequency(&kImage, TSR_PLL_CORE), c.core_hz);
    EXPECT_EQ(tsr_get_pll_frequency(&kImage, TSR_PLL_DDR), 336000000u);
    EXPECT_EQ(ddrc_->reg(0x10), 163u) << "(336,000,000 + 128,205) / 2,051,296";
    tsr_operating_mode got{};
    tsr_get_operating_mode(&kImage, &got);
    EXPECT_EQ(got.mode, c.q.mode);
    EXPECT_EQ(got.level, c.q.level);
    EXPECT_EQ(got.d_flag, c.q.d_flag);
    EXPECT_EQ(arch_irq_masked(), masked) << "masks restored";
  }
}

TEST_F(HalClocks, OperatingModesWithoutParametersAreRefused) {
  const std::vector<tsr_operating_mode> bad = {{0, 6, 1, 0, 0}, {7, 0, 1, 0, 0}, {0, 11, 1, 0, 0}, {10, 1, 1, 0, 0}};
  for (const tsr_operating_mode& q : bad) {
    reinit();
    const uint32_t core = rct(0x000), idsp = rct(0xe4);
    EXPECT_EQ(tsr_set_operating_mode(&kImage, &q), -1) << q.mode << "/" << q.level;
    EXPECT_EQ(rct(0x000), core);
    EXPECT_EQ(rct(0xe4), idsp);
    tsr_operating_mode got{1, 1, 1, 1, 1};
    tsr_get_operating_mode(&kImage, &got);
    EXPECT_EQ(got.mode + got.level, 0u);
  }
}

TEST_F(HalClocks, AdjustStopsAtTheMultipliersEnds) {
  adjust_pll_frequency(&kImage, TSR_PLL_IDSP, 1000000);  // below 24 MHz x 1
  EXPECT_EQ((rct(0xe4) >> 24) & 0x7f, 0u);
  set_rct(0xe4, 100u << 24);
  adjust_pll_frequency(&kImage, TSR_PLL_IDSP, 3500000000u);  // above 24 MHz x 128
  EXPECT_EQ((rct(0xe4) >> 24) & 0x7f, 127u);
}

TEST_F(HalClocks, CacheRegionLocking) {
  sim::Cp15& cp = m_.cp15();
  alignas(32) static uint8_t region[4096];
  const uintptr_t a = reinterpret_cast<uintptr_t>(region);
  EXPECT_EQ(tsr_lock_icache_region(a, 4065), -1);
  EXPECT_EQ(cp.icache_lockdown(), 0u) << "nothing changed";
  const unsigned before = cp.counters().icache_prefetch_lines;
  EXPECT_EQ(tsr_lock_icache_region(a + 16, 64), 0);
  EXPECT_EQ(cp.counters().icache_prefetch_lines - before, 3u) << "a region starting mid-line locks that line";
  EXPECT_EQ(cp.icache_lockdown(), 0xfffffff1u);
  EXPECT_EQ(tsr_lock_icache_region(a, 32), -1) << "a way is locked";
  EXPECT_EQ(tsr_unlock_icache_ways(), 0);
  EXPECT_EQ(cp.icache_lockdown(), 0xfffffff0u);
  EXPECT_EQ(tsr_lock_dcache_region(a, 1024), 0);
  EXPECT_EQ(cp.dcache_lockdown(), 0xfffffff1u);
  EXPECT_EQ(tsr_lock_dcache_region(a, 1024), -1);
  EXPECT_EQ(tsr_unlock_dcache_ways(), 0);
  EXPECT_EQ(tsr_enter_dram_self_refresh(&kImage), 0u);
  EXPECT_TRUE(ddrc_->in_self_refresh());
}

TEST_F(HalClocks, StandbyKeepsOffTheDramWhileItSelfRefreshes) {
  // Standby on the simulated core: the wake-up is an interrupt line raised
  // 5 ms later. While the DRAM self-refreshes it answers nothing: one
  // access of the routine would be a data abort, and the core halts.
  uint32_t sensor = 0, idsp_ctrl = 0, core_ctrl = 0;
  bool asleep_checked = false, dram_silent = false, no_pointer = false, ramped = false;
  int result = 1;
  m_.power_on([&] {
    init_state();  // DRAM is new at power-on
    const tsr_operating_mode mode0 = {2, 0, 1, 0, 0};
    EXPECT_EQ(tsr_set_operating_mode(&kImage, &mode0), 0);
    set_rct(0x024, (11u << 24) | (1u << 12) | (15u << 16));  // sensor 36 MHz
    set_rct(0x050, 2);                                       // USB interface on
    sensor = tsr_get_pll_frequency(&kImage, TSR_PLL_SENSOR);
    idsp_ctrl = rct(0xe4);
    core_ctrl = rct(0x000);
    store(TSR_S_CLOCK_FREQ + 20, 0x5a5a5a5au);  // a word of the provider's in DRAM
    const tsr_operating_mode q = {0, TSR_OPMODE_STANDBY, 1, 0, 0};
    result = tsr_set_operating_mode(&kImage, &q);
    no_pointer = dram_ptr(kState) != nullptr;
    m_.cpu().set_irq_source(0, false);
    for (;;) arch_wait_for_interrupt();
  });
  m_.clock().schedule_in(5000, [&] {
    uint32_t v = 0;
    asleep_checked = true;
    dram_silent = !m_.peek(kState, 4, v) && ddrc_->in_self_refresh();
    ramped = ((rct(0xe4) >> 24) & 0x7f) == 2 && ((rct(0x000) >> 24) & 0x7f) == 2;
    m_.cpu().set_irq_source(0, true);
  });
  EXPECT_EQ(m_.run_for(20000, [&] { return result != 1; }), sim::RunResult::Condition) << m_.last_report();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(asleep_checked);
  EXPECT_TRUE(dram_silent) << "the DRAM answered during self refresh";
  EXPECT_TRUE(ramped) << "idsp and core PLLs ramped down to multiplier 3";
  EXPECT_TRUE(no_pointer) << "DRAM usable again after standby";
  EXPECT_EQ(ddrc_->self_refreshes(), 1u);
  EXPECT_FALSE(ddrc_->in_self_refresh());
  EXPECT_EQ(load(TSR_S_CLOCK_FREQ + 20), 0x5a5a5a5au);
  EXPECT_EQ(rct(0xe4), idsp_ctrl | TSR_PLL_BIT20);
  EXPECT_EQ((rct(0x000) >> 24) & 0x7f, (core_ctrl >> 24) & 0x7f);
  EXPECT_EQ(tsr_get_pll_frequency(&kImage, TSR_PLL_SENSOR), sensor) << "the PLL restored";
  EXPECT_EQ(rct(0x050) & 2u, 2u) << "the USB interface restored";
  EXPECT_EQ(rct(0x22c), 1u);
  EXPECT_EQ(m_.cp15().icache_lockdown(), 0xfffffff0u);
  EXPECT_EQ(m_.cp15().dcache_lockdown(), 0xfffffff0u);
  tsr_operating_mode got{};
  tsr_get_operating_mode(&kImage, &got);
  EXPECT_EQ(got.mode, 0u) << "standby leaves the mode state";
  EXPECT_EQ(got.level, 2u);
}

}  // namespace
