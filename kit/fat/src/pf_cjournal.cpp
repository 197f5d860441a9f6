// The cluster-edit journal: the record of a divide, combine, insert, delete
// or file removal in progress, kept by the firmware in storage that outlives
// a power cut (pf_cedit_journal). An edit saves it before its first write
// and clears it when its writes are on the medium; the mount after a cut
// puts the files back as they were before the edit (divide, insert, delete
// before its run was bridged) or as after it (a combine whose other entry is
// gone, a delete whose run was bridged, a removal whose entry is gone). Every
// step of that is idempotent: a cut during the recovery is recovered again
// at the next mount, the record stays until the recovery is done.
#include <cstring>
#include <vector>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

const pf_cedit_journal* g_cj = nullptr;

void put_path(uint16_t* dst, const u16str& s) {
  const size_t n = std::min<size_t>(s.size(), PF_MAX_PATH);
  for (size_t i = 0; i < n; ++i) dst[i] = s[i];
  dst[n] = 0;
}

// The entry a record's path names on v: 0 found, 1 not there, < 0 error.
int find_(Vol& v, const uint16_t* p, Entry* e) {
  u16str s;
  s.push_back(static_cast<char16_t>(u'A' + v.index));
  s.push_back(u':');
  for (size_t i = 0; i <= PF_MAX_PATH && p[i]; ++i) s.push_back(static_cast<char16_t>(p[i]));
  Resolved r;
  const int rc = resolve_(s, &r, true);
  if (rc == -PF_ENOENT || (rc == 0 && !r.found)) return 1;
  if (rc) return rc;
  *e = r.e;
  return 0;
}

// Removes the short entries left alone in the parent of a record's path
// whose chain begins at first.
int remove_alias_(Vol& v, const uint16_t* p, uint32_t first) {
  u16str s;
  s.push_back(static_cast<char16_t>(u'A' + v.index));
  s.push_back(u':');
  for (size_t i = 0; i <= PF_MAX_PATH && p[i]; ++i) s.push_back(static_cast<char16_t>(p[i]));
  Resolved r;
  int rc = resolve_(s, &r, true);
  if (rc == -PF_ENOENT) return 0;  // a directory on the way is gone
  if (rc) return rc;
  std::vector<Entry> left;
  if ((rc = dir_alias_entries_(v, r.parent, first, u16str(), &left))) return rc;
  for (const Entry& e : left)
    if ((rc = dir_remove_(v, e))) return rc;
  return cache_flush_(v, v.data);
}

int set_entry_(Vol& v, Entry e, uint32_t first, uint32_t size) {
  entry_set_clus(e, first);
  entry_set_size(e, size);
  return dir_write_entry_(v, e);
}

// c links to next (0: c ends the chain).
int link_(Vol& v, uint32_t c, uint32_t next) { return fat_set_(v, c, next ? next : eoc_mark(v)); }

int free_list_(Vol& v, const uint32_t* list, uint32_t n) {
  for (uint32_t i = n; i-- > 0;)
    if (clus_ok(v, list[i]))
      if (int rc = fat_set_(v, list[i], 0)) return rc;
  return 0;
}

// Divide: the new entry goes, the source's chain and size are what they were,
// the copy of the split cluster is free.
int undo_divide_(Vol& v, const pf_cedit_record& r) {
  const uint32_t old_first = r.word[0], prev = r.word[1], split = r.word[2], copy = r.word[3];
  Entry e;
  int rc = find_(v, r.other, &e);
  if (rc < 0) return rc;
  if (rc == 0 && (e.clus(v) == 0 || e.clus(v) == split) && (rc = dir_remove_(v, e))) return rc;
  if ((rc = cache_flush_(v, v.data))) return rc;
  if (prev && (rc = link_(v, prev, split))) return rc;
  if ((rc = cache_flush_(v, v.fat))) return rc;
  if ((rc = find_(v, r.path, &e)) < 0) return rc;
  if (rc == 0 && (rc = set_entry_(v, e, prev ? e.clus(v) : old_first, r.word[4]))) return rc;
  if ((rc = cache_flush_(v, v.data))) return rc;
  return copy && clus_ok(v, copy) ? fat_set_(v, copy, 0) : 0;
}

// Combine: finished when the other entry is gone, else undone.
int recover_combine_(Vol& v, const pf_cedit_record& r) {
  const uint32_t last = r.word[0], other_first = r.word[1];
  Entry a, b;
  int rc = find_(v, r.path, &a);
  if (rc) return rc < 0 ? rc : 0;
  const int rb = find_(v, r.other, &b);
  if (rb < 0) return rb;
  const bool undo = rb == 0 && b.clus(v) == other_first;
  if (last && (rc = link_(v, last, undo ? 0 : other_first))) return rc;
  if ((rc = cache_flush_(v, v.fat))) return rc;
  const uint32_t first = last ? a.clus(v) : (undo ? 0 : other_first);
  return set_entry_(v, a, first, undo ? r.word[2] : r.word[3]);
}

// Insert: the run leaves the chain and is free again.
int undo_insert_(Vol& v, const pf_cedit_record& r) {
  const uint32_t prev = r.word[0], after = r.word[1];
  Entry e;
  int rc = find_(v, r.path, &e);
  if (rc < 0) return rc;
  if (rc == 0 && (rc = set_entry_(v, e, prev ? e.clus(v) : after, r.word[2]))) return rc;
  if ((rc = cache_flush_(v, v.data))) return rc;
  if (prev && (rc = link_(v, prev, after))) return rc;
  return free_list_(v, r.list, r.count);
}

// Delete: finished once the run is bridged over, else undone.
int recover_delete_(Vol& v, const pf_cedit_record& r) {
  if (r.count == 0) return 0;
  const uint32_t prev = r.word[0], after = r.word[1], first_del = r.list[0], last_del = r.list[r.count - 1];
  Entry e;
  int rc = find_(v, r.path, &e);
  if (rc) return rc < 0 ? rc : 0;
  uint32_t cur = 0;
  if (prev && (rc = fat_get_(v, prev, &cur))) return rc;
  const bool bridged = prev ? cur != first_del : e.clus(v) != first_del;
  if (!bridged) {
    if ((rc = link_(v, last_del, after)) || (rc = cache_flush_(v, v.fat))) return rc;
    return set_entry_(v, e, e.clus(v), r.word[2]);
  }
  if (prev && (rc = link_(v, prev, after))) return rc;
  if ((rc = cache_flush_(v, v.fat))) return rc;
  if ((rc = set_entry_(v, e, prev ? e.clus(v) : after, r.word[3]))) return rc;
  if ((rc = cache_flush_(v, v.data))) return rc;
  return free_list_(v, r.list, r.count);
}

// Removal: when the entry is gone, what is left of the chain is freed (the
// chain is freed from its end, so its first clusters still lead to the rest).
int recover_remove_(Vol& v, const pf_cedit_record& r) {
  Entry e;
  int rc = find_(v, r.path, &e);
  if (rc < 0) return rc;
  if (rc == 0 && e.clus(v) == r.word[0]) return 0;  // not begun
  // An entry set across two sectors whose removal was cut between them
  // leaves its short entry alone (the long name gone): it goes before its
  // chain is freed.
  if (rc == 1 && (rc = remove_alias_(v, r.path, r.word[0]))) return rc;
  std::vector<uint32_t> left;
  for (uint32_t c = r.word[0]; clus_ok(v, c) && left.size() <= v.nclus;) {
    uint32_t val = 0;
    if ((rc = fat_get_(v, c, &val))) return rc;
    if (val == 0) {
      // The first free one: written again, so both FATs hold its freeing.
      if ((rc = fat_set_(v, c, 0))) return rc;
      break;
    }
    left.push_back(c);
    if (is_eoc(v, val) || !clus_ok(v, val)) break;
    c = val;
  }
  return free_list_(v, left.data(), static_cast<uint32_t>(left.size()));
}

int apply_(Vol& v, const pf_cedit_record& r) {
  switch (r.kind) {
    case PF_CEDIT_DIVIDE: return undo_divide_(v, r);
    case PF_CEDIT_COMBINE: return recover_combine_(v, r);
    case PF_CEDIT_INSERT: return undo_insert_(v, r);
    case PF_CEDIT_DELETE: return recover_delete_(v, r);
    case PF_CEDIT_REMOVE: return recover_remove_(v, r);
    default: return 0;
  }
}

// Applies the record and brings the volume's free count and FATs in step.
int settle_(Vol& v, const pf_cedit_record& r) {
  int rc = mark_dirty_volume_(v);
  if (rc == 0) rc = apply_(v, r);
  if (rc) return rc;
  v.free_valid = false;  // counted again before the FSINFO is written
  v.fsi_dirty = true;
  if ((rc = vol_commit_(v))) return rc;
  return g_cj && g_cj->clear && g_cj->clear(v.index) < 0 ? -PF_EIO : 0;
}

}  // namespace

void cj_set(const pf_cedit_journal* journal) { g_cj = journal; }

bool cj_on(const Vol& v) { return g_cj && g_cj->save && !v.exfat && !v.wprotect; }

int cj_begin_(Vol& v, pf_cedit_record& rec, const u16str& path, const u16str& other) {
  if (path.size() > PF_MAX_PATH || other.size() > PF_MAX_PATH) return -PF_EINVAL;
  rec.serial = v.serial;
  put_path(rec.path, path);
  put_path(rec.other, other);
  return g_cj->save(v.index, &rec) < 0 ? -PF_EIO : 0;
}

int cj_end_(Vol& v, const pf_cedit_record& rec, int rc) {
  if (rc == 0) {
    if ((rc = vol_commit_(v))) return rc;  // the record stays for the next mount
    return g_cj->clear && g_cj->clear(v.index) < 0 ? -PF_EIO : 0;
  }
  settle_(v, rec);  // a failing undo leaves the record for the next mount
  return rc;
}

int cedit_recover_(Vol& v) {
  if (!g_cj || !g_cj->load) return 0;
  pf_cedit_record rec{};
  rec.serial = v.serial;  // the journal may keep records of several media
  if (g_cj->load(v.index, &rec) != 1) return 0;
  if (rec.serial != v.serial || v.exfat) return 0;  // another medium's: kept for it
  return settle_(v, rec);
}

}  // namespace pfk
