// The FAT kit forwarders (see fat_fwd.h).
#include "src/fio/fs/fat_fwd.h"

#include "src/fio/fs/ff.h"

namespace {

// Evaluated afresh on each forwarded call, so the mode that counts is that of the task making the
// call. Only 1 selects UTF-16; the other values that fs_set_codemode can store (0, 2 and 3) take
// the byte path.
bool wide() { return fs_get_codemode() == 1; }
// The casts convert nothing: a path must already be in the form its task's code mode names.
const char* b(const void* p) { return static_cast<const char*>(p); }
const uint16_t* w(const void* p) { return static_cast<const uint16_t*>(p); }

}  // namespace

pf_file* fat_fopen(const void* path, const char* mode) {
  return wide() ? pf_fopen_w(w(path), mode) : pf_fopen(b(path), mode);
}
int fat_chdir(const void* path) { return wide() ? pf_chdir_w(w(path)) : pf_chdir(b(path)); }
int fat_remove(const void* path) { return wide() ? pf_remove_w(w(path)) : pf_remove(b(path)); }
int fat_rename(const void* path, const void* new_name) {
  // One mode covers both strings, so a byte path cannot be paired with a UTF-16 new name.
  return wide() ? pf_rename_w(w(path), w(new_name)) : pf_rename(b(path), b(new_name));
}
int fat_move(const void* path, const void* new_path) {
  return wide() ? pf_move_w(w(path), w(new_path)) : pf_move(b(path), b(new_path));
}
int fat_mkdir(const void* path) { return wide() ? pf_mkdir_w(w(path)) : pf_mkdir(b(path)); }
int fat_rmdir(const void* path) { return wide() ? pf_rmdir_w(w(path)) : pf_rmdir(b(path)); }
int fat_fstat(const void* path, pf_stat* st) { return wide() ? pf_fstat_w(w(path), st) : pf_fstat(b(path), st); }
int fat_chmod_path(const void* path, uint32_t attr) {
  // The kit takes an 8-bit attribute, so higher bits are dropped: 0x120 arrives as 0x20.
  const uint8_t a = static_cast<uint8_t>(attr & 0xff);
  return wide() ? pf_chmod_w(w(path), a) : pf_chmod(b(path), a);
}
int fat_getattr(const void* path, uint8_t* attr) {
  return wide() ? pf_getattr_w(w(path), attr) : pf_getattr(b(path), attr);
}
int fat_cleandir(const void* dir, const void* pattern, uint32_t attr_mask, uint32_t* count) {
  // The mask goes on at its full 32 bits here, unlike in fat_fsfirst.
  return wide() ? pf_cleandir_w(w(dir), w(pattern), attr_mask, count)
                : pf_cleandir(b(dir), b(pattern), attr_mask, count);
}
int fat_deletedir(const void* path) { return wide() ? pf_deletedir_w(w(path)) : pf_deletedir(b(path)); }
int fat_fsfirst(const void* pattern, uint32_t attr_mask, pf_dta* dta) {
  const uint8_t m = static_cast<uint8_t>(attr_mask & 0xff);
  return wide() ? pf_find_first_w(w(pattern), m, dta) : pf_find_first(b(pattern), m, dta);
}
// The search continues from dta and takes no path, so the code mode plays no part here.
int fat_fsnext(pf_dta* dta) { return pf_find_next(dta); }
int fat_fsearch(const void* path, const void* text, uint32_t start, uint32_t attr_mask, pf_dta* dta) {
  return wide() ? pf_fsearch_w(w(path), w(text), start, attr_mask, dta)
                : pf_fsearch(b(path), b(text), start, attr_mask, dta);
}
int fat_chmod(pf_dta* dta, uint32_t mask, uint32_t attr) {
  // Works on the entry held in dta; both mask and attr are cut to their low 8 bits.
  return pf_chmod_dta(dta, static_cast<uint8_t>(mask), static_cast<uint8_t>(attr & 0xff));
}
int fat_cinsert(const void* path, uint32_t index, uint32_t count) {
  return wide() ? pf_cinsert_w(w(path), index, count) : pf_cinsert(b(path), index, count);
}
int fat_cdelete(const void* path, uint32_t index, uint32_t count) {
  return wide() ? pf_cdelete_w(w(path), index, count) : pf_cdelete(b(path), index, count);
}
int fat_divide(const void* path, const void* new_path, uint64_t offset) {
  // The kit's last argument is fixed at 0, so callers of this forwarder cannot choose it.
  return wide() ? pf_divide_w(w(path), w(new_path), offset, 0) : pf_divide(b(path), b(new_path), offset, 0);
}
int fat_combine(const void* path, const void* other) {
  return wide() ? pf_combine_w(w(path), w(other)) : pf_combine(b(path), b(other));
}
