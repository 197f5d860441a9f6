// The image-adjust table passes on hand-made tables: what each pass writes
// into the video adjust-state block (and which changed bytes it raises) as
// the exposure index, the noise index, the white balance and the zoom step
// move, each value against a reference interpolation written here.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sim/harness/harness.h"
#include "src/arch/arch.h"
#include "src/base/align_buf.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/img/aaa/adj_param.h"
#include "src/img/aaa/adj_still.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/adj_task.h"
#include "src/img/aaa/img_color.h"
#include "src/img/manager/img_store.h"

namespace {

std::string g_log;
void log_output(const char* s, unsigned n) { g_log.append(s, n); }

// An adj_param_t being written.
struct Table {
  std::vector<uint8_t> b = std::vector<uint8_t>(ADJ_PARAM_SIZE, 0);
  adj_param_t* p() { return reinterpret_cast<adj_param_t*>(b.data()); }
  void u8(unsigned off, uint8_t v) { b[off] = v; }
  void u16(unsigned off, int v) { store_le16(&b[off], static_cast<uint16_t>(v)); }
  void u32(unsigned off, uint32_t v) { store_le32(&b[off], v); }
  void row(unsigned table, unsigned r, std::initializer_list<int> values) {
    unsigned i = 0;
    for (int v : values) u16(table + ADJ_ROW_BYTES * r + 2 * i++, v);
  }
  // Colour point i: gains and the bus address of its 3D table.
  void point(unsigned i, int r_gain, int b_gain, uint32_t lut = 0) {
    const unsigned e = ADJ_P_COLOUR + ADJ_COLOUR_ENTRIES + ADJ_COLOUR_ENTRY_BYTES * i;
    u16(e + ADJ_CE_R_GAIN, r_gain);
    u16(e + ADJ_CE_B_GAIN, b_gain);
    u32(e + ADJ_CE_LUT, lut);
  }
  void uv_coef(unsigned i, std::initializer_list<int> c) {
    const unsigned e = ADJ_P_COLOUR + ADJ_COLOUR_ENTRIES + ADJ_COLOUR_ENTRY_BYTES * i + ADJ_CE_UV_COEF;
    unsigned k = 0;
    for (int v : c) u16(e + 2 * k++, v);
  }
  unsigned noise(unsigned off) const { return ADJ_P_NOISE + off; }
};

uint8_t* block() { return reinterpret_cast<uint8_t*>(&img_store.video); }
int16_t s16_at(unsigned off) { return static_cast<int16_t>(load_le16(block() + off)); }

// The reference row interpolation: rows every 2^s index units from base.
int ref_interp(int x, int base, int s, int y0, int y1) {
  const int d = static_cast<uint16_t>(x - base);
  const int step = 1 << s;
  const int w_hi = d % step;
  return ((step - w_hi) * y0 + w_hi * y1) >> s;
}

void fresh() {
  img_store_reset();
  img_color_reset();
  adj_control_reset();
  adj_tables_seen = adj_tables_calls{};
  printk_reset();
  printk_set_output(log_output);
  g_log.clear();
}

// Runs body as a task of a kernel rig (the colour rebuild takes its table
// from the general pool in DRAM).
void in_rig(const std::function<void()>& body) {
  harness::KernelRig r;
  bool done = false;
  const sim::RunResult res = r.run_task([&] {
    fresh();
    body();
    done = true;
  });
  EXPECT_EQ(res, sim::RunResult::Condition) << r.report();
  EXPECT_TRUE(done);
}

constexpr adj_wb_t kWb{1024, 1024, 1024};

// ---- Exposure group ---------------------------------------------------------------

TEST(AdjEvTables, GammaReachesItsTargetInStepsOfSevenFiveThreeOne) {
  fresh();
  Table t;
  t.u8(ADJ_P_EV_ROWS, 1);
  t.u16(ADJ_P_EV_ENABLES + 2 * ADJ_EV_GAMMA, 1);
  t.row(ADJ_P_EV_TABLE, 0, {0, 64, 0, 200, 0, 0, 0});
  // Base curve 3i, bright curve 1000.
  for (unsigned i = 0; i < 3 * 256; ++i) {
    store_le16(img_store.img_param + 1308 + 2 * i, static_cast<uint16_t>(3 * (i % 256)));
    t.u16(ADJ_P_GAMMA_BRIGHT + 2 * i, 1000);
  }
  // The reference ramp.
  auto next = [](int now, int target) {
    const int d = now - target;
    if (d > 50) return now - 7;
    if (d > 30) return now - 5;
    if (d > 10) return now - 3;
    if (d > 0) return now - 1;
    if (d < -50) return now + 7;
    if (d < -30) return now + 5;
    if (d < -10) return now + 3;
    if (d < 0) return now + 1;
    return now;
  };
  std::vector<int> steps, want;
  for (int now = 128; now != 200; now = next(now, 200)) want.push_back(next(now, 200) - now);
  int last = 128;
  for (int pass = 0; pass < 200 && last != 200; ++pass) {
    block()[VB_TONE_CURVE] = 0;
    adj_apply_ev_tables(0, adj_record6_t{}, kWb, t.p());
    if (block()[VB_TONE_CURVE] == 1) {
      steps.push_back(adj_ctl.gamma_now - last);
      last = adj_ctl.gamma_now;
    }
  }
  EXPECT_EQ(steps, want);
  ASSERT_EQ(last, 200);
  // The curve of the last pass: ((r - 128) x bright + (256 - r) x base) >> 7.
  for (unsigned i : {0u, 1u, 100u, 255u, 256u + 7u, 767u}) {
    const int base = 3 * static_cast<int>(i % 256);
    int want_v = ((200 - 128) * 1000 + (256 - 200) * base) >> 7;
    if (want_v > 1023) want_v = 1023;
    EXPECT_EQ(load_le16(block() + VB_TONE_CURVE_DATA + 2 * i), want_v) << i;
  }
  // Reached: no further send.
  block()[VB_TONE_CURVE] = 0;
  for (int pass = 0; pass < 8; ++pass) adj_apply_ev_tables(0, adj_record6_t{}, kWb, t.p());
  EXPECT_EQ(block()[VB_TONE_CURVE], 0);
}

TEST(AdjEvTables, LumaOffsetAndChromaGainFollowTheRowAndSendOnlyChanges) {
  fresh();
  Table t;
  t.u8(ADJ_P_EV_ROWS, 3);
  t.u16(ADJ_P_EV_ENABLES + 2 * ADJ_EV_Y, 1);
  t.u16(ADJ_P_EV_ENABLES + 2 * ADJ_EV_UV, 1);
  t.row(ADJ_P_EV_TABLE, 0, {10, 64});
  t.row(ADJ_P_EV_TABLE, 1, {30, 96});
  t.row(ADJ_P_EV_TABLE, 2, {300, 40});
  struct Case {
    uint16_t ev;
    int y, uv;
    bool sent;
  };
  const Case kCases[] = {
      {0, 10, 64, true},                                                            // row 0, forced
      {0, 10, 64, false},                                                           // unchanged
      {512, ref_interp(512, 0, 10, 10, 30), ref_interp(512, 0, 10, 64, 96), true},  // half way
      {1024, 30, 96, true},                                                         // row 1
      {5000, 255, 40, true},                                                        // beyond: the last row, y clamped
  };
  for (const Case& c : kCases) {
    block()[VB_RGB_TO_YUV] = 0;
    adj_apply_ev_tables(c.ev, adj_record6_t{}, kWb, t.p());
    EXPECT_EQ(block()[VB_RGB_TO_YUV], c.sent ? 1 : 0) << c.ev;
    EXPECT_EQ(img_color.video_luma_offset, c.y) << c.ev;
    EXPECT_EQ(img_color.video_ratio, c.uv) << c.ev;
  }
}

// ---- Colour by white balance ---------------------------------------------------------

constexpr unsigned kLut = 17536;
// A 3D table whose entries are (base + i) in each component, marked in the
// header and trailer.
uint8_t* make_lut(uint32_t base, uint8_t mark) {
  void* raw = nullptr;
  void* p = nullptr;
  EXPECT_EQ(get_align_buf(&p, &raw, kLut, 32, ALIGN_BUF_POOL_GENERAL), 0);
  uint8_t* t = static_cast<uint8_t*>(p);
  memset(t, mark, 128);
  memset(t + 128 + 4 * 4096, mark, 1024);
  for (unsigned i = 0; i < 4096; ++i) {
    const uint32_t c = (base + i) & 0x3ff;
    store_le32(t + 128 + 4 * i, c | ((c ^ 0x155) << 10) | (((c + 7) & 0x3ff) << 20));
  }
  return t;
}
uint32_t entry_of(const uint8_t* t, unsigned i) { return load_le32(t + 128 + 4 * i); }
uint32_t comp(uint32_t e, unsigned k) { return (e >> (10 * k)) & 0x3ff; }

struct ColourRig {
  Table t;
  uint8_t* lut[5];
  ColourRig(unsigned points, std::initializer_list<int> r_gains) {
    t.u8(ADJ_P_COLOUR + ADJ_COLOUR_MODE, 1);
    t.u8(ADJ_P_COLOUR + ADJ_COLOUR_POINTS, static_cast<uint8_t>(points));
    unsigned i = 0;
    for (int r : r_gains) {
      lut[i] = make_lut(100 * (i + 1), static_cast<uint8_t>(0x10 + i));
      t.point(i, r, 1024, dram_bus(lut[i]));
      ++i;
    }
    for (; i < 5; ++i) {
      lut[i] = make_lut(100 * (i + 1), static_cast<uint8_t>(0x10 + i));
      t.point(i, 0, 0, dram_bus(lut[i]));
    }
  }
  const uint8_t* colour() const { return t.b.data() + ADJ_P_COLOUR; }
  int rebuild(adj_wb_t wb, uint8_t ratio) {
    block()[VB_COLOR_CORRECTION] = 0;
    return adj_apply_color_ratio(colour(), wb, ratio, block());
  }
};

TEST(AdjColour, AChangeOf23RebuildsNothingAnd24Rebuilds) {
  in_rig([] {
    ColourRig c(2, {800, 1600});
    adj_ctl.force_ev = 0;
    ASSERT_EQ(c.rebuild({1000, 1024, 900}, 128), 0);
    EXPECT_EQ(block()[VB_COLOR_CORRECTION], 1);
    EXPECT_EQ(load_le32(block() + VB_COLOR_CORRECTION_DATA), dram_bus(adj_cc3d_table(0)));
    struct Case {
      adj_wb_t wb;
      uint8_t ratio;
      int result;
    };
    const Case kCases[] = {
        {{1023, 1024, 923}, 128, 1},  // 23 in R and B from the last rebuild
        {{977, 1024, 877}, 128, 1},   // -23
        {{1024, 1024, 900}, 128, 0},  // 24 in R
        {{1024, 1024, 924}, 128, 0},  // 24 in B
        {{1024, 1024, 924}, 129, 0},  // the ratio changed
        {{1024, 1024, 924}, 129, 1},
        {{1024, 2024, 924}, 129, 1},  // G is not compared
        // A zero gain builds and sends nothing and is not the last rebuild's:
        // gains near it are compared with the last good ones.
        {{1500, 0, 924}, 129, 1},
        {{0, 1024, 924}, 129, 1},
        {{1500, 1024, 0}, 129, 1},
        {{1490, 1024, 924}, 129, 0},
    };
    for (const Case& k : kCases) {
      g_log.clear();
      EXPECT_EQ(c.rebuild(k.wb, k.ratio), k.result) << k.wb.r << "," << k.wb.b;
      EXPECT_EQ(block()[VB_COLOR_CORRECTION], k.result == 0 ? 1 : 0);
      const bool zero = k.wb.r == 0 || k.wb.g == 0 || k.wb.b == 0;
      printk_flush();
      EXPECT_EQ(g_log.find("WB Gain Error for 3D Color Control") != std::string::npos, zero) << g_log;
    }
  });
}

TEST(AdjColour, ThreeDTableByTemperatureAndRatio) {
  in_rig([] {
    ColourRig c(3, {800, 1200, 1600});
    const uint8_t* out = nullptr;
    auto build = [&](uint16_t r, uint8_t ratio) {
      adj_ctl.force_ev = 1;
      c.rebuild({r, 1024, 1024}, ratio);
      out = adj_cc3d_table(0);
      ASSERT_NE(out, nullptr);
    };
    // r at or below point 0, at a middle point, at or above the last: that
    // point's table whole.
    const struct {
      uint16_t r;
      unsigned point;
    } kCopies[] = {{700, 0}, {800, 0}, {1200, 1}, {1600, 2}, {2000, 2}};
    for (const auto& k : kCopies) {
      build(k.r, 128);
      EXPECT_EQ(memcmp(out, c.lut[k.point], kLut), 0) << k.r;
    }
    // Between points 0 and 1: header and trailer of point 1, each component
    // (w0 x a + w1 x b) >> 16 with w1 = (r - R0) x 65536 / (R1 - R0).
    build(900, 128);
    const int32_t t1 = (900 - 800) * 65536 / (1200 - 800);
    EXPECT_EQ(memcmp(out, c.lut[1], 128), 0);
    EXPECT_EQ(memcmp(out + 128 + 4 * 4096, c.lut[1] + 128 + 4 * 4096, 1024), 0);
    for (unsigned i : {0u, 1u, 2047u, 4095u}) {
      for (unsigned k = 0; k < 3; ++k) {
        const int32_t a = comp(entry_of(c.lut[0], i), k), b = comp(entry_of(c.lut[1], i), k);
        EXPECT_EQ(comp(entry_of(out, i), k), static_cast<uint32_t>(((65536 - t1) * a + t1 * b) >> 16) & 0x3ff)
            << i << "/" << k;
      }
    }
    // Ratio 255: entry 4's table; ratio 0: entry 3's; 64: half way to it.
    build(900, 255);
    EXPECT_EQ(memcmp(out, c.lut[4], kLut), 0);
    build(1200, 0);
    EXPECT_EQ(memcmp(out, c.lut[3], kLut), 0);
    build(1200, 64);
    for (unsigned i : {0u, 333u, 4095u}) {
      for (unsigned k = 0; k < 3; ++k) {
        const int32_t cur = comp(entry_of(c.lut[1], i), k), z = comp(entry_of(c.lut[3], i), k);
        EXPECT_EQ(comp(entry_of(out, i), k), static_cast<uint32_t>((64 * cur + 64 * z) >> 7)) << i;
      }
    }
  });
}

TEST(AdjColour, MatrixModeRebuildsOnlyTheChromaRows) {
  fresh();
  Table t;
  t.u8(ADJ_P_COLOUR + ADJ_COLOUR_MODE, 2);
  t.u8(ADJ_P_COLOUR + ADJ_COLOUR_POINTS, 2);
  t.point(0, 800, 1024);
  t.point(1, 1600, 1024);
  t.uv_coef(0, {-100, 400, 500, -40});
  t.uv_coef(1, {-200, 600, 300, -80});
  const uint8_t* colour = t.b.data() + ADJ_P_COLOUR;
  img_color_matrix m{};
  img_color_get_default_matrix(0, &m);
  adj_ctl.force_ev = 1;
  ASSERT_EQ(adj_apply_color_ratio(colour, adj_wb_t{1200, 1024, 1024}, 128, block()), 0);
  EXPECT_EQ(block()[VB_RGB_TO_YUV], 1);
  EXPECT_EQ(block()[VB_COLOR_CORRECTION], 0);
  const int c0 = (-100 * 400 + -200 * 400) / 800, c1 = (400 * 400 + 600 * 400) / 800;
  const int c2 = (500 * 400 + 300 * 400) / 800, c3 = (-40 * 400 + -80 * 400) / 800;
  const int want[9] = {m.coef[0], m.coef[1], m.coef[2], c0, -(c0 + c1), c1, c2, -(c2 + c3), c3};
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(s16_at(VB_RGB_TO_YUV_DATA + 2 * i), want[i]) << i;
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(s16_at(VB_RGB_TO_YUV_DATA + 18 + 2 * i), m.offset[i]);
  // A zero gain: the matrix item is neither rebuilt nor raised, the error
  // names the matrix.
  in_rig([&] {
    adj_ctl.force_ev = 1;
    ASSERT_EQ(adj_apply_color_ratio(colour, adj_wb_t{1200, 1024, 1024}, 128, block()), 0);
    block()[VB_RGB_TO_YUV] = 0;
    g_log.clear();
    EXPECT_EQ(adj_apply_color_ratio(colour, adj_wb_t{1200, 0, 1024}, 128, block()), 1);
    EXPECT_EQ(block()[VB_RGB_TO_YUV], 0);
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(s16_at(VB_RGB_TO_YUV_DATA + 2 * i), want[i]) << i;
    printk_flush();
    EXPECT_NE(g_log.find("WB Gain Error for RGB To YUV Matrix"), std::string::npos) << g_log;
  });
}

// ---- Noise group and black level ------------------------------------------------------

// MCTF rows 10..60, 100..600 and 200..250 (three rows).
Table mctf_table() {
  Table t;
  t.u8(t.noise(ADJ_N_NF_ROWS), 3);
  t.u8(t.noise(ADJ_N_MCTF_ROWS), 3);
  t.u8(t.noise(ADJ_N_MCTF_ENABLE), 1);
  t.row(t.noise(ADJ_N_MCTF_TABLE), 0, {10, 20, 30, 40, 50, 60});
  t.row(t.noise(ADJ_N_MCTF_TABLE), 1, {100, 120, 140, 160, 180, 200});
  t.row(t.noise(ADJ_N_MCTF_TABLE), 2, {200, 210, 220, 230, 240, 250});
  return t;
}

TEST(AdjNfTables, NoiseIndexZeroAndBeyondTheLastRowUseRowsExactly) {
  fresh();
  Table t = mctf_table();
  struct Case {
    uint16_t nf;
    unsigned lo;  // rows lo and lo + 1, or lo alone when exact
    bool exact;
  };
  const Case kCases[] = {{0, 0, true},    {300, 0, false}, {1024, 1, false}, {1800, 1, false},
                         {2048, 2, true}, {2049, 2, true}, {60000, 2, true}};
  const int rows[3][6] = {{10, 20, 30, 40, 50, 60}, {100, 120, 140, 160, 180, 200}, {200, 210, 220, 230, 240, 250}};
  for (const Case& c : kCases) {
    adj_ctl.force_nf = 1;
    adj_apply_nf_tables(c.nf, adj_record6_t{}, 0, kWb, t.p());
    EXPECT_EQ(block()[VB_SETTING_1100], 1);
    for (unsigned i = 0; i < 6; ++i) {
      const int want = c.exact ? rows[c.lo][i] : ref_interp(c.nf, 0, 10, rows[c.lo][i], rows[c.lo + 1][i]);
      EXPECT_EQ(block()[VB_SETTING_1100_DATA + 1 + i], want) << c.nf << "/" << i;
    }
  }
}

TEST(AdjNfTables, UnchangedItemsPassTheirTurnWithinThePass) {
  fresh();
  Table t = mctf_table();
  t.u16(t.noise(ADJ_N_BP_ENABLE), 1);
  t.row(t.noise(ADJ_N_BPCM_TABLE), 0, {1, 2, 3});
  t.u8(t.noise(ADJ_N_SF_ENABLE), 1);
  t.u8(t.noise(ADJ_N_SHARP_ROWS), 1);
  t.row(t.noise(ADJ_N_SF_TABLE), 0, {5, 6, 7});
  auto pass = [&] {
    block()[VB_BAD_PIXEL] = block()[VB_SETTING_1100] = block()[VB_SPATIAL] = 0;
    adj_apply_nf_tables(0, adj_record6_t{}, 0, kWb, t.p());
  };
  pass();  // forced: everything
  EXPECT_EQ(block()[VB_BAD_PIXEL], 1);
  EXPECT_EQ(block()[VB_SETTING_1100], 1);
  EXPECT_EQ(block()[VB_SPATIAL], 1);
  // Only the spatial filter changes: it goes out in the next pass, whatever
  // the phase, because the unchanged items before it pass their turn on.
  t.row(t.noise(ADJ_N_SF_TABLE), 0, {9, 6, 7});
  pass();
  EXPECT_EQ(block()[VB_SPATIAL], 1);
  EXPECT_EQ(block()[VB_SPATIAL_DATA], 9);
  EXPECT_EQ(block()[VB_BAD_PIXEL], 0);
  // Two changes: one item per pass, in group order.
  t.row(t.noise(ADJ_N_BPCM_TABLE), 0, {2, 2, 3});
  t.row(t.noise(ADJ_N_MCTF_TABLE), 0, {11, 20, 30, 40, 50, 60});
  int bp = -1, mctf = -1;
  for (int p = 0; p < 6 && (bp < 0 || mctf < 0); ++p) {
    pass();
    EXPECT_LE(block()[VB_BAD_PIXEL] + block()[VB_SETTING_1100], 1) << p;
    if (block()[VB_BAD_PIXEL]) bp = p;
    if (block()[VB_SETTING_1100]) mctf = p;
  }
  EXPECT_GE(bp, 0);
  EXPECT_GE(mctf, 0);
  // A change of the first item alone, the others unchanged for many passes:
  // it still gets its turn (a pass whose turn ran past the last item starts
  // again at the first).
  for (int p = 0; p < 7; ++p) pass();
  t.row(t.noise(ADJ_N_BPCM_TABLE), 0, {4, 2, 3});
  bool sent = false;
  for (int p = 0; p < 5 && !sent; ++p) {
    pass();
    sent = block()[VB_BAD_PIXEL] == 1;
  }
  EXPECT_TRUE(sent);
  EXPECT_EQ(block()[VB_BAD_PIXEL_DATA], 4);
}

TEST(AdjNfTables, GroupBIsSkippedWithoutSharpeningEnableButItsPhaseMoves) {
  fresh();
  Table t;
  t.u8(t.noise(ADJ_N_NF_ROWS), 1);
  t.u8(t.noise(ADJ_N_SHARP_ROWS), 1);
  t.row(t.noise(ADJ_N_ELEVEN_TABLE), 0, {7, 8, 9, 10, 100, 1, 2, 3, 4, 5, 6});
  adj_apply_nf_tables(0, adj_record6_t{}, 0, kWb, t.p());
  EXPECT_EQ(block()[VB_LUMA_HF_NOISE], 0);
  EXPECT_EQ(block()[VB_FIR], 0);
  EXPECT_EQ(adj_work.nf_phase_b, 1);
  EXPECT_EQ(adj_ctl.force_nf, 0);
  // Enabled and forced: the whole group, clamped.
  t.u8(t.noise(ADJ_N_SHARP_ENABLE), 1);
  t.row(t.noise(ADJ_N_ELEVEN_TABLE), 0, {300, 8, 9, 10, 500, 40, -40, 3, 64, -129, 256});
  adj_ctl.force_nf = 1;
  adj_apply_nf_tables(0, adj_record6_t{}, 0, kWb, t.p());
  EXPECT_EQ(block()[VB_LUMA_HF_NOISE_DATA], 255);
  EXPECT_EQ(block()[VB_RETAIN_DATA], 8);
  EXPECT_EQ(block()[VB_MAX_CHANGE_DATA], 9);
  EXPECT_EQ(block()[VB_MAX_CHANGE_DATA + 1], 10);
  EXPECT_EQ(static_cast<int32_t>(load_le32(block() + VB_FIR_DATA)), 192);
  const int want[6] = {31, -32, 3, 63, -128, 255};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(s16_at(VB_FIR_DATA + 4 + 2 * i), want[i]) << i;
}

TEST(AdjBlack, ShutterBelowItsBaseWrapsToTheLastRowAndGainsBlendEachChannel) {
  in_rig([] {
    Table t;
    t.point(0, 800, 1600);  // A: q = 512
    t.point(2, 1600, 800);  // B: q = 2048
    t.u8(t.noise(ADJ_N_NF_ROWS), 1);
    t.u8(t.noise(ADJ_N_BLACK_ENABLE), 1);
    t.u16(t.noise(ADJ_N_SHUTTER_BASE), 1000);
    t.u8(t.noise(ADJ_N_SHUTTER_ROWS), 3);
    t.row(t.noise(ADJ_N_SHUTTER_TABLE), 0, {1, 2, 3, 4});
    t.row(t.noise(ADJ_N_SHUTTER_TABLE), 1, {11, 12, 13, 14});
    t.row(t.noise(ADJ_N_SHUTTER_TABLE), 2, {21, 22, 23, 24});
    t.row(t.noise(ADJ_N_BLACK_TABLE), 0, {100, 200, 300, 400, 500, 600, 700, 800});
    struct Case {
      adj_wb_t wb;
      uint16_t shutter;
      int noise[4];  // R, Gr, Gb, B of the noise part
      int shutter_part[4];
    };
    const int q = 1200 * 1024 / 1200;  // 1024; qA 512, qB 2048
    const Case kCases[] = {
        // At A, at the shutter base: row 0.
        {{800, 1024, 1600}, 1000, {100, 200, 300, 400}, {1, 2, 3, 4}},
        // At B; a shutter below the base wraps to the last row.
        {{1600, 1024, 800}, 900, {500, 600, 700, 800}, {21, 22, 23, 24}},
        // Between: R by r, B by b, Gr and Gb by q, independently.
        {{1200, 1024, 1200},
         1064,
         {(100 * (1600 - 1200) + 500 * (1200 - 800)) / 800, (200 * (2048 - q) + 600 * (q - 512)) / (2048 - 512),
          (300 * (2048 - q) + 700 * (q - 512)) / (2048 - 512), (800 * (1600 - 1200) + 400 * (1200 - 800)) / 800},
         {ref_interp(1064, 1000, 7, 1, 11), ref_interp(1064, 1000, 7, 2, 12), ref_interp(1064, 1000, 7, 3, 13),
          ref_interp(1064, 1000, 7, 4, 14)}},
    };
    for (const Case& c : kCases) {
      adj_apply_black_corr(c.shutter, 0, c.wb, t.p());
      EXPECT_EQ(block()[VB_BLACK_LEVEL], 1);
      block()[VB_BLACK_LEVEL] = 0;
      for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(s16_at(VB_BLACK_LEVEL_DATA + 2 * i), c.noise[i] + c.shutter_part[i]) << c.shutter << "/" << i;
    }
    // The same values again: nothing raised.
    adj_apply_black_corr(900, 0, adj_wb_t{1600, 1024, 800}, t.p());
    adj_apply_black_corr(900, 0, adj_wb_t{1600, 1024, 800}, t.p());
    EXPECT_EQ(block()[VB_BLACK_LEVEL], 1);
    block()[VB_BLACK_LEVEL] = 0;
    adj_apply_black_corr(900, 0, adj_wb_t{1600, 1024, 800}, t.p());
    EXPECT_EQ(block()[VB_BLACK_LEVEL], 0);
    // A zero gain: the caller's tag is logged and the noise part is the base
    // black level of the image parameters.
    for (unsigned i = 0; i < 4; ++i) store_le16(img_store.img_param + 4 + 2 * i, static_cast<uint16_t>(40 + i));
    adj_apply_black_corr(900, 0, adj_wb_t{0, 1024, 800}, t.p());
    printk_flush();
    EXPECT_NE(g_log.find("WB Gain Error for Black Level Control"), std::string::npos);
    for (unsigned i = 0; i < 4; ++i)
      EXPECT_EQ(s16_at(VB_BLACK_LEVEL_DATA + 2 * i), 40 + static_cast<int>(i) + 21 + static_cast<int>(i));
  });
}

// ---- Zoom strengths --------------------------------------------------------------------

TEST(AdjZoom, ANewZoomStepSetsTheMultipliersAndResendsTheirFilters) {
  fresh();
  Table t = mctf_table();
  t.u8(t.noise(ADJ_N_CFA_ENABLE), 1);
  t.u8(t.noise(ADJ_N_SF_ENABLE), 1);
  t.u8(t.noise(ADJ_N_SHARP_ROWS), 1);
  t.u8(t.noise(ADJ_N_SHARP_ENABLE), 1);
  // Seven rising curves from step 0 to 100: curve i holds 64 for 10 steps,
  // then ramps to 64 + 8 (i + 1) over 40.
  t.u8(ADJ_P_ZOOM + ADJ_ZC_COUNT, 7);
  t.u8(ADJ_P_ZOOM + ADJ_ZC_ENABLE, 1);
  t.u16(ADJ_P_ZOOM + ADJ_ZC_START, 0);
  t.u16(ADJ_P_ZOOM + ADJ_ZC_END, 100);
  for (unsigned i = 0; i < 7; ++i) {
    const unsigned c = ADJ_P_ZOOM + ADJ_ZC_CURVES + ADJ_ZC_CURVE_BYTES * i;
    t.u16(c, 64);
    t.u16(c + 2, 10);
    t.u16(c + 4, 40);
    for (unsigned s = 1; s < 20; ++s) t.u16(c + 6 * s, 64 + 8 * static_cast<int>(i + 1));
  }
  auto pass = [&](uint16_t step) { adj_apply_nf_tables(0, adj_record6_t{}, step, kWb, t.p()); };
  pass(0);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(img_store.gain.base[i], 64) << i;
  // Step 30: half way up each ramp.
  pass(30);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(img_store.gain.base[i], 64 + 4 * (i + 1)) << i;
  EXPECT_EQ(img_store.gain.base[12], 64 + 4 * 7);
  EXPECT_EQ(img_store.gain.base[6], 64);  // the still multipliers are not touched
  // The scaled filters go out again at their turns, with unchanged tables;
  // MCTF does not.
  const uint16_t kResent[] = {VB_CFA_NOISE, VB_SPATIAL, VB_LEVEL_MINIMUM, VB_LEVEL_OVERALL, VB_LUMA_HF_NOISE, VB_FIR};
  for (uint16_t at : kResent) block()[at] = 0;
  block()[VB_SETTING_1100] = 0;
  pass(60);
  for (int p = 0; p < 7; ++p) pass(60);
  for (uint16_t at : kResent) EXPECT_EQ(block()[at], 1) << at;
  EXPECT_EQ(block()[VB_SETTING_1100], 0);
  // The same step again: nothing is evaluated.
  img_store.gain.base[0] = 1;
  pass(60);
  EXPECT_EQ(img_store.gain.base[0], 1);
}

// ---- Still adjustment ------------------------------------------------------------------

TEST(AdjStill, AFastCaptureWritesEveryEnabledItemOnceFromItsRows) {
  fresh();
  uint8_t* t = img_store.still_fast;
  auto u16 = [&](unsigned off, int v) { store_le16(t + off, static_cast<uint16_t>(v)); };
  auto row = [&](unsigned table, unsigned r, std::initializer_list<int> values) {
    unsigned i = 0;
    for (int v : values) u16(table + ADJ_ROW_BYTES * r + 2 * i++, v);
  };
  t[ADJ_P_EV_ROWS] = 2;
  u16(ADJ_P_EV_ENABLES + 2 * ADJ_EV_AA, 1);
  row(ADJ_P_EV_TABLE, 0, {0, 64, 0, 128, 128, 128, 4});
  row(ADJ_P_EV_TABLE, 1, {0, 64, 0, 128, 128, 128, 8});
  row(ADJ_S_FLASH_EV_TABLE, 0, {0, 64, 0, 128, 128, 128, 20});
  row(ADJ_S_FLASH_EV_TABLE, 1, {0, 64, 0, 128, 128, 128, 20});
  const unsigned n = ADJ_P_NOISE;
  t[n + ADJ_N_NF_ROWS] = 2;
  u16(n + ADJ_N_BP_ENABLE, 1);
  row(n + ADJ_N_BPCM_TABLE, 0, {1, 2, 2});
  row(n + ADJ_N_BPCM_TABLE, 1, {3, 8, 6});
  t[n + ADJ_N_SHARP_ROWS] = 2;
  row(n + ADJ_N_ELEVEN_TABLE, 0, {10, 20, 30, 40, 50, 1, 2, 3, 4, 5, 6});
  row(n + ADJ_N_ELEVEN_TABLE, 1, {30, 40, 50, 60, 70, 1, 2, 3, 4, 5, 6});
  // Zoom curves: the six still multipliers 80 from step 0.
  t[ADJ_S_FAST_ZOOM + ADJ_ZC_COUNT] = 6;
  t[ADJ_S_FAST_ZOOM + ADJ_ZC_ENABLE] = 1;
  u16(ADJ_S_FAST_ZOOM + ADJ_ZC_END, 100);
  for (unsigned i = 0; i < 6; ++i)
    for (unsigned s = 0; s < 20; ++s) u16(ADJ_S_FAST_ZOOM + ADJ_ZC_CURVES + ADJ_ZC_CURVE_BYTES * i + 6 * s, 80);
  const img_still_block before = img_store.still;
  // Kinds other than fast and low ISO: nothing.
  for (uint8_t mode : {0, 4, 9}) {
    adj_still_control(mode, 0, 512, 512, kWb, 10, 0);
    EXPECT_EQ(memcmp(&before, &img_store.still, sizeof before), 0) << int(mode);
  }
  adj_still_control(ADJ_STILL_FAST, 0, 512, 512, kWb, 10, 0);
  const uint8_t* f = img_store.still.filters;
  EXPECT_EQ(img_store.still.adj_mode, ADJ_STILL_FAST);
  EXPECT_EQ(f[SB_ANTI_ALIASING], 1);
  EXPECT_EQ(f[SB_ANTI_ALIASING_DATA], ref_interp(512, 0, 10, 4, 8));
  EXPECT_EQ(f[SB_BAD_PIXEL], 1);
  EXPECT_EQ(f[SB_BAD_PIXEL_DATA + 0], ref_interp(512, 0, 10, 1, 3));
  EXPECT_EQ(f[SB_BAD_PIXEL_DATA + 1], ref_interp(512, 0, 10, 2, 8));
  EXPECT_EQ(f[SB_BAD_PIXEL_DATA + 2], ref_interp(512, 0, 10, 2, 6));
  EXPECT_EQ(f[SB_HIGH_FREQ_DATA], ref_interp(512, 0, 10, 10, 30));
  EXPECT_EQ(f[SB_RETAIN_DATA], ref_interp(512, 0, 10, 20, 40));
  EXPECT_EQ(static_cast<int32_t>(load_le32(f + SB_FIR_DATA)), ref_interp(512, 0, 10, 50, 70));
  for (unsigned at : {SB_TONE_CURVE, SB_RGB_TO_YUV, SB_SPATIAL, SB_LEVEL_MINIMUM, SB_LEVEL_OVERALL, SB_RETAIN,
                      SB_MAX_CHANGE, SB_FIR, SB_CORING})
    EXPECT_EQ(f[at], 1) << at;
  // Disabled items are left alone.
  for (unsigned at : {SB_BLACK_LEVEL, SB_CHROMA_MEDIAN, SB_CFA_NOISE, SB_CHROMA_SCALE, SB_CHROMA_NOISE})
    EXPECT_EQ(f[at], 0) << at;
  for (unsigned i = 6; i < 12; ++i) EXPECT_EQ(img_store.gain.base[i], 80) << i;
  EXPECT_EQ(img_store.gain.base[0], 64);  // video untouched
  // With the flash: the flash rows.
  adj_still_control(ADJ_STILL_FAST, 0, 512, 512, kWb, 10, 1);
  EXPECT_EQ(f[SB_ANTI_ALIASING_DATA], 20);
}

}  // namespace
