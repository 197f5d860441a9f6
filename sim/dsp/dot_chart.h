// The dot chart a warp (lens distortion) calibration looks at: dark dots
// on a regular square grid over an evenly lit grey chart, filling the view,
// seen through a lens whose barrel distortion pulls each dot towards the
// picture's centre by kDotBarrel of its distance times the square of its
// distance over the half diagonal. The grid step is a 24th of the
// picture's width and each dot's radius a sixth of the step.
#pragma once

#include <cstdint>
#include <vector>

namespace dsp {

inline constexpr double kDotBarrel = 0.02;

// An I420 picture of the chart, width x height (grey 180, dots 30, chroma
// neutral).
void render_dots(uint32_t width, uint32_t height, std::vector<uint8_t>& out);

}  // namespace dsp
