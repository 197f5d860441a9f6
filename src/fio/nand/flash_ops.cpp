// Flash page operations, SLC NAND implementation (see flash_ops.h).
#include "src/fio/nand/flash_ops.h"

#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/scardmgr.h"
#include "src/fio/nand/nand.h"

namespace {

// Drives the SLC NAND in page and sector units and fills the flash_ops table through which callers
// reach it. Public calls take the mutex in g_slc, run an unlocked helper (read_one_, program_one_,
// erase_, is_bad_, mark_bad_), unlock, and mostly hand the result to fail() for logging. The
// helpers turn block and page into a byte address, call the nand_tsr_* driver and, when asked,
// mark a failing block bad. slcnand_init must run before partial-page main-area transfers and
// read-and-program copies, since both use the shared bounce buffer. flash_ops_select installs
// either these functions or stubs.
struct slc_state {
  ID mtx;
  uint8_t initialised;
  uint8_t* bounce;  // one page record, 8-byte aligned
  void* bounce_raw;
  uint32_t errors;
  int last_error;
} g_slc;

// Does nothing until slcnand_init has created the mutex, and again after slcnand_deinit. The
// helpers with a trailing underscore never take it, so they can call each other while a public
// function holds it.
void lock() {
  if (g_slc.mtx > 0) loc_mtx(g_slc.mtx);
}
void unlock() {
  if (g_slc.mtx > 0) unl_mtx(g_slc.mtx);
}

nand_device* dev() { return nand_get_dev(); }

// Records a failure in the layer's error log and in card-manager slot 0's.
int fail(int code) {
  if (code < 0) {
    ++g_slc.errors;
    g_slc.last_error = code;
    const char* t = nand_strerror(code);
    printk("slcnand: %s (%d)", t ? t : "?", code);
    // The callers unlock before they call fail(), so this card-manager call runs without the layer
    // mutex held.
    scardmgr_log_event(0, code, t ? t : "");  // the internal drive's error log (slot 0)
  }
  return code;
}

uint64_t page_addr(uint32_t block, uint32_t page) {
  const nand_device* d = dev();
  // The cast comes before the multiplication so that the product is formed in 64 bits. With 64
  // pages of 2048 bytes, block 40000 page 0 is at 5242880000, beyond 32 bits; callers pass it on
  // as high word 1 and low word 947912704.
  return (static_cast<uint64_t>(block) * d->pages_per_block + page) * d->page_size;
}

// Whole records use the same spare mode as main data with check bytes. Plain main, plain spare and
// raw records fall through to 0.
uint32_t spare_mode_of(uint32_t type) {
  switch (type) {
    case NAND_XFER_MAIN_ECC:
    case NAND_XFER_RECORD: return 2;
    case NAND_XFER_SPARE_CHK: return 1;
    default: return 0;
  }
}

int mark_bad_(uint32_t block, uint8_t marker);

// Status check after a program or erase: the chip's fail, ready and
// write-protect bits.
int check_status(uint32_t block, int fail_code) {
  uint32_t st = 0;
  if (nand_tsr_get_status(dev(), &st) != 0) return NAND_OP_DRIVER_ER;
  // Tested before the fail bit, so an operation refused by write protection does not get a block
  // marked bad.
  if (!(st & NAND_STATUS_NOT_WP)) return NAND_OP_WP_ER;
  if (st & NAND_STATUS_FAIL) {
    if (block != 0xffffffffu && mark_bad_(block, 0) < 0) return NAND_OP_MARK_BBLK_ER;
    return fail_code;
  }
  if (!(st & NAND_STATUS_READY)) return NAND_OP_NOT_READY_ER;
  return 0;
}

// One transfer inside one block, without the layer lock.
int read_one_(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf, uint32_t type, bool mark) {
  uint32_t hi, lo;
  const uint64_t a = page_addr(block, page);
  hi = static_cast<uint32_t>(a >> 32);
  lo = static_cast<uint32_t>(a);
  // The length follows the transfer type: four pages of NAND_XFER_SPARE with 64-byte spares ask
  // for 256 bytes.
  const int r = nand_tsr_read(dev(), hi, lo, buf, pages * slcnand_unit(type), type, spare_mode_of(type), 1);
  // Only -2 condemns the block; other negative results are reported as driver errors and leave its
  // marks alone. With mark false nothing is written, which is_bad_ relies on because mark_bad_
  // itself calls it.
  if (r == -2) {
    if (!mark) return NAND_OP_READ_ER;
    return mark_bad_(block, 0) < 0 ? NAND_OP_MARK_BBLK_ER : NAND_OP_READ_ER;
  }
  return r < 0 ? NAND_OP_DRIVER_ER : 0;
}

int program_one_(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t type, bool mark) {
  const uint64_t a = page_addr(block, page);
  const int r = nand_tsr_program(dev(), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), buf,
                                 pages * slcnand_unit(type), type, spare_mode_of(type), 1);
  if (r < 0) return NAND_OP_DRIVER_ER;
  // A transfer the driver accepted can still have failed in the chip, so the status decides the
  // result. Without mark, the block number is replaced by the "do not mark" value.
  return check_status(mark ? block : 0xffffffffu, NAND_OP_PROG_ER);
}

int erase_(uint32_t block, bool mark) {
  // The address of page 0 stands for the whole block.
  const uint64_t a = page_addr(block, 0);
  if (nand_tsr_erase(dev(), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), 1) < 0) return NAND_OP_DRIVER_ER;
  return check_status(mark ? block : 0xffffffffu, NAND_OP_ERASE_ER);
}

int is_bad_(uint32_t block) {
  const nand_device* d = dev();
  uint8_t sp[4 * 64];
  // Must precede the read: sp holds four spares of at most 64 bytes, and the mark position is
  // known only for these two sizes.
  if (d->spare_size != 16 && d->spare_size != 64) {
    printk("Unknown spare size, treat this block as bad block");
    return SLC_BAD_UNKNOWN;
  }
  // The spares of pages 0 to 3 come in one transfer. An unreadable block is reported like one with
  // an initial mark, so callers keep away from it.
  if (read_one_(block, 0, 4, sp, NAND_XFER_SPARE, false) < 0) {
    printk("slcnand_read failed, treat this block as bad block");
    return SLC_BAD_INITIAL;
  }
  const uint32_t at = d->spare_size == 16 ? 5 : 0;
  // The lowest marked page decides, so a block with both kinds of mark counts as initial. With
  // 64-byte spares page 2 is tested at byte 128; with 16-byte spares page 1 is tested at byte 21.
  for (uint32_t p = 0; p < 4; ++p)
    if (sp[p * d->spare_size + at] != 0xff) return p < 2 ? SLC_BAD_INITIAL : SLC_BAD_LATE;
  return SLC_GOOD;
}

int mark_bad_(uint32_t block, uint8_t marker) {
  const nand_device* d = dev();
  uint8_t sp[4 * 64];
  // Programming can only clear bits, so 0xff leaves the stored byte as it is. Pages 0 and 1 stay
  // all 0xff, which keeps the initial mark distinguishable from a later one.
  memset(sp, 0xff, sizeof sp);
  for (uint32_t p = 2; p < 4; ++p) {
    if (d->spare_size == 16)
      sp[p * 16 + 5] = marker;
    else
      for (uint32_t s = 0; s < 4; ++s) sp[p * 64 + 16 * s] = marker;
  }
  // The program result is dropped on purpose: what counts is whether the block reads as bad
  // afterwards. A marker of 0xff on an unmarked block therefore gives -1.
  program_one_(block, 0, 4, sp, NAND_XFER_SPARE, false);
  return is_bad_(block) == SLC_GOOD ? -1 : 0;
}

// Page transfers across blocks: the rest of the first block, whole blocks,
// then the pages of the last one; the first failure ends it.
template <class Fn>
int across_blocks(uint32_t block, uint32_t page, uint32_t pages, uint32_t unit, Fn one) {
  const uint32_t ppb = dev()->pages_per_block;
  while (pages) {
    // With 64 pages per block, 10 pages from page 60 become 4 pages here and 6 from page 0 of the
    // next block. page must not exceed pages_per_block, as the subtraction is unsigned.
    const uint32_t n = pages < ppb - page ? pages : ppb - page;
    const int r = one(block, page, n);
    if (r < 0) return r;
    pages -= n;
    ++block;
    page = 0;
    (void)unit;
  }
  return 0;
}

// Moves sectors to or from flash; a non-null src selects programming, otherwise buf is filled. The
// arithmetic takes four sectors to a page and 64 pages to a block. Seven sectors from sector 2 run
// as two sectors of the first page, one whole page, then one sector of the last page.
int sector_op_(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, uint8_t* buf, const uint8_t* src,
               uint32_t type) {
  const bool spare = type == NAND_XFER_SPARE || type == NAND_XFER_SPARE_CHK;
  const uint32_t unit = spare ? 16 : 512;  // bytes of one sector in the caller's buffer
  const uint32_t page_bytes = 4 * unit;
  uint8_t local[64];
  // Four 16-byte spare parts fit on the stack; main data needs the shared bounce buffer, so the
  // caller must hold the lock.
  uint8_t* pbuf = spare ? local : g_slc.bounce;
  sector &= 3;
  int r = 0;
  while (count && r == 0) {
    // Both branches below advance page, so the step into the next block is made here, and only
    // when sectors remain.
    if (page == 64) page = 0, ++block;
    if (sector == 0 && count >= 4) {
      // Whole pages go straight between the caller's buffer and the flash, as many at once as the
      // block still has.
      const uint32_t pages = count / 4 < 64 - page ? count / 4 : 64 - page;
      r = src ? program_one_(block, page, pages, src, type, true) : read_one_(block, page, pages, buf, type, true);
      const uint32_t bytes = pages * page_bytes;
      if (src)
        src += bytes;
      else
        buf += bytes;
      count -= 4 * pages;
      page += pages;
      continue;
    }
    const uint32_t n = count < 4 - sector ? count : 4 - sector;
    if (src) {
      // The sectors the caller did not supply go out as 0xff.
      memset(pbuf, 0xff, page_bytes);
      memcpy(pbuf + sector * unit, src, n * unit);
      r = program_one_(block, page, 1, pbuf, type, true);
      src += n * unit;
    } else {
      r = read_one_(block, page, 1, pbuf, type, true);
      // After a failed read the caller's buffer is left untouched for this page, and the loop
      // condition then ends the transfer.
      if (r == 0) memcpy(buf, pbuf + sector * unit, n * unit);
      buf += n * unit;
    }
    count -= n;
    // Only the first page can start at a later sector.
    sector = 0;
    ++page;
  }
  return r;
}

int stub(void) { return -1; }

}  // namespace

extern "C" {

flash_ops_t flash_ops;

// Zeroes the state without releasing the mutex or bounce buffer; slcnand_deinit does that. It also
// clears the set_mark entry that flash_ops_select would otherwise carry over.
void flash_ops_reset_state(void) {
  memset(&g_slc, 0, sizeof g_slc);
  memset(&flash_ops, 0, sizeof flash_ops);
}

// Callers step their buffers by this value, so it must agree with what the driver transfers per
// page: with 2048 + 64 byte pages a record takes 2112.
uint32_t slcnand_unit(uint32_t type) {
  const nand_device* d = dev();
  switch (type) {
    case NAND_XFER_SPARE:
    case NAND_XFER_SPARE_CHK: return d->spare_size;
    case NAND_XFER_RECORD:
    case NAND_XFER_RECORD_RAW: return d->page_size + d->spare_size;
    default: return d->page_size;
  }
}

uint32_t slcnand_error_count(void) { return g_slc.errors; }
int slcnand_last_error(void) { return g_slc.last_error; }

int slcnand_init(void) {
  // A repeated call keeps the existing buffer and mutex.
  if (g_slc.initialised) return 0;
  void *a = nullptr, *raw = nullptr;
  // Room for one record of a 2048-byte page and its 64-byte spare.
  if (get_align_buf(&a, &raw, 2048 + 64, 8, ALIGN_BUF_POOL_GENERAL) < 0) return -1;
  const T_CMTX c = {TA_TFIFO, 0};
  const ER_ID id = acre_mtx(&c);
  if (id <= 0) {
    // Nothing has been stored in g_slc yet, so a failed start leaves it unchanged and can be
    // retried.
    rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
    return -1;
  }
  g_slc.bounce = static_cast<uint8_t*>(a);
  g_slc.bounce_raw = raw;
  g_slc.mtx = id;
  g_slc.initialised = 1;
  return 0;
}

// Tries both releases even if the first fails, then clears the state. A second call finds nothing
// to release and returns 0.
int slcnand_deinit(void) {
  int r = 0;
  if (g_slc.bounce_raw && rel_align_buf(g_slc.bounce_raw, ALIGN_BUF_POOL_GENERAL) < 0) r = -1;
  if (g_slc.mtx > 0 && del_mtx(g_slc.mtx) != E_OK) r = -1;
  const uint32_t errors = g_slc.errors;
  memset(&g_slc, 0, sizeof g_slc);
  // The failure count outlives a restart of the layer; the last code does not.
  g_slc.errors = errors;
  return r;
}

int slcnand_is_bad_block(uint32_t block) {
  lock();
  // The SLC_* result goes back directly, not through fail(), so a bad block is not counted as a
  // failure.
  const int r = is_bad_(block);
  unlock();
  return r;
}

int slcnand_set_mark(uint32_t block, uint8_t marker) {
  lock();
  const int r = mark_bad_(block, marker);
  unlock();
  return r;
}

int slcnand_mark_bad_block(uint32_t block) { return slcnand_set_mark(block, 0); }

int slcnand_read_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, uint8_t* buf, uint32_t type) {
  lock();
  const int r = sector_op_(block, page, sector, count, buf, nullptr, type);
  unlock();
  return fail(r == -2 ? NAND_OP_READ_ER : r);
}

int slcnand_write_sectors(uint32_t block, uint32_t page, uint32_t sector, uint32_t count, const uint8_t* buf,
                          uint32_t type) {
  lock();
  const int r = sector_op_(block, page, sector, count, nullptr, buf, type);
  unlock();
  return fail(r);
}

int slcnand_read(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf, uint32_t type) {
  const uint32_t unit = slcnand_unit(type);
  lock();
  const int r = across_blocks(block, page, pages, unit, [&](uint32_t b, uint32_t p, uint32_t n) {
    const int rr = read_one_(b, p, n, buf, type, true);
    // Advances the caller's pointer so that the next block's part follows directly after this one.
    buf += n * unit;
    return rr;
  });
  unlock();
  return fail(r);
}

int slcnand_program(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t type) {
  const uint32_t unit = slcnand_unit(type);
  lock();
  const int r = across_blocks(block, page, pages, unit, [&](uint32_t b, uint32_t p, uint32_t n) {
    const int rr = program_one_(b, p, n, buf, type, true);
    buf += n * unit;
    return rr;
  });
  unlock();
  return fail(r);
}

int slcnand_erase(uint32_t block) {
  lock();
  const int r = erase_(block, true);
  unlock();
  return fail(r);
}

// Returns the driver's own result: no NAND_OP_* translation, no bad-block marking and no entry in
// the error log. The pages go out as one transfer, not split at block ends.
int slcnand_read_raw(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf, uint32_t type) {
  const uint64_t a = page_addr(block, page);
  lock();
  const int r = nand_tsr_read(dev(), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), buf,
                              pages * slcnand_unit(type), type, spare_mode_of(type), 1);
  unlock();
  return r;
}

int slcnand_program_raw(uint32_t block, uint32_t page, uint32_t pages, const uint8_t* buf, uint32_t type) {
  lock();
  // A failure is logged but the block is not marked bad.
  const int r = program_one_(block, page, pages, buf, type, false);
  unlock();
  return fail(r);
}

int slcnand_erase_raw(uint32_t block) {
  lock();
  const int r = erase_(block, false);
  unlock();
  return fail(r);
}

int slcnand_copyback_possible(uint32_t src_block, uint32_t dst_block) {
  const nand_device* d = dev();
  if (!d) return 0;
  // The mask with bpb - 1 works for a power of two. With 1024 blocks per bank and plane mask 1, 10
  // to 12 qualifies, 10 to 11 differs in plane, and 1022 to 1024 crosses banks. A plane mask of 0
  // rules copy-back out.
  const uint32_t bpb = d->geometry[2] ? d->geometry[2] : 1;
  const bool same_plane =
      d->plane_mask && ((src_block & (bpb - 1) & d->plane_mask) == (dst_block & (bpb - 1) & d->plane_mask));
  return d->copyback && src_block / bpb == dst_block / bpb && same_plane;
}

// A copy-back moves the page as stored (its check bytes with it); the
// caller makes sure the source reads back exactly where that matters.
int slcnand_copy_page(uint32_t src_block, uint32_t page, uint32_t dst_block) {
  const nand_device* d = dev();
  lock();
  int r;
  if (slcnand_copyback_possible(src_block, dst_block)) {
    const uint64_t a = page_addr(src_block, page);
    r = nand_tsr_copyback(const_cast<nand_device*>(d), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a),
                          static_cast<uint32_t>(page_addr(dst_block, page)), 1);
    // Copy-back is also a program, so a failure reported by the chip marks the destination block.
    r = r < 0 ? NAND_OP_DRIVER_ER : check_status(dst_block, NAND_OP_PROG_ER);
  } else {
    // Main and spare travel together through the bounce buffer, which the lock protects until the
    // program is done. An uncorrectable read marks the source block, and the destination is then
    // not programmed.
    r = read_one_(src_block, page, 1, g_slc.bounce, NAND_XFER_RECORD, true);
    if (r == 0) r = program_one_(dst_block, page, 1, g_slc.bounce, NAND_XFER_RECORD, true);
  }
  unlock();
  return fail(r);
}

int slcnand_reset(void) {
  if (nand_tsr_reset(dev()) != 0) {
    printk("slcnand_reset failed");
    return -1;
  }
  return 0;
}

int slcnand_read_status(uint32_t bank, uint32_t* status) {
  const nand_device* d = dev();
  // The first byte of the bank selects the chip: with 1024 blocks of 64 pages of 2048 bytes, bank
  // 1 starts at 134217728.
  const uint64_t a = static_cast<uint64_t>(bank) * d->geometry[2] * d->pages_per_block * d->page_size;
  return nand_tsr_read_status(dev(), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), status);
}

int flash_read_status(uint32_t* status, uint32_t block) {
  const nand_device* d = dev();
  if (!flash_ops.read_status || !status || !d) return -1;
  // Turns the block into its bank: with 1024 blocks per bank, block 1500 is in bank 1. A zero
  // geometry entry counts as 1 to avoid dividing by zero.
  const uint32_t bpb = d->geometry[2] ? d->geometry[2] : 1;
  return flash_ops.read_status(block / bpb, status) < 0 ? -1 : 0;
}

int flash_burst_read(uint32_t block, uint32_t blocks, uint32_t pages_in_blk, uint8_t* buf) {
  const nand_device* d = dev();
  if (!flash_ops.read || !d) return -1;
  for (uint32_t i = 0; i < blocks; ++i) {
    // Each block has a fixed place in buf: with 2 pages and 64-byte spares the fourth block starts
    // at byte 384. A failure ends the loop, leaving the spares already read in place.
    const int r = flash_ops.read(block + i, 0, pages_in_blk, buf + i * pages_in_blk * d->spare_size, NAND_XFER_SPARE);
    if (r < 0) return r;
  }
  return 0;
}

int slcnand_read_id(uint32_t bank, uint32_t* id) {
  const nand_device* d = dev();
  const uint64_t a = static_cast<uint64_t>(bank) * d->geometry[2] * d->pages_per_block * d->page_size;
  return nand_tsr_read_id(dev(), static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), id);
}

}  // extern "C"

namespace {

// The p_ functions take blocks relative to a partition and add its start s; they do not check the
// partition's end.
int p_read_sectors(uint32_t s, uint32_t b, uint32_t p, uint32_t sec, uint32_t n, uint8_t* buf, uint32_t t) {
  return slcnand_read_sectors(s + b, p, sec, n, buf, t);
}
int p_write_sectors(uint32_t s, uint32_t b, uint32_t p, uint32_t sec, uint32_t n, const uint8_t* buf, uint32_t t) {
  return slcnand_write_sectors(s + b, p, sec, n, buf, t);
}
int p_read(uint32_t s, uint32_t b, uint32_t p, uint32_t n, uint8_t* buf, uint32_t t) {
  lock();
  // One transfer within one block: unlike slcnand_read it does not run on into the next, so p + n
  // must stay within the block.
  const int r = read_one_(s + b, p, n, buf, t, true);
  unlock();
  return fail(r);
}
int p_program(uint32_t s, uint32_t b, uint32_t p, uint32_t n, const uint8_t* buf, uint32_t t) {
  lock();
  const int r = program_one_(s + b, p, n, buf, t, true);
  unlock();
  return fail(r);
}
int p_erase(uint32_t s, uint32_t b) { return slcnand_erase(s + b); }
// Both blocks are relative to the same partition start.
int p_copy_page(uint32_t s, uint32_t sb, uint32_t p, uint32_t db) { return slcnand_copy_page(s + sb, p, s + db); }

// Stubs of a system that does not boot from NAND.
int st_u(uint32_t) { return -1; }
// One stub per signature, since the table's function pointer types must match exactly; entries
// with equal signatures share one.
int st_sec(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t) { return -1; }
int st_wsec(uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t) { return -1; }
int st_pg(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t) { return -1; }
int st_wpg(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t) { return -1; }
int st_multi(uint32_t, uint32_t, uint32_t, uint8_t*) { return -1; }
int st_copy(uint32_t, uint32_t, uint32_t) { return -1; }
int st_bank(uint32_t, uint32_t*) { return -1; }
int st_psec(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t) { return -1; }
int st_pwsec(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t) { return -1; }
int st_ppg(uint32_t, uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t) { return -1; }
int st_pwpg(uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t) { return -1; }
int st_perase(uint32_t, uint32_t) { return -1; }
int st_pcopy(uint32_t, uint32_t, uint32_t, uint32_t) { return -1; }

}  // namespace

// Only fills the table; the caller still has to run its init entry.
extern "C" void flash_ops_select(uint32_t kind) {
  if (kind == FLASH_BOOT_NAND) {
    // The initialisers are matched by position to the members of flash_ops_t. Several neighbours
    // share a signature, so a swapped pair would still compile. read_spare_multi answers -1 even
    // here.
    flash_ops = flash_ops_t{slcnand_init,
                            slcnand_deinit,
                            slcnand_is_bad_block,
                            slcnand_set_mark,
                            slcnand_mark_bad_block,
                            slcnand_read_sectors,
                            slcnand_write_sectors,
                            slcnand_read,
                            slcnand_program,
                            slcnand_erase,
                            slcnand_read_raw,
                            st_multi,
                            slcnand_program_raw,
                            slcnand_erase_raw,
                            slcnand_copy_page,
                            slcnand_reset,
                            slcnand_read_status,
                            slcnand_read_id,
                            p_read_sectors,
                            p_write_sectors,
                            p_read,
                            p_program,
                            p_erase,
                            p_copy_page};
    return;
  }
  // Read before the assignment overwrites the table. After a NAND selection this keeps
  // slcnand_set_mark installed; on a cleared table it stays null, which flash_set_bad_marker
  // answers with -1.
  const auto keep = flash_ops.set_mark;
  flash_ops = flash_ops_t{stub,    stub,    st_u,    keep,     st_u,   st_sec,  st_wsec,   st_pg,
                          st_wpg,  st_u,    st_pg,   st_multi, st_wpg, st_u,    st_copy,   stub,
                          st_bank, st_bank, st_psec, st_pwsec, st_ppg, st_pwpg, st_perase, st_pcopy};
}
