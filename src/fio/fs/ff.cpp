// The file API: code modes, path rules, files and whole drives (see ff.h).
// Searches, directories, moves, copies and cluster edits are in ff_dir.cpp.
#include "src/fio/fs/ff.h"

#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/fio/fs/fast_search.h"
#include "src/fio/fs/fat_fwd.h"
#include "src/fio/fs/ff_internal.h"
#include "src/fio/fs/fs_glue.h"
#include "src/fio/fio_standin.h"
#include "src/fio/fs/romfs_fs.h"
#include "src/fio/scardmgr.h"
#include "src/fio/storage_dev.h"

namespace {

// One code mode per task, indexed by task id: 1 selects UTF-16 paths, other values byte paths. Ids
// from FF_CODEMODE_TASKS up have no entry and read as 0.
uint8_t codemode[FF_CODEMODE_TASKS];
// Table of open files. An entry whose kind is FF_KIND_NONE is free. ff_fopen hands out pointers
// straight into this array, so entries must stay where they are.
FF_FILE handles[FF_MAX_FILES];
// Stays 0 until ff_init has created the mutex; lock_handles then goes on without locking.
ID handle_mutex = 0;
// Last mode given to ff_set_drive_mode for a FAT drive. It is one value for the whole API, not one
// per drive, and ff_fclose reads it.
int sync_on_close = 0;

bool wide() { return fs_get_codemode() == 1; }

// Both cases give the same index: 'c' and 'C' are 2, while '1' gives -1.
int drive_index(int letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

// Locks the handle table in task context (other contexts do without).
bool lock_handles() {
  // A handler cannot wait for a mutex. The result must be passed on to unlock_handles, which
  // releases only what was really locked.
  if (sns_ctx() || handle_mutex <= 0) return false;
  return loc_mtx(handle_mutex) == E_OK;
}
void unlock_handles(bool locked) {
  if (locked) unl_mtx(handle_mutex);
}

// Setting kind under the lock reserves the entry before the file is opened, so no other task
// claims it during a slow open. Returns nullptr when the table is full. After a failed open the
// caller must give the entry back with free_handle.
FF_FILE* take_handle(int drive, uint32_t kind) {
  const bool locked = lock_handles();
  FF_FILE* h = nullptr;
  for (FF_FILE& f : handles) {
    if (f.kind == FF_KIND_NONE) {
      h = &f;
      h->drive = drive;
      h->kind = kind;
      break;
    }
  }
  unlock_handles(locked);
  return h;
}

// Clearing is what frees the entry, which holds as long as FF_KIND_NONE is 0.
void free_handle(FF_FILE* h) { memset(h, 0, sizeof *h); }

// Counts units of T without the terminator: bytes for char, 16-bit units for uint16_t.
template <typename T>
uint32_t units(const T* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Index just past the last backslash: 9 for "a:\music\x.mp3", 0 when there is none, and the
// string's length when it ends in a backslash.
template <typename T>
int basename_pos(const T* p) {
  int pos = 0;
  for (int i = 0; p[i]; ++i)
    if (p[i] == T('\\')) pos = i + 1;
  return pos;
}

// Looks for '*' alone; a '?' is not reported. -1 when there is none.
template <typename T>
int find_star(const T* p) {
  for (int i = 0; p[i]; ++i)
    if (p[i] == T('*')) return i;
  return -1;
}

}  // namespace

// ---- code mode ------------------------------------------------------------

int fs_get_codemode(void) {
  // A call set in fio_standin_calls replaces the whole function, argument checks included. The
  // other functions that start with such a line work the same way.
  if (fio_standin_calls.fs_get_codemode) return fio_standin_calls.fs_get_codemode();
  ID id = 0;
  // Handlers have no task id of their own, so they get byte paths, as do tasks whose id lies
  // outside the table.
  if (sns_ctx() || get_tid(&id) != E_OK || id < 0 || id >= FF_CODEMODE_TASKS) return 0;
  return codemode[id];
}

int fs_set_codemode(int mode) {
  if (fio_standin_calls.fs_set_codemode) return fio_standin_calls.fs_set_codemode(mode);
  ID id = 0;
  const ER er = get_tid(&id);
  if (er != E_OK) return er;
  // A task without an entry stores nothing and still gets 0; fs_set_task_codemode answers -1 in
  // that case.
  if (id < 0 || id >= FF_CODEMODE_TASKS) return 0;
  loc_cpu();
  // Keeps the low two bits: a mode of 5 is stored as 1.
  codemode[id] = static_cast<uint8_t>(mode & 3);
  unl_cpu();
  return 0;
}

int fs_get_task_codemode(int task) {
  if (fio_standin_calls.fs_get_task_codemode) return fio_standin_calls.fs_get_task_codemode(task);
  if (task < 0 || task >= FF_CODEMODE_TASKS) return 0;
  return codemode[task];
}

int fs_set_task_codemode(int task, int mode) {
  if (fio_standin_calls.fs_set_task_codemode) return fio_standin_calls.fs_set_task_codemode(task, mode);
  if (task < 0 || task >= FF_CODEMODE_TASKS) return -1;
  codemode[task] = static_cast<uint8_t>(mode & 3);
  return 0;
}

int fs_set_all_codemode(int mode) {
  if (fio_standin_calls.fs_set_all_codemode) return fio_standin_calls.fs_set_all_codemode(mode);
  // The CPU lock keeps tasks from seeing a half-filled table. It is a task-context call, so a
  // handler skips it.
  const bool handler = sns_ctx();
  if (!handler) loc_cpu();
  memset(codemode, mode & 3, sizeof codemode);
  if (!handler) unl_cpu();
  return 0;
}

// ---- path helpers ---------------------------------------------------------

void* ff_path_strcat(void* dst, const void* src) {
  if (wide()) {
    uint16_t* d = static_cast<uint16_t*>(dst);
    // The pointer advances in 16-bit units, so the copy starts on the old terminator. dst must
    // have room for both strings and one terminator.
    ff_path_strcpy(d + units(d), src);
    return dst;
  }
  return strcat(static_cast<char*>(dst), static_cast<const char*>(src));
}

void* ff_path_strcpy(void* dst, const void* src) {
  if (wide()) {
    const uint16_t* s = static_cast<const uint16_t*>(src);
    // Units to bytes, terminator included: a path of 5 units copies 12 bytes.
    memcpy(dst, s, (units(s) + 1) * 2);
    return dst;
  }
  return strcpy(static_cast<char*>(dst), static_cast<const char*>(src));
}

int ff_path_strcmp(const void* a, const void* b) {
  if (!wide()) return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  const uint16_t* x = static_cast<const uint16_t*>(a);
  const uint16_t* y = static_cast<const uint16_t*>(b);
  for (; *x && *x == *y; ++x, ++y) {
  }
  // The loop stops at the first difference or at the common end, so equal strings give 0 and
  // otherwise the sign gives the order. Case is not folded.
  return static_cast<int>(*x) - static_cast<int>(*y);
}

// n counts units of the current mode, not bytes. As with strncpy, a short source is padded with
// zeros and a source of n units or more leaves dst without a terminator.
void* ff_path_strncpy(void* dst, const void* src, uint32_t n) {
  if (!wide()) return strncpy(static_cast<char*>(dst), static_cast<const char*>(src), n);
  uint16_t* d = static_cast<uint16_t*>(dst);
  const uint16_t* s = static_cast<const uint16_t*>(src);
  uint32_t i = 0;
  for (; i < n && s[i]; ++i) d[i] = s[i];
  for (; i < n; ++i) d[i] = 0;
  return dst;
}

int ff_path_basename_pos(const void* path) {
  return wide() ? basename_pos(static_cast<const uint16_t*>(path)) : basename_pos(static_cast<const char*>(path));
}

int ff_path_find_wildcard(const void* path) {
  return wide() ? find_star(static_cast<const uint16_t*>(path)) : find_star(static_cast<const char*>(path));
}

uint32_t ff_path_strlen(const void* path) {
  return wide() ? units(static_cast<const uint16_t*>(path)) : units(static_cast<const char*>(path));
}

int ff_get_drive_letter(const void* path) {
  if (fio_standin_calls.ff_get_drive_letter) return fio_standin_calls.ff_get_drive_letter(path);
  const uint8_t* p = static_cast<const uint8_t*>(path);
  if (wide()) {
    // A UTF-16 "b:" is the bytes 62 00 3a 00. Both high bytes must be 0, otherwise another
    // character sharing a low byte would pass for a drive name.
    if (p[0] && p[1] == 0 && p[2] == ':' && p[3] == 0) return p[0];
  } else if (p[0] && p[1] == ':') {
    return p[0];
  }
  // The path names no drive, so the drive of the current directory applies. The buffer holds
  // either form and is read back in the one the code mode names.
  uint16_t cwd[FF_CWD_UNITS];
  ff_get_cwd(cwd);
  const int c = wide() ? cwd[0] : reinterpret_cast<const char*>(cwd)[0];
  return c > 0 && c < 0x100 && drive_index(c) >= 0 ? c : -1;
}

int ff_path_empty(const void* path) {
  if (!path) return 1;
  const uint8_t* p = static_cast<const uint8_t*>(path);
  // Both bytes of the first unit count: U+0100 has a zero low byte and is not the end of the
  // string.
  return wide() ? (p[0] == 0 && p[1] == 0) : p[0] == 0;
}

// Negative results are errors: FF_E_PARAM for a NULL or empty path, FF_E_INTERNAL when no drive
// can be found. The letter is stored once it is known, and callers without use for it pass
// nullptr.
int ff_path_kind(const void* path, int* letter) {
  if (ff_path_empty(path)) return FF_E_PARAM;
  const int l = ff_get_drive_letter(path);
  if (l < 0) return FF_E_INTERNAL;
  if (letter) *letter = l;
  const int k = ff_get_drive_kind(l);
  // A drive without a known kind becomes FF_KIND_NONE rather than an error, so callers end in
  // their FF_E_FS_TYPE branch.
  return k < 0 ? FF_KIND_NONE : k;
}

int ff_kind_of_letter(int letter) {
  const int k = ff_get_drive_kind(letter);
  return k < 0 ? FF_KIND_NONE : k;
}

// ---- start-up -------------------------------------------------------------

int ff_init(void) {
  memset(handles, 0, sizeof handles);
  memset(ff_drive_table, 0, sizeof ff_drive_table);
  // Drive a starts as the current one; this must follow the clearing of the table.
  ff_drive_table[0].state = FF_STATE_CURRENT;
  for (int i = 0; i < FF_DRIVES; ++i) {
    char* d = ff_drive_table[i].cwd;
    // Each drive starts in its root, "a:\", "b:\" and so on. The closing backslash matters because
    // chdir_fat appends relative paths directly.
    d[0] = static_cast<char>('a' + i);
    d[1] = ':';
    d[2] = '\\';
    d[3] = 0;
  }
  sync_on_close = 0;
  // The mutex is created once and kept when ff_init runs again. If creation fails the id stays 0
  // and the table works unlocked.
  if (handle_mutex <= 0) {
    T_CMTX cm{};
    const ER_ID m = acre_mtx(&cm);
    handle_mutex = m > 0 ? static_cast<ID>(m) : 0;
  }
  romfs_fs_reset();
  fast_search_init();
  return 0;
}

// The start-up step of the file API's tables.
int ff_drive_table_init(void) { return ff_init(); }

// ---- current directory ----------------------------------------------------

namespace {

// Cuts a byte directory "x:\a\b\" back by one component: "x:\a\".
void cut_parent(char* dir) {
  size_t n = strlen(dir);
  // The closing backslash goes first, or the search for the previous one would stop at once.
  // "a:\music\rock\" shrinks from 14 characters to 13, then to the 9 of "a:\music\".
  if (n > 0 && dir[n - 1] == '\\') --n;
  while (n > 0 && dir[n - 1] != '\\') --n;
  // Keeps "x:\": the root's parent is the root itself.
  if (n < 3) n = 3;
  dir[n] = 0;
}

int chdir_fat(const void* path, int letter) {
  const uint8_t* p = static_cast<const uint8_t*>(path);
  const bool named = wide() ? (p[2] == ':' && p[3] == 0 && p[1] == 0) : p[1] == ':';
  if (named) {
    // The kit checks the directory first, so a failed change leaves the current drive and the
    // stored directory as they were.
    const int rc = fat_chdir(path);
    if (rc != 0) return rc;
    ff_set_current_drive(drive_index(letter));
    return ff_set_cwd(path) < 0 ? -1 : 0;
  }
  // Relative: appended to the current drive's directory.
  uint16_t cwd[FF_CWD_UNITS];
  ff_get_cwd(cwd);
  const uint32_t a = ff_path_strlen(cwd), b = ff_path_strlen(path);
  // Lengths are in units of the current mode; the 2 covers the terminator and one spare unit.
  if (a + b + 2 > FF_CWD_UNITS) return -1;
  uint16_t combined[FF_CWD_UNITS];
  ff_path_strcpy(combined, cwd);
  ff_path_strcat(combined, path);
  const int rc = fat_chdir(combined);
  if (rc != 0) return rc;
  // The kit was given "a:\music\..", but storing that text would make the directory grow with each
  // "..". The stored copy is cut back by one component instead.
  if (!wide() && strcmp(static_cast<const char*>(path), "..") == 0) {
    char* dir = reinterpret_cast<char*>(cwd);
    cut_parent(dir);
    return ff_set_cwd(dir) < 0 ? -1 : 0;
  }
  return ff_set_cwd(combined) < 0 ? -1 : 0;
}

}  // namespace

int ff_chdir(const void* path) {
  if (fio_standin_calls.ff_chdir) return fio_standin_calls.ff_chdir(path);
  int letter = 0;
  const int k = ff_path_kind(path, &letter);
  if (k < 0) return k;
  switch (k) {
    case FF_KIND_FAT: return chdir_fat(path, letter);
    case FF_KIND_ROMFS: return romfs_chdir(path);
    default: return FF_E_FS_TYPE;
  }
}

// ---- files ----------------------------------------------------------------

FF_FILE* ff_fopen(const void* path, const char* mode) {
  if (fio_standin_calls.ff_fopen) return fio_standin_calls.ff_fopen(path, mode);
  if (!mode || ff_path_empty(path)) return nullptr;
  int letter = 0;
  const int k = ff_path_kind(path, &letter);
  if (k != FF_KIND_FAT && k != FF_KIND_ROMFS) return nullptr;
  // The handle comes before the open, so a full table is noticed while there is no kit file to
  // close again.
  FF_FILE* h = take_handle(drive_index(letter), static_cast<uint32_t>(k));
  if (!h) return nullptr;
  if (k == FF_KIND_FAT) {
    h->fat = fat_fopen(path, mode);
    if (h->fat) return h;
  } else if (romfs_fopen(path, mode, &h->rom) >= 0) {
    return h;
  }
  // Reached when either file system refused the open; without this the reserved entry would stay
  // taken.
  free_handle(h);
  return nullptr;
}

int ff_fclose(FF_FILE* file) {
  if (fio_standin_calls.ff_fclose) return fio_standin_calls.ff_fclose(file);
  if (!file) return FF_E_PARAM;
  int rc;
  if (file->kind == FF_KIND_FAT) {
    // The mode has to be asked before pf_fclose, which ends the kit's file.
    const bool written = pf_fmode(file->fat) == 1;
    rc = pf_fclose(file->fat);
    // free_handle wipes the entry, so the drive is saved for the sync below. The entry is freed
    // whether or not the close succeeded.
    const int drive = file->drive;
    free_handle(file);
    // Only a successful close of a file whose kit mode is 1 starts a sync, and only in
    // FF_SYNC_ON_CLOSE mode. Drive 2 becomes 'C'.
    if (rc == 0 && written && sync_on_close == FF_SYNC_ON_CLOSE) pf_sync('A' + drive, 1);
    return rc;
  }
  if (file->kind == FF_KIND_ROMFS) {
    rc = romfs_fclose(&file->rom);
    free_handle(file);
    return rc;
  }
  return FF_E_FS_TYPE;
}

uint32_t ff_fread(void* buf, uint32_t size, uint32_t count, FF_FILE* file) {
  if (fio_standin_calls.ff_fread) return fio_standin_calls.ff_fread(buf, size, count, file);
  if (!buf || !file) return 0;
  if (file->kind == FF_KIND_FAT) return pf_fread(buf, size, count, file->fat);
  if (file->kind == FF_KIND_ROMFS) return romfs_fread(buf, size, count, &file->rom);
  return 0;
}

uint32_t ff_fwrite(const void* buf, uint32_t size, uint32_t count, FF_FILE* file) {
  if (fio_standin_calls.ff_fwrite) return fio_standin_calls.ff_fwrite(buf, size, count, file);
  if (!buf || !file) return 0;
  if (file->kind == FF_KIND_FAT) return pf_fwrite(buf, size, count, file->fat);
  // There is no write path for ROMFS: such a handle reports 0 items written.
  return 0;
}

int ff_fseek(FF_FILE* file, int64_t offset, int whence) {
  if (fio_standin_calls.ff_fseek) return fio_standin_calls.ff_fseek(file, offset, whence);
  if (!file) return FF_E_PARAM;
  if (file->kind == FF_KIND_ROMFS) return romfs_fseek(&file->rom, static_cast<int32_t>(offset), whence);
  if (file->kind != FF_KIND_FAT) return FF_E_FS_TYPE;
  // The kit is given an absolute position, so whence is resolved here: 0 counts from the start, 1
  // from the current position, 2 from the end. In a file of 1000 bytes, offset -100 with whence 2
  // gives 900.
  int64_t base = 0;
  switch (whence) {
    case 0: break;
    case 1: {
      uint64_t pos = 0;
      if (pf_fgetpos(file->fat, &pos) != 0) return -1;
      base = static_cast<int64_t>(pos);
      break;
    }
    case 2: {
      pf_stat st{};
      if (pf_finfo(file->fat, &st) != 0) return -1;
      base = static_cast<int64_t>(st.size);
      break;
    }
    default: return -1;
  }
  const int64_t at = base + offset;
  // Checked before the cast, which would turn a negative position into a huge one: -1001 from the
  // end of 1000 bytes is refused.
  if (at < 0) return -1;
  return pf_fsetpos(file->fat, static_cast<uint64_t>(at));
}

int64_t ff_ftell(FF_FILE* file) {
  if (fio_standin_calls.ff_ftell) return fio_standin_calls.ff_ftell(file);
  if (!file) return FF_E_PARAM;
  if (file->kind == FF_KIND_ROMFS) return romfs_ftell(&file->rom);
  if (file->kind != FF_KIND_FAT) return FF_E_FS_TYPE;
  uint64_t pos = 0;
  // The position is signed in the result so that errors can be told apart as negative values.
  if (pf_fgetpos(file->fat, &pos) != 0) return -1;
  return static_cast<int64_t>(pos);
}

int ff_feof(FF_FILE* file) {
  if (!file) return FF_E_PARAM;
  if (file->kind == FF_KIND_FAT) return pf_feof(file->fat);
  if (file->kind == FF_KIND_ROMFS) return romfs_feof(&file->rom);
  return FF_E_FS_TYPE;
}

int ff_fsync(FF_FILE* file) {
  if (!file) return FF_E_PARAM;
  if (file->kind == FF_KIND_FAT) return pf_fsync(file->fat);
  if (file->kind == FF_KIND_ROMFS) return FF_E_INTERNAL;
  return FF_E_FS_TYPE;
}

namespace {
// Copies the kit's values to the common fields, so callers can read them without looking into
// st->fat.
void copy_stat(FF_STAT* st, const pf_stat& k) {
  st->size = k.size;
  st->access_date = k.access_date;
  st->time = k.mod_time;
  st->date = k.mod_date;
  st->create_time = k.create_time;
  st->create_date = k.create_date;
  st->create_fine = k.create_fine;
  st->attr = k.attr;
}
}  // namespace

int ff_fstat(const void* path, FF_STAT* st) {
  if (fio_standin_calls.ff_fstat) return fio_standin_calls.ff_fstat(path, st);
  if (!st || ff_path_empty(path)) return FF_E_PARAM;
  const int k = ff_path_kind(path, nullptr);
  if (k < 0) return k;
  // Set before the query, so kind is valid even when the lookup below fails.
  st->kind = static_cast<uint32_t>(k);
  if (k == FF_KIND_FAT) {
    const int rc = fat_fstat(path, &st->fat);
    if (rc == 0) copy_stat(st, st->fat);
    return rc;
  }
  if (k == FF_KIND_ROMFS) return romfs_fstat(path, st);
  return FF_E_FS_TYPE;
}

int ff_fstat_handle(FF_FILE* file, FF_STAT* st) {
  // A ROMFS handle is refused as a parameter error; ff_fstat with the path serves those files.
  if (!file || !st || file->kind == FF_KIND_ROMFS) return FF_E_PARAM;
  if (file->kind != FF_KIND_FAT) return FF_E_FS_TYPE;
  // Filled locally first, so a failed query leaves the caller's st unchanged.
  pf_stat k{};
  if (pf_finfo(file->fat, &k) != 0) return FF_E_INTERNAL;
  st->kind = FF_KIND_FAT;
  st->fat = k;
  copy_stat(st, k);
  return 0;
}

int ff_remove(const void* path) {
  if (fio_standin_calls.ff_remove) return fio_standin_calls.ff_remove(path);
  const int k = ff_path_kind(path, nullptr);
  if (k < 0) return k;
  if (k == FF_KIND_FAT) return fat_remove(path);
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

// Frees the drive's entries without closing the kit's files. While such an entry stays free,
// ff_fread on its old pointer gives 0 and ff_fclose gives FF_E_FS_TYPE. Fast searches on the drive
// are dropped as well.
void ff_drop_drive_handles(int drive) {
  const bool locked = lock_handles();
  for (FF_FILE& f : handles)
    if (f.kind != FF_KIND_NONE && f.drive == drive) f.kind = FF_KIND_NONE;
  unlock_handles(locked);
  fast_search_drop_drive(drive);
}

// ---- whole drives ---------------------------------------------------------

int ff_getdev(int letter, FF_DEVINFO* dev) {
  if (fio_standin_calls.ff_getdev) return fio_standin_calls.ff_getdev(letter, dev);
  if (!dev) return FF_E_PARAM;
  const int k = ff_kind_of_letter(letter);
  dev->kind = static_cast<uint32_t>(k);
  if (k == FF_KIND_FAT) {
    const int rc = pf_getdev(letter, &dev->fat);
    // On failure only kind and whatever the kit put in dev->fat are set; the common fields are not
    // filled.
    if (rc != 0) return rc;
    dev->total_clusters = dev->fat.total_clusters;
    dev->empty_clusters = dev->fat.empty_clusters;
    dev->bytes_per_sector = dev->fat.bytes_per_sector;
    dev->sectors_per_cluster = dev->fat.sectors_per_cluster;
    dev->clusters_per_group = dev->fat.clusters_per_group;
    dev->empty_cluster_groups = dev->fat.empty_cluster_groups;
    return 0;
  }
  if (k == FF_KIND_ROMFS) return romfs_getdev(letter, dev);
  return FF_E_FS_TYPE;
}

int ff_getvol(int letter, FF_VOLINFO* vol) {
  if (!vol) return FF_E_PARAM;
  const int k = ff_kind_of_letter(letter);
  vol->kind = static_cast<uint32_t>(k);
  if (k == FF_KIND_FAT) {
    const int rc = pf_get_volinfo(letter, &vol->fat);
    if (rc != 0) return rc;
    memset(vol->label, 0, sizeof vol->label);
    memcpy(vol->label, vol->fat.label, sizeof vol->fat.label);
    // The terminator goes right after the kit's label field, so a label that fills the field still
    // ends properly.
    vol->label[sizeof vol->fat.label] = 0;
    // Each cast keeps the lowest byte: a serial of 0x87654321 gives 0x21.
    vol->low[0] = static_cast<uint8_t>(vol->fat.fs_type);
    vol->low[1] = static_cast<uint8_t>(vol->fat.serial);
    vol->low[2] = static_cast<uint8_t>(vol->fat.label[0]);
    return 0;
  }
  if (k == FF_KIND_ROMFS) return romfs_get_volinfo(letter, vol);
  return FF_E_FS_TYPE;
}

int ff_get_volume_label(int letter, char* buf, uint32_t size) {
  if (!buf || size == 0) return FF_E_PARAM;
  // Any later failure thus leaves an empty string in buf.
  buf[0] = 0;
  static FF_VOLINFO vol;  // 280 bytes: kept off the caller's stack
  const int rc = ff_getvol(letter, &vol);
  if (rc != 0) return rc;
  strncpy(buf, vol.label, size - 1);
  // strncpy adds no terminator when the label is cut. With size 1 the result is an empty string.
  buf[size - 1] = 0;
  return 0;
}

int ff_set_drive_mode(int letter, int mode) {
  if (fio_standin_calls.ff_set_drive_mode) return fio_standin_calls.ff_set_drive_mode(letter, mode);
  const int k = ff_kind_of_letter(letter);
  if (k == FF_KIND_FAT) {
    sync_on_close = mode;
    // Syncing on close is done by ff_fclose, not by the kit, so the kit gets mode 0 for it. Other
    // modes go through and end the syncing.
    return pf_drvmode(letter, mode == FF_SYNC_ON_CLOSE ? 0 : static_cast<uint32_t>(mode));
  }
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

int ff_sync_drive(int letter, int mode) {
  if (fio_standin_calls.ff_sync_drive) return fio_standin_calls.ff_sync_drive(letter, mode);
  const int k = ff_kind_of_letter(letter);
  if (k == FF_KIND_FAT) return pf_sync(letter, static_cast<uint32_t>(mode));
  return k == FF_KIND_ROMFS ? FF_E_INTERNAL : FF_E_FS_TYPE;
}

// Writes a test pattern to sector 1 and reads it back. 0 when it matches, 1 when it differs,
// negative when a buffer cannot be had or a transfer fails. The drive index serves as the slot
// number.
int ff_verify_medium(int letter) {
  const int slot = drive_index(letter);
  if (slot < 0) return FF_E_PARAM;
  // The r pointers are what gets released. They start as nullptr so that the end of the function
  // can tell which buffers were obtained when a later request failed.
  void *a = nullptr, *ra = nullptr, *b = nullptr, *rb = nullptr, *keep = nullptr, *rk = nullptr;
  int rc = -1;
  if (get_align_buf(&a, &ra, 512, 32, ALIGN_BUF_POOL_GENERAL) == 0 &&
      get_align_buf(&b, &rb, 512, 32, ALIGN_BUF_POOL_GENERAL) == 0 &&
      get_align_buf(&keep, &rk, 512, 32, ALIGN_BUF_POOL_GENERAL) == 0) {
    // Sector 1 is put back afterwards: it may hold FSINFO or the exFAT
    // boot region of a volume without a partition table.
    rc = scardmgr_pread(slot, keep, 1, 1);
    // If the old contents cannot be read, nothing is written, since they could not be put back.
    if (rc >= 0) {
      uint8_t* pa = static_cast<uint8_t*>(a);
      // Pseudo-random bytes (a linear congruential sequence).
      static uint32_t seed = 0x2545f491u;
      for (int i = 0; i < 512; ++i) {
        // The seed carries over between calls, so data left by an earlier test does not match the
        // new pattern.
        seed = seed * 1103515245u + 12345u;
        // Taken from bit 16 up because the low bits of such a sequence repeat after a few steps.
        pa[i] = static_cast<uint8_t>(seed >> 16);
      }
      rc = scardmgr_pwrite(slot, a, 1, 1);
      if (rc >= 0) rc = scardmgr_pread(slot, b, 1, 1);
      if (rc >= 0) rc = memcmp(a, b, 512) != 0 ? 1 : 0;
      // Runs even when the write or the read-back failed, since the sector may already have
      // changed.
      const int back = scardmgr_pwrite(slot, keep, 1, 1);
      // A failed restore turns a good result into an error, but an earlier failure or mismatch
      // keeps its own code.
      if (rc == 0 && back < 0) rc = back;
    }
  }
  if (rk) rel_align_buf(rk, ALIGN_BUF_POOL_GENERAL);
  if (rb) rel_align_buf(rb, ALIGN_BUF_POOL_GENERAL);
  if (ra) rel_align_buf(ra, ALIGN_BUF_POOL_GENERAL);
  return rc;
}

int ff_format(int letter, const char* params) {
  if (fio_standin_calls.ff_format) return fio_standin_calls.ff_format(letter, params);
  // Leaves room for the terminator in copy: 127 characters pass, 128 do not.
  if (!params || strlen(params) >= 128) return FF_E_PARAM;
  char copy[128];
  strcpy(copy, params);
  bool udf = false;
  // Cuts the copy at its commas; params stays whole for fs_format_drive. "FAT32,udf" is seen as
  // "FAT32" and then "udf", which sets the flag. The last token has no comma and ends the loop.
  for (char* t = copy; t;) {
    char* comma = strchr(t, ',');
    if (comma) *comma = 0;
    if (strcmp(t, "udf") == 0 || strcmp(t, "UDF") == 0) udf = true;
    // "DVD-RAM", "DVD-SINGLE" and "DVD-MULTI" are known and change nothing.
    t = comma ? comma + 1 : nullptr;
  }
  if (udf) {
    // No UDF formatter: the medium is left untouched and the format fails.
    printk("UDF is not suppport, do nothing");
    return FF_E_FS_TYPE;
  }
  // Any result but 0 stops here, a mismatch (1) included, so a medium that fails the test is not
  // formatted.
  if (ff_verify_medium(letter) != 0) return -1;
  return fs_format_drive(letter, params);
}
