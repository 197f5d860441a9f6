// The file API.
//
// The drive table, the handles and the back ends are not there yet: no drive
// can be reached, so path and drive calls fail as for a drive without a
// file system (-1; drive information: no back end, -5). Of the code-mode
// table only the value given to every task is kept. The definitions are
// weak so that a test can put a drive of its own in place.
#include "src/fio/ff.h"

#include "kernel.h"

namespace {
int all_codemode = 0;  // the mode fs_set_all_codemode gave every task
}  // namespace

__attribute__((weak)) int fs_set_all_codemode(int mode) {
  all_codemode = mode & 3;
  return 0;
}
// Tasks 1..95 have an entry; a caller that is not a task is in byte mode.
__attribute__((weak)) int fs_get_codemode(void) {
  ID id = 0;
  if (get_tid(&id) != E_OK || id <= 0 || id >= 96) return 0;
  return all_codemode;
}
__attribute__((weak)) int ff_chdir(const void*) { return -1; }
__attribute__((weak)) int ff_set_drive_mode(int, int) { return -1; }
__attribute__((weak)) int ff_sync_drive(int, int) { return -1; }

// Files: no drive can be reached yet.
__attribute__((weak)) FF_FILE* ff_fopen(const void*, const char*) { return nullptr; }
__attribute__((weak)) int ff_fclose(FF_FILE*) { return -1; }
__attribute__((weak)) uint32_t ff_fread(void*, uint32_t, uint32_t, FF_FILE*) { return 0; }
__attribute__((weak)) uint32_t ff_fwrite(const void*, uint32_t, uint32_t, FF_FILE*) { return 0; }
__attribute__((weak)) int ff_fstat(const void*, FF_STAT*) { return -1; }

// Whole drives: no back end can be reached yet.
__attribute__((weak)) int ff_getdev(int, FF_DEVINFO* dev) { return dev == nullptr ? -2 : -5; }
