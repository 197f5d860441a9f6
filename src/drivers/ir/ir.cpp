// Infrared receiver.
#include "src/drivers/ir/ir.h"

#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/drivers/gpio.h"
#include "src/drivers/hal_call.h"
#include "src/drivers/ir/ir_decode.h"
#include "src/drivers/irq.h"
#include "src/drivers/peri_task.h"

namespace {

constexpr uint32_t kCtrl = SOC_IR_BASE;
constexpr uint32_t kCount = SOC_IR_BASE + 0x04u;
constexpr uint32_t kData = SOC_IR_BASE + 0x08u;
constexpr uint32_t kRestart = 0x4000u;
constexpr uint32_t kRun = 0x2184u;
constexpr uint32_t kAck = 0x1000u;
constexpr uint32_t kOverflow = 0x8u;
constexpr RELTIM kPollMs = 250;

struct IrState {
  uint32_t initialised;
  uint32_t rd;
  uint32_t wr;
  ir_callback_t cb[IR_CALLBACKS];
  ir_decoder_t decoder;
  uint16_t ring[IR_RING_SIZE];
  uint32_t protocol;  // selector of the decoder installed
  ID cyc;
} g_ir;

uint32_t pending_widths() { return (g_ir.wr + IR_RING_SIZE - g_ir.rd) % IR_RING_SIZE; }

ir_decoder_t decoder_of(uint32_t p) {
  switch (p) {
    case IR_PROTO_SIRC: return ir_decode_sirc;
    case IR_PROTO_RC5: return ir_decode_rc5;
    case IR_PROTO_NEC: return ir_decode_nec;
    case IR_PROTO_AEHA: return ir_decode_aeha;
    default: return nullptr;
  }
}

void arm_receiver() {
  reg_write32(kCtrl, kRestart);
  reg_set32(kCtrl, kRun);
}

void ir_cyclic(VP_INT) { ir_isr(0); }

// Moves the FIFO into the ring; a full ring drops its oldest width.
void drain_fifo() {
  uint32_t n = reg_read32(kCount);
  while (n--) {
    const uint16_t w = static_cast<uint16_t>(reg_read32(kData));
    const uint32_t next = (g_ir.wr + 1) % IR_RING_SIZE;
    if (next == g_ir.rd) g_ir.rd = (g_ir.rd + 1) % IR_RING_SIZE;
    g_ir.ring[g_ir.wr] = w;
    g_ir.wr = next;
  }
}

void decode() {
  if (!g_ir.decoder) return;
  uint32_t keep = g_ir.rd;  // widths from here on stay for the next call
  int32_t pending = static_cast<int32_t>(pending_widths());
  while (pending > 0) {
    const uint32_t saved = g_ir.rd;
    uint32_t code = 0xff;
    if (g_ir.decoder(&code) >= 0) {
      for (ir_callback_t fn : g_ir.cb) {
        if (fn) peri_task_dispatch_ir(fn, code);
      }
      if (g_ir.rd == saved) g_ir.rd = (g_ir.rd + 1) % IR_RING_SIZE;  // a frame always consumes
      keep = g_ir.rd;
      pending = static_cast<int32_t>(pending_widths());
    } else {
      g_ir.rd = saved;
      if (g_ir.rd == g_ir.wr) break;
      g_ir.rd = (g_ir.rd + 1) % IR_RING_SIZE;
      --pending;
    }
  }
  g_ir.rd = keep;
}

}  // namespace

extern "C" {

int ir_init(void) {
  if (g_ir.initialised) return 0;
  set_ir_freq_13khz();
  gpio_config(IR_PIN, GPIO_MODE_HW);
  memset(&g_ir, 0, sizeof g_ir);
  g_ir.decoder = decoder_of(IR_PROTO_SIRC);
  g_ir.protocol = IR_PROTO_SIRC;
  reg_write32(kCtrl, kRestart);
  vic_set_type(IR_LINE, IRQ_TYPE_HIGH);
  request_irq(IR_LINE, IRQF_MASK_DURING_CALL | IRQF_OPTION, ir_isr, 0);
  reg_set32(kCtrl, kRun);
  const T_CCYC ccyc{TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(&ir_cyclic), kPollMs, 0};
  const ER_ID cyc = acre_cyc(&ccyc);
  g_ir.cyc = cyc > 0 ? cyc : 0;
  enable_irq(IR_LINE, ir_isr);
  g_ir.initialised = 1;
  return 0;
}

void ir_enable(void) {
  if (!g_ir.initialised) {
    printk("IR is not initialized!");
    return;
  }
  arm_receiver();
  enable_irq(IR_LINE, ir_isr);
}

int ir_add_callback(ir_callback_t fn) {
  if (!g_ir.initialised) {
    printk("IR is not initialized!");
    return -1;
  }
  if (!fn) return -1;
  loc_cpu();
  int r = -1;
  for (ir_callback_t& s : g_ir.cb) {
    if (!s) {
      s = fn;
      r = 0;
      break;
    }
  }
  unl_cpu();
  return r;
}

void ir_remove_callback(ir_callback_t fn) {
  if (!g_ir.initialised) {
    printk("IR is not initialized!");
    return;
  }
  loc_cpu();
  for (ir_callback_t& s : g_ir.cb) {
    if (s == fn) s = nullptr;
  }
  unl_cpu();
}

void ir_set_protocol(uint32_t p) {
  if (g_ir.initialised)
    disable_irq(IR_LINE, ir_isr);
  else
    printk("IR is not initialized!");
  loc_cpu();
  memset(g_ir.ring, 0, sizeof g_ir.ring);
  g_ir.rd = g_ir.wr = 0;
  if (ir_decoder_t d = decoder_of(p)) {
    g_ir.decoder = d;
    g_ir.protocol = p;
  }
  unl_cpu();
  if (g_ir.initialised) ir_enable();
}

uint32_t ir_get_protocol(void) { return g_ir.protocol; }

uint16_t ir_ring_peek(uint32_t index) {
  index %= IR_RING_SIZE;
  return index == g_ir.wr ? 0 : g_ir.ring[index];
}

int ir_ring_pop(void) {
  if (g_ir.rd == g_ir.wr) return -1;
  g_ir.rd = (g_ir.rd + 1) % IR_RING_SIZE;
  return 0;
}

int ir_ring_skip(int n) {
  int r = 0;
  for (int i = 0; i < n; ++i) {
    r = ir_ring_pop();
    if (r < 0) break;
  }
  return r;
}

uint32_t ir_ring_read_index(void) { return g_ir.rd; }
uint32_t ir_ring_write_index(void) { return g_ir.wr; }

void ir_isr(uintptr_t) {
  ack_irq(IR_LINE, 1);
  if (reg_read32(kCtrl) & kOverflow) {
    // The FIFO lost widths: what it holds is no longer a sequence.
    for (uint32_t guard = 0; reg_read32(kCount) != 0 && guard < 1024; ++guard) reg_read32(kData);
    reg_set32(kCtrl, kAck);
    return;
  }
  drain_fifo();
  reg_set32(kCtrl, kAck);
  decode();
}

void ir_reset_state(void) { memset(&g_ir, 0, sizeof g_ir); }

}  // extern "C"
