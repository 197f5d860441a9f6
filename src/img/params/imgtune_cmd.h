/*
 * The Imgtune tool option of the calibration test command, "t cal
 * -imgtune" (the command's dispatcher hands it its words):
 *   t cal -imgtune load PATH        loads a tuning file and applies it in the
 *                                   tool's tuning mode;
 *   t cal -imgtune save PATH        collects the running pipeline's settings
 *                                   of that mode and saves them with their
 *                                   companion files;
 *   t cal -imgtune still_proc M V   sets the still processing of image mode M.
 * The REG table is registered at the first use.
 *
 * Contexts: the debug shell's task; the command blocks it for the whole
 * file operation.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* argv[1] is "-imgtune", argv[2] onward its words: 0, or -1 with its usage
 * printed for a bad form or a failed step. */
int imgtune_cal_option(void* env, int argc, char** argv);

#ifdef __cplusplus
}
#endif
