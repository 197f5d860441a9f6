// The DSP microcode loader.
//
// Only the start-up step is here yet; the loader itself is not there yet.
#pragma once

#include <stdint.h>

int ucld_init(void);
