// Write-back sector caches of a volume: one for the FAT (whose sectors are
// written to every FAT copy on write-back, so the copies stay equal) and one
// for directories and file data. In write-through mode every change reaches
// the medium at once.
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

int find_slot(Cache& c, uint32_t lba) {
  for (size_t i = 0; i < c.slots.size(); ++i)
    if (c.slots[i].valid && c.slots[i].lba == lba) return static_cast<int>(i);
  return -1;
}

// Least recently used slot, written back first when dirty.
int victim(Vol& v, Cache& c, size_t* out) {
  size_t best = 0;
  for (size_t i = 0; i < c.slots.size(); ++i) {
    if (!c.slots[i].valid) {
      best = i;
      break;
    }
    if (c.slots[i].stamp < c.slots[best].stamp) best = i;
  }
  int rc = slot_write(v, c, best);
  if (rc) return rc;
  c.slots[best].valid = false;
  *out = best;
  return 0;
}

}  // namespace

void cache_setup(Cache& c, uint32_t nslots, uint32_t bps, bool is_fat) {
  nslots = std::max<uint32_t>(nslots, 2);
  c.is_fat = is_fat;
  c.bps = bps;
  c.clock = 0;
  c.slots.assign(nslots, CacheSlot{});
  c.mem.assign(static_cast<size_t>(nslots) * bps, 0);
}

int cache_get_(Vol& v, Cache& c, uint32_t lba, bool fill, uint8_t** p) {
  int i = find_slot(c, lba);
  if (i < 0) {
    size_t s = 0;
    int rc = victim(v, c, &s);
    if (rc) return rc;
    if (fill) {
      rc = vol_read_(v, lba, 1, slot_mem(c, s));
      if (rc) return rc;
    } else {
      std::memset(slot_mem(c, s), 0, c.bps);
    }
    c.slots[s].lba = lba;
    c.slots[s].valid = true;
    c.slots[s].dirty = false;
    i = static_cast<int>(s);
  }
  c.slots[i].stamp = ++c.clock;
  *p = slot_mem(c, i);
  return 0;
}

int cache_dirty_(Vol& v, Cache& c, uint32_t lba) {
  int i = find_slot(c, lba);
  if (i < 0) return -PF_ESYSTEM;
  c.slots[i].dirty = true;
  if (v.drv_mode & PF_DRVMODE_WRITE_THROUGH) return slot_write(v, c, i);
  return 0;
}

int cache_flush_(Vol& v, Cache& c) {
  // Write back in sector order: fewer seeks and a predictable order.
  std::vector<size_t> order;
  for (size_t i = 0; i < c.slots.size(); ++i)
    if (c.slots[i].valid && c.slots[i].dirty) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return c.slots[a].lba < c.slots[b].lba; });
  for (size_t i : order) {
    int rc = slot_write(v, c, i);
    if (rc) return rc;
  }
  return 0;
}

int cache_flush_range_(Vol& v, Cache& c, uint32_t lba, uint32_t count) {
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
  for (auto& s : c.slots)
    if (s.valid && s.lba >= lba && s.lba - lba < count) s.valid = s.dirty = false;
}

void cache_drop_all(Cache& c) {
  for (auto& s : c.slots) s.valid = s.dirty = false;
}

}  // namespace pfk
