// External audio codec task: IEC 61937 burst capture from the DAI receiver.
#include "src/audio/chip/extaud.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/audio_state.h"
#include "src/audio/chip/codec_chip.h"
#include "src/audio/chip/dai.h"
#include "src/audio/chip/dai_dma.h"
#include "src/base/printk.h"
#include "src/drivers/dma.h"
#include "src/base/byteorder.h"

namespace {

extaud_ctx_t g_extaud;
extaud_dma_ctx_t g_dma;

constexpr uint32_t kDescAttr = 0x00b20007u;
constexpr uint32_t kDmaChannel = 1;

// Next state by state (rows 0-6) and control command 0x00-0x06.
constexpr uint8_t kControl[7][7] = {
    {1, 5, 5, 5, 5, 5, 0}, {1, 2, 5, 5, 5, 5, 0}, {5, 5, 3, 4, 0, 2, 0}, {5, 5, 3, 4, 5, 5, 0},
    {5, 5, 5, 4, 5, 5, 0}, {1, 5, 5, 5, 0, 2, 0}, {0, 1, 2, 3, 4, 5, 6},
};

// Little-endian word of a DMA descriptor, field by field.

void clear_parse(extaud_ctx_t* x) {
  x->in_burst = 0;
  x->remaining = 0;
  x->seen_pa = x->seen_pb = x->seen_pc = x->seen_pd = 0;
}

void clear_stream(extaud_ctx_t* x) {
  x->started = 0;
  x->read_idx = 0;
  x->pending = 0;
  clear_parse(x);
  x->desc_held = 0;
  x->desc = nullptr;
  x->frame_no = 0;
  x->frame_bytes = 0;
  x->status = 0;
}

void idle2setup(extaud_ctx_t*) {
  printk("===== extaud_idle2setup =====");
  codec_ext_rx_setup();
}

void setup2ready(extaud_ctx_t* x) {
  printk("===== extaud_setup2ready =====");
  if (!x->locked) {
    x->next = EXTAUD_REFUSED;
    x->setup_failed = 1;
    return;
  }
  const extaud_rx_t& r = x->rx;
  const uint32_t bytes = 8u * x->slot_units;
  for (uint32_t i = 0; i < x->n; ++i) {
    if (r.descs) {
      uint8_t* d = r.descs + 24u * i;
      const uint32_t next = dram_bus(r.descs + 24u * ((i + 1) % x->n));
      store_le32(d, x->src_addr);
      store_le32(d + 4, dram_bus(x->buffers[i]));
      store_le32(d + 8, next);
      store_le32(d + 12, r.reports ? dram_bus(&r.reports[i]) : 0);
      store_le32(d + 16, bytes);
      store_le32(d + 20, kDescAttr);
    }
    if (r.reports) r.reports[i] = 0;
    memset(x->buffers[i], 0, bytes);
  }
  if (x->use_dai && r.descs) {
    dma_request_handler(kDmaChannel, extaud_dma_handler, 0);
    dma_enable_handler(kDmaChannel, extaud_dma_handler);
    extaud_dma_issue(dram_bus(r.descs), kDmaChannel, x->n);
  }
  audio_clk_ext_count_on();
}

void ready2idle(extaud_ctx_t*) { printk("===== extaud_ready2idle ====="); }
void ready2ready(extaud_ctx_t*) { printk("===== extaud_ready2ready ====="); }

void ready2stream(extaud_ctx_t* x) {
  printk("===== extaud_ready2stream =====");
  if (x->use_dai) dai_rx_enable();
  x->eos_done = 0;
  x->notify_countdown = x->notify_interval ? x->notify_interval - 1 : 0;
}

void stream2stop(extaud_ctx_t*) {
  printk("===== extaud_stream2stop =====");
  extaud_put_eos_desc();
  extaud_dma_stop();
}

void stop2ready(extaud_ctx_t* x) {
  printk("===== extaud_stop2ready =====");
  extaud_notify_flush();
  audio_clk_ext_clear_count();
  if (x->rx.descs && x->n > 1) {
    for (uint32_t i = 0; i + 1 < x->n; ++i) {
      uint8_t* a = x->rx.descs + 24u * i + 20u;
      store_le32(a, load_le32(a) & ~DMA_ATTR_STOP);
    }
  }
  extaud_put_eos_desc();
  clear_stream(x);
}

void stop2stop(extaud_ctx_t*) { printk("===== extaud_stop2stop ====="); }

// The burst is complete: commit the frame it carried.
void commit_burst(extaud_ctx_t* x) {
  x->frame_no += 1;
  clear_parse(x);
  x->desc_held = 0;
  if (extaud_commit_desc() != 0) {
    printk("!!! Commit descriptor to IAV Error !!!");
    x->frame_no -= 1;
    x->dropped += 1;
    x->desc = nullptr;
    return;
  }
  x->desc = nullptr;
  extaud_notify_frame();
  x->rx.bursts += 1;
  printk("===== IEC61937 Syntax One Frame Done [%d]=====", static_cast<int>(x->rx.bursts));
}

}  // namespace

extern "C" void extaud_stream2stream(void) {
  extaud_ctx_t* x = &g_extaud;
  x->pending += 1;
  if (!x->started) {
    if (x->pending >= x->n / 4u) x->started = 1;
    return;
  }
  if (x->pending > x->n) {
    // The DMA has overwritten buffers not parsed yet: drop the burst in
    // progress and go on from the buffer it is writing now.
    printk("!!! External Audio Codec Stream : Data Lost !!!");
    if (x->in_burst) x->dropped += 1;
    clear_parse(x);
    x->read_idx = static_cast<uint8_t>((x->read_idx + x->pending) % x->n);
    x->pending = 0;
    return;
  }
  const uint32_t* buf = x->buffers[x->read_idx];
  const uint32_t words = 2u * x->slot_units;
  int tries = 0;
  for (uint32_t i = 0; i < words;) {
    const uint16_t v = static_cast<uint16_t>(buf[i]);
    if (!x->desc_held) {
      if (extaud_get_desc() == 0) {
        printk("!!! Get descriptor From IAV OK !!!");
        x->desc_held = 1;
      } else {
        x->desc = nullptr;
        printk("!!! Get descriptor From IAV Error !!!");
        if (++tries > EXTAUD_DESC_TRIES) {
          // No room in the bitstream: give up this buffer (and the burst
          // in it) rather than stall the ring.
          if (x->in_burst) x->dropped += 1;
          clear_parse(x);
          break;
        }
        dly_tsk(10);
      }
      continue;
    }
    if (!x->locked) {
      clear_parse(x);
      break;  // the rest of the buffer is not the stream
    }
    if (x->in_burst && x->remaining > 0) {
      x->rx.write_ptr[0] = static_cast<uint8_t>(v >> 8);  // stream byte order
      x->rx.write_ptr[1] = static_cast<uint8_t>(v);
      x->rx.write_ptr += 2;
      x->remaining -= 1;
      ++i;
      continue;
    }
    if (x->in_burst) {
      commit_burst(x);
      continue;  // the same word may begin the next preamble
    }
    if (!x->seen_pa) {
      x->seen_pa = v == IEC61937_PA;
    } else if (!x->seen_pb) {
      if (v == IEC61937_PB)
        x->seen_pb = 1;
      else
        x->seen_pa = v == IEC61937_PA;
    } else if (!x->seen_pc) {
      x->pc = v;
      x->seen_pc = 1;
    } else if (!x->seen_pd) {
      x->pd = v;
      x->seen_pd = 1;
      x->frame_bytes = v / 8u;
      // Pd counts the payload in bits: a last odd byte rides in the high
      // half of one more word, so every byte of the frame's size is copied.
      const uint32_t words16 = (v + 15u) / 16u;
      // The payload must fit the frame slot: a length word from the digital
      // input never writes past it. The frame holds the payload only (the
      // coded frame as the recorder stores it); its size is frame_bytes.
      if (x->frame_bytes == 0 || 2u * words16 > x->room) {
        printk("!!! IEC61937 burst of %u bits does not fit a frame !!!", static_cast<unsigned>(v));
        x->dropped += 1;
        clear_parse(x);
      } else {
        x->remaining = static_cast<int32_t>(words16);
        x->in_burst = 1;
        x->rx.write_ptr = x->write_addr;
        printk("===== IEC61937 Syntax Synced =====");
      }
    }
    ++i;
  }
  x->read_idx = static_cast<uint8_t>((x->read_idx + 1) % x->n);
  x->pending -= 1;
}

namespace {

typedef void (*handler_t)(extaud_ctx_t*);

handler_t handler_of(uint8_t from, uint8_t to) {
  if (to == EXTAUD_TICK && from <= EXTAUD_STOP) return [](extaud_ctx_t*) { extaud_tick(); };
  switch (from * 8 + to) {
    case 0 * 8 + 1: return idle2setup;
    case 1 * 8 + 2: return setup2ready;
    case 2 * 8 + 0: return ready2idle;
    case 2 * 8 + 2: return ready2ready;
    case 2 * 8 + 3: return ready2stream;
    case 3 * 8 + 3: return [](extaud_ctx_t*) { extaud_stream2stream(); };
    case 3 * 8 + 4: return stream2stop;
    case 4 * 8 + 2: return stop2ready;
    case 4 * 8 + 4: return stop2stop;
    default: return nullptr;
  }
}

}  // namespace

extern "C" {

extaud_ctx_t* extaud_ctx(void) { return &g_extaud; }
extaud_dma_ctx_t* extaud_dma(void) { return &g_dma; }

int extaud_prepare(const extaud_start_t* start) {
  extaud_ctx_t* x = &g_extaud;
  if (!start || start->n == 0 || start->slot_units == 0 || !start->buffers) return -1;
  for (uint32_t i = 0; i < start->n; ++i)
    if (!start->buffers[i]) return -1;
  x->rx.reports = start->reports;
  x->rx.descs = start->descs;
  x->buffers = start->buffers;
  x->n = start->n;
  x->mode = start->mode;
  x->option = start->option;
  x->use_dai = start->use_dai;
  x->rate = start->rate;
  x->slot_units = start->slot_units;
  x->spare_byte = static_cast<uint8_t>(start->spare);
  x->iav_obj = start->iav_obj;
  x->setup_failed = 0;
  if (x->use_dai) {
    x->src_addr = DAI_RX_FIFO;
    audio_set_sample_rate_all(x->rate);
  }
  return 0;
}

void extaud_dispatch(const audio_msg_t* msg) {
  extaud_ctx_t* x = &g_extaud;
  const uint8_t sender = static_cast<uint8_t>(AUDIO_MSG_SENDER(msg->code));
  const uint8_t cmd = static_cast<uint8_t>(AUDIO_MSG_COMMAND(msg->code));
  uint8_t next = EXTAUD_NONE;
  if (x->state > EXTAUD_TICK) x->state = EXTAUD_IDLE;
  if (sender == 0) {
    if (cmd <= 6) next = kControl[x->state][cmd];
  } else if (sender == 5) {
    if (cmd <= 1)
      next = x->state == EXTAUD_STREAM ? (cmd == 0 ? 3 : 2)
             : x->state == EXTAUD_STOP ? (cmd == 0 ? 4 : 2)
                                       : EXTAUD_REFUSED;
  } else if (sender == 6) {
    next = EXTAUD_TICK;
    x->status = static_cast<uint16_t>(msg->param);
  } else {
    next = x->state;
  }
  if (next == EXTAUD_NONE) {
    x->errors |= EXTAUD_ERR_TRANSITION;
    return;
  }
  x->next = next;
  const handler_t h = handler_of(x->state, next);
  if (h) h(x);
  x->state = x->next;
}

void external_audio_codec_task(VP_INT) {
  extaud_ctx_t* x = &g_extaud;
  *x = extaud_ctx_t{};  // a started board begins idle, with nothing held
  g_dma = extaud_dma_ctx_t{};
  for (;;) {
    audio_msg_t* msg = nullptr;
    VP_INT word = 0;
    if (audio_msg_recv(EXTAUD_QUEUE, &msg, &word) != 0 || !msg) {
      x->errors |= EXTAUD_ERR_RECV;
      continue;
    }
    extaud_dispatch(msg);
    // Static records of the clock object go back to their set (a record
    // kept busy would stop its messages once the set is used up), the
    // others to pool 24.
    audio_msg_release(EXTAUD_POOL, msg);
  }
}

void extaud_get_state(uint8_t* out) {
  loc_mtx(EXTAUD_MUTEX);
  *out = g_extaud.state;
  unl_mtx(EXTAUD_MUTEX);
}

int extaud_dma_issue(uint32_t first_desc, uint32_t channel, uint32_t count) {
  g_dma.first = first_desc;
  g_dma.channel = channel;
  g_dma.count = count;
  g_dma.size = count * 24u;
  g_dma.index = 0;
  g_dma.done = 0;
  g_dma.ended = 0;
  const int r = dma_start_desc(first_desc, channel);
  if (r != 0) printk("Can not issue DMA");
  g_dma.active = 1;
  return r;
}

int extaud_dma_stop(void) {
  if (g_dma.count == 0) return 0;
  for (uint32_t k = 1; k <= 3; ++k) {
    uint8_t* d = static_cast<uint8_t*>(dram_ptr(g_dma.first + 24u * ((g_dma.index + k) % g_dma.count)));
    if (d) store_le32(d + 20, load_le32(d + 20) | DMA_ATTR_STOP);
  }
  return 0;
}

void extaud_dma_handler(uint32_t) {
  if (!g_dma.active || g_dma.count == 0) return;
  const uint8_t* d = static_cast<const uint8_t*>(dram_ptr(g_dma.first + 24u * g_dma.index));
  if (!d) return;
  uint32_t* report = static_cast<uint32_t*>(dram_ptr(load_le32(d + 12)));
  if (!report) return;
  if (*report & DMA_REPORT_STOP) {
    g_dma.ended = 1;
    g_dma.active = 0;
    *report &= ~DMA_REPORT_STOP;
  }
  if (*report & DMA_REPORT_DONE) {
    g_dma.done += 1;
    *report &= ~DMA_REPORT_DONE;
    g_dma.index = (g_dma.index + 1) % g_dma.count;
  }
}

void extaud_dma_counts(uint32_t* done, uint32_t* current, uint32_t* ended) {
  loc_cpu();
  *done = g_dma.done;
  *current = g_dma.index;
  *ended = g_dma.ended;
  unl_cpu();
}

}  // extern "C"
