// The zoom lens with its two-channel stepper-motor driver chip, on SPI
// (16-bit words; bit 14 = zoom channel, bit 15 = chip-wide words). Per
// channel: direction (0x0200), prescaler (0x1000 | p), period (0x0c00 |
// p), step count (0x0400 low five bits in bits 5-9, 0x0800 the rest),
// start (0x3e80), coil on/off (0x3c80/0x3c00). A started movement takes
// steps x period x 2^((0x280 - prescaler) / 64) / 187,500 s; the busy pin
// is high meanwhile and the position changes when it ends. Mechanical
// positions run from the end stop at 0 to the other end; the home sensor
// (photo-interrupter) reads 1 below its edge, 0 from it on, and 0 while
// the sensors are switched off (0xc800; on with 0xcb00). A channel can be
// stuck (it never moves).
//
// Optics: the lens map gives the focus position that is sharp for a
// subject at a distance at the zoom motor's position (the lens maker's
// curve for infinity plus a distance term that grows as 1 / distance), and
// a depth of field in focus steps that grows towards tele; the picture's
// defocus is the focus motor's distance from that position in depths.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/core/clock.h"
#include "sim/soc/spi.h"

namespace sim {

class Machine;
class GpioBanks;

class LensMotorChip : public SpiDevice {
 public:
  struct Channel {
    unsigned busy_pin, pi_pin;
    int32_t position;  // mechanical, steps from the end stop
    int32_t length;    // travel to the far end stop
    int32_t pi_edge;   // first position where the sensor reads 0
    bool stuck = false;
    // registers
    bool positive = false;
    uint16_t prescaler = 0x280, period = 312;
    uint32_t steps = 0;
    bool coil = false;
    bool busy = false;
    int32_t pending = 0;  // signed steps of the running movement
    uint64_t moved = 0;   // steps moved in total
    unsigned starts = 0;
    // the running movement: from where, since when, for how long (us)
    int32_t from = 0;
    uint64_t t_start = 0, t_len = 0;
  };
  static constexpr unsigned kZoom = 0, kFocus = 1;

  LensMotorChip(Machine& m, GpioBanks& gpio);

  uint16_t exchange(uint16_t mosi, const SpiFormat& fmt) override;

  Channel& channel(unsigned c) { return ch_[c & 1u]; }
  const std::vector<uint16_t>& words() const { return words_; }
  void clear_words() { words_.clear(); }
  bool pi_power() const { return pi_power_; }
  bool standby() const { return standby_; }
  // Where a channel's motor stands now, on its way through a running
  // movement (`position` changes when the movement ends): what an eye on
  // the lens would see.
  double now_position(unsigned c) const;
  // The in-focus focus position (mechanical steps) for a subject at
  // distance_m (at least 0.05 m) at the zoom's position, the depth of field
  // in steps there, and the defocus |focus - in-focus| / depth.
  double focus_for(double distance_m) const;
  double depth() const;
  double defocus(double distance_m) const;
  // The same at a zoom motor position (mechanical steps).
  static double focus_at(double zoom, double distance_m);
  static double depth_at(double zoom);
  // The movement time of a channel's programmed count (microseconds).
  uint64_t move_us(const Channel& c, uint32_t steps) const;

 private:
  void start(unsigned c);
  void finish(unsigned c);
  void drive_pins();

  Machine& m_;
  GpioBanks& gpio_;
  Channel ch_[2];
  std::vector<uint16_t> words_;
  bool pi_power_ = false;
  bool standby_ = false;
};

}  // namespace sim
