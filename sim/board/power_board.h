// The power side of the board around the SoC: the battery and DC-in levels
// on the ADC (channel 0 battery, 1 DC-in, 3 board revision) with levels and
// ramps scripted in virtual time, the charger (mode lines GPIO 38, 24 and
// 23, charge-complete status on GPIO 7), the status LEDs (GPIO 93 and 92,
// the self-timer LED on GPIO 40) and the flash strobe (fire GPIO 54, fire
// control 60, charge enable 61, charge-ready line 58).
//
// The LEDs are wired active low: a line driven high is an LED off, so the
// mode LED pattern "both high" shows both LEDs off and "both low" both on.
// The flash's capacitor charges while the charge-enable line is high: the
// ready line rises after the charge time and falls when the flash fires.
// Every line's changes are in the GPIO model's log under the names below.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/clock.h"

namespace sim {
class GpioBanks;
class Machine;
class Pwc;
}  // namespace sim

namespace board {

class PowerBoard {
 public:
  static constexpr unsigned kAdcBattery = 0, kAdcDcIn = 1, kAdcBoardRev = 3;
  static constexpr unsigned kLed93 = 93, kLed92 = 92, kLedSelf = 40;
  static constexpr unsigned kFlashFire = 54, kFlashCtrl = 60, kFlashCharge = 61, kFlashReady = 58;
  static constexpr unsigned kChg38 = 38, kChg24 = 24, kChg23 = 23, kChgStatus = 7;

  PowerBoard(sim::Machine& m, sim::Pwc& adc, sim::GpioBanks& gpio);

  // ADC levels: at once, or from the current level to `to` in steps of
  // `step` over `duration` of virtual time (a later call replaces a ramp
  // still running on the channel), or a script of (delay from now, level)
  // points.
  void set_level(unsigned ch, uint32_t level);
  void ramp(unsigned ch, uint32_t to, sim::Time duration, sim::Time step = 100 * sim::kMs);
  void script(unsigned ch, const std::vector<std::pair<sim::Time, uint32_t>>& points);
  uint32_t level(unsigned ch) const;

  // The status LEDs as a person sees them.
  bool led_on(unsigned pin) const;
  // "off", "93 on", "92 on" or "both on" for the two mode LEDs.
  std::string mode_leds() const;

  // The charger: its complete status line, and the mode its three lines
  // select (0 USB, 1 USB slow, 2 adapter (as USB), 3 adapter fast, 4 DC
  // detect; -1 another pattern). Modes 0 and 2 share their pattern: 0.
  void set_charge_complete(bool complete);
  int charger_mode() const;

  // The flash.
  void set_flash_charge_time(sim::Time t) { charge_time_ = t; }
  bool flash_ready() const;
  unsigned flash_fires() const { return fires_; }

 private:
  void on_pin(unsigned pin, bool level);
  void cancel_ramp(unsigned ch);

  sim::Machine& m_;
  sim::Pwc& adc_;
  sim::GpioBanks& gpio_;
  sim::Time charge_time_ = 2 * sim::kSec;
  uint64_t charge_event_ = 0;
  unsigned fires_ = 0;
  uint32_t generation_[4] = {};
};

}  // namespace board
