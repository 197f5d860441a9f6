// The bootstrap: PLL and DRAM set-up from the parameter block of its own
// image, then the boot loader copied page by page from NAND into DRAM at
// 0xc0000000 (bad blocks skipped) and started. No stack of its own on the
// device, no console, no error path.
//
// The boot loader is kept in two copies (the first and the second half of
// its blocks), a firmware update writing the one the table does not name
// and switching the table after it: the copy whose CRC-32 is the table
// entry's is started. The table is the first copy in the table partition
// whose meta block checks (a cut while the table is rewritten leaves the
// other block whole).
#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/bld/bld.h"
#include "src/fio/nand/ptb_image.h"

namespace {

constexpr uint32_t kCopy = 0xc0f00000u;  // where the header goes in DRAM
constexpr uint32_t kDesc = 0xc0f00800u, kDone = 0xc0f00900u;
constexpr uint32_t kFioCtrl = BLD_FIO + 0x000, kFioDmaCtrl = BLD_FIO + 0x080, kFioDmaAddr = BLD_FIO + 0x084;
constexpr uint32_t kFioDmaStatus = BLD_FIO + 0x08c, kNandCtrl = BLD_FIO + 0x120, kNandCmd = BLD_FIO + 0x124;
constexpr uint32_t kNandDone = BLD_FIO + 0x150;
// The bootstrap's waits have no failure path on the device; here each is
// bounded so that a dead controller cannot hang the simulation.
constexpr uint32_t kPolls = 200000;
constexpr uint32_t kTableBytes = 4096, kMetaBytes = 2048;
constexpr uint32_t kBldEntry = 28 * PART_BLD;  // the boot loader's table entry
constexpr uint32_t kEntryMagic = 0x8732dfe6u;

uint32_t word(const uint8_t* img, uint32_t off) { return load_le32(img + off); }

void put32(uint32_t bus, uint32_t v) { store_le32(dram_ptr(bus), v); }

// A counted busy loop (the compiler keeps every iteration).
void delay(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) __asm__ volatile("" ::: "memory");
}

void wait_set(uint32_t addr, uint32_t bit) {
  for (uint32_t n = 0; n < kPolls && !(reg_read32(addr) & bit); ++n) {
  }
}
void wait_clear(uint32_t addr, uint32_t bit) {
  for (uint32_t n = 0; n < kPolls && (reg_read32(addr) & bit); ++n) {
  }
}

void ddrc_cmd(uint32_t cmd, uint32_t bit) {
  reg_write32(BLD_DDRC + 0x14, cmd);
  wait_clear(BLD_DDRC + 0x14, bit);
}
void ddrc_mode(uint32_t v) {
  reg_write32(BLD_DDRC + 0x18, v);
  wait_clear(BLD_DDRC + 0x18, 1u << 31);
}

void pll_dram_init(const uint8_t* img) {
  const uint32_t p = 0x010;
  reg_write32(BLD_RCT + 0xdc, word(img, p + 0x48));
  reg_write32(BLD_RCT + 0x110, word(img, p + 0x50));
  reg_write32(BLD_RCT + 0x114, word(img, p + 0x54));
  reg_write32(BLD_RCT + 0xdc, word(img, p + 0x48) | 1u);
  reg_write32(BLD_RCT + 0xdc, word(img, p + 0x48) & ~1u);
  reg_write32(BLD_RCT + 0x90, word(img, p + 0x40));
  reg_write32(BLD_RCT + 0x94, word(img, p + 0x44));
  reg_write32(BLD_RCT + 0x158, word(img, p + 0x4c));
  wait_set(BLD_RCT + 0x2c, 1u << 5);
  delay(word(img, p + 0x1c));
  const uint32_t cfg = word(img, p + 0x0c), kind = cfg & 3u;
  reg_write32(BLD_DDRC + 0x04, cfg);
  reg_write32(BLD_DDRC + 0x08, word(img, p + 0x10));
  reg_write32(BLD_DDRC + 0x0c, word(img, p + 0x14));
  reg_write32(BLD_DDRC + 0x10, word(img, p + 0x18));
  reg_write32(BLD_DDRC + 0x20, word(img, p + 0x34));
  reg_write32(BLD_DDRC + 0x28, 0x60);
  reg_write32(BLD_DDRC + 0x24, word(img, p + 0x38) | (1u << 17));
  if (kind != 0) {
    reg_write32(BLD_DDRC + 0x00, 8);
    delay(word(img, p + 0x00));
  }
  reg_write32(BLD_DDRC + 0x00, kind == 0 ? 4 : 12);
  delay(word(img, p + 0x58));
  if (kind == 0) ddrc_cmd(1, 1u << 0);
  ddrc_mode(word(img, p + 0x28));
  ddrc_mode(word(img, p + 0x2c));
  ddrc_mode(word(img, p + 0x24));
  ddrc_mode(word(img, p + 0x20) | (1u << 8));
  delay(10);
  if (kind == 0) {
    ddrc_cmd(1, 1u << 0);
    ddrc_cmd(8, 1u << 3);
    ddrc_cmd(2, 1u << 1);
    delay(word(img, p + 0x00));
    ddrc_cmd(2, 1u << 1);
    ddrc_mode(word(img, p + 0x20));
    reg_write32(BLD_DDRC + 0x00, 6);
    ddrc_mode(word(img, p + 0x24) | (7u << 7));
    ddrc_mode(word(img, p + 0x24));
  } else {
    ddrc_cmd(0x10, 1u << 4);
    ddrc_cmd(8, 1u << 3);
    reg_write32(BLD_DDRC + 0x00, 14);
  }
  ddrc_cmd(0x20, 1u << 5);
  ddrc_cmd(4, 1u << 2);
  reg_write32(BLD_DDRC + 0x28, word(img, p + 0x3c));
  reg_write32(BLD_DDRC + 0x24, word(img, p + 0x38) & ~(1u << 17));
  reg_write32(BLD_DDRC + 0x00, reg_read32(BLD_DDRC + 0x00) | 1u);
  delay(6);
}

struct Geometry {
  uint32_t page, spare, ppb, first, count, marker, ctrl;
};

// One page (or its spare area) into DRAM at dst through one DMA
// descriptor on channel 0 of the second controller.
void read(const Geometry& g, uint32_t block, uint32_t page, uint32_t dst, bool spare) {
  const uint32_t n = spare ? g.spare : g.page;
  const uint32_t addr = (block * g.ppb + page) * g.page;
  reg_write32(kNandCtrl, g.ctrl | (spare ? 3u << 26 : 0));
  put32(kDesc + 0, BLD_FIO_FIFO);
  put32(kDesc + 4, dst);
  put32(kDesc + 8, 0);
  put32(kDesc + 12, kDone);
  put32(kDesc + 16, n);
  put32(kDesc + 20, 0x2e800000u | (1u << 24));  // the one descriptor ends the chain
  put32(kDone, 0);
  reg_write32(BLD_DMA1 + 0x30c, 0);
  reg_write32(BLD_DMA1 + 0x380, kDesc);
  reg_write32(BLD_DMA1 + 0x300, 0xc0000000u);
  reg_write32(kFioDmaAddr, addr);
  reg_write32(kFioDmaCtrl, 0x86800000u | n);
  reg_write32(kNandCmd, (addr & ~0xfu) | 0xe);
  wait_set(kNandDone, 1);
  wait_set(kFioDmaStatus, 1u << 24);
  wait_set(BLD_DMA1 + 0x3f0, 1);
  // The engine marks the descriptor's completion word done (bit 27).
  for (uint32_t k = 0; k < kPolls; ++k) {
    const uint8_t* w = static_cast<const uint8_t*>(dram_ptr(kDone));
    if (w[3] & 0x08) break;
    (void)reg_read32(BLD_DMA1 + 0x3f0);
  }
  reg_write32(kNandDone, 0);
  reg_write32(kFioDmaStatus, 0);
  reg_write32(BLD_DMA1 + 0x30c, 0);
}

bool bad(const Geometry& g, uint32_t block, uint32_t dst) {
  for (uint32_t p = 0; p < 4; ++p) {
    read(g, block, p, dst, true);
    if (static_cast<const uint8_t*>(dram_ptr(dst))[g.marker] != 0xff) return true;
  }
  return false;
}

// CRC-32 (the images' own: reflected, polynomial 0xedb88320) bit by bit:
// the bootstrap keeps no table.
uint32_t crc_of(const uint8_t* p, uint32_t n) {
  uint32_t c = 0xffffffffu;
  for (uint32_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Copies the good blocks of [from, end) page by page to dst until more than
// len bytes are in (or the blocks run out).
void load_run(const Geometry& g, uint32_t from, uint32_t end, uint32_t dst, uint32_t len) {
  uint32_t loaded = 0;
  for (uint32_t blk = from; blk < end && loaded <= len; ++blk) {
    if (bad(g, blk, dst)) continue;
    for (uint32_t p = 0; p < g.ppb && loaded <= len; ++p) {
      read(g, blk, p, dst, false);
      dst += g.page;
      loaded += g.page;
    }
  }
}

// The loader proper, from the header copy in DRAM.
[[noreturn]] void loader(const uint8_t* img) {
  wait_clear(BLD_RCT_SYSCONFIG, 1u);
  for (uint32_t i = 0; i < 6; ++i) reg_write32(BLD_FIO + 0x128 + 4 * i, word(img, 0x0a0 + 4 * i));
  Geometry g{};
  const uint32_t ctrl = word(img, 0x098);
  if (reg_read32(BLD_RCT_SYSCONFIG) & BST_PAGE_2K_BIT) {
    g = {2048, 64, 64, word(img, 0x090), word(img, 0x094), 0, ctrl | 0x01000000u | 0x02400070u};
  } else {
    g = {512, 16, 32, word(img, 0x088), word(img, 0x08c), 5, ctrl | 0x01000000u};
  }
  reg_write32(BLD_FIO_DMA_WORD, 0);
  reg_write32(kFioCtrl, 1);
  reg_write32(kFioDmaStatus, 0);
  reg_write32(kNandDone, 0);
  const uint32_t base = word(img, 0x070);
  // The partition table: the first good block from the search start whose
  // meta block (behind the table's 4 KiB) checks, else the first good one;
  // the boot loader's entry (index 2) holds its CRC-32 and length.
  const uint32_t table_pages = (kTableBytes + kMetaBytes + g.page - 1) / g.page;
  int table = -1;
  for (uint32_t b = word(img, 0x09c); b < g.first; ++b) {
    if (bad(g, b, base)) continue;
    if (table < 0) table = static_cast<int>(b);
    for (uint32_t p = 0; p < table_pages; ++p) read(g, b, p, base + p * g.page, false);
    if (ptb_meta_checks(static_cast<const uint8_t*>(dram_ptr(base + kTableBytes)))) {
      table = static_cast<int>(b);
      break;
    }
  }
  read(g, table < 0 ? word(img, 0x09c) : static_cast<uint32_t>(table), 0, base, false);
  const uint8_t* entry = static_cast<const uint8_t*>(dram_ptr(base)) + kBldEntry;
  const uint32_t crc = load_le32(entry), img_len = load_le32(entry + 12);
  const bool checked = load_le32(entry + 24) == kEntryMagic && img_len != 0 && img_len != 0xffffffffu &&
                       img_len <= g.count * g.ppb * g.page;
  // Copy 0 is read from the first block on (a flash programmer writes a
  // single copy there), copy 1 from the middle of the blocks.
  if (checked) {
    const uint32_t half = g.count / 2;
    for (uint32_t c = 0; c < (g.count >= 2 ? 2u : 1u); ++c) {
      const uint32_t from = c == 0 ? g.first : g.first + half;
      load_run(g, from, g.first + g.count, base, img_len);
      if (crc_of(static_cast<const uint8_t*>(dram_ptr(base)), img_len) == crc) arch_start_image(base, 0, 0, 0);
    }
  }
  // No copy checks (or no table names the boot loader): the blocks from
  // the first on, as far as the length goes.
  load_run(g, g.first, g.first + g.count, base, img_len);
  arch_start_image(base, 0, 0, 0);
}

}  // namespace

extern "C" void bst_reset(const uint8_t* image) {
  cp15_write(15, 0, 2, 4, 0x60000014u);
  cp15_write(1, 0, 0, 0, (cp15_read(1, 0, 0, 0) | (1u << 12)) & ~1u);
  pll_dram_init(image);
  delay(256);
  // The header and parameters move into DRAM with the loader proper.
  memcpy(dram_ptr(kCopy), image, BST_IMAGE_HEAD);
  loader(static_cast<const uint8_t*>(dram_ptr(kCopy)));
}
