// A semi-planar picture seen through a rotation, sampled bilinearly: the
// photo unit's outputs, the multi-scene pages and the DRAM-to-DRAM rescale.
#pragma once

#include <algorithm>
#include <cstdint>

namespace dsp {

// A semi-planar picture read in place: Y plane and interleaved CbCr plane
// (a CbCr row per luma row when c422, else per two), seen through a
// rotation (0 none, 1 a quarter turn clockwise, 2 counter-clockwise, 3 a
// half turn, 4 mirrored).
struct View {
  const uint8_t* y;
  const uint8_t* uv;
  uint32_t pitch, w, h;
  bool c422;
  uint8_t rot = 0;

  uint32_t rw() const { return rot == 1 || rot == 2 ? h : w; }
  uint32_t rh() const { return rot == 1 || rot == 2 ? w : h; }
  // Rotated 16.16 coordinates to the picture's own.
  void map(int64_t rx, int64_t ry, int64_t& x, int64_t& y) const {
    const int64_t wm = int64_t(w - 1) << 16, hm = int64_t(h - 1) << 16;
    switch (rot) {
      case 1: x = ry, y = hm - rx; break;
      case 2: x = wm - ry, y = rx; break;
      case 3: x = wm - rx, y = hm - ry; break;
      case 4: x = wm - rx, y = ry; break;
      default: x = rx, y = ry; break;
    }
    x = std::clamp<int64_t>(x, 0, wm);
    y = std::clamp<int64_t>(y, 0, hm);
  }
  uint8_t luma(int64_t rx, int64_t ry) const {
    int64_t x, y0;
    map(rx, ry, x, y0);
    const uint32_t xi = uint32_t(x >> 16), yi = uint32_t(y0 >> 16);
    const uint32_t fx = uint32_t(x & 0xffff), fy = uint32_t(y0 & 0xffff);
    const uint32_t x1 = std::min(xi + 1, w - 1), y1 = std::min(yi + 1, h - 1);
    const uint8_t* r0 = y + size_t(yi) * pitch;
    const uint8_t* r1 = y + size_t(y1) * pitch;
    const uint64_t top = uint64_t(r0[xi]) * (65536 - fx) + uint64_t(r0[x1]) * fx;
    const uint64_t bot = uint64_t(r1[xi]) * (65536 - fx) + uint64_t(r1[x1]) * fx;
    return uint8_t((top * (65536 - fy) + bot * fy + (uint64_t(1) << 31)) >> 32);
  }
  void chroma(int64_t rx, int64_t ry, uint8_t& cb, uint8_t& cr) const {
    int64_t x, y0;
    map(rx, ry, x, y0);
    const uint32_t xi = uint32_t((x + 32768) >> 16), yi = uint32_t((y0 + 32768) >> 16);
    const uint32_t row = c422 ? yi : yi / 2;
    const uint8_t* p = uv + size_t(row) * pitch + (std::min(xi, w - 1) & ~1u);
    cb = p[0];
    cr = p[1];
  }
};

}  // namespace dsp
