// The sensor's fixed-pattern defects as the simulated DSP's pictures show
// them, where a picture lies on the sensor's pixel array, and the DSP's
// bad-pixel correction from the FPN map of the last 0x2106 (fixed pattern
// noise correct) command.
//
// The defects sit on the pixel array (kArrayWidth x kArrayHeight, the
// sensor model's): six hot pixels (always at full brightness) and one bad
// column (its samples jump by up to 60 luma levels, new in every frame), a
// fixed set drawn from a seed inside the part of the array every readout
// of the camcorder's photographs, movies and calibrations covers. A picture
// shows the VIN capture window of the last 0x2100 (sensor output pixels; the
// whole output without one) in the sensor's readout (its first array
// column and row and its binning, from the harness's hook; the whole array
// at 1:1 without one), scaled to the picture's size: a defect shows in the
// pixel its readout sample falls on. A binned sample holding a hot pixel
// saturates as the pixel does. They are seen in the dark frame (`scene
// picture dark`: the lens cap on, black with the sensor's dark noise); the
// colour bars and the detailed scene are drawn as they are.
//
// Correction: with 0x2106's fpn_pixel_mode 3 (one bit a pixel) or 2 (four
// bits, 0xF = bad) the map at fpn_pixels_addr, fpn_pitch bytes a row,
// covers the capture window with num_of_cols x num_of_rows pixels: a
// defect whose sample is at (u, v) of the window (0..1 each) is corrected
// (the DSP puts its neighbours' level in its place) when the map marks
// pixel (u x cols, v x rows); a bad column's sample of a row when the map
// marks it in that row. Mode 0 corrects nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace dsp {

class Dsp;

constexpr uint32_t kArrayWidth = 2608, kArrayHeight = 1960;

struct SensorDefects {
  struct Hot {
    uint32_t x, y;  // array pixels
  };
  std::vector<Hot> hot;
  uint32_t column = 0;  // array column
  // The pixel of a w x h picture (or raw readout) a place (0..1) falls on.
  static uint32_t at(double f, uint32_t n) {
    const uint32_t p = uint32_t(f * double(n));
    return p < n ? p : n - 1;
  }
};
const SensorDefects& sensor_defects();

// The capture window a picture shows, on the array.
struct ArrayWindow {
  uint32_t x = 0, y = 0;                             // its first array column and row
  uint32_t cols = kArrayWidth, rows = kArrayHeight;  // its size in sensor output pixels
  uint32_t bin = 1;
  // The place (0..1 of the window's width and height) of the readout
  // sample that holds array pixel (ax, ay): its centre. False outside.
  bool place(uint32_t ax, uint32_t ay, double& u, double& v) const;
  // The array position (pixels, fractional) of the place (u, v).
  double array_x(double u) const { return x + u * double(cols) * bin; }
  double array_y(double v) const { return y + v * double(rows) * bin; }
  bool operator==(const ArrayWindow& o) const {
    return x == o.x && y == o.y && cols == o.cols && rows == o.rows && bin == o.bin;
  }
};
ArrayWindow array_window(Dsp& d);

// The dark frame of `frame` as an I420 picture of w x h (chroma planes of
// (w + 1) / 2 x (h + 1) / 2), with the defects the current map leaves.
void render_dark(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, std::vector<uint8_t>& out);
// The same into a luma plane of `pitch` bytes a row and an interleaved
// chroma plane.
void render_dark_nv12(Dsp& d, uint32_t w, uint32_t h, uint64_t frame, uint8_t* y, uint8_t* uv, uint32_t pitch);

// Whether the map of the last 0x2106 marks the place (u, v) of the
// capture window (false without a map).
bool fpn_marked(Dsp& d, double u, double v);

}  // namespace dsp
