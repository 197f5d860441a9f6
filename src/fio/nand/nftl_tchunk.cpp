// NFTL translation-table snapshots (see nftl.h): a ring of chunks in the
// area in front of the zones. Chunk layout (P pages of the partition's page
// size S, B = 4096 / S): pages 0 to P-B-3 the logical table (16-bit little-endian entries, then
// 0xff), P-B-2 to P-3 the bad-block list (u32 count, then the blocks), P-2
// the zone cursors (u32 each), P-1 the header: word 0 0x11335577 (open),
// word 4 0x11335577 once complete, byte 8 0xa5 while current and 0x00 once
// closed, word 12 0x27398067, word 16 the next program sequence number.
// Header states are programmed into the same page, only clearing bits.
#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nftl.h"
#include "src/base/byteorder.h"

namespace {

uint32_t page_of(const nftl_partition* p) { return p->page_size; }
uint32_t bl_pages(const nftl_partition* p) { return 4096u / p->page_size; }
constexpr uint32_t kOpen = 0x11335577u, kValid = 0x27398067u;

uint8_t* header(nftl_partition* p) { return p->tchunk_buf + (p->tchunk_pages - 1) * page_of(p); }

// Absolute block and page of page q of the area (recorded bad blocks skipped).
bool area_page(const nftl_partition* p, uint32_t q, uint32_t& block, uint32_t& page) {
  uint32_t k = q / p->pages_per_block;
  for (uint32_t b = p->start_ichunk_block; b < p->start_ichunk_block + p->ichunk_blocks; ++b) {
    bool bad = false;
    for (uint32_t i = 0; i < p->ichunk_nbad; ++i) bad = bad || p->ichunk_bad[i] == b;
    if (bad) continue;
    if (k-- == 0) {
      block = b;
      page = q % p->pages_per_block;
      return true;
    }
  }
  return false;
}

int io_page(nftl_partition* p, uint32_t c, uint32_t i, uint8_t* buf, bool write, uint32_t type) {
  uint32_t b = 0, pg = 0;
  if (!area_page(p, c * p->tchunk_pages + i, b, pg)) return -1;
  return write ? flash_ops.program_raw(b, pg, 1, buf, type) : flash_ops.read_raw(b, pg, 1, buf, type);
}

// Programs header bits of chunk c: open, complete or closed.
int put_header(nftl_partition* p, uint32_t c, int state) {
  uint8_t* h = p->work;
  memset(h, 0xff, page_of(p));
  if (state == 0) {
    store_le32(h, kOpen);
    h[8] = 0xa5;
    store_le32(h + 12, kValid);
  } else if (state == 1) {
    store_le32(h + 4, kOpen);
    store_le32(h + 16, p->seq);
  } else {
    h[8] = 0;
  }
  return io_page(p, c, p->tchunk_pages - 1, h, true, NAND_XFER_MAIN);
}

int erase_area(nftl_partition* p) {
  for (uint32_t b = p->start_ichunk_block; b < p->start_ichunk_block + p->ichunk_blocks; ++b) {
    bool bad = false;
    for (uint32_t i = 0; i < p->ichunk_nbad; ++i) bad = bad || p->ichunk_bad[i] == b;
    if (!bad && flash_ops.erase_raw(b) != 0) return -1;
  }
  return 0;
}

int open_chunk(nftl_partition* p, uint32_t c) {
  const int r = put_header(p, c, 0);
  if (r != 0) return r;
  p->cur_tchunk = c;
  p->tchunk_open = 1;
  return 0;
}

// Takes the tables out of a complete chunk in the buffer.
void load_tables(nftl_partition* p) {
  const uint8_t* t = p->tchunk_buf;
  const uint32_t n = p->total_zones * p->lblks_per_zone;
  for (uint32_t i = 0; i < n; ++i) p->lba_tbl[i] = static_cast<uint16_t>(t[2 * i] | (t[2 * i + 1] << 8));
  const uint8_t* bl = p->tchunk_buf + (p->tchunk_pages - bl_pages(p) - 2) * page_of(p);
  p->nbb = load_le32(bl);
  if (p->nbb > NFTL_BB_MAX) p->nbb = NFTL_BB_MAX;
  for (uint32_t i = 0; i < p->nbb; ++i) p->bb_list[i] = load_le32(bl + 4 + 4 * i);
  const uint8_t* zc = p->tchunk_buf + (p->tchunk_pages - 2) * page_of(p);
  for (uint32_t z = 0; z < p->total_zones; ++z) p->zone_cursor[z] = load_le32(zc + 4 * z);
  p->seq = load_le32(header(p) + 16);
}

}  // namespace

extern "C" {

void nftl_tchunk_release(nftl_partition* p) {
  if (p->tchunk_raw) rel_align_buf(p->tchunk_raw, ALIGN_BUF_POOL_GENERAL);
  p->tchunk_raw = nullptr;
  p->tchunk_buf = nullptr;
  p->tchunk_ready = 0;
}

int nftl_tchunk_init(nftl_partition* p) {
  const nand_device* d = static_cast<const nand_device*>(p->dev);
  if (!d) return NFTL_ERR_INIT;
  const nand_part_geo& g = d->part[p->id];
  if (g.tbl_blocks == 0 || g.tbl_pages < bl_pages(p) + 3 || p->total_zones * 4 > page_of(p)) return NFTL_ERR_INIT;
  p->start_ichunk_block = g.tbl_start;
  p->ichunk_blocks = g.tbl_blocks;
  p->tchunk_pages = g.tbl_pages;
  p->ichunk_nbad = 0;
  for (uint32_t b = g.tbl_start; b < g.tbl_start + g.tbl_blocks; ++b)
    if (flash_ops.is_bad_block(b) == SLC_BAD_INITIAL && p->ichunk_nbad < NFTL_TCHUNK_BAD_MAX)
      p->ichunk_bad[p->ichunk_nbad++] = b;
  const uint32_t ps = page_of(p);
  p->tchunks = p->pages_per_block * (p->ichunk_blocks - p->ichunk_nbad) / p->tchunk_pages;
  const uint32_t need = (p->total_zones * p->lblks_per_zone * 2 + ps - 1) / ps;
  if (p->tchunks == 0 || need > p->tchunk_pages - bl_pages(p) - 2) return NFTL_ERR_INIT;
  void* a = nullptr;
  if (get_align_buf(&a, &p->tchunk_raw, p->tchunk_pages * ps, 8, ALIGN_BUF_POOL_GENERAL) < 0) return -1;
  p->tchunk_buf = static_cast<uint8_t*>(a);
  memset(p->tchunk_buf, 0xff, p->tchunk_pages * ps);
  bool chosen = false, last_complete = false;
  for (uint32_t c = 0; c < p->tchunks && !chosen; ++c) {
    uint8_t* h = header(p);
    if (io_page(p, c, p->tchunk_pages - 1, h, false, NAND_XFER_MAIN) < 0) continue;
    if (load_le32(h + 12) != kValid || h[8] != 0xa5) continue;
    bool ok = true;
    for (uint32_t i = 0; ok && i + 1 < p->tchunk_pages; ++i)
      ok = io_page(p, c, i, p->tchunk_buf + i * ps, false, NAND_XFER_MAIN_ECC) == 0;
    if (!ok) continue;
    chosen = true;
    if (load_le32(h) == kOpen && load_le32(h + 4) == kOpen) {
      load_tables(p);
      if (put_header(p, c, 2) != 0) return -1;
      p->tables_loaded = 1;
      if (c + 1 < p->tchunks) {
        if (open_chunk(p, c + 1) != 0) return -1;
      } else {
        last_complete = true;
      }
    } else {
      p->cur_tchunk = c;
      p->tchunk_open = 1;
    }
  }
  if (!chosen || last_complete) {
    if (erase_area(p) != 0 || open_chunk(p, 0) != 0) return -1;
  }
  p->tchunk_ready = 1;
  return 0;
}

int nftl_tchunk_save(nftl_partition* p) {
  // The mount that loads this snapshot takes every free block for blank.
  nftl_erase_free_blocks(p);
  uint8_t* t = p->tchunk_buf;
  const uint32_t ps = page_of(p);
  memset(t, 0xff, p->tchunk_pages * ps);
  const uint32_t n = p->total_zones * p->lblks_per_zone;
  for (uint32_t i = 0; i < n; ++i) {
    t[2 * i] = static_cast<uint8_t>(p->lba_tbl[i]);
    t[2 * i + 1] = static_cast<uint8_t>(p->lba_tbl[i] >> 8);
  }
  uint8_t* bl = t + (p->tchunk_pages - bl_pages(p) - 2) * ps;
  store_le32(bl, p->nbb);
  for (uint32_t i = 0; i < p->nbb; ++i) store_le32(bl + 4 + 4 * i, p->bb_list[i]);
  uint8_t* zc = t + (p->tchunk_pages - 2) * ps;
  for (uint32_t z = 0; z < p->total_zones; ++z) store_le32(zc + 4 * z, p->zone_cursor[z]);
  for (uint32_t i = 0; i + 1 < p->tchunk_pages; ++i)
    if (io_page(p, p->cur_tchunk, i, t + i * ps, true, NAND_XFER_MAIN_ECC) != 0) return -1;
  return put_header(p, p->cur_tchunk, 1);
}

int nftl_save_tables(nftl_partition* p) {
  if (!p->tchunk_ready || !p->tchunk_open) return -1;
  const int r = nftl_tchunk_save(p);
  p->tchunk_open = 0;
  return r;
}

int nftl_validate_next_tchunk(nftl_partition* p) {
  if (put_header(p, p->cur_tchunk, 2) != 0) return -1;
  const uint32_t c = p->cur_tchunk + 1;
  if (c < p->tchunks) return open_chunk(p, c);
  if (erase_area(p) != 0) return -1;
  return open_chunk(p, 0);
}

}  // extern "C"
