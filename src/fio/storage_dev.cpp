#include "src/fio/storage_dev.h"

// Start-up calls this step; until the storage layer exists it has nothing to do.
int storage_dev_init(void) { return 0; }
