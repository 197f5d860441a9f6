#include "src/peripheral/adc.h"

int adc_early_init(void) { return 0; }

int adc_init(void) { return 0; }

void adc_read_channel(uint32_t, uint32_t*) {}
