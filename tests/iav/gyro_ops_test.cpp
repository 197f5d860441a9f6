// Gyro operations table: registration, clearing and the five forwarders.
#include <gtest/gtest.h>

#include <vector>

#include "src/devices/gyro_ops.h"

namespace {

// Runs the gyro operations table against fake drivers and checks that each forwarder reaches the
// registered slot and hands back its result. Every slot of a Driver<D> appends its number to
// g_calls, so one comparison of that vector proves both the target and the call order. The table
// and the vector outlive a single test, so each test registers or clears what it depends on, and
// empties the vector before the calls it compares.
std::vector<int> g_calls;  // which driver and slot ran, as driver * 10 + slot

// The slots receive no context argument, so the driver number is a template parameter: each D
// gives its own set of functions and its own numbers in the log.
template <int D>
struct Driver {
  static int open(gyro_info*) {
    g_calls.push_back(D * 10 + 0);
    return 0;
  }
  // The two rates move in opposite directions from the zero rate, so swapped pointers would show:
  // driver 1 gives 0x8001 for x and 0x7fff for y.
  static int read_rates(uint16_t* x, uint16_t* y) {
    g_calls.push_back(D * 10 + 1);
    *x = static_cast<uint16_t>(GYRO_RATE_ZERO + D);
    *y = static_cast<uint16_t>(GYRO_RATE_ZERO - D);
    return 0;
  }
  static int read_regs(uint32_t reg, uint16_t* out, uint32_t count) {
    g_calls.push_back(D * 10 + 2);
    // The call is logged before this refusal, so the read of 3 registers still leaves a second 12
    // in the expected list.
    if (count > 2) return -1;
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(reg + i + D);
    return 0;
  }
  static int write_reg(uint32_t reg, uint16_t value) {
    g_calls.push_back(D * 10 + 3);
    // The 5 differs from the -1 that an empty slot gives, so the test can tell a forwarded result
    // from the table's own error.
    return reg == 0x16 && value == 0x18 ? 0 : 5;
  }
  static int configure() {
    g_calls.push_back(D * 10 + 4);
    return 0;
  }
  static constexpr GYRO_OPS ops{open, read_rates, read_regs, write_reg, configure};
};

TEST(GyroOps, EmptyTableGivesErrorsNotCrashes) {
  gyro_clear();
  uint16_t x = 0, y = 0, r[2] = {0, 0};
  EXPECT_EQ(gyro_open(nullptr), -1);
  EXPECT_EQ(gyro_read_rates(&x, &y), -1);
  EXPECT_EQ(gyro_read_regs(0, r, 1), -1);
  EXPECT_EQ(gyro_write_reg(0, 0), -1);
  EXPECT_EQ(gyro_configure(), -1);
}

TEST(GyroOps, ForwardsEverySlotToTheRegisteredDriver) {
  g_calls.clear();
  ASSERT_EQ(gyro_register(&Driver<1>::ops), 0);
  uint16_t x = 0, y = 0, r[3] = {0, 0, 0};
  EXPECT_EQ(gyro_open(nullptr), 0);
  EXPECT_EQ(gyro_read_rates(&x, &y), 0);
  EXPECT_EQ(x, 0x8001);
  EXPECT_EQ(y, 0x7fff);
  EXPECT_EQ(gyro_read_regs(0x20, r, 2), 0);
  EXPECT_EQ(r[0], 0x21);
  EXPECT_EQ(r[1], 0x22);
  EXPECT_EQ(gyro_read_regs(0x20, r, 3), -1);
  EXPECT_EQ(gyro_write_reg(0x16, 0x18), 0);
  EXPECT_EQ(gyro_write_reg(0x16, 0x19), 5);  // the slot's own result
  EXPECT_EQ(gyro_configure(), 0);
  EXPECT_EQ(g_calls, (std::vector<int>{10, 11, 12, 12, 13, 13, 14}));
}

TEST(GyroOps, NullRegistrationKeepsTheTable) {
  ASSERT_EQ(gyro_register(&Driver<1>::ops), 0);
  EXPECT_EQ(gyro_register(nullptr), -1);
  EXPECT_EQ(gyro_ops()->open, Driver<1>::ops.open);
}

TEST(GyroOps, ClearThenANewDriverTakesEverySlot) {
  ASSERT_EQ(gyro_register(&Driver<1>::ops), 0);
  EXPECT_EQ(gyro_clear(), 0);
  EXPECT_EQ(gyro_open(nullptr), -1);
  ASSERT_EQ(gyro_register(&Driver<2>::ops), 0);
  g_calls.clear();
  uint16_t x, y, r[1];
  gyro_open(nullptr);
  gyro_read_rates(&x, &y);
  gyro_read_regs(1, r, 1);
  gyro_write_reg(0x16, 0x18);
  gyro_configure();
  EXPECT_EQ(g_calls, (std::vector<int>{20, 21, 22, 23, 24}));
}

TEST(GyroOps, ASecondRegistrationReplacesTheWholeTable) {
  ASSERT_EQ(gyro_register(&Driver<1>::ops), 0);
  // Value-initialised, so the slots other than open are null.
  GYRO_OPS partial{};
  partial.open = Driver<2>::open;
  ASSERT_EQ(gyro_register(&partial), 0);
  EXPECT_EQ(gyro_configure(), -1);  // nothing of the first table is left
  g_calls.clear();
  EXPECT_EQ(gyro_open(nullptr), 0);
  EXPECT_EQ(g_calls, std::vector<int>{20});
}

}  // namespace
