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
 *
 * A missing, unknown, non-numeric or out-of-range argument prints the
 * usage line and changes nothing (-1). Shell task.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* argv[0] is "-ae", argv[1] the word. 0, or -1 with the usage line. */
int ae_test_cmd(int argc, char** argv);
/* The scene and info printouts: words[0..extra-1] are the words after
 * "scene"; 0, or -1 with the usage line. */
int ae_show_scene(int extra, char** words);
int ae_show_info(void);

#ifdef __cplusplus
}
#endif
