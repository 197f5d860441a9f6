// The flash programmer's SPI driver: the two synchronous serial
// controllers (SSI and SSI2) polled, up to eight slaves each, Motorola SPI
// in its four clock modes, the TI format and Microwire, 16-bit words
// through the 16-word FIFO.
#include "src/bld/bld.h"

#include "src/arch/arch.h"

namespace {

constexpr uint32_t kSsi[2] = {SOC_PHYS(SOC_SPI0_BASE), SOC_PHYS(SOC_SPI1_BASE)};
enum : uint32_t {
  kCtrl0 = 0x00,
  kCtrl1 = 0x04,
  kEnable = 0x08,
  kMicrowire = 0x0c,
  kSlaveEnable = 0x10,
  kDivider = 0x14,
  kTxThreshold = 0x18,
  kRxThreshold = 0x1c,
  kRxLevel = 0x24,
  kStatus = 0x28,
  kIntMask = 0x2c,
  kIntStatus = 0x30,
  kIntClear = 0x48,
  kData = 0x60,
};
constexpr uint32_t kBusy = 1u << 0, kTxNotFull = 1u << 1, kTxEmpty = 1u << 2, kRxNotEmpty = 1u << 3;
constexpr uint32_t kHangPolls = 1000000, kIdlePolls = 0x8000;

struct spi_cfg {
  uint8_t mode, cpol, cpha, frame_format, dfs, cfs;
  uint16_t divider;
  uint8_t handshake, direction, sequential;
};
spi_cfg spi_ctrl_info[8], spi2_ctrl_info[8];
const uint8_t spi_frm_format[9] = {0, 0, 0, 0, 1, 2, 2, 2, 2};
const uint8_t spi_gpio_map[8] = {5, 6, 48, 49, 77, 78, 79, 80};
const uint8_t spi2_gpio_map[4] = {88, 89, 90, 91};

uint32_t reg(int c, uint32_t off) { return kSsi[c] + off; }
spi_cfg* table(int c) { return c ? spi2_ctrl_info : spi_ctrl_info; }

void config(int c, uint32_t slave, uint32_t mode, uint32_t frames, int32_t rate) {
  const uint32_t f = c ? get_ssi2_freq_hz() : get_ssi_freq_hz();
  if (slave > 7) {
    uart_putstr("Invalid SPI ID!\r\n");
    return;
  }
  if (mode > 8) {
    uart_putstr("Invalid SPI Mode!\r\n");
    return;
  }
  spi_cfg& s = table(c)[slave];
  s.mode = static_cast<uint8_t>(mode);
  s.cpol = static_cast<uint8_t>((mode >> 1) & 1u);
  s.cpha = static_cast<uint8_t>(mode & 1u);
  s.frame_format = spi_frm_format[mode];
  s.dfs = static_cast<uint8_t>(frames & 0xfu);
  s.cfs = static_cast<uint8_t>((frames >> 4) & 0xfu);
  s.divider = rate == -1 || rate == 0 ? 0 : static_cast<uint16_t>((f / static_cast<uint32_t>(rate) + 1) & ~1u);
  s.handshake = mode >= 5 ? static_cast<uint8_t>((mode - 5) >> 1) : 0;
  s.sequential = mode >= 5 ? static_cast<uint8_t>((mode - 5) & 1u) : 0;
  s.direction = 0;
  if (c == 0)
    gpio_config_hw(spi_gpio_map[slave]);
  else
    for (uint8_t pin : spi2_gpio_map) gpio_config_hw(pin);
}

void spi_set_reg(int c, uint32_t slave, uint32_t tmod, uint32_t txt, uint32_t rxt, uint32_t mask) {
  if (txt > 15 || rxt > 15 || tmod > 2) uart_putstr("arguement wrong setting in spi_set_reg!\r\n");
  uint32_t n = 0;
  while ((reg_read32(reg(c, kStatus)) & kBusy) && ++n < kHangPolls) {
  }
  if (n >= kHangPolls) {
    uart_putstr("SPI hanged!");
    uart_putstr("Disable the SPI module!\r\n");
  }
  spi_cfg& s = table(c)[slave];
  reg_write32(reg(c, kEnable), 0);
  reg_write32(reg(c, kCtrl0), tmod << 8 | uint32_t(s.cfs) << 12 | uint32_t(s.cpol) << 7 | uint32_t(s.cpha) << 6 |
                                  uint32_t(s.frame_format) << 4 | s.dfs);
  if (s.frame_format == 2) {
    s.direction = tmod == 1 ? 1 : 0;
    reg_write32(reg(c, kMicrowire), uint32_t(s.direction) << 1 | uint32_t(s.handshake) << 2 | s.sequential);
  }
  reg_write32(reg(c, kDivider), s.divider);
  reg_write32(reg(c, kTxThreshold), txt);
  reg_write32(reg(c, kRxThreshold), rxt);
  reg_write32(reg(c, kIntMask), mask);
  reg_write32(reg(c, kEnable), 1);
}

int finish(int c, uint32_t error_bits, bool timed_out) {
  uint32_t n = 0;
  for (; n < kHangPolls; ++n) {
    const uint32_t st = reg_read32(reg(c, kStatus));
    if ((st & kTxEmpty) && !(st & kBusy)) break;
  }
  if (n >= kHangPolls) {
    uart_putstr("SPI hanged!\r\n");
    uart_putstr("Disable the SPI module!\r\n");
  }
  const uint32_t st = reg_read32(reg(c, kIntStatus));
  (void)reg_read32(reg(c, kIntClear));
  reg_write32(reg(c, kSlaveEnable), 0);
  reg_write32(reg(c, kEnable), 0);
  return (st & error_bits) || timed_out ? -1 : 0;
}

int transmit(int c, uint32_t slave, const uint16_t* w, uint32_t count) {
  spi_set_reg(c, slave, 1, count >= 16 ? 15 : (count ? count - 1 : 0), 7, 3);
  reg_write32(reg(c, kSlaveEnable), 1u << slave);
  uint32_t i = 0;
  for (; i < count && i < 16; ++i) reg_write32(reg(c, kData), w[i]);
  for (; i < count; ++i) {
    while (!(reg_read32(reg(c, kStatus)) & kTxNotFull)) {
    }
    reg_write32(reg(c, kData), w[i]);
  }
  return finish(c, 1u << 1, false);
}

int receive(int c, uint32_t slave, uint16_t* w, uint32_t count) {
  if (count == 0) return 0;
  reg_write32(reg(c, kCtrl1), count - 1);
  spi_set_reg(c, slave, 2, 15, 0, 0x1c);
  reg_write32(reg(c, kData), 0);
  reg_write32(reg(c, kSlaveEnable), 1u << slave);
  uint32_t got = 0, idle = 0;
  while (got < count && idle < kIdlePolls) {
    if ((reg_read32(reg(c, kStatus)) & kRxNotEmpty) && reg_read32(reg(c, kRxLevel))) {
      w[got++] = static_cast<uint16_t>(reg_read32(reg(c, kData)));
      idle = 0;
    } else {
      ++idle;
    }
  }
  return finish(c, 0x1cu, got < count);
}

// The send, receive and drain loops shared by the full-duplex transfer and
// the Microwire read. The full-duplex transfer pads with zeros while more
// words are to come in than go out; a Microwire read sends its control
// words only (each further word would be another command to the slave).
int transfer_loops(int c, uint32_t slave, const uint16_t* tx, uint16_t* rx, uint32_t ntx, uint32_t nrx, uint32_t tmod,
                   uint32_t mask, bool one_control, bool pad) {
  spi_set_reg(c, slave, tmod, 15, 0, mask);
  const uint32_t total = ntx > nrx && pad ? ntx : pad ? nrx : ntx;
  uint32_t sent = 0, got = 0;
  auto next_word = [&](uint32_t i) -> uint16_t { return i < ntx ? tx[one_control ? 0 : i] : 0; };
  const uint32_t tx_fill = ntx < 16 ? ntx : 16, rx_fill = nrx < 16 ? nrx : 16;
  const uint32_t prefill = pad && rx_fill > tx_fill ? rx_fill : tx_fill;
  for (; sent < prefill; ++sent) reg_write32(reg(c, kData), next_word(sent));
  reg_write32(reg(c, kSlaveEnable), 1u << slave);
  auto take = [&]() {
    if ((reg_read32(reg(c, kStatus)) & kRxNotEmpty) && reg_read32(reg(c, kRxLevel))) {
      const uint16_t v = static_cast<uint16_t>(reg_read32(reg(c, kData)));
      if (got < nrx) rx[got] = v;
      ++got;
    }
  };
  while (sent < total) {
    while (!(reg_read32(reg(c, kStatus)) & kTxNotFull)) {
    }
    reg_write32(reg(c, kData), next_word(sent++));
    take();
  }
  uint32_t idle = 0;
  while (got < nrx && idle < kIdlePolls) {
    const uint32_t before = got;
    take();
    idle = got == before ? idle + 1 : 0;
  }
  if (got < nrx) uart_putstr("IFP lost - SPI Time out\r\n");
  return finish(c, 1u << 1, false);
}

bool slave_ok(uint32_t slave) {
  if (slave <= 7) return true;
  uart_putstr("Invalid SPI ID!\r\n");
  return false;
}

// Microwire: each frame a control word and a data word, so whole pairs.
int spi_write_nsm(int c, uint32_t slave, const uint16_t* w, uint32_t count) {
  if (!slave_ok(slave)) return -1;
  if (count & 1u) {
    uart_putstr("Invalid size!\r\n");
    return -1;
  }
  return transmit(c, slave, w, count);
}

// Microwire read: the buffer's words are the control words sent (one for
// a sequential slave), the data words come back into it.
int spi_read_nsm(int c, uint32_t slave, uint16_t* w, uint32_t count) {
  if (!slave_ok(slave)) return -1;
  const spi_cfg& s = table(c)[slave];
  reg_write32(reg(c, kCtrl1), count ? count - 1 : 0);
  return transfer_loops(c, slave, w, w, s.sequential ? 1 : count, count, 2, 3, s.sequential != 0, false);
}

int spi_write_read_moto_ti(int c, uint32_t slave, const uint16_t* tx, uint16_t* rx, uint32_t ntx, uint32_t nrx) {
  if (!slave_ok(slave)) return -1;
  return transfer_loops(c, slave, tx, rx, ntx, nrx, 0, 3, false, true);
}

int write_any(int c, uint32_t slave, const uint16_t* w, uint32_t count) {
  if (!slave_ok(slave)) return -1;
  if (table(c)[slave].frame_format == 2) return spi_write_nsm(c, slave, w, count);
  return transmit(c, slave, w, count);
}

int read_any(int c, uint32_t slave, uint16_t* w, uint32_t count) {
  if (!slave_ok(slave)) return -1;
  if (table(c)[slave].frame_format == 2) return spi_read_nsm(c, slave, w, count);
  return receive(c, slave, w, count);
}

int write_read(int c, uint32_t slave, const uint16_t* tx, uint16_t* rx, uint32_t ntx, uint32_t nrx) {
  if (slave <= 7 && table(c)[slave].frame_format == 2) return -1;
  return spi_write_read_moto_ti(c, slave, tx, rx, ntx, nrx);
}

}  // namespace

extern "C" {

void spi_init(void) {
  for (int c = 0; c < 2; ++c) {
    reg_write32(reg(c, kSlaveEnable), 0);
    reg_write32(reg(c, kEnable), 0);
  }
  rct_set_ssi_pll();
  rct_set_ssi2_pll();
}

void spi_config(uint32_t slave, uint32_t mode, uint32_t frames, int32_t rate) { config(0, slave, mode, frames, rate); }
void spi2_config(uint32_t slave, uint32_t mode, uint32_t frames, int32_t rate) { config(1, slave, mode, frames, rate); }
int spi_write(uint32_t slave, const uint16_t* w, uint32_t count) { return write_any(0, slave, w, count); }
int spi2_write(uint32_t slave, const uint16_t* w, uint32_t count) { return write_any(1, slave, w, count); }
int spi_read(uint32_t slave, uint16_t* w, uint32_t count) { return read_any(0, slave, w, count); }
int spi2_read(uint32_t slave, uint16_t* w, uint32_t count) { return read_any(1, slave, w, count); }
int spi_write_read(uint32_t slave, const uint16_t* tx, uint16_t* rx, uint32_t ntx, uint32_t nrx) {
  return write_read(0, slave, tx, rx, ntx, nrx);
}
int spi2_write_read(uint32_t slave, const uint16_t* tx, uint16_t* rx, uint32_t ntx, uint32_t nrx) {
  return write_read(1, slave, tx, rx, ntx, nrx);
}
uint16_t spi_divider(uint32_t slave) { return slave < 8 ? spi_ctrl_info[slave].divider : 0; }

}  // extern "C"
