/*
 * Models a serial port whose characters take their time on the line. Bytes written to the data
 * register wait in tx_, pass one at a time through the shifter and reach sent_ and out_ in
 * shift_done(). Injected bytes wait in wire_ until arrival() moves them into rx_. Each direction
 * has at most one byte event pending, and a finished byte starts the next. The interrupt line is a
 * level that update() works out from the state, so a change of state must be followed by that
 * call.
 */
#include "sim/soc/uart.h"

#include <algorithm>

#include "sim/soc/vic.h"

namespace sim {

namespace {

enum : uint32_t {
  kRegData = 0x00,
  kRegIer = 0x04,
  kRegIir = 0x08,  // write: FIFO control
  kRegLcr = 0x0c,
  kRegMcr = 0x10,
  kRegLsr = 0x14,
  kRegMsr = 0x18,
  kRegScratch = 0x1c,
};

enum : uint8_t {
  kIerRx = 0x01,
  kIerThre = 0x02,
  kIerLine = 0x04,
  kIerModem = 0x08,
  kLcrDlab = 0x80,
  kMcrRts = 0x02,
  kLsrDr = 0x01,
  kLsrOe = 0x02,
  kLsrThre = 0x20,
  kLsrTemt = 0x40,
  // Bit 0 set means no interrupt, so the modem code 0 still counts as one.
  kIirNone = 0x01,
  kIirModem = 0x00,
  kIirThre = 0x02,
  kIirRx = 0x04,
  kIirLine = 0x06,
  kIirTimeout = 0x0c,
  kIirFifos = 0xc0,
};

constexpr uint64_t kUsPerSec = 1'000'000;

}  // namespace

Uart::Uart(Clock& clock, VicPair& vics, unsigned index, uint32_t clock_hz)
    : clock_(clock),
      vics_(vics),
      index_(index & 1u),
      line_(kLine[index & 1u]),
      clock_hz_(clock_hz ? clock_hz : kDefaultClockHz) {}

Uart::~Uart() {
  clock_.cancel(tx_event_);
  clock_.cancel(rx_event_);
  clock_.cancel(timeout_event_);
  if (bus_) bus_->unmap(this);
}

bool Uart::map(Bus& bus) {
  if (!bus.map(kBase[index_], kBlockSize, this)) return false;
  bus_ = &bus;
  return true;
}

void Uart::reset() {
  clock_.cancel(tx_event_);
  clock_.cancel(rx_event_);
  clock_.cancel(timeout_event_);
  tx_event_ = rx_event_ = timeout_event_ = 0;
  ier_ = lcr_ = mcr_ = fcr_ = scratch_ = 0;
  divisor_ = 0;
  overrun_ = thre_pending_ = timeout_ = dcts_ = waiting_room_ = rts_seen_ = false;
  tx_.clear();
  rx_.clear();
  wire_.clear();
  shifting_ = false;
  tx_free_cycle_ = rx_free_cycle_ = 0;
  update();
}

// ---- timing -------------------------------------------------------------------------------

unsigned Uart::char_bits() const {
  const unsigned data = 5 + (lcr_ & 3u);
  const unsigned parity = (lcr_ & 0x08u) ? 1 : 0;
  const unsigned stop = (lcr_ & 0x04u) ? 2 : 1;  // (1.5 for 5 data bits, counted as 2)
  return 1 + data + parity + stop;
}

double Uart::baud() const { return divisor_ ? static_cast<double>(clock_hz_) / (16.0 * divisor_) : 0.0; }

double Uart::char_time_ns() const {
  return divisor_ ? static_cast<double>(char_cycles()) * 1e9 / static_cast<double>(clock_hz_) : 0.0;
}

// A bit lasts 16 input clocks. LCR 0x03 gives 1 + 8 + 0 + 1 = 10 bits, which at divisor 13 take
// 2080 clocks, or 86.67 microseconds at 24 MHz.
uint64_t Uart::char_cycles() const { return uint64_t{char_bits()} * 16u * divisor_; }

uint64_t Uart::now_cycles() const {
  const Time t = clock_.now();
  return (t / kUsPerSec) * clock_hz_ + (t % kUsPerSec) * clock_hz_ / kUsPerSec;
}

Time Uart::time_of_cycle(uint64_t cycle) const {
  // The first microsecond at which the line has passed `cycle`.
  return (cycle / clock_hz_) * kUsPerSec + ((cycle % clock_hz_) * kUsPerSec + clock_hz_ - 1) / clock_hz_;
}

void Uart::set_clock_hz(uint32_t hz) {
  if (hz == 0 || hz == clock_hz_) return;
  clock_hz_ = hz;
  // Characters already on the line finish as scheduled; the next ones use
  // the new rate from now on.
  tx_free_cycle_ = rx_free_cycle_ = 0;
}

// ---- transmit -----------------------------------------------------------------------------

void Uart::start_shift(bool back_to_back) {
  if (shifting_ || tx_.empty() || divisor_ == 0) return;
  shift_byte_ = tx_.front();
  tx_.pop_front();
  shifting_ = true;
  // The holding-empty interrupt comes when the last byte enters the shifter, a character time
  // before the line goes idle.
  if (tx_.empty()) thre_pending_ = true;
  // A byte waiting when the one before ends follows it without a gap.
  const uint64_t start = back_to_back ? tx_free_cycle_ : std::max(now_cycles(), tx_free_cycle_);
  // Adding to the exact end, not to the event time rounded up to a microsecond, keeps a stream
  // from drifting. Bytes of 2080 clocks at 24 MHz, sent from cycle 0, end at 87, 174 and 260
  // microseconds; adding to the event times would make the third 261.
  tx_free_cycle_ = start + char_cycles();
  tx_event_ = clock_.schedule_at(
      time_of_cycle(tx_free_cycle_), [this] { shift_done(); }, EventKind::Work,
      index_ == 0 ? "uart0 byte sent" : "uart1 byte sent");
}

void Uart::shift_done() {
  tx_event_ = 0;
  shifting_ = false;
  // Copied because start_shift() may put the next byte in shift_byte_.
  const uint8_t b = shift_byte_;
  sent_.push_back(static_cast<char>(b));
  start_shift(true);
  update();
  // Called last, when the next byte and the interrupt line are already settled, so the callback
  // sees a consistent port.
  if (out_) out_(b);
}

void Uart::drain() {
  while (shifting_) {
    // The event must go because shift_done() is called here in its place. That call loads the next
    // byte, so the loop runs until nothing is left to shift, and no virtual time passes.
    clock_.cancel(tx_event_);
    tx_event_ = 0;
    tx_free_cycle_ = 0;
    shift_done();
  }
}

// ---- receive ------------------------------------------------------------------------------

void Uart::inject(const std::string& bytes) {
  for (char c : bytes) wire_.push_back(static_cast<uint8_t>(c));
  schedule_arrival();
}

void Uart::schedule_arrival(bool back_to_back) {
  if (rx_event_ || wire_.empty() || divisor_ == 0) return;
  const uint64_t start = back_to_back ? rx_free_cycle_ : std::max(now_cycles(), rx_free_cycle_);
  rx_free_cycle_ = start + char_cycles();
  rx_event_ = clock_.schedule_at(
      time_of_cycle(rx_free_cycle_), [this] { arrival(); }, EventKind::Work,
      index_ == 0 ? "uart0 byte received" : "uart1 byte received");
}

void Uart::arrival() {
  rx_event_ = 0;
  if (wire_.empty()) return;
  if (input_held()) {
    waiting_room_ = true;  // sent again when the firmware reads a byte or raises RTS
    return;
  }
  const uint8_t b = wire_.front();
  wire_.pop_front();
  if (rx_.size() < capacity()) {
    rx_.push_back(b);
  } else {
    overrun_ = true;  // the new character is lost
  }
  timeout_ = false;
  arm_timeout();
  schedule_arrival(true);
  update();
}

bool Uart::input_held() const {
  // RTS counts only once the firmware has raised it, so firmware that never sets it still gets
  // input. Without pacing nothing is held, and a full FIFO overruns.
  return paced_ && (rx_.size() >= capacity() || (flow_control_ && rts_seen_ && !(mcr_ & kMcrRts)));
}

void Uart::resume_input() {
  if (!waiting_room_ || input_held()) return;
  waiting_room_ = false;
  schedule_arrival();
}

unsigned Uart::trigger_level() const {
  static constexpr unsigned kLevels[4] = {1, 4, 8, 14};
  return fifo_enabled() ? kLevels[(fcr_ >> 6) & 3u] : 1u;
}

void Uart::arm_timeout() {
  clock_.cancel(timeout_event_);
  timeout_event_ = 0;
  // At or above the trigger level the data interrupt already reports the bytes, so the wait is
  // only for a smaller rest. Four characters of 2080 clocks at 24 MHz make it 347 microseconds.
  if (!fifo_enabled() || rx_.empty() || rx_.size() >= trigger_level() || divisor_ == 0) return;
  timeout_event_ = clock_.schedule_at(
      time_of_cycle(now_cycles() + 4 * char_cycles()),
      [this] {
        timeout_event_ = 0;
        timeout_ = true;
        update();
      },
      EventKind::Work, index_ == 0 ? "uart0 rx time-out" : "uart1 rx time-out");
}

void Uart::set_cts(bool asserted) {
  if (asserted == cts_) return;
  cts_ = asserted;
  dcts_ = true;
  update();
}

// ---- registers ----------------------------------------------------------------------------

uint8_t Uart::lsr() const {
  uint8_t v = 0;
  if (!rx_.empty()) v |= kLsrDr;
  if (overrun_) v |= kLsrOe;
  if (tx_.empty()) v |= kLsrThre;
  // The FIFO can be empty while the last byte is still shifting; this bit waits for both.
  if (tx_.empty() && !shifting_) v |= kLsrTemt;
  return v;
}

uint8_t Uart::iir() const {
  uint8_t id = kIirNone;
  // The first match wins, so a lower cause shows only when those above it are gone. With FIFOs on,
  // 3 bytes under a trigger level of 8 and a time-out give 0xcc.
  if ((ier_ & kIerLine) && overrun_) {
    id = kIirLine;
  } else if ((ier_ & kIerRx) && rx_.size() >= trigger_level()) {
    id = kIirRx;
  } else if ((ier_ & kIerRx) && timeout_ && !rx_.empty()) {
    id = kIirTimeout;
  } else if ((ier_ & kIerThre) && thre_pending_) {
    id = kIirThre;
  } else if ((ier_ & kIerModem) && dcts_) {
    id = kIirModem;
  }
  return static_cast<uint8_t>(id | (fifo_enabled() ? kIirFifos : 0));
}

void Uart::update() { vics_.set_line(line_, (iir() & kIirNone) == 0); }

bool Uart::read(uint32_t offset, unsigned, uint32_t& value) {
  value = 0;
  switch (offset) {
    case kRegData:
      if (lcr_ & kLcrDlab) {
        value = divisor_ & 0xffu;
      } else if (!rx_.empty()) {
        value = rx_.front();
        rx_.pop_front();
        timeout_ = false;
        arm_timeout();
        resume_input();
      }
      break;
    case kRegIer: value = (lcr_ & kLcrDlab) ? divisor_ >> 8 : ier_; break;
    case kRegIir:
      value = iir();
      // Only a read that reports this cause clears it; one hidden behind a receive interrupt stays
      // pending.
      if ((value & 0x0fu) == kIirThre) thre_pending_ = false;
      break;
    case kRegLcr: value = lcr_; break;
    case kRegMcr: value = mcr_; break;
    case kRegLsr:
      value = lsr();
      overrun_ = false;
      break;
    case kRegMsr:
      value = (dcts_ ? 0x01u : 0u) | (cts_ ? 0x10u : 0u);
      dcts_ = false;
      break;
    case kRegScratch: value = scratch_; break;
    default: break;
  }
  update();
  return true;
}

// Line status changes when a byte in flight ends. The receive time-out is left out because lsr()
// does not depend on it.
bool Uart::read_awaits_event(uint32_t offset) const { return offset == kRegLsr && (tx_event_ != 0 || rx_event_ != 0); }

bool Uart::write(uint32_t offset, unsigned, uint32_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  switch (offset) {
    case kRegData:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xff00u) | v);
      } else {
        if (tx_.size() < capacity()) tx_.push_back(v);  // else the byte is lost
        // Cleared before start_shift(), which sets it again at once if the shifter is idle and
        // takes the only byte.
        thre_pending_ = false;
        start_shift();
      }
      break;
    case kRegIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00ffu) | (v << 8));
      } else {
        // Enabling the holding-empty interrupt while empty raises it.
        if ((v & kIerThre) && !(ier_ & kIerThre) && tx_.empty()) thre_pending_ = true;
        ier_ = v & 0x0fu;
      }
      break;
    case kRegIir: {
      const bool was_on = fifo_enabled();
      // The clear bits 1 and 2 act once and are not stored. Turning the FIFOs on or off empties
      // both, but a byte already in the shifter still goes out.
      fcr_ = v & 0xc1u;
      if (was_on != fifo_enabled() || (v & 0x02u)) {
        rx_.clear();
        timeout_ = false;
        resume_input();
      }
      if (was_on != fifo_enabled() || (v & 0x04u)) tx_.clear();
      arm_timeout();
      break;
    }
    case kRegLcr: lcr_ = v; break;
    case kRegMcr:
      mcr_ = v & 0x3fu;
      rts_seen_ = rts_seen_ || (mcr_ & kMcrRts);
      resume_input();
      break;
    case kRegScratch: scratch_ = v; break;
    default: break;  // line and modem status are read-only
  }
  // A divisor set at last lets waiting bytes go.
  start_shift();
  // Both calls do nothing while a byte is in flight in their direction, so they can follow any
  // register write.
  schedule_arrival();
  update();
  return true;
}

}  // namespace sim
