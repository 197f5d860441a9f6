// The fault traps and the software watchdog monitor.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* main_task's trap set-up: enables the floating-point library's
 * division-by-zero exception (status mask 0x1f00, value 0x200) and installs
 * the diagnostics' SIGFPE handler, which ends in the floating-point
 * division trap ("--- FP DIV0 Trapped! ---", dump, halt). */
void trap_setup(void);
/* The diagnostics' SIGFPE handler (the operands' bit patterns). */
void diag_sigfpe_handler(uint32_t a, uint32_t b);

int wdt_init(void);

#ifdef __cplusplus
}
#endif
