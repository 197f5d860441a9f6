// Board hooks: hardware version from the ADC reading, pin sequences, logs.
#include "src/init/board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel.h"
#include "sim/core/machine.h"
#include "sim/soc/pwc.h"
#include "src/app/input/app_button.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/drivers/gpio.h"
#include "tests/init/init_rig.h"

namespace {

TEST(Board, HardwareVersionFromAdc) {
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {{0, 0}, {399, 0}, {400, 2}, {849, 2}, {850, 1}, {1023, 1}};
  for (const auto& [adc, version] : cases) EXPECT_EQ(bsp_hw_version_of(adc), version) << adc;
}

struct PinState {
  uint32_t pin;
  int output;  // 1 software output, 0 input
  int level;   // for outputs: the driven level
};

std::vector<std::string> pin_errors(const std::vector<PinState>& want) {
  std::vector<std::string> errors;
  for (const PinState& p : want) {
    uint8_t hw = 9, level = 9, out = 9;
    gpio_get_status(p.pin, &hw, &level, &out);
    if (out != p.output || (p.output && level != p.level))
      errors.push_back("pin " + std::to_string(p.pin) + ": output " + std::to_string(out) + " level " +
                       std::to_string(level));
  }
  return errors;
}

// The ADC block of the rig (mapped here when the rig has none).
sim::Pwc& adc_of(harness::KernelRig& rig) {
  sim::Machine& m = rig.machine();
  if (auto* p = dynamic_cast<sim::Pwc*>(m.bus().find(sim::Pwc::kBase))) return *p;
  sim::Pwc& p = m.own<sim::Pwc>(m);
  p.map(m.bus());
  return p;
}

TEST(Board, InitReadsTheVersionAndSequencesPins) {
  // The resistor divider's reading on channel 3 around both thresholds.
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {{399, 0}, {400, 2}, {849, 2}, {850, 1}};
  for (const auto& [level, version] : cases) {
    SCOPED_TRACE(level);
    std::vector<std::string> errors;
    uint64_t elapsed_us = 0;
    harness::KernelRig rig;
    sim::Pwc& adc = adc_of(rig);
    ASSERT_EQ(initrig::run(
                  [&] {
                    adc.set_level(3, level);
                    app_dbg_set_mask(0xffffffffu);
                    gn_HW_Version = 7;
                    const uint64_t t0 = sim::Machine::current()->now();
                    bsp_init();
                    elapsed_us = sim::Machine::current()->now() - t0;
                    errors = pin_errors({{59, 1, 1}, {56, 1, 0}, {83, 1, 1}, {13, 0, 0}, {12, 0, 0}});
                    printk_flush();
                  },
                  10 * sim::kSec, &rig),
              sim::RunResult::Condition)
        << rig.report();
    for (const std::string& e : errors) ADD_FAILURE() << e;
    EXPECT_EQ(gn_HW_Version, version);
    EXPECT_GE(elapsed_us, 50'000u);  // 5 + 30 + 5 + 10 ms of waits
    const std::string log = initrig::console_text();
    for (const std::string& want : {std::string("[bsp_init()]"), "[adc = " + std::to_string(level) + "]",
                                    "[gn_HW_Version = " + std::to_string(version) + "]"})
      EXPECT_NE(log.find(want), std::string::npos) << want << " in " << log;
  }
}

TEST(Board, PostPeripheralPinsAndOtherHooks) {
  std::vector<std::string> errors;
  uint32_t timing = 0;
  int app = -1;
  harness::KernelRig rig;
  ASSERT_EQ(initrig::run(
                [&] {
                  app_dbg_set_mask(0xffffffffu);
                  hook_maintask_post_peripheral_init();
                  errors =
                      pin_errors({{26, 1, 1}, {25, 1, 1}, {27, 1, 1}, {58, 0, 0}, {61, 1, 0}, {60, 1, 1}, {54, 1, 0},
                                  {23, 1, 0}, {24, 1, 0}, {38, 1, 0}, {7, 0, 0},  {46, 0, 0}, {36, 0, 0}, {94, 0, 0},
                                  {28, 1, 1}, {50, 1, 1}, {92, 1, 1}, {93, 1, 1}, {40, 1, 1}, {47, 0, 0}});
                  hook_maintask_post_ui_init();
                  timing = app_button_get_interval();
                  app = app_bsp_init();
                  bsp_link_codec();
                  printk_flush();
                },
                10 * sim::kSec, &rig),
            sim::RunResult::Condition);
  for (const std::string& e : errors) ADD_FAILURE() << e;
  EXPECT_EQ(timing, 300u);
  EXPECT_EQ(app, 0);
  EXPECT_EQ(bsp_codec_link.bus.if_type, 0u);
  EXPECT_EQ(bsp_codec_link.bus.i2c_bus, 2u);
  EXPECT_EQ(bsp_codec_link.bus.i2c_addr, 0x34u);
  EXPECT_EQ(bsp_codec_link.reg_count, 58u);
  const std::string log = initrig::console_text();
  for (const char* want : {"[hook_maintask_post_peripheral_init()]", "[hook_maintask_post_ui_init()]",
                           "[app_bsp_init()]", "[bsp_link_codec(ENABLE_WM8978_CODEC)]"})
    EXPECT_NE(log.find(want), std::string::npos) << want << " in " << log;
}

}  // namespace
