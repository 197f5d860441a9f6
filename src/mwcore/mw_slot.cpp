#include "src/mwcore/mw_slot.h"

#include "src/base/printk.h"
#include "src/fio/scardmgr.h"

SYS_CARD_STATUS gsSysCardStatus{};

namespace {

// Index of a slot's pending and second bytes; -1 for a slot without them.
struct SlotBytes {
  int slot, pending, second;
};
constexpr SlotBytes kSlots[] = {{0, 0, 0}, {2, 1, 1}, {3, 2, 2},  {4, 3, 3},
                                {8, 5, 4}, {9, 6, 5}, {10, 7, 6}, {11, 8, 7}};

}  // namespace

int sys_status_field_ref(int slot, uint8_t** pending, uint8_t** second, uint8_t* code) {
  for (const SlotBytes& s : kSlots) {
    if (s.slot != slot) continue;
    if (pending != nullptr) *pending = &gsSysCardStatus.pending[s.pending];
    if (second != nullptr) *second = &gsSysCardStatus.second[s.second];
    if (code != nullptr) *code = static_cast<uint8_t>(slot + 1);
    return 0;
  }
  printk("unknown card slot %d", slot);
  if (pending != nullptr) *pending = nullptr;
  if (second != nullptr) *second = nullptr;
  if (code != nullptr) *code = 0;
  return 0;
}

int app_pending_slot_event(uint8_t* code) {
  static constexpr int kOrder[] = {3, 8, 4, 11, 2, 0};
  int rank = 6;
  for (int slot : kOrder) {
    uint8_t* p = nullptr;
    uint8_t c = 0;
    sys_status_field_ref(slot, &p, nullptr, &c);
    if (p != nullptr && *p != 0) {
      if (code != nullptr) *code = c;
      return rank;
    }
    --rank;
  }
  if (code != nullptr) *code = 0;
  return 0;
}

int app_get_cur_drive() {
  if (gsSysCardStatus.cur_slot <= 0) return 0;
  scardmgr_slot_info info{};
  if (scardmgr_get_slot_info(gsSysCardStatus.cur_slot - 1, &info) != 0) return 0;
  return static_cast<unsigned char>(info.drive);
}
