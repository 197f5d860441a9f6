// The exposure module and the slow-shutter sequencer (see ia2_exp.h).
#include "src/img/aaa/ia2_exp.h"

#include <initializer_list>

#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/adj_still.h"
#include "src/img/aaa/ae_program.h"
#include "src/img/aaa/img_stat.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

extern "C" {
// Applies exposure requests so that shutter, gains and iris take effect together, and changes the
// sensor's frame rate when a shutter needs longer frames. ia2_exp_request queues a request as
// countdowns, and its two tick modes write each value when its countdown reaches 0. A request that
// needs another slow-shutter index goes to ia2_ss_request instead, and ia2_ss_run then carries out
// one step of the sensor's method per call. ia2_exp holds the exposures and the index in force,
// ia2_latency the latencies, countdowns and current step.
ia2_exp_t ia2_exp;
// In the countdowns and in ss_step, -1 means idle; 0 already means that something is due.
ia2_latency_t ia2_latency = {2, 1, 1, 1, -1, -1, -1, -1, -1};
}

namespace {

constexpr uint32_t kSensorSlowShutter = 0x40001;
// Frame-time ratio by slow-shutter index: at 60 fps, index 1 gives 30 fps and index 2 gives 15
// fps.
const int32_t kRatio[3] = {1, 2, 4};
ia2_ss_hooks g_hooks;

void vlog(const char* what) {
  if (ia2_exp.verbose) printk("[IA2 EXP] %s", what);
}

// The four writers.
void write_shutter(int32_t v) { sensor_set_shutter(0, static_cast<uint32_t>(v)); }
void write_agc(int32_t v) { sensor_set_agc(static_cast<uint32_t>(v)); }
void write_iris(int32_t v) { lens_set_iris(static_cast<uint32_t>(v)); }
// The digital gain goes into the parameter store and not to a device, and keeps its low 16 bits.
void write_dgain(int32_t v) { img_store.gain.gain = static_cast<uint16_t>(v); }

// Covers the four countdowns only; a running slow-shutter sequence shows in ss_step and is tested
// separately.
bool idle() {
  const ia2_latency_t& l = ia2_latency;
  return l.cnt_s == -1 && l.cnt_a == -1 && l.cnt_i == -1 && l.cnt_d == -1;
}

void all_idle() { ia2_latency.cnt_s = ia2_latency.cnt_a = ia2_latency.cnt_i = ia2_latency.cnt_d = -1; }

// Starts the countdowns of a request (the module is idle).
void queue(const ia2_exp_req& r) {
  // Values with a longer latency have to be written earlier. With latencies of 2 for the shutter
  // and 1 for the gain, the longest is 2, so the countdowns become 0 and 1: the shutter goes out
  // on the first tick, the gain on the second, and both take effect on the same frame.
  ia2_latency_t& l = ia2_latency;
  const ia2_exp_req& c = ia2_exp.current;
  int32_t lmax = 0;
  // An unchanged value keeps its -1 and does not count towards the longest latency, so a gain
  // change alone is not held back by the slower shutter.
  auto set = [&lmax](int32_t& cnt, int32_t lat, bool changed) {
    if (!changed) return;
    cnt = lat;
    if (lat > lmax) lmax = lat;
  };
  set(l.cnt_s, l.lat_s, r.shutter != c.shutter);
  set(l.cnt_a, l.lat_a, r.agc != c.agc);
  set(l.cnt_i, l.lat_i, r.iris != c.iris);
  set(l.cnt_d, l.lat_d, r.dgain != c.dgain);
  if (idle()) return;  // nothing changed
  const int32_t ss = ia2_shutter_to_ss_index(r.shutter);
  if (ss != -1 && ss != ia2_exp.ss_index) {
    // The frame rate must change first: the sequencer writes the whole
    // exposure. Only an accepted sequence changes the index in force.
    if (ia2_ss_request(ss, &r) == 0 && ia2_ss_active()) {
      // The sequencer writes shutter and gains itself; countdowns left running would write them
      // again at the wrong moment.
      all_idle();
      ia2_exp.current = r;
      return;
    }
  }
  for (int32_t* cnt : {&l.cnt_s, &l.cnt_a, &l.cnt_i, &l.cnt_d})
    if (*cnt != -1) *cnt = lmax - *cnt;
  ia2_exp.current = r;
}

void tick(int32_t& cnt, void (*write)(int32_t), int32_t value) {
  // Zero writes and then drops to -1, so a value goes out once. A countdown of 1 passes one tick
  // and writes on the next.
  if (cnt == 0) write(value);
  if (cnt != -1) --cnt;
}

// The sensor's normalised video rate and shutter information.
uint16_t sensor_fps() {
  sensor_status st{};
  sensor_get_status(&st);
  return ae_normalise_fps(st.mode_fps);
}

// ---- Slow-shutter actions --------------------------------------------------

void freeze_sof(const char* line) {
  // Holds the start-of-frame timing at a fixed value while the sensor's frame length changes, then
  // waits for a sync before the caller goes on. The line passed in must take one number.
  const uint32_t t = g_hooks.frame_time ? g_hooks.frame_time() + 1 : 0;
  if (g_hooks.set_manual_vb) g_hooks.set_manual_vb(static_cast<int32_t>(t));
  if (g_hooks.wait_sync) g_hooks.wait_sync();
  printk(line, static_cast<int>(t));
}
void restore_sof(const char* line) {
  // -1 hands the timing back to automatic calculation. Each method that calls freeze_sof has to
  // reach this in a later step. A null line restores without logging.
  if (g_hooks.set_manual_vb) g_hooks.set_manual_vb(-1);
  if (line) printk("%s", line);
}
void wait_sync() {
  if (g_hooks.wait_sync) g_hooks.wait_sync();
}
void set_slow(const char* line) {
  const int32_t i = ia2_exp.ss_index_req;
  sensor_cmd(kSensorSlowShutter, static_cast<uintptr_t>(i), 0);
  printk(line, static_cast<int>(i), static_cast<int>(kRatio[i]));
}
void upsample(const char* line) {
  const int32_t i = ia2_exp.ss_index_req;
  // The index selects an entry of the three-element ratio table, so anything outside 0 to 2 is
  // dropped.
  if (i < 0 || i > 2) return;
  if (g_hooks.upsample) g_hooks.upsample(static_cast<uint32_t>(kRatio[i]));
  printk(line, static_cast<int>(kRatio[i]));
}
void set_shutter(const char* line) {
  write_shutter(ia2_exp.ss_target.shutter);
  printk(line, static_cast<int>(ia2_exp.ss_target.shutter));
}
void set_dgain(const char* line) {
  write_dgain(ia2_exp.ss_target.dgain);
  printk(line, static_cast<int>(ia2_exp.ss_target.dgain));
}
void set_agc(const char* line) {
  write_agc(ia2_exp.ss_target.agc);
  printk(line, static_cast<int>(ia2_exp.ss_target.agc));
}

// The field check of the interlace-aware methods: true to go on.
bool field_check(int32_t* inc, int32_t progressive_inc) {
  const uint32_t f = g_hooks.fields ? g_hooks.fields() : 0;
  // Bits 0-1 hold the field count, bits 2-3 the incoming field. 9 (binary 1001) is count 1 with
  // field 2 coming, so the sequence goes on; 5 (0101) is count 1 with field 1 coming, so the
  // increment becomes 0 and the same step is tried again on the next call. Without the hook the
  // value is 0, which means progressive.
  const uint32_t count = f & 3u, incoming = (f >> 2) & 3u;
  if (count == 0) {
    printk("[SS, 0] Progressive scan method, no special handle");
    *inc = progressive_inc;
    return true;
  }
  if (count == 1) {
    if (incoming != 2) {
      printk("[SS, 0] Field count is 1(TOP), Skip this field\n");
      *inc = 0;
      return false;
    }
    printk("[SS, 0] Field count is 1(TOP), incoming field is BOTTOM, cont");
  } else {
    if (incoming != 1) {
      printk("[SS, 0] Field count is 2(BOTTOM), Skip this field\n");
      *inc = 0;
      return false;
    }
    printk("[SS, 0] Field count is 2(BOTTOM), incoming field is TOP, cont");
  }
  *inc = 1;
  return true;
}

// One step of a method: done when the sequence ends.
void step_vbext(uint32_t method, int32_t step, bool* done, int32_t* inc) {
  *inc = 1;
  switch (step) {
    case 0:
      // On the wrong field the step returns before it has changed anything, so it can be repeated
      // whole.
      if (!field_check(inc, 1)) return;
      printk("[SS, 0] Slowshutter style: VB-ext");
      upsample("[SS, 0] VDSP upsample ratio = %d");
      freeze_sof("[SS, 0] set SOF manual-VB time = %d");
      set_slow("[SS, 0] Set sensor slowshutter with index %d(ratio=%d)");
      set_shutter("[SS, 0] Set shutter @ index %d");
      // The gain-first method sends the sensor gain together with the shutter; the other one sends
      // it a step later, after a sync.
      if (method == IA2_SS_VBEXT_GAIN_FIRST) set_agc("[SS, 0] Change sensor AGC = %d");
      break;
    case 1:
      set_dgain("[SS, 1] Set digital gain %d");
      if (method != IA2_SS_VBEXT_GAIN_FIRST) {
        wait_sync();
        set_agc("[SS, 1] Change sensor AGC = %d");
      }
      restore_sof("[SS, 1] Restore SOF automatic calculating");
      break;
    case 2:
      // A step of its own, so that completion is reported one call after the last write.
      printk("[SS, 2] SS operation done");
      *done = true;
      break;
    default: break;
  }
}

void step_own_timing(int32_t step, bool* done, int32_t* inc) {
  *inc = 1;
  switch (step) {
    case 0:
      printk("[SS, 0] Slowshutter style: VB-ext, OV14810");
      // Unlike the other methods, this one sets the shutter and the upsampling first and changes
      // the sensor's frame rate one step later, when the timing is already held.
      set_shutter("[SS, 0] Set shutter @ index %d");
      upsample("[SS, 0] VDSP upsample ratio = %d");
      freeze_sof("[SS, 0] set SOF manual-VB time = %d");
      break;
    case 1:
      set_slow("[SS, 1] Set sensor slowshutter with index %d(ratio=%d)");
      set_dgain("[SS, 1] Set digital gain %d");
      set_agc("[SS, 1] Change sensor AGC = %d");
      restore_sof("[SS, 1] Restore SOF automatic calculating");
      break;
    case 2:
      printk("[SS, 2] SS operation done");
      *done = true;
      break;
    default: break;
  }
}

void step_progressive(int32_t step, bool* done, int32_t* inc, bool s3d) {
  *inc = 1;
  switch (step) {
    case 0:
      printk(s3d ? "[SS, 0] Slowshutter style: VB-ext (S3D)" : "[SS, 0] Slowshutter style: VB-ext");
      freeze_sof("[SS, 0] set SOF manual-VB time = %d");
      set_slow("[SS, 0] Set sensor slowshutter with index %d(ratio=%d)");
      break;
    case 1:
      upsample("[SS, 1] VDSP upsample ratio = %d");
      // The sync wait puts the shutter write into the frame after the upsampling change; the gains
      // in the next step are split in the same way.
      wait_sync();
      set_shutter("[SS, 1] Set shutter @ index %d");
      break;
    case 2:
      set_dgain("[SS, 2] Set digital gain %d");
      wait_sync();
      set_agc("[SS, 2] Change sensor AGC = %d");
      restore_sof(s3d ? "[SS, 2] Restore SOF automatic calculating" : nullptr);
      break;
    case 3:
      printk("[SS, 3] SS operation done");
      *done = true;
      break;
    default: break;
  }
}

void step_repeat(int32_t step, bool* done, int32_t* inc) {
  *inc = 1;
  switch (step) {
    case 0:
      // A progressive picture advances by 2 and skips the empty step 1; an interlaced one advances
      // by 1 and lets that extra call pass.
      if (!field_check(inc, 2)) return;
      printk("[SS, 0] Slowshutter style: VB-ext");
      // Asks for the frame to be repeated before the rate changes in step 2.
      if (g_hooks.repeat_frame) g_hooks.repeat_frame();
      break;
    case 1: break;  // one frame passes
    case 2:
      upsample("[SS, 1] VDSP upsample ratio = %d");
      set_dgain("[SS, 1] Set digital gain %d");
      freeze_sof("[SS, 1] set SOF manual-VB time = %d");
      set_slow("[SS, 1] Set sensor slowshutter with index %d(ratio=%d)");
      set_shutter("[SS, 1] Set shutter @ index %d");
      break;
    case 3:
      wait_sync();
      set_agc("[SS, 2] Change sensor AGC = %d");
      restore_sof("[SS, 2] Restore SOF automatic calculating");
      break;
    case 4:
      printk("[SS, 3] SS operation done");
      *done = true;
      break;
    default: break;
  }
}

}  // namespace

extern "C" {

// The hooks are copied, so the caller's structure need not outlive the call. Null clears them all,
// and each use tests its hook first.
void ia2_ss_set_hooks(const ia2_ss_hooks* hooks) { g_hooks = hooks ? *hooks : ia2_ss_hooks{}; }

void ia2_exp_reset(void) {
  ia2_latency_t& l = ia2_latency;
  all_idle();
  l.ss_step = -1;
  ia2_exp.current = ia2_exp.pending = ia2_exp_req{};
  ia2_exp.has_pending = 0;
  sensor_agc_info agc{};
  sensor_shutter_info sh{};
  // The sensor latencies come from the driver and fall back to 1 when it gives no information. The
  // lock and the slow-shutter index in force are left as they are.
  l.lat_a = sensor_get_agc_info(&agc) == 0 ? agc.one : 1;
  l.lat_s = sensor_get_shutter_info(&sh) == 0 ? sh.w[11] : 1;
  l.lat_i = l.lat_d = 1;
  if (ia2_exp.verbose)
    printk("[IA2 EXP] Module RESET, latency of [A/S/I/D]=%d,%d,%d,%d", static_cast<int>(l.lat_a),
           static_cast<int>(l.lat_s), static_cast<int>(l.lat_i), static_cast<int>(l.lat_d));
}

void ia2_exp_set_verbose(uint32_t flag) { ia2_exp.verbose = flag; }
void ia2_exp_lock(uint32_t flag) { ia2_exp.locked = flag; }

int ia2_exp_get(uint32_t which, ia2_exp_req* out) {
  if (out == nullptr || which > 1) return -1;
  *out = which == 0 ? ia2_exp.current : ia2_exp.pending;
  return 0;
}

void ia2_exp_from_ae_info(ia2_exp_req* out, const ae_info* ae) {
  if (out == nullptr || ae == nullptr) return;
  *out = ia2_exp_req{ae->shutter_index, ae->agc_index, ae->iris_index, ae->dgain};
}

// A larger shutter index means a shorter exposure here. At 60 fps, an index from sh60 up fits the
// normal frame and gives 0, one from sh30 up to just below sh60 needs doubled frames and gives 1,
// and one below sh15 gives -1. The callers take -1 as "leave the frame rate alone". The fast rates
// from 100 fps on give 0 for any shutter.
int32_t ia2_shutter_to_ss_index(int32_t shutter) {
  sensor_shutter_info si{};
  if (sensor_get_shutter_info(&si) != 0) return -1;
  const int32_t sh60 = si.w[5], sh50 = si.w[6], sh30 = si.w[7], sh25 = si.w[8], sh15 = si.w[9], sh12 = si.w[12];
  switch (sensor_fps()) {
    case 30: return shutter >= sh30 ? 0 : shutter >= sh15 ? 1 : -1;
    case 25: return shutter >= sh25 ? 0 : shutter >= sh12 ? 1 : -1;
    case 60: return shutter >= sh60 ? 0 : shutter >= sh30 ? 1 : shutter >= sh15 ? 2 : -1;
    case 50: return shutter >= sh50 ? 0 : shutter >= sh25 ? 1 : shutter >= sh12 ? 2 : -1;
    case 100:
    case 120:
    case 200:
    case 240: return 0;
    default: return -1;
  }
}

int ia2_exp_request(uint32_t mode, const ia2_exp_req* r) {
  // The lock stops the tick modes too, so countdowns already running stand still until it is
  // released.
  if (ia2_exp.locked) {
    vlog("Exposure module already locked");
    return 0;
  }
  if (r != nullptr && ia2_exp.verbose)
    printk("[IA2 EXP] Request, mode=%d, [A/S/I/D]=%d,%d,%d,%d", static_cast<int>(mode), static_cast<int>(r->agc),
           static_cast<int>(r->shutter), static_cast<int>(r->iris), static_cast<int>(r->dgain));
  ia2_latency_t& l = ia2_latency;
  const ia2_exp_req& c = ia2_exp.current;
  switch (mode) {
    case IA2_EXP_QUEUE:
      if (r == nullptr) return 0;
      if (!idle()) {
        // Written after the window: the newest request replaces an older one.
        ia2_exp.pending = *r;
        ia2_exp.has_pending = 1;
        return 0;
      }
      ia2_exp.has_pending = 0;
      queue(*r);
      return 0;
    // The digital gain has a tick of its own, separate from the sensor and lens values, and both
    // tick modes have to be called once per frame for the countdowns to stay aligned.
    case IA2_EXP_TICK_BEFORE: tick(l.cnt_d, write_dgain, c.dgain); return 0;
    case IA2_EXP_TICK_AFTER:
      tick(l.cnt_s, write_shutter, c.shutter);
      tick(l.cnt_a, write_agc, c.agc);
      tick(l.cnt_i, write_iris, c.iris);
      // Tested after the three ticks, so a waiting request starts in the frame that wrote the last
      // value, and its own first write comes with the following ticks. It also waits for a running
      // sequence, which writes an exposure of its own.
      if (idle() && ia2_exp.has_pending && l.ss_step == -1) {
        ia2_exp.has_pending = 0;
        queue(ia2_exp.pending);
      }
      return 0;
    case IA2_EXP_APPLY: {
      if (r == nullptr) return 0;
      // Drops countdowns in progress, so that no older value is written after the direct ones
      // below.
      all_idle();
      ia2_exp.current = ia2_exp.pending = *r;
      ia2_exp.has_pending = 0;
      const int32_t ss = ia2_shutter_to_ss_index(r->shutter);
      if (ss == -1) {
        printk("[SS, direct] shutter_index %d doesn't support SS", static_cast<int>(r->shutter));
      } else {
        printk("[SS, direct] SS request with index %d", static_cast<int>(ss));
        sensor_ss_info si{};
        if (sensor_get_ss_info(&si) != 0) {
          printk("[SS] Sensor driver didn't implement slow shutter support");
        } else if (static_cast<int32_t>(si.b) < ss) {
          printk("[SS] Slow shutter ratio excedes sensor capability: %d, %d", static_cast<int>(ss),
                 static_cast<int>(si.b));
        } else {
          sensor_cmd(kSensorSlowShutter, static_cast<uintptr_t>(ss), 0);
          if (g_hooks.upsample) g_hooks.upsample(static_cast<uint32_t>(kRatio[ss]));
          printk("[SS, direct] Set sensor slowshutter with index %d(ratio=%d)", static_cast<int>(ss),
                 static_cast<int>(kRatio[ss]));
          printk("[SS, direct] VDSP upsample ratio = %d", static_cast<int>(kRatio[ss]));
          ia2_exp.ss_index = ia2_exp.ss_index_req = ss;
        }
      }
      // Reached whether or not the frame rate could be changed, so the exposure is written in
      // either case.
      write_dgain(r->dgain);
      write_shutter(r->shutter);
      write_agc(r->agc);
      write_iris(r->iris);
      return 0;
    }
    default: printk("[IA2 EXP] mode:%d is not supported", static_cast<int>(mode)); return 0;
  }
}

// Accepts or refuses a frame-rate change but carries out none of it: an accepted one sets ss_step
// to 0, and ia2_ss_run does the work. Returns -1 without driver support, for an index out of range
// or while a sequence is running.
int ia2_ss_request(int32_t index, const ia2_exp_req* request) {
  printk("[SS] SS request with index %d", static_cast<int>(index));
  sensor_ss_info si{};
  if (sensor_get_ss_info(&si) != 0) {
    printk("[SS] Sensor driver didn't implement slow shutter support");
    return -1;
  }
  if (index > static_cast<int32_t>(si.b) || index < 0) {
    printk("[SS] Slow shutter ratio excedes sensor capability: %d, %d", static_cast<int>(index),
           static_cast<int>(si.b));
    return -1;
  }
  ia2_exp.ss_method = si.a;
  if (ia2_latency.ss_step != -1) {
    printk("[SS] Slow shutter already in progress, no further request allowed");
    return -1;
  }
  // Success without a sequence: the caller still has to write the exposure itself, which queue
  // finds out through ia2_ss_active.
  if (index == ia2_exp.ss_index) {
    printk("[SS] Slow shutter ratio unchanged, request complete immediately");
    return 0;
  }
  ia2_exp.ss_index = ia2_exp.ss_index_req = index;
  // Without a request, the steps write the target of the previous sequence again.
  if (request) ia2_exp.ss_target = *request;
  ia2_latency.ss_step = 0;
  return 0;
}

int ia2_ss_active(void) { return ia2_latency.ss_step != -1 ? 1 : 0; }
void ia2_ss_off(void) { ia2_latency.ss_step = -1; }

void ia2_ss_run(void) {
  // A reference, so the changes below go straight into ia2_latency.
  int32_t& step = ia2_latency.ss_step;
  if (step == -1) return;
  bool done = false;
  int32_t inc = 1;
  const uint32_t m = ia2_exp.ss_method;
  switch (m) {
    case IA2_SS_VBEXT:
    case IA2_SS_VBEXT_GAIN_FIRST: step_vbext(m, step, &done, &inc); break;
    case IA2_SS_VBEXT_OWN_TIMING: step_own_timing(step, &done, &inc); break;
    case IA2_SS_VBEXT_REPEAT: step_repeat(step, &done, &inc); break;
    case 0x10003:
    case 0x10004:
    case 0x10005: step_progressive(step, &done, &inc, false); break;
    case IA2_SS_VBEXT_S3D: step_progressive(step, &done, &inc, true); break;
    default:
      printk("Unsupported slowshutter implementation method");
      step = -1;
      return;
  }
  if (!done) {
    // The increment is normally 1; 0 repeats the step while the wrong field is coming, and 2 skips
    // the pause of the repeat method.
    step += inc;
    return;
  }
  printk("[SS] operation completed");
  step = -1;
  sensor_status st{};
  // The status is read after the last step, so the lens gets the frame rate that now applies.
  sensor_get_status(&st);
  const uint32_t fps = st.fps_code & 0xffu;
  lens_set_vsync_fps(fps);
  printk("[SS] set lens vsync fps:%d", static_cast<int>(fps));
}

// Brings the still's statistics into the 3A and refreshes the adjust parameters from them. The raw
// description is checked for null and logged; the statistics themselves come from the sensor
// command.
int ia2_raw_aaa_postproc(const ia2_raw_desc* raw, uint8_t* still_busy) {
  if (raw == nullptr) return -1;
  printk("postproc for raw_aaa: src_raw_addr:0x%x pitch:%d, height:%d", static_cast<unsigned>(raw->src_raw_addr),
         static_cast<int>(raw->pitch), static_cast<int>(raw->height));
  // Static, so the buffer stays valid after the return; a second call overwrites it.
  alignas(32) static uint8_t s_cfa[IMG_DSP_CFA_STAT_SIZE];
  if (QMV_sensor_img_cmd(IS2_GET_STILL_CFA_STAT, mw_arg_of(s_cfa), 0) != 0) return -1;
  aaa_stat_set_sources(s_cfa, img_dsp_newest_rgb_stat());
  if (img_awb_stat_convert(0) == 0) {
    const uint32_t n = uint32_t(aaa_stat.awb_cols) * aaa_stat.awb_rows;
    // Guards against an empty or oversized tile grid. In that case, or when the conversion fails,
    // the tile statistics are not passed on, but the refresh below still runs.
    if (n != 0 && n <= AAA_AWB_TILES_MAX)
      img_put_awb_tile_stat(aaa_stat.awb_rows, aaa_stat.awb_cols, &aaa_stat.awb[0][0]);
  }
  return adj_raw_aaa_refresh(still_busy);
}

}  // extern "C"
