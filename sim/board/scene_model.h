// The place the camera looks at, as the sensor and the DSP models see it: a
// grid of cells, each with an RGB reflectance and a texture depth, lit by
// an illuminant of a colour temperature (2800-7500 K) at a brightness in EV
// (0: grey 0.18 fills the sensor's nominal exposure), with an optional
// flickering light (50 or 60 Hz mains, a modulation depth; each sensor row
// sees its own phase through its exposure window), a subject distance, a
// drift of the view across the cells (motion) and face regions.
//
// Everything is drawn from the seed: the texture of a cell and the noise of
// a frame are fixed hashes, so a run repeats on every machine. Tests and
// the simulator's control channel change the scene between frames.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace board {

struct SceneCell {
  float r = 0.18f, g = 0.18f, b = 0.18f;  // reflectance 0..1 per channel
  float texture = 0.0f;                   // depth of the cell's grain, 0..1
};

// A region of the picture, fractions of its width and height.
struct SceneRegion {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class Scene {
 public:
  static constexpr unsigned kCols = 64, kRows = 48;
  static constexpr unsigned kCctMin = 2800, kCctMax = 7500;
  static constexpr unsigned kCctReference = 5000;  // the illuminant the sensor's response is given at

  explicit Scene(uint64_t seed = 1);

  // ---- layout ------------------------------------------------------------
  // Every cell alike.
  void fill(const SceneCell& c);
  // One cell (ignored outside the grid).
  void set_cell(unsigned col, unsigned row, const SceneCell& c);
  // The cells whose centres lie inside a region.
  void set_patch(const SceneRegion& r, const SceneCell& c);
  const SceneCell& cell(unsigned col, unsigned row) const;

  // ---- light -------------------------------------------------------------
  void set_ev(double ev) {
    ev_ = ev;
    light_ = std::exp2(ev_);
  }
  void step_ev(double d) { set_ev(ev_ + d); }
  double ev() const { return ev_; }
  // Clamped to kCctMin..kCctMax.
  void set_cct(unsigned kelvin);
  unsigned cct() const { return cct_; }
  // The illuminant's colour against the reference one (green 1): above 1
  // in red and below 1 in blue for warm light.
  void illuminant(double out[3]) const;
  // Mains flicker: 0 for steady light, else 50 or 60 (the light pulses at
  // twice that), depth 0..1.
  void set_flicker(unsigned mains_hz, double depth);
  unsigned flicker_hz() const { return flicker_hz_; }
  double flicker_depth() const { return flicker_depth_; }
  // The light collected between t1 and t2 (seconds) against steady light:
  // 1 + m (sin 4pi f t2 - sin 4pi f t1) / (4 pi f (t2 - t1)); exactly 1 for
  // a window of whole half-periods.
  double flicker_factor(double t1, double t2) const;

  // ---- flash -------------------------------------------------------------
  // The camera's strobe: while it is lit it adds white light to every cell,
  // `flash_power` times the light of a 0 EV scene; the light a sensor row
  // collects is the lit time within its exposure window, so a pulse lights
  // the frame it fires in, in proportion to its length (the strobe level).
  void set_flash_power(double p) { flash_power_ = p; }
  double flash_power() const { return flash_power_; }
  // The strobe's line rising and falling at t (seconds).
  void flash_on(double t);
  void flash_off(double t);
  // The strobe light collected between t1 and t2, in seconds of 0 EV light
  // (0 without a pulse in the window).
  double flash_light(double t1, double t2) const;
  unsigned flash_pulses() const { return static_cast<unsigned>(pulses_.size()); }
  // The reflectance at (u, v) at time t with the cell's grain, without the
  // illuminant (what the strobe's white light returns).
  void reflectance3(double u, double v, double t, double out[3]) const;

  // ---- geometry ----------------------------------------------------------
  void set_distance_m(double d) { distance_m_ = d; }
  double distance_m() const { return distance_m_; }
  // The view drifts across the cells by (du, dv) picture widths per second
  // and wraps around.
  void set_motion(double du_per_s, double dv_per_s);
  void add_face(const SceneRegion& r) { faces_.push_back(r); }
  void clear_faces() { faces_.clear(); }
  const std::vector<SceneRegion>& faces() const { return faces_; }

  // ---- what the sensor sees ----------------------------------------------
  // The light reflected at (u, v) of the picture (0..1 each) at time t
  // (seconds) in channel ch (0 R, 1 G, 2 B): reflectance x texture x
  // illuminant x 2^EV (flicker apart).
  double radiance(double u, double v, unsigned ch, double t) const;
  // All three channels at once.
  void radiance3(double u, double v, double t, double out[3]) const;
  // Gaussian noise of unit deviation, fixed for (frame, index).
  double noise(uint64_t frame, uint64_t index) const;
  // Three such values at once (one sample's channels), fixed for (frame,
  // index) and apart from noise()'s.
  void noise3(uint64_t frame, uint64_t index, double out[3]) const;
  uint64_t seed() const { return seed_; }

 private:
  double texture_at(unsigned col, unsigned row, double fu, double fv) const;

  uint64_t seed_;
  std::vector<SceneCell> cells_;
  double ev_ = 0;
  double light_ = 1;  // 2^ev_
  unsigned cct_ = kCctReference;
  double ill_[3] = {1, 1, 1};
  unsigned flicker_hz_ = 0;
  double flicker_depth_ = 0;
  double distance_m_ = 3.0;
  double du_ = 0, dv_ = 0;
  std::vector<SceneRegion> faces_;
  const float* noise_;  // the shared table of 2^16 Gaussian values
  struct Pulse {
    double on, off;  // off < on while still lit
  };
  std::vector<Pulse> pulses_;
  double flash_power_ = 64.0;
};

}  // namespace board
