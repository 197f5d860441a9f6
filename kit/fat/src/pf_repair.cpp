// The repair of a FAT12/16/32 volume that was not unmounted (its clean bit
// cleared: a power cut, a card pulled while written). What such an accident
// leaves: clusters a growing file had taken that no entry reaches yet (the
// entry is written at the file's next sync), and chains longer than the size
// their entry was last synced with. At the mount, before anything else is
// written, every entry's chain is cut to its size (what lies past the size
// was never told to the entry), every cluster no entry reaches is free
// again, and the free count is counted anew. A cut during the repair leaves
// the clean bit cleared, so the next mount repairs again.
#include <vector>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

constexpr int kMaxDepth = 64;  // deeper directory trees are not walked further

struct Walk {
  Vol& v;
  std::vector<bool> seen;  // clusters reached from an entry
  explicit Walk(Vol& vol) : v(vol), seen(size_t(vol.nclus) + 2, false) {}

  bool take(uint32_t c) {
    if (!clus_ok(v, c) || seen[c]) return false;
    seen[c] = true;
    return true;
  }

  // Follows a chain from first, taking its clusters; keep is the number of
  // clusters the entry's size covers (UINT32_MAX: all, for a directory). The
  // chain ends at the last cluster kept: what follows is free again.
  // *len gets the clusters kept. A chain that runs into a cluster already
  // taken, a free one or one outside the volume ends before it.
  int chain(uint32_t first, uint32_t keep, uint32_t* len) {
    *len = 0;
    if (keep == 0 || !take(first)) return 0;
    uint32_t c = first;
    *len = 1;
    for (;;) {
      uint32_t val = 0;
      int rc = fat_get_(v, c, &val);
      if (rc) return rc;
      if (is_eoc(v, val)) return 0;
      if (*len >= keep || !clus_ok(v, val) || seen[val]) {
        // Cut here; a rest of the chain not reached otherwise is found by
        // the lost-cluster pass.
        return fat_set_(v, c, eoc_mark(v));
      }
      seen[val] = true;
      c = val;
      ++*len;
    }
  }

  // A file entry: its chain cut to its size, a size beyond its chain cut to
  // the chain.
  int file(Entry& e) {
    const uint64_t size = e.size();
    const uint32_t first = e.clus(v);
    const uint32_t keep = static_cast<uint32_t>((size + v.bpc - 1) / v.bpc);
    uint32_t len = 0;
    int rc = 0;
    if (first != 0 && keep > 0) {
      if ((rc = chain(first, keep, &len))) return rc;
    }
    const bool drop_first = first != 0 && len == 0;
    const uint64_t held = uint64_t(len) * v.bpc;
    if (!drop_first && size <= held) return 0;
    // The entry lets go of what it does not hold.
    if (drop_first) entry_set_clus(e, 0);
    if (size > held) entry_set_size(e, held);
    return dir_write_entry_(v, e);
  }

  int dir(uint32_t d, int depth) {
    DirIter it = dir_iter(v, d);
    uint32_t index = 0;
    Entry e;
    for (;;) {
      int rc = dir_next_(v, it, &index, &e);
      if (rc == -PF_ENOENT) return 0;
      if (rc) return rc;
      if (e.raw[0] == '.' && (e.raw[1] == ' ' || (e.raw[1] == '.' && e.raw[2] == ' '))) continue;
      if (e.attr() & 0x08) continue;  // the volume label
      if (e.attr() & PF_ATTR_DIR) {
        const uint32_t c = e.clus(v);
        if (!clus_ok(v, c) || seen[c] || depth >= kMaxDepth) continue;
        uint32_t len = 0;
        if ((rc = chain(c, UINT32_MAX, &len))) return rc;
        if ((rc = dir(c, depth + 1))) return rc;
        // The walk of the sub-directory moved the cache: the iterator goes on
        // from its index.
        it = dir_iter(v, d);
        continue;
      }
      if ((rc = file(e))) return rc;
    }
  }

  // Every cluster in use that no entry reached is free again.
  int lost() {
    int rc = 0;
    for (uint32_t c = 2; c <= v.nclus + 1; ++c) {
      if (seen[c]) continue;
      uint32_t val = 0;
      if ((rc = fat_get_(v, c, &val))) return rc;
      if (val == 0) continue;
      const uint32_t bad = v.fat_bits == 12 ? 0xFF7u : v.fat_bits == 16 ? 0xFFF7u : 0x0FFFFFF7u;
      if ((v.fat_bits == 32 ? (val & 0x0FFFFFFFu) : val) == bad) continue;
      if ((rc = fat_set_(v, c, 0))) return rc;
    }
    return 0;
  }
};

}  // namespace

int dirty_repair_(Vol& v) {
  if (v.exfat || v.wprotect) return 0;
  Walk w(v);
  int rc = 0;
  if (v.fat_bits == 32) {
    uint32_t len = 0;
    if ((rc = w.chain(v.root_clus, UINT32_MAX, &len))) return rc;
  }
  if ((rc = w.dir(vol_root(v), 0))) return rc;
  // Entries first, then the FAT: a cut in between leaves clusters that no
  // entry holds, which the next repair frees.
  if ((rc = cache_flush_(v, v.data))) return rc;
  if ((rc = w.lost())) return rc;
  if ((rc = cache_flush_(v, v.fat))) return rc;
  if ((rc = fat_count_free_(v))) return rc;
  if (v.fat_bits == 32) v.fsi_dirty = true;
  return vol_commit_(v);
}

}  // namespace pfk
