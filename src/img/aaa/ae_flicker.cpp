// Flicker detection: the detector (see ae_flicker.h). The state machine
// that drives it is AE's (ae_ctrl.cpp).
#include "src/img/aaa/ae_flicker.h"

#include <string.h>

#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/ae_ctrl.h"

extern "C" {
// Tells 50 Hz from 60 Hz mains by following the mean luma of each tile row over time through two
// band-pass filters. flicker_detect_enable starts a run, and flicker_detect_process then advances
// it by one frame per call: warm-up, history fill, filtering and an evaluation every 30 frames.
// The third evaluation lets each row vote, stores result_hz and clears running, which
// flicker_get_status makes visible. The filter histories live in flicker_det and must be cleared
// before samples of another run mix with them.
flicker_status_t flicker_status;
uint8_t flicker_debug;
}

namespace {

constexpr int kTaps = 7;
constexpr int kKeep = 9;
constexpr uint32_t kWarmup = 10;
constexpr uint32_t kPeriod = 30;
// The vote needs more evaluations than this, so it falls on the third.
constexpr uint32_t kEvaluations = 2;

// b weighs inputs and a weighs earlier outputs. a[0] is the common scale 65536, which filter
// applies as its final division.
struct Coeffs {
  double b[kTaps], a[kTaps];
};
// Band-pass sets (x 65536) at the alias frequencies of 120 Hz and 100 Hz.
const Coeffs k60Slow = {{103, 0, -308, 0, 308, 0, -103}, {65536, 293852, 604434, 714101, 510848, 209895, 39591}};
const Coeffs k50Slow = {{62, 0, -185, 0, 185, 0, -62}, {65536, 183914, 341653, 372200, 297101, 138993, 43075}};
const Coeffs k60Fast = {{14, 0, -43, 0, 43, 0, -14}, {65536, 305404, 654963, 806950, 602279, 258246, 50963}};
const Coeffs k50Fast = {{8, 0, -25, 0, 25, 0, -8}, {65536, 190009, 366630, 413202, 341903, 165231, 53147}};

// The detector's state.
struct flicker_det_t {
  uint8_t ready;
  uint16_t hit60, hit50;
  uint32_t frame, warmup, evaluations;
  double x[FLICKER_ROWS][kTaps];        // x[n-6] .. x[n]
  double y60[FLICKER_ROWS][kTaps - 1];  // y[n-6] .. y[n-1]
  double y50[FLICKER_ROWS][kTaps - 1];
  double out60[FLICKER_ROWS][kKeep], out50[FLICKER_ROWS][kKeep];
  double e60[FLICKER_ROWS], e50[FLICKER_ROWS];
  uint32_t row_luma[FLICKER_ROWS];
  // Both pointers are null after a clear and are set at frame 0, before the first filtering.
  const Coeffs* c60;
  const Coeffs* c50;
  uint16_t fps;
};
flicker_det_t flicker_det;
bool g_used;

void clear_detector() {
  memset(&flicker_det, 0, sizeof flicker_det);
  flicker_det.ready = 1;
}

// Evaluates the difference equation for one new output. Histories are stored oldest first, so k
// samples back is index kTaps - 1 - k; y has no current sample, which puts y[n-1] at index 5 for k
// = 1.
double filter(const Coeffs& c, const double* x, const double* y) {
  // x[6] is x[n], y[5] is y[n-1].
  double acc = 0;
  for (int k = 0; k < kTaps; ++k) acc += c.b[k] * x[kTaps - 1 - k];
  for (int k = 1; k < kTaps; ++k) acc -= c.a[k] * y[kTaps - 1 - k];
  return acc / 65536.0;
}

void push(double* h, int n, double v) {
  for (int i = 0; i + 1 < n; ++i) h[i] = h[i + 1];
  h[n - 1] = v;
}

uint16_t sensor_fps() {
  sensor_status st{};
  sensor_get_status(&st);
  return ae_normalise_fps(st.fps_code);
}

}  // namespace

extern "C" {

void flicker_detect_reset(void) {
  flicker_status = flicker_status_t{};
  clear_detector();
}

void flicker_detect_enable(uint8_t on) {
  // The first use resets everything, which also wipes flicker_status, so it has to come before
  // enable is stored.
  if (!g_used) {
    g_used = true;
    flicker_detect_reset();
  }
  flicker_status.enable = on;
  if (on == 0) {
    flicker_status.running = 0;
    flicker_status.result_hz = 0;
    clear_detector();
  }
  // Only the value 1 starts a measurement; another nonzero value is stored without running.
  // Starting keeps the previous result_hz until a new vote replaces it.
  flicker_status.running = flicker_status.enable == 1 ? 1 : 0;
}

void flicker_get_status(flicker_status_t* out) {
  if (out) *out = flicker_status;
}

void flicker_detect_process(uint8_t go, uint8_t reset) {
  // The reset comes before the go test, so it also takes effect on a call that measures nothing.
  if (reset || !flicker_det.ready) clear_detector();
  if (!go || !flicker_status.running) return;
  if (flicker_det.warmup < kWarmup) {
    ++flicker_det.warmup;
    if (flicker_debug >= 2) printk("--- count1 = %2d", static_cast<int>(flicker_det.warmup));
    return;
  }
  // The rate is read once per run; a later rate change leaves the chosen filters in place until
  // the detector is cleared.
  if (flicker_det.frame == 0) {
    flicker_det.fps = sensor_fps();
    const bool slow = flicker_det.fps == 25 || flicker_det.fps == 30;
    flicker_det.c60 = slow ? &k60Slow : &k60Fast;
    flicker_det.c50 = slow ? &k50Slow : &k50Fast;
  }
  const int cols = ae_tiles.cols < FLICKER_COLS ? static_cast<int>(ae_tiles.cols) : static_cast<int>(FLICKER_COLS);
  const int rows = ae_tiles.rows < FLICKER_ROWS ? static_cast<int>(ae_tiles.rows) : static_cast<int>(FLICKER_ROWS);
  for (int r = 0; r < FLICKER_ROWS; ++r) {
    double sum = 0;
    if (r < rows)
      for (int c = 0; c < cols; ++c) sum += ae_tiles.luma[r * static_cast<int>(ae_tiles.cols) + c];
    // The divisor is fixed at 12, so a narrower tile grid gives a proportionally lower mean, and a
    // row the grid lacks gives 0.
    const double x = sum / static_cast<double>(FLICKER_COLS);
    // Frames 0 to 5 fill slots 1 to 6; the push at frame 6 moves them to 0 to 5 and completes the
    // seven samples the filter needs.
    if (flicker_det.frame < kTaps - 1) {
      flicker_det.x[r][flicker_det.frame + 1] = x;  // fills x[n-5] .. x[n]
      continue;
    }
    push(flicker_det.x[r], kTaps, x);
    const double v60 = filter(*flicker_det.c60, flicker_det.x[r], flicker_det.y60[r]);
    const double v50 = filter(*flicker_det.c50, flicker_det.x[r], flicker_det.y50[r]);
    // The outputs are pushed only after both filters ran, because filter expects y to end at the
    // previous frame.
    push(flicker_det.y60[r], kTaps - 1, v60);
    push(flicker_det.y50[r], kTaps - 1, v50);
    push(flicker_det.out60[r], kKeep, v60);
    push(flicker_det.out50[r], kKeep, v50);
  }
  const uint32_t f1 = flicker_det.frame + 1;
  // True for f1 = 31, 61 and 91, so a cleared detector votes on its 101st running call, the ten
  // warm-up calls included.
  if (f1 > kPeriod && f1 % kPeriod == 1) {
    ++flicker_det.evaluations;
    for (int r = 0; r < FLICKER_ROWS; ++r) {
      // The energy is the sum of magnitudes of the last nine outputs, not of squares.
      double e60 = 0, e50 = 0;
      for (int k = 0; k < kKeep; ++k) {
        e60 += flicker_det.out60[r][k] < 0 ? -flicker_det.out60[r][k] : flicker_det.out60[r][k];
        e50 += flicker_det.out50[r][k] < 0 ? -flicker_det.out50[r][k] : flicker_det.out50[r][k];
      }
      flicker_det.e60[r] = e60;
      flicker_det.e50[r] = e50;
      flicker_det.row_luma[r] += static_cast<uint32_t>(flicker_det.x[r][kTaps - 1]);
    }
    if (flicker_det.evaluations > kEvaluations) {
      for (int r = 0; r < FLICKER_ROWS; ++r) {
        // Brighter rows must show more energy. A row_luma of 4200 over three evaluations gives avg
        // 1400, ratio 14 and threshold 75; below an average of 600 the threshold is 65535.
        const uint32_t avg = flicker_det.row_luma[r] / flicker_det.evaluations;
        const uint32_t ratio = avg / 100;
        const uint32_t th = ratio >= 16 ? 100 : ratio >= 13 ? 75 : ratio >= 9 ? 45 : ratio >= 6 ? 30 : 65535;
        bool is50;
        // At 25 and 50 fps, 100 Hz flicker repeats exactly from frame to frame and leaves no beat,
        // so only the 120 Hz filter can tell: weak energy there votes for 50. At the other rates
        // the 100 Hz filter decides, and weak energy votes for 60.
        if (flicker_det.fps == 25 || flicker_det.fps == 50) {
          is50 = !(flicker_det.e60[r] >= th);
        } else {
          is50 = flicker_det.e50[r] >= th;
        }
        if (is50) {
          ++flicker_det.hit50;
        } else {
          ++flicker_det.hit60;
        }
        if (flicker_debug)
          printk("------- f_energy_60Hz = %f, f_energy_50Hz = %f, energy_th = %3d, luma_ratio = %3d ----",
                 flicker_det.e60[r], flicker_det.e50[r], static_cast<int>(th), static_cast<int>(ratio));
        flicker_det.row_luma[r] = 0;
      }
      // A tie between the rows goes to 60.
      flicker_status.result_hz = flicker_det.hit50 > flicker_det.hit60 ? 50 : 60;
      if (flicker_debug) printk("--- flg_60fps = %d, flg_50fps = %d", flicker_det.hit60, flicker_det.hit50);
      flicker_status.running = 0;
      flicker_det.hit50 = flicker_det.hit60 = 0;
      flicker_det.warmup = 0;
    }
  }
  ++flicker_det.frame;
}

}  // extern "C"
