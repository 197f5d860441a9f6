// The calibrations of lens type 6 (see calib_iris.h): the iris sweeps, the
// iris calibration with its bias and offset trims and the iris table, and
// the zoom and AF calibration.
#include "src/app/calib/calib_iris.h"

#include <string.h>

#include "kernel.h"
#include "src/app/calib/calib_lens_search.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/mwcore/mw_registry.h"

// iris_cal replaces the table in one copy once all levels are built, so a failed calibration
// leaves the previous values in place.
int16_t IRIS_tb[IRIS_TB_LEVELS] = {};

namespace {

// Lens control selectors of this lens.
enum : uint32_t {
  kSelStart = 3,
  kSelIrisStart = 4,
  kSelIrisClose = 5,
  kSelIrisOpen = 6,
  kSelHall = 7,
  kSelOffset = 8,
  kSelBias = 9,
  kSelDrive = 10,
  kSelZoomRef = 12,
  kSelPoints = 13,
  kSelPointZoom = 14,
  kSelPointOffset = 24,
};

// Compared as a positive 32-bit number (65259): the selector has to deliver the 16-bit entry
// zero-extended, since a sign-extended one would read -277 and not match.
constexpr int32_t kZoomUncalibrated = 0xfeeb;
// One pass waits about 2 s in closed_open (two settling times of 500 ms and twice 10 readings 50
// ms apart), so the bias trim gives up after about 60 s and the offset trim after about 1000 s.
constexpr uint32_t kBiasPasses = 30, kOffsetPasses = 500;
constexpr int32_t kBiasStart = -124;
// The window is for open minus closed, modulo 0x10000. The open reading is the lower one, so the
// difference wraps: the two references below give 0x5940 - 0x9f00 = 0xba40, which lies inside the
// window.
constexpr uint32_t kWindowLow = 0xb940, kWindowHigh = 0xbd40;
constexpr int32_t kClosedRef = 0x9f00, kOpenRef = 0x5940, kOffsetBand = 768;
constexpr unsigned kSweepSteps = (IRIS_SWEEP_LAST - IRIS_SWEEP_FIRST) / IRIS_SWEEP_STEP + 1;
constexpr unsigned kMaxPoints = 32;

int c(int32_t v) { return static_cast<int>(v); }

// The lens gets the address of this function's own copy, so a value it writes back is lost;
// selectors that return something are called through lens_control directly.
void control_set(uint32_t selector, int32_t v) { lens_control(selector, &v); }

uint32_t hall(void) {
  int32_t v = 0;
  lens_control(kSelHall, &v);
  // Keeps the low 16 bits, so a sign-extended reading also comes out as 0..65535, the range the
  // trims' modulo arithmetic expects.
  return static_cast<uint16_t>(v);
}

// The mean of 10 Hall readings 50 ms apart.
uint32_t hall_mean(void) {
  uint32_t sum = 0;
  for (int i = 0; i < 10; ++i) {
    sum += hall();
    dly_tsk(50);
  }
  return sum / 10;
}

uint32_t light(void) {
  // Both stay 0 if the averages are not delivered, and such a reading looks like darkness to the
  // sweeps.
  uint32_t fv = 0, lv = 0;
  lens_cal_af_average(&fv, &lv);
  return lv;
}

void aaa_off(void) {
  const img_aaa_ctrl off{};
  QMV_img_algo_cmd(MW_IA_SET_AAA_CTRL, mw_arg_of(&off), 0);
}

// The start of both sweeps: lens_init, the motors, 3A off, statistics on.
void test_start(lens_cal_req* req) {
  // verbose also carries the code by which lens_cal_type6 picks a sweep; it is overwritten here,
  // so a caller that reuses the request must set it again.
  req->verbose = 0;
  lens_init(nullptr);
  lens_cal_wait_motors();
  aaa_off();
  QMV_img_algo_cmd(MW_IA_SET_AAA_STAT_ENABLE, 1, 0);
  dly_tsk(1000);
}

void sweep_line(int32_t d) {
  control_set(kSelDrive, d);
  dly_tsk(100);
  const uint32_t lv = light();
  printk("%6d %6d %4d", c(d), static_cast<int>(lv), static_cast<int>(hall()));
}

// The closed and open Hall means of one trim pass.
void closed_open(uint32_t* hc, uint32_t* ho) {
  // Closed comes first and open last, so each pass leaves the iris open. The 500 ms let the blades
  // come to rest before the ten readings are averaged.
  control_set(kSelIrisClose, 0);
  dly_tsk(500);
  *hc = hall_mean();
  control_set(kSelIrisOpen, 0);
  dly_tsk(500);
  *ho = hall_mean();
}

// The amplifier bias that puts the Hall swing into its window: 0, or -1.
int trim_bias(bool log, int32_t* bias) {
  int32_t tried[kBiasPasses] = {};
  // The first pass measures before it sets anything, so the caller must already have sent this
  // bias to the lens. On failure *bias keeps its old value while the lens holds the last one
  // tried.
  int32_t b = *bias;
  for (uint32_t pass = 0; pass < kBiasPasses; ++pass) {
    uint32_t hc = 0, ho = 0;
    closed_open(&hc, &ho);
    const uint32_t hd = (ho - hc) & 0xffffu;
    if (log)
      printk("C: 0x%x, O: 0x%x, D: 0x%x, T: %d", static_cast<unsigned>(hc), static_cast<unsigned>(ho),
             static_cast<unsigned>(hd), static_cast<int>(pass));
    tried[pass] = b;
    if (hd >= kWindowLow && hd <= kWindowHigh) {
      *bias = b;
      return 0;
    }
    // The search goes one unit per pass and takes it that a higher bias raises hd.
    if (hd < kWindowLow) {
      ++b;
    } else {
      --b;
      // Ends a search that swings around the window without hitting it. With -124 too low and -123
      // too high, the passes try -124, -123, -124, -123; the fourth steps back to -124, finds it
      // in tried and accepts it. The result is then 0 although hd was outside the window.
      if (pass >= 2) {
        for (uint32_t i = 0; i < pass; ++i) {
          if (tried[i] != b) continue;
          if (log) printk("set bias to %d", c(b));
          control_set(kSelBias, b);
          *bias = b;
          return 0;
        }
      }
    }
    if (log) printk("set bias to %d", c(b));
    control_set(kSelBias, b);
  }
  if (log) printk("QMV error");
  return -1;
}

// The Hall offset that centres the closed and open readings: 0, or -1.
int trim_offset(bool log, int32_t* offset) {
  int32_t off = *offset;
  for (uint32_t pass = 0; pass < kOffsetPasses; ++pass) {
    uint32_t hc = 0, ho = 0;
    closed_open(&hc, &ho);
    // The casts to 16 bits turn the wrapped differences into signed deviations from the
    // references. Their sum is judged, so opposite errors cancel: +1000 closed and -1000 open
    // pass. The size of the swing is left to trim_bias, which therefore runs first.
    const int32_t dc = static_cast<int16_t>(hc - kClosedRef), dop = static_cast<int16_t>(ho - kOpenRef);
    const int32_t s = dc + dop;
    if (log)
      printk("C: 0x%x, O: 0x%x, CD: 0x%x, OD: 0x%x, D: 0x%x", static_cast<unsigned>(hc), static_cast<unsigned>(ho),
             static_cast<unsigned>(dc) & 0xffffu, static_cast<unsigned>(dop) & 0xffffu,
             static_cast<unsigned>(s) & 0xffffu);
    if (s >= -kOffsetBand && s <= kOffsetBand) {
      *offset = off;
      return 0;
    }
    // Outside the band the sum exceeds 768, so the step is at least 1 and the loop cannot stand
    // still. Closed 0xa100 and open 0x5c40 deviate by 512 and 768; the sum 1280 gives a step of 1,
    // and the offset goes down by 1.
    const int32_t mag = (s < 0 ? -s : s) / kOffsetBand;
    off += s > 0 ? -mag : mag;
    if (log) printk("set offset to %d", c(off));
    control_set(kSelOffset, off);
  }
  if (log) printk("OFF error");
  return -1;
}

// The sweep of the table: the light of each drive value, the step at
// which the iris is fully open (-1 when it never is).
int sweep(bool log, uint32_t* lv, int32_t* full_open) {
  int32_t zero = 0;
  lens_control(kSelStart, &zero);
  *full_open = -1;
  uint32_t prev = 0;
  for (unsigned i = 0; i < kSweepSteps; ++i) {
    const int32_t d = IRIS_SWEEP_FIRST + static_cast<int32_t>(i) * IRIS_SWEEP_STEP;
    control_set(kSelDrive, d);
    dly_tsk(100);
    lv[i] = light();
    const uint32_t h = hall();
    // The first step has no predecessor; its change of 0 is for the log, and the test below skips
    // it.
    const int32_t change = i == 0 ? 0 : lens_cal_distance(static_cast<int32_t>(h), static_cast<int32_t>(prev));
    const int32_t mag = d < 0 ? -d : d;
    // The iris counts as fully open at the first step where the Hall reading moves by less than
    // 0.5 % of the drive value: at a drive of -10000 the bound is 50, so a change of 49 is enough.
    // Below a magnitude of 200 the bound rounds down to 0. The sweep still runs to its end,
    // because iris_cal averages the light of the remaining steps.
    if (i > 0 && *full_open < 0 && change < mag * 5 / 1000) *full_open = static_cast<int32_t>(i);
    if (log)
      printk("iris_inx:%4d LV:%6d (FF:%d) %d %d %d", static_cast<int>(i), static_cast<int>(lv[i]),
             *full_open >= 0 ? 1 : 0, c(d), static_cast<int>(h), c(change));
    prev = h;
  }
  return *full_open >= 0 ? 0 : -1;
}

// Must stay the same formula as in sweep, since it turns an index of lv back into the drive value
// that was set for it.
int32_t drive_of(unsigned i) { return IRIS_SWEEP_FIRST + static_cast<int32_t>(i) * IRIS_SWEEP_STEP; }

// The drive value of each level: the light of the fully open iris halved
// once per 64 units, placed between the two sweep steps around it.
int build_table(bool log, const uint32_t* lv, int32_t full_open, uint32_t reference, int16_t* table) {
  for (unsigned k = 0; k < IRIS_TB_LEVELS; ++k) {
    // A reference of 1000 gives the targets 1000, 500, 250, 125 and so on, with fractions dropped.
    const uint32_t target = reference >> k;
    int found = -1;
    // Searches down from the full opening for the nearest step no brighter than the target. The
    // step above a hit was passed over and is therefore brighter, which makes the two a bracket
    // around the target.
    for (int i = full_open; i >= 0; --i) {
      if (lv[i] <= target) {
        found = i;
        break;
      }
    }
    // No bracket exists when all steps are brighter than the target or when the full opening is
    // already no brighter. An exact match at the full opening is still usable; otherwise the whole
    // table is given up.
    if (found < 0 || found == full_open) {
      if (found == full_open && lv[found] == target) {
        table[k] = static_cast<int16_t>(drive_of(static_cast<unsigned>(found)));
        if (log)
          printk("lv: %d, cd: %d, od: %d, tb: %d", static_cast<int>(target), c(drive_of(found)), c(drive_of(found)),
                 table[k]);
        continue;
      }
      printk("build IRIS_tb error");
      return -1;
    }
    const unsigned i = static_cast<unsigned>(found);
    const uint32_t lo = lv[i], hi = lv[i + 1];
    // Linear interpolation: with lo 400, hi 600 and target 500 the result lies half a sweep step
    // above the lower drive value. As target is below hi, the fraction stays under one full step.
    const int32_t frac = hi > lo ? static_cast<int32_t>((target - lo) * IRIS_SWEEP_STEP / (hi - lo)) : 0;
    table[k] = static_cast<int16_t>(drive_of(i) + frac);
    if (log)
      printk("lv: %d, cd: %d, od: %d, tb: %d", static_cast<int>(target), c(drive_of(i)), c(drive_of(i + 1)), table[k]);
  }
  return 0;
}

void write_iris_site(lens_cal_req* req, int32_t bias, int32_t offset, int32_t full_open) {
  // Without a buffer the calibration still counts as passed and its result stays in IRIS_tb. A
  // buffer too small for the 16 header entries and the table is left zeroed.
  if (req->buffer == nullptr) return;
  memset(req->buffer, 0, req->size);
  if (req->size < 2 * (16 + IRIS_TB_LEVELS)) return;
  static const int16_t kHeader[16] = {
      static_cast<int16_t>(0xbeef), 0, 2, 0, 2, 187, 600, 128, 33, 0, 0, 0, IRIS_TB_LEVELS, 0, IRIS_SWEEP_STEP, 0};
  for (unsigned e = 0; e < 16; ++e) store_le16(req->buffer + 2 * e, static_cast<uint16_t>(kHeader[e]));
  // Entries 9, 10 and 13 are zero in the constant header and get this run's results. Negative
  // values are stored in two's complement: a bias of -124 becomes 0xff84.
  store_le16(req->buffer + 2 * 9, static_cast<uint16_t>(bias));
  store_le16(req->buffer + 2 * 10, static_cast<uint16_t>(offset));
  store_le16(req->buffer + 2 * 13, static_cast<uint16_t>(full_open));
  for (unsigned k = 0; k < IRIS_TB_LEVELS; ++k)
    store_le16(req->buffer + 2 * (16 + k), static_cast<uint16_t>(IRIS_tb[k]));
}

// ---- the zoom and AF calibration ------------------------------------------------------------------

// A coarse search of this lens: it ends early once the value has risen at
// least twice, falls again below 90 % of the peak and the peak exceeds 120 %
// of the first value.
int coarse_6(const lens_cal_search& s, int32_t zoom, int32_t limit, int32_t* peak) {
  uint32_t first = 0;
  lens_cal_tracker t;
  t.at = lens_cal_focus_position();
  for (uint32_t n = 0; n < 80; ++n) {
    const int32_t p = lens_cal_focus_position();
    // Passing the limit, like using up the 80 samples, counts as a failure, and *peak is not
    // written.
    if (p > limit) break;
    uint32_t fv = 0;
    lens_cal_af_average(&fv, nullptr);
    if (n == 0) first = fv;
    t.add(p, fv, true);
    if (s.verbose)
      printk("zp: %d, fp: %d, fv: %d, fv_max: %d, fp_max: %d(coarse), cb_up: %d, cb_down: %d", c(zoom), c(p),
             static_cast<int>(fv), static_cast<int>(t.max), c(t.at), static_cast<int>(t.rises),
             static_cast<int>(t.falls));
    // Compared in 64 bits so that the products cannot overflow. With a first value of 800 and a
    // peak of 1000, a reading of 850 ends the search after two rises: 8500 < 9000 and 10000 >
    // 9600.
    const bool early = t.rises >= 2 && t.falls > 0 && uint64_t(fv) * 10 < uint64_t(t.max) * 9 &&
                       uint64_t(t.max) * 10 > uint64_t(first) * 12;
    if (early || t.found(3)) {
      *peak = t.at;
      return 0;
    }
    lens_cal_focus_move(s, 10 * s.unit);
    dly_tsk(100);
  }
  printk("Lens calibration fail(coarse)(zp: %d)", c(zoom));
  return -1;
}

int af_job_6(lens_cal_req* req) {
  int32_t org = 0;
  lens_control(kSelZoomRef, &org);
  if (req->verbose == LENS_CAL_VERBOSE) printk("zoom_offset_org: %d", c(org));
  // The result is 0, but the buffer is untouched and verbose is not set to LENS_CAL_DONE, which
  // tells this case from a finished run.
  if (org == kZoomUncalibrated) return 0;  // nothing is measured on an uncalibrated zoom
  printk("Doing AF calibration...");
  lens_cal_search s{};
  if (lens_cal_begin(req, &s) != 0) return -1;
  // Moves are relative, so the current position is subtracted to reach the absolute start at 490
  // units.
  lens_cal_focus_move(s, 490 * s.unit - lens_cal_focus_position());
  int32_t count = 0;
  lens_control(kSelPoints, &count);
  // Checked before the zoom positions are fetched, because the arrays below hold kMaxPoints
  // entries.
  if (count <= 0 || count > static_cast<int32_t>(kMaxPoints)) return -1;
  int32_t zoom[kMaxPoints] = {};
  lens_control(kSelPointZoom, zoom);
  int32_t peak[kMaxPoints] = {}, off[kMaxPoints] = {}, value[kMaxPoints] = {};
  for (int32_t i = 0; i < count; ++i) {
    lens_cal_zoom_to(s, zoom[i]);
    // A focus range of 0 means no limit.
    const int32_t limit = static_cast<int32_t>(s.info.focus_range != 0 ? s.info.focus_range : 0x7fffffff);
    int32_t cp = 0;
    if (coarse_6(s, zoom[i], limit, &cp) != 0) return -1;
    if (lens_cal_fine_after(s, zoom[i], limit, cp, &peak[i]) != 0) return -1;
    // Goes in as the point's index and comes back as its offset, which is used for the log.
    int32_t o = i;
    lens_control(kSelPointOffset, &o);
    off[i] = o;
    lens_cal_focus_move(s, peak[i] - lens_cal_focus_position());
    if (s.verbose) printk("Find Peak(fine)(zp: %d, fp_max: %d, off: %d)", c(zoom[i]), c(peak[i]), c(off[i]));
    // The site stores the distance from the lens map, not the position: a peak at 1210 where the
    // map says 1200 gives 10.
    value[i] = peak[i] - lens_cal_map_position(0, zoom[i]);
  }
  for (int32_t i = 0; i < count && s.verbose; ++i)
    printk("f_offset: %d -> %d, off: %d", c(zoom[i]), c(peak[i]), c(off[i]));
  if (req->buffer != nullptr) {
    memset(req->buffer, 0, req->size);
    if (req->size >= 2 * (16 + count)) {
      lens_cal_map_header(req, 0, static_cast<uint16_t>(count));
      // Has to follow lens_cal_map_header, so that entry 1 is 0 whatever the header call put
      // there.
      store_le16(req->buffer + 2, 0);
      for (int32_t i = 0; i < count; ++i) store_le16(req->buffer + 2 * (16 + i), static_cast<uint16_t>(value[i]));
    }
    req->verbose = LENS_CAL_DONE;
  }
  lens_init(nullptr);
  return 0;
}

int zoom_job_6(lens_cal_req* req) {
  printk("Doing ZOOM calibration...");
  lens_cal_search s{};
  if (lens_cal_begin(req, &s) != 0) return -1;
  uint8_t ae[IMG_AE_CFG_SIZE] = {};
  QMV_img_algo_cmd(MW_IA_GET_AE_CFG, mw_arg_of(ae), 0);
  QMV_img_algo_cmd(MW_IA_SET_AE_CFG, mw_arg_of(ae), 0);
  aaa_off();
  lens_cal_focus_move(s, 485 * s.unit - lens_cal_focus_position());
  const int32_t wide = static_cast<int32_t>(s.info.zoom_wide), tele = static_cast<int32_t>(s.info.zoom_tele);
  int32_t fw = 0, ft = 0;
  if (lens_cal_end_peak(s, wide, false, &fw) != 0) return -1;
  printk("Z_CAL done 1: %d (%d %d)", c(fw), c(wide), c(lens_cal_map_position(0, wide)));
  if (lens_cal_end_peak(s, tele, true, &ft) != 0) return -1;
  const int32_t mt = lens_cal_map_position(0, tele), mw = lens_cal_map_position(0, wide);
  printk("Z_CAL done 2: %d (%d %d)", c(ft), c(tele), c(mt));
  int32_t diff = 0;
  const int32_t zoom_offset = lens_cal_zoom_offset(fw, ft, wide, tele, &diff);
  (void)mw;
  printk("zoom_offset: %d    Fw: %d, Ft: %d, Diff: %d", c(zoom_offset), c(fw), c(ft), c(diff));
  printk("Z_CAL done 3: %d", c(zoom_offset));
  int32_t org = 0;
  lens_control(kSelZoomRef, &org);
  printk("z_offset = %d + (%d)", c(org), c(zoom_offset));
  // Unlike the AF job, this one does not clear the buffer: it replaces a single entry and keeps
  // the rest. The entry gets the measured offset alone; org is read for the log.
  if (req->buffer != nullptr && req->size >= 2 * (LENS_CAL_ZPI_ENTRY + 1))
    store_le16(req->buffer + 2 * LENS_CAL_ZPI_ENTRY, static_cast<uint16_t>(zoom_offset));
  lens_init(nullptr);
  return 0;
}

}  // namespace

extern "C" {

int iris_test_1(lens_cal_req* req) {
  test_start(req);
  printk("------------->>>Auto IRIS testing start 1<<<----------");
  // The way up ends at 19969 and the way down at -32736, so the drive values of the two directions
  // are not the same. Each has 1649 lines at 100 ms or more, over five minutes together.
  for (int32_t d = -32767; d <= 20000; d += 32) sweep_line(d);
  for (int32_t d = 20000; d >= -32736; d -= 32) sweep_line(d);
  printk("------------->>>Auto IRIS testing end 1<<<----------");
  return 0;
}

int iris_test_2(lens_cal_req* req) {
  test_start(req);
  printk("------------->>>Auto IRIS testing start 2<<<----------");
  lens_set_iris(0);
  for (uint32_t i = 0; i <= 544; ++i) {
    lens_set_iris(i);
    dly_tsk(260);
    printk("iris_inx:%4d LV:%6d (FF)", static_cast<int>(i), static_cast<int>(light()));
  }
  lens_set_iris(544);
  dly_tsk(500);
  // The counter is signed because the loop ends by going below 0.
  for (int32_t i = 544; i >= 0; --i) {
    lens_set_iris(static_cast<uint32_t>(i));
    dly_tsk(260);
    printk("iris_inx:%4d LV:%6d (FR)", c(i), static_cast<int>(light()));
  }
  printk("------------->>>Auto IRIS testing end 2<<<----------");
  return 0;
}

int iris_cal(lens_cal_req* req) {
  // Read before verbose is cleared below; later the request no longer tells whether to log.
  const bool log = req->verbose == LENS_CAL_VERBOSE;
  aaa_off();
  control_set(kSelIrisStart, 0);
  control_set(kSelIrisClose, 0);
  req->verbose = 0;
  dly_tsk(1000);
  aaa_off();
  QMV_img_algo_cmd(MW_IA_SET_AAA_STAT_ENABLE, 1, 0);
  // Both start values go to the lens before the trims, whose first pass measures with whatever is
  // set.
  int32_t bias = kBiasStart, offset = 0;
  control_set(kSelBias, bias);
  control_set(kSelOffset, offset);
  control_set(kSelIrisStart, 0);
  if (trim_bias(log, &bias) != 0) return -1;
  if (log) printk("QMV: %d", c(bias));
  if (trim_offset(log, &offset) != 0) return -1;
  if (log) printk("OFF: %d", c(offset));
  // Static to keep the sweep's readings off the task's stack; two runs at the same time would
  // overwrite each other's values.
  static uint32_t lv[kSweepSteps];
  int32_t full_open = -1;
  if (sweep(log, lv, &full_open) != 0) {
    printk("build IRIS_tb error");
    return -1;
  }
  // The reference: the mean light from the full opening on.
  uint64_t sum = 0;
  for (unsigned i = static_cast<unsigned>(full_open); i < kSweepSteps; ++i) sum += lv[i];
  // full_open is a valid step index here, so the divisor is at least 1.
  const uint32_t reference = static_cast<uint32_t>(sum / (kSweepSteps - static_cast<unsigned>(full_open)));
  if (log) {
    printk("iris_inx_max:%4d LV:%6d", c(full_open), static_cast<int>(lv[full_open]));
    printk("lv_r: %d", static_cast<int>(reference));
  }
  int16_t table[IRIS_TB_LEVELS] = {};
  if (build_table(log, lv, full_open, reference, table) != 0) return -1;
  // Must come before write_iris_site, which takes the levels from IRIS_tb and not from the local
  // table.
  memcpy(IRIS_tb, table, sizeof table);
  write_iris_site(req, bias, offset, full_open);
  return 0;
}

int lens_zoom_af_cal_6(lens_cal_req* req) {
  // The job is the low byte of param1: 0x0102 selects job 2. Values other than 1 and 2 are
  // refused.
  const uint32_t job = static_cast<uint32_t>(req->param1) & 0xffu;
  if (req->verbose == LENS_CAL_VERBOSE) printk("cal z: %d", static_cast<int>(job));
  if (job == 1) return af_job_6(req);
  if (job == 2) return zoom_job_6(req);
  return -1;
}

int lens_cal_type6(uint32_t type, lens_cal_req* req) {
  if (type == 1) return lens_zoom_af_cal_6(req);
  if (type != 2) return -1;
  // For the iris, verbose is a job code first: values other than the two sweeps run the
  // calibration, which itself checks for LENS_CAL_VERBOSE.
  switch (req->verbose) {
    case LENS_CAL_IRIS_TEST_1: return iris_test_1(req);
    case LENS_CAL_IRIS_TEST_2: return iris_test_2(req);
    default: return iris_cal(req);
  }
}

}  // extern "C"
