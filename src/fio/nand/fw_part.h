// The firmware partitions of the boot NAND: their geometry (where each of
// the 15 firmware partitions starts and how many blocks it has, built from
// the default partition sizes), the partition table (ptb, 4,096 bytes in the
// first good block of partition 1) with the meta block behind it, erasing
// a firmware partition, and programming a memory buffer into a run of
// blocks with bad-block skipping, read-back check, marking and retry.
//
// Only the NAND boot source is served; for another one the ptb read gives
// -1 ("Unknow boot source."), the write -8, erasing -1 and lookups 0 and 0.
//
// Results: 0; -1 boot source not served or partition without blocks; -6
// blocks ran out or one could not be marked; -7 ptb unreadable; -8 ptb not
// written; -11 no buffer; -19 meta block not written.
//
// Task context; the flash page operations' own lock serialises the NAND.
//
// FW_PART reads firmware partitions page by page around bad blocks.
#pragma once

#include <stdint.h>

#define FW_PART_E_SOURCE (-1)     // boot source not served, partition without blocks
#define FW_PART_E_BLOCKS (-6)     // the blocks ran out or one could not be marked
#define FW_PART_E_PTB_READ (-7)   // the ptb is unreadable
#define FW_PART_E_PTB_WRITE (-8)  // the ptb was not written
#define FW_PART_E_NO_BUFFER (-11)
#define FW_PART_E_META (-19)  // the meta block was not written

#define FW_PART_TABLE_SIZE 4096u
#define FW_PART_COUNT 15u
#define FW_PART_ROM 9u         // the ROMFS partition ("rom")
#define FW_PART_BLD 2u         // the boot loader ("bld")
#define FW_PART_HAL 3u         // the HAL ("hal")
#define FW_PART_PRI 5u         // the kernel ("pri")
#define FW_PART_BAK 7u         // the backup kernel ("bak")
#define FW_PART_FLAG_OOB 0x08u /* table entry flag: the image carries spare data */

// The NAND as the firmware partitions see it: page geometry and, per
// partition in table order, its first block and block count.
typedef struct fw_nand_desc {
  uint32_t page_size;
  uint32_t pages_per_block;
  uint32_t first_block[FW_PART_COUNT];
  uint32_t blocks[FW_PART_COUNT];
} fw_nand_desc;
#define FW_PART_FIRMWARE 15u /* ids 0-14 */
#define FW_PART_IDS 20u
#define FW_PTB_ENTRY_SIZE 28u
#define FW_PTB_MAGIC 0x8732dfe6u
#define FW_META_MAGIC 0x33219fbdu
#define FW_META_SIZE 2048u
#define FW_DEV_PARAM_OFFSET 896u
#define FW_DEV_PARAM_SIZE 1204u
#define FW_AUTOBOOT_OFFSET 929u
#define FW_CMDLINE_OFFSET 930u
#define FW_CMDLINE_MAX 1023u
#define FW_DEFAULT_CMDLINE "demoapp=advthm demoapp=disp_dual lcd=a030dn01"

typedef void (*fw_progress_fn)(int percent, void* arg);

typedef struct fw_part_geo {
  uint32_t config;
  uint32_t timing[6];
  uint32_t banks, blocks_per_bank;
  uint32_t page_size, spare_size, pages_per_block, block_size;
  uint32_t start[FW_PART_FIRMWARE];
  uint32_t count[FW_PART_FIRMWARE];
  uint32_t oob_mode;
} fw_part_geo;

extern "C" {
extern const char* const g_part_str[FW_PART_IDS];

int fw_part_geometry(void);
/* Once the flash operations are up: takes the firmware partitions' layout
 * from the meta block behind the partition table when it checks, differs
 * from the default only inside the firmware partitions (same table place,
 * same end, partitions in order without overlap) — a chip laid out with a
 * backup kernel keeps its layout, which the boot loader reads from there.
 * 1 when the stored layout was taken, else 0. */
int fw_part_adopt_stored_layout(void);
const fw_part_geo* fw_part_get_geometry(void);
/* Fills buf (4,096 bytes) with the table. See the result codes above. */
int fw_get_part_table(uint8_t* buf);
/* Completes and writes the table back, then a fresh meta block. */
int fw_set_part_table(const uint8_t* buf);
void fw_get_part_size(uint32_t id, uint32_t* start, uint32_t* count);
/* Puts a start block and block count per firmware partition in place (the
 * programming of a firmware file lays the partitions out from its sizes). */
void fw_part_set_layout(const uint32_t start[FW_PART_FIRMWARE], const uint32_t count[FW_PART_FIRMWARE]);
/* Spare-data mode of the image being programmed (1 on, 0 off). */
void fw_part_set_oob_mode(uint32_t on);
int fw_erase_partition(uint32_t id);
int fw_prog_blocks_from_memory(const uint8_t* buf, uint32_t len, uint32_t start, uint32_t blocks,
                               fw_progress_fn progress, void* arg);
void fw_output_bad_block(uint32_t block, int result);

/* ---- the bootstrap's second copy ----
 * Every table write puts a copy of the bootstrap into the last 2 KiB of
 * each table block (the boot ROM's second place): the image given here
 * (an update writing a new one, given before block 0 is erased; NULL
 * ends it), else block 0's when it checks against the table's entry 0,
 * else a table block's copy that does. */
void fw_part_set_next_bootstrap(const uint8_t* image, uint32_t len);

/* ---- two copies of the boot loader, the HAL and the kernel ----
 * The bootstrap starts the boot loader, the boot loader the HAL and the
 * kernel: each is kept in two copies, copy 0 in the first half of its partition's blocks, copy 1 in
 * the second half (a partition of fewer than two blocks has copy 0 only).
 * An update writes the copy the table entry does not name, checks it and
 * only then writes the new entry; the loader takes the copy whose CRC-32
 * is the entry's. Copy 0 is read from the partition's first block on (the
 * flash programmer writes one copy over the whole partition). */
int fw_part_has_copies(uint32_t id);
/* Blocks of copy 0 or 1 as an update writes it (count 0 for no copy 1). */
void fw_part_copy_range(uint32_t id, uint32_t copy, uint32_t* start, uint32_t* count);
/* CRC-32 of len bytes read from the good blocks of a run: 0, -1 (read
 * fault or too few good blocks) or -11. */
int fw_part_blocks_crc(uint32_t start, uint32_t count, uint32_t len, uint32_t* crc);
/* The copy (0 or 1) holding the image the 28-byte table entry names, with
 * the blocks to read it from; -1 when neither copy checks. */
int fw_part_current_copy(uint32_t id, const uint8_t* entry, uint32_t* start, uint32_t* count);
void fw_part_reset_state(void);

/* ---- firmware partition access (FW_PART) ---- */
// The NAND description; NULL while the NAND driver is not set up (and on a
// card boot).
const fw_nand_desc* fw_nand_get_desc(void);
// 1 when FW_PART was set up for a card boot (boot-device flags bits 4-7,
// sector media set up): positions are then card sectors, 32 to a block
// (block x 32 + page), and no block is bad.
int fw_part_on_card(void);
// FW_PART's set-up tells the bad-block side the medium: ppb sectors per
// block of a card, 0 for NAND.
void fw_part_bb_set_card(uint32_t ppb);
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
/* 0, or -1 ("FW_PART: failed to initialize!") without a probed boot NAND. */
int fw_part_init(void);
/* Byte address of partition part's first block; 0 for part >= 15. */
uint32_t fw_part_base(uint32_t part);
/* Reads size bytes from byte address addr of the NAND, stepping over bad
 * blocks: the bytes stepped over (bad blocks x block size), or -1. */
int fw_part_read(void* dst, uint32_t addr, uint32_t size);
/* Bad blocks met walking from first to last (the end moves on by one for
 * every bad block); 0 for part >= 15. */
uint32_t fw_part_bad_count(uint32_t part, uint32_t first, uint32_t last);
/* 1 when block is bad by partition part's pre-scan list; without a list the
 * NAND driver's bad-block test (non-zero = bad); 0 for part >= 15. */
int fw_part_block_is_bad(uint32_t part, uint32_t block);
void fw_part_access_reset_state(void);
void fw_part_bb_reset_state(void);
}
