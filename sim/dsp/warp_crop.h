// The crop of the video pipe's warp control (0x2129): the part of the
// video input window that the digital zoom and the stabiliser's offset
// select, scaled up to the whole picture. The window's corners
// (actual_left_top, actual_right_bot, 16.16 pixels) are in the input
// window of the last 0x3001 (vidcap_w x vidcap_h). The drawn scene stands
// for the picture's own window in that input, the largest of the
// picture's shape in its middle (what the crop is without a zoom), so the
// crop takes its share of that window. A warp control that names no
// window (right and bottom 0), or one that covers the picture's own
// window, leaves the pictures as drawn.
#pragma once

#include <cstdint>
#include <vector>

namespace dsp {

class Dsp;

// The crop as shares of the input window, 16.16 (0 to 0x10000): left,
// top, right, bottom.
struct CropShare {
  uint32_t x0 = 0, y0 = 0, x1 = 0x10000, y1 = 0x10000;
  bool whole() const { return x0 == 0 && y0 == 0 && x1 == 0x10000 && y1 == 0x10000; }
};

// The crop of the last warp control for a picture of pic_w x pic_h (the
// whole window without one).
CropShare warp_crop_of(const Dsp& d, uint32_t pic_w, uint32_t pic_h);
// The share of a window given in 16.16 pixels of an input w x h in the
// own window of a picture of pic_w x pic_h (0 x 0: the input's shape):
// the corners clamped inside it, an empty or inverted window taken as the
// whole, and so is one within a 1024th of it at each edge.
CropShare crop_share(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, uint32_t w, uint32_t h,
                     uint32_t pic_w = 0, uint32_t pic_h = 0);

// The picture's pixels of one sensor pixel for a picture of pic_w x
// pic_h: the picture's own window in the input window of the last 0x3001
// (video input pixels), each of them the horizontal binning of the last
// warp control (its binning exponent) sensor pixels wide. 1 without a
// 0x3001.
double picture_px_per_sensor_px(const Dsp& d, uint32_t pic_w, uint32_t pic_h);
// The same for an input window of in_w x in_h and a binning exponent (0
// for 1, 1 for 2, 2 for 4, 3 for 8; any other counts as 1).
double picture_px_per_sensor_px(uint32_t in_w, uint32_t in_h, unsigned bin_exp, uint32_t pic_w, uint32_t pic_h);

// Scales the crop of one plane up to the plane, in place, bilinear in
// fixed point: w x h samples of `channels` interleaved components (1, or 2
// for NV12's chroma), rows `pitch` bytes apart.
void crop_plane(uint8_t* plane, uint32_t pitch, uint32_t w, uint32_t h, unsigned channels, const CropShare& c);
// The same for an I420 picture (w x h luma, then the two chroma planes)
// and an NV12 picture (luma rows and chroma rows `pitch` apart).
void crop_i420(std::vector<uint8_t>& pic, uint32_t w, uint32_t h, const CropShare& c);
void crop_nv12(uint8_t* y, uint8_t* uv, uint32_t pitch, uint32_t w, uint32_t h, const CropShare& c);

}  // namespace dsp
