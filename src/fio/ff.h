// The file API: the one file interface of the firmware over the FAT kit and
// the ROMFS, by drive-letter paths (byte or UTF-16 by the task's code mode).
//
// Only the calls the middleware makes are here yet.
#pragma once

#include <stdint.h>

// Sets the path code mode of every task (1 = UTF-16 paths). 0.
int fs_set_all_codemode(int mode);
// Changes the current directory (and drive); 0, -1, -2 or -5.
int ff_chdir(const void* path);
// Sets a FAT drive's mode (0x80: sync after closing a written file).
int ff_set_drive_mode(int letter, int mode);
// Flushes a FAT drive with the kit's drive-sync request in the mode.
int ff_sync_drive(int letter, int mode);

// ---- files ----
// An open file of the file API.
typedef struct ff_file FF_FILE;
// Status of a file (ff_fstat).
typedef struct ff_stat {
  uint64_t size;      // bytes
  uint32_t attr;      // 0x10 = directory
  uint16_t time;      // FAT time: hours << 11 | minutes << 5 | seconds / 2
  uint16_t date;      // FAT date: (year - 1980) << 9 | month << 5 | day
} FF_STAT;
// Opens a file ("r", "w", ... as fopen): the handle, or NULL.
FF_FILE* ff_fopen(const void* path, const char* mode);
// 0, or negative.
int ff_fclose(FF_FILE* file);
// Items transferred (fewer at the end of the file or on an error).
uint32_t ff_fread(void* buf, uint32_t size, uint32_t count, FF_FILE* file);
uint32_t ff_fwrite(const void* buf, uint32_t size, uint32_t count, FF_FILE* file);
// 0 with the status filled, negative when the file cannot be found.
int ff_fstat(const void* path, FF_STAT* st);
