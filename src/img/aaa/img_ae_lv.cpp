// Light value and luma index from the exposure sum (see img_ae_lv.h).
#include "src/img/aaa/img_ae_lv.h"

#include "src/img/aaa/ae_ctrl.h"

ae_ev_table ae_ev_points = [] {
  ae_ev_table t{};
  for (uint16_t& p : t.point) p = 0xffff;
  for (uint16_t& p : t.still_point) p = 0xffff;
  return t;
}();

void ae_ev_points_reset(void) {
  for (uint16_t& p : ae_ev_points.point) p = 0xffff;
  for (uint16_t& p : ae_ev_points.still_point) p = 0xffff;
  ae_ev_points.valid = 0;
}

void ae_get_exposure_sum(uint16_t* e, uint16_t* lv_no) {
  const int16_t* r = ae_state.entry;
  const int32_t E = r[1] + r[2] + r[3];
  const uint16_t sum = static_cast<uint16_t>(E < 0 ? 0 : E > 0xffff ? 0xffff : E);
  if (e) *e = sum;
  if (lv_no) {
    const uint32_t S = ae_cur_setup.S;
    uint32_t top = ae_state.ev_top;
    uint16_t n = 0;
    while (S != 0 && top > sum && n < 0xffff) {
      top = top > S ? top - S : 0;
      ++n;
    }
    *lv_no = n;
  }
}

namespace {

// The APEX table in third steps: step k is the APEX value k / 3, with the
// nominal ISO (Sv k / 3) and F-number x 100 (Av k / 3) of that step.
constexpr uint32_t kApexIso[] = {3,     4,     5,     6,     8,     10,     12,     16,     20,    25,
                                 32,    40,    50,    64,    80,    100,    125,    160,    200,   250,
                                 320,   400,   500,   640,   800,   1000,   1250,   1600,   2000,  2500,
                                 3200,  4000,  5000,  6400,  8000,  10000,  12800,  16000,  20000, 25600,
                                 32000, 40000, 51200, 64000, 80000, 102400, 128000, 160000, 204800};
constexpr uint32_t kApexFno[] = {100,  112,  126,  141,  159,  178,  200,  224,  252, 283,  317,
                                 356,  400,  449,  504,  566,  635,  713,  800,  898, 1008, 1131,
                                 1270, 1425, 1600, 1796, 2016, 2263, 2540, 2851, 3200};

// The APEX value x 1024 of the largest step of a rising column not above v.
template <unsigned N>
int32_t apex_of(const uint32_t (&col)[N], uint32_t v) {
  unsigned lo = 0, hi = N;  // col[lo] <= v < col[hi]
  if (v < col[0]) return 0;
  while (hi - lo > 1) {
    const unsigned mid = (lo + hi) / 2;
    if (col[mid] <= v)
      lo = mid;
    else
      hi = mid;
  }
  return static_cast<int32_t>(lo) * 1024 / 3;
}

constexpr int32_t kLvRef = 5;  // the light value of E_ref

uint32_t exposure_sum() {
  uint16_t e = 0;
  ae_get_exposure_sum(&e, nullptr);
  return e;
}

}  // namespace

uint8_t ae_get_luma_index(void) {
  const uint32_t e = exposure_sum();
  const uint16_t* t = ae_ev_points.point;
  // The half-way point between t[k] and t[k + 1] (the points rise).
  auto mid = [t](unsigned k) { return static_cast<int32_t>(t[k]) + (static_cast<int32_t>(t[k + 1]) - t[k]) / 2; };
  if (static_cast<int32_t>(e) <= mid(0)) return 0;
  if (static_cast<int32_t>(e) >= static_cast<int32_t>(t[16]) - (static_cast<int32_t>(t[16]) - t[15]) / 2) return 17;
  for (unsigned k = 1; k < 16; ++k) {
    if (static_cast<int32_t>(e) <= mid(k)) return static_cast<uint8_t>(k);
  }
  return 0;
}

uint16_t ae_get_lv(void) {
  const uint32_t e = exposure_sum();
  const uint16_t* t = ae_ev_points.point;
  if (e <= t[0]) return 0;
  if (e >= t[16]) return 1700;
  for (unsigned k = 1; k <= 16; ++k) {
    if (e <= t[k]) {
      const uint32_t span = static_cast<uint32_t>(t[k] - t[k - 1]);
      return static_cast<uint16_t>(100 * (k - 1) + (span == 0 ? 0 : 100 * (e - t[k - 1]) / span));
    }
  }
  return 1700;
}

int32_t ae_apex_sv(uint32_t iso) { return apex_of(kApexIso, iso); }
int32_t ae_apex_av(uint32_t fno) { return apex_of(kApexFno, fno); }

int ae_build_ev_points(const ae_ev_ref* ref) {
  const int32_t S = ae_cur_setup.S;
  if (ref == nullptr || S == 0) return -1;
  const int16_t* r = ae_state.entry;
  const int32_t E = r[1] + r[2] + r[3];
  const int32_t tv = static_cast<int32_t>(img_get_tv_value(static_cast<uint16_t>(r[1])));
  const int32_t gain = (AE_GAIN_BASE - r[2]) * 1024 / S;
  // The light value x 1024 of the row's exposure, less 5.
  const int32_t lv = ae_apex_av(ref->fno) + tv - ae_apex_sv(ref->iso) - gain;
  const int32_t e_ref = E - S * lv / 1024;
  uint16_t* out = ref->still ? ae_ev_points.still_point : ae_ev_points.point;
  uint16_t* other = ref->still ? ae_ev_points.point : ae_ev_points.still_point;
  for (int32_t i = 0; i < AE_EV_POINTS; ++i) {
    const int32_t t = e_ref + S * (i - kLvRef);
    out[i] = static_cast<uint16_t>(t < 0 ? 0 : t > 0xfffe ? 0xfffe : t);
    other[i] = 0xffff;
  }
  ae_ev_points.valid = 1;
  return 0;
}
