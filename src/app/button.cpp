#include "src/app/button.h"

// Start-up calls this step; until the button module exists it has nothing to do.
int button_task_init(void) { return 0; }
