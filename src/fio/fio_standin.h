// Stand-ins for calls of the file API, the card manager and the SD block
// driver, for a program that plays its files, cards or drives itself (the
// tests' file and card doubles). Each entry that is set answers for the
// call of its name, for every caller, these modules' own code included;
// an entry left unset keeps the module's own answer. The camcorder sets
// none, so every call takes its own path there.
#pragma once

#include <stdint.h>

#include "src/fio/fs/ff.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sdprf.h"

struct FIO_STANDIN {
  // The file API (ff.h).
  int (*fs_get_codemode)(void);
  int (*fs_set_codemode)(int mode);
  int (*fs_get_task_codemode)(int task);
  int (*fs_set_task_codemode)(int task, int mode);
  int (*fs_set_all_codemode)(int mode);
  int (*ff_get_drive_letter)(const void* path);
  int (*ff_chdir)(const void* path);
  FF_FILE* (*ff_fopen)(const void* path, const char* mode);
  int (*ff_fclose)(FF_FILE* file);
  uint32_t (*ff_fread)(void* buf, uint32_t size, uint32_t count, FF_FILE* file);
  uint32_t (*ff_fwrite)(const void* buf, uint32_t size, uint32_t count, FF_FILE* file);
  int (*ff_fseek)(FF_FILE* file, int64_t offset, int whence);
  int64_t (*ff_ftell)(FF_FILE* file);
  int (*ff_fstat)(const void* path, FF_STAT* st);
  int (*ff_remove)(const void* path);
  int (*ff_getdev)(int letter, FF_DEVINFO* dev);
  int (*ff_set_drive_mode)(int letter, int mode);
  int (*ff_sync_drive)(int letter, int mode);
  int (*ff_format)(int letter, const char* params);
  // The card manager (scardmgr.h).
  int (*scardmgr_get_slot_info)(int slot, scardmgr_slot_info* info);
  int (*scardmgr_get_status)(int slot, scardmgr_status* status);
  int (*scardmgr_pread)(int slot, void* buf, uint32_t first, uint32_t count);
  int (*scardmgr_pwrite)(int slot, const void* buf, uint32_t first, uint32_t count);
  int (*scardmgr_fsi_cache_status)(int slot);
  int (*scardmgr_get_fs_info)(int slot, scardmgr_fs_info* info);
  int (*scardmgr_fsi_cache_set)(int slot, int mode);
  int (*scardmgr_get_ecl)(int slot);
  int (*fsi_sync)(int slot);
  // The SD block driver (sdprf.h).
  pf_drive_entry* (*sdprf_init)(int controller);
  void (*sdprf_check_format)(int controller);
  int (*sd1prf2_format_drive)(const char* options);
  int (*sdioprf2_format_drive)(const char* options);
};

// Takes over the entries of s that are set; the others stay as they were
// (several parts of one program may each give some).
void fio_set_standin(const FIO_STANDIN& s);

// The entries in force, read by the modules' own calls.
extern FIO_STANDIN fio_standin_calls;
