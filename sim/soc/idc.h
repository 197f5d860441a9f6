// The SoC's two I2C (IDC) controllers and the buses they drive.
//
// A bus carries addressed device models (7-bit or 10-bit addresses). The
// controller performs one byte per command and, when the byte completes,
// pulses its interrupt line (controller 0 line 19, controller 1 line 36)
// after the byte's time on the wire (9 bit times at SCL = APB / (4 x
// (prescaler + 1))). A byte that no device acknowledges never completes:
// no interrupt, and the bus ignores further bytes until the next start or
// stop. A stop completes silently.
//
// Registers (byte offsets, 32-bit):
//   0x00 enable        1 enabled; commands of a disabled controller do nothing
//   0x04 command       4 start: send the data byte as an address byte;
//                      0 next byte: send the data byte (write phase),
//                        receive one and acknowledge it (read phase), or
//                        the low address byte after a 10-bit header;
//                      1 receive the last byte without acknowledge;
//                      8 stop
//   0x08 data          the byte to send; the byte received
//   0x10 / 0x14        prescaler low / high byte
//   0x18 FIFO control  4 begin a FIFO transfer (the next FIFO byte is an
//                      address byte with a start); 2 send the FIFO and keep
//                      the bus; 0xa send the FIFO and stop. Commands 0 and
//                      1 are ignored between a begin and the stop.
//   0x1c FIFO data     one byte per write (63 bytes; more are dropped)
//
// 10-bit addressing: a start byte 0xF0-0xF7 is a header; the byte after it
// completes the 11-bit form ((header & 7) << 8 | low), whose bit 0 is the
// direction and whose upper 10 bits are the device's address.
#pragma once

#include "src/arch/soc_map.h"
#include <cstdint>
#include <map>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;
class VicPair;

// A device on an I2C bus.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // A start (or repeated start) addressed the device; true to acknowledge.
  virtual bool start(bool read) = 0;
  // A byte written to the device; true to acknowledge.
  virtual bool write(uint8_t byte) = 0;
  // The next byte the device sends; `ack` is the master's acknowledge.
  virtual uint8_t read(bool ack) = 0;
  virtual void stop() {}
};

// What went over a bus, in order.
struct I2cEvent {
  enum Kind : uint8_t { Start, Write, Read, Stop } kind;
  uint8_t byte;
  bool ack;
};

class I2cBus {
 public:
  // Attaches a device at a 7-bit (0-127) or 10-bit (0-1023) address.
  void attach(uint16_t address, I2cDevice& dev, bool ten_bit = false);
  void detach(uint16_t address, bool ten_bit = false);
  I2cDevice* find(uint16_t address, bool ten_bit) const;
  // A 10-bit device whose address has these two upper bits.
  bool any_ten_bit(unsigned upper2) const;

  void record(I2cEvent e) { trace_.push_back(e); }
  const std::vector<I2cEvent>& trace() const { return trace_; }
  void clear_trace() { trace_.clear(); }

 private:
  std::map<uint32_t, I2cDevice*> devices_;  // key: address | 0x10000 for 10-bit
  std::vector<I2cEvent> trace_;
};

class IdcController : public RegisterBlock {
 public:
  static constexpr uint32_t kBase[2] = {SOC_PHYS(SOC_IDC0_BASE), SOC_PHYS(SOC_IDC1_BASE)};
  static constexpr unsigned kLine[2] = {SOC_IDC0_IRQ, SOC_IDC1_IRQ};
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kFifoSize = 63;

  IdcController(Machine& m, VicPair& vics, unsigned index, I2cBus& bus, uint32_t apb_hz);

  const char* name() const override { return index_ == 0 ? "idc0" : "idc1"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  uint32_t prescaler() const { return presc_lo_ | presc_hi_ << 8; }
  bool enabled() const { return enable_ != 0; }
  // Bytes that completed and raised the line.
  unsigned completions() const { return completions_; }
  // Wire time of one byte at the current prescaler.
  Time byte_time() const;

 private:
  enum class Phase { Idle, AddrLow, Write, Read, Nacked };
  void command(uint32_t cmd);
  bool address_byte(uint8_t b);  // start byte; true when acknowledged
  bool low_address(uint8_t b);
  void fifo_send(bool stop);
  void complete_after(unsigned bytes);
  void end();

  Machine& m_;
  VicPair& vics_;
  unsigned index_;
  I2cBus& bus_;
  uint32_t apb_hz_;
  uint32_t enable_ = 0;
  uint32_t data_ = 0;
  uint32_t presc_lo_ = 0;
  uint32_t presc_hi_ = 0;
  std::vector<uint8_t> fifo_;
  bool fifo_mode_ = false;
  bool fifo_start_ = false;
  Phase phase_ = Phase::Idle;
  I2cDevice* dev_ = nullptr;
  uint8_t header_ = 0;
  unsigned completions_ = 0;
  uint64_t epoch_ = 0;  // completions scheduled before a reset are dropped
};

// Both controllers on their own buses.
struct IdcPair {
  I2cBus bus[2];
  IdcController* ctrl[2] = {nullptr, nullptr};
  // Maps both controllers (owned by the machine) at their bases.
  IdcPair(Machine& m, VicPair& vics, uint32_t apb_hz);
};

}  // namespace sim
