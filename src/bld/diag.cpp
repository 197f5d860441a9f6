// The boot loader's diagnostics (the diag command): the ADC monitor, the
// GPIO walking test, the IR monitor, the DRAM test, SD/MMC stress tests
// and the NAND tests (read, program, erase, write-read-verify, bad-block
// reclaim, the CRC-32 check of the firmware partitions). Each stops when a
// key arrives on the console.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"

namespace {

// Runs the test that the words after diag select, with cmd_diag checking them and returning the
// test's result. The NAND and SD tests share the scratch DRAM from kBuf on, so its contents do not
// survive from one test to the next. nand_verify and nand_rclm first fill the patterns there, then
// let verify_block cycle one block at a time and mark a failing one bad. The storage tests begin
// at the block number boot_blocks gives, which keeps them off the firmware partitions.
constexpr uint32_t kBuf = 0xc0100000u;  // the kernel's load area, free here
constexpr uint32_t kMiB = 0x100000u;

uint8_t* buf(uint32_t off) { return static_cast<uint8_t*>(dram_ptr(kBuf + off)); }

void help(void) { (void)bld_help("diag"); }

// The sum of the 15 firmware partitions' sizes serves as the number of the first storage block,
// which holds as long as these partitions fill the flash from block 0 without gaps.
uint32_t boot_blocks(void) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < 15; ++i) n += g_flnand.nblk[i];
  return n;
}

// The state carries over between tests, so a second run gets different patterns; after a restart
// the sequence repeats.
uint32_t g_seed = 0x2545f491u;
uint8_t random_byte(void) {
  g_seed = g_seed * 1103515245u + 12345u;
  // Takes bits 16 to 23, because the low bits of such a generator repeat after very short periods.
  return static_cast<uint8_t>(g_seed >> 16);
}

void failed_at(const char* what, uint32_t unit) {
  uart_putstr(what);
  uart_putdec(unit);
  uart_putstr("\r\n");
}

// One erase / program / read back / erase / spare program and read back /
// erase / compare cycle on block b with the patterns at kBuf: 0, or the
// step's message index (1 erase, 2 program, 3 read, 4 spare program, 5
// spare read, 6 data differs with *diff set).
int verify_block(uint32_t b, bool ecc, uint32_t* diff) {
  const uint32_t ps = g_flnand.page_size, ss = g_flnand.spare_size, ppb = g_flnand.pages_per_block;
  const uint32_t bs = g_flnand.block_size;
  // Four areas, one block size apart: with 128 KiB blocks they start at 0, 0x20000, 0x40000 and
  // 0x60000. The caller must have filled the first two.
  uint8_t* main = buf(0);
  uint8_t* spare = buf(bs);
  uint8_t* back = buf(2 * bs);
  uint8_t* spare_back = buf(3 * bs);
  if (nand_erase_block(b) != 0) return 1;
  if (nand_prog_pages(b, 0, ppb, main) != 0) return 2;
  int rc = 0;
  // The flag affects only how the data is read back; programming is the same either way.
  if (ecc)
    rc = nand_read_pages(b, 0, ppb, back);
  else
    rc = nand_read_pages_raw(b, 0, ppb, back);
  if (rc != 0) return 3;
  // The main data can go now: the comparison at the end works on the copy in back. The spare areas
  // are then tested on an erased block.
  if (nand_erase_block(b) != 0) return 1;
  for (uint32_t p = 0; p < ppb; ++p) {
    if (nand_prog_spare(b, p, 1, spare + p * ss) != 0) return 4;
    if (nand_read_spare(b, p, 1, spare_back + p * ss) != 0) return 5;
  }
  // A block that gets this far is left erased, even if the comparison below finds differences.
  if (nand_erase_block(b) != 0) return 1;
  uint32_t n = 0;
  for (uint32_t i = 0; i < ppb * ps; ++i) n += main[i] != back[i];
  for (uint32_t i = 0; i < ppb * ss; ++i) n += spare[i] != spare_back[i];
  *diff = n;
  return n ? 6 : 0;
}

// The boot area's block contents, saved before a verify and written back
// after it: main pages only (the controller writes their check bytes
// again), erased pages left erased.
bool save_block(uint32_t b, uint8_t* out) { return nand_read_pages(b, 0, g_flnand.pages_per_block, out) == 0; }
// Erases first, because programming can only turn 1 bits into 0. Results are ignored, so a failed
// write back is not reported.
void restore_block(uint32_t b, const uint8_t* in) {
  const uint32_t ps = g_flnand.page_size;
  (void)nand_erase_block(b);
  for (uint32_t p = 0; p < g_flnand.pages_per_block; ++p) {
    bool blank = true;
    // Testing blank in the loop condition ends the scan at the first byte that is not 0xff.
    for (uint32_t i = 0; i < ps && blank; ++i) blank = in[p * ps + i] == 0xff;
    if (!blank) (void)nand_prog_pages(b, p, 1, in + p * ps);
  }
}

// Tests the blocks from first up to, but not including, end. The result is 0 even if blocks
// failed; the count is only printed. With keep_boot the blocks below boot_end are saved before
// their test and written back after it, the others end up erased.
int nand_verify(uint32_t first, uint32_t end, bool ecc, bool keep_boot) {
  const uint32_t bs = g_flnand.block_size, ps = g_flnand.page_size, ss = g_flnand.spare_size;
  const uint32_t ppb = g_flnand.pages_per_block, boot_end = boot_blocks();
  for (uint32_t i = 0; i < bs; ++i) buf(0)[i] = random_byte();
  for (uint32_t i = 0; i < ppb * ss; ++i) buf(bs)[i] = random_byte();
  // A spare byte 0 other than 0xff would read as a bad-block mark.
  for (uint32_t p = 0; p < ppb; ++p) buf(bs)[p * ss + (ps == 512 ? 5 : 0)] = 0xff;
  static const char* const kStep[7] = {"",
                                       "\r\nnand_erase_block failed\r\n",
                                       "\r\nand_prog_pages failed\r\n",
                                       "\r\nand_read_pages failed\r\n",
                                       "\r\nand_prog_spare failed\r\n",
                                       "\r\nand_read_spare failed\r\n",
                                       "\r\nnand verify data error count "};
  uint32_t bad = 0;
  // Lies behind the four areas verify_block uses, so the cycle cannot overwrite the saved
  // contents.
  uint8_t* saved = buf(4 * bs);
  for (uint32_t b = first; b < end && !uart_poll(); ++b) {
    const int state = nand_is_bad_block(b);
    // Blocks with bit 0 or bit 2 set are counted and left alone. One with state 2 is still tested.
    if (state & 1 || state & 4) {
      output_bad_block(b, state);
      ++bad;
      continue;
    }
    // True only if the save succeeded, so a block that could not be read is not filled from
    // whatever the buffer held before.
    const bool keep = keep_boot && b < boot_end && save_block(b, saved);
    uint32_t diff = 0;
    const int step = verify_block(b, ecc, &diff);
    if (step) {
      (void)nand_mark_bad_block(b);
      ++bad;
      uart_putstr(kStep[step]);
      if (step == 6) uart_putdec(diff);
      failed_at("\r\nfailed at block ", b);
    } else {
      // Only a block that passed gets its contents back; one that failed has just been marked bad.
      if (keep) restore_block(b, saved);
      bld_progress(b - first, end - first);
    }
  }
  uart_putstr("\r\ntotal bad blocks: ");
  uart_putdec(bad);
  uart_putstr("\r\n");
  uart_putstr("\r\ndone!\r\n");
  return 0;
}

// Walks the whole chip, firmware area included, and retests the blocks whose class is in mask: 1
// init, 2 late, 4 other. Contents are not saved. A block that passes ends up erased, one that
// fails is marked bad again.
int nand_rclm(uint32_t mask) {
  uart_putstr("\r\n Start to reclaim bad blocks...\r\n");
  const uint32_t bs = g_flnand.block_size, ss = g_flnand.spare_size, ppb = g_flnand.pages_per_block;
  for (uint32_t i = 0; i < bs; ++i) buf(0)[i] = random_byte();
  for (uint32_t i = 0; i < ppb * ss; ++i) buf(bs)[i] = random_byte();
  for (uint32_t p = 0; p < ppb; ++p) buf(bs)[p * ss + (g_flnand.page_size == 512 ? 5 : 0)] = 0xff;
  static const char* const kStep[7] = {"",
                                       "nand_erase_block failed\r\n",
                                       "nand_prog_pages failed\r\n",
                                       "and_read_pages failed\r\n",
                                       "nand_prog_spare failed\r\n",
                                       "nand_read_spare failed\r\n",
                                       "nand verify data error count\r\n"};
  for (uint32_t b = 0; b < g_flnand.blocks && !uart_poll(); ++b) {
    const int state = nand_is_bad_block(b);
    // Folds the state into one mask bit, with a combination such as 3 counting as other (4). A
    // good block gives 0 and matches no mask, so even "all" leaves it alone.
    const uint32_t kind = state == 0 ? 0 : state == 1 ? 1 : state == 2 ? 2 : 4;
    if (!(kind & mask)) continue;
    uint32_t diff = 0;
    const int step = verify_block(b, true, &diff);
    if (step == 0) {
      uart_putstr("block ");
      uart_putdec(b);
      uart_putstr(" is a good block\r\n");
    } else {
      (void)nand_mark_bad_block(b);
      uart_putstr(kStep[step]);
      if (step == 6) uart_putdec(diff);
      uart_putstr("\r\nblock ");
      uart_putdec(b);
      uart_putstr(" is a bad block\r\n");
    }
  }
  uart_putstr("done!\r\n");
  return 0;
}

// The CRC-32 check of the firmware partitions, times rounds.
int nand_part(const char* name, uint32_t times) {
  static uint8_t table[PTB_SIZE];
  static const uint32_t kParts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  bool use[12] = {};
  const bool all = strcmp(name, "all") == 0;
  bool known = all;
  for (uint32_t i : kParts)
    if (all || strcmp(name, g_part_name[i]) == 0) {
      // The table partition is accepted as a name but not selected, so asking for it alone checks
      // nothing.
      use[i] = i != PART_PTB;
      known = true;
    }
  if (!known) {
    uart_putstr("parition name not recognized!\r\n");
    return -1;
  }
  (void)flprog_get_part_table(table);
  ptb_part e[12];
  for (uint32_t i = 0; i < 12; ++i) {
    ptb_part_get(table, i, &e[i]);
    if (!use[i]) continue;
    print_ptb_entry(g_part_name[i], &e[i]);
    // A valid entry with length 0 or all ones holds no image and is dropped from the test. An
    // entry with the wrong magic stays selected, so that each round counts it as a failure.
    if (e[i].magic == PTB_MAGIC && (e[i].img_len == 0 || e[i].img_len == 0xffffffffu)) use[i] = false;
  }
  uint32_t ok[12] = {}, failed[12] = {}, rounds = 0;
  const uint32_t ps = g_flnand.page_size;
  // rounds counts the passes made, so the total is right when a key ends the test early.
  for (uint32_t r = 0; r < times && !uart_poll(); ++r, ++rounds) {
    for (uint32_t i = 0; i < 12; ++i) {
      if (!use[i]) continue;
      // A length beyond the partition's capacity can't be satisfied, so the round fails without
      // reading.
      if (e[i].magic != PTB_MAGIC || e[i].img_len > g_flnand.nblk[i] * g_flnand.block_size) {
        ++failed[i];
        continue;
      }
      // Page after page past bad blocks, the standard CRC-32 over img_len.
      uint32_t crc = 0xffffffffu, left = e[i].img_len;
      // One page at a time goes through here, so the page size must not exceed 4096 bytes.
      static uint8_t page[4096];
      for (uint32_t b = g_flnand.sblk[i]; b < g_flnand.sblk[i] + g_flnand.nblk[i] && left; ++b) {
        if (nand_is_bad_block(b)) continue;
        for (uint32_t p = 0; p < g_flnand.pages_per_block && left; ++p) {
          if (nand_read_pages(b, p, 1, page) != 0) {
            // Marks a read error. A real remainder cannot have this value, since lengths of
            // 0xffffffff were dropped above. It also makes the outer loop stop and the check below
            // fail.
            left = 0xffffffffu;
            break;
          }
          // Only the image's own bytes count in its last page: 5000 bytes in 2048-byte pages are
          // taken as 2048, 2048 and 904.
          const uint32_t n = left < ps ? left : ps;
          crc = crc32_run(crc, page, n);
          left -= n;
        }
        if (left == 0xffffffffu) break;
      }
      // A nonzero remainder also catches a partition that ran out of good blocks before the image
      // was complete. crc32_run leaves the final inversion to its caller, hence the complement.
      if (left == 0 && ~crc == e[i].crc32)
        ++ok[i];
      else
        ++failed[i];
    }
    bld_progress(r, times);
  }
  uart_putstr("\r\nTotal:\t");
  uart_putdec(rounds);
  bool any_failed = false;
  for (uint32_t i = 0; i < 12; ++i) {
    if (!use[i]) continue;
    uart_putstr("\r\n");
    uart_putstr(g_part_name[i]);
    uart_putstr("\tSuccess: ");
    uart_putdec(ok[i]);
    uart_putstr("\tFailed: ");
    uart_putdec(failed[i]);
    any_failed = any_failed || failed[i];
  }
  uart_putstr("\r\ndone\r\n");
  return any_failed ? -1 : 0;
}

// The read, program and erase walks over the storage area.
int nand_stress(const char* test, uint32_t end_block, bool loop) {
  uart_putstr("running nand stress test ...\r\n");
  uart_putstr("press any key to terminate!\r\n");
  const uint32_t first = boot_blocks(), ppb = g_flnand.pages_per_block;
  uint32_t end = g_flnand.blocks;
  // The limit is exclusive and applies to erase only; 0 or a value beyond the chip means up to the
  // last block.
  if (strcmp(test, "erase") == 0 && end_block && end_block < end) end = end_block;
  const bool prog = strcmp(test, "prog") == 0, erase = strcmp(test, "erase") == 0;
  if (prog) {
    for (uint32_t i = 0; i < g_flnand.block_size; ++i) buf(0)[i] = static_cast<uint8_t>(i);
    uart_putstr("\r\nstart to program blocks\r\n");
  }
  do {
    for (uint32_t b = first; b < end && !uart_poll(); ++b) {
      int rc = 0;
      if (erase) {
        // Only the erase walk asks for the bad-block state first; read and program take the blocks
        // as they come.
        const int state = nand_is_bad_block(b);
        if (state & 1 || state & 4) {
          output_bad_block(b, state);
          continue;
        }
        rc = nand_erase_block(b);
      } else if (prog) {
        rc = nand_prog_pages(b, 0, ppb, buf(0));
      } else {
        rc = nand_read_pages(b, 0, ppb, buf(0));
      }
      // A failure is reported and the walk goes on. It neither marks the block bad nor changes the
      // result.
      if (rc != 0)
        failed_at("\r\nfailed at block ", b);
      else
        bld_progress(b - first, end - first);
    }
  } while (loop && !uart_poll());
  uart_putstr("\r\ndone!\r\n");
  return 0;
}

int sd_stress(const char* test, const char* type) {
  uart_putstr("running SD stress test ...\r\n");
  uart_putstr("press any key to terminate!\r\n");
  // Slot and card kind are derived separately from the same word: "SDHC" is slot 3 with kind 2,
  // "SD2" is slot 4 with kind 0, and an unknown word falls back to slot 3 with kind 0.
  const int slot = strcmp(type, "SDIO") == 0 ? 11 : strcmp(type, "SD2") == 0 ? 4 : 3;
  const int kind = strcmp(type, "SD") == 0         ? 1
                   : strcmp(type, "SDHC") == 0     ? 2
                   : strcmp(type, "MMC") == 0      ? 3
                   : strcmp(type, "MoviNAND") == 0 ? 4
                                                   : 0;
  if (sdmmc_init(slot, kind) != 0) return -1;
  const uint32_t total = sdmmc_get_total_sectors();
  const bool write = strcmp(test, "write") == 0, verify = strcmp(test, "verify") == 0;
  // In sectors of 512 bytes: 256 of them are 128 KiB, exactly the pattern filled below. A larger
  // chunk would need a larger fill.
  const uint32_t chunk = verify ? 48 : 256;
  if (write)
    for (uint32_t i = 0; i < 128 * 1024; ++i) buf(0)[i] = static_cast<uint8_t>(i / 16);
  if (verify)
    for (uint32_t i = 0; i < 128 * 1024; ++i) buf(0)[i] = random_byte();
  uart_putstr(write    ? "\r\nstart to program sectors\r\n"
              : verify ? "\r\nstart to write and verify sectors\r\n"
                       : "\r\nstart to read sectors\r\n");
  while (!uart_poll()) {
    for (uint32_t s = 0; s < total && !uart_poll(); s += chunk) {
      // Shortens the last transfer to what is left: with 1000 sectors and chunks of 256 it takes
      // 232 from sector 768.
      const uint32_t n = total - s < chunk ? total - s : chunk;
      int rc;
      if (verify) {
        rc = sdmmc_write_sector(s, n, buf(0));
        if (rc == 0) rc = sdmmc_read_sector(s, n, buf(kMiB));
        uint32_t diff = 0;
        // With rc in the condition, a failed transfer is not compared, so stale buffer contents
        // are not reported as data errors.
        for (uint32_t i = 0; rc == 0 && i < n * 512; ++i) diff += buf(0)[i] != buf(kMiB)[i];
        if (diff) {
          uart_putstr("\r\n");
          uart_putstr("write and verify error counts ");
          uart_putdec(diff);
          uart_putstr("\r\n");
        }
      } else {
        rc = write ? sdmmc_write_sector(s, n, buf(0)) : sdmmc_read_sector(s, n, buf(0));
      }
      if (rc != 0) {
        failed_at("\r\nfailed at sector ", s);
        // A failed read ends the test, while write and verify report the sector and carry on.
        if (!write && !verify) return -1;
      }
      uart_putstr(".");
      if ((s / chunk + 1) % 16 == 0) {
        uart_putstr(" ");
        uart_putdec(s);
        uart_putstr("/");
        uart_putdec(total);
        uart_putstr(" (");
        // The product needs 64 bits: s * 100 passes 32 bits from sector 42949673 on, roughly 20
        // GiB into the card.
        uart_putdec(static_cast<uint32_t>(uint64_t(s) * 100 / total));
        uart_putstr("%)\t\t\r");
      }
    }
    uart_putstr("\r\n");
  }
  uart_putstr("\r\ndone!\r\n");
  return 0;
}

// Stops with -1 at the first region that fails. With loop set it repeats until then, without
// looking at the console.
int mem_test(bool loop) {
  do {
    uart_putstr("running memory test ...\r\n");
    uart_putstr("region 0xc0000000 - 0xc00fffff skipped\r\n");
    // Covers 127 regions of 1 MiB, the last one ending at 0xc7ffffff.
    for (uint32_t r = 0xc0100000u; r < 0xc8000000u; r += kMiB) {
      uart_putstr("testing 0x");
      uart_puthex(r);
      uart_putstr(" - 0x");
      // Works as the end address because r is a multiple of 1 MiB: 0xc0100000 gives 0xc01fffff.
      uart_puthex(r | 0xfffffu);
      uart_putstr(" ... ");
      if (mem_test_range(r, kMiB) != 0) {
        uart_putstr("\r\nmemory failure at 0x");
        uart_puthex(r);
        uart_putstr("!\r\n");
        return -1;
      }
      uart_putstr("done\r\n");
    }
  } while (loop);
  return 0;
}

// Restarts timer 1 from zero, so nothing else may be measuring with it meanwhile. The processor
// sleeps between checks, so an interrupt has to arrive for the count to be looked at again.
void wait_ticks(uint32_t ticks) {
  timer_reset_count(1);
  while (timer_get_count(1) < ticks) arch_wait_for_interrupt();
}

int adc_monitor(void) {
  constexpr uint32_t kAdc = 0x7000d000u;
  uart_putstr("running ADC diagnostics...\r\n");
  uart_putstr("press any key to quit!\r\n");
  reg_write32(kAdc + 0x18, 1);
  static const uint32_t kClear[5] = {0x00u, 0x04u, 0x08u, 0x0cu, 0x10u};
  for (uint32_t off : kClear) reg_write32(kAdc + off, 0);
  // All ones, so that the first real sample differs and gets printed.
  uint32_t last[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
  // The converter powered (bit 2) before each start (bit 1), as the
  // kernel's driver does: unpowered it never gets ready and reads 0.
  reg_set32(kAdc, 1u << 2);
  while (!uart_poll()) {
    reg_set32(kAdc, 1u << 1);
    // The wait is bounded: after 100000 reads the values are taken as they stand, so the console
    // is still polled.
    for (uint32_t n = 0; n < 100000 && !(reg_read32(kAdc) & 1u); ++n) {
    }
    wait_ticks(3);
    // The register at 0x10 comes first, ahead of 0x04 to 0x0c; the values are printed in this
    // order.
    const uint32_t v[4] = {reg_read32(kAdc + 0x10), reg_read32(kAdc + 0x04), reg_read32(kAdc + 0x08),
                           reg_read32(kAdc + 0x0c)};
    // Prints only when a value changed. The carriage return makes the next sample overwrite this
    // one, and the trailing blanks cover digits left from a longer line.
    if (memcmp(v, last, sizeof v) != 0) {
      uart_putstr("[");
      for (int i = 0; i < 4; ++i) {
        if (i) uart_putstr("] [");
        uart_putdec(v[i]);
      }
      uart_putstr("]          \r");
      memcpy(last, v, sizeof v);
    }
  }
  (void)uart_read();
  reg_write32(kAdc + 0x18, 0);
  uart_putstr("\r\ndone!\r\n");
  return 0;
}

int gpio_walk(void) {
  constexpr uint32_t kBank[2] = {0x70009000u, 0x7000a000u};
  constexpr uint32_t kRegs[5] = {0x00, 0x04, 0x18, 0x28, 0x2c};
  uart_putstr("running gpio diagnostics ... ");
  uint32_t saved[2][5];
  for (int k = 0; k < 2; ++k) {
    // Both banks' registers are saved before the writes that follow, and the loop at the end puts
    // them back.
    for (int r = 0; r < 5; ++r) saved[k][r] = reg_read32(kBank[k] + kRegs[r]);
    reg_write32(kBank[k] + 0x18, 0);
    static const uint32_t kHigh[4] = {0x28u, 0x04u, 0x2cu, 0x00u};
    for (uint32_t off : kHigh) reg_write32(kBank[k] + off, 0xffffffffu);
  }
  // Pairs of bank and direction: up through bank 0 and bank 1, then down through bank 1 and bank
  // 0, 128 steps in all.
  const int order[4][2] = {{0, 1}, {1, 1}, {1, -1}, {0, -1}};
  for (const auto& o : order)
    for (int i = 0; i < 32; ++i) {
      const int pin = o[1] > 0 ? i : 31 - i;
      // Pulls a single line low with the rest of the bank high: pin 3 writes 0xfffffff7.
      reg_write32(kBank[o[0]], ~(1u << pin));
      wait_ticks(2);
      reg_write32(kBank[o[0]], 0xffffffffu);
    }
  // The data register first, while the write mask still lets every bit
  // through: restored after the mask, a line the mask covers kept the
  // walk's high level.
  for (int k = 0; k < 2; ++k)
    for (int r = 0; r < 5; ++r) reg_write32(kBank[k] + kRegs[r], saved[k][r]);
  uart_putstr("done!\r\n");
  return 0;
}

int ir_monitor(void) {
  constexpr uint32_t kIr = 0x70006000u;
  rct_set_ir_pll();
  gpio_config_hw(35);
  uart_putstr("running IR diagnostics...\r\n");
  uart_putstr("press any key to quit!\r\n");
  reg_write32(kIr, 0x4000);
  reg_write32(kIr, 0x2000);
  uint32_t n = 0;
  while (!uart_poll()) {
    // Nothing received yet: sleep until an interrupt, then poll the console again.
    if (reg_read32(kIr + 0x04) == 0) {
      arch_wait_for_interrupt();
      continue;
    }
    uart_putdec(reg_read32(kIr + 0x08));
    uart_putstr(" ");
    ++n;
    // The first row holds nine values and later ones eight, so the breaks come after 9, 17, 25 and
    // so on.
    if (n == 9 || (n > 9 && (n - 9) % 8 == 0)) uart_putstr("\r\n");
  }
  (void)uart_read();
  reg_write32(kIr, 0);
  uart_putstr("\r\ndone!\r\n");
  return 0;
}

}  // namespace

extern "C" {

// Word counts are checked per test, and a NAND line that fits none of the forms falls through to
// the help text and -1.
int cmd_diag(int argc, char* argv[]) {
  if (argc < 2) {
    uart_putstr("unrecognized diag command!\r\n");
    return -1;
  }
  const char* what = argv[1];
  if (strcmp(what, "adc") == 0) return adc_monitor();
  if (strcmp(what, "gpio") == 0) return gpio_walk();
  if (strcmp(what, "ir") == 0) return ir_monitor();
  if (strcmp(what, "mem") == 0) return mem_test(argc > 2 && strcmp(argv[2], "loop") == 0);
  if (strcmp(what, "nor") == 0) {
    uart_putstr("NOR disabled!\r\n");
    return 0;
  }
  if (strcmp(what, "sd") == 0) {
    // strcmp gives nonzero for a difference, so this rejects a word that matches none of the
    // three.
    if (argc != 4 || (strcmp(argv[2], "read") && strcmp(argv[2], "write") && strcmp(argv[2], "verify"))) {
      help();
      return -1;
    }
    return sd_stress(argv[2], argv[3]);
  }
  if (strcmp(what, "nand") != 0) {
    uart_putstr("unrecognized diag command!\r\n");
    return -1;
  }
  if (argc < 3) {
    help();
    return -1;
  }
  const char* test = argv[2];
  const bool loop = argc >= 4 && strcmp(argv[3], "loop") == 0;
  if (strcmp(test, "part") == 0 && argc == 5) {
    uint32_t times = 0;
    if (strtoul_bld(argv[4], &times) != 0) {
      help();
      return -1;
    }
    return nand_part(argv[3], times);
  }
  if (strcmp(test, "rclm") == 0 && argc == 4) {
    // The bits are those nand_rclm compares with a block's class. An unknown word gives 0, which
    // returns without touching the flash.
    const uint32_t mask = strcmp(argv[3], "init") == 0    ? 1
                          : strcmp(argv[3], "late") == 0  ? 2
                          : strcmp(argv[3], "other") == 0 ? 4
                          : strcmp(argv[3], "all") == 0   ? 7
                                                          : 0;
    return mask ? nand_rclm(mask) : 0;
  }
  if (strcmp(test, "verify") == 0 && argc <= 5) {
    const char* region = argc >= 4 ? argv[3] : "storage";
    const bool ecc = !(argc == 5 && strcmp(argv[4], "no_ecc") == 0);
    const uint32_t boot_end = boot_blocks();
    // The loop form is tied to the storage area with ECC reads, so it never reaches the firmware
    // blocks.
    if (loop) {
      while (!uart_poll()) (void)nand_verify(boot_end, g_flnand.blocks, true, false);
      return 0;
    }
    if (strcmp(region, "boot") == 0 || strcmp(region, "all") == 0) {
      // Asked before the first erase; a refusal returns with the flash unchanged.
      if (!bld_confirm("diag nand verify rewrites every block of the boot area (its contents are written back "
                       "after each block's test; a block that fails loses them).\r\n"))
        return -1;
      // With "all", the blocks from boot_end on are tested too but not written back, since
      // nand_verify saves only those below it.
      return nand_verify(0, strcmp(region, "all") == 0 ? g_flnand.blocks : boot_end, ecc, true);
    }
    if (strcmp(region, "storage") != 0) {
      help();
      return -1;
    }
    uart_putstr("running nand stress test ...\r\n");
    uart_putstr("press any key to terminate!\r\n");
    return nand_verify(boot_end, g_flnand.blocks, ecc, false);
  }
  if ((strcmp(test, "read") == 0 || strcmp(test, "prog") == 0 || strcmp(test, "erase") == 0) && argc <= 4) {
    uint32_t end_block = 0;
    // A fourth word must be loop or, for erase alone, a number, which this condition also stores:
    // "erase 100" sets end_block to 100, "read 100" prints the help.
    if (argc == 4 && !loop && (strcmp(test, "erase") != 0 || strtoul_bld(argv[3], &end_block) != 0)) {
      help();
      return -1;
    }
    return nand_stress(test, end_block, loop);
  }
  help();
  return -1;
}

}  // extern "C"
