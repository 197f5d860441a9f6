// Audio channel-mode tables.
#include "src/mwcore/aud_chtab.h"

namespace {

// Channel counts, rows A, M and B one after the other.
constexpr uint8_t kCounts[3][16] = {
    {2, 2, 2, 4, 4, 4, 4, 6, 4, 4, 4, 4, 4, 6, 6, 6},
    {2, 1, 2, 3, 3, 4, 4, 5, 3, 2, 3, 4, 4, 5, 5, 6},
    {2, 1, 2, 3, 3, 4, 4, 5, 3, 2, 3, 4, 4, 5, 5, 6},
};

constexpr uint8_t kMonoA[] = {0, 0xff};
constexpr uint8_t kStereo[] = {0, 1};
constexpr uint8_t kQuadInA[] = {0, 0xff, 1, 0xff};
constexpr uint8_t kQuadOutA[] = {0, 2, 1, 3};
constexpr uint8_t kQuad[] = {0, 1, 2, 3};
constexpr uint8_t kSixA[] = {0, 2, 4, 1, 3, 5};
constexpr uint8_t kSix[] = {0, 1, 2, 3, 4, 5};

// Mono maps of rows M and B: one run-time byte per row and table.
uint8_t mono_in_m = 0, mono_in_b = 0, mono_out_m = 0, mono_out_b = 0;

enum Row { kA, kM, kB };

const uint8_t* map_of(bool out, Row row, uint8_t mode) {
  switch (aud_tab_index(mode)) {
    case 1:
      if (row == kA) return kMonoA;
      if (row == kM) return out ? &mono_out_m : &mono_in_m;
      return out ? &mono_out_b : &mono_in_b;
    case 2: return kStereo;
    case 6: return row == kA ? (out ? kQuadOutA : kQuadInA) : kQuad;
    case 15: return row == kA ? kSixA : kSix;
    default: return nullptr;
  }
}

}  // namespace

uint8_t aud_tab_lookup_a(uint8_t mode) { return kCounts[kA][aud_tab_index(mode) & 15u]; }
uint8_t aud_tab_lookup_m(uint8_t mode) { return kCounts[kM][aud_tab_index(mode) & 15u]; }
uint8_t aud_tab_lookup_b(uint8_t mode) { return kCounts[kB][aud_tab_index(mode) & 15u]; }

const uint8_t* aud_map_in_a(uint8_t mode) { return map_of(false, kA, mode); }
const uint8_t* aud_map_in_m(uint8_t mode) { return map_of(false, kM, mode); }
const uint8_t* aud_map_in_b(uint8_t mode) { return map_of(false, kB, mode); }
const uint8_t* aud_map_out_a(uint8_t mode) { return map_of(true, kA, mode); }
const uint8_t* aud_map_out_m(uint8_t mode) { return map_of(true, kM, mode); }
const uint8_t* aud_map_out_b(uint8_t mode) { return map_of(true, kB, mode); }

int aud_map_set_mono(int out, char row, uint8_t value) {
  if (row == 'm') {
    (out ? mono_out_m : mono_in_m) = value;
  } else if (row == 'b') {
    (out ? mono_out_b : mono_in_b) = value;
  } else {
    return -1;
  }
  return 0;
}
