// The SPI masters and slave port.
//
// Only the start-up step is here yet; the driver itself is not there yet.
#pragma once

#include <stdint.h>

int spi_init(void);
