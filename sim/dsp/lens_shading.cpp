// The lens fall-off and the vignette compensation (see lens_shading.h).
#include "sim/dsp/lens_shading.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/dsp/dsp.h"

namespace dsp {

namespace {

// Models the lens's corner fall-off on a flat grey picture and the gain tables that compensate it.
// A command fills VignetteGains with tables copied from DSP memory, render_flat multiplies each
// pixel's light by the interpolated gain, and FlatField keeps the last result. The version counter
// ties them together: each command taken raises it, which tells FlatField that an enabled
// compensation may have changed.
constexpr unsigned kSide = 33;
// The weights add up to 256, so equal gains in the four channels pass through unchanged.
constexpr uint32_t kLumaWeight[4] = {77, 75, 75, 29};  // R, Gr, Gb, B over 256

}  // namespace

void VignetteGains::take(Dsp& d, const Cmd& c) {
  const auto f = DSP_FIELDS(c, vignette_compensation);
  ++version;
  enable = f.enable != 0;
  shift = uint8_t(f.gain_shift & 3u);
  const uint32_t addr[4] = {f.tile_gain_addr_red, f.tile_gain_addr_green_even, f.tile_gain_addr_green_odd,
                            f.tile_gain_addr_blue};
  for (unsigned i = 0; i < 4; ++i) {
    std::vector<uint16_t>& t = table[i];
    t.assign(kSide * kSide, 0);
    if (!enable) continue;
    uint8_t raw[kSide * kSide * 2];
    // One unreadable table turns the whole compensation off. The loop then only zeroes the tables
    // that remain, so the bad field is counted once per command.
    if (addr[i] == 0 || !d.mem().read(addr[i], raw, sizeof raw)) {
      ++d.mutable_counters().bad_fields;
      enable = false;
      continue;
    }
    for (unsigned k = 0; k < kSide * kSide; ++k) t[k] = uint16_t(raw[2 * k] | raw[2 * k + 1] << 8);
  }
}

uint32_t VignetteGains::gain_q12(double u, double v) const {
  if (!enable) return 4096;
  const double x = std::clamp(u, 0.0, 1.0) * (kSide - 1), y = std::clamp(v, 0.0, 1.0) * (kSide - 1);
  // The cell index stops at 31 so that the right and lower neighbours exist; at u = 1, x is 32, c
  // is 31 and fx is 1, which picks the last column.
  const unsigned c = std::min(unsigned(x), kSide - 2), r = std::min(unsigned(y), kSide - 2);
  const double fx = x - c, fy = y - r;
  double sum = 0;
  for (unsigned ch = 0; ch < 4; ++ch) {
    // The four corners of the cell are t[0], t[1] and, one row down, t[kSide], t[kSide + 1].
    const uint16_t* t = table[ch].data() + r * kSide + c;
    const double top = t[0] * (1 - fx) + t[1] * fx, bottom = t[kSide] * (1 - fx) + t[kSide + 1] * fx;
    sum += kLumaWeight[ch] * (top * (1 - fy) + bottom * fy);
  }
  // sum / 256 is the gain in 1/2^(7 + shift).
  return uint32_t(std::lround(sum * 4096.0 / 256.0 / double(1u << (7 + shift))));
}

void render_flat(uint32_t width, uint32_t height, uint32_t luma_gain_q10, double corner, const VignetteGains* comp,
                 const ArrayWindow& win, std::vector<uint8_t>& out) {
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  out.resize(size_t(width) * height + 2 * size_t(cw) * ch);
  const double grey = 110.0 * luma_gain_q10 / 1024.0;
  const double cx = kArrayWidth / 2.0, cy = kArrayHeight / 2.0, r2max = cx * cx + cy * cy;
  const bool compensate = comp != nullptr && comp->enable;
  std::vector<double> dx2(width);
  for (uint32_t x = 0; x < width; ++x) {
    // Fall-off is measured at pixel centres on the array, so the horizontal part can be computed
    // once for all rows.
    const double ax = win.array_x((x + 0.5) / width) - cx;
    dx2[x] = ax * ax;
  }
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = out.data() + size_t(y) * width;
    const double ay = win.array_y((y + 0.5) / height) - cy;
    for (uint32_t x = 0; x < width; ++x) {
      const double r2 = (dx2[x] + ay * ay) / r2max;
      double light = grey * (1 - (1 - corner) * r2);
      if (compensate)
        light = light *
                comp->gain_q12(width > 1 ? double(x) / (width - 1) : 0, height > 1 ? double(y) / (height - 1) : 0) /
                4096.0;
      // The 0.5 makes the cast round to nearest. At luma gain 1024 the array's centre gives 16 +
      // 110 = 126.
      row[x] = uint8_t(std::clamp(16.0 + light + 0.5, 16.0, 235.0));
    }
  }
  std::memset(out.data() + size_t(width) * height, 128, 2 * size_t(cw) * ch);
}

const std::vector<uint8_t>& FlatField::picture(uint32_t width, uint32_t height, uint32_t luma_gain_q10, double corner,
                                               const VignetteGains* comp, const ArrayWindow& win) {
  const bool on = comp != nullptr && comp->enable;
  // While compensation is off the version counts as 0, so further disabling commands cause no
  // redraw.
  const uint64_t version = on ? comp->version : 0;
  if (pic_.empty() || width != w_ || height != h_ || luma_gain_q10 != gain_ || corner != corner_ || on != comp_ ||
      version != version_ || !(win == win_)) {
    render_flat(width, height, luma_gain_q10, corner, comp, win, pic_);
    win_ = win;
    w_ = width;
    h_ = height;
    gain_ = luma_gain_q10;
    corner_ = corner;
    comp_ = on;
    version_ = version;
  }
  // The reference is to the cached buffer, which a later call with other arguments overwrites.
  return pic_;
}

}  // namespace dsp
