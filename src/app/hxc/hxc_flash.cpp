// The device layer's flash strobe (see hxc_flash.h).
#include "src/app/hxc/hxc_flash.h"

#include "kernel.h"
#include "src/app/hxc/app_img.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/drivers/gpio.h"
#include "src/ui/menu.h"

namespace {

// Drives the strobe's GPIO lines and decides from the flash preference, the power source and the
// battery level whether it may charge. HXC_Flash_ReCharge holds that decision, and HXC_Flash_Close
// ends in it. Every change of the charge line passes through HXC_Flash_Set_Charge, which keeps
// g_charge in step with the pin; HXC_Flash_Is_Ready relies on that to know whether it must charge
// for itself. The screens are reached through g_hooks, with the table and the hook checked for
// null first.
const hxc_flash_hooks_t* g_hooks = nullptr;

constexpr uint8_t kMenuFlashOff = 2;
constexpr int kWarningSound = 4;

uint32_t g_charge;  // 1 while the charge-enable line is driven high

void drive(uint32_t pin, int on) {
  gpio_config(pin, GPIO_MODE_OUTPUT);
  if (on) {
    gpio_set(pin);
  } else {
    gpio_clr(pin);
  }
}

uint32_t flash_mode() { return hxc_pref_get(pref_flash); }

// The level starts at 0, so a read that stores nothing counts as not ready.
int ready_line() {
  gpio_config(HXC_FLASH_GPIO_READY, GPIO_MODE_INPUT);
  uint16_t v = 0;
  gpio_get(HXC_FLASH_GPIO_READY, &v);
  return v;
}

// A short busy loop between the edges of one pre-flash pulse.
volatile uint32_t g_spin;
// The volatile counter keeps the compiler from dropping the loop; the pulse width therefore
// depends on the CPU speed.
void pulse_gap() {
  for (int i = 0; i < 10; ++i) g_spin = g_spin + 1u;
}

}  // namespace

extern "C" {

// Only the pointer is kept, so the table must outlive its use here.
void hxc_flash_set_hooks(const hxc_flash_hooks_t* hooks) { g_hooks = hooks; }

void HXC_Flash_Set_Charge(int on) {
  g_charge = on ? 1 : 0;
  drive(HXC_FLASH_GPIO_CHARGE, on);
}

void HXC_Flash_Charge(int on) { HXC_Flash_Set_Charge(on); }

uint32_t HXC_Flash_Charge_State(void) { return g_charge; }

namespace {
hxc_flash_timing_t g_timing = {30, 500};
}  // namespace

void HXC_Flash_Set_Timing(uint32_t duration_us, uint32_t delay_us) { g_timing = {duration_us, delay_us}; }

const hxc_flash_timing_t* HXC_Flash_Get_Timing(void) { return &g_timing; }

// Only exactly 1 drives the line high; any other value drives it low, unlike the charge setter,
// which takes any non-zero value as on.
void HXC_Flash_Fire(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Flash_Fire(%d)", on);
  drive(HXC_FLASH_GPIO_FIRE, on == 1);
}

void HXC_Flash_Fire_Ctrl(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Flash_Fire_Ctrl(%d)", on);
  drive(HXC_FLASH_GPIO_CTRL, on == 1);
}

void HXC_Flash_ReCharge(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Flash_ReCharge()");
  const uint32_t mode = flash_mode();
  if (mode == 0 || mode == 1) {
    // The flash charges from the battery: not on external power, and not
    // from an empty battery.
    if (HXC_Check_DC_In() == 1 || gsSysStatus.battery_level == 0) {
      if (g_hooks != nullptr && g_hooks->menu_off != nullptr) g_hooks->menu_off();
      if (app_get_cur_index() == APP_MENU && g_hooks != nullptr && g_hooks->battery_low_timer != nullptr)
        app_timer_register(HXC_FLASH_TIMER_CLASS, g_hooks->battery_low_timer);
      dly_tsk(250);
      HXC_Audio_Play_File(kWarningSound, 0);
    } else {
      // The fire line goes low before charging begins. Charge is then held low for 20 ms, so the
      // enable line gets a fresh rising edge even if it was already high.
      HXC_Flash_Fire_Ctrl(1);
      HXC_Flash_Fire(0);
      HXC_Flash_Set_Charge(0);
      dly_tsk(20);
      HXC_Flash_Set_Charge(1);
      if (g_hooks != nullptr && g_hooks->charge_timer != nullptr)
        app_timer_register(HXC_FLASH_TIMER_CLASS, g_hooks->charge_timer);
      return;
    }
  }
  // Reached with the flash off and after a refused charge; the successful path has returned above,
  // leaving charge and ready poll running.
  HXC_Flash_Set_Charge(0);
  if (g_hooks != nullptr && g_hooks->charge_timer != nullptr)
    app_timer_unregister(HXC_FLASH_TIMER_CLASS, g_hooks->charge_timer);
}

void HXC_Flash_Close(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Flash_Close()");
  HXC_Flash_Fire_Ctrl(1);
  HXC_Flash_ReCharge();
}

void HXC_Flash_Open(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Flash_Open()");
  const uint32_t mode = flash_mode();
  // Fire control is high only for the off mode, the same level HXC_Flash_Close sets.
  HXC_Flash_Fire_Ctrl(mode == HXC_FLASH_OFF ? 1 : 0);
  APP_AE_PARAM ae{};
  // The record is read first so that only the two flash fields change.
  app_img_get_ae_param(&ae);
  const uint8_t on = mode == 0 || mode == 1 ? 1 : 0;
  ae.flash[0] = ae.flash[1] = on;
  app_img_set_ae_param(&ae);
}

void HXC_Flash_Fake_Red_Eye(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Flash_Fake_Red_Eye()");
  if (flash_mode() != 1) return;
  for (int i = 0; i < 3; ++i) {
    HXC_Flash_Fire(1);
    pulse_gap();
    HXC_Flash_Fire(0);
    // Gaps of 50, 50 and 200 ms: the caller is blocked for about 300 ms in all.
    dly_tsk(i < 2 ? 50 : 200);
  }
}

int HXC_Flash_Is_Fire(void) {
  if (flash_mode() == HXC_FLASH_OFF) {
    app_dbg_printf(APP_DBG_FUNC, "HXC_Flash_Is_Fire() => Flash off");
    return 0;
  }
  APP_FLASH_DECISION d{};
  app_img_get_flash_decision(&d);
  if (d.needed != 0) {
    app_dbg_printf(APP_DBG_INFO, "HXC_Flash_Is_Fire() = TRUE");
    return 1;
  }
  app_dbg_printf(APP_DBG_INFO, "HXC_Flash_Is_Fire() = FALSE");
  return 0;
}

int HXC_Flash_Is_Ready(int delay) {
  if (flash_mode() == HXC_FLASH_OFF) {
    app_dbg_printf(APP_DBG_FUNC, "HXC_Flash_Is_Ready(%d), but flash is OFF", delay);
    return 0;
  }
  int level = 0;
  if (g_charge == 1) {
    level = ready_line();
    app_dbg_printf(APP_DBG_INFO, "1. GPIO_CHGRDY = %d", level);
  } else {
    // The line is sampled while charge is still on, and charge is dropped afterwards so the
    // earlier state returns. When charging was already on, the delay is not used.
    HXC_Flash_Set_Charge(1);
    if (delay > 0) dly_tsk(delay);
    level = ready_line();
    dly_tsk(3);
    HXC_Flash_Set_Charge(0);
    app_dbg_printf(APP_DBG_INFO, "2. GPIO_CHGRDY = %d", level);
  }
  app_dbg_printf(APP_DBG_FUNC, level == 1 ? "HXC_Flash_Is_Ready(%d) = TRUE" : "HXC_Flash_Is_Ready(%d) = FALSE", delay);
  return level == 1 ? 1 : 0;
}

}  // extern "C"
