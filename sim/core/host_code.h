// Code images that stand for host code.
//
// A code image the simulated machine runs (the HAL image, later the boot
// images) holds, at each entry point, a stub of four words instead of ARM
// instructions: {kHostCodeMarker, identity, index, 0}. Calling that address
// (arch_call_code) translates it as an instruction fetch, reads the stub
// through the bus and calls entry `index` of the host code registered under
// `identity`. So an image only runs when its bytes are intact and name code
// that exists: a corrupt or foreign image fails as it would on the device
// (undefined instruction), and an unmapped address is a prefetch abort.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// A permanently undefined ARM instruction: what the core would make of a
// stub if it really executed it.
constexpr uint32_t kHostCodeMarker = 0xe7f000f0u;
constexpr uint32_t kHostCodeStubBytes = 16;

// An entry of host code: four argument words in, one result word out.
using HostCodeFn = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t);

// Registers (or replaces) the entries of one identity; the table must live
// as long as the program.
void host_code_register(uint32_t identity, const HostCodeFn* entries, std::size_t count);
// The entry, or nullptr when the identity or index is unknown.
HostCodeFn host_code_find(uint32_t identity, uint32_t index);

}  // namespace sim
