/*
 * Simulates the registers, command path and data path of an SD host controller with two card
 * slots. Register writes are stored byte by byte, and the high byte of the command register starts
 * a command whose answer is delivered later by a clock event. A command with data then becomes a
 * transfer that moves one block per event between the card and DRAM, until the count runs out, the
 * card reports an error or an SDMA boundary pauses it. Both paths report through raise(), which
 * gathers status bits and drives one interrupt line. The ids of waiting events sit in cmd_ev_ and
 * xfer_.ev, so resets can cancel them.
 */
#include "sim/soc/sd_host.h"

#include <cstring>
#include <type_traits>

#include "sim/core/machine.h"
#include "sim/soc/gpio.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {

// kIntError is not stored in nstat_; it is worked out from estat_ when the register is read or the
// line is updated.
enum : std::uint16_t {
  kIntCmdDone = 0x0001,
  kIntXferDone = 0x0002,
  kIntDma = 0x0008,
  kIntInsert = 0x0040,
  kIntRemove = 0x0080,
  kIntError = 0x8000,
};
enum : std::uint16_t {
  kErrCmdTimeout = 0x0001,
  kErrCmdCrc = 0x0002,
  kErrCmdEndBit = 0x0004,
  kErrDataTimeout = 0x0010,
  kErrDataCrc = 0x0020,
  kErrDataEndBit = 0x0040,
};
enum : std::uint16_t {
  kModeDma = 0x01,
  kModeCountEnable = 0x02,
  kModeAutoStop = 0x04,
  kModeRead = 0x10,
  kModeMulti = 0x20,
};

// A command to a card that is not there, not powered or not clocked: the
// controller waits its time-out for an answer.
constexpr Time kNoAnswerUs = 64;

}  // namespace

SdHost::SdHost(Machine& m, VicPair& vics, GpioBanks* gpio) : m_(m), vics_(vics), gpio_(gpio) { reset(); }

bool SdHost::map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

void SdHost::reset() {
  // Cancel before the ids are cleared: otherwise the callbacks would still fire and act on a
  // transfer that has been wiped.
  if (cmd_ev_) m_.clock().cancel(cmd_ev_);
  if (xfer_.ev) m_.clock().cancel(xfer_.ev);
  cmd_ev_ = 0;
  xfer_ = Transfer{};
  cmd_busy_ = false;
  sdma_ = arg_ = mode_ = line_status_ = 0;
  // Bits 24-26 are the supported voltages; the 48 from bit 8 up is the base clock in MHz.
  caps_ = (1u << 24) | (1u << 25) | (1u << 26) | (48u << 8);
  blksz_ = blkcnt_ = xfer_mode_ = cmd_ = clock_ = 0;
  nstat_ = estat_ = nstat_en_ = estat_en_ = nsig_en_ = esig_en_ = 0;
  host_ctl_ = power_ = timeout_ = 0;
  resp_ = {};
  // The cards stay in their slots over a reset and lose only their power.
  for (unsigned s = 0; s < 2; ++s) {
    if (cards_[s] && powered_[s]) cards_[s]->power(false);
    powered_[s] = false;
  }
  update_irq();
  detect_changed(0);
}

// The mask keeps the result at 0 or 1, so it can index cards_ and powered_ whatever the selector
// returns.
unsigned SdHost::selected() const { return selector_ ? (selector_() & 1u) : 0u; }

SdCardDevice* SdHost::selected_card() const { return cards_[selected()]; }

bool SdHost::card_powered(unsigned slot) const { return cards_[slot] && powered_[slot]; }

// The outgoing card is powered off first, while cards_ still points to it. Inserting the card that
// is already there, or pulling from an empty slot, does nothing.
void SdHost::insert(unsigned slot, SdCardDevice* card) {
  if (slot >= 2 || cards_[slot] == card) return;
  if (cards_[slot] && powered_[slot]) cards_[slot]->power(false);
  powered_[slot] = false;
  const bool was = cards_[slot] != nullptr;
  cards_[slot] = card;
  if (xfer_.active && xfer_.slot == slot && !card) {
    // The card went in the middle of a transfer: no more data comes.
    if (xfer_.ev) m_.clock().cancel(xfer_.ev);
    // Only the event goes. xfer_.active stays set, so present_state() goes on reporting data
    // inhibit until, for example, a software reset of the data part clears it.
    xfer_.ev = 0;
  }
  // A card in a slot that is not routed stays unpowered here; start_command() powers it once the
  // route points to it.
  if (card && (power_ & 1u) && selected() == slot) {
    card->power(true);
    powered_[slot] = true;
  }
  // Only slot 0 reports, and only when it changes between empty and occupied. Swapping one card
  // directly for another raises nothing.
  if (slot == 0 && was != (card != nullptr)) raise(card ? kIntInsert : kIntRemove, 0);
  detect_changed(slot);
}

// Sets levels from the present state, so reset() can call it without a card change.
void SdHost::detect_changed(unsigned slot) {
  if (slot != 0) return;
  const bool in = cards_[0] != nullptr;
  vics_.set_line(kDetectLine, !in);
  if (gpio_) gpio_->set_input(kDetectGpio, !in);
}

std::uint32_t SdHost::present_state() const {
  std::uint32_t v = 0;
  if (cmd_busy_) v |= 1u;
  // Set by start_command() for a data command, so data inhibit already covers the command phase.
  if (xfer_.active) v |= 2u;
  SdCardDevice* c = selected_card();
  if (c) v |= (1u << 16) | (1u << 17) | (1u << 18);  // inserted, stable, detect pin
  if (c && c->write_protected()) v |= 1u << 19;
  return v;
}

// A bit whose status enable is off at this moment is lost: enabling it afterwards does not bring
// the event back.
void SdHost::raise(std::uint16_t normal, std::uint16_t error) {
  nstat_ |= normal & nstat_en_;
  estat_ |= error & estat_en_;
  update_irq();
}

void SdHost::update_irq() {
  const std::uint16_t summary = estat_ ? kIntError : 0;
  // The 0x7fff mask keeps the error summary off the line, so an error needs its own bit in
  // esig_en_. With estat_ = 0x0001, nsig_en_ = 0x8000 and esig_en_ = 0 the line stays low.
  const bool on = ((nstat_ | summary) & nsig_en_ & 0x7fffu) != 0 || (estat_ & esig_en_) != 0;
  vics_.set_line(kLine, on);
}

// Expects an offset aligned to 4 and packs neighbouring 16-bit registers into one word, the lower
// offset in the lower half. Reading changes no state.
std::uint32_t SdHost::reg_value(std::uint32_t a) const {
  switch (a) {
    case 0x00: return sdma_;
    case 0x04: return blksz_ | (std::uint32_t(blkcnt_) << 16);
    case 0x08: return arg_;
    case 0x0c: return xfer_mode_ | (std::uint32_t(cmd_) << 16);
    case 0x10: return resp_[0];
    case 0x14: return resp_[1];
    case 0x18: return resp_[2];
    case 0x1c: return resp_[3];
    case 0x24: return present_state();
    case 0x28: return host_ctl_ | (std::uint32_t(power_) << 8);
    case 0x2c: {
      std::uint16_t clk = clock_;
      if (clk & 1u) clk |= 2u;  // the internal clock is stable at once
      return clk | (std::uint32_t(timeout_) << 16);
    }
    case 0x30: return (nstat_ | (estat_ ? kIntError : 0)) | (std::uint32_t(estat_) << 16);
    case 0x34: return nstat_en_ | (std::uint32_t(estat_en_) << 16);
    case 0x38: return nsig_en_ | (std::uint32_t(esig_en_) << 16);
    case 0x40: return caps_;
    case 0x60: return mode_;
    // The lines idle high (0x10007), also with an empty slot; they read 0 only while a powered
    // card holds them low.
    case 0x7c: {
      SdCardDevice* c = selected_card();
      if (c && powered_[selected()] && c->lines_low()) return 0;
      return 0x10007u;
    }
    default: return 0;
  }
}

bool SdHost::read(std::uint32_t offset, unsigned width, std::uint32_t& value) {
  if (offset >= 0x100) {
    value = 0;
    return true;
  }
  const std::uint32_t word = reg_value(offset & ~3u);
  // Narrow reads are cut out of the aligned word: 2 bytes at 0x32 take the word at 0x30 and shift
  // it by 16, which gives the error status.
  const unsigned shift = 8 * (offset & 3u);
  value = word >> shift;
  if (width == 1) value &= 0xffu;
  if (width == 2) value &= 0xffffu;
  return true;
}

// Stores one byte of a register write. start and sdma are only ever set here, and write() acts on
// them after the last byte, so a 32-bit write at 0x0c has its transfer mode and opcode in place
// before the command starts.
void SdHost::write_byte(std::uint32_t off, std::uint8_t v, bool& start, bool& sdma) {
  // Replaces one byte of a register and keeps the rest: byte 0 = 0x40 turns 0x1200 into 0x1240.
  auto set8 = [&](auto& reg, unsigned byte) {
    using T = std::remove_reference_t<decltype(reg)>;
    const T mask = static_cast<T>(T(0xff) << (8 * byte));
    reg = static_cast<T>((reg & ~mask) | (T(v) << (8 * byte)));
  };
  switch (off) {
    case 0x00:
    case 0x01:
    case 0x02:
    case 0x03:
      set8(sdma_, off);
      // The top byte completes the address, so a narrower write to the lower bytes does not resume
      // a paused transfer.
      if (off == 0x03) sdma = true;
      break;
    case 0x04:
    case 0x05: set8(blksz_, off - 0x04); break;
    case 0x06:
    case 0x07: set8(blkcnt_, off - 0x06); break;
    case 0x08:
    case 0x09:
    case 0x0a:
    case 0x0b: set8(arg_, off - 0x08); break;
    case 0x0c:
    case 0x0d: set8(xfer_mode_, off - 0x0c); break;
    case 0x0e: set8(cmd_, 0); break;
    case 0x0f:
      set8(cmd_, 1);
      start = true;
      break;
    case 0x28: host_ctl_ = v; break;
    case 0x29:
      power_ = v;
      apply_power();
      break;
    case 0x2c:
    case 0x2d: set8(clock_, off - 0x2c); break;
    case 0x2e: timeout_ = v; break;
    case 0x2f:
      if (v) software_reset(v);
      break;
    case 0x30: nstat_ &= static_cast<std::uint16_t>(~v); break;
    // Bit 15 is masked out because the summary has no stored bit; it goes away when the error bits
    // in estat_ are cleared.
    case 0x31: nstat_ &= static_cast<std::uint16_t>(~(std::uint16_t(v & 0x7f) << 8)); break;
    case 0x32: estat_ &= static_cast<std::uint16_t>(~v); break;
    case 0x33: estat_ &= static_cast<std::uint16_t>(~(std::uint16_t(v) << 8)); break;
    case 0x34:
    case 0x35: set8(nstat_en_, off - 0x34); break;
    case 0x36:
    case 0x37: set8(estat_en_, off - 0x36); break;
    case 0x38:
    case 0x39: set8(nsig_en_, off - 0x38); break;
    case 0x3a:
    case 0x3b: set8(esig_en_, off - 0x3a); break;
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63: set8(mode_, off - 0x60); break;
    default: break;
  }
}

bool SdHost::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if (offset >= 0x100) return true;
  bool start = false, sdma = false;
  for (unsigned i = 0; i < width; ++i) write_byte(offset + i, static_cast<std::uint8_t>(value >> (8 * i)), start, sdma);
  // Any of the bytes may have changed a status or enable register, so the line is worked out once
  // for the whole write.
  update_irq();
  // Only a paused transfer takes the new address at once; otherwise the value waits in sdma_ for
  // the next data command. Resuming through an event lets this register write return before data
  // moves.
  if (sdma && xfer_.active && xfer_.paused) {
    xfer_.paused = false;
    xfer_.addr = sdma_;
    xfer_.ev = m_.clock().schedule_in(
        1, [this] { run_transfer(); }, EventKind::Work, "sd sdma");
  }
  if (start) start_command();
  return true;
}

// The bits of what can be combined, and each part is handled in turn.
void SdHost::software_reset(std::uint8_t what) {
  if (what & 1u) {
    // Everything but the cards, the slot route and the bus power: the
    // vendor's reset keeps the card powered, so it keeps its state (and
    // its address) through the reset; the card clock stops.
    if (cmd_ev_) m_.clock().cancel(cmd_ev_);
    if (xfer_.ev) m_.clock().cancel(xfer_.ev);
    if (xfer_.active && cards_[xfer_.slot]) cards_[xfer_.slot]->stop();  // the data phase is abandoned
    cmd_ev_ = 0;
    // Wiped last, since cancelling the event and stopping the card need xfer_.ev and xfer_.slot.
    xfer_ = Transfer{};
    cmd_busy_ = false;
    sdma_ = arg_ = mode_ = 0;
    blksz_ = blkcnt_ = xfer_mode_ = cmd_ = clock_ = 0;
    nstat_ = estat_ = nstat_en_ = estat_en_ = nsig_en_ = esig_en_ = 0;
    host_ctl_ = timeout_ = 0;
    resp_ = {};
    ++resets_all_;
  }
  if (what & 2u) {
    // The waiting answer is dropped, so finish_command() does not run for it. A data command
    // leaves xfer_.active set until the data part is reset too.
    if (cmd_ev_) m_.clock().cancel(cmd_ev_);
    cmd_ev_ = 0;
    cmd_busy_ = false;
  }
  if (what & 4u) {
    if (xfer_.ev) m_.clock().cancel(xfer_.ev);
    // Unlike the full reset, this stops the card only if the transfer was to end with an automatic
    // stop.
    if (xfer_.active && cards_[xfer_.slot] && xfer_.auto_stop) cards_[xfer_.slot]->stop();
    xfer_ = Transfer{};
  }
  update_irq();
}

void SdHost::apply_power() {
  // The bus power reaches the slot the controller is routed to.
  const unsigned s = selected();
  const bool on = (power_ & 1u) != 0;
  // Switching off reaches both slots, while switching on reaches only the routed one. A slot
  // powered earlier therefore keeps its power when the route moves away.
  if (!on) {
    for (unsigned i = 0; i < 2; ++i) {
      if (cards_[i] && powered_[i]) cards_[i]->power(false);
      powered_[i] = false;
    }
    return;
  }
  // The powered_ check spares the card a second power(true) when the register is written again,
  // for example with another voltage.
  if (cards_[s] && !powered_[s]) {
    cards_[s]->power(true);
    powered_[s] = true;
  }
}

void SdHost::start_command() {
  const unsigned slot = selected();
  // For cmd_ = 0x113a the opcode is 0x11 = 17, and bit 5 in the low byte announces a data phase.
  const unsigned opcode = (cmd_ >> 8) & 0x3fu;
  const bool data = (cmd_ & 0x20u) != 0;
  const std::uint16_t blocks = data ? ((xfer_mode_ & kModeMulti) ? blkcnt_ : 1) : 0;
  sent_.push_back({slot, opcode, arg_, blocks});
  cmd_busy_ = true;
  if (data) xfer_.active = true;
  SdCardDevice* c = cards_[slot];
  // A card the bus power has not reached yet gets it now that it is routed.
  if (c && (power_ & 1u) && !powered_[slot]) {
    c->power(true);
    powered_[slot] = true;
  }
  SdResponse r;
  Time t = kNoAnswerUs;
  if (!c || !powered_[slot] || !(clock_ & 4u)) {
    r.kind = SdResponse::kTimeout;
  } else {
    // The card carries out the command now; only the delivery of its answer is delayed.
    r = c->command(opcode, arg_);
    t = c->command_time();
    // With response type 0 whatever the card answered is ignored, errors included. The time-out of
    // an absent, unpowered or unclocked card still stands.
    if ((cmd_ & 3u) == 0) r.kind = SdResponse::kNone;
  }
  // slot is captured so that the data phase stays with the card that got the command, even if the
  // route changes meanwhile.
  cmd_ev_ = m_.clock().schedule_in(
      t + r.busy_us, [this, r, data, slot] { finish_command(r, data, slot); }, EventKind::Work, "sd command");
}

void SdHost::finish_command(SdResponse r, bool data, unsigned slot) {
  cmd_ev_ = 0;
  cmd_busy_ = false;
  std::uint16_t err = 0;
  switch (r.kind) {
    case SdResponse::kTimeout: err = kErrCmdTimeout; break;
    case SdResponse::kCrcError: err = kErrCmdCrc; break;
    case SdResponse::kEndBitError: err = kErrCmdEndBit; break;
    default: break;
  }
  // After an error or a command without an answer the response registers keep their former words.
  if (r.kind == SdResponse::kShort || r.kind == SdResponse::kLong) resp_ = r.words;
  if (err) {
    // Undoes what start_command() set for a data command; without this, data inhibit would stay on
    // with no data to come.
    xfer_.active = false;
    raise(0, err);
    return;
  }
  raise(kIntCmdDone, 0);
  if (!data) return;
  // Address, size and count are copied from the registers here, so later writes to those do not
  // disturb the running transfer.
  xfer_.write = (xfer_mode_ & kModeRead) == 0;
  xfer_.slot = slot;
  xfer_.addr = sdma_;
  xfer_.size = blksz_ & 0xfffu;
  xfer_.left = (xfer_mode_ & kModeMulti) ? blkcnt_ : 1;
  xfer_.auto_stop = (xfer_mode_ & (kModeMulti | kModeAutoStop)) == (kModeMulti | kModeAutoStop);
  xfer_.paused = false;
  // Nothing to move: the transfer completes at once without a block call to the card.
  if (xfer_.size == 0 || xfer_.left == 0) {
    end_transfer(SdDataStatus::kOk);
    return;
  }
  xfer_.ev = m_.clock().schedule_in(
      cards_[slot]->block_time(xfer_.size), [this] { run_transfer(); }, EventKind::Work, "sd data");
}

// Moves the next block between the card and DRAM; goes on block by block,
// stopping at an SDMA buffer boundary.
void SdHost::run_transfer() {
  xfer_.ev = 0;
  SdCardDevice* c = cards_[xfer_.slot];
  if (!c) return;  // pulled: the data never comes; the firmware times out
  std::uint8_t* p = static_cast<std::uint8_t*>(m_.dram().to_ptr(xfer_.addr, xfer_.size));
  std::vector<std::uint8_t> bounce;
  if (!p) {  // outside DRAM: the data goes nowhere
    // resize() fills with zeros, so a write from outside DRAM sends zero bytes to the card.
    bounce.resize(xfer_.size);
    p = bounce.data();
  }
  Time busy = 0;
  const SdDataStatus st = xfer_.write ? c->write_block(p, xfer_.size, busy) : c->read_block(p, xfer_.size);
  if (st != SdDataStatus::kOk) {
    end_transfer(st);
    return;
  }
  // Example: blksz_ = 0x7200 gives blocks of 0x200 bytes and n = 7, so a boundary of 4096 << 7 =
  // 512 KiB.
  const std::uint32_t boundary = 4096u << ((blksz_ >> 12) & 7u);
  const std::uint32_t before = xfer_.addr;
  xfer_.addr += xfer_.size;
  --xfer_.left;
  // Checked before the boundary, so a transfer whose last block ends exactly on one completes
  // instead of pausing.
  if (xfer_.left == 0) {
    if (xfer_.auto_stop) c->stop();
    // Transfer complete waits until the card has finished programming the last block.
    if (busy) {
      xfer_.ev = m_.clock().schedule_in(
          busy, [this] { end_transfer(SdDataStatus::kOk); }, EventKind::Work, "sd busy");
      return;
    }
    end_transfer(SdDataStatus::kOk);
    return;
  }
  const Time next = busy + c->block_time(xfer_.size);
  // Compares the buffer number before and after the block. With a 4096-byte boundary, 512 bytes
  // from 0x1e00 lead to 0x2000: the number goes from 1 to 2 and the transfer pauses.
  if ((before / boundary) != (xfer_.addr / boundary)) {
    // Buffer boundary: the controller stops until the address is written.
    sdma_ = xfer_.addr;
    xfer_.paused = true;
    raise(kIntDma, 0);
    return;
  }
  xfer_.ev = m_.clock().schedule_in(
      next, [this] { run_transfer(); }, EventKind::Work, "sd data");
}

// Closes the data phase and raises one completion or error bit. The active flag is dropped first,
// so a second call for the same transfer raises nothing.
void SdHost::end_transfer(SdDataStatus st) {
  xfer_.ev = 0;
  const bool was = xfer_.active;
  xfer_.active = false;
  if (!was) return;
  // A failed multi-block transfer: the controller's automatic CMD12 ends
  // it on the card as well.
  if (st != SdDataStatus::kOk && xfer_.auto_stop && cards_[xfer_.slot]) cards_[xfer_.slot]->stop();
  switch (st) {
    case SdDataStatus::kOk: raise(kIntXferDone, 0); break;
    case SdDataStatus::kTimeout: raise(0, kErrDataTimeout); break;
    case SdDataStatus::kCrcError: raise(0, kErrDataCrc); break;
    case SdDataStatus::kEndBitError: raise(0, kErrDataEndBit); break;
  }
}

}  // namespace sim
