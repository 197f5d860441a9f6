// The file-system bench tests of the storage drives: throughput through the
// FAT kit (`fioprf_thruput`), through the file API (`fioffs_thruput`) and
// with raw sector transfers (`paccess_time`); random-pattern and
// large-file verification (`fioprf_randvrfy`, `fioffs_randvrfy`,
// `fioprf_lgfvrfy`); 16-bit names through the file API (`fioffs_uc`); the
// fast empty-cluster count check (`fast_ecn`); the sustained write speed
// watch (`chk_low_spd`).
//
// Each takes a drive letter first (either case). Data buffers come from
// memory pool 1 before any timed loop; nothing is written to fixed DRAM.
//
// Task context (the shell's); output through test_printf.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int fioprf_thruput_cmd(void* ctx, int argc, char** argv);
int fioffs_thruput_cmd(void* ctx, int argc, char** argv);
int paccess_time_cmd(void* ctx, int argc, char** argv);
int fioprf_randvrfy_cmd(void* ctx, int argc, char** argv);
int fioffs_randvrfy_cmd(void* ctx, int argc, char** argv);
int fioffs_uc_cmd(void* ctx, int argc, char** argv);
int fioprf_lgfvrfy_cmd(void* ctx, int argc, char** argv);
int fast_ecn_cmd(void* ctx, int argc, char** argv);
/* The sustained write speed watch: 0 after a run, -1 bad arguments, -2 no
 * drive letter, -3 no medium in the slot (nothing printed), -4 no buffer.
 * A key on the console stops it. */
int chk_low_spd_cmd(void* ctx, int argc, char** argv);

/* The tests' pseudo-random generator (31-bit results, never reseeded by the
 * tests): the next value. The random patterns are bytes (value / 256) mod
 * 256. stor_rand_seed restarts the sequence (1 at start-up). */
uint32_t stor_rand(void);
void stor_rand_seed(uint32_t seed);

#ifdef __cplusplus
}
#endif
