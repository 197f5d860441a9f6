// The lens calibration procedures' shared pieces (see calib_lens_search.h).
#include "src/app/calib/calib_lens_search.h"

#include <string.h>

#include "kernel.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"

namespace {

// Provides the shared steps of the lens calibrations: preparing the lens, moving it and waiting,
// reading the lens map, searching a focus peak and writing the map header. lens_cal_begin must run
// first, because it fills the lens_cal_search whose unit and speeds the moves and searches use. A
// search then alternates reading the focus value, feeding a tracker and stepping towards near
// until the tracker reports a peak or the search gives up. Positions grow towards near, and
// distances are scaled by the focus unit u. The log helpers turn a search kind into its message.
int d(int32_t v) { return static_cast<int>(v); }
int d(uint32_t v) { return static_cast<int>(v); }

void log_step(lens_cal_kind k, int32_t zp, int32_t fp, uint32_t fv, uint32_t max, int32_t peak) {
  switch (k) {
    case LENS_CAL_COARSE:
      printk("zp: %d, fp: %d, fv: %d, fv_max: %d, fp_max: %d(coarse)", d(zp), d(fp), d(fv), d(max), d(peak));
      break;
    case LENS_CAL_FINE:
      printk("zp: %d, fp: %d, fv: %d, fv_max: %d, fp_max: %d(fine)", d(zp), d(fp), d(fv), d(max), d(peak));
      break;
    case LENS_CAL_W_ZP_COARSE:
      printk("Qzp: %d, fp: %d, fv: %d, fv_max: %d, fp_max: %d(w_zp_coarse)", d(zp), d(fp), d(fv), d(max), d(peak));
      break;
    case LENS_CAL_W_ZP: printk("fp: %d, fv: %d, fv_max: %d, fp_max: %d(w_zp)", d(fp), d(fv), d(max), d(peak)); break;
    case LENS_CAL_T_ZP: printk("zp: %d, fv: %d, fv_max: %d, fp_max: %d(t_zp)", d(zp), d(fv), d(max), d(peak)); break;
    case LENS_CAL_COARSE_FAR:
      printk("fp: %d, fv: %d, fv_max: %d, fp_max: %d(coarse_far)", d(fp), d(fv), d(max), d(peak));
      break;
    case LENS_CAL_FINE_FAR:
      printk("fp: %d, fv: %d, fv_max: %d, fp_max: %d(fine_far)", d(fp), d(fv), d(max), d(peak));
      break;
    case LENS_CAL_COARSE_NEAR:
      printk("fp: %d, fv: %d, fv_max: %d, fp_max: %d(coarse_near)", d(fp), d(fv), d(max), d(peak));
      break;
    case LENS_CAL_FINE_NEAR:
      printk("fp: %d, fv: %d, fv_max: %d, fp_max: %d(fine_near)", d(fp), d(fv), d(max), d(peak));
      break;
  }
}

// extra is printed for the fine kind alone, as the temperature.
void log_found(lens_cal_kind k, int32_t zp, int32_t peak, int32_t extra) {
  switch (k) {
    case LENS_CAL_COARSE: printk("Find Peak(coarse)(zp: %d, fp_max: %d)", d(zp), d(peak)); break;
    case LENS_CAL_FINE: printk("Find Peak(fine)(zp: %d, fp_max: %d, temp: %d)", d(zp), d(peak), d(extra)); break;
    case LENS_CAL_W_ZP_COARSE: printk("Find Peak(w_zp_coarse)(zp: %d, fp_max: %d)", d(zp), d(peak)); break;
    case LENS_CAL_W_ZP: printk("Find Peak(w-zp)(zp: %d, fp_max: %d)", d(zp), d(peak)); break;
    case LENS_CAL_T_ZP: printk("Find Peak(t-zp)(zp: %d, fp_max: %d)", d(zp), d(peak)); break;
    default: break;  // the far and near searches report their peaks with their results
  }
}

// Far and near searches share the plain coarse and fine texts, so a failure line does not tell
// which end was being searched.
void log_fail(lens_cal_kind k, int32_t zp) {
  switch (k) {
    case LENS_CAL_COARSE:
    case LENS_CAL_COARSE_FAR:
    case LENS_CAL_COARSE_NEAR: printk("Lens calibration fail(coarse)(zp: %d)", d(zp)); break;
    case LENS_CAL_FINE:
    case LENS_CAL_FINE_FAR:
    case LENS_CAL_FINE_NEAR: printk("Lens calibration fail(fine)(zp: %d)", d(zp)); break;
    case LENS_CAL_W_ZP_COARSE: printk("Lens calibration fail(w_zp_coarse)(zp: %d)", d(zp)); break;
    case LENS_CAL_W_ZP: printk("Lens calibration fail(w-zp)(zp: %d)", d(zp)); break;
    case LENS_CAL_T_ZP: printk("Lens calibration fail(t-zp)(zp: %d)", d(zp)); break;
  }
}

}  // namespace

int lens_cal_begin(const lens_cal_req* req, lens_cal_search* s) {
  *s = lens_cal_search{};
  s->verbose = req->verbose == LENS_CAL_VERBOSE;
  lens_init(nullptr);
  dly_tsk(40);
  lens_cal_wait_motors();
  if (lens_get_info(&s->info) != 0) return -1;
  // The unit is used as a divisor by the procedures, so a lens that reports 0 gets 1.
  s->unit = s->info.focus_ustep != 0 ? s->info.focus_ustep : 1;
  const uint32_t fs = 600u * static_cast<uint32_t>(s->unit);
  // 600 u, capped by the lens's top speed if it names one: unit 4 asks for 2400, and a maximum of
  // 2000 lowers that to 2000, while a maximum of 0 means no cap.
  s->focus_speed = s->info.focus_speed_max != 0 && s->info.focus_speed_max < fs ? s->info.focus_speed_max : fs;
  s->zoom_speed = s->info.zoom_speed_max != 0 && s->info.zoom_speed_max < 600 ? s->info.zoom_speed_max : 600;
  const img_aaa_ctrl off{};
  QMV_img_algo_cmd(MW_IA_SET_AAA_CTRL, mw_arg_of(&off), 0);
  // The peak searches read the AF statistics, so these must be enabled before the first
  // measurement.
  QMV_img_algo_cmd(MW_IA_SET_AAA_STAT_ENABLE, 1, 0);
  return 0;
}

// Returns after the motors stop or the wait times out; a timeout is not reported. Distance 0 sends
// no command.
void lens_cal_focus_move(const lens_cal_search& s, int32_t dist) {
  if (dist > 0) lens_focus_near(s.focus_speed, static_cast<uint32_t>(dist));
  if (dist < 0) lens_focus_far(s.focus_speed, static_cast<uint32_t>(-dist));
  if (dist != 0) lens_cal_wait_motors();
}

int32_t lens_cal_focus_position(void) {
  lens_focus_status f{};
  lens_get_focus_status(&f);
  return static_cast<int32_t>(f.point);
}

int32_t lens_cal_zoom_position(void) {
  lens_zoom_status z{};
  lens_get_zoom_status(&z);
  return static_cast<int32_t>(z.point);
}

int32_t lens_cal_distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// A failed lookup gives 0, which a caller cannot tell from a real map position of 0.
int32_t lens_cal_map_position(uint16_t curve, int32_t zoom) {
  int32_t v = 0;
  if (lens_focus_lookup(curve, zoom, &v) != 0) return 0;
  return v;
}

// Returns the index of the curve, not its code. With the codes 65535, 300, 100, code 300 gives 1;
// an unknown code or a failed read falls back to curve 0.
uint16_t lens_cal_pick_curve(uint16_t code) {
  uint8_t list[1 + 2 * 64] = {};
  if (lens_af_calib(list) != 0) return 0;
  // The list is a count byte followed by two-byte codes; the clamp keeps the loop inside the 64
  // codes that fit.
  const unsigned n = list[0] < 64 ? list[0] : 64;
  for (unsigned i = 0; i < n; ++i)
    if (load_le16(list + 1 + 2 * i) == code) return static_cast<uint16_t>(i);
  return 0;
}

// Climbs from the current position towards near and leaves the lens beyond the peak, so callers
// move it back themselves. *peak is written on success only.
int lens_cal_peak(const lens_cal_search& s, const lens_cal_phase& ph, int32_t zoom, int32_t* peak) {
  lens_cal_tracker t;
  t.at = lens_cal_focus_position();
  for (uint32_t n = 0; n < ph.budget; ++n) {
    const int32_t p = lens_cal_focus_position();
    // Checked before measuring. Lens type 4's coarse search with u = 1, started at 0, takes its
    // last reading at 850 and stops at 860, before its budget of 90 is used up.
    if (p > ph.limit) break;
    uint32_t fv = 0;
    lens_cal_af_average(&fv, nullptr);
    // Coarse phases pass true whatever their flag says; a fine phase does so only with
    // falls_below_peak set.
    t.add(p, fv, !ph.fine || ph.falls_below_peak);
    if (s.verbose) log_step(ph.kind, zoom, p, fv, t.max, t.at);
    if (t.found(ph.need)) {
      *peak = t.at;
      return 0;
    }
    lens_cal_focus_move(s, ph.step * s.unit);
    // The pause after the move lets the next focus value come from the new position.
    dly_tsk(ph.settle_ms);
  }
  log_fail(ph.kind, zoom);
  return -1;
}

// Failures are logged even without the detailed log; steps and found peaks need it.
void lens_cal_log(const lens_cal_search& s, lens_cal_kind kind, lens_cal_log_what what, int32_t zoom, int32_t peak,
                  int32_t extra, int32_t fp, uint32_t fv, uint32_t fv_max) {
  switch (what) {
    case LENS_CAL_LOG_STEP:
      if (s.verbose) log_step(kind, zoom, fp, fv, fv_max, peak);
      break;
    case LENS_CAL_LOG_FOUND:
      if (s.verbose) log_found(kind, zoom, peak, extra);
      break;
    case LENS_CAL_LOG_FAIL: log_fail(kind, zoom); break;
  }
}

// Writes 32 bytes without looking at req->size, so the caller checks the size first.
void lens_cal_map_header(lens_cal_req* req, int32_t temperature, uint16_t count) {
  uint8_t* b = req->buffer;
  store_le16(b, LENS_CAL_MAP_MARK);
  store_le16(b + 2, static_cast<uint16_t>(temperature));
  store_le16(b + 4, 1);
  store_le16(b + 6, static_cast<uint16_t>(req->param2));
  for (unsigned e = 4; e < 15; ++e) store_le16(b + 2 * e, 0);
  store_le16(b + 30, count);
}

// Starts 20 u on the far side of the coarse peak, so 200 readings 1 u apart reach 179 u beyond it.
int lens_cal_fine_after(const lens_cal_search& s, int32_t zoom, int32_t limit, int32_t coarse_peak, int32_t* peak) {
  lens_cal_focus_move(s, -(lens_cal_distance(lens_cal_focus_position(), coarse_peak) + 20 * s.unit));
  dly_tsk(120);
  if (s.verbose) printk("Find Peak(coarse)(zp: %d, fp_max: %d)", d(zoom), d(coarse_peak));
  lens_cal_phase fine{LENS_CAL_FINE, 1, 120, 5, 200, limit, true};
  fine.falls_below_peak = true;
  return lens_cal_peak(s, fine, zoom, peak);
}

// At most one of the two moves runs, and the distance handed to the driver is positive.
void lens_cal_zoom_to(const lens_cal_search& s, int32_t zoom) {
  const int32_t now = lens_cal_zoom_position();
  if (zoom > now) lens_zoom_in(s.zoom_speed, static_cast<uint32_t>(zoom - now));
  if (zoom < now) lens_zoom_out(s.zoom_speed, static_cast<uint32_t>(now - zoom));
  lens_cal_wait_motors();
}

int lens_cal_end_peak(const lens_cal_search& s, int32_t zoom, bool tele, int32_t* peak) {
  lens_cal_zoom_to(s, zoom);
  // Curve 0 is used here whatever the chart distance. Readings 4 u apart from 60 u below the map
  // position end 60 u above it at the tele end (31 readings), otherwise 180 u above it (61
  // readings).
  const int32_t start = lens_cal_map_position(0, zoom) - 60 * s.unit;
  lens_cal_focus_move(s, start - lens_cal_focus_position());
  lens_cal_tracker t;
  t.at = start;
  for (uint32_t j = 0;; ++j) {
    if (tele && j > 30) {
      printk("Oops (j > 30)@TELE");
      return -1;
    }
    if (j > 60) {
      printk("Lens calibration fail(coarse)(zp: %d)", d(zoom));
      return -1;
    }
    const int32_t p = lens_cal_focus_position();
    uint32_t fv = 0;
    lens_cal_af_average(&fv, nullptr);
    t.add(p, fv, true);
    if (t.found(3)) break;
    lens_cal_focus_move(s, 4 * s.unit);
    dly_tsk(100);
  }
  int32_t fine = 0;
  // The huge limit leaves the step budget as the only bound of the fine search.
  if (lens_cal_fine_after(s, zoom, 0x7fffffff, t.at, &fine) != 0) return -1;
  *peak = fine;
  return 0;
}

int32_t lens_cal_zoom_offset(int32_t fw, int32_t ft, int32_t wide, int32_t tele, int32_t* diff) {
  const int32_t mw = lens_cal_map_position(0, wide), mt = lens_cal_map_position(0, tele);
  *diff = (ft - mt) - (fw - mw);
  // The map's focus change per zoom step at the tele end turns the focus
  // difference into zoom steps.
  const int32_t slope = mt - lens_cal_map_position(0, tele - 10);
  // With a focus difference of 30 and a map rise of 20 over the last 10 zoom steps, the result is
  // 30 * 10 / 20 = 15 zoom steps. A flat map gives 0 instead of a division by zero.
  return slope != 0 ? *diff * 10 / slope : 0;
}
