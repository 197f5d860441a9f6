// The NAND block driver of the FAT kit: instance 0 (messages "fl1prf") puts
// drive A: on translation-layer partition 2 (stg, card-manager slot 0, "NFTL
// Media"), instance 1 ("fl2prf") drive G: on partition 1 (stg2, slot 6,
// "NFTL Media 2"). All data goes through nftl_api_read/nftl_api_write in
// 512-byte sectors. Also the storage task's steps for the two media and the
// flash I/O start-up steps of the storage bring-up.
//
// Task context.
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

#define FLPRF_INSTANCES 2

/* Sets instance 0 or 1 up and returns the kit's drive entry (NULL for
 * another instance). Logs "Initialize FL%d block driver ...". */
pf_drive_entry* flprf_init(int instance);
/* Reads the volume's first sectors: the MBR partition type found (0 none). */
int flprf_check_volume(int instance);
/* The MBR partition type last found on medium 0 (A:) or 1 (G:). */
uint32_t flprf_partition_type(int instance);
/* Formats the instance's partition with an MBR and one FAT volume; 0 or -1. */
int flprf_format(int instance, const char* options);
int flprf2_format_drive(const char* options);  /* A: */
int fl2prf2_format_drive(const char* options); /* G: */
/* Follows the slot's state: remount or unmount the kit's drive. */
void flprf_media_changed(int instance);
/* The card manager's format: unmounts the drive, formats it ("pf_format
 * failed" on failure), marks the disk changed and reads the volume again;
 * the format's result. */
int flprf_slot_format(int instance, const char* options);
/* The flusher's flush of instance 0 (A:) or 1 (G:): a dirty FSINFO image is
 * posted to the flusher (from_isr: interrupt-context send). 0. */
int flprf_fsi_flush(int instance, int from_isr);

/* Writes the sectors that instance 0 (A:) or 1 (G:) holds back to complete
 * a translation block with (before the partition is unmounted, erased or
 * saved at power-off); 0 or -1. */
int flprf_hold_flush(int instance);

/* The flusher's idle work for instance 0 (A:) or 1 (G:): erases one block
 * of the partition that a move freed (or a mount scan found free) once the
 * medium has been idle for idle_ms, so that the writes that follow find
 * blank blocks; 1 when a block was erased, else 0. flprf_erase_due tells
 * whether such work waits (no lock: interrupt context). */
int flprf_erase_ahead(int instance, uint32_t idle_ms);
int flprf_erase_due(int instance);

/* The media slots (registered with the card manager at NAND start-up). */
int nftl_media_register(void);
int nftl_media2_register(void);

/* Storage bring-up: interrupts of the flash I/O controller and the NAND host
 * (probe, page operations, media slots); the translation layer's and NVD
 * stores' locks; the storage task's step for slot 0 (A:) or 6 (G:): event 1
 * mounts the partition with snapshots, 2 unmounts it; the card-manager event
 * to post, or -1. */
void stg_fio_start(void);
void stg_nand_init_locks(void);
int stg_nand_slot(int slot, int event);
/* Static state back to that of a fresh boot. */
void flprf_reset_state(void);
