// The boot images' console line readers on the simulated UART: the command
// line's echo and backspace, the plain line's skipped line ends, the full
// buffer, the raw block, and the time-out counted by timer 1.
#include <gtest/gtest.h>

#include <string>

#include "sim/core/machine.h"
#include "sim/harness/soc_machine.h"
#include "sim/soc/uart.h"
#include "src/arch/arch.h"
#include "src/bld/bld.h"

namespace {

enum class Reader { str, cmd, block };

struct LineCase {
  const char* name;
  Reader reader;
  int size;           // buffer size (block: the length asked)
  int timeout_s;      // 0: no limit
  const char* typed;  // what the terminal sends
  int result;         // the reader's result
  const char* line;   // what the buffer holds (block: its first `result` bytes)
  const char* echo;   // what the UART sent back
};

class BldConsole : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    soc_ = harness::build_soc_machine(66000000u, false);
    g_haladdr = 0;
  }
  void TearDown() override { delete soc_.machine; }
  harness::SocMachine soc_;
};

TEST_P(BldConsole, ReadsTheLineAsTyped) {
  const LineCase& c = GetParam();
  sim::Machine& m = *soc_.machine;
  sim::Uart& uart = *soc_.uart[0];
  char buf[64] = {};
  int result = -100;
  bool done = false;
  // A terminal that sends a byte only when the last one was taken (the
  // receiver holds one byte: one typed during an echo would be lost).
  uart.set_input_paced(true);
  m.power_on([&] {
    uart_init();
    uart.inject(c.typed);
    if (c.reader == Reader::str) result = uart_getstr(buf, c.size, c.timeout_s);
    if (c.reader == Reader::cmd) result = uart_getcmd(buf, c.size, c.timeout_s);
    if (c.reader == Reader::block) result = uart_getblock(buf, c.size, c.timeout_s);
    done = true;
    for (;;) arch_wait_for_interrupt();
  });
  // Timer 1's ticks (100 ms each), as its interrupt would count them: the
  // time-out's seconds have passed after 50 ms of virtual time.
  if (c.timeout_s) m.clock().schedule_in(50000, [&] { timer1_count = 10u * static_cast<uint32_t>(c.timeout_s); });
  ASSERT_EQ(m.run_for(200000, [&] { return done; }), sim::RunResult::Condition)
      << m.last_report() << " at " << m.clock().now() << ": " << uart.transmitted() << "|" << buf;
  uart.drain();
  EXPECT_EQ(result, c.result);
  if (c.reader == Reader::block)
    EXPECT_EQ(std::string(buf, result > 0 ? static_cast<std::size_t>(result) : 0u), c.line);
  else
    EXPECT_EQ(std::string(buf), c.line);
  EXPECT_EQ(uart.transmitted(), c.echo);
}

const LineCase kLines[] = {
    {"command_with_backspace", Reader::cmd, 64, 0, "ab\bc\r", 2, "ac", "ab\b \bc\r\n"},
    {"command_backspace_at_the_start", Reader::cmd, 64, 0, "\bx\n", 1, "x", "x\r\n"},
    {"command_empty_line", Reader::cmd, 64, 0, "\r", 0, "", "\r\n"},
    {"command_delete_is_a_character", Reader::cmd, 64, 0, "a\x7f\r", 2, "a\x7f", "a\x7f\r\n"},
    {"command_full_buffer", Reader::cmd, 4, 0, "abcdef", 3, "abc", "abc"},
    {"command_time_out", Reader::cmd, 64, 1, "ab", 2, "ab", "ab"},
    {"line_skips_leading_line_ends", Reader::str, 64, 0,
     "\r\n\nab\x01"
     "c\n",
     4,
     "ab\x01"
     "c",
     ""},
    {"line_backspace_is_stored", Reader::str, 64, 0, "a\bb\r", 3, "a\bb", ""},
    {"line_full_buffer", Reader::str, 3, 0, "abc", 2, "ab", ""},
    {"line_time_out", Reader::str, 64, 2, "\r\n", 0, "", ""},
    {"block_takes_every_byte", Reader::block, 5, 0, "ab\r\ncd", 5, "ab\r\nc", ""},
    {"block_time_out", Reader::block, 8, 1, "xyz", 3, "xyz", ""},
};
INSTANTIATE_TEST_SUITE_P(Bld, BldConsole, ::testing::ValuesIn(kLines),
                         [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

}  // namespace
