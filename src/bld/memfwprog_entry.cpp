// The flash programmer image's entry as a host starts it at 0xc0100000.
#include <stdint.h>

#include "src/bld/bld.h"

extern "C" __attribute__((visibility("default"))) void vireo_image_entry(uint32_t r0, uint32_t r1, uint32_t r2) {
  (void)r0;
  (void)r1;
  (void)r2;
  memfwprog_reset();
}
