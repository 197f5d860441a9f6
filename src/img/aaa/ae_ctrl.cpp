// Auto exposure per frame, its start-up and the flicker state machine (see
// ae_ctrl.h).
#include "src/img/aaa/ae_ctrl.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/ae_cmd.h"
#include "src/img/aaa/ae_ev.h"
#include "src/img/aaa/ae_flicker.h"
#include "src/img/aaa/img_ae_lv.h"
#include "src/img/aaa/scene_detect.h"
#include "src/img/aaa/still_ae.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"

extern "C" {
// The frame's luma tiles, row by row. ae_get_luma_stat reads cols * rows of them and stops at
// AE_TILES_MAX.
ae_tiles_t ae_tiles;
// Holds the same start values as ae_reset and must be kept in step with it. ready starts at 0, so
// ae_run_frame does no metering until ae_init has succeeded. last_camera_mode starts at the value
// of kNoCameraMode, which is declared further down.
ae_state_t ae_state = [] {
  ae_state_t s{};
  s.run_mode = AE_RUN_FAST_START;
  s.state = AE_STATE_RUN;
  s.tolerance = 0x10;
  s.smoothed_target = 160;
  s.last_camera_mode = 0x16;
  s.region_reset = 1;
  return s;
}();
ae_ctl_t ae_ctl;
ae_speed_t ae_speed;
// Unpacked from the stored records by ae_param_refresh on every ae_run_frame and ae_init, so a
// value written straight into cfg lasts until the next refresh. The two ISO tables are the
// exception: ae_init fills them.
ae_param_t ae_param;
// The sensor setup the current program was built from. ae_init replaces it only when it rebuilds
// the program. S is the number of index steps per EV; it is 0 before the first build, hence the
// fallbacks where it is a divisor.
ae_setup ae_cur_setup;
uint8_t ae_flicker_request;
}

namespace {

constexpr uint32_t kDefaultTarget = 180;
constexpr uint8_t kNoCameraMode = 0x16;

// ---- Speed presets ------------------------------------------------------

struct SpeedRow {
  uint8_t preset;
  // The rates are compared with the normalised sensor rate. Zeros after the first entry are
  // padding and match nothing.
  uint8_t rates[4];  // all 0: any other rate
  // up is for a picture that is too bright and down for one too dark, smallest luma error first.
  // They land in ae_speed.step[1..5] and step[8..13]. The last entry of each is no step but the
  // divisor of the luma difference in the fast modes, which is why it is positive in down too: a
  // negative difference must stay negative.
  int16_t up[5], down[6];
  // How much the accumulated step may change per frame on its way to the step of the same
  // position.
  uint8_t up_speed[5], down_speed[6];
};
// Searched from the top, first match wins, so the row with all-zero rates must stay last within
// its preset or it would hide the rows after it. Preset 1 at 30 frames takes the row with up steps
// 1, 3, 8, 16 and divisor 6. A higher preset moves the exposure more slowly.
const SpeedRow kSpeed[] = {
    {0, {6, 7, 13, 15}, {1, 4, 12, 24, 4}, {-1, -3, -6, -12, -24, 4}, {1, 2, 3, 4, 4}, {1, 2, 3, 4, 4, 4}},
    {0, {25, 30, 0, 0}, {1, 4, 10, 20, 4}, {-1, -3, -6, -12, -24, 4}, {1, 2, 3, 4, 4}, {1, 2, 3, 4, 4, 4}},
    {0, {0, 0, 0, 0}, {1, 3, 8, 16, 4}, {-1, -3, -8, -16, -32, 4}, {1, 2, 3, 3, 3}, {1, 2, 3, 3, 3, 3}},
    {1, {6, 7, 0, 0}, {1, 4, 12, 24, 4}, {-1, -3, -6, -12, -24, 4}, {1, 2, 3, 3, 4}, {1, 2, 3, 3, 3, 4}},
    {1, {13, 15, 0, 0}, {1, 4, 10, 20, 4}, {-1, -3, -6, -12, -24, 4}, {1, 2, 3, 4, 4}, {1, 2, 3, 4, 4, 4}},
    {1, {25, 30, 0, 0}, {1, 3, 8, 16, 6}, {-1, -3, -6, -12, -24, 6}, {1, 2, 3, 3, 4}, {1, 2, 3, 3, 3, 4}},
    {1, {0, 0, 0, 0}, {1, 3, 6, 12, 8}, {-1, -3, -6, -12, -24, 8}, {1, 1, 2, 3, 3}, {1, 1, 2, 3, 3, 3}},
    {2, {6, 7, 0, 0}, {1, 4, 10, 20, 4}, {-1, -3, -6, -12, -24, 4}, {1, 2, 2, 3, 3}, {1, 2, 2, 3, 3, 3}},
    {2, {13, 15, 0, 0}, {1, 3, 8, 16, 6}, {-1, -3, -6, -12, -24, 6}, {1, 2, 3, 3, 4}, {1, 2, 3, 3, 3, 4}},
    {2, {25, 30, 0, 0}, {1, 3, 6, 12, 8}, {-1, -3, -6, -12, -24, 8}, {1, 2, 2, 3, 3}, {1, 2, 2, 3, 3, 3}},
    {2, {0, 0, 0, 0}, {1, 2, 4, 8, 12}, {-1, -2, -4, -8, -16, 12}, {1, 1, 1, 2, 2}, {1, 1, 1, 2, 2, 2}},
    {3, {6, 7, 0, 0}, {1, 3, 8, 16, 6}, {-1, -3, -6, -12, -24, 6}, {1, 1, 2, 2, 2}, {1, 1, 2, 2, 2, 2}},
    {3, {13, 15, 0, 0}, {1, 3, 6, 12, 8}, {-1, -3, -6, -12, -24, 8}, {1, 2, 2, 3, 3}, {1, 2, 2, 3, 3, 3}},
    {3, {25, 30, 0, 0}, {1, 2, 4, 8, 12}, {-1, -2, -4, -8, -16, 12}, {1, 1, 2, 2, 2}, {1, 1, 2, 2, 2, 2}},
    {3, {0, 0, 0, 0}, {1, 2, 3, 4, 16}, {-1, -2, -3, -4, -8, 16}, {1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 2}},
    {4, {6, 7, 0, 0}, {1, 3, 6, 12, 8}, {-1, -3, -6, -12, -24, 8}, {1, 1, 1, 1, 2}, {1, 1, 1, 1, 2, 2}},
    {4, {13, 15, 0, 0}, {1, 2, 4, 8, 12}, {-1, -2, -4, -8, -16, 12}, {1, 1, 2, 2, 2}, {1, 1, 2, 2, 2, 2}},
    {4, {25, 30, 0, 0}, {1, 2, 3, 5, 14}, {-1, -2, -3, -5, -10, 14}, {1, 1, 1, 1, 2}, {1, 1, 1, 1, 2, 2}},
    {4, {0, 0, 0, 0}, {1, 1, 2, 3, 20}, {-1, -1, -2, -3, -6, 20}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {5, {6, 7, 0, 0}, {1, 2, 4, 8, 12}, {-1, -2, -4, -8, -16, 12}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {5, {13, 15, 0, 0}, {1, 2, 3, 5, 14}, {-1, -2, -3, -5, -10, 14}, {1, 1, 1, 1, 2}, {1, 1, 1, 1, 2, 2}},
    {5, {25, 30, 0, 0}, {1, 1, 2, 3, 16}, {-1, -1, -2, -3, -6, 16}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {5, {0, 0, 0, 0}, {1, 1, 1, 2, 24}, {-1, -1, -1, -2, -3, 24}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {6, {6, 7, 0, 0}, {1, 2, 3, 5, 14}, {-1, -2, -3, -5, -10, 14}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {6, {13, 15, 0, 0}, {1, 1, 2, 3, 16}, {-1, -1, -2, -3, -6, 16}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {6, {25, 30, 0, 0}, {1, 1, 1, 2, 20}, {-1, -1, -1, -2, -3, 20}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
    {6, {0, 0, 0, 0}, {1, 1, 1, 1, 32}, {-1, -1, -1, -1, -1, 32}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
};

uint8_t g_speed_mode = kNoCameraMode;  // camera mode the speed table last saw
// Empty hooks mean no region correction; ae_run_frame tests both pointers before it calls them.
ae_region_hooks g_region;

// ---- Build keys of the program in force ----------------------------------

struct Keys {
  bool valid;
  uint8_t camera_mode, flicker_mode, flicker_param, short_exposure, program_mode;
  uint16_t fps;
  int16_t max_agc_db, max_dgain_db;
  uint16_t rec60[AE_DB_LIMITS], rec50[AE_DB_LIMITS];
};
// Compared field by field in ae_init: an equal set keeps the built program. A new setting that
// changes the program has to be added here and to that comparison, or a change of it would not
// cause a rebuild.
Keys g_keys;
// The exposure ae_init stored as changed: an init between statistics
// frames (a scene or program change) stores it outside the 3A step, whose
// first act clears the changed mark; the next frame's AE step raises the
// mark again so the exposure is requested.
bool g_init_store_pending = false;

// These two camera modes take the _hfr variants of the speed and slow shutter settings, and
// ae_run_frame skips two frames after entering them.
bool hfr(uint8_t camera_mode) { return camera_mode == 11 || camera_mode == 12; }

// The rate behind fps_code. The program itself is built for mode_fps, so the two may differ; this
// one is used for speed rows and for timeouts counted in frames.
uint16_t sensor_fps2() {
  sensor_status st{};
  sensor_get_status(&st);
  return ae_normalise_fps(st.fps_code);
}

// The 64-point weighting curves.
void dark_curve(uint8_t* c) {
  static const uint8_t kHead[8] = {255, 202, 162, 132, 106, 82, 62, 46};
  static const uint8_t kTail[8] = {28, 24, 20, 16, 12, 8, 4, 1};
  // The flat middle of weight 32 covers entries 8 to 55: 8 + 48 + 8 = 64. Dark tiles weigh up to
  // 255 and the brightest ones 1.
  memset(c, 32, 64);
  memcpy(c, kHead, 8);
  memcpy(c + 56, kTail, 8);
}
void bright_curve(uint8_t* c) {
  static const uint8_t kHead[8] = {1, 4, 8, 12, 16, 20, 24, 28};
  static const uint8_t kTail[15] = {36, 42, 48, 56, 64, 76, 88, 100, 116, 132, 148, 168, 192, 220, 255};
  // Here the flat part covers entries 8 to 48, because the rising tail has 15 entries: 8 + 41 + 15
  // = 64.
  memset(c, 32, 64);
  memcpy(c, kHead, 8);
  memcpy(c + 49, kTail, 15);
}

// The light value's EV points from the reference exposure of the program
// just built: the ISO of the sensor's base gain and the lens's F-number at
// its zoom (none without a lens: the points stay as they were).
void build_ev_reference() {
  lens_iris_status iris{};
  if (lens_get_iris_status(&iris) != 0 || iris.fno == 0) return;
  // Reads the video ISO table, so ae_init calls this after that table has been filled.
  const ae_ev_ref ref{ae_gain_to_iso(0, AE_GAIN_BASE), iris.fno, 0};
  ae_build_ev_points(&ref);
}

void store_video(const ae_info& info, uint8_t changed) {
  img_store.video.ae = info;
  // Only raises the mark. A store with changed = 0 leaves an earlier, still pending mark in place.
  if (changed) img_store.video.ae_changed = 1;
}
void store_still(const ae_info& info, uint8_t changed) {
  img_store.still.ae[0] = info;
  if (changed) img_store.still.ae_changed = 1;
}

// The target-to-luma extension of nf_index and ev_index.
uint32_t night_extension() {
  // A luma of 0 counts as 1 to keep the divisions below valid. Both values come from the last
  // ae_video_step, and the target is the requested one, not the smoothed one.
  const uint32_t t0 = ae_state.last_target, l = ae_state.last_luma == 0 ? 1 : ae_state.last_luma;
  if (l >= t0) return 0;
  uint32_t t = t0, k = 0;
  while (k < 4 && t > 2 * l) {
    t >>= 1;
    ++k;
  }
  // An approximate log2 of target over luma, 1024 per doubling. Target 180 and luma 60: one
  // halving gives t = 90 and k = 1, so e = 1024 + 1536 = 2560; less 960 that is 1600, rounded down
  // to a multiple of 128 it is 1536. The cap of 4096 limits the result to 3072.
  uint32_t e = 1024 * k + 1024 * t / l;
  if (e > 4096) e = 4096;
  return e > 0x3c0 ? ((e - 0x3c0) & ~127u) : 0;
}

void split_exposure(uint8_t still, const ae_row& row, ae_info* info) {
  const ae_program_t& p = ae_program;
  const uint32_t S = ae_cur_setup.S ? ae_cur_setup.S : 1;
  info->shutter_index = static_cast<int16_t>(row.shutter);
  info->iris_index = static_cast<int16_t>(row.iris);
  // Keeps the index within the split tables, which turn one gain index into an analogue and a
  // digital part.
  const uint16_t g = row.gain < AE_PROGRAM_ROWS ? row.gain : AE_PROGRAM_ROWS - 1;
  info->agc_index = p.split.agc[g];
  info->dgain = static_cast<int16_t>(p.split.dgain[g]);
  info->kind = still ? 2 : 0;
  // Gain indices fall as gain rises, so the distance below AE_GAIN_BASE is the gain in 1/S EV.
  // Indices above the base count as no gain.
  int32_t gain_ev = AE_GAIN_BASE - static_cast<int32_t>(row.gain);
  if (gain_ev < 0) gain_ev = 0;
  int32_t nf = gain_ev;
  // A video shutter slower than the floor counts as darkness too, as if its extra time were gain.
  // Lower shutter indices are longer exposures.
  if (!still && row.shutter < ae_state.shutter_floor) nf += ae_state.shutter_floor - row.shutter;
  // From 1/S EV to 1/1024 EV. From the night threshold on, the shortfall of luma against the
  // target is added, so the index can keep rising when the exposure no longer can.
  uint32_t nfi = static_cast<uint32_t>(nf) * 1024u / S;
  if (nfi >= p.lim.night_threshold) nfi += night_extension();
  info->nf_index = static_cast<uint16_t>(nfi > 0xffff ? 0xffff : nfi);
  info->ev_index = ae_ev_to_index(&row);
}

ae_row lookup(uint8_t still, uint32_t* ev) {
  // The row is made of int16_t, so a large ev is cut to 0x7fff before the cast; otherwise it would
  // turn negative and be looked up as 0. The clamped ev goes back to the caller.
  int16_t r[4] = {static_cast<int16_t>(*ev > 0x7fff ? 0x7fff : *ev), 0, 0, 0};
  ae_lookup_exposure(still, r);
  *ev = static_cast<uint32_t>(r[0]);
  return ae_row{static_cast<uint16_t>(r[1]), static_cast<uint16_t>(r[2]), static_cast<uint16_t>(r[3])};
}

// The current ev re-evaluated into both records (changed).
void reevaluate() {
  ae_info v = ae_state.video_info;
  // The value 0xffff for the brightest tile keeps the very dark test in ae_set_ev_index from
  // firing, as there is no fresh measurement here.
  ae_state.ev_index = ae_set_ev_index(ae_state.ev_index, &v, static_cast<uint16_t>(ae_state.smoothed_target),
                                      ae_state.last_luma, 0xffff);
  ae_state.video_info = v;
  // The still record is a copy of the video one with only its kind changed, so both start from the
  // same exposure after a mode change.
  ae_state.still_info = v;
  ae_state.still_info.kind = 2;
  store_video(ae_state.video_info, 1);
  store_still(ae_state.still_info, 1);
}

}  // namespace

extern "C" {

// The hooks are copied, so the caller's structure need not outlive the call. Null switches region
// correction off.
void ae_set_region_hooks(const ae_region_hooks* hooks) { g_region = hooks ? *hooks : ae_region_hooks{}; }

// Unpacks the little-endian byte records into ae_param and replaces 0 or unusable values by
// defaults, so later code need not test for them. ae_init depends on it for the dB limits, the
// flicker choice and the program mode.
void ae_param_refresh(void) {
  ae_param_t& p = ae_param;
  const uint8_t* c = img_store.aaa.ae_cfg;
  ae_cfg_t& g = p.cfg;
  g.speed = c[0];
  g.speed_hfr = c[1];
  g.slow_shutter = c[2];
  g.slow_min_fps = c[3];
  g.slow_shutter_hfr = c[4];
  g.slow_min_fps_hfr = c[5];
  g.target_override = load_le16(c + 6);
  g.metering = c[8];
  g.luma_weight_lock = c[9];
  g.ev_bias = static_cast<int16_t>(load_le16(c + 10));
  g.flash_video = c[12];
  g.flash_still = c[14];
  // Stored values are one above the internal ones: 0 selects automatic, 1 becomes program mode 0,
  // 2 becomes mode 1.
  g.program_mode = c[15] == 0 ? static_cast<uint8_t>(AE_PROG_AUTO) : static_cast<uint8_t>(c[15] - 1);
  g.fixed_iris = load_le16(c + 18) ? load_le16(c + 18) : 350;
  g.fixed_iso = load_le16(c + 20);
  // 0 and 1 become 0xfffe, which ae_iso_to_gain takes as the base gain. It lies outside the 2 to
  // 18 that ae_apply_fixed_values accepts, so there the program's gain stays.
  if (g.fixed_iso <= 1) g.fixed_iso = 0xfffe;
  g.fixed_shutter = static_cast<int16_t>(load_le16(c + 22));
  // The luma weighting and the tuned target belong to the AE target
  // configuration, not to this block: 0 (the dark-weighted curve, and the
  // default target).
  g.weighting = 0;
  g.target = 0;
  const uint8_t* f = img_store.aaa_param + AAA_OFF_FLICKER;
  // The record's tuned part (from byte 2 on) is all zero when no 3A
  // parameters were given: the camcorder's own anti-flicker and short
  // exposure choices (bytes 0 and 1) may still be set, and the tuned
  // limits take their defaults (without them no gain could be used at
  // all). A record of zeros throughout is 60 Hz without detection, unless
  // the camcorder chose the automatic mode.
  bool chosen = f[0] != 0 || f[1] != 0, tuned = false;
  for (int i = 2; i < IMG_FLICKER_SIZE; ++i) tuned = tuned || f[i] != 0;
  // 0 here means automatic: ae_run_frame then runs ae_flicker_step. 1 and 2 fix the mode to 60 and
  // 50 Hz.
  p.flicker_param = chosen || tuned || img_store.aaa.flicker_auto ? f[0] : 1;
  p.short_exposure = f[1];
  if (!tuned) {
    // The sensor's 36 dB of AGC, 12 dB digital.
    p.program_top = 0;
    p.max_agc_db = 36;
    p.max_dgain_db = 12;
    static const uint16_t kRec[AE_DB_LIMITS] = {24, 24, 30, 36, 18, 24};
    for (int i = 0; i < AE_BINNING_RECORDS; ++i) {
      memcpy(p.rec60[i], kRec, sizeof kRec);
      memcpy(p.rec50[i], kRec, sizeof kRec);
    }
    p.luma_low = p.luma_outdoor = p.luma_highlight = 0;
  } else {
    p.program_top = load_le16(f + 2);
    p.max_agc_db = static_cast<int16_t>(load_le16(f + 4));
    p.max_dgain_db = static_cast<int16_t>(load_le16(f + 6));
    for (int i = 0; i < AE_BINNING_RECORDS; ++i) {
      for (int k = 0; k < AE_DB_LIMITS; ++k) {
        // Each binning record takes 12 bytes, two per limit. For i = 1 and k = 2 the 60 Hz value
        // is at byte 24 and the 50 Hz one at byte 96. Bytes 8 to 79 hold six records, so more
        // would run into the 50 Hz block.
        p.rec60[i][k] = load_le16(f + 8 + 12 * i + 2 * k);
        p.rec50[i][k] = load_le16(f + 80 + 12 * i + 2 * k);
      }
    }
    p.luma_low = load_le16(f + 140);
    p.luma_outdoor = load_le16(f + 142);
    p.luma_highlight = load_le16(f + 144);
  }
}

// Returns to the state before the first ae_init. With ready at 0 the frame step stays idle, and
// ae_init must run again to build a program. ae_param and ae_cur_setup keep their contents.
void ae_reset(void) {
  ae_state = ae_state_t{};
  ae_state.run_mode = AE_RUN_FAST_START;
  ae_state.state = AE_STATE_RUN;
  ae_state.tolerance = 0x10;
  ae_state.smoothed_target = 160;
  ae_state.last_camera_mode = kNoCameraMode;
  ae_state.region_reset = 1;
  flicker_detect_reset();
  ae_ctl = ae_ctl_t{};
  ae_speed = ae_speed_t{};
  ae_tiles = ae_tiles_t{};
  ae_flicker_request = 0;
  // Clearing the keys and the row count makes the next ae_init build from scratch instead of
  // carrying over the old exposure.
  g_keys = Keys{};
  g_init_store_pending = false;
  g_speed_mode = kNoCameraMode;
  ae_program.rows = 0;
  ae_still_reset();
}

// Called once per ae_video_step, so the countdown here runs in processed frames. It picks the row
// for the preset and the sensor rate and copies it into ae_speed.
void ae_load_speed_table(void) {
  const uint8_t cm = img_algo_camera_mode();
  uint8_t preset = hfr(cm) ? ae_param.cfg.speed_hfr : ae_param.cfg.speed;
  const uint16_t fps2 = sensor_fps2();
  if (cm != g_speed_mode) {
    g_speed_mode = cm;
    // About two seconds of the fastest preset after a camera mode change: 60 steps at 30 frames.
    // The count is 8 bits wide, so rates from 128 up are cut to 255.
    ae_ctl.speed_countdown = static_cast<uint8_t>(2 * fps2 > 255 ? 255 : 2 * fps2);
  }
  if (ae_ctl.speed_countdown != 0) {
    --ae_ctl.speed_countdown;
    preset = 0;
  }
  // An unknown preset falls back to the middle one.
  if (preset > 6) preset = 3;
  const SpeedRow* hit = nullptr;
  for (const SpeedRow& r : kSpeed) {
    if (r.preset != preset) continue;
    bool match = r.rates[0] == 0;
    // The test for nonzero keeps the padding from matching a rate of 0.
    for (uint8_t v : r.rates) match = match || (v != 0 && v == fps2);
    if (match) {
      hit = &r;
      break;
    }
  }
  if (hit == nullptr) return;
  // step[0], step[6] and step[7] are not part of either ramp and are left alone.
  for (int i = 0; i < 5; ++i) ae_speed.step[1 + i] = hit->up[i];
  for (int i = 0; i < 6; ++i) ae_speed.step[8 + i] = hit->down[i];
  memcpy(ae_speed.up_speed, hit->up_speed, sizeof ae_speed.up_speed);
  memcpy(ae_speed.down_speed, hit->down_speed, sizeof ae_speed.down_speed);
  // In units of two index steps. With S = 128 the moving tolerance of 4 is 1/16 EV to each side
  // and the stable one of 8 is 1/8 EV.
  ae_speed.tol_moving = 4;
  ae_speed.tol_stable = 8;
}

// Blends from the dark-weighted curve at 0 through flat 32 at 128 to the bright-weighted curve at
// 255.
void ae_build_luma_curve(uint8_t weighting, uint8_t curve[AE_LUMA_CURVE_POINTS]) {
  uint8_t d[64], h[64];
  dark_curve(d);
  bright_curve(h);
  const uint32_t w = weighting;
  for (int i = 0; i < 64; ++i) {
    const uint32_t f = 32;
    if (w == 0) {
      curve[i] = d[i];
    } else if (w == 128) {
      curve[i] = static_cast<uint8_t>(f);
    } else if (w >= 255) {
      curve[i] = h[i];
    } else if (w < 128) {
      // The two weights add up to 128, hence the shift by 7. Weighting 64 at point 0: (64 * 32 +
      // 64 * 255) >> 7 = 143. The upper branch keeps the same sum, with 255 handled apart because
      // the formula would leave 1/128 of the flat curve in it.
      curve[i] = static_cast<uint8_t>((w * f + (128 - w) * d[i]) >> 7);
    } else {
      curve[i] = static_cast<uint8_t>(((w - 128) * h[i] + (256 - w) * f) >> 7);
    }
  }
}

// The 64 points lie 268 apart with linear steps between them. On the dark curve v = 400 falls in
// interval 1, 132 past its start: 202 - 40 * 132 / 268 = 183.
uint8_t ae_luma_curve_weight(uint32_t v, const uint8_t curve[AE_LUMA_CURVE_POINTS]) {
  if (v == 0) return curve[0];
  const uint32_t k = v / 268;
  // The last point is at 63 * 268 = 16884; from there on its weight holds. The test also keeps
  // curve[k + 1] inside the array.
  if (k >= 63) return curve[63];
  // Signed, because on a falling stretch b - a is negative.
  const int32_t a = curve[k], b = curve[k + 1];
  return static_cast<uint8_t>(a + (b - a) * static_cast<int32_t>(v - 268 * k) / 268);
}

// Returns the curve-weighted mean in tile units, while max comes out already divided by 16.
// ae_get_target_and_luma divides the mean by 16 as well, so that the two can be compared.
uint32_t ae_get_luma_stat(uint8_t weighting, uint8_t metering, uint32_t* max) {
  (void)metering;  // the uniform table: every tile of weight 1
  // A lock of 1 to 99 overrides the requested weighting with the dark-weighted curve.
  if (ae_param.cfg.luma_weight_lock >= 1 && ae_param.cfg.luma_weight_lock <= 99) weighting = 0;
  uint8_t curve[AE_LUMA_CURVE_POINTS];
  ae_build_luma_curve(weighting, curve);
  uint64_t sw = 0, swv = 0;
  uint32_t top = 0;
  uint32_t n = static_cast<uint32_t>(ae_tiles.cols) * ae_tiles.rows;
  if (n > AE_TILES_MAX) n = AE_TILES_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = ae_tiles.luma[i];
    const uint32_t w = ae_luma_curve_weight(v, curve);
    sw += w;
    swv += static_cast<uint64_t>(w) * v;
    if (v > top) top = v;
  }
  if (max) *max = top >> 4;
  // Without tiles the weight sum is 0, and the mean is reported as 0.
  return sw == 0 ? 0 : static_cast<uint32_t>(swv / sw);
}

// More than a getter: it also refreshes the scaled luma references and restarts the fast start
// when the bias has changed. ae_get_luma_refs and ae_ev_to_index read what was left here.
uint32_t ae_get_target(uint16_t tuned) {
  if (tuned == 0) {
    printk(" ****************** adj_aeawb value error!");
    tuned = kDefaultTarget;
  }
  // The image adjust's AE gain (64 = x1; 0 while it has given none).
  uint8_t cfg[IMG_AE_TARGET_CFG_SIZE];
  img_get_ae_target_cfg(cfg);
  const uint32_t gain = load_le16(cfg + IMG_AE_TARGET_GAIN);
  // A tuned target of 180 with gain 80 becomes 180 * 80 / 64 = 225. A target override replaces
  // this result altogether, yet the EV bias below still applies to it.
  uint32_t t = gain != 0 ? tuned * gain / 64u : tuned;
  if (ae_param.cfg.target_override) t = ae_param.cfg.target_override;
  const int16_t bias = ae_param.cfg.ev_bias;
  // A bias of 32 gives 256, one whole EV. The product fits 16 bits for biases from -4096 to 4095.
  const int16_t d = static_cast<int16_t>(bias * 8);  // 1/32 EV to 1/256 EV
  const uint32_t r = ev_scale(t, d, 256);
  ae_state.luma_low = static_cast<uint16_t>(ev_scale(ae_param.luma_low, d, 256));
  ae_state.luma_outdoor = static_cast<uint16_t>(ev_scale(ae_param.luma_outdoor, d, 256));
  ae_state.luma_highlight = static_cast<uint16_t>(ev_scale(ae_param.luma_highlight, d, 256));
  // A new bias moves the target at once, so the fast start is used to catch up rather than the
  // small normal steps.
  if (bias != ae_state.last_bias) {
    ae_state.last_bias = bias;
    ae_state.run_mode = AE_RUN_FAST_START;
  }
  return r;
}

// Gives the references as scaled by the latest ae_get_target. Each pointer may be null.
void ae_get_luma_refs(uint16_t* highlight, uint16_t* low, uint16_t* outdoor) {
  if (highlight) *highlight = ae_state.luma_highlight;
  if (low) *low = ae_state.luma_low;
  if (outdoor) *outdoor = ae_state.luma_outdoor;
}

// A higher index means less exposure, so lo is the darkest scene the program may serve and sets
// how far the shutter may slow down. Video starts from the limit without slow shutter and lowers
// it only as the settings allow; stills have their own pair.
uint32_t ae_clamp_ev_index(uint32_t ev, uint8_t still) {
  const ae_limits& l = ae_program.lim;
  uint32_t lo, hi;
  if (still) {
    lo = l.still_min;
    hi = l.still_max;
  } else {
    lo = l.ev_slow60;
    const ae_cfg_t& c = ae_param.cfg;
    // Maps the lowest frame rate the user accepts to its program limit. 50 Hz rates share the
    // limits of their 60 Hz partners, and any other value takes the default passed in.
    auto refine = [&l](uint8_t fps, uint32_t dflt) -> uint32_t {
      if (fps == 60 || fps == 50) return l.ev_slow60;
      if (fps == 30 || fps == 25) return l.ev_slow30;
      if (fps == 15 || fps == 13) return l.ev_slow15;
      return dflt;
    };
    // Tests the camera mode the program was built for, which can lag behind the current one until
    // ae_init runs.
    if (hfr(ae_cur_setup.camera_mode)) {
      if (c.flash_still != 0) {
        lo = l.ev_slow30;
      } else if (c.slow_shutter_hfr == 1) {
        lo = refine(c.slow_min_fps_hfr, l.ev_slow_min);
      }
    } else if (c.slow_shutter == 1) {
      lo = refine(c.slow_min_fps, l.ev_slow_min);
    }
    // While detection runs, slow shutter is off whatever the settings say.
    if (ae_state.state == AE_STATE_FLICKER || ae_state.state == AE_STATE_FLICKER_60) lo = l.ev_slow60;
    hi = l.video_max;
  }
  if (ev < lo) ev = lo;
  // The upper limit is applied last, so it wins if the two ever cross.
  if (ev > hi) ev = hi;
  return ev;
}

// Mode 0 is off, 2 is forced on, anything else decides by light. entry holds ev, shutter, gain and
// iris, of which shutter and gain are used. ev_delta is the remaining luma error, negative when
// the picture is too dark.
uint16_t ae_flash_decision(uint8_t still, int32_t ev_delta, const int16_t* entry) {
  const uint8_t mode = still ? ae_param.cfg.flash_still : ae_param.cfg.flash_video;
  if (mode == 0) return 0;
  if (mode == 2) return 1;
  // Auto: darker than 1/30 s at base gain can give.
  const int32_t v = (entry[1] - static_cast<int32_t>(ae_cur_setup.sh30)) + entry[2] + ev_delta;
  // At exactly 1/30 s, base gain and no luma error v equals AE_GAIN_BASE and the flash is wanted;
  // one index step more light and it is not.
  return v <= AE_GAIN_BASE ? 1 : 0;
}

uint32_t ae_gain_to_iso(uint8_t still, uint32_t gain) {
  return ae_table_gain_to_iso(still ? ae_param.iso_still : ae_param.iso_video, gain);
}

void ae_split_exposure(uint8_t still, const ae_row* row, ae_info* info) { split_exposure(still, *row, info); }

// ae_map_frame_rate may change the flicker mode it is given, so the result is written back to both
// the state and the setup. A return of 0 makes ae_init fail.
uint16_t ae_get_frame_rate_code(void) {
  if (ae_param.flicker_param > 2) {
    printk("----- ae algorithm initial error !! -----");
    return 0;
  }
  uint8_t fm = ae_state.flicker_mode;
  const uint16_t code = ae_map_frame_rate(ae_cur_setup.fps, &fm);
  ae_state.flicker_mode = fm;
  ae_cur_setup.flicker_mode = fm;
  if (ae_ctl.debug) {
    printk(fm == 2 ? "\n---- Flicker rate : 50Hz. ----" : "\n---- Flicker rate : 60Hz. ----");
    printk("------Frame rate : %3d.-----\n", code);
  }
  return code;
}

// The common way to turn an ev index into an exposure record: look up the clamped row, apply the
// user's fixed values, then split it into shutter, iris and gains. It returns the clamped index,
// which callers must store in place of the one they asked for. Storing info for the sensor is left
// to the caller.
uint16_t ae_set_ev_index(uint32_t ev, ae_info* info, uint16_t target, uint32_t luma, uint32_t max) {
  ae_row row = lookup(0, &ev);
  // entry keeps the program's own row, before fixed values replace parts of it. ae_video_step uses
  // it for the next flash decision.
  if (!ae_state.init_busy) {
    ae_state.entry[0] = static_cast<int16_t>(ev);
    ae_state.entry[1] = static_cast<int16_t>(row.shutter);
    ae_state.entry[2] = static_cast<int16_t>(row.gain);
    ae_state.entry[3] = static_cast<int16_t>(row.iris);
  }
  ae_apply_fixed_values(&row);
  split_exposure(0, row, info);
  const int16_t e[4] = {static_cast<int16_t>(ev), static_cast<int16_t>(row.shutter), static_cast<int16_t>(row.gain),
                        static_cast<int16_t>(row.iris)};
  info->flash = ae_flash_decision(0, 0, e);
  info->iso = static_cast<uint16_t>(ae_gain_to_iso(0, row.gain));
  // When even the brightest tile is below 1/40 of the target, 4 for a target of 180, the index is
  // set to a fixed point 4096 above the night threshold instead of following the gain.
  if (max < target / 40u) info->nf_index = static_cast<uint16_t>(ae_program.lim.night_threshold + 4096);
  if (ae_ctl.debug == 1)
    printk("ae_luma_stat=%5d,ae_target=%5d, ev_index=%5d,nf_index=%5d,agc=%5d,shutter=%5d,dgain=%5d,iris=%5d",
           static_cast<int>(luma), static_cast<int>(target), static_cast<int>(ev), static_cast<int>(info->nf_index),
           static_cast<int>(info->agc_index), static_cast<int>(info->shutter_index), static_cast<int>(info->dgain),
           static_cast<int>(info->iris_index));
  return static_cast<uint16_t>(ev);
}

// Overwrites parts of a looked-up row; the ev index itself stays as it was. The modes overlap: 0
// fixes iris and shutter, 3 gain and iris, 7 gain and shutter, 2 and 6 gain, 8 iris, 4 shutter.
// Other modes pass through.
void ae_apply_fixed_values(ae_row* row) {
  const uint8_t pm = ae_param.cfg.program_mode;
  const uint16_t iso_index = ae_param.cfg.fixed_iso;
  if ((pm == 2 || pm == 3 || pm == 6 || pm == 7) && iso_index >= 2 && iso_index <= 18)
    row->gain = ae_iso_index_to_gain(0, iso_index);
  if (pm == 0 || pm == 3 || pm == 8) {
    uint16_t fno = 0;
    uint32_t step = 0;
    // If the lens finds no step, the program's iris stays.
    if (lens_find_nearest_step(ae_param.cfg.fixed_iris, &fno, &step) == 0) row->iris = static_cast<uint16_t>(step);
  }
  if (pm == 0 || pm == 4 || pm == 7) {
    int32_t sh = ae_param.cfg.fixed_shutter;
    if (sh == 0) sh = ae_state.flicker_mode == 2 ? 1234 : 1140;
    // A fixed shutter may not be slower than the floor of the current setup. This also lifts
    // negative settings.
    if (sh < ae_state.shutter_floor) sh = ae_state.shutter_floor;
    row->shutter = static_cast<uint16_t>(sh);
  }
}

// row[0] is both input and output: the wanted ev goes in and the clamped one comes back, followed
// by shutter, gain and iris. A negative ev counts as 0.
void ae_lookup_exposure(uint8_t still, int16_t* row) {
  const uint32_t ev = ae_clamp_ev_index(row[0] < 0 ? 0u : static_cast<uint32_t>(row[0]), still);
  const ae_row r = ae_program_row(&ae_program, ev);
  row[0] = static_cast<int16_t>(ev);
  row[1] = static_cast<int16_t>(r.shutter);
  row[2] = static_cast<int16_t>(r.gain);
  row[3] = static_cast<int16_t>(r.iris);
}

uint16_t ae_ev_to_index(const ae_row* row) {
  const uint32_t S = ae_cur_setup.S ? ae_cur_setup.S : 1;
  int32_t gain_ev = AE_GAIN_BASE - static_cast<int32_t>(row->gain);
  if (gain_ev < 0) gain_ev = 0;
  // The sum is the total exposure position in 1/S EV; a larger sum means a brighter scene.
  const uint32_t E = static_cast<uint32_t>(row->shutter) + row->gain + row->iris;
  const uint32_t R = ae_state.luma_low;
  uint32_t ev;
  // The range below 1024 is used only when the low luma reference reaches ev_top. There the index
  // falls from 1024 at R to 0 one EV above it; half an EV above R gives 512.
  if (ae_state.ev_top <= R && E > R) {
    ev = E >= R + S ? 0 : (R + S - E) * 1024u / S;
  } else {
    // 1024 at ev_top and brighter, then 1024 more per EV of darkness: two EV below ev_top gives
    // 3072. High gain adds the same luma shortfall as nf_index.
    ev = (ae_state.ev_top - (E < ae_state.ev_top ? E : ae_state.ev_top)) * 1024u / S + 1024u;
    if (static_cast<uint32_t>(gain_ev) * 1024u / S >= ae_program.lim.night_threshold) ev += night_extension();
  }
  return static_cast<uint16_t>(ev > 0xffff ? 0xffff : ev);
}

uint16_t ae_iso_to_gain(uint8_t still, uint32_t iso) {
  // 0xfffe stands for no fixed ISO and bypasses the table. Stills add the offset their program was
  // built with.
  if (iso == 0xfffe) return static_cast<uint16_t>(AE_GAIN_BASE + (still ? ae_state.still_gain_offset : 0));
  return static_cast<uint16_t>(ae_table_iso_to_gain(still ? ae_param.iso_still : ae_param.iso_video, iso));
}

int32_t ae_iso_to_agc_ev(uint8_t still, uint32_t iso) {
  const int32_t S = ae_cur_setup.S ? ae_cur_setup.S : 128;
  // Gain above the base in 1/1024 EV. The result is negative for an ISO below the base gain.
  return (AE_GAIN_BASE - static_cast<int32_t>(ae_iso_to_gain(still, iso))) * 1024 / S;
}

// Shortens a shutter slower than one frame of the flicker mode, 1/30 s or 1/25 s, and moves the
// lost light into gain. With F = 130, shutter 100 and gain 500 become 130 and 470, the same sum.
// The gain is not checked against its limit here. In other flicker modes F is 0.
void ae_clamp_frame_shutter(int16_t* row) {
  const int32_t F = ae_state.flicker_mode == 1 ? ae_cur_setup.sh30 : ae_state.flicker_mode == 2 ? ae_cur_setup.sh25 : 0;
  if (row[1] < F) {
    row[2] = static_cast<int16_t>(row[2] - (F - row[1]));
    row[1] = static_cast<int16_t>(F);
  }
}

uint16_t ae_get_low_luma_param(void) { return ae_state.luma_low; }

// Target and luma belong together: the weighting for the luma comes from the same image
// configuration that scales the target. Any of the pointers may be null.
void ae_get_target_and_luma(uint32_t* target, uint32_t* luma, uint32_t* max) {
  uint8_t cfg[IMG_AE_TARGET_CFG_SIZE];
  img_get_ae_target_cfg(cfg);
  uint32_t m = 0;
  const uint32_t t = ae_get_target(ae_param.cfg.target ? ae_param.cfg.target : kDefaultTarget);
  const uint32_t l = ae_get_luma_stat(cfg[IMG_AE_TARGET_WEIGHTING], ae_param.cfg.metering, &m) >> 4;
  if (target) *target = t;
  if (luma) *luma = l;
  if (max) *max = m;
}

void ae_get_target_and_luma_adj(uint8_t mode, uint16_t ev, uint32_t* target, uint32_t* luma, uint32_t* max) {
  img_aaa_ctrl ctrl{};
  img_get_aaa_ctrl(&ctrl);
  if (ctrl.adj != 0) {
    // The image adjust takes the targets of the next image mode (the flash
    // targets in the pre-flash) by itself.
    (void)mode;
    sensor_status ss{};
    sensor_get_status(&ss);
    // Goes first so that the target configuration read afterwards can already hold the gain and
    // weighting for this ev.
    adj_scene_aeawb(ev, img_algo_camera_mode(), static_cast<uint8_t>(ss.downsample_code), nullptr);
  }
  ae_get_target_and_luma(target, luma, max);
}

// One control step per statistics frame: smooth the target, measure the luma error, choose a step,
// move the ev index and store the exposure. Returns 1 while the exposure is still moving
// noticeably and 0 once it is settled or stuck at a limit. The speed table and tolerances persist
// in the globals between calls.
uint8_t ae_video_step(uint32_t target, uint32_t luma, uint32_t max, uint8_t* skip) {
  ae_state_t& st = ae_state;
  ae_ctl_t& c = ae_ctl;
  const int32_t S = ae_cur_setup.S ? ae_cur_setup.S : 128;
  // 1. The target moves one step a frame.
  if (st.smoothed_target != target) {
    // From the start value of 160 a target of 180 is reached after 20 frames, which turns a jump
    // of the target into a ramp.
    st.smoothed_target = st.smoothed_target < target ? st.smoothed_target + 1 : st.smoothed_target - 1;
    st.tolerance = ae_speed.tol_moving;
  }
  const uint32_t T = st.smoothed_target;
  // 2. The difference in 1/S EV, positive when too bright.
  st.last_target = target;
  // Kept for night_extension, which runs inside ae_set_ev_index further down and so already sees
  // this frame's values.
  st.last_luma = luma;
  st.last_aux = max;
  const int32_t delta = ev_diff(T, luma, 256) * S / 256;
  // Uses the row of the exposure set earlier plus the error measured now, as the new one is not
  // known yet.
  st.flash_pending = ae_flash_decision(1, delta, st.entry);
  // 3. Thresholds.
  const uint32_t hi_tol = ev_scale(T, static_cast<int16_t>(2 * st.tolerance * 256 / S), 256);
  const uint32_t lo_tol = ev_scale(T, static_cast<int16_t>(-2 * st.tolerance * 256 / S), 256);
  const uint32_t hi_half = ev_scale(T, 128, 256), lo_half = ev_scale(T, -128, 256);
  ae_load_speed_table();
  // 4. Step and speed.
  uint8_t busy = 1;
  int32_t step;
  uint8_t speed;
  const ae_speed_t& sp = ae_speed;
  // The largest error is tested first, so each branch can rely on the ones before it. For T = 180
  // the bright side switches at 720, 540 and 360, the dark side at 36, 45, 60 and 90.
  if (luma > 4 * T) {
    // A fast start under way is not replaced, since it has to run on until the luma is inside the
    // band.
    if (st.run_mode != AE_RUN_FAST_START) st.run_mode = AE_RUN_FAST_DARKEN;
    step = sp.step[5];
    speed = sp.up_speed[4];
  } else if (luma > 3 * T) {
    step = sp.step[4];
    speed = sp.up_speed[3];
  } else if (luma > 2 * T) {
    step = sp.step[3];
    speed = sp.up_speed[2];
  } else if (luma > hi_half) {
    step = sp.step[2];
    speed = sp.up_speed[1];
  } else if (luma > hi_tol) {
    step = sp.step[1];
    speed = sp.up_speed[0];
    // In the smallest step the exposure is close enough to be reported as settled, though it goes
    // on moving.
    busy = 0;
  } else if (luma < T / 5) {
    if (st.run_mode != AE_RUN_FAST_START) st.run_mode = AE_RUN_FAST_BRIGHTEN;
    step = sp.step[13];
    speed = sp.down_speed[5];
  } else if (luma < T / 4) {
    step = sp.step[12];
    speed = sp.down_speed[4];
  } else if (luma < T / 3) {
    step = sp.step[11];
    speed = sp.down_speed[3];
  } else if (luma < T / 2) {
    step = sp.step[10];
    speed = sp.down_speed[2];
  } else if (luma < lo_half) {
    step = sp.step[9];
    speed = sp.down_speed[1];
  } else if (luma < lo_tol) {
    step = sp.step[8];
    speed = sp.down_speed[0];
    busy = 0;
  } else {
    // Inside the tolerance band: apply the current position once.
    c.step_acc = 0;
    *skip = 0;
    // Hysteresis: inside the band the tolerance widens, outside it narrows again. The luma must
    // come close to settle and drift further before the exposure moves, which prevents hunting
    // around the edge.
    st.tolerance = sp.tol_stable;
    // Only the first frame inside the band after a fast mode stores the exposure again. Later ones
    // leave the record and its mark alone.
    if (st.run_mode != AE_RUN_NORMAL) {
      st.ev_index = ae_set_ev_index(st.ev_index, &st.video_info, static_cast<uint16_t>(T), luma, max);
      store_video(st.video_info, 1);
      st.run_mode = AE_RUN_NORMAL;
      c.limit_count = 0;
    }
    return 0;
  }
  st.tolerance = sp.tol_moving;
  // 5. The new position.
  int32_t ev;
  if (st.run_mode == AE_RUN_NORMAL) {
    // A change of direction starts again from zero, or the old momentum would carry the exposure
    // the wrong way for some frames.
    if (c.last_step * step < 0) c.step_acc = 0;
    // The accumulated step approaches the wanted one by speed per frame without passing it. Step
    // 10 with speed 3 gives moves of 3, 6, 9 and 10, a soft start; a smaller step later brakes in
    // the same way.
    if (c.step_acc < step) {
      c.step_acc += speed;
      if (c.step_acc > step) c.step_acc = step;
    } else if (c.step_acc > step) {
      c.step_acc -= speed;
      if (c.step_acc < step) c.step_acc = step;
    }
    c.last_step = static_cast<int16_t>(step);
    ev = static_cast<int32_t>(st.ev_index) + c.step_acc;
  } else {
    int32_t inc;
    if (st.run_mode == AE_RUN_FAST_START) {
      inc = delta / 4;
    } else if (st.run_mode == AE_RUN_FAST_DARKEN || st.run_mode == AE_RUN_FAST_BRIGHTEN) {
      // Here step is the divisor at the end of the ramp: a difference of -400 with divisor 4 moves
      // the index by -100 in one frame.
      inc = step != 0 ? delta / step : delta / 4;
    } else {
      inc = delta / 12;
    }
    // Limits brightening to just under half an EV per frame, -62 for S = 128. Darkening has no
    // such limit.
    if (inc < -S / 2 + 2) inc = -S / 2 + 2;
    ev = static_cast<int32_t>(st.ev_index) + inc;
    c.step_acc = 0;
  }
  // Must come before the cast to unsigned, where a negative index would turn into the upper limit.
  if (ev < 0) ev = 0;
  // 6. Set it; held at a program limit the record stays unchanged.
  const uint32_t prev = st.ev_index;
  st.ev_index = ae_set_ev_index(static_cast<uint32_t>(ev), &st.video_info, static_cast<uint16_t>(T), luma, max);
  // The extremes pushed through the clamp give the limits in force for the current settings and
  // flicker state.
  const uint32_t lo = ae_clamp_ev_index(0, 0), hi = ae_clamp_ev_index(0xffffffffu, 0);
  // Both the old and the new index must sit at the same limit. The frame that first arrives there
  // still stores a change.
  if ((prev == lo && st.ev_index == lo) || (prev == hi && st.ev_index == hi)) {
    store_video(st.video_info, 0);
    ++c.limit_count;
  } else {
    store_video(st.video_info, 1);
  }
  st.prev_ev_index = st.ev_index;
  // 7. A limit held for the frame-rate count is no longer busy.
  const uint16_t fps2 = sensor_fps2();
  if (c.limit_count > fps2) {
    // Held at one above the rate so the 8-bit counter cannot wrap and report busy again. At 30
    // frames the result turns to not busy on the 31st counted frame.
    c.limit_count = static_cast<uint8_t>(fps2 + 1);
    return 0;
  }
  // The one-frame fast steps end here; the fast start runs on until the
  // luma first lies inside the tolerance band.
  if (st.run_mode != AE_RUN_FAST_START) st.run_mode = AE_RUN_NORMAL;
  *skip = 0;
  return busy;
}

// Reads the sensor and the parameters, rebuilds the exposure program if one of its keys changed,
// and carries the exposure over. The tables, the stored record and the fast start are renewed even
// when the program is kept. Returns -1 for an unsupported frame rate or a failed build.
int ae_init(void) {
  ae_state_t& st = ae_state;
  // While set, ae_set_ev_index leaves entry alone and ae_run_frame does not re-evaluate the
  // exposure. Every return path has to clear it.
  st.init_busy = 1;
  ae_param_refresh();
  sensor_status ss{};
  sensor_agc_info agc{};
  sensor_shutter_info sh{};
  sensor_get_status(&ss);
  ae_setup s{};
  s.fps = ae_normalise_fps(ss.mode_fps);
  s.fps2 = ae_normalise_fps(ss.fps_code);
  switch (s.fps) {
    case 25:
    case 30:
    case 50:
    case 60:
    case 100:
    case 120:
    case 200:
    case 240: break;
    default:
      printk("----- ae algorithm initial error !! -----");
      st.init_busy = 0;
      return -1;
  }
  sensor_get_agc_info(&agc);
  sensor_get_shutter_info(&sh);
  s.gain_steps = agc.per_double;
  s.gain_base = agc.index_0db;
  s.gain_range = agc.index_0db;
  s.shutter_count = sh.w[0];
  s.S = sh.w[1] & 0xffu;
  s.sh240 = sh.w[2];
  s.sh120 = sh.w[3];
  s.sh100 = sh.w[4];
  s.sh60 = sh.w[5];
  s.sh50 = sh.w[6];
  s.sh30 = sh.w[7];
  s.sh25 = sh.w[8];
  s.sh15 = sh.w[9];
  s.camera_mode = img_algo_camera_mode();
  s.binning = ss.downsample_code;
  const ae_param_t& p = ae_param;
  if (p.flicker_param == 1 || p.flicker_param == 2) {
    st.flicker_mode = p.flicker_param;
  } else if (st.flicker_mode == 0) {
    st.flicker_mode = 1;
  }
  s.flicker_mode = st.flicker_mode;
  s.short_exposure = p.short_exposure;
  s.program_mode = p.cfg.program_mode;
  // Three EV above the 1/240 s index when no top is tuned.
  s.program_top = p.program_top ? p.program_top : static_cast<uint16_t>(s.sh240 + 3 * s.S);
  s.max_agc_db = p.max_agc_db;
  s.max_dgain_db = p.max_dgain_db;
  const uint8_t bi = ae_get_binning_index(&s);
  memcpy(s.rec60, p.rec60[bi], sizeof s.rec60);
  memcpy(s.rec50, p.rec50[bi], sizeof s.rec50);
  Keys k{true,
         s.camera_mode,
         s.flicker_mode,
         p.flicker_param,
         s.short_exposure,
         s.program_mode,
         s.fps,
         s.max_agc_db,
         s.max_dgain_db,
         {},
         {}};
  memcpy(k.rec60, s.rec60, sizeof s.rec60);
  memcpy(k.rec50, s.rec50, sizeof s.rec50);
  const bool same = g_keys.valid && ae_program.rows > 0 && g_keys.camera_mode == k.camera_mode &&
                    g_keys.flicker_mode == k.flicker_mode && g_keys.flicker_param == k.flicker_param &&
                    g_keys.short_exposure == k.short_exposure && g_keys.program_mode == k.program_mode &&
                    g_keys.fps == k.fps && g_keys.max_agc_db == k.max_agc_db && g_keys.max_dgain_db == k.max_dgain_db &&
                    memcmp(g_keys.rec60, k.rec60, sizeof k.rec60) == 0 &&
                    memcmp(g_keys.rec50, k.rec50, sizeof k.rec50) == 0;
  if (!same) {
    const uint16_t old_fps = g_keys.valid ? g_keys.fps : 0;
    const bool had = ae_program.rows > 0;
    // Has to be read before the build below overwrites the program; it is used only if there was
    // one.
    const ae_row old = ae_program_row(&ae_program, st.ev_index);
    ae_cur_setup = s;
    st.shutter_floor = ae_get_shutter_floor(&s);
    const uint16_t code = ae_get_frame_rate_code();
    if (code == 0 || ae_build_program(&ae_program, &ae_cur_setup, code) == 0) {
      printk("----- ae algorithm initial error !! -----");
      st.init_busy = 0;
      return -1;
    }
    st.still_gain_offset = ae_program.still_gain_offset;
    auto fast = [](uint16_t f) { return f == 100 || f == 120 || f == 200 || f == 240; };
    uint32_t ev = st.ev_index;
    // Entering or leaving the high rates, a fast start or a first program begins from the last
    // row, the least light.
    if ((old_fps != s.fps && (fast(old_fps) || fast(s.fps))) || st.run_mode == AE_RUN_FAST_START || !had)
      ev = ae_program.rows - 1u;
    const ae_row nr = lookup(0, &ev);
    // The same exposure on the new program (the first program starts at
    // the least light).
    if (had) {
      // The difference of the two exposure sums is added to the index, taking one index step as
      // one unit of the sum. An old sum of 900 against 870 at index 300 gives 330.
      int32_t ne = static_cast<int32_t>(old.shutter + old.gain + old.iris) - (nr.shutter + nr.gain + nr.iris) +
                   static_cast<int32_t>(ev);
      if (ne < 0) ne = 0;
      ev = static_cast<uint32_t>(ne);
      // Done only for the clamped ev; the row is not needed.
      lookup(0, &ev);
    }
    st.ev_index = ev;
    g_keys = k;
    // nf_index start from the raw dB records of the rate.
    const int li = s.fps == 15                      ? 2
                   : (s.fps == 25 || s.fps == 30)   ? 1
                   : (s.fps == 100 || s.fps == 120) ? 5
                   : (s.fps == 200 || s.fps == 240) ? 4
                                                    : 0;
    // The record follows the frame rate, for example entry 1 at 30 and entry 5 at 120. With 24 in
    // both records the threshold is 48 * 1024 / 6 = 8192.
    ae_program.lim.night_threshold = (static_cast<uint32_t>(s.rec60[li]) + s.rec50[li]) * 1024u / 6u;
  }
  // ISO tables of the sensor (no tuned tables in the parameters here).
  ae_default_iso_table(ae_param.iso_video, ae_cur_setup.S);
  ae_default_iso_table(ae_param.iso_still, ae_cur_setup.S);
  // Needed by ae_ev_to_index, so it is set before the exposure is evaluated.
  st.ev_top = AE_GAIN_BASE + 3u * ae_cur_setup.S + ae_cur_setup.sh240;
  ae_build_gain_curve(hfr(ae_cur_setup.camera_mode) ? 1 : 0);
  // Cleared before the next call so that it records the new row in entry.
  st.init_busy = 0;
  st.ev_index =
      ae_set_ev_index(st.ev_index, &st.video_info, static_cast<uint16_t>(st.smoothed_target), st.last_luma, 0xffff);
  store_video(st.video_info, 1);
  g_init_store_pending = true;
  // Made different from ev_index, so comparing the two shows a change after an init.
  st.prev_ev_index = st.ev_index + 1;
  st.run_mode = AE_RUN_FAST_START;
  st.ready = 1;
  build_ev_reference();
  if (ae_ctl.debug)
    printk(" ev_index=%5d,nf_index=%5d,agc=%5d,shutter=%5d,dgain=%5d,iris=%5d", static_cast<int>(st.ev_index),
           st.video_info.nf_index, st.video_info.agc_index, st.video_info.shutter_index, st.video_info.dgain,
           st.video_info.iris_index);
  return 0;
}

// Advances the detection by one frame and leaves the outcome in *state. It sets only the flicker
// mode; on the 50 and 60 Hz states ae_run_frame calls ae_init to rebuild the program. A detection
// starts on request, waits for a usable luma, runs, and ends with a result or a timeout.
void ae_flicker_step(uint8_t* state, uint8_t mode, uint32_t target, uint32_t luma) {
  uint8_t& s = *state;
  const uint16_t fps = sensor_fps2();
  // Captures and the pre-flash end a detection at once, and a pending request is dropped with it.
  if (mode == IMG_MODE_CAPTURE || mode == IMG_MODE_CAPTURE_PREVIEW2 || mode == IMG_MODE_PREFLASH) {
    if (flicker_status.running || s < AE_STATE_RUN) {
      ae_flicker_request = 0;
      flicker_detect_enable(0);
      printk("\n---- Disable anti flicker detection ----\n");
    }
    s = AE_STATE_RUN;
    return;
  }
  if (ae_flicker_request) {
    ae_flicker_request = 0;
    // No detection at these rates; the request is consumed.
    if (fps == 120 || fps == 240) {
      s = AE_STATE_RUN;
      return;
    }
    // Coming from 50 Hz, the program is first put back to 60 Hz through the caller's ae_init.
    if (ae_state.flicker_mode == 2) {
      ae_state.flicker_mode = 1;
      s = AE_STATE_FLICKER_60;
      return;
    }
    s = AE_STATE_FLICKER;
  } else if (s >= AE_STATE_RUN) {
    s = AE_STATE_RUN;
    return;
  }
  ++ae_ctl.flicker_frames;
  if (flicker_status.enable) {
    if (flicker_status.running) {
      // Gives up after ten seconds' worth of frames, more than 300 at 30.
      if (ae_ctl.flicker_frames > 10u * fps) {
        flicker_detect_enable(0);
        printk("\n---- Anti flicker detection error! ----\n");
        s = AE_STATE_RUN;
      } else {
        s = AE_STATE_FLICKER;
      }
      return;
    }
    printk("\n---- Anti flicker : %dHz. ----\n", flicker_status.result_hz);
    if (flicker_status.result_hz == 50) {
      ae_state.flicker_mode = 2;
      s = AE_STATE_FLICKER_50;
    } else {
      // Any result other than 50 counts as 60 Hz and returns straight to normal running.
      ae_state.flicker_mode = 1;
      s = AE_STATE_RUN;
    }
    flicker_detect_enable(0);
    return;
  }
  // Detection needs a picture that is neither too dark nor too bright: for a target of 180 a luma
  // from 61 to 539. Without one it is abandoned after five seconds' worth of frames.
  if (target / 3 < luma && luma < 3 * target) {
    printk("\n---- Enable anti flicker detection ----");
    flicker_detect_enable(1);
    // Restarted so the ten-second limit counts from the start of the detection, not from the wait
    // before it.
    ae_ctl.flicker_frames = 0;
    s = AE_STATE_FLICKER;
  } else if (ae_ctl.flicker_frames > 5u * fps) {
    printk("\n---- Can't do anti flicker detection ! ----\n");
    s = AE_STATE_RUN;
  } else {
    s = AE_STATE_FLICKER;
  }
}

// The entry point per statistics frame. Just one of four things happens: a mode change re-stores
// the exposure, a skipped frame is counted down, a sensor sweep takes a step, or the AE measures
// and steps. In the first three the video stays reported as busy.
void ae_run_frame(uint8_t* video_busy, uint8_t* still_busy) {
  ae_state_t& st = ae_state;
  const uint8_t next = img_get_next_mode();
  uint8_t vb = 1;
  // The caller's still-busy flag comes in: set while a still capture waits
  // for its exposure.
  const uint8_t sb_in = still_busy ? *still_busy : 0;
  uint8_t sb = 0;
  if (g_init_store_pending) {
    g_init_store_pending = false;
    img_store.video.ae_changed = 1;
  }
  // A pre-flash frame must be measured, so frames left to skip are dropped.
  if (next == IMG_MODE_PREFLASH) ae_ctl.skip_frames = 0;
  // The pre-flash sequence steps once per statistics frame, before the
  // pre-flash AE reads its record.
  ae_still_preflash_frame();
  ae_param_refresh();
  const uint8_t cm = img_algo_camera_mode();
  // After a mode change or a 50 Hz result the exposure is evaluated again instead of stepped, as
  // this frame's statistics may still belong to the old setup.
  if (cm != st.last_camera_mode || st.state == AE_STATE_FLICKER_50) {
    if (!st.init_busy && st.ready) {
      reevaluate();
      st.flash_pending = 0;
    }
    if (st.state == AE_STATE_FLICKER_50) st.state = AE_STATE_RUN;
    st.last_camera_mode = cm;
    if (hfr(cm)) ae_ctl.skip_frames = 2;
  } else if (ae_ctl.skip_frames > 0) {
    --ae_ctl.skip_frames;
    // The frames a pre-capture step skips belong to the still exposure.
    if (ae_still.pre_ae_count > 0 && (next == IMG_MODE_CAPTURE || next == IMG_MODE_CAPTURE_PREVIEW2)) sb = 1;
  } else if (st.ready && st.sweep_mode >= 2) {
    // The sensor's characterisation sweep sets the exposure itself.
    ae_ctl.skip_frames = ae_sweep_step();
  } else if (st.ready) {
    uint32_t target = 0, luma = 0, max = 0;
    ae_get_target_and_luma(&target, &luma, &max);
    if (st.state == AE_STATE_RUN) {
      // Faces and other regions weigh in while a region block is on.
      if (g_region.enabled && g_region.correct && g_region.enabled()) {
        // The reset flag is 1 on the first corrected frame after regions were off, and 0 while
        // they stay on.
        g_region.correct(cm, &luma, &target, st.region_reset);
        st.region_reset = 0;
      } else {
        st.region_reset = 1;
      }
    }
    bool run = true;
    if (ae_param.flicker_param == 0) {
      ae_flicker_step(&st.state, next, target, luma);
      if (st.state == AE_STATE_FLICKER_60 || st.state == AE_STATE_FLICKER_50) {
        // The luma was measured under the old flicker mode, so after the rebuild no step is taken
        // on it.
        ae_init();
        run = false;
      }
    } else if (st.state == AE_STATE_FLICKER) {
      // The user left automatic mode during a detection: end it and rebuild for the chosen
      // frequency. The AE step still runs on this frame.
      st.state = AE_STATE_RUN;
      ae_init();
    }
    if (run) {
      if (next == IMG_MODE_CAPTURE || next == IMG_MODE_CAPTURE_PREVIEW2 || next == IMG_MODE_PREFLASH) {
        vb = 0;  // the still exposure is the still AE's
        sb = ae_still_run(target, luma, max, &ae_ctl.skip_frames, sb_in);
      } else {
        vb = ae_video_step(target, luma, max, &ae_ctl.skip_frames);
      }
    }
  }
  // Either pointer may be null.
  if (video_busy) *video_busy = vb;
  if (still_busy) *still_busy = sb;
}

}  // extern "C"
