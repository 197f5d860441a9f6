// The boot images' CRC-32 against zlib's, and the DRAM window check.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "src/bld/bld.h"

// zlib's CRC-32 under its second name (its header would clash with the boot
// images' crc32 of the same C name).
extern "C" unsigned long crc32_z(unsigned long crc, const unsigned char* buf, std::size_t len);

namespace {

TEST(BldCrc32, CheckValueAndEmptyBuffer) {
  EXPECT_EQ(crc32("123456789", 9), 0xcbf43926u);
  EXPECT_EQ(crc32("", 0), 0u);
  EXPECT_EQ(crc32_tab[1], 0x77073096u);
  EXPECT_EQ(crc32_tab[255], 0x2d02ef8du);
}

TEST(BldCrc32, MatchesZlibOnRandomBuffers) {
  std::mt19937 rng(65);
  for (std::uint32_t len : {1u, 2u, 3u, 31u, 32u, 33u, 255u, 4096u, 65537u, 1000003u}) {
    std::vector<std::uint8_t> b(len);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    const auto want = static_cast<std::uint32_t>(crc32_z(0, b.data(), b.size()));
    EXPECT_EQ(crc32(b.data(), len), want) << len;
  }
}

TEST(BldUtil, DramWindowCheck) {
  EXPECT_EQ(check_mem_access(0xc0000000u, 0xc7ffffffu), 0);
  EXPECT_EQ(check_mem_access(0xc7ffffffu, 0xc0000000u), 0);
  EXPECT_EQ(check_mem_access(0xbfffffffu, 0xc0000000u), -1);
  EXPECT_EQ(check_mem_access(0xc0000000u, 0xc8000000u), -1);
}

}  // namespace
