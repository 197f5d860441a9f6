/*
 * Two register blocks, one for channel 0 and one for channels 1-4, store their words in arrays of
 * the owning Pwm. Nothing runs over time: pattern() decodes the registers when asked, and
 * level_at() computes the output from that. For channels 1-4 the decoding goes through the bus
 * given to map(), falling back on the local array.
 */
#include "sim/soc/pwm.h"

namespace sim {

Pwm::Pwm() : b0_(*this, false), pair_(*this, true) {}

bool Pwm::map(Bus& bus) {
  bus_ = &bus;
  // Both results are taken before they are combined, so a refusal of one window does not stop the
  // other from being mapped.
  const bool own0 = bus.map(kBase0, 0x1000u, &b0_);
  const bool own_pair = bus.map(kPairBase, kPairSize, &pair_);  // may belong to the stepper/PWM block's model
  return own0 && own_pair;
}

uint32_t Pwm::pair_reg(uint32_t offset) const {
  uint32_t v = 0;
  if (bus_ && bus_->read(kPairBase + offset, 4, v)) return v;
  return rp_[offset / 4];
}

void Pwm::reset() {
  reset_block(false);
  reset_block(true);
}

void Pwm::reset_block(bool pair) {
  if (pair)
    rp_.fill(0);
  else
    r0_.fill(0);
}

bool Pwm::Block::read(uint32_t off, unsigned width, uint32_t& v) {
  if (width != 4 || (off & 3)) return false;
  v = 0;
  if (!pair_) {
    if (off < 12) v = p_.r0_[off / 4];
  } else if (off < kPairSize) {
    v = p_.rp_[off / 4];
  }
  return true;
}

bool Pwm::Block::write(uint32_t off, unsigned width, uint32_t v) {
  if (width != 4 || (off & 3)) return false;
  if (!pair_) {
    if (off < 12) p_.r0_[off / 4] = v;
  } else if (off < kPairSize) {
    p_.rp_[off / 4] = v;
  }
  return true;
}

Pwm::Pattern Pwm::pattern(unsigned ch) const {
  Pattern p;
  if (ch == 0) {
    p.enabled = r0_[1] & 1u;
    p.high = (r0_[0] >> 16) + 1;
    p.low = (r0_[0] & 0xffffu) + 1;
    p.divider = ((r0_[2] >> 1) & 0x7fffu) + 1;
    p.programmed_clock = r0_[2] & 1u;
    return p;
  }
  if (ch > 4) return p;
  // Offsets count from the pair window's base. Channel 3 has its control at 0x14 and period at
  // 0x28; its pair's first and second controls are 0x14 and 0x1c.
  const uint32_t ctrl = pair_reg(0x04 + 8 * (ch - 1));
  const uint32_t first = pair_reg(0x04 + 8 * (ch <= 2 ? 0 : 2));
  const uint32_t second = pair_reg(0x04 + 8 * (ch <= 2 ? 1 : 3));
  const uint32_t period = pair_reg(0x20 + 4 * (ch - 1));
  p.enabled = ctrl & 1u;
  p.high = ((period >> 10) & 0x3ffu) + 1;
  p.low = (period & 0x3ffu) + 1;
  p.divider = ((ctrl >> 1) & 0x7fffu) + 1;
  p.programmed_clock = first >> 31;
  p.complementary = second >> 31;
  return p;
}

bool Pwm::level_at(unsigned ch, uint64_t ticks) const {
  const Pattern p = pattern(ch);
  if (!p.enabled) return false;
  // With divider 2, high 3 and low 1, ticks 0-5 are high and 6-7 low. The divider and period
  // cannot be 0 here, as the decoding adds one to each field.
  return (ticks / p.divider) % p.period() < p.high;
}

}  // namespace sim
