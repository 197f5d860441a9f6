/*
 * Turns key presses and battery millivolts into ADC channel levels.
 */
#include "sim/board/analog.h"

#include "sim/soc/pwc.h"

namespace board {

void KeyLadder::press(unsigned key) { adc_.set_level(ch_, level_of(key)); }
void KeyLadder::release() { adc_.set_level(ch_, 1023); }

uint32_t Battery::level_for(uint32_t mv) {
  // Each division truncates: 3700 mV gives 925, then 286.
  const uint32_t l = mv / 4 * 1023 / 3300;
  return l > 1023 ? 1023 : l;
}
void Battery::set_millivolts(uint32_t mv) { adc_.set_level(ch_, level_for(mv)); }

}  // namespace board
