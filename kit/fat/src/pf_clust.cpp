// Cluster edits: insert free clusters into a chain, delete clusters from it,
// divide a file in two at a cluster boundary and combine two files' chains,
// all without moving file data and with the free count kept right. Each edit
// checks everything it can before its first write and orders its writes so
// that a cut leaves at most lost clusters or a file whose size and chain
// disagree, never two entries sharing clusters.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

struct Target {
  Resolved r;
  uint32_t first = 0;
  uint32_t len = 0;  // clusters in the chain
  uint32_t last = 0;
};

int target_(const u16str& path, Target* t, bool dir_ok) {
  int rc = resolve_(path, &t->r, true);
  if (rc) return rc;
  if (!t->r.found) return -PF_ENOENT;
  Vol& v = *t->r.v;
  const Entry& e = t->r.e;
  bool is_dir = e.is_root || (e.attr() & PF_ATTR_DIR);
  if (is_dir && !dir_ok) return -PF_EISDIR;
  if (t->r.last == u"." || t->r.last == u"..") return -PF_EINVAL;
  if (!is_dir && (e.attr() & PF_ATTR_RDONLY)) return -PF_EACCES;
  if (!e.is_root && path_is_open(v, e.dir, e.index)) return -PF_EBUSY;
  if (e.nofat) {  // an exFAT object without a FAT chain gets one first
    rc = exfat_chain_it_(v, t->r.e);
    if (rc) return rc;
  }
  t->first = is_dir ? dir_cluster_of(v, e) : e.clus(v);
  if (t->first == 0) {
    if (e.size() != 0) return -PF_ENOEXEC;
    return 0;
  }
  rc = chain_length_(v, t->first, &t->len, &t->last);
  if (rc) return rc;
  if (!is_dir && e.size() > uint64_t(t->len) * v.bpc) return -PF_ENOEXEC;
  return 0;
}

int insert_dir_(Target& t, uint32_t count) {
  if (t.first == 0) return -PF_ENOSPC;  // the fixed FAT12/16 root cannot grow
  return dir_grow_(*t.r.v, t.first, count);
}

// Clusters of the chain at positions a and b (b may be the end: 0).
int two_at_(Vol& v, uint32_t first, uint32_t a, uint32_t* ca, uint32_t* cb) {
  int rc = chain_at_(v, first, a, ca);
  if (rc) return rc;
  return fat_next_(v, *ca, cb);
}

}  // namespace

namespace {

// n free clusters from near on (nothing written).
int peek_run_(Vol& v, uint32_t near, uint32_t n, uint32_t* list) {
  std::vector<uint32_t> taken;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = 0;
    if (int rc = fat_peek_free_(v, near, taken, &c)) return rc;
    list[i] = c;
    taken.push_back(c);
    near = c + 1;
  }
  return 0;
}

// Takes exactly the clusters of list (free ones, found by peek_run_) as a
// run linked to tail; its first cluster into *first.
int alloc_list_(Vol& v, const uint32_t* list, uint32_t n, uint32_t tail, uint32_t* first) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = 0;
    if (int rc = fat_alloc_(v, list[i], &c)) return rc;
    if (c != list[i]) return PF_ESYSTEM;
  }
  for (uint32_t i = n; i-- > 0;)
    if (int rc = fat_set_(v, list[i], i + 1 < n ? list[i + 1] : (tail ? tail : eoc_mark(v)))) return rc;
  *first = list[0];
  return 0;
}

// One insert of count clusters into a file's chain; with rec (journaled) the
// run is the one the record lists.
int insert_run_(Target& t, const u16str& abs, uint32_t index, uint32_t count, pf_cedit_record* rec) {
  Vol& v = *t.r.v;
  int rc = 0;
  if (index > t.len) return -PF_EINVAL;
  uint64_t size = t.r.e.size();
  uint64_t add = uint64_t(count) * v.bpc;
  uint64_t nsize = index < t.len ? size + add : uint64_t(t.len) * v.bpc + add;
  if (nsize > max_file_size(v)) return -PF_EFBIG;
  uint32_t prev = 0, at = 0;
  if (index > 0 && (rc = two_at_(v, t.first, index - 1, &prev, &at))) return rc;
  if (index == 0) at = t.first;
  uint32_t first = 0;
  if (rec) {
    if (v.free_valid && v.free_count < count) return -PF_ENOSPC;
    if ((rc = peek_run_(v, prev ? prev + 1 : 0, count, rec->list))) return rc;
    rec->kind = PF_CEDIT_INSERT;
    rec->count = count;
    rec->word[0] = prev;
    rec->word[1] = at;
    rec->word[2] = static_cast<uint32_t>(size);
    if ((rc = cj_begin_(v, *rec, abs, u16str()))) return rc;
  }
  if ((rc = mark_dirty_volume_(v))) return rc;
  if (rec)
    rc = alloc_list_(v, rec->list, count, at, &first);
  else
    rc = fat_alloc_chain_(v, count, prev ? prev + 1 : 0, at, &first);
  if (rc) return rc;
  Entry e = t.r.e;
  if (index == 0) {
    entry_set_clus(e, first);
  } else if ((rc = fat_set_(v, prev, first))) {
    return rc;
  }
  entry_set_size(e, nsize);
  if ((rc = cache_flush_(v, v.fat))) return rc;
  return dir_write_entry_(v, e);
}

// One delete of up to count clusters at index (*done: how many).
int delete_run_(Target& t, const u16str& abs, uint32_t index, uint32_t count, pf_cedit_record* rec, uint32_t* done) {
  Vol& v = *t.r.v;
  if (index >= t.len) return -PF_EINVAL;
  uint32_t n = std::min(count, t.len - index);
  uint32_t prev = 0, first_del = 0, last_del = 0, after = 0;
  int rc = 0;
  if (index > 0 && (rc = chain_at_(v, t.first, index - 1, &prev))) return rc;
  if ((rc = chain_at_(v, t.first, index, &first_del))) return rc;
  if ((rc = chain_at_(v, first_del, n - 1, &last_del))) return rc;
  if ((rc = fat_next_(v, last_del, &after))) return rc;
  uint64_t size = t.r.e.size();
  // The bytes of the file that the deleted clusters held: none past the
  // size (a chain longer than its file, as other systems leave them).
  const uint64_t from = std::min<uint64_t>(size, uint64_t(index) * v.bpc);
  const uint64_t to = std::min<uint64_t>(size, uint64_t(index + n) * v.bpc);
  const uint64_t nsize = size - (to - from);
  if (rec) {
    rec->kind = PF_CEDIT_DELETE;
    rec->count = n;
    for (uint32_t i = 0, c = first_del; i < n; ++i) {
      rec->list[i] = c;
      if (i + 1 < n && (rc = fat_next_(v, c, &c))) return rc;
    }
    rec->word[0] = prev;
    rec->word[1] = after;
    rec->word[2] = static_cast<uint32_t>(size);
    rec->word[3] = static_cast<uint32_t>(nsize);
    if ((rc = cj_begin_(v, *rec, abs, u16str()))) return rc;
  }
  if ((rc = mark_dirty_volume_(v))) return rc;
  Entry e = t.r.e;
  if (prev) {
    // Cut the run off its tail, then bridge over it, then free it.
    if ((rc = fat_set_(v, last_del, eoc_mark(v)))) return rc;
    if ((rc = fat_set_(v, prev, after ? after : eoc_mark(v)))) return rc;
    if ((rc = cache_flush_(v, v.fat))) return rc;
  } else {
    // The entry lets go of the run in its one write first.
    entry_set_clus(e, after);
  }
  entry_set_size(e, nsize);
  if ((rc = dir_write_entry_(v, e))) return rc;
  if ((rc = cache_flush_(v, v.data))) return rc;
  if (!prev && (rc = fat_set_(v, last_del, eoc_mark(v)))) return rc;
  if ((rc = fat_free_chain_(v, first_del))) return rc;
  *done = n;
  return 0;
}

// The writes of a divide (the copy of a split cluster taken where the
// journal chose it).
int divide_writes_(Target& t, Resolved& nr, uint64_t offset, uint32_t ck, uint32_t prev, uint32_t copy_at) {
  Vol& v = *t.r.v;
  const uint64_t size = t.r.e.size();
  const uint32_t k = static_cast<uint32_t>(offset / v.bpc), r = static_cast<uint32_t>(offset % v.bpc);
  int rc = mark_dirty_volume_(v);
  if (rc) return rc;
  // The head of a split cluster stays with the source in a fresh copy. Its
  // cluster is taken before the new entry, so a directory that must grow
  // for the entry cannot take the cluster the journal chose for the copy.
  uint32_t copy = 0;
  if (ck != 0 && r > 0) {
    if ((rc = fat_alloc_(v, copy_at ? copy_at : (prev ? prev + 1 : 0), &copy)) || (copy_at && copy != copy_at)) {
      if (rc == 0) fat_free_chain_(v, copy);
      return rc ? rc : PF_ESYSTEM;
    }
  }
  // The new file's entry, still empty, so a full directory fails before
  // any chain changes.
  Entry ne;
  if ((rc = dir_add_(v, nr.parent, nr.last, PF_ATTR_ARCH, 0, 0, &ne))) {
    if (copy) fat_free_chain_(v, copy);
    return rc;
  }
  if (ck == 0) return 0;  // nothing after the offset: an empty new file
  if (r > 0) {
    std::vector<uint8_t> buf(v.bpc);
    uint32_t lba = clus_lba(v, ck), nlba = clus_lba(v, copy);
    if ((rc = cache_flush_range_(v, v.data, lba, v.spc)) == 0) rc = vol_read_(v, lba, v.spc, buf.data());
    cache_drop_range(v.data, nlba, v.spc);
    if (rc == 0) rc = vol_write_(v, nlba, v.spc, buf.data());
    if (rc) {
      fat_free_chain_(v, copy);
      dir_remove_(v, ne);
      return rc;
    }
  }
  // The source lets go of the tail before the new entry takes it.
  Entry e = t.r.e;
  if (prev) {
    if ((rc = fat_set_(v, prev, copy ? copy : eoc_mark(v)))) return rc;
  } else {
    entry_set_clus(e, copy);
  }
  entry_set_size(e, offset);
  if ((rc = cache_flush_(v, v.fat))) return rc;
  if ((rc = dir_write_entry_(v, e))) return rc;
  if ((rc = cache_flush_(v, v.data))) return rc;
  entry_set_clus(ne, ck);
  entry_set_size(ne, size - uint64_t(k) * v.bpc);
  return dir_write_entry_(v, ne);
}

// The writes of a combine.
int combine_writes_(Target& a, Target& b, uint64_t nsize) {
  Vol& v = *a.r.v;
  int rc = mark_dirty_volume_(v);
  if (rc) return rc;
  // The other entry goes first; its chain is then joined and the size grows.
  if ((rc = dir_remove_(v, b.r.e))) return rc;
  if ((rc = cache_flush_(v, v.data))) return rc;
  if (b.first == 0) return 0;
  Entry e = a.r.e;
  if (a.last) {
    if ((rc = fat_set_(v, a.last, b.first))) return rc;
  } else {
    entry_set_clus(e, b.first);
  }
  entry_set_size(e, nsize);
  if ((rc = cache_flush_(v, v.fat))) return rc;
  return dir_write_entry_(v, e);
}

}  // namespace

int clust_insert_(const u16str& path, uint32_t index, uint32_t count, uint32_t* done) {
  *done = 0;
  Target t;
  int rc = target_(path, &t, true);
  if (rc) return rc;
  Vol& v = *t.r.v;
  if (count == 0) return 0;
  bool is_dir = t.r.e.is_root || (t.r.e.attr() & PF_ATTR_DIR);
  if (is_dir) {
    if ((rc = mark_dirty_volume_(v))) return rc;
    if ((rc = insert_dir_(t, count))) return rc;
    *done = count;
    return 0;
  }
  if (!cj_on(v)) {
    if ((rc = insert_run_(t, u16str(), index, count, nullptr))) return rc;
    *done = count;
    return 0;
  }
  // Journaled: in steps of a record's run, each on the medium before the next.
  const u16str abs = abs_path(v, path);
  while (*done < count) {
    if (*done && (rc = target_(path, &t, true))) return rc;
    const uint32_t n = std::min<uint32_t>(count - *done, PF_CEDIT_MAX_CLUSTERS);
    pf_cedit_record rec{};
    if ((rc = cj_end_(v, rec, insert_run_(t, abs, index, n, &rec)))) return rc;
    *done += n;
  }
  return 0;
}

int clust_delete_(const u16str& path, uint32_t index, uint32_t count, uint32_t* done) {
  *done = 0;
  Target t;
  int rc = target_(path, &t, false);
  if (rc) return rc;
  Vol& v = *t.r.v;
  if (count == 0) return 0;
  if (index >= t.len) return -PF_EINVAL;
  if (!cj_on(v)) return delete_run_(t, u16str(), index, count, nullptr, done);
  const uint32_t total = std::min(count, t.len - index);
  const u16str abs = abs_path(v, path);
  while (*done < total) {
    if (*done && (rc = target_(path, &t, false))) return rc;
    uint32_t n = 0;
    pf_cedit_record rec{};
    const uint32_t step = std::min<uint32_t>(total - *done, PF_CEDIT_MAX_CLUSTERS);
    if ((rc = cj_end_(v, rec, delete_run_(t, abs, index, step, &rec, &n)))) return rc;
    *done += n;
  }
  return 0;
}

int clust_divide_(const u16str& path, const u16str& new_path, uint64_t offset) {
  Target t;
  int rc = target_(path, &t, false);
  if (rc) return rc;
  Vol& v = *t.r.v;
  Resolved nr;
  if ((rc = resolve_(new_path, &nr, true))) return rc;
  if (nr.v != &v || nr.last.empty() || nr.last == u"." || nr.last == u"..") return -PF_EINVAL;
  if (nr.found) return -PF_EEXIST;
  uint64_t size = t.r.e.size();
  if (offset > size) return -PF_EINVAL;
  uint32_t k = static_cast<uint32_t>(offset / v.bpc), r = static_cast<uint32_t>(offset % v.bpc);
  uint32_t ck = 0, prev = 0;
  if (k < t.len && (rc = chain_at_(v, t.first, k, &ck))) return rc;
  if (k > 0 && k <= t.len && (rc = chain_at_(v, t.first, k - 1, &prev))) return rc;
  // Journaled: the copy of a split cluster is chosen before the record.
  uint32_t copy = 0;
  pf_cedit_record rec{};
  const bool journal = cj_on(v);
  if (journal) {
    if (ck != 0 && r > 0 && (rc = fat_peek_free_(v, prev ? prev + 1 : 0, {}, &copy))) return rc;
    rec.kind = PF_CEDIT_DIVIDE;
    rec.word[0] = t.first;
    rec.word[1] = prev;
    rec.word[2] = ck;
    rec.word[3] = copy;
    rec.word[4] = static_cast<uint32_t>(size);
    if ((rc = cj_begin_(v, rec, abs_path(v, path), abs_path(v, new_path)))) return rc;
  }
  rc = divide_writes_(t, nr, offset, ck, prev, copy);
  return journal ? cj_end_(v, rec, rc) : rc;
}

int clust_combine_(const u16str& path, const u16str& other) {
  Target a, b;
  int rc = target_(path, &a, false);
  if (rc) return rc;
  if ((rc = target_(other, &b, false))) return rc;
  Vol& v = *a.r.v;
  if (b.r.v != &v) return -PF_EINVAL;
  if (a.r.e.dir == b.r.e.dir && a.r.e.index == b.r.e.index) return -PF_EINVAL;
  uint64_t nsize = a.len ? uint64_t(a.len) * v.bpc + b.r.e.size() : b.r.e.size();
  if (b.first == 0) nsize = a.r.e.size();
  if (nsize > max_file_size(v)) return -PF_EFBIG;
  pf_cedit_record rec{};
  const bool journal = b.first != 0 && cj_on(v);
  if (journal) {
    rec.kind = PF_CEDIT_COMBINE;
    rec.word[0] = a.last;
    rec.word[1] = b.first;
    rec.word[2] = static_cast<uint32_t>(a.r.e.size());
    rec.word[3] = static_cast<uint32_t>(nsize);
    if ((rc = cj_begin_(v, rec, abs_path(v, path), abs_path(v, other)))) return rc;
  }
  rc = combine_writes_(a, b, nsize);
  return journal ? cj_end_(v, rec, rc) : rc;
}

}  // namespace pfk
