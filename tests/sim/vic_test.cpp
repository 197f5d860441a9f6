// The vectored interrupt controllers: triggers, masks, the CPU's IRQ input.
#include "sim/soc/vic.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/machine.h"

namespace {

using sim::VicPair;

enum : uint32_t {
  kIrqStatus = 0x00,
  kFiqStatus = 0x04,
  kRaw = 0x08,
  kSelect = 0x0c,
  kEnable = 0x10,
  kEnableClear = 0x14,
  kSoftSet = 0x18,
  kSoftClear = 0x1c,
  kSense = 0x24,
  kBoth = 0x28,
  kEvent = 0x2c,
  kEdgeClear = 0x38,
};

// Trigger types as the firmware programs them (sense, both edges, event).
enum class Trigger { Rising, Falling, Both, Low, High };

class VicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vics.map(bus));
    vics.reset();
    calls.clear();
  }
  uint32_t rd(unsigned c, uint32_t off) {
    uint32_t v = 0xdeadbeefu;
    EXPECT_TRUE(bus.read(base(c) + off, 4, v));
    return v;
  }
  void wr(unsigned c, uint32_t off, uint32_t v) { EXPECT_TRUE(bus.write(base(c) + off, 4, v)); }
  static uint32_t base(unsigned c) { return c == 0 ? VicPair::kBase0 : VicPair::kBase1; }
  void set_trigger(unsigned line, Trigger t) {
    const unsigned c = line / 32;
    const uint32_t m = 1u << (line % 32);
    const bool sense = t == Trigger::Low || t == Trigger::High;
    const bool both = t == Trigger::Both;
    const bool event = t == Trigger::Rising || t == Trigger::High;
    wr(c, kSense, sense ? rd(c, kSense) | m : rd(c, kSense) & ~m);
    wr(c, kBoth, both ? rd(c, kBoth) | m : rd(c, kBoth) & ~m);
    wr(c, kEvent, event ? rd(c, kEvent) | m : rd(c, kEvent) & ~m);
  }

  sim::Bus bus;
  std::vector<std::pair<unsigned, bool>> calls;
  VicPair vics{[this](unsigned s, bool a) { calls.emplace_back(s, a); }};
};

TEST_F(VicTest, TriggerTypes) {
  // For each trigger: the input sequence, and whether the line is pending
  // after each step (before any acknowledge).
  struct Case {
    Trigger trigger;
    std::vector<bool> inputs;
    std::vector<bool> pending;
  };
  const Case cases[] = {
      {Trigger::Rising, {true, false, true}, {true, true, true}},
      {Trigger::Falling, {true, false}, {false, true}},
      {Trigger::Both, {true}, {true}},
      {Trigger::Both, {true, false}, {true, true}},
      {Trigger::High, {true, false, true}, {true, false, true}},
      {Trigger::Low, {true, false, true}, {false, true, false}},
  };
  for (unsigned line : {5u, 44u}) {
    const unsigned c = line / 32;
    const uint32_t m = 1u << (line % 32);
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "line " << line << " trigger " << static_cast<int>(k.trigger));
      vics.reset();
      vics.set_line(line, false);
      set_trigger(line, k.trigger);
      wr(c, kEdgeClear, m);  // as the firmware does after setting a trigger
      wr(c, kEnable, m);
      for (std::size_t i = 0; i < k.inputs.size(); ++i) {
        vics.set_line(line, k.inputs[i]);
        EXPECT_EQ((rd(c, kRaw) & m) != 0, k.pending[i]) << "step " << i;
        EXPECT_EQ(rd(c, kIrqStatus), k.pending[i] ? m : 0u) << "step " << i;
        EXPECT_EQ(vics.lowest_pending(), k.pending[i] ? static_cast<int>(line) : -1);
      }
    }
  }
}

TEST_F(VicTest, EdgeStaysLatchedUntilAcknowledged) {
  set_trigger(12, Trigger::Rising);
  wr(0, kEnable, 1u << 12);
  vics.pulse(12);
  EXPECT_EQ(rd(0, kIrqStatus), 1u << 12);
  // Clearing another line's edge changes nothing; its own edge clears it.
  wr(0, kEdgeClear, 1u << 13);
  EXPECT_EQ(rd(0, kIrqStatus), 1u << 12);
  wr(0, kEdgeClear, 1u << 12);
  EXPECT_EQ(rd(0, kRaw), 0u);
  // A new edge latches again; one acknowledge covers several edges.
  vics.pulse(12);
  vics.pulse(12);
  wr(0, kEdgeClear, 1u << 12);
  EXPECT_EQ(rd(0, kRaw), 0u);
  // An edge on a disabled line is still latched (raw) and shows up once enabled.
  wr(0, kEnableClear, 1u << 12);
  vics.pulse(12);
  EXPECT_EQ(rd(0, kRaw), 1u << 12);
  EXPECT_EQ(rd(0, kIrqStatus), 0u);
  wr(0, kEnable, 1u << 12);
  EXPECT_EQ(rd(0, kIrqStatus), 1u << 12);
  // The edge clear does not touch a level line that is active.
  set_trigger(3, Trigger::High);
  vics.set_line(3, true);
  wr(0, kEnable, 1u << 3);
  wr(0, kEdgeClear, 0xffffffffu);
  EXPECT_EQ(rd(0, kIrqStatus), 1u << 3);
}

TEST_F(VicTest, MasksSelectAndSoftwareInterrupts) {
  wr(0, kEnable, 0x0000000fu);
  wr(0, kEnable, 0x000000f0u);  // enabling adds to the mask
  EXPECT_EQ(rd(0, kEnable), 0x000000ffu);
  wr(0, kEnableClear, 0x00000011u);
  EXPECT_EQ(rd(0, kEnable), 0x000000eeu);
  EXPECT_EQ(rd(1, kEnable), 0u) << "the controllers are separate";
  // Software interrupts are raw status of their own.
  wr(0, kSoftSet, 0x00000006u);
  EXPECT_EQ(rd(0, kSoftSet), 0x00000006u);
  EXPECT_EQ(rd(0, kRaw), 0x00000006u);
  EXPECT_EQ(rd(0, kIrqStatus), 0x00000006u);
  // FIQ-selected lines leave the IRQ status for the FIQ status.
  wr(0, kSelect, 0x00000002u);
  EXPECT_EQ(rd(0, kSelect), 0x00000002u);
  EXPECT_EQ(rd(0, kIrqStatus), 0x00000004u);
  EXPECT_EQ(rd(0, kFiqStatus), 0x00000002u);
  EXPECT_EQ(vics.lowest_pending(), 2);
  wr(0, kSoftClear, 0x00000006u);
  EXPECT_EQ(rd(0, kRaw), 0u);
  // Status registers ignore writes; write-only registers read 0; narrow
  // accesses are not answered.
  wr(0, kIrqStatus, 0xffffffffu);
  wr(0, kRaw, 0xffffffffu);
  EXPECT_EQ(rd(0, kRaw), 0u);
  EXPECT_EQ(rd(0, kEnableClear), 0u);
  EXPECT_EQ(rd(0, kEdgeClear), 0u);
  uint32_t v;
  EXPECT_FALSE(bus.read(VicPair::kBase0 + kEnable, 2, v));
  EXPECT_FALSE(bus.write(VicPair::kBase0 + kEnable, 1, 1));
  // Trigger registers read back.
  wr(1, kSense, 0x12345678u);
  wr(1, kBoth, 0x9abcdef0u);
  wr(1, kEvent, 0x0f0f0f0fu);
  EXPECT_EQ(rd(1, kSense), 0x12345678u);
  EXPECT_EQ(rd(1, kBoth), 0x9abcdef0u);
  EXPECT_EQ(rd(1, kEvent), 0x0f0f0f0fu);
}

TEST_F(VicTest, IrqOutputFollowsZeroNonZeroTransitions) {
  using Calls = std::vector<std::pair<unsigned, bool>>;
  set_trigger(12, Trigger::Rising);
  set_trigger(13, Trigger::Rising);
  set_trigger(40, Trigger::High);
  wr(0, kEnable, (1u << 12) | (1u << 13));
  wr(1, kEnable, 1u << 8);
  EXPECT_TRUE(calls.empty());
  vics.pulse(12);
  vics.pulse(13);  // still non-zero: no second call
  EXPECT_EQ(calls, (Calls{{0, true}}));
  wr(0, kEdgeClear, 1u << 12);
  EXPECT_EQ(calls.size(), 1u);
  wr(0, kEdgeClear, 1u << 13);
  EXPECT_EQ(calls, (Calls{{0, true}, {0, false}}));
  // The second controller is source 1.
  vics.set_line(40, true);
  EXPECT_EQ(vics.lowest_pending(), 40);
  vics.pulse(12);
  EXPECT_EQ(vics.lowest_pending(), 12) << "lowest line first, across controllers";
  wr(0, kEnableClear, 1u << 12);  // masking also drops the output
  vics.set_line(40, false);
  EXPECT_EQ(calls, (Calls{{0, true}, {0, false}, {1, true}, {0, true}, {0, false}, {1, false}}));
  EXPECT_FALSE(vics.vic(0).irq_asserted());
  EXPECT_FALSE(vics.vic(1).irq_asserted());
  // Lines of the GPIO banks are not ours.
  vics.set_line(64, true);
  vics.set_line(159, true);
  EXPECT_EQ(calls.size(), 6u);
  // Power-on drops the output.
  vics.set_line(40, true);
  calls.clear();
  bus.reset_all();
  EXPECT_EQ(calls, (Calls{{0, false}, {1, false}}));
  EXPECT_EQ(rd(1, kEnable), 0u);
}

TEST(VicMachine, DrivesTheCpuIrqInput) {
  sim::Machine m;
  auto& vics = m.own<VicPair>(m);
  ASSERT_TRUE(vics.map(m.bus()));
  ASSERT_TRUE(m.poke(VicPair::kBase1 + kEvent, 4, 1u << 1));  // line 33 rising edge
  ASSERT_TRUE(m.poke(VicPair::kBase1 + kEnable, 4, 1u << 1));
  EXPECT_FALSE(m.cpu().irq_asserted());
  vics.pulse(33);
  EXPECT_TRUE(m.cpu().irq_asserted());
  ASSERT_TRUE(m.poke(VicPair::kBase1 + kEdgeClear, 4, 1u << 1));
  EXPECT_FALSE(m.cpu().irq_asserted());
}

}  // namespace
