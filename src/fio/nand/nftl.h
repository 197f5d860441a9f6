// The NAND flash translation layer (NFTL): turns the blocks of a storage
// partition (nand_layout.h) into a device of 512-byte logical sectors that
// can be read and written in any order, for five partitions: 0 nftl_raw, 1
// nftl_stg2 (drive G:), 2 nftl_stg (drive A:), 3 nftl_prf and 4 nftl_cal (the
// NVD stores). Serves two page geometries: spare layout 1, small pages (512
// + 16 bytes, 32 pages and sectors per block), and spare layout 2, large
// pages (2048 + 64 bytes, four sectors per page, 256 sectors per block).
//
// A logical block lives in one physical block of its zone. Every programmed
// sector carries, in its 16-byte spare section (a quarter of a large page's
// spare, the whole spare of a small page):
//   field                      layout 2       layout 1
//   bad-block mark (0xff)      byte 0         byte 5
//   zone-relative logical blk  bytes 2-3      bytes 0-1
//   program sequence number    bytes 4-7      bytes 2, 3, 4, 6
//   controller check bytes     bytes 8-10     bytes 8-10
//   CRC-32 of the data         bytes 11-14    bytes 11-14
//   16-bit check of the above  bytes 1, 15    bytes 7, 15
// (all little-endian). A sector is in use exactly when its section passes
// that check; a page and its spare are programmed in one request, so every
// page gets at most one program per sector (within the chip's
// partial-program limit).
//
// Copies. When a logical block moves, its new block is sought in the old
// block's bank and plane (nftl_search_erased_block_cb) so that pages whose
// sectors all stay the same move by the chip's copy-back; such a page is
// first read as stored and copied only when every sector checks without
// correction (copy-back carries bit errors along). Other pages go through
// memory, corrected.
//
// Power-loss safety. Sectors that are in use are never programmed again: a
// write into them moves the logical block to an erased block (copy-on-
// write) that receives the old block's other sectors and the new ones; the
// old block is erased only after that. With table snapshots (mode bit 0,
// the FAT drives) not in the write's path: it stays free but not blank
// until the medium is idle (nftl_erase_ahead) or a table snapshot is
// stored, and the free-block search takes blocks known to be blank first.
// A block freed so still carries its old copy with an older sequence
// number, which a mount after a cut drops again. A mount that finds two blocks of one
// logical block keeps the newer (higher sequence) one only when it holds
// every sector the older one holds, else the older one: each sector reads
// its old or its new contents. A mount after an unclean stop treats the
// sectors of the last program request as torn unless their data CRC holds,
// erases free blocks before it uses them, and writes nothing into a block it
// found until that block has been copied (cells of a torn program may carry
// charge although the spare looks erased). Reads check every sector's CRC:
// a sector that does not read back is reported (NAND_OP_READ_ER), never
// handed out as data, and its logical block keeps its place.
//
// Table snapshots (mode bit 0): the tables, bad-block list, zone cursors and
// sequence number are stored at unmount in a ring of chunks in front of the
// zones, consumed at the next mount and invalidated before the first write.
//
// Every operation is called with the partition lock held (nftl_api_*).
#pragma once

#include <stdint.h>

#define NFTL_PARTS 5u
#define NFTL_MAX_ZONES 256u
#define NFTL_BB_MAX 1023u
#define NFTL_TCHUNK_BAD_MAX 16u
#define NFTL_NONE 0xffffu

#define NFTL_ERR_BAD_REQUEST (-1)
#define NFTL_ERR_NO_BLOCK (-11)
#define NFTL_ERR_INIT (-12)

/* The pieces of one write: the head in the first logical block (from
 * `sector` of `page`: head_sectors, then head_pages whole pages, then
 * head_tail_sectors of one more page), whole blocks, then the tail of the
 * last block from page 0 (tail_pages whole pages, tail_sectors of one
 * more). Small pages (one sector a page) have no partial pages. lba and
 * blocks are 32 bits: a large partition has more than 65535 logical
 * blocks. */
typedef struct nftl_request {
  uint16_t sector;
  uint16_t page;
  uint32_t lba;
  uint16_t head_sectors;
  uint16_t head_pages;
  uint16_t head_tail_sectors;
  uint32_t blocks;
  uint16_t tail_pages;
  uint16_t tail_sectors;
} nftl_request;

/* Kinds of write operation (recovery record). */
enum nftl_op_kind {
  NFTL_OP_HEAD_INPLACE = 0,
  NFTL_OP_HEAD_COW = 1,
  NFTL_OP_BLOCKS = 2,
  NFTL_OP_TAIL_INPLACE = 3,
  NFTL_OP_TAIL_COW = 4,
};
#define NFTL_MAX_DEPTH 15u

/* Per physical block, in RAM. */
typedef struct nftl_blk {
  uint32_t used[8]; /* sector s in use: bit s & 31 of word s >> 5 */
  uint8_t loaded;   /* used[] read from the spares */
  uint8_t sealed;   /* found at a mount after an unclean stop: copy before writing */
  uint8_t erased;   /* known to be erased */
  uint8_t checked;  /* every used sector read back during the mount scan */
} nftl_blk;

typedef struct nftl_partition {
  uint8_t initialised;
  uint32_t mode;
  uint32_t id;
  void* dev;
  /* snapshot area */
  uint8_t tchunk_ready;
  uint32_t start_ichunk_block;
  uint32_t ichunk_blocks;
  uint32_t ichunk_bad[NFTL_TCHUNK_BAD_MAX];
  uint32_t ichunk_nbad;
  uint32_t cur_tchunk;
  uint32_t tchunks;
  uint8_t tables_loaded;
  uint8_t tchunk_open;
  uint8_t* tchunk_buf;
  void* tchunk_raw;
  uint32_t tchunk_pages;
  /* geometry */
  uint16_t page_size, spare_size;
  uint8_t sectors_per_page;
  uint16_t pages_per_block, sectors_per_block;
  uint32_t ftl_blocks, total_sectors;
  /* copy-back constraints of the device */
  uint32_t blocks_per_chip, plane_mask;
  uint8_t copyback_mode; /* 0: the part has no copy-back */
  uint8_t spare_layout;
  uint16_t* lba_tbl;
  uint16_t* pba_tbl;
  uint16_t lblks_per_zone, pblks_per_zone;
  uint32_t total_zones;
  uint16_t start_ftl_block;
  uint32_t zone_cursor[NFTL_MAX_ZONES];
  uint32_t nbb;
  uint32_t* bb_list;
  /* working state */
  nftl_blk* blk;
  uint8_t* work;      /* page records of one request */
  uint8_t* spare_buf; /* spares of one block */
  void* raw[5];
  uint32_t seq;
  uint8_t clean; /* mounted from a snapshot (no unclean stop before) */
  uint8_t depth;
  /* free blocks that may not be blank (freed by a move, or found by a
   * mount scan) may exist; the kernel time (ms) of the last read or write */
  volatile uint8_t erase_due;
  uint32_t last_io_ms;
  /* recovery of the write operation under way: the request of each
   * nesting depth, its data, the physical block it started from and its
   * kind */
  nftl_request op_req[NFTL_MAX_DEPTH + 1];
  const uint8_t* op_data;
  uint32_t op_old;
  uint8_t op_kind;
  /* counters */
  uint32_t handler_calls, failed_writes, failed_reads, failed_erases;
  /* lock (survives every mount) */
  int16_t mtx;
  uint32_t lock_enabled;
} nftl_partition;

typedef struct nftl_info {
  uint32_t start_ichunk_block;
  uint32_t ichunk_blocks;
  uint32_t start_ftl_block;
  uint32_t ftl_blocks;
  uint16_t lblks_per_zone;
  uint16_t pblks_per_zone;
  uint32_t nbb;
  uint32_t total_sectors;
  uint32_t total_zones;
} nftl_info;

typedef struct nftl_stats {
  uint32_t nbb;
  const uint32_t* bb_list;
  uint32_t handler_calls;
  uint32_t failed_writes;
  uint32_t failed_reads;
  uint32_t failed_erases;
} nftl_stats;

/* One report of the unused-sector check. */
typedef struct nftl_report {
  uint16_t block, page, sector;
} nftl_report;

extern "C" {
extern const char* const nftl_part_name[NFTL_PARTS];

/* ---- the partition API: every call takes the partition's lock ---- */
int nftl_api_init_lock(int part);
int nftl_api_deinit_lock(int part);
nftl_partition* nftl_get_partition(int part);
int nftl_api_is_init(int part);
int nftl_api_init(int part, uint32_t mode);
int nftl_api_deinit(int part);
/* how 1 erase (then this layer's marks are re-tested), 2 blank, 3 blank and
 * verify; a mounted partition gets empty tables. */
int nftl_api_erase_partition(int part, int how);
int nftl_api_save_tables(int part);
int nftl_api_read(int part, void* buf, uint32_t sector, uint32_t count);
int nftl_api_write(int part, const void* buf, uint32_t sector, uint32_t count);
int nftl_api_get_total_sectors(int part);
int nftl_api_get_info(int part, nftl_info* info);
int nftl_api_reclaim_bad_blocks(int part, uint32_t mask);
int nftl_api_check_unused_sectors(int part, nftl_report* reports, uint32_t capacity);
int nftl_api_get_stats(int part, nftl_stats* stats);
/* Idle work: when the partition has seen no read or write for idle_ms,
 * erases one free block that may not be blank (nftl_erase_ahead); 1 when a
 * block was erased, 0 when nothing is due or the partition is busy. */
int nftl_api_erase_ahead(int part, uint32_t idle_ms);
/* Free blocks that may not be blank may exist (no lock; a hint for an
 * interrupt handler). */
int nftl_api_erase_due(int part);
// The same three by the names of the shell's NAND commands: bad-block
// information, reclaim of this layer's bad marks, unused-sector check.
inline int nftl_api_get_bb_info(int part, nftl_stats* info) { return nftl_api_get_stats(part, info); }
inline int nftl_api_reclaim_bb(int part, uint32_t mask) { return nftl_api_reclaim_bad_blocks(part, mask); }
inline int nftl_api_check_unused(int part, nftl_report* reports, uint32_t capacity) {
  return nftl_api_check_unused_sectors(part, reports, capacity);
}
/* The shell's table walks: lock and unlock around direct table access. */
void nftl_api_lock(int part);
void nftl_api_unlock(int part);

/* ---- the layer (partition lock held) ---- */
int nftl_init(nftl_partition* p, uint32_t mode);
int nftl_deinit(nftl_partition* p);
int nftl_lread(nftl_partition* p, uint8_t* buf, uint32_t sector, uint32_t count);
int nftl_lwrite(nftl_partition* p, const uint8_t* buf, uint32_t sector, uint32_t count);
int nftl_save_tables(nftl_partition* p);
/* The write path. nftl_split_request fills *rq for count sectors from
 * sector (0). The operations write their piece of *rq from src (in place
 * into the block that has the logical block, or by copy-on-write into a
 * fresh one), advance rq->lba past what they wrote and give 0 or the
 * result of nftl_bad_blk_handler. */
int nftl_split_request(nftl_partition* p, uint32_t sector, uint32_t count, nftl_request* rq);
int nftl_write_head_inplace(nftl_partition* p, nftl_request* rq, const uint8_t* src);
int nftl_write_head_cow(nftl_partition* p, nftl_request* rq, const uint8_t* src);
int nftl_write_blocks(nftl_partition* p, nftl_request* rq, const uint8_t* src);
int nftl_write_tail_inplace(nftl_partition* p, nftl_request* rq, const uint8_t* src);
int nftl_write_tail_cow(nftl_partition* p, nftl_request* rq, const uint8_t* src);
/* Programs the head's (tail's) sectors of rq from src into partition block
 * dst, with the other sectors of old (NFTL_NONE: none) carried along. */
int nftl_write_head_range(nftl_partition* p, const nftl_request* rq, const uint8_t* src, uint32_t dst, uint32_t old);
int nftl_write_tail_range(nftl_partition* p, const nftl_request* rq, const uint8_t* src, uint32_t dst, uint32_t old);
/* A write operation got NAND result r: program failures are redone on
 * other blocks (nftl_redo_operation) up to NFTL_MAX_DEPTH times, then
 * -11; other results end the write. 0 when the operation was redone (*rq
 * then is the redone request). */
int nftl_bad_blk_handler(nftl_partition* p, nftl_request* rq, int r);
/* One more attempt of the operation recorded at the current depth. */
int nftl_redo_operation(nftl_partition* p, nftl_request* rq);
// Reads of a partition's block (base block + block): count pages from page
// on, or count sectors from sector of page; area is the transfer kind.
// 0 or a NAND result.
int ftl_read_pages(uint32_t base, uint32_t block, uint32_t page, uint32_t count, uint8_t* buf, uint32_t area);
int ftl_read_sectors(uint32_t base, uint32_t block, uint32_t page, uint32_t sector, uint32_t count, uint8_t* buf,
                     uint32_t area);
int nftl_free_tables(nftl_partition* p);
int nftl_init_tables(nftl_partition* p);
int nftl_reclaim_bad_block(nftl_partition* p, uint32_t mask);
int nftl_check_unused_sectors(nftl_partition* p, nftl_report* reports, uint32_t capacity);
/* Erases one free, unlisted block that may not be blank, the first the
 * zone cursors reach, when the last read or write lies idle_ms back: 1
 * erased, 0 none due (erase_due is cleared) or not idle. Nothing is erased
 * while a complete table snapshot stands (it holds no such block). */
int nftl_erase_ahead(nftl_partition* p, uint32_t idle_ms);
/* Erases every such block (before a table snapshot is stored: a mount from
 * the snapshot takes every free block for blank). 0, or the last erase
 * failure (the block is listed bad). */
int nftl_erase_free_blocks(nftl_partition* p);
/* Free erased block of the zone of logical block lba (zone-relative), or -1. */
int nftl_search_erased_block(nftl_partition* p, uint32_t lba);
/* The same for a block that receives pages of partition block old: one the
 * chip can copy old's pages into (same bank and plane) when the part has
 * copy-back and the zone has one, else any free block of the zone. */
int nftl_search_erased_block_cb(nftl_partition* p, uint32_t lba, uint32_t old);
/* Marks partition block b bad and lists it: 0, or -11 when the mark does
 * not hold. */
int nftl_makr_bad_blk(nftl_partition* p, uint32_t b);
inline int nftl_mark_bad(nftl_partition* p, uint32_t b) { return nftl_makr_bad_blk(p, b); }
/* Bad-block test of partition block b: 0 good, 1 maker's mark, 2 this
 * layer's mark, 4 spare unreadable. */
// Forms of the bad-block test.
#define NFTL_BB_READ 0      // read the spares of pages 0-3
#define NFTL_BB_SPARES 1    // the same test on spares already in memory
#define NFTL_BB_LISTED 2    // 1 when the block is in the partition's bad-block list
#define NFTL_BB_SNAPSHOT 3  // 1 when the absolute block is in the snapshot area's table
// Forms 0 and 1: 0 good, 1 maker's mark, 2 this layer's mark, 4 spares not
// readable (form 1 without spares).
int nftl_check_bad_blk(nftl_partition* p, uint32_t b, int form = NFTL_BB_READ, const uint8_t* spares = nullptr);
// The shell's view of a mounted partition: its two translation tables
// (logical-to-physical, lblks_per_zone x total_zones entries; physical-to-
// logical, ftl_blocks entries; zone-relative blocks, NFTL_NONE unmapped),
// one entry set, the bad-block test (1 when bad) and the mark.
inline uint16_t* nftl_l2p_table(nftl_partition* p) { return p->lba_tbl; }
inline uint16_t* nftl_p2l_table(nftl_partition* p) { return p->pba_tbl; }
inline void nftl_set_l2p(nftl_partition* p, uint32_t block, uint16_t value) { p->lba_tbl[block] = value; }
inline void nftl_set_p2l(nftl_partition* p, uint32_t block, uint16_t value) { p->pba_tbl[block] = value; }
inline int nftl_check_bad_block(nftl_partition* p, uint32_t b, const uint8_t* spares, int form) {
  return nftl_check_bad_blk(p, b, form, spares);
}
void nftl_bb_add(nftl_partition* p, uint32_t b);
int nftl_bb_listed(const nftl_partition* p, uint32_t b);

/* snapshots (nftl_tchunk.cpp) */
int nftl_tchunk_init(nftl_partition* p);
int nftl_tchunk_save(nftl_partition* p);
int nftl_validate_next_tchunk(nftl_partition* p);
void nftl_tchunk_release(nftl_partition* p);

void nftl_reset_state(void);
}
