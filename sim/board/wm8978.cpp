/*
 * Pairs up the bytes of an I2C write, decodes each pair into a register number and a nine-bit
 * value, and computes the PLL output from the stored registers. The phase counter, cleared by
 * start(), tells write() whether a byte comes first, second or too late.
 */
#include "sim/board/wm8978.h"

namespace sim {

namespace {

// Power-on values R0-R57.
constexpr std::array<uint16_t, Wm8978::kRegs> kReset = {
    0x000, 0x000, 0x000, 0x000, 0x050, 0x000, 0x140, 0x000, 0x000, 0x000, 0x000, 0x0ff, 0x0ff, 0x000, 0x100,
    0x0ff, 0x0ff, 0x000, 0x12c, 0x02c, 0x02c, 0x02c, 0x02c, 0x000, 0x032, 0x000, 0x000, 0x000, 0x000, 0x000,
    0x000, 0x000, 0x038, 0x00b, 0x032, 0x000, 0x008, 0x00c, 0x093, 0x0e9, 0x000, 0x000, 0x000, 0x000, 0x033,
    0x014, 0x014, 0x100, 0x100, 0x002, 0x001, 0x001, 0x039, 0x039, 0x039, 0x039, 0x001, 0x001};

}  // namespace

void Wm8978::power_on() {
  regs_ = kReset;
  phase_ = 0;
}

bool Wm8978::start(bool read) {
  phase_ = 0;
  return !read;
}

bool Wm8978::write(uint8_t byte) {
  if (phase_ == 0) {
    first_ = byte;
    phase_ = 1;
    return true;
  }
  if (phase_ != 1) return false;  // one register per transaction
  phase_ = 2;
  log_.push_back({first_, byte});
  // Bytes 0x0d 0x40 give register 6 and value 0x140. Numbers from 58 up are acknowledged and
  // logged but store nothing.
  const unsigned r = first_ >> 1;
  const uint16_t v = static_cast<uint16_t>((first_ & 1u) << 8 | byte);
  if (r == 0) {
    regs_ = kReset;
  } else if (r < kRegs) {
    regs_[r] = v;
  }
  return true;
}

uint64_t Wm8978::pll_hz(uint64_t mclk) const {
  if (!(regs_[1] & 0x20u)) return 0;
  const uint64_t n = regs_[36] & 0xfu;
  const uint64_t k = (static_cast<uint64_t>(regs_[37] & 0x3fu) << 18) |
                     (static_cast<uint64_t>(regs_[38] & 0x1ffu) << 9) | (regs_[39] & 0x1ffu);
  const uint64_t in = (regs_[36] & 0x10u) ? mclk / 2 : mclk;
  // Multiplying before the shift keeps the fraction: N = 8 and K = 3221225 turn 12 MHz into
  // 98303999 Hz.
  return (in * ((n << 24) + k)) >> 24;
}

}  // namespace sim
