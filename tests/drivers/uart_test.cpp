// UART driver on the UART models: start-up and line settings, transmit
// paced at the baud rate, the console output of the kernel log, receive by
// interrupt into the ring, line input, callbacks and flow control.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/base/printk.h"
#include "src/drivers/gpio.h"
#include "src/drivers/irq.h"
#include "src/drivers/peri_task.h"
#include "src/drivers/bus/uart.h"
#include "tests/drivers/hal_fake.h"
#include "tests/drivers/peri_rig.h"
#include "tests/support/param_name.h"

namespace {

using peritest::peek;
using peritest::rig;

constexpr uint32_t kPort[2] = {0x70005000u, 0x7001f000u};

// Transmitted bytes with the virtual time each one's stop bit ended.
struct TxLog {
  std::string bytes;
  std::vector<uint64_t> at;
};
TxLog g_tx[2];

void start() {
  g_tx[0] = g_tx[1] = TxLog{};
  for (unsigned n = 0; n < 2; ++n) {
    rig().uart(n).set_output([n](uint8_t b) {
      g_tx[n].bytes.push_back(static_cast<char>(b));
      g_tx[n].at.push_back(peritest::now_us());
    });
  }
  gpio_init();
  uart_init();
}

TEST(Uart, InitSetsBothPortsTo115200_8N1) {
  peritest::run([] {
    start();
    EXPECT_EQ(halfake::uart_hz_set(), 24000000u);
    for (unsigned n = 0; n < 2; ++n) {
      sim::Uart& u = rig().uart(n);
      EXPECT_EQ(u.divisor(), 13u) << n;
      EXPECT_EQ(u.lcr(), 0x03u) << n;  // 8 data bits, no parity, 1 stop bit, latch closed
      EXPECT_EQ(u.char_bits(), 10u);
      EXPECT_NEAR(u.baud(), 115200.0, 115200.0 * 0.005);
      EXPECT_EQ(u.ier(), 0x05u) << n;
      const uint32_t line = n == 0 ? 9 : 25;
      const IRQ_LINE* l = irq_line_info(line);
      EXPECT_EQ(l->installed, 1u);
      EXPECT_EQ(l->slot[0].handler, n == 0 ? uart_isr0 : uart_isr1);
      EXPECT_EQ(l->slot[0].enabled, 1u);
      EXPECT_EQ(l->slot[0].mask_during_call, 1u);
      EXPECT_EQ(l->option, 1u);
      EXPECT_EQ((peek(0x60003000u + 0x24) >> line) & 1u, 1u);  // level
      EXPECT_EQ((peek(0x60003000u + 0x2c) >> line) & 1u, 1u);  // high
      const UART_PORT* p = uart_port_info(static_cast<int>(n));
      EXPECT_GT(p->rx_flag, 0);
      EXPECT_GT(p->mutex, 0);
      EXPECT_EQ(p->flow, UART_FLOW_NONE);
    }
    EXPECT_FALSE(rig().uart(0).fifo_enabled());
    EXPECT_TRUE(rig().uart(1).fifo_enabled());
    EXPECT_GT(uart_port_info(1)->msr_flag, 0);
    EXPECT_EQ(uart_port_info(0)->msr_flag, 0);
    // The pins: 14, 15 and 33 in hardware function, 34 a software output.
    uint8_t hw, lv, out;
    for (uint32_t pin : {14u, 15u, 33u}) {
      gpio_get_status(pin, &hw, &lv, &out);
      EXPECT_EQ(hw, 1) << pin;
    }
    gpio_get_status(34, &hw, &lv, &out);
    EXPECT_EQ(hw, 0);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(uart_port_info(2), nullptr);
  });
}

struct FormatCase {
  uint32_t baud;
  int parity, data, stop;
  int result;
  uint16_t divisor;
  uint8_t lcr;
};

std::string case_name(const FormatCase& c) {
  return std::to_string(c.baud) + "_" + std::to_string(c.data) + "npeo"[c.parity < 0 || c.parity > 2 ? 3 : c.parity] +
         std::to_string(c.stop);
}
VIREO_PARAM_PRINTER(FormatCase)

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, DivisorAndLineControl) {
  const FormatCase c = GetParam();
  peritest::run([&] {
    start();
    EXPECT_EQ(uart_set_format(1, c.baud, c.parity, c.data, c.stop), c.result);
    EXPECT_EQ(rig().uart(1).divisor(), c.divisor);
    EXPECT_EQ(rig().uart(1).lcr(), c.lcr);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Uart, FormatTest,
    ::testing::Values(FormatCase{115200, 0, 8, 1, 0, 13, 0x03}, FormatCase{115200, 1, 7, 1, 0, 13, 0x1a},
                      FormatCase{9600, 2, 8, 2, 0, 156, 0x17}, FormatCase{57600, 0, 5, 1, 0, 26, 0x00},
                      FormatCase{230400, 0, 6, 1, 0, 7, 0x01},                                        // 6.5 rounds up
                      FormatCase{300, 0, 8, 1, 0, 5000, 0x03}, FormatCase{0, 0, 8, 1, -1, 13, 0x03},  // refused
                      FormatCase{115200, 0, 9, 1, -1, 13, 0x03},                                      // refused
                      FormatCase{115200, 0, 4, 1, -1, 13, 0x03}),
    vtest::CaseName());

TEST(Uart, SevenE1Helper) {
  peritest::run([] {
    start();
    EXPECT_EQ(uart_set_7e1(0, 115200), 0);
    EXPECT_EQ(rig().uart(0).lcr(), 0x1au);
    EXPECT_EQ(uart_set_8n1(0, 115200), 0);
    EXPECT_EQ(rig().uart(0).lcr(), 0x03u);
    EXPECT_EQ(uart_set_8n1(2, 115200), -1);
  });
}

TEST(Uart, TransmitIsPacedAtTheBaudRate) {
  peritest::run([] {
    start();
    const std::string text = "Vireo console 115200 8N1\r\n";
    const uint64_t t0 = peritest::now_us();
    uart_puts(0, text.c_str());
    // uart_puts returns once the last byte is in the transmitter.
    dly_tsk(1);
    ASSERT_EQ(g_tx[0].bytes, text);
    // 10 bits at 24 MHz / (16 x 13) = 86.67 us a byte; the driver waits for
    // an empty transmitter before each byte.
    const double char_us = rig().uart(0).char_time_ns() / 1000.0;
    EXPECT_NEAR(char_us, 86.67, 0.01);
    EXPECT_GE(g_tx[0].at[0] - t0, 86u);
    EXPECT_LE(g_tx[0].at[0] - t0, 89u);
    for (std::size_t i = 1; i < g_tx[0].at.size(); ++i) {
      const uint64_t d = g_tx[0].at[i] - g_tx[0].at[i - 1];
      EXPECT_GE(d, 86u) << i;
      EXPECT_LE(d, 89u) << i;
    }
    const uint64_t total = g_tx[0].at.back() - t0;
    EXPECT_GE(total, static_cast<uint64_t>(char_us * text.size()));
    EXPECT_LE(total, static_cast<uint64_t>((char_us + 2) * text.size()));
    EXPECT_EQ(g_tx[1].bytes, "");
    // Port 1 goes its own way.
    uart_putc(1, 'x');
    const uint8_t raw[3] = {0x00, 0xff, 0x7f};
    EXPECT_EQ(uart_write(1, raw, 3), 3);
    dly_tsk(1);
    EXPECT_EQ(g_tx[1].bytes, std::string("x\x00\xff\x7f", 4));
  });
}

TEST(Uart, KernelLogReachesTheConsole) {
  peritest::Options o;
  o.capture_log = false;
  peritest::run(
      [] {
        start();  // plugs the console output into the log
        printk("irq %d already has %d handlers!", 40, 4);
        printk_flush();
        // The flush returns with the last byte still on the line.
        EXPECT_EQ(g_tx[0].bytes, "irq 40 already has 4 handlers!\r");
        dly_tsk(1);
        EXPECT_EQ(g_tx[0].bytes, "irq 40 already has 4 handlers!\r\n");
        g_tx[0] = TxLog{};
        uart_console_write("ok", 2);
        // A stopped machine (a halt after a fatal message) still gets the
        // bytes that were in the transmitter.
        rig().uart(0).drain();
        EXPECT_EQ(g_tx[0].bytes, "ok");
      },
      o);
}

// ---- receive ----------------------------------------------------------------------------------

std::vector<uint32_t> g_rx_cb;
void rx_cb_a(uint32_t b) { g_rx_cb.push_back(b); }
void rx_cb_b(uint32_t b) { g_rx_cb.push_back(0x100 | b); }

TEST(Uart, ReceiveByInterruptIntoTheRing) {
  peritest::run([] {
    start();
    ASSERT_EQ(peri_task_start(), 0);
    g_rx_cb.clear();
    ASSERT_EQ(uart_add_rx_callback(0, rx_cb_a), 0);
    ASSERT_EQ(uart_add_rx_callback(0, rx_cb_b), 0);
    irq_reset_stats();
    const uint64_t t0 = peritest::now_us();
    rig().uart(0).inject("ls\r");
    EXPECT_EQ(uart_getc(0), 'l');
    // The first byte is there one character time after it was typed.
    EXPECT_GE(peritest::now_us() - t0, 86u);
    EXPECT_EQ(uart_getc(0), 's');
    EXPECT_EQ(uart_getc(0), '\r');
    IRQ_STATS st[1];
    irq_get_stats(st, 1, 9, 1);
    EXPECT_EQ(st[0].dispatch_lo, 3u);  // one byte per interrupt
    dly_tsk(1);                        // the peripheral task runs the callbacks
    const std::vector<uint32_t> want = {'l', 0x100 | 'l', 's', 0x100 | 's', '\r', 0x100 | '\r'};
    EXPECT_EQ(g_rx_cb, want);
    // uart_read takes what has arrived.
    rig().uart(0).inject("abcdef");
    dly_tsk(2);
    char buf[8] = {};
    EXPECT_EQ(uart_rx_pending(0), 6);
    EXPECT_EQ(uart_read(0, buf, 4, TMO_FEVR), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(uart_read(0, buf, 8, 10), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(uart_read(0, buf, 8, 10), -1);  // nothing more: time-out
    EXPECT_EQ(uart_read(0, buf, 0, 10), 0);
    // Port 1 (FIFOs on) receives too.
    rig().uart(1).inject("Z");
    EXPECT_EQ(uart_getc_timeout(1, 10), 'Z');
    EXPECT_EQ(peritest::log(), "");
  });
}

TEST(Uart, GetcTimesOut) {
  peritest::run([] {
    start();
    const uint64_t t0 = peritest::now_us();
    EXPECT_EQ(uart_getc_timeout(0, 20), -1);
    EXPECT_GE(peritest::now_us() - t0, 20000u);
    EXPECT_EQ(uart_getc_timeout(2, 20), -1);
    EXPECT_EQ(uart_getc(-1), -1);
  });
}

TEST(Uart, FullRingLosesTheOldestByte) {
  peritest::run([] {
    start();
    std::string bytes;
    for (int i = 0; i < 1024; ++i) bytes.push_back(static_cast<char>('A' + i % 26));
    rig().uart(0).inject(bytes);
    dly_tsk(100);  // 1024 characters of 86.67 us
    ASSERT_EQ(rig().uart(0).wire_pending(), 0u);
    EXPECT_EQ(uart_rx_pending(0), 1023);
    EXPECT_EQ(uart_getc(0), bytes[1]);  // the oldest byte is gone
    EXPECT_EQ(uart_getc(0), bytes[2]);
    EXPECT_EQ(uart_rx_pending(0), 1021);
  });
}

// A sender that honours RTS (the console's terminal with hardware flow
// control) loses nothing however much it sends while nobody reads: the
// driver drops RTS while its ring is nearly full and raises it again once
// the ring is read down to half. The console raises RTS at start-up.
TEST(Uart, RtsHeldOffWhileTheRingIsNearlyFullLosesNothing) {
  peritest::run([] {
    start();
    EXPECT_EQ(rig().uart(0).mcr() & 0x02u, 0x02u) << "the console is ready to receive";
    rig().uart(0).set_input_paced(true);
    rig().uart(0).set_input_flow_control(true);
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>('A' + i % 26 + (i / 26) % 2 * 32));
    rig().uart(0).inject(bytes);
    dly_tsk(400);  // far more than 3000 characters of 86.67 us, nothing read
    EXPECT_EQ(rig().uart(0).mcr() & 0x02u, 0u) << "RTS off";
    EXPECT_LT(uart_rx_pending(0), 1023);
    EXPECT_GE(uart_rx_pending(0), 1023 - 64);
    EXPECT_GT(rig().uart(0).wire_pending(), 0u);
    std::string got;
    while (got.size() < bytes.size()) {
      const int c = uart_getc_timeout(0, 100);
      if (c < 0) break;
      got.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(rig().uart(0).mcr() & 0x02u, 0x02u) << "RTS on again";
    EXPECT_EQ(uart_rx_pending(0), 0);
  });
}

struct GetsCase {
  const char* name;
  std::string typed;
  int size;
  int echo;
  int result;
  std::string line;
  std::string echoed;
};

void PrintTo(const GetsCase& c, std::ostream* os) { *os << c.name; }

class GetsTest : public ::testing::TestWithParam<GetsCase> {};

TEST_P(GetsTest, LineInput) {
  const GetsCase& c = GetParam();
  peritest::run([&] {
    start();
    rig().uart(0).inject(c.typed);
    char buf[64];
    std::memset(buf, 0x55, sizeof buf);
    EXPECT_EQ(uart_gets(0, buf, c.size, c.echo), c.result);
    EXPECT_EQ(std::string(buf), c.line);
    dly_tsk(2);
    EXPECT_EQ(g_tx[0].bytes, c.echoed);
  });
}

INSTANTIATE_TEST_SUITE_P(Uart, GetsTest,
                         ::testing::Values(GetsCase{"CrEndsLine", "ls\r", 64, 1, 2, "ls", "ls\r\n"},
                                           GetsCase{"LfEndsLine", "ls -l\n", 64, 1, 5, "ls -l", "ls -l\r\n"},
                                           GetsCase{"NoEcho", "ls\r", 64, 0, 2, "ls", ""},
                                           GetsCase{"BackspaceAtStart", "\bab\b\r", 64, 1, 1, "a", "ab\b \b\r\n"},
                                           GetsCase{"CtrlC", "xy\x03", 64, 1, 1, "\n", "xy"},
                                           GetsCase{"HighByteEnds", "ab\xe0", 64, 1, 0xe0, "ab", "ab\n"},
                                           GetsCase{"ControlBytesIgnored",
                                                    "a\x01\x1b"
                                                    "b\r",
                                                    64, 1, 2, "ab", "ab\r\n"},
                                           GetsCase{"BufferFull", "abcdef", 4, 1, 3, "abc", "abc"},
                                           GetsCase{"EmptyLine", "\r", 64, 1, 0, "", "\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Uart, CallbackSlots) {
  peritest::run([] {
    start();
    static void (*const fns[9])(uint32_t) = {[](uint32_t) {}, [](uint32_t) {}, [](uint32_t) {},
                                             [](uint32_t) {}, [](uint32_t) {}, [](uint32_t) {},
                                             [](uint32_t) {}, [](uint32_t) {}, [](uint32_t) {}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(uart_add_rx_callback(1, fns[i]), 0) << i;
    EXPECT_EQ(uart_add_rx_callback(1, fns[8]), -1);
    uart_remove_rx_callback(1, fns[3]);
    EXPECT_EQ(uart_port_info(1)->rx_cb[3], nullptr);
    EXPECT_EQ(uart_add_rx_callback(1, fns[0]), 0);  // takes the free slot 3
    uart_remove_rx_callback(1, fns[0]);             // clears both slots holding it
    EXPECT_EQ(uart_port_info(1)->rx_cb[0], nullptr);
    EXPECT_EQ(uart_port_info(1)->rx_cb[3], nullptr);
    EXPECT_EQ(uart_port_info(1)->rx_cb[1], fns[1]);
    EXPECT_EQ(uart_add_rx_callback(2, fns[0]), -1);
  });
}

struct FlowCase {
  int port, mode, result;
  uint8_t mcr;  // modem control afterwards
  int stored;   // mode afterwards
};

std::string case_name(const FlowCase& c) { return "port" + std::to_string(c.port) + "_mode" + std::to_string(c.mode); }
VIREO_PARAM_PRINTER(FlowCase)

class FlowTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowTest, ModemControl) {
  const FlowCase c = GetParam();
  peritest::run([&] {
    start();
    ASSERT_EQ(uart_set_flow(0, UART_FLOW_HW), 0);  // start from 0x22
    EXPECT_EQ(uart_set_flow(c.port, c.mode), c.result);
    EXPECT_EQ(rig().uart(0).mcr(), c.mcr);
    int mode = -5;
    EXPECT_EQ(uart_get_flow(0, &mode), 0);
    EXPECT_EQ(mode, c.stored);
    EXPECT_EQ(uart_get_flow(2, &mode), -1);
  });
}

INSTANTIATE_TEST_SUITE_P(Uart, FlowTest,
                         ::testing::Values(FlowCase{0, UART_FLOW_NONE, 0, 0x00, UART_FLOW_NONE},
                                           FlowCase{0, UART_FLOW_HW, 0, 0x22, UART_FLOW_HW},
                                           FlowCase{0, UART_FLOW_RTS, 0, 0x02, UART_FLOW_RTS},
                                           FlowCase{0, 3, -2, 0x22, UART_FLOW_HW},
                                           FlowCase{2, UART_FLOW_NONE, -1, 0x22, UART_FLOW_HW}),
                         vtest::CaseName());

TEST(Uart, DriverPacedRtsDropsAndRaisesAroundEachByte) {
  peritest::run([] {
    start();
    ASSERT_EQ(uart_set_flow(1, UART_FLOW_RTS), 0);
    rig().uart(1).set_cts(true);  // a CTS change shows at the next interrupt
    rig().uart(1).inject("q");
    EXPECT_EQ(uart_getc_timeout(1, 10), 'q');
    EXPECT_EQ(rig().uart(1).mcr(), 0x02u);  // RTS up again
    FLGPTN p = 0;
    EXPECT_EQ(pol_flg(uart_port_info(1)->msr_flag, 0x10, TWF_ORW, &p), E_OK);
  });
}

}  // namespace
