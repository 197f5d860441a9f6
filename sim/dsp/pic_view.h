// A semi-planar picture seen through a rotation, sampled bilinearly: the
// photo unit's outputs, the multi-scene pages and the DRAM-to-DRAM rescale.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/dsp/dsp_mem.h"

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

// A warp table: signed 16-bit displacements (4 fractional bits, output
// pixels) on a regular grid of (columns - 1 = grid_array_width) x (rows - 1
// = grid_array_height) cells, 2^(4 + spacing exponent) pixels apart, rows
// packed one after the other (little-endian). The displacement at a pixel
// is the grid's bilinear interpolation (clamped to the grid), each step
// rounding toward zero; empty (no address or no grid) displaces nothing.
struct WarpGrid {
  std::vector<int16_t> e;
  uint32_t cols = 0, rows = 0, xs = 4, ys = 4;  // spacings as shifts

  bool empty() const { return e.empty(); }
  // Entries from little-endian bytes (cols * rows * 2 of them).
  void load(const uint8_t* b, uint32_t width_m1, uint32_t height_m1, uint8_t xexp, uint8_t yexp) {
    cols = width_m1 + 1;
    rows = height_m1 + 1;
    xs = 4u + std::min<uint32_t>(xexp, 8);
    ys = 4u + std::min<uint32_t>(yexp, 8);
    e.resize(size_t(cols) * rows);
    for (size_t i = 0; i < e.size(); ++i) e[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
  }
  static int32_t lerp(int32_t a, int32_t b, int32_t f, uint32_t shift) {
    const int64_t p = int64_t(b - a) * f;
    return a + int32_t(p < 0 ? -((-p) >> shift) : p >> shift);
  }
  // Displacement in 1/16 pixels at pixel (x, y).
  int32_t at(int64_t x, int64_t y) const {
    if (e.empty()) return 0;
    x = std::clamp<int64_t>(x, 0, int64_t(cols - 1) << xs);
    y = std::clamp<int64_t>(y, 0, int64_t(rows - 1) << ys);
    const uint32_t c = uint32_t(x >> xs), r = uint32_t(y >> ys);
    const int32_t fx = int32_t(x - (int64_t(c) << xs)), fy = int32_t(y - (int64_t(r) << ys));
    const uint32_t c1 = std::min(c + 1, cols - 1), r1 = std::min(r + 1, rows - 1);
    auto E = [&](uint32_t rr, uint32_t cc) { return int32_t(e[size_t(rr) * cols + cc]); };
    const int32_t top = lerp(E(r, c), E(r, c1), fx, xs), bot = lerp(E(r1, c), E(r1, c1), fx, xs);
    return lerp(top, bot, fy, ys);
  }
};

// Reads a warp table at a DRAM address (any form); false (grid left empty)
// when the address is 0 or the table lies outside DRAM.
inline bool read_warp(DspMem& m, uint32_t addr, uint8_t width_m1, uint8_t height_m1, uint8_t xexp, uint8_t yexp,
                      WarpGrid& g) {
  g = WarpGrid{};
  if (!addr) return false;
  const size_t n = size_t(width_m1 + 1) * (height_m1 + 1) * 2;
  std::vector<uint8_t> b(n);
  if (!m.read(DspMem::dsp_addr(addr), b.data(), n)) return false;
  g.load(b.data(), width_m1, height_m1, xexp, yexp);
  return true;
}

}  // namespace dsp
