// The status LEDs (see hxc_led.h).
#include "src/app/hxc_led.h"

#include "src/base/app_log.h"

namespace {
HXC_LED_STATE g_led = {1, 1, 1, 0};
}  // namespace

extern "C" {

void HXC_Led_Set(uint32_t level) {
  g_led.led93 = level == 1 ? 1 : 0;
  ++g_led.changes;
}

void HXC_Led_Set2(uint32_t level) {
  g_led.led92 = level == 1 ? 1 : 0;
  ++g_led.changes;
}

void HXC_Led_SetSelf(uint32_t level) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Led_SetSelf(%d)", static_cast<int>(level));
  g_led.self = level == 1 ? 1 : 0;
  ++g_led.changes;
}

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
