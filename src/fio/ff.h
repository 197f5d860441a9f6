// The file API: the one file interface of the firmware over the FAT kit and
// the ROMFS, by drive-letter paths (byte or UTF-16 by the task's code mode).
//
// Only the calls the middleware makes are here yet.
#pragma once

// Sets the path code mode of every task (1 = UTF-16 paths). 0.
int fs_set_all_codemode(int mode);
// Changes the current directory (and drive); 0, -1, -2 or -5.
int ff_chdir(const void* path);
// Sets a FAT drive's mode (0x80: sync after closing a written file).
int ff_set_drive_mode(int letter, int mode);
// Flushes a FAT drive with the kit's drive-sync request in the mode.
int ff_sync_drive(int letter, int mode);
