// Sharpening, FIR design and the art effect of the image-DSP filter layer
// (see img_dsp_sharp.h).
#include "src/img/filter/img_dsp_sharp.h"

#include <cstdio>
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"

img_dsp_sharp_cfg_t img_dsp_sharp_cfg;
img_dsp_sharp_shadow_t img_dsp_sharp_shadow;

namespace {

img_dsp_sharp_cfg_t& sc = img_dsp_sharp_cfg;
img_dsp_sharp_shadow_t& ss = img_dsp_sharp_shadow;

// Luma sharpening body offsets.
enum : unsigned { kEdgeThresh = 20, kClipLow = 56, kClipHigh = 57, kMaxDown = 58, kMaxUp = 59 };
// FIR body offsets.
enum : unsigned { kFir1Enable = 0, kFir2Enable = 1 };
// Misc body offsets.
enum : unsigned { kCoringControl = 4, kAddInLowPass = 5, kOutputShift = 10 };

// ---- constant kernels -----------------------------------------------------------
// The preset groups are tuning data of this camcorder: H a high-pass ring
// whose depth grows with the strength, L a low-pass blur, D1-D8 line blurs
// along eight directions (22.5 degrees apart). Rows for strengths 0, 64,
// 128, 192, 256; the centre is left to the fit.
constexpr int di(unsigned k) { return static_cast<int>(k / 7) - 3; }
constexpr int dj(unsigned k) { return static_cast<int>(k % 7) - 3; }
constexpr int32_t ring_h(int d2) {
  return d2 == 1 ? 12 : d2 == 2 ? 8 : d2 == 4 ? 4 : d2 == 5 ? 2 : d2 == 8 || d2 == 9 ? 1 : 0;
}
constexpr int32_t ring_l(int d2) { return d2 == 1 ? 4 : d2 == 2 ? 2 : d2 == 4 || d2 == 5 ? 1 : 0; }
constexpr int kDir[8][2] = {{1, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 1}, {-1, 2}, {-1, 1}, {-2, 1}};
constexpr int32_t preset_value(unsigned group, unsigned row, unsigned k) {
  if (k == 24) return 0;
  const int x = dj(k), y = di(k), d2 = x * x + y * y;
  const int32_t r = static_cast<int32_t>(row);
  if (group == 0) return -ring_h(d2) * r;
  if (group == 1) return ring_l(d2) * r;
  const int dx = kDir[group - 2][0], dy = kDir[group - 2][1];
  const int cross = x * dy - y * dx;
  return 4 * cross * cross < dx * dx + dy * dy && d2 <= 9 ? 3 * r : 0;
}

// Coefficient limits by position.
constexpr int32_t limit_of(unsigned k) {
  if (k == 24) return 255;
  if (k <= 7 || k == 13 || k == 14 || k == 20 || k == 21) return 15;
  if ((k >= 8 && k <= 12) || k == 15 || k == 19 || k == 22) return 31;
  if (k == 16 || k == 18) return 63;
  return 127;  // 17, 23
}

constexpr uint8_t kTableOffset[24] = {12, 13, 14, 15, 16, 17, 18, 19, 4,  5,  6,  7,
                                      8,  20, 21, 9,  2,  0,  3,  10, 22, 23, 11, 1};
constexpr uint8_t kTenMap[25] = {0, 1, 2, 3, 2, 1, 0, 1, 4, 5, 6, 5, 4, 1, 2, 5, 7, 8, 7, 5, 2, 3, 6, 8, 9};

// Alpha weight tables.
constexpr uint8_t kWA[64] = {20, 40, 70, 100, 100, 100, 100, 100, 10, 20, 50, 80, 90, 100, 100, 100,
                             0,  0,  30, 60,  80,  100, 100, 100, 0,  0,  20, 40, 60, 80,  100, 100,
                             0,  0,  20, 40,  60,  80,  100, 100, 0,  0,  20, 40, 60, 80,  100, 100,
                             0,  0,  20, 40,  60,  80,  100, 100, 0,  0,  20, 40, 60, 80,  100, 100};
constexpr uint8_t kWB[64] = {80, 90, 100, 100, 100, 100, 100, 100, 60, 70, 90, 100, 100, 100, 100, 100,
                             10, 20, 50,  80,  100, 100, 100, 100, 0,  0,  30, 60,  90,  100, 100, 100,
                             0,  0,  20,  40,  80,  100, 100, 100, 0,  0,  20, 40,  70,  100, 100, 100,
                             0,  0,  20,  40,  60,  100, 100, 100, 0,  0,  20, 40,  60,  100, 100, 100};
constexpr uint8_t kWC[8] = {0, 50, 100, 100, 100, 100, 100, 100};
constexpr uint8_t kWD[8] = {0, 0, 50, 100, 100, 100, 100, 100};
constexpr uint8_t kWE[8] = {0, 0, 0, 50, 80, 100, 100, 100};

int32_t div_round(int32_t v, unsigned n, bool odd) {
  if (n == 0) return v;
  const int32_t half = (1 << (n - 1)) - (odd ? 1 : 0);
  const int32_t a = v < 0 ? -v : v;
  const int32_t q = (a + half) >> n;
  return v < 0 ? -q : q;
}

// DRAM tables of modes 0 and 1: FIR1, FIR2, coring.
uint8_t* g_tables;
void* g_tables_raw;

uint8_t* idsp_table(unsigned off) {
  uint8_t* c = img_dsp_shared.idsp_config;
  return c ? static_cast<uint8_t*>(dram_ptr(load_le32(c + off))) : nullptr;
}
// idsp_config's tables of the low-ISO still mode.
uint8_t* idsp_coring() { return idsp_table(0x30); }
uint8_t* idsp_fir1() { return idsp_table(0x34); }
uint8_t* idsp_fir0() { return idsp_table(0x38); }
uint8_t* idsp_alpha() { return idsp_table(0x3c); }
uint8_t* idsp_coring2() { return idsp_table(148); }
uint8_t* idsp_alpha2() { return idsp_table(152); }

void clean(const void* p, uint32_t n) {
  if (p != nullptr) clean_d_cache(dram_bus(p), n);
}

bool mode_ok(uint32_t mode, const char* name) {
  if (mode < 4) return true;
  printk_color(1, "Error: Unknown mode %d in %s", static_cast<int>(mode), name);
  return false;
}
bool not_high_iso(uint32_t mode, const char* name) {
  if (mode != IMG_MODE_HIGH_ISO_STILL) return true;
  printk("Warning! %s not allow set in highISO mode", name);
  return false;
}

bool art_on() { return img_dsp_misc_state.art_strength != 0; }

int send(uint16_t code, const void* body, const void* extra = nullptr) {
  return img_dsp_send(code, code >= 0x2130 ? IMG_GATE_E0 : IMG_GATE_G, body, extra);
}
int send_luma(uint32_t m) { return send(0x210f, sc.luma[m], sc.alpha[m]); }
int send_fir(uint32_t m) {
  uint8_t* b = sc.fir[m];
  for (unsigned w = 0; w < 3; ++w) clean(img_dsp_fir_table(m, w), IMG_FIR_TABLE);
  return send(0x2121, b);
}

img_fir_kernel identity(int32_t shift) {
  img_fir_kernel k{};
  k.c[24] = 255;
  k.shift = shift;
  return k;
}

void table_all(uint8_t* t, const img_fir_kernel& k) {
  if (t == nullptr) return;
  for (unsigned s = 0; s < 9; ++s) img_fir_table_put(t, s, &k);
}

// The FIR of a mode from its input (strength or converted coefficients)
// and the spatial strengths.
void design(uint32_t m, const img_fir_input& in, uint8_t iso, uint8_t dir) {
  uint8_t* body = m < 2 ? sc.fir[m] : nullptr;
  uint8_t* fir1 = m < 2 ? img_dsp_fir_table(m, 0) : (m == 2 ? idsp_fir1() : nullptr);
  uint8_t* fir2 = m < 2 ? img_dsp_fir_table(m, 1) : nullptr;
  const bool custom = in.fir_strength < 0;
  if (art_on()) {
    const img_fir_kernel k = identity(ss.art_fir_shift);
    if (m == 2) {
      table_all(idsp_fir0(), k);
      if (idsp_fir0() && fir1) memcpy(fir1, idsp_fir0(), IMG_FIR_TABLE);
    } else {
      table_all(fir1, k);
    }
    if (body) body[kFir1Enable] = 3, body[kFir2Enable] = 0;
    return;
  }
  img_fir_kernel k1{};
  if (custom)
    img_fir_from_coeff(in.coeff, k1.c);
  else
    k1 = img_fir_preset(0, in.fir_strength);
  // The plain kernel (one for all sets).
  img_fir_kernel plain = custom ? k1 : img_fir_fit(k1.c, 0);
  if (custom) plain.shift = 4;
  if (!ss.fir_7x7_mode && (iso != 0 || dir != 0)) {
    img_fir_kernel low{};
    if (custom) {
      for (unsigned k = 0; k < IMG_FIR_TAPS; ++k) low.c[k] = -k1.c[k];
      low.c[24] += 256;
    } else {
      low = img_fir_preset(1, in.fir_strength);
    }
    for (unsigned d = 0; d < 9; ++d) {
      const img_fir_kernel k2 = d == 0 ? img_fir_preset(1, iso) : img_fir_preset(1 + d, dir);
      const img_fir_kernel s1 = img_fir_convolve(k1.c, k2.c, 0);
      if (fir1) img_fir_table_put(fir1, d, &s1);
      if (m < 2) {
        const img_fir_kernel s2 = img_fir_convolve(low.c, k2.c, 256);
        if (fir2) img_fir_table_put(fir2, d, &s2);
      }
    }
    if (m == 2) table_all(idsp_fir0(), plain);
    if (body) body[kFir2Enable] = 1;
    return;
  }
  if (m == 2) {
    table_all(idsp_fir1(), plain);
    table_all(idsp_fir0(), plain);
  } else {
    table_all(fir1, plain);
  }
  if (body) body[kFir2Enable] = 0;
}

// Coring table of a mode from its stored table and retain level.
void build_coring(uint32_t m) {
  uint8_t t[256];
  if (art_on()) {
    memset(t, ss.art_coring, sizeof t);
  } else {
    memcpy(t, ss.coring[m], sizeof t);
    const int32_t level = ss.retain_level[m];
    for (int32_t d = 1; d <= 127; ++d) {
      int32_t v = (4 * level + d / 2) / d;
      v = v < 0 ? 0 : (v > 8 ? 8 : v);
      if (t[128 + d] < v) t[128 + d] = static_cast<uint8_t>(v);
      if (t[128 - d] < v) t[128 - d] = static_cast<uint8_t>(v);
    }
    int32_t c = 4 * level;
    c = c < 0 ? 0 : (c > 8 ? 8 : c);
    if (t[128] < c) t[128] = static_cast<uint8_t>(c);
  }
  uint8_t* out = m < 2 ? img_dsp_fir_table(m, 2) : (m == 2 ? idsp_coring() : nullptr);
  if (out == nullptr) return;
  img_coring_pack(t, out);
  if (m == 2 && art_on() && idsp_coring2()) memcpy(idsp_coring2(), out, 256);
  clean(out, 256);
}

void put_level_body(uint8_t* b, uint32_t select, const uint8_t v[10]) {
  memset(b, 0, 28);
  store_le32(b + 4, select);
  memcpy(b + 8, v, 10);
  const int16_t clips[4] = {-4096, -4096, 4095, 4095};
  for (unsigned i = 0; i < 4; ++i) store_le16(b + 18 + 2 * i, static_cast<uint16_t>(clips[i]));
}

// {low, low_delta, low_val, base_val, high, high_delta, high_val} into the
// ten level bytes.
void level_bytes(const uint8_t in[7], uint8_t v[10]) {
  v[0] = in[0];
  v[1] = static_cast<uint8_t>(in[0] + (1u << (in[1] & 7u)));
  v[2] = in[1];
  v[3] = in[2];
  v[4] = in[4];
  v[5] = static_cast<uint8_t>(in[4] + (1u << (in[5] & 7u)));
  v[6] = in[5];
  v[7] = in[6];
  v[8] = in[3];
  v[9] = 6;
}

constexpr uint8_t kArtMin[10] = {10, 12, 1, 0, 20, 22, 1, 0, 0, 6};
constexpr uint8_t kArtAll[10] = {10, 12, 1, 16, 20, 22, 1, 16, 16, 6};

void level_to_idsp(unsigned off, const uint8_t v[10]) {
  uint8_t* c = img_dsp_shared.idsp_config;
  if (c == nullptr) return;
  memcpy(c + off, v, 9);
  clean(c, IDSP_CONFIG_SIZE);
}

int set_level(uint32_t mode, const uint8_t in[7], bool overall, const char* name) {
  if (!mode_ok(mode, name) || !not_high_iso(mode, name) || in == nullptr) return -1;
  uint8_t v[10];
  memcpy(v, overall ? kArtAll : kArtMin, 10);
  uint8_t input[7];
  memcpy(input, in, 7);
  if (!art_on()) level_bytes(input, v);
  memcpy(overall ? ss.level_all[mode] : ss.level_min[mode], input, 7);
  if (mode == 2) {
    level_to_idsp(overall ? 0x74 : 0x54, v);
    return 0;
  }
  uint8_t* b = overall ? sc.level_all[mode] : sc.level_min[mode];
  put_level_body(b, overall ? 10 : 8, v);
  return send(0x2132, b);
}

// The alpha weights of the last (p3, p4).
uint8_t g_w1[64], g_w2[8];
int g_w_p3 = -1, g_w_p4 = -1;

void alpha_weights(uint8_t p3, uint8_t p4) {
  if (p3 == g_w_p3 && p4 == g_w_p4) return;
  // Beyond 10 the steps would extrapolate past the last table.
  const unsigned q4 = p4 > 10 ? 10 : p4, q3 = p3 > 10 ? 10 : p3;
  for (unsigned i = 0; i < 64; ++i)
    g_w1[i] = static_cast<uint8_t>(q4 <= 5 ? (100u * (5 - q4) + kWB[i] * q4) / 5
                                           : (kWB[i] * (10 - q4) + kWA[i] * (q4 - 5)) / 5);
  for (unsigned i = 0; i < 8; ++i) {
    unsigned w;
    if (q3 <= 3)
      w = (100u * (3 - q3) + kWC[i] * q3) / 3;
    else if (q3 <= 7)
      w = (kWC[i] * (7 - q3) + kWD[i] * (q3 - 3)) / 4;
    else
      w = (kWD[i] * (10 - q3) + kWE[i] * (q3 - 7)) / 3;
    g_w2[i] = static_cast<uint8_t>(w);
  }
  g_w_p3 = p3;
  g_w_p4 = p4;
}

void set_alpha_bytes(uint8_t* t, uint8_t v) {
  if (t == nullptr) return;
  for (unsigned i = 0; i < 128; ++i) t[4 * i] = v;
}

}  // namespace

// ---- design steps ------------------------------------------------------------------

img_fir_kernel img_fir_preset(unsigned group, int32_t strength) {
  img_fir_kernel k{};
  k.shift = 4;
  if (group > 9) return k;
  const int32_t s = strength < 0 ? 0 : (strength > 256 ? 256 : strength);
  const int32_t s4 = 4 * s, r = s4 >> 8, f = s4 & 0xff, r2 = r + 1 > 4 ? 4 : r + 1;
  for (unsigned i = 0; i < IMG_FIR_TAPS; ++i) {
    const int32_t a = preset_value(group, static_cast<unsigned>(r), i);
    const int32_t b = preset_value(group, static_cast<unsigned>(r2), i);
    k.c[i] = div_round(a * 256 + (b - a) * f, 8, false);
  }
  return k;
}

img_fir_kernel img_fir_fit(const int32_t c[IMG_FIR_TAPS], int32_t target) {
  img_fir_kernel k{};
  int32_t shift = 4;
  for (;;) {
    const unsigned n = static_cast<unsigned>(4 - shift);
    int32_t sum = 0;
    for (unsigned i = 0; i < 24; ++i) {
      k.c[i] = div_round(c[i], n, (i & 1u) != 0);
      sum += k.c[i];
    }
    k.c[24] = div_round(target, n, false) - 2 * sum;
    bool fits = true;
    for (unsigned i = 0; i < IMG_FIR_TAPS; ++i)
      if (k.c[i] < -limit_of(i) - 1 || k.c[i] > limit_of(i)) fits = false;
    if (fits || shift == 0) break;
    --shift;
  }
  for (unsigned i = 0; i < IMG_FIR_TAPS; ++i) {
    const int32_t lim = limit_of(i);
    if (k.c[i] > lim) k.c[i] = lim;
    if (k.c[i] < -lim - 1) k.c[i] = -lim - 1;
  }
  k.shift = shift;
  return k;
}

img_fir_kernel img_fir_convolve(const int32_t k1[IMG_FIR_TAPS], const int32_t k2[IMG_FIR_TAPS], int32_t target) {
  int32_t a[49], b[49];
  for (unsigned i = 0; i < IMG_FIR_TAPS; ++i) {
    a[i] = a[48 - i] = k1[i];
    b[i] = b[48 - i] = k2[i];
  }
  int32_t out[IMG_FIR_TAPS];
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7 && i * 7 + j < IMG_FIR_TAPS; ++j) {
      int32_t sum = 0;
      for (int p = 0; p < 7; ++p)
        for (int q = 0; q < 7; ++q) {
          const int u = i - p + 3, v = j - q + 3;
          if (u < 0 || u > 6 || v < 0 || v > 6) continue;
          sum += a[p * 7 + q] * b[u * 7 + v];
        }
      out[i * 7 + j] = (sum + 128) >> 8;
    }
  return img_fir_fit(out, target);
}

void img_fir_from_coeff(const int16_t coef[10], int32_t out[IMG_FIR_TAPS]) {
  for (unsigned k = 0; k < IMG_FIR_TAPS; ++k) out[k] = coef[kTenMap[k]];
}

void img_fir_table_put(uint8_t table[IMG_FIR_TABLE], unsigned set, const img_fir_kernel* k) {
  if (set > 8) {
    printk("Error! Unknown FIR dir %d", static_cast<int>(set));
    return;
  }
  uint8_t* s = table + 28 * set;
  store_le32(s, static_cast<uint32_t>(k->c[24]) & 0x1ffu);
  for (unsigned i = 0; i < 24; ++i) s[4 + kTableOffset[i]] = static_cast<uint8_t>(static_cast<int8_t>(k->c[i]));
  uint32_t w = load_le32(table + 0xfc);
  w = (w & ~(7u << (3 * set))) | ((static_cast<uint32_t>(k->shift) & 7u) << (3 * set));
  store_le32(table + 0xfc, w);
}

void img_coring_pack(const uint8_t t[256], uint8_t out[256]) {
  uint32_t words[64];
  for (unsigned i = 0; i < 64; ++i)
    words[i] =
        (t[4 * i] & 31u) | ((t[4 * i + 1] & 31u) << 5) | ((t[4 * i + 2] & 31u) << 10) | ((t[4 * i + 3] & 31u) << 15);
  for (unsigned i = 0; i < 64; ++i) store_le32(out + 4 * i, words[i]);
}

void img_alpha_table(uint8_t alpha_pos, uint8_t alpha_neg, uint8_t p3, uint8_t p4, uint8_t out[512]) {
  alpha_weights(p3, p4);
  for (unsigned half = 0; half < 2; ++half) {
    const uint32_t a = half == 0 ? alpha_pos : alpha_neg;
    for (unsigned i = 0; i < 64; ++i)
      out[256 * half + 4 * i] = static_cast<uint8_t>((((a * g_w1[i]) / 100) & 0xffu) * g_w2[i % 8] / 100);
  }
}

void img_dsp_sharp_reset(void) {
  memset(&sc, 0, sizeof sc);
  memset(&ss, 0, sizeof ss);
  g_tables = nullptr;
  g_tables_raw = nullptr;
  g_w_p3 = g_w_p4 = -1;
}

uint8_t* img_dsp_fir_table(uint32_t mode, unsigned which) {
  if (mode > 1 || which > 2 || g_tables == nullptr) return nullptr;
  return g_tables + (mode * 3 + which) * IMG_FIR_TABLE;
}

// ---- start-up ------------------------------------------------------------------------

void img_dsp_init_sharpening(void) {
  if (g_tables == nullptr) {
    void* aligned = nullptr;
    if (get_align_buf(&aligned, &g_tables_raw, 6 * IMG_FIR_TABLE, 32, ALIGN_BUF_POOL_GENERAL) == 0)
      g_tables = static_cast<uint8_t*>(aligned);
  }
  if (g_tables) memset(g_tables, 0, 6 * IMG_FIR_TABLE);
  memset(&sc, 0, sizeof sc);
  memset(&ss, 0, sizeof ss);
  g_w_p3 = g_w_p4 = -1;
  for (uint32_t m = 0; m < 4; ++m) {
    uint8_t* l = sc.luma[m];
    store_le32(l, 1);
    store_le32(l + 12, 1);
    store_le32(l + 16, 1);
    store_le32(l + kEdgeThresh, 0x7ff);
    l[kClipLow] = m == 2 ? 128 : 0;
    l[kClipHigh] = m == 2 ? 127 : 255;
    l[kMaxDown] = l[kMaxUp] = 255;
    ss.max_change[m][0] = ss.max_change[m][1] = 255;
    const uint8_t alpha[6] = {32, 32, 0, 0, 0, 0};
    memcpy(ss.alpha_input[m], alpha, 6);
    if (m < 2) img_alpha_table(32, 32, 0, 0, sc.alpha[m]);
    store_le16(ss.spatial[m] + 2, 0x7ff);
    memset(ss.coring[m], 8, 256);
    uint8_t* e = sc.edge[m];
    store_le16(e + 4, 0x7ff);
    e[8] = 8;
    const uint8_t lmin[7] = {10, 1, 0, 0, 20, 1, 0}, lall[7] = {10, 1, 16, 16, 20, 1, 16};
    memcpy(ss.level_min[m], lmin, 7);
    memcpy(ss.level_all[m], lall, 7);
    put_level_body(sc.level_min[m], 8, kArtMin);
    put_level_body(sc.level_all[m], 10, kArtAll);
    if (m < 2) {
      uint8_t* f = sc.fir[m];
      f[kFir1Enable] = 3;
      store_le32(f + 12, static_cast<uint32_t>(-4096));
      store_le32(f + 16, 4095);
      store_le32(f + 20, static_cast<uint32_t>(-4096));
      store_le32(f + 24, 4095);
      for (unsigned w = 0; w < 3; ++w) {
        uint8_t* t = img_dsp_fir_table(m, w);
        store_le32(f + 32 + 4 * w, t ? dram_bus(t) : 0);
      }
      uint8_t* mc = sc.misc[m];
      mc[kCoringControl] = 2;
      mc[kAddInLowPass] = 1;
      mc[kOutputShift] = 4;
    }
    if (m < 3) design(m, ss.fir[m], 0, 0);
    if (m < 2) build_coring(m);
  }
}

// ---- setters -------------------------------------------------------------------------

int img_dsp_set_sharpening_fir(uint32_t mode, const img_fir_input* in) {
  static const char kName[] = "img_dsp_set_sharpening_fir";
  if (!mode_ok(mode, kName) || !not_high_iso(mode, kName) || in == nullptr) return -1;
  img_fir_input f = *in;
  const bool seven = ss.fir_7x7_mode != 0;
  if (f.fir_strength < -1 || f.fir_strength > (seven ? 256 : 192)) {
    printk("Warning! img_dsp_set_sharpening_fir: fir_strength %d is out of bound", static_cast<int>(f.fir_strength));
    return -1;
  }
  if (f.fir_strength == -1) {
    static const int16_t kLim6[6] = {31, 31, 31, 63, 127, 255};
    static const int16_t kW6[6] = {4, 8, 4, 4, 4, 1};
    static const int16_t kLim10[10] = {15, 15, 15, 15, 31, 31, 31, 63, 127, 255};
    static const int16_t kW10[10] = {4, 8, 8, 4, 4, 8, 4, 4, 4, 1};
    const unsigned n = seven ? 10 : 6;
    const int16_t* lim = seven ? kLim10 : kLim6;
    const int16_t* w = seven ? kW10 : kW6;
    if (!seven)
      for (unsigned k = 6; k < 10; ++k)
        if (f.coeff[k] != 0) {
          printk("Warning! img_dsp_set_sharpening_fir: coeff[6]-coeff[9] is reserved. Please set them to all zero!");
          return -1;
        }
    int32_t sum = 0;
    for (unsigned k = 0; k < n; ++k) {
      if (f.coeff[k] < -lim[k] - 1 || f.coeff[k] > lim[k]) {
        printk("Warning! img_dsp_set_sharpening_fir: fir_coeff[%d] out of legal range!", static_cast<int>(k));
        return -1;
      }
      sum += w[k] * f.coeff[k];
    }
    if (sum != 0) {
      printk("Warning! img_dsp_set_sharpening_fir: fir coefficients not sum to 0!");
      return -1;
    }
    if (!seven) {
      int16_t six[6];
      memcpy(six, f.coeff, sizeof six);
      for (unsigned k = 0; k < 4; ++k) f.coeff[k] = 0;
      memcpy(f.coeff + 4, six, sizeof six);
    }
  }
  design(mode, f, ss.spatial[mode][0], ss.spatial[mode][1]);
  if (seven) {
    ss.fir_7x7[mode] = *in;
  } else {
    ss.fir[mode] = *in;
  }
  ss.fir_converted[mode] = f;
  return mode < 2 ? send_fir(mode) : 0;
}

int img_dsp_set_spatial_filter(uint32_t mode, const void* in) {
  static const char kName[] = "img_dsp_set_spatial_filter";
  if (!mode_ok(mode, kName) || !not_high_iso(mode, kName) || in == nullptr) return -1;
  uint8_t v[4];
  memcpy(v, in, sizeof v);
  const uint16_t edge = load_le16(v + 2);
  if (edge >= 0x800) {
    printk("Error: [img_dsp_set_spatial_filter] edge_threshold %d is out of bound", edge);
    return -1;
  }
  if (v[0] > 192 || v[1] > 192) {
    printk(
        "Error: [img_dsp_set_spatial_filter] isotropic_strength %d  or directional_strength %d is out of bound (>192)",
        v[0], v[1]);
    return -1;
  }
  if (ss.fir_7x7_mode) {
    printk("Spatial filter is not allowed in 7x7FIR mode");
    return -1;
  }
  memcpy(ss.spatial[mode], v, sizeof v);
  if (art_on()) {
    design(mode, ss.fir_converted[mode], v[0], v[1]);
    if (mode >= 2) return 0;
    store_le32(sc.luma[mode] + kEdgeThresh, 0x7ff);
    sc.misc[mode][kCoringControl] = 2;
    sc.misc[mode][kAddInLowPass] = 0;
    send(0x2130, sc.edge[mode]);
    send(0x2133, sc.misc[mode]);
    return send_fir(mode);
  }
  design(mode, ss.fir_converted[mode], v[0], v[1]);
  const bool any = v[0] != 0 || v[1] != 0;
  if (mode == 2) {
    uint8_t* c = img_dsp_shared.idsp_config;
    if (c) store_le16(c + 10, any ? edge : 0x7ff), clean(c, IDSP_CONFIG_SIZE);
    return 0;
  }
  const uint16_t th = any ? edge : 0x7ff;
  store_le32(sc.luma[mode] + kEdgeThresh, th);
  store_le16(sc.edge[mode] + 4, th);
  sc.misc[mode][kAddInLowPass] = any ? 0 : 1;
  send(0x2130, sc.edge[mode]);
  send(0x2133, sc.misc[mode]);
  return send_fir(mode);
}

int img_high_iso_set_sharpening_alpha(uint32_t mode, const uint8_t in[6]) {
  if (!mode_ok(mode, "img_high_iso_set_sharpening_alpha") || in == nullptr) return -1;
  if (mode != IMG_MODE_HIGH_ISO_STILL)
    printk("Warning! img_high_iso_set_sharpening_alpha only allow set in highISO mode");
  uint8_t v[6];
  memcpy(v, in, sizeof v);
  img_alpha_table(v[0], v[1], v[2], v[3], sc.alpha[mode]);
  store_le32(sc.luma[mode] + 4, v[4]);
  store_le32(sc.luma[mode] + 8, v[5]);
  memcpy(ss.alpha_input[mode], v, sizeof v);
  return send_luma(mode);
}

int img_dsp_set_sharpening_max_change(uint32_t mode, const uint8_t in[2]) {
  if (!mode_ok(mode, "img_high_iso_set_sharpening_alpha") || in == nullptr) return -1;
  uint8_t up = in[0], down = in[1];
  memcpy(ss.max_change[mode], in, 2);
  if (art_on()) up = down = 255;
  if (mode == 2) {
    uint8_t* c = img_dsp_shared.idsp_config;
    if (c) c[6] = up, c[7] = down, clean(c, IDSP_CONFIG_SIZE);
    return 0;
  }
  sc.luma[mode][kMaxUp] = up;
  sc.luma[mode][kMaxDown] = down;
  return send_luma(mode);
}

int img_dsp_set_sharpening_coring(uint32_t mode, const uint8_t table[256]) {
  static const char kName[] = "img_dsp_set_sharpening_coring";
  if (!mode_ok(mode, kName) || !not_high_iso(mode, kName) || table == nullptr) return -1;
  memmove(ss.coring[mode], table, 256);
  build_coring(mode);
  return mode < 2 ? send_fir(mode) : 0;
}

int img_dsp_set_sharpening_signal_retain_level(uint32_t mode, uint32_t level) {
  static const char kName[] = "img_dsp_set_sharpening_signal_retain_level";
  if (!mode_ok(mode, kName) || !not_high_iso(mode, kName)) return -1;
  ss.retain_level[mode] = static_cast<uint8_t>(level);
  uint8_t t[256];
  memcpy(t, ss.coring[mode], sizeof t);
  return img_dsp_set_sharpening_coring(mode, t);
}

int img_dsp_config_level_control_for_minimum_sharpeness(uint32_t mode, const uint8_t in[7]) {
  return set_level(mode, in, false, "img_dsp_config_level_control_for_minimum_sharpeness");
}
int img_dsp_config_level_control_for_overall_sharpeness(uint32_t mode, const uint8_t in[7]) {
  return set_level(mode, in, true, "img_dsp_config_level_control_for_overall_sharpeness");
}

int img_dsp_set_sharpening_fir_mode(uint32_t on) {
  const uint8_t want = on ? 1 : 0;
  if (want == ss.fir_7x7_mode) return 0;
  if (want) {
    memcpy(ss.spatial_saved, ss.spatial[0], 4);
    const uint8_t zero[4] = {0, 0, 0xff, 0x07};
    (void)img_dsp_set_spatial_filter(0, zero);
    ss.fir_7x7_mode = 1;
    const img_fir_input f = ss.fir_7x7[0];
    (void)img_dsp_set_sharpening_fir(0, &f);
  } else {
    ss.fir_7x7_mode = 0;
    uint8_t saved[4];
    memcpy(saved, ss.spatial_saved, 4);
    (void)img_dsp_set_spatial_filter(0, saved);
    const img_fir_input f = ss.fir[0];
    (void)img_dsp_set_sharpening_fir(0, &f);
  }
  return 0;
}

int img_dsp_set_art_strength(uint32_t strength) {
  if (strength > 128) {
    printk("Error: undefined art strength!");
    return -1;
  }
  if (strength == img_dsp_misc_state.art_strength) return 0;
  img_dsp_misc_state.art_strength = static_cast<uint8_t>(strength);
  uint8_t r2y[28];
  memcpy(r2y, img_dsp_state.rgb2yuv_input, sizeof r2y);
  (void)img_dsp_set_rgb2yuv_art(r2y);
  if (strength != 0) {
    uint32_t x = strength * 256u, shift = 4;
    while (x >= 512 && shift > 0) --shift, x >>= 1;
    uint32_t v = x * 8 / 256;
    if (v > 31) v = 31;
    if (v == 0) v = 1;
    uint32_t a = ((x * 8) / v) >> 3;
    if (a > 255) a = 255;
    ss.art_fir_shift = static_cast<uint8_t>(shift);
    ss.art_coring = static_cast<uint8_t>(v);
    ss.art_alpha = static_cast<uint8_t>(a);
    uint8_t* l = sc.luma[0];
    l[kMaxDown] = l[kMaxUp] = 255;
    store_le32(l + kEdgeThresh, 0x7ff);
    design(0, ss.fir_converted[0], 0, 0);
    build_coring(0);
    set_alpha_bytes(sc.alpha[0], ss.art_alpha);
    set_alpha_bytes(sc.alpha[1], ss.art_alpha);
    set_alpha_bytes(idsp_alpha(), ss.art_alpha);
    set_alpha_bytes(idsp_alpha2(), ss.art_alpha);
    clean(idsp_alpha(), 512);
    clean(idsp_alpha2(), 512);
    sc.misc[0][kCoringControl] = 2;
    sc.misc[0][kAddInLowPass] = 0;
    put_level_body(sc.level_min[0], 8, kArtMin);
    put_level_body(sc.level_all[0], 10, kArtAll);
    level_to_idsp(0x54, kArtMin);
    level_to_idsp(0x74, kArtAll);
    send_luma(0);
    send_fir(0);
    send(0x2132, sc.level_min[0]);
    send(0x2132, sc.level_all[0]);
    send(0x2130, sc.edge[0]);
    send(0x2133, sc.misc[0]);
    return 0;
  }
  for (uint32_t m = 0; m < 2; ++m) {
    const uint8_t* in = ss.alpha_input[m];
    img_alpha_table(in[0], in[1], in[2], in[3], sc.alpha[m]);
  }
  set_alpha_bytes(idsp_alpha(), 32);
  if (idsp_alpha() && idsp_alpha2()) memcpy(idsp_alpha2(), idsp_alpha(), 512);
  clean(idsp_alpha(), 512);
  clean(idsp_alpha2(), 512);
  uint8_t t[256];
  memcpy(t, ss.coring[0], sizeof t);
  (void)img_dsp_set_sharpening_coring(0, t);
  const img_fir_input f = ss.fir_7x7_mode ? ss.fir_7x7[0] : ss.fir[0];
  (void)img_dsp_set_sharpening_fir(0, &f);
  if (!ss.fir_7x7_mode) {
    uint8_t sp[4];
    memcpy(sp, ss.spatial[0], 4);
    (void)img_dsp_set_spatial_filter(0, sp);
  }
  uint8_t lv[7];
  memcpy(lv, ss.level_min[0], 7);
  (void)img_dsp_config_level_control_for_minimum_sharpeness(0, lv);
  memcpy(lv, ss.level_all[0], 7);
  (void)img_dsp_config_level_control_for_overall_sharpeness(0, lv);
  uint8_t mc[2];
  memcpy(mc, ss.max_change[0], 2);
  (void)img_dsp_set_sharpening_max_change(0, mc);
  (void)img_dsp_set_sharpening_signal_retain_level(0, ss.retain_level[0]);
  return 0;
}

int img_dsp_dump_fir(const int32_t c[IMG_FIR_TAPS]) {
  if (c == nullptr) return -1;
  printk("Dump FIR");
  char line[64];
  unsigned n = 0;
  for (unsigned i = 0; i < IMG_FIR_TAPS; ++i) {
    n += static_cast<unsigned>(snprintf(line + n, sizeof line - n, "%4d ", static_cast<int>(c[i])));
    if (i % 7 == 6 || i == IMG_FIR_TAPS - 1) {
      printk("%s", line);
      n = 0;
    }
  }
  printk("Dump FIR end");
  return 0;
}
