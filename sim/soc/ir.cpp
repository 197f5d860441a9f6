/*
 * Infrared widths move from pending_ through a timed event into fifo_, where register reads take
 * them out in order. One arrival event is scheduled at a time: send() starts it only when ev_ is
 * 0, and arrive() pushes the front width and schedules the next. The interrupt line follows irq_,
 * so code that changes irq_ must call update_line() afterwards.
 */
#include "sim/soc/ir.h"

#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {
constexpr uint32_t kRestart = 0x4000, kRun = 0x2000, kAck = 0x1000, kOverflow = 0x8;
}

void IrReceiver::reset() {
  control_ = 0;
  overflow_ = false;
  irq_ = false;
  fifo_.clear();
  pending_.clear();
  ev_ = 0;
  update_line();
}

bool IrReceiver::read(uint32_t off, unsigned width, uint32_t& v) {
  if (width != 4 || off >= kBlockSize) return false;
  v = 0;
  if (off == 0x00) {
    v = (control_ & ~kOverflow) | (overflow_ ? kOverflow : 0);
  } else if (off == 0x04) {
    v = static_cast<uint32_t>(fifo_.size());
  } else if (off == 0x08 && !fifo_.empty()) {
    v = fifo_.front();
    fifo_.pop_front();
  }
  return true;
}

bool IrReceiver::write(uint32_t off, unsigned width, uint32_t v) {
  if (width != 4 || off >= kBlockSize) return false;
  if (off != 0x00) return true;
  // A restart leaves pending_ alone: durations already scheduled go on arriving into the emptied
  // FIFO.
  if (v & kRestart) {
    fifo_.clear();
    overflow_ = false;
    irq_ = false;
  }
  if (v & kAck) {
    irq_ = false;
    overflow_ = false;
  }
  control_ = v & ~(kRestart | kAck | kOverflow);
  update_line();
  return true;
}

void IrReceiver::send(const std::vector<uint32_t>& durations_us) {
  for (uint32_t d : durations_us) pending_.push_back(d);
  if (!ev_ && !pending_.empty())
    ev_ = m_.clock().schedule_in(
        pending_.front(), [this] { arrive(); }, EventKind::Work, "ir width");
}

void IrReceiver::arrive() {
  ev_ = 0;
  if (pending_.empty()) return;
  push(pending_.front());
  pending_.pop_front();
  if (!pending_.empty())
    ev_ = m_.clock().schedule_in(
        pending_.front(), [this] { arrive(); }, EventKind::Work, "ir width");
}

void IrReceiver::push(uint32_t us) {
  if (!(control_ & kRun)) return;  // a stopped receiver measures nothing
  // Adding half the divisor rounds to the nearest tick: 560 us at 13,000 Hz is 7.28, stored as 7.
  // The product needs 64 bits, as 32 would overflow beyond about 330,000 us.
  uint64_t ticks = (uint64_t{us} * hz_ + 500000) / 1000000;
  if (ticks > 0xffff) ticks = 0xffff;
  if (fifo_.size() >= kFifoDepth) {
    overflow_ = true;
    ++lost_;
  } else {
    fifo_.push_back(static_cast<uint16_t>(ticks));
  }
  irq_ = true;
  update_line();
}

void IrReceiver::update_line() { vics_.set_line(kLine, irq_); }

}  // namespace sim
