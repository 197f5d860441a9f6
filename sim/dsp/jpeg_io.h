// JPEG coding of the simulated DSP: libjpeg-turbo behind a seam of plain
// types (no libjpeg header leaves jpeg_io.cc).
//
// Baseline, the library's defaults otherwise (JFIF APP0, the Annex K
// Huffman tables); the caller's quantisation tables are written as given
// (natural order, scale 100).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dsp {

// Codes an I420 picture (width x height; chroma planes of (width + 1) / 2
// by (height + 1) / 2) with 4:2:0 sampling, or 4:2:2 when yuv422 (the
// chroma rows repeated). Empty on failure.
std::vector<uint8_t> jpeg_encode_i420(const uint8_t* i420, uint32_t width, uint32_t height, bool yuv422,
                                      const uint8_t luma_q[64], const uint8_t chroma_q[64]);

// A decoded picture: Y plane and interleaved CbCr plane, 4:2:2 (a CbCr row
// per luma row, a Cb/Cr pair per two pixels), both of width rounded up to
// even bytes per row.
struct JpegYuv {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, uv;
};

// Size of a JPEG's frame from its header (false when the header cannot be
// read).
bool jpeg_read_size(const uint8_t* p, size_t n, uint32_t& width, uint32_t& height);

// Decodes a baseline or progressive JPEG at 1/denom of its size (denom 1,
// 2, 4 or 8, the library's DCT scaling; libjpeg's default integer IDCT, so
// the Y plane equals djpeg -grayscale's output at the same scale). Chroma
// comes out of the library repeated to 4:4:4 (no smoothing) and is
// averaged in pairs to 4:2:2, so 4:2:0 and 4:2:2 pictures keep their own
// chroma samples. False for a stream the library refuses; warnings (a cut stream)
// are counted in *warnings when given.
bool jpeg_decode_422(const uint8_t* p, size_t n, unsigned denom, JpegYuv& out, unsigned* warnings = nullptr);

// Zig-zag position -> natural (row-major) index of an 8x8 block.
extern const uint8_t kZigzag[64];

}  // namespace dsp
