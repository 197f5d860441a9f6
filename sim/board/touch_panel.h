// The LCD's 4-wire resistive touch panel and its touch-screen controller
// on I2C (7-bit address 0x48: 0x90 write, 0x91 read), with the pen-down
// line on a GPIO pin (46 on this board; low while the panel is touched).
//
// The controller: a written byte with bit 7 set is a command. Bit 6 clear:
// a set-up command (accepted, no effect). Bit 6 set with bit 0 clear: a
// conversion of channel (byte >> 4) & 3 (0 Y, 1 X, 2 Z1, 3 Z2) whose
// 12-bit result it keeps. Bit 6 and bit 0 set: selects that channel's
// result for reading. A read gives the selected result << 4, high byte
// first, then repeats the low byte.
//
// The panel lies over the whole LCD and is addressed in its pixels
// (960 x 240, the screen pictures' size; the OSD's 480 columns are two
// LCD pixels wide each): the Y plate's reading follows the screen X and
// the X plate's the screen Y, as the board wires them:
//   Y = ceil((x + 52) * 1000 / 264), X = ceil((y + 13) * 1000 / 66),
// each limited to 4095. A touch has a contact resistance R (the value the
// firmware's pressure formula R = X16 * (Z2 / Z1 - 1) / 4096 recovers, X16
// being the X result as read, the 12-bit value shifted left by 4; as far
// as 12-bit Z values allow); untouched, every channel reads 0.
#pragma once

#include <cstdint>

#include "sim/core/clock.h"
#include "sim/soc/idc.h"

namespace sim {

class GpioBanks;
class Machine;

class TouchPanel : public I2cDevice {
 public:
  static constexpr uint16_t kAddress = 0x48;
  static constexpr unsigned kPenPin = 46;
  static constexpr int kWidth = 960;
  static constexpr int kHeight = 240;

  TouchPanel(Machine& m, GpioBanks& gpio, unsigned pen_pin = kPenPin);

  // Touch at (x, y) with contact resistance r; pen line low.
  void press(int x, int y, double r = 2000.0);
  // Moves a touch (or touches, when not touched).
  void move(int x, int y);
  // Pen up: line high, readings 0.
  void release();
  // Moves in `steps` equal steps over `duration`, in virtual time, from the
  // current point (the touch must be down when the first step is due).
  void drag_to(int x, int y, Time duration, unsigned steps);
  // Press at a point, drag, release with the last step: a whole swipe.
  void swipe(int x0, int y0, int x1, int y1, Time duration, unsigned steps);

  bool touched() const { return touched_; }
  int x() const { return x_; }
  int y() const { return y_; }
  // The 12-bit reading of a channel (0 Y, 1 X, 2 Z1, 3 Z2) now.
  uint16_t sample(unsigned channel) const;
  // Starts (repeated starts too) that addressed the controller.
  unsigned transactions() const { return starts_; }

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read(bool ack) override;

 private:
  void pen(bool down);

  Machine& m_;
  GpioBanks& gpio_;
  unsigned pen_pin_;
  bool touched_ = false;
  int x_ = 0;
  int y_ = 0;
  double r_ = 2000.0;
  uint16_t result_[4] = {0, 0, 0, 0};
  unsigned selected_ = 0;
  unsigned read_index_ = 0;
  unsigned starts_ = 0;
};

}  // namespace sim
