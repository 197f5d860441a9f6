// Contrast auto focus: the framework (see the header).
#include "src/img/aaa/af_core.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/af_log.h"
#include "src/img/aaa/af_stat.h"
#include "src/img/aaa/img_ae_lv.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/manager/img_mode.h"
#include "src/img/sensor/img_sensor.h"

// The DSP filter layer's focus filter set-up (img_dsp.h, whose mode names
// are the pipeline's own).
int img_dsp_set_af_filter(const void* rec, uint8_t extra);
#include "kernel.h"
#include "src/mwcore/mw_registry.h"

// Runs auto focus once per frame and connects the mode steps to the lens, the sensor and the image
// modes. af_frame reads lens, sensor and request into the global records, settles the mode, calls
// that mode's step through af_mode_ops, and only then turns the requested target and speeds into
// driver calls. af_reset gives the records and function tables valid contents, and af_init reads
// the lens and sensor before it chooses parameters. The first frame after af_init also loads the
// focus filter.
static_assert(sizeof(af_request_rec) == AF_REQUEST_BYTES && AF_REQUEST_BYTES == IMG_ADJ_CFG_SIZE,
              "the AF request is the manager's 44-byte AF configuration");
static_assert(sizeof(af_zone_block) == AF_ZONE_BLOCK_BYTES, "the zone result is 644 bytes");

namespace {

// The zone result AF publishes to the image-control layer (the request
// is the manager's AF configuration record, img_store.aaa.adj_cfg).
af_zone_block g_zone_pub;
// Borrowed pointers, handed to af_stat at the start of af_frame. The buffers belong to the caller
// and must stay valid while a frame uses them.
const uint8_t* g_primary = nullptr;
const uint8_t* g_secondary = nullptr;

// The filter record as the DSP filter layer takes it: the two filters'
// blocks of 30 bytes (mode byte first), then the window counts of the
// first filter (60, 62), two words, those of the second (68, 70) and two
// words.
constexpr uint8_t kFilterDefault[AF_FILTER_BYTES] = {
    0x00, 0x01, 0x01, 0x01, 0xad, 0x00, 0xeb, 0x01, 0x0e, 0xff, 0x88, 0x01, 0x57, 0xff, 0x0a, 0x01, 0x41, 0xff, 0x06,
    0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0xbc, 0x00, 0xdc, 0x01, 0x15,
    0xff, 0x77, 0x01, 0x48, 0xff, 0x14, 0x01, 0x32, 0xff, 0x07, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0xa8, 0x00, 0x57, 0x00, 0x08, 0x00, 0x08, 0x00, 0x7b, 0x00, 0x84, 0x00,
};
// The four window-count fields of the filter record.
constexpr unsigned kCountFields[4] = {60, 62, 68, 70};

// Low byte first whatever the processor's order, and with no demand on alignment: 0x1234 is stored
// as 0x34, 0x12.
void put16(uint8_t* p, unsigned off, uint16_t v) {
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p, unsigned off) { return static_cast<uint16_t>(p[off] | p[off + 1] << 8); }

// The request's fields in the manager's 44-byte record, in their order.
constexpr unsigned kRequestWords = 8;
// Both directions of the conversion go through this table, so the order of the words is fixed in
// one place. i must be below kRequestWords.
uint16_t* request_word(af_request_rec& r, unsigned i) {
  uint16_t* const w[kRequestWords] = {&r.hook0_arg_video, &r.window_video,   &r.req_word,    &r.debug_magic,
                                      &r.hook0_arg_still, &r.zone_set_still, &r.param_still, &r.still_time_limit};
  return w[i];
}

// Record layout: enables in bytes 0 to 3, eight little-endian words in bytes 4 to 19, and the
// reserved bytes from 20 on.
void request_from(const uint8_t* rec, af_request_rec* out) {
  out->enables = load_le32(rec);
  for (unsigned i = 0; i < kRequestWords; ++i) *request_word(*out, i) = load_le16(rec + 4 + 2 * i);
  memcpy(out->reserved, rec + 4 + 2 * kRequestWords, sizeof out->reserved);
}

void request_to(const af_request_rec& in, uint8_t* rec) {
  // A copy, because request_word hands out writable pointers and the input is const.
  af_request_rec r = in;
  store_le32(rec, r.enables);
  for (unsigned i = 0; i < kRequestWords; ++i) store_le16(rec + 4 + 2 * i, *request_word(r, i));
  memcpy(rec + 4 + 2 * kRequestWords, r.reserved, sizeof r.reserved);
}

// The default parameter set (lens types other than 12 and 14).
void default_params(af_lens_ops_rec* ops) {
  af_param_rec& p = af_param;
  const uint16_t sd = af_lens.speed_default;
  const uint32_t unit = af_lens.focus_unit;
  p.set_id = 0x50000001u;
  p.luma_limit_monitor = 16;
  p.gain_limit_search = 64;
  p.reversals_full = 1;
  p.reversals_fine = 1;
  p.reversals_hold = 2;
  p.approach_dir = -1;
  // Mode 0 yields speed 0 in move_34, so with these defaults a turn does not move the lens back;
  // the 60 and 30 are not used there.
  p.move_peak34_full = p.move_peak34_fine = af_move{0, 60};
  p.move_peak34_hold = af_move{0, 30};
  // Mode 2 uses the fixed speed as it stands; mode 1 below takes its speed from af_speed_rule and
  // ignores the one in the pair.
  p.move_peak_full = p.move_peak_fine = p.move_peak_hold = af_move{2, 60};
  p.move_step_full = p.move_step_fine = p.move_step_hold = af_move{1, sd};
  p.range_num_fine = p.range_num_hold = 2;
  p.range_den_fine = p.range_den_hold = 3;
  // Distances scale with the lens's smallest step: a focus_unit of 4 gives a range_min of 96 and a
  // peak_far_limit of 128.
  p.range_min = 24 * unit;
  p.peak_far_limit = 32 * unit;
  af_stat.shift_a = af_stat.shift_b = af_stat.shift_c = af_stat.shift_d = 3;
  af_stat.map_num = 1;
  af_stat.map_den = 1;
  af_stat.map_off = 0;
  // Written into the four count fields of the filter record on the first frame, so it has to be
  // set before then.
  af_stat.window_count = af_sensor.sensor_type == 0x11 ? 4 : 8;
  af_ctrl.wobble_flag = 0;
  af_lens.track_switch_zoom = 10000;
  ops->range = af_hook_range;
  ops->caf_policy = af_hook_caf_policy;
  ops->still_policy = af_hook_still_policy;
  ops->spare = af_hook_none;
}

void read_lens(void) {
  LENS_INFO info{};
  if (lens_get_info(&info) == 0) {
    af_lens.lens_id = info.lens_id;
    af_lens.speed_default = info.focus_speed_max;
    af_lens.zoom_speed_default = info.zoom_speed_max;
    // Never 0, because af_round_unit divides by it and the searches use it as a step.
    af_lens.focus_unit = info.focus_ustep ? info.focus_ustep : 1;
    af_lens.zoom_max = static_cast<int32_t>(info.zoom_tele);
    af_lens.zoom_min = static_cast<int32_t>(info.zoom_wide);
    af_lens.track_hi = static_cast<int32_t>(info.focus_upend);
    af_lens.track_lo = static_cast<int32_t>(info.focus_inf);
  } else {
    // lens_id 0 makes af_lens_params_init install the empty mode functions, so without lens
    // information no mode step runs.
    af_lens.lens_id = 0;
    af_lens.focus_unit = 1;
  }
  memset(af_lens.calib, 0, sizeof af_lens.calib);
  af_lens.curve_count = lens_af_calib(af_lens.calib) == 0 ? af_lens.calib[0] : 0;
}

void read_sensor(void) {
  sensor_name_info name{};
  af_sensor.sensor_type = sensor_get_name(&name) == 0 ? name.id : 0;
  sensor_agc_info agc{};
  if (sensor_get_agc_info(&agc) == 0) {
    // The highest index: 100 steps give 99. Zero steps must not wrap around to 65535.
    af_sensor.agc_max = agc.steps ? static_cast<uint16_t>(agc.steps - 1) : 0;
    af_sensor.gain_unit = agc.per_double ? agc.per_double : 1;
  } else {
    af_sensor.gain_unit = 1;
  }
  sensor_status ss{};
  if (sensor_get_status(&ss) == 0) af_sensor.shutter_now = ss.shutter;
  sensor_shutter_info si{};
  if (sensor_get_shutter_info(&si) == 0) memcpy(af_sensor.shutter_info, si.w, sizeof af_sensor.shutter_info);
  uint8_t answer[64] = {};
  af_sensor.algo_word = QMV_img_algo_cmd(IMG_ALGO_DZ_GET_INFO, mw_arg_of(answer), 0) >= 0 ? get16(answer, 0) : 0;
}

// The shutter reference of a frame rate (0: none, settle always).
void update_settle(void) {
  const uint16_t* s = af_sensor.shutter_info;
  uint16_t ref = 0;
  switch (af_sensor.fps) {
    case 60:
    case 50: ref = s[4]; break;
    case 30:
    case 25: ref = s[5]; break;
    case 15:
    case 12: ref = s[6]; break;
    case 120:
    case 100:
    case 240:
    case 200: af_search.settle_frames = 0; return;
    default: af_search.settle_frames = 1; return;
  }
  af_search.settle_frames = af_sensor.shutter_now < ref ? 1 : 0;
}

// Follows the flash calibration: when its rounded scale changes, the exposure class and the window
// counts of the second filter record are derived again and loaded. A failed query leaves them as
// they are.
void update_flash(void) {
  uint8_t cal[IMG_FLASH_CAL_SIZE] = {};
  if (QMV_img_algo_cmd(MW_IA_GET_FLASH_CAL, mw_arg_of(cal), 0) < 0) return;
  af_sensor.flash_value = get16(cal, 0);
  // Rounds to the nearest multiple of 65536: 0x9000 gives 1 and 0x7000 gives 0.
  const uint32_t scale = (static_cast<uint32_t>(af_sensor.flash_value) + 0x8000u) >> 16;
  if (scale == af_sensor.flash_scale) return;
  af_sensor.flash_scale = scale;
  uint32_t n = 0;
  // Counts the halvings that bring 3 * scale down to 1: scale 1 gives 3, then 1, so n is 1; scale
  // 0 gives 0.
  for (uint32_t v = 3 * scale; v > 1; v /= 2) ++n;
  af_sensor.exposure_class = n;
  for (unsigned off : kCountFields) {
    // Starts from the untouched record 0, so repeated changes do not add up. The subtraction stops
    // at 0: a count of 8 with n 1 becomes 7.
    const uint16_t f = get16(af_stat.filter[0], off);
    put16(af_stat.filter[1], off, static_cast<uint16_t>(f - (f < n ? f : n)));
  }
  (void)img_dsp_set_af_filter(af_stat.filter[1], 1);
}

// Step 3 of af_frame: the mode the image modes ask for.
void request_mode(void) {
  const uint8_t curr = img_get_curr_mode(), next = img_get_next_mode();
  if (curr == IMG_MODE_STILL_PREVIEW && (next == IMG_MODE_CAPTURE_PREVIEW2 || next == IMG_MODE_CAPTURE)) {
    af_ctrl.mode_req = AF_MODE_STILL;
  } else if ((curr == IMG_MODE_STILL_PREVIEW && next == IMG_MODE_STILL_PREVIEW) || curr == IMG_MODE_AAA_EVERY_FRAME) {
    switch (af_lens.zoom_moving) {
      case 2: af_ctrl.mode_req = AF_MODE_TRACK_A; break;
      case 1: af_ctrl.mode_req = AF_MODE_TRACK_B; break;
      case 0: af_ctrl.mode_req = AF_MODE_CAF; break;
      default: break;
    }
  }
}

bool is_track(uint8_t m) { return m == AF_MODE_TRACK_A || m == AF_MODE_TRACK_B; }

// Steps 4 to 6: the mode change handshake.
void change_mode(void) {
  af_ctrl_rec& c = af_ctrl;
  const uint16_t bits = static_cast<uint16_t>(af_request.enables & 0xffu);
  if (c.mode == c.mode_req) {
    // The same mode with other enable bits is entered again, which restarts it or sends it to idle
    // according to the new bits.
    if (bits != c.bits_prev) c.change_pending = c.change_allowed = 1;
  } else {
    c.change_pending = 1;
    // These modes can be left at once, and one track mode can follow the other. Leaving a track
    // mode for a different kind sets only change_pending here.
    if (c.mode == AF_MODE_CAF || c.mode == AF_MODE_STILL || c.mode == AF_MODE_NONE ||
        (is_track(c.mode) && is_track(c.mode_req)))
      c.change_allowed = 1;
  }
  c.bits_prev = bits;
  c.caf_on = static_cast<uint8_t>(af_request.enables & AF_EN_CAF);
  if (c.change_pending && c.change_allowed) {
    c.change_pending = c.change_allowed = 0;
    c.mode = c.mode_req;
    if (c.mode != AF_MODE_STILL) c.caf_in_focus = 0;
    uint32_t bit = 0;
    if (c.mode == AF_MODE_CAF) bit = AF_EN_CAF;
    if (c.mode == AF_MODE_STILL) bit = AF_EN_STILL;
    if (is_track(c.mode)) bit = AF_EN_TRACK;
    // A mode without an enable bit keeps state_next and busy_frames as they are.
    if (bit != 0) {
      c.state_next = (af_request.enables & bit) ? AF_STATE_START : AF_STATE_IDLE;
      c.busy_frames = 0;
    }
  }
}

// A move asked for last frame that the lens, idle again, did not make at
// all: it refused it (an end stop, a speed it does not take). The search
// takes that position as the end of its range in that direction, so it
// turns there instead of asking for the same move again.
void check_refusal(void) {
  // Must run after the new focus position is read and before drive_focus clears the record of the
  // request.
  af_lens_rec& l = af_lens;
  // The stops were learned at one zoom position and are dropped as soon as the zoom has moved.
  // Zero stands for no stop.
  if (l.zoom_pos != l.zoom_pos_prev) l.stop_hi = l.stop_lo = 0;
  // Equal values mean nothing was asked for. A busy lens has accepted the move, and drive_focus
  // then drops the record, so a move is judged only on the frame right after it.
  if (l.req_from == l.req_target || l.focus_busy != 0) return;
  if (l.focus_pos == l.req_from) {
    // Asked to go from 180 to 188 and still at 180: stop_hi becomes 180, and af_apply_stops ends
    // the range there.
    if (l.req_target > l.req_from) l.stop_hi = l.focus_pos;
    if (l.req_target < l.req_from) l.stop_lo = l.focus_pos;
  }
  l.req_from = l.req_target = 0;
}

void drive_focus(void) {
  af_lens_rec& l = af_lens;
  l.req_from = l.req_target = 0;
  // af_update_inputs clears the speed each frame, so the lens is driven only if the mode step
  // asked for a move in this frame.
  if (l.focus_target == l.focus_pos || l.focus_speed == 0) return;
  l.req_from = l.focus_pos;
  l.req_target = l.focus_target;
  // Kind 0: to an absolute position from where the driver stands now.
  lens_focus_status fs{};
  // Reads the position again, as the driver takes a distance and the lens may have moved since the
  // start of the frame. At 120 with target 100 it goes 20 steps towards far; if the read fails,
  // focus_pos is used.
  const int32_t p = lens_get_focus_status(&fs) == 0 ? static_cast<int32_t>(fs.point) : l.focus_pos;
  const int32_t d = p - l.focus_target;
  if (d > 0) {
    (void)lens_focus_far(l.focus_speed, static_cast<uint32_t>(d));
  } else if (d < 0) {
    (void)lens_focus_near(l.focus_speed, static_cast<uint32_t>(-d));
  }
}

void drive_zoom(void) {
  af_lens_rec& l = af_lens;
  // af_update_inputs sets both speeds to the reported one, so a difference means that the mode
  // step chose a new speed in this frame.
  if (l.zoom_speed == l.zoom_speed_reported || l.zoom_speed == 0) return;
  if (l.zoom_dir == 0) {
    (void)lens_zoom_in(l.zoom_speed, 0);
  } else {
    (void)lens_zoom_out(l.zoom_speed, 0);
  }
}

}  // namespace

extern "C" {

// The records shared by the framework, the mode steps and the lens hooks; af_reset clears them all
// except the tables and the filter record, which it fills.
af_ctrl_rec af_ctrl;
af_lens_rec af_lens;
af_sensor_rec af_sensor;
af_param_rec af_param;
af_search_rec af_search;
af_request_rec af_request;
af_zone_block af_zone_result;
af_mode_ops_rec af_mode_ops;
af_lens_ops_rec af_lens_ops;
uint8_t af_filter_cfg[AF_FILTER_BYTES];

void af_mode_none(uint8_t*) {}
void af_hook_none(void) {}
static void af_hook0_none(uint8_t) {}

void af_reset(void) {
  af_ctrl.inited = 0;
  memset(&af_ctrl, 0, sizeof af_ctrl);
  memset(&af_lens, 0, sizeof af_lens);
  memset(&af_sensor, 0, sizeof af_sensor);
  memset(&af_param, 0, sizeof af_param);
  memset(&af_search, 0, sizeof af_search);
  memset(&af_request, 0, sizeof af_request);
  memset(&af_zone_result, 0, sizeof af_zone_result);
  memset(&af_stat, 0, sizeof af_stat);
  memset(&af_ring, 0, sizeof af_ring);
  memset(&g_zone_pub, 0, sizeof g_zone_pub);
  memcpy(af_filter_cfg, kFilterDefault, sizeof af_filter_cfg);
  af_ctrl.mode = af_ctrl.mode_req = AF_MODE_NONE;
  af_ctrl.state_prev = af_ctrl.state = af_ctrl.state_next = AF_STATE_IDLE;
  // The print hooks, the mode table and the lens table are called without a null test, so clearing
  // the records is not enough: each entry needs a function that does nothing.
  af_search.print_search = af_search.print_metrics = af_print_none;
  af_mode_ops = af_mode_ops_rec{af_mode_none, af_mode_none, af_mode_none, af_mode_none, af_mode_none};
  af_lens_ops = af_lens_ops_rec{af_hook0_none, af_hook_none, af_hook_none, af_hook_none};
  // The request until the 3A parameters give theirs: continuous AF and
  // zoom tracking on; the still search (bounded by two seconds) only when
  // the application's focus mode turns it on.
  af_request_rec r{};
  r.enables = AF_EN_CAF | AF_EN_TRACK;
  r.still_time_limit = 2000;
  request_to(r, img_store.aaa.adj_cfg);
  g_primary = g_secondary = nullptr;
  af_log_reset();
}

// Writes into the manager's store, not into af_request, so the change is seen when the next
// af_update_inputs reads the record.
void af_request_set(const af_request_rec* req) {
  if (req != nullptr) request_to(*req, img_store.aaa.adj_cfg);
}
void af_request_get(af_request_rec* out) {
  if (out != nullptr) request_from(img_store.aaa.adj_cfg, out);
}
void af_zone_result_get(af_zone_block* out) {
  if (out != nullptr) *out = g_zone_pub;
}

void af_set_stat_buffers(const uint8_t* primary, const uint8_t* secondary) {
  g_primary = primary;
  g_secondary = secondary;
}

// out must hold the full 28 bytes. On -1 the caller keeps the grid size it had.
int img_get_af_tile_cfg(uint8_t out[28]) {
  return QMV_sensor_img_cmd(IS2_GET_AF_TILE_CONFIG, 0, mw_arg_of(out)) < 0 ? -1 : 0;
}

// The 32-bit count wraps round, so elapsed time has to be taken as an unsigned difference.
uint32_t af_time_ms(void) {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// Only narrows the range, so it can run after any range hook without widening what the hook
// allowed.
void af_apply_stops(void) {
  af_lens_rec& l = af_lens;
  if (l.stop_hi != 0 && l.range_hi > l.stop_hi) l.range_hi = l.stop_hi;
  if (l.stop_lo != 0 && l.range_lo < l.stop_lo) l.range_lo = l.stop_lo;
}

// Rounds to the grid of focus_unit, halves upwards. With unit 8, 19 becomes 16 and 21 becomes 24;
// the negative remainder is corrected first, so -3 becomes 0.
int32_t af_round_unit(int32_t x) {
  const int32_t u = af_lens.focus_unit ? af_lens.focus_unit : 1;
  int32_t r = x % u;
  if (r < 0) r += u;
  if (r == 0) return x;
  return r < u / 2 ? x - r : x + (u - r);
}

// A distance shorter than one frame's travel gets the speed that covers it in one frame. With
// speed_default 1200 and frame class 30, a frame covers 40 steps: 10 steps run at 300, 50 steps at
// 1200.
uint16_t af_speed_rule(int32_t target) {
  int32_t d = target - af_lens.focus_pos;
  if (d < 0) d = -d;
  if (static_cast<uint32_t>(d) < af_lens.steps_per_frame) return static_cast<uint16_t>(d * af_sensor.frame_class);
  return af_lens.speed_default;
}

// Mode 1 takes the speed rule and mode 2 the pair's own speed. Any other mode gives 0, meaning no
// move, if the caller allows that, and otherwise the pair's speed.
uint16_t af_move_speed(const af_move* m, int32_t target, int no_move_ok) {
  if (m->mode == 1) return af_speed_rule(target);
  if (m->mode == 2 || !no_move_ok) return m->speed;
  return 0;
}

// The result is used as a divisor for the steps per frame, so an unknown rate falls back to 30
// rather than 0.
uint16_t af_frame_class(uint16_t fps) {
  switch (fps) {
    case 60:
    case 50: return 60;
    case 30:
    case 25: return 30;
    case 15:
    case 12: return 15;
    case 120:
    case 100: return 60;  // the exposure module's high-frame-rate class
    case 240:
    case 200: return 15;
    default: return 30;
  }
}

// AF_NO_VALUE marks a failed lookup, so callers must test for it before using the result as a
// position.
int32_t af_lens_focus_lookup(uint16_t curve, int32_t zoom) {
  int32_t v = AF_NO_VALUE;
  if (lens_focus_lookup(curve, zoom, &v) != 0) return AF_NO_VALUE;
  return v;
}

void af_lens_params_init(af_lens_ops_rec* ops) {
  const uint8_t id = af_lens.lens_id;
  // An id of 0 or with the top bit set gets parameters but no working modes.
  if (id == 0 || (id & 0x80u) != 0) {
    af_mode_ops = af_mode_ops_rec{af_mode_none, af_mode_none, af_mode_none, af_mode_none, af_mode_none};
    default_params(ops);
    return;
  }
  if (id == 12) {
    af_lens12_params_init(ops);
  } else if (id == 14) {
    af_lens14_params_init(ops);
  } else {
    default_params(ops);
  }
}

void af_register_callbacks(void) {
  // Filled before af_lens_params_init, which may replace the whole table with empty functions; the
  // other order would undo that.
  af_mode_ops = af_mode_ops_rec{af_caf_step, af_still_step, af_track_step, af_mode_none, af_sweep_step};
  af_lens_params_init(&af_lens_ops);
}

void af_init(void) {
  af_ctrl_rec& c = af_ctrl;
  c.inited = 1;
  c.init_pending = 1;
  c.mode = c.mode_req = AF_MODE_NONE;
  c.state_prev = c.state = c.state_next = AF_STATE_IDLE;
  c.change_pending = c.change_allowed = 0;
  c.req_shadow = 0xff;
  // Not a rate af_frame_class lists, so the class starts at 30 until af_update_inputs reads a
  // different rate and recalculates the steps per frame.
  af_sensor.fps = 0x3ffe;
  af_sensor.frame_class = af_frame_class(af_sensor.fps);
  af_lens.focus_dir = 1;
  af_stat.filter_sel = 3;
  af_stat.scale = 1;
  if (af_search.print_search == nullptr) af_search.print_search = af_print_none;
  if (af_search.print_metrics == nullptr) af_search.print_metrics = af_print_none;
  // Lens first, then sensor, then the steps per frame, and the callbacks last, because the default
  // parameters use values from both reads.
  read_lens();
  read_sensor();
  af_lens.steps_per_frame = af_lens.speed_default / af_sensor.frame_class;
  af_lens.zoom_steps_per_frame = af_lens.zoom_speed_default / af_sensor.frame_class;
  af_register_callbacks();
  g_zone_pub.zone_count = af_zone_count(0);
  af_zone_result = g_zone_pub;
}

// Refreshes the records for this frame. A read that fails leaves the old values standing. It has
// to run once per frame, since the _prev fields are compared as the previous frame's values.
void af_update_inputs(void) {
  af_lens_rec& l = af_lens;
  request_from(img_store.aaa.adj_cfg, &af_request);
  if (img_get_af_tile_cfg(af_stat.tile_cfg) == 0) {
    uint16_t cols = get16(af_stat.tile_cfg, 8), rows = get16(af_stat.tile_cfg, 10);
    // Limits the grid to 8 by 5, so tile_count never exceeds 40.
    af_stat.cols = cols > 8 ? 8 : cols;
    af_stat.rows = rows > 5 ? 5 : rows;
  }
  af_stat.tile_count = uint32_t(af_stat.cols) * af_stat.rows;
  if (lens_get_zoom_status(&l.zs) == 0) {
    l.zoom_pos_prev = l.zoom_pos;
    l.zoom_pos = static_cast<int32_t>(l.zs.point);
    l.zoom_moving = l.zs.status;
    if (l.zoom_moving == 0) l.zoom_rest = l.zoom_pos;
    l.zoom_speed_prev = l.zoom_speed;
    l.zoom_speed = l.zoom_speed_reported = l.zs.speed;
    l.zoom_speed_req = l.zs.req_speed;
  }
  if (lens_get_focus_status(&l.fs) == 0) {
    // Target equals position until a mode step calls for a move.
    l.focus_pos = l.focus_target = static_cast<int32_t>(l.fs.point);
    l.focus_end_lo = static_cast<int32_t>(l.fs.far_pt);
    l.focus_end_hi = static_cast<int32_t>(l.fs.near_pt);
    l.focus_mid = static_cast<int32_t>(l.fs.mid_pt);
    l.focus_ext = static_cast<int32_t>(l.fs.macro_pt);
    l.focus_busy = l.fs.status;
  }
  check_refusal();
  // Also covers a failed status read, where an old target may remain: with speed 0 drive_focus
  // ignores it.
  l.focus_speed = 0;
  sensor_status ss{};
  if (sensor_get_status(&ss) == 0) {
    af_sensor.shutter_now = ss.shutter;
    // A new frame rate changes how far the lens gets in a frame, so both step counts follow from
    // the speeds again.
    if (ss.mode_fps != af_sensor.fps) {
      af_sensor.fps = ss.mode_fps;
      af_sensor.frame_class = af_frame_class(ss.mode_fps);
      l.zoom_steps_per_frame = l.zoom_speed_default / af_sensor.frame_class;
      l.steps_per_frame = l.speed_default / af_sensor.frame_class;
    }
  }
  update_settle();
  af_sensor_rec& s = af_sensor;
  s.gain_prev = s.gain;
  // Falls as the AGC index rises, and a difference of gain_unit steps makes 1024: agc_max 1000,
  // index 872 and unit 128 give 1024. Below zero it is held at 0.
  const int32_t g = (int32_t(s.agc_max) - ae_state.video_info.agc_index) * 1024 / (s.gain_unit ? s.gain_unit : 1);
  s.gain = static_cast<uint16_t>(g < 0 ? 0 : g);
  s.gain_step_prev = s.gain_step;
  // Coarser copy for the wobble's test: 1024 gives step 6, so small gain changes within a step go
  // unnoticed.
  s.gain_step = static_cast<uint16_t>(s.gain / 166);
  s.luma_prev = s.luma;
  s.luma = static_cast<uint16_t>(ae_state.last_luma >> 4);
  s.luma_index = ae_get_luma_index();
  update_flash();
}

void af_frame(uint8_t* status, uint8_t* request) {
  af_ctrl_rec& c = af_ctrl;
  af_stat.primary = g_primary;
  af_stat.secondary = g_secondary;
  // The filter records must be filled before af_update_inputs, because update_flash derives the
  // counts in record 1 from record 0.
  if (c.init_pending == 1) {
    c.init_pending = 0;
    for (unsigned off : kCountFields) put16(af_filter_cfg, off, af_stat.window_count);
    (void)img_dsp_set_af_filter(af_filter_cfg, 1);
    memcpy(af_stat.filter[0], af_filter_cfg, AF_FILTER_BYTES);
    memcpy(af_stat.filter[1], af_filter_cfg, AF_FILTER_BYTES);
  }
  af_update_inputs();
  request_mode();
  change_mode();
  if (af_request.req_word != c.req_shadow) {
    c.req_shadow = af_request.req_word;
    af_search.monitor_spacing = 0;
  }
  af_run_mode(status, request);
  // The zone result is published only when the caller passes a status block whose byte 2 is 0
  // after the step; otherwise the last published one stays.
  if (status != nullptr && status[2] == 0) g_zone_pub = af_zone_result;
  // Driven after the mode step, so only the last target and speed set in the frame reach the lens.
  drive_focus();
  drive_zoom();
}

// The debug words and the log run in every mode, even when no step does.
void af_run_mode(uint8_t* status, uint8_t* request) {
  af_debug_words();
  switch (af_ctrl.mode) {
    case AF_MODE_CAF: af_mode_ops.caf(request); break;
    case AF_MODE_STILL: af_mode_ops.still(status); break;
    case AF_MODE_TRACK_A:
    case AF_MODE_TRACK_B: af_mode_ops.track(nullptr); break;
    case AF_MODE_EMPTY: af_mode_ops.empty(nullptr); break;
    case AF_MODE_SWEEP: af_mode_ops.sweep(nullptr); break;
    default: break;
  }
  af_log_frame();
}

// Puts the state machine into the wait state and notes where to go on. A second call in the same
// frame replaces the first, which the searches use to change their mind after a step.
void af_wait_then(uint16_t frames, uint8_t sample, uint8_t return_state) {
  af_search.wait_frames = frames;
  af_ctrl.wait_sample = sample;
  // Return state 0 means the state now running, so the wait cannot be told to return to state 0
  // from another one.
  af_ctrl.state_return = return_state ? return_state : af_ctrl.state;
  // The search's ring is kept: its peak is what the next step drops from.
  af_ctrl.state_next = AF_STATE_WAIT;
}

}  // extern "C"
