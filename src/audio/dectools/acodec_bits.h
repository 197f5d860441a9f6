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
// Next n bits (0..32), most significant first.
uint32_t bs_read_bits(acodec_bits_t* bs, int n);
// The same without consuming.
uint32_t bs_peek_bits(const acodec_bits_t* bs, int n);
// Moves by n bits (negative moves back, never before the start).
void bs_skip_bits(acodec_bits_t* bs, int32_t n);
inline uint32_t bs_read_bit(acodec_bits_t* bs) { return bs_read_bits(bs, 1); }
inline int32_t bs_bits_left(const acodec_bits_t* bs) {
  return static_cast<int32_t>(bs->size_bits) - static_cast<int32_t>(bs->pos);
}
// Skips to the next multiple of 8 bits counted from bit position ref.
void bs_byte_align(acodec_bits_t* bs, uint32_t ref);

}  // namespace acodec
