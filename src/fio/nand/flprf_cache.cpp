// The NAND block driver: the kit's page-cache set-up, the transfers of the
// kit and of the card manager with the FAT32 FSINFO cache and the two
// statistics sets (see flprf.h).
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/base/stopwatch.h"
#include "src/fio/nand/flprf_drv.h"
#include "src/fio/flusher.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nftl.h"
#include "src/base/cmdline.h"
#include "src/base/byteorder.h"

namespace {

constexpr uint32_t kThrough = 100;  // cached FSINFO writes between write-throughs
constexpr uint32_t kNoSector = 0xffffffffu;
constexpr ID kPool = 1;

void lock(int16_t id) {
  if (id > 0) loc_mtx(id);
}
void unlock(int16_t id) {
  if (id > 0) unl_mtx(id);
}

bool fat32(const flprf_drv& d) { return d.partition_type == 0x0b || d.partition_type == 0x0c; }

// The FSINFO sector of a FAT32 volume: the boot sector's hidden sectors + 1.
uint32_t fsi_sector(const flprf_drv& d) { return fat32(d) ? load_le32(d.boot + 28) + 1 : kNoSector; }

// A decimal or 0x-hexadecimal number; ok cleared on anything else.
uint32_t parse_number(const char* t, bool* ok) {
  uint32_t v = 0, base = 10;
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) base = 16, t += 2;
  if (!*t) *ok = false;
  for (; *t && *ok; ++t) {
    uint32_t digit = 99;
    if (*t >= '0' && *t <= '9') digit = static_cast<uint32_t>(*t - '0');
    if (base == 16 && *t >= 'a' && *t <= 'f') digit = static_cast<uint32_t>(*t - 'a' + 10);
    if (base == 16 && *t >= 'A' && *t <= 'F') digit = static_cast<uint32_t>(*t - 'A' + 10);
    if (digit >= base || v > (0xffffffffu - digit) / base) *ok = false;
    v = v * base + digit;
  }
  return v;
}

void stats_add(flprf_iostat& st, bool write, uint32_t count, uint32_t ms) {
  unsigned b = 0;
  while (b < 15 && (1u << b) < count) ++b;
  if (write) {
    st.wr_bytes += static_cast<uint64_t>(count) * 512u;
    st.wr_ms += ms;
    ++st.wr_hist[b];
  } else {
    st.rd_bytes += static_cast<uint64_t>(count) * 512u;
    st.rd_ms += ms;
    ++st.rd_hist[b];
  }
}

// Times a transfer when a statistics set is on.
struct timed_io {
  flprf_drv& d;
  bool on;
  SYSTIM t0{};
  explicit timed_io(flprf_drv& drv) : d(drv), on(drv.stats1.enabled || (drv.stats2_on && drv.stats2)) {
    if (on) get_time_start(&t0);
  }
  void done(bool write, uint32_t count) {
    if (!on) return;
    SYSTIM t1{};
    const uint32_t ms = get_time_end(&t0, &t1);
    if (d.stats1.enabled) stats_add(d.stats1, write, count, ms);
    if (d.stats2_on && d.stats2) stats_add(*d.stats2, write, count, ms);
  }
};

// Posts a dirty FSINFO image to the flusher.
void fsi_post(int i, flprf_drv& d, int from_isr) {
  if (!d.fsi_dirty) return;
  d.wb.slot = flprf_slot_of(i);
  d.wb.buf = d.fsi;
  d.wb.first = fsi_sector(d);
  d.wb.count = 1;
  if (d.wb.first != kNoSector) flusher_post(&d.wb, from_isr);
  d.fsi_dirty = 0;
  d.fsi_count = 0;
}

// The held run: written now from a task, posted to the flusher from an
// interrupt handler.
void hold_post(int i, flprf_drv& d, int from_isr) {
  // A completed block still waiting for the flusher (its request may have
  // been pushed out of a full queue) is asked for again.
  if (from_isr && d.behind.state == 1) flusher_post(&d.behind.req, from_isr);
  if (!d.hold_count) return;
  if (!from_isr) {
    flprf_hold_flush(i);
    return;
  }
  d.hold_wb.slot = flprf_slot_of(i);
  d.hold_wb.buf = d.hold_buf;
  d.hold_wb.first = d.hold_first;
  d.hold_wb.count = d.hold_count;
  flusher_post(&d.hold_wb, from_isr);
}

// After a transfer: the flusher calls the slot's flush once the medium has
// been idle for a second while an FSINFO image may be dirty or sectors are
// held.
void idle_mark(int i, const flprf_drv& d) {
  flusher_mark(flprf_slot_of(i), d.fsi_enabled || d.hold_count || d.behind.state ? 0 : 1);
}

int iostat_get(const flprf_iostat* st, uint64_t* rb, uint64_t* wb, uint32_t* rm, uint32_t* wm, uint32_t* rh,
               uint32_t* wh) {
  if (rb) *rb = st->rd_bytes;
  if (wb) *wb = st->wr_bytes;
  if (rm) *rm = st->rd_ms;
  if (wm) *wm = st->wr_ms;
  if (rh) memcpy(rh, st->rd_hist, sizeof st->rd_hist);
  if (wh) memcpy(wh, st->wr_hist, sizeof st->wr_hist);
  return 0;
}

// Slot-driver callbacks of instance N.
template <int N>
struct slot_ops {
  static flprf_drv& d() { return *flprf_drv_of(N); }
  static int pread(uint8_t* b, uint32_t f, uint32_t n) {
    timed_io t(d());
    const int rc = flprf_hold_read(N, b, f, n);
    t.done(false, n);
    return rc;
  }
  static int pwrite(const uint8_t* b, uint32_t f, uint32_t n) {
    timed_io t(d());
    flusher_mark(flprf_slot_of(N), 1);
    const int rc = flprf_hold_write(N, b, f, n);
    idle_mark(N, d());
    t.done(true, n);
    return rc;
  }
  static int iostat_enable(int on) {
    if (on) memset(&d().stats1, 0, sizeof d().stats1);
    d().stats1.enabled = on ? 1 : 0;
    return 0;
  }
  static int iostat1_get(uint64_t* rb, uint64_t* wb, uint32_t* rm, uint32_t* wm, uint32_t* rh, uint32_t* wh) {
    return d().stats1.enabled ? iostat_get(&d().stats1, rb, wb, rm, wm, rh, wh) : -1;
  }
  static int iostat2_enable(int on) {
    flprf_drv& x = d();
    if (on) {
      if (!x.stats2) {
        VP blk = nullptr;
        if (pget_mpl(kPool, sizeof(flprf_iostat), &blk) != E_OK) {
          printk("pget_mpl() failed in flprf2_iostat_2nd_set");
          return -1;
        }
        x.stats2 = static_cast<flprf_iostat*>(blk);
      }
      memset(x.stats2, 0, sizeof *x.stats2);
      x.stats2_on = 1;
      return 0;
    }
    x.stats2_on = 0;
    if (x.stats2) rel_mpl(kPool, x.stats2);
    x.stats2 = nullptr;
    return 0;
  }
  static int iostat2_get(uint64_t* rb, uint64_t* wb, uint32_t* rm, uint32_t* wm, uint32_t* rh, uint32_t* wh) {
    return d().stats2_on && d().stats2 ? iostat_get(d().stats2, rb, wb, rm, wm, rh, wh) : -1;
  }
  static int pwrite_locked(const uint8_t* b, uint32_t f, uint32_t n) {
    flprf_drv& x = d();
    // The flusher's write of a completed block handed to it, and its
    // write-back of the held run (whatever is held now).
    if (b == x.behind.buf && b != nullptr) return flprf_hold_write_behind(N, b);
    if (b == x.hold_buf && b != nullptr) return flprf_hold_flush(N);
    if (!x.fsi_enabled) return -1;
    flprf_hold_flush(N);  // the FSINFO image comes after what is held
    lock(x.fsi_lock);
    const int rc = nftl_api_write(flprf_part_of(N), b, f, n) == 0 ? 0 : -1;
    unlock(x.fsi_lock);
    return rc;
  }
  static int fsi_set(int on) {
    flprf_drv& x = d();
    if (on) {
      if (x.fsi_lock <= 0) {
        const T_CMTX cm = {TA_INHERIT, 0};
        const ER_ID m = acre_mtx(&cm);
        x.fsi_lock = static_cast<int16_t>(m > 0 ? m : 0);
      }
      x.fsi_enabled = 1;
      return 0;
    }
    flprf_hold_flush(N);
    lock(x.fsi_lock);
    // The last cached image goes to the flash now: a write-back posted to
    // the flusher would arrive after the switch-off and be refused.
    if (x.fsi_dirty && fsi_sector(x) != kNoSector && flprf_ready(N))
      nftl_api_write(flprf_part_of(N), x.fsi, fsi_sector(x), 1);
    x.fsi_enabled = x.fsi_valid = x.fsi_dirty = 0;
    x.fsi_count = 0;
    unlock(x.fsi_lock);
    return 0;
  }
  static int fsi_status(void) { return d().fsi_enabled; }
  static int fast_ecl(void) {
    flprf_drv& x = d();
    if (!nand_is_probed() || !x.fsi_enabled || !fat32(x)) return -1;
    lock(x.fsi_lock);
    const int v = x.fsi_valid ? static_cast<int>(load_le32(x.fsi + 488)) : -1;
    unlock(x.fsi_lock);
    return v;
  }
  // The card manager's flush: the FSINFO image, then the translation
  // tables of the partition.
  static int flush(int from_isr) {
    hold_post(N, d(), from_isr);
    fsi_post(N, d(), from_isr);
    return from_isr ? 0 : nftl_api_save_tables(flprf_part_of(N));
  }
  static int boot(uint8_t* out) { return memcpy(out, d().boot, 512), 0; }
};

template <int N>
void fill(scardmgr_slot_driver* s) {
  s->pread = slot_ops<N>::pread;
  s->pwrite = slot_ops<N>::pwrite;
  s->iostat_enable = slot_ops<N>::iostat_enable;
  s->iostat_get = slot_ops<N>::iostat1_get;
  s->iostat2_enable = slot_ops<N>::iostat2_enable;
  s->iostat2_get = slot_ops<N>::iostat2_get;
  s->pwrite_locked = slot_ops<N>::pwrite_locked;
  s->fsi_cache_set = slot_ops<N>::fsi_set;
  s->fsi_cache_status = slot_ops<N>::fsi_status;
  s->fast_ecl = slot_ops<N>::fast_ecl;
  s->fsi_flush = slot_ops<N>::flush;
  s->boot_sector = slot_ops<N>::boot;
}

int slot_ops_set(int i, int on) { return i == 0 ? slot_ops<0>::fsi_set(on) : slot_ops<1>::fsi_set(on); }

}  // namespace

int flprf_fsi_flush(int i, int from_isr) {
  if (i < 0 || i >= FLPRF_INSTANCES) return 0;
  hold_post(i, *flprf_drv_of(i), from_isr);
  fsi_post(i, *flprf_drv_of(i), from_isr);
  return 0;
}

void flprf_fsi_changed(int i, int ready) {
  flprf_drv& d = *flprf_drv_of(i);
  lock(d.fsi_lock);
  d.fsi_valid = 0;  // the volume is read afresh
  unlock(d.fsi_lock);
  if (ready) {
    if (d.fsi_was_on) slot_ops_set(i, 1);
    d.fsi_was_on = 0;
  } else if (d.fsi_enabled) {
    d.fsi_was_on = 1;
    fsi_post(i, d, 0);
    slot_ops_set(i, 0);
  }
}

void flprf_fill_slot_ops(int i, scardmgr_slot_driver* s) {
  if (i == 0)
    fill<0>(s);
  else
    fill<1>(s);
}

void flprf_setup_cache(int i) {
  flprf_drv& d = *flprf_drv_of(i);
  uint32_t v[4] = {0, 0, 0, 0};
  bool ok = cmdline_get_count("flprf2_cache") == 4;
  for (int k = 0; ok && k < 4; ++k) {
    const char* t = cmdline_get_value("flprf2_cache", k + 1);
    ok = t != nullptr;
    if (ok) v[k] = parse_number(t, &ok);
  }
  ok = ok && v[0] + v[1] > 0 && v[2] <= v[0] && v[3] <= v[1] && v[0] <= 0xffff && v[1] <= 0xffff;
  if (d.cache_raw) rel_align_buf(d.cache_raw, ALIGN_BUF_POOL_GENERAL);
  if (d.cache_desc_raw) rel_align_buf(d.cache_desc_raw, ALIGN_BUF_POOL_GENERAL);
  d.cache_buf = d.cache_raw = d.cache_desc = d.cache_desc_raw = nullptr;
  if (ok && (get_align_buf(&d.cache_buf, &d.cache_raw, (v[0] + v[1]) * 512u, 8, ALIGN_BUF_POOL_GENERAL) < 0 ||
             get_align_buf(&d.cache_desc, &d.cache_desc_raw, (v[0] + v[1]) * 40u, 8, ALIGN_BUF_POOL_GENERAL) < 0)) {
    if (d.cache_raw) rel_align_buf(d.cache_raw, ALIGN_BUF_POOL_GENERAL);
    d.cache_buf = d.cache_raw = d.cache_desc = d.cache_desc_raw = nullptr;
    ok = false;
  }
  if (!ok) {
    v[0] = 32, v[1] = 32, v[2] = 4, v[3] = 8;
    if (get_align_buf(&d.cache_buf, &d.cache_raw, 0x8000, 8, ALIGN_BUF_POOL_GENERAL) < 0 ||
        get_align_buf(&d.cache_desc, &d.cache_desc_raw, 64 * 40, 8, ALIGN_BUF_POOL_GENERAL) < 0)
      printk("fl%dprf_init() - get_align_buf failed!", i + 1);
  }
  d.cache.management_buffer = d.cache_desc;
  d.cache.page_buffer = d.cache_buf;
  d.cache.fat_pages = static_cast<uint16_t>(v[0]);
  d.cache.data_pages = static_cast<uint16_t>(v[1]);
  d.cache.fat_buffers = v[2];
  d.cache.data_buffers = v[3];
  printk("fl%dprf2 - fat pages:%d, dat pages:%d, fat buf:%d, data buf:%d", i + 1, static_cast<int>(v[0]),
         static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
}

int flprf_pread(int i, uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  if (!buf || !done || !flprf_ready(i)) return -1;
  flprf_drv& d = *flprf_drv_of(i);
  const int slot = flprf_slot_of(i);
  flusher_mark(slot, 1);
  timed_io t(d);
  int rc = 0;
  const uint32_t fs = fsi_sector(d);
  if (d.fsi_enabled && d.fsi_valid && count == 1 && first == fs) {
    lock(d.fsi_lock);
    memcpy(buf, d.fsi, 512);
    unlock(d.fsi_lock);
    *done = count;
  } else if (flprf_hold_read(i, buf, first, count) == 0) {
    // A cached FSINFO sector inside a longer read is the newer one.
    if (d.fsi_enabled && d.fsi_valid && fs != kNoSector && first <= fs && fs - first < count) {
      lock(d.fsi_lock);
      memcpy(buf + (fs - first) * 512u, d.fsi, 512);
      unlock(d.fsi_lock);
    }
    *done = count;
  } else {
    rc = -1;
  }
  flusher_mark(slot, d.fsi_enabled ? 0 : 1);
  t.done(false, count);
  return rc;
}

int flprf_pwrite(int i, const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  if (done) *done = 0;
  if (!buf || !done || !flprf_ready(i)) return -1;
  flprf_drv& d = *flprf_drv_of(i);
  const int slot = flprf_slot_of(i);
  flusher_mark(slot, 1);
  timed_io t(d);
  const uint32_t fs = fsi_sector(d);
  const bool covers = fs != kNoSector && first <= fs && fs - first < count;
  bool cached = false;
  if (d.fsi_enabled && covers) {
    lock(d.fsi_lock);
    memcpy(d.fsi, buf + (fs - first) * 512u, 512);
    d.fsi_valid = 1;
    // Only the FSINFO sector stays in memory, every 101st write also goes to
    // the flash; written with other sectors it goes to the flash at once.
    d.fsi_dirty = 1;
    cached = count == 1 && d.fsi_count++ < kThrough;
    if (!cached) d.fsi_count = 0;
    unlock(d.fsi_lock);
  }
  int rc = 0;
  if (cached) {
    *done = count;
  } else if (flprf_hold_write(i, buf, first, count) == 0) {
    *done = count;
    if (d.fsi_enabled && covers) d.fsi_dirty = 0;
  } else {
    rc = -1;
  }
  idle_mark(i, d);
  t.done(true, count);
  return rc;
}
