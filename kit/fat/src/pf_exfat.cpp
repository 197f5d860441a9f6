// exFAT volumes: the boot region, the allocation bitmap, the up-case table,
// file / stream / name entry sets with their checksums and name hash,
// contiguous (NoFatChain) objects and the volume label.
#include <algorithm>
#include <cstring>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

// Turns on-disk exFAT structures into the Vol and Entry records the kit works with, and back
// again. Mounting needs exfat_parse_boot before exfat_load_tables_, because finding the root,
// bitmap and up-case table depends on the geometry it fills in. A directory set is held in
// Entry::xset and mirrored by make_raw into a 32-byte FAT-style view; exfat_fold_raw carries
// changes of that view back and renews the checksum. Bitmap sectors share the FAT's cache. A
// contiguous object has no FAT chain, so its length follows from its size until exfat_chain_it_
// links it.
constexpr uint8_t kFile = 0x85, kStream = 0xC0, kName = 0xC1, kLabel = 0x83;
constexpr uint8_t kNoFatChain = 0x02, kAllocPossible = 0x01;

// Directory entries per drive slot, keyed by the directory's first cluster. They are copies, so
// code that changes a directory's entry must store it here again, as exfat_chain_it_ does.
std::map<uint32_t, Entry> g_dirs[PF_MAX_DRIVES];

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t(le32(p + 4)) << 32); }
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Rotates the sum right by one bit, then adds the next byte: from 0x0001, a byte 0x10 gives 0x8000
// + 0 + 0x10 = 0x8010. Bytes 2 and 3 are left out because the result is stored there.
uint16_t set_checksum(const uint8_t* set, size_t bytes) {
  uint16_t cs = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if (i == 2 || i == 3) continue;
    cs = static_cast<uint16_t>(((cs & 1) ? 0x8000 : 0) + (cs >> 1) + set[i]);
  }
  return cs;
}

// A loaded table has 65536 entries, so any char16_t can index it unchecked. Without one, the
// built-in upcase() stands in.
char16_t up(const Vol& v, char16_t c) { return v.upcase.empty() ? upcase(c) : v.upcase[c]; }

// Reads the bytes of an object that the kit keeps contiguous (bitmap, table).
int read_run_(Vol& v, uint32_t first, uint32_t bytes, std::vector<uint8_t>* out) {
  uint32_t clusters = (bytes + v.bpc - 1) / v.bpc;
  // Zero bytes give zero clusters and are refused here. The 64-bit sum keeps a huge cluster count
  // from wrapping past the range check.
  if (!clus_ok(v, first) || clusters == 0 || first - 2 + uint64_t(clusters) > v.nclus) return -PF_ENOEXEC;
  out->assign(size_t(clusters) * v.bpc, 0);
  int rc = vol_read_(v, clus_lba(v, first), clusters * v.spc, out->data());
  out->resize(bytes);
  return rc;
}

// Short-entry view of a set: what the FAT code reads from an entry.
void make_raw(Entry& e) {
  const uint8_t *f = e.xset.data(), *s = f + 32;
  // The 8.3 name field gets a dummy filler; the real name lives in lname and sname.
  std::memset(e.raw, 'X', 11);
  e.raw[11] = f[4];
  e.raw[12] = 0;
  e.raw[13] = f[20];
  std::memcpy(e.raw + 14, f + 8, 4);   // create time, date
  std::memcpy(e.raw + 18, f + 18, 2);  // access date
  std::memcpy(e.raw + 22, f + 12, 4);  // modify time, date
  uint32_t c = le32(s + 20);
  put16(e.raw + 26, c & 0xFFFF);
  put16(e.raw + 20, c >> 16);
  e.xsize = le64(s + 24);
  // The raw size field has 32 bits, so larger objects show 0xFFFFFFFF there. Code that needs the
  // true length must use xsize.
  put32(e.raw + 28, e.xsize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(e.xsize));
  e.nofat = (s[1] & kNoFatChain) != 0;
}

}  // namespace

std::map<uint32_t, Entry>& exfat_dirs(Vol& v) { return g_dirs[v.index]; }

// Fields of v are filled in before the later checks have run, so they count only after a return of
// 0.
int exfat_parse_boot(Vol& v, const uint8_t* b, uint32_t part_sectors) {
  if (std::memcmp(b + 3, "EXFAT   ", 8) != 0) return -PF_ENOEXEC;
  // A FAT boot sector keeps its parameters in these bytes; exFAT requires zeros, which tells the
  // two apart.
  for (int i = 11; i < 64; ++i)
    if (b[i]) return -PF_ENOEXEC;
  uint32_t bps_shift = b[108], spc_shift = b[109];
  // The two shifts may add up to 25 at most, a 32 MiB cluster, so bpc fits in 32 bits.
  if (bps_shift < 9 || bps_shift > 12 || spc_shift > 25 - bps_shift || (1u << bps_shift) != v.bps) return -PF_ENOEXEC;
  uint64_t len = le64(b + 72);
  v.spc = 1u << spc_shift;
  v.bpc = v.spc * v.bps;
  v.rsvd = le32(b + 80);  // the FAT's first sector
  v.fatsz = le32(b + 84);
  v.nfats = 1;
  v.data_lba = le32(b + 88);
  v.nclus = le32(b + 92);
  v.root_clus = le32(b + 96);
  v.serial = le32(b + 100);
  // len may not exceed the 32-bit part_sectors, which is why the narrowing to v.total below loses
  // nothing.
  if (b[110] != 1 || len == 0 || len > part_sectors) return -PF_ENOEXEC;
  v.total = static_cast<uint32_t>(len);
  // The main and backup boot regions take 12 sectors apiece, so the FAT cannot begin before sector
  // 24.
  if (v.rsvd < 24 || v.fatsz == 0 || uint64_t(v.rsvd) + v.fatsz > v.data_lba) return -PF_ENOEXEC;
  if (v.nclus == 0 || v.data_lba + uint64_t(v.nclus) * v.spc > v.total) return -PF_ENOEXEC;
  // FAT entries are 4 bytes and the first two belong to no cluster: 100 clusters need 102 entries,
  // or 408 bytes.
  if (uint64_t(v.fatsz) * v.bps / 4 < uint64_t(v.nclus) + 2) return -PF_ENOEXEC;
  v.exfat = true;
  v.fat_bits = 32;
  v.root_ents = v.root_lba = v.root_secs = 0;
  v.fsinfo_lba = v.bkboot_lba = 0;
  std::memcpy(v.label, "           ", 11);
  if (!clus_ok(v, v.root_clus)) return -PF_ENOEXEC;
  return 0;
}

int exfat_load_tables_(Vol& v) {
  // Entries cached for whatever was mounted in this slot before would otherwise be found under the
  // new volume's cluster numbers.
  g_dirs[v.index].clear();
  v.bitmap_clus = v.bitmap_bytes = 0;
  v.upcase.clear();
  DirIter it = dir_iter(v, v.root_clus);
  for (uint32_t idx = 0; idx < 4096; ++idx) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    int rc = dir_slot_(v, it, idx, &lba, &p);
    if (rc == -PF_ENOENT) break;
    if (rc) return rc;
    if (p[0] == 0) break;
    // The first bitmap entry wins; a later one is ignored because bitmap_clus is then set.
    if (p[0] == 0x81 && v.bitmap_clus == 0) {
      v.bitmap_clus = le32(p + 20);
      v.bitmap_bytes = static_cast<uint32_t>(std::min<uint64_t>(le64(p + 24), 0xFFFFFFFFu));
    } else if (p[0] == 0x82 && v.upcase.empty()) {
      // The cap of 131072 bytes is 65536 characters of two bytes, the size of an uncompressed
      // table.
      uint32_t first = le32(p + 20), bytes = static_cast<uint32_t>(std::min<uint64_t>(le64(p + 24), 131072));
      std::vector<uint8_t> t;
      if ((rc = read_run_(v, first, bytes, &t))) return rc;
      v.upcase.resize(65536);
      // Starting from identity lets the skipped runs and whatever lies beyond a short table map to
      // themselves.
      for (uint32_t u = 0; u < 65536; ++u) v.upcase[u] = static_cast<uint16_t>(u);
      uint32_t at = 0;
      for (uint32_t i = 0; i + 1 < t.size() && at < 65536; i += 2) {
        uint16_t u = le16(&t[i]);
        // A 0xFFFF unit is followed by a count of unchanged characters: 0xFFFF, 97 moves from 0 to
        // 97, so the next unit is the upper case of 'a'. As the very last unit it has no count and
        // is stored as a plain value.
        if (u == 0xFFFF && i + 3 < t.size()) {
          at += le16(&t[i + 2]);
          i += 2;
        } else {
          v.upcase[at++] = u;
        }
      }
    }
  }
  // One bit per cluster is required, so 20 clusters need at least 3 bytes. A volume without a
  // bitmap fails here, while a missing up-case table is accepted.
  if (!clus_ok(v, v.bitmap_clus) || v.bitmap_bytes < (v.nclus + 7) / 8) return -PF_ENOEXEC;
  uint32_t bclus = (v.bitmap_bytes + v.bpc - 1) / v.bpc;
  if (v.bitmap_clus - 2 + uint64_t(bclus) > v.nclus) return -PF_ENOEXEC;
  return 0;
}

int exfat_bit_(Vol& v, uint32_t c, bool* set) {
  if (!clus_ok(v, c)) return -PF_ENOEXEC;
  // Cluster 2 owns bit 0. Cluster 13 is bit 11, that is bit 3 of byte 1. Adding the sector offset
  // directly relies on the bitmap being contiguous, as exfat_load_tables_ assumes when it checks
  // its range.
  uint32_t bit = c - 2, byte = bit / 8;
  uint32_t lba = clus_lba(v, v.bitmap_clus) + byte / v.bps;
  uint8_t* s = nullptr;
  int rc = cache_get_(v, v.fat, lba, true, &s);
  if (rc) return rc;
  *set = (s[byte % v.bps] >> (bit % 8)) & 1;
  return 0;
}

// Changes the bitmap only; free_count and next_free are left to the caller, as object_free_ shows.
int exfat_set_bit_(Vol& v, uint32_t c, bool on) {
  if (!clus_ok(v, c)) return -PF_ENOEXEC;
  uint32_t bit = c - 2, byte = bit / 8;
  uint32_t lba = clus_lba(v, v.bitmap_clus) + byte / v.bps;
  uint8_t* s = nullptr;
  int rc = cache_get_(v, v.fat, lba, true, &s);
  if (rc) return rc;
  uint8_t m = static_cast<uint8_t>(1u << (bit % 8));
  s[byte % v.bps] = on ? (s[byte % v.bps] | m) : (s[byte % v.bps] & ~m);
  return cache_dirty_(v, v.fat, lba);
}

int exfat_count_free_(Vol& v) {
  uint32_t used = 0;
  std::vector<uint8_t> sec(v.bps);
  uint32_t first = clus_lba(v, v.bitmap_clus), bytes = (v.nclus + 7) / 8;
  for (uint32_t b = 0; b < bytes; b += v.bps) {
    uint8_t* s = nullptr;
    int rc = cache_get_(v, v.fat, first + b / v.bps, true, &s);
    if (rc) return rc;
    for (uint32_t i = 0; i < v.bps && b + i < bytes; ++i) {
      uint8_t x = s[i];
      // Bits past the last cluster must not count as used: with 20 clusters the third byte is
      // masked with 0x0F.
      if (b + i == bytes - 1 && v.nclus % 8) x &= static_cast<uint8_t>((1u << (v.nclus % 8)) - 1);
      used += static_cast<uint32_t>(__builtin_popcount(x));
    }
  }
  v.free_count = v.nclus - std::min(used, v.nclus);
  v.free_valid = true;
  return 0;
}

// Goes straight to sector 0 rather than through a cache, and skips the write when bit 1 of the
// flags already has the wanted value.
int exfat_set_dirty_(Vol& v, bool dirty) {
  std::vector<uint8_t> b(v.bps);
  int rc = vol_read_(v, 0, 1, b.data());
  if (rc) return rc;
  uint16_t flags = le16(&b[106]);
  uint16_t nf = static_cast<uint16_t>(dirty ? (flags | 2) : (flags & ~2));
  if (nf == flags) return 0;
  put16(&b[106], nf);  // outside the boot checksum
  return vol_write_(v, 0, 1, b.data());
}

// Hashes the up-cased name, low byte before high byte, so names differing only in case hash alike.
// For "a" the bytes are 0x41 and 0, giving 0x0041 and then 0x8020.
uint16_t exfat_name_hash(Vol& v, const u16str& name) {
  uint16_t h = 0;
  for (char16_t c : name) {
    char16_t u = up(v, c);
    h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u & 0xFF));
    h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + (u >> 8));
  }
  return h;
}

// A return of 0 with *found false means no usable set starts here and the scan should go on at
// *next, one slot further. Only a good set moves *next past its whole length. -PF_ENOENT marks the
// directory's end.
int exfat_read_set_(Vol& v, DirIter& it, uint32_t index, Entry* e, uint32_t* next, bool* found) {
  uint32_t lba = 0;
  uint8_t* p = nullptr;
  *found = false;
  int rc = dir_slot_(v, it, index, &lba, &p);
  if (rc) return rc;
  if (p[0] == 0) return -PF_ENOENT;
  *next = index + 1;
  if (p[0] != kFile) return 0;
  uint32_t sc = p[1];
  // At least a stream and one name entry must follow; at most 18 can, since 17 name entries of 15
  // characters hold the 255 that the length byte allows.
  if (sc < 2 || sc > 18) return 0;
  std::vector<uint8_t> set(size_t(sc + 1) * 32);
  std::memcpy(set.data(), p, 32);
  for (uint32_t i = 1; i <= sc; ++i) {
    if ((rc = dir_slot_(v, it, index + i, &lba, &p))) return rc == -PF_ENOENT ? 0 : rc;
    // Copied at once, because p points into a cache buffer that the next dir_slot_ call may reuse.
    std::memcpy(&set[i * 32], p, 32);
  }
  const uint8_t* s = &set[32];
  uint32_t nlen = s[3], nents = (nlen + 14) / 15;
  if (s[0] != kStream || nlen == 0 || nents + 1 > sc) return 0;
  if (set_checksum(set.data(), set.size()) != le16(&set[2])) return 0;  // a torn or foreign set
  u16str name;
  for (uint32_t k = 0; k < nents; ++k) {
    const uint8_t* n = &set[(2 + k) * 32];
    if (n[0] != kName) return 0;
    for (int j = 0; j < 15 && name.size() < nlen; ++j) name.push_back(static_cast<char16_t>(le16(n + 2 + 2 * j)));
  }
  e->xset = std::move(set);
  make_raw(*e);
  e->dir = it.start;
  e->index = e->first = index;
  e->is_root = false;
  e->lname = name;
  e->sname = name;
  *next = index + sc + 1;
  *found = true;
  return 0;
}

// The name must have 1 to 255 characters, as its length is stored in one byte. Type codes, hash
// and name entries go in before exfat_fold_raw, whose checksum covers them.
void exfat_build_set(Vol& v, const u16str& name, const uint8_t* raw, Entry* e) {
  uint32_t nents = static_cast<uint32_t>((name.size() + 14) / 15);
  e->xset.assign(size_t(2 + nents) * 32, 0);
  uint8_t *f = e->xset.data(), *s = f + 32;
  f[0] = kFile;
  f[1] = static_cast<uint8_t>(1 + nents);
  s[0] = kStream;
  s[3] = static_cast<uint8_t>(name.size());
  put16(s + 4, exfat_name_hash(v, name));
  for (uint32_t k = 0; k < nents; ++k) {
    uint8_t* n = f + (2 + k) * 32;
    n[0] = kName;
    for (uint32_t j = 0; j < 15; ++j) {
      size_t at = size_t(k) * 15 + j;
      put16(n + 2 + 2 * j, at < name.size() ? name[at] : 0);
    }
  }
  std::memcpy(e->raw, raw, 32);
  e->nofat = false;
  e->xsize = le32(raw + 28);
  exfat_fold_raw(v, *e);
  e->lname = e->sname = name;
}

// Works from xsize, not the raw size field, so objects above 4 GiB keep their length. Anything
// that edits raw or nofat has to call this before the set is written.
void exfat_fold_raw(Vol& v, Entry& e) {
  (void)v;
  uint8_t *f = e.xset.data(), *s = f + 32;
  f[4] = e.raw[11];
  f[20] = e.raw[13];
  std::memcpy(f + 8, e.raw + 14, 4);
  std::memcpy(f + 12, e.raw + 22, 4);
  std::memcpy(f + 16, e.raw + 22, 2);  // access time: the modify time
  std::memcpy(f + 18, e.raw + 18, 2);
  uint32_t c = le16(e.raw + 26) | (uint32_t(le16(e.raw + 20)) << 16);
  uint64_t size = e.xsize;
  put32(s + 20, c);
  put64(s + 8, size);
  put64(s + 24, size);
  // Without a first cluster both flags stay clear; with one, a contiguous object gets 0x03 and a
  // chained one 0x01.
  s[1] = static_cast<uint8_t>((c ? kAllocPossible : 0) | (e.nofat && c ? kNoFatChain : 0));
  // Must stay last: a byte changed after this makes exfat_read_set_ reject the set.
  put16(f + 2, set_checksum(f, e.xset.size()));
}

uint32_t object_clusters(const Vol& v, const Entry& e) {
  // Rounds up: with 4096-byte clusters, 4097 bytes take 2 and an empty object takes 0.
  uint64_t bytes = e.size();
  return static_cast<uint32_t>((bytes + v.bpc - 1) / v.bpc);
}

int object_free_(Vol& v, const Entry& e) {
  uint32_t c = e.clus(v);
  if (c == 0) return 0;
  if (!e.nofat) return fat_free_chain_(v, c);
  // No chain exists to follow, so the run is cleared bit by bit, its length taken from the entry's
  // size. The entry passed in must therefore still hold the old size, as truncate_ ensures with
  // its copy.
  uint32_t n = object_clusters(v, e);
  if (!clus_ok(v, c) || c - 2 + uint64_t(n) > v.nclus) return -PF_ENOEXEC;
  if (int rc = cache_flush_(v, v.data)) return rc;  // the entry lets go first
  for (uint32_t i = 0; i < n; ++i) {
    int rc = exfat_set_bit_(v, c + i, false);
    if (rc) return rc;
    if (v.free_valid) ++v.free_count;
  }
  if (c < v.next_free) v.next_free = c;
  return 0;
}

int exfat_chain_it_(Vol& v, Entry& e) {
  if (!e.nofat) return 0;
  uint32_t c = e.clus(v), n = object_clusters(v, e);
  if (!clus_ok(v, c) || n == 0 || c - 2 + uint64_t(n) > v.nclus) return -PF_ENOEXEC;
  for (uint32_t i = 0; i < n; ++i) {
    // Links the run in place: first cluster 10 with 3 clusters becomes 10 to 11, 11 to 12, and 12
    // as end. If a link fails, nofat is still set and the entry goes on describing the run.
    int rc = fat_set_(v, c + i, i + 1 < n ? c + i + 1 : eoc_mark(v));
    if (rc) return rc;
  }
  e.nofat = false;
  if (e.raw[11] & PF_ATTR_DIR) exfat_dirs(v)[c] = e;
  return dir_write_entry_(v, e);
}

int exfat_get_label_(Vol& v, u16str* label, bool* found) {
  DirIter it = dir_iter(v, v.root_clus);
  *found = false;
  for (uint32_t idx = 0; idx < 4096; ++idx) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    int rc = dir_slot_(v, it, idx, &lba, &p);
    if (rc == -PF_ENOENT || (rc == 0 && p[0] == 0)) return 0;
    if (rc) return rc;
    if (p[0] == kLabel) {
      label->clear();
      // The length byte comes from the medium, so it is capped at the 11 characters that the entry
      // has room for.
      for (int i = 0; i < std::min<int>(p[1], 11); ++i) label->push_back(static_cast<char16_t>(le16(p + 2 + 2 * i)));
      *found = true;
      return 0;
    }
  }
  return 0;
}

int exfat_set_label_(Vol& v, const u16str& label) {
  if (label.size() > 11) return -PF_EINVAL;
  DirIter it = dir_iter(v, v.root_clus);
  uint32_t lba = 0, spot = UINT32_MAX;
  uint8_t* p = nullptr;
  for (uint32_t idx = 0; idx < 4096; ++idx) {
    int rc = dir_slot_(v, it, idx, &lba, &p);
    if (rc == -PF_ENOENT) break;
    if (rc) return rc;
    // An unused label slot, with the top bit clear, is taken as readily as a live one. With
    // neither before the end marker the call fails; no new entry is appended.
    if (p[0] == kLabel || p[0] == (kLabel & 0x7F)) {
      spot = idx;
      break;
    }
    if (p[0] == 0) break;
  }
  if (spot == UINT32_MAX) return -PF_ENOSPC;
  int rc = mark_dirty_volume_(v);
  // Fetches the slot anew, so the write below does not rely on a pointer obtained before
  // mark_dirty_volume_ ran.
  if (rc || (rc = dir_slot_(v, it, spot, &lba, &p))) return rc;
  std::memset(p, 0, 32);
  p[0] = label.empty() ? (kLabel & 0x7F) : kLabel;
  p[1] = static_cast<uint8_t>(label.size());
  for (size_t i = 0; i < label.size(); ++i) put16(p + 2 + 2 * i, label[i]);
  return cache_dirty_(v, v.data, lba);
}

}  // namespace pfk
