// ADC sampling.
//
// Only the early start-up step is here yet; the sampling itself is not there
// yet.
#pragma once

#include <stdint.h>

// The early ADC step of the peripheral start-up: it has nothing to do.
int adc_early_init(void);
