// The high-ISO still adjustment on a hand-made high-ISO table (each value
// against a reference interpolation or blend written here), the refresh
// after a raw picture's statistics, and the exposure module's raw
// post-processing that leads to it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/harness/harness.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_still.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_task.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/aaa/img_color.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/manager/img_store.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

void in_rig(const std::function<void()>& body) {
  harness::KernelRig r;
  bool done = false;
  const sim::RunResult res = r.run_task([&] {
    img_store_reset();
    img_color_reset();
    adj_control_reset();
    printk_reset();
    printk_set_output(log_output);
    g_log.clear();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report();
  EXPECT_TRUE(done);
  printk_set_output(nullptr);
}

uint8_t* t() { return img_store.still_high_iso; }
void u16(unsigned off, int v) { store_le16(t() + off, static_cast<uint16_t>(v)); }
void row(unsigned table, unsigned r, std::initializer_list<int> values) {
  unsigned i = 0;
  for (int v : values) u16(table + ADJ_ROW_BYTES * r + 2 * i++, v);
}
unsigned hi_table(unsigned k) { return ADJ_H_BLOCK + ADJ_H_TABLES + k * ADJ_H_TABLE_BYTES; }

// The reference row interpolation (rows every 1024 of the noise index) and
// the blend between colour points 0 (q 512) and 2 (q 2048).
int ref_interp(int x, int y0, int y1) { return ((1024 - x % 1024) * y0 + (x % 1024) * y1) >> 10; }
int ref_blend(int q, int a, int b) {
  if (q <= 512) return a;
  if (q >= 2048) return b;
  return (a * (2048 - q) + b * (q - 512)) / (2048 - 512);
}
int16_t s16(unsigned at, unsigned i) { return static_cast<int16_t>(load_le16(img_store.still.filters + at + 2 * i)); }

// Two noise rows of each of the ten tables, colour points 0 and 2, every
// item enabled but the luma level-based noise reduction; the zoom record's
// two curves 90 and 70 from step 0.
void high_iso_table() {
  std::memset(t(), 0, ADJ_STILL_HIGH_ISO_SIZE);
  t()[ADJ_H_BLOCK + ADJ_H_ROWS] = 2;
  for (unsigned k = 0; k < ADJ_H_ITEMS; ++k) t()[ADJ_H_BLOCK + ADJ_H_ENABLES + k] = k == 2 ? 0 : 1;
  row(hi_table(0), 0, {10, 20, 30, 40, 50, 60, 7, 80, 90});
  row(hi_table(0), 1, {30, 40, 50, 60, 70, 80, 9, 100, 110});
  row(hi_table(1), 0, {1, 2, 10, 20, 30, 3, 4, 40, 50, 60, 5, 6, 70, 80, 90});
  row(hi_table(1), 1, {3, 4, 30, 40, 50, 5, 6, 60, 70, 80, 7, 8, 90, 100, 110});
  for (unsigned k = 2; k < ADJ_H_ITEMS; ++k) {
    const int base = 100 * static_cast<int>(k);
    row(hi_table(k), 0, {base, base + 2, base + 4, base + 6, base + 8, base + 10});
    row(hi_table(k), 1, {base + 20, base + 22, base + 24, base + 26, base + 28, base + 30});
  }
  const unsigned c = ADJ_H_COLOUR + ADJ_COLOUR_ENTRIES;
  u16(c + ADJ_CE_R_GAIN, 1024);
  u16(c + ADJ_CE_B_GAIN, 2048);
  u16(c + 2 * ADJ_COLOUR_ENTRY_BYTES + ADJ_CE_R_GAIN, 2048);
  u16(c + 2 * ADJ_COLOUR_ENTRY_BYTES + ADJ_CE_B_GAIN, 1024);
  t()[ADJ_H_ZOOM + ADJ_ZC_COUNT] = 2;
  t()[ADJ_H_ZOOM + ADJ_ZC_ENABLE] = 1;
  u16(ADJ_H_ZOOM + ADJ_ZC_END, 100);
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned s = 0; s < 20; ++s) u16(ADJ_H_ZOOM + ADJ_ZC_CURVES + ADJ_ZC_CURVE_BYTES * i + 6 * s, i ? 70 : 90);
}

TEST(AdjStillHighIso, ItemsFromTheNoiseRowsAndTheWhiteBalance) {
  in_rig([] {
    struct Wb {
      adj_wb_t wb;
      int q;
    } wbs[] = {{{1024, 1024, 2048}, 512}, {{1024, 1024, 1024}, 1024}, {{2048, 1024, 1024}, 2048}};
    for (const Wb& w : wbs) {
      SCOPED_TRACE(w.q);
      img_store.still = img_still_block{};
      high_iso_table();
      constexpr int x = 512;  // half-way between the two rows
      adj_still_control(ADJ_STILL_HIGH_ISO, 0, 512, x, w.wb, 10, 0);
      const uint8_t* f = img_store.still.filters;
      EXPECT_EQ(img_store.still.adj_mode, ADJ_STILL_HIGH_ISO);
      EXPECT_EQ(f[SB_HIGH_FREQ], 1);
      EXPECT_EQ(f[SB_HIGH_FREQ_DATA], ref_interp(x, 10, 30));
      EXPECT_EQ(s16(SB_LUMA_CONTROL_DATA, 0), ref_interp(x, 20, 40));
      EXPECT_EQ(f[SB_LUMA_LBNR], 0);  // disabled
      for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(s16(SB_LUMA_DETAIL_DATA, i), ref_interp(x, 40 + 10 * i, 60 + 10 * i));
      EXPECT_EQ(f[SB_LUMA_DETAIL_DATA + 6], ref_interp(x, 7, 9));
      EXPECT_EQ(s16(SB_LUMA_VLF_DATA, 0), ref_interp(x, 80, 100));
      EXPECT_EQ(s16(SB_LUMA_VLF_DATA, 1), ref_interp(x, 90, 110));
      // The three bands: two byte limits and three strengths each.
      for (unsigned b = 0; b < 3; ++b) {
        const uint8_t* band = f + SB_LUMA_FREQ_SEP_DATA + 8 * b;
        EXPECT_EQ(band[0], ref_interp(x, 1 + 2 * b, 3 + 2 * b)) << b;
        EXPECT_EQ(band[1], ref_interp(x, 2 + 2 * b, 4 + 2 * b)) << b;
        for (unsigned i = 0; i < 3; ++i)
          EXPECT_EQ(int16_t(load_le16(band + 2 + 2 * i)), ref_interp(x, 10 + 10 * i + 30 * b, 30 + 10 * i + 30 * b));
      }
      // Rows k at point 0 and k + 1 at point 2, each at the noise index.
      auto pair = [&](unsigned k, unsigned i) {
        const int b = 100 * static_cast<int>(k);
        return ref_blend(w.q, ref_interp(x, b + 2 * i, b + 20 + 2 * i),
                         ref_interp(x, b + 100 + 2 * i, b + 120 + 2 * i));
      };
      for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(f[SB_CHROMA_LBNR_DATA + i], pair(2, i) & 0xff) << i;
      for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(s16(SB_CHROMA_FIRST_DATA, i), ref_interp(x, 400 + 2 * i, 420 + 2 * i));
      EXPECT_EQ(f[SB_CHROMA_FIRST_DATA + 8], ref_interp(x, 408, 428) & 0xff);
      for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(s16(SB_CHROMA_SECOND_DATA, i), ref_interp(x, 500 + 2 * i, 520 + 2 * i));
      EXPECT_EQ(s16(SB_CHROMA_SECOND_DATA, 6), pair(6, 0));
      EXPECT_EQ(s16(SB_CHROMA_SECOND_DATA, 7), pair(6, 1));
      EXPECT_EQ(f[SB_CHROMA_SECOND_DATA + 16], pair(6, 2) & 0xff);
      for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(s16(SB_REDUCED_CC_DATA, i), pair(8, i)) << i;
        EXPECT_EQ(s16(SB_REDUCED_CC_DATA, 4 + i), pair(8, 3 + i)) << i;
      }
      for (unsigned at : {SB_LUMA_CONTROL, SB_LUMA_DETAIL, SB_LUMA_VLF, SB_LUMA_FREQ_SEP, SB_CHROMA_LBNR,
                          SB_CHROMA_FIRST, SB_CHROMA_SECOND, SB_REDUCED_CC, SB_TONE_CURVE})
        EXPECT_EQ(f[at], 1) << at;
      // The fast and low-ISO tables' items are not the high-ISO still's.
      for (unsigned at : {SB_SPATIAL, SB_FIR, SB_CORING, SB_CHROMA_NOISE}) EXPECT_EQ(f[at], 0) << at;
      // The zoom record: the first two still multipliers only.
      EXPECT_EQ(img_store.gain.base[6], 90);
      EXPECT_EQ(img_store.gain.base[7], 70);
      EXPECT_EQ(img_store.gain.base[8], 64);
    }
  });
}

TEST(AdjStillHighIso, NoRowsWriteNoHighIsoItemAndTheDumpShowsThem) {
  in_rig([] {
    high_iso_table();
    t()[ADJ_H_BLOCK + ADJ_H_ROWS] = 0;
    adj_still_control(ADJ_STILL_HIGH_ISO, 0, 512, 512, adj_wb_t{1024, 1024, 1024}, 10, 0);
    for (unsigned at : {SB_HIGH_FREQ, SB_LUMA_CONTROL, SB_CHROMA_SECOND, SB_REDUCED_CC})
      EXPECT_EQ(img_store.still.filters[at], 0) << at;
    high_iso_table();
    adj_still_control(ADJ_STILL_HIGH_ISO, 0, 512, 0, adj_wb_t{1024, 1024, 2048}, 10, 0);
    g_log.clear();
    adj_still_dump(&img_store.still);
    printk_flush();
    for (const char* line :
         {" luma_control_global :    20", " luma_very_low_freq_filter :    80   90",
          " luma_freq_separation :     1    2   10   20   30     3    4   40   50   60     5    6   70"
          "   80   90",
          " chroma_level_based_noise_reduction :   200  202  204  206",
          " chroma_second_filter :   500  502  504  506  508  510     600  602",
          " reduced_color_correction :   800  802  804  806  808  810"})
      EXPECT_NE(g_log.find(line), std::string::npos) << line << "\n" << g_log;
    EXPECT_EQ(g_log.find("luma_level_based_noise_reduction"), std::string::npos);
  });
}

// The refresh after a raw picture's statistics: the slow-shutter index in
// force becomes the requested one and the still AWB runs.
TEST(AdjStillHighIso, RawStatisticsRefreshRunsTheStillAwb) {
  in_rig([] {
    awb_init();
    ia2_exp.ss_index = 1;
    ia2_exp.ss_index_req = 0;
    img_store.still.wb_changed = 0;
    uint8_t busy = 0;
    EXPECT_EQ(adj_raw_aaa_refresh(&busy), 0);
    EXPECT_EQ(ia2_exp.ss_index_req, 1);
    EXPECT_EQ(busy, 2);
    EXPECT_EQ(img_store.still.wb_changed, 1);
    ia2_exp = ia2_exp_t{};
  });
}

// The sensor-image manager's still CFA statistics: a grid of grey tiles
// but for a reddish light (R sums twice G), written into the buffer it is
// given.
void* g_out = nullptr;
int fake_init() { return 0; }
int fake_cmd(uint32_t code, mw_arg p1, mw_arg) {
  if (code != IS2_GET_STILL_CFA_STAT || p1 == 0) return -1;
  uint8_t* o = mw_ptr<uint8_t>(p1);
  g_out = o;
  std::memset(o, 0, IMG_DSP_CFA_STAT_SIZE);
  store_le16(o + 4, 32);
  store_le16(o + 6, 32);
  o[46] = 4;
  o[47] = 4;
  for (unsigned i = 0; i < 16; ++i) {
    store_le16(o + 128 + 10 * i, 2000);
    store_le16(o + 128 + 10 * i + 2, 1000);
    store_le16(o + 128 + 10 * i + 4, 1000);
  }
  return 0;
}
const MW_MODULE kFakeSensorImg = {fake_init, nullptr, nullptr, nullptr, nullptr, fake_cmd, nullptr};

TEST(Ia2RawAaa, RawStatisticsReachTheStillAwb) {
  in_rig([] {
    mw_registry_reset();
    awb_init();
    uint8_t busy = 0;
    const ia2_raw_desc raw{0xc1230000u, 2624, 1966};
    // Without the sensor-image manager: the line, nothing refreshed.
    EXPECT_EQ(ia2_raw_aaa_postproc(&raw, &busy), -1);
    printk_flush();
    EXPECT_NE(g_log.find("postproc for raw_aaa: src_raw_addr:0xc1230000 pitch:2624, height:1966"), std::string::npos)
        << g_log;
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(ia2_raw_aaa_postproc(nullptr, &busy), -1);
    int sid = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kFakeSensorImg, &sid), 0);
    g_out = nullptr;
    EXPECT_EQ(ia2_raw_aaa_postproc(&raw, &busy), 0);
    // The statistics went into a buffer of the module's own, the
    // descriptor stayed as it was; the still AWB took the tiles.
    EXPECT_NE(g_out, nullptr);
    EXPECT_NE(g_out, static_cast<const void*>(&raw));
    EXPECT_EQ(raw.pitch, 2624u);
    EXPECT_EQ(aaa_stat.awb_cols * aaa_stat.awb_rows, 16);
    EXPECT_EQ(busy, 2);
    EXPECT_EQ(img_store.still.wb_changed, 1);
    mw_registry_reset();
  });
}

// The still apply sends the high-ISO still's items after the others, in
// the order of the dump, to the still pipe's mode.
std::vector<uint32_t> g_codes;
int record_cmd(uint32_t code, mw_arg, mw_arg) {
  g_codes.push_back(code);
  return 0;
}
const MW_MODULE kRecordingSensorImg = {fake_init, nullptr, nullptr, nullptr, nullptr, record_cmd, nullptr};

TEST(AdjStillHighIso, TheStillApplySendsTheHighIsoItemsInOrder) {
  in_rig([] {
    mw_registry_reset();
    int sid = -1;
    ASSERT_EQ(mw_module_register_cell(MW_CELL_SENSOR_IMG, &kRecordingSensorImg, &sid), 0);
    img_aaa_ctrl c{};
    c.adj = 1;
    img_set_aaa_ctrl(&c);
    high_iso_table();
    t()[ADJ_H_BLOCK + ADJ_H_ENABLES + 2] = 1;  // every item
    adj_still_control(ADJ_STILL_HIGH_ISO, 0, 512, 512, adj_wb_t{1024, 1024, 1024}, 10, 0);
    img_store.still.is2_mode = 3;
    g_codes.clear();
    ASSERT_EQ(img_apply_still_params(), 0);
    const std::vector<uint32_t> want = {IS2_SET_LUMA_CONTROL,
                                        IS2_SET_LUMA_LEVEL_BASED_NR,
                                        IS2_SET_LUMA_DETAIL_PRESERVATION,
                                        IS2_SET_LUMA_VERY_LOW_FREQ_FILTER,
                                        IS2_SET_LUMA_FREQ_SEPARATION,
                                        IS2_SET_CHROMA_LEVEL_BASED_NR,
                                        IS2_SET_FIRST_CHROMA_FILTER,
                                        IS2_SET_SECOND_CHROMA_FILTER,
                                        IS2_SET_HIGH_ISO_COLOR_CORRECTION};
    ASSERT_GE(g_codes.size(), want.size());
    const std::vector<uint32_t> tail(g_codes.end() - static_cast<long>(want.size()), g_codes.end());
    EXPECT_EQ(tail, want);
    for (unsigned at : {SB_LUMA_CONTROL, SB_LUMA_LBNR, SB_CHROMA_SECOND, SB_REDUCED_CC})
      EXPECT_EQ(img_store.still.filters[at], 0) << at;  // applied once
    mw_registry_reset();
    img_aaa_ctrl_reset();
  });
}

}  // namespace
