// The device layer's flash strobe: the charge-enable line (GPIO 61), the
// fire line (54) and the fire-control line (60), the charge-ready input
// (58, "GPIO_CHGRDY"), the recharge after a shot or a setting change, the
// red-eye pre-flashes and the ready and fire questions.
//
// The flash is charged from the battery only: on external power, or with
// the battery empty (level 0), it is not charged and its menu setting is
// switched off with a warning sound.
//
// Task context (the application main task; the ready poll from the
// record application's timer ticks in the same task).
#pragma once

#include <stdint.h>

#define HXC_FLASH_GPIO_FIRE 54u
#define HXC_FLASH_GPIO_CTRL 60u
#define HXC_FLASH_GPIO_CHARGE 61u
#define HXC_FLASH_GPIO_READY 58u
#define HXC_FLASH_TIMER_CLASS 2
#define HXC_FLASH_OFF 2u /* flash-mode preference: off */

#ifdef __cplusplus
extern "C" {
#endif

/* Charge enable (GPIO 61) and the charge state (1 while it is driven high). */
void HXC_Flash_Set_Charge(int on);
/* The charger line on (1) or off (0): HXC_Flash_Set_Charge under the name
 * the record screen's functions use. */
void HXC_Flash_Charge(int on);
uint32_t HXC_Flash_Charge_State(void);
void HXC_Flash_Fire(int on);
void HXC_Flash_Fire_Ctrl(int on);
/* Flash enabled on battery: charges and starts the ready poll (timer class
 * 2). On DC or an empty battery: the flash menu item to off, a warning
 * sound, charge off. Flash off: charge off, the ready poll stopped. */
void HXC_Flash_ReCharge(void);
void HXC_Flash_Close(void);
void HXC_Flash_Open(void);
void HXC_Flash_Fake_Red_Eye(void);
/* 1 when the image-algorithm manager says the flash should fire. */
int HXC_Flash_Is_Fire(void);
/* 1 when the ready line reads 1 (charging for `delay` ms first when the
 * charge is off, and off again afterwards); 0 with the flash off. */
int HXC_Flash_Is_Ready(int delay);

/* The strobe pulse's duration and its delay in microseconds (start values
 * 30 and 500), set by the test shell's "t app flash". */
typedef struct hxc_flash_timing {
  uint32_t duration_us;
  uint32_t delay_us;
} hxc_flash_timing_t;
void HXC_Flash_Set_Timing(uint32_t duration_us, uint32_t delay_us);
const hxc_flash_timing_t* HXC_Flash_Get_Timing(void);

/* What the flash's charge asks of the screens above it, handed over at
 * start-up (src/init; NULL, or a NULL hook, does nothing): menu_off sets the
 * flash option off through its menu node; battery_low_timer is the menu's
 * low-battery blinker and charge_timer the record preview's flash-ready
 * poll, the handlers registered on HXC_FLASH_TIMER_CLASS. */
typedef struct hxc_flash_hooks {
  void (*menu_off)(void);
  void (*battery_low_timer)(int eid);
  void (*charge_timer)(int eid);
} hxc_flash_hooks_t;
void hxc_flash_set_hooks(const hxc_flash_hooks_t* hooks);

#ifdef __cplusplus
}
#endif
