// The ROMFS back end of the file API (drive Z:): a read-only file system
// over the ROMFS reader. Paths come in the caller's code mode and are
// narrowed to bytes (a UTF-16 unit above 0xff becomes '_'); names are
// case-sensitive, '\' and '/' both separate components.
//
// Errors are recorded with ff_set_last_error: (2, detail) for open misses,
// failed searches and null records; (3, -3) a bad whence, (3, -6) a bad seek
// target, (3, -4) a directory string that cannot be stored.
//
// One ROMFS current directory exists for the whole system.
#pragma once

#include <stdint.h>

#include "src/fio/fs/ff.h"
#include "src/fio/fs/romfs.h"

// Narrows a path of the caller's code mode into out (256 bytes); 0, or -1
// when it does not fit.
int fs_narrow_path(const void* path, char* out);

int romfs_chdir(const void* path);
// File index (>= 0) or negative.
int romfs_fopen(const void* path, const char* mode, romfs_file_rec* rec);
int romfs_fclose(romfs_file_rec* rec);
// Whole items read.
uint32_t romfs_fread(void* buf, uint32_t size, uint32_t count, romfs_file_rec* rec);
int romfs_fseek(romfs_file_rec* rec, int32_t offset, int whence);
int64_t romfs_ftell(romfs_file_rec* rec);
int romfs_feof(romfs_file_rec* rec);
int romfs_fstat(const void* path, FF_STAT* st);
int romfs_fsfirst(const void* path, uint32_t attr, FF_DTA* dta);
int romfs_fsnext(FF_DTA* dta);
int romfs_getdev(int drive, FF_DEVINFO* dev);
int romfs_get_volinfo(int drive, FF_VOLINFO* vol);
const char* romfs_strerror(void);
// The ROMFS current directory node (NULL until a change with a drive).
const romfs_node* romfs_current_dir(void);
// Forgets the current directory (start-up).
void romfs_fs_reset(void);
