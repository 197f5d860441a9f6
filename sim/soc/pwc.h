// The ADC and the power controller's battery-backed RTC, which share the
// block at physical 0x7000d000.
//
// ADC: 0x00 control (bit 2 power, bit 1 start, bit 0 reads 1 once both are
// set: converter ready), 0x04/0x08/0x0c channels 1-3, 0x10 channel 0, 0x18
// conversion enable. A channel reads its level (10 bits, set by the board
// or a test) while power, start and enable are set, else 0.
//
// RTC: 0x20, 0x24, 0x28 set-up words (stored), 0x2c alarm value, 0x30 load
// value, 0x34 counter (bits 0-29 seconds, bit 31 alarm armed), 0x38
// programmed alarm, 0x3c status (bit 1: the backup battery was lost since
// the counter was last loaded), 0x40 load strobe. A 0 -> 1 edge of the
// strobe loads the counter with bits 0-29 of the load value (bit 31 arms
// the alarm) and the alarm with the alarm value. The counter counts whole
// seconds of battery time: virtual time of every power period of the
// machine (Machine::uptime_base() + now()), so it keeps going across a
// power cycle; only remove_battery() loses it. Time the machine spends
// unpowered counts too (pass_time), and the whole clock can be kept outside
// the machine between runs (state / set_state), as its backup battery keeps
// it while the camcorder is put away.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <string>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;

class Pwc : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_PWC_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;

  explicit Pwc(Machine& m) : m_(m) {}
  bool map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

  const char* name() const override { return "pwc"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Power-on: the ADC registers clear; the RTC keeps counting.
  void reset() override;

  // ADC levels (0-1023; larger values are clipped).
  void set_level(unsigned ch, uint32_t level);
  uint32_t level(unsigned ch) const { return ch < 4 ? level_[ch] : 0; }
  // A converter that never reports ready (a broken ADC).
  void set_stuck_not_ready(bool on) { stuck_ = on; }

  // RTC: seconds in the counter now (bits 0-29) and the battery.
  uint32_t rtc_seconds() const;
  void remove_battery();
  // The calendar second (since 1970) that counter value 0 stands for: the
  // firmware reads the counter with bit 30 set.
  static constexpr long long kCounterBase = 0x40000000ll;
  // The clock set to a calendar second since 1970 (kCounterBase up to
  // 30 bits beyond), as a clock set before the camcorder is switched on.
  void set_calendar(long long seconds);
  // Battery time that passed outside the machine's own power periods (the
  // camcorder switched off): the counter goes on by it.
  void pass_time(Time t) { away_ += t; }
  // The clock's whole state as one line of text, and that state taken back
  // (false, nothing changed, for a line that is not one).
  std::string state() const;
  bool set_state(const std::string& line);
  uint32_t adc_control() const { return adc_ctrl_; }
  uint32_t adc_enable() const { return adc_en_; }

 private:
  Time battery_time() const;
  Time away_ = 0;  // battery time outside the machine's power periods
  bool adc_live() const { return (adc_ctrl_ & 6u) == 6u && adc_en_ && !stuck_; }

  Machine& m_;
  std::array<uint32_t, 4> level_{};
  uint32_t adc_ctrl_ = 0, adc_en_ = 0;
  bool stuck_ = false;
  // RTC (survives power cycles)
  std::array<uint32_t, 3> setup_{};
  uint32_t alarm_value_ = 0, load_ = 0, strobe_ = 0;
  uint32_t loaded_ = 0;  // counter value at load_time_
  Time load_time_ = 0;   // battery time of the load
  bool armed_ = false;
  uint32_t alarm_ = 0;
  bool battery_lost_ = false;
};

}  // namespace sim
