// The HAL's operating modes: named sets of clock targets for the idsp,
// core and DRAM PLLs with the idsp and ARM scalers, selected as a whole;
// mode 5 is standby (DRAM in self refresh, the core waiting for an
// interrupt). Also the cache and TLB locking standby relies on. Shared by
// the HAL image and the HAL mini (their provider records, pll.h).
#pragma once

#include <stdint.h>

#include "hal/pll.h"

#define TSR_OPMODE_MODES 11u
#define TSR_OPMODE_LEVELS 10u
#define TSR_OPMODE_STANDBY 5u

/* The request record (five u32, logged as p, m, h, d, u by the kernel). */
struct tsr_operating_mode {
  uint32_t level;  /* row 0-9 of the mode */
  uint32_t mode;   /* 0-10; 5 is standby */
  uint32_t h_flag; /* stored only */
  uint32_t d_flag; /* modes 0, 2, 3, 7: an idsp clock below 96 MHz becomes 468 MHz / 5 */
  uint32_t u_flag; /* mode 2: core clock 120 MHz */
};

/* Per mode and level: idsp PLL Hz, idsp scaler, ARM scaler, core Hz, DRAM Hz. */
struct tsr_operating_mode_parameters {
  uint32_t row[TSR_OPMODE_MODES][TSR_OPMODE_LEVELS][5];
};
extern const tsr_operating_mode_parameters tsr_operating_mode_parameters_table;

/* Applies a request with interrupts masked throughout. 0; -1 (nothing
 * written) for a mode above 10, a level above 9 or an all-zero row. */
int tsr_set_operating_mode(const tsr_hal* h, const tsr_operating_mode* request);
/* The last request applied through a non-standby mode (all zero before). */
void tsr_get_operating_mode(const tsr_hal* h, tsr_operating_mode* out);

/* Moves a running PLL by its integer multiplier alone to the highest
 * frequency (without post-scaler) not above target; bounded steps. */
void adjust_pll_frequency(const tsr_hal* h, uint32_t pll, uint32_t target);
void tsr_set_idsp_scaler(const tsr_hal* h, uint32_t scaler);
/* The standby routine proper: self refresh, PLL ramp down, wait for an
 * interrupt, ramp up, out of self refresh. Touches no DRAM in between. */
void tsr_set_standby_operating_mode(const tsr_hal* h);
/* Way-0 cache locking of a region (at most 4064 bytes): 0, or -1 when too
 * long or a way is already locked. */
int tsr_lock_icache_region(uintptr_t address, uint32_t length);
int tsr_lock_dcache_region(uintptr_t address, uint32_t length);
int tsr_unlock_icache_ways(void);
int tsr_unlock_dcache_ways(void);
/* Locks the TLB entry of the address's 1 MiB section; the word loaded. */
uint32_t tsr_lock_tlb_entry(uint32_t address);
int tsr_disable_tlb_loads(void);
int tsr_enable_tlb_loads(void);
/* Requests self refresh; the controller word before the change. */
uint32_t tsr_enter_dram_self_refresh(const tsr_hal* h);
