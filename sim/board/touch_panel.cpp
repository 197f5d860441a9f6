/*
 * Turns a touch in screen pixels into the pen line's level and 12-bit plate readings. Tests set
 * the point directly or let clock events move it, and a conversion command written over I2C
 * samples it into result_, where later reads find it.
 */
#include "sim/board/touch_panel.h"

#include <algorithm>
#include <cmath>

#include "sim/core/machine.h"
#include "sim/soc/gpio.h"

namespace sim {

namespace {

// Rounds up, so that v * gain / 1000 truncates back to pixel + offset: pixel 0 with 52 and 264
// gives 197, and 197 * 264 / 1000 is 52.
uint16_t plate(int pixel, int offset, int gain_per_1000) {
  const long v = ((pixel + offset) * 1000L + gain_per_1000 - 1) / gain_per_1000;
  return static_cast<uint16_t>(std::clamp(v, 0L, 4095L));
}

}  // namespace

TouchPanel::TouchPanel(Machine& m, GpioBanks& gpio, unsigned pen_pin) : m_(m), gpio_(gpio), pen_pin_(pen_pin) {
  gpio_.set_input(pen_pin_, true);
}

void TouchPanel::pen(bool down) { gpio_.set_input(pen_pin_, !down); }

void TouchPanel::press(int x, int y, double r) {
  x_ = x;
  y_ = y;
  r_ = r;
  touched_ = true;
  pen(true);
}

void TouchPanel::move(int x, int y) {
  x_ = x;
  y_ = y;
  if (!touched_) {
    touched_ = true;
    pen(true);
  }
}

void TouchPanel::release() {
  touched_ = false;
  pen(false);
}

void TouchPanel::drag_to(int x, int y, Time duration, unsigned steps) {
  if (steps == 0) steps = 1;
  const int x0 = x_;
  const int y0 = y_;
  for (unsigned i = 1; i <= steps; ++i) {
    const int xi = x0 + (x - x0) * static_cast<int>(i) / static_cast<int>(steps);
    const int yi = y0 + (y - y0) * static_cast<int>(i) / static_cast<int>(steps);
    m_.clock().schedule_in(
        duration * i / steps,
        [this, xi, yi] {
          // move() would touch again after a release, so steps that fall due later are dropped.
          if (touched_) move(xi, yi);
        },
        EventKind::Work, "touch drag");
  }
}

void TouchPanel::swipe(int x0, int y0, int x1, int y1, Time duration, unsigned steps) {
  press(x0, y0);
  drag_to(x1, y1, duration, steps);
  m_.clock().schedule_in(
      duration, [this] { release(); }, EventKind::Work, "touch release");
}

uint16_t TouchPanel::sample(unsigned channel) const {
  if (!touched_) return 0;
  const uint16_t ymeas = plate(x_, 52, 264);
  const uint16_t xmeas = plate(y_, 13, 66);
  if (channel == 0) return ymeas;
  if (channel == 1) return xmeas;
  // Z2 / Z1 = 1 + R * 4096 / X16, within 12-bit results.
  const double ratio = 1.0 + r_ * 4096.0 / std::max<double>(16.0 * xmeas, 1.0);
  // With r = 2000 and xmeas = 2000 the ratio is 257: z2 would be 65792, so it is held at 4095 and
  // z1 becomes 16.
  double z1 = 256.0;
  double z2 = z1 * ratio;
  if (z2 > 4095.0) {
    z2 = 4095.0;
    z1 = std::max(1.0, std::round(4095.0 / ratio));
  }
  return static_cast<uint16_t>(channel == 2 ? z1 : std::round(z2));
}

bool TouchPanel::start(bool read) {
  ++starts_;
  read_index_ = 0;
  (void)read;
  return true;
}

bool TouchPanel::write(uint8_t byte) {
  if (!(byte & 0x80u)) return true;
  if (!(byte & 0x40u)) return true;  // set-up command
  const unsigned ch = (byte >> 4) & 3u;
  if (byte & 1u) {
    selected_ = ch;
  } else {
    // The reading is frozen here; a later move or release changes it only through another
    // conversion.
    result_[ch] = sample(ch);
  }
  return true;
}

uint8_t TouchPanel::read(bool) {
  const uint16_t v = static_cast<uint16_t>(result_[selected_] << 4);
  const unsigned i = read_index_++;
  return static_cast<uint8_t>(i == 0 ? v >> 8 : v);
}

}  // namespace sim
