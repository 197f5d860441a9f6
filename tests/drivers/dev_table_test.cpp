// Video-output device tables: registration, the on-chip encoder's entry,
// slot results and empty slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/drivers/video/dve.h"
#include "src/drivers/dev_table.h"

namespace {

// Exercises two tables of operation pointers, one of VOUT_DEV entries and one of VOUT_EXT entries,
// by filling slots with recording stubs and calling through vout_dev_op and vout_ext_op. Each stub
// stores its arguments in g_call and returns its own number, so a forwarded result (77 or 55) can
// be told from a 0 or -1 that the dispatcher supplies. The tests share g_call and the tables, so
// each test resets g_call before calls it counts and clears or overwrites the entries it relies
// on.
struct Call {
  const void* self = nullptr;
  uintptr_t a = 0, b = 0, c = 0, d = 0;
  int count = 0;
};
Call g_call;

int dev_op(VOUT_DEV* dev, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  // The new value is built from the old count before the assignment replaces it, so count rises by
  // one per call while the other fields show the latest call only.
  g_call = Call{dev, a, b, c, d, g_call.count + 1};
  return 77;
}

int ext_op(VOUT_EXT* ext, uintptr_t a, uintptr_t b) {
  g_call = Call{ext, a, b, 0, 0, g_call.count + 1};
  return 55;
}

int ext_args_op(VOUT_EXT* ext, const uintptr_t args[2]) {
  g_call = Call{ext, args[0], args[1], 0, 0, g_call.count + 1};
  return 33;
}

TEST(VoutDev, OnChipEncoderIsDeviceOne) {
  dev_table_clear(0);
  dev_table_clear(1);
  EXPECT_EQ(vout_dev_init(), 0);
  const VOUT_DEV* d = dev_table_get(1);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "TESSARINE ON-CHIP DVE");
  // A string compare stops at the terminator, so the rest of the name field is checked for zeros
  // separately.
  for (size_t i = std::strlen(d->name); i < sizeof(d->name); ++i) EXPECT_EQ(d->name[i], 0) << i;
  EXPECT_EQ(d->channel, 1u);
  EXPECT_EQ(d->reserved, 0u);
  const dev_table_fn want[DEV_TABLE_SLOTS] = {dve_docmd,      dve_hook,         dve_set_option,
                                              dve_set_levels, dve_program_ntsc, dve_program_pal};
  for (int i = 0; i < DEV_TABLE_SLOTS; ++i) EXPECT_EQ(d->ops[i], want[i]) << i;
  EXPECT_EQ(dev_table_get(0)->ops[0], nullptr);  // device 0 left empty
}

struct SlotCase {
  int slot;
  bool filled;
  int result;
};

// Slot 0 gives the operation's result, slots 1-5 give 0 after the call, an
// empty slot -1 without a call; the arguments reach the operation as given
// and the entry's own address comes first.
TEST(VoutDev, SlotResults) {
  // The row {0, false} comes after a row that filled slot 0 of the same entry, so it gives -1 only
  // if registering replaces the whole entry.
  const SlotCase cases[] = {{0, true, 77},  {1, true, 0},   {3, true, 0},  {5, true, 0},
                            {0, false, -1}, {2, false, -1}, {5, false, -1}};
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot << (c.filled ? " filled" : " empty"));
    VOUT_DEV desc{};
    std::strcpy(desc.name, "test device");
    if (c.filled) desc.ops[c.slot] = dev_op;
    ASSERT_EQ(dev_table_register(0, &desc), 0);
    g_call = Call{};
    EXPECT_EQ(vout_dev_op(0, c.slot, 1, 2, 3, 0xfffffffeu), c.result);
    EXPECT_EQ(g_call.count, c.filled ? 1 : 0);
    if (c.filled) {
      EXPECT_EQ(g_call.self, dev_table_get(0));  // the table's copy, not desc
      EXPECT_EQ(g_call.a, 1u);
      EXPECT_EQ(g_call.b, 2u);
      EXPECT_EQ(g_call.c, 3u);
      EXPECT_EQ(g_call.d, 0xfffffffeu);
    }
  }
}

TEST(VoutDev, BadArgumentsRefused) {
  EXPECT_EQ(dev_table_register(0, nullptr), -1);
  VOUT_DEV desc{};
  desc.ops[0] = dev_op;
  EXPECT_EQ(dev_table_register(2, &desc), -1);
  EXPECT_EQ(dev_table_register(-1, &desc), -1);
  ASSERT_EQ(dev_table_register(0, &desc), 0);
  g_call = Call{};
  // Slot 0 is filled at this point, and 6 and -1 lie just outside slots 0 to 5, so these refusals
  // test the range check.
  EXPECT_EQ(vout_dev_op(0, 6, 0, 0, 0, 0), -1);
  EXPECT_EQ(vout_dev_op(0, -1, 0, 0, 0, 0), -1);
  EXPECT_EQ(vout_dev_op(2, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(g_call.count, 0);
  dev_table_clear(0);
  EXPECT_EQ(vout_dev_op(0, 0, 0, 0, 0, 0), -1);  // cleared
  EXPECT_EQ(dev_table_get(2), nullptr);
}

TEST(VoutExt, NothingRegisteredGivesMinusOne) {
  EXPECT_EQ(vout_ext_init(), 0);
  vout_ext_clear(0);
  vout_ext_clear(1);
  g_call = Call{};
  for (int n = 0; n < VOUT_EXT_COUNT; ++n)
    for (int slot = 0; slot < VOUT_EXT_SLOTS; ++slot) EXPECT_EQ(vout_ext_op(n, slot, 1, 2), -1) << n << " " << slot;
  EXPECT_EQ(g_call.count, 0);
  EXPECT_EQ(vout_ext_register(0, nullptr), -1);
}

// Slot 0 gets a pointer to its two argument words and gives 0, slot 1 (at
// offset 88) its own result, the others 0.
TEST(VoutExt, SlotResults) {
  VOUT_EXT t{};
  t.op0 = ext_args_op;
  for (auto& op : t.ops) op = ext_op;
  ASSERT_EQ(vout_ext_register(1, &t), 0);
  // The stub in slot 0 returns 33 and the others return 55, so a 0 here means that the result was
  // dropped although the call was made.
  const int want[VOUT_EXT_SLOTS] = {0, 55, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int slot = 0; slot < VOUT_EXT_SLOTS; ++slot) {
    g_call = Call{};
    EXPECT_EQ(vout_ext_op(1, slot, 0x11, 0x22), want[slot]) << slot;
    EXPECT_EQ(g_call.count, 1) << slot;
    EXPECT_EQ(g_call.a, 0x11u) << slot;
    EXPECT_EQ(g_call.b, 0x22u) << slot;
  }
  EXPECT_EQ(vout_ext_op(1, VOUT_EXT_SLOTS, 0, 0), -1);
  vout_ext_clear(1);
  EXPECT_EQ(vout_ext_op(1, 1, 0, 0), -1);
}

}  // namespace
