// The device layer's power, switch and boot-check functions (see hxc_power.h).
#include "src/app/hxc_power.h"

#include "kernel.h"
#include "src/app/app_msg.h"
#include "src/app/app_record.h"
#include "src/app/hxc_button.h"
#include "src/app/hxc_led.h"
#include "src/app/hxc_usb_cmd.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/iav/iav_cmd.h"
#include "src/drivers/adc.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"

namespace {

constexpr uint32_t kGpioDcIn = 47, kGpioDcDetect = 28, kGpioCover = 29;
constexpr uint32_t kAdcBattery = 0, kAdcDcIn = 1;
constexpr uint32_t kBatteryLowAdc = 518, kDcInAdc = 800;

// Logical switch id -> GPIO (-1: reads 1 without a GPIO).
struct SwitchRow {
  int id;
  int gpio;
  bool inverted;
};
constexpr SwitchRow kSwitches[] = {{15, 31, false}, {16, 84, false}, {17, 95, false}, {18, 43, false},
                                   {19, 42, false}, {22, 30, true},  {23, 62, false}, {24, 29, false},
                                   {26, 41, false}, {27, 74, false}, {28, 82, false}, {29, 37, false}};

uint16_t level_of(uint32_t gpio) {
  uint16_t v = 0;
  gpio_get(gpio, &v);
  return v;
}

uint32_t adc_reading(uint32_t ch) {
  uint32_t v = 0;
  adc_read_channel(ch, &v);
  return v;
}

void post_event(uint32_t code, uint32_t, uint32_t) { app_msg_send(code); }

void power_off_now() {
  HXC_Led_Set(1);
  HXC_Led_Set2(1);
  printk("=========================");
  printk("======= Power Off =======");
  printk("=========================");
  dly_tsk(30);
  // What led here reaches the console before the power goes.
  printk_flush();
  pwc_power_off();
}

}  // namespace

extern "C" {

int HXC_Check_Button_Status(int id) {
  int level = 1;
  for (const SwitchRow& r : kSwitches) {
    if (r.id == id) {
      level = level_of(static_cast<uint32_t>(r.gpio));
      if (r.inverted) level = 1 - level;
      break;
    }
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_Check_Button_Status(%d) = %d", id, level);
  return level;
}

int HXC_Check_PowerKey_Status(void) {
  const int key = HXC_Check_Button_Status(HXC_SW_POWER), cover = HXC_Check_Button_Status(HXC_SW_COVER);
  int status = 0;
  if (key == 1 && cover == 0) status = 1;
  if (key == 1 && cover == 1) status = 2;
  if (key == 0 && cover == 1) status = 3;
  app_dbg_printf(APP_DBG_FUNC, "%d = HXC_Check_PowerKey_Status", status);
  return status;
}

int HXC_Check_DC_In(void) {
  bool dc = level_of(kGpioDcIn) == 1;
  if (!dc) {
    gpio_config(kGpioDcDetect, GPIO_MODE_OUTPUT);
    gpio_set(kGpioDcDetect);
    dc = adc_reading(kAdcDcIn) >= kDcInAdc;
  }
  if (dc) {
    gsSysStatus.power_src = 1;
    gsSysStatus.battery_level = 3;
  } else {
    gsSysStatus.power_src = 0;
  }
  return dc ? 1 : 0;
}

void HXC_Set_PowerOff(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Set_PowerOff()");
  for (;;) power_off_now();
}

void HXC_Check_Usb_Boot(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Check_Usb_Boot()");
  iav_cmd_cb_register(post_event);
  app_sys_status_t& s = gsSysStatus;
  if (hxc_usb_check_connection() == -1) {
    s.BootUsb = s.BootAdapter = 0;
  } else if (HXC_Check_DC_In() == 1) {
    s.BootAdapter = 1;
    s.BootUsb = 0;
  } else {
    s.BootUsb = 1;
    s.BootAdapter = 0;
  }
  app_dbg_printf(APP_DBG_INFO, "BootUsb=%d", static_cast<int>(s.BootUsb));
  app_dbg_printf(APP_DBG_INFO, "BootAdapter=%d", static_cast<int>(s.BootAdapter));
}

void HXC_Check_Battery_Low_Boot(void) {
  app_sys_status_t& s = gsSysStatus;
  const uint32_t adc = adc_reading(kAdcBattery);
  s.BootLowBattery = 0;
  if (adc < kBatteryLowAdc && s.BootUsb == 0 && HXC_Check_DC_In() == 0) {
    s.BootLowBattery = 1;
    app_dbg_printf(APP_DBG_ERR, "HXC_Check_Battery_Low_Boot() : adc = %d, BootLowBattery = %d", static_cast<int>(adc),
                   static_cast<int>(s.BootLowBattery));
    dly_tsk(150);
    HXC_Set_PowerOff();
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_Check_Battery_Low_Boot() : adc = %d, BootLowBattery = %d", static_cast<int>(adc),
                 static_cast<int>(s.BootLowBattery));
}

void HXC_Check_CoverSW_Close_Boot(void) {
  app_sys_status_t& s = gsSysStatus;
  gpio_config(kGpioCover, GPIO_MODE_INPUT);
  s.cover_at_boot = 0;
  if (HXC_Check_Button_Status(HXC_SW_COVER) == 0 && s.BootUsb == 0 && s.BootAdapter == 0) {
    s.cover_at_boot = 1;
    app_dbg_printf(APP_DBG_ERR, "HXC_Check_CoverSW_Close_Boot() = %d", static_cast<int>(s.cover_at_boot));
    dly_tsk(150);
    HXC_Set_PowerOff();
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_Check_CoverSW_Close_Boot() = %d", static_cast<int>(s.cover_at_boot));
}

void HXC_Init_Global_Variable(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Init_Global_Variable()");
  HXC_Button_Disable(0);
}

int app_msg_is_key(uint32_t word) { return (word >> 16) == 0xf000u ? 1 : 0; }

}  // extern "C"
