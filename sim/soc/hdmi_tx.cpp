/*
 * Models the transmitter as a register array in which only a few offsets have side effects. Sink
 * changes, received frames and finished transmissions all set bits in the status register, and
 * update_line() must follow each change of status or enable to keep the interrupt line in step. A
 * transmission runs from cec_start() to a scheduled callback, which asks the bus handler for the
 * acknowledgement.
 */
#include "sim/soc/hdmi_tx.h"

#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {
constexpr uint32_t kEnable = 0x000, kStatus = 0x004, kClock = 0x00c, kLines = 0x014;
constexpr uint32_t kCecCtrl = 0x500, kCecFree = 0x504, kCecTx = 0x518, kCecRx = 0x528, kCecLa = 0x538;
constexpr uint32_t kHpdOn = 1u << 1, kHpdOff = 1u << 2, kRxOn = 1u << 13, kRxOff = 1u << 25;
constexpr uint32_t kCecRxBit = 1u << 3, kCecNack = 1u << 4, kCecDone = 1u << 5;
}  // namespace

HdmiTx::HdmiTx(Machine& m, VicPair& vics) : m_(m), vics_(vics) {}

void HdmiTx::reset() {
  regs_.fill(0);
  cec_busy_ = false;
  // Makes a transmission still on the clock void: its callback compares the epoch it captured with
  // this one.
  ++epoch_;
  regs_[kLines / 4] = (hpd_ ? kHpdOn : 0u) | (rx_ ? kRxOn : 0u);
  update_line();
}

void HdmiTx::update_line() { vics_.set_line(kLine, (regs_[kStatus / 4] & regs_[kEnable / 4]) != 0); }

bool HdmiTx::read(uint32_t offset, unsigned, uint32_t& value) {
  offset &= kBlockSize - 1;
  switch (offset) {
    case kClock: value = regs_[kClock / 4] & (clock_fault_ ? ~1u : ~0u); break;
    case kLines: value = (hpd_ ? kHpdOn : 0u) | (rx_ ? kRxOn : 0u); break;
    case kCecFree: value = cec_busy_ ? 0u : 3u; break;
    default: value = regs_[offset / 4]; break;
  }
  return true;
}

bool HdmiTx::write(uint32_t offset, unsigned, uint32_t value) {
  offset &= kBlockSize - 1;
  if (offset == kStatus) {
    // With status 0x22, writing 0xffffffdf leaves 0x02; a write can never set a bit.
    regs_[kStatus / 4] &= value;
    update_line();
    return true;
  }
  const uint32_t old = regs_[offset / 4];
  regs_[offset / 4] = value;
  if (offset == kEnable) update_line();
  // Only a 0 to 1 change of bit 30 starts a frame. The register is stored first because
  // cec_start() reads the block count from it.
  if (offset == kCecCtrl && (value & (1u << 30)) && !(old & (1u << 30))) cec_start();
  return true;
}

void HdmiTx::set_lines(bool hpd, bool rx) {
  uint32_t& st = regs_[kStatus / 4];
  // Only a change latches a bit, so a short unplug and replug leaves both the removed and the
  // asserted bit set until software clears them.
  if (hpd != hpd_) st |= hpd ? kHpdOn : kHpdOff;
  if (rx != rx_) st |= rx ? kRxOn : kRxOff;
  hpd_ = hpd;
  rx_ = rx;
  update_line();
}

void HdmiTx::cec_start() {
  const unsigned blocks = ((regs_[kCecCtrl / 4] >> 26) & 0xfu) + 1u;
  std::vector<uint8_t> f;
  for (unsigned i = 0; i < blocks && i < 16; ++i)
    f.push_back(uint8_t(regs_[(kCecTx / 4) + i / 4] >> (24 - 8 * (i % 4))));
  cec_busy_ = true;
  // In microseconds: a count field of 4 means 5 blocks, so 4500 + 5 * 2400 = 16500. The frame is
  // already copied, so later writes to the transmit words do not alter it.
  const Time t = 4500 + 2400 * Time(blocks);
  const uint64_t ep = epoch_;
  m_.clock().schedule_in(t, [this, f, ep] {
    if (ep != epoch_) return;
    cec_sent_.push_back(f);
    const bool acked = cec_bus_ ? cec_bus_(f) : false;
    if (cec_stuck_) return;  // never finishes: the bus stays busy
    cec_busy_ = false;
    regs_[kCecCtrl / 4] &= ~(1u << 30);
    regs_[kStatus / 4] |= kCecDone | (acked ? 0u : kCecNack);
    update_line();
  });
}

bool HdmiTx::cec_receive(const std::vector<uint8_t>& f, bool any) {
  if (f.empty() || f.size() > 16) return false;
  const unsigned dest = f[0] & 0xfu;
  if (!any && dest != 15 && dest != (regs_[kCecLa / 4] & 0xfu)) return false;
  if (regs_[kStatus / 4] & kCecRxBit) return false;
  for (unsigned w = 0; w < 4; ++w) {
    uint32_t v = 0;
    for (unsigned b = 0; b < 4; ++b) {
      const unsigned i = 4 * w + b;
      // Bytes past the frame's end become 0, so nothing of an earlier, longer frame remains.
      v |= uint32_t(i < f.size() ? f[i] : 0) << (24 - 8 * b);
    }
    regs_[kCecRx / 4 + w] = v;
  }
  uint32_t& c = regs_[kCecCtrl / 4];
  c = (c & ~(0xfu << 22)) | (uint32_t(f.size() - 1) & 0xfu) << 22;
  regs_[kStatus / 4] |= kCecRxBit;
  update_line();
  return true;
}

}  // namespace sim
