// Flash page operations: the one table of operations through which every
// user above the NAND driver reaches the flash (translation layer, ROMFS and
// firmware-partition readers, firmware programming, partition erase modes,
// tests). For a NAND boot device it holds the SLC NAND implementation with
// its bad-block rules; for any other boot device stubs that answer -1.
//
// "block" is a block number on the whole device, "page" a page within it.
// Transfer types: NAND_XFER_MAIN (pages x page size), NAND_XFER_SPARE
// (pages x spare size), NAND_XFER_MAIN_ECC (main area, the controller keeps
// its check bytes in the spare), NAND_XFER_SPARE_CHK (spare in the
// controller's spare mode 1), NAND_XFER_RECORD (whole page records: main
// then spare of each page, check bytes by the controller; one program per
// page, so a page written sector by sector stays within the chip's partial
// program limit), NAND_XFER_RECORD_RAW (page records as stored, without
// correction: tells whether a page can be copied bit for bit).
//
// Results: 0 or a NAND_OP_* code. Program and erase failures and reads the
// controller cannot correct mark the block bad (a failed marking gives
// NAND_OP_MARK_BBLK_ER). Bad-block marks: byte 0 (64-byte spares) or byte 5
// (16-byte spares) of the spare of pages 0-3; pages 0-1 = the maker's
// (initial) mark, pages 2-3 = marked later by the firmware.
//
// Task context. One layer mutex serialises the locked operations.
#pragma once

#include <stdint.h>

#define SLC_GOOD 0
#define SLC_BAD_INITIAL 1
#define SLC_BAD_LATE 2
#define SLC_BAD_UNKNOWN 4

#define FLASH_BOOT_NAND 1u

typedef struct flash_ops_t {
  int (*init)(void);
  int (*deinit)(void);
  int (*is_bad_block)(uint32_t block);
  int (*set_mark)(uint32_t block, uint8_t marker);
  int (*mark_bad_block)(uint32_t block);
  int (*read_sectors)(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, uint8_t* buf, uint32_t type);
  int (*write_sectors)(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, const uint8_t* buf,
                       uint32_t type);
  int (*read)(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf, uint32_t type);
  int (*program)(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t type);
  int (*erase)(uint32_t block);
  int (*read_raw)(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf, uint32_t type);
  int (*read_spare_multi)(uint32_t block, uint32_t pages, uint32_t count, uint8_t* buf);
  int (*program_raw)(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t type);
  int (*erase_raw)(uint32_t block);
  int (*copy_page)(uint32_t src_block, uint32_t page, uint32_t dst_block);
  int (*reset)(void);
  int (*read_status)(uint32_t bank, uint32_t* status);
  int (*read_id)(uint32_t bank, uint32_t* id);
  int (*p_read_sectors)(uint32_t start, uint32_t block, uint32_t page, uint32_t sector, uint32_t count, uint8_t* buf,
                        uint32_t type);
  int (*p_write_sectors)(uint32_t start, uint32_t block, uint32_t page, uint32_t sector, uint32_t count,
                         const uint8_t* buf, uint32_t type);
  int (*p_read)(uint32_t start, uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf, uint32_t type);
  int (*p_program)(uint32_t start, uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t type);
  int (*p_erase)(uint32_t start, uint32_t block);
  int (*p_copy_page)(uint32_t start, uint32_t src_block, uint32_t page, uint32_t dst_block);
} flash_ops_t;

extern "C" {
extern flash_ops_t flash_ops;
/* Pages of block of the partition starting at start (absolute block start +
 * block): read into buf or programmed from it, type the transfer kind.
 * 0 or a NAND result; -1 without a driver. */
static inline int flash_read_pages(uint32_t start, uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf,
                                   uint32_t type) {
  return flash_ops.p_read ? flash_ops.p_read(start, block, page, pages, buf, type) : -1;
}
static inline int flash_prog_pages(uint32_t start, uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf,
                                   uint32_t type) {
  return flash_ops.p_program ? flash_ops.p_program(start, block, page, pages, buf, type) : -1;
}

/* The operations by block number on the whole device, for the callers
 * that bypass the partitions (the NAND test commands). Each answers -1
 * when the installed table has no such operation.
 * area: NAND_XFER_MAIN 0, NAND_XFER_SPARE 1, NAND_XFER_MAIN_ECC 2. */
static inline int flash_read_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, uint8_t* buf,
                                     uint32_t area) {
  return flash_ops.read_sectors ? flash_ops.read_sectors(block, page, sector, count, buf, area) : -1;
}
static inline int flash_write_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count,
                                      const uint8_t* buf, uint32_t area) {
  return flash_ops.write_sectors ? flash_ops.write_sectors(block, page, sector, count, buf, area) : -1;
}
/* Pages from page of block on, running on into the following blocks. */
static inline int flash_prog_span(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t area) {
  return flash_ops.program ? flash_ops.program(block, page, pages, buf, area) : -1;
}
/* The spare areas of the first pages_in_blk pages of each of blocks blocks
 * from block on: blocks x pages_in_blk x spare size bytes into buf. */
int flash_burst_read(uint32_t block, uint32_t blocks, uint32_t pages_in_blk, uint8_t* buf);
/* A page of from_block to the same page of to_block (the chip's copy-back
 * where it can, else read and program). */
static inline int flash_copy_pages(uint32_t from_block, uint32_t page, uint32_t to_block) {
  return flash_ops.copy_page ? flash_ops.copy_page(from_block, page, to_block) : -1;
}
static inline int flash_erase_blk(uint32_t block) { return flash_ops.erase ? flash_ops.erase(block) : -1; }
/* The status word of the chip (bank) holding block: bit 0 set when its last
 * program or erase failed. 0, or -1. */
int flash_read_status(uint32_t* status, uint32_t block);
/* SLC_GOOD, SLC_BAD_INITIAL, SLC_BAD_LATE or SLC_BAD_UNKNOWN; -1 without
 * an operation. */
static inline int flash_is_bad_blk(uint32_t block) {
  return flash_ops.is_bad_block ? flash_ops.is_bad_block(block) : -1;
}
/* The marker into the spare of pages 2 and 3: 0 when the block then reads
 * bad, else -1. */
static inline int flash_set_bad_marker(uint32_t block, uint8_t marker) {
  return flash_ops.set_mark ? flash_ops.set_mark(block, marker) : -1;
}

/* Kind 1 installs the SLC NAND operations; any other kind stubs that return
 * -1 (entry 3 left as it was). */
void flash_ops_select(uint32_t kind);

int slcnand_init(void);
int slcnand_deinit(void);
int slcnand_is_bad_block(uint32_t block);
int slcnand_set_mark(uint32_t block, uint8_t marker);
int slcnand_mark_bad_block(uint32_t block);
int slcnand_read_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, uint8_t* buf, uint32_t type);
int slcnand_write_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, const uint8_t* buf,
                          uint32_t type);
int slcnand_read(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf, uint32_t type);
int slcnand_program(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t type);
int slcnand_erase(uint32_t block);
int slcnand_read_raw(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf, uint32_t type);
int slcnand_program_raw(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t type);
int slcnand_erase_raw(uint32_t block);
int slcnand_copy_page(uint32_t src_block, uint32_t page, uint32_t dst_block);
int slcnand_reset(void);
int slcnand_read_status(uint32_t bank, uint32_t* status);
int slcnand_read_id(uint32_t bank, uint32_t* id);
/* 1 when copy_page moves a page from block src to block dst with the chip's
 * copy-back (the part has it, same bank, same plane bits), else 0. */
int slcnand_copyback_possible(uint32_t src_block, uint32_t dst_block);
/* Bytes one page takes in a buffer of the given transfer type. */
uint32_t slcnand_unit(uint32_t type);
/* Failures recorded by the layer: count and the last code. */
uint32_t slcnand_error_count(void);
int slcnand_last_error(void);
void flash_ops_reset_state(void);
}
