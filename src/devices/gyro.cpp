// IDG-2000 gyro driver and the gyro parameter check.
#include "src/devices/gyro.h"

#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/devices/hw_version.h"
#include "src/drivers/bus/spi.h"

namespace {

constexpr uint32_t kPort = 1, kCs = 0;
constexpr uint32_t kLogCat = 0x40000;

bool g_probed = false;
bool g_failed = false;
gyro_params g_params;

int xfer(const uint16_t* w, uint32_t wn, uint16_t* r, uint32_t rn) { return spi_write_read(kPort, kCs, w, r, wn, rn); }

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

uint64_t limit(uint32_t value, const gyro_info& g, bool analog) {
  const uint64_t v =
      analog ? (static_cast<uint64_t>(value) << 18) * g.mult / 3300u : (static_cast<uint64_t>(value) << 8) * g.mult;
  return g.div ? v / g.div : v;
}

}  // namespace

extern "C" {

int gyro_get_handler(gyro_info* out) {
  gyro_info g{};
  g.id = GYRO_ID_IDG2000;
  g.interface = GYRO_INTERFACE_SPI;
  if (!g_probed) {
    g_probed = true;
    spi_config(kPort, kCs, 3, 7, 1000000);  // mode 3, 8-bit frames
    const uint16_t cmd = 0x80;              // read register 0
    uint16_t rx[2] = {0, 0};
    xfer(&cmd, 1, rx, 2);
    const uint32_t id = rx[1] & 0x7eu;
    if (id != GYRO_ID_IDG2000) {
      printk_color(1, "ERROR: Can't read gyro ID[0x%x] via SPI!!!", static_cast<unsigned>(id));
      g_failed = true;
    }
  }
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
  if (x) *x = static_cast<uint16_t>(((b[1] & 0xffu) << 8 | (b[2] & 0xffu)) + 0x8000u);
  if (y)
    *y = (rev == 1 || rev == 2) ? static_cast<uint16_t>(((b[3] & 0xffu) << 8 | (b[4] & 0xffu)) + 0x8000u) : 0x8000u;
  return 0;
}

int gyro_reg_read(uint32_t reg, uint16_t* out, uint32_t count) {
  if (count == 0 || count > 2 || !out) return -1;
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
  if (g.id == 0 || !cal || cal->count > 6) return -1;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < cal->count; ++i) sum += cal->v[i];
  if (sum != cal->checksum) return -1;
  const bool analog = g.interface == 0;
  if (selector == 1) {
    const uint64_t lo = limit(g.mean_lo, g, analog), hi = limit(g.mean_hi, g, analog);
    const uint64_t dev = limit(g.max_std, g, analog);
    const uint32_t* v = cal->v;
    const bool ok = lo < v[0] && v[0] < hi && lo < v[1] && v[1] < hi && v[2] < dev && v[3] < dev;
    g_params.MEAN_X = ok ? v[0] : static_cast<uint32_t>((lo + hi) / 2);
    g_params.MEAN_Y = ok ? v[1] : static_cast<uint32_t>((lo + hi) / 2);
    g_params.STD_X = g_params.STD_Y = 0;
    printk("gyro_init_params, MEAN_X:%d, MEAN_Y:%d, STD_X:%d, STD_Y:%d", static_cast<int>(g_params.MEAN_X),
           static_cast<int>(g_params.MEAN_Y), static_cast<int>(g_params.STD_X), static_cast<int>(g_params.STD_Y));
  } else if (selector == 0) {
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
  const uint64_t n = static_cast<uint64_t>(seconds) * 1000u / period_ms;
  return n > GYRO_ACQUIRE_MAX_SAMPLES ? 0u : static_cast<uint32_t>(n);
}

}  // extern "C"
