// AAC encoder scale factors and noiseless coding: section side
// information, the merging of sections, the coarser trial gains and the
// assimilation of neighbouring scale factors at effort 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "aacenc_quant.h"
#include "tests/support/param_name.h"

namespace {

TEST(AacSection, SideInformationTables) {
  int32_t lt[AACENC_SIDE_INFO_LONG], st[AACENC_SIDE_INFO_SHORT];
  aacenc_init_side_info_tabs(lt, st);
  // 4 bits of codebook plus 5-bit (long) or 3-bit (short) length words,
  // one more word from the escape values 31 and 7 on.
  const struct { int n, want_long; } long_cases[] = {{1, 9}, {30, 9}, {31, 14}, {49, 14}, {51, 14}};
  for (const auto& c : long_cases) {
    EXPECT_EQ(lt[c.n], c.want_long) << c.n;
    EXPECT_EQ(aacenc_side_info_bits(AACENC_LONG, c.n), c.want_long) << c.n;
  }
  const struct { int n, want_short; } short_cases[] = {{1, 7}, {6, 7}, {7, 10}, {14, 13}, {15, 13}};
  for (const auto& c : short_cases) {
    EXPECT_EQ(st[c.n], c.want_short) << c.n;
    EXPECT_EQ(aacenc_side_info_bits(AACENC_SHORT, c.n), c.want_short) << c.n;
  }
}

// A long block of bands of four lines each.
struct Bands {
  aacenc_psy_out_channel p{};
  std::vector<int16_t> qs, max_value, scf;
  explicit Bands(const std::vector<std::vector<int16_t>>& bands)
      : qs(1024, 0), max_value(AACENC_MAX_GROUPED_SFB, 0), scf(AACENC_MAX_GROUPED_SFB, 0) {
    int n = (int)bands.size();
    p.sfb_count = p.sfb_per_group = p.max_sfb_per_group = n;
    p.window_sequence = AACENC_LONG;
    p.no_of_groups = 1;
    p.group_len[0] = 1;
    for (int b = 0; b <= n; b++) p.sfb_offsets[b] = (int16_t)(4 * b);
    for (int b = 0; b < n; b++)
      for (int k = 0; k < 4; k++) {
        int16_t v = bands[b][k];
        qs[4 * b + k] = v;
        int a = v < 0 ? -v : v;
        if (a > max_value[b]) max_value[b] = (int16_t)a;
      }
  }
  int32_t count(aacenc_section_data* sd) {
    return aacenc_dyn_bit_count(qs.data(), max_value.data(), scf.data(), &p, sd);
  }
};

struct MergeCase {
  const char* name;
  std::vector<std::vector<int16_t>> bands;
  int sections;
};

std::string case_name(const MergeCase& c) { return c.name; }
VIREO_PARAM_PRINTER(MergeCase)

class AacSectionMerge : public ::testing::TestWithParam<MergeCase> {};

// Neighbouring sections are merged while a merge saves bits: two whose
// merge gains exactly 0 stay apart, one more bit saved merges them; bands
// with the same cheapest codebook form one section from the start.
TEST_P(AacSectionMerge, SectionsAndTheirBits) {
  const MergeCase& c = GetParam();
  Bands b(c.bands);
  aacenc_section_data sd;
  int32_t bits = b.count(&sd);
  ASSERT_EQ(sd.no_of_sections, c.sections);
  // Every band in exactly one section, in order; the sums agree with the
  // sections' own bits and the cheapest book of each section's bands.
  int next = 0;
  int32_t huff = 0, side = 0;
  for (int s = 0; s < sd.no_of_sections; s++) {
    const aacenc_section_info& si = sd.section_info[s];
    EXPECT_EQ(si.sfb_start, next);
    next += si.sfb_cnt;
    int32_t sum[12] = {};
    for (int i = si.sfb_start; i < si.sfb_start + si.sfb_cnt; i++) {
      int32_t bc[12];
      aacenc_bit_count(&b.qs[4 * i], 4, b.max_value[i], bc);
      for (int cb = 0; cb < 12; cb++) sum[cb] += bc[cb];
    }
    for (int cb = 0; cb < 12; cb++) EXPECT_GE(sum[cb], si.section_bits) << cb;
    EXPECT_EQ(sum[si.code_book], si.section_bits);
    huff += si.section_bits;
    side += aacenc_side_info_bits(AACENC_LONG, si.sfb_cnt);
  }
  EXPECT_EQ(next, (int)c.bands.size());
  EXPECT_EQ(sd.huffman_bits, huff);
  EXPECT_EQ(sd.side_info_bits, side);
  EXPECT_EQ(bits, huff + side + sd.scalefac_bits);
}

// {-3,-4,-4,-4} costs 16 bits in its book, the zero band 0 in book 0, and
// both together 25 in their cheapest common book: 16 + 9 + 0 + 9 - (25 + 9)
// = 0 bits saved. With {-3,-3,-3,-3} (14 bits, 22 together) one is saved.
const MergeCase kMergeCases[] = {
    {"gain_0_stays_apart", {{-3, -4, -4, -4}, {0, 0, 0, 0}}, 2},
    {"gain_1_merges", {{-3, -3, -3, -3}, {0, 0, 0, 0}}, 1},
    {"all_zero", {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 1},
    {"same_book_run", {{1, 0, -1, 0}, {0, 1, 0, -1}, {-1, 0, 0, 1}, {1, 1, 0, 0}}, 1},
    {"escape_band_apart", {{0, 0, 0, 0}, {0, 0, 0, 0}, {40, -20, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, AacSectionMerge, ::testing::ValuesIn(kMergeCases), vtest::CaseName());

TEST(AacSection, MergeGainOfTheTableCases) {
  // The arithmetic behind the first two cases.
  const int16_t a0[4] = {-3, -4, -4, -4}, a1[4] = {-3, -3, -3, -3}, z[4] = {0, 0, 0, 0};
  int32_t b0[12], b1[12], bz[12];
  aacenc_bit_count(a0, 4, 4, b0);
  aacenc_bit_count(a1, 4, 3, b1);
  aacenc_bit_count(z, 4, 0, bz);
  auto cheapest = [](const int32_t* a, const int32_t* b) {
    int32_t m = AACENC_INVALID_BITS;
    for (int cb = 0; cb < 12; cb++) m = a[cb] + (b ? b[cb] : 0) < m ? a[cb] + (b ? b[cb] : 0) : m;
    return m;
  };
  EXPECT_EQ(cheapest(b0, nullptr) + cheapest(bz, nullptr) + 9 - cheapest(b0, bz), 0);
  EXPECT_EQ(cheapest(b1, nullptr) + cheapest(bz, nullptr) + 9 - cheapest(b1, bz), 1);
}

// Sections never cross window groups, and short windows count their
// lengths in 3-bit words.
TEST(AacSection, ShortWindowGroupsSectionApart) {
  aacenc_psy_out_channel p{};
  p.sfb_per_group = 3;
  p.sfb_count = 6;
  p.max_sfb_per_group = 3;
  p.window_sequence = AACENC_SHORT;
  p.no_of_groups = 2;
  p.group_len[0] = p.group_len[1] = 4;
  for (int b = 0; b <= 6; b++) p.sfb_offsets[b] = (int16_t)(4 * b);
  std::vector<int16_t> qs(1024, 0), mv(AACENC_MAX_GROUPED_SFB, 0), scf(AACENC_MAX_GROUPED_SFB, 0);
  aacenc_section_data sd;
  aacenc_dyn_bit_count(qs.data(), mv.data(), scf.data(), &p, &sd);
  ASSERT_EQ(sd.no_of_sections, 2);
  EXPECT_EQ(sd.section_info[0].sfb_start, 0);
  EXPECT_EQ(sd.section_info[1].sfb_start, 3);
  EXPECT_EQ(sd.section_info[0].code_book, 0);
  EXPECT_EQ(sd.side_info_bits, 2 * 7);
  EXPECT_EQ(sd.huffman_bits, 0);
  EXPECT_EQ(sd.scalefac_bits, 0);
}

}  // namespace

namespace {

// A long block of noise-like bands of the given widths and levels, each
// with its threshold the given number of dB under its energy.
struct Channel {
  std::vector<int32_t> spec, orig;
  aacenc_psy_out_channel p{};
  int32_t ff[1][AACENC_MAX_GROUPED_SFB], nl[1][AACENC_MAX_GROUPED_SFB];
  Channel(const std::vector<int>& widths, const std::vector<int>& level, const std::vector<int>& snr_db, uint32_t seed)
      : spec(1024, 0) {
    int n = (int)widths.size();
    p.sfb_count = p.sfb_per_group = p.max_sfb_per_group = n;
    p.window_sequence = AACENC_LONG;
    p.no_of_groups = 1;
    p.group_len[0] = 1;
    p.mdct_scale = 2;
    p.spectrum = spec.data();
    int o = 0;
    for (int b = 0; b < n; b++) {
      p.sfb_offsets[b] = (int16_t)o;
      int64_t e = 0;
      for (int k = o; k < o + widths[b]; k++) {
        seed = seed * 1664525u + 1013904223u;
        spec[k] = (int32_t)(((int64_t)((int32_t)(seed >> 8) - (1 << 23)) * level[b]) >> 8);
        e += (int64_t)spec[k] * spec[k];
      }
      p.sfb_energy[b] = e;
      p.sfb_threshold[b] = (int64_t)(e / std::pow(10.0, snr_db[b] / 10.0));
      o += widths[b];
    }
    p.sfb_offsets[n] = (int16_t)o;
    orig = spec;
    aacenc_calc_form_factor(&p, 1, ff, nl);
  }
  // Band gains (global gain - scale factor) at an effort.
  std::vector<int32_t> gains(int effort) {
    spec = orig;
    aacenc_qc_out_channel q{};
    aacenc_estimate_scale_factors(&p, &q, ff, nl, 1, effort);
    std::vector<int32_t> g;
    for (int b = 0; b < p.sfb_count; b++) g.push_back(q.global_gain - q.scf[b]);
    return g;
  }
  int64_t noise(int b, int32_t gain) {
    return aacenc_sfb_distortion(orig.data() + p.sfb_offsets[b], p.sfb_offsets[b + 1] - p.sfb_offsets[b], gain);
  }
  int32_t max_quant(int b, int32_t gain) {
    int16_t q[1024];
    return aacenc_quantize_lines(gain, p.sfb_offsets[b + 1] - p.sfb_offsets[b], orig.data() + p.sfb_offsets[b], q);
  }
};

struct AssimCase {
  const char* name;
  std::vector<int> widths, level, snr_db;
  int moved;  // bands expected to move finer at effort 2 (-1: any number)
};

std::string case_name(const AssimCase& c) { return c.name; }
VIREO_PARAM_PRINTER(AssimCase)

class AacAssimilation : public ::testing::TestWithParam<AssimCase> {};

// Effort 2 only ever moves a band's gain finer, never below the finest
// gain its largest line allows (8191) or the finest gain of effort 1, and
// never to more noise than at effort 1; a narrow band standing a few steps above two finer
// neighbours is pulled down, where a wide band (whose finer quantisation
// costs more than the side information saved) stays.
TEST_P(AacAssimilation, MovesOnlyWhereItPays) {
  const AssimCase& c = GetParam();
  Channel ch(c.widths, c.level, c.snr_db, 12345);
  std::vector<int32_t> g1 = ch.gains(1), g2 = ch.gains(2);
  int moved = 0;
  for (int b = 0; b < ch.p.sfb_count; b++) {
    EXPECT_LE(g2[b], g1[b]) << b;
    EXPECT_LE(ch.max_quant(b, g2[b]), AACENC_MAX_QUANT) << b;
    if (g2[b] == g1[b]) continue;
    moved++;
    EXPECT_LE(ch.noise(b, g2[b]), ch.noise(b, g1[b])) << b;
    EXPECT_GE(g2[b], *std::min_element(g1.begin(), g1.end())) << b;
  }
  printf("%-30s gains", c.name);
  for (int b = 0; b < ch.p.sfb_count; b++) printf(" %d->%d", g1[b], g2[b]);
  printf("\n");
  if (c.moved >= 0) {
    EXPECT_EQ(moved, c.moved);
  }
}

const AssimCase kAssimCases[] = {
    // The middle band's threshold is 12 dB higher relative to its energy,
    // so its gain is some steps coarser than its neighbours'.
    {"narrow_band_above_neighbours", {32, 4, 32}, {256, 256, 256}, {20, 8, 20}, 1},
    {"wide_band_above_neighbours", {32, 96, 32}, {256, 256, 256}, {20, 8, 20}, 0},
    // Gains a step or three apart join the finest as one run (the
    // differences of 0 cost a bit each).
    {"close_gains_join_as_a_run", {16, 16, 16, 16}, {256, 256, 256, 256}, {20, 20, 20, 20}, 3},
    {"mixed_levels",
     {8, 8, 12, 16, 16, 20, 24, 32},
     {900, 40, 300, 30, 256, 64, 500, 20},
     {18, 6, 24, 10, 15, 9, 30, 12},
     -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, AacAssimilation, ::testing::ValuesIn(kAssimCases), vtest::CaseName());

}  // namespace

namespace {

// The improvement (effort 1) lets a band whose noise at the estimated gain
// is within 1.25 times its threshold go up to three steps coarser while
// 0.8 x the new noise stays below both the old noise and 0.8 x the
// threshold. One band alone, so no neighbour pulls it back.
TEST(AacQuant, QuietBandsTakeCoarserGainsWhenImproved) {
  int moved = 0, seen = 0;
  for (uint32_t seed = 1; seed <= 64; seed++) {
    Channel ch({4}, {256}, {(int)(6 + seed % 20)}, seed * 7919u);
    int32_t g0 = ch.gains(0)[0], g1 = ch.gains(1)[0];
    uint64_t t = (uint64_t)ch.p.sfb_threshold[0];
    uint64_t d0 = (uint64_t)ch.noise(0, g0), d1 = (uint64_t)ch.noise(0, g1);
    if (4 * d0 > 5 * t) continue;  // the noisy branch
    seen++;
    EXPECT_GE(g1, g0) << seed;
    EXPECT_LE(g1, g0 + 3) << seed;
    if (g1 == g0) continue;
    moved++;
    EXPECT_LT(d1 - d1 / 5, std::min(d0, t - t / 5)) << seed;
  }
  EXPECT_GT(seen, 0);
  EXPECT_GT(moved, 0);
}

}  // namespace
