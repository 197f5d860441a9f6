// Noise, bad-pixel, black-level and near-black filters of the image-DSP
// filter layer (see img_dsp.h).
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"

namespace {

img_dsp_filter_cfg_t& cfg = img_dsp_filter_cfg;
img_dsp_filter_shadow_t& shadow = img_dsp_filter_shadow;
img_dsp_misc_state_t& misc = img_dsp_misc_state;

void clean(const void* p, uint32_t size) {
  if (p != nullptr) clean_d_cache(dram_bus(p), size);
}
uint32_t bus(const void* p) { return p ? dram_bus(p) : 0; }

// The two bad-pixel tables (near-black off, on), ten rows each of a hot map
// and a dark map. Their values are tuning data of this camcorder: the
// threshold of a map position rises with the row (a stronger correction
// row flags pixels nearer the neighbourhood's level), the near-black table
// sits 512 / 16 higher for the raised pedestal.
constexpr unsigned kRowBytes = 2 * IMG_DSP_BAD_PIXEL_MAP;
uint8_t g_bad_pixel[2][IMG_DSP_BAD_PIXEL_ROWS][kRowBytes];
bool g_bad_pixel_built;

void build_bad_pixel_tables() {
  for (unsigned nb = 0; nb < 2; ++nb)
    for (unsigned row = 0; row < IMG_DSP_BAD_PIXEL_ROWS; ++row)
      for (unsigned i = 0; i < kRowBytes; ++i) {
        const unsigned dark = i >= IMG_DSP_BAD_PIXEL_MAP;
        const unsigned pos = i % IMG_DSP_BAD_PIXEL_MAP;
        unsigned v = 250u - 22u * row - (pos % 48u) / 4u - (dark ? 8u : 0u) + (nb ? 32u : 0u);
        g_bad_pixel[nb][row][i] = static_cast<uint8_t>(v > 255u ? 255u : v);
      }
  g_bad_pixel_built = true;
}

// The strength's row of the table. A strength of 0 has no row of its own
// (rows are strengths 1-10); it takes the first, the mildest.
unsigned bad_pixel_row_of(uint8_t strength) { return strength == 0 ? 0u : strength - 1u; }

// Chroma-noise interpolation tables T0-T10 (64 entries).
uint8_t chroma_table(unsigned t, unsigned i) {
  if (t == 0) return 0;
  if (t >= 10) return 255;
  static const uint8_t kRamp[] = {20, 40, 70, 100, 140, 160, 200, 240, 255};
  static const uint8_t kT7[] = {20, 40, 70, 100, 140, 190, 240, 255};
  static const uint8_t kT8[] = {20, 40, 70, 110, 160, 200, 255};
  static const uint8_t kT9[] = {20, 50, 90, 130, 170, 255};
  const uint8_t* ramp = kRamp;
  unsigned len = sizeof kRamp, start = 18u - 2u * t;  // T1 at 16, T6 at 6
  if (t == 7) ramp = kT7, len = sizeof kT7, start = 5;
  if (t == 8) ramp = kT8, len = sizeof kT8, start = 3;
  if (t == 9) ramp = kT9, len = sizeof kT9, start = 1;
  if (i < start) return 0;
  return i - start < len ? ramp[i - start] : 255;
}

}  // namespace

// Phase search of a resampler for source a, target b, candidates `step`
// apart.
void img_dsp_phase_search(uint32_t a, uint32_t b, uint32_t step, uint16_t* ratio_out, uint16_t* inc_out) {
  if (b == 0) {
    *ratio_out = *inc_out = 0;
    return;
  }
  uint64_t ratio = ((static_cast<uint64_t>(a) << 45) + b / 2) / b >> 32;
  if (ratio + 100 >= 0x8000 && ratio <= 0x8000 + 100) ratio = 0x8000;
  if (ratio + 100 >= 0x4000 && ratio <= 0x4000 + 100) ratio = 0x4000;
  uint64_t best_c = ratio, best_n = 0, best_err = ~0ull;
  for (uint64_t k = 0; k < 150; k += step ? step : 1) {
    const uint64_t c = ratio + k;
    if (c == 0) continue;
    const uint64_t q = ((1ull << 58) + c / 2) / c;
    const uint64_t n = (q + (1ull << 31)) & ~0xffffffffull;
    const uint64_t err = n > q ? n - q : q - n;
    if (err < best_err) best_err = err, best_c = c, best_n = n;
  }
  *ratio_out = static_cast<uint16_t>(best_c);
  *inc_out = static_cast<uint16_t>(best_n >> 32);
}

namespace {
void phase_search(uint32_t a, uint32_t b, uint16_t* ratio_out, uint16_t* inc_out) {
  img_dsp_phase_search(a, b, 1, ratio_out, inc_out);
}

// One MCTF curve of 64 u16 entries.
void mctf_curve(uint8_t* out, uint8_t alpha, uint8_t lo, uint8_t hi) {
  const uint32_t slope = hi > lo ? (0xffffu / static_cast<uint32_t>(hi - lo)) & 0xffffu : 0;
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t v;
    if (i < lo)
      v = alpha;
    else if (i >= hi)
      v = 255;
    else
      v = ((((i * (255u - alpha) + alpha * static_cast<uint32_t>(hi) - 255u * lo) & 0xffffu) * slope + 0x8000u) >> 16);
    store_le16(out + 2 * i, static_cast<uint16_t>(v));
  }
}

}  // namespace

const uint8_t* img_dsp_bad_pixel_row(int near_black, unsigned row) {
  if (!g_bad_pixel_built) build_bad_pixel_tables();
  return row < IMG_DSP_BAD_PIXEL_ROWS ? g_bad_pixel[near_black ? 1 : 0][row] : nullptr;
}

int img_dsp_set_sensor_input_cfg(const void* in) {
  if (in == nullptr) return -1;
  memcpy(shadow.sensor_input, in, sizeof shadow.sensor_input);
  return img_dsp_set_sensor_input(shadow.sensor_input);
}

int img_dsp_set_static_black_level(const int16_t levels[4]) {
  if (levels == nullptr) return -1;
  int16_t lv[4];
  memcpy(lv, levels, sizeof lv);  // levels may be the stored copy
  const int32_t r = lv[0], gr = lv[1], gb = lv[2], b = lv[3];
  const int32_t o_r = misc.near_black_offset[0], o_g = misc.near_black_offset[1], o_b = misc.near_black_offset[2];
  int32_t q[4];
  switch (shadow.sensor_input[3]) {
    case 0: q[0] = r - o_r, q[1] = gr - o_g, q[2] = gb - o_g, q[3] = b - o_b; break;
    case 1: q[0] = b - o_b, q[1] = gb - o_g, q[2] = gr - o_g, q[3] = r - o_r; break;
    case 2: q[0] = gr - o_g, q[1] = r - o_r, q[2] = b - o_b, q[3] = gb - o_g; break;
    case 3: q[0] = gb - o_g, q[1] = b - o_b, q[2] = r - o_r, q[3] = gr - o_g; break;
    default: memset(cfg.black_level_global_offset, 0, 16); return -1;
  }
  uint8_t* body = cfg.black_level_global_offset;
  for (unsigned i = 0; i < 4; ++i) store_le32(body + 4 * i, static_cast<uint32_t>(q[i]));
  for (unsigned i = 0; i < 3; ++i) store_le16(body + 16 + 2 * i, static_cast<uint16_t>(misc.near_black_offset[i]));
  memcpy(shadow.static_black_level, lv, sizeof shadow.static_black_level);
  return img_dsp_send(0x211d, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_dynamic_bad_pixel_correction(const uint8_t in[3]) {
  if (in == nullptr) return -1;
  const uint8_t enable = in[0], hot = in[1], dark = in[2];
  if (hot > 10 || dark > 10) {
    printk_color(1, "Error: invalid hot/dark pixel strength in img_dsp_set_dynamic_bad_pixel_correction");
    return -1;
  }
  const int nb = misc.near_black_enable != 0;
  uint8_t* body = cfg.bad_pixel;
  unsigned hot_row, dark_row;
  if (enable != 0 && (hot != 0 || dark != 0)) {
    store_le32(body, enable);
    store_le32(body + 4, 3);
    hot_row = bad_pixel_row_of(hot);
    dark_row = bad_pixel_row_of(dark);
  } else {
    store_le32(body, 0);
    store_le32(body + 4, 1);
    hot_row = 0;
    dark_row = bad_pixel_row_of(dark);
  }
  uint8_t* hot_map = img_dsp_shared.hot_map;
  uint8_t* dark_map = img_dsp_shared.dark_map;
  if (hot_map != nullptr && dark_map != nullptr) {
    memcpy(hot_map, img_dsp_bad_pixel_row(nb, hot_row), IMG_DSP_BAD_PIXEL_MAP);
    memcpy(dark_map, img_dsp_bad_pixel_row(nb, dark_row) + IMG_DSP_BAD_PIXEL_MAP, IMG_DSP_BAD_PIXEL_MAP);
    clean(hot_map, IMG_DSP_BAD_PIXEL_MAP);
    clean(dark_map, IMG_DSP_BAD_PIXEL_MAP);
  }
  store_le32(body + 8, img_dsp_dsp_addr(hot_map));
  store_le32(body + 12, img_dsp_dsp_addr(dark_map));
  store_le16(body + 16, 0x3489);
  store_le16(body + 18, 4);
  memmove(shadow.bad_pixel, in, 3);
  return img_dsp_send(0x200a, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_anti_aliasing(uint32_t strength) {
  uint8_t* body = cfg.anti_aliasing;
  store_le32(body, strength != 0 ? 1 : 0);
  switch (strength) {
    case 0:
    case 1: store_le32(body + 4, 3200), store_le32(body + 8, 4); break;
    case 2: store_le32(body + 4, 3200), store_le32(body + 8, 3); break;
    case 3: store_le32(body + 4, 8000), store_le32(body + 8, 2); break;
    default: printk_color(1, "Error: undefined parameter setting for anti-aliasing filter"); break;
  }
  shadow.anti_aliasing = static_cast<uint8_t>(strength);
  const int r = img_dsp_send(0x211b, IMG_GATE_G, body, nullptr);
  uint8_t leak[8];
  memcpy(leak, shadow.cfa_leakage, sizeof leak);
  (void)img_dsp_set_cfa_leakage_filter(leak);
  return r;
}

int img_dsp_set_cfa_leakage_filter(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[8];
  memcpy(v, in, sizeof v);
  uint8_t* body = cfg.cfa_leakage;
  if (shadow.anti_aliasing != 0 && v[0] == 0) {
    store_le32(body, 1);
    body[4] = body[5] = body[6] = 0;
  } else {
    store_le32(body, v[0]);
    memcpy(body + 4, v + 1, 4);
    store_le16(body + 8, load_le16(v + 6));
  }
  memcpy(shadow.cfa_leakage, v, sizeof v);
  return img_dsp_send(0x200c, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_cfa_noise_filter(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[56];
  memcpy(v, in, sizeof v);
  uint32_t w[21];
  unsigned n = 0;
  for (unsigned i = 0; i < 4; ++i) w[n++] = v[i];
  for (unsigned i = 0; i < 4; ++i) w[n++] = load_le16(v + 4 + 2 * i);
  for (unsigned i = 0; i < 3; ++i) w[n++] = v[12 + i];
  for (unsigned i = 0; i < 10; ++i) w[n++] = load_le32(v + 16 + 4 * i);
  for (unsigned i = 0; i < 21; ++i) store_le32(cfg.cfa_noise + 4 * i, w[i]);
  memcpy(shadow.cfa_noise, v, sizeof v);
  return img_dsp_send(0x2107, IMG_GATE_G, cfg.cfa_noise, nullptr);
}

int img_dsp_set_local_exposure(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[518];
  memcpy(v, in, sizeof v);
  uint8_t* body = cfg.local_exposure;
  memset(body, 0, sizeof cfg.local_exposure);
  store_le16(body, v[0]);
  store_le16(body + 2, 0);
  store_le32(body + 4, v[1]);
  memcpy(body + 8, v + 2, 4);  // weights R, G, B and the sum shift
  for (unsigned i = 0; i < 3; ++i) store_le16(body + 16 + 2 * i, static_cast<uint16_t>(misc.near_black_offset[i]));
  const int32_t side = (static_cast<int32_t>(v[1]) + 2) * 2;
  const int32_t luma = (side * side * misc.near_black_offset[1]) >> v[5];
  store_le16(body + 22, static_cast<uint16_t>(luma));
  store_le16(body + 24, 0);
  memcpy(cfg.local_exposure_curve, v + 6, sizeof cfg.local_exposure_curve);
  memcpy(shadow.local_exposure, v, sizeof v);
  return img_dsp_send(0x2109, IMG_GATE_G, body, cfg.local_exposure_curve);
}

int img_dsp_set_luma_high_freq_noise_reduction(uint32_t mode, uint32_t strength) {
  if (mode >= IMG_DSP_MODES) {
    printk_color(1, "Error: Unknown mode %d in img_dsp_set_luma_high_freq_noise_reduction", static_cast<int>(mode));
    return -1;
  }
  uint8_t* body = cfg.demosaic[mode];
  store_le32(body + 8, strength << 4);
  shadow.luma_hf_strength[mode] = static_cast<uint8_t>(strength);
  return img_dsp_send(0x210a, IMG_GATE_G, body, nullptr);
}

void img_low_iso_chroma_resampler(uint16_t width, uint16_t height, uint16_t radius) {
  uint8_t* c = img_dsp_shared.idsp_config;
  if (c == nullptr || radius == 0) return;
  const uint32_t w = width, h = height;
  uint32_t sw = ((w * 32u) / radius + 4u) & ~7u;
  if (sw > (2u * w + 2u) / 3u) sw = (2u * w + 2u) / 3u;
  uint32_t sh = ((h * 32u) / radius + 4u) & ~7u;
  if (sh > h) sh = h;
  store_le16(c + 0x0c, static_cast<uint16_t>(sw / 2));
  store_le16(c + 0x0e, static_cast<uint16_t>(sh / 2));
  uint16_t rx, ix, ry, iy;
  phase_search(w / 2, sw / 2, &rx, &ix);
  phase_search(h / 2, sh / 2, &ry, &iy);
  store_le16(c + 0x10, rx);
  store_le16(c + 0x14, ix);
  store_le16(c + 0x12, ry);
  store_le16(c + 0x16, iy);
  clean(c, IDSP_CONFIG_SIZE);
}

int img_low_iso_set_chroma_noise_reduction(const void* in) {
  if (in == nullptr) return -1;
  uint8_t v[6];
  memcpy(v, in, sizeof v);
  const uint16_t strength = load_le16(v), radius = load_le16(v + 2);
  const uint8_t adaptation = v[4], flag = v[5];
  if (strength > 256) {
    printk("Warning! img_low_iso_set_chroma_noise_reduction: chroma_strength %d is out of bound", strength);
    return -1;
  }
  if (radius < 32 || radius > 256) {
    printk("Warning! img_low_iso_set_chroma_noise_reduction: chroma_radius %d is out of bound", radius);
    return -1;
  }
  if (adaptation > 100) {
    printk("Warning! img_low_iso_set_chroma_noise_reduction: chroma_adaptation %d is out of bound", adaptation);
    return -1;
  }
  uint8_t* sec = img_dsp_shared.chroma_noise;
  if (sec != nullptr) {
    const uint8_t s = flag == 1 ? static_cast<uint8_t>(strength > 255 ? 255 : strength)
                                : static_cast<uint8_t>((strength >> 2) > 50 ? 50 : (strength >> 2));
    sec[0x208] = sec[0x209] = sec[0x20a] = s;
    sec[0x20b] = static_cast<uint8_t>((sec[0x20b] | 1u) & ~0x10u);
    unsigned lo = adaptation / 10u, hi = lo + 1u, f = adaptation % 10u;
    if (hi > 10) lo = hi = 10, f = 0;
    const uint32_t wl = (5u + (10u - f) * 1024u) / 10u, wh = (5u + f * 1024u) / 10u;
    bool saturated = false;
    for (unsigned i = 0; i < 64; ++i) {
      uint32_t e;
      if (f == 0) {
        e = chroma_table(lo, i);
      } else {
        if (chroma_table(lo, i) == 255 && chroma_table(hi, i) == 255) saturated = true;
        e = saturated ? 255u : (chroma_table(lo, i) * wl + chroma_table(hi, i) * wh + 512u) >> 10;
        if (e > 255) e = 255;
      }
      store_le16(sec + 2 * i, static_cast<uint16_t>(e));
    }
    clean(sec, IMG_DSP_MCTF_CFG);
  }
  misc.chroma_radius = radius;
  img_low_iso_chroma_resampler(misc.main_width, misc.main_height, radius);
  memcpy(shadow.chroma_noise, v, sizeof v);
  return 0;
}

int img_dsp_set_video_mctf(const uint8_t in[21]) {
  if (in == nullptr) return -1;
  uint8_t v[21];
  memcpy(v, in, sizeof v);
  const uint8_t enable = v[0], mode = v[1];
  const uint8_t *alpha = v + 2, *lo = v + 6, *hi = v + 10, *edge = v + 14, *strength = v + 18;
  uint8_t* m = img_dsp_shared.mctf_cfg;
  if (mode != 1) {
    for (unsigned k = 0; k < 4; ++k)
      if (edge[k] >= 64) {
        printk("Error: img_dsp_set_video_mctf edge[0-4] should < 64");
        return -1;
      }
  }
  if (m != nullptr) {
    uint32_t ctrl;
    if (mode == 1) {
      mctf_curve(m, alpha[0], lo[0], hi[0]);
      ctrl = 0xffffffu;
      memcpy(m + 0x208, strength, 3);
      m[0x20b] |= 1u;
    } else {
      for (unsigned k = 0; k < 4; ++k) mctf_curve(m + 0x80 * k, alpha[k], lo[k], hi[k]);
      ctrl = edge[0] | (edge[1] << 6) | (edge[2] << 12) | (static_cast<uint32_t>(edge[3]) << 18);
      m[0x208] = m[0x209] = m[0x20a] = 0xff;
      m[0x20b] &= static_cast<uint8_t>(~1u);
    }
    store_le32(m + 0x200, ctrl | 0xff000000u);
    m[0x20b] &= static_cast<uint8_t>(~0x10u);
  }
  cfg.mctf[0] = enable != 0 ? 1 : 0;
  memcpy(shadow.mctf, v, sizeof v);
  return img_dsp_send(0x200d, IMG_GATE_G11, cfg.mctf, nullptr);
}

int img_dsp_set_video_mctf_simple(const uint8_t in[7]) {
  if (in == nullptr) return -1;
  uint8_t v[21] = {};
  v[0] = in[0];
  v[1] = 1;
  v[2] = in[1];
  v[6] = in[2];
  v[10] = in[3];
  memcpy(v + 18, in + 4, 3);
  return img_dsp_set_video_mctf(v);
}

int img_dsp_set_video_mctf_enable(uint32_t enable) {
  uint8_t v[21];
  memcpy(v, shadow.mctf, sizeof v);
  v[0] = static_cast<uint8_t>(enable);
  return img_dsp_set_video_mctf(v);
}

int img_dsp_set_def_blc(uint32_t enable, const int16_t amounts[3]) {
  misc.near_black_enable = static_cast<uint8_t>(enable);
  if (enable != 0) {
    const int16_t a0 = amounts ? amounts[0] : -512, a1 = amounts ? amounts[1] : -512, a2 = amounts ? amounts[2] : -512;
    if (a0 != -512 || a1 != -512 || a2 != -512) printk("Error: Defblc amount [%d %d %d] is undefined!", a0, a1, a2);
    misc.near_black_offset[0] = a0;
    misc.near_black_offset[1] = a1;
    misc.near_black_offset[2] = a2;
  } else {
    misc.near_black_offset[0] = misc.near_black_offset[1] = misc.near_black_offset[2] = 0;
  }
  int16_t levels[4];
  memcpy(levels, shadow.static_black_level, sizeof levels);
  (void)img_dsp_set_static_black_level(levels);
  uint8_t bp[3];
  memcpy(bp, shadow.bad_pixel, sizeof bp);
  (void)img_dsp_set_dynamic_bad_pixel_correction(bp);
  img_dsp_reapply_tiles();
  (void)img_dsp_set_local_exposure(shadow.local_exposure);
  (void)img_dsp_reapply_color_correction();
  return 0;
}

int img_dsp_set_fpn(const void* cmd) {
  if (cmd == nullptr) return -1;
  uint8_t v[16];
  memcpy(v, cmd, sizeof v);
  const uint8_t enable = v[0];
  uint8_t* body = cfg.fpn;
  memset(body, 0, sizeof cfg.fpn);
  store_le32(body, enable == 2 || enable == 3 ? enable : 0);
  store_le32(body + 12, load_le16(v + 4));
  store_le16(body + 16, load_le16(v + 2));
  store_le16(body + 18, load_le16(v + 6));
  store_le32(body + 20, load_le32(v + 8));
  store_le32(body + 24, load_le32(v + 12));
  store_le32(body + 28, 3);
  uint8_t* t = img_dsp_shared.fpn_intercepts;
  store_le32(body + 32, bus(t));
  if (t != nullptr && (enable == 0 || enable == 2 || enable == 3)) {
    memset(t, 0, IMG_DSP_FPN_INTERCEPTS);
    if (enable == 2) {
      for (unsigned i = 0; i < 8; ++i) t[4 * i + 1] = static_cast<uint8_t>(i);
      for (unsigned i = 8; i < 15; ++i) t[4 * i + 1] = static_cast<uint8_t>(-static_cast<int>(i - 7));
      t[4 * 15] = t[4 * 15 + 1] = 0x80;
    } else {
      t[4] = t[5] = 0x80;
    }
    clean(t, IMG_DSP_FPN_INTERCEPTS);
  }
  memcpy(shadow.fpn, v, sizeof v);
  return img_dsp_send(0x2106, IMG_GATE_G, body, nullptr);
}

int img_dsp_set_vignette(const void* rec) {
  if (rec == nullptr) return -1;
  uint8_t v[20];
  memcpy(v, rec, sizeof v);
  memcpy(cfg.vignette, v, sizeof v);
  store_le16(cfg.vignette + 2, 0);
  if (rec != shadow.vignette) memcpy(shadow.vignette, v, sizeof v);
  return img_dsp_send(0x2003, IMG_GATE_G, cfg.vignette, nullptr);
}

int img_dsp_fpn_buffer_size(const void* rec, uint32_t* size) {
  if (rec == nullptr || size == nullptr) return -1;
  const uint8_t* r = static_cast<const uint8_t*>(rec);
  const uint32_t w = load_le16(r + 2), h = load_le16(r + 4);
  const uint32_t full = ((w + 255u) & ~255u) * h;
  switch (r[0]) {
    case 0: *size = 0; return 0;
    case 1: *size = full; return 0;
    case 2: *size = full / 2; return 0;
    case 3: *size = full / 8; return 0;
    default:
      *size = 0;
      printk("unsupportted fpn mode\r\n");
      return -1;
  }
}
