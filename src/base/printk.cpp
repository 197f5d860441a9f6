// The kernel log: formatting and queueing of lines, the synchronous flush,
// the output switches and the dmesg window.
#include "src/base/printk.h"

#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/log_state.h"

print_ring g_print;

namespace {

enum : unsigned { LOCK_NONE = 0, LOCK_TASK = 1, LOCK_HANDLER = 2 };

// Line buffers: one for whole lines, one for continuation text. Used only
// under the log lock.
char g_line[PRINTK_LINE_MAX];
char g_cont[PRINTK_LINE_MAX];

const char* const k_colour_prefix[6] = {
    "\033[0m", "\033[0;31m", "\033[0;32m", "\033[0;33m", "\033[0;34m", "\033[0;35m",
};
const char k_colour_reset[] = "\033[0m";

// Formats prefix, text and suffix (and CR LF when `line`) into buf, cut so
// that the whole fits PRINTK_LINE_MAX bytes; queues it as one piece.
// Returns the text length; *total gets the queued length.
uint32_t format_piece_(char* buf, const char* prefix, const char* fmt, va_list ap, const char* suffix, bool line,
                       uint32_t* total);

const char* colour_prefix(int colour) {
  return (colour >= 1 && colour <= 5) ? k_colour_prefix[colour] : k_colour_prefix[0];
}

// prints one coloured line; returns the text length
int colour_line(const char* prefix, const char* fmt, va_list ap);

uint32_t format_piece_(char* buf, const char* prefix, const char* fmt, va_list ap, const char* suffix, bool line,
                       uint32_t* total) {
  const uint32_t plen = static_cast<uint32_t>(strlen(prefix));
  const uint32_t slen = static_cast<uint32_t>(strlen(suffix));
  const uint32_t tail = slen + (line ? 2u : 0u);
  // Room for the text: the buffer less prefix and tail, and one byte for the
  // formatter's NUL when there is no tail to overwrite it.
  const uint32_t cap = PRINTK_LINE_MAX - plen - tail - (tail ? 0u : 1u);
  memcpy(buf, prefix, plen);
  const int r = vsnprintf(buf + plen, cap + 1, fmt, ap);
  uint32_t t = r < 0 ? 0u : static_cast<uint32_t>(r);
  if (t > cap) t = cap;
  memcpy(buf + plen + t, suffix, slen);
  uint32_t n = plen + t + slen;
  if (line) {
    buf[n++] = '\r';
    buf[n++] = '\n';
  }
  print_queue_piece(buf, n, true);
  *total = n;
  return t;
}

int colour_line(const char* prefix, const char* fmt, va_list ap) {
  const unsigned how = printk_lock();
  uint32_t total = 0;
  const uint32_t t = format_piece_(g_line, prefix, fmt, ap, k_colour_reset, true, &total);
  printk_unlock(how);
  print_wake(how);
  return static_cast<int>(t);
}

}  // namespace

void print_state_reset() { memset(&g_print, 0, sizeof g_print); }

void print_queue_piece(const char* data, uint32_t n, bool mark) {
  const uint32_t pos = g_print.ring.queued;
  log_ring_put(&g_print.ring, data, n);
  if (mark) log_ring_mark_line(&g_print.ring, pos);
}

void print_wake(unsigned how) {
  if (!g_print.started) return;
  if (how == LOCK_TASK) {
    set_flg(g_print.flag_id, 0x1);
  }
}

unsigned printk_lock(void) {
  if (arch_irq_masked()) return LOCK_NONE;  // nothing can come between
  if (sns_ctx()) return iloc_cpu() == E_OK ? LOCK_HANDLER : LOCK_NONE;
  if (sns_loc()) return LOCK_NONE;
  return loc_cpu() == E_OK ? LOCK_TASK : LOCK_NONE;
}

void printk_unlock(unsigned how) {
  if (how == LOCK_TASK) {
    unl_cpu();
  } else if (how == LOCK_HANDLER) {
    iunl_cpu();
  }
}

void printk_reset(void) { print_state_reset(); }

int vprintk(const char* fmt, va_list ap) {
  if (!fmt) return 0;
  const unsigned how = printk_lock();
  uint32_t total = 0;
  format_piece_(g_line, "", fmt, ap, "", true, &total);
  printk_unlock(how);
  print_wake(how);
  return static_cast<int>(total);
}

int printk(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vprintk(fmt, ap);
  va_end(ap);
  return n;
}

int vprintk_cont(const char* fmt, va_list ap) {
  if (!fmt) return 0;
  const unsigned how = printk_lock();
  uint32_t total = 0;
  const uint32_t t = format_piece_(g_cont, "", fmt, ap, "", false, &total);
  printk_unlock(how);
  print_wake(how);
  return static_cast<int>(t);
}

int printk_cont(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vprintk_cont(fmt, ap);
  va_end(ap);
  return n;
}

int printk_color(int colour, const char* fmt, ...) {
  if (!fmt) return 0;
  va_list ap;
  va_start(ap, fmt);
  const int n = colour_line(colour_prefix(colour), fmt, ap);
  va_end(ap);
  return n;
}

int printk_level(int level, const char* fmt, ...) {
  if (!fmt || level > g_print.level) return 0;
  const char* prefix = (level >= 0 && level <= 4) ? k_colour_prefix[level + 1] : k_colour_prefix[0];
  va_list ap;
  va_start(ap, fmt);
  const int n = colour_line(prefix, fmt, ap);
  va_end(ap);
  return n;
}

int printk_set_level(int level) {
  g_print.level = level;
  return 0;
}

int printk_write(const void* bytes, unsigned count, int wake) {
  if (!bytes || count == 0) return 0;
  const char* b = static_cast<const char*>(bytes);
  const bool mark = !(count == 2 && (b[0] == '\r' || b[1] == '\n'));
  const unsigned how = printk_lock();
  print_queue_piece(b, count, mark);
  printk_unlock(how);
  if (wake && g_print.started) {
    if (sns_ctx()) {
      iset_flg(g_print.flag_id, 0x1);
    } else {
      print_wake(how);
    }
  }
  return static_cast<int>(count);
}

void printk_flush(void) {
  const printk_output_fn out = g_print.output;
  if (!out) return;
  // At most what is queued now: text added meanwhile waits for the daemon.
  uint32_t left = log_ring_pending(&g_print.ring);
  while (left > 0) {
    const char* p = nullptr;
    uint32_t n = log_ring_segment(&g_print.ring, &p);
    if (n == 0) break;
    if (n > left) n = left;
    out(p, n);
    log_ring_consume(&g_print.ring, n);
    left -= n;
  }
}

void printk_set_output(printk_output_fn write) {
  g_print.output = write;
  if (write && g_print.started && !sns_ctx() && !arch_irq_masked() && !sns_loc()) {
    set_flg(g_print.flag_id, 0x1);
  }
}

namespace {

void set_switch(uint32_t* sw, uint32_t value) {
  const unsigned how = printk_lock();
  *sw = value;
  printk_unlock(how);
}

}  // namespace

void rtos_mesg_enable(void) { set_switch(&g_print.rtos_off, 0); }
void rtos_mesg_disable(void) { set_switch(&g_print.rtos_off, 1); }
void dsp_mesg_enable(void) { set_switch(&g_print.dsp_mesg, 1); }
void dsp_mesg_disable(void) { set_switch(&g_print.dsp_mesg, 0); }

void mesg_get_state(uint32_t* rtos, uint32_t* dsp) {
  const unsigned how = printk_lock();
  if (rtos) *rtos = g_print.rtos_off ? 0u : 1u;
  if (dsp) *dsp = g_print.dsp_mesg;
  printk_unlock(how);
}

int printk_get_lines(int n, const char* out[4]) {
  if (!g_print.started || !out) return -1;
  const unsigned how = printk_lock();
  const int found = log_ring_lines(&g_print.ring, n, out);
  printk_unlock(how);
  return found;
}
