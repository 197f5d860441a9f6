// DAI DMA rings and their completion handlers.
#include "src/audio/chip/dai_dma.h"

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/dec/aout_task.h"
#include "src/audio/audio_task.h"
#include "src/base/printk.h"
#include "src/drivers/dma.h"

namespace {

// One context per direction, indexed by DAI_DMA_TX (0) and DAI_DMA_RX (1). The completion
// interrupt advances cur, done_count and wrapped, so readers take the CPU lock.
dai_dma_ctx_t g_ctx[2];

void rx_handler(uint32_t) { dai_dma_handler(DAI_DMA_RX); }
void tx_handler(uint32_t) { dai_dma_handler(DAI_DMA_TX); }

// The descriptor holds a bus address; callers check the converted pointer for null before reading
// it.
uint32_t* report_of(const dai_dma_desc_t* d) { return static_cast<uint32_t*>(dram_ptr(d->report)); }

// One completed descriptor at cur: bookkeeping and the messages.
void complete(uint32_t dir, dai_dma_ctx_t& c, uint32_t* rep) {
  // Indexed by cur, so the array needs one entry per descriptor.
  if (c.timestamps) {
    SYSTIM t{};
    get_tim(&t);
    c.timestamps[c.cur] = t.ltime;
  }
  ++c.done_count;
  // The snapshot keeps the end bit for the test below; the done bit is cleared in memory so that
  // the next lap does not take this completion for a new one.
  const uint32_t w = *rep;
  *rep = w & ~DAI_DMA_REPORT_DONE;
  const bool rx = dir == DAI_DMA_RX;
  // Clearing active ends the catch-up loop in the handler and makes later interrupts return early.
  // The end callback runs while cur still names the finished descriptor, the done callback after
  // cur has moved on.
  if (w & DAI_DMA_REPORT_END) {
    c.wrapped = 1;
    c.active = 0;
    *rep &= ~DAI_DMA_REPORT_END;
    if (rx)
      ain_dma_end_cb();
    else
      aout_dma_end_cb();
  }
  c.cur = c.cur + 1 >= c.count ? 0 : c.cur + 1;
  if (rx)
    ain_dma_done_cb();
  else
    aout_dma_done_cb();
}

void mark_stop(dai_dma_ctx_t& c) {
  if (!c.desc || !c.count) return;
  // With count 8 and cur 6 this marks 7, 0 and 1. In a ring of three or fewer the cycle reaches
  // cur itself.
  for (uint32_t k = 1; k <= 3; ++k) c.desc[(c.cur + k) % c.count].attr |= DAI_DMA_ATTR_STOP;
}

void get(const dai_dma_ctx_t& c, uint32_t* done, uint32_t* cur, uint32_t* wrapped) {
  // The kernel has separate lock calls for task and interrupt context; holding one across the
  // reads makes the three values belong to the same moment.
  const bool task = !sns_ctx();
  if (task)
    loc_cpu();
  else
    iloc_cpu();
  if (done) *done = c.done_count;
  if (cur) *cur = c.cur;
  if (wrapped) *wrapped = c.wrapped;
  if (task)
    unl_cpu();
  else
    iunl_cpu();
}

}  // namespace

extern "C" {

int dai_dma_init(void) {
  g_ctx[0] = dai_dma_ctx_t{};
  g_ctx[1] = dai_dma_ctx_t{};
  g_ctx[DAI_DMA_TX].dma_channel = DAI_DMA_TX_CHANNEL;
  g_ctx[DAI_DMA_RX].dma_channel = DAI_DMA_RX_CHANNEL;
  // Removing first keeps a repeated init from occupying a second handler slot on the channel.
  dma_remove_handler(DAI_DMA_RX_CHANNEL, rx_handler);
  dma_remove_handler(DAI_DMA_TX_CHANNEL, tx_handler);
  dma_request_handler(DAI_DMA_RX_CHANNEL, rx_handler, DAI_DMA_RX);
  dma_request_handler(DAI_DMA_TX_CHANNEL, tx_handler, DAI_DMA_TX);
  dma_enable_handler(DAI_DMA_RX_CHANNEL, rx_handler);
  dma_enable_handler(DAI_DMA_TX_CHANNEL, tx_handler);
  return 0;
}

dai_dma_ctx_t* dai_dma_ctx(uint32_t dir) { return dir < 2 ? &g_ctx[dir] : nullptr; }

int dai_dma_issue(uint32_t dir, dai_dma_desc_t* desc, uint32_t channel, uint32_t count, uint32_t* timestamps,
                  uint32_t start) {
  if (dir > 1 || !desc || !count) return -1;
  dai_dma_ctx_t& c = g_ctx[dir];
  c.dma_channel = channel;
  c.desc = desc;
  c.count = count;
  c.ring_bytes = count * 24u;
  // cur must name the descriptor the hardware starts on, because the handler looks for completion
  // there. A start of 9 in a ring of 8 gives 1.
  c.cur = start % count;
  c.wrapped = 0;
  c.done_count = 0;
  c.timestamps = timestamps;
  const int r = dma_start_desc(dram_bus(&desc[c.cur]), channel);
  if (r != 0) printk("Can not issue DMA");
  c.active = 1;
  return r;
}

int dai_tx_dma_issue(dai_dma_desc_t* desc, uint32_t channel, uint32_t count, uint32_t* timestamps, uint32_t start) {
  return dai_dma_issue(DAI_DMA_TX, desc, channel, count, timestamps, start);
}

int dai_rx_dma_issue(dai_dma_desc_t* desc, uint32_t channel, uint32_t count, uint32_t, uint32_t start) {
  return dai_dma_issue(DAI_DMA_RX, desc, channel, count, nullptr, start);
}

int dai_tx_dma_stop(void) {
  mark_stop(g_ctx[DAI_DMA_TX]);
  return 0;
}

int dai_rx_dma_stop(void) {
  mark_stop(g_ctx[DAI_DMA_RX]);
  return 0;
}

void dai_tx_dma_get(uint32_t* done, uint32_t* cur, uint32_t* wrapped) { get(g_ctx[DAI_DMA_TX], done, cur, wrapped); }
void dai_rx_dma_get(uint32_t* done, uint32_t* cur, uint32_t* wrapped) { get(g_ctx[DAI_DMA_RX], done, cur, wrapped); }
void dai_tx_dma_get_done(uint32_t* done) { get(g_ctx[DAI_DMA_TX], done, nullptr, nullptr); }
void dai_rx_dma_get_done(uint32_t* done) { get(g_ctx[DAI_DMA_RX], done, nullptr, nullptr); }

void dai_tx_dma_clear_wrap(void) {
  iloc_cpu();
  g_ctx[DAI_DMA_TX].wrapped = 0;
  iunl_cpu();
}

void dai_rx_dma_clear_wrap(void) {
  iloc_cpu();
  g_ctx[DAI_DMA_RX].wrapped = 0;
  iunl_cpu();
}

int dai_dma_deactivate(dai_dma_ctx_t* ctx) {
  // Only the software flag changes: the channel is not touched, but its completions are ignored
  // from here on.
  if (ctx) ctx->active = 0;
  return 0;
}

int dai_dma_poll(dai_dma_ctx_t* ctx) {
  if (!ctx || ctx->active != 1 || !ctx->desc) return -1;
  uint32_t* rep = report_of(&ctx->desc[ctx->cur]);
  if (!rep || !(*rep & DAI_DMA_REPORT_DONE)) return -1;
  // A context other than the receive one is handled as transmit.
  complete(ctx == &g_ctx[DAI_DMA_RX] ? DAI_DMA_RX : DAI_DMA_TX, *ctx, rep);
  return 0;
}

void dai_dma_handler(uint32_t dir) {
  if (dir > 1) return;
  dai_dma_ctx_t& c = g_ctx[dir];
  if (c.active != 1 || !c.desc) return;
  uint32_t* rep = report_of(&c.desc[c.cur]);
  if (!rep) return;
  uint32_t polls = 0;
  while (!(*rep & DAI_DMA_REPORT_DONE)) {
    if (++polls > 5) printk("[dai_dma_handler] waiting over time ");
    if (polls >= DAI_DMA_MAX_POLLS) return;  // not this descriptor's interrupt: leave it for the next one
  }
  complete(dir, c, rep);
  // Descriptors that completed before this interrupt was served.
  for (uint32_t n = 1; n < c.count && c.active == 1; ++n) {
    rep = report_of(&c.desc[c.cur]);
    if (!rep || !(*rep & DAI_DMA_REPORT_DONE)) break;
    complete(dir, c, rep);
  }
}

}  // extern "C"
