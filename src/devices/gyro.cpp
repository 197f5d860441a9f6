// IDG-2000 gyro driver and the gyro parameter check.
#include "src/devices/gyro.h"

#include <string.h>

#include "src/base/align_buf.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/devices/eis.h"
#include "src/devices/hw_version.h"
#include "src/drivers/bus/spi.h"

namespace {

// Drives the gyro over SPI, measures its calibration values and turns a stored calibration record
// into the parameters kept in g_params. gyro_idg2000_register hands the operations to the table in
// gyro_ops.cpp, and the acquisition and parameter code reach the device description back through
// gyro_open, so registration has to come first. gyro_acquire captures raw samples, reduces them
// with mean_std or shaker_sense and writes a record of count, six values and checksum.
// gyro_init_params checks a record of that layout against the limits from fill_constants before it
// sets g_params. Means, deviations and sensitivities are 8.8 fixed point throughout.
constexpr uint32_t kPort = 1, kCs = 0;
constexpr uint32_t kLogCat = 0x40000;

// Both flags hold until gyro_idg2000_register clears them, so a failed identity check is
// remembered by later opens.
bool g_probed = false;
bool g_failed = false;
gyro_params g_params;

int xfer(const uint16_t* w, uint32_t wn, uint16_t* r, uint32_t rn) { return spi_write_read(kPort, kCs, w, r, wn, rn); }

// The mean window is centred on 32768, the zero-rate word, and the sensitivity window on 131. With
// mult and div at 1, limit() only changes the number format.
void fill_constants(gyro_info* g) {
  g->mult = 1;
  g->div = 1;
  g->max_std = 20;
  g->mean_hi = 38008;
  g->mean_lo = 27528;
  g->sense_max = 144;
  g->sense_min = 118;
  g->warmup_ms = 50;
  g->full_scale = 250;
}

int configure(void) {
  static const uint16_t kSetup[5][2] = {{0x00, 0xe8}, {0x15, 0x00}, {0x16, 0x00}, {0x17, 0x21}, {0x3e, 0x01}};
  for (const auto& w : kSetup) gyro_reg_write(w[0], w[1]);
  return 0;
}

// Turns a raw limit into 8.8. A digital 27528 becomes 27528 x 256 = 7047168; an analog value is
// also scaled by 1024/3300, so 3300 gives 1024.0. The shifts are done in 64 bits because 38008 <<
// 18 does not fit in 32, and a div of 0 skips the division.
uint64_t limit(uint32_t value, const gyro_info& g, bool analog) {
  const uint64_t v =
      analog ? (static_cast<uint64_t>(value) << 18) * g.mult / 3300u : (static_cast<uint64_t>(value) << 8) * g.mult;
  return g.div ? v / g.div : v;
}

// ---- calibration acquisition ------------------------------------------------

constexpr uint32_t kSiteMinWords = 11;

// Integer square root, rounded down, settling one result bit per pass from the highest power of
// four not above v. For 10 the bits tried are 4 and 1, giving 3; for 0 the loop body is not
// entered.
uint32_t isqrt(uint64_t v) {
  uint64_t r = 0, bit = 1ull << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return static_cast<uint32_t>(r);
}

// Mean and deviation of n samples, 8.8.
void mean_std(const uint16_t* s, uint32_t n, uint32_t* mean, uint32_t* std) {
  // n must not be 0. At 60000 full-scale samples sum * sum is about 1.55e19, which still fits in
  // 64 bits, so raising GYRO_ACQUIRE_MAX_SAMPLES much further would overflow it. Samples 10 and 14
  // give a mean of 3072 (12.0) and a deviation of 512 (2.0).
  uint64_t sum = 0, sq = 0;
  for (uint32_t i = 0; i < n; ++i) {
    sum += s[i];
    sq += static_cast<uint64_t>(s[i]) * s[i];
  }
  *mean = static_cast<uint32_t>((sum << 8) / n);
  // var x 65536 = (n sq - sum^2) x 65536 / n^2, taken in two steps.
  const uint64_t var = (sq - (sum * sum) / n) / n;  // whole units
  *std = isqrt(var << 16);
}

// Sorts descending with halving gaps, index moved along.
void sort_desc(uint16_t* v, uint32_t* index, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) index[i] = i;
  for (uint32_t gap = n / 2; gap > 0; gap /= 2)
    for (uint32_t i = gap; i < n; ++i)
      for (uint32_t j = i; j >= gap && v[j - gap] < v[j]; j -= gap) {
        // Value and index are swapped together, so index[k] remains the original position of v[k]:
        // {3, 9, 5} ends as {9, 5, 3} with indices {1, 2, 0}.
        const uint16_t t = v[j];
        v[j] = v[j - gap];
        v[j - gap] = t;
        const uint32_t x = index[j];
        index[j] = index[j - gap];
        index[j - gap] = x;
      }
}

// One axis on the shaker: the sensitivity (8.8 raw units per degree per
// second), 0 when the measurement does not fit.
uint32_t shaker_sense(uint16_t* s, uint32_t n, uint32_t period_ms, uint32_t freq_hz, uint32_t amp_deg,
                      const gyro_info& g) {
  // Crossings are counted while the samples are still in time order; the later sort reorders s in
  // place, so the two steps cannot change places.
  uint32_t mean = 0, dev = 0;
  mean_std(s, n, &mean, &dev);
  // Zero crossings of the oscillation about its mean; two crossings
  // closer than a quarter of the shaker's half period are chatter.
  const uint32_t min_gap = freq_hz ? 1000u / (8u * freq_hz * period_ms) : 0;
  uint32_t crossings = 0, last = 0;
  int prev = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The sample is raised to 8.8 to match mean, and the difference is signed 64-bit because
    // either operand can exceed a signed 32-bit value.
    const int64_t d = static_cast<int64_t>(s[i]) * 256 - mean;
    const int sign = d > 0 ? 1 : d < 0 ? -1 : 0;
    // A sample exactly on the mean leaves prev alone, so a passage through it counts as one
    // crossing and a mere touch as none.
    if (sign == 0) continue;
    if (prev != 0 && sign != prev) {
      // The first crossing has no predecessor to be measured against. At 5 Hz and a 2 ms period
      // min_gap is 1000 / 80 = 12 samples, against a half period of 50.
      if (crossings && i - last < min_gap) {
        printk_color(1, "ERROR: double zero points, strange.....");
        return 0;
      }
      ++crossings;
      last = i;
    }
    prev = sign;
  }
  // Measured frequency x 100: half the crossings per second.
  const uint64_t f100 = static_cast<uint64_t>(crossings) * 100u * 1000u / (2u * n * period_ms);
  const uint64_t want = static_cast<uint64_t>(freq_hz) * 100u;
  // Accepts 0.8 to 1.25 times the requested frequency, ends included. For 5 Hz want is 500, so
  // f100 may be 400 to 625; 100 crossings in 5000 samples of 2 ms give exactly 500.
  if (freq_hz == 0 || f100 * 5 < want * 4 || f100 * 4 > want * 5) {
    printk_color(1, "ERROR: freq is too low OR shaker's freq is not the same as user's input freq!!!");
    return 0;
  }
  // The peak rate: the largest 2 % of the samples above the mean.
  void* raw = nullptr;
  void* idx = nullptr;
  if (get_align_buf(&idx, &raw, n * 4u, 8, ALIGN_BUF_POOL_GENERAL) != 0) return 0;
  sort_desc(s, static_cast<uint32_t*>(idx), n);
  // The release takes raw, the pointer the allocator returned beside the aligned one.
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  // 5000 samples average the top 100; fewer than 50 samples use the single largest.
  const uint32_t top = n / 50 ? n / 50 : 1;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < top; ++i) sum += s[i];
  const uint64_t peak = (sum << 8) / top > mean ? (sum << 8) / top - mean : 0;  // 8.8 raw
  // The shaker's peak rate is 2 pi f A degrees per second.
  const uint64_t rate_x10000 = 62832ull * freq_hz * amp_deg;
  // At 2 Hz and 10 degrees the peak rate is 125.664, so a peak 16462 raw units above the mean
  // gives 33536, which is 131.0 and lies inside the window of 118.0 to 144.0.
  const uint32_t sense = rate_x10000 ? static_cast<uint32_t>(peak * 10000u / rate_x10000) : 0;
  if (amp_deg == 0 || sense < (static_cast<uint32_t>(g.sense_min) << 8) ||
      sense > (static_cast<uint32_t>(g.sense_max) << 8)) {
    printk_color(1, "ERROR: amplitude is not correct!!!");
    return 0;
  }
  return sense;
}

}  // namespace

extern "C" {

int gyro_acquire(gyro_site* site, uint32_t selector) {
  // Eleven words keep the eight-word result record clear of the three setting words at the end of
  // the site.
  if (selector > 1 || !site || !site->words || site->size / 4u < kSiteMinWords) return -1;
  uint32_t* w = site->words;
  const uint32_t nw = site->size / 4u;
  const uint32_t seconds = w[nw - 3] ? w[nw - 3] : 10u;
  const uint32_t freq = w[nw - 2], amp = w[nw - 1];
  eis_cmd(EIS_CMD_ENABLE, 0, 0);
  uint32_t period = 0;
  eis_cmd(EIS_CMD_GET_PERIOD, reinterpret_cast<uintptr_t>(&period), 0);
  const uint32_t n = gyro_acquire_samples(seconds, period);
  gyro_info g{};
  gyro_open(&g);
  // The channel numbers index ch[4] below, so they are bounded before use.
  if (n == 0 || g.x_chan > 3 || g.y_chan > 3) return -1;
  void* raw = nullptr;
  void* buf = nullptr;
  if (get_align_buf(&buf, &raw, 4u * n * 2u, 8, ALIGN_BUF_POOL_GENERAL) != 0) return -1;
  uint16_t* samples = static_cast<uint16_t*>(buf);
  eis_ring ch[4] = {};
  // One allocation is split into four consecutive runs of n samples, one for each channel.
  for (unsigned c = 0; c < 4; ++c) ch[c] = eis_ring{samples + c * n, n, 0, 0};
  eis_log_request req{2, n, ch};
  eis_cmd(EIS_CMD_CAPTURE_RAW, reinterpret_cast<uintptr_t>(&req), 0);
  printk("--- Gyro Acquire START! ---");
  dly_tsk(seconds * 1000u - 1u);
  // After the nominal time, waits up to seconds x 1000 further passes for the two axis channels;
  // the other two may stay short.
  for (uint32_t waited = 0; (ch[g.x_chan].write < n || ch[g.y_chan].write < n) && waited < seconds * 1000u; ++waited)
    dly_tsk(1);
  // Capture is stopped before the samples are evaluated, sorted and finally released, since the
  // rings point into that buffer.
  eis_log_request stop{0, 0, nullptr};
  eis_cmd(EIS_CMD_CAPTURE_RAW, reinterpret_cast<uintptr_t>(&stop), 0);
  printk("--- Gyro Acquire FINISH! ---");
  int r = ch[g.x_chan].write >= n && ch[g.y_chan].write >= n ? 0 : -1;
  if (r == 0) {
    const uint16_t* x = ch[g.x_chan].base;
    const uint16_t* y = ch[g.y_chan].base;
    if (selector == 1) {
      mean_std(x, n, &w[1], &w[3]);
      mean_std(y, n, &w[2], &w[4]);
    } else {
      const uint32_t sx = shaker_sense(ch[g.x_chan].base, n, period, freq, amp, g);
      // The Y axis is skipped once X has failed, and the site is written only when both fit, so a
      // failed shaker run leaves the old record intact.
      const uint32_t sy = sx ? shaker_sense(ch[g.y_chan].base, n, period, freq, amp, g) : 0;
      if (sx && sy) {
        w[5] = sx;
        w[6] = sy;
      } else {
        r = -1;
      }
    }
  }
  if (r == 0) {
    w[0] = 6;
    uint32_t sum = 0;
    // The sum covers all six values, including those left by an earlier run with the other
    // selector, so both runs build up one record.
    for (unsigned i = 1; i <= 6; ++i) sum += w[i];
    w[7] = sum;
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  return r;
}

int gyro_get_handler(gyro_info* out) {
  gyro_info g{};
  g.id = GYRO_ID_IDG2000;
  g.interface = GYRO_INTERFACE_SPI;
  if (!g_probed) {
    // Set before the transfer, so a device that fails is not probed again on the next open.
    g_probed = true;
    spi_config(kPort, kCs, 3, 7, 1000000);  // mode 3, 8-bit frames
    const uint16_t cmd = 0x80;              // read register 0
    uint16_t rx[2] = {0, 0};
    xfer(&cmd, 1, rx, 2);
    // rx[0] arrives while the command goes out; the identity is in rx[1]. The mask ignores bits 7
    // and 0, so 0x69 also passes as 0x68.
    const uint32_t id = rx[1] & 0x7eu;
    if (id != GYRO_ID_IDG2000) {
      printk_color(1, "ERROR: Can't read gyro ID[0x%x] via SPI!!!", static_cast<unsigned>(id));
      g_failed = true;
    }
  }
  // A failed probe still returns 0 with all limits filled in; callers see it only in the id.
  if (g_failed) g.id = GYRO_ID_FAILED;
  const uint32_t rev = gn_HW_Version;
  if (rev == 1 || rev == 2) {
    app_dbg_printf(kLogCat, rev == 1 ? "GYRO = idg2000spi, hw = B3" : "GYRO = idg2000spi, hw = B4");
    g.x_chan = 1;
    g.y_chan = 0;
  } else {
    app_dbg_printf(kLogCat, "GYRO = idg2000spi, hw = A3");
    g.x_chan = 0;
    g.y_chan = 1;
  }
  g.x_sign = -1;
  g.y_sign = 1;
  fill_constants(&g);
  if (out) *out = g;
  return 0;
}

int gyro_read(uint16_t* x, uint16_t* y) {
  const uint16_t cmd = 0x9d;  // burst read from 0x1d
  uint16_t b[5] = {0, 0, 0, 0, 0};
  xfer(&cmd, 1, b, 5);
  const uint32_t rev = gn_HW_Version;
  // Adding 0x8000 turns the sensor's two's complement into offset binary: bytes 0xff, 0x38 (-200)
  // become 32568. On revisions other than 1 and 2, y is reported as 0x8000, no rotation.
  if (x) *x = static_cast<uint16_t>(((b[1] & 0xffu) << 8 | (b[2] & 0xffu)) + 0x8000u);
  if (y)
    *y = (rev == 1 || rev == 2) ? static_cast<uint16_t>(((b[3] & 0xffu) << 8 | (b[4] & 0xffu)) + 0x8000u) : 0x8000u;
  return 0;
}

int gyro_reg_read(uint32_t reg, uint16_t* out, uint32_t count) {
  if (count == 0 || count > 2 || !out) return -1;
  // Bit 7 set marks a read, and gyro_reg_write keeps it clear. One extra word is received because
  // the first overlaps the command.
  const uint16_t cmd = static_cast<uint16_t>((reg & 0x7fu) | 0x80u);
  uint16_t b[3] = {0, 0, 0};
  xfer(&cmd, 1, b, count + 1);
  out[0] = b[1] & 0xffu;
  if (count == 2) out[1] = b[2] & 0xffu;
  return 0;
}

int gyro_reg_write(uint32_t reg, uint16_t value) {
  const uint16_t w[2] = {static_cast<uint16_t>(reg & 0x7fu), static_cast<uint16_t>(value & 0xffu)};
  return spi_write(kPort, kCs, w, 2) == 0 ? 0 : -1;
}

int gyro_idg2000_register(void) {
  g_probed = false;
  g_failed = false;
  const GYRO_OPS ops{gyro_get_handler, gyro_read, gyro_reg_read, gyro_reg_write, configure};
  return gyro_register(&ops);
}

int gyro_driver_init(void) {
  gyro_idg2000_register();
  return 0;
}

int gyro_init_params(uint32_t selector, const gyro_cal_data* cal) {
  gyro_info g{};
  gyro_open(&g);
  // The count check also bounds the checksum loop to the six entries of v.
  if (g.id == 0 || !cal || cal->count > 6) return -1;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < cal->count; ++i) sum += cal->v[i];
  if (sum != cal->checksum) return -1;
  const bool analog = g.interface == 0;
  if (selector == 1) {
    const uint64_t lo = limit(g.mean_lo, g, analog), hi = limit(g.mean_hi, g, analog);
    const uint64_t dev = limit(g.max_std, g, analog);
    const uint32_t* v = cal->v;
    // The bounds are exclusive, and one value out of range replaces both means with the window's
    // midpoint, 8388608 (32768.0). The deviations serve only as a gate here, below 5120 (20.0).
    const bool ok = lo < v[0] && v[0] < hi && lo < v[1] && v[1] < hi && v[2] < dev && v[3] < dev;
    g_params.MEAN_X = ok ? v[0] : static_cast<uint32_t>((lo + hi) / 2);
    g_params.MEAN_Y = ok ? v[1] : static_cast<uint32_t>((lo + hi) / 2);
    g_params.STD_X = g_params.STD_Y = 0;
    printk("gyro_init_params, MEAN_X:%d, MEAN_Y:%d, STD_X:%d, STD_Y:%d", static_cast<int>(g_params.MEAN_X),
           static_cast<int>(g_params.MEAN_Y), static_cast<int>(g_params.STD_X), static_cast<int>(g_params.STD_Y));
  } else if (selector == 0) {
    // Both axes get the midpoint of the window: (36864 + 30208) / 2 = 33536, or 131.0.
    g_params.SENSE_X = g_params.SENSE_Y =
        ((static_cast<uint32_t>(g.sense_max) << 8) + (static_cast<uint32_t>(g.sense_min) << 8)) / 2;
    printk("gyro_init_params, SENSE_X:%d, SENSE_Y:%d", static_cast<int>(g_params.SENSE_X),
           static_cast<int>(g_params.SENSE_Y));
  }
  return 0;
}

int gyro_get_params(gyro_params* out) {
  if (!out) return -1;
  *out = g_params;
  return 0;
}

void gyro_params_reset(void) { g_params = gyro_params{}; }

uint32_t gyro_acquire_samples(uint32_t seconds, uint32_t period_ms) {
  if (seconds == 0) seconds = 10;
  if (period_ms == 0) return 0;
  // Computed in 64 bits so that a large seconds value cannot wrap past the limit. 10 s at 2 ms
  // gives 5000; 61 s at 1 ms is refused, not shortened.
  const uint64_t n = static_cast<uint64_t>(seconds) * 1000u / period_ms;
  return n > GYRO_ACQUIRE_MAX_SAMPLES ? 0u : static_cast<uint32_t>(n);
}

}  // extern "C"
