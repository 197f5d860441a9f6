// The two 16550-style UARTs of the SoC (port 0 at 0x70005000 on interrupt
// line 9, port 1 at 0x7001f000 on line 25), with the serial line behind
// them paced in virtual time.
//
// Registers (32-bit spacing; any access width is answered):
//   0x00 read: receive buffer; write: transmit holding
//        (divisor latch low byte while LCR bit 7 is set)
//   0x04 interrupt enable: bit 0 received data, 1 transmitter holding
//        empty, 2 line status, 3 modem status
//        (divisor latch high byte while LCR bit 7 is set)
//   0x08 read: interrupt identification; write: FIFO control
//   0x0c line control   0x10 modem control   0x14 line status
//   0x18 modem status   0x1c scratch
//
// The baud clock is the UART clock / (16 x divisor); one character takes
// 1 start bit, the data bits, the parity bit and the stop bits of the line
// control register (10 bit times at 8N1). A divisor of 0 stops the baud
// generator: nothing is sent or received until one is set.
//
// Transmit: the holding register (or the 16-byte FIFO when FIFOs are on)
// feeds the shift register; each byte reaches the host output when its
// last stop bit has gone out, back to back while bytes are waiting. A byte
// written while the holding register or FIFO is full is lost.
//
// Receive: inject() puts bytes on the wire from the outside; they arrive
// one character time apart (the first one character time after the
// injection, or after the byte before it). A byte arriving while the
// receive buffer (or full FIFO) is unread is lost and sets the overrun bit.
// With FIFOs on, the received-data interrupt waits for the trigger level
// of FCR bits 6-7 (1, 4, 8, 14 bytes); fewer bytes raise the character
// time-out interrupt after 4 character times without activity.
//
// The interrupt line is high while any enabled interrupt is pending
// (interrupt identification bit 0 clear). Modem status: CTS (bit 4) from
// set_cts(), its change in bit 0 until the register is read; other modem
// inputs are inactive. Modem control is stored (no loopback, no automatic
// flow control); its RTS bit stops paced input under
// set_input_flow_control().
#pragma once

#include "src/arch/soc_map.h"
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class VicPair;

class Uart : public RegisterBlock {
 public:
  static constexpr uint32_t kBase[2] = {SOC_PHYS(SOC_UART0_BASE), SOC_PHYS(SOC_UART1_BASE)};
  static constexpr unsigned kLine[2] = {SOC_UART0_IRQ, SOC_UART1_IRQ};
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr uint32_t kDefaultClockHz = 24'000'000u;
  static constexpr unsigned kFifoSize = 16;

  // Port `index` (0 or 1) on its interrupt line, clocked at clock_hz.
  Uart(Clock& clock, VicPair& vics, unsigned index, uint32_t clock_hz = kDefaultClockHz);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Maps the port at its physical base.
  bool map(Bus& bus);

  const char* name() const override { return index_ == 0 ? "uart0" : "uart1"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // The line status changes only when a character has gone out or come in
  // (after its first read, which clears the overrun bit): a transmitter
  // waiting for room is polled without a read for every bus access.
  bool read_awaits_event(uint32_t offset) const override;
  // Power-on: registers at their reset values, FIFOs and the wire empty,
  // nothing in transit. The divisor latch reads 0.
  void reset() override;

  // Where transmitted bytes go, one call per byte at the virtual time its
  // stop bit ends. Every byte is also kept in transmitted().
  void set_output(std::function<void(uint8_t)> out) { out_ = std::move(out); }
  const std::string& transmitted() const { return sent_; }
  void clear_transmitted() { sent_.clear(); }

  // Delivers at once every byte still in the transmitter (shift register
  // and holding register or FIFO): the line goes on sending after the CPU
  // has stopped, so a simulator calls this when the machine halts.
  void drain();

  // Bytes from the outside (a terminal typing).
  void inject(const std::string& bytes);
  // Bytes injected that have not arrived in the receiver yet.
  std::size_t wire_pending() const { return wire_.size(); }
  // Bytes in the receive FIFO, not read by the firmware yet.
  std::size_t rx_pending() const { return rx_.size(); }
  // Paced input: the sender waits while the receive FIFO is full, as a
  // terminal does that honours hardware flow control, so no injected byte
  // is lost to an overrun. Off by default (a full FIFO loses the byte).
  void set_input_paced(bool on) { paced_ = on; }
  // Hardware flow control of paced input: once the port has raised its RTS
  // output (modem control bit 1) after reset, the sender also waits while
  // RTS is off, as a terminal does whose CTS input it drives (a firmware
  // that never raises RTS is sent to as without flow control). Off by
  // default.
  void set_input_flow_control(bool on) { flow_control_ = on; }
  // From now until the next reset the sender waits for RTS even before the
  // firmware first raises it: a console whose first program (the boot
  // loader) never drives RTS holds what is typed ahead for the one that
  // does (the kernel's console).
  void hold_input_until_rts() { rts_seen_ = true; }
  // Clear To Send input level (true = asserted).
  void set_cts(bool asserted);

  // The UART clock (it follows the HAL's UART clock setting).
  void set_clock_hz(uint32_t hz);
  uint32_t clock_hz() const { return clock_hz_; }

  unsigned line() const { return line_; }
  uint16_t divisor() const { return divisor_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t ier() const { return ier_; }
  uint8_t mcr() const { return mcr_; }
  uint8_t fcr() const { return fcr_; }
  bool fifo_enabled() const { return (fcr_ & 1u) != 0; }
  std::size_t rx_count() const { return rx_.size(); }
  // Bits per character and the baud rate the registers select (0 when
  // the divisor is 0).
  unsigned char_bits() const;
  double baud() const;
  // Virtual time of one character in nanoseconds (0 when stopped).
  double char_time_ns() const;

  // Interrupt identification as a read would give it (without side effects).
  uint8_t iir() const;
  uint8_t lsr() const;

 private:
  // UART clock cycles of one character (0 when stopped).
  uint64_t char_cycles() const;
  uint64_t now_cycles() const;
  Time time_of_cycle(uint64_t cycle) const;
  unsigned capacity() const { return fifo_enabled() ? kFifoSize : 1u; }
  unsigned trigger_level() const;
  void start_shift(bool back_to_back = false);
  void shift_done();
  void schedule_arrival(bool back_to_back = false);
  void arrival();
  // Paced input may not deliver its next byte now.
  bool input_held() const;
  void resume_input();
  void arm_timeout();
  void update();

  Clock& clock_;
  VicPair& vics_;
  unsigned index_;
  unsigned line_;
  uint32_t clock_hz_;
  Bus* bus_ = nullptr;
  std::function<void(uint8_t)> out_;
  std::string sent_;

  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t fcr_ = 0;
  uint8_t scratch_ = 0;
  uint16_t divisor_ = 0;
  bool overrun_ = false;
  bool thre_pending_ = false;  // holding-empty interrupt, until IIR read or a write
  bool timeout_ = false;
  bool cts_ = false;
  bool dcts_ = false;

  std::deque<uint8_t> tx_;  // holding register or transmit FIFO
  bool shifting_ = false;
  uint8_t shift_byte_ = 0;
  uint64_t tx_free_cycle_ = 0;  // when the transmit line is next free
  EventId tx_event_ = 0;

  std::deque<uint8_t> rx_;  // receive buffer or receive FIFO
  std::deque<uint8_t> wire_;
  bool paced_ = false;
  bool flow_control_ = false;
  bool rts_seen_ = false;
  bool waiting_room_ = false;  // paced input held back by a full FIFO
  uint64_t rx_free_cycle_ = 0;
  EventId rx_event_ = 0;
  EventId timeout_event_ = 0;
};

}  // namespace sim
