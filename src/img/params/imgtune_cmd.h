/*
 * The calibration test command "t cal" (handed to the test collection at
 * start-up): its option table in the collection's order and the Imgtune
 * tool option, -imgtune:
 *   t cal -imgtune load PATH        loads a tuning file and applies it in the
 *                                   tool's tuning mode;
 *   t cal -imgtune save PATH        collects the running pipeline's settings
 *                                   of that mode and saves them with their
 *                                   companion files;
 *   t cal -imgtune still_proc M V   sets the still processing of image mode M.
 * The REG table is registered at the first use. Options of the table whose
 * tools are not in this build say so.
 *
 * Contexts: the debug shell's task; the command blocks it for the whole
 * file operation.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The "cal" test: 0 for a known option (whatever it answered), -1 with the
 * option list for another. */
int imgtune_cal_test(void* env, int argc, char** argv);

#ifdef __cplusplus
}
#endif
