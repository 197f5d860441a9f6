// The boot images' console: UART 0, polled, 115200 baud 8N1.
#include "src/bld/bld.h"

#include "src/arch/arch.h"

namespace {

constexpr uint32_t kRbr = BLD_UART0 + 0x00, kDlh = BLD_UART0 + 0x04, kLcr = BLD_UART0 + 0x0c;
constexpr uint32_t kLsr = BLD_UART0 + 0x14, kMcr = BLD_UART0 + 0x10;
constexpr uint32_t kDataReady = 1u << 0, kTxEmpty = 1u << 6;
constexpr uint32_t baud = 115200;
// A byte never drains only when the UART has no clock: give up after this
// many status reads rather than hang the boot (about 0.1 s of bus time).
constexpr uint32_t kTxPolls = 1000000;

// Time-out of t seconds in ticks of timer 1 (100 ms); 0 = no limit.
bool timed_out(int t) { return t > 0 && timer_get_count(1) >= static_cast<uint32_t>(t) * 10u; }

// The next byte received, waiting at most until the time-out of
// timeout_s seconds (0: no limit) passes: the byte, or -1 on time-out.
int next_byte(int timeout_s) {
  while (!uart_poll())
    if (timed_out(timeout_s)) return -1;
  return static_cast<int>(reg_read32(kRbr) & 0xffu);
}

// One line of at most size - 1 characters, terminated, under the time-out
// (timer 1 counts from the call): the characters stored. A line end (CR or
// LF) ends it, and so does a full buffer or the time-out. As a command
// line (`edit`) it is echoed, a backspace drops the last character and
// the line end is echoed as "\r\n"; otherwise line ends before the first
// character are skipped and every other byte is stored as it came.
int read_line(char* buf, int size, int timeout_s, bool edit) {
  timer_reset_count(1);
  if (size < 1) return 0;
  int n = 0;
  while (n < size - 1) {
    const int c = next_byte(timeout_s);
    if (c < 0) break;
    const char ch = static_cast<char>(c);
    if (ch == '\r' || ch == '\n') {
      if (!edit && n == 0) continue;
      if (edit) uart_putstr("\r\n");
      break;
    }
    if (edit && ch == '\b') {
      if (n > 0) {
        --n;
        uart_putstr("\b \b");
      }
      continue;
    }
    buf[n++] = ch;
    if (edit) uart_putchar(ch);
  }
  buf[n] = 0;
  return n;
}

}  // namespace

extern "C" {

void uart_init(void) {
  rct_set_uart_pll();
  const uint32_t f = get_uart_freq_hz();
  const uint32_t d10 = (10u * f) / (16u * baud);
  const uint32_t div = (d10 / 10u + (d10 % 10u >= 5u ? 1u : 0u)) & 0xffffu;
  reg_write32(kLcr, 0x80);
  reg_write32(kRbr, div & 0xffu);
  reg_write32(kDlh, div >> 8);
  reg_write32(kLcr, 0x03);
  // The modem control register stays as reset (RTS off): a terminal that
  // follows flow control holds what is typed ahead for the kernel's
  // console; one without it reaches the escape-key wait.
}

void uart_console_ready(void) {
  // RTS on (modem control bit 1): what a terminal types now is for this
  // console.
  reg_write32(kMcr, reg_read32(kMcr) | 0x2u);
}

void uart_putchar(char c) {
  for (uint32_t n = 0; n < kTxPolls && !(reg_read32(kLsr) & kTxEmpty); ++n) {
  }
  reg_write32(kRbr, static_cast<uint8_t>(c));
}

int uart_putstr(const char* s) {
  if (!s) return 0;
  int n = 0;
  for (; s[n]; ++n) uart_putchar(s[n]);
  return n;
}

void uart_puthex(uint32_t v) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 7; i >= 0; --i) uart_putchar(kHex[(v >> (4 * i)) & 0xfu]);
}

void uart_putbyte(uint32_t v) {
  static const char kHex[] = "0123456789abcdef";
  uart_putchar(kHex[(v >> 4) & 0xfu]);
  uart_putchar(kHex[v & 0xfu]);
}

void uart_putdec(uint32_t v) {
  if (v > 1000000000u) {
    uart_putchar('?');
    return;
  }
  bool started = false;
  for (uint32_t p = 1000000000u; p > 0; p /= 10) {
    uint32_t digit = 0, sum = p;
    while (sum <= v) {  // repeated addition: the sums stay below 2^31
      ++digit;
      sum += p;
    }
    v -= digit * p;
    if (digit || started || p == 1) {
      uart_putchar(static_cast<char>('0' + digit));
      started = true;
    }
  }
}

int uart_poll(void) { return (reg_read32(kLsr) & kDataReady) ? 1 : 0; }

int uart_read(void) {
  if (!uart_poll()) return -1;
  return static_cast<int>(reg_read32(kRbr));
}

void uart_getchar(char* c) { *c = static_cast<char>(next_byte(0)); }

void uart_flush_input(void) {
  while (uart_poll()) (void)reg_read32(kRbr);
}

int uart_wait_escape(int timeout_ms) {
  timer_reset_count(2);
  timer_enable(2);
  for (;;) {
    if (timer_get_count(2) >= static_cast<uint32_t>(timeout_ms < 0 ? 0 : timeout_ms)) {
      timer_disable(2);
      return 0;
    }
    if (uart_poll()) {
      const int c = static_cast<int>(reg_read32(kRbr) & 0xffu);
      if (c == 0x0d || c == 0x0a || c == 0x1b) {
        timer_disable(2);
        return 1;
      }
    }
  }
}

int uart_getstr(char* buf, int size, int timeout_s) { return read_line(buf, size, timeout_s, false); }

int uart_getcmd(char* buf, int size, int timeout_s) { return read_line(buf, size, timeout_s, true); }

int uart_getblock(char* buf, int len, int timeout_s) {
  timer_reset_count(1);
  int n = 0;
  for (int c; n < len && (c = next_byte(timeout_s)) >= 0;) buf[n++] = static_cast<char>(c);
  return n;
}

}  // extern "C"
