// Inner working of the FAT kit: volumes, sector caches, the FAT, directories,
// names and open files. Internal functions return 0 or a negative kit error
// number (-PF_ENOENT ...); the request layer (pf_api.cpp) turns that into -1
// and the task's error number. Functions with a trailing underscore expect the
// kit lock to be held by the caller.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/fat/include/pf_api.h"

struct pdm_disk {
  bool used = false;
  pdm_disk_open open{};
  pdm_init_record rec{};
  bool changed = false;
  uint32_t medium = 0;  // counts every insert and removal of a medium
  int partitions = 0;
};

struct pdm_partition {
  bool used = false;
  pdm_disk* disk = nullptr;
  uint16_t index = 0;
  uint32_t start = 0;    // first sector of the volume on the disk
  uint32_t sectors = 0;  // 0 until probed
};

namespace pfk {

using u16str = std::u16string;

constexpr uint32_t kEntrySize = 32;
constexpr uint8_t kDeleted = 0xE5;
constexpr uint8_t kAttrLfn = 0x0F;
constexpr uint8_t kNtLowerBase = 0x08;
constexpr uint8_t kNtLowerExt = 0x10;

// ---- disk manager (pf_disk.cpp) --------------------------------------------
int disk_read(pdm_partition* part, uint32_t lba, uint32_t count, uint8_t* buf);
int disk_write(pdm_partition* part, uint32_t lba, uint32_t count, const uint8_t* buf);
int disk_info(pdm_partition* part, pdm_disk_info* info);
bool disk_take_changed(pdm_partition* part);
// Reads sector 0 and finds the volume: a boot sector at LBA 0 or MBR entry 0
// of a FAT partition type. Fills part->start / part->sectors.
int partition_probe(pdm_partition* part, uint32_t bytes_per_sector, uint32_t disk_sectors);

// ---- sector caches (pf_cache.cpp) ------------------------------------------
struct Vol;

struct CacheSlot {
  uint32_t lba = 0;
  bool valid = false;
  bool dirty = false;
  uint32_t older = 0, newer = 0;  // neighbours in the use order (kNone at the ends)
};

// Sectors found through a hash of their address; the slots form a list in
// the order of their last use, the least recently used one is taken next.
struct Cache {
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  bool is_fat = false;
  uint32_t bps = 512;
  std::vector<CacheSlot> slots;
  std::vector<uint8_t> mem;
  std::unordered_map<uint32_t, uint32_t> where;  // lba -> slot of the valid ones
  uint32_t newest = kNone, oldest = kNone;
};

void cache_setup(Cache& c, uint32_t nslots, uint32_t bps, bool is_fat);
// Sector lba (relative to the volume) in the cache; fill=false when the caller
// overwrites the whole sector. The pointer lives until the next cache call.
int cache_get_(Vol& v, Cache& c, uint32_t lba, bool fill, uint8_t** p);
int cache_dirty_(Vol& v, Cache& c, uint32_t lba);
int cache_flush_(Vol& v, Cache& c);
int cache_flush_range_(Vol& v, Cache& c, uint32_t lba, uint32_t count);
void cache_drop_range(Cache& c, uint32_t lba, uint32_t count);
void cache_drop_all(Cache& c);

// ---- volumes and the FAT (pf_vol.cpp) ----------------------------------------
struct Vol {
  int index = 0;
  pf_drive_entry* entry = nullptr;
  bool attached = false;
  bool mounted = false;
  uint32_t stamp = 0;   // mount generation
  uint32_t medium = 0;  // the disk's medium count at mount: I/O only on that medium
  bool wprotect = false;
  uint32_t drv_mode = 0;
  uint32_t fsi_mode = PF_FSI_TRUST;
  pf_vol_cfg cfg{};

  uint32_t bps = 512, spc = 1, bpc = 512;
  uint32_t total = 0, rsvd = 0, nfats = 2, fatsz = 0;
  uint32_t root_ents = 0, root_lba = 0, root_secs = 0, data_lba = 0;
  uint32_t nclus = 0, root_clus = 0, fsinfo_lba = 0, bkboot_lba = 0;
  uint32_t fat_bits = 16;
  uint32_t fat_copy = 0;  // the FAT copy read (the first whose reserved entry checks)
  uint32_t serial = 0;
  char label[12] = {};

  uint32_t free_count = 0;
  bool free_valid = false;
  uint32_t next_free = 2;
  bool fsi_dirty = false;
  bool clean_cleared = false;  // the FAT's clean bit is cleared on the medium

  Cache fat, data;
  uint32_t cwd_clus = 0;            // 0 = root
  u16str cwd;                       // "\" or "\DIR\SUB\" (units of the names)
  std::vector<uint32_t> cwd_stack;  // directories from the root down to the cwd

  // exFAT
  bool exfat = false;
  uint32_t bitmap_clus = 0, bitmap_bytes = 0;
  std::vector<uint16_t> upcase;  // the volume's up-case table (65536 units)
};

Vol* vol_get(int index);  // nullptr for a bad index
int vol_mount_(Vol& v);
int vol_unmount_(Vol& v, bool force);
int vol_ready_(Vol& v, bool for_write);  // mounts on demand, checks media change
int vol_sync_(Vol& v);
// End of a request that changed the volume: its FAT (and exFAT bitmap),
// directory sectors and FSINFO are on the medium.
int vol_commit_(Vol& v);
// The medium was changed: every cached sector, FAT window and free count
// of the volume is dropped unwritten and its open files are gone.
void vol_drop_(Vol& v);
// The medium the volume was mounted from is still the one in the drive:
// after a removal or an insert nothing of the old volume reaches the disk
// (and nothing read from the new medium is taken for the old volume's).
bool same_medium(const Vol& v);
int vol_setup_caches(Vol& v);
uint32_t vol_root(const Vol& v);  // 0 on FAT12/16, root cluster on FAT32
int vol_read_(Vol& v, uint32_t lba, uint32_t count, uint8_t* buf);
int vol_write_(Vol& v, uint32_t lba, uint32_t count, const uint8_t* buf);
uint32_t clus_lba(const Vol& v, uint32_t c);
bool clus_ok(const Vol& v, uint32_t c);
bool is_eoc(const Vol& v, uint32_t val);
uint32_t eoc_mark(const Vol& v);
int fat_get_(Vol& v, uint32_t c, uint32_t* val);
int fat_set_(Vol& v, uint32_t c, uint32_t val);
int fat_next_(Vol& v, uint32_t c, uint32_t* next);  // next cluster, 0 at the end
int fat_count_free_(Vol& v);
int fat_alloc_(Vol& v, uint32_t near, uint32_t* out);  // one cluster, marked end
int fat_alloc_chain_(Vol& v, uint32_t n, uint32_t near, uint32_t tail, uint32_t* first);
int fat_free_chain_(Vol& v, uint32_t first);
int chain_length_(Vol& v, uint32_t first, uint32_t* len, uint32_t* last);
int chain_at_(Vol& v, uint32_t first, uint32_t index, uint32_t* c);  // cluster at position
int zero_cluster_(Vol& v, uint32_t c);
int mark_dirty_volume_(Vol& v);  // clears the clean bit before the first change
// The mount's repair of a FAT volume found not unmounted (pf_repair.cpp):
// chains cut to their entries' sizes, clusters no entry reaches freed, the
// free count counted.
int dirty_repair_(Vol& v);

// ---- names (pf_name.cpp) ----------------------------------------------------
void name_set_code_set(const pf_code_set* cs);
u16str bytes_to_u16(const char* s);
std::string u16_to_bytes(const u16str& s);
char16_t upcase(char16_t c);
bool name_equal(const u16str& a, const u16str& b);
struct Vol;
// On exFAT by the volume's up-case table, elsewhere as above.
bool name_equal(const Vol& v, const u16str& a, const u16str& b);
bool wild_match(const u16str& pattern, const u16str& name);
bool lfn_char_ok(char16_t c);
bool valid_long_name(const u16str& name);
// Short-name form: true when name fits 8.3 exactly (case folded by NT flags).
bool short_form(const u16str& name, uint8_t sfn[11], uint8_t* nt_flags);
// Basis of an alias ("LONGNA" + ext) for a long name; lossy is set when
// characters were dropped or replaced.
void alias_basis(const u16str& name, uint8_t basis[11]);
void alias_tail(uint8_t sfn[11], uint32_t n);
uint8_t lfn_checksum(const uint8_t sfn[11]);
u16str sfn_to_u16(const uint8_t* raw);  // display form with NT case flags
void sfn_to_bytes(const uint8_t* raw, char out[13]);
int split_path(const u16str& path, int* drive, bool* absolute, std::vector<u16str>* parts);

// ---- directories (pf_dir.cpp) ----------------------------------------------
struct Entry {
  uint32_t dir = 0;    // first cluster of the directory holding it (0 = fixed root)
  uint32_t index = 0;  // index of the short entry
  uint32_t first = 0;  // index of the first long-name entry (= index without one)
  uint8_t raw[32] = {};
  u16str lname;          // long name, empty when none
  u16str sname;          // short name as displayed
  bool is_root = false;  // the root directory itself (no entry)
  // exFAT: the whole entry set (file, stream, names); raw is a short-entry
  // view of it (attribute, times, first cluster, size) that the write-back
  // folds in again.
  std::vector<uint8_t> xset;
  bool nofat = false;  // exFAT: contiguous clusters without a FAT chain
  uint64_t xsize = 0;  // exFAT: the stream's data length
  uint8_t attr() const { return raw[11]; }
  uint32_t clus(const Vol& v) const;
  uint64_t size() const;  // exFAT: the stream's 64-bit length
  const u16str& name() const { return lname.empty() ? sname : lname; }
};

struct DirIter {
  uint32_t start = 0;
  uint32_t clus = 0;
  uint32_t pos = 0;    // chain position of clus
  bool nofat = false;  // exFAT directory without a FAT chain
  uint32_t count = 0;  // its clusters
  // The whole chain was found to end within the volume's cluster count (a
  // loop is refused before the walk goes round it).
  bool checked = false;
  int32_t ix = -1;  // the directory's index, whose cluster list it uses
  uint64_t ix_gen = 0;
};
// The iterator of a directory (for exFAT with its length from the registry).
DirIter dir_iter(Vol& v, uint32_t dir);

void entry_set_clus(Entry& e, uint32_t c);
void entry_set_size(Entry& e, uint64_t size);
// Largest file: 4 GiB - 1 on FAT, 1 TiB - 1 on exFAT.
uint64_t max_file_size(const Vol& v);
// Entry at index: *p points into the data cache (valid until the next cache
// call); -PF_ENOENT past the end.
int dir_slot_(Vol& v, DirIter& it, uint32_t index, uint32_t* lba, uint8_t** p);
// Next entry from *index; advances *index past it. -PF_ENOENT at the end.
int dir_next_(Vol& v, DirIter& it, uint32_t* index, Entry* e);
int dir_find_(Vol& v, uint32_t dir, const u16str& name, Entry* e);
// Walks every entry of dir (volume labels included) in order: visit answers
// 0 to go on, 1 to stop (the walk answers 0), or an error that ends it.
template <class Visit>
int dir_each_(Vol& v, uint32_t dir, Visit&& visit) {
  DirIter it = dir_iter(v, dir);
  uint32_t idx = 0;
  Entry e;
  for (;;) {
    int rc = dir_next_(v, it, &idx, &e);
    if (rc == -PF_ENOENT) return 0;
    if (rc == 0) rc = visit(e);
    if (rc) return rc > 0 ? 0 : rc;
  }
}
// The entries of dir, volume labels left out, that keep accepts.
template <class Keep>
int dir_select_(Vol& v, uint32_t dir, Keep&& keep, std::vector<Entry>* out) {
  return dir_each_(v, dir, [&](const Entry& e) {
    if (!(e.attr() & PF_ATTR_VOLUME) && keep(e)) out->push_back(e);
    return 0;
  });
}
// One walk of a FAT directory's slots [0, slots) as dir_next_ reads them,
// without building names: cls[i] gets each slot's state (0 end, 1 free,
// 2 in use), fn each entry's first slot, short slot, long-name units (none:
// nullptr) and short entry.
using name_visit_fn = void (*)(void* ctx, uint32_t first, uint32_t index, const char16_t* lname, size_t len,
                               const uint8_t* raw);
int dir_scan_names_(Vol& v, uint32_t dir, uint32_t slots, uint8_t* cls, void* ctx, name_visit_fn fn);
int dir_add_(Vol& v, uint32_t dir, const u16str& name, uint8_t attr, uint32_t clus, uint32_t size, Entry* e);
// xsize: exFAT's 64-bit length (UINT64_MAX: the size field of raw32).
int dir_add_raw_(Vol& v, uint32_t dir, const u16str& name, const uint8_t* raw32, Entry* e, uint64_t xsize = UINT64_MAX);
// The same without looking for the name first: the new set of a rename to
// the same name in other letters, written while the old set is still there.
int dir_add_beside_(Vol& v, uint32_t dir, const u16str& name, const uint8_t* raw32, Entry* e,
                    uint64_t xsize = UINT64_MAX);
// Rewrites the entry set of old under a new name in its place when the new
// set needs no more slots (in one sector write when the set lies in one
// sector); 1 when it does not fit there (nothing written).
int dir_replace_(Vol& v, const Entry& old, const u16str& name, const uint8_t* raw32, Entry* e);
int dir_write_entry_(Vol& v, const Entry& e);  // writes e.raw back
int dir_remove_(Vol& v, const Entry& e);       // marks the long and short entries free
// The short entries of dir without a long name whose chain begins at first
// (what a removal cut between the sectors of a set leaves), but the one
// named keep.
int dir_alias_entries_(Vol& v, uint32_t dir, uint32_t first, const u16str& keep, std::vector<Entry>* out);
int dir_is_empty_(Vol& v, uint32_t dir, bool* empty);
int dir_create_(Vol& v, uint32_t parent, const u16str& name, Entry* e);
// Appends count zeroed clusters to a directory (an exFAT one's length grows).
int dir_grow_(Vol& v, uint32_t dir, uint32_t count);
// Volume label entry of the root; name all blanks removes it.
int dir_set_label_(Vol& v, const uint8_t name[11]);
int dir_get_label_(Vol& v, uint8_t name[11], bool* found);
void stamp_now(uint16_t* time, uint16_t* date, uint8_t* fine);

struct Resolved {
  Vol* v = nullptr;
  uint32_t parent = 0;  // directory holding the last component
  u16str last;          // last component (empty for the root)
  bool found = false;
  Entry e;
  std::vector<uint32_t> stack;  // directories from the root down to parent
};
// Resolves a path; the directories on the way must exist. found tells whether
// the last component exists.
int resolve_(const u16str& path, Resolved* r, bool for_write);
uint32_t dir_cluster_of(const Vol& v, const Entry& e);  // for a directory entry

// ---- directory indexes (pf_dindex.cpp) -----------------------------------------
// Names and free slots of recently used FAT12/16/32 directories, kept in step
// with the entry writes of pf_dir.cpp.
struct DirIndex;
// The index of dir, built by one walk when there is none; nullptr on exFAT,
// for directories that cannot be indexed and when the walk fails.
DirIndex* dindex_get_(Vol& v, uint32_t dir);
// The first entry named name: 0, -PF_ENOENT, or 1 when the index was found
// wrong and dropped (walk the directory instead).
int dindex_find_(Vol& v, DirIndex& ix, const u16str& name, Entry* e);
int dindex_sfn_taken_(Vol& v, DirIndex& ix, const uint8_t sfn[11], bool* taken);
// The first alias tail of a basis not known to be taken (the caller moves it
// on when it takes one).
uint32_t& dindex_tail_hint(DirIndex& ix, const uint8_t basis[11]);
// First n free slots inside one sector: 0 with *at and the directory's end
// slot, 1 when there are none (or n does not fit a sector).
int dindex_find_run(const DirIndex& ix, uint32_t n, uint32_t* at, uint32_t* end);
// Slots [at, at+n) of dir were written in the data cache.
void dindex_noted_(Vol& v, uint32_t dir, uint32_t at, uint32_t n);
// dir grew by the chain starting at first (zeroed clusters).
void dindex_grown(Vol& v, uint32_t dir, uint32_t first);
void dindex_attach(const Vol& v, DirIter& it);
// Cluster at chain position pos from the index (0 past the end); false when
// the iterator has no live index.
bool dindex_cluster(const DirIter& it, uint32_t pos, uint32_t* c);
void dindex_drop(const Vol& v, uint32_t dir);
void dindex_drop_all(const Vol& v);

// ---- files (pf_file.cpp) ------------------------------------------------------
struct Node {
  Vol* v = nullptr;
  uint32_t stamp = 0;
  Entry e;
  uint32_t first = 0;
  uint64_t size = 0;
  int refs = 0;
  int writers = 0;
  bool dirty = false;  // size / cluster / time to be written to the entry
  bool chain_known = false;
  uint32_t chain_len = 0;   // clusters of the chain
  uint32_t chain_last = 0;  // its last cluster
};

struct FileObj {
  uint32_t magic = 0;
  Node* node = nullptr;
  bool rd = false, wr = false, append = false;
  uint64_t pos = 0;
  uint32_t cur = 0;      // cluster holding pos (0 = not known)
  uint32_t cur_idx = 0;  // its chain position
  bool link_on = false;
  pf_cluster_link link{};
  uint32_t link_known = 0;  // entries of link filled
};

FileObj* file_check(pf_file* fp);
int file_open_(const u16str& path, const char* mode, FileObj** out);
int file_close_(FileObj* f);
int file_read_(FileObj* f, uint8_t* buf, uint64_t n, uint64_t* done);
int file_write_(FileObj* f, const uint8_t* buf, uint64_t n, uint64_t* done);
int file_sync_(FileObj* f);
int node_sync_(Node& n);
int file_setlink_(FileObj* f, uint32_t mode, const pf_cluster_link* link);
bool path_is_open(Vol& v, uint32_t dir, uint32_t index);
void files_drop_volume(Vol& v);  // forced unmount
void files_reset();              // kit start-up: no file is open
int files_sync_volume_(Vol& v);
int files_open_count(Vol& v);
void stat_from_entry(const Vol& v, const Entry& e, pf_stat* st);

// ---- exFAT (pf_exfat.cpp) -----------------------------------------------------
// Entries of the directories met by path resolution, so that an exFAT
// directory's length can be read and grown (cleared at mount).
std::map<uint32_t, Entry>& exfat_dirs(Vol& v);
int exfat_parse_boot(Vol& v, const uint8_t* b, uint32_t part_sectors);
int exfat_load_tables_(Vol& v);
int exfat_bit_(Vol& v, uint32_t c, bool* set);
int exfat_set_bit_(Vol& v, uint32_t c, bool on);
int exfat_count_free_(Vol& v);
int exfat_set_dirty_(Vol& v, bool dirty);
// Entry set at index (type 0x85); -PF_ENOENT past the end. *skip tells how
// many slots it took (also for sets that are not files).
int exfat_read_set_(Vol& v, DirIter& it, uint32_t index, Entry* e, uint32_t* next, bool* found);
void exfat_build_set(Vol& v, const u16str& name, const uint8_t* raw32, Entry* e);
void exfat_fold_raw(Vol& v, Entry& e);  // raw view -> set, checksum
uint16_t exfat_name_hash(Vol& v, const u16str& name);
int exfat_get_label_(Vol& v, u16str* label, bool* found);
int exfat_set_label_(Vol& v, const u16str& label);
// Clusters of an object (file or directory entry): FAT chain or contiguous.
int object_free_(Vol& v, const Entry& e);
// An exFAT object without a FAT chain gets one (before it grows or is cut).
int exfat_chain_it_(Vol& v, Entry& e);
uint32_t object_clusters(const Vol& v, const Entry& e);

// ---- cluster edits (pf_clust.cpp) --------------------------------------------
int clust_insert_(const u16str& path, uint32_t index, uint32_t count, uint32_t* done);
int clust_delete_(const u16str& path, uint32_t index, uint32_t count, uint32_t* done);
int clust_divide_(const u16str& path, const u16str& new_path, uint64_t offset);
int clust_combine_(const u16str& path, const u16str& other);

// ---- the cluster-edit journal (pf_cjournal.cpp) -------------------------------
void cj_set(const pf_cedit_journal* journal);
// Whether edits on v are journaled (a journal is set, v is FAT and writable).
bool cj_on(const Vol& v);
// Saves rec (its serial and paths filled in here): 0, or -PF_EIO when the
// journal refuses it (nothing written yet).
int cj_begin_(Vol& v, pf_cedit_record& rec, const u16str& path, const u16str& other);
// Ends a journaled edit with its result: on success the edit reaches the
// medium and the record is cleared; a failed edit is undone at once.
int cj_end_(Vol& v, const pf_cedit_record& rec, int rc);
// Undoes or finishes the edit the journal holds for a volume just mounted.
int cedit_recover_(Vol& v);
// The first free cluster from near on in the allocator's order, skipping
// those in taken (nothing written): 0 or -PF_ENOSPC.
int fat_peek_free_(Vol& v, uint32_t near, const std::vector<uint32_t>& taken, uint32_t* out);

// ---- kit-wide state (pf_api.cpp) ------------------------------------------------
pf_date_time_fn date_time_fn();
pf_free_counter_fn free_counter_fn();
// Finishes or drops the unfinished move the journal holds for a volume just
// mounted (nothing without a journal or a record).
int move_recover_(Vol& v);
// The absolute form "\A\B" of a path within its volume.
u16str abs_path(const Vol& v, const u16str& path);
int current_drive();
void set_current_drive(int d);

}  // namespace pfk
