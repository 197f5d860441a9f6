// The task, kernel-object, memory and system commands of the shell.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "kernel_port.h"
#include "sim/core/bus.h"
#include "src/arch/arch.h"
#include "src/comsvc/fault.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell_cmds.h"
#include "src/comsvc/shell/shell_interactive.h"
#include "src/comsvc/shell/shell_job.h"
#include "src/base/exception.h"
#include "src/base/mem_map.h"
#include "src/base/task_name.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/comsvc/cpu_acct.h"
#include "sim/soc/pwc.h"
#include "sim/soc/wdt.h"
#include "src/drivers/irq.h"
#include "src/drivers/rtc.h"
#include "tests/comsvc/shell/shell_rig.h"

namespace {

using shtest::cmd;

// Runs a handler directly in a context of its own that writes to the
// console transcript; the output, and the status through *status.
std::string direct(tsrsh_handler h, std::vector<std::string> words, int32_t* status) {
  tsrsh_env* e = shell_job_create(nullptr, nullptr);
  EXPECT_NE(e, nullptr);
  tsrsh_env* console = shtest::start_shell();
  e->putc = console->putc;
  e->getc = console->getc;
  e->flush = console->flush;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  const std::size_t from = shtest::transcript().size();
  *status = h(e, static_cast<int>(argv.size()), argv.data());
  const std::string out = shtest::since(from);
  shell_destroy(console);
  shell_job_destroy(e);
  return out;
}

// A register block: 16 read/write words, and at offset 0x40 a read-only
// identity word.
class ScratchRegs : public sim::RegisterBlock {
 public:
  const char* name() const override { return "scratch"; }
  bool read(uint32_t off, unsigned width, uint32_t& v) override {
    if (off == 0x40) {
      v = 0x5eed1234u;
      return true;
    }
    if (off >= 0x40) return false;
    std::memcpy(&v, bytes_ + off, width);
    if (width < 4) v &= (1u << (8 * width)) - 1u;
    return true;
  }
  bool write(uint32_t off, unsigned width, uint32_t v) override {
    if (off >= 0x40) return false;
    std::memcpy(bytes_ + off, &v, width);
    return true;
  }
  uint8_t bytes_[0x44] = {};
};

ScratchRegs* g_regs = nullptr;
void add_scratch(harness::KernelRig& rig) { g_regs = &rig.machine().add_device<ScratchRegs>(0x70f00000u, 0x1000); }

struct StackBuf {
  alignas(8) uint8_t bytes[4000];
};

TEST(ShellTaskCommands, PsListsTasksWithNamesStatesPrioritiesAndStacks) {
  std::string ps, stk, dump;
  ID waiter = 0, both = 0, dormant = 0, marked = 0;
  static StackBuf buf;
  shtest::run([&] {
    const T_CSEM cs{TA_TFIFO, 0, 1};
    const ER_ID sem = acre_sem(&cs);
    const T_CFLG cf{TA_WSGL, 0};
    const ER_ID flg = acre_flg(&cf);
    waiter = shtest::spawn(30, [sem] { wai_sem(sem); });
    task_set_name(waiter, "sem_waiter");
    both = shtest::spawn(31, [flg] {
      FLGPTN p;
      wai_flg(flg, 1, TWF_ORW, &p);
    });
    task_set_name(both, "flag_waiter");
    dly_tsk(1);
    sus_tsk(both);
    const T_CTSK cd{TA_HLNG, 0, reinterpret_cast<FP>(+[](VP_INT) {}), 40, 0x1000, nullptr};
    dormant = acre_tsk(&cd);
    task_set_name(dormant, "sleeper");
    // A task on a stack of our own: markers at each tenth, the upper five
    // overwritten.
    for (int k = 0; k < 10; ++k) {
      const uint32_t m = k < 5 ? 0xdeadbeafu : 0;
      std::memcpy(buf.bytes + k * 400, &m, 4);
    }
    const T_CTSK cm{TA_HLNG, 0, reinterpret_cast<FP>(+[](VP_INT) { slp_tsk(); }), 50, sizeof buf.bytes, buf.bytes};
    marked = acre_tsk(&cm);
    act_tsk(marked);
    task_set_name(marked, "marked");
    dly_tsk(1);
    tsrsh_env* sh = shtest::start_shell();
    ps = cmd("ps");
    stk = cmd("ps tskstk");
    cmd("ps os");
    printk_flush();
    dump = shtest::klog();
    shell_destroy(sh);
    sig_sem(sem);
    rsm_tsk(both);
    set_flg(flg, 1);
  });
  const std::string ps_head = " ID  PRI      STAT ACT WUP SUS  NAME\r\n";
  EXPECT_EQ(ps.substr(0, ps_head.size()), ps_head);
  auto row = [](ID id, int pri, const char* st, int sus, const std::string& name) {
    char b[128];
    std::snprintf(b, sizeof b, "%3d%5d%10s%4d%4d%4d  %s\r\n", id, pri, st, 0, 0, sus, name.c_str());
    return std::string(b);
  };
  EXPECT_NE(ps.find(row(waiter, 30, "WAIT_SEM", 0, "sem_waiter")), std::string::npos) << ps;
  EXPECT_NE(ps.find(row(both, 31, "WAIT_FLG", 1, "flag_waiter")), std::string::npos) << ps;
  EXPECT_NE(ps.find(row(marked, 50, "SLEEP", 0, "marked")), std::string::npos) << ps;
  EXPECT_NE(ps.find(" 120   RUNNING   0   0   0  ps \r\n"), std::string::npos) << ps;
  EXPECT_NE(ps.find(" 120 WAIT_RDTQ   0   0   0  tsrsh\r\n"), std::string::npos) << ps;
  EXPECT_EQ(ps.find("sleeper"), std::string::npos) << "a dormant task is not listed";
  const std::string stk_head = " ID  PRI      STAT ACT WUP SUS    STKSIZE  STKUSED    STKPTR    STKADR  STKLVL\r\n";
  EXPECT_EQ(stk.substr(0, stk_head.size()), stk_head);
  char re[160];
  std::snprintf(re, sizeof re, "\r\n%3d%5d%10s   0   0   0       4000 +\\d+  [0-9a-f]{8}  [0-9a-f]{8}   5/10\r\n",
                marked, 50, "SLEEP");
  EXPECT_TRUE(std::regex_search(stk, std::regex(re))) << stk;
  EXPECT_NE(dump.find("Tasks:\r\n------\r\n"), std::string::npos);
  EXPECT_NE(dump.find("tsk (" + std::to_string(both) + "):\r\nWAITING-SUSPENDED pri:31 bpri:31\r\neventflag wai:"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("tsk (" + std::to_string(dormant) + "):\r\nDORMANT pri:40"), std::string::npos);
  EXPECT_NE(dump.find("Semaphores:\r\n-----------\r\nsem (1): " + std::to_string(waiter) + " 0\r\n"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("Event Flags:\r\n------------\r\nflg (1): " + std::to_string(both) + " 0x0\r\n"),
            std::string::npos);
  EXPECT_NE(dump.find("Data Queues:\r\n------------\r\ndtq (1): 0 "), std::string::npos);
  EXPECT_NE(dump.find("Variable-size Memory Pools:\r\n---------------------------\r\nmpl (1): 0 0x"),
            std::string::npos);
  EXPECT_NE(dump.find("Alarm Handlers:\r\n---------------\r\n"), std::string::npos);
}

TEST(ShellTaskCommands, ObjectKindsToTheKernelLog) {
  std::string log;
  shtest::run([&] {
    const T_CSEM cs{TA_TFIFO, 2, 5};
    acre_sem(&cs);
    const T_CMPF cp{TA_TFIFO, 4, 32, nullptr};
    acre_mpf(&cp);
    const T_CMTX cx{TA_TFIFO, 0};
    const ER_ID mtx = acre_mtx(&cx);
    loc_mtx(mtx);
    const T_CMBX cb{TA_TFIFO, 1, nullptr};
    acre_mbx(&cb);
    const T_CCYC cc{TA_HLNG | TA_STA, 0, reinterpret_cast<FP>(+[](VP_INT) {}), 100, 0};
    acre_cyc(&cc);
    const T_CALM ca{TA_HLNG, 0, reinterpret_cast<FP>(+[](VP_INT) {})};
    acre_alm(&ca);
    tsrsh_env* sh = shtest::start_shell();
    for (const char* k : {"sem", "mpf", "mtx", "mbx", "cyc", "alm", "flg", "mpl", "umpl"})
      EXPECT_EQ(cmd(std::string("ps ") + k), "");
    printk_flush();
    log = shtest::klog();
    shell_destroy(sh);
    unl_mtx(mtx);
  });
  EXPECT_NE(log.find("sem (1): 0 2\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("mpf (1): 0 0x4\r\n"), std::string::npos);
  EXPECT_NE(log.find("mtx (1): 1 0\r\n"), std::string::npos);
  EXPECT_NE(log.find("mbx (1): 0 0x0\r\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex("cyc \\(1\\): 1 \\d+\r\n")));
  EXPECT_NE(log.find("alm (1): 0 0\r\n"), std::string::npos);
  EXPECT_NE(log.find("Allocted memory pools and free memory blocks\r\n"), std::string::npos);
  EXPECT_NE(log.find("Allocted memory pools and used memory blocks\r\n"), std::string::npos);
}

TEST(ShellTaskCommands, UsageAndResults) {
  struct Case {
    tsrsh_handler h;
    std::vector<std::string> words;
    std::string out;
    int32_t status;
  };
  std::vector<Case> cases = {
      {cmd_ps,
       {"ps", "nosuch"},
       "Usage: ps [tsk|sem|flg|dtq|mbx|mtx|mpf|mpl|cyc|alm|os]\r\n       ps tskstk - Task stack info\r\n       ps irq "
       "- IRQ "
       "info\r\n       ps irq_reset - Reset IRQ statistics\r\n       ps profile - profler result\r\n       ps "
       "profile_reset - Reset profiler stats\r\n",
       -2},
      {cmd_kill, {"kill", "999"}, "kill: illegal ID!\r\n", E_ID},
      {cmd_kill, {"kill", "0"}, "kill: illegal ID!\r\n", E_ID},
      {cmd_suspend, {"suspend", "abc"}, "suspend: illegal ID!\r\n", E_ID},
      {cmd_suspend, {"suspend"}, "Usage: suspend [tid]\r\n", -1},
      {cmd_resume, {"resume", "1", "2"}, "Usage: resume [tid]\r\n", -1},
      {cmd_resume, {"resume", "95"}, "resume: does not exist!\r\n", E_NOEXS},
      {cmd_nice, {"nice", "3"}, "not implemented!\r\n", -1},
      {cmd_sysmon,
       {"sysmon"},
       "usage: sysmon [enable|disable|stat|reboot_from]\r\n"
       "  reboot_from: \"wdt\" when the last reset came from the watchdog, else \"chip reset\"\r\n",
       -1},
      {cmd_sysmon,
       {"sysmon", "bark"},
       "usage: sysmon [enable|disable|stat|reboot_from]\r\n"
       "  reboot_from: \"wdt\" when the last reset came from the watchdog, else \"chip reset\"\r\n",
       -1},
      {cmd_sysmon, {"sysmon", "reboot_from"}, "reboot_from chip reset\r\n", 0},
  };
  std::vector<std::string> outs;
  std::vector<int32_t> statuses;
  std::string kill_ok, sus_ok, res_ok, kill_dormant;
  shtest::run([&] {
    for (Case& c : cases) {
      int32_t st = 0;
      outs.push_back(direct(c.h, c.words, &st));
      statuses.push_back(st);
    }
    const ID t = shtest::spawn(30, [] { slp_tsk(); });
    int32_t st = 0;
    const std::string id = std::to_string(t);
    sus_ok = direct(cmd_suspend, {"suspend", id}, &st);
    EXPECT_EQ(st, E_OK);
    res_ok = direct(cmd_resume, {"resume", id}, &st);
    kill_ok = direct(cmd_kill, {"kill", id}, &st);
    EXPECT_EQ(st, E_OK);
    kill_dormant = direct(cmd_kill, {"kill", id}, &st);
    EXPECT_EQ(st, E_OBJ);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outs[i], cases[i].out) << cases[i].words[0];
    EXPECT_EQ(statuses[i], cases[i].status) << cases[i].words[0];
  }
  EXPECT_NE(sus_ok.find("suspended\r\n"), std::string::npos);
  EXPECT_NE(res_ok.find("resumed\r\n"), std::string::npos);
  EXPECT_NE(kill_ok.find("killed\r\n"), std::string::npos);
  EXPECT_EQ(kill_dormant, "kill: object state error!\r\n");
}

TEST(ShellTaskCommands, SysmonRunsTheWatchdogMonitorAndReportsItsDogs) {
  std::string stat_on, stat_off;
  int32_t st_on = -9, st_stat = -9, st_off = -9;
  shtest::run(
      [&] {
        wdt_init();
        wdt_set_period(1000);
        const int d = wdt_dog_alloc(2000);
        wdt_dog_enable(static_cast<uint32_t>(d), 1);
        direct(cmd_sysmon, {"sysmon", "enable"}, &st_on);
        for (int i = 0; i < 3; ++i) {
          dly_tsk(400);
          wdt_dog_bark(static_cast<uint32_t>(d));
        }
        stat_on = direct(cmd_sysmon, {"sysmon", "stat"}, &st_stat);
        direct(cmd_sysmon, {"sysmon", "disable"}, &st_off);
        wdt_dog_free(static_cast<uint32_t>(d));
        int32_t st = 0;
        stat_off = direct(cmd_sysmon, {"sysmon", "stat"}, &st);
      },
      [](harness::KernelRig& rig) { rig.machine().own<sim::Watchdog>(rig.machine()).map(rig.machine().bus()); });
  EXPECT_EQ(st_on, 0);
  EXPECT_EQ(st_stat, 0);
  EXPECT_EQ(st_off, 0);
  // Ticks every 500 ms after the start: 1200 ms hold two healthy ones.
  const std::string head =
      "SYSMON:\r\nenabled: 1\r\nms: 1000\r\nwdtsets: 2\r\n"
      "dogs: # active enabled   barks       ms   ticks\r\n"
      "      0     1       1       3      2000       0\r\n"
      "      1     0       0       0         0       0\r\n";
  EXPECT_EQ(stat_on.substr(0, head.size()), head) << stat_on;
  EXPECT_NE(stat_on.find("      9     0       0       0         0       0\r\n"), std::string::npos);
  EXPECT_NE(stat_off.find("enabled: 0\r\n"), std::string::npos) << stat_off;
  // Ten dog rows, the free ones too.
  const std::string dogs = stat_off.substr(stat_off.find("ticks\r\n") + 7);
  size_t rows = 0;
  for (size_t at = dogs.find("\r\n"); at != std::string::npos; at = dogs.find("\r\n", at + 1)) ++rows;
  EXPECT_EQ(rows, 10u) << stat_off;
}

TEST(ShellTaskCommands, InterruptStatisticsCoverEveryLine) {
  std::string out;
  shtest::run([&] {
    irq_table_init();
    static int calls = 0;
    ASSERT_EQ(request_irq(
                  150, 0, [](uintptr_t) { ++calls; }, 0),
              0);
    ASSERT_EQ(request_irq(
                  5, 0, [](uintptr_t) { ++calls; }, 0),
              0);
    tsrsh_env* sh = shtest::start_shell();
    out = cmd("ps irq");
    shell_destroy(sh);
  });
  const std::string head = " IRQ  FLAG  ACTIVE     COUNT\r\n";
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_NE(out.find("\r\n   5  0x"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\n 150  0x"), std::string::npos) << "lines past 126 are listed: " << out;
}

TEST(ShellTaskCommands, ProfileListsTasksAndCoversEveryLine) {
  std::string out;
  shtest::run([&] {
    tsrsh_env* sh = shtest::start_shell();
    cmd("ps profile_reset");
    // One interrupt on a line past 127.
    prof_irq_enter(150);
    prof_irq_exit(150);
    out = cmd("ps profile");
    shell_destroy(sh);
  });
  EXPECT_EQ(out.substr(0, 62), "----- Task Statistics -----\r\n ID      TIME    PERCENT   NAME\r\n");
  EXPECT_TRUE(std::regex_search(out, std::regex("\r\n  0 +\\d+ +\\d+\\.\\d%   idle\r\n"))) << out;
  EXPECT_NE(out.find("----- ISR Statistics -----\r\n ID      TIME    PERCENT   COUNT\r\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(out, std::regex("\r\n150 +\\d+ +\\d+\\.\\d%       1\r\n"))) << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("--------------------------\r\nElapsed time: \\d+  \\(unaccounted time diff: -?\\d+\\)\r\n$")))
      << out;
}

TEST(ShellMemoryCommands, ReadAndWriteDramAndRegistersByBusAddress) {
  std::string out;
  shtest::run(
      [&] {
        tsrsh_env* sh = shtest::start_shell();
        out += cmd("writel 0xc0100000 0x12345678");
        out += cmd("readl 0xc0100000");
        out += cmd("readb 0xc0100000");
        out += cmd("readw 0xc0100002");
        out += cmd("writeb 0xc0100001 0xab");
        out += cmd("writew 0xc0100006 0xbeef");
        out += cmd("readl 0xc0100000");
        out += cmd("readl 0xc0100004");
        out += cmd("writel 0xd9f00008 0xcafef00d");
        out += cmd("readl 0xd9f00008");
        out += cmd("readw 0xd9f0000a");
        out += cmd("readl 0xd9f00040");
        out += cmd("readl");
        out += cmd("writeb 1");
        out += cmd("readl 0xc0100000 1");
        const uint8_t* p = static_cast<const uint8_t*>(dram_ptr(0xc0100000u));
        EXPECT_EQ(p[0], 0x78);
        EXPECT_EQ(p[1], 0xab);
        shell_destroy(sh);
      },
      add_scratch);
  EXPECT_EQ(out,
            "0x12345678\r\n0x78\r\n0x1234\r\n0x1234ab78\r\n0xbeef0000\r\n0xcafef00d\r\n0xcafe\r\n0x5eed1234\r\n"
            "Usage: readl <addr>\r\nUsage: writeb <addr> <val>\r\nUsage: readl <addr>\r\n");
  ASSERT_NE(g_regs, nullptr);
}

TEST(ShellMemoryCommands, AddressesOutsideTheMapAnswerAnErrorAndTheSystemRunsOn) {
  std::string out;
  const sim::RunResult r = shtest::run(
      [&] {
        ASSERT_EQ(exc_handlers_install(), E_OK);
        tsrsh_env* sh = shtest::start_shell();
        out += cmd("readl zz");
        out += cmd("writel 0xc0100000 0x12x");
        out += cmd("readl 0x20000000");
        out += cmd("writeb 0x00000004 1");
        out += cmd("readl 0xc0100002");
        // One read-only section of DRAM (AP 0 with the ROM bit), as the
        // start-up maps the vector and reset code.
        cp15_write(1, 0, 0, 0, cp15_read(1, 0, 0, 0) | (1u << 9));
        mmu_set_entry(mmu_l1_table(), 0xc7f, 0xc7f00000u | 0x0002u);
        cp15_write(8, 0, 7, 0, 0);
        out += cmd("writel 0xc7f00000 0x1234");
        out += cmd("readl 0xc7f00000");
        out += cmd("readl 0xd9e00000");
        out += cmd("writel 0xd9e00004 1");
        out += cmd("readl 0xd9f00040");
        shell_destroy(sh);
      },
      add_scratch);
  EXPECT_NE(r, sim::RunResult::Halted) << shtest::klog();
  EXPECT_EQ(out,
            "readl: 'zz' is not an address\r\n"
            "writel: '0x12x' is not a value\r\n"
            "readl: address 0x20000000 is not mapped\r\n"
            "writeb: address 0x00000004 is not mapped\r\n"
            "readl: address 0xc0100002 is not aligned\r\n"
            "writel: address 0xc7f00000 is read-only\r\n"
            "0x00000000\r\n"
            "readl: no register at 0xd9e00000\r\n"
            "writel: no register at 0xd9e00004\r\n"
            "0x5eed1234\r\n");
  EXPECT_EQ(shtest::klog().find("EXCEPTION"), std::string::npos) << shtest::klog();
}

TEST(ShellMemoryCommands, ARealFaultTakesTheAbortPathWithWhatIsKnown) {
  ID self = 0;
  const sim::RunResult r = shtest::run([&] {
    ASSERT_EQ(exc_handlers_install(), E_OK);
    get_tid(&self);
    (void)reg_read32(0x20000010u);
    ADD_FAILURE() << "the system runs on after the abort";
  });
  EXPECT_EQ(r, sim::RunResult::Halted);
  const std::string log = shtest::klog();
  EXPECT_NE(log.find("--- ARM ABORT EXCEPTION ---"), std::string::npos) << log;
  EXPECT_NE(log.find("fault address: 20000010  status: "), std::string::npos) << log;
  EXPECT_NE(log.find("task: " + std::to_string(self)), std::string::npos) << log;
  EXPECT_NE(log.find("Mode SVC_32"), std::string::npos) << log;
}

TEST(ShellMemoryCommands, SavebinAndRamdiskAnswerWithTheirErrors) {
  struct Case {
    tsrsh_handler h;
    std::vector<std::string> words;
    std::string out;
    int32_t status;
  };
  const std::vector<Case> cases = {
      {cmd_savebin, {"savebin", "x"}, "Usage: savebin [filename] [from] to/l [to/len]\r\n", -1},
      {cmd_savebin, {"savebin", "m.bin", "0xc0000000", "l", "16"}, "no drive assigned\r\n", -2},
      {cmd_savebin, {"savebin", "D:\\M.BIN", "0xc0000000", "l", "16"}, "media unavailable!\r\n", -3},
      {cmd_ramdisk,
       {"ramdisk"},
       "Usage: ramdisk setup <size in KB>\r\n       ramdisk create <file>\r\n       ramdisk save <file>\r\n       "
       "ramdisk status\r\n       ramdisk destroy\r\n",
       -1},
      {cmd_ramdisk,
       {"ramdisk", "status", "x"},
       "Usage: ramdisk setup <size in KB>\r\n       ramdisk create <file>\r\n       ramdisk save <file>\r\n       "
       "ramdisk status\r\n       ramdisk destroy\r\n",
       -2},
      {cmd_ramdisk,
       {"ramdisk", "status"},
       "rdptr:\t0x00000000\r\nsize:\t\t0 KB\r\nbs:\t\t0 Bytes\r\nns:\t\t0 sectors\r\nnswrite:\t0 times\r\nnsread:\t0 "
       "times\r\n",
       0},
      {cmd_ramdisk, {"ramdisk", "destroy"}, "rd_destroy() failed (-1)\r\n", -1},
      {cmd_ramdisk, {"ramdisk", "save", "a:\\rd.img"}, "rd_save_to_file() failed (-1)\r\n", -1},
      {cmd_ramdisk, {"ramdisk", "setup", "0"}, "rd_setup(0) failed (-1)\r\n", -1},
      {cmd_ramdisk, {"ramdisk", "setup", "64"}, "", 0},
      {cmd_ramdisk, {"ramdisk", "setup", "64"}, "rd_setup(65536) failed (-2)\r\n", -2},
      {cmd_ramdisk, {"ramdisk", "destroy"}, "", 0},
      {cmd_ramdisk, {"ramdisk", "setup", "32"}, "", 0},
  };
  std::vector<std::string> outs;
  std::vector<int32_t> st;
  std::string status;
  shtest::run([&] {
    for (const Case& c : cases) {
      int32_t s = 0;
      outs.push_back(direct(c.h, c.words, &s));
      st.push_back(s);
    }
    int32_t s = 0;
    status = direct(cmd_ramdisk, {"ramdisk", "status"}, &s);
    direct(cmd_ramdisk, {"ramdisk", "destroy"}, &s);
    EXPECT_EQ(s, 0);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outs[i], cases[i].out) << i;
    EXPECT_EQ(st[i], cases[i].status) << i;
  }
  EXPECT_TRUE(
      std::regex_search(status, std::regex("^rdptr:\t0xc[0-9a-f]{7}\r\nsize:\t\t32 KB\r\nbs:\t\t512 "
                                           "Bytes\r\nns:\t\t64 sectors\r\nnswrite:\t0 times\r\nnsread:\t0 times\r\n$")))
      << status;
}

// usbclass starts the bitstream class (3) or mass storage (1) through the
// USB layer's start and says whether it started.
std::vector<uint8_t> g_usb_classes;
int g_usb_result;
int fake_usb_class_start(uint8_t id) {
  g_usb_classes.push_back(id);
  return g_usb_result;
}

TEST(ShellSystemCommands, UsbClassStartsTheClassByHand) {
  std::vector<std::string> outs;
  int32_t s1 = -9, s2 = -9;
  shtest::run([&] {
    g_usb_classes.clear();
    shell_set_usb_class_start(fake_usb_class_start);
    g_usb_result = 0;
    outs.push_back(direct(cmd_usbclass, {"usbclass", "bsc"}, &s1));
    g_usb_result = -1;
    outs.push_back(direct(cmd_usbclass, {"usbclass", "msc"}, &s2));
    shell_set_usb_class_start(nullptr);
  });
  EXPECT_EQ(g_usb_classes, (std::vector<uint8_t>{3, 1}));
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], "usb init bsc successfully\r\n");
  EXPECT_EQ(outs[1], "usb init msc failed!\r\n");
  EXPECT_EQ(s1, 0);
  EXPECT_EQ(s2, 0);
}

TEST(ShellSystemCommands, UsageAndFixedAnswers) {
  struct Case {
    tsrsh_handler h;
    std::vector<std::string> words;
    std::string out;
    int32_t status;
  };
  const std::vector<Case> cases = {
      {cmd_eeprom, {"eeprom"}, "EEPROM does not support on this platform!\r\n", -1},
      {cmd_mkboot, {"mkboot"}, "MKBOOT not supported on platform!\r\n", -1},
      {cmd_pref, {"pref", "x"}, "", 0},
      {cmd_reboot, {"reboot"}, "Usage: reboot [yes]\r\n", -1},
      {cmd_reboot, {"reboot", "no"}, "", 0},
      {cmd_poweroff, {"poweroff", "a", "b"}, "Usage: poweroff [yes]\r\n", -1},
      {cmd_hotboot, {"hotboot"}, "Usage: hotboot [val]\r\n", -1},
      {cmd_morph, {"morph", "x"}, "Usage: morph [file] [address]\r\n", -1},
      {cmd_morph, {"morph", std::string(253, 'f'), "0"}, std::string(253, 'f') + ": string is too long\r\n", -1},
      {cmd_morph, {"morph", "fw.bin", "0xc0000000"}, "", -2},
      {cmd_corefreq, {"corefreq", "1", "2"}, "Usage: corefreq [freq]!\r\n", -1},
      {cmd_idspfreq, {"idspfreq", "1", "2"}, "Usage: idspfreq [freq]\r\n", -1},
      {cmd_usbclass,
       {"usbclass"},
       "Usage: usbclass [bsc|msc]\r\nbsc - bitstream class.\r\nmsc - mass storage class.\r\n",
       -1},
      {cmd_trap, {"trap"}, "Usage: trap [res|pre|dat|und|swi|div0|fdiv0]\r\n", -1},
      {cmd_trap, {"trap", "boom"}, "Usage: trap [res|pre|dat|und|swi|div0|fdiv0]\r\n", -2},
      {cmd_trap, {"trap", "FDIV0"}, "", 0},
      {cmd_cpu, {"cpu", "x"}, "Usage: cpu [icache|dcache|standby] [on|off]\r\n", -1},
      {cmd_cpu, {"cpu", "bogus", "on"}, "Usage: cpu [icache|dcache|standby] [on|off]\r\n", -2},
      {cmd_cpu, {"cpu", "icache", "maybe"}, "Usage: cpu [icache|dcache|standby] [on|off]\r\n", -3},
      {cmd_bp,
       {"bp", "get_count"},
       "Usage: bp get_count [key]\r\nUsage: bp get_value [key] [index]\r\nUsage: bp exists [key] [value]\r\n",
       0},
      {cmd_bp, {"bp", "exists", "disable", "tsrsh"}, "does not exist!\r\n", 0},
      {cmd_bp, {"bp", "get_count", "none"}, "-1\r\n", 0},
      {cmd_date,
       {"date", "-s", "2012/02/22"},
       "Usage: date [-s YYYY/MM/DD HH:MM:SS]\r\nUsage: date [-set_alarm YYYY/MM/DD HH:MM:SS]\r\nUsage: date "
       "[-get_alarm]\r\nUsage: date [-clr_alarm]\r\n",
       0},
  };
  std::vector<std::string> outs;
  std::vector<int32_t> st;
  std::string cpu_off, cpu_on;
  shtest::run([&] {
    for (const Case& c : cases) {
      int32_t s = 0;
      outs.push_back(direct(c.h, c.words, &s));
      st.push_back(s);
    }
    int32_t s = 0;
    direct(cmd_cpu, {"cpu", "ICACHE", "OFF"}, &s);
    cpu_off = direct(cmd_cpu, {"cpu"}, &s);
    direct(cmd_cpu, {"cpu", "icache", "on"}, &s);
    cpu_on = direct(cmd_cpu, {"cpu"}, &s);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(outs[i], cases[i].out) << cases[i].words[0] << " " << i;
    EXPECT_EQ(st[i], cases[i].status) << cases[i].words[0] << " " << i;
  }
  EXPECT_EQ(cpu_off.substr(0, 14), "icache = off\r\n");
  EXPECT_EQ(cpu_on.substr(0, 13), "icache = on\r\n");
}

}  // namespace

namespace {

TEST(ShellSystemCommands, DateSetsAndShowsTheCalendarTime) {
  std::string shown, after_bad, alarm, cleared;
  shtest::run(
      [&] {
        rtc_reset_state();
        ASSERT_EQ(sys_time_init(), 0);
        tsrsh_env* sh = shtest::start_shell();
        EXPECT_EQ(cmd("date -s 2012/02/22 13:05:00"), "");
        TM tm{};
        ASSERT_EQ(sys_get_time(&tm), 0);
        EXPECT_EQ(tm.tm_mon, 1);
        EXPECT_EQ(tm.tm_mday, 22);
        shown = cmd("date");
        after_bad = cmd("date -s 2012/02");
        cmd("date -set_alarm 2012/02/23 07:30:00");
        alarm = cmd("date x -get_alarm");
        cleared = cmd("date -clr_alarm");
        cleared += cmd("date -get_alarm");
        shell_destroy(sh);
      },
      [](harness::KernelRig& rig) { rig.machine().own<sim::Pwc>(rig.machine()).map(rig.machine().bus()); });
  EXPECT_EQ(shown, "Wed Feb 22 13:05:00 2012\r\n");
  EXPECT_EQ(after_bad.substr(0, 38), "Usage: date [-s YYYY/MM/DD HH:MM:SS]\r\n");
  EXPECT_EQ(alarm, "Thu Feb 23 07:30:00 2012\r\n");
  EXPECT_EQ(cleared, "");  // no alarm is armed any more
}

}  // namespace

namespace {

int echo_args_test(void*, int argc, char** argv) {
  test_printf("argc=%d %s\n", argc, argc > 1 ? argv[1] : "-");
  return 7;
}

TEST(ShellUtilityCommands, TListsAndRunsRegisteredTests) {
  std::string list, ran, missing;
  shtest::run([&] {
    test_cmd_reset();
    test_cmd_table_link();
    ASSERT_EQ(test_cmd_register("echoargs", echo_args_test), 0);
    tsrsh_env* sh = shtest::start_shell();
    list = cmd("t");
    ran = cmd("t echoargs hello; echo next");
    missing = cmd("t nosuch");
    shell_destroy(sh);
    test_cmd_reset();
  });
  EXPECT_EQ(list.substr(0, 33), "supported test commands:\r\n\thelp\r\n");
  EXPECT_NE(list.find("\techoargs\r\n"), std::string::npos) << list;
  EXPECT_EQ(ran, "argc=2 hello\r\nnext\r\n");
  EXPECT_EQ(missing, "nosuch: test command not found!\r\n");
}

}  // namespace
