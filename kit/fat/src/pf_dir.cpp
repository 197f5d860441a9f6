// Directories: walking the 32-byte entries of the fixed FAT12/16 root and of
// cluster-chained directories, long-name sequences with their checksum,
// finding, adding (with a "~N" alias when the name needs a long name) and
// removing entries, new directories with "." and "..", and path resolution.
//
// An entry set (long-name entries and the short entry) is always placed
// inside one sector when it fits one, so that creating or removing it is a
// single sector write and a power cut cannot leave half a set.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint32_t kMaxDirEntries = 65536;  // the most a FAT directory may hold
const int kLfnPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

struct LfnState {
  int expect = 0;  // ordinal expected next (0 = no sequence)
  uint8_t sum = 0;
  uint32_t first = 0;
  char16_t buf[20 * 13 + 1] = {};
  int total = 0;  // ordinals in the sequence
};

void lfn_take(LfnState& s, const uint8_t* raw, uint32_t idx) {
  int ord = raw[0] & 0x1F;
  if (raw[0] & 0x40) {
    if (ord == 0 || ord > 20) {
      s.expect = 0;
      return;
    }
    s.expect = ord;
    s.total = ord;
    s.sum = raw[13];
    s.first = idx;
    std::fill(std::begin(s.buf), std::end(s.buf), 0);
  } else if (s.expect == 0 || ord != s.expect || raw[13] != s.sum) {
    s.expect = 0;
    return;
  }
  for (int i = 0; i < 13; ++i) s.buf[(ord - 1) * 13 + i] = le16(raw + kLfnPos[i]);
  s.expect = ord - 1 == 0 ? -1 : ord - 1;  // -1: complete
}

u16str lfn_string(const LfnState& s) {
  u16str out;
  for (int i = 0; i < s.total * 13; ++i) {
    if (s.buf[i] == 0) break;
    out.push_back(s.buf[i]);
  }
  return out;
}

void fill_lfn(uint8_t* raw, const u16str& name, int ord, bool last, uint8_t sum) {
  std::memset(raw, 0, 32);
  raw[0] = static_cast<uint8_t>(ord | (last ? 0x40 : 0));
  raw[11] = kAttrLfn;
  raw[13] = sum;
  for (int i = 0; i < 13; ++i) {
    size_t k = static_cast<size_t>(ord - 1) * 13 + i;
    uint16_t u = k < name.size() ? name[k] : (k == name.size() ? 0 : 0xFFFF);
    put16(raw + kLfnPos[i], u);
  }
}

int collect_sfns(Vol& v, uint32_t dir, std::set<std::string>* out) {
  return dir_each_(v, dir, [&](const Entry& e) {
    out->insert(std::string(reinterpret_cast<const char*>(e.raw), 11));
    return 0;
  });
}

// Short entry for a new name; lfn tells whether long-name entries are needed.
// With the directory's index a taken alias is a hash probe and the tails of
// a basis are tried from the first one not known to be taken.
int choose_sfn(Vol& v, uint32_t dir, const u16str& name, uint8_t sfn[11], uint8_t* nt, bool* lfn) {
  *lfn = !short_form(name, sfn, nt);
  if (!*lfn) return 0;
  *nt = 0;
  DirIndex* ix = dindex_get_(v, dir);
  std::set<std::string> taken;
  int rc = 0;
  if (!ix && (rc = collect_sfns(v, dir, &taken))) return rc;
  auto is_taken = [&](const uint8_t* n, bool* t) {
    if (ix) return dindex_sfn_taken_(v, *ix, n, t);
    *t = taken.count(std::string(reinterpret_cast<const char*>(n), 11)) != 0;
    return 0;
  };
  uint8_t basis[11];
  alias_basis(name, basis);
  u16str up;
  for (char16_t c : name) up.push_back(upcase(c));
  uint8_t probe[11], probe_nt = 0;
  bool case_only = short_form(up, probe, &probe_nt) && std::memcmp(probe, basis, 11) == 0;
  bool t = false;
  if (case_only) {
    if ((rc = is_taken(basis, &t))) return rc;
    if (!t) {
      std::memcpy(sfn, basis, 11);
      return 0;
    }
  }
  for (uint32_t n = ix ? dindex_tail_hint(*ix, basis) : 1; n < 1000000; ++n) {
    std::memcpy(sfn, basis, 11);
    alias_tail(sfn, n);
    if ((rc = is_taken(sfn, &t))) return rc;
    if (!t) {
      if (ix) dindex_tail_hint(*ix, basis) = n + 1;  // taken from now on
      return 0;
    }
  }
  return -PF_EEXIST;
}

int extend_dir_(Vol& v, uint32_t dir) { return dir_grow_(v, dir, 1); }

int write_slot_(Vol& v, uint32_t dir, uint32_t idx, const uint8_t* raw);

// Entries from `from` up to `to` that still say "end of directory" become
// free entries, so that a set placed behind them stays visible.
int close_gap_(Vol& v, uint32_t dir, uint32_t from, uint32_t to) {
  DirIter it = dir_iter(v, dir);
  int rc = 0;
  for (uint32_t idx = from; idx < to; ++idx) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    if ((rc = dir_slot_(v, it, idx, &lba, &p))) {
      dindex_drop(v, dir);
      return rc;
    }
    if (p[0] != 0) continue;
    p[0] = v.exfat ? 0x05 : kDeleted;  // free, no longer the end
    if ((rc = cache_dirty_(v, v.data, lba))) break;
  }
  dindex_noted_(v, dir, from, to - from);
  return rc;
}

bool slot_free(const Vol& v, const uint8_t* p) { return v.exfat ? p[0] < 0x80 : (p[0] == 0 || p[0] == kDeleted); }

// First index of n free entries inside one sector (when n entries fit one).
int find_run_(Vol& v, uint32_t dir, uint32_t n, uint32_t* at) {
  uint32_t per_sec = v.bps / kEntrySize;
  bool one_sector = n <= per_sec;
  // The index knows the free runs of each sector: no walk of the entries.
  for (int round = 0; one_sector && round < 2048; ++round) {
    DirIndex* ix = dindex_get_(v, dir);
    uint32_t end = 0;
    if (!ix) break;
    if (dindex_find_run(*ix, n, at, &end) == 0) return end < *at ? close_gap_(v, dir, end, *at) : 0;
    int rc = extend_dir_(v, dir);
    if (rc == -PF_ENOSPC) break;  // a full fixed root: the walk below
    if (rc) return rc;
  }
  for (int round = 0; round < 2048; ++round) {
    DirIter it = dir_iter(v, dir);
    uint32_t run = 0, start = 0, lba = 0, first_end = UINT32_MAX;
    uint8_t* p = nullptr;
    for (uint32_t idx = 0;; ++idx) {
      if (dir != 0 && idx >= kMaxDirEntries) return -PF_ENOSPC;
      int rc = dir_slot_(v, it, idx, &lba, &p);
      if (rc == -PF_ENOENT) break;
      if (rc) return rc;
      if (one_sector && idx % per_sec == 0) run = 0;
      if (p[0] == 0 && first_end == UINT32_MAX) first_end = idx;
      if (slot_free(v, p)) {
        if (run++ == 0) start = idx;
        if (run == n) {
          *at = start;
          return first_end < start ? close_gap_(v, dir, first_end, start) : 0;
        }
      } else {
        run = 0;
      }
    }
    int rc = extend_dir_(v, dir);
    if (rc == -PF_ENOSPC && one_sector) {
      one_sector = false;  // a full fixed root: take a run across sectors
      continue;
    }
    if (rc) return rc;
  }
  return -PF_ENOSPC;
}

int write_slot_(Vol& v, uint32_t dir, uint32_t idx, const uint8_t* raw) {
  DirIter it = dir_iter(v, dir);
  uint32_t lba = 0;
  uint8_t* p = nullptr;
  int rc = dir_slot_(v, it, idx, &lba, &p);
  if (rc) return rc;
  std::memcpy(p, raw, 32);
  rc = cache_dirty_(v, v.data, lba);
  dindex_noted_(v, dir, idx, 1);
  return rc;
}

// Writes a whole entry set; when it lies in one sector that is one write.
int write_set_(Vol& v, uint32_t dir, uint32_t at, const std::vector<std::array<uint8_t, 32>>& set) {
  DirIter it = dir_iter(v, dir);
  uint32_t lba = 0, cur = UINT32_MAX;
  uint8_t* p = nullptr;
  mark_dirty_volume_(v);
  // Clusters an entry is given are taken in the FAT (and exFAT's bitmap) on
  // the medium before the entry can reach it.
  if (int rc = cache_flush_(v, v.fat)) return rc;
  bool through = v.drv_mode & PF_DRVMODE_WRITE_THROUGH;
  v.drv_mode &= ~PF_DRVMODE_WRITE_THROUGH;  // one write per sector below
  int rc = 0;
  for (size_t i = 0; i < set.size() && rc == 0; ++i) {
    if ((rc = dir_slot_(v, it, at + static_cast<uint32_t>(i), &lba, &p))) break;
    if (cur != UINT32_MAX && lba != cur && through) rc = cache_flush_range_(v, v.data, cur, 1);
    std::memcpy(p, set[i].data(), 32);
    cache_dirty_(v, v.data, lba);
    cur = lba;
  }
  if (through) {
    v.drv_mode |= PF_DRVMODE_WRITE_THROUGH;
    if (rc == 0 && cur != UINT32_MAX) rc = cache_flush_range_(v, v.data, cur, 1);
  }
  dindex_noted_(v, dir, at, static_cast<uint32_t>(set.size()));
  return rc;
}

int write_xset_(Vol& v, const Entry& e) {
  std::vector<std::array<uint8_t, 32>> set(e.xset.size() / 32);
  for (size_t i = 0; i < set.size(); ++i) std::memcpy(set[i].data(), &e.xset[i * 32], 32);
  return write_set_(v, e.dir, e.first, set);
}

}  // namespace

int dir_grow_(Vol& v, uint32_t dir, uint32_t count) {
  if (dir == 0) return -PF_ENOSPC;  // the fixed root is full
  Entry self;
  bool has_entry = v.exfat && dir != v.root_clus;
  if (has_entry) {
    auto f = exfat_dirs(v).find(dir);
    if (f == exfat_dirs(v).end()) return -PF_ENOEXEC;
    self = f->second;
    int rc = exfat_chain_it_(v, self);
    if (rc) return rc;
  }
  uint32_t len = 0, last = 0, first = 0;
  int rc = chain_length_(v, dir, &len, &last);
  if (rc == 0 && uint64_t(len + count) * v.bpc / kEntrySize > kMaxDirEntries) rc = -PF_ENOSPC;
  if (rc == 0) rc = fat_alloc_chain_(v, count, last + 1, 0, &first);
  if (rc) return rc;
  for (uint32_t c = first; c != 0 && rc == 0;) {
    if ((rc = zero_cluster_(v, c))) break;
    rc = fat_next_(v, c, &c);
  }
  // The new clusters' chain is on the medium before the directory's last
  // cluster links to it: the write-back goes in sector order, and a link in
  // an earlier FAT sector than the new clusters' marks, cut off before them,
  // would leave the directory's chain running into a free cluster (the
  // directory could no longer be read, nor the volume mounted to repair it).
  if (rc == 0) rc = cache_flush_(v, v.fat);
  if (rc == 0) rc = fat_set_(v, last, first);
  if (rc) {
    fat_free_chain_(v, first);
    dindex_drop(v, dir);
    return rc;
  }
  dindex_grown(v, dir, first);
  if (has_entry) {
    self.xsize += uint64_t(count) * v.bpc;
    exfat_dirs(v)[dir] = self;
    rc = dir_write_entry_(v, self);
  }
  return rc;
}

uint32_t Entry::clus(const Vol& v) const {
  uint32_t c = le16(raw + 26);
  if (v.fat_bits == 32) c |= static_cast<uint32_t>(le16(raw + 20)) << 16;
  return c;
}
uint64_t Entry::size() const { return xset.empty() ? le32(raw + 28) : xsize; }
void entry_set_clus(Entry& e, uint32_t c) {
  put16(e.raw + 26, c & 0xFFFF);
  put16(e.raw + 20, c >> 16);
}
void entry_set_size(Entry& e, uint64_t size) {
  put32(e.raw + 28, size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
  e.xsize = size;
}
uint64_t max_file_size(const Vol& v) { return v.exfat ? (1ull << 40) - 1 : 0xFFFFFFFFull; }

uint32_t dir_cluster_of(const Vol& v, const Entry& e) {
  if (e.is_root) return vol_root(v);
  uint32_t c = e.clus(v);
  bool dotdot = e.raw[0] == '.' && e.raw[1] == '.';
  if (c == 0 && dotdot) return vol_root(v);
  // Any other directory without a valid cluster is corrupt: an id that
  // every walk refuses, so it never stands for the root.
  return clus_ok(v, c) ? c : 0xFFFFFFFFu;
}

DirIter dir_iter(Vol& v, uint32_t dir) {
  DirIter it{dir, 0, 0, false, 0};
  if (!v.exfat && dir != 0) dindex_attach(v, it);
  if (v.exfat && dir != v.root_clus) {
    auto& reg = exfat_dirs(v);
    auto f = reg.find(dir);
    if (f != reg.end() && f->second.nofat) {
      it.nofat = true;
      it.count = object_clusters(v, f->second);
    }
  }
  return it;
}

int dir_slot_(Vol& v, DirIter& it, uint32_t index, uint32_t* lba, uint8_t** p) {
  uint64_t byte = uint64_t(index) * kEntrySize;
  if (it.nofat) {
    uint32_t cpos = static_cast<uint32_t>(byte / v.bpc);
    if (cpos >= it.count) return -PF_ENOENT;
    if (!clus_ok(v, it.start) || it.start - 2 + uint64_t(it.count) > v.nclus) return -PF_ENOEXEC;
    *lba = clus_lba(v, it.start + cpos) + static_cast<uint32_t>((byte % v.bpc) / v.bps);
  } else if (it.start == 0) {
    if (index >= v.root_ents) return -PF_ENOENT;
    *lba = v.root_lba + static_cast<uint32_t>(byte / v.bps);
  } else {
    if (index >= kMaxDirEntries) return -PF_ENOEXEC;  // longer than any directory: a loop
    uint32_t cpos = static_cast<uint32_t>(byte / v.bpc), c = 0;
    if (dindex_cluster(it, cpos, &c)) {  // the index's list of the chain
      if (c == 0) return -PF_ENOENT;
      *lba = clus_lba(v, c) + static_cast<uint32_t>((byte % v.bpc) / v.bps);
      uint8_t* s = nullptr;
      int rc = cache_get_(v, v.data, *lba, true, &s);
      if (rc) return rc;
      *p = s + byte % v.bps;
      return 0;
    }
    if (it.clus == 0 || cpos < it.pos) {
      if (!clus_ok(v, it.start)) return -PF_ENOEXEC;
      it.clus = it.start;
      it.pos = 0;
    }
    if (!it.checked) {
      // A directory chain that loops would be listed round and round.
      uint32_t len = 0;
      int rc = chain_length_(v, it.start, &len, nullptr);
      if (rc) return rc;
      it.checked = true;
    }
    while (it.pos < cpos) {
      uint32_t next = 0;
      int rc = fat_next_(v, it.clus, &next);
      if (rc) return rc;
      if (next == 0) return -PF_ENOENT;
      if (it.pos > v.nclus) return -PF_ENOEXEC;
      it.clus = next;
      ++it.pos;
    }
    *lba = clus_lba(v, it.clus) + static_cast<uint32_t>((byte % v.bpc) / v.bps);
  }
  uint8_t* s = nullptr;
  int rc = cache_get_(v, v.data, *lba, true, &s);
  if (rc) return rc;
  *p = s + byte % v.bps;
  return 0;
}

int dir_next_(Vol& v, DirIter& it, uint32_t* index, Entry* e) {
  if (v.exfat) {
    for (uint32_t idx = *index;;) {
      uint32_t next = idx + 1;
      bool found = false;
      int rc = exfat_read_set_(v, it, idx, e, &next, &found);
      if (rc) return rc;
      if (found) {
        *index = next;
        return 0;
      }
      idx = next;
    }
  }
  LfnState lfn;
  for (uint32_t idx = *index;; ++idx) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    int rc = dir_slot_(v, it, idx, &lba, &p);
    if (rc) return rc;
    if (p[0] == 0) return -PF_ENOENT;
    if (p[0] == kDeleted) {
      lfn.expect = 0;
      continue;
    }
    if ((p[11] & 0x3F) == kAttrLfn) {
      lfn_take(lfn, p, idx);
      continue;
    }
    std::memcpy(e->raw, p, 32);
    e->dir = it.start;
    e->index = idx;
    e->is_root = false;
    e->lname.clear();
    e->first = idx;
    if (lfn.expect == -1 && lfn.sum == lfn_checksum(p)) {
      e->lname = lfn_string(lfn);
      e->first = lfn.first;
    }
    e->sname = sfn_to_u16(p);
    *index = idx + 1;
    return 0;
  }
}

int dir_scan_names_(Vol& v, uint32_t dir, uint32_t slots, uint8_t* cls, void* ctx, name_visit_fn fn) {
  DirIter it = dir_iter(v, dir);
  LfnState lfn;
  bool ended = false;
  for (uint32_t idx = 0; idx < slots; ++idx) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    int rc = dir_slot_(v, it, idx, &lba, &p);
    if (rc) return rc;
    cls[idx] = p[0] == 0 ? 0 : p[0] == kDeleted ? 1 : 2;
    if (p[0] == 0) ended = true;
    if (ended) continue;
    if (p[0] == kDeleted) {
      lfn.expect = 0;
      continue;
    }
    if ((p[11] & 0x3F) == kAttrLfn) {
      lfn_take(lfn, p, idx);
      continue;
    }
    const bool has = lfn.expect == -1 && lfn.sum == lfn_checksum(p);
    size_t len = 0;
    if (has)
      while (len < static_cast<size_t>(lfn.total) * 13 && lfn.buf[len] != 0) ++len;
    fn(ctx, has ? lfn.first : idx, idx, has ? lfn.buf : nullptr, len, p);
    lfn.expect = 0;
  }
  return 0;
}

int dir_find_(Vol& v, uint32_t dir, const u16str& name, Entry* e) {
  if (DirIndex* ix = dindex_get_(v, dir)) {
    int rc = dindex_find_(v, *ix, name, e);
    if (rc <= 0) return rc;
  }
  DirIter it = dir_iter(v, dir);
  uint32_t idx = 0;
  for (;;) {
    int rc = dir_next_(v, it, &idx, e);
    if (rc) return rc;
    if (e->attr() & PF_ATTR_VOLUME) continue;
    if (name_equal(v, e->lname, name) || name_equal(v, e->sname, name)) return 0;
  }
}

void stamp_now(uint16_t* time, uint16_t* date, uint8_t* fine) {
  pf_sys_date d{1980, 1, 1};
  pf_sys_time t{};
  if (pf_date_time_fn fn = date_time_fn()) fn(&d, &t);
  uint32_t year = d.year < 1980 ? 0 : std::min<uint32_t>(d.year - 1980, 127);
  *date = static_cast<uint16_t>((year << 9) | ((d.month & 15) << 5) | (d.day & 31));
  *time = static_cast<uint16_t>(((t.hour & 31) << 11) | ((t.minute & 63) << 5) | ((t.second / 2) & 31));
  if (fine) *fine = static_cast<uint8_t>((t.second & 1) * 100 + std::min<uint16_t>(t.fine, 99));
}

namespace {

// The entry set of a new entry `name` of dir with the short entry raw32
// (exFAT: the stream's 64-bit length xsize); e is filled but for its place.
int build_set_(Vol& v, uint32_t dir, const u16str& name, const uint8_t* raw32, uint64_t xsize,
               std::vector<std::array<uint8_t, 32>>* set, Entry* e) {
  if (v.exfat) {
    exfat_build_set(v, name, raw32, e);
    e->xsize = xsize;
    exfat_fold_raw(v, *e);
    set->resize(e->xset.size() / 32);
    for (size_t i = 0; i < set->size(); ++i) std::memcpy((*set)[i].data(), &e->xset[i * 32], 32);
    return 0;
  }
  uint8_t sfn[11], nt = 0;
  bool lfn = false;
  int rc = choose_sfn(v, dir, name, sfn, &nt, &lfn);
  if (rc) return rc;
  uint32_t nl = lfn ? static_cast<uint32_t>((name.size() + 12) / 13) : 0;
  set->assign(nl + 1, {});
  uint8_t sum = lfn_checksum(sfn);
  for (uint32_t i = 0; i < nl; ++i) fill_lfn((*set)[i].data(), name, static_cast<int>(nl - i), i == 0, sum);
  std::memcpy((*set)[nl].data(), raw32, 32);
  std::memcpy((*set)[nl].data(), sfn, 11);
  (*set)[nl][12] = nt;
  std::memcpy(e->raw, (*set)[nl].data(), 32);
  e->lname = lfn ? name : u"";
  e->sname = sfn_to_u16(e->raw);
  return 0;
}

void place_set(Entry* e, uint32_t dir, uint32_t at, size_t n, bool exfat) {
  e->dir = dir;
  e->first = at;
  e->index = exfat ? at : at + static_cast<uint32_t>(n) - 1;
  e->is_root = false;
}

}  // namespace

int dir_add_raw_(Vol& v, uint32_t dir, const u16str& name, const uint8_t* raw32, Entry* e, uint64_t xsize) {
  if (!valid_long_name(name)) return -PF_EINVAL;
  Entry old;
  int rc = dir_find_(v, dir, name, &old);
  if (rc == 0) return -PF_EEXIST;
  if (rc != -PF_ENOENT) return rc;
  return dir_add_beside_(v, dir, name, raw32, e, xsize);
}

int dir_add_beside_(Vol& v, uint32_t dir, const u16str& name, const uint8_t* raw32, Entry* e, uint64_t xsize) {
  if (!valid_long_name(name)) return -PF_EINVAL;
  int rc = 0;
  std::vector<std::array<uint8_t, 32>> set;
  if ((rc = build_set_(v, dir, name, raw32, xsize == UINT64_MAX ? le32(raw32 + 28) : xsize, &set, e))) return rc;
  uint32_t at = 0;
  if ((rc = find_run_(v, dir, static_cast<uint32_t>(set.size()), &at))) return rc;
  place_set(e, dir, at, set.size(), v.exfat);
  return write_set_(v, dir, at, set);
}

int dir_replace_(Vol& v, const Entry& old, const u16str& name, const uint8_t* raw32, Entry* e) {
  if (!valid_long_name(name)) return -PF_EINVAL;
  std::vector<std::array<uint8_t, 32>> set;
  int rc = build_set_(v, old.dir, name, raw32, old.size(), &set, e);
  if (rc) return rc;
  const size_t have = v.exfat ? old.xset.size() / 32 : old.index - old.first + 1;
  if (set.size() > have) return 1;
  // In place only within one sector: a set across a sector boundary is two
  // writes, and a cut between them would leave the new name's long entries
  // before the old short entry (their checksum no longer matches it: the
  // file would be left under its short alias alone).
  const uint32_t per_sector = v.bps / kEntrySize;
  if (old.first / per_sector != (old.first + have - 1) / per_sector) return 1;
  place_set(e, old.dir, old.first, set.size(), v.exfat);
  // The old set's slots that the new one leaves go free in the same writes.
  DirIter it = dir_iter(v, old.dir);
  for (size_t i = set.size(); i < have; ++i) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    if ((rc = dir_slot_(v, it, old.first + static_cast<uint32_t>(i), &lba, &p))) return rc;
    std::array<uint8_t, 32> a;
    std::memcpy(a.data(), p, 32);
    if (v.exfat)
      a[0] &= 0x7F;
    else
      a[0] = kDeleted;
    set.push_back(a);
  }
  return write_set_(v, old.dir, old.first, set);
}

int dir_add_(Vol& v, uint32_t dir, const u16str& name, uint8_t attr, uint32_t clus, uint32_t size, Entry* e) {
  uint8_t raw[32] = {};
  raw[11] = attr;
  uint16_t t = 0, d = 0;
  uint8_t fine = 0;
  stamp_now(&t, &d, &fine);
  raw[13] = fine;
  put16(raw + 14, t);
  put16(raw + 16, d);
  put16(raw + 18, d);
  put16(raw + 22, t);
  put16(raw + 24, d);
  put16(raw + 26, clus & 0xFFFF);
  put16(raw + 20, clus >> 16);
  put32(raw + 28, size);
  return dir_add_raw_(v, dir, name, raw, e);
}

int dir_write_entry_(Vol& v, const Entry& e) {
  if (e.is_root) return 0;
  int rc = mark_dirty_volume_(v);
  if (rc) return rc;
  if (v.exfat) {
    Entry x = e;
    exfat_fold_raw(v, x);
    return write_xset_(v, x);
  }
  return write_slot_(v, e.dir, e.index, e.raw);
}

int dir_remove_(Vol& v, const Entry& e) {
  if (e.is_root) return -PF_EACCES;
  int rc = mark_dirty_volume_(v);
  if (rc) return rc;
  std::vector<std::array<uint8_t, 32>> set;
  if (v.exfat) {
    set.resize(e.xset.size() / 32);
    for (size_t i = 0; i < set.size(); ++i) {
      std::memcpy(set[i].data(), &e.xset[i * 32], 32);
      set[i][0] &= 0x7F;
    }
    return write_set_(v, e.dir, e.first, set);
  }
  DirIter it = dir_iter(v, e.dir);
  for (uint32_t idx = e.first; idx <= e.index; ++idx) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    if ((rc = dir_slot_(v, it, idx, &lba, &p))) return rc;
    std::array<uint8_t, 32> a;
    std::memcpy(a.data(), p, 32);
    a[0] = kDeleted;
    set.push_back(a);
  }
  return write_set_(v, e.dir, e.first, set);
}

// The entries of directory dir left of a set whose removal was cut between
// its sectors: the short entry alone (its long entries gone), known by its
// first cluster (a chain belongs to one entry); not the entry named keep.
int dir_alias_entries_(Vol& v, uint32_t dir, uint32_t first, const u16str& keep, std::vector<Entry>* out) {
  return dir_select_(
      v, dir, [&](const Entry& e) { return e.lname.empty() && e.clus(v) == first && !name_equal(v, e.name(), keep); },
      out);
}

int dir_is_empty_(Vol& v, uint32_t dir, bool* empty) {
  *empty = true;
  return dir_each_(v, dir, [&](const Entry& e) {
    if ((e.attr() & PF_ATTR_VOLUME) || e.sname == u"." || e.sname == u"..") return 0;
    *empty = false;
    return 1;
  });
}

int dir_create_(Vol& v, uint32_t parent, const u16str& name, Entry* e) {
  if (!valid_long_name(name)) return -PF_EINVAL;
  Entry old;
  int rc = dir_find_(v, parent, name, &old);
  if (rc == 0) return -PF_EEXIST;
  if (rc != -PF_ENOENT) return rc;
  uint32_t c = 0;
  if ((rc = fat_alloc_(v, 0, &c))) return rc;
  dindex_drop(v, c);
  if (v.exfat) {
    rc = zero_cluster_(v, c);
    if (rc == 0) rc = dir_add_(v, parent, name, PF_ATTR_DIR, c, v.bpc, e);
    if (rc) {
      fat_set_(v, c, 0);
      exfat_set_bit_(v, c, false);
      if (v.free_valid) ++v.free_count;
    } else {
      exfat_dirs(v)[c] = *e;
    }
    return rc;
  }
  std::vector<uint8_t> buf(v.bpc, 0);
  uint16_t t = 0, d = 0;
  uint8_t fine = 0;
  stamp_now(&t, &d, &fine);
  for (int k = 0; k < 2; ++k) {
    uint8_t* r = buf.data() + k * 32;
    std::memset(r, ' ', 11);
    r[0] = '.';
    if (k) r[1] = '.';
    r[11] = PF_ATTR_DIR;
    uint32_t cl = k ? (parent == vol_root(v) ? 0 : parent) : c;
    put16(r + 14, t);
    put16(r + 16, d);
    put16(r + 18, d);
    put16(r + 22, t);
    put16(r + 24, d);
    put16(r + 26, cl & 0xFFFF);
    put16(r + 20, cl >> 16);
  }
  uint32_t lba = clus_lba(v, c);
  cache_drop_range(v.data, lba, v.spc);
  rc = vol_write_(v, lba, v.spc, buf.data());
  if (rc == 0) rc = dir_add_(v, parent, name, PF_ATTR_DIR, c, 0, e);
  if (rc) {
    fat_set_(v, c, 0);
    if (v.free_valid) ++v.free_count;
  }
  return rc;
}

namespace {

Entry root_entry() {
  Entry e;
  e.is_root = true;
  e.raw[11] = PF_ATTR_DIR;
  return e;
}

// The entry standing for directory c (reached through "." or "..").
Entry dir_entry_of(Vol& v, uint32_t c) {
  if (c == vol_root(v)) return root_entry();
  if (v.exfat) {
    auto f = exfat_dirs(v).find(c);
    if (f != exfat_dirs(v).end()) return f->second;
  }
  Entry e;
  e.raw[11] = PF_ATTR_DIR;
  entry_set_clus(e, c);
  return e;
}

}  // namespace

int resolve_(const u16str& path, Resolved* r, bool for_write) {
  int drive = -1;
  bool absolute = false;
  std::vector<u16str> parts;
  if (path.empty()) return -PF_EINVAL;
  int rc = split_path(path, &drive, &absolute, &parts);
  if (rc) return rc;
  if (drive < 0) drive = current_drive();
  Vol* v = vol_get(drive);
  if (!v) return -PF_EINVAL;
  if ((rc = vol_ready_(*v, for_write))) return rc;
  r->v = v;
  r->found = false;
  // The directories walked, root first: ".." goes back along them.
  std::vector<uint32_t>& st = r->stack;
  st.assign(1, vol_root(*v));
  if (!absolute && v->cwd_stack.size() > 1) st = v->cwd_stack;
  for (size_t i = 0; i < parts.size(); ++i) {
    const u16str& name = parts[i];
    bool last = i + 1 == parts.size();
    if (name == u"." || name == u"..") {
      if (name == u".." && st.size() > 1) st.pop_back();
      if (!last) continue;
      uint32_t c = st.back();
      if (st.size() > 1) st.pop_back();
      r->parent = st.back();
      r->last = name;
      r->found = true;
      r->e = dir_entry_of(*v, c);
      if (c == vol_root(*v)) r->stack.assign(1, c);
      return 0;
    }
    Entry e;
    rc = dir_find_(*v, st.back(), name, &e);
    if (rc == 0 && v->exfat && (e.attr() & PF_ATTR_DIR)) exfat_dirs(*v)[e.clus(*v)] = e;
    if (last) {
      r->parent = st.back();
      r->last = name;
      if (rc == 0) {
        r->found = true;
        r->e = e;
        return 0;
      }
      return rc == -PF_ENOENT ? 0 : rc;
    }
    if (rc) return rc;
    if (!(e.attr() & PF_ATTR_DIR)) return -PF_ENOENT;
    uint32_t c = dir_cluster_of(*v, e);
    if (c != vol_root(*v) && !clus_ok(*v, c)) return -PF_ENOEXEC;
    if (st.size() > PF_MAX_PATH / 2) return -PF_EINVAL;
    st.push_back(c);
  }
  // The path names a directory itself ("X:\" or the current directory).
  uint32_t c = st.back();
  if (st.size() > 1) st.pop_back();
  r->parent = st.back();
  r->last.clear();
  r->found = true;
  r->e = dir_entry_of(*v, c);
  return 0;
}

}  // namespace pfk

namespace pfk {

int dir_get_label_(Vol& v, uint8_t name[11], bool* found) {
  DirIter it = dir_iter(v, vol_root(v));
  uint32_t idx = 0;
  Entry e;
  *found = false;
  for (;;) {
    int rc = dir_next_(v, it, &idx, &e);
    if (rc == -PF_ENOENT) return 0;
    if (rc) return rc;
    if ((e.attr() & (PF_ATTR_VOLUME | PF_ATTR_DIR)) == PF_ATTR_VOLUME) {
      std::memcpy(name, e.raw, 11);
      *found = true;
      return 0;
    }
  }
}

int dir_set_label_(Vol& v, const uint8_t name[11]) {
  uint32_t root = vol_root(v);
  DirIter it = dir_iter(v, root);
  uint32_t idx = 0;
  Entry e;
  bool blank = std::all_of(name, name + 11, [](uint8_t b) { return b == ' '; });
  int rc = 0;
  for (;;) {
    rc = dir_next_(v, it, &idx, &e);
    if (rc == -PF_ENOENT) break;
    if (rc) return rc;
    if ((e.attr() & (PF_ATTR_VOLUME | PF_ATTR_DIR)) != PF_ATTR_VOLUME) continue;
    if (blank) return dir_remove_(v, e);
    std::memcpy(e.raw, name, 11);
    return dir_write_entry_(v, e);
  }
  if (blank) return 0;
  uint32_t at = 0;
  if ((rc = find_run_(v, root, 1, &at))) return rc;
  uint8_t raw[32] = {};
  std::memcpy(raw, name, 11);
  raw[11] = PF_ATTR_VOLUME;
  uint16_t t = 0, d = 0;
  stamp_now(&t, &d, nullptr);
  put16(raw + 22, t);
  put16(raw + 24, d);
  if ((rc = mark_dirty_volume_(v))) return rc;
  return write_slot_(v, root, at, raw);
}

}  // namespace pfk
