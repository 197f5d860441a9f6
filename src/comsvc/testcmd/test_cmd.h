// The test command registry: the named unit tests the shell's `t` command
// lists and runs. A static part is built into the firmware; modules add
// their tests to a dynamic part at start-up.
//
// The list reads: the static records in order, then the dynamic records
// newest first; a walk stops at the first record whose signature is not
// TEST_CMD_MAGIC or at a NULL link.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TEST_CMD_MAGIC 0x9385671au

/* A test: shell context, argc, argv; its result. */
typedef int (*test_cmd_fn)(void* ctx, int argc, char** argv);

typedef struct test_cmd {
  uint32_t signature; /* TEST_CMD_MAGIC while the record is valid */
  const char* name;
  test_cmd_fn handler;
  struct test_cmd* next;
} test_cmd_t;

/* Links the static records one to the next (main_task, unless the command
 * line has test=disable). Without it the static part ends after "help". */
void test_cmd_table_link(void);

/* Adds a test (task context). 0; -1 for a NULL name, -2 for a NULL
 * handler, -3 when pool 1 has no room for the record or the name copy
 * (reported on the log; nothing is added). */
int test_cmd_register(const char* name, test_cmd_fn handler);

/* The host-control form of the same registration (the application's
 * "app" command): a command reached as `t <name>`; results as above. */
int host_ctrl_init(const char* name, test_cmd_fn handler);

/* Removes the dynamic record with this name and handler (task context): 0,
 * or -1 when there is none. */
int test_cmd_unregister(const char* name, test_cmd_fn handler);

/* The handler of the static "iavinfo" record, handed over by the IAV
 * layer at start-up (iavinfo_cmd); until then the record answers that the
 * test is not available in this build. NULL takes it back. */
void test_cmd_set_iavinfo(test_cmd_fn handler);

/* The handler of the static "report_audio_lib_info" record, handed over by
 * the audio module at start-up (report_audio_lib_info); until then the
 * record answers as "iavinfo" does. NULL takes it back. */
void test_cmd_set_audio_lib_info(test_cmd_fn handler);

/* The handler of the "stepper_motor" peripheral test (stepper_motor_test),
 * handed over at start-up with the motor tests; until then the test
 * answers as "iavinfo" does. NULL takes it back. */
void test_cmd_set_stepper_test(test_cmd_fn handler);

/* The handler of the static "ddr" record (the DRAM tuner, tddr_cmd),
 * handed over by the start-up; until then the record answers as "iavinfo"
 * does. NULL takes it back. */
void test_cmd_set_ddr(test_cmd_fn handler);
/* The handler of the static "cal" record (the calibration tools of the
 * calibration sites, calib_test_cmd), handed over by the start-up; until
 * then the record answers as "iavinfo" does. NULL takes it back. */
void test_cmd_set_cal(test_cmd_fn handler);

/* The first static record; the `t` command walks the list from there. */
const test_cmd_t* test_cmd_list(void);

/* Registers the peripheral tests "adc", "gpio", "pwm", "stepper_motor",
 * "uart", "spi" (last step of the peripheral start-up). */
void peri_test_register(void);

/* Back to the image's state: static records unlinked, no dynamic records
 * (static storage of the simulated machine survives its power cycles). */
void test_cmd_reset(void);

/* A decimal text as %f prints it (six decimals, the seventh rounding),
 * without floating point: "1.2" gives "1.200000". Any context. */
void test_six_decimals(const char* text, char* out, unsigned size);

#ifdef __cplusplus
}
#endif
