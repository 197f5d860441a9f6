#include "src/iav/ucld.h"

// Start-up calls this step; until the loader exists it has nothing to do.
int ucld_init(void) { return 0; }
