// The RGB-to-YUV matrix over a picture (see yuv_matrix.h). A row is
// converted in steps of a fixed number of pixels, which the compiler codes
// in vector lanes (AVX2 where the CPU has it).
#include "sim/dsp/yuv_matrix.h"

#include <cstring>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define VIREO_YUV_AVX2 1
#endif

namespace dsp {

namespace {

constexpr uint32_t kRun = 16;  // pixels a step

struct Matrix {
  int32_t m[9];
  int32_t off[3];
};

inline int32_t clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// N pixels of a row (N 0: n of them): the pixel's Y' with its U and V (ue,
// ve: the chroma of each pixel) back to RGB, then the matrix's Y row; with
// Chroma also its U and V rows into uo, vo.
template <bool Chroma, uint32_t N>
inline __attribute__((always_inline)) void convert_run(const Matrix& k, uint8_t* __restrict p,
                                                       const uint8_t* __restrict ue, const uint8_t* __restrict ve,
                                                       uint8_t* __restrict uo, uint8_t* __restrict vo, uint32_t n) {
  for (uint32_t x = 0; x < (N ? N : n); ++x) {
    const int32_t l = 1192 * (int32_t(p[x]) - 16), uu = int32_t(ue[x]) - 128, vv = int32_t(ve[x]) - 128;
    const int32_t r = clamp255((l + 1634 * vv) >> 10);
    const int32_t g = clamp255((l - 401 * uu - 833 * vv) >> 10);
    const int32_t b = clamp255((l + 2066 * uu) >> 10);
    p[x] = uint8_t(clamp255(((k.m[0] * r + k.m[1] * g + k.m[2] * b) >> 10) + k.off[0]));
    if constexpr (Chroma) {
      uo[x] = uint8_t(clamp255(((k.m[3] * r + k.m[4] * g + k.m[5] * b) >> 10) + k.off[1]));
      vo[x] = uint8_t(clamp255(((k.m[6] * r + k.m[7] * g + k.m[8] * b) >> 10) + k.off[2]));
    }
  }
}

template <bool Chroma>
inline __attribute__((always_inline)) void convert_row_body(const Matrix& k, uint8_t* p, const uint8_t* ue,
                                                            const uint8_t* ve, uint8_t* uo, uint8_t* vo, uint32_t n) {
  uint32_t x = 0;
  for (; x + kRun <= n; x += kRun) convert_run<Chroma, kRun>(k, p + x, ue + x, ve + x, uo + x, vo + x, kRun);
  convert_run<Chroma, 0>(k, p + x, ue + x, ve + x, uo + x, vo + x, n - x);
}

// One row of n pixels (uo null: its luma only).
using ConvertRow = void (*)(const Matrix&, uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint32_t);

void convert_row(const Matrix& k, uint8_t* p, const uint8_t* ue, const uint8_t* ve, uint8_t* uo, uint8_t* vo,
                 uint32_t n) {
  if (uo)
    convert_row_body<true>(k, p, ue, ve, uo, vo, n);
  else
    convert_row_body<false>(k, p, ue, ve, uo, vo, n);
}

#ifdef VIREO_YUV_AVX2
__attribute__((target("avx2"))) void convert_row_avx2(const Matrix& k, uint8_t* p, const uint8_t* ue, const uint8_t* ve,
                                                      uint8_t* uo, uint8_t* vo, uint32_t n) {
  if (uo)
    convert_row_body<true>(k, p, ue, ve, uo, vo, n);
  else
    convert_row_body<false>(k, p, ue, ve, uo, vo, n);
}

bool have_avx2() {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return yes;
}
#endif

// Each of n chroma values twice (the pixels of a block row).
void widen(const uint8_t* __restrict c, uint8_t* __restrict out, uint32_t n) {
  uint32_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(a, a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(a, a));
  }
#endif
  for (; i < n; ++i) out[2 * i] = out[2 * i + 1] = c[i];
}

// The even ones of 2n values (each block's top left pixel).
void narrow(const uint8_t* __restrict c, uint8_t* __restrict out, uint32_t n) {
  uint32_t i = 0;
#ifdef __SSE2__
  const __m128i low = _mm_set1_epi16(0x00ff);
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 2 * i)), low);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 2 * i + 16)), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n; ++i) out[i] = c[2 * i];
}

}  // namespace

void yuv_matrix_i420(uint8_t* pic, uint32_t w, uint32_t h, const int32_t m[9], const int32_t off[3]) {
  const uint32_t cw = w / 2, ch = h / 2, n = 2 * cw;
  uint8_t* y = pic;
  uint8_t* u = y + size_t(w) * h;
  uint8_t* v = u + size_t(cw) * ch;
  Matrix k;
  std::memcpy(k.m, m, sizeof k.m);
  std::memcpy(k.off, off, sizeof k.off);
  // A block row's chroma for each pixel, and the matrix's chroma of each
  // pixel of its top row.
  std::vector<uint8_t> rows(4 * size_t(n));
  uint8_t* ue = rows.data();
  uint8_t* ve = ue + n;
  uint8_t* uo = ve + n;
  uint8_t* vo = uo + n;
#ifdef VIREO_YUV_AVX2
  const ConvertRow row = have_avx2() ? convert_row_avx2 : convert_row;
#else
  const ConvertRow row = convert_row;
#endif
  for (uint32_t by = 0; by < ch; ++by) {
    uint8_t* top = y + size_t(2 * by) * w;
    uint8_t* cu = u + size_t(by) * cw;
    uint8_t* cv = v + size_t(by) * cw;
    widen(cu, ue, cw);
    widen(cv, ve, cw);
    row(k, top, ue, ve, uo, vo, n);
    row(k, top + w, ue, ve, nullptr, nullptr, n);
    narrow(uo, cu, cw);
    narrow(vo, cv, cw);
  }
}

}  // namespace dsp
