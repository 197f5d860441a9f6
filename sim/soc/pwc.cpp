/*
 * Models the ADC registers and an RTC that never ticks: its counter is worked out on demand from
 * loaded_ and the battery time elapsed since load_time_. Each way of setting the clock (strobe,
 * calendar, restored state, battery removal) therefore has to write those two together. Chip reset
 * touches the ADC control and enable words alone, which is how the RTC fields outlive a power
 * cycle.
 */
#include "sim/soc/pwc.h"

#include <cinttypes>
#include <cstdio>

#include "sim/core/machine.h"

namespace sim {

Time Pwc::battery_time() const { return m_.uptime_base() + m_.now() + away_; }

// "rtc 1 <counter> <microseconds into its second> <set-up words> <alarm
// value> <load value> <strobe> <alarm> <armed> <battery lost>".
std::string Pwc::state() const {
  // Only the fraction of a second is saved beside the counter, because whole seconds are already
  // in it. At 5.3 s after a load of 100 the line holds counter 105 and phase 300,000 us if a Time
  // unit is a microsecond.
  const Time since = battery_time() - load_time_;
  const uint32_t counter = rtc_seconds();
  char line[200];
  std::snprintf(line, sizeof line,
                "rtc 1 %" PRIu32 " %" PRIu64 " %" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32 " %" PRIu32
                " %" PRIu32 " %d %d",
                counter, static_cast<uint64_t>(since % kSec), setup_[0], setup_[1], setup_[2], alarm_value_, load_,
                strobe_, alarm_, armed_ ? 1 : 0, battery_lost_ ? 1 : 0);
  return line;
}

bool Pwc::set_state(const std::string& line) {
  uint32_t counter = 0, s0 = 0, s1 = 0, s2 = 0, av = 0, load = 0, strobe = 0, alarm = 0;
  uint64_t phase = 0;
  int armed = 0, lost = 0, n = 0;
  // The %n is not counted among the 11 conversions; it leaves in n where parsing stopped, for the
  // check of the tail. Everything is parsed into locals first, so a rejected line changes no
  // member.
  if (std::sscanf(line.c_str(),
                  "rtc 1 %" SCNu32 " %" SCNu64 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32
                  " %" SCNu32 " %d %d%n",
                  &counter, &phase, &s0, &s1, &s2, &av, &load, &strobe, &alarm, &armed, &lost, &n) != 11 ||
      phase >= kSec || counter > 0x3fffffffu || (armed != 0 && armed != 1) || (lost != 0 && lost != 1))
    return false;
  for (std::size_t i = n; i < line.size(); ++i)
    if (line[i] != ' ' && line[i] != '\n' && line[i] != '\r') return false;
  // The counter as if loaded `phase` before now.
  const Time now = battery_time();
  // Keeps load_time_ from falling below zero: with 0.2 s of battery time and a phase of 0.7 s,
  // away_ grows by 0.5 s and the load lands at time 0. Battery time must be read again below,
  // since away_ may have moved it.
  if (now < phase) away_ += phase - now;
  loaded_ = counter;
  load_time_ = battery_time() - phase;
  setup_ = {s0, s1, s2};
  alarm_value_ = av;
  load_ = load;
  strobe_ = strobe;
  alarm_ = alarm;
  armed_ = armed != 0;
  battery_lost_ = lost != 0;
  return true;
}

uint32_t Pwc::rtc_seconds() const {
  // The sum is 64-bit and then masked, so the counter wraps from 0x3fffffff to 0.
  const uint64_t s = loaded_ + (battery_time() - load_time_) / kSec;
  return static_cast<uint32_t>(s & 0x3fffffffu);
}

void Pwc::set_calendar(long long seconds) {
  const long long c = seconds - kCounterBase;
  // Dates outside the counter's range stick at its ends instead of wrapping: anything before
  // kCounterBase gives 0, while kCounterBase + 60 gives 60.
  loaded_ = c < 0 ? 0u : c > 0x3fffffff ? 0x3fffffffu : static_cast<uint32_t>(c);
  load_time_ = battery_time();
  battery_lost_ = false;
}

void Pwc::remove_battery() {
  loaded_ = 0;
  load_time_ = battery_time();
  armed_ = false;
  alarm_ = 0;
  battery_lost_ = true;
}

void Pwc::reset() {
  adc_ctrl_ = 0;
  adc_en_ = 0;
}

void Pwc::set_level(unsigned ch, uint32_t level) {
  if (ch < 4) level_[ch] = level > 1023 ? 1023 : level;
}

bool Pwc::read(uint32_t off, unsigned width, uint32_t& v) {
  if (width != 4 || off >= kBlockSize || (off & 3)) return false;
  v = 0;
  switch (off) {
    // Bit 0 is derived at each read and never stored; write() strips it.
    case 0x00: v = adc_ctrl_ | (((adc_ctrl_ & 6u) == 6u && !stuck_) ? 1u : 0u); break;
    case 0x04: v = adc_live() ? level_[1] : 0; break;
    case 0x08: v = adc_live() ? level_[2] : 0; break;
    case 0x0c: v = adc_live() ? level_[3] : 0; break;
    case 0x10: v = adc_live() ? level_[0] : 0; break;
    case 0x18: v = adc_en_; break;
    case 0x20:
    case 0x24:
    case 0x28: v = setup_[(off - 0x20) / 4]; break;
    case 0x2c: v = alarm_value_; break;
    case 0x30: v = load_; break;
    case 0x34: v = rtc_seconds() | (armed_ ? 0x80000000u : 0); break;
    case 0x38: v = alarm_; break;
    case 0x3c: v = battery_lost_ ? 2u : 0u; break;
    case 0x40: v = strobe_; break;
    default: break;
  }
  return true;
}

bool Pwc::write(uint32_t off, unsigned width, uint32_t v) {
  if (width != 4 || off >= kBlockSize || (off & 3)) return false;
  switch (off) {
    case 0x00: adc_ctrl_ = v & ~1u; break;
    case 0x18: adc_en_ = v; break;
    case 0x20:
    case 0x24:
    case 0x28: setup_[(off - 0x20) / 4] = v; break;
    case 0x2c: alarm_value_ = v; break;
    case 0x30: load_ = v; break;
    case 0x40:
      // Compares with the previous strobe, so strobe_ must be updated after this block. Writing 1
      // twice loads once; a 0 has to come between. A load value of 0x80000064 sets the counter to
      // 100 and arms the alarm.
      if ((v & 1u) && !(strobe_ & 1u)) {
        loaded_ = load_ & 0x3fffffffu;
        load_time_ = battery_time();
        armed_ = (load_ >> 31) != 0;
        alarm_ = alarm_value_ & 0x3fffffffu;
        battery_lost_ = false;
      }
      strobe_ = v;
      break;
    default: break;
  }
  return true;
}

}  // namespace sim
