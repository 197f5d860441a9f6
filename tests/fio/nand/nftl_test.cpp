// The flash translation layer on the simulated NAND: every partition mounts,
// reads and writes; a random workload reads back what a shadow copy holds
// across remounts and power cycles; snapshots spare the second mount its
// scan; read failures are reported; program failures move data; power cuts
// at hundreds of points leave each sector old or new. Every test runs on the
// large-page and the small-page geometry.
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/nftl.h"
#include "tests/fio/nand_rig.h"
#include "tests/support/param_name.h"

using nandtest::log_count;
using nandtest::Session;

namespace {

constexpr std::uint32_t kSector = 512;

std::uint8_t* dram_buf(std::uint32_t n) {
  void* p = nullptr;
  EXPECT_EQ(get_mpl(1, n + 64, &p), E_OK);
  return static_cast<std::uint8_t*>(p);
}

// Sector contents that name the sector and the write (so a mixture shows).
void fill_sector(std::uint8_t* s, std::uint32_t sector, std::uint32_t gen) {
  for (std::uint32_t i = 0; i < kSector; i += 8) {
    const std::uint32_t a = sector, b = gen * 2654435761u + i;
    std::memcpy(s + i, &a, 4);
    std::memcpy(s + i + 4, &b, 4);
  }
}

struct Shadow {
  explicit Shadow(std::uint32_t sectors) : gen(sectors, 0) {}
  std::vector<std::uint32_t> gen;  // 0 = never written (0xff)
  bool matches(const std::uint8_t* s, std::uint32_t sector, std::uint32_t g) const {
    if (g == 0) {
      for (std::uint32_t i = 0; i < kSector; ++i)
        if (s[i] != 0xff) return false;
      return true;
    }
    std::uint8_t want[kSector];
    fill_sector(want, sector, g);
    return std::memcmp(want, s, kSector) == 0;
  }
};

struct Op {
  std::uint32_t sector, count, gen;
};

// A deterministic workload of writes of random sizes at random sectors
// within the first `span` sectors.
std::vector<Op> workload(unsigned seed, unsigned n, std::uint32_t span, std::uint32_t max_count, std::uint32_t gen0) {
  std::mt19937 g(seed);
  std::vector<Op> ops;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint32_t count = 1 + g() % max_count;
    const std::uint32_t sector = g() % (span - count + 1);
    ops.push_back({sector, count, gen0 + i});
  }
  return ops;
}

int run_op(int part, const Op& op, std::uint8_t* buf) {
  for (std::uint32_t i = 0; i < op.count; ++i) fill_sector(buf + i * kSector, op.sector + i, op.gen);
  return nftl_api_write(part, buf, op.sector, op.count);
}

// Reads sectors [0, span) and counts those that differ from the shadow.
int verify(int part, const Shadow& sh, std::uint32_t span, std::uint8_t* buf, int* read_rc = nullptr) {
  int bad = 0;
  for (std::uint32_t s = 0; s < span; s += 256) {
    const std::uint32_t n = span - s < 256 ? span - s : 256;
    const int r = nftl_api_read(part, buf, s, n);
    if (read_rc && r) *read_rc = r;
    for (std::uint32_t i = 0; i < n; ++i)
      if (!sh.matches(buf + i * kSector, s + i, sh.gen[s + i])) ++bad;
  }
  return bad;
}

class Nftl : public ::testing::TestWithParam<nandtest::ChipCase> {
 protected:
  const nandtest::ChipCase& chip() const { return GetParam(); }
};
using NftlPowerCut = Nftl;

}  // namespace

// ---- mounting and plain I/O ------------------------------------------------------------------

TEST_P(Nftl, EveryPartitionMountsReadsAndWrites) {
  Session s(chip().g);
  int results[NFTL_PARTS][6] = {};
  s.boot([&] {
    std::uint8_t* b = dram_buf(2 * kSector);
    for (int part = 0; part < static_cast<int>(NFTL_PARTS); ++part) {
      int* r = results[part];
      r[0] = nftl_api_init(part, part == 1 || part == 2 ? 1 : 0);
      const std::uint32_t total = static_cast<std::uint32_t>(nftl_api_get_total_sectors(part));
      r[1] = total > 0;
      std::memset(b, 0, kSector);
      r[2] = nftl_api_read(part, b, total - 1, 1) == 0 && b[0] == 0xff && b[511] == 0xff;
      fill_sector(b, total - 1, 7);
      r[3] = nftl_api_write(part, b, total - 1, 1);
      std::memset(b, 0, kSector);
      r[4] = nftl_api_read(part, b, total - 1, 1) == 0 && Shadow(1).matches(b, total - 1, 7);
      r[5] = nftl_api_read(part, b, total - 1, 2) == NFTL_ERR_BAD_REQUEST &&
             nftl_api_read(part, b, 0, 0) == NFTL_ERR_BAD_REQUEST && nftl_api_write(part, nullptr, 0, 1) == -1 &&
             nftl_api_init(part, 0) == NFTL_ERR_INIT;
    }
  });
  for (int part = 0; part < static_cast<int>(NFTL_PARTS); ++part) {
    SCOPED_TRACE(nftl_part_name[part]);
    EXPECT_EQ(results[part][0], 0);
    EXPECT_EQ(results[part][1], 1);
    EXPECT_EQ(results[part][2], 1);
    EXPECT_EQ(results[part][3], 0);
    EXPECT_EQ(results[part][4], 1);
    EXPECT_EQ(results[part][5], 1);
  }
  EXPECT_EQ(s.chip().partial_violations(), 0u);
}

TEST_P(Nftl, RandomWorkloadMatchesItsShadowAcrossRemountsAndPowerCycles) {
  Session s(chip().g);
  const int part = 1;  // drive G:'s partition, with snapshots
  const std::uint32_t span = 40 * 256;
  Shadow sh(span);
  int bad[4] = {-1, -1, -1, -1};
  unsigned phase = 0;
  for (unsigned boot = 0; boot < 3; ++boot) {
    s.boot([&] {
      std::uint8_t* b = dram_buf(600 * kSector);
      ASSERT_EQ(nftl_api_init(part, 1), 0);
      bad[boot] = verify(part, sh, span, b);
      for (const Op& op : workload(100 + boot, 120, span, 600, 1000 * (boot + 1))) {
        ASSERT_EQ(run_op(part, op, b), 0);
        for (std::uint32_t i = 0; i < op.count; ++i) sh.gen[op.sector + i] = op.gen;
      }
      bad[3] = verify(part, sh, span, b);
      if (boot != 1) {  // boot 1 ends with the power cut of the next boot
        ASSERT_EQ(nftl_api_deinit(part), 0);
      }
      ++phase;
    });
    EXPECT_EQ(bad[3], 0) << "boot " << boot;
    if (boot) {
      EXPECT_EQ(bad[boot], 0) << "after remount " << boot;
    }
  }
  EXPECT_EQ(phase, 3u);
  EXPECT_EQ(s.chip().partial_violations(), 0u);
}

// ---- snapshots ---------------------------------------------------------------------------------

TEST_P(Nftl, SnapshotSparesTheSecondMountItsScanUntilTheNextWrite) {
  Session s(chip().g);
  const int part = 2;
  std::uint64_t reads_scan = 0, reads_snap = 0;
  int loaded[3] = {-1, -1, -1};
  bool same = false;
  s.boot([&] {
    std::uint8_t* b = dram_buf(256 * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    for (std::uint32_t i = 0; i < 256; ++i) fill_sector(b + i * kSector, 512 + i, 3);
    ASSERT_EQ(nftl_api_write(part, b, 512, 256), 0);
    ASSERT_EQ(nftl_api_deinit(part), 0);
    std::uint64_t r0 = s.chip().reads();
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    reads_snap = s.chip().reads() - r0;
    loaded[0] = nftl_get_partition(part)->tables_loaded;
    std::memset(b, 0, 256 * kSector);
    ASSERT_EQ(nftl_api_read(part, b, 512, 256), 0);
    Shadow one(1024);
    same = true;
    for (std::uint32_t i = 0; i < 256; ++i) same = same && one.matches(b + i * kSector, 512 + i, 3);
    // A write after the mount makes the stored snapshot unusable: a power
    // loss now must lead to a scan.
    ASSERT_EQ(nftl_api_write(part, b, 0, 1), 0);
  });
  s.boot([&] {
    std::uint64_t r0 = s.chip().reads();
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    reads_scan = s.chip().reads() - r0;
    loaded[1] = nftl_get_partition(part)->tables_loaded;
    ASSERT_EQ(nftl_api_save_tables(part), 0);
  });
  s.boot([&] {
    ASSERT_EQ(nftl_api_init(part, 1), 0);  // stored explicitly, no write since
    loaded[2] = nftl_get_partition(part)->tables_loaded;
  });
  EXPECT_EQ(loaded[0], 1);
  EXPECT_TRUE(same);
  EXPECT_EQ(loaded[1], 0);
  EXPECT_EQ(loaded[2], 1);
  EXPECT_LT(reads_snap * 4, reads_scan) << reads_snap << " vs " << reads_scan;
}

// ---- erases off the write path ------------------------------------------------------------------

// Rewrites of whole blocks and of single sectors move their logical blocks
// into blank blocks without erasing anything; the blocks they freed are
// erased by the idle work once the partition has been idle long enough, or
// before a snapshot is stored; a mount from that snapshot writes into
// blank blocks only and everything reads back.
TEST_P(Nftl, BlocksFreedByMovesAreErasedWhenIdleNotByTheWrites) {
  Session s(chip().g);
  const int part = 2;
  const std::uint32_t spb = chip().sectors_per_block, n = 6;
  std::uint64_t in_writes = 1, ahead = 0, idle_erases = 0, at_store = 0, after_snapshot = 1;
  int busy = -1, due_after = -1, loaded = -1;
  bool same = false;
  const std::uint64_t ow0 = s.chip().overwrites();
  s.boot([&] {
    std::uint8_t* b = dram_buf(spb * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    // The first mount scanned: its free blocks are erased by the idle work.
    while (nftl_api_erase_ahead(part, 0) > 0) {
    }
    auto write_all = [&](std::uint32_t gen, bool whole) {
      for (std::uint32_t l = 0; l < n; ++l) {
        const std::uint32_t first = l * spb + (whole ? 0 : spb / 2), count = whole ? spb : 1;
        for (std::uint32_t i = 0; i < count; ++i) fill_sector(b + i * kSector, first + i, gen + (whole ? 0 : 1));
        ASSERT_EQ(nftl_api_write(part, b, first, count), 0);
      }
    };
    write_all(1, true);
    const std::uint64_t e0 = s.chip().erases();
    write_all(2, true);   // every logical block moves
    write_all(2, false);  // and again, one sector of each (a copy)
    in_writes = s.chip().erases() - e0;
    busy = nftl_api_erase_ahead(part, 60000);  // the partition was just written
    const std::uint64_t e1 = s.chip().erases();
    while (nftl_api_erase_ahead(part, 0) > 0) ++ahead;
    idle_erases = s.chip().erases() - e1;
    due_after = nftl_api_erase_due(part);
    write_all(4, true);
    const std::uint64_t e2 = s.chip().erases();
    ASSERT_EQ(nftl_api_deinit(part), 0);
    at_store = s.chip().erases() - e2;
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    loaded = nftl_get_partition(part)->tables_loaded;
    const std::uint64_t e3 = s.chip().erases();
    write_all(6, false);
    after_snapshot = s.chip().erases() - e3;
    same = true;
    Shadow sh(n * spb);
    for (std::uint32_t l = 0; l < n; ++l) {
      ASSERT_EQ(nftl_api_read(part, b, l * spb, spb), 0);
      for (std::uint32_t i = 0; i < spb; ++i)
        same = same && sh.matches(b + i * kSector, l * spb + i, i == spb / 2 ? 7 : 4);
    }
  });
  EXPECT_EQ(in_writes, 0u);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(ahead, 2 * n);
  EXPECT_EQ(idle_erases, 2 * n);
  EXPECT_EQ(due_after, 0);
  EXPECT_EQ(at_store, n) << "the blocks freed since are erased before the snapshot is stored";
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(after_snapshot, 0u);
  EXPECT_TRUE(same);
  EXPECT_EQ(s.chip().overwrites() - ow0, 0u);
  EXPECT_EQ(s.chip().partial_violations(), 0u);
}

// A free block that a mount scan after a stop finds (its spares blank, its
// pages perhaps not: a program the cut tore) is erased before a snapshot
// names it free, so the mount from that snapshot never programs into it.
TEST_P(Nftl, BlockFoundFreeByAScanIsErasedBeforeASnapshotCallsItBlank) {
  const int part = 2;
  const std::uint32_t spb = chip().sectors_per_block;
  Session s(chip().g);
  std::uint32_t victim = 0;
  s.boot([&] {
    std::uint8_t* b = dram_buf(spb * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    for (std::uint32_t i = 0; i < spb; ++i) fill_sector(b + i * kSector, i, 1);
    ASSERT_EQ(nftl_api_write(part, b, 0, spb), 0);
    // The block the next mount's search takes first: the lowest free one.
    nftl_partition* p = nftl_get_partition(part);
    while (p->pba_tbl[victim] != NFTL_NONE) ++victim;
    victim += p->start_ftl_block;
  });  // no unmount: the power goes
  // Cells of the first page charged by a torn program; its spare stayed blank.
  std::memset(s.chip().record(victim, 0), 0x00, 256);
  s.boot([&] {
    ASSERT_EQ(nftl_api_init(part, 1), 0);  // the scan
    ASSERT_EQ(nftl_api_deinit(part), 0);   // the snapshot
  });
  const std::uint64_t ow0 = s.chip().overwrites();
  int loaded = -1, rc = -1;
  bool same = false;
  s.boot([&] {
    std::uint8_t* b = dram_buf(spb * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    loaded = nftl_get_partition(part)->tables_loaded;
    for (std::uint32_t i = 0; i < spb; ++i) fill_sector(b + i * kSector, spb + i, 2);
    ASSERT_EQ(nftl_api_write(part, b, spb, spb), 0);
    rc = nftl_api_read(part, b, spb, spb);
    Shadow sh(2 * spb);
    same = true;
    for (std::uint32_t i = 0; i < spb; ++i) same = same && sh.matches(b + i * kSector, spb + i, 2);
  });
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(same);
  EXPECT_EQ(s.chip().overwrites() - ow0, 0u);
}

// ---- failures ---------------------------------------------------------------------------------

TEST_P(Nftl, UnreadableSectorIsReportedEveryTimeAndItsNeighboursStillRead) {
  Session s(chip().g);
  const int part = 2;
  int r1 = 0, r2 = 0, r_ok = -1;
  bool neighbours = false;
  s.boot([&] {
    std::uint8_t* b = dram_buf(8 * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    for (std::uint32_t i = 0; i < 8; ++i) fill_sector(b + i * kSector, i, 5);
    ASSERT_EQ(nftl_api_write(part, b, 0, 8), 0);
    nftl_partition* p = nftl_get_partition(part);
    const std::uint32_t phys = p->start_ftl_block + p->lba_tbl[0];
    // Sector 1: two flipped bits.
    const std::uint32_t k = chip().sectors_per_page, at = (1 % k) * kSector;
    s.chip().flip_bit(phys, 1 / k, at + 10, 1);
    s.chip().flip_bit(phys, 1 / k, at + 300, 5);
    r1 = nftl_api_read(part, b, 1, 1);
    r2 = nftl_api_read(part, b, 1, 1);
    r_ok = nftl_api_read(part, b, 2, 6);
    Shadow sh(8);
    neighbours = true;
    for (std::uint32_t i = 0; i < 6; ++i) neighbours = neighbours && sh.matches(b + i * kSector, 2 + i, 5);
  });
  EXPECT_EQ(r1, NAND_OP_READ_ER);
  EXPECT_EQ(r2, NAND_OP_READ_ER);  // not 0xff with success
  EXPECT_EQ(r_ok, 0);
  EXPECT_TRUE(neighbours);
  EXPECT_GE(log_count("nftl_lread (NAND_OP_READ_ER)"), 1);
}

TEST_P(Nftl, ProgramFailureMovesTheBlockWithAllItsSectors) {
  Session s(chip().g);
  const int part = 2;
  int w = -1, bad = -1;
  bool all = false;
  std::uint32_t nbb = 0;
  s.boot([&] {
    std::uint8_t* b = dram_buf(16 * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    for (std::uint32_t i = 0; i < 8; ++i) fill_sector(b + i * kSector, i, 1);
    ASSERT_EQ(nftl_api_write(part, b, 0, 8), 0);
    nftl_partition* p = nftl_get_partition(part);
    const std::uint32_t phys = p->start_ftl_block + p->lba_tbl[0];
    s.chip().fail_program(phys, 8 / chip().sectors_per_page);  // the page the next append lands on
    for (std::uint32_t i = 0; i < 8; ++i) fill_sector(b + i * kSector, 8 + i, 2);
    w = nftl_api_write(part, b, 8, 8);
    bad = nftl_check_bad_blk(p, phys - p->start_ftl_block);
    // The other forms: the list, spares in memory, the snapshot table.
    EXPECT_EQ(nftl_check_bad_blk(p, phys - p->start_ftl_block, NFTL_BB_LISTED), 1);
    EXPECT_EQ(nftl_check_bad_blk(p, p->lba_tbl[0], NFTL_BB_LISTED), 0);  // the new home
    std::vector<std::uint8_t> sp(4 * p->spare_size, 0xff);
    EXPECT_EQ(nftl_check_bad_blk(p, 0, NFTL_BB_SPARES, sp.data()), 0);
    sp[3 * p->spare_size + (p->spare_layout == 1 ? 5 : 0)] = 0;
    EXPECT_EQ(nftl_check_bad_blk(p, 0, NFTL_BB_SPARES, sp.data()), 2);
    sp[p->spare_size + (p->spare_layout == 1 ? 5 : 0)] = 0;
    EXPECT_EQ(nftl_check_bad_blk(p, 0, NFTL_BB_SPARES, sp.data()), 1);
    EXPECT_EQ(nftl_check_bad_blk(p, 0, NFTL_BB_SPARES, nullptr), 4);
    EXPECT_EQ(nftl_check_bad_blk(p, 0xffff, NFTL_BB_SNAPSHOT), 0);
    nbb = p->nbb;
    ASSERT_EQ(nftl_api_read(part, b, 0, 16), 0);
    Shadow sh(16);
    all = true;
    for (std::uint32_t i = 0; i < 16; ++i) all = all && sh.matches(b + i * kSector, i, i < 8 ? 1 : 2);
  });
  EXPECT_EQ(w, 0);
  EXPECT_EQ(bad, 2);
  EXPECT_EQ(nbb, 1u);
  EXPECT_TRUE(all);
}

// More than fifteen program failures in a row end the write with -11: each
// try lists its block and takes another.
TEST_P(Nftl, SixteenProgramFailuresInARowEndTheWrite) {
  Session s(chip().g);
  const int part = 2;
  int w = 0;
  std::uint32_t nbb = 0;
  s.boot([&] {
    std::uint8_t* b = dram_buf(kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    nftl_partition* p = nftl_get_partition(part);
    for (std::uint32_t blk = 0; blk < p->pblks_per_zone; ++blk) s.chip().fail_program(p->start_ftl_block + blk, 0);
    nandtest::clear_log();
    fill_sector(b, 0, 1);
    w = nftl_api_write(part, b, 0, 1);
    nbb = p->nbb;
  });
  EXPECT_EQ(w, NFTL_ERR_NO_BLOCK);
  EXPECT_EQ(nbb, 16u);
  EXPECT_EQ(log_count("nftl_bad_blk_handler (NAND_OP_PROG_ER)"), 15);
}

// Freeing the tables gives their memory back and stops I/O cleanly;
// building them again from the blocks brings every sector back.
TEST_P(Nftl, TablesFreedAndBuiltAgainFromTheBlocks) {
  Session s(chip().g);
  s.boot([&] {
    std::uint8_t* b = dram_buf(4 * kSector);
    ASSERT_EQ(nftl_api_init(3, 0), 0);
    nftl_partition* p = nftl_get_partition(3);
    for (std::uint32_t i = 0; i < 4; ++i) fill_sector(b + i * kSector, 40 + i, 3);
    ASSERT_EQ(nftl_api_write(3, b, 40, 4), 0);
    const std::uint16_t mapped = p->lba_tbl[40 / chip().sectors_per_block];
    ASSERT_EQ(nftl_free_tables(p), 0);
    EXPECT_EQ(p->lba_tbl, nullptr);
    EXPECT_EQ(p->pba_tbl, nullptr);
    EXPECT_EQ(nftl_free_tables(p), 0) << "nothing left to free";
    EXPECT_EQ(nftl_api_read(3, b, 40, 4), NFTL_ERR_BAD_REQUEST);
    ASSERT_EQ(nftl_init_tables(p), 0);
    ASSERT_NE(p->lba_tbl, nullptr);
    EXPECT_EQ(p->lba_tbl[40 / chip().sectors_per_block], mapped);
    std::memset(b, 0, 4 * kSector);
    ASSERT_EQ(nftl_api_read(3, b, 40, 4), 0);
    Shadow sh(44);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_TRUE(sh.matches(b + i * kSector, 40 + i, 3)) << i;
  });
}

TEST_P(Nftl, EraseOfAMountedPartitionLeavesItMountedAndEmpty) {
  Session s(chip().g);
  int r = -1, mounted = 0;
  bool blank = false;
  s.boot([&] {
    std::uint8_t* b = dram_buf(kSector);
    ASSERT_EQ(nftl_api_init(3, 0), 0);
    fill_sector(b, 9, 1);
    ASSERT_EQ(nftl_api_write(3, b, 9, 1), 0);
    r = nftl_api_erase_partition(3, 1);
    mounted = nftl_api_is_init(3);
    ASSERT_EQ(nftl_api_read(3, b, 9, 1), 0);
    blank = Shadow(10).matches(b, 9, 0);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(mounted, 1);
  EXPECT_TRUE(blank);
}

// The low-level erase leaves every free block blank: the writes that follow
// take them without erasing them a second time, for each erase kind, and
// what they wrote reads back after a mount from the blocks.
TEST_P(Nftl, WritesAfterALowLevelEraseEraseNothingMore) {
  for (const int how : {1, 2, 3}) {
    SCOPED_TRACE(how);
    Session s(chip().g);
    std::uint64_t erases = 1;
    bool same = false;
    s.boot([&] {
      const std::uint32_t spb = chip().sectors_per_block;
      std::uint8_t* b = dram_buf(spb * kSector);
      ASSERT_EQ(nftl_api_init(3, 0), 0);
      ASSERT_EQ(nftl_api_erase_partition(3, how), 0);
      // Every logical block of the partition, once.
      const std::uint32_t n = nftl_get_partition(3)->lblks_per_zone;
      const std::uint64_t e0 = s.chip().erases();
      for (std::uint32_t l = 0; l < n; ++l) {
        for (std::uint32_t i = 0; i < spb; ++i) fill_sector(b + i * kSector, l * spb + i, 5);
        ASSERT_EQ(nftl_api_write(3, b, l * spb, spb), 0);
      }
      erases = s.chip().erases() - e0;
      ASSERT_EQ(nftl_api_deinit(3), 0);
      ASSERT_EQ(nftl_api_init(3, 0), 0);
      same = true;
      for (std::uint32_t l = 0; l < n; ++l) {
        ASSERT_EQ(nftl_api_read(3, b, l * spb, spb), 0);
        Shadow sh(n * spb);
        for (std::uint32_t i = 0; i < spb; ++i) same = same && sh.matches(b + i * kSector, l * spb + i, 5);
      }
    });
    EXPECT_EQ(erases, 0u);
    EXPECT_TRUE(same);
  }
}

// A zone whose free blocks are all listed bad: a rewrite first takes this
// layer's marked blocks back into service (reclaim and rescan) and goes on;
// when they fail their test again it ends with no block.
TEST_P(Nftl, FullZoneReclaimsMarkedBlocksThenFails) {
  for (const bool worn : {false, true}) {
    SCOPED_TRACE(worn ? "worn" : "reclaimable");
    Session s(chip().g);
    const int part = 3;
    int w = 1;
    bool kept = false;
    s.boot([&] {
      const std::uint32_t spb = chip().sectors_per_block;
      std::uint8_t* b = dram_buf(spb * kSector);
      ASSERT_EQ(nftl_api_init(part, 0), 0);
      nftl_partition* p = nftl_get_partition(part);
      ASSERT_EQ(p->total_zones, 1u);
      for (std::uint32_t l = 0; l < p->lblks_per_zone; ++l) {
        for (std::uint32_t i = 0; i < spb; ++i) fill_sector(b + i * kSector, l * spb + i, 1);
        ASSERT_EQ(nftl_api_write(part, b, l * spb, spb), 0);
      }
      for (std::uint32_t pb = 0; pb < p->pblks_per_zone; ++pb) {
        if (p->pba_tbl[pb] != NFTL_NONE) continue;
        if (worn) s.chip().fail_erase(p->start_ftl_block + pb);
        ASSERT_EQ(nftl_makr_bad_blk(p, pb), 0);
      }
      fill_sector(b, 3, 2);
      w = nftl_api_write(part, b, 3, 1);
      ASSERT_EQ(nftl_api_read(part, b, 0, 4), 0);
      Shadow sh(4);
      kept = sh.matches(b, 0, 1) && sh.matches(b + 3 * kSector, 3, worn ? 1 : 2);
    });
    EXPECT_EQ(log_count("Try to do nftl_reclaim_bad_block..."), 1);
    EXPECT_EQ(w, worn ? NFTL_ERR_NO_BLOCK : 0);
    EXPECT_TRUE(kept);
    // Between the two searches the tables were freed and built again.
    EXPECT_EQ(log_count("Retry nftl_search_erased_block"), 1);
    if (worn) {
      EXPECT_EQ(log_count("nftl_search_erased_block_cb fail!") + log_count("nftl_search_erased_block fail!"), 2);
    }
  }
}

// ---- copies --------------------------------------------------------------------------------

// A rewrite inside a full block moves the logical block into a block of
// the old one's bank and plane, the unchanged pages by copy-back; a page
// with a corrected bit error goes through memory (copy-back would carry the
// error along) and reaches the new block corrected.
TEST_P(Nftl, BlockCopyStaysInThePlaneAndCorrectsWhatItMoves) {
  Session s(chip().g);
  const int part = 2;
  const std::uint32_t spb = chip().sectors_per_block, k = chip().sectors_per_page;
  const std::uint32_t ppb = spb / k;
  std::uint32_t old_blk = 0, new_blk = 0;
  std::uint64_t cb = 0;
  bool all = false;
  s.boot([&] {
    std::uint8_t* b = dram_buf(spb * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    for (std::uint32_t i = 0; i < spb; ++i) fill_sector(b + i * kSector, spb + i, 1);
    ASSERT_EQ(nftl_api_write(part, b, spb, spb), 0);  // logical block 1
    nftl_partition* p = nftl_get_partition(part);
    old_blk = p->start_ftl_block + p->lba_tbl[1];
    s.chip().flip_bit(old_blk, 3, 100, 2);  // page 3: one bit, corrected on reads
    const std::uint64_t cb0 = s.chip().copybacks();
    fill_sector(b, spb, 2);
    ASSERT_EQ(nftl_api_write(part, b, spb, 1), 0);
    cb = s.chip().copybacks() - cb0;
    new_blk = p->start_ftl_block + p->lba_tbl[1];
    ASSERT_EQ(nftl_api_read(part, b, spb, spb), 0);
    Shadow sh(2 * spb);
    all = true;
    for (std::uint32_t i = 0; i < spb; ++i) all = all && sh.matches(b + i * kSector, spb + i, i == 0 ? 2 : 1);
  });
  const std::uint32_t mask = chip().g.plane_mask & (chip().g.blocks_per_bank - 1);
  EXPECT_NE(new_blk, old_blk);
  EXPECT_EQ(new_blk & mask, old_blk & mask);
  EXPECT_EQ(cb, ppb - 2u);  // all but the rewritten page and the corrected one
  EXPECT_TRUE(all);
  std::uint8_t want[kSector];
  const std::uint32_t sec3 = 3 * k;
  fill_sector(want, spb + sec3, 1);
  EXPECT_EQ(std::memcmp(s.chip().record(new_blk, 3), want, kSector), 0) << "page 3 stored corrected";
  EXPECT_EQ(s.chip().copybacks_refused(), 0u);
  EXPECT_EQ(s.chip().partial_violations(), 0u);
}

// Power cuts at every program of one block copy (the rewritten page and the
// copy-backs), each with a random tear and with a tear of the main area
// only (the spare complete): after each, every sector of the logical block
// is old or new, and the copy's torn remains do not win.
TEST_P(NftlPowerCut, CutDuringACopyBackLeavesOldOrNew) {
  const int part = 2;
  const std::uint32_t spb = chip().sectors_per_block, ppb = spb / chip().sectors_per_page;
  Session base(chip().g);
  base.boot([&] {
    std::uint8_t* b = dram_buf(spb * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    for (std::uint32_t i = 0; i < spb; ++i) fill_sector(b + i * kSector, i, 1);
    ASSERT_EQ(nftl_api_write(part, b, 0, spb), 0);
    ASSERT_EQ(nftl_api_deinit(part), 0);
  });
  const std::uint32_t rewrite = spb / 2;  // a sector in the middle of the block
  int failures = 0;
  for (std::uint32_t m = 0; m < 2 * (ppb + 8); ++m) {
    const std::uint32_t n = m / 2;
    Session s(base.chip());
    s.chip().cut_power_after(n, 1000 + n, m % 2 == 1);
    s.boot(
        [&] {
          std::uint8_t* b = dram_buf(kSector);
          if (nftl_api_init(part, 1) != 0) return;
          fill_sector(b, rewrite, 2);
          nftl_api_write(part, b, rewrite, 1);
        },
        {true, false});
    const bool cut = s.chip().power_was_cut();
    int bad = 0, rc = 0;
    s.boot([&] {
      std::uint8_t* b = dram_buf(spb * kSector);
      ASSERT_EQ(nftl_api_init(part, 1), 0);
      rc = nftl_api_read(part, b, 0, spb);
      Shadow sh(spb);
      for (std::uint32_t i = 0; i < spb; ++i)
        if (!sh.matches(b + i * kSector, i, 1) && !(i == rewrite && sh.matches(b + i * kSector, i, 2))) ++bad;
    });
    if (bad || rc) {
      ++failures;
      ADD_FAILURE() << "cut after program " << n << (m % 2 ? " (main area torn)" : "") << (cut ? "" : " (no cut)")
                    << ": " << bad << " sectors, rc " << rc;
    }
    if (!cut) break;  // the copy completed before this cut point
    if (failures > 3) break;
  }
  EXPECT_EQ(failures, 0);
}

// ---- power cuts --------------------------------------------------------------------------------

// The chip is prepared once: drive G:'s partition holds a first generation
// of every sector of the region. Each case copies the chip, runs a workload
// of rewrites and appends, cuts the power after the n-th program from the
// workload's start, boots again and checks every sector of the region: the
// contents before the write under way, or (for that write's sectors) its
// new contents. Set NFTL_POWER_CUT_SWEEP=1 for every cut point.
TEST_P(NftlPowerCut, EverySectorIsOldOrNewNeverAMixture) {
  const int part = 1;
  const std::uint32_t span = 4 * 256;
  const std::vector<Op> base = workload(7, 24, span, 48, 1);
  const std::vector<Op> ops = workload(8, 24, span, 64, 100);
  Shadow before(span);
  Session prep(chip().g);
  std::uint64_t programs_total = 0;
  prep.boot([&] {
    std::uint8_t* b = dram_buf(400 * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    for (const Op& op : base) ASSERT_EQ(run_op(part, op, b), 0);
    ASSERT_EQ(nftl_api_deinit(part), 0);
    // A dry run tells how many programs the workload makes.
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    const std::uint64_t p0 = prep.chip().programs();
    for (const Op& op : ops) ASSERT_EQ(run_op(part, op, b), 0);
    programs_total = prep.chip().programs() - p0;
  });
  for (const Op& op : base)
    for (std::uint32_t i = 0; i < op.count; ++i) before.gen[op.sector + i] = op.gen;
  // The chip as the workload finds it: prepared again on a copy without the dry run.
  Session base_s(chip().g);
  base_s.boot([&] {
    std::uint8_t* b = dram_buf(400 * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    for (const Op& op : base) ASSERT_EQ(run_op(part, op, b), 0);
    ASSERT_EQ(nftl_api_deinit(part), 0);
  });
  ASSERT_GT(programs_total, 100u);
  // The workload's block copies move whole pages by copy-back, so cut
  // points fall into copy-backs too; none crosses a plane.
  EXPECT_GT(prep.chip().copybacks(), 20u);
  EXPECT_EQ(prep.chip().copybacks_refused(), 0u);
  const bool sweep = std::getenv("NFTL_POWER_CUT_SWEEP") != nullptr;
  const std::uint64_t step = sweep ? 1 : (programs_total + 299) / 300;
  int cases = 0, failures = 0;
  for (std::uint64_t n = 0; n < programs_total; n += step) {
    Session s(base_s.chip());
    int current = -1;
    Shadow sh = before;
    s.chip().cut_power_after(n, static_cast<std::uint32_t>(n * 7919 + 1));
    s.boot(
        [&] {
          std::uint8_t* b = dram_buf(400 * kSector);
          if (nftl_api_init(part, 1) != 0) return;
          for (std::size_t i = 0; i < ops.size(); ++i) {
            current = static_cast<int>(i);
            if (run_op(part, ops[i], b) != 0) return;
            for (std::uint32_t k = 0; k < ops[i].count; ++k) sh.gen[ops[i].sector + k] = ops[i].gen;
          }
          current = -1;
        },
        {true, false});
    ASSERT_TRUE(s.chip().power_was_cut()) << "cut point " << n;
    int bad = 0, rc = 0;
    s.boot([&] {
      std::uint8_t* b = dram_buf(256 * kSector);
      ASSERT_EQ(nftl_api_init(part, 1), 0);
      for (std::uint32_t st = 0; st < span; st += 256) {
        if (nftl_api_read(part, b, st, 256) != 0) rc = -1;
        for (std::uint32_t i = 0; i < 256; ++i) {
          const std::uint32_t sec = st + i;
          const bool in_op =
              current >= 0 && sec >= ops[current].sector && sec < ops[current].sector + ops[current].count;
          const bool ok = sh.matches(b + i * kSector, sec, sh.gen[sec]) ||
                          (in_op && sh.matches(b + i * kSector, sec, ops[current].gen));
          if (!ok) ++bad;
        }
      }
      // The partition goes on working after the cut.
      fill_sector(b, 5, 9999);
      if (nftl_api_write(part, b, 5, 1) != 0) rc = -2;
    });
    ++cases;
    if (bad || rc) {
      ++failures;
      ADD_FAILURE() << "cut after program " << n << " (write " << current << "): " << bad
                    << " sectors neither old nor new, rc " << rc;
    }
    if (failures > 3) break;
  }
  EXPECT_GE(cases, sweep ? 1 : 200) << "sample of cut points (NFTL_POWER_CUT_SWEEP=1 runs every one)";
  std::printf("power cuts: %d cut points of %llu programs (NFTL_POWER_CUT_SWEEP=1 for all)\n", cases,
              static_cast<unsigned long long>(programs_total));
}

// Cuts while blocks freed by moves wait for their erase and while the idle
// work erases them: the workload rewrites, and after every third write one
// freed block is erased. After each cut every sector is old or new; the
// writes that follow the mount's scan, the idle erases, a snapshot and the
// writes after its mount never program into a page that is not blank, and
// everything reads back.
TEST_P(NftlPowerCut, CutWhileFreedBlocksWaitForTheirEraseLosesNothing) {
  const int part = 1;
  const std::uint32_t span = 4 * 256;
  const std::vector<Op> base = workload(17, 24, span, 256, 1);
  const std::vector<Op> ops = workload(18, 30, span, 300, 100);
  const std::vector<Op> after = workload(19, 20, span, 300, 500);
  auto run = [&](std::uint8_t* b, const std::vector<Op>& list, Shadow* sh, int* current) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (current) *current = static_cast<int>(i);
      if (run_op(part, list[i], b) != 0) return false;
      if (sh)
        for (std::uint32_t k = 0; k < list[i].count; ++k) sh->gen[list[i].sector + k] = list[i].gen;
      if (i % 3 == 2) nftl_api_erase_ahead(part, 0);
    }
    if (current) *current = -1;
    return true;
  };
  Shadow before(span);
  for (const Op& op : base)
    for (std::uint32_t i = 0; i < op.count; ++i) before.gen[op.sector + i] = op.gen;
  Session base_s(chip().g);
  std::uint64_t programs_total = 0;
  base_s.boot([&] {
    std::uint8_t* b = dram_buf(300 * kSector);
    ASSERT_EQ(nftl_api_init(part, 1), 0);
    ASSERT_TRUE(run(b, base, nullptr, nullptr));
    ASSERT_EQ(nftl_api_deinit(part), 0);
  });
  {
    Session dry(base_s.chip());
    dry.boot([&] {
      std::uint8_t* b = dram_buf(300 * kSector);
      ASSERT_EQ(nftl_api_init(part, 1), 0);
      const std::uint64_t p0 = dry.chip().programs();
      ASSERT_TRUE(run(b, ops, nullptr, nullptr));
      programs_total = dry.chip().programs() - p0;
    });
  }
  ASSERT_GT(programs_total, 60u);
  const std::uint64_t step = (programs_total + 59) / 60;
  int cases = 0, failures = 0;
  for (std::uint64_t n = 0; n < programs_total; n += step) {
    Session s(base_s.chip());
    int current = -1;
    Shadow sh = before;
    s.chip().cut_power_after(n, static_cast<std::uint32_t>(n * 104729 + 3));
    s.boot(
        [&] {
          std::uint8_t* b = dram_buf(300 * kSector);
          if (nftl_api_init(part, 1) == 0) run(b, ops, &sh, &current);
        },
        {true, false});
    ASSERT_TRUE(s.chip().power_was_cut()) << "cut point " << n;
    s.chip().cancel_power_cut();
    const std::uint64_t ow0 = s.chip().overwrites();
    int bad = 0, rc = 0;
    auto check = [&](std::uint8_t* b, const Shadow& want, int cur) {
      for (std::uint32_t st = 0; st < span; st += 256) {
        if (nftl_api_read(part, b, st, 256) != 0) rc = -1;
        for (std::uint32_t i = 0; i < 256; ++i) {
          const std::uint32_t sec = st + i;
          const bool in_op = cur >= 0 && sec >= ops[cur].sector && sec < ops[cur].sector + ops[cur].count;
          if (!want.matches(b + i * kSector, sec, want.gen[sec]) &&
              !(in_op && want.matches(b + i * kSector, sec, ops[cur].gen)))
            ++bad;
        }
      }
    };
    s.boot([&] {
      std::uint8_t* b = dram_buf(300 * kSector);
      ASSERT_EQ(nftl_api_init(part, 1), 0);
      check(b, sh, current);
      // What the check read is now the state: the cut write's sectors that
      // read new are taken as written.
      if (current >= 0) {
        ASSERT_EQ(run_op(part, ops[current], b), 0);
        for (std::uint32_t k = 0; k < ops[current].count; ++k) sh.gen[ops[current].sector + k] = ops[current].gen;
      }
      if (!run(b, after, &sh, nullptr)) rc = -2;
      while (nftl_api_erase_ahead(part, 0) > 0) {
      }
      ASSERT_EQ(nftl_api_deinit(part), 0);
      ASSERT_EQ(nftl_api_init(part, 1), 0);
      if (!nftl_get_partition(part)->tables_loaded) rc = -3;
      if (!run(b, after, &sh, nullptr)) rc = -2;
      check(b, sh, -1);
    });
    ++cases;
    const std::uint64_t ow = s.chip().overwrites() - ow0;
    if (bad || rc || ow) {
      ++failures;
      ADD_FAILURE() << "cut after program " << n << " (write " << current << "): " << bad
                    << " sectors neither old nor new, rc " << rc << ", " << ow << " programs into pages not blank";
    }
    if (failures > 3) break;
  }
  EXPECT_GE(cases, 40);
}

INSTANTIATE_TEST_SUITE_P(Chips, Nftl, ::testing::Values(nandtest::large_page_chip(), nandtest::small_page_chip()),
                         vtest::CaseName());
INSTANTIATE_TEST_SUITE_P(Chips, NftlPowerCut,
                         ::testing::Values(nandtest::large_page_chip(), nandtest::small_page_chip()),
                         vtest::CaseName());

// The pieces of a write by the first sector and the count, for both page
// geometries: head (sector, page, partial and whole pages), whole blocks,
// tail.
TEST(NftlSplit, HeadBlocksAndTailOfARequest) {
  struct Case {
    int layout;
    std::uint32_t first, count;
    nftl_request
        want;  // sector, page, lba, head_sectors, head_pages, head_tail_sectors, blocks, tail_pages, tail_sectors
  };
  const Case cases[] = {
      {2, 0, 256, {0, 0, 0, 0, 64, 0, 0, 0, 0}},  // an aligned block goes through the head
      {2, 5, 3, {1, 1, 0, 3, 0, 0, 0, 0, 0}},
      {2, 6, 10, {2, 1, 0, 2, 2, 0, 0, 0, 0}},
      {2, 9, 6, {1, 2, 0, 3, 0, 3, 0, 0, 0}},  // ends in a partial page
      {2, 250, 20, {2, 62, 0, 2, 1, 0, 0, 3, 2}},
      {2, 255, 600, {3, 63, 0, 1, 0, 0, 2, 21, 3}},
      {2, 512 + 256, 257, {0, 0, 3, 0, 64, 0, 0, 0, 1}},
      {1, 0, 32, {0, 0, 0, 0, 0, 0, 1, 0, 0}},  // an aligned block goes through the whole blocks
      {1, 40, 5, {0, 8, 1, 0, 5, 0, 0, 0, 0}},
      {1, 30, 40, {0, 30, 0, 0, 2, 0, 1, 6, 0}},
      {1, 64, 3, {0, 0, 2, 0, 0, 0, 0, 3, 0}},
  };
  for (const Case& c : cases) {
    nftl_partition p{};
    p.spare_layout = static_cast<std::uint8_t>(c.layout);
    p.sectors_per_page = c.layout == 1 ? 1 : 4;
    p.pages_per_block = c.layout == 1 ? 32 : 64;
    p.sectors_per_block = c.layout == 1 ? 32 : 256;
    nftl_request r;
    ASSERT_EQ(nftl_split_request(&p, c.first, c.count, &r), 0);
    const std::uint32_t got[9] = {r.sector,       r.page,       r.lba,
                                  r.head_sectors, r.head_pages, r.head_tail_sectors,
                                  r.blocks,       r.tail_pages, r.tail_sectors};
    const std::uint32_t want[9] = {c.want.sector,       c.want.page,       c.want.lba,
                                   c.want.head_sectors, c.want.head_pages, c.want.head_tail_sectors,
                                   c.want.blocks,       c.want.tail_pages, c.want.tail_sectors};
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(got[i], want[i]) << "layout " << c.layout << " first " << c.first << " count " << c.count << " field "
                                 << i;
  }
}
