/*
 * Circular bit buffer of the AAC encoder.
 */
#include "acodec_bitbuf.h"

/* Moves p by n bytes inside the ring of bb (one wrap either way). */
static uint8_t* wrap_(const acodec_bitbuf* bb, uint8_t* p, int32_t n);

static uint8_t* wrap_(const acodec_bitbuf* bb, uint8_t* p, int32_t n) {
  int32_t len = (int32_t)(bb->end - bb->start) + 1;
  int32_t off = (int32_t)(p - bb->start) + n;
  // The remainder keeps the sign of off, so a step back past start still needs len added: with 10
  // bytes, offset -3 becomes 7.
  off %= len;
  if (off < 0) off += len;
  return bb->start + off;
}

// Leaves size untouched; the other initialisers call this first and set size afterwards.
void acodec_bitbuf_init_plain(acodec_bitbuf* bb, uint8_t* buf, int32_t len) {
  bb->start = buf;
  bb->end = buf + len - 1;
  bb->rd = buf;
  bb->wr = buf;
  bb->rd_bit = 7;
  bb->wr_bit = 7;
  bb->fill = 0;
}

void acodec_bitbuf_init(acodec_bitbuf* bb, uint8_t* buf, int32_t len) {
  acodec_bitbuf_init_plain(bb, buf, len);
  bb->size = 8 * len;
}

// Marks all len bytes as already written, so existing data can be read from the first bit.
void acodec_bitbuf_init_full(acodec_bitbuf* bb, uint8_t* buf, int32_t len) {
  acodec_bitbuf_init(bb, buf, len);
  bb->fill = 8 * len;
}

void acodec_bitbuf_init_at(acodec_bitbuf* bb, uint8_t* buf, int32_t len, int32_t bitpos) {
  acodec_bitbuf_init_plain(bb, buf, len);
  // Reader and writer start together: bitpos 13 gives byte 1, bit 2.
  bb->rd = bb->wr = buf + bitpos / 8;
  bb->rd_bit = bb->wr_bit = 7 - bitpos % 8;
  bb->size = 8 * len - bitpos;
}

int32_t acodec_bitbuf_put(acodec_bitbuf* bb, uint32_t value, int32_t n) {
  int32_t left = n;
  while (left > 0) {
    // A pass stays within one byte: with wr_bit 2 and n 5, it writes the upper 3 bits, then 2 bits
    // at the top of the next byte.
    int32_t take = left < bb->wr_bit + 1 ? left : bb->wr_bit + 1;
    int32_t shift = bb->wr_bit + 1 - take;
    uint32_t bits = (value >> (left - take)) & ((1u << take) - 1);
    uint32_t mask = ((1u << take) - 1) << shift;
    *bb->wr = (uint8_t)((*bb->wr & ~mask) | (bits << shift));
    bb->wr_bit -= take;
    left -= take;
    if (bb->wr_bit < 0) {
      bb->wr_bit = 7;
      bb->wr = bb->wr == bb->end ? bb->start : bb->wr + 1;
    }
  }
  bb->fill += n;
  return n;
}

uint32_t acodec_bitbuf_get(acodec_bitbuf* bb, int32_t n) {
  if (n > 24 || n < 0) return 0;
  uint32_t v = 0;
  // Must precede the loop, which counts n down to zero.
  bb->fill -= n;
  while (n > 0) {
    int32_t take = n < bb->rd_bit + 1 ? n : bb->rd_bit + 1;
    int32_t shift = bb->rd_bit + 1 - take;
    v = (v << take) | ((uint32_t)(*bb->rd >> shift) & ((1u << take) - 1));
    bb->rd_bit -= take;
    n -= take;
    if (bb->rd_bit < 0) {
      bb->rd_bit = 7;
      bb->rd = bb->rd == bb->end ? bb->start : bb->rd + 1;
    }
  }
  return v;
}

void acodec_bitbuf_skip(acodec_bitbuf* bb, int32_t n) {
  if (n == 0) return;
  /* Bits counted from the MSB of rd: 7 - rd_bit. */
  int32_t pos = 7 - bb->rd_bit + n;
  // Rounds towards minus infinity so that bit stays in 0..7 for backward skips: from rd_bit 7, n =
  // -3 gives pos -3, bytes -1, bit 5 and rd_bit 2.
  int32_t bytes = pos >= 0 ? pos / 8 : -((-pos + 7) / 8);
  int32_t bit = pos - 8 * bytes;
  bb->rd = wrap_(bb, bb->rd, bytes);
  bb->rd_bit = 7 - bit;
  // A negative n adds the bits back to fill.
  bb->fill -= n;
}

// Both structs then share the same bytes, but their positions and fill move independently.
void acodec_bitbuf_copy(const acodec_bitbuf* src, acodec_bitbuf* dst) { *dst = *src; }

// dst must already own at least as many bytes as src; its start, end and size are kept.
void acodec_bitbuf_clone(const acodec_bitbuf* src, acodec_bitbuf* dst) {
  int32_t len = (int32_t)(src->end - src->start) + 1;
  for (int32_t i = 0; i < len; i++) dst->start[i] = src->start[i];
  dst->rd = dst->start + (src->rd - src->start);
  dst->wr = dst->start + (src->wr - src->start);
  dst->rd_bit = src->rd_bit;
  dst->wr_bit = src->wr_bit;
  dst->fill = src->fill;
}

void acodec_bitbuf_zero(int32_t* p) { *p = 0; }

uint8_t* acodec_ring_advance(const acodec_ring* bounds, uint8_t* pos, int32_t n) {
  pos += n;
  int32_t len = (int32_t)(bounds->last - bounds->first) + 1;
  // Corrects by one length only, so n may not exceed the ring length in either direction.
  if (pos > bounds->last) pos -= len;
  if (pos < bounds->first) pos += len;
  return pos;
}
