// Indexes of recently used FAT12/16/32 directories, so that a lookup, the
// choice of an alias and the place of a new entry set cost the same in a
// directory of 10,000 files as in one of ten: the names of every entry
// (long and short, folded the way names compare) and its short name's bytes
// through hashes, each slot's state (end, free, in use), the longest free run
// in each sector, and for each alias basis the first tail not known to be
// taken. An index is built by one walk of the directory and then kept in step
// by the writes of pf_dir.cpp, which re-read the slots they wrote from the
// data cache. Anything it cannot follow (a chain edit, a freed directory, a
// slot it does not expect, a failed read) drops it, and the next request
// walks the directory again. exFAT directories are not indexed.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

constexpr uint32_t kMaxIndexes = 4;
constexpr uint32_t kMaxSlots = 65536;  // the most a FAT directory may hold
constexpr uint8_t kEnd = 0, kFree = 1, kUsed = 2;

// Hash of a name folded unit by unit (equal names hash alike).
uint32_t units_hash(const char16_t* s, size_t n);
uint32_t name_hash(const u16str& s) { return units_hash(s.data(), s.size()); }

uint32_t units_hash(const char16_t* s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = upcase(s[i]);
    h = (h ^ (u & 0xFF)) * 16777619u;
    h = (h ^ (u >> 8)) * 16777619u;
  }
  return h;
}

// Hash of the short name as displayed (sfn_to_u16), made straight from the
// bytes when they are plain ASCII.
uint32_t sname_hash(const uint8_t* raw) {
  char16_t u[12];
  size_t n = 0;
  for (int part = 0; part < 2; ++part) {
    int from = part ? 8 : 0, to = part ? 11 : 8;
    while (to > from && raw[to - 1] == ' ') --to;
    if (part && to > from) u[n++] = u'.';
    for (int i = from; i < to; ++i) {
      if (raw[i] == 0 || raw[i] >= 0x80 || (i == 0 && raw[i] == 0x05)) {
        const u16str s = sfn_to_u16(raw);
        return units_hash(s.data(), s.size());
      }
      u[n++] = raw[i];
    }
  }
  return units_hash(u, n);
}

uint32_t raw_hash(const uint8_t* sfn) {
  uint32_t h = 0x811C9DC5u ^ 0x5F5F5F5Fu;
  for (int i = 0; i < 11; ++i) h = (h ^ sfn[i]) * 16777619u;
  return h;
}

struct Rec {
  uint32_t first = 0;  // first slot of the set
  uint32_t lh = 0, sh = 0, rh = 0;
  bool has_long = false;
};

}  // namespace

struct DirIndex {
  bool used = false;
  uint64_t gen = 0;  // changes whenever the index is built or dropped
  const Vol* v = nullptr;
  uint32_t stamp = 0;
  uint32_t dir = 0;
  uint64_t last_use = 0;
  uint32_t per_sec = 16;
  uint32_t end = 0;                                    // first slot that ends the directory (= size when none)
  std::vector<uint32_t> chain;                         // the directory's clusters (none for the fixed root)
  std::vector<uint8_t> cls;                            // per slot: kEnd, kFree, kUsed
  std::vector<uint8_t> run;                            // per sector: its longest run of free slots
  std::unordered_map<uint32_t, Rec> recs;              // short-entry slot -> its set
  std::unordered_multimap<uint32_t, uint32_t> names;   // name hash -> short-entry slot
  std::unordered_multimap<uint32_t, uint32_t> shorts;  // short-name bytes hash -> slot
  std::unordered_map<std::string, uint32_t> tails;     // alias basis -> first tail to try
};

namespace {

DirIndex g_ix[kMaxIndexes];
uint64_t g_use = 0;

uint64_t g_gen = 0;

void clear(DirIndex& ix) {
  ix = DirIndex{};
  ix.gen = ++g_gen;
}

void erase_pair(std::unordered_multimap<uint32_t, uint32_t>& m, uint32_t key, uint32_t slot) {
  auto r = m.equal_range(key);
  for (auto it = r.first; it != r.second; ++it)
    if (it->second == slot) {
      m.erase(it);
      return;
    }
}

void rec_remove(DirIndex& ix, uint32_t slot) {
  auto f = ix.recs.find(slot);
  if (f == ix.recs.end()) return;
  const Rec& r = f->second;
  if (r.has_long) erase_pair(ix.names, r.lh, slot);
  erase_pair(ix.names, r.sh, slot);
  erase_pair(ix.shorts, r.rh, slot);
  ix.recs.erase(f);
}

void rec_put(DirIndex& ix, uint32_t first, uint32_t index, const char16_t* lname, size_t len, const uint8_t* raw) {
  Rec r;
  r.first = first;
  r.has_long = lname && len > 0;
  r.lh = r.has_long ? units_hash(lname, len) : 0;
  r.sh = sname_hash(raw);
  r.rh = raw_hash(raw);
  if (r.has_long) ix.names.emplace(r.lh, index);
  ix.names.emplace(r.sh, index);
  ix.shorts.emplace(r.rh, index);
  ix.recs[index] = r;
}

void rec_add(DirIndex& ix, const Entry& e) {
  rec_put(ix, e.first, e.index, e.lname.empty() ? nullptr : e.lname.data(), e.lname.size(), e.raw);
}

uint8_t slot_class(const uint8_t* p) { return p[0] == 0 ? kEnd : p[0] == kDeleted ? kFree : kUsed; }

void sector_run(DirIndex& ix, uint32_t sec) {
  uint32_t best = 0, cur = 0;
  const uint32_t base = sec * ix.per_sec;
  for (uint32_t i = 0; i < ix.per_sec && base + i < ix.cls.size(); ++i) {
    cur = ix.cls[base + i] == kUsed ? 0 : cur + 1;
    best = std::max(best, cur);
  }
  ix.run[sec] = static_cast<uint8_t>(std::min<uint32_t>(best, 255));
}

// The clusters of a directory chain (a loop or a bad link refused).
int dir_chain_(Vol& v, uint32_t dir, std::vector<uint32_t>* out) {
  out->clear();
  for (uint32_t c = dir; c != 0;) {
    if (out->size() > v.nclus || uint64_t(out->size()) * (v.bpc / kEntrySize) > kMaxSlots) return -PF_ENOEXEC;
    out->push_back(c);
    int rc = fat_next_(v, c, &c);
    if (rc) return rc;
  }
  return 0;
}

int build_(Vol& v, uint32_t dir, DirIndex& ix) {
  if (v.bps / kEntrySize > 255) return -PF_ENOSPC;  // not indexed
  uint32_t slots = v.root_ents;
  int rc = 0;
  if (dir != 0) {
    if ((rc = dir_chain_(v, dir, &ix.chain))) return rc;
    slots = static_cast<uint32_t>(ix.chain.size() * (v.bpc / kEntrySize));
  }
  if (slots > kMaxSlots) return -PF_ENOSPC;
  ix.used = true;
  ix.v = &v;
  ix.stamp = v.stamp;
  ix.dir = dir;
  ix.per_sec = v.bps / kEntrySize;
  ix.cls.assign(slots, kEnd);
  ix.run.assign((slots + ix.per_sec - 1) / ix.per_sec, 0);
  ix.recs.reserve(slots / 2);
  ix.names.reserve(slots);
  ix.shorts.reserve(slots / 2);
  auto visit = [](void* ctx, uint32_t first, uint32_t index, const char16_t* lname, size_t len, const uint8_t* raw) {
    rec_put(*static_cast<DirIndex*>(ctx), first, index, lname, len, raw);
  };
  if ((rc = dir_scan_names_(v, dir, slots, ix.cls.data(), &ix, visit))) return rc;
  ix.end = slots;
  for (uint32_t i = 0; i < slots; ++i)
    if (ix.cls[i] == kEnd) {
      ix.end = i;
      break;
    }
  for (uint32_t s = 0; s < ix.run.size(); ++s) sector_run(ix, s);
  return 0;
}

DirIndex* lookup(const Vol& v, uint32_t dir) {
  for (auto& ix : g_ix)
    if (ix.used && ix.v == &v && ix.dir == dir) {
      if (ix.stamp != v.stamp) {
        clear(ix);
        return nullptr;
      }
      return &ix;
    }
  return nullptr;
}

// The entry of short slot k read again; false when the index has it wrong.
bool read_rec(Vol& v, DirIndex& ix, uint32_t k, Entry* e) {
  auto f = ix.recs.find(k);
  if (f == ix.recs.end()) return false;
  DirIter it = dir_iter(v, ix.dir);
  uint32_t idx = f->second.first;
  return dir_next_(v, it, &idx, e) == 0 && e->index == k && e->first == f->second.first;
}

}  // namespace

DirIndex* dindex_get_(Vol& v, uint32_t dir) {
  if (v.exfat) return nullptr;
  if (DirIndex* ix = lookup(v, dir)) {
    ix->last_use = ++g_use;
    return ix;
  }
  DirIndex* pick = &g_ix[0];
  for (auto& ix : g_ix) {
    if (!ix.used) {
      pick = &ix;
      break;
    }
    if (ix.last_use < pick->last_use) pick = &ix;
  }
  clear(*pick);
  pick->dir = dir;  // its chain is not yet there: walks go by the FAT
  if (build_(v, dir, *pick)) {
    clear(*pick);
    return nullptr;
  }
  pick->last_use = ++g_use;
  return pick;
}

int dindex_find_(Vol& v, DirIndex& ix, const u16str& name, Entry* e) {
  auto r = ix.names.equal_range(name_hash(name));
  if (r.first == r.second) return -PF_ENOENT;
  // Candidates in directory order: the first entry of that name is the one.
  std::vector<uint32_t> cand;
  for (auto it = r.first; it != r.second; ++it) cand.push_back(it->second);
  std::sort(cand.begin(), cand.end());
  for (uint32_t k : cand) {
    Entry x;
    if (!read_rec(v, ix, k, &x)) {
      clear(ix);
      return 1;
    }
    if (x.attr() & PF_ATTR_VOLUME) continue;
    if (name_equal(v, x.lname, name) || name_equal(v, x.sname, name)) {
      *e = x;
      return 0;
    }
  }
  return -PF_ENOENT;
}

int dindex_sfn_taken_(Vol& v, DirIndex& ix, const uint8_t sfn[11], bool* taken) {
  *taken = false;
  auto r = ix.shorts.equal_range(raw_hash(sfn));
  for (auto it = r.first; it != r.second; ++it) {
    DirIter di = dir_iter(v, ix.dir);
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    int rc = dir_slot_(v, di, it->second, &lba, &p);
    if (rc) return rc;
    if (std::memcmp(p, sfn, 11) == 0) {
      *taken = true;
      return 0;
    }
  }
  return 0;
}

uint32_t& dindex_tail_hint(DirIndex& ix, const uint8_t basis[11]) {
  auto f = ix.tails.emplace(std::string(reinterpret_cast<const char*>(basis), 11), 1u);
  return f.first->second;
}

int dindex_find_run(const DirIndex& ix, uint32_t n, uint32_t* at, uint32_t* end) {
  if (n == 0 || n > ix.per_sec) return 1;
  for (uint32_t s = 0; s < ix.run.size(); ++s) {
    if (ix.run[s] < n) continue;
    uint32_t cur = 0;
    const uint32_t base = s * ix.per_sec;
    for (uint32_t i = 0; i < ix.per_sec && base + i < ix.cls.size(); ++i) {
      cur = ix.cls[base + i] == kUsed ? 0 : cur + 1;
      if (cur == n) {
        *at = base + i + 1 - n;
        *end = ix.end;
        return 0;
      }
    }
  }
  return 1;
}

void dindex_noted_(Vol& v, uint32_t dir, uint32_t at, uint32_t n) {
  DirIndex* ixp = lookup(v, dir);
  if (!ixp || n == 0) return;
  DirIndex& ix = *ixp;
  const uint32_t size = static_cast<uint32_t>(ix.cls.size());
  if (at >= size || n > size - at) {
    clear(ix);
    return;
  }
  DirIter it = dir_iter(v, dir);
  const uint32_t old_end = ix.end;
  uint32_t start = at;                              // the sets met are walked again from their first slot
  std::vector<std::pair<uint32_t, uint32_t>> gone;  // short slot, bytes hash
  for (uint32_t i = at; i < at + n; ++i) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    if (dir_slot_(v, it, i, &lba, &p)) {
      clear(ix);
      return;
    }
    const uint8_t c = slot_class(p);
    if (c == kEnd && i < old_end) {  // the directory would end earlier
      clear(ix);
      return;
    }
    ix.cls[i] = c;
    auto f = ix.recs.find(i);
    if (f != ix.recs.end()) {
      start = std::min(start, f->second.first);
      gone.emplace_back(i, f->second.rh);
      rec_remove(ix, i);
    }
  }
  // A set whose long-name slots lie in the written ones and whose short
  // entry follows them, or a long name in front that could join a short
  // entry written first, is beyond what is followed here.
  for (uint32_t j = at + n; j < size && j < at + n + 21 && ix.cls[j] == kUsed; ++j) {
    auto f = ix.recs.find(j);
    if (f == ix.recs.end()) continue;
    if (f->second.first < at + n) {
      clear(ix);
      return;
    }
    break;
  }
  if (start > 0 && ix.cls[start - 1] == kUsed) {
    uint32_t lba = 0;
    uint8_t* p = nullptr;
    if (dir_slot_(v, it, start - 1, &lba, &p) || (p[11] & 0x3F) == kAttrLfn) {
      clear(ix);
      return;
    }
  }
  // The end moves on to the next end slot; what it uncovers must be ours.
  if (old_end >= at && old_end < at + n) {
    uint32_t e = at + n;
    while (e < size && ix.cls[e] != kEnd) {
      if (ix.cls[e] == kUsed) {
        clear(ix);
        return;
      }
      ++e;
    }
    ix.end = e;
  }
  for (uint32_t s = at / ix.per_sec; s <= (at + n - 1) / ix.per_sec; ++s) sector_run(ix, s);
  // The entries of the written slots, walked from their first slot.
  it = dir_iter(v, dir);
  uint32_t idx = start;
  for (;;) {
    Entry e;
    int rc = dir_next_(v, it, &idx, &e);
    if (rc == -PF_ENOENT || (rc == 0 && e.index >= at + n)) break;
    if (rc || e.first < start) {
      clear(ix);
      return;
    }
    rec_add(ix, e);
  }
  // An alias tail may have come free: look from the lowest again.
  for (const auto& g : gone) {
    auto f = ix.recs.find(g.first);
    if (f == ix.recs.end() || f->second.rh != g.second) {
      ix.tails.clear();
      break;
    }
  }
}

void dindex_grown(Vol& v, uint32_t dir, uint32_t first) {
  DirIndex* ix = lookup(v, dir);
  if (!ix) return;
  std::vector<uint32_t> more;
  const uint32_t per_clus = v.bpc / kEntrySize;
  if (dir == 0 || dir_chain_(v, first, &more) || uint64_t(ix->chain.size() + more.size()) * per_clus > kMaxSlots ||
      per_clus % ix->per_sec) {
    clear(*ix);
    return;
  }
  ix->chain.insert(ix->chain.end(), more.begin(), more.end());
  ix->cls.resize(ix->chain.size() * per_clus, kEnd);  // new slots end the directory
  ix->run.resize(ix->cls.size() / ix->per_sec, static_cast<uint8_t>(ix->per_sec));
}

void dindex_attach(const Vol& v, DirIter& it) {
  for (uint32_t i = 0; i < kMaxIndexes; ++i) {
    const DirIndex& ix = g_ix[i];
    if (ix.used && ix.v == &v && ix.stamp == v.stamp && ix.dir == it.start && !ix.chain.empty()) {
      it.ix = static_cast<int32_t>(i);
      it.ix_gen = ix.gen;
      it.checked = true;  // the index walked the whole chain
      return;
    }
  }
}

bool dindex_cluster(const DirIter& it, uint32_t pos, uint32_t* c) {
  if (it.ix < 0) return false;
  const DirIndex& ix = g_ix[it.ix];
  if (ix.gen != it.ix_gen || ix.dir != it.start || ix.chain.empty()) return false;
  *c = pos < ix.chain.size() ? ix.chain[pos] : 0;
  return true;
}

void dindex_drop(const Vol& v, uint32_t dir) {
  for (auto& ix : g_ix)
    if (ix.used && ix.v == &v && ix.dir == dir) clear(ix);
}

void dindex_drop_all(const Vol& v) {
  for (auto& ix : g_ix)
    if (ix.used && ix.v == &v) clear(ix);
}

}  // namespace pfk
