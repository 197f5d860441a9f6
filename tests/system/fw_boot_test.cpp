// The kernel and the HAL booted from their NAND partitions: a chip as the
// factory leaves it runs the kernel programmed into it (not the build's
// file) and the HAL code of its HAL partition (not the code built into the
// simulator); a kernel partition that does not check stops the boot at the
// kernel's entry with an undefined instruction, however it is damaged, and
// a HAL partition that does not check leaves no HAL code, so the kernel
// stops at its first HAL call; both boot again once mended.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hal/hal.h"
#include "sim/board/nand_chip.h"
#include "sim/core/host_code.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/hal/hal_host.h"
#include "sim/harness/camcorder.h"
#include "sim/harness/nand_boot.h"
#include "sim/program/state_dir.h"
#include "tests/support/param_name.h"
#include "tests/system/system_util.h"
#include "tools/fwimg.h"

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string scratch(const std::string& name) { return systest::scratch("vireo_fwboot_", name); }

constexpr const char* kStarted = "Kernel command line: ";

// A NAND image file as the factory programs it: kernel, DSP and ROMFS.
class NandKernel : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef VIREO_SANITIZE
    GTEST_SKIP() << "the sanitizer build's kernel image module is larger than the kernel partition: "
                    "its kernel.bin is a placeholder and its camcorders run the build's file";
#endif
    // The kernel's code payload as it is before compression, so that the
    // damage below hits the code head and the code themselves.
    kernel_ = fwimg::gunzip(read_file(VIREO_KERNEL_PARTITION));
    ASSERT_GT(kernel_.size(), 64u) << VIREO_KERNEL_PARTITION << " does not inflate";
    nand_ = scratch("nand.img");
    unlink(nand_.c_str());
    ASSERT_EQ(
        simprog::create_nand_image(nand_, read_file(VIREO_DSP_PARTITION), read_file(VIREO_ROMFS_PARTITION), kernel_),
        "");
  }
  void TearDown() override {
    if (!nand_.empty()) unlink(nand_.c_str());
  }

  harness::CamcorderOptions options() const {
    harness::CamcorderOptions o;
    o.nand_image = nand_;
    return o;
  }

  std::vector<std::uint8_t> kernel_;
  std::string nand_;
};

TEST_F(NandKernel, FactoryProgrammedChipRunsItsKernel) {
  // An erased chip: the build's kernel image file.
  {
    harness::Camcorder cam;
    ASSERT_TRUE(cam.power_on()) << cam.load_error();
    EXPECT_FALSE(cam.kernel_from_nand());
    EXPECT_TRUE(cam.wait_for(kStarted, 5 * sim::kSec)) << cam.transcript();
  }
  harness::Camcorder cam(options());
  // The partition as the boot reads it is the build's kernel partition.
  const harness::NandPartition p = harness::read_fw_partition(cam.nand(), harness::kKernelPart);
  EXPECT_EQ(p.state, harness::NandPartition::State::programmed);
  EXPECT_TRUE(p.payload == kernel_);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.kernel_from_nand());
  EXPECT_EQ(cam.boot_error(), "");
  ASSERT_TRUE(cam.wait_for("Host control manager ready\r\n", 20 * sim::kSec)) << cam.transcript();
  // The DRAM holds the partition at the kernel's place.
  const auto* dram = static_cast<const std::uint8_t*>(cam.machine().dram().to_ptr(harness::kKernelBase, 64));
  EXPECT_TRUE(std::equal(dram, dram + 64, kernel_.begin()));
  // Again after a power cut: a fresh copy, the same start-up.
  cam.power_cut();
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.wait_for(kStarted, 5 * sim::kSec)) << cam.transcript();
}

// The build's kernel partition as stored (compressed, with the image's gzip
// flag) is inflated to the kernel's place.
TEST_F(NandKernel, CompressedPartitionIsInflatedToTheKernelsPlace) {
  const std::vector<std::uint8_t> stored = read_file(VIREO_KERNEL_PARTITION);
  ASSERT_LT(stored.size(), kernel_.size());
  unlink(nand_.c_str());
  ASSERT_EQ(simprog::create_nand_image(nand_, read_file(VIREO_DSP_PARTITION), read_file(VIREO_ROMFS_PARTITION), stored),
            "");
  harness::Camcorder cam(options());
  const harness::NandPartition p = harness::read_fw_partition(cam.nand(), harness::kKernelPart);
  EXPECT_TRUE(p.payload == stored);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_EQ(cam.boot_error(), "");
  ASSERT_TRUE(cam.wait_for(kStarted, 5 * sim::kSec)) << cam.transcript();
  const auto* dram = static_cast<const std::uint8_t*>(cam.machine().dram().to_ptr(harness::kKernelBase, 64));
  EXPECT_TRUE(std::equal(dram, dram + 64, kernel_.begin()));
}

// One kind of damage: a byte of the payload (from its end when negative)
// or the table entry's length made longer than the partition.
struct DamageCase {
  const char* name;
  long offset;        // payload byte flipped (xor 0xff)
  bool table_length;  // instead: the entry's length set to 0x610000
  const char* reason;
};
std::string case_name(const DamageCase& c) { return c.name; }
VIREO_PARAM_PRINTER(DamageCase)

constexpr DamageCase kDamage[] = {
    {"byte_in_the_code", 400000, false, "CRC mismatch"},
    {"last_byte", -1, false, "CRC mismatch"},
    {"head_magic", 1, false, "no code head"},
    {"head_kind", 8, false, "code of another kind"},
    {"head_crc", 25, false, "CRC mismatch"},
    {"head_total_size", 21, false, "total size"},
    {"entry_name", 33, false, "no entry"},
    {"table_length", 0, true, "longer than the partition"},
};

class NandKernelDamage : public NandKernel, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(NandKernelDamage, StopsTheBootAtTheEntryUntilMended) {
  const DamageCase& c = GetParam();
  harness::Camcorder cam(options());
  sim::NandChip& chip = cam.nand();
  const std::uint32_t ps = chip.geometry().page_size, bs = ps * chip.geometry().pages_per_block;
  std::uint8_t* byte = nullptr;
  std::uint8_t good = 0, bad = 0;
  if (c.table_length) {
    // Entry 5 of the table in page 0 of block 1 (the table's first block).
    byte = chip.record(1, 0) + 28 * harness::kKernelPart + 14;
    good = *byte;
    bad = 0x61;
  } else {
    std::uint32_t first = 0, count = 0;
    dsp::nand_fw_partition(bs, harness::kKernelPart, first, count);
    const std::size_t at = c.offset < 0 ? kernel_.size() - std::size_t(-c.offset) : std::size_t(c.offset);
    ASSERT_LT(at, kernel_.size());
    byte = chip.record(first + std::uint32_t(at / bs), std::uint32_t(at % bs / ps)) + at % ps;
    good = *byte;
    bad = good ^ 0xff;
  }
  *byte = bad;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.kernel_from_nand());
  EXPECT_EQ(cam.run_for(2 * sim::kSec), sim::RunResult::Halted);
  EXPECT_EQ(cam.boot_error().find("undefined instruction at 0xc0100000: kernel partition, "), 0u) << cam.boot_error();
  EXPECT_NE(cam.boot_error().find(c.reason), std::string::npos) << cam.boot_error();
  EXPECT_EQ(cam.transcript().find(kStarted), std::string::npos) << cam.transcript();
  // Mended, the same camcorder boots.
  *byte = good;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_EQ(cam.boot_error(), "");
  EXPECT_TRUE(cam.wait_for(kStarted, 5 * sim::kSec)) << cam.transcript();
}

INSTANTIATE_TEST_SUITE_P(FwBoot, NandKernelDamage, ::testing::ValuesIn(kDamage), vtest::CaseName());

// A chip as the factory leaves it with the HAL partition too.
class NandHal : public NandKernel {
 protected:
  void SetUp() override {
    hal_ = read_file(VIREO_HAL_PARTITION);
    ASSERT_GT(hal_.size(), hal_host::kCodeHeadOffset + 64u) << VIREO_HAL_PARTITION;
    nand_ = scratch("nand_hal.img");
    unlink(nand_.c_str());
    ASSERT_EQ(
        simprog::create_nand_image(nand_, read_file(VIREO_DSP_PARTITION), read_file(VIREO_ROMFS_PARTITION), {}, hal_),
        "");
  }
  std::vector<std::uint8_t> hal_;
};

// The HAL code the image's stubs reach is the built-in one.
bool builtin_hal_code() {
  return sim::host_code_find(HAL_CODE_IDENTITY, 0) == reinterpret_cast<sim::HostCodeFn>(hal_entry_code()[0]);
}

TEST_F(NandHal, FactoryProgrammedChipRunsItsHalCode) {
  harness::Camcorder cam(options());
  const harness::NandPartition p = harness::read_fw_partition(cam.nand(), harness::kHalPart);
  EXPECT_EQ(p.state, harness::NandPartition::State::programmed);
  EXPECT_TRUE(p.payload == hal_);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.hal_from_nand());
  EXPECT_EQ(cam.boot_error(), "");
  ASSERT_TRUE(cam.wait_for("Host control manager ready\r\n", 20 * sim::kSec)) << cam.transcript();
  EXPECT_NE(sim::host_code_find(HAL_CODE_IDENTITY, 0), nullptr);
  EXPECT_FALSE(builtin_hal_code()) << "the stubs reach the partition's code";
  // DRAM holds the partition at the HAL's place (the data area is the
  // HAL's own by now), the image's length in its header.
  const auto* dram =
      static_cast<const std::uint8_t*>(cam.machine().dram().to_ptr(HAL_LOAD_ADDR, std::uint32_t(hal_.size())));
  EXPECT_TRUE(std::equal(dram + 0x10, dram + HAL_DATA_OFFSET, hal_.begin() + 0x10));
  EXPECT_TRUE(std::equal(dram + HAL_IMAGE_SIZE, dram + hal_.size(), hal_.begin() + HAL_IMAGE_SIZE));
  EXPECT_EQ(dram[HAL_HDR_LENGTH] | dram[HAL_HDR_LENGTH + 1] << 8 | dram[HAL_HDR_LENGTH + 2] << 16, HAL_IMAGE_SIZE);
  cam.power_cut();
  EXPECT_TRUE(builtin_hal_code()) << "the module's code is not called once it is gone";
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.wait_for(kStarted, 5 * sim::kSec)) << cam.transcript();
}

constexpr DamageCase kHalDamage[] = {
    {"byte_in_the_code", 0x9f80 + 8000, false, "CRC mismatch"},
    {"last_byte", -1, false, "CRC mismatch"},
    {"head_magic", 0x9f40 + 1, false, "no code head"},
    {"head_kind", 0x9f40 + 8, false, "code of another kind"},
    {"entry_name", 0x9f40 + 33, false, "no entry"},
};

class NandHalDamage : public NandHal, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(NandHalDamage, StopsTheKernelAtItsFirstHalCallUntilMended) {
  const DamageCase& c = GetParam();
  harness::Camcorder cam(options());
  sim::NandChip& chip = cam.nand();
  const std::uint32_t ps = chip.geometry().page_size, bs = ps * chip.geometry().pages_per_block;
  std::uint32_t first = 0, count = 0;
  dsp::nand_fw_partition(bs, harness::kHalPart, first, count);
  const std::size_t at = c.offset < 0 ? hal_.size() - std::size_t(-c.offset) : std::size_t(c.offset);
  ASSERT_LT(at, hal_.size());
  std::uint8_t* byte = chip.record(first + std::uint32_t(at / bs), std::uint32_t(at % bs / ps)) + at % ps;
  const std::uint8_t good = *byte;
  *byte = good ^ 0xff;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.hal_from_nand());
  EXPECT_EQ(sim::host_code_find(HAL_CODE_IDENTITY, 0), nullptr) << "no HAL code is callable";
  EXPECT_EQ(cam.run_for(3 * sim::kSec), sim::RunResult::Halted);
  EXPECT_EQ(cam.boot_error().find("HAL partition, "), 0u) << cam.boot_error();
  EXPECT_NE(cam.boot_error().find(c.reason), std::string::npos) << cam.boot_error();
  EXPECT_EQ(cam.transcript().find("Host control manager ready"), std::string::npos) << cam.transcript();
  *byte = good;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_EQ(cam.boot_error(), "");
  EXPECT_TRUE(cam.wait_for("Host control manager ready\r\n", 20 * sim::kSec)) << cam.transcript();
}

INSTANTIATE_TEST_SUITE_P(FwBoot, NandHalDamage, ::testing::ValuesIn(kHalDamage), vtest::CaseName());

}  // namespace
