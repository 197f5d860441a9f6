// The codecs' circular bit reader: reads a byte buffer treated as a ring,
// most significant bit first, through a 16-bit read cache. Positions are
// byte pointers into the buffer; the remaining count is the caller's
// bookkeeping (valid bits still to read) and drives the overrun flag, which
// makes the next read reload its cache from the buffer (the producer may
// have written further bytes meanwhile). No failure results.
#pragma once
#include <cstdint>

namespace acodec {

struct acodec_bitstream_t {
  const uint8_t* start;  // first byte of the buffer
  const uint8_t* last;   // last byte: start + ceil(size_bits / 8) - 1
  const uint8_t* read;   // next byte to load into the cache
  const uint8_t* write;  // set to start, otherwise only copied
  uint8_t cache_bits;    // valid bits in the cache, 0..16
  uint8_t write_free;    // 16 after initialisation
  uint16_t cache;        // low cache_bits bits: the next bits of the stream
  uint16_t write_cache;  // 0 after initialisation
  uint8_t overrun;       // 1: the cache held more bits than remained
  int32_t remaining;     // valid bits still to be read
  int32_t consumed;      // bits read or skipped since initialisation
};

// A reader over size_bits of buffer (remaining 0; the caller sets it once
// the buffer is filled); the reader.
acodec_bitstream_t* bs_init(acodec_bitstream_t* r, const uint8_t* buffer, uint32_t size_bits);
// The same with remaining = size_bits.
void bs_init_sized(acodec_bitstream_t* r, const uint8_t* buffer, uint32_t size_bits);
// Moves one of the reader's byte pointers by n bytes, wrapping at the ends.
void bs_advance(const acodec_bitstream_t* r, const uint8_t** pointer, int32_t n);
// The next n bits (n 0..32, taken modulo 256), first bit most significant.
uint32_t bs_read_bits(acodec_bitstream_t* r, uint32_t n);
// Forward by n bits (n > 0) or back by -n bits.
void bs_skip_bits(acodec_bitstream_t* r, int32_t n);
// Drops the bits up to the next multiple of 8 read since the remaining
// count saved in *mark, then stores the new remaining in *mark.
void bs_byte_align(acodec_bitstream_t* r, int32_t* mark);
void bs_copy_state(const acodec_bitstream_t* from, acodec_bitstream_t* to);
// n bytes in ascending order, one at a time; nothing for n <= 0.
void acodec_copy_bytes(uint8_t* dst, const uint8_t* src, int32_t n);

}  // namespace acodec
