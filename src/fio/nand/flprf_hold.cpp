// The NAND block driver: the run of a translation block held back (see
// flprf_drv.h).
//
// The translation layer moves a logical block whenever a write lands on
// sectors it already holds: the block's other used pages are copied into a
// fresh block. A file written in pieces smaller than a block over the
// clusters of a deleted file (photos where a movie was, a computer's copy
// over USB onto a used drive) so copies each block twice over: the first
// piece copies the stale rest, the next piece copies the first back. The
// driver therefore keeps the last piece of a large data write that stops
// short of its block's end, and writes it together with the pieces that
// continue it once they reach the block's end: one request of the whole
// block, which moves the block without copying anything.
//
// The flash sees every write in the order given: whatever is written,
// read from a sector the held run does not cover, or flushed, the held run
// goes first; reads of held sectors return them. Only data pieces are
// held: at least as long as the FAT kit's largest cache write-back and in
// the volume's data area, so that the last write of a file-system
// operation (its FAT, directory or boot sector) always reaches the flash
// before the operation returns. The held run is written when the medium
// has been idle for a second (the flusher), at power-off, before the
// partition is unmounted or formatted, and by the card manager's flush.
//
// A run that completes its block is written behind the caller's back: it
// moves to the second buffer of the pair and is posted to the flusher task,
// and the caller goes on (a computer's next command arrives over USB while
// the flash programs the block). Order is kept all the same: whoever needs
// the flash next (a read, a write that is not a continuation, the next
// completed block, a flush) first waits for that write, or writes it itself
// when the flusher has not taken it yet; a failure of that write is
// reported to that next caller.
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/nand/flprf_drv.h"
#include "src/fio/nand/nftl.h"

namespace {

// Shortest write held: longer than any write-back of the kit's caches.
uint32_t hold_min(const flprf_drv& d) {
  uint32_t m = d.cache.fat_pages > d.cache.data_pages ? d.cache.fat_pages : d.cache.data_pages;
  if (m < 16) m = 16;
  return m + 1;
}

// First sector of the volume's data area (after its FATs and FAT12/16 root
// directory), from the boot-sector copy; 0xffffffff without a FAT volume.
uint32_t data_area(const flprf_drv& d) {
  const uint8_t* b = d.boot;
  if (d.partition_type == 0 || b[510] != 0x55 || b[511] != 0xaa || load_le16(b + 11) != 512) return 0xffffffffu;
  const uint32_t fatsz = load_le16(b + 22) ? load_le16(b + 22) : load_le32(b + 36);
  return load_le32(b + 28) + load_le16(b + 14) + b[16] * fatsz + (load_le16(b + 17) * 32u + 511u) / 512u;
}

void lock(const flprf_drv& d) {
  if (d.hold_lock > 0) loc_mtx(d.hold_lock);
}
void unlock(const flprf_drv& d) {
  if (d.hold_lock > 0) unl_mtx(d.hold_lock);
}

// Sectors of a translation block of the partition (0 when not mounted).
uint32_t block_sectors(int i) {
  const nftl_partition* p = nftl_get_partition(flprf_part_of(i));
  return p && p->initialised ? p->sectors_per_block : 0;
}

// The run handed to the flusher, when nobody has taken it yet: it is
// taken by the caller.
bool claim_behind(flprf_drv& d) {
  loc_cpu();
  const bool mine = d.behind.state == 1;
  if (mine) d.behind.state = 2;
  unl_cpu();
  return mine;
}

void write_behind(int i, flprf_drv& d) {
  if (nftl_api_write(flprf_part_of(i), d.behind.buf, d.behind.first, d.behind.count) != 0) d.behind.failed = 1;
  d.behind.req.count = 0;  // a request still queued is withdrawn
  d.behind.state = 0;
  if (d.behind.flag > 0) set_flg(d.behind.flag, 1);
}

// The flash is ours once the run written behind is on it; 0, or -1 when
// that write failed (reported once).
int wait_behind(int i, flprf_drv& d) {
  if (claim_behind(d)) write_behind(i, d);
  while (d.behind.state != 0) {
    FLGPTN p = 0;
    if (d.behind.flag <= 0 || wai_flg(d.behind.flag, 1, TWF_ORW, &p) != E_OK) break;
  }
  if (!d.behind.failed) return 0;
  d.behind.failed = 0;
  return -1;
}

// The buffers of one block, taken at the first write that can use them:
// the held run's and the one written behind (without the second, every
// completed block is written by its caller).
bool have_buffer(int i, flprf_drv& d, uint32_t spb) {
  if (d.hold_buf && d.hold_spb == spb) return true;
  if (d.hold_no_buffer) return false;
  if (wait_behind(i, d) != 0) d.behind.failed = 1;  // its buffer goes; its failure stays to be told
  if (d.hold_raw) rel_align_buf(d.hold_raw, ALIGN_BUF_POOL_GENERAL);
  if (d.behind.raw) rel_align_buf(d.behind.raw, ALIGN_BUF_POOL_GENERAL);
  d.hold_buf = d.behind.buf = nullptr;
  d.hold_raw = d.behind.raw = nullptr;
  void* b = nullptr;
  if (get_align_buf(&b, &d.hold_raw, spb * 512u, 8, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("fl%dprf: no buffer for a block's pieces, they are written as they come", i + 1);
    d.hold_raw = nullptr;
    d.hold_no_buffer = 1;
    return false;
  }
  d.hold_buf = static_cast<uint8_t*>(b);
  d.hold_spb = spb;
  if (get_align_buf(&b, &d.behind.raw, spb * 512u, 8, ALIGN_BUF_POOL_GENERAL) == 0)
    d.behind.buf = static_cast<uint8_t*>(b);
  else
    d.behind.raw = nullptr;
  return true;
}

// The held run reached its block's end (lock held): it goes to the flusher
// from the second buffer, the first takes the next run. Without that
// buffer or the flusher's queue it is written now. 0 or -1 (this write,
// or the one behind it that failed).
int hand_off(int i, flprf_drv& d) {
  int rc = wait_behind(i, d);
  const uint32_t first = d.hold_first, count = d.hold_count;
  d.hold_count = 0;
  if (!d.behind.buf || d.behind.flag <= 0) {
    if (nftl_api_write(flprf_part_of(i), d.hold_buf, first, count) != 0) rc = -1;
    return rc;
  }
  uint8_t* const full = d.hold_buf;
  void* const full_raw = d.hold_raw;
  d.hold_buf = d.behind.buf;
  d.hold_raw = d.behind.raw;
  d.behind.buf = full;
  d.behind.raw = full_raw;
  d.behind.first = first;
  d.behind.count = count;
  d.behind.req = flusher_request{flprf_slot_of(i), full, first, count};
  clr_flg(d.behind.flag, 0);  // set again when this write ends
  d.behind.state = 1;
  if (flusher_post(&d.behind.req, 0) != E_OK && claim_behind(d)) write_behind(i, d);
  return rc;
}

// Writes the held run (lock held), after the run written behind; 0 or -1.
int flush_locked(int i, flprf_drv& d) {
  int rc = wait_behind(i, d);
  if (d.hold_count == 0) return rc;
  const uint32_t first = d.hold_first, count = d.hold_count;
  d.hold_count = 0;
  return nftl_api_write(flprf_part_of(i), d.hold_buf, first, count) == 0 ? rc : -1;
}

}  // namespace

int flprf_hold_write(int i, const uint8_t* buf, uint32_t first, uint32_t count) {
  flprf_drv& d = *flprf_drv_of(i);
  const int part = flprf_part_of(i);
  lock(d);
  int rc = 0;
  // A write that does not continue the held run comes after it.
  if (d.hold_count && first != d.hold_first + d.hold_count) rc = flush_locked(i, d);
  const uint32_t spb = block_sectors(i);
  const bool data = spb > 1 && count >= hold_min(d) && first >= data_area(d);
  if (d.hold_count && rc == 0) {
    // The continuation of the held run, up to its block's end; a piece that
    // is no data piece goes out with it at once.
    const uint32_t end = (d.hold_first / d.hold_spb + 1) * d.hold_spb, room = end - first;
    const uint32_t n = count < room ? count : room;
    memcpy(d.hold_buf + (first - d.hold_first) * 512u, buf, n * 512u);
    d.hold_count += n;
    buf += n * 512u;
    first += n;
    count -= n;
    if (!data)
      rc = flush_locked(i, d);
    else if (first == end)
      rc = hand_off(i, d);
  }
  if (rc == 0 && count) {
    // The whole blocks go out; what stops short of a block's end is held.
    const uint32_t cut = data && have_buffer(i, d, spb) ? (first + count) / spb * spb : first + count;
    if (cut > first) {
      rc = wait_behind(i, d);
      if (nftl_api_write(part, buf, first, cut - first) != 0) rc = -1;
      buf += (cut - first) * 512u;
      count -= cut - first;
      first = cut;
    }
    if (rc == 0 && count) {
      memcpy(d.hold_buf, buf, count * 512u);
      d.hold_first = first;
      d.hold_count = count;
    }
  }
  unlock(d);
  return rc;
}

int flprf_hold_read(int i, uint8_t* buf, uint32_t first, uint32_t count) {
  flprf_drv& d = *flprf_drv_of(i);
  lock(d);
  int rc = wait_behind(i, d);
  if (nftl_api_read(flprf_part_of(i), buf, first, count) != 0) rc = -1;
  if (rc == 0 && d.hold_count) {
    const uint32_t lo = first > d.hold_first ? first : d.hold_first;
    const uint32_t e1 = first + count, e2 = d.hold_first + d.hold_count, hi = e1 < e2 ? e1 : e2;
    if (lo < hi) memcpy(buf + (lo - first) * 512u, d.hold_buf + (lo - d.hold_first) * 512u, (hi - lo) * 512u);
  }
  unlock(d);
  return rc;
}

int flprf_hold_flush(int i) {
  if (i < 0 || i >= FLPRF_INSTANCES) return 0;
  flprf_drv& d = *flprf_drv_of(i);
  if (d.hold_count == 0 && d.behind.state == 0 && !d.behind.failed) return 0;
  lock(d);
  const int rc = flprf_ready(i) ? flush_locked(i, d) : (wait_behind(i, d), d.hold_count = 0, -1);
  unlock(d);
  return rc;
}

int flprf_hold_write_behind(int i, const uint8_t* buf) {
  if (i < 0 || i >= FLPRF_INSTANCES) return 0;
  flprf_drv& d = *flprf_drv_of(i);
  if (buf != d.behind.buf || !claim_behind(d)) return 0;
  write_behind(i, d);
  return d.behind.failed ? -1 : 0;
}

int flprf_hold_pending(int i) {
  if (i < 0 || i >= FLPRF_INSTANCES) return 0;
  const flprf_drv& d = *flprf_drv_of(i);
  return d.hold_count != 0 || d.behind.state != 0;
}

int flprf_erase_ahead(int i, uint32_t idle_ms) {
  if (i < 0 || i >= FLPRF_INSTANCES) return 0;
  return nftl_api_erase_ahead(flprf_part_of(i), idle_ms) > 0 ? 1 : 0;
}

int flprf_erase_due(int i) { return i >= 0 && i < FLPRF_INSTANCES ? nftl_api_erase_due(flprf_part_of(i)) : 0; }

void flprf_hold_setup(int i) {
  flprf_drv& d = *flprf_drv_of(i);
  if (d.hold_lock <= 0) {
    const T_CMTX cm = {TA_INHERIT, 0};
    const ER_ID m = acre_mtx(&cm);
    d.hold_lock = static_cast<int16_t>(m > 0 ? m : 0);
  }
  if (d.behind.flag <= 0) {
    const T_CFLG cf = {TA_TFIFO | TA_WMUL, 0};
    const ER_ID f = acre_flg(&cf);
    d.behind.flag = static_cast<int16_t>(f > 0 ? f : 0);
  }
}
