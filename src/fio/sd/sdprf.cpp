// The SD block driver for the FAT kit (see sdprf.h).
//
// Its set-up, volume check and D: format answer through the storage
// stand-in record when a test has set one (fio_standin.h), so that a test
// of the file-system start-up can play the driver with an image file.
#include "src/fio/sd/sdprf.h"
#include "src/fio/fio_standin.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/base/stopwatch.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/flusher.h"
#include "src/fio/scardmgr.h"
#include "src/fio/sd/sd.h"
#include "src/base/cmdline.h"
#include "src/base/byteorder.h"

namespace {

// Bus addresses are grouped in 512 KiB windows, and card transfers are cut so that none crosses
// from one into the next; straddles() and blocks_to_boundary() find the cuts.
constexpr uint32_t kWindow = 0x80000u;
constexpr uint32_t kStage = 0x8000u;  // staging area for buffers outside DRAM
constexpr uint32_t kNoSector = 0xffffffffu;
constexpr uint32_t kCacheWrites = 60000;

struct IoStats {
  uint8_t head[8];  // set 1: byte 0 is its enabled flag
  uint64_t rd_bytes, wr_bytes;
  uint32_t rd_ms, wr_ms;
  uint32_t rd_hist[16], wr_hist[16];
};

// State of one controller, zeroed and refilled by sdprf_init and reached through ctx_of. Two
// mutexes guard it: lock covers card transfers with the shared bounce and staging buffers,
// fsi_lock the cached FSINFO sector. Code that needs both takes fsi_lock first; the other order
// could deadlock against sdprf_pwrite_locked.
struct sdprf_ctx {
  void *page_buf, *page_raw, *mgmt_buf, *mgmt_raw;
  uint8_t* scratch;    // 512 bytes in DRAM
  uint8_t boot[512];   // the volume's boot sector as last read
  uint32_t vol_start;  // where it was found
  pdm_driver_table table;
  pdm_disk_open open;
  pdm_disk* disk;
  pdm_partition* part;
  pf_drive_entry entry;
  pf_cache_setting cache;
  uint8_t* fsi;  // cached FSINFO sector (512 bytes)
  uint32_t fsi_sector;
  uint32_t fsi_enabled, fsi_valid, fsi_dirty, fsi_count;
  int16_t fsi_lock;
  // Cache setting at the card's removal, put back when the next card arrives.
  uint32_t fsi_was_on;
  IoStats stats1;
  uint8_t stats2_on;
  IoStats* stats2;
  void* stats2_raw;
  uint8_t* bounce;  // 1 KiB aligned to 1 KiB
  uint8_t* stage;   // kStage bytes aligned to kStage
  int16_t lock;
  flusher_request wb;
  bool set_up;
};

sdprf_ctx ctxs[2];
void* ctx_raw[2][4];

int idx_of(int c) { return c == 0 ? 0 : c == 2 ? 1 : -1; }
sdprf_ctx* ctx_of(int c) {
  const int i = idx_of(c);
  return i >= 0 && ctxs[i].set_up ? &ctxs[i] : nullptr;
}
// The host slot of controller 0's card (drive D:): 0, or 1 after a switch
// to the second card position.
uint8_t g_d_slot;

// Controllers 0 and 2 are two slots of the same host: c & 1 gives host 0 for both, and slot_of
// gives slot 1 for controller 2.
SD_HOST* host_of(int c) { return sdmmc_get_card(c & 1); }
int slot_of(int c) { return c == 0 ? g_d_slot : (c >> 1) & 1; }
SD_SLOT* card_of(int c) {
  SD_HOST* h = host_of(c);
  return h ? &h->slots[slot_of(c)] : nullptr;
}
bool present(int c) {
  SD_HOST* h = host_of(c);
  return h && h->ops.card_present(h, slot_of(c));
}
uint32_t card_sectors(int c) {
  const SD_SLOT* s = card_of(c);
  return s ? static_cast<uint32_t>(s->capacity / 512u) : 0;
}

// Whether the 512-byte block at p crosses a window: at bus address 0x7ff00 it ends at 0x800ff, so
// it does; at 0x7fe00 it ends at 0x7ffff and does not.
bool straddles(const uint8_t* p) {
  const uint32_t a = dram_bus(p);
  return (a / kWindow) != ((a + 511) / kWindow);
}
// Whole blocks from p up to the next window boundary.
uint32_t blocks_to_boundary(const uint8_t* p) {
  // 0x7fc00 gives 2 and 0x7fe00 gives 1. The result is 0 exactly when the block at p straddles, so
  // callers must deal with that case first.
  const uint32_t a = dram_bus(p);
  return ((a / kWindow + 1) * kWindow - a) / 512u;
}

// Byte-addressed cards take the sector times 512, so sector 32 becomes 16384.
uint32_t card_addr(int c, uint32_t sector) {
  const SD_SLOT* s = card_of(c);
  return s && s->block_addr ? sector : sector * 512u;
}

// An id of 0 stands for a mutex that was not created; the code then runs without one.
void lock(int16_t id) {
  if (id > 0) loc_mtx(id);
}
void unlock(int16_t id) {
  if (id > 0) unl_mtx(id);
}

void stats_add(IoStats& st, bool write, uint32_t count, uint32_t ms) {
  // The histogram goes by powers of two: b is the first with 1 << b at least count. One block
  // lands in 0, two in 1, three or four in 2, and more than 16384 in 15.
  unsigned b = 0;
  while (b < 15 && (1u << b) < count) ++b;
  if (write) {
    st.wr_bytes += uint64_t(count) * 512u;
    st.wr_ms += ms;
    ++st.wr_hist[b];
  } else {
    st.rd_bytes += uint64_t(count) * 512u;
    st.rd_ms += ms;
    ++st.rd_hist[b];
  }
}

void stats_done(sdprf_ctx& x, bool write, uint32_t count, const SYSTIM& t0, bool timed) {
  if (!timed) return;
  SYSTIM t1{};
  const uint32_t ms = get_time_end(&t0, &t1);
  // Failed transfers are counted as well, with the blocks asked for rather than those moved.
  if (x.stats1.head[0]) stats_add(x.stats1, write, count, ms);
  if (x.stats2_on && x.stats2) stats_add(*x.stats2, write, count, ms);
}

// The start of a transfer: its timing when statistics are on, then the
// card's presence (fn names the caller in the message). false: no card.
bool io_start(int c, const sdprf_ctx& x, const char* fn, SYSTIM* t0, bool* timed) {
  *timed = x.stats1.head[0] || x.stats2_on;
  // The flag is handed on to stats_done, so statistics switched on in mid-transfer do not use a
  // start time that was not taken.
  if (*timed) get_time_start(t0);
  if (!present(c)) {
    printk("%s() called when card is absent", fn);
    return false;
  }
  return true;
}

// A transfer's result: 0, or -1 with the failure logged under fn's name.
int io_result(const char* fn, int rc) {
  if (rc == 0) return 0;
  printk("%s() failed (%d)", fn, rc);
  return -1;
}

// ---- card transfers of DRAM buffers (driver lock held) ----------------------------
int read_dram(int c, sdprf_ctx& x, uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  SD_HOST* h = host_of(c);
  const int s = slot_of(c);
  uint32_t i = 0;
  int rc = 0;
  while (i < count && rc == 0) {
    uint8_t* p = buf + i * 512u;
    // A straddling block travels alone through the bounce buffer; the others run up to the
    // window's end. Five blocks from bus address 0x7fc00 go as 2 and then 3.
    if (count == 1 || straddles(p)) {
      if (straddles(p)) {
        rc = sd_cmd17_read_block(h, s, card_addr(c, first + i), x.bounce);
        if (rc == 0) memcpy(p, x.bounce, 512);
      } else {
        rc = sd_cmd17_read_block(h, s, card_addr(c, first + i), p);
      }
      if (rc == 0) ++i;
      continue;
    }
    uint32_t n = blocks_to_boundary(p);
    if (n > count - i) n = count - i;
    rc = n == 1 ? sd_cmd17_read_block(h, s, card_addr(c, first + i), p)
                : sd_cmd18_read_blocks(h, s, card_addr(c, first + i), n, p);
    if (rc == 0) i += n;
  }
  if (done) *done = i;
  return rc;
}

// One write command: CMD24 for a single block unless `multi` asks for a
// multi-block command anyway (the tail of a multi-block request).
int write_run(int c, const uint8_t* p, uint32_t sector, uint32_t n, bool multi = false) {
  SD_HOST* h = host_of(c);
  const int s = slot_of(c);
  const SD_SLOT* sl = card_of(c);
  int rc = 0;
  // SD cards are first told how many blocks to pre-erase; ACMD23 is an SD command, so MMC cards go
  // without it.
  if (sl->is_sd && (rc = sd_acmd23_set_wr_blk_erase_count(h, s, n)) != 0) return rc;
  return n == 1 && !multi ? sd_cmd24_write_block(h, s, card_addr(c, sector), p)
                          : sd_cmd25_write_blocks(h, s, card_addr(c, sector), n, p);
}

// The kit's write: runs of two or more blocks never become single-block
// commands; the block before a window boundary goes with the next one
// through the bounce buffer.
int write_dram_kit(int c, sdprf_ctx& x, const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  uint32_t i = 0;
  int rc = 0;
  if (count == 1) {
    const uint8_t* p = buf;
    if (straddles(p)) {
      memcpy(x.bounce, p, 512);
      p = x.bounce;
    }
    rc = write_run(c, p, first, 1);
    if (done) *done = rc == 0 ? 1 : 0;
    return rc;
  }
  while (i < count && rc == 0) {
    const uint8_t* p = buf + i * 512u;
    const uint32_t left = count - i;
    // n is the number of whole blocks before the window's end, 0 when the block itself crosses it.
    // For four blocks at 0x7fe00, n is 1: the first two go together from the bounce buffer, then
    // the last two directly.
    const uint32_t n = straddles(p) ? 0 : blocks_to_boundary(p);
    if (n >= left) {
      if (left == 1) printk("warning: SD single block access!");
      rc = write_run(c, p, first + i, left, true);
      if (rc == 0) i += left;
    } else if (n >= 2) {
      rc = write_run(c, p, first + i, n);
      if (rc == 0) i += n;
    } else if (n == 1) {
      // Reading 1024 bytes stays inside buf: n is less than left here, so at least two blocks
      // remain.
      memcpy(x.bounce, p, 1024);
      rc = write_run(c, x.bounce, first + i, 2);
      if (rc == 0) i += 2;
    } else {
      // n is 0: the block itself crosses the window, as at 0x7ff00 in a buffer that is not aligned
      // to 512. It goes alone, by CMD24, and the loop carries on in the next window.
      memcpy(x.bounce, p, 512);
      rc = write_run(c, x.bounce, first + i, 1);
      if (rc == 0) ++i;
    }
  }
  if (done) *done = i;
  return rc;
}

// The raw write: straddling blocks alone through the bounce buffer, runs
// within one window.
int write_dram_raw(int c, sdprf_ctx& x, const uint8_t* buf, uint32_t first, uint32_t count) {
  uint32_t i = 0;
  int rc = 0;
  while (i < count && rc == 0) {
    const uint8_t* p = buf + i * 512u;
    if (straddles(p)) {
      memcpy(x.bounce, p, 512);
      rc = write_run(c, x.bounce, first + i, 1);
      if (rc == 0) ++i;
      continue;
    }
    uint32_t n = blocks_to_boundary(p);
    if (n > count - i) n = count - i;
    rc = write_run(c, p, first + i, n);
    if (rc == 0) i += n;
  }
  return rc;
}

// Buffers outside DRAM go through the staging area in pieces.
template <typename F>
int staged(sdprf_ctx& x, uint8_t* buf, uint32_t first, uint32_t count, bool write, uint32_t* done, F dram_op) {
  // dram_bus gives 0 for a buffer outside DRAM; a DRAM buffer goes to the card operation directly.
  if (dram_bus(buf) != 0) return dram_op(buf, first, count, done);
  uint32_t moved = 0;
  int rc = 0;
  // 64 blocks a piece, so 100 blocks go as 64 and 36. The staging area is aligned to its own 32
  // KiB, which divides the window size, so a piece does not straddle.
  const uint32_t per = kStage / 512u;
  while (moved < count && rc == 0) {
    const uint32_t n = count - moved < per ? count - moved : per;
    if (write) memcpy(x.stage, buf + moved * 512u, n * 512u);
    uint32_t d = 0;
    rc = dram_op(x.stage, first + moved, n, &d);
    // Just the blocks that arrived are copied out, so after an error the rest of buf keeps its old
    // contents.
    if (!write) memcpy(buf + moved * 512u, x.stage, d * 512u);
    moved += d;
  }
  if (done) *done = moved;
  return rc;
}

int do_read(int c, sdprf_ctx& x, uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  return staged(x, buf, first, count, false, done,
                [&](uint8_t* b, uint32_t f, uint32_t n, uint32_t* d) { return read_dram(c, x, b, f, n, d); });
}

int do_write_kit(int c, sdprf_ctx& x, const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  return staged(x, const_cast<uint8_t*>(buf), first, count, true, done,
                [&](uint8_t* b, uint32_t f, uint32_t n, uint32_t* d) { return write_dram_kit(c, x, b, f, n, d); });
}

int do_write_raw(int c, sdprf_ctx& x, const uint8_t* buf, uint32_t first, uint32_t count) {
  return staged(x, const_cast<uint8_t*>(buf), first, count, true, nullptr,
                [&](uint8_t* b, uint32_t f, uint32_t n, uint32_t* d) {
                  // write_dram_raw does not say how far it came, so a failed piece counts as
                  // nothing moved.
                  const int r = write_dram_raw(c, x, b, f, n);
                  if (d) *d = r == 0 ? n : 0;
                  return r;
                });
}

bool args_ok(pdm_disk* disk, const void* buf, const uint32_t* done) { return disk && buf && done; }

// Writes the cached FSINFO sector now (FSINFO lock held).
int fsi_write_now(int c, sdprf_ctx& x) {
  // Takes the driver lock inside the FSINFO lock and bypasses sd_pwrite, so this write does not
  // show in the statistics.
  if (x.fsi_sector == kNoSector || !present(c)) return -1;
  lock(x.lock);
  const int rc = do_write_raw(c, x, x.fsi, x.fsi_sector, 1);
  unlock(x.lock);
  return rc;
}

// Reads decimal or 0x-prefixed hexadecimal. *ok is cleared on an empty number or a stray character
// and left alone otherwise, so the caller sets it first. Larger values wrap at 32 bits.
uint32_t parse_number(const char* t, bool* ok) {
  uint32_t v = 0;
  int base = 10;
  if (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t += 2;
  }
  if (!*t) *ok = false;
  for (; *t; ++t) {
    int d = -1;
    if (*t >= '0' && *t <= '9')
      d = *t - '0';
    else if (base == 16 && *t >= 'a' && *t <= 'f')
      d = *t - 'a' + 10;
    else if (base == 16 && *t >= 'A' && *t <= 'F')
      d = *t - 'A' + 10;
    if (d < 0) {
      *ok = false;
      return 0;
    }
    v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  return v;
}

void setup_cache(sdprf_ctx& x) {
  uint32_t v[4] = {0, 0, 0, 0};
  // The option counts if it has exactly four values: FAT pages, data pages, FAT buffers, data
  // buffers.
  bool ok = cmdline_get_count("sdprf2_cache") == 4;
  for (int i = 0; ok && i < 4; ++i) {
    const char* t = cmdline_get_value("sdprf2_cache", i + 1);
    ok = t != nullptr;
    if (ok) v[i] = parse_number(t, &ok);
  }
  // Buffers may not outnumber their pages, and page counts must fit the 16-bit fields of the cache
  // setting.
  ok = ok && v[2] <= v[0] && v[3] <= v[1] && v[0] <= 0xffff && v[1] <= 0xffff;
  if (ok) {
    // A page takes 512 bytes and a buffer 40 bytes of management data. For the defaults below, (64
    // + 32) * 512 is 0xc000 and (4 + 8) * 40 is 480.
    if (get_align_buf(&x.page_buf, &x.page_raw, (v[0] + v[1]) * 512u, 8, ALIGN_BUF_POOL_GENERAL) < 0) {
      ok = false;
    } else if (get_align_buf(&x.mgmt_buf, &x.mgmt_raw, (v[2] + v[3]) * 40u, 8, ALIGN_BUF_POOL_GENERAL) < 0) {
      // The page buffer is given back first, as the defaults allocate both anew.
      rel_align_buf(x.page_raw, ALIGN_BUF_POOL_GENERAL);
      x.page_buf = x.page_raw = nullptr;
      ok = false;
    }
  }
  if (!ok) {
    v[0] = 64;
    v[1] = 32;
    v[2] = 4;
    v[3] = 8;
    if (get_align_buf(&x.page_buf, &x.page_raw, 0xc000, 8, ALIGN_BUF_POOL_GENERAL) < 0 ||
        get_align_buf(&x.mgmt_buf, &x.mgmt_raw, 480, 8, ALIGN_BUF_POOL_GENERAL) < 0)
      printk("sdprf_init() - get_align_buf failed!");
  }
  x.cache.management_buffer = x.mgmt_buf;
  x.cache.page_buffer = x.page_buf;
  x.cache.fat_pages = static_cast<uint16_t>(v[0]);
  x.cache.data_pages = static_cast<uint16_t>(v[1]);
  x.cache.fat_buffers = v[2];
  x.cache.data_buffers = v[3];
  printk("sdprf2 - fat pages:%d, dat pages:%d, fat buf:%d, data buf:%d", static_cast<int>(v[0]), static_cast<int>(v[1]),
         static_cast<int>(v[2]), static_cast<int>(v[3]));
}

// ---- controller-bound entries ----------------------------------------------------
template <int C>
int32_t e_init_entry(pdm_init_record* out, uintptr_t ext) {
  // The driver table's callbacks carry no controller number, so each template instance fixes C and
  // passes it on to the sdprf function.
  return sdprf_init_disk_tbl(C, out, ext);
}
template <int C>
int32_t e_init(pdm_disk* d) {
  return sdprf_drv_init(C, d);
}
template <int C>
int32_t e_finalize(pdm_disk* d) {
  return sdprf_drv_finalize(C, d);
}
template <int C>
int32_t e_mount(pdm_disk* d) {
  return sdprf_drv_mount(C, d);
}
template <int C>
int32_t e_unmount(pdm_disk* d) {
  return sdprf_drv_unmount(C, d);
}
template <int C>
int32_t e_format(pdm_disk* d, const char* o) {
  return sdprf_format(C, d, o);
}
template <int C>
int32_t e_read(pdm_disk* d, uint8_t* b, uint32_t f, uint32_t n, uint32_t* done) {
  return sdprf2_pread(C, d, b, f, n, done);
}
template <int C>
int32_t e_write(pdm_disk* d, const uint8_t* b, uint32_t f, uint32_t n, uint32_t* done) {
  return sdprf2_pwrite(C, d, b, f, n, done);
}
template <int C>
int32_t e_info(pdm_disk* d, pdm_disk_info* i) {
  return sdprf_disk_info(C, d, i);
}

// Controller 2 goes through the sdioprf2 entries for these calls, which pass 2 on to the same
// functions.
int32_t l_init(pdm_disk* d) { return sdioprf2_init(d); }
int32_t l_finalize(pdm_disk* d) { return sdioprf2_finalize(d); }
int32_t l_mount(pdm_disk* d) { return sdioprf2_mount(d); }
int32_t l_unmount(pdm_disk* d) { return sdioprf2_unmount(d); }
int32_t l_format(pdm_disk* d, const char* o) { return sdioprf2_format(d, o); }
int32_t l_init_entry(pdm_init_record* out, uintptr_t ext) { return sdioprf2_init_disk_tbl(out, ext); }

// Slot-driver callbacks.
template <int C>
struct SlotOps {
  static int pread(uint8_t* b, uint32_t f, uint32_t n) { return sd_pread(C, b, f, n); }
  static int pwrite(const uint8_t* b, uint32_t f, uint32_t n) { return sd_pwrite(C, b, f, n); }
  static int sdprf2_iostat_set(int on) {
    sdprf_ctx* x = ctx_of(C);
    if (!x) return -1;
    if (on) {
      // Switching on again also clears the counts; switching off keeps them, but sdprf2_iostat_get
      // then refuses.
      memset(&x->stats1, 0, sizeof x->stats1);
      x->stats1.head[0] = 1;
    } else {
      x->stats1.head[0] = 0;
    }
    return 0;
  }
  static int get(const IoStats* st, uint64_t* rb, uint64_t* wb, uint32_t* rm, uint32_t* wm, uint32_t* rh,
                 uint32_t* wh) {
    if (rb) *rb = st->rd_bytes;
    if (wb) *wb = st->wr_bytes;
    if (rm) *rm = st->rd_ms;
    if (wm) *wm = st->wr_ms;
    if (rh) memcpy(rh, st->rd_hist, sizeof st->rd_hist);
    if (wh) memcpy(wh, st->wr_hist, sizeof st->wr_hist);
    return 0;
  }
  static int sdprf2_iostat_get(uint64_t* rb, uint64_t* wb, uint32_t* rm, uint32_t* wm, uint32_t* rh, uint32_t* wh) {
    sdprf_ctx* x = ctx_of(C);
    if (!x || !x->stats1.head[0]) return -1;
    return get(&x->stats1, rb, wb, rm, wm, rh, wh);
  }
  static int sdprf2_iostat_2nd_set(int on) {
    sdprf_ctx* x = ctx_of(C);
    if (!x) return -1;
    if (on) {
      // The second set lives in memory pool 1 and exists while it is switched on. Switching on
      // twice reuses the block and clears it.
      if (!x->stats2) {
        VP blk = nullptr;
        if (pget_mpl(1, sizeof(IoStats), &blk) != E_OK) {
          printk("pget_mpl() failed insdprf2_iostat_2nd_set");
          return -1;
        }
        x->stats2 = static_cast<IoStats*>(blk);
      }
      memset(x->stats2, 0, sizeof *x->stats2);
      x->stats2_on = 1;
    } else {
      if (x->stats2) rel_mpl(1, x->stats2);
      x->stats2 = nullptr;
      x->stats2_on = 0;
    }
    return 0;
  }
  static int sdprf2_iostat_2nd_get(uint64_t* rb, uint64_t* wb, uint32_t* rm, uint32_t* wm, uint32_t* rh, uint32_t* wh) {
    sdprf_ctx* x = ctx_of(C);
    if (!x || !x->stats2_on || !x->stats2) return -1;
    return get(x->stats2, rb, wb, rm, wm, rh, wh);
  }
  static int pwrite_locked(const uint8_t* b, uint32_t f, uint32_t n) { return sdprf_pwrite_locked(C, b, f, n); }
  static int fsi_set(int on) { return sdprf_fsi_cache_set(C, on); }
  static int fsi_status(void) { return sdprf_fsi_cache_status(C); }
  static int fast_ecl(void) { return sdprf_fast_ecl(C); }
  static int fsi_flush(int from_isr) { return sdprf_fsi_flush(C, from_isr); }
  static int boot_sector(uint8_t* out) { return sdprf_boot_sector(C, out); }
};

template <int C>
void fill_ops(scardmgr_slot_driver* d) {
  d->pread = SlotOps<C>::pread;
  d->pwrite = SlotOps<C>::pwrite;
  d->iostat_enable = SlotOps<C>::sdprf2_iostat_set;
  d->iostat_get = SlotOps<C>::sdprf2_iostat_get;
  d->iostat2_enable = SlotOps<C>::sdprf2_iostat_2nd_set;
  d->iostat2_get = SlotOps<C>::sdprf2_iostat_2nd_get;
  d->pwrite_locked = SlotOps<C>::pwrite_locked;
  d->fsi_cache_set = SlotOps<C>::fsi_set;
  d->fsi_cache_status = SlotOps<C>::fsi_status;
  d->fast_ecl = SlotOps<C>::fast_ecl;
  d->fsi_flush = SlotOps<C>::fsi_flush;
  d->boot_sector = SlotOps<C>::boot_sector;
}

}  // namespace

// The code is the letter's distance from a: d is 3, e is 4 and l is 11.
int sdprf_drive_code(int c) {
  switch (c) {
    case 0: return 3;
    case 1: return 4;
    case 2: return 11;
    default: return -1;
  }
}

char sdprf_drive_letter(int c) {
  switch (c) {
    case 0: return 'd';
    case 1: return 'e';
    case 2: return 'l';
    default: return 'a';
  }
}

const pf_cache_setting* sdprf_cache_setting(int c) {
  sdprf_ctx* x = ctx_of(c);
  return x ? &x->cache : nullptr;
}

pdm_disk* sdprf_disk(int c) {
  sdprf_ctx* x = ctx_of(c);
  return x ? x->disk : nullptr;
}

int sdprf_attached(int c) {
  sdprf_ctx* x = ctx_of(c);
  return x && (x->entry.drive_flags & PF_DRIVE_ATTACHED) ? 1 : 0;
}

void sdprf_fill_slot_driver(int c, scardmgr_slot_driver* d) {
  if (c == 0) fill_ops<0>(d);
  if (c == 2) fill_ops<2>(d);
}

pf_drive_entry* sdprf_init(int c) {
  if (fio_standin_calls.sdprf_init) return fio_standin_calls.sdprf_init(c);
  const int i = idx_of(c);
  if (i < 0) return nullptr;
  printk("Initialize SD%d block driver ...", c);
  if (c == 0) g_d_slot = 0;
  sdprf_ctx& x = ctxs[i];
  memset(&x, 0, sizeof x);
  const T_CMTX cm = {TA_INHERIT, 0};
  const ER_ID m = acre_mtx(&cm);
  x.lock = static_cast<int16_t>(m > 0 ? m : 0);
  void* a = nullptr;
  // DRAM areas: scratch and FSINFO sectors, bounce and staging buffers.
  if (get_align_buf(&a, &ctx_raw[i][0], 1024, 32, ALIGN_BUF_POOL_GENERAL) == 0) {
    x.scratch = static_cast<uint8_t*>(a);
    x.fsi = x.scratch + 512;
  }
  // Two blocks aligned to 1 KiB fit inside one window, so the bounce buffer needs no cut of its
  // own.
  if (get_align_buf(&a, &ctx_raw[i][1], 1024, 1024, ALIGN_BUF_POOL_GENERAL) == 0) x.bounce = static_cast<uint8_t*>(a);
  if (get_align_buf(&a, &ctx_raw[i][2], kStage, kStage, ALIGN_BUF_POOL_GENERAL) == 0)
    x.stage = static_cast<uint8_t*>(a);
  // Leaving here keeps set_up false, so entries that go through ctx_of treat the controller as
  // missing.
  if (!x.scratch || !x.bounce || !x.stage) {
    printk("sdprf_init() - get_align_buf failed!");
    return nullptr;
  }
  x.fsi_sector = kNoSector;
  if (c == 0) {
    x.table = {e_init<0>, e_finalize<0>, e_mount<0>, e_unmount<0>, e_format<0>, e_read<0>, e_write<0>, e_info<0>};
    x.open = {e_init_entry<0>, 0};
  } else {
    x.table = {l_init, l_finalize, l_mount, l_unmount, l_format, e_read<2>, e_write<2>, e_info<2>};
    x.open = {l_init_entry, 0};
  }
  // Must come before pdm_open_disk: the entry function in x.open leads to sdprf_init_disk_tbl,
  // which returns -1 as long as ctx_of finds the controller not set up.
  x.set_up = true;
  if (pdm_open_disk(&x.open, &x.disk) != 0) {
    printk("pdm_open_disk failed");
  } else if (pdm_open_partition(x.disk, 0, &x.part) != 0) {
    printk("pdm_open_partition failed");
  }
  setup_cache(x);
  x.entry.partition = x.part;
  x.entry.cache = &x.cache;
  x.wb.slot = sdprf_drive_code(c);
  x.wb.buf = x.fsi;
  x.wb.count = 1;
  // Without a partition the caller gets null, but the context stays in use: sd_pread and sd_pwrite
  // do not need one.
  return x.part ? &x.entry : nullptr;
}

int sdprf_init_disk_tbl(int c, pdm_init_record* out, uintptr_t ext) {
  sdprf_ctx* x = ctx_of(c);
  if (!x || !out) return -1;
  out->table = &x->table;
  out->extension = ext;
  return 0;
}

int sdprf_drv_init(int, pdm_disk* disk) {
  if (!disk) return -1;
  pdm_disk_set_changed(disk);
  return 0;
}

int sdprf_drv_finalize(int c, pdm_disk* disk) {
  if (!disk) return -1;
  pdm_disk_clear_changed(disk);
  if (sdprf_ctx* x = ctx_of(c)) {
    x->entry.drive_letter = 0;
    x->entry.drive_flags = 0;
  }
  return 0;
}

int sdprf_drv_mount(int, pdm_disk* disk) { return disk ? 0 : -1; }
int sdprf_drv_unmount(int, pdm_disk* disk) { return disk ? 0 : -1; }

int sdprf_boot_sector(int c, uint8_t* out) {
  sdprf_ctx* x = ctx_of(c);
  if (!x || !out) return -1;
  // The copy is the last sector that sdprf_check_format took for a boot sector, and zeros until
  // there was one.
  memcpy(out, x->boot, 512);
  return 0;
}

// Finds the volume on the card and records the outcome in card->fs_type, x->boot, x->vol_start and
// x->fsi_sector. An fs_type of 0 stands for a card without a usable volume, be it a read error, a
// missing signature or an unknown type.
void sdprf_check_format(int c) {
  if (fio_standin_calls.sdprf_check_format) {
    fio_standin_calls.sdprf_check_format(c);
    return;
  }
  sdprf_ctx* x = ctx_of(c);
  SD_SLOT* card = card_of(c);
  if (!x || !card) return;
  if (!present(c)) {
    printk("sdprf_check_format() called while card is absent!");
    return;
  }
  const uint32_t total = card_sectors(c);
  // Forgotten first, so that the early returns do not leave the last card's FSINFO sector in
  // force.
  x->fsi_sector = kNoSector;
  if (sd_pread(c, x->scratch, 0, 1) != 0) {
    card->fs_type = 0;
    return;
  }
  if (x->scratch[510] != 0x55 || x->scratch[511] != 0xaa) {
    memset(x->scratch, 0, 512);
    card->fs_type = 0;
    return;
  }
  // A known type in sector 0 means a volume without a partition table, starting at 0.
  int type = fat_detect_type(x->scratch);
  x->vol_start = 0;
  if (type != 0) {
    memcpy(x->boot, x->scratch, 512);
    memset(x->scratch, 0, 512);
  } else {
    // A master boot record: its first partition, when it lies on the card.
    const uint32_t start = load_le32(&x->scratch[454]);
    // Offset 454 is the start field of the first partition entry (446 + 8). An empty entry holds
    // 0, which would lead back to this same sector.
    if (start == 0 || start >= total) {
      card->fs_type = 0;
      return;
    }
    if (sd_pread(c, x->scratch, start, 1) != 0) {
      card->fs_type = 0;
      return;
    }
    memcpy(x->boot, x->scratch, 512);
    type = fat_detect_type(x->boot);
    x->vol_start = start;
  }
  card->fs_type = type;
  if (type == FAT_PTYPE_FAT32) {
    // FSINFO at the volume's start plus the boot sector's field, if that is
    // on the card.
    const uint16_t rel = load_le16(&x->boot[48]);
    const uint16_t reserved = load_le16(&x->boot[14]);
    // For a volume at 8192 with rel 1 and 32 reserved sectors the result is 8193. The 64-bit sum
    // keeps a large start from wrapping past the check.
    if (rel != 0 && rel != 0xffff && rel < reserved && uint64_t(x->vol_start) + rel < total)
      x->fsi_sector = x->vol_start + rel;
  }
  // A volume flags field of exactly 2 marks the volume as dirty and nothing else. It is cleared on
  // the card through scratch, and x->boot follows only after the write succeeded; a failed write
  // sets fs_type to 0. The field lies outside the exFAT boot checksum, which therefore still fits.
  if (type == FAT_PTYPE_EXFAT && load_le16(&x->boot[106]) == 2) {
    memcpy(x->scratch, x->boot, 512);
    x->scratch[106] = x->scratch[107] = 0;
    if (sd_pwrite(c, x->scratch, x->vol_start, 1) != 0) {
      card->fs_type = 0;
      printk("Clear dirty bit fail!");
    } else {
      x->boot[106] = x->boot[107] = 0;
    }
  }
}

int sdprf_card_slot(int c) { return idx_of(c) < 0 ? -1 : slot_of(c); }

int sdprf_set_card_slot(int c, int slot) {
  // Just D: can move. The slot number is all that changes here; nothing is unmounted or identified
  // again.
  if (c != 0 || (slot != 0 && slot != 1)) return -1;
  g_d_slot = static_cast<uint8_t>(slot);
  return 0;
}

void sdprf_media_changed(int c) {
  sdprf_ctx* x = ctx_of(c);
  SD_SLOT* card = card_of(c);
  if (!x || !card) return;
  // A card that is present but not identified as memory (no address, or SDIO alone) takes the
  // removal path below.
  if (present(c) && card->rca && (card->is_mmc || card->is_sd)) {
    // A card (maybe another one, maybe put back before its removal was
    // seen): the FSINFO sector cached from the card before is dropped
    // unwritten, and a write-back of it still waiting in the flusher
    // writes nothing.
    lock(x->fsi_lock);
    x->fsi_valid = 0;
    x->fsi_dirty = 0;
    x->fsi_count = 0;
    x->wb.count = 0;
    unlock(x->fsi_lock);
    pdm_disk_set_changed(x->disk);
    sdprf_check_format(c);
    if (x->fsi_was_on) sdprf_fsi_cache_set(c, 1);
    return;
  }
  pdm_disk_clear_changed(x->disk);
  if (x->entry.drive_flags & PF_DRIVE_ATTACHED) {
    if (pf_unmount(static_cast<uint8_t>(sdprf_drive_letter(c)), PF_UNMOUNT_FORCE) != 0) printk("pf_unmount failed");
  }
  // Has to be read before the switch-off, which clears fsi_enabled.
  x->fsi_was_on = x->fsi_enabled;
  if (x->fsi_enabled) sdprf_fsi_cache_set(c, 0);
}

void sdprf_unmount(int c) {
  sdprf_ctx* x = ctx_of(c);
  if (!x || !(x->entry.drive_flags & PF_DRIVE_ATTACHED)) return;
  if (pf_unmount(static_cast<uint8_t>(sdprf_drive_letter(c)), PF_UNMOUNT_FORCE) != 0) printk("pf_unmount failed");
}

int sdprf2_pread(int c, pdm_disk* disk, uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  sdprf_ctx* x = ctx_of(c);
  if (!x) return -1;
  SYSTIM t0{};
  bool timed = false;
  if (!io_start(c, *x, "sdprf2_pread", &t0, &timed)) return -1;
  if (!args_ok(disk, buf, done)) return -1;
  const int slot = sdprf_drive_code(c);
  flusher_mark(slot, 1);
  *done = 0;
  uint8_t* p = buf;
  uint32_t f = first, n = count;
  // Served from memory, as the cached copy can be newer than the card's. A request for 4 blocks
  // starting there takes the first from the cache and the other 3 from the card.
  if (x->fsi_enabled && x->fsi_valid && first == x->fsi_sector) {
    lock(x->fsi_lock);
    memcpy(buf, x->fsi, 512);
    unlock(x->fsi_lock);
    *done = 1;
    if (count == 1) return 0;
    // The rest of the request comes from the card.
    p += 512;
    ++f;
    --n;
  }
  lock(x->lock);
  uint32_t d = 0;
  int rc = do_read(c, *x, p, f, n, &d);
  unlock(x->lock);
  *done += d;
  rc = io_result("sdprf2_pread", rc);
  flusher_mark(slot, x->fsi_enabled ? 0 : 1);
  stats_done(*x, false, count, t0, timed);
  return rc;
}

int sdprf2_pwrite(int c, pdm_disk* disk, const uint8_t* buf, uint32_t first, uint32_t count, uint32_t* done) {
  sdprf_ctx* x = ctx_of(c);
  if (!x) return -1;
  SYSTIM t0{};
  bool timed = false;
  if (!io_start(c, *x, "sdprf2_pwrite", &t0, &timed)) return -1;
  if (!args_ok(disk, buf, done)) return -1;
  const int slot = sdprf_drive_code(c);
  flusher_mark(slot, 1);
  *done = 0;
  // The subtraction avoids a first + count that could wrap. With FSINFO at 8193, a write of 4
  // blocks from 8190 covers it (3 < 4), one of 3 blocks does not.
  const bool covers = x->fsi_sector != kNoSector && first <= x->fsi_sector && x->fsi_sector - first < count;
  if (x->fsi_enabled && covers) {
    lock(x->fsi_lock);
    memcpy(x->fsi, buf + (x->fsi_sector - first) * 512u, 512);
    x->fsi_valid = 1;
    bool cached = false;
    if (first == x->fsi_sector && count == 1) {
      // Only the FSINFO sector: it stays in memory, but every 60,001st
      // update is written through.
      x->fsi_dirty = 1;
      cached = x->fsi_count++ < kCacheWrites;
      if (!cached) x->fsi_count = 0;
    } else {
      // Written to the card with the rest of the request: the cache is clean.
      x->fsi_dirty = 0;
    }
    // Released before the driver lock is taken; the card write of this request runs without the
    // FSINFO lock.
    unlock(x->fsi_lock);
    // Reported as done without touching the card; sdprf_fsi_flush or switching the cache off sends
    // the sector there later.
    if (cached) {
      *done = count;
      return 0;
    }
  }
  lock(x->lock);
  uint32_t d = 0;
  int rc = do_write_kit(c, *x, buf, first, count, &d);
  unlock(x->lock);
  *done = d;
  rc = io_result("sdprf2_pwrite", rc);
  flusher_mark(slot, x->fsi_enabled ? 0 : 1);
  stats_done(*x, true, count, t0, timed);
  return rc;
}

// Reads straight from the card: no pdm_disk, no count of blocks done and no look at the FSINFO
// cache. sd_pwrite is its counterpart and leaves the cached sector as it is.
int sd_pread(int c, uint8_t* buf, uint32_t first, uint32_t count) {
  sdprf_ctx* x = ctx_of(c);
  if (!x || !buf) return -1;
  SYSTIM t0{};
  bool timed = false;
  if (!io_start(c, *x, "sd_pread", &t0, &timed)) return -1;
  lock(x->lock);
  int rc = do_read(c, *x, buf, first, count, nullptr);
  unlock(x->lock);
  rc = io_result("sd_pread", rc);
  stats_done(*x, false, count, t0, timed);
  return rc;
}

int sd_pwrite(int c, const uint8_t* buf, uint32_t first, uint32_t count) {
  sdprf_ctx* x = ctx_of(c);
  if (!x || !buf) return -1;
  SYSTIM t0{};
  bool timed = false;
  if (!io_start(c, *x, "sd_pwrite", &t0, &timed)) return -1;
  lock(x->lock);
  int rc = do_write_raw(c, *x, buf, first, count);
  unlock(x->lock);
  rc = io_result("sd_pwrite", rc);
  stats_done(*x, true, count, t0, timed);
  return rc;
}

int sdprf_disk_info(int c, pdm_disk* disk, pdm_disk_info* info) {
  SD_HOST* h = host_of(c);
  SD_SLOT* card = card_of(c);
  if (!h || !card || !present(c) || !card->initialised || !disk || !info) return -1;
  const uint32_t total = static_cast<uint32_t>(card->capacity / 512u);
  // Geometry goes by size in MiB (2048 sectors each). At 400 MiB there are 819200 sectors, 16
  // heads and 63 sectors a track, which gives 812 cylinders, rounded down.
  const uint32_t mib = total / 2048u;
  uint8_t heads = 128, spt = 63;
  if (mib <= 2)
    heads = 2, spt = 16;
  else if (mib <= 16)
    heads = 2, spt = 32;
  else if (mib <= 32)
    heads = 4, spt = 32;
  else if (mib <= 128)
    heads = 8, spt = 32;
  else if (mib <= 256)
    heads = 16, spt = 32;
  else if (mib <= 504)
    heads = 16, spt = 63;
  else if (mib <= 1008)
    heads = 32, spt = 63;
  else if (mib <= 2016)
    heads = 64, spt = 63;
  // The write-protect state is read anew on each call and shows in media: 9 if set, 8 if not.
  card->wp = static_cast<uint8_t>(h->ops.get_ro(h, slot_of(c)) ? 1 : 0);
  memset(info, 0, sizeof *info);
  info->total_sectors = total;
  info->cylinders = static_cast<uint16_t>(total / heads / spt);
  info->heads = heads;
  info->sectors_per_track = spt;
  info->bytes_per_sector = 512;
  info->media = card->wp ? 9u : 8u;
  return 0;
}

int sdprf_fsi_cache_set(int c, int on) {
  sdprf_ctx* x = ctx_of(c);
  if (!x) return -1;
  if (on) {
    // Switching on does not read the sector: fsi_valid stays 0 until sdprf2_pwrite sees a write
    // that covers FSINFO. The mutex is made at the first switch-on and kept from then on.
    x->fsi_enabled = 1;
    if (x->fsi_lock <= 0) {
      const T_CMTX cm = {TA_INHERIT, 0};
      const ER_ID m = acre_mtx(&cm);
      x->fsi_lock = static_cast<int16_t>(m > 0 ? m : 0);
    }
    return 0;
  }
  lock(x->fsi_lock);
  // The last cached sector goes to the card now: a write-back posted to the
  // flusher would come after the switch-off and be refused.
  if (x->fsi_dirty) fsi_write_now(c, *x);
  // Cleared even if that write failed. With the flag at 0, sdprf_pwrite_locked refuses a
  // write-back that comes late.
  x->fsi_enabled = 0;
  x->fsi_valid = 0;
  x->fsi_dirty = 0;
  x->fsi_count = 0;
  unlock(x->fsi_lock);
  return 0;
}

int sdprf_fsi_cache_status(int c) {
  sdprf_ctx* x = ctx_of(c);
  return x ? static_cast<int>(x->fsi_enabled) : 0;
}

int sdprf_fsi_flush(int c, int from_isr) {
  sdprf_ctx* x = ctx_of(c);
  if (!x) return 0;
  // No mutex is taken here: the call can come from an interrupt (from_isr), where waiting for one
  // is not allowed.
  if (x->fsi_dirty && x->fsi_sector != kNoSector) {
    x->wb.slot = sdprf_drive_code(c);
    x->wb.buf = x->fsi;
    x->wb.first = x->fsi_sector;
    // Set again each time, since sdprf_media_changed zeroes it to cancel a waiting request.
    x->wb.count = 1;
    flusher_post(&x->wb, from_isr);
    // Cleared on posting, not on completion; a later write of the FSINFO sector alone sets it
    // again for the next flush.
    x->fsi_dirty = 0;
    x->fsi_count = 0;
  }
  return 0;
}

int sdprf_fast_ecl(int c) {
  sdprf_ctx* x = ctx_of(c);
  SD_SLOT* card = card_of(c);
  // 11 and 12 are the two FAT32 partition types.
  if (!x || !card || !x->fsi_enabled || (card->fs_type != 11 && card->fs_type != 12)) return -1;
  lock(x->fsi_lock);
  // Offset 488 of FSINFO is the count of free clusters. -1 means not known: either nothing is
  // cached yet or the field holds 0xffffffff.
  const int v = x->fsi_valid ? static_cast<int>(load_le32(&x->fsi[488])) : -1;
  unlock(x->fsi_lock);
  return v;
}

int sdprf_pwrite_locked(int c, const uint8_t* buf, uint32_t first, uint32_t count) {
  sdprf_ctx* x = ctx_of(c);
  if (!x || !x->fsi_enabled) return -1;
  // Held across the whole card write, so buf may be x->fsi itself without sdprf2_pwrite changing
  // it half-way. sd_pwrite then takes the driver lock inside it.
  lock(x->fsi_lock);
  const int rc = sd_pwrite(c, buf, first, count);
  unlock(x->fsi_lock);
  return rc;
}

// ---- bindings of host 0 (D:) ------------------------------------------------------
int sd1prf2_format_drive(const char* options) {
  if (fio_standin_calls.sd1prf2_format_drive) return fio_standin_calls.sd1prf2_format_drive(options);
  return sdprf_format_drive(0, options);
}
