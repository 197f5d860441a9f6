// The VIGNETTE site's information for the test command (see
// vignette_info.h).
#include "src/img/params/vignette_info.h"

#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/img/params/calib_site.h"
#include "src/img/params/calib_vignette.h"

extern "C" {

// The size check covers the header and all five stored tables, so the loop below reads without
// checks of its own. A refusal comes before the clear and leaves the caller's out untouched.
int vignette_cal_get_info(vignette_cal_info* out) {
  const CAL_SITE* site = calib_get_site(CAL_SITE_VIGNETTE);
  constexpr uint32_t kNeeded = uint32_t(VIG_SITE_TABLES_AT) + uint32_t(VIGNETTE_INFO_STORAGES) * VIG_SITE_TABLE_BYTES;
  if (out == nullptr || site == nullptr || site->buffer == nullptr || site->size < kNeeded) return -1;
  const uint8_t* b = site->buffer;
  *out = vignette_cal_info{};
  out->enable = b[0];
  out->gain_table_count = b[1];
  for (uint32_t i = 0; i < VIGNETTE_INFO_STORAGES; ++i) {
    const uint8_t* t = b + VIG_SITE_TABLES_AT + i * VIG_SITE_TABLE_BYTES;
    vignette_cal_storage& s = out->storage[i];
    s.enable = t[0];
    s.gain_shift = t[1];
    s.start_x = load_le32(t + 4);
    s.start_y = load_le32(t + 8);
    s.width = load_le32(t + 12);
    s.height = load_le32(t + 16);
    s.downsample = load_le32(t + 20);
    // These addresses point into the site's own buffer; nothing is copied, so they hold good only
    // while that buffer stays in place. For example, k = 2 gives t + 8,100.
    for (uint32_t k = 0; k < 4; ++k) s.table[k] = dram_bus(t + VIGNETTE_INFO_TABLES_AT + k * VIGNETTE_INFO_TABLE_STEP);
  }
  return 0;
}

}  // extern "C"
