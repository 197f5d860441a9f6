// Firmware partition access: the bad-block lists of the firmware partitions
// (pre-scan record or scan), the bad-block lookup and the position
// arithmetic around bad blocks (see fw_part.h).
#include <string.h>

#include "src/base/printk.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kMaxBad = 126, kMagic = 0x55667788u;

// Byte layout of the pre-scan record in page 0 of a partition's last block.
struct BB_PRE_SCAN {
  static constexpr uint32_t count_off = 0;   // u32 bad blocks listed
  static constexpr uint32_t magic_off = 4;   // u32 FW_BB_PRE_SCAN_MAGIC
  static constexpr uint32_t blocks_off = 8;  // u32 block numbers
};

struct fw_part_bb_list {
  uint32_t count;
  uint32_t* list;
  uint32_t valid;
};
fw_part_bb_list g_bb[FW_PART_COUNT];
// The lists' blocks and the page the record is read into (the NAND driver
// bounces a buffer that its DMA cannot reach).
uint32_t g_bb_blocks[FW_PART_COUNT][kMaxBad];
uint8_t g_record[2048] __attribute__((aligned(32)));
// Sectors per block of a card boot; 0 on NAND.
uint32_t g_card_ppb;

// The NAND driver's bad-block test (good where there is no NAND driver).
int driver_bad(uint32_t block) { return flash_ops.is_bad_block ? flash_ops.is_bad_block(block) : 0; }

void scan(uint32_t part, uint32_t first, uint32_t last) {
  fw_part_bb_list& l = g_bb[part];
  for (uint32_t b = first; b <= last; ++b) {
    if (!driver_bad(b)) continue;
    if (l.count < kMaxBad)
      l.list[l.count++] = b;
    else
      printk("Warning - partition %dtoo many bad blocks...", static_cast<int>(part));
  }
}

}  // namespace

extern "C" {

int fw_part_block_is_bad(uint32_t part, uint32_t block) {
  if (part >= FW_PART_COUNT || g_card_ppb) return 0;
  const fw_part_bb_list& l = g_bb[part];
  if (!l.valid) return driver_bad(block) != 0;
  for (uint32_t i = 0; i < l.count; ++i)
    if (l.list[i] == block) return 1;
  return 0;
}

uint32_t fw_part_bad_count(uint32_t part, uint32_t first, uint32_t last) {
  if (part >= FW_PART_COUNT) return 0;
  uint32_t n = 0;
  for (uint32_t b = first; b <= last; ++b)
    if (fw_part_block_is_bad(part, b)) ++n, ++last;
  return n;
}

void fw_part_advance(uint32_t part, uint32_t* block, uint32_t* page, uint32_t pages) {
  const fw_nand_desc* d = g_card_ppb ? nullptr : fw_nand_get_desc();
  const uint32_t ppb = g_card_ppb ? g_card_ppb : d && d->pages_per_block ? d->pages_per_block : 64;
  uint32_t at = *page + pages;
  while (at >= ppb) {
    at -= ppb;
    ++*block;
    while (fw_part_block_is_bad(part, *block)) ++*block;
  }
  *page = at;
}

void bb_pre_scan(uint32_t part) {
  const fw_nand_desc* d = fw_nand_get_desc();
  if (part >= FW_PART_COUNT || !d || d->blocks[part] == 0) return;
  const uint32_t first = d->first_block[part], last = first + d->blocks[part] - 1;
  const nand_device* dev = nand_get_dev();
  if (dev && last >= dev->geometry[2] * dev->banks) return;
  fw_part_bb_list& l = g_bb[part];
  memset(&l, 0, sizeof l);
  l.list = g_bb_blocks[part];
  if (driver_bad(last)) {
    printk("bb_pre_scan: end blk %d is bad", static_cast<int>(last));
    return scan(part, first, last);
  }
  if (d->page_size < 512) {
    printk("bb_pre_scan struct size must in a page");
    return scan(part, first, last);
  }
  if (d->page_size > sizeof g_record) return scan(part, first, last);
  const uint8_t* rec = g_record;
  const bool read = flash_ops.read && flash_ops.read(last, 0, 1, g_record, NAND_XFER_MAIN_ECC) == 0;
  const uint32_t count = load_le32(rec + BB_PRE_SCAN::count_off);
  if (read && load_le32(rec + BB_PRE_SCAN::magic_off) == kMagic && count <= kMaxBad) {
    l.count = count;
    for (uint32_t i = 0; i < count; ++i) l.list[i] = load_le32(rec + BB_PRE_SCAN::blocks_off + 4 * i);
    l.valid = 1;
    printk("BB pre-scan ok (id=%d)", static_cast<int>(part));
  }
  if (!l.valid) scan(part, first, last);
}

void fw_part_bb_set_card(uint32_t ppb) { g_card_ppb = ppb; }

int fw_part_on_card(void) { return g_card_ppb ? 1 : 0; }

void fw_part_bb_reset_state(void) {
  memset(g_bb, 0, sizeof g_bb);
  g_card_ppb = 0;
}

}  // extern "C"
