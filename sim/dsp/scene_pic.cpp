// The detailed scene: world, pan, crossing object and sensor noise.
#include "sim/dsp/scene_pic.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIREO_SCENE_AVX2 1
#endif

namespace dsp {

namespace {

constexpr uint32_t kNoiseSpan = 1u << 16;  // places a row's noise may start at

uint32_t mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed) {
  return mix(x * 0x9e3779b1u ^ mix(y * 0x85ebca77u ^ mix(seed * 0xc2b2ae3du)));
}

// Smooth grain: fixed values on a lattice of 2^shift pixels, blended
// bilinearly between them, -amplitude to amplitude.
class Grain {
 public:
  Grain(uint32_t w, uint32_t h, uint32_t shift, uint32_t seed, int amplitude)
      : shift_(shift), gw_((w >> shift) + 2), amp_(amplitude), v_(size_t(gw_) * ((h >> shift) + 2)) {
    for (size_t i = 0; i < v_.size(); ++i) v_[i] = uint8_t(hash3(uint32_t(i % gw_), uint32_t(i / gw_), seed));
  }
  int at(uint32_t x, uint32_t y) const {
    const uint32_t c = 1u << shift_, fx = x & (c - 1), fy = y & (c - 1);
    const uint8_t* p = v_.data() + size_t(y >> shift_) * gw_ + (x >> shift_);
    const uint32_t top = p[0] * (c - fx) + p[1] * fx, bottom = p[gw_] * (c - fx) + p[gw_ + 1] * fx;
    const int v = int((top * (c - fy) + bottom * fy) >> (2 * shift_));
    return (v - 128) * amp_ / 128;
  }

 private:
  uint32_t shift_, gw_;
  int amp_;
  std::vector<uint8_t> v_;
};

uint8_t clamp8(int v, int lo, int hi) { return uint8_t(std::clamp(v, lo, hi)); }

// Position on a path that runs from 0 to span and back, step pixels a
// frame (even when both are).
uint32_t bounce(uint64_t frame, uint32_t step, uint32_t span) {
  if (span == 0) return 0;
  const uint64_t s = (frame * step) % (2 * uint64_t(span));
  return uint32_t(s <= span ? s : 2 * span - s);
}

// A pan position (0 to span) moved by a shake, in a world with `room`
// more beyond each end: the place in the world, kept inside it.
uint32_t shifted(uint32_t pos, int32_t d, uint32_t span, uint32_t room) {
  const int64_t p = int64_t(pos) + room + d, end = int64_t(span) + 2 * room;
  return uint32_t(p < 0 ? 0 : p > end ? end : p);
}

// dst = src + noise, saturated to 0-255, from byte c to byte n (dst
// apart from src and noise). A run of 16 bytes or more ends with 16 bytes
// that end at n, over some done already: each byte is its own sum, so a
// byte done twice is the same.
void add_noise_from(uint8_t* __restrict dst, const uint8_t* __restrict src, const int8_t* __restrict noise, uint32_t c,
                    uint32_t n) {
#ifdef __SSE2__
  if (n >= 16 && c < n) {
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const uint32_t last = n - 16;
    for (;; c += 16) {
      const uint32_t at = c < last ? c : last;
      const __m128i p = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)), bias);
      const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), _mm_xor_si128(_mm_adds_epi8(p, z), bias));
      if (at == last) return;
    }
  }
#endif
  for (; c < n; ++c) dst[c] = clamp8(int(src[c]) + noise[c], 0, 255);
}

#ifdef VIREO_SCENE_AVX2
// The same 32 bytes a step, on CPUs that have AVX2.
__attribute__((target("avx2"))) void add_noise_avx2(uint8_t* __restrict dst, const uint8_t* __restrict src,
                                                    const int8_t* __restrict noise, uint32_t n) {
  if (n < 32) {
    add_noise_from(dst, src, noise, 0, n);
    return;
  }
  const __m256i bias = _mm256_set1_epi8(char(0x80));
  // The last 32 bytes end at n, over some done already (as add_noise_from).
  const uint32_t last = n - 32;
  for (uint32_t c = 0;; c += 32) {
    const uint32_t at = c < last ? c : last;
    const __m256i p = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at)), bias);
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at), _mm256_xor_si256(_mm256_adds_epi8(p, z), bias));
    if (at == last) break;
  }
}

bool have_avx2() {
  static const bool yes = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return yes;
}
#endif

// dst = src + noise, saturated to 0-255 (n bytes).
void add_noise(uint8_t* __restrict dst, const uint8_t* __restrict src, const int8_t* __restrict noise, uint32_t n) {
#ifdef VIREO_SCENE_AVX2
  if (have_avx2()) {
    add_noise_avx2(dst, src, noise, n);
    return;
  }
#endif
  add_noise_from(dst, src, noise, 0, n);
}

// Where the noise of a row of a plane starts in this frame.
uint32_t noise_at(uint64_t frame, uint32_t row, uint32_t plane) {
  return hash3(uint32_t(frame) ^ uint32_t(frame >> 32) * 0x27d4eb2fu, row, plane + 7) % kNoiseSpan;
}

uint32_t pow2_at_most(uint32_t v) {
  uint32_t s = 0;
  while ((2u << s) <= v) ++s;
  return s;
}

// The luma gain in 32-bit lanes is exact while it is at most this (no
// product of it with a luma above black leaves 32 bits).
constexpr uint32_t kGainLanesMax = 1u << 24;

#ifdef VIREO_SCENE_AVX2
// The luma gain over a row as the gain's table has it (gain_row), 32 bytes
// a step; returns the bytes done.
__attribute__((target("avx2"))) uint32_t gain_row_avx2(uint8_t* p, uint32_t n, uint32_t q10) {
  const __m256i g = _mm256_set1_epi32(int32_t(q10)), c512 = _mm256_set1_epi32(512);
  const __m256i c16 = _mm256_set1_epi32(16), c17 = _mm256_set1_epi32(17), c235 = _mm256_set1_epi32(235);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  uint32_t c = 0;
  for (; c + 32 <= n; c += 32) {
    __m256i q[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i l = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + c + 8 * k)));
      const __m256i above = _mm256_mullo_epi32(_mm256_sub_epi32(l, c16), g);
      const __m256i lit =
          _mm256_min_epu32(_mm256_add_epi32(c16, _mm256_srli_epi32(_mm256_add_epi32(above, c512), 10)), c235);
      // Black and below stay.
      q[k] = _mm256_blendv_epi8(lit, l, _mm256_cmpgt_epi32(c17, l));
    }
    const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(q[0], q[1]), _mm256_packus_epi32(q[2], q[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + c), _mm256_permutevar8x32_epi32(words, order));
  }
  return c;
}
#endif

// A luma row under the luma gain q10 (lut: the gain's table).
void gain_row(uint8_t* p, uint32_t n, uint32_t q10, const uint8_t* lut) {
  uint32_t c = 0;
#ifdef VIREO_SCENE_AVX2
  if (q10 <= kGainLanesMax && have_avx2()) c = gain_row_avx2(p, n, q10);
#endif
  for (; c < n; ++c) p[c] = lut[p[c]];
}

// The light's colour cast in 32-bit lanes is exact while both scales are
// at most this (no product of cast_row leaves 31 bits).
constexpr uint32_t kCastLanesMax = 3840;

#ifdef VIREO_SCENE_AVX2
// cast_row over an interleaved chroma row (U, V pairs), 8 samples a step,
// while 16 bytes of luma are there to read; returns the samples done.
__attribute__((target("avx2"))) uint32_t cast_row_uv_avx2(const uint8_t* y, uint8_t* uv, uint32_t n, uint32_t r_q10,
                                                          uint32_t b_q10) {
  const __m256i a = _mm256_set1_epi32(int32_t(r_q10)), b = _mm256_set1_epi32(int32_t(b_q10));
  const __m256i low = _mm256_set1_epi32(0xff), c16 = _mm256_set1_epi32(16), c128 = _mm256_set1_epi32(128);
  const __m256i c240 = _mm256_set1_epi32(240);
  const __m256i k1192 = _mm256_set1_epi32(1192), k1634 = _mm256_set1_epi32(1634), k401 = _mm256_set1_epi32(401);
  const __m256i k833 = _mm256_set1_epi32(833), k2066 = _mm256_set1_epi32(2066), k152 = _mm256_set1_epi32(-152);
  const __m256i k450 = _mm256_set1_epi32(450), k298 = _mm256_set1_epi32(298), k377 = _mm256_set1_epi32(377);
  const __m256i k73 = _mm256_set1_epi32(73);
  uint32_t cx = 0;
  for (; cx + 8 < n; cx += 8) {
    // Each 16-bit pair widened: the even luma byte is the sample's pixel,
    // the chroma pair is U then V.
    const __m256i yy = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + 2 * cx)));
    const __m256i cc = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * cx)));
    const __m256i l = _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_and_si256(yy, low), c16), k1192);
    const __m256i uu = _mm256_sub_epi32(_mm256_and_si256(cc, low), c128);
    const __m256i vv = _mm256_sub_epi32(_mm256_srli_epi32(cc, 8), c128);
    const __m256i r = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_add_epi32(l, _mm256_mullo_epi32(vv, k1634)), a), 10);
    const __m256i g = _mm256_sub_epi32(_mm256_sub_epi32(l, _mm256_mullo_epi32(uu, k401)), _mm256_mullo_epi32(vv, k833));
    const __m256i bl = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_add_epi32(l, _mm256_mullo_epi32(uu, k2066)), b), 10);
    __m256i u = _mm256_add_epi32(_mm256_mullo_epi32(r, k152),
                                 _mm256_sub_epi32(_mm256_mullo_epi32(bl, k450), _mm256_mullo_epi32(g, k298)));
    __m256i v = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(r, k450), _mm256_mullo_epi32(g, k377)),
                                 _mm256_mullo_epi32(bl, k73));
    u = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(c128, _mm256_srai_epi32(u, 20)), c16), c240);
    v = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(c128, _mm256_srai_epi32(v, 20)), c16), c240);
    // Back to U, V byte pairs, in order.
    const __m256i w = _mm256_or_si256(u, _mm256_slli_epi32(v, 8));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(w, w), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * cx), _mm256_castsi256_si128(packed));
  }
  return cx;
}
#endif

// The chroma samples of a row under the light's colour cast (apply_colour_cast):
// n samples c_step bytes apart, the luma of each sample's top-left pixel in
// y (a row of at least 2 n - 1 bytes).
void cast_row(const uint8_t* y, uint8_t* u, uint8_t* v, uint32_t c_step, uint32_t n, uint32_t r_q10, uint32_t b_q10) {
  auto clamp8 = [](int32_t x) { return uint8_t(x < 16 ? 16 : x > 240 ? 240 : x); };
  const int64_t a = r_q10, b = b_q10;
  uint32_t cx = 0;
#ifdef VIREO_SCENE_AVX2
  if (c_step == 2 && v == u + 1 && r_q10 <= kCastLanesMax && b_q10 <= kCastLanesMax && have_avx2())
    cx = cast_row_uv_avx2(y, u, n, r_q10, b_q10);
#endif
  for (; cx < n; ++cx) {
    const size_t ci = size_t(cx) * c_step;
    const int32_t l = 1192 * (int32_t(y[2 * cx]) - 16);
    const int32_t uu = int32_t(u[ci]) - 128, vv = int32_t(v[ci]) - 128;
    // Full-range RGB, Q10, then red and blue scaled.
    const int64_t r = int64_t(l + 1634 * vv) * a >> 10;
    const int64_t g = l - 401 * uu - 833 * vv;
    const int64_t bl = int64_t(l + 2066 * uu) * b >> 10;
    u[ci] = clamp8(int32_t(128 + ((-152 * r - 298 * g + 450 * bl) >> 20)));
    v[ci] = clamp8(int32_t(128 + ((450 * r - 377 * g - 73 * bl) >> 20)));
  }
}

// Memory for the world's planes in 2 MiB pages where the system gives them:
// a picture reads a few megabytes of them, on every row a page further, and
// the coder's threads beside it keep the CPU's address caches busy.
template <typename T>
struct BigPages {
  using value_type = T;
  BigPages() = default;
  template <typename U>
  BigPages(const BigPages<U>&) {}
  T* allocate(size_t n) {
    constexpr size_t kPage = size_t(2) << 20;
    const size_t bytes = (n * sizeof(T) + kPage - 1) / kPage * kPage;
    void* p = std::aligned_alloc(kPage, bytes);
    if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, bytes, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  template <typename U>
  bool operator==(const BigPages<U>&) const {
    return true;
  }
};
template <typename T>
using BigVector = std::vector<T, BigPages<T>>;

}  // namespace

struct TexturedScene::World {
  uint32_t w = 0, h = 0;         // the picture's size
  uint32_t ww = 0, wh = 0;       // the world's luma size
  uint32_t uvw = 0;              // bytes of an interleaved chroma row of the world
  uint32_t ow = 0, oh = 0;       // the object's luma size
  BigVector<uint8_t> y, uv;      // the world's planes (NV12)
  std::vector<uint8_t> oy, ouv;  // the object's planes (NV12, rows of ow bytes)
  // Noise values of luma and chroma, read from a place per row and frame.
  std::vector<int8_t> noise, noise_c;

  World(uint32_t width, uint32_t height);
};

TexturedScene::World::World(uint32_t width, uint32_t height) : w(width), h(height) {
  ww = width + 2 * (kPanX + kShakeX);
  wh = height + 2 * (kPanY + kShakeY);
  // Cells of about a 48th of the picture's width (40 pixels at 1920),
  // each with its brightness, colour and kind of texture; the light falls
  // across the place on a lattice of about a fifth of the picture's width.
  const uint32_t cell = std::max<uint32_t>(8, width / 48);
  const Grain light(ww, wh, pow2_at_most(std::max<uint32_t>(16, width / 5)), 2, 24);
  const Grain smooth(ww, wh, 4, 3, 4), fine(ww, wh, 1, 4, 14), coarse(ww, wh, 3, 6, 30);
  const Grain mixed_coarse(ww, wh, 3, 7, 18), mixed_fine(ww, wh, 1, 8, 10);
  // Grain of single pixels: a table read from a place per row.
  std::vector<int8_t> speck(kNoiseSpan + ww);
  for (size_t i = 0; i < speck.size(); ++i) speck[i] = int8_t(int(hash3(uint32_t(i), 0, 5) % 9) - 4);
  const uint32_t cells_x = ww / cell + 2;
  std::vector<uint32_t> col_cell(ww + 2), cell_hash(cells_x);
  for (uint32_t x = 0; x < ww + 2; ++x) col_cell[x] = x / cell;
  y.resize(size_t(ww) * wh);
  uint32_t row_cells = ~0u;
  for (uint32_t r = 0; r < wh; ++r) {
    if (r / cell != row_cells) {
      row_cells = r / cell;
      for (uint32_t c = 0; c < cells_x; ++c) cell_hash[c] = hash3(c, row_cells, 1);
    }
    const int8_t* sp = speck.data() + hash3(r, 0, 14) % kNoiseSpan;
    uint8_t* row = y.data() + size_t(r) * ww;
    for (uint32_t x = 0; x < ww; ++x) {
      const uint32_t hc = cell_hash[col_cell[x]];
      int v = 40 + int(hc % 160) + light.at(x, r);
      switch ((hc >> 8) & 3u) {
        case 0: v += smooth.at(x, r); break;                               // a wall, the sky
        case 1: v += fine.at(x, r) + sp[x]; break;                         // grass, gravel
        case 2: v += coarse.at(x, r); break;                               // foliage, stone
        default: v += mixed_coarse.at(x, r) + mixed_fine.at(x, r); break;  // both
      }
      row[x] = clamp8(v, 20, 230);
    }
  }
  // Chroma: the cell's colour with a little grain of its own.
  const uint32_t cw = ww / 2 + 1, ch = wh / 2 + 1;
  uvw = 2 * cw;
  uv.resize(size_t(uvw) * ch);
  const Grain gu(cw, ch, 3, 9, 6), gv(cw, ch, 3, 10, 6);
  row_cells = ~0u;
  for (uint32_t r = 0; r < ch; ++r) {
    if (2 * r / cell != row_cells) {
      row_cells = 2 * r / cell;
      for (uint32_t c = 0; c < cells_x; ++c) cell_hash[c] = hash3(c, row_cells, 1);
    }
    uint8_t* row = uv.data() + size_t(r) * uvw;
    for (uint32_t x = 0; x < cw; ++x) {
      const uint32_t hc = cell_hash[col_cell[2 * x]];
      row[2 * x] = clamp8(128 + int((hc >> 12) % 73) - 36 + gu.at(x, r), 16, 240);
      row[2 * x + 1] = clamp8(128 + int((hc >> 20) % 73) - 36 + gv.at(x, r), 16, 240);
    }
  }
  // The object: diagonal stripes with grain, reddish.
  ow = std::min(kObjW, width / 4) & ~1u;
  oh = std::min(kObjH, height / 4) & ~1u;
  const Grain og(ow, oh, 2, 11, 12);
  oy.resize(size_t(ow) * oh);
  for (uint32_t r = 0; r < oh; ++r)
    for (uint32_t x = 0; x < ow; ++x)
      oy[size_t(r) * ow + x] = clamp8((((x + r) / 12) & 1u ? 190 : 70) + og.at(x, r), 16, 235);
  ouv.resize(size_t(ow) * (oh / 2));
  for (uint32_t r = 0; r < oh / 2; ++r)
    for (uint32_t x = 0; x < ow / 2; ++x) {
      const bool light_stripe = ((2 * x + 2 * r) / 12) & 1u;
      ouv[size_t(r) * ow + 2 * x] = light_stripe ? 100 : 110;
      ouv[size_t(r) * ow + 2 * x + 1] = light_stripe ? 190 : 170;
    }
  // Sensor noise: luma a sum of three values of -2 to 2 (about 2.4 levels
  // of deviation), chroma of two of -1 to 1 (about 1.2).
  noise.resize(kNoiseSpan + ww);
  for (size_t i = 0; i < noise.size(); ++i) {
    const uint32_t hn = hash3(uint32_t(i), 0, 12);
    noise[i] = int8_t(int(hn % 5) + int((hn >> 8) % 5) + int((hn >> 16) % 5) - 6);
  }
  noise_c.resize(kNoiseSpan + uvw);
  for (size_t i = 0; i < noise_c.size(); ++i) {
    const uint32_t hn = hash3(uint32_t(i), 0, 13);
    noise_c[i] = int8_t(int(hn % 3) + int((hn >> 8) % 3) - 2);
  }
}

void TexturedScene::use(uint32_t width, uint32_t height) {
  if (world_ && world_->w == width && world_->h == height) return;
  // The worlds laid out so far in this process (a few sizes at most).
  static std::mutex m;
  static std::vector<std::shared_ptr<const World>> worlds;
  std::lock_guard<std::mutex> g(m);
  for (const auto& wd : worlds)
    if (wd->w == width && wd->h == height) {
      world_ = wd;
      return;
    }
  if (worlds.size() >= 8) worlds.erase(worlds.begin());
  worlds.push_back(std::make_shared<const World>(width, height));
  world_ = worlds.back();
}

TexturedScene::Place TexturedScene::place(uint64_t frame) const {
  const World& wd = *world_;
  // Even, so the chroma moves with the luma.
  Place at;
  at.px = shifted(bounce(frame, 4, 2 * kPanX), shift_x_, 2 * kPanX, kShakeX) & ~1u;
  at.py = shifted(bounce(frame, 2, 2 * kPanY), shift_y_, 2 * kPanY, kShakeY) & ~1u;
  at.ox = bounce(frame, 6, wd.w > wd.ow ? wd.w - wd.ow : 0) & ~1u;
  at.oy = bounce(frame, 4, wd.h > wd.oh ? wd.h - wd.oh : 0) & ~1u;
  return at;
}

void TexturedScene::luma_row(uint64_t frame, uint32_t r, const Place& at, uint8_t* dst) const {
  const World& wd = *world_;
  const int8_t* nz = wd.noise.data() + noise_at(frame, r, 0);
  const uint8_t* world = wd.y.data() + size_t(at.py + r) * wd.ww + at.px;
  if (r >= at.oy && r < at.oy + wd.oh) {
    // The place left and right of the object, the object between.
    const uint32_t end = at.ox + wd.ow;
    add_noise(dst, world, nz, at.ox);
    add_noise(dst + at.ox, wd.oy.data() + size_t(r - at.oy) * wd.ow, nz + at.ox, wd.ow);
    add_noise(dst + end, world + end, nz + end, wd.w - end);
  } else {
    add_noise(dst, world, nz, wd.w);
  }
}

void TexturedScene::chroma_row(uint64_t frame, uint32_t r, const Place& at, uint8_t* dst) const {
  const World& wd = *world_;
  const uint32_t n = 2 * ((wd.w + 1) / 2);
  const int8_t* nz = wd.noise_c.data() + noise_at(frame, r, 1);
  const uint8_t* world = wd.uv.data() + size_t(at.py / 2 + r) * wd.uvw + at.px;
  if (r >= at.oy / 2 && r < (at.oy + wd.oh) / 2) {
    const uint32_t end = at.ox + wd.ow;
    add_noise(dst, world, nz, at.ox);
    add_noise(dst + at.ox, wd.ouv.data() + size_t(r - at.oy / 2) * wd.ow, nz + at.ox, wd.ow);
    add_noise(dst + end, world + end, nz + end, n - end);
  } else {
    add_noise(dst, world, nz, n);
  }
}

void TexturedScene::draw(uint64_t frame, uint8_t* y, uint32_t y_pitch, uint8_t* u, uint8_t* v, uint32_t c_pitch,
                         bool nv12) {
  const World& wd = *world_;
  const Place at = place(frame);
  const uint32_t cw = (wd.w + 1) / 2;
  // Light above black (16) scales with the luma gain; the sensor clips at
  // white.
  const bool gain = luma_gain_q10_ != 1024;
  uint8_t lut[256];
  if (gain)
    for (uint32_t l = 0; l < 256; ++l) {
      const uint64_t g = l <= 16 ? l : 16 + ((uint64_t(l - 16) * luma_gain_q10_ + 512) >> 10);
      lut[l] = uint8_t(g > 235 ? 235 : g);
    }
  const bool cast = cast_r_q10_ != 1024 || cast_b_q10_ != 1024;
  // Each luma row takes the gain while it is in the cache; the chroma row
  // of an even luma row follows it, cast by the light's colour from that
  // luma row (an I420 chroma row is put together in the row buffer first).
  if (!nv12 && row_c_.size() < 2 * size_t(cw)) row_c_.resize(2 * size_t(cw));
  for (uint32_t r = 0; r < wd.h; ++r) {
    uint8_t* ly = y + size_t(r) * y_pitch;
    luma_row(frame, r, at, ly);
    if (gain) gain_row(ly, wd.w, luma_gain_q10_, lut);
    if (r & 1u) continue;
    const uint32_t cr = r / 2;
    uint8_t* lc = nv12 ? u + size_t(cr) * c_pitch : row_c_.data();
    chroma_row(frame, cr, at, lc);
    if (cast) cast_row(ly, lc, lc + 1, 2, cw, cast_r_q10_, cast_b_q10_);
    if (!nv12) {
      uint8_t* ur = u + size_t(cr) * c_pitch;
      uint8_t* vr = v + size_t(cr) * c_pitch;
      for (uint32_t c = 0; c < cw; ++c) {
        ur[c] = lc[2 * c];
        vr[c] = lc[2 * c + 1];
      }
    }
  }
}

void TexturedScene::render_nv12(uint32_t width, uint32_t height, uint64_t frame, uint8_t* y, uint8_t* uv,
                                uint32_t pitch) {
  use(width, height);
  draw(frame, y, pitch, uv, nullptr, pitch, true);
}

void TexturedScene::render(uint32_t width, uint32_t height, uint64_t frame, std::vector<uint8_t>& out) {
  use(width, height);
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  out.resize(size_t(width) * height + 2 * size_t(cw) * ch);  // every byte is written below
  uint8_t* u = out.data() + size_t(width) * height;
  draw(frame, out.data(), width, u, u + size_t(cw) * ch, cw, false);
}

void apply_colour_cast(const uint8_t* y, uint32_t y_pitch, uint8_t* u, uint8_t* v, uint32_t c_pitch, uint32_t c_step,
                       uint32_t width, uint32_t height, uint32_t r_q10, uint32_t b_q10) {
  if (r_q10 == 1024 && b_q10 == 1024) return;
  for (uint32_t cy = 0; cy < (height + 1) / 2; ++cy)
    cast_row(y + size_t(2 * cy) * y_pitch, u + size_t(cy) * c_pitch, v + size_t(cy) * c_pitch, c_step, (width + 1) / 2,
             r_q10, b_q10);
}

void apply_colour_cast_i420(std::vector<uint8_t>& pic, uint32_t width, uint32_t height, uint32_t r_q10,
                            uint32_t b_q10) {
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  if (pic.size() < size_t(width) * height + 2 * size_t(cw) * ch) return;
  uint8_t* u = pic.data() + size_t(width) * height;
  apply_colour_cast(pic.data(), width, u, u + size_t(cw) * ch, cw, 1, width, height, r_q10, b_q10);
}

}  // namespace dsp
