// The operating-mode parameter table: per mode and level the idsp PLL
// frequency, the idsp scaler, the ARM scaler, the core and the DRAM clock.
// Levels 7-9 and mode 6 are all zero; mode 5's row is never applied
// (standby takes its own path).
#include "hal/operating_mode.h"

namespace {

constexpr uint32_t M = 1000000u;

struct Idsp {
  uint32_t mhz, scaler;
};

constexpr void fill(uint32_t (&mode)[TSR_OPMODE_LEVELS][5], const Idsp (&idsp)[7], uint32_t core_mhz,
                    uint32_t dram_mhz) {
  for (unsigned l = 0; l < 7; ++l) {
    mode[l][0] = idsp[l].mhz * M;
    mode[l][1] = idsp[l].scaler;
    mode[l][2] = 1;
    mode[l][3] = core_mhz * M;
    mode[l][4] = dram_mhz * M;
  }
}

constexpr tsr_operating_mode_parameters make() {
  tsr_operating_mode_parameters x{};
  fill(x.row[0], {{468, 12}, {468, 5}, {468, 5}, {468, 4}, {432, 3}, {468, 5}, {432, 3}}, 120, 336);
  fill(x.row[1], {{432, 3}, {432, 3}, {432, 3}, {468, 4}, {432, 3}, {432, 3}, {432, 3}}, 120, 336);
  fill(x.row[2], {{468, 12}, {468, 5}, {468, 5}, {468, 4}, {432, 3}, {468, 5}, {432, 3}}, 120, 336);
  fill(x.row[3], {{468, 7}, {468, 5}, {432, 3}, {468, 4}, {432, 3}, {432, 3}, {432, 3}}, 120, 336);
  fill(x.row[4], {{468, 12}, {468, 5}, {432, 3}, {468, 4}, {432, 3}, {432, 3}, {432, 3}}, 120, 336);
  fill(x.row[5], {{48, 1}, {48, 1}, {48, 1}, {48, 1}, {48, 1}, {48, 1}, {48, 1}}, 48, 48);
  fill(x.row[7], {{468, 12}, {468, 5}, {432, 3}, {468, 4}, {432, 3}, {468, 5}, {432, 3}}, 120, 336);
  fill(x.row[8], {{108, 6}, {108, 6}, {108, 6}, {108, 6}, {108, 6}, {108, 6}, {108, 6}}, 80, 336);
  fill(x.row[9], {{528, 13}, {528, 6}, {528, 4}, {528, 4}, {528, 4}, {528, 4}, {528, 4}}, 120, 336);
  fill(x.row[10], {{528, 13}, {528, 6}, {528, 4}, {528, 4}, {528, 4}, {528, 4}, {528, 4}}, 132, 336);
  return x;
}

}  // namespace

constexpr tsr_operating_mode_parameters tsr_operating_mode_parameters_table = make();
