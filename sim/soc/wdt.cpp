/*
 * Models a down counter without ticking it: the count is derived from the clock, and one scheduled
 * event marks its expiry. count_at_start_ and start_ form the base of that calculation, so
 * whatever changes the rate, mode or count sets both anew and then calls schedule().
 */
#include "sim/soc/wdt.h"
#include "src/arch/soc_map.h"

#include "sim/core/machine.h"

namespace sim {

namespace {
constexpr uint32_t kRctResetCause = SOC_PHYS(SOC_RCT_BASE) + 0x78u;
}

void Watchdog::reset() {
  reload_ = control_ = status_ = width_ = 0;
  count_at_start_ = 0;
  start_ = 0;
  ev_ = 0;  // the clock dropped it
}

uint32_t Watchdog::count_now() const {
  if (!running()) return count_at_start_;
  const uint64_t ticks = (m_.now() - start_) * hz_ / kSec;
  return ticks >= count_at_start_ ? 0 : count_at_start_ - static_cast<uint32_t>(ticks);
}

void Watchdog::set_clock_hz(uint32_t hz) {
  // The count must be taken at the old rate, before hz_ changes. A rate of 0 becomes 1 to keep the
  // divisions valid.
  count_at_start_ = count_now();
  start_ = m_.now();
  hz_ = hz ? hz : 1;
  schedule();
}

bool Watchdog::read(uint32_t off, unsigned width, uint32_t& v) {
  if (off >= kBlockSize) return false;
  if (off == 0x18) {
    v = width_ & 0xffu;
    return true;
  }
  if (width != 4) return false;
  switch (off) {
    case 0x00: v = count_now(); break;
    case 0x04: v = reload_; break;
    case 0x0c: v = control_; break;
    case 0x10: v = status_; break;
    default: v = 0; break;
  }
  return true;
}

bool Watchdog::write(uint32_t off, unsigned width, uint32_t v) {
  if (off >= kBlockSize) return false;
  if (off == 0x18) {
    width_ = v & 0xffu;
    return true;
  }
  if (width != 4) return false;
  switch (off) {
    case 0x04: reload_ = v; break;
    case 0x08:
      if (v == kRestartKey) restart();
      break;
    case 0x0c: {
      // Taken before control_ changes, since count_now() depends on running(); stopping thus
      // freezes the count.
      const uint32_t left = count_now();
      control_ = v;
      count_at_start_ = left;
      start_ = m_.now();
      schedule();
      break;
    }
    case 0x14:
      if (v & 1u) status_ = 0;
      break;
    default: break;
  }
  return true;
}

void Watchdog::restart() {
  count_at_start_ = reload_;
  start_ = m_.now();
  schedule();
}

void Watchdog::schedule() {
  if (ev_) m_.clock().cancel(ev_);
  ev_ = 0;
  if (!running()) return;
  const uint32_t left = count_now();
  // Rounded up so that the event does not come before the count reaches 0. The minimum delay of 1
  // keeps a zero reload from expiring again at the same instant.
  const Time dt = (uint64_t{left} * kSec + hz_ - 1) / hz_;
  ev_ = m_.clock().schedule_in(
      dt ? dt : 1, [this] { expire(); }, EventKind::Work, "wdt expiry");
}

Watchdog::Watchdog(Machine& m, uint32_t apb_hz) : m_(m), hz_(apb_hz) {
  m_.set_halt_reset_armed([this] { return control_ == 3; });
}

void Watchdog::expire() {
  // This event has fired, so schedule() must not cancel it.
  ev_ = 0;
  status_ |= 1u;
  ++expiries_;
  if (control_ == 3) {
    ++resets_;
    uint32_t cause = 0;
    m_.peek(kRctResetCause, 4, cause);
    m_.poke(kRctResetCause, 4, cause | 1u);
    // Disarmed before the reset is requested, so the halt predicate no longer reports an armed
    // watchdog.
    control_ = 0;
    count_at_start_ = 0;
    m_.request_reset();
    return;
  }
  count_at_start_ = reload_;
  start_ = m_.now();
  schedule();
}

}  // namespace sim
