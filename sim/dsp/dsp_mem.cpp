/*
 * Turns masked DSP addresses into host pointers within the DRAM arena and does the little-endian
 * loads, stores and bulk copies through them. Each access goes through ptr(), which checks the
 * whole range first and counts a failure once, so the other methods only test for null.
 */
#include "sim/dsp/dsp_mem.h"

#include <cstring>

#include "sim/core/dram.h"

namespace dsp {

bool DspMem::valid(uint32_t addr, std::size_t len) const {
  // The 64-bit offset keeps the sum from wrapping at 32 bits. Four bytes at 0xc7fffffe give
  // 0x07fffffe + 4 = 0x08000002, past the arena's end at 0x08000000, so no byte of them is
  // touched.
  const uint64_t off = dsp_addr(addr);
  if (len == 0) len = 1;
  return off + len <= sim::Dram::kSize;
}

uint8_t* DspMem::ptr(uint32_t addr, std::size_t len) {
  if (!valid(addr, len)) {
    ++bad_;
    return nullptr;
  }
  return dram_.data() + dsp_addr(addr);
}

uint32_t DspMem::rd32(uint32_t addr) {
  const uint8_t* p = ptr(addr, 4);
  return p ? le32(p) : 0;
}
uint16_t DspMem::rd16(uint32_t addr) {
  const uint8_t* p = ptr(addr, 2);
  return p ? le16(p) : 0;
}
uint8_t DspMem::rd8(uint32_t addr) {
  const uint8_t* p = ptr(addr, 1);
  return p ? *p : 0;
}
void DspMem::wr32(uint32_t addr, uint32_t v) {
  if (uint8_t* p = ptr(addr, 4)) put_le32(p, v);
}
void DspMem::wr16(uint32_t addr, uint16_t v) {
  if (uint8_t* p = ptr(addr, 2)) put_le16(p, v);
}
void DspMem::wr8(uint32_t addr, uint8_t v) {
  if (uint8_t* p = ptr(addr, 1)) *p = v;
}
bool DspMem::read(uint32_t addr, void* out, std::size_t len) {
  const uint8_t* p = ptr(addr, len);
  if (!p) return false;
  std::memcpy(out, p, len);
  return true;
}
bool DspMem::write(uint32_t addr, const void* in, std::size_t len) {
  uint8_t* p = ptr(addr, len);
  if (!p) return false;
  std::memcpy(p, in, len);
  return true;
}
bool DspMem::fill(uint32_t addr, uint8_t value, std::size_t len) {
  uint8_t* p = ptr(addr, len);
  if (!p) return false;
  std::memset(p, value, len);
  return true;
}

}  // namespace dsp

namespace dsp {

bits_info_t DspMem::desc(uint32_t addr) {
  bits_info_t b{};
  b.frame_num = rd32(addr + 0);
  b.pts = rd32(addr + 4);
  b.start = rd32(addr + 8);
  b.info = rd32(addr + 12);
  b.stream = rd32(addr + 16);
  b.pjpeg_addr = rd32(addr + 20);
  b.pjpeg_len = rd32(addr + 24);
  b.check = rd32(addr + 28);
  return b;
}

void DspMem::put_desc(uint32_t addr, const bits_info_t& b) {
  // Each word is checked on its own, so a descriptor across the arena's end is stored in part and
  // counted once per word outside.
  wr32(addr + 0, b.frame_num);
  wr32(addr + 4, b.pts);
  wr32(addr + 8, b.start);
  wr32(addr + 16, b.stream);
  wr32(addr + 20, b.pjpeg_addr);
  wr32(addr + 24, b.pjpeg_len);
  wr32(addr + 28, b.check);
  wr32(addr + 12, b.info);
}

}  // namespace dsp
