// Firmware image programming: checks a firmware file (548-byte header with
// the offsets of every partition image and the partition sizes, then each
// image behind its 256-byte partition image header), rebuilds the firmware
// partition geometry from the file's sizes, programs every image the file
// carries into its partition of the boot NAND (bad blocks skipped, every
// page read back and compared, failing blocks marked and their data taken
// by the next block), records each programmed image in the partition table,
// writes the bad-block pre-scan record into the last block of the rom and
// dsp partitions and prints a report.
//
// Every image of the file (header, length, CRC-32, place in its partition)
// is checked before the first erase: a bad, truncated or hostile file
// leaves the NAND untouched. The partition table is read once before
// programming; when it cannot be read nothing is programmed (its other
// entries and the boot command line would be lost).
//
// A firmware file is read through a source: an open file of the file API
// (fw_prog_firmware) or a copy in memory (fw_prog_firmware_mem, for a
// programmer that has the image in DRAM).
//
// Results (FLPROG_ERR_STR holds the texts of 0 and -1 to -11):
//   0 ok; -1 wrong magic number, boot source not NAND, bst to PROM;
//   -2 invalid length; -3 invalid CRC32; -4 invalid version; -5 invalid
//   date; -6 program image failed; -7 get ptb failed; -8 set ptb failed;
//   -9 firmware file unreadable; -10 incorrect prog flag; -11 out of memory;
//   -15 firmware header illegal; -16 no partition information; -19 meta
//   block not written; minus the number of images shorter than a header.
//
// Task context. The flash page operations' own lock serialises the NAND.
#pragma once

#include <stdint.h>

#include "src/fio/fs/ff.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/ptb_image.h"

#define FW_FILE_HEADER_SIZE 548u
#define FW_PART_HEADER_SIZE 256u
#define FW_IMAGE_MAGIC 0xa324eb90u

/* Byte layout of the 256-byte header in front of every partition image
 * (little-endian words; the rest of the 256 bytes is zero). */
struct partimg_header {
  static constexpr uint32_t crc32_off = 0;    /* CRC-32 of the image */
  static constexpr uint32_t ver_num_off = 4;  /* version, high.low 16 bits */
  static constexpr uint32_t ver_date_off = 8; /* year << 16 | month << 8 | day */
  static constexpr uint32_t img_len_off = 12;
  static constexpr uint32_t mem_addr_off = 16;
  static constexpr uint32_t flag_off = 20;
  static constexpr uint32_t magic_off = 24; /* FW_IMAGE_MAGIC */
  static constexpr uint32_t size = FW_PART_HEADER_SIZE;
};
#define FW_FILE_MAGIC 0x33219fbdu
#define FW_IMAGE_IDS 12u /* ids 0-11 can carry an image */
#define FW_FILE_OFFSET_MAX 0x10000000u
#define FW_BB_PRE_SCAN_MAGIC 0x55667788u
#define FW_BB_PRE_SCAN_MAX 126u
#define FW_IMG_FLAG_GZIP 0x02u /* payload is one gzip member the boot loader inflates */
#define FW_IMG_FLAG_OOB 0x08u  /* payload carries spare-area data */
#define FW_IMG_FLAG_ERASE_ANDROID 0x10u

/* Where a firmware file is read from: seek to an absolute offset (0 or
 * negative), read up to n bytes (the bytes read). */
typedef struct fw_src {
  int (*seek)(void* ctx, uint32_t offset);
  uint32_t (*read)(void* ctx, void* buf, uint32_t n);
  void* ctx;
} fw_src;

/* The fields of a 256-byte partition image header: the partition table's
 * entry record (a table entry is a copy of them). */
typedef ptb_part fw_img_header;

extern "C" {
extern const char* const FLPROG_ERR_STR[12];

/* Decodes the first 28 bytes of a partition image header (ptb_part_parse). */
void fw_img_header_parse(const uint8_t* raw, fw_img_header* h);
/* Prints a header and the length of its image. */
void fw_output_header(const fw_img_header* h, uint32_t length);

int fw_prog_blocks_from_file(FF_FILE* file, uint32_t offset, uint32_t length, uint32_t start, uint32_t blocks,
                             fw_progress_fn progress, void* arg);
int fw_prog_partition(uint32_t id, FF_FILE* file, uint32_t offset, uint32_t length, fw_progress_fn progress, void* arg);
int fw_prog_firmware(FF_FILE* file, fw_progress_fn progress, void* arg);

/* Checks a whole firmware file as fw_prog_firmware does before its first
 * erase (header, partition sizes, every image with its CRC-32), touching
 * no NAND: 0 or the result code, the reason logged. */
int fw_check_firmware(FF_FILE* file);
int fw_check_firmware_src(const fw_src* src);
/* Checks a file header's storage partition sizes and zone parameters
 * against the NAND (fw_update): 0, or -15 with the reason logged. */
int fw_check_storage_sizes(const uint8_t* header);

/* The same over a source, and over an image in memory. */
int fw_prog_firmware_src(const fw_src* src, fw_progress_fn progress, void* arg);
int fw_prog_firmware_mem(const uint8_t* image, uint32_t length, fw_progress_fn progress, void* arg);

/* Sources over an open file and over memory (ctx points at the record). */
typedef struct fw_mem_src {
  const uint8_t* data;
  uint32_t length, pos;
} fw_mem_src;
void fw_src_file(fw_src* src, FF_FILE* file);
void fw_src_mem(fw_src* src, fw_mem_src* mem, const uint8_t* data, uint32_t length);

/* Checks a 548-byte firmware file header: 0, -15 (offsets out of order or
 * beyond 0x10000000) or -16 (magic). */
int fw_check_file_header(const uint8_t* header);
}
