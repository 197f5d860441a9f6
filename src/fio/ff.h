// The file API: the one file interface of the firmware over the FAT kit and
// the ROMFS, by drive-letter paths (byte or UTF-16 by the task's code mode).
//
// Only the calls the middleware makes are here yet.
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

// Sets the path code mode of every task (1 = UTF-16 paths). 0.
int fs_set_all_codemode(int mode);
// Changes the current directory (and drive); 0, -1, -2 or -5.
int ff_chdir(const void* path);
// Sets a FAT drive's mode (0x80: sync after closing a written file).
int ff_set_drive_mode(int letter, int mode);
// Flushes a FAT drive with the kit's drive-sync request in the mode.
int ff_sync_drive(int letter, int mode);

// Back-end kinds of a drive and of an open file.
#define FF_KIND_NONE 0   // no slot, no status, or another partition type
#define FF_KIND_FAT 1    // the FAT kit
#define FF_KIND_UDF 2    // UDF (no back end)
#define FF_KIND_ROMFS 3  // the ROMFS

// The calling task's path code mode (1 = UTF-16 paths); 0 outside a task.
// (C linkage: the file-system glue reads it too.)
#ifdef __cplusplus
extern "C" {
#endif
int fs_get_codemode(void);
#ifdef __cplusplus
}
#endif

// ---- files ----
// An open file of the file API: its drive, its back end's kind (0 marks a
// free record) and, for the FAT kit, the kit's open file.
typedef struct ff_file {
  int32_t drive;  // drive index 0..25
  uint32_t kind;  // FF_KIND_*
  pf_file* fat;   // FF_KIND_FAT: the kit's handle
} FF_FILE;
// Status of a file (ff_fstat).
typedef struct ff_stat {
  uint64_t size;  // bytes
  uint32_t attr;  // 0x10 = directory
  uint16_t time;  // FAT time: hours << 11 | minutes << 5 | seconds / 2
  uint16_t date;  // FAT date: (year - 1980) << 9 | month << 5 | day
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

// ---- whole drives ----
// Drive information (ff_getdev): the kit's record, then the back-end kind
// and the counts in their wide forms.
typedef struct ff_devinfo {
  pf_dev_inf fat;
  uint32_t kind;
  uint64_t total_clusters;
  uint64_t empty_clusters;
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint32_t clusters_per_group;
  uint32_t empty_cluster_groups;
} FF_DEVINFO;
// Fills the record of drive `letter`: 0 or the kit's nonzero result; -2
// for a NULL record; -5 for a letter without a FAT or ROMFS back end.
int ff_getdev(int letter, FF_DEVINFO* dev);
