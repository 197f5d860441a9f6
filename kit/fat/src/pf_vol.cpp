// Volumes: mounting (boot-sector checks, FAT type by cluster count and
// BPB_FATSz16), the FAT entries of FAT12/16/32 with both copies kept equal,
// free-cluster accounting with FSINFO, the clean bit while mounted for
// writing, and sync.
#include <algorithm>
#include <cstring>

#include "kit/fat/include/pf_format.h"
#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

Vol g_vols[PF_MAX_DRIVES];
uint32_t g_stamp = 0;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
bool pow2(uint32_t x) { return x && !(x & (x - 1)); }

// Geometry of the volume from its boot sector; -PF_ENOEXEC for values that
// no FAT volume can have or that reach past the partition.
int parse_bpb(Vol& v, const uint8_t* b, uint32_t part_sectors) {
  v.bps = le16(b + 11);
  v.spc = b[13];
  v.rsvd = le16(b + 14);
  v.nfats = b[16];
  v.root_ents = le16(b + 17);
  v.total = le16(b + 19) ? le16(b + 19) : le32(b + 32);
  uint32_t fat16 = le16(b + 22);
  v.fatsz = fat16 ? fat16 : le32(b + 36);
  if (!pow2(v.spc) || v.spc > 128 || v.spc * v.bps > 65536u) return -PF_ENOEXEC;
  if (v.rsvd == 0 || v.nfats == 0 || v.nfats > 4 || v.fatsz == 0) return -PF_ENOEXEC;
  if (v.total == 0 || v.total > part_sectors) return -PF_ENOEXEC;
  v.bpc = v.spc * v.bps;
  v.root_secs = (v.root_ents * kEntrySize + v.bps - 1) / v.bps;
  uint64_t meta = uint64_t(v.rsvd) + uint64_t(v.nfats) * v.fatsz + v.root_secs;
  if (meta >= v.total) return -PF_ENOEXEC;
  v.root_lba = v.rsvd + v.nfats * v.fatsz;
  v.data_lba = static_cast<uint32_t>(meta);
  v.nclus = (v.total - v.data_lba) / v.spc;
  if (v.nclus == 0) return -PF_ENOEXEC;
  if (fat16 == 0) {
    v.fat_bits = 32;
    if (v.root_ents != 0 || v.nclus > 0x0FFFFFF5u) return -PF_ENOEXEC;
    v.root_clus = le32(b + 44);
    v.fsinfo_lba = le16(b + 48);
    v.bkboot_lba = le16(b + 50);
  } else {
    v.fat_bits = v.nclus < 4085 ? 12 : 16;
    if (v.nclus >= 65525 || v.root_ents == 0) return -PF_ENOEXEC;
    v.root_clus = 0;
    v.fsinfo_lba = 0;
  }
  uint64_t entries = uint64_t(v.fatsz) * v.bps * 8 / v.fat_bits;
  if (entries < uint64_t(v.nclus) + 2) return -PF_ENOEXEC;
  if (v.fat_bits == 32 && !clus_ok(v, v.root_clus)) return -PF_ENOEXEC;
  const uint8_t* ext = b + (v.fat_bits == 32 ? 64 : 36);
  v.serial = 0;
  std::memset(v.label, 0, sizeof v.label);
  if (ext[2] == 0x29) {
    v.serial = le32(ext + 3);
    std::memcpy(v.label, ext + 7, 11);
  }
  return 0;
}

void read_fsinfo(Vol& v) {
  v.free_valid = false;
  v.next_free = 2;
  if (v.fat_bits != 32 || v.fsinfo_lba == 0 || v.fsinfo_lba >= v.rsvd) return;
  std::vector<uint8_t> s(v.bps);
  if (vol_read_(v, v.fsinfo_lba, 1, s.data())) return;
  if (le32(&s[0]) != 0x41615252 || le32(&s[484]) != 0x61417272) return;
  uint32_t fc = le32(&s[488]), nf = le32(&s[492]);
  if (v.fsi_mode == PF_FSI_TRUST && fc <= v.nclus) {
    v.free_count = fc;
    v.free_valid = true;
  }
  if (v.fsi_mode == PF_FSI_TRUST && clus_ok(v, nf)) v.next_free = nf;
}

int write_fsinfo(Vol& v) {
  if (v.fat_bits != 32 || v.fsinfo_lba == 0 || v.fsinfo_lba >= v.rsvd) return 0;
  std::vector<uint8_t> s(v.bps);
  int rc = vol_read_(v, v.fsinfo_lba, 1, s.data());
  if (rc) return rc;
  if (le32(&s[0]) != 0x41615252 || le32(&s[484]) != 0x61417272) {
    std::fill(s.begin(), s.end(), 0);
    put32(&s[0], 0x41615252);
    put32(&s[484], 0x61417272);
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  put32(&s[488], v.free_valid ? v.free_count : 0xFFFFFFFFu);
  put32(&s[492], v.next_free);
  rc = vol_write_(v, v.fsinfo_lba, 1, s.data());
  if (rc == 0) v.fsi_dirty = false;
  return rc;
}

uint32_t clean_bit(const Vol& v) {
  if (v.exfat) return 0;
  return v.fat_bits == 32 ? 0x08000000u : v.fat_bits == 16 ? 0x8000u : 0;
}

int set_clean_(Vol& v, bool clean) {
  uint32_t bit = clean_bit(v), val = 0;
  if (!bit) return 0;
  int rc = fat_get_(v, 1, &val);
  if (rc) return rc;
  uint32_t nv = clean ? (val | bit) : (val & ~bit);
  if (nv != val) rc = fat_set_(v, 1, nv);
  return rc;
}

uint32_t fat_sector_of(const Vol& v, uint32_t c, uint32_t* off) {
  uint64_t byte = v.fat_bits == 12 ? c + c / 2 : uint64_t(c) * (v.fat_bits / 8);
  *off = static_cast<uint32_t>(byte % v.bps);
  return v.rsvd + static_cast<uint32_t>(byte / v.bps);
}

// A FAT12 entry whose two bytes lie in two sectors cannot be written in one
// sector write, and a cut between the two writes would leave a torn value.
// The allocator leaves such clusters free (2 of every 1024 with 512-byte
// sectors), so every entry of the kit's own chains changes atomically.
bool fat12_straddles(const Vol& v, uint32_t c) { return v.fat_bits == 12 && (c + c / 2) % v.bps == v.bps - 1; }

int fat_byte_(Vol& v, uint32_t lba, uint32_t off, uint8_t** p) {
  uint8_t* s = nullptr;
  int rc = cache_get_(v, v.fat, lba, true, &s);
  if (rc) return rc;
  *p = s + off;
  return 0;
}

}  // namespace

Vol* vol_get(int index) {
  if (index < 0 || index >= PF_MAX_DRIVES) return nullptr;
  g_vols[index].index = index;
  return &g_vols[index];
}

uint32_t vol_root(const Vol& v) { return v.fat_bits == 32 ? v.root_clus : 0; }
uint32_t clus_lba(const Vol& v, uint32_t c) { return v.data_lba + (c - 2) * v.spc; }
bool clus_ok(const Vol& v, uint32_t c) { return c >= 2 && c <= v.nclus + 1; }

bool is_eoc(const Vol& v, uint32_t val) {
  if (v.exfat) return val >= 0xFFFFFFF8u;
  switch (v.fat_bits) {
    case 12: return val >= 0xFF8;
    case 16: return val >= 0xFFF8;
    default: return (val & 0x0FFFFFFF) >= 0x0FFFFFF8;
  }
}

uint32_t eoc_mark(const Vol& v) {
  if (v.exfat) return 0xFFFFFFFFu;
  return v.fat_bits == 12 ? 0xFFF : v.fat_bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

bool same_medium(const Vol& v) { return v.entry->partition->disk->medium == v.medium; }

int vol_read_(Vol& v, uint32_t lba, uint32_t count, uint8_t* buf) {
  if (!same_medium(v)) return -PF_EIO;
  if (lba >= v.total || count > v.total - lba) return -PF_ENOEXEC;
  return disk_read(v.entry->partition, lba, count, buf);
}

int vol_write_(Vol& v, uint32_t lba, uint32_t count, const uint8_t* buf) {
  if (v.wprotect) return -PF_EACCES;
  if (!same_medium(v)) return -PF_EIO;
  if (lba >= v.total || count > v.total - lba) return -PF_ENOEXEC;
  return disk_write(v.entry->partition, lba, count, buf);
}

int vol_setup_caches(Vol& v) {
  uint32_t fat_pages = 64, data_pages = 32;
  if (v.entry && v.entry->cache) {
    if (v.entry->cache->fat_pages) fat_pages = v.entry->cache->fat_pages;
    if (v.entry->cache->data_pages) data_pages = v.entry->cache->data_pages;
  }
  if (!(v.cfg.mode & PF_VOLCFG_SET_FAT_CACHE) || v.cfg.fat_cache_size == 0)
    v.cfg.fat_cache_size = std::max<uint32_t>(2, fat_pages * 512 / v.bps);
  if (!(v.cfg.mode & PF_VOLCFG_SET_DATA_CACHE) || v.cfg.data_cache_size == 0)
    v.cfg.data_cache_size = std::max<uint32_t>(2, data_pages * 512 / v.bps);
  cache_setup(v.fat, v.cfg.fat_cache_size, v.bps, true);
  cache_setup(v.data, v.cfg.data_cache_size, v.bps, false);
  return 0;
}

namespace {

// Whether a FAT copy's first sector starts with the reserved entry 0 that
// every FAT carries: the media byte of the boot sector, all other bits set.
bool fat_copy_checks(const Vol& v, const uint8_t* s, uint8_t media) {
  if (s[0] != media || s[1] != 0xFF) return false;
  if (v.fat_bits == 12) return (s[2] & 0x0F) == 0x0F;
  if (v.fat_bits == 32) return s[2] == 0xFF && (s[3] & 0x0F) == 0x0F;
  return true;
}

// The FAT copy to read: the first that checks (a card whose first FAT was
// damaged is read from its second, as fsck.fat does), copy 0 when none does.
int choose_fat_copy(Vol& v, uint8_t media) {
  v.fat_copy = 0;
  std::vector<uint8_t> s(v.bps);
  for (uint32_t k = 0; k < v.nfats; ++k) {
    int rc = vol_read_(v, v.rsvd + k * v.fatsz, 1, s.data());
    if (rc) return rc;
    if (fat_copy_checks(v, s.data(), media)) {
      v.fat_copy = k;
      return 0;
    }
  }
  return 0;
}

// Makes every FAT copy equal to the one in use, sector by sector (only the
// sectors that differ are written): after a cut between the writes of two
// copies, or over a damaged first copy, before anything is allocated.
int mirror_fats(Vol& v) {
  constexpr uint32_t kRun = 64;  // sectors compared per read
  std::vector<uint8_t> a(kRun * v.bps), b(kRun * v.bps);
  for (uint32_t i = 0; i < v.fatsz; i += kRun) {
    const uint32_t n = std::min(kRun, v.fatsz - i);
    int rc = vol_read_(v, v.rsvd + v.fat_copy * v.fatsz + i, n, a.data());
    if (rc) return rc;
    for (uint32_t k = 0; k < v.nfats; ++k) {
      if (k == v.fat_copy) continue;
      const uint32_t lba = v.rsvd + k * v.fatsz + i;
      if ((rc = vol_read_(v, lba, n, b.data())) != 0) return rc;
      for (uint32_t j = 0; j < n; ++j) {
        const uint8_t* want = a.data() + j * v.bps;
        if (std::memcmp(want, b.data() + j * v.bps, v.bps) != 0 && (rc = vol_write_(v, lba + j, 1, want)) != 0)
          return rc;
      }
    }
  }
  return 0;
}

}  // namespace

int vol_mount_(Vol& v) {
  pdm_partition* part = v.entry->partition;
  v.medium = part->disk->medium;
  pdm_disk_info info{};
  int rc = disk_info(part, &info);
  if (rc) return rc;
  uint32_t bps = info.bytes_per_sector ? info.bytes_per_sector : 512;
  if (!pow2(bps) || bps < 512 || bps > 4096) return -PF_ENOEXEC;
  const pdm_driver_table* t = part->disk->rec.table;
  if (t->mount && t->mount(part->disk) < 0) return -PF_EIO;
  rc = partition_probe(part, bps, info.total_sectors);
  std::vector<uint8_t> b(bps);
  v.bps = bps;
  v.total = part->sectors;
  if (rc == 0) rc = vol_read_(v, 0, 1, b.data());
  v.exfat = false;
  bool exfat = rc == 0 && std::memcmp(&b[3], "EXFAT   ", 8) == 0;
  if (rc == 0 && !exfat && le16(&b[11]) != bps) rc = -PF_ENOEXEC;
  if (rc == 0) rc = exfat ? exfat_parse_boot(v, b.data(), part->sectors) : parse_bpb(v, b.data(), part->sectors);
  if (rc) {
    if (t->unmount) t->unmount(part->disk);
    return rc;
  }
  v.wprotect = (info.media & PDM_MEDIA_WPROTECT) != 0;
  vol_setup_caches(v);
  v.clean_cleared = false;
  v.fsi_dirty = false;
  v.next_free = 2;
  v.free_valid = false;
  bool repair = false;  // not unmounted: repaired once the journals are done
  if (v.exfat) {
    if ((rc = exfat_load_tables_(v)) == 0) rc = exfat_count_free_(v);
    if (rc) {
      if (t->unmount) t->unmount(part->disk);
      return rc;
    }
  } else {
    rc = choose_fat_copy(v, b[21]);
    if (rc) {
      if (t->unmount) t->unmount(part->disk);
      return rc;
    }
    read_fsinfo(v);
    // A volume whose clean bit is cleared was not unmounted (a power cut):
    // its FSINFO counts are not trusted, and its first sync counts the free
    // clusters and marks it clean again.
    uint32_t f1 = 0;
    const uint32_t bit = clean_bit(v);
    if (bit != 0 && !v.wprotect && fat_get_(v, 1, &f1) == 0 && (f1 & bit) == 0) {
      v.free_valid = false;
      v.clean_cleared = true;
      if (v.fat_bits == 32) v.fsi_dirty = true;
      repair = true;
    }
    // The copies are made equal before the first change reaches them, so
    // that no later write carries a damaged copy's sectors over the good one.
    if (!v.wprotect && (repair || v.fat_copy != 0) && (rc = mirror_fats(v)) != 0) {
      if (t->unmount) t->unmount(part->disk);
      return rc;
    }
  }
  v.cwd_stack.assign(1, vol_root(v));
  v.cwd_clus = 0;
  v.cwd.assign(1, u'\\');
  v.mounted = true;
  v.stamp = ++g_stamp;
  if (!v.wprotect && ((rc = move_recover_(v)) || (rc = cedit_recover_(v)) || (repair && (rc = dirty_repair_(v))))) {
    vol_drop_(v);
    return rc;
  }
  return 0;
}

int vol_commit_(Vol& v) {
  if (!v.mounted || v.wprotect) return 0;
  int rc = cache_flush_(v, v.fat);
  if (rc == 0) rc = cache_flush_(v, v.data);
  if (rc == 0 && v.fat_bits == 32 && v.fsi_dirty && v.free_valid) rc = write_fsinfo(v);
  return rc;
}

int vol_sync_(Vol& v) {
  if (!v.mounted) return 0;
  // Open files' data and chains reach the medium before their entries do.
  int rc = cache_flush_(v, v.data);
  if (rc == 0) rc = cache_flush_(v, v.fat);
  if (rc == 0) rc = files_sync_volume_(v);
  if (rc == 0) rc = cache_flush_(v, v.data);
  if (rc == 0) rc = cache_flush_(v, v.fat);
  if (rc == 0 && v.fat_bits == 32 && (v.fsi_dirty || v.clean_cleared)) {
    if (!v.free_valid) rc = fat_count_free_(v);
    if (rc == 0) rc = write_fsinfo(v);
  }
  if (rc == 0 && v.clean_cleared && v.exfat) {
    rc = exfat_set_dirty_(v, false);
    if (rc == 0) v.clean_cleared = false;
  }
  if (rc == 0 && v.clean_cleared) {
    rc = set_clean_(v, true);
    if (rc == 0) rc = cache_flush_(v, v.fat);
    if (rc == 0) v.clean_cleared = false;
  }
  return rc;
}

void vol_drop_(Vol& v) {
  if (!v.mounted) return;
  files_drop_volume(v);
  dindex_drop_all(v);
  cache_drop_all(v.fat);
  cache_drop_all(v.data);
  exfat_dirs(v).clear();
  v.mounted = false;
  v.free_valid = false;
  v.fsi_dirty = false;
  v.clean_cleared = false;
  v.next_free = 2;
  const pdm_driver_table* t = v.entry->partition->disk->rec.table;
  if (t->unmount) t->unmount(v.entry->partition->disk);
}

int vol_unmount_(Vol& v, bool force) {
  if (!v.mounted) return 0;
  if (!force && files_open_count(v) > 0) return -PF_EBUSY;
  int rc = vol_sync_(v);
  if (rc && !force) return rc;
  files_drop_volume(v);
  dindex_drop_all(v);
  cache_drop_all(v.fat);
  cache_drop_all(v.data);
  v.mounted = false;
  const pdm_driver_table* t = v.entry->partition->disk->rec.table;
  if (t->unmount) t->unmount(v.entry->partition->disk);
  return force ? 0 : rc;
}

int vol_ready_(Vol& v, bool for_write) {
  if (!v.attached) return -PF_EINVAL;
  // Another medium (or the same one taken out and back): nothing cached of
  // the old one may be written to it.
  if (disk_take_changed(v.entry->partition) && v.mounted) vol_drop_(v);
  if (!v.mounted) {
    int rc = vol_mount_(v);
    if (rc) return rc;
  }
  if (for_write && v.wprotect) return -PF_EACCES;
  return 0;
}

int mark_dirty_volume_(Vol& v) {
  if (v.clean_cleared) return 0;
  if (v.wprotect) return -PF_EACCES;
  v.clean_cleared = true;
  if (v.exfat) return exfat_set_dirty_(v, true);
  if (v.fat_bits == 32) v.fsi_dirty = true;
  // The cleared bit reaches the medium before any change it stands for: a
  // cut after a cluster's allocation was written but before this sector
  // would leave a volume that looks unmounted cleanly with a lost cluster,
  // which the next mount would not repair.
  int rc = set_clean_(v, false);
  if (rc == 0) rc = cache_flush_(v, v.fat);
  return rc;
}

int fat_get_(Vol& v, uint32_t c, uint32_t* val) {
  if (c > v.nclus + 1) return -PF_ENOEXEC;
  uint32_t off = 0, lba = fat_sector_of(v, c, &off);
  uint8_t* p = nullptr;
  int rc = fat_byte_(v, lba, off, &p);
  if (rc) return rc;
  if (v.exfat) {
    *val = le32(p);
  } else if (v.fat_bits == 32) {
    *val = le32(p) & 0x0FFFFFFF;
  } else if (v.fat_bits == 16) {
    *val = le16(p);
  } else {
    uint32_t lo = *p, hi = 0;
    uint8_t* q = nullptr;
    rc = off + 1 < v.bps ? fat_byte_(v, lba, off + 1, &q) : fat_byte_(v, lba + 1, 0, &q);
    if (rc) return rc;
    hi = *q;
    uint32_t w = lo | (hi << 8);
    *val = (c & 1) ? (w >> 4) : (w & 0xFFF);
  }
  return 0;
}

int fat_set_(Vol& v, uint32_t c, uint32_t val) {
  if (c > v.nclus + 1) return -PF_ENOEXEC;
  uint32_t off = 0, lba = fat_sector_of(v, c, &off);
  uint8_t* p = nullptr;
  int rc = fat_byte_(v, lba, off, &p);
  if (rc) return rc;
  if (v.exfat) {
    put32(p, val);
    return cache_dirty_(v, v.fat, lba);
  }
  if (v.fat_bits == 32) {
    put32(p, (le32(p) & 0xF0000000u) | (val & 0x0FFFFFFF));
    return cache_dirty_(v, v.fat, lba);
  }
  if (v.fat_bits == 16) {
    p[0] = static_cast<uint8_t>(val);
    p[1] = static_cast<uint8_t>(val >> 8);
    return cache_dirty_(v, v.fat, lba);
  }
  auto lo = [&](uint8_t* b) {
    *b = (c & 1) ? static_cast<uint8_t>((*b & 0x0F) | ((val << 4) & 0xF0)) : static_cast<uint8_t>(val);
  };
  auto hi = [&](uint8_t* b) {
    *b = (c & 1) ? static_cast<uint8_t>(val >> 4) : static_cast<uint8_t>((*b & 0xF0) | ((val >> 8) & 0x0F));
  };
  lo(p);
  if (off + 1 < v.bps) {  // both bytes in one sector: one write
    hi(p + 1);
    return cache_dirty_(v, v.fat, lba);
  }
  if ((rc = cache_dirty_(v, v.fat, lba))) return rc;
  uint8_t* q = nullptr;
  if ((rc = fat_byte_(v, lba + 1, 0, &q))) return rc;
  hi(q);
  return cache_dirty_(v, v.fat, lba + 1);
}

int fat_next_(Vol& v, uint32_t c, uint32_t* next) {
  if (!clus_ok(v, c)) return -PF_ENOEXEC;
  uint32_t val = 0;
  int rc = fat_get_(v, c, &val);
  if (rc) return rc;
  if (is_eoc(v, val)) {
    *next = 0;
    return 0;
  }
  if (!clus_ok(v, val)) return -PF_ENOEXEC;  // free, reserved, bad or outside
  *next = val;
  return 0;
}

int fat_count_free_(Vol& v) {
  if (v.exfat) return exfat_count_free_(v);
  pf_free_counter_fn hook = free_counter_fn();
  if (hook && v.fat_bits == 32) {
    int32_t n = hook(v.index, 0);
    if (n >= 0 && static_cast<uint32_t>(n) <= v.nclus) {
      v.free_count = static_cast<uint32_t>(n);
      v.free_valid = true;
      return 0;
    }
  }
  uint32_t n = 0, val = 0;
  if (v.fat_bits == 12) {
    for (uint32_t c = 2; c <= v.nclus + 1; ++c) {
      int rc = fat_get_(v, c, &val);
      if (rc) return rc;
      if (val == 0 && !fat12_straddles(v, c)) ++n;  // the allocator leaves those alone
    }
  } else {
    // FAT16/32: the first FAT read in large runs straight from the medium
    // (changed sectors written back first), not entry by entry.
    int rc = cache_flush_(v, v.fat);
    if (rc) return rc;
    const uint32_t esz = v.fat_bits / 8, per_run = std::max<uint32_t>(1, (256u << 10) / v.bps);
    const uint64_t bytes = uint64_t(v.nclus + 2) * esz;
    const uint32_t secs = static_cast<uint32_t>((bytes + v.bps - 1) / v.bps);
    std::vector<uint8_t> buf(size_t(per_run) * v.bps);
    for (uint32_t s = 0; s < secs; s += per_run) {
      const uint32_t cnt = std::min(per_run, secs - s);
      if ((rc = vol_read_(v, v.rsvd + s, cnt, buf.data()))) return rc;
      const uint64_t first = uint64_t(s) * v.bps / esz;
      const uint64_t end = std::min<uint64_t>(v.nclus + 2, first + uint64_t(cnt) * v.bps / esz);
      const uint8_t* p = buf.data() + (std::max<uint64_t>(first, 2) - first) * esz;
      const uint8_t* stop = buf.data() + (end - first) * esz;
      // Free entries are all zero bits (FAT32: the low 28).
      if (esz == 2) {
        for (; p < stop; p += 2) n += (p[0] | p[1]) == 0;
      } else {
        for (; p < stop; p += 4) n += (p[0] | p[1] | p[2] | (p[3] & 0x0F)) == 0;
      }
    }
  }
  v.free_count = n;
  v.free_valid = true;
  return 0;
}

int fat_alloc_(Vol& v, uint32_t near, uint32_t* out) {
  if (v.free_valid && v.free_count == 0) return -PF_ENOSPC;
  int rc = mark_dirty_volume_(v);
  if (rc) return rc;
  uint32_t start = clus_ok(v, near) ? near : (clus_ok(v, v.next_free) ? v.next_free : 2);
  uint32_t c = start, val = 0;
  bool skipped = false;
  for (uint32_t n = 0; n < v.nclus; ++n) {
    if (v.exfat) {
      bool used = false;
      if ((rc = exfat_bit_(v, c, &used))) return rc;
      val = used ? 1 : 0;
    } else if ((rc = fat_get_(v, c, &val))) {
      return rc;
    }
    if (val == 0 && fat12_straddles(v, c)) {
      skipped = true;
    } else if (val == 0) {
      if (v.exfat && (rc = exfat_set_bit_(v, c, true))) return rc;
      if ((rc = fat_set_(v, c, eoc_mark(v)))) return rc;
      if (v.free_valid) --v.free_count;
      v.next_free = c + 1 <= v.nclus + 1 ? c + 1 : 2;
      v.fsi_dirty = true;
      *out = c;
      return 0;
    }
    c = c + 1 <= v.nclus + 1 ? c + 1 : 2;
  }
  if (!skipped) {
    v.free_count = 0;
    v.free_valid = true;
  }
  return -PF_ENOSPC;
}

int fat_free_chain_(Vol& v, uint32_t first) {
  dindex_drop(v, first);  // a directory's clusters going back
  // The entry that let go of the chain is on the medium before the FAT
  // calls a cluster of it free.
  int rc = cache_flush_(v, v.data);
  if (rc == 0) rc = mark_dirty_volume_(v);
  if (rc) return rc;
  // Freed from its end: a cut part-way leaves the chain's first clusters
  // linked up to the first free one, so the rest can still be found from
  // the first cluster (the cluster-edit journal's removal does).
  std::vector<uint32_t> chain;
  for (uint32_t c = first; c != 0;) {
    if (chain.size() > v.nclus) return -PF_ENOEXEC;
    chain.push_back(c);
    if ((rc = fat_next_(v, c, &c))) return rc;
  }
  for (size_t i = chain.size(); i-- > 0;) {
    const uint32_t c = chain[i];
    if ((rc = fat_set_(v, c, 0))) return rc;
    if (v.exfat && (rc = exfat_set_bit_(v, c, false))) return rc;
    if (v.free_valid) ++v.free_count;
    v.fsi_dirty = true;
    if (c < v.next_free) v.next_free = c;
  }
  return 0;
}

int fat_peek_free_(Vol& v, uint32_t near, const std::vector<uint32_t>& taken, uint32_t* out) {
  uint32_t c = clus_ok(v, near) ? near : (clus_ok(v, v.next_free) ? v.next_free : 2), val = 0;
  for (uint32_t n = 0; n < v.nclus; ++n) {
    if (int rc = fat_get_(v, c, &val)) return rc;
    if (val == 0 && !fat12_straddles(v, c) && std::find(taken.begin(), taken.end(), c) == taken.end()) {
      *out = c;
      return 0;
    }
    c = c + 1 <= v.nclus + 1 ? c + 1 : 2;
  }
  return -PF_ENOSPC;
}

int fat_alloc_chain_(Vol& v, uint32_t n, uint32_t near, uint32_t tail, uint32_t* first) {
  if (n == 0) return -PF_EINVAL;
  if (v.free_valid && v.free_count < n) return -PF_ENOSPC;
  // Every new cluster is an end of chain when it is taken and nothing points
  // at the run until the caller links it: a cut leaves lost clusters only.
  std::vector<uint32_t> got;
  uint32_t hint = near, c = 0;
  int rc = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if ((rc = fat_alloc_(v, hint, &c))) break;
    got.push_back(c);
    hint = c + 1;
  }
  if (rc) {
    for (uint32_t g : got) {
      fat_set_(v, g, 0);
      if (v.exfat) exfat_set_bit_(v, g, false);
      if (v.free_valid) ++v.free_count;
    }
    return rc;
  }
  for (uint32_t i = n; i-- > 0;) {
    uint32_t to = i + 1 < n ? got[i + 1] : (tail ? tail : eoc_mark(v));
    if ((rc = fat_set_(v, got[i], to))) return rc;
  }
  *first = got[0];
  return 0;
}

int chain_length_(Vol& v, uint32_t first, uint32_t* len, uint32_t* last) {
  *len = 0;
  if (last) *last = 0;
  uint32_t c = first;
  while (c != 0) {
    if (*len > v.nclus) return -PF_ENOEXEC;  // a loop
    ++*len;
    if (last) *last = c;
    uint32_t next = 0;
    int rc = fat_next_(v, c, &next);
    if (rc) return rc;
    c = next;
  }
  return 0;
}

int chain_at_(Vol& v, uint32_t first, uint32_t index, uint32_t* c) {
  uint32_t cur = first;
  for (uint32_t i = 0; i < index; ++i) {
    if (cur == 0 || i > v.nclus) return -PF_ENOEXEC;
    int rc = fat_next_(v, cur, &cur);
    if (rc) return rc;
  }
  if (cur == 0) return -PF_ENOEXEC;
  *c = cur;
  return 0;
}

int zero_cluster_(Vol& v, uint32_t c) {
  if (!clus_ok(v, c)) return -PF_ENOEXEC;
  std::vector<uint8_t> z(v.bpc, 0);
  uint32_t lba = clus_lba(v, c);
  cache_drop_range(v.data, lba, v.spc);
  return vol_write_(v, lba, v.spc, z.data());
}

}  // namespace pfk
