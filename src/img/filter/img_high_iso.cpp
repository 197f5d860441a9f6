// High-ISO still parameters of the image-DSP filter layer: the record and
// its table slots in DRAM, the tuning converters that fill the input
// record, and the entry points of the processing (see img_iso.h).
#include <cstring>

#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/mem_map.h"
#include "src/base/printk.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_int.h"
#include "src/img/filter/img_iso.h"

namespace {

// Table slot sizes, in slot order, then the four further tables.
constexpr uint32_t kSizes[IMG_HIGH_ISO_TABLE_SLOTS + 4] = {
    48,  48,  48,  768, 768, 2304, 16384, 2304, 16384, 2304, 16384, 256, 256, 256, 256,
    256, 256, 256, 256, 256, 256,  256,   256,  256,   256,  256,   256, 256, 256, 256,
    256, 256, 256, 256, 512, 528,  528,   528,  528,   512,  256,   512, 256, 256};

// Offsets in the DRAM block: the record, then the table area.
enum : uint32_t { kParamsAt = 0, kAreaAt = 768, kBlockSize = 768 + IMG_HIGH_ISO_TABLE_AREA };

// The input record (read by the firmware only).
uint8_t g_input[IMG_HIGH_ISO_INPUT_SIZE];
// The record and its tables, in DRAM for the DSP.
uint8_t* g_block;
void* g_block_raw;

// Slots are packed back to back in kSizes order, so changing one size moves the tables after it.
// Slot 3 starts at 3 * 48 = 144. img_high_iso_table checks the slot before calling.
uint32_t table_offset(unsigned slot) {
  uint32_t at = 0;
  for (unsigned i = 0; i < slot; ++i) at += kSizes[i];
  return at;
}

// ---- input record helpers ---------------------------------------------------------

void put32(unsigned off, int32_t v) { store_le32(g_input + off, static_cast<uint32_t>(v)); }
int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
int32_t mini(int32_t a, int32_t b) { return a < b ? a : b; }
// Rounds to nearest with halves away from zero by working on the magnitude: -7 over 2 gives (7 +
// 1) / 2 = 4, then -4. The divisor must be positive.
int32_t round_div(int32_t n, int32_t d) {
  const int32_t a = n < 0 ? -n : n;
  const int32_t q = (a + d / 2) / d;
  return n < 0 ? -q : q;
}

// Pass blocks (15 words).
enum : unsigned { kNormal = 0x60, kLevelBased = 0x9c, kLowFreq = 0xe4, kCdFirst = 0x7e4, kCbFirst = 0x820 };
// Word indexes inside a pass block, not byte offsets: put_field multiplies by 4, so PVFloor of
// kNormal lands at 0x60 + 52 = 0x94.
enum : unsigned { PBase = 0, PIso = 1, PDir = 3, PStep = 4, PThr0 = 5, PThr1 = 6, PVFloor = 13 };
// In the default blocks -1 marks a word that the converter replaces after load_block; dropping one
// of its put_field calls would leave the -1 in the record.
constexpr int32_t kDefNormal[15] = {-1, -1, 0, -1, 0, -1, -1, 90, 5, 254, 0, 256, 0, 256, 0};
constexpr int32_t kDefLevelBased[15] = {-1, -1, 0, -1, 0, 0, 0, 90, 5, 254, 0, 256, 0, 256, 0};
constexpr int32_t kDefLowFreq[15] = {256, 256, 0, 144, -1, 3, 6, 90, 5, 150, 5, 256, 0, -1, 0};
constexpr int32_t kDefFirstChroma[15] = {256, 256, 0, 192, 0, 0, 18, 0, 0, 254, 0, 256, 0, 256, 1};

void load_block(unsigned at, const int32_t def[15]) {
  for (unsigned i = 0; i < 15; ++i) put32(at + 4 * i, def[i]);
}
void put_field(unsigned at, unsigned field, int32_t v) { put32(at + 4 * field, v); }

constexpr int32_t kLumaVfX[5] = {0, 100, 150, 190, 256}, kLumaVfY[5] = {1, 9, 19, 25, 100};
constexpr int32_t kLevelVfX[6] = {0, 70, 87, 88, 124, 256}, kLevelVfY[6] = {1, 5, 8, 8, 15, 40};

// Noise ramps of the band coring tables.
int32_t ramp(unsigned r, unsigned k) {
  if (r == 0) return 256;
  if (r == 1) {
    static const int32_t r1[5] = {0, 0, 0, 85, 170};
    return k < 5 ? r1[k] : 256;
  }
  const unsigned zeros = 2 * r + 1;  // R2 5, R3 7, R4 9, R5 11
  if (k < zeros) return 0;
  const unsigned i = k - zeros;
  return i < 4 ? static_cast<int32_t>(51 * (i + 1)) : 256;
}

// Detail levels (segment tables).
constexpr int32_t kIdxLow[5] = {2, 3, 6, 20, 40}, kIdxBase[5] = {6, 12, 24, 50, 80},
                  kIdxHigh[5] = {18, 36, 72, 90, 150}, kMul[5] = {0, 60, 60, 60, 120};
// Values at strengths 0, 64, 128, 192 and 256 for img_high_iso_seg. None of the four tables rises,
// so stronger edge adaptation does not raise thresholds or taps.
constexpr int32_t kTA[5] = {40, 20, 10, 7, 4}, kTB[5] = {100, 65, 30, 15, 10}, kKA[5] = {31, 25, 20, 15, 0},
                  kKB[5] = {18, 18, 10, 8, 0};

// The high-noise coring template: (value, count) runs of the two halves.
constexpr uint8_t kLowerRuns[][2] = {{31, 8}, {30, 4}, {29, 4}, {28, 4}, {27, 4}, {26, 4}, {25, 4}, {24, 4},
                                     {23, 5}, {22, 3}, {21, 3}, {20, 3}, {19, 3}, {18, 3}, {17, 3}, {16, 3},
                                     {15, 3}, {14, 3}, {13, 3}, {12, 3}, {11, 3}, {10, 3}, {9, 4},  {8, 4},
                                     {7, 3},  {6, 3},  {5, 2},  {4, 25}, {3, 7}};
constexpr uint8_t kUpperRuns[][2] = {{3, 8},  {4, 25}, {5, 2},  {6, 3},  {7, 3},  {8, 4},  {9, 4},  {10, 3},
                                     {11, 3}, {12, 3}, {13, 3}, {14, 3}, {15, 3}, {16, 3}, {17, 3}, {18, 3},
                                     {19, 3}, {20, 3}, {21, 3}, {22, 3}, {23, 4}, {24, 4}, {25, 4}, {26, 4},
                                     {27, 4}, {28, 4}, {29, 4}, {30, 4}, {31, 8}};
void high_noise_template(uint8_t out[256]) {
  unsigned at = 0;
  for (const auto& r : kLowerRuns)
    for (unsigned i = 0; i < r[1] && at < 128; ++i) out[at++] = r[0];
  // The upper half starts at 128 whatever the lower runs add up to (now exactly 128); a smaller
  // lower total would leave a gap holding the buffer's old bytes.
  at = 128;
  for (const auto& r : kUpperRuns)
    for (unsigned i = 0; i < r[1] && at < 256; ++i) out[at++] = r[0];
}

// The settings as stored in high_iso_input, read field by field.
uint16_t le16(unsigned off) { return load_le16(g_input + off); }
// These readers fill the structs by position, so the offsets must follow the order in which the
// struct members are declared.
luma_control luma_control_at() { return {le16(0x14)}; }
luma_level_based_noise_reduction level_based_at() { return {le16(0x16)}; }
luma_freq_band band_at(unsigned b) {
  const unsigned at = 0x18 + 8 * b;
  return {g_input[at], g_input[at + 1], le16(at + 2), le16(at + 4), le16(at + 6)};
}
luma_very_low_freq_filter very_low_freq_at() { return {le16(0x30), le16(0x32)}; }
luma_detail_preservation detail_at() { return {le16(0x34), le16(0x36), le16(0x38), g_input[0x3a]}; }
first_chroma_filter first_chroma_at() {
  return {le16(0x3c), le16(0x3e), le16(0x40), le16(0x42), g_input[0x44], g_input[0x45]};
}
second_chroma_filter second_chroma_at() {
  return {le16(0x48), le16(0x4a), le16(0x4c), le16(0x4e),    le16(0x50),
          le16(0x52), le16(0x54), le16(0x56), g_input[0x58], g_input[0x59]};
}

}  // namespace

// ---- records and slots ------------------------------------------------------------------

uint8_t* img_high_iso_params(void) { return g_block ? g_block + kParamsAt : nullptr; }
uint8_t* img_high_iso_input(void) { return g_input; }
uint32_t img_high_iso_table_size(unsigned slot) { return slot < IMG_HIGH_ISO_TABLE_SLOTS + 4 ? kSizes[slot] : 0; }
uint8_t* img_high_iso_table(unsigned slot) {
  if (g_block == nullptr || slot >= IMG_HIGH_ISO_TABLE_SLOTS + 4) return nullptr;
  return g_block + kAreaAt + table_offset(slot);
}

// Can run again: the block is kept, but record, tables and input settings are cleared, so the
// converters have to be called afresh. If the allocation fails, g_block stays null and
// img_high_iso_get_params answers -1.
void img_high_iso_init(void) {
  if (g_block == nullptr) {
    void* aligned = nullptr;
    if (get_align_buf(&aligned, &g_block_raw, kBlockSize, 32, ALIGN_BUF_POOL_GENERAL) != 0) return;
    g_block = static_cast<uint8_t*>(aligned);
  }
  memset(g_block + kAreaAt, 0, IMG_HIGH_ISO_TABLE_AREA);
  memset(g_input, 0, sizeof g_input);
  uint8_t* p = g_block + kParamsAt;
  memset(p, 0, IMG_HIGH_ISO_PARAMS_SIZE);
  // The DSP needs bus addresses, so each slot pointer goes through dram_bus; slots 0 to 39 fill
  // bytes 88 to 247, and the blend controls begin at 248.
  for (unsigned s = 0; s < IMG_HIGH_ISO_TABLE_SLOTS; ++s) store_le32(p + 88 + 4 * s, dram_bus(img_high_iso_table(s)));
  store_le32(p + 692, dram_bus(p));
  store_le32(p + 724, dram_bus(img_high_iso_table(40)));
  store_le32(p + 732, dram_bus(img_high_iso_table(41)));
  store_le32(p + 736, dram_bus(img_high_iso_table(42)));
  store_le32(p + 740, dram_bus(img_high_iso_table(43)));
  uint8_t* alpha = img_high_iso_table(34);
  for (unsigned i = 0; i < kSizes[34] / 4; ++i) alpha[4 * i] = 32;
  // The YUV-domain matrix: identity, offsets 0, 128, 128.
  for (unsigned i = 0; i < 9; ++i) store_le16(p + 744 + 2 * i, i % 4 == 0 ? 1024 : 0);
  store_le16(p + 762, 0);
  store_le16(p + 764, 128);
  store_le16(p + 766, 128);
  // 32 is the neutral setting: the geometry stores a chroma strength as value - 32, so a zero left
  // by memset would come out as 224. These writes must follow the clearing of g_input.
  put32(hiso::level_radius, 32);
  put32(hiso::chroma_strength_bright_1, 32);
  put32(hiso::chroma_strength_dark_1, 32);
  put32(hiso::chroma_strength_bright_2, 32);
  put32(hiso::chroma_strength_dark_2, 32);
}

// Call after the last change to the record or the tables: it writes cached data back to memory,
// where the DSP reads it.
void img_high_iso_clean_cache(uint8_t* params) {
  if (params == nullptr || g_block == nullptr) return;
  clean_d_cache(dram_bus(params), IMG_HIGH_ISO_PARAMS_SIZE);
  clean_d_cache(dram_bus(g_block + kAreaAt), IMG_HIGH_ISO_TABLE_AREA);
  const unsigned again[3] = {0, 3, 4};
  for (unsigned s : again) clean_d_cache(dram_bus(img_high_iso_table(s)), kSizes[s]);
}

// ---- look-ups ----------------------------------------------------------------------------

int32_t img_high_iso_pwl(int32_t x, const int32_t* xs, const int32_t* ys, unsigned n) {
  // Finds the first breakpoint at or above x and interpolates on the segment that ends there: x =
  // 125 on the luma curve gives 9 + 25 * 10 / 50 = 14. The xs must rise strictly, since their
  // differences are divisors.
  for (unsigned i = 1; i < n; ++i)
    if (xs[i] >= x) return ys[i - 1] + round_div((x - xs[i - 1]) * (ys[i] - ys[i - 1]), xs[i] - xs[i - 1]);
  return ys[n - 1];
}

// Interpolates between five points 64 apart: v = 96 on kTA gives i = 1, f = 32 and (20 * 32 + 10 *
// 32) >> 6 = 15. Capping i at 3 keeps t[i + 1] in the table, and v = 256 then gives f = 64,
// exactly t[4].
int32_t img_high_iso_seg(int32_t v, const int32_t t[5]) {
  const int32_t i = mini(v >> 6, 3), f = v - 64 * i;
  return (t[i] * (64 - f) + t[i + 1] * f) >> 6;
}

// ---- converters ---------------------------------------------------------------------------

int img_high_iso_set_color_correction(const void* rec) {
  // A null rec keeps the stored settings and still answers 0; the other converters that take a
  // record do the same.
  if (rec) memcpy(g_input + 0x00, rec, 16);
  return 0;
}

int img_high_iso_set_chroma_level_based_nr(const void* rec) {
  if (rec) memcpy(g_input + 0x10, rec, 4);
  return 0;
}

int img_high_iso_set_r2y_fix(uint8_t enable) {
  g_input[0x5c] = enable;
  return 0;
}

int img_high_iso_set_luma_control(const void* rec) {
  if (rec == nullptr) return 0;
  memcpy(g_input + 0x14, rec, 2);
  const int32_t s = luma_control_at().global_strength;
  load_block(kNormal, kDefNormal);
  // Worked for s = 70: base 9 * 70 / 7 = 90, PDir 140, PThr0 1750 / 112 = 15, PThr1 15 + 37 = 52
  // and PVFloor 7. base reaches its cap of 256 at s = 200.
  const int32_t base = mini(9 * s / 7, 256);
  put_field(kNormal, PBase, base);
  put_field(kNormal, PIso, base);
  put_field(kNormal, PDir, mini(2 * s, 256));
  const int32_t t0 = mini(25 * s / 112, 255);
  put_field(kNormal, PThr0, t0);
  put_field(kNormal, PThr1, mini(t0 + 37, 256));
  put_field(kNormal, PVFloor, img_high_iso_pwl(s, kLumaVfX, kLumaVfY, 5));
  return 0;
}

int img_high_iso_set_luma_level_based_nr(const void* rec) {
  if (rec == nullptr) return 0;
  memcpy(g_input + 0x16, rec, 2);
  const int32_t s = level_based_at().strength;
  // The radius stays at 32, which means no size reduction in the geometry, up to s = 65; at s =
  // 120 it is 60.
  put32(hiso::level_radius, clampi(32 + (s - 64) / 2, 32, 140));
  put32(hiso::luma_stretch_low, clampi(50 + 65 * (s - 32) / 88, 50, 128));
  put32(hiso::luma_stretch_high, clampi(s <= 32 ? 96 + 2 * s : 160 + 95 * (s - 32) / 88, 96, 255));
  load_block(kLevelBased, kDefLevelBased);
  int32_t base, dir;
  // The two branches meet at s = 32, with base 200 and dir 128, so the curve has no step. Above
  // that, base hits its cap of 256 at s = 46 and dir its cap of 192 at s = 64.
  if (s < 32) {
    base = 200 * s / 32;
    dir = 4 * s;
  } else {
    base = 200 + 4 * (s - 32);
    dir = 128 + 2 * (s - 32);
  }
  base = clampi(base, 0, 256);
  put_field(kLevelBased, PBase, base);
  put_field(kLevelBased, PIso, base);
  put_field(kLevelBased, PDir, clampi(dir, 0, 192));
  put_field(kLevelBased, PVFloor, img_high_iso_pwl(s, kLevelVfX, kLevelVfY, 6));
  return 0;
}

int img_high_iso_set_luma_freq_separation(const void* rec) {
  if (rec == nullptr) return 0;
  memcpy(g_input + 0x18, rec, 24);
  using hiso::band_block;
  // Each band gets a 256-byte coring table centred on 128: the lower half takes the down strength,
  // the upper half the up strength, and noise_reduce then carves a dip around the centre.
  for (unsigned b = 0; b < 3; ++b) {
    const luma_freq_band band = band_at(b);
    uint8_t* blk = g_input + band_block::at[b];
    // The block's other bytes are the DSP's defaults, unused here: zero.
    memset(blk, 0, band_block::size);
    store_le32(blk + band_block::max_change_down, band.max_change_down);
    store_le32(blk + band_block::max_change_up, band.max_change_up);
    const int32_t n = band.noise_reduce;
    // Capped at 23 so that the table value u + 8 stays within 8 to 31: strength 128 gives 12 and a
    // table value of 20.
    const int32_t u = mini(round_div(24 * band.sharpen_strength_up, 256), 23);
    const int32_t d = mini(round_div(24 * band.sharpen_strength_down, 256), 23);
    uint8_t* t = blk + band_block::coring;
    memset(t, d + 8, 128);
    memset(t + 128, u + 8, 128);
    // A noise_reduce of 250 or more keeps the last ramp at full weight.
    const int32_t q = n / 50;
    unsigned ra, rb;
    int32_t w;
    if (q >= 5) {
      ra = rb = 5;
      w = 50;
    } else {
      ra = static_cast<unsigned>(q);
      rb = ra + 1;
      // The quotient picks two neighbouring ramps and the remainder, out of 50, mixes them: n =
      // 120 takes 30 parts of ramp 2 and 20 parts of ramp 3.
      w = n - 50 * q;
    }
    for (unsigned k = 0; k < 15; ++k) {
      // Traced for n = 120, u = 12, k = 6: ramp 2 gives 102 and ramp 3 gives 0, so v = 3060 / 50 =
      // 61, and the upper byte becomes (61 * 20 + 128) >> 8 = 5 instead of 20.
      const int32_t v = round_div(ramp(ra, k) * (50 - w) + ramp(rb, k) * w, 50);
      t[128 + k] = static_cast<uint8_t>((v * (u + 8) + 128) >> 8);
      // For k = 0 this hits t[128] a second time, so the centre byte comes from the down side.
      t[128 - k] = static_cast<uint8_t>((v * (d + 8) + 128) >> 8);
    }
  }
  return 0;
}

int img_high_iso_set_luma_very_low_freq_filter(const void* rec) {
  if (rec == nullptr) return 0;
  memcpy(g_input + 0x30, rec, 4);
  load_block(kLowFreq, kDefLowFreq);
  const luma_very_low_freq_filter f = very_low_freq_at();
  put_field(kLowFreq, PVFloor, mini(f.strength, 255));
  put_field(kLowFreq, PStep, f.adaptation);
  return 0;
}

int img_high_iso_set_luma_detail_preservation(const void* rec) {
  if (rec == nullptr) return 0;
  memcpy(g_input + 0x34, rec, 8);
  // Multiplier level at 0x124, index level at 0x140: low, low_delta,
  // low_val, base_val, high, high_delta, high_val.
  put32(0x124, 50);
  // Only thresholds and deltas are fixed numbers; the value words 0x12c, 0x130 and 0x13c, and
  // 0x148, 0x14c and 0x158 of the index level, follow from the strength at the end.
  put32(0x128, 6);
  put32(0x130 + 4, 180);
  put32(0x138, 6);
  put32(0x140, 80);
  put32(0x144, 6);
  put32(0x150, 180);
  put32(0x154, 6);
  uint8_t* t = g_input + 0x15c;
  high_noise_template(t);
  const luma_detail_preservation dp = detail_at();
  // Both limits 0 means no limit. With just one of them 0, that half of the table is cut to 0; a
  // limit of 80 caps its half at 10.
  if (dp.max_down != 0 || dp.max_up != 0) {
    for (unsigned i = 0; i < 128; ++i) t[i] = static_cast<uint8_t>(mini(t[i], dp.max_down >> 3));
    for (unsigned i = 128; i < 256; ++i) t[i] = static_cast<uint8_t>(mini(t[i], dp.max_up >> 3));
  }
  // A non-zero art_strength overrides the setting with 0, which yields index values 2, 6 and 18
  // and multipliers of 0.
  const int32_t s = img_dsp_misc_state.art_strength != 0 ? 0 : dp.strength;
  put32(0x148, img_high_iso_seg(s, kIdxLow));
  put32(0x14c, img_high_iso_seg(s, kIdxBase));
  put32(0x158, img_high_iso_seg(s, kIdxHigh));
  put32(0x12c, img_high_iso_seg(s, kMul));
  put32(0x130, img_high_iso_seg(s, kMul));
  put32(0x13c, img_high_iso_seg(s, kMul));
  return 0;
}

int img_high_iso_set_first_chroma_filter(const void* rec) {
  if (rec == nullptr) return 0;
  memcpy(g_input + 0x3c, rec, 12);
  const first_chroma_filter f = first_chroma_at();
  load_block(kCdFirst, kDefFirstChroma);
  load_block(kCbFirst, kDefFirstChroma);
  // Stored with 32 added, since 32 stands for no reduction; the geometry takes the 32 off again
  // for the record byte, which is then at most 224.
  put32(hiso::chroma_strength_bright_1, clampi(f.strength_bright + 32, 32, 256));
  put32(hiso::chroma_strength_dark_1, clampi(f.strength_dark + 32, 32, 256));
  // Chroma curves 1 and 2: level, strength.
  put32(0x85c, f.max_change_bright);
  put32(0x860, f.adaptation_bright);
  put32(0x868, f.max_change_dark);
  put32(0x86c, f.adaptation_dark);
  return 0;
}

int img_high_iso_set_second_chroma_filter(const void* rec) {
  if (rec == nullptr) return 0;
  memcpy(g_input + 0x48, rec, 20);
  const second_chroma_filter f = second_chroma_at();
  // Side 0 dark, 1 bright: edge values, threshold and tap places.
  struct Side {
    int32_t ecb, ecr;
    unsigned thr, taps;
  };
  const Side sides[2] = {{f.edge_adapt_cb_dark, f.edge_adapt_cr_dark, 0x874, 0x894},
                         {f.edge_adapt_cb_bright, f.edge_adapt_cr_bright, 0x884, 0x8ac}};
  for (const Side& sd : sides) {
    const int32_t e[2] = {sd.ecb, sd.ecr};
    for (unsigned c = 0; c < 2; ++c) {
      put32(sd.thr + 8 * c, img_high_iso_seg(e[c], kTA));
      put32(sd.thr + 8 * c + 4, img_high_iso_seg(e[c], kTB));
      // The first tap is fixed; with e = 128 the others become 20 and 10, and the thresholds 10
      // and 30.
      put32(sd.taps + 12 * c, 31);
      put32(sd.taps + 12 * c + 4, img_high_iso_seg(e[c], kKA));
      put32(sd.taps + 12 * c + 8, img_high_iso_seg(e[c], kKB));
    }
  }
  put32(hiso::chroma_strength_bright_2, clampi(f.strength_bright + 32, 32, 256));
  put32(hiso::chroma_strength_dark_2, clampi(f.strength_dark + 32, 32, 256));
  // Chroma curves 3 and 4: level, strength.
  put32(0x8c4, f.max_change_bright);
  put32(0x8c8, f.adaptation_bright);
  put32(0x8d0, f.max_change_dark);
  put32(0x8d4, f.adaptation_dark);
  return 0;
}

#define IMG_HIGH_ISO_RAW(name, at, len)        \
  int name(const void* rec) {                  \
    if (rec) memcpy(g_input + (at), rec, len); \
    return 0;                                  \
  }
// These copies are contiguous from 0x60 to 0x8dc, and each replaces whatever a converter derived
// there, so the later call wins.
IMG_HIGH_ISO_RAW(img_high_iso_set_normal_block, 0x60, 60)
IMG_HIGH_ISO_RAW(img_high_iso_set_level_based_block, 0x9c, 72)
IMG_HIGH_ISO_RAW(img_high_iso_set_low_freq_block, 0xe4, 60)
IMG_HIGH_ISO_RAW(img_high_iso_set_level_block, 0x120, 316)
IMG_HIGH_ISO_RAW(img_high_iso_set_band_blocks, 0x25c, 1416)
IMG_HIGH_ISO_RAW(img_high_iso_set_first_chroma_block, 0x7e4, 144)
IMG_HIGH_ISO_RAW(img_high_iso_set_second_chroma_block, 0x874, 104)
#undef IMG_HIGH_ISO_RAW

// ---- entry points ----------------------------------------------------------------------------

int img_high_iso_set_reduced_size(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    printk("Error: Reduced size = 0");
    return -1;
  }
  put32(0x8dc, static_cast<int32_t>(width));
  put32(0x8e0, static_cast<int32_t>(height));
  // Makes the next geometry run take this size instead of its own ratio; that run clears the flag,
  // so the size counts once.
  put32(0x8f0, 1);
  return 0;
}

int img_high_iso_set_debug_step(uint32_t major, uint32_t minor) {
  put32(0x8f4, static_cast<int32_t>(major));
  put32(0x8f8, static_cast<int32_t>(minor));
  return 0;
}

// Reruns the geometry on every call, so the record is in step with the latest input. The cache
// clean must follow the geometry's writes. Tables are not cleaned here; img_high_iso_clean_cache
// does that.
int img_high_iso_get_params(uint32_t* out) {
  uint8_t* p = img_high_iso_params();
  if (p == nullptr) return -1;
  img_high_iso_compute_geometry(g_input, p);
  clean_d_cache(dram_bus(p), IMG_HIGH_ISO_PARAMS_SIZE);
  if (out) *out = dram_bus(p);
  return 0;
}

void img_iso_reset(void) {
  img_high_iso_tables_reset();
  memset(g_input, 0, sizeof g_input);
  g_block = nullptr;
  g_block_raw = nullptr;
}
