// The "adc", "gpio", "pwm" and "uart" bench tests of the shell's test
// collection (run through "t"): each drives its platform driver directly
// and prints to the shell context.
//
// Where a test waits on the outside world it can be ended: adc display
// stops at a key on the console, the UART loop-back gives up on a byte
// that does not come back within a second. GPIO interrupt events are
// queued by the handler and printed by the test's task.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Handlers: (shell context, argc, argv), argv[0] the test's name. */
int adc_test(void* env, int argc, char** argv);
int gpio_test(void* env, int argc, char** argv);
int pwm_test(void* env, int argc, char** argv);
int uart_test(void* env, int argc, char** argv);

/* Back to the state of a fresh boot (no UART1 echo task). */
void peri_test_reset(void);

#ifdef __cplusplus
}
#endif
