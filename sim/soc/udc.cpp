/*
 * Pairs the transfers that firmware arms through the pipe registers with those a host queues on
 * the same pipe, copying packets between DRAM and the host's buffers. Either side may come first:
 * the start command, data_in() and data_out() all call pump(), which moves bytes at once while
 * both sides have a transfer. Only the results are delayed: finish_device() and finish_host()
 * schedule status, interrupt and callback on the machine's clock. Resets and unplugging bump
 * epoch_, which those scheduled completions compare with the value they captured.
 */
#include "sim/soc/udc.h"

#include <algorithm>
#include <cstring>

#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {
constexpr std::uint32_t kCtlConnect = 1u, kCtlReset = 2u, kCtlWakeup = 0x1000u;
constexpr std::uint32_t kIntReset = 1u, kIntSetup = 2u, kIntVbus = 4u, kIntSuspend = 8u, kIntResume = 0x10u;
// kPsStalled is not kept in a pipe's stat; read() adds it from the stalled flag, so starting a
// transfer does not hide a stall.
constexpr std::uint32_t kPsBusy = 1u, kPsDone = 2u, kPsStalled = 4u, kPsAborted = 8u, kPsShort = 0x10u;
constexpr std::uint32_t kCmdStart = 1u, kCmdAbort = 2u, kCmdStall = 4u, kCmdClear = 8u, kCmdZlp = 0x10u;
}  // namespace

const char* usb_result_name(UsbResult r) {
  switch (r) {
    case UsbResult::kOk: return "ok";
    case UsbResult::kStall: return "stall";
    case UsbResult::kNoDevice: return "no device";
    case UsbResult::kCancelled: return "cancelled";
  }
  return "?";
}

Udc::Udc(Machine& m, VicPair& vics) : m_(m), vics_(vics) { controller_reset(); }

bool Udc::map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

void Udc::reset() {
  // Power-on: the controller is reset; the cable stays as the host left it.
  controller_reset();
}

void Udc::controller_reset() {
  // Must run before the pipes are overwritten below, since their queues hold the host callbacks
  // that still have to be answered.
  fail_all(UsbResult::kNoDevice);
  ++epoch_;
  ctrl_ = istat_ = ien_ = addr_ = chunk_ = 0;
  suspended_ = false;
  setup_.fill(0);
  for (auto& p : pipes_) p = Pipe{};
  // Endpoint 0: two control pipes of 64 bytes, always enabled.
  pipes_[0].cfg = 1u | (64u << 16);
  pipes_[1].cfg = 1u | 8u | (64u << 16);
  update_irq();
}

// A size field of 0 counts as 64. With a size of 0, pump() would move empty packets that are not
// short, and its loop would not end.
unsigned Udc::mps(const Pipe& p) const {
  const unsigned v = (p.cfg >> 16) & 0x7ffu;
  return v ? v : 64u;
}

// Rounds up and adds 1, so even a zero-length packet takes time: 512 bytes give 551 / 40 + 1 = 14
// at high speed and 513 at full speed.
Time Udc::bus_time(std::uint32_t bytes) const {
  // High speed: about 40 bytes a microsecond of payload; full speed 1.
  return high_speed_ ? (bytes + 39) / 40 + 1 : bytes + 1;
}

void Udc::raise(std::uint32_t bits) {
  istat_ |= bits;
  update_irq();
}

void Udc::update_irq() { vics_.set_line(kLine, (istat_ & ien_) != 0); }

// Endpoint 0 maps straight to its fixed pipes. Other endpoints take the lowest enabled pipe whose
// number and direction match: a configuration of 0x1d (enable, bulk, IN, endpoint 1) answers to
// (1, true). Disabled pipes are not found.
int Udc::pipe_of(unsigned ep, bool in) const {
  if (ep == 0) return in ? 1 : 0;
  for (unsigned p = 2; p < kPipes; ++p) {
    const std::uint32_t c = pipes_[p].cfg;
    if ((c & 1u) && ((c >> 4) & 0xfu) == ep && ((c & 8u) != 0) == in) return static_cast<int>(p);
  }
  return -1;
}

bool Udc::read(std::uint32_t off, unsigned width, std::uint32_t& v) {
  if (width != 4) return false;
  if (off >= 0x100 && off < 0x100 + 0x20 * kPipes) {
    const Pipe& p = pipes_[(off - 0x100) / 0x20];
    switch ((off - 0x100) % 0x20) {
      case 0x00: v = p.cfg; return true;
      case 0x04: v = p.addr; return true;
      case 0x08: v = p.len; return true;
      case 0x0c: v = 0; return true;
      case 0x10: v = p.stat | (p.stalled ? kPsStalled : 0u); return true;
      case 0x14: v = p.count; return true;
      default: v = 0; return true;
    }
  }
  switch (off) {
    case 0x000: v = ctrl_; return true;
    case 0x004: {
      bool any = false;
      // Pipes 0 and 1 are left out because they stay enabled, which would make the active bit read
      // 1 all the time.
      for (unsigned p = 2; p < kPipes; ++p) any |= (pipes_[p].cfg & 1u) != 0;
      v = (vbus_ ? 1u : 0u) | (attached() ? 2u : 0u) | (suspended_ ? 4u : 0u) | (high_speed_ ? 0u : 8u) |
          (((ctrl_ & kCtlConnect) || any) ? 0x10u : 0u);
      return true;
    }
    case 0x008: v = istat_; return true;
    case 0x00c: v = ien_; return true;
    case 0x010: v = addr_; return true;
    case 0x014: v = chunk_; return true;
    // Steps once per 125 time units and wraps after 2048 steps: a time of 1000 reads as 8.
    case 0x018: v = static_cast<std::uint32_t>(m_.now() / 125) & 0x7ffu; return true;
    // The top byte is widened before the shift so that a value of 0x80 or more does not land in
    // the sign bit of an int. Bytes 80 06 00 01 (hex) read as 0x01000680.
    case 0x020: v = setup_[0] | setup_[1] << 8 | setup_[2] << 16 | std::uint32_t(setup_[3]) << 24; return true;
    case 0x024: v = setup_[4] | setup_[5] << 8 | setup_[6] << 16 | std::uint32_t(setup_[7]) << 24; return true;
    default: v = 0; return true;
  }
}

bool Udc::write(std::uint32_t off, unsigned width, std::uint32_t v) {
  if (width != 4) return false;
  if (off >= 0x100 && off < 0x100 + 0x20 * kPipes) {
    const unsigned n = (off - 0x100) / 0x20;
    Pipe& p = pipes_[n];
    switch ((off - 0x100) % 0x20) {
      case 0x00:
        // Configuration writes to pipes 0 and 1 are ignored. Disabling another pipe drops its
        // armed transfer and ends the host's waiting ones, which could no longer be served.
        if (n >= 2) {
          p.cfg = v & 0x07ff00ffu;
          if (!(p.cfg & 1u)) {
            p.armed = false;
            while (!p.host.empty()) finish_host(n, UsbResult::kNoDevice, 0);
          }
        }
        return true;
      case 0x04: p.addr = v; return true;
      case 0x08: p.len = v; return true;
      case 0x0c:
        // The command bits are handled in a fixed order, abort, stall, clear, start, so one write
        // may clear a stall and start the next transfer.
        if (v & kCmdAbort) {
          if (p.armed) p.stat = (p.stat & ~kPsBusy) | kPsAborted;
          p.armed = false;
        }
        if (v & kCmdStall) stall(n);
        if (v & kCmdClear) p.stalled = false;
        if (v & kCmdStart) {
          p.armed = true;
          p.offset = 0;
          p.count = 0;
          // With 64-byte packets, 128 bytes need the extra empty packet, while 100 do not, as
          // their last packet of 36 is already short.
          p.zlp = (v & kCmdZlp) != 0 && is_in(n) && (p.len == 0 || p.len % mps(p) == 0);
          // An empty IN transfer consists of nothing but the zero-length packet. Without the flag
          // pump() would see no bytes left and send nothing.
          if (p.len == 0 && is_in(n)) p.zlp = true;
          p.stat = kPsBusy;
          pump(n);
        }
        return true;
      default: return true;
    }
  }
  switch (off) {
    case 0x000: {
      // Sampled before ctrl_ changes so the code below can tell a detach, which fails the host's
      // transfers, from a new attach, which is counted.
      const bool was = attached();
      if (v & kCtlReset) {
        const bool keep_vbus = vbus_;
        controller_reset();
        vbus_ = keep_vbus;
        return true;
      }
      if ((v & kCtlWakeup) && suspended_) {
        suspended_ = false;
        raise(kIntResume);
      }
      ctrl_ = v & ~(kCtlReset | kCtlWakeup);
      if (was && !attached()) fail_all(UsbResult::kNoDevice);
      if (!was && attached()) ++attaches_;
      return true;
    }
    case 0x008:
      istat_ &= ~v;
      update_irq();
      return true;
    case 0x00c:
      ien_ = v;
      update_irq();
      return true;
    case 0x010: addr_ = v & 0x7fu; return true;
    case 0x014: chunk_ = v; return true;
    default: return true;
  }
}

void Udc::stall(unsigned n) {
  Pipe& p = pipes_[n];
  p.stalled = true;
  p.armed = false;
  while (!p.host.empty()) finish_host(n, UsbResult::kStall, 0);
  // Reached with a control transfer still active when pipe 0 is stalled or pipe 1 had nothing
  // queued; otherwise finish_host() has already taken the callback.
  if (n <= 1 && ctl_.active) {
    ctl_.active = false;
    auto done = std::move(ctl_.done);
    const std::uint64_t ep = epoch_;
    m_.clock().schedule_in(1, [this, ep, done] {
      if (ep == epoch_ && done) done(UsbResult::kStall, {});
    });
  }
}

// Moves what can move between the armed device transfer and the host's
// waiting transfers of one pipe.
void Udc::pump(unsigned n) {
  Pipe& p = pipes_[n];
  const unsigned size = mps(p);
  // Adds up over the whole call, so when several transfers complete in one pass, the later ones
  // are reported later.
  std::uint32_t moved = 0;
  while (p.armed && !p.host.empty()) {
    // finish_host() pops this entry, so h must not be touched after that call; the conditions
    // needed later are computed before it.
    HostXfer& h = p.host.front();
    if (is_in(n)) {
      const std::uint32_t left = p.len - p.offset;
      if (left == 0 && !p.zlp) break;
      const std::uint32_t pkt = std::min<std::uint32_t>(left, size);
      const std::uint32_t room = h.max > h.data.size() ? h.max - static_cast<std::uint32_t>(h.data.size()) : 0;
      const std::uint32_t take = std::min(pkt, room);
      if (take) {
        const auto* src = static_cast<const std::uint8_t*>(m_.dram().to_ptr(p.addr + p.offset, take));
        // An address outside DRAM yields zeros, so the host still receives the expected number of
        // bytes.
        if (src)
          h.data.insert(h.data.end(), src, src + take);
        else
          h.data.resize(h.data.size() + take, 0);
      }
      p.offset += pkt;
      p.count = p.offset;
      moved += pkt;
      const bool short_pkt = pkt < size;
      bool last = false;
      if (short_pkt) {
        last = true;  // a short (or zero-length) packet ends the transfer
        p.zlp = false;
      } else if (p.offset == p.len) {
        last = !p.zlp;  // a full last packet: a zero-length one follows when asked for
      }
      // The host side ends on a short packet or when max is reached. A device transfer of 128
      // bytes without a zero-length packet therefore leaves a host that asked for 512 waiting for
      // the next start command.
      if (short_pkt || h.data.size() >= h.max) finish_host(n, UsbResult::kOk, bus_time(moved));
      if (last) finish_device(n, short_pkt, bus_time(moved));
    } else {
      const std::uint32_t left = static_cast<std::uint32_t>(h.data.size()) - h.max;  // h.max: bytes already sent
      if (left == 0 && !h.zlp) {
        finish_host(n, UsbResult::kOk, bus_time(moved));
        continue;
      }
      const std::uint32_t pkt = std::min<std::uint32_t>(left, size);
      const std::uint32_t room = p.len - p.offset;
      const std::uint32_t take = std::min(pkt, room);
      if (take) {
        auto* dst = static_cast<std::uint8_t*>(m_.dram().to_ptr(p.addr + p.offset, take));
        if (dst) std::memcpy(dst, h.data.data() + h.max, take);
      }
      // The empty packet is now sent; clearing the flag lets the check below complete the host's
      // transfer.
      if (pkt == 0) h.zlp = false;
      h.max += take;
      p.offset += take;
      p.count = p.offset;
      moved += take;
      // A packet cut off by the device's buffer is not short. With 100 bytes sent, 64-byte packets
      // and a length of 80, the second packet has 36 bytes but room for 16: the device finishes at
      // 80 and the other 20 wait for the next start.
      const bool short_pkt = pkt < size && take == pkt;
      if (h.max == h.data.size() && !h.zlp) finish_host(n, UsbResult::kOk, bus_time(moved));
      if (p.offset == p.len || short_pkt) finish_device(n, short_pkt, bus_time(moved));
    }
  }
}

void Udc::finish_device(unsigned n, bool short_packet, Time delay) {
  Pipe& p = pipes_[n];
  // Disarmed at once, which ends pump()'s loop, while status, count and interrupt follow after the
  // delay.
  p.armed = false;
  const std::uint64_t ep = epoch_;
  std::uint32_t count = p.offset;
  // With a skip of 2, two completions pass unchanged and the third reports the extra bytes.
  // Zeroing the entry makes it happen once.
  if (overcount_[n] != 0 && overcount_skip_[n]-- == 0) {
    count += overcount_[n];
    overcount_[n] = 0;
  }
  m_.clock().schedule_in(delay, [this, n, ep, count, short_packet] {
    if (ep != epoch_) return;
    Pipe& q = pipes_[n];
    if (q.armed || (q.stat & kPsAborted)) return;  // re-armed or aborted meanwhile
    q.count = count;
    q.stat = kPsDone | (short_packet ? kPsShort : 0u);
    raise(0x100u << n);
  });
}

// The pipe's queue must not be empty. Entries of a control transfer carry no callback of their
// own: the one in ctl_ is used when pipe 1's queue runs empty, so the OUT data stage on pipe 0
// ends silently.
void Udc::finish_host(unsigned n, UsbResult r, Time delay) {
  Pipe& p = pipes_[n];
  HostXfer h = std::move(p.host.front());
  p.host.pop_front();
  const bool control_end = n == 1 && ctl_.active && p.host.empty();
  if (control_end) ctl_.active = false;
  Done done = control_end ? std::move(ctl_.done) : std::move(h.done);
  std::vector<std::uint8_t> data = is_in(n) ? std::move(h.data) : std::vector<std::uint8_t>{};
  if (!done) return;
  const std::uint64_t ep = epoch_;
  // Keeps the callback from running inside the call that caused it, such as a register write or
  // cancel().
  if (delay == 0) delay = 1;
  m_.clock().schedule_in(delay, [this, ep, r, done, data = std::move(data)]() mutable {
    // A success from before a reset is dropped, while stalls, cancellations and lost devices are
    // still reported.
    if (ep == epoch_ || r != UsbResult::kOk) done(r, std::move(data));
  });
}

void Udc::fail_all(UsbResult r) {
  for (unsigned n = 0; n < kPipes; ++n) {
    Pipe& p = pipes_[n];
    while (!p.host.empty()) {
      HostXfer h = std::move(p.host.front());
      p.host.pop_front();
      // These callbacks do not check epoch_, so they still arrive although most callers bump it
      // right afterwards.
      if (h.done) m_.clock().schedule_in(1, [d = std::move(h.done), r] { d(r, {}); });
    }
    p.armed = false;
  }
  if (ctl_.active) {
    ctl_.active = false;
    if (ctl_.done) m_.clock().schedule_in(1, [d = std::move(ctl_.done), r] { d(r, {}); });
  }
}

// ---- host side -------------------------------------------------------------------

void Udc::plug(bool high_speed) {
  high_speed_ = high_speed;
  if (vbus_) return;
  vbus_ = true;
  // The connect bit survives unplug(), so a device that left its pull-up on attaches as soon as
  // the cable returns.
  if (attached()) ++attaches_;
  raise(kIntVbus);
}

void Udc::unplug() {
  if (!vbus_) return;
  fail_all(UsbResult::kNoDevice);
  ++epoch_;
  vbus_ = false;
  suspended_ = false;
  addr_ = 0;
  raise(kIntVbus);
}

void Udc::bus_reset() {
  if (!attached()) return;
  fail_all(UsbResult::kNoDevice);
  ++epoch_;
  addr_ = 0;
  suspended_ = false;
  for (unsigned n = 0; n < kPipes; ++n) {
    Pipe& p = pipes_[n];
    p.armed = false;
    p.stalled = false;
    p.stat = 0;
    // Only the enable bit is cleared. Until firmware sets it again, pipe_of() finds no pipe and
    // host transfers to the endpoint end with kNoDevice.
    if (n >= 2) p.cfg &= ~1u;
  }
  raise(kIntReset);
}

void Udc::suspend() {
  if (!attached() || suspended_) return;
  suspended_ = true;
  raise(kIntSuspend);
}

void Udc::resume() {
  if (!suspended_) return;
  suspended_ = false;
  raise(kIntResume);
}

void Udc::control(const std::array<std::uint8_t, 8>& setup, std::vector<std::uint8_t> out, Done done) {
  if (!attached()) {
    m_.clock().schedule_in(1, [done] { done(UsbResult::kNoDevice, {}); });
    return;
  }
  if (ctl_.active) fail_all(UsbResult::kCancelled);
  // A set-up packet clears a stall of endpoint 0 and ends what the device
  // still had armed there.
  for (unsigned n = 0; n < 2; ++n) {
    pipes_[n].stalled = false;
    pipes_[n].armed = false;
    pipes_[n].host.clear();
  }
  setup_ = setup;
  ctl_.active = true;
  ctl_.in = (setup[0] & 0x80u) != 0;
  // Little-endian: bytes 0x12 and 0x01 give 274.
  ctl_.length = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
  ctl_.done = std::move(done);
  if (ctl_.in) {
    // The callback stays empty here because finish_host() takes it from ctl_.
    pipes_[1].host.push_back(HostXfer{{}, ctl_.length, false, {}});
  } else {
    out.resize(std::min<std::size_t>(out.size(), ctl_.length));
    if (!out.empty()) pipes_[0].host.push_back(HostXfer{std::move(out), 0, false, {}});
    pipes_[1].host.push_back(HostXfer{{}, 0, false, {}});  // the status stage: a zero-length IN packet
  }
  // No pump() is needed: both pipes were disarmed above, so nothing can move until firmware starts
  // one in answer to this interrupt.
  raise(kIntSetup);
}

void Udc::data_out(unsigned ep, std::vector<std::uint8_t> data, bool zlp, Done done) {
  const int n = attached() ? pipe_of(ep, false) : -1;
  if (n < 0 || pipes_[n].stalled) {
    const UsbResult r = n < 0 ? UsbResult::kNoDevice : UsbResult::kStall;
    m_.clock().schedule_in(1, [done, r] { done(r, {}); });
    return;
  }
  // An empty transfer must still send one packet, so it is forced to end with a zero-length one.
  const bool z = zlp || data.empty();
  pipes_[n].host.push_back(HostXfer{std::move(data), 0, z, std::move(done)});
  pump(static_cast<unsigned>(n));
}

void Udc::data_in(unsigned ep, std::uint32_t max, Done done) {
  const int n = attached() ? pipe_of(ep, true) : -1;
  if (n < 0 || pipes_[n].stalled) {
    const UsbResult r = n < 0 ? UsbResult::kNoDevice : UsbResult::kStall;
    m_.clock().schedule_in(1, [done, r] { done(r, {}); });
    return;
  }
  pipes_[n].host.push_back(HostXfer{{}, max, false, std::move(done)});
  pump(static_cast<unsigned>(n));
}

// Touches the host's side alone: a transfer the device has armed stays armed and serves the next
// one the host queues.
void Udc::cancel(unsigned ep, bool in) {
  const int n = pipe_of(ep, in);
  if (n < 0) return;
  while (!pipes_[n].host.empty()) finish_host(static_cast<unsigned>(n), UsbResult::kCancelled, 0);
}

Time Udc::now() const { return m_.now(); }

}  // namespace sim
