// ECC helpers: hand-computed codes, and for every single flipped bit the
// syndrome that names its byte and bit; two flipped bits are not mistaken
// for one.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "src/fio/nand/nand_ecc.h"

namespace {

struct Syndrome {
  bool correctable = false;  // exactly one bit of every parity pair
  unsigned byte = 0, bit = 0;
  int ones = 0;
};

// Reads a syndrome of `pairs` line-parity pairs (bit 2k = LP(2k)) and the
// three column pairs.
Syndrome decode(uint32_t lp, unsigned pairs, unsigned cp) {
  Syndrome s;
  s.correctable = true;
  for (unsigned k = 0; k < pairs; ++k) {
    const unsigned even = (lp >> (2 * k)) & 1, odd = (lp >> (2 * k + 1)) & 1;
    s.ones += even + odd;
    if (even == odd) s.correctable = false;
    s.byte |= odd << k;
  }
  for (unsigned k = 0; k < 3; ++k) {
    const unsigned even = (cp >> (2 * k)) & 1, odd = (cp >> (2 * k + 1)) & 1;
    s.ones += even + odd;
    if (even == odd) s.correctable = false;
    s.bit |= odd << k;
  }
  return s;
}

Syndrome syndrome256(const std::array<uint8_t, 3>& a, const std::array<uint8_t, 3>& b) {
  const uint32_t lp = (a[0] ^ b[0]) | ((a[1] ^ b[1]) << 8);
  return decode(lp, 8, ((a[2] ^ b[2]) >> 2) & 0x3f);
}

std::vector<uint8_t> pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> d(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : d) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return d;
}

TEST(NandEcc, HandComputedCodes) {
  struct Case {
    std::vector<std::pair<int, uint8_t>> set;  // bytes differing from 0xff
    std::array<uint8_t, 3> ecc;
  };
  // Erased data (every byte even parity) gives all ones. One byte 0xfe at
  // index 0: its parity is odd, so every even line parity LP0, LP2 .. LP14
  // is 1 (inverted 0: 0xaa 0xaa); the column holding the cleared bit 0 makes
  // CP0, CP2, CP4 1 (byte 2 = ~(0b010101 << 2) | 3 = 0xab).
  const Case cases[] = {
      {{}, {0xff, 0xff, 0xff}},
      {{{0, 0xfe}}, {0xaa, 0xaa, 0xab}},
      // Index 255 (all index bits set): the odd line parities; bit 7 cleared
      // gives CP1, CP3, CP5 (~(0b101010 << 2) | 3 = 0x57).
      {{{255, 0x7f}}, {0x55, 0x55, 0x57}},
      // Two bytes of odd parity at 0 and 1 differ only in index bit 0:
      // LP0 and LP1 cancel to 1 each, the other pairs' even bits twice (0).
      {{{0, 0xfe}, {1, 0xfe}}, {0xfc, 0xff, 0xff}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d(256, 0xff);
    for (auto [i, v] : c.set) d[i] = v;
    std::array<uint8_t, 3> e{};
    EXPECT_EQ(nand_ecc256(d.data(), e.data()), 0);
    EXPECT_EQ(e, c.ecc);
  }
  std::vector<uint8_t> zeros(256, 0);
  std::array<uint8_t, 3> e{};
  nand_ecc256(zeros.data(), e.data());
  EXPECT_EQ(e, (std::array<uint8_t, 3>{0xff, 0xff, 0xff}));
  const uint8_t three[3] = {0xff, 0xff, 0xff};
  uint8_t e3[2] = {};
  EXPECT_EQ(nand_ecc3(three, e3), 0);
  EXPECT_EQ(e3[0], 0xff);
  EXPECT_EQ(e3[1], 0xff);
  const uint8_t one[3] = {0x01, 0x00, 0x00};  // byte 0 odd, bit 0
  nand_ecc3(one, e3);
  // CP0, CP2, CP4 and LP0, LP2 set, inverted; the six high bits of byte 1 set.
  EXPECT_EQ(e3[0], static_cast<uint8_t>(~((0x15u << 2) | 0x1u)));
  EXPECT_EQ(e3[1], static_cast<uint8_t>(~0x1u | 0xfcu));
}

TEST(NandEcc, EverySingleBitFlipIsLocated256) {
  for (unsigned seed = 0; seed < 3; ++seed) {
    std::vector<uint8_t> d = pattern(256, seed);
    std::array<uint8_t, 3> good{}, bad{};
    nand_ecc256(d.data(), good.data());
    EXPECT_EQ(good[2] & 3u, 3u);
    for (unsigned i = 0; i < 256; ++i)
      for (unsigned b = 0; b < 8; ++b) {
        d[i] ^= static_cast<uint8_t>(1u << b);
        nand_ecc256(d.data(), bad.data());
        d[i] ^= static_cast<uint8_t>(1u << b);
        const Syndrome s = syndrome256(good, bad);
        ASSERT_TRUE(s.correctable) << i << "/" << b;
        EXPECT_EQ(s.byte, i);
        EXPECT_EQ(s.bit, b);
      }
    // Two flipped bits never look like one.
    d[10] ^= 0x01;
    d[200] ^= 0x80;
    nand_ecc256(d.data(), bad.data());
    EXPECT_FALSE(syndrome256(good, bad).correctable);
  }
}

TEST(NandEcc, EverySingleBitFlipIsLocated512) {
  std::vector<uint8_t> d = pattern(512, 7);
  uint8_t good[3], bad[3];
  nand_ecc512(d.data(), good);
  for (unsigned i = 0; i < 512; ++i)
    for (unsigned b = 0; b < 8; ++b) {
      d[i] ^= static_cast<uint8_t>(1u << b);
      nand_ecc512(d.data(), bad);
      d[i] ^= static_cast<uint8_t>(1u << b);
      const uint32_t lp = (good[0] ^ bad[0]) | ((good[1] ^ bad[1]) << 8);
      const Syndrome s = decode(lp, 8, ((good[2] ^ bad[2]) >> 2) & 0x3f);
      ASSERT_TRUE(s.correctable) << i << "/" << b;
      EXPECT_EQ(s.byte, i % 256);
      EXPECT_EQ(s.bit, b);
      // The half: its parity bit (0 first, 1 second) is the one that flips.
      EXPECT_EQ((good[2] ^ bad[2]) & 3u, i < 256 ? 1u : 2u) << i;
    }
  // The code of 512 bytes is the two halves' codes combined.
  uint8_t h0[3], h1[3];
  nand_ecc256(d.data(), h0);
  nand_ecc256(d.data() + 256, h1);
  EXPECT_EQ(good[0], h0[0] ^ h1[0]);
  EXPECT_EQ(good[1], h0[1] ^ h1[1]);
  EXPECT_EQ(good[2] & 0xfc, (h0[2] ^ h1[2]) & 0xfc);
}

TEST(NandEcc, EverySingleBitFlipIsLocated3) {
  for (unsigned seed = 0; seed < 8; ++seed) {
    std::vector<uint8_t> d = pattern(3, seed);
    uint8_t good[2], bad[2];
    nand_ecc3(d.data(), good);
    EXPECT_EQ(good[1] & 0xfc, 0xfc);
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned b = 0; b < 8; ++b) {
        d[i] ^= static_cast<uint8_t>(1u << b);
        nand_ecc3(d.data(), bad);
        d[i] ^= static_cast<uint8_t>(1u << b);
        const uint32_t lp = ((good[0] ^ bad[0]) & 3u) | (((good[1] ^ bad[1]) & 3u) << 2);
        const Syndrome s = decode(lp, 2, ((good[0] ^ bad[0]) >> 2) & 0x3f);
        ASSERT_TRUE(s.correctable) << i << "/" << b;
        EXPECT_EQ(s.byte, i);
        EXPECT_EQ(s.bit, b);
      }
  }
}

}  // namespace
