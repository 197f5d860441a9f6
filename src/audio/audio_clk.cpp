// Audio clock objects: the external codec's count-enable word and the DAI
// sample rate only (the clock objects are not there yet).
#include "src/audio/audio_clk.h"

namespace {
uint32_t g_rate;
uint32_t g_count_enable;
uint32_t g_counter;
}  // namespace

extern "C" {
int audio_set_sample_rate(uint32_t rate) {
  g_rate = rate;
  return 0;
}
uint32_t audio_sample_rate(void) { return g_rate; }
void extaud_clk_count_enable(uint32_t on) { g_count_enable = on; }
void extaud_clk_clear_counter(void) { g_counter = 0; }
uint32_t extaud_clk_counting(void) { return g_count_enable; }
}
