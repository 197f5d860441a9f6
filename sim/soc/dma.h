// The DMA controllers and the graphics DMA engine.
//
// DMA controller (first at physical 0x60005000 with four channels on line
// 15, second at 0x60012000 with one channel on line 33), 32-bit registers:
//   0x300 + 16 ch  control: bit 31 enable, bit 30 descriptor mode,
//                  bits 0-21 byte count (single transfer), other bits
//                  attributes (kept, not interpreted)
//   0x304 + 16 ch  source bus address      0x308 + 16 ch  destination
//   0x30c + 16 ch  status: written by the engine at the end of a transfer;
//                  writing it (any value) clears the channel's pending bit
//   0x380 + 4 ch   descriptor address (descriptor mode)
//   0x3f0          pending channels (bit ch), read only
// Writing control with bit 31 starts the channel. A transfer through a
// device FIFO (DmaPort) begins when the device asks for it. A single transfer copies
// `count` bytes within DRAM after a delay of virtual time, then writes
// status 0x00400000 (0x00000001 when an address lies outside DRAM).
// Descriptor mode walks the 24-byte descriptors {source, destination,
// next, report word address, count, attributes}, each loaded when its
// transfer begins (later changes to it take effect on its next pass), and
// copied after its delay; its report word (when the address is not 0) gets bit 27, and
// bit 28 too when the descriptor carries the stop mark (attribute bit 24),
// which ends the chain. After each descriptor the channel raises its pending
// bit with status 0x08400000, or 0x18400000 when the chain ended (next 0 or
// stop mark); a descriptor outside DRAM ends the chain with status 1. The
// line is level-high while any pending bit is set.
//
// Graphics DMA at physical 0x60015000 (no interrupt): 0x00 source, 0x04
// source pitch, 0x08 second source, 0x0c its pitch, 0x10 destination, 0x14
// destination pitch, 0x18 width - 1, 0x1c height - 1, 0x20 parameter; a
// write of the operation type (0, 1, 2) to 0x24 queues the operation with
// the registers as they are; 0x28 reads the operations outstanding. Type 0
// copies width bytes, type 1 a rectangle of height rows, type 2 blends two
// sources into the rectangle: dst = (src * p + src2 * (256 - p)) >> 8 with
// p the parameter. Operations run one after another, each after a delay.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <deque>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;
class VicPair;

class DmaController;

// A device FIFO that a channel can move data from or to (the flash I/O
// controller's): a transfer whose source or destination is the port's bus
// address takes the bytes from the port or gives them to it.
//
// The device paces the channel with its DMA request, as on the chip: a
// transfer through the port begins only while the port asks for one
// (dma_requests), and its time runs from then. A channel started before
// the device asks waits, however long, until the device calls
// dma_request(); the bytes are never moved into a FIFO that is not armed
// for them, nor out of one that does not hold them yet.
class DmaPort {
 public:
  virtual ~DmaPort() = default;
  virtual bool dma_pull(std::uint8_t* dst, std::uint32_t n) = 0;
  virtual bool dma_push(const std::uint8_t* src, std::uint32_t n) = 0;
  // Virtual time a transfer of n bytes through the port takes; 0 leaves it
  // to the controller's own rate (a FIFO that is always ready). A port that
  // moves samples at a clock (the DAI) answers the time the bytes need.
  virtual Time dma_time(std::uint32_t n) {
    (void)n;
    return 0;
  }
  // Whether the device asks for a transfer now: out of the port (pull) or
  // into it. A FIFO that is always ready asks always.
  virtual bool dma_requests(bool pull) {
    (void)pull;
    return true;
  }

 protected:
  // The device asks from now on: a channel waiting for it goes on.
  void dma_request();

 private:
  friend class DmaController;
  DmaController* dma_ = nullptr;
};

class DmaController : public RegisterBlock {
 public:
  static constexpr uint32_t kBase0 = SOC_PHYS(SOC_DMA0_BASE);
  static constexpr uint32_t kBase1 = SOC_PHYS(SOC_DMA1_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kMaxChannels = 4;
  static constexpr uint32_t kDoneSingle = 0x00400000u;
  static constexpr uint32_t kDoneDesc = 0x08400000u;
  static constexpr uint32_t kDoneChain = 0x18400000u;
  static constexpr uint32_t kFailed = 0x1u;

  DmaController(Machine& m, VicPair& vics, unsigned index);
  bool map(Bus& bus);

  const char* name() const override { return index_ == 0 ? "dma0" : "dma1"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  unsigned channels() const { return channels_; }
  unsigned line() const { return line_; }
  // A stalled controller starts transfers and never finishes them (a
  // broken engine, for tests).
  void set_stalled(bool on) { stalled_ = on; }
  // Attaches a device FIFO at bus address addr (outside DRAM); up to four
  // ports, a second attach at the same address replaces the first.
  void attach_port(std::uint32_t addr, DmaPort* port);
  // Transfers finished (descriptors count one each), for tests.
  uint64_t completed() const { return completed_; }
  // Virtual time of a transfer: fixed start-up plus a rate in bytes per us.
  static Time transfer_time(uint32_t bytes) { return 2 + bytes / 64; }
  // A port asks for its transfer (DmaPort::dma_request).
  void port_requests(DmaPort* port);

 private:
  struct Channel {
    uint32_t control = 0, src = 0, dst = 0, status = 0, desc = 0;
    uint32_t cur_desc = 0;
    uint32_t d[6] = {};  // the descriptor as the engine loaded it when its transfer began
    EventId ev = 0;
    DmaPort* waiting = nullptr;  // the port whose request the transfer waits for
  };
  void start(unsigned ch);
  // Begins the channel's current transfer (single, or the descriptor
  // loaded; `loaded` false: the descriptor lay outside DRAM): its step
  // after the transfer's time, or a wait for the port's request.
  void begin(unsigned ch, bool loaded);
  void single_done(unsigned ch);
  void desc_step(unsigned ch);
  void finish(unsigned ch, uint32_t status);
  bool copy(uint32_t src, uint32_t dst, uint32_t n);
  void update_line();
  DmaPort* port_at(std::uint32_t addr) const;
  // The time of one descriptor or single transfer.
  Time step_time(std::uint32_t src, std::uint32_t dst, std::uint32_t bytes) const;
  // Loads the descriptor at addr into the channel; false outside DRAM.
  bool load_desc(Channel& c, uint32_t addr);

  Machine& m_;
  VicPair& vics_;
  unsigned index_;
  unsigned channels_;
  unsigned line_;
  std::array<Channel, kMaxChannels> ch_{};
  uint32_t pending_ = 0;
  uint64_t completed_ = 0;
  bool stalled_ = false;
  struct PortSlot {
    std::uint32_t addr = 0;
    DmaPort* port = nullptr;
  };
  std::array<PortSlot, 4> ports_{};
};

class Gdma : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_GDMA_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kQueueDepth = 8;

  explicit Gdma(Machine& m) : m_(m) {}
  bool map(Bus& bus) { return bus.map(kBase, kBlockSize, this); }

  const char* name() const override { return "gdma"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  // Operations completed and refused (queued beyond the depth or outside
  // DRAM), and a count of each type completed, for tests.
  uint64_t completed() const { return completed_; }
  uint64_t faults() const { return faults_; }
  uint64_t completed_of(unsigned type) const { return type < 3 ? by_type_[type] : 0; }
  void set_paused(bool p);  // holds the queue (tests of a full queue)

 private:
  struct Op {
    uint32_t type, src, src_pitch, src2, src2_pitch, dst, dst_pitch, width, height, param;
  };
  void kick();
  void run_one();
  bool execute(const Op& op);

  Machine& m_;
  std::array<uint32_t, 9> regs_{};
  std::deque<Op> queue_;
  EventId ev_ = 0;
  bool paused_ = false;
  uint64_t completed_ = 0;
  uint64_t faults_ = 0;
  std::array<uint64_t, 3> by_type_{};
};

}  // namespace sim
