#include "sim/board/lens_motor_model.h"

#include "sim/core/machine.h"
#include "sim/soc/gpio.h"

namespace sim {

LensMotorChip::LensMotorChip(Machine& m, GpioBanks& gpio) : m_(m), gpio_(gpio) {
  // Zoom: edge 400 steps from the wide stop, 3000 steps of travel; focus:
  // edge 700 from its stop, 2300 of travel. Both start somewhere inside.
  ch_[kZoom] = Channel{51, 53, 900, 3000, 400};
  ch_[kFocus] = Channel{44, 52, 1500, 2300, 700};
  drive_pins();
}

uint64_t LensMotorChip::move_us(const Channel& c, uint32_t steps) const {
  const unsigned k = c.prescaler <= 0x280 ? (0x280u - c.prescaler) / 64u : 0u;
  return uint64_t(steps) * c.period * (1ull << k) * 1000000ull / 187500ull;
}

void LensMotorChip::drive_pins() {
  for (const Channel& c : ch_) {
    gpio_.set_input(c.busy_pin, c.busy);
    gpio_.set_input(c.pi_pin, pi_power_ && c.position < c.pi_edge);
  }
}

uint16_t LensMotorChip::exchange(uint16_t w, const SpiFormat&) {
  words_.push_back(w);
  if (w & 0x8000) {
    if (w == 0xcb00) pi_power_ = true;
    if (w == 0xc800) pi_power_ = false;
    if (w == 0xcc00) standby_ = true;
    if (w == 0xcfc0) standby_ = false;
    drive_pins();
    return 0;
  }
  const unsigned c = (w & 0x4000) ? kZoom : kFocus;
  Channel& ch = ch_[c];
  const unsigned field = (w >> 10) & 0xfu;
  const uint16_t v = w & 0x3ffu;
  switch (field) {
    case 0: ch.positive = (w & 0x0200) != 0; break;
    case 1: ch.steps = (ch.steps & ~0x1fu) | ((v >> 5) & 0x1fu); break;
    case 2: ch.steps = (ch.steps & 0x1fu) | (uint32_t(v) << 5); break;
    case 3: ch.period = v; break;
    case 4: ch.prescaler = v; break;
    case 15:
      if (w & 0x0200) {
        start(c);
      } else {
        ch.coil = (w & 0x0080) != 0;
      }
      break;
    default: break;  // set-up registers
  }
  return 0;
}

void LensMotorChip::start(unsigned c) {
  Channel& ch = ch_[c];
  if (ch.busy || standby_) return;
  ++ch.starts;
  ch.busy = true;
  ch.pending = ch.positive ? int32_t(ch.steps) : -int32_t(ch.steps);
  drive_pins();
  const uint64_t us = move_us(ch, ch.steps);
  m_.clock().schedule_in(
      us ? us : 1, [this, c] { finish(c); }, EventKind::Work, "lens-motor");
}

void LensMotorChip::finish(unsigned c) {
  Channel& ch = ch_[c];
  if (!ch.stuck) {
    int32_t p = ch.position + ch.pending;
    if (p < 0) p = 0;
    if (p > ch.length) p = ch.length;
    ch.moved += uint64_t(p > ch.position ? p - ch.position : ch.position - p);
    ch.position = p;
  }
  ch.pending = 0;
  ch.busy = false;
  drive_pins();
}

}  // namespace sim
