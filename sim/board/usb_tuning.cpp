// The tuning tool's exchanges (see usb_tuning.h).
#include "sim/board/usb_tuning.h"

namespace board {

namespace {

constexpr std::uint8_t kOut = 0x01, kIn = 0x81;

// Least significant byte first, so 44 4D 43 55 reads as 0x55434D44. The casts keep the shift by 24
// out of signed int.
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// Overwrites four bytes in place and never grows the vector, so `v` must already hold at + 4
// bytes.
void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}

}  // namespace

// The wait is set through the host's shared time-out, which bulk_in has no parameter for; it is
// put back before the result is looked at, so every return leaves it restored.
bool TuningHost::ack(Exchange* e, sim::Time wait) {
  const sim::Time before = host_.timeout;
  host_.timeout = wait;
  const UsbHost::Result r = host_.bulk_in(kIn, 8);
  host_.timeout = before;
  if (!r.ok() || r.data.size() != 8 || le32(r.data.data()) != kAckSignature) {
    error_ = r.timed_out ? "no acknowledgement" : "no acknowledgement (" + std::string(sim::usb_result_name(r.r)) + ")";
    return false;
  }
  e->acked = true;
  e->status = le32(r.data.data() + 4);
  return true;
}

// Leaves *e untouched unless the bytes are a reply, which lets command() try it on data that may
// be one.
bool TuningHost::reply(Exchange* e, const std::vector<std::uint8_t>& b) {
  if (b.size() != 16 || le32(b.data()) != kReplySignature) return false;
  e->replied = true;
  for (unsigned i = 0; i < 4; ++i) e->reply[i] = le32(b.data() + 4 * i);
  return true;
}

TuningHost::Exchange TuningHost::command(std::uint16_t code, std::uint32_t param,
                                         const std::vector<std::uint32_t>& sizes,
                                         const std::vector<Transfer>& transfers, const std::vector<std::uint8_t>& out) {
  Exchange e;
  std::vector<std::uint8_t> b(32, 0);
  put32(b, 0, kCmdSignature);
  // Code in the low half, number of sizes in the high half: code 0x0102 with two sizes gives
  // 0x00020102.
  put32(b, 4, code | static_cast<std::uint32_t>(sizes.size()) << 16);
  put32(b, 8, param);
  for (std::size_t i = 0; i < sizes.size() && i < 4; ++i) put32(b, 16 + 4 * i, sizes[i]);
  if (!host_.bulk_out(kOut, b).ok()) {
    error_ = "the command block was not taken";
    return e;
  }
  // A non-zero status returns without setting error_; the caller tells a refusal by acked with
  // status != 0.
  if (!ack(&e, host_.timeout) || e.status != 0) return e;
  std::size_t from = 0;
  for (const Transfer& t : transfers) {
    if (t.in) {
      UsbHost::Result r = host_.bulk_in(kIn, t.size);
      if (!r.ok()) {
        error_ = "a data phase did not come";
        return e;
      }
      // The device answered with its reply where the data was to come.
      if (t.size != 16 && reply(&e, r.data)) return e;
      // Counts what arrived, which may be less than t.size.
      e.moved += r.data.size();
      e.in.insert(e.in.end(), r.data.begin(), r.data.end());
    } else {
      // `from` advances over OUT phases only: with 10 bytes in `out`, phases of 6 and 4 take bytes
      // 0-5 and 6-9, and a further non-empty one ends the exchange here.
      if (from + t.size > out.size()) {
        error_ = "not enough data for the OUT phases";
        return e;
      }
      const std::vector<std::uint8_t> chunk(out.begin() + static_cast<std::ptrdiff_t>(from),
                                            out.begin() + static_cast<std::ptrdiff_t>(from + t.size));
      from += t.size;
      if (!host_.bulk_out(kOut, chunk).ok()) {
        error_ = "a data phase was not taken";
        return e;
      }
      e.moved += t.size;
    }
  }
  const UsbHost::Result r = host_.bulk_in(kIn, 16);
  if (!r.ok() || !reply(&e, r.data)) error_ = "no reply";
  return e;
}

TuningHost::Exchange TuningHost::block(const std::vector<std::uint8_t>& bytes, sim::Time wait) {
  Exchange e;
  if (!host_.bulk_out(kOut, bytes).ok()) {
    error_ = "the command block was not taken";
    return e;
  }
  // The result is dropped because e.acked carries it.
  ack(&e, wait);
  return e;
}

bool TuningHost::reply_again(std::array<std::uint32_t, 4>* out) {
  std::vector<std::uint8_t> b(32, 0);
  // The signature word stays zero here, unlike in command().
  put32(b, 4, 0x53);
  if (!host_.bulk_out(kOut, b).ok()) {
    error_ = "the request was not taken";
    return false;
  }
  const UsbHost::Result r = host_.bulk_in(kIn, 16);
  // Scratch exchange, needed only because reply() stores the words it parses there.
  Exchange e;
  if (!r.ok() || !reply(&e, r.data)) {
    // Before any command the kept reply is all zero, signature included.
    if (r.ok() && r.data == std::vector<std::uint8_t>(16, 0)) {
      out->fill(0);
      return true;
    }
    error_ = "no reply";
    return false;
  }
  *out = e.reply;
  return true;
}

}  // namespace board
