// CAVLC picture decoder: the writer of the decode format's words (header
// words, marker block, macroblock header words, JPEG-coded residual
// blocks, the picture's end and trailer).
#include <string.h>

#include "src/iav/cavlc/cavld_lib.h"
#include "src/iav/cavlc/cavlc_vlc.h"

// Packs headers, macroblock records and residual blocks into 32-bit words in the output buffer,
// with all state held in this one object until the next reset. Whole words go straight to the
// write position, while residual codes collect bit by bit in a cache that empties only when 32
// bits are full. The cache therefore has to be flushed after a macroblock's blocks and before the
// next whole word, or the words come out in the wrong order. Lengths known only later are patched
// into words marked earlier. A word that does not fit is dropped and sets full.
CAVLD_OUT g_cavld_out;

namespace {

using namespace cavlc_vlc;

// JPEG AC codes by run and size: (length << 16) | code; size 0 of run 0 is
// the end-of-block code, run 15 size 0 the escape.
struct LevelCodes {
  uint32_t rs[16][16];
  uint32_t trailing[16];  // (length << 20) | code: (run, size 1) and a sign bit
};

// Builds canonical Huffman codes: codes of one length are consecutive in the order of vals, and
// the code doubles when the length grows.
constexpr LevelCodes make_codes(const uint8_t* bits, const uint8_t* vals) {
  LevelCodes t{};
  uint32_t code = 0, k = 0;
  for (uint32_t len = 1; len <= 16; len++) {
    for (uint32_t i = 0; i < bits[len - 1]; i++, k++, code++) t.rs[vals[k] >> 4][vals[k] & 15u] = (len << 16) | code;
    code <<= 1;
  }
  for (uint32_t run = 0; run < 16; run++) {
    const uint32_t c = t.rs[run][1];
    // The shift leaves bit 0 free for the sign, so a 4-bit code 1010 is stored as length 5, bits
    // 10100.
    t.trailing[run] = (((c >> 16) + 1) << 20) | ((c & 0xffffu) << 1);
  }
  return t;
}

constexpr LevelCodes kFirst = make_codes(kLumBits, kLumVals);
constexpr LevelCodes kSecond = make_codes(kChrBits, kChrVals);

// With count false the write position still advances, but words, which sets the header padding,
// does not.
void put_word(uint32_t w, bool count) {
  CAVLD_OUT& o = g_cavld_out;
  if (o.wp >= o.limit) {
    o.full = true;
    return;
  }
  *o.wp++ = w;
  if (count) o.words++;
}

// Appends n bits (n <= 32) to the cache; a full cache becomes a word.
void put_code(uint32_t v, uint32_t n) {
  CAVLD_OUT& o = g_cavld_out;
  for (uint32_t i = n; i > 0; i--) {
    o.cache = (o.cache << 1) | ((v >> (i - 1)) & 1u);
    if (++o.cache_bits == 32) {
      put_word(o.cache, true);
      o.cache = 0;
      o.cache_bits = 0;
    }
  }
}

void put_rs(const LevelCodes& t, uint32_t run, uint32_t size) {
  put_code(t.rs[run][size] & 0xffffu, t.rs[run][size] >> 16);
}

uint32_t amp_size(int32_t level) {
  uint32_t a = static_cast<uint32_t>(level < 0 ? -level : level), s = 0;
  while (a) {
    s++;
    a >>= 1;
  }
  return s;
}

void put_block(const LevelCodes& t, const CAVLD_BLOCK* b) {
  if (b->total == 0) {
    put_rs(t, 0, 0);
    return;
  }
  // Each coefficient is coded with the zeros above it, so the run for level i + 1 comes from
  // run[i], and the first one uses top_zeros.
  uint32_t run = b->top_zeros;
  for (uint32_t i = 0; i < b->total; i++) {
    const int32_t level = b->level[i];
    if (i < b->t1s) {
      const uint32_t c = t.trailing[run];
      put_code((c & 0xfffffu) | (level > 0 ? 1u : 0u), c >> 20);
    } else {
      const uint32_t size = amp_size(level);
      // The tables are used up to size 10: 1023 still has a code, while 1024 needs 11 bits and
      // takes the escape.
      if (size > 10) {
        put_rs(t, 15, 0);  // escape: run and 16-bit level
        put_code(run, 4);
        put_code(static_cast<uint32_t>(level) & 0xffffu, 16);
      } else {
        put_rs(t, run, size);
        // Negative levels are sent as the low bits of level - 1: -3 has size 2 and gives 00, +3
        // gives 11.
        const uint32_t amp = level < 0 ? static_cast<uint32_t>(level - 1) : static_cast<uint32_t>(level);
        put_code(amp & ((1u << size) - 1u), size);
      }
    }
    run = b->run[i];
  }
  // A block whose lowest coefficient sits in the last position gets no end-of-block code.
  if (b->zeros_left != 0) put_rs(t, 0, 0);
}

uint32_t ref_field(uint32_t r) { return (r > 6 ? 6u : r) << 4; }

uint32_t motion_word(const int32_t* mvd) {
  return ((static_cast<uint32_t>(mvd[0]) & 0x7fffu) << 16) | (static_cast<uint32_t>(mvd[1]) & 0xfffu);
}

// Writes v into the low 24 bits of p[0] and the top byte of p[1].
void put_split(uint32_t* p, uint32_t v) {
  if (p + 1 >= g_cavld_out.limit) return;
  p[0] = (p[0] & 0xff000000u) | (v >> 8);
  p[1] = ((v & 0xffu) << 24) | (p[1] & 0xffffffu);
}

}  // namespace

void cavld_out_reset(uint32_t* pos, uint32_t* limit) {
  CAVLD_OUT& o = g_cavld_out;
  memset(&o, 0, sizeof o);
  o.wp = o.base = pos;
  o.limit = limit;
}

void cavld_out_mark_slice(void) { g_cavld_out.slice = g_cavld_out.wp; }
// Marks the word just written, so call it directly after that write; when full is set, the
// previous word may be a different one.
void cavld_out_mark_len_a(void) {
  if (!g_cavld_out.full) g_cavld_out.len_a = g_cavld_out.wp - 1;
}
void cavld_out_mark_len_b(void) {
  if (!g_cavld_out.full) g_cavld_out.len_b = g_cavld_out.wp - 1;
}
void cavld_out_set_trailer(uint32_t mode) { g_cavld_out.trailer = mode; }

void cavld_out_put_bits(const uint8_t* p, uint32_t nbits) {
  for (uint32_t i = 0; i < nbits; i += 32) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; k++) {
      const uint32_t at = i + 8 * k;
      uint32_t byte = at < nbits ? p[at / 8] : 0u;
      // With nbits = 12 the second byte is masked with 0xf0.
      if (at < nbits && nbits - at < 8) byte &= 0xffu << (8 - (nbits - at));  // a partial byte keeps its high bits
      v = (v << 8) | byte;
    }
    put_word(v, true);
  }
}

void cavld_out_put_word(uint32_t w) { put_word(w, true); }
void cavld_out_put_word_nocount(uint32_t w) { put_word(w, false); }

void cavld_out_pad_header(void) {
  CAVLD_OUT& o = g_cavld_out;
  const uint32_t n = (8 - o.words % 8) % 8;
  // Example: 13 words give n = 3 and the value 15. Its low byte goes into the word after len_b,
  // which must already be written, since a later put_word would overwrite it.
  if (o.len_b) put_split(o.len_b, 3 + 4 * n);
  for (uint32_t i = 0; i < n; i++) put_word(0, true);
}

void cavld_out_block_first(const CAVLD_BLOCK* b) { put_block(kFirst, b); }
void cavld_out_block_second(const CAVLD_BLOCK* b) { put_block(kSecond, b); }

void cavld_out_mb_header(CAVLD_MB* mb, uint32_t addr) {
  const CAVLD_DEC* d = g_cavld.dec;
  const uint32_t row = d->row_map[addr];
  mb->first_row = row == 0;
  mb->first_col = addr == row * d->width_mbs;
  uint32_t w0 = 0;
  const bool intra = mb->kind == MB_I4x4 || mb->kind == MB_I16x16;
  if (mb->kind == MB_SKIP) w0 |= 1u << 31;
  if (mb->kind == MB_SKIP || mb->kind == MB_P16x16 || mb->kind == MB_I16x16) w0 |= 1u << 30;
  if (intra) w0 |= 1u << 29;
  uint32_t cbp = mb->cbp;
  // Intra 16x16 repacks the field: chroma bits stay on top, then the prediction mode, then one
  // flag for any luma. A cbp of 0x2f with mode 2 becomes 0x29.
  if (mb->kind == MB_I16x16) cbp = ((mb->cbp >> 4) << 4) | (mb->i16_pred << 2) | ((mb->cbp & 15) ? 1u : 0u);
  w0 |= (cbp & 0x3fu) << 22;
  w0 |= (static_cast<uint32_t>(mb->qp_delta) & 0x3fu) << 16;
  if (mb->first_col) w0 |= 1u << 15;
  if (mb->first_row) w0 |= 1u << 14;
  if (intra) w0 |= (mb->chroma_pred & 3u) << 12;
  w0 |= intra ? (6u << 4) : ref_field(mb->ref[0]);
  switch (mb->kind) {
    case MB_SKIP:
    case MB_I16x16: put_word(w0, true); break;
    case MB_I4x4:
      // The leading word omits cbp, qp_delta and chroma_pred; the complete w0 follows as the last
      // header word.
      put_word(w0 & 0xf000c0f7u, true);
      for (uint32_t k = 0; k < 16; k += 8) {
        uint32_t v = 0;
        // Eight modes per word, the first in the top nibble; the marker value 8 still fits in four
        // bits.
        for (uint32_t i = 0; i < 8; i++) v = (v << 4) | mb->pred4[k + i];
        put_word(v, true);
      }
      put_word(w0, true);
      break;
    case MB_P16x16:
      put_word(w0 & 0x7000c0f7u, true);
      put_word(motion_word(mb->mvd[0]), true);
      put_word(w0, true);
      break;
    default:  // P_8x8, P_8x8ref0
      put_word(w0 & 0xf000c0f7u, true);
      put_word((ref_field(mb->ref[1]) << 20) | (ref_field(mb->ref[2]) << 16) | (ref_field(mb->ref[3]) << 12), true);
      for (uint32_t i = 0; i < 4; i++) put_word(motion_word(mb->mvd[i]), true);
      put_word(w0, true);
      break;
  }
}

void cavld_out_flush(void) {
  CAVLD_OUT& o = g_cavld_out;
  // Also keeps the shift below from reaching 32, which would be undefined.
  if (o.cache_bits == 0) return;
  const uint32_t n = o.cache_bits;
  // Unused low bits are filled with ones: 5 pending bits are followed by 27 ones.
  put_word((o.cache << (32 - n)) | (0xffffffffu >> n), true);
  o.cache = 0;
  o.cache_bits = 0;
}

void cavld_out_end_picture(void) {
  CAVLD_OUT& o = g_cavld_out;
  // Bits still pending are discarded here, so the last block must be flushed first.
  o.cache = 0;
  o.cache_bits = 0;
  put_word(0x10000000u, true);
  // Without a marked slice the section is empty and gets no padding. The loop also stops on full,
  // because wp no longer moves then.
  uint32_t* from = o.slice ? o.slice : o.wp;
  while ((o.wp - from) % 8 != 0 && !o.full) put_word(0, true);
  // Length in bytes, padding included: 13 words are padded to 16 and give 64.
  if (o.len_a) put_split(o.len_a, static_cast<uint32_t>(o.wp - from) * 4);
  if (o.trailer) {
    put_word(1, false);
    put_word(0x0a000000u, false);
    for (uint32_t i = 0; i < 12; i++) put_word(0, false);
  } else {
    for (uint32_t i = 0; i < 14; i++) put_word(0, false);
  }
  // Both branches wrote 14 words, so the tail is 16 words either way.
  put_word(1, false);
  put_word(0, false);
}

// Taken from the pointers, so it includes the uncounted words too.
uint32_t cavld_out_words(void) { return static_cast<uint32_t>(g_cavld_out.wp - g_cavld_out.base); }
