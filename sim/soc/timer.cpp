/*
 * Computes the counts and underflow numbers of three down-counters from virtual time instead of
 * stepping them. Each timer keeps an anchor: a count, the time it was taken and the underflows
 * before it. A change of count, reload, control bits or input rate first goes through rebase(),
 * which moves the anchor to now, and then schedule() places the one event that pulses the
 * interrupt line. on_underflow() queues its own successor.
 */
#include "sim/soc/timer.h"

#include <limits>

#include "sim/soc/vic.h"

namespace sim {

namespace {

constexpr uint32_t kRegControl = 0x30;
constexpr uint64_t kUsPerSec = 1'000'000;
constexpr const char* kEventName[3] = {"timer 1 underflow", "timer 2 underflow", "timer 3 underflow"};

// The first underflow of a timer anchored with count c: c clocks later, or
// at the next clock when the count is already 0.
uint64_t first_underflow(uint32_t count) { return count ? count : 1; }

}  // namespace

SysTimer::SysTimer(Clock& clock, VicPair& vics, uint32_t input_hz)
    : clock_(clock), vics_(vics), hz_(input_hz ? input_hz : kDefaultHz) {}

SysTimer::SysTimer(Machine& m, VicPair& vics, uint32_t input_hz) : SysTimer(m.clock(), vics, input_hz) {
  machine_ = &m;
  m.set_tick_source(this);
}

SysTimer::~SysTimer() {
  // The events capture this, so none may outlive the timer.
  for (Timer& t : timers_) {
    if (t.event) clock_.cancel(t.event);
  }
  if (machine_ && machine_->tick_source() == this) machine_->set_tick_source(nullptr);
  if (bus_) bus_->unmap(this);
}

bool SysTimer::map(Bus& bus) {
  if (!bus.map(kBase, kBlockSize, this)) return false;
  bus_ = &bus;
  return true;
}

void SysTimer::reset() {
  for (Timer& t : timers_) {
    if (t.event) clock_.cancel(t.event);
    t = Timer{};
  }
  control_ = 0;
}

// ---- counting -----------------------------------------------------------------------------

uint64_t SysTimer::cycles_since_anchor(unsigned n) const {
  const Timer& t = timers_[n];
  const Time now = clock_.now();
  if (!t.running || now <= t.anchor) return 0;  // (a power cut restarts the clock below an anchor)
  const uint64_t d = now - t.anchor;
  // floor(d * hz / 1e6) without overflowing 64 bits.
  return (d / kUsPerSec) * hz_ + (d % kUsPerSec) * hz_ / kUsPerSec;
}

uint32_t SysTimer::count(unsigned n) const {
  const Timer& t = timers_[n];
  if (!t.running) return t.count;
  // With count 3 and reload 5, clocks 0 to 2 read 3, 2, 1; clock 3 reads 5 and is underflow 1,
  // clock 7 reads 1, and clock 8 reads 5 and is underflow 2.
  const uint64_t e = cycles_since_anchor(n);
  const uint64_t first = first_underflow(t.count);
  if (e < first) return static_cast<uint32_t>(t.count - e);
  return static_cast<uint32_t>(t.reload - (e - first) % t.reload);
}

uint64_t SysTimer::underflows(unsigned n) const {
  const Timer& t = timers_[n];
  if (!t.running) return t.base;
  const uint64_t e = cycles_since_anchor(n);
  const uint64_t first = first_underflow(t.count);
  return t.base + (e < first ? 0 : 1 + (e - first) / t.reload);
}

Time SysTimer::time_of_underflow(unsigned n, uint64_t k) const {
  const Timer& t = timers_[n];
  if (!t.running) return kNever;
  if (k <= t.base) return t.anchor;  // before the last reprogramming: no better answer
  // j is 0 for the first underflow after the anchor. At 66 MHz with count and reload 66000 and
  // base 0, k = 2 gives j = 1, cycle 132000 and 2000 microseconds.
  const uint64_t j = k - t.base - 1;
  const uint64_t first = first_underflow(t.count);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (j > (kMax - first) / t.reload) return kNever;
  const uint64_t cycle = first + j * t.reload;
  // ceil(cycle * 1e6 / hz): the first microsecond at which the clock has passed it.
  const uint64_t whole = cycle / hz_;
  if (whole > (kMax - t.anchor) / kUsPerSec - 1) return kNever;
  // Rounding up matters: cycles_since_anchor() rounds down, so a microsecond earlier underflows()
  // would not yet include k, and on_underflow() would queue the same one again.
  const uint64_t part = ((cycle % hz_) * kUsPerSec + hz_ - 1) / hz_;
  return t.anchor + whole * kUsPerSec + part;
}

void SysTimer::rebase(unsigned n) {
  Timer& t = timers_[n];
  if (t.running) {
    // Both values are worked out before the count is stored, since underflows() still needs the
    // old count and anchor.
    const uint32_t c = count(n);
    t.base = underflows(n);
    t.count = c;
  }
  t.anchor = clock_.now();
}

void SysTimer::apply(unsigned n) {
  Timer& t = timers_[n];
  const bool run = enabled(n) && t.reload != 0;
  if (run != t.running) {
    // This must come while running is still set, because rebase() does not work out a new count
    // for a stopped timer.
    if (!run) rebase(n);  // freeze the count where it is
    t.running = run;
    t.anchor = clock_.now();
  }
  schedule(n);
}

// ---- interrupts ---------------------------------------------------------------------------

void SysTimer::schedule(unsigned n) {
  Timer& t = timers_[n];
  const bool pending = t.event && clock_.pending(t.event);
  if (!t.running || !irq_enabled(n)) {
    if (pending) clock_.cancel(t.event);
    t.event = 0;
    t.next_number = 0;
    return;
  }
  // An event already due fires as it is and schedules its successor itself.
  if (pending && clock_.time_of(t.event) <= clock_.now()) return;
  uint64_t want = underflows(n) + 1;
  // A tick moved later by skip_to stays there.
  if (pending && t.next_number > want) want = t.next_number;
  const Time at = time_of_underflow(n, want);
  if (pending) {
    clock_.reschedule(t.event, at);
  } else {
    const EventKind kind = n == 0 ? EventKind::Tick : EventKind::Background;
    t.event = clock_.schedule_at(
        at, [this, n] { on_underflow(n); }, kind, kEventName[n]);
  }
  t.next_number = want;
}

void SysTimer::on_underflow(unsigned n) {
  // Cleared first, so that schedule() queues a new event for the next underflow.
  timers_[n].event = 0;  // it has fired
  vics_.pulse(kLine[n]);
  schedule(n);
}

void SysTimer::skip_to(uint64_t tick) {
  Timer& t = timers_[0];
  if (!t.event || !clock_.pending(t.event) || tick <= t.next_number) return;
  // Only the event moves. The underflows in between still count, since underflows() works from the
  // time.
  const Time at = time_of_underflow(0, tick);
  if (at == kNever) return;
  clock_.reschedule(t.event, at);
  t.next_number = tick;
}

void SysTimer::set_input_hz(uint32_t hz) {
  if (hz == 0 || hz == hz_) return;
  // The time gone by must be turned into counts at the old rate before hz_ changes; the events are
  // then placed by the new one.
  for (unsigned n = 0; n < 3; ++n) rebase(n);
  hz_ = hz;
  for (unsigned n = 0; n < 3; ++n) schedule(n);
}

// ---- registers ----------------------------------------------------------------------------

bool SysTimer::read(uint32_t offset, unsigned width, uint32_t& value) {
  if (width != 4) return false;
  value = 0;
  if (offset < kRegControl) {
    const unsigned n = offset / 0x10;
    switch (offset & 0xc) {
      case 0x0: value = count(n); break;
      case 0x4: value = timers_[n].reload; break;
      case 0x8: value = timers_[n].match[0]; break;
      case 0xc: value = timers_[n].match[1]; break;
    }
  } else if (offset == kRegControl) {
    value = control_;
  }
  return true;
}

bool SysTimer::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 4) return false;
  if (offset < kRegControl) {
    const unsigned n = offset / 0x10;
    Timer& t = timers_[n];
    switch (offset & 0xc) {
      case 0x0:
        rebase(n);
        t.count = value;
        apply(n);
        break;
      case 0x4:
        // Taking the count first keeps the clocks gone by under the old reload. It also leaves
        // none since the anchor, so a new reload of 0 is not used as a divisor when apply() stops
        // the timer.
        rebase(n);
        t.reload = value;
        apply(n);
        break;
      case 0x8: t.match[0] = value; break;
      case 0xc: t.match[1] = value; break;
    }
  } else if (offset == kRegControl) {
    // Only timers whose four bits change are touched: going from 0x05 to 0x15 changes just timer
    // 2's.
    const uint32_t changed = control_ ^ value;
    for (unsigned n = 0; n < 3; ++n) {
      if ((changed >> (4 * n)) & 0xfu) rebase(n);
    }
    control_ = value;
    for (unsigned n = 0; n < 3; ++n) {
      if ((changed >> (4 * n)) & 0xfu) apply(n);
    }
  }
  return true;
}

}  // namespace sim
