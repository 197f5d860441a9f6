// The DSP's RGB-to-YUV matrix over an I420 picture rendered under the
// model's own BT.601 limited-range matrix: every pixel goes back to RGB
// (Q10) and through the matrix (Q10, its offsets added); a block's chroma
// comes from its top left pixel.
#pragma once

#include <cstdint>

namespace dsp {

// The picture (w x h luma, then the w/2 x h/2 planes of U and V) in place;
// m is the matrix by rows (Y, U, V), off the offsets.
void yuv_matrix_i420(uint8_t* pic, uint32_t w, uint32_t h, const int32_t m[9], const int32_t off[3]);

}  // namespace dsp
