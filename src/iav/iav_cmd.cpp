#include "src/iav/iav_cmd.h"

// Start-up calls this step; until the command queue exists it has nothing to do.
int iav_cmd_cb_run(uint32_t code, uint32_t p1, uint32_t p2) {
  (void)code;
  (void)p1;
  (void)p2;
  return 0;
}
