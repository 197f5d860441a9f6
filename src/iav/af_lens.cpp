// Auto-focus lens hooks: set-up by lens kind, range, plan and wait hooks.
//
// The plan arithmetic divides by values of the algorithm's context (the
// range width, the period count); a divisor of 0 is taken as 1, so a
// degenerate range gives a plan instead of a division trap.
#include "src/iav/af_lens.h"

#include "src/devices/lens.h"
#include "src/img/aaa/af_core.h"

namespace {

// Fills the focus algorithm's tuning record and hook table by lens kind, then serves as those
// hooks while a search runs. The range hook turns a mode into search limits; the plan and wait
// hooks turn the current phase into a wait time, a frame count and a step count. They pass nothing
// back directly: phase, distance and limits are read from af_ctx and the answers written there.
// The kind-0x0c plan divides by the width between b1 and b2, so its range hook has to run before
// it. Phases 2, 4, 6 and 8 end by calling the context's continuation.
constexpr uint32_t kModeWordDefault = 0x50000001u;
constexpr uint32_t kModeWord0c = 0x3211201cu;
// Zoom points 0 to 18 are used as they are; 19 and above, AF_ZOOM_UNKNOWN (0xff) included, become
// point 4 in focus_goto_start.
constexpr uint8_t kZoomFallback = 4;
constexpr uint8_t kZoomPoints = 19;

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }
int32_t imax(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t imin(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t at_least(int32_t v, int32_t lo) { return v < lo ? lo : v; }
int32_t div0(int32_t a, int32_t b) { return a / (b ? b : 1); }

// Wait frames from the wait time and a rate.
int32_t frames_of(int32_t wait_ms, int32_t rate) { return div0(wait_ms * rate, 1000); }

// The unsettled test of the plan hooks.
void unsettled_test() {
  // Only raises the flag; the plan hooks clear it on entry, so it stays 0 when the test finds
  // nothing. With the tolerance of 64 from common_values, l1 and l2 may differ by 64 but not by
  // 65.
  AF_CTX& c = af_ctx;
  const int32_t tol = af_tuning.u16a[1];
  if (iabs(static_cast<int32_t>(c.l1) - c.l2) > tol || c.i1 != c.i2 || c.busy > 2) {
    c.hold = 0;
    c.unsettled = 1;
  }
}

// Phases that end with the continuation.
bool continues(uint8_t phase) { return phase == 2 || phase == 4 || phase == 6 || phase == 8; }

// Runs after the plan's values are stored, so the continuation finds them complete in af_ctx.
void finish(uint8_t phase) {
  if (continues(phase) && af_ctx.continuation) af_ctx.continuation();
}

// Divisor of the steps: V / (k x (P + 1)) + 1 + X.
int32_t step_divisor(int32_t k) {
  const AF_CTX& c = af_ctx;
  // With v 240, k 40, p 1 and x 0 this is 240 / 80 + 1 = 4. The 1 keeps the divisor positive as
  // long as v and x are not negative.
  return div0(c.v, k * (c.p + 1)) + 1 + c.x;
}

// m of the kind-0x0c plan by distance; from 2679 on the second far flag.
int32_t distance_gain() {
  // Asking for the gain has a side effect: from 2679 on it also raises far_flag2. A distance of
  // 2678 gives 24, and 2679 drops to 6.
  const int32_t d = af_ctx.distance;
  if (d < 1814) return 10;
  if (d < 2333) return 16;
  if (d < 2679) return 24;
  af_ctx.far_flag2 = 1;
  return 6;
}

// b of the kind-0x0c phase 2: near/far and the added time.
int32_t far_steps(int32_t base, int32_t long_ta, int32_t short_ta) {
  const AF_CTX& c = af_ctx;
  if (c.distance > 2679 && c.p < 8) {
    if (c.ta > 20) return long_ta;
    if (c.ta >= 1 && c.ta <= 19) return short_ta;
  }
  return base;
}

void set_far_flags() {
  if (af_ctx.distance > 2679) af_ctx.far_flag = af_ctx.far_flag2 = 1;
}

// Phase 6 sets an end count and leaves step_count alone. Its frame count uses r2 instead of rate
// and has no lower limit. With tb 10 and i2 4 the wait is 50 ms and the end count 15, or 11 at a
// far distance with far_end set.
void phase6(bool far_end) {
  AF_CTX& c = af_ctx;
  c.sub_steps = c.default_sub_steps;
  c.end_count = static_cast<uint16_t>(c.tb + (far_end && c.distance > 2679 ? 1 : 5));
  c.wait_ms = c.tb + c.i2 + 36;
  c.wait_frames = frames_of(c.wait_ms, c.r2);
}

void common_values(uint32_t mode_word) {
  AF_TUNING& t = af_tuning;
  t.mode_word = mode_word;
  t.u16a[0] = 16;
  t.u16a[1] = 64;
  t.u16a[2] = 8;
  t.u16b[0] = 1;
  t.u16b[1] = 1;
  t.u16b[2] = 2;
  t.u8[0] = 0xff;
  for (uint8_t& b : af_ctx.algo_bytes) b = 3;
  af_ctx.algo_u16[0] = 1;
  af_ctx.algo_u16[1] = 1;
  af_ctx.far_flag = 0;
}

void setup_default(AF_LENS_HOOKS* hooks) {
  AF_TUNING& t = af_tuning;
  AF_CTX& c = af_ctx;
  common_values(kModeWordDefault);
  t.u8[1] = 0;
  const AF_TUNE_PAIR pairs[8] = {{60, 0}, {60, 0}, {30, 2}, {60, 2}, {60, 2}, {60, 1}, {c.u1, 1}, {c.u1, 1}};
  for (int i = 0; i < 8; ++i) t.pairs[i] = pairs[i];
  t.pairs[8].value = c.u1;  // its flag is left as it is
  t.u16c[0] = 2;
  t.u16c[1] = 3;
  t.u16c[2] = 2;
  t.u16c[3] = 3;
  t.u32[0] = 24u * c.u2;
  t.u32[1] = 32u * c.u2;
  c.step_value = c.m == 0x11 ? 4 : 8;
  c.algo_u16[2] = 0;
  c.lens_limit = 10000;
  c.lens_count = 100;
  hooks->range = af_range_hook_default;
  hooks->plan = af_plan_hook_default;
  hooks->wait = af_wait_hook_default;
  hooks->spare = af_hook_nop;
}

// Acts in phases 1 and 3 only; in another phase the earlier wait and step values stay. An
// allowance of 10 makes the kind-0x0c wait of phase 1 55 ms.
void wait_hook(bool kind_0c) {
  AF_CTX& c = af_ctx;
  const int32_t allow = kind_0c ? af_allowances.wait : 0;
  if (c.phase == 1) {
    c.wait_ms = 45 + allow;
    c.step_count = 8 * c.u2;
  } else if (c.phase == 3) {
    c.wait_ms = 40 + allow;
    c.step_count = (kind_0c ? 2 : 4) * c.u2;
  } else {
    return;
  }
  c.wait_frames = at_least(frames_of(c.wait_ms, c.rate), 30);
}

int32_t focus_goto_start() {
  const uint8_t z = af_ctx.zoom_point >= kZoomPoints ? kZoomFallback : af_ctx.zoom_point;
  int32_t pos = 0;
  lens_focus_goto(z, af_ctx.distance, &pos);
  return pos;
}

// Kind-0x0c plan, F = 60.
void plan_0c_first() {
  AF_CTX& c = af_ctx;
  const int32_t delta = iabs(c.reference - c.b2);
  // The width counts both ends, hence the + 1: b1 100 and b2 1 give 100 positions.
  const int32_t w = c.b1 - c.b2 + 1;
  switch (c.phase) {
    case 2: {
      c.sub_steps = 0;
      c.wait_ms = imax(c.tb + c.ta + 15, 10) + imin(3 * c.p, 80);
      // Multiplies before dividing, since delta / w alone would truncate to 0 for a reference
      // inside the range. Gain 16, delta 50 and w 100 give a = 800 / 100 + 1 = 9; a divisor q of 4
      // makes that 2 steps, while b = 1 becomes 0 and is raised to 1, so step_count is 2.
      const int32_t a = div0(distance_gain() * delta, w) + 1;
      const int32_t b = far_steps(1, 15, 8);
      const int32_t q = step_divisor(40);
      c.step_count = imax(at_least(div0(b, q), 1), at_least(div0(a, q), 1));
      unsettled_test();
      c.wait_frames = at_least(frames_of(c.wait_ms, c.rate), 12);
      break;
    }
    case 4:
      c.sub_steps = 0;
      c.wait_ms = imax(c.tb + c.ta + 8, 8) + imin(3 * c.p, 80);
      c.step_count = at_least(div0(1, c.x + 1), 1);
      set_far_flags();
      unsettled_test();
      c.wait_frames = at_least(frames_of(c.wait_ms, c.rate), 10);
      break;
    case 8:
      c.sub_steps = 1;
      c.wait_ms = imax(c.tb + c.ta + 8, 8) + imin(4 * c.p, 80);
      c.step_count = at_least(div0(1, step_divisor(40)), 1);
      set_far_flags();
      unsettled_test();
      c.wait_frames = at_least(frames_of(c.wait_ms, c.rate), 10);
      break;
    case 6: phase6(false); break;
    default: break;
  }
}

// Kind-0x0c plan, any other F.
void plan_0c_second() {
  AF_CTX& c = af_ctx;
  const int32_t delta = iabs(c.reference - c.b2);
  const int32_t w = c.b1 - c.b2 + 1;
  const int32_t far_wait = imin(12 * c.p, 600);
  switch (c.phase) {
    case 2: {
      c.sub_steps = 0;
      c.wait_ms = imax(18 + c.ta / 2 + c.tb, 16);
      const int32_t a = div0(distance_gain() * delta, w) + 2;
      if (c.distance >= 2679) c.wait_ms += far_wait;
      const int32_t b = far_steps(2, 24, 12);
      unsettled_test();
      // Unlike in plan_0c_first, the frame count follows n and not the wait time: n 10 gives 800,
      // and from n 18 on the lower limit of 12 applies.
      c.wait_frames = at_least(1800 - 100 * c.n, 12);
      c.step_count = imax(a, b);
      break;
    }
    case 4:
    case 8:
      c.sub_steps = 0;
      c.wait_ms = imax(16 + c.ta / 2 + c.tb, 12);
      if (c.phase == 4) {
        // x 0 gives 2 steps and x 1 gives 1; from x 2 on the quotient is 0 and 2 is used.
        const int32_t s = div0(2, c.x + 1);
        c.step_count = s < 1 ? 2 : s;
      } else {
        c.step_count = 2;
      }
      if (c.distance > 2679) {
        c.far_flag = c.far_flag2 = 1;
        c.wait_ms += far_wait;
      }
      unsettled_test();
      c.wait_frames = at_least(1800 - 100 * c.n, 10);
      break;
    case 6: phase6(true); break;
    default: break;
  }
}

}  // namespace

extern "C" {

// The kind-0x0c hooks read wait and near_end at each call, so a new value takes effect without
// another set-up; the set-ups do not reset them.
AF_ALLOWANCES af_allowances = {};

void af_hook_nop(void) {}

void af_lens_setup_0c(AF_LENS_HOOKS* hooks, AF_ALGO_OPS* ops) {
  (void)ops;
  AF_TUNING& t = af_tuning;
  AF_CTX& c = af_ctx;
  common_values(kModeWord0c);
  t.u16b[3] = 12;
  t.u8[1] = 1;
  for (AF_TUNE_PAIR& p : t.pairs) p = AF_TUNE_PAIR{c.u1, 1};
  t.after_pairs = c.u1;
  for (uint16_t& v : t.u16c) v = 1;
  t.u32[0] = 12u * c.u2;
  t.u32[1] = 24u * c.u2;
  c.step_value = (c.m == 0x11 || c.m == 0x0f) ? 6 : 8;
  c.algo_u16[2] = 180;
  c.lens_limit = 2000;
  c.lens_count = 20;
  c.algo_flag = 1;
  c.algo_u16b[0] = 4;
  c.algo_u16b[1] = 6;
  hooks->range = af_range_hook_0c;
  hooks->plan = af_plan_hook_0c;
  hooks->wait = af_wait_hook_0c;
  hooks->spare = af_hook_nop;
}

void af_lens_hooks_setup(AF_LENS_HOOKS* hooks, AF_ALGO_OPS* ops) {
  const uint8_t kind = af_ctx.lens_kind;
  if (kind == AF_LENS_KIND_0C) {
    af_lens_setup_0c(hooks, ops);
    return;
  }
  if (kind == AF_LENS_KIND_0E) {
    af_lens_setup_0e(hooks, ops);
    return;
  }
  af_tuning.mode_word = kModeWordDefault;
  if (kind == AF_LENS_KIND_NONE || kind >= AF_LENS_KIND_NO_FOCUS_MIN) {
    af_tuning.u16a[2] = 1;
    for (af_hook_fn& slot : ops->slot) slot = af_hook_nop;
    return;
  }
  setup_default(hooks);
}

void af_range_hook_0c(uint32_t mode) {
  AF_CTX& c = af_ctx;
  const int32_t n = af_allowances.near_end;
  const int32_t d = c.distance;
  c.b1 = c.p1;
  // Search type 2 ends 32 short of p2 or p3 without the near-end allowance, and leaves s1 and s2
  // at their earlier values.
  if (c.search_type == 2) {
    c.b2 = c.p2 - 32;
    c.range_start = mode == 1 ? c.p4 : mode == 2 ? focus_goto_start() : c.p1;
    c.range_end = mode == 3 ? c.p3 - 32 : c.p2 - 32;
    return;
  }
  c.b2 = c.p2 - 5;
  switch (mode) {
    case 0:
    case 1:
      c.range_start = mode == 0 ? c.p1 : c.p4;
      // A far distance ends 32 short of p2 and ignores the allowance. Otherwise p2 300 with an
      // allowance of 10 ends at 305.
      c.range_end = d > 2679 ? c.p2 - 32 : c.p2 + n - 5;
      c.s1 = mode == 0 ? 18 : 8;
      c.s2 = 0;
      break;
    case 2:
      c.range_start = focus_goto_start();
      c.range_end = c.p2 + n - 5;
      c.s1 = 4;
      c.s2 = 0;
      break;
    case 3:
      // Above 2400 start and end are both p3, so the range is a single position.
      c.range_start = d > 2400 ? c.p3 : c.p1;
      c.range_end = c.p3;
      c.s1 = 18;
      c.s2 = 14;
      break;
    default:
      c.range_start = c.p1;
      c.range_end = c.p2 + n - 5;
      c.s1 = 18;
      c.s2 = 0;
      break;
  }
}

void af_wait_hook_default(void) { wait_hook(false); }
void af_wait_hook_0c(void) { wait_hook(true); }

void af_plan_hook_default(void) {
  AF_CTX& c = af_ctx;
  c.far_flag = 0;
  c.unsettled = 0;
  switch (c.phase) {
    case 2: {
      c.sub_steps = 0;
      c.wait_ms = c.tb + 8;
      const int32_t q1 = div0(5 * iabs(c.reference - c.b2), c.b1 - c.b2 + 1) + 1;
      const int32_t q2 = step_divisor(30);
      c.step_count = imax(at_least(div0(1, q2), 1), at_least(div0(q1, q2), 1));
      unsettled_test();
      c.wait_frames = at_least(frames_of(c.wait_ms, c.rate), 12);
      break;
    }
    case 4:
      c.sub_steps = 0;
      c.wait_ms = c.tb + 6;
      c.step_count = at_least(div0(1, c.x + 1), 1);
      unsettled_test();
      c.wait_frames = at_least(frames_of(c.tb + 6, c.rate), 10);
      break;
    case 8: {
      c.sub_steps = 0;
      c.wait_ms = c.tb + 6;
      const int32_t b = at_least(div0(1, step_divisor(30)), 1);
      unsettled_test();
      // Every 8 sub-steps add a whole step, at most 3 because of the cap of 24. With hn 20 and p
      // 20 there are 400 / 41 = 9 sub-steps, so b = 1 gives a step_count of 2.
      c.sub_steps = static_cast<uint16_t>(imin(div0(c.hn * c.p, c.hn + c.p + 1), 24));
      c.step_count = b + c.sub_steps / 8;
      c.wait_frames = at_least(frames_of(c.tb + 6, c.rate), 10);
      break;
    }
    // Returns past finish, so phase 10 does not call the continuation.
    case 10: c.step_count = 2; return;
    case 6: phase6(false); break;
    default: return;
  }
  finish(c.phase);
}

void af_plan_hook_0c(void) {
  AF_CTX& c = af_ctx;
  c.far_flag = 0;
  c.unsettled = 0;
  if (c.phase == 10) {
    c.step_count = 4;
    return;
  }
  if (!continues(c.phase)) return;
  if (c.f == 60)
    plan_0c_first();
  else
    plan_0c_second();
  finish(c.phase);
}

void af_tune_set(uint32_t which, int32_t value) {
  switch (which) {
    case 1: af_allowances.wait = value; break;
    case 2: af_allowances.word2 = value; break;
    case 3: af_allowances.word3 = value; break;
    case 4:
      // Kept here for the range ends of af_range_hook_0c and also handed to the algorithm, so both
      // hold the same allowance.
      af_allowances.near_end = value;
      af_core_tune_set(4, value);  // the lower range offset of lens 12's searches
      break;
    default: af_allowances.wait = 0; break;
  }
}

}  // extern "C"
