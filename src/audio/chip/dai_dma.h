/*
 * DAI DMA: two rings of 24-byte DMA descriptors, receive (recording, DMA
 * channel 1, owned by the audio input task) and transmit (playback, channel
 * 2, owned by the audio output task). The completion handler of each
 * direction runs in interrupt context per descriptor and posts 0x5300 /
 * 0x5400 (with the finished index) for each, and 0x5301 / 0x5401 when a
 * descriptor with the chain-end report completes.
 *
 * A completion whose report word is not marked done yet is polled at most
 * DAI_DMA_MAX_POLLS times ("[dai_dma_handler] waiting over time " after
 * the fifth); then the handler leaves it for the next interrupt instead of
 * spinning in interrupt context.
 */
#pragma once

#include <stdint.h>

#include "src/drivers/dma.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The DMA driver's calls under the names the audio rings use: a handler in
 * the first free of the channel's four slots (0, -1 when all are used), and
 * a chain started at the descriptor's bus address (channel busy, descriptor
 * register, control 0xc0000000; 0). */
static inline int dma_request_handler(uint32_t ch, dma_handler_t fn, uint32_t arg) {
  return dma_add_handler(ch, fn, arg);
}
static inline int dma_start_desc(uint32_t desc_addr, uint32_t ch) { return dma_start_chain(desc_addr, ch); }

#define DAI_DMA_TX 0u
#define DAI_DMA_RX 1u
#define DAI_DMA_RX_CHANNEL 1u
#define DAI_DMA_TX_CHANNEL 2u
#define DAI_DMA_MAX_POLLS 64u
#define DAI_DMA_REPORT_DONE 0x08000000u
#define DAI_DMA_REPORT_END 0x10000000u
#define DAI_DMA_ATTR_STOP 0x01000000u

/* One descriptor as the DMA controller reads it (bus addresses). */
typedef struct dai_dma_desc {
  uint32_t src, dst, next, report, count, attr;
} dai_dma_desc_t;

typedef struct dai_dma_ctx {
  uint32_t dma_channel;
  dai_dma_desc_t* desc;
  uint32_t count;
  uint32_t ring_bytes;
  uint32_t cur;
  uint32_t active;
  uint32_t done_count;
  uint32_t wrapped;
  uint32_t* timestamps;
  uint32_t spare;
} dai_dma_ctx_t;

/* Task context, once: both contexts inactive, the handlers installed and
 * enabled on channels 1 and 2. 0. */
int dai_dma_init(void);
dai_dma_ctx_t* dai_dma_ctx(uint32_t dir);

/* Fills the context and starts the ring at descriptor start. The DMA
 * start's result ("Can not issue DMA" when non-zero; active is set in
 * every case). */
int dai_dma_issue(uint32_t dir, dai_dma_desc_t* desc, uint32_t channel, uint32_t count, uint32_t* timestamps,
                  uint32_t start);
int dai_tx_dma_issue(dai_dma_desc_t* desc, uint32_t channel, uint32_t count, uint32_t* timestamps, uint32_t start);
int dai_rx_dma_issue(dai_dma_desc_t* desc, uint32_t channel, uint32_t count, uint32_t ignored, uint32_t start);
/* Marks the three descriptors after cur (cyclically) as stop descriptors:
 * the ring ends within three more completions. 0. */
int dai_tx_dma_stop(void);
int dai_rx_dma_stop(void);
/* Counters: under the interrupt-context lock (get, clear_wrap) or the task
 * lock (get_done). */
void dai_tx_dma_get(uint32_t* done, uint32_t* cur, uint32_t* wrapped);
void dai_rx_dma_get(uint32_t* done, uint32_t* cur, uint32_t* wrapped);
void dai_tx_dma_get_done(uint32_t* done);
void dai_rx_dma_get_done(uint32_t* done);
void dai_tx_dma_clear_wrap(void);
void dai_rx_dma_clear_wrap(void);
int dai_dma_deactivate(dai_dma_ctx_t* ctx);
/* The handler's completion step without waiting (one descriptor if done). */
int dai_dma_poll(dai_dma_ctx_t* ctx);
/* The completion handler (interrupt context); arg is the direction. */
void dai_dma_handler(uint32_t dir);

#ifdef __cplusplus
}
#endif
