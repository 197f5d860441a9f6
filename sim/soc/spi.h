// The SoC's synchronous serial ports: masters 0 (0x70002000) and 1
// (0x7000f000) with eight chip selects each, and the slave port 128
// (0x7001e000, interrupt line 26) clocked by an outside master.
//
// Registers (byte offsets, 32-bit, the same on all ports):
//   0x00 control 0   (cfs << 12) | (tmod << 8) | (cpol << 7) | (cpha << 6) |
//                    (frf << 4) | dfs; tmod 0 transmit+receive, 1 transmit
//                    only, 2 receive only; frf 0 Motorola, 1 TI, 2 Microwire
//   0x04 control 1   receive-only frame count - 1
//   0x08 enable      1 on; 0 stops the port and empties both FIFOs
//   0x0c Microwire   (handshake << 2) | (direction << 1) | sequential
//   0x10 slave sel   bit n selects chip select n (masters)
//   0x14 baud div    SSI clock divider; 0 stops the serial clock
//   0x18 / 0x1c      transmit / receive FIFO thresholds
//   0x20 / 0x24      transmit / receive FIFO levels (read-only)
//   0x28 status      bit 0 busy, 1 transmit FIFO not full, 2 transmit FIFO
//                    empty, 3 receive FIFO not empty, 4 receive FIFO full
//   0x2c int mask    0x30 int status (raw & mask): bit 0 transmit FIFO at or
//                    below its threshold, 1 transmit overflow, 2 receive
//                    underflow, 3 receive overflow, 4 receive FIFO above its
//                    threshold; 0x34 raw status; 0x48 read clears bits 1-3
//   0x60 data        write: into the transmit FIFO (overflow when full);
//                    read: from the receive FIFO (underflow when empty)
// The FIFOs hold 16 frames.
//
// A master moves one frame per (dfs + 1) x divider / SSI clock of virtual
// time while it is enabled, a chip select is set and the divider is not 0:
//   tmod 0: each transmit frame is exchanged with the selected device and
//           its answer goes to the receive FIFO;
//   tmod 1: the answers are dropped;
//   tmod 2: a write to the data register starts control 1 + 1 frames of
//           zeros out, answers in.
// Microwire (frf 2): with the direction bit set every transmit frame is a
// data frame out; with it clear every transmit frame is a control word
// (cfs + 1 bits) followed by one data frame in, or, with the sequential
// bit, by control 1 + 1 data frames in. A receive FIFO that is full drops
// the frame (receive overflow).
//
// The slave port: an outside master clocks frames with master_transfer();
// each frame takes the port's next transmit word (0 and nothing counted
// when empty; nothing taken in receive-only mode) and puts the master's
// word into the receive FIFO (not in transmit-only mode). Its interrupt
// line is high while (raw status & mask) is not 0 and the port is enabled.
#pragma once

#include "src/arch/soc_map.h"
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class Machine;
class VicPair;

// How a frame travels, as the device sees it.
struct SpiFormat {
  unsigned frf = 0;  // 0 Motorola, 1 TI, 2 Microwire
  unsigned cpol = 0;
  unsigned cpha = 0;
  unsigned bits = 8;     // frame width
  bool control = false;  // a Microwire control word
  bool handshake = false;
  bool sequential = false;
};

class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  virtual void select(bool on) { (void)on; }
  // One frame: the master's word out, the device's word back.
  virtual uint16_t exchange(uint16_t mosi, const SpiFormat& fmt) = 0;
};

class SpiPort : public RegisterBlock {
 public:
  static constexpr uint32_t kBase0 = SOC_PHYS(SOC_SPI0_BASE);
  static constexpr uint32_t kBase1 = SOC_PHYS(SOC_SPI1_BASE);
  static constexpr uint32_t kBaseSlave = SOC_PHYS(SOC_SPI_SLAVE_BASE);
  static constexpr uint32_t kBlockSize = SOC_BLOCK_SIZE;
  static constexpr unsigned kSlaveLine = 26;
  static constexpr unsigned kFifo = 16;

  // line < 0: no interrupt line (the masters).
  SpiPort(Machine& m, VicPair& vics, const char* name, bool slave, int line, uint32_t ssi_hz);

  const char* name() const override { return name_; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override;

  void attach(unsigned cs, SpiDevice& dev) { devices_[cs & 7u] = &dev; }
  // Master: chip select cs is driven (selected while a frame may move).
  bool cs_active(unsigned cs) const { return enable_ && (ser_ & (1u << (cs & 7u))) != 0; }
  void set_ssi_hz(uint32_t hz) { ssi_hz_ = hz; }

  // Slave port: an outside master clocks these frames, one per `frame_us`
  // from now; its received words (the port's answers) are collected.
  void master_transfer(const std::vector<uint16_t>& mosi, Time frame_us);
  // Slave port: one frame clocked now by a master wired to it; the port's
  // answer.
  uint16_t slave_exchange(uint16_t mosi);
  const std::vector<uint16_t>& master_received() const { return master_rx_; }

  uint32_t divider() const { return baud_; }
  uint32_t ctrl0() const { return ctrl0_; }
  uint32_t slave_select() const { return ser_; }
  bool enabled() const { return enable_ != 0; }
  uint32_t raw_status() const;
  // Frames moved since power-on.
  unsigned frames() const { return frames_; }
  // Status register reads (a polling driver's cost).
  unsigned status_reads() const { return status_reads_; }

 private:
  SpiFormat format(bool control) const;
  unsigned tmod() const { return (ctrl0_ >> 8) & 3u; }
  unsigned frf() const { return (ctrl0_ >> 4) & 3u; }
  bool can_clock() const;
  void kick();  // starts the next frame when one is due
  void frame_done();
  SpiDevice* selected() const;
  uint16_t exchange(uint16_t mosi, bool control);
  void push_rx(uint16_t v);
  void update_line();
  uint16_t slave_frame(uint16_t mosi);

  Machine& m_;
  VicPair& vics_;
  const char* name_;
  bool slave_;
  int line_;
  uint32_t ssi_hz_;
  SpiDevice* devices_[8] = {};
  uint32_t ctrl0_ = 0, ctrl1_ = 0, enable_ = 0, mwcr_ = 0, ser_ = 0, baud_ = 0;
  uint32_t txftlr_ = 0, rxftlr_ = 0, imr_ = 0, risr_ = 0;
  std::deque<uint16_t> tx_, rx_;
  unsigned rx_only_left_ = 0;  // receive-only frames still to clock
  unsigned mw_data_left_ = 0;  // Microwire data frames in after a control word
  bool busy_ = false;
  EventId pending_ = 0;
  uint64_t epoch_ = 0;
  unsigned frames_ = 0;
  unsigned status_reads_ = 0;
  std::vector<uint16_t> master_rx_;
  SpiDevice* last_selected_ = nullptr;
};

// The select-code register (0x70001000), the auxiliary bits (0x70001010)
// and the chip-select polarity registers of masters 0 (0x70001014) and 1
// (0x70001018; bit n set: chip select n active high) beside the ports:
// stored and read back.
class SpiAux : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = SOC_PHYS(SOC_SPI_AUX_BASE);
  static constexpr uint32_t kSize = SOC_SPI_AUX_SIZE;
  const char* name() const override { return "spi_aux"; }
  bool read(uint32_t offset, unsigned width, uint32_t& value) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void reset() override {
    select_code = aux = 0;
    cs_polarity[0] = cs_polarity[1] = 0;
    writes_select = 0;
  }
  uint32_t select_code = 0;
  uint32_t aux = 0;
  uint32_t cs_polarity[2] = {0, 0};
  unsigned writes_select = 0;
};

// A master's chip select wired to the slave port of the same board: each
// frame the master clocks is a frame of the slave port.
class SpiSlaveWire : public SpiDevice {
 public:
  explicit SpiSlaveWire(SpiPort& slave) : slave_(slave) {}
  uint16_t exchange(uint16_t mosi, const SpiFormat&) override { return slave_.slave_exchange(mosi); }

 private:
  SpiPort& slave_;
};

// The three ports and the auxiliary block, mapped and owned by the machine.
struct SpiPorts {
  SpiPort* master[2] = {nullptr, nullptr};
  SpiPort* slave = nullptr;
  SpiAux* aux = nullptr;
  SpiPorts(Machine& m, VicPair& vics, uint32_t ssi_hz = 13'500'000u);
  // The level of a master's chip-select pin: low while selected unless its
  // polarity bit makes it active high.
  bool cs_pin_high(unsigned port, unsigned cs) const {
    const bool active_high = (aux->cs_polarity[port & 1u] >> (cs & 7u)) & 1u;
    return master[port & 1u]->cs_active(cs) == active_high;
  }
};

}  // namespace sim
