// DMA controllers, graphics DMA, the large copy and the block-copy helpers
// on the engine models: every copy compared byte for byte.
#include <cstring>
#include <random>
#include <vector>

#include "sim/soc/vic.h"
#include "src/arch/arch.h"
#include "src/drivers/dma.h"
#include "src/drivers/plat_helpers.h"
#include "tests/drivers/board_rig.h"
#include "tests/support/param_name.h"

using boardtest::dram;
using boardtest::kScratch;
using boardtest::session;

namespace {

// Drives the two DMA controllers, the graphics DMA and the interrupt acknowledge through the
// driver calls, then checks memory, return codes and the engine models' completion counts. The
// copy tests initialise their driver inside boardtest::run, fill the source from a seeded
// generator, mark bytes around the destination, start the copy and compare. Descriptors carry bus
// addresses, and dram() turns such an address into a pointer for the CPU side. Pausing or stalling
// a model produces the cases where nothing completes, which end in an error code or in a copy made
// by the CPU.
void fill(uint32_t bus, uint32_t n, unsigned seed) {
  std::mt19937 g(seed);
  uint8_t* p = dram(bus);
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(g());
}

void put32(uint32_t bus, uint32_t v) {
  uint8_t* p = dram(bus);
  // Stores the low byte first whatever the host's byte order, so 0x18400000 becomes the bytes 00
  // 00 40 18.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(uint32_t bus) {
  const uint8_t* p = dram(bus);
  // The top byte is widened to unsigned before the shift, because a promoted int holding 0x80 or
  // more would overflow when shifted by 24.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes a hardware descriptor at bus address `at`.
void put_desc(uint32_t at, uint32_t src, uint32_t dst, uint32_t next, uint32_t report, uint32_t count, uint32_t attr) {
  // Six words make 24 bytes, which is the stride the chain tests use between descriptors. A next
  // word of 0 ends a chain.
  const uint32_t w[6] = {src, dst, next, report, count, attr};
  for (int i = 0; i < 6; ++i) put32(at + 4 * i, w[i]);
}

}  // namespace

// ---- single transfers -------------------------------------------------------------------

struct SingleCase {
  // Selects the driver call: 0 goes through dma_transfer and 1 through dma2_transfer.
  int controller;  // 0 first, 1 second
  uint32_t ch;
  uint32_t src_off, dst_off, count;
};

std::string case_name(const SingleCase& c) {
  return "dma" + std::to_string(c.controller) + "_ch" + std::to_string(c.ch) + "_src" + std::to_string(c.src_off) +
         "_dst" + std::to_string(c.dst_off) + "_n" + std::to_string(c.count);
}
VIREO_PARAM_PRINTER(SingleCase)

class DmaSingle : public ::testing::TestWithParam<SingleCase> {};

TEST_P(DmaSingle, CopiesByteForByte) {
  const SingleCase c = GetParam();
  boardtest::run([&] {
    ASSERT_EQ(dma_init(), 0);
    // The destination base lies 8 MiB above the source base, and the largest case is just under 4
    // MiB, so the two areas and their guard bytes do not overlap.
    const uint32_t src = kScratch + c.src_off, dst = kScratch + 0x800000 + c.dst_off;
    fill(src, c.count, c.count);
    // Puts 16 guard bytes on each side of the destination, so a count of 1 marks 33 bytes in all.
    // The copy then has to replace the middle and leave the neighbours at 0xee.
    std::memset(dram(dst - 16), 0xee, c.count + 32);
    const DMA_DESC d{src, dst, 0, 0, c.count, 0};
    const int r = c.controller == 0 ? dma_transfer(&d, c.ch) : dma2_transfer(&d, c.ch);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::memcmp(dram(src), dram(dst), c.count), 0);
    EXPECT_EQ(dram(dst - 1)[0], 0xee);        // nothing before
    EXPECT_EQ(dram(dst + c.count)[0], 0xee);  // nor after
    // The second controller's record has index 4, right after channels 0 to 3 of the first. busy
    // is expected to read 1 even though the transfer has already returned.
    EXPECT_EQ(dma_chan_info(c.controller == 0 ? c.ch : 4)->busy, 1u);
  });
}

INSTANTIATE_TEST_SUITE_P(Dma, DmaSingle,
                         ::testing::Values(SingleCase{0, 0, 0, 0, 1}, SingleCase{0, 1, 3, 5, 31},
                                           SingleCase{0, 2, 0, 0, 4096}, SingleCase{0, 3, 1, 2, 100000},
                                           SingleCase{1, 0, 7, 0, 65536}, SingleCase{0, 0, 0, 0, 0x3fffff}),
                         vtest::CaseName());

TEST(Dma, TransferOutsideDramFails) {
  boardtest::run([] {
    ASSERT_EQ(dma_init(), 0);
    const DMA_DESC d{0x10000000u, kScratch, 0, 0, 64, 0};
    EXPECT_EQ(dma_transfer(&d, 2), -1);
    // The failed transfer also leaves bit 0 set in the channel's recorded status, so the cause can
    // still be read after the call.
    EXPECT_EQ(dma_chan_info(2)->status & 1u, 1u);
    EXPECT_EQ(dma_transfer(nullptr, 2), -1);
    EXPECT_EQ(dma_start(&d, 4), -1);  // channel out of range
  });
}

TEST(Dma, SecondControllerWaitTimesOutWhenNothingCompletes) {
  boardtest::run([] {
    ASSERT_EQ(dma_init(), 0);
    SYSTIM t0{}, t1{};
    get_tim(&t0);
    // No transfer has been started, so the wait can end only by its time limit. The bounds accept
    // 5000 units of the system clock and up to two more.
    EXPECT_EQ(dma2_wait(), E_TMOUT);
    get_tim(&t1);
    EXPECT_GE(t1.ltime - t0.ltime, 5000u);
    EXPECT_LE(t1.ltime - t0.ltime, 5002u);
  });
}

// ---- chains -------------------------------------------------------------------------------

TEST(Dma, ChainCopiesEveryDescriptorAndReports) {
  boardtest::run([] {
    ASSERT_EQ(dma_init(), 0);
    const uint32_t desc = kScratch, reports = kScratch + 0x1000;
    const uint32_t sizes[3] = {100, 5000, 33};
    uint32_t src = kScratch + 0x10000, dst = kScratch + 0x400000;
    // Each descriptor has its own 64 KiB window at the source and at the destination, larger than
    // the biggest size of 5000. The three sizes differ, so a descriptor that is skipped or run
    // with another's count shows in the compare.
    for (int i = 0; i < 3; ++i) {
      fill(src + 0x10000 * i, sizes[i], 10 + i);
      // The report word is cleared first, so a DMA_REPORT_DONE found later must have been written
      // during this run.
      put32(reports + 4 * i, 0);
      put_desc(desc + 24 * i, src + 0x10000 * i, dst + 0x10000 * i, i < 2 ? desc + 24 * (i + 1) : 0, reports + 4 * i,
               sizes[i], 0);
    }
    // The intermediate descriptors' interrupts (status 0x08400000) are not
    // completion: the wait goes back to waiting until the chain ends.
    EXPECT_EQ(dma_transfer(static_cast<const DMA_DESC*>(dram_ptr(desc)), 3), 0);
    // The mask keeps the top ten bits and ignores the lower 22. The final status differs from the
    // intermediate 0x08400000 by bit 28, which is what separates the end of the chain from a step
    // within it.
    EXPECT_EQ(dma_chan_info(3)->status & 0xffc00000u, 0x18400000u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(std::memcmp(dram(src + 0x10000 * i), dram(dst + 0x10000 * i), sizes[i]), 0) << i;
      EXPECT_EQ(get32(reports + 4 * i), DMA_REPORT_DONE) << i;
    }
    EXPECT_EQ(session().dma(0).completed(), 3u);
  });
}

TEST(Dma, RingChainIsFollowedAndStopsOnTheMark) {
  boardtest::run([] {
    ASSERT_EQ(dma_init(), 0);
    constexpr uint32_t kN = 4;
    const uint32_t desc = kScratch, reports = kScratch + 0x1000;
    for (uint32_t i = 0; i < kN; ++i) {
      put32(reports + 4 * i, 0);
      // The modulo links the last descriptor back to the first: for i = 3, (3 + 1) % 4 is 0. No
      // next word is 0, so the engine keeps going round until it is stopped.
      put_desc(desc + 24 * i, kScratch + 0x10000, kScratch + 0x20000 + 0x1000 * i, desc + 24 * ((i + 1) % kN),
               reports + 4 * i, 2048, 0);
    }
    // The handler is added and enabled before the chain is issued, so that it is in place for the
    // first completion.
    ASSERT_EQ(dma_add_handler(1, dma_chain_handler, 0), 0);
    ASSERT_EQ(dma_enable_handler(1, dma_chain_handler), 0);
    ASSERT_EQ(dma_issue_chain(desc, 1, kN), 0);
    EXPECT_EQ(dma_chain_info()->size, 24u * kN);
    dly_tsk(10);  // many trips round the ring
    uint32_t done = 0, index = 0, stopped = 0;
    dma_chain_get_state(&done, &index, &stopped);
    // With four descriptors this asks for more than 8 completions, which means more than two full
    // trips.
    EXPECT_GT(done, 2 * kN);
    // The index is the completion count reduced to a ring position, so 9 completions would give
    // index 1.
    EXPECT_EQ(index, done % kN);
    EXPECT_EQ(stopped, 0u);
    // Marking only requests the stop. The delay that follows gives the ring time to reach it
    // before stopped and running are read.
    EXPECT_EQ(dma_chain_mark_stop(), 0);
    dly_tsk(5);
    dma_chain_get_state(&done, &index, &stopped);
    EXPECT_EQ(stopped, 1u);
    EXPECT_EQ(dma_chain_info()->running, 0u);
    // Reading the count twice with a delay between shows that the engine itself is idle, beyond
    // what the driver's stopped flag says.
    const uint32_t after = done;
    dly_tsk(5);
    dma_chain_get_state(&done, &index, &stopped);
    EXPECT_EQ(done, after);  // the engine stopped
  });
}

uint32_t g_sink;

TEST(Dma, HandlerSlotsPackWhenOneIsRemoved) {
  boardtest::run([] {
    ASSERT_EQ(dma_init(), 0);
    // The unary plus used below turns each captureless lambda into a plain function pointer, and
    // that pointer is the key for enabling, removing and comparing slots.
    auto a = [](uint32_t x) { g_sink += x + 1; };
    auto b = [](uint32_t x) { g_sink += x + 2; };
    auto c = [](uint32_t x) { g_sink += x + 3; };
    auto d = [](uint32_t x) { g_sink += x + 4; };
    auto e = [](uint32_t x) { g_sink += x + 5; };
    ASSERT_EQ(dma_add_handler(0, +a, 1), 0);
    ASSERT_EQ(dma_add_handler(0, +b, 2), 0);
    ASSERT_EQ(dma_add_handler(0, +c, 3), 0);
    ASSERT_EQ(dma_enable_handler(0, +c), 0);
    // Taking out slot 0 moves the later slots down together with their argument and enable flag.
    // The third handler goes from slot 2 to slot 1 still enabled and still with argument 3, and
    // the slot it left is emptied.
    dma_remove_handler(0, +a);
    const DMA_CHAN* ch = dma_chan_info(0);
    EXPECT_EQ(ch->count, 2u);
    EXPECT_EQ(ch->slot[0].fn, +b);
    EXPECT_EQ(ch->slot[0].enabled, 0u);
    EXPECT_EQ(ch->slot[1].fn, +c);
    EXPECT_EQ(ch->slot[1].enabled, 1u);
    EXPECT_EQ(ch->slot[1].arg, 3u);
    EXPECT_EQ(ch->slot[2].fn, nullptr);
    EXPECT_EQ(dma_enable_handler(0, +a), -1);  // no longer registered
    dma_remove_handler(0, +a);                 // unknown: nothing
    EXPECT_EQ(ch->count, 2u);
    // Two handlers are left, so these two additions bring the channel to its limit of four and the
    // next one is refused.
    ASSERT_EQ(dma_add_handler(0, +d, 0), 0);
    ASSERT_EQ(dma_add_handler(0, +e, 0), 0);
    EXPECT_EQ(dma_add_handler(0, +a, 0), -1);  // four in use
  });
}

// Filled by the handlers themselves, so its order is the order in which they ran. It is not
// cleared between transfers within the test, and the expected lists therefore grow.
std::vector<uint32_t> g_handler_args;

TEST(Dma, EnabledHandlersRunInSlotOrderAfterEachCompletion) {
  boardtest::run([] {
    ASSERT_EQ(dma_init(), 0);
    g_handler_args.clear();
    auto h1 = [](uint32_t a) { g_handler_args.push_back(a); };
    auto h2 = [](uint32_t a) { g_handler_args.push_back(a + 100); };
    ASSERT_EQ(dma2_add_handler(+h1, 7), 0);
    ASSERT_EQ(dma2_add_handler(+h2, 8), 0);
    ASSERT_EQ(dma2_enable_handler(+h2), 0);
    const DMA_DESC d{kScratch, kScratch + 0x1000, 0, 0, 64, 0};
    ASSERT_EQ(dma2_transfer(&d, 0), 0);
    // Only the second handler is enabled, and it adds 100 to its argument 8.
    EXPECT_EQ(g_handler_args, (std::vector<uint32_t>{108}));
    ASSERT_EQ(dma2_enable_handler(+h1), 0);
    ASSERT_EQ(dma2_transfer(&d, 0), 0);
    // The new entries are 7 and then 108. The first handler was enabled later but sits in the
    // earlier slot, so the slot order decides.
    EXPECT_EQ(g_handler_args, (std::vector<uint32_t>{108, 7, 108}));
    EXPECT_EQ(dma2_disable_handler(+h1), 0);
    dma2_remove_handler(+h1);
    ASSERT_EQ(dma2_transfer(&d, 0), 0);
    // Three entries were there already, and the one handler still registered adds a single entry.
    EXPECT_EQ(g_handler_args.size(), 4u);
    EXPECT_EQ(dma2_set_flag(), 0);
    EXPECT_EQ(dma_clear_flag(0), 0);
    EXPECT_EQ(dma_set_flag(9), -1);
  });
}

struct ReportCase {
  uint32_t status;
  int chain;
  int expect;
};

// Both fields are needed in the name, because status 0x08400000 occurs twice with different chain
// values.
std::string case_name(const ReportCase& c) {
  return "status_" + vtest::hex(c.status) + "_chain" + std::to_string(c.chain);
}
VIREO_PARAM_PRINTER(ReportCase)
class DmaReport : public ::testing::TestWithParam<ReportCase> {};
TEST_P(DmaReport, Codes) {
  const ReportCase c = GetParam();
  EXPECT_EQ(dma_check_report(12345, &c.status, c.chain), c.expect);
}
// The second status works out to 0x187fffff, so set lower bits must not spoil a completion.
// 0x08400000 is accepted for a single transfer but not for a chain, where it marks only an
// intermediate descriptor.
INSTANTIATE_TEST_SUITE_P(Dma, DmaReport,
                         ::testing::Values(ReportCase{0x18400000u, 1, 0}, ReportCase{0x183fffffu | 0x18400000u, 1, 0},
                                           ReportCase{0x08400000u, 1, -1}, ReportCase{0x08400000u, 0, 0},
                                           ReportCase{0x00400000u, 0, -1}, ReportCase{0x1u, 0, -1}),
                         vtest::CaseName());

// ---- graphics DMA -------------------------------------------------------------------------

struct GdmaCase {
  // 0 copies one linear run, 1 copies a rectangle row by row, and 2 blends two sources by param.
  uint8_t type;
  uint16_t width, height, src_pitch, src2_pitch, dst_pitch;
  uint8_t param;
};

std::string case_name(const GdmaCase& c) {
  return "type" + std::to_string(c.type) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_pitch" +
         std::to_string(c.src_pitch) + "_" + std::to_string(c.src2_pitch) + "_" + std::to_string(c.dst_pitch) +
         "_param" + std::to_string(c.param);
}
VIREO_PARAM_PRINTER(GdmaCase)

class GdmaCopy : public ::testing::TestWithParam<GdmaCase> {};

TEST_P(GdmaCopy, ResultMatchesTheOperation) {
  const GdmaCase c = GetParam();
  boardtest::run([&] {
    ASSERT_EQ(gdma_init(), 0);
    const uint32_t src = kScratch, src2 = kScratch + 0x200000, dst = kScratch + 0x400000;
    fill(src, 0x100000, 1);
    fill(src2, 0x100000, 2);
    std::memset(dram(dst), 0x5a, 0x100000);
    GDMA_DESC d{};
    d.src = src;
    d.src_pitch = c.src_pitch;
    d.src2 = src2;
    d.src2_pitch = c.src2_pitch;
    d.dst = dst;
    d.dst_pitch = c.dst_pitch;
    d.width = c.width;
    d.height = c.height;
    d.param = c.param;
    // With wait set the call returns 0 once the operation has finished. Without it, a successful
    // call returns the operation's number at once, as the test of eight outstanding operations
    // shows.
    d.wait = 1;
    d.type = c.type;
    ASSERT_EQ(gdma_copy(&d), 0);
    // A linear copy is a single run of width bytes, and its cases leave height at 0, so the loop
    // bound is forced to 1.
    const uint32_t rows = c.type == 0 ? 1 : c.height;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t i = 0; i < c.width; ++i) {
        const uint8_t s = dram(src + r * c.src_pitch)[i];
        const uint8_t s2 = dram(src2 + r * c.src2_pitch)[i];
        // param weights the first source out of 256 and the fraction is cut off. With param 0x40,
        // s = 200 and s2 = 100, the sum is 200 * 64 + 100 * 192 = 32000, which shifted by 8 gives
        // 125.
        const uint8_t want = c.type == 2 ? static_cast<uint8_t>((s * c.param + s2 * (256 - c.param)) >> 8) : s;
        ASSERT_EQ(dram(dst + r * c.dst_pitch)[i], want) << "row " << r << " byte " << i;
      }
      // Between the rows the destination is untouched.
      if (c.type != 0 && c.dst_pitch > c.width) {
        ASSERT_EQ(dram(dst + r * c.dst_pitch)[c.width], 0x5a);
      }
    }
    EXPECT_EQ(session().gdma().completed(), 1u);
  });
}

INSTANTIATE_TEST_SUITE_P(Gdma, GdmaCopy,
                         ::testing::Values(GdmaCase{0, 1, 0, 0, 0, 0, 0}, GdmaCase{0, 65535, 0, 0, 0, 0, 0},
                                           GdmaCase{1, 320, 240, 640, 0, 1024, 0},
                                           GdmaCase{1, 8192, 16, 8192, 0, 8192, 0},
                                           GdmaCase{2, 64, 8, 100, 128, 256, 0x40},
                                           GdmaCase{2, 33, 3, 33, 40, 48, 0xff}),
                         vtest::CaseName());

TEST(Gdma, NinthOperationIsRefusedWhileEightAreOutstanding) {
  boardtest::run([] {
    ASSERT_EQ(gdma_init(), 0);
    // While the engine is paused nothing completes, so the eight operations stay outstanding and
    // the ninth meets the limit every time.
    session().gdma().set_paused(true);
    GDMA_DESC d{};
    d.src = kScratch;
    d.dst = kScratch + 0x10000;
    d.width = 256;
    d.type = GDMA_LINEAR;
    std::vector<int> inst;
    for (int i = 0; i < 8; ++i) inst.push_back(gdma_copy(&d));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(inst[i], i);
    EXPECT_EQ(gdma_outstanding(), 8u);
    EXPECT_EQ(gdma_copy(&d), -1);
    EXPECT_EQ(gdma_is_done(inst[0]), 0);
    session().gdma().set_paused(false);
    dly_tsk(1);
    for (int i : inst) EXPECT_EQ(gdma_is_done(i), 1) << i;
    EXPECT_EQ(gdma_state_info()->busy, 0u);
    // The next number is 8 and not 9, so the refused call used none up.
    EXPECT_EQ(gdma_copy(&d), 8);  // numbers go on from where they were
    d.width = 0;
    EXPECT_EQ(gdma_copy(&d), -2);  // would program a width of 2^32 - 1
    d.width = 16;
    d.type = 3;
    EXPECT_EQ(gdma_copy(&d), -2);
  });
}

// gdma_memcpy_large and gdma_copy_blocks: CPU head and tail, engine rows.
struct LargeCase {
  uint32_t dst_misalign;
  uint32_t len;
  // Expected completions by the engine for each operation type; bytes the CPU copies appear in
  // neither.
  uint64_t linear_ops, rect_ops;
};

std::string case_name(const LargeCase& c) {
  return "misalign" + std::to_string(c.dst_misalign) + "_len" + std::to_string(c.len);
}
VIREO_PARAM_PRINTER(LargeCase)

class GdmaLarge : public ::testing::TestWithParam<LargeCase> {};

TEST_P(GdmaLarge, CopiesAndSplitsAsItShould) {
  const LargeCase c = GetParam();
  boardtest::run([&] {
    ASSERT_EQ(gdma_init(), 0);
    // The destination base is 36 MiB up, enough to clear the longest case of a little over 32 MiB.
    // The source offset of 5 keeps the source unaligned in every case.
    const uint32_t src = kScratch + 5, dst = kScratch + 0x2400000 + c.dst_misalign;
    fill(src, c.len, c.len);
    std::memset(dram(dst - 1), 0xa5, c.len + 2);
    ASSERT_EQ(gdma_memcpy_large(dram(src), dram(dst), c.len), 0);
    EXPECT_EQ(std::memcmp(dram(src), dram(dst), c.len), 0);
    EXPECT_EQ(dram(dst - 1)[0], 0xa5);
    EXPECT_EQ(dram(dst + c.len)[0], 0xa5);
    // A copy made wholly by the CPU would also pass the byte compare, so these counts are what
    // shows that the engine did its share.
    EXPECT_EQ(session().gdma().completed_of(0), c.linear_ops);
    EXPECT_EQ(session().gdma().completed_of(1), c.rect_ops);
  });
}

// For misalignment 3 and length 8321, the CPU copies 29 bytes up to a 32-byte boundary, one row of
// 8192 goes as a rectangle, 96 of the remaining 100 bytes go as a linear operation, and the CPU
// copies the last 4.
INSTANTIATE_TEST_SUITE_P(Gdma, GdmaLarge,
                         ::testing::Values(LargeCase{20, 5, 0, 0},  // shorter than the head: CPU only
                                           LargeCase{0, 31, 0, 0},  // below one unit
                                           LargeCase{0, 64, 1, 0},  // two units, linear
                                           LargeCase{3, 8192 + 29 + 100, 1, 1}, LargeCase{0, 3 * 8192, 0, 1},
                                           LargeCase{7, (32u << 20) + 2 * 8192 + 104, 1, 2}),
                         vtest::CaseName());  // 4096 rows, then 1 row

TEST(Gdma, CopyBlocksAndBuffersOutsideDram) {
  boardtest::run([] {
    ASSERT_EQ(gdma_init(), 0);
    fill(kScratch, 40000, 3);
    ASSERT_EQ(gdma_copy_blocks(dram(kScratch), dram(kScratch + 0x100000), 1000, 40), 0);
    EXPECT_EQ(std::memcmp(dram(kScratch), dram(kScratch + 0x100000), 40000), 0);
    // Host memory (not DRAM) is copied by the CPU.
    std::vector<uint8_t> a(20000, 1), b(20000, 0);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(gdma_memcpy_large(a.data(), b.data(), 20000), 0);
    EXPECT_EQ(a, b);
  });
}

struct Copy2dCase {
  uint32_t dst_misalign;
  uint32_t width;
  int rows;
  uint64_t linear_ops, rect_ops;
};

std::string case_name(const Copy2dCase& c) {
  return "misalign" + std::to_string(c.dst_misalign) + "_width" + std::to_string(c.width) + "_rows" +
         std::to_string(c.rows);
}
VIREO_PARAM_PRINTER(Copy2dCase)

class GdmaCopy2d : public ::testing::TestWithParam<Copy2dCase> {};

TEST_P(GdmaCopy2d, LinesSplitAsItShould) {
  const Copy2dCase c = GetParam();
  boardtest::run([&] {
    ASSERT_EQ(gdma_init(), 0);
    // The destination pitch is a multiple of 32, so every row has the same misalignment, and it
    // exceeds the width by at least 64, so the byte after a row always lies in the gap. A width of
    // 40 gives 96 + 32 = 128.
    const uint32_t sp = c.width + 13, dp = ((c.width + 63) & ~31u) + 32;
    const uint32_t src = kScratch + 3, dst = kScratch + 0x1000000 + c.dst_misalign;
    fill(src, sp * (c.rows > 0 ? c.rows : 1), 9);
    // Covers four rows, the largest row count among the cases; a case with more rows needs a
    // larger fill for the gap checks to hold.
    std::memset(dram(dst), 0x77, dp * 4 + 64);
    ASSERT_EQ(gdma_copy_2d(dram(src), sp, dram(dst), dp, c.width, c.rows), 0);
    for (int r = 0; r < c.rows; ++r) {
      EXPECT_EQ(std::memcmp(dram(src + r * sp), dram(dst + r * dp), c.width), 0) << r;
      EXPECT_EQ(dram(dst + r * dp + c.width)[0], 0x77) << r;
    }
    // A row count of zero or below counts as success and leaves the destination as it was.
    if (c.rows <= 0) {
      EXPECT_EQ(dram(dst)[0], 0x77);
    }
    EXPECT_EQ(session().gdma().completed_of(0), c.linear_ops);
    EXPECT_EQ(session().gdma().completed_of(1), c.rect_ops);
  });
}

// The engine count is per row: misalignment 5 with width 300 takes 27 bytes by the CPU, 256 by one
// linear operation and 17 by the CPU again, so four rows give four operations.
INSTANTIATE_TEST_SUITE_P(Gdma, GdmaCopy2d,
                         ::testing::Values(Copy2dCase{24, 40, 1, 1, 0},    // 8 by the CPU, one unit, no tail
                                           Copy2dCase{0, 20000, 1, 1, 1},  // 32 + 2 rows of 8 KiB + 3584
                                           Copy2dCase{0, 10, 3, 0, 0},     // shorter than the head
                                           Copy2dCase{5, 300, 4, 4, 0}, Copy2dCase{0, 100, 0, 0, 0},
                                           Copy2dCase{0, 100, -2, 0, 0}),
                         vtest::CaseName());

// ---- interrupt acknowledge ------------------------------------------------------------------

struct AckCase {
  uint32_t line;
  int expect;
};

std::string case_name(const AckCase& c) { return "line_" + std::to_string(c.line); }
VIREO_PARAM_PRINTER(AckCase)
class IrqAck : public ::testing::TestWithParam<AckCase> {};
TEST_P(IrqAck, BoundCheck) {
  const AckCase c = GetParam();
  boardtest::run([&] {
    EXPECT_EQ(irq_ack_bounded(c.line), c.expect);
    EXPECT_EQ(irq_ack_s16(c.line), static_cast<int16_t>(c.expect));
  });
}
// 190 is the last line accepted and 191 the first refused. 0xffffffff would slip under an upper
// bound compared as a signed number, so it pins down the unsigned comparison.
INSTANTIATE_TEST_SUITE_P(Plat, IrqAck,
                         ::testing::Values(AckCase{0, 0}, AckCase{15, 0}, AckCase{70, 0}, AckCase{190, 0},
                                           AckCase{191, -17}, AckCase{0xffffffffu, -17}),
                         vtest::CaseName());

TEST(Plat, AcknowledgeClearsALatchedEdge) {
  boardtest::run([] {
    // Line 5 rising edge, latched while disabled; the acknowledge clears it.
    reg_write32(0xd8003000u + 0x2c, 1u << 5);
    session().rig().vics().pulse(5);
    // Confirms that the edge really was latched; without this the check after the acknowledge
    // would pass even if the pulse had been lost.
    EXPECT_NE(reg_read32(0xd8003000u + 0x08) & (1u << 5), 0u);
    EXPECT_EQ(irq_ack_bounded(5), 0);
    EXPECT_EQ(reg_read32(0xd8003000u + 0x08) & (1u << 5), 0u);
  });
}

// ---- engines that never finish ------------------------------------------------------------

TEST(Dma, EngineThatNeverCompletesGivesATimeOut) {
  boardtest::run([] {
    ASSERT_EQ(dma_init(), 0);
    session().dma(0).set_stalled(true);
    session().dma(1).set_stalled(true);
    const DMA_DESC d{kScratch, kScratch + 0x1000, 0, 0, 64, 0};
    EXPECT_EQ(dma_transfer(&d, 0), E_TMOUT);
    EXPECT_EQ(dma2_transfer(&d, 0), E_TMOUT);
    // Only the first controller is released. Its next transfer on the same channel shows that the
    // timed-out one left nothing behind that blocks the channel.
    session().dma(0).set_stalled(false);
    EXPECT_EQ(dma_transfer(&d, 0), 0);  // a later transfer works
  });
}

TEST(Gdma, EngineThatNeverFinishesGivesAnErrorAndCopiesGoOnByTheCpu) {
  boardtest::run([] {
    ASSERT_EQ(gdma_init(), 0);
    session().gdma().set_paused(true);
    GDMA_DESC d{};
    d.src = kScratch;
    d.dst = kScratch + 0x10000;
    d.width = 256;
    d.wait = 1;
    d.type = GDMA_LINEAR;
    EXPECT_EQ(gdma_copy(&d), -3);
    fill(kScratch + 0x100000, 50000, 4);
    ASSERT_EQ(gdma_memcpy_large(dram(kScratch + 0x100000), dram(kScratch + 0x200000), 50000), 0);
    EXPECT_EQ(std::memcmp(dram(kScratch + 0x100000), dram(kScratch + 0x200000), 50000), 0);
    // No engine operation ever completed, so the correct bytes above came from the CPU.
    EXPECT_EQ(session().gdma().completed(), 0u);
  });
}
