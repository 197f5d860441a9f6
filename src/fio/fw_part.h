// The firmware partitions of the boot medium: the partition table (4,096
// bytes) and page reads of a partition around bad blocks (FW_PART).
//
// Only the calls the RTC's flash mode and the ROMFS reader make are here yet.
#pragma once

#include <stdint.h>

#define FW_PART_TABLE_SIZE 4096u
#define FW_PART_COUNT 15u
#define FW_PART_ROM 9u  // the ROMFS partition ("rom")

// The NAND as the firmware partitions see it: page geometry and, per
// partition in table order, its first block and block count.
typedef struct fw_nand_desc {
  uint32_t page_size;
  uint32_t pages_per_block;
  uint32_t first_block[FW_PART_COUNT];
  uint32_t blocks[FW_PART_COUNT];
} fw_nand_desc;

extern "C" {
// Fills buf (4,096 bytes) with the table: 0 or more, negative on failure.
int fw_get_part_table(uint8_t* buf);
// Writes the table back: 0 or more, negative on failure.
int fw_set_part_table(const uint8_t* buf);
// The NAND description; NULL while the NAND driver is not set up.
const fw_nand_desc* fw_nand_get_desc(void);
// 0 when partition part is usable; -7 no table, -1 bad index or magic, -2
// no image, -4 flagged.
int fw_part_check(uint32_t part);
// Reads pages from (block, first_page) on, stepping over bad blocks: the
// number of bad blocks skipped, or -1.
int fw_part_read_pages(uint32_t block, uint32_t first_page, uint32_t pages, void* dst);
// Moves a position of partition part on by pages, carrying into the next
// good block.
void fw_part_advance(uint32_t part, uint32_t* block, uint32_t* page, uint32_t pages);
// Fills the bad-block list of partition part (pre-scan record or scan).
void bb_pre_scan(uint32_t part);
}
