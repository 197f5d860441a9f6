// The AUO A030DN01 LCD panel on SPI: 16-bit words, register number in the
// high byte and value in the low byte, into a 64-register file.
//
// What the panel does with its registers, as far as the board shows it:
//   0x04 picture direction: bits 0-1 = 3 normal scan, 0 both directions
//        turned (the picture is shown upside down and mirrored, a flip of
//        180 degrees); bit 7 the SD (BT.601) input timing
//   0x0f, 0x11 balance levels (0x40 neutral)
//   0x2b power: bit 0 set = display on; 0 = standby (the panel blanks)
// The panel comes up in standby with every register 0. The model keeps
// every word it received with the virtual time it arrived at, so tests can
// check the order and spacing of a power sequence.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/spi.h"

namespace sim {

class LcdA030dn01 : public SpiDevice {
 public:
  struct Word {
    uint16_t word;
    Time at;
  };
  explicit LcdA030dn01(Clock& clock) : clock_(clock) {}

  uint16_t exchange(uint16_t mosi, const SpiFormat& fmt) override;

  uint8_t reg(unsigned r) const { return regs_[r & 63u]; }
  bool flipped() const { return (regs_[4] & 3u) == 0 && written_[4]; }
  bool display_on() const { return regs_[0x2b] & 1u; }
  const std::vector<Word>& words() const { return words_; }
  // Words that were not 16-bit frames (counted, not applied).
  unsigned bad_frames() const { return bad_frames_; }
  void clear_log() { words_.clear(); }

 private:
  Clock& clock_;
  std::array<uint8_t, 64> regs_{};
  std::array<bool, 64> written_{};
  std::vector<Word> words_;
  unsigned bad_frames_ = 0;
};

}  // namespace sim
