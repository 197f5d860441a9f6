// Write-back sector caches of a volume: one for the FAT (whose sectors are
// written to every FAT copy on write-back, so the copies stay equal) and one
// for directories and file data. In write-through mode every change reaches
// the medium at once. A sector is found through a hash of its address, and
// the least recently used slot is the one taken, so large caches stay cheap.
#include <algorithm>
#include <cstring>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

uint8_t* slot_mem(Cache& c, size_t i) { return c.mem.data() + i * c.bps; }

int slot_write(Vol& v, Cache& c, size_t i) {
  CacheSlot& s = c.slots[i];
  if (!s.valid || !s.dirty) return 0;
  if (c.is_fat) {
    for (uint32_t k = 0; k < v.nfats; ++k) {
      int rc = vol_write_(v, s.lba + k * v.fatsz, 1, slot_mem(c, i));
      if (rc) return rc;
    }
  } else {
    int rc = vol_write_(v, s.lba, 1, slot_mem(c, i));
    if (rc) return rc;
  }
  s.dirty = false;
  return 0;
}

void unlink_slot(Cache& c, uint32_t i) {
  CacheSlot& s = c.slots[i];
  if (s.older != Cache::kNone)
    c.slots[s.older].newer = s.newer;
  else
    c.oldest = s.newer;
  if (s.newer != Cache::kNone)
    c.slots[s.newer].older = s.older;
  else
    c.newest = s.older;
  s.older = s.newer = Cache::kNone;
}

void make_newest(Cache& c, uint32_t i) {
  if (c.newest == i) return;
  unlink_slot(c, i);
  CacheSlot& s = c.slots[i];
  s.older = c.newest;
  if (c.newest != Cache::kNone) c.slots[c.newest].newer = i;
  c.newest = i;
  if (c.oldest == Cache::kNone) c.oldest = i;
}

// An invalid slot goes to the old end, where it is taken first.
void make_oldest(Cache& c, uint32_t i) {
  if (c.oldest == i) return;
  unlink_slot(c, i);
  CacheSlot& s = c.slots[i];
  s.newer = c.oldest;
  if (c.oldest != Cache::kNone) c.slots[c.oldest].older = i;
  c.oldest = i;
  if (c.newest == Cache::kNone) c.newest = i;
}

void invalidate(Cache& c, uint32_t i) {
  CacheSlot& s = c.slots[i];
  if (!s.valid) return;
  c.where.erase(s.lba);
  s.valid = s.dirty = false;
  make_oldest(c, i);
}

int find_slot(const Cache& c, uint32_t lba) {
  // The sector used last is asked for again and again (a FAT sector over
  // the clusters of a run, a sector written and then marked dirty): found
  // without hashing.
  if (c.newest != Cache::kNone) {
    const CacheSlot& s = c.slots[c.newest];
    if (s.valid && s.lba == lba) return static_cast<int>(c.newest);
  }
  auto f = c.where.find(lba);
  return f == c.where.end() ? -1 : static_cast<int>(f->second);
}

// Least recently used slot, written back first when dirty.
int victim(Vol& v, Cache& c, size_t* out) {
  const uint32_t best = c.oldest;
  int rc = slot_write(v, c, best);
  if (rc) return rc;
  invalidate(c, best);
  *out = best;
  return 0;
}

}  // namespace

void cache_setup(Cache& c, uint32_t nslots, uint32_t bps, bool is_fat) {
  nslots = std::max<uint32_t>(nslots, 2);
  c.is_fat = is_fat;
  c.bps = bps;
  c.slots.assign(nslots, CacheSlot{});
  c.mem.assign(static_cast<size_t>(nslots) * bps, 0);
  c.where.clear();
  c.where.reserve(nslots * 2);
  // Every slot on the recency list, slot 0 the oldest. (Linking them one by
  // one through make_newest unlinked each new slot first, and unlinking a
  // slot that is on no list cut the list before it: the cache then used one
  // slot and wrote a dirty sector back at every other sector it touched.)
  for (uint32_t i = 0; i < nslots; ++i) {
    c.slots[i].older = i == 0 ? Cache::kNone : i - 1;
    c.slots[i].newer = i + 1 == nslots ? Cache::kNone : i + 1;
  }
  c.oldest = 0;
  c.newest = nslots - 1;
}

int cache_get_(Vol& v, Cache& c, uint32_t lba, bool fill, uint8_t** p) {
  int i = find_slot(c, lba);
  if (i < 0) {
    size_t s = 0;
    int rc = victim(v, c, &s);
    if (rc) return rc;
    if (fill) {
      // FAT sectors are known by their place in the first copy and read
      // from the copy in use (written back to every copy).
      rc = vol_read_(v, c.is_fat ? lba + v.fat_copy * v.fatsz : lba, 1, slot_mem(c, s));
      if (rc) return rc;
    } else {
      std::memset(slot_mem(c, s), 0, c.bps);
    }
    c.slots[s].lba = lba;
    c.slots[s].valid = true;
    c.slots[s].dirty = false;
    c.where[lba] = static_cast<uint32_t>(s);
    i = static_cast<int>(s);
  }
  make_newest(c, static_cast<uint32_t>(i));
  *p = slot_mem(c, i);
  return 0;
}

int cache_dirty_(Vol& v, Cache& c, uint32_t lba) {
  int i = find_slot(c, lba);
  if (i < 0) return PF_ESYSTEM;
  c.slots[i].dirty = true;
  if (v.drv_mode & PF_DRVMODE_WRITE_THROUGH) return slot_write(v, c, i);
  return 0;
}

int cache_flush_(Vol& v, Cache& c) {
  // Write back in sector order, each run of neighbouring dirty sectors in
  // one request (per FAT copy): a flash medium rewrites a block once for the
  // run instead of once for each of its sectors.
  std::vector<size_t> order;
  for (size_t i = 0; i < c.slots.size(); ++i)
    if (c.slots[i].valid && c.slots[i].dirty) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return c.slots[a].lba < c.slots[b].lba; });
  std::vector<uint8_t> run;
  for (size_t a = 0; a < order.size();) {
    size_t b = a + 1;
    while (b < order.size() && c.slots[order[b]].lba == c.slots[order[b - 1]].lba + 1) ++b;
    if (b - a == 1) {
      if (int rc = slot_write(v, c, order[a])) return rc;
      a = b;
      continue;
    }
    run.resize((b - a) * c.bps);
    for (size_t k = a; k < b; ++k) std::memcpy(run.data() + (k - a) * c.bps, slot_mem(c, order[k]), c.bps);
    const uint32_t first = c.slots[order[a]].lba, n = static_cast<uint32_t>(b - a);
    for (uint32_t k = 0; k < (c.is_fat ? v.nfats : 1u); ++k)
      if (int rc = vol_write_(v, first + k * (c.is_fat ? v.fatsz : 0u), n, run.data())) return rc;
    for (size_t k = a; k < b; ++k) c.slots[order[k]].dirty = false;
    a = b;
  }
  return 0;
}

int cache_flush_range_(Vol& v, Cache& c, uint32_t lba, uint32_t count) {
  if (count < c.slots.size()) {  // a short range: look its sectors up
    for (uint32_t k = 0; k < count; ++k) {
      int i = find_slot(c, lba + k);
      if (i < 0) continue;
      int rc = slot_write(v, c, static_cast<size_t>(i));
      if (rc) return rc;
    }
    return 0;
  }
  for (size_t i = 0; i < c.slots.size(); ++i) {
    const CacheSlot& s = c.slots[i];
    if (s.valid && s.dirty && s.lba >= lba && s.lba - lba < count) {
      int rc = slot_write(v, c, i);
      if (rc) return rc;
    }
  }
  return 0;
}

void cache_drop_range(Cache& c, uint32_t lba, uint32_t count) {
  if (count < c.slots.size()) {
    for (uint32_t k = 0; k < count; ++k) {
      int i = find_slot(c, lba + k);
      if (i >= 0) invalidate(c, static_cast<uint32_t>(i));
    }
    return;
  }
  for (uint32_t i = 0; i < c.slots.size(); ++i) {
    const CacheSlot& s = c.slots[i];
    if (s.valid && s.lba >= lba && s.lba - lba < count) invalidate(c, i);
  }
}

void cache_drop_all(Cache& c) {
  for (uint32_t i = 0; i < c.slots.size(); ++i) invalidate(c, i);
}

}  // namespace pfk
