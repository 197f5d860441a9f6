// The boot loader's NAND reader: the chip probed by its ID through the
// flash controller, pages read polled through the controller's FIFO and
// DMA channel 0 of the second DMA controller, with the controller's ECC;
// the firmware partitions laid out from the default sizes (or the layout
// stored behind the partition table), bad blocks skipped.
//
// The boot loader only reads the flash: writing the table back (its
// defaults repair) is not there yet and reports a failure.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/fio/nand/nand_chip_table.h"

namespace {

constexpr uint32_t kFioCtrl = BLD_FIO + 0x000, kFioDmaCtrl = BLD_FIO + 0x080, kFioDmaAddr = BLD_FIO + 0x084;
constexpr uint32_t kFioDmaStatus = BLD_FIO + 0x08c, kNandCtrl = BLD_FIO + 0x120, kNandCmd = BLD_FIO + 0x124;
constexpr uint32_t kNandId = BLD_FIO + 0x144, kNandDone = BLD_FIO + 0x150;
constexpr uint32_t kDmaCtrl = BLD_DMA1 + 0x300, kDmaSrc = BLD_DMA1 + 0x304, kDmaDst = BLD_DMA1 + 0x308;
constexpr uint32_t kDmaStatus = BLD_DMA1 + 0x30c, kDmaPending = BLD_DMA1 + 0x3f0;
constexpr uint32_t kDmaDone = 1u << 24, kDmaFault = 1u << 25, kDmaEcc = 1u << 26;
constexpr uint32_t kAreaSpare = 3u << 26, kAreaEcc = (1u << 26) | (1u << 18);
// Every completion wait is bounded: a controller that never answers fails
// the read instead of hanging the boot (each poll is a bus access).
constexpr uint32_t kPolls = 200000;
constexpr uint32_t kBuf = 0xc0f00000u;  // a page bounce buffer above the loader's memory
constexpr uint32_t kTableBytes = 4096, kMetaBytes = 2048, kMetaMagic = 0x33219fbdu;
constexpr uint32_t kDefaultSizes[PART_FIRMWARE] = {0x800,    0x40000, 0x80000, 0x40000, 0, 0x600000, 0, 0,
                                                   0,        0xf00000, 0x500000, 0, 0, 0, 0};

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool wait_bit(uint32_t addr, uint32_t bit) {
  for (uint32_t n = 0; n < kPolls; ++n)
    if (reg_read32(addr) & bit) return true;
  return false;
}

// One controller command without data: 0 or -1.
int command(uint32_t cmd, uint32_t addr) {
  reg_write32(kNandDone, 0);
  reg_write32(kNandCtrl, 1u << 10);
  reg_write32(kNandCmd, (addr & ~0xfu) | cmd);
  const bool ok = wait_bit(kNandDone, 1);
  reg_write32(kNandDone, 0);
  return ok ? 0 : -1;
}

// n bytes from flash byte address addr into DRAM at dst (area bits as
// given): 0, or -1 for a fault, an uncorrectable page or no answer.
int transfer(uint32_t addr, uint32_t dst, uint32_t n, uint32_t area) {
  reg_write32(kNandDone, 0);
  reg_write32(kFioDmaStatus, 0);
  clean_flush_d_cache(dst, n);
  reg_write32(kDmaStatus, 0);
  reg_write32(kDmaSrc, BLD_FIO_FIFO);
  reg_write32(kDmaDst, dst);
  reg_write32(kDmaCtrl, 0xae800000u | n);
  reg_write32(kFioDmaAddr, addr);
  reg_write32(kFioDmaCtrl, 0x86800000u | n);
  reg_write32(kNandCtrl, (1u << 10) | area);
  reg_write32(kNandCmd, (addr & ~0xfu) | 0xe);
  bool ok = wait_bit(kDmaPending, 1);
  reg_write32(kDmaStatus, 0);
  ok = wait_bit(kNandDone, 1) && ok;
  reg_write32(kNandDone, 0);
  ok = wait_bit(kFioDmaStatus, kDmaDone) && ok;
  const uint32_t st = reg_read32(kFioDmaStatus);
  reg_write32(kFioDmaStatus, 0);
  if (st & (kDmaFault | kDmaEcc)) ok = false;
  flush_d_cache_region(dst & ~31u, (n + (dst & 31u) + 31u) & ~31u);
  return ok ? 0 : -1;
}

uint32_t page_addr(uint32_t block, uint32_t page) {
  return (block * g_flnand.pages_per_block + page) * g_flnand.page_size;
}

void default_layout(void) {
  uint32_t next = 0;
  for (uint32_t i = 0; i < PART_FIRMWARE; ++i) {
    const uint32_t n = (kDefaultSizes[i] + g_flnand.block_size - 1) / g_flnand.block_size;
    g_flnand.sblk[i] = n ? next : 0;
    g_flnand.nblk[i] = n;
    next += n;
  }
}

}  // namespace

extern "C" {

flnand g_flnand;

int nand_reset(void) { return command(0x2, 0); }

int nand_init(void) {
  memset(&g_flnand, 0, sizeof g_flnand);
  reg_write32(kFioCtrl, 1);
  if (command(0x2, 0) != 0 || command(0xa, 0) != 0) return -1;
  const uint32_t id = reg_read32(kNandId);
  const nand_chip_rec* r = nullptr;
  for (int i = 0; G_nand_db[i] && !r; ++i)
    if (nand_chip_id(G_nand_db[i]) == id) r = G_nand_db[i];
  for (int i = 0; G_nand_db[i] && !r; ++i)
    if ((nand_chip_id(G_nand_db[i]) >> 16) == (id >> 16)) r = G_nand_db[i];
  if (!r || r->page_size == 0 || r->pages_per_block == 0) return -1;
  g_flnand.id = id;
  g_flnand.page_size = r->page_size;
  g_flnand.spare_size = r->spare_size;
  g_flnand.pages_per_block = r->pages_per_block;
  g_flnand.block_size = r->page_size * r->pages_per_block;
  g_flnand.blocks = r->geometry[4];
  default_layout();
  return 0;
}

int nand_is_bad_block(uint32_t block) {
  const uint32_t at = g_flnand.page_size == 512 ? 5 : 0;
  const uint8_t* spare = static_cast<const uint8_t*>(dram_ptr(kBuf));
  for (uint32_t p = 0; p < 4; ++p) {
    if (transfer(page_addr(block, p), kBuf, g_flnand.spare_size, kAreaSpare) != 0) return 1;
    if (!spare || spare[at] != 0xff) return 1;
  }
  return 0;
}

int nand_read_pages(uint32_t block, uint32_t page, uint32_t pages, uint8_t* dst) {
  for (uint32_t i = 0; i < pages; ++i) {
    if (transfer(page_addr(block, page + i), kBuf, g_flnand.page_size, kAreaEcc) != 0) return -1;
    memcpy(dst + i * g_flnand.page_size, dram_ptr(kBuf), g_flnand.page_size);
  }
  return 0;
}

int nand_read_run(uint8_t* dst, uint32_t first, uint32_t count, uint32_t len) {
  const uint32_t ps = g_flnand.page_size;
  if (ps == 0) return -1;
  uint32_t done = 0;
  for (uint32_t b = first; b < first + count && b < g_flnand.blocks && done < len; ++b) {
    if (nand_is_bad_block(b)) continue;
    for (uint32_t p = 0; p < g_flnand.pages_per_block && done < len; ++p) {
      if (transfer(page_addr(b, p), kBuf, ps, kAreaEcc) != 0) return -1;
      const uint32_t n = len - done < ps ? len - done : ps;
      memcpy(dst + done, dram_ptr(kBuf), n);
      done += n;
    }
  }
  return done == len ? static_cast<int>(len) : -1;
}

int nand_read_data(uint8_t* dst, uint32_t addr, uint32_t len) {
  if (g_flnand.block_size == 0 || addr % g_flnand.block_size) return -1;
  const uint32_t first = addr / g_flnand.block_size;
  return nand_read_run(dst, first, g_flnand.blocks - first, len);
}

int flprog_get_part_table(uint8_t* table) {
  memset(table, 0xff, PTB_SIZE);
  if (g_flnand.block_size == 0) return -1;
  default_layout();
  static uint8_t blk[kTableBytes + kMetaBytes];
  const uint32_t pages = (sizeof blk + g_flnand.page_size - 1) / g_flnand.page_size;
  if (pages * g_flnand.page_size > g_flnand.block_size) return -1;
  // The first good block of the table partition that reads.
  for (uint32_t b = g_flnand.sblk[PART_PTB]; b < g_flnand.sblk[PART_PTB] + g_flnand.nblk[PART_PTB]; ++b) {
    if (nand_is_bad_block(b)) continue;
    uint8_t page[4096];
    bool ok = g_flnand.page_size <= sizeof page;
    for (uint32_t p = 0; p < pages && ok; ++p) {
      ok = nand_read_pages(b, p, 1, page) == 0;
      const uint32_t at = p * g_flnand.page_size;
      if (ok) memcpy(blk + at, page, at + g_flnand.page_size <= sizeof blk ? g_flnand.page_size : sizeof blk - at);
    }
    if (!ok) continue;
    memcpy(table, blk, PTB_SIZE);
    // The layout stored behind the table when its meta block checks.
    const uint8_t* mb = blk + kTableBytes;
    if (rd32(mb + 320) == kMetaMagic && rd32(mb + 2044) == crc32(mb, 2044)) {
      for (uint32_t i = 0; i < PART_FIRMWARE; ++i) {
        g_flnand.sblk[i] = rd32(mb + 16 * i);
        g_flnand.nblk[i] = rd32(mb + 16 * i + 4);
      }
    }
    return 0;
  }
  return -1;
}

int flprog_set_part_table(const uint8_t* table) {
  (void)table;
  return -1;  // the boot loader does not program the flash yet
}

void ptb_dev_param_get(const uint8_t* table, ptb_dev_param* out) {
  const uint8_t* d = table + PTB_DEV_PARAM;
  memset(out, 0, sizeof *out);
  memcpy(out->sn, d, 32);
  out->usbdl_mode = d[32];
  out->auto_boot = d[33];
  memcpy(out->cmdline, d + 34, PTB_CMDLINE_MAX);
  memcpy(out->eth_mac, d + 1064, 6);
  memcpy(out->lan_ip, d + 1070, 4);
  memcpy(out->lan_mask, d + 1074, 4);
  memcpy(out->lan_gw, d + 1078, 4);
  out->auto_dl = d[1082];
  memcpy(out->tftpd, d + 1083, 4);
  out->magic = rd32(d + 1200);
}

void ptb_part_get(const uint8_t* table, uint32_t index, ptb_part* out) {
  const uint8_t* e = table + PTB_ENTRY_SIZE * index;
  out->crc32 = rd32(e);
  out->ver_num = rd32(e + 4);
  out->ver_date = rd32(e + 8);
  out->img_len = rd32(e + 12);
  out->mem_addr = rd32(e + 16);
  out->flag = rd32(e + 20);
  out->magic = rd32(e + 24);
}

}  // extern "C"
