// The camera's scene (see scene_model.h).
#include "sim/board/scene_model.h"

#include <algorithm>
#include <cmath>

namespace board {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Each step can be undone on 64 bits, so different inputs give different results. Zero stays zero.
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
  // The constant factors are left out, since set_cct() uses only ratios of these values.
  return 1.0 / (std::pow(l, 5.0) * (std::exp(c2 / (l * k)) - 1.0));
}

// The wavelengths that stand for the sensor's three channels.
constexpr double kChannelNm[3] = {600.0, 540.0, 460.0};

// Gaussian values of unit deviation: the quantiles of 2^16 equal shares of
// the normal distribution (so a uniform index draws from it), scaled to a
// deviation of exactly 1.
constexpr unsigned kNoiseBits = 16;

// The normal quantile of p (0 < p < 1): a rational first guess refined by
// Halley steps on erfc.
double normal_quantile(double p) {
  static constexpr double a[6] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                  1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double b[5] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                  6.680131188771972e+01, -1.328068155288572e+01};
  static constexpr double c[6] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                  -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double d[4] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                  3.754408661907416e+00};
  double x;
  // The tails use a fit in sqrt(-2 ln p), the middle one in p - 0.5. The upper tail is the lower
  // one mirrored, with its sign turned.
  if (p < 0.02425) {
    const double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else if (p > 1 - 0.02425) {
    const double q = std::sqrt(-2 * std::log(1 - p));
    x = -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  for (int i = 0; i < 2; ++i) {
    // e is the error in probability at x, and u is that error divided by the normal density, which
    // makes it a step in x.
    const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
    const double u = e * std::sqrt(2 * kPi) * std::exp(x * x / 2);
    x -= u / (1 + x * u / 2);
  }
  return x;
}

// Built on the first call and then shared by all scenes. It lives until the program ends, so the
// bare pointer in noise_ stays valid.
const std::vector<float>& gaussian_table() {
  static const std::vector<float> table = [] {
    const size_t n = size_t(1) << kNoiseBits;
    std::vector<double> q(n);
    double sq = 0;
    for (size_t i = 0; i < n / 2; ++i) {
      // The midpoint of each share keeps p away from 0 and 1, where the quantile is infinite.
      // Filling both ends with opposite signs makes the mean zero.
      q[i] = normal_quantile((double(i) + 0.5) / double(n));
      q[n - 1 - i] = -q[i];
      sq += 2 * q[i] * q[i];
    }
    // Midpoints undercount the tails a little, so the raw deviation is just below 1.
    const double scale = 1.0 / std::sqrt(sq / double(n));
    std::vector<float> t(n);
    for (size_t i = 0; i < n; ++i) t[i] = float(q[i] * scale);
    return t;
  }();
  return table;
}

}  // namespace

Scene::Scene(uint64_t seed) : seed_(seed), cells_(size_t(kCols) * kRows), noise_(gaussian_table().data()) {
  set_cct(kCctReference);
}

void Scene::fill(const SceneCell& c) { std::fill(cells_.begin(), cells_.end(), c); }

void Scene::set_cell(unsigned col, unsigned row, const SceneCell& c) {
  if (col < kCols && row < kRows) cells_[size_t(row) * kCols + col] = c;
}

void Scene::set_patch(const SceneRegion& r, const SceneCell& c) {
  for (unsigned row = 0; row < kRows; ++row)
    for (unsigned col = 0; col < kCols; ++col) {
      // A cell belongs to the patch when its centre does. The upper bounds are exclusive, so
      // patches that share an edge do not both claim a cell, and a patch thinner than a cell may
      // cover none.
      const double u = (col + 0.5) / kCols, v = (row + 0.5) / kRows;
      if (u >= r.x0 && u < r.x1 && v >= r.y0 && v < r.y1) set_cell(col, row, c);
    }
}

// Clamps to the last column and row, where set_cell() ignores positions outside the grid.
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

// The mean of 1 + depth * cos(w t) over the window; the light peaks twice in each mains cycle. At
// 50 Hz a 10 ms window spans a whole period and gives 1, while 0 to 2.5 ms at depth 0.5 gives
// about 1.318.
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
  // The key packs cell, grain row and grain column without overlap: cell 5, gy 2, gx 3 gives 339.
  // With texture 0.2 the factor lies from 0.8 up to 1.2.
  const uint64_t h = mix(seed_ ^ mix((uint64_t(row) * kCols + col) << 6 | gy << 3 | gx));
  return 1.0 + c.texture * (2.0 * unit(h) - 1.0);
}

double Scene::radiance(double u, double v, unsigned ch, double t) const {
  if (ch > 2) return 0;
  double rgb[3];
  radiance3(u, v, t, rgb);
  return rgb[ch];
}

// The scene moves with time and wraps at its edges: u 0.9 at 0.1 per second is at 0.2 after 3 s.
// Flicker and flash are not included; flicker_factor() and flash_light() give them for a time
// window.
void Scene::radiance3(double u, double v, double t, double out[3]) const {
  u += du_ * t;
  v += dv_ * t;
  u -= std::floor(u);
  v -= std::floor(v);
  const double cu = u * kCols, cv = v * kRows;
  // The limit is needed even after the wrap: a tiny negative u minus its floor of -1 can round to
  // exactly 1.0, which would index one column too far.
  const unsigned col = std::min(kCols - 1, unsigned(cu)), row = std::min(kRows - 1, unsigned(cv));
  const SceneCell& c = cells_[size_t(row) * kCols + col];
  const double k = texture_at(col, row, cu - col, cv - row) * light_;
  out[0] = c.r * k * ill_[0];
  out[1] = c.g * k * ill_[1];
  out[2] = c.b * k * ill_[2];
}

void Scene::flash_on(double t) {
  if (!pulses_.empty() && pulses_.back().off < pulses_.back().on) return;  // already lit
  // Pulses older than a few seconds can no longer reach an exposure.
  while (!pulses_.empty() && pulses_.front().off < t - 4.0) pulses_.erase(pulses_.begin());
  // An end before the start marks a pulse that is still lit; flash_off() fills in the real end.
  pulses_.push_back({t, -1.0});
}

void Scene::flash_off(double t) {
  if (pulses_.empty() || pulses_.back().off >= pulses_.back().on) return;
  pulses_.back().off = t;
}

// Sums the time the window shares with each pulse, multiplied by the power, so the result grows
// with exposure time. A pulse from 1.000 to 1.002 s seen from 1.001 to 1.010 s counts for 0.001 s.
// One still lit counts to the window's end.
double Scene::flash_light(double t1, double t2) const {
  double lit = 0;
  for (const Pulse& p : pulses_) {
    const double off = p.off < p.on ? std::numeric_limits<double>::max() : p.off;
    const double a = std::max(t1, p.on), b = std::min(t2, off);
    if (b > a) lit += b - a;
  }
  return lit * flash_power_;
}

// Finds the same cell and grain as radiance3() but leaves out light_ and ill_, so that another
// light can be applied. Change the lookup in both together, or the two will disagree about what
// lies at a point.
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

// Depends on nothing but its arguments and the seed, so pixels can be computed in any order and
// repeated exactly.
double Scene::noise(uint64_t frame, uint64_t index) const {
  // A value of the table drawn by a hash of (seed, frame, index).
  const uint64_t h = mix(seed_ * 0x9e3779b97f4a7c15ull ^ mix(frame * 0x100000001b3ull ^ index));
  return noise_[h >> (64 - kNoiseBits)];
}

void Scene::noise3(uint64_t frame, uint64_t index, double out[3]) const {
  // Three values from three 16-bit fields of one hash.
  const uint64_t h = mix(seed_ * 0xc2b2ae3d27d4eb4full ^ mix(frame * 0x100000001b3ull ^ ~index));
  // These fields assume a table of 2^16 entries; a smaller kNoiseBits would let them index past
  // its end. The other multiplier and the inverted index keep these draws apart from those of
  // noise().
  out[0] = noise_[h >> 48];
  out[1] = noise_[(h >> 32) & 0xffff];
  out[2] = noise_[(h >> 16) & 0xffff];
}

}  // namespace board
