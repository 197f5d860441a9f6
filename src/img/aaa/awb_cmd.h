/*
 * The AWB test command of the debug shell: `t ia2 -awb <word> [value]`
 * prints the AWB state and changes a few settings at run time.
 *
 *   video, still, info  the light-source class and the video and still gains
 *   gl_dgain [v]        show or set the global digital gain (1..65535)
 *   luma                the exposure's luma references
 *   skip [n]            no value: the computed update interval again; n
 *                       (0..32767): frames between updates
 *   y                   the tile luma values, a row per line
 *   on, off             AWB enable in the 3A control record
 *
 * A missing, unknown, non-numeric or out-of-range argument prints the
 * usage line and changes nothing (-1). Shell task.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* argv[0] is "-awb", argv[1] the word. 0, or -1 with the usage line. */
int awb_test_cmd(int argc, char** argv);

#ifdef __cplusplus
}
#endif
