// Still auto focus (mode 2), zoom tracking (modes 3 and 4), the focus sweep
// (mode 10) and the default lens hook 2.
//
// Still AF reports through the AF byte of the still-3A status array: 1
// while it searches, 0 once it has its zone result, has failed or has run
// out of time. The still capture waits for that byte, so it is 1 from the
// request on, also while the lens still moves and the search cannot begin,
// and every way through the search ends: a lens that stays busy is given
// at most the search's frame limit (at least two seconds of frames) before
// the search ends as timed out.
#include <string.h>

#include "src/base/printk.h"
#include "src/img/aaa/af_core.h"
#include "src/img/aaa/af_log.h"
#include "src/img/aaa/af_stat.h"

namespace {

enum : uint8_t {
  kStart = 0,
  kCoarse = 1,
  kFineSetup = 2,
  kFine = 3,
  kZones = 4,
  kWait = 5,
  kFail = 6,
  kTimeOut = 7,
};

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

void move_to(int32_t target, uint16_t speed) {
  af_lens.focus_target = target;
  af_lens.focus_speed = speed;
}

void still_wait(uint16_t frames, uint8_t ret) {
  af_search.wait_frames = frames;
  af_ctrl.state_return = ret;
  af_ctrl.state_next = kWait;
}

void time_out_check() {
  if (af_request.still_time_limit >= 1800 && af_search.frame_count > af_search.still_frame_limit)
    af_ctrl.state_next = kTimeOut;
}

void clear_zones() {
  af_zone_result.any_in_focus = 0;
  memset(af_zone_result.zone, 0, sizeof af_zone_result.zone);
  af_zone_result.zone_count = af_zone_count(af_stat.zone_set);
}

void end_search(int32_t target, const char* how) {
  move_to(target, af_lens.speed_default);
  clear_zones();
  af_ctrl.state_next = AF_STATE_IDLE;
  af_search.t_end = af_time_ms();
  printk(how, static_cast<int>(af_search.t_end - af_search.t_start));
}

void still_start(uint8_t* status) {
  af_search_rec& s = af_search;
  af_lens_rec& l = af_lens;
  s.t_start = af_time_ms();
  s.frame_count = 0;
  if (status != nullptr) status[2] = 1;
  af_lens_ops.range(static_cast<uint8_t>(af_request.hook0_arg_still & 0xffu));
  af_apply_stops();
  // AE first: the search starts once the exposure has settled.
  if (status != nullptr && status[0] != 0) {
    af_ctrl.state_next = kStart;
    return;
  }
  s.hits_hi = s.hits_lo = 0;
  s.flag_a = s.flag_b = 0;
  s.found = 0;
  af_stat.zone_set = static_cast<uint8_t>(af_request.zone_set_still & 3u);
  s.reversals = 0;
  s.step = 6 * l.focus_unit;
  s.ring_size = 64;
  s.bracket_a = s.bracket_b = l.focus_pos;
  s.still_frame_limit = static_cast<uint16_t>(uint32_t(af_request.still_time_limit) * af_sensor.frame_class / 1000);
  af_ring_reset();
  // No range to search: the zone result at its one position. Continuous
  // AF monitoring the focus it found: the zone result where the lens
  // stands (a search would find the same peak a second later).
  if (l.range_hi == l.range_lo || af_ctrl.caf_in_focus != 0) {
    s.peak_fine = l.range_hi == l.range_lo ? l.range_lo : l.focus_pos;
    af_ctrl.state_next = kZones;
    return;
  }
  int32_t t = af_round_unit(l.focus_pos + l.focus_dir * s.step);
  if (t >= l.range_hi) {
    l.focus_dir = -1;
    move_to(l.range_hi, l.speed_default);
    still_wait(0, kCoarse);
  } else if (t <= l.range_lo) {
    l.focus_dir = 1;
    move_to(l.range_lo, l.speed_default);
    still_wait(0, kCoarse);
  } else {
    move_to(t, l.speed_default);
    af_ctrl.state_next = kCoarse;
  }
}

// An end reached by the coarse search: reverse there.
void coarse_end(int32_t end, bool hi) {
  af_search_rec& s = af_search;
  s.bracket_b = s.bracket_a;
  s.bracket_a = end;
  ++s.reversals;
  if (hi) {
    ++s.hits_hi;
    af_lens.focus_dir = -1;
  } else {
    ++s.hits_lo;
    af_lens.focus_dir = 1;
  }
  move_to(end, af_lens.speed_default);
  if (s.reversals < 2) {
    still_wait(1, kCoarse);
  } else {
    still_wait(0, kFineSetup);
  }
}

void still_coarse() {
  af_search_rec& s = af_search;
  af_lens_rec& l = af_lens;
  (void)af_time_ms();
  if (af_sensor.gain != af_sensor.gain_prev) {
    af_ring_reset();
  } else {
    af_ring_add_still();
    af_lens_ops.still_policy();
    if (s.fv_max > af_stat.fv && s.fv_max - af_stat.fv > s.af_th) {
      l.focus_dir = static_cast<int8_t>(-l.focus_dir);
      ++s.reversals;
      s.bracket_b = s.bracket_a;
      s.bracket_a = l.focus_pos;
      move_to(s.peak_pos - l.focus_dir * s.step / 2, l.speed_default);
      still_wait(1, kCoarse);
    } else {
      const int32_t t = l.focus_pos + l.focus_dir * s.step;
      move_to(t, af_speed_rule(t));
      if (t >= l.range_hi) {
        coarse_end(l.range_hi, true);
      } else if (t <= l.range_lo) {
        coarse_end(l.range_lo, false);
      }
      if (s.hits_hi >= 1 && s.hits_lo >= 1) {
        s.peak_fine = s.peak_pos;
        move_to(s.peak_pos - 12, l.speed_default);
        af_ctrl.state_next = kFail;
      }
    }
    s.print_search();
  }
  if (s.reversals >= 2 && af_ctrl.state_next != kFail) {
    s.found = 1;
    if (l.focus_dir == af_param.approach_dir) l.focus_dir = static_cast<int8_t>(-l.focus_dir);
    still_wait(0, kFineSetup);
    const int32_t o = af_peak_offset();
    move_to(s.peak_pos - l.focus_dir * o - 3 * l.focus_dir * s.step / 4, l.speed_default);
  }
  time_out_check();
}

void still_fine_setup() {
  af_search_rec& s = af_search;
  s.t_end = af_time_ms();
  printk(" sf time: %d", static_cast<int>(s.t_end - s.t_start));
  s.hits_hi = s.hits_lo = 0;
  s.flag_a = s.flag_b = 0;
  s.found = 0;
  s.moved = 0;
  s.reversals = 0;
  af_ring_reset();
  s.step = 2 * af_lens.focus_unit;
  s.travel_limit = static_cast<uint32_t>(3 * iabs(s.bracket_a - s.bracket_b) / 2);
  if (s.bracket_a > s.bracket_b) {
    const int32_t t = s.bracket_a;
    s.bracket_a = s.bracket_b;
    s.bracket_b = t;
  }
  af_ctrl.state_next = kFine;
}

void take_peak() {
  af_search_rec& s = af_search;
  const int32_t o = af_peak_offset();
  s.peak_fine = s.peak_pos - af_lens.focus_dir * o;
  move_to(s.peak_fine - 12, af_lens.speed_default);
  af_ctrl.state_next = kZones;
  printk("Fpt: %d, Fpn: %d(S)", static_cast<int>(s.peak_pos), static_cast<int>(af_lens.focus_target));
}

void still_fine() {
  af_search_rec& s = af_search;
  af_lens_rec& l = af_lens;
  (void)af_time_ms();
  if (af_sensor.gain != af_sensor.gain_prev) {
    af_ring_reset();
    time_out_check();
    return;
  }
  if (l.focus_pos < s.bracket_a || l.focus_pos > s.bracket_b) {
    s.peak_fine = s.peak_pos;
    move_to(s.peak_pos - 12, l.speed_default);
    af_ctrl.state_next = kFail;
    printk("Fpt: %d(F)", static_cast<int>(s.peak_pos));
    time_out_check();
    return;
  }
  af_ring_add_still();
  af_lens_ops.still_policy();
  if (s.fv_max > af_stat.fv && s.fv_max - af_stat.fv > s.af_th) {
    l.focus_dir = static_cast<int8_t>(-l.focus_dir);
    ++s.reversals;
    if (s.reversals == 1) {
      s.found = 1;
      take_peak();
    } else {
      still_wait(1, kFine);
    }
  } else {
    const int32_t t = l.focus_pos + l.focus_dir * s.step;
    move_to(t, af_speed_rule(t));
    if (t >= l.range_hi || t <= l.range_lo) {
      s.found = 1;
      take_peak();
    }
  }
  s.print_search();
  printk("a: %d, b: %d", static_cast<int>(af_stat.fv_mean), static_cast<int>(l.focus_pos));
  time_out_check();
}

uint16_t rd16(const uint8_t* p, unsigned off) { return static_cast<uint16_t>(p[off] | p[off + 1] << 8); }

void zone_result() {
  af_search_rec& s = af_search;
  (void)af_time_ms();
  move_to(s.peak_fine, af_lens.speed_default);
  af_lens_ops.still_policy();
  uint64_t sum[AF_ZONES + 1] = {};
  uint32_t count[AF_ZONES + 1] = {}, rx[AF_ZONES + 1] = {}, ry[AF_ZONES + 1] = {};
  const uint8_t* p = af_stat.primary;
  const uint16_t wx = p ? rd16(p, 30) : 0, wy = p ? rd16(p, 32) : 0;
  const uint16_t tw = p ? rd16(p, 38) : 0, th = p ? rd16(p, 40) : 0;
  const uint8_t* map = af_zone_map[af_stat.zone_set & 3u];
  const uint32_t cols = af_stat.cols ? af_stat.cols : 1u;
  const uint32_t n = af_stat.tile_count > AF_TILES ? AF_TILES : af_stat.tile_count;
  for (uint32_t i = 0; i < n && p != nullptr; ++i) {
    const uint8_t z = map[i];
    if (z == 0) continue;
    sum[z] += rd16(p, AF_PRIMARY_FOCUS + 6 * i + 4);
    ++count[z];
    rx[z] += wx + (i % cols) * tw;
    ry[z] += wy + (i / cols) * th;
  }
  memset(af_zone_result.zone, 0, sizeof af_zone_result.zone);
  af_zone_result.any_in_focus = 0;
  const uint8_t zones = af_zone_count(af_stat.zone_set);
  const uint32_t shift = rd16(af_stat.filter[1], 68) & 31u;
  for (uint8_t z = 1; z <= zones; ++z) {
    const uint64_t value = (sum[z] << shift) * 2 / (uint64_t(tw) * th * count[z] + 1);
    if (count[z] == 0 || value < s.af_th) continue;
    af_zone& e = af_zone_result.zone[z - 1];
    e.in_focus = 1;
    e.x = static_cast<uint16_t>(rx[z] / count[z]);
    e.y = static_cast<uint16_t>(ry[z] / count[z]);
    e.w = tw;
    e.h = th;
    af_zone_result.any_in_focus = 1;
  }
  af_zone_result.zone_count = zones;
  af_ctrl.state_next = AF_STATE_IDLE;
  s.t_end = af_time_ms();
  printk(" sf time: %d(s)", static_cast<int>(s.t_end - s.t_start));
}

void still_wait_state() {
  af_search_rec& s = af_search;
  af_ring_add_still();
  if (s.wait_frames > 0) {
    --s.wait_frames;
    return;
  }
  const uint32_t fv = af_stat.fv, fp = af_stat.fv_prev;
  const uint32_t lo = fv < fp ? fv : fp;
  s.settle_change = static_cast<uint32_t>(uint64_t(fv > fp ? fv - fp : fp - fv) * 100 / (uint64_t(lo) + 1));
  af_ctrl.state_next = af_ctrl.state_return;
  af_ring_reset();
}

// ---- zoom tracking ----------------------------------------------------------------------------

int32_t curve_at(int c, int32_t zoom) {
  if (c < 0) return AF_NO_VALUE;
  return af_lens_focus_lookup(static_cast<uint16_t>(c), zoom);
}

void predict() {
  af_lens_rec& l = af_lens;
  const uint16_t cls = af_sensor.frame_class ? af_sensor.frame_class : 30;
  int32_t v = l.zoom_speed / cls;
  if (l.zoom_dir == 1) v = -v;
  l.zoom_pred1 = l.zoom_pos + v;
  if (l.zoom_pred1 > l.zoom_max || l.zoom_pred1 < l.zoom_min) {
    l.zoom_pred1 = l.zoom_pred2 = l.zoom_pred1 > l.zoom_max ? l.zoom_max : l.zoom_min;
    return;
  }
  l.zoom_pred2 = l.zoom_pred1 + v;
  if (l.zoom_pred2 > l.zoom_max) l.zoom_pred2 = l.zoom_max;
  if (l.zoom_pred2 < l.zoom_min) l.zoom_pred2 = l.zoom_min;
}

void bracket_at(int32_t z) {
  af_lens_rec& l = af_lens;
  for (int i = 0; i < l.curve_count; ++i) {
    const int32_t f = curve_at(i, z);
    if (i == 0) {
      if (l.focus_pos <= f) {
        l.curve_lo = 0;
        l.curve_hi = 1;
        break;
      }
    } else if (f == AF_NO_VALUE) {
      l.curve_lo = l.curve_hi = static_cast<int8_t>(i - 1);
      break;
    } else if (l.focus_pos < f) {
      l.curve_lo = static_cast<int8_t>(i - 1);
      l.curve_hi = static_cast<int8_t>(i);
      break;
    }
    l.curve_lo = l.curve_hi = static_cast<int8_t>(i);
  }
  const int32_t flo = curve_at(l.curve_lo, z), fhi = curve_at(l.curve_hi, z);
  const int32_t d = iabs(fhi - flo);
  l.track_den = static_cast<uint32_t>(d ? d : 1);
  l.track_num = fhi < l.focus_pos ? 0u : static_cast<uint32_t>(iabs(l.focus_pos - flo));
  // A focus below the lowest curve (farther than infinity: a peak found a
  // step or two off, or the zoom already on its way) stands on that curve,
  // not as far above it as it is below: that fraction, many times the
  // curves' distance where they lie close together, sent the tracking
  // toward the near end.
  if (l.focus_pos <= flo) l.track_num = 0;
}

void verify_bracket(int32_t z) {
  af_lens_rec& l = af_lens;
  while (l.curve_lo > 0 && curve_at(l.curve_lo, z) == AF_NO_VALUE) {
    l.curve_lo = l.curve_hi = static_cast<int8_t>(l.curve_lo - 1);
    l.track_num = 0;
    l.track_den = 1;
  }
  if (curve_at(l.curve_hi, z) == AF_NO_VALUE) {
    l.curve_hi = l.curve_lo;
    l.track_num = 0;
    l.track_den = 1;
  }
}

// The focus target between the bracketing curves at zoom z.
int32_t track_target(int32_t z) {
  af_lens_rec& l = af_lens;
  int32_t flo = curve_at(l.curve_lo, z), fhi = curve_at(l.curve_hi, z);
  if (l.curve_count == 0) {
    flo = l.track_f_lo;
    fhi = l.track_f_hi;
  }
  if (flo == AF_NO_VALUE) flo = l.focus_pos;
  if (fhi == AF_NO_VALUE) fhi = flo;
  return flo + static_cast<int32_t>(int64_t(iabs(fhi - flo)) * l.track_num / (l.track_den ? l.track_den : 1)) +
         l.track_offset;
}

void update_dither_amount() {
  af_lens_rec& l = af_lens;
  if (l.zoom_pos < 2400) {
    l.dither_amount = static_cast<int16_t>(l.zs.focal / 205);
  } else if (l.zoom_pos > 2400) {
    l.dither_amount = static_cast<int16_t>(l.zs.focal / 410);
  }
}

// The dither: sign +1 for the follow state's correction, -1 for the
// inline dither of the re-bracketed follow.
int32_t dither(int sign) {
  af_lens_rec& l = af_lens;
  if (l.zoom_dir != 0) return 0;
  switch (l.dither_state) {
    case 0:
      l.dither_active = 1;
      l.dither_state = 1;
      return 0;
    case 1:
      update_dither_amount();
      l.dither_state = 2;
      return sign * l.dither_amount;
    case 2: l.dither_state = 3; return -sign * l.dither_amount;
    case 3: l.dither_state = 4; return (l.fv_sec >= l.fv_sec_prev ? sign : -sign) * l.dither_amount;
    default: l.dither_state = 1; return 0;
  }
}

// A lens driver starts a move it is asked for a few milliseconds after the
// frame's statistics (the motor driver at its alarm, 3 ms after the frame's
// tick) and reports the focus busy until the motor stands. A tracking move
// that takes the whole frame is still running at the next frame, whose step
// then finds the focus busy and skips: the focus would move every second
// frame only, half what the zoom speed was limited for. So a tracking move
// leaves that start free: at most the steps the focus motor makes in the
// frame less kMoveStartUs, at a speed that ends it within that time.
constexpr uint32_t kMoveStartUs = 4000;

uint32_t track_budget_us() {
  const uint32_t cls = af_sensor.frame_class ? af_sensor.frame_class : 30;
  const uint32_t frame = 1000000u / cls;
  return frame > 2 * kMoveStartUs ? frame - kMoveStartUs : frame / 2;
}

uint32_t track_steps() {
  const uint32_t n = static_cast<uint32_t>(uint64_t(af_lens.speed_default) * track_budget_us() / 1000000u);
  return n ? n : 1u;
}

uint16_t track_speed(int32_t d) {
  const uint64_t steps = static_cast<uint64_t>(iabs(d));
  const uint32_t budget = track_budget_us();
  uint64_t s = (steps * 1000000u + budget - 1) / budget;
  if (s > af_lens.speed_default) s = af_lens.speed_default;
  return static_cast<uint16_t>(s);
}

void follow(int32_t correction) {
  af_lens_rec& l = af_lens;
  l.track_offset += correction;
  if (l.track_speed_limit == 1) l.zoom_speed = af_track_zoom_speed();
  predict();
  verify_bracket(l.zoom_pred1);
  int32_t t = track_target(l.zoom_pred1);
  if (t > l.range_hi) t = l.range_hi;
  if (t < l.range_lo) t = l.range_lo;
  int32_t d = t - l.focus_pos;
  const int32_t spf = static_cast<int32_t>(track_steps());
  if (d > spf) d = spf;
  if (d < -spf) d = -spf;
  const int32_t target = l.focus_pos + d;
  if (target != l.focus_pos) move_to(target, track_speed(d));
}

}  // namespace

extern "C" {

void af_still_step(uint8_t* status) {
  af_ctrl_rec& c = af_ctrl;
  af_lens_rec& l = af_lens;
  c.state_prev = c.state;
  c.state = c.state_next;
  if (l.focus_busy != 0 || l.zoom_moving != 0) {
    // The lens still moves (continuous AF's last move, the zoom): the
    // capture waits for the search, which has not begun yet. A lens that
    // never reports idle again still ends the search, and once it has,
    // its byte says so.
    if (status != nullptr) status[2] = c.state == AF_STATE_IDLE ? 0 : 1;
    if (c.state != AF_STATE_IDLE) {
      const uint32_t cls = af_sensor.frame_class ? af_sensor.frame_class : 30;
      const uint32_t limit = af_search.still_frame_limit > 2 * cls ? af_search.still_frame_limit : 2 * cls;
      if (++c.busy_frames > limit) {
        c.busy_frames = 0;
        if (c.state == kStart) af_search.t_start = af_time_ms();
        end_search(c.state == kStart ? l.focus_pos : af_search.peak_pos, " sf time: %d(t)");
      }
    }
    return;
  }
  c.busy_frames = 0;
  l.range_hi_copy = l.focus_end_hi;
  l.range_lo_copy = l.focus_end_lo;
  l.mid_copy = l.focus_mid;
  l.ext_copy = l.focus_ext;
  af_reduce_stats_still(af_stat.primary, af_stat.secondary, af_stat.zone_set);
  ++af_search.frame_count;
  switch (c.state) {
    case kStart: still_start(status); break;
    case kCoarse: still_coarse(); break;
    case kFineSetup: still_fine_setup(); break;
    case kFine: still_fine(); break;
    case kZones: zone_result(); break;
    case kWait: still_wait_state(); break;
    case kFail: end_search(af_search.peak_fine, " sf time: %d(f)"); break;
    case kTimeOut: end_search(af_search.peak_pos, " sf time: %d(t)"); break;
    case AF_STATE_IDLE:
      (void)af_time_ms();
      if (status != nullptr) status[2] = 0;
      break;
    default: break;
  }
}

void af_hook_still_policy(void) {
  af_search_rec& s = af_search;
  if (af_ctrl.state == kCoarse) {
    s.th_factor = 45;
    const uint32_t t = static_cast<uint32_t>(uint64_t(s.fv_max) * 45 / 1000);
    s.af_th = t > 30 ? t : 30;
    s.step = 8 * af_lens.focus_unit;
  } else if (af_ctrl.state == kFine) {
    s.th_factor = 40;
    const uint32_t t = static_cast<uint32_t>(uint64_t(s.fv_max) * 40 / 1000);
    s.af_th = t > 30 ? t : 30;
    s.step = 4 * af_lens.focus_unit;
  }
}

void af_track_start(uint16_t zoom_moving) {
  af_lens_rec& l = af_lens;
  l.track_offset = 0;
  l.dither_active = 1;
  l.dither_state = 1;
  if (zoom_moving == 2) l.zoom_dir = 0;
  if (zoom_moving == 1) l.zoom_dir = 1;
  // The focus was found where the zoom stood: the zoom status is ahead of
  // it by the chunk the driver has issued, and by every frame the start
  // waited for the focus's last move.
  bracket_at(l.zoom_rest);
  if (l.track_speed_limit == 1) l.zoom_speed = af_track_zoom_speed();
  predict();
  verify_bracket(l.zoom_pred1);
}

uint16_t af_track_zoom_speed(void) {
  af_lens_rec& l = af_lens;
  const uint16_t cls = af_sensor.frame_class ? af_sensor.frame_class : 30;
  uint32_t s = l.zoom_speed_req;
  if (l.curve_lo >= 9) return static_cast<uint16_t>(s);
  auto zoom_for = [&](uint32_t speed) {
    int32_t z = l.zoom_pos + static_cast<int32_t>(l.zoom_dir == 1 ? -int32_t(speed / cls) : int32_t(speed / cls));
    if (z > l.zoom_max) z = l.zoom_max;
    if (z < l.zoom_min) z = l.zoom_min;
    return z;
  };
  while (s > cls) {
    const int32_t t = track_target(zoom_for(s));
    if (uint32_t(iabs(t - l.focus_pos)) <= 2 * l.steps_per_frame / 3) return static_cast<uint16_t>(s);
    s -= cls;
  }
  return static_cast<uint16_t>(s);
}

int32_t af_track_correction(uint8_t zoom_dir) {
  (void)zoom_dir;
  return dither(1);
}

void af_track_step(uint8_t*) {
  af_ctrl_rec& c = af_ctrl;
  af_lens_rec& l = af_lens;
  c.state_prev = c.state;
  c.state = c.state_next;
  l.zoom_pos_prev = l.zoom_pos;
  if (l.focus_busy == 0) {
    if (l.zoom_moving == 0 && c.state != AF_STATE_IDLE) c.state = 4;
    l.range_hi_copy = l.focus_end_hi;
    l.range_lo_copy = l.focus_end_lo;
    l.mid_copy = l.focus_mid;
    l.ext_copy = l.focus_ext;
    af_lens_ops.range(0);
    if (l.zoom_dir == 0) {
      l.track_f_lo = af_lens_focus_lookup(c.track_curve_lo, l.zoom_pred2);
      l.track_f_hi = af_lens_focus_lookup(c.track_curve_hi, l.zoom_pred2);
    }
    l.range_hi = l.track_hi;
    l.range_lo = l.track_lo;
    af_reduce_stats(af_stat.primary, af_stat.secondary, 0, af_stat.filter_sel);
    switch (c.state) {
      case 0:
        // The zoom already runs its first chunk: the focus follows from
        // this frame on, not a frame behind it.
        af_track_start(l.zoom_moving);
        follow(0);
        c.state_next = 1;
        break;
      case 1:
        follow(af_track_correction(static_cast<uint8_t>(l.zoom_dir)));
        // The re-bracketing takes the focus's place between the curves from
        // where the focus stands: not while the dither has it a swing up
        // (its first step, which the next one takes back), or the place
        // keeps that swing for the rest of the zoom.
        if (l.zoom_dir == 0 && l.zoom_pos >= l.track_switch_zoom && l.dither_state != 2) c.state_next = 2;
        break;
      case 2:
        l.track_offset = 0;
        l.dither_active = 1;
        l.dither_state = 1;
        predict();
        bracket_at(l.zoom_pos);
        verify_bracket(l.zoom_pred1);
        af_stat.filter_sel = 1;
        follow(0);
        c.state_next = 3;
        break;
      case 3: follow(dither(-1)); break;
      case 4: c.change_allowed = 1; break;
      default: break;
    }
  }
  const uint16_t cls = af_sensor.frame_class ? af_sensor.frame_class : 30;
  l.zoom_steps_frame = static_cast<uint16_t>(l.zoom_speed / cls);
  if (l.zoom_moving == 2) {
    l.zoom_goal = l.zoom_pred1 + l.zoom_steps_frame;
    if (l.zoom_goal > l.zoom_max) l.zoom_goal = l.zoom_max;
  } else if (l.zoom_moving == 1) {
    l.zoom_goal = l.zoom_pred1 - l.zoom_steps_frame;
    if (l.zoom_goal < l.zoom_min) l.zoom_goal = l.zoom_min;
  }
}

void af_sweep_step(uint8_t*) {
  af_lens_rec& l = af_lens;
  af_search_rec& s = af_search;
  if (l.focus_busy != 0 || l.zoom_moving != 0) return;
  if (s.sweep_wait != 0) {
    --s.sweep_wait;
    return;
  }
  l.range_hi_copy = l.focus_end_hi;
  l.range_lo_copy = l.focus_end_lo;
  l.range_hi = l.range_hi_copy;
  l.range_lo = l.range_lo_copy;
  af_reduce_stats(af_stat.primary, af_stat.secondary, af_request.window_video, 3);
  int32_t t = l.focus_pos + l.focus_dir;
  uint16_t speed = l.steps_per_frame > 1 ? af_sensor.frame_class : l.speed_default;
  if (t >= l.range_hi) {
    l.focus_dir = -1;
    t = l.range_hi;
    speed = af_speed_rule(t);
  } else if (t <= l.range_lo) {
    l.focus_dir = 1;
    t = l.range_lo;
    speed = af_speed_rule(t);
  }
  move_to(t, speed);
  s.sweep_wait = 1;
}

}  // extern "C"
