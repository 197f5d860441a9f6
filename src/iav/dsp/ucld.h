// The DSP microcode loader UCLD: a task that copies the three microcode
// images (main code, ME, default binary) from the DSP firmware partition
// (10, "dsp") or, when the kernel command line asks for it with
// ucode=disable, from the card's u_code_release directory into the fixed
// DSP memory layout.
//
// Every image is bounded by its region (main 2 MiB, ME 640 KiB, default
// binary 256 KiB) and checked against the CRC-32 of the partition's table;
// a table whose offsets do not fit, or an image whose CRC differs, fails
// the loader ("UCLD: ERR ..."). Card files larger than their region are
// refused. Card mode starts only when it is asked for: an unusable
// partition fails the loader instead.
#pragma once

#include <stdint.h>

#include "src/iav/dsp/dsp_ctl.h"

// Microcode part ids.
#define UCLD_ID_MAIN 0u
#define UCLD_ID_ME 1u
#define UCLD_ID_DEFAULT 2u
#define UCLD_ID_MDXF 3u
#define UCLD_ID_AORC 16u

// Loader status bits.
#define UCLD_ST_FAILED 0x1u
#define UCLD_ST_PART1_DONE 0x2u
#define UCLD_ST_PART2_DONE 0x4u
#define UCLD_ST_PART4_DONE 0x10000000u
#define UCLD_ST_REQ1 0x8u
#define UCLD_ST_REQ2 0x10u
#define UCLD_ST_REQ4 0x20u
#define UCLD_ST_TASK 0x80000000u

#define UCLD_DSP_PART 10u

int ucld_init(void);
// 0 done; -1 not requested, failed or unknown part; -2 time-out (5000 ms);
// -3 the flag came without the bit.
int wait_load_ucode_done(int part);
int ucld_check_done(int part);
int ucld_load_from_card(uint32_t id, uint32_t offset, uint32_t size, uint32_t destination);
int ucld_load_from_partition(uint32_t id, uint32_t offset, uint32_t size, uint32_t destination);
int ucld_load_part(uint32_t id, uint32_t offset, uint32_t size, uint32_t destination);
int ucld_set_priority(int priority);
void ucld_mark_done(uint32_t bit);
int ucld_release(void);
int ucld_wait_main(void);
void ucld_card_listener(int slot, int event);

// The loader's status word (tests, iavinfo).
uint32_t ucld_status(void);
// Back to power-on (a fresh simulated boot keeps static storage).
void ucld_reset(void);
