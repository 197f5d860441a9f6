// The AF parameter sets and lens hooks of lens types 12 and 14.
//
// The coarse search's small-step floor of lens 12 at far zoom has two
// noise bands; a noise value of 20 belongs to the lower one (1 to 20), so
// the floor does not drop back to the no-noise value between them.
#include "src/img/aaa/af_core.h"
#include "src/img/aaa/af_log.h"
#include "src/img/aaa/af_stat.h"

namespace {

// States of af_ctrl.state that caf_policy handles. The prints in af_log.cpp test the same numbers
// as plain literals, so a renumbering has to change both.
enum : uint8_t { kCoarse = 2, kFine = 4, kMonitor = 6, kHold = 8, kWobbleSetup = 10 };

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }

// Reads speed_default and focus_unit once, so both must be set before a parameter set is loaded;
// changing them later does not alter the moves or distances stored here. With a focus_unit of 4,
// range_min becomes 48 and peak_far_limit 96.
void common_set(af_lens_ops_rec* ops, uint32_t id, uint16_t window_count, uint16_t range_num, uint16_t range_den,
                int32_t track_switch, af_hook0_fn range, af_hook_fn caf, af_hook_fn still) {
  af_param_rec& p = af_param;
  const uint16_t sd = af_lens.speed_default;
  const uint32_t unit = af_lens.focus_unit;
  p.set_id = id;
  af_stat.window_count = window_count;
  af_stat.shift_a = af_stat.shift_b = af_stat.shift_c = af_stat.shift_d = 3;
  af_stat.map_num = 1;
  af_stat.map_den = 1;
  af_stat.map_off = 180;
  af_lens.track_switch_zoom = track_switch;
  af_lens.track_speed_limit = 1;
  af_lens.dither_amount = 4;
  af_ctrl.wobble_flag = 0;
  p.luma_limit_monitor = 16;
  p.gain_limit_search = 64;
  p.reversals_full = 1;
  p.reversals_fine = 1;
  p.reversals_hold = 2;
  p.wobble_retries = 12;
  p.approach_dir = -1;
  const af_move m{1, sd};
  p.move_peak34_full = p.move_peak34_fine = p.move_peak34_hold = m;
  p.move_peak_full = p.move_peak_fine = p.move_peak_hold = m;
  p.move_step_full = p.move_step_fine = p.move_step_hold = m;
  p.move_wobble = m;
  p.range_num_fine = p.range_num_hold = range_num;
  p.range_den_fine = p.range_den_hold = range_den;
  p.range_min = 12 * unit;
  p.peak_far_limit = 24 * unit;
  ops->range = range;
  ops->caf_policy = caf;
  ops->still_policy = still;
  ops->spare = af_hook_none;
}

// The lower end of the ranges: policy_lo and the search tables' choice
// between the still table (mode 2) and the video table.
bool hook0_common() {
  // These bounds are the scale on which caf_policy places the lens, and they do not include
  // range_lo_offset. A range_lo_copy of 100 gives policy_lo 68 in still AF and 95 otherwise.
  af_lens_rec& l = af_lens;
  l.policy_hi = l.range_hi_copy;
  const bool still = af_ctrl.mode == AF_MODE_STILL;
  l.policy_lo = l.range_lo_copy - (still ? 32 : 5);
  return still;
}

// The callers here pass the larger curve number first: 18, 14 stores 18 in track_curve_lo.
void set_curves(uint16_t lo, uint16_t hi) {
  af_ctrl.track_curve_lo = lo;
  af_ctrl.track_curve_hi = hi;
}

// Zoom band (1-4) of a zoom position, compared unsigned.
unsigned band_of(int32_t z) {
  // A negative position turns into a huge unsigned number and lands in band 4, although the signed
  // far tests elsewhere treat it as near. Position 2679 is also band 4 without being far.
  const uint32_t u = static_cast<uint32_t>(z);
  if (u < 1814) return 1;
  if (u <= 2332) return 2;
  if (u <= 2678) return 3;
  return 4;
}

// The factor is in thousandths of the best focus value: 45 with fv_max 10000 gives 450, while
// fv_max 500 gives 22 and a floor of 30 wins. The product is formed in 64 bits so that a large
// fv_max cannot overflow it.
int32_t th_of(int32_t floor, uint32_t factor) {
  const int32_t v = static_cast<int32_t>(uint64_t(factor) * af_search.fv_max / 1000);
  return imax(floor, v);
}

// Independent of fv_max: the threshold falls by 100 for each unit of m_amot_whole. A value of 17
// gives 100; from 18 on the floor applies.
int32_t amot_th(int32_t floor) { return imax(floor, 1800 - 100 * static_cast<int32_t>(af_search.m_amot_whole)); }

// Turns the frame's metrics into the step, threshold and waits of the current continuous AF state.
// The distance d and width w come from the bounds that hook0_common stores, so the range hook has
// to run first.
void caf_policy(bool lens12) {
  af_search_rec& s = af_search;
  // Both flags are cleared on entry, so after the call they describe this call only.
  af_ctrl.wobble_flag = 0;
  af_ctrl.reversal_reset = 0;
  const uint8_t state = af_ctrl.state;
  const int32_t g = iabs(int32_t(af_sensor.gain) - int32_t(af_sensor.gain_prev));
  const int32_t e = static_cast<int32_t>(af_sensor.exposure_class), sc = static_cast<int32_t>(s.m_step_change),
                pd = static_cast<int32_t>(s.m_peak_drop), r = static_cast<int32_t>(s.fv_rise_pct);
  const int32_t n = af_stat.noise_lo, z = af_lens.zoom_pos;
  const int32_t d = iabs(af_lens.focus_pos - af_lens.policy_lo), w = af_lens.policy_hi - af_lens.policy_lo;
  const bool c60 = af_sensor.frame_class == 60;
  const unsigned band = band_of(z);
  const bool far = z > 2679;
  static const int32_t kK[4] = {10, 16, 24, 6};
  int32_t k = kK[band - 1];
  // Outside frame class 60 the highest band gives lens 14 a factor of 12 instead of 6.
  if (!c60 && band == 4) k = lens12 ? 6 : 12;
  // A gain jump or motion makes focus values from before and after it hard to compare, so the
  // reversals counted so far are dropped. The monitor state is left out.
  if ((state == kCoarse || state == kFine || state == kHold) &&
      (g > af_param.gain_limit_search || s.m_ymot_whole > 2)) {
    s.reversals = 0;
    af_ctrl.reversal_reset = 1;
  }
  // A width of -1 would make the divisor zero.
  const int32_t wd = w + 1 != 0 ? w + 1 : 1;
  // The small-step floor of lens 12 at far zoom: two noise bands.
  auto floor12 = [&](int32_t base, int32_t high, int32_t low) {
    if (!(far && sc < 8)) return base;
    if (n > 20) return high;
    if (n >= 1) return low;
    return base;
  };
  switch (state) {
    case kCoarse:
      s.wait_after_move = 0;
      if (c60) {
        // In thousandths: n 20, e 0 and sc 5 give 35 + 15 = 50. The part from sc stops growing at
        // 80, which it reaches at sc 27.
        s.th_factor = static_cast<uint32_t>(imax(10, n + e + 15) + imin(80, 3 * sc));
        // The step grows with the distance from the lower bound: k 24, d 50 and w 99 give 13.
        const int32_t q1 = k * d / wd + 1;
        // A steep rise or a drop from the peak divides the step, so the lens slows near the peak.
        // With r 100, sc 0 and pd 0 the divisor is 3, and 13 becomes 4.
        const int32_t q2 = r / ((sc + 1) * 40) + 1 + pd;
        if (band == 4) af_stat.filter_sel = 1;
        if (lens12) {
          s.step = imax(imax(1, floor12(1, 15, 8) / q2), imax(1, q1 / q2));
        } else {
          s.step = imax(1, q1 / q2);
        }
        s.af_th = static_cast<uint32_t>(th_of(12, s.th_factor));
      } else {
        int32_t th = imax(16, 18 + n / 2 + e);
        if (band == 4) {
          th += imin(600, 12 * sc);
          if (lens12) af_stat.filter_sel = 1;
        }
        s.th_factor = static_cast<uint32_t>(th);
        const int32_t st = k * d / wd + 2;
        s.step = lens12 ? imax(floor12(2, 24, 12), st) : imax(2, st);
        // For lens 12 th_factor does not enter the threshold here; it still shows in the prints
        // and the log.
        s.af_th = static_cast<uint32_t>(lens12 ? amot_th(12) : th_of(12, s.th_factor));
      }
      break;
    case kFine:
    case kHold: {
      const bool hold = state == kHold;
      int32_t th;
      if (c60) {
        th = imax(8, n + e + 8) + imin(80, (hold ? 4 : 3) * sc);
        s.step = 1;
        s.wait_after_move = hold ? 1 : 0;
      } else {
        th = imax(12, 16 + n / 2 + e);
        s.wait_after_move = 0;
        if (hold) {
          s.step = 2;
        } else {
          // Integer division: pd 0 gives 2, pd 1 gives 1, and from pd 2 on the quotient is 0,
          // which is replaced by 2 so that the step is never zero.
          const int32_t q = 2 / (1 + pd);
          s.step = q >= 1 ? q : 2;
        }
      }
      if (lens12 && far) {
        af_stat.filter_sel = 1;
        af_ctrl.wobble_flag = 1;
        if (!c60) th += imin(600, 12 * sc);
      }
      s.th_factor = static_cast<uint32_t>(th);
      s.af_th = static_cast<uint32_t>(lens12 && !c60 ? amot_th(10) : th_of(10, s.th_factor));
      break;
    }
    case kMonitor:
      s.wait_after_move = s.monitor_spacing;
      s.th_factor = static_cast<uint32_t>(e + 37);
      // Measured against fv_ref instead of fv_max, and without a floor: e 3 gives factor 40, so an
      // fv_ref of 5000 gives 200.
      s.af_th = static_cast<uint32_t>(static_cast<int32_t>(uint64_t(s.fv_ref) * s.th_factor / 1000));
      if (lens12) {
        s.motion_limit = static_cast<uint16_t>(!c60 && far ? e + 1 : e + 5);
      } else {
        s.motion_limit = static_cast<uint16_t>(e + 4);
      }
      break;
    // Needs only a step, and returns before the metrics print.
    case kWobbleSetup: s.step = 4; return;
    default: return;
  }
  // Called without a null check, so the pointer must hold a function even when prints are off;
  // af_print_none fills that role.
  s.print_metrics();
}

// Unlike the continuous policy, the steps here are multiples of focus_unit: with a unit of 4,
// state 1 moves by 32 and state 3 by 8. Other states keep the previous step and threshold.
void still_policy() {
  af_search_rec& s = af_search;
  if (af_ctrl.state == 1) {
    s.th_factor = 45;
    s.af_th = static_cast<uint32_t>(th_of(30, 45));
    s.step = 8 * af_lens.focus_unit;
  } else if (af_ctrl.state == 3) {
    s.th_factor = 40;
    s.af_th = static_cast<uint32_t>(th_of(30, 40));
    s.step = 2 * af_lens.focus_unit;
  }
}

}  // namespace

extern "C" {

void af_lens12_params_init(af_lens_ops_rec* ops) {
  // The sensor type selects the window count, so it must be known before this runs.
  const uint8_t t = af_sensor.sensor_type;
  common_set(ops, 0x3211201cu, (t == 0x11 || t == 0x0f) ? 6 : 8, 1, 1, 2000, af_hook_range_lens12,
             af_hook_caf_policy_lens12, af_hook_still_policy_lens12);
}

void af_lens14_params_init(af_lens_ops_rec* ops) {
  const uint8_t t = af_sensor.sensor_type;
  common_set(ops, 0x32112016u, (t == 0x11 || t == 0x0f) ? 7 : 8, 2, 3, 500, af_hook_range_lens14,
             af_hook_caf_policy_lens14, af_hook_still_policy_lens14);
}

void af_hook_range_lens14(uint8_t range_mode) {
  af_lens_rec& l = af_lens;
  const bool still = hook0_common();
  const int32_t lo = l.range_lo_copy - (still ? 32 : 5);
  // When the upper end equals ext_copy, mid_copy serves as the lower end, since ext_copy would
  // leave a range of zero width.
  const int32_t lo3 = l.range_hi_copy == l.ext_copy ? l.mid_copy : l.ext_copy;
  switch (range_mode) {
    case 1:
      l.range_hi = l.ext_copy;
      l.range_lo = lo;
      // Still AF leaves the tracking curves as the last video call set them.
      if (!still) set_curves(8, 0);
      break;
    case 2:
      l.range_hi = l.range_lo_copy;
      l.range_lo = lo;
      if (!still) set_curves(4, 0);
      break;
    case 3:
      l.range_hi = l.range_hi_copy;
      l.range_lo = lo3;
      if (!still) set_curves(18, 14);
      break;
    default:
      l.range_hi = l.range_hi_copy;
      l.range_lo = lo;
      if (!still) set_curves(18, 0);
      break;
  }
}

void af_hook_range_lens12(uint8_t range_mode) {
  af_lens_rec& l = af_lens;
  const bool still = hook0_common();
  // The low byte of the request word is a curve number from 0 to 18; larger values select curve 4.
  // The start value 0xff is 255 and so gives 4.
  uint16_t c = static_cast<uint16_t>(af_ctrl.req_shadow & 0xffu);
  if (c >= 19) c = 4;
  const int32_t z = l.zoom_pos;
  const bool far = z > 2679;
  // The tuned offset acts only through this value, so it has no effect in still AF, in mode 3, or
  // at far zoom in modes 0 and 1.
  const int32_t low = l.range_lo_copy + l.range_lo_offset - 5;
  if (still) {
    switch (range_mode) {
      case 1: l.range_hi = l.ext_copy; break;
      case 2: l.range_hi = af_lens_focus_lookup(c, z); break;
      default: l.range_hi = l.range_hi_copy; break;
    }
    l.range_lo = range_mode == 3 ? l.mid_copy - 32 : l.range_lo_copy - 32;
    if (range_mode == 3) l.range_hi = l.range_hi_copy;
    return;
  }
  switch (range_mode) {
    case 0:
      l.range_hi = l.range_hi_copy;
      l.range_lo = far ? l.range_lo_copy - 32 : low;
      set_curves(18, 0);
      break;
    case 1:
      l.range_hi = l.ext_copy;
      l.range_lo = far ? l.range_lo_copy - 32 : low;
      set_curves(8, 0);
      break;
    case 2:
      l.range_hi = af_lens_focus_lookup(c, z);
      l.range_lo = low;
      set_curves(4, 0);
      break;
    case 3:
      // Above zoom 2400 both ends are mid_copy and the range is a single position.
      l.range_hi = z > 2400 ? l.mid_copy : l.range_hi_copy;
      l.range_lo = l.mid_copy;
      set_curves(18, 14);
      break;
    default:
      l.range_hi = l.range_hi_copy;
      l.range_lo = low;
      set_curves(18, 0);
      break;
  }
}

void af_hook_caf_policy_lens12(void) { caf_policy(true); }
void af_hook_caf_policy_lens14(void) { caf_policy(false); }
void af_hook_still_policy_lens12(void) { still_policy(); }
void af_hook_still_policy_lens14(void) { still_policy(); }

// Other selectors are ignored. A new offset takes effect the next time lens 12's range hook runs.
void af_core_tune_set(uint32_t selector, int32_t value) {
  if (selector == 4) af_lens.range_lo_offset = value;
}

}  // extern "C"
