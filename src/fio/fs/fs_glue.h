// The file-system start-up and drive state: brings the FAT kit up and
// attaches its thirteen volumes A: to M: to their block drivers, keeps the
// per-drive state the file API consults (back-end kind, current drive and
// directory, last error), names file-API error codes and formats a drive
// through its block driver.
//
// Drives (volume index = letter - 'A'): A: NAND instance 0, D: SD slot 0,
// G: NAND instance 1, L: SD slot 2 (SDIO); B:, C:, E:, F:, H:-K: and M: the
// empty-drive driver; Z: (ROMFS) is served by the file API itself. A block
// driver that offers no drive yet leaves its letter on the empty-drive
// driver, so every letter A: to M: has a disk.
//
// C++ linkage, as the file API's own header.
//
// Contexts: task context. fs_glue_init runs once in the main task before any
// file is opened; the drive-table calls are made by the file API under its
// own lock.
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"
#include "src/fio/fio.h"

#define FS_VOLUMES 13    /* A: .. M: */
#define FF_DRIVES 26     /* A: .. Z: */
#define FF_CWD_UNITS 256 /* directory field, terminator included */

/* Back-end kinds of the file API's drive table (as the file API's header
 * gives them) */
#ifndef FF_KIND_NONE
#define FF_KIND_NONE 0
#define FF_KIND_FAT 1
#define FF_KIND_UDF 2
#define FF_KIND_ROMFS 3
#endif
/* File-system types of the card manager's status that select them */
#define FS_TYPE_UDF 0x8b
#define FS_TYPE_ROMFS 0x8c

#define FF_STATE_CURRENT 0x1u

/* One drive of the file API: state word (bit 0: current drive), back-end
 * kind, and the current directory as bytes and as UTF-16 (kept ending in
 * '\'). */
typedef struct ff_drive {
  uint32_t state;
  uint32_t kind;
  char cwd[FF_CWD_UNITS];
  uint16_t cwd_w[FF_CWD_UNITS];
} ff_drive;

extern ff_drive ff_drive_table[FF_DRIVES];

/* FAT-kit start-up: mixed-volume flag from the command line ("prf2" =
 * "mixedvol"), the free-cluster counter, the disk manager and the kit (with
 * the kernel port, the Shift-JIS code set and the time stamps), then one
 * attach of A: to M:. Failures are logged ("pdm_init_diskmanager failed",
 * "pf_init_prfile2 failed", "pf_attach failed. rval %d") and start-up goes
 * on. */
void fs_glue_init(void);
/* Static state back to that of a fresh boot (no volume attached). */
void fs_glue_reset_state(void);

/* The driver table handed to the kit: A: .. M:, then NULL. */
pf_drive_entry* const* fs_driver_table(void);
/* Mixed-volume mode (set from the command line at start-up). */
uint32_t fs_get_mixed_volume(void);

/* Fast empty-cluster mode: on registers fs_fast_ecn as the kit's free-cluster
 * counter, off removes it. */
void fs_set_fast_ecn(int on);
uint8_t fs_get_fast_ecn(void);
/* 1 when volume 0..12 was attached to the kit at start-up, else 0 (also for
 * other volumes). */
int fs_is_attached(int volume);

/* Back-end kind of a drive (letter, either case), asked from the card
 * manager and recorded in the drive table: FF_KIND_FAT for a file system the
 * kit serves, FF_KIND_UDF, FF_KIND_ROMFS, FF_KIND_NONE; or the card manager's
 * negative result (-1 for a character that is no drive letter). */
int ff_get_drive_kind(int letter);
/* Index of the current drive; 0 (A:) when none is marked. */
int ff_get_current_drive(void);
/* Makes drive index 0..25 the current drive; -1 for another index. */
int ff_set_current_drive(int drive);
/* Sets the current drive's directory from path (bytes or UTF-16 by the
 * calling task's code mode), '\' appended when missing; 0, or -1 for a NULL
 * path or one that does not fit (the old directory stays). */
int ff_set_cwd(const void* path);
/* Copies the current drive's directory in the calling task's code mode into
 * dest (FF_CWD_UNITS units); 0, -1 for NULL. */
int ff_get_cwd(void* dest);
/* Last error of the file API: set stores both words; get returns them and
 * clears them (either destination may be NULL). */
void ff_set_last_error(int code, int detail);
void ff_get_last_error(int* code, int* detail);
/* Text of a file-API error code. */
const char* ff_strerror(int code);

/* Formats a drive (letter, either case) through its block driver, then sets
 * up FSINFO on FAT32 and restores the FSINFO cache; 0 or the first negative
 * result. */
int fs_format_drive(int letter, const char* params);
/* Asks the block driver of A:, D:, G: or L: to check its medium's format;
 * other volumes do nothing. */
void fs_check_format(int volume);

/* ---- neighbours ------------------------------------------------------------
 * The NAND block driver, the NAND bring-up steps of the storage task, the
 * ROMFS presence, the file API's handle drop and the application's
 * storage-priority hook. The code mode of the calling task comes from the
 * file API (1 = UTF-16). The SD drivers and the card manager are in
 * sdprf.h and scardmgr.h. */
pf_drive_entry* flprf_init(int instance);
int flprf2_format_drive(const char* params);
int fl2prf2_format_drive(const char* params);
int flprf_check_volume(int instance);
int32_t fs_fast_ecn(int32_t drive_index, uint32_t sectors_per_read);
/* Flash I/O arbitration (fio_select, fio_unselect, fio_get_owner) is fio.h's. */
/* Storage bring-up steps of the flash I/O controller and the NAND: reset
 * and interrupts of the controller, the translation layer's and NVD
 * stores' locks (the NAND host and media start is the NAND driver's). */
void stg_fio_start(void);
void stg_nand_init_locks(void);
/* The storage task's A: (slot 0) or G: (slot 6) step for a message: the
 * event to post to the card manager, or -1 for none. */
int stg_nand_slot(int slot, int event);
/* romfs_present (romfs.h) and ff_drop_drive_handles (ff.h) are the ROMFS
 * reader's and the file API's. */
/* The application's storage-priority hook: may clear settle delays. */
void app_storage_priority_hook(uint8_t* slot_enable, const uint8_t* priority, uint32_t* settle);
/* fs_get_codemode, the calling task's code mode, is the file API's (ff.h). */
