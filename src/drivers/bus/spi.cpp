// SPI: chip-select configurations, polled master transfers with the CPU
// locked and time-bounded waits, the interrupt-driven slave port, and the
// dividers that follow the SSI clock.
#include "src/drivers/bus/spi.h"

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/base/exception.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"
#include "src/drivers/sys_timer.h"

namespace {

constexpr uint32_t kPortBase[SPI_MASTER_PORTS] = {SOC_SPI0_BASE, SOC_SPI1_BASE};
constexpr uint32_t kSlaveBase = SOC_SPI_SLAVE_BASE;
constexpr uint32_t kSlaveLine = 26;
constexpr uint32_t kSelectCodeReg = SOC_SPI_AUX_BASE;
constexpr uint32_t kAuxReg = SOC_SPI_AUX_BASE + 0x10u;
constexpr uint32_t kCsPolarityReg[SPI_MASTER_PORTS] = {SOC_SPI_AUX_BASE + 0x14u, SOC_SPI_AUX_BASE + 0x18u};

enum : uint32_t {
  kCtrl0 = 0x00,
  kCtrl1 = 0x04,
  kEnable = 0x08,
  kMwcr = 0x0c,
  kSer = 0x10,
  kBaud = 0x14,
  kTxftlr = 0x18,
  kRxftlr = 0x1c,
  kTxflr = 0x20,
  kRxflr = 0x24,
  kSr = 0x28,
  kImr = 0x2c,
  kIsr = 0x30,
  kIcr = 0x48,
  kData = 0x60,
};

enum : uint32_t {
  kSrBusy = 1u << 0,
  kSrTxNotFull = 1u << 1,
  kSrRxNotEmpty = 1u << 3,
};

enum : uint32_t {
  kIntTxEmpty = 1u << 0,
  kIntTxOverflow = 1u << 1,
  kIntRxErrors = 0x1cu,  // underflow, overflow, full
};

constexpr uint32_t kIdlePolls = 0x100000u;
// Without a running system timer the waits fall back to a poll count.
constexpr uint32_t kFallbackPolls = 0x400000u;

// The system timer's timer 1 (the 1 ms tick): a down-counter at the APB
// clock that the timed waits read while the CPU is locked.
constexpr uint32_t kTimer1Count = SOC_TIMER_BASE;
constexpr uint32_t kTimer1Reload = SOC_TIMER_BASE + 0x04u;

constexpr uint8_t spi_frm_format[9] = {SPI_FRF_MOTOROLA,  SPI_FRF_MOTOROLA,  SPI_FRF_MOTOROLA,
                                       SPI_FRF_MOTOROLA,  SPI_FRF_TI,        SPI_FRF_MICROWIRE,
                                       SPI_FRF_MICROWIRE, SPI_FRF_MICROWIRE, SPI_FRF_MICROWIRE};
constexpr uint32_t spi_gpio_map[SPI_CHIP_SELECTS] = {5, 6, 48, 49, 77, 78, 79, 80};
constexpr uint32_t kPort1Pins[4] = {88, 89, 90, 91};

struct SpiState {
  ID sem[SPI_MASTER_PORTS];
  SPI_CS_CFG cs[SPI_MASTER_PORTS][SPI_CHIP_SELECTS];
  SPI_CS_CFG slave_cfg;
  SPI_SLAVE_STATE slave;
  SPI_SLAVE_DESC xfer[2];  // spi_slave_xfer's requests: the active one and the next
  uint32_t xfer_next;
};
SpiState g_spi;

uint32_t port_base(uint32_t port) { return port == SPI_PORT_SLAVE ? kSlaveBase : kPortBase[port]; }
uint32_t rd(uint32_t port, uint32_t reg) { return reg_read32(port_base(port) + reg); }
void wr(uint32_t port, uint32_t reg, uint32_t v) { reg_write32(port_base(port) + reg, v); }

bool master_ok(uint32_t port, uint32_t cs) { return port < SPI_MASTER_PORTS && cs < SPI_CHIP_SELECTS; }

SPI_CS_CFG& cfg_of(uint32_t port, uint32_t cs) { return port == SPI_PORT_SLAVE ? g_spi.slave_cfg : g_spi.cs[port][cs]; }

uint32_t ssi_clock(uint32_t port) { return port == SPI_PORT_0 ? get_ssi_freq_hz() : get_ssi2_freq_hz(); }

uint16_t divider_for(uint32_t ssi, uint32_t baud) {
  if (baud == SPI_BAUD_NONE || baud == 0) return 0;
  uint32_t d = (ssi / baud + 1u) & ~1u;
  if (d > 0xfffeu) d = 0xfffeu;
  return static_cast<uint16_t>(d);
}

// Fills a configuration from the mode and frame bytes.
void fill_cfg(SPI_CS_CFG& c, uint8_t mode, uint8_t frames) {
  const uint8_t m = mode & 0x0fu;
  c.select_code = static_cast<uint8_t>(mode >> 4);
  c.mode = m;
  c.cpol = (m >> 1) & 1u;
  c.cpha = m & 1u;
  c.frame_format = spi_frm_format[m];
  c.dfs = frames & 0x0fu;
  c.cfs = static_cast<uint8_t>(frames >> 4);
  c.mw_handshake = (m == 7 || m == 8) ? 1 : 0;
  c.mw_sequential = (m == 6 || m == 8) ? 1 : 0;
  c.mw_direction = 0;
}

// Elapsed time while the CPU is locked, from timer 1's count: it counts
// down at the APB clock and reloads every millisecond (the kernel tick), so
// reload + 1 counts are one millisecond.
class WaitClock {
 public:
  WaitClock() { restart(); }
  void restart() {
    reload_ = reg_read32(kTimer1Reload);
    prev_ = reg_read32(kTimer1Count);
    elapsed_ = 0;
    polls_ = 0;
  }
  bool expired() {
    if (reload_ == 0) return ++polls_ >= kFallbackPolls;
    const uint32_t cur = reg_read32(kTimer1Count);
    elapsed_ += cur <= prev_ ? prev_ - cur : prev_ + (reload_ - cur) + 1u;
    prev_ = cur;
    return elapsed_ >= (static_cast<uint64_t>(reload_) + 1u) * SPI_WAIT_TIMEOUT_MS;
  }

 private:
  uint64_t elapsed_ = 0;
  uint32_t reload_ = 0;
  uint32_t prev_ = 0;
  uint32_t polls_ = 0;
};

// Start and end of a transfer: the transmit FIFO drained and the port idle.
void idle_wait(uint32_t port) {
  for (uint32_t i = 0; i < kIdlePolls; ++i) {
    if (rd(port, kTxflr) == 0 && !(rd(port, kSr) & kSrBusy)) return;
  }
  if (rd(port, kSr) & kSrBusy) {
    printk("SPI hanged!");
    printk_flush();
    system_halt();
  }
}

void spi_set_reg(uint32_t port, uint32_t cs, uint32_t tmode, uint32_t txthr, uint32_t rxthr, uint32_t mask) {
  SPI_CS_CFG& c = cfg_of(port, cs);
  idle_wait(port);
  wr(port, kEnable, 0);
  wr(port, kCtrl0,
     (static_cast<uint32_t>(c.cfs) << 12) | (tmode << 8) | (static_cast<uint32_t>(c.cpol) << 7) |
         (static_cast<uint32_t>(c.cpha) << 6) | (static_cast<uint32_t>(c.frame_format) << 4) | c.dfs);
  if (c.frame_format == SPI_FRF_MICROWIRE) {
    c.mw_direction = tmode == SPI_TMODE_TX ? 1 : 0;
    wr(port, kMwcr,
       (static_cast<uint32_t>(c.mw_handshake) << 2) | (static_cast<uint32_t>(c.mw_direction) << 1) | c.mw_sequential);
  }
  wr(port, kBaud, c.divider);
  wr(port, kTxftlr, txthr);
  wr(port, kRxftlr, rxthr);
  wr(port, kImr, mask);
  wr(port, kEnable, 1);
}

void select(uint32_t port, uint32_t cs) {
  if (port == SPI_PORT_SLAVE) {
    wr(port, kEnable, 1);
  } else if (port == SPI_PORT_1 && g_spi.cs[port][cs].select_code) {
    reg_write32(kSelectCodeReg, g_spi.cs[port][cs].select_code);
  } else {
    wr(port, kSer, 1u << cs);
  }
}

bool uses_select_code(uint32_t port, uint32_t cs) {
  return port == SPI_PORT_1 && cs < SPI_CHIP_SELECTS && g_spi.cs[port][cs].select_code != 0;
}

uint32_t spi_wait_done(uint32_t port, uint32_t cs, uint32_t mask) {
  idle_wait(port);
  if (uses_select_code(port, cs)) reg_write32(kSelectCodeReg, 0);
  const uint32_t kept = rd(port, kIsr) & mask;
  (void)rd(port, kIcr);
  if (port != SPI_PORT_SLAVE) wr(port, kSer, 0);
  wr(port, kEnable, 0);
  return kept;
}

// A transfer that stopped moving: the port is switched off (which empties
// its FIFOs) and deselected, and the time is logged once the CPU is free.
void abort_transfer(uint32_t port, uint32_t cs) {
  wr(port, kEnable, 0);
  if (uses_select_code(port, cs)) reg_write32(kSelectCodeReg, 0);
  if (port != SPI_PORT_SLAVE) wr(port, kSer, 0);
}

void log_stuck() {
  SYSTIM t{};
  get_tim(&t);
  printk("SPI at %x", static_cast<unsigned>(t.ltime));
}

// Ends a transfer the CPU lock was held for: a stuck one is aborted and
// logged once the lock is gone; a finished one waits for the port to go
// idle and reports an error kept in `errors`.
int finish_transfer(uint32_t port, uint32_t cs, bool moved, uint32_t errors) {
  if (!moved) abort_transfer(port, cs);
  unl_cpu();
  if (!moved) {
    log_stuck();
    return SPI_ERR;
  }
  return spi_wait_done(port, cs, errors) ? SPI_ERR : SPI_OK;
}

// Moves available received words into out[*stored..limit).
void take_rx(uint32_t port, uint16_t* out, uint32_t* stored, uint32_t limit, WaitClock& clock) {
  while (*stored < limit && (rd(port, kSr) & kSrRxNotEmpty) && rd(port, kRxflr) != 0) {
    out[(*stored)++] = static_cast<uint16_t>(rd(port, kData));
    clock.restart();
  }
}

// Feeds words [from, count) whenever the FIFO has room. With rx set, the
// received words move into rx as they come (up to rcount). False when the
// port stopped moving.
bool feed(uint32_t port, const uint16_t* data, uint32_t from, uint32_t count, uint16_t* rx, uint32_t* stored,
          uint32_t rcount) {
  WaitClock clock;
  uint32_t sent = from;
  while (sent < count) {
    if (rd(port, kSr) & kSrTxNotFull) {
      wr(port, kData, data[sent++]);
      clock.restart();
    } else if (clock.expired()) {
      return false;
    }
    if (rx) take_rx(port, rx, stored, rcount, clock);
  }
  return true;
}

// Waits for the rest of rcount words; false when none came for the time-out.
bool drain(uint32_t port, uint16_t* rx, uint32_t* stored, uint32_t rcount) {
  WaitClock clock;
  while (*stored < rcount) {
    const uint32_t before = *stored;
    take_rx(port, rx, stored, rcount, clock);
    if (*stored == before && clock.expired()) return false;
  }
  return true;
}

int write_(uint32_t port, uint32_t cs, const uint16_t* data, uint32_t count) {
  const uint32_t first = count < SPI_FIFO_DEPTH ? count : SPI_FIFO_DEPTH;
  spi_set_reg(port, cs, SPI_TMODE_TX, first - 1u, 7, kIntTxEmpty | kIntTxOverflow);
  for (uint32_t i = 0; i < first; ++i) wr(port, kData, data[i]);
  select(port, cs);
  loc_cpu();
  const bool moved = feed(port, data, first, count, nullptr, nullptr, 0);
  return finish_transfer(port, cs, moved, kIntTxOverflow);
}

int spi_write_read_moto_ti(uint32_t port, uint32_t cs, const uint16_t* wdata, uint16_t* rdata, uint32_t wcount,
                           uint32_t rcount) {
  if (g_spi.cs[port][cs].frame_format == SPI_FRF_MICROWIRE) return SPI_ERR;
  spi_set_reg(port, cs, SPI_TMODE_TXRX, 15, 0, kIntTxEmpty | kIntTxOverflow);
  const uint32_t total = wcount > rcount ? wcount : rcount;
  const uint32_t first = total < SPI_FIFO_DEPTH ? total : SPI_FIFO_DEPTH;
  for (uint32_t i = 0; i < first; ++i) wr(port, kData, i < wcount ? wdata[i] : 0u);
  select(port, cs);
  loc_cpu();
  WaitClock clock;
  uint32_t sent = first;
  uint32_t stored = 0;
  bool moved = true;
  while (moved && sent < total) {
    if (rd(port, kSr) & kSrTxNotFull) {
      wr(port, kData, sent < wcount ? wdata[sent] : 0u);
      ++sent;
      clock.restart();
      if (rd(port, kRxflr) != 0) {
        const uint16_t w = static_cast<uint16_t>(rd(port, kData));
        if (stored < rcount) rdata[stored++] = w;  // answers beyond rcount are dropped
      }
    } else if (clock.expired()) {
      moved = false;
    }
  }
  if (moved) moved = drain(port, rdata, &stored, rcount);
  return finish_transfer(port, cs, moved, kIntTxOverflow);
}

int read_moto_ti(uint32_t port, uint32_t cs, uint16_t* data, uint32_t count) {
  wr(port, kCtrl1, count - 1u);
  spi_set_reg(port, cs, SPI_TMODE_RX, 15, 0, kIntRxErrors);
  wr(port, kData, 0);  // the dummy word that starts the clock
  select(port, cs);
  loc_cpu();
  uint32_t stored = 0;
  const bool moved = drain(port, data, &stored, count);
  return finish_transfer(port, cs, moved, kIntRxErrors);
}

int read_microwire(uint32_t port, uint32_t cs, uint16_t* data, uint32_t count) {
  const uint32_t controls = g_spi.cs[port][cs].mw_sequential ? 1u : count;
  wr(port, kCtrl1, count - 1u);
  spi_set_reg(port, cs, SPI_TMODE_RX, 15, 0, kIntTxEmpty | kIntTxOverflow);
  const uint32_t first = controls < SPI_FIFO_DEPTH ? controls : SPI_FIFO_DEPTH;
  for (uint32_t i = 0; i < first; ++i) wr(port, kData, data[i]);
  select(port, cs);
  loc_cpu();
  // A received word i replaces control word i, which has gone out by then.
  uint32_t stored = 0;
  bool moved = feed(port, data, first, controls, data, &stored, count);
  if (moved) moved = drain(port, data, &stored, count);
  return finish_transfer(port, cs, moved, kIntTxOverflow);
}

// The slave port's words: transmit feed and receive ring (handler context,
// under iloc_cpu).
void slave_feed_tx(SPI_SLAVE_DESC* d) {
  SPI_SLAVE_STATE& s = g_spi.slave;
  while (s.tx_index < d->tx_count && (rd(SPI_PORT_SLAVE, kSr) & kSrTxNotFull)) {
    wr(SPI_PORT_SLAVE, kData, d->tx_buf[s.tx_index++]);
  }
  // Full duplex with every word queued: the FIFO-empty interrupt has done
  // its work; left on, the level-triggered line would stay up (and the
  // handler run without end) until the last word has been received.
  if (d->mode == SPI_TMODE_TXRX && s.tx_index >= d->tx_count) {
    wr(SPI_PORT_SLAVE, kImr, rd(SPI_PORT_SLAVE, kImr) & ~kIntTxEmpty);
  }
}

void slave_take_rx(SPI_SLAVE_DESC* d) {
  SPI_SLAVE_STATE& s = g_spi.slave;
  while (rd(SPI_PORT_SLAVE, kRxflr) != 0) {
    d->rx_ring[s.rx_write] = static_cast<uint16_t>(rd(SPI_PORT_SLAVE, kData));
    s.rx_write = (s.rx_write + 1u) % d->rx_size;
    if (s.rx_write == s.rx_read) s.rx_read = (s.rx_read + 1u) % d->rx_size;  // the oldest word is dropped
    ++s.rx_count;
    if (d->notify) peri_task_dispatch_spi_slave(d->notify);
  }
}

bool slave_desc_ok(const SPI_SLAVE_DESC* d) {
  if (!d || d->mode > SPI_TMODE_RX) return false;
  if (d->mode != SPI_TMODE_TX && (d->rx_size == 0 || !d->rx_ring)) return false;
  if (d->mode != SPI_TMODE_RX && d->tx_count && !d->tx_buf) return false;
  return true;
}

}  // namespace

extern "C" {

int spi_init(void) {
  int result = 0;
  g_spi = SpiState{};
  const T_CSEM csem{0, 1, 1};
  for (uint32_t p = 0; p < SPI_MASTER_PORTS; ++p) {
    const ER_ID id = acre_sem(&csem);
    if (id < 0) result = id;
    g_spi.sem[p] = static_cast<ID>(id > 0 ? id : 0);
  }
  set_ssi_freq_13m5();
  set_ssi2_freq_13m5();
  vic_set_type(kSlaveLine, IRQ_TYPE_HIGH);
  clk_notify_register(spi_clock_changed, reinterpret_cast<void*>(&spi_clock_changed), CLK_EVENT_CORE);
  return result;
}

int spi_config(uint32_t port, uint32_t cs, uint8_t mode, uint8_t frames, uint32_t baud) {
  if (!master_ok(port, cs) || (mode & 0x0fu) > 8 || baud == 0) return SPI_ERR;
  reg_clr32(kAuxReg, 3u);
  wai_sem(g_spi.sem[port]);
  SPI_CS_CFG& c = g_spi.cs[port][cs];
  fill_cfg(c, mode, frames);
  c.baud = baud;
  c.divider = divider_for(ssi_clock(port), baud);
  if (port == SPI_PORT_0) {
    gpio_config(spi_gpio_map[cs], GPIO_MODE_HW);
  } else {
    for (uint32_t pin : kPort1Pins) gpio_config(pin, GPIO_MODE_HW);
  }
  sig_sem(g_spi.sem[port]);
  return SPI_OK;
}

int spi_write(uint32_t port, uint32_t cs, const uint16_t* data, uint32_t count) {
  if (!master_ok(port, cs) || (!data && count)) return SPI_ERR;
  if (count == 0) return SPI_OK;
  wai_sem(g_spi.sem[port]);
  const int r = write_(port, cs, data, count);
  sig_sem(g_spi.sem[port]);
  return r;
}

int spi_read(uint32_t port, uint32_t cs, uint16_t* data, uint32_t count) {
  if (!master_ok(port, cs) || (!data && count) || count > 0x10000u) return SPI_ERR;
  if (count == 0) return SPI_OK;
  wai_sem(g_spi.sem[port]);
  const int r = g_spi.cs[port][cs].frame_format == SPI_FRF_MICROWIRE ? read_microwire(port, cs, data, count)
                                                                     : read_moto_ti(port, cs, data, count);
  sig_sem(g_spi.sem[port]);
  return r;
}

int spi_write_read_nolock(uint32_t port, uint32_t cs, const uint16_t* wdata, uint16_t* rdata, uint32_t wcount,
                          uint32_t rcount) {
  if (!master_ok(port, cs) || (!wdata && wcount) || (!rdata && rcount)) return SPI_ERR;
  if (wcount == 0 && rcount == 0) return SPI_OK;
  return spi_write_read_moto_ti(port, cs, wdata, rdata, wcount, rcount);
}

int spi_write_read(uint32_t port, uint32_t cs, const uint16_t* wdata, uint16_t* rdata, uint32_t wcount,
                   uint32_t rcount) {
  if (!master_ok(port, cs)) return SPI_ERR;
  wai_sem(g_spi.sem[port]);
  const int r = spi_write_read_nolock(port, cs, wdata, rdata, wcount, rcount);
  sig_sem(g_spi.sem[port]);
  return r;
}

int spi_slave_config(uint8_t mode, uint8_t frames) {
  if ((mode & 0x0fu) > 8) return SPI_ERR;
  fill_cfg(g_spi.slave_cfg, mode, frames);
  g_spi.slave_cfg.divider = 0;
  g_spi.slave_cfg.baud = SPI_BAUD_NONE;
  gpio_config(33, GPIO_MODE_OUTPUT);
  gpio_config(34, GPIO_MODE_HW);
  return SPI_OK;
}

int spi_slave_start(SPI_SLAVE_DESC* desc) {
  if (!slave_desc_ok(desc)) return SPI_ERR;
  SPI_SLAVE_STATE& s = g_spi.slave;
  if (s.desc) {
    loc_cpu();
    s.desc = nullptr;
    s.rx_read = s.rx_write = s.tx_index = s.rx_count = 0;
    unl_cpu();
    spi_wait_done(SPI_PORT_SLAVE, 0, kIntTxOverflow);
  }
  if (s.installed) {
    free_irq(kSlaveLine, spi_slave_isr);
    s.installed = 0;
  }
  s.desc = desc;
  s.rx_read = s.rx_write = s.tx_index = s.rx_count = 0;
  const uint32_t n = desc->tx_count;
  const uint32_t thr = desc->mode != SPI_TMODE_RX && n > 0 && n < SPI_FIFO_DEPTH ? n - 1u : 15u;
  const uint32_t mask = desc->mode == SPI_TMODE_TXRX ? 0x1fu : desc->mode == SPI_TMODE_TX ? 0x3u : 0x1cu;
  spi_set_reg(SPI_PORT_SLAVE, 0, desc->mode, thr, 0, mask);
  select(SPI_PORT_SLAVE, 0);
  if (request_irq(kSlaveLine, IRQF_MASK_DURING_CALL | IRQF_SHARED, spi_slave_isr, 0) != 0) return SPI_ERR;
  s.installed = 1;
  enable_irq(kSlaveLine, spi_slave_isr);
  loc_cpu();
  if (desc->mode != SPI_TMODE_RX) slave_feed_tx(desc);
  unl_cpu();
  return SPI_OK;
}

void spi_slave_isr(uintptr_t) {
  SPI_SLAVE_STATE& s = g_spi.slave;
  SPI_SLAVE_DESC* d = s.desc;
  if (!d) {
    wr(SPI_PORT_SLAVE, kImr, 0);  // nothing to serve: quiet the line
    vic_ackint(kSlaveLine);
    return;
  }
  iloc_cpu();
  if (d->mode != SPI_TMODE_RX) slave_feed_tx(d);
  if (d->mode != SPI_TMODE_TX) slave_take_rx(d);
  iunl_cpu();
  const bool tx_empty = rd(SPI_PORT_SLAVE, kTxflr) == 0;
  bool ended = false;
  if (d->mode == SPI_TMODE_TXRX) {
    ended = s.tx_index >= d->tx_count && s.rx_count >= d->rx_size && tx_empty;
  } else if (d->mode == SPI_TMODE_TX) {
    ended = s.tx_index >= d->tx_count && tx_empty;
  } else {
    ended = d->single && s.rx_count >= d->rx_size;
  }
  if (ended) {
    spi_wait_done(SPI_PORT_SLAVE, 0, kIntTxOverflow);
    if (d->single) {
      s.desc = nullptr;  // a later interrupt of the line finds nothing to serve
      if (d->done) d->done();
    }
  }
  vic_ackint(kSlaveLine);
}

int spi_slave_xfer(const SPI_SLAVE_XFER* req) {
  if (!req) return SPI_ERR;
  // The request that may still be running is left alone until
  // spi_slave_start has stopped it; the other one takes the new words.
  SPI_SLAVE_DESC& d = g_spi.xfer[g_spi.xfer_next];
  SPI_SLAVE_DESC n{};
  n.mode = req->dir;
  n.tx_count = req->tx_count;
  n.rx_size = req->rx_count;
  n.rx_ring = req->rx_buf;
  n.tx_buf = req->tx_buf;
  n.single = 1;
  n.done = req->done;
  if (!slave_desc_ok(&n)) return SPI_ERR;
  d = n;
  g_spi.xfer_next ^= 1u;
  return spi_slave_start(&d);
}

int spi_set_cs_polarity(uint32_t port, uint32_t cs, uint32_t value) {
  if (!master_ok(port, cs) || value > 1) return SPI_ERR;
  if (value)
    reg_set32(kCsPolarityReg[port], 1u << cs);
  else
    reg_clr32(kCsPolarityReg[port], 1u << cs);
  return SPI_OK;
}

void spi_aux_bit(uint32_t, uint32_t bit, uint32_t op) {
  if (bit > 31) return;
  if (op == 1)
    reg_clr32(kAuxReg, 1u << bit);
  else if (op == 0)
    reg_set32(kAuxReg, 1u << bit);
}

void spi_clock_changed(void*, uint32_t, uint32_t) {
  set_ssi_freq_13m5();
  set_ssi2_freq_13m5();
  for (uint32_t p = 0; p < SPI_MASTER_PORTS; ++p) {
    for (uint32_t cs = 0; cs < SPI_CHIP_SELECTS; ++cs) {
      SPI_CS_CFG& c = g_spi.cs[p][cs];
      if (c.divider) c.divider = divider_for(ssi_clock(p), c.baud);
    }
  }
}

const SPI_CS_CFG* spi_cs_info(uint32_t port, uint32_t cs) {
  if (port == SPI_PORT_SLAVE) return &g_spi.slave_cfg;
  return master_ok(port, cs) ? &g_spi.cs[port][cs] : nullptr;
}

const SPI_SLAVE_STATE* spi_slave_info(void) { return &g_spi.slave; }

}  // extern "C"
