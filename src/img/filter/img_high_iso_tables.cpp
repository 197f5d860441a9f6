// High-ISO still tables: taking over the video filter state, the
// YUV-domain matrix, and the tables the DSP's high-ISO passes read (FIR,
// coring, blend and level controls, chroma curves, the colour tables),
// built from the input record before a high-ISO capture (see img_iso.h).
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"
#include "src/img/filter/img_dsp_sharp.h"
#include "src/img/filter/img_iso.h"

namespace {

// The constant tables built by the first preparation after power-up.
enum { kOnceSlot13, kOnceFineDetail, kOnceHighNoise, kOnceSlot16, kOnceSlot15, kOnceCount };
// Each flag is set once its tables are written, and later preparations then skip them. Clearing
// those tables or the parameter record therefore calls for img_high_iso_tables_reset too, or the
// next build leaves them empty.
uint8_t g_once[kOnceCount];

int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int32_t maxi(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t mini(int32_t a, int32_t b) { return a < b ? a : b; }
// Rounds to nearest with halves away from zero, so that mirrored kernel and coring values stay
// symmetric: -6 over 4 gives -2, as 6 over 4 gives 2. The divisor must be positive.
int32_t round_div(int64_t n, int64_t d) {
  const int64_t a = n < 0 ? -n : n;
  const int64_t q = (a + d / 2) / d;
  return static_cast<int32_t>(n < 0 ? -q : q);
}
uint32_t in32(const uint8_t* in, unsigned off) { return load_le32(in + off); }

// Coefficient limits by kernel position.
int32_t limit_of(unsigned k) {
  // These are the positive limits, largest at the centre tap 24. The negative limit lies one
  // further out, so 15 pairs with -16 and 255 with -256; slot 13 is built from that.
  if (k == 24) return 255;
  if (k <= 7 || k == 13 || k == 14 || k == 20 || k == 21) return 15;
  if ((k >= 8 && k <= 12) || k == 15 || k == 19 || k == 22) return 31;
  if (k == 16 || k == 18) return 63;
  return 127;
}

// The directional groups of the high-ISO passes use the line kernels of the
// spatial filter's directions (tuning data of this camcorder).
img_fir_kernel preset_h(int32_t s) { return img_fir_preset(0, s); }
// The builder passes d from 1 to 8, which reads preset groups 2 to 9; for set 0 it takes preset_h
// instead.
img_fir_kernel preset_g(unsigned d, int32_t s) { return img_fir_preset(1 + d, s); }

// With the same kernel in all nine sets, the filter no longer depends on which set is selected.
void put_all_sets(uint8_t* table, const img_fir_kernel& k) {
  for (unsigned set = 0; set < 9; ++set) img_fir_table_put(table, set, &k);
}

// The pass blocks in the order of the record's blend and level controls.
constexpr unsigned kPassBlocks[5] = {0x60, 0x820, 0x7e4, 0x9c, 0xe4};
// Byte offsets of the 32-bit little-endian words at the head of a pass block, shared by all five
// blocks. PRetain is the exception in use: the coring builder reads only its low byte.
enum : unsigned {
  PBase = 0,
  PIso = 4,
  PBlend = 8,
  PDir = 12,
  PStep = 16,
  PThr0 = 20,
  PThr1 = 24,
  PLow = 28,
  PLowDelta = 32,
  PHigh = 36,
  PHighDelta = 40,
  PEdge = 44,
  PRetain = 48,
  PVFloor = 52,
  PArea = 56
};

// Exponents from 8 up give 0 because the result is cut to a byte. The test for 32 is still needed,
// since shifting a 32-bit value that far is undefined.
uint8_t pow2_byte(uint32_t e) { return static_cast<uint8_t>(e >= 32 ? 0 : (1u << e)); }

// A level control (32 bytes): code, group, select, the ten bytes.
void level_head(uint8_t* l, uint32_t select, uint32_t low, uint32_t low_delta, uint32_t high, uint32_t high_delta,
                uint8_t area) {
  // Fills everything but bytes 15, 19 and 20, which belong to level_vals. The split lets the
  // builder write a head once and refresh the values on every preparation.
  store_le32(l + 0, 0x2132);
  store_le32(l + 4, 0);
  store_le32(l + 8, select);
  l[12] = static_cast<uint8_t>(low);
  // The end of the ramp is its start plus a power of two, modulo 256: low 10 with delta 4 stores
  // 10, 26 and 4.
  l[13] = static_cast<uint8_t>(low + pow2_byte(low_delta));
  l[14] = static_cast<uint8_t>(low_delta);
  l[16] = static_cast<uint8_t>(high);
  l[17] = static_cast<uint8_t>(high + pow2_byte(high_delta));
  l[18] = static_cast<uint8_t>(high_delta);
  l[21] = area;
}
// The stored order differs from the argument order: the base value goes last, to byte 20, behind
// the high value at 19.
void level_vals(uint8_t* l, int32_t low_val, int32_t base_val, int32_t high_val) {
  l[15] = static_cast<uint8_t>(low_val);
  l[19] = static_cast<uint8_t>(high_val);
  l[20] = static_cast<uint8_t>(base_val);
}

// Retain floor of a coring table for level L.
void retain_floor(uint8_t t[256], int32_t level) {
  // Index 128 stands for difference 0. The floor is 4 * level / d, rounded and capped at 8: level
  // 3 gives 8, 6 and 4 at distances 1, 2 and 3, and 0 from distance 25. Entries are only ever
  // raised, so this can be combined with other floors.
  for (int32_t d = 1; d < 128; ++d) {
    const uint8_t v = static_cast<uint8_t>(clampi((4 * level + d / 2) / d, 0, 8));
    if (t[128 + d] < v) t[128 + d] = v;
    if (t[128 - d] < v) t[128 - d] = v;
  }
  // The centre has no distance to divide by, so it takes the undivided value: 4 for level 1, 8
  // from level 2 up.
  const uint8_t c = static_cast<uint8_t>(clampi(4 * level, 0, 8));
  if (t[128] < c) t[128] = c;
}

void pack_const(uint8_t* dst, uint8_t value) {
  uint8_t t[256];
  memset(t, value, sizeof t);
  img_coring_pack(t, dst);
}

// Table of the 16 x 16 x 16 entries as words in DRAM.
uint32_t* words(uint8_t* p) { return static_cast<uint32_t*>(static_cast<void*>(p)); }

}  // namespace

// ---- pieces of the table builder ----------------------------------------------------

void img_high_iso_build_coring(const uint8_t* pass, uint8_t* dst) {
  // Starts from zero and lets three floors raise the table: the retain level, the PVFloor curve
  // and the PStep edge. Each entry ends as the largest of the three, in the range 0 to 8.
  uint8_t t[256] = {};
  retain_floor(t, pass[PRetain]);
  const int32_t dw = static_cast<int32_t>(load_le32(pass + PVFloor));
  for (int32_t i = 1; i < 128; ++i) {
    // This equals 8 - 4 * dw / i, clamped: with dw = 10, distance 5 gives 0, 10 gives 4, 20 gives
    // 6 and 80 gives 8.
    const uint8_t v = static_cast<uint8_t>(clampi(round_div((2 * i - dw) * 4, i), 0, 8));
    if (t[128 + i] < v) t[128 + i] = v;
    if (t[128 - i] < v) t[128 - i] = v;
  }
  // Index 0 is difference -128, which has no positive partner and is missed by both loops so far,
  // so it copies its neighbour.
  t[0] = t[1];
  const int32_t e = static_cast<int32_t>(load_le32(pass + PStep));
  // Two straight pieces meeting at e = 40, x = 200; e = 256 gives x = 256. The first piece is
  // steeper, so small settings act more strongly.
  const int32_t x = e < 40 ? 5 * e : 200 + 7 * (e - 40) / 27;
  // n is the distance at which the table starts to rise. For e = 20, x is 100 and n is 77:
  // distances 77, 78 and 79 get at least 1, 4 and 6, and everything beyond gets 8. For e = 0, n is
  // 129 and nothing is raised; for e = 256 it is -3 and the whole table becomes 8.
  const int32_t n = 129 - ((128 + 132 * x) >> 8);
  for (int32_t i = 0; i <= 128; ++i) {
    const uint8_t a = i < n ? 0 : i == n ? 1 : i == n + 1 ? 4 : i == n + 2 ? 6 : 8;
    if (t[128 - i] < a) t[128 - i] = a;
    // At i = 128 the upper index would be 256, one past the table, while the lower index 0 is
    // still valid.
    if (128 + i < 256 && t[128 + i] < a) t[128 + i] = a;
  }
  img_coring_pack(t, dst);
}

// Writes 256 u16 entries that end exactly at 0x200, where the trailing fields begin. Only the
// first 64 depend on s; a larger s moves their rise toward entry 0, and v goes unchanged into
// three bytes of the tail.
void img_high_iso_build_chroma_curve(uint32_t s, uint32_t v, uint8_t* rec) {
  memset(rec, 0, IMG_DSP_MCTF_CFG);
  store_le32(rec + 0x200, 0xffffffffu);
  rec[0x20b] = 0x01;
  rec[0x208] = rec[0x209] = rec[0x20a] = static_cast<uint8_t>(v);
  static const uint16_t kRamp[6] = {32, 64, 128, 160, 192, 224};
  uint16_t curve[64];
  for (uint16_t& c : curve) c = 255;
  if (s <= 192) {
    // n is the first entry of the rise: s = 96 gives n = 32, so entries 0 to 31 are 0, 32 to 37
    // hold the ramp and the rest 255. With s = 0 all 64 stay 0.
    const uint32_t n = 64 - s / 3;
    for (uint32_t i = 0; i < 64; ++i) curve[i] = i < n ? 0 : (i - n < 6 ? kRamp[i - n] : 255);
  } else {
    // The rise now starts before entry 0, so only its last m steps remain: s = 224 gives m = 3 and
    // the curve opens with 160, 192, 224. From s = 256 on, m is 0 and the curve is flat at 255.
    const uint32_t m = ((256 - (s > 256 ? 256 : s)) * 6 + 32) >> 6;
    for (uint32_t i = 0; i < m && i < 6; ++i) curve[i] = kRamp[6 - m + i];
  }
  for (unsigned i = 0; i < 64; ++i) store_le16(rec + 2 * i, curve[i]);
  for (unsigned i = 0; i < 192; ++i) store_le16(rec + 128 + 2 * i, 255);
}

// Converts 10-bit YCbCr, chroma centred on 512, to RGB on a scale where 16320 is 255 * 64. A
// colour outside that range has Cb and Cr shrunk by one common factor, which keeps luma and hue
// where clipping single channels would shift them.
void img_high_iso_gamut_fit(int32_t y, int32_t cb, int32_t cr, int32_t rgb[3]) {
  int32_t b = cb - 512, c = cr - 512;
  int32_t t[3] = {1435 * c, -731 * c - 352 * b, 1815 * b};
  int32_t v[3];
  for (unsigned i = 0; i < 3; ++i) v[i] = (t[i] + 1024 * y + 32) >> 6;
  int64_t k = 1024;
  for (unsigned i = 0; i < 3; ++i) {
    // A channel without a colour part cannot be helped by scaling, and would divide by zero below.
    if ((v[i] >= 0 && v[i] <= 16320) || t[i] == 0) continue;
    // The room left up to the bound divided by the channel's colour part, in Q10; the tightest
    // channel decides. For y = 512, cb = 512, cr = 1023 red overshoots at 19650, k becomes 732 and
    // cr - 512 falls from 511 to 365.
    const int64_t lim =
        t[i] > 0 ? (static_cast<int64_t>(1024 - y) << 20) / t[i] : (static_cast<int64_t>(y) << 20) / -t[i];
    if (lim < k) k = lim;
  }
  if (k < 1024) {
    b = clampi(static_cast<int32_t>((k * b + 512) >> 10), -512, 511);
    c = clampi(static_cast<int32_t>((k * c + 512) >> 10), -512, 511);
    t[0] = 1435 * c, t[1] = -731 * c - 352 * b, t[2] = 1815 * b;
    // Rounding can still leave a channel just outside, as in that example, where red comes to
    // 16376 and is cut to 16320.
    for (unsigned i = 0; i < 3; ++i) v[i] = clampi((t[i] + 1024 * y + 32) >> 6, 0, 16320);
  }
  for (unsigned i = 0; i < 3; ++i) rgb[i] = v[i];
}

namespace {

// A saturation measure that is 0 for a mid grey: three channels of 8192 give 100 + 100 - 200 + 0.
// Pure red at 16320 gives 9355. The input must not be negative, as it is after the gamut fit.
int32_t saturation(const int32_t t[3]) {
  const int32_t s = t[0] + t[1] + t[2];
  const int32_t mn = mini(t[0], mini(t[1], t[2])), mx = maxi(t[0], maxi(t[1], t[2]));
  // Sum, minimum and maximum are pulled halfway up to a floor when small. This steadies the ratios
  // for dark colours and keeps b at 960 or more, so the division by it is valid.
  const int32_t a = (maxi(s, 5760) + s) >> 1, b = (maxi(mn, 1920) + mn) >> 1, c = (maxi(mx, 1920) + mx) >> 1;
  return c * 100 / maxi((a - c) >> 1, 192) + ((a - b) >> 1) * 100 / b - 200 + ((mx - mn) >> 6);
}

// One side (Cb or Cr) of the reduced colour correction: T moved toward N.
void reduce_side(const int32_t t[3], const int32_t n[3], int32_t sat, int32_t sigma, int32_t t0, int32_t t1,
                 int32_t out[3]) {
  // w is the share of the correction in 1/256: full below 2 * t0, none above 2 * t1, linear in
  // between. Weakly saturated colours are thus moved most.
  int32_t w;
  if (sat < 2 * t0) {
    w = 256;
  } else if (sat > 2 * t1) {
    w = 0;
  } else {
    // The minimum of 2 avoids a division by zero when both thresholds are equal. With t0 = 50, t1
    // = 100 and sat = 150, d is 100, k is 10 and w is 125, about half.
    const int32_t d = maxi(2 * t1 - 2 * t0, 2), k = (d / 2 + 1024) / d;
    w = (k * (2 * t1 - sat)) >> 2;
  }
  for (unsigned i = 0; i < 3; ++i) {
    const int32_t step = 64 * sigma;
    int32_t v = t[i];
    // The move is limited to sigma steps of 64 and never passes N. With t = 1000, n = 2000 and
    // sigma = 5, v is 1320; at w = 125 the output is 1156. A sigma of 0 leaves T unchanged.
    if (n[i] > t[i]) v = mini(t[i] + step, n[i]);
    if (n[i] < t[i]) v = maxi(t[i] - step, n[i]);
    out[i] = (v * w + (256 - w) * t[i]) >> 8;
  }
}

}  // namespace

// For every grid node, N is the node's own colour and T the colour the stored table gives it. Cb
// and Cr are pulled from T toward N with separate settings, while luma is taken from T alone, so
// the reduction does not alter brightness.
void img_high_iso_build_reduced_cc(const uint8_t* in, const uint8_t* reg, const uint8_t* hiso, uint32_t* out) {
  const uint8_t* table = hiso + 0x80;
  for (unsigned i = 0; i < 16; ++i)
    for (unsigned j = 0; j < 16; ++j)
      for (unsigned k = 0; k < 16; ++k) {
        const unsigned idx = i * 256 + j * 16 + k;
        int32_t n[3], t[3];
        img_high_iso_gamut_fit(load_le16(reg + 0x48c0 + 2 * i), load_le16(reg + 0x48e0 + 2 * j),
                               load_le16(reg + 0x48e0 + 2 * k), n);
        const uint32_t e = load_le32(table + 4 * idx);
        img_high_iso_gamut_fit(static_cast<int32_t>(e & 0x3ff), static_cast<int32_t>((e >> 10) & 0x3ff),
                               static_cast<int32_t>((e >> 20) & 0x3ff), t);
        const int32_t sat = saturation(t);
        int32_t vb[3], vr[3];
        reduce_side(t, n, sat, load_le16(in + 0), load_le16(in + 2), load_le16(in + 4), vb);
        reduce_side(t, n, sat, load_le16(in + 8), load_le16(in + 10), load_le16(in + 12), vr);
        // The chroma weights add up to 0, so a grey lands on the centre 512; 0x802000 is that
        // centre shifted by 14 plus half a unit for rounding. The shift takes out the Q10 weights
        // and the factor 16 of the RGB scale.
        const int32_t cb = clampi((-173 * vb[0] - 339 * vb[1] + 512 * vb[2] + 0x802000) >> 14, 0, 1023);
        const int32_t cr = clampi((512 * vr[0] - 429 * vr[1] - 83 * vr[2] + 0x802000) >> 14, 0, 1023);
        const int32_t y = clampi((306 * t[0] + 601 * t[1] + 117 * t[2] + 0x2000) >> 14, 0, 1023);
        // The top two bits of the word are not part of the colour and keep what the table already
        // holds.
        out[idx] = (out[idx] & 0xc0000000u) | static_cast<uint32_t>(y) | static_cast<uint32_t>(cb) << 10 |
                   static_cast<uint32_t>(cr) << 20;
      }
}

// ---- taking over the filter state ----------------------------------------------------

void img_high_iso_yuv_matrix(uint8_t* params, uint32_t art) {
  // A YCbCr-to-RGB matrix in Q12. Multiplying the stored RGB-to-YUV matrix by it leaves only the
  // deviation from the standard conversion, in Q10: a stored row of 306, 601, 117 yields 1024, 0,
  // 0, a row of the identity.
  static const int32_t kB[9] = {4096, -5, 5742, 4096, -1410, -2924, 4096, 7257, 4};
  const uint8_t* in = static_cast<const uint8_t*>(img_dsp_get_rgb2yuv_input());
  int32_t a[9], m[9];
  for (unsigned i = 0; i < 9; ++i) a[i] = static_cast<int16_t>(load_le16(in + 2 * i));
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c) {
      int32_t s = 0;
      for (unsigned k = 0; k < 3; ++k) s += a[3 * r + k] * kB[3 * k + c];
      // Integer division truncates toward zero, so the half is added with the sign of the sum to
      // round both signs alike.
      m[3 * r + c] = s >= 0 ? (s + 2048) / 4096 : (s - 2048) / 4096;
    }
  // Only the luma gain is divided; strength 0 means no art effect and must not reach the division.
  if (art != 0) m[0] /= static_cast<int32_t>(art);
  for (unsigned i = 0; i < 9; ++i) store_le16(params + 744 + 2 * i, static_cast<uint16_t>(m[i]));
  for (unsigned i = 0; i < 3; ++i) store_le16(params + 762 + 2 * i, load_le16(in + 18 + 2 * i));
}

void img_high_iso_load_filter_state(uint8_t* p) {
  if (p == nullptr) return;
  const uint8_t* in = img_high_iso_input();
  const img_dsp_filter_cfg_t& cfg = img_dsp_filter_cfg;
  img_dsp_misc_state_t& misc = img_dsp_misc_state;
  const bool fix = (in[0x5c] & 1u) != 0;
  // Collects the bits stored at offset 730; bit 2 (value 4) marks the matrix fix and bit 0 the art
  // effect.
  uint16_t flags = fix ? 4 : 0;
  // The YUV-domain matrix back to the identity.
  for (unsigned i = 0; i < 9; ++i) store_le16(p + 744 + 2 * i, i % 4 == 0 ? 1024 : 0);
  store_le16(p + 762, 0);
  store_le16(p + 764, 128);
  store_le16(p + 766, 128);
  const uint8_t art = misc.art_strength;
  if (art != 0) {
    flags |= 1;
    uint8_t* alpha = img_high_iso_table(41);
    uint8_t* coring = img_high_iso_table(42);
    uint8_t* fir = img_high_iso_table(43);
    // The three copies must precede img_dsp_set_art_strength(0) below, which puts the video pipe's
    // own sharpening back.
    memcpy(alpha, img_dsp_sharp_cfg.alpha[0], 512);
    const uint8_t* vc = img_dsp_fir_table(0, 2);
    const uint8_t* vf = img_dsp_fir_table(0, 0);
    if (vc) memcpy(coring, vc, 256);
    if (vf) memcpy(fir, vf, 256);
    if (fix) {
      img_high_iso_yuv_matrix(p, art);
    } else {
      // Without the fix the identity matrix stays and only its luma gain is divided, for example
      // to 256 at strength 4.
      store_le16(p + 744, static_cast<uint16_t>(1024 / art));
    }
    // The video pipe's sharpening back, the stored strength kept.
    img_dsp_set_art_strength(0);
    // Keeping the strength lets the next take-over find the art effect again and enter this
    // branch.
    misc.art_strength = art;
  } else if (fix) {
    img_high_iso_yuv_matrix(p, 0);
  }
  if (in[0x36 + 2] != 0) flags |= 2;  // gb_gr_mismatch
  store_le16(p + 730, flags);
  p[36] = cfg.cfa_leakage[0];
  p[37] = load_le32(cfg.fpn) != 0 ? 1 : 0;
  // Stored inverted: the record wants an enable, the state holds a bypass.
  p[38] = img_dsp_cc_output_bypass() == 0 ? 1 : 0;
  p[39] = cfg.chroma_scale[0];
  p[728] = cfg.bad_pixel[0];
  p[729] = cfg.cfa_noise[0];
  for (unsigned i = 0; i < 4; ++i)
    store_le16(p + 40 + 2 * i, static_cast<uint16_t>(load_le32(cfg.black_level_global_offset + 4 * i)));
  memcpy(p + 48, img_dsp_rgb2yuv_current(), 24);
  if (img_dsp_shared.chroma_median_kernels) memcpy(img_high_iso_table(0), img_dsp_shared.chroma_median_kernels, 48);
  const uint8_t* rows = img_dsp_bad_pixel_row(misc.near_black_enable != 0, 0);
  // The two maps lie back to back in one row. Without a row, slots 3 and 4 keep their earlier
  // content.
  if (rows) {
    memcpy(img_high_iso_table(3), rows, IMG_DSP_BAD_PIXEL_MAP);
    memcpy(img_high_iso_table(4), rows + IMG_DSP_BAD_PIXEL_MAP, IMG_DSP_BAD_PIXEL_MAP);
  }
}

// ---- the table builder ------------------------------------------------------------------

void img_high_iso_build_tables(const uint8_t* in, uint8_t* r, const uint8_t* reg, const uint8_t* hiso) {
  // 1. Edge thresholds.
  for (unsigned i = 0; i < 5; ++i) store_le16(r + 26 + 2 * i, 15);
  // 2-3. FIR tables A and B of the five passes (pass block order).
  const unsigned a_slots[5] = {11, 14, 18, 19, 20}, b_slots[5] = {21, 22, 23, 24, 25};
  // This order matches a_slots and b_slots, not kPassBlocks, so p means a different pass here than
  // in steps 4 and 5.
  const unsigned blocks[5] = {0x60, 0x9c, 0xe4, 0x820, 0x7e4};
  for (unsigned p = 0; p < 5; ++p) {
    const uint8_t* pb = in + blocks[p];
    const int32_t base = static_cast<int32_t>(load_le32(pb + PBase)), iso = static_cast<int32_t>(load_le32(pb + PIso));
    const int32_t dir = static_cast<int32_t>(load_le32(pb + PDir)), w = static_cast<int32_t>(load_le32(pb + PBlend));
    uint8_t* ta = img_high_iso_table(a_slots[p]);
    uint8_t* tb = img_high_iso_table(b_slots[p]);
    const img_fir_kernel hb = preset_h(base);
    img_fir_kernel k = img_fir_fit(preset_h(iso).c, 0);
    img_fir_table_put(ta, 0, &k);
    k = img_fir_fit(hb.c, 0);
    // Set 0 of table A holds the PIso kernel and the other eight the PBase kernel.
    for (unsigned set = 1; set < 9; ++set) img_fir_table_put(ta, set, &k);
    for (unsigned d = 0; d < 9; ++d) {
      const img_fir_kernel x = d == 0 ? preset_h(iso) : preset_g(d, dir);
      int32_t c[IMG_FIR_TAPS];
      // w weighs the PBase kernel against the directional one in 1/256: w = 64 with taps 40 and 80
      // gives 70. At 256 only the PBase kernel remains, at 0 only the other.
      for (unsigned i = 0; i < IMG_FIR_TAPS; ++i)
        c[i] = round_div(int64_t{w} * hb.c[i] + int64_t{256 - w} * x.c[i], 256);
      const img_fir_kernel f = img_fir_fit(c, 0);
      img_fir_table_put(tb, d, &f);
    }
  }
  // 4-5. Blend and level controls (the record's pass order).
  for (unsigned p = 0; p < 5; ++p) {
    const uint8_t* pb = in + kPassBlocks[p];
    uint8_t* b = r + 248 + 24 * p;
    memset(b, 0, 24);
    store_le32(b + 0, 0x2131);
    store_le16(b + 8, 5);
    // Maps 0 to 256 onto 32 down to 0, so a larger PEdge stores a smaller byte; 128 gives 16.
    b[10] = static_cast<uint8_t>((256 - static_cast<int32_t>(load_le32(pb + PEdge))) / 8);
    store_le16(b + 14, 8);
    store_le16(b + 18, 1);
    store_le16(b + 20, static_cast<uint16_t>(8 * load_le32(pb + PThr0)));
    store_le16(b + 22, static_cast<uint16_t>(8 * load_le32(pb + PThr1)));
    // The five blend records of 24 bytes end at 368, where eight level records of 32 bytes begin:
    // 0 to 4 for the passes, 5 to 7 for the high-noise and fine-detail steps below.
    uint8_t* l = r + 368 + 32 * p;
    memset(l, 0, 32);
    level_head(l, 2, load_le32(pb + PLow), load_le32(pb + PLowDelta), load_le32(pb + PHigh), load_le32(pb + PHighDelta),
               load_le32(pb + PArea) == 2 ? 1 : 6);
    level_vals(l, 0, 32, 96);
  }
  // 6. Coring tables of the passes Normal, Low_freq and Level_based.
  img_high_iso_build_coring(in + 0x60, img_high_iso_table(26));
  img_high_iso_build_coring(in + 0xe4, img_high_iso_table(33));
  img_high_iso_build_coring(in + 0x9c, img_high_iso_table(40));
  // 7. Slot 13: every coefficient at its lower limit.
  if (!g_once[kOnceSlot13]) {
    img_fir_kernel k{};
    for (unsigned i = 0; i < IMG_FIR_TAPS; ++i) k.c[i] = -limit_of(i) - 1;
    k.shift = 0;
    img_fir_table_put(img_high_iso_table(13), 0, &k);
    g_once[kOnceSlot13] = 1;
  }
  // 8. Fine detail.
  const int32_t mul_low = static_cast<int32_t>(in32(in, 0x12c)), mul_base = static_cast<int32_t>(in32(in, 0x130)),
                mul_high = static_cast<int32_t>(in32(in, 0x13c));
  uint8_t* fine = r + 368 + 32 * 7;
  // These values and those of mul_noise add up to 32 at each level: a multiplier of 64 gives 24
  // here and 8 there. Both must be derived from the same words, or the mix of the two changes
  // overall gain.
  level_vals(fine, 32 - (mul_low >> 3), 32 - (mul_base >> 3), 32 - (mul_high >> 3));
  // The level positions are taken from the input only on this first pass; the values above follow
  // every preparation.
  if (!g_once[kOnceFineDetail]) {
    level_head(fine, 7, in32(in, 0x124), in32(in, 0x128), in32(in, 0x134), in32(in, 0x138), 6);
    put_all_sets(img_high_iso_table(17), img_fir_fit(preset_h(256).c, 0));
    pack_const(img_high_iso_table(32), 4);
    r[22] = r[23] = 255;
    g_once[kOnceFineDetail] = 1;
  }
  // 9. High noise.
  uint8_t* mul_noise = r + 368 + 32 * 6;
  uint8_t* idx_noise = r + 368 + 32 * 5;
  level_vals(mul_noise, mul_low >> 3, mul_base >> 3, mul_high >> 3);
  level_vals(idx_noise, static_cast<int32_t>(in32(in, 0x148)), static_cast<int32_t>(in32(in, 0x14c)),
             static_cast<int32_t>(in32(in, 0x158)));
  img_coring_pack(in + 0x15c, img_high_iso_table(27));
  if (!g_once[kOnceHighNoise]) {
    level_head(mul_noise, 7, in32(in, 0x124), in32(in, 0x128), in32(in, 0x134), in32(in, 0x138), 6);
    level_head(idx_noise, 10, in32(in, 0x140), in32(in, 0x144), in32(in, 0x150), in32(in, 0x154), 6);
    put_all_sets(img_high_iso_table(12), img_fir_fit(preset_h(256).c, 0));
    g_once[kOnceHighNoise] = 1;
  }
  // 10. Slot 16 and the all-8 coring table.
  if (!g_once[kOnceSlot16]) {
    const int16_t coef[10] = {0, 0, 0, 0, 0, 0, 0, -27, -29, 224};
    img_fir_kernel k{};
    img_fir_from_coeff(coef, k.c);
    k.shift = 4;
    put_all_sets(img_high_iso_table(16), k);
    pack_const(img_high_iso_table(31), 8);
    g_once[kOnceSlot16] = 1;
  }
  // 11. The three bands.
  const unsigned bands[3] = {0x25c, 0x434, 0x60c}, band_slots[3] = {30, 29, 28};
  for (unsigned b = 0; b < 3; ++b) {
    // The pair is stored in reverse of its input order, the word at 0x138 first. Both are cut to a
    // byte.
    r[16 + 2 * b] = static_cast<uint8_t>(in32(in, bands[b] + 0x138));
    r[17 + 2 * b] = static_cast<uint8_t>(in32(in, bands[b] + 0x134));
    img_coring_pack(in + bands[b] + 0x30, img_high_iso_table(band_slots[b]));
  }
  // 12. Slot 15.
  if (!g_once[kOnceSlot15]) {
    put_all_sets(img_high_iso_table(15), img_fir_fit(preset_h(192).c, 0));
    g_once[kOnceSlot15] = 1;
  }
  // 13. Chroma median thresholds and kernel taps.
  const unsigned thr[8] = {0x884, 0x888, 0x874, 0x878, 0x88c, 0x890, 0x87c, 0x880};
  for (unsigned i = 0; i < 8; ++i) store_le16(r + 72 + 2 * i, static_cast<uint16_t>(in32(in, thr[i])));
  const unsigned taps[2] = {0x8ac, 0x894};
  for (unsigned s = 0; s < 2; ++s) {
    uint8_t* t = img_high_iso_table(1 + s);
    for (unsigned e = 0; e < 24; ++e) {
      const unsigned at = taps[s] + ((e & 1) ? 12 : 0);
      // Packs three 5-bit taps into one entry: 1, 2, 3 become 1 + 64 + 3072 = 3137. Each must stay
      // below 32, since the sum would carry into the next field. Even entries use the first three
      // words, odd ones the next three.
      const uint32_t v = in32(in, at) + (in32(in, at + 4) << 5) + (in32(in, at + 8) << 10);
      store_le16(t + 2 * e, static_cast<uint16_t>(v & 0x7fff));
    }
  }
  // 14. Chroma curves.
  const unsigned curves[4][2] = {{0x860, 0x85c}, {0x86c, 0x868}, {0x8c8, 0x8c4}, {0x8d4, 0x8d0}};
  // Each pair names the strength first, although it lies behind the level in the input.
  for (unsigned c = 0; c < 4; ++c)
    img_high_iso_build_chroma_curve(in32(in, curves[c][0]), in32(in, curves[c][1]), img_high_iso_table(35 + c));
  // 15. The level-based chroma map.
  uint32_t* map = words(img_high_iso_table(8));
  const int32_t lo0 = static_cast<int32_t>(in32(in, 0xdc)), hi0 = static_cast<int32_t>(in32(in, 0xe0));
  auto f = [](int32_t x, int32_t lo, int32_t hi) {
    // The minimum span of 2 covers equal or reversed limits, which then act as a near step instead
    // of dividing by zero.
    const int32_t d = maxi(hi - lo, 2), s = (d / 2 + 65536) / d;
    // Maps lo to hi onto about 0 to 1023 and clamps outside: for 20 to 120, x = 70 gives 512.
    return clampi(static_cast<int32_t>((int64_t{s} * (x - lo) * 1023 + 65536) >> 16), 0, 1023);
  };
  for (unsigned i = 0; i < 16; ++i) {
    const int32_t y = load_le16(reg + 0x4900 + 2 * i) >> 2;
    for (unsigned j = 0; j < 16; ++j)
      for (unsigned k = 0; k < 16; ++k) {
        const int32_t cj = load_le16(reg + 0x4920 + 2 * j) >> 2, ck = load_le16(reg + 0x4920 + 2 * k) >> 2;
        const int32_t rv = (1024 * y + 1435 * ck) / 1024, gv = (1024 * y - 352 * cj - 731 * ck) / 1024;
        const int32_t bv = (1024 * y + 1815 * cj) / 1024;
        // Adds a quarter of the amount by which red exceeds the mean of green and blue, never less
        // than 0: 200, 100, 100 gives 25. It shifts only the two chroma ramps v1 and v2; v0 uses
        // plain y.
        const int32_t e = maxi((rv - bv / 2 - gv / 2) / 4, 0);
        const uint32_t v0 = static_cast<uint32_t>(f(y, lo0, hi0));
        const uint32_t v1 = static_cast<uint32_t>(f(y + e, in[0x10], in[0x11]));
        const uint32_t v2 = static_cast<uint32_t>(f(y + e, in[0x12], in[0x13]));
        uint32_t& w = map[i * 256 + j * 16 + k];
        w = (w & 0xc0000000u) | v0 | v1 << 10 | v2 << 20;
      }
  }
  // 16. Lookup tables of the register file and the output-curve table.
  memcpy(img_high_iso_table(7), reg + 0x1b80, 2304);
  uint16_t curve[257], node[16];
  // The curve starts at 0x4080 of the file, directly behind the 4096 colour words that begin at
  // 0x80.
  for (unsigned i = 0; i < 257; ++i) curve[i] = load_le16(hiso + 0x4080 + 2 * i);
  for (unsigned i = 0; i < 16; ++i) node[i] = load_le16(reg + 0x4880 + 2 * i);
  img_dsp_cc3d_from_curve(words(img_high_iso_table(6)), curve, node);
  memcpy(img_high_iso_table(5), reg + (img_dsp_misc_state.near_black_enable ? 0x1280 : 0x980), 2304);
  // 17. The reduced colour correction, then its input table.
  img_high_iso_build_reduced_cc(in, reg, hiso, words(img_high_iso_table(10)));
  memcpy(img_high_iso_table(9), reg + 0x80, 2304);
}

int img_high_iso_prepare(const uint8_t* input, uint8_t* params) {
  const uint8_t* hiso = img_dsp_high_iso_cc3d();
  const img_dsp_port* port = img_dsp_get_port();
  const uint8_t* reg = port && port->cc_reg ? port->cc_reg() : nullptr;
  // Checked before anything is copied or built, so a failed call leaves input record and tables as
  // they were.
  if (hiso == nullptr || reg == nullptr) {
    printk_color(1, "Please input VIREO highISO color correction 3D data before running highISO!!!");
    return -1;
  }
  if (params == nullptr) return -1;
  uint8_t* own = img_high_iso_input();
  // The tables are always built from the static record, so a foreign input is copied in first.
  // Input that already is that record is skipped, because memcpy must not be given overlapping
  // memory.
  if (input != nullptr && input != own) memcpy(own, input, IMG_HIGH_ISO_INPUT_SIZE);
  img_high_iso_build_tables(own, params, reg, hiso);
  return 0;
}

// The clean comes last, because the DSP reads DRAM and anything written afterwards could stay in
// the data cache. It also covers the tables from img_high_iso_prepare, which therefore has to run
// first.
int img_high_iso_take_over(void) {
  uint8_t* p = img_high_iso_params();
  img_high_iso_load_filter_state(p);
  img_high_iso_clean_cache(p);
  return 0;
}

int img_high_iso_run_prepare(void) { return img_high_iso_prepare(img_high_iso_input(), img_high_iso_params()); }

// Clears only the flags; the tables themselves keep their content until the next preparation
// rebuilds them.
void img_high_iso_tables_reset(void) { memset(g_once, 0, sizeof g_once); }
