#include "src/peripheral/dma.h"

// Start-up calls this step; until the driver exists it has nothing to do.
int dma_init(void) {
  return 0;
}

int gdma_init(void) {
  return 0;
}
