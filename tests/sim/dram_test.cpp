// DRAM: bus address <-> host pointer, bounds, little-endian register access.
#include "sim/core/dram.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sim::Dram;

TEST(Dram, PointerAndBusAddressRoundTrip) {
  Dram d;
  // Unaligned addresses are included because the mapping works byte by byte, and the last entry is
  // the highest address that still has a host byte.
  const uint32_t addrs[] = {Dram::kBase, Dram::kBase + 1, 0xc1234567u, Dram::kBase + Dram::kSize - 1};
  for (uint32_t a : addrs) {
    void* p = d.to_ptr(a);
    ASSERT_NE(p, nullptr) << std::hex << a;
    // Checked against data() plus the offset, so an error that to_bus() happened to undo would
    // still show.
    EXPECT_EQ(p, d.data() + (a - Dram::kBase));
    EXPECT_EQ(d.to_bus(p), a);
  }
  // The host block is not at the bus address (and never truncated into it).
  EXPECT_NE(reinterpret_cast<uintptr_t>(d.data()), uintptr_t{Dram::kBase});
}

TEST(Dram, RangesOutsideAreRefused) {
  Dram d;
  struct Case {
    uint32_t bus;
    std::size_t len;
    bool inside;
  };
  const Case cases[] = {
      {Dram::kBase, Dram::kSize, true},
      {Dram::kBase + Dram::kSize - 4, 4, true},
      {Dram::kBase + Dram::kSize - 4, 5, false},  // runs off the end
      {Dram::kBase + Dram::kSize, 1, false},      // first byte after DRAM
      {Dram::kBase - 1, 1, false},
      {0x00000000u, 4, false},
      {0xffffffffu, 1, false},
      {Dram::kBase, Dram::kSize + 1, false},
      {Dram::kBase + 16, ~std::size_t{0}, false},  // length that wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.bus << " len " << c.len);
    EXPECT_EQ(d.contains(c.bus, c.len), c.inside);
    // The pointer is null exactly when contains() refuses the range, so a caller may rely on
    // either one.
    EXPECT_EQ(d.to_ptr(c.bus, c.len) != nullptr, c.inside);
  }
  int outside = 0;
  // Zero can stand for "not in DRAM" because bus address 0 is itself outside, as the table above
  // has it.
  EXPECT_EQ(d.to_bus(&outside), 0u);
  EXPECT_EQ(d.to_bus(d.data() + Dram::kSize), 0u);
  // Formed through an integer, since pointer arithmetic to before the start of a block is
  // undefined in C++.
  EXPECT_EQ(d.to_bus(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(d.data()) - 1)), 0u);
  EXPECT_EQ(d.to_bus(nullptr), 0u);
}

TEST(Dram, RegisterAccessIsLittleEndian) {
  Dram d;
  // Register access takes an offset from the start of DRAM, not a bus address.
  ASSERT_TRUE(d.write(0x100, 4, 0x11223344u));
  const uint8_t* p = d.data() + 0x100;
  EXPECT_EQ(p[0], 0x44);
  EXPECT_EQ(p[1], 0x33);
  EXPECT_EQ(p[2], 0x22);
  EXPECT_EQ(p[3], 0x11);
  uint32_t v = 0;
  ASSERT_TRUE(d.read(0x102, 2, v));
  EXPECT_EQ(v, 0x1122u);
  ASSERT_TRUE(d.read(0x101, 1, v));
  EXPECT_EQ(v, 0x33u);
  ASSERT_TRUE(d.write(0x101, 1, 0xffffff99u));  // only the low byte lands
  ASSERT_TRUE(d.write(0x102, 2, 0xffff7788u));
  // The bytes from 0x100 up are now 44 99 88 77; a write spilling past its width would have put ff
  // into a neighbour.
  ASSERT_TRUE(d.read(0x100, 4, v));
  EXPECT_EQ(v, 0x77889944u);
  // The last word is reachable, nothing past it.
  EXPECT_TRUE(d.write(Dram::kSize - 4, 4, 1));
  // Starts inside but would end two bytes past the end, so the whole access is refused.
  EXPECT_FALSE(d.write(Dram::kSize - 2, 4, 1));
  EXPECT_FALSE(d.read(Dram::kSize, 1, v));
}

TEST(Dram, ResetForgetsTheContents) {
  Dram d;
  std::memset(d.to_ptr(0xc4000000u, 4096), 0x5a, 4096);
  d.data()[Dram::kSize - 1] = 0x77;
  d.reset();
  // The pointer is fetched again, so the check does not depend on reset() keeping the block at the
  // same host address.
  const auto* p = static_cast<const uint8_t*>(d.to_ptr(0xc4000000u, 4096));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(d.data()[Dram::kSize - 1], 0);
  // Still usable afterwards.
  d.data()[12] = 3;
  EXPECT_EQ(d.data()[12], 3);
}

}  // namespace
