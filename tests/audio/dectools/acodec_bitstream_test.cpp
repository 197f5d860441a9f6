// The codecs' circular bit reader: reads, wrap-around, skips both ways,
// byte alignment against a mark, and the overrun reload.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "acodec_bitstream.h"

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
