// The status LEDs (see hxc_led.h).
#include "src/app/hxc/hxc_led.h"

#include "src/base/app_log.h"
#include "src/drivers/gpio.h"

namespace {

// Drives three LED lines and records their levels in g_led. The working setters go through drive,
// which writes the pin, counts the call and returns the level to store; HXC_Led_Set_Mode combines
// two of them from a table.
HXC_LED_STATE g_led = {1, 1, 1, 0};

uint32_t drive(uint32_t pin, uint32_t level) {
  // Any level but 1 is stored as 0, so a caller's 1 - level toggle stays within 0 and 1.
  const uint32_t v = level == 1 ? 1 : 0;
  gpio_config(pin, GPIO_MODE_OUTPUT);
  if (v) {
    gpio_set(pin);
  } else {
    gpio_clr(pin);
  }
  ++g_led.changes;
  return v;
}

}  // namespace

extern "C" {

void HXC_Led_Set(uint32_t level) { g_led.led93 = drive(HXC_LED_GPIO_93, level); }

void HXC_Led_Set2(uint32_t level) { g_led.led92 = drive(HXC_LED_GPIO_92, level); }

void HXC_Led_SetSelf(uint32_t level) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Led_SetSelf(%d)", static_cast<int>(level));
  g_led.self = drive(HXC_LED_GPIO_SELF, level);
}

void HXC_Led_Set4(uint32_t level) { (void)level; }

void HXC_Led_Set_Mode(int mode) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Led_Set_Mode(%d)", mode);
  static constexpr uint32_t kLevels[5][2] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}, {1, 1}};
  if (mode < 0 || mode > 4) return;
  HXC_Led_Set(kLevels[mode][0]);
  HXC_Led_Set2(kLevels[mode][1]);
}

const HXC_LED_STATE* HXC_Led_State(void) { return &g_led; }

void HXC_Led_Reset(void) { g_led = HXC_LED_STATE{1, 1, 1, 0}; }

}  // extern "C"
