// The card manager.
//
// The slots, their drivers and the card-manager task are not there yet: no
// slot is registered, so every query answers as for an empty slot. The
// definitions are weak so that a test can put a drive of its own in place.
#include "src/fio/scardmgr.h"

__attribute__((weak)) int scardmgr_get_slot_info(int, scardmgr_slot_info*) { return -1; }
__attribute__((weak)) int scardmgr_get_status(int, scardmgr_status*) { return -1; }
__attribute__((weak)) int fsi_sync(int) { return -1; }
__attribute__((weak)) int scardmgr_pread(int, void*, std::uint32_t, std::uint32_t) { return -1; }
__attribute__((weak)) int scardmgr_pwrite(int, const void*, std::uint32_t, std::uint32_t) { return -1; }

// Start-up calls this step; until the card manager exists it has nothing to do.
int scardmgr_init(void) { return 0; }
