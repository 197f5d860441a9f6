// What the two frame-rate monitors share: the tick clock, the extension of
// the DSP's 32-bit tick counter to 64 bits and the time base they read.
#pragma once

#include <cstdint>

#include "src/mw/system/frmon.h"

// The tick clock the monitors assume until they read the video input's.
constexpr uint32_t FRMON_TICK_CLOCK_DEFAULT = 12288000;

// The video input's tick clock (the default when it cannot be read).
uint32_t frmon_tick_clock();

// The reading t as a 64-bit tick after prev: the high word goes up by one
// when t is below prev's low word and that low word's top four bits are
// all set (the counter wrapped).
inline uint64_t frmon_extend(uint64_t prev, uint32_t t) {
  const uint32_t lo = static_cast<uint32_t>(prev);
  uint64_t hi = prev >> 32;
  if (t < lo && (lo >> 28) == 0xfu) hi += 1;
  return hi << 32 | t;
}
