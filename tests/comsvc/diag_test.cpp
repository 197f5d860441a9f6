// Aligned buffers, stopwatches, the version table and the diagnostics
// helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/comsvc/diag_util.h"
#include "src/base/print_daemon.h"
#include "src/base/printk.h"
#include "src/base/stopwatch.h"
#include "src/comsvc/version.h"
#include "tests/comsvc/log_rig.h"
#include "tests/support/param_name.h"

using logtest::console;

namespace {

class AlignBuf : public ::testing::TestWithParam<uint32_t> {};

// The distance is never zero: a block that is already aligned is moved up by a whole alignment, so
// a block at 0x1000 with alignment 32 gives 0x1020. With alignment 1 the buffer therefore starts
// one byte above the block.
TEST_P(AlignBuf, AlignedAddressLiesOneToAlignmentBytesAboveTheBlock) {
  const uint32_t align = GetParam();
  logtest::run([&] {
    for (uint32_t size : {1u, 100u, 4096u}) {
      void* aligned = nullptr;
      void* raw = nullptr;
      ASSERT_EQ(get_align_buf(&aligned, &raw, size, align, ALIGN_BUF_POOL_GENERAL), 0);
      const uintptr_t a = reinterpret_cast<uintptr_t>(aligned);
      const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
      EXPECT_EQ(a % align, 0u);
      EXPECT_GE(a - r, 1u);
      EXPECT_LE(a - r, align);
      if (r % align == 0) {
        EXPECT_EQ(a, r + align);
      }
      std::memset(aligned, 0x5a, size);  // the whole buffer is inside the block
      // The release takes the raw block address, not the aligned one, so a caller has to keep both
      // pointers.
      EXPECT_EQ(rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL), 0);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Diag, AlignBuf, ::testing::Values(1u, 8u, 32u, 4096u), vtest::NumberName());

TEST(AlignBuf, FailuresAreLogged) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    void* aligned = nullptr;
    void* raw = nullptr;
    // No pool 2 in the rig; a size the pool cannot give; a bad alignment;
    // a size that would overflow.
    EXPECT_EQ(get_align_buf(&aligned, &raw, 64, 32, ALIGN_BUF_POOL_SECOND), -1);
    EXPECT_EQ(get_align_buf(&aligned, &raw, 64u << 20, 32, ALIGN_BUF_POOL_GENERAL), -1);
    // 24 is a multiple of 8 but no power of two, and is refused with the same -1 as an exhausted
    // pool.
    EXPECT_EQ(get_align_buf(&aligned, &raw, 64, 24, ALIGN_BUF_POOL_GENERAL), -1);
    EXPECT_EQ(get_align_buf(&aligned, &raw, 0xffffffc0u, 32, ALIGN_BUF_POOL_GENERAL), -1);
    // A stack address is no block of the pool, so the release has to fail and log its own message.
    int local = 0;
    EXPECT_EQ(rel_align_buf(&local, ALIGN_BUF_POOL_GENERAL), -1);
    logtest::settle();
    // All four failed requests give the same line, whatever the cause, so the log alone does not
    // tell a bad alignment from a missing pool.
    const std::string get = "pget_mpl() failed in get_align_buf\r\n";
    EXPECT_EQ(console(), get + get + get + get + "rel_mpl() failed in rel_align_buf\r\n");
  });
}

TEST(Stopwatch, ElapsedMillisecondsAlsoAcrossTheWrapOfTheLowerWord) {
  logtest::run([] {
    // The lower word starts at 0xfffffffb, 5 ms before it wraps to 0. After a delay of 20 ms it
    // stands near 15, and only a difference that allows for the wrap gives 20: 15 - 0xfffffffb =
    // 20 in 32-bit arithmetic.
    const SYSTIM near_wrap{0, 0xffffffffu - 4};
    ASSERT_EQ(set_tim(&near_wrap), E_OK);
    SYSTIM start{}, end{};
    get_time_start(&start);
    dly_tsk(20);
    const uint32_t ms = get_time_end(&start, &end);
    EXPECT_LT(end.ltime, start.ltime);  // wrapped
    EXPECT_GE(ms, 20u);
    // The upper limit leaves 2 ms for tick rounding and still catches a wrong wrap, which would be
    // off by far more.
    EXPECT_LE(ms, 22u);
  });
}

TEST(Version, TableAndLookups) {
  logtest::run([] {
    ver_init();
    EXPECT_EQ(ver_get_count(), 12u);
    const char* names[] = {"veziva", "prkv4",  "prfile", "prfile2", "prcp",   "prusb",
                           "saiudf", "iozone", "lwip",   "bondopt", "tcldsp", "middleware"};
    for (uint32_t i = 0; i < 12; ++i) EXPECT_STREQ(ver_get_name(i), names[i]);
    // The table has indexes 0 to 11; the first index past the end gives a null name instead of
    // reading on.
    EXPECT_EQ(ver_get_name(12), nullptr);
    EXPECT_STREQ(ver_find_component("veziva"), VER_FIRMWARE_STAMP);
    EXPECT_EQ(ver_find_date("veziva"), 20110215u);
    EXPECT_EQ(ver_find_time("veziva"), 0x4d5a6939u);
    EXPECT_STREQ(ver_get_app_stamp(), VER_FIRMWARE_STAMP);
    // Names are matched with their case. A null result does not prove that a component is absent:
    // "lwip" is in the table at index 8 and still has no version text. The date and time lookups
    // report a miss as 0.
    EXPECT_EQ(ver_find_component("VEZIVA"), nullptr);
    EXPECT_EQ(ver_find_component("lwip"), nullptr);  // no version operation
    EXPECT_EQ(ver_find_date("nothing"), 0u);
    EXPECT_EQ(ver_find_component(nullptr), nullptr);
    EXPECT_EQ(ver_find_time(nullptr), 0u);
  });
}

TEST(Diag, CountZeroBits) {
  uint32_t zeros[10] = {};
  // The bit count is cut to 300 & 0xff = 44, all of them zero bits here. The array holds 320 bits,
  // so a count that was not cut would still stay inside it and show up as 300.
  EXPECT_EQ(count_zero_bits(zeros, 300), 44);  // 300 kept in 8 bits
  // Counting starts at the lowest bit of the first word. Its low four bits are the only zeros
  // there, so 4 and 32 bits both give 4; 36 bits take in four more from the second word, giving 8.
  uint32_t w[2] = {0xfffffff0u, 0x0u};
  EXPECT_EQ(count_zero_bits(w, 4), 4);
  EXPECT_EQ(count_zero_bits(w, 32), 4);
  EXPECT_EQ(count_zero_bits(w, 36), 8);
  EXPECT_EQ(count_zero_bits(w, 0), 0);
}

TEST(Diag, DriveLetters) {
  EXPECT_EQ(drive_letter_index('A'), 0);
  EXPECT_EQ(drive_letter_index('z'), 25);
  EXPECT_EQ(drive_letter_index('G'), 6);
  // Characters that are no letters are not rejected, they just have 'a' subtracted: '1' gives 49 -
  // 97 = -48. A caller has to check the range itself.
  EXPECT_EQ(drive_letter_index('1'), '1' - 'a');
  EXPECT_EQ(drive_letter_index(-5), -5 - 'a');
  EXPECT_EQ(drive_index_letter(3), 'd');
  EXPECT_EQ(drive_index_letter(25), 'z');
  // The index is not limited to 25 either: 97 + 200 = 297 is cut to 8 bits and gives 41.
  EXPECT_EQ(drive_index_letter(200), static_cast<uint8_t>('a' + 200));
}

TEST(Diag, CompareDumpReportsEachDifferenceWithoutReadingOutside) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    void* raw = nullptr;
    void* buf = nullptr;
    ASSERT_EQ(get_align_buf(&buf, &raw, 16, 32, ALIGN_BUF_POOL_GENERAL), 0);
    uint8_t* src = static_cast<uint8_t*>(buf);
    uint8_t* dst = src + 8;
    const uint8_t a[4] = {1, 2, 3, 4};
    const uint8_t b[4] = {9, 2, 3, 8};
    std::memcpy(src, a, 4);
    std::memcpy(dst, b, 4);
    // Bytes 0 and 3 differ (1 against 9, 4 against 8), which are the first and last of the range.
    // They are the two places where a neighbour is missing.
    EXPECT_EQ(mem_compare_dump(src, dst, 4), 2u);
    EXPECT_EQ(mem_compare_dump(src, src, 4), 0u);
    EXPECT_EQ(mem_count_diff(src, dst, 4), 2u);
    EXPECT_EQ(mem_count_diff(src, dst, 0), 0u);
    logtest::settle();
    char s0[16], s3[16], d0[16], d3[16];
    // The block's address depends on the pool, so the expected text is built from the bus
    // addresses of this run.
    std::snprintf(s0, sizeof s0, "0x%.2x", dram_bus(src));
    std::snprintf(s3, sizeof s3, "0x%.2x", dram_bus(src + 3));
    std::snprintf(d0, sizeof d0, "0x%.2x", dram_bus(dst));
    std::snprintf(d3, sizeof d3, "0x%.2x", dram_bus(dst + 3));
    // "0x--" stands for a neighbour outside the range: before byte 0 and after byte 3. The count
    // line appears twice and never with 0, so the calls that find no difference print nothing.
    EXPECT_EQ(console(), std::string("\nsrc ") + s0 + ": 0x-- [0x01] 0x02\r\n" + "dst " + d0 +
                             ": 0x-- [0x09] 0x02\r\n" + "\nsrc " + s3 + ": 0x03 [0x04] 0x--\r\n" + "dst " + d3 +
                             ": 0x03 [0x08] 0x--\r\n" + "(data error byte counts 2)\r\n(data error byte counts 2)\r\n");
    rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  });
}

}  // namespace
