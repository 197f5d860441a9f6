// The sensor's defects and the DSP's bad-pixel correction (see
// fpn_defects.h).
#include "sim/dsp/fpn_defects.h"

#include <cstring>

#include "sim/dsp/dsp.h"

namespace dsp {

namespace {

// A splitmix64 step with no stored state: the same input gives the same output, so defect places
// and noise can be reproduced from their seeds. The added constant keeps an input of 0 from giving
// 0.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

SensorDefects make_defects() {
  SensorDefects s;
  // Seeded places in the part of the array every readout of a photograph,
  // a movie or a calibration covers (columns 400-2199, rows 460-1479),
  // apart from each other and from the bad column.
  uint64_t k = 88;
  s.column = 1030;
  while (s.hot.size() < 6) {
    const uint32_t x = 400 + uint32_t(mix(++k) % 1800);
    const uint32_t y = 460 + uint32_t(mix(++k) % 1020);
    // Columns 970 to 1090 are refused. A refused candidate has still advanced k, so changing any
    // limit here moves the places that follow.
    bool apart = x > s.column + 60 || x + 60 < s.column;
    for (const SensorDefects::Hot& h : s.hot) {
      // Signed 64-bit differences, since unsigned ones would wrap when the new place lies right of
      // or below the old one.
      const int64_t dx = int64_t(h.x) - x, dy = int64_t(h.y) - y;
      if (dx * dx + dy * dy < 200 * 200) apart = false;
    }
    if (apart) s.hot.push_back({x, y});
  }
  return s;
}

// The active map of the last FPN command.
struct Map {
  const uint8_t* p = nullptr;
  uint32_t cols = 0, rows = 0, pitch = 0, bits = 1;
  // u and v are fractions of the picture, so a map of another size than the picture can be looked
  // up. Entries are packed from the low bit up: with 4 bits, pitch 8, x 3 and y 1, the bit is 76,
  // the high half of byte 9. A 4-bit entry marks a pixel only when it is 15.
  bool marked(double u, double v) const {
    if (p == nullptr) return false;
    const uint32_t x = SensorDefects::at(u, cols), y = SensorDefects::at(v, rows);
    const uint64_t bit = uint64_t(y) * pitch * 8 + uint64_t(x) * bits;
    const uint32_t val = (p[bit / 8] >> (bit % 8)) & ((1u << bits) - 1u);
    return bits == 1 ? val != 0 : val == 0xfu;
  }
};

// p is set last, after the checks, so a map refused half way still marks nothing even though its
// sizes are filled in.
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
  // A row must fit in its pitch: 1000 columns of 4 bits need 500 bytes.
  if (m.cols == 0 || m.rows == 0 || uint64_t(m.cols) * m.bits > uint64_t(m.pitch) * 8 || need == 0 ||
      !d.mem().valid(addr, size_t(need)))
    return m;
  m.p = d.mem().ptr(addr, size_t(need));
  return m;
}

// Luma only, in layers: background of 15 to 17, hot pixels, then the column over them. A marked
// defect is simply not drawn and keeps the background.
void draw(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, uint8_t* y, uint32_t pitch) {
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c)
      y[size_t(r) * pitch + c] = uint8_t(15 + mix(frame << 32 ^ (uint64_t(r) << 16) ^ c) % 3);
  if (w == 0 || h == 0) return;
  const SensorDefects& s = sensor_defects();
  const ArrayWindow win = array_window(d);
  const Map m = map_of(d);
  double u = 0, v = 0;
  for (const SensorDefects::Hot& hp : s.hot)
    if (win.place(hp.x, hp.y, u, v) && !m.marked(u, v))
      y[size_t(SensorDefects::at(v, h)) * pitch + SensorDefects::at(u, w)] = 235;
  if (!win.place(s.column, win.y, u, v)) return;
  const uint32_t col = SensorDefects::at(u, w);
  for (uint32_t r = 0; r < h; ++r) {
    // Tested row by row at the row's centre, so a map can correct just part of the column.
    if (m.marked(u, (double(r) + 0.5) / double(h))) continue;
    y[size_t(r) * pitch + col] = uint8_t(16 + mix(frame * 7919 + r) % 61);
  }
}

}  // namespace

const SensorDefects& sensor_defects() {
  static const SensorDefects s = make_defects();
  return s;
}

// Gives the centre of the binned pixel as a fraction: with x 0, bin 2 and 960 columns, array
// column 1030 is pixel 515, u = 515.5 / 960. u and v are left untouched on false.
bool ArrayWindow::place(uint32_t ax, uint32_t ay, double& u, double& v) const {
  if (ax < x || ay < y || cols == 0 || rows == 0 || bin == 0) return false;
  const uint32_t c = (ax - x) / bin, r = (ay - y) / bin;
  if (c >= cols || r >= rows) return false;
  u = (double(c) + 0.5) / double(cols);
  v = (double(r) + 0.5) / double(rows);
  return true;
}

ArrayWindow array_window(Dsp& d) {
  ArrayWindow w;
  Dsp::SensorReadout ro;
  if (!d.sensor_readout(ro) || ro.width == 0 || ro.height == 0 || ro.bin == 0) return w;
  // The capture window of the last 0x2100 (start v, start h, end v, end
  // h at bytes 38-44 of the block), inside the sensor's output; the whole
  // output without one.
  uint32_t x0 = 0, y0 = 0, x1 = ro.width - 1, y1 = ro.height - 1;
  if (const uint8_t* b = d.last_block(0x2100)) {
    auto rd16 = [&](unsigned o) { return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8; };
    const uint32_t sv = rd16(38), sh = rd16(40), ev = rd16(42), eh = rd16(44);
    // Ends are inclusive. With a width of 1920, start 100 and end 2000 give x1 = 1919 and 1820
    // columns.
    if (eh > sh && ev > sv && sh < ro.width && sv < ro.height) {
      x0 = sh;
      y0 = sv;
      x1 = eh < ro.width ? eh : ro.width - 1;
      y1 = ev < ro.height ? ev : ro.height - 1;
    }
  }
  // Capture coordinates count binned pixels, hence the scaling to array pixels.
  w.x = ro.x + x0 * ro.bin;
  w.y = ro.y + y0 * ro.bin;
  w.cols = x1 - x0 + 1;
  w.rows = y1 - y0 + 1;
  w.bin = ro.bin;
  return w;
}

bool fpn_marked(Dsp& d, double u, double v) { return map_of(d).marked(u, v); }

void render_dark(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, std::vector<uint8_t>& out) {
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  out.assign(size_t(w) * h + 2 * cw * ch, 128);
  draw(d, w, h, frame, out.data(), w);
}

// An odd width rounds up to whole UV pairs: 5 pixels take 6 chroma bytes, which pitch must hold.
void render_dark_nv12(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, uint8_t* y, uint8_t* uv, uint32_t pitch) {
  draw(d, w, h, frame, y, pitch);
  for (uint32_t r = 0; r < (h + 1) / 2; ++r) std::memset(uv + size_t(r) * pitch, 128, w + (w & 1u));
}

}  // namespace dsp
