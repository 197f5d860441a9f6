// The UART model on its own: divisor latch, character timing, FIFOs and
// their trigger levels, the character time-out, overrun and the interrupt
// identification with its line.
#include "sim/soc/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/clock.h"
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

}  // namespace
