// Exposure programs, gain split and ISO conversions (see ae_program.h).
#include "src/img/aaa/ae_program.h"

#include <string.h>

#include "src/base/printk.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/ae_ev.h"

extern "C" {
// Builds the exposure program, a table whose rows run from the most exposure to the least, and
// converts between its indexes and sensor gain, ISO and time values. ae_build_program clears the
// table, fills the gain split, converts the dB limits and then, by program mode, moves shutter
// alone, gain alone, or both through a builder picked from a Choice table. Builders lay
// constant-shutter plateaus alternately into columns a and b, and ae_program_row merges the two on
// reading. Shutter indexes rise as the shutter gets shorter and gain indexes fall as gain rises, S
// steps to a doubling in both. The time value functions read ae_cur_setup, so it must be filled
// before they are called.
ae_program_t ae_program;
}

namespace {

constexpr int32_t X = AE_GAIN_BASE;

// One stretch of rows with constant shutter in column a or b. Neighbours use different columns, so
// they can overlap without overwriting each other.
struct Plateau {
  bool in_a;
  int32_t shutter;
  int32_t first, end;  // rows [first, end)
};

// The converted gain limits g0..g5 of a dB record.
void convert_limits(const uint16_t* rec, uint16_t S, int32_t* g) {
  int32_t l[AE_DB_LIMITS];
  for (int i = 0; i < AE_DB_LIMITS; ++i) l[i] = rec[i];
  // Non-decreasing in the order 4, 5, 0, 1, 2, 3.
  static const int kOrder[AE_DB_LIMITS] = {4, 5, 0, 1, 2, 3};
  // A limit smaller than its predecessor in this order is raised to it: 30 dB followed by 24 dB
  // becomes 30 and 30. This makes each distance from D at least S rows, so plateaus sharing a
  // column do not collide.
  for (int k = 1; k < AE_DB_LIMITS; ++k) {
    if (l[kOrder[k]] < l[kOrder[k - 1]]) l[kOrder[k]] = l[kOrder[k - 1]];
  }
  // 6 dB correspond to S rows: with S = 128, 36 dB puts the limit 768 rows below X.
  for (int i = 0; i < AE_DB_LIMITS; ++i) g[i] = X - l[i] * S / 6;
}

void fill_plateaus(ae_program_t* p, const Plateau* pl, int count, int32_t base, int32_t rows) {
  for (int i = 0; i < count; ++i) {
    for (int32_t r = pl[i].first < 0 ? 0 : pl[i].first; r < pl[i].end && r < rows; ++r) {
      ae_row& row = pl[i].in_a ? p->a[r] : p->b[r];
      // Shutter plus gain equals base + r, so exposure changes by one index per row even where the
      // shutter jumps.
      const int32_t gain = base + r - pl[i].shutter;
      row.shutter = static_cast<uint16_t>(pl[i].shutter);
      row.gain = static_cast<uint16_t>(gain < 0 ? 0 : gain);
      row.iris = 0;
    }
  }
}

// Extension rows from row `from`: shutter first + k, gain X, k < count.
int32_t fill_extension(ae_program_t* p, bool in_a, int32_t from, int32_t first, int32_t count) {
  int32_t k = 0;
  // A zero or negative count writes nothing, which lets the builders pass a plain difference of
  // shutters. The return value counts the rows really written when the table ends first.
  for (; k < count && from + k < AE_PROGRAM_ROWS; ++k) {
    ae_row& row = in_a ? p->a[from + k] : p->b[from + k];
    row.shutter = static_cast<uint16_t>(first + k);
    row.gain = static_cast<uint16_t>(X);
    row.iris = 0;
  }
  return k;
}

// Rows from the start of the plateau with limit b, at gain g[b], to the start of the next one, S
// shorter and at gain g[a]. Equal limits give S rows; with a limit 6 dB lower for a it is 2 * S.
int32_t D(const int32_t* g, int a, int b, int32_t S) { return g[a] + S - g[b]; }

// The builder and shutter of a code, with the slow rows as plateau
// shutters relative to sh in steps of S (kNone: row 0).
constexpr int kRow0 = 99;
// The four slow fields are multiples of S relative to the shutter picked by sh. For code 50 that
// is 1/50 s, so slow30 = -1 names the plateau at 1/25 s.
struct Choice {
  uint16_t code;
  uint8_t builder;  // 30, 60, 120, 240
  uint8_t sh;       // 0 1/25, 1 1/30, 2 1/50, 3 1/60, 4 1/100, 5 1/120, 6 1/100 + S, 7 1/240
  int8_t slow60, slow30, slow15, slow_min;
};

const Choice kNormal[] = {
    {6, 30, 0, kRow0, kRow0, kRow0, kRow0},
    {1006, 30, 0, kRow0, kRow0, kRow0, kRow0},
    {8, 30, 1, kRow0, kRow0, kRow0, kRow0},
    {13, 30, 0, -1, -1, -1, kRow0},
    {15, 30, 1, -1, -1, -1, kRow0},
    {1013, 30, 0, -1, -1, -1, -1},
    {25, 30, 0, 0, 0, -1, kRow0},
    {30, 30, 1, 0, 0, -1, kRow0},
    {1025, 30, 0, 0, 0, 0, -1},
    {50, 60, 2, 0, -1, -2, kRow0},
    {60, 60, 3, 0, -1, -2, kRow0},
    {1050, 60, 2, 0, 0, -1, -2},
    {100, 120, 4, 0, 0, 0, 0},
    {120, 120, 5, 0, 0, 0, 0},
    {1100, 120, 4, 0, -1, -2, -3},
    {200, 240, 6, 0, 0, 0, 0},
    {240, 240, 7, 0, 0, 0, 0},
};
// From code 25 up, an entry uses the next faster builder and shutter: code 30 moves from 1/30 s to
// 1/60 s. Codes 200 and 240 have no entry, so find_choice returns null for them.
const Choice kShort[] = {
    {6, 30, 0, -1, -1, -1, kRow0},    {13, 30, 0, -1, -1, -1, kRow0},  {1006, 30, 0, -1, -1, -1, kRow0},
    {1013, 30, 0, -1, -1, -1, kRow0}, {8, 30, 1, -1, -1, -1, kRow0},   {15, 30, 1, -1, -1, -1, kRow0},
    {25, 60, 2, -1, -1, -2, kRow0},   {30, 60, 3, -1, -1, -2, kRow0},  {1025, 60, 2, -1, -1, -1, -2},
    {50, 120, 4, -1, -2, -3, kRow0},  {60, 120, 5, -1, -2, -3, kRow0}, {1050, 120, 4, -1, -1, -2, -3},
    {100, 240, 6, -1, -1, -1, -1},    {120, 240, 7, -1, -1, -1, -1},   {1100, 240, 6, -1, -2, -3, -4},
};

int32_t sh_of(const ae_setup* s, uint8_t which) {
  switch (which) {
    case 0: return s->sh25;
    case 1: return s->sh30;
    case 2: return s->sh50;
    case 3: return s->sh60;
    case 4: return s->sh100;
    case 5: return s->sh120;
    case 6: return s->sh100 + s->S;
    default: return s->sh240;
  }
}

const Choice* find_choice(const ae_setup* s, uint16_t code) {
  const bool shrt = s->short_exposure == 1;
  const Choice* t = shrt ? kShort : kNormal;
  const size_t n = shrt ? sizeof kShort / sizeof kShort[0] : sizeof kNormal / sizeof kNormal[0];
  for (size_t i = 0; i < n; ++i)
    if (t[i].code == code) return &t[i];
  return nullptr;
}

// Row 0 is the answer both for kRow0 and for a shutter that the program does not contain.
uint16_t slow_row(const ae_program_t* p, int32_t sh, int8_t rel, uint16_t S) {
  if (rel == kRow0) return 0;
  return ae_program_first_row(p, static_cast<uint16_t>(sh + rel * static_cast<int32_t>(S)));
}

// The converted gain limit of the rate class for the shutter-fixed modes.
int32_t class_limit(const int32_t* g, uint16_t code) {
  // Slower rate classes pick limits later in the order of convert_limits, which allow at least as
  // much gain; codes 50, 60 and 1050 take the default.
  switch (code) {
    case 100:
    case 120:
    case 1100: return g[5];
    case 25:
    case 30:
    case 1025: return g[1];
    case 13:
    case 15:
    case 1013: return g[2];
    case 6:
    case 8:
    case 1006: return g[3];
    case 200:
    case 240: return g[4];
    default: return g[0];
  }
}

uint32_t cap_dgain(uint32_t d, uint32_t cap) { return d > cap ? cap : d; }

}  // namespace

extern "C" {

// Accepts both plain rates and the small codes below; any other value, such as 29, counts as 60.
uint16_t ae_normalise_fps(uint16_t raw) {
  static const uint16_t kRates[] = {7, 12, 15, 20, 24, 25, 30, 50, 60, 100, 120, 180, 200, 240, 300};
  for (uint16_t r : kRates)
    if (raw == r) return r;
  switch (raw) {
    case 0: return 30;
    case 2: return 20;
    case 4: return 7;
    case 5: return 12;
    default: return 60;
  }
}

uint16_t ae_map_frame_rate(uint16_t fps, uint8_t* flicker_mode) {
  uint8_t mode = flicker_mode ? *flicker_mode : 1;
  // Rates from 120 up have no 50 Hz variant here, and a mode other than 2, including 0, counts as
  // 60 Hz. The corrected mode is written back for the caller.
  if (mode != 2 || fps >= 120) mode = 1;
  if (flicker_mode) *flicker_mode = mode;
  const bool hz50 = mode == 2;
  switch (fps) {
    case 6: return hz50 ? 6 : 8;
    case 8: return hz50 ? 1013 : 8;  // the 50 Hz program whose plateaus fit 1/8 s
    case 13: return hz50 ? 13 : 15;
    case 15: return hz50 ? 1025 : 15;
    case 25: return hz50 ? 25 : 30;
    // 1/30 s is not a whole number of 100 Hz flicker periods, so 50 Hz mains takes the program
    // built around 1/50 s.
    case 30: return hz50 ? 1050 : 30;
    case 50: return hz50 ? 50 : 60;
    case 60: return hz50 ? 1100 : 60;
    case 100: return hz50 ? 100 : 120;
    case 120: return 120;
    case 200: return 200;
    case 240: return 240;
    default: return hz50 ? 1100 : 60;
  }
}

uint8_t ae_get_binning_index(const ae_setup* s) {
  // These two camera modes have a gain record of their own, whatever the binning.
  if (s->camera_mode == 11 || s->camera_mode == 12) return 4;
  switch (s->binning) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 2;
    case 7: return 3;
    default: printk("----- sensor status binning info is error!! -----"); return 0;
  }
}

// Gives the lowest shutter index, the longest exposure, for the rate and mains. At 30 fps that is
// sh30 for 60 Hz but sh50 for 50 Hz, because 1/25 s would outlast the frame; short exposure moves
// them to sh60 and sh100.
uint16_t ae_get_shutter_floor(const ae_setup* s) {
  const bool hz50 = s->flicker_mode == 2;
  const bool shrt = s->short_exposure == 1 && s->fps < 120 && s->camera_mode != 11 && s->camera_mode != 12;
  const int32_t S = s->S;
  int32_t v;
  switch (s->fps) {
    case 7: v = shrt ? (hz50 ? s->sh25 : s->sh15) : (hz50 ? s->sh25 - S : s->sh15 - S); break;
    case 15: v = shrt ? (hz50 ? s->sh50 : s->sh30) : (hz50 ? s->sh25 : s->sh15); break;
    case 25: v = shrt ? (hz50 ? s->sh50 : s->sh60) : (hz50 ? s->sh25 : s->sh30); break;
    case 30: v = shrt ? (hz50 ? s->sh100 : s->sh60) : (hz50 ? s->sh50 : s->sh30); break;
    case 50: v = shrt ? (hz50 ? s->sh100 : s->sh120) : (hz50 ? s->sh50 : s->sh60); break;
    case 60: v = shrt ? (hz50 ? s->sh100 + S : s->sh120) : (hz50 ? s->sh100 : s->sh60); break;
    case 100: v = shrt ? (hz50 ? s->sh100 : s->sh120 + S) : (hz50 ? s->sh100 : s->sh120); break;
    case 120: v = s->sh120; break;
    case 200: v = s->sh100 + S; break;
    case 240: v = s->sh240; break;
    default:
      printk("----- sensor status fps info is error!! -----");
      v = hz50 ? s->sh50 : s->sh60;
      break;
  }
  return static_cast<uint16_t>(v);
}

// Tabulates, for each gain index, the sensor AGC value and the digital gain that together produce
// it. Sensor gain is used up first. The table stays zero when the setup is refused.
void ae_build_gain_split(ae_program_t* p, const ae_setup* s) {
  memset(&p->split, 0, sizeof p->split);
  const int32_t S = s->S;
  const int32_t agc_db = s->max_agc_db < 9 || s->max_agc_db > 48 ? 48 : s->max_agc_db;
  const int32_t dg_db = s->max_dgain_db > 24 ? 24 : s->max_dgain_db < 0 ? 0 : s->max_dgain_db;
  // Adding 3 before dividing by 6 rounds to the nearest row. Gain indexes below start lie beyond
  // the AGC limit.
  const int32_t start = X - (agc_db * S + 3) / 6;
  p->still_gain_offset =
      static_cast<int16_t>((dg_db * s->gain_steps + 3) / 6 * (S / (s->gain_steps ? s->gain_steps : 1)));
  if (start >= X || s->gain_steps == 0 || S == 0) {
    printk("----- ae max_agc_db error !! -----");
    return;
  }
  const int32_t rps = S / s->gain_steps;  // gain rows of one AGC step
  const int32_t agc_rows = s->gain_range * rps;
  // Digital gain counts 1024 as x1: a 12 dB limit is 512/256 EV and gives a cap of 4096, x4.
  const uint32_t cap = ev_scale(1024, static_cast<int16_t>(dg_db * 256 / 6), 256);
  for (int32_t g = 0; g < AE_PROGRAM_ROWS; ++g) {
    int32_t r = X - g;  // gain rows above base
    // Indexes above X ask for less than base gain and are treated as base gain.
    if (r < 0) r = 0;
    int32_t agc_steps, extra;
    if (g >= start) {
      // From the sensor: AGC steps while the sensor has them, then digital.
      agc_steps = r <= agc_rows ? r / rps : s->gain_range;
      extra = r <= agc_rows ? 0 : r - agc_rows;
    } else {
      // Below the AGC limit the AGC stays and the digital gain grows.
      const int32_t rs = X - start;
      // AGC freezes at the steps reached at the limit, and each further row adds to the digital
      // part, until cap_dgain stops it.
      agc_steps = rs <= agc_rows ? rs / rps : s->gain_range;
      extra = (rs <= agc_rows ? 0 : rs - agc_rows) + (start - g);
    }
    // The AGC value counts down from gain_base as the gain rises.
    p->split.agc[g] = static_cast<uint8_t>(s->gain_base - agc_steps);
    p->split.dgain[g] =
        static_cast<uint16_t>(cap_dgain(ev_scale(1024, static_cast<int16_t>(extra * 256 / S), 256), cap));
  }
}

// Lays two plateaus slower than sh, one at sh and two faster. Row w is where the sh plateau has
// come down to base gain X; from there the faster plateaus shorten the shutter by S and raise the
// gain to compensate.
int32_t ae_build_program_30(ae_program_t* p, const ae_setup* s, const int32_t* g, int32_t sh) {
  const int32_t S = s->S, H = S / 2;
  const int32_t q0 = X - g[1], q1 = D(g, 1, 2, S), q2 = D(g, 2, 3, S), w = q0 + q1 + q2;
  const int32_t n = w + 2 * S + 1, base = sh - 2 * S + g[3];
  const Plateau pl[] = {{true, sh - 2 * S, 0, q2 + H},
                        {false, sh - S, q2, q1 + q2 + H},
                        {true, sh, q1 + q2, w + 1},
                        {false, sh + S, w - H + 2, w + S + 1},
                        {true, sh + 2 * S, w + H + 1, n}};
  const int32_t top = s->program_top;
  // program_top removes faster plateaus it does not reach. With S = 128 and top = sh + 100 the
  // last one goes, leaving n - 128 rows, and the extension count is negative, so no extension
  // follows.
  const int32_t main = top <= sh + H ? n - 2 * S : top <= sh + (3 * S) / 2 ? n - S : n;
  fill_plateaus(p, pl, 5, base, main);
  return main + fill_extension(p, true, main, sh + 2 * S + 1, top - (sh + 2 * S));
}

// Same scheme as the 30 builder, with three plateaus slower than sh and one faster, which is
// dropped when program_top is at most half a doubling past sh.
int32_t ae_build_program_60(ae_program_t* p, const ae_setup* s, const int32_t* g, int32_t sh) {
  const int32_t S = s->S, H = S / 2;
  const int32_t d0 = X - g[0], d1 = D(g, 0, 1, S), d2 = D(g, 1, 2, S), d3 = D(g, 2, 3, S);
  const int32_t n = d0 + d1 + d2 + d3 + S + 1, base = sh - 3 * S + g[3];
  const Plateau pl[] = {{false, sh - 3 * S, 0, d3 + H},
                        {true, sh - 2 * S, d3, d2 + d3 + H},
                        {false, sh - S, d2 + d3, d1 + d2 + d3 + H},
                        {true, sh, d1 + d2 + d3, n - S},
                        {false, sh + S, n - S - H, n}};
  const int32_t top = s->program_top;
  const int32_t main = top <= sh + H ? n - S : n;
  fill_plateaus(p, pl, 5, base, main);
  return main + fill_extension(p, false, main, sh + S + 1, top - (sh + S));
}

// Here sh is the fastest plateau and ends at gain X. Beyond it the shutter shortens by one index
// per row at base gain until program_top.
int32_t ae_build_program_120(ae_program_t* p, const ae_setup* s, const int32_t* g, int32_t sh) {
  const int32_t S = s->S, H = S / 2;
  const int32_t c5 = D(g, 5, 0, S), c0 = D(g, 0, 1, S), c1 = D(g, 1, 2, S), c2 = D(g, 2, 3, S);
  const int32_t n = X - g[3] + 4 * S + 1, base = sh - 4 * S + g[3];
  const Plateau pl[] = {{true, sh - 4 * S, 0, c2 + H},
                        {false, sh - 3 * S, c2, c1 + c2 + H},
                        {true, sh - 2 * S, c1 + c2, c0 + c1 + c2 + H},
                        {false, sh - S, c0 + c1 + c2, c5 + c0 + c1 + c2 + H},
                        {true, sh, c5 + c0 + c1 + c2, n}};
  fill_plateaus(p, pl, 5, base, n);
  return n + fill_extension(p, true, n, sh + 1, s->program_top - sh);
}

// Adds a fifth slower plateau to the scheme of the 120 builder, and thus uses all six gain limits;
// a to e are the running sums at which the plateaus start.
int32_t ae_build_program_240(ae_program_t* p, const ae_setup* s, const int32_t* g, int32_t sh) {
  const int32_t S = s->S, H = S / 2;
  const int32_t h4 = D(g, 4, 5, S), h5 = D(g, 5, 0, S), h0 = D(g, 0, 1, S), h1 = D(g, 1, 2, S), h2 = D(g, 2, 3, S);
  const int32_t n = X - g[3] + 5 * S + 1, base = sh - 5 * S + g[3];
  const int32_t a = h2, b = h1 + h2, c = h0 + h1 + h2, d = h5 + h0 + h1 + h2, e = h4 + h5 + h0 + h1 + h2;
  const Plateau pl[] = {{false, sh - 5 * S, 0, a + H}, {true, sh - 4 * S, a, b + H}, {false, sh - 3 * S, b, c + H},
                        {true, sh - 2 * S, c, d + H},  {false, sh - S, d, e + H},    {true, sh, e, n}};
  fill_plateaus(p, pl, 6, base, n);
  return n + fill_extension(p, true, n, sh + 1, s->program_top - s->sh240);
}

ae_row ae_program_row(const ae_program_t* p, uint32_t ev) {
  if (p->rows == 0) return ae_row{0, 0, 0};
  if (ev >= p->rows) ev = p->rows - 1u;
  const ae_row& a = p->a[ev];
  const ae_row& b = p->b[ev];
  // The shorter shutter wins, so in an overlap the next plateau takes over at its first row. A
  // column with no plateau at this row holds shutter 0 and loses.
  return a.shutter < b.shutter ? b : a;
}

// 0 can mean a match in row 0 or no match at all.
uint16_t ae_program_first_row(const ae_program_t* p, uint16_t shutter) {
  for (uint32_t r = 0; r < p->rows; ++r)
    if (ae_program_row(p, r).shutter == shutter) return static_cast<uint16_t>(r);
  return 0;
}

uint16_t ae_build_program(ae_program_t* p, const ae_setup* s, uint16_t fps_code) {
  // Both columns must be zero first, as leftovers of an earlier program could win the comparison
  // in ae_program_row.
  memset(p->a, 0, sizeof p->a);
  memset(p->b, 0, sizeof p->b);
  p->rows = 0;
  p->fps_code = fps_code;
  p->lim = ae_limits{};
  ae_build_gain_split(p, s);
  int32_t g[AE_DB_LIMITS];
  convert_limits(s->flicker_mode == 2 ? s->rec50 : s->rec60, s->S, g);
  const uint16_t floor = ae_get_shutter_floor(s);
  int32_t rows = 0;
  const uint8_t mode = s->program_mode;
  if (mode == 2 || mode == 3 || mode == 6) {
    // Gain fixed: the shutter alone moves, from the floor up.
    const int32_t e = static_cast<int32_t>(s->program_top) - floor;
    // Both columns get the same rows, so the merge returns them unchanged. A program_top at or
    // below the floor leaves the program empty.
    fill_extension(p, true, 0, floor, e);
    rows = fill_extension(p, false, 0, floor, e);
  } else if (mode == 0 || mode == 4) {
    // Shutter fixed at the floor: the gain alone moves.
    const int32_t gl = class_limit(g, fps_code);
    // Runs from the gain limit to base gain inclusive, X - gl + 1 rows. The slow rows in lim stay
    // 0 in this mode.
    for (int32_t r = 0; r <= X - gl && r < AE_PROGRAM_ROWS; ++r) {
      p->a[r] = p->b[r] = ae_row{floor, static_cast<uint16_t>(gl + r), 0};
      rows = r + 1;
    }
  } else {
    const Choice* c = find_choice(s, fps_code);
    if (c == nullptr) return 0;  // no program for this code
    const int32_t sh = sh_of(s, c->sh);
    switch (c->builder) {
      case 30: rows = ae_build_program_30(p, s, g, sh); break;
      case 60: rows = ae_build_program_60(p, s, g, sh); break;
      case 120: rows = ae_build_program_120(p, s, g, sh); break;
      default: rows = ae_build_program_240(p, s, g, sh); break;
    }
    // Set before the slow rows are looked up, because ae_program_first_row searches only p->rows
    // rows and would find nothing in an empty program.
    p->rows = static_cast<uint16_t>(rows);
    p->lim.ev_slow60 = slow_row(p, sh, c->slow60, s->S);
    p->lim.ev_slow30 = slow_row(p, sh, c->slow30, s->S);
    p->lim.ev_slow15 = slow_row(p, sh, c->slow15, s->S);
    p->lim.ev_slow_min = slow_row(p, sh, c->slow_min, s->S);
  }
  p->rows = static_cast<uint16_t>(rows);
  // An empty program keeps both maxima at 0, where rows - 1 would wrap to 65535.
  if (rows > 0) {
    p->lim.video_max = p->lim.still_max = static_cast<uint16_t>(rows - 1);
  }
  return p->rows;
}

// Rounds down to the ladder 3, 6, 12, 25, 50 and so on, so 180 becomes 100.
uint32_t ae_round_iso(uint32_t iso) {
  if (iso < 6) return 3;
  if (iso >= 204800) return 204800;
  uint32_t best = 3;
  for (int k = 1; k < AE_ISO_ENTRIES; ++k) {
    const uint32_t v = k >= 3 ? 25u << (k - 3) : 3u << k;  // 3, 6, 12, 25, 50 ...
    if (v <= iso) best = v;
  }
  return best;
}

// Finds the table interval holding g and interpolates in EV, not linearly; G must fall from entry
// to entry. With entries X for ISO 100 and X - 128 for ISO 200, the gain X - 64 gives 200 lowered
// by 128/256 EV, which is 141. A gain at or past the last entry returns 0.
uint32_t ae_table_gain_to_iso(const uint32_t* G, uint32_t g) {
  if (g >= G[0]) return 3;
  if (g <= G[16]) return 0;
  for (int k = 0; k < 16; ++k) {
    if (g > G[k + 1]) {
      const uint32_t base = k >= 2 ? 25u << (k - 2) : 6u << k;  // 6, 12, 25, 50 ...
      const uint32_t span = G[k] - G[k + 1];
      if (span == 0) return base;
      // base * 2^(-(g - G[k+1]) / span), in 1/256 EV.
      const int32_t d = -static_cast<int32_t>((g - G[k + 1]) * 256u / span);
      return ev_scale(base, static_cast<int16_t>(d), 256);
    }
  }
  return 0;
}

// Inverse of ae_table_gain_to_iso, within the rounding of ev_diff: in the same table ISO 141 lies
// 124/256 EV above 100 and gives X - 62, not X - 64. An ISO above the ladder gets the last entry.
uint32_t ae_table_iso_to_gain(const uint32_t* G, uint32_t iso) {
  if (iso <= 3) return G[0];
  for (int k = 0; k < 16; ++k) {
    const uint32_t lo = k >= 3 ? 25u << (k - 3) : 3u << k;
    const uint32_t hi = k + 1 >= 3 ? 25u << (k - 2) : 3u << (k + 1);
    if (iso <= hi) {
      // Inside [lo, hi]: G[k] less the fraction of the doubling.
      const int32_t d = ev_diff(lo, iso, 256);
      return G[k] - (G[k] - G[k + 1]) * static_cast<uint32_t>(d < 0 ? 0 : d) / 256u;
    }
  }
  return G[16];
}

void ae_default_iso_table(uint32_t* table, uint16_t S) {
  // ISO 100 (entry 5) at base gain, one doubling per S rows.
  for (int k = 0; k < AE_ISO_ENTRIES; ++k) table[k] = static_cast<uint32_t>(AE_GAIN_BASE + (5 - k) * S);
}

// The result counts 1024 per doubling with 1/15 s at 4096; one doubling shorter, sh15 + S, gives
// 5120. Very long shutters stop at 0.
uint32_t img_get_tv_value(uint32_t shutter_index) {
  const ae_setup& s = ae_cur_setup;
  if (s.S == 0 || shutter_index > s.shutter_count) {
    printk("--- Error in img_get_tv_value ---");
    return 0;
  }
  const int32_t d = (static_cast<int32_t>(shutter_index) - s.sh15) * 128 / s.S;
  const int32_t tv = (512 + d) * 8;
  return tv < 0 ? 0u : static_cast<uint32_t>(tv);
}

uint32_t img_get_sht_index(uint32_t tv) {
  const ae_setup& s = ae_cur_setup;
  if (s.S == 0) {
    printk("--- Error in img_get_sht_index ---");
    return s.shutter_count;
  }
  // Values up to 4096 all return sh15, so shutters longer than 1/15 s do not survive a round trip.
  // The test also keeps the unsigned subtraction below from wrapping.
  if (tv / 8 <= 512) return s.sh15;
  const uint32_t index = s.sh15 + (tv / 8 - 512) * s.S / 128;
  // A time too short for the sensor's shutter table ends at its last index.
  if (index > s.shutter_count) {
    printk("--- Error in img_get_sht_index ---");
    return s.shutter_count;
  }
  return index;
}

}  // extern "C"
