// The PNG writer of the simulated DSP, behind a plain seam: 8-bit RGB
// rows in, a file out (fixed compression level, no time or gamma chunks,
// so the same picture always gives the same bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dsp {

bool write_png_rgb(const std::string& path, unsigned width, unsigned height, const uint8_t* rgb);
// Reads an 8-bit RGB or RGBA PNG (for tests): false when it cannot.
bool read_png_rgb(const std::string& path, unsigned& width, unsigned& height, std::vector<uint8_t>& rgb);

}  // namespace dsp
