// Auto-focus lens hooks: the set-up by lens kind, the kind-0x0c range hook,
// the wait hooks and the plan arithmetic of both hook sets, on tables of
// cases.
#include <gtest/gtest.h>

#include <string>

#include "src/iav/af_lens.h"
#include "src/img/aaa/af_algo.h"
#include "src/devices/lens.h"

namespace {

// Counts how often a plan hook calls the continuation stored in af_ctx. fresh sets it back to 0,
// so the plan tests can ask for exactly one call or none.
int g_continued = 0;
void continuation() { ++g_continued; }

uint8_t g_goto_zoom = 0;
int g_goto_calls = 0;
// Stands in for the lens driver's query. The position encodes both inputs, so a wrong argument
// shows up in the range: zoom 3 at distance 2000 gives 5000 + 30 + 5 = 5035.
int goto_stub(uint8_t zoom, int32_t distance, int32_t* pos) {
  g_goto_zoom = zoom;
  ++g_goto_calls;
  *pos = 5000 + zoom * 10 + distance % 7;
  return 0;
}

// A context with the lens positions and plan inputs of these tests.
void fresh() {
  // All three globals are cleared before the inputs are set, so nothing leaks from one case to the
  // next. Tests have to make their own settings after calling this, since it would wipe earlier
  // ones.
  af_ctx = AF_CTX{};
  af_tuning = AF_TUNING{};
  af_allowances = AF_ALLOWANCES{};
  g_continued = 0;
  g_goto_calls = 0;
  AF_CTX& c = af_ctx;
  c.p1 = 100;
  c.p2 = 900;
  c.p3 = 600;
  c.p4 = 300;
  c.distance = 2000;
  c.u1 = 7;
  c.u2 = 3;
  c.zoom_point = AF_ZOOM_UNKNOWN;
  c.rate = 1000;
  c.tb = 20;
  c.ta = 10;
  c.l1 = c.l2 = 100;
  c.i1 = c.i2 = 1;
  c.p = 3;
  c.hn = 10;
  c.n = 2;
  c.r2 = 500;
  c.default_sub_steps = 5;
  c.reference = 900;
  c.b1 = 900;
  c.b2 = 100;
  c.hold = 9;
  // The hooks call this through the context, so it must be set before a plan hook runs.
  c.continuation = continuation;
  af_tuning.u16a[1] = 64;
  // Registered on each call because DefaultRangeHookAndNoLensDriver takes the driver away, and the
  // registration lives outside the structures cleared above.
  lens_focus_goto_register(goto_stub);
}

// Fills the algorithm slots before set-up. As it is a different function from af_hook_nop, a slot
// that was replaced can be told from one left alone.
void mark() {}

// ---- set-up by lens kind ------------------------------------------------------------------

struct SetupCase {
  const char* name;
  // Picks the outcome. Kinds 0, 0x80 and 0xff get no focus, 0x01 and 0x7f the default hooks, 0x0c
  // its own set, and 0x0e leaves mode word, hooks and slots as they were.
  uint8_t kind;
  // Affects step_value together with the kind: 0x0f gives 8 for kind 0x7f but 6 for kind 0x0c.
  uint8_t m;
  uint32_t mode_word;  // 0xdeadbeef: left as it was
  int hooks;           // 0 untouched, 1 default set, 2 kind-0x0c set
  // True when each algorithm slot must have become af_hook_nop, which here goes with the kinds
  // that have no focus.
  bool ops_off;
  uint16_t step_value;
};

const SetupCase kSetups[] = {
    {"kind0_no_focus", 0x00, 0, 0x50000001u, 0, true, 0},     {"kind80_no_focus", 0x80, 0, 0x50000001u, 0, true, 0},
    {"kindff_no_focus", 0xff, 0, 0x50000001u, 0, true, 0},    {"kind01_default", 0x01, 0x11, 0x50000001u, 1, false, 4},
    {"kind7f_default", 0x7f, 0x0f, 0x50000001u, 1, false, 8}, {"kind0c", 0x0c, 0x0f, 0x3211201cu, 2, false, 6},
    {"kind0c_other_m", 0x0c, 0x02, 0x3211201cu, 2, false, 8}, {"kind0e_algorithm", 0x0e, 0, 0xdeadbeefu, 0, false, 0},
};

class AfSetup : public ::testing::TestWithParam<SetupCase> {};

// Plants recognisable values first, so the checks can tell a field that set-up wrote from one it
// skipped.
TEST_P(AfSetup, FillsTablesByLensKind) {
  const SetupCase& tc = GetParam();
  fresh();
  af_ctx.lens_kind = tc.kind;
  af_ctx.m = tc.m;
  af_tuning.mode_word = 0xdeadbeefu;
  // These three fields separate the two tables: the default set must leave them as planted, while
  // the kind-0x0c set overwrites them with 1, 7 and 12.
  af_tuning.pairs[8].flag = 0x5a;
  af_tuning.after_pairs = 0x1234;
  af_tuning.u16b[3] = 0x4321;
  // Null hooks let case 0 show that set-up did not assign any range or plan hook.
  AF_LENS_HOOKS hooks{nullptr, nullptr, nullptr, nullptr};
  AF_ALGO_OPS ops;
  for (af_hook_fn& s : ops.slot) s = mark;
  af_lens_hooks_setup(&hooks, &ops);
  EXPECT_EQ(af_tuning.mode_word, tc.mode_word);
  for (af_hook_fn s : ops.slot) EXPECT_EQ(s, tc.ops_off ? af_hook_nop : mark);
  if (tc.ops_off) {
    EXPECT_EQ(af_tuning.u16a[2], 1);
  }
  switch (tc.hooks) {
    case 0:
      EXPECT_EQ(hooks.range, nullptr);
      EXPECT_EQ(hooks.plan, nullptr);
      break;
    case 1:
      EXPECT_EQ(hooks.range, af_range_hook_default);
      EXPECT_EQ(hooks.plan, af_plan_hook_default);
      EXPECT_EQ(hooks.wait, af_wait_hook_default);
      EXPECT_EQ(hooks.spare, af_hook_nop);
      EXPECT_EQ(af_tuning.pairs[2].value, 30);
      EXPECT_EQ(af_tuning.pairs[2].flag, 2);
      EXPECT_EQ(af_tuning.pairs[8].value, 7);
      EXPECT_EQ(af_tuning.pairs[8].flag, 0x5a);  // not written
      EXPECT_EQ(af_tuning.after_pairs, 0x1234);
      EXPECT_EQ(af_tuning.u16b[3], 0x4321);
      EXPECT_EQ(af_tuning.u16c[1], 3);
      EXPECT_EQ(af_tuning.u32[0], 72u);
      EXPECT_EQ(af_tuning.u32[1], 96u);
      EXPECT_EQ(af_tuning.u8[1], 0);
      EXPECT_EQ(af_ctx.lens_limit, 10000u);
      EXPECT_EQ(af_ctx.lens_count, 100);
      EXPECT_EQ(af_ctx.algo_u16[2], 0);
      EXPECT_EQ(af_ctx.step_value, tc.step_value);
      break;
    case 2:
      EXPECT_EQ(hooks.range, af_range_hook_0c);
      EXPECT_EQ(hooks.plan, af_plan_hook_0c);
      EXPECT_EQ(hooks.wait, af_wait_hook_0c);
      EXPECT_EQ(hooks.spare, af_hook_nop);
      // Runs over all the pairs, the last one included, whose flag the default set leaves at 0x5a.
      for (const AF_TUNE_PAIR& p : af_tuning.pairs) {
        EXPECT_EQ(p.value, 7);
        EXPECT_EQ(p.flag, 1);
      }
      EXPECT_EQ(af_tuning.after_pairs, 7);
      EXPECT_EQ(af_tuning.u16b[3], 12);
      EXPECT_EQ(af_tuning.u16c[3], 1);
      EXPECT_EQ(af_tuning.u32[0], 36u);
      EXPECT_EQ(af_tuning.u32[1], 72u);
      EXPECT_EQ(af_tuning.u8[1], 1);
      EXPECT_EQ(af_ctx.lens_limit, 2000u);
      EXPECT_EQ(af_ctx.lens_count, 20);
      EXPECT_EQ(af_ctx.algo_u16[2], 180);
      EXPECT_EQ(af_ctx.algo_flag, 1);
      EXPECT_EQ(af_ctx.algo_u16b[0], 4);
      EXPECT_EQ(af_ctx.algo_u16b[1], 6);
      EXPECT_EQ(af_ctx.step_value, tc.step_value);
      break;
  }
  // Values that both hook sets share, so they are checked once for either.
  if (tc.hooks) {
    EXPECT_EQ(af_tuning.u16a[0], 16);
    EXPECT_EQ(af_tuning.u16a[1], 64);
    EXPECT_EQ(af_tuning.u16a[2], 8);
    EXPECT_EQ(af_tuning.u8[0], 0xff);
    for (uint8_t b : af_ctx.algo_bytes) EXPECT_EQ(b, 3);
  }
}

// The case name becomes part of the test's name. GoogleTest accepts letters, digits and
// underscores there and wants each name to be unique within the suite, so a new row must follow
// that.
INSTANTIATE_TEST_SUITE_P(Kinds, AfSetup, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- kind-0x0c range hook ----------------------------------------------------------------

struct RangeCase {
  const char* name;
  // In these rows type 2 uses one end rule whatever the distance and leaves s1 and s2 alone; type
  // 0 looks at the distance and writes both.
  uint8_t search_type;
  uint32_t mode;
  int32_t distance;
  uint8_t zoom;
  // Worked from the 900 and 600 that fresh stores in p2 and p3: 868 is 900 - 32, 568 is 600 - 32
  // and 895 is 900 - 5. The near rows end at 885, which is 895 with the allowance of -10 added.
  int32_t start, end, b2;
  uint16_t s1, s2;  // 0xffff: unchanged
  // The zoom the stub must have been asked for. It can differ from the input: 18 is passed on,
  // while 19 and the unknown value 0xff are both replaced by 4.
  int goto_zoom;    // -1: no lens query
};

// Rows sit on both sides of each limit. Distance 2679 still ends at 885 and 2680 already at 868;
// in mode 3, distance 2400 starts at 100 and 2401 at 600. Of the modes listed, mode 2 is the one
// that queries the lens.
const RangeCase kRanges[] = {
    {"type2_mode0", 2, 0, 2000, 3, 100, 868, 868, 0xffff, 0xffff, -1},
    {"type2_mode1", 2, 1, 2000, 3, 300, 868, 868, 0xffff, 0xffff, -1},
    {"type2_mode2", 2, 2, 2000, 3, 5030 + 2000 % 7, 868, 868, 0xffff, 0xffff, 3},
    {"type2_mode3", 2, 3, 2000, 3, 100, 568, 868, 0xffff, 0xffff, -1},
    {"type2_other", 2, 9, 2000, 3, 100, 868, 868, 0xffff, 0xffff, -1},
    {"mode0_near", 0, 0, 2000, 3, 100, 885, 895, 18, 0, -1},
    {"mode0_far", 0, 0, 2680, 3, 100, 868, 895, 18, 0, -1},
    {"mode1_near", 0, 1, 2679, 3, 300, 885, 895, 8, 0, -1},
    {"mode1_far", 0, 1, 3000, 3, 300, 868, 895, 8, 0, -1},
    {"mode2_zoom_unknown", 0, 2, 2000, 0xff, 5040 + 2000 % 7, 885, 895, 4, 0, 4},
    {"mode2_zoom_18", 0, 2, 2000, 18, 5180 + 2000 % 7, 885, 895, 4, 0, 18},
    {"mode2_zoom_19", 0, 2, 2000, 19, 5040 + 2000 % 7, 885, 895, 4, 0, 4},
    {"mode3_near", 0, 3, 2400, 3, 100, 600, 895, 18, 14, -1},
    {"mode3_far", 0, 3, 2401, 3, 600, 600, 895, 18, 14, -1},
    {"mode_other", 0, 5, 2000, 3, 100, 885, 895, 18, 0, -1},
};

class AfRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(AfRange, SetsTheSearchRange) {
  const RangeCase& tc = GetParam();
  fresh();
  // Has to come after fresh, which clears the allowances.
  af_tune_set(4, -10);  // the near-end allowance of the record screen
  af_ctx.search_type = tc.search_type;
  af_ctx.distance = tc.distance;
  af_ctx.zoom_point = tc.zoom;
  // 0xffff marks both words as unwritten, which is how the type 2 rows prove that the hook did not
  // touch them.
  af_ctx.s1 = af_ctx.s2 = 0xffff;
  af_range_hook_0c(tc.mode);
  EXPECT_EQ(af_ctx.b1, 100);
  EXPECT_EQ(af_ctx.b2, tc.b2);
  EXPECT_EQ(af_ctx.range_start, tc.start);
  EXPECT_EQ(af_ctx.range_end, tc.end);
  EXPECT_EQ(af_ctx.s1, tc.s1);
  EXPECT_EQ(af_ctx.s2, tc.s2);
  // Also checks the number of queries: none outside mode 2 and exactly one in it.
  if (tc.goto_zoom < 0) {
    EXPECT_EQ(g_goto_calls, 0);
  } else {
    EXPECT_EQ(g_goto_calls, 1);
    EXPECT_EQ(g_goto_zoom, tc.goto_zoom);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, AfRange, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

// The default hook is given mode 3 and still yields the full 100 to 900. The second half then
// removes the driver and asks for mode 2, the mode that needs it, to see the value used when there
// is no answer.
TEST(AfLens, DefaultRangeHookAndNoLensDriver) {
  fresh();
  af_range_hook_default(3);
  EXPECT_EQ(af_ctx.range_start, 100);
  EXPECT_EQ(af_ctx.b1, 100);
  EXPECT_EQ(af_ctx.range_end, 900);
  EXPECT_EQ(af_ctx.b2, 900);
  // Not undone here, because fresh registers the stub again at the start of the next test.
  lens_focus_goto_register(nullptr);
  af_ctx.search_type = 0;
  af_range_hook_0c(2);
  EXPECT_EQ(af_ctx.range_start, 0x7ffd);  // no zoom-tracking table
}

// ---- wait hooks ----------------------------------------------------------------------------

struct WaitCase {
  const char* name;
  bool kind_0c;
  uint8_t phase;
  // Stored through af_tune_set(1, ...). In the kind-0x0c rows it adds straight to the wait: 45 +
  // 15 = 60 in phase 1 and 40 + 5 = 45 in phase 3.
  int32_t allowance;
  int32_t rate;
  // At rates of 1000 and above, frames are wait * rate / 1000, so 60 at rate 2000 gives 120. The
  // row with rate 500 expects 30, more than the 22 that product would give, so the product is not
  // the whole rule.
  int32_t wait, frames, steps;  // -1: unchanged
};

// Phases 1 and 3 are the ones that plan a wait; the phase 2 and phase 4 rows make sure the hooks
// leave the results alone otherwise.
const WaitCase kWaits[] = {
    {"default_phase1", false, 1, 0, 1000, 45, 45, 24},
    {"default_phase1_slow_rate", false, 1, 0, 500, 45, 30, 24},
    {"default_phase3", false, 3, 0, 1000, 40, 40, 12},
    {"0c_phase1_no_allowance", true, 1, 0, 1000, 45, 45, 24},
    {"0c_phase3_no_allowance", true, 3, 0, 1000, 40, 40, 6},  // half the default steps
    {"0c_phase1_allowance", true, 1, 15, 2000, 60, 120, 24},
    {"0c_phase3_allowance", true, 3, 5, 1000, 45, 45, 6},
    {"default_phase2_untouched", false, 2, 0, 1000, -1, -1, -1},
    {"0c_phase4_untouched", true, 4, 9, 1000, -1, -1, -1},
};

class AfWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(AfWait, PlansTheWait) {
  const WaitCase& tc = GetParam();
  fresh();
  af_tune_set(1, tc.allowance);
  af_ctx.phase = tc.phase;
  af_ctx.rate = tc.rate;
  // No planned value here is negative, so -1 can stand for "not written" both in the context and
  // in the table.
  af_ctx.wait_ms = af_ctx.wait_frames = af_ctx.step_count = -1;
  if (tc.kind_0c)
    af_wait_hook_0c();
  else
    af_wait_hook_default();
  EXPECT_EQ(af_ctx.wait_ms, tc.wait);
  EXPECT_EQ(af_ctx.wait_frames, tc.frames);
  EXPECT_EQ(af_ctx.step_count, tc.steps);
}

INSTANTIATE_TEST_SUITE_P(Phases, AfWait, ::testing::ValuesIn(kWaits),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- plan hooks ------------------------------------------------------------------------------

struct PlanCase {
  const char* name;
  bool kind_0c;
  // Matters for the kind-0x0c hook, where the same phase 2 inputs give a wait of 54 at 60 and 43
  // at 30. The default rows leave it at 0.
  uint16_t f;
  // Phases 2, 4, 6 and 8 plan a wait and call the continuation. Phase 10 sets the step count
  // alone, and phase 3 plans nothing.
  uint8_t phase;
  // A distance of 2700 selects the far results and 2679 still the near ones. Raising ta from 10 to
  // 20 lengthens the far phase 2 wait from 54 to 64 and cuts its steps from 8 to 6.
  int32_t distance, ta, x, p, n, hn;
  // The row with 200 differs from l1 by 100, more than the tolerance of 64, so phase 4 reports
  // unsettled. The phase 3 row has the same 200 and must not report it.
  int16_t l2;
  // The degenerate row puts 99 here, just below b2 at 100, so the range is negative; the step
  // count is then 4001 instead of 5.
  int32_t b1;
  // Expected: -1 means unchanged from the sentinel.
  int32_t wait, frames, steps;
  // sub is planned in phases 2, 4, 6 and 8, end in phase 6 alone, where it is 25 near and 21 far.
  // Phase 6 frames go with the rate of 500: 57 * 500 / 1000 is 28 in whole frames.
  int32_t sub, end;
  // With the kind-0x0c hook at 2700, phase 2 raises far2 alone, phase 4 raises both flags and
  // phase 6 neither.
  uint8_t far, far2, unsettled;
  // False for phases 3 and 10, where the hook must return without calling the continuation.
  bool continued;
};

// Inputs not in the table: Tb 20, R 1000, R2 500, L1 100, I1 = I2 = 1,
// V 0, reference 900, B2 100, default sub-steps 5, tolerance 64.
const PlanCase kPlans[] = {
    // Default hooks.
    {"def_p2", false, 0, 2, 2000, 10, 0, 3, 2, 10, 100, 900, 28, 28, 5, 0, -1, 0, 0, 0, true},
    {"def_p2_degenerate_range", false, 0, 2, 2000, 10, 0, 3, 2, 10, 100, 99, 28, 28, 4001, 0, -1, 0, 0, 0, true},
    {"def_p4", false, 0, 4, 2000, 10, 2, 3, 2, 10, 100, 900, 26, 26, 1, 0, -1, 0, 0, 0, true},
    {"def_p4_unsettled", false, 0, 4, 2000, 10, 0, 3, 2, 10, 200, 900, 26, 26, 1, 0, -1, 0, 0, 1, true},
    {"def_p8", false, 0, 8, 2000, 10, 0, 3, 2, 10, 100, 900, 26, 26, 1, 2, -1, 0, 0, 0, true},
    {"def_p8_sub_capped", false, 0, 8, 2000, 10, 0, 50, 2, 100, 100, 900, 26, 26, 4, 24, -1, 0, 0, 0, true},
    {"def_p6", false, 0, 6, 2000, 10, 0, 3, 2, 10, 100, 900, 57, 28, -1, 5, 25, 0, 0, 0, true},
    {"def_p10", false, 0, 10, 2000, 10, 0, 3, 2, 10, 100, 900, -1, -1, 2, -1, -1, 0, 0, 0, false},
    {"def_p3_nothing", false, 0, 3, 2000, 10, 0, 3, 2, 10, 200, 900, -1, -1, -1, -1, -1, 0, 0, 0, false},
    // Kind 0x0c, F = 60.
    {"0c60_p2_near", true, 60, 2, 2000, 10, 0, 3, 2, 10, 100, 900, 54, 54, 16, 0, -1, 0, 0, 0, true},
    {"0c60_p2_far", true, 60, 2, 2700, 10, 0, 3, 2, 10, 100, 900, 54, 54, 8, 0, -1, 0, 1, 0, true},
    {"0c60_p2_far_ta20", true, 60, 2, 2700, 20, 0, 3, 2, 10, 100, 900, 64, 64, 6, 0, -1, 0, 1, 0, true},
    {"0c60_p4_far", true, 60, 4, 2700, 10, 0, 3, 2, 10, 100, 900, 47, 47, 1, 0, -1, 1, 1, 0, true},
    {"0c60_p8", true, 60, 8, 2000, 10, 0, 3, 2, 10, 100, 900, 50, 50, 1, 1, -1, 0, 0, 0, true},
    {"0c60_p6", true, 60, 6, 2000, 10, 0, 3, 2, 10, 100, 900, 57, 28, -1, 5, 25, 0, 0, 0, true},
    {"0c60_p10", true, 60, 10, 2000, 10, 0, 3, 2, 10, 100, 900, -1, -1, 4, -1, -1, 0, 0, 0, false},
    // Kind 0x0c, other F.
    {"0c_p2_near", true, 30, 2, 2000, 10, 0, 3, 2, 10, 100, 900, 43, 1600, 17, 0, -1, 0, 0, 0, true},
    {"0c_p2_far", true, 30, 2, 2700, 10, 0, 3, 2, 10, 100, 900, 79, 1600, 12, 0, -1, 0, 1, 0, true},
    {"0c_p4_x3", true, 30, 4, 2000, 10, 3, 3, 2, 10, 100, 900, 41, 1600, 2, 0, -1, 0, 0, 0, true},
    {"0c_p4_far_many_frames", true, 30, 4, 2700, 10, 0, 3, 20, 10, 100, 900, 77, 10, 2, 0, -1, 1, 1, 0, true},
    {"0c_p8", true, 30, 8, 2000, 10, 0, 3, 2, 10, 100, 900, 41, 1600, 2, 0, -1, 0, 0, 0, true},
    {"0c_p6_far", true, 30, 6, 2700, 10, 0, 3, 2, 10, 100, 900, 57, 28, -1, 5, 21, 0, 0, 0, true},
    {"0c_p6_near", true, 30, 6, 2679, 10, 0, 3, 2, 10, 100, 900, 57, 28, -1, 5, 25, 0, 0, 0, true},
};

class AfPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(AfPlan, PlansThePhase) {
  const PlanCase& tc = GetParam();
  fresh();
  AF_CTX& c = af_ctx;
  c.f = tc.f;
  c.phase = tc.phase;
  c.distance = tc.distance;
  c.ta = tc.ta;
  c.x = tc.x;
  c.p = tc.p;
  c.n = tc.n;
  c.hn = tc.hn;
  c.l2 = tc.l2;
  c.b1 = tc.b1;
  c.far_flag = 1;  // cleared by every plan hook
  // Set beforehand like far_flag, so a 0 afterwards proves that the hook cleared it, even in
  // phases that plan nothing.
  c.unsettled = 1;
  c.wait_ms = c.wait_frames = c.step_count = -1;
  // These two are compared against 0xffff instead of -1 when unwritten; the checks below turn the
  // table's -1 into that value.
  c.sub_steps = c.end_count = 0xffff;
  if (tc.kind_0c)
    af_plan_hook_0c();
  else
    af_plan_hook_default();
  EXPECT_EQ(c.wait_ms, tc.wait);
  EXPECT_EQ(c.wait_frames, tc.frames);
  EXPECT_EQ(c.step_count, tc.steps);
  EXPECT_EQ(c.sub_steps, tc.sub < 0 ? 0xffff : tc.sub);
  EXPECT_EQ(c.end_count, tc.end < 0 ? 0xffff : tc.end);
  EXPECT_EQ(c.far_flag, tc.far);
  EXPECT_EQ(c.far_flag2, tc.far2);
  EXPECT_EQ(c.unsettled, tc.unsettled);
  if (tc.unsettled) {
    // fresh put 9 here, so 0 shows that the hook restarts the hold when it finds the lens
    // unsettled.
    EXPECT_EQ(c.hold, 0);
  }
  EXPECT_EQ(g_continued, tc.continued ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Phases, AfPlan, ::testing::ValuesIn(kPlans),
                         [](const auto& info) { return std::string(info.param.name); });

// Each of the numbers 1 to 4 selects its own word, and negative values are kept. A number outside
// them, such as 7, is not simply ignored: it puts the wait allowance back to 0 and leaves near_end
// as it was.
TEST(AfLens, TuneSetWords) {
  fresh();
  af_tune_set(1, 12);
  af_tune_set(2, 22);
  af_tune_set(3, 33);
  af_tune_set(4, -10);
  EXPECT_EQ(af_allowances.wait, 12);
  EXPECT_EQ(af_allowances.word2, 22);
  EXPECT_EQ(af_allowances.word3, 33);
  EXPECT_EQ(af_allowances.near_end, -10);
  af_tune_set(7, 99);
  EXPECT_EQ(af_allowances.wait, 0);
  EXPECT_EQ(af_allowances.near_end, -10);
}

}  // namespace
