// The kernel image's entry as the simulated boot loader starts it: the
// reset entry with the boot loader's three argument registers.
#include <stdint.h>

#include "src/init/startup.h"

extern "C" __attribute__((visibility("default"))) void vireo_image_entry(uint32_t r0, uint32_t r1, uint32_t r2) {
  kernel_reset(r0, r1, r2);
}
