// The console set-up and the console devices on the simulated SoC: what
// init_console registers and opens, "/dev/vtty" lines reaching the host
// debugger's terminal through the debug agent, input typed there read back
// through the descriptor layer, and the serial devices of this system.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/soc/uart.h"
#include "src/comsvc/agent/agent_port.h"
#include "src/comsvc/agent/agent_vtty.h"
#include "src/base/osal.h"
#include "tools/agent/agent_host.h"
#include "tools/agent/dcc_transport.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/fs/vfs.h"
#include "src/init/console.h"
#include "src/init/devfs.h"
#include "src/drivers/gpio.h"
#include "src/drivers/bus/uart.h"
#include "tests/drivers/peri_rig.h"

namespace {

std::string g_log;
void log_out(const char* s, unsigned n) { g_log.append(s, n); }

// Runs body on a fresh SoC after the console set-up and the UART driver's
// start-up (in boot order), with the kernel log kept off the console.
void run(const std::function<void()>& body) {
  peritest::Options o;
  o.rig_tick = false;  // the console set-up starts the firmware's own timer
  peritest::run(
      [&] {
        g_log.clear();
        abs_prktask_forget();
        EXPECT_EQ(init_console(), 0);
        gpio_init();
        uart_init();
        printk_set_output(log_out);
        peritest::rig().uart(0).clear_transmitted();
        body();
      },
      o);
}

// What UART 0 has put on the wire so far, after the line has drained.
std::string uart0_out() {
  dly_tsk(5);
  return peritest::rig().uart(0).transmitted();
}

int tty_open_handler(dev_request*) { return 0; }

TEST(Console, SetUpRegistersTheDevicesAndBindsTheStandardStreams) {
  run([] {
    struct Dev {
      const char* name;
      uint32_t value;
      uint16_t opens;
    };
    const Dev devs[] = {{"null", 2, 0}, {"vtty", 6, 3}, {"srl0", 2, 0}, {"srl1", 2, 0}};
    for (const Dev& d : devs) {
      SCOPED_TRACE(d.name);
      const dev_record* r = dev_find(d.name);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->value, d.value);
      EXPECT_EQ(r->open_count, d.opens);
    }
    // Standard input, output and error are descriptors 0, 1, 2 on the terminal.
    const uint32_t want_flags[3] = {VFS_O_RDWR, VFS_O_RDWR, VFS_O_RDWR};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const std_stream* s = std_stream_get(i);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->fd, i);
      EXPECT_EQ(vfs_isatty(s->fd), 1);
      EXPECT_EQ(vfs_fcntl(s->fd, VFS_F_GETFL, 0), static_cast<int>(want_flags[i]));
      EXPECT_EQ(s->line_buffered, 1);
      EXPECT_EQ(s->size, i == STD_IN ? 0u : STD_STREAM_BUF);
    }
    EXPECT_EQ(std_stream_get(3), nullptr);
    EXPECT_EQ(vfs_isatty(vfs_open("/dev/null", VFS_O_RDWR, 0)), 0);
    EXPECT_EQ(vfs_open("/host/x", VFS_O_RDONLY, 0), -1);  // no host files before a host comes
    ASSERT_NE(agent_shared_buffer(), nullptr);
    EXPECT_EQ(agent_shared_buffer()[0], 0);
    // A second terminal of the same name is refused.
    VFS_ERRNO = 0;
    EXPECT_EQ(dev_register("/dev/vtty", VTTY_VALUE, tty_open_handler), nullptr);
    EXPECT_EQ(VFS_ERRNO, VFS_EEXIST);
    EXPECT_EQ(g_log, "");  // no step reported a failure
  });
}

// A task that runs the jobs the host side hands it, one at a time, so that
// the terminal's per-task line contexts stay the same task's while the test
// task plays the host debugger.
struct Worker {
  ID id = 0;
  std::function<void()> job;
  volatile bool done = true;
};
Worker g_workers[2];
void worker_body(VP_INT i) {
  Worker& w = g_workers[static_cast<size_t>(i)];
  for (;;) {
    slp_tsk();
    if (w.job) w.job();
    w.done = true;
  }
}
void start_workers() {
  for (int i = 0; i < 2; ++i) {
    g_workers[i] = Worker{};
    const T_CTSK c{TA_ACT, static_cast<VP_INT>(i), reinterpret_cast<FP>(&worker_body), 6, 0x2000, nullptr};
    g_workers[i].id = acre_tsk(&c);
    EXPECT_GT(g_workers[i].id, 0);
  }
}
// Runs job on worker w and serves the host side until it is done.
void on(agenthost::Agent& a, int w, std::function<void()> job) {
  g_workers[w].job = std::move(job);
  g_workers[w].done = false;
  wup_tsk(g_workers[w].id);
  for (int i = 0; i < 200 && !g_workers[w].done; ++i) a.serve(5);
  EXPECT_TRUE(g_workers[w].done);
}
// The host debugger on the core's debug channel, its terminal open.
void with_terminal(const std::function<void(agenthost::Agent&)>& body) {
  run([&] {
    agenthost::TaskDccTransport t(peritest::machine().dcc());
    agenthost::Agent a(t);
    a.set_timeout(300);
    ASSERT_TRUE(a.terminal_open());
    start_workers();
    body(a);
  });
}

TEST(Console, VttyLinesReachTheHostTerminalPerTask) {
  with_terminal([](agenthost::Agent& a) {
    const int fd = std_stream_get(STD_OUT)->fd;
    auto write = [fd](const std::string& s) {
      return
          [fd, s] { EXPECT_EQ(vfs_write(fd, s.data(), static_cast<int32_t>(s.size())), static_cast<int>(s.size())); };
    };
    on(a, 0, write("hello, console\n"));
    EXPECT_EQ(a.take_output(), "hello, console\n");

    // Each task collects its own line: B's line goes out whole while A's
    // waits for its end.
    on(a, 0, write("aaa"));
    on(a, 1, write("bbb\n"));
    EXPECT_EQ(a.take_output(), "bbb\n");
    on(a, 0, write("a\n"));
    EXPECT_EQ(a.take_output(), "aaaa\n");

    // A CR ends a line too.
    on(a, 0, write("x\r"));
    on(a, 1, write("y\n"));
    EXPECT_EQ(a.take_output(), "x\ry\n");

    // 80 characters make a line.
    const std::string x100(100, 'x');
    on(a, 0, write(x100));
    EXPECT_EQ(a.take_output(), std::string(80, 'x'));
    on(a, 0, write("\r\n"));
    EXPECT_EQ(a.take_output(), std::string(20, 'x') + "\r\n");

    // The standard output stream: line-buffered on the terminal.
    std_stream* out = std_stream_get(STD_OUT);
    on(a, 0, [out] { EXPECT_EQ(stream_puts(out, "first"), 5); });
    EXPECT_EQ(a.take_output(), "");
    on(a, 0, [out] { EXPECT_EQ(stream_puts(out, " line\nsecond"), 12); });
    EXPECT_EQ(a.take_output(), "first line\n");
    // The stream flushed "second" too; the line context is the task's, so
    // standard error continues that line.
    on(a, 0, [] { EXPECT_EQ(stream_puts(std_stream_get(STD_ERR), ": err\n"), 6); });
    EXPECT_EQ(a.take_output(), "second: err\n");
    on(a, 0, [out] {
      EXPECT_EQ(stream_puts(out, "done"), 4);
      EXPECT_EQ(stream_flush(out), 0);
      EXPECT_EQ(vfs_write(std_stream_get(STD_ERR)->fd, "\n", 1), 1);
    });
    EXPECT_EQ(a.take_output(), "done\n");
    EXPECT_EQ(uart0_out(), "");  // the console UART carries none of it
  });
}

TEST(Console, InputTypedOnTheHostTerminalIsReadFromVtty) {
  with_terminal([](agenthost::Agent& a) {
    a.type("typed line\r");
    std::string got;
    on(a, 0, [&got] {
      char buf[64];
      const int n = vfs_read(std_stream_get(STD_IN)->fd, buf, sizeof buf);
      ASSERT_GT(n, 0) << "errno " << VFS_ERRNO;
      got.assign(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(got, "typed line\r");
    // Through the input stream and a fresh descriptor of the device; a read
    // asks for at most 1400 bytes, and one of 0 asks nothing.
    a.type("ok");
    on(a, 0, [] {
      static char big[3000];
      EXPECT_EQ(stream_read(std_stream_get(STD_IN), big, sizeof big), 2);
      EXPECT_EQ(std::string(big, 2), "ok");
      EXPECT_EQ(vfs_read(std_stream_get(STD_IN)->fd, big, 0), 0);
    });
    a.type("z");
    on(a, 0, [] {
      const int fd = vfs_open("/dev/vtty", VFS_O_RDONLY, 0);
      ASSERT_GE(fd, 0);
      char c = 0;
      EXPECT_EQ(vfs_read(fd, &c, 1), 1);
      EXPECT_EQ(c, 'z');
      EXPECT_EQ(vfs_close(fd), 0);
    });
    const std::vector<uint32_t> want = {64, VTTY_READ_MAX, 1};
    EXPECT_EQ(a.read_asks(), want);
    EXPECT_EQ(a.take_output(), "");  // nothing echoed by the device
  });
}

TEST(Console, VttyWithoutAHostTerminal) {
  run([] {
    agenthost::TaskDccTransport t(peritest::machine().dcc());
    agenthost::Agent a(t);
    a.set_timeout(300);
    start_workers();
    // No host terminal is connected: reads and writes fail, and the lost
    // line leaves nothing behind.
    const int in = std_stream_get(STD_IN)->fd;
    const int out = std_stream_get(STD_OUT)->fd;
    on(a, 0, [in, out] {
      char buf[4];
      VFS_ERRNO = 0;
      EXPECT_EQ(vfs_read(in, buf, 4), -1);
      EXPECT_EQ(VFS_ERRNO, VFS_ENXIO);
      EXPECT_EQ(vfs_write(out, "ab", 2), 2);  // collected only
      VFS_ERRNO = 0;
      EXPECT_EQ(vfs_write(out, "c\n", 2), -1);
      EXPECT_EQ(VFS_ERRNO, VFS_ENXIO);
    });
    EXPECT_EQ(dev_ioctl(dev_find("vtty")->id, 1, 2, 3, 4), 0);
    // The host connects: the task's next line is whole.
    ASSERT_TRUE(a.terminal_open());
    on(a, 0, [out] { EXPECT_EQ(vfs_write(out, "e\n", 2), 2); });
    EXPECT_EQ(a.take_output(), "e\n");
  });
}

TEST(Console, AgentCatchesExceptionsUntilMainTaskTakesOver) {
  peritest::Options o;
  o.rig_tick = false;
  o.expect_done = false;
  const sim::RunResult r = peritest::run(
      [] {
        g_log.clear();
        abs_prktask_forget();
        EXPECT_EQ(init_console(), 0);
        printk_set_output(log_out);
        arch_undefined_instruction();
        ADD_FAILURE() << "the exception returned";
      },
      o);
  EXPECT_EQ(r, sim::RunResult::Halted);
  EXPECT_NE(g_log.find("debug agent: CPU exception 1 at 0x"), std::string::npos) << g_log;
}

TEST(Console, SerialDevicesOpenButCarryNothing) {
  run([] {
    for (const char* path : {"/dev/srl0", "/dev/srl1"}) {
      SCOPED_TRACE(path);
      const int fd = vfs_open(path, VFS_O_RDWR, 0);
      ASSERT_GE(fd, 0);
      const int fd2 = vfs_open(path, VFS_O_RDWR, 0);
      ASSERT_GE(fd2, 0);
      char b[4] = {};
      VFS_ERRNO = 0;
      EXPECT_EQ(vfs_read(fd, b, 4), -1);
      EXPECT_EQ(VFS_ERRNO, VFS_EIO);
      EXPECT_EQ(vfs_write(fd, b, 4), -1);
      EXPECT_EQ(VFS_ERRNO, VFS_EIO);
      EXPECT_EQ(vfs_isatty(fd), 0);
      const uint32_t id = dev_find(path + 5)->id;
      EXPECT_EQ(dev_ioctl(id, 0, 0, 0, 0), -1);
      EXPECT_EQ(VFS_ERRNO, VFS_ENOTSUP);
      EXPECT_EQ(vfs_close(fd), 0);
      EXPECT_EQ(vfs_close(fd2), 0);
      EXPECT_EQ(dev_find(path + 5)->open_count, 0);
    }
  });
}

}  // namespace
