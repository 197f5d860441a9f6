// The HAL call interface as the platform-driver tests see it: a stand-in
// for the clock wrappers the drivers call (the rig has no HAL image), with
// the core clock settable. Linked into the test program, it takes the
// place of the real wrappers.
#pragma once

#include <cstdint>

namespace halfake {

// The core clock the wrappers report (APB = half); 0 restores 132 MHz.
void set_core_hz(uint32_t hz);
// The UART clock last set through the wrappers (0 before).
uint32_t uart_hz_set();
// Everything back to the board's values.
void reset();

}  // namespace halfake
