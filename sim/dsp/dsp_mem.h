// The DSP's view of DRAM: every address it is given is masked with
// 0x1fffffff (cached 0xc..., uncached and DSP forms all work) and read or
// written little-endian in the 128 MiB arena. Accesses that leave the arena
// are skipped and counted ("bad addresses"); reads of them give 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/mwcore/mw_frame.h"

namespace sim {
class Dram;
}

namespace dsp {

class DspMem {
 public:
  explicit DspMem(sim::Dram& dram) : dram_(dram) {}

  // DSP form of an address (what the model writes into shared records).
  static uint32_t dsp_addr(uint32_t any) { return any & 0x1fffffffu; }
  // Cached ARM form (what the firmware turns DSP addresses into).
  static uint32_t arm_addr(uint32_t dsp) { return 0xc0000000u | (dsp & 0x1fffffffu); }

  // Host pointer of [addr, addr + len) or nullptr (counted) when it leaves
  // the arena. len 0 is treated as 1.
  uint8_t* ptr(uint32_t addr, std::size_t len);
  bool valid(uint32_t addr, std::size_t len) const;

  uint32_t rd32(uint32_t addr);
  uint16_t rd16(uint32_t addr);
  uint8_t rd8(uint32_t addr);
  void wr32(uint32_t addr, uint32_t v);
  void wr16(uint32_t addr, uint16_t v);
  void wr8(uint32_t addr, uint8_t v);
  // Bulk copies; false (nothing done, counted) when a range leaves the arena.
  bool read(uint32_t addr, void* out, std::size_t len);
  bool write(uint32_t addr, const void* in, std::size_t len);
  bool fill(uint32_t addr, uint8_t value, std::size_t len);
  // A frame descriptor of an IAV descriptor ring: read whole, and written
  // with its info word (the size the ARM side polls) last.
  bits_info_t desc(uint32_t addr);
  void put_desc(uint32_t addr, const bits_info_t& b);

  uint64_t bad_addresses() const { return bad_; }

 private:
  sim::Dram& dram_;
  uint64_t bad_ = 0;
};

// Little-endian field helpers over host byte arrays (command blocks,
// records copied out of DRAM).
inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void put_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void put_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace dsp
