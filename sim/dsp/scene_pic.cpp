// The detailed scene: world, pan, crossing object and sensor noise.
#include "sim/dsp/scene_pic.h"

#include <algorithm>
#include <mutex>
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

// dst = src + noise, saturated to 0-255, from byte c to byte n.
void add_noise_from(uint8_t* __restrict dst, const uint8_t* __restrict src, const int8_t* __restrict noise, uint32_t c,
                    uint32_t n) {
#ifdef __SSE2__
  const __m128i bias = _mm_set1_epi8(char(0x80));
  for (; c + 16 <= n; c += 16) {
    const __m128i p = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + c)), bias);
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(noise + c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + c), _mm_xor_si128(_mm_adds_epi8(p, z), bias));
  }
#endif
  for (; c < n; ++c) dst[c] = clamp8(int(src[c]) + noise[c], 0, 255);
}

#ifdef VIREO_SCENE_AVX2
// The same 32 bytes a step, on CPUs that have AVX2.
__attribute__((target("avx2"))) void add_noise_avx2(uint8_t* __restrict dst, const uint8_t* __restrict src,
                                                    const int8_t* __restrict noise, uint32_t n) {
  uint32_t c = 0;
  const __m256i bias = _mm256_set1_epi8(char(0x80));
  for (; c + 32 <= n; c += 32) {
    const __m256i p = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + c)), bias);
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(noise + c));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + c), _mm256_xor_si256(_mm256_adds_epi8(p, z), bias));
  }
  add_noise_from(dst, src, noise, c, n);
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

}  // namespace

struct TexturedScene::World {
  uint32_t w = 0, h = 0;         // the picture's size
  uint32_t ww = 0, wh = 0;       // the world's luma size
  uint32_t uvw = 0;              // bytes of an interleaved chroma row of the world
  uint32_t ow = 0, oh = 0;       // the object's luma size
  std::vector<uint8_t> y, uv;    // the world's planes (NV12)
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

void TexturedScene::luma(uint64_t frame, uint8_t* dst, uint32_t pitch, uint32_t& px, uint32_t& py, uint32_t& ox,
                         uint32_t& oy) const {
  const World& wd = *world_;
  // The window's place in the world, and the object's in the picture
  // (even, so the chroma moves with the luma).
  px = shifted(bounce(frame, 4, 2 * kPanX), shift_x_, 2 * kPanX, kShakeX) & ~1u;
  py = shifted(bounce(frame, 2, 2 * kPanY), shift_y_, 2 * kPanY, kShakeY) & ~1u;
  ox = bounce(frame, 6, wd.w > wd.ow ? wd.w - wd.ow : 0) & ~1u;
  oy = bounce(frame, 4, wd.h > wd.oh ? wd.h - wd.oh : 0) & ~1u;
  for (uint32_t r = 0; r < wd.h; ++r) {
    const int8_t* nz = wd.noise.data() + noise_at(frame, r, 0);
    uint8_t* row = dst + size_t(r) * pitch;
    const uint8_t* world = wd.y.data() + size_t(py + r) * wd.ww + px;
    if (r >= oy && r < oy + wd.oh) {
      // The place left and right of the object, the object between.
      const uint32_t end = ox + wd.ow;
      add_noise(row, world, nz, ox);
      add_noise(row + ox, wd.oy.data() + size_t(r - oy) * wd.ow, nz + ox, wd.ow);
      add_noise(row + end, world + end, nz + end, wd.w - end);
    } else {
      add_noise(row, world, nz, wd.w);
    }
  }
  apply_luma_gain(dst, pitch);
}

void TexturedScene::apply_luma_gain(uint8_t* dst, uint32_t pitch) const {
  if (luma_gain_q10_ == 1024) return;
  // Light above black (16) scales; the sensor clips at white.
  uint8_t lut[256];
  for (uint32_t v = 0; v < 256; ++v) {
    const uint64_t y = v <= 16 ? v : 16 + ((uint64_t(v - 16) * luma_gain_q10_ + 512) >> 10);
    lut[v] = uint8_t(y > 235 ? 235 : y);
  }
  const World& wd = *world_;
  for (uint32_t r = 0; r < wd.h; ++r) {
    uint8_t* row = dst + size_t(r) * pitch;
    for (uint32_t c = 0; c < wd.w; ++c) row[c] = lut[row[c]];
  }
}

void TexturedScene::chroma_row(uint64_t frame, uint32_t r, uint32_t px, uint32_t py, uint32_t ox, uint32_t oy,
                               uint8_t* dst) const {
  const World& wd = *world_;
  const uint32_t n = 2 * ((wd.w + 1) / 2);
  const int8_t* nz = wd.noise_c.data() + noise_at(frame, r, 1);
  const uint8_t* world = wd.uv.data() + size_t(py / 2 + r) * wd.uvw + px;
  if (r >= oy / 2 && r < (oy + wd.oh) / 2) {
    const uint32_t end = ox + wd.ow;
    add_noise(dst, world, nz, ox);
    add_noise(dst + ox, wd.ouv.data() + size_t(r - oy / 2) * wd.ow, nz + ox, wd.ow);
    add_noise(dst + end, world + end, nz + end, n - end);
  } else {
    add_noise(dst, world, nz, n);
  }
}

void TexturedScene::render_nv12(uint32_t width, uint32_t height, uint64_t frame, uint8_t* y, uint8_t* uv,
                                uint32_t pitch) {
  use(width, height);
  uint32_t px = 0, py = 0, ox = 0, oy = 0;
  luma(frame, y, pitch, px, py, ox, oy);
  for (uint32_t r = 0; r < (height + 1) / 2; ++r) chroma_row(frame, r, px, py, ox, oy, uv + size_t(r) * pitch);
  apply_colour_cast(y, pitch, uv, uv + 1, pitch, 2, width, height, cast_r_q10_, cast_b_q10_);
}

void TexturedScene::render(uint32_t width, uint32_t height, uint64_t frame, std::vector<uint8_t>& out) {
  use(width, height);
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  out.resize(size_t(width) * height + 2 * size_t(cw) * ch);  // every byte is written below
  uint32_t px = 0, py = 0, ox = 0, oy = 0;
  luma(frame, out.data(), width, px, py, ox, oy);
  uint8_t* u = out.data() + size_t(width) * height;
  uint8_t* v = u + size_t(cw) * ch;
  std::vector<uint8_t> row(2 * size_t(cw));
  for (uint32_t r = 0; r < ch; ++r) {
    chroma_row(frame, r, px, py, ox, oy, row.data());
    for (uint32_t c = 0; c < cw; ++c) {
      u[size_t(r) * cw + c] = row[2 * c];
      v[size_t(r) * cw + c] = row[2 * c + 1];
    }
  }
  apply_colour_cast(out.data(), width, u, v, cw, 1, width, height, cast_r_q10_, cast_b_q10_);
}

void apply_colour_cast(const uint8_t* y, uint32_t y_pitch, uint8_t* u, uint8_t* v, uint32_t c_pitch, uint32_t c_step,
                       uint32_t width, uint32_t height, uint32_t r_q10, uint32_t b_q10) {
  if (r_q10 == 1024 && b_q10 == 1024) return;
  auto clamp8 = [](int32_t x) { return uint8_t(x < 16 ? 16 : x > 240 ? 240 : x); };
  const int64_t a = r_q10, b = b_q10;
  for (uint32_t cy = 0; cy < (height + 1) / 2; ++cy)
    for (uint32_t cx = 0; cx < (width + 1) / 2; ++cx) {
      const size_t ci = size_t(cy) * c_pitch + size_t(cx) * c_step;
      const int32_t l = 1192 * (int32_t(y[size_t(2 * cy) * y_pitch + 2 * cx]) - 16);
      const int32_t uu = int32_t(u[ci]) - 128, vv = int32_t(v[ci]) - 128;
      // Full-range RGB, Q10, then red and blue scaled.
      const int64_t r = int64_t(l + 1634 * vv) * a >> 10;
      const int64_t g = l - 401 * uu - 833 * vv;
      const int64_t bl = int64_t(l + 2066 * uu) * b >> 10;
      u[ci] = clamp8(int32_t(128 + ((-152 * r - 298 * g + 450 * bl) >> 20)));
      v[ci] = clamp8(int32_t(128 + ((450 * r - 377 * g - 73 * bl) >> 20)));
    }
}

void apply_colour_cast_i420(std::vector<uint8_t>& pic, uint32_t width, uint32_t height, uint32_t r_q10,
                            uint32_t b_q10) {
  const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  if (pic.size() < size_t(width) * height + 2 * size_t(cw) * ch) return;
  uint8_t* u = pic.data() + size_t(width) * height;
  apply_colour_cast(pic.data(), width, u, u + size_t(cw) * ch, cw, 1, width, height, r_q10, b_q10);
}

}  // namespace dsp
