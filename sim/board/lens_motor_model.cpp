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

// The lens map at 34 zoom knots, every fourth of the lens maker's 133 zoom
// points (86.4 steps apart from the wide end; the last knot is the tele
// end): the in-focus position for infinity and its shift for a subject at
// 1.2 m, in steps from the focus reference; the reference sits 1103 steps
// above the focus end stop, the wide end 83 steps above the zoom end stop.
// Between the knots the map is straight: within a step or two of the lens
// maker's curves, also where they bend fastest toward tele.
constexpr unsigned kKnots = 34;
constexpr double kKnot = 86.4;
constexpr double kInfinity[kKnots] = {0,   26,  52,  77,  102, 127, 152, 177, 203,  230, 258, 287,
                                      317, 350, 386, 426, 464, 502, 544, 590, 637,  681, 720, 751,
                                      772, 780, 759, 699, 606, 488, 349, 128, -241, -814};
constexpr double kShift12[kKnots] = {2,  3,  3,  4,  5,  5,  6,  6,  7,   8,   8,   9,   10,  11,  13,  15,  17,
                                     21, 27, 34, 44, 56, 69, 83, 98, 114, 133, 156, 185, 222, 268, 334, 451, 722};
constexpr double kFocusRef = 1103.0, kZoomWide = 83.0, kTele = 2851.0;

double knot_value(const double (&t)[kKnots], double zoom) {
  const double z = std::clamp(zoom, 0.0, kTele);
  const unsigned i = std::min(unsigned(z / kKnot), kKnots - 2);
  const double f = std::min((z - i * kKnot) / kKnot, 1.0);
  return t[i] + (t[i + 1] - t[i]) * f;
}

}  // namespace

double LensMotorChip::focus_at(double zoom, double distance_m) {
  const double z = zoom - kZoomWide;
  const double d = std::max(distance_m, 0.05);
  return kFocusRef + knot_value(kInfinity, z) + knot_value(kShift12, z) * 1.2 / d;
}

double LensMotorChip::depth_at(double zoom) { return 2.0 + knot_value(kShift12, zoom - kZoomWide) / 8.0; }

double LensMotorChip::now_position(unsigned c) const {
  const Channel& ch = ch_[c & 1u];
  if (!ch.busy || ch.stuck || ch.t_len == 0) return ch.position;
  const uint64_t now = m_.clock().now();
  const double f = now <= ch.t_start ? 0.0 : std::min(1.0, double(now - ch.t_start) / double(ch.t_len));
  return std::clamp(ch.from + ch.pending * f, 0.0, double(ch.length));
}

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
  ch.from = ch.position;
  ch.t_start = m_.clock().now();
  ch.t_len = us;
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
