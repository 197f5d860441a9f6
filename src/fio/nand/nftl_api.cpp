// The NFTL partition API: every call runs one operation of the layer with
// the partition's mutex held (see nftl.h).
#include <string.h>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/nftl.h"

namespace {

// Holds the state of the partitions in one static array and hands it to the layer. A typical call
// goes through enter, one layer function and leave, which unlocks and passes the result on. A
// partition number out of range gives a null pointer in enter, which the callers turn into an
// error code or 0. The idle-work calls look at flags before locking or without locking. The
// mutexes come from nftl_api_init_lock; until it has run, enter goes on without one.
nftl_partition g_parts[NFTL_PARTS];

nftl_partition* enter(int part) {
  if (part < 0 || part >= static_cast<int>(NFTL_PARTS)) return nullptr;
  nftl_partition* p = &g_parts[part];
  // Set on each entry because nftl_reset_state zeroes it, while the messages and the nand_ calls
  // below select the partition by it.
  p->id = static_cast<uint32_t>(part);
  if (p->lock_enabled && p->mtx > 0 && loc_mtx(p->mtx) != E_OK) printk("%s: lock failure", nftl_part_name[part]);
  return p;
}

// Takes the result as an argument so that leave(p, op(p)) evaluates op, or reads a field, before
// the mutex is given up.
int leave(nftl_partition* p, int r) {
  if (p->lock_enabled && p->mtx > 0 && unl_mtx(p->mtx) != E_OK) printk("%s: unlock failure", nftl_part_name[p->id]);
  return r;
}

// Any other value of how returns 0 with nothing done. A mounted partition also gets its RAM tables
// rebuilt, since the old ones describe blocks whose contents are gone.
int erase_(nftl_partition* p, int how) {
  int r = 0;
  switch (how) {
    case 1:
      r = nand_erase_partition(p->id, 1);
      if (r >= 0 && p->initialised) r = nftl_reclaim_bad_block(p, 2);
      break;
    case 2: r = nand_blank_partition(p->id); break;
    case 3: r = nand_blank_verify_partition(p->id); break;
    default: return 0;
  }
  if (r < 0) {
    printk("%s: erase_partition: blanking failed!", nftl_part_name[p->id]);
    return r;
  }
  // Without a mount there are no tables in RAM to bring in line with the flash.
  if (!p->initialised) return 0;
  if (nftl_free_tables(p) < 0) printk("%s: erase_partition: free tables failed!", nftl_part_name[p->id]);
  // The area is erased: the snapshot ring starts afresh.
  if ((p->mode & 1u) && p->tchunk_ready) {
    // Released first because nftl_tchunk_init allocates a new buffer and overwrites the pointer to
    // the old one.
    nftl_tchunk_release(p);
    // nftl_tchunk_init sets this flag but does not clear it, so a 1 from the earlier mount would
    // outlive the erased snapshot.
    p->tables_loaded = 0;
    nftl_tchunk_init(p);
  }
  r = nftl_init_tables(p);
  if (r < 0) printk("%s: erase_partition: init tables failed!", nftl_part_name[p->id]);
  // Everything is erased now: nothing to copy before writing, and a free
  // block the scan did not list bad needs no second erase before its use.
  for (uint32_t b = 0; r >= 0 && b < p->ftl_blocks; ++b) {
    p->blk[b].sealed = 0;
    // Listed bad blocks also read NFTL_NONE here, so the mapping alone does not show that a block
    // may be taken as blank.
    if (p->pba_tbl[b] == NFTL_NONE && !nftl_bb_listed(p, b)) p->blk[b].erased = 1;
  }
  return r;
}

}  // namespace

extern "C" {

// Forgets the mutex ids and lock flags as well, without deleting the mutexes; calls run unlocked
// until nftl_api_init_lock is called again.
void nftl_reset_state(void) { memset(g_parts, 0, sizeof g_parts); }

int nftl_api_init_lock(int part) {
  if (part < 0 || part >= static_cast<int>(NFTL_PARTS)) return -1;
  nftl_partition* p = &g_parts[part];
  p->lock_enabled = 1;
  const T_CMTX c = {TA_TFIFO, 0};
  const ER_ID id = acre_mtx(&c);
  // acre_mtx gives a positive id or an error code. On failure mtx keeps its value, and enter locks
  // only when that is above 0.
  if (id <= 0) return -1;
  p->mtx = static_cast<int16_t>(id);
  return 0;
}

int nftl_api_deinit_lock(int part) {
  if (part < 0 || part >= static_cast<int>(NFTL_PARTS)) return -1;
  nftl_partition* p = &g_parts[part];
  // When the mutex cannot be deleted, id and flag stay, so later calls still lock. A second call
  // after success finds mtx 0 and succeeds.
  if (p->mtx > 0 && del_mtx(p->mtx) != E_OK) return -1;
  p->mtx = 0;
  p->lock_enabled = 0;
  return 0;
}

nftl_partition* nftl_get_partition(int part) {
  return part >= 0 && part < static_cast<int>(NFTL_PARTS) ? &g_parts[part] : nullptr;
}

// Pairs with nftl_api_unlock in the same task. A uITRON mutex does not nest, so code between the
// two works on the tables or the nftl_ layer functions, not on the nftl_api_ calls that lock
// again.
void nftl_api_lock(int part) { enter(part); }
void nftl_api_unlock(int part) {
  if (nftl_partition* p = nftl_get_partition(part)) leave(p, 0);
}

int nftl_api_is_init(int part) {
  nftl_partition* p = enter(part);
  return p ? leave(p, p->initialised) : 0;
}

int nftl_api_init(int part, uint32_t mode) {
  nftl_partition* p = enter(part);
  return p ? leave(p, nftl_init(p, mode)) : NFTL_ERR_INIT;
}

int nftl_api_deinit(int part) {
  nftl_partition* p = enter(part);
  return p ? leave(p, nftl_deinit(p)) : -1;
}

int nftl_api_erase_partition(int part, int how) {
  nftl_partition* p = enter(part);
  return p ? leave(p, erase_(p, how)) : -1;
}

int nftl_api_save_tables(int part) {
  nftl_partition* p = enter(part);
  return p ? leave(p, nftl_save_tables(p)) : -1;
}

int nftl_api_read(int part, void* buf, uint32_t sector, uint32_t count) {
  nftl_partition* p = enter(part);
  return p ? leave(p, nftl_lread(p, static_cast<uint8_t*>(buf), sector, count)) : -1;
}

int nftl_api_write(int part, const void* buf, uint32_t sector, uint32_t count) {
  nftl_partition* p = enter(part);
  return p ? leave(p, nftl_lwrite(p, static_cast<const uint8_t*>(buf), sector, count)) : -1;
}

int nftl_api_get_total_sectors(int part) {
  nftl_partition* p = enter(part);
  // nvd_init takes a total of 0, as given here for an unknown partition, as a device error.
  return p ? leave(p, static_cast<int>(p->total_sectors)) : 0;
}

int nftl_api_get_info(int part, nftl_info* info) {
  nftl_partition* p = enter(part);
  if (!p) return -1;
  info->start_ichunk_block = p->start_ichunk_block;
  info->ichunk_blocks = p->ichunk_blocks;
  info->start_ftl_block = p->start_ftl_block;
  info->ftl_blocks = p->ftl_blocks;
  info->lblks_per_zone = p->lblks_per_zone;
  info->pblks_per_zone = p->pblks_per_zone;
  info->nbb = p->nbb;
  info->total_sectors = p->total_sectors;
  info->total_zones = p->total_zones;
  return leave(p, 0);
}

int nftl_api_reclaim_bad_blocks(int part, uint32_t mask) {
  nftl_partition* p = enter(part);
  return p ? leave(p, nftl_reclaim_bad_block(p, mask)) : -1;
}

int nftl_api_check_unused_sectors(int part, nftl_report* reports, uint32_t capacity) {
  nftl_partition* p = enter(part);
  return p ? leave(p, nftl_check_unused_sectors(p, reports, capacity)) : -1;
}

int nftl_api_get_stats(int part, nftl_stats* st) {
  nftl_partition* p = enter(part);
  if (!p) return -1;
  st->nbb = p->nbb;
  // The list is handed out by reference, unlike the counters: it is the partition's own array,
  // which can change once the lock is released.
  st->bb_list = p->bb_list;
  st->handler_calls = p->handler_calls;
  st->failed_writes = p->failed_writes;
  st->failed_reads = p->failed_reads;
  st->failed_erases = p->failed_erases;
  return leave(p, 0);
}

int nftl_api_erase_ahead(int part, uint32_t idle_ms) {
  nftl_partition* p = nftl_get_partition(part);
  // A cheap look first: with nothing due the idle work takes no lock.
  if (!p || !p->initialised || !p->erase_due) return 0;
  // Cannot be null here, since nftl_get_partition above applied the same range test.
  p = enter(part);
  return leave(p, nftl_erase_ahead(p, idle_ms));
}

int nftl_api_erase_due(int part) {
  const nftl_partition* p = nftl_get_partition(part);
  return p && p->initialised && p->erase_due ? 1 : 0;
}

}  // extern "C"
