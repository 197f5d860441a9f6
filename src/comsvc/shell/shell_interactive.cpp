// The console shell, its line editor and history, and the autoexec script.
#include "src/comsvc/shell/shell_interactive.h"

#include <stdio.h>
#include <string.h>

#include "src/base/printk.h"
#include "src/comsvc/shell/shell_file.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/shell/shell_parse.h"
#include "src/fio/fs/ff.h"
#include "src/comsvc/shell/autoexec.h"
#include "src/base/cmdline.h"

namespace {

const char* const kHistoryFile = "a:\\.history";
constexpr int kDrivesWaitMs = 10000;
constexpr int kDrivesPollMs = 50;
// a:\.history is written when the console has been quiet this long after a
// line, at most once in kHistoryGapMs, and when the shell ends.
constexpr int32_t kHistoryQuietMs = 500;
constexpr int32_t kHistoryGapMs = 1000;

struct Console {
  void* user;
  tsrsh_getc_fn getc;
  tsrsh_putc_fn putc;
  tsrsh_flush_fn flush;
};
Console g_console = {nullptr, shell_console_getc, shell_console_putc, shell_console_flush};

// Trees of lines with background jobs, kept until those jobs are freed.
struct Deferred {
  tsrsh_env* shell;
  tsrsh_node* tree;
};
constexpr int kDeferred = 16;
Deferred g_deferred[kDeferred];

// The top-level shell whose ring holds lines not yet in a:\.history (0:
// none), and when the file was last written.
tsrsh_env* g_pending = nullptr;
uint32_t g_saved_at = 0;
bool g_saved_once = false;

// Escape sequences of the line editor.
enum Key { K_UP, K_DOWN, K_RIGHT, K_LEFT, K_INSERT_MODE, K_HOME, K_END, K_IGNORED };
struct Seq {
  const char* bytes;
  Key key;
};
constexpr Seq kSeqs[] = {
    {"\x1b[A", K_UP},    {"\x1b[B", K_DOWN}, {"\x1b[C", K_RIGHT},    {"\x1b[D", K_LEFT},     {"\x1b[1~", K_INSERT_MODE},
    {"\x1b[2~", K_HOME}, {"\x1b[5~", K_END}, {"\x1b[3~", K_IGNORED}, {"\x1b[4~", K_IGNORED}, {"\x1b[6~", K_IGNORED},
};

struct Editor {
  tsrsh_env* env;
  char* buf;
  int len;
  int cursor;
  int echo;
};

void put(Editor& ed, const char* text) {
  if (ed.echo) shell_write(ed.env, text, static_cast<int>(strlen(text)));
}

void putf(Editor& ed, const char* fmt, int value) {
  char t[32];
  snprintf(t, sizeof t, fmt, value);
  put(ed, t);
}

bool history_on(const tsrsh_env* env) { return env->history && env->history->enabled; }

// Stores a line (with its line feed) at next.
void history_store(tsrsh_history* h, const char* line) {
  snprintf(h->lines[h->next], TSRSH_LINE_SIZE, "%s", line);
  h->next = (h->next + 1) % TSRSH_HISTORY_LINES;
  h->lines[h->next][0] = '\0';
  if (h->next == h->oldest) h->oldest = (h->oldest + 1) % TSRSH_HISTORY_LINES;
  h->browse = h->next;
}

void ensure_history_loaded(tsrsh_env* env) {
  if (tsrsh_count.history_loaded) return;
  if (shell_history_load(env) >= 0) tsrsh_count.history_loaded = 1;
}

void history_save(tsrsh_env* env) {
  tsrsh_history* h = env->history;
  shell_file* f = shell_fopen(kHistoryFile, tsrsh_count.history_loaded ? "w" : "a");
  if (!f) return;
  for (int i = h->oldest; i != h->next; i = (i + 1) % TSRSH_HISTORY_LINES) {
    const int n = static_cast<int>(strlen(h->lines[i]));
    if (shell_fwrite(f, h->lines[i], n) != n) break;
  }
  shell_fclose(f);
}

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

// Writes the pending lines of the console shell's ring to a:\.history (the
// whole ring, as every write does), then reads the file in when this run
// has not read it yet.
void history_write_pending() {
  tsrsh_env* e = g_pending;
  g_pending = nullptr;
  if (!e || !history_on(e)) return;
  history_save(e);
  g_saved_at = now_ms();
  g_saved_once = true;
  if (!tsrsh_count.history_loaded && shell_history_load(e) >= 0) tsrsh_count.history_loaded = 1;
  e->history->browse = e->history->next;
}

// The lines of e's ring are to be written; a ring of another shell that
// still waits is written first (they share the one file).
void history_mark_pending(tsrsh_env* e) {
  if (g_pending && g_pending != e) history_write_pending();
  g_pending = e;
}

// How long the line editor of e waits for a byte before it writes the
// pending lines: 0 for as long as it takes (nothing pending).
int32_t quiet_wait_ms(const tsrsh_env* e) {
  if (g_pending != e) return 0;
  int32_t wait = kHistoryQuietMs;
  if (g_saved_once) {
    const int32_t since = static_cast<int32_t>(now_ms() - g_saved_at);
    if (since >= 0 && kHistoryGapMs - since > wait) wait = kHistoryGapMs - since;
  }
  return wait;
}

// One byte of input for the line editor. While lines wait to be written,
// a pause in the input writes them (the pipe or the typist is not held up
// by the drive at every line).
int read_byte(tsrsh_env* env, uint8_t* c) {
  for (;;) {
    const int32_t wait = quiet_wait_ms(env);
    if (wait <= 0) return shell_read_timeout(env, c, 1, 0);
    if (shell_read_timeout(env, c, 1, wait) == 1) return 1;
    history_write_pending();
  }
}

void to_end(Editor& ed) {
  if (ed.len - ed.cursor > 0) putf(ed, "\033[%dC", ed.len - ed.cursor);
  ed.cursor = ed.len;
}

void show_history_line(Editor& ed, const char* line, int size) {
  for (int i = 0; i < ed.len; ++i) put(ed, "\033[D\033[P");
  int n = 0;
  while (line[n] && line[n] != '\n' && n < size - 2) ++n;
  memcpy(ed.buf, line, static_cast<size_t>(n));
  ed.buf[n] = '\0';
  if (ed.echo && n) shell_write(ed.env, ed.buf, n);
  ed.len = ed.cursor = n;
}

void key_action(Editor& ed, Key k, int size) {
  tsrsh_history* h = ed.env->history;
  switch (k) {
    case K_UP:
      to_end(ed);
      if (!h || !h->enabled) return;
      if (!tsrsh_count.history_loaded) {
        // Only a file just read moves the browse position (a drive that is
        // not up yet leaves it where the keys put it).
        ensure_history_loaded(ed.env);
        if (tsrsh_count.history_loaded) h->browse = h->next;
      }
      if (h->browse == h->oldest) return;
      h->browse = (h->browse + TSRSH_HISTORY_LINES - 1) % TSRSH_HISTORY_LINES;
      show_history_line(ed, h->lines[h->browse], size);
      return;
    case K_DOWN:
      to_end(ed);
      if (!h || !h->enabled || h->browse == h->next) return;
      h->browse = (h->browse + 1) % TSRSH_HISTORY_LINES;
      show_history_line(ed, h->lines[h->browse], size);
      return;
    case K_RIGHT:
      if (ed.cursor < ed.len) {
        put(ed, "\033[C");
        ++ed.cursor;
      }
      return;
    case K_LEFT:
      if (ed.cursor > 0) {
        put(ed, "\033[D");
        --ed.cursor;
      }
      return;
    case K_INSERT_MODE: put(ed, "\033[4h"); return;
    case K_HOME:
      if (ed.cursor > 0) putf(ed, "\033[%dD", ed.cursor);
      ed.cursor = 0;
      return;
    case K_END: to_end(ed); return;
    case K_IGNORED: return;
  }
}

// Matches the collected escape bytes: 1 an entry matched (*key set), 0 a
// prefix of a longer entry, -1 no entry.
int match_seq(const char* seq, int n, Key* key) {
  bool prefix = false;
  for (const Seq& s : kSeqs) {
    const int len = static_cast<int>(strlen(s.bytes));
    if (n > len || memcmp(s.bytes, seq, static_cast<size_t>(n)) != 0) continue;
    if (n == len) {
      *key = s.key;
      return 1;
    }
    prefix = true;
  }
  return prefix ? 0 : -1;
}

// Whether the collected bytes form a whole escape sequence as terminals send
// them: ESC [ parameters final (0x40-0x7e), ESC O letter, or ESC and one
// other byte. A sequence the editor does not know is skipped up to its end
// so that none of its bytes reach the line.
bool seq_complete(const char* seq, int n) {
  if (n < 2) return false;
  const uint8_t intro = static_cast<uint8_t>(seq[1]);
  if (intro == '[')
    return n >= 3 && static_cast<uint8_t>(seq[n - 1]) >= 0x40 && static_cast<uint8_t>(seq[n - 1]) <= 0x7e;
  if (intro == 'O') return n >= 3;
  return true;
}

void insert_char(Editor& ed, char c) {
  memmove(ed.buf + ed.cursor + 1, ed.buf + ed.cursor, static_cast<size_t>(ed.len - ed.cursor));
  ed.buf[ed.cursor] = c;
  ++ed.cursor;
  ++ed.len;
  ed.buf[ed.len] = '\0';
  if (ed.echo) shell_write(ed.env, &c, 1);
}

void delete_left(Editor& ed) {
  if (ed.len <= 0 || ed.cursor <= 0) return;
  put(ed, "\033[D\033[P");
  memmove(ed.buf + ed.cursor - 1, ed.buf + ed.cursor, static_cast<size_t>(ed.len - ed.cursor));
  --ed.cursor;
  --ed.len;
  ed.buf[ed.len] = '\0';
}

void defer_tree(tsrsh_env* shell, tsrsh_node* tree) {
  for (Deferred& d : g_deferred) {
    if (!d.tree) {
      d.shell = shell;
      d.tree = tree;
      return;
    }
  }
}

bool defer_room() {
  for (const Deferred& d : g_deferred)
    if (!d.tree) return true;
  return false;
}

bool has_background(const tsrsh_node* n) {
  for (; n; n = n->seq)
    if (n->background) return true;
  return false;
}

void free_deferred(tsrsh_env* shell) {
  for (Deferred& d : g_deferred) {
    if (d.tree && d.shell == shell) {
      shell_free_tree(d.tree);
      d = Deferred{};
    }
  }
}

void banner(tsrsh_env* e) {
  char stars[66];
  memset(stars, '*', 65);
  stars[65] = '\0';
  shell_printf(e, "%s\n", stars);
  shell_printf(e, "*%63s*\n", "");
  shell_printf(e, "*%27s%s%28s*\n", "", "tsrsh ;)", "");
  shell_printf(e, "*%63s*\n", "");
  shell_printf(e, "%s\n\n", stars);
  uint32_t rtos = 0, dsp = 0;
  mesg_get_state(&rtos, &dsp);
  shell_printf(e, "rtos mesg %s\n", rtos ? "enabled" : "disabled");
  shell_printf(e, "dsp mesg %s\n", dsp ? "enabled" : "disabled");
  shell_printf(e, "type 'help' for help\n\n");
}

}  // namespace

void shell_interactive_reset(void) {
  for (Deferred& d : g_deferred) d = Deferred{};
  g_pending = nullptr;
  g_saved_at = 0;
  g_saved_once = false;
}

void shell_history_flush(tsrsh_env* env) {
  if (!env || !g_pending || g_pending->history != env->history) return;
  history_write_pending();
}

void shell_set_console(void* user, tsrsh_getc_fn getc, tsrsh_putc_fn putc, tsrsh_flush_fn flush) {
  g_console = Console{user, getc, putc, flush};
}

tsrsh_env* shell_create(void* user, tsrsh_getc_fn getc, tsrsh_putc_fn putc, tsrsh_flush_fn flush) {
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  if (!e) return nullptr;
  e->user = user;
  e->getc = getc ? getc : g_console.getc;
  e->putc = putc ? putc : g_console.putc;
  e->flush = flush ? flush : g_console.flush;
  if (!getc && !putc && !flush) e->user = g_console.user;
  act_tsk(e->task);
  return e;
}

void shell_destroy(tsrsh_env* env) {
  if (!env) return;
  sus_tsk(env->task);
  shell_kill_jobs(env);
  ter_tsk(env->task);
  free_deferred(env);
  shell_history_flush(env);
  tsrsh_history* h = env->history;
  shell_job_destroy(env);
  if (h) {
    bool shared = false;
    for (tsrsh_env* e = tsrsh_count.contexts; e; e = e->next) shared |= e->history == h;
    if (!shared) shell_free(h);
  }
}

int shell_readline(tsrsh_env* env, char* buf, int size, int echo) {
  if (!env || !buf || size < 2) return -1;
  Editor ed{env, buf, 0, 0, echo};
  buf[0] = '\0';
  char seq[10];
  int seq_len = -1;  // -1: no escape sequence being collected
  for (;;) {
    uint8_t c = 0;
    if (read_byte(env, &c) != 1) return -1;
    // Bytes of 0x80 and above (halves of characters the shell cannot show)
    // are dropped; the line typed so far stays.
    if (c >= 0x80) continue;
    if (seq_len >= 0) {
      seq[seq_len++] = static_cast<char>(c);
      Key k = K_IGNORED;
      const int m = match_seq(seq, seq_len, &k);
      if (m == 1) {
        key_action(ed, k, size);
        seq_len = -1;
      } else if (m < 0) {
        // Not one of the editor's keys: wait for the end of the sequence and
        // drop it whole (F5 sends ESC [ 1 5 ~).
        if (seq_complete(seq, seq_len) || seq_len == static_cast<int>(sizeof seq)) seq_len = -1;
      } else if (seq_len == static_cast<int>(sizeof seq)) {
        seq_len = -1;
      }
      shell_flush(env);
      continue;
    }
    if (c == '\r' || c == '\n') {
      put(ed, "\r\n");
      break;
    }
    if (c == 0x08 || c == 0x7f) {
      // Terminals send DEL (0x7f) for Backspace.
      delete_left(ed);
    } else if (c == 0x15) {
      // Ctrl-U: erase the whole line.
      to_end(ed);
      while (ed.len > 0) delete_left(ed);
    } else if (c == 0x03) {
      put(ed, "\r\n");
      ed.len = ed.cursor = 0;
      buf[0] = '\0';
      break;
    } else if (c == 0x1b) {
      seq[0] = static_cast<char>(c);
      seq_len = 1;
    } else if (c >= 0x20 && c < 0x7f) {
      insert_char(ed, static_cast<char>(c));
    }
    shell_flush(env);
    if (ed.len >= size - 1) {
      // A full line is submitted as if Enter had been typed.
      put(ed, "\r\n");
      break;
    }
  }
  shell_flush(env);
  if (ed.len == 0) return 0;
  buf[ed.len++] = '\n';
  buf[ed.len] = '\0';
  if (history_on(env)) {
    ensure_history_loaded(env);
    history_store(env->history, buf);
  }
  return ed.len;
}

int shell_history_load(tsrsh_env* env) {
  if (!shell_finternal_ready()) return -1;
  uint32_t size = 0;
  if (shell_fstat(kHistoryFile, &size) != 0) return 0;
  shell_file* f = shell_fopen(kHistoryFile, "r");
  if (!f) return -3;
  char* block = size ? static_cast<char*>(shell_malloc(size)) : nullptr;
  if (block) {
    uint32_t got = 0;
    while (got < size) {
      const int n = shell_fread(f, block + got, static_cast<int>(size - got));
      if (n < 1) break;
      got += static_cast<uint32_t>(n);
    }
    if (got == size && env->history) {
      char line[TSRSH_LINE_SIZE];
      int len = 0;
      bool dropping = false;
      for (uint32_t i = 0; i < size; ++i) {
        const char c = block[i];
        if (dropping) {
          if (c == '\n') dropping = false;
          continue;
        }
        line[len++] = c;
        if (c == '\n') {
          line[len] = '\0';
          history_store(env->history, line);
          len = 0;
        } else if (len >= TSRSH_LINE_SIZE - 1) {
          // A line without a line feed within 256 characters is dropped.
          len = 0;
          dropping = true;
        }
      }
    }
    shell_flush(env);
    shell_free(block);
  }
  return shell_fclose(f) != 0 ? -6 : 0;
}

int shell_reap_jobs(tsrsh_env* env) {
  int number = 0;
  int running = 0;
  for (tsrsh_env* c = env->next; c; c = c->next) {
    if (c->owner != env->task) continue;
    ++number;
    T_RTSK r{};
    if (ref_tsk(c->task, &r) == E_OK && !(r.tskstat & TTS_DMT)) {
      ++running;
    } else if (c->background) {
      char title[64];
      shell_job_title(c, title);
      shell_printf(env, "[%d] Done\t%s\n", number, title);
      c->background = 0;
    }
  }
  if (running == 0) {
    shell_kill_owned(env->task);
    free_deferred(env);
  }
  return running;
}

void shell_interactive(tsrsh_env* e) {
  if (e->putc == shell_console_putc) {
    // The console shell starts once the start-up's drives are mounted or
    // reported missing (at most kDrivesWaitMs), as a person at the console
    // waits for their messages: lines typed or piped ahead are read after
    // that, and the drives' messages come before the first prompt.
    for (int waited = 0; !shell_fdrives_ready() && waited < kDrivesWaitMs; waited += kDrivesPollMs)
      dly_tsk(kDrivesPollMs);
    shell_write(e, "\033[4h", 4);
  }
  banner(e);
  if (!e->history) {
    e->history = static_cast<tsrsh_history*>(shell_malloc(sizeof(tsrsh_history)));
    if (e->history) {
      memset(e->history, 0, sizeof(tsrsh_history));
      e->history->enabled = 1;
    }
  }
  char line[TSRSH_LINE_SIZE];
  for (;;) {
    shell_reap_jobs(e);
    shell_printf(e, "%s> ", e->cwd);
    shell_flush(e);
    memset(line, 0, sizeof line);
    const int n = shell_readline(e, line, TSRSH_READLINE_SIZE, 1);
    if (n <= 0) continue;
    if (history_on(e)) {
      history_mark_pending(e);
      e->history->browse = e->history->next;
    }
    tsrsh_node* tree = shell_parse_text(line, n);
    if (!tree) {
      shell_printf(e, "%s\n", shell_parse_error());
      continue;
    }
    const bool keep = has_background(tree);
    if (keep && !defer_room()) {
      shell_printf(e, "out of memory!\n");
      shell_free_tree(tree);
      continue;
    }
    shell_run(e, tree);
    if (keep)
      defer_tree(e, tree);
    else
      shell_free_tree(tree);
  }
}

int shell_autoexec(int wait) {
  if (tsrsh_count.contexts) return 0;
  // The command table is linked at start-up; a start-up that skipped that
  // step still gets a working shell.
  if (!tsrsh_cmd_list || !tsrsh_cmd_list->next) shell_init();
  if (cmdline_has_value("disable", "tsrsh")) return 0;
  // The script paths are bytes, whatever mode the start-up task uses.
  const int codemode = fs_get_codemode();
  fs_set_codemode(0);
  dly_tsk(1000);
  if (wait) {
    // The scripts live on the drives (a card's autoexec.ash runs a factory
    // campaign across resets): they are looked for once the start-up's
    // drives are mounted or reported missing (at most kDrivesWaitMs), as
    // the console shell waits for them.
    for (int waited = 0; !shell_fdrives_ready() && waited < kDrivesWaitMs; waited += kDrivesPollMs)
      dly_tsk(kDrivesPollMs);
    const char* path = nullptr;
    for (const char* const* p = autoexec_scripts; *p; ++p) {
      if (shell_fstat(*p, nullptr) == 0) {
        path = *p;
        break;
      }
    }
    if (path) {
      printk("execute script: %s ...", path);
      tsrsh_env* job = shell_job_create(nullptr, nullptr);
      if (job) {
        job->user = g_console.user;
        job->getc = g_console.getc;
        job->putc = g_console.putc;
        job->flush = g_console.flush;
        snprintf(job->cwd, sizeof job->cwd, "%.3s", path);
        job->argc = 1;
        snprintf(job->args[0], TSRSH_WORD_SIZE, "%s", path);
        act_tsk(job->task);
        for (;;) {
          T_RTSK r{};
          if (ref_tsk(job->task, &r) != E_OK || (r.tskstat & TTS_DMT)) break;
          dly_tsk(100);
        }
        shell_job_destroy(job);
      }
    }
  }
  fs_set_codemode(codemode);
  shell_create(nullptr, nullptr, nullptr, nullptr);
  return 0;
}
