// The FAT formatter: builds a FAT12, FAT16, FAT32 or exFAT file system on a
// block driver's medium, and tells the FAT variant of an existing volume.
//
// Sectors are 512 bytes. The formatter reaches the medium only through the
// sector callbacks of the calling driver (buffer, first sector, sector count
// -> 0 or negative), counting sectors from the start of the medium.
//
// A driver's format runs: fat_parse_format_param; its own geometry (volume
// start, volume sectors, partition end, heads, sectors per track); then
// either fat_format_volume, or the steps it is made of: the FAT size
// (fat_size_by_sectors / fat_size_by_clusters), fat_make_mbr and a write of
// sector 0 when the medium carries a partition table, create_boot_area,
// create_fat and, for exFAT, exfat_make_root.
//
// Context: the formatting task (create_boot_area and create_fat wait for
// buffers of memory pool 1). The medium must be unmounted.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAT_SECTOR_SIZE 512u
#define FAT_SPC_AUTO 0xffffu  /* sectors per cluster: choose from the size */
#define FAT_TYPE_AUTO 0xffffu /* partition type: choose from the size */
#define FAT_WIDTH_EXFAT 64u

/* Partition types (the variant codes of fat_detect_type as well). */
#define FAT_PTYPE_FAT12 0x01u
#define FAT_PTYPE_FAT16_SMALL 0x04u /* FAT16 below 32 MiB */
#define FAT_PTYPE_FAT16 0x06u
#define FAT_PTYPE_FAT32 0x0bu
#define FAT_PTYPE_EXFAT 0x0du /* the firmware's own code for exFAT */
/* What the master boot record carries for an exFAT volume (PCs know exFAT
 * by this system id, not by the firmware's code). */
#define FAT_MBR_TYPE_EXFAT 0x07u

/* Media codes of fat_format_param.medium */
#define FAT_MEDIUM_NAND_A 0u /* partition nftl_stg */
#define FAT_MEDIUM_NAND_G 5u /* partition nftl_stg2 */

#define FAT_SERIAL 0x87654321u
#define EXFAT_SERIAL 0x01234567u
#define EXFAT_UPCASE_BYTES 5836u
#define EXFAT_UPCASE_CHECKSUM 0xe619d30du

/* Format request: filled by the driver, completed by the formatter. */
typedef struct fat_format_param {
  uint32_t volume_start;     /* first sector of the volume on the medium */
  uint32_t requested_start;  /* "bs=" option, 0 when not given (for the driver) */
  uint32_t partition_end;    /* last sector of the partition (MBR) */
  uint32_t reserved_sectors; /* 0 = default (1 FAT12/16, 32 FAT32) */
  uint32_t volume_sectors;
  uint16_t heads;             /* CHS values of the MBR (0 = 255) */
  uint16_t sectors_per_track; /* (0 = 63) */
  uint16_t spare;
  uint16_t sectors_per_cluster; /* FAT_SPC_AUTO = choose */
  uint32_t fat_sectors;         /* of one FAT */
  uint16_t root_entries;        /* FAT12/16 root entries, 0 = 256 */
  uint16_t fat_width;           /* 12, 16, 32, FAT_WIDTH_EXFAT */
  uint16_t partition_type;      /* FAT_PTYPE_*, FAT_TYPE_AUTO = choose */
  uint16_t medium;              /* FAT_MEDIUM_* or another medium */
} fat_format_param;

typedef int (*fat_write_fn)(const uint8_t* buf, uint32_t first, uint32_t count);
typedef int (*fat_read_fn)(uint8_t* buf, uint32_t first, uint32_t count);

/* Parses the comma-separated format parameters (the string is cut up) for a
 * volume of size_mb MiB: "FAT12"/"fat12", "FAT16", "FAT32", "EXFAT" (either
 * case as written), "spc=N", "bs=N", and on the NAND media "ll1".."ll3"
 * (low-level erase of the partition first); other tokens are ignored. Then
 * chooses the type, FAT width and sectors per cluster as the size asks.
 * 0; -1 for a type or cluster size the size cannot take (the reason is
 * logged); -2 when the low-level erase failed. A NULL string is empty. */
int fat_parse_format_param(uint32_t size_mb, char* params, fat_format_param* p);

/* Sectors of one FAT for a volume of total sectors with reserved and root
 * directory sectors; the sectors that make no whole cluster go to the FATs.
 * 0 when the volume is too small to hold any cluster. */
uint32_t fat_size_by_sectors(uint32_t width, uint32_t total, uint32_t reserved, uint32_t root_sectors,
                             uint32_t sectors_per_cluster);
/* Sectors of one FAT for a cluster count; every step sectors of FAT give up
 * one cluster. */
uint32_t fat_size_by_clusters(uint32_t width, uint32_t clusters, uint32_t step);

/* Data clusters of the layout in p (after the FAT size is set); 0 when the
 * sectors do not make a volume. */
uint32_t fat_layout_clusters(const fat_format_param* p);
/* 0 when the layout in p makes a sound volume of its variant (cluster count
 * in the variant's range, FATs large enough, areas inside the volume), else
 * -1 with "Can't support this format for this disk size!" logged. */
int fat_check_layout(const fat_format_param* p);

/* Master boot record with one active partition (volume start, volume
 * sectors, the partition type). */
void fat_make_mbr(const fat_format_param* p, uint8_t* sector);
/* Boot sector of the chosen variant. */
void fat_make_boot_sector(const fat_format_param* p, uint8_t* sector);
/* Writes the boot area at the volume start (FAT32 with its FSInfo and
 * backup sectors, exFAT the main and backup boot regions); 0, -1 when the
 * layout is refused or a buffer cannot be had, or the first write failure. */
int create_boot_area(const fat_format_param* p, fat_write_fn write);
/* Writes every FAT copy (reserved entries, the rest zero) and clears the
 * FAT12/16 root directory or the FAT32 root cluster; 0, -1 when its buffer
 * cannot be had or returned, or the first write failure. */
int create_fat(const fat_format_param* p, const uint8_t* boot_sector, fat_write_fn write);
/* exFAT: writes the allocation bitmap, the up-case table and the root
 * directory and links them in the FAT; 0 or the first failure (-1 for a
 * boot sector that is no exFAT boot sector of this formatter's layout). */
int exfat_make_root(const uint8_t* boot_sector, fat_write_fn write, fat_read_fn read);

/* The whole format after the geometry is set: FAT size, layout check (a
 * FAT16 volume with too few clusters for FAT16 at the chosen cluster size
 * gets smaller clusters), master boot record when with_mbr, boot area, FATs
 * and the exFAT directory structures. 0 or the first negative result;
 * nothing is written when the layout is refused. */
int fat_format_volume(fat_format_param* p, int with_mbr, fat_write_fn write, fat_read_fn read);

/* The variant of a 512-byte boot sector read from a volume: FAT_PTYPE_FAT12,
 * FAT_PTYPE_FAT16, FAT_PTYPE_FAT32, FAT_PTYPE_EXFAT, or 0 for no FAT volume. */
int fat_detect_type(const uint8_t* sector);

/* exFAT boot checksum of the first eleven sectors of a boot region. */
uint32_t exfat_boot_checksum(const uint8_t* region, uint32_t bytes);

extern const uint8_t exfat_upcase_table[EXFAT_UPCASE_BYTES];

#ifdef __cplusplus
}
#endif
