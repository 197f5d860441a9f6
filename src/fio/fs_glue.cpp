#include "src/fio/fs_glue.h"

// Start-up calls this step; until the file-system glue exists it has nothing to do.
int fs_glue_init(void) {
  return 0;
}
