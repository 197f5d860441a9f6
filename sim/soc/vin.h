// The video input's serial sensor receiver window (0x70110000, 0x100
// bytes, and its gate register at 0x70118000) and the video input's
// start-of-frame interrupt. The receiver keeps what is written; its lock
// status (0x98) reads the locked pattern of the programmed lane count
// (bits 9-10 of 0x04) while a sensor streams, 0 otherwise. The EIS offset
// words (0x30 x, 0x3c/0x40 y) are logged with the gate value they were
// written under. Start of frame comes from the sensor model: frame_start()
// pulses the interrupt line and records the time.
//
// The DSP model maps the same addresses in a full camcorder; the VIN
// window is for machines that carry the sensor path without the DSP.
#pragma once

#include "src/arch/soc_map.h"
#include <array>
#include <cstdint>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"

namespace sim {

class VicPair;

class VinBlock {
 public:
  static constexpr uint32_t kRxBase = SOC_PHYS(SOC_VIN_BASE);
  static constexpr uint32_t kGateBase = SOC_PHYS(SOC_VIN_GATE);
  static constexpr uint32_t kWindow = SOC_VIN_WINDOW;
  static constexpr unsigned kSofLine = SOC_VIN_SOF_IRQ;

  struct OffsetWrite {
    Time at;
    uint32_t offset;  // 0x30, 0x3c or 0x40
    uint32_t value;
    uint32_t gate;
  };

  explicit VinBlock(VicPair& vics) : vics_(vics), rx_(*this), gate_(*this) {}
  bool map(Bus& bus);

  void set_streaming(bool on) { streaming_ = on; }
  // A frame of the sensor starts (virtual time in ns).
  void frame_start(uint64_t at_ns);

  uint32_t rx(uint32_t offset) const { return regs_[(offset & 0xffu) / 4]; }
  uint32_t gate() const { return gate_value_; }
  const std::vector<uint64_t>& sof_ns() const { return sof_ns_; }
  const std::vector<OffsetWrite>& offset_writes() const { return offsets_; }

 private:
  struct Rx : RegisterBlock {
    explicit Rx(VinBlock& v) : v(v) {}
    const char* name() const override { return "vin-rx"; }
    bool read(uint32_t offset, unsigned width, uint32_t& value) override;
    bool write(uint32_t offset, unsigned width, uint32_t value) override;
    VinBlock& v;
  };
  struct Gate : RegisterBlock {
    explicit Gate(VinBlock& v) : v(v) {}
    const char* name() const override { return "vin-gate"; }
    bool read(uint32_t offset, unsigned width, uint32_t& value) override;
    bool write(uint32_t offset, unsigned width, uint32_t value) override;
    VinBlock& v;
  };

  VicPair& vics_;
  Rx rx_;
  Gate gate_;
  std::array<uint32_t, 64> regs_{};
  uint32_t gate_value_ = 0;
  bool streaming_ = false;
  std::vector<uint64_t> sof_ns_;
  std::vector<OffsetWrite> offsets_;
  Time now_ = 0;
};

}  // namespace sim
