// Millisecond stopwatches on the kernel's system time.
#pragma once

#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Task context. Reads the system time into *start; a failure of
 * get_tim logs "get_time_start: get_tim failed (%d)". */
void get_time_start(SYSTIM* start);

/* Reads the system time into *end (a failure logs "get_time_end: get_tim
 * failed (%d)") and returns the milliseconds from *start to *end, from the
 * lower 32 bits modulo 2^32 (right across their wrap). */
uint32_t get_time_end(const SYSTIM* start, SYSTIM* end);

#ifdef __cplusplus
}
#endif
