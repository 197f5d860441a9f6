// The card manager: the 26 storage slots (slot = drive letter - 'A'), the
// slot driver each medium registers, and the storage events handed to the
// registered listeners by the task "scardmgr_task".
//
// Slots in use: A: 0 and G: 6 (NAND), D: 3 ("SD/MMC"), L: 11 ("SDIO"),
// Z: 25 ("ROMFS"). Storage events: 1 medium ready, 2 removed, 3 suspended,
// 4 resumed, 6 A: unavailable; a posted word is (slot << 8 | event) and
// listeners get (slot, event) in the card-manager task.
//
// Every operation through a slot's driver returns -1 when the slot has no
// driver or the driver lacks the callback; otherwise the driver's result.
//
// Contexts: task context (the slot and listener mutexes may be waited on).
#pragma once

#include <stdint.h>

#define SCARDMGR_SLOTS 26
#define SCARDMGR_SLOT_FL 0  /* A: the internal storage */
#define SCARDMGR_SLOT_FL2 6 /* G: the second internal storage (the PC-software drive) */
#define SCARDMGR_LISTENERS 8
#define SCARDMGR_HOOKS 4
#define SCARDMGR_LOG_ENTRIES 5

/* Storage events */
#define SCM_EVENT_READY 1
#define SCM_EVENT_REMOVED 2
#define SCM_EVENT_SUSPENDED 3
#define SCM_EVENT_RESUMED 4
#define SCM_EVENT_UNAVAILABLE 6

/* Card-type bits of scardmgr_status */
#define SCM_CARD_MEMORY 0x01u
#define SCM_CARD_IO 0x02u
#define SCM_CARD_MECHANICAL 0x04u
#define SCM_CARD_SD 0x08u
#define SCM_CARD_MMC 0x10u
#define SCM_CARD_HC 0x20u

// A slot's status as its driver reports it.
struct scardmgr_status {
  uint8_t present;  // 0 = no medium
  uint32_t card_type;
  uint8_t bus_width;
  char name[64];
  uint32_t total_sectors;
  uint16_t sector_size;
  uint8_t write_protect;
  uint32_t partition_type;  // MBR system id (low byte): FAT 1, 4, 5, 6, 0x0b-0x0f; 0x8b UDF, 0x8c ROMFS
  char speed[16];
};

struct scardmgr_log_entry {
  uint64_t time_ms;
  int32_t code;
  char text[32];
};

typedef void (*scardmgr_listener)(int slot, int event);

// The driver record a medium registers (kept for the life of the system).
struct scardmgr_slot_driver {
  char name[64];
  int32_t log_index;
  scardmgr_log_entry log[SCARDMGR_LOG_ENTRIES];
  int (*spare_a)(uint32_t, uint32_t, uint32_t);
  int (*spare_b)(uint32_t, uint32_t, uint32_t);
  int (*pread)(uint8_t* buf, uint32_t first, uint32_t count);
  int (*pwrite)(const uint8_t* buf, uint32_t first, uint32_t count);
  int (*iostat_enable)(int on);
  int (*iostat_get)(uint64_t* rd_bytes, uint64_t* wr_bytes, uint32_t* rd_ms, uint32_t* wr_ms, uint32_t* rd_hist,
                    uint32_t* wr_hist);
  int (*iostat2_enable)(int on);
  int (*iostat2_get)(uint64_t* rd_bytes, uint64_t* wr_bytes, uint32_t* rd_ms, uint32_t* wr_ms, uint32_t* rd_hist,
                     uint32_t* wr_hist);
  int (*pwrite_locked)(const uint8_t* buf, uint32_t first, uint32_t count);
  int (*fsi_cache_set)(int on);
  int (*fsi_cache_status)(void);
  int (*fast_ecl)(void);
  int (*fsi_flush)(int from_isr);
  int (*boot_sector)(uint8_t* out512);
  int (*get_status)(scardmgr_status* out);
  int (*suspend)(uint32_t action);
  int (*resume)(uint32_t action);
  int (*insert)(void);
  int (*eject)(void);
  int (*sync)(void);
  int (*reinit)(uint32_t mode);
  int (*set_pm)(uint32_t value);
  int (*get_pm)(void);
};

// A registered slot.
struct scardmgr_slot_info {
  int32_t slot;
  char drive;  // 'A' + slot
  char name[64];
};

struct scardmgr_fs_info {
  uint32_t bytes_per_sector;
  uint32_t sectors_per_cluster;
  uint64_t total_sectors;
};

// ---- start-up, slots and listeners -----------------------------------------
// Clears the state, creates the queue, mutexes and "scardmgr_task" (99),
// then starts the storage task and the card debounce. 0.
int scardmgr_init(void);
int scardmgr_register_slot(int slot, scardmgr_slot_driver* driver);  // 0, -1 for a bad slot
int scardmgr_unregister_slot(int slot);
scardmgr_slot_driver* scardmgr_get_driver(int slot);
int scardmgr_get_slot_count(void);
int scardmgr_get_slot_list(scardmgr_slot_info* out, int max);
// 0, or -1 for slot >= 26 or a slot without a driver.
int scardmgr_get_slot_info(int slot, scardmgr_slot_info* info);
void scardmgr_register_listener(scardmgr_listener cb);
void scardmgr_unregister_listener(scardmgr_listener cb);
// Posts (slot << 8 | event) with a forced send (task context).
int scardmgr_post_event(int slot, int event);
void scardmgr_set_susp_act(uint32_t action);
uint32_t scardmgr_get_susp_act(void);

// ---- operations through the slot's driver -------------------------------------
int scardmgr_get_status(int slot, scardmgr_status* status);
// 0; -1 without driver or boot-sector callback; -2 no FAT boot sector.
int scardmgr_get_fs_info(int slot, scardmgr_fs_info* info);
// Raw sector access of a slot's medium: 0, or negative on failure.
int scardmgr_pread(int slot, void* buf, uint32_t first, uint32_t count);
int scardmgr_pwrite(int slot, const void* buf, uint32_t first, uint32_t count);
int scardmgr_pwrite_locked(int slot, const uint8_t* buf, uint32_t first, uint32_t count);
int scardmgr_suspend(int slot);
int scardmgr_resume(int slot);
int scardmgr_insert(int slot);
int scardmgr_eject(int slot);
int scardmgr_sync(int slot);
int scardmgr_reinit(int slot, uint32_t mode);
int scardmgr_set_pm(int slot, uint32_t value);
int scardmgr_get_pm(int slot);
int scardmgr_iostat_enable(int slot, int on);
int scardmgr_iostat_get(int slot, uint64_t* rd_bytes, uint64_t* wr_bytes, uint32_t* rd_ms, uint32_t* wr_ms,
                        uint32_t* rd_hist, uint32_t* wr_hist);
int scardmgr_iostat2_enable(int slot, int on);
int scardmgr_iostat2_get(int slot, uint64_t* rd_bytes, uint64_t* wr_bytes, uint32_t* rd_ms, uint32_t* wr_ms,
                         uint32_t* rd_hist, uint32_t* wr_hist);
void scardmgr_print_iostat(uint64_t rd_bytes, uint64_t wr_bytes, uint32_t rd_ms, uint32_t wr_ms,
                           const uint32_t* rd_hist, const uint32_t* wr_hist);

// ---- mount and unmount --------------------------------------------------------
// pf_mount's result; -99 no medium; -1 status unreadable or not FAT.
int scardmgr_mount(int slot);
int scardmgr_unmount(int slot);

// ---- FAT32 FSINFO free-cluster support ----------------------------------------
// 0; -4 no driver / refused, -1 no medium, -3 not FAT32, -2 mode 1 on a
// medium without the mechanical bit. Mode 0 off, 1 and 2 on.
int scardmgr_fsi_cache_set(int slot, int mode);
int scardmgr_fsi_cache_status(int slot);
int scardmgr_get_ecl(int slot);
int scardmgr_fat32_ecl(int slot);
// Writes the FAT32 file-system information sector of a slot's volume; 0 or -1.
int fsi_sync(int slot);
int scardmgr_fsi_flush(int slot);
int scardmgr_fsi_is_on(int slot);
// The file system's attached flag of the slot's volume (fs_is_attached).
int scardmgr_is_attached(int slot);
int scardmgr_fsi_set(int slot, int on);  // -1: switching is not supported
/* The card drive's medium: 0 the card slot (the shell's "cf"), 1 the second
 * card position of SD host 0 ("sd2"). 0 (the medium is brought up anew), or
 * -1 (another value, or the position is the SDIO card's). Task context. */
int scardmgr_switch(int which);

// ---- event log and hooks --------------------------------------------------------
void scardmgr_log_event(int slot, int code, const char* text);
// Copies min(n, 5) entries, newest first; 0; -1 without driver; n when n < 0.
int scardmgr_get_event_log(int slot, scardmgr_log_entry* out, int n);
int scardmgr_add_hook(int slot, uint32_t flags, uint32_t threshold, void (*cb)(int));
int scardmgr_remove_hook(int slot, void (*cb)(int));
void scardmgr_hook_tick(int slot);
void scardmgr_hook_reset(int slot);
