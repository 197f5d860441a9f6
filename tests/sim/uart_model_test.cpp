// The UART model on its own: divisor latch, character timing, FIFOs and
// their trigger levels, the character time-out, overrun and the interrupt
// identification with its line; on a machine, the CPU polling its line
// status.
#include "sim/soc/uart.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/cpu.h"
#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace {

enum : uint32_t { kData = 0x00, kIer = 0x04, kIir = 0x08, kLcr = 0x0c, kMcr = 0x10, kLsr = 0x14, kMsr = 0x18 };

class UartModelTest : public ::testing::Test {
 protected:
  UartModelTest() : vics([](unsigned, bool) {}), uart(clock, vics, 0) {
    uart.reset();
    uart.set_output([this](uint8_t b) {
      out.push_back(static_cast<char>(b));
      at.push_back(clock.now());
    });
  }
  uint32_t rd(uint32_t off) {
    uint32_t v = 0;
    EXPECT_TRUE(uart.read(off, 4, v));
    return v;
  }
  void wr(uint32_t off, uint32_t v) { EXPECT_TRUE(uart.write(off, 4, v)); }
  // 115200 8N1 at 24 MHz.
  void setup_8n1() {
    wr(kLcr, 0x80);
    wr(kData, 13);
    wr(kIer, 0);
    wr(kLcr, 0x03);
  }
  void run_until(sim::Time t) {
    while (clock.step(t)) {
    }
  }
  bool line() const { return vics.line_level(9); }

  sim::Clock clock;
  sim::VicPair vics;
  sim::Uart uart;
  std::string out;
  std::vector<sim::Time> at;
};

TEST_F(UartModelTest, DivisorLatchAndLineControl) {
  setup_8n1();
  wr(kLcr, 0x80);
  EXPECT_EQ(rd(kData), 13u);
  EXPECT_EQ(rd(kIer), 0u);
  wr(kLcr, 0x03);
  EXPECT_EQ(uart.divisor(), 13u);
  EXPECT_EQ(uart.char_bits(), 10u);
  wr(kLcr, 0x1f);  // 8 data bits, even parity, 2 stop bits
  EXPECT_EQ(uart.char_bits(), 12u);
  EXPECT_EQ(rd(kLsr), 0x60u);
}

TEST_F(UartModelTest, TransmitBackToBackWithFifo) {
  setup_8n1();
  wr(0x08, 0x01);  // FIFOs on
  for (char c : std::string("abcd")) wr(kData, static_cast<uint8_t>(c));
  EXPECT_EQ(rd(kLsr) & 0x60u, 0u);  // bytes waiting, transmitter busy
  run_until(sim::kMs);
  EXPECT_EQ(out, "abcd");
  // Character k ends at k x 86.67 us, rounded up to the microsecond.
  const std::vector<sim::Time> want = {87, 174, 260, 347};
  EXPECT_EQ(at, want);
  EXPECT_EQ(rd(kLsr), 0x60u);
}

TEST_F(UartModelTest, HoldingRegisterWithoutFifoLosesAThirdByte) {
  setup_8n1();
  wr(kData, 'x');  // into the shift register at once
  EXPECT_EQ(rd(kLsr), 0x20u);
  wr(kData, 'y');  // holding register
  wr(kData, 'z');  // no room: lost
  run_until(sim::kMs);
  EXPECT_EQ(out, "xy");
}

TEST_F(UartModelTest, StoppedBaudGeneratorHoldsBytes) {
  wr(kData, 'q');  // divisor 0 after reset
  run_until(sim::kMs);
  EXPECT_EQ(out, "");
  setup_8n1();
  run_until(2 * sim::kMs);
  EXPECT_EQ(out, "q");
}

TEST_F(UartModelTest, ReceiveInterruptAndOverrun) {
  setup_8n1();
  wr(kIer, 0x05);
  EXPECT_EQ(rd(kIir), 0x01u);
  EXPECT_FALSE(line());
  uart.inject("ab");
  run_until(100);
  EXPECT_TRUE(line());
  EXPECT_EQ(rd(kIir), 0x04u);
  EXPECT_EQ(rd(kLsr) & 0x01u, 1u);
  run_until(200);  // 'b' arrives on an unread buffer: overrun, 'b' lost
  EXPECT_EQ(rd(kIir), 0x06u);
  EXPECT_EQ(rd(kLsr) & 0x03u, 0x03u);  // the read clears the overrun
  EXPECT_EQ(rd(kIir), 0x04u);
  EXPECT_EQ(rd(kData), static_cast<uint32_t>('a'));
  EXPECT_EQ(rd(kIir), 0x01u);
  EXPECT_FALSE(line());
}

// A paced sender (the console's terminal) waits while the receiver is full:
// nothing is lost, and the bytes come on as the receiver is read.
TEST_F(UartModelTest, PacedInputWaitsForRoomInsteadOfOverrunning) {
  setup_8n1();
  uart.set_input_paced(true);
  for (uint32_t fcr : {0x00u, 0x01u}) {  // without and with the FIFOs
    SCOPED_TRACE(fcr);
    wr(0x08, fcr | 0x02u);
    std::string text;
    for (int i = 0; i < 40; ++i) text.push_back(static_cast<char>('A' + i));
    uart.inject(text);
    std::string got;
    for (int round = 0; round < 200 && got.size() < text.size(); ++round) {
      run_until(clock.now() + 20 * 87);  // many character times with nothing read
      EXPECT_EQ(rd(kLsr) & 0x02u, 0u) << "no overrun";
      while (rd(kLsr) & 0x01u) got.push_back(static_cast<char>(rd(kData)));
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(uart.wire_pending(), 0u);
  }
}

// With hardware flow control the paced sender also waits while the port
// holds RTS off, once the port has raised it: nothing arrives while it is
// off, the rest comes on when it is raised again. A port that never raised
// RTS is sent to as without flow control.
TEST_F(UartModelTest, FlowControlledInputWaitsWhileRtsIsOff) {
  setup_8n1();
  uart.set_input_paced(true);
  uart.set_input_flow_control(true);
  auto take_for = [&](sim::Time t) {
    std::string got;
    const sim::Time end = clock.now() + t;
    while (clock.now() < end) {
      run_until(clock.now() + 87);
      while (rd(kLsr) & 0x01u) got.push_back(static_cast<char>(rd(kData)));
    }
    return got;
  };
  uart.inject("ab");
  EXPECT_EQ(take_for(20 * 87), "ab") << "RTS never raised: no flow control";
  wr(kMcr, 0x02);  // RTS on
  uart.inject("cd");
  EXPECT_EQ(take_for(20 * 87), "cd");
  wr(kMcr, 0x00);  // RTS off: the sender waits, however long
  uart.inject("efgh");
  EXPECT_EQ(take_for(200 * 87), "");
  EXPECT_EQ(uart.wire_pending(), 4u);
  EXPECT_EQ(rd(kLsr) & 0x02u, 0u) << "no overrun";
  wr(kMcr, 0x02);
  EXPECT_EQ(take_for(20 * 87), "efgh");
  EXPECT_EQ(uart.wire_pending(), 0u);
}

TEST_F(UartModelTest, FifoTriggerLevelAndTimeOut) {
  setup_8n1();
  wr(0x08, 0x41);  // FIFOs on, trigger level 4
  wr(kIer, 0x01);
  uart.inject("abc");
  run_until(270);  // three characters in
  EXPECT_EQ(uart.rx_count(), 3u);
  EXPECT_EQ(rd(kIir), 0xc1u);   // below the trigger level: nothing yet
  run_until(270 + 4 * 87 + 2);  // four character times of silence
  EXPECT_EQ(rd(kIir), 0xccu);   // character time-out
  EXPECT_TRUE(line());
  EXPECT_EQ(rd(kData), static_cast<uint32_t>('a'));
  EXPECT_EQ(rd(kIir), 0xc1u);  // a read restarts the time-out
  uart.inject("defg");
  run_until(clock.now() + 4 * 87 + 5);
  EXPECT_EQ(uart.rx_count(), 6u);
  EXPECT_EQ(rd(kIir), 0xc4u);  // at or above the trigger level
}

TEST_F(UartModelTest, TransmitterEmptyInterrupt) {
  setup_8n1();
  wr(kIer, 0x02);  // enabled while empty: raised at once
  EXPECT_EQ(rd(kIir), 0x02u);
  EXPECT_EQ(rd(kIir), 0x01u);  // reading the identification clears it
  wr(kData, 'x');
  EXPECT_EQ(rd(kIir), 0x02u);  // 'x' went to the shift register: holding empty
  run_until(sim::kMs);
  EXPECT_EQ(out, "x");
}

TEST_F(UartModelTest, ModemStatusAndDrain) {
  setup_8n1();
  wr(kIer, 0x08);
  uart.set_cts(true);
  EXPECT_EQ(rd(kIir), 0x00u);
  EXPECT_EQ(rd(kMsr), 0x11u);
  EXPECT_EQ(rd(kMsr), 0x10u);
  EXPECT_EQ(rd(kIir), 0x01u);
  wr(kMcr, 0x22);
  EXPECT_EQ(rd(kMcr), 0x22u);
  wr(0x08, 0x01);
  wr(kData, '1');
  wr(kData, '2');
  uart.drain();
  EXPECT_EQ(out, "12");
  EXPECT_EQ(rd(kLsr), 0x60u);
}

// The CPU sending bytes as the console driver does (polling the line status
// until the transmitter is empty, then writing the next byte) while a timer
// of its own raises interrupts at odd times, or counting its polls of a
// transmitter whose baud generator is stopped.
struct PollRun {
  std::vector<sim::Time> loop_ends;  // when each poll loop saw its answer
  std::vector<sim::Time> irqs;       // when each interrupt was taken
  std::vector<sim::Time> out;        // when each byte reached the output
  std::string sent;
  sim::Time end = 0;
  uint64_t polls = 0;
};

sim::Machine* g_machine = nullptr;
PollRun* g_run = nullptr;

void poll_irq() {
  sim::Machine& m = *g_machine;
  m.cpu().set_irq_masked_raw(true);
  g_run->irqs.push_back(m.now());
  m.cpu_write(sim::VicPair::kBase0 + 0x1c, 4, 1u << 3);  // soft interrupt of line 3 cleared
  m.cpu().set_irq_masked_raw(false);
}

PollRun run_polling(bool pass_polls, bool stopped) {
  PollRun r;
  sim::Machine m;
  g_machine = &m;
  g_run = &r;
  m.set_pass_polls(pass_polls);
  auto& vics = m.own<sim::VicPair>(m);
  EXPECT_TRUE(vics.map(m.bus()));
  auto& uart = m.own<sim::Uart>(m.clock(), vics, 0);
  EXPECT_TRUE(uart.map(m.bus()));
  uart.set_output([&](uint8_t b) {
    r.sent.push_back(static_cast<char>(b));
    r.out.push_back(m.now());
  });
  const uint32_t u = sim::Uart::kBase[0];
  bool done = false;
  m.power_on([&] {
    m.cpu().vectors().irq = poll_irq;
    m.cpu_write(sim::VicPair::kBase0 + 0x10, 4, 1u << 3);  // line 3 enabled
    m.cpu().set_irq_masked(false);
    if (!stopped) {
      m.cpu_write(u + kLcr, 4, 0x80);
      m.cpu_write(u + kData, 4, 13);  // 115200 at 24 MHz
      m.cpu_write(u + kIer, 4, 0);
      m.cpu_write(u + kLcr, 4, 0x03);
      for (char c : std::string("polled line status\r\n")) {
        for (;;) {
          ++r.polls;
          if (m.cpu_read(u + kLsr, 4) & 0x40u) break;
        }
        r.loop_ends.push_back(m.now());
        m.cpu_write(u + kData, 4, static_cast<uint8_t>(c));
      }
    } else {
      m.cpu_write(u + kData, 4, 'x');  // never goes out
      for (uint32_t n = 0; n < 20000 && !(m.cpu_read(u + kLsr, 4) & 0x40u); ++n) ++r.polls;
      r.loop_ends.push_back(m.now());
    }
    done = true;
    for (;;) {  // idle: interrupts are taken as they come
      m.cpu().dispatch_point();
      m.cpu().yield_to_machine(true);
    }
  });
  // The timer: a soft interrupt every 37 us, from 5 us on.
  std::function<void()> tick = [&] {
    uint32_t v = 0;
    m.peek(sim::VicPair::kBase0 + 0x18, 4, v);
    m.poke(sim::VicPair::kBase0 + 0x18, 4, v | 1u << 3);
    m.clock().schedule_in(37, tick);
  };
  m.clock().schedule_at(5, tick);
  m.run_until(50 * sim::kMs, [&] { return done; });
  r.end = m.now();
  m.run_until(m.now() + 2 * sim::kMs);  // the last byte goes out
  g_machine = nullptr;
  g_run = nullptr;
  return r;
}

// A loop polling a busy transmitter, its bytes and the interrupts taken in
// between come at the same virtual times whether each polling read is made
// or the reads that cannot see a change pass at once; the latter makes a
// small part of the reads. A transmitter that never empties (no baud clock)
// changes nothing by itself: every read is made, and a counted loop gives up
// after the same time.
TEST(UartPolling, PassedPollsKeepEveryTimeTheFirmwareSees) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "sending");
    const PollRun each = run_polling(false, stopped), passed = run_polling(true, stopped);
    EXPECT_EQ(passed.loop_ends, each.loop_ends);
    EXPECT_EQ(passed.irqs, each.irqs);
    EXPECT_EQ(passed.out, each.out);
    EXPECT_EQ(passed.sent, each.sent);
    EXPECT_EQ(passed.end, each.end);
    EXPECT_GT(each.irqs.size(), 10u);
    if (stopped) {
      EXPECT_EQ(passed.polls, each.polls);
      EXPECT_EQ(each.sent, "");
    } else {
      EXPECT_EQ(each.sent, "polled line status\r\n");
      EXPECT_LT(passed.polls * 10, each.polls) << "the reads that cannot see a change are passed";
    }
  }
}

}  // namespace
