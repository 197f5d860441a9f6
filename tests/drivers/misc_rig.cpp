/*
 * Runs a test body as a kernel task on a rig built for that call and collects the kernel log in
 * one string. State that lives outside the rig is reset before the rig exists, and output is
 * captured only from inside the task. Readers flush queued log text first.
 */
#include "tests/drivers/misc_rig.h"

#include "sim/soc/board_io.h"
#include "src/audio/audio_event.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "tests/support/test_tasks.h"

namespace misctest {

namespace {

std::string g_log;

void capture(const char* s, unsigned n) { g_log.append(s, n); }

}  // namespace

void run(const std::function<void()>& body) {
  g_log.clear();
  testtasks::reset();
  printk_reset();
  task_name_table_init();
  audio_event_reset();
  harness::KernelRig rig;
  // The board's blocks (DMA, DAI, ...): the audio helpers program the DAI.
  sim::add_board_io(rig.machine(), rig.vics(), 66'000'000u);
  const sim::RunResult r = rig.run_task([&] {
    printk_set_output(capture);
    body();
  });
  EXPECT_EQ(r, sim::RunResult::Condition) << rig.report();
  printk_reset();
}

std::string log() {
  printk_flush();
  return g_log;
}

void clear_log() {
  // Flushing first keeps text queued before the clear from turning up in a later log().
  printk_flush();
  g_log.clear();
}

int log_count(const std::string& text) {
  const std::string s = log();
  int n = 0;
  for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

void in_handler(const std::function<void()>& fn) { testtasks::in_handler(fn); }
ID spawn(PRI pri, std::function<void()> fn) { return testtasks::spawn(pri, std::move(fn), 0x1000); }

}  // namespace misctest
