// The middleware's drive services: flushing every mounted drive (before a
// reset or power-off) and the FAT32 information sector of one drive.
// Task context.
#pragma once

#include <cstdint>

// Card-manager slots flushed by mw_sync_all_drives, in this order: the
// removable cards first, then the internal NAND drives A: (slot 0) and G:
// (slot 6), then the SDIO slot.
inline constexpr std::uint8_t MW_SYNC_SLOTS[] = {3, 4, 1, 2, 0, 6, 11};

// Flushes (file API drive sync, mode 0) the drive of every slot above that
// exists and reports a medium present; missing slots are skipped. 0.
int mw_sync_all_drives();
inline int mw_sync_drives() { return mw_sync_all_drives(); }

// Writes the FAT32 information sector of drive index `drive` (0 = A:): the
// card manager's status error after "mw_fsi_sync(): scardmgr_get_status()
// failed."; for a FAT32 volume (partition type 0x0b or 0x0c) the result of
// fsi_sync; else 0 after "mw_fsi_sync(): NOT FAT32. fsi_sync() were not
// executed."
int mw_fsi_sync(int drive);
