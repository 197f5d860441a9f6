// Region-weighted exposure (see ae_region.h).
#include "src/img/aaa/ae_region.h"

#include <cstring>

#include "src/base/byteorder.h"
#include "src/img/aaa/adj_tables.h"
#include "src/img/manager/img_store.h"

namespace {

// Offsets in the region list.
constexpr unsigned kEnable = 2, kKeep = 4, kCount = 6, kSeq = 8, kRegions = 92, kTiles = 572, kGrid = 764;
constexpr unsigned kRegionBytes = 24;
// The row length of the list's tile table (the image parameters' AE grid).
constexpr int32_t kTileRow = 12;
// Eight rows of kTileRow tiles.
constexpr unsigned kAeTiles = 96;

struct Block {
  uint8_t enable, target_factor, weight, rise_time, fall_time;
};

// Reads the parameter record afresh on each call, so a changed block takes effect on the next
// frame.
Block block(unsigned n) {
  const uint8_t* b = img_store.aaa_param + AAA_OFF_AE_LIMITS + 20 + 5 * n;
  return {b[0], b[1], b[2], b[3], b[4]};
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The tile span [start, end) of a region side from its edges.
void span(int32_t a0, int32_t a1, int32_t origin, int32_t tile, int32_t tiles, int32_t& start, int32_t& end) {
  // A grid without a tile size or tiles would divide by zero below; it yields tile 0 alone.
  if (tile <= 0 || tiles <= 0) {
    start = 0;
    end = 1;
    return;
  }
  // A side of at least two tiles drops the partly covered edge tiles; a shorter one rounds both
  // edges to the nearest tile. With tile 10 and origin 0, 14..37 gives [2, 3), while 14..28 gives
  // [1, 3).
  const bool wide = a1 - a0 >= 2 * tile;
  const int32_t s = a0 - origin, e = a1 - origin;
  start = s / tile + (wide ? 1 : (s % tile) * 2 >= tile ? 1 : 0);
  end = e / tile + (wide ? 0 : (e % tile) * 2 >= tile ? 1 : 0);
  start = clamp(start, 0, tiles - 1);
  end = clamp(end, 0, tiles - 1);
  // The span keeps at least one tile, even for a region smaller than a tile or outside the grid.
  if (end <= start) end = start + 1;
}

}  // namespace

extern "C" {

ae_region_state ae_region;

void ae_region_init(void) {
  std::memset(&ae_region, 0, sizeof ae_region);
  // Must follow the clear: at rate 0 the slow-follow window fps2 / 6 would be zero frames and each
  // new mean would be taken at once.
  ae_region.fps2 = 30;
}

int ae_region_enabled(void) { return block(0).enable == 1 || block(1).enable == 1; }

uint32_t ae_region_luma(uint32_t means[AE_REGIONS_MAX], uint32_t* seq) {
  std::memset(means, 0, AE_REGIONS_MAX * sizeof(uint32_t));
  uint8_t list[IMG_REGION_LIST_SIZE];
  if (img_get_regions(0, list) < 0) return 0;
  const uint32_t list_seq = load_le32(list + kSeq);
  const uint16_t list_keep = load_le16(list + kKeep);
  // Set before the enable test, so a disabled list still reports its sequence word; a failed fetch
  // leaves *seq untouched.
  if (seq) *seq = list_seq;
  if (list[kEnable] == 0) return 0;
  // A nonzero keep word leaves the earlier copy in use, regions and tile lumas together.
  if (list_keep == 0) std::memcpy(ae_region.remembered, list, sizeof ae_region.remembered);
  const uint8_t* r = ae_region.remembered;
  // The grid is the current list's; regions and tile lumas the remembered.
  const int32_t ox = load_le16(list + kGrid), oy = load_le16(list + kGrid + 2);
  const int32_t tw = load_le16(list + kGrid + 4), th = load_le16(list + kGrid + 6);
  const int32_t cols = load_le16(list + kGrid + 8), rows = load_le16(list + kGrid + 10);
  uint32_t n = load_le16(r + kCount);
  if (n > AE_REGIONS_MAX) n = AE_REGIONS_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* g = r + kRegions + kRegionBytes * i;
    int32_t c0, c1, r0, r1;
    span(int32_t(load_le32(g)), int32_t(load_le32(g + 8)), ox, tw, cols, c0, c1);
    span(int32_t(load_le32(g + 4)), int32_t(load_le32(g + 12)), oy, th, rows, r0, r1);
    uint32_t sum = 0, count = 0;
    for (int32_t y = r0; y < r1; ++y)
      for (int32_t x = c0; x < c1; ++x) {
        const uint32_t t = uint32_t(y * kTileRow + x);
        // Tiles past the table are neither summed nor counted, so they don't pull the mean down.
        if (t >= kAeTiles) continue;
        sum += load_le16(r + kTiles + 2 * t);
        ++count;
      }
    means[i] = count ? sum / count : 0;
  }
  return n;
}

void ae_region_correct(uint8_t camera_mode, uint32_t* luma, uint32_t* target, uint8_t reset) {
  const Block b = block(camera_mode == AE_REGION_CAMERA_MODE_B ? 1 : 0);
  if (b.enable != 1 || b.weight == 0 || luma == nullptr || target == nullptr) return;
  ae_region_state& s = ae_region;
  // Clearing the followed luma makes the next region mean be taken directly instead of in steps of
  // 4.
  if (reset == 1) {
    s.region_count_last = 0;
    s.region_luma = 0;
    s.region_ramp = 0;
    return;
  }
  uint32_t means[AE_REGIONS_MAX];
  uint32_t seq = 0;
  const uint32_t n = ae_region_luma(means, &seq);
  const uint32_t rise = b.rise_time + 1u, fall = b.fall_time + 1u;
  if (s.region_count_last == 0 && n == 0) return;
  uint32_t m = 0;
  if (n > 0) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += means[i];
    // Drops the factor 16 of the tile lumas: means 1600 and 2400 give 2000 >> 4 = 125.
    m = (sum / n) >> 4;
  }
  if (m == 0 && s.region_luma == 0) return;
  if (n > 0 && m > 0) {
    s.region_count_last = n;
    if (seq != s.region_seq) {
      s.region_seq = seq;
      s.region_same = 0;
    } else {
      ++s.region_same;
    }
    // At 30 fps the slow path lasts while region_same is 0 to 4. A difference of up to 6 is left
    // alone, and as the step of 4 is smaller than that band, it can't overshoot.
    if (s.region_luma != 0 && s.region_same < s.fps2 / 6) {
      if (s.region_luma + 6 < m)
        s.region_luma += 4;
      else if (s.region_luma > m + 6)
        s.region_luma -= 4;
    } else {
      s.region_luma = m;
    }
    s.region_weight = uint32_t(b.weight) * 128u;
    // A divisor below one frame counts as one.
    uint32_t up = rise * s.fps2 / 30, down = fall * s.fps2 / 30;
    // A short ramp at a low rate truncates to 0: 1 * 24 / 30.
    if (up == 0) up = 1;
    if (down == 0) down = 1;
    // Weight 8 gives 1024; with rise_time 14 at 30 fps the step is 1024 / 15 = 68, so the ramp is
    // at 1020 after 15 frames and capped at 1024 on the 16th.
    s.region_step_up = s.region_weight / up;
    s.region_step_down = s.region_weight / down;
    if (s.region_ramp < int32_t(s.region_weight)) s.region_ramp += int32_t(s.region_step_up);
    if (s.region_ramp > int32_t(s.region_weight)) s.region_ramp = int32_t(s.region_weight);
  } else {
    // Once faded out, the followed luma is forgotten and the frame's luma and target stay as they
    // came.
    if (s.region_ramp <= 0 || s.region_luma == 0) {
      s.region_luma = 0;
      return;
    }
    s.region_ramp -= int32_t(s.region_step_down);
    if (s.region_ramp < 0) s.region_ramp = 0;
  }
  // A target_factor of 160 turns a target of 100 into 125 at the full-weight end of the
  // interpolation.
  const int32_t t = int32_t(*target);
  *target = uint32_t(
      adj_interp(int32_t(s.region_weight), 0, AE_REGION_FULL, t, int32_t(uint32_t(t) * b.target_factor / 128u)));
  *luma = uint32_t(adj_interp(s.region_ramp, 0, AE_REGION_FULL, int32_t(*luma), int32_t(s.region_luma)));
}

}  // extern "C"
