// The physical bus: routing by address range, aborts, mapping rules.
#include "sim/core/bus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A block that answers every access and remembers the last one.
class Probe : public sim::RegisterBlock {
 public:
  explicit Probe(const char* n) : name_(n) {}
  const char* name() const override { return name_; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override {
    last_offset = offset;
    last_width = width;
    ++reads;
    value = 0xab000000u | offset;
    return true;
  }
  bool write(uint32_t offset, unsigned width, uint32_t value) override {
    last_offset = offset;
    last_width = width;
    last_value = value;
    ++writes;
    return true;
  }
  void reset() override { ++resets; }
  uint32_t last_offset = ~0u;
  unsigned last_width = 0;
  uint32_t last_value = 0;
  int reads = 0, writes = 0, resets = 0;

 private:
  const char* name_;
};

struct BusTest : ::testing::Test {
  void SetUp() override {
    // Mapped out of order on purpose: the bus keeps them sorted.
    ASSERT_TRUE(bus.map(0x70000000u, 0x1000, &b));
    ASSERT_TRUE(bus.map(0x60003000u, 0x1000, &a));
    ASSERT_TRUE(bus.map(0xfffff000u, 0x1000, &top));
  }
  sim::Bus bus;
  Probe a{"a"}, b{"b"}, top{"top"};
};

TEST_F(BusTest, RoutesByRangeAndAborts) {
  struct Case {
    uint32_t addr;
    unsigned width;
    Probe* block;  // nullptr: nothing answers
    uint32_t offset;
  };
  const std::vector<Case> cases = {
      {0x60003000u, 4, &a, 0x000},  {0x60003ffcu, 4, &a, 0xffc}, {0x60003ffeu, 2, &a, 0xffe},
      {0x60003fffu, 1, &a, 0xfff},  {0x70000010u, 4, &b, 0x010}, {0xfffffffcu, 4, &top, 0xffc},
      {0x60002ffcu, 4, nullptr, 0},  // just below a block
      {0x60004000u, 4, nullptr, 0},  // just above a block
      {0x00000000u, 4, nullptr, 0},  // below everything
      {0x60003002u, 4, nullptr, 0},  // unaligned word
      {0x60003001u, 2, nullptr, 0},  // unaligned halfword
      {0x60003000u, 3, nullptr, 0},  // no such width
      {0x60003000u, 8, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.addr << " width " << c.width);
    const int before = a.reads + b.reads + top.reads;
    uint32_t v = 0;
    const bool ok = bus.read(c.addr, c.width, v);
    EXPECT_EQ(ok, c.block != nullptr);
    if (c.block) {
      EXPECT_EQ(c.block->last_offset, c.offset);
      EXPECT_EQ(c.block->last_width, c.width);
      EXPECT_EQ(v, 0xab000000u | c.offset);
      EXPECT_TRUE(bus.write(c.addr, c.width, 0x1234));
      EXPECT_EQ(c.block->last_value, 0x1234u);
    } else {
      EXPECT_EQ(a.reads + b.reads + top.reads, before) << "a block saw an access that must abort";
      EXPECT_FALSE(bus.write(c.addr, c.width, 0));
    }
  }
}

TEST_F(BusTest, FindAndCacheFollowMappingChanges) {
  uint32_t base = 0;
  EXPECT_EQ(bus.find(0x70000ffcu, &base), &b);
  EXPECT_EQ(base, 0x70000000u);
  uint32_t v;
  ASSERT_TRUE(bus.read(0x70000000u, 4, v));  // now the last hit
  bus.unmap(&b);
  EXPECT_EQ(bus.find(0x70000000u), nullptr);
  EXPECT_FALSE(bus.read(0x70000000u, 4, v)) << "stale last-hit cache";
  // Map something else in its place: the cache must not keep the old block.
  Probe c{"c"};
  ASSERT_TRUE(bus.map(0x70000000u, 0x100, &c));
  ASSERT_TRUE(bus.read(0x70000004u, 4, v));
  EXPECT_EQ(c.reads, 1);
  EXPECT_FALSE(bus.read(0x70000100u, 4, v));
  // Alternating between blocks goes through the search each time.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(bus.read(0x60003000u, 4, v));
    ASSERT_TRUE(bus.read(0x70000000u, 4, v));
  }
  EXPECT_EQ(a.reads, 4);
  EXPECT_EQ(c.reads, 5);
}

TEST_F(BusTest, RefusesOverlapsAndBadRanges) {
  Probe x{"x"};
  EXPECT_FALSE(bus.map(0x60003800u, 0x100, &x));       // inside a
  EXPECT_FALSE(bus.map(0x60002f00u, 0x200, &x));       // runs into a
  EXPECT_FALSE(bus.map(0x60003ffcu, 0x1000, &x));      // starts in a
  EXPECT_FALSE(bus.map(0x5f000000u, 0x2000000u, &x));  // covers a
  EXPECT_FALSE(bus.map(0xffffff00u, 0x100, &x));       // inside top
  EXPECT_FALSE(bus.map(0xfffff000u - 0x10, 0x1010 + 1, &x));
  EXPECT_FALSE(bus.map(0x10000000u, 0, &x));  // empty
  EXPECT_FALSE(bus.map(0x10000000u, 0x100, nullptr));
  EXPECT_TRUE(bus.map(0x60002000u, 0x1000, &x));  // touching a from below is fine
  EXPECT_TRUE(bus.map(0x60004000u, 0x1000, &x));  // and from above (a block may appear twice)
  uint32_t v;
  EXPECT_TRUE(bus.read(0x60004008u, 4, v));
  EXPECT_EQ(x.last_offset, 8u);
}

TEST_F(BusTest, ResetAllResetsEveryBlock) {
  bus.reset_all();
  EXPECT_EQ(a.resets, 1);
  EXPECT_EQ(b.resets, 1);
  EXPECT_EQ(top.resets, 1);
  bus.clear();
  uint32_t v;
  EXPECT_FALSE(bus.read(0x60003000u, 4, v));
}

}  // namespace
