#include "acodec_bits.h"

namespace acodec {

void bs_init(acodec_bits_t* bs, const uint8_t* buf, uint32_t bytes) {
  bs->buf = buf;
  bs->size_bits = bytes > 0x1fffffff ? 0xfffffff8u : bytes * 8;
  bs->pos = 0;
  bs->overrun = 0;
}

uint32_t bs_peek_bits_any(const acodec_bits_t* bs, int n) {
  if (n <= 0) return 0;
  // Fast path: up to 24 bits inside the buffer from one 32-bit window.
  if (n <= 24 && bs->pos + 32 <= bs->size_bits) {
    const uint8_t* p = bs->buf + (bs->pos >> 3);
    uint32_t w = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                 (static_cast<uint32_t>(p[2]) << 8) | p[3];
    return (w << (bs->pos & 7)) >> (32 - n);
  }
  uint32_t v = 0;
  uint32_t pos = bs->pos;
  int left = n;
  while (left > 0) {
    uint32_t byte = pos >> 3;
    int off = static_cast<int>(pos & 7);
    int take = 8 - off < left ? 8 - off : left;
    uint32_t bits = 0;
    if (pos + static_cast<uint32_t>(take) <= bs->size_bits)
      bits = (static_cast<uint32_t>(bs->buf[byte]) >> (8 - off - take)) & ((1u << take) - 1);
    v = (take == 32 ? 0 : v << take) | bits;
    pos += static_cast<uint32_t>(take);
    left -= take;
  }
  return v;
}

uint32_t bs_read_bits_any(acodec_bits_t* bs, int n) {
  if (n <= 0) return 0;
  uint32_t v = bs_peek_bits_any(bs, n);
  if (bs->pos + static_cast<uint32_t>(n) > bs->size_bits) {
    bs->overrun = 1;
    bs->pos = bs->size_bits;
  } else {
    bs->pos += static_cast<uint32_t>(n);
  }
  return v;
}

void bs_skip_bits_any(acodec_bits_t* bs, int32_t n) {
  if (n < 0) {
    uint32_t back = static_cast<uint32_t>(-static_cast<int64_t>(n));
    bs->pos = back > bs->pos ? 0 : bs->pos - back;
    return;
  }
  if (static_cast<uint64_t>(bs->pos) + static_cast<uint32_t>(n) > bs->size_bits) {
    bs->overrun = 1;
    bs->pos = bs->size_bits;
  } else {
    bs->pos += static_cast<uint32_t>(n);
  }
}

void bs_byte_align(acodec_bits_t* bs, uint32_t ref) {
  uint32_t used = (bs->pos - ref) & 7;
  if (used) bs_skip_bits(bs, static_cast<int32_t>(8 - used));
}

}  // namespace acodec
