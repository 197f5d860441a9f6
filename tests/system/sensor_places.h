// Where the sensor's defects (sim/dsp/fpn_defects.h: places on the pixel
// array) show in a photograph of the movie record screen: the photograph is
// taken from the running 1080 readout, its capture window 1920 x 1088
// samples from array column 345 and row 433 (1:1), scaled to the JPEG's
// size. The lens's fall-off sits on the array too (sim/dsp/lens_shading.h):
// a photograph of that readout sees the fall-off of its part of it.
#pragma once

#include <cstdint>

#include "sim/dsp/lens_shading.h"

#include "sim/dsp/fpn_defects.h"

namespace journey {

struct PhotoReadout {
  uint32_t x = 345, y = 433, bin = 1, cols = 1920, rows = 1088;
};

// The pixel of a w x h photograph that shows array pixel (ax, ay); false
// outside the photograph.
inline bool photo_pixel(uint32_t ax, uint32_t ay, uint32_t w, uint32_t h, unsigned& px, unsigned& py,
                        const PhotoReadout& r = PhotoReadout{}) {
  if (ax < r.x || ay < r.y) return false;
  const uint32_t c = (ax - r.x) / r.bin, l = (ay - r.y) / r.bin;
  if (c >= r.cols || l >= r.rows) return false;
  px = unsigned((uint64_t(c) * 2 + 1) * w / (2 * r.cols));
  py = unsigned((uint64_t(l) * 2 + 1) * h / (2 * r.rows));
  return true;
}

// The lens's light at array pixel (ax, ay) against the array centre's,
// the array's corners getting `corner` of it.
inline double array_light(double ax, double ay, double corner) {
  const double cx = dsp::kArrayWidth / 2.0, cy = dsp::kArrayHeight / 2.0;
  const double r2 = ((ax - cx) * (ax - cx) + (ay - cy) * (ay - cy)) / (cx * cx + cy * cy);
  return 1 - (1 - corner) * r2;
}

// The mean light of the b x b block at (x0, y0) of a w x h photograph
// against that of its centre block, as the lens gives it (no vignette
// compensation).
inline double photo_block_light(unsigned w, unsigned h, unsigned x0, unsigned y0, unsigned b, double corner,
                                const PhotoReadout& r = PhotoReadout{}) {
  auto mean = [&](unsigned bx, unsigned by) {
    double sum = 0;
    for (unsigned y = by; y < by + b; ++y)
      for (unsigned x = bx; x < bx + b; ++x)
        sum += array_light(r.x + (x + 0.5) * r.cols / w * r.bin, r.y + (y + 0.5) * r.rows / h * r.bin, corner);
    return sum / (double(b) * b);
  };
  return mean(x0, y0) / mean(w / 2 - b / 2, h / 2 - b / 2);
}

}  // namespace journey
