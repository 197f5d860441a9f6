// The application's storage estimates and storage wrappers: how many
// seconds of movie and how many photos still fit on the current drive (a
// reserve of 12 MB always kept free), the movie file split, and thin
// wrappers around drive selection, drive status and system commands.
//
// Sizes are KB (1024 bytes). Drive names are UTF-16 texts "A:" whose first
// unit is the drive letter (a drive index is the letter minus 'A', minus
// 'a' for letters above 0x60).
//
// Task context (the application main task, and the handler task for the
// card insertion).
#pragma once

#include <stdint.h>

#define HXC_STORAGE_RESERVE_KB 0x3000u /* kept free on every medium */
#define HXC_STORAGE_SPLIT_MODE_4GB 3u
#define HXC_STORAGE_SPLIT_SIZE_4GB 3750u /* MB */

/* The drive record of app_get_drive_info. */
typedef struct app_drive_info {
  uint8_t present;
  uint32_t type; /* card-type bits (bit 0: a memory card) */
  uint8_t write_protect;
  int32_t format; /* the file-system type code */
} APP_DRIVE_INFO;

#ifdef __cplusplus
extern "C" {
#endif

/* Estimates on the current drive (app_get_cur_drive). */
/* Free KB minus the reserve, at least 0. */
int HXC_Storage_Get_Free_Space(void);
/* Seconds of movie that still fit (0 for a video rate below 8 KB/s or an
 * estimate of 2 seconds or less): at what the last movie of the current
 * resolution took on the card per second, else at the video bit rate with
 * an allowance for the sound and the container. */
int HXC_Storage_Get_Free_Video(void);
/* A movie's start, its recorded seconds (told as its timer ends) and its
 * end (the file closed): the card space it took per second becomes the
 * estimate of its resolution (movies of 5 s and more, the resolution and
 * the card unchanged). */
void hxc_storage_movie_started(void);
void hxc_storage_movie_seconds(uint32_t seconds);
void hxc_storage_movie_ended(void);
/* Photos that still fit at the target size of the photo resolution. */
int HXC_Storage_Get_Free_Still(void);
/* Movie file split of 4 GB on the current record pipe (nothing while
 * pre-recording or recording): the recorder's result, 0 when unchanged. */
int HXC_Storage_Set_File_Split(void);
/* The arithmetic of the two estimates: seconds for free KB at a bit rate
 * in bit/s, photos for free KB at a photo-resolution value. */
int hxc_storage_video_seconds(int free_kb, uint32_t bits_per_second);
int hxc_storage_still_count(int free_kb, uint32_t still_res);
/* Target size in KB of one photo of a photo-resolution value. */
uint32_t hxc_storage_still_size(uint32_t still_res);

/* Drive and status wrappers. */
/* Sets the middleware's root drive from a UTF-16 drive text ("D:"): the
 * system command's result (-1 the drive could not be entered, -2 the
 * media database refused it). */
int app_param_set_drive_info(const char16_t* drive);
/* The default (active) drive slot: set (-1 none) and read back. */
int app_param_set_default_drive(int32_t drive);
int app_param_get_default_drive(void);
/* Free KB of a drive: 0 unless its medium is present and a memory card. */
int app_get_drive_free_space(const char16_t* drive);
/* Capacity in KB under the same condition, else 0. */
uint64_t app_get_drive_capacity(const char16_t* drive);
/* The drive's status record; the status call's result (-1 for no drive). */
int app_get_drive_info(const char16_t* drive, APP_DRIVE_INFO* out);
/* 0 when the file exists (ff_fstat's result). */
int app_file_exists(const char16_t* path);
/* A firmware partition's version (selector nonzero: "hi.lo" number; 0:
 * year << 16 | month << 8 | day) of table entry 0..5; -1 when the table
 * cannot be read or the index is outside. */
int app_get_part_version(int selector, int index);
/* Stream parameter {0, 0, value} on the application's file stream; 0. */
int app_stream_set_param(uint32_t value);

/* System command wrappers (the command's result). */
int app_sys_get_time(void* tm);
int app_sys_set_time(const void* tm);
int app_sys_sw_convert(void* job);
int app_sys_copy3(const uint32_t* rec);
int app_sys_copy4(const uint32_t* rec);
int app_sys_copy5(const uint32_t* rec);
int app_sys_copy6(const uint32_t* rec);
int app_sys_copy6b(const uint32_t* rec);
int app_sys_fw_update(uint32_t mode, const char16_t* path);
int app_sys_power_off(void);
int app_sys_sync_and_reset(void);
int app_sys_nothing(void);

#ifdef __cplusplus
}
#endif
