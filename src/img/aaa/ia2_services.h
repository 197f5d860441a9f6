/*
 * The 3A services the test shell drives by name: the exposure module's
 * current exposure, lock and debug switches and its 1080i60 shutter-command
 * field, the flicker detection's start and state, and the scene-mode test
 * words.
 *
 * Contexts: the debug shell's task.
 */
#pragma once

#include <stdint.h>

#include "src/img/aaa/ia2_exp.h"
#include "src/img/manager/img_store.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The exposure of mode 0 (video: the one in force) or 1 (video initial
 * setting: the request waiting for the write window); 0, -1 for another
 * mode or NULL. */
int ia2_exp_get_current(uint32_t mode, ia2_exp_req* out);
void ia2_exp_set_lock(uint32_t value);
void ia2_exp_set_debug(uint32_t value);
/* The field of a 1080i60 sensor the shutter command is written on: 1 top,
 * 2 bottom (initial). */
extern uint8_t ia2_exp_ss_style;

/* A manual video exposure (the exposure record's shutter, AGC, iris and
 * digital-gain indexes) as the exposure request of the manual-exposure
 * command (0xc50010d0 with 1: applied at once). 0, -1 for NULL. */
int ia2_exp_make_manual(const ae_info* manual, ia2_exp_req* out);

/* 0 resets the detection, 1 starts a measurement. */
void aaa_flicker_detect_start(uint32_t start);
/* The detection state {enable, running, detected Hz, spare}. */
void aaa_get_stat_counter(uint8_t* out4);

/* t ia2 -sc: argv[1] is "-sc", argv[2] onward the scene words; -1 on bad
 * syntax (with the scene usage printed). */
int scene_test_cmd(int argc, char** argv);

#ifdef __cplusplus
}
#endif
