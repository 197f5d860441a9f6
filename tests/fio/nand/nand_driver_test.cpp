// The NAND driver, the flash page operations and the storage layout on the
// simulated flash I/O controller and NAND chip: probing a table of chip IDs,
// the controller's ECC, bad-block rules, transfers across blocks and
// through the bounce area, write protection, a chip that stops answering,
// and the partition geometry of the camera's chip.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "src/fio/fio.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nand.h"
#include "src/fio/scardmgr.h"
#include "src/drivers/sys_timer.h"
#include "src/fio/nand/nand_ecc.h"
#include "src/fio/nand/nand_layout.h"
#include "tests/fio/nand_rig.h"
#include "tests/support/param_name.h"

using nandtest::geometry;
using nandtest::log_count;
using nandtest::Session;

namespace {

// A linear congruential generator: the same seed gives the same bytes, so a test can compare
// against a second call or a kept copy. The byte is taken from bits 16-23 because the low bits of
// such a generator repeat after short periods. Seed 0 starts at x = 1 and gives 0xc6 as its first
// byte.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

// A DRAM buffer from pool 1 (the DMA engine reaches only DRAM).
std::uint8_t* dram_buf(std::uint32_t n) {
  void* p = nullptr;
  // EXPECT and not ASSERT, since a fatal gtest assertion needs a function that returns void. A
  // failed allocation is therefore reported here, and the caller still gets whatever p holds.
  EXPECT_EQ(get_mpl(1, n + 64, &p), E_OK);
  return static_cast<std::uint8_t*>(p);
}

}  // namespace

// ---- probe ------------------------------------------------------------------------------------

struct ProbeCase {
  // One row of the probe table: the ID and geometry the simulated chip is built with, then what
  // the probe should make of them. banks is the number of dies fitted, banks_found the number the
  // driver should report. In a row with a nonzero rc, name and banks_found are not compared.
  const char* label;
  std::uint32_t id, page, ppb, blocks, banks;
  int rc;
  const char* name;
  std::uint32_t banks_found;
};

class NandProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(NandProbe, IdentifiesChipAndGeometry) {
  const ProbeCase& c = GetParam();
  Session s(geometry(c.id, c.page, c.ppb, c.blocks, c.banks));
  // 99 is neither 0 nor -1, the two results the table expects, so a boot body that never ran
  // cannot pass for either outcome.
  int rc = 99;
  nand_device dev{};
  s.boot(
      [&] {
        rc = flash_host_init();
        // Copied inside the boot body because the checks run after the boot has ended. With a null
        // device dev stays zeroed, which also satisfies the probed == 0 check of the failing row.
        if (nand_get_dev()) dev = *nand_get_dev();
      },
      {false});
  EXPECT_EQ(rc, c.rc);
  if (c.rc != 0) {
    EXPECT_EQ(log_count("wrong nand flash type"), 1) << nandtest::log();
    EXPECT_EQ(dev.probed, 0);
    return;
  }
  EXPECT_STREQ(dev.name, c.name);
  EXPECT_EQ(dev.banks, c.banks_found);
  EXPECT_EQ(dev.page_size, c.page);
  EXPECT_EQ(dev.pages_per_block, c.ppb);
  // Both page sizes have 16 spare bytes for each 512-byte sector: 512 gives 16, 2048 gives 4 * 16
  // = 64.
  EXPECT_EQ(dev.spare_size, c.page == 512 ? 16u : 64u);
  // Counted in 512-byte sectors: 2048 / 512 * 64 = 256 for the large-page chips, 512 / 512 * 32 =
  // 32 for the small-page one.
  EXPECT_EQ(dev.sectors_per_block, c.page / 512 * c.ppb);
  // Bits 2-3 of config carry the bank count: 0 for one bank, 4 for two, 8 for more. Three dies
  // therefore give the same 8 as four.
  EXPECT_EQ(dev.config & 0xcu, c.banks_found == 1 ? 0u : c.banks_found == 2 ? 4u : 8u);
  EXPECT_EQ(log_count(std::string(c.name) + " with (id: 0x"), 1) << nandtest::log();
}

// Two things to keep in mind when adding rows. The lower half of the ID need not match: 0xadf1801d
// and 0xadf10000 give the same name. The ID alone does not settle the name either: 0xecd35195
// appears three times and resolves by the number of dies that answer, with three dies falling back
// to the one-die name.
INSTANTIATE_TEST_SUITE_P(
    Nand, NandProbe,
    ::testing::Values(
        ProbeCase{"Hy27uf081g2a", 0xadf1801du, 2048, 64, 1024, 1, 0, "HYNIX HY27UF081G2A_128MB_PG2K", 1},
        ProbeCase{"Adf1OtherLowBytes", 0xadf10000u, 2048, 64, 1024, 1, 0, "HYNIX HY27UF081G2A_128MB_PG2K", 1},
        ProbeCase{"Hy27uf082g2b", 0xadda1095u, 2048, 64, 2048, 1, 0, "HYNIX HY27UF082G2B_256MB_PG2K", 1},
        ProbeCase{"SmallPage512", 0xad750000u, 512, 32, 2048, 1, 0, "HYNIX HY27US08561A_32MB_PG512", 1},
        ProbeCase{"MakerDeviceOnly", 0xecf1aa55u, 2048, 64, 1024, 1, 0, "SAMSUNG K9F1G08U0A_128MB_PG2K", 1},
        ProbeCase{"FourDies", 0xecd35195u, 2048, 64, 8192, 4, 0, "SAMSUNG K9NBG08_4GB_PG2K", 4},
        ProbeCase{"TwoDies", 0xecd35195u, 2048, 64, 8192, 2, 0, "SAMSUNG K9WAG08_2GB_PG2K", 2},
        ProbeCase{"ThreeDiesTakesOneDieRecord", 0xecd35195u, 2048, 64, 8192, 3, 0, "SAMSUNG K9K8G08_1GB_PG2K", 3},
        ProbeCase{"Toshiba", 0x98f19095u, 2048, 64, 1024, 1, 0, "TOSHIBA TC58NVG0S3C_128MB_PG2K", 1},
        ProbeCase{"UnknownMaker", 0x11223344u, 2048, 64, 1024, 1, -1, "", 0}),
    [](const ::testing::TestParamInfo<ProbeCase>& i) { return std::string(i.param.label); });

// The timings are bus-clock cycles: a slower core clock reprograms them
// with fewer cycles, and the same clock again changes nothing.
TEST(Nand, CoreClockChangeReprogramsTheTimings) {
  Session s;
  std::vector<uint32_t> before, after, again;
  // Reads the timing registers from the simulated machine, past the driver: offsets 0x128 to 0x13c
  // in steps of 4, which makes the six words asserted below.
  auto timing = [&] {
    std::vector<uint32_t> t;
    for (uint32_t off = 0x128; off < 0x140; off += 4) {
      uint32_t v = 0;
      s.rig().machine().peek(0x60001000u + off, 4, v);
      t.push_back(v);
    }
    return t;
  };
  int rc = 99;
  s.boot(
      [&] {
        rc = flash_host_init();
        before = timing();
        s.rig().machine().poke(0x70170000u + 0x118, 4, 2);  // core PLL post divider 2: half the clock
        // The poke changes nothing but the simulated PLL register; this notification is what makes
        // the driver look at the clock again, so it has to come after the poke and before the
        // registers are read.
        clk_notify(CLK_EVENT_CORE, 0);
        after = timing();
        clk_notify(CLK_EVENT_CORE, 0);  // unchanged: no event
        again = timing();
      },
      {false});
  ASSERT_EQ(rc, 0) << nandtest::log();
  // Guards the loop below, which indexes six words; the vector is still empty if the boot body did
  // not get as far as reading it.
  ASSERT_EQ(before.size(), 6u);
  EXPECT_NE(before, after) << "the timings follow the clock";
  // Adds up the 24 byte-wide fields instead of comparing whole words. In a word comparison the top
  // byte would decide alone, and the sum still falls when some single field keeps its value.
  uint64_t sum_before = 0, sum_after = 0;
  for (int i = 0; i < 6; ++i) {
    for (int b = 0; b < 32; b += 8) {
      sum_before += (before[i] >> b) & 0xffu;
      sum_after += (after[i] >> b) & 0xffu;
    }
  }
  EXPECT_LT(sum_after, sum_before) << "fewer cycles at the slower clock";
  EXPECT_EQ(after, again);
}

TEST(Nand, ChipThatDoesNotAnswerFailsTheProbe) {
  Session s;
  // Set before the boot, so the probe itself meets the silent chip. Its ID then reads as 0, which
  // ends in the same message as an unknown chip, and the timed-out requests are logged on the way.
  s.chip().set_present(false);
  int rc = 99;
  s.boot([&] { rc = flash_host_init(); }, {false});
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(log_count("wrong nand flash type (id = 0x0)"), 1) << nandtest::log();
  EXPECT_GE(log_count("nand_tsr_request twai_flg failed"), 1);
}

// The table ends with a null pointer, and the count includes the repeated entry. Entries 1 and 2
// are compared as pointers: both slots refer to one record, not to two equal ones.
TEST(Nand, ChipTableHoldsEveryRowWithTheSharedRecordTwice) {
  int n = 0;
  while (G_nand_db[n]) ++n;
  EXPECT_EQ(n, 39);
  EXPECT_EQ(G_nand_db[1], G_nand_db[2]);
  EXPECT_EQ(nand_chip_id(G_nand_db[0]), 0xadf1801du);
  EXPECT_EQ(G_nand_db[0]->timing_ns[10], 100u);
}

TEST(Nand, StrerrorTexts) {
  EXPECT_STREQ(nand_strerror(-1), "Driver error");
  EXPECT_STREQ(nand_strerror(-5), "Write protect");
  EXPECT_STREQ(nand_strerror(-7), "Mark bad block error");
  // Codes without a text, such as success and the first value past -7, give a null pointer and not
  // an empty string, so a caller has to check before printing.
  EXPECT_EQ(nand_strerror(0), nullptr);
  EXPECT_EQ(nand_strerror(-8), nullptr);
}

// ---- ECC ----------------------------------------------------------------------------------------

TEST(NandEcc, ControllerCodeIsTheFirmwareCode) {
  for (unsigned seed = 0; seed < 8; ++seed) {
    const auto d = pattern(512, seed);
    std::uint8_t a[3], b[3];
    nand_ecc512(d.data(), a);
    sim::flash_ecc512(d.data(), b);
    EXPECT_EQ(a[0] ^ 0xff, b[0]) << seed;
    EXPECT_EQ(a[1] ^ 0xff, b[1]) << seed;
    // In the third byte just the upper six bits, the column parities, are inverted between the two
    // codes; the lower two are equal in both. For example 0x57 from the driver's helper
    // corresponds to 0xab from the controller model.
    EXPECT_EQ(a[2] ^ 0xfc, b[2]) << seed;
  }
  const std::vector<std::uint8_t> blank(512, 0xff);
  std::uint8_t e[3];
  sim::flash_ecc512(blank.data(), e);
  // The AND of the three bytes is 0xff only when each of them is 0xff. A blank sector thus has a
  // code of all ones, the same value erased flash holds.
  EXPECT_EQ(e[0] & e[1] & e[2], 0xff);
}

TEST(NandEcc, OneFlippedBitIsCorrectedTwoAreReportedAndTheBlockMarked) {
  Session s;
  int prog = 1, r1 = 1, r2 = 1, bad = 0;
  bool same1 = false;
  std::uint32_t retries = 0;
  const auto data = pattern(2048, 7);
  s.boot([&] {
    std::uint8_t* w = dram_buf(2048);
    std::uint8_t* r = dram_buf(2048);
    std::memcpy(w, data.data(), 2048);
    // A failed ASSERT in a boot body leaves just the lambda, not the test. The result variables
    // start at values the checks below reject, so an early exit still shows up as a failure there.
    ASSERT_EQ(flash_ops.erase(300), 0);
    prog = flash_ops.program(300, 5, 1, w, NAND_XFER_MAIN_ECC);
    // Byte 1000 lies in the second 512-byte sector of the page (512-1023). The flip stays in the
    // chip: the next read corrects the data in the buffer and not the stored page, so the flip of
    // byte 1001 makes two wrong bits under one code.
    s.chip().flip_bit(300, 5, 1000, 3);
    r1 = flash_ops.read(300, 5, 1, r, NAND_XFER_MAIN_ECC);
    same1 = std::memcmp(r, data.data(), 2048) == 0;
    s.chip().flip_bit(300, 5, 1001, 6);  // a second bit in the same sector
    r2 = flash_ops.read(300, 5, 1, r, NAND_XFER_MAIN_ECC);
    retries = nand_host_info()->read_worst;
    bad = flash_ops.is_bad_block(300);
  });
  EXPECT_EQ(prog, 0);
  EXPECT_EQ(r1, 0);
  EXPECT_TRUE(same1);
  // Still 1 after both reads: the single-bit case was counted, and the attempts on the sector with
  // two wrong bits added nothing.
  EXPECT_EQ(s.fio().corrected(), 1u);
  EXPECT_EQ(r2, NAND_OP_READ_ER);
  EXPECT_EQ(retries, 4u);  // the driver tried four times
  EXPECT_EQ(bad, SLC_BAD_LATE);
}

// ---- page operations ---------------------------------------------------------------------------

TEST(NandOps, PagesAcrossABlockEndAndUnalignedBuffers) {
  Session s;
  const auto data = pattern(10 * 2048, 3);
  bool same = false, same_unaligned = false;
  int w = 1, r = 1, ru = 1;
  s.boot([&] {
    std::uint8_t* b = dram_buf(10 * 2048);
    // One byte more than the data, so that the second read can start at an odd address and still
    // fit.
    std::uint8_t* back = dram_buf(10 * 2048 + 1);
    std::memcpy(b, data.data(), data.size());
    ASSERT_EQ(flash_ops.erase(400), 0);
    ASSERT_EQ(flash_ops.erase(401), 0);
    // Starts four pages before the end of a 64-page block, so the driver must go on at page 0 of
    // block 401 by itself. Both blocks have to be erased beforehand.
    w = flash_ops.program(400, 60, 10, b, NAND_XFER_MAIN_ECC);
    r = flash_ops.read(400, 60, 10, back, NAND_XFER_MAIN_ECC);
    same = std::memcmp(back, data.data(), data.size()) == 0;
    // The buffer still holds the first read at offset 0. Seen from back + 1 those bytes are
    // shifted by one, so a read that transferred nothing would fail the comparison.
    ru = flash_ops.read(400, 60, 10, back + 1, NAND_XFER_MAIN_ECC);
    same_unaligned = std::memcmp(back + 1, data.data(), data.size()) == 0;
  });
  EXPECT_EQ(w, 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(ru, 0);
  EXPECT_TRUE(same);
  EXPECT_TRUE(same_unaligned);
  // 4 pages in block 400, 6 in block 401.
  EXPECT_EQ(std::memcmp(s.chip().record(400, 63), data.data() + 3 * 2048, 2048), 0);
  // Data page 3 is the last one in block 400 (60 + 3 = 63), and data page 4 opens block 401.
  EXPECT_EQ(std::memcmp(s.chip().record(401, 0), data.data() + 4 * 2048, 2048), 0);
  EXPECT_EQ(s.chip().partial_violations(), 0u);
}

// The SD host routes the shared controller to its slot between its
// requests (bus and clock set-ups, the write-protect switch) without the
// controller's lock; such a route may not land inside another task's NAND
// request, whose completion would go to the card's side and be lost
// (before: the request timed out after 5 s and failed). Every read comes
// back whole while another task keeps routing.
TEST(NandOps, RoutesOfAnotherTaskWaitForTheRequestInFlight) {
  Session s;
  const auto data = pattern(2048, 9);
  int failures = 0, wrong = 0, routes = 0;
  s.boot([&] {
    std::uint8_t* b = dram_buf(2048);
    std::memcpy(b, data.data(), data.size());
    ASSERT_EQ(flash_ops.erase(300), 0);
    ASSERT_EQ(flash_ops.program(300, 0, 1, b, NAND_XFER_MAIN_ECC), 0);
    // The task body becomes a plain function pointer and so cannot capture locals; statics are how
    // it reaches the flag and the counter. volatile makes its loop read the flag again on each
    // pass, and both are set anew below because statics outlive a test run.
    static volatile bool done = false;
    static int* counter = nullptr;
    done = false;
    counter = &routes;
    // The fields are given by position: attribute, argument, entry, priority, stack size, stack.
    // TA_ACT starts the task as soon as it is created, so the flag and the counter must be set
    // before this point.
    const T_CTSK c{TA_ACT,
                   0,
                   reinterpret_cast<FP>(+[](VP_INT) {
                     while (!done) {
                       fio_select(3, 0);
                       ++*counter;
                       fio_unselect(0);
                       dly_tsk(1);
                     }
                     ext_tsk();
                   }),
                   20,
                   0x2000,
                   nullptr};
    ASSERT_GT(acre_tsk(&c), 0);
    for (int i = 0; i < 300; ++i) {
      // Cleared before each read, so one that reports success without moving data is counted as
      // wrong instead of matching the bytes of the previous round.
      std::memset(b, 0, 2048);
      if (flash_ops.read(300, 0, 1, b, NAND_XFER_MAIN_ECC) != 0) ++failures;
      if (std::memcmp(b, data.data(), 2048) != 0) ++wrong;
      // Gives up the processor 100 times in the 300 reads, so that the routing task gets its turns
      // between requests as well.
      if (i % 3 == 0) dly_tsk(1);
    }
    done = true;
    // Lets the routing task wake from its one-tick delay, see the flag and exit before the boot
    // body ends.
    dly_tsk(5);
  });
  // Proves that the two tasks really interleaved; with few routes the zero failure counts below
  // would say nothing.
  EXPECT_GT(routes, 50);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(log_count("nand_tsr_request twai_flg failed"), 0);
}

TEST(NandOps, OneSectorWriteLeavesTheOtherSectorsErased) {
  Session s;
  const auto data = pattern(512, 9);
  int w = 1;
  s.boot([&] {
    std::uint8_t* b = dram_buf(512);
    std::memcpy(b, data.data(), 512);
    ASSERT_EQ(flash_ops.erase(500), 0);
    // Block 500, page 2, starting at sector 1, one sector: bytes 512-1023 of the page. The loop at
    // the end checks sectors 0, 2 and 3.
    w = flash_ops.write_sectors(500, 2, 1, 1, b, NAND_XFER_MAIN_ECC);
  });
  EXPECT_EQ(w, 0);
  const std::uint8_t* rec = s.chip().record(500, 2);
  EXPECT_EQ(std::memcmp(rec + 512, data.data(), 512), 0);
  for (int sec : {0, 2, 3})
    for (int i = 0; i < 512; ++i) ASSERT_EQ(rec[512 * sec + i], 0xff) << sec;
}

// ---- copy-back ------------------------------------------------------------------------------

// The chip model refuses a copy-back program outside the bank and plane the
// page was read from, and needs a read for copy-back first.
TEST(NandChipModel, CopyBackStaysInItsBankAndPlane) {
  // ST01GW3A: planes by block bit 0, dies by block bits 11-12.
  sim::NandChip chip(geometry(0x20790000u, 512, 32, 8192, 1, 6145));
  std::vector<std::uint8_t> rec(chip.record_size(), 0x5a);
  ASSERT_EQ(chip.program_page(100, 4, rec.data(), true) & sim::NandChip::kStatusFail, 0);
  struct Dst {
    std::uint32_t block;
    bool ok;
  };
  // The mask 6145 is 0x1801, block bits 0, 11 and 12, which must agree between source and
  // destination. Against block 100, 102 differs in none of them, 101 in bit 0, 2148 in bit 11 and
  // 4198 in bit 12.
  for (const Dst d : {Dst{102, true}, Dst{101, false}, Dst{100 + 2048, false}, Dst{100 + 4096 + 2, false}}) {
    SCOPED_TRACE(d.block);
    // Repeated for each destination, because a copy-back program needs its own read first, as the
    // case after the loop shows.
    ASSERT_TRUE(chip.read_for_copyback(100, 4));
    const std::uint8_t st = chip.program_for_copyback(d.block, 4, true);
    EXPECT_EQ((st & sim::NandChip::kStatusFail) == 0, d.ok);
    EXPECT_EQ(chip.record(d.block, 4)[0], d.ok ? 0x5a : 0xff);
  }
  // Without a read for copy-back first.
  EXPECT_NE(chip.program_for_copyback(104, 4, true) & sim::NandChip::kStatusFail, 0);
  EXPECT_EQ(chip.copybacks(), 1u);
  // Three destinations outside the bank or plane, plus the program without a read.
  EXPECT_EQ(chip.copybacks_refused(), 4u);
  sim::NandChip none(geometry(0x98f19095u, 2048, 64, 1024, 1, 1024, false));
  EXPECT_FALSE(none.read_for_copyback(0, 0));
}

// plane_mask holds the block-number bits in which two blocks must agree for a copy-back. In a chip
// of 1024 blocks the mask 1024 is above every block number, so all blocks agree and 10 can go to
// 900. With mask 1, 10 and 12 agree while 10 and 13 do not.
struct CopyCase {
  const char* label;
  std::uint32_t id, page, ppb, blocks, plane_mask;
  bool copyback_word;  // the chip (and its table row) has copy-back
  std::uint32_t src, dst;
  bool by_copyback;
};
std::string case_name(const CopyCase& c) { return c.label; }
VIREO_PARAM_PRINTER(CopyCase)

class NandCopy : public ::testing::TestWithParam<CopyCase> {};

// The page copy uses the chip's copy-back exactly when the blocks share bank
// and plane, else it reads and programs main area and spare; the copy is the
// page either way, and the chip never refuses a copy-back.
TEST_P(NandCopy, CopyPageUsesCopyBackOnlyWithinBankAndPlane) {
  const CopyCase& c = GetParam();
  Session s(geometry(c.id, c.page, c.ppb, c.blocks, 1, c.plane_mask, c.copyback_word));
  // Size of a whole record, main area plus spare: 528 or 2112 bytes. The page is written with
  // NAND_XFER_RECORD so that its spare bytes are chosen by the test too.
  const std::uint32_t rs = c.page + (c.page == 512 ? 16 : 64);
  const auto data = pattern(rs, 21);
  int w = 1, r = 1, possible = -1;
  s.boot([&] {
    std::uint8_t* b = dram_buf(rs);
    std::memcpy(b, data.data(), rs);
    ASSERT_EQ(flash_ops.erase(c.src), 0);
    ASSERT_EQ(flash_ops.erase(c.dst), 0);
    w = flash_ops.program(c.src, 3, 1, b, NAND_XFER_RECORD);
    possible = slcnand_copyback_possible(c.src, c.dst);
    r = flash_ops.copy_page(c.src, 3, c.dst);
  });
  EXPECT_EQ(w, 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(possible, c.by_copyback ? 1 : 0);
  EXPECT_EQ(s.chip().copybacks(), c.by_copyback ? 1u : 0u);
  EXPECT_EQ(s.chip().copybacks_refused(), 0u);
  // Compares the spare as well as the main area. The next line checks against the original data,
  // since two pages that are equally wrong would pass here.
  EXPECT_EQ(std::memcmp(s.chip().record(c.dst, 3), s.chip().record(c.src, 3), rs), 0);
  EXPECT_EQ(std::memcmp(s.chip().record(c.dst, 3), data.data(), c.page), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Nand, NandCopy,
    ::testing::Values(CopyCase{"OnePlaneChip", 0xadf1801du, 2048, 64, 1024, 1024, true, 10, 900, true},
                      CopyCase{"SamePlane", 0xadda1095u, 2048, 64, 2048, 1, true, 10, 12, true},
                      CopyCase{"OtherPlane", 0xadda1095u, 2048, 64, 2048, 1, true, 10, 13, false},
                      CopyCase{"SmallPageSamePlaneAndDie", 0x20790000u, 512, 32, 8192, 6145, true, 100, 102, true},
                      CopyCase{"SmallPageOtherPlane", 0x20790000u, 512, 32, 8192, 6145, true, 100, 103, false},
                      CopyCase{"SmallPageOtherDie", 0x20790000u, 512, 32, 8192, 6145, true, 100, 2148, false},
                      CopyCase{"PartWithoutCopyBack", 0x98f19095u, 2048, 64, 1024, 1024, false, 10, 12, false}),
    vtest::CaseName());

// A copy-back the chip refuses (another plane) reports a failed program
// through the status, and the destination stays erased.
TEST(NandCopy, RefusedCopyBackReportsAFailedStatus) {
  Session s(geometry(0xadda1095u, 2048, 64, 2048, 1, 1));
  std::uint32_t st = 0;
  int r = 1;
  s.boot([&] {
    std::uint8_t* b = dram_buf(2112);
    std::memset(b, 0x33, 2112);
    ASSERT_EQ(flash_ops.erase(20), 0);
    ASSERT_EQ(flash_ops.erase(21), 0);
    ASSERT_EQ(flash_ops.program(20, 0, 1, b, NAND_XFER_RECORD), 0);
    nand_device* d = nand_get_dev();
    // Calls the low-level request directly, because copy_page would see that blocks 20 and 21 are
    // in different planes and take the read-and-program path. The addresses are in bytes: block *
    // 64 pages * 2048.
    r = nand_tsr_copyback(d, 0, 20u * 64 * 2048, 21u * 64 * 2048, 1);
    nand_tsr_get_status(d, &st);
  });
  // The request itself completes and returns 0; the refusal is visible in the status alone, so a
  // caller of the low-level copy-back has to read the status afterwards.
  EXPECT_EQ(r, 0);
  EXPECT_NE(st & NAND_STATUS_FAIL, 0u);
  EXPECT_EQ(s.chip().copybacks_refused(), 1u);
  EXPECT_EQ(s.chip().record(21, 0)[0], 0xff);
}

// ---- chip enables ---------------------------------------------------------------------------

// Parts with more than one die need the controller's extra chip enables:
// without them only bank 0 answers; the probe turns them on for two or more
// banks and leaves them off for one, so pages of bank 1 program and read.
TEST(Nand, ExtraChipEnablesFollowTheBankCount) {
  struct Row {
    std::uint32_t banks;
    std::uint32_t bit;
  };
  for (const Row row : {Row{2, 1}, Row{1, 0}}) {
    SCOPED_TRACE(row.banks);
    Session s(geometry(0xecd35195u, 2048, 64, 8192, row.banks, 4097));
    std::uint32_t ce = 99, found = 0;
    int w = 1, r = 1;
    bool same = false;
    const auto data = pattern(2048, 5);
    s.boot([&] {
      found = nand_get_dev()->banks;
      if (!s.rig().machine().peek(0x60001154u, 4, ce)) ce = 98;
      // With one bank there is no block 8192 + 7 to write; for that row the register bit and the
      // bank count are all there is to check.
      if (row.banks < 2) return;
      std::uint8_t* b = dram_buf(2048);
      std::memcpy(b, data.data(), 2048);
      // Block numbers run on across banks: with 8192 blocks in a bank, 8192 + 7 is block 7 of bank
      // 1.
      ASSERT_EQ(flash_ops.erase(8192 + 7), 0);
      w = flash_ops.program(8192 + 7, 1, 1, b, NAND_XFER_MAIN_ECC);
      std::memset(b, 0, 2048);
      r = flash_ops.read(8192 + 7, 1, 1, b, NAND_XFER_MAIN_ECC);
      same = std::memcmp(b, data.data(), 2048) == 0;
    });
    EXPECT_EQ(found, row.banks);
    EXPECT_EQ(ce & 1u, row.bit);
    if (row.banks < 2) continue;
    EXPECT_EQ(w, 0);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(same);
    EXPECT_EQ(std::memcmp(s.chip().record(8192 + 7, 1), data.data(), 2048), 0);
  }
}

// The controller model itself: with the chip-enable bit clear a second die
// gives no ID and takes no program.
TEST(Nand, WithoutTheChipEnableBitTheSecondDieDoesNotAnswer) {
  Session s(geometry(0xecd35195u, 2048, 64, 8192, 2, 4097));
  std::uint32_t id_on = 0, id_off = 1;
  int w = 0;
  s.boot([&] {
    nand_device* d = nand_get_dev();
    // The byte address where the second die begins: 8192 * 64 * 2048 = 2^30. The request takes it
    // as an upper and a lower 32-bit half, and here the upper half is 0.
    const std::uint64_t bank1 = 8192ull * 64 * 2048;
    nand_tsr_read_id(d, static_cast<std::uint32_t>(bank1 >> 32), static_cast<std::uint32_t>(bank1), &id_on);
    // Clears the enable after the probe has set it. The ID is read once before and once after, so
    // the first read proves that the die was answering until then.
    s.rig().machine().poke(0x60001154u, 4, 0);
    nand_tsr_read_id(d, static_cast<std::uint32_t>(bank1 >> 32), static_cast<std::uint32_t>(bank1), &id_off);
    std::uint8_t* b = dram_buf(2048);
    // Zeros, so that a program which did reach the die would show: the record must still read 0xff
    // at the end.
    std::memset(b, 0, 2048);
    w = flash_ops.program_raw(8192 + 3, 0, 1, b, NAND_XFER_MAIN);
  });
  EXPECT_EQ(id_on, 0xecd35195u);
  EXPECT_EQ(id_off, 0u);
  EXPECT_EQ(w, NAND_OP_PROG_ER);
  EXPECT_EQ(s.chip().record(8192 + 3, 0)[0], 0xff);
}

// kind selects the fault the test body injects, rc is the code the operation must return, and bad
// is the state of the block afterwards. A write-protected program leaves the block good, since the
// refusal says nothing about its cells.
struct FailCase {
  const char* label;
  int kind;  // 0 program fails, 1 erase fails, 2 write protected
  int rc;
  int bad;
};

class NandFailures : public ::testing::TestWithParam<FailCase> {};

TEST_P(NandFailures, GiveTheirCodeAndMarkTheBlock) {
  const FailCase& c = GetParam();
  Session s;
  int rc = 1, bad = -1, logged = -1;
  scardmgr_log_entry log[SCARDMGR_LOG_ENTRIES] = {};
  s.boot([&] {
    std::uint8_t* b = dram_buf(2048);
    std::memset(b, 0x5a, 2048);
    ASSERT_EQ(nftl_media_register(), 0);  // slot 0, whose error log the failures go to
    ASSERT_EQ(flash_ops.erase(600), 0);
    if (c.kind == 0) {
      s.chip().fail_program(600, 9);
      rc = flash_ops.program(600, 9, 1, b, NAND_XFER_MAIN_ECC);
    } else if (c.kind == 1) {
      s.chip().fail_erase(600);
      rc = flash_ops.erase(600);
    } else {
      s.fio().set_write_enable([] { return false; });
      rc = flash_ops.program(600, 9, 1, b, NAND_XFER_MAIN_ECC);
    }
    // Takes the write protection away again before the block is queried; for the other two kinds
    // no callback was installed.
    s.fio().set_write_enable({});
    bad = flash_ops.is_bad_block(600);
    // A return of 0 means that the log was delivered. logged then holds the array size, not the
    // number of failures recorded.
    logged = scardmgr_get_event_log(0, log, SCARDMGR_LOG_ENTRIES) == 0 ? SCARDMGR_LOG_ENTRIES : -1;
  });
  EXPECT_EQ(rc, c.rc);
  EXPECT_EQ(bad, c.bad);
  // The failure is in the internal drive's error log with its text.
  bool found = false;
  ASSERT_EQ(logged, SCARDMGR_LOG_ENTRIES) << "slot 0 has a driver";
  // Searches all slots, so the position of the entry does not matter. Unused slots keep the code 0
  // from the initialiser and cannot match a failure code; the text is compared only where the code
  // fits.
  for (const scardmgr_log_entry& e : log) found |= e.code == c.rc && std::string(e.text) == nand_strerror(c.rc);
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(Nand, NandFailures,
                         ::testing::Values(FailCase{"ProgramFails", 0, NAND_OP_PROG_ER, SLC_BAD_LATE},
                                           FailCase{"WornBlockFailsToErase", 1, NAND_OP_ERASE_ER, SLC_BAD_LATE},
                                           FailCase{"WriteProtected", 2, NAND_OP_WP_ER, SLC_GOOD}),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return std::string(i.param.label); });

TEST(NandOps, MarksTellInitialFromLate) {
  Session s;
  // Marked on the chip before the boot, as a block bad from the factory; block 701 is marked
  // through the driver, which is what makes the two kinds distinguishable.
  s.chip().set_factory_bad(700);
  int t700 = -1, t701 = -1, t702 = -1;
  s.boot([&] {
    t700 = flash_ops.is_bad_block(700);
    ASSERT_EQ(flash_ops.mark_bad_block(701), 0);
    t701 = flash_ops.is_bad_block(701);
    t702 = flash_ops.is_bad_block(702);
  });
  EXPECT_EQ(t700, SLC_BAD_INITIAL);
  EXPECT_EQ(t701, SLC_BAD_LATE);
  EXPECT_EQ(t702, SLC_GOOD);
}

TEST(NandOps, ARequestThatTimesOutIsAFailure) {
  Session s;
  int r = 0;
  s.boot([&] {
    std::uint8_t* b = dram_buf(2048);
    s.chip().set_present(false);  // the chip stops answering after the probe
    r = flash_ops.read(10, 0, 1, b, NAND_XFER_MAIN_ECC);
  });
  EXPECT_LT(r, 0);
  EXPECT_GE(log_count("nand_tsr_request twai_flg failed"), 1);
  EXPECT_GE(log_count("command 0xe(0xe:read, 0xf:write)"), 1);
}

// ---- geometry and layout ------------------------------------------------------------------------

TEST(NandLayout, CameraChipGeometry) {
  Session s;
  nand_device dev{};
  fw_part_geo geo{};
  s.boot([&] {
    dev = *nand_get_dev();
    geo = *fw_part_get_geometry();
  });
  // Pairs of partition number and expected start block. Partition 4 is left out and checked
  // separately for a start of 0.
  const std::uint32_t starts[7][2] = {{0, 0}, {1, 1}, {2, 3}, {3, 7}, {5, 9}, {9, 57}, {10, 177}};
  for (const auto& p : starts) EXPECT_EQ(geo.start[p[0]], p[1]) << p[0];
  // Partition 10 covers blocks 177-216, so the raw area below begins at 177 + 40 = 217.
  EXPECT_EQ(geo.count[10], 40u);
  EXPECT_EQ(geo.start[4], 0u);
  const nand_layout& l = dev.layout;
  // The areas meet without gaps: 217 + 120 = 337, 337 + 344 = 681, the next one runs up to 1008,
  // 1008 + 7 = 1015, and 1015 + 9 = 1024 is the end of the chip. A change to one size moves its
  // neighbours.
  EXPECT_EQ(l.start[NAND_PART_PRF], 1008u);
  EXPECT_EQ(l.blocks[NAND_PART_PRF], 7u);
  EXPECT_EQ(l.start[NAND_PART_CAL], 1015u);
  EXPECT_EQ(l.blocks[NAND_PART_CAL], 9u);
  EXPECT_EQ(l.start[NAND_PART_RAW], 217u);
  EXPECT_EQ(l.blocks[NAND_PART_RAW], 120u);
  EXPECT_EQ(l.start[NAND_PART_STG2], 337u);
  EXPECT_EQ(l.blocks[NAND_PART_STG2], 344u);
  EXPECT_EQ(l.start[NAND_PART_STG], 681u);
  EXPECT_EQ(l.start[NAND_PART_STG] + l.blocks[NAND_PART_STG], 1008u);
  const nand_part_geo& g2 = dev.part[NAND_PART_STG2];
  EXPECT_EQ(g2.tbl_blocks, 6u);
  EXPECT_EQ(g2.tbl_pages, 5u);
  // The table blocks come out of the partition's own: 344 - 6 = 338 remain for the zone, of which
  // 314 are logical and 24 are left over.
  EXPECT_EQ(g2.zone_blocks, 338u);
  EXPECT_EQ(g2.lblocks_per_zone, 314u);
  EXPECT_EQ(dev.out_of_space, 0);
}

TEST(NandLayout, FirmwareReachingPrfLeavesNoStorage) {
  nand_device dev{};
  // The device is filled in by hand instead of probed, with the 1024 blocks for which the PRF area
  // starts at block 1008. Passing 1008 as the end of the firmware leaves nothing between the two.
  dev.geometry[2] = 1024;
  dev.banks = 1;
  dev.page_size = 2048;
  dev.pages_per_block = 64;
  nand_layout l{};
  int rc = 0;
  Session s;
  s.boot([&] { rc = nand_calc_layout(&dev, &l, 1008); }, {false});
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(log_count("NAND is out of space for partitinos"), 1);
  EXPECT_EQ(dev.out_of_space, 1);
  EXPECT_EQ(l.blocks[NAND_PART_RAW] + l.blocks[NAND_PART_STG2] + l.blocks[NAND_PART_STG], 0u);
}

TEST(NandImage, WrongSizeIsRefusedAndAGoodOneKeepsItsContents) {
  // The process ID keeps test processes that run at the same time from using one file.
  const std::string path = ::testing::TempDir() + "nand_image_test_" + std::to_string(getpid()) + ".bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("short", f);
    std::fclose(f);
  }
  sim::NandChip a;
  EXPECT_NE(a.open_image(path).find("wrong size"), std::string::npos);
  // The short file must go before the next open, which would otherwise be refused as well. A
  // missing file is no error: open_image then returns an empty message.
  std::remove(path.c_str());
  sim::NandChip b;
  EXPECT_EQ(b.open_image(path), "");
  std::vector<std::uint8_t> rec(2112, 0);
  b.program_page(5, 1, rec.data(), true);
  EXPECT_EQ(b.save(), "");
  sim::NandChip c;
  EXPECT_EQ(c.open_image(path), "");
  EXPECT_EQ(c.record(5, 1)[100], 0);
  // The neighbouring page was never programmed and must come back erased, which shows that the
  // image keeps pages at their own places.
  EXPECT_EQ(c.record(5, 2)[100], 0xff);
  std::remove(path.c_str());
}

// Every later save keeps what the chip holds: an erase and a program after
// a save, the blocks left alone, and an image file that went away.
TEST(NandImage, EverySaveKeepsWhatTheChipHolds) {
  const std::string path = ::testing::TempDir() + "nand_image_saves_" + std::to_string(getpid()) + ".bin";
  std::remove(path.c_str());
  std::vector<std::uint8_t> rec(2112, 0x5a);
  {
    sim::NandChip a;
    ASSERT_EQ(a.open_image(path), "");
    a.program_page(5, 1, rec.data(), true);
    a.program_page(9, 0, rec.data(), true);
    ASSERT_EQ(a.save(), "");
    // Block 5 is already in the saved file, so the second save must overwrite its old contents
    // with erased bytes and not just add the new page.
    a.erase_block(5, true);
    // Tells pages written from here on from the earlier ones by byte 0; byte 100 stays 0x5a in
    // both.
    rec[0] = 0x11;
    a.program_page(700, 63, rec.data(), true);
    ASSERT_EQ(a.save(), "");
  }
  {
    sim::NandChip b;
    ASSERT_EQ(b.open_image(path), "");
    EXPECT_EQ(b.record(5, 1)[100], 0xff);
    EXPECT_EQ(b.record(9, 0)[100], 0x5a);
    EXPECT_EQ(b.record(700, 63)[0], 0x11);
    EXPECT_EQ(b.record(700, 62)[0], 0xff);
    b.program_page(5, 2, rec.data(), true);
    // With the file gone, a save that wrote just the changed block would lose the rest. Blocks 9
    // and 700, which this chip object loaded but never touched, are checked below for that reason.
    std::remove(path.c_str());
    ASSERT_EQ(b.save(), "");
  }
  sim::NandChip c;
  ASSERT_EQ(c.open_image(path), "");
  EXPECT_EQ(c.record(5, 2)[0], 0x11);
  EXPECT_EQ(c.record(9, 0)[100], 0x5a);
  EXPECT_EQ(c.record(700, 63)[0], 0x11);
  std::remove(path.c_str());
}
