/*
 * DAI (I2S) controller at 0xd800a000: the one configuration record, its
 * register shadow and clock configuration, and the register operations.
 * The DMA rings that move samples through it are in dai_dma.h.
 *
 * Task context (start-up and the owning audio task, with the matching
 * direction stopped); the PLL programming waits on the HAL.
 */
#pragma once

#include <stdint.h>
#include "src/arch/soc_map.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DAI_BASE SOC_DAI_BASE
/* DMA ports of the two FIFOs (bus addresses). */
#define DAI_RX_FIFO (SOC_PHYS(SOC_DAI_BASE) + 0x80u)
#define DAI_TX_FIFO (SOC_PHYS(SOC_DAI_BASE) + 0xc0u)

#define DAI_REG_MODE 0x00u
#define DAI_REG_CTRL 0x04u
#define DAI_REG_FMT 0x08u
#define DAI_REG_WLEN 0x0cu
#define DAI_REG_WPOS 0x10u
#define DAI_REG_SLOTS 0x14u
#define DAI_REG_TX_THR 0x18u
#define DAI_REG_RX_THR 0x1cu
#define DAI_REG_CLOCK 0x20u
#define DAI_REG_ENABLE 0x24u
#define DAI_REG_TX_STATUS 0x28u
#define DAI_REG_TX_FIFO 0x2cu
#define DAI_REG_RX_STATUS 0x34u
#define DAI_REG_STATUS 0x38u
#define DAI_REG_TX_COUNT 0x3cu
#define DAI_REG_RX_COUNT 0x40u
#define DAI_REG_44 0x44u
#define DAI_REG_48 0x48u
#define DAI_REG_SWITCH 0x4cu
#define DAI_REG_WIDE 0x50u
#define DAI_REG_CONTAINER 0x54u
#define DAI_REG_CHANNELS 0x58u

#define DAI_EN_ON 0x01u
#define DAI_EN_RX 0x02u
#define DAI_EN_TX 0x04u
#define DAI_EN_RX_CLEAR 0x08u
#define DAI_EN_TX_CLEAR 0x10u

#define DAI_LINE_TX 7u
#define DAI_LINE_RX 8u

typedef struct dai_shadow {
  uint8_t mode, ctrl, fmt, word_len, word_pos, slots;
  uint16_t clock;
  uint8_t tx_threshold, rx_threshold, wide;
} dai_shadow_t;

typedef struct dai_clk_cfg {
  uint8_t source;     /* PLL reference source (the PLL mode) */
  uint8_t family;     /* sample-rate group: 0 48 kHz, 1 44.1 kHz, 2 32 kHz */
  uint8_t divider;    /* divider index of the rate table */
  uint8_t freq_index; /* audio PLL frequency index, 0..22 */
} dai_clk_cfg_t;

typedef struct dai_cfg {
  uint32_t rate;
  uint8_t frame_bits; /* 32 or 64 */
  uint8_t mode;       /* 4 I2S */
  uint8_t resolution; /* 0 16-bit, 3 24-bit */
  uint8_t mclk_ratio; /* 0..8: 128 ... 2304 x the rate */
  uint8_t master;
  uint8_t pll_src_cache;
  uint8_t pll_freq_cache;
  uint8_t channels;
  uint32_t pll_ref_cache;
  dai_shadow_t* shadow;
  dai_clk_cfg_t* clk;
} dai_cfg_t;

/* The one DAI record (with its shadow and clock configuration). */
dai_cfg_t* dai_cfg(void);
/* The record's defaults: rate 0, frame bits 64, I2S, 16-bit, 256-fold
 * master clock, master, caches invalid, 2 channels, shadow mode 4 and
 * clock 0x0080, clock configuration {4, 0, 0, 0}. */
void dai_cfg_defaults(void);
/* The bit-clock divider for a ratio index and frame bits (32 or 64). */
uint32_t dai_bclk_divider(uint32_t mclk_ratio, uint32_t frame_bits);

int dai_init(void);
void dai_configure(void);
void dai_update_pll(void);
void dai_force_pll(void);
void dai_tx_stop(void);
void dai_tx_drain(void);
void dai_tx_enable(void);
void dai_rx_enable(void);
void dai_rx_disable(void);
uint8_t dai_rx_enabled(void);
void dai_tx_fifo_clear(void);
void dai_rx_fifo_clear(void);
void dai_enable(void);
void dai_set_channels(uint32_t code);
void dai_tx_wide_on(void);
void dai_tx_wide_off(void);
void dai_rx_wide_on(void);
void dai_rx_wide_off(void);
void dai_set_switch(uint32_t on);
void dai_set_fmt_bits(uint32_t v);
void dai_set_reg44(uint32_t v);
void dai_set_reg48(uint32_t v);
void dai_set_thresholds(void);
void dai_get_tx_status(uint32_t* out);
typedef struct dai_status {
  uint8_t tx_status, rx_status, tx_count, rx_count;
  uint32_t status;
} dai_status_t;
void dai_get_status(dai_status_t* out);
void dai_loop_enable(uint32_t on);
int dai_irq_init(void);
void dai_pin_mux(void);
/* Conditions recorded by the DAI's interrupt handlers (TX bits 0, 1, 3, 4;
 * RX bits 0-4), one flag per bit. */
uint8_t dai_tx_flag(uint32_t bit);
uint8_t dai_rx_flag(uint32_t bit);

#ifdef __cplusplus
}
#endif
