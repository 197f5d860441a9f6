// Temporal noise shaping of the AAC encoder: the coefficient quantiser's
// decision borders, detection by prediction gain on spectra of known
// predictability, the order of coefficients that all quantise small, the
// synchronisation of a pair, the threshold patch and the bit-rate
// dependent parameter sets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "aacenc_psy.h"
#include "aacenc_tables.h"
#include "aacenc_tns.h"
#include "aacenc_transform.h"

namespace {

// Calls the encoder's noise shaping functions directly, on made-up spectra and parameter sets,
// without coding a stream. Long holds a long-block set-up at 48000 Hz and generates lines whose
// predictability is known in advance; a detection test takes their band energies first, since
// detection needs them, and then checks the gain and the decision. Encoding, pair synchronisation
// and the threshold patch get hand-made subblocks or flags, so they do not depend on detection.
// The parameter tests compare looked-up sets, and the windows derived from them, with real values
// turned into fixed point by q31, which saturates at 1.0 because 2^31 does not fit an int32_t.
int32_t q31(double v) { return v >= 1.0 ? INT32_MAX : (int32_t)std::lround(v * 2147483648.0); }

TEST(AacTnsQuantiser, IndexIsTheHighestBorderBelow) {
  // The values sit close to both sides of a border. At 4 bits 0.5 still gives 2 and 0.5001 gives
  // 3, so a value on or just under the border takes the lower index. Indices run from -4 to 3 at 3
  // bits and from -8 to 7 at 4 bits.
  struct {
    double k;
    int res;
    int32_t want;
  } cases[] = {
      {-1.0, 3, -4},  {-0.95, 3, -4}, {-0.9, 3, -3}, {-0.18, 3, -1}, {-0.17, 3, 0},  {0.0, 3, 0},
      {0.2225, 3, 0}, {0.23, 3, 1},   {0.95, 3, 3},  {0.9999, 3, 3}, {-1.0, 4, -8},  {-0.0923, 4, -1},
      {-0.09, 4, 0},  {0.1045, 4, 0}, {0.11, 4, 1},  {0.5, 4, 2},    {0.5001, 4, 3}, {0.99, 4, 7},
  };
  for (const auto& c : cases) {
    int32_t k = c.k <= -1.0 ? INT32_MIN : q31(c.k);
    EXPECT_EQ(aacenc_tns_quantise(k, c.res), c.want) << c.k << " at " << c.res << " bits";
  }
  // Every dequantised value quantises back to its own index.
  for (int i = -8; i < 8; i++) EXPECT_EQ(aacenc_tns_quantise(aacenc_tns_coef4[i + 8], 4), i);
  // Table entry 0 belongs to index -4, hence the offset of 4.
  for (int i = -4; i < 4; i++) EXPECT_EQ(aacenc_tns_quantise(aacenc_tns_coef3[i + 4], 3), i);
}

// A matching pair of psychoacoustic and TNS set-ups for long blocks, 64000 bit/s mono unless told
// otherwise.
struct Long {
  aacenc_psy_conf pc;
  aacenc_tns_conf tc;
  Long(int32_t bit_rate = 64000, int channels = 1) {
    // The psychoacoustic set-up has to come first, because the TNS set-up takes it as input.
    EXPECT_EQ(aacenc_psy_config_long(bit_rate, 48000, 15300, &pc), 0);
    EXPECT_EQ(aacenc_tns_config_long(bit_rate, 48000, channels, &tc, &pc, 1), 0);
  }
  /* Lines of a first-order recursion over frequency with coefficient a
   * (white lines for a = 0). */
  std::vector<int32_t> lines(double a) const {
    std::vector<int32_t> x(1024, 0);
    double s = 0;
    uint32_t seed = 7;
    // Lines from the low-pass upwards stay zero; the encode test relies on this when it checks
    // that they are still zero after filtering.
    for (int k = 0; k < pc.lowpass_line; k++) {
      seed = seed * 1664525u + 1013904223u;
      // The fixed seed gives the same lines on every run. The upper 16 bits are mapped to -1 up to
      // just under 1, so for a = 0.9 the sum stays below 1 / (1 - 0.9) = 10, and 2e7 times that
      // fits an int32_t.
      s = a * s + ((int32_t)(seed >> 16) - 32768) / 32768.0;
      x[k] = (int32_t)(2e7 * s);
    }
    return x;
  }
};

TEST(AacTnsDetect, PredictionGainDecides) {
  // Gains are in hundredths, so 141 means 1.41. The ranges are wide because the measured gain
  // departs from the ideal 1 / (1 - a * a) of a first-order recursion.
  struct {
    double a;
    int active;
    int32_t gain_lo, gain_hi;
  } cases[] = {
      {0.0, 0, 90, 120},    // white lines: nothing to predict
      {0.5, 0, 105, 140},   // ideal 1 / (1 - 0.25) = 1.33, under the threshold of 1.41
      {0.9, 1, 200, 600},   // ideal 1 / (1 - 0.81) = 5.3 (the band weighting and lag window take some)
      {-0.9, 1, 200, 600},  // the sign does not matter
  };
  for (const auto& c : cases) {
    Long l;
    std::vector<int32_t> x = l.lines(c.a);
    int64_t e[AACENC_MAX_SFB_LONG], sum;
    // Detection reads these band energies, so they must come from the same lines and band offsets.
    aacenc_band_energy(x.data(), l.pc.sfb_offset, l.pc.sfb_cnt, e, &sum);
    aacenc_tns_subblock sb;
    aacenc_tns_detect(&l.tc, x.data(), l.pc.sfb_offset, e, &sb);
    EXPECT_GE(sb.prediction_gain, c.gain_lo) << c.a;
    EXPECT_LE(sb.prediction_gain, c.gain_hi) << c.a;
    EXPECT_EQ(sb.tns_active, c.active) << c.a;
    if (c.active) {
      // First reflection coefficient near -a (the lag window and the band
      // weighting pull it towards 0).
      EXPECT_NEAR(sb.parcor[0] / 2147483648.0, -c.a, 0.15) << c.a;
      // One coefficient already explains a first-order recursion, so little is left for the
      // second.
      EXPECT_LT(std::fabs(sb.parcor[1] / 2147483648.0), 0.2) << c.a;
    }
  }
}

TEST(AacTnsDetect, GainOfExactlyTheThresholdStaysOff) {
  Long l;
  std::vector<int32_t> x = l.lines(0.9);
  int64_t e[AACENC_MAX_SFB_LONG], sum;
  aacenc_band_energy(x.data(), l.pc.sfb_offset, l.pc.sfb_cnt, e, &sum);
  aacenc_tns_subblock sb;
  aacenc_tns_detect(&l.tc, x.data(), l.pc.sfb_offset, e, &sb);
  ASSERT_EQ(sb.tns_active, 1);
  // The same lines give the same gain again, so the threshold can be put exactly on it. The filter
  // needs a gain strictly above the threshold: equal is off, and one step lower turns it on.
  l.tc.threshold = sb.prediction_gain;
  aacenc_tns_detect(&l.tc, x.data(), l.pc.sfb_offset, e, &sb);
  EXPECT_EQ(sb.tns_active, 0);
  l.tc.threshold = sb.prediction_gain - 1;
  aacenc_tns_detect(&l.tc, x.data(), l.pc.sfb_offset, e, &sb);
  EXPECT_EQ(sb.tns_active, 1);
}

TEST(AacTnsEncode, SmallCoefficientsGiveOrderZero) {
  Long l;
  std::vector<int32_t> x = l.lines(0.0), orig = x;
  aacenc_tns_subblock sb = {};
  sb.tns_active = 1;
  sb.prediction_gain = 200;
  // Both values lie inside the zero step of the 4-bit quantiser, which the first test shows
  // reaching from at least -0.09 to 0.1045, so every coefficient becomes 0.
  for (int i = 0; i < AACENC_TNS_MAX_ORDER; i++) sb.parcor[i] = q31(i % 2 ? 0.05 : -0.06);
  aacenc_tns_info info = {};
  // The block still counts as filtered and the call returns 1, although the order is 0.
  EXPECT_EQ(aacenc_tns_encode(&info, l.pc.sfb_cnt, &l.tc, l.pc.lowpass_line, x.data(), &sb, AACENC_LONG), 1);
  EXPECT_EQ(info.tns_active, 1);
  EXPECT_EQ(info.order, 0);
  EXPECT_EQ(info.coef_res, 4);
  // The length is counted in bands, from the start band up to the last one.
  EXPECT_EQ(info.length, l.pc.sfb_cnt - l.tc.tns_start_band);
  EXPECT_EQ(x, orig);  // no filter of order 0
  // One large coefficient in third place: order 3, lines below the start
  // and above the low-pass left alone, the rest filtered.
  sb.parcor[2] = q31(0.7);
  EXPECT_EQ(aacenc_tns_encode(&info, l.pc.sfb_cnt, &l.tc, l.pc.lowpass_line, x.data(), &sb, AACENC_LONG), 1);
  // The order runs up to the last coefficient that is not zero, so the two small ones before it
  // are kept and only the trailing zeros are dropped.
  EXPECT_EQ(info.order, 3);
  EXPECT_EQ(info.coef[2], aacenc_tns_quantise(q31(0.7), 4));
  for (int k = 0; k < l.tc.tns_start_line; k++) EXPECT_EQ(x[k], orig[k]) << k;
  for (int k = l.pc.lowpass_line; k < 1024; k++) EXPECT_EQ(x[k], 0) << k;
  int changed = 0;
  for (int k = l.tc.tns_start_line; k < l.pc.lowpass_line; k++) changed += x[k] != orig[k];
  // Nine tenths rather than all of them, as a line may come out of the filter with its old value.
  EXPECT_GT(changed, (l.pc.lowpass_line - l.tc.tns_start_line) * 9 / 10);
  // An inactive subblock leaves everything as it is.
  sb.tns_active = 0;
  // Starts from the untouched lines, since x has been filtered by now. info still holds the
  // previous result, so the call must clear its active flag itself.
  std::vector<int32_t> y = orig;
  EXPECT_EQ(aacenc_tns_encode(&info, l.pc.sfb_cnt, &l.tc, l.pc.lowpass_line, y.data(), &sb, AACENC_LONG), 0);
  EXPECT_EQ(info.tns_active, 0);
  EXPECT_EQ(y, orig);
}

TEST(AacTnsSync, PairWithinThreePercentSharesTheFilter) {
  Long l(128000, 2);
  // The limit is 3 % of the destination's gain, and reaching it is already too much: for 1000 a
  // difference of 29 shares and 30 does not, although 30 is only 2.9 % of the source's 1030. For
  // 150 the limit is 4.5, so 146 shares and 140 does not.
  struct {
    int32_t dest_gain, src_gain;
    int shared;
  } cases[] = {
      {1000, 1029, 1}, {1000, 971, 1}, {1000, 1030, 0}, {1000, 1031, 0}, {1000, 960, 0}, {150, 140, 0}, {150, 146, 1},
  };
  for (const auto& c : cases) {
    aacenc_tns_subblock src = {}, dest = {};
    src.tns_active = 1;
    src.prediction_gain = c.src_gain;
    // The destination starts without a filter, so an active flag afterwards can only have come
    // from the source.
    dest.tns_active = 0;
    dest.prediction_gain = c.dest_gain;
    for (int i = 0; i < AACENC_TNS_MAX_ORDER; i++) {
      src.parcor[i] = q31(0.3 - 0.05 * i);
      dest.parcor[i] = q31(-0.2);
    }
    aacenc_tns_sync(&dest, &src, &l.tc);
    EXPECT_EQ(dest.tns_active, c.shared) << c.dest_gain << " / " << c.src_gain;
    EXPECT_EQ(dest.parcor[5], c.shared ? src.parcor[5] : q31(-0.2)) << c.dest_gain << " / " << c.src_gain;
    // Sharing copies the flag and the coefficients, but the destination keeps its own gain.
    EXPECT_EQ(dest.prediction_gain, c.dest_gain);
  }
}

TEST(AacTnsThresholds, PatchedOnlyWithAFilter) {
  int64_t thr[8] = {400, 400, 400, 400, 400, 400, 400, 400};
  aacenc_tns_info info = {};
  aacenc_tns_threshold_patch(2, 6, &info, thr);
  for (int b = 0; b < 8; b++) EXPECT_EQ(thr[b], 400) << b;
  info.tns_active = 1;
  aacenc_tns_threshold_patch(2, 6, &info, thr);
  // With a filter the thresholds of bands 2 to 5 drop to a quarter, 400 to 100; the upper band
  // number is exclusive.
  for (int b = 0; b < 8; b++) EXPECT_EQ(thr[b], b >= 2 && b < 6 ? 100 : 400) << b;
}

bool same_set(const aacenc_tns_conf_tab& a, const aacenc_tns_conf_tab& b) {
  return a.thresh_on == b.thresh_on && a.lpc_start_freq == b.lpc_start_freq && a.lpc_stop_freq == b.lpc_stop_freq &&
         a.tns_time_resolution == b.tns_time_resolution;
}

TEST(AacTnsParams, LookupTakesTheRowOfTheRatePerChannel) {
  // The rates pair up around the row limits: 12000 is the last rate of its row and 12001 the first
  // of the next, and likewise at 20000, 28000, 36000 and 52000. 4000 and 320000 are the outer
  // ends. Channel count and block type then choose within the row.
  struct {
    int32_t rate;
    int channels, block_type;
    int32_t thresh, start;
    double tres;
  } cases[] = {
      {4000, 1, AACENC_LONG, 120, 1800, 0.6},   {12000, 2, AACENC_SHORT, 120, 2500, 0.6},
      {12001, 1, AACENC_LONG, 120, 2000, 0.6},  {12001, 2, AACENC_LONG, 141, 2500, 0.6},
      {20000, 1, AACENC_SHORT, 120, 3750, 0.6}, {20000, 2, AACENC_SHORT, 141, 3750, 0.6},
      {20001, 1, AACENC_LONG, 141, 2500, 0.5},  {28000, 2, AACENC_SHORT, 141, 3750, 0.5},
      {28001, 1, AACENC_LONG, 141, 2500, 0.8},  {36000, 1, AACENC_SHORT, 141, 3750, 0.3},
      {36000, 2, AACENC_LONG, 141, 2500, 0.5},  {36001, 1, AACENC_LONG, 141, 2500, 0.5},
      {52000, 2, AACENC_SHORT, 141, 3750, 0.1}, {52001, 1, AACENC_LONG, 141, 2500, 0.3},
      {320000, 2, AACENC_LONG, 141, 2500, 0.3}, {320000, 1, AACENC_SHORT, 141, 3750, 0.1},
  };
  for (const auto& c : cases) {
    // The -1 values match no expected set, so a lookup that finds nothing fails the comparison.
    aacenc_tns_conf_tab set = {-1, -1, -1, -1};
    codec_param_lookup(&set, c.rate, c.channels, c.block_type);
    aacenc_tns_conf_tab want = {c.thresh, c.start, 16000, q31(c.tres)};
    EXPECT_TRUE(same_set(set, want)) << c.rate << " bit/s, " << c.channels << " ch, block " << c.block_type << ": "
                                     << set.thresh_on << " " << set.lpc_start_freq << " " << set.lpc_stop_freq << " "
                                     << set.tns_time_resolution;
  }
}

TEST(AacTnsParams, RateOutsideEveryRowLeavesTheSetUnchanged) {
  // Four different values that none of the sets tested above contains, so a write to even one
  // field shows up.
  const aacenc_tns_conf_tab before = {77, 1234, 5678, 999};
  for (int32_t rate : {3999, 1, 0, -4000, 320001, 500000})
    for (int block_type : {AACENC_LONG, AACENC_SHORT}) {
      aacenc_tns_conf_tab set = before;
      codec_param_lookup(&set, rate, 1, block_type);
      EXPECT_TRUE(same_set(set, before)) << rate << " bit/s, block " << block_type;
    }
  aacenc_tns_conf_tab set = before;
  codec_param_lookup(&set, 64000, 3, AACENC_LONG);  // only mono and stereo sets
  EXPECT_TRUE(same_set(set, before));
}

TEST(AacTnsParams, LagWindowIsTheGaussianOfTheTimeResolution) {
  // Every time resolution of the table, long and short blocks, lowest
  // and highest sampling rates: within a few steps of Q30.
  struct {
    int32_t sample_rate, bit_rate;
    int channels;
  } cases[] = {{48000, 16000, 1}, {48000, 24000, 1}, {48000, 32000, 1}, {48000, 64000, 2},
               {96000, 32000, 1}, {96000, 16000, 2}, {8000, 12000, 1},  {44100, 40000, 2}};
  for (const auto& c : cases) {
    aacenc_psy_conf pc;
    aacenc_tns_conf tc;
    for (int block_type : {AACENC_LONG, AACENC_SHORT}) {
      int n = block_type == AACENC_SHORT ? 128 : 1024;
      // A quarter of the sampling rate keeps the bandwidth at half of what each rate can carry,
      // from 2000 Hz at 8000 to 24000 Hz at 96000.
      int bw = c.sample_rate / 4;
      if (block_type == AACENC_SHORT) {
        ASSERT_EQ(aacenc_psy_config_short(c.bit_rate, c.sample_rate, bw, &pc), 0);
        ASSERT_EQ(aacenc_tns_config_short(c.bit_rate, c.sample_rate, c.channels, &tc, &pc, 1), 0);
      } else {
        ASSERT_EQ(aacenc_psy_config_long(c.bit_rate, c.sample_rate, bw, &pc), 0);
        ASSERT_EQ(aacenc_tns_config_long(c.bit_rate, c.sample_rate, c.channels, &tc, &pc, 1), 0);
      }
      double tres = tc.conf_tab.tns_time_resolution / 2147483648.0;
      // The time resolution is in milliseconds and the width scales with the line spacing. For 0.6
      // ms at 48000 Hz, a is 0.088 over 1024 lines and eight times that, 0.707, over 128, so a
      // short block's window falls much faster.
      double a = M_PI * c.sample_rate * 0.001 * tres / n;
      // max_order is included, because a predictor of that order needs one more lag than it has
      // coefficients.
      for (int i = 0; i <= tc.max_order; i++) {
        // Lags are taken half a step late, so even lag 0 is slightly below 1.0: about 0.999 in the
        // long example above.
        double want = std::exp(-0.5 * a * a * (i + 0.5) * (i + 0.5)) * 1073741824.0;
        EXPECT_NEAR(tc.acf_window[i], want, 8)
            << c.sample_rate << " Hz, " << c.bit_rate << " bit/s, block " << block_type << ", lag " << i;
      }
    }
  }
}

TEST(AacTnsParams, UpdateReloadsTheSetOrKeepsItOutsideTheRows) {
  Long l(64000);  // {141, 2500, 16000, 0.3}
  // A full copy, since the updates below change l.tc in place.
  const aacenc_tns_conf kept = l.tc;
  // Below every row: parameters, threshold and lag window as they were.
  aacenc_tns_config_long_update(3999, 48000, 1, &l.tc);
  EXPECT_TRUE(same_set(l.tc.conf_tab, kept.conf_tab));
  EXPECT_EQ(l.tc.threshold, kept.threshold);
  for (int i = 0; i <= l.tc.max_order; i++) EXPECT_EQ(l.tc.acf_window[i], kept.acf_window[i]) << i;
  // A new row: the same set, threshold and window as a fresh set-up.
  Long fresh(16000);
  // 16000 falls in the mono row from 12001 to 20000: threshold 120, start 2000 Hz, 0.6 ms.
  aacenc_tns_config_long_update(16000, 48000, 1, &l.tc);
  EXPECT_TRUE(same_set(l.tc.conf_tab, fresh.tc.conf_tab));
  EXPECT_EQ(l.tc.conf_tab.thresh_on, 120);
  EXPECT_EQ(l.tc.threshold, 120);
  for (int i = 0; i <= l.tc.max_order; i++) EXPECT_EQ(l.tc.acf_window[i], fresh.tc.acf_window[i]) << i;
  // The window of 0.6 falls faster than that of 0.3.
  EXPECT_LT(l.tc.acf_window[12], kept.acf_window[12]);
  // Short blocks: set of the short column, window over 128 lines.
  aacenc_psy_conf sc;
  aacenc_tns_conf ts;
  ASSERT_EQ(aacenc_psy_config_short(64000, 48000, 15300, &sc), 0);
  ASSERT_EQ(aacenc_tns_config_short(64000, 48000, 2, &ts, &sc, 1), 0);
  EXPECT_EQ(ts.conf_tab.tns_time_resolution, q31(0.1));
  // 3000 lies below the lowest row, so the short set keeps its 0.1 ms; 20000 afterwards lies
  // inside one and replaces the set.
  aacenc_tns_config_short_update(3000, 48000, 2, &ts);
  EXPECT_EQ(ts.conf_tab.tns_time_resolution, q31(0.1));
  aacenc_tns_config_short_update(20000, 48000, 2, &ts);
  EXPECT_EQ(ts.conf_tab.thresh_on, 141);
  EXPECT_EQ(ts.conf_tab.lpc_start_freq, 3750);
  EXPECT_EQ(ts.conf_tab.tns_time_resolution, q31(0.6));
}

TEST(AacTnsParams, SetUpOutsideTheRowsSendsNoFilter) {
  // Strongly predictable lines that a set-up inside the rows filters.
  Long in(64000);
  std::vector<int32_t> x = in.lines(0.9);
  int64_t e[AACENC_MAX_SFB_LONG], sum;
  aacenc_band_energy(x.data(), in.pc.sfb_offset, in.pc.sfb_cnt, e, &sum);
  aacenc_tns_subblock sb;
  aacenc_tns_detect(&in.tc, x.data(), in.pc.sfb_offset, e, &sb);
  // Shows that the lines do trigger a filter, so the inactive results below come from the set-up
  // and not from the signal.
  ASSERT_EQ(sb.tns_active, 1);
  for (int32_t rate : {3999, 320001}) {
    aacenc_tns_conf tc;
    // Unlike an update, a fresh set-up has no earlier set to keep. It still succeeds, but with a
    // zero set whose start and stop lines coincide, so detection has no lines to work on and
    // reports a gain of 0.
    ASSERT_EQ(aacenc_tns_config_long(rate, 48000, 1, &tc, &in.pc, 1), 0) << rate;
    EXPECT_EQ(tc.conf_tab.thresh_on, 0) << rate;
    EXPECT_EQ(tc.lpc_start_line, tc.lpc_stop_line) << rate;
    aacenc_tns_detect(&tc, x.data(), in.pc.sfb_offset, e, &sb);
    EXPECT_EQ(sb.tns_active, 0) << rate;
    EXPECT_EQ(sb.prediction_gain, 0) << rate;
  }
  // A sampling rate without TNS band limits is refused.
  aacenc_tns_conf tc;
  EXPECT_LT(aacenc_tns_config_long(64000, 50000, 1, &tc, &in.pc, 1), 0);
}

}  // namespace
