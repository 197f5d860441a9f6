// The NAND flash translation layer: mount, reads, writes, block allocation
// and bad blocks (see nftl.h). Snapshots are in nftl_tchunk.cpp, the locked
// partition API in nftl_api.cpp.
#include "src/fio/nand/nftl.h"

#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/nand.h"
#include "src/base/crc32.h"
#include "src/base/byteorder.h"
#include "src/base/mem_as.h"

namespace {

constexpr uint32_t kWorkSize = 16 * (2048 + 64);  // page records of one request (16 large pages)

// ---- spare sections ----------------------------------------------------------
//
// One 16-byte section per sector: the four sections of a 64-byte spare (large
// pages) or the whole 16-byte spare of a small page. Where the fields lie:
// large pages keep the bad-block mark in byte 0, small pages in byte 5; both
// leave bytes 8-10 to the controller's check bytes.
struct sec_fmt {
  uint8_t mark, lba, seq[4], crc, chk[2];
};
constexpr sec_fmt kFmtLarge = {0, 2, {4, 5, 6, 7}, 11, {1, 15}};
constexpr sec_fmt kFmtSmall = {5, 0, {2, 3, 4, 6}, 11, {7, 15}};

const sec_fmt& fmt(const nftl_partition* p) { return p->spare_layout == 1 ? kFmtSmall : kFmtLarge; }

uint16_t section_lba(const sec_fmt& f, const uint8_t* sec) {
  return static_cast<uint16_t>(sec[f.lba] | (sec[f.lba + 1] << 8));
}
uint32_t section_seq(const sec_fmt& f, const uint8_t* sec) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | sec[f.seq[i]];
  return v;
}

// 16-bit check over the logical block, sequence and data CRC.
uint16_t section_check(const sec_fmt& f, const uint8_t* sec) {
  uint8_t b[10];
  b[0] = sec[f.lba];
  b[1] = sec[f.lba + 1];
  for (int i = 0; i < 4; ++i) b[2 + i] = sec[f.seq[i]];
  memcpy(b + 6, sec + f.crc, 4);
  return static_cast<uint16_t>(crc32_compute(b, sizeof b) ^ 0x5a5au);
}

bool section_valid(const sec_fmt& f, const uint8_t* sec) {
  return section_check(f, sec) == (sec[f.chk[0]] | (sec[f.chk[1]] << 8));
}

// Nothing of this layer programmed in the section (the controller's check
// bytes 8-10 aside).
bool section_clean(const uint8_t* sec) {
  for (int i = 0; i < 16; ++i)
    if ((i < 8 || i > 10) && sec[i] != 0xff) return false;
  return true;
}

void put_section(const sec_fmt& f, uint8_t* sec, uint16_t lba, uint32_t seq, const uint8_t* data) {
  memset(sec, 0xff, 16);
  sec[f.lba] = static_cast<uint8_t>(lba);
  sec[f.lba + 1] = static_cast<uint8_t>(lba >> 8);
  for (int i = 0; i < 4; ++i) sec[f.seq[i]] = static_cast<uint8_t>(seq >> (8 * i));
  store_le32(sec + f.crc, crc32_compute(data, 512));
  const uint16_t c = section_check(f, sec);
  sec[f.chk[0]] = static_cast<uint8_t>(c);
  sec[f.chk[1]] = static_cast<uint8_t>(c >> 8);
}

bool data_ok(const sec_fmt& f, const uint8_t* data, const uint8_t* sec) {
  return crc32_compute(data, 512) == load_le32(sec + f.crc);
}

// Geometry of the partition's pages.
uint32_t ppb(const nftl_partition* p) { return p->pages_per_block; }
uint32_t spp(const nftl_partition* p) { return p->sectors_per_page; }
uint32_t spb(const nftl_partition* p) { return p->sectors_per_block; }
uint32_t rec_size(const nftl_partition* p) { return p->page_size + p->spare_size; }
// Pages of one read or program request.
uint32_t run_pages(const nftl_partition* p) {
  const uint32_t n = kWorkSize / rec_size(p);
  return n < ppb(p) ? n : ppb(p);
}
// Section of sector s of a block in a buffer of the block's spares.
const uint8_t* spare_section(const nftl_partition* p, uint32_t s) {
  return p->spare_buf + (s / spp(p)) * p->spare_size + 16 * (s % spp(p));
}
// Data and section of sector k of a page record.
uint8_t* rec_data(uint8_t* rec, uint32_t k) { return rec + 512 * k; }
uint8_t* rec_section(const nftl_partition* p, uint8_t* rec, uint32_t k) { return rec + p->page_size + 16 * k; }

// ---- helpers ------------------------------------------------------------------

bool used(const nftl_blk& b, uint32_t s) { return (b.used[s >> 5] >> (s & 31)) & 1u; }
void set_used(nftl_blk& b, uint32_t s) { b.used[s >> 5] |= 1u << (s & 31); }
bool any_used(const nftl_blk& b) {
  for (uint32_t w : b.used)
    if (w) return true;
  return false;
}
bool superset(const nftl_blk& a, const nftl_blk& b) {
  for (int i = 0; i < 8; ++i)
    if ((a.used[i] & b.used[i]) != b.used[i]) return false;
  return true;
}

uint32_t abs_block(const nftl_partition* p, uint32_t b) { return p->start_ftl_block + b; }

uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}
uint32_t zone_base(const nftl_partition* p, uint32_t lba) { return lba / p->lblks_per_zone * p->pblks_per_zone; }
// Partition block of logical block lba, or NFTL_NONE.
uint32_t phys_of(const nftl_partition* p, uint32_t lba) {
  const uint16_t e = p->lba_tbl[lba];
  return e == NFTL_NONE ? NFTL_NONE : zone_base(p, lba) + e;
}

void* take(nftl_partition* p, int slot, uint32_t size) {
  void* a = nullptr;
  if (get_align_buf(&a, &p->raw[slot], size, 8, ALIGN_BUF_POOL_GENERAL) < 0) return nullptr;
  return a;
}

void release(nftl_partition* p) {
  for (void*& r : p->raw) {
    if (r) rel_align_buf(r, ALIGN_BUF_POOL_GENERAL);
    r = nullptr;
  }
  p->lba_tbl = p->pba_tbl = nullptr;
  p->bb_list = nullptr;
  p->blk = nullptr;
  p->work = p->spare_buf = nullptr;
}

// The translation tables and the block records, in one pool-1 block.
int take_tables(nftl_partition* p) {
  uint8_t* tables = static_cast<uint8_t*>(
      take(p, 3, p->ftl_blocks * (sizeof(nftl_blk) + 2) + p->total_zones * p->lblks_per_zone * 2 + 8));
  if (!tables) return -1;
  p->blk = mem_as<nftl_blk>(tables);
  memset(p->blk, 0, p->ftl_blocks * sizeof(nftl_blk));
  p->pba_tbl = mem_as<uint16_t>(tables + p->ftl_blocks * sizeof(nftl_blk));
  p->lba_tbl = p->pba_tbl + p->ftl_blocks;
  return 0;
}

int erase_block(nftl_partition* p, uint32_t b) {
  const int r = flash_ops.erase(abs_block(p, b));
  if (r < 0) {
    ++p->failed_erases;
    nftl_bb_add(p, b);
    return r;
  }
  memset(&p->blk[b], 0, sizeof p->blk[b]);
  p->blk[b].loaded = 1;
  p->blk[b].erased = 1;
  return 0;
}

// Reads the spares of all pages of block b into the spare buffer.
int read_spares(nftl_partition* p, uint32_t b) {
  return flash_ops.read_raw(abs_block(p, b), 0, ppb(p), p->spare_buf, NAND_XFER_SPARE);
}

// Used sectors of block b from its spares (for a block met after a mount
// from a snapshot).
int load_block(nftl_partition* p, uint32_t b) {
  nftl_blk& k = p->blk[b];
  if (k.loaded) return 0;
  const int r = read_spares(p, b);
  if (r < 0) {
    nftl_bb_add(p, b);
    ++p->failed_reads;
    return NAND_OP_READ_ER;
  }
  memset(k.used, 0, sizeof k.used);
  for (uint32_t s = 0; s < spb(p); ++s)
    if (section_valid(fmt(p), spare_section(p, s))) set_used(k, s);
  k.loaded = 1;
  return 0;
}

// ---- mount scan ---------------------------------------------------------------

struct scan_info {
  uint32_t max_seq;
  uint8_t any;
};

// Scans one block: its used sectors, logical block and newest sequence.
// Returns 1 for a used block (lba set), 0 free, 2 bad, 3 abnormal, <0 error.
int scan_block(nftl_partition* p, uint32_t b, uint16_t& lba, uint32_t& bmax, scan_info& si) {
  const int r = read_spares(p, b);
  if (r < 0) return r;
  const sec_fmt& f = fmt(p);
  for (uint32_t pg = 0; pg < 4; ++pg)
    if (p->spare_buf[pg * p->spare_size + f.mark] != 0xff) return 2;
  nftl_blk& k = p->blk[b];
  memset(&k, 0, sizeof k);
  k.loaded = 1;
  lba = NFTL_NONE;
  bmax = 0;
  bool garbage = false, abnormal = false, seen = false;
  for (uint32_t s = 0; s < spb(p); ++s) {
    const uint8_t* sec = spare_section(p, s);
    if (section_clean(sec)) continue;
    if (!section_valid(f, sec)) {
      garbage = true;
      continue;
    }
    const uint16_t l = section_lba(f, sec);
    if (lba == NFTL_NONE) lba = l;
    if (l != lba) abnormal = true;
    set_used(k, s);
    const uint32_t q = section_seq(f, sec);
    if (!seen || q > bmax) bmax = q;
    if (!si.any || q > si.max_seq) si.max_seq = q;
    seen = true;
    si.any = 1;
  }
  if (abnormal || (lba != NFTL_NONE && lba >= p->lblks_per_zone)) return 3;
  if (!any_used(k)) return garbage ? 4 : 0;
  return 1;
}

// Keeps of the used sectors of block b, in the pages selected, only those
// whose section and data check.
void drop_failing(nftl_partition* p, uint32_t b, const uint8_t* pages) {
  const sec_fmt& f = fmt(p);
  for (uint32_t pg = 0; pg < ppb(p); ++pg) {
    if (!pages[pg]) continue;
    const int r = flash_ops.read_raw(abs_block(p, b), pg, 1, p->work, NAND_XFER_RECORD);
    for (uint32_t s = 0; s < spp(p); ++s) {
      const uint32_t sn = pg * spp(p) + s;
      if (!used(p->blk[b], sn)) continue;
      const uint8_t* sec = rec_section(p, p->work, s);
      if ((r < 0 && r != -2) || !section_valid(f, sec) || !data_ok(f, rec_data(p->work, s), sec))
        p->blk[b].used[sn >> 5] &= ~(1u << (sn & 31));
    }
  }
}

// The sectors of the newest program request may be torn: keep those whose
// data checks.
void drop_torn(nftl_partition* p, uint32_t b, uint32_t seq) {
  if (read_spares(p, b) < 0) return;
  uint8_t seq_pages[64] = {};
  for (uint32_t s = 0; s < spb(p); ++s)
    if (used(p->blk[b], s) && section_seq(fmt(p), spare_section(p, s)) == seq) seq_pages[s / spp(p)] = 1;
  drop_failing(p, b, seq_pages);
}

// Every used sector of block b must read back: a block that receives pages
// by copy-back keeps their old sequence numbers, so a copy torn by a power
// cut is found only by reading it.
void verify_block(nftl_partition* p, uint32_t b) {
  uint8_t pages[64] = {};
  for (uint32_t s = 0; s < spb(p); ++s)
    if (used(p->blk[b], s)) pages[s / spp(p)] = 1;
  drop_failing(p, b, pages);
}

}  // namespace

extern "C" {

const char* const nftl_part_name[NFTL_PARTS] = {"nftl_raw", "nftl_stg2", "nftl_stg", "nftl_prf", "nftl_cal"};

int nftl_bb_listed(const nftl_partition* p, uint32_t b) {
  for (uint32_t i = 0; i < p->nbb; ++i)
    if (p->bb_list[i] == b) return 1;
  return 0;
}

void nftl_bb_add(nftl_partition* p, uint32_t b) {
  if (!p->bb_list || nftl_bb_listed(p, b)) return;
  if (p->nbb >= NFTL_BB_MAX) {
    printk("%s: dranger! too many bad blocks!", nftl_part_name[p->id]);
    return;
  }
  p->bb_list[p->nbb++] = b;
}

int nftl_check_bad_blk(nftl_partition* p, uint32_t b, int form, const uint8_t* spares) {
  switch (form) {
    case NFTL_BB_LISTED: return nftl_bb_listed(p, b) ? 1 : 0;
    case NFTL_BB_SNAPSHOT:
      for (uint32_t i = 0; i < p->ichunk_nbad; ++i)
        if (p->ichunk_bad[i] == b) return 1;
      return 0;
    case NFTL_BB_SPARES:
      if (!spares) return 4;
      break;
    default: break;
  }
  const uint8_t* sp = spares;
  if (form != NFTL_BB_SPARES) {
    if (flash_ops.read_raw(abs_block(p, b), 0, 4, p->spare_buf, NAND_XFER_SPARE) < 0) {
      printk("%s: nand_oread failed, failed at %d", nftl_part_name[p->id], static_cast<int>(b));
      return 4;
    }
    sp = p->spare_buf;
  }
  for (uint32_t pg = 0; pg < 4; ++pg)
    if (sp[pg * p->spare_size + fmt(p).mark] != 0xff) return pg < 2 ? 1 : 2;
  return 0;
}

int nftl_makr_bad_blk(nftl_partition* p, uint32_t b) {
  uint8_t* sp = p->spare_buf;
  memset(sp, 0xff, 4 * p->spare_size);
  for (uint32_t pg = 2; pg < 4; ++pg)
    for (uint32_t s = 0; s < spp(p); ++s) sp[pg * p->spare_size + 16 * s + fmt(p).mark] = 0;
  flash_ops.program_raw(abs_block(p, b), 0, 4, sp, NAND_XFER_SPARE);
  if (nftl_check_bad_blk(p, b) == 0) return NFTL_ERR_NO_BLOCK;
  nftl_bb_add(p, b);
  return 0;
}

int nftl_cre_lba_tbl(nftl_partition* p) {
  const uint32_t n = p->total_zones * p->lblks_per_zone;
  for (uint32_t i = 0; i < n; ++i) p->lba_tbl[i] = NFTL_NONE;
  // Candidate logical block of every block (pba_tbl serves as scratch).
  uint32_t* bmax = static_cast<uint32_t*>(take(p, 4, p->ftl_blocks * 4));
  if (!bmax) return -1;
  scan_info si = {0, 0};
  int last = 0;
  for (uint32_t b = 0; b < p->ftl_blocks; ++b) {
    uint16_t lba = NFTL_NONE;
    p->pba_tbl[b] = NFTL_NONE;
    const int r = scan_block(p, b, lba, bmax[b], si);
    if (r < 0) {
      nftl_bb_add(p, b);
      ++p->failed_reads;
      last = r;
      continue;
    }
    if (r == 2) {
      nftl_bb_add(p, b);
      continue;
    }
    if (r == 3) {
      printk("%s: nftl_cre_lba_tbl LBA abnormal, erase block %d", nftl_part_name[p->id], static_cast<int>(b));
      erase_block(p, b);
      continue;
    }
    if (r == 4) {  // torn remains only
      erase_block(p, b);
      continue;
    }
    if (r == 1) p->pba_tbl[b] = lba;
  }
  if (si.any)
    for (uint32_t b = 0; b < p->ftl_blocks; ++b)
      if (p->pba_tbl[b] != NFTL_NONE && bmax[b] == si.max_seq) drop_torn(p, b, si.max_seq);
  // One block per logical block: a newer copy wins only when it is complete.
  for (uint32_t b = 0; b < p->ftl_blocks; ++b) {
    const uint16_t l = p->pba_tbl[b];
    if (l == NFTL_NONE) continue;
    if (!any_used(p->blk[b])) {
      erase_block(p, b);
      continue;
    }
    const uint32_t z = b / p->pblks_per_zone, li = z * p->lblks_per_zone + l;
    const uint16_t have = p->lba_tbl[li];
    if (have == NFTL_NONE) {
      p->lba_tbl[li] = static_cast<uint16_t>(b - z * p->pblks_per_zone);
      continue;
    }
    const uint32_t o = z * p->pblks_per_zone + have;
    const bool b_newer = bmax[b] > bmax[o];
    const uint32_t nw = b_newer ? b : o, old = b_newer ? o : b;
    // A block meets older copies of its logical block (blocks freed by
    // moves and not erased yet before the stop) one after another: it is
    // read back once.
    if (!p->blk[nw].checked) verify_block(p, nw);
    p->blk[nw].checked = 1;
    const uint32_t keep = any_used(p->blk[nw]) && superset(p->blk[nw], p->blk[old]) ? nw : old;
    const uint32_t drop = keep == b ? o : b;
    printk("%s: nftl_cre_lba_tbl erase current block %d", nftl_part_name[p->id], static_cast<int>(drop));
    p->lba_tbl[li] = static_cast<uint16_t>(keep - z * p->pblks_per_zone);
    p->pba_tbl[drop] = NFTL_NONE;
    erase_block(p, drop);
  }
  rel_align_buf(p->raw[4], ALIGN_BUF_POOL_GENERAL);
  p->raw[4] = nullptr;
  p->seq = si.any ? si.max_seq + 1 : 1;
  // Blocks found here are copied before anything is written into them; free
  // ones are erased before use.
  for (uint32_t b = 0; b < p->ftl_blocks; ++b) {
    p->blk[b].sealed = 1;
    p->blk[b].erased = 0;
    p->blk[b].checked = 0;
  }
  p->erase_due = 1;
  return last;
}

int nftl_build_pba_tbl(nftl_partition* p) {
  for (uint32_t b = 0; b < p->ftl_blocks; ++b) p->pba_tbl[b] = NFTL_NONE;
  for (uint32_t z = 0; z < p->total_zones; ++z)
    for (uint32_t l = 0; l < p->lblks_per_zone; ++l) {
      const uint16_t e = p->lba_tbl[z * p->lblks_per_zone + l];
      if (e == NFTL_NONE) continue;
      if (e >= p->pblks_per_zone) return NFTL_ERR_INIT;
      p->pba_tbl[z * p->pblks_per_zone + e] = static_cast<uint16_t>(l);
    }
  return 0;
}

int nftl_init(nftl_partition* p, uint32_t mode) {
  if (p->initialised) return NFTL_ERR_INIT;
  const uint32_t id = p->id;
  const int16_t mtx = p->mtx;
  const uint32_t lock = p->lock_enabled;
  memset(p, 0, sizeof *p);
  p->id = id;
  p->mtx = mtx;
  p->lock_enabled = lock;
  nand_device* d = nand_get_dev();
  if (!d || !d->probed || id >= NFTL_PARTS) return NFTL_ERR_INIT;
  const nand_part_geo& g = d->part[id];
  if (g.zone_blocks <= g.spare_per_zone || g.zones == 0) return NFTL_ERR_INIT;
  // Small pages (512 + 16 bytes, 32 per block): layout 1; large pages (2048
  // + 64, 64 per block): layout 2. Other geometries are not served.
  if (d->page_size == 512 && d->pages_per_block == 32 && d->spare_size == 16)
    p->spare_layout = 1;
  else if (d->page_size == 2048 && d->pages_per_block == 64 && d->spare_size == 64)
    p->spare_layout = 2;
  else
    return NFTL_ERR_INIT;
  p->dev = d;
  p->page_size = static_cast<uint16_t>(d->page_size);
  p->spare_size = static_cast<uint16_t>(d->spare_size);
  p->sectors_per_page = static_cast<uint8_t>(d->page_size / 512);
  p->pages_per_block = static_cast<uint16_t>(d->pages_per_block);
  p->sectors_per_block = static_cast<uint16_t>(p->sectors_per_page * d->pages_per_block);
  p->blocks_per_chip = d->geometry[2];
  p->plane_mask = d->plane_mask;
  p->copyback_mode = static_cast<uint8_t>(d->copyback);
  p->ftl_blocks = g.zone_blocks > 0xffff ? 0xfffe : g.zone_blocks;
  if (g.zone_blocks > 0xffff)
    printk("%s: exceed the maximun supported blocks, set total blocks to 0x%x", nftl_part_name[id], 0xfffeu);
  p->total_zones = g.zones > NFTL_MAX_ZONES ? NFTL_MAX_ZONES : g.zones;
  p->pblks_per_zone = static_cast<uint16_t>(g.blocks_per_zone);
  p->lblks_per_zone = static_cast<uint16_t>(g.lblocks_per_zone);
  p->start_ftl_block = static_cast<uint16_t>(g.zone_start);
  p->total_sectors = p->sectors_per_block * p->total_zones * p->lblks_per_zone;
  p->spare_buf = static_cast<uint8_t*>(take(p, 0, 4096));
  p->work = static_cast<uint8_t*>(take(p, 1, kWorkSize));
  p->bb_list = static_cast<uint32_t*>(take(p, 2, 4096));
  if (!p->spare_buf || !p->work || !p->bb_list) {
    release(p);
    return -1;
  }
  if (take_tables(p) < 0) {
    printk("%s: pget_mpl() failed for logical NAND translation table", nftl_part_name[id]);
    release(p);
    return -1;
  }
  memset(p->bb_list, 0xff, 4096);
  p->mode |= mode;
  if (p->mode & 1u) nftl_tchunk_init(p);
  int r = 0;
  if (p->tables_loaded) {
    p->clean = 1;
    r = nftl_build_pba_tbl(p);
    // A snapshot is stored only when every free block is blank.
    for (uint32_t b = 0; b < p->ftl_blocks; ++b) p->blk[b].erased = p->pba_tbl[b] == NFTL_NONE;
    p->erase_due = 0;
  } else {
    for (uint32_t z = 0; z < p->total_zones; ++z) p->zone_cursor[z] = z * p->pblks_per_zone;
    r = nftl_cre_lba_tbl(p);
    if (r == 0) r = nftl_build_pba_tbl(p);
  }
  if (r == 0 && p->nbb >= NFTL_BB_MAX) {
    printk("%s: dranger! too many bad blocks!", nftl_part_name[id]);
    r = -1;
  }
  if (r != 0) {
    nftl_tchunk_release(p);
    release(p);
    return r;
  }
  p->initialised = 1;
  return 0;
}

int nftl_deinit(nftl_partition* p) {
  if (!p->initialised) return 0;
  int r = 0;
  if ((p->mode & 1u) && p->tchunk_ready && p->tchunk_open) r = nftl_tchunk_save(p);
  nftl_tchunk_release(p);
  release(p);
  const uint32_t id = p->id;
  const int16_t mtx = p->mtx;
  const uint32_t lock = p->lock_enabled;
  memset(p, 0, sizeof *p);
  p->id = id;
  p->mtx = mtx;
  p->lock_enabled = lock;
  return r;
}

int ftl_read_pages(uint32_t base, uint32_t block, uint32_t page, uint32_t count, uint8_t* buf, uint32_t area) {
  return flash_ops.read_raw(base + block, page, count, buf, area);
}

int ftl_read_sectors(uint32_t base, uint32_t block, uint32_t page, uint32_t sector, uint32_t count, uint8_t* buf,
                     uint32_t area) {
  return flash_ops.read_sectors ? flash_ops.read_sectors(base + block, page, sector, count, buf, area) : -1;
}

int nftl_free_tables(nftl_partition* p) {
  if (!p->raw[3]) return 0;
  const int r = rel_align_buf(p->raw[3], ALIGN_BUF_POOL_GENERAL);
  if (r < 0) return r;
  p->raw[3] = nullptr;
  p->lba_tbl = p->pba_tbl = nullptr;
  p->blk = nullptr;
  return 0;
}

int nftl_init_tables(nftl_partition* p) {
  if (!p->initialised) return -1;
  if (!p->lba_tbl && take_tables(p) < 0) {
    printk("%s: pget_mpl() failed for logical NAND translation table", nftl_part_name[p->id]);
    return -1;
  }
  for (uint32_t z = 0; z < p->total_zones; ++z) p->zone_cursor[z] = z * p->pblks_per_zone;
  p->nbb = 0;
  memset(p->bb_list, 0xff, 4096);
  const int r = nftl_cre_lba_tbl(p);
  return r == 0 ? nftl_build_pba_tbl(p) : r;
}

}  // extern "C"

namespace {

// First free, unlisted block of the zone of lba from the zone cursor on
// that fits: one known to be blank if the zone has one, else one erased
// now (the write then waits for the erase). It becomes the cursor. -1 when
// there is none.
template <class Fits>
int scan_zone(nftl_partition* p, uint32_t lba, Fits fits) {
  const uint32_t z = lba / p->lblks_per_zone, lo = z * p->pblks_per_zone, hi = lo + p->pblks_per_zone;
  const uint32_t c = p->zone_cursor[z] < lo || p->zone_cursor[z] >= hi ? lo : p->zone_cursor[z];
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t i = 0; i < p->pblks_per_zone; ++i) {
      const uint32_t b = lo + (c - lo + i) % p->pblks_per_zone;
      if (p->pba_tbl[b] != NFTL_NONE || (pass == 0 && !p->blk[b].erased) || nftl_bb_listed(p, b) || !fits(b)) continue;
      if (!p->blk[b].erased && erase_block(p, b) < 0) continue;
      p->zone_cursor[z] = b;
      return static_cast<int>(b);
    }
  return -1;
}

// The plain scan; when it fails, one reclaim of this layer's marks, the
// tables freed and built again from the blocks, and a rescan. -12 when
// that frees nothing.
int search_with_reclaim(nftl_partition* p, uint32_t lba, const char* what) {
  const char* name = nftl_part_name[p->id];
  for (int round = 0; round < 2; ++round) {
    const int b = scan_zone(p, lba, [](uint32_t) { return true; });
    if (b >= 0) return b;
    printk("%s: %s fail!", name, what);
    if (round == 1) break;
    printk("%s: Try to do nftl_reclaim_bad_block...", name);
    if (nftl_reclaim_bad_block(p, 2) != 0) break;
    if (nftl_free_tables(p) < 0) {
      printk("%s: free tables failed!", name);
      break;
    }
    if (nftl_init_tables(p) < 0) {
      printk("%s: init tables failed!", name);
      break;
    }
    printk("%s: Retry nftl_search_erased_block", name);
  }
  return NFTL_ERR_INIT;
}

}  // namespace

extern "C" {

int nftl_search_erased_block(nftl_partition* p, uint32_t lba) {
  return search_with_reclaim(p, lba, "nftl_search_erased_block");
}

int nftl_search_erased_block_cb(nftl_partition* p, uint32_t lba, uint32_t old) {
  if (p->copyback_mode == 0 || old == NFTL_NONE) return nftl_search_erased_block(p, lba);
  // A free block the chip can copy old's pages into (same bank and plane),
  // else any free block of the zone.
  const int b = scan_zone(p, lba, [&](uint32_t cand) {
    return cand != old && slcnand_copyback_possible(abs_block(p, old), abs_block(p, cand));
  });
  return b >= 0 ? b : search_with_reclaim(p, lba, "nftl_search_erased_block_cb");
}

}  // extern "C"

namespace {

bool in_range(uint32_t s, uint32_t s0, uint32_t n) { return s >= s0 && s < s0 + n; }

// Programs block dst (logical block lba) with sectors [s0, s0 + n) from src
// and, from old when given, every other sector old holds. Pages without
// content are left erased. A page of old whose sectors are all in use, none
// of them rewritten, and that reads back bit for bit (no correction needed)
// is moved by the chip's copy-back when dst lies in old's bank and plane;
// the other pages go through memory (corrected), with new sequence
// numbers. 0 or the first failure (NAND_OP_READ_ER when old cannot give one
// of its sectors).
int program_block(nftl_partition* p, uint32_t dst, uint32_t lba, uint32_t s0, uint32_t n, const uint8_t* src,
                  uint32_t old) {
  const sec_fmt& f = fmt(p);
  const uint32_t rs = rec_size(p), k = spp(p);
  const uint16_t zl = static_cast<uint16_t>(lba % p->lblks_per_zone);
  const nftl_blk* ob = old != NFTL_NONE ? &p->blk[old] : nullptr;
  const bool cb = ob && slcnand_copyback_possible(abs_block(p, old), abs_block(p, dst));
  auto has_content = [&](uint32_t pg) {
    for (uint32_t s = pg * k; s < pg * k + k; ++s)
      if (in_range(s, s0, n) || (ob && used(*ob, s))) return true;
    return false;
  };
  // Old's sectors of page pg (record rec) check: as read, or after
  // re-reading the page with correction.
  auto old_ok = [&](uint32_t pg, uint8_t* rec) {
    for (uint32_t s = 0; s < k; ++s) {
      const uint32_t sn = pg * k + s;
      if (in_range(sn, s0, n) || !used(*ob, sn)) continue;
      if (!section_valid(f, rec_section(p, rec, s)) || !data_ok(f, rec_data(rec, s), rec_section(p, rec, s)))
        return false;
    }
    return true;
  };
  auto whole_copy = [&](uint32_t pg) {
    for (uint32_t s = pg * k; s < pg * k + k; ++s)
      if (in_range(s, s0, n) || !used(*ob, s)) return false;
    return true;
  };
  uint8_t copy[64] = {};
  uint32_t pg = 0;
  while (pg < ppb(p)) {
    if (!has_content(pg)) {
      ++pg;
      continue;
    }
    uint32_t end = pg;
    while (end < ppb(p) && end - pg < run_pages(p) && has_content(end)) ++end;
    const uint32_t pages = end - pg;
    memset(p->work, 0xff, pages * rs);
    // Whole pages of new sectors need nothing of old (a whole-block write
    // never reads it).
    bool needs_old = false;
    for (uint32_t s = pg * k; ob && !needs_old && s < end * k; ++s) needs_old = !in_range(s, s0, n) && used(*ob, s);
    if (needs_old) {
      const int r = flash_ops.read_raw(abs_block(p, old), pg, pages, p->work, NAND_XFER_RECORD_RAW);
      if (r < 0) return NAND_OP_READ_ER;
      for (uint32_t i = 0; i < pages; ++i) {
        uint8_t* rec = p->work + i * rs;
        copy[pg + i] = cb && whole_copy(pg + i) && old_ok(pg + i, rec);
        if (copy[pg + i] || old_ok(pg + i, rec)) continue;
        const int rr = flash_ops.read_raw(abs_block(p, old), pg + i, 1, rec, NAND_XFER_RECORD);
        if ((rr < 0 && rr != -2) || !old_ok(pg + i, rec)) {
          nftl_bb_add(p, old);
          ++p->failed_reads;
          return NAND_OP_READ_ER;
        }
      }
    }
    // In page order: copy-backs one by one, the other pages in runs.
    uint32_t i = 0;
    while (i < pages) {
      if (copy[pg + i]) {
        const int r = flash_ops.copy_page(abs_block(p, old), pg + i, abs_block(p, dst));
        if (r < 0) {
          ++p->failed_writes;
          nftl_bb_add(p, dst);
          return r;
        }
        ++i;
        continue;
      }
      uint32_t j = i;
      while (j < pages && !copy[pg + j]) ++j;
      const uint32_t seq = p->seq++;
      for (uint32_t q = i; q < j; ++q) {
        uint8_t* rec = p->work + q * rs;
        for (uint32_t s = 0; s < k; ++s) {
          const uint32_t sn = (pg + q) * k + s;
          uint8_t *data = rec_data(rec, s), *sec = rec_section(p, rec, s);
          if (in_range(sn, s0, n)) {
            memcpy(data, src + (sn - s0) * 512, 512);
            put_section(f, sec, zl, seq, data);
          } else if (ob && used(*ob, sn)) {
            put_section(f, sec, zl, seq, data);
          } else {
            memset(data, 0xff, 512);
            memset(sec, 0xff, 16);
          }
        }
      }
      const int r = flash_ops.program(abs_block(p, dst), pg + i, j - i, p->work + i * rs, NAND_XFER_RECORD);
      if (r < 0) {
        ++p->failed_writes;
        nftl_bb_add(p, dst);
        return r;
      }
      i = j;
    }
    pg = end;
  }
  return 0;
}

void commit(nftl_partition* p, uint32_t lba, uint32_t nb, uint32_t old, uint32_t s0, uint32_t n) {
  nftl_blk& k = p->blk[nb];
  memset(&k, 0, sizeof k);
  if (old != NFTL_NONE) memcpy(k.used, p->blk[old].used, sizeof k.used);
  for (uint32_t s = s0; s < s0 + n; ++s) set_used(k, s);
  k.loaded = 1;
  const uint32_t zb = zone_base(p, lba);
  p->lba_tbl[lba] = static_cast<uint16_t>(nb - zb);
  p->pba_tbl[nb] = static_cast<uint16_t>(lba % p->lblks_per_zone);
  if (old == NFTL_NONE) return;
  p->pba_tbl[old] = NFTL_NONE;
  // A block listed bad is never erased: it keeps its mark.
  if (nftl_bb_listed(p, old)) return;
  // With table snapshots (the FAT drives) the old block is erased later,
  // off the write's path, by the idle work or before the next snapshot;
  // the other partitions have neither and erase it now.
  if (!(p->mode & 1u)) {
    erase_block(p, old);
    return;
  }
  p->blk[old].erased = 0;
  p->erase_due = 1;
}

uint32_t head_first(const nftl_partition* p, const nftl_request* rq) { return rq->page * spp(p) + rq->sector; }
uint32_t head_count(const nftl_partition* p, const nftl_request* rq) {
  return spp(p) * rq->head_pages + rq->head_sectors + rq->head_tail_sectors;
}
uint32_t tail_count(const nftl_partition* p, const nftl_request* rq) {
  return spp(p) * rq->tail_pages + rq->tail_sectors;
}

// Before an operation programs anything: its request, data, block and kind.
void record(nftl_partition* p, const nftl_request* rq, const uint8_t* src, uint32_t old, nftl_op_kind kind) {
  p->op_req[p->depth < NFTL_MAX_DEPTH ? p->depth : NFTL_MAX_DEPTH] = *rq;
  p->op_data = src;
  p->op_old = old;
  p->op_kind = static_cast<uint8_t>(kind);
}

// One copy-on-write attempt of the head (tail) piece of rq: a fresh block
// (in old's bank and plane when there is an old block) receives the new
// sectors and old's others; then the tables move and old is erased. 0, -11
// without a free block, or the NAND result.
int cow_attempt(nftl_partition* p, const nftl_request* rq, const uint8_t* src, uint32_t old, bool head) {
  const int nb = nftl_search_erased_block_cb(p, rq->lba, old);
  if (nb < 0) return NFTL_ERR_NO_BLOCK;
  const uint32_t b = static_cast<uint32_t>(nb);
  const int r = head ? nftl_write_head_range(p, rq, src, b, old) : nftl_write_tail_range(p, rq, src, b, old);
  if (r == 0) {
    if (head)
      commit(p, rq->lba, b, old, head_first(p, rq), head_count(p, rq));
    else
      commit(p, rq->lba, b, old, 0, tail_count(p, rq));
    return 0;
  }
  p->blk[b].erased = 0;
  // A block that failed to program is listed bad and keeps its state; one
  // that was not programmed because old could not be read is erased again.
  if (r == NAND_OP_READ_ER && !nftl_bb_listed(p, b)) erase_block(p, b);
  return r;
}

// Appends the head (tail) piece into the block that has the logical block.
int inplace_attempt(nftl_partition* p, const nftl_request* rq, const uint8_t* src, uint32_t phys, bool head) {
  const int r =
      head ? nftl_write_head_range(p, rq, src, phys, NFTL_NONE) : nftl_write_tail_range(p, rq, src, phys, NFTL_NONE);
  if (r != 0) return r;
  const uint32_t s0 = head ? head_first(p, rq) : 0, n = head ? head_count(p, rq) : tail_count(p, rq);
  for (uint32_t s = s0; s < s0 + n; ++s) set_used(p->blk[phys], s);
  return 0;
}

// The whole blocks of rq, each into a fresh block; rq->lba and rq->blocks
// follow the blocks written. A failure records the failing block's
// operation (so a redo goes on from there).
int blocks_attempt(nftl_partition* p, nftl_request* rq, const uint8_t* src) {
  while (rq->blocks) {
    const uint32_t lba = rq->lba, old = phys_of(p, lba);
    record(p, rq, src, NFTL_NONE, NFTL_OP_BLOCKS);
    const int nb = nftl_search_erased_block(p, lba);
    if (nb < 0) return NFTL_ERR_NO_BLOCK;
    const uint32_t b = static_cast<uint32_t>(nb);
    const int r = program_block(p, b, lba, 0, spb(p), src, old);
    if (r != 0) {
      p->blk[b].erased = 0;
      return r;
    }
    commit(p, lba, b, old, 0, spb(p));
    ++rq->lba;
    --rq->blocks;
    src += spb(p) * 512;
  }
  return 0;
}

// The piece of a phase: in place when the logical block has a block whose
// target sectors are all unused (and that need not be copied first), else
// by copy-on-write.
int write_piece(nftl_partition* p, nftl_request* rq, const uint8_t* src, bool head) {
  const uint32_t phys = phys_of(p, rq->lba);
  if (phys != NFTL_NONE) {
    const int r = load_block(p, phys);
    if (r < 0) return r;
    const nftl_blk& k = p->blk[phys];
    const uint32_t s0 = head ? head_first(p, rq) : 0, n = head ? head_count(p, rq) : tail_count(p, rq);
    bool free_range = !k.sealed;
    for (uint32_t s = s0; free_range && s < s0 + n; ++s) free_range = !used(k, s);
    if (free_range) return head ? nftl_write_head_inplace(p, rq, src) : nftl_write_tail_inplace(p, rq, src);
  }
  return head ? nftl_write_head_cow(p, rq, src) : nftl_write_tail_cow(p, rq, src);
}

int read_block(nftl_partition* p, uint32_t lba, uint32_t s0, uint32_t n, uint8_t* dst) {
  const uint32_t phys = phys_of(p, lba);
  if (phys == NFTL_NONE) {
    memset(dst, 0xff, n * 512);
    return 0;
  }
  int r = load_block(p, phys);
  if (r < 0) return r;
  const nftl_blk& blk = p->blk[phys];
  const sec_fmt& f = fmt(p);
  const uint32_t k = spp(p), rs = rec_size(p);
  int err = 0;
  uint32_t s = s0;
  while (s < s0 + n) {
    const uint32_t pg = s / k;
    uint32_t end = pg + 1;
    while (end < ppb(p) && end - pg < run_pages(p) && end * k < s0 + n) ++end;
    bool need = false;
    for (uint32_t x = s; x < end * k && x < s0 + n; ++x) need = need || used(blk, x);
    if (need) {
      r = ftl_read_pages(p->start_ftl_block, phys, pg, end - pg, p->work, NAND_XFER_RECORD);
      if (r < 0 && r != -2) return NAND_OP_READ_ER;
    }
    for (; s < end * k && s < s0 + n; ++s) {
      uint8_t* out = dst + (s - s0) * 512;
      if (!used(blk, s)) {
        memset(out, 0xff, 512);
        continue;
      }
      uint8_t* rec = p->work + (s / k - pg) * rs;
      const uint8_t *data = rec_data(rec, s % k), *sec = rec_section(p, rec, s % k);
      if (section_valid(f, sec) && data_ok(f, data, sec)) {
        memcpy(out, data, 512);
        continue;
      }
      // The data is not handed out; the logical block keeps its place.
      memset(out, 0, 512);
      if (!err) {
        printk("%s: nftl_lread (NAND_OP_READ_ER) (lba = %d, pba = %d)", nftl_part_name[p->id], static_cast<int>(lba),
               static_cast<int>(phys));
        ++p->failed_reads;
        nftl_bb_add(p, phys);
      }
      err = NAND_OP_READ_ER;
    }
  }
  return err;
}

bool bad_request(const nftl_partition* p, const void* buf, uint32_t sector, uint32_t count) {
  return !p->initialised || !p->lba_tbl || !nand_is_probed() || !buf || count < 1 ||
         sector + count > p->total_sectors || sector + count < sector;
}

}  // namespace

extern "C" {

int nftl_lread(nftl_partition* p, uint8_t* buf, uint32_t sector, uint32_t count) {
  if (bad_request(p, buf, sector, count)) return NFTL_ERR_BAD_REQUEST;
  p->last_io_ms = now_ms();
  int err = 0;
  while (count) {
    const uint32_t lba = sector / spb(p), s0 = sector % spb(p), n = count < spb(p) - s0 ? count : spb(p) - s0;
    const int r = read_block(p, lba, s0, n, buf);
    if (r == NAND_OP_READ_ER)
      err = r;  // the other sectors are still read
    else if (r < 0)
      return r;
    buf += n * 512;
    sector += n;
    count -= n;
  }
  return err;
}

int nftl_split_request(nftl_partition* p, uint32_t n, uint32_t c, nftl_request* rq) {
  memset(rq, 0, sizeof *rq);
  const uint32_t k = spp(p), pages = ppb(p), per_block = spb(p);
  if (p->spare_layout == 1 || k == 1) {
    rq->page = static_cast<uint16_t>(n % pages);
    rq->lba = n / pages;
    const uint32_t hp = rq->page == 0 ? 0 : (rq->page + c < pages ? c : pages - rq->page);
    rq->head_pages = static_cast<uint16_t>(hp);
    const uint32_t r = c - hp;
    rq->blocks = r / per_block;
    rq->tail_pages = static_cast<uint16_t>(r % per_block);
    return 0;
  }
  rq->sector = static_cast<uint16_t>(n % k);
  rq->page = static_cast<uint16_t>((n / k) % pages);
  rq->lba = n / per_block;
  uint32_t next = rq->page;
  if (rq->sector != 0) {
    rq->head_sectors = static_cast<uint16_t>(k - rq->sector < c ? k - rq->sector : c);
    next = rq->page + 1u;
  }
  uint32_t r = c - rq->head_sectors;
  if (next < pages && next + r / k < pages) {
    rq->head_pages = static_cast<uint16_t>(r / k);
    rq->head_tail_sectors = static_cast<uint16_t>(r % k);
  } else if (next < pages) {
    rq->head_pages = static_cast<uint16_t>(pages - next);
  }
  r -= rq->head_tail_sectors + k * rq->head_pages;
  rq->blocks = r / per_block;
  rq->tail_pages = static_cast<uint16_t>((r / k) % pages);
  rq->tail_sectors = static_cast<uint16_t>(r % k);
  return 0;
}

int nftl_write_head_range(nftl_partition* p, const nftl_request* rq, const uint8_t* src, uint32_t dst, uint32_t old) {
  return program_block(p, dst, rq->lba, head_first(p, rq), head_count(p, rq), src, old);
}

int nftl_write_tail_range(nftl_partition* p, const nftl_request* rq, const uint8_t* src, uint32_t dst, uint32_t old) {
  return program_block(p, dst, rq->lba, 0, tail_count(p, rq), src, old);
}

int nftl_write_head_inplace(nftl_partition* p, nftl_request* rq, const uint8_t* src) {
  const uint32_t phys = phys_of(p, rq->lba);
  record(p, rq, src, phys, NFTL_OP_HEAD_INPLACE);
  const int r = inplace_attempt(p, rq, src, phys, true);
  if (r < 0) return nftl_bad_blk_handler(p, rq, r);
  ++rq->lba;
  return 0;
}

int nftl_write_head_cow(nftl_partition* p, nftl_request* rq, const uint8_t* src) {
  const uint32_t old = phys_of(p, rq->lba);
  record(p, rq, src, old, NFTL_OP_HEAD_COW);
  const int r = cow_attempt(p, rq, src, old, true);
  ++rq->lba;
  return r < 0 ? nftl_bad_blk_handler(p, rq, r) : 0;
}

int nftl_write_blocks(nftl_partition* p, nftl_request* rq, const uint8_t* src) {
  const int r = blocks_attempt(p, rq, src);
  return r < 0 ? nftl_bad_blk_handler(p, rq, r) : 0;
}

int nftl_write_tail_inplace(nftl_partition* p, nftl_request* rq, const uint8_t* src) {
  const uint32_t phys = phys_of(p, rq->lba);
  record(p, rq, src, phys, NFTL_OP_TAIL_INPLACE);
  const int r = inplace_attempt(p, rq, src, phys, false);
  return r < 0 ? nftl_bad_blk_handler(p, rq, r) : 0;
}

int nftl_write_tail_cow(nftl_partition* p, nftl_request* rq, const uint8_t* src) {
  const uint32_t old = phys_of(p, rq->lba);
  record(p, rq, src, old, NFTL_OP_TAIL_COW);
  const int r = cow_attempt(p, rq, src, old, false);
  return r < 0 ? nftl_bad_blk_handler(p, rq, r) : 0;
}

int nftl_redo_operation(nftl_partition* p, nftl_request* rq) {
  const uint8_t* src = p->op_data;
  uint32_t old = p->op_old;
  switch (p->op_kind) {
    case NFTL_OP_HEAD_INPLACE:
    case NFTL_OP_TAIL_INPLACE: {
      // The block failed: the logical block moves with everything it holds
      // (sectors of this write that made it are written again). Further
      // redos repeat the move.
      const bool head = p->op_kind == NFTL_OP_HEAD_INPLACE;
      p->op_kind = head ? NFTL_OP_HEAD_COW : NFTL_OP_TAIL_COW;
      p->blk[old].loaded = 0;
      const int lr = load_block(p, old);
      if (lr < 0) return lr;
      record(p, rq, src, old, static_cast<nftl_op_kind>(p->op_kind));
      const int r = cow_attempt(p, rq, src, old, head);
      if (r == 0 && head) ++rq->lba;
      return r;
    }
    case NFTL_OP_HEAD_COW:
    case NFTL_OP_TAIL_COW: {
      const bool head = p->op_kind == NFTL_OP_HEAD_COW;
      old = phys_of(p, rq->lba);
      record(p, rq, src, old, static_cast<nftl_op_kind>(p->op_kind));
      const int r = cow_attempt(p, rq, src, old, head);
      if (r == 0 && head) ++rq->lba;
      return r;
    }
    case NFTL_OP_BLOCKS: return blocks_attempt(p, rq, src);
    default: return NFTL_ERR_NO_BLOCK;
  }
}

int nftl_bad_blk_handler(nftl_partition* p, nftl_request* rq, int r) {
  const char* name = nftl_part_name[p->id < NFTL_PARTS ? p->id : 0];
  for (;;) {
    ++p->depth;
    ++p->handler_calls;
    if (p->depth > NFTL_MAX_DEPTH) return NFTL_ERR_NO_BLOCK;
    switch (r) {
      case NAND_OP_DRIVER_ER: printk("%s: nftl_bad_blk_handler (NAND_OP_DRIVER_ER)", name); return r;
      // An erase failure that reaches here left the data unwritten: it is
      // reported, not taken for success.
      case NAND_OP_ERASE_ER: printk("%s: nftl_bad_blk_handler (NAND_OP_ERASE_ER)", name); return r;
      case NAND_OP_PROG_ER: printk("%s: nftl_bad_blk_handler (NAND_OP_PROG_ER)", name); break;
      // The block that could not be marked is listed: the data goes
      // elsewhere as after a program failure.
      case NAND_OP_MARK_BBLK_ER: printk("%s: nftl_bad_blk_handler (NAND_OP_MARK_BBLK_ER)", name); break;
      // The logical block keeps its place: its other sectors stay readable.
      case NAND_OP_READ_ER: printk("%s: nftl_bad_blk_handler (NAND_OP_READ_ER)", name); return r;
      case NAND_OP_WP_ER: printk("%s: nftl_bad_blk_handler (NAND_OP_WP_ER)", name); return r;
      case NAND_OP_NOT_READY_ER: printk("%s: nftl_bad_blk_handler (NAND_OP_NOT_READY_ER)", name); return r;
      default: printk("%s: nftl_bad_blk_handler (fatal error)", name); return NFTL_ERR_NO_BLOCK;
    }
    nftl_request* slot = &p->op_req[p->depth - 1];
    r = nftl_redo_operation(p, slot);
    if (r == 0) {
      *rq = *slot;
      return 0;
    }
  }
}

int nftl_lwrite(nftl_partition* p, const uint8_t* buf, uint32_t sector, uint32_t count) {
  if (bad_request(p, buf, sector, count)) return NFTL_ERR_BAD_REQUEST;
  p->last_io_ms = now_ms();
  if ((p->mode & 1u) && p->tchunk_ready && !p->tchunk_open && nftl_validate_next_tchunk(p) != 0)
    printk("%s: nftl_validate_next_tchunk failed", nftl_part_name[p->id]);
  nftl_request rq;
  nftl_split_request(p, sector, count, &rq);
  int r = 0;
  if (rq.head_sectors || rq.head_pages || rq.head_tail_sectors) {
    p->depth = 0;
    const uint32_t n = head_count(p, &rq);
    r = write_piece(p, &rq, buf, true);
    if (r < 0) return r;
    buf += n * 512;
  }
  if (rq.blocks) {
    p->depth = 0;
    const uint32_t n = rq.blocks * spb(p);
    r = nftl_write_blocks(p, &rq, buf);
    if (r < 0) return r;
    buf += n * 512;
  }
  if (rq.tail_pages || rq.tail_sectors) {
    p->depth = 0;
    r = write_piece(p, &rq, buf, false);
  }
  return r;
}

int nftl_reclaim_bad_block(nftl_partition* p, uint32_t mask) {
  if (!p->initialised) {
    const int r = nftl_init(p, 0);
    if (r < 0) return r;
  }
  uint32_t copy[NFTL_BB_MAX];
  const uint32_t n = p->nbb;
  memcpy(copy, p->bb_list, n * 4);
  p->nbb = 0;
  memset(p->bb_list, 0xff, 4096);
  uint8_t* w = p->work;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t b = copy[i], ab = abs_block(p, b);
    const int t = nftl_check_bad_blk(p, b);
    if (t == 0) continue;
    if (!(static_cast<uint32_t>(t) & mask)) {
      nftl_bb_add(p, b);
      continue;
    }
    // Erase, program zeros into main and spare areas, read back, erase.
    bool ok = flash_ops.erase_raw(ab) == 0;
    const uint32_t run = run_pages(p);
    for (uint32_t pg = 0; ok && pg < ppb(p); pg += run) {
      memset(w, 0, run * rec_size(p));
      ok = flash_ops.program_raw(ab, pg, run, w, NAND_XFER_RECORD) == 0 &&
           flash_ops.read_raw(ab, pg, run, w, NAND_XFER_MAIN) >= 0;
      for (uint32_t j = 0; ok && j < run * p->page_size; ++j) ok = w[j] == 0;
    }
    ok = ok && flash_ops.erase_raw(ab) == 0;
    if (ok) {
      memset(&p->blk[b], 0, sizeof p->blk[b]);
      p->blk[b].loaded = p->blk[b].erased = 1;
      continue;
    }
    if (nftl_makr_bad_blk(p, b) != 0) {
      printk("%s: nftl_makr_bad_blk failure!", nftl_part_name[p->id]);
      nftl_bb_add(p, b);
    }
  }
  return 0;
}

namespace {

// The next free, unlisted block that may not be blank, in the order the
// free-block search will meet them (each zone from its cursor on), or -1.
int next_not_blank(const nftl_partition* p) {
  for (uint32_t z = 0; z < p->total_zones; ++z) {
    const uint32_t lo = z * p->pblks_per_zone;
    const uint32_t c = p->zone_cursor[z] < lo || p->zone_cursor[z] >= lo + p->pblks_per_zone ? lo : p->zone_cursor[z];
    for (uint32_t i = 0; i < p->pblks_per_zone; ++i) {
      const uint32_t b = lo + (c - lo + i) % p->pblks_per_zone;
      if (b < p->ftl_blocks && p->pba_tbl[b] == NFTL_NONE && !p->blk[b].erased && !nftl_bb_listed(p, b))
        return static_cast<int>(b);
    }
  }
  return -1;
}

// A complete table snapshot stands on the flash (stored, no write since).
bool snapshot_stands(const nftl_partition* p) { return (p->mode & 1u) && p->tchunk_ready && !p->tchunk_open; }

}  // namespace

int nftl_erase_ahead(nftl_partition* p, uint32_t idle_ms) {
  if (!p->initialised || !p->pba_tbl || !p->erase_due || snapshot_stands(p)) return 0;
  if (now_ms() - p->last_io_ms < idle_ms) return 0;
  const int b = next_not_blank(p);
  if (b < 0) {
    p->erase_due = 0;
    return 0;
  }
  erase_block(p, static_cast<uint32_t>(b));  // a failure lists the block
  return 1;
}

int nftl_erase_free_blocks(nftl_partition* p) {
  if (!p->initialised || !p->pba_tbl) return 0;
  int r = 0;
  // A failed erase lists the block, so each block comes once (the bound
  // holds with a full bad-block list too).
  for (uint32_t n = 0; n < p->ftl_blocks; ++n) {
    const int b = next_not_blank(p);
    if (b < 0) break;
    const int e = erase_block(p, static_cast<uint32_t>(b));
    if (e < 0) r = e;
  }
  p->erase_due = 0;
  return r;
}

int nftl_check_unused_sectors(nftl_partition* p, nftl_report* rep, uint32_t cap) {
  if (!p->initialised) {
    const int r = nftl_init(p, 0);
    if (r < 0) return r;
  }
  uint32_t found = 0;
  for (uint32_t b = 0; b < p->ftl_blocks; ++b) {
    if (nftl_bb_listed(p, b)) continue;
    const int r = load_block(p, b);
    if (r < 0) return r;
    for (uint32_t pg = 0; pg < ppb(p); ++pg) {
      bool any = false;
      for (uint32_t s = 0; s < spp(p); ++s) any = any || !used(p->blk[b], pg * spp(p) + s);
      if (!any) continue;
      if (flash_ops.read_raw(abs_block(p, b), pg, 1, p->work, NAND_XFER_MAIN) < 0) return -1;
      for (uint32_t s = 0; s < spp(p); ++s) {
        if (used(p->blk[b], pg * spp(p) + s)) continue;
        bool blank = true;
        for (uint32_t i = 0; blank && i < 512; ++i) blank = p->work[512 * s + i] == 0xff;
        if (blank) continue;
        if (rep && found < cap)
          rep[found] = {static_cast<uint16_t>(b), static_cast<uint16_t>(pg), static_cast<uint16_t>(s)};
        ++found;
      }
    }
  }
  return static_cast<int>(found);
}

}  // extern "C"
