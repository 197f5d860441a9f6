#include "src/peripheral/spi.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int spi_init(void) {
  return 0;
}
