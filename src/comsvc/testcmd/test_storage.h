// The storage test commands.
//
// Only the start-up step is here yet; the test collection itself is not there yet.
#pragma once

#include <stdint.h>

int storage_test_register(void);
