// The codecs' circular bit reader: reads, wrap-around (reads, skips both
// ways and pointer moves across the buffer's ends), byte alignment against a
// mark, and the overrun reload.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "acodec_bitstream.h"
#include "tests/support/param_name.h"

using namespace acodec;

namespace {

// The bit at position p of the buffer (MSB first), wrapping.
uint32_t bit_at(const std::vector<uint8_t>& b, uint64_t p) {
  p %= 8 * b.size();
  return (b[p / 8] >> (7 - p % 8)) & 1u;
}

uint32_t bits_at(const std::vector<uint8_t>& b, uint64_t p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = v << 1 | bit_at(b, p + i);
  return v;
}

TEST(Bitstream, ReadsMostSignificantFirstAndWraps) {
  const std::vector<uint8_t> b = {0x12, 0x34, 0x56, 0x78};
  acodec_bitstream_t r;
  bs_init_sized(&r, b.data(), 32);
  EXPECT_EQ(r.last, b.data() + 3);
  EXPECT_EQ(bs_read_bits(&r, 0), 0u);
  EXPECT_EQ(bs_read_bits(&r, 32), 0x12345678u);
  EXPECT_EQ(r.remaining, 0);
  EXPECT_EQ(r.consumed, 32);
  // The fifth byte is the first one again.
  EXPECT_EQ(bs_read_bits(&r, 8), 0x12u);
  EXPECT_EQ(r.remaining, -8);
  EXPECT_EQ(r.overrun, 1);
}

TEST(Bitstream, MixedReadsAndSkipsFollowTheBitPosition) {
  std::vector<uint8_t> b(37);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 97 + 13);
  acodec_bitstream_t r;
  bs_init_sized(&r, b.data(), 8 * 37);
  r.remaining = 1 << 30;  // the overrun reload is not what this test is about
  uint64_t pos = 0;
  const int steps[][2] = {{1, 3}, {1, 17}, {0, 5},  {0, -9}, {1, 32},  {0, 200}, {1, 7},    {0, -31},
                          {1, 1}, {1, 13}, {0, -1}, {1, 24}, {0, 290}, {1, 9},   {0, -200}, {1, 16}};
  for (int round = 0; round < 3; ++round)
    for (const auto& s : steps) {
      if (s[0]) {
        const uint32_t n = static_cast<uint32_t>(s[1]);
        ASSERT_EQ(bs_read_bits(&r, n), bits_at(b, pos, n)) << "read " << n << " at " << pos;
        pos += n;
      } else {
        bs_skip_bits(&r, s[1]);
        pos = static_cast<uint64_t>(static_cast<int64_t>(pos + 8 * b.size() * 8) + s[1]);
        ASSERT_GE(r.cache_bits, 1);
        ASSERT_LE(r.cache_bits, 8);
      }
    }
}

TEST(Bitstream, SkipForwardAndBackRestoresThePosition) {
  std::vector<uint8_t> b(16);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xa5 ^ (i * 29));
  for (int n : {1, 7, 8, 9, 15, 16, 17, 33, 100}) {
    acodec_bitstream_t r;
    bs_init_sized(&r, b.data(), 128);
    bs_read_bits(&r, 5);
    acodec_bitstream_t saved;
    bs_copy_state(&r, &saved);
    const uint32_t want = bs_read_bits(&saved, 11);
    bs_skip_bits(&r, n);
    bs_skip_bits(&r, -n);
    EXPECT_EQ(r.remaining, 128 - 5) << n;
    EXPECT_EQ(r.consumed, 5) << n;
    EXPECT_EQ(bs_read_bits(&r, 11), want) << n;
  }
}

TEST(Bitstream, ByteAlignAgainstTheMark) {
  const std::vector<uint8_t> b = {0xff, 0x0f, 0xf0, 0x3c};
  acodec_bitstream_t r;
  bs_init_sized(&r, b.data(), 32);
  int32_t mark = r.remaining;
  bs_byte_align(&r, &mark);
  EXPECT_EQ(r.consumed, 0) << "aligned already: nothing read";
  bs_read_bits(&r, 3);
  bs_byte_align(&r, &mark);
  EXPECT_EQ(r.consumed, 8) << "3 bits since the mark: 5 dropped";
  EXPECT_EQ(mark, 24);
  EXPECT_EQ(bs_read_bits(&r, 8), 0x0fu);
}

// A reader over a small ring: 3 bits read, then two skips, then one read;
// the read must give the ring's bits at the position reached.
struct WrapCase {
  const char* name;
  int bytes;
  int32_t skip1, skip2;
  uint32_t read;
};
std::string case_name(const WrapCase& c) { return c.name; }
VIREO_PARAM_PRINTER(WrapCase)

class BitstreamWrapTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(BitstreamWrapTest, PositionFollowsTheRing) {
  const WrapCase& c = GetParam();
  std::vector<uint8_t> b(c.bytes);
  for (int i = 0; i < c.bytes; ++i) b[i] = static_cast<uint8_t>(0x3c + 0x51 * i);
  acodec_bitstream_t r;
  bs_init_sized(&r, b.data(), 8u * c.bytes);
  r.remaining = 1 << 30;  // valid data everywhere: no overrun reloads
  const int64_t ring = 8 * c.bytes;
  ASSERT_EQ(bs_read_bits(&r, 3), bits_at(b, 0, 3));
  for (int32_t n : {c.skip1, c.skip2}) {
    bs_skip_bits(&r, n);
    if (n == 0) continue;
    ASSERT_GE(r.cache_bits, 1);
    ASSERT_LE(r.cache_bits, 8);
    ASSERT_GE(r.read, r.start);
    ASSERT_LE(r.read, r.last);
  }
  const int64_t pos = ((3 + int64_t{c.skip1} + c.skip2) % ring + ring) % ring;
  // The bit position the reader keeps: 8 x (read - start) - cache bits.
  const int64_t kept = ((8 * (r.read - r.start) - r.cache_bits) % ring + ring) % ring;
  EXPECT_EQ(kept, pos);
  EXPECT_EQ(bs_read_bits(&r, c.read), bits_at(b, static_cast<uint64_t>(pos), c.read));
  EXPECT_EQ(r.consumed, 3 + c.skip1 + c.skip2 + static_cast<int32_t>(c.read));
}

const WrapCase kWrapCases[] = {
    {"read_across_the_end", 5, 33, 0, 8},       // last byte's low half, first byte's high half
    {"read32_across_the_end", 5, 21, 0, 32},    // bytes 3, 4, 0, 1
    {"skip_onto_the_first_byte", 5, 37, 0, 8},  // position 40 is position 0
    {"skip_forward_past_the_end", 5, 40, 0, 12},
    {"skip_forward_three_laps", 5, 127, 0, 17},
    {"skip_back_across_the_start", 5, -7, 0, 9},  // from bit 3 to bit 36
    {"skip_back_two_laps", 5, -85, 0, 24},
    {"forward_and_back_across_the_end", 5, 37, -37, 16},
    {"back_and_forward_across_the_start", 5, -20, 20, 16},
    {"back_by_a_whole_lap", 5, -40, 0, 11},
    {"one_byte_ring", 1, 13, -6, 16},  // every read repeats the byte
    {"two_byte_ring_back", 2, -1, -16, 20},
};
INSTANTIATE_TEST_SUITE_P(Ring, BitstreamWrapTest, ::testing::ValuesIn(kWrapCases), vtest::CaseName());

TEST(Bitstream, PointerMovesWrapAtBothEnds) {
  const uint8_t b[4] = {0, 0, 0, 0};
  acodec_bitstream_t r;
  // 28 bits round up to four bytes: last is the fourth.
  EXPECT_EQ(bs_init(&r, b, 28), &r);
  EXPECT_EQ(r.last, b + 3);
  EXPECT_EQ(r.write, b);
  EXPECT_EQ(r.write_free, 16);
  EXPECT_EQ(r.remaining, 0);
  struct {
    int from;
    int32_t n;
    int to;
  } const moves[] = {{3, 1, 0}, {0, -1, 3}, {2, 5, 3}, {1, -6, 3}, {2, 8, 2}, {2, -12, 2}, {1, 0, 1}};
  for (const auto& m : moves) {
    const uint8_t* p = b + m.from;
    bs_advance(&r, &p, m.n);
    EXPECT_EQ(p - b, m.to) << m.from << " by " << m.n;
  }
}

TEST(Bitstream, OverrunAtTheRingEndReloadsTheNextLap) {
  // The producer fills the 4-byte ring, the reader catches up at its end,
  // then the producer writes the next lap's first bytes over the old ones.
  std::vector<uint8_t> b = {0x11, 0x22, 0x33, 0x44};
  acodec_bitstream_t r;
  bs_init(&r, b.data(), 32);
  r.remaining = 32;
  EXPECT_EQ(bs_read_bits(&r, 28), 0x1122334u);
  EXPECT_EQ(bs_read_bits(&r, 4), 0x4u);
  EXPECT_EQ(r.remaining, 0);
  b[0] = 0xa7;
  b[1] = 0x5e;
  r.remaining += 16;
  EXPECT_EQ(bs_read_bits(&r, 12), 0xa75u) << "the new lap's bytes, not the cached old ones";
  EXPECT_EQ(bs_read_bits(&r, 4), 0xeu);
  EXPECT_EQ(r.remaining, 0);
  EXPECT_EQ(r.consumed, 48);
}

TEST(Bitstream, OverrunReloadsWhatTheProducerWroteSince) {
  std::vector<uint8_t> b = {0xaa, 0x00, 0x00, 0x00};
  acodec_bitstream_t r;
  bs_init(&r, b.data(), 32);
  r.remaining = 8;  // one byte written so far
  EXPECT_EQ(bs_read_bits(&r, 4), 0xau);
  EXPECT_EQ(bs_read_bits(&r, 4), 0xau);
  EXPECT_EQ(bs_read_bits(&r, 4), 0x0u) << "past the valid data: the buffer as it is";
  EXPECT_EQ(r.overrun, 1);
  // The producer writes the next bytes; the read reloads its cache.
  b[1] = 0x5c;
  b[2] = 0x77;
  r.remaining += 24;
  EXPECT_EQ(bs_read_bits(&r, 12), 0xc77u);
  std::vector<uint8_t> d(5, 0);
  acodec_copy_bytes(d.data(), b.data(), 4);
  acodec_copy_bytes(d.data() + 4, b.data(), 0);
  EXPECT_EQ(d, (std::vector<uint8_t>{0xaa, 0x5c, 0x77, 0x00, 0x00}));
}

}  // namespace
