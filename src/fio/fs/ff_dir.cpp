// The file API's second half: directory search, attributes, directories,
// renames, moves, copies, wildcard removal, volume labels and cluster edits
// (see ff.h). The path rules are ff.cpp's.
#include <string.h>

#include "kernel.h"
#include "src/fio/fs/fast_search.h"
#include "src/fio/fs/fat_fwd.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/ff_internal.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/fs/romfs_fs.h"

namespace {

// Looks up the back end of the drive a path names and hands FAT work to the kit's forwarders; on a
// ROMFS drive only plain searches work. Search state lives in the caller's FF_DTA: ff_fsfirst or
// ff_fsearch clears it and records the back-end kind, which ff_fsnext and ff_chmod rely on, so a
// first step must come before them. Copying, wildcard removal and ff_chmoddir loop over this
// search and join a directory part to a name. Lengths and offsets count units of the calling
// task's code mode, so that mode must not change during a search.
constexpr ID kPool = 1;
constexpr uint32_t kCopyBuffer = 128 * 1024;
// A limit in units, not bytes: a buffer that may hold UTF-16 needs kNameUnits * 2 bytes, while
// ff_remove_wild takes byte paths and allocates kNameUnits.
constexpr uint32_t kNameUnits = FF_NAME_BYTES;  // units of a name buffer

bool wide() { return fs_get_codemode() == 1; }

// pget_mpl polls instead of waiting, so an exhausted pool gives nullptr at once and each caller
// has to test for it.
void* pool_get(uint32_t size) {
  VP p = nullptr;
  return pget_mpl(kPool, size, &p) == E_OK ? p : nullptr;
}
// Accepts nullptr, which lets callers release all their buffers on one exit path even when only
// some were obtained.
void pool_put(void* p) {
  if (p) rel_mpl(kPool, p);
}

// The search result fields from the kit's record, in the caller's mode.
void copy_result(FF_DTA* d) {
  const pf_dta& k = d->fat;
  d->time = k.time;
  d->date = k.date;
  d->size = k.size;
  d->attr = k.attr;
  // The kit's record holds both forms of each name; the code mode at this moment picks the one the
  // caller sees.
  if (wide()) {
    memcpy(d->short_name, k.short_name_w, sizeof k.short_name_w);
    memcpy(d->long_name, k.long_name_w, sizeof k.long_name_w);
  } else {
    // exFAT has no 8.3 names, so the long name stands in as the short one. ff_remove_wild depends
    // on this, as it builds its paths from short_name.
    const char* s = k.fs_type == PF_FMT_EXFAT ? k.long_name : k.short_name;
    // strncpy fills the rest of the field with zeros, so nothing of a longer name from the
    // previous step remains. The last byte is left out of the copy to keep the terminator.
    strncpy(reinterpret_cast<char*>(d->short_name), s, FF_NAME_BYTES - 1);
    strncpy(reinterpret_cast<char*>(d->long_name), k.long_name, FF_NAME_BYTES - 1);
  }
}

// Path operations of one table row: FAT forwarder; ROMFS answers -1.
int by_path(const void* path, int (*fat)(const void*)) {
  const int k = ff_path_kind(path, nullptr);
  // Negative kinds are already error codes (-2 empty path, -1 no drive letter) and go to the
  // caller as they are.
  if (k < 0) return k;
  if (k == FF_KIND_FAT) return fat(path);
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

// Folds every negative result into -1 and records it as the last error; zero and positive results
// pass through without touching the last error.
int fail_last(int rc) {
  if (rc < 0) ff_set_last_error(3, -1);
  return rc < 0 ? -1 : rc;
}

// Volume label entries are excluded as well as directories, because a PF_ATTR_ALL search can
// return them and they have no data to copy or remove.
bool is_file(const FF_DTA* d) { return !(d->attr & (PF_ATTR_DIR | PF_ATTR_VOLUME)); }

// Appends units of src (by code mode) at dst + at (units); false when the
// name buffer of kNameUnits would overflow.
bool put(void* dst, uint32_t at, const void* src, uint32_t n) {
  // The 1 is the terminator. With 520 units, at = 3 and n = 516 just fits (3 + 516 + 1 = 520), and
  // n = 517 is refused with dst unchanged.
  if (at + n + 1 > kNameUnits) return false;
  if (wide()) {
    uint16_t* d = static_cast<uint16_t*>(dst);
    memcpy(d + at, src, n * 2);
    // Each append ends the string again, so calls can be chained by passing the length so far as
    // the next at.
    d[at + n] = 0;
  } else {
    char* d = static_cast<char*>(dst);
    memcpy(d + at, src, n);
    d[at + n] = 0;
  }
  return true;
}
const void* backslash() { return wide() ? static_cast<const void*>(u"\\") : static_cast<const void*>("\\"); }
// True only when the whole string is "." or "..", so "..\x" is not one. The second character is
// tested before the third, which keeps the check from reading past the terminator of a short
// string.
bool is_dot_name(const void* p) {
  if (wide()) {
    const uint16_t* w = static_cast<const uint16_t*>(p);
    return w[0] == '.' && (w[1] == 0 || (w[1] == '.' && w[2] == 0));
  }
  const char* s = static_cast<const char*>(p);
  return strcmp(s, ".") == 0 || strcmp(s, "..") == 0;
}

// Copies one open file into another through buf; 0 or -1.
int copy_data(FF_FILE* in, FF_FILE* out, void* buf) {
  for (;;) {
    const uint32_t n = ff_fread(buf, 1, kCopyBuffer, in);
    if (n == 0) return 0;
    // A short write, such as on a full drive, fails the copy at once; the part already written
    // stays in the destination.
    if (ff_fwrite(buf, 1, n, out) != n) return -1;
  }
}

// The test against 0 also refuses the copy when ff_same_file has no memory to decide (-1). A
// destination that does not exist yet gives 0, so new files pass.
int copy_one(const void* from, const void* to, void* buf) {
  // A file copied onto itself would be emptied by its "w" open.
  if (ff_same_file(from, to) != 0) return -1;
  FF_FILE* in = ff_fopen(from, "r");
  if (!in) return -1;
  FF_FILE* out = ff_fopen(to, "w");
  if (!out) {
    ff_fclose(in);
    return -1;
  }
  int rc = copy_data(in, out, buf);
  // A failed close turns a finished copy into a failure, so ff_mv does not go on to remove the
  // source. Both files are closed whatever copy_data returned.
  if (ff_fclose(out) != 0) rc = -1;
  if (ff_fclose(in) != 0) rc = -1;
  return rc;
}

}  // namespace

// Compares where the directory entries lie rather than the path text, so different spellings of
// one path still match: same drive, same directory cluster and same entry index.
int ff_same_file(const void* a, const void* b) {
  FF_DTA* x = static_cast<FF_DTA*>(pool_get(sizeof(FF_DTA)));
  FF_DTA* y = static_cast<FF_DTA*>(pool_get(sizeof(FF_DTA)));
  int same = -1;
  if (x && y) {
    // With both records in hand the answer falls back to 0, which covers a path that is not found
    // and a file outside the FAT kit.
    same = 0;
    // Exact names: the fast search does not serve them.
    if (ff_fsfirst(a, PF_ATTR_ALL, x) == 0 && ff_fsfirst(b, PF_ATTR_ALL, y) == 0 && x->kind == FF_KIND_FAT &&
        y->kind == FF_KIND_FAT)
      same = x->fat.drive == y->fat.drive && x->fat.dir_cluster == y->fat.dir_cluster &&
             x->fat.entry_index == y->fat.entry_index;
  }
  pool_put(y);
  pool_put(x);
  return same;
}

// ---- search ---------------------------------------------------------------

int ff_fsfirst(const void* pattern, uint32_t attr_mask, FF_DTA* dta) {
  if (!dta) return FF_E_PARAM;
  // Clearing comes before the path check, so after a bad path kind is FF_KIND_NONE and a later
  // ff_fsnext answers FF_E_FS_TYPE instead of following old state.
  memset(dta, 0, sizeof *dta);
  const int k = ff_path_kind(pattern, nullptr);
  if (k < 0) return k;
  dta->kind = static_cast<uint32_t>(k);
  if (k == FF_KIND_FAT) {
    const int c = fast_search_first(pattern, dta);
    // Here -2 means that the cache does not serve this search and the kit must; it is not
    // FF_E_PARAM. Any other value is the final answer and skips copy_result.
    if (c != -2) return c;
    const int rc = fat_fsfirst(pattern, attr_mask, &dta->fat);
    if (rc == 0) copy_result(dta);
    return rc;
  }
  if (k == FF_KIND_ROMFS) return romfs_fsfirst(pattern, attr_mask, dta);
  return FF_E_FS_TYPE;
}

// Goes straight to the kit without fast_search_first. The cleared record leaves fs.fast at 0, and
// the kit's record carries the search on into ff_fsnext.
int ff_fsearch(const void* pattern, const void* text, uint32_t start, uint32_t attr_mask, FF_DTA* dta) {
  if (!dta || !text) return FF_E_PARAM;
  memset(dta, 0, sizeof *dta);
  const int k = ff_path_kind(pattern, nullptr);
  if (k < 0) return k;
  dta->kind = static_cast<uint32_t>(k);
  if (k == FF_KIND_FAT) {
    const int rc = fat_fsearch(pattern, text, start, attr_mask, &dta->fat);
    if (rc == 0) copy_result(dta);
    return rc;
  }
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

int ff_fsnext(FF_DTA* dta) {
  if (!dta) return FF_E_PARAM;
  if (dta->kind == FF_KIND_FAT) {
    // The cache is asked again on each step and -2 hands the step to the kit, just as in
    // ff_fsfirst.
    const int c = fast_search(dta);
    if (c != -2) return c;
    const int rc = fat_fsnext(&dta->fat);
    if (rc == 0) copy_result(dta);
    return rc;
  }
  if (dta->kind == FF_KIND_ROMFS) return romfs_fsnext(dta);
  return FF_E_FS_TYPE;
}

int ff_chmod(FF_DTA* dta, uint32_t mask, uint32_t attr) {
  if (!dta || dta->kind == FF_KIND_ROMFS) return FF_E_PARAM;
  if (dta->kind != FF_KIND_FAT) return FF_E_FS_TYPE;
  const int rc = fat_chmod(&dta->fat, mask, attr);
  if (rc == 0) {
    // Mirrors the change in the record without a new search: bits in mask come from attr, the rest
    // stay. With 0x21 stored, mask 0x01 and attr 0 give 0x20. copy_result then brings the caller's
    // fields into line.
    dta->fat.attr = static_cast<uint8_t>((dta->fat.attr & ~mask) | (attr & mask));
    copy_result(dta);
  }
  return rc;
}

// Only exactly 1 switches the cache on; other nonzero values switch it off.
void ff_search_cache_enable(int on) { fast_search_enable(on == 1 ? 1 : 0); }
int ff_search_cache_window(uint32_t start, uint32_t length) { return fast_search_set_pattern(start, length); }
void ff_search_cache_invalidate(void) { fast_search_release(); }
void ff_search_cache_forget(void) {
  fast_search_release();
  fast_search_invalidate();
}
int ff_set_search_cache(const void* dir, int mode) { return fast_search_prepare(dir, mode) < 0 ? -1 : 0; }

// ---- attributes and directories -------------------------------------------

int ff_chmod_path(const void* path, uint32_t attr) {
  const int k = ff_path_kind(path, nullptr);
  if (k < 0) return k;
  if (k == FF_KIND_FAT) return fat_chmod_path(path, attr);
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

int ff_getattr(const void* path, uint8_t* attr) {
  if (!attr) return FF_E_PARAM;
  const int k = ff_path_kind(path, nullptr);
  if (k < 0) return k;
  if (k == FF_KIND_FAT) return fat_getattr(path, attr);
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

int ff_mkdir(const void* path) { return by_path(path, fat_mkdir); }
int ff_rmdir(const void* path) { return by_path(path, fat_rmdir); }
int ff_deletedir(const void* path) { return by_path(path, fat_deletedir); }

// Creates the directory, then inserts enough clusters for the expected entries. If a step after
// fat_mkdir fails, its error is returned but the directory remains.
int ff_mkdir_reserve(const void* path, uint32_t entries, uint32_t name_len) {
  int letter = 0;
  const int k = ff_path_kind(path, &letter);
  if (k < 0) return k;
  if (k == FF_KIND_ROMFS) return FF_E_PARAM;
  if (k != FF_KIND_FAT) return FF_E_FS_TYPE;
  int rc = fat_mkdir(path);
  if (rc != 0) return rc;
  FF_DEVINFO dev{};
  if ((rc = ff_getdev(letter, &dev)) != 0) return rc;
  uint32_t entry = 32;
  // In UTF-16 mode the name's bytes are rounded up to a multiple of 16 and added to the 32-byte
  // entry: 20 characters are 40 bytes, rounded to 48, so 80 bytes per entry.
  if (wide()) entry = 32 + ((name_len * 2 + 15) & ~15u);
  const uint32_t sectors = entries * entry / 512;
  const uint32_t spc = dev.sectors_per_cluster ? dev.sectors_per_cluster : 1;
  // The mask picks out the remainder only because sectors per cluster is a power of two in FAT.
  // 320 entries of 80 bytes make 50 sectors; at 8 per cluster that is 6 full clusters and 2
  // sectors over, so 7.
  const uint32_t clusters = sectors / spc + ((sectors & (spc - 1)) ? 1 : 0);
  if (clusters == 0) return 0;
  return fat_cinsert(path, 0, clusters);
}

int ff_cleandir(const void* dir, const void* pattern, uint32_t attr_mask, uint32_t* count) {
  if (ff_path_empty(pattern) || !count) return FF_E_PARAM;
  const int k = ff_path_kind(dir, nullptr);
  if (k < 0) return k;
  if (k == FF_KIND_FAT) return fat_cleandir(dir, pattern, attr_mask, count);
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

int ff_chmoddir(const void* dir, const void* pattern, uint32_t attr_mask, uint32_t mode, uint32_t* count) {
  // The counter is cleared before the drive is looked at, so it is valid even when a later check
  // fails.
  if (ff_path_empty(pattern) || !count) return FF_E_PARAM;
  *count = 0;
  const int k = ff_path_kind(dir, nullptr);
  if (k < 0) return k;
  if (k != FF_KIND_FAT) return FF_E_FS_TYPE;
  const uint32_t dlen = ff_path_strlen(dir), plen = ff_path_strlen(pattern);
  void* name = pool_get(kNameUnits * 2);
  FF_DTA* d = static_cast<FF_DTA*>(pool_get(sizeof(FF_DTA)));
  int rc = -1;
  if (name && d) {
    // The position after the last backslash equals the length only if dir ends in one: "a:\dir\"
    // gives 7 of 7, while "a:\dir" gives 3 of 6 and needs a separator added.
    const bool slash = ff_path_basename_pos(dir) == static_cast<int>(dlen);
    if (put(name, 0, dir, dlen) && (slash || put(name, dlen, backslash(), 1)) &&
        put(name, dlen + (slash ? 0 : 1), pattern, plen)) {
      const uint32_t bits = mode & 0x3f;
      // Bit 0x2000 chooses between setting and clearing: mode 0x2001 sets attribute bit 0x01 on
      // each match, and mode 0x0001 clears it.
      const uint32_t set = (mode & 0x2000) ? bits : 0;
      rc = 0;
      for (int r = ff_fsfirst(name, attr_mask & 0x7f, d); r == 0; r = ff_fsnext(d)) {
        if (!is_file(d)) continue;
        // Stops at the first failure; *count then tells how many files were changed before it.
        if (fat_chmod(&d->fat, bits, set) != 0) {
          rc = -1;
          break;
        }
        ++*count;
      }
    }
  }
  pool_put(d);
  pool_put(name);
  return rc;
}

// ---- names and moves ------------------------------------------------------

int ff_rename(const void* path, const void* new_name) {
  if (ff_path_empty(new_name)) return FF_E_PARAM;
  const int k = ff_path_kind(path, nullptr);
  if (k < 0) return k;
  if (k == FF_KIND_FAT) return fat_rename(path, new_name);
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

int ff_move(const void* path, const void* new_path) {
  if (ff_path_empty(new_path)) return FF_E_PARAM;
  const int k = ff_path_kind(path, nullptr);
  if (k < 0) return k;
  if (k == FF_KIND_FAT) return fat_move(path, new_path);
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

int ff_copy(const void* src, const void* dst) {
  if (ff_path_empty(src) || ff_path_empty(dst)) return fail_last(-1);
  void* buf = pool_get(kCopyBuffer);
  void* from = pool_get(kNameUnits * 2);
  void* to = pool_get(kNameUnits * 2);
  FF_DTA* d = static_cast<FF_DTA*>(pool_get(sizeof(FF_DTA)));
  int rc = 0;
  if (!buf || !from || !to || !d) {
    rc = -1;
  } else {
    const uint32_t src_dir = static_cast<uint32_t>(ff_path_basename_pos(src));
    // A wildcard in the source makes dst a folder that receives every match; without one, only the
    // first matching file is copied.
    const bool wild = ff_path_find_wildcard(src) >= 0;
    const uint32_t dst_dir = static_cast<uint32_t>(ff_path_basename_pos(dst));
    const uint32_t dst_len = ff_path_strlen(dst);
    const uint8_t* sp = static_cast<const uint8_t*>(src);
    const uint32_t unit = wide() ? 2 : 1;
    for (int r = ff_fsfirst(src, PF_ATTR_ALL, d); r == 0; r = ff_fsnext(d)) {
      if (!is_file(d)) continue;
      // In UTF-16 both bytes of the first unit must be tested, since a character such as U+0100
      // has a zero low byte and would look like an empty name.
      const bool has_long = wide() ? (d->long_name[0] || d->long_name[1]) : d->long_name[0] != 0;
      const void* name = has_long ? d->long_name : d->short_name;
      const uint32_t nlen = ff_path_strlen(name);
      // Source: its directory part, then the entry's name.
      bool ok = put(from, 0, sp, src_dir) && put(from, src_dir, name, nlen);
      // Destination.
      if (ok && wild) {
        // The folder is dst up to its last backslash: "a:\out\" keeps all 7 characters and the
        // entry name follows. A dst with no backslash, such as "out", is itself the folder and
        // gets a separator first.
        if (dst_dir > 0)
          ok = put(to, 0, dst, dst_dir) && put(to, dst_dir, name, nlen);
        else
          ok = put(to, 0, dst, dst_len) && put(to, dst_len, backslash(), 1) && put(to, dst_len + 1, name, nlen);
      } else if (ok) {
        // "." and ".." name folders, so the entry name is added below them; any other dst is taken
        // as the complete target path.
        if (is_dot_name(dst))
          ok = put(to, 0, dst, dst_len) && put(to, dst_len, backslash(), 1) && put(to, dst_len + 1, name, nlen);
        else
          ok = put(to, 0, dst, dst_len);
      }
      (void)unit;
      // The first failure ends the loop. Files copied earlier stay at the destination.
      if (!ok || copy_one(from, to, buf) != 0) {
        rc = -1;
        break;
      }
      if (!wild) break;
    }
  }
  pool_put(d);
  pool_put(to);
  pool_put(from);
  pool_put(buf);
  return fail_last(rc);
}

int ff_remove_wild(const char* pattern) {
  if (!pattern || !*pattern) return fail_last(-1);
  char* name = static_cast<char*>(pool_get(kNameUnits));
  FF_DTA* d = static_cast<FF_DTA*>(pool_get(sizeof(FF_DTA)));
  int rc = 0;
  if (!name || !d) {
    rc = -1;
  } else {
    const size_t dir = static_cast<size_t>(ff_path_basename_pos(pattern));
    for (int r = ff_fsfirst(pattern, PF_ATTR_ALL, d); r == 0; r = ff_fsnext(d)) {
      if (!is_file(d)) continue;
      // ff_fsfirst yields only the name, so the pattern's directory part is put in front of it
      // again for ff_remove.
      const char* s = reinterpret_cast<const char*>(d->short_name);
      if (dir + strlen(s) >= kNameUnits) {
        rc = -1;
        // Unlike ff_copy, a failure is noted and the loop carries on, so the remaining matches are
        // still removed.
        continue;
      }
      memcpy(name, pattern, dir);
      strcpy(name + dir, s);
      if (ff_remove(name) != 0) rc = -1;
    }
  }
  pool_put(d);
  pool_put(name);
  return fail_last(rc);
}

// A wildcard in dst is refused. A plain new name is a rename within the drive and moves no data; a
// wildcard source, a backslash in dst or a leading dot takes the copy route.
int ff_mv(const char* src, const char* dst) {
  if (!src || !*src || !dst || !*dst || strchr(dst, '*')) return fail_last(-1);
  if (strchr(src, '*') || strchr(dst, '\\') || dst[0] == '.') {
    // Copy, then remove the sources, only when every copy succeeded.
    if (ff_copy(src, dst) != 0) return fail_last(-1);
    return fail_last(ff_remove_wild(src));
  }
  const int k = ff_path_kind(src, nullptr);
  if (k != FF_KIND_FAT) return fail_last(-1);
  return fail_last(fat_rename(src, dst) == 0 ? 0 : -1);
}

int ff_set_volume_label(int letter, const char* label) {
  if (!label) return FF_E_PARAM;
  const int k = ff_kind_of_letter(letter);
  if (k == FF_KIND_FAT) return pf_setvol(letter, label);
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

// ---- cluster edits --------------------------------------------------------

namespace {
// Returns 0 to let a cluster edit go on; anything else is the error its caller returns unchanged.
int fat_only(const void* path) {
  const int k = ff_path_kind(path, nullptr);
  if (k < 0) return k;
  if (k == FF_KIND_FAT) return 0;
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}
}  // namespace

int ff_cinsert(const void* path, uint32_t index, uint32_t count) {
  const int k = fat_only(path);
  return k ? k : fat_cinsert(path, index, count);
}
int ff_cdelete(const void* path, uint32_t index, uint32_t count) {
  const int k = fat_only(path);
  return k ? k : fat_cdelete(path, index, count);
}
int ff_divide(const void* path, const void* new_path, uint64_t offset) {
  if (ff_path_empty(new_path)) return FF_E_PARAM;
  const int k = fat_only(path);
  return k ? k : fat_divide(path, new_path, offset);
}
int ff_combine(const void* path, const void* other) {
  if (ff_path_empty(other)) return FF_E_PARAM;
  const int k = fat_only(path);
  return k ? k : fat_combine(path, other);
}
