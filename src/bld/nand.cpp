// The boot loader's NAND driver: the chip probed by its ID through the
// flash controller (and the banks that answer with it), pages read and
// programmed polled through the controller's FIFO and DMA channel 0 of the
// second DMA controller, with the controller's ECC; spare areas through
// one DMA descriptor; blocks erased; the firmware partitions laid out from
// the built-in sizes (or the layout stored behind the partition table),
// bad blocks skipped; the partition table read and written back.
#include "src/bld/bld.h"

#include <string.h>
#include "src/arch/soc_map.h"

#include "src/arch/arch.h"
#include "src/fio/nand/nand_chip_table.h"
#include "src/fio/nand/ptb_image.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kFioCtrl = BLD_FIO + 0x000, kFioDmaCtrl = BLD_FIO + 0x080, kFioDmaAddr = BLD_FIO + 0x084;
constexpr uint32_t kFioDmaStatus = BLD_FIO + 0x08c, kNandCtrl = BLD_FIO + 0x120, kNandCmd = BLD_FIO + 0x124;
constexpr uint32_t kNandStatus = BLD_FIO + 0x140, kNandId = BLD_FIO + 0x144, kNandDone = BLD_FIO + 0x150;
constexpr uint32_t kNandCe = BLD_FIO + 0x154;  // bit 0: chip enables 1-3 driven
constexpr uint32_t kDmaCtrl = BLD_DMA1 + 0x300, kDmaSrc = BLD_DMA1 + 0x304, kDmaDst = BLD_DMA1 + 0x308;
constexpr uint32_t kDmaStatus = BLD_DMA1 + 0x30c, kDmaDesc = BLD_DMA1 + 0x380, kDmaPending = BLD_DMA1 + 0x3f0;
constexpr uint32_t kDmaDone = 1u << 24, kDmaFault = 1u << 25, kDmaEcc = 1u << 26;
// Areas: the spare only; the main area with the check codes (the spare
// mode in bits 18-19 for a read, in bits 16-17 for a program).
constexpr uint32_t kAreaSpare = 3u << 26, kAreaEcc = (1u << 26) | (1u << 18), kAreaEccProgram = (1u << 26) | (1u << 16);
// Every completion wait is bounded: a controller that never answers fails
// the read instead of hanging the boot (each poll is a bus access).
constexpr uint32_t kPolls = 200000;
constexpr uint32_t kBuf = 0xc0f00000u;  // a page bounce buffer above the loader's memory (8 KiB)
// Where the DMA engine reads the spare-area descriptor: the copy of
// G_fio_dmadesc in DRAM behind the bounce buffer.
constexpr uint32_t kDescAt = kBuf + 0x2000u;
constexpr uint32_t kTableBytes = 4096, kMetaBytes = 2048;
// The built-in partition sizes in bytes (index order, bst to adc).
constexpr uint32_t kPartSizes[PART_FIRMWARE] = {0x800, 0x40000,  0x80000,  0x40000, 0, 0x600000, 0, 0,
                                                0,     0xf00000, 0x500000, 0,       0, 0,        0};
constexpr uint32_t kWritePin = 39;  // NAND write enable: high only while programming or erasing
constexpr uint32_t kBankPins[3] = {47, 52, 53};
constexpr uint32_t kGpio1 = SOC_PHYS(SOC_GPIO1_BASE);  // the bank of the extra chip enables

// The table copy of block b (the table and the meta block behind it) into
// out, page by page.
bool read_copy(uint32_t b, uint8_t* out, uint32_t pages) {
  uint8_t page[4096];
  const uint32_t ps = g_flnand.page_size, size = kTableBytes + kMetaBytes;
  if (ps > sizeof page) return false;
  for (uint32_t p = 0; p < pages; ++p) {
    if (nand_read_pages(b, p, 1, page) != 0) return false;
    const uint32_t at = p * ps;
    memcpy(out + at, page, at + ps <= size ? ps : size - at);
  }
  return true;
}

// The bootstrap a table write carries: block 0's when it is the one the
// table's entry 0 names, else a table block's copy of it (from page at).
constexpr uint32_t kBstBytes = 2048;
bool bst_checks(uint32_t block, uint32_t page, const uint8_t* entry, uint8_t* out) {
  const uint32_t len = load_le32(entry + 12), ps = g_flnand.page_size;
  if (load_le32(entry + 24) != 0x8732dfe6u || len == 0 || len > kBstBytes || nand_is_bad_block(block)) return false;
  for (uint32_t p = 0; p < kBstBytes / ps; ++p)
    if (nand_read_pages(block, page + p, 1, out + p * ps) != 0) return false;
  return crc32(out, len) == load_le32(entry);
}
bool bst_to_carry(const uint8_t* table, uint8_t* out, uint32_t at) {
  if (g_flnand.nblk[PART_BST] != 0 && bst_checks(g_flnand.sblk[PART_BST], 0, table, out)) return true;
  for (uint32_t b = g_flnand.sblk[PART_PTB]; b < g_flnand.sblk[PART_PTB] + g_flnand.nblk[PART_PTB]; ++b)
    if (bst_checks(b, at, table, out)) return true;
  return false;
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

// The chip's answer to a program or erase just made: 0, or -1 when its
// status reports the operation failed (or the status is not read).
int program_status(void) {
  if (command(0xc, 0) != 0) return -1;
  return (reg_read32(kNandStatus) & 1u) ? -1 : 0;
}

// n bytes between flash byte address addr and DRAM at buf (area bits as
// given), read or programmed: 0, or -1 for a fault, an uncorrectable page,
// a failed program or no answer. The DMA channel moves them by the
// descriptor at desc when it is not 0, else as one transfer.
int transfer(uint32_t addr, uint32_t buf, uint32_t n, uint32_t area, bool program, uint32_t desc = 0) {
  reg_write32(kNandDone, 0);
  reg_write32(kFioDmaStatus, 0);
  if (program)
    clean_d_cache(buf, n);
  else
    clean_flush_d_cache(buf, n);
  if (program) gpio_set(kWritePin);
  reg_write32(kDmaStatus, 0);
  if (desc) {
    reg_write32(kDmaDesc, desc);
    reg_write32(kDmaCtrl, 0xc0000000u);
  } else {
    reg_write32(kDmaSrc, program ? buf : BLD_FIO_FIFO);
    reg_write32(kDmaDst, program ? BLD_FIO_FIFO : buf);
    reg_write32(kDmaCtrl, (program ? 0x9e800000u : 0xae800000u) | n);
  }
  reg_write32(kFioDmaAddr, addr);
  reg_write32(kFioDmaCtrl, (program ? 0xc6800000u : 0x86800000u) | n);
  reg_write32(kNandCtrl, (1u << 10) | area);
  reg_write32(kNandCmd, (addr & ~0xfu) | (program ? 0xf : 0xe));
  bool ok = wait_bit(kDmaPending, 1);
  reg_write32(kDmaStatus, 0);
  ok = wait_bit(kNandDone, 1) && ok;
  reg_write32(kNandDone, 0);
  ok = wait_bit(kFioDmaStatus, kDmaDone) && ok;
  const uint32_t st = reg_read32(kFioDmaStatus);
  reg_write32(kFioDmaStatus, 0);
  if (program) gpio_clr(kWritePin);
  if (st & (kDmaFault | kDmaEcc)) ok = false;
  if (!program) flush_d_cache_region(buf & ~31u, (n + (buf & 31u) + 31u) & ~31u);
  if (ok && program) ok = program_status() == 0;
  return ok ? 0 : -1;
}

// A transfer of pages within one block: page < pages per block,
// 1 <= count and page + count <= pages per block, a buffer.
bool pages_ok(uint32_t page, uint32_t count, const void* buf, const char* what) {
  const uint32_t ppb = g_flnand.pages_per_block;
  if (buf && page < ppb && count >= 1 && count <= ppb && page + count <= ppb) return true;
  uart_putstr("ERR: parameter error in ");
  uart_putstr(what);
  uart_putstr("()\r\n");
  return false;
}

uint32_t page_addr(uint32_t block, uint32_t page) { return addr_from_block_page(block, page); }

void default_layout(void) {
  uint32_t next = 0;
  for (uint32_t i = 0; i < PART_FIRMWARE; ++i) {
    const uint32_t n = (get_part_size(i) + g_flnand.block_size - 1) / g_flnand.block_size;
    g_flnand.sblk[i] = n ? next : 0;
    g_flnand.nblk[i] = n;
    next += n;
  }
}

}  // namespace

extern "C" {

flnand g_flnand;
fio_dmadesc G_fio_dmadesc;

uint32_t get_part_size(uint32_t index) { return index < PART_FIRMWARE ? kPartSizes[index] : 0; }

uint32_t addr_from_block_page(uint32_t block, uint32_t page) {
  if (g_flnand.page_size != 512 && g_flnand.page_size != 2048) return 0xffffffffu;
  return (block * g_flnand.pages_per_block + page) * g_flnand.page_size;
}

int nand_reset(void) {
  // The write enable stays low (the chip protected) but while a program or
  // an erase runs.
  gpio_config_sw_out(kWritePin);
  gpio_clr(kWritePin);
  return command(0x2, 0);
}

int nand_probe_banks(uint32_t id, const nand_chip_rec* r) {
  if (!r || r->page_size == 0) return 0;
  // The extra chip enables: their pins to the controller, the controller
  // driving them; both put back afterwards.
  const uint32_t afsel = reg_read32(kGpio1 + 0x18), mask = reg_read32(kGpio1 + 0x28), data = reg_read32(kGpio1);
  const uint32_t ce = reg_read32(kNandCe);
  for (uint32_t pin : kBankPins) gpio_config_hw(pin);
  reg_write32(kNandCe, ce | 1u);
  int banks = 0;
  for (uint32_t j = 0; j < 4; ++j) {
    // Each bank's first page: banks follow each other, blocks per bank apart.
    const uint64_t addr = uint64_t(j) * r->geometry[2] * r->pages_per_block * r->page_size;
    reg_write32(kNandDone, 0);
    reg_write32(kNandCtrl, (1u << 10) | uint32_t(addr >> 32) << 28);
    reg_write32(kNandCmd, (uint32_t(addr) & ~0xfu) | 0xa);
    const bool ok = wait_bit(kNandDone, 1);
    reg_write32(kNandDone, 0);
    if (!ok || reg_read32(kNandId) != id) break;
    ++banks;
  }
  reg_write32(kNandCtrl, 1u << 10);
  reg_write32(kNandCe, ce);
  reg_write32(kGpio1 + 0x18, afsel);
  reg_write32(kGpio1 + 0x28, mask);
  reg_write32(kGpio1, data);
  return banks;
}

int nand_init(void) {
  memset(&g_flnand, 0, sizeof g_flnand);
  reg_write32(kFioCtrl, 1);
  if (command(0x2, 0) != 0 || command(0xa, 0) != 0) return -1;
  const uint32_t id = reg_read32(kNandId);
  const nand_chip_rec* r = nullptr;
  for (int i = 0; G_nand_db[i] && !r; ++i)
    if (nand_chip_id(G_nand_db[i]) == id) r = G_nand_db[i];
  int banks = -1;
  if (r && (id == 0xecd35195u || id == 0xecdcc115u)) {
    // Parts of one, two and four dies share these IDs: the banks that
    // answer choose the record with as many dies, else the one-die record.
    banks = nand_probe_banks(id, r);
    const nand_chip_rec* one = nullptr;
    r = nullptr;
    for (int i = 0; G_nand_db[i] && !r; ++i) {
      if (nand_chip_id(G_nand_db[i]) != id) continue;
      if (G_nand_db[i]->banks == static_cast<uint32_t>(banks)) r = G_nand_db[i];
      if (!one && G_nand_db[i]->banks == 1) one = G_nand_db[i];
    }
    if (!r) r = one;
  }
  for (int i = 0; G_nand_db[i] && !r && banks < 0; ++i)
    if ((nand_chip_id(G_nand_db[i]) >> 16) == (id >> 16)) r = G_nand_db[i];
  if (!r || r->page_size == 0 || r->pages_per_block == 0) return -1;
  g_flnand.id = id;
  g_flnand.banks = static_cast<uint32_t>(banks >= 0 ? banks : nand_probe_banks(id, r));
  if (g_flnand.banks == 0) return -1;
  g_flnand.page_size = r->page_size;
  g_flnand.spare_size = r->spare_size;
  g_flnand.pages_per_block = r->pages_per_block;
  g_flnand.block_size = r->page_size * r->pages_per_block;
  g_flnand.blocks = r->geometry[2] * g_flnand.banks;
  default_layout();
  return 0;
}

// The block's state from the mark bytes of pages 0-3: 0 good, 1 the
// maker's mark (pages 0 and 1) or unreadable, 2 this software's mark
// (pages 2 and 3: a late developed bad block).
int nand_is_bad_block(uint32_t block) {
  const uint32_t at = g_flnand.page_size == 512 ? 5 : 0;
  const uint8_t* spare = static_cast<const uint8_t*>(dram_ptr(kBuf));
  for (uint32_t p = 0; p < 4; ++p) {
    if (transfer(page_addr(block, p), kBuf, g_flnand.spare_size, kAreaSpare, false) != 0 || !spare) {
      uart_putstr("check bad block failed >> read spare data error.\r\n");
      return 1;
    }
    if (spare[at] != 0xff) return p < 2 ? 1 : 2;
  }
  return 0;
}

int nand_read_pages(uint32_t block, uint32_t page, uint32_t pages, uint8_t* dst) {
  if (!pages_ok(page, pages, dst, "nand_read_pages")) return -1;
  for (uint32_t i = 0; i < pages; ++i) {
    if (transfer(page_addr(block, page + i), kBuf, g_flnand.page_size, kAreaEcc, false) != 0) return -1;
    memcpy(dst + i * g_flnand.page_size, dram_ptr(kBuf), g_flnand.page_size);
  }
  return 0;
}

int nand_read_pages_raw(uint32_t block, uint32_t page, uint32_t pages, uint8_t* dst) {
  if (!pages_ok(page, pages, dst, "nand_read_pages")) return -1;
  for (uint32_t i = 0; i < pages; ++i) {
    if (transfer(page_addr(block, page + i), kBuf, g_flnand.page_size, 0, false) != 0) return -1;
    memcpy(dst + i * g_flnand.page_size, dram_ptr(kBuf), g_flnand.page_size);
  }
  return 0;
}

int nand_prog_pages(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* src) {
  if (!pages_ok(page, pages, src, "nand_prog_pages")) return -1;
  for (uint32_t i = 0; i < pages; ++i) {
    memcpy(dram_ptr(kBuf), src + i * g_flnand.page_size, g_flnand.page_size);
    if (transfer(page_addr(block, page + i), kBuf, g_flnand.page_size, kAreaEccProgram, true) != 0) return -1;
  }
  return 0;
}

// Spare areas of count pages through the one descriptor.
static int spare_transfer(uint32_t block, uint32_t page, uint32_t count, uint8_t* buf, bool program) {
  const uint32_t n = count * g_flnand.spare_size;
  if (program) memcpy(dram_ptr(kBuf), buf, n);
  const uint32_t desc = kDescAt;
  G_fio_dmadesc = {program ? kBuf : BLD_FIO_FIFO,
                   program ? BLD_FIO_FIFO : kBuf,
                   0,
                   desc + 24,
                   n,
                   program ? 0x1710003u : 0x1b10003u,
                   0};
  // The engine reads the descriptor from DRAM: its words in their order.
  const uint32_t w[7] = {G_fio_dmadesc.src,    G_fio_dmadesc.dst,  G_fio_dmadesc.next,  G_fio_dmadesc.rpt,
                         G_fio_dmadesc.xfrcnt, G_fio_dmadesc.ctrl, G_fio_dmadesc.status};
  for (uint32_t i = 0; i < 7; ++i) reg_write32(desc + 4 * i, w[i]);
  if (transfer(page_addr(block, page), kBuf, n, kAreaSpare, program, desc) != 0) return -1;
  G_fio_dmadesc.status = reg_read32(desc + 24);
  if (!program) memcpy(buf, dram_ptr(kBuf), n);
  return 0;
}

int nand_read_spare(uint32_t block, uint32_t page, uint32_t count, uint8_t* dst) {
  if (!pages_ok(page, count, dst, "nand_read_spare")) return -1;
  return spare_transfer(block, page, count, dst, false);
}

int nand_prog_spare(uint32_t block, uint32_t page, uint32_t count, const uint8_t* src) {
  if (!pages_ok(page, count, src, "nand_prog_spare")) return -1;
  return spare_transfer(block, page, count, const_cast<uint8_t*>(src), true);
}

int nand_erase_block(uint32_t block) {
  gpio_set(kWritePin);
  const int rc = command(0x9, page_addr(block, 0));
  gpio_clr(kWritePin);
  const uint32_t st = reg_read32(kFioDmaStatus);
  if (rc != 0 || (st & (kDmaFault | kDmaEcc))) return -1;
  return program_status();
}

int nand_read(uint32_t block, uint32_t page, uint32_t count, uint8_t* dst) {
  if (!dst || g_flnand.page_size == 0 || page >= g_flnand.pages_per_block) {
    uart_putstr("ERR: parameter error in nand_read()\r\n");
    return -1;
  }
  int skipped = 0;
  while (count > 0) {
    while (block < g_flnand.blocks && nand_is_bad_block(block)) {
      ++block;
      ++skipped;
    }
    if (block >= g_flnand.blocks) return -1;
    const uint32_t left = g_flnand.pages_per_block - page, n = count < left ? count : left;
    if (nand_read_pages(block, page, n, dst) != 0) return -1;
    dst += n * g_flnand.page_size;
    count -= n;
    page = 0;
    ++block;
  }
  return skipped;
}

int nand_read_run(uint8_t* dst, uint32_t first, uint32_t count, uint32_t len) {
  const uint32_t ps = g_flnand.page_size;
  if (ps == 0) return -1;
  uint32_t done = 0;
  for (uint32_t b = first; b < first + count && b < g_flnand.blocks && done < len; ++b) {
    if (nand_is_bad_block(b)) continue;
    for (uint32_t p = 0; p < g_flnand.pages_per_block && done < len; ++p) {
      if (transfer(page_addr(b, p), kBuf, ps, kAreaEcc, false) != 0) return -1;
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
  if (rct_boot_from() & 0xf0) return sm_get_part_table(table);
  memset(table, 0xff, PTB_SIZE);
  if (g_flnand.block_size == 0) return -1;
  default_layout();
  static uint8_t blk[kTableBytes + kMetaBytes];
  const uint32_t pages = (sizeof blk + g_flnand.page_size - 1) / g_flnand.page_size;
  if (pages * g_flnand.page_size > g_flnand.block_size) return -1;
  // Each good block of the table partition holds a copy with the meta
  // block behind it, written last: the first copy whose meta block checks
  // is whole (and brings the layout); without one, the first that reads.
  int readable = -1;
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t b = g_flnand.sblk[PART_PTB]; b < g_flnand.sblk[PART_PTB] + g_flnand.nblk[PART_PTB]; ++b) {
      if (pass == 1 && static_cast<int>(b) != readable) continue;
      if (nand_is_bad_block(b) || !read_copy(b, blk, pages)) continue;
      const uint8_t* mb = blk + kTableBytes;
      const bool whole = ptb_meta_checks(mb) != 0;
      if (pass == 0 && !whole) {
        if (readable < 0) readable = static_cast<int>(b);
        continue;
      }
      memcpy(table, blk, PTB_SIZE);
      if (whole) {
        for (uint32_t i = 0; i < PART_FIRMWARE; ++i) {
          g_flnand.sblk[i] = load_le32(mb + 16 * i);
          g_flnand.nblk[i] = load_le32(mb + 16 * i + 4);
        }
      }
      return 0;
    }
    if (readable < 0) break;
  }
  return -1;
}

int flprog_set_part_table(const uint8_t* table) {
  if (rct_boot_from() & 0xf0) return sm_set_part_table(table);
  static uint8_t blk[kTableBytes + kMetaBytes];
  static uint8_t back[kTableBytes + kMetaBytes];
  const uint32_t ps = g_flnand.page_size;
  const uint32_t pages = ps ? sizeof blk / ps : 0;
  if (ps == 0 || sizeof blk % ps != 0 || sizeof blk > g_flnand.block_size) {
    uart_putstr("Set ptb failed\r\n");
    return -8;
  }
  memcpy(blk, table, PTB_SIZE);
  // Device parameters and entries without their magic get the defaults;
  // the meta block with the layout goes behind the table.
  ptb_sanitize(blk);
  ptb_build_meta(blk + kTableBytes, g_flnand.sblk, g_flnand.nblk, g_part_name);
  // A copy in every good block of the partition, the last block first and
  // each read back: the first block, which readers take while its copy
  // checks, is rewritten only with a whole copy behind it, so a power cut
  // leaves the old table or the new one.
  int written = 0;
  const uint32_t first = g_flnand.sblk[PART_PTB];
  // The bootstrap's copy in the last 2 KiB of each table block (the boot
  // ROM's second place) goes along, found before the first erase.
  static uint8_t bst[kBstBytes];
  const uint32_t bst_pages = kBstBytes / ps, bst_at = g_flnand.pages_per_block - bst_pages;
  const bool carry = kBstBytes % ps == 0 && g_flnand.pages_per_block > bst_pages && bst_to_carry(blk, bst, bst_at);
  for (uint32_t k = g_flnand.nblk[PART_PTB]; k-- > 0;) {
    const uint32_t b = first + k;
    if (nand_is_bad_block(b) || nand_erase_block(b) != 0) continue;
    bool ok = true;
    for (uint32_t p = 0; p < pages && ok; ++p) ok = nand_prog_pages(b, p, 1, blk + p * ps) == 0;
    if (ok && read_copy(b, back, pages) && memcmp(back, blk, sizeof blk) == 0) ++written;
    for (uint32_t p = 0; ok && carry && p < bst_pages; ++p) ok = nand_prog_pages(b, bst_at + p, 1, bst + p * ps) == 0;
  }
  if (written == 0) {
    uart_putstr("Set ptb failed\r\n");
    return -8;
  }
  return 0;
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
  out->magic = load_le32(d + 1200);
}

void ptb_part_get(const uint8_t* table, uint32_t index, ptb_part* out) {
  ptb_part_parse(table + PTB_ENTRY_SIZE * index, out);
}

}  // extern "C"
