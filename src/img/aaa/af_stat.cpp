// Focus statistics reduction and sample ring (see the header).
#include "src/img/aaa/af_stat.h"

#include <string.h>

#include <initializer_list>

#include "src/base/printk.h"

namespace {

// Start value of the running minima in af_ring_reset. track replaces it with the first sample
// below it, and until then the extreme's slot and position read 0.
constexpr uint32_t kMinStart = 99999999u;

// The bytes are assembled low byte first, so the statistics copies need no alignment and the
// host's byte order does not matter.
uint16_t rd16(const uint8_t* p, unsigned off) { return static_cast<uint16_t>(p[off] | p[off + 1] << 8); }
uint32_t rd32(const uint8_t* p, unsigned off) {
  // The top byte is widened to unsigned before its shift, since a value of 128 or more shifted by
  // 24 would not fit a signed int.
  return static_cast<uint32_t>(p[off] | p[off + 1] << 8 | p[off + 2] << 16) | static_cast<uint32_t>(p[off + 3]) << 24;
}
uint32_t absdiff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// A focus tile's brightness: its luma sum, scaled by the buffer's shift,
// per pixel of the tile.
uint32_t tile_brightness(uint32_t y, uint32_t shift, uint32_t tw, uint32_t th) {
  // The 64-bit product keeps the shifted 16-bit sum from overflowing, and the + 1 covers a zero
  // tile size. With y 1000, shift 4 and a 32 by 10 tile: 16000 / 321 = 49.
  return static_cast<uint32_t>((uint64_t(y) << shift) / (uint64_t(tw) * th + 1));
}
uint32_t min32(uint32_t a, uint32_t b) { return a < b ? a : b; }
// Clamps instead of wrapping, so an oversized energy still compares as large rather than as a
// small remainder.
uint32_t sat32(uint64_t v) { return v > 0xffffffffull ? 0xffffffffu : static_cast<uint32_t>(v); }
uint32_t at_least1(uint32_t v) { return v ? v : 1u; }

// The search step in focus units (at least 1).
uint32_t step_units() {
  // A zero focus unit counts as 1, and the step's sign is dropped. A step of 24 with a unit of 4
  // gives 6; a step smaller than the unit gives 1, which lets callers divide by the result.
  const int32_t unit = af_lens.focus_unit ? af_lens.focus_unit : 1;
  const int32_t s = af_search.step < 0 ? -af_search.step : af_search.step;
  const int32_t u = s / unit;
  return u < 1 ? 1u : static_cast<uint32_t>(u);
}

// Sums of one tile group.
struct Group {
  uint32_t n;
  // The sums are 64 bits wide because the square of a single 16-bit tile value can nearly fill 32
  // bits, and a group adds up many of them.
  uint64_t bt, ma, mb, y;
  int64_t contrast;
  int32_t contrast_max;
  uint64_t ea, eb, eg, eh;
  uint64_t ymot, amot, bmot;
  uint32_t a_max, b_max;
  uint64_t h_sum;
  int32_t c[AF_TILES];
  uint32_t nc;
};

// Takes two versions of the tile values: the scaled ones feed the means and energies, the raw ones
// feed the motion sums, the tile peaks and h_sum. It reads the previous frame's values from
// af_stat, so the caller must overwrite those for tile i after its last add_tile call for that
// tile.
void add_tile(Group& g, uint32_t bt, uint32_t a, uint32_t b, uint32_t g2, uint32_t h2, uint32_t y, int32_t c,
              unsigned i, uint32_t raw_a, uint32_t raw_b, uint32_t raw_h) {
  // The first tile sets the maximum whatever its sign. Starting from the zeroed field instead
  // would report 0 for a group whose contrasts are all negative.
  if (g.n == 0 || c > g.contrast_max) g.contrast_max = c;
  ++g.n;
  g.bt += bt;
  g.contrast += c;
  g.c[g.nc++] = c;
  g.ma += a;
  g.mb += b;
  g.y += y;
  // Squaring favours detail concentrated in few tiles: values 100 and 0 add up to 10000, while 50
  // and 50 add up to 5000, although their means are equal.
  g.ea += uint64_t(a) * a;
  g.eb += uint64_t(b) * b;
  g.eg += uint64_t(g2) * g2;
  g.eh += uint64_t(h2) * h2;
  g.ymot += absdiff(y, af_stat.y_prev[i]);
  g.amot += absdiff(raw_a, af_stat.a_prev[i]);
  g.bmot += absdiff(raw_b, af_stat.b_prev[i]);
  if (raw_a > g.a_max) g.a_max = raw_a;
  if (raw_b > g.b_max) g.b_max = raw_b;
  g.h_sum += raw_h;
}

struct GroupResult {
  int32_t mean_c, max_c, ratio;
  uint32_t bt, ma, mb, ea, eb, ea_raw;
  int32_t k;
};

// Turns a group's sums into per-tile values. An empty group divides by 1 and yields zeros for its
// means and energies. The energies are shifted right before the division, and the shifts differ
// for the two groups.
GroupResult finish(const Group& g, uint8_t sa, uint8_t sb, bool centre) {
  GroupResult r{};
  const uint32_t n = at_least1(g.n);
  r.mean_c = static_cast<int32_t>(g.contrast / static_cast<int64_t>(n));
  r.max_c = g.n ? g.contrast_max : 0;
  r.ratio = static_cast<int32_t>(int64_t(r.mean_c) * 100 / (int64_t(r.max_c) + 1));
  r.bt = static_cast<uint32_t>(g.bt / (16ull * n));
  r.ma = static_cast<uint32_t>(g.ma / n);
  r.mb = static_cast<uint32_t>(g.mb / n);
  r.ea = sat32((g.ea >> sa) / n);
  r.eb = sat32((g.eb >> sb) / n);
  // The full energy sum, neither shifted nor divided by the tile count, so it grows with the size
  // of the group.
  r.ea_raw = sat32(g.ea);
  const int64_t ma = r.ma, mb = r.mb;
  // The two groups use opposite signs, and the centre adds an offset of 60. With ma 100 and mb 40
  // the quotient is 60 * 40 / 101 = 23, so the centre gives 37 and the whole group -23.
  r.k = centre ? static_cast<int32_t>(60 - (ma - mb) * mb / (ma + 1)) : static_cast<int32_t>((mb - ma) * mb / (ma + 1));
  return r;
}

// Must run once a frame: a second call on the same statistics would make both histograms equal,
// and the histogram change in af_ring_metrics would read 0.
void copy_hist(const uint8_t* secondary) {
  memcpy(af_stat.hist_prev, af_stat.hist, sizeof af_stat.hist);
  for (unsigned i = 0; i < AF_HIST_BINS; ++i) af_stat.hist[i] = rd32(secondary, AF_SECONDARY_HIST + 4 * i);
}

// The lagged position of a slot: the one settle_frames slots earlier when
// that slot is valid (the statistics show where the lens stood before the
// last move had settled).
int32_t lagged_pos(unsigned slot) {
  // Reducing the lag modulo the size and adding the size before subtracting keeps the unsigned
  // index from going below zero. Slot 1 with a lag of 2 in a ring of 64 looks at slot 63; if that
  // slot has not been filled since the reset, the slot's own position is used.
  const unsigned size = af_search.ring_size ? af_search.ring_size : 1u;
  const unsigned back = af_search.settle_frames % size;
  const unsigned s = (slot + size - back) % size;
  return af_ring.slot[s].valid ? af_ring.slot[s].pos : af_ring.slot[slot].pos;
}

// The comparison is strict, so of several equal values the earliest keeps its slot and position.
void track(af_extreme& e, uint32_t v, uint32_t slot, int32_t pos, bool max) {
  if (max ? v > e.value : v < e.value) e = af_extreme{v, slot, pos};
}

// Steps 1 and 2 of both ring additions: the next slot with this frame.
unsigned next_slot(uint32_t u, bool motion) {
  const unsigned size =
      af_search.ring_size ? (af_search.ring_size > AF_RING_SLOTS ? AF_RING_SLOTS : af_search.ring_size) : 1u;
  // Keeps counting after the ring has wrapped, so it can exceed the number of slots;
  // af_ring_metrics limits it to the ring size before walking the slots.
  ++af_ring.samples;
  af_search.ring_head = static_cast<int16_t>(af_search.ring_head + 1);
  // After a reset the head is -1, so the first sample lands in slot 0. At the end of the ring it
  // wraps and the oldest sample is overwritten.
  if (af_search.ring_head < 0 || af_search.ring_head >= static_cast<int16_t>(size)) af_search.ring_head = 0;
  af_ring_slot& s = af_ring.slot[af_search.ring_head];
  s.valid = 1;
  s.pos = af_lens.focus_pos;
  memcpy(s.ch, af_stat.ch, sizeof s.ch);
  if (motion) {
    // Turns the motion sums into motion per focus unit, so samples taken with different steps can
    // be compared: 600 at a step of 6 units is stored as 100. Still samples skip this, as their
    // luma motion channels already hold percentages.
    for (unsigned c : {AF_CH_YMOT_C, AF_CH_YMOT_W, AF_CH_AMOT_C, AF_CH_BMOT_C, AF_CH_AMOT_W, AF_CH_BMOT_W})
      s.ch[c] /= u;
  }
  return static_cast<unsigned>(af_search.ring_head);
}

// The unsigned subtraction is read back as signed, so a focus value falling from 100 to 90 gives
// -10. It needs this frame's reduction to have run first.
void step_difference() {
  af_search.step_diff_prev = af_search.step_diff;
  af_search.step_diff = static_cast<int32_t>(af_stat.fv - af_stat.fv_prev);
}

}  // namespace

extern "C" {

// Carries one frame's results from the reduction to the ring. The order within a frame is
// reduction, ring addition, then whatever reads the extremes and metrics; adding to the ring
// without a new reduction would record the same channels again.
af_stat_rec af_stat;
af_ring_rec af_ring;

// The weights select tiles and are not multiplied in: above 2 a tile joins the centre group, and
// any nonzero weight puts it in the whole group. The third table has nothing above 1, so it leaves
// the centre group empty.
const uint8_t af_tile_weights[3][AF_TILES] = {
    {1, 1, 1, 2, 2, 1, 1, 1, 1, 2, 2, 4, 4, 2, 2, 1, 1, 2, 3, 4,
     4, 3, 2, 1, 1, 2, 2, 4, 4, 2, 2, 1, 1, 1, 1, 2, 2, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, 0, 3, 4,
     4, 3, 0, 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 1,
     1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// 0 marks a tile outside every zone. The numbers start at 1, and zone_result stores zone z at
// index z - 1 and uses z to index arrays of AF_ZONES + 1, so no entry may exceed AF_ZONES.
const uint8_t af_zone_map[4][AF_TILES] = {
    {0,  0,  0,  0, 0, 0,  0,  0,  0,  1,  2,  3, 4, 5, 6, 0, 0, 7, 8, 9,
     10, 11, 12, 0, 0, 13, 14, 15, 16, 17, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1,
     1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2,
     2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 2, 0, 3, 3, 4, 4, 0, 5,
     5, 0, 6, 6, 7, 7, 0, 8, 8, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Returns the highest number, which equals the number of zones as long as each set numbers its
// zones from 1 without gaps.
uint8_t af_zone_count(uint8_t zone_set) {
  uint8_t n = 0;
  for (unsigned i = 0; i < AF_TILES; ++i)
    if (af_zone_map[zone_set & 3u][i] > n) n = af_zone_map[zone_set & 3u][i];
  return n;
}

// Sums the tiles into two overlapping groups, centre and whole, fills the channels from both, and
// then lets filter_sel choose which group supplies the focus value, brightness and noise
// estimates.
void af_reduce_stats(const uint8_t* primary, const uint8_t* secondary, uint16_t window, uint8_t filter_sel) {
  af_stat_rec& st = af_stat;
  // Saved before the null check, so a frame without statistics leaves fv equal to fv_prev and
  // reads as no change.
  st.fv_prev = st.fv;
  if (primary == nullptr || secondary == nullptr) return;
  const uint32_t n = st.tile_count > AF_TILES ? AF_TILES : st.tile_count;
  const uint8_t* w = af_tile_weights[window < 3 ? window : 0];
  const uint32_t tw = rd16(primary, 38), th = rd16(primary, 40), shift = rd16(primary, 44) & 31u;
  const uint32_t s = at_least1(st.scale);
  // Static, so the contents survive between calls and must be cleared here. It also means the
  // function cannot be run by two tasks at once.
  static Group c, wh;
  memset(&c, 0, sizeof c);
  memset(&wh, 0, sizeof wh);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t y = rd16(primary, AF_PRIMARY_FOCUS + 6 * i), a = rd16(primary, AF_PRIMARY_FOCUS + 6 * i + 2),
                   b = rd16(primary, AF_PRIMARY_FOCUS + 6 * i + 4);
    const uint32_t g = rd16(secondary, AF_SECONDARY_FOCUS + 6 * i + 2),
                   h = rd16(secondary, AF_SECONDARY_FOCUS + 6 * i + 4);
    const uint32_t bt_i = tile_brightness(y, shift, tw, th);
    const uint32_t a1 = a / s, b1 = b / s, g1 = g / s, h1 = h / s;
    // Signed 64-bit arithmetic, since b can exceed a and make the contrast negative. With a1 100
    // and b1 40: 40 * 60 / 101 = 23.
    const int32_t ci = static_cast<int32_t>(int64_t(b1) * (int64_t(a1) - int64_t(b1)) / (int64_t(a1) + 1));
    if (w[i] > 2) add_tile(c, bt_i, a1, b1, g1, h1, y, ci, i, a, b, h);
    if (w[i] != 0) add_tile(wh, bt_i, a1, b1, g1, h1, y, ci, i, a, b, h);
    // Stored after both add_tile calls, which compare against the old values. Tiles of weight 0
    // are stored too, so a change of window still finds last frame's values for its new tiles.
    st.y_prev[i] = y;
    st.a_prev[i] = a;
    st.b_prev[i] = b;
  }
  copy_hist(secondary);
  // The zoom tracking's dither compares these two values to choose the direction of its
  // correction.
  af_lens.fv_sec_prev = af_lens.fv_sec;
  af_lens.fv_sec = sat32(wh.h_sum);
  const GroupResult rc = finish(c, st.shift_a, st.shift_b, true), rw = finish(wh, st.shift_c, st.shift_d, false);
  st.centre_ratio = rc.ratio;
  st.whole_ratio = rw.ratio;
  const uint32_t nc = at_least1(c.n), nw = at_least1(wh.n);
  st.ch[AF_CH_EA_C] = rc.ea;
  st.ch[AF_CH_EB_C] = rc.eb;
  st.ch[AF_CH_EA_W] = rw.ea;
  st.ch[AF_CH_EB_W] = rw.eb;
  st.ch[AF_CH_Y_C] = static_cast<uint32_t>(c.y / nc);
  st.ch[AF_CH_Y_W] = static_cast<uint32_t>(wh.y / nw);
  st.ch[AF_CH_YMOT_C] = sat32(c.ymot);
  st.ch[AF_CH_YMOT_W] = sat32(wh.ymot);
  st.ch[AF_CH_MA_C] = rc.ma;
  st.ch[AF_CH_MB_C] = rc.mb;
  st.ch[AF_CH_MA_W] = rw.ma;
  st.ch[AF_CH_MB_W] = rw.mb;
  st.ch[AF_CH_AMOT_C] = sat32(c.amot);
  st.ch[AF_CH_BMOT_C] = sat32(c.bmot);
  st.ch[AF_CH_AMOT_W] = sat32(wh.amot);
  st.ch[AF_CH_BMOT_W] = sat32(wh.bmot);
  // The factor 100 cancels the percentage in the ratio used for noise_lo.
  const int64_t den = int64_t(at_least1(st.map_den)) * 100;
  // For any other selection fv and the values set here stay as they were, while the channels are
  // still refreshed.
  if (filter_sel == 3 || filter_sel == 1) {
    const bool centre = filter_sel == 3;
    const GroupResult& r = centre ? rc : rw;
    const Group& g = centre ? c : wh;
    st.fv_energy_raw = r.ea_raw;
    st.fv = r.eb;
    st.fv_mean = r.ma;
    st.fv_max_tile = g.a_max;
    const int64_t ratio = r.ratio;
    // Blends the peak and the mean contrast by their ratio. With ratio 50, peak 39 and mean 20 the
    // blend is 1950 + 1000 = 2950; with map_num 1 and map_den 100 * 1 / 100 that is 29 below
    // map_off.
    st.noise_lo =
        static_cast<int32_t>(st.map_off - int64_t(st.map_num) * ((100 - ratio) * r.max_c + ratio * r.mean_c) / den);
    st.noise_hi = static_cast<int32_t>(st.map_off + int64_t(st.map_num) * r.k / at_least1(st.map_den));
    st.bt = r.bt;
  }
  st.fv_scaled_prev = st.fv_scaled;
  // The tile values were divided by s before squaring, so multiplying by s twice brings the energy
  // back to its unscaled size, apart from rounding; the result is then quartered. With s 4 and fv
  // 100 it gives 400.
  st.fv_scaled = sat32(uint64_t(s) * st.fv * s / 4);
  st.fv_per_bt = st.fv / (st.bt > 1 ? st.bt : 1u);
}

// Works on unscaled tile values and takes the tiles of the zone set as its area. Here fv_mean is
// the mean of b, whereas af_reduce_stats stores the mean of a there. The secondary copy is
// optional; without it the histograms stay as they are.
void af_reduce_stats_still(const uint8_t* primary, const uint8_t* secondary, uint8_t zone_set) {
  af_stat_rec& st = af_stat;
  st.fv_prev = st.fv;
  if (primary == nullptr) return;
  const uint32_t n = st.tile_count > AF_TILES ? AF_TILES : st.tile_count;
  const uint8_t* z = af_zone_map[zone_set & 3u];
  const uint32_t tw = rd16(primary, 38), th = rd16(primary, 40), shift = rd16(primary, 44) & 31u;
  uint32_t na = 0;
  uint64_t bt_a = 0, a_a = 0, b_a = 0, ea_a = 0, eb_a = 0, mot_a = 0;
  uint64_t bt_w = 0, a_w = 0, b_w = 0, ea_w = 0, eb_w = 0, mot_w = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t y = rd16(primary, AF_PRIMARY_FOCUS + 6 * i), a = rd16(primary, AF_PRIMARY_FOCUS + 6 * i + 2),
                   b = rd16(primary, AF_PRIMARY_FOCUS + 6 * i + 4);
    const uint32_t bt_i = tile_brightness(y, shift, tw, th);
    // Must be read before y_prev is overwritten at the end of the loop body.
    const uint32_t mot = absdiff(y, st.y_prev[i]);
    if (z[i] != 0) {
      ++na;
      bt_a += bt_i;
      a_a += a;
      b_a += b;
      ea_a += uint64_t(a) * a;
      eb_a += uint64_t(b) * b;
      mot_a += mot;
    }
    bt_w += bt_i;
    a_w += a;
    b_w += b;
    ea_w += uint64_t(a) * a;
    eb_w += uint64_t(b) * b;
    mot_w += mot;
    st.y_prev[i] = y;
  }
  if (secondary != nullptr) copy_hist(secondary);
  const uint32_t nav = at_least1(na), nw = at_least1(n);
  const uint32_t m_a = sat32(mot_a), m_w = sat32(mot_w);
  // Percentage change of the motion sum against last frame's, relative to the smaller of the two:
  // 150 after 100 gives 5000 / 101 = 49. Both percentages must be computed before the stored sums
  // are replaced below.
  const uint32_t pct_a =
      static_cast<uint32_t>(uint64_t(absdiff(m_a, st.motion_area)) * 100 / (min32(m_a, st.motion_area) + 1ull));
  const uint32_t pct_w =
      static_cast<uint32_t>(uint64_t(absdiff(m_w, st.motion_whole)) * 100 / (min32(m_w, st.motion_whole) + 1ull));
  st.motion_area_prev = st.motion_area;
  st.motion_whole_prev = st.motion_whole;
  st.motion_area = m_a;
  st.motion_whole = m_w;
  st.still_ea = sat32((ea_a >> st.shift_a) / nav);
  st.still_ma = static_cast<uint32_t>(a_a / nav);
  st.fv = sat32((eb_a >> st.shift_b) / nav);
  st.fv_mean = static_cast<uint32_t>(b_a / nav);
  st.bt = static_cast<uint32_t>(bt_a / (16ull * nav));
  // Clears the a and b motion channels, which the still reduction does not fill, so nothing left
  // by af_reduce_stats reaches the ring.
  memset(st.ch, 0, sizeof st.ch);
  st.ch[AF_CH_EA_C] = st.still_ea;
  st.ch[AF_CH_EB_C] = st.fv;
  st.ch[AF_CH_EA_W] = sat32((ea_w >> st.shift_c) / nw);
  st.ch[AF_CH_EB_W] = sat32((eb_w >> st.shift_d) / nw);
  // In still mode the luma channels hold brightness per pixel, not the mean luma sum that
  // af_reduce_stats puts there.
  st.ch[AF_CH_Y_C] = static_cast<uint32_t>(bt_a / nav);
  st.ch[AF_CH_Y_W] = static_cast<uint32_t>(bt_w / nw);
  st.ch[AF_CH_YMOT_C] = pct_a;
  st.ch[AF_CH_YMOT_W] = pct_w;
  st.ch[AF_CH_MA_C] = st.still_ma;
  st.ch[AF_CH_MB_C] = st.fv_mean;
  st.ch[AF_CH_MA_W] = static_cast<uint32_t>(a_w / nw);
  st.ch[AF_CH_MB_W] = static_cast<uint32_t>(b_w / nw);
}

// Clears the slots within the current ring size, so a caller that changes ring_size must set it
// first, as still_start does. The running extremes also start over, which makes the next sample
// the new reference for peak detection.
void af_ring_reset(void) {
  const unsigned size = af_search.ring_size > AF_RING_SLOTS ? AF_RING_SLOTS : af_search.ring_size;
  for (unsigned i = 0; i < size; ++i) af_ring.slot[i].valid = 0;
  af_search.ring_head = -1;
  af_ring.samples = 0;
  for (af_extreme* e : {&af_ring.ea_c_max, &af_ring.ea_w_max, &af_ring.eb_w_max, &af_ring.eb_c_max, &af_ring.fv_hi})
    *e = af_extreme{0, 0, 0};
  for (af_extreme* e : {&af_ring.ea_c_min, &af_ring.ea_w_min, &af_ring.eb_w_min, &af_ring.eb_c_min, &af_ring.fv_lo})
    *e = af_extreme{kMinStart, 0, 0};
  memset(af_ring.slope, 0, sizeof af_ring.slope);
  af_search.stable_count = 0;
  af_search.step_diff = 0;
}

void af_ring_add(void) {
  const uint32_t u = step_units();
  const unsigned prev = static_cast<unsigned>(af_search.ring_head < 0 ? -1 : af_search.ring_head);
  // The previous slot must be noted before next_slot moves the head. With an empty ring the head
  // is -1 and the first test keeps prev from being used as an index.
  const bool had_prev = af_search.ring_head >= 0 && af_ring.slot[prev].valid;
  const unsigned k = next_slot(u, true);
  const af_ring_slot& s = af_ring.slot[k];
  const int32_t lag = lagged_pos(k);
  // These running extremes last until the reset, even after their slot has been overwritten. The
  // a-energies are paired with the current position, the b-energies with the lagged one.
  track(af_ring.ea_c_max, s.ch[AF_CH_EA_C], k, s.pos, true);
  track(af_ring.ea_c_min, s.ch[AF_CH_EA_C], k, s.pos, false);
  track(af_ring.ea_w_max, s.ch[AF_CH_EA_W], k, s.pos, true);
  track(af_ring.ea_w_min, s.ch[AF_CH_EA_W], k, s.pos, false);
  track(af_ring.eb_w_max, s.ch[AF_CH_EB_W], k, lag, true);
  track(af_ring.eb_w_min, s.ch[AF_CH_EB_W], k, lag, false);
  // The centre b-energy extremes over the slots the ring holds now.
  af_ring.eb_c_max = af_ring.eb_c_min = af_extreme{s.ch[AF_CH_EB_C], k, lag};
  // Scanning the ring anew lets an old peak disappear once its slot is overwritten, which a
  // running maximum would not do.
  const unsigned size = af_search.ring_size > AF_RING_SLOTS ? AF_RING_SLOTS : af_search.ring_size;
  for (unsigned i = 0; i < size; ++i) {
    const af_ring_slot& o = af_ring.slot[i];
    if (!o.valid) continue;
    if (o.ch[AF_CH_EB_C] > af_ring.eb_c_max.value) {
      af_ring.eb_c_max = af_extreme{o.ch[AF_CH_EB_C], i, lagged_pos(i)};
    } else if (o.ch[AF_CH_EB_C] < af_ring.eb_c_min.value) {
      af_ring.eb_c_min = af_extreme{o.ch[AF_CH_EB_C], i, lagged_pos(i)};
    }
  }
  if (had_prev) {
    const af_ring_slot& p = af_ring.slot[prev];
    // Dividing by the distance alone makes the slope's sign follow the energy, not the lens
    // direction: moving from 100 to 94 while the energy goes from 500 to 560 gives 60 / 6 = 10. An
    // unmoved lens counts as a distance of 1.
    int32_t d = s.pos - p.pos;
    if (d < 0) d = -d;
    if (d == 0) d = 1;
    const unsigned chans[4] = {AF_CH_EA_C, AF_CH_EB_C, AF_CH_EA_W, AF_CH_EB_W};
    for (unsigned i = 0; i < 4; ++i)
      af_ring.slope[i] = static_cast<int32_t>((int64_t(s.ch[chans[i]]) - int64_t(p.ch[chans[i]])) / d);
  }
  // Publishes the extremes of the group that also supplies fv, so the searches compare like with
  // like. Other selections leave the earlier results in place.
  if (af_stat.filter_sel == 3) {
    af_search.fv_max = af_ring.eb_c_max.value;
    af_search.fv_min = af_ring.eb_c_min.value;
    af_search.peak_pos = af_ring.eb_c_max.pos;
    af_search.min_pos = af_ring.eb_c_min.pos;
    af_search.peak_slot = af_ring.eb_c_max.slot;
    af_search.peak_pos_a = af_ring.ea_c_max.pos;
    af_search.min_pos_a = af_ring.ea_c_min.pos;
  } else if (af_stat.filter_sel == 1) {
    af_search.fv_max = af_ring.eb_w_max.value;
    af_search.fv_min = af_ring.eb_w_min.value;
    af_search.peak_pos = af_ring.eb_w_max.pos;
    af_search.min_pos = af_ring.eb_w_min.pos;
    af_search.peak_slot = af_ring.eb_w_max.slot;
    af_search.peak_pos_a = af_ring.ea_w_max.pos;
    af_search.min_pos_a = af_ring.ea_w_min.pos;
  }
  step_difference();
  // Rise above the minimum in percent: fv 150 over a minimum of 99 gives 51 * 100 / 100 = 51.
  af_search.fv_rise_pct =
      static_cast<uint32_t>(uint64_t(absdiff(af_stat.fv, af_search.fv_min)) * 100 / (uint64_t(af_search.fv_min) + 1));
}

// The still searches call this after the reduction and then compare fv_max with fv to notice that
// the peak has been passed. The running peak outlives its slot, up to the next reset.
void af_ring_add_still(void) {
  const unsigned k = next_slot(step_units(), false);
  const af_ring_slot& s = af_ring.slot[k];
  track(af_ring.ea_c_max, s.ch[AF_CH_EA_C], k, 0, true);
  track(af_ring.ea_c_min, s.ch[AF_CH_EA_C], k, 0, false);
  // In still mode the ea_w extremes track the area's mean a value, not the whole-frame energy.
  track(af_ring.ea_w_max, s.ch[AF_CH_MA_C], k, 0, true);
  track(af_ring.ea_w_min, s.ch[AF_CH_MA_C], k, 0, false);
  const int32_t lag = lagged_pos(k);
  track(af_ring.fv_hi, af_stat.fv, k, lag, true);
  track(af_ring.fv_lo, af_stat.fv, k, lag, false);
  af_search.fv_max = af_ring.fv_hi.value;
  af_search.peak_slot = af_ring.fv_hi.slot;
  af_search.peak_pos = af_ring.fv_hi.pos;
  af_search.fv_min = af_ring.fv_lo.value;
  af_search.min_pos = af_ring.fv_lo.pos;
  step_difference();
  const int32_t st = af_search.step < 0 ? -af_search.step : af_search.step;
  // Here the result is the rise per focus unit of the step, not a percentage: a rise of 120 with a
  // unit of 4 and a step of 24 gives 20.
  af_search.fv_rise_pct = static_cast<uint32_t>(uint64_t(absdiff(af_stat.fv, af_search.fv_min)) * af_lens.focus_unit /
                                                static_cast<uint32_t>(st ? st : 1));
}

void af_ring_metrics(void) {
  const unsigned size = af_search.ring_size > AF_RING_SLOTS ? AF_RING_SLOTS : af_search.ring_size;
  // Slots fill from 0 after a reset, so until the ring wraps the first n slots are the filled
  // ones.
  const unsigned n = af_ring.samples < size ? af_ring.samples : size;
  uint64_t sum_eb = 0, cnt = 0;
  for (unsigned i = 0; i < n; ++i)
    if (af_ring.slot[i].valid) {
      sum_eb += af_ring.slot[i].ch[AF_CH_EB_W];
      ++cnt;
    }
  af_search_rec& m = af_search;
  m.m_mean = static_cast<uint32_t>(sum_eb / (cnt ? cnt : 1));
  // The deviation needs the finished mean, hence a second pass over the slots.
  uint64_t dev = 0, ymw = 0, yw = 0, ymc = 0, yc = 0;
  uint64_t amw = 0, maw = 0, bmw = 0, mbw = 0, amc = 0, mac = 0, bmc = 0, mbc = 0;
  for (unsigned i = 0; i < n; ++i) {
    const af_ring_slot& s = af_ring.slot[i];
    if (!s.valid) continue;
    dev += absdiff(s.ch[AF_CH_EB_W], m.m_mean);
    ymw += s.ch[AF_CH_YMOT_W];
    yw += s.ch[AF_CH_Y_W];
    ymc += s.ch[AF_CH_YMOT_C];
    yc += s.ch[AF_CH_Y_C];
    amw += s.ch[AF_CH_AMOT_W];
    maw += s.ch[AF_CH_MA_W];
    bmw += s.ch[AF_CH_BMOT_W];
    mbw += s.ch[AF_CH_MB_W];
    amc += s.ch[AF_CH_AMOT_C];
    mac += s.ch[AF_CH_MA_C];
    bmc += s.ch[AF_CH_BMOT_C];
    mbc += s.ch[AF_CH_MB_C];
  }
  m.m_dev = static_cast<uint32_t>(dev * 100 / (uint64_t(at_least1(af_ring.samples)) * (uint64_t(m.m_mean) + 1)));
  uint64_t h = 0;
  for (unsigned i = 0; i < AF_HIST_BINS; ++i)
    h += uint64_t(absdiff(af_stat.hist[i], af_stat.hist_prev[i])) * 100 /
         (min32(af_stat.hist[i], af_stat.hist_prev[i]) + 1ull);
  m.m_hist = static_cast<uint32_t>(h / AF_HIST_BINS);
  // A ratio of sums rather than a mean of ratios, so a dark sample with little luma cannot
  // dominate the result.
  m.m_ymot_whole = static_cast<uint32_t>(ymw * 100 / (yw + 1));
  m.m_ymot_centre = static_cast<uint32_t>(ymc * 100 / (yc + 1));
  const uint32_t now = af_stat.ch[AF_CH_EB_W];
  m.m_dev_now = static_cast<uint32_t>(uint64_t(absdiff(now, m.m_mean)) * 100 / (min32(now, m.m_mean) + 1ull));
  m.m_amot_whole = static_cast<uint32_t>(amw * 100 / (maw + 1));
  m.m_bmot_whole = static_cast<uint32_t>(bmw * 100 / (mbw + 1));
  m.m_amot_centre = static_cast<uint32_t>(amc * 100 / (mac + 1));
  m.m_bmot_centre = static_cast<uint32_t>(bmc * 100 / (mbc + 1));
  const uint32_t fv = af_stat.fv, fp = af_stat.fv_prev;
  // Change per focus unit of the step: from 100 to 150 at 5 units gives 5000 / 501 = 9, where
  // m_change below gives 5000 / 101 = 49.
  m.m_step_change =
      static_cast<uint32_t>(uint64_t(absdiff(fv, fp)) * 100 / (uint64_t(min32(fv, fp)) * step_units() + 1));
  // Uses the peak that the ring addition published, so that addition must come first.
  m.m_peak_drop = static_cast<uint32_t>(uint64_t(absdiff(fv, m.fv_max)) * 100 / (min32(fv, m.fv_max) + 1ull));
  m.m_change = static_cast<uint32_t>(uint64_t(absdiff(fv, fp)) * 100 / (min32(fv, fp) + 1ull));
  m.m_motion_sum = static_cast<uint32_t>((uint64_t(m.m_ymot_whole) + m.m_dev_now + m.m_amot_whole) / 2);
  if (af_stat.filter_sel == 3) {
    m.m_sel_ymot = m.m_ymot_centre;
    m.m_sel_amot = m.m_amot_centre;
  } else if (af_stat.filter_sel == 1) {
    m.m_sel_ymot = m.m_ymot_whole;
    m.m_sel_amot = m.m_amot_whole;
  }
}

// Estimates how far the true peak lies from the best sample by comparing the drop to its two
// neighbours; the result stays within half a step. Its sign follows slot order rather than lens
// position, so callers combine it with focus_dir.
int32_t af_peak_offset(void) {
  const unsigned size =
      af_search.ring_size ? (af_search.ring_size > AF_RING_SLOTS ? AF_RING_SLOTS : af_search.ring_size) : 1u;
  const unsigned p = af_search.peak_slot % size;
  const unsigned b = (p + size - 1) % size, f = (p + 1) % size;
  const int64_t fp = af_ring.slot[p].ch[AF_CH_EB_C];
  // A neighbour that was not sampled takes the peak's own value, so its side counts as no drop.
  const int64_t fb = af_ring.slot[b].valid ? af_ring.slot[b].ch[AF_CH_EB_C] : fp;
  const int64_t ff = af_ring.slot[f].valid ? af_ring.slot[f].ch[AF_CH_EB_C] : fp;
  const int64_t bk = fb > fp ? fb - fp : fp - fb, fw = ff > fp ? ff - fp : fp - ff;
  const int64_t step = af_search.step;
  // Computed in tenths so it can be rounded. With step 24, peak 100 and neighbours 60 and 90 the
  // drops are 40 and 10: 24 * 30 * 10 / 101 = 71, which rounds to 7, toward the later, higher
  // neighbour.
  const int64_t o = step * (bk - fw) * 10 / (2 * (bk + fw) + 1);
  // Rounds away from zero at the half on both sides, so mirrored peaks give mirrored offsets: 71
  // becomes 7 and -71 becomes -7.
  const int64_t r = o >= 0 ? (o + 5) / 10 : (o - 5) / 10;
  printk("BK: %d, FW: %d, F_sp: %d(%d)", static_cast<int>(bk), static_cast<int>(fw), static_cast<int>(r),
         static_cast<int>(step * (bk - fw) / (2 * (bk + fw) + 1)));
  return static_cast<int32_t>(r);
}

}  // extern "C"
