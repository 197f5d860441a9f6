// Fuzz target of the EXIF demuxer's walk: any bytes as a JPEG/EXIF file
// through a read-only memory stream. The walk must end without a read
// outside the input, an overflow or a hang; and whatever it reports must lie
// inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "src/mw/formats/exif/exifdemux.h"

namespace {

struct Src {
  const uint8_t* p;
  uint64_t n, pos;
};
Src g_src;

int hook() { return 0; }
int set(STREAM_CONTEXT*, uint32_t, mw_arg) { return 0; }
int get(STREAM_CONTEXT*, uint32_t, void*) { return 0; }
int func(uint32_t, mw_arg, mw_arg) { return 0; }
int status(STREAM_CONTEXT*) { return 1; }
int open(STREAM_CONTEXT*, const void*, const void*) { return 0; }
int close(STREAM_CONTEXT*) { return 0; }
int read(STREAM_CONTEXT*, uint32_t n, void* buf) {
  if (g_src.pos >= g_src.n) return 0;
  const uint64_t k = n < g_src.n - g_src.pos ? n : g_src.n - g_src.pos;
  std::memcpy(buf, g_src.p + g_src.pos, k);
  g_src.pos += k;
  return static_cast<int>(k);
}
int write(STREAM_CONTEXT*, uint32_t, const void*) { return -1; }
int seek(STREAM_CONTEXT*, int64_t off, int origin) {
  const int64_t b = origin == 0 ? 0 : origin == 1 ? static_cast<int64_t>(g_src.pos) : static_cast<int64_t>(g_src.n);
  if (b + off < 0) return -1;
  g_src.pos = static_cast<uint64_t>(b + off);
  return 0;
}
int eos(STREAM_CONTEXT*) { return g_src.pos >= g_src.n; }
uint64_t position(STREAM_CONTEXT*) { return g_src.pos; }
uint64_t length(STREAM_CONTEXT*) { return g_src.n; }
const STREAM_DESC kSrc = {hook,  hook, hook,  set,  get, func,     status, open,
                          close, read, write, seek, eos, position, length};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static exif_image_t im;
  static uint8_t cache[EXIFDEMUX_CACHE_SIZE];
  im = exif_image_t{};
  g_src = Src{data, size, 0};
  STREAM_CONTEXT h{0, nullptr};
  im.p_source = &kSrc;
  im.source = &h;
  if (exifdemux_parse_with(&im, cache) == 0) {
    for (const exif_picture_t* p : {&im.primary, &im.thumb, &im.screen})
      check(p->pos >= 2 && uint64_t(p->pos) + p->size <= size + 2);
    check(im.orientation_pos + 2 <= size);
    check(uint64_t(im.makernote_pos) + (im.makernote_pos ? im.makernote_len : 0) <= size);
  }
  return 0;
}
