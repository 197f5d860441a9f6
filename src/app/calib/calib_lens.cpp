// The lens calibration procedures (see calib_lens.h): the dispatch by lens
// type, the helpers every procedure uses, the common coarse/fine peak search
// of the focus value, the focus-offset calibrations of lens types 4, 7 and
// 14 and the zoom-point and focus-offset calibration of lens types 10 and 12.
#include "src/app/calib/calib_lens.h"

#include <string.h>

#include "kernel.h"
#include "src/app/calib/calib_lens_search.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Runs the calibrations of the fitted motor lens and holds helpers the procedures share. A request
// enters through lens_cal_cmd, goes by lens id to one lens type's procedure and from there by
// calibration type to a measurement or the ZPI store. focus_offset_cal and zoom_point_cal step
// through the zoom range, find each point's focus peak coarsely and then finely, interpolate the
// offsets to the map points and only then write the request's buffer. The two hooks declared here
// replace the focus-value reading and the lens control; they are plain shared pointers without a
// lock, so set them before a calibration starts.
lens_cal_measure_fn g_measure = nullptr;
lens_control_fn g_control = nullptr;

constexpr uint32_t kWaitPollMs = 10, kWaitLimitMs = 10000;

// The focus-offset calibration of one lens type (lens types 4, 7, 14).
struct OffsetCal {
  uint8_t lens;
  int32_t first_far_u;        // first move towards far, in u (0: to the far end)
  uint32_t coarse_budget;     // coarse steps at most
  int32_t coarse_limit;       // the coarse search fails above this focus position
  int32_t backoff_u;          // the move back beyond the coarse peak, in u
  int32_t fine_limit_u;       // the fine search fails above this many u
  const int32_t* zoom;        // the zoom positions of the 12 points
  uint32_t map_points;        // N
  bool temp_from_calib2;      // the temperature from lens_af_calib2 (selector 32)
  bool last_point_undivided;  // lens type 7: the last map point is peak - map position
  bool prepare_calib2;        // lens type 14: focus by 22 u and lens_af_calib2 (16) first
};

constexpr unsigned kPoints = 12;
constexpr int32_t kZoom4[kPoints] = {0, 96, 192, 288, 384, 480, 576, 672, 768, 864, 960, 1000};
constexpr int32_t kZoom7[kPoints] = {0, 120, 240, 360, 480, 600, 720, 840, 960, 1080, 1200, 1230};
// Lens type 14's points: those of lens type 4 in its zoom steps (189 / 32).
constexpr int32_t kZoom14[kPoints] = {0, 567, 1134, 1701, 2268, 2835, 3402, 3969, 4536, 5103, 5670, 5906};

constexpr OffsetCal kCal4{4, 0, 90, 850, 30, 2 * 425, kZoom4, 126, false, false, false};
constexpr OffsetCal kCal7{7, 150, 160, 1460, 20, 4 * 365, kZoom7, 124, false, true, false};
constexpr OffsetCal kCal14{14, 0, 67, 510, 16, 2 * 255, kZoom14, 126, true, false, true};

// Reads the same field that later receives LENS_CAL_DONE, so it turns false once the completion
// code is stored; detailed logging has to come before that.
bool verbose(const lens_cal_req* r) { return r->verbose == LENS_CAL_VERBOSE; }

void put16(uint8_t* buf, uint32_t entry, int32_t v) { store_le16(buf + 2 * entry, static_cast<uint16_t>(v)); }

// The result of the read is not checked. With no lens control registered, selector 1 is refused
// and the temperature stays 0.
int32_t temperature(const OffsetCal& c) {
  if (c.temp_from_calib2) {
    uint32_t t = 0;
    lens_af_calib2(32, 0, reinterpret_cast<uintptr_t>(&t));
    return static_cast<int32_t>(t);
  }
  int32_t t = 0;
  lens_control(1, &t);
  return t;
}

// The zoom from one point to the next, then the focus kept 100 u on the far
// side of the map's position at the new zoom.
void next_point(const OffsetCal& c, const lens_cal_search& s, uint16_t curve, unsigned i) {
  const int32_t a = lens_cal_map_position(curve, c.zoom[i]);
  lens_zoom_in(s.zoom_speed, static_cast<uint32_t>(c.zoom[i + 1] - c.zoom[i]));
  lens_cal_wait_motors();
  dly_tsk(30);
  const int32_t b = lens_cal_map_position(curve, c.zoom[i + 1]);
  // The lens stands on the last peak, so adding the map's change b - a carries that point's offset
  // along. With u = 1, peak 310, a = 300 and b = 340, d is -60 and the next search starts at 250,
  // which is 100 below 340 plus the offset of 10.
  const int32_t d = (b - a) - 100 * s.unit;
  lens_cal_focus_move(s, d);
  dly_tsk(60);
}

// The measured offsets expanded to the map points.
void expand(const OffsetCal& c, const int32_t* off, const int32_t* temp, const int32_t* peak, const int32_t* map,
            int16_t* value, int16_t* vtemp) {
  const unsigned body = 120;
  for (unsigned j = 0; j < body; ++j) {
    const unsigned k = j / 12;
    // Each of the ten full segments spans 12 map points. Multiplying before dividing keeps the
    // fraction: off[1] = 10 and off[2] = 34 give value[18] = 10 + 6 * 24 / 12 = 22.
    value[j] = static_cast<int16_t>(off[k] + static_cast<int32_t>(j - 12 * k) * (off[k + 1] - off[k]) / 12);
    // Temperatures are not interpolated; a map point takes the one read at the measured point at
    // or before it.
    vtemp[j] = static_cast<int16_t>(temp[k]);
  }
  if (c.last_point_undivided) {
    // The last segment is shorter than the others: zoom 1200 to 1230 is 3 map points of 10 steps,
    // hence the divisor 3 and the end point at index 123.
    for (unsigned j = body; j < body + 3; ++j) {
      value[j] = static_cast<int16_t>(off[10] + static_cast<int32_t>(j - body) * (off[11] - off[10]) / 3);
      vtemp[j] = static_cast<int16_t>(temp[10]);
    }
    value[123] = static_cast<int16_t>(peak[11] - map[11]);
    vtemp[123] = static_cast<int16_t>(temp[11]);
    return;
  }
  // Here the last segment, zoom 960 to 1000, is 5 map points of 8 steps, which puts the end point
  // at index 125.
  for (unsigned j = body; j < body + 5; ++j) {
    value[j] = static_cast<int16_t>(off[10] + static_cast<int32_t>(j - body) * (off[11] - off[10]) / 5);
    vtemp[j] = static_cast<int16_t>(temp[10]);
  }
  value[125] = static_cast<int16_t>(off[11]);
  vtemp[125] = static_cast<int16_t>(temp[11]);
}

// Gathers the 12 peaks first and turns them into offsets afterwards, since the base offset is read
// once for all points. req must not be NULL; the three public wrappers check that.
int focus_offset_cal(const OffsetCal& c, lens_cal_req* req) {
  lens_cal_search s{};
  if (lens_cal_begin(req, &s) != 0) return -1;
  if (c.prepare_calib2) {
    lens_cal_focus_move(s, 22 * s.unit);
    lens_af_calib2(16, 0, 0);
  }
  // A negative distance moves towards far. With first_far_u 0 the move equals the whole current
  // position and so ends at 0; lens type 7 moves 150 u instead.
  lens_cal_focus_move(s, c.first_far_u != 0 ? -c.first_far_u * s.unit : -lens_cal_focus_position());
  int32_t zero = 0;
  lens_control(3, &zero);
  lens_cal_wait_motors();
  const uint16_t curve = lens_cal_pick_curve(static_cast<uint16_t>(req->param1));
  int32_t peak[kPoints] = {}, temp[kPoints] = {}, map[kPoints] = {}, off[kPoints] = {};
  for (unsigned i = 0; i < kPoints; ++i) {
    lens_cal_phase coarse{LENS_CAL_COARSE, 10, 100, 3, c.coarse_budget, c.coarse_limit, false};
    if (lens_cal_peak(s, coarse, c.zoom[i], &peak[i]) != 0) return -1;
    // The coarse search has stepped past its peak, so the lens returns by that overshoot plus the
    // backoff. For lens type 4 with u = 1, position 430 and peak 400 give a move of -60, and the
    // fine search climbs from 370.
    lens_cal_focus_move(s, -(lens_cal_distance(lens_cal_focus_position(), peak[i]) + c.backoff_u * s.unit));
    dly_tsk(120);
    lens_cal_log(s, LENS_CAL_COARSE, LENS_CAL_LOG_FOUND, c.zoom[i], peak[i], 0);
    lens_cal_phase fine{LENS_CAL_FINE, 1, 120, 5, 600, c.fine_limit_u * s.unit, true};
    if (lens_cal_peak(s, fine, c.zoom[i], &peak[i]) != 0) return -1;
    temp[i] = temperature(c);
    const int32_t p = lens_cal_focus_position();
    const int32_t back = lens_cal_distance(p, peak[i]);
    // Puts the lens back on the fine peak, from which next_point counts its relative move. Taking
    // the smaller of the two distances keeps the target from falling below position 0.
    lens_cal_focus_move(s, -(back < p ? back : p));
    lens_cal_log(s, LENS_CAL_FINE, LENS_CAL_LOG_FOUND, c.zoom[i], peak[i], temp[i]);
    if (i + 1 < kPoints) next_point(c, s, curve, i);
  }
  int32_t base_offset = 0;
  // Without a registered control this selector is refused and the base offset remains 0.
  lens_control(2, &base_offset);
  for (unsigned i = 0; i < kPoints; ++i) {
    if (verbose(req))
      printk("f_offset: %d -> %d, T: %d", static_cast<int>(c.zoom[i]), static_cast<int>(peak[i]),
             static_cast<int>(temp[i]));
  }
  for (unsigned i = 0; i < kPoints; ++i) {
    map[i] = lens_cal_map_position(curve, c.zoom[i]);
    const int32_t base = map[i] - base_offset;
    // The offset is stored in u, not in focus positions: peak 520, map 505, base offset 10 and
    // unit 5 give (520 - 495) / 5 = 5.
    off[i] = (peak[i] - base) / s.unit;
    if (verbose(req))
      printk("real fp: %d -> %d, f_100: %d, f_offset: %d, T: %d", static_cast<int>(c.zoom[i]),
             static_cast<int>(peak[i]), static_cast<int>(base), static_cast<int>(off[i]), static_cast<int>(temp[i]));
  }
  int16_t value[126] = {}, vtemp[126] = {};
  expand(c, off, temp, peak, map, value, vtemp);
  const unsigned step = c.zoom == kZoom7 ? 10 : 8;
  for (unsigned j = 0; j < c.map_points && verbose(req); ++j)
    printk(" zp: %d, f_offset_t: %d, TMP: %d", static_cast<int>(step * j), value[j], vtemp[j]);
  if (req->buffer != nullptr) {
    const int32_t t = temperature(c);
    memset(req->buffer, 0, req->size);
    const uint32_t n = c.map_points;
    // 16 header entries, n offsets and n temperatures, two bytes each: 126 map points need 536
    // bytes.
    if (req->size >= 2 * (16 + 2 * n)) {
      lens_cal_map_header(req, t, static_cast<uint16_t>(2 * n));
      for (uint32_t j = 0; j < n; ++j) {
        put16(req->buffer, 16 + j, value[j]);
        put16(req->buffer, 16 + n + j, vtemp[j]);
      }
    }
    req->verbose = LENS_CAL_DONE;
  }
  lens_init(nullptr);
  return 0;
}

// The ZPI offset store (calibration type 4).
int store_zpi(lens_cal_req* req) {
  // Entry 1022 occupies bytes 2044 and 2045, so a buffer shorter than 2046 bytes is left alone.
  if (req->buffer != nullptr && req->size >= 2 * (LENS_CAL_ZPI_ENTRY + 1))
    put16(req->buffer, LENS_CAL_ZPI_ENTRY, static_cast<int16_t>(req->param1));
  if (verbose(req)) printk("zpi_offset: %d ", static_cast<int>(static_cast<int16_t>(req->param1)));
  return 0;
}

// ---- lens types 10 and 12: the zoom-point peaks and the focus offsets -----------------------

// The map points measured (the last is the tele end).
constexpr unsigned kZpPoints = 8;
constexpr uint32_t kZpMapPoint[kZpPoints] = {0, 20, 40, 60, 80, 100, 120, 132};

// The zoom position of a map point of lens types 10 and 12 (one point per
// 21.6 zoom steps; the last point is the tele end).
int32_t zp_zoom(uint32_t point, int32_t tele) {
  // Rounds 21.6 * point up to a whole zoom step: point 1 gives 225 / 10 = 22, point 20 gives 432
  // and point 132 gives 2852 before the clamp to the tele end.
  const int32_t z = static_cast<int32_t>((point * 216 + 9) / 10);
  return z > tele ? tele : z;
}

// coarse_wide changes log lines only; lens types 10 and 12 are measured and stored in the same
// way.
int zoom_point_cal(lens_cal_req* req, bool coarse_wide) {
  lens_cal_search s{};
  if (lens_cal_begin(req, &s) != 0) return -1;
  // The lens maker's curves: the driver forgets its calibration data while
  // the measurement runs (put back, or the new map installed, at the end).
  lens_af_calib2(16, 0, 0);
  const uint16_t curve = lens_cal_pick_curve(static_cast<uint16_t>(req->param1));
  const int32_t tele = static_cast<int32_t>(s.info.zoom_tele);
  int32_t peak[kZpPoints] = {}, map[kZpPoints] = {}, off[kZpPoints] = {};
  int32_t zoom_now = lens_cal_zoom_position();
  int result = 0;
  for (unsigned i = 0; i < kZpPoints && result == 0; ++i) {
    const int32_t zoom = zp_zoom(kZpMapPoint[i], tele);
    if (zoom > zoom_now) lens_zoom_in(s.zoom_speed, static_cast<uint32_t>(zoom - zoom_now));
    if (zoom < zoom_now) lens_zoom_out(s.zoom_speed, static_cast<uint32_t>(zoom_now - zoom));
    lens_cal_wait_motors();
    // The map is looked up at the position the motor really reached, which may differ from the one
    // asked for.
    zoom_now = lens_cal_zoom_position();
    map[i] = lens_cal_map_position(curve, zoom_now);
    // The search starts well on the far side of the map's position.
    lens_cal_focus_move(s, map[i] - 96 * s.unit - lens_cal_focus_position());
    dly_tsk(60);
    // The search starts 96 u below the map position, so 60 coarse readings 8 u apart reach 376 u
    // above it; when the moves land exactly, the budget ends before this limit does.
    const int32_t limit = map[i] + 400 * s.unit;
    // The kind selects log texts and has no influence on the search itself.
    const lens_cal_kind ck = i == 0 && coarse_wide ? LENS_CAL_W_ZP_COARSE : LENS_CAL_COARSE;
    lens_cal_phase coarse{ck, 8, 100, 3, 60, limit, false};
    coarse.falls_below_peak = true;
    if (lens_cal_peak(s, coarse, zoom_now, &peak[i]) != 0) {
      result = -1;
      break;
    }
    // Overshoot plus 24 u: position 524 and coarse peak 500 with u = 1 give a move of -48, so the
    // fine search begins at 476.
    lens_cal_focus_move(s, -(lens_cal_distance(lens_cal_focus_position(), peak[i]) + 24 * s.unit));
    dly_tsk(120);
    lens_cal_log(s, ck, LENS_CAL_LOG_FOUND, zoom_now, peak[i], 0);
    const lens_cal_kind fk = i == 0 ? LENS_CAL_W_ZP : i + 1 == kZpPoints ? LENS_CAL_T_ZP : LENS_CAL_FINE;
    lens_cal_phase fine{fk, 1, 120, 5, 120, limit, true};
    // This changes what the fine search hands to its tracker; the fine searches of lens types 4, 7
    // and 14 leave it unset.
    fine.falls_below_peak = true;
    if (lens_cal_peak(s, fine, zoom_now, &peak[i]) != 0) {
      result = -1;
      break;
    }
    lens_cal_focus_move(s, peak[i] - lens_cal_focus_position());
    lens_cal_log(s, fk, LENS_CAL_LOG_FOUND, zoom_now, peak[i], 0);
    // No base offset enters here, unlike in focus_offset_cal.
    off[i] = (peak[i] - map[i]) / s.unit;
  }
  if (result != 0) {
    // The stored calibration back into the driver.
    if (req->buffer != nullptr) lens_load_calib(0, 0, req->buffer);
    return -1;
  }
  for (unsigned i = 0; i < kZpPoints && verbose(req); ++i) {
    const int32_t zoom = zp_zoom(kZpMapPoint[i], tele);
    printk("f_offset: %d -> %d", static_cast<int>(zoom), static_cast<int>(peak[i]));
    printk("real fp: %d -> %d, f_offset: %d", static_cast<int>(zoom), static_cast<int>(peak[i]),
           static_cast<int>(off[i]));
  }
  int16_t value[LENS_CAL_MAP_POINTS_12] = {};
  for (unsigned k = 0; k + 1 < kZpPoints; ++k) {
    const int32_t p0 = static_cast<int32_t>(kZpMapPoint[k]), p1 = static_cast<int32_t>(kZpMapPoint[k + 1]);
    // Both ends are included, so neighbouring segments write their common point twice, with the
    // same value. Offsets 4 and 14 at points 0 and 20 give value[6] = 4 + 6 * 10 / 20 = 7.
    for (int32_t j = p0; j <= p1; ++j)
      value[j] = static_cast<int16_t>(off[k] + (j - p0) * (off[k + 1] - off[k]) / (p1 - p0));
  }
  if (verbose(req)) {
    if (!coarse_wide) printk("Q zp: 0~%d, f_offset_t: %d", LENS_CAL_MAP_POINTS_12 - 1, value[0]);
    for (uint32_t j = 0; j < LENS_CAL_MAP_POINTS_12; ++j)
      printk(" zp: %d, f_offset_t: %d", static_cast<int>(zp_zoom(j, tele)), value[j]);
  }
  if (req->buffer != nullptr) {
    memset(req->buffer, 0, req->size);
    if (req->size >= 2 * (16 + LENS_CAL_MAP_POINTS_12)) {
      lens_cal_map_header(req, 0, LENS_CAL_MAP_POINTS_12);
      for (uint32_t j = 0; j < LENS_CAL_MAP_POINTS_12; ++j) put16(req->buffer, 16 + j, value[j]);
    }
    req->verbose = LENS_CAL_DONE;
    // The header and values have to be in place before the driver is given the buffer.
    lens_load_calib(0, 0, req->buffer);
  }
  lens_init(nullptr);
  return 0;
}

}  // namespace

extern "C" {

// ---- the helpers of the procedures -----------------------------------------------------------

int lens_cal_wait_motors(void) {
  // Polls at 0, 10, ... 10000 ms, so the status is still checked once when the limit is reached.
  for (uint32_t t = 0; t <= kWaitLimitMs; t += kWaitPollMs) {
    lens_zoom_status z{};
    lens_focus_status f{};
    // A status that cannot be read counts as standing still, so a motor that does not report
    // cannot hold up the wait.
    const bool zoom_idle = lens_get_zoom_status(&z) != 0 || z.status == 0;
    const bool focus_idle = lens_get_focus_status(&f) != 0 || f.status == 0;
    if (zoom_idle && focus_idle) return 0;
    dly_tsk(kWaitPollMs);
  }
  return -1;
}

// The outputs are written on failure too. lens_cal_peak does not look at the result, so it takes a
// missing reading as a focus value of 0.
int lens_cal_af_average(uint32_t* fv, uint32_t* lv) {
  uint32_t f = 0, l = 0;
  int r = -1;
  if (g_measure != nullptr) {
    r = g_measure(&f, &l);
  } else {
    // One static buffer serves all callers, so two tasks must not measure through it at the same
    // time.
    static uint8_t stat[IMG_AF_STAT_BYTES];
    if (QMV_img_algo_cmd(MW_IA_GET_AF_STAT, mw_arg_of(stat), 0) == 0) {
      const uint32_t cols = load_le16(stat), rows = load_le16(stat + 2);
      uint32_t n = cols * rows;
      // The tile count comes from the statistics record itself; the clamp keeps the loop within
      // the per-tile arrays.
      if (n > IMG_AF_STAT_TILES) n = IMG_AF_STAT_TILES;
      uint64_t sf = 0, sl = 0;
      for (uint32_t t = 0; t < n; ++t) {
        sf += load_le16(stat + IMG_AF_STAT_ARRAY(3) + 2 * t);
        sl += load_le16(stat + IMG_AF_STAT_ARRAY(5) + 2 * t);
      }
      // An empty grid would divide by zero; it leaves the result at -1.
      if (n != 0) {
        f = static_cast<uint32_t>(sf / n);
        l = static_cast<uint32_t>(sl / n);
        r = 0;
      }
    }
  }
  if (fv != nullptr) *fv = f;
  if (lv != nullptr) *lv = l;
  return r;
}

void lens_cal_set_measure(lens_cal_measure_fn fn) { g_measure = fn; }

int lens_control(uint32_t selector, int32_t* value) {
  // A registered control takes every selector, including 3, so the wide-end fallback below then no
  // longer applies.
  if (g_control != nullptr) return g_control(selector, value);
  if (selector != 3) return -1;
  // The start position of a lens without a control of its own: the wide end.
  lens_zoom_status z{};
  if (lens_get_zoom_status(&z) != 0) return -1;
  LENS_INFO info{};
  lens_get_info(&info);
  // The zoom position is the distance to the wide end. At 0 no move is started, and 600 stands in
  // when the lens names no top speed.
  if (z.point != 0) lens_zoom_out(info.zoom_speed_max != 0 ? info.zoom_speed_max : 600, z.point);
  return lens_cal_wait_motors();
}

void lens_control_register(lens_control_fn fn) { g_control = fn; }

// ---- the dispatch ------------------------------------------------------------------------------

int lens_cal_dispatch(uint32_t type, lens_cal_req* req) {
  LENS_INFO info{};
  if (req == nullptr || lens_get_info(&info) != 0) return -1;
  switch (info.lens_id) {
    case 4: return lens_cal_type4(type, req);
    case 7: return lens_cal_type7(type, req);
    case 6: return lens_cal_type6(type, req);
    case 8: return lens_cal_type8(type, req);
    case 9: return lens_cal_type9(type, req);
    case 10: return lens_cal_type10(type, req);
    case 12: return lens_cal_type12(type, req);
    case 14: return lens_cal_type14(type, req);
    default: return -1;
  }
}

int lens_cal_cmd(uintptr_t type, uintptr_t req) {
  return lens_cal_dispatch(static_cast<uint32_t>(type), reinterpret_cast<lens_cal_req*>(req));
}

// Also registers the mechanical shutter's step handler, so both commands depend on this one call.
int lens_cal_bind(void) {
  img_algo_register_lens_cal(lens_cal_cmd);
  img_algo_register_mshutter(mshutter_cmd);
  return 0;
}

int lens_cal_type4(uint32_t type, lens_cal_req* req) {
  if (type == 1) return lens_focus_offset_cal_4(req);
  if (type == 4) return store_zpi(req);
  return -1;
}

int lens_cal_type7(uint32_t type, lens_cal_req* req) {
  if (type == 1) return lens_focus_offset_cal_7(req);
  if (type == 4) return store_zpi(req);
  return -1;
}

int lens_cal_type14(uint32_t type, lens_cal_req* req) {
  if (type == 1) return lens_focus_offset_cal_14(req);
  if (type == 4) return store_zpi(req);
  return -1;
}

// Passes req on unchecked; lens_cal_dispatch has already refused NULL, and a direct caller must do
// the same.
int lens_cal_type10(uint32_t type, lens_cal_req* req) {
  if (type == 1) return zoom_point_cal(req, false);
  if (type == 4) return store_zpi(req);
  return -1;
}

int lens_cal_type12(uint32_t type, lens_cal_req* req) {
  if (type == 1) return zoom_point_cal(req, true);
  if (type == 4) return store_zpi(req);
  return -1;
}

int lens_focus_offset_cal_4(lens_cal_req* req) { return req != nullptr ? focus_offset_cal(kCal4, req) : -1; }
int lens_focus_offset_cal_7(lens_cal_req* req) { return req != nullptr ? focus_offset_cal(kCal7, req) : -1; }
int lens_focus_offset_cal_14(lens_cal_req* req) { return req != nullptr ? focus_offset_cal(kCal14, req) : -1; }

// Clears the two hooks only; the handlers registered by lens_cal_bind stay with the manager.
void lens_cal_reset(void) {
  g_measure = nullptr;
  g_control = nullptr;
}

}  // extern "C"
