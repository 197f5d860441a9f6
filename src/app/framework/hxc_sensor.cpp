// The device layer's sensor queries (see hxc_sensor.h).
#include "src/app/framework/hxc_sensor.h"

#include "src/app/framework/app_record.h"
#include "src/base/app_log.h"

namespace {
// Translates between menu choices and resolution codes through small fixed tables, falling back to
// entry 0 for unknown input, and records the standby state in gsSysStatus.
constexpr uint32_t kVideo[HXC_VIDEO_MENU_CHOICES] = {2, 7, 8, 14};
constexpr uint32_t kSlowMotion = 21;
constexpr uint32_t kStill[HXC_STILL_MENU_CHOICES] = {8, 5, 6};
}  // namespace

extern "C" {

uint32_t HXC_Sensor_Get_Video_Resolution(uint32_t idx) { return kVideo[idx < HXC_VIDEO_MENU_CHOICES ? idx : 0]; }

uint32_t HXC_Sensor_Get_Slow_Motion_Resolution(void) { return kSlowMotion; }

uint32_t HXC_Sensor_Get_Still_Resolution(uint32_t idx) { return kStill[idx < HXC_STILL_MENU_CHOICES ? idx : 0]; }

// Code 9 is accepted as a second code for index 0, next to the table's 8.
uint32_t HXC_Sensor_Get_Still_Index(uint32_t code) {
  for (uint32_t i = 0; i < HXC_STILL_MENU_CHOICES; ++i)
    if (kStill[i] == code || (i == 0 && code == 9)) return i;
  return 0;
}

// A result of 0 means either code 2 or an unknown code; the slow-motion code 21 is not in the
// table and gives 0 too.
uint32_t HXC_Sensor_Get_Video_Index(uint32_t code) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Sensor_Get_Video_Index(%d)", static_cast<int>(code));
  app_dbg_printf(APP_DBG_FUNC, "%d / %d", 264, 8);  // the sensor's video mode table: 33 entries of 8 bytes
  for (uint32_t i = 0; i < HXC_VIDEO_MENU_CHOICES; ++i)
    if (kVideo[i] == code) return i;
  return 0;
}

// A repeated request changes and logs nothing, and a value other than 0 or 1 is ignored.
void HXC_Vin_Set_Sensor_Standby(int on) {
  if (on == 1 && gsSysStatus.sensor_standby == 0) {
    app_dbg_printf(APP_DBG_INFO, "sensor standby");
    gsSysStatus.sensor_standby = 1;
  } else if (on == 0 && gsSysStatus.sensor_standby != 0) {
    app_dbg_printf(APP_DBG_INFO, "sensor operation");
    gsSysStatus.sensor_standby = 0;
  }
}

}  // extern "C"
