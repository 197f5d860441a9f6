// The two vectored interrupt controllers of the SoC (lines 0-31 and 32-63).
//
// Device models drive each line's electrical input level with set_line().
// A controller turns the inputs into its raw status by the line's trigger
// (sense, both edges, event): an edge-triggered line latches on its edge
// until the edge clear register acknowledges it; a level-triggered line
// follows its input (active high when event is 1, low when it is 0). The
// software interrupt register adds bits of its own. Whenever a controller's
// IRQ status changes between zero and non-zero, it tells its output (the
// CPU's IRQ input; each controller is a source of its own).
//
// Registers (32-bit, one bit per line):
//   0x00 IRQ status   raw & enabled & IRQ-selected (read-only)
//   0x04 FIQ status   raw & enabled & FIQ-selected (read-only)
//   0x08 raw status   (read-only)
//   0x0c select       0 IRQ, 1 FIQ
//   0x10 enable       write 1 bits to enable; reads the enabled mask
//   0x14 enable clear write 1 bits to disable
//   0x18 soft set     write 1 bits to raise a software interrupt; reads them
//   0x1c soft clear   write 1 bits to drop it
//   0x24 sense        1 level, 0 edge
//   0x28 both edges   1 interrupt on both edges
//   0x2c event        1 rising edge or high level, 0 falling edge or low level
//   0x38 edge clear   write 1 bits to acknowledge a latched edge
// Other offsets of the block read 0 and ignore writes; accesses narrower
// than 32 bits are not answered (data abort).
#pragma once

#include "src/arch/soc_map.h"
#include <cstdint>
#include <functional>

#include "sim/core/bus.h"

namespace sim {

class Machine;

class Vic : public RegisterBlock {
 public:
  // Tells the CPU that IRQ status of controller `source` became non-zero
  // (asserted) or zero.
  using IrqOutput = std::function<void(unsigned source, bool asserted)>;

  Vic(unsigned index, IrqOutput out);

  const char* name() const override { return index_ == 0 ? "vic0" : "vic1"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Power-on: every register 0 (all lines edge-triggered on falling edges,
  // disabled, IRQ), no latched edges. The input levels are the devices'
  // business and stay as they are.
  void reset() override;

  // Electrical input level of line `bit` (0-31) of this controller.
  void set_line(unsigned bit, bool level);
  bool line_level(unsigned bit) const { return (input_ >> (bit & 31)) & 1u; }

  unsigned index() const { return index_; }
  uint32_t raw_status() const;
  uint32_t irq_status() const { return raw_status() & enable_ & ~select_; }
  uint32_t fiq_status() const { return raw_status() & enable_ & select_; }
  uint32_t enabled() const { return enable_; }
  bool irq_asserted() const { return asserted_; }

 private:
  // Raw status bits of the level-triggered lines.
  uint32_t level_active() const { return sense_ & ~(input_ ^ event_); }
  // Tells the output when the IRQ status crossed between zero and non-zero.
  void update();

  unsigned index_;
  IrqOutput out_;
  uint32_t input_ = 0;    // electrical levels
  uint32_t latched_ = 0;  // edges seen and not yet acknowledged
  uint32_t select_ = 0;
  uint32_t enable_ = 0;
  uint32_t soft_ = 0;
  uint32_t sense_ = 0;
  uint32_t both_ = 0;
  uint32_t event_ = 0;
  bool asserted_ = false;
};

// Both controllers, addressed by interrupt line number.
class VicPair {
 public:
  static constexpr uint32_t kBase0 = SOC_PHYS(SOC_VIC0_BASE);  // lines 0-31
  static constexpr uint32_t kBase1 = SOC_PHYS(SOC_VIC1_BASE);  // lines 32-63
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kLines = SOC_VIC_LINES;

  // Output to any sink (tests).
  explicit VicPair(Vic::IrqOutput out);
  // Output to the machine's CPU: controller n is IRQ source n.
  explicit VicPair(Machine& m);
  ~VicPair();
  VicPair(const VicPair&) = delete;
  VicPair& operator=(const VicPair&) = delete;

  // Maps both controllers at their physical bases.
  bool map(Bus& bus);

  Vic& vic(unsigned n) { return n == 0 ? v0_ : v1_; }
  const Vic& vic(unsigned n) const { return n == 0 ? v0_ : v1_; }

  // Input level of interrupt line 0-63; other lines are not ours (ignored).
  void set_line(unsigned line, bool level);
  // A short high pulse on the line: latches a rising-edge (or both-edges)
  // line, leaves a level line as it was.
  void pulse(unsigned line);
  bool line_level(unsigned line) const;

  // Lowest line whose IRQ status bit is set in either controller, -1 if none.
  int lowest_pending() const;

  void reset();

 private:
  Vic v0_;
  Vic v1_;
  Bus* bus_ = nullptr;
};

}  // namespace sim
