// The DMA and graphics DMA engines.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int dma_init(void);
int gdma_init(void);
