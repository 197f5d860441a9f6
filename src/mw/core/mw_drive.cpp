// The middleware's drive services.
#include "src/mw/core/mw_drive.h"

#include "src/comsvc/printk.h"
#include "src/fio/ff.h"
#include "src/fio/scardmgr.h"

int mw_sync_all_drives() {
  for (std::uint8_t slot : MW_SYNC_SLOTS) {
    scardmgr_slot_info info{};
    scardmgr_status st{};
    if (scardmgr_get_slot_info(slot, &info) != 0) continue;
    if (scardmgr_get_status(slot, &st) != 0 || st.present == 0) continue;
    // The sync goes to the drive number found in the slot info, not to the slot number. Its result
    // is dropped, so a failed flush of one drive does not keep the later slots from being flushed.
    ff_sync_drive(info.drive, 0);
  }
  return 0;
}

int mw_fsi_sync(int drive) {
  scardmgr_status st{};
  int r = scardmgr_get_status(drive, &st);
  if (r != 0) {
    printk("mw_fsi_sync(): scardmgr_get_status() failed.");
    return r;
  }
  const std::uint32_t type = st.partition_type & 0xffu;
  if (type == 0x0b || type == 0x0c) return fsi_sync(drive);
  printk("mw_fsi_sync(): NOT FAT32. fsi_sync() were not executed.");
  return 0;
}
