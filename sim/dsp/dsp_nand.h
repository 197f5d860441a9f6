// Puts a DSP partition payload (dsp_image.h) into a NAND chip model where
// the firmware looks for it: partition 10 ("dsp") of the firmware
// partitions, whose blocks follow from the default partition sizes, and its
// entry in the partition table (ptb) at page 0 of the first good block of
// partition 1. An existing table keeps its other entries and device
// parameters; an erased chip gets a fresh table (every entry with its
// magic, the default boot command line) and the meta block behind it.
//
// Pages are written as the flash controller writes them with ECC: main
// bytes, and per 512-byte sector the 3-byte check code in bytes 8-10 of its
// 16-byte spare section. Host-side, for test rigs and image tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {
class NandChip;
}

namespace dsp {

inline constexpr uint32_t kNandDspPart = 10;

// Byte sizes of firmware partitions 0-14, from which the layout follows:
// each partition with blocks starts right behind the ones before it.
using FwSizes = std::array<uint32_t, 15>;
// The firmware's built-in sizes.
const FwSizes& default_fw_sizes();
// The factory layout of a camcorder that carries a backup kernel: the
// default kernel partition's 6 MiB shared by pri and bak, 3 MiB each, so
// that every partition behind them keeps its blocks.
const FwSizes& backup_kernel_fw_sizes();

// First block and block count of firmware partition part on a chip of this
// block size (bytes), as the firmware lays them out (from the given sizes).
void nand_fw_partition(uint32_t block_size, uint32_t part, uint32_t& first, uint32_t& count,
                       const FwSizes& sizes = default_fw_sizes());

// "" on success, else the reason (payload too large, no good block ...).
std::string program_dsp_partition(sim::NandChip& nand, const std::vector<uint8_t>& payload);
// The same for another firmware partition (0-14; 9 is the ROMFS), with its
// table entry.
// mem_addr and flag go into the table entry as the image header has them
// (load address, flag bits: 1 not loaded at boot). The partition lies where
// `sizes` put it, and the layout stored behind the table is theirs.
std::string program_fw_partition(sim::NandChip& nand, uint32_t part, const std::vector<uint8_t>& payload,
                                 uint32_t mem_addr = 0, uint32_t flag = 0, const FwSizes& sizes = default_fw_sizes());
// The kernel command line the boot loader passes on, in its parameters in
// the partition table (as the loader's console stores it): "" on success,
// else the reason (no table, a line longer than the loader keeps).
std::string set_fw_cmdline(sim::NandChip& nand, const std::string& cmdline);

}  // namespace dsp
