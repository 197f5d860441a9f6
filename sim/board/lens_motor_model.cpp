#include "sim/board/lens_motor_model.h"

#include <algorithm>
#include <cmath>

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

namespace {

// The lens map at 12 zoom knots, 259 steps apart from the wide end (the
// last knot is the tele end): the in-focus position for infinity and its
// shift for a subject at 1.2 m, in steps from the focus reference; the
// reference sits 1103 steps above the focus end stop, the wide end 83
// steps above the zoom end stop.
constexpr double kKnot = 259.0;
constexpr double kInfinity[12] = {0, 77, 152, 230, 317, 426, 544, 681, 772, 699, 349, -814};
constexpr double kShift12[12] = {2, 4, 6, 8, 10, 15, 27, 56, 98, 156, 268, 722};
constexpr double kFocusRef = 1103.0, kZoomWide = 83.0, kTele = 2851.0;

double knot_value(const double (&t)[12], double zoom) {
  const double z = std::clamp(zoom, 0.0, kTele);
  if (z >= 10 * kKnot) {
    const double f = (z - 10 * kKnot) / (kTele - 10 * kKnot);
    return t[10] + (t[11] - t[10]) * f;
  }
  const unsigned i = unsigned(z / kKnot);
  const double f = z / kKnot - i;
  return t[i] + (t[i + 1] - t[i]) * f;
}

}  // namespace

double LensMotorChip::focus_at(double zoom, double distance_m) {
  const double z = zoom - kZoomWide;
  const double d = std::max(distance_m, 0.05);
  return kFocusRef + knot_value(kInfinity, z) + knot_value(kShift12, z) * 1.2 / d;
}

double LensMotorChip::depth_at(double zoom) { return 2.0 + knot_value(kShift12, zoom - kZoomWide) / 8.0; }

double LensMotorChip::focus_for(double distance_m) const { return focus_at(ch_[kZoom].position, distance_m); }

double LensMotorChip::depth() const { return depth_at(ch_[kZoom].position); }

double LensMotorChip::defocus(double distance_m) const {
  return std::fabs(ch_[kFocus].position - focus_for(distance_m)) / depth();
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
