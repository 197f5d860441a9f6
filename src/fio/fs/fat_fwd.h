// The FAT kit forwarders of the file API: each passes its arguments to the
// kit's byte-path entry, or to its UTF-16 entry when the calling task's code
// mode is 1, and returns the kit's result unchanged (-1, or NULL for open,
// with the kit's error number in pf_errnum()).
//
// Contexts: task context (every kit request may wait on the kit lock).
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

pf_file* fat_fopen(const void* path, const char* mode);
int fat_chdir(const void* path);
int fat_remove(const void* path);
int fat_rename(const void* path, const void* new_name);
int fat_move(const void* path, const void* new_path);
int fat_mkdir(const void* path);
int fat_rmdir(const void* path);
int fat_fstat(const void* path, pf_stat* st);
int fat_chmod_path(const void* path, uint32_t attr);
int fat_getattr(const void* path, uint8_t* attr);
int fat_cleandir(const void* dir, const void* pattern, uint32_t attr_mask, uint32_t* count);
int fat_deletedir(const void* path);
int fat_fsfirst(const void* pattern, uint32_t attr_mask, pf_dta* dta);
int fat_fsnext(pf_dta* dta);
int fat_fsearch(const void* path, const void* text, uint32_t start, uint32_t attr_mask, pf_dta* dta);
int fat_chmod(pf_dta* dta, uint32_t mask, uint32_t attr);
int fat_cinsert(const void* path, uint32_t index, uint32_t count);
int fat_cdelete(const void* path, uint32_t index, uint32_t count);
int fat_divide(const void* path, const void* new_path, uint64_t offset);
int fat_combine(const void* path, const void* other);
