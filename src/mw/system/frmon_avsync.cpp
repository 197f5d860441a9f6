// The A/V sync monitor (see frmon.h): encoded video frames against the time
// that passed, corrected on the audio side.
#include <cstring>

#include "src/audio/enc/ain_sync.h"
#include "src/base/printk.h"
#include "src/mw/system/frmon.h"
#include "src/mw/system/frmon_time.h"
#include "src/mw/system/mw_monitor.h"

namespace {

constexpr mon_kind kKind = {"TSRA_FRMON_AVSYNC", "frmon avsync", "Framerate monitor (AVSYNC)", 34, 2048};
constexpr uint32_t kStartFrames = 15;  // frames after the validation before the watch starts
enum : uint8_t { kIdle = 0, kRunning = 1, kStopping = 2, kValidated = 3 };

mon_record g_mon;
const ain_sync_ops_t* g_audio = &ain_sync_ops;

frmon_avsync_state* st() { return mon_state<frmon_avsync_state>(&g_mon); }

// The VDSP period in ticks from the frame time and the tick clock.
void recompute() {
  frmon_avsync_state* s = st();
  s->tick_clock = frmon_tick_clock();
  double frame = s->rate != 0 ? static_cast<double>(s->scale) / static_cast<double>(s->rate) : 0.0;
  if (s->halving != 0) frame /= 2.0;
  s->period = frame * s->tick_clock;
  if (s->double_period != 0) s->period *= 2.0;
}

void defaults(mon_record*) {
  frmon_avsync_state* s = st();
  std::memset(s, 0, sizeof *s);
  s->multiplier = 1;
  s->tick_clock = FRMON_TICK_CLOCK_DEFAULT;
  s->wait_ms = 1000;
  s->interval_ms = 4000;
  s->tolerance_ms = 150;
  s->rate = 180000;
  s->scale = 6006;
  s->sync_tick = ~0ull;
  s->check_frames = s->resync_frames = 0xffffffffu;
  s->sample_rate = 48000;
  s->start_tick = ~0ull;
  s->dropped = s->added = 0xffffffffu;
  s->prev_frames = s->periodic_frames = 0xffffffffu;
  // The period of the default frame rate until the recorder tells its own.
  recompute();
}

// The audio input's samples per check interval (its rate word R).
uint32_t interval_samples(const frmon_avsync_state* s) {
  return static_cast<uint32_t>(uint64_t(g_audio->rate()) * 8u * s->interval_ms / 1024000u);
}

int validate(const uint32_t* ab) {
  frmon_avsync_state* s = st();
  s->phase = kValidated;
  s->frame_offset = ab != nullptr && ab[1] != 0 ? static_cast<uint32_t>(uint64_t(ab[0]) * s->rate / ab[1]) : 0;
  s->last_tick = 0;
  s->prev_frames = 0xffffffffu;
  s->tolerance_ticks = static_cast<uint32_t>(uint64_t(s->tick_clock) * s->tolerance_ms / 1000u);
  s->audio_threshold = 2u * interval_samples(s);
  s->interval_frames = s->scale != 0 ? static_cast<uint32_t>(uint64_t(s->rate) * s->interval_ms / s->scale / 1000u) : 0;
  s->frames_per_periodic = s->scale != 0 ? s->rate / s->scale : 0;
  s->repeat = 0;
  return mon_set_valid(&g_mon);
}

// One comparison of the encoded frames with the ticks (the task's pass,
// and at once when the recording stops).
void check() {
  frmon_avsync_state* s = st();
  const frmon_timebase* tb = frmon_timebase_in_use();
  const uint32_t t = tb->tick();
  uint32_t n = tb->frames();
  if (s->frame_offset != 0) {
    const uint64_t o = s->frame_offset, d = uint64_t(s->scale) + o;
    n = static_cast<uint32_t>((uint64_t(n) * o + d / 3u) / d);
  }
  if (s->last_tick == 0) {
    // The watch starts once more than 15 frames came after the validation.
    if (s->prev_frames >= n) {
      s->prev_frames = n;
      return;
    }
    if (n - s->prev_frames <= kStartFrames) return;
    s->periodic_frames = s->check_frames = s->resync_frames = n;
    s->start_frames = n;
    s->sync_tick = s->start_tick = s->last_tick = t;
    s->dropped = s->added = 0;
    s->phase = kRunning;
    return;
  }
  const uint64_t x = frmon_extend(s->last_tick, t);
  if (s->phase == kStopping) {
    printk("TSRA_FRMON_AVSYNC: Stop recording. encoding frate: %ffrm/sec", s->tick_clock / s->period);
    printk("total encoded frm: %dfrm, expected encoded frm: %ffrm", static_cast<int>(n - s->start_frames),
           static_cast<double>(x - s->start_tick) / s->period);
    printk("dropped audio smp: %d, upsample audio smp: %d, smp freq: %dsmp/sec", static_cast<int>(s->dropped),
           static_cast<int>(s->added), static_cast<int>(s->sample_rate));
    s->phase = kIdle;
    s->repeat = 0;
    return;
  }
  if (s->phase != kRunning) return;
  if (n - s->periodic_frames >= s->frames_per_periodic) s->periodic_frames = n;
  // The recorder repeats no video frames: every correction is the audio's,
  // so nothing is left to repeat.
  const uint32_t pending_repeat = s->repeat;
  if (n - s->check_frames >= s->interval_frames) {
    const uint64_t e = s->sync_tick + static_cast<uint64_t>((n - s->resync_frames - pending_repeat) * s->period);
    const int64_t d = static_cast<int64_t>(x - e);
    const uint64_t magnitude = d < 0 ? static_cast<uint64_t>(-d) : static_cast<uint64_t>(d);
    if (magnitude <= s->tolerance_ticks) {
      s->check_frames = n;
    } else {
      mon_cb_call(&g_mon, MON_EV_AV_OFFSYNC);
      if (d > 0) {
        const int64_t samples = d * static_cast<int64_t>(s->sample_rate) / static_cast<int64_t>(s->tick_clock);
        printk("TSRA_FRMON_AVSYNC: Audio / Video OFFSYNC (Video is late),");
        g_audio->drop(static_cast<uint32_t>(samples));
        printk("TSRA_FRMON_AVSYNC: Audio drops %d samples.", static_cast<int>(samples));
        s->dropped += static_cast<uint32_t>(samples);
      } else {
        const int64_t samples = -d * static_cast<int64_t>(s->sample_rate) / static_cast<int64_t>(s->tick_clock);
        printk("TSRA_FRMON_AVSYNC: Audio / Video OFFSYNC (Video is early),");
        g_audio->add(static_cast<uint32_t>(samples));
        printk("TSRA_FRMON_AVSYNC: Audio upsamples %d samples.", static_cast<int>(samples));
        s->added += static_cast<uint32_t>(samples);
      }
      s->repeat = 0;
      s->sync_tick = x;
      s->resync_frames = n;
      s->check_frames = n;
    }
  }
  s->last_tick = x;
}

int invalidate() {
  frmon_avsync_state* s = st();
  const int r = mon_clear_valid(&g_mon);
  s->phase = kStopping;
  check();
  return r;
}

void task(VP_INT) {
  mon_task_start(&g_mon);
  frmon_avsync_state* s = st();
  for (;;) {
    if (mon_wait_enabled(&g_mon) != 0) continue;
    if (frmon_timebase_in_use()->wait_vdsp(static_cast<int32_t>(s->wait_ms)) != 0) {
      printk("TSRA_FRMON_AVSYNC: lost VDSP more than %d", static_cast<int>(s->wait_ms));
      continue;
    }
    check();
  }
}

int param_set(uint32_t id, uint32_t value) {
  frmon_avsync_state* s = st();
  switch (id) {
    case FRMON_PARAM_TOLERANCE: s->tolerance_ms = static_cast<uint16_t>(value); return 0;
    case FRMON_PARAM_WAIT: s->wait_ms = value; return 0;
    case FRMON_PARAM_INTERVAL: s->interval_ms = value; return 0;
    default: printk("TSRA_FRMON_AVSYNC didn't have parameter 0x%x", static_cast<unsigned>(id)); return -1;
  }
}

int param_get(uint32_t id, uint32_t* out) {
  frmon_avsync_state* s = st();
  uint32_t v = 0;
  switch (id) {
    case FRMON_PARAM_TOLERANCE: v = s->tolerance_ms; break;
    case FRMON_PARAM_WAIT: v = s->wait_ms; break;
    case FRMON_PARAM_INTERVAL: v = s->interval_ms; break;
    default: printk("TSRA_FRMON_AVSYNC didn't have parameter %d", static_cast<int>(id)); return -1;
  }
  if (out != nullptr) *out = v;
  return 0;
}

int init() { return mon_init(&g_mon, &kKind, sizeof(frmon_avsync_state)); }

int command(uint32_t code, mw_arg handle, mw_arg param) {
  int r = 0;
  if (mon_common_cmd(&g_mon, code, handle, param, &r, defaults, task) == 0) return r;
  frmon_avsync_state* s = st();
  switch (code) {
    case MON_CMD_SET_PARAM: {
      const mw_arg* p = mw_ptr<const mw_arg>(param);
      return p != nullptr ? param_set(static_cast<uint32_t>(p[0]), static_cast<uint32_t>(p[1])) : -1;
    }
    case MON_CMD_GET_PARAM: {
      const mw_arg* p = mw_ptr<const mw_arg>(param);
      return p != nullptr ? param_get(static_cast<uint32_t>(p[0]), mw_ptr<uint32_t>(p[1])) : -1;
    }
    case MON_CMD_VALIDATE: return validate(mw_ptr<const uint32_t>(param));
    case MON_CMD_INVALIDATE: return invalidate();
    case FRMON_CMD_FRAME_RATE: {
      const uint32_t* p = mw_ptr<const uint32_t>(param);
      if (p == nullptr) return -1;
      s->halving = static_cast<uint8_t>(p[0]);
      s->scale = p[1];
      s->rate = p[2];
      recompute();
      return 0;
    }
    case FRMON_CMD_MULTIPLIER: s->multiplier = static_cast<uint32_t>(param); return 0;
    case FRMON_CMD_SAMPLE_RATE: s->sample_rate = static_cast<uint32_t>(param); return 0;
    case FRMON_CMD_DOUBLE_PERIOD:
      s->double_period = static_cast<uint8_t>(param);
      recompute();
      return 0;
    default: printk("TSRA_FRMON_AVSYNC: unknown monitor command %x", static_cast<unsigned>(code)); return -1;
  }
}

int nothing() { return 0; }
int nothing3(mw_arg, mw_arg, mw_arg) { return 0; }
int nothing_status(void*) { return 0; }

}  // namespace

const MW_MODULE frmon_avsync_module = {init, nothing, nothing, nothing3, nothing3, command, nothing_status};

const frmon_avsync_state* frmon_avsync() { return g_mon.context != nullptr ? st() : nullptr; }

void frmon_set_audio_ops(const ain_sync_ops_t* ops) { g_audio = ops != nullptr ? ops : &ain_sync_ops; }
