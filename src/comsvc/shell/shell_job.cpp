// Jobs, redirections and pipes of the shell.
#include "src/comsvc/shell/shell_job.h"

#include <stddef.h>
#include <string.h>

#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_file.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/fio/fs/ff.h"
#include "src/base/task_name.h"

namespace {

bool is_null_path(const char* p) { return strcmp(p, "/dev/null") == 0 || strcmp(p, "\\dev\\null") == 0; }

// Closes a file of the context (none: nothing); false when the close
// failed (what was still buffered did not reach the drive).
bool close_counted(shell_file* f) {
  if (!f) return true;
  const bool ok = shell_fclose(f) == 0;
  ++tsrsh_count.file_closes;
  return ok;
}

void pipe_release(tsrsh_pipe* p) {
  if (!p) return;
  if (p->dtq > 0) del_dtq(p->dtq);
  shell_free(p);
  ++tsrsh_count.pipe_frees;
}

ID self_id() {
  ID id = 0;
  get_tid(&id);
  return id;
}

// The top-level context above env.
tsrsh_env* root_of(tsrsh_env* env) {
  while (env->parent) env = env->parent;
  return env;
}

// Where a job's creation failure is reported: the parent, or, when the
// parent writes into a pipe, the nearest context above it that does not.
tsrsh_env* report_to(tsrsh_env* parent) {
  while (parent && parent->out_pipe && parent->parent) parent = parent->parent;
  return parent;
}

// Opens the node's redirections in the order <, >, >>; "/dev/null" opens
// nothing and skips the ones after it. False after a failed open (the
// files opened so far are closed).
bool open_redirections(tsrsh_env* parent, const tsrsh_node* n, shell_file* f[3], bool* null_job) {
  const char* paths[3] = {n->in_path, n->out_path, n->app_path};
  static const char* const modes[3] = {"r", "w", "a"};
  for (int i = 0; i < 3; ++i) {
    if (!paths[i][0]) continue;
    if (is_null_path(paths[i])) {
      *null_job = true;
      return true;
    }
    f[i] = shell_fopen(paths[i], modes[i]);
    if (!f[i]) {
      if (parent) shell_printf(report_to(parent), "cannot open '%s'!\n", paths[i]);
      for (int k = 0; k < i; ++k) close_counted(f[k]);
      return false;
    }
    ++tsrsh_count.file_opens;
  }
  return true;
}

tsrsh_pipe* pipe_create() {
  tsrsh_pipe* p = static_cast<tsrsh_pipe*>(shell_malloc(sizeof(tsrsh_pipe)));
  if (!p) return nullptr;
  ++tsrsh_count.pipe_mallocs;
  memset(p, 0, sizeof *p);
  T_CDTQ c{};
  c.dtqatr = TA_NULL;
  c.dtqcnt = TSRSH_PIPE_WORDS;
  c.dtq = p->words;
  const ER_ID id = acre_dtq(&c);
  if (id <= 0) {
    pipe_release(p);
    return nullptr;
  }
  p->dtq = id;
  return p;
}

// The context starts as a copy of the parent (all but the stack area).
void init_context(tsrsh_env* e, tsrsh_env* parent, tsrsh_node* n) {
  constexpr size_t kHead = offsetof(tsrsh_env, task);
  if (parent)
    memcpy(reinterpret_cast<uint8_t*>(e) + kHead, reinterpret_cast<uint8_t*>(parent) + kHead, sizeof *e - kHead);
  else
    memset(reinterpret_cast<uint8_t*>(e) + kHead, 0, sizeof *e - kHead);
  e->parent = parent;
  e->next = nullptr;
  e->node = n;
  e->subshell = n ? n->subshell : nullptr;
  for (int i = 0; i < TSRSH_ARGS; ++i) e->argv[i] = e->args[i];
  memset(e->args, 0, sizeof e->args);
  e->argc = 0;
  if (n) {
    for (int i = 0; i < n->argc && i < TSRSH_MAX_WORDS; ++i) memcpy(e->args[i], n->args[i], TSRSH_WORD_SIZE);
    e->argc = n->argc;
  }
  if (parent)
    memcpy(e->cwd, parent->cwd, sizeof e->cwd);
  else
    strcpy(e->cwd, "a:\\");
  e->cwd[sizeof e->cwd - 1] = '\0';
  e->status = 0;
  e->input_held = 0;
  e->ahead_len = 0;
  e->background = n ? n->background : 0;
  e->in_flags = 0;
  e->out_flags = 0;
  e->in_file = nullptr;
  e->in_pipe = nullptr;
  e->out_file = nullptr;
  e->app_file = nullptr;
  e->out_pipe = nullptr;
  e->out_lost = 0;
  if (!parent) e->history = nullptr;
}

void set_routing(tsrsh_env* e, tsrsh_env* parent, shell_file* f[3], tsrsh_pipe* pipe, bool null_job) {
  if (f[0]) {
    e->in_file = f[0];
    e->in_flags |= TSRSH_IO_FILE;
  }
  if (parent && parent->out_pipe) {
    e->in_pipe = parent->out_pipe;
    e->in_flags |= TSRSH_IO_PIPE;
  }
  if (f[1]) {
    e->out_file = f[1];
    e->out_flags |= TSRSH_IO_FILE;
  }
  if (f[2]) {
    e->app_file = f[2];
    e->out_flags |= TSRSH_IO_FILE;
  }
  if (pipe) {
    e->out_pipe = pipe;
    e->out_flags |= TSRSH_IO_PIPE;
  }
  if (!parent) {
    e->in_flags |= TSRSH_IO_CONSOLE;
    e->out_flags |= TSRSH_IO_CONSOLE;
    e->getc = shell_console_getc;
    e->putc = shell_console_putc;
    e->flush = shell_console_flush;
    e->user = nullptr;
    return;
  }
  if (!f[0] && (parent->in_flags & (TSRSH_IO_FILE | TSRSH_IO_INHERIT))) {
    e->in_file = parent->in_file;
    e->in_flags |= TSRSH_IO_INHERIT;
  } else if ((parent->in_flags & TSRSH_IO_CONSOLE) && !null_job) {
    e->in_flags |= TSRSH_IO_CONSOLE;
  }
  if (!f[1] && !f[2] && (parent->out_flags & (TSRSH_IO_FILE | TSRSH_IO_INHERIT))) {
    e->out_file = parent->out_file;
    e->app_file = parent->app_file;
    e->out_flags |= TSRSH_IO_INHERIT;
  } else if ((parent->out_flags & TSRSH_IO_CONSOLE) && !null_job) {
    e->out_flags |= TSRSH_IO_CONSOLE;
  }
}

void list_append(tsrsh_env* e) {
  loc_cpu();
  tsrsh_env** link = &tsrsh_count.contexts;
  while (*link) link = &(*link)->next;
  *link = e;
  unl_cpu();
}

void list_remove(tsrsh_env* e) {
  loc_cpu();
  for (tsrsh_env** link = &tsrsh_count.contexts; *link; link = &(*link)->next) {
    if (*link == e) {
      *link = e->next;
      break;
    }
  }
  unl_cpu();
}

// The first context the task holds, or 0.
tsrsh_env* first_owned(ID owner) {
  for (tsrsh_env* e = tsrsh_count.contexts; e; e = e->next)
    if (e->owner == owner && e->task != owner) return e;
  return nullptr;
}

bool ends_with_ash(const char* w) {
  const size_t n = strlen(w);
  return n > 4 && strcmp(w + n - 4, ".ash") == 0;
}

int32_t run_command(tsrsh_env* e) {
  const tsrsh_handler h = shell_find_cmd(e->argv[0]);
  if (!h) {
    shell_printf(e, "-tsrsh: %s: command not found!\n", e->argv[0]);
    return -1;
  }
  // NAME --help: the command's usage instead of running it.
  if (e->argc == 2 && strcmp(e->argv[1], "--help") == 0 && shell_print_usage(e, e->argv[0]) == 0) return 0;
  return h(e, e->argc, e->argv);
}

int32_t run_script(tsrsh_env* e) {
  char dir[TSRSH_DIR_SIZE];
  strcpy(dir, e->cwd);
  const size_t n = strlen(dir);
  if (n > 0 && dir[n - 1] == '\\') dir[n - 1] = '\0';
  if (shell_fchdir(dir) != 0) return -1;
  tsrsh_node* tree = shell_parse_file(e->argv[0]);
  if (!tree) tree = shell_parse_romfs(e->argv[0]);
  if (!tree) return run_command(e);
  const int32_t status = shell_run(e, tree);
  shell_kill_owned(e->task);  // its background jobs may point into the tree
  shell_free_tree(tree);
  return status;
}

}  // namespace

void shell_job_title(const tsrsh_env* env, char out[64]) {
  out[0] = '\0';
  if (!env || env->argc <= 0) {
    strcpy(out, "tsrsh");
    return;
  }
  size_t len = 0;
  for (int i = 0; i < env->argc && i < TSRSH_ARGS; ++i) {
    for (const char* p = env->argv[i]; *p && len < 63; ++p) out[len++] = *p;
    if (len < 63) out[len++] = ' ';
  }
  out[len] = '\0';
}

int32_t shell_run(tsrsh_env* env, tsrsh_node* tree) {
  if (!tree) return 0;
  return shell_run_node(env, tree);
}

namespace {

// Compound commands run nested on the task's stack: per task, at most
// TSRSH_RUN_DEPTH of them inside each other.
uint8_t g_run_depth[TMAX_TSKID + 1];

uint8_t* run_depth() {
  ID self = 0;
  if (get_tid(&self) != E_OK || self < 0 || self > TMAX_TSKID) self = 0;
  return &g_run_depth[self];
}

int32_t run_node_body(tsrsh_env* env, tsrsh_node* n);

// Runs one node without its sequence link.
int32_t run_one(tsrsh_env* env, tsrsh_node* n) {
  if (n->kind == TSRSH_NODE_SIMPLE) return run_node_body(env, n);
  uint8_t* depth = run_depth();
  if (*depth >= TSRSH_RUN_DEPTH) {
    shell_printf(report_to(env), "-tsrsh: commands nested too deeply!\n");
    return env->status = -1;
  }
  ++*depth;
  const int32_t status = run_node_body(env, n);
  --*depth;
  return status;
}

// The node itself: a command (or subshell) in a job, or an if or loop.
int32_t run_node_body(tsrsh_env* env, tsrsh_node* n) {
  int32_t status = 0;
  switch (n->kind) {
    case TSRSH_NODE_SIMPLE: {
      tsrsh_env* j = shell_job_create(env, n);
      if (!j) {
        status = -1;
        break;
      }
      act_tsk(j->task);
      if (n->pipe) {
        status = shell_run(j, n->pipe);
        if (status == TSRSH_ABORT) {
          ter_tsk(j->task);
          shell_job_destroy(j);
          env->status = status;
          return status;
        }
      }
      if (n->background) {
        status = 0;
      } else {
        status = shell_wait_job(env, j);
        // A redirection file that did not take the whole output is not
        // left looking like a good one.
        if (shell_job_destroy(j) != 0) {
          shell_printf(report_to(env), "'%s': write error, the file is not whole!\n",
                       n->out_path[0] ? n->out_path : n->app_path);
          if (status == 0) status = -1;
        }
      }
      break;
    }
    case TSRSH_NODE_IF: {
      const int32_t s = shell_run(env, n->cond);
      if (s == TSRSH_ABORT) return env->status = s;
      if (s == 0)
        status = shell_run(env, n->body);
      else if (n->else_part)
        status = shell_run(env, n->else_part);
      if (status == TSRSH_ABORT) return env->status = status;
      status = 0;
      break;
    }
    case TSRSH_NODE_WHILE:
    case TSRSH_NODE_UNTIL:
      for (;;) {
        status = shell_run(env, n->cond);
        if (status == TSRSH_ABORT) return env->status = status;
        if ((n->kind == TSRSH_NODE_WHILE) == (status != 0)) break;
        const int32_t b = shell_run(env, n->body);
        if (b == TSRSH_ABORT) return env->status = b;
      }
      break;
    default: status = -1; break;
  }
  env->status = status;
  return status;
}

}  // namespace

int32_t shell_run_node(tsrsh_env* env, tsrsh_node* n) {
  // The items of a list run one after the other (a loop, not a recursion:
  // a script may hold a long list).
  int32_t status = 0;
  for (; n; n = n->seq) {
    status = run_one(env, n);
    if (status == TSRSH_ABORT) return status;
  }
  if (env->out_flags & TSRSH_IO_CONSOLE) shell_flush(env);
  return status;
}

tsrsh_env* shell_job_create(tsrsh_env* parent, tsrsh_node* n) {
  shell_file* f[3] = {nullptr, nullptr, nullptr};
  bool null_job = false;
  if (n && !open_redirections(parent, n, f, &null_job)) return nullptr;
  tsrsh_pipe* pipe = nullptr;
  if (n && n->pipe) {
    pipe = pipe_create();
    if (!pipe) {
      if (parent) shell_printf(report_to(parent), "cannot create pipe!\n");
      for (shell_file* x : f) close_counted(x);
      return nullptr;
    }
  }
  tsrsh_env* e = static_cast<tsrsh_env*>(shell_malloc(sizeof(tsrsh_env)));
  ER_ID tid = 0;
  if (e) {
    ++tsrsh_count.env_mallocs;
    init_context(e, parent, n);
    set_routing(e, parent, f, pipe, null_job);
    T_CTSK ct{};
    ct.tskatr = TA_HLNG;
    ct.exinf = reinterpret_cast<VP_INT>(e);
    ct.task = reinterpret_cast<FP>(shell_job_task);
    ct.itskpri = TSRSH_JOB_PRI;
    ct.stksz = TSRSH_STACK_SIZE;
    ct.stk = e->stack;
    tid = acre_tsk(&ct);
  }
  if (!e || tid <= 0) {
    // No memory for the context or no task left.
    if (parent) shell_printf(report_to(parent), "out of memory!\n");
    for (shell_file* x : f) close_counted(x);
    pipe_release(pipe);
    if (e) {
      shell_free(e);
      ++tsrsh_count.env_frees;
    }
    return nullptr;
  }
  e->task = tid;
  e->owner = self_id();
  // Commands of the shell use byte paths whatever the task id's entry held.
  e->saved_codemode = static_cast<uint8_t>(fs_get_task_codemode(tid));
  fs_set_task_codemode(tid, 0);
  list_append(e);
  return e;
}

int32_t shell_job_destroy(tsrsh_env* e) {
  if (!e) return 0;
  shell_kill_owned(e->task);
  if (e->in_flags & TSRSH_IO_FILE) close_counted(e->in_file);
  e->in_file = nullptr;
  e->in_pipe = nullptr;
  int32_t lost = e->out_lost;
  if (e->out_flags & TSRSH_IO_FILE) {
    if (!close_counted(e->out_file)) lost = 1;
    if (!close_counted(e->app_file)) lost = 1;
  } else if (lost && e->parent && (e->out_flags & TSRSH_IO_INHERIT)) {
    // The file is the parent's: it reports the loss when it ends.
    e->parent->out_lost = 1;
    lost = 0;
  }
  e->out_file = e->app_file = nullptr;
  pipe_release(e->out_pipe);
  e->out_pipe = nullptr;
  list_remove(e);
  const ID tid = e->task;
  if (tid > 0) fs_set_task_codemode(tid, e->saved_codemode);
  shell_free(e);
  if (tid > 0) del_tsk(tid);
  ++tsrsh_count.env_frees;
  return lost;
}

int32_t shell_wait_job(tsrsh_env* w, tsrsh_env* j) {
  bool interrupted = false;
  tsrsh_env* root = root_of(w);
  const bool reader = root->task == self_id() || !w->parent;
  for (;;) {
    T_RTSK r{};
    if (ref_tsk(j->task, &r) != E_OK || (r.tskstat & TTS_DMT)) return interrupted ? TSRSH_ABORT : j->status;
    // With the type-ahead buffer full, the rest waits in the console's
    // input (nothing is dropped; Ctrl-C is seen once the job ends).
    if (!reader || root->input_held || root->ahead_len >= TSRSH_AHEAD_SIZE) {
      dly_tsk(1);
      continue;
    }
    // The top-level shell watches its input for Ctrl-C meanwhile.
    uint8_t c = 0;
    bool got = false;
    if (root->in_file) {
      got = shell_fread(root->in_file, &c, 1) == 1;
      if (!got) dly_tsk(1);
    } else if (root->in_pipe) {
      VP_INT v = 0;
      got = prcv_dtq(root->in_pipe->dtq, &v) == E_OK;
      c = static_cast<uint8_t>(v);
      if (!got) dly_tsk(1);
    } else if ((root->in_flags & TSRSH_IO_CONSOLE) && root->getc) {
      got = root->getc(root->user, &c, 1) >= 0;
    } else {
      dly_tsk(1);
    }
    if (got && c == 3) {
      interrupted = true;
      root->ahead_len = 0;
      ter_tsk(j->task);
    } else if (got) {
      root->ahead[root->ahead_len++] = c;  // kept for the next line
    }
  }
}

void shell_job_task(VP_INT exinf) {
  tsrsh_env* e = reinterpret_cast<tsrsh_env*>(exinf);
  char title[64];
  shell_job_title(e, title);
  task_set_name(e->task, title);
  const int codemode = fs_get_codemode();
  fs_set_codemode(0);
  int32_t status;
  if (e->subshell) {
    status = shell_run(e, e->subshell);
  } else if (e->argc == 0) {
    shell_interactive(e);
    status = 0;
  } else if (ends_with_ash(e->argv[0])) {
    status = run_script(e);
  } else {
    status = run_command(e);
  }
  e->status = status;
  // Jobs this task started and still holds end with it.
  shell_kill_owned(e->task);
  if (e->parent && !e->background && e->owner > 0) rel_wai(e->owner);
  fs_set_codemode(codemode);
  ext_tsk();
}

int shell_kill_owned(ID owner) {
  int count = 0;
  for (tsrsh_env* e = first_owned(owner); e; e = first_owned(owner)) {
    ter_tsk(e->task);
    shell_job_destroy(e);
    ++count;
  }
  return count;
}

int shell_kill_jobs(tsrsh_env* env) { return env ? shell_kill_owned(env->task) : 0; }
