// The sensor's defects and the DSP's bad-pixel correction (see
// fpn_defects.h).
#include "sim/dsp/fpn_defects.h"

#include <cstring>

#include "sim/dsp/dsp.h"

namespace dsp {

namespace {

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

SensorDefects make_defects() {
  SensorDefects s;
  // Seeded places inside the middle 70 % of the field, apart from each
  // other and from the bad column.
  uint64_t k = 88;
  s.column_u = 0.37;
  while (s.hot.size() < 6) {
    const double u = 0.15 + 0.7 * double(mix(++k) % 10000) / 10000.0;
    const double v = 0.15 + 0.7 * double(mix(++k) % 10000) / 10000.0;
    bool apart = u - s.column_u > 0.03 || s.column_u - u > 0.03;
    for (const SensorDefects::Hot& h : s.hot)
      if ((h.u - u) * (h.u - u) + (h.v - v) * (h.v - v) < 0.01) apart = false;
    if (apart) s.hot.push_back({u, v});
  }
  return s;
}

// The active map of the last FPN command.
struct Map {
  const uint8_t* p = nullptr;
  uint32_t cols = 0, rows = 0, pitch = 0, bits = 1;
  bool marked(double u, double v) const {
    if (p == nullptr) return false;
    const uint32_t x = SensorDefects::at(u, cols), y = SensorDefects::at(v, rows);
    const uint64_t bit = uint64_t(y) * pitch * 8 + uint64_t(x) * bits;
    const uint32_t val = (p[bit / 8] >> (bit % 8)) & ((1u << bits) - 1u);
    return bits == 1 ? val != 0 : val == 0xfu;
  }
};

Map map_of(Dsp& d) {
  Map m;
  const uint8_t* b = d.last_block(0x2106);
  if (b == nullptr) return m;
  auto rd32 = [&](unsigned o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
  };
  const uint32_t mode = rd32(4);
  if (mode != 2 && mode != 3) return m;
  m.rows = rd32(16);
  m.cols = uint32_t(b[20]) | uint32_t(b[21]) << 8;
  m.pitch = uint32_t(b[22]) | uint32_t(b[23]) << 8;
  m.bits = mode == 2 ? 4 : 1;
  const uint32_t addr = d.mem().dsp_addr(rd32(24));
  const uint64_t need = uint64_t(m.pitch) * m.rows;
  if (m.cols == 0 || m.rows == 0 || uint64_t(m.cols) * m.bits > uint64_t(m.pitch) * 8 || need == 0 ||
      !d.mem().valid(addr, size_t(need)))
    return m;
  m.p = d.mem().ptr(addr, size_t(need));
  return m;
}

void draw(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, uint8_t* y, uint32_t pitch) {
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      y[size_t(r) * pitch + c] = uint8_t(15 + mix(frame << 32 ^ (uint64_t(r) << 16) ^ c) % 3);
  const SensorDefects& s = sensor_defects();
  const Map m = map_of(d);
  for (const SensorDefects::Hot& hp : s.hot)
    if (!m.marked(hp.u, hp.v)) y[size_t(SensorDefects::at(hp.v, h)) * pitch + SensorDefects::at(hp.u, w)] = 235;
  const uint32_t col = SensorDefects::at(s.column_u, w);
  for (uint32_t r = 0; r < h; ++r) {
    if (m.marked(s.column_u, (double(r) + 0.5) / double(h))) continue;
    y[size_t(r) * pitch + col] = uint8_t(16 + mix(frame * 7919 + r) % 61);
  }
}

}  // namespace

const SensorDefects& sensor_defects() {
  static const SensorDefects s = make_defects();
  return s;
}

bool fpn_marked(Dsp& d, double u, double v) { return map_of(d).marked(u, v); }

void render_dark(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, std::vector<uint8_t>& out) {
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  out.assign(size_t(w) * h + 2 * cw * ch, 128);
  draw(d, w, h, frame, out.data(), w);
}

void render_dark_nv12(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, uint8_t* y, uint8_t* uv, uint32_t pitch) {
  draw(d, w, h, frame, y, pitch);
  for (uint32_t r = 0; r < (h + 1) / 2; ++r) std::memset(uv + size_t(r) * pitch, 128, w + (w & 1u));
}

}  // namespace dsp
