// The NVD object store (see nvd.h).
#include "src/fio/nand/nvd.h"

#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fio.h"
#include "src/fio/nand/nftl.h"
#include "src/base/crc32.h"
#include "src/base/byteorder.h"

namespace {

// Keeps numbered objects in the sectors of a partition, reached through a table of backing
// functions, either the NFTL or the sm_ calls. Two copies of a meta record stand in front (M
// sectors each), with the object entries and an allocation table that links the sectors of an
// object. A save writes the new data into free sectors, then the meta copy not in force; this
// second write makes the change count. After a failed operation the record is loaded from the
// device again. The public load, save and erase calls lock the store, run nvd_init, do their work
// and unlock.
constexpr uint32_t kFree = 0, kMeta = 0xfffffffeu, kLast = 0xfffffff8u;
constexpr uint32_t kMagic = 0x3044564eu;
constexpr uint32_t kSector = 512;
const char* const kName[NVD_STORES] = {"nvd-pref", "nvd-calib"};
constexpr uint32_t kIds[NVD_STORES] = {5, 32};
constexpr int kNftlPart[NVD_STORES] = {3, 4};
constexpr int kSmPart[NVD_STORES] = {18, 19};

// The six backing operations.
struct nvd_backing {
  int (*is_init)(int dev);
  int (*init)(int dev, uint32_t mode);
  int (*total)(int dev);
  int (*read)(int dev, void* buf, uint32_t first, uint32_t count);
  int (*write)(int dev, const void* buf, uint32_t first, uint32_t count);
  int (*erase)(int dev, int how);
};

int sm_is_init(int) { return static_cast<int>(ptb_get_dev_param()); }
int sm_init(int, uint32_t) { return 0; }
int sm_total(int dev) { return static_cast<int>(sm_total_sectors(static_cast<uint32_t>(dev))); }
int sm_read(int dev, void* b, uint32_t f, uint32_t n) {
  return sm_read_sectors(static_cast<uint32_t>(dev), static_cast<uint8_t*>(b), f, n);
}
int sm_write(int dev, const void* b, uint32_t f, uint32_t n) {
  return sm_write_sectors(static_cast<uint32_t>(dev), const_cast<uint8_t*>(static_cast<const uint8_t*>(b)), f, n);
}
// Drops the erase mode, which has a meaning only for the NFTL backing.
int sm_erase(int dev, int) { return sm_erase_partition(static_cast<uint32_t>(dev)); }

const nvd_backing kNftl = {nftl_api_is_init, nftl_api_init,  nftl_api_get_total_sectors,
                           nftl_api_read,    nftl_api_write, nftl_api_erase_partition};
const nvd_backing kSm = {sm_is_init, sm_init, sm_total, sm_read, sm_write, sm_erase};

struct nvd_store {
  uint32_t initialised;
  uint32_t index;
  uint32_t ids;
  // Number of the last meta written; a save stores this plus one, and the newer of two valid
  // copies is found by it.
  uint32_t generation;
  uint32_t current;  // meta copy in force (0 or 1)
  nvd_obj_entry obj[NVD_MAX_IDS];
  uint32_t meta_sectors;  // M, per copy
  uint32_t free_sectors;
  int dev;
  int erase_mode;
  uint32_t sectors;  // S
  const nvd_backing* ops;
  // Allocation table, one word per sector: kFree, kMeta, the next sector of the object, or kLast
  // at its end.
  uint32_t* oat;
  void* oat_raw;
  uint8_t* buf;  // one meta copy, M sectors
  void* buf_raw;
  int16_t mtx;
  uint32_t lock_enabled;
  // S nodes are enough even while nvd_save holds two chains: the new one has sectors that were
  // free, the old one sectors in use, so no sector appears twice.
  ID mpf;  // fixed-size pool of the chain nodes, S of them
  void* nodes_raw;
};

nvd_store g_nvd[NVD_STORES];

// A node of a working chain: an object's sectors in chain order.
struct nvd_link {
  nvd_link* next;
  uint32_t sector;
};

// Bytes covered by the meta CRC. The length depends on the sector count, so a record made for
// another partition size fails the length test in read_meta.
uint32_t meta_len(const nvd_store& s) { return NVD_META_HEAD + 4 * s.sectors; }

// Works on a half-built store too, as each resource is tested before it is given back; nvd_init
// uses it on its error paths.
void release(nvd_store& s) {
  // The pool goes before its memory: its blocks lie in the nodes_raw buffer.
  if (s.mpf > 0 && del_mpf(s.mpf) != E_OK) printk("%s: del_mpf failed", kName[s.index]);
  s.mpf = 0;
  if (s.nodes_raw) rel_align_buf(s.nodes_raw, ALIGN_BUF_POOL_GENERAL);
  s.nodes_raw = nullptr;
  if (s.oat_raw) rel_align_buf(s.oat_raw, ALIGN_BUF_POOL_GENERAL);
  if (s.buf_raw) rel_align_buf(s.buf_raw, ALIGN_BUF_POOL_GENERAL);
  s.oat_raw = s.buf_raw = nullptr;
  s.oat = nullptr;
  s.buf = nullptr;
}

// Sets up an empty store in RAM only; save_meta must follow to put it on the device. Marking the
// first 2M sectors kMeta keeps them out of the free count.
void fresh(nvd_store& s) {
  memset(s.obj, 0, sizeof s.obj);
  for (uint32_t i = 0; i < s.sectors; ++i) s.oat[i] = i < 2 * s.meta_sectors ? kMeta : kFree;
  s.free_sectors = s.sectors - 2 * s.meta_sectors;
}

// Builds meta copy `copy` of the record in the buffer and writes it.
int save_meta(nvd_store& s) {
  // The copy in force is left alone, so a write that breaks off still leaves one valid record.
  // Copy 0 starts at sector 0, copy 1 at sector M.
  const uint32_t copy = s.current ^ 1u, L = meta_len(s);
  uint8_t* b = s.buf;
  // Also makes the CRC field at 536 zero while the sum is taken, which read_meta reproduces before
  // it checks.
  memset(b, 0, s.meta_sectors * kSector);
  // The store index goes into the top byte, so one store's meta is not accepted as the other's.
  store_le32(b, kMagic + (s.index << 24));
  store_le32(b + 4, s.generation + 1);
  store_le32(b + 8, L);
  for (uint32_t i = 0; i < NVD_MAX_IDS; ++i) {
    // Entries take 16 bytes from offset 12 on; 32 of them end at 12 + 16 * 32 = 524, where the
    // next field starts.
    store_le32(b + 12 + 16 * i, s.obj[i].size);
    store_le32(b + 16 + 16 * i, s.obj[i].first);
    store_le32(b + 20 + 16 * i, s.obj[i].count);
    store_le32(b + 24 + 16 * i, s.obj[i].crc);
  }
  store_le32(b + 524, 0);
  store_le32(b + 528, s.meta_sectors);
  store_le32(b + 532, s.free_sectors);
  for (uint32_t i = 0; i < s.sectors; ++i) store_le32(b + NVD_META_HEAD + 4 * i, s.oat[i]);
  store_le32(b + 536, crc32_compute(b, L));
  if (s.ops->write(s.dev, b, copy * s.meta_sectors, s.meta_sectors) < 0) return NVD_E_META_WRITE;
  // Copy and generation move on only after a good write; after a failure the record still names
  // the old copy.
  s.current = copy;
  ++s.generation;
  return 0;
}

// Reads meta copy `copy`; true when it is valid (taken into the record only
// when take is set).
bool read_meta(nvd_store& s, uint32_t copy, uint32_t* gen, bool take, bool* read_failed) {
  uint8_t* b = s.buf;
  memset(b, 0, s.meta_sectors * kSector);
  if (s.ops->read(s.dev, b, copy * s.meta_sectors, s.meta_sectors) < 0) {
    *read_failed = true;
    return false;
  }
  const uint32_t L = meta_len(s), crc = load_le32(b + 536);
  if (load_le32(b) != kMagic + (s.index << 24) || load_le32(b + 8) != L || load_le32(b + 524) != 0 ||
      load_le32(b + 528) != s.meta_sectors)
    return false;
  // The sum was made with this field zero, so it is cleared in the buffer after its value has been
  // kept in crc.
  store_le32(b + 536, 0);
  if (crc32_compute(b, L) != crc) return false;
  *gen = load_le32(b + 4);
  if (!take) return true;
  for (uint32_t i = 0; i < NVD_MAX_IDS; ++i) {
    s.obj[i] = {load_le32(b + 12 + 16 * i), load_le32(b + 16 + 16 * i), load_le32(b + 20 + 16 * i),
                load_le32(b + 24 + 16 * i)};
    // Ids beyond this store's own count are blanked, whatever the record holds for them.
    if (i >= s.ids) s.obj[i] = {0, 0, 0, 0};
  }
  s.free_sectors = load_le32(b + 532);
  for (uint32_t i = 0; i < s.sectors; ++i) s.oat[i] = load_le32(b + NVD_META_HEAD + 4 * i);
  s.generation = *gen;
  s.current = copy;
  return true;
}

// The newer valid meta copy into the record: 0, NVD_E_READ both unreadable, NVD_E_META_INVALID none valid.
int nvd_load_meta(nvd_store& s) {
  if (2 * s.meta_sectors * kSector > s.sectors * kSector) return NVD_E_META_SIZE;
  uint32_t g0 = 0, g1 = 0;
  bool rf = false;
  const bool v0 = read_meta(s, 0, &g0, false, &rf);
  const bool v1 = read_meta(s, 1, &g1, false, &rf);
  // rf is set when either read failed, so one unreadable copy beside one invalid copy gives
  // NVD_E_READ as well.
  if (!v0 && !v1) return rf ? NVD_E_READ : NVD_E_META_INVALID;
  // The signed difference survives a wrap of the counter: with g0 = 0xffffffff and g1 = 0 it is 1,
  // so copy 1 is the newer. Equal generations pick copy 0.
  const uint32_t pick = !v0 ? 1 : !v1 ? 0 : static_cast<int32_t>(g1 - g0) > 0 ? 1 : 0;
  uint32_t g = 0;
  // Read again because both checks share one buffer, which now holds copy 1 or what was left of
  // it.
  return read_meta(s, pick, &g, true, &rf) ? 0 : NVD_E_READ;
}

// Cheap when the store is already up, so the public operations call it each time. It runs with the
// store's lock held.
int nvd_init(nvd_store& s) {
  if (s.initialised) return 0;
  // The mutex is held across this memset; index, id and flag must survive it or unlock would not
  // release the mutex.
  const uint32_t index = s.index;
  const int16_t mtx = s.mtx;
  const uint32_t lock = s.lock_enabled;
  memset(&s, 0, sizeof s);
  s.index = index;
  s.mtx = mtx;
  s.lock_enabled = lock;
  const bool sm = ptb_get_dev_param() != 0;
  s.ops = sm ? &kSm : &kNftl;
  s.dev = sm ? kSmPart[index] : kNftlPart[index];
  s.erase_mode = sm ? 0 : 1;
  s.ids = kIds[index];
  // Mode 0 leaves bit 0 clear, so the NFTL partition is mounted without table snapshots.
  if (!s.ops->is_init(s.dev) && s.ops->init(s.dev, 0) < 0) {
    printk("%s: nvd_init failed", kName[index]);
    return NVD_E_DEVICE;
  }
  const int total = s.ops->total(s.dev);
  if (total <= 0) return NVD_E_DEVICE;
  s.sectors = static_cast<uint32_t>(total);
  s.meta_sectors = (meta_len(s) + kSector - 1) / kSector;
  // At least one sector must remain behind the two meta copies for objects.
  if (2 * s.meta_sectors >= s.sectors) return NVD_E_META_SIZE;
  void* a = nullptr;
  if (get_align_buf(&a, &s.oat_raw, 4 * s.sectors, 8, ALIGN_BUF_POOL_GENERAL) < 0) return NVD_E_NO_MEMORY;
  s.oat = static_cast<uint32_t*>(a);
  if (get_align_buf(&a, &s.buf_raw, s.meta_sectors * kSector, 8, ALIGN_BUF_POOL_GENERAL) < 0) {
    release(s);
    return NVD_E_NO_MEMORY;
  }
  s.buf = static_cast<uint8_t*>(a);
  if (get_align_buf(&a, &s.nodes_raw, s.sectors * sizeof(nvd_link), 8, ALIGN_BUF_POOL_GENERAL) < 0) {
    printk("%s: %s", kName[index], "pget_mpl failed!");
    release(s);
    printk("%s: nvd_init failed", kName[index]);
    return NVD_E_NO_MEMORY;
  }
  // The pool is built over the buffer just allocated, one block per sector of the partition.
  const T_CMPF cmpf = {0, s.sectors, sizeof(nvd_link), a};
  const ER_ID mpf = acre_mpf(&cmpf);
  if (mpf <= 0) {
    printk("%s: can't create mpf", kName[index]);
    release(s);
    printk("%s: nvd_init failed", kName[index]);
    return NVD_E_MUTEX;
  }
  s.mpf = mpf;
  int r = nvd_load_meta(s);
  // With no usable copy there is nothing to find objects by, so the whole partition is erased and
  // an empty store is written. A store with one valid copy does not come here.
  if (r == NVD_E_READ || r == NVD_E_META_INVALID) {
    printk("%s: nvd meta-data is invalid: %s!", kName[index], "erase nvd partition");
    if (s.ops->erase(s.dev, s.erase_mode) < 0) r = NVD_E_ERASE;
    if (r != NVD_E_ERASE) {
      printk("%s: %s!", kName[index], "reset meta-data");
      fresh(s);
      s.current = 1;  // the first save goes into copy 0
      s.generation = 0;
      r = save_meta(s);
    }
  }
  if (r < 0) {
    release(s);
    printk("%s: nvd_init failed", kName[index]);
    return r;
  }
  // Set last, so that after a failed attempt the next call starts from the beginning.
  s.initialised = 1;
  return 0;
}

// Nothing has to be flushed: a successful save or erase has already written its meta. The lock
// fields stay because the caller still holds the mutex.
int nvd_deinit(nvd_store& s) {
  if (!s.initialised) return 0;
  release(s);
  const uint32_t index = s.index;
  const int16_t mtx = s.mtx;
  const uint32_t lock = s.lock_enabled;
  memset(&s, 0, sizeof s);
  s.index = index;
  s.mtx = mtx;
  s.lock_enabled = lock;
  return 0;
}

bool id_ok(const nvd_store& s, int id) {
  if (id >= 0 && static_cast<uint32_t>(id) < s.ids) return true;
  printk("%s: %s 0~%d!", kName[s.index], "the ID number shall be", static_cast<int>(s.ids) - 1);
  return false;
}

// A node for sector after *tail (the chain's first when *tail is null);
// the new node becomes the tail. nullptr when the pool has none left.
nvd_link* nvd_add_link(nvd_store& s, nvd_link** tail, uint32_t sector) {
  VP blk = nullptr;
  // Polls the pool and does not wait, so an empty pool fails at once while the store is locked.
  if (pget_mpf(s.mpf, &blk) != E_OK || !blk) return nullptr;
  nvd_link* n = static_cast<nvd_link*>(blk);
  n->next = nullptr;
  n->sector = sector;
  if (*tail) (*tail)->next = n;
  *tail = n;
  return n;
}

// Returns the nodes of a chain to the pool. 0, or NVD_E_RELEASE when one cannot be.
int nvd_fre_link(nvd_store& s, nvd_link* head) {
  // A null chain gives 0, and a node that cannot be returned does not stop the rest from being
  // released.
  int r = 0;
  while (head) {
    // Read before the release, since the node then belongs to the pool again.
    nvd_link* next = head->next;
    if (rel_mpf(s.mpf, head) != E_OK) {
      printk("%s: rel_mpf failed", kName[s.index]);
      r = NVD_E_RELEASE;
    }
    head = next;
  }
  return r;
}

// The chain of an object from its first sector and sector count, following
// the allocation table; nullptr when a node cannot be taken or the table is
// broken.
nvd_link* nvd_get_link(nvd_store& s, uint32_t first, uint32_t count) {
  nvd_link *head = nullptr, *tail = nullptr;
  uint32_t sec = first;
  // The count ends the walk, not the end mark. With first 20, count 3 and table entries 20 to 21,
  // 21 to 30, 30 to kLast, the chain is 20, 21, 30. A count of 0 gives null, which callers take
  // for a failure.
  for (uint32_t i = 0; i < count; ++i) {
    // kLast and kMeta are far above real sector numbers, so a table chain that ends too early is
    // caught here.
    if (sec >= s.sectors || !nvd_add_link(s, &tail, sec)) {
      if (nvd_fre_link(s, head) < 0) printk("%s: nvd_fre_link failed", kName[s.index]);
      if (sec < s.sectors) printk("%s: pget_mpf failed", kName[s.index]);
      return nullptr;
    }
    if (!head) head = tail;
    sec = s.oat[sec];
  }
  return head;
}

// After a failed operation the record follows the flash again: the meta copy
// in force there (the other copy is never the one being written, so the
// flash always holds a whole store). Only when neither copy can be read is
// the store erased and started afresh. Gives err back.
int nvd_error_handler(nvd_store& s, int err) {
  // Reloading drops what the failed operation changed in RAM: allocation table, free count and
  // object entry.
  if (nvd_load_meta(s) == 0) return err;
  printk("%s error(%d): %s and %s!", kName[s.index], err, "erase nvd partition", "reset meta-data");
  if (s.ops->erase(s.dev, s.erase_mode) < 0) {
    printk("%s: fatal error!", kName[s.index]);
    return err;
  }
  fresh(s);
  s.current = 1;
  s.generation = 0;
  if (save_meta(s) < 0) {
    printk("%s: nvd_error_handler: save_meta failed", kName[s.index]);
    printk("%s: fatal error!", kName[s.index]);
  }
  // The original error goes back even when the reset worked, because the caller's operation did
  // not take place.
  return err;
}

// Transfers the sectors of a chain in runs of consecutive sectors. The last
// sector of an object goes through a sector buffer so that no byte beyond
// the object is touched in the caller's buffer.
int chain_io(nvd_store& s, const nvd_link* chain, uint32_t count, uint32_t size, uint8_t* rd, const uint8_t* wr) {
  uint8_t tail[kSector];
  const nvd_link* at = chain;
  uint32_t done = 0;
  while (done < count && at) {
    const uint32_t sec = at->sector;
    uint32_t run = 1;
    const nvd_link* last = at;
    // Extends the run while the chain goes on with the next sector number. Sectors 20, 21, 22, 30
    // become one transfer of three and one of one.
    while (done + run < count && last->next && last->next->sector == sec + run) {
      last = last->next;
      ++run;
    }
    // For 1000 bytes in sectors 20 and 21, run is 2 and whole is 1: sector 20 moves directly, then
    // sector 21 through tail with off 512 and rest 488. A size that is a multiple of 512 needs no
    // tail.
    const bool last_partial = done + run == count && size % kSector;
    const uint32_t whole = last_partial ? run - 1 : run;
    if (whole) {
      const int r = rd ? s.ops->read(s.dev, rd + done * kSector, sec, whole)
                       : s.ops->write(s.dev, wr + done * kSector, sec, whole);
      if (r < 0) return rd ? NVD_E_READ : NVD_E_WRITE;
    }
    if (last_partial) {
      const uint32_t tail_sector = sec + whole, off = (done + whole) * kSector, rest = size - off;
      if (rd) {
        if (s.ops->read(s.dev, tail, tail_sector, 1) < 0) return NVD_E_READ;
        memcpy(rd + off, tail, rest);
      } else {
        // Fills the rest of the sector with zeros, so no leftover stack contents reach the device.
        memset(tail, 0, sizeof tail);
        memcpy(tail, wr + off, rest);
        if (s.ops->write(s.dev, tail, tail_sector, 1) < 0) return NVD_E_WRITE;
      }
    }
    done += run;
    at = last->next;
  }
  return done < count ? NVD_E_READ : 0;  // a chain shorter than the object
}

// Frees the sectors of a chain in the allocation table.
void free_chain(nvd_store& s, const nvd_link* chain) {
  for (; chain; chain = chain->next) {
    s.oat[chain->sector] = kFree;
    ++s.free_sectors;
  }
}

int nvd_load(nvd_store& s, int id, uint8_t* buf, uint32_t n) {
  if (!id_ok(s, id)) return NVD_E_ID;
  const nvd_obj_entry e = s.obj[id];
  // The caller must ask for exactly the stored size. An id without an object has size 0, so the
  // test for n == 0 keeps an empty request from matching it.
  if (n == 0 || n != e.size) {
    printk("%s: nvd_load: %s", kName[s.index], "object is not exist!");
    nvd_load_meta(s);
    return NVD_E_ABSENT;
  }
  nvd_link* chain = nvd_get_link(s, e.first, e.count);
  if (!chain) return NVD_E_NO_MEMORY;
  int r = chain_io(s, chain, e.count, n, buf, nullptr);
  if (nvd_fre_link(s, chain) < 0 && r == 0) r = NVD_E_RELEASE;
  // Checked after the data has gone into the caller's buffer, so on an error the contents of buf
  // are not to be used. A mismatch leaves the record alone, since the meta itself was valid.
  if (r == 0 && crc32_compute(buf, n) != e.crc) {
    printk("%s: object %d crc error!", kName[s.index], id);
    printk("%s: nvd_load failed", kName[s.index]);
    return NVD_E_CRC;
  }
  if (r < 0) {
    // The store and its other objects stay as they are.
    nvd_error_handler(s, r);
    printk("%s: nvd_load failed", kName[s.index]);
  }
  return r;
}

int nvd_save(nvd_store& s, int id, const uint8_t* buf, uint32_t n) {
  if (!id_ok(s, id)) return NVD_E_ID;
  if (n == 0) return NVD_E_ABSENT;
  // Rounds up to whole sectors: 1000 bytes take (1000 + 511) / 512 = 2.
  const uint32_t k = (n + kSector - 1) / kSector;
  // The old version still occupies its sectors during the save, so replacing a two-sector object
  // needs two more free ones.
  if (s.free_sectors < k) {
    printk("%s: nvd_add_object: %s", kName[s.index], "out of flash memory!");
    return NVD_E_NO_SPACE;
  }
  // New sectors, first fit, the old version untouched until the meta says so.
  nvd_link *chain = nullptr, *tail = nullptr;
  uint32_t got = 0;
  int r = 0;
  // Starts behind both meta copies. The table is not changed in this loop, so giving up here costs
  // no more than returning the nodes.
  for (uint32_t sec = 2 * s.meta_sectors; sec < s.sectors && got < k; ++sec) {
    if (s.oat[sec] != kFree) continue;
    if (!nvd_add_link(s, &tail, sec)) {
      printk("%s: pget_mpf failed", kName[s.index]);
      r = NVD_E_NO_MEMORY;
      break;
    }
    if (!chain) chain = tail;
    ++got;
  }
  // Reached when the free count promises more sectors than the table has.
  if (r == 0 && got < k) {
    printk("%s: nvd_link_oat: %s", kName[s.index], "out of flash memory!");
    r = NVD_E_NO_SPACE;
  }
  if (r < 0) {
    if (nvd_fre_link(s, chain) < 0) r = NVD_E_RELEASE;
    return r;
  }
  // nvd_link_oat: each chained sector names the next, the last the end mark.
  for (nvd_link* l = chain; l; l = l->next) s.oat[l->sector] = l->next ? l->next->sector : kLast;
  s.free_sectors -= k;
  // Data goes out before the meta: until save_meta succeeds, the record on the device still points
  // to the old version.
  r = chain_io(s, chain, k, n, nullptr, buf);
  if (r == 0) {
    // Kept because the entry is overwritten next, and its first sector and count are needed to
    // free the old sectors.
    const nvd_obj_entry old = s.obj[id];
    s.obj[id] = {n, chain->sector, k, crc32_compute(buf, n)};
    if (old.size) {
      nvd_link* oc = nvd_get_link(s, old.first, old.count);
      // Without the old chain its sectors cannot be freed, so the meta is not written and the
      // reload below brings the old version back.
      if (!oc) r = NVD_E_NO_MEMORY;
      free_chain(s, oc);
      if (nvd_fre_link(s, oc) < 0 && r == 0) r = NVD_E_RELEASE;
    }
    if (r == 0) r = save_meta(s);
  }
  if (nvd_fre_link(s, chain) < 0 && r == 0) r = NVD_E_RELEASE;
  // If only the return of nodes failed after a good save_meta, the reload finds the new meta: the
  // object is stored although an error is returned.
  if (r < 0) {
    nvd_error_handler(s, r);
    printk("%s: nvd_save failed", kName[s.index]);
  }
  return r;
}

int nvd_erase(nvd_store& s, int id) {
  if (!id_ok(s, id)) return NVD_E_ID;
  // Erasing an object that is not there succeeds without writing to the device.
  if (s.obj[id].size == 0) return 0;
  nvd_link* chain = nvd_get_link(s, s.obj[id].first, s.obj[id].count);
  int r = chain ? 0 : NVD_E_NO_MEMORY;
  if (chain) {
    // Only the table and the entry change; the data sectors keep their contents until they are
    // used again.
    free_chain(s, chain);
    if (nvd_fre_link(s, chain) < 0) r = NVD_E_RELEASE;
    s.obj[id] = {0, 0, 0, 0};
    if (r == 0) r = save_meta(s);
  }
  if (r < 0) {
    printk("%s: nvd_erase failed", kName[s.index]);
    nvd_error_handler(s, r);
  }
  return r;
}

nvd_store* lock(int store) {
  if (store < 0 || store >= NVD_STORES) {
    printk("%s", "nvd can't get object");
    return nullptr;
  }
  nvd_store* s = &g_nvd[store];
  // Written on each call because nvd_reset_state zeroes it, and nvd_init as well as the messages
  // depend on it.
  s->index = static_cast<uint32_t>(store);
  if (s->lock_enabled && s->mtx > 0 && loc_mtx(s->mtx) != E_OK) printk("nvd_lock failure");
  return s;
}

int unlock(nvd_store* s, int r) {
  if (s->lock_enabled && s->mtx > 0 && unl_mtx(s->mtx) != E_OK) printk("nvd_unlock failure");
  return r;
}

}  // namespace

extern "C" {

// Drops pointers, pool ids and mutex ids without releasing what they name.
void nvd_reset_state(void) { memset(g_nvd, 0, sizeof g_nvd); }

const char* nvd_store_name(int store) { return store >= 0 && store < NVD_STORES ? kName[store] : nullptr; }

int nvd_init_lock(int store) {
  if (store < 0 || store >= NVD_STORES) return NVD_E_STORE;
  const T_CMTX c = {TA_TFIFO, 0};
  const ER_ID id = acre_mtx(&c);
  if (id <= 0) return NVD_E_MUTEX;
  g_nvd[store].mtx = static_cast<int16_t>(id);
  // Set after the mutex exists, so a failed creation leaves the flag as it was.
  g_nvd[store].lock_enabled = 1;
  return 0;
}

int nvd_deinit_lock(int store) {
  if (store < 0 || store >= NVD_STORES) return NVD_E_STORE;
  if (g_nvd[store].mtx > 0 && del_mtx(g_nvd[store].mtx) != E_OK) return -1;
  g_nvd[store].mtx = 0;
  g_nvd[store].lock_enabled = 0;
  return 0;
}

int nvd_api_init(int store) {
  nvd_store* s = lock(store);
  return s ? unlock(s, nvd_init(*s)) : NVD_E_STORE;
}

int nvd_api_deinit(int store) {
  nvd_store* s = lock(store);
  return s ? unlock(s, nvd_deinit(*s)) : NVD_E_STORE;
}

int nvd_api_load(int store, int id, void* buf, uint32_t size) {
  nvd_store* s = lock(store);
  if (!s) return NVD_E_STORE;
  int r = nvd_init(*s);
  if (r == 0) r = nvd_load(*s, id, static_cast<uint8_t*>(buf), size);
  return unlock(s, r);
}

int nvd_api_save(int store, int id, const void* buf, uint32_t size) {
  nvd_store* s = lock(store);
  if (!s) return NVD_E_STORE;
  int r = nvd_init(*s);
  if (r == 0) r = nvd_save(*s, id, static_cast<const uint8_t*>(buf), size);
  return unlock(s, r);
}

int nvd_api_erase(int store, int id) {
  nvd_store* s = lock(store);
  if (!s) return NVD_E_STORE;
  int r = nvd_init(*s);
  if (r == 0) r = nvd_erase(*s, id);
  return unlock(s, r);
}

int nvd_api_get_size(int store, int id) {
  nvd_store* s = lock(store);
  if (!s) return NVD_E_STORE;
  int r = nvd_init(*s);
  // An id in range without an object gives 0; errors are negative.
  if (r == 0) r = id_ok(*s, id) ? static_cast<int>(s->obj[id].size) : NVD_E_ID;
  return unlock(s, r);
}

int nvd_api_reinit(int store) {
  nvd_store* s = lock(store);
  if (!s) return NVD_E_STORE;
  // Chosen here again because the store's ops and dev are not set before nvd_init has run.
  const bool sm = ptb_get_dev_param() != 0;
  const nvd_backing* ops = sm ? &kSm : &kNftl;
  const int dev = sm ? kSmPart[store] : kNftlPart[store];
  if (!ops->is_init(dev)) ops->init(dev, 0);
  const int r = ops->erase(dev, sm ? 0 : 1);
  // A store in use still holds the old tables, so it is taken down and set up again; with both
  // meta copies erased, nvd_init writes an empty one. A store not in use gets this at its next
  // call. The result returned is that of the erase.
  if (s->initialised) {
    if (nvd_deinit(*s) != 0) printk("%s: nvd_deinit failed", kName[store]);
    s->index = static_cast<uint32_t>(store);
    if (nvd_init(*s) != 0) printk("%s: nvd_init failed", kName[store]);
  }
  return unlock(s, r);
}

void nvd_api_get_info(int store, nvd_info* info) {
  // Cleared before the checks, so a bad store number or a failed nvd_init leaves zeros for the
  // caller.
  memset(info, 0, sizeof *info);
  if (store < 0 || store >= NVD_STORES) return;
  nvd_store* s = lock(store);
  if (nvd_init(*s) == 0) {
    info->meta_sectors = s->meta_sectors;
    info->id_count = s->ids;
    for (uint32_t i = 0; i < s->ids; ++i) {
      info->obj[i] = s->obj[i];
      if (s->obj[i].size) ++info->used_ids;
    }
    info->free_sectors = s->free_sectors;
  }
  unlock(s, 0);
}

}  // extern "C"
