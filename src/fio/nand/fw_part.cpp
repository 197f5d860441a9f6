// The firmware partition table and geometry (see fw_part.h).
#include "src/fio/nand/fw_part.h"

#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fio.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/ptb_image.h"
#include "src/base/crc32.h"
#include "src/base/byteorder.h"

namespace {

fw_part_geo g_geo;
// Default sizes in bytes of partitions 0-14.
constexpr uint32_t kDefaultSizes[FW_PART_FIRMWARE] = {0x800, 0x40000,  0x80000,  0x40000, 0, 0x600000, 0, 0,
                                                      0,     0xf00000, 0x500000, 0,       0, 0,        0};
constexpr uint32_t kPtbId = 1;

bool nand_boot() { return flash_get_boot_device() == FLASH_BOOT_NAND; }

struct align_buf {
  void *p = nullptr, *raw = nullptr;
  explicit align_buf(uint32_t n) {
    if (get_align_buf(&p, &raw, n, 32, ALIGN_BUF_POOL_GENERAL) < 0) p = raw = nullptr;
  }
  ~align_buf() {
    if (raw) rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  }
  uint8_t* bytes() { return static_cast<uint8_t*>(p); }
};

// Test result that the walks skip (initial mark, unreadable, unknown).
bool skip(int t) { return (t & (SLC_BAD_INITIAL | SLC_BAD_UNKNOWN)) != 0; }

// A meta block with its magic and CRC-32: the copy of the table before it
// was written whole.
bool meta_checks(const uint8_t* mb) { return ptb_meta_checks(mb) != 0; }

// On a card boot the ptb is the first 4,096 bytes of the sector media's
// ptb entry.
int card_part_table(uint8_t* buf) {
  align_buf a(FW_PART_TABLE_SIZE);
  if (!a.p) return FW_PART_E_NO_BUFFER;
  if (ptb_part_read(kPtbId, a.bytes(), 0, FW_PART_TABLE_SIZE / 512u) < 0) {
    memset(buf, 0xff, FW_PART_TABLE_SIZE);
    printk("Get ptb failed");
    return FW_PART_E_PTB_READ;
  }
  memcpy(buf, a.bytes(), FW_PART_TABLE_SIZE);
  return 0;
}

// ---- the bootstrap's second copy ----
// The chip's boot ROM starts the bootstrap from block 0, and when that
// does not check, from the last 2 KiB of a table block: every copy of the
// table carries the bootstrap there, so a cut while block 0 is rewritten
// leaves one whole bootstrap.
constexpr uint32_t kBstBytes = 2048;
uint8_t g_bst_next[kBstBytes];
uint32_t g_bst_next_len = 0;

// The pages of a block the bootstrap copy takes, from page *first on.
uint32_t bst_copy_pages(uint32_t* first) {
  const uint32_t n = (kBstBytes + g_geo.page_size - 1) / g_geo.page_size;
  *first = g_geo.pages_per_block > n ? g_geo.pages_per_block - n : 0;
  return g_geo.pages_per_block > n ? n : 0;
}

// Reads 2 KiB from (block, page) on into out and checks them against the
// bootstrap's table entry.
bool bst_copy_checks(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* entry, uint8_t* out) {
  const uint32_t len = load_le32(entry + 12);
  if (load_le32(entry + 24) != FW_PTB_MAGIC || len == 0 || len > kBstBytes || pages == 0) return false;
  if (flash_ops.is_bad_block(block) != 0) return false;
  if (flash_ops.read(block, page, pages, out, NAND_XFER_MAIN_ECC) != 0) return false;
  return crc32_compute(out, len) == load_le32(entry);
}

// The bootstrap a table write carries: the one an update is putting in,
// else block 0's when it is the one the table names, else a table block's
// copy of it. Its length in bytes (0: none).
uint32_t bst_to_carry(const uint8_t* table, uint8_t* out) {
  if (g_bst_next_len) {
    memcpy(out, g_bst_next, kBstBytes);
    return g_bst_next_len;
  }
  uint32_t at = 0;
  const uint32_t pages = bst_copy_pages(&at);
  const uint32_t first = g_geo.start[kPtbId], n = g_geo.count[kPtbId];
  const uint32_t read_pages = (kBstBytes + g_geo.page_size - 1) / g_geo.page_size;
  if (g_geo.count[0] != 0 && bst_copy_checks(g_geo.start[0], 0, read_pages, table, out)) return kBstBytes;
  for (uint32_t b = first; b < first + n; ++b)
    if (bst_copy_checks(b, at, pages, table, out)) return kBstBytes;
  return 0;
}

}  // namespace

extern "C" {

const char* const g_part_str[FW_PART_IDS] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec",  "bak", "rmd", "rom",
                                             "dsp", "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal"};

void fw_part_reset_state(void) {
  memset(&g_geo, 0, sizeof g_geo);
  g_bst_next_len = 0;
}
const fw_part_geo* fw_part_get_geometry(void) { return &g_geo; }

int fw_part_geometry(void) {
  memset(&g_geo, 0, sizeof g_geo);
  const nand_device* d = nand_get_dev();
  if (!d) return 0;
  g_geo.config = d->config;
  memcpy(g_geo.timing, d->timing, sizeof g_geo.timing);
  g_geo.banks = d->banks;
  g_geo.blocks_per_bank = d->geometry[2];
  g_geo.page_size = d->page_size;
  g_geo.spare_size = d->spare_size;
  g_geo.pages_per_block = d->pages_per_block;
  g_geo.block_size = d->page_size * d->pages_per_block;
  uint32_t next = 0;
  for (uint32_t i = 0; i < FW_PART_FIRMWARE; ++i) {
    const uint32_t n = (kDefaultSizes[i] + g_geo.block_size - 1) / g_geo.block_size;
    g_geo.count[i] = n;
    g_geo.start[i] = n ? next : 0;
    next += n;
  }
  return 0;
}

int fw_part_adopt_stored_layout(void) {
  if (!nand_boot() || g_geo.page_size == 0 || g_geo.count[kPtbId] == 0) return 0;
  const uint32_t pages = (FW_PART_TABLE_SIZE + FW_META_SIZE + g_geo.page_size - 1) / g_geo.page_size;
  align_buf a(pages * g_geo.page_size);
  if (!a.p) return 0;
  const uint8_t* mb = a.bytes() + FW_PART_TABLE_SIZE;
  bool found = false;
  for (uint32_t b = g_geo.start[kPtbId]; !found && b < g_geo.start[kPtbId] + g_geo.count[kPtbId]; ++b)
    found = flash_ops.is_bad_block(b) == 0 && flash_ops.read(b, 0, pages, a.bytes(), NAND_XFER_MAIN_ECC) == 0 &&
            meta_checks(mb);
  if (!found) return 0;
  uint32_t start[FW_PART_FIRMWARE], count[FW_PART_FIRMWARE];
  uint32_t next = 0, end = 0, stored_end = 0;
  for (uint32_t i = 0; i < FW_PART_FIRMWARE; ++i) {
    start[i] = load_le32(mb + 16 * i);
    count[i] = load_le32(mb + 16 * i + 4);
    if (count[i] != 0) {
      // In index order, each behind the one before (the first three may
      // start at 0 when empty, as the default layout gives them).
      if (start[i] < next) return 0;
      next = start[i] + count[i];
      stored_end = next;
    }
    if (g_geo.count[i] != 0) end = g_geo.start[i] + g_geo.count[i];
  }
  if (start[kPtbId] != g_geo.start[kPtbId] || count[kPtbId] != g_geo.count[kPtbId] || stored_end != end) return 0;
  memcpy(g_geo.start, start, sizeof start);
  memcpy(g_geo.count, count, sizeof count);
  return 1;
}

void fw_part_set_layout(const uint32_t start[FW_PART_FIRMWARE], const uint32_t count[FW_PART_FIRMWARE]) {
  memmove(g_geo.start, start, sizeof g_geo.start);
  memmove(g_geo.count, count, sizeof g_geo.count);
}

void fw_part_set_oob_mode(uint32_t on) { g_geo.oob_mode = on ? 1 : 0; }

void fw_get_part_size(uint32_t id, uint32_t* start, uint32_t* count) {
  const bool ok = id < FW_PART_FIRMWARE && nand_boot();
  *start = ok ? g_geo.start[id] : 0;
  *count = ok ? g_geo.count[id] : 0;
}

void fw_output_bad_block(uint32_t block, int result) {
  if (result & 1)
    printk("Initial bad block. <block %d>", static_cast<int>(block));
  else if (result & 2)
    printk("Late developed bad block. <block %d>", static_cast<int>(block));
  else
    printk("Other bad block. <block %d>", static_cast<int>(block));
  printk("Try next block...");
}

int fw_get_part_table(uint8_t* buf) {
  if (!nand_boot() && (flash_get_boot_flags() & 0xf0u) && ptb_get_dev_param()) return card_part_table(buf);
  if (!nand_boot()) {
    printk("Unknow boot source.");
    return -1;
  }
  const uint32_t pages = (FW_PART_TABLE_SIZE + FW_META_SIZE + g_geo.page_size - 1) / g_geo.page_size;
  align_buf a(pages * g_geo.page_size);
  if (!a.p) return FW_PART_E_NO_BUFFER;
  // Each good block of the partition holds a copy of the table with the
  // meta block behind it, written last: a copy whose meta block checks is
  // complete. The first complete copy wins; without one, the first block
  // that reads.
  int first_readable = -1;
  for (uint32_t b = g_geo.start[kPtbId]; b < g_geo.start[kPtbId] + g_geo.count[kPtbId]; ++b) {
    if (flash_ops.is_bad_block(b) != 0) continue;
    if (flash_ops.read(b, 0, pages, a.bytes(), NAND_XFER_MAIN_ECC) != 0) continue;
    if (meta_checks(a.bytes() + FW_PART_TABLE_SIZE)) {
      memcpy(buf, a.bytes(), FW_PART_TABLE_SIZE);
      return 0;
    }
    if (first_readable < 0) first_readable = static_cast<int>(b);
  }
  if (first_readable >= 0 &&
      flash_ops.read(static_cast<uint32_t>(first_readable), 0, pages, a.bytes(), NAND_XFER_MAIN_ECC) == 0) {
    memcpy(buf, a.bytes(), FW_PART_TABLE_SIZE);
    return 0;
  }
  memset(buf, 0xff, FW_PART_TABLE_SIZE);
  printk("Get ptb failed");
  return FW_PART_E_PTB_READ;
}

int fw_set_part_table(const uint8_t* in) {
  if (!nand_boot()) return FW_PART_E_PTB_WRITE;
  align_buf a(FW_PART_TABLE_SIZE + FW_META_SIZE);
  if (!a.p) return FW_PART_E_NO_BUFFER;
  uint8_t* t = a.bytes();
  memcpy(t, in, FW_PART_TABLE_SIZE);
  ptb_sanitize(t);
  // The meta block, right behind the table in its block.
  ptb_build_meta(t + FW_PART_TABLE_SIZE, g_geo.start, g_geo.count, g_part_str);
  // A copy in every good block of the partition, the last block first:
  // the first block, which readers take while its copy checks, is
  // rewritten only when a complete copy stands behind it, so a power cut
  // leaves the old table or the new one.
  const uint32_t first = g_geo.start[kPtbId], n = g_geo.count[kPtbId];
  // The bootstrap's copy behind it, found before the first block is erased.
  uint32_t at = 0;
  const uint32_t bst_pages = bst_copy_pages(&at);
  align_buf bst(bst_pages ? bst_pages * g_geo.page_size : g_geo.page_size);
  align_buf back(bst_pages ? bst_pages * g_geo.page_size : g_geo.page_size);
  if (!bst.p || !back.p) return FW_PART_E_NO_BUFFER;
  memset(bst.p, 0xff, bst_pages * g_geo.page_size);
  const bool carry = bst_pages != 0 && bst_to_carry(t, bst.bytes()) != 0;
  int written = 0;
  for (uint32_t k = n; k-- > 0;) {
    const uint32_t b = first + k;
    if (skip(flash_ops.is_bad_block(b))) continue;
    const int r = fw_prog_blocks_from_memory(t, FW_PART_TABLE_SIZE + FW_META_SIZE, b, 1, nullptr, nullptr);
    if (r == FW_PART_E_NO_BUFFER) return FW_PART_E_NO_BUFFER;
    if (r != 0) continue;
    ++written;
    // A copy that does not go in leaves the table whole: the block stays.
    if (carry && (flash_ops.program(b, at, bst_pages, bst.bytes(), NAND_XFER_MAIN_ECC) != 0 ||
                  flash_ops.read(b, at, bst_pages, back.bytes(), NAND_XFER_MAIN_ECC) != 0 ||
                  memcmp(back.p, bst.p, bst_pages * g_geo.page_size) != 0))
      printk("bst copy not written behind the ptb <block %d>", static_cast<int>(b));
  }
  // A block that failed was marked bad: readers pass over it.
  if (written == 0) {
    printk("Set ptb failed");
    return FW_PART_E_PTB_WRITE;
  }
  return 0;
}

int fw_prog_blocks_from_memory(const uint8_t* buf, uint32_t len, uint32_t start, uint32_t blocks,
                               fw_progress_fn progress, void* arg) {
  const uint32_t ps = g_geo.page_size;
  uint32_t rb = (len + 2047) / 2048 * 2048;
  if (rb < 2048) rb = 2048;
  align_buf back(rb > ps ? rb : ps), page(ps);
  if (!back.p || !page.p) return FW_PART_E_NO_BUFFER;
  uint32_t off = 0;
  for (uint32_t b = start; b < start + blocks && off < len; ++b) {
    const int t = flash_ops.is_bad_block(b);
    if (skip(t)) {
      fw_output_bad_block(b, t);
      continue;
    }
    const uint32_t begin = off;
    bool failed = false;
    if (flash_ops.erase(b) != 0) {
      printk("erase failed. <block %d>", static_cast<int>(b));
      printk("Try next block...");
      failed = true;
    }
    for (uint32_t p = 0; !failed && p < g_geo.pages_per_block && off < len; ++p) {
      // The last page is padded with 0xff.
      const uint32_t n = len - off < ps ? len - off : ps;
      memset(page.bytes(), 0xff, ps);
      memcpy(page.bytes(), buf + off, n);
      if (flash_ops.program(b, p, 1, page.bytes(), NAND_XFER_MAIN_ECC) != 0) {
        printk("program failed. <block %d, page %d>", static_cast<int>(b), static_cast<int>(p));
        failed = true;
      } else if (flash_ops.read(b, p, 1, back.bytes(), NAND_XFER_MAIN_ECC) != 0) {
        printk("read failed. <block %d, page %d>", static_cast<int>(b), static_cast<int>(p));
        failed = true;
      } else if (memcmp(back.bytes(), page.bytes(), ps) != 0) {
        printk("check failed. <block %d, page %d>", static_cast<int>(b), static_cast<int>(p));
        failed = true;
      } else {
        off += n;
      }
    }
    if (failed) {
      off = begin;
      if (flash_ops.mark_bad_block(b) < 0) {
        printk("Mark bad block failed while program firmware");
        return FW_PART_E_BLOCKS;
      }
      continue;
    }
    if (progress) progress(off >= len ? 100 : static_cast<int>(static_cast<uint64_t>(off) * 100 / len), arg);
  }
  return off >= len ? 0 : FW_PART_E_BLOCKS;
}

void fw_part_set_next_bootstrap(const uint8_t* image, uint32_t len) {
  g_bst_next_len = image && len <= kBstBytes ? len : 0;
  memset(g_bst_next, 0xff, kBstBytes);
  if (g_bst_next_len) memcpy(g_bst_next, image, len);
}

int fw_part_has_copies(uint32_t id) {
  return (id == FW_PART_BLD || id == FW_PART_HAL || id == FW_PART_PRI) && id < FW_PART_FIRMWARE &&
         g_geo.count[id] >= 2 && nand_boot();
}

void fw_part_copy_range(uint32_t id, uint32_t copy, uint32_t* start, uint32_t* count) {
  fw_get_part_size(id, start, count);
  if (!fw_part_has_copies(id)) {
    if (copy != 0) *start = *count = 0;
    return;
  }
  const uint32_t half = *count / 2;
  if (copy == 0) {
    *count = half;
  } else {
    *start += half;
    *count -= half;
  }
}

int fw_part_blocks_crc(uint32_t start, uint32_t count, uint32_t len, uint32_t* crc) {
  const uint32_t bs = g_geo.page_size * g_geo.pages_per_block;
  if (bs == 0) return -1;
  align_buf b(bs);
  if (!b.p) return FW_PART_E_NO_BUFFER;
  uint32_t c = 0xffffffffu, done = 0;
  for (uint32_t blk = start; blk < start + count && done < len; ++blk) {
    if (flash_ops.is_bad_block(blk) != 0) continue;
    const uint32_t n = len - done < bs ? len - done : bs;
    const uint32_t pages = (n + g_geo.page_size - 1) / g_geo.page_size;
    if (flash_ops.read(blk, 0, pages, b.bytes(), NAND_XFER_MAIN_ECC) != 0) return -1;
    c = crc32_update(b.p, n, c);
    done += n;
  }
  if (done < len) return -1;
  *crc = crc32_finish(c);
  return 0;
}

int fw_part_current_copy(uint32_t id, const uint8_t* entry, uint32_t* start, uint32_t* count) {
  fw_get_part_size(id, start, count);
  const uint32_t len = load_le32(entry + 12);
  if (load_le32(entry + 24) != FW_PTB_MAGIC || len == 0 || len == 0xffffffffu) return -1;
  // Copy 0 is read from the partition's first block on, as the flash
  // programmer wrote a single copy; copy 1 from the middle.
  const uint32_t copies = fw_part_has_copies(id) && (load_le32(entry + 20) & FW_PART_FLAG_OOB) == 0 ? 2 : 1;
  for (uint32_t c = 0; c < copies; ++c) {
    uint32_t s = *start, n = *count;
    if (c == 1) fw_part_copy_range(id, 1, &s, &n);
    uint32_t crc = 0;
    if (fw_part_blocks_crc(s, n, len, &crc) == 0 && crc == load_le32(entry)) {
      *start = s;
      *count = n;
      return static_cast<int>(c);
    }
  }
  return -1;
}

int fw_erase_partition(uint32_t id) {
  uint32_t start = 0, count = 0;
  fw_get_part_size(id, &start, &count);
  if (count == 0) return -1;
  int r = 0;
  for (uint32_t b = start; b < start + count; ++b) {
    const int t = flash_ops.is_bad_block(b);
    if (skip(t)) {
      fw_output_bad_block(b, t);
      r = t;
      continue;
    }
    r = flash_ops.erase_raw(b);
    if (r != 0) printk("erase failed. <block %d>", static_cast<int>(b));
  }
  if (r == 0) {
    align_buf a(FW_PART_TABLE_SIZE);
    if (!a.p) {
      r = FW_PART_E_NO_BUFFER;
    } else {
      // A table that cannot be read is not written back: its other entries
      // and the boot command line would be lost.
      const int g = fw_get_part_table(a.bytes());
      if (g < 0) {
        printk("Can't get ptb, erase it");
        r = g;
      } else {
        memset(a.bytes() + FW_PTB_ENTRY_SIZE * id, 0xff, FW_PTB_ENTRY_SIZE);
        r = fw_set_part_table(a.bytes());
        if (r < 0) printk("Unable to update ptb while erase %s", g_part_str[id]);
      }
    }
  }
  printk("erase %s done", g_part_str[id]);
  return r;
}

}  // extern "C"
