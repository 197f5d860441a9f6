// DAI (I2S) controller.
#include "src/audio/chip/dai.h"

#include "kernel.h"
#include "src/arch/soc_map.h"
#include "src/arch/arch.h"
#include "src/audio/chip/codec_chip.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/irq.h"

namespace {

constexpr uint32_t kGpio1Afsel = SOC_GPIO1_BASE + 0x18u;  // GPIO 32-63
constexpr uint32_t kGpio2Afsel = SOC_GPIO2_BASE + 0x18u;  // GPIO 64-95
constexpr unsigned kTxIdleRounds = 128;

dai_shadow_t g_shadow;
dai_clk_cfg_t g_clk;
dai_cfg_t g_dai{0, 64, 4, 0, 1, 1, 0xff, 0xff, 2, 0, &g_shadow, &g_clk};
uint8_t g_tx_flag[8], g_rx_flag[8];

// Bit-clock divider by master-clock ratio index, for frame bits 32 and 64.
constexpr uint8_t kDivider[9][2] = {{1, 0}, {3, 1}, {5, 2}, {7, 3}, {11, 5}, {15, 7}, {17, 8}, {23, 11}, {35, 17}};

void wr(uint32_t off, uint32_t v) { reg_write32(DAI_BASE + off, v); }
uint32_t rd(uint32_t off) { return reg_read32(DAI_BASE + off); }
void set(uint32_t off, uint32_t bits) { wr(off, rd(off) | bits); }
void clr(uint32_t off, uint32_t bits) { wr(off, rd(off) & ~bits); }

bool master_or_not_i2s() { return g_dai.master || g_dai.mode != 4; }

void program_pll() {
  g_dai.pll_src_cache = g_clk.source;
  g_dai.pll_freq_cache = g_clk.freq_index;
  audio_pll_set(g_clk.source, g_clk.freq_index);
}

void tx_isr(uintptr_t) {
  const uint32_t s = rd(DAI_REG_TX_STATUS);
  static constexpr uint32_t kBits[4] = {0, 1, 3, 4};
  for (uint32_t b : kBits)
    if (s & (1u << b)) g_tx_flag[b] = 1;
  ack_irq(DAI_LINE_TX, 1);
}

void rx_isr(uintptr_t) {
  const uint32_t s = rd(DAI_REG_RX_STATUS);
  for (uint32_t b = 0; b < 5; ++b)
    if (s & (1u << b)) g_rx_flag[b] = 1;
  ack_irq(DAI_LINE_RX, 1);
}

}  // namespace

extern "C" {

dai_cfg_t* dai_cfg(void) { return &g_dai; }

void dai_cfg_defaults(void) {
  g_shadow = dai_shadow_t{};
  g_shadow.mode = 4;
  g_shadow.clock = 0x0080;
  g_clk = dai_clk_cfg_t{4, 0, 0, 0};
  g_dai = dai_cfg_t{0, 64, 4, 0, 1, 1, 0xff, 0xff, 2, 0, &g_shadow, &g_clk};
  for (uint8_t& f : g_tx_flag) f = 0;
  for (uint8_t& f : g_rx_flag) f = 0;
}

uint32_t dai_bclk_divider(uint32_t mclk_ratio, uint32_t frame_bits) {
  if (mclk_ratio > 8) return 0;
  return kDivider[mclk_ratio][frame_bits == 32 ? 0 : 1];
}

int dai_init(void) {
  g_dai.pll_src_cache = 0xff;
  g_dai.pll_freq_cache = 0xff;
  dai_update_pll();
  dai_configure();
  aucodec_init_all();
  aucodec_set_format_all();
  aucodec_set_rate_all();
  return 0;
}

void dai_tx_drain(void) {
  unsigned round = 0;
  for (; round < kTxIdleRounds; ++round) {
    if (rd(DAI_REG_TX_STATUS) & 0x10u) break;
    for (int i = 0; i < 6; ++i) wr(DAI_REG_TX_FIFO, 0);
    dly_tsk(4);
  }
  if (round == kTxIdleRounds) {
    printk("DAI TX is not at idle state");
    printk("TX FIFO status: 0x%x", static_cast<unsigned>(rd(DAI_REG_TX_STATUS)));
    printk("X TX FIFO count: 0x%x", static_cast<unsigned>(rd(DAI_REG_TX_COUNT)));
    printk("X DAI en reg: 0x%x", static_cast<unsigned>(rd(DAI_REG_ENABLE)));
  }
  set(DAI_REG_ENABLE, DAI_EN_TX_CLEAR);
}

void dai_tx_stop(void) {
  clr(DAI_REG_ENABLE, DAI_EN_TX);
  dai_tx_drain();
}

void dai_pin_mux(void) {
  reg_write32(kGpio1Afsel, reg_read32(kGpio1Afsel) & ~(1u << 31));  // GPIO 63 back to software
  uint32_t bits = 0xfu << 13;                                       // GPIO 77-80
  if (g_dai.channels == 4) bits |= 0x3u << 18;                      // GPIO 82-83
  if (g_dai.channels == 6) bits |= 0xfu << 18;                      // GPIO 82-85
  reg_write32(kGpio2Afsel, reg_read32(kGpio2Afsel) | bits);
}

void dai_configure(void) {
  dai_tx_stop();
  clr(DAI_REG_ENABLE, DAI_EN_RX);
  dai_set_thresholds();
  wr(DAI_REG_44, 0);
  wr(DAI_REG_48, 0);
  uint32_t code;
  if (g_dai.channels > 4) {
    code = 2;
    g_dai.channels = 6;
  } else if (g_dai.channels <= 2) {
    code = 0;
    g_dai.channels = 2;
  } else {
    code = 1;
    g_dai.channels = 4;
  }
  wr(DAI_REG_CHANNELS, code);
  dai_pin_mux();

  dai_shadow_t& s = g_shadow;
  s.mode = g_dai.mode;
  if (g_dai.mode != 4) {
    s.ctrl |= 0x01;
    s.fmt |= 0x10;
  }
  if (master_or_not_i2s()) {
    s.ctrl |= 0x02;
    s.fmt |= 0x20;
  } else {
    s.ctrl &= static_cast<uint8_t>(~0x02);
    s.fmt &= static_cast<uint8_t>(~0x20);
  }
  const bool w24 = g_dai.resolution == 3;
  if (w24) {
    s.word_len = 23;
    s.wide = 1;
    s.fmt &= static_cast<uint8_t>(~0x08);
  } else {
    s.word_len = 15;
    s.wide = 0;
    s.fmt |= 0x08;
  }
  if (g_dai.frame_bits == 32)
    s.word_pos = 0;
  else if (!w24)
    s.word_pos = 15;
  else
    s.word_pos = (g_dai.mode == 1 || g_dai.mode == 2) ? 7 : 0;
  s.slots = g_dai.mode == 6 ? g_dai.frame_bits : 0;
  wr(DAI_REG_MODE, s.mode);
  wr(DAI_REG_CTRL, s.ctrl);
  wr(DAI_REG_FMT, s.fmt);
  wr(DAI_REG_WLEN, s.word_len);
  wr(DAI_REG_WPOS, s.word_pos);
  wr(DAI_REG_SLOTS, s.slots);
  wr(DAI_REG_WIDE, s.wide);

  uint16_t clk = static_cast<uint16_t>(s.clock & ~0x3ffu);
  if (master_or_not_i2s()) clk |= 0x380u;
  if (g_dai.mode != 6 && g_dai.frame_bits <= 64)
    clk |= static_cast<uint16_t>(dai_bclk_divider(g_dai.mclk_ratio, g_dai.frame_bits) & 0x1fu);
  clk |= 0x40u;
  s.clock = clk;
  wr(DAI_REG_CLOCK, clk);
  dai_enable();
}

void dai_update_pll(void) {
  const uint32_t ref = get_ref_freq_hz();
  if (g_clk.source != g_dai.pll_src_cache || g_clk.freq_index != g_dai.pll_freq_cache) {
    program_pll();
  } else if (g_clk.source == 1 && ref != g_dai.pll_ref_cache) {
    g_dai.pll_ref_cache = ref;
    program_pll();
  }
}

void dai_force_pll(void) {
  g_dai.pll_src_cache = 0xff;
  g_dai.pll_freq_cache = 0xff;
  dai_update_pll();
}

void dai_tx_enable(void) { set(DAI_REG_ENABLE, DAI_EN_TX); }
void dai_rx_enable(void) { set(DAI_REG_ENABLE, DAI_EN_RX); }
void dai_rx_disable(void) { clr(DAI_REG_ENABLE, DAI_EN_RX); }
uint8_t dai_rx_enabled(void) { return (rd(DAI_REG_ENABLE) & DAI_EN_RX) ? 1 : 0; }
void dai_tx_fifo_clear(void) { set(DAI_REG_ENABLE, DAI_EN_TX_CLEAR); }
void dai_rx_fifo_clear(void) { set(DAI_REG_ENABLE, DAI_EN_RX_CLEAR); }

void dai_enable(void) {
  set(DAI_REG_ENABLE, DAI_EN_ON);
  set(DAI_REG_ENABLE, DAI_EN_RX_CLEAR);
  set(DAI_REG_ENABLE, DAI_EN_TX_CLEAR);
}

void dai_set_channels(uint32_t code) {
  if (code > 2) code = 2;
  wr(DAI_REG_CHANNELS, code);
  g_dai.channels = static_cast<uint8_t>((code + 1) * 2);
}

void dai_tx_wide_on(void) { set(DAI_REG_CONTAINER, 1u); }
void dai_tx_wide_off(void) { clr(DAI_REG_CONTAINER, 1u); }
void dai_rx_wide_on(void) { set(DAI_REG_CONTAINER, 2u); }
void dai_rx_wide_off(void) { clr(DAI_REG_CONTAINER, 2u); }
void dai_set_switch(uint32_t on) { wr(DAI_REG_SWITCH, on ? 1u : 0u); }

void dai_set_fmt_bits(uint32_t v) {
  g_shadow.fmt = static_cast<uint8_t>((g_shadow.fmt & 0xf8u) | (v & 7u));
  wr(DAI_REG_FMT, g_shadow.fmt);
}

void dai_set_reg44(uint32_t v) { wr(DAI_REG_44, v); }
void dai_set_reg48(uint32_t v) { wr(DAI_REG_48, v); }

void dai_set_thresholds(void) {
  g_shadow.tx_threshold = 16;
  g_shadow.rx_threshold = 64;
  wr(DAI_REG_TX_THR, 16);
  wr(DAI_REG_RX_THR, 64);
}

void dai_get_tx_status(uint32_t* out) {
  if (out) *out = rd(DAI_REG_TX_STATUS);
}

void dai_get_status(dai_status_t* out) {
  if (!out) return;
  out->tx_status = static_cast<uint8_t>(rd(DAI_REG_TX_STATUS));
  out->rx_status = static_cast<uint8_t>(rd(DAI_REG_RX_STATUS));
  out->tx_count = static_cast<uint8_t>(rd(DAI_REG_TX_COUNT));
  out->rx_count = static_cast<uint8_t>(rd(DAI_REG_RX_COUNT));
  out->status = rd(DAI_REG_STATUS);
}

void dai_loop_enable(uint32_t on) {
  if (on) {
    g_shadow.fmt |= 0x80u;
    wr(DAI_REG_FMT, g_shadow.fmt);
    dai_tx_enable();
    dai_rx_enable();
  } else {
    g_shadow.fmt &= 0x7fu;
    wr(DAI_REG_FMT, g_shadow.fmt);
    dai_tx_stop();
    dai_rx_disable();
  }
}

int dai_irq_init(void) {
  int r = 0;
  vic_set_type(DAI_LINE_TX, 4);
  vic_set_type(DAI_LINE_RX, 4);
  if (request_irq(DAI_LINE_TX, 3, tx_isr, 0) != 0) r = -1;
  if (request_irq(DAI_LINE_RX, 3, rx_isr, 0) != 0) r = -1;
  enable_irq(DAI_LINE_TX, tx_isr);
  enable_irq(DAI_LINE_RX, rx_isr);
  return r;
}

uint8_t dai_tx_flag(uint32_t bit) { return bit < 8 ? g_tx_flag[bit] : 0; }
uint8_t dai_rx_flag(uint32_t bit) { return bit < 8 ? g_rx_flag[bit] : 0; }

}  // extern "C"
