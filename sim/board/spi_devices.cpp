#include "sim/board/spi_devices.h"

namespace sim {

std::uint16_t SpiShiftDevice::exchange(std::uint16_t mosi, const SpiFormat& fmt) {
  frames_.push_back({mosi, fmt});
  std::uint16_t out = last_;
  if (!fmt.control && next_answer_ < answers_.size()) out = answers_[next_answer_++];
  if (!fmt.control) last_ = mosi;
  return out;
}

std::vector<std::uint16_t> SpiShiftDevice::data_words() const {
  std::vector<std::uint16_t> w;
  for (const Frame& f : frames_) {
    if (!f.fmt.control) w.push_back(f.mosi);
  }
  return w;
}

std::vector<std::uint16_t> SpiShiftDevice::control_words() const {
  std::vector<std::uint16_t> w;
  for (const Frame& f : frames_) {
    if (f.fmt.control) w.push_back(f.mosi);
  }
  return w;
}

}  // namespace sim
