// Codec-chip layer: the external receiver's set-up hook only.
#include "src/audio/codec_chip.h"

namespace {
uint32_t g_setups;
}

extern "C" int codec_ext_rx_setup(void) {
  ++g_setups;
  return 0;
}
extern "C" uint32_t codec_ext_rx_setups(void) { return g_setups; }
