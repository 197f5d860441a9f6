// Small commands that serve the shell itself and its scripts.
#include <stdlib.h>
#include <string.h>

#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/comsvc/cpu_acct.h"

namespace {

void print_time_line(tsrsh_env* env, const char* label, uint32_t ms) {
  shell_printf(env, "%s%8dm%2d.%.3ds\n", label, static_cast<int>(ms / 60000u), static_cast<int>(ms / 1000u % 60u),
               static_cast<int>(ms % 1000u));
}

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

}  // namespace

int32_t shell_run_subcmd(tsrsh_env* env, const char* cmd, const tsrsh_subcmd* subs, int argc, char** argv) {
  if (argc >= 2) {
    for (const tsrsh_subcmd* s = subs; s->name; ++s)
      if (strcmp(argv[1], s->name) == 0) return s->fn(env, argc - 1, argv + 1);
  }
  shell_printf(env, "valid command for %s are:\n", cmd);
  for (const tsrsh_subcmd* s = subs; s->name; ++s) shell_printf(env, "\t%s\n", s->name);
  return argc < 2 ? -1 : -2;
}

int32_t cmd_echo(tsrsh_env* env, int argc, char** argv) {
  // The line goes out in one write where it fits, so that what other
  // tasks print on the console comes before or after it, not inside it.
  char line[TSRSH_PRINTF_SIZE];
  size_t n = 0;
  for (int i = 1; i < argc && n < sizeof line; ++i) {
    const size_t len = strlen(argv[i]);
    if (n + len + 2 > sizeof line) {
      n = sizeof line;
      break;
    }
    memcpy(line + n, argv[i], len);
    n += len;
    if (i + 1 < argc) line[n++] = ' ';
  }
  if (n < sizeof line) {
    line[n] = 0;
    shell_printf(env, "%s\n", line);
    return 0;
  }
  for (int i = 1; i < argc; ++i) shell_printf(env, "%s%s", argv[i], i + 1 < argc ? " " : "");
  shell_printf(env, "\n");
  return 0;
}

int32_t cmd_true(tsrsh_env*, int, char**) { return 0; }
int32_t cmd_false(tsrsh_env*, int, char**) { return -1; }

int32_t cmd_eval(tsrsh_env* env, int, char**) {
  shell_printf(env, "not implemented!\n");
  return -1;
}

int32_t cmd_test(tsrsh_env* env, int, char**) {
  shell_printf(env, "not implemented!\n");
  return -1;
}

int32_t cmd_pending(tsrsh_env* env, int, char**) {
  shell_printf(env, "not implemented!\n");
  return -1;
}

int32_t cmd_help(tsrsh_env* env, int argc, char** argv) {
  if (argc > 1) {
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
      if (shell_print_usage(env, argv[i]) != 0) {
        shell_printf(env, "help: '%s' is not a built-in command\n", argv[i]);
        rc = -1;
      }
    }
    return rc;
  }
  shell_printf(env, "supported built-in commands:\n");
  int n = 0;
  for (tsrsh_cmd* c = tsrsh_cmd_list; c && c->magic == TSRSH_CMD_MAGIC; c = c->next) {
    shell_printf(env, strlen(c->name) <= 7 ? "\t%s\t" : "\t%s", c->name);
    if (++n % 4 == 0) shell_printf(env, "\n");
  }
  shell_printf(env, "\n");
  return 0;
}

int32_t cmd_history(tsrsh_env* env, int argc, char** argv) {
  tsrsh_env* p = env->parent;
  if (!p || !p->history) {
    shell_printf(env, "no history\n");
    return 0;
  }
  tsrsh_history* h = p->history;
  if (argc > 2) {
    shell_printf(env, "Usage:\t%s [on|off]\n", argv[0]);
    return 0;
  }
  if (argc == 2) {
    if (strcmp(argv[1], "on") == 0)
      h->enabled = 1;
    else if (strcmp(argv[1], "off") == 0)
      h->enabled = 0;
    return 0;
  }
  if (h->oldest < 0 || h->oldest >= TSRSH_HISTORY_LINES || h->next < 0 || h->next >= TSRSH_HISTORY_LINES) return 0;
  int k = 0;
  for (int i = h->oldest; i != h->next; i = (i + 1) % TSRSH_HISTORY_LINES) {
    char line[TSRSH_LINE_SIZE];
    memcpy(line, h->lines[i], sizeof line);
    line[sizeof line - 1] = '\0';
    shell_printf(env, "%3d %s", k++, line);
  }
  return 0;
}

int32_t cmd_jobs(tsrsh_env* env, int, char**) {
  if (!env) return -1;
  tsrsh_env* p = env->parent;
  if (!p) return -2;
  // The jobs the parent's task started and still holds, this one included.
  int n = 0;
  for (tsrsh_env* c = p->next; c; c = c->next) {
    if (c->owner != p->task && !(c == env)) continue;
    char title[64];
    shell_job_title(c, title);
    shell_printf(env, "[%d] %s\n", ++n, title);
  }
  return 0;
}

int32_t cmd_time(tsrsh_env* env, int argc, char** argv) {
  if (argc < 2) {
    shell_printf(env, "Usage: %s [commands]\n", argv[0]);
    return -1;
  }
  tsrsh_env* job = shell_job_create(env, nullptr);
  if (!job) {
    shell_printf(env, "tsrsh: out of memory\n");
    return -2;
  }
  memcpy(job->cwd, env->cwd, sizeof job->cwd);
  job->argc = argc - 1 > TSRSH_MAX_WORDS ? TSRSH_MAX_WORDS : argc - 1;
  for (int i = 0; i < job->argc; ++i) {
    strncpy(job->args[i], argv[i + 1], TSRSH_WORD_SIZE - 1);
    job->args[i][TSRSH_WORD_SIZE - 1] = '\0';
  }
  const uint32_t t0 = now_ms();
  uint32_t u0 = 0, u1 = 0;
  prof_task_time_live(static_cast<uint32_t>(job->task), &u0);
  act_tsk(job->task);
  for (;;) {
    dly_tsk(100);
    T_RTSK r{};
    if (ref_tsk(job->task, &r) != E_OK || (r.tskstat & TTS_DMT)) break;
  }
  prof_task_time_live(static_cast<uint32_t>(job->task), &u1);
  shell_job_destroy(job);
  const uint32_t t1 = now_ms();
  shell_printf(env, "\n");
  print_time_line(env, "real", t1 - t0);
  print_time_line(env, "user", u1 - u0);
  return 0;
}

int32_t cmd_sleep(tsrsh_env* env, int argc, char** argv) {
  if (argc != 2) {
    shell_printf(env, "Usage: %s [sec]\n", argv[0]);
    return -1;
  }
  const int s = atoi(argv[1]);
  if (s > 0) dly_tsk(static_cast<RELTIM>(s) * 1000u);
  return 0;
}

int32_t cmd_reset(tsrsh_env* env, int argc, char** argv) {
  if (argc > 1) {
    shell_printf(env, "usage: %s\n", argv[0]);
    return -1;
  }
  if (!(env->out_flags & TSRSH_IO_CONSOLE)) return 0;
  static const char kReset[12] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0x1b, 'c'};
  shell_write(env, kReset, 12);
  for (int i = 0; i < 100; ++i) shell_write(env, "\r\n", 2);
  shell_write(env, "\033c", 2);
  return 0;
}

int32_t cmd_yyinfo(tsrsh_env* env, int, char**) {
  const tsrsh_counters& c = tsrsh_count;
  shell_printf(env, "cmd mallocs:\t%d\n", static_cast<int>(c.cmd_mallocs));
  shell_printf(env, "cmd frees:\t%d\n", static_cast<int>(c.cmd_frees));
  shell_printf(env, "env mallocs:\t%d\n", static_cast<int>(c.env_mallocs));
  shell_printf(env, "env frees:\t%d\n", static_cast<int>(c.env_frees));
  shell_printf(env, "pipe mallocs:\t%d\n", static_cast<int>(c.pipe_mallocs));
  shell_printf(env, "pipe frees:\t%d\n", static_cast<int>(c.pipe_frees));
  shell_printf(env, "file opens:\t%d\n", static_cast<int>(c.file_opens));
  shell_printf(env, "file closes:\t%d\n", static_cast<int>(c.file_closes));
  return 0;
}

int32_t cmd_t(tsrsh_env* env, int argc, char** argv) {
  if (argc < 2) shell_printf(env, "supported test commands:\n");
  const test_cmd_t* p = test_cmd_list();
  // The records may lie at any byte address: each is copied out whole.
  test_cmd_t rec{};
  if (p) memcpy(&rec, p, sizeof rec);
  if (p && rec.next) {
    for (int guard = 0; p && guard < 4096; ++guard) {
      memcpy(&rec, p, sizeof rec);
      if (rec.signature != TEST_CMD_MAGIC) break;
      if (argc < 2) {
        shell_printf(env, "\t%s\n", rec.name);
      } else if (rec.name && strcmp(argv[1], rec.name) == 0 && rec.handler) {
        return rec.handler(env, argc - 1, argv + 1);
      }
      p = rec.next;
    }
  }
  if (argc >= 2) shell_printf(env, "%s: test command not found!\n", argv[1]);
  return 0;
}
