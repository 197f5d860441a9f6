// Support for the internal-NAND tests: a camcorder core with the DMA
// controllers, the flash I/O controller and a NAND chip model that outlives
// the boots (a power cycle keeps its contents), the NAND driver's and the
// storage layers' static state reset at every boot, and the kernel log
// captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "sim/board/nand_chip.h"
#include "sim/harness/harness.h"
#include "sim/soc/flash_io.h"

namespace nandtest {

struct BootOptions {
  bool host_init = true;  // run flash_host_init (probe) before the body
  bool expect_done = true;
  sim::Time limit = 600 * sim::kSec;
};

class Session {
 public:
  explicit Session(sim::NandGeometry g = {});
  // A session on a copy of a chip (its contents and faults).
  explicit Session(const sim::NandChip& chip);
  ~Session();
  // Boots and runs body in a task; the chip keeps its contents.
  sim::RunResult boot(const std::function<void()>& body, BootOptions opts = {});

  sim::NandChip& chip() { return *chip_; }
  sim::FlashIo& fio() { return *fio_; }
  harness::KernelRig& rig() { return *rig_; }

 private:
  std::unique_ptr<sim::NandChip> chip_;
  std::unique_ptr<harness::KernelRig> rig_;
  sim::FlashIo* fio_ = nullptr;
};

// The captured kernel log and how often text occurs in it.
std::string log();
int log_count(const std::string& text);
void clear_log();

// A geometry from a chip-table row: id, page size, pages per block, blocks
// per bank, banks.
sim::NandGeometry geometry(std::uint32_t id, std::uint32_t page, std::uint32_t ppb, std::uint32_t blocks,
                           std::uint32_t banks = 1, std::uint32_t plane_mask = 1024, bool copyback = true);

// The page geometries the translation layer is tested on: the camera's
// large-page chip and a small-page part of the chip table.
struct ChipCase {
  const char* label;
  sim::NandGeometry g;
  std::uint32_t sectors_per_page, sectors_per_block;
};
std::string case_name(const ChipCase& c);
void PrintTo(const ChipCase& c, std::ostream* os);
// HY27UF081G2A (128 MiB, 2048-byte pages, one plane) and ST01GW3A (128
// MiB, 512-byte pages; copy-back within a plane of block bit 0 and a die of
// block bits 11-12).
const ChipCase& large_page_chip();
const ChipCase& small_page_chip();

}  // namespace nandtest
