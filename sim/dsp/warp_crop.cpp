// The warp control's crop of the video pictures (see warp_crop.h).
#include "sim/dsp/warp_crop.h"

#include <algorithm>
#include <cstring>

#include "sim/dsp/dsp.h"

namespace dsp {

namespace {

// 1.0 in the 16.16 form that shares, pixels and sample positions all use.
constexpr uint32_t kOne = 0x10000;

// Source positions (16.16 samples) of the n output samples of a crop from
// share a to share b of n samples: the centres of the output samples
// mapped into the crop, less half a sample, inside 0 .. n - 1.
void positions(uint32_t a, uint32_t b, uint32_t n, std::vector<uint32_t>& at) {
  at.resize(n);
  const uint64_t span = uint64_t(b - a) * n;  // crop width, 16.16 samples
  const int64_t last = int64_t(n - 1) << 16;
  for (uint32_t i = 0; i < n; ++i) {
    // With a = 0x4000, b = 0xc000 and n = 4 the span is 0x20000, two samples, and the positions
    // are 0.75, 1.25, 1.75 and 2.25. An enlarged crop that starts at share 0 gives a negative
    // first position, hence the signed arithmetic and the clamp.
    const int64_t p = int64_t(uint64_t(a) * n) + int64_t((span * (2 * uint64_t(i) + 1)) / (2 * uint64_t(n))) - kOne / 2;
    at[i] = uint32_t(std::clamp<int64_t>(p, 0, last));
  }
}

}  // namespace

CropShare crop_share(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, uint32_t w, uint32_t h,
                     uint32_t pic_w, uint32_t pic_h) {
  if (w == 0 || h == 0 || right <= left || bottom <= top) return CropShare{};
  if (pic_w == 0 || pic_h == 0) pic_w = w, pic_h = h;
  // The picture's own window: the largest of its shape in the middle of
  // the input (16.16 pixels).
  uint64_t ref_w = uint64_t(w) << 16, ref_h = uint64_t(h) << 16;
  // Cross-multiplied shapes: a wider input loses width, any other loses height. An input of 1920 x
  // 1440 with a 1920 x 1080 picture keeps its width and gets ref_h = 1080, so oy is 180 rows; a
  // top of 450 then becomes (450 - 180) / 1080 = 0x4000.
  if (uint64_t(w) * pic_h > uint64_t(h) * pic_w)
    ref_w = (uint64_t(h) * pic_w << 16) / pic_h;
  else
    ref_h = (uint64_t(w) * pic_h << 16) / pic_w;
  const int64_t ox = ((int64_t(w) << 16) - int64_t(ref_w)) / 2;
  const int64_t oy = ((int64_t(h) << 16) - int64_t(ref_h)) / 2;
  // Both values are 16.16 pixels, so the extra shift leaves a 16.16 share; a corner in the margin
  // outside the own window lands on its edge.
  auto at = [](int64_t v, int64_t o, uint64_t size) {
    const int64_t s = ((v - o) << 16) / int64_t(size);
    return uint32_t(std::clamp<int64_t>(s, 0, kOne));
  };
  CropShare c{at(left, ox, ref_w), at(top, oy, ref_h), at(right, ox, ref_w), at(bottom, oy, ref_h)};
  // Within a 1024th of the window at each edge: the picture's own window.
  constexpr uint32_t kNear = kOne / 1024;
  // All four edges must be within 64 of their limits; one edge further in keeps the crop exactly
  // as computed.
  if (c.x0 < kNear && c.y0 < kNear && c.x1 > kOne - kNear && c.y1 > kOne - kNear) return CropShare{};
  // A window wholly in the margin has both corners clamped to the same edge. Its zero width or
  // height would stretch a single position over the picture, so it counts as no crop.
  if (c.x1 <= c.x0 || c.y1 <= c.y0) return CropShare{};
  return c;
}

CropShare warp_crop_of(const Dsp& d, uint32_t pic_w, uint32_t pic_h) {
  const uint8_t* warp = d.last_block(DSP_CMD_SET_WARP_CONTROL);
  const uint8_t* pre = d.last_block(DSP_CMD_VIDEO_PREPROCESSING);
  // The corners mean nothing without the input size they are measured in, so both blocks are
  // needed.
  if (!warp || !pre) return CropShare{};
  const auto f = DSP_BLOCK_FIELDS(warp, set_warp_control);
  const auto p = DSP_BLOCK_FIELDS(pre, video_preprocessing);
  return crop_share(f.actual_left_top_x, f.actual_left_top_y, f.actual_right_bot_x, f.actual_right_bot_y, p.vidcap_w,
                    p.vidcap_h, pic_w, pic_h);
}

double picture_px_per_sensor_px(uint32_t in_w, uint32_t in_h, unsigned bin_exp, uint32_t pic_w, uint32_t pic_h) {
  if (in_w == 0 || in_h == 0 || pic_w == 0 || pic_h == 0) return 1.0;
  // The own window's width: the input's, or less for a narrower shape.
  const double w = in_w, h = in_h;
  // For a 1920 x 1080 input and a 640 x 480 picture the own width is 1080 * 640 / 480 = 1440; with
  // bin_exp 1 the result is 640 / 2880, about 0.22.
  const double own = w * pic_h > h * pic_w ? h * pic_w / pic_h : w;
  const unsigned bin = bin_exp <= 3 ? 1u << bin_exp : 1u;
  return pic_w / (own * bin);
}

double picture_px_per_sensor_px(const Dsp& d, uint32_t pic_w, uint32_t pic_h) {
  const uint8_t* pre = d.last_block(DSP_CMD_VIDEO_PREPROCESSING);
  if (!pre) return 1.0;
  const auto p = DSP_BLOCK_FIELDS(pre, video_preprocessing);
  unsigned bin_exp = 0;
  if (const uint8_t* warp = d.last_block(DSP_CMD_SET_WARP_CONTROL))
    bin_exp = DSP_BLOCK_FIELDS(warp, set_warp_control).binning;
  return picture_px_per_sensor_px(p.vidcap_w, p.vidcap_h, bin_exp, pic_w, pic_h);
}

void crop_plane(uint8_t* plane, uint32_t pitch, uint32_t w, uint32_t h, unsigned channels, const CropShare& c) {
  if (c.whole() || w == 0 || h == 0 || channels == 0) return;
  const uint32_t row_bytes = w * channels;
  // The output overwrites the plane while later rows still need its old samples, so they are read
  // from this tightly packed copy.
  std::vector<uint8_t> src(size_t(row_bytes) * h);
  for (uint32_t r = 0; r < h; ++r)
    std::memcpy(src.data() + size_t(r) * row_bytes, plane + size_t(r) * pitch, row_bytes);
  std::vector<uint32_t> xs, ys;
  positions(c.x0, c.x1, w, xs);
  positions(c.y0, c.y1, h, ys);
  for (uint32_t r = 0; r < h; ++r) {
    const uint32_t y = ys[r] >> 16, fy = (ys[r] >> 8) & 0xffu;
    const uint8_t* top = src.data() + size_t(y) * row_bytes;
    // The last row has no neighbour below and stands in for it; x2 does the same for columns.
    const uint8_t* bottom = y + 1 < h ? top + row_bytes : top;
    uint8_t* out = plane + size_t(r) * pitch;
    for (uint32_t i = 0; i < w; ++i) {
      const uint32_t x = xs[i] >> 16, fx = (xs[i] >> 8) & 0xffu;
      const uint32_t x2 = x + 1 < w ? x + 1 : x;
      for (unsigned k = 0; k < channels; ++k) {
        const uint32_t a = top[x * channels + k], b = top[x2 * channels + k];
        const uint32_t e = bottom[x * channels + k], g = bottom[x2 * channels + k];
        // Each pair of weights sums to 256, so the product of both passes is scaled by 65536 and
        // fits 32 bits; 32768 rounds it. Samples 100 and 200 with fx = 192 give 44800, which is
        // 175 after both passes.
        const uint32_t upper = a * (256 - fx) + b * fx, lower = e * (256 - fx) + g * fx;
        out[i * channels + k] = uint8_t((upper * (256 - fy) + lower * fy + 32768) >> 16);
      }
    }
  }
}

void crop_i420(std::vector<uint8_t>& pic, uint32_t w, uint32_t h, const CropShare& c) {
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  // A buffer too short for all three planes is left untouched.
  if (c.whole() || pic.size() < size_t(w) * h + 2 * size_t(cw) * ch) return;
  uint8_t* y = pic.data();
  crop_plane(y, w, w, h, 1, c);
  crop_plane(y + size_t(w) * h, cw, cw, ch, 1, c);
  crop_plane(y + size_t(w) * h + size_t(cw) * ch, cw, cw, ch, 1, c);
}

void crop_nv12(uint8_t* y, uint8_t* uv, uint32_t pitch, uint32_t w, uint32_t h, const CropShare& c) {
  if (c.whole()) return;
  crop_plane(y, pitch, w, h, 1, c);
  // The width counts CbCr pairs, so for an odd w the pitch must hold w + 1 bytes.
  crop_plane(uv, pitch, (w + 1) / 2, (h + 1) / 2, 2, c);
}

}  // namespace dsp
