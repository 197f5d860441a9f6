// libjpeg-turbo behind the JPEG seam (see jpeg_io.h).
#include "sim/dsp/jpeg_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace dsp {

// Wraps libjpeg-turbo for three jobs: coding an I420 picture, reading a frame's size, and decoding
// to a luma plane with interleaved 4:2:2 chroma. Each call builds its own library state and
// destroys it, so the functions share nothing between calls. The decode calls turn a library error
// into a false return by a long jump; the encoder aborts instead. Settings go in between the
// library's default or header step and its start call, an order that must be kept.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

std::vector<uint8_t> jpeg_encode_i420(const uint8_t* i420, uint32_t width, uint32_t height, bool yuv422,
                                      const uint8_t luma_q[64], const uint8_t chroma_q[64]) {
  std::vector<uint8_t> out;
  if (width == 0 || height == 0) return out;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  err.error_exit = [](j_common_ptr) { std::abort(); };  // only a programming fault can get here
  jpeg_create_compress(&c);
  // With a null buffer the library allocates the output itself and may replace it as it grows; the
  // final pointer is the caller's to free.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  // The colour space call resets the sampling factors, so they are set after it. Luma 2x2 against
  // chroma 1x1 gives 4:2:0, luma 2x1 gives 4:2:2.
  c.comp_info[0].h_samp_factor = 2;
  c.comp_info[0].v_samp_factor = yuv422 ? 1 : 2;
  for (int i = 1; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  c.dct_method = JDCT_ISLOW;
  unsigned int lq[64], cq[64];
  for (int i = 0; i < 64; ++i) {
    // A quantiser step of 0 is not legal, so it is coded as 1.
    lq[i] = luma_q[i] ? luma_q[i] : 1;
    cq[i] = chroma_q[i] ? chroma_q[i] : 1;
  }
  jpeg_add_quant_table(&c, 0, lq, 100, TRUE);
  jpeg_add_quant_table(&c, 1, cq, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const uint8_t* y = i420;
  const uint8_t* u = i420 + size_t(width) * height;
  const uint8_t* v = u + size_t(cw) * ch;
  std::vector<uint8_t> row(size_t(width) * 3);
  while (c.next_scanline < height) {
    const uint32_t r = c.next_scanline;
    for (uint32_t x = 0; x < width; ++x) {
      // Chroma is repeated to full size because the library takes interleaved 4:4:4 rows.
      // Averaging equal samples on its way down gives the original values back. In a picture 5
      // wide, x = 4 reads chroma column 2, the last of 3.
      row[3 * x] = y[size_t(r) * width + x];
      row[3 * x + 1] = u[size_t(r / 2) * cw + x / 2];
      row[3 * x + 2] = v[size_t(r / 2) * cw + x / 2];
    }
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  out.assign(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

namespace {

// Errors leave the library through a jump back to the decode call.
struct JumpErr {
  // Must stay the first member: jump_exit casts the library's pointer to mgr back to the whole
  // JumpErr.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jump_exit(j_common_ptr c) { std::longjmp(reinterpret_cast<JumpErr*>(c->err)->jump, 1); }
// Silences the text only; the library still counts warnings in num_warnings.
void quiet_message(j_common_ptr) {}

}  // namespace

bool jpeg_read_size(const uint8_t* p, size_t n, uint32_t& width, uint32_t& height) {
  if (!p || n < 4) return false;
  jpeg_decompress_struct c;
  JumpErr err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jump_exit;
  err.mgr.output_message = quiet_message;
  jpeg_create_decompress(&c);
  // Control comes back here with a nonzero value when the header cannot be parsed; width and
  // height are then still untouched.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_mem_src(&c, p, static_cast<unsigned long>(n));
  jpeg_read_header(&c, TRUE);
  width = c.image_width;
  height = c.image_height;
  jpeg_destroy_decompress(&c);
  return true;
}

bool jpeg_decode_422(const uint8_t* p, size_t n, unsigned denom, JpegYuv& out, unsigned* warnings) {
  if (!p || n < 4 || (denom != 1 && denom != 2 && denom != 4 && denom != 8)) return false;
  // Everything that owns memory lives outside the jump's reach.
  std::vector<uint8_t> row;
  // Filled locally and moved to out at the end, so a failed decode leaves the caller's picture as
  // it was.
  JpegYuv pic;
  jpeg_decompress_struct c;
  JumpErr err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jump_exit;
  err.mgr.output_message = quiet_message;
  jpeg_create_decompress(&c);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_mem_src(&c, p, static_cast<unsigned long>(n));
  jpeg_read_header(&c, TRUE);
  // Reading the header sets the decode defaults, so these overrides must follow it and precede the
  // start call, which fixes the output size. Sizes round up: 1001 pixels at denom 8 become 126.
  c.scale_num = 1;
  c.scale_denom = denom;
  c.dct_method = JDCT_ISLOW;
  c.do_fancy_upsampling = FALSE;  // chroma samples repeated, so 4:2:x keep their own
  const bool grey = c.num_components == 1;
  c.out_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
  jpeg_start_decompress(&c);
  pic.width = c.output_width;
  pic.height = c.output_height;
  const uint32_t w2 = (pic.width + 1u) & ~1u;
  pic.y.assign(size_t(w2) * pic.height, 0);
  // 0x80 is neutral chroma, which a grey picture keeps since its rows skip the chroma step.
  pic.uv.assign(size_t(w2) * pic.height, 0x80);
  row.assign(size_t(w2) * 3, 0);
  const unsigned comps = unsigned(c.output_components);
  while (c.output_scanline < c.output_height) {
    const uint32_t r = c.output_scanline;
    JSAMPROW rp = row.data();
    jpeg_read_scanlines(&c, &rp, 1);
    uint8_t* y = &pic.y[size_t(r) * w2];
    for (uint32_t x = 0; x < pic.width; ++x) y[x] = row[comps * x];
    // An odd width repeats its last luma sample to fill the padding column.
    if (pic.width & 1u) y[pic.width] = y[pic.width - 1];
    if (grey) continue;
    uint8_t* uv = &pic.uv[size_t(r) * w2];
    for (uint32_t x = 0; x < w2; x += 2) {
      // The last column of an odd width has no partner and is averaged with itself.
      const uint32_t x1 = x + 1 < pic.width ? x + 1 : x;
      uv[x] = uint8_t((row[3 * x + 1] + row[3 * x1 + 1] + 1) / 2);
      uv[x + 1] = uint8_t((row[3 * x + 2] + row[3 * x1 + 2] + 1) / 2);
    }
  }
  jpeg_finish_decompress(&c);
  if (warnings) *warnings = unsigned(err.mgr.num_warnings);
  jpeg_destroy_decompress(&c);
  out = std::move(pic);
  return true;
}

}  // namespace dsp
