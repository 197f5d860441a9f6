/*
 * Runs both engines as events on the machine's clock: a register write schedules an event, and
 * bytes move only when it fires. On a DMA channel, start() leads to begin(), which schedules the
 * transfer's end or parks the channel until port_requests(). Then single_done() or desc_step()
 * copies and calls finish(), which sets the status and the pending bit behind the interrupt line;
 * desc_step() also calls begin() for the next descriptor. The graphics engine has a queue instead,
 * worked off by kick() and run_one() in turn.
 */
#include "sim/soc/dma.h"

#include <cstring>
#include <vector>

#include "sim/core/machine.h"
#include "sim/soc/vic.h"

namespace sim {

namespace {
constexpr uint32_t kCtrl = 0x300, kDescBase = 0x380, kPending = 0x3f0;
constexpr uint32_t kEnable = 1u << 31, kDescMode = 1u << 30, kCountMask = 0x3fffffu;
constexpr uint32_t kStopMark = 1u << 24;
constexpr uint32_t kReportDone = 1u << 27, kReportStop = 1u << 28;

// Builds a little-endian word whatever the host's byte order: bytes 78 56 34 12 give 0x12345678.
// The address goes unchecked here; callers test contains() first.
uint32_t rd32(Dram& d, uint32_t bus) {
  const auto* p = static_cast<const uint8_t*>(d.to_ptr(bus, 4));
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void wr32(Dram& d, uint32_t bus, uint32_t v) {
  auto* p = static_cast<uint8_t*>(d.to_ptr(bus, 4));
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

DmaController::DmaController(Machine& m, VicPair& vics, unsigned index)
    : m_(m), vics_(vics), index_(index), channels_(index == 0 ? 4 : 1), line_(index == 0 ? 15 : 33) {}

bool DmaController::map(Bus& bus) { return bus.map(index_ == 0 ? kBase0 : kBase1, kBlockSize, this); }

// The stall setting, the completed count and the attached ports outlive a reset.
void DmaController::reset() {
  for (Channel& c : ch_) c = Channel{};  // the clock has dropped their events
  pending_ = 0;
  update_line();
}

bool DmaController::read(uint32_t off, unsigned width, uint32_t& v) {
  if (width != 4 || off >= kBlockSize) return false;
  v = 0;
  if (off == kPending) {
    v = pending_;
  } else if (off >= kCtrl && off < kCtrl + 16 * channels_) {
    const Channel& c = ch_[(off - kCtrl) / 16];
    switch (off & 0xf) {
      case 0x0: v = c.control; break;
      case 0x4: v = c.src; break;
      case 0x8: v = c.dst; break;
      case 0xc: v = c.status; break;
    }
  } else if (off >= kDescBase && off < kDescBase + 4 * channels_) {
    v = ch_[(off - kDescBase) / 4].desc;
  }
  return true;
}

bool DmaController::write(uint32_t off, unsigned width, uint32_t v) {
  if (width != 4 || off >= kBlockSize) return false;
  if (off >= kCtrl && off < kCtrl + 16 * channels_) {
    const unsigned n = (off - kCtrl) / 16;
    Channel& c = ch_[n];
    switch (off & 0xf) {
      case 0x0:
        c.control = v;
        if (v & kEnable) start(n);
        break;
      case 0x4: c.src = v; break;
      case 0x8: c.dst = v; break;
      case 0xc:
        c.status = v;
        pending_ &= ~(1u << n);
        update_line();
        break;
    }
  } else if (off >= kDescBase && off < kDescBase + 4 * channels_) {
    ch_[(off - kDescBase) / 4].desc = v;
  }
  return true;
}

void DmaPort::dma_request() {
  if (dma_) dma_->port_requests(this);
}

void DmaController::start(unsigned n) {
  Channel& c = ch_[n];
  if (c.ev) m_.clock().cancel(c.ev);  // a restart abandons the transfer under way
  c.ev = 0;
  c.waiting = nullptr;
  if (stalled_) return;
  bool loaded = true;
  if (c.control & kDescMode) {
    c.cur_desc = c.desc;
    loaded = load_desc(c, c.cur_desc);
  }
  begin(n, loaded);
}

void DmaController::begin(unsigned n, bool loaded) {
  Channel& c = ch_[n];
  const bool desc = (c.control & kDescMode) != 0;
  // desc_step() reports the failure: its own contains() test on cur_desc fails again after the 2
  // us of an empty transfer.
  if (!loaded) {
    c.ev = m_.clock().schedule_in(
        transfer_time(0), [this, n] { desc_step(n); }, EventKind::Work, name());
    return;
  }
  const uint32_t src = desc ? c.d[0] : c.src, dst = desc ? c.d[1] : c.dst;
  const uint32_t count = (desc ? c.d[4] : c.control) & kCountMask;
  DmaPort* from = port_at(src);
  DmaPort* port = from ? from : port_at(dst);
  // A source port wins over a destination port. A count of 0 skips the wait, since no byte goes
  // through the port.
  if (port && count && !port->dma_requests(from != nullptr)) {
    c.waiting = port;  // the device has not asked yet
    return;
  }
  c.ev = m_.clock().schedule_in(
      step_time(src, dst, count),
      [this, n, desc] {
        if (desc)
          desc_step(n);
        else
          single_done(n);
      },
      EventKind::Work, name());
}

void DmaController::port_requests(DmaPort* port) {
  for (unsigned n = 0; n < channels_; ++n) {
    Channel& c = ch_[n];
    if (c.waiting != port) continue;
    c.waiting = nullptr;
    // Only a transfer whose descriptor loaded gets as far as waiting, hence true. begin() asks the
    // port again and may park the channel once more.
    begin(n, true);
  }
}

bool DmaController::load_desc(Channel& c, uint32_t addr) {
  Dram& d = m_.dram();
  if (!d.contains(addr, 24)) return false;
  for (unsigned i = 0; i < 6; ++i) c.d[i] = rd32(d, addr + 4 * i);
  return true;
}

// Looks for the same address first, so that no address fills two slots. Setting dma_ lets the
// port's dma_request() reach this controller. With four other addresses attached, the call changes
// nothing.
void DmaController::attach_port(std::uint32_t addr, DmaPort* port) {
  for (PortSlot& s : ports_)
    if (s.port && s.addr == addr) {
      s.port = port;
      port->dma_ = this;
      return;
    }
  for (PortSlot& s : ports_)
    if (!s.port) {
      s = PortSlot{addr, port};
      port->dma_ = this;
      return;
    }
}

DmaPort* DmaController::port_at(std::uint32_t addr) const {
  for (const PortSlot& s : ports_)
    if (s.port && s.addr == addr) return s.port;
  return nullptr;
}

Time DmaController::step_time(std::uint32_t src, std::uint32_t dst, std::uint32_t bytes) const {
  DmaPort* p = port_at(src);
  if (!p) p = port_at(dst);
  const Time t = p ? p->dma_time(bytes) : 0;
  // A port's 0 falls back to the controller's rate: 4096 bytes take 2 + 64 = 66 us.
  return t ? t : transfer_time(bytes);
}

bool DmaController::copy(uint32_t src, uint32_t dst, uint32_t n) {
  Dram& d = m_.dram();
  // An empty transfer succeeds before its addresses are looked at.
  if (n == 0) return true;
  if (DmaPort* p = port_at(src))
    return d.contains(dst, n) && p->dma_pull(static_cast<std::uint8_t*>(d.to_ptr(dst, n)), n);
  if (DmaPort* p = port_at(dst))
    return d.contains(src, n) && p->dma_push(static_cast<const std::uint8_t*>(d.to_ptr(src, n)), n);
  if (!d.contains(src, n) || !d.contains(dst, n)) return false;
  std::memmove(d.to_ptr(dst, n), d.to_ptr(src, n), n);
  return true;
}

void DmaController::single_done(unsigned n) {
  Channel& c = ch_[n];
  c.ev = 0;
  finish(n, copy(c.src, c.dst, c.control & kCountMask) ? kDoneSingle : kFailed);
}

void DmaController::desc_step(unsigned n) {
  Channel& c = ch_[n];
  c.ev = 0;
  Dram& d = m_.dram();
  if (!d.contains(c.cur_desc, 24)) {
    finish(n, kFailed);
    return;
  }
  const uint32_t src = c.d[0], dst = c.d[1], next = c.d[2], report = c.d[3], count = c.d[4], attr = c.d[5];
  if (!copy(src, dst, count & kCountMask)) {
    finish(n, kFailed);
    return;
  }
  const bool stop = (attr & kStopMark) != 0;
  // ORs the flags in, so the report word's other bits stay: 0 becomes 0x08000000, or 0x18000000
  // with the stop mark. A report address outside DRAM is passed over without failing the chain.
  if (report && d.contains(report, 4)) wr32(d, report, rd32(d, report) | kReportDone | (stop ? kReportStop : 0));
  if (stop || next == 0) {
    finish(n, kDoneChain);
    return;
  }
  c.cur_desc = next;
  // Loads the next descriptor before this one's pending bit goes up. If the next lies outside
  // DRAM, this one still reports done and the failure follows as its own step. kDoneDesc leaves
  // the enable bit set.
  begin(n, load_desc(c, next));
  finish(n, kDoneDesc);
}

void DmaController::finish(unsigned n, uint32_t status) {
  ch_[n].status = status;
  if (status == kFailed || status == kDoneSingle || status == kDoneChain) ch_[n].control &= ~kEnable;
  ++completed_;
  pending_ |= 1u << n;
  update_line();
}

void DmaController::update_line() { vics_.set_line(line_, pending_ != 0); }

// ---- graphics DMA -----------------------------------------------------------------------------

void Gdma::reset() {
  regs_.fill(0);
  queue_.clear();
  ev_ = 0;
  paused_ = false;
}

bool Gdma::read(uint32_t off, unsigned width, uint32_t& v) {
  if (width != 4 || off >= kBlockSize) return false;
  v = 0;
  if (off < 0x24)
    v = regs_[off / 4];
  else if (off == 0x28)
    v = static_cast<uint32_t>(queue_.size());
  return true;
}

bool Gdma::write(uint32_t off, unsigned width, uint32_t v) {
  if (width != 4 || off >= kBlockSize) return false;
  if (off < 0x24) {
    regs_[off / 4] = off == 0x20 ? (v & 0xffu) : v;
  } else if (off == 0x24) {
    // A refused operation still returns true, so the bus access succeeds and only faults_ shows
    // it. The limit of 2 also keeps by_type_[op.type] in range.
    if (v > 2 || queue_.size() >= kQueueDepth) {
      ++faults_;
      return true;
    }
    queue_.push_back(
        Op{v, regs_[0], regs_[1], regs_[2], regs_[3], regs_[4], regs_[5], regs_[6] + 1, regs_[7] + 1, regs_[8]});
    kick();
  }
  return true;
}

void Gdma::set_paused(bool p) {
  paused_ = p;
  kick();
}

void Gdma::kick() {
  // A nonzero ev_ means an operation is under way, and one event at a time keeps the queue in
  // order. Pausing lets that operation complete and holds the rest.
  if (ev_ || paused_ || queue_.empty()) return;
  const Op& op = queue_.front();
  // A 640 x 480 rectangle has 307200 bytes and takes 2 + 1200 = 1202 us. The 64-bit product keeps
  // large rectangles from wrapping.
  const uint64_t bytes = op.type == 0 ? op.width : uint64_t{op.width} * op.height;
  ev_ = m_.clock().schedule_in(
      2 + bytes / 256, [this] { run_one(); }, EventKind::Work, "gdma");
}

void Gdma::run_one() {
  ev_ = 0;
  if (queue_.empty()) return;
  // Taken by value, as pop_front() destroys the queued element.
  const Op op = queue_.front();
  queue_.pop_front();
  if (execute(op)) {
    ++completed_;
    ++by_type_[op.type];
  } else {
    ++faults_;
  }
  kick();
}

bool Gdma::execute(const Op& op) {
  Dram& d = m_.dram();
  const uint32_t rows = op.type == 0 ? 1 : op.height;
  // Tests only the first and last rows; the others lie between them, as the pitch is unsigned. The
  // 64-bit sum catches a last row past 4 GB, which would wrap in 32 bits.
  auto row_ok = [&](uint32_t base, uint32_t pitch) {
    const uint64_t last = base + uint64_t{pitch} * (rows - 1);
    return last <= 0xffffffffu && d.contains(base, op.width) && d.contains(static_cast<uint32_t>(last), op.width);
  };
  // The address tests come before the first write, so a refused operation leaves DRAM untouched.
  if (!row_ok(op.src, op.src_pitch) || !row_ok(op.dst, op.dst_pitch)) return false;
  if (op.type == 2 && !row_ok(op.src2, op.src2_pitch)) return false;
  // Holds a whole row before it is written, so source and destination may overlap within a row.
  // Rows run in rising order, so a later row sees what earlier ones wrote.
  std::vector<uint8_t> line(op.width);
  for (uint32_t r = 0; r < rows; ++r) {
    const auto* s = static_cast<const uint8_t*>(d.to_ptr(op.src + r * op.src_pitch, op.width));
    auto* t = static_cast<uint8_t*>(d.to_ptr(op.dst + r * op.dst_pitch, op.width));
    if (op.type == 2) {
      const auto* s2 = static_cast<const uint8_t*>(d.to_ptr(op.src2 + r * op.src2_pitch, op.width));
      // The weights add up to 256, so the result fits a byte: 200 and 100 with param 64 give
      // (12800 + 19200) >> 8 = 125.
      for (uint32_t i = 0; i < op.width; ++i)
        line[i] = static_cast<uint8_t>((s[i] * op.param + s2[i] * (256 - op.param)) >> 8);
    } else {
      std::memcpy(line.data(), s, op.width);
    }
    std::memcpy(t, line.data(), op.width);
  }
  return true;
}

}  // namespace sim
