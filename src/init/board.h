// Board initialisation hooks: the hardware version from the resistor
// divider on ADC channel 3, the power-up sequencing of board pins, the pin
// directions the camcorder's circuits need once the drivers run, the
// audio-codec link, and the hook that starts the button module after the
// shell. Each hook logs its name (application log, device initialisation).
#pragma once

#include <stdint.h>

#include "src/audio/chip/board_codec.h"
#include "src/devices/hw_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The board's GPIO lines. Lines whose circuit the start-up does not name
 * are called after the step that drives them. */
enum board_gpio {
  /* Power-up sequencing (bsp_init), in order. */
  BOARD_GPIO_POWERUP_HIGH = 59,  /* output, high */
  BOARD_GPIO_POWERUP_LOW = 56,   /* output, low 5 ms later */
  BOARD_GPIO_POWERUP_PULSE = 83, /* output, pulsed low for 5 ms */
  BOARD_GPIO_POWERUP_IN_A = 13,  /* input */
  BOARD_GPIO_POWERUP_IN_B = 12,  /* input */
  /* Outputs set high once the drivers run. */
  BOARD_GPIO_HIGH_A = 26,
  BOARD_GPIO_HIGH_B = 25,
  BOARD_GPIO_HIGH_C = 50,
  /* Inputs once the drivers run. */
  BOARD_GPIO_IN_A = 46,
  BOARD_GPIO_IN_B = 36,
  BOARD_GPIO_IN_C = 94,
  /* Lens motor power. */
  BOARD_GPIO_MOTOR_POWER = 27,
  /* Flash strobe: charge-ready input, charge enable, fire control, fire. */
  BOARD_GPIO_FLASH_CHGRDY = 58,
  BOARD_GPIO_FLASH_CHARGE = 61,
  BOARD_GPIO_FLASH_FIRE_CTRL = 60,
  BOARD_GPIO_FLASH_FIRE = 54,
  /* Battery charger: mode lines and status input. */
  BOARD_GPIO_CHARGE_MODE_A = 23,
  BOARD_GPIO_CHARGE_MODE_B = 24,
  BOARD_GPIO_CHARGE_MODE_C = 38,
  BOARD_GPIO_CHARGE_STATUS = 7,
  /* External power: detection enable output and DC-in input. */
  BOARD_GPIO_DCIN_DETECT = 28,
  BOARD_GPIO_DCIN = 47,
  /* LEDs: the two mode LEDs and the self-timer LED. */
  BOARD_GPIO_LED_MODE2 = 92,
  BOARD_GPIO_LED_MODE1 = 93,
  BOARD_GPIO_LED_SELF = 40,
};

/* Task context (they wait with dly_tsk). */
void bsp_init(void);
void hook_maintask_post_peripheral_init(void);
void hook_maintask_post_ui_init(void);
int app_bsp_init(void); /* 0; does nothing else */

#ifdef __cplusplus
}
#endif
