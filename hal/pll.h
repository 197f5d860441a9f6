// The HAL's clock layer: the reference clock, the ten logical PLLs (seven
// real ones, the core and DRAM PLLs also seen through their post-scalers),
// the eleven integer dividers, the ARM and HDMI clocks, clock sources, the
// lock wait and the observation output. One source serves the HAL image
// and the HAL mini: each calls it with its own provider record (block
// addresses, where its state words live, its multiplier tables).
//
// Frequencies are unsigned 32-bit counts of Hz. Not re-entrant: callers
// serialise. Every wait is a bounded count.
#pragma once

#include <stdint.h>

#include <array>

#define TSR_PLL_COUNT 10u
#define TSR_DIVIDER_COUNT 11u

/* PLL numbers. */
#define TSR_PLL_LCD 0u
#define TSR_PLL_VOUT 1u
#define TSR_PLL_SENSOR 2u
#define TSR_PLL_IDSP 3u
#define TSR_PLL_DDR 4u     /* the DRAM clock: the PLL after its fixed divide by two */
#define TSR_PLL_DDR_RAW 5u /* the same PLL before it */
#define TSR_PLL_CORE 6u    /* twice the post-scaler register */
#define TSR_PLL_APB 7u     /* four times the post-scaler register */
#define TSR_PLL_CORE_RAW 8u
#define TSR_PLL_AUDIO 9u

/* Divider numbers. */
#define TSR_DIV_UART 0u
#define TSR_DIV_MOTOR 1u
#define TSR_DIV_IR 2u
#define TSR_DIV_SSI 3u
#define TSR_DIV_SSI2 4u
#define TSR_DIV_PWM 5u
#define TSR_DIV_ADC 6u
#define TSR_DIV_HOST 7u
#define TSR_DIV_SD 8u
#define TSR_DIV_MS 9u
#define TSR_DIV_TICK 10u

/* Control-word fields. */
#define TSR_PLL_STROBE (1u << 0)
#define TSR_PLL_FRACTIONAL (1u << 3)
#define TSR_PLL_PULSE (1u << 4)
#define TSR_PLL_POWER_DOWN (1u << 5)
#define TSR_PLL_BIT20 (1u << 20)

/* RCT words of the clock layer. */
#define TSR_RCT_PLL_LOCK 0x2cu
#define TSR_RCT_SYSCONFIG 0x34u
#define TSR_RCT_OBSERVE 0x1e0u
#define TSR_RCT_LCD_SOURCE5 0x1d4u
#define TSR_RCT_ARM_SCALER_CORE 0x1ecu
#define TSR_RCT_ARM_SCALER_IDSP 0x1f0u
#define TSR_SYSCONFIG_REF24 (1u << 26)
#define TSR_SYSCONFIG_ARM_CORE (1u << 13)

/* The register image of one PLL. */
struct pll_registers {
  uint32_t ctrl, ctrl2, ctrl3, frac;
  uint32_t pre_scaler, post_scaler; /* low 16 bits used */
};

/* What tsr_get_*_pll_configuration fills (nine u32 in the caller's record). */
struct pll_configuration {
  uint32_t fractional, mult_int, mult_scale, out_div, frac, pre_scaler, post_scaler, source, lock_countdown;
};

/* One multiplier-table row: the ratio (a double, most-significant word
 * first) and the packed settings: bits 0-6 mult_int, 7-10 mult_scale,
 * 11-14 out_div, 15-30 the post-scaler. */
struct multiplier_entry {
  uint32_t ratio_hi, ratio_lo;
  uint32_t settings;
};

/* State words of a provider (word indices). */
#define TSR_S_PLL_STATE 0u /* 10 rows of 7 words */
#define TSR_S_PLL_ROW 7u
#define TSR_S_CLOCK_FREQ 70u /* 11 words: remembered divider outputs */
#define TSR_S_OPMODE 81u     /* 5 words: the last operating-mode request */
#define TSR_S_WORDS 86u
/* Words of a PLL state row. */
#define TSR_PS_REF 0u
#define TSR_PS_LAST 1u
#define TSR_PS_FRACTIONAL 2u
#define TSR_PS_LOCK_COUNTDOWN 6u

/* The provider: the HAL image or the mini. */
struct tsr_hal {
  uint32_t rct, ddrc, hdmi; /* block addresses */
  uint32_t (*load)(uint32_t word);
  void (*store)(uint32_t word, uint32_t value);
  const multiplier_entry* pll_table;
  uint32_t pll_rows;
  const multiplier_entry* vout_table;
  uint32_t vout_rows;
};

/* The PLL address table: ten RCT offsets per PLL (control, control 2,
 * control 3, fraction, pre-scaler, post-scaler, source enable, source
 * alternative, source select, a tenth no operation uses); 0 = none. */
extern const uint16_t tsr_pll_address_offset_table[TSR_PLL_COUNT][10];
extern const uint32_t tsr_pll_lock_mask_table[TSR_PLL_COUNT];
extern const uint32_t tsr_pll_observation_table[TSR_PLL_COUNT];
extern const uint16_t tsr_divider_address_offset_table[TSR_DIVIDER_COUNT];
/* The image's multiplier tables (pll_tables.cpp) and their row counts. */
#define TSR_PLL_MULTIPLIER_ROWS 178u
#define TSR_VOUT_MULTIPLIER_ROWS 141u
extern const std::array<multiplier_entry, TSR_PLL_MULTIPLIER_ROWS> tsr_pll_multiplier_table;
extern const uint32_t tsr_pll_multiplier_table_size;
extern const std::array<multiplier_entry, TSR_VOUT_MULTIPLIER_ROWS> tsr_vout_multiplier_table;
extern const uint32_t tsr_vout_multiplier_table_size;
/* The stored initial PLL state row of a PLL (reference 27 MHz, last 0,
 * its fractional flag, 4, 64, 0xffff, countdown 0). */
void tsr_pll_state_defaults(uint32_t pll, uint32_t row[TSR_S_PLL_ROW]);

double multiplier_ratio(const multiplier_entry* e);

uint32_t tsr_get_reference_clock_frequency(const tsr_hal* h);
uint32_t tsr_get_reference_clock_frequency_for_pll(const tsr_hal* h, uint32_t pll);
void tsr_get_pll_registers(const tsr_hal* h, uint32_t pll, pll_registers* out);
int tsr_set_pll_registers(const tsr_hal* h, uint32_t pll, const pll_registers* old_image,
                          const pll_registers* new_image);
/* The output from a register image (0 while powered down or pulsed). */
uint32_t tsr_calculate_pll_frequency(const tsr_hal* h, uint32_t pll, const pll_registers* r, int with_post);
uint32_t tsr_get_pll_frequency(const tsr_hal* h, uint32_t pll);
uint32_t tsr_get_pll_frequency_without_postscaler(const tsr_hal* h, uint32_t pll);
/* 0 locked, -1 timed out, -2 not yet. */
int tsr_get_pll_lock_status(const tsr_hal* h, uint32_t pll);
uint32_t tsr_search_pll_multiplier_table(double ratio, uint32_t rows, const multiplier_entry* table);
/* 0, or -1 (no row, fraction out of reach, lock timed out). 0 Hz powers down. */
int tsr_set_pll_frequency(const tsr_hal* h, uint32_t pll, uint32_t hz);
int tsr_reset_pll_clock_frequency(const tsr_hal* h, uint32_t pll);
int tsr_set_clock_source(const tsr_hal* h, uint32_t pll, uint32_t code, uint32_t hz);
uint32_t tsr_get_clock_source(const tsr_hal* h, uint32_t pll);
void tsr_get_pll_configuration(const tsr_hal* h, uint32_t pll, pll_configuration* out);
int tsr_enable_clock_observation(const tsr_hal* h, uint32_t pll);
int tsr_disable_clock_observation(const tsr_hal* h);
void tsr_set_post_scaler(const tsr_hal* h, uint32_t pll, uint32_t value);
uint32_t tsr_calculate_pll_fractional_change_limit(const tsr_hal* h, uint32_t pll, const pll_registers* r);
void tsr_init_pll_state_table(const tsr_hal* h, uint32_t pll);

int tsr_set_clock_frequency(const tsr_hal* h, uint32_t divider, uint32_t hz);
uint32_t tsr_get_clock_frequency(const tsr_hal* h, uint32_t divider);
void tsr_init_clock_frequency_table(const tsr_hal* h, uint32_t divider);
int tsr_reset_clock_frequency(const tsr_hal* h, uint32_t divider);
void tsr_reset_all_clock_dividers(const tsr_hal* h);

uint32_t tsr_get_arm_clock_frequency(const tsr_hal* h);
uint32_t tsr_get_arm_scaler(const tsr_hal* h);
void tsr_set_arm_scaler(const tsr_hal* h, uint32_t value);
uint32_t tsr_get_hdmi_clock_frequency(const tsr_hal* h);
