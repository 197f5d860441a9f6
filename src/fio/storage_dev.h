// The storage device bring-up.
//
// Only the start-up step is here yet; the storage layer itself is not there yet.
#pragma once

#include <stdint.h>

int storage_dev_init(void);
int ff_drive_table_init(void);
