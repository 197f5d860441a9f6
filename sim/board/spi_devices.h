// SPI devices of the board's buses as the tests need them: a device that
// answers every frame with the one it received before (a shift register,
// so data travel both ways) and remembers every frame with its format.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/soc/spi.h"

namespace sim {

class SpiShiftDevice : public SpiDevice {
 public:
  struct Frame {
    uint16_t mosi;
    SpiFormat fmt;
  };
  explicit SpiShiftDevice(uint16_t first_answer = 0xa5a5) : last_(first_answer) {}

  // Answers given first, before the shift-register behaviour.
  void queue_answers(const std::vector<uint16_t>& a) { answers_.insert(answers_.end(), a.begin(), a.end()); }

  void select(bool on) override { on ? ++selects_ : ++deselects_; }
  uint16_t exchange(uint16_t mosi, const SpiFormat& fmt) override;

  const std::vector<Frame>& frames() const { return frames_; }
  std::vector<uint16_t> data_words() const;  // received data frames (no control words)
  std::vector<uint16_t> control_words() const;
  unsigned selects() const { return selects_; }
  void clear() { frames_.clear(); }

 private:
  uint16_t last_;
  std::vector<uint16_t> answers_;
  std::size_t next_answer_ = 0;
  std::vector<Frame> frames_;
  unsigned selects_ = 0;
  unsigned deselects_ = 0;
};

}  // namespace sim
