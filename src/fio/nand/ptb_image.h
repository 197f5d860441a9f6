// The partition table's bytes as the kernel and the boot loader both write
// them: the defaults for device parameters and entries without their
// magic, and the meta block stored behind the table (the partitions'
// names and layout, magic 0x33219fbd at 320, CRC-32 of the first 2044
// bytes at 2044), whose check tells a whole copy of the table; the entry
// record both decode. Pure
// functions on caller buffers; any context.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A partition-table entry, or the first seven words of a partition image
 * header (the same record; a table entry carries the table's magic
 * 0x8732dfe6 where the header has the image magic). */
typedef struct ptb_part {
  uint32_t crc32, ver_num, ver_date, img_len, mem_addr, flag, magic;
} ptb_part;

/* Decodes the seven little-endian words at raw. */
void ptb_part_parse(const uint8_t* raw, ptb_part* out);

/* The 4,096 table bytes: device parameters without their magic become the
 * defaults (all zero, auto_boot 1, the default command line), and each of
 * the 12 entries without its magic becomes an empty entry with it. */
void ptb_sanitize(uint8_t* table);

/* The 2,048-byte meta block: the first four characters of names[0..19],
 * first block and block count of partitions 0-14, the magic, the CRC. */
void ptb_build_meta(uint8_t* meta, const uint32_t start[15], const uint32_t count[15], const char* const* names);

/* 1 when the meta block's magic and CRC-32 check, else 0. */
int ptb_meta_checks(const uint8_t* meta);

/* The meta block (the partition allocation) decoded: per index 0-19 its
 * first block (first sector on sector media), block count and short name
 * (zero-padded, terminated here), the magic and the CRC-32. */
typedef struct ptb_meta {
  struct {
    uint32_t sblk, nblk;
    char name[9];
  } part_info[20];
  uint32_t magic;
  uint32_t crc32;
} ptb_meta;

/* Decodes the 2,048 bytes at raw. */
void ptb_meta_parse(const uint8_t* raw, ptb_meta* out);

#ifdef __cplusplus
}
#endif
