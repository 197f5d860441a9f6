// Small pipeline helpers: the colour-entry blend, the one-shot still
// image-mode override, the mode-bit tests and the mode-6 preparation.
#include <gtest/gtest.h>

#include <cstdint>

#include "src/base/byteorder.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"

namespace {

uint32_t pack(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t top = 0) {
  return (c0 & 0x3ff) | (c1 & 0x3ff) << 10 | (c2 & 0x3ff) << 20 | top << 30;
}

struct Entry {
  uint8_t b[4];
  explicit Entry(uint32_t v) { store_le32(b, v); }
  uint32_t v() const { return load_le32(b); }
};

TEST(AdjBlend, Cases) {
  struct Case {
    uint32_t dst, a, b;
    int32_t wa, wb;
    uint32_t shift, out;
  };
  const Case kCases[] = {
      {pack(0, 0, 0), pack(1023, 1023, 1023), pack(1, 1, 1), 64, 64, 7, pack(512, 512, 512)},
      {pack(5, 5, 5), pack(10, 20, 30), pack(1000, 900, 800), 128, 0, 7, pack(10, 20, 30)},
      // Above 10 bits: only the low 10 bits stay.
      {0, pack(1023, 0, 0), pack(1023, 0, 0), 2, 2, 1, pack(2046 & 0x3ff, 0, 0)},
      // Bits 30-31 of the destination survive.
      {pack(0, 0, 0, 3), pack(100, 200, 300, 0), pack(100, 200, 300, 0), 1, 0, 0, pack(100, 200, 300, 3)},
      // The 16-bit weights of the temperature blend.
      {0, pack(0, 1000, 40), pack(1000, 0, 40), 65536 - 16384, 16384, 16, pack(250, 750, 40)},
  };
  for (const Case& c : kCases) {
    Entry dst(c.dst), a(c.a), b(c.b);
    adj_blend_triple10(dst.b, a.b, b.b, c.wa, c.wb, c.shift);
    EXPECT_EQ(dst.v(), c.out) << std::hex << c.a << " " << c.b;
    // In place (the destination is a source) gives the same entry.
    Entry in_a(c.a), other(c.b);
    store_le32(in_a.b, (c.a & 0x3fffffffu) | (c.dst & 0xc0000000u));
    adj_blend_triple10(in_a.b, in_a.b, other.b, c.wa, c.wb, c.shift);
    EXPECT_EQ(in_a.v(), c.out) << "in place a";
    Entry in_b(c.b), first(c.a);
    store_le32(in_b.b, (c.b & 0x3fffffffu) | (c.dst & 0xc0000000u));
    adj_blend_triple10(in_b.b, first.b, in_b.b, c.wa, c.wb, c.shift);
    EXPECT_EQ(in_b.v(), c.out) << "in place b";
    // adj_lut_blend takes (out, b, a, weight b, weight a).
    Entry l(c.dst);
    adj_lut_blend(l.b, b.b, a.b, c.wb, c.wa, c.shift);
    EXPECT_EQ(l.v(), c.out);
  }
}

TEST(ImgStillOverride, AppliesToOneStillOnly) {
  img_algo_reset();
  EXPECT_EQ(img_get_still_mode_override(), -1);
  EXPECT_EQ(img_take_still_mode(1), 1u);
  EXPECT_EQ(img_set_still_mode_override(2), 0);
  EXPECT_EQ(img_get_iso_override(), 2);
  EXPECT_EQ(img_take_still_mode(3), 2u);  // the override's mode for this still
  EXPECT_EQ(img_get_still_mode_override(), -1);
  EXPECT_EQ(img_take_still_mode(3), 3u);  // the next one chooses itself
  // The manager's parameter 0xc5002002 is the same word; the low 16 bits
  // count.
  EXPECT_EQ(img_algo_set(0, IMG_ALGO_PARAM_ISO_OVERRIDE, 0x10001), 0);
  int32_t got = 0;
  EXPECT_EQ(img_algo_get(0, IMG_ALGO_PARAM_ISO_OVERRIDE, mw_arg_of(&got)), 0);
  EXPECT_EQ(got, 0x10001);
  EXPECT_EQ(img_take_still_mode(3), 1u);
  EXPECT_EQ(img_set_iso_override(-1), 0);
}

TEST(ImgModeBits, Tests) {
  for (uint32_t v : {0x2u, 0x4u, 0x8u, 0xeu}) EXPECT_EQ(img_mode_bits1to3(v), 1u) << v;
  for (uint32_t v : {0x1u, 0x10u, 0x0u}) EXPECT_EQ(img_mode_bits1to3(v), 0u) << v;
  EXPECT_EQ(img_mode_bit0(0x1), 1u);
  EXPECT_EQ(img_mode_bit0(0x11), 1u);
  EXPECT_EQ(img_mode_bit0(0x10), 0u);
}

TEST(ImgModeBits, PrepareMode) {
  img_algo_reset();
  const img_mode_rec before = img_mode;
  EXPECT_EQ(img_algo_prepare_mode(2, 0x1234), 0);
  EXPECT_EQ(img_mode.next_mode, before.next_mode);
  EXPECT_EQ(img_mode.mode6_param, before.mode6_param);
  EXPECT_EQ(img_algo_prepare_mode(6, 0x51234), 0);
  EXPECT_EQ(img_mode.mode6_param, 0x1234);
  EXPECT_EQ(img_mode.mode6_byte, 0x34);
  EXPECT_EQ(img_mode.next_mode, 6);
  EXPECT_EQ(img_request_mode6(6, 0x77), 0);
  EXPECT_EQ(img_mode.mode6_param, 0x77);
}

}  // namespace
