// The file-system start-up and drive state.
//
// Only the start-up step is here yet; the file-system glue itself is not there yet.
#pragma once

#include <stdint.h>

int fs_glue_init(void);
