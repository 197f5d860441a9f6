// The console set-up and the console devices on the simulated SoC: what
// init_console registers and opens, "/dev/vtty" lines reaching UART 0's
// output, input typed on UART 0 read back through the descriptor layer,
// and the serial devices of this system.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/soc/uart.h"
#include "src/comsvc/agent_chan.h"
#include "src/arch/arch.h"
#include "src/comsvc/printk.h"
#include "src/fio/vfs.h"
#include "src/init/console.h"
#include "src/init/devfs.h"
#include "src/peripheral/gpio.h"
#include "src/peripheral/uart.h"
#include "tests/peripheral/peri_rig.h"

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

std::vector<std::function<void()>> g_bodies;
void trampoline(VP_INT i) { g_bodies[static_cast<size_t>(i)](); }
void spawn(PRI pri, std::function<void()> fn) {
  g_bodies.push_back(std::move(fn));
  const T_CTSK c{TA_ACT, static_cast<VP_INT>(g_bodies.size() - 1), reinterpret_cast<FP>(&trampoline), pri, 0x2000,
                 nullptr};
  EXPECT_GT(acre_tsk(&c), 0);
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
    EXPECT_EQ(hostfs_output_fd(), -1);
    ASSERT_NE(agent_shared_buffer(), nullptr);
    EXPECT_EQ(agent_shared_buffer()[0], 0);
    // A second terminal of the same name is refused.
    VFS_ERRNO = 0;
    EXPECT_EQ(dev_register("/dev/vtty", VTTY_VALUE, tty_open_handler), nullptr);
    EXPECT_EQ(VFS_ERRNO, VFS_EEXIST);
    EXPECT_EQ(g_log, "");  // no step reported a failure
  });
}

TEST(Console, VttyLinesReachUart0PerTask) {
  run([] {
    const int fd = std_stream_get(STD_OUT)->fd;
    EXPECT_EQ(vfs_write(fd, "hello, console\n", 15), 15);
    EXPECT_EQ(uart0_out(), "hello, console\n");
    peritest::rig().uart(0).clear_transmitted();

    // Each task collects its own line: B's line goes out whole while A's
    // waits for its end.
    EXPECT_EQ(vfs_write(fd, "aaa", 3), 3);
    spawn(5, [fd] { EXPECT_EQ(vfs_write(fd, "bbb\n", 4), 4); });
    EXPECT_EQ(uart0_out(), "bbb\n");
    EXPECT_EQ(vfs_write(fd, "a\n", 2), 2);
    EXPECT_EQ(uart0_out(), "bbb\naaaa\n");
    peritest::rig().uart(0).clear_transmitted();

    // A CR ends a line too.
    EXPECT_EQ(vfs_write(fd, "x\r", 2), 2);
    spawn(5, [fd] { EXPECT_EQ(vfs_write(fd, "y\n", 2), 2); });
    EXPECT_EQ(uart0_out(), "x\ry\n");
    peritest::rig().uart(0).clear_transmitted();

    // 80 characters make a line.
    const std::string x100(100, 'x');
    EXPECT_EQ(vfs_write(fd, x100.data(), 100), 100);
    EXPECT_EQ(uart0_out(), std::string(80, 'x'));
    EXPECT_EQ(vfs_write(fd, "\r\n", 2), 2);
    EXPECT_EQ(uart0_out(), x100 + "\r\n");
    peritest::rig().uart(0).clear_transmitted();

    // The standard output stream: line-buffered on the terminal.
    std_stream* out = std_stream_get(STD_OUT);
    EXPECT_EQ(stream_puts(out, "first"), 5);
    EXPECT_EQ(uart0_out(), "");
    EXPECT_EQ(stream_puts(out, " line\nsecond"), 12);
    EXPECT_EQ(uart0_out(), "first line\n");
    // The stream flushed "second" too; the line context is the task's, so
    // standard error continues that line.
    EXPECT_EQ(stream_puts(std_stream_get(STD_ERR), ": err\n"), 6);
    EXPECT_EQ(uart0_out(), "first line\nsecond: err\n");
    EXPECT_EQ(stream_puts(out, "done"), 4);
    EXPECT_EQ(stream_flush(out), 0);
    EXPECT_EQ(vfs_write(std_stream_get(STD_ERR)->fd, "\n", 1), 1);
    EXPECT_EQ(uart0_out(), "first line\nsecond: err\ndone\n");
  });
}

TEST(Console, TypedInputIsReadFromVtty) {
  run([] {
    peritest::rig().uart(0).inject("typed line\r");
    std::string got;
    char buf[64];
    for (int i = 0; i < 20 && got.find('\r') == std::string::npos; ++i) {
      const int n = vfs_read(std_stream_get(STD_IN)->fd, buf, sizeof buf);
      ASSERT_GT(n, 0) << "errno " << VFS_ERRNO;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "typed line\r");
    // Through the input stream and a fresh descriptor of the device.
    peritest::rig().uart(0).inject("ok");
    dly_tsk(5);  // both bytes have arrived
    EXPECT_EQ(stream_read(std_stream_get(STD_IN), buf, sizeof buf), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");
    const int fd = vfs_open("/dev/vtty", VFS_O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    peritest::rig().uart(0).inject("z");
    EXPECT_EQ(vfs_read(fd, buf, 1), 1);
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(vfs_close(fd), 0);
    EXPECT_EQ(uart0_out(), "");  // nothing echoed by the device
  });
}

// A link that records what the channel asks of it.
std::vector<uint32_t> g_read_asks;
int g_write_result;
int fake_write(const void*, uint32_t n) { return g_write_result < 0 ? g_write_result : static_cast<int>(n); }
int fake_read(void* buf, uint32_t n) {
  g_read_asks.push_back(n);
  static_cast<char*>(buf)[0] = 'q';
  return 1;
}
const agent_link kFake = {fake_write, fake_read};

TEST(Console, VttyRequestsOverTheChannel) {
  run([] {
    g_read_asks.clear();
    g_write_result = 0;
    agent_chan_attach(&kFake);
    static char big[3000];
    const int fd = std_stream_get(STD_IN)->fd;
    EXPECT_EQ(vfs_read(fd, big, sizeof big), 1);
    EXPECT_EQ(vfs_read(fd, big, 10), 1);
    const std::vector<uint32_t> want = {VTTY_READ_MAX, 10};  // at most 1400 per request
    EXPECT_EQ(g_read_asks, want);
    EXPECT_EQ(vfs_read(fd, big, 0), 0);
    EXPECT_EQ(g_read_asks.size(), 2u);  // nothing asked for 0 bytes

    // A line the channel cannot take is lost and the write fails.
    g_write_result = -1;
    const int out = std_stream_get(STD_OUT)->fd;
    EXPECT_EQ(vfs_write(out, "ab", 2), 2);  // collected only
    VFS_ERRNO = 0;
    EXPECT_EQ(vfs_write(out, "c\n", 2), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENXIO);
    agent_chan_attach(nullptr);  // no link: not connected
    EXPECT_EQ(vfs_read(fd, big, 4), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENXIO);
    EXPECT_EQ(vfs_write(out, "d\n", 2), -1);
    EXPECT_EQ(VFS_ERRNO, VFS_ENXIO);
    agent_chan_attach(&kFake);
    g_write_result = 0;
    EXPECT_EQ(vfs_write(out, "e\n", 2), 2);  // the failed lines left nothing behind
    EXPECT_EQ(dev_ioctl(dev_find("vtty")->id, 1, 2, 3, 4), 0);
  });
}

TEST(Console, AgentCatchesExceptionsUntilMainTaskTakesOver) {
  peritest::Options o;
  o.rig_tick = false;
  o.expect_done = false;
  const sim::RunResult r = peritest::run(
      [] {
        g_log.clear();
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
