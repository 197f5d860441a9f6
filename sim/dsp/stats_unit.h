// The DSP's 3A statistics: per VIN frame, while collection is on (0x2004)
// and the DSP takes frames in ENCODE_MODE, one RGB block (2048 bytes) and
// one CFA block (12416 bytes) are measured from the scene and written into
// slot (frame mod 4) of the two rings the set-up names; the result entry
// then carries the slots (0x94/0x98 RGB slot and size, 0x10/0x14 CFA slot
// and size), so a slot is not rewritten for 3 periods and the newest and
// the previous statistics are both valid.
//
// The values are the raw sensor values before white balance and digital
// gain: pedestal + K_c x scene radiance x (exposure / (1/60 s)) x analogue
// gain x iris x the flicker each row collects, with seeded noise, clipped
// to 14 bits. The pedestal is minus the black-level offset of 0x211d (512
// with near-black on). The grid comes from 0x2004, clamped to AWB 32 x 32,
// AE 12 x 8 and AF 8 x 5 (the clamped counts are written).
//
// Header of both blocks: 0x00 frame number; AWB tile width/height at 0x04/
// 0x06 and again at 0x08/0x0a, AWB shift 0x0c; AE tile width/height 0x16/
// 0x18, AE shift at 0x1a and 0x1c; AF column/row start 0x1e/0x20, active
// size 0x22/0x24, tile size 0x26/0x28, AF shift 0x2c; counts 0x2e-0x33:
// AWB columns, rows, AE columns, rows, AF columns, rows. Packed bodies:
// CFA: AWB tiles {R, G, B sums of the valid pixels >> shift, pixels above
// the AWB maximum, pixels below the minimum}, AE tiles {luma sum >> shift,
// above, below}, AF tiles {luma sum >> shift, fv1, fv2}, histograms of
// luma, R, G, B (64 u32 bins of value >> 8); RGB: AF tiles, AE luma sums,
// the same histograms. The shift is the smallest that keeps a tile of
// 16383 within 16 bits, so (sum << shift) / valid pixels is the mean raw
// value. Luma is the green mean of a Bayer quad.
//
// Focus tiles: y is the tile's luma sum, whose noise is that of all the
// tile's pixels (so it does not follow the focus and stays still while the
// scene does); the two focus values follow the lens's defocus b (the focus
// motor's distance from the in-focus position in depths of field, from the
// focus source): fv_k = texture x signal / 1024 x A_k / (1 + (b / b_k)^2),
// the narrow filter's b_2 below the wide one's b_1, with seeded noise
// within +-1 % (a deviation of 0.05 %: each value sums the filter over the
// tile's thousands of pixels, and the AF's motion sums add the changes of
// all 40 tiles); texture is 0.25 plus the cell's own (every scene has some edges)
// and signal the tile's mean above the pedestal. Without a focus source
// both are 0.
#pragma once

#include <cstdint>
#include <functional>

#include "sim/dsp/dsp_unit.h"

namespace board {
class Scene;
}

namespace dsp {

// The exposure the sensor latched for the frame being measured.
struct FrameExposure {
  double seconds = 1.0 / 60;  // exposure time
  double gain = 1.0;          // analogue gain
  double iris = 1.0;          // light through the iris against F2.8
  double start_s = -1;        // the frame's start (virtual seconds; < 0: the frame ends now)
  double readout_s = 1.0 / 30;
};

class StatsUnit : public Unit {
 public:
  using ExposureSource = std::function<bool(FrameExposure&)>;
  using FocusSource = std::function<double()>;  // the defocus b (< 0: no lens)
  static constexpr double kFv1 = 1500, kFv2 = 1200, kB1 = 2.0, kB2 = 1.0, kFvNoise = 0.0005;
  static constexpr uint32_t kRgbBlock = 2048, kCfaBlock = 12416;
  static constexpr double kRefSeconds = 1.0 / 60;
  // Sensor response per channel at the reference exposure and light:
  // grey 0.18 at EV 0 gives a green mean of 2730; the red and blue
  // responses want white-balance gains of 1.8 and 1.6 at 5000 K.
  static constexpr double kGreen = 2730.0 / 0.18, kRed = kGreen / 1.8, kBlue = kGreen / 1.6;

  explicit StatsUnit(Dsp& d);
  const char* name() const override { return "stats"; }

  void attach_scene(const board::Scene* s) { scene_ = s; }
  void attach_exposure(ExposureSource f) { exposure_ = std::move(f); }
  void attach_focus(FocusSource f) { focus_ = std::move(f); }
  // The lens's defocus of the subject now, in depths of field (< 0: no lens).
  double defocus() const { return focus_ ? focus_() : -1.0; }
  // The preview picture's luma gain, Q10: 2^EV x exposure / (1/60 s) x
  // gain x iris of the last frame measured x the digital gain of the white
  // balance's green (1024 while collection is off).
  uint32_t picture_gain_q10() const { return picture_gain_q10_; }
  // The preview picture's colour cast, Q10 (1024 while collection is off):
  // red (0) and blue (1) of the scene's light times the sensor's response
  // times the white balance's gains of the last frame measured, each
  // against green's; 1024 each when the white balance matches the light.
  uint32_t picture_cast_q10(unsigned c) const { return cast_q10_[c ? 1 : 0]; }
  uint64_t blocks_written() const { return blocks_; }
  // DSP addresses of the newest blocks (0: none yet).
  uint32_t last_rgb() const { return last_rgb_; }
  uint32_t last_cfa() const { return last_cfa_; }

  void reset(Dsp&) override;
  void on_mode_change(Dsp&, Mode from, Mode to) override;
  void on_vin_frame(Dsp& d, uint64_t frame, sim::Time t) override;
  void on_message(Dsp& d, const Period& p, uint8_t* entry) override;

 private:
  struct Sample {
    double r, g, b;
  };
  // What a sensor row at v collects: the exposure's factor on the scene's
  // light (with the flicker of its window) and the strobe's light.
  struct RowLight {
    double v, k, flash;
  };
  void measure(Dsp& d, uint64_t frame, sim::Time t);
  RowLight row_light(double v, const FrameExposure& e, double t) const;
  Sample raw_at(double u, const RowLight& row, uint64_t frame, uint64_t index, double t,
                double noise_scale = 1.0) const;

  const board::Scene* scene_ = nullptr;
  ExposureSource exposure_;
  FocusSource focus_;
  bool have_setup_ = false;
  uint8_t setup_[128] = {};
  int32_t pedestal_[3] = {0, 0, 0};
  uint32_t picture_gain_q10_ = 1024;
  uint32_t cast_q10_[2] = {1024, 1024};
  uint64_t blocks_ = 0;
  uint32_t last_rgb_ = 0, last_cfa_ = 0;
};

}  // namespace dsp
