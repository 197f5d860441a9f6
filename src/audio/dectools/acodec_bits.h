// Bit reader of the audio decoders: MSB first over one contiguous buffer.
// Reading past the end gives zero bits and marks the reader overrun, so a
// parser can run to its end on damaged data and be refused afterwards.
#pragma once
#include <cstdint>

namespace acodec {

struct acodec_bits_t {
  const uint8_t* buf;
  uint32_t size_bits;  // bits available
  uint32_t pos;        // bits consumed
  int overrun;         // 1 after a read past the end
};

void bs_init(acodec_bits_t* bs, const uint8_t* buf, uint32_t bytes);
// The general forms behind the inline ones below (any position, any n).
uint32_t bs_peek_bits_any(const acodec_bits_t* bs, int n);
uint32_t bs_read_bits_any(acodec_bits_t* bs, int n);
void bs_skip_bits_any(acodec_bits_t* bs, int32_t n);

// Next n bits (0..32) without consuming, most significant first. Up to 24
// bits with four whole bytes left come from one 32-bit window.
inline uint32_t bs_peek_bits(const acodec_bits_t* bs, int n) {
  if (n > 0 && n <= 24 && bs->pos + 32 <= bs->size_bits) {
    const uint8_t* p = bs->buf + (bs->pos >> 3);
    const uint32_t w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                       (static_cast<uint32_t>(p[2]) << 8) | p[3];
    return (w << (bs->pos & 7)) >> (32 - n);
  }
  return bs_peek_bits_any(bs, n);
}
// Moves by n bits (negative moves back, never before the start).
inline void bs_skip_bits(acodec_bits_t* bs, int32_t n) {
  if (n >= 0 && n <= 32 && bs->pos + 32 <= bs->size_bits)
    bs->pos += static_cast<uint32_t>(n);
  else
    bs_skip_bits_any(bs, n);
}
// Next n bits (0..32), most significant first.
inline uint32_t bs_read_bits(acodec_bits_t* bs, int n) {
  if (n > 0 && n <= 24 && bs->pos + 32 <= bs->size_bits) {
    const uint32_t v = bs_peek_bits(bs, n);
    bs->pos += static_cast<uint32_t>(n);
    return v;
  }
  return bs_read_bits_any(bs, n);
}
inline uint32_t bs_read_bit(acodec_bits_t* bs) { return bs_read_bits(bs, 1); }
inline int32_t bs_bits_left(const acodec_bits_t* bs) {
  return static_cast<int32_t>(bs->size_bits) - static_cast<int32_t>(bs->pos);
}
// Skips to the next multiple of 8 bits counted from bit position ref.
void bs_byte_align(acodec_bits_t* bs, uint32_t ref);

}  // namespace acodec
