// DAI controller: receive enable only (the driver is not there yet).
#include "src/audio/dai.h"

namespace {
uint8_t g_rx_enabled;
}

extern "C" void dai_rx_enable(void) { g_rx_enabled = 1; }
extern "C" uint8_t dai_rx_enabled(void) { return g_rx_enabled; }
