// The middleware's drive services.
#include "src/mwcore/mw_drive.h"

#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_msgmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_tbs.h"

int mw_sync_all_drives() {
  for (uint8_t slot : MW_SYNC_SLOTS) {
    scardmgr_slot_info info{};
    scardmgr_status st{};
    // The slot number only addresses the card manager; the drive number that ff_sync_drive takes
    // comes from the slot's info record.
    if (scardmgr_get_slot_info(slot, &info) != 0) continue;
    if (scardmgr_get_status(slot, &st) != 0 || st.present == 0) continue;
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
  // Only the low byte holds the type, so higher bits in the status word cannot defeat the FAT32
  // test.
  const uint32_t type = st.partition_type & 0xffu;
  if (type == 0x0b || type == 0x0c) return fsi_sync(drive);
  printk("mw_fsi_sync(): NOT FAT32. fsi_sync() were not executed.");
  return 0;
}

namespace {
mw_mount_hook_fn g_mount_hook;
}  // namespace

void mw_set_mount_hook(mw_mount_hook_fn fn) { g_mount_hook = fn; }

int mw_set_root(const char16_t* path) {
  int none = -1;
  if (path == nullptr || path[0] == 0) {
    mw_set_root_index(&none);
    return 0;
  }
  // Units above 0x60 count as lower case: 'g' (0x67 - 0x61) and 'G' (0x47 - 0x41) both give 6.
  // Other characters can land outside 0-25, as '1' gives -16; the range test below comes first, so
  // no status is asked for them.
  const int index = path[0] > 0x60 ? path[0] - u'a' : path[0] - u'A';
  scardmgr_status st{};
  if (index < 0 || index >= 26 || scardmgr_get_status(index, &st) != 0 || st.present == 0 ||
      (st.partition_type & 0xffu) == 0) {
    mw_set_root_index(&none);
    return 0;
  }
  // A failure here leaves the previous root index in place, unlike the branches above, which clear
  // it.
  if (ff_chdir(path) != 0) {
    printk_color(1, "mw_set_root: driver not ready...");
    return -1;
  }
  ff_set_drive_mode(path[0], 0x80);
  // From here on the drive stays the root, even when a later step returns an error.
  mw_set_root_index(&index);
  if (g_mount_hook != nullptr) g_mount_hook(path, 0);
  // A recording cut off on this drive is recovered; one cut off on another
  // drive (a card pulled while it recorded) keeps its index until that
  // drive is the root again; with none, the regions are reset.
  const int cut = mw_index_cmd(MW_INDEX_CHECK, 0, 0);
  if (cut == 0) {
    mw_msgmgr_post(MW_INDEX_EVT_CUT_OFF, 0, 0);
  } else if (cut < 0) {
    mw_index_cmd(MW_INDEX_RESET, 0, 0);
  }
  DMF_ID_PARAM root{static_cast<uint32_t>(index), 0};
  // Returning here skips the stage 1 hook, the DPOF load and the playlist scan.
  if (mw_dmf_cmd(DMF_DCF_INIT_DRIVE, mw_arg_of(&root), mw_arg_of(path)) < 0) return -2;
  if (g_mount_hook != nullptr) g_mount_hook(path, 1);
  int result = 0;
  if (mw_dpof_cmd(MW_DPOF_LOAD, mw_arg_of(path), 0) < 0) result = -4;
  // Subtracting keeps both failures readable in one result: -4 - 16 = -20, against -16 for the
  // playlists alone.
  if (QMV_plist_cmd(MW_PLIST_SCAN_FOLDER, 0, 0) < 0) result -= 16;
  return result;
}

uint64_t mw_get_fs_field(const void* path) {
  FF_STAT st{};
  if (ff_fstat(path, &st) != 0) return 0;
  return st.size;
}
