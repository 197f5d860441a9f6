// Infrared remote controls: the mark and space durations (microseconds,
// from the first mark, ending with the idle gap after the frame) that a
// remote of each protocol sends for one key, for the IR receiver model.
// Bits go out in each protocol's own order.
#pragma once

#include <cstdint>
#include <vector>

namespace board {

using IrFrame = std::vector<uint32_t>;

// Sony SIRC, 12 bits: 7 command bits then 5 address bits, least
// significant first; 2.4 ms leader, 0.6 ms unit.
IrFrame sirc12(uint32_t command, uint32_t address);
// Philips RC-5: start bits 1 1, toggle, 5 address and 6 command bits, most
// significant first, bi-phase with 889 us halves ("1" is space then mark).
// The frame begins with the idle gap before it, as the receiver sees it
// after an earlier burst.
IrFrame rc5(bool toggle, uint32_t address, uint32_t command);
// NEC: 9 ms + 4.5 ms leader, address, inverted address (or the high
// address byte in the extended form), command, inverted command, each byte
// least significant bit first, stop mark.
IrFrame nec(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
IrFrame nec_repeat();
// Kaseikyo (AEHA) 48 bits: 8T + 4T leader (T = 425 us), six bytes least
// significant bit first (two vendor bytes, then four data bytes), stop mark.
IrFrame aeha(const uint8_t bytes[6]);

// Bit reversal of a byte (the decoders read bytes most significant bit first).
uint8_t reverse8(uint8_t b);

}  // namespace board
