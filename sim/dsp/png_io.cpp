// libpng stays in this file.
#include "sim/dsp/png_io.h"

#include <png.h>

#include <cstdio>

namespace dsp {

bool write_png_rgb(const std::string& path, unsigned width, unsigned height, const uint8_t* rgb) {
  if (!rgb || width == 0 || height == 0) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by longjmp, so a failure in the calls below lands here and frees both
  // structs. The null tests come first because png_jmpbuf needs a valid png.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 6);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered bytes, so a full disk may only show here.
  return std::fclose(f) == 0;
}

// width and height are set only on success; rgb may already be resized when decoding fails.
bool read_png_rgb(const std::string& path, unsigned& width, unsigned& height, std::vector<uint8_t>& rgb) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_RGB;
  // Sized after the format is set: 4 x 2 pixels take 24 bytes. With no background given, libpng
  // composites transparent pixels onto these zeros, hence over black.
  rgb.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  width = img.width;
  height = img.height;
  return true;
}

}  // namespace dsp
