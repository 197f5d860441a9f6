// The three GPIO banks of the SoC (pins 0-31, 32-63, 64-95), each with its
// pin interrupts and its cascade line into the first interrupt controller.
//
// Each pin has an outside level (set_input, what the board drives) and an
// output latch. A pin is driven by the bank when its dir bit is set and its
// afsel bit is clear; its level is then the latch, otherwise the outside
// level. Pin interrupts follow the pin's level by the bank's trigger
// registers (sense, both edges, event), as the interrupt controllers do:
// an edge latches until the clear register acknowledges it, a level
// follows the pin. The bank's interrupt line (GPIO bank 0 line 10, bank 1
// line 11, bank 2 line 30) is high while any enabled pin is pending.
//
// Registers (32-bit, bit n = pin n of the bank):
//   0x00 data         read: pin levels; write: output latch, only the bits
//                     whose mask (0x28) bit is set
//   0x04 dir          1 output
//   0x08 sense        1 level, 0 edge
//   0x0c both edges   1 interrupt on both edges
//   0x10 event        1 rising edge or high level, 0 falling edge or low
//   0x14 int enable   1 the pin's interrupt is enabled
//   0x18 afsel        1 the pin carries its hardware function
//   0x1c raw status   pending pin interrupts, enabled or not (read-only)
//   0x20 int status   raw status & int enable (read-only)
//   0x24 int clear    write 1 bits to acknowledge latched edges
//   0x28 mask         1 software may write the pin's data bit
//   0x2c enable       the bank's enable word (stored and read back)
// Other offsets read 0 and ignore writes. Any access width is answered.
//
// Pin watches: a watched pin's level changes (driven or outside) go into
// the model's log with the virtual time and the pin's name, and every
// change of any pin is told to the observers (board models that answer
// a line, such as the flash's ready line).
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class VicPair;

class GpioBank : public RegisterBlock {
 public:
  GpioBank(unsigned index, VicPair& vics, unsigned line);
  // Told (bank-relative pin mask of the changes, new levels) after every
  // change of the bank's pin levels.
  void set_change_hook(std::function<void(uint32_t changed, uint32_t levels)> hook) { hook_ = std::move(hook); }

  const char* name() const override;
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Power-on: every register 0 (all pins software inputs, no interrupts
  // enabled, nothing latched). Outside levels stay as the board drives them.
  void reset() override;

  // Outside level of pin `bit` (0-31) of this bank.
  void set_input(unsigned bit, bool level);
  // The pin's level as the bank sees it (driven latch or outside level).
  bool level(unsigned bit) const { return (levels() >> (bit & 31)) & 1u; }
  // Whether the bank drives the pin (software output).
  bool driven(unsigned bit) const { return (driven_mask() >> (bit & 31)) & 1u; }

  unsigned line() const { return line_; }
  uint32_t raw_status() const;
  uint32_t status() const { return raw_status() & ie_; }
  uint32_t dir() const { return dir_; }
  uint32_t afsel() const { return afsel_; }
  uint32_t mask() const { return mask_; }
  uint32_t int_enable() const { return ie_; }
  uint32_t latch() const { return out_; }

 private:
  uint32_t driven_mask() const { return dir_ & ~afsel_; }
  uint32_t levels() const { return (out_ & driven_mask()) | (input_ & ~driven_mask()); }
  // Latches the edges between two pin-level words.
  void edges(uint32_t before, uint32_t after);
  // Drives the bank's interrupt line from its status.
  void update();

  std::function<void(uint32_t, uint32_t)> hook_;
  unsigned index_;
  VicPair& vics_;
  unsigned line_;
  uint32_t input_ = 0;
  uint32_t out_ = 0;
  uint32_t dir_ = 0;
  uint32_t sense_ = 0;
  uint32_t both_ = 0;
  uint32_t event_ = 0;
  uint32_t ie_ = 0;
  uint32_t afsel_ = 0;
  uint32_t mask_ = 0;
  uint32_t enable_ = 0;
  uint32_t latched_ = 0;
};

// All three banks, addressed by pin number 0-95.
class GpioBanks {
 public:
  static constexpr uint32_t kBase[3] = {SOC_PHYS(SOC_GPIO0_BASE), SOC_PHYS(SOC_GPIO1_BASE), SOC_PHYS(SOC_GPIO2_BASE)};
  static constexpr unsigned kLine[3] = {SOC_GPIO0_IRQ, SOC_GPIO1_IRQ, SOC_GPIO2_IRQ};
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kPins = 96;

  explicit GpioBanks(VicPair& vics);
  ~GpioBanks();
  GpioBanks(const GpioBanks&) = delete;
  GpioBanks& operator=(const GpioBanks&) = delete;

  // Maps the three banks at their physical bases.
  bool map(Bus& bus);
  void reset();

  GpioBank& bank(unsigned n) { return banks_[n]; }
  // Pins 96 and above are not ours: ignored, and read as low.
  void set_input(unsigned pin, bool level);
  bool level(unsigned pin) const;
  bool driven(unsigned pin) const;

  // One change of a watched pin.
  struct LogEntry {
    Time time;
    unsigned pin;
    std::string name;
    bool level;
  };
  // The clock the log takes its times from (none: time 0).
  void set_clock(const Clock* clock) { clock_ = clock; }
  // Logs the level changes of the pin under the name.
  void watch(unsigned pin, const std::string& name);
  const std::vector<LogEntry>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  // The log as text lines "<ms> <name> <0|1>".
  std::string log_text() const;
  // Told (pin, level) for every level change of any pin.
  void add_observer(std::function<void(unsigned pin, bool level)> fn) { observers_.push_back(std::move(fn)); }

 private:
  void changed(unsigned bank, uint32_t mask, uint32_t levels);

  std::array<GpioBank, 3> banks_;
  Bus* bus_ = nullptr;
  const Clock* clock_ = nullptr;
  std::array<std::string, kPins> names_;
  std::vector<LogEntry> log_;
  std::vector<std::function<void(unsigned, bool)>> observers_;
};

}  // namespace sim
