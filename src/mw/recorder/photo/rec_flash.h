// The flash timing library of the still snapshot: the strobe on GPIO 54
// (a software output driven for the flash time, or its hardware function
// with the PWM pattern generator), the sensor-sync timer (a down-counter
// at the APB clock) that times it, the flash configuration and the tables
// of PWM entries and timer-mode flash times.
//
// The timer waits are busy waits on the counter with interrupt line 14
// masked; every one of them is bounded: a counter that does not move ends
// the wait with -1.
#pragma once

#include <cstdint>

enum : uint32_t {
  FLASH_GPIO = 54,
  FLASH_PWM_HZ = 24000000,
  FLASH_TIMER_ENTRIES = 96,
  FLASH_PWM_ENTRIES = 256,
  // The pattern generator's channel and pin whose output is GPIO 54's
  // hardware function.
  FLASH_PWM_CHANNEL = 3,
  FLASH_PWM_PIN = 0,
};

// The flash configuration (16 bytes).
struct flash_cfg {
  uint16_t preflash_index;
  uint16_t main_index;
  uint16_t setting;     // flash_set_param
  uint16_t drive_mode;  // 1 PWM-driven strobe, otherwise timer-driven
  uint8_t type;         // 0 strobe, 1 LED
  uint8_t pad[7];
};

// One PWM entry: divider, high and low pattern words, step count.
struct flash_pwm_entry {
  uint16_t divider;
  uint32_t high, low;
  uint16_t steps;
};

// The PWM record handed to the pattern generator.
struct flash_pwm_rec {
  uint32_t freq;
  uint32_t high, low;
  uint16_t steps;
  uint8_t mode[5];
};

int flash_set_ssg_timer(uint32_t us);
// Waits until the sensor-sync timer reached 0: 0, or -1 when it does not
// run down (bounded).
int flash_wait_ssg_timer();
// Waits us microseconds on the sensor-sync timer: 0 or -1 (bounded).
int flash_delay_us(uint32_t us);
// Fires the strobe now. 0, or -1 when the timer wait failed (the strobe is
// then switched off all the same).
int flash_fire_main();
int flash_set_main_time_us(uint32_t us);
int flash_set_preflash_index(uint32_t index);
int flash_set_main_index(uint32_t index);
int flash_set_param(uint32_t value);
int flash_get_cfg(flash_cfg* out);
uint32_t flash_preflash_time_us(uint32_t index);
int flash_get_drive_mode();
// The drive mode of the configuration (0 timer, 1 PWM, 2 the sensor's
// strobe output through the trigger interrupt): the board's set-up sets it.
int flash_set_drive_mode(uint32_t mode);
// The sensor-sync counter now (it counts down) and the timer ticks of a
// microsecond (the APB clock, computed once).
uint32_t flash_ssg_count();
double flash_ticks_per_us();
int flash_set_type(uint32_t type);
int flash_get_type(uint8_t* out);
int flash_led_set(uint32_t on);
int flash_pwm_init();
int flash_charge_hook(uint32_t on);

// The pre-flash result record (12 bytes): result (0 none, 1, 2), frame
// allowance, a 16-bit field, stage (1 done, 2 fired), two result counters.
struct preflash_result {
  uint8_t result;
  uint8_t pad0;
  uint16_t allowance;
  uint16_t field;
  uint8_t stage;
  uint8_t pad1;
  uint16_t counter[2];
};
static_assert(sizeof(preflash_result) == 12, "the pre-flash result record is 12 bytes");

// The pre-flash result record set and read whole: 0, -1 for NULL.
int preflash_set_result(const preflash_result* in);
int preflash_get_result(preflash_result* out);

// The pre-flash sequence, one step per 3A statistics frame (the image
// pipeline calls it with its stage byte). Outside the pre-flash image mode
// it starts over (stage 0, the result record cleared, the frame allowance
// from the sensor's aspect code). In it: stage 0 reads the limits of the
// flash calibration and arms the first firing (stage 3); stage 3 fires the
// strobe (after the fire delay of the frame rate) or switches the LED on;
// stage 2 waits the wait limit's frames before arming the next firing;
// stages 4 and 5 end the sequence after count limit + 1 firings. After each
// step the result record goes to the image pipeline (its second counter
// is the number of firings still to come). 0.
int preflash_step(uint8_t* stage);

// What the pre-flash step keeps between frames (tests).
struct preflash_work {
  uint8_t armed, first_run;
  uint16_t wait_count, fire_count;
  uint32_t frame, fire_frame;
  uint16_t aspect;
  uint16_t wait_limit, count_limit, fire_delay_ms;
};
const preflash_work* preflash_work_state();

// The still-capture flash timing record (16 bytes): u16 main-flash level,
// pre-flash level, flash level (the calibrated value), level per EV, level
// max, level min, kind (1 = strobe on the hardware pulse), u8 LED flag.
// Start values 0xffff, 208, 208, 64, 224, 64, 1, 0. 0.
int flash_get_timing(uint8_t* out16);
// Stores the calibrated flash value (the flash level). 0.
int flash_set_cal_value(uint16_t value);

// The tables (tests).
uint32_t flash_timer_time_us(uint32_t index);  // t(i) = 2000 x 2^(-i/8), rounded up
const flash_pwm_entry* flash_pwm_entry_of(uint32_t entry);
// Tenths of a microsecond the entry's pattern holds the strobe on (entry 0
// 26880, entry 255 106).
uint32_t flash_pwm_duration(uint32_t entry);
// The PWM record last handed to the pattern generator; the microseconds
// the timer drive was last programmed with.
const flash_pwm_rec* flash_pwm_last();
uint32_t flash_timer_programmed_us();

// The strobe with the snapshot's timing: drive mode 0 waits the delay from
// now (or until t0 - t1 + flash time), 1 waits the delay, then fires.
int rec_flash_fire(uint32_t drive_mode, uint32_t delay_ticks, uint32_t sensor_value, uint32_t flash_ticks);

// Back to power-on.
void flash_reset();
