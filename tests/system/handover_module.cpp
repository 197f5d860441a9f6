// A stand-in kernel for the boot chain tests: its entry keeps the three
// hand-over registers where the test reads them (the last 16 bytes of
// DRAM: r0, r1, r2, a marker) and stops the core.
#include <cstdint>
#include <cstring>

#include "src/arch/arch.h"

extern "C" __attribute__((visibility("default"))) void vireo_image_entry(std::uint32_t r0, std::uint32_t r1,
                                                                         std::uint32_t r2) {
  const std::uint32_t words[4] = {r0, r1, r2, 0x4b454e4eu};
  std::memcpy(dram_ptr(DRAM_BASE + DRAM_SIZE - 16), words, sizeof words);
  arch_halt();
}
