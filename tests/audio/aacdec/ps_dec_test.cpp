// Parametric-stereo decoder: payload reading (reserved modes, frames
// without envelopes, 34-band streams, variable borders) on hand-made
// payloads, the mixing of one QMF band into left and right for the
// correlation indices at their ends and in the middle, and the bands the
// decorrelator leaves out above the SBR range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ps_dec.h"
#include "sbr_tables.h"

using namespace aacdec;

namespace {

// A slot of 64 bands at exponent 0.
const ps_slot_exp kWhole = {64, 64, 0, 0};

struct bit_writer {
  std::vector<uint8_t> bytes;
  int bits = 0;
  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
  void code(int table, int delta) {
    const sbr_huff* t = sbr_huff_table(table);
    put(t->code[delta - t->min], t->len[delta - t->min]);
  }
  // Frequency-direction codes of the values v (the first against 0).
  void values(int table, const std::vector<int>& v) {
    for (size_t b = 0; b < v.size(); ++b) code(table, v[b] - (b ? v[b - 1] : 0));
  }
};

// Header with level differences (mode iid_mode) and correlations (mode 0
// when icc is set).
void header(bit_writer* w, int iid_mode, bool icc) {
  w->put(1, 1);
  w->put(1, 1);
  w->put(static_cast<uint32_t>(iid_mode), 3);
  w->put(icc ? 1 : 0, 1);
  if (icc) w->put(0, 3);
  w->put(0, 1);
}

int feed(ps_data* ps, bit_writer& w) {
  acodec::acodec_bits_t bs;
  w.put(0, 16);  // room after the payload
  acodec::bs_init(&bs, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
  int used = ps_data_read(ps, &bs, w.bits);
  ps_params_decode(ps);
  return used;
}

class PsPayload : public ::testing::Test {
 protected:
  void SetUp() override { ps_init(&ps); }
  ps_data ps;
};

TEST_F(PsPayload, ReservedModeConsumesTheRestAndLeavesTheFrameUnused) {
  bit_writer w;
  header(&w, 6, false);
  w.put(0x5a5a, 16);
  int budget = w.bits;
  acodec::acodec_bits_t bs;
  acodec::bs_init(&bs, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
  EXPECT_EQ(ps_data_read(&ps, &bs, budget), budget);
  EXPECT_EQ(ps.valid, 0);
  EXPECT_EQ(acodec::bs_bits_left(&bs), static_cast<int>(w.bytes.size()) * 8 - budget);
}

TEST_F(PsPayload, FrameWithoutEnvelopesRepeatsTheLastValues) {
  bit_writer a;
  header(&a, 0, true);
  a.put(0, 1);  // FIX
  a.put(1, 2);  // one envelope
  a.put(0, 1);
  a.values(PS_HUFF_F_IID, std::vector<int>(10, 3));
  a.put(0, 1);
  a.values(PS_HUFF_F_ICC, std::vector<int>(10, 2));
  feed(&ps, a);
  ASSERT_EQ(ps.valid, 1);
  bit_writer b;
  b.put(0, 1);  // no header: the last one holds
  b.put(0, 1);
  b.put(0, 2);  // no envelopes
  feed(&ps, b);
  EXPECT_EQ(ps.valid, 1);
  ASSERT_EQ(ps.n_env, 1);
  EXPECT_EQ(ps.env_border[0], 0);
  EXPECT_EQ(ps.env_border[1], 32);
  for (int k = 0; k < PS_BANDS; ++k) {
    EXPECT_EQ(ps.iid20[0][k], 3) << k;
    EXPECT_EQ(ps.icc20[0][k], 2) << k;
  }
}

TEST_F(PsPayload, ThirtyFourBandsAreAveragedTo20) {
  std::vector<int> v34(34, 0);
  for (int k = 0; k < 34; ++k) v34[k] = (k % 5) - 2;  // -2 -1 0 1 2 -2 ...
  v34[0] = 3;
  v34[1] = 0;
  v34[2] = 6;
  v34[28] = 4, v34[29] = 4, v34[30] = 4, v34[31] = -1;
  bit_writer w;
  header(&w, 2, false);
  w.put(0, 1);
  w.put(1, 2);
  w.put(0, 1);
  w.values(PS_HUFF_F_IID, v34);
  feed(&ps, w);
  ASSERT_EQ(ps.valid, 1);
  EXPECT_EQ(ps.iid20[0][0], 2);   // (2 * 3 + 0) / 3
  EXPECT_EQ(ps.iid20[0][1], 4);   // (0 + 2 * 6) / 3
  EXPECT_EQ(ps.iid20[0][6], -2);  // the 11th value alone
  EXPECT_EQ(ps.iid20[0][18], 2);  // (4 + 4 + 4 - 1) / 4, towards zero
  EXPECT_EQ(ps.iid20[0][19], 0);  // (0 + 1) / 2
}

TEST_F(PsPayload, VariableFrameEndingBefore32GetsAnEnvelopeTo32) {
  bit_writer w;
  header(&w, 0, false);
  w.put(1, 1);   // VAR
  w.put(0, 2);   // one envelope
  w.put(27, 5);  // border 28
  w.put(0, 1);
  w.values(PS_HUFF_F_IID, std::vector<int>(10, -5));
  feed(&ps, w);
  ASSERT_EQ(ps.valid, 1);
  ASSERT_EQ(ps.n_env, 2);
  EXPECT_EQ(ps.env_border[1], 28);
  EXPECT_EQ(ps.env_border[2], 32);
  for (int k = 0; k < PS_BANDS; ++k) EXPECT_EQ(ps.iid20[1][k], -5) << k;
}

TEST_F(PsPayload, OverlongPayloadIsRefused) {
  bit_writer w;
  header(&w, 0, false);
  w.put(0, 1);
  w.put(1, 2);
  w.put(0, 1);
  w.values(PS_HUFF_F_IID, std::vector<int>(10, 7));
  int bits = w.bits;
  acodec::acodec_bits_t bs;
  w.put(0, 16);
  acodec::bs_init(&bs, w.bytes.data(), static_cast<uint32_t>(w.bytes.size()));
  ps_data_read(&ps, &bs, bits - 4);  // the budget ends inside the codes
  EXPECT_EQ(ps.valid, 0);
}

// Mixing of one upper QMF band of noise-like input: with level difference
// 0, correlation index 0 gives left = right, index 5 (rho 0) uncorrelated
// channels, index 7 (rho -1) opposite ones; left and right together keep
// twice the input energy.
TEST(PsMixing, CorrelationIndexSetsTheChannelsCorrelation) {
  struct Case {
    int icc;
    double lo, hi;
  };
  const Case cases[] = {{0, 0.99, 1.01}, {5, -0.15, 0.15}, {7, -1.01, -0.95}};
  for (const Case& c : cases) {
    static ps_data ps;
    ps_init(&ps);
    ps.valid = 1;
    ps.num_env = 0;
    for (int k = 0; k < PS_BANDS; ++k) {
      ps.last_iid20[k] = 0;
      ps.last_icc20[k] = static_cast<int8_t>(c.icc);
    }
    uint32_t seed = 12345;
    double ll = 0, rr = 0, lr = 0, in = 0;
    int32_t x[64][2] = {}, l[64][2], r[64][2];
    for (int frame = 0; frame < 12; ++frame) {
      ps_params_decode(&ps);
      for (int s = 0; s < 32; ++s) {
        if (s == 0) ps_envelope_start(&ps, 0, 64);
        for (int p = 0; p < 2; ++p) {
          seed = seed * 1664525u + 1013904223u;
          x[40][p] = static_cast<int32_t>(seed) >> 8;
        }
        ps_slot(&ps, x, x, &kWhole, l, r);
        if (frame < 2) continue;
        for (int p = 0; p < 2; ++p) {
          ll += static_cast<double>(l[40][p]) * l[40][p];
          rr += static_cast<double>(r[40][p]) * r[40][p];
          lr += static_cast<double>(l[40][p]) * r[40][p];
          in += static_cast<double>(x[40][p]) * x[40][p];
        }
      }
    }
    double corr = lr / std::sqrt(ll * rr);
    EXPECT_GT(corr, c.lo) << "icc " << c.icc;
    EXPECT_LT(corr, c.hi) << "icc " << c.icc;
    EXPECT_NEAR(10 * std::log10((ll + rr) / (2 * in)), 0.0, 0.5) << "icc " << c.icc;
  }
}

}  // namespace

// The decorrelator states and the frame's slots share the headroom: the
// states move to the lowest exponent at which both keep PS_HEADROOM bits
// free (the powers their own margin), by the same shift as the exponent;
// bands above the slot's used ones do not count.
TEST(PsRescale, StatesTakeTheHeadroomOfStatesAndSlots) {
  struct Case {
    const char* name;
    int32_t state;
    int64_t power;
    int state_exp;
    int32_t lo;  // QMF band 5, below the split
    int exp_low;
    int32_t hi;  // QMF band 40
    int exp_high;
    int expect;
  };
  const Case cases[] = {
      {"quiet_states_gain_headroom", 1000, 1 << 20, 0, 0, 0, 0, 0, -18},
      {"loud_slot_sets_the_exponent", 1000, 1 << 20, 0, 0, 0, 0x40000000, 0, 3},
      {"slot_at_a_higher_exponent", 0, 0, 0, 1 << 20, 5, 0, 0, -2},
      {"high_band_at_its_own_exponent", 0, 0, 0, 1 << 20, -8, 1 << 10, 4, -13},
      {"loud_states_move_up", 0x7fff0000, 1 << 20, -6, 1 << 10, -6, 0, 0, -3},
      {"powers_limit_the_gain", 1000, int64_t{1} << 50, 0, 0, 0, 0, 0, -3},
      {"silence_keeps_the_exponent", 0, 0, -6, 0, 0, 0, 0, -6},
      {"tiny_slot_stops_at_the_lowest_exponent", 0, 0, 0, 1, -40, 0, 0, -32},
  };
  static int32_t x[32][64][2];
  ps_slot_exp ex[32];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static ps_data ps;
    ps_init(&ps);
    ps.exp = static_cast<int8_t>(c.state_exp);
    for (int k = 0; k < PS_ALLPASS; ++k) ps.link[k][k % 3][k % 5][k & 1] = k & 2 ? -c.state : c.state;
    ps.hybrid.delay_re[2][7] = c.state;
    ps.long_delay[11][13][1] = -c.state;
    ps.power[4] = c.power;
    for (int s = 0; s < 32; ++s) {
      for (int k = 0; k < 64; ++k) x[s][k][0] = x[s][k][1] = 0;
      x[s][5][0] = c.lo;
      x[s][40][1] = c.hi;
      x[s][60][0] = 0x7fffffff;  // above the used bands
      ex[s] = {10, 50, static_cast<int8_t>(c.exp_low), static_cast<int8_t>(c.exp_high)};
    }
    EXPECT_EQ(ps_rescale(&ps, x, ex, 32), c.expect);
    EXPECT_EQ(ps.exp, c.expect);
    int sh = c.state_exp - c.expect;
    auto move = [sh](int64_t v) { return static_cast<int32_t>(sh >= 0 ? v * (int64_t{1} << sh) : v >> -sh); };
    int32_t moved = move(c.state), moved_neg = move(-int64_t{c.state});
    for (int k = 0; k < PS_ALLPASS; ++k) EXPECT_EQ(ps.link[k][k % 3][k % 5][k & 1], k & 2 ? moved_neg : moved) << k;
    EXPECT_EQ(ps.hybrid.delay_re[2][7], moved);
    EXPECT_EQ(ps.long_delay[11][13][1], moved_neg);
    int64_t power = c.power == 0 ? 0 : (sh >= 0 ? c.power << (2 * sh) : c.power >> (-2 * sh));
    EXPECT_EQ(ps.power[4], power);
  }
}

// Slots of one frame entering at their exponents through ps_rescale and
// the identity mix (level difference 0, correlation index 0) come out at
// exponent 0 equal to the input six slots (the hybrid delay) later: a
// full-scale slot keeps its headroom through the hybrid filter (QMF band
// 1), the all-pass range (band 10) and the delayed bands (band 40).
TEST(PsRescale, FullScaleSlotIsNotClipped) {
  struct Case {
    const char* name;
    int32_t value;
    int exp;
    int first_exp;  // the states' exponent for the first frame
  };
  const Case cases[] = {
      {"full_scale_at_exponent_0", 0x7fffffc0, 0, 3},
      {"negative_full_scale", INT32_MIN, 0, 3},
      {"full_scale_below_exponent_0", 0x7fffffff, -2, 1},
      {"half_scale_above_exponent_0", 1 << 27, 2, 2},
  };
  static int32_t x[32][64][2];
  ps_slot_exp ex[32];
  const int bands[] = {1, 10, 40};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static ps_data ps;
    ps_init(&ps);
    ps.valid = 1;
    ps.num_env = 0;  // repeats level difference 0, correlation index 0
    for (int s = 0; s < 32; ++s) {
      for (int k = 0; k < 64; ++k) x[s][k][0] = x[s][k][1] = 0;
      for (int k : bands) {
        x[s][k][0] = c.value;
        x[s][k][1] = c.value / -2;
      }
      ex[s] = {32, 64, static_cast<int8_t>(c.exp), static_cast<int8_t>(c.exp)};
    }
    int64_t want_re = static_cast<int64_t>(c.value) * (int64_t{1} << (c.exp + 8)) >> 8;
    int64_t want_im = static_cast<int64_t>(c.value / -2) * (int64_t{1} << (c.exp + 8)) >> 8;
    for (int frame = 0; frame < 2; ++frame) {
      ps_params_decode(&ps);
      // Later frames also leave room for the grown all-pass states.
      int w = ps_rescale(&ps, x, ex, 32);
      if (frame == 0)
        EXPECT_EQ(w, c.first_exp);
      else
        EXPECT_GE(w, c.first_exp);
      int32_t l[64][2], r[64][2];
      for (int s = 0; s < 32; ++s) {
        if (s == 0) ps_envelope_start(&ps, 0, 64);
        ps_slot(&ps, x[s], x[s], &ex[s], l, r);
        if (frame == 0 && s < 6) continue;
        for (int k : bands) {
          const int64_t tol = int64_t{4} << w;
          EXPECT_NEAR(l[k][0], want_re, tol) << "band " << k << " slot " << s;
          EXPECT_NEAR(l[k][1], want_im, tol) << "band " << k << " slot " << s;
          EXPECT_NEAR(r[k][0], want_re, tol) << "band " << k << " slot " << s;
          EXPECT_NEAR(r[k][1], want_im, tol) << "band " << k << " slot " << s;
        }
      }
    }
  }
}

// A slot is brought to the states' exponent before anything else: shifted
// up (saturating) when its exponent is larger, down when it is smaller,
// each band range by its own exponent; through the identity mix it leaves
// at exponent 0.
TEST(PsSlot, SlotIsAlignedWithTheStateExponent) {
  struct Case {
    const char* name;
    int state_exp;
    int exp_low;
    int32_t lo;  // QMF band 10
    int exp_high;
    int32_t hi;  // QMF band 40
    int32_t lo_out, hi_out;
  };
  const Case cases[] = {
      {"slot_above_the_states", -4, 2, 1000, -1, 1000, 4000, 500},
      {"slot_below_the_states", 3, 0, 1003, -2, 4000, 1000, 1000},
      {"same_exponent", -4, -4, 123456, -4, -123456, 7716, -7716},
      {"shift_up_saturates", -4, 2, 1 << 27, 2, -(1 << 27), 0x7fffffff >> 4, INT32_MIN >> 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static ps_data ps;
    ps_init(&ps);
    ps.exp = static_cast<int8_t>(c.state_exp);
    ps.valid = 1;
    ps.num_env = 0;
    ps_params_decode(&ps);
    ps_envelope_start(&ps, 0, 64);
    int32_t x[64][2] = {}, l[64][2], r[64][2];
    x[10][0] = x[10][1] = c.lo;
    x[40][0] = x[40][1] = c.hi;
    const ps_slot_exp e = {32, 64, static_cast<int8_t>(c.exp_low), static_cast<int8_t>(c.exp_high)};
    for (int s = 0; s < 7; ++s) ps_slot(&ps, x, x, &e, l, r);
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(l[10][p], c.lo_out);
      EXPECT_EQ(r[10][p], c.lo_out);
      EXPECT_EQ(l[40][p], c.hi_out);
      EXPECT_EQ(r[40][p], c.hi_out);
    }
  }
}

// The SBR range's top sets the bands the decorrelator works in: bands at
// and above it come out silent, and when the range shrinks and grows
// again the newly used bands start from silence instead of giving back
// what their delays held (an all-pass band, a 14-slot delayed band, a
// 1-slot delayed band), with correlation index 5 so that the decorrelated
// signal reaches both outputs.
TEST(PsSlot, BandsLeftAndRetakenStartFromSilence) {
  struct Case {
    const char* name;
    int band;   // QMF band fed with noise
    int lower;  // the smaller top of the middle frame
  };
  const Case cases[] = {{"allpass_band", 12, 8}, {"long_delay_band", 25, 20}, {"short_delay_band", 40, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static ps_data ps;
    ps_init(&ps);
    ps.valid = 1;
    ps.num_env = 0;
    for (int b = 0; b < PS_BANDS; ++b) ps.last_icc20[b] = 5;
    int32_t x[64][2] = {}, l[64][2], r[64][2];
    uint32_t seed = 99;
    const int tops[3] = {64, c.lower, 64};
    for (int frame = 0; frame < 3; ++frame) {
      ps_params_decode(&ps);
      for (int s = 0; s < 32; ++s) {
        if (s == 0) ps_envelope_start(&ps, 0, tops[frame]);
        for (int p = 0; p < 2; ++p) {
          seed = seed * 1664525u + 1013904223u;
          x[c.band][p] = frame == 0 ? static_cast<int32_t>(seed) >> 6 : 0;
        }
        ps_slot(&ps, x, x, &kWhole, l, r);
        if (frame == 0) continue;
        for (int k = tops[frame]; k < 64; ++k)
          for (int p = 0; p < 2; ++p) {
            ASSERT_EQ(l[k][p], 0) << "frame " << frame << " slot " << s << " band " << k;
            ASSERT_EQ(r[k][p], 0) << "frame " << frame << " slot " << s << " band " << k;
          }
        if (frame == 2)
          for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(l[c.band][p], 0) << "slot " << s;
            EXPECT_EQ(r[c.band][p], 0) << "slot " << s;
          }
      }
    }
  }
}
