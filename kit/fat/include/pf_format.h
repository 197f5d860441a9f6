/*
 * The kit's formatter: builds a FAT12, FAT16, FAT32 or exFAT volume (optionally
 * behind a master boot record) through a sector-write callback. Block
 * drivers call it from their format entry.
 *
 * Options (comma separated, case-insensitive): "FAT12", "FAT16", "FAT32",
 * "EXFAT" (default: FAT12/16/32 chosen from the size), "spc=N" (sectors per cluster, a power of
 * two), "mbr" (write a master boot record, volume at the default start),
 * "bs=N" (volume start sector; implies "mbr"), "label=NAME". Unknown tokens
 * are refused.
 *
 * Plain C header with fixed-width types.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*pf_fmt_write_fn)(void* ctx, const uint8_t* buf, uint32_t first, uint32_t count);

typedef struct pf_fmt_geometry {
  uint32_t total_sectors;     /* of the whole medium */
  uint16_t bytes_per_sector;  /* 512, 1024, 2048 or 4096 */
  uint16_t heads;             /* 0: 255 */
  uint16_t sectors_per_track; /* 0: 63 */
  uint16_t reserved;
} pf_fmt_geometry;

/* What the formatter chose (filled on success). */
typedef struct pf_fmt_result {
  uint32_t fat_bits; /* 12, 16, 32; 64 for exFAT */
  uint32_t sectors_per_cluster;
  uint32_t volume_start; /* 0 without a master boot record */
  uint32_t volume_sectors;
  uint32_t reserved_sectors;
  uint32_t fat_sectors;
  uint32_t clusters;
} pf_fmt_result;

/* 0, or -PF_EINVAL for refused options or a size no FAT type can hold,
 * or -PF_EIO when a write fails. */
int32_t pf_make_volume(const pf_fmt_geometry* geom, const char* options, pf_fmt_write_fn write, void* ctx,
                       pf_fmt_result* result);

/* The FAT variant of a boot sector as the kit's mount tells it apart:
 * 12, 16, 32, 64 for exFAT, or 0 when the sector is no FAT boot sector. */
int32_t pf_boot_sector_fat_bits(const uint8_t* sector, uint32_t size);

#ifdef __cplusplus
}
#endif
