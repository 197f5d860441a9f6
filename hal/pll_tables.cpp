// The HAL image's multiplier tables (see pll.h), made by rule at compile
// time.
//
// The vout table is complete: ratios 1.7 to 12.8 in steps of 0.1 with the
// integer multiplier alone, then the 29 ratios from 12.9 to 16.5 that a
// second multiplier of 2, 3, 5 or 7 reaches (the smallest that does), all
// over an output divider of 10.
//
// The general table keeps its first and last rows, 17 x 2 / (16 x 128) and
// 24 x 2 / 2; between them this build computes its rows instead of
// listing them: for each divider step D (output divider x post-scaler) of
// 2048, 1024, ..., 16, 8, 4, 2 the integer multipliers 17 to 33 with a
// second multiplier of 2. Neighbouring rows are at most one multiplier
// step apart, so the fraction register (half a step either way) reaches
// every ratio between the first and the last row.
#include <array>
#include <bit>

#include "hal/pll.h"

namespace {

constexpr multiplier_entry row(uint32_t mi1, uint32_t ms1, uint32_t od1, uint32_t post) {
  const double ratio = static_cast<double>(mi1) * ms1 / (static_cast<double>(od1) * post);
  const uint64_t bits = std::bit_cast<uint64_t>(ratio);
  return {static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits),
          (mi1 - 1) | (ms1 - 1) << 7 | (od1 - 1) << 11 | post << 15};
}

constexpr uint32_t kVoutRows = TSR_VOUT_MULTIPLIER_ROWS, kPllRows = TSR_PLL_MULTIPLIER_ROWS;
static_assert(kPllRows == 10 * 17 + 8);

constexpr std::array<multiplier_entry, kVoutRows> make_vout() {
  std::array<multiplier_entry, kVoutRows> t{};
  uint32_t n = 0;
  for (uint32_t k = 17; k <= 128; ++k) t[n++] = row(k, 1, 10, 1);
  for (uint32_t k = 129; k <= 165; ++k) {
    for (uint32_t s : {2u, 3u, 5u, 7u}) {
      if (k % s == 0 && k / s <= 128) {
        t[n++] = row(k / s, s, 10, 1);
        break;
      }
    }
  }
  return t;
}

constexpr std::array<multiplier_entry, kPllRows> make_pll() {
  std::array<multiplier_entry, kPllRows> t{};
  uint32_t n = 0;
  for (uint32_t d = 2048; d >= 2; d /= 2) {
    const uint32_t od1 = d >= 16 ? 16 : d, post = d >= 16 ? d / 16 : 1;
    for (uint32_t mi1 = 17; mi1 <= (d == 2 ? 24u : 33u); ++mi1) t[n++] = row(mi1, 2, od1, post);
  }
  return t;
}

}  // namespace

constexpr std::array<multiplier_entry, TSR_PLL_MULTIPLIER_ROWS> tsr_pll_multiplier_table = make_pll();
const uint32_t tsr_pll_multiplier_table_size = TSR_PLL_MULTIPLIER_ROWS;
constexpr std::array<multiplier_entry, TSR_VOUT_MULTIPLIER_ROWS> tsr_vout_multiplier_table = make_vout();
const uint32_t tsr_vout_multiplier_table_size = TSR_VOUT_MULTIPLIER_ROWS;
