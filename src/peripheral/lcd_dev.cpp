#include "src/peripheral/lcd_dev.h"

// Start-up calls this step; until the table exists it has nothing to do.
int lcd_dev_reset(void) {
  return 0;
}
