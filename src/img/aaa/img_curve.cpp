// The image pipeline's tone curve (see img_curve.h).
#include "src/img/aaa/img_curve.h"

#include <cstring>

namespace {
// Stores each loaded record twice, as the raw bytes and as 256 packed words, so both getters
// describe the same curve.
uint8_t g_curve[IMG_TONE_CURVE_BYTES];
uint32_t g_words[IMG_TONE_CURVE_ENTRIES];

uint32_t entry(const uint8_t* c, uint32_t table, uint32_t i) {
  const uint8_t* p = c + (table * IMG_TONE_CURVE_ENTRIES + i) * 2u;
  // The mask keeps bits above the tenth out of the next table's field in the packed word: 0x0401
  // counts as 1.
  return (uint32_t(p[0]) | uint32_t(p[1]) << 8) & 0x3ffu;
}
}  // namespace

extern "C" {

int img_load_tone_curve(const uint8_t* curve) {
  if (curve == nullptr) return -1;
  std::memcpy(g_curve, curve, sizeof g_curve);
  for (uint32_t i = 0; i < IMG_TONE_CURVE_ENTRIES; ++i)
    g_words[i] = entry(curve, 0, i) | entry(curve, 1, i) << 10 | entry(curve, 2, i) << 20;
  return 0;
}

uint32_t img_tone_curve_word(uint32_t i) { return i < IMG_TONE_CURVE_ENTRIES ? g_words[i] : 0; }
const uint8_t* img_tone_curve(void) { return g_curve; }

}  // extern "C"
