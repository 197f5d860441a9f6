#include "src/comsvc/testcmd/test_storage.h"

// Start-up calls this step; until the test collection exists it has nothing to do.
int storage_test_register(void) { return 0; }
