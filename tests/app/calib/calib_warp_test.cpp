// The warp calibration from a dot chart: raw pictures of dark discs on a
// square grid drawn by the test (an even chart, one whose right-hand
// columns the lens has pushed outwards, dots too small or too close, a
// picture without dots) through the manager's warp calibration command:
// the table's header, the vectors in 1/16 pixel where the chart is even
// and where it is pushed (interpolated between the nodes), the vector
// limit, the size checks and the spacing check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/app/calib/calib_warp.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

int geometry(uint32_t, void* out) {
  const sensor_geometry g{8, 4, 2592, 1944, 0, 0};
  std::memcpy(out, &g, sizeof g);
  return 0;
}

// A chart: background 2000, discs of value 200 and radius r every `step`
// pixels from step / 2; columns from `pushed_from` on are drawn `push`
// pixels to the right.
struct Chart {
  uint32_t w = 1280, h = 960;
  int step = 64, r = 10, pushed_from = 1 << 30, push = 0;
  int margin = 0;  // no dots this close to the picture's edges
  std::vector<uint16_t> px;
  void draw() {
    const uint32_t pitch = (w + 15) & ~15u;
    px.assign(size_t(pitch) * h, 2000);
    for (int cy = step / 2 + margin; cy + r + margin < int(h); cy += step)
      for (int cx = step / 2 + margin, col = 0; cx + r + margin < int(w); cx += step, ++col) {
        const int x0 = cx + (col >= pushed_from ? push : 0);
        for (int y = cy - r; y <= cy + r; ++y)
          for (int x = x0 - r; x <= x0 + r; ++x)
            if (x >= 0 && x < int(w) && y >= 0 && (x - x0) * (x - x0) + (y - cy) * (y - cy) <= r * r)
              px[size_t(y) * pitch + x] = 200;
      }
  }
};

struct Result {
  int r = 99;
  std::vector<uint8_t> table = std::vector<uint8_t>(WARP_CAL_TABLE_BYTES, 0);
  int16_t x(unsigned col, unsigned row) const {
    return int16_t(load_le16(&table[WARP_CAL_ENTRIES_AT + 4 * (row * table[7] + col)]));
  }
  int16_t y(unsigned col, unsigned row) const {
    return int16_t(load_le16(&table[WARP_CAL_ENTRIES_AT + 4 * (row * table[7] + col) + 2]));
  }
};

Result run(Chart& c, uint8_t tile_x = 0, uint16_t threshold_x = 0, bool with_sensor = true) {
  c.draw();
  Result res;
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  mw_registry_reset();
  img_algo_reset();
  const sim::RunResult rr = rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id), 0);
    warp_cal_bind();
    SENSOR_OPS so{};
    so.get_geometry = geometry;
    if (with_sensor) sensor_register(&so);
    warp_cal_req req{c.px.data(), uint16_t(c.w), uint16_t(c.h), 0, tile_x, 0, threshold_x, 0, res.table.data()};
    warp_cal_req* list[1] = {&req};
    res.r = QMV_img_algo_cmd(MW_IA_WARP_CAL_CMD, 0, mw_arg_of(list));
    printk_flush();
  });
  EXPECT_EQ(rr, sim::RunResult::Condition) << rig.report();
  sensor_clear();
  img_algo_register_warp_cal(nullptr);
  return res;
}

TEST(WarpCal, AnEvenChartGivesZeroVectorsAndTheHeader) {
  Chart c;
  const Result r = run(c);
  ASSERT_EQ(r.r, 0) << g_log.substr(0, 3000);
  EXPECT_EQ(load_le32(&r.table[0]), 0x20100209u);
  EXPECT_EQ(r.table[4], 1);
  EXPECT_EQ(r.table[5], 64);
  EXPECT_EQ(r.table[6], 64);
  EXPECT_EQ(r.table[7], 1280 / 64 + 1);
  EXPECT_EQ(r.table[8], 960 / 64 + 1);
  const uint32_t geo[5] = {8, 4, 2592, 1944, 0};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(load_le32(&r.table[12 + 4 * i]), geo[i]) << i;
  for (unsigned row = 0; row < r.table[8]; ++row)
    for (unsigned col = 0; col < r.table[7]; ++col) {
      EXPECT_EQ(r.x(col, row), 0) << col << "," << row;
      EXPECT_EQ(r.y(col, row), 0) << col << "," << row;
    }
  EXPECT_EQ(load_le16(&r.table[32]), 0);
  EXPECT_NE(g_log.find("Spacing: 64.00 pixels"), std::string::npos) << g_log.substr(0, 3000);
  EXPECT_NE(g_log.find("Center: (608, 480)"), std::string::npos);
  EXPECT_NE(g_log.find("Offset: (32, 32)"), std::string::npos);
  EXPECT_NE(g_log.find("dump end"), std::string::npos);
}

TEST(WarpCal, PushedColumnsGiveVectorsBackAndTheLimitStopsThem) {
  Chart c;
  c.pushed_from = 17;  // x 1120 and beyond
  c.push = 6;
  Result r = run(c);
  ASSERT_EQ(r.r, 0) << g_log.substr(0, 3000);
  for (unsigned row = 0; row < r.table[8]; ++row) {
    EXPECT_EQ(r.x(5, row), 0) << row;
    EXPECT_EQ(r.x(17, row), -3 * 16) << row;  // half way between an even and a pushed node
    EXPECT_EQ(r.x(18, row), -6 * 16) << row;
    EXPECT_EQ(r.y(18, row), 0) << row;
  }
  EXPECT_EQ(load_le16(&r.table[32]), 6);
  EXPECT_EQ(load_le16(&r.table[34]), 0);
  // A limit of 5 pixels: refused, both largest values in the header.
  Chart d = c;
  r = run(d, 0, 5);
  EXPECT_EQ(r.r, -7);
  EXPECT_NE(g_log.find("Error! WARP calibration exceed threshold_x! 6 > 5"), std::string::npos);
  EXPECT_EQ(load_le16(&r.table[32]), 6);
}

TEST(WarpCal, SizeSpacingDotAndGeometryFailures) {
  const struct {
    const char* what;
    uint32_t w, h;
    int step, radius;
    uint8_t tile_x;
    bool sensor;
    int result;
    const char* line;
  } cases[] = {
      {"picture too large", 6160, 64, 64, 10, 4, true, -8,
       "Error: Warp Calibration RAW size 6160x64 exceed maximum allowable 6144x4608"},
      {"64 tiles across", 4096, 128, 64, 10, 0, true, -9,
       "Error: Warp Calibration tile size x 64 too small to cover width 4096"},
      {"dots 28 apart", 1280, 960, 28, 6, 0, true, -4,
       "Error: grid point spacing too small. Please put the target chart closer"},
      {"dots 9 across", 1280, 960, 64, 4, 0, true, -4, "Error: WARP calibration found 0 dots"},
      {"no sensor geometry", 1280, 960, 64, 10, 0, false, -6, "Error: Can't get WARP calibration RAW geometry!"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Chart c;
    c.w = k.w;
    c.h = k.h;
    c.step = k.step;
    c.r = k.radius;
    c.margin = k.step < 30 ? 200 : 0;  // fewer dots than the point map holds
    const Result r = run(c, k.tile_x, 0, k.sensor);
    EXPECT_EQ(r.r, k.result);
    EXPECT_NE(g_log.find(k.line), std::string::npos) << g_log.substr(0, 2000);
  }
  // Dots 30 apart and 10 across are taken; a width of 2600 with 64-pixel
  // tiles gives 41 columns.
  Chart c;
  c.w = 2600;
  c.h = 480;
  c.step = 30;
  c.r = 6;
  const Result r = run(c);
  EXPECT_EQ(r.r, 0) << g_log.substr(0, 2000);
  EXPECT_EQ(r.table[7], 41);
  EXPECT_NE(g_log.find("Spacing: 30.00 pixels"), std::string::npos);
}

}  // namespace
