// The camera's scene (see scene_model.h).
#include "sim/board/scene_model.h"

#include <algorithm>
#include <cmath>

namespace board {

namespace {

constexpr double kPi = 3.14159265358979323846;

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// Uniform in [0, 1) from a hash.
double unit(uint64_t h) { return double(h >> 11) * (1.0 / 9007199254740992.0); }

// Black-body radiance at wavelength nm and temperature k (relative).
double planck(double nm, double k) {
  const double l = nm * 1e-9;
  const double c2 = 1.4388e-2;  // m K
  return 1.0 / (std::pow(l, 5.0) * (std::exp(c2 / (l * k)) - 1.0));
}

// The wavelengths that stand for the sensor's three channels.
constexpr double kChannelNm[3] = {600.0, 540.0, 460.0};

}  // namespace

Scene::Scene(uint64_t seed) : seed_(seed), cells_(size_t(kCols) * kRows) { set_cct(kCctReference); }

void Scene::fill(const SceneCell& c) { std::fill(cells_.begin(), cells_.end(), c); }

void Scene::set_cell(unsigned col, unsigned row, const SceneCell& c) {
  if (col < kCols && row < kRows) cells_[size_t(row) * kCols + col] = c;
}

void Scene::set_patch(const SceneRegion& r, const SceneCell& c) {
  for (unsigned row = 0; row < kRows; ++row)
    for (unsigned col = 0; col < kCols; ++col) {
      const double u = (col + 0.5) / kCols, v = (row + 0.5) / kRows;
      if (u >= r.x0 && u < r.x1 && v >= r.y0 && v < r.y1) set_cell(col, row, c);
    }
}

const SceneCell& Scene::cell(unsigned col, unsigned row) const {
  return cells_[size_t(std::min(row, kRows - 1)) * kCols + std::min(col, kCols - 1)];
}

void Scene::set_cct(unsigned kelvin) {
  cct_ = std::clamp(kelvin, kCctMin, kCctMax);
  const double g = planck(kChannelNm[1], cct_), g0 = planck(kChannelNm[1], kCctReference);
  for (unsigned c = 0; c < 3; ++c)
    ill_[c] = (planck(kChannelNm[c], cct_) / g) / (planck(kChannelNm[c], kCctReference) / g0);
}

void Scene::illuminant(double out[3]) const {
  for (unsigned c = 0; c < 3; ++c) out[c] = ill_[c];
}

void Scene::set_flicker(unsigned mains_hz, double depth) {
  flicker_hz_ = (mains_hz == 50 || mains_hz == 60) ? mains_hz : 0;
  flicker_depth_ = std::clamp(depth, 0.0, 1.0);
}

double Scene::flicker_factor(double t1, double t2) const {
  if (flicker_hz_ == 0 || flicker_depth_ == 0) return 1.0;
  const double w = 4.0 * kPi * flicker_hz_;
  const double len = t2 - t1;
  // A vanishing window sees the light of its instant.
  if (len <= 1e-9) return 1.0 + flicker_depth_ * std::cos(w * t1);
  return 1.0 + flicker_depth_ * (std::sin(w * t2) - std::sin(w * t1)) / (w * len);
}

void Scene::set_motion(double du_per_s, double dv_per_s) {
  du_ = du_per_s;
  dv_ = dv_per_s;
}

double Scene::texture_at(unsigned col, unsigned row, double fu, double fv) const {
  const SceneCell& c = cells_[size_t(row) * kCols + col];
  if (c.texture <= 0) return 1.0;
  // An 8 x 8 grain inside the cell, fixed by the seed.
  const unsigned gx = std::min(7u, unsigned(fu * 8)), gy = std::min(7u, unsigned(fv * 8));
  const uint64_t h = mix(seed_ ^ mix((uint64_t(row) * kCols + col) << 6 | gy << 3 | gx));
  return 1.0 + c.texture * (2.0 * unit(h) - 1.0);
}

double Scene::radiance(double u, double v, unsigned ch, double t) const {
  if (ch > 2) return 0;
  double rgb[3];
  radiance3(u, v, t, rgb);
  return rgb[ch];
}

void Scene::radiance3(double u, double v, double t, double out[3]) const {
  u += du_ * t;
  v += dv_ * t;
  u -= std::floor(u);
  v -= std::floor(v);
  const double cu = u * kCols, cv = v * kRows;
  const unsigned col = std::min(kCols - 1, unsigned(cu)), row = std::min(kRows - 1, unsigned(cv));
  const SceneCell& c = cells_[size_t(row) * kCols + col];
  const double k = texture_at(col, row, cu - col, cv - row) * std::exp2(ev_);
  out[0] = c.r * k * ill_[0];
  out[1] = c.g * k * ill_[1];
  out[2] = c.b * k * ill_[2];
}

void Scene::flash_on(double t) {
  if (!pulses_.empty() && pulses_.back().off < pulses_.back().on) return;  // already lit
  // Pulses older than a few seconds can no longer reach an exposure.
  while (!pulses_.empty() && pulses_.front().off < t - 4.0) pulses_.erase(pulses_.begin());
  pulses_.push_back({t, -1.0});
}

void Scene::flash_off(double t) {
  if (pulses_.empty() || pulses_.back().off >= pulses_.back().on) return;
  pulses_.back().off = t;
}

double Scene::flash_light(double t1, double t2) const {
  double lit = 0;
  for (const Pulse& p : pulses_) {
    const double off = p.off < p.on ? std::numeric_limits<double>::max() : p.off;
    const double a = std::max(t1, p.on), b = std::min(t2, off);
    if (b > a) lit += b - a;
  }
  return lit * flash_power_;
}

void Scene::reflectance3(double u, double v, double t, double out[3]) const {
  u += du_ * t;
  v += dv_ * t;
  u -= std::floor(u);
  v -= std::floor(v);
  const double cu = u * kCols, cv = v * kRows;
  const unsigned col = std::min(kCols - 1, unsigned(cu)), row = std::min(kRows - 1, unsigned(cv));
  const SceneCell& c = cells_[size_t(row) * kCols + col];
  const double k = texture_at(col, row, cu - col, cv - row);
  out[0] = c.r * k;
  out[1] = c.g * k;
  out[2] = c.b * k;
}

double Scene::noise(uint64_t frame, uint64_t index) const {
  // Box-Muller on two hashes of (seed, frame, index).
  const uint64_t h = mix(seed_ * 0x9e3779b97f4a7c15ull ^ mix(frame * 0x100000001b3ull ^ index));
  const double a = (double(h >> 40) + 0.5) / 16777216.0, b = double((h >> 16) & 0xffffff) / 16777216.0;
  return std::sqrt(-2.0 * std::log(a)) * std::cos(2.0 * kPi * b);
}

}  // namespace board
