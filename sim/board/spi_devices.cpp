/*
 * Plays queued answers for data frames first, then echoes the previous data frame, and logs each
 * frame for sorting into data and control words.
 */
#include "sim/board/spi_devices.h"

namespace sim {

uint16_t SpiShiftDevice::exchange(uint16_t mosi, const SpiFormat& fmt) {
  frames_.push_back({mosi, fmt});
  uint16_t out = last_;
  // Control frames use up no queued answer, so data answers stay in step.
  if (!fmt.control && next_answer_ < answers_.size()) out = answers_[next_answer_++];
  if (!fmt.control) last_ = mosi;
  return out;
}

std::vector<uint16_t> SpiShiftDevice::data_words() const {
  std::vector<uint16_t> w;
  for (const Frame& f : frames_) {
    if (!f.fmt.control) w.push_back(f.mosi);
  }
  return w;
}

std::vector<uint16_t> SpiShiftDevice::control_words() const {
  std::vector<uint16_t> w;
  for (const Frame& f : frames_) {
    if (f.fmt.control) w.push_back(f.mosi);
  }
  return w;
}

}  // namespace sim
