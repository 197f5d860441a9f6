/*
 * Circular bit buffer of the AAC encoder: an MSB-first bit stream over a
 * byte ring, with a write side and a read side. The encoder writes its raw
 * data blocks through it and reads bits back from copies of it.
 */
#pragma once

#include <stdint.h>

typedef struct acodec_bitbuf {
  uint8_t* start; /* first byte of the buffer */
  uint8_t* end;   /* last byte (start + length - 1) */
  uint8_t* rd;    /* byte the next read takes bits from */
  uint8_t* wr;    /* byte the next write puts bits into */
  int32_t rd_bit; /* bit position in rd, 7 (MSB) down to 0 */
  int32_t wr_bit; /* bit position in wr, 7 down to 0 */
  int32_t fill;   /* bits written and not yet read */
  int32_t size;   /* capacity in bits */
} acodec_bitbuf;

/* Ring bounds for acodec_ring_advance. */
typedef struct acodec_ring {
  uint8_t* first;
  uint8_t* last;
} acodec_ring;

#ifdef __cplusplus
extern "C" {
#endif

void acodec_bitbuf_init(acodec_bitbuf* bb, uint8_t* buf, int32_t len);
void acodec_bitbuf_init_full(acodec_bitbuf* bb, uint8_t* buf, int32_t len);
void acodec_bitbuf_init_plain(acodec_bitbuf* bb, uint8_t* buf, int32_t len);
void acodec_bitbuf_init_at(acodec_bitbuf* bb, uint8_t* buf, int32_t len, int32_t bitpos);
/* Writes the low n bits of value MSB first; returns n. */
int32_t acodec_bitbuf_put(acodec_bitbuf* bb, uint32_t value, int32_t n);
/* Reads n <= 24 bits (0 and no change for more). */
uint32_t acodec_bitbuf_get(acodec_bitbuf* bb, int32_t n);
void acodec_bitbuf_skip(acodec_bitbuf* bb, int32_t n);
void acodec_bitbuf_copy(const acodec_bitbuf* src, acodec_bitbuf* dst);
/* Copies src's bytes into dst's data area and its positions and fill. */
void acodec_bitbuf_clone(const acodec_bitbuf* src, acodec_bitbuf* dst);
void acodec_bitbuf_zero(int32_t* p);
uint8_t* acodec_ring_advance(const acodec_ring* bounds, uint8_t* pos, int32_t n);

#ifdef __cplusplus
}
#endif

/* The AAC core's writer set-up: the writer over size bytes of buf, empty,
 * with its next bit at start_bit (byte start_bit / 8, bit 7 - start_bit %
 * 8) and 8 x size - start_bit bits left. */
static inline void aac_bs_init(acodec_bitbuf* bb, uint8_t* buf, int32_t size, int32_t start_bit) {
  acodec_bitbuf_init_at(bb, buf, size, start_bit);
}
