// The command table, its lookup, and the input/output of a shell context.
#include "src/comsvc/shell/shell.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_file.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_parse.h"
#include "kit/fat/include/pf_api.h"
#include "src/drivers/bus/uart.h"

tsrsh_counters tsrsh_count;

namespace {

// clang-format off
#define ROW(n, h) {TSRSH_CMD_MAGIC, n, cmd_##h, nullptr}

// The 78 commands, in the order the help listing shows them, and the
// all-zero record that ends every walk.
tsrsh_cmd g_cmd_table[] = {
    ROW("bp", bp),          ROW("cardmgr", cardmgr), ROW("cat", cat),     ROW("cd", cd),
    ROW("chmod", chmod),  ROW("config", config),   ROW("cp", cp),      ROW("cpu", cpu),
    ROW("date", date),      ROW("deletedir", deletedir), ROW("dmesg", dmesg), ROW("dramcfg", dramcfg),
    ROW("drives", drives), ROW("dsputil", dsputil), ROW("echo", echo),       ROW("eeprom", eeprom),
    ROW("eval", eval),      ROW("false", false),     ROW("ffuc", ffuc),    ROW("format", format),
    ROW("hal", hal),        ROW("help", help),       ROW("history", history), ROW("hotboot", hotboot),
    ROW("ioerr", ioerr),  ROW("jobs", jobs),       ROW("kill", kill),       ROW("ls", ls),
    ROW("md5", md5),    ROW("mesg", mesg),    ROW("mkboot", mkboot),   ROW("mkdir", mkdir),
    ROW("morph", morph),    ROW("mv", mv),      ROW("flashdb", flashdb), ROW("nice", nice),
    ROW("poweroff", poweroff), ROW("pref", pref),    ROW("ps", ps),           ROW("pwd", pwd),
    ROW("ramdisk", ramdisk), ROW("readb", readb),    ROW("readl", readl),     ROW("readw", readw),
    ROW("reboot", reboot),  ROW("reset", reset),     ROW("resume", resume),   ROW("rm", rm),
    ROW("rmdir", rmdir),  ROW("savebin", savebin), ROW("sleep", sleep),     ROW("suspend", suspend),
    ROW("sysmon", sysmon),  ROW("t", t),             ROW("test", test),       ROW("time", time),
    ROW("touch", touch),  ROW("trap", trap),       ROW("true", true),       ROW("vol", vol),
    ROW("writeb", writeb),  ROW("writel", writel),   ROW("writew", writew),   ROW("yyinfo", yyinfo),
    ROW("usbclass", usbclass), ROW("ver", ver),      ROW("vin", vin),         ROW("sm", sm),
    ROW("corefreq", corefreq), ROW("dramfreq", dramfreq), ROW("idspfreq", idspfreq), ROW("dll", dll),
    ROW("cleandir", cleandir), ROW("volcfg", volcfg), ROW("firmfl", firmfl), ROW("nvd", nvd),
    ROW("nftl", nftl),   ROW("romfs", romfs),
    {0, nullptr, nullptr, nullptr},
};

#undef ROW
// clang-format on

static_assert(sizeof g_cmd_table / sizeof g_cmd_table[0] == 79, "78 commands and the end record");

// Writes n bytes to a file, repeating short writes; the bytes written.
int file_write_all(shell_file* f, const uint8_t* p, int n) {
  int done = 0;
  while (done < n) {
    const int w = shell_fwrite(f, p + done, n - done);
    if (w < 1) break;
    done += w;
  }
  return done;
}

}  // namespace

tsrsh_cmd* tsrsh_cmd_list = g_cmd_table;

int shell_init(void) {
  // A fresh boot: no context, no counts, no history read yet.
  memset(&tsrsh_count, 0, sizeof tsrsh_count);
  shell_interactive_reset();
  for (tsrsh_cmd* c = g_cmd_table; c->magic == TSRSH_CMD_MAGIC; ++c) c->next = c + 1;
  tsrsh_cmd_list = g_cmd_table;
  shell_scanner_reset();
  return 0;
}

tsrsh_handler shell_find_cmd(const char* name) {
  if (!name) return nullptr;
  for (tsrsh_cmd* c = tsrsh_cmd_list; c && c->magic == TSRSH_CMD_MAGIC; c = c->next)
    if (c->name && strcmp(c->name, name) == 0) return c->handler;
  return nullptr;
}

int shell_vprintf(tsrsh_env* env, const char* fmt, va_list ap) {
  if (!env) return -1;
  char buf[TSRSH_PRINTF_SIZE];
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  if (n < 0) return -1;
  if (n > static_cast<int>(sizeof buf) - 1) n = static_cast<int>(sizeof buf) - 1;
  return shell_write(env, buf, n + 1);
}

int shell_printf(tsrsh_env* env, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int r = shell_vprintf(env, fmt, ap);
  va_end(ap);
  return r;
}

int test_printf(const char* fmt, ...) {
  tsrsh_env* env = shell_current_env();
  if (!env) return -1;
  va_list ap;
  va_start(ap, fmt);
  const int r = shell_vprintf(env, fmt, ap);
  va_end(ap);
  return r;
}

int shell_write(tsrsh_env* env, const void* bytes, int n) {
  if (!env) return -1;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (!p || n < 0) return 0;
  int result = 0;
  // Files get the text without the NUL of shell_printf.
  const int file_n = (n > 0 && p[n - 1] == 0 && (env->out_file || env->app_file)) ? n - 1 : n;
  if (env->out_file) {
    n = file_n;
    result = file_write_all(env->out_file, p, n);
    if (result < n) env->out_lost = 1;
  }
  if (env->app_file) {
    n = file_n;
    result = file_write_all(env->app_file, p, n);
    if (result < n) env->out_lost = 1;
  }
  if (env->out_pipe) {
    result = 0;
    for (int i = 0; i < n; ++i) {
      while (psnd_dtq(env->out_pipe->dtq, static_cast<VP_INT>(p[i])) == E_TMOUT) {
        VP_INT dropped;
        if (prcv_dtq(env->out_pipe->dtq, &dropped) != E_OK) break;
      }
      ++result;
    }
  }
  // The console carries text only: the NUL that shell_printf hands over
  // (and any other) is counted but not sent, so a terminal or a log of the
  // console sees plain text.
  if ((env->out_flags & TSRSH_IO_CONSOLE) && result == 0 && n > 0 && env->putc == shell_console_putc) {
    // The UART takes what the shell writes in one port write (up to 256
    // bytes at a time), so a kernel log line another task prints lands
    // between the shell's lines, not inside one.
    char piece[256];
    uint32_t k = 0;
    for (int i = 0; i < n; ++i) {
      if (k + 2 > sizeof piece) {
        uart_write(UART_CONSOLE, piece, k);
        k = 0;
      }
      if (p[i] == '\n') piece[k++] = '\r';
      if (p[i] != 0) piece[k++] = static_cast<char>(p[i]);
      ++result;
    }
    if (k) uart_write(UART_CONSOLE, piece, k);
  } else if ((env->out_flags & TSRSH_IO_CONSOLE) && result == 0 && n > 0 && env->putc) {
    for (int i = 0; i < n; ++i) {
      if (p[i] == '\n') env->putc(env->user, '\r', 0);
      if (p[i] != 0) env->putc(env->user, p[i], 0);
      ++result;
    }
  }
  return result;
}

int shell_flush(tsrsh_env* env) {
  if (!env) return -1;
  if ((env->out_flags & TSRSH_IO_CONSOLE) && env->flush) env->flush(env->user);
  return 0;
}

int shell_read(tsrsh_env* env, void* buf, int n) { return shell_read_timeout(env, buf, n, 0); }

int shell_read_timeout(tsrsh_env* env, void* buf, int n, int32_t tmo) {
  if (!env) return -1;
  uint8_t* p = static_cast<uint8_t*>(buf);
  if (!p || n < 0) return 0;
  int result = 0;
  if (env->in_file) {
    while (result < n) {
      const int r = shell_fread(env->in_file, p + result, n - result);
      if (r < 1) break;
      result += r;
    }
  }
  if (env->in_pipe) {
    result = 0;
    for (int i = 0; i < n; ++i) {
      VP_INT w = 0;
      if (rcv_dtq(env->in_pipe->dtq, &w) != E_OK) break;
      p[i] = static_cast<uint8_t>(w);
      ++result;
    }
  }
  if ((env->in_flags & TSRSH_IO_CONSOLE) && result == 0 && n > 0 && env->getc) {
    for (int i = 0; i < n; ++i) {
      // Typed ahead while a job ran: those bytes come first.
      if (!env->parent && env->ahead_len > 0) {
        p[i] = env->ahead[0];
        --env->ahead_len;
        memmove(env->ahead, env->ahead + 1, static_cast<size_t>(env->ahead_len));
        ++result;
        continue;
      }
      const int32_t c = env->getc(env->user, p + i, tmo);
      if (c < 0) return c;
      ++result;
    }
  }
  return result;
}

int shell_input_line(tsrsh_env* env, char* buf, int size, int echo, int echo_char) {
  if (!env || !buf || size < 0) return -1;
  if (env->in_flags != TSRSH_IO_CONSOLE || env->out_flags != TSRSH_IO_CONSOLE) return -2;
  // The task that reads the console while it waits for jobs is the task of
  // the top-level context; hold it so that it cannot take the characters.
  tsrsh_env* root = env;
  while (root->parent) root = root->parent;
  ID self = 0;
  get_tid(&self);
  const bool hold = root != env && root->task != self;
  if (hold) {
    // The waiting shell reads the console for Ctrl-C with a 1 ms limit:
    // let it finish that read and stay off the input, then hold it.
    root->input_held = 1;
    dly_tsk(2);
    sus_tsk(root->task);
  }
  int n = 0;
  bool ended = false;
  while (n < size - 1) {
    uint8_t c = 0;
    if (shell_read_timeout(env, &c, 1, 0) != 1) break;
    if (echo && env->putc) env->putc(env->user, echo_char ? static_cast<uint8_t>(echo_char) : c, 0);
    buf[n] = static_cast<char>(c);
    if (c == '\n' || c == '\r') {
      buf[n + 1] = '\0';
      ended = true;
      break;
    }
    ++n;
  }
  if (!ended && size > 0) buf[n] = '\0';
  if (hold) {
    rsm_tsk(root->task);
    root->input_held = 0;
  }
  return n;
}

tsrsh_env* shell_current_env(void) {
  ID self = 0;
  if (get_tid(&self) != E_OK || self == 0) return nullptr;
  for (tsrsh_env* e = tsrsh_count.contexts; e; e = e->next)
    if (e->task == self) return e;
  return nullptr;
}

int shell_strtoul(const char* text, uint32_t* out) {
  if (out) *out = text ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) : 0;
  return 0;
}

int drive_char_to_index(int c) {
  if (c >= 'a' && c <= 'm') return c - 'a';
  if (c >= 'A' && c <= 'M') return c - 'A';
  return -1;
}

const char* pf_error_text_of(int errnum) {
  struct Row {
    int num;
    const char* text;
  };
  static const Row kRows[] = {
      {-1, "system error(general error)"},  {1, "Operation is not possible"},
      {2, "No such file or directory"},     {5, "I/O Error(Driver Error)"},
      {8, "Not Executable by internal"},    {9, "Bad file descriptor"},
      {12, "Not enough system memory"},     {13, "Permission denied"},
      {16, "Can not use system resouces"},  {17, "File already exists"},
      {21, "find directory when file req"}, {22, "Invalid argument"},
      {23, "Too many open files(system)"},  {24, "Too many open files(user)"},
      {27, "Over file size limit(4GB-1)"},  {28, "Device out of space"},
      {46, "Can not lock the file"},        {88, "Not implement function"},
      {90, "Directory is not empty"},       {4096, "Driver Error"},
  };
  for (const Row& r : kRows)
    if (r.num == errnum) return r.text;
  return "unkonwn prfile error";
}

const char* pf_error_text(void) { return pf_error_text_of(pf_errnum()); }

const char* shell_file_error_text(void) {
  const char* t = shell_ferror_text();
  return t ? t : pf_error_text();
}

int32_t shell_console_getc(void* user, uint8_t* c, int32_t tmo) {
  (void)user;
  const int r = tmo > 0 ? uart_getc_timeout(UART_CONSOLE, tmo) : uart_getc(UART_CONSOLE);
  if (r < 0) return r;
  *c = static_cast<uint8_t>(r);
  return *c;
}

int32_t shell_console_putc(void* user, uint8_t c, int32_t unused) {
  (void)user;
  (void)unused;
  uart_putc(UART_CONSOLE, c);
  return 0;
}

int32_t shell_console_flush(void* user) {
  (void)user;
  return 0;
}

void* shell_malloc(uint32_t size) {
  VP blk = nullptr;
  if (size == 0 || pget_mpl(TSRSH_POOL, size, &blk) != E_OK) return nullptr;
  return blk;
}

void shell_free(void* block) {
  if (block) rel_mpl(TSRSH_POOL, block);
}
