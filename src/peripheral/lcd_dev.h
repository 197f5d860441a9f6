// The LCD device table.
//
// Only the start-up step is here yet; the table itself is not there yet.
#pragma once

#include <stdint.h>

int lcd_dev_reset(void);
