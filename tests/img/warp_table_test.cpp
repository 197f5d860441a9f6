// The warp tables: checks and the "Dzoom only" fallback, the blend of two
// calibrated tables, the resample onto the output grid against a
// floating-point reference written here, the bilinear sample's edges, the
// warp-control record, and the warp-table helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/warp/img_warp_table.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}
std::string red(const std::string& s) { return "\033[0;31m" + s + "\033[0m\r\n"; }
std::string line(const std::string& s) { return s + "\r\n"; }

void run(const std::function<void()>& body) {
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  warp_table_reset();
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

constexpr uint32_t px(uint32_t v) { return v << 16; }

// A calibrated table in DRAM: cols x rows points, tiles of `tile` pixels,
// X and Y from the functions of (column, row).
struct Calib {
  warp_info info{};
  warp_point_t* grid = nullptr;
  Calib(uint32_t cols, uint32_t rows, uint32_t tile, const std::function<int(int, int)>& fx,
        const std::function<int(int, int)>& fy) {
    void* raw = nullptr;
    void* p = nullptr;
    EXPECT_EQ(get_align_buf(&p, &raw, cols * rows * 4 + 4, 32, ALIGN_BUF_POOL_GENERAL), 0);
    grid = static_cast<warp_point_t*>(p);
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < cols; ++c)
        grid[r * cols + c] = warp_point_t{int16_t(fx(int(c), int(r))), int16_t(fy(int(c), int(r)))};
    info.version = WARP_INFO_VERSION;
    info.grid_w = cols;
    info.grid_h = rows;
    info.tile_w = info.tile_h = tile;
    info.image_w = (cols - 1) * tile;
    info.image_h = (rows - 1) * tile;
    info.calib_win = warp_geo_t{0, 0, info.image_w, info.image_h, 0, 1};
    info.grid = dram_bus(grid);
  }
};

int fx_a(int c, int r) { return (c - 4) * (r - 3) * 10; }
int fy_a(int c, int r) { return (r - 3) * (c - 4) * (c - 4) * 3; }
int fx_b(int c, int r) { return -(c - 4) * 40 + r * 7; }
int fy_b(int c, int r) { return (r - 3) * 25 - c; }

// The video request of the whole calibration window on a 1920 x 1080
// output: 31 x 35 horizontal and 31 x 36 vertical points.
struct Video {
  warp_dummy_t dummy{0, 0, 1920, 1088, {0, 0}};
  ssr_crop_t cal_crop{0, 0, px(2048), px(1536)};
  ssr_crop_t crop{0, 0, px(1920), px(1080)};
  warp_out_geo_t geo{1920, 1080, 32, 48, 1920, 1080};
  warp_request_t req{};
  Video(const warp_info* a, const warp_info* b, uint32_t ratio) {
    req.info1 = a;
    req.info2 = b;
    req.ratio = ratio;
    req.vert_enable = 1;
    req.bin_h = req.bin_v = 1;
    req.scale[0] = req.scale[1] = req.scale[2] = req.scale[3] = 1;
    req.dummy = &dummy;
    req.cal_crop = &cal_crop;
    req.crop = &crop;
  }
};

// The reference: the blended grid sampled bilinearly in double precision.
struct Ref {
  std::vector<double> x, y;
  uint32_t cols, rows, tile;
  Ref(const Calib& a, const Calib* b, double t) : cols(a.info.grid_w), rows(a.info.grid_h), tile(a.info.tile_w) {
    for (uint32_t i = 0; i < cols * rows; ++i) {
      const warp_point_t& p = a.grid[i];
      const warp_point_t& q = b ? b->grid[i] : p;
      x.push_back(p.x + (q.x - p.x) * t);
      y.push_back(p.y + (q.y - p.y) * t);
    }
  }
  double at(const std::vector<double>& v, double px_, double py_) const {
    px_ = std::clamp(px_, 0.0, double((cols - 1) * tile));
    py_ = std::clamp(py_, 0.0, double((rows - 1) * tile));
    const uint32_t c = std::min(uint32_t(px_ / tile), cols - 1), r = std::min(uint32_t(py_ / tile), rows - 1);
    const uint32_t c1 = std::min(c + 1, cols - 1), r1 = std::min(r + 1, rows - 1);
    const double fx = px_ / tile - c, fy = py_ / tile - r;
    const double top = v[r * cols + c] * (1 - fx) + v[r * cols + c1] * fx;
    const double bot = v[r1 * cols + c] * (1 - fx) + v[r1 * cols + c1] * fx;
    return top * (1 - fy) + bot * fy;
  }
};

// Compares the video tables with the reference (entries within `tol`: the
// firmware places the grid points on whole pixels and rounds its
// interpolation toward zero, the reference does neither).
void expect_tables(const Ref& ref, double mult_h, double mult_v, double tol) {
  const int16_t* h = warp_table(0, 0);
  const int16_t* v = warp_table(0, 1);
  const double step = 64.0 * 2048.0 / 1920.0, step_y = 32.0 * 1536.0 / 1080.0, step_v = 32.0 * 1536.0 / 1096.0;
  int bad = 0;
  for (uint32_t j = 0; j < 35; ++j)
    for (uint32_t i = 0; i < 31; ++i) {
      const double want = std::round(ref.at(ref.x, i * step, j * step_y) * mult_h);
      if (std::fabs(h[j * 32 + i] - want) > tol && bad++ < 5)
        ADD_FAILURE() << "h " << i << "," << j << ": " << h[j * 32 + i] << " vs " << want;
    }
  for (uint32_t j = 0; j < 36; ++j)
    for (uint32_t i = 0; i < 31; ++i) {
      const double x = i * step, y = j * step_v;
      const double dx = std::floor(ref.at(ref.x, x, y) / 16.0);
      const double want = std::round(ref.at(ref.y, x + dx, y) * mult_v);
      if (std::fabs(v[j * 32 + i] - want) > tol && bad++ < 5)
        ADD_FAILURE() << "v " << i << "," << j << ": " << v[j * 32 + i] << " vs " << want;
    }
  EXPECT_EQ(bad, 0);
}

bool all_zero(const int16_t* t, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (t[i] != 0) return false;
  return true;
}

TEST(WarpTable, IdentityTableGivesZeroTables) {
  run([] {
    Calib id(
        9, 7, 256, [](int, int) { return 0; }, [](int, int) { return 0; });
    Video v(&id.info, nullptr, 0);
    EXPECT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    EXPECT_EQ(warp_enabled(0), 1);
    EXPECT_TRUE(all_zero(warp_table(0, 0), WARP_VIDEO_TABLE / 2));
    EXPECT_TRUE(all_zero(warp_table(0, 1), WARP_VIDEO_TABLE / 2));
    EXPECT_EQ(log_take(), "");
  });
}

TEST(WarpTable, ResampleMatchesTheReference) {
  run([] {
    Calib a(9, 7, 256, fx_a, fy_a);
    Video v(&a.info, nullptr, 0x8000);
    ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    expect_tables(Ref(a, nullptr, 0), 1, 1, 2);
    // Binning: half the horizontal entries by shifts, a third by division.
    v.req.scale[1] = 2;
    v.req.scale[3] = 2;
    ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    expect_tables(Ref(a, nullptr, 0), 0.5, 0.5, 2);
    v.req.scale[1] = 3;
    v.req.scale[3] = 3;
    ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    expect_tables(Ref(a, nullptr, 0), 1.0 / 3, 1.0 / 3, 2);
    // Without the vertical table it is cleared.
    v.req.vert_enable = 0;
    ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    EXPECT_TRUE(all_zero(warp_table(0, 1), WARP_VIDEO_TABLE / 2));
    EXPECT_EQ(log_take(), "");
  });
}

TEST(WarpTable, BlendGoesFromTableOneToTableTwo) {
  run([] {
    Calib a(9, 7, 256, fx_a, fy_a), b(9, 7, 256, fx_b, fy_b);
    struct Case {
      uint32_t ratio;
      double t;
    };
    for (const Case c : {Case{0, 0.0}, Case{0x4000, 0.25}, Case{0x10000, 1.0}}) {
      Video v(&a.info, &b.info, c.ratio);
      ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
      SCOPED_TRACE(c.ratio);
      expect_tables(Ref(a, &b, c.t), 1, 1, 2.5);
    }
    // Two records of one table (equal headers) are copied, whatever the ratio.
    warp_info same = a.info;
    Video v(&a.info, &same, 0x8000);
    ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    expect_tables(Ref(a, nullptr, 0), 1, 1, 2);
    EXPECT_EQ(log_take(), "");
  });
}

TEST(WarpTable, ChecksFallBackToDzoomOnly) {
  run([] {
    Calib a(9, 7, 256, fx_a, fy_a);
    Calib big(64, 49, 64, fx_a, fy_a);
    Calib narrow(8, 7, 256, fx_a, fy_a);
    warp_info old = a.info;
    old.version = 0x20090101;
    struct Case {
      const warp_info* t1;
      const warp_info* t2;
      uint32_t ratio, pipe, width, grid_w;
      std::string log;
    };
    const std::string fail = red("Warp check fail, Dzoom only.");
    const Case kCases[] = {
        {&a.info, nullptr, 0x10001, 0, 1920, 32, line("blendRatio 1.000015! Incorrect number.") + fail},
        {&big.info, nullptr, 0, 0, 1920, 32, line("warp_calib_size 3136 (64 x 49) > allocated warp size 3072.") + fail},
        {&old, nullptr, 0, 0, 1920, 32, line("warp_info1->version 0x20090101 != 0x20100209, invalid warp.") + fail},
        {&a.info, &old, 0, 0, 1920, 32, line("warp_info2->version 0x20090101 != 0x20100209, invalid warp.") + fail},
        {&a.info, &narrow.info, 0, 0, 1920, 32, line("warp_info1->grid_w 9 != warp_info2->grid_w 8") + fail},
        {&a.info, nullptr, 0, 0, 1921, 32, line("warp_output_width 1921 > MaxHorGrid 1920.") + fail},
        {&a.info, nullptr, 0, 0, 1920, 33, line("warp_grid_width 33 > MaxHorGrid 32.") + fail},
        {&a.info, nullptr, 0, 1, 4000, 95, line("warp_grid_width 95 > MaxHorGrid 94.") + fail},
    };
    for (const Case& c : kCases) {
      // A good calculation first: the failure must clear its tables.
      Video good(&a.info, nullptr, 0);
      good.geo.width = c.pipe == 0 ? 1920 : 4000;
      good.geo.grid_w = c.pipe == 0 ? 32 : 94;
      good.geo.grid_h = c.pipe == 0 ? 48 : 64;
      ASSERT_EQ(warp_table_calc(c.pipe, &good.req, &good.geo), 0);
      ASSERT_EQ(warp_enabled(c.pipe), 1);
      ASSERT_FALSE(all_zero(warp_table(c.pipe, 0), 64));
      log_take();
      Video v(c.t1, c.t2, c.ratio);
      v.geo.width = c.width;
      v.geo.grid_w = c.grid_w;
      v.geo.grid_h = good.geo.grid_h;
      EXPECT_EQ(warp_table_calc(c.pipe, &v.req, &v.geo), 0) << c.log;
      EXPECT_EQ(warp_enabled(c.pipe), 0) << c.log;
      EXPECT_TRUE(all_zero(warp_table(c.pipe, 0), c.pipe == 0 ? WARP_VIDEO_TABLE / 2 : WARP_STILL_TABLE / 2)) << c.log;
      EXPECT_EQ(log_take(), c.log);
    }
    // The still pipe takes a grid 94 wide.
    Video still(&a.info, nullptr, 0);
    still.geo = warp_out_geo_t{4000, 3000, 94, 64, 4000, 3000};
    still.crop = ssr_crop_t{0, 0, px(4000), px(3000)};
    EXPECT_EQ(warp_table_calc(1, &still.req, &still.geo), 0);
    EXPECT_EQ(warp_enabled(1), 1);
    // No tables at all: cleared without a message.
    Video none(nullptr, nullptr, 0);
    EXPECT_EQ(warp_table_calc(1, &none.req, &none.geo), 0);
    EXPECT_EQ(warp_enabled(1), 0);
    EXPECT_EQ(log_take(), "");
  });
}

TEST(WarpTable, LayoutBeyondTheTablesIsRefused) {
  run([] {
    // 1024 wide on a 32-wide grid would need 33 columns of a 32-entry row,
    // and 49 rows of the 48 the table has.
    Calib a(9, 7, 256, fx_a, fy_a);
    Video v(&a.info, nullptr, 0);
    v.geo = warp_out_geo_t{1024, 768, 32, 48, 1024, 768};
    v.crop = ssr_crop_t{0, 0, px(1024), px(768)};
    EXPECT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    EXPECT_EQ(warp_enabled(0), 0);
    EXPECT_EQ(log_take(), red("Warp config fail, Dzoom only."));
    // A tile that is no power of two within 20 halvings.
    Calib odd(9, 7, 256, fx_a, fy_a);
    odd.info.tile_w = 1u << 22;
    Video w(&odd.info, nullptr, 0);
    EXPECT_EQ(warp_table_calc(0, &w.req, &w.geo), 0);
    EXPECT_EQ(log_take(), line("Cannot count tile_w_log2. tile_w 4194304") + red("Warp config fail, Dzoom only."));
  });
}

TEST(WarpTable, SampleAtTheEdgesReturnsTheEdgeEntry) {
  run([] {
    Calib a(9, 7, 256, fx_a, fy_a);
    Video v(&a.info, nullptr, 0);
    ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    struct Case {
      int32_t x, y;
      int16_t want_x, want_y;
    };
    const Case kCases[] = {
        {8 * 256, 3 * 256, int16_t(fx_a(8, 3)), int16_t(fy_a(8, 3))},  // the last column
        {8 * 256, 6 * 256, int16_t(fx_a(8, 6)), int16_t(fy_a(8, 6))},  // the last corner
        {9000, 9000, int16_t(fx_a(8, 6)), int16_t(fy_a(8, 6))},        // beyond: clamped
        {-50, 0, int16_t(fx_a(0, 0)), int16_t(fy_a(0, 0))},            // before: clamped
        // Half way: the difference halved toward zero.
        {128, 0, int16_t(fx_a(0, 0) + (fx_a(1, 0) - fx_a(0, 0)) / 2),
         int16_t(fy_a(0, 0) + (fy_a(1, 0) - fy_a(0, 0)) / 2)},
    };
    for (const Case& c : kCases) {
      int16_t out[2] = {};
      warp_sample(out, c.x, c.y, 3);
      EXPECT_EQ(out[0], c.want_x) << c.x << "," << c.y;
      EXPECT_EQ(out[1], c.want_y) << c.x << "," << c.y;
    }
    int16_t only[2] = {111, 222};
    warp_sample(only, 0, 0, 2);
    EXPECT_EQ(only[0], 111);
  });
}

TEST(WarpTable, ControlRecord) {
  run([] {
    Calib a(9, 7, 256, fx_a, fy_a);
    Video v(&a.info, nullptr, 0);
    v.req.control = 0x1234;
    v.req.bin_h = 2;
    v.req.bin_v = 3;
    v.dummy = warp_dummy_t{16, 8, 1920, 1088, {0, 0}};
    ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    uint8_t rec[WARP_CONTROL_SIZE];
    warp_get_control(0, 0, rec);
    EXPECT_EQ(load_le32(rec), 1u);
    EXPECT_NE(load_le32(rec + 4), 0u);
    EXPECT_EQ(load_le32(rec + 20), px(2048));
    EXPECT_EQ(load_le32(rec + 28), uint32_t((uint64_t(1920) << 32) / px(2048)));  // output over window
    EXPECT_EQ(rec[44], 30);                                                       // 31 columns
    EXPECT_EQ(rec[45], 34);                                                       // 35 rows
    EXPECT_EQ(rec[46], 2);
    EXPECT_EQ(rec[47], 1);
    EXPECT_EQ(rec[48], 1);
    EXPECT_EQ(rec[50], 35);
    EXPECT_EQ(rec[53], 1);     // binning 2 as exponent
    EXPECT_EQ(rec[54], 0xff);  // binning 3: no power of two
    EXPECT_EQ(load_le32(rec + 56), 0x1234u);
    EXPECT_EQ(load_le16(rec + 60), 16);
    EXPECT_EQ(load_le16(rec + 62), 8);
    EXPECT_EQ(load_le16(rec + 68), 1920);
    EXPECT_EQ(rec[72], 2);
    EXPECT_EQ(rec[73], 3);
    // Disabled, with the mode argument: the static vertical table.
    Video none(nullptr, nullptr, 0);
    none.req.vert_enable = 0;
    ASSERT_EQ(warp_table_calc(0, &none.req, &none.geo), 0);
    warp_get_control(0, 1, rec);
    EXPECT_EQ(load_le32(rec), 0u);
    EXPECT_EQ(load_le32(rec + 4), 0u);
    EXPECT_NE(load_le32(rec + 8), 0u);
    EXPECT_EQ(rec[48], 1);
    EXPECT_EQ(rec[49], 30);
    EXPECT_EQ(rec[50], 35);
    warp_get_control(0, 0, rec);
    EXPECT_EQ(load_le32(rec + 8), 0u);
    EXPECT_EQ(rec[48], 0);
  });
}

TEST(WarpTable, Helpers) {
  run([] {
    for (unsigned f = 0; f < 256; ++f) {
      const uint8_t want = f <= 1 ? 0 : f == 2 ? 1 : f == 4 ? 2 : f == 8 ? 3 : 0xff;
      EXPECT_EQ(warp_log2_code(uint8_t(f)), want) << f;
    }
    uint8_t rec[WARP_CONTROL_SIZE] = {};
    EXPECT_EQ(warp_set_control(0, rec), warp_set_control(1, rec));
    // Each set clears only its own tables.
    Calib a(9, 7, 256, fx_a, fy_a);
    Video v(&a.info, nullptr, 0);
    ASSERT_EQ(warp_table_calc(0, &v.req, &v.geo), 0);
    Video s(&a.info, nullptr, 0);
    s.geo = warp_out_geo_t{4000, 3000, 94, 64, 4000, 3000};
    s.crop = ssr_crop_t{0, 0, px(4000), px(3000)};
    ASSERT_EQ(warp_table_calc(1, &s.req, &s.geo), 0);
    EXPECT_EQ(warp_clear_tables(1), 0);
    EXPECT_FALSE(all_zero(warp_table(0, 0), WARP_VIDEO_TABLE / 2));
    EXPECT_TRUE(all_zero(warp_table(1, 0), WARP_STILL_TABLE / 2));
    ASSERT_EQ(warp_table_calc(1, &s.req, &s.geo), 0);
    EXPECT_EQ(warp_clear_tables(0), 0);
    EXPECT_TRUE(all_zero(warp_table(0, 0), WARP_VIDEO_TABLE / 2));
    EXPECT_FALSE(all_zero(warp_table(1, 0), WARP_STILL_TABLE / 2));
    log_take();
    EXPECT_EQ(warp_script_dump(1920, 1081, 0x10000, 0x18000), 0);
    const std::string out = log_take();
    EXPECT_NE(out.find("my $image_width  = 2048; \r\n"), std::string::npos);
    EXPECT_NE(out.find("my $main_chroma_output_height = 540; \r\n"), std::string::npos);
    EXPECT_NE(out.find("my $zoom_factor_y = 0x18000; \r\n"), std::string::npos);
  });
}

}  // namespace
