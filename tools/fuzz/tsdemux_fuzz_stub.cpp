// What the libFuzzer build of the TS demuxer links besides its parse and
// feeding, the H.264 readers, the stream and feeding helpers: a DRAM of
// 1 MiB from bus address 0xc0000000 for the target's decode rings, and the
// image pipeline's decode FIFO, which the target's streams never reach.
#include <cstdint>

#include "src/arch/arch.h"

namespace {
alignas(64) uint8_t g_dram[1u << 20];
constexpr uint32_t kBase = 0xc0000000u;
}  // namespace

void* dram_ptr(uint32_t bus) { return bus >= kBase && bus - kBase < sizeof g_dram ? g_dram + (bus - kBase) : nullptr; }
uint32_t dram_bus(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return b >= g_dram && b < g_dram + sizeof g_dram ? kBase + static_cast<uint32_t>(b - g_dram) : 0;
}
void dec_fifo_set_end(uint32_t) {}
