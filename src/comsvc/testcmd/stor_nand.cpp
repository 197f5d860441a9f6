/*
 * Exercises the raw NAND driver by calling the device's operation table directly, destroying what
 * the tested blocks held. nand_test_cmd parses the interleave argument; nand_lowlevel_test then
 * checks the page layout, fills g_ctx, takes three pool buffers and runs the sub-tests in turn. A
 * typical sub-test erases, programs from wbuf or sbuf, reads back into rbuf and compares. All of
 * them share g_ctx and its buffers, so two runs must not overlap, and each sub-test does its own
 * erase because the one before may leave data behind.
 */
#include "src/comsvc/testcmd/stor_nand.h"

#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/comsvc/shell/shell.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_ecc.h"

namespace {

constexpr ID kPool = 1;
// The two blocks must be neighbours: auto_status_test programs across the end of the first into
// the second.
constexpr uint32_t kBlocks[2] = {1022u, 1023u};
constexpr uint32_t kSector = 512u;
constexpr uint32_t kChunk = 16u;  // spare bytes that go with one sector

// Area and ECC selectors of the host operations.
constexpr uint32_t kMain = NAND_XFER_MAIN, kMainEcc = NAND_XFER_MAIN_ECC, kSpare = NAND_XFER_SPARE,
                   kSpareEcc = NAND_XFER_SPARE_CHK;

// The controller's check bytes are the software code with bytes 0 and 1
// inverted and the two half-parity bits of byte 2 kept.
constexpr uint8_t kHwEccXor[3] = {0xffu, 0xffu, 0xfcu};

// The test context, filled at the start of each run and read by every
// sub-test.
struct nand_test_ctx {
  nand_device* nand_dev;  // the device every operation is called on
  // page_size spans all banks, since nand_lowlevel_test divides it by the bank count to get one
  // chip's page.
  uint32_t page_size, spare_size, blocks_per_bank, pages_per_block;
  uint32_t block_buf_size, spare_buf_size;
  // wbuf holds the main-area pattern and sbuf the spare pattern, one block's worth each. rbuf is
  // scratch for both areas and therefore has the larger, main-area size.
  uint8_t *wbuf, *rbuf, *sbuf;
  int large_page;
  uint32_t banks;
  uint8_t intlve;
};

nand_test_ctx g_ctx;

// A byte address counted in main-area bytes only; spare operations use the same address as their
// page. With 2048-byte pages and 64 pages a block, block 1022 page 3 is 65411 * 2048 = 133961728.
uint32_t page_addr(uint32_t block, uint32_t page) { return g_ctx.page_size * (block * g_ctx.pages_per_block + page); }

int erase(uint32_t block) { return g_ctx.nand_dev->ops->erase(g_ctx.nand_dev, 0, page_addr(block, 0), g_ctx.intlve); }

// Status bit 0 of the last erase or program at this block.
bool failed(uint32_t block) {
  uint32_t st = 0;
  g_ctx.nand_dev->ops->read_status(g_ctx.nand_dev, 0, page_addr(block, 0), &st);
  return (st & NAND_STATUS_FAIL) != 0;
}

// len counts bytes of the chosen area. The ecc number goes with the area: 2 with kMainEcc, 1 with
// kSpareEcc and 0 with kMain or kSpare.
int program(uint32_t block, uint32_t page, const void* buf, uint32_t len, uint32_t area, uint32_t ecc) {
  return g_ctx.nand_dev->ops->program(g_ctx.nand_dev, 0, page_addr(block, page), buf, len, area, ecc, g_ctx.intlve);
}

// Reads into buf after clearing it to 0.
int read(uint32_t block, uint32_t page, void* buf, uint32_t len, uint32_t area, uint32_t ecc) {
  // Without the clearing, a read that moved nothing could pass the compare on data left in rbuf by
  // the previous block. The expected data must therefore not live in buf.
  memset(buf, 0, len);
  return g_ctx.nand_dev->ops->read(g_ctx.nand_dev, 0, page_addr(block, page), buf, len, area, ecc, g_ctx.intlve);
}

// The verdict comes from the chip's status rather than the call's result, so the status has to be
// read before another erase or program is issued.
bool erase_ok(uint32_t block) {
  erase(block);
  if (failed(block)) {
    test_printf("bad block %d\n", static_cast<int>(block));
    return false;
  }
  return true;
}

bool program_ok(uint32_t block, uint32_t page, const void* buf, uint32_t len, uint32_t area, uint32_t ecc) {
  program(block, page, buf, len, area, ecc);
  if (failed(block)) {
    test_printf("bad block %d\n", static_cast<int>(block));
    return false;
  }
  return true;
}

int result(bool ok, const char* good, const char* bad) {
  test_printf("%s", ok ? good : bad);
  return ok ? 0 : -1;
}

int main_only_test() {
  test_printf("nand_main_only_test\n");
  bool ok = true;
  for (uint32_t b : kBlocks) {
    // One call covers the whole block with ECC off. A block that fails to erase or program is
    // reported and skipped, and does not change the result; only a data mismatch does.
    if (!erase_ok(b) || !program_ok(b, 0, g_ctx.wbuf, g_ctx.block_buf_size, kMain, 0)) continue;
    read(b, 0, g_ctx.rbuf, g_ctx.block_buf_size, kMain, 0);
    if (memcmp(g_ctx.wbuf, g_ctx.rbuf, g_ctx.block_buf_size) != 0) ok = false;
  }
  return result(ok, "nand_main_only_test successful\n", "nand_main_only_test fail\n");
}

int main_ecc_test1() {
  test_printf("nand_main_ecc_test1 with access page by page\n");
  bool ok = true;
  const uint32_t ps = g_ctx.page_size;
  for (uint32_t b : kBlocks) {
    if (!erase_ok(b)) continue;
    for (uint32_t p = 0; p < g_ctx.pages_per_block; ++p) {
      // Each page gets its own stretch of wbuf, so data landing on the wrong page shows in the
      // compare. A program failure ends this block and the loop goes on with the next.
      if (!program_ok(b, p, g_ctx.wbuf + p * ps, ps, kMainEcc, 2)) break;
      read(b, p, g_ctx.rbuf + p * ps, ps, kMainEcc, 2);
      if (memcmp(g_ctx.wbuf + p * ps, g_ctx.rbuf + p * ps, ps) != 0) ok = false;
    }
  }
  return result(ok, "nand_main_ecc_test1 page by page access successful\n",
                "nand_main_ecc_test1 page by page access fail\n");
}

int main_ecc_test2() {
  test_printf("nand_main_ecc_test2 with continuous access\n");
  bool ok = true;
  for (uint32_t b : kBlocks) {
    // Same data and ECC mode as the page-by-page test, but in a single call, so the driver itself
    // has to step from page to page.
    if (!erase_ok(b) || !program_ok(b, 0, g_ctx.wbuf, g_ctx.block_buf_size, kMainEcc, 2)) continue;
    read(b, 0, g_ctx.rbuf, g_ctx.block_buf_size, kMainEcc, 2);
    if (memcmp(g_ctx.wbuf, g_ctx.rbuf, g_ctx.block_buf_size) != 0) ok = false;
  }
  return result(ok, "nand_main_ecc_test2 continuous access successful\n",
                "nand_main_ecc_test2 continuous access fail\n");
}

// Offset of the 3 main-data check bytes within a sector's spare chunk.
uint32_t ecc_at() { return g_ctx.large_page ? 8u : 6u; }
// 4 for a 2048-byte page, 1 for a 512-byte page, multiplied by the bank count when banks are
// interleaved.
uint32_t sectors_per_page() { return g_ctx.page_size / kSector; }

// The stored check bytes of every sector of page p (spare bytes in sp)
// against the code of the data written there.
bool main_codes_match(uint32_t p, const uint8_t* sp) {
  // Valid only if page p was programmed from the same page of wbuf with ECC on. sp must hold 16
  // spare bytes for each sector.
  for (uint32_t s = 0; s < sectors_per_page(); ++s) {
    uint8_t code[3];
    nand_ecc512(g_ctx.wbuf + p * g_ctx.page_size + s * kSector, code);
    const uint8_t* stored = sp + s * kChunk + ecc_at();
    // A code byte 0 of 0x12 must be stored as 0xed. In byte 2 the mask 0xfc flips the upper six
    // bits, so 0x0f must be stored as 0xf3.
    for (int i = 0; i < 3; ++i)
      if (static_cast<uint8_t>(stored[i] ^ code[i]) != kHwEccXor[i]) return false;
  }
  return true;
}

// Meant for differences: unsigned subtraction of two readings stays right when the 32-bit count
// wraps in between.
uint32_t now_ms() {
  SYSTIM t = {0, 0};
  const ER r = get_tim(&t);
  if (r != E_OK) test_printf("get_tim failed (%d)\n", static_cast<int>(r));
  return t.ltime;
}

int spare_test() {
  test_printf("nand_spare_test page by page\n");
  const uint32_t b = kBlocks[0], ss = g_ctx.spare_size;
  // The main area goes first with ECC on, so that the controller's check bytes are already in the
  // spare area when the loop rewrites it.
  bool ok = erase_ok(b) && program_ok(b, 0, g_ctx.wbuf, g_ctx.block_buf_size, kMainEcc, 2);
  if (ok) {
    const uint32_t t0 = now_ms();
    // Five bytes cover the 3 main check bytes and the 2 spare code bytes after them: 8 to 12 on
    // large pages, 6 to 10 on small ones.
    const uint32_t from = g_ctx.large_page ? 8u : 6u, n = 5u;
    for (uint32_t p = 0; p < g_ctx.pages_per_block; ++p) {
      uint8_t* sp = g_ctx.sbuf + p * ss;
      read(b, p, g_ctx.rbuf, ss, kSpare, 0);
      // Programming can only turn ones into zeros, so the check bytes already on the chip are
      // copied into the pattern and written back unchanged; other values would corrupt them. This
      // alters sbuf for good, and the later spare tests write it in that state.
      for (uint32_t c = 0; c + kChunk <= ss; c += kChunk) memcpy(sp + c + from, g_ctx.rbuf + c + from, n);
      program(b, p, sp, ss, kSpare, 0);
      read(b, p, g_ctx.rbuf, ss, kSpare, 0);
      if (memcmp(sp, g_ctx.rbuf, ss) != 0 || !main_codes_match(p, g_ctx.rbuf)) ok = false;
    }
    // The span includes the reads and compares of the loop. With 64 pages of 64 spare bytes, 4 KB
    // in 20 ms prints as 200 KB/sec.
    const uint32_t ms = now_ms() - t0;
    test_printf("spare buffer write time : %d msec\n", static_cast<int>(ms));
    // A run shorter than the clock's tick has no figure to give.
    const double kb = static_cast<double>(g_ctx.pages_per_block * ss) / 1024.0;
    test_printf("write throughput : %f KB/sec\n", ms ? kb / (static_cast<double>(ms) / 1000.0) : 0.0);
  }
  return result(ok, "nand_spare_test successful\n", "nand_spare_test fail\n");
}

int continuous_spare_test() {
  test_printf("nand_continuous_spare_test\n");
  bool ok = true;
  for (uint32_t b : kBlocks) {
    // The spare areas lie back to back in sbuf, spare_size bytes a page. The main area stays
    // erased here, so there are no check bytes to preserve.
    if (!erase_ok(b) || !program_ok(b, 0, g_ctx.sbuf, g_ctx.spare_buf_size, kSpare, 0)) continue;
    read(b, 0, g_ctx.rbuf, g_ctx.spare_buf_size, kSpare, 0);
    if (memcmp(g_ctx.sbuf, g_ctx.rbuf, g_ctx.spare_buf_size) != 0) ok = false;
  }
  return result(ok, "nand_continuous_spare_test successful\n", "nand_continuous_spare_test fail\n");
}

// The spare codes: each sector's counter (3 bytes) and, next to the main
// data's check bytes, the 2-byte software code of the counter, then a
// main area overwritten behind the check bytes' back, which the ECC read
// must report as not correctable.
int ecc_test() {
  const uint32_t b = kBlocks[0], ss = g_ctx.spare_size, spp = sectors_per_page();
  // The counter and its code sit clear of the main check bytes: on large pages the counter takes
  // bytes 2 to 4, the main check bytes 8 to 10 and the counter's code 11 and 12.
  const uint32_t cnt_at = g_ctx.large_page ? 2u : 0u, code_at = g_ctx.large_page ? 11u : 9u;
  bool ok = erase_ok(b) && program_ok(b, 0, g_ctx.wbuf, g_ctx.block_buf_size, kMainEcc, 2);
  if (ok) {
    uint8_t* sp = g_ctx.rbuf;
    // Bytes left at 0xff program nothing, which keeps the main data's check bytes on the chip
    // intact.
    memset(sp, 0xff, g_ctx.spare_buf_size);
    for (uint32_t p = 0; p < g_ctx.pages_per_block; ++p)
      for (uint32_t s = 0; s < spp; ++s) {
        uint8_t* c = sp + p * ss + s * kChunk;
        // Sectors are numbered through the block, low byte first. With 16 sectors a page, sector
        // 15 of page 63 is 1023, stored as ff 03 00.
        const uint32_t n = p * spp + s;
        c[cnt_at] = static_cast<uint8_t>(n);
        c[cnt_at + 1] = static_cast<uint8_t>(n >> 8);
        c[cnt_at + 2] = static_cast<uint8_t>(n >> 16);
        nand_ecc3(c + cnt_at, c + code_at);
      }
    ok = program_ok(b, 0, sp, g_ctx.spare_buf_size, kSpareEcc, 1);
    // This overwrites the image just programmed, since sp is rbuf. The loop below therefore
    // recomputes each expected counter and code instead of comparing buffers.
    read(b, 0, sp, g_ctx.spare_buf_size, kSpareEcc, 1);
    for (uint32_t p = 0; ok && p < g_ctx.pages_per_block; ++p) {
      if (!main_codes_match(p, sp + p * ss)) ok = false;
      for (uint32_t s = 0; s < spp; ++s) {
        const uint8_t* c = sp + p * ss + s * kChunk;
        uint8_t code[2];
        nand_ecc3(c + cnt_at, code);
        const uint32_t n = c[cnt_at] | (c[cnt_at + 1] << 8) | (static_cast<uint32_t>(c[cnt_at + 2]) << 16);
        if (n != p * spp + s || (code[0] | (code[1] << 8)) != (c[code_at] | (c[code_at + 1] << 8))) ok = false;
      }
    }
  }
  if (ok) {
    // Zeros can be programmed over existing data without an erase. With ECC off the old check
    // bytes stay and no longer fit the data, so the ECC read has to return -2.
    memset(g_ctx.rbuf, 0, g_ctx.block_buf_size);
    program(b, 0, g_ctx.rbuf, g_ctx.block_buf_size, kMain, 0);
    // The fill differs from the zeros now on the chip.
    memset(g_ctx.rbuf, 0x5a, g_ctx.block_buf_size);
    const int r = g_ctx.nand_dev->ops->read(g_ctx.nand_dev, 0, page_addr(b, 0), g_ctx.rbuf, g_ctx.block_buf_size,
                                            kMainEcc, 2, g_ctx.intlve);
    if (r != -2) ok = false;
  }
  return result(ok, "nand_ecc_test successful\n", "nand_ecc_test fail\n");
}

// Programs n pages from page first (main with ECC) and compares them.
bool pages_ok(uint32_t b, uint32_t first, uint32_t n) {
  const uint32_t ps = g_ctx.page_size;
  // The source offset follows the page number, while the read-back starts at rbuf[0]. first + n
  // must stay within one block, the size of wbuf.
  if (!program_ok(b, first, g_ctx.wbuf + first * ps, n * ps, kMainEcc, 2)) return false;
  read(b, first, g_ctx.rbuf, n * ps, kMainEcc, 2);
  return memcmp(g_ctx.wbuf + first * ps, g_ctx.rbuf, n * ps) == 0;
}

// The spare areas of n pages from page first, one page at a time.
bool spares_ok(uint32_t b, uint32_t first, uint32_t n) {
  const uint32_t ss = g_ctx.spare_size;
  for (uint32_t p = first; p < first + n; ++p)
    if (!program_ok(b, p, g_ctx.sbuf + p * ss, ss, kSpare, 0)) return false;
  // Reading starts only after all n pages are programmed, so a later program that disturbed an
  // earlier page is noticed. Pages are packed from the start of rbuf.
  for (uint32_t p = first; p < first + n; ++p) read(b, p, g_ctx.rbuf + (p - first) * ss, ss, kSpare, 0);
  return memcmp(g_ctx.sbuf + first * ss, g_ctx.rbuf, n * ss) == 0;
}

int write_pages_test() {
  test_printf("nand_write_pages_in_block_test\n");
  const uint32_t b = kBlocks[0];
  // Pages 17 to 21 are written before pages 3 to 9, two ranges that do not overlap. The second
  // erase is needed because the ECC writes have already put check bytes into those spare areas.
  // Here a bad block fails the test.
  bool ok = erase_ok(b) && pages_ok(b, 17, 5) && pages_ok(b, 3, 7) && erase_ok(b) && spares_ok(b, 17, 5) &&
            spares_ok(b, 3, 7);
  return result(ok, "nand_write_pages_in_block_test successful\n", "nand_write_pages_in_block_test fail\n");
}

int copyback_test() {
  test_printf("nand_copyback_test\n");
  const uint32_t src = kBlocks[0], dst = kBlocks[1];
  bool ok = erase_ok(src) && erase_ok(dst) && program_ok(src, 0, g_ctx.wbuf, g_ctx.block_buf_size, kMainEcc, 2);
  if (ok) {
    // The source is verified first, so that a mismatch after the copy points at the copy itself.
    read(src, 0, g_ctx.rbuf, g_ctx.block_buf_size, kMainEcc, 2);
    ok = memcmp(g_ctx.wbuf, g_ctx.rbuf, g_ctx.block_buf_size) == 0;
  }
  // The chip copies one page per command.
  for (uint32_t p = 0; ok && p < g_ctx.pages_per_block; ++p) {
    g_ctx.nand_dev->ops->copyback(g_ctx.nand_dev, 0, page_addr(src, p), page_addr(dst, p), g_ctx.intlve);
    // Status is taken at the destination, where the copied page is programmed.
    if (failed(dst)) {
      test_printf("bad block %d\n", static_cast<int>(dst));
      ok = false;
    }
  }
  if (ok) {
    // The ECC read depends on the check bytes having been copied along with the data.
    read(dst, 0, g_ctx.rbuf, g_ctx.block_buf_size, kMainEcc, 2);
    ok = memcmp(g_ctx.wbuf, g_ctx.rbuf, g_ctx.block_buf_size) == 0;
  }
  return result(ok, "nand_copyback_test successful\n", "nand_copyback_test fail\n");
}

int bank_test() {
  test_printf("nand_4bank_test\n");
  bool ok = true;
  const uint32_t ps = g_ctx.page_size;
  for (uint32_t bank = 0; bank < g_ctx.banks; ++bank) {
    // The same block number within each bank: with 1024 blocks a bank, bank 2 uses block 1022 + 2
    // * 1024 = 3070. Only its first page is tested.
    const uint32_t b = kBlocks[0] + bank * g_ctx.blocks_per_bank;
    if (!erase_ok(b) || !program_ok(b, 0, g_ctx.wbuf, ps, kMainEcc, 2)) continue;
    read(b, 0, g_ctx.rbuf, ps, kMainEcc, 2);
    if (memcmp(g_ctx.wbuf, g_ctx.rbuf, ps) != 0) {
      test_printf("access fail at (bank %d block %d page %d)\n", static_cast<int>(bank), static_cast<int>(kBlocks[0]),
                  0);
      ok = false;
    }
  }
  return result(ok, "nand_4bank_test successful\n", "nand_4bank_test fail\n");
}

// Passes when the fail bit is clear and the ready bit set. The bits are tested separately, so both
// messages can appear for one status.
bool auto_status_ok() {
  uint32_t st = 0;
  if (g_ctx.nand_dev->ops->get_status(g_ctx.nand_dev, &st) < 0) {
    test_printf("read_auto_status failed!\n");
    return false;
  }
  bool ok = true;
  if (st & NAND_STATUS_FAIL) {
    test_printf("ERROR: NAND_OP_PROG_ER\n");
    ok = false;
  }
  if (!(st & NAND_STATUS_READY)) {
    test_printf("ERROR: NAND_OP_NOT_READY_ER\n");
    ok = false;
  }
  test_printf("auto status: %x\n", static_cast<unsigned>(st));
  return ok;
}

// A block's worth of pages from page 7 of the first block, running into
// the second.
int auto_status_test() {
  test_printf("nand_auto_read_status_test with continuous access\n");
  const uint32_t b = kBlocks[0];
  // With 64 pages a block the data fills pages 7 to 63 of the first block and 0 to 6 of the
  // second, hence both erases. The status is fetched straight after the program, before the read
  // can replace it.
  bool ok = erase(kBlocks[0]) >= 0 && erase(kBlocks[1]) >= 0 &&
            program(b, 7, g_ctx.wbuf, g_ctx.block_buf_size, kMainEcc, 2) >= 0 && auto_status_ok();
  if (ok)
    ok = read(b, 7, g_ctx.rbuf, g_ctx.block_buf_size, kMainEcc, 2) >= 0 &&
         memcmp(g_ctx.wbuf, g_ctx.rbuf, g_ctx.block_buf_size) == 0;
  // Both blocks are erased again because the ECC program left check bytes in the spare areas.
  if (ok)
    ok = erase(kBlocks[0]) >= 0 && erase(kBlocks[1]) >= 0 &&
         program(b, 7, g_ctx.sbuf, g_ctx.spare_buf_size, kSpare, 0) >= 0 && auto_status_ok();
  if (ok)
    ok = read(b, 7, g_ctx.rbuf, g_ctx.spare_buf_size, kSpare, 0) >= 0 &&
         memcmp(g_ctx.sbuf, g_ctx.rbuf, g_ctx.spare_buf_size) == 0;
  return result(ok, "nand_auto_read_status_test successful\n", "nand_auto_read_status_test fail\n");
}

int erase_test() {
  test_printf("nand_erase_test_blocks\n");
  bool ok = true;
  for (uint32_t b : kBlocks) {
    erase(b);
    if (!failed(b)) continue;
    test_printf("block %d erase fail\n", static_cast<int>(b));
    ok = false;
    // A block that will not erase gets zeros programmed into the spare area of every page.
    for (uint32_t p = 0; p < g_ctx.pages_per_block; ++p) {
      memset(g_ctx.rbuf, 0, g_ctx.spare_size);
      program(b, p, g_ctx.rbuf, g_ctx.spare_size, kSpare, 0);
      memset(g_ctx.rbuf, 0xff, g_ctx.spare_size);
      g_ctx.nand_dev->ops->read(g_ctx.nand_dev, 0, page_addr(b, p), g_ctx.rbuf, g_ctx.spare_size, kSpare, 0,
                                g_ctx.intlve);
    }
  }
  return result(ok, "nand_erase_test_blocks successful\n", "nand_erase_test_blocks fail\n");
}

}  // namespace

extern "C" int nand_lowlevel_test(unsigned intlve) {
  test_printf("nand_lowlevel_test start\n");
  nand_device* dev = nand_get_dev();
  if (!dev || !nand_is_probed() || !dev->ops) {
    test_printf("nand device is not present, no test\n");
    return -1;
  }
  const uint32_t banks = dev->banks & 0xffu;
  // Guards the division below.
  if (banks == 0) return -1;
  // The check-byte offsets are known for two layouts only, 2048-byte pages with 64 a block and
  // 512-byte pages with 32. A page_size of 8192 over 4 banks gives 2048 and counts as large. Any
  // other combination ends the run before a block is touched.
  const uint32_t bank_page = dev->page_size / banks;
  int large;
  if (bank_page == 2048u && dev->pages_per_block == 64u)
    large = 1;
  else if (bank_page == 512u && dev->pages_per_block == 32u)
    large = 0;
  else
    return -1;

  nand_test_ctx& c = g_ctx;
  // Starts from zero so that nothing carries over from an earlier run. The buffer pointers are set
  // only once all three allocations have succeeded.
  c = nand_test_ctx{};
  c.nand_dev = dev;
  c.page_size = dev->page_size;
  c.spare_size = dev->spare_size;
  c.blocks_per_bank = dev->geometry[2];
  c.pages_per_block = dev->pages_per_block;
  c.block_buf_size = c.page_size * c.pages_per_block;
  c.spare_buf_size = c.spare_size * c.pages_per_block;
  c.large_page = large;
  c.banks = banks;
  c.intlve = static_cast<uint8_t>(intlve);

  VP w = nullptr, r = nullptr, s = nullptr;
  ER er = get_mpl(kPool, c.block_buf_size, &w);
  if (er != E_OK) {
    test_printf("get_mpl() failed for nand test wbuf\n");
    return er;
  }
  er = get_mpl(kPool, c.block_buf_size, &r);
  if (er != E_OK) {
    test_printf("get_mpl() failed for nand test rbuf\n");
    // Each failure path gives back the buffers obtained so far.
    rel_mpl(kPool, w);
    return er;
  }
  er = get_mpl(kPool, c.spare_buf_size, &s);
  if (er != E_OK) {
    test_printf("get_mpl() failed for nand test sbuf\n");
    rel_mpl(kPool, r);
    rel_mpl(kPool, w);
    return er;
  }
  c.wbuf = static_cast<uint8_t*>(w);
  c.rbuf = static_cast<uint8_t*>(r);
  c.sbuf = static_cast<uint8_t*>(s);
  // A fixed pseudo-random pattern (the firmware has no C library rand).
  uint32_t seed = 0x2545f491u;
  for (uint32_t i = 0; i < c.block_buf_size; ++i) {
    // The top byte is used because the low byte of this generator repeats every 256 steps, which
    // would make all 512-byte sectors alike and hide a sector read from the wrong place.
    seed = seed * 1664525u + 1013904223u;
    c.wbuf[i] = static_cast<uint8_t>(seed >> 24);
  }
  // Counts up from 0x30 and wraps to 0 at i = 208.
  for (uint32_t i = 0; i < c.spare_buf_size; ++i) c.sbuf[i] = static_cast<uint8_t>((0x30u + i) % 256u);

  int res = main_only_test();
  res = main_ecc_test1();
  res = main_ecc_test2();
  res = spare_test();
  res = continuous_spare_test();
  res = ecc_test();
  res = write_pages_test();
  res = copyback_test();
  res = bank_test();
  res = auto_status_test();
  res = erase_test();

  if ((er = rel_mpl(kPool, w)) != E_OK) {
    test_printf("rel_mpl() failed for wbuf\n");
    return er;
  }
  if ((er = rel_mpl(kPool, r)) != E_OK) {
    test_printf("rel_mpl() failed for rbuf\n");
    return er;
  }
  if ((er = rel_mpl(kPool, s)) != E_OK) {
    test_printf("rel_mpl() failed for sbuf\n");
    return er;
  }
  return res;
}

extern "C" int nand_test_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  const char* self = (argc > 0 && argv && argv[0]) ? argv[0] : "nand";
  if (argc != 2 || !argv[1]) {
    test_printf("Usage: %s [intlve]\n\twhere intlve is number of banks to interleave\n", self);
    return -1;
  }
  char* end = nullptr;
  const unsigned long v = strtoul(argv[1], &end, 0);
  // Only 0 and 1 pass. strtoul returns 0 for a word without digits, so end == argv[1] is what
  // rejects it; "1x" fails on *end, and "-1" wraps to a huge value.
  if (end == argv[1] || *end != '\0' || v > 1) {
    test_printf("Unsupported\n");
    return -1;
  }
  // Test outcomes reach the user through the printed messages; the command's own status reflects
  // the arguments.
  nand_lowlevel_test(static_cast<unsigned>(v));
  return 0;
}
