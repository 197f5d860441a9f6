// The NAND operation commands (`t nand_op SUB ...`): sector and page reads
// and writes with test patterns, burst spare reads, copy-back, erase, bad
// block marking, listing and re-testing, an endurance loop, the raw speed
// of the NAND storage drive and a random-data verify, on absolute blocks of
// the flash device (no translation layer). Writes destroy data.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "kit/fat/include/pf_api.h"
#include "src/base/align_buf.h"
#include "src/base/stopwatch.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/stor_fio.h"
#include "src/comsvc/testcmd/stor_fio_int.h"
#include "src/comsvc/testcmd/stor_nand.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/scardmgr.h"

namespace {

// The variable-size memory pool that take() and op_sbb draw from. A block from it has to go back
// with rel_mpl on this same pool, using the pointer get_mpl gave.
constexpr ID kPool = 1;

// The geometry in the units the handlers calculate with: page and spare in bytes per page, ppb
// pages per block, spp sectors per page, spb sectors per block, blocks for the whole chip. Block
// numbers reach the driver untranslated, so each handler tests its arguments against this copy
// before it touches the flash.
struct Geo {
  uint32_t page, spare, ppb, spp, spb, blocks;
};

// Fills g from the probed device. Returns false, with g not to be used, when there is no device,
// it is not probed, or its page size or pages per block is 0. Past this check the handlers can
// rely on page and ppb being nonzero.
bool geometry(Geo* g) {
  const nand_device* d = flash_get_dev();
  if (!d || !d->probed || !d->page_size || !d->pages_per_block) return false;
  g->page = d->page_size;
  g->spare = d->spare_size;
  g->ppb = d->pages_per_block;
  // A device without sector counts is handled as one sector per page, so the divisions by spp are
  // defined. A missing count per block follows from the pages: 64 pages of 4 sectors give 256.
  g->spp = d->sectors_per_page ? d->sectors_per_page : 1u;
  g->spb = d->sectors_per_block ? d->sectors_per_block : g->ppb * g->spp;
  g->blocks = d->geometry[4];
  return true;
}

// Area words: m 0 main, me 2 main with ECC, s 1 spare; -1 for another word.
int area_of(const char* w, bool with_me = true) {
  // These numbers go on to the flash calls as their area argument, so they are part of the
  // driver's interface and cannot be renumbered here alone.
  if (strcmp(w, "m") == 0) return 0;
  if (with_me && strcmp(w, "me") == 0) return 2;
  if (strcmp(w, "s") == 0) return 1;
  return -1;
}

// Pattern words: 'r' rand, 'i' inc, 'd' dec, 'u' dump, 'z' zero; 0 another.
char pattern_of(const char* w, bool reads) {
  // The set of words depends on the direction: dump exists for reads and zero for writes. "rs m
  // zero 5 0 1" therefore gives 0 here and ends in the usage line.
  if (strcmp(w, "rand") == 0) return 'r';
  if (strcmp(w, "inc") == 0) return 'i';
  if (strcmp(w, "dec") == 0) return 'd';
  if (reads && strcmp(w, "dump") == 0) return 'u';
  if (!reads && strcmp(w, "zero") == 0) return 'z';
  return 0;
}

bool num(const char* s, uint32_t* v) { return stor_parse_u32(s, v); }

int usage(const char* text, const char* self) {
  test_printf(text, self);
  return -1;
}

// Allocates n zeroed bytes from the pool and returns them, or nullptr after the "out of memory!"
// line. *raw is written only on success and is what the caller later hands to rel_mpl. A size of 0
// counts as a failure.
uint8_t* take(uint32_t n, void** raw) {
  void* mem = nullptr;
  if (n == 0 || get_mpl(kPool, n, &mem) != E_OK) {
    test_printf("out of memory!\n");
    return nullptr;
  }
  *raw = mem;
  memset(mem, 0, n);
  return static_cast<uint8_t*>(mem);
}

// Writes the pattern over n bytes, counting from the start of the buffer and not of each sector or
// page. inc runs 0 to 255 and starts again, dec runs 255 to 0. 'b' repeats the given byte, and 'z'
// has no case of its own because the default writes zeros.
void fill(uint8_t* b, uint32_t n, char pat, uint8_t byte = 0) {
  for (uint32_t i = 0; i < n; ++i) {
    switch (pat) {
      case 'i': b[i] = static_cast<uint8_t>(i % 256u); break;
      case 'd': b[i] = static_cast<uint8_t>(255u - i % 256u); break;
      case 'r': b[i] = static_cast<uint8_t>(stor_rand() >> 16); break;
      case 'b': b[i] = byte; break;
      default: b[i] = 0; break;
    }
  }
}

// The check of a read: 0, or -1 after the line of the first difference.
int check(const uint8_t* b, uint32_t n, uint32_t unit, char pat, const char* what) {
  // Only inc and dec are compared. A dump is printed in rows of 16, and rand has no expected data,
  // so both end in "success" once the read itself worked. The expected byte follows the buffer
  // index, so small units must be read from where the write began: with 16-byte spare units, the
  // second one written with inc begins at 16, yet read alone it is expected to begin at 0. Sectors
  // of 512 bytes restart the pattern and can be read from any start.
  if (pat == 'u') {
    test_printf("==================");
    for (uint32_t i = 0; i < n; ++i) {
      if (i % 16u == 0) test_printf("\n");
      test_printf("%2x ", b[i]);
    }
    test_printf("\n==================\n");
  } else if (pat == 'i' || pat == 'd') {
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t want = static_cast<uint8_t>(pat == 'i' ? i % 256u : 255u - i % 256u);
      if (b[i] != want) {
        // i / unit is the sector or page counted from the start of this read, while i stays the
        // offset in the whole buffer. With 512-byte units, a difference at offset 1030 is reported
        // as unit 2, byte 1030.
        test_printf("%s %d byte %d is 0x%x but should be 0x%x\n", what, static_cast<int>(i / unit), static_cast<int>(i),
                    b[i], want);
        test_printf("failed!\n");
        return -1;
      }
    }
  }
  test_printf("success\n");
  return 0;
}

const char kRsUsage[] = "Usage: %s [m|me|s] [rand|inc|dec|dump] [block] [sector] [sectors]\n";
const char kWsUsage[] = "Usage: %s [m|me|s] [rand|inc|dec|zero] [block] [sector] [sectors]\n";
const char kRpUsage[] = "Usage: %s [m|me|s] [rand|inc|dec|dump] [block] [page] [pages]\n";
const char kBrUsage[] = "Usage: %s [rand|inc|dec|dump] [block] [blocks] [pages_in_blk]\n";
const char kWpUsage[] = "Usage: %s [m|me|s] [rand|inc|dec|zero] [block] [page] [pages]\n";

int status_after_write() {
  uint32_t st = 0;
  const int r = flash_read_status(&st, 0);
  if (r < 0) {
    test_printf("read_status failed!\n");
    test_printf("failed!\n");
    return r;
  }
  if (st & 1u) test_printf("write fail!\n");
  test_printf("success\n");
  return 0;
}

// Reads sectors of one block and checks them. The result is 0, -1 for bad arguments, geometry or
// data, -2 without memory and -3 when the driver fails.
int op_rs(int argc, char** argv) {
  Geo g;
  // This command runs on one geometry alone, 2048-byte pages with 64 pages per block. It is tested
  // before the argument count, so on another chip not even the usage line appears.
  if (!geometry(&g) || g.page != 2048u || g.ppb != 64u) return -1;
  if (argc != 6) return usage(kRsUsage, argv[0]);
  const int area = area_of(argv[1]);
  const char pat = pattern_of(argv[2], true);
  uint32_t blk = 0, sec = 0, cnt = 0;
  if (area < 0 || !pat || !num(argv[3], &blk) || !num(argv[4], &sec) || !num(argv[5], &cnt))
    return usage(kRsUsage, argv[0]);
  // The order of the tests matters: sec > g.spb is ruled out first, so g.spb - sec cannot wrap
  // below zero. With 256 sectors per block, sector 250 allows a count of up to 6. The run has to
  // stay inside one block.
  if (cnt == 0 || sec > g.spb || cnt > g.spb - sec || blk >= g.blocks) {
    test_printf("invalid argument!\n");
    return -1;
  }
  // Bytes per sector in the chosen area. A 2048-byte page with 64 spare bytes and 4 sectors gives
  // 512 for main and 16 for spare.
  const uint32_t unit = (area == 1 ? g.spare : g.page) / g.spp;
  void* raw = nullptr;
  uint8_t* b = take(unit * cnt, &raw);
  if (!b) return -2;
  test_printf("read block %d sector %d with %d sectors... \n", static_cast<int>(blk), static_cast<int>(sec),
              static_cast<int>(cnt));
  // The driver takes a page and a sector within it. With 4 sectors per page, sector 9 becomes page
  // 2, sector 1.
  int rc = flash_read_sectors(blk, sec / g.spp, sec % g.spp, cnt, b, static_cast<uint32_t>(area));
  if (rc < 0) {
    test_printf("read error!\n");
    rc = -3;
  } else {
    rc = check(b, unit * cnt, unit, pat, "sector");
  }
  rel_mpl(kPool, raw);
  return rc;
}

// The write counterpart of op_rs, with the same limits and the same split of the sector number but
// without its restriction to one geometry. It does not erase first. NAND programming can only
// clear bits, so the pattern reads back as written only from sectors that were erased.
int op_ws(int argc, char** argv) {
  Geo g;
  if (argc != 6) return usage(kWsUsage, argv[0]);
  const int area = area_of(argv[1]);
  const char pat = pattern_of(argv[2], false);
  uint32_t blk = 0, sec = 0, cnt = 0;
  if (area < 0 || !pat || !num(argv[3], &blk) || !num(argv[4], &sec) || !num(argv[5], &cnt))
    return usage(kWsUsage, argv[0]);
  if (!geometry(&g)) return -1;
  if (cnt == 0 || sec > g.spb || cnt > g.spb - sec || blk >= g.blocks) {
    test_printf("invalid argument!\n");
    return -1;
  }
  const uint32_t unit = (area == 1 ? g.spare : g.page) / g.spp;
  void* raw = nullptr;
  uint8_t* b = take(unit * cnt, &raw);
  if (!b) return -2;
  // Filling comes after the range check, which bounds unit * cnt to one block, and before the
  // driver call, which takes the whole run from this one buffer.
  fill(b, unit * cnt, pat);
  test_printf("write block %d sector %d with %d sectors... \n", static_cast<int>(blk), static_cast<int>(sec),
              static_cast<int>(cnt));
  int rc = flash_write_sectors(blk, sec / g.spp, sec % g.spp, cnt, b, static_cast<uint32_t>(area));
  if (rc < 0) {
    test_printf("write error!\n");
    rc = -3;
  } else {
    rc = status_after_write();
  }
  rel_mpl(kPool, raw);
  return rc;
}

// Reads whole pages through the driver's operation table. Unlike op_rs the run may cross into
// following blocks, as long as it ends on the chip.
int op_rp(int argc, char** argv) {
  Geo g;
  if (argc != 6) return usage(kRpUsage, argv[0]);
  const int area = area_of(argv[1]);
  const char pat = pattern_of(argv[2], true);
  uint32_t blk = 0, pg = 0, cnt = 0;
  if (area < 0 || !pat || !num(argv[3], &blk) || !num(argv[4], &pg) || !num(argv[5], &cnt))
    return usage(kRpUsage, argv[0]);
  if (!geometry(&g)) return -1;
  // A count that runs past the chip's last page reads nothing of it.
  if (cnt == 0 || blk >= g.blocks || pg >= g.ppb || cnt > (g.blocks - blk) * g.ppb - pg) {
    test_printf("invalid argument!\n");
    return -1;
  }
  const uint32_t unit = area == 1 ? g.spare : g.page;
  // Keeps unit * cnt within 32 bits. With 2048-byte pages the largest count is 2097151; one more
  // would wrap the product to 0.
  if (cnt > 0xffffffffu / unit) {
    test_printf("invalid argument!\n");
    return -1;
  }
  void* raw = nullptr;
  uint8_t* b = take(unit * cnt, &raw);
  if (!b) return -2;
  test_printf("read block %d page %d with %d pages... \n", static_cast<int>(blk), static_cast<int>(pg),
              static_cast<int>(cnt));
  int rc = flash_ops.read(blk, pg, cnt, b, static_cast<uint32_t>(area));
  if (rc < 0) {
    test_printf("read error!\n");
    rc = -3;
  } else {
    rc = check(b, unit * cnt, unit, pat, "page");
  }
  rel_mpl(kPool, raw);
  return rc;
}

// Reads the spare areas of ppb pages in each of n consecutive blocks in one driver call and checks
// them as one run of bytes. The buffer therefore needs spare * n * ppb bytes and nothing for the
// main area.
int op_br(int argc, char** argv) {
  Geo g;
  if (argc != 5) return usage(kBrUsage, argv[0]);
  const char pat = pattern_of(argv[1], true);
  uint32_t blk = 0, n = 0, ppb = 0;
  if (!pat || !num(argv[2], &blk) || !num(argv[3], &n) || !num(argv[4], &ppb)) return usage(kBrUsage, argv[0]);
  if (!geometry(&g)) return -1;
  // ppb == 0 and n == 0 are refused because they would ask for an empty buffer. The cap on n * ppb
  // holds one call to 0x100000 pages, which with 64 spare bytes is already 64 MiB of pool memory.
  if (n == 0 || ppb == 0 || ppb > g.ppb || blk >= g.blocks || n > g.blocks - blk || n * ppb > 0x100000u) {
    test_printf("invalid argument!\n");
    return -1;
  }
  void* raw = nullptr;
  uint8_t* b = take(g.spare * n * ppb, &raw);
  if (!b) return -2;
  test_printf("burst read block %d,%d pages_in_blk %d ... \n", static_cast<int>(blk), static_cast<int>(n),
              static_cast<int>(ppb));
  int rc = flash_burst_read(blk, n, ppb, b);
  if (rc < 0) {
    test_printf("read error!\n");
    rc = -3;
  } else {
    rc = check(b, g.spare * n * ppb, g.spare, pat, "page");
  }
  rel_mpl(kPool, raw);
  return rc;
}

// Programs whole pages with a pattern word or with a repeated byte value. The run may cross
// blocks, and the pages are not erased first.
int op_wp(int argc, char** argv) {
  Geo g;
  if (argc != 6) return usage(kWpUsage, argv[0]);
  const int area = area_of(argv[1]);
  char pat = pattern_of(argv[2], false);
  uint32_t byte = 0;
  // A third argument that is no pattern word may be a number, which becomes the fill byte: 0x5a
  // fills every page with that value if the parser takes hex. Values over 255 give the usage line
  // with -1, and 0 gives it with -3; a zero fill is asked for with the word zero.
  if (!pat && num(argv[2], &byte)) {
    if (byte > 255u) return usage(kWpUsage, argv[0]);
    if (byte == 0) {
      test_printf(kWpUsage, argv[0]);
      return -3;
    }
    pat = 'b';
  }
  uint32_t blk = 0, pg = 0, cnt = 0;
  if (area < 0 || !pat || !num(argv[3], &blk) || !num(argv[4], &pg) || !num(argv[5], &cnt))
    return usage(kWpUsage, argv[0]);
  if (!geometry(&g)) return -1;
  const uint32_t unit = area == 1 ? g.spare : g.page;
  if (cnt == 0 || blk >= g.blocks || pg >= g.ppb || cnt > (g.blocks - blk) * g.ppb - pg || cnt > 0xffffffffu / unit) {
    test_printf("invalid argument!\n");
    return -1;
  }
  void* raw = nullptr;
  uint8_t* b = take(unit * cnt, &raw);
  if (!b) return -2;
  fill(b, unit * cnt, pat, static_cast<uint8_t>(byte));
  test_printf("write block %d page %d with %d pages... \n", static_cast<int>(blk), static_cast<int>(pg),
              static_cast<int>(cnt));
  int rc = flash_ops.program(blk, pg, cnt, b, static_cast<uint32_t>(area));
  if (rc < 0) {
    test_printf("write error!\n");
    rc = -3;
  } else {
    rc = status_after_write();
  }
  rel_mpl(kPool, raw);
  return rc;
}

// Copies within the flash without a buffer in this command: block and page of the source and the
// destination block are checked and handed on. The driver's result is returned as it is, with no
// success or error line.
int op_cb(int argc, char** argv) {
  uint32_t from = 0, pg = 0, to = 0;
  Geo g;
  if (argc != 4 || !num(argv[1], &from) || !num(argv[2], &pg) || !num(argv[3], &to))
    return usage("Usage: %s [from block] [page] [to block]\n", argv[0]);
  if (!geometry(&g) || from >= g.blocks || to >= g.blocks || pg >= g.ppb) return -1;
  return flash_copy_pages(from, pg, to);
}

int op_erase(int argc, char** argv) {
  uint32_t start = 0, len = 0;
  Geo g;
  if (argc != 3 || !num(argv[1], &start) || !num(argv[2], &len))
    return usage("Usage: %s [start block] [len]\n", argv[0]);
  // Without either of these boot flag bits the erase is refused with -1 and no message, before the
  // range is looked at.
  if ((flash_get_boot_flags() & 0x101u) == 0 || !geometry(&g)) return -1;
  if (start >= g.blocks || len > g.blocks - start) {
    test_printf("invalid argument!\n");
    return -1;
  }
  // start + len cannot wrap, since the check above keeps it at or below the number of blocks. The
  // loop stops at the first failure with -2, and the blocks before that one stay erased. A length
  // of 0 erases nothing and reports success.
  for (uint32_t b = start; b < start + len; ++b) {
    test_printf("erase block %d ", static_cast<int>(b));
    if (flash_erase_blk(b) < 0) {
      test_printf("erase error!\n");
      return -2;
    }
  }
  test_printf("success\n");
  return 0;
}

// Marks a range of blocks bad, either with a marker value from 0 to 255 handed to the driver (0
// when left out) or, with "init", by writing the spare bytes directly. rc is set anew for each
// block, so the command returns the outcome of the last one.
int op_mbb(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: %s [start block] [len] <marker>\nWhere marker is optional for bad block marker\ninit means marker is "
      "initial bad block\n";
  uint32_t start = 0, len = 0, marker = 0;
  Geo g;
  if ((argc != 3 && argc != 4) || !num(argv[1], &start) || !num(argv[2], &len)) return usage(kUsage, argv[0]);
  const bool init = argc == 4 && strcmp(argv[3], "init") == 0;
  if (argc == 4 && !init && (!num(argv[3], &marker) || marker > 255u)) return usage(kUsage, argv[0]);
  if (!geometry(&g)) return -1;
  if (start >= g.blocks || len > g.blocks - start) {
    test_printf("invalid argument!\n");
    return -1;
  }
  int rc = 0;
  for (uint32_t b = start; b < start + len; ++b) {
    test_printf("Mark block %d to bad.\n", static_cast<int>(b));
    if (init && g.spare > 64u) {
      rc = -1;  // no room for that spare layout
    } else if (init) {
      // Holds the spare of four pages, and the test for g.spare > 64 above is what keeps 4 * sp
      // inside it. It starts as 0xff because programming a 1 leaves the cell as it is, so only the
      // bytes zeroed below change.
      uint8_t spare[4 * 64];
      const uint32_t sp = g.spare;
      memset(spare, 0xff, sizeof spare);
      for (uint32_t p = 0; p < 2; ++p) {
        // Pages 0 and 1 get the mark. A 16-byte spare gets a zero at byte 5; a larger one gets a
        // zero at the start of each 16 bytes, so with 64 bytes these are 0, 16, 32 and 48, and for
        // page 1 the same plus 64.
        if (sp == 16u)
          spare[p * sp + 5] = 0;
        else
          for (uint32_t c = 0; c < sp; c += 16u) spare[p * sp + c] = 0;
      }
      // The write alone is not taken as success: the block also has to be seen as bad by
      // flash_is_bad_blk afterwards.
      rc = flash_prog_span(b, 0, 4, spare, 1) < 0 || flash_is_bad_blk(b) == 0 ? -1 : 0;
    } else {
      rc = flash_set_bad_marker(b, static_cast<uint8_t>(marker)) < 0 ? -1 : 0;
    }
    test_printf(rc == 0 ? "success\n" : "failed!\n");
  }
  return rc;
}

int op_sbb(int argc, char** argv) {
  if (argc != 1) return usage("Usage: %s\n", argv[0]);
  Geo g;
  if (!geometry(&g)) return -1;
  constexpr uint32_t kMax = 2048u;
  void *a = nullptr, *b = nullptr, *c = nullptr;
  // The requests run in order and stop at the first failure, so pointers not yet obtained are
  // still null. c needs no release here, because once c is obtained all three have succeeded.
  if (get_mpl(kPool, kMax * 4u, &a) != E_OK || get_mpl(kPool, kMax * 4u, &b) != E_OK ||
      get_mpl(kPool, kMax * 4u, &c) != E_OK) {
    test_printf("get_mpl() failed\n");
    if (a) rel_mpl(kPool, a);
    if (b) rel_mpl(kPool, b);
    return 0;
  }
  uint32_t* list[3] = {static_cast<uint32_t*>(a), static_cast<uint32_t*>(b), static_cast<uint32_t*>(c)};
  uint32_t n[3] = {0, 0, 0};
  for (uint32_t blk = 0; blk < g.blocks; ++blk) {
    const int v = flash_is_bad_blk(blk);
    if (v == 0) continue;
    // Sorts a block into list 0 for initial, 1 for late developed and 2 for any other nonzero
    // value.
    const int k = v == SLC_BAD_INITIAL ? 0 : v == SLC_BAD_LATE ? 1 : 2;
    list[k][n[k]++] = blk;
    // The scan ends as soon as one list is full, which keeps the next store inside its 2048
    // entries.
    if (n[k] == kMax) break;
  }
  static const char* const kHead[3] = {"----- Initial bad blocks -----", "\r\n----- Late developed bad blocks -----",
                                       "\r\n----- Other bad blocks -----"};
  for (int k = 0; k < 3; ++k) {
    if (!n[k]) continue;
    test_printf("%s", kHead[k]);
    // Five numbers to a line: entries 0, 5, 10 and so on start a new line, the others follow a
    // tab.
    for (uint32_t i = 0; i < n[k]; ++i) test_printf(i % 5u == 0 ? "\r\n%d" : "\t%d", static_cast<int>(list[k][i]));
  }
  const uint32_t total = n[0] + n[1] + n[2];
  if (total)
    test_printf("\r\nTotal bad blocks: %d\r\n", static_cast<int>(total));
  else
    test_printf("\r\nNo bad blocks\r\n");
  rel_mpl(kPool, c);
  rel_mpl(kPool, b);
  rel_mpl(kPool, a);
  return 0;
}

// Tests bad blocks of the chosen kind again and destroys what they hold. Each is erased, written
// with zeros, read back and erased again, first the main area with ECC and then the spare. One
// that passes is left erased; one that fails is marked bad.
int op_rbb(int argc, char** argv) {
  static const char kUsage[] = "Usage: %s [init|late|other|all]\nWhere [init|late|other|all] means bad block type\n";
  if (argc != 2) return usage(kUsage, argv[0]);
  const char* w = argv[1];
  // One bit per kind, tested against the value of flash_is_bad_blk, so "all" is 1 + 2 + 4 = 7. A
  // good block gives 0 and never matches.
  const int mask = strcmp(w, "init") == 0    ? 1
                   : strcmp(w, "late") == 0  ? 2
                   : strcmp(w, "other") == 0 ? 4
                   : strcmp(w, "all") == 0   ? 7
                                             : 0;
  if (!mask) return usage(kUsage, argv[0]);
  Geo g;
  if (!geometry(&g)) return -1;
  const uint32_t main_bytes = g.page * g.ppb, spare_bytes = g.spare * g.ppb;
  void *r1 = nullptr, *a1 = nullptr, *r2 = nullptr, *a2 = nullptr;
  if (get_align_buf(&a1, &r1, main_bytes, 8, ALIGN_BUF_POOL_GENERAL) != 0) return 0;
  if (get_align_buf(&a2, &r2, main_bytes, 8, ALIGN_BUF_POOL_GENERAL) != 0) {
    rel_align_buf(r1, ALIGN_BUF_POOL_GENERAL);
    return 0;
  }
  uint8_t* zero = static_cast<uint8_t*>(a1);
  uint8_t* back = static_cast<uint8_t*>(a2);
  for (uint32_t blk = 0; blk < g.blocks; ++blk) {
    const int v = flash_is_bad_blk(blk);
    if (!(v & mask)) continue;
    memset(zero, 0, main_bytes);
    // The read buffer starts as 0xff, the opposite of the zeros expected, so bytes the read does
    // not deliver are counted as errors.
    memset(back, 0xff, main_bytes);
    bool ok = flash_erase_blk(blk) >= 0 && flash_ops.program(blk, 0, g.ppb, zero, 2) >= 0 &&
              flash_ops.read(blk, 0, g.ppb, back, 2) >= 0;
    uint32_t diff = 0;
    for (uint32_t i = 0; ok && i < main_bytes; ++i) diff += back[i] != 0;
    if (ok && !diff) {
      memset(back, 0xff, spare_bytes);
      // The spare pass needs no erase in between: zeros only clear bits, whatever the first pass
      // left in the spare. It is skipped when the main area already failed.
      ok = flash_ops.program(blk, 0, g.ppb, zero, 1) >= 0 && flash_ops.read(blk, 0, g.ppb, back, 1) >= 0;
      for (uint32_t i = 0; ok && i < spare_bytes; ++i) diff += back[i] != 0;
    }
    if (diff) test_printf("(data error byte counts %d)", static_cast<int>(diff));
    ok = ok && !diff && flash_erase_blk(blk) >= 0;
    if (ok) {
      test_printf("block %d is a good block\n", static_cast<int>(blk));
    } else {
      test_printf("block %d is a bad block\n", static_cast<int>(blk));
      // The erase and the zero writes above may have replaced the marker the block had, so a block
      // that failed is marked afresh.
      if (flash_ops.mark_bad_block(blk) < 0) test_printf("nand_mark_bad_blk() failed\n");
    }
  }
  rel_align_buf(r2, ALIGN_BUF_POOL_GENERAL);
  rel_align_buf(r1, ALIGN_BUF_POOL_GENERAL);
  return 0;
}

// Wears out one block on purpose by erasing it and programming page 0 with zeros until the wanted
// count, or until an error when "s" is given. Any word other than "c" acts as "s".
int op_destroy(int argc, char** argv) {
  static const char kUsage[] =
      "Usage: %s [block] [s|c] [times] [dly]\n\t s: stop when error occured\n\t c: continue when error occured\n\t "
      "times: loop times, 0 for infinite times\n\t dly: delay time in ms before running erase\n";
  uint32_t blk = 0, times = 0, dly = 0;
  if ((argc != 4 && argc != 5) || !num(argv[1], &blk) || !num(argv[3], &times) || (argc == 5 && !num(argv[4], &dly)))
    return usage(kUsage, argv[0]);
  const bool cont = strcmp(argv[2], "c") == 0;
  Geo g;
  if (!geometry(&g) || blk >= g.blocks) return -1;
  void* raw = nullptr;
  uint8_t* page = take(g.page, &raw);
  if (!page) return -2;
  test_printf("To destory block %d \n", static_cast<int>(blk));
  uint32_t count = 0;
  int rc = 0;
  for (;;) {
    if (dly) dly_tsk(dly);
    uint32_t st = 0;
    bool err = true;
    rc = flash_erase_blk(blk);
    if (rc < 0) {
      test_printf("erase error!\n");
    } else if ((rc = flash_read_status(&st, 0)) < 0) {
      test_printf("read_status failed!\n");
    } else if (st & 1u) {
      test_printf("erase: block destroyed!\n");
      rc = -1;
    } else if ((rc = flash_prog_span(blk, 0, 1, page, 2)) < 0) {
      test_printf("write error!\n");
    } else if ((rc = flash_read_status(&st, 0)) < 0) {
      test_printf("read_status failed!\n");
    } else if (st & 1u) {
      test_printf("write: block destroyed!\n");
      rc = -1;
    } else {
      err = false;
      ++count;
      if (count % 1000u == 0) test_printf("erase and write count: %u\n", static_cast<unsigned>(count));
      // Only rounds without an error count towards times. With times 3, "c" and one failed erase
      // in the second round, the loop runs four rounds. times 0 always takes this continue after a
      // good round, so only an error can lead to the exit below.
      if (times == 0 || count < times) continue;
    }
    test_printf("erase+write count: %d\n", static_cast<int>(count));
    if ((!err && times && count >= times) || !cont) break;
  }
  rel_mpl(kPool, raw);
  return rc;
}

int op_thruput(int argc, char** argv) {
  uint32_t bs = 0, areas = 0;
  if (argc != 3 || !num(argv[1], &bs) || !num(argv[2], &areas) || bs < 512u || areas == 0)
    return usage("Usage: %s [bs] [areas]\n", argv[0]);
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  if (scardmgr_get_status(SCARDMGR_SLOT_FL, &st) < 0 || !st.present) return -1;
  // Sizes are in 512-byte sectors. The remainder of total_sectors / areas at the end of the drive
  // is not measured, and bs is rounded down to whole sectors: 1000 gives one.
  const uint32_t area = st.total_sectors / areas, per = bs / 512u;
  const int area_mb = static_cast<int>(area / 2048u);
  test_printf("area size: %d MB\n", area_mb);
  void *raw = nullptr, *lraw = nullptr;
  uint8_t* buf = take(per * 512u, &raw);
  if (!buf) return -2;
  // The log text is optional. When this allocation fails, the log gets a capacity of 0 and the
  // measurement still runs and prints.
  char* text = reinterpret_cast<char*>(take(4096, &lraw));
  stor_log log{text, text ? 4096u : 0u, 0};
  stor_log_init(&log);
  for (uint32_t a = 0; a < areas; ++a) {
    double rate[2];
    // Writing comes first (wr 1) and reading second (wr 0), so rate[1] is the write rate and
    // rate[0] the read rate.
    for (int wr = 1; wr >= 0; --wr) {
      SYSTIM t0{}, t1{};
      get_time_start(&t0);
      for (uint32_t s = 0; s < area; s += per) {
        // The last transfer is shortened to stay in its area: 1000 sectors in steps of 128 end
        // with one of 104.
        const uint32_t n = area - s < per ? area - s : per;
        if (wr)
          scardmgr_pwrite(SCARDMGR_SLOT_FL, buf, a * area + s, n);
        else
          scardmgr_pread(SCARDMGR_SLOT_FL, buf, a * area + s, n);
      }
      const double sec = get_time_end(&t0, &t1) / 1000.0;
      // A sector is 4096 bits, so 256 sectors make one Mbit of 1048576 bits. An area of 204800
      // sectors is 800 Mbit, and in 4 seconds that is 200 Mbit/sec. An elapsed time of 0 gives
      // rate 0 instead of a division by zero.
      rate[wr] = sec > 0.0 ? (area / 256u) / sec : 0.0;
      test_printf("area %d start from %d MB", static_cast<int>(a), static_cast<int>(a) * area_mb);
      test_printf(wr ? "write time elapsed : %f sec\n" : "read time elapsed : %f sec\n", sec);
      test_printf(wr ? "write time throughput : %f Mbit/sec\n" : "read time throughput : %f Mbit/sec\n", rate[wr]);
    }
    stor_log_add(&log, static_cast<int>(a) * area_mb, rate[1], rate[0]);
  }
  if (stor_slot_present(3)) stor_write_text('d', "cf_log.csv", log.text, log.len);
  if (lraw) rel_mpl(kPool, lraw);
  rel_mpl(kPool, raw);
  return 0;
}

// For each loop and block: erase, then program and read back page by page with random data. Erase
// errors return the driver's code, write and read errors -3, and missing memory -2.
int op_randvrfy(int argc, char** argv) {
  uint32_t from = 0, len = 0, loops = 0;
  if (argc != 5 || !num(argv[2], &from) || !num(argv[3], &len) || !num(argv[4], &loops))
    return usage("Usage: %s [m|s] [from] [len] [loop]\n", argv[0]);
  const int area = area_of(argv[1]);
  if (area < 0) return usage("Usage: %s [m|s] [from] [len] [loop]\n", argv[0]);
  Geo g;
  if (!geometry(&g) || from >= g.blocks || len > g.blocks - from) return -1;
  test_printf("verify form block %d, len %d, loop %d\n", static_cast<int>(from), static_cast<int>(len),
              static_cast<int>(loops));
  const uint32_t unit = area == 1 ? g.spare : g.page;
  // Pages of 2048 bytes, or spares of 64, go one at a time, other sizes in pairs. The line at the
  // top of the page loop shortens the last pair when the block has an odd number of pages.
  const uint32_t per = unit == (area == 1 ? 64u : 2048u) ? 1u : 2u;
  for (uint32_t l = 0; l < loops; ++l) {
    for (uint32_t blk = from; blk < from + len; ++blk) {
      void *wraw = nullptr, *rraw = nullptr;
      uint8_t* w = take(unit * per, &wraw);
      if (!w) return -2;
      uint8_t* r = take(unit * per, &rraw);
      if (!r) {
        rel_mpl(kPool, wraw);
        return -2;
      }
      // The random data is drawn once per block, so each step of the page loop writes the same
      // bytes.
      fill(w, unit * per, 'r');
      int rc = flash_erase_blk(blk);
      if (rc < 0) {
        test_printf("erase blk %d fail!", static_cast<int>(blk));
      } else {
        for (uint32_t p = 0; p < g.ppb && rc >= 0; p += per) {
          const uint32_t n = g.ppb - p < per ? g.ppb - p : per;
          if ((rc = flash_ops.program(blk, p, n, w, static_cast<uint32_t>(area))) < 0) {
            test_printf("block %d page %d write error!\n", static_cast<int>(blk), static_cast<int>(p));
            rc = -3;
          } else if ((rc = flash_ops.read(blk, p, n, r, static_cast<uint32_t>(area))) < 0) {
            test_printf("block %d page %d read error!\n", static_cast<int>(blk), static_cast<int>(p));
            rc = -3;
          } else {
            const uint32_t bytes = n * unit;
            uint32_t i = 0;
            while (i < bytes && w[i] == r[i]) ++i;
            if (i < bytes) {
              test_printf("compare error! %d\n", static_cast<int>(i));
              break;
            }
          }
        }
      }
      // Both buffers are taken per block and released before rc is looked at, so the early return
      // does not leak them.
      rel_mpl(kPool, rraw);
      rel_mpl(kPool, wraw);
      if (rc < 0) return rc;
    }
  }
  return 0;
}

struct SubCmd {
  const char* name;
  int (*handler)(int argc, char** argv);
};

// Searched from the top by name. The closing null pair ends both the search and the listing, so
// new entries go before it.
const SubCmd kSubs[] = {
    {"rs", op_rs},
    {"ws", op_ws},
    {"rp", op_rp},
    {"br", op_br},
    {"wp", op_wp},
    {"cb", op_cb},
    {"erase", op_erase},
    {"mbb", op_mbb},
    {"sbb", op_sbb},
    {"rbb", op_rbb},
    {"destroy", op_destroy},
    {"thruput", op_thruput},
    {"randvrfy", op_randvrfy},
    {nullptr, nullptr},
};

int list(int rc) {
  test_printf("valid test targets for nand are:\n");
  for (const SubCmd* s = kSubs; s->name && s->handler; ++s) test_printf("\t%s\n", s->name);
  return rc;
}

}  // namespace

extern "C" int nand_op_cmd(void* ctx, int argc, char** argv) {
  (void)ctx;
  // The handlers get the arguments from the sub-command on: "nand_op rs m inc 5 0 4" reaches op_rs
  // with argc 6 and argv[0] "rs", the name its usage line prints.
  if (argc < 2 || !argv || !argv[1]) return list(-1);
  for (const SubCmd* s = kSubs; s->name && s->handler; ++s)
    if (strcmp(s->name, argv[1]) == 0) return s->handler(argc - 1, argv + 1);
  return list(-2);
}
