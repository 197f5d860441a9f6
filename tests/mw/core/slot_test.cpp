// The card-slot helpers over the card-slot bytes of the system status
// record: byte addresses per slot, the pending event by priority, the
// current drive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/mw/mw_test_util.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_slot.h"
#include "src/fio/fio_standin.h"

// The card manager's slot table: slots 0-11 have a driver and a letter.
static int standin_scardmgr_get_slot_info(int slot, scardmgr_slot_info* info) {
  if (slot < 0 || slot > 11) return -1;
  *info = scardmgr_slot_info{};
  info->slot = slot;
  info->drive = static_cast<char>('A' + slot);
  return 0;
}

namespace {

struct SlotCase {
  int slot;
  int pending, second;  // byte indexes; -1: no bytes
};

TEST(CardSlots, ByteAddressesAndCodesOfEverySlot) {
  mwtest::reset_core();
  const SlotCase cases[] = {{0, 0, 0},   {1, -1, -1}, {2, 1, 1}, {3, 2, 2},  {4, 3, 3},  {5, -1, -1},  {6, -1, -1},
                            {7, -1, -1}, {8, 5, 4},   {9, 6, 5}, {10, 7, 6}, {11, 8, 7}, {12, -1, -1}, {-1, -1, -1}};
  for (const SlotCase& c : cases) {
    uint8_t *p = reinterpret_cast<uint8_t*>(1), *s = reinterpret_cast<uint8_t*>(1);
    uint8_t code = 99;
    EXPECT_EQ(sys_status_field_ref(c.slot, &p, &s, &code), 0);
    if (c.pending < 0) {
      EXPECT_EQ(p, nullptr) << c.slot;
      EXPECT_EQ(s, nullptr) << c.slot;
      EXPECT_EQ(code, 0) << c.slot;
    } else {
      EXPECT_EQ(p, &gsSysCardStatus.pending[c.pending]) << c.slot;
      EXPECT_EQ(s, &gsSysCardStatus.second[c.second]) << c.slot;
      EXPECT_EQ(code, c.slot + 1) << c.slot;
    }
  }
  const std::string log = mwtest::log_take();
  EXPECT_NE(log.find("unknown card slot 5"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown card slot 12"), std::string::npos) << log;
}

TEST(CardSlots, PendingEventsByPriorityAndTheCurrentDrive) {
  mwtest::reset_core();
  gsSysCardStatus = SYS_CARD_STATUS{};
  uint8_t code = 99;
  EXPECT_EQ(app_pending_slot_event(&code), 0);
  EXPECT_EQ(code, 0);
  // Slot, rank: 3 before 8 before 4 before 11 before 2 before 0.
  const int order[][2] = {{0, 1}, {2, 2}, {11, 3}, {4, 4}, {8, 5}, {3, 6}};
  for (const auto& o : order) {
    uint8_t* p = nullptr;
    sys_status_field_ref(o[0], &p, nullptr, nullptr);
    *p = 1;
    EXPECT_EQ(app_pending_slot_event(&code), o[1]) << o[0];
    EXPECT_EQ(code, o[0] + 1);
  }
  gsSysCardStatus.pending[4] = 1;  // the unused byte counts for no slot
  EXPECT_EQ(app_pending_slot_event(&code), 6);
  gsSysCardStatus.cur_slot = 0;
  EXPECT_EQ(app_get_cur_drive(), 0);
  gsSysCardStatus.cur_slot = -3;
  EXPECT_EQ(app_get_cur_drive(), 0);
  gsSysCardStatus.cur_slot = 4;  // slot 3
  EXPECT_EQ(app_get_cur_drive(), 'D');
  gsSysCardStatus.cur_slot = 40;  // no such slot
  EXPECT_EQ(app_get_cur_drive(), 0);
  gsSysCardStatus = SYS_CARD_STATUS{};
}

}  // namespace

// The doubles above answer in place of the storage modules' own calls.
[[maybe_unused]] const bool kStandinsGiven = [] {
  FIO_STANDIN s{};
  s.scardmgr_get_slot_info = standin_scardmgr_get_slot_info;
  fio_set_standin(s);
  return true;
}();
