/*
 * The calibration test command "t cal" of the debug shell's test
 * collection (handed to the collection at start-up): the tools around the
 * calibration sites, one option each:
 *   -3a        the 3A algorithms on, off, each alone, or their state
 *   -ae        the video and still AE information
 *   -me        a manual exposure (video through the exposure module, still
 *              as the still exposure record)
 *   -blc       the black-level statistics of a raw capture ("_blc.txt")
 *   -raw       raw and YUV captures to files (".RAW", ".Y", ".UV", ".TXT")
 *   -rawext    raw captures of a given main window
 *   -rawenc    a raw picture encoded by its configuration file
 *   -imgtune   the Imgtune tuning file (imgtune_cmd.h)
 *   -mgr       a calibration manager command line, the script's folder
 *   -fpn       the FPN buffers: files, BMP maps, fill, dump, exposure
 *   -vnc       the vignette site's status and stored tables
 * The dump files are named after the card's next photograph; a capture
 * also writes the photograph itself.
 *
 * Contexts: the debug shell's task; an option blocks it for its whole
 * capture or file operation.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The "cal" test (argv[0] "cal", argv[1] the option): 0 for a known option,
 * whatever it answered (a bad form prints the option's usage); -1 with the
 * option list for another or none. */
int calib_test_cmd(void* env, int argc, char** argv);

#ifdef __cplusplus
}
#endif
