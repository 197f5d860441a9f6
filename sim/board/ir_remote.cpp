#include "sim/board/ir_remote.h"

namespace board {

namespace {
constexpr uint32_t kGap = 40000;  // idle time after a frame

void lsb_first(IrFrame& f, uint32_t value, int bits, uint32_t mark, uint32_t zero, uint32_t one) {
  for (int i = 0; i < bits; ++i) {
    f.push_back(mark);
    f.push_back(((value >> i) & 1u) ? one : zero);
  }
}
}  // namespace

uint8_t reverse8(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
  return r;
}

IrFrame sirc12(uint32_t command, uint32_t address) {
  // Leader mark, then per bit a 600 us space and a 600 (0) or 1200 (1) us mark.
  IrFrame f{2400};
  const uint32_t bits = (command & 0x7fu) | ((address & 0x1fu) << 7);
  for (int i = 0; i < 12; ++i) {
    f.push_back(600);
    f.push_back(((bits >> i) & 1u) ? 1200 : 600);
  }
  f.push_back(kGap);
  return f;
}

IrFrame rc5(bool toggle, uint32_t address, uint32_t command) {
  // Half-bit levels (true = mark), merged into runs.
  std::vector<bool> halves;
  auto bit = [&](bool one) {
    halves.push_back(!one);
    halves.push_back(one);
  };
  bit(true);
  bit(true);
  bit(toggle);
  for (int i = 4; i >= 0; --i) bit((address >> i) & 1u);
  for (int i = 5; i >= 0; --i) bit((command >> i) & 1u);
  IrFrame f{kGap};    // the idle gap before the frame ends at the first mark
  std::size_t i = 1;  // the first half-bit is space, part of the gap
  while (i < halves.size()) {
    std::size_t j = i;
    while (j < halves.size() && halves[j] == halves[i]) ++j;
    f.push_back(static_cast<uint32_t>(889 * (j - i)));
    i = j;
  }
  if (!halves.back())
    f.back() = kGap;  // a last space runs into the idle gap
  else
    f.push_back(kGap);
  return f;
}

IrFrame nec(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  IrFrame f{9000, 4500};
  const uint32_t v = b0 | (b1 << 8) | (b2 << 16) | (static_cast<uint32_t>(b3) << 24);
  lsb_first(f, v, 32, 563, 563, 1688);
  f.push_back(563);
  f.push_back(kGap);
  return f;
}

IrFrame nec_repeat() { return IrFrame{9000, 2250, 563, kGap}; }

IrFrame aeha(const uint8_t bytes[6]) {
  IrFrame f{3400, 1700};
  for (int b = 0; b < 6; ++b) lsb_first(f, bytes[b], 8, 425, 425, 1275);
  f.push_back(425);
  f.push_back(kGap);
  return f;
}

}  // namespace board
