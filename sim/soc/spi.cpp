/*
 * Simulates an SPI port that either clocks frames itself as a master or answers frames from an
 * outside master as a slave, along with a small auxiliary register block and the set-up of all
 * ports. On a master, register accesses call kick(), which schedules one frame; frame_done()
 * exchanges the word with the selected device, stores what came in and calls kick() again until no
 * work is left. On a slave, slave_frame() does the exchange when the outside master sends. Both
 * ways share the two FIFOs, the sticky error bits in risr_ and update_line(). A change of epoch_
 * makes events scheduled before a reset do nothing.
 */
#include "sim/soc/spi.h"

#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {

enum : uint32_t {
  kCtrl0 = 0x00,
  kCtrl1 = 0x04,
  kEnable = 0x08,
  kMwcr = 0x0c,
  kSer = 0x10,
  kBaud = 0x14,
  kTxftlr = 0x18,
  kRxftlr = 0x1c,
  kTxflr = 0x20,
  kRxflr = 0x24,
  kSr = 0x28,
  kImr = 0x2c,
  kIsr = 0x30,
  kRisr = 0x34,
  kIcr = 0x48,
  kData = 0x60,
};

// kTxe and kRxf follow the FIFO levels and are computed when asked for; the other three are kept
// in risr_ until kIcr is read.
enum : uint32_t {
  kTxe = 1u << 0,
  kTxo = 1u << 1,
  kRxu = 1u << 2,
  kRxo = 1u << 3,
  kRxf = 1u << 4,
};

}  // namespace

// A negative line means that the port drives no interrupt.
SpiPort::SpiPort(Machine& m, VicPair& vics, const char* name, bool slave, int line, uint32_t ssi_hz)
    : m_(m), vics_(vics), name_(name), slave_(slave), line_(line), ssi_hz_(ssi_hz) {}

void SpiPort::reset() {
  ctrl0_ = ctrl1_ = enable_ = mwcr_ = ser_ = baud_ = 0;
  txftlr_ = rxftlr_ = imr_ = risr_ = 0;
  tx_.clear();
  rx_.clear();
  rx_only_left_ = mw_data_left_ = 0;
  busy_ = false;
  if (pending_) m_.clock().cancel(pending_);
  pending_ = 0;
  // Frames queued by master_transfer() keep no event id to cancel, so the new epoch is what
  // silences them.
  ++epoch_;
  frames_ = status_reads_ = 0;
  master_rx_.clear();
  last_selected_ = nullptr;
  update_line();
}

uint32_t SpiPort::raw_status() const {
  uint32_t r = risr_ & (kTxo | kRxu | kRxo);
  // The levels compare differently: with both thresholds at 0, kTxe needs an empty FIFO and kRxf
  // needs one word. With rxftlr_ = 3 it takes the fourth word to set kRxf.
  if (tx_.size() <= txftlr_) r |= kTxe;
  if (rx_.size() > rxftlr_) r |= kRxf;
  return r;
}

void SpiPort::update_line() {
  if (line_ < 0) return;
  vics_.set_line(static_cast<unsigned>(line_), enable_ && (raw_status() & imr_) != 0);
}

SpiFormat SpiPort::format(bool control) const {
  SpiFormat f;
  f.frf = frf();
  f.cpol = (ctrl0_ >> 7) & 1u;
  f.cpha = (ctrl0_ >> 6) & 1u;
  f.control = control;
  // Both length fields hold the length minus one, so 7 means 8 bits. Control words use bits 12-15,
  // data words bits 0-3.
  f.bits = control ? ((ctrl0_ >> 12) & 0xfu) + 1u : (ctrl0_ & 0xfu) + 1u;
  f.handshake = (mwcr_ >> 2) & 1u;
  f.sequential = mwcr_ & 1u;
  return f;
}

// If several select bits are set, the lowest one wins. The result is null if no bit is set or no
// device is attached there.
SpiDevice* SpiPort::selected() const {
  for (unsigned cs = 0; cs < 8; ++cs) {
    if (ser_ & (1u << cs)) return devices_[cs];
  }
  return nullptr;
}

bool SpiPort::can_clock() const { return !slave_ && enable_ && ser_ != 0 && baud_ != 0; }

// Devices learn of a changed selection at the next frame, not when the select register is written.
// The old device is released before the new one is selected.
uint16_t SpiPort::exchange(uint16_t mosi, bool control) {
  SpiDevice* d = selected();
  if (d != last_selected_) {
    if (last_selected_) last_selected_->select(false);
    if (d) d->select(true);
    last_selected_ = d;
  }
  ++frames_;
  const SpiFormat f = format(control);
  const uint16_t mask = static_cast<uint16_t>((1u << f.bits) - 1u);
  // Without a device the input reads as all ones, 0xff for 8 bits.
  return d ? static_cast<uint16_t>(d->exchange(static_cast<uint16_t>(mosi & mask), f) & mask) : mask;
}

// A full FIFO keeps its older words and drops the new one.
void SpiPort::push_rx(uint16_t v) {
  if (rx_.size() >= kFifo) {
    risr_ |= kRxo;
  } else {
    rx_.push_back(v);
  }
}

// Starts the next frame if there is work and no frame is running. Calling it when nothing can be
// done has no effect, so any register access may do so.
void SpiPort::kick() {
  if (busy_ || !can_clock()) return;
  const bool microwire_in = frf() == 2 && !((mwcr_ >> 1) & 1u);
  // Work is an outstanding Microwire data word, a receive-only frame still to clock, or, in the
  // other modes, a word in tx_.
  const bool work = mw_data_left_ > 0 || (tmod() == 2 && frf() != 2 ? rx_only_left_ > 0 : !tx_.empty());
  if (!work) return;
  busy_ = true;
  unsigned bits = (ctrl0_ & 0xfu) + 1u;
  // This frame carries the control word, which has its own length; the data words after it use the
  // normal one.
  if (microwire_in && mw_data_left_ == 0) bits = ((ctrl0_ >> 12) & 0xfu) + 1u;
  // Example: 16 bits with a divider of 100 at 48,000,000 Hz take 33333 ns, rounded up to 34 us. An
  // ssi_hz_ of 0 counts as 1 to avoid dividing by zero.
  const uint64_t ns = uint64_t{bits} * baud_ * 1'000'000'000ull / (ssi_hz_ ? ssi_hz_ : 1u);
  const Time us = (ns + 999) / 1000;
  const uint64_t epoch = epoch_;
  pending_ = m_.clock().schedule_in(
      us ? us : 1,
      [this, epoch] {
        if (epoch != epoch_) return;
        pending_ = 0;
        frame_done();
      },
      EventKind::Work, name_);
}

void SpiPort::frame_done() {
  busy_ = false;
  // If the select or divider was cleared during the frame, the word stays in tx_ and goes out once
  // a later write lets kick() start again.
  if (!can_clock()) return;
  if (frf() == 2) {
    const bool transmit = (mwcr_ >> 1) & 1u;
    if (mw_data_left_ > 0) {
      push_rx(exchange(0, false));
      --mw_data_left_;
    } else if (!tx_.empty()) {
      const uint16_t w = tx_.front();
      tx_.pop_front();
      if (transmit) {
        exchange(w, false);
      } else {
        exchange(w, true);
        const bool seq = mwcr_ & 1u;
        // The control word asks for data: one word, or in sequential mode ctrl1_ + 1, so ctrl1_ =
        // 3 gives four.
        mw_data_left_ = seq ? ctrl1_ + 1u : 1u;
      }
    }
  } else if (tmod() == 2) {
    if (rx_only_left_ > 0) {
      push_rx(exchange(0, false));
      --rx_only_left_;
    }
  } else if (!tx_.empty()) {
    const uint16_t w = tx_.front();
    tx_.pop_front();
    const uint16_t in = exchange(w, false);
    // Here only mode 0 keeps the incoming word; in other modes it is discarded.
    if (tmod() == 0) push_rx(in);
  }
  update_line();
  kick();
}

// One frame clocked by the outside master. Mode 2 sends nothing and mode 1 stores nothing; a
// disabled port or an empty tx_ answers 0.
uint16_t SpiPort::slave_frame(uint16_t mosi) {
  if (!enable_) return 0;
  ++frames_;
  uint16_t out = 0;
  if (tmod() != 2 && !tx_.empty()) {
    out = tx_.front();
    tx_.pop_front();
  }
  if (tmod() != 1) push_rx(mosi);
  update_line();
  return out;
}

uint16_t SpiPort::slave_exchange(uint16_t mosi) { return slave_frame(mosi); }

// Schedules all frames at once: with frame_us = 10 they arrive 10, 20, 30 us from now. The slave's
// answers gather in master_rx_ in that order.
void SpiPort::master_transfer(const std::vector<uint16_t>& mosi, Time frame_us) {
  for (std::size_t i = 0; i < mosi.size(); ++i) {
    const uint16_t w = mosi[i];
    const uint64_t epoch = epoch_;
    m_.clock().schedule_in(
        frame_us * (i + 1),
        [this, w, epoch] {
          if (epoch == epoch_) master_rx_.push_back(slave_frame(w));
        },
        EventKind::Work, "spi master");
  }
}

bool SpiPort::read(uint32_t offset, unsigned, uint32_t& value) {
  switch (offset) {
    case kCtrl0: value = ctrl0_; break;
    case kCtrl1: value = ctrl1_; break;
    case kEnable: value = enable_; break;
    case kMwcr: value = mwcr_; break;
    case kSer: value = ser_; break;
    case kBaud: value = baud_; break;
    case kTxftlr: value = txftlr_; break;
    case kRxftlr: value = rxftlr_; break;
    case kTxflr: value = static_cast<uint32_t>(tx_.size()); break;
    case kRxflr: value = static_cast<uint32_t>(rx_.size()); break;
    case kSr: {
      ++status_reads_;
      const bool pending_work = can_clock() && (!tx_.empty() || rx_only_left_ > 0 || mw_data_left_ > 0);
      // Bit 0 reports busy also for an enabled master that holds words but cannot clock them yet,
      // for example without a chip select.
      value = (busy_ || pending_work || (!slave_ && enable_ && !tx_.empty()) ? 1u : 0u) |
              (tx_.size() < kFifo ? 2u : 0u) | (tx_.empty() ? 4u : 0u) | (!rx_.empty() ? 8u : 0u) |
              (rx_.size() >= kFifo ? 16u : 0u);
      break;
    }
    case kImr: value = imr_; break;
    case kIsr: value = raw_status() & imr_; break;
    case kRisr: value = raw_status(); break;
    // Reading clears the three sticky errors together; the level bits are not affected.
    case kIcr:
      value = 0;
      risr_ &= ~(kTxo | kRxu | kRxo);
      update_line();
      break;
    case kData:
      // Reading an empty FIFO gives 0 and records an underflow.
      if (rx_.empty()) {
        risr_ |= kRxu;
        value = 0;
      } else {
        value = rx_.front();
        rx_.pop_front();
      }
      update_line();
      kick();
      break;
    default: value = 0; break;
  }
  return true;
}

bool SpiPort::write(uint32_t offset, unsigned, uint32_t value) {
  switch (offset) {
    case kCtrl0: ctrl0_ = value & 0xffffu; break;
    case kCtrl1: ctrl1_ = value & 0xffffu; break;
    case kEnable:
      enable_ = value & 1u;
      // Disabling the port empties both FIFOs, abandons the running frame and releases the device.
      // The sticky errors in risr_ stay.
      if (!enable_) {
        tx_.clear();
        rx_.clear();
        rx_only_left_ = mw_data_left_ = 0;
        if (pending_) m_.clock().cancel(pending_);
        pending_ = 0;
        busy_ = false;
        if (last_selected_) last_selected_->select(false);
        last_selected_ = nullptr;
      }
      break;
    case kMwcr: mwcr_ = value & 7u; break;
    case kSer: ser_ = value & 0xffu; break;
    case kBaud: baud_ = value & 0xffffu; break;
    case kTxftlr: txftlr_ = value & 0xffu; break;
    case kRxftlr: rxftlr_ = value & 0xffu; break;
    case kImr: imr_ = value & 0x1fu; break;
    case kData:
      // In receive-only mode the written value is not sent; the write only sets the number of
      // frames, so ctrl1_ = 7 clocks in 8 words.
      if (!slave_ && tmod() == 2 && frf() != 2) {
        rx_only_left_ = ctrl1_ + 1u;  // the dummy word starts the clock
      } else if (tx_.size() >= kFifo) {
        risr_ |= kTxo;
      } else {
        tx_.push_back(static_cast<uint16_t>(value));
      }
      break;
    default: break;
  }
  update_line();
  // Any of these registers may supply the last condition for clocking, so each write tries to
  // start a frame.
  kick();
  return true;
}

// Offsets other than the four registers read as 0.
bool SpiAux::read(uint32_t offset, unsigned, uint32_t& value) {
  value = offset == 0x00   ? select_code
          : offset == 0x10 ? aux
          : offset == 0x14 ? cs_polarity[0]
          : offset == 0x18 ? cs_polarity[1]
                           : 0u;
  return true;
}

bool SpiAux::write(uint32_t offset, unsigned, uint32_t value) {
  if (offset == 0x00) {
    select_code = value;
    // Counts each write, even one that repeats the same code.
    ++writes_select;
  } else if (offset == 0x10) {
    aux = value;
  } else if (offset == 0x14 || offset == 0x18) {
    cs_polarity[offset == 0x18 ? 1 : 0] = value & 0xffu;
  }
  return true;
}

// Creates the ports and the auxiliary block on the machine and keeps pointers to them. The two
// masters get line -1, so only the slave drives an interrupt.
SpiPorts::SpiPorts(Machine& m, VicPair& vics, uint32_t ssi_hz) {
  master[0] = &m.add_device<SpiPort>(SpiPort::kBase0, SpiPort::kBlockSize, m, vics, "spi0", false, -1, ssi_hz);
  master[1] = &m.add_device<SpiPort>(SpiPort::kBase1, SpiPort::kBlockSize, m, vics, "spi1", false, -1, ssi_hz);
  slave = &m.add_device<SpiPort>(SpiPort::kBaseSlave, SpiPort::kBlockSize, m, vics, "spi_slave", true,
                                 static_cast<int>(SpiPort::kSlaveLine), ssi_hz);
  aux = &m.add_device<SpiAux>(SpiAux::kBase, SpiAux::kSize);
}

}  // namespace sim
