/*
 * Runs I2C transfers for two controllers, each on its own bus, as a state machine over phase_. A
 * start looks up the addressed device on the bus and keeps it in dev_, and later bytes go straight
 * to that device. Bytes come either one at a time through command() or as a batch through
 * fifo_send(), and both use the same address steps. Device calls happen at once; only the
 * completion interrupt is delayed, by the bus time of the bytes. A byte that is not acknowledged
 * brings no completion.
 */
#include "sim/soc/idc.h"

#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {

enum : uint32_t {
  kRegEnable = 0x00,
  kRegCommand = 0x04,
  kRegData = 0x08,
  kRegPrescLow = 0x10,
  kRegPrescHigh = 0x14,
  kRegFifoCtrl = 0x18,
  kRegFifoData = 0x1c,
};

// Lies above the 10 address bits, so the 7-bit address 0x50 and the 10-bit address 0x50 are
// separate entries.
constexpr uint32_t kTenBitKey = 0x10000u;

}  // namespace

// ---- bus -----------------------------------------------------------------------------------

void I2cBus::attach(uint16_t address, I2cDevice& dev, bool ten_bit) {
  // Only the pointer is kept, so the device must stay alive until it is detached. A second attach
  // at the same address replaces the first.
  devices_[address | (ten_bit ? kTenBitKey : 0u)] = &dev;
}

void I2cBus::detach(uint16_t address, bool ten_bit) { devices_.erase(address | (ten_bit ? kTenBitKey : 0u)); }

I2cDevice* I2cBus::find(uint16_t address, bool ten_bit) const {
  const auto it = devices_.find(address | (ten_bit ? kTenBitKey : 0u));
  return it == devices_.end() ? nullptr : it->second;
}

bool I2cBus::any_ten_bit(unsigned upper2) const {
  // The first byte of a 10-bit address carries only the upper two bits, so any device sharing them
  // acknowledges it. Header 0xf2 gives upper bits 1, which matches devices at 0x100-0x1ff.
  for (const auto& [key, dev] : devices_) {
    if ((key & kTenBitKey) && ((key & 0x3ffu) >> 8) == (upper2 & 3u)) return true;
  }
  return false;
}

// ---- controller ----------------------------------------------------------------------------

IdcController::IdcController(Machine& m, VicPair& vics, unsigned index, I2cBus& bus, uint32_t apb_hz)
    : m_(m), vics_(vics), index_(index & 1u), bus_(bus), apb_hz_(apb_hz) {}

void IdcController::reset() {
  enable_ = data_ = presc_lo_ = presc_hi_ = 0;
  fifo_.clear();
  fifo_mode_ = fifo_start_ = false;
  phase_ = Phase::Idle;
  dev_ = nullptr;
  completions_ = 0;
  // Cancels completions already scheduled, which would otherwise pulse the line and count after
  // the reset.
  ++epoch_;
}

Time IdcController::byte_time() const {
  // Nine bits per byte, eight data and one acknowledge, rounded up to whole microseconds and at
  // least 1. At 50 MHz with prescaler() 124 the divider is 500, so a byte takes 90000 ns = 90 us.
  const uint64_t scl_div = 4ull * (prescaler() + 1ull);
  const uint64_t ns = 9ull * scl_div * 1'000'000'000ull / (apb_hz_ ? apb_hz_ : 1u);
  const Time us = (ns + 999) / 1000;
  return us ? us : 1;
}

void IdcController::complete_after(unsigned bytes) {
  const uint64_t epoch = epoch_;
  m_.clock().schedule_in(
      byte_time() * bytes,
      [this, epoch] {
        // Only reset() changes the epoch. A stop does not, so the completion of a batch that ends
        // in a stop still arrives.
        if (epoch != epoch_) return;
        ++completions_;
        vics_.pulse(kLine[index_]);
      },
      EventKind::Work, name());
}

void IdcController::end() {
  if (dev_) dev_->stop();
  bus_.record({I2cEvent::Stop, 0, true});
  dev_ = nullptr;
  phase_ = Phase::Idle;
  fifo_mode_ = fifo_start_ = false;
  fifo_.clear();
}

bool IdcController::address_byte(uint8_t b) {
  dev_ = nullptr;
  // 0xf0-0xf7 announce a 10-bit address, and the device stays unknown until low_address() gets the
  // second byte. Otherwise bit 0 is the direction: 0xa1 selects device 0x50 for reading.
  if ((b & 0xf8u) == 0xf0u) {
    header_ = b;
    const bool ack = bus_.any_ten_bit((b >> 1) & 3u);
    bus_.record({I2cEvent::Start, b, ack});
    phase_ = ack ? Phase::AddrLow : Phase::Nacked;
    return ack;
  }
  I2cDevice* d = bus_.find(b >> 1, false);
  const bool ack = d && d->start((b & 1u) != 0);
  bus_.record({I2cEvent::Start, b, ack});
  dev_ = ack ? d : nullptr;
  phase_ = ack ? ((b & 1u) ? Phase::Read : Phase::Write) : Phase::Nacked;
  return ack;
}

bool IdcController::low_address(uint8_t b) {
  // Header 0xf3 and low byte 0x45 join to 0x345: address 0x1a2, with bit 0 choosing a read.
  const unsigned full = (header_ & 7u) << 8 | b;
  I2cDevice* d = bus_.find(static_cast<uint16_t>(full >> 1), true);
  const bool ack = d && d->start((full & 1u) != 0);
  bus_.record({I2cEvent::Write, b, ack});
  dev_ = ack ? d : nullptr;
  phase_ = ack ? ((full & 1u) ? Phase::Read : Phase::Write) : Phase::Nacked;
  return ack;
}

void IdcController::command(uint32_t cmd) {
  if (!enable_) return;
  const uint8_t byte = static_cast<uint8_t>(data_);
  switch (cmd) {
    case 4:
      if (address_byte(byte)) complete_after(1);
      return;
    case 8: end(); return;
    case 0:
    case 1: break;
    default: return;
  }
  // In FIFO mode only start and stop work as single commands; data bytes must go through
  // fifo_send().
  if (fifo_mode_) return;
  switch (phase_) {
    case Phase::AddrLow:
      if (cmd == 0 && low_address(byte)) complete_after(1);
      return;
    case Phase::Write:
      if (cmd != 0) return;
      // dev_ needs no null check here or in the read case, because these two phases are entered
      // only with a device that acknowledged.
      if (dev_->write(byte)) {
        bus_.record({I2cEvent::Write, byte, true});
        complete_after(1);
      } else {
        bus_.record({I2cEvent::Write, byte, false});
        phase_ = Phase::Nacked;
      }
      return;
    case Phase::Read:
      // Command 0 acknowledges the byte and asks for more; command 1 refuses the acknowledge,
      // marking the last byte.
      data_ = dev_->read(cmd == 0);
      bus_.record({I2cEvent::Read, static_cast<uint8_t>(data_), cmd == 0});
      complete_after(1);
      return;
    case Phase::Idle:
    case Phase::Nacked: return;
  }
}

void IdcController::fifo_send(bool stop) {
  if (!enable_ || !fifo_mode_) return;
  unsigned sent = 0;
  bool ok = true;
  for (uint8_t b : fifo_) {
    ++sent;
    if (fifo_start_) {
      // Only the first byte after the FIFO was armed is an address. Later batches without a stop
      // continue the same transfer.
      fifo_start_ = false;
      ok = address_byte(b);
    } else if (phase_ == Phase::AddrLow) {
      ok = low_address(b);
    } else if (phase_ == Phase::Write) {
      ok = dev_->write(b);
      bus_.record({I2cEvent::Write, b, ok});
      if (!ok) phase_ = Phase::Nacked;
    } else {
      ok = false;
    }
    if (!ok) break;
  }
  fifo_.clear();
  // The requested stop is skipped too, so the phase stays as it is until a new start, a stop
  // command, a disable or a reset.
  if (!ok) return;  // the transfer hangs on the unacknowledged byte
  // One interrupt covers the whole batch: an address and three data bytes complete after 4 byte
  // times. An empty batch counts as one byte.
  complete_after(sent ? sent : 1);
  if (stop) end();
}

bool IdcController::read(uint32_t offset, unsigned, uint32_t& value) {
  switch (offset) {
    case kRegEnable: value = enable_; break;
    case kRegData: value = data_ & 0xffu; break;
    case kRegPrescLow: value = presc_lo_; break;
    case kRegPrescHigh: value = presc_hi_; break;
    case kRegFifoCtrl: value = static_cast<uint32_t>(fifo_.size()); break;
    default: value = 0; break;
  }
  return true;
}

bool IdcController::write(uint32_t offset, unsigned, uint32_t value) {
  switch (offset) {
    case kRegEnable:
      enable_ = value & 1u;
      if (!enable_) {
        // Phase and device are cleared together, since a data phase without a device would make
        // command() use a null pointer.
        phase_ = Phase::Idle;
        dev_ = nullptr;
      }
      break;
    case kRegCommand: command(value); break;
    case kRegData: data_ = value & 0xffu; break;
    case kRegPrescLow: presc_lo_ = value & 0xffu; break;
    case kRegPrescHigh: presc_hi_ = value & 0xffu; break;
    case kRegFifoCtrl:
      if (value == 4) {
        fifo_.clear();
        fifo_mode_ = fifo_start_ = true;
      } else if (value == 2 || value == 0xa) {
        fifo_send(value == 0xa);
      }
      break;
    case kRegFifoData:
      // Bytes beyond the FIFO's size are dropped.
      if (fifo_.size() < kFifoSize) fifo_.push_back(static_cast<uint8_t>(value));
      break;
    default: break;
  }
  return true;
}

IdcPair::IdcPair(Machine& m, VicPair& vics, uint32_t apb_hz) {
  for (unsigned i = 0; i < 2; ++i) {
    // Each controller refers to a bus held in this pair, so the pair must outlive their use of it.
    ctrl[i] =
        &m.add_device<IdcController>(IdcController::kBase[i], IdcController::kBlockSize, m, vics, i, bus[i], apb_hz);
  }
}

}  // namespace sim
