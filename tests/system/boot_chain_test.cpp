// Power-on through the boot chain: the boot ROM runs the bootstrap of NAND
// block 0, which loads the boot loader, which loads the HAL and the kernel
// from their partitions and starts the kernel; the console shows each
// stage in order. A key within 50 ms stops at the boot loader's prompt; a
// damaged kernel partition is refused with a clear message and the backup
// kernel (when the chip carries one) or the console comes up; the kernel
// gets r0 = 0, r1 = 0x4c7 and a tag list; a hot-boot request left in DRAM
// by the kernel is honoured after the chip reset; blank device parameters
// are repaired in the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "hal/hal_image.h"
#include "sim/board/nand_chip.h"
#include "sim/dsp/dsp_nand.h"
#include "sim/harness/camcorder.h"
#include "sim/harness/code_head.h"
#include "sim/program/state_dir.h"
#include "sim/soc/flash_io.h"
#include "sim/soc/uart.h"
#include "tests/support/shell_out.h"
#include "tests/system/system_util.h"

#include <zlib.h>

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::string scratch(const std::string& name) { return systest::scratch("vireo_bootchain_", name); }

constexpr const char* kKernelStarted = "Kernel command line: demoapp=advthm demoapp=disp_dual lcd=a030dn01";
constexpr const char* kBldPrompt = "tesboot> ";
constexpr const char* kShellPrompt = "a:\\> ";
constexpr const char* kBldStart = "\x1b[4l\r\n";
constexpr std::uint32_t kPri = 5;

std::uint32_t rd32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

class BootChain : public ::testing::Test {
 protected:
  // Whether the test runs the build's kernel from its partition.
  virtual bool real_kernel() const { return true; }
  void SetUp() override {
#ifdef VIREO_SANITIZE
    if (real_kernel())
      GTEST_SKIP() << "the sanitizer build's kernel image module is larger than the kernel partition: "
                      "its factory chip carries no boot images";
    GTEST_SKIP() << "the sanitizer build's boot loader image module is larger than the bld partition: "
                    "its bld.bin is a placeholder";
#endif
    nand_ = scratch("nand.img");
    kernel_ = read_file(VIREO_KERNEL_PARTITION);
    ASSERT_GT(kernel_.size(), 64u);
    if (real_kernel()) program(kernel_);
  }
  void TearDown() override {
    if (!nand_.empty()) unlink(nand_.c_str());
  }
  void program(const std::vector<std::uint8_t>& kernel, bool backup_kernel = false) {
    unlink(nand_.c_str());
    ASSERT_EQ(simprog::create_nand_image(nand_, read_file(VIREO_DSP_PARTITION), read_file(VIREO_ROMFS_PARTITION),
                                         kernel, read_file(VIREO_HAL_PARTITION), read_file(VIREO_BST_PARTITION),
                                         read_file(VIREO_BLD_PARTITION), backup_kernel),
              "");
  }
  harness::CamcorderOptions options() const {
    harness::CamcorderOptions o;
    o.nand_image = nand_;
    if (std::getenv("VIREO_BOOT_ECHO")) o.console = [](char c) { std::fputc(c, stderr); };
    return o;
  }

 public:
  std::size_t kernel_size() const { return kernel_.size(); }
  // Byte `at` of the kernel partition's payload, as stored.
  std::uint8_t* kernel_byte(harness::Camcorder& cam, std::size_t at) {
    sim::NandChip& chip = cam.nand();
    const std::uint32_t ps = chip.geometry().page_size, bs = ps * chip.geometry().pages_per_block;
    std::uint32_t first = 0, count = 0;
    dsp::nand_fw_partition(bs, kPri, first, count);
    return chip.record(first + std::uint32_t(at / bs), std::uint32_t(at % bs / ps)) + at % ps;
  }

 protected:
  std::string nand_;
  std::vector<std::uint8_t> kernel_;
};

TEST_F(BootChain, PowerOnReachesTheShellThroughTheBootImages) {
  harness::Camcorder cam(options());
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.booted_by_chain());
  ASSERT_TRUE(cam.wait_for(kShellPrompt, 20 * sim::kSec)) << cam.boot_error() << "\n"
                                                          << cam.machine().last_report() << "\n"
                                                          << cam.transcript();
  const std::string& t = cam.transcript();
  // The boot loader's console set-up first, then the kernel's log; the
  // boot loader's own console (banner, prompt) never came up.
  EXPECT_EQ(t.find(kBldStart), 0u) << t.substr(0, 64);
  EXPECT_LT(t.find(kBldStart), t.find(kKernelStarted));
  EXPECT_EQ(t.find(kBldPrompt), std::string::npos);
  EXPECT_TRUE(cam.kernel_from_nand());
  EXPECT_TRUE(cam.hal_from_nand());
  EXPECT_EQ(cam.boot_error(), "");
  // Two loaders initialised the HAL: the boot loader's init relocated the
  // 27 words for 0xfee00000, the kernel's left them (and the kernel runs on them).
  for (uint32_t i = 0; i < HAL_RELOC_WORDS; ++i) {
    uint32_t w = 0;
    ASSERT_TRUE(cam.machine().peek(HAL_LOAD_ADDR + HAL_RELOC_OFFSET + 4 + 4 * i, 4, w));
    EXPECT_EQ(w, HAL_MAP_BASE + hal_reloc_offsets[i]) << "word " << i;
  }
}

TEST_F(BootChain, KeyWithin50msStopsAtTheBootLoadersPrompt) {
  harness::Camcorder cam(options());
  // A terminal without flow control: the boot loader does not raise RTS.
  cam.console_uart().set_input_flow_control(false);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  cam.type("\r");
  ASSERT_TRUE(cam.wait_for(kBldPrompt, 5 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  // The clocks as the HAL reads them: the core PLL (264 MHz raw, the ARM's
  // source), the idsp PLL as reset, the DRAM PLL as the bootstrap set it.
  for (const char* line :
       {"arm freq:  264000000\r\n", "idsp freq: 24000000\r\n", "core freq: 132000000\r\n", "dram freq: 336000000\r\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  EXPECT_EQ(t.find("Kernel command line"), std::string::npos);
  // The console's boot command starts the kernel, with progress messages.
  const std::size_t from = t.size();
  cam.type("boot\r");
  ASSERT_TRUE(cam.wait_for(kKernelStarted, 10 * sim::kSec, from)) << cam.transcript().substr(from);
  const std::string after = cam.transcript().substr(from);
  // The kernel partition is compressed: read to the staging area, then
  // inflated to the kernel's place.
  EXPECT_NE(after.find("loading pri to 0xc7000000\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("decompressing pri to c0100000 ... done\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("jumping to 0xc0100000 ...\r\n"), std::string::npos) << after;
}

TEST_F(BootChain, KeyAfter50msDoesNotStopTheBoot) {
  harness::Camcorder cam(options());
  cam.console_uart().set_input_flow_control(false);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  // The boot loader's wait starts once it has loaded the HAL; a key well
  // after its 50 ms reaches the kernel instead.
  ASSERT_TRUE(cam.wait_for(kBldStart, sim::kSec));
  (void)cam.run_for(300 * sim::kMs);
  cam.type("\r");
  ASSERT_TRUE(cam.wait_for(kShellPrompt, 20 * sim::kSec)) << cam.transcript();
  EXPECT_EQ(cam.transcript().find(kBldPrompt), std::string::npos);
}

// Damage of the kernel partition or its table entry: the kernel is not
// started, the boot loader says why and its console comes up.
struct Damage {
  const char* name;
  long offset;          // payload byte flipped (xor 0xff), from the end when negative
  int entry_field;      // or: a table entry word changed (-1: none)
  std::uint32_t value;  // its new value
  const char* message;
};

// Damages the primary kernel's partition or table entry as d says, in the
// chip as the flash controller would have written it (a table sector's
// check code follows it); the returned function mends it again.
std::function<void()> damage_kernel(BootChain& f, harness::Camcorder& cam, const Damage& d) {
  // The table in page 0 of block 1.
  std::uint8_t* table = cam.nand().record(1, 0);
  const std::uint32_t ps = cam.nand().geometry().page_size;
  const auto reseal = [table, ps] {
    const std::uint32_t sector = (28 * kPri) / 512;
    sim::flash_ecc512(table + 512 * sector, table + ps + 16 * sector + 8);
  };
  if (d.entry_field >= 0) {
    std::uint8_t* word = table + 28 * kPri + 4 * d.entry_field;
    std::array<std::uint8_t, 4> saved{};
    std::memcpy(saved.data(), word, 4);
    for (int i = 0; i < 4; ++i) word[i] = static_cast<std::uint8_t>(d.value >> (8 * i));
    reseal();
    return [word, saved, reseal] {
      std::memcpy(word, saved.data(), 4);
      reseal();
    };
  }
  const std::size_t size = f.kernel_size();
  const std::size_t at = d.offset < 0 ? size - std::size_t(-d.offset) : std::size_t(d.offset);
  std::uint8_t* byte = f.kernel_byte(cam, at);
  const std::uint8_t good = *byte;
  *byte = good ^ 0xff;
  return [byte, good] { *byte = good; };
}

class BootChainDamage : public BootChain, public ::testing::WithParamInterface<Damage> {};

TEST_P(BootChainDamage, KernelIsRefusedAndTheConsoleComesUp) {
  const Damage& d = GetParam();
  harness::Camcorder cam(options());
  const std::function<void()> mend = damage_kernel(*this, cam, d);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for(kBldPrompt, 10 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  EXPECT_NE(t.find(d.message), std::string::npos) << t;
  if (d.entry_field != 6) {
    EXPECT_NE(t.find("pri - load_partition() failed!\r\n"), std::string::npos) << t;
  }
  EXPECT_EQ(t.find("Kernel command line"), std::string::npos);
  EXPECT_EQ(cam.machine().halted(), false);
  // Mended, the same camcorder boots.
  mend();
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_TRUE(cam.wait_for(kKernelStarted, 10 * sim::kSec)) << cam.transcript();
}

// The same damage on a camcorder that carries a backup kernel: the
// primary is refused as before, and the backup kernel comes up instead of
// the console.
class BootChainBackupDamage : public BootChainDamage {
 protected:
  void SetUp() override {
    BootChain::SetUp();
    if (IsSkipped()) return;
    program(kernel_, true);
  }
};

TEST_P(BootChainBackupDamage, BackupKernelComesUp) {
  const Damage& d = GetParam();
  harness::Camcorder cam(options());
  (void)damage_kernel(*this, cam, d);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for(kShellPrompt, 20 * sim::kSec)) << cam.boot_error() << "\n" << cam.transcript();
  const std::string& t = cam.transcript();
  EXPECT_NE(t.find(d.message), std::string::npos) << t;
  EXPECT_LT(t.find(d.message), t.find(kKernelStarted)) << t;
  EXPECT_EQ(t.find("bak - load_partition() failed!"), std::string::npos) << t;
  EXPECT_EQ(t.find(kBldPrompt), std::string::npos) << t;
  EXPECT_TRUE(cam.kernel_from_nand());
}

const Damage kDamage[] = {
    {"byte_in_the_code", 400000, -1, 0, "failed!\r\n"},
    {"last_byte", -1, -1, 0, "failed!\r\n"},
    {"code_head", 1, -1, 0, "failed!\r\n"},
    {"entry_crc", 0, 0, 0x12345678u, "failed!\r\n"},
    {"entry_longer_than_partition", 0, 3, 0x610000u, "pri: image longer than its partition\r\n"},
    // The compressed kernel: its output runs into the end of DRAM.
    {"entry_address_outside_dram", 0, 4, 0xc7ff0000u, "output too long"},
    {"entry_address_over_the_loader", 0, 4, 0xc0000000u, "pri: load address outside DRAM\r\n"},
    {"entry_magic", 0, 6, 0, "pri partition appears damaged... skipping\r\n"},
    {"entry_truncated", 0, 3, 0x100000u, "failed!\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Boot, BootChainDamage, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// With the backup kernel the primary kernel partition has 3 MiB.
const Damage kBackupDamage[] = {
    {"byte_in_the_code", 400000, -1, 0, "failed!\r\n"},
    {"entry_crc", 0, 0, 0x12345678u, "failed!\r\n"},
    {"entry_longer_than_partition", 0, 3, 0x310000u, "pri: image longer than its partition\r\n"},
    {"entry_magic", 0, 6, 0, "pri partition appears damaged... skipping\r\n"},
    {"entry_truncated", 0, 3, 0x100000u, "failed!\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Boot, BootChainBackupDamage, ::testing::ValuesIn(kBackupDamage),
                         [](const ::testing::TestParamInfo<Damage>& i) { return std::string(i.param.name); });

// From the console, with progress messages: the primary kernel fails its
// check, the backup kernel is loaded to its own address and started. With
// both damaged the boot command returns to the prompt.
struct BackupBoot {
  const char* name;
  bool backup_damaged;
};

class BootChainBackupCommand : public BootChain, public ::testing::WithParamInterface<BackupBoot> {};

TEST_P(BootChainBackupCommand, BootCommandFallsBackToTheBackupKernel) {
  program(kernel_, true);
  harness::Camcorder cam(options());
  cam.console_uart().set_input_flow_control(false);
  (void)damage_kernel(*this, cam, {"code", 400000, -1, 0, ""});
  if (GetParam().backup_damaged) {
    std::uint32_t first = 0, count = 0;
    const std::uint32_t bs = cam.nand().geometry().page_size * cam.nand().geometry().pages_per_block;
    dsp::nand_fw_partition(bs, 7, first, count, dsp::backup_kernel_fw_sizes());
    *(cam.nand().record(first + 3, 0) + 10) ^= 0xff;
  }
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  cam.type("\r");
  ASSERT_TRUE(cam.wait_for(kBldPrompt, 5 * sim::kSec)) << cam.transcript();
  const std::size_t from = cam.transcript().size();
  cam.type("boot\r");
  // Both kernels are compressed: each is read to the staging area first.
  const std::string pri = "loading pri to 0xc7000000\r\nfailed!\r\npri - load_partition() failed!\r\n";
  if (GetParam().backup_damaged) {
    // Neither starts: the boot command returns to the prompt.
    const std::string both = pri + "loading bak to 0xc7000000\r\nfailed!\r\nbak - load_partition() failed!\r\n";
    ASSERT_TRUE(cam.wait_for(both + kBldPrompt, 10 * sim::kSec, from)) << cam.transcript().substr(from);
    EXPECT_EQ(cam.transcript().find("Kernel command line", from), std::string::npos);
    return;
  }
  ASSERT_TRUE(cam.wait_for(kKernelStarted, 10 * sim::kSec, from)) << cam.transcript().substr(from);
  EXPECT_NE(cam.transcript().find(pri + "loading bak to 0xc7000000\r\ndecompressing bak to c0100000 ... done\r\n"
                                        "jumping to 0xc0100000 ...\r\n",
                                  from),
            std::string::npos)
      << cam.transcript().substr(from);
}

const BackupBoot kBackupBoots[] = {{"backup_intact", false}, {"backup_damaged_too", true}};
INSTANTIATE_TEST_SUITE_P(Boot, BootChainBackupCommand, ::testing::ValuesIn(kBackupBoots),
                         [](const ::testing::TestParamInfo<BackupBoot>& i) { return std::string(i.param.name); });

// Device parameters without their magic (a blank block): the boot loader
// writes the defaults back into every good block of the table partition,
// says so, waits its 50 ms and boots from flash with the default command
// line; the table read back from either block is the repaired one, with
// the entries and the layout as they were and the bootstrap's copy behind
// it, and the next boot has nothing to repair.
TEST_F(BootChain, BlankDeviceParametersAreRepaired) {
  harness::Camcorder cam(options());
  sim::NandChip& chip = cam.nand();
  const std::uint32_t ps = chip.geometry().page_size;
  std::vector<std::uint8_t> before(4096 + 2048);
  for (std::uint32_t p = 0; p * ps < before.size(); ++p) std::memcpy(before.data() + p * ps, chip.record(1, p), ps);
  constexpr std::uint32_t kMagicAt = 896 + 1200;
  std::uint8_t* magic = chip.record(1, kMagicAt / ps) + kMagicAt % ps;
  std::memset(magic, 0, 4);
  const std::uint32_t sector = kMagicAt % ps / 512;
  sim::flash_ecc512(chip.record(1, kMagicAt / ps) + 512 * sector, chip.record(1, kMagicAt / ps) + ps + 16 * sector + 8);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for(kKernelStarted, 20 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  EXPECT_NE(t.find("sanitized ptb.dev\r\n"), std::string::npos) << t;
  EXPECT_LT(t.find("sanitized ptb.dev\r\n"), t.find(kKernelStarted));
  // Both blocks of the table partition (1 and 2) hold the repaired copy:
  // the magic back, the default boot flag, every entry and the layout as
  // before.
  for (std::uint32_t b : {1u, 2u}) {
    std::vector<std::uint8_t> now(before.size());
    for (std::uint32_t p = 0; p * ps < now.size(); ++p) std::memcpy(now.data() + p * ps, chip.record(b, p), ps);
    EXPECT_EQ(rd32(now.data() + kMagicAt), 0x8732dfe6u) << b;
    EXPECT_EQ(now[896 + 33], 1u) << b;  // auto_boot
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(now.data() + 896 + 34)).substr(0, 64),
              "demoapp=advthm demoapp=disp_dual lcd=a030dn01")
        << b;
    EXPECT_EQ(std::memcmp(now.data(), before.data(), 12 * 28), 0) << b;
    EXPECT_EQ(std::memcmp(now.data() + 4096, before.data() + 4096, 15 * 16), 0) << b;
    EXPECT_EQ(rd32(now.data() + 4096 + 2044), static_cast<std::uint32_t>(crc32(0, now.data() + 4096, 2044))) << b;
    // The bootstrap's copy goes along into the block's last 2 KiB, where
    // the boot ROM looks when block 0 holds none that checks.
    const std::uint32_t tail = chip.geometry().pages_per_block - 2048 / ps;
    for (std::uint32_t p = 0; p * ps < 2048; ++p)
      EXPECT_EQ(std::memcmp(chip.record(b, tail + p), chip.record(0, p), ps), 0) << "the bootstrap behind block " << b;
  }
  // Power on again (a new transcript).
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for(kKernelStarted, 20 * sim::kSec)) << cam.transcript();
  EXPECT_EQ(cam.transcript().find("sanitized ptb.dev"), std::string::npos);
}

// A flipped byte in the HAL partition: the HAL is not started (no HAL code
// is loaded from it), the boot loader says so and its console comes up
// without booting a kernel that would need it.
TEST_F(BootChain, DamagedHalIsNotStarted) {
  harness::Camcorder cam(options());
  sim::NandChip& chip = cam.nand();
  const std::uint32_t ps = chip.geometry().page_size, bs = ps * chip.geometry().pages_per_block;
  std::uint32_t first = 0, count = 0;
  dsp::nand_fw_partition(bs, 3, first, count);
  std::uint8_t* byte = chip.record(first, 5) + 100;  // inside the HAL's entry stubs
  *byte ^= 0xff;
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for(kBldPrompt, 10 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  EXPECT_NE(t.find("hal - load_partition() failed!\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("HAL is not present in system!\r\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Kernel command line"), std::string::npos);
  EXPECT_FALSE(cam.hal_from_nand());
}

// A flipped byte in the boot loader partition: the bootstrap's jump meets
// bytes that are not the boot loader's code, and the core stops there.
TEST_F(BootChain, DamagedBootLoaderIsNotStarted) {
  harness::Camcorder cam(options());
  sim::NandChip& chip = cam.nand();
  *(chip.record(3, 2) + 77) ^= 0xff;  // the boot loader's first block (3)
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  EXPECT_EQ(cam.run_for(2 * sim::kSec), sim::RunResult::Halted);
  EXPECT_EQ(cam.boot_error(), "undefined instruction at 0xc0000000: CRC mismatch");
  EXPECT_EQ(cam.transcript(), "");
}

// Bad blocks where the bootstrap reads: the table's first block (it takes
// the table from the next good one) and a block inside the boot loader's
// range (skipped: the boot loader lies contiguously in DRAM).
TEST_F(BootChain, BootstrapStepsOverBadBlocks) {
  sim::NandChip chip;
  for (std::uint32_t b : simprog::factory_bad_blocks()) chip.set_factory_bad(b);
  chip.set_factory_bad(1);
  chip.set_factory_bad(4);
  const struct {
    std::uint32_t part;
    std::string file;
    std::uint32_t mem_addr, flag;
  } parts[] = {{0, VIREO_BST_PARTITION, 0, 1},           {2, VIREO_BLD_PARTITION, 0xc0000000u, 0},
               {3, VIREO_HAL_PARTITION, 0xc00a0000u, 0}, {5, VIREO_KERNEL_PARTITION, 0xc0100000u, 2},
               {9, VIREO_ROMFS_PARTITION, 0, 1},         {10, VIREO_DSP_PARTITION, 0xc27fffb0u, 0}};
  for (const auto& p : parts)
    ASSERT_EQ(dsp::program_fw_partition(chip, p.part, read_file(p.file), p.mem_addr, p.flag), "");
  unlink(nand_.c_str());
  ASSERT_EQ(chip.save_image(nand_), "");
  harness::Camcorder cam(options());
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for(kKernelStarted, 10 * sim::kSec)) << cam.boot_error() << cam.transcript();
  EXPECT_TRUE(cam.booted_by_chain());
}

// At the boot loader's prompt its page tables are in DRAM where the core
// walks them: peripherals and DRAM one to one, the vector page, and the
// HAL window at 0xfee00000 over the HAL image at 0xc00a0000.
TEST_F(BootChain, BootLoaderPageTablesAndHalWindow) {
  harness::Camcorder cam(options());
  cam.console_uart().set_input_flow_control(false);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  cam.type("\r");
  ASSERT_TRUE(cam.wait_for(kBldPrompt, 5 * sim::kSec)) << cam.transcript();
  sim::Cp15& cp = cam.machine().cp15();
  EXPECT_EQ(cp.ttb(), 0xc0054000u);
  EXPECT_TRUE(cp.mmu_enabled());
  EXPECT_EQ(cp.dacr(), 1u);
  EXPECT_EQ(cp.pp_remap(), 0x60000014u);
  const auto l1 = [&](std::uint32_t i) {
    std::uint32_t v = 0;
    EXPECT_TRUE(cam.machine().peek(0xc0054000u + 4 * i, 4, v));
    return v;
  };
  EXPECT_EQ(l1(0x000), 0u);
  EXPECT_EQ(l1(0x600), 0x60000c02u);
  EXPECT_EQ(l1(0x7ff), 0x7ff00c02u);
  EXPECT_EQ(l1(0x800), 0u);
  EXPECT_EQ(l1(0xc00), 0xc0000c0eu);
  EXPECT_EQ(l1(0xc7f), 0xc7f00c0eu);
  EXPECT_EQ(l1(0xc80), 0u);
  EXPECT_EQ(l1(0xfee), 0xc0058401u);
  EXPECT_EQ(l1(0xfff), 0xc0058001u);
  // The walk: the HAL's signature through the window, the vector page
  // read-only, and nothing behind the DRAM's end.
  std::uint32_t pa = 0;
  ASSERT_EQ(cp.translate(0xfee00000u, false, pa), sim::MmuFault::None);
  EXPECT_EQ(pa, 0xc00a0000u);
  ASSERT_EQ(cp.translate(0xffff0010u, false, pa), sim::MmuFault::None);
  EXPECT_EQ(pa, 0xc0000010u);
  EXPECT_NE(cp.translate(0xffff0010u, true, pa), sim::MmuFault::None);
  EXPECT_NE(cp.translate(0xc8000000u, false, pa), sim::MmuFault::None);
  EXPECT_NE(cp.translate(0x00000000u, false, pa), sim::MmuFault::None);
}

// A kernel that shows the hand-over: r0, r1 and r2 as it got them.
class BootChainHandover : public BootChain {
 protected:
  bool real_kernel() const override { return false; }
  void SetUp() override {
    BootChain::SetUp();
    if (IsSkipped()) return;
    const std::vector<std::uint8_t> module = read_file(VIREO_HANDOVER_MODULE);
    ASSERT_FALSE(module.empty());
    program(codehead::make_payload(codehead::code_kind::kernel, module));
  }
  // Runs to the stand-in kernel's stop; its registers.
  void run(harness::Camcorder& cam, std::uint32_t r[3]) {
    ASSERT_EQ(cam.run_for(5 * sim::kSec), sim::RunResult::Halted) << cam.transcript();
    const auto* w = static_cast<const std::uint8_t*>(cam.machine().dram().to_ptr(0xc7fffff0u, 16));
    ASSERT_EQ(rd32(w + 12), 0x4b454e4eu) << "the kernel was not started: " << cam.boot_error() << cam.transcript();
    for (int i = 0; i < 3; ++i) r[i] = rd32(w + 4 * i);
  }
};

// An independent walk of an ARM boot tag list: tag id -> its data words
// (the command line as text).
struct Tags {
  bool ok = false;
  std::vector<std::uint32_t> ids;
  std::uint32_t core[3] = {}, mem[2] = {}, initrd[2] = {};
  std::string cmdline;
};

Tags walk_tags(harness::Camcorder& cam, std::uint32_t at) {
  Tags t;
  for (int n = 0; n < 16; ++n) {
    const auto* p = static_cast<const std::uint8_t*>(cam.machine().dram().to_ptr(at, 8));
    if (!p) return t;
    const std::uint32_t size = rd32(p), id = rd32(p + 4);
    if (size == 0 && id == 0) {
      t.ok = true;
      return t;
    }
    if (size < 2) return t;
    const auto* d = static_cast<const std::uint8_t*>(cam.machine().dram().to_ptr(at + 8, 4 * (size - 2) + 4));
    t.ids.push_back(id);
    if (id == 0x54410001u && size == 5)
      for (int i = 0; i < 3; ++i) t.core[i] = rd32(d + 4 * i);
    if (id == 0x54410002u && size == 4)
      for (int i = 0; i < 2; ++i) t.mem[i] = rd32(d + 4 * i);
    if (id == 0x54420005u && size == 4)
      for (int i = 0; i < 2; ++i) t.initrd[i] = rd32(d + 4 * i);
    if (id == 0x54410009u) {
      // The size word counts the text's bytes with its terminator, plus 3.
      t.cmdline.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), size - 3));
      at += 4 * size;  // the boot loader steps by the size word
      continue;
    }
    at += 4 * size;
  }
  return t;
}

TEST_F(BootChainHandover, KernelGetsTheMachineTypeAndTags) {
  harness::Camcorder cam(options());
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  std::uint32_t r[3] = {};
  run(cam, r);
  EXPECT_EQ(r[0], 0u);
  EXPECT_EQ(r[1], 0x4c7u);
  EXPECT_EQ(r[2], 0xc00c0000u);
  const Tags t = walk_tags(cam, r[2]);
  ASSERT_TRUE(t.ok);
  ASSERT_EQ(t.ids, (std::vector<std::uint32_t>{0x54410001u, 0x54410002u, 0x54410009u}));
  EXPECT_EQ(t.core[0], 1u);
  EXPECT_EQ(t.core[1], 4096u);
  EXPECT_EQ(t.mem[0], 0x08000000u);  // 128 MiB
  EXPECT_EQ(t.mem[1], 0xc0000000u);
  EXPECT_EQ(t.cmdline, "demoapp=advthm demoapp=disp_dual lcd=a030dn01");
}

// A kernel loaded above 0xc1000000 gets its tag list at its 1 MiB
// boundary below it, unless the list would run into it (on the boundary,
// or less than the list's length above it): then at the default place.
struct TagPlace {
  const char* name;
  std::uint32_t kernel, list;
};

class BootChainTagPlace : public BootChainHandover, public ::testing::WithParamInterface<TagPlace> {};

TEST_P(BootChainTagPlace, TheListNeverRunsIntoTheKernel) {
  const TagPlace& k = GetParam();
  harness::Camcorder cam(options());
  const std::vector<std::uint8_t> kernel =
      codehead::make_payload(codehead::code_kind::kernel, read_file(VIREO_HANDOVER_MODULE));
  ASSERT_EQ(dsp::program_fw_partition(cam.nand(), kPri, kernel, k.kernel, 0), "");
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  std::uint32_t r[3] = {};
  run(cam, r);
  EXPECT_EQ(r[1], 0x4c7u);
  EXPECT_EQ(r[2], k.list);
  const Tags t = walk_tags(cam, r[2]);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.cmdline, "demoapp=advthm demoapp=disp_dual lcd=a030dn01");
}

const TagPlace kTagPlaces[] = {
    {"on_the_boundary", 0xc1100000u, 0xc00c0000u},
    {"just_above_the_boundary", 0xc1100040u, 0xc00c0000u},
    {"well_above_the_boundary", 0xc1180000u, 0xc1100000u},
};
INSTANTIATE_TEST_SUITE_P(Boot, BootChainTagPlace, ::testing::ValuesIn(kTagPlaces),
                         [](const ::testing::TestParamInfo<TagPlace>& i) { return std::string(i.param.name); });

// Writes bytes into the chip's pages as the flash controller does (each
// 512-byte sector's check code in its spare section), from (block, page).
void write_pages(sim::NandChip& chip, std::uint32_t block, std::uint32_t page, const std::uint8_t* data, std::size_t n,
                 std::size_t at = 0) {
  const std::uint32_t ps = chip.geometry().page_size;
  for (std::size_t done = 0; done < n;) {
    std::uint8_t* rec = chip.record(block, page);
    const std::size_t k = std::min<std::size_t>(n - done, ps - at);
    std::memcpy(rec + at, data + done, k);
    for (std::uint32_t sct = 0; sct < ps / 512; ++sct) sim::flash_ecc512(rec + 512 * sct, rec + ps + 16 * sct + 8);
    done += k;
    at = 0;
    if (++page == chip.geometry().pages_per_block) page = 0, ++block;
  }
}

void put_le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST_F(BootChainHandover, RamdiskPartitionAddsTheInitrdTag) {
  harness::Camcorder cam(options());
  sim::NandChip& chip = cam.nand();
  const std::uint32_t ps = chip.geometry().page_size;
  // The ramdisk partition has no blocks in the default layout: the layout
  // stored behind the table gives it two unused blocks, its entry names
  // the image.
  std::vector<std::uint8_t> rmd(70000);
  for (std::size_t i = 0; i < rmd.size(); ++i) rmd[i] = static_cast<std::uint8_t>(i * 7 + 3);
  constexpr std::uint32_t kRmdBlock = 600, kRmd = 8;
  write_pages(chip, kRmdBlock, 0, rmd.data(), rmd.size());
  std::vector<std::uint8_t> tb(4096 + 2048);
  for (std::uint32_t p = 0; p * ps < tb.size(); ++p) std::memcpy(tb.data() + p * ps, chip.record(1, p), ps);
  std::uint8_t* e = tb.data() + 28 * kRmd;
  put_le(e + 0, static_cast<std::uint32_t>(crc32(0, rmd.data(), static_cast<uInt>(rmd.size()))));
  put_le(e + 12, static_cast<std::uint32_t>(rmd.size()));
  put_le(e + 16, 0xc4000000u);
  put_le(e + 20, 0);
  std::uint8_t* mb = tb.data() + 4096;
  put_le(mb + 16 * kRmd, kRmdBlock);
  put_le(mb + 16 * kRmd + 4, 2);
  put_le(mb + 2044, static_cast<std::uint32_t>(crc32(0, mb, 2044)));
  write_pages(chip, 1, 0, tb.data(), tb.size());
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  std::uint32_t r[3] = {};
  run(cam, r);
  const Tags t = walk_tags(cam, r[2]);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.ids, (std::vector<std::uint32_t>{0x54410001u, 0x54410002u, 0x54420005u, 0x54410009u}));
  EXPECT_EQ(t.initrd[0], 0xc4000000u);
  EXPECT_EQ(t.initrd[1], 70000u);
  const auto* at = static_cast<const std::uint8_t*>(cam.machine().dram().to_ptr(0xc4000000u, rmd.size()));
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(std::memcmp(at, rmd.data(), rmd.size()), 0);
}

// A kernel compressed with gzip (partition flag bit 1): read to the
// staging area, inflated to its load address and started; a stream the
// inflater refuses is not started and the console comes up.
std::vector<std::uint8_t> zlib_gzip(const std::vector<std::uint8_t>& in, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 31, 8, strategy), Z_OK);
  std::vector<std::uint8_t> out(deflateBound(&z, in.size()) + 64);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The member of `gz` with its header rebuilt: flags, FEXTRA, FNAME and
// FCOMMENT fields as given (FHCRC adds the two header CRC bytes).
std::vector<std::uint8_t> reheader(const std::vector<std::uint8_t>& gz, std::uint8_t flags) {
  std::size_t at = 10;
  const std::uint8_t old = gz[3];
  if (old & 0x04) at += 2 + (gz[10] | gz[11] << 8);
  if (old & 0x08)
    while (gz[at++]) {
    }
  if (old & 0x10)
    while (gz[at++]) {
    }
  if (old & 0x02) at += 2;
  std::vector<std::uint8_t> h(gz.begin(), gz.begin() + 10);
  h[3] = flags;
  if (flags & 0x04) {
    const std::string extra = "AP\x04\x00xyzw";
    h.push_back(static_cast<std::uint8_t>(extra.size()));
    h.push_back(0);
    h.insert(h.end(), extra.begin(), extra.end());
  }
  if (flags & 0x08) {
    const char name[] = "kernel.bin";
    h.insert(h.end(), name, name + sizeof name);
  }
  if (flags & 0x10) {
    const char comment[] = "a comment of the camcorder's kernel";
    h.insert(h.end(), comment, comment + sizeof comment);
  }
  if (flags & 0x02) {
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, h.data(), static_cast<uInt>(h.size())));
    h.push_back(static_cast<std::uint8_t>(crc));
    h.push_back(static_cast<std::uint8_t>(crc >> 8));
  }
  h.insert(h.end(), gz.begin() + static_cast<long>(at), gz.end());
  return h;
}

std::vector<std::uint8_t> tool_gzip(const std::string& cmd, const std::vector<std::uint8_t>& in, std::string* why) {
  const std::string src = scratch("kernel.bin"), dst = scratch("kernel.bin.gz");
  {
    std::ofstream f(src, std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
  }
  const std::string tool = cmd.substr(0, cmd.find(' '));
  *why = vtest::run_failure(tool, tool, cmd + " -c " + src + " > " + dst);
  std::vector<std::uint8_t> out = read_file(dst);
  unlink(src.c_str());
  unlink(dst.c_str());
  return out;
}

struct Gzip {
  const char* name;
  const char* tool;     // a command that compresses (-c FILE), or "" for zlib in the test
  int level, strategy;  // zlib's
  std::uint8_t flags;   // header flags rebuilt (0xff: as made)
  int damage;           // 0 none, 1 a data byte flipped, 2 ISIZE wrong, 3 header CRC wrong
  const char* error;    // the inflater's message, "" when it boots
};

class BootChainGzip : public BootChainHandover, public ::testing::WithParamInterface<Gzip> {};

TEST_P(BootChainGzip, CompressedKernelBootsOrFallsThrough) {
  const Gzip& g = GetParam();
  const std::vector<std::uint8_t> kernel =
      codehead::make_payload(codehead::code_kind::kernel, read_file(VIREO_HANDOVER_MODULE));
  std::vector<std::uint8_t> gz;
  if (g.tool[0]) {
    std::string why;
    gz = tool_gzip(g.tool, kernel, &why);
    ASSERT_TRUE(why.empty()) << why;
  } else {
    gz = zlib_gzip(kernel, g.level, g.strategy);
  }
  ASSERT_GT(gz.size(), 18u);
  if (g.flags != 0xff) gz = reheader(gz, g.flags);
  if (g.damage == 1) gz[gz.size() / 2] ^= 0xff;
  if (g.damage == 2) gz[gz.size() - 4] ^= 0x01;
  if (g.damage == 3) gz[10] ^= 0x01;  // the header CRC of a header without other fields
  harness::Camcorder cam(options());
  ASSERT_EQ(dsp::program_fw_partition(cam.nand(), kPri, gz, 0xc0100000u, 0x2), "");
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  if (!g.error[0]) {
    std::uint32_t r[3] = {};
    run(cam, r);
    EXPECT_EQ(r[1], 0x4c7u);
    EXPECT_NE(cam.transcript().find("decompressing pri to c0100000 ... done"), std::string::npos) << cam.transcript();
    return;
  }
  ASSERT_TRUE(cam.wait_for(kBldPrompt, 10 * sim::kSec)) << cam.transcript();
  const std::string& t = cam.transcript();
  EXPECT_NE(t.find(std::string("decompressing pri to c0100000 ...\n\n") + g.error), std::string::npos) << t;
  EXPECT_NE(t.find("pri - load_partition() failed!\r\n"), std::string::npos) << t;
  EXPECT_FALSE(cam.machine().halted());
}

const Gzip kGzips[] = {
    {"gzip", "gzip -9", 0, 0, 0xff, 0, ""},
    {"gzip_n", "gzip -n", 0, 0, 0xff, 0, ""},
    {"pigz", "pigz", 0, 0, 0xff, 0, ""},
    {"zlib_stored", "", 0, Z_DEFAULT_STRATEGY, 0xff, 0, ""},
    {"zlib_fixed", "", 6, Z_FIXED, 0xff, 0, ""},
    {"zlib_dynamic", "", 9, Z_DEFAULT_STRATEGY, 0xff, 0, ""},
    {"extra_name_comment", "", 6, Z_DEFAULT_STRATEGY, 0x1c, 0, ""},
    {"header_crc", "", 6, Z_DEFAULT_STRATEGY, 0x02, 0, ""},
    {"header_crc_name_comment", "", 6, Z_DEFAULT_STRATEGY, 0x1e, 0, ""},
    {"header_crc_wrong", "", 6, Z_DEFAULT_STRATEGY, 0x02, 3, "header crc error"},
    {"flipped_byte", "", 0, Z_DEFAULT_STRATEGY, 0xff, 1, "crc error"},
    {"wrong_isize", "", 6, Z_DEFAULT_STRATEGY, 0xff, 2, "length error"},
};
INSTANTIATE_TEST_SUITE_P(Boot, BootChainGzip, ::testing::ValuesIn(kGzips),
                         [](const ::testing::TestParamInfo<Gzip>& i) { return std::string(i.param.name); });

// The kernel's hot boot: its shell writes the request and resets the chip;
// the boot loader takes the request over (clearing it) and boots what it
// selects.
struct HotBoot {
  const char* name;
  const char* command;
  bool backup;        // the chip carries a backup kernel
  bool kernel_again;  // a kernel is selected that the chip holds: it comes up again
};

class BootChainHotBoot : public BootChain, public ::testing::WithParamInterface<HotBoot> {};

TEST_P(BootChainHotBoot, RequestIsHonouredAfterTheReset) {
  const HotBoot& h = GetParam();
  if (h.backup) program(kernel_, true);
  harness::Camcorder cam(options());
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for(kShellPrompt, 20 * sim::kSec)) << cam.transcript();
  const std::size_t from = cam.transcript().size();
  cam.type(std::string(h.command) + "\r");
  ASSERT_EQ(cam.run_for(5 * sim::kSec), sim::RunResult::Reset) << cam.transcript().substr(from);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  if (h.kernel_again) {
    ASSERT_TRUE(cam.wait_for(kKernelStarted, 10 * sim::kSec, from)) << cam.transcript().substr(from);
  } else {
    ASSERT_TRUE(cam.wait_for(kBldPrompt, 10 * sim::kSec, from)) << cam.transcript().substr(from);
    EXPECT_EQ(cam.transcript().find("Kernel command line", from), std::string::npos);
  }
  // The request is consumed: all four words read 0.
  std::uint32_t w = 1;
  for (std::uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(cam.machine().peek(0xc007fff0u + 4 * i, 4, w));
    EXPECT_EQ(w, 0u) << i;
  }
}

const HotBoot kHotBoots[] = {
    {"backup_alone", "hotboot 8", false, false},  // bak has no image: nothing to start
    {"backup_alone_with_a_backup_kernel", "hotboot 8", true, true},
    {"nothing", "hotboot 0", false, false},
    {"nothing_with_a_backup_kernel", "hotboot 0", true, false},
    {"primary", "hotboot 2", false, true},
};
INSTANTIATE_TEST_SUITE_P(Boot, BootChainHotBoot, ::testing::ValuesIn(kHotBoots),
                         [](const ::testing::TestParamInfo<HotBoot>& i) { return std::string(i.param.name); });

TEST_F(BootChain, WrongHotBootMarkerIsIgnoredAndLeftInPlace) {
  harness::Camcorder cam(options());
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  ASSERT_TRUE(cam.wait_for(kShellPrompt, 20 * sim::kSec)) << cam.transcript();
  const std::uint32_t req[4] = {0x14cd78a0u, 0, 0, 0x319837fau};  // word 3 wrong
  for (std::uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(cam.machine().poke(0xc007fff0u + 4 * i, 4, req[i]));
  const std::size_t from = cam.transcript().size();
  cam.type("reboot yes\r");
  ASSERT_EQ(cam.run_for(5 * sim::kSec), sim::RunResult::Reset);
  ASSERT_TRUE(cam.power_on()) << cam.load_error();
  // A normal boot (pattern 0 would have started nothing), and the words
  // are where the kernel left them when the boot loader handed over.
  ASSERT_TRUE(cam.wait_for("\x1b[4l", sim::kSec, from));
  ASSERT_TRUE(cam.wait_for(kKernelStarted, 10 * sim::kSec, from)) << cam.transcript().substr(from);
  EXPECT_EQ(cam.transcript().find(kBldPrompt, from), std::string::npos);
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint32_t w = 0;
    ASSERT_TRUE(cam.machine().peek(0xc007fff0u + 4 * i, 4, w));
    EXPECT_EQ(w, req[i]) << i;
  }
}

}  // namespace
