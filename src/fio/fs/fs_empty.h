// Drivers and hooks the storage subsystem plugs into the FAT kit: the disk
// driver of drive letters without a medium (so that the kit still has a disk
// and a partition for them) and the date-and-time operation of the kit's
// file time stamps.
#pragma once

#include <stdint.h>

#include "kit/fat/include/pf_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EMPTY_DRIVE_COUNT 13 /* A: .. M: */

/* Sets up the empty drive of index 0..12 (drive letter 'A' + index): clears
 * its record, opens its disk and partition 0 through the disk manager
 * ("pdm_open_disk failed" / "pdm_open_partition failed" are logged and
 * set-up goes on) and returns its drive descriptor for pf_attach. NULL for
 * an index outside 0..12. Task context (the disk manager's start-up must
 * have run). */
pf_drive_entry* empty_drive_setup(int index);
/* The drive descriptor of index 0..12; NULL outside. */
pf_drive_entry* empty_drive_descriptor(int index);
/* The disk handle the disk manager gave index 0..12 (NULL before set-up or
 * when opening failed). */
pdm_disk* empty_drive_disk(int index);

/* The disk-manager operations of an empty drive: init marks the disk changed,
 * finalize clears the mark and the record's status bytes (-1 for a NULL
 * disk); mount, unmount and disk information answer 0 (an empty disk of 0
 * sectors); format, physical read and write refuse with -1. */
extern const pdm_driver_table empty_drive_ops;

/* Date and time of the kit's time stamps, from the calendar time: date =
 * year, month 1..12, day; time = hour, minute, second, then fine part 1,
 * the UTC-valid flag 0x80 and offset 540 minutes. When the calendar cannot
 * be read the stamp is 1980-01-01 00:00:00. */
void fs_get_date_time(pf_sys_date* date, pf_sys_time* time);

/* Start-up hook of the init task and the hook for paths on drive U:; both
 * have nothing to do here and answer 0. */
int fs_hook_init(void);
int fs_hook_drive_u(const void* path);

#ifdef __cplusplus
}
#endif
