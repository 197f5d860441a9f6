// The calibrations of lens types 8 and 9 (see calib_lens.h).
//
// Lens type 8: calibration type 4 "AF calibration 1", the zoom reference
// from the wide and tele peaks (the zoom offset into the ZPI entry of the
// buffer); type 1 "AF calibration 2", the focus offsets of the lens's
// calibration zoom points (lens control 13 and 14) with the lens temperature,
// written as the lens map (offsets, then temperatures).
// Lens type 9: calibration type 1, the far and near peaks at the wide end
// (the same chart searched from both ends of the focus travel; their mean
// against the map is the focus offset, entry 16, their difference the
// lens's backlash, entry 17); type 3, the bias and offset of the focus
// position sensor (lens control 7, 8, 9), into entries 1020 and 1021 of the
// buffer.
#include <string.h>

#include "kernel.h"
#include "src/app/calib/calib_lens.h"
#include "src/app/calib/calib_lens_search.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/img/aaa/ia2_exp.h"

namespace {

constexpr unsigned kMaxPoints = 32;
constexpr uint32_t kSelSensor = 7, kSelOffset = 8, kSelBias = 9, kSelZoomRef = 12, kSelPoints = 13, kSelPointZoom = 14,
                   kSelPointOffset = 24;
constexpr uint32_t kBiasEntry = 1020, kOffsetEntry = 1021;
// The focus sensor's swing over the travel that the bias must reach, and the
// far end's reading the offset must bring it to (within kOffsetBand).
constexpr int32_t kSwingTarget = 0xa000, kFarTarget = 0x1000, kOffsetBand = 0x40;

int c(int32_t v) { return static_cast<int>(v); }

uint32_t now_ms(void) {
  SYSTIM t{};
  get_tim(&t);
  return static_cast<uint32_t>(t.ltime);
}

void put16(lens_cal_req* req, uint32_t entry, int32_t v) {
  if (req->buffer != nullptr && req->size >= 2 * (entry + 1))
    store_le16(req->buffer + 2 * entry, static_cast<uint16_t>(v));
}

// The exposure a pass runs with, logged as the procedure's record of it.
void log_exposure(bool verbose, bool with_time) {
  ia2_exp_req e{};
  ia2_exp_get(0, &e);
  if (!verbose) return;
  if (with_time) printk("t = %d", static_cast<int>(now_ms()));
  printk("exp_ctrl.agc_index = %d (%d %d) %d", c(e.agc), c(e.shutter), c(e.iris), c(e.dgain));
}

int af_cal_1_8(lens_cal_req* req) {
  printk("==== AF calibration 1 begins at %d", static_cast<int>(now_ms()));
  lens_cal_search s{};
  if (lens_cal_begin(req, &s) != 0) return -1;
  ia2_exp_req e{};
  ia2_exp_get(0, &e);
  LENS_INFO info = s.info;
  if (s.verbose) printk("agc_idx_init = %d;  fno = %d", c(e.agc), static_cast<int>(info.fno_max));
  int32_t org = 0;
  lens_control(kSelZoomRef, &org);
  if (s.verbose) printk("zoom_offset_org = 0x%x", static_cast<unsigned>(org));
  const int32_t wide = static_cast<int32_t>(info.zoom_wide), tele = static_cast<int32_t>(info.zoom_tele);
  int32_t fw = 0, ft = 0;
  if (lens_cal_end_peak(s, wide, false, &fw) != 0) return -1;
  printk("Z_CAL done 1: %d (%d %d)", c(fw), c(wide), c(lens_cal_map_position(0, wide)));
  log_exposure(s.verbose, true);
  if (lens_cal_end_peak(s, tele, true, &ft) != 0) return -1;
  printk("Z_CAL done 2: %d (%d %d)", c(ft), c(tele), c(lens_cal_map_position(0, tele)));
  if (fw <= 0 || ft <= 0) {
    printk("Oops (%d %d %d)", c(fw), c(ft), c(tele));
    return -1;
  }
  int32_t diff = 0;
  const int32_t zoom_offset = lens_cal_zoom_offset(fw, ft, wide, tele, &diff);
  printk("======== zoom_offset: %d %d   Fw: %d, Ft: %d (%d), Diff: %d", c(zoom_offset), c(org), c(fw), c(ft), c(tele),
         c(diff));
  printk("Z_CAL done 3: %d", c(zoom_offset));
  put16(req, LENS_CAL_ZPI_ENTRY, zoom_offset);
  lens_init(nullptr);
  return 0;
}

int af_cal_2_8(lens_cal_req* req) {
  printk("==== AF calibration 2 begins at %d", static_cast<int>(now_ms()));
  lens_cal_search s{};
  if (lens_cal_begin(req, &s) != 0) return -1;
  int32_t count = 0;
  lens_control(kSelPoints, &count);
  if (count <= 0 || count > static_cast<int32_t>(kMaxPoints)) return -1;
  int32_t zoom[kMaxPoints] = {}, peak[kMaxPoints] = {}, off[kMaxPoints] = {}, temp[kMaxPoints] = {};
  lens_control(kSelPointZoom, zoom);
  int32_t org = 0;
  lens_control(kSelZoomRef, &org);
  const int32_t limit = s.info.focus_range != 0 ? static_cast<int32_t>(s.info.focus_range) : 0x7fffffff;
  for (int32_t i = 0; i < count; ++i) {
    lens_cal_zoom_to(s, zoom[i]);
    log_exposure(s.verbose, false);
    lens_cal_focus_move(s, lens_cal_map_position(0, zoom[i]) - 60 * s.unit - lens_cal_focus_position());
    lens_cal_phase coarse{LENS_CAL_COARSE, 8, 100, 3, 60, limit, false};
    coarse.falls_below_peak = true;
    int32_t cp = 0;
    if (lens_cal_peak(s, coarse, zoom[i], &cp) != 0) return -1;
    if (lens_cal_fine_after(s, zoom[i], limit, cp, &peak[i]) != 0) return -1;
    lens_cal_focus_move(s, peak[i] - lens_cal_focus_position());
    int32_t o = i, t = 0;
    lens_control(kSelPointOffset, &o);
    lens_control(1, &t);
    off[i] = o;
    temp[i] = t;
    if (s.verbose)
      printk("Find Peak(fine)(zp: %d, fp_max: %d, off: %d, temp: %d)", c(zoom[i]), c(peak[i]), c(off[i]), c(temp[i]));
  }
  if (s.verbose) printk("z_offset: %d + (%d), temp: %d", c(org), 0, c(temp[count - 1]));
  for (int32_t i = 0; i < count && s.verbose; ++i)
    printk("@@@@f_offset: %4d -> %4d, off: %3d, temp: %3d", c(zoom[i]), c(peak[i]), c(off[i]), c(temp[i]));
  if (req->buffer != nullptr) {
    memset(req->buffer, 0, req->size);
    if (req->size >= 2 * (16 + 2 * count)) {
      lens_cal_map_header(req, temp[count - 1], static_cast<uint16_t>(2 * count));
      for (int32_t i = 0; i < count; ++i) {
        put16(req, 16 + static_cast<uint32_t>(i), peak[i] - lens_cal_map_position(0, zoom[i]));
        put16(req, 16 + static_cast<uint32_t>(count + i), temp[i]);
      }
    }
    req->verbose = LENS_CAL_DONE;
  }
  printk("==== AF calibration ends at %d", static_cast<int>(now_ms()));
  lens_init(nullptr);
  return 0;
}

// ---- lens type 9 -------------------------------------------------------------------------------

// A coarse and a fine search in one direction (dir +1 towards near from the
// far side, -1 towards far from the near side): 0, or -1.
int end_search(const lens_cal_search& s, int dir, int32_t start, int32_t* peak) {
  const lens_cal_kind ck = dir > 0 ? LENS_CAL_COARSE_FAR : LENS_CAL_COARSE_NEAR;
  const lens_cal_kind fk = dir > 0 ? LENS_CAL_FINE_FAR : LENS_CAL_FINE_NEAR;
  lens_cal_focus_move(s, start - lens_cal_focus_position());
  for (int pass = 0; pass < 2; ++pass) {
    const int32_t step = (pass == 0 ? 8 : 1) * dir;
    const uint32_t need = pass == 0 ? 3 : 5;
    lens_cal_tracker t;
    t.at = lens_cal_focus_position();
    bool found = false;
    for (uint32_t n = 0; n < 120 && !found; ++n) {
      const int32_t p = lens_cal_focus_position();
      uint32_t fv = 0;
      lens_cal_af_average(&fv, nullptr);
      t.add(p, fv, true);
      lens_cal_log(s, pass == 0 ? ck : fk, LENS_CAL_LOG_STEP, 0, t.at, 0, p, fv, t.max);
      if (t.found(need)) {
        found = true;
        break;
      }
      lens_cal_focus_move(s, step * s.unit);
      dly_tsk(pass == 0 ? 100 : 120);
    }
    if (!found) {
      lens_cal_log(s, pass == 0 ? ck : fk, LENS_CAL_LOG_FAIL, 0, 0, 0);
      return -1;
    }
    *peak = t.at;
    // The fine pass starts from beyond the coarse peak on the side it came from.
    if (pass == 0) lens_cal_focus_move(s, t.at - 24 * dir * s.unit - lens_cal_focus_position());
  }
  return 0;
}

int far_near_9(lens_cal_req* req) {
  lens_cal_search s{};
  if (lens_cal_begin(req, &s) != 0) return -1;
  const uint16_t curve = lens_cal_pick_curve(static_cast<uint16_t>(req->param1));
  const int32_t map = lens_cal_map_position(curve, lens_cal_zoom_position());
  int32_t far = 0, near = 0;
  if (end_search(s, +1, map - 96 * s.unit, &far) != 0) return -1;
  if (end_search(s, -1, map + 96 * s.unit, &near) != 0) return -1;
  const int32_t offset = ((far + near) / 2 - map) / s.unit;
  if (req->buffer != nullptr) {
    memset(req->buffer, 0, req->size);
    if (req->size >= 2 * 18) {
      lens_cal_map_header(req, 0, 2);
      put16(req, 16, offset);
      put16(req, 17, near - far);
    }
    req->verbose = LENS_CAL_DONE;
  }
  lens_init(nullptr);
  return 0;
}

int32_t sensor_reading(void) {
  int32_t v = 0;
  lens_control(kSelSensor, &v);
  return static_cast<uint16_t>(v);
}

void set_control(uint32_t selector, int32_t v) { lens_control(selector, &v); }

// The sensor's readings at the two ends of the focus travel.
void ends(const lens_cal_search& s, int32_t* top, int32_t* bot) {
  lens_cal_focus_move(s, -lens_cal_focus_position());
  dly_tsk(50);
  *top = sensor_reading();
  const int32_t up = s.info.focus_upend != 0 ? static_cast<int32_t>(s.info.focus_upend) : 1000;
  lens_cal_focus_move(s, up - lens_cal_focus_position());
  dly_tsk(50);
  *bot = sensor_reading();
}

int bias_9(const lens_cal_search& s, int32_t off, int32_t* bias_out) {
  int32_t b_max = 0, b_bias = -128;
  bool ok = false;
  for (int32_t b = -128; b <= 127 && !ok; b += 16) {
    set_control(kSelBias, b);
    int32_t top = 0, bot = 0;
    ends(s, &top, &bot);
    const int32_t diff = lens_cal_distance(top, bot);
    if (s.verbose) printk("top: %d, bot: %d, diff: %d, off: %d(bias coarse)", c(top), c(bot), c(diff), c(off));
    if (diff > b_max) {
      b_max = diff;
      b_bias = b;
    }
    ok = diff >= kSwingTarget;
    if (s.verbose)
      printk(ok ? "h_dif: %d, h_M: %d, b_max: %d,b_bias: %d(bias coarse OK), off: %d"
                : "h_dif: %d, h_M: %d, b_max: %d,b_bias: %d(bias coarse), off: %d",
             c(diff), c(kSwingTarget), c(b_max), c(b_bias), c(off));
  }
  if (!ok) {
    printk("bias adjust fail(bias coarse)");
    return -1;
  }
  // The smallest bias of the last coarse step that reaches the swing.
  for (int32_t b = b_bias - 15; b <= b_bias; ++b) {
    set_control(kSelBias, b);
    int32_t top = 0, bot = 0;
    ends(s, &top, &bot);
    const int32_t diff = lens_cal_distance(top, bot);
    if (s.verbose)
      printk("h_dif: %d, h_M: %d, b_max: %d, bias_val: %d(bias fine)", c(diff), c(kSwingTarget), c(b_max), c(b));
    if (diff >= kSwingTarget) {
      *bias_out = b;
      return 0;
    }
  }
  printk("bias adjust fail(bias fine)");
  return -1;
}

int32_t far_reading(const lens_cal_search& s) {
  lens_cal_focus_move(s, -lens_cal_focus_position());
  dly_tsk(50);
  return sensor_reading();
}

int offset_9(const lens_cal_search& s, int32_t* off_out) {
  // Coarse: steps of 16 until the far end's reading passes the target.
  int32_t off_max = -128, h_far = 0;
  bool ok = false;
  for (int32_t o = -128; o <= 127; o += 16) {
    set_control(kSelOffset, o);
    h_far = far_reading(s);
    if (h_far >= kFarTarget) {
      if (s.verbose) printk("h_far: %d,off_val: %d(offset coarse OK)", c(h_far), c(o));
      ok = true;
      break;
    }
    off_max = o;
    if (s.verbose) printk("h_far: %d, off_val: %d(offset coarse)", c(h_far), c(o));
  }
  if (!ok) {
    printk("offset adjust fail(offset coarse)");
    return -1;
  }
  if (s.verbose) printk("h_far: %d,  off_max: %d,(%d)(get offset val)", c(h_far), c(off_max), c(kFarTarget));
  // Fine: one by one from the last offset below the target.
  for (int32_t o = off_max; o <= off_max + 16; ++o) {
    set_control(kSelOffset, o);
    h_far = far_reading(s);
    if (s.verbose)
      printk("h_far: %d,  off_val: %d, off_max: %d,(%d)(offset fine)", c(h_far), c(o), c(off_max), c(kFarTarget));
    if (lens_cal_distance(h_far, kFarTarget) <= kOffsetBand) {
      *off_out = o;
      return 0;
    }
  }
  printk("offset adjust fail(offset fine)");
  return -1;
}

int bias_offset_9(lens_cal_req* req) {
  lens_cal_search s{};
  if (lens_cal_begin(req, &s) != 0) return -1;
  int32_t bias = 0, off = 0;
  set_control(kSelOffset, 0);
  if (bias_9(s, off, &bias) != 0) return -1;
  if (offset_9(s, &off) != 0) return -1;
  put16(req, kBiasEntry, bias);
  put16(req, kOffsetEntry, off);
  lens_init(nullptr);
  return 0;
}

}  // namespace

extern "C" {

int lens_cal_type8(uint32_t type, lens_cal_req* req) {
  if (type == 1) return af_cal_2_8(req);
  if (type == 4) return af_cal_1_8(req);
  return -1;
}

int lens_cal_type9(uint32_t type, lens_cal_req* req) {
  if (type == 1) return far_near_9(req);
  if (type == 3) return bias_offset_9(req);
  return -1;
}

}  // extern "C"
