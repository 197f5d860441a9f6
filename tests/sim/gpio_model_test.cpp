// The GPIO bank model: pin levels, the output latch behind the mask,
// pin interrupts by trigger type, the status registers and the bank's
// interrupt line.
#include "sim/soc/gpio.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/core/bus.h"
#include "sim/soc/vic.h"

namespace {

enum : uint32_t {
  kData = 0x00,
  kDir = 0x04,
  kSense = 0x08,
  kBoth = 0x0c,
  kEvent = 0x10,
  kIe = 0x14,
  kAfsel = 0x18,
  kRaw = 0x1c,
  kStatus = 0x20,
  kClear = 0x24,
  kMask = 0x28,
  kEnable = 0x2c,
};

class GpioModelTest : public ::testing::Test {
 protected:
  GpioModelTest() : vics([](unsigned, bool) {}), banks(vics) {
    EXPECT_TRUE(banks.map(bus));
    banks.reset();
  }
  uint32_t rd(unsigned b, uint32_t off) {
    uint32_t v = 0;
    EXPECT_TRUE(bus.read(sim::GpioBanks::kBase[b] + off, 4, v));
    return v;
  }
  void wr(unsigned b, uint32_t off, uint32_t v) { EXPECT_TRUE(bus.write(sim::GpioBanks::kBase[b] + off, 4, v)); }

  sim::Bus bus;
  sim::VicPair vics;
  sim::GpioBanks banks;
};

TEST_F(GpioModelTest, OutputsOnlyWhereDirAndMaskAllow) {
  banks.set_input(3, true);
  banks.set_input(4, true);
  EXPECT_EQ(rd(0, kData), 0x18u);
  wr(0, kDir, 0x0000000fu);   // pins 0-3 outputs
  wr(0, kMask, 0x00000005u);  // only pins 0 and 2 writable
  wr(0, kData, 0xffffffffu);
  EXPECT_EQ(banks.bank(0).latch(), 0x5u);
  EXPECT_EQ(rd(0, kData), 0x15u);  // 0 and 2 driven high, 1 and 3 driven low, 4 from outside
  EXPECT_TRUE(banks.driven(3));
  EXPECT_FALSE(banks.level(3));
  wr(0, kAfsel, 0x1u);  // pin 0 to its hardware function: the outside level shows
  EXPECT_FALSE(banks.driven(0));
  EXPECT_EQ(rd(0, kData) & 1u, 0u);
  wr(2, kEnable, 1);
  EXPECT_EQ(rd(2, kEnable), 1u);
  EXPECT_EQ(rd(2, 0x30), 0u);
  banks.set_input(200, true);  // not a pin: ignored
  EXPECT_FALSE(banks.level(200));
}

struct TriggerCase {
  const char* name;
  uint32_t sense, both, event;
  std::vector<int> levels;   // outside levels in turn
  std::vector<int> pending;  // raw status bit after each level
};

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class GpioTriggerTest : public GpioModelTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(GpioTriggerTest, RawStatusAndLine) {
  const TriggerCase& c = GetParam();
  constexpr unsigned kPin = 64 + 9;  // bank 2, bit 9, cascade line 30
  const uint32_t bit = 1u << 9;
  wr(2, kSense, c.sense ? bit : 0);
  wr(2, kBoth, c.both ? bit : 0);
  wr(2, kEvent, c.event ? bit : 0);
  wr(2, kIe, bit);
  for (std::size_t i = 0; i < c.levels.size(); ++i) {
    banks.set_input(kPin, c.levels[i] != 0);
    const bool want = c.pending[i] != 0;
    EXPECT_EQ((rd(2, kRaw) & bit) != 0, want) << "step " << i;
    EXPECT_EQ((rd(2, kStatus) & bit) != 0, want) << "step " << i;
    EXPECT_EQ(vics.line_level(30), want) << "step " << i;
    if (!c.sense) wr(2, kClear, bit);  // acknowledge the edge
  }
  // Masked, a pending pin shows in the raw status only.
  wr(2, kIe, 0);
  banks.set_input(kPin, !c.levels.back());
  banks.set_input(kPin, c.levels.back() != 0);
  EXPECT_EQ(rd(2, kStatus), 0u);
  EXPECT_FALSE(vics.line_level(30));
}

INSTANTIATE_TEST_SUITE_P(GpioModel, GpioTriggerTest,
                         ::testing::Values(TriggerCase{"Rising", 0, 0, 1, {1, 0, 1}, {1, 0, 1}},
                                           TriggerCase{"Falling", 0, 0, 0, {1, 0, 1, 0}, {0, 1, 0, 1}},
                                           TriggerCase{"BothEdges", 0, 1, 0, {1, 0, 1}, {1, 1, 1}},
                                           TriggerCase{"LowLevel", 1, 0, 0, {1, 0, 0, 1}, {0, 1, 1, 0}},
                                           TriggerCase{"HighLevel", 1, 0, 1, {1, 1, 0}, {1, 1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpioModelTest, EdgeLatchesUntilCleared) {
  const uint32_t bit = 1u << 31;
  wr(1, kEvent, bit);
  wr(1, kIe, bit);
  banks.set_input(63, true);
  banks.set_input(63, false);
  EXPECT_EQ(rd(1, kStatus), bit);  // the pulse is kept
  EXPECT_TRUE(vics.line_level(11));
  wr(1, kClear, bit);
  EXPECT_EQ(rd(1, kStatus), 0u);
  EXPECT_FALSE(vics.line_level(11));
  // A driven output edges too.
  wr(1, kDir, bit);
  wr(1, kMask, bit);
  wr(1, kData, bit);
  EXPECT_EQ(rd(1, kStatus), bit);
  // Becoming level-triggered forgets the latched edge.
  wr(1, kSense, bit);
  wr(1, kEvent, 0);  // low level; the pin is high
  EXPECT_EQ(rd(1, kStatus), 0u);
}

}  // namespace
