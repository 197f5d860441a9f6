// The Ethernet controller of the SoC's development boards: a 10/100 MAC
// (physical 0x6000e000) with its descriptor DMA engine (0x6000f000), its
// PHY on the management bus at address 1, and interrupt line 27. The
// camcorder's own board has no Ethernet (its system configuration says so);
// the block answers all the same, with no cable.
//
// MAC registers (32 bit, offsets from 0x6000e000):
//   0x000 configuration: bit 2 receiver enable, bit 3 transmitter enable
//   0x004 frame filter: bit 0 promiscuous, bit 4 pass all multicast
//         (otherwise only frames to the station address and broadcast pass)
//   0x010 PHY management address: bit 0 busy (write 1 to start), bit 1
//         write, bits 2-4 clock range, bits 6-10 register, bits 11-15 PHY
//   0x014 PHY management data
//   0x040 / 0x044 station address high (bytes 4-5) / low (bytes 0-3),
//         byte 0 in the low bits
// DMA registers (offsets from 0x6000f000):
//   0x000 bus mode: bit 0 software reset (reads 1 until done, every
//         register of both blocks back to reset)
//   0x004 / 0x008 transmit / receive poll demand (write anything)
//   0x00c / 0x010 receive / transmit descriptor list address
//   0x014 status (write 1 to clear): bit 0 transmit done, 2 transmit
//         buffer unavailable, 6 frame received, 7 receive buffer
//         unavailable, 13 fatal bus error, 15 abnormal and 16 normal
//         summary (read-only: any of their groups set)
//   0x018 operation mode: bit 1 start reception, bit 13 start transmission
//   0x01c interrupt enable (the status bits); line 27 is high while an
//         enabled status bit is set
//   0x048 / 0x04c current transmit / receive descriptor (read-only)
//
// Descriptors (16 bytes in DRAM, little-endian words): status (bit 31 owned
// by the DMA; receive: bits 16-29 frame length with the 4-byte frame check
// sequence, bit 9 first and bit 8 last descriptor of the frame), control
// (bits 0-10 buffer size or, transmit, frame length; bit 24 chained, bit 25
// end of ring; transmit: bit 31 interrupt on completion, 30 last, 29 first
// segment), buffer address, next descriptor. A received frame longer than
// one buffer fills as many descriptors as it needs. A descriptor outside
// DRAM stops its process with a fatal bus error.
//
// The wire: frames sent leave on the cable (to whatever is attached: a tap
// device, a test's peer) after their time on a 100 Mbit/s line, shorter ones
// padded to 60 bytes; frames from the cable are padded the same way and get
// their frame check sequence. The PHY reports the link and a completed
// auto-negotiation while a cable is attached.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;
class VicPair;

class EthMac : public RegisterBlock {
 public:
  static constexpr std::uint32_t kBase = SOC_PHYS(SOC_ETH_BASE);
  static constexpr std::uint32_t kBlockSize = 2 * SOC_BLOCK_SIZE;  // the MAC, then the DMA engine
  static constexpr unsigned kLine = SOC_ETH_IRQ;
  static constexpr unsigned kPhyAddress = 1;

  using Wire = std::function<void(const std::vector<std::uint8_t>&)>;

  EthMac(Machine& m, VicPair& vics);
  bool map(Bus& bus);

  const char* name() const override { return "eth"; }
  bool read(std::uint32_t offset, unsigned width, std::uint32_t& value) override;
  bool write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  void reset() override;
  bool read_awaits_event(std::uint32_t offset) const override;

  // ---- the cable ----
  // Where the frames sent go (nullptr: nowhere); attaching one plugs the
  // cable (link up), detaching pulls it.
  void attach(Wire w);
  bool linked() const { return static_cast<bool>(wire_); }
  // A frame from the cable (destination first, no frame check sequence):
  // true when it reached a receive descriptor.
  bool receive(const std::vector<std::uint8_t>& frame);

  // What happened on the cable and in the engine, for tests.
  struct Counts {
    std::uint64_t sent = 0, received = 0, filtered = 0, no_descriptor = 0, stopped = 0;
  };
  const Counts& counts() const { return counts_; }
  std::array<std::uint8_t, 6> station_address() const;

 private:
  void soft_reset();
  void update_irq();
  void raise(std::uint32_t bits);
  std::uint32_t status() const;
  void mii_start(std::uint32_t value);
  void tx_kick();
  void tx_step();
  // Descriptor words at a bus address (nullptr outside DRAM).
  std::uint32_t* desc(std::uint32_t addr) const;
  std::uint32_t next_desc(std::uint32_t addr, std::uint32_t base, const std::uint32_t* d) const;

  Machine& m_;
  VicPair& vics_;
  Wire wire_;
  Counts counts_;
  // MAC
  std::uint32_t config_ = 0, filter_ = 0, mii_addr_ = 0, mii_data_ = 0, addr_hi_ = 0xffffu, addr_lo_ = 0xffffffffu;
  std::array<std::uint16_t, 32> phy_{};
  EventId mii_event_ = 0;
  // DMA
  std::uint32_t bus_mode_ = 0, rx_list_ = 0, tx_list_ = 0, status_ = 0, op_mode_ = 0, ien_ = 0;
  std::uint32_t tx_cur_ = 0, rx_cur_ = 0;
  bool tx_running_ = false, rx_suspended_ = false;
  EventId reset_event_ = 0, tx_event_ = 0;
  std::uint32_t epoch_ = 0;
};

}  // namespace sim
