// The kernel log on the simulated machine: queueing, the print daemon, the
// flush, the switches and the windows.
#include <gtest/gtest.h>

#include <string>

#include "src/arch/arch.h"
#include "src/base/log_ring.h"
#include "src/base/print_daemon.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "tests/comsvc/log_rig.h"
#include "tests/support/param_name.h"

using logtest::console;

namespace {

std::string repeat(size_t n, char c) { return std::string(n, c); }

TEST(Printk, TextQueuedBeforeTheDaemonStartsGoesOutOnceItRuns) {
  logtest::run([] {
    // The result counts the line end too: 7 characters and CR LF make 9.
    EXPECT_EQ(printk("early %d", 1), 9);
    logtest::settle();
    EXPECT_EQ(console(), "");  // no daemon yet: kept in the ring
    EXPECT_EQ(print_daemon_init(), E_OK);
    EXPECT_EQ(print_daemon_started(), 1);
    EXPECT_EQ(printk("after"), 7);
    EXPECT_EQ(console(), "");  // the daemon runs at a lower priority
    logtest::settle();
    EXPECT_EQ(console(), "early 1\r\nafter\r\n");
    EXPECT_EQ(logtest::tasks_named("print_daemon_task"), 1);
    EXPECT_EQ(printk(nullptr), 0);
  });
}

TEST(Printk, NoOutputHookKeepsTheTextUntilOneIsPluggedIn) {
  logtest::run(
      [] {
        ASSERT_EQ(print_daemon_init(), E_OK);
        printk("kept");
        // Gives the daemon time to run with text pending and no hook, when it must not consume the
        // text.
        logtest::settle(600);
        printk_set_output([](const char* s, unsigned n) { console().append(s, n); });
        // Nothing is printed after the hook is plugged in, so the kept line has to go out without
        // a new one to push it.
        logtest::settle();
        EXPECT_EQ(console(), "kept\r\n");
      },
      false);
}

// Long output is cut to the 1,024-byte line (1,023 for continuation text),
// never past it.
struct CutCase {
  const char* name;
  int kind;       // 0 printk, 1 printk_cont, 2 printk_color, 3 printk_level
  size_t length;  // characters of text formatted
  int result;     // expected return value
  size_t kept;    // characters of text queued
};

class PrintkCut : public ::testing::TestWithParam<CutCase> {};

// Each kind of print has its own room for text, since prefix, reset and line end must fit in the
// same line. A plain line keeps 1024 - 2 = 1,022 characters; a coloured one loses 7 for the
// prefix, 4 for the reset and 2 for the line end, which leaves 1,011.
TEST_P(PrintkCut, LongTextIsCutNeverOverrun) {
  const CutCase c = GetParam();
  logtest::run([&] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    const std::string t = repeat(c.length, 'x');
    int r = 0;
    std::string expect;
    switch (c.kind) {
      case 0:
        r = printk("%s", t.c_str());
        expect = repeat(c.kept, 'x') + "\r\n";
        break;
      case 1:
        r = printk_cont("%s", t.c_str());
        expect = repeat(c.kept, 'x');
        break;
      case 2:
        r = printk_color(3, "%s", t.c_str());
        expect = "\033[0;33m" + repeat(c.kept, 'x') + "\033[0m\r\n";
        break;
      default:
        r = printk_level(1, "%s", t.c_str());
        expect = "\033[0;32m" + repeat(c.kept, 'x') + "\033[0m\r\n";
        break;
    }
    EXPECT_EQ(r, c.result);
    // A second line shows exactly where the cut one ended: after continuation text it follows on
    // the same line, and after the other kinds it starts a new one.
    printk("next");
    logtest::settle();
    EXPECT_EQ(console(), expect + "next\r\n");
    EXPECT_LE(expect.size(), PRINTK_LINE_MAX);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Log, PrintkCut,
    ::testing::Values(CutCase{"empty", 0, 0, 2, 0}, CutCase{"fits", 0, 1022, 1024, 1022},
                      CutCase{"one_over", 0, 1023, 1024, 1022}, CutCase{"far_over", 0, 5000, 1024, 1022},
                      CutCase{"cont_fits", 1, 1023, 1023, 1023}, CutCase{"cont_over", 1, 3000, 1023, 1023},
                      CutCase{"colour_fits", 2, 1011, 1011, 1011}, CutCase{"colour_over", 2, 2000, 1011, 1011},
                      CutCase{"level_over", 3, 1500, 1011, 1011}),
    [](const auto& info) { return std::string(info.param.name); });

struct ColourCase {
  int colour;
  const char* prefix;
};

// Test names in gtest may hold only letters, digits and underscores, so the minus sign is spelled
// out: -1 becomes colour_minus1.
std::string case_name(const ColourCase& c) {
  return c.colour < 0 ? "colour_minus" + std::to_string(-c.colour) : "colour_" + std::to_string(c.colour);
}
VIREO_PARAM_PRINTER(ColourCase)

class PrintkColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(PrintkColour, PrefixTextAndResetAsOneLine) {
  const ColourCase c = GetParam();
  logtest::run([&] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    EXPECT_EQ(printk_color(c.colour, "v=%d", 42), 4);  // the text alone
    logtest::settle();
    EXPECT_EQ(console(), std::string(c.prefix) + "v=42\033[0m\r\n");
  });
}

// Colours 1 to 5 map to the codes 31 to 35. The values 0, 9 and -1 get the plain reset sequence as
// their prefix, so an out-of-range colour still gives a well-formed line.
INSTANTIATE_TEST_SUITE_P(Log, PrintkColour,
                         ::testing::Values(ColourCase{0, "\033[0m"}, ColourCase{1, "\033[0;31m"},
                                           ColourCase{2, "\033[0;32m"}, ColourCase{3, "\033[0;33m"},
                                           ColourCase{4, "\033[0;34m"}, ColourCase{5, "\033[0;35m"},
                                           ColourCase{9, "\033[0m"}, ColourCase{-1, "\033[0m"}),
                         vtest::CaseName());

TEST(Printk, LevelFilterFollowsThePrintLevel) {
  logtest::run([] {
    // A level is coloured one step up from its number: level 0 comes out with the prefix of colour
    // 1, and level 2 with that of colour 3.
    EXPECT_EQ(printk_level(0, "before start"), 12);  // level 0 <= print level 0
    EXPECT_EQ(printk_level(1, "hidden"), 0);
    ASSERT_EQ(print_daemon_init(), E_OK);
    EXPECT_EQ(printk_level(2, "hidden"), 0);  // print level 1 after start
    EXPECT_EQ(printk_level(1, "one"), 3);
    // The new limit applies to the prints that follow: at 4, level 2 passes and level 7 returns 0
    // with nothing queued. Raising it to 9 lets level 7 through.
    EXPECT_EQ(printk_set_level(4), 0);
    EXPECT_EQ(printk_level(2, "two"), 3);
    EXPECT_EQ(printk_level(7, "seven"), 0);
    printk_set_level(9);
    EXPECT_EQ(printk_level(7, "seven"), 5);
    logtest::settle();
    EXPECT_EQ(console(),
              "\033[0;31mbefore start\033[0m\r\n\033[0;32mone\033[0m\r\n\033[0;33mtwo\033[0m\r\n"
              "\033[0mseven\033[0m\r\n");
  });
}

TEST(Printk, LinesPastTheRingEndComeOutWholeAndInOrder) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    std::string expect;
    // 600 lines of 50 to 80 bytes: about two laps of the 16 KiB ring, with
    // the daemon draining between batches.
    for (int i = 0; i < 600; ++i) {
      // The changing length makes lines meet the ring end at different offsets, and the changing
      // letter makes misplaced text show up in the comparison.
      const std::string body = "line " + std::to_string(i) + " " + repeat(40 + i % 31, static_cast<char>('a' + i % 26));
      printk("%s", body.c_str());
      expect += body + "\r\n";
      // A line here is at most 81 bytes with its CR LF, so a batch of 50 is at most 4,050 bytes.
      // The writer therefore cannot lap the daemon, and every line must arrive.
      if (i % 50 == 49) logtest::settle();
    }
    logtest::settle();
    EXPECT_GT(expect.size(), 2 * LOG_RING_SIZE);
    EXPECT_EQ(console(), expect);
  });
}

TEST(Printk, WriterThatLapsTheDaemonLosesOnlyTheOldestText) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    std::string all;
    // The body does not wait inside this loop, so the lower-priority daemon gets no turn. The
    // lines add up to 23,890 bytes, of which the oldest 7,506 are overwritten.
    for (int i = 0; i < 400; ++i) {  // ~24 KiB while the daemon cannot run
      const std::string body = "lap " + std::to_string(i) + " " + repeat(50, 'q');
      printk("%s", body.c_str());
      all += body + "\r\n";
    }
    logtest::settle();
    ASSERT_EQ(console().size(), LOG_RING_SIZE);
    EXPECT_EQ(console(), all.substr(all.size() - LOG_RING_SIZE));
  });
}

TEST(Printk, FirstPrintFromAHandlerBeforeTheDaemonIsSafe) {
  logtest::run([] {
    // The handler's text is 14 characters, and the line end brings the result to 16.
    logtest::in_handler([] { EXPECT_EQ(printk("from handler %d", 7), 16); });
    ASSERT_EQ(print_daemon_init(), E_OK);
    logtest::settle();
    EXPECT_EQ(console(), "from handler 7\r\n");
  });
}

TEST(Printk, LineFromAHandlerGoesOutByTheDaemonsTimeout) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    // Lets the daemon start and find nothing to send, so that the handler's line arrives while it
    // is already waiting.
    logtest::settle();
    logtest::in_handler([] { printk("isr line"); });
    dly_tsk(100);
    EXPECT_EQ(console(), "");  // a handler does not wake the daemon
    // One full period from here covers the rest of the daemon's current wait, whatever part of it
    // has already passed.
    dly_tsk(PRINT_DAEMON_PERIOD_MS);
    EXPECT_EQ(console(), "isr line\r\n");
  });
}

TEST(Printk, EveryStartAfterTheFirstFindsTheDaemonAndMakesNoOther) {
  logtest::run([] {
    // The results start at 1, which is not E_OK, so a start that never ran cannot pass as a
    // success.
    ER a = 1, b = 1;
    int done = 0;
    // Two tasks print first, then start the log; a third start follows.
    logtest::spawn(8, [&] {
      printk("a");
      a = print_daemon_init();
      ++done;
    });
    logtest::spawn(8, [&] {
      printk("b");
      b = print_daemon_init();
      ++done;
    });
    while (done < 2) dly_tsk(1);
    EXPECT_EQ(a, E_OK);
    EXPECT_EQ(b, E_OK);
    EXPECT_EQ(print_daemon_init(), E_OK);
    logtest::settle();
    EXPECT_EQ(logtest::tasks_named("print_daemon_task"), 1);
    EXPECT_EQ(console(), "a\r\nb\r\n");
  });
}

TEST(Printk, StartFromAHandlerIsRefused) {
  logtest::run([] {
    ER er = 1;
    logtest::in_handler([&] { er = print_daemon_init(); });
    // A refused start must also leave the log marked as not started, or a later start from a task
    // would find nothing to do.
    EXPECT_EQ(er, E_CTX);
    EXPECT_EQ(print_daemon_started(), 0);
  });
}

TEST(Printk, FlushDrainsAtOnceWithInterruptsMasked) {
  logtest::run([] {
    // The daemon is not even running: a fatal path before start-up ended.
    arch_irq_disable();
    printk("Oops: CPU Exception!");
    printk_flush();
    // The copy is taken while interrupts are still masked, so it holds just what the flush itself
    // sent, with no help from the daemon.
    const std::string seen = console();
    arch_irq_enable();
    EXPECT_EQ(seen, "Oops: CPU Exception!\r\n");
    // From a handler, with the daemon running.
    ASSERT_EQ(print_daemon_init(), E_OK);
    std::string in_isr;
    logtest::in_handler([&] {
      printk("fatal in handler");
      printk_flush();
      // Copied inside the handler for the same reason: the daemon task cannot run before the
      // handler returns.
      in_isr = console();
    });
    EXPECT_EQ(in_isr, "Oops: CPU Exception!\r\nfatal in handler\r\n");
    // Gives the daemon ample time to repeat the text if the flush had sent it without consuming
    // it.
    logtest::settle(600);
    EXPECT_EQ(console(), in_isr);  // nothing sent twice
  });
}

TEST(Printk, PrintingInsideTheCallersCpuLockKeepsTheLock) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    ASSERT_EQ(loc_cpu(), E_OK);
    printk("locked");
    // printk must put back the lock state it found. If it simply unlocked on its way out, the
    // caller's critical section would end early, so both the kernel's view and the interrupt mask
    // are checked.
    EXPECT_EQ(sns_loc(), TRUE);
    EXPECT_EQ(arch_irq_masked(), 1);
    unl_cpu();
    // The long wait means the test does not depend on a print made under the lock waking the
    // daemon.
    logtest::settle(600);
    EXPECT_EQ(console(), "locked\r\n");
  });
}

TEST(Printk, RtosMesgOffDropsTextAndOnResumes) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    // Starting from 9, a value neither switch is expected to report, shows that the call wrote
    // both results.
    uint32_t rtos = 9, dsp = 9;
    mesg_get_state(&rtos, &dsp);
    EXPECT_EQ(rtos, 1u);
    EXPECT_EQ(dsp, 0u);
    rtos_mesg_disable();
    // Text printed while the switch is off is lost, not held back: it does not appear after the
    // switch is turned on again.
    printk("dropped");
    logtest::settle();
    rtos_mesg_enable();
    mesg_get_state(&rtos, &dsp);
    EXPECT_EQ(rtos, 1u);
    printk("shown");
    logtest::settle();
    EXPECT_EQ(console(), "shown\r\n");
    dsp_mesg_enable();
    mesg_get_state(&rtos, &dsp);
    EXPECT_EQ(dsp, 1u);
    dsp_mesg_disable();
    rtos_mesg_disable();
    mesg_get_state(&rtos, &dsp);
    EXPECT_EQ(rtos, 0u);
    EXPECT_EQ(dsp, 0u);
  });
}

TEST(Printk, RawWriteAndItsLineSlots) {
  logtest::run([] {
    const char* out[4] = {};
    EXPECT_EQ(printk_get_lines(5, out), -1);  // before start
    ASSERT_EQ(print_daemon_init(), E_OK);
    // The result tells the two cases apart: -1 means the log has not been started, 0 that it has
    // no lines yet.
    EXPECT_EQ(printk_get_lines(5, out), 0);  // fresh log
    EXPECT_EQ(printk_write("abc", 3, 1), 3);
    EXPECT_EQ(printk_write("\r\n", 2, 0), 2);  // no slot of its own
    EXPECT_EQ(printk_write("x\n", 2, 0), 2);   // no slot either
    printk("line");
    // Only the writes with a last argument of 1 and the printk have slots, so there are two
    // entries: one begins at abc and runs on through the slotless bytes, the other is the printk
    // line.
    EXPECT_EQ(printk_get_lines(10, out), 2);
    EXPECT_EQ(std::string(out[0], out[1]), "abc\r\nx\nline\r\n");
    EXPECT_EQ(printk_get_lines(1, out), 1);
    EXPECT_EQ(std::string(out[0], out[1]), "line\r\n");
    EXPECT_EQ(out[3] - out[2], static_cast<long>(LOG_RING_SIZE));
    logtest::settle();
    EXPECT_EQ(console(), "abc\r\nx\nline\r\n");
    logtest::in_handler([] { printk_write("isr", 3, 1); });  // wakes the daemon at once
    logtest::settle();
    // A raw write adds no line end, so the handler's text finishes the output bare.
    EXPECT_EQ(console(), "abc\r\nx\nline\r\nisr");
  });
}

TEST(Printk, DaemonTaskIsNamedAndRunsAtItsPriority) {
  logtest::run([] {
    ASSERT_EQ(print_daemon_init(), E_OK);
    ID id = 0;
    // Finds the daemon by its name, as the start call does not hand back its id. The id stays 0 if
    // no task has the name, and the assertion below then stops the test.
    for (ID i = 1; i <= TASK_NAME_COUNT; ++i) {
      if (std::string(task_get_name(i)) == "print_daemon_task") id = i;
    }
    ASSERT_GT(id, 0);
    PRI pri = 0;
    EXPECT_EQ(get_pri(id, &pri), E_OK);
    EXPECT_EQ(pri, PRINT_DAEMON_PRIORITY);
  });
}

}  // namespace
