// Still exposure limits and composition (see still_limits.h).
#include "src/img/aaa/still_limits.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/aaa/ae_ctrl.h"

extern "C" {
// The scene's iris and ISO table with its two flags. Column 0 holds iris values, and the other
// columns hold ISOs chosen by gain mode or motion class.
ae_still_scene_t ae_still_scene;
ae_still_motion_t ae_still_motion;
ae_still_cfg_t ae_still_cfg;
// Working limits that ae_still_limits rebuilds from the current setup. Splitting and composing
// read them without refreshing, so they have to be built first.
ae_still_lim_t ae_still_lim;
}

namespace {

// Table values that stand for the ends of the iris range. iris_step takes them from the current
// setup instead of searching the lens steps.
constexpr int16_t kIrisFullOpen = 0, kIrisSmallest = -1;
// The field of the sensor's shutter information a still without a
// mechanical shutter stops at: the index of 1/200 s.
constexpr unsigned kShortestElectronic = 13;
// Kept as a copy. A null function pointer here makes its share of the motion total count as zero
// input.
ae_still_motion_src g_motion_src;

// ---- Default tables --------------------------------------------------------

int16_t default_iris(unsigned r) { return r < 4 ? kIrisFullOpen : r < 16 ? 360 : kIrisSmallest; }

// Columns 1 and 2 serve gain modes 1 and 2, which use their mode number as the column. Each row is
// filled with the base ISO first and the darkest seven are then overwritten: row 3 ends up with
// 400 in column 1 and 800 in column 2.
void default_scene(ae_still_scene_t* s) {
  static const int16_t kCol1[] = {400, 400, 400, 400, 400, 200, 100};
  static const int16_t kCol2[] = {3200, 3200, 1600, 800, 400, 200, 100};
  for (unsigned r = 0; r < AE_STILL_ROWS; ++r) {
    s->table[r][0] = default_iris(r);
    for (unsigned c = 1; c < AE_STILL_COLS; ++c) s->table[r][c] = static_cast<int16_t>(AE_STILL_ISO_BASE);
    if (r < 7) {
      s->table[r][1] = kCol1[r];
      s->table[r][2] = kCol2[r];
    }
  }
}

// A rising curve: v0 up to `hold`, ramping to v1 over `ramp`, then v1.
adj_curve ramp_curve(int16_t v0, uint16_t hold, uint16_t ramp, int16_t v1) {
  adj_curve c{};
  c.value[0] = v0;
  c.hold[0] = hold;
  c.ramp[0] = ramp;
  for (unsigned i = 1; i < ADJ_CURVE_SEGMENTS; ++i) c.value[i] = v1;
  return c;
}

// The three inputs each map to 0..128. The motion curve, for example, stays at 0 up to 16 and
// reaches 128 at 80. The total curve ends at 512, which is four class steps of 128.
void default_motion(ae_still_motion_t* m) {
  m->motion_start = 0;
  m->motion_end = 128;
  m->motion_curve = ramp_curve(0, 16, 64, 128);
  m->dzoom_start = 0;
  m->dzoom_end = 745;
  m->dzoom_curve = ramp_curve(0, 128, 490, 128);
  m->ozoom_start = 0;
  m->ozoom_end = 2851;
  m->ozoom_curve = ramp_curve(0, 300, 600, 128);
  m->total_start = 0;
  m->total_end = 128;
  m->total_curve = ramp_curve(0, 16, 64, 512);
  m->class_count = 6;
  static const int16_t kSeq[] = {800, 600, 400, 300, 200, 150, 100};
  for (unsigned r = 0; r < AE_STILL_ROWS; ++r) {
    m->motion_table[r][0] = default_iris(r);
    for (unsigned c = 1; c < AE_STILL_COLS; ++c) {
      // Each column to the right repeats the ISO sequence one row later, so the same row gets a
      // higher ISO. Row 4 gives 200 in column 1 (index 4) but 400 in column 3 (index 2). Negative
      // indices use the first entry, 800.
      const int k = static_cast<int>(r) - static_cast<int>(c - 1);
      const unsigned j = k < 0 ? 0u : static_cast<unsigned>(k);
      m->motion_table[r][c] = j < 7 ? kSeq[j] : static_cast<int16_t>(AE_STILL_ISO_BASE);
    }
  }
}

// The loaders take a record of nothing but zeros as not filled in and use the built-in defaults
// instead.
bool all_zero(const uint8_t* p, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// ---- Conversions -----------------------------------------------------------

bool iris_usable() { return ae_cur_setup.iris_double != 0; }

// Returns a step index, not the iris value itself. A failed lens lookup gives step 0.
uint16_t iris_step(int16_t fno) {
  if (fno == kIrisFullOpen) return ae_cur_setup.iris_full_open;
  if (fno == kIrisSmallest) return ae_cur_setup.iris_smallest;
  uint16_t f = 0;
  uint32_t index = 0;
  if (lens_find_nearest_step(static_cast<uint16_t>(fno), &f, &index) != 0) return 0;
  return static_cast<uint16_t>(index);
}

// The luma-index curve at L with the values of column c of table t, as iris
// steps (iris) or gain indices.
int32_t luma_curve_at(uint32_t L, const int16_t (*t)[AE_STILL_COLS], unsigned c, bool iris) {
  // Works on a copy: the holds and ramps of the shared curve stay, while the values are replaced
  // by the converted column. The shared curve itself carries no values.
  adj_curve curve = ae_still_lim.luma_curve;
  for (unsigned r = 0; r < AE_STILL_ROWS; ++r) {
    const int16_t v = t[r][c];
    curve.value[r] = static_cast<int16_t>(iris ? iris_step(v) : ae_iso_to_gain(1, static_cast<uint16_t>(v)));
  }
  // The curve takes a signed 16-bit position. A larger L is held at the maximum, as it would
  // otherwise turn negative and land at the dark end.
  const int16_t x = static_cast<int16_t>(L > 0x7fff ? 0x7fff : L);
  return adj_zoom_curve(x, ae_still_lim.luma_start, ae_still_lim.luma_end, &curve);
}

uint8_t program_mode() { return ae_param.cfg.program_mode; }
// Zero means that no iris is set, and ae_still_iris_mode then follows the scene table.
uint16_t raw_fixed_iris() { return load_le16(img_store.aaa.ae_cfg + 18); }
// 0 and 1 select the two automatic ISO columns; from 2 upwards it is an ISO index for
// ae_iso_index_to_gain.
uint16_t raw_fixed_iso() { return load_le16(img_store.aaa.ae_cfg + 20); }

// Clamps row[k] into [lo, hi]; what was cut off (value - bound).
int32_t clamp_part(int16_t* row, unsigned k, uint16_t lo, uint16_t hi) {
  // The result is signed so that the caller can add it to another part and keep the row's sum.
  // With limits 384..628, a value of 900 becomes 628 and returns 272, while 300 becomes 384 and
  // returns -84.
  const int32_t v = row[k];
  if (v < lo) {
    row[k] = static_cast<int16_t>(lo);
    return v - lo;
  }
  if (v > hi) {
    row[k] = static_cast<int16_t>(hi);
    return v - hi;
  }
  return 0;
}

// Adds the excess to row[k], at least 0, then clamps it (the cut is lost).
void absorb(int16_t* row, unsigned k, int32_t excess, uint16_t lo, uint16_t hi, bool clamp) {
  // This is the last stage of moving exposure between parts. The row's sum survives up to here,
  // and is given up only if the floor at 0 or the final clamp takes effect.
  int32_t v = row[k] + excess;
  if (v < 0) v = 0;
  row[k] = static_cast<int16_t>(v);
  if (clamp) clamp_part(row, k, lo, hi);
}

// Drops the ev in slot 0; the remaining order is shutter, gain, iris.
ae_row to_row(const int16_t* r) {
  return ae_row{static_cast<uint16_t>(r[1]), static_cast<uint16_t>(r[2]), static_cast<uint16_t>(r[3])};
}

// A zero divisor yields no correction, which covers a flash record whose level per EV is 0.
int32_t sdiv(int32_t a, int32_t b) { return b == 0 ? 0 : a / b; }

}  // namespace

extern "C" {

// The structure is copied, so it need not outlive the call, but its functions must stay callable.
// NULL removes the source.
void ae_still_set_motion_src(const ae_still_motion_src* src) { g_motion_src = src ? *src : ae_still_motion_src{}; }

void ae_still_limits_reset(void) {
  ae_still_cfg = ae_still_cfg_t{};
  ae_still_cfg.still_flicker_steps = 4;
  default_scene(&ae_still_scene);
  default_motion(&ae_still_motion);
  // The limits are empty after this, until ae_still_limits runs.
  ae_still_lim = ae_still_lim_t{};
}

// Only the table falls back to defaults when it is all zero. The two flag bytes are taken from the
// entry in either case.
void ae_still_load_scene(const uint8_t* entry) {
  const uint8_t* p = entry + AE_SCENE_STILL_OFF;
  if (all_zero(p, AE_STILL_ROWS * AE_STILL_COLS * 2)) {
    default_scene(&ae_still_scene);
  } else {
    for (unsigned r = 0; r < AE_STILL_ROWS; ++r)
      for (unsigned c = 0; c < AE_STILL_COLS; ++c)
        ae_still_scene.table[r][c] = static_cast<int16_t>(load_le16(p + 2 * (r * AE_STILL_COLS + c)));
  }
  ae_still_scene.long_exposure = entry[646];
  ae_still_scene.motion = entry[647];
}

// An all-zero record restores the whole default set, including the class count, and not just the
// curves.
void ae_still_load_motion(void) {
  const uint8_t* p = img_store.aaa_param + AE_MOTION_OFF;
  ae_still_motion_t& m = ae_still_motion;
  if (all_zero(p, AE_MOTION_SIZE)) {
    default_motion(&m);
    return;
  }
  struct {
    int16_t* start;
    int16_t* end;
    adj_curve* curve;
  } const curves[] = {{&m.motion_start, &m.motion_end, &m.motion_curve},
                      {&m.dzoom_start, &m.dzoom_end, &m.dzoom_curve},
                      {&m.ozoom_start, &m.ozoom_end, &m.ozoom_curve},
                      {&m.total_start, &m.total_end, &m.total_curve}};
  for (unsigned i = 0; i < 4; ++i) {
    // Each curve record is 124 bytes: start, end, then the curve data from byte 4. Four of them
    // end at byte 496, where the class count follows; the table starts at 498, row by row.
    const uint8_t* c = p + 124 * i;
    *curves[i].start = static_cast<int16_t>(load_le16(c));
    *curves[i].end = static_cast<int16_t>(load_le16(c + 2));
    adj_curve_load(curves[i].curve, c + 4, ADJ_CURVE_SEGMENTS);
  }
  m.class_count = p[496];
  for (unsigned r = 0; r < AE_STILL_ROWS; ++r)
    for (unsigned c = 0; c < AE_STILL_COLS; ++c)
      m.motion_table[r][c] = static_cast<int16_t>(load_le16(p + 498 + 2 * (r * AE_STILL_COLS + c)));
}

void ae_build_gain_curve(uint8_t still) {
  // The camera's exposure points, the same for the video and the still
  // gain: one EV apart, row 7 at 1/30 s and the base gain, so that the
  // table's ISO rises above the base gain once the still would need a
  // longer shutter than 1/15 s at base gain.
  (void)still;
  uint16_t g[AE_STILL_REACHABLE_ROWS];
  const int32_t S = ae_cur_setup.S ? ae_cur_setup.S : 128;
  // The row parts are logarithmic indices with S steps per EV, so they add up. The reference is
  // the sum of the 1/30 s shutter and the base gain with an iris part of 0.
  const int32_t ref = static_cast<int32_t>(ae_cur_setup.sh30) + AE_GAIN_BASE;
  for (unsigned k = 0; k < AE_STILL_REACHABLE_ROWS; ++k) {
    const int32_t v = ref + (static_cast<int32_t>(k) - 7) * S;
    g[k] = static_cast<uint16_t>(v < 0 ? 0 : v);
  }
  ae_still_lim_t& l = ae_still_lim;
  l.luma_curve = adj_curve{};
  // Starting 14 steps early puts each exposure point in the middle of its 28-step flat.
  l.luma_start = static_cast<int16_t>(g[0] - 14);
  l.luma_end = static_cast<int16_t>(g[AE_STILL_REACHABLE_ROWS - 1]);
  for (unsigned k = 0; k + 1 < AE_STILL_REACHABLE_ROWS; ++k) {
    const int32_t d = static_cast<int32_t>(g[k + 1]) - g[k];
    uint16_t hold = 0, ramp = 0;
    // With points 128 apart, the curve holds for 28 steps and ramps for 100, so the next flat
    // begins 14 steps before the next point. Points closer than 28, as happens when low ones are
    // held at 0, share the distance: 20 apart gives hold 10 and ramp 10.
    if (d >= 28) {
      hold = 28;
      ramp = static_cast<uint16_t>(d - 28);
    } else if (d >= 0) {
      hold = static_cast<uint16_t>(d / 2);
      ramp = static_cast<uint16_t>(d - hold);
    }
    l.luma_curve.hold[k] = hold;
    l.luma_curve.ramp[k] = ramp;
  }
  l.luma_curve.hold[AE_STILL_REACHABLE_ROWS - 1] = 1024;
}

// Only the 14 bytes of the seven fields from byte 6 decide whether the built-in values are used. A
// record with a single non-zero field is taken as it is, zeros included.
ae_limits_rec_t ae_still_limits_record(void) {
  const uint8_t* p = img_store.aaa_param + AAA_OFF_AE_LIMITS;
  if (all_zero(p + 6, 14)) return ae_limits_rec_t{0, 512, 384, 628, 628, 1920, 756};
  return ae_limits_rec_t{load_le16(p + 6),  load_le16(p + 8),  load_le16(p + 10), load_le16(p + 12),
                         load_le16(p + 14), load_le16(p + 16), load_le16(p + 18)};
}

// Indices are held to 2..18 and double the ISO at each step. The lowest three are 3, 6 and 12,
// because they cannot be got by whole doublings below 25; index 5 is 25, index 7 is 100 and index
// 18 is 204800.
uint16_t ae_iso_index_to_gain(uint8_t still, uint32_t i) {
  if (i < 2) i = 2;
  if (i > 18) i = 18;
  const uint32_t k = i - 2;
  const uint32_t iso = k >= 3 ? 25u << (k - 3) : 3u << k;
  return static_cast<uint16_t>(ae_table_iso_to_gain(still ? ae_param.iso_still : ae_param.iso_video, iso));
}

// Only iso_b is rounded before the comparison. A negative difference is reported as 0, so the
// result shows a gap in one direction only.
uint32_t ae_iso_gap(uint32_t iso_a, uint32_t iso_b) {
  const int32_t d = ae_iso_to_agc_ev(1, iso_a) - ae_iso_to_agc_ev(1, ae_round_iso(iso_b));
  return d > 0 ? static_cast<uint32_t>(d) : 0u;
}

// 0 leaves the iris at step 0, 1 follows the scene table, 3 is a set iris and 4 follows the motion
// table. The tests are in order of precedence: still motion wins over a set iris, and a lens
// without iris control wins over both.
uint8_t ae_still_iris_mode(void) {
  const uint8_t pm = program_mode();
  if (ae_cur_setup.iris_range == 0 || !iris_usable() || pm == 0 || pm == 3 || pm == 8) return 0;
  if (ae_still_cfg.still_motion == 1) return 4;
  return raw_fixed_iris() == 0 ? 1 : 3;
}

// 0 is base gain, 1 and 2 are scene table columns, 3 is a set ISO and 4 is the motion table.
// Unlike the iris mode, this also honours the scene's own motion flag, so motion gain can be
// paired with the scene table's iris.
uint8_t ae_still_gain_mode(void) {
  const uint8_t pm = program_mode();
  if (pm == 2 || pm == 3 || pm == 6 || pm == 7) return 0;
  if (ae_still_cfg.still_motion == 1 || ae_still_scene.motion == 1) return 4;
  const uint16_t iso = raw_fixed_iso();
  return iso == 0 ? 1 : iso == 1 ? 2 : 3;
}

// 0 takes the shutter from the AE state, 1 is automatic, 2 allows long exposures and 3 is a set
// shutter, which wins over long exposure. The flash case, 5, is added by ae_still_shutter_limits.
uint8_t ae_still_shutter_mode(void) {
  const uint8_t pm = program_mode();
  if (pm == 0 || pm == 4 || pm == 7) return 0;
  if (ae_param.cfg.fixed_shutter != 0) return 3;
  if (ae_still_scene.long_exposure == 1 || ae_still_cfg.still_long_exposure == 1) return 2;
  return 1;
}

// The limits come from the first and the last reachable row, so the table is expected to run from
// the widest iris to the smallest.
void ae_still_iris_limits(void) {
  ae_still_lim_t& l = ae_still_lim;
  switch (ae_still_iris_mode()) {
    case 3: {
      uint16_t f = 0;
      uint32_t index = 0;
      if (lens_find_nearest_step(ae_param.cfg.fixed_iris, &f, &index) != 0) index = 0;
      l.still_iris_lo = l.still_iris_hi = static_cast<uint16_t>(index);
      break;
    }
    case 1:
      l.still_iris_lo = iris_step(ae_still_scene.table[0][0]);
      l.still_iris_hi = iris_step(ae_still_scene.table[AE_STILL_REACHABLE_ROWS - 1][0]);
      break;
    case 4:
      l.still_iris_lo = iris_step(ae_still_motion.motion_table[0][0]);
      l.still_iris_hi = iris_step(ae_still_motion.motion_table[AE_STILL_REACHABLE_ROWS - 1][0]);
      break;
    default: l.still_iris_lo = l.still_iris_hi = 0; break;
  }
}

// A gain index falls as the ISO rises, so the low limit is the highest ISO, taken from row 0, and
// the high limit is the lowest ISO, taken from the last reachable row.
void ae_still_gain_limits(void) {
  ae_still_lim_t& l = ae_still_lim;
  const unsigned last = AE_STILL_REACHABLE_ROWS - 1;
  auto gain = [](int16_t iso) { return ae_iso_to_gain(1, static_cast<uint16_t>(iso)); };
  switch (ae_still_gain_mode()) {
    case 3: l.still_gain_lo = l.still_gain_hi = ae_iso_index_to_gain(1, raw_fixed_iso()); break;
    case 1:
    case 2: {
      const unsigned c = ae_still_gain_mode();
      l.still_gain_lo = gain(ae_still_scene.table[0][c]);
      l.still_gain_hi = gain(ae_still_scene.table[last][c]);
      break;
    }
    case 4: {
      const uint8_t cc = ae_still_motion.class_count;
      // The low limit comes from the column of the last motion class, which has the highest ISOs
      // in the default table. A class count outside the table's width uses column 1.
      const unsigned c = cc >= 1 && cc <= AE_STILL_COLS ? cc - 1u : 1u;
      l.still_gain_lo = gain(ae_still_motion.motion_table[0][c]);
      l.still_gain_hi = gain(ae_still_motion.motion_table[last][1]);
      break;
    }
    default: l.still_gain_lo = l.still_gain_hi = AE_GAIN_BASE; break;
  }
  // Never less gain than the base gain.
  if (l.still_gain_lo > AE_GAIN_BASE) l.still_gain_lo = AE_GAIN_BASE;
  if (l.still_gain_hi > AE_GAIN_BASE) l.still_gain_hi = AE_GAIN_BASE;
}

// A larger shutter index is a shorter time, so lo is the longest exposure and hi the shortest. The
// flash replaces the shutter mode altogether, even a set shutter.
void ae_still_shutter_limits(uint8_t flash) {
  ae_still_lim_t& l = ae_still_lim;
  const ae_limits_rec_t r = ae_still_limits_record();
  const uint8_t mode = flash ? 5 : ae_still_shutter_mode();
  switch (mode) {
    case 0: l.still_shutter_lo = l.still_shutter_hi = ae_state.shutter_floor; break;
    case 2:
      l.still_shutter_lo = r.shutter_lo_long;
      l.still_shutter_hi = r.still_shutter_max;
      break;
    case 3: l.still_shutter_lo = l.still_shutter_hi = static_cast<uint16_t>(ae_param.cfg.fixed_shutter); break;
    case 5:
      l.still_shutter_lo = ae_still_cfg.flash_shutter_sel == 1 ? r.flash_shutter_lo_alt : r.flash_shutter_lo;
      l.still_shutter_hi = r.flash_shutter_max;
      break;
    default:
      l.still_shutter_lo = r.shutter_lo_auto;
      l.still_shutter_hi = r.still_shutter_max;
      break;
  }
}

// Run this before splitting or composing a row, and again after a change of setup, mode or scene.
// ae_still_shutter_cap has to come afterwards, because the shutter limits are written afresh here.
void ae_still_limits(uint8_t flash) {
  ae_build_gain_curve(1);
  ae_still_iris_limits();
  ae_still_gain_limits();
  ae_still_shutter_limits(flash);
}

uint16_t ae_still_iris_curve(uint8_t mode, uint32_t L) {
  switch (mode) {
    case 0: return 0;
    case 3: return ae_still_lim.still_iris_hi;
    case 1:
    case 2: return static_cast<uint16_t>(luma_curve_at(L, ae_still_scene.table, 0, true));
    case 4: return static_cast<uint16_t>(luma_curve_at(L, ae_still_motion.motion_table, 0, true));
    default: return 0;
  }
}

uint16_t ae_still_gain_limit(uint8_t mode, uint32_t L) {
  // In the fixed modes both gain limits are equal, so the high one is the gain itself.
  if (mode == 0 || mode == 3) return ae_still_lim.still_gain_hi;
  if (mode == 1 || mode == 2) return static_cast<uint16_t>(luma_curve_at(L, ae_still_scene.table, mode, false));
  // Motion mode: the camera's motion and zoom choose the ISO class.
  const ae_still_motion_t& mo = ae_still_motion;
  int32_t mx = 0, my = 0, m = 0;
  int16_t x = 0, y = 0;
  uint16_t sx = 0, sy = 0;
  // Without a source, on a failed read or with a zero scale, the motion stays 0; the scale test
  // also prevents a division by zero.
  if (g_motion_src.eis_state != nullptr && g_motion_src.eis_state(&x, &y, &sx, &sy) == 0 && sx != 0 && sy != 0) {
    // Each axis is scaled so that 128 is full scale, and the two magnitudes are averaged. x 50 of
    // 200 gives 32, y -25 of 100 gives -32, and the mean is 32.
    mx = x * 128 / sx;
    my = y * 128 / sy;
    m = ((mx < 0 ? -mx : mx) + (my < 0 ? -my : my)) / 2;
  }
  const int32_t dz = g_motion_src.dzoom_step ? g_motion_src.dzoom_step() : 0;
  const int32_t oz = g_motion_src.zoom_point ? g_motion_src.zoom_point() : 0;
  const int32_t mv = adj_zoom_curve(static_cast<int16_t>(m), mo.motion_start, mo.motion_end, &mo.motion_curve);
  const int32_t dv = adj_zoom_curve(static_cast<int16_t>(dz), mo.dzoom_start, mo.dzoom_end, &mo.dzoom_curve);
  const int32_t ov = adj_zoom_curve(static_cast<int16_t>(oz), mo.ozoom_start, mo.ozoom_end, &mo.ozoom_curve);
  const int32_t t = adj_zoom_curve(static_cast<int16_t>(dv + ov + mv), mo.total_start, mo.total_end, &mo.total_curve);
  // Each 128 of the total is one class. A total of 200 gives k = 1, so the gain is interpolated at
  // 200 between column 2 (at 128) and column 3 (at 256). Columns stop at the last class: with six
  // classes a total of 512 uses column 5 for both ends.
  const int32_t k = t / 128;
  const int32_t last = mo.class_count >= 1 ? mo.class_count - 1 : 0;
  const unsigned c0 = static_cast<unsigned>(k + 1 < last ? k + 1 : last);
  const unsigned c1 = static_cast<unsigned>(k + 2 < last ? k + 2 : last);
  const int32_t g0 = luma_curve_at(L, mo.motion_table, c0, false);
  const int32_t g1 = luma_curve_at(L, mo.motion_table, c1, false);
  if (ae_still_cfg.debug_still == 1) {
    printk("\n  motion total_steps : %5d,%5d,%5d", static_cast<int>(mx), static_cast<int>(my), static_cast<int>(m));
    printk("  dzoom steps : %5d", static_cast<int>(dz));
    printk("  Ozoom steps : %5d\n", static_cast<int>(oz));
  }
  return static_cast<uint16_t>(adj_interp(t, 128 * k, 128 * (k + 1), g0, g1));
}

// The ev in slot 0 is left out. This sum is what moving exposure between the parts preserves.
int32_t ae_row_sum(const int16_t* row) { return row[1] + row[2] + row[3]; }

// 0 tells the caller that the shutter is not fixed. In modes 0 and 3 both limits are equal, so the
// high one is the value.
uint16_t ae_still_fixed_shutter_value(uint8_t shutter_mode) {
  return shutter_mode == 0 || shutter_mode == 3 ? ae_still_lim.still_shutter_hi : 0;
}

int32_t ae_still_clamp_iris(int16_t* row, int32_t excess) {
  const ae_still_lim_t& l = ae_still_lim;
  // A lens without a usable iris keeps the row's iris as it stands.
  if (!iris_usable() || (row[3] >= l.still_iris_lo && row[3] <= l.still_iris_hi)) return excess;
  return clamp_part(row, 3, l.still_iris_lo, l.still_iris_hi);
}

// The priority names the part that takes up what the other two lose: 1 the gain, 2 the iris,
// otherwise the shutter. With priority 0, a gain 60 above its limit is cut and the shutter index
// grows by 60. The absorbing part is handled last, so that it receives both cuts.
void ae_still_apply_limits(uint8_t priority, int16_t* row) {
  const ae_still_lim_t& l = ae_still_lim;
  int32_t e = 0;
  if (priority == 1) {
    e = ae_still_clamp_iris(row, 0);
    e += clamp_part(row, 1, l.still_shutter_lo, l.still_shutter_hi);
    absorb(row, 2, e, l.still_gain_lo, l.still_gain_hi, true);
  } else if (priority == 2) {
    e = clamp_part(row, 2, l.still_gain_lo, l.still_gain_hi);
    e += clamp_part(row, 1, l.still_shutter_lo, l.still_shutter_hi);
    absorb(row, 3, e, l.still_iris_lo, l.still_iris_hi, iris_usable());
  } else {
    e = ae_still_clamp_iris(row, 0);
    e += clamp_part(row, 2, l.still_gain_lo, l.still_gain_hi);
    absorb(row, 1, e, l.still_shutter_lo, l.still_shutter_hi, true);
  }
}

void ae_still_flicker_snap(int16_t* row) {
  int32_t n = ae_still_cfg.still_flicker_steps;
  if (n <= 0) return;  // off (a negative count too)
  if (n > 4) n = 4;
  const int32_t S = ae_cur_setup.S;
  const int32_t P = ae_state.flicker_mode == 2 ? ae_cur_setup.sh100 : ae_cur_setup.sh120;
  // Upper edge of the range that snaps to k EV below P. The edges lie halfway between neighbouring
  // flicker-free times, except that the first range ends at P itself: a shutter shorter than that
  // is left alone.
  auto b = [&](int32_t k) { return k == 0 ? P : P - (2 * k - 1) * S / 2; };
  // The longest flicker-free time is also used up to a quarter EV beyond it. Longer exposures are
  // not snapped.
  const int32_t b_last = P - (4 * n + 1) * S / 4;
  const int32_t s = row[1];
  int32_t t = s;
  if (b(1) <= s && s <= b(0)) {
    t = P;
  } else if (b_last <= s && s <= b(n)) {
    t = P - n * S;
  } else {
    for (int32_t k = 1; k < n; ++k) {
      // With S = 128, P = 700 and a shutter of 600, the range for k = 1 is 508..636, so the
      // shutter becomes 572.
      if (b(k + 1) <= s && s <= b(k)) {
        t = P - k * S;
        break;
      }
    }
  }
  // The gain takes the opposite change to keep the exposure: moving the shutter from 600 to 572
  // raises the gain index by 28.
  uint16_t gain = static_cast<uint16_t>(row[2] - (t - s));
  // An index above the base would be less than the base gain, so whole EVs go back to the shutter,
  // which stays on an EV step from P. The test of S keeps the loop from running forever when the
  // setup is empty.
  while (gain > AE_GAIN_BASE && S > 0) {
    gain = static_cast<uint16_t>(gain - S);
    t += S;
  }
  row[1] = static_cast<int16_t>(t);
  row[2] = static_cast<int16_t>(gain);
}

// Divides L into shutter, gain and iris so that they add up to it as far as the limits allow. Slot
// 0 of the row is not written. The parts that are fixed or follow a curve are set first, and the
// remaining one gets the rest.
void ae_still_split(uint32_t L, int16_t* row) {
  const uint8_t i = ae_still_iris_mode(), g = ae_still_gain_mode(), s = ae_still_shutter_mode();
  auto fixed = [](uint8_t m) { return m == 0 || m == 3; };
  auto at_least_1 = [](int32_t v) { return static_cast<int16_t>(v < 1 ? 1 : v); };
  const int32_t l = static_cast<int32_t>(L);
  if (fixed(s)) {
    row[1] = static_cast<int16_t>(ae_still_lim.still_shutter_hi);
    // With all three parts fixed nothing is left to follow L, and the row's sum may differ from
    // it.
    if (fixed(g) && fixed(i)) {
      row[3] = static_cast<int16_t>(ae_still_iris_curve(i, L));
      row[2] = static_cast<int16_t>(ae_still_gain_limit(g, L));
    } else if (!fixed(g)) {
      row[3] = static_cast<int16_t>(ae_still_iris_curve(i, L));
      row[2] = at_least_1(l - row[1] - row[3]);
      ae_still_apply_limits(1, row);
    } else {
      row[2] = static_cast<int16_t>(ae_still_gain_limit(g, L));
      // Only the iris is free here, so it takes the remainder and also absorbs the cuts.
      row[3] = at_least_1(l - row[1] - row[2]);
      ae_still_apply_limits(2, row);
    }
    return;
  }
  row[3] = static_cast<int16_t>(ae_still_iris_curve(i, L));
  row[2] = static_cast<int16_t>(ae_still_gain_limit(g, L));
  // For L = 1500 with iris 200 and gain 640, the shutter gets 660.
  row[1] = at_least_1(l - row[3] - row[2]);
  // The snap comes before the limits, which have the last word and may move the shutter off a
  // flicker-free time again.
  ae_still_flicker_snap(row);
  ae_still_apply_limits(0, row);
}

int ae_still_compose(uint32_t L, int16_t* row, ae_info* info, uint32_t max) {
  const ae_still_lim_t& l = ae_still_lim;
  ae_still_split(L, row);
  // The ISO is taken before the dark correction below, so the record reports the ISO of the split
  // and not the corrected gain.
  const uint32_t iso = ae_gain_to_iso(1, static_cast<uint16_t>(row[2]));
  // Rounds down to steps of 4 above 4, with 16 as the top: max 13 gives 8, max 19 gives 12 and max
  // 20 gives 16.
  const uint16_t h = max > 19 ? 16 : max < 5 ? 0 : static_cast<uint16_t>(4 * ((max - 4) / 4));
  adj_set_highlight(1, h);
  const ae_limits_rec_t r = ae_still_limits_record();
  const int32_t dark = r.dark_luma;
  // Applies only when the brightest value is under the dark threshold and the shutter is already
  // at its longest, where more gain would merely lift a black picture.
  if (dark > 3 && static_cast<uint32_t>(dark) > max && row[1] <= l.still_shutter_lo) {
    const int32_t two_thirds = 2 * dark / 3;
    // The weight moves the gain towards its lowest permitted ISO. With a threshold of 30, a
    // maximum of 15 gives 15/20 of the way, and 10 or less gives the whole way.
    const int32_t w = static_cast<uint32_t>(dark / 3) >= max ? two_thirds : dark - static_cast<int32_t>(max);
    row[2] = static_cast<int16_t>(row[2] + sdiv((l.still_gain_hi - row[2]) * w, two_thirds));
  }
  const ae_row ar = to_row(row);
  ae_split_exposure(1, &ar, info);
  info->iso = static_cast<uint16_t>(iso);
  info->flash = 0;
  return 0;
}

void ae_strobe_compose(uint16_t level, const int16_t* row_in, ae_info* info, uint32_t, uint32_t L,
                       const ae_flash_timing_t* ft) {
  const ae_still_lim_t& l = ae_still_lim;
  int16_t row[4];
  // The limits are applied to a copy, so the caller's row keeps its values.
  memcpy(row, row_in, sizeof row);
  const int32_t S = ae_cur_setup.S ? ae_cur_setup.S : 128;
  // At most one frame of exposure: the rest moves into gain.
  ae_clamp_frame_shutter(row);
  const int32_t per_ev = ft->level_per_ev;
  int32_t a = 0;
  const uint16_t iris = ae_still_iris_curve(ae_still_iris_mode(), L);
  // The flash level acts as a further part of the exposure sum: what the iris, gain and shutter
  // give up is converted at level_per_ev per EV and added to it. With 10 levels per EV and S =
  // 128, an iris 256 steps lower adds 20.
  a += (row[3] - iris) * per_ev / S;
  row[3] = static_cast<int16_t>(iris);
  const uint16_t gain = ae_still_gain_limit(ae_still_gain_mode(), L);
  a += (row[2] - gain) * per_ev / S;
  row[2] = static_cast<int16_t>(gain);
  if (row[1] > l.still_shutter_hi) {
    a += (row[1] - l.still_shutter_hi) * per_ev / S;
    row[1] = static_cast<int16_t>(l.still_shutter_hi);
  } else if (row[1] < l.still_shutter_lo) {
    a += (row[1] - l.still_shutter_lo) * per_ev / S;
    row[1] = static_cast<int16_t>(l.still_shutter_lo);
  }
  int32_t lv = level + a;
  // What the flash cannot deliver goes back into the shutter: 5 levels too many at 10 per EV
  // become 64 steps when S is 128.
  if (lv > ft->level_max) {
    row[1] = static_cast<int16_t>(row[1] + sdiv((lv - ft->level_max) * S, per_ev));
    lv = ft->level_max;
  } else if (lv < ft->level_min) {
    row[1] = static_cast<int16_t>(row[1] + sdiv((lv - ft->level_min) * S, per_ev));
    lv = ft->level_min;
  }
  // This cut is lost. It keeps the returned excess from pushing the shutter outside its limits
  // before the gain and iris are checked.
  clamp_part(row, 1, l.still_shutter_lo, l.still_shutter_hi);
  ae_still_apply_limits(0, row);
  const uint32_t iso = ae_gain_to_iso(1, static_cast<uint16_t>(row[2]));
  const ae_row ar = to_row(row);
  ae_split_exposure(1, &ar, info);
  info->flash = static_cast<uint16_t>(lv);
  info->iso = static_cast<uint16_t>(iso);
}

int ae_preflash_frame_shutter(int16_t* row, ae_info* info) {
  const ae_setup& s = ae_cur_setup;
  // Frame rates other than 25, 50 and 60 use the 1/30 s shutter.
  const int32_t F = s.fps == 25 ? s.sh25 : s.fps == 50 ? s.sh50 : s.fps == 60 ? s.sh60 : s.sh30;
  const int32_t d = row[1] - F;
  // A shutter up to two EV shorter than the frame is lengthened to the full frame, and the gain is
  // lowered to match; shorter ones stay as they are.
  if (d > 0 && d <= 2 * static_cast<int32_t>(s.S)) {
    row[1] = static_cast<int16_t>(F);
    // The gain stops at the base gain. If the shutter moves by 200 but only 150 steps are left,
    // the exposure ends up 50 steps brighter.
    const int32_t room = AE_GAIN_BASE - row[2];
    row[2] = static_cast<int16_t>(row[2] + (d < room ? d : room));
  }
  const ae_row ar = to_row(row);
  ae_split_exposure(0, &ar, info);
  return 0;
}

void ae_still_shutter_cap(void) {
  LENS_INFO li{};
  // If the lens information cannot be read, the cap is applied as for a lens without a mechanical
  // shutter.
  if (lens_get_info(&li) == 0 && (li.capability & (1u << 2)) != 0) return;  // a mechanical shutter
  sensor_shutter_info sh{};
  if (sensor_get_shutter_info(&sh) != 0) return;
  const uint16_t cap = sh.w[kShortestElectronic];
  ae_still_lim_t& l = ae_still_lim;
  // Both limits are lowered, so a fixed shutter keeps them equal and lo does not end up above hi
  // through the cap.
  if (l.still_shutter_hi > cap) l.still_shutter_hi = cap;
  if (l.still_shutter_lo > cap) l.still_shutter_lo = cap;
}

// Puts a given shutter into a finished row and lets the gain make up the difference: going from
// 600 to 700 lowers the gain index by 100. Only the shortest-time limit is applied; the
// longest-time limit and the gain limits are not.
void ae_still_fixed_shutter(int32_t shutter, int16_t* row) {
  const int32_t hi = ae_still_lim.still_shutter_hi;
  const int32_t sh = shutter < hi ? shutter : hi;
  row[2] = static_cast<int16_t>(row[2] - (sh - row[1]));
  row[1] = static_cast<int16_t>(sh);
  printk("---- Setting mode : Fixed Shutter");
}

}  // extern "C"
