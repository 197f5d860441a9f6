/*
 * Converts frame counts and audio-clock differences to 90 kHz ticks, rounds sizes, classifies
 * frame descriptors and computes a table-driven CRC. The functions keep no state between calls;
 * what they share is the constant CRC table, built at compile time. A null movie context or a time
 * scale of 0 gives 0, which guards the divisions by the scale.
 */
#include "src/mw/formats/fmt_time.h"

#include "src/base/printk.h"

namespace {

struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04c11db7u : c << 1;
      v[i] = c;
    }
  }
};
constexpr CrcTable kCrc;

}  // namespace

int fmt_frame_class(const bits_info_t* desc) {
  if (desc == nullptr) return 0;
  if (desc->still()) return 2;
  return desc->stream_index() == 1 ? 1 : 0;
}

int64_t fmt_ticks_from_frames(const FMT_MOVIE_CTX* mc, int64_t n) {
  if (mc == nullptr || mc->time_scale == 0) return 0;
  // The factor is cut to a whole number before n is applied: frame_ticks 1001 and time_scale 24000
  // give 3753 per frame, so n = 4 yields 15012.
  return n * static_cast<int64_t>(90000ull * mc->frame_ticks / mc->time_scale);
}

uint32_t fmt_frame_duration(const FMT_MOVIE_CTX* mc) {
  if (mc == nullptr || mc->time_scale == 0) return 0;
  return static_cast<uint32_t>(90000ull * mc->ticks_per_frame / mc->time_scale);
}

uint64_t fmt_frame_to_time(const FMT_MOVIE_CTX* mc, uint64_t n) {
  if (mc == nullptr || mc->time_scale == 0) return 0;
  // (n + 1) x 90,000 x ticks in 128 bits' worth: split to stay within 64.
  const uint64_t per = 90000ull * mc->ticks_per_frame;
  const uint64_t frames = n + 1;
  const uint64_t q = per / mc->time_scale, r = per % mc->time_scale;
  // Only the remainder part needs the late division, and the sum equals the full product divided
  // once. With 1001 ticks, scale 24000 and n = 3, q is 3753 and r is 18000: 4 x 3753 + 72000 /
  // 24000 = 15015.
  return frames * q + frames * r / mc->time_scale;
}

uint32_t fmt_fit_size(uint32_t value, uint32_t limit, uint32_t unit, uint32_t size) {
  if (size <= 256) return 1;
  const uint32_t q = size / 256;
  // With size 2560, q is 10: a value of 30 is a multiple and gives 10, while 25 is not and is
  // returned itself.
  if (q <= value) return q != 0 && value % q != 0 ? value : q;
  if (3ull * limit / 5 > q) return limit;
  if (unit == 0 || q < unit) return unit;
  return (q / unit + 1) * unit;
}

uint64_t REC_CALC(uint64_t time, uint64_t start, uint64_t end, uint32_t rate) {
  printk("REC_CALC: %d %d %d %d", static_cast<int>(time), static_cast<int>(start), static_cast<int>(end),
         static_cast<int>(rate));
  const int64_t clock = rate == 44100 ? 11289600 : 12288000;
  const int64_t diff = static_cast<int64_t>(end - start);
  // diff x 90,000 / clock without overflow: whole clocks and the remainder.
  const int64_t q = diff / clock, r = diff % clock;
  return static_cast<uint64_t>(q * 90000 + r * 90000 / clock);
}

uint32_t crc32_mpeg2(const uint8_t* data, int len) {
  uint32_t c = 0xffffffffu;
  if (data == nullptr || len <= 0) return c;
  for (int i = 0; i < len; ++i) c = (c << 8) ^ kCrc.v[((c >> 24) ^ data[i]) & 0xffu];
  return c;
}
