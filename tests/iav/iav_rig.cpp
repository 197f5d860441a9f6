/*
 * Runs a test body as a kernel task on a simulated machine with the DSP model on its bus. run()
 * resets the module state and builds the machine, then its task brings up console, command line,
 * interrupts, memory pool and, if asked, the IAV tasks before it calls the body. File-level
 * globals carry the partition image, the current model and the console text between run(), the
 * partition functions and the accessors, so one run at a time is assumed.
 */
#include "tests/iav/iav_rig.h"

#include <cstring>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "sim/soc/board_io.h"
#include "sim/soc/gpio.h"
#include "src/arch/arch.h"
#include "src/base/print_daemon.h"
#include "src/base/printk.h"
#include "src/fio/nand/fw_part.h"
#include "src/fio/nand/nand_layout.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_dbg.h"
#include "src/iav/iav_task.h"
#include "src/iav/iav_vout.h"
#include "src/iav/iavobj.h"
#include "src/iav/dsp/ucld.h"
#include "src/base/cmdline.h"
#include "src/base/task_name.h"
#include "src/mwcore/mqueue.h"
#include "src/drivers/irq.h"
#include "tests/support/test_tasks.h"

namespace {

constexpr uint32_t kPage = 2048, kPagesPerBlock = 64;
constexpr uint32_t kPool2 = 0xc1000000u, kPool2Size = 4u << 20;
constexpr uint32_t kTags = 0xc0000100u;

std::vector<uint8_t> g_part;
bool g_usable;
fw_nand_desc g_desc;
dsp::Dsp* g_model;
sim::BoardIo g_board{};
std::string g_console;
size_t g_taken;

void capture(const char* s, unsigned n) { g_console.append(s, n); }

void put32(uint32_t a, uint32_t v) { dspf_le_put(static_cast<uint8_t*>(dram_ptr(a)), 4, v); }

// Builds the boot tag list in DRAM: a core tag of five words, the command line tag, then the
// terminator.
void write_cmdline(const std::string& text) {
  put32(kTags, 5);
  put32(kTags + 4, BOOT_TAG_CORE);
  put32(kTags + 8, 0);
  put32(kTags + 12, 0);
  put32(kTags + 16, 0);
  uint32_t p = kTags + 20;
  put32(p, uint32_t(text.size()) + 4);
  put32(p + 4, BOOT_TAG_CMDLINE);
  std::memcpy(dram_ptr(p + 8), text.c_str(), text.size() + 1);
  // Steps over the 8-byte tag header and the text with its NUL, rounded up to whole words: 5
  // characters take 6 bytes, (5 + 4) & ~3 gives 8, so p moves by 16.
  p += 8 + uint32_t((text.size() + 4) & ~3u);
  put32(p, 0);
  put32(p + 4, BOOT_TAG_NONE);
  boot_tag_list = kTags;
}

}  // namespace

// The DSP partition as the firmware partition access would serve it.
extern "C" {
const fw_nand_desc* fw_nand_get_desc(void) { return &g_desc; }
int fw_part_check(uint32_t part) { return part == UCLD_DSP_PART && g_usable ? 0 : -2; }
int fw_part_read_pages(uint32_t block, uint32_t first_page, uint32_t pages, void* dst) {
  const uint64_t at = (uint64_t(block) * kPagesPerBlock + first_page) * kPage;
  for (uint32_t i = 0; i < pages; ++i) {
    uint8_t* d = static_cast<uint8_t*>(dst) + size_t(i) * kPage;
    for (uint32_t k = 0; k < kPage; ++k) {
      const uint64_t o = at + uint64_t(i) * kPage + k;
      // Bytes past the end of the image read as 0xff, so a short partition needs no padding.
      d[k] = o < g_part.size() ? g_part[o] : 0xff;
    }
  }
  return 0;
}
}

namespace iavrig {

// Valid only while run() is executing, since the model is a local there.
dsp::Dsp& model() { return *g_model; }
sim::BoardIo& board() { return g_board; }
std::string& console() { return g_console; }
std::string take() {
  std::string s = g_console.substr(g_taken);
  g_taken = g_console.size();
  return s;
}
// Searches the whole console of the run, including text that take() has already returned.
bool has(const std::string& text) {
  dly_tsk(3);  // the print daemon writes the lines
  return g_console.find(text) != std::string::npos;
}
uint64_t now_ms() { return sim::Machine::current()->now() / 1000; }
void settle(uint32_t ms) { dly_tsk(ms); }

void run(const Options& o, const std::function<void()>& body) {
  g_part = o.partition;
  g_usable = o.partition_usable;
  std::memset(&g_desc, 0, sizeof g_desc);
  g_desc.page_size = kPage;
  g_desc.pages_per_block = kPagesPerBlock;
  g_desc.first_block[UCLD_DSP_PART] = 100;
  g_desc.blocks[UCLD_DSP_PART] = 64;
  // The partition starts at block 100.
  g_part.insert(g_part.begin(), size_t(100) * kPagesPerBlock * kPage, 0xff);
  g_console.clear();
  // Must go back to 0 with the cleared console, or substr() in take() would start past the end and
  // throw.
  g_taken = 0;
  testtasks::reset();
  printk_reset();
  task_name_table_init();
  mqueue_table_init();
  iav_cmd_reset();
  iav_dbg_reset();
  iav_task_reset();
  iav_vout_reset();
  iav_enc_api_reset();
  iav_enc_still_reset();
  iavobj_reset();
  dsp_ctl_reset();
  ucld_reset();
  cmdline_reset();
  nand_layout_reset_state();
  harness::KernelRig rig;
  dsp::Config cfg;
  cfg.chip_id = o.chip_id;
  dsp::Dsp d(rig.machine(), rig.vics(), cfg);
  d.map(rig.machine().bus());
  g_model = &d;
  if (o.arm) o.arm(d);
  g_board = sim::BoardIo{};
  if (o.board_io) g_board = sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
  for (unsigned pin : o.gpio_high) rig.gpio().set_input(pin, true);
  const std::string cmdline = o.cmdline;
  const bool start = o.start;
  const sim::RunResult r = rig.run_task(
      [&] {
        printk_set_output(capture);
        // Sets boot_tag_list, so it has to come before cmdline_capture().
        write_cmdline(cmdline);
        cmdline_capture();
        irq_table_init();
        flash_set_boot_flags(1);  // booted from NAND
        T_CMPL cm{TA_TFIFO, kPool2Size, dram_ptr(kPool2)};
        cre_mpl(2, &cm);
        print_daemon_init();
        if (start) {
          ucld_init();
          iav_tasks_init(0xc2800000u, 0x5800000u, 0xe00000u);
        }
        body();
        dly_tsk(5);
      },
      o.limit, 20);
  // A non-fatal check, so the model pointer and the console output are still reset after a failed
  // run.
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  g_model = nullptr;
  printk_reset();
}

}  // namespace iavrig
