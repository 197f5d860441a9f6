// The print daemon: the low-priority task that empties the kernel log ring
// to the console output hook and prints the DSP's log records.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define PRINT_DAEMON_PRIORITY 110
#define PRINT_DAEMON_STACK 2048u
#define PRINT_DAEMON_PERIOD_MS 500 /* the daemon also looks without a wake-up */

/* Starts the log: clears the DSP log area, creates the print flag and
 * print_daemon_task (named "print_daemon_task"), sets the print level to 1.
 * Called once by the start-up from a task, before or after the first
 * printk (text queued earlier is kept and sent). Does not wait. Returns 0
 * (also when the daemon is already started or being started by another
 * task), E_CTX outside task context, or the kernel's error of the flag or
 * task creation (which is also logged; the log then stays unstarted). */
int print_daemon_init(void);

/* 1 once print_daemon_init has completed. Any context. */
int print_daemon_started(void);

#ifdef __cplusplus
}
#endif
