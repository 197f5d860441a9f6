// DMA controllers and graphics DMA.
#include "src/drivers/dma.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/arch/soc_map.h"
#include "src/base/printk.h"
#include "src/base/mem_map.h"
#include "src/drivers/irq.h"

namespace {

constexpr uint32_t kDma1Base = SOC_DMA0_BASE;
constexpr uint32_t kDma2Base = SOC_DMA1_BASE;
constexpr uint32_t kDma1Line = 15;
constexpr uint32_t kDma2Line = 33;
constexpr uint32_t kPending = 0x3f0;
constexpr uint32_t kSecondRecord = 4;  // the second controller's channel 0
constexpr TMO kDma2WaitMs = 5000;
// The first controller's waits end too: an engine that never completes
// must not hold its caller for ever. A running chain interrupts at every
// descriptor, and each interrupt starts the wait afresh.
constexpr TMO kDmaWaitMs = 5000;
// Polling for a graphics operation gives up after this much kernel time.
constexpr uint32_t kGdmaPollMs = 1000;

constexpr uint32_t ctrl_reg(uint32_t base, uint32_t ch) { return base + 0x300 + 16 * ch; }
constexpr uint32_t src_reg(uint32_t base, uint32_t ch) { return base + 0x304 + 16 * ch; }
constexpr uint32_t dst_reg(uint32_t base, uint32_t ch) { return base + 0x308 + 16 * ch; }
constexpr uint32_t status_reg(uint32_t base, uint32_t ch) { return base + 0x30c + 16 * ch; }
constexpr uint32_t desc_reg(uint32_t base, uint32_t ch) { return base + 0x380 + 4 * ch; }

DMA_CHAN g_chan[DMA_RECORDS];
DMA_CHAIN g_chain;

constexpr uint32_t kGdmaBase = SOC_GDMA_BASE;
constexpr uint32_t kGdmaRow = 8192;
constexpr uint32_t kGdmaMaxRows = 4096;
GDMA_STATE g_gdma;

// Status bits 22-31: the completion codes.
bool status_completed(uint32_t s) {
  const uint32_t code = s & 0xffc00000u;
  return code == 0x00400000u || code == 0x18400000u;
}

bool chan_ok(uint32_t ch) { return ch < DMA_CHANNELS; }

// Programs a single transfer or a chain on a channel of a controller.
int start_on(uint32_t base, uint32_t record, uint32_t ch, const DMA_DESC* desc) {
  if (!desc) return -1;
  {
    KernelCpuLock l;
    g_chan[record].busy = 1;
  }
  reg_write32(status_reg(base, ch), 0);
  if (desc->next == 0) {
    reg_write32(src_reg(base, ch), desc->src);
    reg_write32(dst_reg(base, ch), desc->dst);
    reg_write32(ctrl_reg(base, ch), ((desc->count & DMA_COUNT_MASK) | desc->attr | DMA_CTRL_ENABLE) & ~DMA_CTRL_CHAIN);
  } else {
    const uint32_t addr = dram_bus(desc);
    if (!addr) return -1;  // the engine reads descriptors from DRAM only
    reg_write32(desc_reg(base, ch), addr);
    reg_write32(ctrl_reg(base, ch), DMA_CTRL_ENABLE | DMA_CTRL_CHAIN);
  }
  return 0;
}

int start_chain_on(uint32_t base, uint32_t record, uint32_t ch, uint32_t addr) {
  {
    KernelCpuLock l;
    g_chan[record].busy = 1;
  }
  reg_write32(desc_reg(base, ch), addr);
  reg_write32(ctrl_reg(base, ch), DMA_CTRL_ENABLE | DMA_CTRL_CHAIN);
  return 0;
}

// Waits on a record's flag until its status says completed or failed.
int wait_record(uint32_t record, TMO tmout) {
  for (;;) {
    FLGPTN p = 0;
    const ER er = twai_flg(g_chan[record].flag, 1, TWF_ORW, &p, tmout);
    if (er < 0) return er;
    const uint32_t s = g_chan[record].status;
    if (status_completed(s)) return 0;
    if (s & 1u) return -1;
  }
}

// Handler slots of a record.
int add_handler(uint32_t record, dma_handler_t fn, uint32_t arg) {
  if (!fn) return -1;
  KernelCpuLock l;
  DMA_CHAN& c = g_chan[record];
  for (DMA_HANDLER_SLOT& s : c.slot) {
    if (s.fn) continue;
    s = DMA_HANDLER_SLOT{0, fn, arg};
    ++c.count;
    return 0;
  }
  return -1;
}

void remove_handler(uint32_t record, dma_handler_t fn) {
  if (!fn) return;
  KernelCpuLock l;
  DMA_CHAN& c = g_chan[record];
  for (uint32_t i = 0; i < DMA_HANDLERS; ++i) {
    if (c.slot[i].fn != fn) continue;
    c.slot[i] = DMA_HANDLER_SLOT{};
    if (c.count) --c.count;
    for (uint32_t j = i; j + 1 < DMA_HANDLERS; ++j) c.slot[j] = c.slot[j + 1];  // later used slots move down
    c.slot[DMA_HANDLERS - 1] = DMA_HANDLER_SLOT{};
    return;
  }
}

int set_handler_enabled(uint32_t record, dma_handler_t fn, uint32_t on) {
  DMA_CHAN& c = g_chan[record];
  for (DMA_HANDLER_SLOT& s : c.slot) {
    if (!s.fn) break;  // the used slots are packed at the front
    if (s.fn == fn) {
      s.enabled = on;
      return 0;
    }
  }
  return -1;
}

// One channel's completion, in the interrupt handler.
void serve_channel(uint32_t base, uint32_t ch, uint32_t record) {
  DMA_CHAN& c = g_chan[record];
  c.status = reg_read32(status_reg(base, ch));
  reg_write32(status_reg(base, ch), 0);
  if (c.busy == 1) iset_flg(c.flag, 1);
  for (const DMA_HANDLER_SLOT& s : c.slot) {
    if (s.fn && s.enabled) s.fn(s.arg);
  }
}

void reset_channels(uint32_t base, uint32_t channels) {
  for (uint32_t ch = 0; ch < channels; ++ch) {
    reg_write32(status_reg(base, ch), 0);
    reg_write32(ctrl_reg(base, ch), DMA_CTRL_RESET);
  }
}

// Report-word processing of the chain's current descriptor.
void chain_step(DMA_CHAIN* chain) {
  if (!chain->count) return;
  const uint8_t* d = static_cast<const uint8_t*>(dram_ptr(chain->addr + DMA_DESC_SIZE * chain->index));
  if (!d) return;
  uint32_t report_addr;
  memcpy(&report_addr, d + 12, 4);
  uint32_t* report = static_cast<uint32_t*>(dram_ptr(report_addr));
  if (!report) return;
  if (*report & DMA_REPORT_STOP) {
    chain->stopped = 1;
    chain->running = 0;
    *report &= ~DMA_REPORT_STOP;
  }
  if (*report & DMA_REPORT_DONE) {
    ++chain->completed;
    *report &= ~DMA_REPORT_DONE;
    if (++chain->index >= chain->count) chain->index = 0;
  }
}

uint64_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return (static_cast<uint64_t>(t.utime) << 32) | t.ltime;
}

// ---- graphics DMA internals (mutex held) ----

void gdma_update() {
  const uint32_t n = reg_read32(kGdmaBase + 0x28);
  if (n == 0) {
    g_gdma.issued = 0;
    for (int32_t& r : g_gdma.ring) r = -1;
  } else if (g_gdma.last_count > n) {
    uint32_t idx = (g_gdma.wr + GDMA_RING - g_gdma.last_count % GDMA_RING) % GDMA_RING;
    for (uint32_t k = 0; k < g_gdma.last_count - n; ++k) {
      const int32_t inst = g_gdma.ring[idx];
      if (inst >= 0) g_gdma.issued &= ~(1u << inst);
      g_gdma.ring[idx] = -1;
      idx = (idx + 1) % GDMA_RING;
    }
  }
  g_gdma.last_count = n;
}

int gdma_issue() {
  gdma_update();
  if (g_gdma.busy == 0xffffffffu || g_gdma.ring[g_gdma.wr] != -1) return -1;
  uint32_t inst = g_gdma.next;
  while (g_gdma.busy & (1u << inst)) inst = (inst + 1) % 32;
  g_gdma.ring[g_gdma.wr] = static_cast<int32_t>(inst);
  g_gdma.issued |= 1u << inst;
  g_gdma.busy |= 1u << inst;
  g_gdma.next = (inst + 1) % 32;
  g_gdma.wr = (g_gdma.wr + 1) % GDMA_RING;
  return static_cast<int>(inst);
}

// One engine operation on bus addresses, waited for (width at most 8192).
int gdma_run(uint32_t type, uint32_t src, uint32_t dst, uint32_t width, uint32_t rows) {
  GDMA_DESC d{};
  d.src = src;
  d.dst = dst;
  d.type = static_cast<uint8_t>(type);
  d.wait = 1;
  d.width = static_cast<uint16_t>(width);
  d.src_pitch = static_cast<uint16_t>(kGdmaRow);
  d.dst_pitch = static_cast<uint16_t>(kGdmaRow);
  d.height = static_cast<uint16_t>(rows);
  return gdma_copy(&d);
}

}  // namespace

extern "C" {

int dma_init(void) {
  memset(g_chan, 0, sizeof g_chan);
  memset(&g_chain, 0, sizeof g_chain);
  const T_CFLG cflg{TA_WMUL | TA_CLR, 0};
  for (DMA_CHAN& c : g_chan) {
    const ER_ID id = acre_flg(&cflg);
    if (id < 0) {
      printk("dma: no event flag (%d)", static_cast<int>(id));
      return -1;
    }
    c.flag = static_cast<int16_t>(id);
  }
  vic_set_type(kDma1Line, IRQ_TYPE_HIGH);
  request_irq(kDma1Line, 0, dma_isr, 0);
  reset_channels(kDma1Base, DMA_CHANNELS);
  enable_irq(kDma1Line, dma_isr);
  vic_set_type(kDma2Line, IRQ_TYPE_HIGH);
  request_irq(kDma2Line, 0, dma2_isr, 0);
  reset_channels(kDma2Base, 1);
  enable_irq(kDma2Line, dma2_isr);
  return 0;
}

int dma_start(const DMA_DESC* desc, uint32_t ch) {
  if (!chan_ok(ch)) return -1;
  return start_on(kDma1Base, ch, ch, desc);
}

int dma2_start(const DMA_DESC* desc, uint32_t ch) {
  if (ch != 0) return -1;
  return start_on(kDma2Base, kSecondRecord, 0, desc);
}

int dma_start_chain(uint32_t desc_addr, uint32_t ch) {
  if (!chan_ok(ch)) return -1;
  return start_chain_on(kDma1Base, ch, ch, desc_addr);
}

int dma2_start_chain(uint32_t desc_addr, uint32_t ch) {
  if (ch != 0) return -1;
  return start_chain_on(kDma2Base, kSecondRecord, 0, desc_addr);
}

int dma_wait(uint32_t ch) {
  if (!chan_ok(ch)) return -1;
  return wait_record(ch, kDmaWaitMs);
}

int dma2_wait(void) { return wait_record(kSecondRecord, kDma2WaitMs); }

int dma_transfer(const DMA_DESC* desc, uint32_t ch) {
  const int r = dma_start(desc, ch);
  return r < 0 ? r : dma_wait(ch);
}

int dma2_transfer(const DMA_DESC* desc, uint32_t ch) {
  const int r = dma2_start(desc, ch);
  return r < 0 ? r : dma2_wait();
}

int dma_issue_chain(uint32_t desc_addr, uint32_t ch, uint32_t count) {
  g_chain.ch = ch;
  g_chain.addr = desc_addr;
  g_chain.count = count;
  g_chain.size = DMA_DESC_SIZE * count;
  g_chain.index = 0;
  g_chain.completed = 0;
  g_chain.stopped = 0;
  const int r = dma_start_chain(desc_addr, ch);
  if (r != 0) printk("Can not issue DMA");
  g_chain.running = 1;
  return r;
}

int dma_chain_mark_stop(void) {
  if (!g_chain.count) return 0;
  for (uint32_t k = 1; k <= 3; ++k) {
    const uint32_t idx = (g_chain.index + k) % g_chain.count;
    uint8_t* d = static_cast<uint8_t*>(dram_ptr(g_chain.addr + DMA_DESC_SIZE * idx));
    if (!d) continue;
    uint32_t attr;
    memcpy(&attr, d + 20, 4);
    attr |= DMA_ATTR_STOP;
    memcpy(d + 20, &attr, 4);
  }
  return 0;
}

void dma_chain_handler(uint32_t) {
  if (g_chain.running == 1) chain_step(&g_chain);
}

void dma_chain_update(DMA_CHAIN* chain) {
  if (chain) chain_step(chain);
}

void dma_chain_get_state(uint32_t* out_completed, uint32_t* out_index, uint32_t* out_stopped) {
  KernelCpuLock l;
  if (out_completed) *out_completed = g_chain.completed;
  if (out_index) *out_index = g_chain.index;
  if (out_stopped) *out_stopped = g_chain.stopped;
}

int dma_add_handler(uint32_t ch, dma_handler_t fn, uint32_t arg) { return chan_ok(ch) ? add_handler(ch, fn, arg) : -1; }
int dma2_add_handler(dma_handler_t fn, uint32_t arg) { return add_handler(kSecondRecord, fn, arg); }
void dma_remove_handler(uint32_t ch, dma_handler_t fn) {
  if (chan_ok(ch)) remove_handler(ch, fn);
}
void dma2_remove_handler(dma_handler_t fn) { remove_handler(kSecondRecord, fn); }
int dma_enable_handler(uint32_t ch, dma_handler_t fn) { return chan_ok(ch) ? set_handler_enabled(ch, fn, 1) : -1; }
int dma_disable_handler(uint32_t ch, dma_handler_t fn) { return chan_ok(ch) ? set_handler_enabled(ch, fn, 0) : -1; }
int dma2_enable_handler(dma_handler_t fn) { return set_handler_enabled(kSecondRecord, fn, 1); }
int dma2_disable_handler(dma_handler_t fn) { return set_handler_enabled(kSecondRecord, fn, 0); }

int dma_clear_flag(uint32_t ch) {
  if (!chan_ok(ch)) return -1;
  return clr_flg(g_chan[ch].flag, 0) < 0 ? -1 : 0;
}

int dma_set_flag(uint32_t ch) {
  if (!chan_ok(ch)) return -1;
  const ER er = in_isr() ? iset_flg(g_chan[ch].flag, 1) : set_flg(g_chan[ch].flag, 1);
  return er < 0 ? -1 : 0;
}

int dma2_set_flag(void) {
  const ER er = in_isr() ? iset_flg(g_chan[kSecondRecord].flag, 1) : set_flg(g_chan[kSecondRecord].flag, 1);
  return er < 0 ? -1 : 0;
}

int dma_check_report(uint32_t, const uint32_t* status, int chain) {
  if (!status) return -1;
  return (*status & 0xffc00000u) == (chain ? 0x18400000u : 0x08400000u) ? 0 : -1;
}

void dma_pulse_ch1(void) {
  reg_set32(status_reg(kDma1Base, 1), 1u << 22);
  reg_clr32(status_reg(kDma1Base, 1), 1u << 22);
}

void dma_isr(uintptr_t) {
  vic_disable(kDma1Line);
  const uint32_t pending = reg_read32(kDma1Base + kPending);
  for (uint32_t ch = 0; ch < DMA_CHANNELS; ++ch) {
    if (pending & (1u << ch)) serve_channel(kDma1Base, ch, ch);
  }
  vic_enable(kDma1Line);
}

void dma2_isr(uintptr_t) {
  vic_disable(kDma2Line);
  if (reg_read32(kDma2Base + kPending) & 1u) serve_channel(kDma2Base, 0, kSecondRecord);
  vic_enable(kDma2Line);
}

const DMA_CHAN* dma_chan_info(uint32_t record) { return record < DMA_RECORDS ? &g_chan[record] : nullptr; }
const DMA_CHAIN* dma_chain_info(void) { return &g_chain; }

// ---- graphics DMA ----

int gdma_init(void) {
  memset(&g_gdma, 0, sizeof g_gdma);
  for (int32_t& r : g_gdma.ring) r = -1;
  const T_CMTX cmtx{0, 0};
  const ER_ID id = acre_mtx(&cmtx);
  if (id < 0) {
    printk("gdma: no mutex (%d)", static_cast<int>(id));
    return -1;
  }
  g_gdma.mutex = static_cast<int16_t>(id);
  return 0;
}

int gdma_copy(const GDMA_DESC* desc) {
  // A width or height of 0 would program the engine with 0xffffffff - 1.
  if (!desc || desc->type > GDMA_2D_BLEND || desc->width == 0 || (desc->type != GDMA_LINEAR && desc->height == 0))
    return -2;
  loc_mtx(g_gdma.mutex);
  const int inst = gdma_issue();
  if (inst < 0) {
    unl_mtx(g_gdma.mutex);
    return inst;
  }
  reg_write32(kGdmaBase + 0x00, desc->src);
  reg_write32(kGdmaBase + 0x10, desc->dst);
  reg_write32(kGdmaBase + 0x18, desc->width - 1u);
  if (desc->type != GDMA_LINEAR) {
    reg_write32(kGdmaBase + 0x04, desc->src_pitch);
    reg_write32(kGdmaBase + 0x14, desc->dst_pitch);
    reg_write32(kGdmaBase + 0x1c, desc->height - 1u);
  }
  if (desc->type == GDMA_2D_BLEND) {
    reg_write32(kGdmaBase + 0x08, desc->src2);
    reg_write32(kGdmaBase + 0x0c, desc->src2_pitch);
    reg_write32(kGdmaBase + 0x20, desc->param);
  }
  reg_write32(kGdmaBase + 0x24, desc->type);
  unl_mtx(g_gdma.mutex);
  if (desc->wait != 1) return inst;
  const uint64_t start = now_ms();
  while (gdma_is_done(inst) != 1) {
    const uint64_t waited = now_ms() - start;
    if (waited > kGdmaPollMs) return -3;  // the engine does not finish
    if (waited >= 1) dly_tsk(1);          // a long operation: poll once a tick, leave the CPU to others
  }
  return 0;
}

int gdma_is_done(int instance) {
  if (instance < 0 || instance > 31) return 0;
  loc_mtx(g_gdma.mutex);
  gdma_update();
  int done = 0;
  if (!(g_gdma.issued & (1u << instance))) {
    g_gdma.busy &= ~(1u << instance);
    done = 1;
  }
  unl_mtx(g_gdma.mutex);
  return done;
}

int gdma_alloc(int instance) { return gdma_is_done(instance); }

uint32_t gdma_outstanding(void) { return reg_read32(kGdmaBase + 0x28); }
void gdma_start_op(uint32_t type) { reg_write32(kGdmaBase + 0x24, type); }

int gdma_memcpy_large(const void* src, void* dst, uint32_t len) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t sb = dram_bus(s);
  uint32_t db = dram_bus(d);
  if (!sb || !db || !dram_bus(s + len - (len ? 1 : 0)) || !dram_bus(d + len - (len ? 1 : 0))) {
    memmove(d, s, len);  // the engine reaches DRAM only
    return 0;
  }
  // 1. Head up to the destination's next 32-byte boundary.
  if (db & 31u) {
    const uint32_t head = 32 - (db & 31u);
    if (len < head) {
      memcpy(d, s, len);
      return 0;
    }
    memcpy(d, s, head);
    s += head;
    d += head;
    sb += head;
    db += head;
    len -= head;
  }
  // 2. Whole 8 KiB rows, up to 4096 per operation.
  uint32_t units = len & ~31u;
  while (units >= kGdmaRow) {
    uint32_t rows = units / kGdmaRow;
    if (rows > kGdmaMaxRows) rows = kGdmaMaxRows;
    const uint32_t bytes = rows * kGdmaRow;
    clean_d_cache(sb, bytes);
    if (gdma_run(GDMA_2D, sb, db, kGdmaRow, rows) < 0) memcpy(d, s, bytes);  // the engine failed: the CPU copies
    flush_d_cache(db, bytes);
    s += bytes;
    d += bytes;
    sb += bytes;
    db += bytes;
    units -= bytes;
    len -= bytes;
  }
  // 3. The rest of the whole 32-byte units in one linear operation.
  if (units) {
    clean_d_cache(sb, units);
    if (gdma_run(GDMA_LINEAR, sb, db, units, 1) < 0) memcpy(d, s, units);
    flush_d_cache(db, units);
    s += units;
    d += units;
    len -= units;
  }
  // 4. Tail below 32 bytes.
  if (len) memcpy(d, s, len);
  return 0;
}

const GDMA_STATE* gdma_state_info(void) { return &g_gdma; }

void dma_reset_state(void) {
  memset(g_chan, 0, sizeof g_chan);
  memset(&g_chain, 0, sizeof g_chain);
  memset(&g_gdma, 0, sizeof g_gdma);
  for (int32_t& r : g_gdma.ring) r = -1;
}

}  // extern "C"
