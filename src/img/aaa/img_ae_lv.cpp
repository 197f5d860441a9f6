// Light value and luma index from the exposure sum (see img_ae_lv.h).
#include "src/img/aaa/img_ae_lv.h"

#include "src/img/aaa/ae_ctrl.h"

ae_ev_table ae_ev_points = {{0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
                             0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff},
                            0};

void ae_ev_points_reset(void) {
  for (uint16_t& p : ae_ev_points.point) p = 0xffff;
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
