#include "src/comsvc/fault.h"

// Start-up calls this step; until the diagnostics exists it has nothing to do.
int fault_trap_init(void) { return 0; }

int wdt_init(void) { return 0; }
