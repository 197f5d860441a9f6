// LCD device table: registration, calls by slot, empty operations.
#include <cstring>
#include <vector>

#include "src/devices/lcd_dev.h"
#include "tests/drivers/bus_rig.h"
#include "tests/support/param_name.h"

namespace {
// Log shared by the stubs and read by the tests. It outlives a single test, so each test clears it
// before the calls it checks. op_pa_r and op_ix add nothing to it and are seen through their
// return values alone.
std::vector<uint32_t> g_calls;
// The record's index goes into the logged number, which shows which descriptor reached the stub:
// index 1 with a = 6, b = 2 logs 1 * 1000 + 6 + 2 = 1008 and returns 12.
int op_ab(LCD_DEV* d, uint32_t a, uint32_t b) {
  g_calls.push_back(d->index * 1000 + a + b);
  return static_cast<int>(a * b);
}
void op_a(LCD_DEV*, uint32_t a) { g_calls.push_back(a); }
void op_v(LCD_DEV*) { g_calls.push_back(6); }
// The added 10 sets this apart from op_a: an argument of 6 logs 16, so the stub must have received
// a pointer to the first argument.
void op_pa(LCD_DEV*, uint32_t* a) { g_calls.push_back(*a + 10); }
int op_pa_r(LCD_DEV*, uint32_t* a) { return static_cast<int>(*a) * 2; }
// Takes the slot index instead of the record: 1 * 100 + 6 - 2 = 104.
int op_ix(uint32_t index, uint32_t a, uint32_t b) { return static_cast<int>(index * 100 + a - b); }

using Call = int (*)(uint32_t, uint32_t, uint32_t);
// Entry i calls operation i + 1, hence the c.n - 1 in the tests.
const Call kCalls[12] = {lcd_dev_call1, lcd_dev_call2, lcd_dev_call3, lcd_dev_call4,  lcd_dev_call5,  lcd_dev_call6,
                         lcd_dev_call7, lcd_dev_call8, lcd_dev_call9, lcd_dev_call10, lcd_dev_call11, lcd_dev_call12};
}  // namespace

TEST(LcdDev, ResetRegistersThePanelInSlotsZeroAndOne) {
  busrig::run([](busrig::Board&) {
    ASSERT_EQ(lcd_dev_reset(), 0);
    for (uint32_t s = 0; s < 2; ++s) {
      EXPECT_STREQ(lcd_dev_get(s)->name, "AUO_A030DN01");
      EXPECT_EQ(lcd_dev_get(s)->index, s);
    }
    // A slot without a panel still yields a record, with an empty name, not a null pointer.
    EXPECT_EQ(lcd_dev_get(2)->name[0], '\0');
  });
}

struct CallCase {
  unsigned n;  // operation slot 1-12
  int full;    // result with the operation there (a = 6, b = 2, index 1)
  int empty;   // result without it
  std::vector<uint32_t> calls;
};

std::string case_name(const CallCase& c) { return "operation_" + std::to_string(c.n); }
VIREO_PARAM_PRINTER(CallCase)
class LcdCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(LcdCall, CallsByTheTable) {
  const CallCase c = GetParam();
  busrig::run([&](busrig::Board&) {
    LCD_DEV d;
    // Zeroing leaves every operation empty, which the first round of calls relies on.
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.name, "test panel");
    d.index = 1;
    ASSERT_EQ(lcd_dev_register(1, &d), 0);
    g_calls.clear();
    EXPECT_EQ(kCalls[c.n - 1](1, 6, 2), c.empty);  // empty: no call
    EXPECT_TRUE(g_calls.empty());
    // The member set must have the signature the slot is called with. The default covers 3, 4, 5,
    // 7, 8 and 9.
    switch (c.n) {
      case 1:
      case 2: d.op[c.n - 1].ab = op_ab; break;
      case 6: d.op[5].v = op_v; break;
      case 10: d.op[9].pa = op_pa; break;
      case 11: d.op[10].pa_r = op_pa_r; break;
      case 12: d.op[11].ix = op_ix; break;
      default: d.op[c.n - 1].a = op_a; break;
    }
    // Registered again after the change, so the test holds whether the table copies the record or
    // points to it.
    ASSERT_EQ(lcd_dev_register(1, &d), 0);
    EXPECT_EQ(kCalls[c.n - 1](1, 6, 2), c.full);
    EXPECT_EQ(g_calls, c.calls);
    // Slots beyond the table answer as empty.
    EXPECT_EQ(kCalls[c.n - 1](LCD_DEV_SLOTS, 6, 2), c.empty);
  });
}

// Operations without a result give 0 when present and -1 when empty. Operation 11 is the
// exception, with 255 when empty.
INSTANTIATE_TEST_SUITE_P(LcdDev, LcdCall,
                         ::testing::Values(CallCase{1, 12, -1, {1008}}, CallCase{2, 12, -1, {1008}},
                                           CallCase{3, 0, -1, {6}}, CallCase{4, 0, -1, {6}}, CallCase{5, 0, -1, {6}},
                                           CallCase{6, 0, -1, {6}}, CallCase{7, 0, -1, {6}}, CallCase{8, 0, -1, {6}},
                                           CallCase{9, 0, -1, {6}}, CallCase{10, 0, -1, {16}},
                                           CallCase{11, 12, 255, {}}, CallCase{12, 104, -1, {}}),
                         vtest::CaseName());

TEST(LcdDev, NullDescriptorLeavesTheSlot) {
  busrig::run([](busrig::Board&) {
    LCD_DEV d;
    std::memset(&d, 0, sizeof d);
    std::strcpy(d.name, "kept");
    ASSERT_EQ(lcd_dev_register(0, &d), 0);
    EXPECT_EQ(lcd_dev_register(0, nullptr), -1);
    EXPECT_STREQ(lcd_dev_get(0)->name, "kept");
    // LCD_DEV_SLOTS is the first index past the table.
    EXPECT_EQ(lcd_dev_register(LCD_DEV_SLOTS, &d), -1);
    EXPECT_EQ(lcd_dev_clear(0), 0);
    EXPECT_EQ(lcd_dev_get(0)->name[0], '\0');
    EXPECT_EQ(lcd_dev_clear(99), -1);
    EXPECT_EQ(lcd_dev_get(99), nullptr);
  });
}

// The test commands' call of the LCD's operations: operation index n is
// slot n + 1 of the device record in slot 0, with the argument as its
// first word; an empty operation (slot 11's too) and an index beyond the
// table are -1, never a call.
TEST(LcdDev, DevioCallsTheLcdsOperationByIndex) {
  busrig::run([](busrig::Board&) {
    LCD_DEV d;
    std::memset(&d, 0, sizeof d);
    d.index = 0;
    d.op[0].ab = op_ab;
    d.op[6].a = op_a;
    d.op[10].pa_r = op_pa_r;
    ASSERT_EQ(lcd_dev_register(0, &d), 0);
    LCD_DEV other;
    std::memset(&other, 0, sizeof other);
    other.index = 1;
    // Filled here but empty in slot 0, so a lookup in the wrong record would log a call and not
    // return -1.
    other.op[1].ab = op_ab;
    ASSERT_EQ(lcd_dev_register(1, &other), 0);
    g_calls.clear();
    // The stub logs 0 * 1000 + 7 + 0 = 7, which proves the call although the result is 0.
    EXPECT_EQ(devio_call(0, 7), 0);  // a * b with b = 0
    EXPECT_EQ(devio_call(6, 1), 0);
    EXPECT_EQ(devio_call(10, 21), 42);
    EXPECT_EQ(g_calls, (std::vector<uint32_t>{7, 1}));
    g_calls.clear();
    EXPECT_EQ(devio_call(1, 5), -1) << "slot 2 is empty on the LCD (the other slot's is not used)";
    EXPECT_EQ(devio_call(9, 5), -1);
    EXPECT_EQ(devio_call(11, 5), -1);
    EXPECT_EQ(devio_call(12, 5), -1);
    // Adding 1 to this index would wrap to 0, so the range has to be checked on the index itself.
    EXPECT_EQ(devio_call(0xffffffffu, 5), -1);
    EXPECT_TRUE(g_calls.empty());
  });
}
