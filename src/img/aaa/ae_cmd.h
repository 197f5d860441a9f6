/*
 * The AE test command of the debug shell: `t ia2 -ae <word> [values]`
 * prints the AE state and changes a few settings at run time.
 *
 *   video        switches the per-frame AE log of the video path on or off
 *   vagc         the gain split: AGC index and digital gain of each row
 *   luma         luma index, the EV point of that index, the light value
 *   scene        the video and still scene modes (scene video|still [n]
 *                shows or sets one)
 *   info         the light's steps below the top of the program (lv_no)
 *                and the video and still exposure records
 *   on, off      AE enable in the 3A control record
 *   flicker [auto|50|60]  the mains of the anti-flicker record: automatic
 *                (AE finds it under the scene's lamps), 50 or 60 Hz; shows
 *                " anti flicker : auto|50Hz|60Hz" as AE has it
 *   test n count the AE sweep of the sensor's characterisation: mode n
 *                (below 2 stops it), count as ae_sweep_step reads it;
 *                prints "\t100  n  count"
 *
 * A missing, unknown, non-numeric or out-of-range argument prints the
 * usage line and changes nothing (-1). Shell task.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* argv[0] is "-ae", argv[1] the word. 0, or -1 with the usage line. */
int ae_test_cmd(int argc, char** argv);
/* The scene and info printouts: words[0..extra-1] are the words after
 * "scene"; 0, or -1 with the usage line. */
int ae_show_scene(int extra, char** words);
int ae_show_info(void);

/* One step of the AE sweep, run by ae_run_frame instead of the AE step
 * while sweep_mode is 2 or more (m = sweep_mode - 2); the index advances
 * by one per call and the video exposure record is stored as changed.
 *   m 0..8  the gain, i gain rows above base: from (m - 2) 128 for m >= 2,
 *           count 128 rows (the sweep ends after them); for m 0 and 1
 *           from 0, wrapping at the sensor's AGC range. AGC and digital
 *           gain from the gain split (digital gain 1024 unless m is 0),
 *           shutter 1/60 s, iris 0. Gives count (m 0, 1) or 3.
 *   m >= 9  the shutter from S (m - 11) (m 9, 10: from 0) up to the
 *           sensor's shutter count (then the sweep ends), at base gain,
 *           digital gain 1024 for m above 10. Gives 3.
 * The result is the number of frames to skip before the next step; each
 * step logs "-- ae_luma_stat = ..." with the flat-weighted luma of the
 * frame. A sweep that ends sets sweep_mode 0 and gives 0. */
uint8_t ae_sweep_step(void);

#ifdef __cplusplus
}
#endif
