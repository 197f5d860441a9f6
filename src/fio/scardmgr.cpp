// The card manager (see scardmgr.h).
//
// The entry points that other modules' tests play themselves (slot table,
// status, raw sectors, FSINFO, file-system information) answer through the
// storage stand-in record when a test has set one (fio_standin.h), so that
// a test can put a drive of its own in place.
#include "src/fio/scardmgr.h"

#include <string.h>

#include "kernel.h"
#include "kernel_port.h"
#include "kit/fat/include/pf_api.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/fio/fio_standin.h"
#include "src/fio/sd/debou.h"
#include "src/fio/fs/fat_format.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/storage_dev.h"
#include "src/base/task_name.h"

namespace {

// Passes slot calls to the registered drivers and adds events, mounting, free-cluster counts,
// event logs and hooks on top. Calls look the driver up by slot and run its function, if it has
// one. Events take another path: they are packed into a data queue and handed to the listeners by
// a task. One mutex covers slot registration, hook registration and log writes, the other the
// listeners. scardmgr_init has to run before any registration, because it clears the whole state.
constexpr uint32_t kStack = 1280;

// A null cb marks a free entry. The counter advances on each tick, but only bit 0 of flags lets it
// lead to a call.
struct Hook {
  void (*cb)(int);
  uint32_t flags, threshold, counter;
};

// An id of -1 means no driver; otherwise it equals the slot's index.
struct Slot {
  int32_t id;
  scardmgr_slot_driver* drv;
  Hook hooks[SCARDMGR_HOOKS];
};

// The task's stack and the queue's buffer live here and are in use by the kernel once
// scardmgr_init has created the objects, so this must stay in static storage.
struct ScmState {
  uint8_t stack[kStack];
  uint32_t running;
  uint32_t susp_act;
  Slot slots[SCARDMGR_SLOTS];
  scardmgr_listener listeners[SCARDMGR_LISTENERS];
  int16_t tsk, dtq, slot_mtx, lis_mtx;
  intptr_t queue[10];
};

ScmState scm;

// An id of 0 means the mutex does not exist, as before scardmgr_init or after a failed creation;
// the caller then goes on without a lock.
void lk(int16_t m) {
  if (m > 0) loc_mtx(m);
}
void ul(int16_t m) {
  if (m > 0) unl_mtx(m);
}

void scardmgr_task(VP_INT) {
  while (scm.running) {
    VP_INT v = 0;
    if (rcv_dtq(scm.dtq, &v) != E_OK) continue;
    // Undoes the packing of scardmgr_post_event: 0x0203 is slot 2, event 3.
    const int slot = static_cast<int>((v >> 8) & 0xff), event = static_cast<int>(v & 0xff);
    // Listeners run in this task with the mutex held, so a slow one delays later events and any
    // task registering or removing a listener.
    lk(scm.lis_mtx);
    for (scardmgr_listener cb : scm.listeners)
      if (cb) cb(slot, event);
    ul(scm.lis_mtx);
  }
  ext_tsk();
}

// Only the low byte of the type counts. 0x0b and 0x0c are the FAT32 types, which the FSINFO code
// below tests for by themselves; exFAT's type 7 is not accepted.
bool fat_ptype(uint32_t t) {
  switch (t & 0xff) {
    case 1:
    case 4:
    case 6:
    case 0x0b:
    case 0x0c:
    case 0x0d: return true;
    default: return false;
  }
}

// The pf_ calls get lower-case letters, slot 0 being 'a', while scardmgr_get_slot_info reports
// upper-case ones.
char letter_of(int slot) { return static_cast<char>('a' + slot); }

}  // namespace

int scardmgr_init(void) {
  printk("Initialize SCM");
  memset(&scm, 0, sizeof scm);
  // Zero would be a valid slot id, so the cleared ids need an explicit -1.
  for (Slot& s : scm.slots) s.id = -1;
  const T_CDTQ cd = {TA_TFIFO, 10, scm.queue};
  ER_ID id = acre_dtq(&cd);
  scm.dtq = static_cast<int16_t>(id > 0 ? id : 0);
  // With priority inheritance, a low-priority holder is raised while a more urgent task waits for
  // the mutex.
  const T_CMTX cm = {TA_INHERIT, 0};
  id = acre_mtx(&cm);
  scm.slot_mtx = static_cast<int16_t>(id > 0 ? id : 0);
  id = acre_mtx(&cm);
  scm.lis_mtx = static_cast<int16_t>(id > 0 ? id : 0);
  // Set before the task is created: TA_ACT starts it at once, and with running still 0 its loop
  // would end immediately.
  scm.running = 1;
  ID self = 0;
  get_tid(&self);
  const T_CTSK ct = {TA_HLNG | TA_ACT, static_cast<VP_INT>(self), reinterpret_cast<FP>(&scardmgr_task), 99, kStack,
                     scm.stack};
  id = acre_tsk(&ct);
  if (id > 0) {
    scm.tsk = static_cast<int16_t>(id);
    task_set_name(id, "scardmgr_task");
  }
  stg_init();
  debou_init();
  return 0;
}

// A null driver empties the slot, and a new driver replaces the old one without a check. The
// slot's hooks stay as they are in both cases.
int scardmgr_register_slot(int slot, scardmgr_slot_driver* driver) {
  if (slot < 0 || slot >= SCARDMGR_SLOTS) return -1;
  lk(scm.slot_mtx);
  scm.slots[slot].id = driver ? slot : -1;
  scm.slots[slot].drv = driver;
  ul(scm.slot_mtx);
  return 0;
}

int scardmgr_unregister_slot(int slot) { return scardmgr_register_slot(slot, nullptr); }

// The lock covers the lookup only. Callers use the pointer after it is released, so a driver
// record has to stay valid beyond its unregistration while calls may still be running.
scardmgr_slot_driver* scardmgr_get_driver(int slot) {
  if (slot < 0 || slot >= SCARDMGR_SLOTS) return nullptr;
  lk(scm.slot_mtx);
  scardmgr_slot_driver* d = scm.slots[slot].id >= 0 ? scm.slots[slot].drv : nullptr;
  ul(scm.slot_mtx);
  return d;
}

int scardmgr_get_slot_count(void) {
  int n = 0;
  for (int i = 0; i < SCARDMGR_SLOTS; ++i)
    if (scardmgr_get_driver(i)) ++n;
  return n;
}

int scardmgr_get_slot_info(int slot, scardmgr_slot_info* info) {
  if (fio_standin_calls.scardmgr_get_slot_info) return fio_standin_calls.scardmgr_get_slot_info(slot, info);
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (!d || !info) return -1;
  info->slot = slot;
  info->drive = static_cast<char>('A' + slot);
  memcpy(info->name, d->name, sizeof info->name);
  return 0;
}

// Entries are packed, so the index in out is not the slot number: if only slot 1 has a driver,
// out[0] describes slot 1 and the result is 1. A max of 0 or less gives 0.
int scardmgr_get_slot_list(scardmgr_slot_info* out, int max) {
  int n = 0;
  for (int i = 0; i < SCARDMGR_SLOTS && n < max; ++i)
    if (scardmgr_get_slot_info(i, &out[n]) == 0) ++n;
  return n;
}

// Takes the first free entry; with none free the call has no effect. A callback registered twice
// is called twice per event.
void scardmgr_register_listener(scardmgr_listener cb) {
  lk(scm.lis_mtx);
  for (scardmgr_listener& l : scm.listeners)
    if (!l) {
      l = cb;
      break;
    }
  ul(scm.lis_mtx);
}

void scardmgr_unregister_listener(scardmgr_listener cb) {
  lk(scm.lis_mtx);
  // The loop does not stop at the first match, so a callback registered more than once is removed
  // completely.
  for (scardmgr_listener& l : scm.listeners)
    if (l == cb) l = nullptr;
  ul(scm.lis_mtx);
}

// Does not wait for room: fsnd_dtq drops the oldest entry of a full queue, so an 11th unread event
// pushes out the first. Slot and event are cut to 8 bits each, and the result is the kernel's
// error code.
int scardmgr_post_event(int slot, int event) {
  return fsnd_dtq(scm.dtq, static_cast<VP_INT>(((slot & 0xff) << 8) | (event & 0xff)));
}

// Held for both directions: scardmgr_suspend and scardmgr_resume each pass the value current at
// their call, so changing it in between gives the driver two different actions.
void scardmgr_set_susp_act(uint32_t action) { scm.susp_act = action; }
uint32_t scardmgr_get_susp_act(void) { return scm.susp_act; }

// Returns from the enclosing function on every path, so nothing placed after it runs. Driver
// functions are optional; a missing driver and a missing function both give -1, which the caller
// cannot tell from a driver's own -1.
#define SCM_CALL(slot, member, ...)                       \
  do {                                                    \
    scardmgr_slot_driver* d_ = scardmgr_get_driver(slot); \
    if (!d_ || !d_->member) return -1;                    \
    return d_->member(__VA_ARGS__);                       \
  } while (0)

int scardmgr_get_status(int slot, scardmgr_status* status) {
  if (fio_standin_calls.scardmgr_get_status) return fio_standin_calls.scardmgr_get_status(slot, status);
  SCM_CALL(slot, get_status, status);
}
int scardmgr_pread(int slot, void* buf, uint32_t first, uint32_t count) {
  if (fio_standin_calls.scardmgr_pread) return fio_standin_calls.scardmgr_pread(slot, buf, first, count);
  SCM_CALL(slot, pread, static_cast<uint8_t*>(buf), first, count);
}
int scardmgr_pwrite(int slot, const void* buf, uint32_t first, uint32_t count) {
  if (fio_standin_calls.scardmgr_pwrite) return fio_standin_calls.scardmgr_pwrite(slot, buf, first, count);
  SCM_CALL(slot, pwrite, static_cast<const uint8_t*>(buf), first, count);
}
int scardmgr_pwrite_locked(int slot, const uint8_t* buf, uint32_t first, uint32_t count) {
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  // The driver must offer the plain write as well, or the locked one is refused.
  if (!d || !d->pwrite || !d->pwrite_locked) return -1;
  return d->pwrite_locked(buf, first, count);
}
int scardmgr_insert(int slot) { SCM_CALL(slot, insert); }
int scardmgr_eject(int slot) { SCM_CALL(slot, eject); }
int scardmgr_sync(int slot) { SCM_CALL(slot, sync); }
int scardmgr_reinit(int slot, uint32_t mode) { SCM_CALL(slot, reinit, mode); }
int scardmgr_set_pm(int slot, uint32_t value) { SCM_CALL(slot, set_pm, value); }
int scardmgr_get_pm(int slot) { SCM_CALL(slot, get_pm); }
int scardmgr_iostat_enable(int slot, int on) { SCM_CALL(slot, iostat_enable, on); }
int scardmgr_iostat_get(int slot, uint64_t* rb, uint64_t* wb, uint32_t* rm, uint32_t* wm, uint32_t* rh, uint32_t* wh) {
  SCM_CALL(slot, iostat_get, rb, wb, rm, wm, rh, wh);
}
int scardmgr_iostat2_enable(int slot, int on) { SCM_CALL(slot, iostat2_enable, on); }
int scardmgr_iostat2_get(int slot, uint64_t* rb, uint64_t* wb, uint32_t* rm, uint32_t* wm, uint32_t* rh, uint32_t* wh) {
  SCM_CALL(slot, iostat2_get, rb, wb, rm, wm, rh, wh);
}
int scardmgr_fsi_cache_status(int slot) {
  if (fio_standin_calls.scardmgr_fsi_cache_status) return fio_standin_calls.scardmgr_fsi_cache_status(slot);
  SCM_CALL(slot, fsi_cache_status);
}
int scardmgr_fsi_flush(int slot) { SCM_CALL(slot, fsi_flush, 0); }

int scardmgr_suspend(int slot) {
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (!d || !d->suspend) return -1;
  const int rc = d->suspend(scm.susp_act);
  // Posted only after the driver reports success. Listeners hear of it later, from the manager's
  // task, not before this call returns.
  if (rc == 0) scardmgr_post_event(slot, SCM_EVENT_SUSPENDED);
  return rc;
}

int scardmgr_resume(int slot) {
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (!d || !d->resume) return -1;
  const int rc = d->resume(scm.susp_act);
  if (rc == 0) scardmgr_post_event(slot, SCM_EVENT_RESUMED);
  return rc;
}

int scardmgr_get_fs_info(int slot, scardmgr_fs_info* info) {
  if (fio_standin_calls.scardmgr_get_fs_info) return fio_standin_calls.scardmgr_get_fs_info(slot, info);
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (!d || !d->boot_sector || !info) return -1;
  // Cleared before the type is detected, so a -2 result leaves zeros rather than old values.
  memset(info, 0, sizeof *info);
  uint8_t b[512];
  d->boot_sector(b);
  const int t = fat_detect_type(b);
  if (t == 0) return -2;
  if (t == FAT_PTYPE_EXFAT) {
    // exFAT stores both sizes as powers of two: a byte of 9 means 512 bytes per sector, and 3
    // means 8 sectors per cluster.
    info->bytes_per_sector = 1u << b[108];
    info->sectors_per_cluster = 1u << b[109];
    uint64_t v = 0;
    // Builds the little-endian 64-bit length from byte 79 down to byte 72.
    for (int i = 7; i >= 0; --i) v = v << 8 | b[72 + i];
    info->total_sectors = v;
  } else {
    // FAT stores plain values here: the bytes 00 02 give 512.
    info->bytes_per_sector = load_le16(b + 11);
    info->sectors_per_cluster = b[13];
    info->total_sectors = load_le32(b + 32);
  }
  return 0;
}

void scardmgr_print_iostat(uint64_t rb, uint64_t wb, uint32_t rm, uint32_t wm, const uint32_t* rh, const uint32_t* wh) {
  for (int side = 0; side < 2; ++side) {
    const uint32_t* hist = side == 0 ? rh : wh;
    printk(side == 0 ? "Read diagram:\n" : "Write diagram:\n");
    printk("-----------------------------------");
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += hist[i];
    // Too few samples for a percentage bar; this also keeps a sum of 0 out of the division below.
    if (sum < 100) {
      printk("No diagram");
    } else {
      for (int i = 0; i < 16; ++i) {
        char stars[101];
        // The bar is the bucket's share in percent: 50 of 200 gives 25 stars. The product is
        // 64-bit because a count above 42,949,672 times 100 would not fit in 32 bits. A full share
        // of 100 stars and its terminator just fill the 101 bytes.
        const uint32_t n = static_cast<uint32_t>(uint64_t(hist[i]) * 100u / sum);
        memset(stars, '*', n);
        stars[n] = 0;
        printk("[--%5d secs] %s [%d]", 1 << i, stars, static_cast<int>(hist[i]));
      }
    }
    printk("-----------------------------------");
  }
  printk("IO statistics:\n");
  printk("bytes read: %u\n", static_cast<unsigned>(rb));
  printk("read time elapsed: %u ms", static_cast<unsigned>(rm));
  printk("bytes writen: %u\n", static_cast<unsigned>(wb));
  printk("write time elapsed: %u ms", static_cast<unsigned>(wm));
  // Bytes times 8 per millisecond is kbit/s, and the 1000 makes it Mbit/s: 1,000,000 bytes in 1000
  // ms gives 8.0. A time of 0 prints 0.0 instead of dividing by it.
  printk("Read throughput: %f Mbit/sec", rm ? static_cast<double>(rb) * 8.0 / rm / 1000.0 : 0.0);
  printk("Write throughput: %f Mbit/sec", wm ? static_cast<double>(wb) * 8.0 / wm / 1000.0 : 0.0);
}

int scardmgr_mount(int slot) {
  fs_check_format(slot);
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  if (scardmgr_get_status(slot, &st) < 0) return -1;
  // No card has its own result, -99, apart from the -1 of a failed status call or a type that is
  // not FAT.
  if (!st.present) return -99;
  const uint32_t t = st.partition_type & 0xff;
  if (!(t == 1 || t == 4 || t == 6 || t == 0x0b || t == 0x0c || t == 0x0d)) return -1;
  const int rc = pf_mount(letter_of(slot));
  // FAT32 only, as the other FAT types have no FSINFO sector. A failure here is just logged; the
  // caller gets the result of pf_mount.
  if ((t == 0x0b || t == 0x0c) && pf_setupfsi(letter_of(slot), scardmgr_fsi_is_on(slot) ? 5 : 10) < 0)
    printk("pf_setupfsi failed");
  return rc;
}

int scardmgr_unmount(int slot) {
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  if (scardmgr_get_status(slot, &st) < 0) return -1;
  if (!st.present) return -99;
  if (!fat_ptype(st.partition_type)) return -1;
  return pf_unmount(letter_of(slot), PF_UNMOUNT_FORCE);
}

// Mode 0 switches the cache off without looking at the card. Mode 1 switches it on for mechanical
// cards only, mode 2 for any card, both on FAT32 alone. The type is tested before the card, so
// mode 1 on a non-mechanical FAT16 card gives -3, not -2.
int scardmgr_fsi_cache_set(int slot, int mode) {
  if (fio_standin_calls.scardmgr_fsi_cache_set) return fio_standin_calls.scardmgr_fsi_cache_set(slot, mode);
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (!d || !d->fsi_cache_set) return -4;
  if (mode == 0) return d->fsi_cache_set(0) < 0 ? -4 : 0;
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  if (!d->get_status || d->get_status(&st) < 0 || !st.present) return -1;
  const uint32_t t = st.partition_type & 0xff;
  if (t != 0x0b && t != 0x0c) return -3;
  if (mode == 1 && !(st.card_type & SCM_CARD_MECHANICAL)) return -2;
  const int on = mode == 1 || mode == 2 ? 1 : 0;
  return d->fsi_cache_set(on) < 0 ? -4 : 0;
}

int scardmgr_get_ecl(int slot) {
  if (fio_standin_calls.scardmgr_get_ecl) return fio_standin_calls.scardmgr_get_ecl(slot);
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (d && d->fast_ecl) {
    const int v = d->fast_ecl();
    // A -1 from the driver means it has no quick answer, and the count then comes from the file
    // system.
    if (v != -1) return v;
  }
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  // Without a card the answer is 0 free clusters; -1 is kept for a failed pf_getdev.
  if (scardmgr_get_status(slot, &st) < 0 || !st.present) return 0;
  pf_dev_inf dev;
  if (pf_getdev(letter_of(slot), &dev) != 0) return -1;
  return static_cast<int>(dev.empty_clusters);
}

int scardmgr_fat32_ecl(int slot) {
  pf_setupfsi(letter_of(slot), 10);
  pf_dev_inf dev;
  if (pf_getdev(letter_of(slot), &dev) != 0) {
    printk("pf_getdev failed");
    return -1;
  }
  // The count was read before this call, so it reflects the first setting. If this call fails, the
  // count is discarded and -1 returned.
  if (pf_setupfsi(letter_of(slot), 5) < 0) {
    printk("pf_setupfsi failed");
    return -1;
  }
  return static_cast<int>(dev.empty_clusters);
}

int fsi_sync(int slot) {
  if (fio_standin_calls.fsi_sync) return fio_standin_calls.fsi_sync(slot);
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (!d || !d->get_status) return -1;
  scardmgr_status st;
  memset(&st, 0, sizeof st);
  d->get_status(&st);
  bool was_on = false;
  // The driver's cache is switched off while the library works on FSINFO, and was_on records that
  // it has to come back on afterwards.
  if (d->fsi_cache_status && d->fsi_cache_status() > 0 && d->fsi_cache_set) {
    d->fsi_cache_set(0);
    was_on = true;
  }
  const uint32_t t = st.partition_type & 0xff;
  if (t != 0x0b && t != 0x0c) return -1;
  const char l = letter_of(slot);
  pf_vol_cfg cfg;
  memset(&cfg, 0, sizeof cfg);
  pf_get_volcfg(l, &cfg);
  cfg.mode |= 1u;
  // The FAT cache is eight times larger for the two pf_setupfsi calls, then divided back: 4
  // becomes 32 and 4 again.
  cfg.fat_cache_size *= 8;
  pf_set_volcfg(l, &cfg);
  if (pf_setupfsi(l, 6) < 0 || pf_setupfsi(l, 5) < 0) {
    printk("pf_setupfsi failed");
    return -1;
  }
  cfg.mode |= 1u;
  cfg.fat_cache_size /= 8;
  pf_set_volcfg(l, &cfg);
  if (was_on) {
    // The status is read anew, since the card may have been removed or changed in the meantime. A
    // failure to switch the cache back on is only logged, and the result stays 0.
    memset(&st, 0, sizeof st);
    int r = 0;
    if (d->get_status(&st) < 0 || !st.present)
      r = -1;
    else if ((st.partition_type & 0xff) != 0x0b && (st.partition_type & 0xff) != 0x0c)
      r = -3;
    else if (d->fsi_cache_set(1) < 0)
      r = -4;
    if (r < 0) printk("fsi_cache_set failed");
  }
  return 0;
}

// The file-system glue keeps FSINFO trusted and updated on every FAT32 drive.
int scardmgr_fsi_is_on(int) { return 1; }
int scardmgr_is_attached(int slot) { return fs_is_attached(slot); }
// FSINFO use is fixed on, as scardmgr_fsi_is_on reports, so every request to change it is refused.
int scardmgr_fsi_set(int, int) { return -1; }

int scardmgr_switch(int which) { return which == 0 || which == 1 ? stg_switch_card(which) : -1; }

void scardmgr_log_event(int slot, int code, const char* text) {
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (!d || !d->get_status) return;
  lk(scm.slot_mtx);
  // log_index names the entry to write next, so once the ring is full the oldest entry is
  // overwritten.
  scardmgr_log_entry& e = d->log[d->log_index % SCARDMGR_LOG_ENTRIES];
  SYSTIM t{};
  kernel_time(&t);
  // The high half is widened before the shift; otherwise its bits would be lost.
  e.time_ms = uint64_t(t.utime) << 32 | t.ltime;
  e.code = code;
  memset(e.text, 0, sizeof e.text);
  // Copies at most one byte less than the field, so the zero fill above always leaves a
  // terminator.
  if (text) strncpy(e.text, text, sizeof e.text - 1);
  d->log_index = (d->log_index + 1) % SCARDMGR_LOG_ENTRIES;
  ul(scm.slot_mtx);
}

int scardmgr_get_event_log(int slot, scardmgr_log_entry* out, int n) {
  scardmgr_slot_driver* d = scardmgr_get_driver(slot);
  if (!d || !d->get_status) return -1;
  // A negative n comes back as the result, with nothing copied.
  if (n < 0) return n;
  const int m = n < SCARDMGR_LOG_ENTRIES ? n : SCARDMGR_LOG_ENTRIES;
  // loc_cpu is for task context, so an interrupt handler copies without it; a task uses it to hold
  // off other tasks during the copy.
  const bool task = !sns_ctx();
  if (task) loc_cpu();
  int i = d->log_index;
  for (int k = 0; k < m; ++k) {
    // Steps back before reading, so the newest entry comes first: with log_index 1, out[0] is
    // entry 0 and out[1] the last entry of the ring. Entries not yet written are copied too, and
    // the result is 0, not a count.
    i = i == 0 ? SCARDMGR_LOG_ENTRIES - 1 : i - 1;
    out[k] = d->log[i];
  }
  if (task) unl_cpu();
  return 0;
}

// The same callback may take several entries, each with its own threshold and counter. Returns -1
// for a bad slot or when all entries are taken.
int scardmgr_add_hook(int slot, uint32_t flags, uint32_t threshold, void (*cb)(int)) {
  if (slot < 0 || slot >= SCARDMGR_SLOTS) return -1;
  lk(scm.slot_mtx);
  int rc = -1;
  for (Hook& h : scm.slots[slot].hooks)
    if (!h.cb) {
      h = {cb, flags, threshold, 0};
      rc = 0;
      break;
    }
  ul(scm.slot_mtx);
  return rc;
}

int scardmgr_remove_hook(int slot, void (*cb)(int)) {
  if (slot < 0 || slot >= SCARDMGR_SLOTS) return -1;
  lk(scm.slot_mtx);
  int rc = -1;
  // Removes one entry per call, so a callback added twice needs two calls. The test of cb keeps a
  // null argument from matching a free entry and reporting success.
  for (Hook& h : scm.slots[slot].hooks)
    if (h.cb == cb && cb) {
      h = Hook{};
      rc = 0;
      break;
    }
  ul(scm.slot_mtx);
  return rc;
}

void scardmgr_hook_tick(int slot) {
  if (slot < 0 || slot >= SCARDMGR_SLOTS) return;
  for (Hook& h : scm.slots[slot].hooks) {
    if (!h.cb) continue;
    ++h.counter;
    // Once the threshold is reached the hook is called on every further tick, not just once: with
    // threshold 3, on ticks 3, 4, 5 and so on until a reset.
    if ((h.flags & 1u) && h.counter >= h.threshold) h.cb(1);
  }
}

void scardmgr_hook_reset(int slot) {
  if (slot < 0 || slot >= SCARDMGR_SLOTS) return;
  for (Hook& h : scm.slots[slot].hooks) {
    if (h.cb && (h.flags & 1u) && h.counter >= h.threshold) h.cb(1);
    // Cleared whatever the flags are, so counting starts again from 1 at the next tick.
    h.counter = 0;
  }
}
