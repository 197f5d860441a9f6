// Auto white balance (see awb_algo.h).
#include "src/img/aaa/awb_algo.h"

#include <cstring>

#include "kernel.h"
#include "src/base/printk.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/aaa/img_ae_lv.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_mode.h"
#include "src/img/manager/img_store.h"

namespace {

// The presets of the AWB modes for this sensor: grey under auto (the
// reference 5000 K), incandescent (3200 K), fluorescent (4000 K), daylight
// (5000 K), cloudy (6500 K), shade (7500 K) and flash (5500 K).
constexpr awb_gain kPreset[AWB_MODES] = {
    {1843, 1024, 1638}, {1370, 1024, 2752}, {1617, 1024, 2061}, {1843, 1024, 1638},
    {2074, 1024, 1330}, {2181, 1024, 1216}, {1920, 1024, 1520},
};

// The golden unit's grey under the lights of the white-region tables: its
// gains (R, B) at 2800, 3200, 4000, 5000, 5500, 6500 and 7500 K, the
// light-source classes 1..7.
constexpr awb_gain kLocus[7] = {{1260, 1024, 3180}, {1370, 1024, 2752}, {1617, 1024, 2061}, {1843, 1024, 1638},
                                {1920, 1024, 1520}, {2074, 1024, 1330}, {2181, 1024, 1216}};
// The bound for class numbers: locus_class reads kLocus[k - 1] and kLocus[k], so a table range has
// to stay within 1 to 7.
constexpr int kLocusPoints = 7;
// Each table's classes (first and last, inclusive) and how far from the
// grey's line a white tile may lie (|dR| + |dB|).
struct TableRange {
  // Class numbers count from 1 while kLocus counts from 0, so class k is kLocus[k - 1].
  int first, last;
  int32_t reach;
};
// Row t shapes awb_white_tables[t], so the rows must keep the order of the AWB_TABLE_ indices. The
// first row, for instance, takes classes 1 to 4, which is 2800 K to 5000 K, with a reach of 260.
constexpr TableRange kTableRange[AWB_TABLES] = {{1, 4, 260}, {4, 7, 220}, {5, 7, 160}, {4, 6, 200}};
// The class weights and the tiles' luma weights (a tile of luma 0-63: too
// dark below 2, clipped from 60).
constexpr int8_t kClassWeight[AWB_CLASSES] = {0, 2, 3, 3, 3, 3, 3, 2};
// Width of the luma bands in which awb_luma_select blends two tables. It is also the divisor of
// that blend.
constexpr uint16_t kLumaBlendWidth = 64;

// The neutral bias configuration (three factor pairs of x1).
constexpr uint8_t kNeutralBias[6] = {128, 128, 128, 128, 128, 128};

constexpr uint8_t kHfrModeA = 11, kHfrModeB = 12;
constexpr uint8_t kPreflashMode = 8;

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// A stored mode outside the preset table reads as 0 (auto), so the result can index kPreset
// directly.
uint8_t video_awb_mode() {
  const uint8_t m = img_store.aaa_param[AAA_OFF_AWB_MODE + 4];
  return m < AWB_MODES ? m : 0;
}

// awb_run_frame makes its changes to the video gains through here, which keeps the copy it
// computes from and the one in img_store equal. A direct write to awb_state.video would not raise
// wb_changed.
void store_video(const awb_gain& g) {
  awb_state.video = g;
  img_store.video.wb[0] = g.r;
  img_store.video.wb[1] = g.g;
  img_store.video.wb[2] = g.b;
  img_store.video.wb_changed = 1;
}

void store_still(const awb_gain& g) {
  awb_state.still = g;
  img_store.still.wb[0] = g.r;
  img_store.still.wb[1] = g.g;
  img_store.still.wb[2] = g.b;
  img_store.still.wb_changed = 1;
}

// Gray world: the mean gains of every tile with colour.
int gray_world(awb_gain* g) {
  // A return of 1 means no usable measurement and leaves *g untouched. awb_run_frame then falls
  // back on a preset or the video gains.
  if (img_awb_stat_convert(0) < 0) return 1;
  const uint32_t n = uint32_t(aaa_stat.awb_cols) * aaa_stat.awb_rows;
  uint64_t sr = 0, sb = 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < n && i < AAA_AWB_TILES_MAX; ++i) {
    // A tile with a zero R or B gain has no colour to average and would drag the mean down.
    if (aaa_stat.awb[i][0] == 0 || aaa_stat.awb[i][2] == 0) continue;
    sr += aaa_stat.awb[i][0];
    sb += aaa_stat.awb[i][2];
    ++count;
  }
  if (count == 0) return 1;
  *g = {static_cast<uint16_t>(sr / count), 1024, static_cast<uint16_t>(sb / count)};
  awb_state.lut_no = 0;
  return 0;
}

// The tile method over the central half of the grid.
void tile_method(awb_gain* g) {
  // On failure *g keeps its incoming value, which for awb_run_frame is the current video gains, so
  // they are simply stored again.
  if (img_awb_stat_convert(0) < 0) {
    printk("----------- AWB Tiles value Error ! ----------- ");
    return;
  }
  const uint32_t rows = aaa_stat.awb_rows, cols = aaa_stat.awb_cols;
  uint64_t sr = 0, sb = 0, sg = 0;
  uint32_t count = 0;
  // For 16 rows this runs from row 4 to row 12 inclusive. The second test on r and c keeps very
  // small grids in bounds: a single row gives 0 to 1, of which row 0 is used.
  for (uint32_t r = (rows + 2) / 4; r <= (3 * rows + 2) / 4 && r < rows; ++r)
    for (uint32_t c = (cols + 2) / 4; c <= (3 * cols + 2) / 4 && c < cols; ++c) {
      const uint16_t* t = aaa_stat.awb[r * cols + c];
      if (t[0] == 0 || t[1] == 0 || t[2] == 0) continue;
      // Reciprocals are averaged, so the mean is of colour levels and not of gains. A gain of 2048
      // adds 512, and the mean of 512 turns back into 1024 * 1024 / 512 = 2048.
      sr += (1u << 20) / t[0];
      sb += (1u << 20) / t[2];
      sg += 1024;
      ++count;
    }
  // The slot index advances after a good measurement and stays put after a failed one, so the
  // zeros written on failure are overwritten by the next call.
  awb_gain& slot = awb_state.tile_avg[awb_ctl.tile_slot % 5];
  if (count == 0) {
    slot = {0, 0, 0};
    return;
  }
  const uint64_t mr = sr / count, mb = sb / count, mg = sg / count;
  if (mr == 0 || mb == 0) {
    slot = {0, 0, 0};
    return;
  }
  *g = {static_cast<uint16_t>(mg * 1024 / mr), 1024, static_cast<uint16_t>(mg * 1024 / mb)};
  // The history holds levels relative to green, the inverse of the gains: a gain of 2048 is kept
  // as 512.
  slot = {static_cast<uint16_t>(mr * 1024 / mg), 1024, static_cast<uint16_t>(mb * 1024 / mg)};
  awb_ctl.tile_slot = static_cast<uint16_t>((awb_ctl.tile_slot + 1) % 5);
}

// The class of a gain pair in a table's range: the locus point nearest to
// the pair's place on the grey's line within the reach, else 0.
uint8_t locus_class(int32_t r, int32_t b, const TableRange& tr) {
  // Starting one beyond the reach lets a pair exactly at the reach still qualify, and makes the
  // final test reject everything farther out.
  int32_t best = tr.reach + 1;
  uint8_t cls = 0;
  // Each step tests the segment from class k to k + 1, so the last segment ends at tr.last.
  for (int k = tr.first; k < tr.last; ++k) {
    const awb_gain& p = kLocus[k - 1];
    const awb_gain& q = kLocus[k];
    // The nearest point of the segment p-q (in 1/256 along it).
    const int64_t dr = q.r - p.r, db = q.b - p.b;
    const int64_t len = dr * dr + db * db;
    // Projects the pair on the segment. Clamping to 0..256 makes a pair beyond an end measure its
    // distance to that end point. The products need 64 bits once scaled by 256.
    int64_t t = len ? ((int64_t(r) - p.r) * dr + (int64_t(b) - p.b) * db) * 256 / len : 0;
    t = t < 0 ? 0 : t > 256 ? 256 : t;
    const int32_t nr = int32_t(p.r + dr * t / 256), nb = int32_t(p.b + db * t / 256);
    const int32_t d = iabs(r - nr) + iabs(b - nb);
    if (d < best) {
      best = d;
      // The nearer end of the segment names the class. The pair (1376, 2720) in the first table is
      // 38 from segment 1-2, but on segment 2-3 it has t = 11 and a distance of 7, so it gets
      // class 2.
      cls = uint8_t(t < 128 ? k : k + 1);
    }
  }
  return best <= tr.reach ? cls : 0;
}

// Each grid cell spans 64 gain units and takes the class of its centre, so lookups divide golden
// gains by 64. The tables must be built before awb_white_patch can find anything; awb_init does
// so.
void build_white_tables() {
  for (unsigned t = 0; t < AWB_TABLES; ++t) {
    awb_white_table& w = awb_white_tables[t];
    const TableRange& tr = kTableRange[t];
    w.r_min = 512;
    w.b_min = 512;
    for (unsigned ri = 0; ri < AWB_GRID; ++ri)
      for (unsigned bi = 0; bi < AWB_GRID; ++bi)
        w.grid[ri * AWB_GRID + bi] = locus_class(int32_t(ri * 64 + 32), int32_t(bi * 64 + 32), tr);
  }
}

// Luma 2 to 59 counts fully and the rest not at all. A weight of 0 excludes the tile in
// awb_white_patch.
uint8_t luma_weight(uint16_t y) { return y < 2 || y >= 60 ? 0 : 1; }

// The factors of the unit's correction at a gain R (1024 = x1).
void cal_factors(int32_t r, uint32_t* fr, uint32_t* fb) {
  const awb_cal_t& c = awb_cal;
  if (!c.enabled) {
    *fr = *fb = 1024;
    return;
  }
  int32_t w = 0;  // 0 at the low point, 1024 at the high one
  // With both calibration points at the same R there is nothing to interpolate; w stays 0 and the
  // low factors apply.
  if (c.hi_r != c.lo_r) {
    // With points at 1400 and 1800, R = 1500 gives w = 256: three quarters of the low factor and
    // one quarter of the high one. Outside the points the nearer factor holds.
    w = (r - int32_t(c.lo_r)) * 1024 / (int32_t(c.hi_r) - int32_t(c.lo_r));
    w = w < 0 ? 0 : w > 1024 ? 1024 : w;
  }
  *fr = uint32_t((int64_t(c.f_lo_r) * (1024 - w) + int64_t(c.f_hi_r) * w) / 1024);
  *fb = uint32_t((int64_t(c.f_lo_b) * (1024 - w) + int64_t(c.f_hi_b) * w) / 1024);
}

// Clamps where a plain cast would wrap a large gain round to a small one.
uint16_t sat16(uint64_t v) { return static_cast<uint16_t>(v > 0xffff ? 0xffff : v); }

// The mean of the still averaging buffer.
awb_gain still_mean(const awb_gain* buf, unsigned n) {
  uint32_t r = 0, g = 0, b = 0;
  for (unsigned i = 0; i < n; ++i) {
    r += buf[i].r;
    g += buf[i].g;
    b += buf[i].b;
  }
  return n ? awb_gain{uint16_t(r / n), uint16_t(g / n), uint16_t(b / n)} : awb_gain{1024, 1024, 1024};
}
// Filled by awb_run_frame one measurement at a time, with awb_ctl.still_index as the fill level.
awb_gain g_still_buf[AWB_STILL_AVG_MAX];
// Classes from the most recent awb_white_patch run that had statistics. When awb_luma_select
// blends two tables, they belong to whichever search ran last.
uint8_t g_tile_class[AAA_AWB_TILES_MAX];
// Armed by frames that are neither capture nor pre-flash and cleared by a capture's first frame,
// so the still counters restart once per capture.
uint8_t g_mode_changed = 1;

// Moves cur towards target by s/64: from 1024 to a target of 1664 at s = 4 gives 1064. s must not
// exceed 64, as 64 - s is unsigned; awb_speed clamps it.
uint16_t mix(uint32_t s, uint32_t target, uint32_t cur) {
  return static_cast<uint16_t>((s * target + (64 - s) * cur) / 64);
}

}  // namespace

extern "C" {

awb_param_t awb_param = {AWB_METHOD_GRAY_WORLD, AWB_SPEED_ADAPTIVE, 4, 8, 0, 0};
awb_state_t awb_state;
awb_ctl_t awb_ctl;
// awb_run_frame limits this to 1..AWB_STILL_AVG_MAX before use.
uint8_t still_avg_count = 3;
awb_white_table awb_white_tables[AWB_TABLES];
// Writable copy of the default weights. A weight of 0 or less removes the class from the search.
int8_t awb_class_weight[AWB_CLASSES] = {kClassWeight[0], kClassWeight[1], kClassWeight[2], kClassWeight[3],
                                        kClassWeight[4], kClassWeight[5], kClassWeight[6], kClassWeight[7]};
awb_cal_t awb_cal;

// Derives the correction factors from the stored calibration. On -1 awb_cal is left cleared, so
// cal_factors returns x1 and the gains pass unchanged.
int awb_check_calibration(void) {
  uint16_t v[12];
  awb_cal_get(v);
  awb_cal = awb_cal_t{};
  // Every value is needed, and the R and B ones are divisors, so a single zero rejects the whole
  // set.
  for (uint16_t x : v)
    if (x == 0) {
      printk("----*****---- WB calibration value error ----*****----");
      return -1;
    }
  // Measured low, measured high, golden low, golden high (R, G, B each)
  // as gain pairs.
  auto gain = [&v](unsigned at, unsigned c) { return uint32_t(1024u * v[at + 1] / v[at + c]); };
  // The interpolation points are the golden gains, read from offsets 6 and 9.
  awb_cal.lo_r = sat16(gain(6, 0));
  awb_cal.lo_b = sat16(gain(6, 2));
  awb_cal.hi_r = sat16(gain(9, 0));
  awb_cal.hi_b = sat16(gain(9, 2));
  // Golden gain over measured gain: golden 1400 and measured 1280 give 1120, and 1280 * 1120 /
  // 1024 is 1400 again.
  awb_cal.f_lo_r = awb_cal.lo_r * 1024u / gain(0, 0);
  awb_cal.f_lo_b = awb_cal.lo_b * 1024u / gain(0, 2);
  awb_cal.f_hi_r = awb_cal.hi_r * 1024u / gain(3, 0);
  awb_cal.f_hi_b = awb_cal.hi_b * 1024u / gain(3, 2);
  awb_cal.enabled = 1;
  return 0;
}

// Turns this unit's gains into golden ones, which the white tables expect. Both factors are taken
// at the incoming R, so they must be fetched before R is changed.
void awb_apply_cal(awb_gain* g) {
  if (g == nullptr) return;
  uint32_t fr, fb;
  cal_factors(g->r, &fr, &fb);
  g->r = sat16(uint64_t(g->r) * fr / 1024);
  g->b = sat16(uint64_t(g->b) * fb / 1024);
}

// The opposite direction, golden to this unit, used for the presets. The factors are looked up at
// the golden R here and at the unit's own R in awb_apply_cal, so a round trip need not return
// exactly the same numbers.
void awb_remove_cal(awb_gain* g) {
  if (g == nullptr) return;
  uint32_t fr, fb;
  cal_factors(g->r, &fr, &fb);
  if (fr != 0) g->r = sat16(uint64_t(g->r) * 1024 / fr);
  if (fb != 0) g->b = sat16(uint64_t(g->b) * 1024 / fb);
}

// Returns 0 with *out written, or 1 with *out untouched when there are no statistics or no white
// tile.
int awb_white_patch(const awb_white_table* table, awb_gain* out) {
  if (table == nullptr || out == nullptr) return 1;
  if (img_awb_stat_convert(0) < 0) return 1;
  const uint32_t n = uint32_t(aaa_stat.awb_cols) * aaa_stat.awb_rows;
  uint64_t sw[AWB_CLASSES] = {}, swr[AWB_CLASSES] = {}, swb[AWB_CLASSES] = {};
  uint32_t count[AWB_CLASSES] = {};
  std::memset(g_tile_class, 0, sizeof g_tile_class);
  for (uint32_t i = 0; i < n && i < AAA_AWB_TILES_MAX; ++i) {
    const uint16_t* t = aaa_stat.awb[i];
    if (t[0] == 0 || t[2] == 0) continue;
    // The tile's gains as the golden unit's, for the golden table.
    awb_gain g = {t[0], 1024, t[2]};
    awb_apply_cal(&g);
    uint32_t w = luma_weight(t[3]);
    uint8_t cls = 0;
    if (g.r >= table->r_min && g.b >= table->b_min && w != 0 && g.r / 64u < AWB_GRID && g.b / 64u < AWB_GRID)
      cls = table->grid[(g.r / 64u) * AWB_GRID + g.b / 64u];
    // Besides dropping tiles that are not white, this keeps cls within the per-class arrays below.
    if (cls == 0 || cls >= AWB_CLASSES || awb_class_weight[cls] <= 0) continue;
    g_tile_class[i] = cls;
    w *= uint32_t(awb_class_weight[cls]);
    ++count[cls];
    sw[cls] += w;
    // The tile's own gains: the result is this unit's.
    swr[cls] += uint64_t(w) * t[0];
    swb[cls] += uint64_t(w) * t[2];
  }
  // Stored even when no class wins, so the counts describe this search and not an earlier one.
  std::memcpy(awb_state.class_count, count, sizeof count);
  uint64_t wsum = 0, rsum = 0, bsum = 0;
  for (unsigned c = 1; c < AWB_CLASSES; ++c) {
    if (sw[c] == 0) continue;
    // Squaring the weight favours the dominant light: classes with sums of 30 and 10 count 900 to
    // 100, that is 90 % against 10 % instead of 75 % against 25 %.
    const uint64_t weight = sw[c] * sw[c];
    wsum += weight;
    rsum += weight * (swr[c] / sw[c]);
    bsum += weight * (swb[c] / sw[c]);
  }
  if (wsum == 0) return 1;
  *out = {sat16(rsum / wsum), 1024, sat16(bsum / wsum)};
  return 0;
}

uint8_t awb_tile_class(uint32_t tile) { return tile < AAA_AWB_TILES_MAX ? g_tile_class[tile] : 0; }

uint8_t awb_tile_luma_weight(uint32_t tile) {
  return tile < AAA_AWB_TILES_MAX ? luma_weight(aaa_stat.awb[tile][3]) : 0;
}

// Picks the white table by scene luma and searches it. It returns 0 in every case, so a caller
// detects a failed search by *out being unchanged.
int awb_luma_select(uint8_t mode, awb_gain* out) {
  if (out == nullptr) return 0;
  // The width divides in the blend, so a zero is replaced by 1.
  const int32_t l = awb_state.luma_cur, w = awb_state.blend_width ? awb_state.blend_width : 1;
  // With w = 64, outdoor 500 and highlight 1000: below 436 is class 0, 436 to 500 class 2, 501 to
  // 936 class 1, 937 to 1000 class 3, above that class 4. The tests depend on their order.
  const int32_t hi = awb_state.luma_highlight, od = awb_state.luma_outdoor;
  uint8_t cls;
  if (l > hi)
    cls = 4;
  else if (l > hi - w)
    cls = 3;
  else if (l > od)
    cls = 1;
  else if (l < od - w)
    cls = 0;
  else
    cls = 2;
  // The pre-flash overrides the luma bands, whatever the scene brightness.
  if (mode == kPreflashMode) cls = 0;
  awb_state.luma_class = cls;
  const awb_gain prev = *out;
  // A failed search yields the incoming gains, so in a blend the failing side pulls towards the
  // current gains.
  auto search = [&prev](unsigned table) {
    awb_gain g = prev;
    if (awb_white_patch(&awb_white_tables[table], &g) != 0) g = prev;
    return g;
  };
  // Two tables' results blended: weight a for the first at distance d of w.
  auto blend = [w](const awb_gain& a, const awb_gain& b, int32_t d) {
    // Luma 484 with outdoor at 500 gives d = 16: a quarter indoor, three quarters outdoor. At each
    // edge of the band one table has the full weight, so the result does not step on leaving it.
    d = d < 0 ? 0 : d > w ? w : d;
    return awb_gain{uint16_t((int64_t(a.r) * d + int64_t(b.r) * (w - d)) / w), 1024,
                    uint16_t((int64_t(a.b) * d + int64_t(b.b) * (w - d)) / w)};
  };
  if (cls == 0) {
    const unsigned t = awb_state.flash_fired && mode == kPreflashMode ? AWB_TABLE_FLASH : AWB_TABLE_INDOOR;
    *out = search(t);
  } else if (cls == 1) {
    *out = search(AWB_TABLE_OUTDOOR);
  } else if (cls == 4) {
    *out = search(AWB_TABLE_BRIGHT);
  } else if (cls == 2) {
    *out = blend(search(AWB_TABLE_INDOOR), search(AWB_TABLE_OUTDOOR), od - l);
  } else {
    *out = blend(search(AWB_TABLE_OUTDOOR), search(AWB_TABLE_BRIGHT), hi - l);
  }
  return 0;
}

// The presets are a golden unit's: this unit's white-balance calibration
// corrects them.
void awb_load_preset(uint32_t mode, awb_gain* out) {
  if (!out) return;
  *out = kPreset[mode < AWB_MODES ? mode : 0];
  awb_remove_cal(out);
}

void awb_init(void) {
  awb_ctl.initialising = 1;
  // Must precede awb_load_preset, which corrects the preset by awb_cal.
  awb_check_calibration();
  build_white_tables();
  awb_state.blend_width = kLumaBlendWidth;
  awb_state.flash_fired = 0;
  awb_state.still_count = 0;
  awb_ctl.still_index = 0;
  awb_ctl.hold = 0;
  g_mode_changed = 1;
  const uint8_t mode = video_awb_mode();
  const awb_gain* m = kPreset;
  // Four fifths of the distance between two presets: incandescent to shade gives 1877 and, below,
  // incandescent to fluorescent 750. awb_speed compares gain jumps with both.
  awb_state.large_threshold = uint32_t(4 * (iabs(m[5].r - m[1].r) + iabs(m[5].b - m[1].b)) / 5);
  awb_state.medium_threshold = uint32_t(4 * (iabs(m[2].r - m[1].r) + iabs(m[2].b - m[1].b)) / 5);
  auto blend = [](const awb_gain& a, const awb_gain& b, int wa, int wb, int d) {
    return awb_gain{static_cast<uint16_t>((wa * a.r + wb * b.r) / d), static_cast<uint16_t>((wa * a.g + wb * b.g) / d),
                    static_cast<uint16_t>((wa * a.b + wb * b.b) / d)};
  };
  // The R values of t[0..3] come to 1468, 1518, 2127 and 2181. awb_bias relies on them rising.
  awb_state.t[0] = blend(m[1], m[2], 3, 2, 5);
  awb_state.t[1] = blend(m[1], m[2], 2, 3, 5);
  awb_state.t[2] = blend(m[4], m[5], 1, 1, 2);
  awb_state.t[3] = m[5];
  // Starting again in the same mode skips the fixed fast phase of the ramp in awb_speed and begins
  // at its easing part.
  awb_state.start_count = mode == awb_state.last_start_mode ? 32 : 0;
  awb_state.last_start_mode = mode;
  awb_state.awb_mode = mode;
  awb_load_preset(mode, &awb_state.preset);
  // Green is zero until gains have been set, so a later start carries on from the last video
  // gains.
  if (awb_state.video.g == 0) awb_state.video = awb_state.preset;
  for (uint16_t& u : awb_state.user_shift)
    if (u == 0) u = 1024;
  awb_state.lut_no = -1;
  awb_ctl.skip = 0;
  awb_ctl.skip_override = -1;
  awb_ctl.scene_acc = awb_ctl.scene_run = 0;
  awb_ctl.last_d = 0;
  awb_ctl.last_seen = awb_state.video;
  awb_ctl.last_camera_mode = img_algo_camera_mode();
  awb_ctl.initialising = 0;
}

// Scales the gains by R and B factors chosen by R, then by the user shift. The pairs in cfg serve
// low, middle and high R, with 128 as x1. A null cfg is neutral and leaves just the user shift.
void awb_bias(const uint8_t cfg[6], awb_gain* g) {
  if (g == nullptr) return;
  const uint8_t* c = cfg ? cfg : kNeutralBias;
  const int32_t r = g->r;
  const awb_gain* t = awb_state.t;
  // With factors 128 and 144 at R 1468 and 1518, R = 1493 gives 136, so R becomes 1586. Equal end
  // points return the first factor and avoid a division by zero.
  auto lerp = [r](int32_t x0, int32_t x1, int32_t f0, int32_t f1) {
    return x1 == x0 ? f0 : ((x1 - r) * f0 + (r - x0) * f1) / (x1 - x0);
  };
  int32_t fr, fb;
  if (r <= t[0].r) {
    fr = c[0], fb = c[1];
  } else if (r <= t[1].r) {
    fr = lerp(t[0].r, t[1].r, c[0], c[2]), fb = lerp(t[0].r, t[1].r, c[1], c[3]);
  } else if (r <= t[2].r) {
    fr = c[2], fb = c[3];
  } else if (r > t[3].r) {
    fr = c[4], fb = c[5];
  } else {
    fr = lerp(t[2].r, t[3].r, c[2], c[4]), fb = lerp(t[2].r, t[3].r, c[3], c[5]);
  }
  g->r = static_cast<uint16_t>(uint32_t(g->r) * uint32_t(fr) / 128);
  g->b = static_cast<uint16_t>(uint32_t(g->b) * uint32_t(fb) / 128);
  g->r = static_cast<uint16_t>(uint32_t(g->r) * awb_state.user_shift[0] / 1024);
  g->g = static_cast<uint16_t>(uint32_t(g->g) * awb_state.user_shift[1] / 1024);
  g->b = static_cast<uint16_t>(uint32_t(g->b) * awb_state.user_shift[2] / 1024);
}

// Chooses the step in 64ths for mix and returns the distance to the target. *speed is both the
// configured speed on entry and the result.
int32_t awb_speed(const awb_gain* cur, const awb_gain* target, int32_t* speed, int32_t* hold) {
  awb_ctl_t& k = awb_ctl;
  // Measures how far the video gains moved since the last call, not how far the target is.
  const int32_t jump = iabs(cur->r - k.last_seen.r) + iabs(cur->b - k.last_seen.b);
  k.last_seen = *cur;
  if (jump > 120) k.scene_acc = 0;
  const int32_t d = iabs(cur->r - target->r) + iabs(cur->b - target->b);
  int32_t h = iabs(cur->r - target->r);
  int32_t s = *speed;
  // Close to the target the step grows by 3, for example 4 to 7, or goes straight to 64 when d is
  // below 12. A step of 64 tells awb_run_frame that the gains have settled.
  if (d < 36) {
    k.scene_acc = 0;
    s = (s >= 62 || d < 12) ? 64 : (s + 3 > 64 ? 64 : s + 3);
  } else if (awb_param.speed_param == AWB_SPEED_ADAPTIVE) {
    const uint16_t lv = ae_get_lv();
    const int32_t dlv = iabs(int32_t(lv) - int32_t(k.last_lv));
    if (jump > int32_t(awb_state.large_threshold) || dlv > 300) {
      // Primes the counter to match the step: 120 lies in the band for 4 below, and 80 in the
      // medium case in the band for 3. The next quiet frame thus continues at the same pace.
      k.scene_acc = 120;
      s = 4;
      if (k.debug) printk("------ d50_a : c = %d, s = %d------", int(jump), int(dlv));
    } else if (jump > int32_t(awb_state.medium_threshold) || dlv > 150) {
      k.scene_acc = 80;
      s = 3;
      if (k.debug) printk("------ d40_a : c = %d, s = %d------", int(jump), int(dlv));
    } else {
      if (k.debug) printk("------ ad_ad : %d------", int(jump));
      // last_d carries a margin of 24, so small noise in the distance does not count as moving
      // away and reset the counter.
      if (d > k.last_d) {
        k.scene_acc = 0;
        s = 2;
      } else {
        ++k.scene_acc;
        if (d == k.last_d && ++k.scene_run > 10) {
          k.scene_acc += 40;
          k.scene_run = 0;
        }
        if (k.scene_acc < 60)
          s = 2;
        else if (k.scene_acc < 100)
          s = 3;
        else if (k.scene_acc < 140)
          s = 4;
        else if (k.scene_acc < 180)
          s = 5;
        else {
          s = 6;
          // Pins the counter, so a long approach stays at step 6 without counting up for ever.
          k.scene_acc = 220;
        }
      }
    }
    k.last_lv = lv;
  } else {
    s = awb_param.speed_param;
  }
  // The start ramp: fast at first, easing to the running speed.
  if (!k.initialising && awb_state.start_count < AWB_START_DONE) {
    // The step is 12 for the first 32 calls, then slides to s: with s = 4 it is 12 at count 32 and
    // 8 at count 40.
    if (awb_state.start_count < 32)
      s = 12;
    else
      s = s + (12 - s) * (48 - int32_t(awb_state.start_count)) / 16;
    if (++awb_state.start_count == AWB_START_DONE) k.scene_acc = 0;
    h = 2;
  }
  k.last_d = d + 24;
  if (h < 0) h = 0;
  // mix depends on a step within 0..64.
  if (s > 64) s = 64;
  if (s < 0) s = 0;
  *speed = s;
  if (hold) *hold = h;
  return d;
}

// Returns 0 for gains found, 1 for no white, and -1 when *g is to be stored as it is, without bias
// or smoothing.
int awb_compute_gains(uint8_t next_mode, awb_gain* g) {
  if (awb_param.lock_enable != 0 && awb_param.lock == 1) {
    *g = awb_state.preset;
    // Gains under lock do not change, so the interval is stretched tenfold.
    awb_ctl.skip = static_cast<int16_t>(awb_param.speed_video * 10);
    return 0;
  }
  switch (awb_param.method) {
    case AWB_METHOD_GRAY_WORLD: return gray_world(g) == 0 ? 0 : 1;
    case AWB_METHOD_WHITE_PATCH: {
      // The search starts from the current gains, so that an unchanged result can be recognised
      // below.
      awb_gain found = *g;
      awb_luma_select(next_mode, &found);
      if (found.r == g->r && found.b == g->b && found.g == g->g) return 1;  // no white tile anywhere
      // The class of the result in the indoor table (its golden gains).
      awb_gain golden = found;
      awb_apply_cal(&golden);
      const awb_white_table& t = awb_white_tables[AWB_TABLE_INDOOR];
      const uint8_t cls = golden.r / 64u < AWB_GRID && golden.b / 64u < AWB_GRID
                              ? t.grid[(golden.r / 64u) * AWB_GRID + golden.b / 64u]
                              : 0;
      awb_state.lut_no = cls != 0 ? cls : -1;
      *g = found;
      return 0;
    }
    case AWB_METHOD_TILE:
      awb_ctl.skip = 4;
      tile_method(g);
      return -1;
    default: dly_tsk(0); return -1;  // no search of this method: the gains stay
  }
}

// Runs once per frame: interval and capture bookkeeping first, then the search, then either a
// direct store or the smoothed step. Both busy pointers may be null.
int awb_run_frame(uint8_t* video_busy, uint8_t* still_busy) {
  awb_ctl_t& k = awb_ctl;
  const uint8_t next = img_get_next_mode();
  const bool still = next == IMG_MODE_CAPTURE || next == IMG_MODE_CAPTURE_PREVIEW2;
  const bool preflash = next == kPreflashMode;
  if (preflash) {
    k.skip = 0;
  } else if (still) {
    // A capture's measurements start at once, once per capture.
    if (g_mode_changed) {
      k.skip = 0;
      k.still_index = 0;
      k.hold = 0;
      awb_state.still_count = 0;
    }
    g_mode_changed = 0;
  } else {
    g_mode_changed = 1;
  }
  const uint8_t cam = img_algo_camera_mode();
  // After a camera mode change the present gains are published again and two frames pass before
  // measuring.
  if (cam != k.last_camera_mode) {
    k.last_camera_mode = cam;
    store_video(awb_state.video);
    k.skip = 2;
    return 0;
  }
  if (k.skip >= 1) {
    --k.skip;
    return 0;
  }
  if (video_busy) *video_busy = 1;
  const bool hfr = cam == kHfrModeA || cam == kHfrModeB;
  const uint8_t speed = hfr ? awb_param.speed_hfr : awb_param.speed_video;
  const uint8_t mode = video_awb_mode();
  // The preset must follow the mode before the search, as it is the fallback and the locked value.
  if (mode != awb_state.awb_mode) {
    awb_state.awb_mode = mode;
    awb_load_preset(mode, &awb_state.preset);
  }
  // The exposure the light ranges are judged by: the still one for a
  // capture and the pre-flash.
  const ae_info& ae = still || preflash ? img_store.still.ae[0] : img_store.video.ae;
  awb_state.exposure = uint32_t(ae.shutter_index) + ae.agc_index + ae.iris_index;
  // The interval counts frames at 30 fps.
  k.skip = static_cast<int16_t>(speed);
  awb_gain g = awb_state.video;
  const int r = awb_compute_gains(next, &g);
  if (k.skip_override >= 0) k.skip = k.skip_override;
  if (awb_param.lock_enable != 0 && awb_param.lock == 1) {
    store_video(awb_state.preset);
    store_still(awb_state.preset);
    if (video_busy) *video_busy = 0;
    if (still_busy) *still_busy = 0;
    if (k.debug)
      printk("lut_no = %5d, speed = %5d, awb = %5d,%5d,%5d", int(awb_state.lut_no), int(speed), int(awb_state.preset.r),
             int(awb_state.preset.g), int(awb_state.preset.b));
    return 0;
  }
  if (r == -1) {
    store_video(g);
    return 0;
  }
  if (r == 1) {
    // No white found.
    if (preflash) {
      // The last preset is the flash one. It is a golden value, hence the correction to this unit.
      g = kPreset[AWB_MODES - 1];
      awb_remove_cal(&g);
    } else if (still && awb_state.still_count > 4) {
      // The capture gives up the search: after a few more frames its still
      // gains are the video gains.
      k.skip = 2;
      if (k.hold < 4) {
        ++k.hold;
        if (still_busy) *still_busy = 1;
        return 0;
      }
      store_still(awb_state.video);
      if (still_busy) *still_busy = 0;
      return 0;
    } else if (still) {
      k.skip = 4;
      // The first five failed searches each measure the preset instead. The fifth leaves
      // still_count above 4, so a further failure takes the branch above.
      if (++awb_state.still_count >= 5 && !awb_state.flash_fired) awb_state.still_count = AWB_START_DONE;
      g = awb_state.preset;
    } else {
      g = awb_state.preset;
    }
  }
  awb_state.target = g;
  awb_bias(nullptr, &awb_state.target);
  const awb_gain& v = awb_state.video;
  const awb_gain& t = awb_state.target;
  // Target gains are relative to a green of 1024, so R and B are rescaled to the green in use,
  // which stays as it is.
  const awb_gain balanced = {sat16(uint64_t(v.g) * t.r / 1024), v.g, sat16(uint64_t(v.g) * t.b / 1024)};
  if (preflash) {
    store_still(balanced);
    if (still_busy) *still_busy = 0;
    return 0;
  }
  if (still) {
    // The still gains: the mean of still_avg_count measurements.
    const unsigned most = AWB_STILL_AVG_MAX;
    const unsigned want = still_avg_count < 1 ? 1u : still_avg_count > most ? most : still_avg_count;
    // One measurement per pass. The index stops at want, so later frames of the same capture
    // return the same mean until a new capture clears it.
    if (k.still_index < want) g_still_buf[k.still_index++] = balanced;
    if (k.still_index < want) {
      if (still_busy) *still_busy = 1;
      return 0;
    }
    const awb_gain m = still_mean(g_still_buf, want);
    // The video gains take the mean too, so the video path continues from the capture's gains.
    store_video(m);
    store_still(m);
    if (still_busy) *still_busy = 0;
    if (video_busy) *video_busy = 0;
    if (k.still_debug) printk("-----Still_AWB : %d,%d,%d", int(m.r), int(m.g), int(m.b));
    return 0;
  }
  if (still_busy) *still_busy = 2;
  // Drops a partly filled average when the capture ends early.
  k.still_index = 0;
  int32_t s = speed, hold = 0;
  const int32_t d = awb_speed(&awb_state.video, &awb_state.target, &s, &hold);
  // Settled: the gains are left alone and nothing is published.
  if (d < 36 && s > 63) {
    if (video_busy) *video_busy = 0;
    return 0;
  }
  // Within 90 the video counts as done, though the gains keep moving towards the target.
  if (d < 90 && video_busy) *video_busy = 0;
  const uint32_t us = uint32_t(s);
  const awb_gain n = {mix(us, uint32_t(v.g) * t.r / 1024, v.r), v.g, mix(us, uint32_t(v.g) * t.b / 1024, v.b)};
  store_video(n);
  if (k.debug)
    printk("lut_no = %5d, speed = %5d, awb = %5d,%5d,%5d", int(awb_state.lut_no), int(s), int(n.r), int(n.g), int(n.b));
  return 0;
}

}  // extern "C"
