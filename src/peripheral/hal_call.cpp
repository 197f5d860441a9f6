// Stand-in for the HAL call interface: the HAL image, its loader and its
// entry table are not there yet, so the clock getters report the board's
// fixed clocks and the setters store what they are given.
#include "src/peripheral/hal_call.h"

namespace {

constexpr uint32_t kBoardCoreHz = 132'000'000u;
constexpr uint32_t kUartHz = 24'000'000u;

uint32_t g_core_hz = kBoardCoreHz;
uint32_t g_uart_hz = 0;

}  // namespace

extern "C" {

uint32_t get_core_bus_freq_hz(void) { return g_core_hz; }
uint32_t get_ahb_bus_freq_hz(void) { return g_core_hz; }
uint32_t get_apb_bus_freq_hz(void) { return g_core_hz / 2; }

uint32_t set_uart_freq_24mhz(void) {
  g_uart_hz = kUartHz;
  return 0;
}

uint32_t get_uart_freq_hz(void) { return g_uart_hz ? g_uart_hz : kUartHz; }

void rct_get_hal_version(uint32_t* major, uint32_t* minor, uint32_t* patch) {
  if (major) *major = 5;
  if (minor) *minor = 1;
  if (patch) *patch = 0;
}

void hal_standin_set_core_freq_hz(uint32_t hz) { g_core_hz = hz ? hz : kBoardCoreHz; }

}  // extern "C"
