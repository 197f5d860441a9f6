/*
 * Builds a simulated board around a NAND chip model, boots the kernel on it as often as a test
 * asks, and collects what the kernel prints. A Session owns chip and board; boot() clears the
 * host-side state, then resets the drivers and runs the test body inside a kernel task. The log
 * sits in one string shared by all sessions, so log(), log_count() and clear_log() refer to the
 * latest boot of whichever session ran last.
 */
#include "tests/fio/nand_rig.h"

#include "sim/soc/board_io.h"
#include "sim/soc/gpio.h"
#include "sim/soc/vic.h"
#include "src/base/printk.h"
#include "src/fio/fio.h"
#include "src/fio/nand/flash_ops.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand.h"
#include "src/fio/nand/nand_layout.h"
#include "src/fio/nand/nftl.h"
#include "src/fio/nand/nvd.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/fs/fs_glue.h"
#include "src/base/task_name.h"
#include "src/drivers/dma.h"
#include "src/drivers/gpio.h"
#include "src/drivers/irq.h"
#include "tests/support/flash_rig.h"
#include "tests/support/test_tasks.h"

namespace nandtest {

namespace {
std::string g_log;
void capture(const char* s, unsigned n) { g_log.append(s, n); }
constexpr std::uint32_t kCoreHz = 132'000'000u;
}  // namespace

sim::NandGeometry geometry(std::uint32_t id, std::uint32_t page, std::uint32_t ppb, std::uint32_t blocks,
                           std::uint32_t banks, std::uint32_t plane_mask, bool copyback) {
  sim::NandGeometry g;
  g.id = id;
  g.page_size = page;
  // 512-byte pages get 16 spare bytes and every other size gets 64, so a 2048-byte page has 64.
  g.spare_size = page == 512 ? 16 : 64;
  g.pages_per_block = ppb;
  g.blocks_per_bank = blocks;
  g.banks = banks;
  g.plane_mask = plane_mask;
  g.copyback = copyback;
  return g;
}

std::string case_name(const ChipCase& c) { return c.label; }
void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.label; }

const ChipCase& large_page_chip() {
  static const ChipCase c{"LargePage", geometry(0xadf1801du, 2048, 64, 1024), 4, 256};
  return c;
}

const ChipCase& small_page_chip() {
  // Plane mask 6145 is 4096 + 2048 + 1, which is block bits 12, 11 and 0. One 512-byte sector per
  // page times 32 pages gives 32 sectors per block.
  static const ChipCase c{"SmallPage", geometry(0x20790000u, 512, 32, 8192, 1, 6145), 1, 32};
  return c;
}

Session::Session(sim::NandGeometry g) : Session(sim::NandChip(g)) {}

Session::Session(const sim::NandChip& chip) {
  chip_ = std::make_unique<sim::NandChip>(chip);
  rig_ = std::make_unique<harness::KernelRig>();
  sim::Machine& m = rig_->machine();
  const sim::BoardIo io = sim::add_board_io(m, rig_->vics(), kCoreHz / 2);
  fio_ = &testrig::add_flash_io(*rig_, io, *chip_);
}

Session::~Session() { printk_reset(); }

sim::RunResult Session::boot(const std::function<void()>& body, BootOptions opts) {
  g_log.clear();
  testtasks::reset();
  printk_reset();
  task_name_table_init();
  fio_->reset();
  const sim::RunResult r = rig_->run_task(
      [&] {
        printk_set_output(capture);
        irq_table_init();
        dma_reset_state();
        fio_reset_state();
        nand_reset_state();
        flash_ops_reset_state();
        fw_part_reset_state();
        fw_part_access_reset_state();
        fw_part_bb_reset_state();
        nand_layout_reset_state();
        nftl_reset_state();
        nvd_reset_state();
        flprf_reset_state();
        fs_glue_reset_state();
        // A failed ASSERT returns from this lambda only: the body is skipped, but boot() still
        // goes on to return the run's result.
        ASSERT_EQ(dma_init(), 0);
        ASSERT_EQ(fio_init(), 0);
        ASSERT_EQ(fio_install_irqs(), 0);
        flash_set_boot_flags(0x1);  // the board boots from NAND
        if (opts.host_init) flash_host_init();
        body();
      },
      opts.limit);
  if (opts.expect_done) {
    EXPECT_EQ(r, sim::RunResult::Condition) << rig_->report();
  }
  return r;
}

std::string log() {
  printk_flush();
  return g_log;
}

int log_count(const std::string& text) {
  const std::string s = log();
  int n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

void clear_log() {
  // Text still buffered must reach the string first, or it would show up after the clear.
  printk_flush();
  g_log.clear();
}

}  // namespace nandtest
