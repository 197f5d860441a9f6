// The image-algorithm module's level (0xc5001062) and the 3A sub-module's
// value: the filter levels a level gives (at and above the sharpening
// knee), and the digital-zoom module's status with the sensor-image
// manager's zoom factor in its second word, or the module's refusal.
#include <gtest/gtest.h>

#include <cstring>

#include "sim/harness/harness.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

namespace {

int dz_cmd(uint32_t fn, mw_arg p1, mw_arg) {
  if (fn != 0x10006 || p1 == 0) return -1;
  uint32_t* r = mw_ptr<uint32_t>(p1);
  r[0] = 0x11;
  r[1] = 0x22;
  r[2] = 0x33;
  return 0;
}
const MW_MODULE kDz = {nullptr, nullptr, nullptr, nullptr, nullptr, dz_cmd, nullptr};

int sensor_cmd(uint32_t code, mw_arg p1, mw_arg) {
  if (code != IS2_GET_ZOOM_FACTOR || p1 == 0) return 0;
  uint32_t* z = mw_ptr<uint32_t>(p1);
  if (z[0] != 0) return -1;
  z[1] = 0x18000;
  z[2] = 0x17000;
  return 0;
}
int sensor_init() { return 0; }
const MW_MODULE kSensor = {sensor_init, nullptr, nullptr, nullptr, nullptr, sensor_cmd, nullptr};

TEST(ImgLevel, SetsTheSixFilterLevels) {
  const struct {
    uint32_t level;
    uint16_t want[6];
  } cases[] = {{2, {4, 4, 4, 2, 2, 2}}, {3, {3, 3, 3, 3, 3, 3}}, {5, {1, 1, 1, 5, 5, 15}}};
  for (const auto& c : cases) {
    harness::KernelRig rig;
    mw_registry_reset();
    img_algo_reset();
    rig.run_task([&] { img_level_set(c.level); });
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(img_store.gain.level[i], c.want[i]) << c.level << " " << i;
  }
}

TEST(AaaQueryModuleValue, StatusThenTheZoomFactor) {
  harness::KernelRig rig;
  mw_registry_reset();
  img_algo_reset();
  uint32_t rec[3] = {}, none[3] = {7, 7, 7};
  int r = 0, r_none = 0, r_null = 0;
  rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kSensor, &id), 0);
    r_none = aaa_query_module_value(none);  // no digital-zoom module
    img_algo_ctx.dzoom_ops = &kDz;
    r = aaa_query_module_value(rec);
    r_null = aaa_query_module_value(nullptr);
  });
  img_algo_ctx.dzoom_ops = nullptr;
  EXPECT_EQ(r, 0);
  EXPECT_EQ(rec[0], 0x11u);
  EXPECT_EQ(rec[1], 0x18000u);  // the zoom factor over the module's word
  EXPECT_EQ(rec[2], 0x33u);
  EXPECT_EQ(r_none, -1);
  EXPECT_EQ(none[0], 7u);
  EXPECT_EQ(r_null, -1);
}

}  // namespace
