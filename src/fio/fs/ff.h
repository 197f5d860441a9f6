// The file API: the one file interface of the firmware, by drive-letter
// path, over the FAT kit (A:, D:, G:, L: and the other FAT letters) and the
// read-only ROMFS (Z:). Paths are bytes or UTF-16 by the calling task's code
// mode (fs_set_codemode; 1 = UTF-16 little-endian units).
//
// Results: 0 success, negative failure with the file API's codes (FF_E_*
// below; ff_strerror gives their texts).
// A back end's own result is passed on unchanged (the FAT kit: 0 or -1 with
// its error number in pf_errnum()).
//
// Contexts: task context (the kit and the ROMFS reader wait on their
// locks); code-mode queries may be made anywhere (handlers are in byte mode).
//
// A test of a neighbour puts a file API of its own in place through the
// storage stand-in record (fio_standin.h).
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

// The file API's error codes.
#define FF_E_INTERNAL (-1)  // the back end failed, no drive letter, no free handle
#define FF_E_PARAM (-2)     // a NULL or empty argument, a string too long for a parameter
#define FF_E_UDF (-3)       // the UDF interface failed
#define FF_E_UNKNOWN (-4)
#define FF_E_FS_TYPE (-5)  // the drive's back end is neither the FAT kit nor the ROMFS
#define FF_E_ROMFS (-6)    // the ROMFS back end failed

// Back-end kinds of a drive and of an open file.
#define FF_KIND_NONE 0   // no slot, no status, or another partition type
#define FF_KIND_FAT 1    // the FAT kit
#define FF_KIND_UDF 2    // UDF (no back end)
#define FF_KIND_ROMFS 3  // the ROMFS

#define FF_MAX_FILES 20       // open-file handles
#define FF_CODEMODE_TASKS 96  // task ids with a code-mode entry
#define FF_NAME_BYTES 520     // name fields of a search record
#define FF_SYNC_ON_CLOSE 0x80

#ifdef __cplusplus
extern "C" {
#endif
// ---- code mode (C linkage: the file-system glue reads it too) ----
// The calling task's path code mode (1 = UTF-16 paths); 0 outside a task.
int fs_get_codemode(void);
// Sets the calling task's mode (mode & 3): 0, or the kernel's error when
// the caller is not a task.
int fs_set_codemode(int mode);
// The mode of a task id; 0 for an id of 96 or more.
int fs_get_task_codemode(int task);
// 0, -1 for an id of 96 or more.
int fs_set_task_codemode(int task, int mode);
// Sets every task's mode. 0.
int fs_set_all_codemode(int mode);
#ifdef __cplusplus
}
#endif

// ---- records ----
struct romfs_node;

// ROMFS part of an open file.
typedef struct romfs_file_rec {
  uint32_t mode;  // 2 while open
  int32_t index;  // table index of the file
  uint64_t pos;   // read position in bytes
} romfs_file_rec;

// An open file: drive index, back-end kind (0 marks a free record) and the
// back end's part.
typedef struct ff_file {
  int32_t drive;       // 0..25
  uint32_t kind;       // FF_KIND_*
  pf_file* fat;        // FF_KIND_FAT: the kit's handle
  romfs_file_rec rom;  // FF_KIND_ROMFS
} FF_FILE;

// File status (ff_fstat, ff_fstat_handle): the kit's record, then the kind,
// size, time stamps (FAT format) and attribute.
typedef struct ff_stat {
  pf_stat fat;
  uint32_t kind;
  uint64_t size;
  uint16_t access_date;
  uint16_t time;  // modification time
  uint16_t date;  // modification date
  uint16_t create_time;
  uint16_t create_date;
  uint16_t create_fine;  // 10 ms units
  uint16_t attr;
} FF_STAT;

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

// Volume information (ff_getvol).
typedef struct ff_volinfo {
  pf_vol_info fat;
  uint32_t kind;
  char label[256];
  uint8_t low[3];  // low bytes of the kit's first three words
} FF_VOLINFO;

// ROMFS search state inside a search record.
typedef struct romfs_search_rec {
  uint32_t mode;                  // 1 every entry, 2 wildcard, 3 exact name
  const struct romfs_node* next;  // where the next step starts
  char pattern[256];              // the pattern of this search
} romfs_search_rec;

// Fast directory search state inside a search record.
typedef struct fast_search_rec {
  uint8_t ident;      // low byte of the searched directory's first cluster
  uint8_t fast;       // 1: the cache serves this search
  uint16_t qmarks;    // leading "?" of the pattern
  uint16_t literals;  // other characters before the first "*"
  uint32_t cursor;    // entry index where the next step starts
  uint32_t kit_word;  // copied from the kit record of the preparation
  uint32_t marker;    // 1 after a cache answer
  char pattern[64];   // the text after the last separator
} fast_search_rec;

// Search record (ff_fsfirst / ff_fsnext), owned by the caller. Names are
// bytes or UTF-16 units by the caller's code mode, NUL-terminated.
typedef struct ff_dta {
  pf_dta fat;            // the kit's search record
  romfs_search_rec rom;  // the ROMFS search
  uint32_t kind;         // written by ff_fsfirst
  uint16_t time;         // FAT format
  uint16_t date;         // FAT format
  uint64_t size;
  uint8_t short_name[FF_NAME_BYTES];
  uint8_t long_name[FF_NAME_BYTES];  // empty when the entry has none
  uint8_t attr;
  fast_search_rec fs;  // the fast search's state
} FF_DTA;

// ---- initialisation and path helpers ----
// Clears the handle and drive tables, A: current, "a:\" .. "z:\" as the
// byte directories, creates the handle mutex and starts the search cache. 0.
int ff_init(void);
// Path helpers by code mode (UTF-16 variants when the caller's mode is 1).
void* ff_path_strcat(void* dst, const void* src);
void* ff_path_strcpy(void* dst, const void* src);
int ff_path_strcmp(const void* a, const void* b);
void* ff_path_strncpy(void* dst, const void* src, uint32_t n);
// Index just after the last '\' (0 when none).
int ff_path_basename_pos(const void* path);
// Index of the first '*', -1 when none.
int ff_path_find_wildcard(const void* path);
// Units of a path in the caller's code mode.
uint32_t ff_path_strlen(const void* path);
// Drive letter a path names (or the current drive's), -1 when none.
int ff_get_drive_letter(const void* path);

// ---- directories ----
// Changes the current directory (and drive); 0, -1, -2 or -5.
int ff_chdir(const void* path);

// ---- files ----
// Opens a file ("r", "w", "a", "r+", ... as the kit's modes): the handle or
// NULL. ROMFS files open for reading whatever the mode.
FF_FILE* ff_fopen(const void* path, const char* mode);
// 0, the back end's negative result, -2 for NULL, -5 another kind.
int ff_fclose(FF_FILE* file);
// Whole items moved; 0 for a NULL buffer or handle or another kind.
uint32_t ff_fread(void* buf, uint32_t size, uint32_t count, FF_FILE* file);
uint32_t ff_fwrite(const void* buf, uint32_t size, uint32_t count, FF_FILE* file);
// whence 0 start, 1 current, 2 end; 0 or negative.
int ff_fseek(FF_FILE* file, int64_t offset, int whence);
int64_t ff_ftell(FF_FILE* file);
// 1 at the end, 0 before it, negative on error.
int ff_feof(FF_FILE* file);
int ff_fsync(FF_FILE* file);
// 0 with the status filled, negative when the file cannot be found.
int ff_fstat(const void* path, FF_STAT* st);
int ff_fstat_handle(FF_FILE* file, FF_STAT* st);
int ff_remove(const void* path);
// Marks every handle of a drive free without closing it (medium gone).
void ff_drop_drive_handles(int drive);

// ---- whole drives ----
// Fills the record of drive `letter`: 0 or the kit's nonzero result; -2
// for a NULL record; -5 for a letter without a FAT or ROMFS back end.
int ff_getdev(int letter, FF_DEVINFO* dev);
int ff_getvol(int letter, FF_VOLINFO* vol);
// The label of a drive into buf (at most size - 1 characters); 0 or negative.
int ff_get_volume_label(int letter, char* buf, uint32_t size);
// Sets a FAT drive's mode (0x80: sync after closing a written file).
int ff_set_drive_mode(int letter, int mode);
// Flushes a FAT drive with the kit's drive-sync request in the mode.
int ff_sync_drive(int letter, int mode);
// Checks that sector 1 of the drive's medium reads back what is written to
// it (the sector's content is put back afterwards): 0 writable, nonzero
// when the read-back differs, negative when a buffer or sector call fails.
int ff_verify_medium(int letter);
// Formats a drive; parameters as "FAT32,spc=64". 0 or negative.
int ff_format(int letter, const char* params);

// ---- search, attributes, directories, moves and copies ----
int ff_fsfirst(const void* pattern, uint32_t attr_mask, FF_DTA* dta);
int ff_fsnext(FF_DTA* dta);
// Search-first whose entries also carry text (in the task's code mode) at
// character position start of their name (long name, else 8.3 name),
// compared without case; ff_fsnext continues with the same window. The
// directory search cache does not serve it. 0 found, -1 none or a ROMFS
// drive, -2 NULL record or text, -5 another back end.
int ff_fsearch(const void* pattern, const void* text, uint32_t start, uint32_t attr_mask, FF_DTA* dta);
int ff_chmod(FF_DTA* dta, uint32_t mask, uint32_t attr);
void ff_search_cache_enable(int on);
int ff_search_cache_window(uint32_t start, uint32_t length);
void ff_search_cache_invalidate(void);
// Forgets the cached directory altogether: searches are the kit's until the
// next ff_set_search_cache (a released cache still answers for its folder).
void ff_search_cache_forget(void);
int ff_set_search_cache(const void* dir, int mode);
int ff_chmod_path(const void* path, uint32_t attr);
int ff_getattr(const void* path, uint8_t* attr);
int ff_mkdir(const void* path);
int ff_mkdir_reserve(const void* path, uint32_t entries, uint32_t name_len);
int ff_rmdir(const void* path);
int ff_deletedir(const void* path);
int ff_cleandir(const void* dir, const void* pattern, uint32_t attr_mask, uint32_t* count);
int ff_chmoddir(const void* dir, const void* pattern, uint32_t attr_mask, uint32_t mode, uint32_t* count);
int ff_rename(const void* path, const void* new_name);
int ff_move(const void* path, const void* new_path);
// Byte paths only: move (copy + remove across drives), copy, wildcard remove.
int ff_mv(const char* src, const char* dst);
int ff_copy(const void* src, const void* dst);
int ff_remove_wild(const char* pattern);
// 1 when two paths name the same file of a FAT drive, 0 when not (or one
// is missing), -1 without memory.
int ff_same_file(const void* a, const void* b);
int ff_set_volume_label(int letter, const char* label);
// Cluster edits (FAT only).
int ff_cinsert(const void* path, uint32_t index, uint32_t count);
int ff_cdelete(const void* path, uint32_t index, uint32_t count);
int ff_divide(const void* path, const void* new_path, uint64_t offset);
int ff_combine(const void* path, const void* other);
