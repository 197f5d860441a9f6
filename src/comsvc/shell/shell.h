// The debug shell "tsrsh" on the console: the command table and its lookup,
// the shell context of a command and the input/output operations command
// handlers use, plus the small helpers they share.
//
// Every command, subshell and script runs in a job task of its own that
// owns a context (tsrsh_env); see shell_job.h. The language and the parse
// tree are in shell_parse.h, the console loop, line editor, history and
// autoexec in shell_interactive.h.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSRSH_CMD_MAGIC 0x2315679fu
#define TSRSH_ABORT ((int32_t)0xfac6804fu) /* job interrupted with Ctrl-C */
#define TSRSH_OFFLINE (-9999)              /* working directory offline */

#define TSRSH_ARGS 16          /* argument buffers of a context or node */
#define TSRSH_MAX_WORDS 15     /* words a simple command keeps */
#define TSRSH_WORD_SIZE 128    /* bytes of one word, NUL included */
#define TSRSH_DIR_SIZE 256     /* bytes of the working directory */
#define TSRSH_STACK_SIZE 32768 /* stack of a job task */
#define TSRSH_PRINTF_SIZE 1024 /* formatting buffer of shell_printf */
#define TSRSH_PIPE_WORDS 256   /* characters a pipe holds */
#define TSRSH_JOB_PRI 120      /* priority of the job tasks */
#define TSRSH_POOL 1           /* memory pool of contexts, nodes, pipes */
#define TSRSH_AHEAD_SIZE 256   /* type-ahead kept while a job runs */

/* Routing bits of the input and output flags. */
#define TSRSH_IO_CONSOLE 0x1u   /* through the callbacks */
#define TSRSH_IO_PIPE 0x10u     /* a pipe */
#define TSRSH_IO_FILE 0x100u    /* a file opened for this context (closed with it) */
#define TSRSH_IO_INHERIT 0x200u /* a file taken over from the parent (not closed) */

typedef struct tsrsh_env tsrsh_env;
typedef struct tsrsh_node tsrsh_node;
typedef struct tsrsh_history tsrsh_history;
typedef struct shell_file shell_file;

/* A command handler: (context, argc, argv) -> 0 or a negative status. */
typedef int32_t (*tsrsh_handler)(tsrsh_env* env, int argc, char** argv);

/* One command record; the static table is linked into one list. */
typedef struct tsrsh_cmd {
  uint32_t magic; /* TSRSH_CMD_MAGIC; a walk stops without it */
  const char* name;
  tsrsh_handler handler;
  struct tsrsh_cmd* next; /* 0 until shell_init links the table */
} tsrsh_cmd;

/* Console callbacks of a context. getc stores one byte and returns it
 * (unsigned), or a negative value on failure or time-out (tmo > 0 is a
 * limit in ms, else wait). putc returns 0. */
typedef int32_t (*tsrsh_getc_fn)(void* user, uint8_t* c, int32_t tmo);
typedef int32_t (*tsrsh_putc_fn)(void* user, uint8_t c, int32_t unused);
typedef int32_t (*tsrsh_flush_fn)(void* user);

/* A pipe: the storage of a kernel data queue, one character per entry.
 * It belongs to the context that writes into it. */
typedef struct tsrsh_pipe {
  VP_INT words[TSRSH_PIPE_WORDS];
  ID dtq;
} tsrsh_pipe;

/* The shell context of a job. */
struct tsrsh_env {
  uint8_t stack[TSRSH_STACK_SIZE]; /* stack of the job task */
  ID task;
  uint8_t saved_codemode;
  tsrsh_env* parent;    /* 0 for a top-level context */
  tsrsh_env* next;      /* global context list */
  tsrsh_node* node;     /* the node this context runs */
  tsrsh_node* subshell; /* parenthesised list to run instead */
  char args[TSRSH_ARGS][TSRSH_WORD_SIZE];
  int32_t argc;
  char* argv[TSRSH_ARGS];
  int32_t background;
  tsrsh_history* history; /* shared with copied contexts */
  int32_t status;
  char cwd[TSRSH_DIR_SIZE]; /* always ends with '\' */
  void* user;
  uint32_t in_flags;
  tsrsh_getc_fn getc;
  shell_file* in_file;
  tsrsh_pipe* in_pipe;
  uint32_t out_flags;
  tsrsh_putc_fn putc;
  tsrsh_flush_fn flush;
  shell_file* out_file;
  shell_file* app_file;
  tsrsh_pipe* out_pipe;
  /* The task that created the context: it waits for the job and frees
     * it; when that task ends, the contexts it still holds are ended. */
  ID owner;
  /* Top-level context: a command reads its own line from the console
     * (shell_input_line); the waiting shell leaves the input alone. */
  int32_t input_held;
  /* Top-level context: what was typed while a foreground job ran (kept
     * for the line editor; Ctrl-C empties it). */
  uint8_t ahead[TSRSH_AHEAD_SIZE];
  int32_t ahead_len;
  /* Output meant for a redirection file that did not reach it (a full or
   * failed drive): the job reports it when it ends. */
  int32_t out_lost;
};

/* Allocation counters of the shell core (printed by yyinfo). */
typedef struct tsrsh_counters {
  uint32_t cmd_mallocs, cmd_frees;
  uint32_t env_mallocs, env_frees;
  uint32_t pipe_mallocs, pipe_frees;
  uint32_t file_opens, file_closes;
  tsrsh_env* contexts; /* head of the global context list */
  int32_t history_loaded;
} tsrsh_counters;

extern tsrsh_counters tsrsh_count;

/* The command list (the static table, linked by shell_init). */
extern tsrsh_cmd* tsrsh_cmd_list;

/* Start-up, task context, once before the first context: links the table
 * and resets the scanner. 0. */
int shell_init(void);

/* The handler of the command named exactly name (case-sensitive), or 0. */
tsrsh_handler shell_find_cmd(const char* name);

/* Output of a command (any task that runs the context). shell_printf
 * formats into 1,024 bytes (longer text is cut) and writes the text with
 * its NUL; -1 for a null context. shell_write follows the redirections:
 * output file, append file, pipe, then the console when nothing took it;
 * the result is the count of the last stage. */
int shell_printf(tsrsh_env* env, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int shell_vprintf(tsrsh_env* env, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
/* shell_printf to the context of the calling task; -1 without one. */
int test_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int shell_write(tsrsh_env* env, const void* bytes, int n);
int shell_flush(tsrsh_env* env);

/* Input of a command: input file, input pipe (waits per character), then
 * the console. -1 null context; a failing getc's value. */
int shell_read(tsrsh_env* env, void* buf, int n);
int shell_read_timeout(tsrsh_env* env, void* buf, int n, int32_t tmo);

/* One raw console line for a command: -1 bad arguments, -2 unless both
 * directions are console only; else the length before the line end. The
 * parent's task is held (sus_tsk) meanwhile so that it cannot take the
 * characters. */
int shell_input_line(tsrsh_env* env, char* buf, int size, int echo, int echo_char);

/* The context whose job task is the calling task, or 0. */
tsrsh_env* shell_current_env(void);

/* strtoul base 0 into *out; 0. */
int shell_strtoul(const char* text, uint32_t* out);
/* 0..12 for 'a'..'m' (either case), else -1. */
int drive_char_to_index(int c);
/* Text of the last file error (then cleared). */
const char* shell_file_error_text(void);
/* Text of the FAT kit's error number. */
const char* pf_error_text(void);
const char* pf_error_text_of(int errnum);

/* Console callbacks of a context without a parent: UART 0. */
int32_t shell_console_getc(void* user, uint8_t* c, int32_t tmo);
int32_t shell_console_putc(void* user, uint8_t c, int32_t unused);
int32_t shell_console_flush(void* user);

/* Memory of pool 1 without waiting; 0 on failure. */
void* shell_malloc(uint32_t size);
void shell_free(void* block);

/* Start-up, task context, once (after shell_init): runs the first autoexec
 * script found when wait is nonzero, then starts the console shell. Does
 * nothing when the command line holds disable=tsrsh or a context exists. */
int shell_autoexec(int wait);

#ifdef __cplusplus
}
#endif
