// The gzip inflater (see inflate.h): a canonical-code decoder with a
// one-lookup table for the short codes, as simple as the format allows.
#include "src/base/inflate.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/crc32.h"

namespace {

constexpr int kMaxBits = 15;

// The codes of up to kFastBits bits are also found by one lookup of the
// next kFastBits input bits (bit-reversed, as DEFLATE sends codes): an
// entry holds the symbol and the code's length, or 0 for a longer code.
constexpr int kFastBits = 9;

struct Huffman {
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[320];
  uint16_t fast[1u << kFastBits];  // symbol << 4 | length, 0: not there
};

// Decoder state: one decompression at a time.
struct State {
  const uint8_t* in;
  uint32_t in_len, in_pos;
  uint32_t bitbuf, bitcnt;
  uint8_t* out;
  uint32_t out_max, out_pos;
  const char* error;
} s;

// A 7-bit lookup of the fixed literal/length codes 256-279, and the fixed
// tables themselves (built once).
Huffman g_fixed_lit, g_fixed_dist;
bool g_fixed_ready;

bool fail(const char* msg) {
  if (!s.error) s.error = msg;
  return false;
}

bool bits(uint32_t need, uint32_t* out) {
  while (s.bitcnt < need) {
    if (s.in_pos >= s.in_len) return fail("input ends early");
    s.bitbuf |= uint32_t(s.in[s.in_pos++]) << s.bitcnt;
    s.bitcnt += 8;
  }
  *out = s.bitbuf & ((1u << need) - 1u);
  s.bitbuf >>= need;
  s.bitcnt -= need;
  return true;
}

bool put(uint8_t b) {
  if (s.out_pos >= s.out_max) return fail("output too long");
  s.out[s.out_pos++] = b;
  return true;
}

// The lookup entries of the codes up to kFastBits bits long, walking the
// canonical codes in order.
void fill_fast(Huffman* h) {
  memset(h->fast, 0, sizeof h->fast);
  uint32_t code = 0, index = 0;
  for (int len = 1; len <= kFastBits; ++len) {
    for (uint32_t k = 0; k < h->count[len]; ++k, ++code, ++index) {
      uint32_t rev = 0;
      for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
      const uint16_t e = static_cast<uint16_t>(h->symbol[index] << 4 | len);
      for (uint32_t fill = rev; fill < (1u << kFastBits); fill += 1u << len) h->fast[fill] = e;
    }
    code <<= 1;
  }
}

// Canonical code from lengths; false for an over-subscribed or incomplete
// set (an empty set is allowed: it decodes nothing).
bool build(Huffman* h, const uint8_t* length, int n) {
  memset(h->count, 0, sizeof h->count);
  for (int i = 0; i < n; ++i) h->count[length[i]]++;
  if (h->count[0] == n) {
    memset(h->fast, 0, sizeof h->fast);
    return true;
  }
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h->count[len];
    if (left < 0) return false;
  }
  if (left > 0) return false;
  uint16_t offs[kMaxBits + 1];
  offs[1] = 0;
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = static_cast<uint16_t>(offs[len] + h->count[len]);
  for (int i = 0; i < n; ++i)
    if (length[i]) h->symbol[offs[length[i]]++] = static_cast<uint16_t>(i);
  fill_fast(h);
  return true;
}

bool decode(const Huffman* h, int* sym) {
  // Fill the bit buffer as far as the input allows, then try the lookup.
  while (s.bitcnt <= 24 && s.in_pos < s.in_len) {
    s.bitbuf |= uint32_t(s.in[s.in_pos++]) << s.bitcnt;
    s.bitcnt += 8;
  }
  const uint16_t e = h->fast[s.bitbuf & ((1u << kFastBits) - 1u)];
  if (e != 0 && (e & 15u) <= s.bitcnt) {
    *sym = e >> 4;
    s.bitbuf >>= e & 15u;
    s.bitcnt -= e & 15u;
    return true;
  }
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    uint32_t b = 0;
    if (!bits(1, &b)) return false;
    code |= static_cast<int>(b);
    const int count = h->count[len];
    if (code - count < first) {
      *sym = h->symbol[index + (code - first)];
      return true;
    }
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return fail("invalid huffman tree");
}

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

bool codes(const Huffman* lit, const Huffman* dist) {
  for (;;) {
    int sym = 0;
    if (!decode(lit, &sym)) return false;
    if (sym < 256) {
      if (!put(static_cast<uint8_t>(sym))) return false;
      continue;
    }
    if (sym == 256) return true;
    sym -= 257;
    if (sym >= 29) return fail("invalid huffman tree");
    uint32_t e = 0;
    if (!bits(kLenExtra[sym], &e)) return false;
    const uint32_t len = kLenBase[sym] + e;
    int dsym = 0;
    if (!decode(dist, &dsym)) return false;
    if (dsym >= 30) return fail("invalid huffman tree");
    if (!bits(kDistExtra[dsym], &e)) return false;
    const uint32_t d = kDistBase[dsym] + e;
    if (d > s.out_pos) return fail("distance too far back");
    if (len > s.out_max - s.out_pos) return fail("output too long");
    uint8_t* o = s.out + s.out_pos;
    for (uint32_t i = 0; i < len; ++i) o[i] = o[int32_t(i) - int32_t(d)];
    s.out_pos += len;
  }
}

// Drops the bits up to the byte boundary and gives back the whole bytes the
// bit buffer read ahead.
void align_input(void) {
  s.in_pos -= s.bitcnt / 8;
  s.bitbuf = s.bitcnt = 0;
}

bool stored(void) {
  align_input();
  if (s.in_len - s.in_pos < 4) return fail("input ends early");
  const uint32_t len = s.in[s.in_pos] | uint32_t(s.in[s.in_pos + 1]) << 8;
  const uint32_t nlen = s.in[s.in_pos + 2] | uint32_t(s.in[s.in_pos + 3]) << 8;
  s.in_pos += 4;
  if (len != (~nlen & 0xffffu)) return fail("BlockLen checksum mismatch\n");
  if (s.in_len - s.in_pos < len) return fail("input ends early");
  for (uint32_t i = 0; i < len; ++i)
    if (!put(s.in[s.in_pos++])) return false;
  return true;
}

bool fixed(void) {
  if (!g_fixed_ready) {
    uint8_t l[288];
    int i = 0;
    for (; i < 144; ++i) l[i] = 8;
    for (; i < 256; ++i) l[i] = 9;
    for (; i < 280; ++i) l[i] = 7;
    for (; i < 288; ++i) l[i] = 8;
    (void)build(&g_fixed_lit, l, 288);
    uint8_t d[30];
    for (i = 0; i < 30; ++i) d[i] = 5;
    // 30 five-bit codes are an incomplete set; the decoder still finds
    // every code in it.
    memset(g_fixed_dist.count, 0, sizeof g_fixed_dist.count);
    g_fixed_dist.count[5] = 30;
    for (i = 0; i < 30; ++i) g_fixed_dist.symbol[i] = static_cast<uint16_t>(i);
    fill_fast(&g_fixed_dist);
    (void)d;
    g_fixed_ready = true;
  }
  return codes(&g_fixed_lit, &g_fixed_dist);
}

bool dynamic(void) {
  static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint32_t nlen = 0, ndist = 0, ncode = 0;
  if (!bits(5, &nlen) || !bits(5, &ndist) || !bits(4, &ncode)) return false;
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (nlen > 286 || ndist > 30) return fail("invalid huffman tree");
  uint8_t lengths[320] = {};
  for (uint32_t i = 0; i < ncode; ++i) {
    uint32_t v = 0;
    if (!bits(3, &v)) return false;
    lengths[kOrder[i]] = static_cast<uint8_t>(v);
  }
  static Huffman lencode, distcode;
  if (!build(&lencode, lengths, 19)) return fail("invalid huffman tree");
  uint32_t index = 0;
  while (index < nlen + ndist) {
    int sym = 0;
    if (!decode(&lencode, &sym)) return false;
    if (sym < 16) {
      lengths[index++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t len = 0;
    uint32_t rep = 0;
    if (sym == 16) {
      if (index == 0) return fail("invalid huffman tree");
      len = lengths[index - 1];
      if (!bits(2, &rep)) return false;
      rep += 3;
    } else if (sym == 17) {
      if (!bits(3, &rep)) return false;
      rep += 3;
    } else {
      if (!bits(7, &rep)) return false;
      rep += 11;
    }
    if (index + rep > nlen + ndist) return fail("invalid huffman tree");
    while (rep--) lengths[index++] = len;
  }
  if (lengths[256] == 0) return fail("invalid huffman tree");
  if (!build(&lencode, lengths, static_cast<int>(nlen))) return fail("invalid huffman tree");
  if (!build(&distcode, lengths + nlen, static_cast<int>(ndist))) return fail("invalid huffman tree");
  return codes(&lencode, &distcode);
}

bool member(void) {
  if (s.in_len < 10) return fail("input ends early");
  const uint8_t* h = s.in;
  if (h[0] != 0x1f || (h[1] != 0x8b && h[1] != 0x9e)) return fail("Magic number mismatch");
  if (h[2] != 8) return fail("Unknown compression method");
  const uint8_t flags = h[3];
  if (flags & 0xe0) return fail("Unknown flags set!\n");
  s.in_pos = 10;
  if (flags & 0x04) {  // FEXTRA
    if (s.in_len - s.in_pos < 2) return fail("input ends early");
    const uint32_t xlen = s.in[s.in_pos] | uint32_t(s.in[s.in_pos + 1]) << 8;
    s.in_pos += 2;
    if (s.in_len - s.in_pos < xlen) return fail("input ends early");
    s.in_pos += xlen;
  }
  static const uint8_t kSkip[2] = {0x08, 0x10};  // FNAME, FCOMMENT
  for (uint8_t bit : kSkip) {
    if (!(flags & bit)) continue;
    while (s.in_pos < s.in_len && s.in[s.in_pos]) ++s.in_pos;
    if (s.in_pos >= s.in_len) return fail("input ends early");
    ++s.in_pos;
  }
  if (flags & 0x02) {  // FHCRC: the low half of the CRC-32 of the header before it
    if (s.in_len - s.in_pos < 2) return fail("input ends early");
    const uint32_t want = s.in[s.in_pos] | uint32_t(s.in[s.in_pos + 1]) << 8;
    if ((crc32_compute(s.in, s.in_pos) & 0xffffu) != want) return fail("header crc error");
    s.in_pos += 2;
  }
  uint32_t last = 0;
  do {
    uint32_t type = 0;
    if (!bits(1, &last) || !bits(2, &type)) return false;
    bool ok = true;
    if (type == 0) ok = stored();
    if (type == 1) ok = fixed();
    if (type == 2) ok = dynamic();
    if (!ok) return false;  // type 3: an empty block
  } while (!last);
  align_input();
  if (s.in_len - s.in_pos < 8) return fail("input ends early");
  const uint8_t* t = s.in + s.in_pos;
  const uint32_t crc = load_le32(t);
  const uint32_t isize = load_le32(t + 4);
  if (crc != crc32_compute(s.out, s.out_pos)) return fail("crc error");
  if (isize != s.out_pos) return fail("length error");
  return true;
}

}  // namespace

extern "C" {

int32_t gzip_inflate(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_max, const char** error) {
  memset(&s, 0, sizeof s);
  s.in = in;
  s.in_len = in ? in_len : 0;
  s.out = out;
  s.out_max = out ? out_max : 0;
  if (member() && s.out_pos <= 0x7fffffffu) return static_cast<int32_t>(s.out_pos);
  if (error) *error = s.error ? s.error : "format error";
  return -1;
}

int gzip_is_member(const uint8_t* in, uint32_t in_len) {
  return in && in_len >= 18 && in[0] == 0x1f && in[1] == 0x8b && in[2] == 8 ? 1 : 0;
}

uint32_t gzip_isize(const uint8_t* in, uint32_t in_len) { return in && in_len >= 18 ? load_le32(in + in_len - 4) : 0; }

}  // extern "C"
