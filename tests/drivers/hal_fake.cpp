/*
 * Answers the clock queries from two stored rates: core and AHB share one value and APB is half of
 * it, while the UART rate is 0 until set_uart_freq_24mhz() stores one. Both survive from call to
 * call until reset() restores them.
 */
#include "tests/drivers/hal_fake.h"

#include "src/drivers/hal_call.h"

namespace {
constexpr uint32_t kBoardCoreHz = 132'000'000u;
uint32_t g_core_hz = kBoardCoreHz;
uint32_t g_uart_hz = 0;
}  // namespace

namespace halfake {
void set_core_hz(uint32_t hz) { g_core_hz = hz ? hz : kBoardCoreHz; }
uint32_t uart_hz_set() { return g_uart_hz; }
void reset() {
  g_core_hz = kBoardCoreHz;
  g_uart_hz = 0;
}
}  // namespace halfake

extern "C" {

uint32_t get_core_bus_freq_hz(void) { return g_core_hz; }
uint32_t get_ahb_bus_freq_hz(void) { return g_core_hz; }
uint32_t get_apb_bus_freq_hz(void) { return g_core_hz / 2; }
uint32_t set_uart_freq_24mhz(void) {
  g_uart_hz = 24'000'000u;
  return 0;
}
uint32_t get_uart_freq_hz(void) { return g_uart_hz; }
void rct_get_hal_version(uint32_t* major, uint32_t* minor, uint32_t* patch) {
  *major = 5;
  *minor = 1;
  *patch = 0;
}

}  // extern "C"
