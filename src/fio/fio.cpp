// Flash I/O arbitration, flash DMA and sector media (see fio.h).
#include "src/fio/fio.h"

#include <string.h>
#include "src/arch/soc_map.h"

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/nand.h"
#include "src/fio/sd/sd.h"
#include "src/fio/sd/sdprf.h"
#include "src/fio/storage_dev.h"
#include "src/base/mem_map.h"
#include "src/drivers/dma.h"
#include "src/drivers/irq.h"

namespace {

constexpr uint32_t kRouteMask = 3u << 28;
constexpr uint32_t kDmaWord = SOC_DAI_BASE + 0x50u;  // the flash DMA block's set-up word
constexpr uint32_t kDummyCount = 32;

ID g_fio_mtx;
uint8_t g_dummy[kDummyCount] __attribute__((aligned(32)));
sm_ptb g_sm_ptb;
constexpr uint32_t kSmDefault[15] = {2048, 256u << 10, 512u << 10, 256u << 10, 0, 6u << 20, 0, 0,
                                     0,    15u << 20,  5u << 20,   0,          0, 0,        0};

void route(uint32_t dma_route, int bit0) {
  reg_write32(FIO_DMA_CTRL, (reg_read32(FIO_DMA_CTRL) & ~kRouteMask) | (dma_route << 28));
  uint32_t c = reg_read32(FIO_CTRL);
  if (bit0 > 0) c |= 1u;
  if (bit0 == 0) c &= ~1u;
  reg_write32(FIO_CTRL, c);
}

// The DMA descriptor of one NAND transfer on the storage DMA channel.
int start_channel(uint32_t src, uint32_t dst, uint32_t len, uint32_t attr) {
  DMA_DESC d = {src, dst, 0, 0, len, attr};
  return dma2_start(&d, 0);
}

// Raw sector transfers of the two card positions of SD host 0.
int sm_read0(uint8_t* b, uint32_t s, uint32_t n) { return sd_pread(0, b, s, n); }
int sm_write0(uint8_t* b, uint32_t s, uint32_t n) { return sd_pwrite(0, b, s, n); }
int sm_read2(uint8_t* b, uint32_t s, uint32_t n) { return sd_pread(2, b, s, n); }
int sm_write2(uint8_t* b, uint32_t s, uint32_t n) { return sd_pwrite(2, b, s, n); }

constexpr uint32_t kSmSector = 512;
constexpr uint32_t kSmAlign = 8192;  // sectors: the FTL-like entries start on 4 MiB
uint32_t round_up(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

// The sector-media layout of a card of cap sectors: 0, or -1 when the
// entries do not fit.
int sm_layout(sm_ptb& t, uint32_t cap) {
  if (cap < 1536) return -1;
  t.part[19] = {cap - 1024, 1024};
  t.part[18] = {cap - 1536, 512};
  uint32_t at = 0;
  for (uint32_t i = 0; i < 15; ++i) {
    const uint32_t n = (kSmDefault[i] + kSmSector - 1) / kSmSector;
    t.part[i] = {at, n};
    at += n;
  }
  t.part[15] = {at, (12u << 20) / kSmSector};
  at += t.part[15].size;
  const uint32_t s16 = round_up(at, kSmAlign);
  const uint64_t e16 = static_cast<uint64_t>(s16) + (40u << 20) / kSmSector;
  if (e16 > t.part[18].start) return -1;
  t.part[16] = {s16, (40u << 20) / kSmSector};
  const uint64_t s17 = (e16 + kSmAlign - 1) / kSmAlign * kSmAlign;
  if (s17 > t.part[18].start) return -1;
  t.part[17] = {static_cast<uint32_t>(s17), t.part[18].start - static_cast<uint32_t>(s17)};
  return 0;
}

// The task that holds the controller and how many selects it has not
// given back yet. A select without the lock from a task that does not
// hold the controller (the SD host programs its bus between requests)
// takes it all the same: a route changed under another task's request
// would send that request's completion to the wrong side and lose it.
ID g_holder;
int g_depth;

// Selects nest: the holder's inner selects, with the lock or without it,
// only count.
void take() {
  if (g_fio_mtx <= 0 || sns_ctx()) return;
  ID self = 0;
  get_tid(&self);
  if (g_holder == self && g_depth > 0) {
    ++g_depth;
    return;
  }
  loc_mtx(g_fio_mtx);
  g_holder = self;
  g_depth = 1;
}

void give() {
  if (g_fio_mtx <= 0 || sns_ctx()) return;
  ID self = 0;
  get_tid(&self);
  if (g_holder != self || g_depth <= 0) return;
  if (--g_depth == 0) {
    g_holder = 0;
    unl_mtx(g_fio_mtx);
  }
}

}  // namespace

extern "C" {

void fio_reset_state(void) {
  g_fio_mtx = 0;
  g_holder = 0;
  g_depth = 0;
  memset(&g_sm_ptb, 0, sizeof g_sm_ptb);
}

int fio_init(void) {
  if (g_fio_mtx > 0) return 0;
  const T_CMTX c = {TA_TFIFO, 0};
  const ER_ID id = acre_mtx(&c);
  if (id <= 0) return -1;
  g_fio_mtx = id;
  return 0;
}

void fio_select(int mode, int) {
  take();
  switch (mode) {
    case 0: route(0, -1); break;
    case 1: route(1, 1); break;
    case 2: route(2, 0); break;
    case 3: route(3, 0); break;
    case 4: {
      const bool was_clear = (reg_read32(FIO_CTRL) & 1u) == 0;
      route(3, 1);
      if (was_clear) dly_tsk(1);
      break;
    }
    case 5: break;
    default:
      reg_write32(FIO_DMA_CTRL, reg_read32(FIO_DMA_CTRL));
      reg_write32(FIO_CTRL, reg_read32(FIO_CTRL));
      break;
  }
}

void fio_unselect(int) { give(); }

int fio_get_owner(void) { return -1; }

void nand_dummy_xfer(void) {
  reg_clr32(kDmaWord, (1u << 1) | (1u << 3));
  reg_write32(FIO_CTRL, 0x15);
  reg_write32(FIO_BASE + 0x120, 0x04080110u);
  start_channel(FIO_FIFO_BUS, dram_bus(g_dummy), kDummyCount, 0x2e800000u);
  reg_write32(FIO_DMA_ADDR, 0);
  reg_write32(FIO_DMA_CTRL, 0x86800020u);
  reg_write32(FIO_NAND_CMD, 0xe);
  if (dma2_wait() != 0) printk("nand_dummy_xfer(): FIOS_INT_REG is not set after polling timeout!");
  int n = 0;
  while (!(reg_read32(FIO_STATUS) & 1u) && ++n < 4096) {
    dly_tsk(1);
  }
  if (!(reg_read32(FIO_STATUS) & 1u)) printk("nand_dummy_xfer(): FIO_STA_REG is not set after polling timeout!");
  reg_write32(FIO_CTRL, 1);
  reg_write32(FIO_NAND_DONE, 0);
  reg_write32(FIO_DMA_STATUS, 0);
}

// A buffer the DMA engine cannot take directly: not 8-byte aligned, or
// (in the host build) not in DRAM.
static bool needs_bounce(const void* buf) { return (reinterpret_cast<uintptr_t>(buf) & 7u) != 0 || dram_bus(buf) == 0; }

int fio_dma_read_setup(fio_dma_req* req, void* bounce) {
  const bool unaligned = needs_bounce(req->buf);
  void* target = unaligned ? bounce : req->buf;
  if (!unaligned) clean_flush_d_cache(dram_bus(target), req->len);
  start_channel(FIO_FIFO_BUS, dram_bus(target), req->len, req->len > 16 ? 0x2e800000u : 0x29800000u);
  reg_write32(FIO_DMA_ADDR, req->addr_word);
  reg_write32(FIO_DMA_CTRL, req->len | 0x80000000u | (req->len > 16 ? 0x06800000u : 0x01800000u));
  return unaligned;
}

int fio_dma_write_setup(fio_dma_req* req, void* bounce) {
  const bool unaligned = needs_bounce(req->buf);
  void* source = req->buf;
  if (unaligned) {
    memcpy(bounce, req->buf, req->len);
    source = bounce;
  } else {
    clean_d_cache(dram_bus(source), req->len);
  }
  start_channel(dram_bus(source), FIO_FIFO_BUS, req->len, req->len > 16 ? 0x1e800000u : 0x19800000u);
  reg_write32(FIO_DMA_ADDR, req->addr_word);
  reg_write32(FIO_DMA_CTRL, req->len | 0xc0000000u | (req->len > 16 ? 0x06800000u : 0x01800000u));
  return unaligned;
}

int fio_dma_wait(void) { return dma2_wait(); }

int fio_dma_status_result(uint32_t status) {
  if (status & (1u << 26)) return -2;
  if (status & (1u << 25)) return -3;
  if (status & (1u << 24)) return 0;
  return -1;
}

void fio_nand_cmd_done(void) {
  reg_clr32(FIO_CTRL, 7u << 2);
  reg_write32(FIO_NAND_DONE, 0);
  const ID flg = nand_host_flag();
  if (flg > 0) iset_flg(flg, 0x1);
}

void fio_nand_dma_done(void) {
  fio_dma_req* req = nand_host_dma();
  if (req) req->dma_status = reg_read32(FIO_DMA_STATUS);
  const ID flg = nand_host_flag();
  if (flg > 0) iset_flg(flg, 0x2);
}

void fio_cmd_isr(uintptr_t) {
  vic_disable(FIO_CMD_IRQ);
  const uint32_t st = reg_read32(FIO_STATUS);
  if (st & 1u) fio_nand_cmd_done();
  if (st & 2u) reg_write32(FIO_BASE + 0x1d0, 0);
  if (st & 4u) reg_write32(FIO_BASE + 0x24c, 0xf0);
  vic_enable(FIO_CMD_IRQ);
}

void fio_dma_isr(uintptr_t) {
  vic_disable(FIO_DMA_IRQ);
  if ((reg_read32(FIO_DMA_CTRL) & kRouteMask) == 0) fio_nand_dma_done();
  reg_write32(FIO_DMA_STATUS, 0);
  vic_enable(FIO_DMA_IRQ);
}

int fio_install_irqs(void) {
  vic_set_type(FIO_CMD_IRQ, IRQ_TYPE_HIGH);
  vic_set_type(FIO_DMA_IRQ, IRQ_TYPE_HIGH);
  if (request_irq(FIO_CMD_IRQ, 0, fio_cmd_isr, 0) < 0) return -1;
  if (request_irq(FIO_DMA_IRQ, 0, fio_dma_isr, 0) < 0) return -1;
  enable_irq(FIO_CMD_IRQ, fio_cmd_isr);
  enable_irq(FIO_DMA_IRQ, fio_dma_isr);
  return 0;
}

// ---- sector media -----------------------------------------------------------
// With the owner -1 no card carries the firmware's storage: the table stays
// empty and every partition access is refused.

sm_ptb* ptb_get_table(void) { return &g_sm_ptb; }
sm_part* ptb_get_part(uint32_t i) { return i < SM_PARTS ? &g_sm_ptb.part[i] : nullptr; }
uint32_t ptb_get_dev_param(void) { return g_sm_ptb.dev_param; }

uint32_t sm_get_capacity(int slot) {
  return (slot == 3 || slot == 11) && static_cast<uint32_t>(slot) == g_sm_ptb.dev ? g_sm_ptb.capacity : 0;
}

uint32_t ptb_get_part_size(uint32_t i) {
  if (i < SM_PARTS) return g_sm_ptb.part[i].size;
  if (i == SM_PARTS) return g_sm_ptb.dev == 3 || g_sm_ptb.dev == 11 ? g_sm_ptb.capacity : 0;
  return 0;
}

namespace {
// sector..sector+count-1 lies inside entry i (no wrap-around of the sum).
bool ptb_in_part(uint32_t i, uint32_t sector, uint32_t count) {
  return i < SM_PARTS && count <= g_sm_ptb.part[i].size && sector <= g_sm_ptb.part[i].size - count;
}
}  // namespace

int ptb_part_read(uint32_t i, uint8_t* buf, uint32_t sector, uint32_t count) {
  if (!ptb_in_part(i, sector, count) || !g_sm_ptb.read) return -1;
  return g_sm_ptb.read(buf, g_sm_ptb.part[i].start + sector, count);
}

int ptb_part_write(uint32_t i, uint8_t* buf, uint32_t sector, uint32_t count) {
  if (!ptb_in_part(i, sector, count) || !g_sm_ptb.write) return -1;
  return g_sm_ptb.write(buf, g_sm_ptb.part[i].start + sector, count);
}

int ptb_part_erase(uint32_t i) {
  if (i >= SM_PARTS) return -1;
  void *buf = nullptr, *raw = nullptr;
  const int r = get_align_buf(&buf, &raw, 8192, 8, ALIGN_BUF_POOL_GENERAL);
  if (r < 0) return r;
  memset(buf, 0, 8192);
  int rc = 0;
  for (uint32_t s = 0; s < g_sm_ptb.part[i].size && rc >= 0; s += 16) {
    const uint32_t n = g_sm_ptb.part[i].size - s < 16 ? g_sm_ptb.part[i].size - s : 16;
    rc = ptb_part_write(i, static_cast<uint8_t*>(buf), s, n);
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return rc < 0 ? rc : 0;
}

void sm_default_layout(uint32_t* out) { memcpy(out, kSmDefault, sizeof kSmDefault); }

int sm_dev_init(int slot) {
  if (slot < 0) return 0;
  memset(&g_sm_ptb, 0, sizeof g_sm_ptb);
  const bool second = slot == 11;
  int rc = -1;
  if (slot == 3 || slot == 11) {
    g_sm_ptb.dev = static_cast<uint32_t>(slot);
    g_sm_ptb.sector_size = kSmSector;
    g_sm_ptb.read = second ? sm_read2 : sm_read0;
    g_sm_ptb.write = second ? sm_write2 : sm_write0;
    SD_HOST* h = sdmmc_get_card(0);
    const int hs = second ? 1 : 0;
    if (h && h->ops.card_present(h, hs)) {
      if (h->ops.reset_all) h->ops.reset_all(h);
      rc = sdmmc_init_card(h, hs, 20, 0);
      if (rc != 0) {
        printk("%s: sdmmc_init_card fail", "sm_dev_init");
        rc = rc < 0 ? rc : -1;
      }
    }
    if (rc == 0) {
      g_sm_ptb.capacity = static_cast<uint32_t>(h->slots[hs].capacity / kSmSector);
      if (g_sm_ptb.capacity == 0 || sm_layout(g_sm_ptb, g_sm_ptb.capacity) < 0) rc = -1;
    }
  }
  if (rc == 0) {
    if (slot == fio_get_owner()) stg_post_check(slot);
    g_sm_ptb.dev_param = 1;
    return 0;
  }
  printk("Secotr-Media initial failure: %d", slot);
  return rc;
}

}  // extern "C"
