// Driver of the ARM bit-exactness test of the fixed-point routines: runs
// every shared routine over a fixed spread of inputs and writes the results
// as little-endian words to the file named by the first argument.
#include "fixpt.h"

#include <cstdio>

namespace {

FILE* out;

void put(int32_t v) {
  unsigned char b[4] = {(unsigned char)v, (unsigned char)(v >> 8), (unsigned char)(v >> 16), (unsigned char)(v >> 24)};
  fwrite(b, 1, 4, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !(out = fopen(argv[1], "wb"))) return 2;
  uint32_t s = 12345;
  for (int i = 0; i < 20000; i++) {
    s = s * 1664525u + 1013904223u;
    int32_t a = (int32_t)(s >> 1) >> (i % 31);
    s = s * 1664525u + 1013904223u;
    int32_t b = (int32_t)(s >> 1) >> (i % 17);
    if (b == 0) b = 1;
    int32_t lo = a < b ? a : b, hi = a < b ? b : a;
    put(fx_div_q31(lo, hi + (lo == hi)));
    put(fx_div_q31_fast(lo, hi + (lo == hi)));
    put(fx_div_sat_q31(a, b));
    put(fx_muldiv(lo >> 8, 255, hi));
    put(fx_ilog4(a));
    put(fx_pow2_xy(-(a & 0xffff), 1 + (b & 0x3ff)));
    put(fx_sqrt_q31(a));
    put(fx_neg_log2_48(a));
    put(fx_sqrt_ratio(lo, hi + 1));
    put(fx_mul_q31(a, b));
    put(fx_shl_sat(a, i % 32));
    put(fx_round_q15(a));
    int16_t v[3] = {(int16_t)a, (int16_t)b, (int16_t)(a >> 16)};
    put(fx_headroom_s16(v, 3));
  }
  return fclose(out) == 0 ? 0 : 1;
}
