// AAC encoder psychoacoustic model: the grouping of an eight-short frame
// (layout, band sums, spectrum order) and the grouping mask of the
// quantiser's channel record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aacenc_psy.h"
#include "tests/support/param_name.h"

namespace {

// Groups the eight short windows of a frame and checks what comes back against values worked out
// independently in the test. Made-up spectrum lines and per-window band values go through
// aacenc_group_short_data, which rewrites them in place, and its offsets, band limit and sums are
// then handed to aacenc_build_psy_out, so the grouping call has to come first. The parameterised
// test does this for several group layouts, while two single tests cover a silent frame with huge
// sums and a long block.
struct GroupCase {
  const char* name;
  std::vector<int32_t> group_len;
  int32_t mask;  // the grouping bits: 0 opens a group, 1 continues it
};

std::string case_name(const GroupCase& c) { return c.name; }
VIREO_PARAM_PRINTER(GroupCase)

// Per-window test values: distinct for every window and band.
int64_t window_value(int kind, int w, int b) { return (int64_t)(kind + 1) * 1000000 + w * 1000 + b * 7 + 1; }

class AacGroupShort : public ::testing::TestWithParam<GroupCase> {};

TEST_P(AacGroupShort, LayoutSumsAndSpectrumOrder) {
  const GroupCase& gc = GetParam();
  aacenc_psy_short_conf c;
  ASSERT_EQ(aacenc_psy_config_short(64000, 48000, 24000, &c), 0);
  const int n = c.sfb_cnt;
  const int groups = (int)gc.group_len.size();

  // Lines of window w are set up to band 4 + w (window 7: up to band 11).
  std::vector<int32_t> spectrum(1024, 0), original;
  for (int w = 0; w < 8; w++)
    for (int k = 0; k < c.sfb_offset[5 + w]; k++) spectrum[128 * w + k] = (w + 1) * 1000 + k + 1;
  // The regrouping overwrites spectrum, so the expected order has to be read from a copy.
  original = spectrum;
  std::vector<int64_t> v[5];
  for (int kind = 0; kind < 5; kind++) {
    // On input the rows are AACENC_MAX_SFB_SHORT apart, one per window; afterwards they are n
    // apart, one per group.
    v[kind].assign(AACENC_SHORT_NRG_SIZE, -1);
    for (int w = 0; w < 8; w++)
      for (int b = 0; b < n; b++) v[kind][w * AACENC_MAX_SFB_SHORT + b] = window_value(kind, w, b);
  }
  std::vector<int32_t> scratch(1024);
  // Sized for eight groups of one window, plus the entry that closes the last band.
  std::vector<int16_t> offsets(8 * AACENC_MAX_SFB_SHORT + 1);
  std::vector<int32_t> min_snr(8 * AACENC_MAX_SFB_SHORT);
  int32_t max_sfb = 0;
  int64_t* const ms[2] = {v[3].data(), v[4].data()};
  aacenc_group_short_data(spectrum.data(), scratch.data(), v[0].data(), v[1].data(), ms, v[2].data(), n, c.sfb_offset,
                          c.sfb_min_snr, offsets.data(), &max_sfb, min_snr.data(), groups, gc.group_len.data());

  // One limit serves all groups and comes from the window reaching highest. With groups 3, 3, 2
  // the first group ends at band 6, yet the result is still 12.
  EXPECT_EQ(max_sfb, 12);
  int line = 0, w0 = 0;
  for (int g = 0; g < groups; g++) {
    const int gl = gc.group_len[g];
    for (int b = 0; b < n; b++) {
      const int i = g * n + b;
      // An ASSERT, because this offset indexes spectrum below. Each band is gl times as wide as in
      // one window.
      ASSERT_EQ(offsets[i], line + c.sfb_offset[b] * gl) << "group " << g << " band " << b;
      EXPECT_EQ(min_snr[i], c.sfb_min_snr[b]);
      for (int kind = 0; kind < 5; kind++) {
        int64_t want = 0;
        // For groups 1, 3, 3, 1 the second group covers windows 1 to 3, so kind 0 in band 2 gives
        // 3 * 1000000 + 6000 + 3 * 15 = 3006045.
        for (int w = w0; w < w0 + gl; w++) want += window_value(kind, w, b);
        EXPECT_EQ(v[kind][i], want) << "value " << kind << " group " << g << " band " << b;
      }
      // Window after window inside the band.
      const int width = c.sfb_offset[b + 1] - c.sfb_offset[b];
      for (int j = 0; j < gl; j++)
        for (int k = 0; k < width; k++)
          ASSERT_EQ(spectrum[offsets[i] + j * width + k], original[128 * (w0 + j) + c.sfb_offset[b] + k])
              << "group " << g << " band " << b << " window " << j << " line " << k;
    }
    line += 128 * gl;
    w0 += gl;
  }
  EXPECT_EQ(offsets[groups * n], 1024);

  aacenc_psy_out_channel o{};
  const int64_t sums[3] = {11, 22, 33};
  // The table's mask is not compared on this path, as the test returns early.
  if (groups * n > AACENC_MAX_GROUPED_SFB) {
    // More bands than the record holds: refused, nothing written.
    o.grouping_mask = 0x12;
    EXPECT_EQ(aacenc_build_psy_out(spectrum.data(), AACENC_SHORT, 1, groups * n, offsets.data(), max_sfb,
                                   min_snr.data(), groups, gc.group_len.data(), 5, sums, &o),
              -1);
    EXPECT_EQ(o.grouping_mask, 0x12);
    EXPECT_EQ(o.sfb_count, 0);
    EXPECT_EQ(o.spectrum, nullptr);
    return;
  }
  const int32_t mask = aacenc_build_psy_out(spectrum.data(), AACENC_SHORT, 1, groups * n, offsets.data(), max_sfb,
                                            min_snr.data(), groups, gc.group_len.data(), 5, sums, &o);
  EXPECT_EQ(mask, gc.mask);
  EXPECT_EQ(o.grouping_mask, gc.mask);
  EXPECT_EQ(o.sfb_count, groups * n);
  EXPECT_EQ(o.sfb_per_group, n);
  EXPECT_EQ(o.no_of_groups, groups);
  EXPECT_EQ(o.max_sfb_per_group, 12);
  EXPECT_EQ(o.sfb_offsets[groups * n], 1024);
  EXPECT_EQ(o.sfb_min_snr[groups * n - 1], c.sfb_min_snr[n - 1]);
  EXPECT_EQ(o.sfb_energy_sum, 11);
  EXPECT_EQ(o.sfb_ms_energy_sum[0], 22);
  EXPECT_EQ(o.sfb_ms_energy_sum[1], 33);
  // The record points at the caller's buffer instead of copying it, so the buffer must outlive the
  // record.
  EXPECT_EQ(o.spectrum, spectrum.data());
}

// Masks read window by window, first window the highest of eight bits
// (only seven are kept; the first window always opens a group).
const GroupCase kGroupCases[] = {
    {"g1_3_3_1", {1, 3, 3, 1}, 0x36},  // 0 011 011 0
    {"g3_3_2", {3, 3, 2}, 0x6d},       // 011 011 01
    {"g4_4", {4, 4}, 0x77},            // 0111 0111
    {"g8", {8}, 0x7f},                 // 0111 1111
    {"g2_2_2_2", {2, 2, 2, 2}, 0x55},  // 01 01 01 01
    {"eight_single_too_many_bands", {1, 1, 1, 1, 1, 1, 1, 1}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, AacGroupShort, ::testing::ValuesIn(kGroupCases), vtest::CaseName());

TEST(AacGroupShortEdge, SilentFrameKeepsOneBandAndSumsSaturate) {
  aacenc_psy_short_conf c;
  ASSERT_EQ(aacenc_psy_config_short(64000, 48000, 24000, &c), 0);
  const int n = c.sfb_cnt;
  std::vector<int32_t> spectrum(1024, 0), scratch(1024);
  // Two such values still fit in 64 bits; the third addition would overflow, so even the group of
  // three must clamp.
  std::vector<int64_t> t(AACENC_SHORT_NRG_SIZE, INT64_MAX / 2), e(AACENC_SHORT_NRG_SIZE, 1),
      sp(AACENC_SHORT_NRG_SIZE, 2);
  std::vector<int16_t> offsets(8 * AACENC_MAX_SFB_SHORT + 1);
  std::vector<int32_t> min_snr(8 * AACENC_MAX_SFB_SHORT);
  const int32_t group_len[2] = {5, 3};
  int32_t max_sfb = -1;
  // No mid/side arrays are passed here, so the grouping must accept a null pointer for them.
  aacenc_group_short_data(spectrum.data(), scratch.data(), t.data(), e.data(), nullptr, sp.data(), n, c.sfb_offset,
                          c.sfb_min_snr, offsets.data(), &max_sfb, min_snr.data(), 2, group_len);
  EXPECT_EQ(max_sfb, 1);
  for (int b = 0; b < n; b++) {
    EXPECT_EQ(t[b], INT64_MAX) << b;      // five halves of the maximum: saturated
    EXPECT_EQ(t[n + b], INT64_MAX) << b;  // three halves too
    EXPECT_EQ(e[b], 5) << b;
    EXPECT_EQ(e[n + b], 3) << b;
    EXPECT_EQ(sp[n + b], 6) << b;
  }
  for (int i = 0; i < 1024; i++) ASSERT_EQ(spectrum[i], 0) << i;
}

TEST(AacBuildPsyOut, LongFrameIsOneGroupWithoutGroupingBits) {
  aacenc_psy_long_conf c;
  ASSERT_EQ(aacenc_psy_config_long(128000, 44100, 20000, &c), 0);
  std::vector<int32_t> spectrum(1024, 0);
  aacenc_psy_out_channel o{};
  // Stale bits from an earlier short block must be cleared, not kept.
  o.grouping_mask = 0x55;
  const int32_t one[1] = {1};
  const int64_t sums[3] = {7, 0, 0};
  EXPECT_EQ(aacenc_build_psy_out(spectrum.data(), AACENC_LONG, 1, c.sfb_cnt, c.sfb_offset, 30, c.sfb_min_snr, 1, one, 3,
                                 sums, &o),
            0);
  EXPECT_EQ(o.grouping_mask, 0);
  EXPECT_EQ(o.sfb_count, c.sfb_cnt);
  EXPECT_EQ(o.sfb_per_group, c.sfb_cnt);
  EXPECT_EQ(o.window_sequence, AACENC_LONG);
  EXPECT_EQ(o.mdct_scale, 3);
  for (int b = 0; b <= c.sfb_cnt; b++) EXPECT_EQ(o.sfb_offsets[b], c.sfb_offset[b]) << b;
}

}  // namespace
