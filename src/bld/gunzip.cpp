// The boot loader's gzip inflater: one gzip member (one DEFLATE stream)
// from memory straight into its destination, which is also the history of
// back-references. Every format error prints its message and gives -1, so
// the caller tries its next boot path; the input is never read past its
// end and the output never written past its limit.
#include "src/bld/bld.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"

namespace {

constexpr int kMaxBits = 15;

struct Huffman {
  uint16_t count[kMaxBits + 1];
  uint16_t symbol[320];
};

// Decoder state: one decompression at a time.
struct State {
  const uint8_t* in;
  uint32_t in_len, in_pos;
  uint32_t bitbuf, bitcnt;
  uint8_t* out;
  uint32_t out_max, out_pos;
  uint32_t crc;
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
  s.crc = crc32_tab[(s.crc ^ b) & 0xffu] ^ (s.crc >> 8);
  return true;
}

// Canonical code from lengths; false for an over-subscribed or incomplete
// set (an empty set is allowed: it decodes nothing).
bool build(Huffman* h, const uint8_t* length, int n) {
  memset(h->count, 0, sizeof h->count);
  for (int i = 0; i < n; ++i) h->count[length[i]]++;
  if (h->count[0] == n) return true;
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
  return true;
}

bool decode(const Huffman* h, int* sym) {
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
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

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
    for (uint32_t i = 0; i < len; ++i)
      if (!put(s.out[s.out_pos - d])) return false;
  }
}

bool stored(void) {
  s.bitbuf = s.bitcnt = 0;  // to the byte boundary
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
    if ((crc32(s.in, s.in_pos) & 0xffffu) != want) return fail("header crc error");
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
  s.bitbuf = s.bitcnt = 0;
  if (s.in_len - s.in_pos < 8) return fail("input ends early");
  const uint8_t* t = s.in + s.in_pos;
  const uint32_t crc = load_le32(t);
  const uint32_t isize = load_le32(t + 4);
  if (crc != (s.crc ^ 0xffffffffu)) return fail("crc error");
  if (isize != s.out_pos) return fail("length error");
  return true;
}

}  // namespace

extern "C" {

int gunzip(const char* name, uint32_t src, uint32_t src_end, uint32_t dst, uint32_t dst_max) {
  uart_putstr("decompressing ");
  uart_putstr(name);
  uart_putstr(" to ");
  uart_puthex(dst);
  uart_putstr(" ...");
  memset(&s, 0, sizeof s);
  s.crc = 0xffffffffu;
  s.in = static_cast<const uint8_t*>(dram_ptr(src));
  s.in_len = src_end > src ? src_end - src : 0;
  s.out = static_cast<uint8_t*>(dram_ptr(dst));
  s.out_max = dst_max;
  if (!s.in || !s.out || (s.in_len && !dram_ptr(src_end - 1)) || (dst_max && !dram_ptr(dst + dst_max - 1)))
    s.error = "outside DRAM";
  else if (member() && s.out_pos <= 0x7fffffffu) {
    uart_putstr(" done\r\n");
    return static_cast<int>(s.out_pos);
  }
  uart_putstr("\n\n");
  uart_putstr(s.error ? s.error : "format error");
  uart_putstr("\n\n");
  return -1;
}

}  // extern "C"
