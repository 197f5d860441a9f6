// Card-slot helpers of the application: the pending and second bytes of
// each storage slot in the card-slot part of the system status record, the
// slot event to handle next by priority, and the drive of the current slot.
// Task context.
#pragma once

#include <cstdint>

// The card-slot part of the application's system status record. Pending
// bytes in the order slot 0, 2, 3, 4, (unused), 8, 9, 10, 11; second bytes
// in the order slot 0, 2, 3, 4, 8, 9, 10, 11; the current slot + 1 (0 or
// less: none).
struct SYS_CARD_STATUS {
  uint8_t pending[9];
  uint8_t second[8];
  int8_t cur_slot;
};

extern SYS_CARD_STATUS gsSysCardStatus;

// The two byte addresses of a slot and its code (slot + 1); for a slot
// without bytes (1, 5, 6, 7, 12 and above) "unknown card slot %d", NULLs
// and code 0. 0.
int sys_status_field_ref(int slot, uint8_t** pending, uint8_t** second, uint8_t* code);
// The first slot with a pending byte in the order 3, 8, 4, 11, 2, 0: its
// code out and its rank 6 .. 1; none: code 0, rank 0.
int app_pending_slot_event(uint8_t* code);
// The drive letter of the current slot, 0 when there is none.
int app_get_cur_drive();
