// The HAL's code: one function per entry, each taking four argument words
// and returning one result word. The image's entry table points at them;
// nothing in the kernel links against this.
#pragma once

#include <stdint.h>

#include "hal/hal_image.h"

typedef uint32_t (*hal_entry_fn)(uint32_t, uint32_t, uint32_t, uint32_t);

/* The code of entries 0 .. HAL_ENTRY_COUNT - 1, in entry order. */
const hal_entry_fn* hal_entry_code(void);
