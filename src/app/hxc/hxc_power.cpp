// The device layer's power, charger, switch and boot-check functions (see
// hxc_power.h).
#include "src/app/hxc/hxc_power.h"

#include "kernel.h"
#include "src/app/framework/app_async.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/input/hxc_button.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/hxc/hxc_pcba.h"
#include "src/app/hxc/hxc_usb_cmd.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/drivers/adc.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/iav/iav_cmd.h"

namespace {

// Reads the switches, the supply and the battery, drives the charger lines, and runs the boot
// checks and the power-off sequence. The boot checks work together through gsSysStatus:
// HXC_Check_Usb_Boot fills BootUsb and BootAdapter, which the low-battery and closed-cover checks
// build on, so it has to run before them. Both of those can end in HXC_Set_PowerOff, which asks
// the asynchronous manager to shut down, takes the answer from the application's message queue and
// cuts the power whatever the answer was.
constexpr uint32_t kGpioDcIn = 47, kGpioDcDetect = 28, kGpioCover = 29, kGpioChargeStatus = 7;
constexpr uint32_t kGpioChg38 = 38, kGpioChg24 = 24, kGpioChg23 = 23;
constexpr uint32_t kAdcBattery = 0, kAdcDcIn = 1;

// Logical switch id -> GPIO.
struct SwitchRow {
  int id;
  int gpio;
  bool inverted;
};
// The ids have gaps, so rows are searched by id and not indexed. Id 22 is the one inverted row: a
// low GPIO 30 reads as 1.
constexpr SwitchRow kSwitches[] = {{15, 31, false}, {16, 84, false}, {17, 95, false}, {18, 43, false},
                                   {19, 42, false}, {22, 30, true},  {23, 62, false}, {24, 29, false},
                                   {26, 41, false}, {27, 74, false}, {28, 82, false}, {29, 37, false}};

// Charger lines per mode: 38, 24, 23.
struct ChargeRow {
  const char* name;
  uint8_t l38, l24, l23;
};
// Indexed directly by mode, so the rows must stay in the order of HXC_CHARGE_USB (0) to
// HXC_CHARGE_DC_DETECT (4).
constexpr ChargeRow kCharge[] = {
    {"USB", 1, 0, 0}, {"USB slow", 0, 0, 1}, {"Adapter", 1, 0, 0}, {"Adapter fast", 0, 1, 0}, {"DC Detect", 0, 0, 0}};

bool g_quiet;

uint16_t level_of(uint32_t gpio) {
  // Preset to low, because the result of gpio_get is not looked at.
  uint16_t v = 0;
  gpio_get(gpio, &v);
  return v;
}

void drive(uint32_t gpio, uint32_t level) {
  gpio_config(gpio, GPIO_MODE_OUTPUT);
  if (level) {
    gpio_set(gpio);
  } else {
    gpio_clr(gpio);
  }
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
  HXC_Power_Cut();
}

// Waits for the answer to the shutdown request: true when the drives were
// written back, false when it failed or no answer came in time. A
// completion word of an operation posted before the shutdown is not the
// shutdown's answer: the wait goes on.
bool shutdown_answered() {
  SYSTIM start{};
  get_tim(&start);
  for (;;) {
    SYSTIM now{};
    get_tim(&now);
    // The time left counts from the start of the wait, so other words cannot prolong it: one that
    // arrives after 4000 ms leaves 6000 ms, not a new 10000.
    const int32_t left = HXC_POWEROFF_WAIT_MS - static_cast<int32_t>(now.ltime - start.ltime);
    if (left <= 0) return false;
    uint32_t w = 0;
    if (app_msg_receive_timeout(&w, left) != E_OK) return false;
    app_dbg_printf(APP_DBG_FUNC, "msg = %08X", static_cast<unsigned>(w));
    if (w != HMSG_ASYNC_OPR_FINISH && w != HMSG_ASYNC_OPR_FAILED) continue;
    // The word only tells that some operation ended; the manager's shutdown state decides whether
    // it was this one.
    const int st = app_async_shutdown_state();
    if (st == APP_ASYNC_SHUTDOWN_DONE) return true;
    if (st == APP_ASYNC_SHUTDOWN_FAILED) return false;
  }
}

}  // namespace

extern "C" {

// HXC_Init_Global_Variable clears this, so a value set before that call is lost.
uint32_t bBatteryLowPowerOff;

int HXC_GPIO_Get_Status(int id) {
  for (const SwitchRow& r : kSwitches) {
    if (r.id != id) continue;
    const int level = level_of(static_cast<uint32_t>(r.gpio)) ? 1 : 0;
    return r.inverted ? 1 - level : level;
  }
  // 1 is the level of a key that is not pressed, so an unknown id does not look like a key press.
  return 1;
}

int HXC_Check_Button_Status(int id) {
  const int level = HXC_GPIO_Get_Status(id);
  if (!g_quiet) app_dbg_printf(APP_DBG_FUNC, "HXC_Check_Button_Status(%d) = %d", id, level);
  return level;
}

void HXC_Button_Status_Quiet(int quiet) { g_quiet = quiet != 0; }

int HXC_Check_PowerKey_Status(void) {
  // Key 0 with cover 0 matches none of the cases below and leaves the status at 0.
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
    // The detect line must be high before channel 1 is converted, and it stays high afterwards
    // until HXC_DCIn_Detect_Enable lowers it. A reading of 800 counts as external power, 799 does
    // not.
    gpio_config(kGpioDcDetect, GPIO_MODE_OUTPUT);
    gpio_set(kGpioDcDetect);
    dc = adc_reading(kAdcDcIn) >= HXC_DC_IN_ADC;
  }
  if (dc) {
    gsSysStatus.power_src = 1;
    gsSysStatus.battery_level = 3;
  } else {
    // battery_level keeps its last value here; only external power forces it to 3.
    gsSysStatus.power_src = 0;
  }
  return dc ? 1 : 0;
}

void HXC_DCIn_Detect_Enable(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_DCIn_Detect_Enable(%d)", on);
  // Only the value 1 switches the line on; 2, for example, drives it low.
  drive(kGpioDcDetect, on == 1 ? 1 : 0);
}

uint32_t HXC_Get_Battery_ADC(void) { return adc_reading(kAdcBattery); }

void HXC_BattCharge_Set_Mode(int mode) {
  if (mode < HXC_CHARGE_USB || mode > HXC_CHARGE_DC_DETECT) return;
  const ChargeRow& r = kCharge[mode];
  app_dbg_printf(APP_DBG_INFO, "HXC_BattCharge_Set_Mode() : %s", r.name);
  if (mode == HXC_CHARGE_ADAPTER_FAST) {
    drive(kGpioChg38, r.l38);
    drive(kGpioChg23, r.l23);
    drive(kGpioChg24, r.l24);
    return;
  }
  drive(kGpioChg38, r.l38);
  drive(kGpioChg24, r.l24);
  drive(kGpioChg23, r.l23);
}

int HXC_Charge_Get_Status(void) {
  gpio_config(kGpioChargeStatus, GPIO_MODE_INPUT);
  return level_of(kGpioChargeStatus);
}

int HXC_Charger_Get_Status(void) { return HXC_Charge_Get_Status() ? 1 : 0; }

void HXC_Set_PowerOff(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Set_PowerOff()");
  for (int i = 0; i < HXC_POWEROFF_TRIES; ++i) {
    // A non-zero result ends the tries without waiting for an answer, and the power goes off
    // directly. Otherwise the waits add up to at most 3 x 10 s.
    if (APP_async_cmd(APP_ASYNC_SHUTDOWN, 0, 0) != 0) break;
    if (shutdown_answered()) break;
    if (i + 1 == HXC_POWEROFF_TRIES) printk("HXC_Set_PowerOff: the drives could not be written back, power off");
  }
  // The cut is repeated if the power stays on, so callers may rely on this function not returning.
  for (;;) {
    power_off_now();
    dly_tsk(100);
  }
}

void HXC_Check_Usb_Boot(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Check_Usb_Boot()");
  iav_cmd_cb_register(post_event);
  app_sys_status_t& s = gsSysStatus;
  // At most one of the two flags ends up 1. External power is looked at only with a USB
  // connection, so without one power_src is not updated here.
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

int HXC_Check_Battery_Low_Boot(int power_off) {
  app_sys_status_t& s = gsSysStatus;
  const uint32_t adc = HXC_Get_Battery_ADC();
  s.BootLowBattery = 0;
  // The DC check stands last because it drives GPIO 28 and updates power_src; it runs only for a
  // low battery without USB boot. 517 counts are low, 518 are not.
  if (adc < HXC_BATTERY_LOW_BOOT_ADC && s.BootUsb == 0 && HXC_Check_DC_In() == 0) {
    s.BootLowBattery = 1;
    app_dbg_printf(APP_DBG_ERR, "HXC_Check_Battery_Low_Boot() : adc = %d, BootLowBattery = %d", static_cast<int>(adc),
                   static_cast<int>(s.BootLowBattery));
    if (power_off) {
      dly_tsk(150);
      HXC_Set_PowerOff();
    }
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_Check_Battery_Low_Boot() : adc = %d, BootLowBattery = %d", static_cast<int>(adc),
                 static_cast<int>(s.BootLowBattery));
  return static_cast<int>(s.BootLowBattery);
}

void HXC_Check_CoverSW_Close_Boot(void) {
  app_sys_status_t& s = gsSysStatus;
  gpio_config(kGpioCover, GPIO_MODE_INPUT);
  s.cover_at_boot = 0;
  if (HXC_Check_Button_Status(HXC_SW_COVER) == 0 && s.BootUsb == 0 && s.BootAdapter == 0) {
    // Set before the power-off call, which does not return; the log line at the end is therefore
    // reached only with the value 0.
    s.cover_at_boot = 1;
    app_dbg_printf(APP_DBG_ERR, "HXC_Check_CoverSW_Close_Boot() = %d", static_cast<int>(s.cover_at_boot));
    dly_tsk(150);
    HXC_Set_PowerOff();
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_Check_CoverSW_Close_Boot() = %d", static_cast<int>(s.cover_at_boot));
}

void HXC_Init_Global_Variable(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Init_Global_Variable()");
  bBatteryLowPowerOff = 0;
  HXC_Button_Disable(0);
  HXC_PCBA_Init_Param();
  // This mode drives all three charger lines low, the state they keep until another mode is set.
  HXC_BattCharge_Set_Mode(HXC_CHARGE_DC_DETECT);
}

// The lower 16 bits do not matter: 0xf0000005 gives 1, 0xc3000005 gives 0.
int app_msg_is_key(uint32_t word) { return (word >> 16) == 0xf000u ? 1 : 0; }

void HXC_Power_Cut(void) {
  printk("=========================");
  printk("======= Power Off =======");
  printk("=========================");
  dly_tsk(30);
  // What led here reaches the console before the power goes.
  printk_flush();
  pwc_power_off();
}

}  // extern "C"
