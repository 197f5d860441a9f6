// The middleware's drive services: the root drive on which the middleware
// keeps its files, flushing every mounted drive (before a reset or
// power-off), the FAT32 information sector of one drive and file sizes.
// Task context.
#pragma once

#include <cstdint>

// Card-manager slots flushed by mw_sync_all_drives, in this order: the
// removable cards first, then the internal NAND drives A: (slot 0) and G:
// (slot 6), then the SDIO slot.
inline constexpr uint8_t MW_SYNC_SLOTS[] = {3, 4, 1, 2, 0, 6, 11};

// Flushes (file API drive sync, mode 0) the drive of every slot above that
// exists and reports a medium present; missing slots are skipped. 0.
int mw_sync_all_drives();

// Writes the FAT32 information sector of drive index `drive` (0 = A:): the
// card manager's status error after "mw_fsi_sync(): scardmgr_get_status()
// failed."; for a FAT32 volume (partition type 0x0b or 0x0c) the result of
// fsi_sync; else 0 after "mw_fsi_sync(): NOT FAT32. fsi_sync() were not
// executed."
int mw_fsi_sync(int drive);

// A function that a module above the middleware core hands it at its start,
// called each time a drive becomes the root (at start-up and at each card
// insertion): with stage 0 before the database reads the drive, with stage 1
// once it has. The editor settles there the edits that a power cut or a
// pulled card left unfinished on it (the cuts inside files first, then the
// names and steps of its operations, which the database serves).
typedef void (*mw_mount_hook_fn)(const char16_t* root, int stage);
void mw_set_mount_hook(mw_mount_hook_fn fn);  // nullptr: none

// Makes the drive of a UTF-16 path (its first unit is the drive letter) the
// root drive:
//  - a drive without a medium or a file system: no root drive (-1), result 0;
//  - the path cannot be made the working directory: -1 after
//    "mw_set_root: driver not ready...";
//  - else the drive is put in mode 0x80 and becomes the root; the mount
//    hook runs (above, stage 0; stage 1 after the database); the index
//    implementations are told (0xb4001006; on success 0xb400000b is posted,
//    on failure 0xb4001007 is broadcast), then the DMF database (0xbc001031;
//    a failure ends the call with -2), the DPOF orders (0xbe001007; a failure
//    makes the result -4) and the playlists (0xbd001011; a failure subtracts
//    16). Result 0, -4, -16 or -20.
int mw_set_root(const char16_t* path);

// The size of the file at path (in the caller's code mode) from the file
// API's status record; 0 when the status cannot be read.
uint64_t mw_get_fs_field(const void* path);
