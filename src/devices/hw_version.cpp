// The board's hardware version (see hw_version.h).
#include "src/devices/hw_version.h"

#include "src/base/app_log.h"
#include "src/drivers/adc.h"

// Samples an ADC channel, sorts the reading into one of three board versions and keeps the result
// in a global that gyro.cpp reads for its axis mapping.
uint32_t gn_HW_Version;

namespace {

constexpr uint32_t kHwVersionChannel = 3;

}  // namespace

extern "C" {

uint32_t bsp_hw_version_of(uint32_t adc_value) {
  if (adc_value >= 850) return 1;
  if (adc_value >= 400) return 2;
  return 0;
}

uint32_t bsp_read_hw_version(void) {
  // A read that stores nothing yields version 0.
  uint32_t value = 0;
  adc_read_channel(kHwVersionChannel, &value);
  app_dbg_printf(APP_DBG_DEVINIT, "adc = %d", static_cast<int>(value));
  gn_HW_Version = bsp_hw_version_of(value);
  app_dbg_printf(APP_DBG_DEVINIT, "gn_HW_Version = %d", static_cast<int>(gn_HW_Version));
  return gn_HW_Version;
}

}  // extern "C"
