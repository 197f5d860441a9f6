/*
 * Runs a test body on a simulated board with the drivers started, the tests registered and a
 * console shell open. run adds one register block through the prepare hook, does the set-up inside
 * the board's own run, then calls the body and tears down. The shell it starts is kept in
 * g_console, which direct needs for its console functions, so direct and t work only from within a
 * body.
 */
#include "tests/comsvc/testcmd/test_cmd_rig.h"

#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/comsvc/testcmd/test_spi.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/comsvc/testcmd/motor_test.h"
#include "src/drivers/peri_task.h"
#include "src/drivers/bus/spi.h"
#include "src/drivers/stepper.h"
#include "tests/comsvc/shell/shell_rig.h"
#include "tests/support/shell_call.h"

namespace tcrig {

namespace {

tsrsh_env* g_console = nullptr;

// Plain storage: the AHB block whose register 0x4c routes the stepper pins.
struct PlainBlock : sim::RegisterBlock {
  uint32_t regs[0x400] = {};
  const char* name() const override { return "plain"; }
  bool read(uint32_t off, unsigned, uint32_t& v) override {
    // The offset is cut to the 4 KB block and turned into a word index, so 0x4c lands in regs[19];
    // the access width is ignored.
    v = regs[(off & 0xfffu) / 4];
    return true;
  }
  bool write(uint32_t off, unsigned, uint32_t v) override {
    regs[(off & 0xfffu) / 4] = v;
    return true;
  }
};

}  // namespace

void run(const std::function<void(busrig::Board&)>& body, busrig::Options opts) {
  // The stepper test, handed over as the start-up does.
  test_cmd_set_stepper_test(stepper_motor_test);
  // The caller's hook is copied out before opts.prepare is replaced, so the wrapper can still call
  // it after adding the block.
  const auto prepare = opts.prepare;
  opts.prepare = [prepare](sim::Machine& m, harness::KernelRig& r) {
    m.add_device<PlainBlock>(0x6000b000u, 0x1000u);
    if (prepare) prepare(m, r);
  };
  busrig::run(
      [&](busrig::Board& b) {
        // A failed ASSERT leaves only this lambda, so the body and the teardown below are both
        // skipped.
        ASSERT_EQ(peri_task_start(), 0);
        ASSERT_EQ(spi_init(), 0);
        ASSERT_EQ(stepper_init(), 0);
        spi_test_reset();
        test_cmd_reset();
        test_cmd_table_link();
        peri_test_register();
        shtest::attach_console();
        g_console = shtest::start_shell();
        body(b);
        shell_destroy(g_console);
        g_console = nullptr;
        test_cmd_reset();
        spi_test_reset();
      },
      opts);
}

std::string direct(tsrsh_handler h, std::vector<std::string> words, int32_t* status) {
  const std::size_t from = shtest::transcript().size();
  *status = shtest::call(h, std::move(words), {g_console->putc, g_console->getc, g_console->flush});
  return shtest::since(from);
}

std::string t(std::vector<std::string> words, int32_t* status) {
  words.insert(words.begin(), "t");
  return direct(cmd_t, words, status);
}

}  // namespace tcrig
