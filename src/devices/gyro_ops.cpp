// Gyro operations table: registration and the five forwarders.
#include "src/devices/gyro_ops.h"

#include "src/devices/gyro.h"

namespace {
// Holds the one table through which callers reach the gyro driver. gyro_init has the driver fill
// it by way of gyro_register, and each forwarder tests its own slot before the call, so calls made
// before registration return -1.
GYRO_OPS g_gyro;  // all zero until a driver registers
}  // namespace

extern "C" {

// The table is copied, so ops may be a local, as in gyro_idg2000_register.
int gyro_register(const GYRO_OPS* ops) {
  if (!ops) return -1;
  g_gyro = GYRO_OPS{};
  g_gyro = *ops;
  return 0;
}

int gyro_clear(void) {
  g_gyro = GYRO_OPS{};
  return 0;
}

int gyro_open(gyro_info* info) { return g_gyro.open ? g_gyro.open(info) : -1; }

int gyro_read_rates(uint16_t* x, uint16_t* y) { return g_gyro.read_rates ? g_gyro.read_rates(x, y) : -1; }

int gyro_read_regs(uint32_t reg, uint16_t* out, uint32_t count) {
  return g_gyro.read_regs ? g_gyro.read_regs(reg, out, count) : -1;
}

int gyro_write_reg(uint32_t reg, uint16_t value) { return g_gyro.write_reg ? g_gyro.write_reg(reg, value) : -1; }

int gyro_configure(void) { return g_gyro.configure ? g_gyro.configure() : -1; }

int gyro_init(void) {
  gyro_driver_init();
  return 0;
}

const GYRO_OPS* gyro_ops(void) { return &g_gyro; }

}  // extern "C"
