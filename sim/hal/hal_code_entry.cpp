// The HAL's code as the module the HAL partition carries behind its code
// head: the simulated boot loader loads it from the bytes in DRAM and calls
// its entry, which makes the HAL's entries callable under the identity the
// image's stubs name. The module has its own copy of the HAL's code; its
// state is in the image's data area, as on the device.
#include <cstdint>

#include "hal/hal.h"
#include "sim/core/host_code.h"

extern "C" __attribute__((visibility("default"))) void vireo_image_entry(uint32_t, uint32_t, uint32_t) {
  sim::host_code_register(HAL_CODE_IDENTITY, reinterpret_cast<const sim::HostCodeFn*>(hal_entry_code()),
                          HAL_ENTRY_COUNT);
}
