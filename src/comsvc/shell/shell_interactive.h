// The console shell: banner, prompt, the line editor with its history ring
// (256 slots, "a:\.history"), running each line, reporting finished
// background jobs; and the autoexec script at start-up.
#pragma once

#include "src/comsvc/shell/shell.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSRSH_HISTORY_LINES 256
#define TSRSH_LINE_SIZE 256
#define TSRSH_READLINE_SIZE 254

struct tsrsh_history {
  char lines[TSRSH_HISTORY_LINES][TSRSH_LINE_SIZE]; /* each with its line feed */
  int32_t enabled;
  int32_t oldest;
  int32_t next; /* always an empty slot */
  int32_t browse;
};

/* Forgets the lines kept for background jobs (shell_init, fresh boot). */
void shell_interactive_reset(void);

/* The console callbacks of contexts created without a parent and without
 * callbacks of their own (UART 0 until something else is set). */
void shell_set_console(void* user, tsrsh_getc_fn getc, tsrsh_putc_fn putc, tsrsh_flush_fn flush);

/* A top-level shell on a channel of its own, its task started; 0 when no
 * context can be made. */
tsrsh_env* shell_create(void* user, tsrsh_getc_fn getc, tsrsh_putc_fn putc, tsrsh_flush_fn flush);
/* Ends and frees its jobs, then its own task and context. Not from the
 * shell's own task. */
void shell_destroy(tsrsh_env* env);

/* The console loop of a context without words; does not return. */
void shell_interactive(tsrsh_env* env);
/* Reads one edited line of at most size - 1 characters into buf, which
 * holds size + 1 bytes (NUL-terminated, the line feed kept):
 * its length with the line feed, 0 for an empty line, -1 read failure.
 * Backspace is 0x08 or DEL (0x7f), Ctrl-U erases the line; bytes of 0x80
 * and above and escape sequences the editor does not know are dropped
 * (a whole sequence at a time) and leave the line as it was. */
int shell_readline(tsrsh_env* env, char* buf, int size, int echo);
/* Writes the lines of env's history ring that are not yet in "a:\.history"
 * (the console shell writes them after a pause in its input): before the
 * shell or the camcorder ends. Any context that shares the ring. */
void shell_history_flush(tsrsh_env* env);
/* Loads "a:\.history" into the ring: 0 (also when there is no file), -3
 * when it does not open, -6 when it does not close. */
int shell_history_load(tsrsh_env* env);
/* Reports finished background jobs of the context; the number still
 * running. When none runs, the finished ones are freed. */
int shell_reap_jobs(tsrsh_env* env);

#ifdef __cplusplus
}
#endif
