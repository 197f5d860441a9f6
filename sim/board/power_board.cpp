// The power side of the board (see power_board.h).
#include "sim/board/power_board.h"

#include "sim/core/machine.h"
#include "sim/soc/gpio.h"
#include "sim/soc/pwc.h"

namespace board {

PowerBoard::PowerBoard(sim::Machine& m, sim::Pwc& adc, sim::GpioBanks& gpio) : m_(m), adc_(adc), gpio_(gpio) {
  gpio_.set_clock(&m_.clock());
  static const std::pair<unsigned, const char*> kNames[] = {{kLed93, "LED93"},
                                                            {kLed92, "LED92"},
                                                            {kLedSelf, "LED_SELF"},
                                                            {kFlashFire, "FLASH_FIRE"},
                                                            {kFlashCtrl, "FLASH_CTRL"},
                                                            {kFlashCharge, "FLASH_CHARGE"},
                                                            {kFlashReady, "GPIO_CHGRDY"},
                                                            {kChg38, "CHG_38"},
                                                            {kChg24, "CHG_24"},
                                                            {kChg23, "CHG_23"},
                                                            {kChgStatus, "CHG_STATUS"}};
  for (const auto& n : kNames) gpio_.watch(n.first, n.second);
  // The observer and the scheduled ramp steps hold this, so the board must stay at its address for
  // as long as they can be called.
  gpio_.add_observer([this](unsigned pin, bool level) { on_pin(pin, level); });
}

void PowerBoard::cancel_ramp(unsigned ch) {
  // Scheduled steps are not removed from the clock. Each remembers the generation it was made
  // under and does nothing once the count has moved on. Channels from 4 up have no counter and are
  // skipped.
  if (ch < 4) ++generation_[ch];
}

void PowerBoard::set_level(unsigned ch, uint32_t level) {
  cancel_ramp(ch);
  adc_.set_level(ch, level);
}

uint32_t PowerBoard::level(unsigned ch) const { return adc_.level(ch); }

// Schedules all steps at once, on a straight line from the present level. From 1000 to 400 over
// 500 ms in steps of 100 ms, the levels are 880, 760, 640, 520 and 400. The arithmetic is signed
// so that a falling ramp works.
void PowerBoard::ramp(unsigned ch, uint32_t to, sim::Time duration, sim::Time step) {
  if (ch >= 4) return;
  cancel_ramp(ch);
  const uint32_t gen = generation_[ch];
  const uint32_t from = adc_.level(ch);
  if (step == 0) step = sim::kMs;
  // A remainder is dropped: 250 ms in steps of 100 ms makes two steps, and the target is reached
  // at 200 ms. A duration shorter than one step sets the target at once.
  const uint64_t steps = duration / step;
  if (steps == 0) {
    adc_.set_level(ch, to);
    return;
  }
  for (uint64_t i = 1; i <= steps; ++i) {
    const int64_t v = static_cast<int64_t>(from) + (static_cast<int64_t>(to) - static_cast<int64_t>(from)) *
                                                       static_cast<int64_t>(i) / static_cast<int64_t>(steps);
    m_.clock().schedule_in(
        step * i,
        [this, ch, gen, v] {
          if (generation_[ch] == gen) adc_.set_level(ch, static_cast<uint32_t>(v));
        },
        sim::EventKind::Work, "adc ramp");
  }
}

// Each point is scheduled by its own delay from now, so the points need not be sorted. An empty
// list only stops what still runs on the channel.
void PowerBoard::script(unsigned ch, const std::vector<std::pair<sim::Time, uint32_t>>& points) {
  if (ch >= 4) return;
  cancel_ramp(ch);
  const uint32_t gen = generation_[ch];
  for (const auto& p : points) {
    const uint32_t v = p.second;
    if (p.first == 0) {
      adc_.set_level(ch, v);
      continue;
    }
    m_.clock().schedule_in(
        p.first,
        [this, ch, gen, v] {
          if (generation_[ch] == gen) adc_.set_level(ch, v);
        },
        sim::EventKind::Work, "adc script");
  }
}

// A low level alone is not enough: a line that is not driven counts as off.
bool PowerBoard::led_on(unsigned pin) const { return gpio_.driven(pin) && !gpio_.level(pin); }

std::string PowerBoard::mode_leds() const {
  const bool a = led_on(kLed93), b = led_on(kLed92);
  if (a && b) return "both on";
  if (a) return "93 on";
  if (b) return "92 on";
  return "off";
}

void PowerBoard::set_charge_complete(bool complete) { gpio_.set_input(kChgStatus, complete); }

// Only no line high, or exactly one, is a known pattern; two or more high give -1.
int PowerBoard::charger_mode() const {
  const bool l38 = gpio_.level(kChg38), l24 = gpio_.level(kChg24), l23 = gpio_.level(kChg23);
  if (l38 && !l24 && !l23) return 0;
  if (!l38 && !l24 && l23) return 1;
  if (!l38 && l24 && !l23) return 3;
  if (!l38 && !l24 && !l23) return 4;
  return -1;
}

bool PowerBoard::flash_ready() const { return gpio_.level(kFlashReady); }

void PowerBoard::on_pin(unsigned pin, bool level) {
  if (pin == kFlashFire && level && gpio_.level(kFlashReady)) {
    ++fires_;
    gpio_.set_input(kFlashReady, false);
    // Still charging: the capacitor fills again.
    if (gpio_.level(kFlashCharge)) on_pin(kFlashCharge, true);
    return;
  }
  if (pin == kFlashCharge) {
    // A pending charge is dropped on either edge, so a new one runs the full charge time. Lowering
    // the line stops a charge but leaves a ready flash ready.
    if (charge_event_ != 0) {
      m_.clock().cancel(charge_event_);
      charge_event_ = 0;
    }
    if (level) {
      charge_event_ = m_.clock().schedule_in(
          charge_time_,
          [this] {
            charge_event_ = 0;
            gpio_.set_input(kFlashReady, true);
          },
          sim::EventKind::Work, "flash charged");
    }
  }
}

}  // namespace board
