// Analogue inputs of the board on the ADC channels: the keys on a resistor
// ladder and the battery.
#pragma once

#include <cstdint>

namespace sim {
class Pwc;
}

namespace board {

// Keys on a resistor ladder: no key pulls the channel to the top rail
// (1023); key k (0 .. keys - 1) gives the level of its tap.
class KeyLadder {
 public:
  KeyLadder(sim::Pwc& adc, unsigned channel, unsigned keys) : adc_(adc), ch_(channel), keys_(keys) { release(); }
  // Level of key k's tap: evenly spread below the rail.
  uint32_t level_of(unsigned key) const { return key < keys_ ? 1023u * key / keys_ : 1023u; }
  void press(unsigned key);
  void release();

 private:
  sim::Pwc& adc_;
  unsigned ch_;
  unsigned keys_;
};

// The battery on a 1/4 divider against a 3.3 V reference: level =
// millivolts / 4 * 1023 / 3300.
class Battery {
 public:
  Battery(sim::Pwc& adc, unsigned channel) : adc_(adc), ch_(channel) {}
  void set_millivolts(uint32_t mv);
  static uint32_t level_for(uint32_t mv);

 private:
  sim::Pwc& adc_;
  unsigned ch_;
};

}  // namespace board
