// The AF site's load as the camcorder binds it, on the NAND model's NVD
// store: a stored lens map that fails its checks (entry 16 out of range, a
// jump between neighbouring entries) sets the lens-map fault byte and asks
// for the lens curve's reset at the first preview; a plausible map clears
// the fault byte and asks for nothing; a request stays until the reset
// clears it, even when a later load finds the map plausible.
#include <gtest/gtest.h>

#include <vector>

#include "src/app/calib/calib_hooks.h"
#include "src/app/framework/app_record.h"
#include "src/app/hxc/hxc_pcba.h"
#include "src/base/byteorder.h"
#include "src/fio/nand/flprf.h"
#include "src/fio/nand/nvd.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/calib_site.h"
#include "tests/fio/nand_rig.h"

namespace {

// A site of entries 10 everywhere but those the case changes.
std::vector<uint8_t> af_site(int at, int16_t value, int at2 = -1, int16_t value2 = 0) {
  std::vector<uint8_t> af(CALIB_AF_SITE_SIZE, 0);
  for (int i = 0; i < int{CALIB_LENS_MAP_ENTRIES}; ++i) {
    int16_t v = 10;
    if (i == at) v = value;
    if (i == at2) v = value2;
    store_le16(&af[2 * i], static_cast<uint16_t>(v));
  }
  return af;
}

// The camcorder's hooks of the AF site (its row of the start-up's table).
const CAL_SITE_HOOKS* af_hooks() {
  for (uint32_t i = 0; i < calib_site_hook_count; ++i)
    if (calib_site_hooks[i].id == CAL_SITE_AF) return &calib_site_hooks[i];
  return nullptr;
}

// The AF site stored, then loaded with the camcorder's AF hooks: the two
// bytes of the system status afterwards.
struct Verdict {
  uint8_t fault = 0xee, reset = 0xee;
};
Verdict load_stored(const std::vector<uint8_t>& af, uint8_t reset_before, void (*then)() = nullptr) {
  nandtest::Session s(nandtest::large_page_chip().g);
  Verdict v;
  s.boot([&] {
    stg_nand_init_locks();
    calib_sites_reset();
    calib_set_site_hooks(af_hooks(), 1);
    calib_init_sites(0);
    ASSERT_EQ(nvd_api_save(CAL_NVD_STORE, CAL_SITE_AF, af.data(), af.size()), 0);
    gsSysStatus.lens_map_error = 0xee;
    gsSysStatus.lens_curve_reset = reset_before;
    calib_load_site(CAL_SITE_AF);
    if (then != nullptr) then();
    v.fault = gsSysStatus.lens_map_error;
    v.reset = gsSysStatus.lens_curve_reset;
  });
  return v;
}

struct Case {
  const char* what;
  std::vector<uint8_t> af;
  uint8_t reset_before;
  uint8_t fault, reset;
};

TEST(CalibAfSite, AnImplausibleStoredMapAsksForTheLensCurvesReset) {
  const Case kCases[] = {
      {"entry 16 of 22", af_site(16, 22), 0, 1, 1},
      {"entry 16 of -22", af_site(16, -22), 0, 1, 1},
      {"entry 16 of 21", af_site(16, 21, 17, 20), 0, 0, 0},
      {"entries 16 and 17 apart by 11", af_site(17, 21), 0, 1, 1},
      {"a jump of 11 at the last checked step", af_site(148, 21), 0, 1, 1},
      {"a jump of 11 behind the checked entries", af_site(149, 21), 0, 0, 0},
      {"a jump of exactly 10", af_site(17, 20), 0, 0, 0},
      {"a plausible map keeps a reset asked for before", af_site(16, 10), 1, 0, 1},
  };
  for (const Case& c : kCases) {
    const Verdict v = load_stored(c.af, c.reset_before);
    EXPECT_EQ(v.fault, c.fault) << c.what;
    EXPECT_EQ(v.reset, c.reset) << c.what;
  }
}

// The first preview's reset clears the request (and runs the repair the
// start-up gave, none here).
TEST(CalibAfSite, TheResetClearsTheRequest) {
  EXPECT_EQ(load_stored(af_site(16, 30), 0).reset, 1);
  const Verdict v = load_stored(af_site(16, 30), 0, [] { HXC_PCBA_CaliLens_Reset_Default_Curve(); });
  EXPECT_EQ(v.fault, 1);
  EXPECT_EQ(v.reset, 0);
}

}  // namespace
