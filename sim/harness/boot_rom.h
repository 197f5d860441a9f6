// The chip's boot ROM: at power-on (and after a chip reset) it reads the
// first 2 KiB of NAND block 0, the bootstrap partition, and runs it. When
// that is no bootstrap that checks, it tries its second place: the last
// 2 KiB of blocks 1 and 2 (the partition table's blocks, whose writers
// keep a copy of the bootstrap there), in that order. The
// bootstrap's 2 KiB hold no host code: behind its code head (kind
// bootstrap) lies the header and parameter block, and the head names the
// routine built into the chip that runs from it. The head and its CRC are
// checked as for any code image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class NandChip;
}

namespace harness {

using BootstrapFn = void (*)(const uint8_t* image);

struct BootRomImage {
  std::vector<uint8_t> bytes;  // the bootstrap's image (after the code head)
  BootstrapFn entry = nullptr;
};

// True when block 0 holds a bootstrap code head at all (a chip with boot
// images), whether or not it checks, or a second place holds one.
bool boot_rom_has_bootstrap(sim::NandChip& chip);
// Reads and checks the bootstrap: "" and *out, or why it cannot run.
std::string boot_rom_read(sim::NandChip& chip, BootRomImage* out);

}  // namespace harness
