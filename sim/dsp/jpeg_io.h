// JPEG coding of the simulated DSP: libjpeg-turbo behind a seam of plain
// types (no libjpeg header leaves jpeg_io.cc).
//
// Baseline, the library's defaults otherwise (JFIF APP0, the Annex K
// Huffman tables); the caller's quantisation tables are written as given
// (natural order, scale 100).
#pragma once

#include <cstdint>
#include <vector>

namespace dsp {

// Codes an I420 picture (width x height, both even) with 4:2:0 sampling,
// or 4:2:2 when yuv422 (the chroma rows repeated). Empty on failure.
std::vector<uint8_t> jpeg_encode_i420(const uint8_t* i420, uint32_t width, uint32_t height, bool yuv422,
                                      const uint8_t luma_q[64], const uint8_t chroma_q[64]);

// Zig-zag position -> natural (row-major) index of an 8x8 block.
extern const uint8_t kZigzag[64];

}  // namespace dsp
