// The boot loader image's entry as the bootstrap starts it at 0xc0000000.
#include <stdint.h>

#include "src/bld/bld.h"

extern "C" __attribute__((visibility("default"))) void vireo_image_entry(uint32_t r0, uint32_t r1, uint32_t r2) {
  (void)r0;
  (void)r1;
  (void)r2;
  bld_reset();
}
