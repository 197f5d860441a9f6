// The VDSP monitor (see frmon.h): the grid of the DSP's video interrupts.
#include <cstring>

#include "src/audio/enc/ain_sync.h"
#include "src/base/printk.h"
#include "src/drivers/video/vin.h"
#include "src/mw/system/frmon.h"
#include "src/mw/system/frmon_time.h"
#include "src/mw/system/mw_monitor.h"

namespace {

constexpr mon_kind kKind = {"TSRA_FRMON_VDSP", "frmon vdsp", "Framerate monitor (VDSP)", 35, 2048};
constexpr uint32_t kRetryMs = 17;  // after a failed VDSP wait
constexpr uint16_t kNeverReport = 0xffff;
constexpr uint8_t kModeRestart = 11;  // the video-input mode whose every VDSP restarts the grid

mon_record g_mon;

frmon_vdsp_state* st() { return mon_state<frmon_vdsp_state>(&g_mon); }

void defaults(mon_record*) {
  frmon_vdsp_state* s = st();
  std::memset(s, 0, sizeof *s);
  s->multiplier = 1;
  s->tick_clock = FRMON_TICK_CLOCK_DEFAULT;
  s->period = 4294967295.0;
  s->late_tol = 200;
  s->bias_tol = 101;
  s->late_thr = s->prev_late_thr = s->bias_thr = 0xffffffffu;
  s->wait_ms = 1000;
  s->valid_delay = 3000;
  s->validated = 1;
  s->rate = 180000;
  s->scale = 6006;
  s->vin_mode = 0xff;
}

// Period and thresholds from the frame time, the multiplier and the tick
// clock.
void recompute() {
  frmon_vdsp_state* s = st();
  s->tick_clock = frmon_tick_clock();
  double frame = s->rate != 0 ? static_cast<double>(s->scale) / static_cast<double>(s->rate) : 0.0;
  if (s->halving != 0) frame /= 2.0;
  s->period = frame * s->multiplier * s->tick_clock;
  s->late_thr = static_cast<uint32_t>(s->late_tol * s->period / 100.0);
  s->bias_thr = static_cast<uint32_t>(s->bias_tol * s->period / 100.0);
}

int validate() {
  frmon_vdsp_state* s = st();
  if (frmon_tick_clock() != s->tick_clock) recompute();
  const int r = mon_set_valid(&g_mon);
  s->last_tick = 0;
  s->expected = 0;
  return r;
}

// The audio input's synchronisation notifier: event 1 stops the watch,
// event 2 starts it again.
void notify_invalidate() { mon_clear_valid(&g_mon); }
void notify_validate() { validate(); }
const ain_sync_notifier kNotifier = {notify_invalidate, 1, notify_validate, 1};

// A new multiplier: the period it gives is taken at the next pass; until
// an interval matches it better than the old one, the old stays in use.
void set_multiplier(uint32_t value) {
  frmon_vdsp_state* s = st();
  // A VDSP every 0 frames means one every frame (the recorder's encode
  // option byte is 0 until it is set).
  const uint8_t m = static_cast<uint8_t>(value != 0 ? value : 1);
  if (m == s->multiplier) return;
  s->rate_changed = 1;
  s->recompute = 1;
  s->multiplier = m;
  s->prev_period = s->period;
  s->prev_late_thr = s->late_thr;
}

void task(VP_INT) {
  mon_task_start(&g_mon);
  frmon_vdsp_state* s = st();
  for (;;) {
    if (mon_wait_enabled(&g_mon) != 0) continue;
    const frmon_timebase* tb = frmon_timebase_in_use();
    if (tb->wait_vdsp(static_cast<int32_t>(s->wait_ms)) != 0) {
      // The DSP runs no VDSP, or none came: try again a little later.
      dly_tsk(kRetryMs);
      continue;
    }
    const uint32_t t = tb->tick();
    const uint32_t now = tb->now_ms();
    if (s->recompute != 0) {
      s->recompute = 0;
      recompute();
    }
    if (s->last_tick == 0 || t == 0 || (s->vin_mode == kModeRestart && s->mode11 == 0)) {
      // The first sample: the grid starts here.
      s->expected = t;
      s->last_tick = t;
      s->resync_ms = now;
      if (s->valid_delay != kNeverReport) s->validated = 0;
      continue;
    }
    if (s->validated == 0 && now - s->resync_ms > s->valid_delay) {
      printk("FRMON_VDSP: %dms past validating Vdsp monitor.", static_cast<int>(now - s->resync_ms));
      s->validated = 1;
    }
    const uint64_t x = frmon_extend(s->last_tick, t);
    const int32_t d =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(x) - static_cast<int64_t>(s->expected)));
    const int64_t interval = static_cast<int64_t>(x - s->last_tick);
    double period = s->period;
    uint32_t late = s->late_thr;
    if (s->rate_changed != 0) {
      const double to_old = interval > s->prev_period ? interval - s->prev_period : s->prev_period - interval;
      const double to_new = interval > s->period ? interval - s->period : s->period - interval;
      if (to_old < to_new) {
        period = s->prev_period;
        late = s->prev_late_thr;
      } else {
        s->rate_changed = 0;
      }
    }
    const uint32_t magnitude = d < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(d)) : static_cast<uint32_t>(d);
    if (magnitude <= late) {
      s->expected += period;
      s->last_tick = x;
      continue;
    }
    const double clock = s->tick_clock;
    if (d >= 0) {
      mon_cb_call(&g_mon, MON_EV_VDSP_LATE);
      printk("TSRA_FRMON_VDSP: Dropped %d frame(s) in %dms, theoretic frate: %ffrm/sec.", s->late_tol / 100 - 1,
             static_cast<int>(now - s->resync_ms), clock / period);
      const long long off = static_cast<long long>(interval - static_cast<int64_t>(period));
      const double ms = (interval - period) * 1000.0 / clock;
      if (interval < static_cast<int64_t>(s->bias_thr)) {
        printk("TSRA_FRMON_VDSP: Latest VDSP was BIASED for %lldticks , which is %fms.", off, ms);
      } else {
        printk("TSRA_FRMON_VDSP: Latest VDSP was %lldticks late, which is %fms.", off, ms);
      }
    } else {
      mon_cb_call(&g_mon, MON_EV_VDSP_EARLY);
      printk("TSRA_FRMON_VDSP: Frames arrived earlier than expected, theoretic frate: %ffrm/sec.", clock / period);
      printk("TSRA_FRMON_VDSP: Latest VDSP was %lldticks early, which is %fms.",
             static_cast<long long>(static_cast<int64_t>(period) - interval), (period - interval) * 1000.0 / clock);
    }
    s->expected = static_cast<double>(x);
    s->resync_ms = now;
    s->last_tick = x;
  }
}

int param_set(uint32_t id, uint32_t value) {
  frmon_vdsp_state* s = st();
  switch (id) {
    case FRMON_PARAM_TOLERANCE:
      s->late_tol = static_cast<uint16_t>(value);
      recompute();
      return 0;
    case FRMON_PARAM_WAIT: s->wait_ms = value; return 0;
    case FRMON_PARAM_BIAS:
      s->bias_tol = static_cast<uint16_t>(value);
      recompute();
      return 0;
    case FRMON_PARAM_VALIDATION: s->valid_delay = static_cast<uint16_t>(value); return 0;
    case FRMON_PARAM_MODE11: s->mode11 = static_cast<uint8_t>(value); return 0;
    default: printk("TSRA_FRMON_VDSP didn't have parameter 0x%x", static_cast<unsigned>(id)); return -1;
  }
}

int param_get(uint32_t id, uint32_t* out) {
  frmon_vdsp_state* s = st();
  uint32_t v = 0;
  switch (id) {
    case FRMON_PARAM_TOLERANCE: v = s->late_tol; break;
    case FRMON_PARAM_WAIT: v = s->wait_ms; break;
    case FRMON_PARAM_BIAS: v = s->bias_tol; break;
    default: printk("TSRA_FRMON_VDSP didn't have parameter %d", static_cast<int>(id)); return -1;
  }
  if (out != nullptr) *out = v;
  return 0;
}

int init() {
  if (mon_init(&g_mon, &kKind, sizeof(frmon_vdsp_state)) != 0) return -1;
  ain_sync_ops.register_notifier(&kNotifier);
  return 0;
}

int command(uint32_t code, mw_arg handle, mw_arg param) {
  int r = 0;
  if (mon_common_cmd(&g_mon, code, handle, param, &r, defaults, task) == 0) return r;
  frmon_vdsp_state* s = st();
  switch (code) {
    case MON_CMD_SET_PARAM: {
      const mw_arg* p = mw_ptr<const mw_arg>(param);
      return p != nullptr ? param_set(static_cast<uint32_t>(p[0]), static_cast<uint32_t>(p[1])) : -1;
    }
    case MON_CMD_GET_PARAM: {
      const mw_arg* p = mw_ptr<const mw_arg>(param);
      return p != nullptr ? param_get(static_cast<uint32_t>(p[0]), mw_ptr<uint32_t>(p[1])) : -1;
    }
    case MON_CMD_VALIDATE: return validate();
    case MON_CMD_INVALIDATE: return mon_clear_valid(&g_mon);
    case FRMON_CMD_FRAME_RATE: {
      const uint32_t* p = mw_ptr<const uint32_t>(param);
      if (p == nullptr) return -1;
      s->halving = static_cast<uint8_t>(p[0]);
      s->scale = p[1];
      s->rate = p[2];
      recompute();
      return 0;
    }
    case FRMON_CMD_MULTIPLIER: set_multiplier(static_cast<uint32_t>(param)); return 0;
    case FRMON_CMD_VIN_MODE: s->vin_mode = static_cast<uint8_t>(param); return 0;
    default: printk("TSRA_FRMON_VDSP: unknown monitor command %x", static_cast<unsigned>(code)); return -1;
  }
}

int nothing() { return 0; }
int nothing3(mw_arg, mw_arg, mw_arg) { return 0; }
int nothing_status(void*) { return 0; }

}  // namespace

const MW_MODULE frmon_vdsp_module = {init, nothing, nothing, nothing3, nothing3, command, nothing_status};

const frmon_vdsp_state* frmon_vdsp() { return g_mon.context != nullptr ? st() : nullptr; }
