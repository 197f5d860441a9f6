// The AF calibration site's load (lens map checks) and the FPN state
// accessors; the Image Algo Task's flag setter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/base/app_log.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/img/params/calib_af.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"

namespace {

// Global because the output hook is a plain function that carries no context; cleared before each
// load so a case sees just its own lines.
std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

std::vector<const void*> g_loaded;
// Stands in for the lens driver. The odd return value 7 lets the test see that the site's load
// passes the driver's result back, even when the map is faulty.
int load_calib(uint32_t selector, uint32_t, void* block) {
  EXPECT_EQ(selector, 0u);
  g_loaded.push_back(block);
  return 7;
}

TEST(CalibAf, LensMapChecksSetTheFlagAndStillInstallTheMap) {
  struct Case {
    // With step 0 the map stays flat except at one place: {0, 0, 17, 11} gives entry 16 = 0 and 11
    // from entry 17 on, so exactly one difference is over the limit. The rows bracket both limits:
    // 21 passes and 22 fails for entry 16, 10 passes and 11 fails for a difference, and 148 is the
    // last entry whose difference counts.
    const char* what;
    int16_t e16, step;  // entry 16, then entries 17.. rise by step
    int16_t at, jump;   // entry `at` rises by jump instead (0: none)
    bool fault;
    const char* line;
  };
  const Case kCases[] = {
      {"good", 21, 10, 0, 0, false, nullptr},
      {"entry 16 is 22", 22, 0, 0, 0, true, "lens map[16] = 22"},
      {"entry 16 is -22", -22, 0, 0, 0, true, "lens map[16] = -22"},
      {"a step of 11", 0, 0, 17, 11, true, "lens map diff too big"},
      {"a step of -11 late", 0, 0, 148, -11, true, "lens map diff too big"},
      {"a step of exactly 10", 0, 0, 17, 10, false, nullptr},
      {"a jump after entry 148 is not checked", 0, 0, 149, 50, false, nullptr},
  };
  harness::KernelRig rig;
  const sim::RunResult res = rig.run_task([&] {
    LENS_OPS ops{};
    ops.load_calib = load_calib;
    ASSERT_EQ(lens_register(&ops), 0);
    printk_reset();
    printk_set_output(log_output);
    app_dbg_set_mask(APP_DBG_DEVINIT);
    for (const Case& c : kCases) {
      calib_af_reset();
      // The reset has to bring back the default map, or the copy check below could pass on the
      // previous case's entries.
      EXPECT_EQ(calib_lens_map[100], 10);
      uint8_t buf[CALIB_AF_SITE_SIZE] = {};
      int16_t v = c.e16;
      for (unsigned i = 16; i < CALIB_LENS_MAP_ENTRIES; ++i) {
        if (i > 16) v = static_cast<int16_t>(v + (static_cast<int>(i) == c.at ? c.jump : c.step));
        // Keeps the steadily rising map inside int16_t. The last rise before the cap is 29991 to
        // 30000, so the cap adds no difference above 10.
        if (i > 16 && c.step == 10 && v > 30000) v = 30000;
        store_le16(buf + 2 * i, static_cast<uint16_t>(v));
      }
      CAL_SITE site{1, 1, CALIB_AF_SITE_SIZE, 0, "AF", buf, af_calib_load, nullptr, nullptr};
      g_loaded.clear();
      g_log.clear();
      // Starts at 1 so that a good map must clear the flag, not merely leave it alone.
      calib_lens_map_error = 1;
      EXPECT_EQ(site.load(&site), 7) << c.what;
      // Pending output must reach g_log before it is searched.
      printk_flush();
      EXPECT_EQ(calib_lens_map_error, c.fault ? 1 : 0) << c.what;
      ASSERT_EQ(g_loaded.size(), 1u);
      // The driver gets the site's own buffer, not a copy.
      EXPECT_EQ(g_loaded[0], buf);
      for (unsigned i = 0; i < CALIB_LENS_MAP_ENTRIES; ++i)
        ASSERT_EQ(calib_lens_map[i], static_cast<int16_t>(load_le16(buf + 2 * i))) << c.what << " " << i;
      if (c.line != nullptr) {
        EXPECT_NE(g_log.find(c.line), std::string::npos) << c.what << ": " << g_log;
      } else {
        EXPECT_EQ(g_log, "") << c.what;
      }
    }
    app_dbg_set_mask(0);
    // ops lives on this task's stack, so it is unregistered before the lambda returns.
    lens_clear();
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
}

TEST(CalibFpn, GeometryAndDebugSwitch) {
  calib_af_reset();
  // Non-zero so the zeros below prove that a failed query overwrites both outputs.
  uint32_t w = 1, h = 1;
  EXPECT_EQ(fpn_get_mode_geometry(2, &w, &h), -1);
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
  // Status 0 marks the mode's geometry as valid; after the reset mode 2 was refused.
  fpn.geometry_status[2] = 0;
  fpn.geometry[2][0] = 1296;
  fpn.geometry[2][1] = 972;
  EXPECT_EQ(fpn_get_mode_geometry(2, &w, &h), 0);
  EXPECT_EQ(w, 1296u);
  EXPECT_EQ(h, 972u);
  EXPECT_EQ(fpn_get_mode_geometry(5, &w, &h), -1);
  // Any non-zero argument is stored as 1, as 5 shows.
  fpn_set_debug(5);
  EXPECT_EQ(fpn.debug, 1u);
  fpn_set_debug(0);
  EXPECT_EQ(fpn.debug, 0u);
}

TEST(ImgIaFlag, SetsTheModeFlagBits) {
  harness::KernelRig rig;
  img_algo_reset();
  // Before img_mode_init the setter reports E_ID; the same call succeeds once it has run.
  EXPECT_EQ(img_ia_set_flag(0x4), E_ID);
  const sim::RunResult res = rig.run_task([] {
    ASSERT_EQ(img_mode_init(), 0);
    EXPECT_EQ(img_ia_set_flag(0x14), E_OK);
    // 0x14 is two bits, 0x10 and 0x04, set by one call and waited for together.
    EXPECT_EQ(img_ia_wait_flag(0x14, 10), 0);
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
}

}  // namespace
