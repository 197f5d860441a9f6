// What the boot loader does for the kernel and the HAL until it exists as
// code: finds the kernel's or the HAL's partition through the partition table in NAND, copies it out
// (the partition's good blocks in order), and "jumps" to a code image in
// DRAM: the code head and its CRC checked against the bytes there, the
// code written to an anonymous memory file and loaded from it, the entry
// looked up. The simulator's own reader of the stored formats; firmware
// code plays no part in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/harness/code_head.h"

namespace sim {
class NandChip;
}

namespace harness {

// Firmware partitions of the HAL and the kernel, and where the boot loader
// puts the kernel.
inline constexpr uint32_t kHalPart = 3;
inline constexpr uint32_t kKernelPart = 5;
inline constexpr uint32_t kKernelBase = 0xc0100000u;

struct NandPartition {
  enum class State {
    absent,      // no table, no image in the table's entry, or a placeholder
    programmed,  // the entry names an image: payload holds what the blocks hold
    damaged,     // the entry names an image the partition cannot hold or give back
  };
  State state = State::absent;
  std::vector<uint8_t> payload;
  std::string reason;  // for damaged
};

// Reads firmware partition `part` (0-11) from the chip: the table from the
// first good block of the table partition whose copy is whole (its meta
// block checks; else the first good block that reads), the partition's blocks from the
// layout stored behind the table (the built-in sizes when it does not
// check), its good blocks in order up to the entry's length. Main areas as
// stored (no correction). The HAL and the kernel are kept in two copies
// (from the partition's first block, and from its middle): the copy whose
// CRC-32 is the entry's is taken.
NandPartition read_fw_partition(sim::NandChip& chip, uint32_t part);

// A code image loaded from the bytes in DRAM.
struct LoadedCode {
  void* handle = nullptr;  // dlclose() it, then close fd
  void* entry = nullptr;
  // The memory file, kept open while the code is loaded: the loader knows
  // a loaded object by its path, and a reused descriptor number would make
  // another image's path the same.
  int fd = -1;
};

// Checks the payload at `bytes` (n bytes) as code of `kind` and loads its
// code through an anonymous memory file. "" and *out set, or the reason
// (head, CRC, the loader's own message).
std::string load_code(const uint8_t* bytes, std::size_t n, codehead::code_kind kind, LoadedCode* out);

}  // namespace harness
