/*
 * Models the controller as register accesses plus work scheduled on the machine's clock. Starting
 * transmission or a transmit poll leads to tx_step, which takes one descriptor per event from DRAM
 * and hands its frame to the wire callback, while receive runs directly in its caller and fills
 * descriptors there. Both report through raise, which recomputes the interrupt line from the
 * sticky status and the enable bits. soft_reset cancels pending events and advances epoch_, which
 * each callback compares with the value it captured before doing its work.
 */
#include "sim/soc/eth_mac.h"

#include <algorithm>
#include <cstring>

#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {

constexpr std::uint32_t kDma = SOC_BLOCK_SIZE;
// MAC
constexpr std::uint32_t kConfig = 0x000, kFilter = 0x004, kMiiAddr = 0x010, kMiiData = 0x014;
constexpr std::uint32_t kAddrHi = 0x040, kAddrLo = 0x044;
constexpr std::uint32_t kCfgRx = 1u << 2, kCfgTx = 1u << 3;
constexpr std::uint32_t kFilterPromisc = 1u << 0, kFilterAllMulti = 1u << 4;
constexpr std::uint32_t kMiiBusy = 1u << 0, kMiiWrite = 1u << 1;
// DMA
constexpr std::uint32_t kBusMode = kDma + 0x000, kTxPoll = kDma + 0x004, kRxPoll = kDma + 0x008;
constexpr std::uint32_t kRxList = kDma + 0x00c, kTxList = kDma + 0x010, kStatus = kDma + 0x014;
constexpr std::uint32_t kOpMode = kDma + 0x018, kIntEnable = kDma + 0x01c;
constexpr std::uint32_t kCurTx = kDma + 0x048, kCurRx = kDma + 0x04c;
constexpr std::uint32_t kBusReset = 1u << 0;
constexpr std::uint32_t kOpRx = 1u << 1, kOpTx = 1u << 13;
constexpr std::uint32_t kStTx = 1u << 0, kStTxUnavail = 1u << 2, kStRx = 1u << 6, kStRxUnavail = 1u << 7;
constexpr std::uint32_t kStFatal = 1u << 13, kStAbnormal = 1u << 15, kStNormal = 1u << 16;
// Transmit buffer unavailable (bit 2) counts as normal, while receive buffer unavailable (bit 7)
// falls in the abnormal group below.
constexpr std::uint32_t kStNormalGroup = kStTx | kStTxUnavail | kStRx | (1u << 14);
constexpr std::uint32_t kStAbnormalGroup = 0x3fbau & ~(kStTxUnavail | kStRx);  // bits 1, 3-5, 7-13
constexpr std::uint32_t kStClearable = 0x1ffffu;
// Descriptors
constexpr std::uint32_t kOwn = 1u << 31, kRxFirst = 1u << 9, kRxLast = 1u << 8;
// kTxIrq has the same value as kOwn but belongs to the control word d[1]; ownership is bit 31 of
// the status word d[0].
constexpr std::uint32_t kTxIrq = 1u << 31, kChained = 1u << 24, kEndOfRing = 1u << 25;
constexpr std::uint32_t kSizeMask = 0x7ffu;
// PHY registers: control, status, identifiers, advertisement, partner.
constexpr unsigned kPhyStatus = 1;
constexpr std::uint16_t kPhyLinked = 0x782d, kPhyUnlinked = 0x7809;  // link (bit 2), negotiation done (bit 5)
// Both limits leave out the 4-byte check sequence, so stored received frames are 64 to 1518 bytes
// long.
constexpr std::size_t kMinFrame = 60, kMaxFrame = 1514;

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The reflected CRC-32, low bit first: 0 - (c & 1) is all ones when the bit shifted out is 1,
    // so the polynomial is applied without a branch. The ASCII digits "123456789" give 0xcbf43926.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Wire time of a frame at 100 Mbit/s: preamble, frame, check sequence and gap.
Time wire_time(std::size_t bytes) { return (bytes + 8 + 4 + 12) * 8 / 100 + 1; }

}  // namespace

EthMac::EthMac(Machine& m, VicPair& vics) : m_(m), vics_(vics) { soft_reset(); }

bool EthMac::map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

void EthMac::reset() { soft_reset(); }

// Shared by the constructor, the machine reset and the bus mode reset bit. The attached wire and
// the counters are kept, so the cable stays plugged in across a reset.
void EthMac::soft_reset() {
  ++epoch_;
  if (mii_event_) m_.clock().cancel(mii_event_);
  if (tx_event_) m_.clock().cancel(tx_event_);
  if (reset_event_) m_.clock().cancel(reset_event_);
  mii_event_ = tx_event_ = reset_event_ = 0;
  config_ = filter_ = mii_addr_ = mii_data_ = 0;
  addr_hi_ = 0xffffu;
  addr_lo_ = 0xffffffffu;
  bus_mode_ = rx_list_ = tx_list_ = status_ = op_mode_ = ien_ = 0;
  tx_cur_ = rx_cur_ = 0;
  tx_running_ = false;
  rx_suspended_ = false;
  phy_.fill(0);
  phy_[0] = 0x1000;  // auto-negotiation enabled
  phy_[2] = 0x0007;
  phy_[3] = 0xc0f1;
  phy_[4] = 0x01e1;
  // Must come after status_ and ien_ are zeroed, so that the line drops with them.
  update_irq();
}

// Byte 0 is the low byte of addr_lo_: low 0x44332211 with high 0x6655 is 11:22:33:44:55:66. The
// reset values give ff in all six bytes.
std::array<std::uint8_t, 6> EthMac::station_address() const {
  return {static_cast<std::uint8_t>(addr_lo_),       static_cast<std::uint8_t>(addr_lo_ >> 8),
          static_cast<std::uint8_t>(addr_lo_ >> 16), static_cast<std::uint8_t>(addr_lo_ >> 24),
          static_cast<std::uint8_t>(addr_hi_),       static_cast<std::uint8_t>(addr_hi_ >> 8)};
}

// The two summary bits are derived on each call, not stored: status_ 0x1 reads as 0x10001, and
// 0x80 as 0x8080. Writing 1 to a summary bit therefore does not clear it while a bit of its group
// is still set.
std::uint32_t EthMac::status() const {
  std::uint32_t s = status_ & ~(kStAbnormal | kStNormal);
  if (s & kStNormalGroup) s |= kStNormal;
  if (s & kStAbnormalGroup) s |= kStAbnormal;
  return s;
}

// Uses status(), not status_, so enabling just a summary bit is enough to get interrupts from its
// whole group. Call it after each change to status_ or ien_.
void EthMac::update_irq() { vics_.set_line(kLine, (status() & ien_ & kStClearable) != 0); }

void EthMac::raise(std::uint32_t bits) {
  status_ |= bits;
  update_irq();
}

// True just while a scheduled event is still due to clear the busy or reset bit, the two bits a
// driver polls for.
bool EthMac::read_awaits_event(std::uint32_t offset) const {
  if (offset == kMiiAddr) return mii_event_ != 0;
  if (offset == kBusMode) return reset_event_ != 0;
  return false;
}

bool EthMac::read(std::uint32_t offset, unsigned width, std::uint32_t& value) {
  if (width != 4) return false;
  switch (offset) {
    case kConfig: value = config_; break;
    case kFilter: value = filter_; break;
    case kMiiAddr: value = mii_addr_; break;
    case kMiiData: value = mii_data_; break;
    case kAddrHi: value = addr_hi_; break;
    case kAddrLo: value = addr_lo_; break;
    case kBusMode: value = bus_mode_; break;
    case kTxPoll:
    case kRxPoll: value = 0; break;
    case kRxList: value = rx_list_; break;
    case kTxList: value = tx_list_; break;
    case kStatus: value = status(); break;
    case kOpMode: value = op_mode_; break;
    case kIntEnable: value = ien_; break;
    case kCurTx: value = tx_cur_; break;
    case kCurRx: value = rx_cur_; break;
    default: value = 0; break;
  }
  // Unknown offsets read as 0 and still succeed; only a width other than 4 is refused, and then
  // value is left untouched.
  return true;
}

bool EthMac::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if (width != 4) return false;
  switch (offset) {
    case kConfig: config_ = value; break;
    case kFilter: filter_ = value; break;
    case kMiiAddr: mii_start(value); break;
    case kMiiData: mii_data_ = value & 0xffffu; break;
    case kAddrHi: addr_hi_ = value & 0xffffu; break;
    case kAddrLo: addr_lo_ = value; break;
    case kBusMode:
      if (value & kBusReset) {
        // Everything goes back to reset at once; the bit reads 1 a little while.
        soft_reset();
        // Has to follow soft_reset, which zeroes bus_mode_. The epoch is likewise captured after
        // it, or the callback would take itself for stale and the bit would stay 1.
        bus_mode_ = kBusReset;
        const std::uint32_t epoch = epoch_;
        reset_event_ = m_.clock().schedule_in(
            2,
            [this, epoch] {
              reset_event_ = 0;
              if (epoch == epoch_) bus_mode_ &= ~kBusReset;
            },
            EventKind::Work, "eth reset");
      } else {
        bus_mode_ = value;
      }
      break;
    case kTxPoll: tx_kick(); break;
    // Nothing is fetched here; the next call of receive looks at the current descriptor again.
    case kRxPoll: rx_suspended_ = false; break;
    case kRxList:
      rx_list_ = value;
      rx_cur_ = value;
      break;
    case kTxList:
      tx_list_ = value;
      tx_cur_ = value;
      break;
    case kStatus:
      status_ &= ~(value & kStClearable);
      update_irq();
      break;
    case kOpMode: {
      const std::uint32_t was = op_mode_;
      op_mode_ = value;
      // Only a 0 to 1 change of a start bit acts, so rewriting the register with the bit already
      // set does not resume a suspended process.
      if ((value & kOpRx) && !(was & kOpRx)) rx_suspended_ = false;
      if ((value & kOpTx) && !(was & kOpTx)) tx_kick();
      if (!(value & kOpTx)) tx_running_ = false;
      break;
    }
    case kIntEnable:
      ien_ = value & kStClearable;
      update_irq();
      break;
    default: break;
  }
  return true;
}

void EthMac::mii_start(std::uint32_t value) {
  mii_addr_ = value;
  // Without the busy bit the value is just stored and no transfer begins.
  if (!(value & kMiiBusy)) return;
  // One management frame: 64 bits at 2.5 MHz.
  const std::uint32_t epoch = epoch_;
  // 64 bits at 2.5 MHz take 25.6 us, rounded up to 26.
  mii_event_ = m_.clock().schedule_in(
      26,
      [this, epoch] {
        mii_event_ = 0;
        if (epoch != epoch_) return;
        // 0x841 is busy, PHY 1, register 1, a read: with a cable attached the data register ends
        // up as 0x782d.
        const unsigned phy = (mii_addr_ >> 11) & 31u, reg = (mii_addr_ >> 6) & 31u;
        if (mii_addr_ & kMiiWrite) {
          if (phy == kPhyAddress && reg != kPhyStatus) phy_[reg] = static_cast<std::uint16_t>(mii_data_);
        } else if (phy != kPhyAddress) {
          mii_data_ = 0xffffu;  // nobody answers
        } else {
          mii_data_ = reg == kPhyStatus ? (linked() ? kPhyLinked : kPhyUnlinked) : phy_[reg];
          if (reg == 5) mii_data_ = linked() ? 0x45e1u : 0;  // the partner's abilities
        }
        mii_addr_ &= ~kMiiBusy;
      },
      EventKind::Work, "eth mii");
}

// An empty function unplugs the cable. The PHY shows the change at its next read, and no interrupt
// is raised.
void EthMac::attach(Wire w) { wire_ = std::move(w); }

std::uint32_t* EthMac::desc(std::uint32_t addr) const {
  // A misaligned address is handled like one outside DRAM: callers raise the fatal bus error.
  if (addr & 3u) return nullptr;
  return static_cast<std::uint32_t*>(m_.dram().to_ptr(addr, 16));
}

std::uint32_t EthMac::next_desc(std::uint32_t addr, std::uint32_t base, const std::uint32_t* d) const {
  // End of ring wins over chained when both bits are set; with neither, descriptors lie 16 bytes
  // apart.
  if (d[1] & kEndOfRing) return base;
  if (d[1] & kChained) return d[3];
  return addr + 16;
}

void EthMac::tx_kick() {
  // A pending event already leads to tx_step, so a poll during a frame's wire time must not
  // schedule a second one, which would send two frames at once.
  if (!(op_mode_ & kOpTx) || tx_event_) return;
  tx_running_ = true;
  const std::uint32_t epoch = epoch_;
  tx_event_ = m_.clock().schedule_in(
      1,
      [this, epoch] {
        // Cleared before tx_step runs, because tx_step stores the id of its follow-up event here.
        tx_event_ = 0;
        if (epoch == epoch_) tx_step();
      },
      EventKind::Work, "eth tx");
}

// One transmit descriptor: its frame goes on the wire, the next follows
// after the frame's wire time; a descriptor the DMA does not own suspends
// the process until the next poll demand.
void EthMac::tx_step() {
  if (!tx_running_ || !(op_mode_ & kOpTx)) return;
  std::uint32_t* d = desc(tx_cur_);
  if (!d) {
    ++counts_.stopped;
    tx_running_ = false;
    raise(kStFatal);
    return;
  }
  if (!(d[0] & kOwn)) {
    tx_running_ = false;
    raise(kStTxUnavail);
    return;
  }
  const std::uint32_t len = d[1] & kSizeMask;
  // An empty frame still asks for 1 byte, so its buffer address is checked too.
  const auto* src = static_cast<const std::uint8_t*>(m_.dram().to_ptr(d[2], len ? len : 1));
  if (!src) {
    ++counts_.stopped;
    tx_running_ = false;
    raise(kStFatal);
    return;
  }
  // Copied before the descriptor is given back, since the buffer belongs to the driver from then
  // on.
  std::vector<std::uint8_t> frame(src, src + len);
  if (frame.size() < kMinFrame) frame.resize(kMinFrame, 0);
  d[0] = 0;  // given back, no errors
  const bool irq = (d[1] & kTxIrq) != 0;
  tx_cur_ = next_desc(tx_cur_, tx_list_, d);
  ++counts_.sent;
  // Tests the descriptor's length, not the padded size. A frame shorter than the 14-byte Ethernet
  // header still completes and counts as sent, but does not reach the wire.
  if (wire_ && len >= 14) wire_(frame);
  if (irq) raise(kStTx);
  const std::uint32_t epoch = epoch_;
  // A 60-byte frame occupies the line for (60 + 24) * 8 / 100 + 1 = 7 us before the next
  // descriptor is looked at.
  tx_event_ = m_.clock().schedule_in(
      wire_time(frame.size()),
      [this, epoch] {
        tx_event_ = 0;
        if (epoch == epoch_) tx_step();
      },
      EventKind::Work, "eth tx");
}

bool EthMac::receive(const std::vector<std::uint8_t>& in) {
  // Rejected sizes and a disabled receiver return false without touching a counter or status bit.
  if (in.size() < 14 || in.size() > kMaxFrame) return false;
  if (!(config_ & kCfgRx) || !(op_mode_ & kOpRx)) return false;
  // The address filter: the station address and broadcast, or everything.
  const std::array<std::uint8_t, 6> me = station_address();
  const bool broadcast = std::all_of(in.begin(), in.begin() + 6, [](std::uint8_t b) { return b == 0xff; });
  const bool multicast = (in[0] & 1u) != 0;
  const bool ours = std::equal(me.begin(), me.end(), in.begin());
  if (!(filter_ & kFilterPromisc) && !ours && !broadcast && !(multicast && (filter_ & kFilterAllMulti))) {
    ++counts_.filtered;
    return false;
  }
  // Once suspended, frames are dropped without reading the ring or raising the status again, until
  // a poll demand, a restart of reception or a reset.
  if (rx_suspended_) {
    ++counts_.no_descriptor;
    return false;
  }
  std::vector<std::uint8_t> frame = in;
  if (frame.size() < kMinFrame) frame.resize(kMinFrame, 0);
  // Computed after padding, so the check sequence covers the zero bytes as well; it is appended
  // low byte first.
  const std::uint32_t fcs = crc32(frame.data(), frame.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(fcs >> (8 * i)));
  // The descriptors the frame needs must all be the DMA's.
  std::vector<std::uint32_t> chain;
  std::size_t room = 0;
  std::uint32_t at = rx_cur_;
  // This first pass only reads, so a shortage leaves every descriptor as it was. The limit of 64
  // ends the walk when buffers are tiny: a 1518-byte frame needs them to average about 24 bytes.
  for (int guard = 0; room < frame.size() && guard < 64; ++guard) {
    std::uint32_t* d = desc(at);
    if (!d) {
      ++counts_.stopped;
      raise(kStFatal);
      return false;
    }
    // A zero-size buffer would add no room, so it counts as unavailable.
    if (!(d[0] & kOwn) || (d[1] & kSizeMask) == 0) break;
    chain.push_back(at);
    room += d[1] & kSizeMask;
    at = next_desc(at, rx_list_, d);
  }
  if (room < frame.size()) {
    ++counts_.no_descriptor;
    rx_suspended_ = true;
    raise(kStRxUnavail);
    return false;
  }
  std::size_t done = 0;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    std::uint32_t* d = desc(chain[i]);
    // Each buffer is filled completely except perhaps the last: 1518 bytes over 512-byte buffers
    // go as 512, 512 and 494.
    const std::size_t take = std::min<std::size_t>(d[1] & kSizeMask, frame.size() - done);
    auto* dst = static_cast<std::uint8_t*>(m_.dram().to_ptr(d[2], take));
    if (!dst) {
      ++counts_.stopped;
      raise(kStFatal);
      return false;
    }
    std::memcpy(dst, frame.data() + done, take);
    done += take;
    std::uint32_t st = 0;
    if (i == 0) st |= kRxFirst;
    // Only the last descriptor carries the length. A 64-byte frame in a single buffer gets
    // 0x00400300.
    if (i + 1 == chain.size()) st |= kRxLast | (static_cast<std::uint32_t>(frame.size()) << 16);
    // Bit 31 is clear in st, so this write hands the descriptor to the driver and has to come
    // after the copy.
    d[0] = st;
  }
  rx_cur_ = at;
  ++counts_.received;
  raise(kStRx);
  return true;
}

}  // namespace sim
