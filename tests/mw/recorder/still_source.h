// A picture in memory for the still-from-memory tests: 640 x 480
// semi-planar 4:2:0 (or 4:2:2) YUV of smooth gradients (luma over x and y,
// Cb over x, Cr over y), written by the recorder's load function into the
// buffer it is given, and the check of a JPEG's luma against it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "src/arch/arch.h"
#include "tests/support/shell_out.h"

namespace stillsrc {

constexpr uint32_t kW = 640, kH = 480;
inline uint8_t luma(uint32_t x, uint32_t y) { return static_cast<uint8_t>(32 + (x + y) * 180 / (kW + kH)); }
inline uint8_t cb(uint32_t x) { return static_cast<uint8_t>(96 + x * 64 / kW); }
inline uint8_t cr(uint32_t y) { return static_cast<uint8_t>(160 - y * 64 / kH); }

inline bool g_422 = false;
// The loads asked for: {address, size}.
inline std::vector<std::pair<uint32_t, uint32_t>> g_loads;

inline uint32_t size() { return g_422 ? kW * kH * 2 : kW * kH * 3 / 2; }

// The recorder's load function: the picture at the uncached DRAM address.
inline int load(uint32_t addr, uint32_t n) {
  g_loads.emplace_back(addr, n);
  auto* p = static_cast<uint8_t*>(dram_ptr(addr));
  if (p == nullptr || n < size()) return -1;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) p[y * kW + x] = luma(x, y);
  uint8_t* uv = p + kW * kH;
  for (uint32_t y = 0; y < (g_422 ? kH : kH / 2); ++y)
    for (uint32_t x = 0; x < kW / 2; ++x) {
      uv[y * kW + 2 * x] = cb(2 * x);
      uv[y * kW + 2 * x + 1] = cr(g_422 ? y : 2 * y);
    }
  return 0;
}

// The largest difference between the JPEG's luma (djpeg's grey decode) and
// the picture's at a grid of sample points; -1 when it does not decode to
// 640 x 480.
inline int luma_error(const std::string& jpeg) {
  const std::string pgm = jpeg + ".pgm";
  int rc = 0;
  vtest::shell_out("djpeg -grayscale -pnm '" + jpeg + "' > '" + pgm + "'", &rc, vtest::Stderr::kKeep);
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, maxv = 0;
  in >> magic >> w >> h >> maxv;
  in.get();
  std::vector<uint8_t> y(size_t(w) * h);
  in.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(y.size()));
  const bool ok = rc == 0 && magic == "P5" && w == kW && h == kH && in.good();
  std::remove(pgm.c_str());
  if (!ok) return -1;
  int worst = 0;
  for (uint32_t r = 8; r < kH; r += 37)
    for (uint32_t x = 8; x < kW; x += 41)
      worst = std::max(worst, std::abs(int(y[size_t(r) * w + x]) - int(luma(x, r))));
  return worst;
}

}  // namespace stillsrc
