// Board initialisation hooks (see board.h).
#include "src/init/board.h"

#include "kernel.h"
#include "src/app/input/app_button.h"
#include "src/app/input/hxc_button.h"
#include "src/base/app_log.h"
#include "src/drivers/adc.h"
#include "src/drivers/gpio.h"

namespace {

constexpr int kIn = 0;
constexpr int kOut = 1;
constexpr uint32_t kButtonTiming = 300;

// One step of a pin sequence: configure, drive, or wait.
struct PinStep {
  enum Op : uint8_t { In, Out, High, Low, Wait } op;
  uint16_t arg;  // pin, or milliseconds for Wait
};

void run_steps(const PinStep* steps, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    const PinStep& s = steps[i];
    switch (s.op) {
      case PinStep::In: gpio_config(s.arg, kIn); break;
      case PinStep::Out: gpio_config(s.arg, kOut); break;
      case PinStep::High: gpio_set(s.arg); break;
      case PinStep::Low: gpio_clr(s.arg); break;
      case PinStep::Wait: dly_tsk(s.arg); break;
    }
  }
}

// Power-up sequencing after the hardware version is known.
constexpr PinStep kPowerUp[] = {
    {PinStep::Out, BOARD_GPIO_POWERUP_HIGH},
    {PinStep::High, BOARD_GPIO_POWERUP_HIGH},
    {PinStep::Wait, 5},
    {PinStep::Out, BOARD_GPIO_POWERUP_LOW},
    {PinStep::Low, BOARD_GPIO_POWERUP_LOW},
    {PinStep::Wait, 30},
    {PinStep::Out, BOARD_GPIO_POWERUP_PULSE},
    {PinStep::Low, BOARD_GPIO_POWERUP_PULSE},
    {PinStep::Wait, 5},
    {PinStep::High, BOARD_GPIO_POWERUP_PULSE},
    {PinStep::Wait, 10},
    {PinStep::In, BOARD_GPIO_POWERUP_IN_A},
    {PinStep::In, BOARD_GPIO_POWERUP_IN_B},
};

// Pin directions once the peripheral drivers run.
constexpr PinStep kPostPeripheral[] = {
    {PinStep::Out, BOARD_GPIO_HIGH_A},
    {PinStep::High, BOARD_GPIO_HIGH_A},
    {PinStep::Out, BOARD_GPIO_HIGH_B},
    {PinStep::High, BOARD_GPIO_HIGH_B},
    {PinStep::Out, BOARD_GPIO_MOTOR_POWER},
    {PinStep::High, BOARD_GPIO_MOTOR_POWER},
    {PinStep::In, BOARD_GPIO_FLASH_CHGRDY},
    {PinStep::Out, BOARD_GPIO_FLASH_CHARGE},
    {PinStep::Out, BOARD_GPIO_FLASH_FIRE_CTRL},
    {PinStep::Out, BOARD_GPIO_FLASH_FIRE},
    {PinStep::Low, BOARD_GPIO_FLASH_CHARGE},
    {PinStep::High, BOARD_GPIO_FLASH_FIRE_CTRL},
    {PinStep::Low, BOARD_GPIO_FLASH_FIRE},
    {PinStep::Out, BOARD_GPIO_CHARGE_MODE_A},
    {PinStep::Out, BOARD_GPIO_CHARGE_MODE_B},
    {PinStep::Out, BOARD_GPIO_CHARGE_MODE_C},
    {PinStep::In, BOARD_GPIO_CHARGE_STATUS},
    {PinStep::Low, BOARD_GPIO_CHARGE_MODE_A},
    {PinStep::Low, BOARD_GPIO_CHARGE_MODE_B},
    {PinStep::Low, BOARD_GPIO_CHARGE_MODE_C},
    {PinStep::In, BOARD_GPIO_IN_A},
    {PinStep::In, BOARD_GPIO_IN_B},
    {PinStep::In, BOARD_GPIO_IN_C},
    {PinStep::Out, BOARD_GPIO_DCIN_DETECT},
    {PinStep::High, BOARD_GPIO_DCIN_DETECT},
    {PinStep::Out, BOARD_GPIO_HIGH_C},
    {PinStep::High, BOARD_GPIO_HIGH_C},
    {PinStep::Out, BOARD_GPIO_LED_MODE2},
    {PinStep::High, BOARD_GPIO_LED_MODE2},
    {PinStep::Out, BOARD_GPIO_LED_MODE1},
    {PinStep::High, BOARD_GPIO_LED_MODE1},
    {PinStep::Out, BOARD_GPIO_LED_SELF},
    {PinStep::High, BOARD_GPIO_LED_SELF},
    {PinStep::In, BOARD_GPIO_DCIN},
};

}  // namespace

void bsp_init(void) {
  app_dbg_printf(APP_DBG_DEVINIT, "bsp_init()");
  adc_init();
  bsp_read_hw_version();
  run_steps(kPowerUp, sizeof kPowerUp / sizeof kPowerUp[0]);
}

void hook_maintask_post_peripheral_init(void) {
  app_dbg_printf(APP_DBG_DEVINIT, "hook_maintask_post_peripheral_init()");
  run_steps(kPostPeripheral, sizeof kPostPeripheral / sizeof kPostPeripheral[0]);
}

void hook_maintask_post_ui_init(void) {
  app_dbg_printf(APP_DBG_DEVINIT, "hook_maintask_post_ui_init()");
  HXC_Button_Init();
  app_button_set_interval(kButtonTiming);
}

int app_bsp_init(void) {
  app_dbg_printf(APP_DBG_DEVINIT, "app_bsp_init()");
  return 0;
}
