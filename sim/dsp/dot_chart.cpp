// The dot chart (see dot_chart.h).
#include "sim/dsp/dot_chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp {

// Paints the chart from the inside of the grid outwards in coordinates relative to the picture's
// centre, then stamps each dot into the luma plane. Chroma is neutral from the first fill, and its
// planes are rounded up for odd sizes. A picture under 24 pixels either way stays plain grey.
void render_dots(uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  out.assign(size_t(width) * height + 2 * size_t(cw) * ch, 128);
  std::memset(out.data(), 180, size_t(width) * height);
  if (width < 24 || height < 24) return;
  const double step = width / 24.0, radius = step / 6.0;
  const double cx = width / 2.0, cy = height / 2.0, half2 = cx * cx + cy * cy;
  // The chart's dots from the centre outwards, each where the lens puts it.
  const int nx = int(std::ceil(cx / step)) + 1, ny = int(std::ceil(cy / step)) + 1;
  for (int j = -ny; j <= ny; ++j) {
    for (int i = -nx; i <= nx; ++i) {
      const double x = (i + 0.5) * step, y = (j + 0.5) * step;
      // In a corner x * x + y * y equals half2, so k is 0.98.
      const double k = 1.0 - kDotBarrel * (x * x + y * y) / half2;
      const double px = cx + x * k, py = cy + y * k;
      // Clipping keeps writes inside the plane; a dot wholly outside leaves an empty loop.
      const int x0 = std::max(0, int(std::floor(px - radius))),
                x1 = std::min(int(width) - 1, int(std::ceil(px + radius)));
      const int y0 = std::max(0, int(std::floor(py - radius))),
                y1 = std::min(int(height) - 1, int(std::ceil(py + radius)));
      for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx)
          if ((xx - px) * (xx - px) + (yy - py) * (yy - py) <= radius * radius) out[size_t(yy) * width + xx] = 30;
    }
  }
}

}  // namespace dsp
