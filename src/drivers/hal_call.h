/*
 * The HAL call interface: the loader that maps the HAL image, the calling
 * convention of its entry table, and the thin wrappers the drivers call.
 *
 * The boot loader leaves the HAL image at physical 0xc00a0000; hal_load
 * maps it at HAL_WINDOW, runs its initialisation entry, and from then on
 * every HAL function is reached through the image's entry table: entry n
 * is the code at HAL_WINDOW + the function offset read from
 * HAL_WINDOW + 0x80 + 8 n, called with four words (absent ones 0).
 *
 * Every wrapper except get_core_bus_freq_hz (and those on stored words)
 * assumes the HAL is mapped; the wrappers add no locking and do not check
 * the HAL's results. Any context the calling driver allows.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HAL_WINDOW 0xfee00000u
#define HAL_PHYS 0xc00a0000u
#define HAL_ENTRIES 113u

/* 0 until hal_load has succeeded, then HAL_WINDOW. */
extern uint32_t hal_base;

/* Maps and starts the HAL (init_task, task context). Returns 0; a missing
 * or failing HAL prints its message and the panic line and halts. */
int hal_load(void);

/* Calls entry n (0-112) with four words; its result word. An entry number
 * outside the table gives 0xffffffff (-1) without a call. */
uint32_t hal_call(uint32_t n, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

/* The shell's HAL command: argv[0] an entry number or name, argv[1..4]
 * numbers (decimal or 0x hex); the entry's result, or -1 when argc < 1,
 * the name is unknown or the number is outside the table. */
int hal_call_entry(int argc, char** argv);

/* The core clock computed from the core PLL registers (usable before the
 * HAL is mapped): 0 in fractional mode and when the post divider is 0. */
uint32_t core_freq_from_pll(void);

/* HAL entry 112 with (2) when the HAL is mapped, else nothing. */
void dram_arbiter_setup(void);

/* First step of the peripheral start-up: reference clock, audio clock
 * source and frequency, sensor clock pad mode and frequency. */
int hal_clock_init(void);

/* Bus clocks in Hz: core (entry 15, or core_freq_from_pll before the HAL
 * is mapped), AHB = core, APB = core / 2. */
uint32_t get_core_bus_freq_hz(void);
uint32_t get_ahb_bus_freq_hz(void);
uint32_t get_apb_bus_freq_hz(void);

/* The shell's clock setters: empty operations in this system, they leave
 * the clocks as they are. */
void core_freq_set(uint32_t hz);
void idsp_freq_set(uint32_t hz);
void ddr_freq_set(uint32_t hz);

/* Clock getters (Hz). */
uint32_t get_arm_freq_hz(void);
uint32_t get_ddr_freq_hz(void);
uint32_t get_idsp_freq_hz(void);
uint32_t get_vout_freq_hz(void);
uint32_t get_lcd_freq_hz(void);
uint32_t get_adc_freq_hz(void);
uint32_t get_uart_freq_hz(void);
uint32_t get_ssi_freq_hz(void);
uint32_t get_ssi2_freq_hz(void);
uint32_t get_motor_freq_hz(void);
uint32_t get_ms_freq_hz(void);
uint32_t get_pwm_freq_hz(void);
uint32_t get_ir_freq_hz(void);
uint32_t get_host_freq_hz(void);
uint32_t get_sd_freq_hz(void);
uint32_t get_sensor_freq_hz(void);
/* The stored audio frequency (0 until set; set_audio_freq_hz stores only). */
uint32_t get_audio_freq_hz(void);
int set_audio_freq_hz(uint32_t hz);
/* The reference clock read by hal_clock_init (0 before). */
uint32_t get_ref_freq_hz(void);

/* Clock setters with the caller's frequency: the HAL's result. */
int set_sd_freq_hz(uint32_t hz);
int set_host_freq_hz(uint32_t hz);
int set_sensor_freq_hz(uint32_t hz);
int set_vout_freq_hz(uint32_t hz);
int set_motor_freq_hz(uint32_t hz);
int set_pwm_freq_hz(uint32_t hz);
int set_ms_freq_hz(uint32_t hz);
int set_adc_freq_hz(uint32_t hz);
/* Change no clock; return their argument (the shell's frequency commands). */
uint32_t set_core_freq_hz(uint32_t hz);
uint32_t set_dram_freq_hz(uint32_t hz);
uint32_t set_arm_freq_hz(uint32_t hz);

/* Fixed settings. */
uint32_t set_uart_freq_24mhz(void);
int set_ir_freq_13khz(void);
int set_ssi_freq_13m5(void);
int set_ssi2_freq_13m5(void);
int set_smio_drive_3(void);
int usb_if_state_1(void);
int usb_if_state_2(void);
int usb_if_suspend(void); /* state 1, then a busy wait */
int usb_soft_reset(void);
int ms_status_on(void);
int ms_status_off(void);

/* Mode and source codes; a code not listed changes nothing and gives 0. */
int set_sensor_clk_pad_mode(uint32_t mode); /* 0 or 1 */
int set_vout_clk_src(uint32_t src);         /* 0, 2, 3, 4 */
int set_lcd_clk_src(uint32_t src);          /* 0, 2, 3, 4, 5 */
int set_lvds_pad_mode(uint32_t mode);       /* 0, 1, 2 */
/* Sets the LCD clock, stores it, resets the trim and saves the LCD PLL
 * control and fraction registers. */
int set_lcd_freq_hz(uint32_t hz);
uint32_t get_lcd_clk_trim(void);
/* The last source codes given to set_vout_clk_src / set_lcd_clk_src. */
uint32_t get_vout_clk_src(void);
uint32_t get_lcd_clk_src(void);

/* Boot device bits from the HAL's boot type: 0x1 NAND, 0x2, 0x4, 0x4000,
 * 0 others. */
uint32_t rct_get_boot_device(void);
/* The HAL interface version triple: 5, 1, 0. */
void rct_get_hal_version(uint32_t* major, uint32_t* minor, uint32_t* patch);
/* 1 when bit 7 of the system configuration word is set. */
int rct_sysconfig_bit7(void);
int rct_reset_chip(void);
int rct_reset_all(void);
int rct_reset_fio(void);
int rct_reset_cf(void);
int rct_reset_flash(void);
int rct_reset_xd(void);
/* Switches the camcorder off (power control bit), after the power-off
 * hook (the storage's write-back, registered at its bring-up) has run. */
void pwc_power_off(void);
typedef void (*pwc_power_off_hook_fn)(void);
/* The function pwc_power_off runs first (NULL: none). */
void pwc_set_power_off_hook(pwc_power_off_hook_fn fn);

/* Forgets the HAL mapping and stored clock words: the state of a fresh
 * boot (static storage of the simulated machine survives power cycles). */
void hal_call_reset(void);

#ifdef __cplusplus
}
#endif
