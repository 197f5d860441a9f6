// The fault traps and the software watchdog monitor.
//
// Only the start-up step is here yet; the diagnostics itself is not there yet.
#pragma once

#include <stdint.h>

int fault_trap_init(void);
int wdt_init(void);
