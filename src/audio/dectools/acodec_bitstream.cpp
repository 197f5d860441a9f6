// The codecs' circular bit reader.
#include "acodec_bitstream.h"

namespace acodec {

acodec_bitstream_t* bs_init(acodec_bitstream_t* r, const uint8_t* buffer, uint32_t size_bits) {
  r->start = r->read = r->write = buffer;
  r->last = buffer + (size_bits + 7u) / 8u - 1;
  r->cache = r->write_cache = 0;
  r->cache_bits = 0;
  r->overrun = 0;
  r->remaining = r->consumed = 0;
  r->write_free = 16;
  return r;
}

void bs_init_sized(acodec_bitstream_t* r, const uint8_t* buffer, uint32_t size_bits) {
  bs_init(r, buffer, size_bits);
  r->remaining = static_cast<int32_t>(size_bits);
}

void bs_advance(const acodec_bitstream_t* r, const uint8_t** p, int32_t n) {
  for (; n > 0; --n) *p = *p == r->last ? r->start : *p + 1;
  for (; n < 0; ++n) *p = *p == r->start ? r->last : *p - 1;
}

uint32_t bs_read_bits(acodec_bitstream_t* r, uint32_t n) {
  n &= 0xffu;
  if (r->overrun) {
    // Reload the cache from the buffer at the current position.
    const int32_t c = r->cache_bits;
    bs_skip_bits(r, -c);
    bs_skip_bits(r, c);
  }
  uint32_t result = 0;
  while (n > 8) {
    n -= 8;
    result += bs_read_bits(r, 8) << n;
  }
  if (r->cache_bits <= 8) {
    r->cache = static_cast<uint16_t>(r->cache << 8 | *r->read);
    bs_advance(r, &r->read, 1);
    r->cache_bits = static_cast<uint8_t>(r->cache_bits + 8);
  }
  r->cache_bits = static_cast<uint8_t>(r->cache_bits - n);
  result += (static_cast<uint32_t>(r->cache) >> r->cache_bits) & ((1u << n) - 1u);
  r->remaining -= static_cast<int32_t>(n);
  r->consumed += static_cast<int32_t>(n);
  r->overrun = static_cast<int32_t>(r->cache_bits) > r->remaining ? 1 : 0;
  return result;
}

void bs_skip_bits(acodec_bitstream_t* r, int32_t n) {
  if (n == 0) return;
  if (n > 0) {
    r->remaining -= n;
    r->consumed += n;
    const int32_t t = 16 - r->cache_bits + n, q = t / 8;
    bs_advance(r, &r->read, q - 2);
    r->cache = *r->read;
    r->cache_bits = static_cast<uint8_t>(8 - (t - 8 * q));
    bs_advance(r, &r->read, 1);
    return;
  }
  const int32_t m = -n;
  r->remaining += m;
  r->consumed -= m;
  const int32_t t = r->cache_bits + m + 7, q = t / 8;
  bs_advance(r, &r->read, -q);
  r->cache = *r->read;
  r->cache_bits = static_cast<uint8_t>(t - 8 * q + 1);
  bs_advance(r, &r->read, 1);
}

void bs_byte_align(acodec_bitstream_t* r, int32_t* mark) {
  const int32_t done = (*mark - r->remaining) & 7;
  if (done) bs_read_bits(r, static_cast<uint32_t>(8 - done));
  *mark = r->remaining;
}

void bs_copy_state(const acodec_bitstream_t* from, acodec_bitstream_t* to) { *to = *from; }

void acodec_copy_bytes(uint8_t* dst, const uint8_t* src, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
}

}  // namespace acodec
