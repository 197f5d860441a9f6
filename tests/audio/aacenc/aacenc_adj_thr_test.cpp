// Threshold adaptation of the AAC encoder on made-up band energies: the PE
// estimate, the adapted thresholds meeting the PE the budget grants, bands
// that must not become holes, holes only above the start band, and the
// running PE correction.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "aacenc_adj_thr.h"
#include "aacenc_psy.h"

namespace {

// A long-block channel of 48 kHz with the given band energies in Q31 words
// (2^31 energy units; threshold 1/64 of the energy, spread energy 1/8 of
// it, minimum SNR 0.1).
struct Channel {
  aacenc_psy_out_channel psy = {};
  int32_t n_lines[AACENC_MAX_GROUPED_SFB] = {};
  explicit Channel(const std::vector<int32_t>& energy) {
    aacenc_psy_conf conf = {};
    aacenc_sfb_table(48000, AACENC_LONG, psy.sfb_offsets, &conf);
    psy.sfb_count = psy.sfb_per_group = (int32_t)energy.size();
    psy.max_sfb_per_group = (int32_t)energy.size();
    psy.window_sequence = AACENC_LONG;
    psy.no_of_groups = 1;
    for (size_t i = 0; i < energy.size(); i++) {
      psy.sfb_energy[i] = (int64_t)energy[i] << 31;
      psy.sfb_threshold[i] = psy.sfb_energy[i] / 64;
      psy.sfb_spread_energy[i] = psy.sfb_energy[i] / 8;
      psy.sfb_min_snr[i] = 214748365;
      n_lines[i] = psy.sfb_offsets[i + 1] - psy.sfb_offsets[i];
    }
  }
};

std::vector<int32_t> smooth_spectrum(int bands) {
  std::vector<int32_t> e(bands);
  for (int i = 0; i < bands; i++) e[i] = 4000000 >> (i / 8);
  return e;
}

int32_t pe_of(aacenc_psy_out_channel* psy, int32_t (*n_lines)[AACENC_MAX_GROUPED_SFB], int n_ch) {
  aacenc_pe_data pd = {};
  aacenc_prepare_sfb_pe(&pd, psy, n_lines, n_ch, 0);
  aacenc_calc_sfb_pe(&pd, psy, n_ch);
  return pd.pe;
}

TEST(AacAdjThr, BandAtItsThresholdHasNoPe) {
  Channel c(smooth_spectrum(40));
  c.psy.sfb_threshold[5] = c.psy.sfb_energy[5];
  aacenc_pe_data pd = {};
  aacenc_prepare_sfb_pe(&pd, &c.psy, &c.n_lines, 1, 0);
  aacenc_calc_sfb_pe(&pd, &c.psy, 1);
  EXPECT_EQ(pd.channel[0].sfb_pe[5], 0);
  EXPECT_EQ(pd.channel[0].sfb_n_active_lines[5], 0);
  EXPECT_GT(pd.channel[0].sfb_pe[4], 0);
  // Six octaves over the threshold: n_lines x ld_ratio / 4.
  EXPECT_EQ(pd.channel[0].sfb_pe[4], (c.n_lines[4] * 24 + 2) >> 2);
}

TEST(AacAdjThr, SilentPairKeepsItsThresholds) {
  Channel l(std::vector<int32_t>(40, 0)), r(std::vector<int32_t>(40, 0));
  aacenc_psy_out_channel psy[2] = {l.psy, r.psy};
  int32_t nl[2][AACENC_MAX_GROUPED_SFB];
  for (int i = 0; i < 40; i++) nl[0][i] = nl[1][i] = l.n_lines[i];
  aacenc_thr_adapt_state st;
  aacenc_adj_thr_init(&st, 7000, 16000);  // below 32000 b/s: a PE offset
  ASSERT_GT(st.pe_offset, 0);
  aacenc_psy_out_element oe = {};
  int32_t dist[2] = {0, 0};
  int32_t pe = aacenc_adjust_thresholds(&st, psy, &oe, nl, 2, 300, 0, 4000, 1000, 0, dist);
  EXPECT_EQ(pe, st.pe_offset);
  EXPECT_EQ(dist[0], 200);
  EXPECT_EQ(dist[1], 200);
  for (int i = 0; i < 40; i++) EXPECT_EQ(psy[0].sfb_threshold[i], 0);
}

// Adapts a copy of the channel to a budget of average_bits with an empty
// reservoir (granted PE 0.7 x 1.18 x the bits); returns the PE after it.
int32_t adapt(Channel& c, int32_t pe0, int32_t average_bits) {
  aacenc_thr_adapt_state st;
  aacenc_adj_thr_init(&st, pe0, 64000);
  aacenc_psy_out_element oe = {};
  int32_t dist[2] = {0, 0};
  EXPECT_EQ(aacenc_adjust_thresholds(&st, &c.psy, &oe, &c.n_lines, 1, average_bits, 0, 6000, 1000, 0, dist), pe0);
  EXPECT_EQ(dist[0], 1000);
  return pe_of(&c.psy, &c.n_lines, 1);
}

// The thresholds only rise, the PE falls with the budget and meets a
// moderate one; no band under band 15 becomes a hole, not even the weak
// band between two loud ones (a valley).
TEST(AacAdjThr, ThresholdsFollowTheBudget) {
  std::vector<int32_t> e = smooth_spectrum(45);
  e[8] = e[7] / 40;
  Channel start(e);
  int32_t pe0 = pe_of(&start.psy, &start.n_lines, 1);
  int32_t last = pe0;
  for (int32_t avg : {2000, 1400, 700, 250}) {
    Channel c(e);
    int32_t pe = adapt(c, pe0, avg);
    int32_t granted = (avg * 118 / 100) * 70 / 100;
    ASSERT_LT(granted, pe0);
    if (avg >= 1400) {
      EXPECT_NEAR(pe, granted, granted / 5) << avg << " bits";
    }
    EXPECT_LT(pe, last) << avg << " bits";
    last = pe;
    for (int i = 0; i < 45; i++) EXPECT_GE(c.psy.sfb_threshold[i], start.psy.sfb_threshold[i]) << "band " << i;
    for (int i = 0; i < 15; i++) EXPECT_LT(c.psy.sfb_threshold[i], c.psy.sfb_energy[i]) << "hole in band " << i;
  }
}

// With more PE granted than the thresholds ask for, bands at or a little
// under their threshold (which would not be coded at all) are coded 6 dB
// under their energy; a band far under its threshold (rounding noise) and
// the coded bands keep theirs. A budget that grants less leaves them holes.
TEST(AacAdjThr, SparePeCodesBandsJustUnderTheirThreshold) {
  std::vector<int32_t> e = smooth_spectrum(40);
  Channel start(e);
  start.psy.sfb_threshold[10] = start.psy.sfb_energy[10] * 2;     // 3 dB under
  start.psy.sfb_threshold[20] = start.psy.sfb_energy[20] * 1000;  // 30 dB under
  start.psy.sfb_threshold[30] = start.psy.sfb_energy[30];         // at it
  int32_t pe0 = pe_of(&start.psy, &start.n_lines, 1);
  struct {
    int32_t average_bits;
    bool coded;
  } cases[] = {{20000, true}, {700, false}};
  for (const auto& k : cases) {
    Channel c = start;
    adapt(c, pe0, k.average_bits);
    for (int i : {10, 30}) {
      const int64_t en = c.psy.sfb_energy[i], thr = c.psy.sfb_threshold[i];
      if (k.coded) {
        EXPECT_GT(thr, en / 5) << k.average_bits << " bits, band " << i;
        EXPECT_LT(thr, en / 3) << k.average_bits << " bits, band " << i;
      } else {
        EXPECT_GE(thr, en) << k.average_bits << " bits, band " << i;
      }
    }
    if (k.coded) {
      EXPECT_EQ(c.psy.sfb_threshold[20], start.psy.sfb_threshold[20]);
      for (int i = 0; i < 40; i++) {
        if (i == 10 || i == 30) continue;
        EXPECT_EQ(c.psy.sfb_threshold[i], start.psy.sfb_threshold[i]) << "band " << i;
      }
    }
  }
}

// A pair in mid/side: side bands far under their mid bands become holes
// before any mid band does.
TEST(AacAdjThr, WeakSideBandsGoFirst) {
  std::vector<int32_t> em = smooth_spectrum(45), es(45);
  for (int i = 0; i < 45; i++) es[i] = em[i] / 1000;
  Channel m(em), s(es);
  aacenc_psy_out_channel psy[2] = {m.psy, s.psy};
  int32_t nl[2][AACENC_MAX_GROUPED_SFB];
  for (int i = 0; i < 45; i++) nl[0][i] = nl[1][i] = m.n_lines[i];
  aacenc_psy_out_element oe = {};
  oe.common_window = 1;
  oe.ms_digest = 2;
  for (int i = 0; i < 45; i++) oe.ms_mask[i] = 1;
  aacenc_thr_adapt_state st;
  aacenc_adj_thr_init(&st, 10000, 32000);
  int32_t dist[2];
  aacenc_adjust_thresholds(&st, psy, &oe, nl, 2, 300, 0, 6000, 1000, 0, dist);
  int side_holes = 0, mid_holes = 0;
  for (int i = 0; i < 45; i++) {
    bool mid_hole = psy[0].sfb_threshold[i] >= psy[0].sfb_energy[i];
    bool side_hole = psy[1].sfb_threshold[i] >= psy[1].sfb_energy[i];
    if (mid_hole) {
      EXPECT_TRUE(side_hole) << "mid band " << i << " went before its side band";
    }
    side_holes += side_hole;
    mid_holes += mid_hole;
  }
  EXPECT_GT(side_holes, mid_holes);
  EXPECT_GT(dist[0], dist[1]);
}

// A frame of eight short windows (an onset) whose PE is several times what
// the average bits buy: with a full reservoir it is granted its whole PE
// and keeps its thresholds, where the reservoir table's 160 % cut it to
// under half; a long frame of the same bands stays within the table's
// 150 %. A short frame draws at most a quarter of the reservoir beyond the
// average bits (200 % with a reservoir of four times the average), and
// with an empty reservoir it is cut to 70 % like any frame.
TEST(AacAdjThr, ShortFrameDrawsOnTheReservoirForItsPe) {
  Channel start(smooth_spectrum(40));
  const int32_t pe0 = pe_of(&start.psy, &start.n_lines, 1);
  const int32_t avg = pe0 / 4, full = 12 * avg, granted_per_100 = avg * 118 / 100;
  struct Case {
    int32_t window_sequence, level, max_pe;  // max_pe 0: at least pe0
  } cases[] = {{AACENC_SHORT, full, 0},
               {AACENC_LONG, full, granted_per_100 * 150 / 100},
               {AACENC_SHORT, 4 * avg, granted_per_100 * 200 / 100},
               {AACENC_SHORT, 0, granted_per_100 * 70 / 100}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "window sequence " << k.window_sequence << ", reservoir " << k.level);
    Channel c = start;
    c.psy.window_sequence = k.window_sequence;
    aacenc_thr_adapt_state st;
    aacenc_adj_thr_init(&st, pe0, 64000);
    aacenc_psy_out_element oe = {};
    int32_t dist[2] = {0, 0};
    EXPECT_EQ(aacenc_adjust_thresholds(&st, &c.psy, &oe, &c.n_lines, 1, avg, k.level, full, 1000, 0, dist), pe0);
    const int32_t pe = pe_of(&c.psy, &c.n_lines, 1);
    if (k.max_pe == 0) {
      EXPECT_GE(pe, pe0);
      for (int i = 0; i < 40; i++) EXPECT_LE(c.psy.sfb_threshold[i], start.psy.sfb_threshold[i]) << "band " << i;
    } else {
      EXPECT_LE(pe, k.max_pe + k.max_pe / 10);
    }
  }
}

// The PE correction factor stays within 85..115 frame after frame.
TEST(AacAdjThr, CorrectionFactorStaysInRange) {
  aacenc_thr_adapt_state st;
  Channel c0(smooth_spectrum(45));
  int32_t pe0 = pe_of(&c0.psy, &c0.n_lines, 1);
  aacenc_adj_thr_init(&st, pe0, 64000);
  for (int32_t used : {100, 400, 900, 900, 900, 2000, 2000, 50}) {
    Channel c(smooth_spectrum(45));
    aacenc_psy_out_element oe = {};
    int32_t dist[2];
    aacenc_adjust_thresholds(&st, &c.psy, &oe, &c.n_lines, 1, 700, 2000, 6000, 1000, 0, dist);
    aacenc_adj_thr_set_dyn_bits(&st, used);
    EXPECT_GE(st.pe_correction_factor, 85);
    EXPECT_LE(st.pe_correction_factor, 115);
  }
}

}  // namespace
