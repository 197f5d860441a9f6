// Firmware partition access (FW_PART): page reads of a firmware partition
// straight from the NAND, stepping over bad blocks (see fw_part.h). The
// bad-block lists and the position arithmetic are in fw_part_bb.cpp.
#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fio.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/base/byteorder.h"

namespace {

// Reads firmware partitions by page or by byte address, from raw NAND or, when the boot flags
// select a card, through the sector-media table. fw_part_init fills the one g_fp record, and the
// read functions call it first, so a caller needs no set-up step of its own. On NAND, fw_part_read
// turns an address into a block and page, shifts the block past the bad ones before it, and leaves
// the flash access to fw_part_read_pages. Partial pages and sectors go through g_fp.bounce, which
// is shared by both media.
struct fw_part_state {
  uint32_t block_size, page_size, pages_per_block;
  uint8_t medium, initialised;
  uint8_t* bounce;
  void* bounce_raw;
  fw_nand_desc desc;
} g_fp;

constexpr uint8_t kMediumCard = 2;
constexpr uint32_t kCardBootFlags = 0xf0u;
constexpr uint32_t kCardUnits = 32;  // sectors per "block" of a card

// False until fw_part_init has succeeded, so callers run that first.
bool on_card() { return g_fp.initialised && g_fp.medium == kMediumCard; }

// Card sectors through the sector-media table's read (the whole card).
int card_read(uint8_t* dst, uint32_t sector, uint32_t count) {
  const sm_ptb* t = ptb_get_table();
  // A capacity of 0 turns the range check off. Comparing count with what is left avoids a wrapping
  // sum: with capacity 100, sector 98 and count 3, 3 > 2 fails.
  if (!t->read || (t->capacity && (sector >= t->capacity || count > t->capacity - sector))) return -1;
  return t->read(dst, sector, count) < 0 ? -1 : 0;
}

// The sector-media entry (0-14) holding a card sector, or -1.
int card_part_of(uint32_t sector) {
  for (uint32_t i = 0; i < FW_PART_COUNT; ++i) {
    const sm_part* e = ptb_get_part(i);
    // Subtracting start, once sector is known not to be below it, avoids overflow in start + size.
    // Empty entries never match.
    if (e && e->size && sector >= e->start && sector - e->start < e->size) return static_cast<int>(i);
  }
  return -1;
}

// fw_part_read on a card: byte address addr of the card, head and tail
// through the bounce buffer, whole sectors straight in runs of a block.
int fw_part_sm_read(uint8_t* out, uint32_t addr, uint32_t size) {
  const uint32_t ss = g_fp.page_size;
  // With 512-byte sectors, addr 1000 and size 1600 give sector 1, offset 488: 24 bytes come
  // through the bounce buffer, three whole sectors go straight to out, and the last 40 bytes are
  // bounced again.
  uint32_t sector = addr / ss, off = addr % ss;
  if (size && card_part_of(sector) < 0) {
    printk("SM part %d is not init", static_cast<int>(sector));
    return -1;
  }
  while (size) {
    if (off == 0 && size >= ss) {
      uint32_t n = size / ss;
      if (n > kCardUnits) n = kCardUnits;
      if (card_read(out, sector, n) < 0) return -1;
      out += n * ss, size -= n * ss, sector += n;
      continue;
    }
    if (card_read(g_fp.bounce, sector, 1) < 0) return -1;
    const uint32_t n = ss - off < size ? ss - off : size;
    memcpy(out, g_fp.bounce + off, n);
    out += n, size -= n, off = 0, ++sector;
  }
  return 0;
}

// The card boot's geometry: sectors of the sector-media table, 32 to a
// block, no bad blocks.
int init_card(void) {
  const sm_ptb* t = ptb_get_table();
  // The 2048 limit keeps one sector within the bounce buffer that fw_part_init allocates.
  if (!ptb_get_dev_param() || t->sector_size == 0 || t->sector_size > 2048) return -1;
  g_fp.medium = kMediumCard;
  g_fp.page_size = t->sector_size;
  g_fp.pages_per_block = kCardUnits;
  g_fp.block_size = t->sector_size * kCardUnits;
  return 0;
}

// The partition holding block b: the last one whose start is not above it.
uint32_t part_of_block(uint32_t b) {
  // A higher index wins over a lower one, so the starts have to rise with the index. Partition
  // ends are not tested, and 0 is the answer when nothing matches.
  uint32_t part = 0;
  for (uint32_t i = 0; i < FW_PART_COUNT; ++i)
    if (g_fp.desc.blocks[i] && g_fp.desc.first_block[i] <= b) part = i;
  return part;
}

}  // namespace

extern "C" {

int fw_part_init(void) {
  // A failed attempt leaves initialised at 0, so the next call tries again from the start.
  if (g_fp.initialised) return 0;
  memset(&g_fp, 0, sizeof g_fp);
  const fw_part_geo* g = fw_part_get_geometry();
  if (flash_get_boot_device() != FLASH_BOOT_NAND && (flash_get_boot_flags() & kCardBootFlags)) {
    void* a = nullptr;
    if (init_card() < 0 || get_align_buf(&a, &g_fp.bounce_raw, 2048 + 64, 32, ALIGN_BUF_POOL_GENERAL) < 0) {
      memset(&g_fp, 0, sizeof g_fp);
      printk("FW_PART: failed to initialize!");
      return -1;
    }
    g_fp.bounce = static_cast<uint8_t*>(a);
    g_fp.initialised = 1;
    // Puts the bad-block code in card mode: every block then tests good and fw_part_advance counts
    // 32 sectors to a block.
    fw_part_bb_set_card(kCardUnits);
    printk("FW_PART: initialized");
    return 0;
  }
  fw_part_bb_set_card(0);
  if (flash_get_boot_device() != FLASH_BOOT_NAND || !nand_is_probed() || g->block_size == 0) {
    printk("FW_PART: failed to initialize!");
    return -1;
  }
  void* a = nullptr;
  if (get_align_buf(&a, &g_fp.bounce_raw, 2048 + 64, 32, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("FW_PART: failed to initialize!");
    return -1;
  }
  g_fp.bounce = static_cast<uint8_t*>(a);
  g_fp.page_size = g->page_size;
  g_fp.pages_per_block = g->pages_per_block;
  g_fp.block_size = g->block_size;
  g_fp.desc.page_size = g->page_size;
  g_fp.desc.pages_per_block = g->pages_per_block;
  for (uint32_t i = 0; i < FW_PART_COUNT; ++i) {
    g_fp.desc.first_block[i] = g->start[i];
    g_fp.desc.blocks[i] = g->count[i];
  }
  // Set only once the descriptor is complete, because fw_nand_get_desc hands it out as soon as
  // this reads 1.
  g_fp.initialised = 1;
  printk("FW_PART: initialized");
  return 0;
}

// Null on a card, where desc stays zeroed and has no meaning.
const fw_nand_desc* fw_nand_get_desc(void) { return fw_part_init() == 0 && !on_card() ? &g_fp.desc : nullptr; }

int fw_part_check(uint32_t part) {
  // Overwritten by the table read on each call. The results are -7 for an unreadable table, -1 for
  // a bad index or missing magic, -2 for a length of zero or all ones, and -4 when bit 1 of the
  // word at offset 20 is set.
  static uint8_t ptb[FW_PART_TABLE_SIZE];
  if (fw_get_part_table(ptb) < 0) return -7;
  if (part >= FW_PART_COUNT) return -1;
  const uint8_t* e = ptb + FW_PTB_ENTRY_SIZE * part;
  if (load_le32(e + 24) != FW_PTB_MAGIC) return -1;
  const uint32_t len = load_le32(e + 12);
  if (len == 0 || len == 0xffffffffu) return -2;
  if (load_le32(e + 20) & 2u) return -4;
  return 0;
}

uint32_t fw_part_base(uint32_t part) {
  // 0 stands for failure here, but a partition that starts at block 0 gives it too.
  if (part >= FW_PART_COUNT || fw_part_init() != 0) return 0;
  if (on_card()) return ptb_get_part(part)->start * g_fp.page_size;
  return g_fp.desc.first_block[part] * g_fp.block_size;
}

int fw_part_read_pages(uint32_t block, uint32_t first_page, uint32_t pages, void* dst) {
  // The bounce buffer and the callers' page arithmetic are used with these two page sizes only.
  if (fw_part_init() != 0 || (g_fp.page_size != 512 && g_fp.page_size != 2048)) return -1;
  if (on_card()) {
    // A card has no bad blocks: the position is the card sector block x 32 + page.
    const uint64_t sector = static_cast<uint64_t>(block) * kCardUnits + first_page;
    // The position is computed in 64 bits so that one beyond the 32-bit sector range is refused
    // instead of wrapping.
    if (sector > 0xffffffffu) return -1;
    return card_read(static_cast<uint8_t*>(dst), static_cast<uint32_t>(sector), pages);
  }
  const uint32_t part = part_of_block(block), ppb = g_fp.pages_per_block;
  uint8_t* out = static_cast<uint8_t*>(dst);
  int skipped = 0;
  // With 64 pages per block, 10 pages from block 10, page 60 take 4 pages there and 6 from block
  // 11. If block 11 is bad, they come from block 12 and the result is 1. first_page must be below
  // ppb, or the subtraction wraps.
  while (pages) {
    while (fw_part_block_is_bad(part, block)) ++block, ++skipped;
    const uint32_t n = pages < ppb - first_page ? pages : ppb - first_page;
    if (flash_ops.read(block, first_page, n, out, NAND_XFER_MAIN_ECC) < 0) return -1;
    out += n * g_fp.page_size;
    pages -= n;
    first_page = 0;
    ++block;
  }
  return skipped;
}

int fw_part_read(void* dst, uint32_t addr, uint32_t size) {
  if (fw_part_init() != 0 || (g_fp.page_size != 512 && g_fp.page_size != 2048)) return -1;
  if (on_card()) return fw_part_sm_read(static_cast<uint8_t*>(dst), addr, size);
  const uint32_t ps = g_fp.page_size, ppb = g_fp.pages_per_block;
  uint32_t block = addr / g_fp.block_size;
  const uint32_t part = part_of_block(block);
  // The count widens its own range by one for each bad block found. For a partition starting at 8,
  // target block 10 and block 9 bad, it looks at 8 to 11 and returns 1, so reading starts at block
  // 11.
  const uint32_t bad = fw_part_bad_count(part, g_fp.desc.first_block[part], block);
  block += bad;
  // With 2048-byte pages and 64 to a block, addr 0x21234 is block 1, page 2, offset 564.
  uint32_t page = (addr % g_fp.block_size) / ps, off = addr % ps;
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint32_t skipped = bad;
  while (size) {
    if (off == 0 && size >= ps) {
      const uint32_t pages = size / ps;
      const int r = fw_part_read_pages(block, page, pages, out);
      if (r < 0) return -1;
      skipped += static_cast<uint32_t>(r);
      block += static_cast<uint32_t>(r);
      fw_part_advance(part, &block, &page, pages);
      out += pages * ps;
      size -= pages * ps;
      continue;
    }
    // A partial page: read whole through the bounce buffer.
    const int r = fw_part_read_pages(block, page, 1, g_fp.bounce);
    if (r < 0) return -1;
    skipped += static_cast<uint32_t>(r);
    block += static_cast<uint32_t>(r);
    // The smaller of the page's rest and the request's rest: offset 2000 and size 100 copy 48
    // bytes, and the other 52 come from the next page.
    const uint32_t n = ps - off < size ? ps - off : size;
    memcpy(out, g_fp.bounce + off, n);
    out += n;
    size -= n;
    off = 0;
    fw_part_advance(part, &block, &page, 1);
  }
  (void)ppb;
  return static_cast<int>(skipped * g_fp.block_size);
}

void fw_part_access_reset_state(void) {
  memset(&g_fp, 0, sizeof g_fp);
  fw_part_bb_set_card(0);
}

}  // extern "C"
