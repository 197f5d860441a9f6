// Constant tables of the AC-3 encoder (A/52 values).
#pragma once

#include <stdint.h>

namespace ac3enc {

extern const int32_t kWindow[256];      // first half of the 512-point window
extern const int32_t kRotLong[256];     // 128 (cos, sin) pairs
extern const int32_t kRotShort[128];    // 64 (cos, sin) pairs
extern const int32_t kFftTwiddle[128];  // 64 (cos, sin) pairs
extern const int16_t kLatab[211];
extern const int16_t kHth[3][50];
extern const uint8_t kBaptab[64];
extern const uint8_t kBandEnd[50];   // bin just past the end of each band
extern const uint8_t kMasktab[256];  // band of each bin
extern const uint8_t kMantBits[16];  // bits per slot by bap (groups on first)
extern const uint8_t kCplBndStrc[18];
extern const uint16_t kBitrateKbps[19];

}  // namespace ac3enc
