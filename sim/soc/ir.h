// The infrared receiver (physical 0x70006000, interrupt line 22).
//
// It measures the width of every mark and space of the demodulated remote
// signal in ticks of the IR clock (13,000 Hz unless set) and queues the
// widths in a 64-entry FIFO. Registers (32-bit):
//   0x00 control: writing 0x4000 restarts the receiver (FIFO emptied, no
//        overflow); while bit 0x2000 is set it runs; bit 3 reads 1 after
//        the FIFO overflowed (a width arrived while it was full; the width
//        is lost); writing bit 0x1000 acknowledges the interrupt and clears
//        the overflow. Other bits are kept.
//   0x04 widths waiting (read)
//   0x08 next width (read; 0 when empty)
// The line is level-high from a new width until the acknowledge.
//
// Tests feed it with send(): a list of durations in microseconds,
// alternating mark and space from a mark; each width enters the FIFO when
// its duration has passed in virtual time (a trailing space should be
// given, as the receiver closes a space only when it ends).
#pragma once

#include "src/arch/soc_map.h"
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;
class VicPair;

class IrReceiver : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_IR_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kLine = SOC_IR_IRQ;
  static constexpr unsigned kFifoDepth = 64;

  IrReceiver(Machine& m, VicPair& vics) : m_(m), vics_(vics) {}
  bool map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

  const char* name() const override { return "ir"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  void set_clock_hz(uint32_t hz) { hz_ = hz ? hz : 13000; }
  // Schedules the durations (us) from now on; a send while an earlier one is
  // still arriving continues after it.
  void send(const std::vector<uint32_t>& durations_us);
  // Widths lost to a full FIFO, for tests.
  uint64_t lost() const { return lost_; }
  bool idle() const { return pending_.empty(); }

 private:
  void arrive();
  void push(uint32_t us);
  void update_line();

  Machine& m_;
  VicPair& vics_;
  uint32_t hz_ = 13000;
  uint32_t control_ = 0;
  bool overflow_ = false;
  bool irq_ = false;
  std::deque<uint16_t> fifo_;
  std::deque<uint32_t> pending_;  // durations still to come
  EventId ev_ = 0;
  uint64_t lost_ = 0;
};

}  // namespace sim
