// The sensor's fixed-pattern defects as the simulated DSP's pictures show
// them, and the DSP's bad-pixel correction from the FPN map of the last
// 0x2106 (fixed pattern noise correct) command.
//
// The defects are a fixed set drawn from a seed: six hot pixels (always at
// full brightness) and one bad column (its samples jump by up to 60 luma
// levels, new in every frame), at fixed places of the field of view (u, v
// in 0..1 of the picture's width and height), so a picture of any size
// shows them at the same places. They are seen in the dark frame (`scene
// picture dark`: the lens cap on, black with the sensor's dark noise); the
// colour bars and the detailed scene are drawn as they are.
//
// Correction: with 0x2106's fpn_pixel_mode 3 (one bit a pixel) or 2 (four
// bits, 0xF = bad) the map at fpn_pixels_addr, fpn_pitch bytes a row,
// covers the picture with num_of_cols x num_of_rows pixels: a defect at
// (u, v) is corrected (the DSP puts its neighbours' level in its place)
// when the map marks pixel (u x cols, v x rows); a bad column's sample of
// a row when the map marks it in that row. Mode 0 corrects nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace dsp {

class Dsp;

struct SensorDefects {
  struct Hot {
    double u, v;
  };
  std::vector<Hot> hot;
  double column_u = 0;
  // The pixel of a w x h picture (or raw readout) a place falls on.
  static uint32_t at(double f, uint32_t n) {
    const uint32_t p = uint32_t(f * double(n));
    return p < n ? p : n - 1;
  }
};
const SensorDefects& sensor_defects();

// The dark frame of `frame` as an I420 picture of w x h (chroma planes of
// (w + 1) / 2 x (h + 1) / 2), with the defects the current map leaves.
void render_dark(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, std::vector<uint8_t>& out);
// The same into a luma plane of `pitch` bytes a row and an interleaved
// chroma plane.
void render_dark_nv12(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, uint8_t* y, uint8_t* uv, uint32_t pitch);

// Whether the map of the last 0x2106 marks the place (u, v) (false
// without a map).
bool fpn_marked(Dsp& d, double u, double v);

}  // namespace dsp
