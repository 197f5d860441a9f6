// Mass-storage mount table: which card-manager drives the host sees (in
// order, the order of the logical units) and who owns each of them — the
// host (unmounted in the firmware, its sectors served by the logical
// units) or the firmware (mounted; the host sees no medium). Also the start
// and finalize functions of class 1, the class's tasks and its two
// Bulk-Only class requests.
//
// Mount-table changes are refused while the class runs (the list is in use
// by the logical units). Results 0 or -1 unless said otherwise; refusals
// are logged.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int msc_mount(uint32_t drive);
int msc_unmount(uint32_t drive);
int msc_unmount_all(void);
int msc_is_mounted(uint32_t drive);
uint32_t msc_mounted_mask(void);
int msc_set_drive_wp(uint32_t drive, uint32_t on);
int msc_set_drive_removable(uint32_t drive, uint32_t on);
int msc_set_drive_cdrom(uint32_t drive, uint32_t on);
uint32_t msc_get_drive_cmd_state(uint32_t drive);
void msc_get_drive_cmd_time(uint8_t out[8], uint32_t drive);
void msc_set_drive_owner(uint32_t drive, uint32_t firmware);
void msc_scardmgr_sync(void);
void msc_set_drive_infos(void);

int usb_class_start_msc(void);
int usb_class_finalize_msc(void);
void msc_release_drives(void);

int msc_tasks_start(void);
int msc_tasks_stop(void);
void msc_class_request(const uint8_t* setup);
void msc_reset_handler(const uint8_t* setup);

void msc_mount_reset_state(void);

// The card-manager slot of a drive (drive 13 is slot 25).
int msc_drive_slot(uint32_t drive);

#ifdef __cplusplus
}
#endif
