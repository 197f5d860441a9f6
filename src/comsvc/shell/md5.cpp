// The MD5 message digest (RFC 1321).
#include "src/comsvc/shell/md5.h"

#include <string.h>

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint8_t kS[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

uint32_t rol(uint32_t x, uint32_t n) { return x << n | x >> (32 - n); }

void transform(uint32_t st[4], const uint8_t* b) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
  uint32_t a = st[0], bb = st[1], c = st[2], d = st[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0:
        f = (bb & c) | (~bb & d);
        g = i;
        break;
      case 1:
        f = (d & bb) | (~d & c);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = bb ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (bb | ~d);
        g = (7 * i) % 16;
        break;
    }
    const uint32_t t = d;
    d = c;
    c = bb;
    bb = bb + rol(a + f + kT[i] + x[g], kS[(i / 16) * 4 + i % 4]);
    a = t;
  }
  st[0] += a;
  st[1] += bb;
  st[2] += c;
  st[3] += d;
}

}  // namespace

void md5_init(md5_ctx* ctx) {
  memset(ctx, 0, sizeof *ctx);
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void md5_update(md5_ctx* ctx, const void* bytes, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  const uint32_t low = ctx->bits[0];
  ctx->bits[0] += count << 3;
  if (ctx->bits[0] < low) ++ctx->bits[1];
  ctx->bits[1] += count >> 29;
  while (count > 0) {
    const uint32_t n = count < 64 - ctx->pending ? count : 64 - ctx->pending;
    memcpy(ctx->block + ctx->pending, p, n);
    ctx->pending += n;
    p += n;
    count -= n;
    if (ctx->pending == 64) {
      transform(ctx->state, ctx->block);
      ctx->pending = 0;
    }
  }
}

void md5_final(md5_ctx* ctx) {
  uint8_t len[8];
  for (int i = 0; i < 4; ++i) {
    len[i] = static_cast<uint8_t>(ctx->bits[0] >> (8 * i));
    len[4 + i] = static_cast<uint8_t>(ctx->bits[1] >> (8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  const uint32_t pad = ctx->pending < 56 ? 56 - ctx->pending : 120 - ctx->pending;
  const uint32_t bits0 = ctx->bits[0], bits1 = ctx->bits[1];
  md5_update(ctx, kPad, pad);
  md5_update(ctx, len, 8);
  ctx->bits[0] = bits0;
  ctx->bits[1] = bits1;
}

void md5_digest(uint8_t out[16], const md5_ctx* ctx) {
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(ctx->state[i] >> (8 * k));
}

void md5_sum(const void* bytes, uint32_t count, uint8_t out[16]) {
  md5_ctx c;
  md5_init(&c);
  md5_update(&c, bytes, count);
  md5_final(&c);
  md5_digest(out, &c);
}
