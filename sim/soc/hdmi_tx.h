// The HDMI transmitter block (physical 0x60013000, 4 KiB) with its CEC
// controller, on interrupt line 40 (level: high while an enabled status bit
// is set).
//
// Registers the model gives behaviour to (all others keep what is written):
//   0x000 interrupt enable, 0x004 interrupt status: bit 1 hot-plug
//         asserted, 2 hot-plug removed, 13 receiver sense on, 25 receiver
//         sense off, 3 CEC frame received, 4 CEC transmit not acknowledged,
//         5 CEC transmit done. Writing 0x004 keeps only the bits written 1
//         (a status bit is cleared by writing it 0).
//   0x00c bit 0 transmitter clock (reads back set only while the clock can
//         run: set_clock_fault(true) keeps it 0), bit 2 CEC clock.
//   0x014 line status: bit 1 hot-plug detect, bit 13 receiver sense (inputs
//         from the sink through set_lines()).
//   0x500 CEC control: setting bit 30 sends the frame of 0x518-0x524 (bits
//         26-29 blocks - 1) after a bus time of 4.5 ms + 2.4 ms per 10-bit
//         block; bits 22-25 give the received length - 1. 0x504 bits 0-1
//         read 3 while the bus is free. 0x528-0x534 the received frame.
//   0x538 bits 0-3 own logical address: frames for it and broadcasts are
//         received.
// CEC frames travel most significant byte first in the four words (word 0
// = header, opcode, operand 0, operand 1). What the firmware sends goes to
// the CEC bus handler, which answers whether the destination acknowledged.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/bus.h"

namespace sim {

class Machine;
class VicPair;

class HdmiTx : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_HDMI_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kLine = SOC_HDMI_IRQ;

  HdmiTx(Machine& m, VicPair& vics);

  const char* name() const override { return "hdmi"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  // Sink side: hot-plug and receiver-sense levels (edges latch status bits).
  void set_lines(bool hpd, bool rx_sense);
  bool hpd() const { return hpd_; }
  // A transmitter whose clock never comes up.
  void set_clock_fault(bool on) { clock_fault_ = on; }

  // CEC: the bus answers each frame the firmware sends (true: acknowledged).
  using CecSend = std::function<bool(const std::vector<uint8_t>& frame)>;
  void set_cec_bus(CecSend fn) { cec_bus_ = std::move(fn); }
  // A frame another device put on the bus; taken when the receive filter
  // passes it (own address or broadcast) or `any` is set. False when
  // dropped or the receive buffer still holds an unread frame.
  bool cec_receive(const std::vector<uint8_t>& frame, bool any = false);
  // The transmitter never finishes a frame (a bus held low).
  void set_cec_stuck(bool on) { cec_stuck_ = on; }
  const std::vector<std::vector<uint8_t>>& cec_sent() const { return cec_sent_; }
  void clear_cec_sent() { cec_sent_.clear(); }

  uint32_t reg(uint32_t offset) const { return regs_[(offset & (kBlockSize - 1)) / 4]; }

 private:
  void update_line();
  void cec_start();
  Machine& m_;
  VicPair& vics_;
  std::array<uint32_t, kBlockSize / 4> regs_{};
  bool hpd_ = false, rx_ = false;
  bool clock_fault_ = false;
  bool cec_busy_ = false;
  bool cec_stuck_ = false;
  uint64_t epoch_ = 0;
  CecSend cec_bus_;
  std::vector<std::vector<uint8_t>> cec_sent_;
};

}  // namespace sim
