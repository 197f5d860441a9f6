/*
 * Logs every 16-bit SPI word with its arrival time, then stores its value if the register is below
 * 64.
 */
#include "sim/board/lcd_a030dn01.h"

namespace sim {

uint16_t LcdA030dn01::exchange(uint16_t mosi, const SpiFormat& fmt) {
  if (fmt.bits != 16) {
    ++bad_frames_;
    return 0;
  }
  words_.push_back({mosi, clock_.now()});
  const unsigned r = (mosi >> 8) & 63u;
  if ((mosi >> 8) < 64u) {
    regs_[r] = uint8_t(mosi);
    written_[r] = true;
  }
  return 0;
}

}  // namespace sim
