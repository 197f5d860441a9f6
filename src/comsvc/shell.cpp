#include "src/comsvc/shell.h"

// Start-up calls this step; until the shell exists it has nothing to do.
int shell_init(void) {
  return 0;
}

int shell_autoexec(int wait) {
  (void)wait;
  return 0;
}
