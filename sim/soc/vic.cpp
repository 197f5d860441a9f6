/*
 * Turns input levels and register writes into one IRQ output per controller. Changes made by
 * set_line() and write() end in update(), which calls the output only when the IRQ status crosses
 * between zero and non-zero. The status itself is not stored: it is computed on demand from
 * latches, levels, software bits and masks. VicPair splits a line number into controller and bit,
 * and handles the bus mapping of both.
 */
#include "sim/soc/vic.h"

#include "sim/core/machine.h"

namespace sim {

namespace {

enum : uint32_t {
  kRegIrqStatus = 0x00,
  kRegFiqStatus = 0x04,
  kRegRawStatus = 0x08,
  kRegSelect = 0x0c,
  kRegEnable = 0x10,
  kRegEnableClear = 0x14,
  kRegSoftSet = 0x18,
  kRegSoftClear = 0x1c,
  kRegSense = 0x24,
  kRegBothEdges = 0x28,
  kRegEvent = 0x2c,
  kRegEdgeClear = 0x38,
};

}  // namespace

Vic::Vic(unsigned index, IrqOutput out) : index_(index), out_(std::move(out)) {}

void Vic::reset() {
  latched_ = 0;
  select_ = 0;
  enable_ = 0;
  soft_ = 0;
  sense_ = 0;
  both_ = 0;
  event_ = 0;
  asserted_ = false;
  // The output is told even if it was already low, so the listener agrees with asserted_ again.
  // With enable_ at 0 the IRQ status is 0 whatever the inputs are.
  if (out_) out_(index_, false);
}

// A latch counts only while its line is edge-triggered; software bits count in either mode.
uint32_t Vic::raw_status() const { return (latched_ & ~sense_) | level_active() | soft_; }

void Vic::update() {
  const bool now = irq_status() != 0;
  if (now == asserted_) return;
  asserted_ = now;
  if (out_) out_(index_, now);
}

void Vic::set_line(unsigned bit, bool level) {
  const uint32_t m = 1u << (bit & 31);
  const bool was = (input_ & m) != 0;
  // An unchanged level is no edge, so repeating it latches nothing.
  if (was == level) return;
  if (level)
    input_ |= m;
  else
    input_ &= ~m;
  if (!(sense_ & m)) {
    // Edge-triggered: both edges, or the one that event selects.
    const bool rising_wanted = (event_ & m) != 0;
    // With event 0 and both 0, a fall (level false, rising_wanted false) latches and a rise does
    // not.
    if ((both_ & m) || level == rising_wanted) latched_ |= m;
  }
  update();
}

bool Vic::read(uint32_t offset, unsigned width, uint32_t& value) {
  if (width != 4) return false;
  switch (offset) {
    case kRegIrqStatus: value = irq_status(); break;
    case kRegFiqStatus: value = fiq_status(); break;
    case kRegRawStatus: value = raw_status(); break;
    case kRegSelect: value = select_; break;
    case kRegEnable: value = enable_; break;
    case kRegSoftSet: value = soft_; break;
    case kRegSense: value = sense_; break;
    case kRegBothEdges: value = both_; break;
    case kRegEvent: value = event_; break;
    default: value = 0; break;  // write-only and unused registers
  }
  return true;
}

bool Vic::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 4) return false;
  switch (offset) {
    case kRegSelect: select_ = value; break;
    case kRegEnable: enable_ |= value; break;
    case kRegEnableClear: enable_ &= ~value; break;
    case kRegSoftSet: soft_ |= value; break;
    case kRegSoftClear: soft_ &= ~value; break;
    case kRegSense:
      sense_ = value;
      latched_ &= ~sense_;  // a line that becomes level-triggered forgets its edge
      break;
    case kRegBothEdges: both_ = value; break;
    case kRegEvent: event_ = value; break;
    case kRegEdgeClear: latched_ &= ~value; break;
    default: break;  // status registers are read-only; other offsets unused
  }
  // Masks matter as much as inputs: moving the only pending line to FIQ through select drops the
  // IRQ output.
  update();
  return true;
}

VicPair::VicPair(Vic::IrqOutput out) : v0_(0, out), v1_(1, out) {}

// The lambda keeps a reference, so the machine must outlive the pair.
VicPair::VicPair(Machine& m)
    : VicPair([&m](unsigned source, bool asserted) { m.cpu().set_irq_source(source, asserted); }) {}

// bus_ is set only once both blocks are mapped; that bus must still exist here.
VicPair::~VicPair() {
  if (bus_) {
    bus_->unmap(&v0_);
    bus_->unmap(&v1_);
  }
}

bool VicPair::map(Bus& bus) {
  if (!bus.map(kBase0, kBlockSize, &v0_)) return false;
  if (!bus.map(kBase1, kBlockSize, &v1_)) {
    bus.unmap(&v0_);
    return false;
  }
  bus_ = &bus;
  return true;
}

void VicPair::set_line(unsigned line, bool level) {
  if (line >= kLines) return;
  vic(line / 32).set_line(line % 32, level);
}

void VicPair::pulse(unsigned line) {
  set_line(line, true);
  set_line(line, false);
}

bool VicPair::line_level(unsigned line) const { return line < kLines && vic(line / 32).line_level(line % 32); }

// Status 0x10 in controller 1 alone gives 32 + 4 = 36. The zero test guards __builtin_ctz, which
// is undefined for 0.
int VicPair::lowest_pending() const {
  for (unsigned c = 0; c < 2; ++c) {
    const uint32_t st = vic(c).irq_status();
    if (st) return static_cast<int>(c * 32 + static_cast<unsigned>(__builtin_ctz(st)));
  }
  return -1;
}

void VicPair::reset() {
  v0_.reset();
  v1_.reset();
}

}  // namespace sim
