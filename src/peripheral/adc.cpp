#include "src/peripheral/adc.h"

int adc_early_init(void) { return 0; }
