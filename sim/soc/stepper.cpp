/*
 * Stores the controller's registers and turns a channel's pattern settings into timed pin changes.
 * A control or count write can call start(), which works out the whole run from the registers at
 * once, then queues clock events for the later level changes and one for the end. stop() cancels
 * what is still queued, and drive() passes real changes to the pin hook.
 */
#include "sim/soc/stepper.h"

#include <cmath>

#include "sim/soc/gpio.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {
constexpr uint32_t kControl = 0x00u, kPatterns = 0x04u, kCount = 0x2cu, kStatus = 0x30u;
constexpr uint32_t kEnable = 1u << 31, kActive = 1u << 27;
constexpr uint32_t kHoldSet = 1u << 12, kSetHigh = 1u << 13;
}  // namespace

void StepperController::reset() {
  for (unsigned ch = 0; ch < kPatternChannels; ++ch) stop(ch);
  regs_.fill(0);
  for (auto& ch : level_) ch.fill(false);
  writes_ = 0;
  set_irq(false);
}

bool StepperController::read(uint32_t offset, unsigned, uint32_t& value) {
  value = regs_[(offset & 0xfffu) / 4];
  return true;
}

bool StepperController::write(uint32_t offset, unsigned, uint32_t value) {
  const uint32_t off = offset & 0xfffu;
  const uint32_t before = regs_[off / 4];
  regs_[off / 4] = value;
  ++writes_;
  const unsigned ch = off / 0x100u;
  if (ch < kPatternChannels) {
    const uint32_t reg = off % 0x100u;
    const bool enabled = (reg_of(ch, kControl) & kEnable) != 0;
    // Only a 0 to 1 change of the enable bit starts a run, so rewriting control with the bit still
    // set leaves a run as it is.
    if (reg == kControl && (value & kEnable) != 0 && (before & kEnable) == 0) start(ch);
    if (reg == kControl && (value & kEnable) == 0) stop(ch);
    if (reg == kCount && enabled) {
      // A count of 0 means stop only while events are pending; on an idle channel it starts a run
      // of one step.
      if ((value & 0xffffu) == 0 && !pending_[ch].empty())
        stop(ch);
      else
        start(ch);
    }
  }
  return true;
}

void StepperController::set_irq(bool level) { vics_.set_line(kLine, level); }

uint32_t StepperController::reg_of(unsigned ch, uint32_t reg) const { return regs_[(0x100u * ch + reg) / 4]; }

void StepperController::drive(unsigned ch, unsigned p, bool level) {
  if (level_[ch][p] == level) return;
  level_[ch][p] = level;
  if (pin_hook_) pin_hook_(ch, p, level);
}

void StepperController::stop(unsigned ch) {
  if (clock_ != nullptr)
    for (EventId id : pending_[ch]) clock_->cancel(id);
  pending_[ch].clear();
  regs_[(0x100u * ch + kStatus) / 4] &= ~kActive;
}

void StepperController::start(unsigned ch) {
  stop(ch);
  if (clock_ == nullptr || pattern_hz_ == 0) return;
  const uint32_t control = reg_of(ch, kControl);
  const uint32_t steps = (reg_of(ch, kCount) & 0xffffu) + 1u;
  const unsigned bits = ((control >> 16) & 0x1fu) + 1u;
  const double step_us = 2.0 * ((control & 0xfffu) + 1u) * 1e6 / pattern_hz_;
  const Time t0 = clock_->now();
  // Each time is rounded from the start of the run, not added step by step, so rounding errors do
  // not build up. Divider 11 at 24 MHz gives 2 x 12 / 24 = 1 microsecond a step.
  auto at = [&](uint32_t i) { return t0 + static_cast<Time>(std::llround(i * step_us)); };
  auto bit = [&](unsigned p, uint32_t i) {
    // With 8 bits, steps 0-7 take bits 7-0 of the first word, steps 8-15 the same bits of the word
    // 4 bytes on, and step 16 begins again.
    const uint32_t k = i % (2u * bits);
    const uint32_t word = reg_of(ch, kPatterns + 8u * p + (k < bits ? 0u : 4u));
    return ((word >> (bits - 1u - k % bits)) & 1u) != 0;
  };
  regs_[(0x100u * ch + kStatus) / 4] |= kActive;
  for (unsigned p = 0; p < kPins; ++p) {
    drive(ch, p, bit(p, 0));
    bool last = bit(p, 0);
    for (uint32_t i = 1; i <= steps; ++i) {
      const bool end = i == steps;
      const bool next = end ? ((control & kHoldSet) != 0 ? (control & kSetHigh) != 0 : last) : bit(p, i);
      // Only changes get an event. With the hold-set bit clear the end level equals the last one,
      // so none is queued for it.
      if (next != last)
        pending_[ch].push_back(clock_->schedule_at(
            at(i), [this, ch, p, next] { drive(ch, p, next); }, EventKind::Work, "stepper pattern"));
      last = next;
    }
  }
  pending_[ch].push_back(clock_->schedule_at(
      at(steps),
      [this, ch] {
        pending_[ch].clear();
        regs_[(0x100u * ch + kStatus) / 4] &= ~kActive;
      },
      EventKind::Work, "stepper pattern end"));
}

void connect_strobe(StepperController& s, GpioBanks& gpio, Clock& clock) {
  s.set_pattern_clock(&clock, kPatternHz);
  // The hook holds gpio by reference, so gpio must outlive it.
  s.set_pin_hook([&gpio](unsigned ch, unsigned pin, bool level) {
    if (ch == kStrobeChannel && pin == kStrobePin) gpio.set_input(kStrobeGpio, level);
  });
}

}  // namespace sim
