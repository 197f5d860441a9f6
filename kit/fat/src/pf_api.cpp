// The kit's requests: one locked entry per request, the per-task error
// number, byte and UTF-16 path forms, and the drive, name and search
// requests that work on resolved paths.
#include <algorithm>
#include <cstring>

#include "kit/fat/src/pf_core.h"

namespace pfk {

namespace {

// Null until pf_init_prfile2 is given a port. Each use tests the port and the function it needs,
// so without them the kit runs without a lock and with one shared error slot.
const pf_os_port* g_port = nullptr;
int16_t g_sem = 0;
// Slots 1 to PF_MAX_TASKS belong to task ids. Slot 0 takes callers whose id is unknown or out of
// range, hence the extra element.
int32_t g_err[PF_MAX_TASKS + 1];
int g_current = 0;
pf_date_time_fn g_date_time = nullptr;
pf_free_counter_fn g_free_counter = nullptr;
const pf_move_journal* g_journal = nullptr;
// Marks a search record that find_first_setup_ has filled; find_next_ and chmod_dta_ refuse a
// record without it before they use any other field.
constexpr uint32_t kDtaMagic = 0x50444941;

// A failing get_tid and ids outside 1 to PF_MAX_TASKS lead to slot 0, so the result can index
// g_err without a further check.
int task_slot() {
  int16_t id = 0;
  if (!g_port || !g_port->get_tid || g_port->get_tid(&id) < 0) return 0;
  return id > 0 && id <= PF_MAX_TASKS ? id : 0;
}

void lock() {
  if (g_port && g_port->wai_sem && g_sem > 0) g_port->wai_sem(g_sem);
}
void unlock() {
  if (g_port && g_port->sig_sem && g_sem > 0) g_port->sig_sem(g_sem);
}

void set_err(int32_t e) { g_err[task_slot()] = e; }

// Runs body under the kit lock; a negative result becomes -1 and the error.
template <class F>
int32_t request(F&& body) {
  // The lock is taken once per request. Bodies therefore call the internal functions and not
  // another pf_ entry, which would wait for the semaphore its own caller holds.
  lock();
  int rc = body();
  unlock();
  if (rc < 0) {
    // A plain -1 carries no error number and is stored as PF_ESYSTEM; -PF_ENOENT is stored as
    // PF_ENOENT. Zero and positive results are passed on, and a success leaves the task's last
    // error number as it was.
    set_err(rc == -1 ? PF_ESYSTEM : -rc);
    return -1;
  }
  return rc;
}

// Every mounted volume's changes to the medium (after a cluster edit).
int commit_mounted(int rc) {
  // The edit resolves its paths itself and does not report which volume it changed, so all mounted
  // ones are committed. This also happens after a failed edit, and a commit error is kept only if
  // there was no earlier one.
  for (int i = 0; i < PF_MAX_DRIVES; ++i) {
    Vol* v = vol_get(i);
    if (v->attached && v->mounted) {
      const int crc = vol_commit_(*v);
      if (rc == 0) rc = crc;
    }
  }
  return rc;
}

// A cluster edit under the kit lock: its error, or the clusters it moved.
template <class Edit>
int32_t counted_edit(Edit edit) {
  return request([&]() -> int {
    uint32_t done = 0;
    const int rc = commit_mounted(edit(&done));
    return rc ? rc : static_cast<int>(done);
  });
}

// Null gives an empty string. The copy stops at PF_MAX_PATH + 2 units, so an overlong path stays
// over the limit instead of being cut into a shorter path that names something else.
u16str wide(const uint16_t* p) {
  u16str s;
  if (!p) return s;
  while (*p && s.size() <= PF_MAX_PATH + 1) s.push_back(static_cast<char16_t>(*p++));
  return s;
}
u16str narrow(const char* p) { return p ? bytes_to_u16(p) : u16str(); }

// Takes a letter or an index: 'C', 'c' and 2 all give the volume with index 2. Other values go to
// vol_get as they are, so callers have to test the result for null.
Vol* drive_vol(int32_t drive) {
  if (drive >= 'a' && drive <= 'z')
    drive -= 'a';
  else if (drive >= 'A' && drive <= 'Z')
    drive -= 'A';
  return vol_get(drive);
}

// Sets *out only on success, so callers look at the result first. pf_mount consists of this call
// alone: vol_ready_ brings the volume up, and every other request that comes through here does the
// same on demand.
int ready_drive(int32_t drive, bool for_write, Vol** out) {
  Vol* v = drive_vol(drive);
  if (!v) return -PF_EINVAL;
  int rc = vol_ready_(*v, for_write);
  if (rc == 0) *out = v;
  return rc;
}

// resolve_ succeeds with found unset when only the last component is missing, because mkdir_ and
// move_ need the parent of a name that does not exist yet. Requests on existing objects come
// through here, where that case becomes -PF_ENOENT.
int found_entry(const u16str& path, Resolved* r, bool for_write) {
  int rc = resolve_(path, r, for_write);
  if (rc) return rc;
  return r->found ? 0 : -PF_ENOENT;
}

// A path ending in one of these names a directory by its position, not by its own entry in its
// parent, so the requests that remove, rename or change entries refuse it.
bool is_dot(const u16str& s) { return s == u"." || s == u".."; }

// A request that changed the volume ends with its change on the medium
// (also what an failing one did on the way); the first error is reported.
int committed(Vol& v, int rc) {
  const int crc = vol_commit_(v);
  return rc ? rc : crc;
}

// All refusals come before the first write. An open file is refused because its handles would go
// on using an entry and clusters that are gone.
int remove_(const u16str& path) {
  Resolved r;
  int rc = found_entry(path, &r, true);
  if (rc) return rc;
  if (r.e.is_root || is_dot(r.last) || (r.e.attr() & PF_ATTR_DIR)) return -PF_EISDIR;
  if (r.e.attr() & PF_ATTR_RDONLY) return -PF_EACCES;
  if (path_is_open(*r.v, r.e.dir, r.e.index)) return -PF_EBUSY;
  // The entry goes first: a cut leaves lost clusters, never a loose entry
  // (and with the cluster-edit journal the next mount frees them).
  Vol& v = *r.v;
  pf_cedit_record rec{};
  // The journal is for chains that could be lost. An empty file has first cluster 0 and nothing to
  // free, and an object without a FAT chain is left out as well.
  const bool journal = cj_on(v) && !r.e.nofat && r.e.clus(v) != 0;
  if (journal) {
    rec.kind = PF_CEDIT_REMOVE;
    rec.word[0] = r.e.clus(v);
    // The record with the first cluster has to be saved before dir_remove_, since afterwards no
    // entry leads to the chain. If it cannot be saved, the file is left as it was.
    if ((rc = cj_begin_(v, rec, abs_path(v, path), u16str()))) return rc;
  }
  rc = dir_remove_(v, r.e);
  if (rc == 0) rc = object_free_(v, r.e);
  // With a journal record open, cj_end_ takes the place of the plain commit and is given rc, so it
  // is reached after a failed removal too.
  return journal ? cj_end_(v, rec, rc) : committed(v, rc);
}

// The current directory or one of the directories above it (up to the root).
bool is_cwd_or_above(Vol& v, uint32_t dir) {
  // Removing one of these would leave the volume's current directory on freed clusters. The stack
  // holds the clusters that the walk in chdir_ passed.
  return v.cwd_clus == dir || std::find(v.cwd_stack.begin(), v.cwd_stack.end(), dir) != v.cwd_stack.end();
}

// Removes one empty directory; a path that names a file gives -PF_ENOENT. The entry goes before
// its clusters, the same order as in remove_ but without a journal record.
int rmdir_(const u16str& path) {
  Resolved r;
  int rc = found_entry(path, &r, true);
  if (rc) return rc;
  if (r.e.is_root || is_dot(r.last)) return -PF_EACCES;
  if (!(r.e.attr() & PF_ATTR_DIR)) return -PF_ENOENT;
  uint32_t c = dir_cluster_of(*r.v, r.e);
  if (is_cwd_or_above(*r.v, c)) return -PF_EBUSY;
  bool empty = false;
  if ((rc = dir_is_empty_(*r.v, c, &empty))) return rc;
  if (!empty) return -PF_ENOTEMPTY;
  rc = dir_remove_(*r.v, r.e);
  if (rc == 0) rc = object_free_(*r.v, r.e);
  return committed(*r.v, rc);
}

// Empties directory dir from the bottom up: what is below a subdirectory goes first, then its
// entry, then its clusters. The entry and clusters of dir itself are left to the caller. Unlike
// remove_, it does not look at the read-only attribute.
int deletedir_in_(Vol& v, uint32_t dir, int depth) {
  // Each level of a path takes at least two units, a separator and one character as in "\a", so a
  // path within PF_MAX_PATH has no more than half as many levels.
  if (depth > PF_MAX_PATH / 2) return -PF_ENOEXEC;  // a directory loop
  for (;;) {
    // Each pass starts again at the first entry, and the directory counts as empty only when a
    // whole pass has found nothing to remove.
    DirIter it{dir, 0, 0};
    uint32_t idx = 0;
    Entry e;
    bool again = false;
    for (;;) {
      int rc = dir_next_(v, it, &idx, &e);
      if (rc == -PF_ENOENT) break;
      if (rc) return rc;
      if ((e.attr() & PF_ATTR_VOLUME) || e.sname == u"." || e.sname == u"..") continue;
      // An open file ends the whole request here. Entries removed before it stay removed, and
      // deletedir_ commits them along with the error.
      if (path_is_open(v, e.dir, e.index)) return -PF_EBUSY;
      if (e.attr() & PF_ATTR_DIR) {
        uint32_t c = dir_cluster_of(v, e);
        // The size and the no-chain flag of an exFAT directory are in its own entry, not in the
        // directory, so the entry is filed under its first cluster before the walk goes into it.
        if (v.exfat) exfat_dirs(v)[c] = e;
        if ((rc = deletedir_in_(v, c, depth + 1))) return rc;
      }
      if ((rc = dir_remove_(v, e))) return rc;
      if ((rc = object_free_(v, e))) return rc;
      again = true;
    }
    if (!again) return 0;
  }
}

int deletedir_(const u16str& path) {
  Resolved r;
  int rc = found_entry(path, &r, true);
  if (rc) return rc;
  if (r.e.is_root || is_dot(r.last)) return -PF_EACCES;
  if (!(r.e.attr() & PF_ATTR_DIR)) return -PF_ENOENT;
  uint32_t c = dir_cluster_of(*r.v, r.e);
  // Tested before anything is deleted, so a request on the current directory or one above it
  // changes nothing.
  if (is_cwd_or_above(*r.v, c)) return -PF_EBUSY;
  rc = deletedir_in_(*r.v, c, 0);
  if (rc == 0) rc = dir_remove_(*r.v, r.e);
  if (rc == 0) rc = object_free_(*r.v, r.e);
  return committed(*r.v, rc);
}

}  // namespace

// The absolute form "\A\B" of a path within its volume (relative ones
// from the volume's current directory); empty when it does not split.
u16str abs_path(const Vol& v, const u16str& path) {
  int drive = -1;
  bool absolute = false;
  std::vector<u16str> parts, cur;
  if (split_path(path, &drive, &absolute, &parts)) return u16str();
  // A relative path starts from the components of the volume's current directory. With "\A\B\" as
  // current directory, "..\C" turns A, B into A and then A, C, which gives "\A\C".
  if (!absolute) {
    int d2 = 0;
    bool a2 = false;
    split_path(v.cwd, &d2, &a2, &cur);
  }
  for (const u16str& p : parts) {
    if (p == u".") continue;
    if (p == u"..") {
      // At the root ".." has no effect, so a path cannot climb out of its volume.
      if (!cur.empty()) cur.pop_back();
      continue;
    }
    cur.push_back(p);
  }
  u16str s;
  for (const u16str& p : cur) s += u"\\" + p;
  // The root comes out as "\", which keeps the empty string free to mean that the path did not
  // split. There is no drive letter in the result; parent_of_ puts one in front when it needs it.
  return s.empty() ? u16str(u"\\") : s;
}

namespace {

// A journal entry for the two-step relink of a file in progress.
struct MovePaths {
  u16str from, to;  // absolute within the volume
};

// dst needs room for PF_MAX_PATH + 1 units, the last one for the terminator. Longer text would be
// cut, which is why journal_save_ refuses it beforehand.
void put_path(uint16_t* dst, const u16str& s) {
  size_t n = std::min<size_t>(s.size(), PF_MAX_PATH);
  for (size_t i = 0; i < n; ++i) dst[i] = s[i];
  dst[n] = 0;
}

// Having no journal counts as success, so a relink works without one. The serial, first cluster
// and size go in with the paths because move_recover_ uses them to tell the moved object from
// another one that now has the same name.
int journal_save_(Vol& v, const Entry& e, const MovePaths& mp) {
  if (!g_journal || !g_journal->save) return 0;
  if (mp.from.size() > PF_MAX_PATH || mp.to.size() > PF_MAX_PATH) return -PF_EINVAL;
  pf_move_record rec{};
  rec.serial = v.serial;
  rec.first_cluster = e.clus(v);
  // Only the low 32 bits are kept: a file of 5368709120 bytes is recorded as 1073741824.
  // move_recover_ cuts the size it compares in the same way.
  rec.size = static_cast<uint32_t>(e.size());
  put_path(rec.old_path, mp.from);
  put_path(rec.new_path, mp.to);
  return g_journal->save(v.index, &rec) < 0 ? -PF_EIO : 0;
}

int journal_clear_(Vol& v) {
  if (!g_journal || !g_journal->clear) return 0;
  return g_journal->clear(v.index) < 0 ? -PF_EIO : 0;
}

// Points the ".." of a directory moved into dir at dir.
int point_dotdot_(Vol& v, const Entry& moved, uint32_t dir) {
  // Only FAT directories store a ".." entry; files and exFAT directories need nothing. A directory
  // in which no ".." is found is left alone and counts as success.
  if (v.exfat || !(moved.attr() & PF_ATTR_DIR)) return 0;
  Entry dd;
  if (dir_find_(v, moved.clus(v), u"..", &dd) != 0) return 0;
  // By FAT convention a ".." that leads to the root holds cluster 0, even on FAT32 where the root
  // has a cluster number of its own.
  entry_set_clus(dd, dir == vol_root(v) ? 0 : dir);
  return dir_write_entry_(v, dd);
}

// Re-adds an entry under a new name in dir; for a directory, its ".." is
// pointed at dir. A relink that takes two entry writes is in the move
// journal from before the first to after the last.
int relink_(Vol& v, const Entry& old_in, uint32_t dir, const u16str& name, Entry* out, const MovePaths& mp) {
  Entry old = old_in;
  if (v.exfat) {
    // A contiguous object gets a FAT chain: the new set carries none of
    // the old one's flags.
    int rc = exfat_chain_it_(v, old);
    if (rc) return rc;
  }
  uint8_t raw[32];
  std::memcpy(raw, old.raw, 32);
  // Byte 12 holds the lower-case flags of the old short name, which say nothing about the new one.
  raw[12] = 0;
  // Here 1 means that the entry was not replaced in place. It is the starting value so that a move
  // to another directory, which skips dir_replace_, also takes the two-step way below; 0 means
  // done and a negative value is an error.
  int rc = 1;
  // In the same directory the new set takes the old one's place when it
  // fits there: one sector write, a cut leaves the old name or the new.
  if (dir == old.dir) rc = dir_replace_(v, old, name, raw, out);
  if (rc < 0) return rc;
  const bool journaled = rc == 1;
  if (rc == 1) {
    // New entry first, then the old one goes; the journal names both, so
    // that a cut between them is finished at the next mount (the old name
    // goes) and never leaves two names for one file, nor none. Everything
    // the new entry stands on reaches the medium before the removal can:
    // its sector, and the FAT links of a cluster the directory grew by. The
    // same name in other letters is added beside the old set (the lookup
    // would find the old one); its alias differs from the old short name.
    if ((rc = journal_save_(v, old, mp))) return rc;
    const bool same = dir == old.dir && name_equal(v, name, old.name());
    rc = same ? dir_add_beside_(v, dir, name, raw, out, old.size()) : dir_add_raw_(v, dir, name, raw, out, old.size());
    // The FAT is flushed before the directory data, and a failure of either skips the removal, so
    // the old name stays until the new one is on the medium.
    if (rc == 0 && (rc = cache_flush_(v, v.fat)) == 0) rc = cache_flush_(v, v.data);
    if (rc == 0) rc = dir_remove_(v, old);
    if (rc) {
      // The volume keeps whatever was written; the next mount sorts it out.
      return rc;
    }
  }
  // The object keeps its first cluster but its entry is now elsewhere, so what is filed under that
  // cluster has to be replaced or later lookups would use the old place.
  if (v.exfat && (raw[11] & PF_ATTR_DIR)) exfat_dirs(v)[out->clus(v)] = *out;
  if (dir != old.dir) rc = point_dotdot_(v, *out, dir);
  // The record is cleared only after the commit. Cleared earlier, a cut could leave both names on
  // the medium with nothing to tell the next mount which one goes.
  if (rc == 0 && journaled && (rc = vol_commit_(v)) == 0) rc = journal_clear_(v);
  return rc;
}

// The entries of directory dir named exactly name (letters as written)
// whose first cluster is first.
int exact_entries_(Vol& v, uint32_t dir, const u16str& name, uint32_t first, std::vector<Entry>* out) {
  // The comparison is by exact letters because a rename from "a.txt" to "A.txt" can leave both
  // entries in one directory, and a lookup that ignores case could not tell them apart.
  return dir_select_(
      v, dir, [&](const Entry& e) { return e.name() == name && e.clus(v) == first; }, out);
}

// The parent directory and last component of an absolute path in v.
int parent_of_(Vol& v, const u16str& abs, uint32_t* dir, u16str* last) {
  // resolve_ would take a path without a drive from the current drive, so the volume's letter is
  // put in front: index 2 and "\A\B" give "C:\A\B". The root has no last component and gives
  // -PF_ENOENT.
  u16str p;
  p.push_back(static_cast<char16_t>(u'A' + v.index));
  p.push_back(u':');
  p += abs;
  Resolved r;
  int rc = resolve_(p, &r, true);
  if (rc) return rc;
  if (r.last.empty()) return -PF_ENOENT;
  *dir = r.parent;
  *last = r.last;
  return 0;
}

// Reads at most PF_MAX_PATH + 1 units, so a loaded record without a terminator cannot lead the
// loop past that.
u16str record_path(const uint16_t* p) {
  u16str s;
  for (size_t i = 0; i <= PF_MAX_PATH && p[i]; ++i) s.push_back(static_cast<char16_t>(p[i]));
  return s;
}

}  // namespace

// Finishes a relink that was cut off. If the old and the new entry both exist, the old one is
// removed; if only one is left, there is nothing to undo. In both cases the record is then
// cleared, while an error on the way returns early and keeps it for another try.
int move_recover_(Vol& v) {
  if (!g_journal || !g_journal->load) return 0;
  pf_move_record rec{};
  rec.serial = v.serial;  // the journal may keep records of several media
  // Only a result of 1 means that a record was loaded; no record and a failed load both end the
  // recovery without an error.
  if (g_journal->load(v.index, &rec) != 1) return 0;
  if (rec.serial != v.serial) return 0;  // another medium's: kept for it
  const u16str from = record_path(rec.old_path), to = record_path(rec.new_path);
  uint32_t old_dir = 0, new_dir = 0;
  u16str old_last, new_last;
  std::vector<Entry> olds, news;
  int rc = parent_of_(v, from, &old_dir, &old_last);
  if (rc == 0) rc = exact_entries_(v, old_dir, old_last, rec.first_cluster, &olds);
  // The search by first cluster needs a cluster that belongs to one file. Empty files all have 0,
  // so a match on 0 could take entries that have nothing to do with the move.
  if (rc == 0 && olds.empty() && rec.first_cluster != 0 && !v.exfat) {
    // The old set's removal was cut between its sectors: what is left of it
    // goes as well.
    u16str keep;
    uint32_t d = 0;
    // When the new name is in the same directory, it shares the first cluster with the leftovers
    // and has to be spared. In any other case there is nothing to spare and keep is empty.
    if (parent_of_(v, to, &d, &keep) != 0 || d != old_dir) keep.clear();
    rc = dir_alias_entries_(v, old_dir, rec.first_cluster, keep, &olds);
  }
  if (rc == 0 && !olds.empty() && parent_of_(v, to, &new_dir, &new_last) == 0)
    rc = exact_entries_(v, new_dir, new_last, rec.first_cluster, &news);
  if (rc == -PF_ENOENT) rc = 0;  // a directory on the way is gone: nothing to finish
  if (rc) return rc;
  const Entry* old = nullptr;
  // The name and first cluster already match; the recorded size is the last test before an entry
  // may be removed.
  for (const Entry& o : olds)
    if (static_cast<uint32_t>(o.size()) == rec.size) old = &o;
  const Entry* made = nullptr;
  // An entry found under both names is one and the same, and removing it would lose the file. Only
  // one at another place counts as the new entry.
  for (const Entry& n : news)
    if (old && !(n.dir == old->dir && n.index == old->index)) made = &n;
  if (old && made) {
    // The new entry is whole (it reached the medium before the removal
    // began): the move is finished.
    if ((rc = dir_remove_(v, *old)) == 0 && new_dir != old_dir) rc = point_dotdot_(v, *made, new_dir);
    if (rc == 0) rc = vol_commit_(v);
    if (rc) return rc;
  }
  return journal_clear_(v);
}

namespace {

// Units of the absolute form "X:\A\B" of a path (relative ones from the
// volume's current directory).
size_t abs_len(const Vol& v, const u16str& path) {
  int drive = -1;
  bool absolute = false;
  std::vector<u16str> parts, cur;
  // SIZE_MAX is over any limit, so check_new_length_ refuses a path that does not split without a
  // test of its own.
  if (split_path(path, &drive, &absolute, &parts)) return SIZE_MAX;
  if (!absolute) {
    int d2 = 0;
    bool a2 = false;
    split_path(v.cwd, &d2, &a2, &cur);
  }
  for (const u16str& p : parts) {
    if (p == u".") continue;
    if (p == u"..") {
      if (!cur.empty()) cur.pop_back();
      continue;
    }
    cur.push_back(p);
  }
  // Starts with the two units of "X:", and each component adds a separator and its length:
  // "X:\A\B" is 2 + 2 + 2 = 6. The root counts as 2.
  size_t n = 2;
  for (const u16str& p : cur) n += 1 + p.size();
  return n;
}

// Units of the longest path below directory dir ("\name..." relative to it).
int longest_below_(Vol& v, uint32_t dir, int depth, size_t* out) {
  *out = 0;
  if (depth > PF_MAX_PATH / 2) return -PF_ENOEXEC;  // a directory loop
  return dir_each_(v, dir, [&](const Entry& e) {
    if ((e.attr() & PF_ATTR_VOLUME) || e.sname == u"." || e.sname == u"..") return 0;
    // One separator plus the name, and for a directory also the longest path below it. A directory
    // "sub" that holds "a.txt" gives 4 + 6 = 10.
    size_t n = 1 + e.name().size();
    if (e.attr() & PF_ATTR_DIR) {
      uint32_t c = dir_cluster_of(v, e);
      if (v.exfat) exfat_dirs(v)[c] = e;
      size_t below = 0;
      if (int rc = longest_below_(v, c, depth + 1, &below)) return rc;
      n += below;
    }
    *out = std::max(*out, n);
    return 0;
  });
}

// A rename or move that would give the entry (or, for a directory, anything
// below it) a path over the limit: it could not be opened afterwards.
int check_new_length_(Vol& v, const Entry& e, size_t new_len) {
  // Stays 0 for files, and also when the new path is already too long by itself, which saves the
  // walk through the tree and keeps the sum below from wrapping when new_len is SIZE_MAX.
  size_t below = 0;
  if (new_len <= PF_MAX_PATH && (e.attr() & PF_ATTR_DIR)) {
    int rc = longest_below_(v, dir_cluster_of(v, e), 0, &below);
    if (rc) return rc;
  }
  return new_len + below > PF_MAX_PATH ? -PF_EINVAL : 0;
}

// Changes the name within the same directory, so a name with a separator or a colon is refused;
// move_ is the request that changes directories.
int rename_(const u16str& path, const u16str& name) {
  if (name.find_first_of(u"\\/:") != u16str::npos || !valid_long_name(name)) return -PF_EINVAL;
  Resolved r;
  int rc = found_entry(path, &r, true);
  if (rc) return rc;
  if (r.e.is_root || is_dot(r.last)) return -PF_EACCES;
  if (path_is_open(*r.v, r.e.dir, r.e.index)) return -PF_EBUSY;
  Entry other;
  rc = dir_find_(*r.v, r.parent, name, &other);
  // The lookup may find the entry being renamed, as when only the case of letters changes. Both
  // are in the same directory, so comparing the index is enough to tell it from a real clash.
  if (rc == 0 && other.index != r.e.index) return -PF_EEXIST;
  if (rc && rc != -PF_ENOENT) return rc;
  // The old last component is exchanged for the new one in the count: "A:\DIR\old.txt" has 14
  // units, and renaming it to "new_name.txt" gives 14 - 7 + 12 = 19.
  if ((rc = check_new_length_(*r.v, r.e, abs_len(*r.v, path) - r.last.size() + name.size()))) return rc;
  Entry out;
  const u16str from = abs_path(*r.v, path);
  // Cutting the last component off leaves the separator in place: "\DIR\old.txt" becomes "\DIR\",
  // to which the new name is added.
  MovePaths mp{from, from.substr(0, from.size() - r.last.size()) + name};
  return committed(*r.v, relink_(*r.v, r.e, r.parent, name, &out, mp));
}

// Moves within one volume by relinking the entry; the data clusters stay where they are. The
// destination must not exist, but its parent directory must.
int move_(const u16str& from, const u16str& to) {
  Resolved a, b;
  int rc = found_entry(from, &a, true);
  if (rc) return rc;
  if (a.e.is_root || is_dot(a.last)) return -PF_EACCES;
  if ((rc = resolve_(to, &b, true))) return rc;
  if (a.v != b.v) return -PF_EINVAL;
  if (b.found || b.last.empty() || is_dot(b.last)) return b.found ? -PF_EEXIST : -PF_EINVAL;
  if (path_is_open(*a.v, a.e.dir, a.e.index)) return -PF_EBUSY;
  if (a.e.attr() & PF_ATTR_DIR) {
    // Not into its own tree: the walk to the destination passed it.
    uint32_t self = dir_cluster_of(*a.v, a.e);
    // b.stack holds the clusters of the directories on the way to the destination. Moving "\A" to
    // "\A\B\C" finds the cluster of A among them; allowing it would cut the tree off from the
    // root.
    if (b.parent == self || std::find(b.stack.begin(), b.stack.end(), self) != b.stack.end()) return -PF_EINVAL;
  }
  if ((rc = check_new_length_(*a.v, a.e, abs_len(*a.v, to)))) return rc;
  Entry out;
  return committed(*a.v,
                   relink_(*a.v, a.e, b.parent, b.last, &out, MovePaths{abs_path(*a.v, from), abs_path(*a.v, to)}));
}

int mkdir_(const u16str& path) {
  Resolved r;
  int rc = resolve_(path, &r, true);
  if (rc) return rc;
  if (r.found) return -PF_EEXIST;
  if (r.last.empty() || is_dot(r.last)) return -PF_EINVAL;
  Entry e;
  return committed(*r.v, dir_create_(*r.v, r.parent, r.last, &e));
}

// Sets the current directory of the path's volume and also makes that volume the current drive.
// The new text, cluster and stack are worked out first, so a refused path leaves the old directory
// in force.
int chdir_(const u16str& path) {
  Resolved r;
  int rc = found_entry(path, &r, false);
  if (rc) return rc;
  if (!r.e.is_root && !(r.e.attr() & PF_ATTR_DIR)) return -PF_ENOENT;
  int drive = -1;
  bool absolute = false;
  std::vector<u16str> parts, cur;
  split_path(path, &drive, &absolute, &parts);
  Vol& v = *r.v;
  if (!absolute) {
    int d2 = 0;
    bool a2 = false;
    split_path(v.cwd, &d2, &a2, &cur);
  }
  for (const u16str& p : parts) {
    if (p == u".") continue;
    if (p == u"..") {
      if (!cur.empty()) cur.pop_back();
      continue;
    }
    cur.push_back(p);
  }
  // The text is kept with a separator at both ends, such as "\A\B\", and the closing one counts
  // towards the limit checked below.
  u16str s = u"\\";
  for (const u16str& p : cur) s += p + u"\\";
  if (s.size() > PF_MAX_PATH) return -PF_EINVAL;
  uint32_t c = dir_cluster_of(v, r.e);
  if (c != vol_root(v) && !clus_ok(v, c)) return -PF_ENOEXEC;
  v.cwd = s;
  // The root is stored as 0 whatever its real cluster number is.
  v.cwd_clus = c == vol_root(v) ? 0 : c;
  v.cwd_stack = r.stack;
  // The target is added unless the walk already ended on it, so the stack always finishes with the
  // current directory. is_cwd_or_above relies on this list.
  if (c != v.cwd_stack.back()) v.cwd_stack.push_back(c);
  g_current = v.index;
  return 0;
}

int chmod_(const u16str& path, uint8_t attr) {
  Resolved r;
  int rc = found_entry(path, &r, true);
  if (rc) return rc;
  if (r.e.is_root || is_dot(r.last)) return -PF_EACCES;
  // The caller may set read-only, hidden, system and archive (0x27); the volume and directory bits
  // (0x18) stay as they are. Asking for 0x31 on a file with 0x20 gives 0x21, so a file cannot be
  // turned into a directory.
  r.e.raw[11] = static_cast<uint8_t>((attr & 0x27) | (r.e.attr() & 0x18));
  return committed(*r.v, dir_write_entry_(*r.v, r.e));
}

int fstat_(const u16str& path, pf_stat* st) {
  if (!st) return -PF_EINVAL;
  Resolved r;
  int rc = found_entry(path, &r, false);
  if (rc) return rc;
  stat_from_entry(*r.v, r.e, st);
  return 0;
}

// Hidden, system, directory and volume entries show only if the mask has each of those bits they
// carry: a hidden system file needs both. Read-only and archive never exclude an entry. A mask of
// exactly PF_ATTR_VOLUME asks for volume entries alone.
bool mask_allows(uint8_t attr, uint8_t mask) {
  if (mask == PF_ATTR_VOLUME) return (attr & PF_ATTR_VOLUME) != 0;
  uint8_t special = attr & (PF_ATTR_HIDDEN | PF_ATTR_SYSTEM | PF_ATTR_DIR | PF_ATTR_VOLUME);
  return (special & ~mask) == 0;
}

// Fills the part of the record that describes the entry and leaves the search state alone. The
// name fields are cleared first so that nothing of a longer earlier name is left; 12 units hold
// eight characters, a dot and three more.
void fill_dta(Vol& v, const Entry& e, pf_dta* d) {
  pf_stat st;
  stat_from_entry(v, e, &st);
  d->attr = e.attr();
  d->nt_flags = e.raw[12];
  d->time = st.mod_time;
  d->date = st.mod_date;
  d->create_time = st.create_time;
  d->create_date = st.create_date;
  d->size = st.size;
  d->first_cluster = e.clus(v);
  d->entry_index = e.index;
  // The short name as shown: with the NT lower-case flags applied.
  std::string sb = u16_to_bytes(e.sname);
  std::memset(d->short_name, 0, sizeof d->short_name);
  std::memcpy(d->short_name, sb.data(), std::min<size_t>(sb.size(), 12));
  const u16str& sw = e.sname;
  std::fill(std::begin(d->short_name_w), std::end(d->short_name_w), 0);
  std::copy(sw.begin(), sw.begin() + std::min<size_t>(sw.size(), 12), d->short_name_w);
  std::string lb = u16_to_bytes(e.lname);
  std::memset(d->long_name, 0, sizeof d->long_name);
  std::memcpy(d->long_name, lb.data(), std::min(lb.size(), sizeof d->long_name - 1));
  std::fill(std::begin(d->long_name_w), std::end(d->long_name_w), 0);
  std::copy(e.lname.begin(), e.lname.begin() + std::min<size_t>(e.lname.size(), PF_MAX_NAME), d->long_name_w);
}

// True when name carries the search record's window text at its start.
bool window_match(const pf_dta* d, const u16str& name) {
  const size_t at = d->window_start;
  size_t n = 0;
  while (d->window[n]) ++n;
  // An empty window matches every name. Otherwise the text must be at window_start, ignoring case:
  // "cd" with start 2 matches "abCDe". The length test that follows keeps the loop within the
  // name.
  if (n == 0) return true;
  if (name.size() < at + n) return false;
  for (size_t i = 0; i < n; ++i)
    if (upcase(name[at + i]) != upcase(static_cast<char16_t>(d->window[i]))) return false;
  return true;
}

// The whole state of a search is in the caller's record, so nothing needs closing. A stamp that
// differs means the volume was mounted anew since the search began, and the clusters in the record
// no longer count.
int find_next_(pf_dta* d) {
  if (!d || d->magic != kDtaMagic) return -PF_EINVAL;
  Vol* v = vol_get(static_cast<int>(d->drive));
  if (!v || !v->mounted || v->stamp != d->mount_stamp) return -PF_ENOENT;
  u16str pat;
  for (const uint16_t* p = d->pattern; *p; ++p) pat.push_back(static_cast<char16_t>(*p));
  DirIter it{d->dir_cluster, d->walk_cluster, d->walk_pos};
  it.checked = d->walk_cluster != 0;  // the first request of the search checked the chain
  for (;;) {
    uint32_t idx = d->next_index;
    Entry e;
    int rc = dir_next_(*v, it, &idx, &e);
    if (rc) return rc;
    // The position is saved before the filters run, so an entry that is passed over is not looked
    // at again, neither by this loop nor by the next request.
    d->next_index = idx;
    d->walk_cluster = it.clus;
    d->walk_pos = it.pos;
    if (!mask_allows(e.attr(), d->attr_mask)) continue;
    // A volume label is tried twice: as the short name, which may have a dot in it, and with the
    // dots taken out. A pattern written as the plain label then matches too.
    if ((e.attr() & PF_ATTR_VOLUME) && !(e.attr() & PF_ATTR_DIR)) {
      if (!wild_match(pat, e.sname)) {
        u16str lab = e.sname;
        lab.erase(std::remove(lab.begin(), lab.end(), u'.'), lab.end());
        if (!wild_match(pat, lab)) continue;
      }
    } else if (!wild_match(pat, e.sname) && (e.lname.empty() || !wild_match(pat, e.lname))) {
      continue;
    }
    if (!window_match(d, e.lname.empty() ? e.sname : e.lname)) continue;
    fill_dta(*v, e, d);
    return 0;
  }
}

// Find-first's set-up of the search record, without its first step.
int find_first_setup_(const u16str& path, uint8_t mask, pf_dta* d) {
  if (!d || path.empty()) return -PF_EINVAL;
  size_t cut = path.find_last_of(u"\\/");
  // The pattern begins after the last separator, or after the drive in a path like "C:*.TXT".
  // "C:\DIR\*.TXT" splits into "C:\DIR\" and "*.TXT".
  size_t start = cut == u16str::npos ? (path.size() >= 2 && path[1] == u':' ? 2 : 0) : cut + 1;
  u16str dir = path.substr(0, start), pat = path.substr(start);
  if (pat.empty()) pat.assign(1, u'*');
  if (pat.size() > PF_MAX_NAME) return -PF_EINVAL;
  // Without a directory part the search is in the current directory: an empty part becomes "." and
  // "C:" becomes "C:.".
  if (dir.empty() || (dir.size() == 2 && dir[1] == u':')) dir.push_back(u'.');
  Resolved r;
  int rc = found_entry(dir, &r, false);
  if (rc) return rc;
  if (!r.e.is_root && !(r.e.attr() & PF_ATTR_DIR)) return -PF_ENOENT;
  // Cleared only once the path has been resolved, so a failed request leaves the caller's record
  // as it was. The zeros also end the pattern and window texts and start the walk at the first
  // entry.
  std::memset(d, 0, sizeof *d);
  d->magic = kDtaMagic;
  d->drive = static_cast<uint32_t>(r.v->index);
  d->dir_cluster = dir_cluster_of(*r.v, r.e);
  d->mount_stamp = r.v->stamp;
  d->attr_mask = mask;
  d->fs_type = static_cast<uint8_t>(r.v->exfat            ? PF_FMT_EXFAT
                                    : r.v->fat_bits == 12 ? PF_FMT_FAT12
                                    : r.v->fat_bits == 16 ? PF_FMT_FAT16
                                                          : PF_FMT_FAT32);
  std::copy(pat.begin(), pat.end(), d->pattern);
  return 0;
}

int find_first_(const u16str& path, uint8_t mask, pf_dta* d) {
  const int rc = find_first_setup_(path, mask, d);
  return rc ? rc : find_next_(d);
}

int fsearch_(const u16str& path, const u16str* text, uint32_t start, uint32_t mask, pf_dta* d) {
  // start is checked by itself before the sum, so a huge value cannot wrap round and pass.
  if (!d || !text || text->size() > PF_MAX_NAME || start > PF_MAX_NAME || start + text->size() > PF_MAX_NAME)
    return -PF_EINVAL;
  // The window goes in after find-first's set-up and before its first step.
  const int rc = find_first_setup_(path, static_cast<uint8_t>(mask & 0xff), d);
  if (rc) return rc;
  std::copy(text->begin(), text->end(), d->window);
  d->window_start = static_cast<uint16_t>(text->empty() ? 0 : start);
  return find_next_(d);
}

// Changes the attributes of the entry that the search found last. It is reached by its index in
// the directory and not by name, so the stamp has to match the present mount.
int chmod_dta_(pf_dta* d, uint8_t mask, uint8_t attr) {
  if (!d || d->magic != kDtaMagic) return -PF_EINVAL;
  Vol* v = vol_get(static_cast<int>(d->drive));
  if (!v || !v->mounted || v->stamp != d->mount_stamp) return -PF_ENOENT;
  int rc = vol_ready_(*v, true);
  if (rc) return rc;
  DirIter it{d->dir_cluster, 0, 0};
  uint32_t idx = d->entry_index;
  Entry e;
  if ((rc = dir_next_(*v, it, &idx, &e))) return rc;
  // dir_next_ goes on to a later entry if there is none at the index. A different index therefore
  // means that the found entry is gone.
  if (e.index != d->entry_index) return -PF_ENOENT;
  // Only the bits in mask are taken from attr: 0x21 with mask 0x03 and attr 0x02 gives 0x22. The
  // next line then keeps the directory and volume bits, as chmod_ does.
  uint8_t keep = static_cast<uint8_t>(e.attr() & ~mask) | (attr & mask);
  e.raw[11] = static_cast<uint8_t>((keep & 0x27) | (e.attr() & 0x18));
  if ((rc = committed(*v, dir_write_entry_(*v, e)))) return rc;
  fill_dta(*v, e, d);
  return 0;
}

// Deletes the files of one directory that match, without going into subdirectories. Read-only and
// open files are passed over without an error. count is raised after each file, so it is right
// even when a later one fails.
int cleandir_(const u16str& dir, const u16str& pattern, uint32_t mask, uint32_t* count) {
  if (count) *count = 0;
  Resolved r;
  int rc = found_entry(dir, &r, true);
  if (rc) return rc;
  if (!r.e.is_root && !(r.e.attr() & PF_ATTR_DIR)) return -PF_ENOENT;
  Vol& v = *r.v;
  uint32_t d = dir_cluster_of(v, r.e);
  u16str pat = pattern.empty() ? u"*" : pattern;
  DirIter it{d, 0, 0};
  uint32_t idx = 0;
  Entry e;
  for (;;) {
    rc = dir_next_(v, it, &idx, &e);
    // The end of the directory is the normal way out. Every way out of the loop commits, because
    // files may already have been removed.
    if (rc == -PF_ENOENT) return committed(v, 0);
    if (rc) return committed(v, rc);
    if (e.attr() & (PF_ATTR_DIR | PF_ATTR_VOLUME)) continue;
    if (!mask_allows(e.attr(), static_cast<uint8_t>(mask))) continue;
    if (!wild_match(pat, e.sname) && (e.lname.empty() || !wild_match(pat, e.lname))) continue;
    if ((e.attr() & PF_ATTR_RDONLY) || path_is_open(v, e.dir, e.index)) continue;
    if ((rc = dir_remove_(v, e)) || (rc = object_free_(v, e))) return committed(v, rc);
    if (count) ++*count;
  }
}

int getdev_(int32_t drive, pf_dev_inf* dev) {
  if (!dev) return -PF_EINVAL;
  Vol* v = nullptr;
  int rc = ready_drive(drive, false, &v);
  if (rc) return rc;
  // The free count is worked out only when no valid one is at hand, so the first call after it was
  // dropped can take longer.
  if (!v->free_valid && (rc = fat_count_free_(*v))) return rc;
  std::memset(dev, 0, sizeof *dev);
  dev->total_clusters = v->nclus;
  dev->empty_clusters = v->free_count;
  dev->bytes_per_sector = v->bps;
  dev->sectors_per_cluster = v->spc;
  // Each group is one cluster, which is why the number of empty groups below equals the free
  // cluster count.
  dev->clusters_per_group = 1;
  dev->empty_cluster_groups = v->free_count;
  dev->fs_type = v->exfat            ? PF_FMT_EXFAT
                 : v->fat_bits == 12 ? PF_FMT_FAT12
                 : v->fat_bits == 16 ? PF_FMT_FAT16
                                     : PF_FMT_FAT32;
  return 0;
}

int volinfo_(int32_t drive, pf_vol_info* info) {
  if (!info) return -PF_EINVAL;
  Vol* v = nullptr;
  int rc = ready_drive(drive, false, &v);
  if (rc) return rc;
  uint8_t name[11];
  bool found = false;
  std::memset(info, 0, sizeof *info);
  if (v->exfat) {
    u16str l;
    if ((rc = exfat_get_label_(*v, &l, &found))) return rc;
    std::string b = u16_to_bytes(l);
    std::memcpy(info->label, b.data(), std::min<size_t>(b.size(), 11));
    info->serial = v->serial;
    info->fs_type = PF_FMT_EXFAT;
    return 0;
  }
  if ((rc = dir_get_label_(*v, name, &found))) return rc;
  // The label entry in the root directory comes first; the copy from the boot sector, held in
  // v->label, serves only when there is none.
  std::memcpy(info->label, found ? reinterpret_cast<char*>(name) : v->label, 11);
  // Labels are padded to 11 bytes; the padding is turned into terminators from the end, so "DISK"
  // followed by seven blanks is reported as "DISK".
  for (int i = 10; i >= 0 && (info->label[i] == ' ' || info->label[i] == 0); --i) info->label[i] = 0;
  // "NO NAME" in the boot sector stands for no label, so it is reported as an empty one. A
  // directory entry with that very text is kept.
  if (!found && std::strcmp(info->label, "NO NAME") == 0) info->label[0] = 0;
  info->serial = v->serial;
  info->fs_type = v->fat_bits == 12 ? PF_FMT_FAT12 : v->fat_bits == 16 ? PF_FMT_FAT16 : PF_FMT_FAT32;
  return 0;
}

// On exFAT the label keeps its letters as given. On FAT it is put in upper case and padded with
// blanks, written to the root directory first and then to the boot sector copies.
int setvol_(int32_t drive, const char* label) {
  if (!label) return -PF_EINVAL;
  Vol* v = nullptr;
  int rc = ready_drive(drive, true, &v);
  if (rc) return rc;
  u16str l = bytes_to_u16(label);
  if (v->exfat) {
    for (char16_t c : l)
      if (!lfn_char_ok(c)) return -PF_EINVAL;
    return committed(*v, exfat_set_label_(*v, l));
  }
  uint8_t name[11];
  std::memset(name, ' ', 11);
  std::string b;
  for (char16_t c : l) {
    if (!lfn_char_ok(c) || c == u'.') return -PF_EINVAL;
    b += u16_to_bytes(u16str(1, upcase(c)));
  }
  // Measured in converted bytes, not characters, so a label whose characters take two bytes each
  // can hold only five.
  if (b.size() > 11) return -PF_EINVAL;
  std::memcpy(name, b.data(), b.size());
  if ((rc = committed(*v, dir_set_label_(*v, name)))) return rc;
  // The boot sector (and its FAT32 backup) carries the same label.
  std::vector<uint8_t> s(v->bps);
  // The label field is at byte 71 of a FAT32 boot sector and at 43 on FAT12 and FAT16. Five bytes
  // before it, at 66 or 38, the value 0x29 says that the field exists; a sector without it is left
  // unchanged.
  uint32_t off = v->fat_bits == 32 ? 71 : 43;
  std::vector<uint32_t> copies{0};
  // The backup is used only if it lies inside the reserved sectors; a write beyond them would hit
  // the FAT.
  if (v->fat_bits == 32 && v->bkboot_lba > 0 && v->bkboot_lba < v->rsvd) copies.push_back(v->bkboot_lba);
  for (uint32_t lba : copies) {
    if ((rc = vol_read_(*v, lba, 1, s.data()))) return rc;
    if (s[off - 5] != 0x29) continue;
    std::memcpy(&s[off], b.empty() ? "NO NAME    " : reinterpret_cast<char*>(name), 11);
    if ((rc = vol_write_(*v, lba, 1, s.data()))) return rc;
  }
  std::memcpy(v->label, b.empty() ? "NO NAME    " : reinterpret_cast<char*>(name), 11);
  return 0;
}

// PF_FSI_RECOUNT counts at once and writes the result out. PF_FSI_IGNORE only drops the present
// count, and the next request that needs one, such as getdev_, counts again.
int setupfsi_(int32_t drive, uint32_t mode) {
  Vol* v = nullptr;
  int rc = ready_drive(drive, false, &v);
  if (rc) return rc;
  switch (mode) {
    case PF_FSI_TRUST: v->fsi_mode = mode; return 0;
    case PF_FSI_RECOUNT:
      if (v->wprotect) return -PF_EACCES;
      if (v->exfat) return exfat_count_free_(*v);
      // FAT changes still in the cache go to the medium before the old count is dropped and a new
      // one is made.
      if ((rc = cache_flush_(*v, v->fat))) return rc;
      v->free_valid = false;
      if ((rc = fat_count_free_(*v))) return rc;
      v->fsi_dirty = true;
      if (v->fat_bits == 32 && !v->clean_cleared && (rc = mark_dirty_volume_(*v))) return rc;
      return vol_sync_(*v);
    case PF_FSI_IGNORE:
      v->fsi_mode = mode;
      v->free_valid = false;
      return 0;
    default: return -PF_EINVAL;
  }
}

int set_volcfg_(int32_t drive, const pf_vol_cfg* cfg) {
  Vol* v = drive_vol(drive);
  if (!v || !cfg || !v->attached) return -PF_EINVAL;
  int rc = 0;
  if (v->mounted) {
    // Changed pages are written out before cache_setup below sets the caches up again. If that
    // fails, the old configuration stays.
    if ((rc = cache_flush_(*v, v->data)) || (rc = cache_flush_(*v, v->fat))) return rc;
  }
  uint32_t fat = v->cfg.fat_cache_size, data = v->cfg.data_cache_size;
  v->cfg.mode = cfg->mode;
  v->cfg.access_date = cfg->access_date;
  // A cache size changes only if its flag is set in mode, and is then held between 2 and 4096: 0
  // becomes 2 and 10000 becomes 4096.
  if (cfg->mode & PF_VOLCFG_SET_FAT_CACHE) fat = std::clamp<uint32_t>(cfg->fat_cache_size, 2, 4096);
  if (cfg->mode & PF_VOLCFG_SET_DATA_CACHE) data = std::clamp<uint32_t>(cfg->data_cache_size, 2, 4096);
  v->cfg.fat_cache_size = fat;
  v->cfg.data_cache_size = data;
  if (v->mounted) {
    cache_setup(v->fat, fat, v->bps, true);
    cache_setup(v->data, data, v->bps, false);
  }
  return 0;
}

// Needs an attached drive but not a mounted one, so a blank medium can be formatted. The volume is
// unmounted by force first, since nothing held about the old contents applies afterwards.
int format_(int32_t drive, const char* options) {
  Vol* v = drive_vol(drive);
  if (!v || !v->attached) return -PF_EINVAL;
  vol_unmount_(*v, true);
  pdm_disk* disk = v->entry->partition->disk;
  const pdm_driver_table* t = disk->rec.table;
  if (!t->format) return -PF_ENOSYS;
  int rc = t->format(disk, options ? options : "");
  // Done after a failure too, because a format that stopped halfway may already have overwritten
  // part of the old volume.
  pdm_disk_set_changed(disk);
  return rc < 0 ? -PF_EIO : 0;
}

template <class F>
int32_t with_file(pf_file* fp, F&& body) {
  return request([&]() -> int {
    // The handle is checked under the lock and before body sees it; one that does not pass gives
    // -PF_EBADF.
    FileObj* f = file_check(fp);
    return f ? body(f) : -PF_EBADF;
  });
}

uint32_t items(int32_t rc, uint64_t done, uint32_t size) {
  (void)rc;
  // Counts whole items only: 10 bytes of 4-byte items give 2. A transfer that fails partway still
  // reports the items it finished, and the reason is in pf_errnum.
  return static_cast<uint32_t>(done / size);
}

}  // namespace

pf_date_time_fn date_time_fn() { return g_date_time; }
pf_free_counter_fn free_counter_fn() { return g_free_counter; }
int current_drive() { return g_current; }
void set_current_drive(int d) { g_current = d; }

}  // namespace pfk

using namespace pfk;

extern "C" {

int32_t pf_init_prfile2(const pf_os_port* port, const pf_code_set* code_set) {
  // The old semaphore is deleted through the old port, so this has to come before g_port is
  // replaced.
  if (g_port && g_sem > 0 && g_port->del_sem) g_port->del_sem(g_sem);
  g_port = port;
  g_sem = 0;
  if (port && port->cre_sem) {
    int32_t id = port->cre_sem(0, 1, 1);
    if (id <= 0) return -1;
    g_sem = static_cast<int16_t>(id);
  }
  name_set_code_set(code_set);
  // Volumes are reset without a commit, so changes still in the caches are dropped. Unmount them
  // before calling this a second time.
  for (int i = 0; i < PF_MAX_DRIVES; ++i) *vol_get(i) = Vol{};
  files_reset();
  std::fill(std::begin(g_err), std::end(g_err), 0);
  g_current = 0;
  return 0;
}

void pf_set_date_time_func(pf_date_time_fn fn) { g_date_time = fn; }
void pf_set_free_counter(pf_free_counter_fn fn) { g_free_counter = fn; }
void pf_set_move_journal(const pf_move_journal* journal) { g_journal = journal; }
void pf_set_cedit_journal(const pf_cedit_journal* journal) { pfk::cj_set(journal); }
int32_t pf_errnum(void) { return g_err[task_slot()]; }

int32_t pf_attach(pf_drive_entry** entries) {
  return request([&]() -> int {
    if (!entries) return -PF_EINVAL;
    // The list ends with a null pointer, and the position in it decides the drive: the third entry
    // becomes index 2 and letter C. The volume keeps the pointer, so the entry must live until the
    // drive is detached.
    for (int i = 0; entries[i]; ++i) {
      Vol* v = vol_get(i);
      if (!v || !entries[i]->partition) return -PF_EINVAL;
      *v = Vol{};
      v->index = i;
      v->entry = entries[i];
      v->attached = true;
      entries[i]->drive_letter = static_cast<uint8_t>('A' + i);
      entries[i]->drive_flags |= PF_DRIVE_ATTACHED;
    }
    return 0;
  });
}

int32_t pf_detach(int32_t drive) {
  return request([&]() -> int {
    Vol* v = drive_vol(drive);
    if (!v || !v->attached) return -PF_EINVAL;
    vol_unmount_(*v, true);
    // Has to come before the volume is reset, which clears the entry pointer used here.
    v->entry->drive_flags &= static_cast<uint8_t>(~PF_DRIVE_ATTACHED);
    *v = Vol{};
    return 0;
  });
}

int32_t pf_mount(int32_t drive) {
  return request([&]() -> int {
    Vol* v = nullptr;
    return ready_drive(drive, false, &v);
  });
}

int32_t pf_unmount(int32_t drive, uint32_t mode) {
  return request([&]() -> int {
    Vol* v = drive_vol(drive);
    if (!v || !v->attached) return -PF_EINVAL;
    return vol_unmount_(*v, mode == PF_UNMOUNT_FORCE);
  });
}

int32_t pf_sync(int32_t drive, uint32_t) {
  return request([&]() -> int {
    Vol* v = nullptr;
    int rc = ready_drive(drive, false, &v);
    return rc ? rc : vol_sync_(*v);
  });
}

int32_t pf_drvmode(int32_t drive, uint32_t mode) {
  return request([&]() -> int {
    Vol* v = nullptr;
    int rc = ready_drive(drive, false, &v);
    if (rc) return rc;
    if (mode & ~PF_DRVMODE_WRITE_THROUGH) return -PF_EINVAL;
    if ((mode & PF_DRVMODE_WRITE_THROUGH) && !v->wprotect) {
      // Changes already waiting in the caches go out before the mode is switched on, so that none
      // from before the switch is left behind.
      if ((rc = cache_flush_(*v, v->data)) || (rc = cache_flush_(*v, v->fat))) return rc;
    }
    v->drv_mode = mode;
    return 0;
  });
}

int32_t pf_getdev(int32_t drive, pf_dev_inf* dev) {
  return request([&] { return getdev_(drive, dev); });
}
int32_t pf_get_volinfo(int32_t drive, pf_vol_info* info) {
  return request([&] { return volinfo_(drive, info); });
}
int32_t pf_setvol(int32_t drive, const char* label) {
  return request([&] { return setvol_(drive, label); });
}
int32_t pf_get_volcfg(int32_t drive, pf_vol_cfg* cfg) {
  return request([&]() -> int {
    Vol* v = drive_vol(drive);
    if (!v || !cfg || !v->attached) return -PF_EINVAL;
    *cfg = v->cfg;
    // Before the first mount no sizes may be set yet. The ones from the drive table are then
    // reported, or 64 and 32 where it gives none.
    if (!v->mounted && cfg->fat_cache_size == 0) {
      uint32_t fp = v->entry->cache && v->entry->cache->fat_pages ? v->entry->cache->fat_pages : 64;
      uint32_t dp = v->entry->cache && v->entry->cache->data_pages ? v->entry->cache->data_pages : 32;
      cfg->fat_cache_size = fp;
      cfg->data_cache_size = dp;
    }
    return 0;
  });
}
int32_t pf_set_volcfg(int32_t drive, const pf_vol_cfg* cfg) {
  return request([&] { return set_volcfg_(drive, cfg); });
}
int32_t pf_setupfsi(int32_t drive, uint32_t mode) {
  return request([&] { return setupfsi_(drive, mode); });
}
int32_t pf_format(int32_t drive, const char* options) {
  return request([&] { return format_(drive, options); });
}

static pf_file* open_common(const u16str& path, const char* mode) {
  FileObj* f = nullptr;
  // A null path arrives here as an empty one and is refused. Callers get null for every failure
  // and find the reason through pf_errnum.
  int32_t rc = request([&] { return path.empty() ? -PF_EINVAL : file_open_(path, mode, &f); });
  return rc < 0 ? nullptr : reinterpret_cast<pf_file*>(f);
}
pf_file* pf_fopen(const char* path, const char* mode) { return open_common(narrow(path), mode); }
pf_file* pf_fopen_w(const uint16_t* path, const char* mode) { return open_common(wide(path), mode); }

int32_t pf_fclose(pf_file* fp) {
  return with_file(fp, [](FileObj* f) { return file_close_(f); });
}

uint32_t pf_fread(void* buf, uint32_t size, uint32_t count, pf_file* fp) {
  uint64_t done = 0;
  // Returns before the lock and leaves the error number alone; it also keeps items from dividing
  // by zero.
  if (size == 0 || count == 0) return 0;
  int32_t rc = with_file(fp, [&](FileObj* f) {
    if (!buf) return -PF_EINVAL;
    // Multiplied in 64 bits: 65536 items of 65536 bytes are 4294967296, which would be 0 in 32
    // bits.
    return file_read_(f, static_cast<uint8_t*>(buf), uint64_t(size) * count, &done);
  });
  return items(rc, done, size);
}

uint32_t pf_fwrite(const void* buf, uint32_t size, uint32_t count, pf_file* fp) {
  uint64_t done = 0;
  if (size == 0 || count == 0) return 0;
  int32_t rc = with_file(fp, [&](FileObj* f) {
    if (!buf) return -PF_EINVAL;
    return file_write_(f, static_cast<const uint8_t*>(buf), uint64_t(size) * count, &done);
  });
  return items(rc, done, size);
}

int32_t pf_fsetpos(pf_file* fp, uint64_t pos) {
  return with_file(fp, [&](FileObj* f) {
    // A position past the end of the file is accepted up to the largest size the volume allows;
    // only the handle's position changes.
    if (pos > max_file_size(*f->node->v)) return -PF_EFBIG;
    f->pos = pos;
    return 0;
  });
}

int32_t pf_fgetpos(pf_file* fp, uint64_t* pos) {
  return with_file(fp, [&](FileObj* f) {
    if (!pos) return -PF_EINVAL;
    *pos = f->pos;
    return 0;
  });
}

int32_t pf_feof(pf_file* fp) {
  // True as soon as the position is at the end, without a read having failed first, so an empty
  // file gives 1 right after opening. A bad handle gives -1, which also counts as true in a plain
  // test.
  return with_file(fp, [](FileObj* f) { return f->pos >= f->node->size ? 1 : 0; });
}

int32_t pf_fsync(pf_file* fp) {
  return with_file(fp, [](FileObj* f) { return f->wr ? file_sync_(f) : 0; });
}

int32_t pf_finfo(pf_file* fp, pf_stat* st) {
  return with_file(fp, [&](FileObj* f) {
    if (!st) return -PF_EINVAL;
    stat_from_entry(*f->node->v, f->node->e, st);
    // The size of the open file may be ahead of the one in its directory entry, so it replaces the
    // value taken from there.
    st->size = f->node->size;
    return 0;
  });
}

int32_t pf_fmode(pf_file* fp) {
  return with_file(fp, [](FileObj* f) { return f->wr ? 1 : 0; });
}

int32_t pf_fsetclstlink(pf_file* fp, uint32_t mode, const pf_cluster_link* link) {
  return with_file(fp, [&](FileObj* f) { return file_setlink_(f, mode, link); });
}

int32_t pf_fstat(const char* p, pf_stat* st) {
  return request([&] { return fstat_(narrow(p), st); });
}
int32_t pf_fstat_w(const uint16_t* p, pf_stat* st) {
  return request([&] { return fstat_(wide(p), st); });
}
int32_t pf_remove(const char* p) {
  return request([&] { return remove_(narrow(p)); });
}
int32_t pf_remove_w(const uint16_t* p) {
  return request([&] { return remove_(wide(p)); });
}
int32_t pf_rename(const char* p, const char* n) {
  return request([&] { return rename_(narrow(p), narrow(n)); });
}
int32_t pf_rename_w(const uint16_t* p, const uint16_t* n) {
  return request([&] { return rename_(wide(p), wide(n)); });
}
int32_t pf_move(const char* p, const char* n) {
  return request([&] { return move_(narrow(p), narrow(n)); });
}
int32_t pf_move_w(const uint16_t* p, const uint16_t* n) {
  return request([&] { return move_(wide(p), wide(n)); });
}
int32_t pf_mkdir(const char* p) {
  return request([&] { return mkdir_(narrow(p)); });
}
int32_t pf_mkdir_w(const uint16_t* p) {
  return request([&] { return mkdir_(wide(p)); });
}
int32_t pf_rmdir(const char* p) {
  return request([&] { return rmdir_(narrow(p)); });
}
int32_t pf_rmdir_w(const uint16_t* p) {
  return request([&] { return rmdir_(wide(p)); });
}
int32_t pf_chdir(const char* p) {
  return request([&] { return chdir_(narrow(p)); });
}
int32_t pf_chdir_w(const uint16_t* p) {
  return request([&] { return chdir_(wide(p)); });
}
int32_t pf_getattr(const char* p, uint8_t* attr) {
  return request([&]() -> int {
    pf_stat st;
    int rc = attr ? fstat_(narrow(p), &st) : -PF_EINVAL;
    if (rc == 0) *attr = static_cast<uint8_t>(st.attr);
    return rc;
  });
}
int32_t pf_getattr_w(const uint16_t* p, uint8_t* attr) {
  return request([&]() -> int {
    pf_stat st;
    int rc = attr ? fstat_(wide(p), &st) : -PF_EINVAL;
    if (rc == 0) *attr = static_cast<uint8_t>(st.attr);
    return rc;
  });
}
int32_t pf_chmod(const char* p, uint8_t attr) {
  return request([&] { return chmod_(narrow(p), attr); });
}
int32_t pf_chmod_w(const uint16_t* p, uint8_t attr) {
  return request([&] { return chmod_(wide(p), attr); });
}
int32_t pf_chmod_dta(pf_dta* d, uint8_t mask, uint8_t attr) {
  return request([&] { return chmod_dta_(d, mask, attr); });
}
int32_t pf_cleandir(const char* d, const char* pat, uint32_t mask, uint32_t* count) {
  return request([&] { return cleandir_(narrow(d), narrow(pat), mask, count); });
}
int32_t pf_cleandir_w(const uint16_t* d, const uint16_t* pat, uint32_t mask, uint32_t* count) {
  return request([&] { return cleandir_(wide(d), wide(pat), mask, count); });
}
int32_t pf_deletedir(const char* p) {
  return request([&] { return deletedir_(narrow(p)); });
}
int32_t pf_deletedir_w(const uint16_t* p) {
  return request([&] { return deletedir_(wide(p)); });
}
int32_t pf_find_first(const char* p, uint8_t mask, pf_dta* d) {
  return request([&] { return find_first_(narrow(p), mask, d); });
}
int32_t pf_find_first_w(const uint16_t* p, uint8_t mask, pf_dta* d) {
  return request([&] { return find_first_(wide(p), mask, d); });
}
int32_t pf_fsearch(const char* p, const char* text, uint32_t start, uint32_t mask, pf_dta* d) {
  return request([&] {
    const u16str t = narrow(text);
    // narrow turns null into an empty string, so the pointer is tested again here: a null text is
    // refused, while an empty one matches every name.
    return fsearch_(narrow(p), text ? &t : nullptr, start, mask, d);
  });
}
int32_t pf_fsearch_w(const uint16_t* p, const uint16_t* text, uint32_t start, uint32_t mask, pf_dta* d) {
  return request([&] {
    const u16str t = wide(text);
    return fsearch_(wide(p), text ? &t : nullptr, start, mask, d);
  });
}
int32_t pf_find_next(pf_dta* d) {
  return request([&] { return find_next_(d); });
}

int32_t pf_cinsert(const char* p, uint32_t i, uint32_t n) {
  return counted_edit([&](uint32_t* done) { return clust_insert_(narrow(p), i, n, done); });
}
int32_t pf_cinsert_w(const uint16_t* p, uint32_t i, uint32_t n) {
  return counted_edit([&](uint32_t* done) { return clust_insert_(wide(p), i, n, done); });
}
int32_t pf_cdelete(const char* p, uint32_t i, uint32_t n) {
  return counted_edit([&](uint32_t* done) { return clust_delete_(narrow(p), i, n, done); });
}
int32_t pf_cdelete_w(const uint16_t* p, uint32_t i, uint32_t n) {
  return counted_edit([&](uint32_t* done) { return clust_delete_(wide(p), i, n, done); });
}
int32_t pf_divide(const char* p, const char* np, uint64_t off, uint32_t flags) {
  // No flags are defined, so any set bit is refused before the files are touched.
  return request([&] { return flags ? -PF_EINVAL : commit_mounted(clust_divide_(narrow(p), narrow(np), off)); });
}
int32_t pf_divide_w(const uint16_t* p, const uint16_t* np, uint64_t off, uint32_t flags) {
  return request([&] { return flags ? -PF_EINVAL : commit_mounted(clust_divide_(wide(p), wide(np), off)); });
}
int32_t pf_combine(const char* p, const char* o) {
  return request([&] { return commit_mounted(clust_combine_(narrow(p), narrow(o))); });
}
int32_t pf_combine_w(const uint16_t* p, const uint16_t* o) {
  return request([&] { return commit_mounted(clust_combine_(wide(p), wide(o))); });
}

}  // extern "C"
