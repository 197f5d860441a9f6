// Continuous auto focus (mode 1): a hill climb on the focus value with a
// coarse search (C-FSP), a fine search (C-IFS), a monitor (C-WT), a hold
// search (C-HT) after a scene change and a wobble that picks the direction
// of a fresh coarse search; and the default lens hooks 0 and 1.
//
// The wait state between two search steps keeps the search's sample ring
// and adds nothing to it: the peak a search climbs towards is the one its
// ring remembers, so a wait that emptied it would leave the search without
// a peak to drop from, and a settling frame sampled at the same position
// as the next step would turn the search on noise alone.
#include <string.h>

#include "src/img/aaa/af_core.h"
#include "src/img/aaa/af_log.h"
#include "src/img/aaa/af_stat.h"

namespace {

// Moves the lens towards the highest focus value and then watches for a reason to search again,
// one state per frame. af_caf_step latches state_next, refreshes the range and the statistics,
// then runs the handler, which picks the state that follows. A setup state must run before its
// search, since it empties the ring and the counters in af_search. Coarse, fine and hold share
// search_step: a coarse peak leads to the fine search, a fine or hold peak to the monitor. Moves
// are only asked for, through focus_target and focus_speed in af_lens.
enum : uint8_t {
  kStart = 0,
  kCoarseSetup = 1,
  kCoarse = 2,
  kFineSetup = 3,
  kFine = 4,
  kMonitorSetup = 5,
  kMonitor = 6,
  kHoldSetup = 7,
  kHold = 8,
  kWobbleSetup = 10,
  kWobble = 11,
};

enum Kind { kFull, kFineK, kHoldK };

// Directions of the moves after samples 0, 1 and 2. With the first move of +step from
// wobble_setup, start 100 and step 2 put the four samples at 102, 100, 98 and 100, unless the
// range clamps a move.
const int8_t af_wobble_pattern[3] = {-1, -1, 1};

uint32_t wobble_fv[4];

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// Speed 0 means stay: the target becomes the present position, so drive_focus finds no distance to
// cover. A later call in the same frame replaces an earlier one.
void move_to(int32_t target, uint16_t speed) {
  if (speed == 0) {
    af_lens.focus_target = af_lens.focus_pos;
    return;
  }
  af_lens.focus_target = target;
  af_lens.focus_speed = speed;
}

// A final move: modes 1 and 2 as the pair says, other modes speed_default.
void final_move(const af_move& m, int32_t target) {
  const uint16_t s = (m.mode == 1 || m.mode == 2) ? af_move_speed(&m, target, 0) : af_lens.speed_default;
  move_to(target, s);
}

// Leaves the ring alone, so the setups reset it themselves. The coarse setup keeps moved, which
// only the fine and hold searches test against travel_limit.
void clear_search(bool also_moved) {
  af_search_rec& s = af_search;
  s.hits_hi = s.hits_lo = 0;
  s.found = 0;
  s.flag_a = s.flag_b = 0;
  s.frame_wait_count = 0;
  s.stable_count = 0;
  af_ctrl.reversal_reset = 0;
  s.reversals = 0;
  s.step_diff = s.step_diff_prev = 0;
  s.wait_after_move = 0;
  if (also_moved) s.moved = 0;
}

// Travel allowed to a search: a fraction of the last bracket, but at least range_min. With 2/3 and
// range_min 24, a bracket from 100 to 220 gives 80 and one of 10 gives 24; without a valid bracket
// it is 48.
uint32_t travel_of(uint16_t num, uint16_t den) {
  const uint32_t rmin = af_param.range_min;
  if (!af_search.bracket_valid) return 2 * rmin;
  const uint32_t t = uint32_t(iabs(af_search.bracket_a - af_search.bracket_b)) * num / (den ? den : 1u);
  return t > rmin ? t : rmin;
}

bool centre_differs() { return iabs(af_stat.centre_ratio - af_stat.whole_ratio) > 30; }

void setup_coarse() {
  af_stat.filter_sel = centre_differs() ? 1 : 3;
  clear_search(false);
  // A bracket of no width at the start position: the first turn shifts this into bracket_b, so the
  // bracket then spans from the start to the turn.
  af_search.bracket_a = af_search.bracket_b = af_lens.focus_pos;
  af_search.bracket_valid = 0;
  af_search.ring_size = 48;
  af_search.step = af_lens.focus_unit;
  af_ring_reset();
  af_ctrl.state_next = kCoarse;
}

void setup_fine_or_hold(bool hold) {
  if (hold && centre_differs()) af_stat.filter_sel = 1;
  clear_search(true);
  af_search.step = af_lens.focus_unit;
  // Must come before bracket_valid is cleared below, since travel_of would otherwise ignore the
  // bracket the previous search left.
  af_search.travel_limit = hold ? travel_of(af_param.range_num_hold, af_param.range_den_hold)
                                : travel_of(af_param.range_num_fine, af_param.range_den_fine);
  af_search.bracket_valid = 0;
  af_search.ring_size = 48;
  af_ring_reset();
  af_ctrl.state_next = hold ? kHold : kFine;
}

void setup_monitor() {
  af_search.frame_wait_count = 0;
  af_search.monitor_rounds = 0;
  // Four calls only count; the first check comes on the fifth. After that the policy hook may set
  // another spacing.
  af_search.wait_after_move = 4;
  af_search.ring_size = 64;
  af_search.step = af_lens.focus_unit;
  af_ring_reset();
  // The reference the monitor compares with. It is not renewed while monitoring, so a slow drift
  // adds up until it passes af_th.
  af_search.fv_ref = af_stat.fv;
  af_ctrl.state_next = kMonitor;
}

const af_move& pair_step(Kind k) {
  return k == kFull ? af_param.move_step_full : k == kFineK ? af_param.move_step_fine : af_param.move_step_hold;
}
const af_move& pair_34(Kind k) {
  return k == kFull ? af_param.move_peak34_full : k == kFineK ? af_param.move_peak34_fine : af_param.move_peak34_hold;
}
const af_move& pair_peak(Kind k) {
  return k == kFull ? af_param.move_peak_full : k == kFineK ? af_param.move_peak_fine : af_param.move_peak_hold;
}

// Goes three quarters of the way back to the peak: from 140 with the peak at 100 the target is
// 110. A pair of mode 0 yields speed 0 here, so the lens stays and only the direction has changed.
void move_34(Kind k) {
  const int32_t target = (3 * af_search.peak_pos + af_lens.focus_pos) >> 2;
  move_to(target, af_move_speed(&pair_34(k), target, 1));
  af_wait_then(af_search.settle_frames, 1, 0);
}

// The coarse search's handling of a reversal.
void coarse_reversal() {
  af_search_rec& s = af_search;
  // The policy hook ran before search_step counted this turn, so the count has to be cleared again
  // to drop it.
  if (af_ctrl.reversal_reset) s.reversals = 0;
  if (s.reversals < af_param.reversals_full) {
    move_34(kFull);
    return;
  }
  // With the default parameters this is more than 64 focus units. Flipping the direction again
  // undoes the flip in search_step, and no move is asked for in this branch.
  if (uint32_t(iabs(s.peak_pos - af_lens.focus_pos)) > 2 * af_param.peak_far_limit) {
    // The peak lies too far away to be this slope's: go on as before.
    af_lens.focus_dir = static_cast<int8_t>(-af_lens.focus_dir);
    if (s.reversals) --s.reversals;
    return;
  }
  s.found = 1;
  // Lets the fine setup size its travel from this bracket: a coarse search begun at 100 that
  // turned at 190 gives 90, hence 60 at 2/3.
  s.bracket_valid = 1;
  s.stable_count = 0;
  move_to(s.peak_pos, af_move_speed(&af_param.move_peak_full, s.peak_pos, 1));
  af_wait_then(s.settle_frames, 1, kFineSetup);
}

// Handles a search that met both ends of the range, once each for coarse and twice each for the
// others. With filter_sel 3 it tries again with 1; otherwise it settles for a position and
// monitors. It runs after the step, so its move and wait replace those just asked for.
void both_ends(Kind k) {
  af_search_rec& s = af_search;
  const uint8_t need = k == kFull ? 1 : 2;
  if (s.hits_hi < need || s.hits_lo < need) return;
  if (af_stat.filter_sel == 3) {
    af_stat.filter_sel = 1;
    // Coarse starts over in place, keeping its ring, and collapses the bracket onto the present
    // position; fine and hold go through the coarse setup instead.
    if (k == kFull) {
      s.hits_hi = s.hits_lo = 0;
      s.flag_a = s.flag_b = 0;
      s.found = 0;
      s.reversals = 0;
      s.frame_wait_count = 0;
      s.wait_after_move = 0;
      s.bracket_a = s.bracket_b = af_lens.focus_pos;
    } else {
      af_wait_then(s.settle_frames, 1, kCoarseSetup);
    }
    return;
  }
  if (k == kFull) {
    final_move(af_param.move_peak_full, af_round_unit(af_lens.range_hi));
    af_wait_then(s.settle_frames, 1, kMonitorSetup);
  } else {
    final_move(pair_peak(k), af_round_unit(s.peak_pos));
    af_wait_then(2, 1, kMonitorSetup);
  }
}

void peak_found(Kind k) {
  af_search_rec& s = af_search;
  // In a range of two steps or less the hold search declares no peak: it goes to range_hi and
  // leaves the pending state as it is.
  if (k == kHoldK && !(af_lens.range_hi - af_lens.range_lo > 2 * s.step)) {
    move_to(af_lens.range_hi, af_speed_rule(af_lens.range_hi));
    return;
  }
  s.found = 1;
  af_lens.focus_dir = static_cast<int8_t>(-af_lens.focus_dir);
  s.bracket_valid = 1;
  s.travel_limit = static_cast<uint32_t>(iabs(s.bracket_b - s.bracket_a));
  final_move(pair_peak(k), af_round_unit(s.peak_pos));
  // One wait frame more than a normal step, so that setup_monitor takes its reference after the
  // final move has had longer to settle.
  af_wait_then(static_cast<uint16_t>(s.settle_frames + 1), 1, kMonitorSetup);
}

// One step of the climb. The current focus value is compared with fv_max: a drop above af_th means
// the peak was passed and turns the search, otherwise the lens goes one step further in focus_dir.
void search_step(Kind k) {
  af_search_rec& s = af_search;
  af_lens_rec& l = af_lens;
  // moved is signed, so steps back cancel steps forward and the limit applies to the net distance.
  // Beyond it the peak is taken to be out of reach.
  if (k != kFull && uint32_t(iabs(s.moved)) > s.travel_limit) {
    af_ctrl.state_next = (k == kHoldK && af_ctrl.wobble_flag == 1) ? kWobbleSetup : kCoarseSetup;
    return;
  }
  // Focus values taken at different gains do not compare, so the samples and turns so far are
  // dropped and this frame makes no step.
  if (iabs(int32_t(af_sensor.gain) - int32_t(af_sensor.gain_prev)) > af_param.gain_limit_search) {
    s.frame_wait_count = 0;
    s.wait_after_move = 0;
    s.reversals = 0;
    if (k != kFull) af_ctrl.reversal_reset = 0;
    af_ring_reset();
    return;
  }
  if (s.frame_wait_count != s.wait_after_move) {
    ++s.frame_wait_count;
    af_ring_add();
    return;
  }
  s.frame_wait_count = 0;
  ++s.stable_count;
  // The order matters: the metrics need the new sample, and the hook derives step and af_th from
  // them, which the comparison below uses.
  af_ring_add();
  af_ring_metrics();
  af_lens_ops.caf_policy();
  const uint32_t drop = s.fv_max > af_stat.fv ? s.fv_max - af_stat.fv : 0;
  // The drop as a percentage of the threshold; the +1 guards against a zero threshold. A drop of
  // 30 with af_th 20 gives 3000 / 21 = 142.
  s.drop_pct = static_cast<uint32_t>(uint64_t(drop) * 100 / (uint64_t(s.af_th) + 1));
  if (s.fv_max > af_stat.fv && drop > s.af_th) {
    if (k == kFineK) s.stable_count = 0;
    if (k == kHoldK) {
      // The hold search measures its travel afresh from each turn on a drop; the fine search keeps
      // its sum across turns.
      s.moved = 0;
      s.stable_count = 0;
    }
    l.focus_dir = static_cast<int8_t>(-l.focus_dir);
    ++s.reversals;
    // The bracket holds the last two turning points, the newest in bracket_a.
    s.bracket_b = s.bracket_a;
    s.bracket_a = l.focus_pos;
    if (k == kFull) {
      coarse_reversal();
    } else {
      move_34(k);
    }
  } else {
    s.moved += l.focus_dir * s.step;
    int32_t target = l.focus_pos + l.focus_dir * s.step;
    // Reaching an end counts as a turn. At 195 with step 8 and range_hi 200, the target 203
    // becomes 200 and the next step goes down.
    if (target >= l.range_hi) {
      ++s.hits_hi;
      s.bracket_b = s.bracket_a;
      s.bracket_a = l.range_hi;
      l.focus_dir = -1;
      ++s.reversals;
      target = l.range_hi;
    } else if (target <= l.range_lo) {
      ++s.hits_lo;
      s.bracket_b = s.bracket_a;
      s.bracket_a = l.range_lo;
      l.focus_dir = 1;
      ++s.reversals;
      target = l.range_lo;
    }
    move_to(target, af_move_speed(&pair_step(k), target, 0));
    af_wait_then(s.settle_frames, 1, 0);
  }
  both_ends(k);
  if (k != kFull) {
    // The turn counted in this step is void when the hook reported a disturbance. The coarse
    // search does the same in coarse_reversal.
    if (af_ctrl.reversal_reset) {
      af_ctrl.reversal_reset = 0;
      s.reversals = 0;
    }
    const uint16_t limit = k == kFineK ? af_param.reversals_fine : af_param.reversals_hold;
    // The peak is accepted only when the search now heads in approach_dir, so the final move comes
    // from a fixed side. With the defaults, a fine search turning on its way up ends at once,
    // while one turning on its way down goes on.
    if (s.reversals >= limit && l.focus_dir == af_param.approach_dir) peak_found(k);
  }
  s.print_search();
}

void monitor() {
  af_search_rec& s = af_search;
  if (s.frame_wait_count != s.wait_after_move) {
    ++s.frame_wait_count;
  } else {
    s.frame_wait_count = 0;
    const int32_t dl = int32_t(af_sensor.luma) - int32_t(af_sensor.luma_prev);
    if (iabs(dl) > af_param.luma_limit_monitor) {
      af_ctrl.state_next = kHoldSetup;
    } else {
      ++s.monitor_rounds;
      af_ring_add();
      af_ring_metrics();
      af_lens_ops.caf_policy();
      const int64_t d = int64_t(s.fv_ref) - int64_t(af_stat.fv);
      if (s.m_motion_sum > s.motion_limit || (d < 0 ? -d : d) > int64_t(s.af_th)) af_ctrl.state_next = kHoldSetup;
      s.print_search();
    }
  }
  // Checked on frames that only count as well, because the range is worked out anew each frame and
  // may have left the lens outside.
  if (af_lens.focus_pos > af_lens.range_hi || af_lens.focus_pos < af_lens.range_lo) af_ctrl.state_next = kHoldSetup;
}

int32_t clamp_range(int32_t t) {
  if (t > af_lens.range_hi) return af_lens.range_hi;
  if (t < af_lens.range_lo) return af_lens.range_lo;
  return t;
}

void wobble_move(int32_t target) {
  const int32_t t = clamp_range(target);
  move_to(t, af_move_speed(&af_param.move_wobble, t, 0));
}

void wobble_setup() {
  af_search_rec& s = af_search;
  s.hits_hi = s.hits_lo = 0;
  s.flag_a = s.flag_b = 0;
  s.found = 0;
  s.stable_count = 0;
  s.reversals = 0;
  s.ring_size = 16;
  af_ring_reset();
  s.step = static_cast<int32_t>(af_lens.steps_per_frame * af_lens.focus_unit / 2);
  // Called after the step is computed so that the hook can replace it; the default hook sets 2.
  af_lens_ops.caf_policy();
  s.start_pos = af_lens.focus_pos;
  af_lens.focus_dir = 1;
  wobble_move(af_lens.focus_pos + s.step);
  af_wait_then(s.settle_frames, 0, kWobble);
}

void wobble() {
  af_search_rec& s = af_search;
  ++s.wobble_count;
  af_lens_ops.caf_policy();
  const int32_t dl = int32_t(af_sensor.luma) - int32_t(af_sensor.luma_prev);
  // A change in brightness or gain would make the samples incomparable. wobble_count runs on
  // across restarts, so wobble_retries bounds the calls in total, not per attempt.
  if (iabs(dl) >= af_param.luma_limit_monitor || af_sensor.gain_step != af_sensor.gain_step_prev) {
    if (s.wobble_count < af_param.wobble_retries) {
      wobble_move(s.start_pos);
      af_ctrl.state_next = kWobbleSetup;
    } else {
      s.wobble_count = 0;
      af_lens.focus_dir = 1;
      af_ctrl.state_next = kCoarseSetup;
    }
    return;
  }
  // reversals serves as the sample index here: each call stores the value at the present position,
  // then moves to the next one.
  if (s.reversals < 3) {
    af_ring_add();
    wobble_fv[s.reversals] = af_stat.fv_energy_raw;
    af_lens.focus_dir = af_wobble_pattern[s.reversals];
    wobble_move(af_lens.focus_pos + s.step * af_lens.focus_dir);
    af_wait_then(s.settle_frames, 0, 0);
    ++s.reversals;
    return;
  }
  s.wobble_count = 0;
  wobble_fv[3] = af_stat.fv_energy_raw;
  // Compares the sample above the start with the one below it; a tie goes up.
  af_lens.focus_dir = wobble_fv[0] >= wobble_fv[2] ? 1 : -1;
  af_ctrl.state_next = kCoarseSetup;
}

// The wait between two search steps. Its frames show the lens while it
// settles: they are not search samples (the search's ring holds one
// sample per step, taken where the lens stands when the step runs).
void wait_state() {
  af_search_rec& s = af_search;
  // wait_frames n takes n + 1 calls, since the call that finds zero only hands over to
  // state_return.
  if (s.wait_frames != 0) {
    --s.wait_frames;
    return;
  }
  const uint32_t fv = af_stat.fv, fp = af_stat.fv_prev;
  const uint32_t lo = fv < fp ? fv : fp;
  // Change between the last two frames in percent of the smaller one: 120 after 100 gives 2000 /
  // 101 = 19.
  s.settle_change = static_cast<uint32_t>(uint64_t(fv > fp ? fv - fp : fp - fv) * 100 / (uint64_t(lo) + 1));
  af_ctrl.state_next = af_ctrl.state_return;
}

}  // namespace

extern "C" {

void af_caf_full(void) { search_step(kFull); }
void af_caf_fine(void) { search_step(kFineK); }
void af_caf_hold(void) { search_step(kHoldK); }

void af_caf_step(uint8_t* request) {
  af_ctrl_rec& c = af_ctrl;
  af_lens_rec& l = af_lens;
  c.state_prev = c.state;
  // Latched even while the lens is busy. state_next stays as it was then, so the handler runs on
  // the first frame with focus and zoom at rest.
  c.state = c.state_next;
  c.caf_in_focus = c.state == kMonitor ? 1 : 0;
  if (l.focus_busy != 0 || l.zoom_moving != 0) return;
  l.range_hi_copy = l.focus_end_hi;
  l.range_lo_copy = l.focus_end_lo;
  l.mid_copy = l.focus_mid;
  l.ext_copy = l.focus_ext;
  af_lens_ops.range(static_cast<uint8_t>(af_request.hook0_arg_video & 0xffu));
  // The range hook has just rewritten the limits, so the learned stops must be applied again after
  // it.
  af_apply_stops();
  // filter_sel is read before the handlers run, so a change made by one of them takes effect on
  // the next frame.
  af_reduce_stats(af_stat.primary, af_stat.secondary, af_request.window_video, af_stat.filter_sel);
  if (request != nullptr) request[2] = 2;
  switch (c.state) {
    case kStart:
      af_stat.filter_sel = 3;
      l.focus_dir = 1;
      c.state_next = kHoldSetup;
      break;
    case kCoarseSetup: setup_coarse(); break;
    case kCoarse:
      af_caf_full();
      if (request != nullptr) request[2] = 1;
      break;
    case kFineSetup: setup_fine_or_hold(false); break;
    case kFine:
      af_caf_fine();
      if (request != nullptr) request[2] = 1;
      break;
    case kMonitorSetup: setup_monitor(); break;
    case kMonitor: monitor(); break;
    case kHoldSetup: setup_fine_or_hold(true); break;
    case kHold: af_caf_hold(); break;
    case kWobbleSetup: wobble_setup(); break;
    case kWobble: wobble(); break;
    case AF_STATE_WAIT: wait_state(); break;
    case AF_STATE_IDLE: {
      const int32_t t = af_round_unit(l.focus_pos);
      if (t != l.focus_pos) move_to(t, af_speed_rule(t));
      break;
    }
    default: break;
  }
}

void af_hook_range(uint8_t range_mode) {
  (void)range_mode;
  af_lens.range_hi = af_lens.policy_hi = af_lens.range_hi_copy;
  af_lens.range_lo = af_lens.policy_lo = af_lens.range_lo_copy;
}

// Sets the step, the wait and the threshold for the state that is running. It reads the ring
// metrics, so the searches and the monitor call it after af_ring_metrics.
void af_hook_caf_policy(void) {
  af_search_rec& s = af_search;
  af_ctrl.wobble_flag = 0;
  af_ctrl.reversal_reset = 0;
  const uint8_t state = af_ctrl.state;
  const int32_t g = iabs(int32_t(af_sensor.gain) - int32_t(af_sensor.gain_prev));
  const uint32_t e = af_sensor.exposure_class, sc = s.m_step_change, pd = s.m_peak_drop, r = s.fv_rise_pct;
  if ((state == kCoarse || state == kFine || state == kHold) &&
      (g > af_param.gain_limit_search || s.m_ymot_whole > 2)) {
    s.reversals = 0;
    af_ctrl.reversal_reset = 1;
  }
  // The larger of a floor and factor thousandths of the peak: factor 9 gives 45 for fv_max 5000,
  // but 8 for 900, where the coarse floor of 12 applies.
  auto th = [&](uint32_t floor, uint32_t factor) {
    const uint32_t v = static_cast<uint32_t>(uint64_t(factor) * s.fv_max / 1000);
    return v > floor ? v : floor;
  };
  switch (state) {
    case kCoarse: {
      s.wait_after_move = 0;
      s.th_factor = e + 8;
      const int32_t w = af_lens.range_hi - af_lens.range_lo + 1;
      // The step grows with the distance from range_lo and shrinks as the focus value rises. In a
      // range of 0 to 199 at 120, q1 is 4; with r 60, sc 1 and pd 0, q2 is 2, so the step is 2.
      const int32_t q1 = 5 * iabs(af_lens.focus_pos - af_lens.range_lo) / (w > 0 ? w : 1) + 1;
      const int32_t q2 = static_cast<int32_t>(r / ((sc + 1) * 30) + 1 + pd);
      int32_t st = 1;
      if (1 / q2 > st) st = 1 / q2;
      if (q1 / q2 > st) st = q1 / q2;
      s.step = st;
      s.af_th = th(12, s.th_factor);
      break;
    }
    case kFine:
      s.wait_after_move = 0;
      s.th_factor = e + 6;
      s.step = 1;
      s.af_th = th(10, e + 6);
      break;
    case kHold: {
      const uint32_t y = s.m_sel_ymot;
      // Stays small unless both metrics are large: 20 and 20 give 400 / 41 = 9, hence 9 frames of
      // waiting and a step of 2.
      const uint32_t w = static_cast<uint32_t>(uint64_t(y) * sc / (uint64_t(y) + sc + 1));
      s.wait_after_move = static_cast<uint16_t>(w < 24 ? w : 24);
      s.th_factor = e + 6;
      s.step = 1 + s.wait_after_move / 8;
      s.af_th = th(10, e + 6);
      break;
    }
    case kWobbleSetup: s.step = 2; return;
    case kMonitor:
      s.wait_after_move = s.monitor_spacing;
      s.motion_limit = static_cast<uint16_t>(e + 5);
      s.th_factor = e + 37;
      // Allowed drift from fv_ref: with e at 1, a reference of 20000 gives 20000 * 38 / 1000 =
      // 760.
      s.af_th = static_cast<uint32_t>(static_cast<int32_t>(uint64_t(s.fv_ref) * s.th_factor / 1000));
      break;
    default: return;
  }
  s.print_metrics();
}

}  // extern "C"
