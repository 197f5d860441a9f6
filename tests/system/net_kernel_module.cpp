// A stand-in kernel for the network boot journey: its entry reads the
// boot tags the boot loader handed over (r2) and tells on the console what
// it found (machine type, ramdisk start and size, command line), then
// stops the core.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "src/arch/arch.h"

namespace {

constexpr std::uint32_t kUart = 0x70005000u, kLsr = kUart + 0x14, kTxEmpty = 1u << 5, kAllSent = 1u << 6;

std::uint32_t word(std::uint32_t bus) {
  const auto* p = static_cast<const std::uint8_t*>(dram_ptr(bus));
  if (!p) return 0;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void put(const char* s) {
  for (; *s; ++s) {
    for (int n = 0; n < 100000 && !(reg_read32(kLsr) & kTxEmpty); ++n) {
    }
    reg_write32(kUart, static_cast<std::uint8_t>(*s));
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void vireo_image_entry(std::uint32_t, std::uint32_t r1,
                                                                         std::uint32_t r2) {
  std::uint32_t initrd = 0, initrd_size = 0;
  const char* cmdline = "";
  for (std::uint32_t p = r2, n = 0; n < 32 && word(p) != 0; ++n) {
    const std::uint32_t size = word(p), tag = word(p + 4);
    if (tag == 0x54420005u) {
      initrd = word(p + 8);
      initrd_size = word(p + 12);
    }
    if (tag == 0x54410009u && dram_ptr(p + 8)) cmdline = static_cast<const char*>(dram_ptr(p + 8));
    p += 4 * size;
  }
  char line[512];
  std::snprintf(line, sizeof line, "\r\nnetkernel: machine %#x, ramdisk %#x size %u, cmdline \"%.300s\"\r\n", r1,
                initrd, initrd_size, cmdline);
  put(line);
  // Everything out on the line before the core stops.
  for (int n = 0; n < 1000000 && !(reg_read32(kLsr) & kAllSent); ++n) {
  }
  arch_halt();
}
