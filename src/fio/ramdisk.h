/*
 * The RAM disk: one memory-backed disk of 512-byte sectors in a block of
 * the kernel's variable-size pool 1, set up empty or from a file, saved to
 * a file, reported and destroyed (the shell's "ramdisk" command).
 *
 * Results: 0 (or a byte count) for success, the negative codes listed.
 * Task context (the file calls and the pool may wait).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RD_SECTOR_SIZE 512u
#define RD_POOL 1

typedef struct ramdisk_info {
  uint32_t rdptr;   /* bus address of the disk's memory, 0 = no disk */
  uint32_t size;    /* bytes, a multiple of 1024 */
  uint32_t bs;      /* 512 */
  uint32_t ns;      /* sectors */
  uint32_t nswrite; /* sectors written since creation */
  uint32_t nsread;  /* sectors read since creation */
} RAMDISK_INFO;

/* -1 size 0, -2 a disk exists, -3 no pool block of the size (rounded up to
 * a multiple of 1024; a size that cannot be rounded is -3 too). */
int rd_setup(uint32_t size_bytes);
/* -1 no file status, -2 the file cannot be opened, -3 a disk exists, the
 * file is empty or too large, or no pool block. */
int rd_create_from_file(const char* path);
/* -1 no disk, -2 the file cannot be opened, -3 fewer bytes written. */
int rd_save_to_file(const char* path);
/* Copies the record; 0 (-1 for NULL). */
int rd_status(RAMDISK_INFO* out);
/* -1 no disk, -2 a save is still writing the disk out; else 0. */
int rd_destroy(void);
/* Bytes copied (count x 512), or -1 no disk (or NULL buffer), -2 count 0,
 * -3 first >= ns, -4 first + count > ns. */
int rd_read_sectors(void* dst, uint32_t first, uint32_t count);
int rd_write_sectors(const void* src, uint32_t first, uint32_t count);
/* Static state back to that of a fresh boot. */
void rd_reset_state(void);

#ifdef __cplusplus
}
#endif
