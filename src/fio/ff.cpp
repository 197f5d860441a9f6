// The file API.
//
// The drive table, the handles and the back ends are not there yet: no drive
// can be reached, so path and drive calls fail as for a drive without a
// file system (-1), and the code-mode table, which nothing reads yet, is not
// kept. The definitions are weak so that a test can put a drive of its own
// in place.
#include "src/fio/ff.h"

__attribute__((weak)) int fs_set_all_codemode(int) { return 0; }
__attribute__((weak)) int ff_chdir(const void*) { return -1; }
__attribute__((weak)) int ff_set_drive_mode(int, int) { return -1; }
__attribute__((weak)) int ff_sync_drive(int, int) { return -1; }

// Files: no drive can be reached yet.
__attribute__((weak)) FF_FILE* ff_fopen(const void*, const char*) { return nullptr; }
__attribute__((weak)) int ff_fclose(FF_FILE*) { return -1; }
__attribute__((weak)) uint32_t ff_fread(void*, uint32_t, uint32_t, FF_FILE*) { return 0; }
__attribute__((weak)) uint32_t ff_fwrite(const void*, uint32_t, uint32_t, FF_FILE*) { return 0; }
__attribute__((weak)) int ff_fstat(const void*, FF_STAT*) { return -1; }
