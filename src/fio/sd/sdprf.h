// The SD block driver for the FAT kit: controller 0 is the card slot
// (host 0 slot 0, drive D:, card-manager slot 3), controller 2 the SDIO slot
// (host 0 slot 1, drive L:, slot 11); controller 1 (E:) has no context.
//
// It gives the kit its disk-driver table with a page cache, the card
// manager its sector, statistics and FSINFO callbacks, classifies the
// card's volume (type word 1 FAT12, 6 FAT16, 11 FAT32, 13 exFAT, 0 none),
// repairs a dirty exFAT flag, keeps a write-back cache of the FAT32 FSINFO
// sector, and splits every transfer so that none crosses a 512 KiB window
// of memory. The SD card format (sdprf_format) is in sdprf_format.cpp.
//
// Results: 0 or -1 (the card command's code is logged with "failed (%d)").
// Contexts: task context; sdprf_fsi_flush also from the flusher's cyclic
// handler (from_isr = 1).
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

struct scardmgr_slot_driver;

pf_drive_entry* sdprf_init(int controller);
void sdprf_check_format(int controller);
void sdprf_media_changed(int controller);
void sdprf_unmount(int controller);
int sdprf_format(int controller, pdm_disk* disk, const char* options);
int sdprf_format_drive(int controller, const char* options);

int sdprf2_pread(int controller, pdm_disk* disk, uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done);
int sdprf2_pwrite(int controller, pdm_disk* disk, const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done);
int sd_pread(int controller, uint8_t* buf, uint32_t first, uint32_t count);
int sd_pwrite(int controller, const uint8_t* buf, uint32_t first, uint32_t count);
int sdprf_disk_info(int controller, pdm_disk* disk, pdm_disk_info* info);

int sdprf_fsi_cache_set(int controller, int on);
int sdprf_fsi_cache_status(int controller);
int sdprf_fsi_flush(int controller, int from_isr);
int sdprf_fast_ecl(int controller);
int sdprf_pwrite_locked(int controller, const uint8_t* buf, uint32_t first, uint32_t count);
int sdprf_boot_sector(int controller, uint8_t* out512);

/* Disk-driver entries with the controller as first argument. */
int sdprf_drv_init(int controller, pdm_disk* disk);
int sdprf_drv_finalize(int controller, pdm_disk* disk);
int sdprf_drv_mount(int controller, pdm_disk* disk);
int sdprf_drv_unmount(int controller, pdm_disk* disk);
int sdprf_init_disk_tbl(int controller, pdm_init_record* out, uintptr_t extension);

/* Fills the sector, statistics, FSINFO and boot-sector callbacks of a slot
 * driver record for controller 0 or 2. */
void sdprf_fill_slot_driver(int controller, scardmgr_slot_driver* d);

/* Drive code (3, 4, 11; -1) and letter ('d', 'e', 'l'; 'a') of a controller. */
int sdprf_drive_code(int controller);
char sdprf_drive_letter(int controller);

/* Host slot of a controller's card (0 or 1; -1 for another controller).
 * Controller 0 (D:) can be moved to the second card position (slot 1) and
 * back: 0, or -1 for another controller or slot. */
int sdprf_card_slot(int controller);
int sdprf_set_card_slot(int controller, int slot);

/* The controller's disk (NULL when not set up) and whether its drive is attached. */
pdm_disk* sdprf_disk(int controller);
int sdprf_attached(int controller);

/* The page-cache settings handed to the kit (for tests). */
const pf_cache_setting* sdprf_cache_setting(int controller);

/* Host-0 (D:) and host-2 (L:) bindings of the driver operations for callers
 * that pass no controller (the disk manager, the drive formatter). */
int sd1prf2_format_drive(const char* options);
int sdioprf2_init(pdm_disk* disk);
int sdioprf2_finalize(pdm_disk* disk);
int sdioprf2_mount(pdm_disk* disk);
int sdioprf2_unmount(pdm_disk* disk);
int sdioprf2_format(pdm_disk* disk, const char* options);
int sdioprf2_init_disk_tbl(pdm_init_record* out, uintptr_t extension);
int sdioprf2_format_drive(const char* options);
