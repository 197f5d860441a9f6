/*
 * The AWB test command of the debug shell: `t ia2 -awb <word> [value]`
 * prints the AWB state and changes a few settings at run time.
 *
 *   video, still, info  the light-source class and the video and still gains
 *   gl_dgain [v]        show or set the global digital gain (1..65535)
 *   luma                the exposure's luma references
 *   skip [n]            no value: the computed update interval again; n
 *                       (0..32767): frames between updates
 *   prt n               the gains of the tiles of class n (0..20) in the
 *                       last white-patch search
 *   y                   the tile luma values, a row per line
 *   dump                awb_dump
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
/* The AWB's check data as source text for a tuning file: the light range,
 * the white tiles per class, each tile's class, the tables of the tiles'
 * luma weights and R/G and B/G (x1024), the calibration's gains (set, the
 * unit's; target, the golden unit's; comp, the factors) and the AE tile
 * lumas, sections between lines of slashes. */
void awb_dump(void);

#ifdef __cplusplus
}
#endif
