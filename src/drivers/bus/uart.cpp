// UART serial driver: both 16550-style ports, interrupt-driven receive into
// a ring per port, polled transmit, line input for the shell.
#include "src/drivers/bus/uart.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/peri_task.h"

namespace {

constexpr uint32_t kPortBase[UART_PORT_COUNT] = {SOC_UART0_BASE, SOC_UART1_BASE};
constexpr uint32_t kPortLine[UART_PORT_COUNT] = {9, 25};

enum : uint32_t {
  kRegData = 0x00,  // divisor low byte while LCR bit 7 is set
  kRegIer = 0x04,   // divisor high byte while LCR bit 7 is set
  kRegIir = 0x08,   // write: FIFO control
  kRegLcr = 0x0c,
  kRegMcr = 0x10,
  kRegLsr = 0x14,
  kRegMsr = 0x18,
};

enum : uint32_t {
  kLcrDlab = 0x80,
  kIerRxAndLine = 0x05,  // received data and line status interrupts
  kFcrFifoOn = 0x01,
  kLsrDataReady = 0x01,
  kLsrTxEmpty = 0x40,
  kMsrCtsChanged = 0x01,
  kMcrRts = 0x02,
  kMcrAutoFlow = 0x20,
  kRxFlagByte = 0x1000,
  kMsrFlagCts = 0x10,
};

constexpr uint32_t kIrqFlags = IRQF_MASK_DURING_CALL | IRQF_OPTION;

// The receiver's flow control: when the ring has no more than kRingHeadroom
// free bytes the handler drops RTS (the sender's "stop"), so that a sender
// that honours it (a terminal with hardware flow control) waits instead of
// the ring losing bytes; RTS comes back once the readers have taken the
// ring down to kRingResume unread bytes. The headroom takes what a sender
// still has under way when it sees RTS drop (the FIFO and a character).
constexpr uint32_t kRingHeadroom = 64;
constexpr uint32_t kRingResume = UART_RING_SIZE / 2;

UART_PORT g_port[UART_PORT_COUNT];
bool g_rx_held[UART_PORT_COUNT];  // RTS dropped for a full ring

bool bad_port(int port) { return port < 0 || port >= UART_PORT_COUNT; }
uint32_t reg(int port, uint32_t offset) { return kPortBase[port] + offset; }

// Waits until the transmitter has room, then sends one byte.
void put_byte(int port, uint8_t byte) {
  if (g_port[port].flow == UART_FLOW_RTS) (void)reg_read32(reg(port, kRegMsr));
  for (;;) {
    const uint32_t lsr = reg_read32(reg(port, kRegLsr));
    if (lsr == 0 || (lsr & kLsrTxEmpty)) break;
  }
  reg_write32(reg(port, kRegData), byte);
}

// Port mutex around a task's use of the port; false when not taken (the
// driver not started, or not task context).
bool lock_port(int port) { return g_port[port].mutex > 0 && loc_mtx(g_port[port].mutex) == E_OK; }
void unlock_port(int port, bool locked) {
  if (locked) unl_mtx(g_port[port].mutex);
}

// Takes the oldest unread byte, or -1. The handler writes the ring, so the
// indexes are read and moved under the CPU lock.
int take_byte(int port) {
  UART_PORT& p = g_port[port];
  const bool task = !sns_ctx() && !sns_loc() && !arch_irq_masked();
  if (task) loc_cpu();
  int byte = -1;
  if (p.rd != p.wr) {
    byte = p.ring[p.rd];
    p.rd = (p.rd + 1) % UART_RING_SIZE;
    if (g_rx_held[port] && (p.wr + UART_RING_SIZE - p.rd) % UART_RING_SIZE <= kRingResume) {
      g_rx_held[port] = false;
      reg_set32(reg(port, kRegMcr), kMcrRts);
    }
  }
  if (task) unl_cpu();
  return byte;
}

// Waits until the ring holds a byte (tmo as the kernel's; TMO_FEVR for
// ever). False when the wait fails.
bool wait_byte(int port, TMO tmo) {
  UART_PORT& p = g_port[port];
  while (p.rd == p.wr) {
    FLGPTN got = 0;
    const ER er = tmo == TMO_FEVR ? wai_flg(p.rx_flag, 0xffffffffu, TWF_ORW, &got)
                                  : twai_flg(p.rx_flag, 0xffffffffu, TWF_ORW, &got, tmo);
    if (er != E_OK) return false;
  }
  return true;
}

int getc_(int port, TMO tmo) {
  if (bad_port(port) || !wait_byte(port, tmo)) return -1;
  const bool locked = lock_port(port);
  const int byte = take_byte(port);
  unlock_port(port, locked);
  return byte;
}

void isr(int port) {
  UART_PORT& p = g_port[port];
  const uint32_t iir = reg_read32(reg(port, kRegIir));
  const uint32_t lsr = reg_read32(reg(port, kRegLsr));
  const uint32_t msr = reg_read32(reg(port, kRegMsr));
  if ((msr & kMsrCtsChanged) && p.flow == UART_FLOW_RTS && p.msr_flag > 0) iset_flg(p.msr_flag, kMsrFlagCts);
  if ((iir & 0x06u) && (lsr & kLsrDataReady)) {
    if (p.flow == UART_FLOW_RTS) reg_clr32(reg(port, kRegMcr), kMcrRts);
    const uint8_t byte = static_cast<uint8_t>(reg_read32(reg(port, kRegData)));
    p.ring[p.wr] = byte;
    p.wr = (p.wr + 1) % UART_RING_SIZE;
    if (p.wr == p.rd) p.rd = (p.rd + 1) % UART_RING_SIZE;  // full: the oldest byte is lost
    const uint32_t unread = (p.wr + UART_RING_SIZE - p.rd) % UART_RING_SIZE;
    if (unread >= UART_RING_SIZE - 1 - kRingHeadroom && !g_rx_held[port]) {
      g_rx_held[port] = true;
      reg_clr32(reg(port, kRegMcr), kMcrRts);
    }
    for (uart_rx_fn fn : p.rx_cb) {
      if (fn) peri_task_dispatch_uart(fn, byte);
    }
    if (p.flow == UART_FLOW_RTS && !g_rx_held[port]) reg_set32(reg(port, kRegMcr), kMcrRts);
    if (p.rx_flag > 0) iset_flg(p.rx_flag, byte | kRxFlagByte);
  }
  ack_irq(kPortLine[port], 1);
}

ID create_flag() {
  const T_CFLG c{TA_WMUL | TA_CLR, 0};
  const ER_ID id = acre_flg(&c);
  return id > 0 ? id : 0;
}

ID create_mutex() {
  const T_CMTX c{TA_TFIFO, 0};
  const ER_ID id = acre_mtx(&c);
  return id > 0 ? id : 0;
}

void start_port(int port, irq_handler_t handler) {
  UART_PORT& p = g_port[port];
  p.rx_flag = static_cast<int16_t>(create_flag());
  p.mutex = static_cast<int16_t>(create_mutex());
  uart_set_format(port, UART_BAUD, 0, 8, 1);
  const uint32_t line = kPortLine[port];
  vic_set_type(line, IRQ_TYPE_HIGH);
  request_irq(line, kIrqFlags, handler, 0);
  enable_irq(line, handler);
  reg_write32(reg(port, kRegIer), kIerRxAndLine);
}

}  // namespace

extern "C" {

void uart_init(void) {
  memset(g_port, 0, sizeof g_port);
  memset(g_rx_held, 0, sizeof g_rx_held);
  set_uart_freq_24mhz();
  gpio_config(14, GPIO_MODE_HW);
  gpio_config(15, GPIO_MODE_HW);
  start_port(0, uart_isr0);
  // The console is ready to receive: RTS on (a sender with hardware flow
  // control waits for it).
  reg_set32(reg(0, kRegMcr), kMcrRts);
  gpio_config(33, GPIO_MODE_HW);
  gpio_config(34, GPIO_MODE_OUTPUT);
  start_port(1, uart_isr1);
  reg_write32(reg(1, kRegIir), kFcrFifoOn);
  g_port[1].msr_flag = static_cast<int16_t>(create_flag());
  printk_set_output(uart_console_write);
}

int uart_set_format(int port, uint32_t baud, int parity, int data_bits, int stop_bits) {
  if (bad_port(port) || baud == 0 || data_bits < 5 || data_bits > 8) return -1;
  const uint32_t d10 = (get_uart_freq_hz() * 10u / baud) / 16u;
  const uint32_t divisor = d10 / 10u + (d10 % 10u >= 5u ? 1u : 0u);
  uint32_t lcr = static_cast<uint32_t>(data_bits - 5);
  if (parity == 1) lcr |= 0x18u;
  if (parity == 2) lcr |= 0x10u;
  if (stop_bits == 2) lcr |= 0x04u;
  reg_write32(reg(port, kRegLcr), kLcrDlab);
  reg_write32(reg(port, kRegData), divisor & 0xffu);
  reg_write32(reg(port, kRegIer), (divisor >> 8) & 0xffu);
  reg_write32(reg(port, kRegLcr), lcr);
  return 0;
}

int uart_set_8n1(int port, uint32_t baud) { return uart_set_format(port, baud, 0, 8, 1); }
int uart_set_7e1(int port, uint32_t baud) { return uart_set_format(port, baud, 1, 7, 1); }

void uart_putc(int port, int byte) {
  if (bad_port(port)) return;
  const bool locked = lock_port(port);
  put_byte(port, static_cast<uint8_t>(byte));
  unlock_port(port, locked);
}

void uart_puts(int port, const char* text) {
  if (bad_port(port) || !text) return;
  const bool locked = lock_port(port);
  for (const char* s = text; *s; ++s) put_byte(port, static_cast<uint8_t>(*s));
  unlock_port(port, locked);
}

int uart_write(int port, const void* data, uint32_t n) {
  if (bad_port(port) || !data) return 0;
  // One writer at a time, as uart_putc and uart_puts: a writer preempted
  // between its empty check and its byte would otherwise find the other's
  // bytes in the holding register and lose its own.
  const bool locked = sns_ctx() || sns_loc() || arch_irq_masked() ? false : lock_port(port);
  const uint8_t* b = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < n; ++i) put_byte(port, b[i]);
  unlock_port(port, locked);
  return static_cast<int>(n);
}

void uart_console_write(const char* s, unsigned n) { uart_write(UART_CONSOLE, s, n); }

int uart_getc(int port) { return getc_(port, TMO_FEVR); }

int uart_getc_timeout(int port, TMO ms) { return getc_(port, ms); }

int uart_read(int port, void* buf, uint32_t len, TMO tmo) {
  if (bad_port(port) || (!buf && len)) return -1;
  if (len == 0) return 0;
  if (!wait_byte(port, tmo)) return -1;
  const bool locked = lock_port(port);
  uint8_t* out = static_cast<uint8_t*>(buf);
  uint32_t n = 0;
  for (int b; n < len && (b = take_byte(port)) >= 0;) out[n++] = static_cast<uint8_t>(b);
  unlock_port(port, locked);
  return static_cast<int>(n);
}

int uart_rx_pending(int port) {
  if (bad_port(port)) return 0;
  const UART_PORT& p = g_port[port];
  return static_cast<int>((p.wr + UART_RING_SIZE - p.rd) % UART_RING_SIZE);
}

int uart_gets(int port, char* buffer, int size, int echo) {
  if (!buffer || size <= 0) return 0;
  int count = 0;
  while (count < size - 1) {
    const int c = uart_getc(port);
    if (c < 0 || c >= 0x80) {
      buffer[count] = '\0';
      if (echo) uart_puts(port, "\n");
      return c;
    }
    if (c == '\r' || c == '\n') {
      buffer[count] = '\0';
      if (echo) uart_puts(port, "\r\n");
      return count;
    }
    if (c == 8) {
      if (count > 0) {
        --count;
        if (echo) uart_puts(port, "\b \b");
      }
    } else if (c == 3) {
      if (size >= 2) {
        buffer[0] = '\n';
        buffer[1] = '\0';
      }
      return 1;
    } else if (c >= 0x20) {
      buffer[count++] = static_cast<char>(c);
      if (echo) uart_putc(port, c);
    }
  }
  buffer[count] = '\0';
  return count;
}

int uart_add_rx_callback(int port, uart_rx_fn fn) {
  if (bad_port(port) || !fn) return -1;
  for (uart_rx_fn& slot : g_port[port].rx_cb) {
    if (!slot) {
      slot = fn;
      return 0;
    }
  }
  return -1;
}

void uart_remove_rx_callback(int port, uart_rx_fn fn) {
  if (bad_port(port)) return;
  for (uart_rx_fn& slot : g_port[port].rx_cb) {
    if (slot == fn) slot = nullptr;
  }
}

int uart_read_byte(int channel) { return uart_getc(channel); }
int uart_add_rx_hook(int channel, uart_rx_fn fn) { return uart_add_rx_callback(channel, fn); }
void uart_remove_rx_hook(int channel, uart_rx_fn fn) { uart_remove_rx_callback(channel, fn); }

int uart_set_flow(int port, int mode) {
  if (bad_port(port)) return -1;
  const uint32_t mcr = reg(port, kRegMcr);
  switch (mode) {
    case UART_FLOW_NONE: reg_clr32(mcr, kMcrAutoFlow | kMcrRts); break;
    case UART_FLOW_HW: reg_write32(mcr, kMcrAutoFlow | kMcrRts); break;
    case UART_FLOW_RTS:
      reg_clr32(mcr, kMcrAutoFlow);
      reg_write32(mcr, kMcrRts);
      break;
    default: return -2;
  }
  g_port[port].flow = static_cast<uint8_t>(mode);
  return 0;
}

int uart_get_flow(int port, int* mode) {
  if (bad_port(port)) return -1;
  if (mode) *mode = g_port[port].flow;
  return 0;
}

void uart_isr0(uintptr_t) { isr(0); }
void uart_isr1(uintptr_t) { isr(1); }

const UART_PORT* uart_port_info(int port) { return bad_port(port) ? nullptr : &g_port[port]; }

}  // extern "C"
