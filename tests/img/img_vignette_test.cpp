// Vignette compensation: the core's checks and its resample of the
// full-view map against a floating-point bilinear reference, the module's
// blend of packed stored tables, its pipe switching, and the calibration's
// levels, ratio and gains on synthetic flat-field pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/img_vignette.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/manager/img_algo.h"
#include "src/img/params/calib_site.h"
#include "src/img/params/calib_vignette.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/sensor/img_vignette_core.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }
// Flushes printk first, so text still held in its buffer reaches g_log through log_output, then
// hands the log over and empties it. Each call therefore returns just the messages since the
// previous call, which is how the tests tie a message to one command.
std::string log_take() {
  printk_flush();
  std::string t = g_log;
  g_log.clear();
  return t;
}
bool log_has(const std::string& log, const std::string& what) { return log.find(what) != std::string::npos; }

// The sensor driver's geometries: the full view (configuration 0), the
// current video window and the calibration window.
uint32_t g_full[6] = {0, 0, 2560, 1920, 0, 1};
// The start is in sensor pixels and the size in binned ones, with the downsample in the last word.
// Here 1280 x 720 at downsample 2 covers columns 0 to 2560 and rows 240 to 1680 of the full view.
// It is not const because one test below swaps in another window and must put this one back.
uint32_t g_cur[6] = {0, 240, 1280, 720, 0, 2};
// Writes the six words little-endian at `out` and returns 0, so that the driver hooks can pass its
// result on as their own success.
int put_geo(const uint32_t* w, void* out) {
  for (int i = 0; i < 6; ++i) store_le32(static_cast<uint8_t*>(out) + 4 * i, w[i]);
  return 0;
}
bool g_no_cur = false;  // the sensor reports no current geometry
// When no geometry is reported, `out` is left unwritten and the caller has just the -1 to go by.
int geo_cur(void* out) { return g_no_cur ? -1 : put_geo(g_cur, out); }
int geo_cal(void* out) { return put_geo(g_full, out); }
// Configuration 0 is the single one this sensor has; a query for another number fails.
int geo_of(uint32_t cfg, void* out) { return cfg == 0 ? put_geo(g_full, out) : -1; }
SENSOR_OPS make_ops() {
  SENSOR_OPS o{};
  o.get_cur_geometry = geo_cur;
  o.get_cal_geometry = geo_cal;
  o.get_geometry = geo_of;
  return o;
}

// The body in a task with the sensor-image manager (and, with `algo`, the
// image-algorithm manager, whose start initialises the vignette module).
void run(const std::function<void()>& body, bool algo = false) {
  // All module state is reset before the task starts, so a test can rely on a fresh core: no pipe
  // set, no full-view map, nothing pending.
  harness::KernelRig rig;
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
  mw_registry_reset();
  img_sensor_reset();
  img_dsp_reset();  // nothing of the last test's pools is kept
  img_algo_reset();
  calib_vignette_reset();
  mqueue_table_init();
  const SENSOR_OPS ops = make_ops();
  sensor_register(&ops);
  // Set on the last line of the task, so it shows that the task ran to its end. A failed ASSERT in
  // the registrations leaves it false. A failed ASSERT inside `body` returns from that lambda
  // alone: `done` still becomes true, and the failure is reported by the assertion itself.
  bool done = false;
  const sim::RunResult res = rig.run_task([&] {
    int id = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &img_sensor_module, &id), 0);
    if (algo) {
      ASSERT_EQ(mw_module_register_cell(MW_CELL_IMG_ALGO, &img_algo_module, &id), 0);
    }
    // Drops what the modules printed while starting, so the body's first log_take holds its own
    // messages alone.
    log_take();
    body();
    done = true;
  });
  // The registration is taken back while `ops`, a local of this function, still exists.
  sensor_clear();
  EXPECT_EQ(res, sim::RunResult::Condition) << rig.report();
  EXPECT_TRUE(done);
}

// Shorthand for a sensor-image command. What p1 and p2 mean depends on the code: SET and GET take
// the pipe (0 video, 1 still) and a configuration record, RESAMPLE takes the configuration and the
// window.
int si(uint32_t code, mw_arg p1 = 0, mw_arg p2 = 0) { return QMV_sensor_img_cmd(code, p1, p2); }

// DRAM buffers of u16 (freed with the rig's pools).
uint16_t* dram_u16(uint32_t n) {
  // The raw pointer from the allocator is not kept, so a caller cannot free a single buffer. A
  // failed allocation gives null. A 33 x 33 gain table takes 1089 entries, or 2178 bytes.
  void* raw = nullptr;
  void* p = nullptr;
  if (get_align_buf(&p, &raw, n * 2, 32, ALIGN_BUF_POOL_GENERAL) != 0) return nullptr;
  return static_cast<uint16_t*>(p);
}

// Builds the 20-byte pipe configuration: enable at 0, gain shift at 1, two zero bytes, then four
// table addresses at 4, 8, 12 and 16. The addresses are bus addresses, not pointers; a null table
// is stored as 0, which the missing-table case relies on.
void put_cfg(uint8_t* cfg, uint8_t enable, uint8_t shift, uint16_t* const t[4]) {
  std::memset(cfg, 0, VIG_CFG_BYTES);
  cfg[0] = enable;
  cfg[1] = shift;
  for (int i = 0; i < 4; ++i) store_le32(cfg + 4 + 4 * i, t[i] ? dram_bus(t[i]) : 0);
}

// Builds the 40-byte full-view record. The window's five words start at offset 2, so they are not
// word-aligned and must be stored through store_le32. They end at byte 22; bytes 22 and 23 stay
// zero and the four map addresses fill 24 to 39. Unlike put_cfg, this expects four non-null maps.
void put_full_view(uint8_t* rec, uint8_t valid, uint8_t shift, const uint32_t w[5], uint16_t* const m[4]) {
  std::memset(rec, 0, VIG_FULL_VIEW_BYTES);
  rec[0] = valid;
  rec[1] = shift;
  for (int i = 0; i < 5; ++i) store_le32(rec + 2 + 4 * i, w[i]);
  for (int i = 0; i < 4; ++i) store_le32(rec + 24 + 4 * i, dram_bus(m[i]));
}

// ---- the core ---------------------------------------------------------------------------------

TEST(VignetteCore, ChecksFailWithTheirMessagesAndKeepTheState) {
  // The cases run in order on one core, so their order is part of the test. The still ISSUE must
  // come before the still SET to be refused, and the last GET shows that setting the still pipe
  // does not make the video pipe readable.
  run([] {
    uint16_t* t[4];
    for (auto& p : t) p = dram_u16(33 * 33);
    uint16_t* none[4] = {t[0], nullptr, t[2], t[3]};
    uint8_t good[20], null_table[20], bad_shift[20], out[20];
    put_cfg(good, 1, 2, t);
    // Differs from `good` in its second table address alone, which is 0.
    put_cfg(null_table, 1, 2, none);
    put_cfg(bad_shift, 1, 4, t);
    struct Case {
      uint32_t code;
      mw_arg p1, p2;
      int result;
      const char* log;
    };
    const Case kCases[] = {
        {IS2_VIGNETTE_CORE_SET, 2, mw_arg_of(good), -1, "Vignette Core Error! Unknown vignette mode!"},
        {IS2_VIGNETTE_CORE_SET, 0, mw_arg_of(null_table), -1, "Vignette Core Error! Invalid vignette gain table!"},
        {IS2_VIGNETTE_CORE_SET, 0, mw_arg_of(bad_shift), -1, "Vignette Core Error! Invalid vignette gain shift!"},
        {IS2_VIGNETTE_CORE_GET, 0, mw_arg_of(out), -1,
         "Vignette Core Error! Please update video vignette before getting it!"},
        {IS2_VIGNETTE_CORE_ISSUE, 1, 0, -1,
         "Vignette Core Error! Please update still vignette before issuing command!"},
        {IS2_VIGNETTE_CORE_GET, 0, 0, -1, "Vignette Core Error! Invalid vignette gain table address!"},
        {IS2_VIGNETTE_CORE_ISSUE, 3, 0, -1, "Vignette Core Error! Unknown vignette mode!"},
        {IS2_VIGNETTE_CORE_SET, 1, mw_arg_of(good), 0, nullptr},
        {IS2_VIGNETTE_CORE_GET, 1, mw_arg_of(out), 0, nullptr},
        // The video pipe was never set: still refused.
        {IS2_VIGNETTE_CORE_GET, 0, mw_arg_of(out), -1,
         "Vignette Core Error! Please update video vignette before getting it!"},
    };
    for (const Case& c : kCases) {
      EXPECT_EQ(si(c.code, c.p1, c.p2), c.result) << std::hex << c.code << " " << c.p1;
      // Taken after each command, so a message cannot be credited to a later case. A case with a
      // null log expects complete silence.
      const std::string log = log_take();
      if (c.log != nullptr)
        EXPECT_TRUE(log_has(log, c.log)) << log;
      else
        EXPECT_EQ(log, "");
    }
    // `out` was filled by the successful GET of the still pipe. The refused GET after it was given
    // the same buffer, so equality shows both that the record comes back byte for byte and that a
    // refusal does not write to it.
    EXPECT_EQ(std::memcmp(out, good, sizeof good), 0);
  });
}

// The floating-point reference of the resample: the window's 33 points
// spread evenly over it in sensor pixels, their places on the map's 64 x 48
// intervals over the full view, bilinear weights quantised to 1/16.
double reference(const uint16_t* map, const uint32_t full[5], uint32_t hf, uint32_t vf, const uint32_t win[5],
                 uint32_t hw, uint32_t vw, unsigned r, unsigned c) {
  // Position in sensor pixels from the full view's start; the window's size is scaled by its own
  // binning factor. For the window {0, 240, 1280, 720} with factors of 2, row 0 lies at pixel 240
  // and row 32 at 240 + 1440 = 1680, which are map rows 6 and 42 of a 1920-row view.
  const double px = win[0] + c * double(win[2]) * hw / 32.0 - full[0];
  const double py = win[1] + r * double(win[3]) * vw / 32.0 - full[1];
  const double u = px * 64.0 / (double(full[2]) * hf), v = py * 48.0 / (double(full[3]) * vf);
  // A point on the far edge has u = 64 or v = 48 exactly. The cap keeps it on the last map column
  // or row.
  const int cu = std::min(int(u), 64), rv = std::min(int(v), 48);
  // Rounding can give a full 1, for example 0.98 x 16 = 15.68, which becomes 16/16. The point then
  // takes its neighbour's value entirely.
  const double fu = std::round((u - cu) * 16) / 16, fv = std::round((v - rv) * 16) / 16;
  // Holds row and column inside the 49 x 65 map, because the neighbour of the last column or row
  // would lie outside it. Its weight is 0 for a point exactly on the edge, so the repeated value
  // does not alter the result.
  auto at = [&](int rr, int cc) { return double(map[std::min(rr, 48) * 65 + std::min(cc, 64)]); };
  const double top = at(rv, cu) * (1 - fu) + at(rv, cu + 1) * fu;
  const double bottom = at(rv + 1, cu) * (1 - fu) + at(rv + 1, cu + 1) * fu;
  return top * (1 - fv) + bottom * fv;
}

TEST(VignetteCore, ResampleFollowsTheBilinearReference) {
  struct Case {
    const char* what;
    // Five words each: start column and row in sensor pixels, width and height in binned pixels,
    // and the binning code that vignette_binning_factors splits into a horizontal and a vertical
    // factor.
    uint32_t full[5], win[5];
    double tolerance;
  };
  // The last case needs separate factors: 1280 columns must be doubled to span the 2560 of the
  // view, while its 1920 rows fill the view already and fit only with a vertical factor of 1.
  const Case kCases[] = {
      // Within one: the fixed-point step, the sixteenths of the weights and
      // the truncation (a wrong neighbour is off by 3 or more).
      {"full view", {0, 0, 2560, 1920, 1}, {0, 0, 2560, 1920, 1}, 1},
      {"binned full view", {0, 0, 2560, 1920, 1}, {0, 0, 1280, 960, 2}, 1},
      {"video window", {0, 0, 2560, 1920, 1}, {0, 240, 1280, 720, 2}, 1},
      {"offset full view", {16, 8, 1280, 960, 2}, {400, 300, 640, 480, 2}, 1},
      {"split factors", {0, 0, 2560, 1920, 1}, {0, 0, 1280, 1920, 0x10201}, 1},
  };
  run([&] {
    uint16_t* maps[4];
    for (int i = 0; i < 4; ++i) {
      // 65 x 49 gains, then a guard the resample must never read.
      maps[i] = dram_u16(65 * 49 + 8);
      // The column slope differs per channel (3, 4, 5, 6), so mixed-up channels would show. The
      // remainder term breaks the even slope, so a wrong neighbour shows too. The largest value is
      // at most 100 + 6 x 64 + 4 x 48 + 6 = 682, well within ten bits.
      for (int r = 0; r < 49; ++r)
        for (int c = 0; c < 65; ++c) maps[i][r * 65 + c] = uint16_t(100 + (i + 3) * c + 4 * r + (c * r) % 7);
      // A guard value would stand out even at the smallest weight: 65535 / 16 is about 4096, far
      // above any gain in the map.
      for (int k = 65 * 49; k < 65 * 49 + 8; ++k) maps[i][k] = 0xffff;
    }
    uint16_t* out[4];
    for (auto& p : out) p = dram_u16(33 * 33);
    for (const Case& c : kCases) {
      uint8_t fv[40], cfg[20], win[20];
      put_full_view(fv, 1, 2, c.full, maps);
      ASSERT_EQ(si(IS2_VIGNETTE_CORE_FULL_VIEW, mw_arg_of(fv)), 0);
      // Enable and shift go in as 0, so the 1 and 2 expected below can come only from the
      // resample, which switches the configuration on and copies the map's shift.
      put_cfg(cfg, 0, 0, out);
      for (int i = 0; i < 5; ++i) store_le32(win + 4 * i, c.win[i]);
      ASSERT_EQ(si(IS2_VIGNETTE_CORE_RESAMPLE, mw_arg_of(cfg), mw_arg_of(win)), 0) << c.what << log_take();
      EXPECT_EQ(cfg[0], 1) << c.what;
      EXPECT_EQ(cfg[1], 2) << c.what;
      uint32_t hf, vf, hw, vw;
      vignette_binning_factors(c.full[4], &hf, &vf);
      vignette_binning_factors(c.win[4], &hw, &vw);
      double worst = 0;
      for (int t = 0; t < 4; ++t)
        for (unsigned r = 0; r < 33; ++r)
          for (unsigned k = 0; k < 33; ++k)
            worst = std::max(worst,
                             std::fabs(out[t][r * 33 + k] - reference(maps[t], c.full, hf, vf, c.win, hw, vw, r, k)));
      // The outputs are integers and the reference is fractional, so the bound in effect is 1.5.
      EXPECT_LE(worst, c.tolerance + 0.5) << c.what;
    }
    // The full view itself samples columns 0, 2, ... 64 and rows 0, 1.5, ... 48
    // (within one: the step's rounding moves the far points by up to a
    // sixteenth of an interval).
    const uint32_t full[5] = {0, 0, 1920, 1080, 1};
    // The window equals the full view, so the sampled places do not depend on the picture's size:
    // each of the 32 steps is 64 / 32 = 2 map columns and 48 / 32 = 1.5 map rows.
    uint8_t fv[40], cfg[20], win[20];
    put_full_view(fv, 1, 0, full, maps);
    si(IS2_VIGNETTE_CORE_FULL_VIEW, mw_arg_of(fv));
    put_cfg(cfg, 0, 0, out);
    for (int i = 0; i < 5; ++i) store_le32(win + 4 * i, full[i]);
    ASSERT_EQ(si(IS2_VIGNETTE_CORE_RESAMPLE, mw_arg_of(cfg), mw_arg_of(win)), 0);
    // Only even rows land on a whole map row: row 2 on 3, row 32 on 48. Odd rows fall halfway
    // between two map rows.
    for (unsigned r = 0; r < 33; r += 2)
      for (unsigned k = 0; k < 33; ++k)
        EXPECT_NEAR(out[0][r * 33 + k], maps[0][(3 * r / 2) * 65 + 2 * k], 1) << r << "," << k;
    // Output row 1 lies at map row 1.5, so it is the mean of map rows 1 and 2, here in the last
    // column.
    EXPECT_NEAR(out[0][1 * 33 + 32], (maps[0][1 * 65 + 64] + maps[0][2 * 65 + 64]) / 2, 1);
    // The last row and column are the map's own corner (weight 16: the
    // guard past the map is not read).
    EXPECT_EQ(out[0][32 * 33 + 32], maps[0][48 * 65 + 64]);
  });
}

TEST(VignetteCore, WindowsOutsideTheFullViewAreRefusedWithTheGeometry) {
  struct Case {
    const char* what;
    uint32_t win[5];
  };
  // The full view set below covers columns 16 to 2576 and rows 16 to 1936. The second window
  // starts at column 0, before 16; the third ends at 100 + 2 x 1280 = 2660, past 2576. The first
  // asks for binning 1 from a view binned by 2.
  const Case kCases[] = {
      {"finer binning", {0, 0, 2560, 1920, 1}},
      {"before the start", {0, 8, 640, 480, 2}},
      {"past the end", {100, 16, 1280, 960, 2}},
  };
  run([&] {
    uint16_t* maps[4];
    for (auto& m : maps) m = dram_u16(65 * 49);
    uint16_t* out[4];
    for (auto& p : out) p = dram_u16(33 * 33);
    uint8_t fv[40], cfg[20], win[20];
    const uint32_t full[5] = {16, 16, 1280, 960, 2};
    // No valid map yet.
    put_cfg(cfg, 0, 0, out);
    // The window is the full view itself, which would fit, so this first refusal can be due only
    // to the missing map.
    for (int i = 0; i < 5; ++i) store_le32(win + 4 * i, full[i]);
    EXPECT_EQ(si(IS2_VIGNETTE_CORE_RESAMPLE, mw_arg_of(cfg), mw_arg_of(win)), -1);
    EXPECT_TRUE(log_has(log_take(), "Sensor full-view map does not exist or is not valid"));
    put_full_view(fv, 1, 0, full, maps);
    si(IS2_VIGNETTE_CORE_FULL_VIEW, mw_arg_of(fv));
    for (const Case& c : kCases) {
      for (int i = 0; i < 5; ++i) store_le32(win + 4 * i, c.win[i]);
      EXPECT_EQ(si(IS2_VIGNETTE_CORE_RESAMPLE, mw_arg_of(cfg), mw_arg_of(win)), -1) << c.what;
      const std::string log = log_take();
      // Both geometries are expected in the log of each refusal, so that the mismatch can be read
      // from it.
      EXPECT_TRUE(log_has(log, "-- Full View  Geo info --") && log_has(log, "-- User Input Geo info --") &&
                  log_has(log, "\tdownsample 2"))
          << c.what << log;
      // The configuration went in disabled, and a refused resample must leave it so.
      EXPECT_EQ(cfg[0], 0) << c.what;
    }
  });
}

TEST(VignetteCore, AStillWindowPastTheFullViewTakesTheMapsEdgeGainsThere) {
  struct Case {
    const char* what;
    uint32_t full[5], win[5];
    int result;
  };
  // In the first case the view covers columns 137 to 2473 and rows 97 to 1853, and the window's
  // points are 2592 / 32 = 81 pixels apart from column 9. Points 0 and 1 (9 and 90) fall short of
  // the view and points 31 and 32 (2520 and 2601) pass its end; these take the edge gains. Coarser
  // or equal binning is still required, as the last case shows.
  const Case kCases[] = {
      // The camcorder's full still around its calibration window.
      {"full still", {137, 97, 2336, 1756, 1}, {9, 5, 2592, 1944, 1}, 0},
      {"past the end", {16, 8, 1280, 960, 2}, {100, 16, 1280, 960, 2}, 0},
      {"inside", {16, 8, 1280, 960, 2}, {400, 300, 640, 480, 2}, 0},
      {"finer binning", {16, 8, 1280, 960, 2}, {0, 0, 2560, 1920, 1}, -1},
  };
  run([&] {
    uint16_t* maps[4];
    for (int i = 0; i < 4; ++i) {
      maps[i] = dram_u16(65 * 49 + 8);
      for (int r = 0; r < 49; ++r)
        for (int c = 0; c < 65; ++c) maps[i][r * 65 + c] = uint16_t(100 + (i + 3) * c + 4 * r + (c * r) % 7);
      for (int k = 65 * 49; k < 65 * 49 + 8; ++k) maps[i][k] = 0xffff;
    }
    uint16_t* out[4];
    for (auto& p : out) p = dram_u16(33 * 33);
    for (const Case& c : kCases) {
      uint8_t fv[40], cfg[20], win[20];
      put_full_view(fv, 1, 2, c.full, maps);
      ASSERT_EQ(si(IS2_VIGNETTE_CORE_FULL_VIEW, mw_arg_of(fv)), 0);
      put_cfg(cfg, 0, 0, out);
      for (int i = 0; i < 5; ++i) store_le32(win + 4 * i, c.win[i]);
      // Called directly rather than through a command; the command refuses windows that reach
      // outside, which the end of this loop checks with the same configuration and window.
      ASSERT_EQ(vignette_core_resample_reaching(cfg, win), c.result) << c.what;
      if (c.result != 0) continue;
      uint32_t hf, vf, hw, vw;
      vignette_binning_factors(c.full[4], &hf, &vf);
      vignette_binning_factors(c.win[4], &hw, &vw);
      // The reference with the window's points held inside the full view.
      double worst = 0;
      for (int t = 0; t < 4; ++t)
        for (unsigned r = 0; r < 33; ++r)
          for (unsigned k = 0; k < 33; ++k) {
            // Moves the point to the nearest edge of the full view in each direction separately,
            // so a point beyond one side still follows the map along the other.
            const double px = std::clamp(c.win[0] + k * double(c.win[2]) * hw / 32.0, double(c.full[0]),
                                         double(c.full[0] + c.full[2] * hf));
            const double py = std::clamp(c.win[1] + r * double(c.win[3]) * vw / 32.0, double(c.full[1]),
                                         double(c.full[1] + c.full[3] * vf));
            // Point 0, 0 of a window lies at the window's start whatever its size, so this
            // stand-alone window lets reference() answer for a single position. The 32 x 32 is
            // arbitrary, and the cast drops less than one sensor pixel.
            const uint32_t at[5] = {uint32_t(px), uint32_t(py), 32, 32, c.win[4]};
            worst =
                std::max(worst, std::fabs(out[t][r * 33 + k] - reference(maps[t], c.full, hf, vf, at, hw, vw, 0, 0)));
          }
      EXPECT_LE(worst, 1.5) << c.what;
      // Its corners past the full view are the map's corners.
      if (c.win[0] < c.full[0]) {
        // Only the first case gets here. Its window also starts above the view (row 5 against 97),
        // so its first point is held in both directions and must equal the map's corner exactly.
        EXPECT_EQ(out[0][0], maps[0][0]) << c.what;
      }
      // The 0xb600112a resample keeps refusing what does not fit.
      const bool fits = c.win[0] >= c.full[0] && c.win[1] >= c.full[1] &&
                        c.win[0] + c.win[2] * hw <= c.full[0] + c.full[2] * hf &&
                        c.win[1] + c.win[3] * vw <= c.full[1] + c.full[3] * vf;
      // Full still and past the end are refused here although the call above accepted them: the
      // latter ends at 100 + 2560 = 2660 against 16 + 2560 = 2576. The inside window passes both
      // ways.
      EXPECT_EQ(si(IS2_VIGNETTE_CORE_RESAMPLE, mw_arg_of(cfg), mw_arg_of(win)), fits ? 0 : -1) << c.what;
      // Drops the refusal's geometry lines before the next case.
      log_take();
    }
  });
}

// ---- the module -------------------------------------------------------------------------------

// A stored table: valid byte, gain shift, window and the four channels'
// gains g(channel, index) packed 8 to five words, written bit by bit here.
std::vector<uint8_t> stored(uint8_t valid, uint8_t shift, const uint32_t win[5],
                            const std::function<uint16_t(int, int)>& gain) {
  // The table starts zeroed, and the bit loop below relies on that because it only sets bits. Each
  // channel has a 4000-byte area from byte 100 on; its 3185 gains (65 x 49) need 399 groups of ten
  // bytes, 3990 in all, so the rest of the last group and of the area stays zero.
  std::vector<uint8_t> t(VIG_STORED_TABLE_BYTES, 0);
  t[0] = valid;
  t[1] = shift;
  for (int i = 0; i < 5; ++i) store_le32(t.data() + 4 + 4 * i, win[i]);
  for (int ch = 0; ch < 4; ++ch) {
    uint8_t* base = t.data() + 100 + 4000 * ch;
    for (int idx = 0; idx < 3185; ++idx) {
      const uint32_t v = gain(ch, idx) & 0x3ffu;
      // Gain 9, for example, is in group 1 at bits 10 to 19: the upper six bits of byte 11 and the
      // lower four of byte 12 of the channel's area. Not using vig_pack8 here keeps a packing
      // mistake from cancelling out against vig_unpack8.
      const int group = idx / 8, bit0 = (idx % 8) * 10;
      for (int b = 0; b < 10; ++b) {
        if (((v >> b) & 1u) == 0) continue;
        const int bit = bit0 + b;
        base[group * 10 + bit / 8] |= uint8_t(1u << (bit % 8));
      }
    }
  }
  return t;
}

// The same window as g_full, without its zero fifth word: stored tables and the core use five
// words, the sensor driver six.
const uint32_t kFullWin[5] = {0, 0, 2560, 1920, 1};

TEST(VignetteModule, PackedGroupsRoundTrip) {
  // The fixed seed makes a failure repeatable. Values are kept to ten bits because that is what a
  // packed gain can hold.
  std::mt19937 rng(7);
  for (int n = 0; n < 200; ++n) {
    uint16_t g[8], w[5], back[8];
    for (auto& v : g) v = uint16_t(rng() & 0x3ff);
    vig_pack8(g, w);
    vig_unpack8(w, back);
    EXPECT_EQ(std::memcmp(g, back, sizeof g), 0);
  }
  // g0 in the low bits of the first word, g7 in the top of the last.
  const uint16_t one[8] = {1, 0, 0, 0, 0, 0, 0, 0x3ff};
  uint16_t w[5];
  vig_pack8(one, w);
  EXPECT_EQ(w[0], 1);
  // Gain 7 takes bits 70 to 79 of the group and the last word holds bits 64 to 79, so it fills
  // that word's bits 6 to 15: 0x3ff << 6 = 0xffc0.
  EXPECT_EQ(w[4], 0xffc0);
}

TEST(VignetteModule, BlendsStoredTables) {
  struct Case {
    const char* what;
    std::vector<uint8_t> shifts;
    std::vector<uint16_t> weights, gains;  // one gain per table, everywhere
    int result;
    uint8_t shift;
    uint16_t gain;
    const char* log;
  };
  // Three tables: (100 x 64 + 300 x 64 + 500 x 128) / 256 = 350. With shifts 2 and 3 the result
  // takes the smaller shift, so the second gain is halved to 200 and (600 + 200) / 2 = 400. With
  // weights short of 256 the second counts as 156: (600 x 100 + 400 x 156) / 256 = 478.1, cut to
  // 478; the message is printed, yet the blend succeeds.
  const Case kCases[] = {
      {"one table", {1}, {256}, {600}, 0, 1, 600, nullptr},
      {"two halves", {1, 1}, {128, 128}, {600, 400}, 0, 1, 500, nullptr},
      {"three tables", {2, 2, 2}, {64, 64, 128}, {100, 300, 500}, 0, 2, 350, nullptr},
      {"shifts 2 and 3", {2, 3}, {128, 128}, {600, 400}, 0, 2, 400, nullptr},
      // Two tables of one shift: the second weight is 256 less the first.
      {"weights short of 256",
       {1, 1},
       {100, 100},
       {600, 400},
       0,
       1,
       478,
       "Error! Sum of vignette blend ratio 200 not equal to 256"},
      {"an unused table is skipped", {1, 1}, {0, 256}, {1000, 300}, 0, 1, 300, nullptr},
      {"no table", {}, {}, {}, -1, 0, 0, "Error! vignette storage num = 0"},
  };
  run([&] {
    img_vignette_init();
    log_take();
    for (const Case& c : kCases) {
      // Owns the bytes that req.table points to, so it must live until the blend has returned.
      std::vector<std::vector<uint8_t>> tables;
      vig_blend_req req{};
      req.count = uint8_t(c.shifts.size());
      for (size_t i = 0; i < c.shifts.size(); ++i) {
        const uint16_t g = c.gains[i];
        // The offset by channel and by index makes a swapped channel or a shifted position
        // visible, which one flat gain would hide.
        tables.push_back(stored(1, c.shifts[i], kFullWin, [&](int ch, int idx) { return uint16_t(g + ch + idx % 3); }));
      }
      for (size_t i = 0; i < tables.size(); ++i) {
        req.weight[i] = c.weights[i];
        req.table[i] = tables[i].data();
      }
      EXPECT_EQ(img_vignette_blend(&req), c.result) << c.what;
      const std::string log = log_take();
      if (c.log) {
        EXPECT_TRUE(log_has(log, c.log)) << c.what << log;
      }
      // A refused blend has no map of its own to compare.
      if (c.result != 0) continue;
      const vig_full_view* fv = img_vignette_full_view();
      EXPECT_EQ(fv->valid, 1) << c.what;
      EXPECT_EQ(fv->gain_shift, c.shift) << c.what;
      EXPECT_EQ(std::memcmp(fv->window, kFullWin, sizeof kFullWin), 0) << c.what;
      // Channel 0 at index 0 (offsets 0), and every channel's offset kept
      // where the tables' offsets agree.
      EXPECT_EQ(fv->in[0][0], c.gain) << c.what;
      // Checked in full for one table only: at weight 256 the gains must come through unchanged,
      // with no rounding from mixing.
      if (c.shifts.size() == 1) {
        for (int ch = 0; ch < 4; ++ch)
          for (int idx = 0; idx < 3185; ++idx) ASSERT_EQ(fv->in[ch][idx], c.gain + ch + idx % 3) << c.what;
        // The first entry after the 65 x 49 = 3185 gains. The last packed group reaches to entry
        // 3191, and its unused places must unpack to zero.
        EXPECT_EQ(fv->in[0][3185], 0) << "padding";
      }
    }
  });
}

TEST(VignetteModule, BlendRefusesTablesThatDoNotFit) {
  run([] {
    img_vignette_init();
    const uint32_t other[5] = {0, 0, 2560, 1440, 1}, empty[5] = {0, 0, 0, 0, 1};
    // One flat gain everywhere, so the tables differ just in the field that each case is about.
    auto flat = [](int, int) { return uint16_t(300); };
    const auto a = stored(1, 1, kFullWin, flat), b = stored(1, 1, other, flat), invalid = stored(0, 1, kFullWin, flat);
    const auto no_window = stored(1, 1, empty, flat);
    struct Case {
      const char* what;
      uint8_t count;
      const uint8_t* t0;
      const uint8_t* t1;
      const char* log;
    };
    const Case kCases[] = {
        {"other window", 2, a.data(), b.data(), "Error! vignette_storage[1] geometry not match vignette_storage[0]"},
        {"invalid table", 2, a.data(), invalid.data(), "Error! vignette_storage_addr[1] is not valid"},
        {"no window", 1, no_window.data(), nullptr,
         "Error: Vignette compensation data does not contain sensor window info"},
        {"six tables", 6, a.data(), a.data(), "Error! vignette storage num 6 exceed limit!"},
    };
    for (const Case& c : kCases) {
      log_take();
      vig_blend_req req{};
      req.count = c.count;
      req.weight[0] = 128;
      // A weight is given only where there is a second table. In the six-table case the request
      // still fills two entries, since the count alone must be enough to refuse it.
      req.weight[1] = c.t1 ? 128 : 0;
      req.table[0] = c.t0;
      req.table[1] = c.t1;
      EXPECT_EQ(img_vignette_blend(&req), -1) << c.what;
      EXPECT_TRUE(log_has(log_take(), c.log)) << c.what;
      // No blend has succeeded in this run, so the map must still be invalid; a refusal may not
      // leave a partly filled map marked as valid.
      EXPECT_EQ(img_vignette_full_view()->valid, 0) << c.what << ": nothing changed";
    }
  });
}

TEST(VignetteModule, PipesSwitchOnlyWithCalibrationDataAndTheStillWaitsForItsHook) {
  run([] {
    img_vignette_init();
    // Without data the video pipe stays off.
    uint32_t mode = 3;
    // The command takes the address of a 32-bit mode. It is accepted and returns 0 even without
    // calibration data; the effect is withheld instead, which the video configuration read next
    // shows.
    EXPECT_EQ(img_vignette_cmd(1, reinterpret_cast<uintptr_t>(&mode)), 0);
    uint8_t cfg[20];
    ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 0, mw_arg_of(cfg)), 0);
    EXPECT_EQ(cfg[0], 0);
    // Back to off, so that the request for 3 further down is a real change of mode.
    mode = 0;
    img_vignette_cmd(1, reinterpret_cast<uintptr_t>(&mode));
    // A table: gains rising to the right.
    const auto t = stored(1, 1, kFullWin, [](int, int idx) { return uint16_t(256 + 4 * (idx % 65)); });
    vig_blend_req req{};
    req.count = 1;
    req.weight[0] = 256;
    req.table[0] = t.data();
    ASSERT_EQ(img_vignette_blend(&req), 0);
    uint8_t still_before[20];
    // A copy of the still pipe's configuration before it is switched on, to prove later that
    // setting the mode alone does not touch it.
    ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 1, mw_arg_of(still_before)), 0);
    mode = 3;
    img_vignette_cmd(1, reinterpret_cast<uintptr_t>(&mode));
    ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 0, mw_arg_of(cfg)), 0);
    EXPECT_EQ(cfg[0], 1);
    EXPECT_EQ(cfg[1], 1);
    // The video window (the right half of the map rises from 256 + 4 x 0
    // over the full width, the window starts at column 0).
    const uint16_t* video = static_cast<const uint16_t*>(dram_ptr(load_le32(cfg + 4)));
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video[0], 256);
    // The video window is 1280 columns at downsample 2, the full 2560, so its last point is map
    // column 64: 256 + 256 = 512. Its rows start further down the map, which does not matter
    // because the gains change only with the column.
    EXPECT_EQ(video[32], 256 + 4 * 64);
    // The still configuration waits for operation 6.
    uint8_t still[20];
    ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 1, mw_arg_of(still)), 0);
    EXPECT_EQ(std::memcmp(still, still_before, sizeof still), 0);
    // Mode 3 has already switched the video pipe, while the still pipe is only marked as pending.
    // Operation 6 delivers its configuration and clears the mark.
    EXPECT_EQ(img_vignette_still_pending(), 1);
    EXPECT_EQ(img_vignette_cmd(6, 0), 0);
    ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 1, mw_arg_of(still)), 0);
    EXPECT_EQ(still[0], 1);
    EXPECT_EQ(img_vignette_still_pending(), 0);
    // The capture sequences' slot: the still pipe once more pending is
    // resampled before it is issued.
    mode = 1;
    // Mode 1 drops the still pipe and mode 3 asks for it again, which sets the pending mark once
    // more.
    img_vignette_cmd(1, reinterpret_cast<uintptr_t>(&mode));
    mode = 3;
    img_vignette_cmd(1, reinterpret_cast<uintptr_t>(&mode));
    EXPECT_EQ(img_vignette_still_pending(), 1);
    img_vignette_send(1);
    EXPECT_EQ(img_vignette_still_pending(), 0);
    // Pipes are 0 and 1; another number is refused.
    EXPECT_EQ(img_vignette_send(2), -1);
    // The mode reads back; the video pipe switches off again.
    uint8_t got = 0;
    uint8_t* out = &got;
    // Reading takes one more level of indirection than setting: the argument is the address of a
    // pointer to the result byte, not of the byte itself.
    EXPECT_EQ(img_vignette_cmd(2, reinterpret_cast<uintptr_t>(&out)), 0);
    EXPECT_EQ(got, 3);
    // Takes the video pipe out and keeps the still one, so the video configuration must read as
    // disabled.
    mode = 2;
    img_vignette_cmd(1, reinterpret_cast<uintptr_t>(&mode));
    ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 0, mw_arg_of(cfg)), 0);
    EXPECT_EQ(cfg[0], 0);
    EXPECT_EQ(img_vignette_cmd(0x55, 0), -1);
    // A second start is reported in the log as an error.
    img_vignette_init();
    EXPECT_TRUE(log_has(log_take(), "Error! IMGMW: vignette init by twice"));
  });
}

// The still pipe's tables are resampled for the readout the still comes
// from: the sensor's current window (a photograph of the running readout,
// here its centre half at 1:1), the still configuration's window only when
// the sensor reports none. The still configuration's window alone stretched
// the full view's gains over a picture of part of it.
TEST(VignetteModule, TheStillPipesTablesAreThoseOfTheReadoutTheStillComesFrom) {
  struct Case {
    const char* what;
    bool no_current;
    uint16_t first, last;  // the first and the last gain of the still table's first row
  };
  // The centre window runs from sensor column 640 to 1920. On a map of 64 intervals over 2560
  // pixels that is column 16 to column 48, hence gains 256 + 64 = 320 and 256 + 192 = 448. The
  // full window gives columns 0 and 64 instead.
  const Case kCases[] = {
      {"the running readout's window", false, 256 + 4 * 16, 256 + 4 * 48},
      {"no current window: the still configuration's", true, 256, 256 + 4 * 64},
  };
  // g_cur is shared by all tests in this file, so its value is saved here and put back after the
  // loop. A failed ASSERT inside the body leaves only that lambda, so the restoring lines still
  // run.
  uint32_t kept[6];
  std::memcpy(kept, g_cur, sizeof kept);
  const uint32_t centre[6] = {640, 480, 1280, 960, 0, 1};
  for (const Case& c : kCases) {
    std::memcpy(g_cur, centre, sizeof g_cur);
    // Set before run(), so the modules see this sensor state from their start on.
    g_no_cur = c.no_current;
    run([&] {
      img_vignette_init();
      // Gains rising to the right over the full view's 65 columns.
      const auto t = stored(1, 1, kFullWin, [](int, int idx) { return uint16_t(256 + 4 * (idx % 65)); });
      vig_blend_req req{};
      req.count = 1;
      req.weight[0] = 256;
      req.table[0] = t.data();
      ASSERT_EQ(img_vignette_blend(&req), 0);
      // Still pipe only. Operation 6 below then resamples the tables and issues them, and the
      // still configuration can be read.
      uint32_t mode = 2;
      img_vignette_cmd(1, reinterpret_cast<uintptr_t>(&mode));
      ASSERT_EQ(img_vignette_cmd(6, 0), 0);
      uint8_t still[20];
      ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 1, mw_arg_of(still)), 0);
      EXPECT_EQ(still[0], 1) << c.what;
      const uint16_t* gains = static_cast<const uint16_t*>(dram_ptr(load_le32(still + 4)));
      ASSERT_NE(gains, nullptr) << c.what;
      EXPECT_EQ(gains[0], c.first) << c.what;
      EXPECT_EQ(gains[32], c.last) << c.what;
    });
  }
  std::memcpy(g_cur, kept, sizeof g_cur);
  g_no_cur = false;
}

// ---- the calibration --------------------------------------------------------------------------

// A flat field seen through a lens whose light falls to `corner` of the
// centre's at the corners (a quadratic fall-off), 14-bit samples over a
// black level of 256, rows of the width rounded up to 16.
std::vector<uint16_t> flat_field(uint32_t w, uint32_t h, double centre, double corner) {
  // Width 640 or 320 is a multiple of 16 already, so the pitch equals the width for the pictures
  // used here, and tests may index them with the width. For other widths the extra columns stay
  // zero.
  const uint32_t pitch = (w + 15u) & ~15u;
  std::vector<uint16_t> raw(size_t(pitch) * h, 0);
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, rmax2 = cx * cx + cy * cy;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Squared distance from the centre, scaled to 1 at the corner pixels. With centre 8000 and
      // corner 0.4 a corner pixel is 256 + 3200 = 3456 and the brightest about 8256, which fits 14
      // bits, so the two top bits set below do not disturb the value.
      const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / rmax2;
      raw[size_t(y) * pitch + x] = uint16_t(256 + centre * (1 - (1 - corner) * r2)) | 0xc000;  // top bits ignored
    }
  return raw;
}

TEST(VignetteCal, QuickSelectFindsTheKthSmallest) {
  std::mt19937 rng(3);
  for (int n = 1; n < 230; n += 7) {
    for (int k = 0; k < n; k += 3) {
      std::vector<uint16_t> a(n);
      // Only 50 different values, so longer arrays are full of duplicates, which a partitioning
      // step can get wrong. The array is filled anew for each k because quick_select gets it
      // writable; the sorted copy is made beforehand.
      for (auto& v : a) v = uint16_t(rng() % 50);
      std::vector<uint16_t> sorted = a;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(quick_select(a.data(), uint32_t(n), uint32_t(k)), sorted[k]) << n << " " << k;
    }
  }
}

TEST(VignetteCal, FlatFieldGivesRatioShiftAndGains) {
  struct Case {
    const char* what;
    double corner;
    uint8_t lookup_shift;
    uint16_t threshold, fraction;
    int result;
    int ratio_lo, ratio_hi;  // -1: not looked at
    uint8_t shift;
  };
  // A ratio of 1024 means equal light: corners at 40 % would give 1024 / 0.4 = 2560 and at 80 %
  // 1280. A threshold of 0 sets no limit. Lookup shift 255 leaves the choice to the calibration.
  // Shift 1 reaches gains up to 1023 / 256, just under 4; shift 2 only 1023 / 512, just under 2,
  // enough for the gentle lens but not for the 40 % corners.
  const Case kCases[] = {
      // The corner block's level is somewhat above the corner pixel's.
      {"corners at 40 %", 0.4, 255, 0, 1024, 0, 2300, 2620, 1},
      {"gentle lens", 0.8, 255, 0, 1024, 0, 1200, 1300, 2},
      {"limit below the ratio", 0.4, 255, 2000, 1024, -1, 2300, 2620, 0},
      {"limit above the ratio", 0.4, 1, 3000, 1024, 0, 2300, 2620, 1},
  };
  run([&] {
    img_vignette_init();
    const uint32_t w = 640, h = 480;
    for (const Case& c : kCases) {
      std::vector<uint16_t> raw = flat_field(w, h, 8000, c.corner);
      // Filled with 0xee rather than zero, so that the zero valid byte and the zero padding
      // checked below must have been written by the calibration.
      std::vector<uint8_t> table(VIG_STORED_TABLE_BYTES, 0xee);
      vig_cal_req req{};
      req.raw = raw.data();
      // The black levels are added to the samples, so -256 takes off the pedestal that flat_field
      // puts in.
      for (auto& b : req.black) b = -256;
      req.width = w;
      req.height = h;
      req.bayer = 0;
      req.lookup_shift = c.lookup_shift;
      req.threshold = c.threshold;
      req.compensate_ratio = c.fraction;
      req.table = table.data();
      log_take();
      EXPECT_EQ(img_vignette_calibrate(&req), c.result) << c.what;
      const std::string log = log_take();
      // The ratio is written back into the request and logged even when the calibration fails on
      // it, so it is checked before the failure branch.
      EXPECT_GE(req.max_ratio, c.ratio_lo) << c.what;
      EXPECT_LE(req.max_ratio, c.ratio_hi) << c.what;
      EXPECT_TRUE(log_has(log, "Max Shading Ratio:" + std::to_string(req.max_ratio))) << log;
      if (c.result != 0) {
        EXPECT_TRUE(log_has(log, "Calibration fail: Max/Min ratio exceed threshold 2000")) << log;
        // A failed calibration leaves the table marked invalid, so it cannot be blended by
        // mistake.
        EXPECT_EQ(table[0], 0);
        continue;
      }
      EXPECT_TRUE(log_has(log, "gain_shift " + std::to_string(c.shift))) << log;
      EXPECT_EQ(table[0], 1);
      EXPECT_EQ(table[1], c.shift);
      // Offset 12 is the third word of the stored window, its width. It is the sensor's
      // calibration width of 2560, not the 640 columns of the picture handed in.
      EXPECT_EQ(load_le32(table.data() + 12), g_full[2]);
      // Fraction 1024: every point is lifted to the brightest level (the
      // centre's, 8000): the corner's gain is 8000 over the median of the
      // corner block's blue samples (odd rows and columns 1..13).
      std::vector<uint16_t> corner;
      // Seven rows by seven columns give 49 samples of one colour. The mask drops the two top bits
      // and the subtraction removes the pedestal, as the calibration must.
      for (uint32_t y = 1; y <= 13; y += 2)
        for (uint32_t x = 1; x <= 13; x += 2) corner.push_back(uint16_t((raw[y * w + x] & 0x3fff) - 256));
      std::nth_element(corner.begin(), corner.begin() + corner.size() / 2, corner.end());
      const double corner_level = corner[corner.size() / 2];
      uint16_t words[5], g8[8];
      // Unpacks the whole group of eight that holds the gain and picks one. Index 24 x 65 + 32 =
      // 1592, the map's centre, is element 0 of group 199.
      auto gain_at = [&](int ch, int idx) {
        const uint8_t* p = table.data() + 100 + 4000 * ch + (idx / 8) * 10;
        for (int i = 0; i < 5; ++i) words[i] = load_le16(p + 2 * i);
        vig_unpack8(words, g8);
        return g8[idx % 8];
      };
      // The number that stands for a gain of 1.0: 256 at shift 1 and 512 at shift 2.
      const double unit = double(1u << (7 + c.shift));
      const double centre_gain = gain_at(0, 24 * 65 + 32) / unit, corner_gain = gain_at(3, 0) / unit;
      EXPECT_NEAR(centre_gain, 1.0, 0.02) << c.what;
      EXPECT_NEAR(corner_gain, 8000 / corner_level, 0.02 * 8000 / corner_level) << c.what;
      // The zero padding after the last gain.
      EXPECT_EQ(gain_at(1, 3191), 0);
      // A limit equal to the ratio found fails too.
      if (c.threshold == 0 && c.corner < 0.5) {
        // Run for the first case only. The limit is exclusive: a ratio that equals it counts as
        // exceeding it.
        req.threshold = req.max_ratio;
        EXPECT_EQ(img_vignette_calibrate(&req), -1);
        EXPECT_EQ(table[0], 0);
      }
    }
  });
}

TEST(VignetteCal, FractionZeroLeavesTheUnitGain) {
  run([] {
    img_vignette_init();
    const uint32_t w = 320, h = 240;
    std::vector<uint16_t> raw = flat_field(w, h, 6000, 0.5);
    for (uint8_t shift = 0; shift <= 3; ++shift) {
      std::vector<uint8_t> table(VIG_STORED_TABLE_BYTES, 0);
      vig_cal_req req{};
      req.raw = raw.data();
      req.width = w;
      req.height = h;
      req.lookup_shift = shift;
      req.compensate_ratio = 0;
      req.table = table.data();
      ASSERT_EQ(img_vignette_calibrate(&req), 0);
      // At shift 3 the unit would be 1 << 10 = 1024, one more than ten bits hold, so it is held at
      // 1023.
      const uint16_t expect = shift < 3 ? uint16_t(1u << (7 + shift)) : 1023;
      for (int ch = 0; ch < 4; ++ch) {
        uint16_t words[5], g8[8];
        // Groups 0 to 397 are completely filled (398 x 8 = 3184). Group 398 holds the last gain
        // and zero padding, so it would not match and is left out.
        for (int grp = 0; grp < 398; grp += 37) {
          for (int i = 0; i < 5; ++i) words[i] = load_le16(table.data() + 100 + 4000 * ch + grp * 10 + 2 * i);
          vig_unpack8(words, g8);
          for (uint16_t v : g8) ASSERT_EQ(v, expect) << int(shift) << " " << ch << " " << grp;
        }
      }
    }
    // A picture with a black corner fails; an unknown pattern writes no gains.
    std::vector<uint16_t> dark = raw;
    // Blacks out the top left 16 x 16 pixels. The request has black levels of 0, so the smallest
    // level there is exactly 0, and a ratio cannot be formed with it.
    for (uint32_t y = 0; y < 16; ++y) std::fill(dark.begin() + y * w, dark.begin() + y * w + 16, 0);
    std::vector<uint8_t> table(VIG_STORED_TABLE_BYTES, 0);
    vig_cal_req req{};
    req.raw = dark.data();
    req.width = w;
    req.height = h;
    req.lookup_shift = 255;
    req.table = table.data();
    log_take();
    EXPECT_EQ(img_vignette_calibrate(&req), -1);
    EXPECT_TRUE(log_has(log_take(), "ERR: raw data min val in channel[0][0] = 0"));
    req.raw = raw.data();
    req.bayer = 4;
    EXPECT_EQ(img_vignette_calibrate(&req), 0);
    EXPECT_TRUE(log_has(log_take(), "Error: Unknown bayer pattern!"));
    EXPECT_EQ(load_le16(table.data() + 100), 0);
  });
}

// ---- the calibration site --------------------------------------------------------------------

CAL_SITE vignette_site(std::vector<uint8_t>& buf) {
  // The site has a 4-byte head (enable in byte 0, table count in byte 1) and room for five tables
  // of 16100 bytes: 4 + 5 x 16100 = 80504 of the 81920. The site keeps a pointer into `buf`, so
  // the caller must keep the vector alive and must not resize it.
  buf.assign(81920, 0);
  CAL_SITE s{};
  s.enable = 1;
  s.id = CAL_SITE_VIGNETTE;
  s.size = 81920;
  s.version = 0x20091011;
  std::memcpy(s.name, "VIGNETTE", 9);
  s.buffer = buf.data();
  return s;
}

TEST(VignetteSite, LoadSwitchesOnAndAppliesTheFirstTable) {
  run(
      [] {
        std::vector<uint8_t> buf;
        CAL_SITE site = vignette_site(buf);
        const auto t0 = stored(1, 1, kFullWin, [](int, int) { return uint16_t(300); });
        const auto t1 = stored(1, 1, kFullWin, [](int, int) { return uint16_t(500); });
        std::memcpy(buf.data() + 4, t0.data(), t0.size());
        std::memcpy(buf.data() + 4 + 16100, t1.data(), t1.size());
        buf[1] = 2;
        // Enable byte 0: the tables are recorded and the first applied, the
        // compensation stays off.
        ASSERT_EQ(calib_vignette_load(&site), 0);
        EXPECT_EQ(vignette_get_enable(), 0);
        vignette_state st{};
        vignette_get_state(&st);
        EXPECT_EQ(st.count, 2);
        // The recorded state points into the site's buffer itself, so that buffer has to stay in
        // place for as long as the state is used.
        EXPECT_EQ(st.table[1], buf.data() + 4 + 16100);
        EXPECT_EQ(img_vignette_mode(), 0);
        // 300 is the first table's gain. A blend of both or the second table alone would give 400
        // or 500.
        EXPECT_EQ(img_vignette_full_view()->in[0][0], 300);
        // Enable byte 1: video and still on.
        buf[0] = 1;
        ASSERT_EQ(calib_vignette_load(&site), 0);
        EXPECT_EQ(vignette_get_enable(), 1);
        EXPECT_EQ(img_vignette_mode(), 3);
        uint8_t cfg[20];
        ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 0, mw_arg_of(cfg)), 0);
        EXPECT_EQ(cfg[0], 1);
        const uint16_t* video = static_cast<const uint16_t*>(dram_ptr(load_le32(cfg + 4)));
        ASSERT_NE(video, nullptr);
        // With a flat table, a point in the middle of the picture has the same gain as the map.
        EXPECT_EQ(video[17 * 33 + 16], 300);
        // Blend ratios must add up to 256.
        const uint16_t halves[5] = {128, 128, 0, 0, 0}, short_of[5] = {128, 127, 0, 0, 0};
        EXPECT_EQ(vignette_apply_blend(halves), 0);
        EXPECT_EQ(img_vignette_full_view()->in[2][100], 400);
        ASSERT_EQ(si(IS2_VIGNETTE_CORE_GET, 0, mw_arg_of(cfg)), 0);
        // Read through the pointer taken before the blend: the new gains (300 + 500) / 2 = 400
        // have to appear in the same video table.
        EXPECT_EQ(video[17 * 33 + 16], 400);
        log_take();
        EXPECT_EQ(vignette_apply_blend(short_of), -1);
        EXPECT_TRUE(log_has(log_take(), "Error! App vignette blend ratio not sum to 256"));
        // The ratios are checked before anything is blended, so the map keeps the 400 of the last
        // good blend.
        EXPECT_EQ(img_vignette_full_view()->in[2][100], 400);
        // A blend of an empty table is refused by the module.
        const uint16_t third[5] = {0, 0, 256, 0, 0};
        EXPECT_EQ(vignette_apply_blend(third), -1);
      },
      true);
}

TEST(VignetteSite, CalibrationCommandsOutsideTheLimitsAreRefused) {
  struct Case {
    const char* what;
    const char* line;
    const char* text;
  };
  // A full command has 20 words: the site's name and 19 parameters. The first case has one
  // parameter less. In the second, start 3 plus 3 steps is 6, past the five tables of the site.
  const Case kCases[] = {
      {"too few words", "VIGNETTE 1 0 0 255 0 1024 0 60 0 1140 0 -1024 0 1 0 0 0 0",
       "Vignette calibration NG: calibration paramter number(18) != 19"},
      {"past the fifth table", "VIGNETTE 1 0 0 255 0 1024 0 60 0 1140 0 -1024 3 3 0 10 20 0 0",
       "Vignette calibration NG: cal_start_id (3) + cal_step_num (3) exceeds limit (5)"},
      {"zoom steps back", "VIGNETTE 1 0 0 255 0 1024 0 60 0 1140 0 -1024 0 3 0 20 10 0 0",
       "Vignette calibration NG: vignette calibration ozoom step must be increasing"},
      {"flicker", "VIGNETTE 1 0 0 255 0 1024 0 55 0 1140 0 -1024 0 1 0 0 0 0 0",
       "Vignette calibration NG: vignette calibration flicker mode (55) must be 50 or 60"},
      {"gain shift", "VIGNETTE 1 0 0 4 0 1024 0 60 0 1140 0 -1024 0 1 0 0 0 0 0",
       "Vignette calibration NG: Unknown gain shift value(4)"},
  };
  run([&] {
    for (const Case& c : kCases) {
      std::vector<uint8_t> buf;
      CAL_SITE site = vignette_site(buf);
      std::vector<std::string> words;
      std::istringstream in(c.line);
      for (std::string w; in >> w;) words.push_back(w);
      std::vector<char*> argv;
      // Done after `words` is complete, because argv holds pointers into the strings. Adding a
      // string later could move the others, and short strings carry their text with them, which
      // would leave these pointers dangling.
      for (std::string& w : words) argv.push_back(w.data());
      CAL_STATUS status{};
      // The status words start as OK, so that a cleared word can be told from one that was left
      // alone.
      for (int i = 0; i < 8; ++i) calib_status_set_word(&status, 8 + 4 * i, CAL_STATUS_OK);
      calib_status_set_word(&status, 4, CAL_STATUS_OK);
      char text[256] = {};
      log_take();
      EXPECT_EQ(calib_vignette_calibrate(int(argv.size()), argv.data(), text, &status, &site), -1) << c.what;
      EXPECT_STREQ(text, c.text) << c.what;
      EXPECT_TRUE(log_has(log_take(), c.text)) << c.what;
      EXPECT_EQ(calib_status_word(&status, 0), 0x20091011u) << c.what;
      EXPECT_EQ(calib_status_word(&status, 4), 0u) << c.what;
      // The sub-site's operation is cleared (the word count failure names none).
      EXPECT_EQ(calib_status_word(&status, 8 + 4 * 1), argv.size() == 20 ? 0u : CAL_STATUS_OK) << c.what;
      // Operation 0 belongs to another sub-site, so a failure here must not disturb its status.
      EXPECT_EQ(calib_status_word(&status, 8), CAL_STATUS_OK) << c.what;
      EXPECT_EQ(buf[0], 0) << c.what << ": the site untouched";
    }
  });
}

// A raw source of the calibration: a flat field with the corners at
// `corner` of the centre's light (or none).
std::vector<uint16_t> g_raw;
int g_raw_taken = 0, g_raw_released = 0;
// Hands out a pointer into g_raw, so g_raw must hold a 640 x 480 picture and must not be replaced
// before the picture is released. The pitch is in bytes, two per sample.
int take_flat(calib_raw_picture* out) {
  ++g_raw_taken;
  out->pixels = g_raw.data();
  out->addr = 0;
  out->width = 640;
  out->height = 480;
  out->pitch = 640 * 2;
  out->bayer = 0;
  return 0;
}
void release_flat() { ++g_raw_released; }
const calib_raw_source kFlatSource = {take_flat, release_flat};

// Splits the line into words and runs the site's calibration on them. The status is passed through
// as it is, so results of earlier calls remain in it, and `text` must have room for the message.
int calibrate(const std::string& line, CAL_SITE& site, CAL_STATUS& status, char* text) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  return calib_vignette_calibrate(int(argv.size()), argv.data(), text, &status, &site);
}

TEST(VignetteSite, CalibrationFillsTheZoomStepsTablesAndLimitsTheRatioByTheShift) {
  run(
      [] {
        std::vector<uint8_t> buf;
        CAL_SITE site = vignette_site(buf);
        CAL_STATUS status{};
        char text[256] = {};
        // Without a raw source.
        EXPECT_EQ(calibrate("VIGNETTE 2 0 0 255 0 1024 0 60 96 1140 0 -256 0 1 0 0 0 0 0", site, status, text), -1);
        EXPECT_STREQ(text, "Vignette calibration NG: RAW capture failed");
        EXPECT_EQ(buf[0], 0);
        calib_vignette_set_raw_source(&kFlatSource);
        // Corners at 40 %, tables 1 and 2 of the site.
        g_raw = flat_field(640, 480, 8000, 0.4);
        g_raw_taken = g_raw_released = 0;
        log_take();
        ASSERT_EQ(calibrate("VIGNETTE 2 0 0 255 0 1024 0 60 96 1140 0 -256 1 2 0 10 0 0 0", site, status, text), 0)
            << log_take();
        EXPECT_EQ(std::string(text).rfind("Vignette calibration OK: Max shading ratio(", 0), 0u) << text;
        // One picture is taken for each zoom step, and each one is given back.
        EXPECT_EQ(g_raw_taken, 2);
        EXPECT_EQ(g_raw_released, 2);
        EXPECT_EQ(buf[0], 1);
        // The count covers all tables up to the last one filled: start 1 plus 2 steps is 3,
        // although table 0 is still empty.
        EXPECT_EQ(buf[1], 3);
        EXPECT_EQ(buf[4], 0) << "table 0 untouched";
        for (int t = 1; t <= 2; ++t) {
          EXPECT_EQ(buf[4 + 16100 * t], 1) << t;
          EXPECT_EQ(buf[4 + 16100 * t + 1], 1) << t;  // automatic shift for a ratio near 2,400
        }
        EXPECT_EQ(calib_status_word(&status, 0), 0x20091011u);
        EXPECT_EQ(calib_status_word(&status, 4), CAL_STATUS_OK);
        // The sub-site number is the first parameter of the line, here 2, and selects the
        // operation word that is marked.
        EXPECT_EQ(calib_status_word(&status, 8 + 4 * 2), CAL_STATUS_OK);
        const std::string log = log_take();
        EXPECT_TRUE(log_has(log, "[VIG_CAL PARAM] ozoom_step[1]: 10")) << log;
        EXPECT_TRUE(log_has(log, "[VIG_CAL PARAM] manual_black_level: -256")) << log;
        // A stronger fall-off (ratio near 5,600): shift 1 limits a threshold
        // of 6000 to 5120 and fails; shift 0 allows it.
        g_raw = flat_field(640, 480, 8000, 0.14);
        EXPECT_EQ(calibrate("VIGNETTE 2 0 0 1 6000 1024 0 60 96 1140 0 -256 0 1 0 0 0 0 0", site, status, text), -1);
        EXPECT_EQ(std::string(text).rfind("Vignette calibration NG: Max shading ratio(", 0), 0u) << text;
        // The failure shows in two places: the table is marked invalid, and the overall status, OK
        // since the calibration before, is cleared.
        EXPECT_EQ(buf[4], 0);
        EXPECT_EQ(calib_status_word(&status, 4), 0u);
        // The same picture and threshold with shift 0: a ratio near 5,600 is about 5.5 times,
        // which the gains at this shift can express, as 1023 / 128 is just under 8.
        EXPECT_EQ(calibrate("VIGNETTE 2 0 0 0 6000 1024 0 60 96 1140 0 -256 0 1 0 0 0 0 0", site, status, text), 0)
            << text;
        EXPECT_EQ(buf[4], 1);
      },
      true);
}

}  // namespace
