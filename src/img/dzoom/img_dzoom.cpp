// The digital-zoom module: requests, the frame step, the window and the
// stabiliser pause (see img_dzoom.h); the table registration and the
// HR-zoom levels are in img_dzoom_hrz.cpp.
#include "src/img/dzoom/img_dzoom.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/devices/eis.h"
#include "src/img/manager/img_algo.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

// The module's whole state in one record. It has external linkage because the table and HR-zoom
// half of the module works on it too; the mutex kept inside it guards requests against the frame
// step.
dzoom_ctx_t dzoom_ctx;

namespace {

dzoom_ctx_t& g = dzoom_ctx;
// Only the pointer is kept, so the caller's record must live as long as it is registered. The
// record and each hook in it may be null, and the users below fall back to a plain delay or a flag
// of 0.
const img_dzoom_frame_ops* g_frames = nullptr;
uint8_t g_arrival;  // frames counted at rest before the move ends

// The factor 1.0 in 16.16 fixed point, the format of the zoom factors and ratios here.
constexpr uint64_t kOne = 0x10000u;
// A larger speed number is a slower zoom: a moving frame advances kMaxSpeed + 1 - speed steps, so
// speed 5 takes 1 step per frame and speed 1 takes 5.
constexpr uint32_t kMaxSpeed = 5;
constexpr uint16_t kResumeFrames = 3;
constexpr uint8_t kArrivalFrames = 4;
constexpr uint32_t kFieldTop = 2;
constexpr uint32_t kShiftShrink = 0xfbf4;  // the factor about 1.6 % smaller
// The wait loops test once more after the last wait, so they look 11 times with 10 waits between,
// about half a second with the plain delay.
constexpr int kMaxWaits = 10;
constexpr int32_t kFrameWaitMs = 50;

// Before init and after a reset there is no mutex id, and locking does nothing.
void lock() {
  if (g.mutex > 0) loc_mtx(g.mutex);
}
void unlock() {
  if (g.mutex > 0) unl_mtx(g.mutex);
}

// Must be called with the mutex released, since img_dzoom_process needs it to make the progress
// being waited for. The hook's result is ignored because the callers test the state again.
void wait_frame() {
  if (g_frames != nullptr && g_frames->wait_frames != nullptr)
    (void)g_frames->wait_frames(1, kFrameWaitMs);
  else
    dly_tsk(kFrameWaitMs);
}

// The first level's window: width, height and binning factors.
void first_window(uint32_t& w, uint32_t& h, uint32_t& hb, uint32_t& vb) {
  // Pans are measured against the first level whatever level is in use, so a pan value keeps its
  // meaning across a level change.
  const hrz_geo_t& geo = g.hrz.geometry[g.first_level];
  w = geo.width;
  h = geo.height;
  hb = warp_binning_h(&geo);
  vb = warp_binning_v(&geo);
  // A binning factor of 0 is read as 1, so that the full size w * hb does not collapse to 0.
  if (hb == 0) hb = 1;
  if (vb == 0) vb = 1;
}

// A pan request (16.16 fraction of half the full size) in pan units.
int32_t pan_of(uint32_t half, uint32_t factor, int32_t request) {
  if (request == 0) return 0;
  // The result is in pixels, 16.16. With half 960, factor 1 and a request of 1.0 (0x10000) it is
  // 62914560, which is 960 pixels. The product is formed in 64 bits before it is narrowed.
  return int32_t(int64_t(half) * factor * request);
}

// The state back at rest: the stabiliser resumes three frames later.
void at_rest() {
  g.state = DZ_IDLE;
  g.resume_countdown = kResumeFrames;
}

// Steps 1-7 of a move (the mutex held): false when nothing moves.
bool start_move(const dzoom_move_t& m) {
  if (g.state == DZ_JUMPING) {
    printk("Cannot move dzoom during dzoom_jump");
    return false;
  }
  // This and the other entry points rely on the order of the state values: whatever lies below
  // DZ_IDLE means that no table is registered.
  if (g.state < DZ_IDLE) {
    printk("Dzoom table is not registered, yet.");
    return false;
  }
  // A move counts from the step reached now, not from the target of a move still running. The sum
  // is signed and 64 bits wide so that a large step count can pass either end and be clamped
  // below.
  int64_t target = g.step;
  if (m.direction == 0 && g.step + 1 < g.total) {
    target = int64_t(g.step) + m.steps;
  } else if (m.direction == 1 && g.step > 0) {
    target = int64_t(g.step) - int64_t(m.steps);
  } else {
    // At the end of the range, or with another direction, the step stays but the move still
    // starts, so that a pan can run on its own.
    printk("Only shifting.");
  }
  g.zf_changed = 0;
  g.state = DZ_MOVING;
  img_dzoom_pause_eis();
  if (target < 0) target = 0;
  if (target > int64_t(g.total) - 1) target = int64_t(g.total) - 1;
  g.target_step = uint32_t(target);
  g.speed = m.speed == 0 ? 1 : (m.speed > kMaxSpeed ? kMaxSpeed : m.speed);
  // The steps taken per frame at this speed.
  const int32_t n = int32_t(kMaxSpeed + 1 - g.speed);
  // The number of frames over which the pan is spread, matched to the zoom: from step 10 to 40 at
  // speed 3, n is 3 and the pan takes 10 frames.
  int32_t frames = (int32_t(g.target_step) - int32_t(g.step)) / n;
  if (frames < 0) frames = -frames;
  // With no zoom distance to measure by, the requested step count sets the pan's length: 12 steps
  // at speed 3 give 4 frames.
  if (frames == 0) frames = int32_t(m.steps / uint32_t(n));
  g.pan_frames = frames;
  return true;
}

// A pan limited to the visible margin of factor zf.
int32_t limit_pan(int64_t req, uint32_t full, uint64_t zf) {
  // The part of the full size seen at this factor. A factor of 0 counts as the full size, which
  // leaves no margin and forces the pan to 0.
  const int64_t visible = zf == 0 ? full : int64_t((uint64_t(full) << 16) / zf);
  // Half the hidden part in 16.16, hence the shift by 15. At 1920 pixels and factor 2.0, 960 are
  // visible and the limit is 480 pixels to either side; at 1.0 it is 0.
  const int64_t limit = (int64_t(full) - visible) << 15;
  if (req > limit) return int32_t(limit);
  if (req < -limit) return int32_t(-limit);
  return int32_t(req);
}

// Resume countdown of a frame that reached the end of the step.
void count_down() {
  if (g.resume_countdown == 0) return;
  // The count also runs down in moving frames, but the stabiliser is resumed only at rest. If it
  // runs out during a move nothing is lost, as at_rest arms it again.
  if (--g.resume_countdown == 0 && g.state == DZ_IDLE) dzoom_resume_eis_();
}

// A new level for factor zf: the level, whether to put the change off (a
// top field), else the level is taken and the binning change set pending.
enum LevelStep { kSame, kDelayed, kChanged };
LevelStep take_level(uint64_t zf, bool window_first) {
  const uint8_t lv = img_dzoom_find_hrz_idx(zf, 0, 1);
  if (lv == g.level) return kSame;
  // Nothing has been changed at this point, so the caller can simply try again on a later frame.
  if (dzoom_aaa_flag_() == int(kFieldTop)) {
    printk("Delay one field for HRZoom on Top field");
    return kDelayed;
  }
  // Must come before the new ratios are stored: the window for the new factor is still computed
  // with the old level's ratios, which match the binning the sensor has until the change runs.
  if (window_first) img_dzoom_set_window(0);
  // Compares with the old level, so it must precede the assignment below. Equal levels have
  // already returned, so 2 means the level index falls and 1 that it rises.
  g.binning_pending = g.level >= lv ? 2 : 1;  // the direction + 1
  g.level = lv;
  g.ratio_x = g.level_ratio_x[lv];
  g.ratio_y = g.level_ratio_y[lv];
  g.range = g.level_range[lv];
  return kChanged;
}

// Turns the pending value back into the direction: 2 gives 1 and 1 gives 0.
uint32_t direction() { return g.binning_pending == 2 ? 1u : 0u; }

// The next binning stage: true when it completed (the flag cleared).
bool binning_stage(uint32_t from_jump) {
  const uint32_t d = direction();
  // A result other than 1 leaves the change pending, so the next frame calls the following stage.
  if (dsp_sensor_binning_on_change(d, from_jump) == 1) {
    g.binning_pending = 0;
    return true;
  }
  return false;
}

void process_jump() {
  // The jump's values were taken on an earlier frame; only the binning change is left, and its
  // completion ends the jump.
  if (g.binning_pending) {
    if (binning_stage(1)) at_rest();
    return;
  }
  const uint64_t zf = dzoom_factor_(g.jump_step);
  // When the level change is put off, neither the factor, the pan nor the step has been written,
  // and the next frame repeats the jump from the start.
  if (take_level(zf, false) == kDelayed) return;
  g.zf = zf;
  g.pan_x = g.jump_pan_x;
  g.pan_y = g.jump_pan_y;
  g.step = g.target_step = g.jump_step;
  // The position inside the level's range. It is set after take_level, which replaces the whole
  // range record.
  g.range.step = uint16_t(g.step - g.range.first);
  // Without a level change the jump ends in this frame. Otherwise the first binning stage runs
  // below and the state stays DZ_JUMPING, so a later frame ends it.
  if (!g.binning_pending) {
    img_dzoom_set_window(0);
    at_rest();
    return;
  }
  (void)binning_stage(1);
}

// A moving frame: false when the frame ends early (no countdown).
bool process_move() {
  const uint32_t n = kMaxSpeed + 1 - g.speed;
  // next is the step for this frame, ahead the one for the frame after. The level is chosen by
  // ahead, so a binning change starts one frame before its factor is reached.
  uint32_t next = g.step, ahead = g.step;
  if (g.step < g.target_step) {
    // Both are cut at the target: from step 10 to 14 with n = 3, next is 13 and ahead is 14.
    next = g.step + n < g.target_step ? g.step + n : g.target_step;
    ahead = next + n < g.target_step ? next + n : g.target_step;
  } else if (g.step > g.target_step) {
    // Compared as target + n because the steps are unsigned and step - n could wrap below 0. From
    // 10 to 5 with n = 3 this gives next 7 and ahead 5.
    next = g.step > g.target_step + n ? g.step - n : g.target_step;
    ahead = next > g.target_step + n ? next - n : g.target_step;
  }
  const bool arrived = g.step == g.target_step;
  // Zoom and pan are both finished. A pending binning change must complete first; without one the
  // move is held for a few frames before it counts as at rest.
  if (arrived && g.pan_frames == 0) {
    if (g.binning_pending) {
      if (binning_stage(1)) at_rest();
    } else if (++g_arrival >= kArrivalFrames) {
      g_arrival = 0;
      at_rest();
    }
    return false;
  }
  const uint64_t zf = dzoom_factor_(next);
  const uint64_t zf_ahead = arrived ? zf : dzoom_factor_(ahead);
  uint32_t w, h, hb, vb;
  first_window(w, h, hb, vb);
  int32_t dx = 0, dy = 0;
  img_dzoom_calc_shift(zf, w * hb, h * vb, g.pan_x, g.pan_y, g.target_pan_x, g.target_pan_y, g.pan_frames, &dx, &dy);
  // The zoom can outlast the pan count: 31 steps at 3 per frame need 11 frames, but the count was
  // 10 and ends at -1. Setting it to 1 here lets the decrement below reach 0, so the next frame
  // can enter the arrival branch.
  if (arrived && dx == 0 && dy == 0) g.pan_frames = 1;
  int32_t px = g.pan_x + dx, py = g.pan_y + dy;
  // The pan stops exactly at its target if the shift would carry it past.
  if ((dx > 0 && px > g.target_pan_x) || (dx < 0 && px < g.target_pan_x)) px = g.target_pan_x;
  if ((dy > 0 && py > g.target_pan_y) || (dy < 0 && py < g.target_pan_y)) py = g.target_pan_y;
  // Factor and pan are stored before take_level because the window it may send is built from them.
  g.zf = zf;
  g.pan_x = px;
  g.pan_y = py;
  --g.pan_frames;
  // Returning here leaves g.step as it was, so the next frame works towards the same step again.
  if (take_level(zf_ahead, true) == kDelayed) return false;
  g.step = next;
  g.range.step = uint16_t(next - g.range.first);
  // While a change is pending, the frame advances the binning stage instead of sending a window.
  if (g.binning_pending)
    (void)binning_stage(0);
  else
    img_dzoom_set_window(0);
  return true;
}

}  // namespace

void img_dzoom_set_frame_ops(const img_dzoom_frame_ops* ops) { g_frames = ops; }

// Without a hook the flag is 0, so no frame is taken for a top field.
int dzoom_aaa_flag_(void) { return g_frames != nullptr && g_frames->aaa_flag != nullptr ? g_frames->aaa_flag() : 0; }

// Without a table the factor is 1.0, so the window arithmetic still has a valid divisor.
uint64_t dzoom_factor_(uint32_t step) {
  if (g.table == nullptr || g.table->get_factor == nullptr) return kOne;
  return g.table->get_factor(step);
}

// Without a stabiliser module the result is -1, which callers treat as having no stabiliser and go
// on without its factor and offsets.
int dzoom_eis_(uint32_t code, uintptr_t p1, uintptr_t p2) {
  const MW_MODULE* m = img_algo_ctx.eis;
  if (m == nullptr || m->cmd == nullptr) return -1;
  return m->cmd(code, p1, p2);
}

int dzoom_wait_jump_(void) {
  for (int i = 0;; ++i) {
    // The mutex is held only for the read. Holding it across the wait would block the frame step
    // that has to end the jump.
    lock();
    const uint32_t s = g.state;
    unlock();
    if (s != DZ_JUMPING) return 0;
    if (i == kMaxWaits) return -1;
    wait_frame();
  }
}

int dzoom_wait_binning_(void) {
  for (int i = 0;; ++i) {
    lock();
    // Polled the same way as the jump state: img_dzoom_process clears the flag under the mutex
    // when the last binning stage is done.
    const uint8_t b = g.binning_pending;
    unlock();
    if (b == 0) return 0;
    if (i == kMaxWaits) return -1;
    wait_frame();
  }
}

int img_dzoom_init(void) {
  // Also clears the mutex id, so if the creation below fails, lock() and unlock() do nothing.
  std::memset(&g, 0, sizeof g);
  const T_CMTX cmtx{TA_TFIFO, 0};
  const ER_ID id = acre_mtx(&cmtx);
  if (id <= 0) {
    printk("TSRA_DZOOM can't create mutex");
    return -1;
  }
  g.mutex = int16_t(id);
  g.zf = g.eis_zf = kOne;
  g.speed = kMaxSpeed;
  g.hrz_enable = 1;
  g.repeat_enable = 1;
  g.repeat_value = 1;
  g.ratio_x = g.ratio_y = uint32_t(kOne);
  // Moves, jumps, stops and status requests are refused until a table has been registered and the
  // state changed.
  g.state = DZ_NOT_REGISTERED;
  g.enabled = 1;
  g_arrival = 0;
  return 0;
}

int img_dzoom_enable(void) {
  g.enabled = 1;
  return 0;
}
int img_dzoom_disable(void) {
  g.enabled = 0;
  return 0;
}

int img_dzoom_set_param(mw_arg, mw_arg id, mw_arg value) {
  lock();
  int r = 0;
  if (uint32_t(id) == uint32_t(IA_PARAM_DZ_REF_STEP)) {
    g.ref_step = uint32_t(value);
  } else if (uint32_t(id) == uint32_t(IA_PARAM_DZ_REPEAT_ENABLE)) {
    g.repeat_enable = uint8_t(value);
    // Switching the repeat on or off drops a count left from before and sets the value back to 1.
    g.repeat_count = 0;
    g.repeat_value = 1;
  } else {
    printk("TSRA_DZOOM didn't have parameter %d", int(id));
    r = -1;
  }
  unlock();
  return r;
}

int img_dzoom_get_param(mw_arg, mw_arg id, mw_arg out) {
  // The id is tested before the pointer, so an unknown id is logged even when out is null.
  if (uint32_t(id) != uint32_t(IA_PARAM_DZ_REF_STEP) && uint32_t(id) != uint32_t(IA_PARAM_DZ_REPEAT_ENABLE)) {
    printk("TSRA_DZOOM didn't have parameter %d", int(id));
    return -1;
  }
  if (out == 0) return -1;
  lock();
  *mw_ptr<uint32_t>(out) = uint32_t(id) == uint32_t(IA_PARAM_DZ_REF_STEP) ? g.ref_step : g.repeat_enable;
  unlock();
  return 0;
}

int img_dzoom_status(void*) {
  printk("TSRA_DZOOM didn't implement status()");
  return -1;
}

// The result is 0 even when the move is refused; the reason is only logged.
int img_dzoom_move(const dzoom_move_t* m) {
  if (m == nullptr || m->steps == 0) return 0;
  lock();
  if (start_move(*m)) {
    // A plain move also brings the picture back to the centre: the pan runs to 0 along with the
    // zoom.
    g.target_pan_x = 0;
    g.target_pan_y = 0;
  }
  unlock();
  return 0;
}

int adv_dzoom(const dzoom_adv_move_t* a) {
  if (a == nullptr) return -1;
  // Panning moves are refused while HR zoom is both enabled and active.
  if (g.hrz_enable && g.hrz_active) {
    printk("Cannot issue adv_dzoom when HRZoom is enabled");
    return -1;
  }
  if (a->move.steps == 0) return 0;
  lock();
  if (start_move(a->move)) {
    uint32_t w, h, hb, vb;
    first_window(w, h, hb, vb);
    // The pan is limited by the factor at the end of the move, where the margin is that of the
    // final window, not of the current one.
    const uint64_t zf = dzoom_factor_(g.target_step);
    g.target_pan_x = limit_pan(pan_of(w / 2, hb, a->pan_x), w * hb, zf);
    g.target_pan_y = limit_pan(pan_of(h / 2, vb, a->pan_y), h * vb, zf);
  }
  unlock();
  return 0;
}

int img_dzoom_jump_step(const dzoom_jump_t* j) {
  if (j == nullptr) return -1;
  lock();
  uint32_t w, h, hb, vb;
  first_window(w, h, hb, vb);
  // The jump's pan is limited like a move's: the window stays inside the
  // sensor's.
  const uint32_t step = j->step + 1 > g.total && g.total != 0 ? g.total - 1 : j->step;
  const uint64_t zf = dzoom_factor_(step);
  const int32_t jx = limit_pan(pan_of(w / 2, hb, j->pan_x), w * hb, zf);
  const int32_t jy = limit_pan(pan_of(h / 2, vb, j->pan_y), h * vb, zf);
  // The state is copied so that it can be tested with the mutex released; the wait below must not
  // hold it.
  const uint32_t state = g.state;
  unlock();
  if (state < DZ_IDLE) {
    printk("Cannot jump to dz step, dz table is not reg, yet.");
    return -1;
  }
  if (state == DZ_JUMPING) {
    printk("is in DZ_JUMPING state. Cannot jump");
    return -1;
  }
  if (dzoom_wait_binning_() != 0) {
    printk("img_dzoom_jump_step(): Cannot wait dzoom hrz binning changed after 10 VSYNC.");
    return -1;
  }
  lock();
  if (j->step > g.total - 1) printk("Incorrect target jump step %d > max step %d", int(j->step), int(g.total - 1));
  // The request is only stored here. process_jump applies it on a later frame, under the same
  // mutex.
  g.jump_step = step;
  g.jump_pan_x = jx;
  g.jump_pan_y = jy;
  eis_status es{};
  const bool have_eis = dzoom_eis_(EIS_CMD_GET_STATUS, uintptr_t(&es), 0) == 0;
  // A jump to the place already shown is skipped, unless the table's factors changed or the
  // stabiliser's factor differs from the one in the last window. In those cases the window has to
  // be composed again.
  if (g.jump_step == g.step && jx == g.pan_x && jy == g.pan_y) {
    if (g.zf_changed) {
      printk("table_zf_changed, force jump.");
    } else if (!have_eis || es.factor == g.eis_zf) {
      printk("cur step %d == target jump step %d", int(g.step), int(g.jump_step));
      unlock();
      return 0;
    } else {
      g.eis_zf = es.factor;
    }
  }
  g.zf_changed = 0;
  g.state = DZ_JUMPING;
  img_dzoom_pause_eis();
  unlock();
  return 0;
}

int img_dzoom_stop(void) {
  if (g.state < DZ_IDLE) {
    printk("Dzoom table is not registered, yet.");
    return 0;
  }
  // A binning change already started has to finish first, since at_rest would leave DZ_MOVING and
  // with it the code that drives the stages.
  if (dzoom_wait_binning_() != 0) {
    printk("img_dzoom_stop(): Cannot wait dzoom hrz binning changed after 10 VSYNC.");
    return -1;
  }
  lock();
  g.target_step = g.step;
  // The factor is read again for the current step because a frame that put off a level change has
  // already stored the factor of the step after it.
  g.zf = dzoom_factor_(g.step);
  at_rest();
  unlock();
  return 0;
}

int img_dzoom_get_status(dzoom_status_t* out) {
  if (out == nullptr || g.state < DZ_IDLE) return -1;
  // A status taken during a jump would mix the old step with a jump not yet applied, so the call
  // waits for the jump to end and fails if it does not.
  if (dzoom_wait_jump_() != 0) {
    printk("img_dzoom_get_status() Cannot wait dzoom state %d leave JUMPING after 10 VSYNC.", int(g.state));
    return -1;
  }
  lock();
  *out = dzoom_status_t{uint8_t(g.step != g.ref_step), uint8_t(g.state == DZ_MOVING || g.state == DZ_JUMPING),
                        uint16_t(g.step), uint32_t(g.zf)};
  g.last_status = *out;
  unlock();
  return 0;
}

int img_dzoom_get_adv_status(dzoom_adv_status_t* out) {
  if (out == nullptr || g.state < DZ_IDLE) return -1;
  if (dzoom_wait_jump_() != 0) {
    printk("img_dzoom_get_adv_status() Cannot wait dzoom state %d leave JUMPING after 10 VSYNC.", int(g.state));
    return -1;
  }
  lock();
  uint32_t w, h, hb, vb;
  first_window(w, h, hb, vb);
  const int32_t half_w = int32_t((w / 2) * hb), half_h = int32_t((h / 2) * vb);
  out->st =
      dzoom_status_t{uint8_t(g.step != g.ref_step), uint8_t(g.state == DZ_MOVING), uint16_t(g.step), uint32_t(g.zf)};
  // The inverse of pan_of: 62914560 over a half width of 960 gives back 65536, a request of 1.0.
  // An empty window reports 0 instead of dividing by 0.
  out->pan_x = half_w != 0 ? g.pan_x / half_w : 0;
  out->pan_y = half_h != 0 ? g.pan_y / half_h : 0;
  unlock();
  return 0;
}

void img_dzoom_calc_shift(uint64_t zf, uint32_t w, uint32_t h, int32_t pan_x, int32_t pan_y, int32_t target_x,
                          int32_t target_y, int32_t frames, int32_t* dx, int32_t* dy) {
  // The slightly smaller factor makes the visible part larger and so stops the pan short of the
  // real edge. At factor 2.0 it becomes 129000, and of 1920 pixels 975 count as visible instead of
  // 960.
  uint64_t zx = (zf * kShiftShrink) >> 16;
  if (zx < kOne) zx = kOne;
  const int64_t vw = int64_t((uint64_t(w) << 16) / zx), vh = int64_t((uint64_t(h) << 16) / zx);
  int64_t sx = 0, sy = 0;
  // Each frame takes the remaining distance over the remaining frames, so rounding losses are made
  // up by the last frame. With no frames left there is no shift.
  if (frames != 0) {
    sx = (int64_t(target_x) - pan_x) / frames;
    sy = (int64_t(target_y) - pan_y) / frames;
  }
  auto limit = [](int64_t s, int32_t pan, int32_t target, uint32_t full, int64_t visible) {
    const int64_t lim = int64_t(full) << 15;
    if (target > pan) {
      // The window edge on the side the pan moves towards, in 16.16. With 1920 pixels, 975 visible
      // and pan 0, it can move 472.5 pixels before it meets the limit, and a larger shift is cut
      // to that.
      const int64_t e = pan + (visible << 15);
      if (e + s > lim) s = lim - e;
    } else {
      const int64_t e = pan - (visible << 15);
      if (e + s < -lim) s = -lim - e;
    }
    return s;
  };
  *dx = int32_t(limit(sx, pan_x, target_x, w, vw));
  *dy = int32_t(limit(sy, pan_y, target_y, h, vh));
}

int img_dzoom_set_window(uint32_t mode) {
  uint64_t zf = g.zf;
  int32_t px = g.pan_x, py = g.pan_y;
  // Mode 0 adds the stabiliser's factor and offsets; other modes send the plain zoom and pan.
  if (mode == 0) {
    eis_status es{};
    if (dzoom_eis_(EIS_CMD_GET_STATUS, uintptr_t(&es), 0) == 0 && es.factor != 0) {
      // The factors multiply: 2.0 with a stabiliser factor of 1.25 gives 2.5. The factor used is
      // remembered for the test in img_dzoom_jump_step.
      zf = (zf * es.factor) >> 16;
      g.eis_zf = es.factor;
    }
    int32_t off[4] = {};
    if (dzoom_eis_(EIS_CMD_GET_OFFSETS, uintptr_t(off), 0) == 0) {
      // Added to the local copies only, so the offsets do not pile up in the stored pan from frame
      // to frame.
      px += off[0];
      py += off[1];
    }
  }
  dz_window_t w{mode, uint32_t(zf), uint32_t(zf), px, py, {0, 0, 0}};
  if (g.hrz_active && g.ratio_x != 0 && g.ratio_y != 0) {
    // The level's ratio is taken out of the factor: 3.0 at a ratio of 1.5 leaves 2.0. The test
    // above keeps a ratio of 0 from being a divisor.
    w.zoom_x = uint32_t((zf << 16) / g.ratio_x);
    w.zoom_y = uint32_t((zf << 16) / g.ratio_y);
  }
  return QMV_sensor_img_cmd(IS2_SET_ZOOM_FACTOR, 0, mw_arg_of(&w));
}

int img_dzoom_pause_eis(void) {
  // The freeze is set even when the stabiliser is disabled; dzoom_resume_eis_ likewise lifts it in
  // every case.
  dzoom_eis_(EIS_CMD_FREEZE, 1, 0);
  eis_status es{};
  if (dzoom_eis_(EIS_CMD_GET_STATUS, uintptr_t(&es), 0) != 0 || es.enabled == 0) return 0;
  dzoom_eis_(EIS_CMD_SET_ACTIVE, 0, 0);
  if (es.valid) {
    dzoom_eis_(EIS_CMD_SET_VALID, 0, 0);
    // The second value records that the stabiliser was valid before the pause, and the resume sets
    // it valid again only then.
    dzoom_eis_(EIS_CMD_SET_PENDING, 1, 1);
  } else {
    uint32_t a = 0, b = 0;
    dzoom_eis_(EIS_CMD_GET_PENDING, uintptr_t(&a), uintptr_t(&b));
    // The stabiliser is no longer valid, perhaps because of an earlier pause, so the recorded
    // value is kept. Writing 0 here would make a second request during a move lose it.
    dzoom_eis_(EIS_CMD_SET_PENDING, 1, b);
  }
  if (es.mode == 1) dzoom_eis_(EIS_CMD_SEND_DIS, 0, 0);
  return 0;
}

void dzoom_resume_eis_(void) {
  eis_status es{};
  if (dzoom_eis_(EIS_CMD_GET_STATUS, uintptr_t(&es), 0) == 0 && es.enabled != 0) {
    if (es.mode == 2) dzoom_eis_(EIS_CMD_MOTION_RUN, 0, 0);
    uint32_t a = 0, b = 0;
    // Read before the pending pair is cleared below, since b decides whether the stabiliser
    // becomes valid again.
    dzoom_eis_(EIS_CMD_GET_PENDING, uintptr_t(&a), uintptr_t(&b));
    dzoom_eis_(EIS_CMD_SET_ACTIVE, 1, 0);
    if (b != 0) dzoom_eis_(EIS_CMD_SET_VALID, 1, 0);
    dzoom_eis_(EIS_CMD_SET_PENDING, 0, 0);
  }
  dzoom_eis_(EIS_CMD_FREEZE, 0, 0);
}

int img_dzoom_process(void) {
  lock();
  // On a top field the whole step is skipped, the resume countdown included.
  if (dzoom_aaa_flag_() == int(kFieldTop)) {
    unlock();
    return 0;
  }
  // The countdown runs in frames at rest and in moving frames that took a
  // step; a jump's frame and a move's arrival frames do not count.
  bool counts = g.state == DZ_IDLE || g.state == DZ_NOT_REGISTERED;
  if (g.state == DZ_JUMPING)
    process_jump();
  else if (g.state == DZ_MOVING)
    counts = process_move();
  if (counts) count_down();
  unlock();
  return 0;
}

int img_dzoom_func(uint32_t code, mw_arg p1, mw_arg p2) {
  switch (code) {
    case MW_IA_DZ_PROCESS: return img_dzoom_process();
    case MW_IA_DZ_GET_INFO: {
      if (g.state < DZ_IDLE) {
        printk("get_info(): The dzoom table is not registered, yet.");
        return 0;
      }
      // The output pointer may come in either argument; the first one wins. The two status
      // requests below accept it the same way.
      const mw_arg out = p1 != 0 ? p1 : p2;
      if (out == 0) return -1;
      const uint32_t info[2] = {g.total, g.max_zf};
      std::memcpy(mw_ptr<void>(out), info, sizeof info);
      return 0;
    }
    case MW_IA_DZ_MOVE: return img_dzoom_move(mw_ptr<const dzoom_move_t>(p1));
    case MW_IA_DZ_ADV_MOVE: return adv_dzoom(mw_ptr<const dzoom_adv_move_t>(p1));
    case MW_IA_DZ_STOP: return img_dzoom_stop();
    case MW_IA_DZ_GET_STATUS: return img_dzoom_get_status(mw_ptr<dzoom_status_t>(p1 != 0 ? p1 : p2));
    case MW_IA_DZ_GET_ADV_STATUS: return img_dzoom_get_adv_status(mw_ptr<dzoom_adv_status_t>(p1 != 0 ? p1 : p2));
    case MW_IA_DZ_JUMP_STEP: return img_dzoom_jump_step(mw_ptr<const dzoom_jump_t>(p1));
    case MW_IA_DZ_SET_WINDOW: {
      // img_dzoom_set_window takes no lock itself because the frame step calls it with the mutex
      // held, so the command has to lock around it.
      lock();
      const int r = img_dzoom_set_window(uint32_t(p1) & 0xffu);
      unlock();
      return r;
    }
    case MW_IA_DZ_REG_TABLE: return REG_DZ_TABLE(mw_ptr<const dzoom_table_t>(p1));
    case MW_IA_DZ_VIN_CHANGED: return img_dzoom_vin_changed(uint32_t(p1), uint32_t(p2));
    case MW_IA_DZ_GET_HRZ_BUSY: {
      // The busy flag is both returned and, when a pointer is given, stored as 32 bits.
      const uint8_t busy = g.binning_pending != 0;
      if (p1 != 0) *mw_ptr<uint32_t>(p1) = busy;
      return busy;
    }
    case MW_IA_DZ_SET_HRZOOM: return img_dzoom_set_hrzoom(uint8_t(p1), uint8_t(p2));
    case MW_IA_DZ_GET_HRZOOM_RANGE:
      if (p1 == 0) return -1;
      lock();
      std::memcpy(mw_ptr<void>(p1), &g.range, sizeof g.range);
      unlock();
      return 0;
    case MW_IA_DZ_GET_HRZOOM_IDX: return img_dzoom_get_hrzoom_idx(mw_ptr<uint8_t>(p1));
    case MW_IA_DZ_SET_REPEAT_FRAME:
      // With repeating disabled the request is refused; otherwise the count as stored in 8 bits is
      // returned.
      if (!g.repeat_enable) return -1;
      g.repeat_count = uint8_t(p1);
      g.repeat_value = uint8_t(p2);
      return g.repeat_count;
    case MW_IA_DZ_GET_REPEAT_FRAME: return g.repeat_enable ? g.repeat_count : 0;
    // An unknown code is not reported as an error: it returns 0 like a command that succeeded.
    default: dly_tsk(0); return 0;
  }
}

// Filled by position, so the functions must stay in the field order of MW_MODULE.
const MW_MODULE img_dzoom_module = {img_dzoom_init,      img_dzoom_enable, img_dzoom_disable, img_dzoom_set_param,
                                    img_dzoom_get_param, img_dzoom_func,   img_dzoom_status};

// Unlike img_dzoom_init it sets no start values and creates no mutex, and it also drops the frame
// hooks, so they must be registered again.
void img_dzoom_reset(void) {
  std::memset(&g, 0, sizeof g);
  g_arrival = 0;
  g_frames = nullptr;
}
