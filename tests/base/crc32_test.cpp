// CRC-32 against zlib's for a table of inputs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "src/base/crc32.h"

namespace {

uint32_t zlib_crc(const std::vector<uint8_t>& d) {
  return static_cast<uint32_t>(::crc32(0L, d.data(), static_cast<uInt>(d.size())));
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> d(n);
  uint32_t x = seed;
  for (auto& b : d) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return d;
}

struct CrcCase {
  const char* name;
  std::vector<uint8_t> data;
};

class Crc32 : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc32, MatchesZlibWholeAndInPieces) {
  const auto& d = GetParam().data;
  const uint32_t want = zlib_crc(d);
  EXPECT_EQ(crc32_compute(d.data(), static_cast<uint32_t>(d.size())), want);
  // Fed in pieces of several sizes.
  for (size_t piece : {1u, 3u, 64u, 1000u}) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t off = 0; off < d.size(); off += piece) {
      const size_t n = std::min(piece, d.size() - off);
      crc = crc32_update(d.data() + off, static_cast<uint32_t>(n), crc);
    }
    EXPECT_EQ(crc32_finish(crc), want) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Init, Crc32,
                         ::testing::Values(CrcCase{"empty", {}}, CrcCase{"check_value", bytes("123456789")},
                                           CrcCase{"one_zero", {0x00}}, CrcCase{"one_ff", {0xff}},
                                           CrcCase{"zeros_4k", std::vector<uint8_t>(4096, 0)},
                                           CrcCase{"ones_1k", std::vector<uint8_t>(1024, 0xff)},
                                           CrcCase{"text", bytes("The quick brown fox jumps over the lazy dog")},
                                           CrcCase{"random_65536", pattern(65536, 1)},
                                           CrcCase{"random_65537", pattern(65537, 2)},
                                           CrcCase{"random_odd", pattern(12345, 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every length up to a few words from every start within a word: the
// eight-byte steps and the byte tail meet at each boundary.
TEST(Crc32Fixed, EveryShortLengthAndAlignmentMatchesZlib) {
  const std::vector<uint8_t> d = pattern(64, 7);
  for (uint32_t start = 0; start < 8; ++start) {
    for (uint32_t n = 0; n + start <= 48; ++n) {
      const uint32_t want = static_cast<uint32_t>(::crc32(0L, d.data() + start, n));
      ASSERT_EQ(crc32_compute(d.data() + start, n), want) << "start " << start << " length " << n;
    }
  }
}

TEST(Crc32Fixed, StandardValues) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  EXPECT_EQ(crc32_compute("a", 1), 0xE8B7BE43u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32_update(nullptr, 0, 0x12345678u), 0x12345678u);
  EXPECT_EQ(crc32_finish(0xFFFFFFFFu), 0u);
}

}  // namespace
