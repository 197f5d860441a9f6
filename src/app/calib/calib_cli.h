/*
 * The calibration commands and the calibration script: one command line
 * either manages a calibration site (_calib_reset, _calib_init,
 * _calib_save, _calib_load, _print_status with a site id 0..31) or names a
 * site and runs its calibrate hook with the other words; the script runner
 * executes a script file line by line and writes the result text of every
 * handled command, with a line feed, to its output file.
 *
 * Contexts: task context; the commands run in the calling task and block it
 * for as long as a site's calibration takes. No lock of its own.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CALIB_CLI_WORDS = 32,      /* words of a command line */
  CALIB_CLI_TEXT = 256,      /* result text with its NUL */
  CALIB_CLI_LINE = 167,      /* characters of a script line */
  CALIB_CLI_COUNTDOWN = 7,   /* seconds before the card's script runs */
  CALIB_CLI_TIMER_CLASS = 1, /* the one-second timer class */
  CALIB_MGR_PATH = 64,       /* characters of the script's folder, its NUL included */
  CALIB_MGR_MARK_OK = 0x2e,  /* the result mark of a command that passed ('.') */
  CALIB_MGR_MARK_NG = 0xe8,  /* and of one that failed */
};

/* Executes one command line (split in place at runs of spaces). text gets
 * the result text (at most 255 characters and a NUL; "" when nothing was
 * handled), handled 1 for a manager command or a site with a calibrate
 * hook, else 0. The result: the manager function's or the hook's (0 or -1);
 * -1 for a line without words or a manager command without a site id
 * 0..31 ("Bad calib id"); 0 for a command nobody handles. */
int calib_mgr_cli(char* line, char* text, int* handled);
/* Runs "X:\cal.txt" and writes "X:\cal_out.txt", X the current drive of the
 * calling task, or the two files of the folder calib_mgr_set_path set. The
 * result of the last executed command; -1 when a file cannot be opened or
 * the script holds no executable line. */
int calib_cli(void);
/* The test command's name of calib_mgr_cli: one command line, its result
 * text and whether it was handled. */
int calib_mgr_exec(char* line, char* text, int* has_output);
/* The folder of the calibration script ("D:\FACTORY", "d:"; a trailing
 * backslash is dropped; NULL or "" the calling task's current drive again).
 * 0, or -1 for a folder too long for its files' paths (the folder in use
 * stays). */
int calib_mgr_set_path(const char* path);
/* Appends a result line to the script folder's cal_out.txt: the mark byte
 * (CALIB_MGR_MARK_OK or CALIB_MGR_MARK_NG), the text and a line feed. 0, or
 * -1 when the file cannot be written. */
int calib_mgr_write_result(const char* text, uint8_t mark);
/* Runs the script at an 8-bit path and writes path + ".log". 0 after the
 * run; -1 when a file cannot be opened ("File: %s open error." for the
 * script) or the path is too long. */
int calib_cli_file(const char* path);
/* The one-second timer handler of the card's calibration script: counts
 * down from 7 ("calib_sd_if_timer_handler: %d"); at 0 runs calib_cli and
 * unregisters itself. Event 2 (the unregistration's call) is ignored. 0. */
int calib_sd_if_timer_handler(int event);
/* Registers calib_sd_if_timer_handler with the one-second class: the
 * countdown starts (a card holding the script, seen on insertion). The
 * timer service's result. */
int calib_sd_if_start(void);

/* Back to power-on (tests). */
void calib_cli_reset(void);

#ifdef __cplusplus
}
#endif
