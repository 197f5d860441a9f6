// AC-3 decoder block decode stages on hand-made inputs: the left-aligned
// reads, exponent groups, delta bit allocation, rematrixing, the mix into
// the outputs and the window's clipping; the block parse's checks of a
// frame's first block on hand-made frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ac3_dec.h"
#include "ac3dec_block.h"
#include "ac3dec_decode.h"
#include "ac3dec_mix.h"
#include "ac3dec_parse.h"

using namespace ac3dec;

namespace {

// Bits (MSB first) packed into bytes (size bytes, the fields must fit).
std::vector<uint8_t> pack(const std::vector<std::pair<uint32_t, int>>& fields, size_t size = 64) {
  std::vector<uint8_t> out(size, 0);
  int pos = 0;
  for (auto [v, n] : fields)
    for (int k = n - 1; k >= 0; --k, ++pos)
      if ((v >> k) & 1) out[pos >> 3] |= static_cast<uint8_t>(0x80 >> (pos & 7));
  return out;
}

TEST(Ac3DecGetBitsLeft, FieldsLandInTheTopOfSixteenBits) {
  struct {
    uint32_t bits;
    int n;
    uint16_t want;
  } cases[] = {
      {0x80, 8, 0x8000},  // dynrng -128/128 as a signed fraction: -1
      {0x7f, 8, 0x7f00},  // just below +1
      {0x1, 1, 0x8000},   // a single bit is the top bit
      {0xf, 4, 0xf000},   // coupling mantissa 15/16
      {0xabcd, 16, 0xabcd}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f = pack({{0x5, 3}, {c.bits, c.n}, {0x3, 2}});
    ac3dec_bits_t b{f.data(), 3, 8 * static_cast<int32_t>(f.size()), 0, 0};
    EXPECT_EQ(ac3dec_get_bits_left(&b, c.n), c.want) << c.n << " bits " << c.bits;
    EXPECT_EQ(b.pos, 3 + c.n);
    EXPECT_EQ(ac3dec_get_bits(&b, 2), 3u) << "the reader goes on after the field";
    EXPECT_EQ(b.error, 0);
  }
  // More than 16 bits: nothing read, error 0x20.
  std::vector<uint8_t> f = pack({{0xffff, 16}, {0xff, 8}});
  ac3dec_bits_t b{f.data(), 0, 8 * static_cast<int32_t>(f.size()), 0, 0};
  EXPECT_EQ(ac3dec_get_bits_left(&b, 17), 0);
  EXPECT_EQ(b.pos, 0);
  EXPECT_EQ(b.error, 0x20);
}

TEST(Ac3DecExpDecode, GroupsGiveTheRunningExponentPerStrategy) {
  // Group codes 25 m1 + 5 m2 + m3, differences m - 2.
  const uint32_t up = 4 * 25 + 3 * 5 + 2;    // +2 +1 0
  const uint32_t down = 0 * 25 + 1 * 5 + 2;  // -2 -1 0
  std::vector<uint8_t> f = pack({{up, 7}, {down, 7}});
  struct {
    int strategy;
    std::vector<int> want;
  } cases[] = {
      {1, {12, 13, 13, 11, 10, 10}},
      {2, {12, 12, 13, 13, 13, 13, 11, 11, 10, 10, 10, 10}},
      {3, {12, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 11, 11, 11, 11, 10, 10, 10, 10, 10, 10, 10, 10}},
  };
  for (const auto& c : cases) {
    ac3dec_bits_t b{f.data(), 0, 8 * static_cast<int32_t>(f.size()), 0, 0};
    ac3dec_exp_rec_t rec{c.strategy, 2, 10, 0};
    int8_t out[32];
    std::memset(out, 0x55, sizeof out);
    ASSERT_EQ(ac3dec_exp_decode(&b, &rec, out), 0);
    for (size_t i = 0; i < c.want.size(); ++i)
      EXPECT_EQ(out[i], c.want[i]) << "strategy " << c.strategy << " bin " << i;
    EXPECT_EQ(out[c.want.size()], 0x55) << "nothing written past the groups";
  }
  // A code above 124 and an exponent leaving 0..24 are refused.
  std::vector<uint8_t> bad = pack({{125, 7}});
  ac3dec_bits_t b{bad.data(), 0, 8 * static_cast<int32_t>(bad.size()), 0, 0};
  ac3dec_exp_rec_t rec{1, 1, 10, 0};
  int8_t out[8];
  EXPECT_LT(ac3dec_exp_decode(&b, &rec, out), 0);
  ac3dec_bits_t b2{f.data(), 0, 8 * static_cast<int32_t>(f.size()), 0, 0};
  ac3dec_exp_rec_t low{1, 2, 1, 7};  // the second group (-2) from exponent 1
  EXPECT_LT(ac3dec_exp_decode(&b2, &low, out), 0);
}

TEST(Ac3DecDeltaBa, SegmentsGiveTheirOffsetsAndStopAtBandFifty) {
  struct {
    std::vector<int> offsets, lengths, values;
    std::vector<std::pair<int, int>> set;  // band, delta (others 0)
    int error;
  } cases[] = {
      {{3}, {2}, {0}, {{3, -512}, {4, -512}}, 0},
      {{0, 1}, {1, 2}, {7, 4}, {{0, 512}, {2, 128}, {3, 128}}, 0},
      {{10, 0, 5}, {1, 1, 1}, {3, 5, 1}, {{10, -128}, {11, 256}, {17, -384}}, 0},
      {{48}, {4}, {6}, {{48, 384}, {49, 384}}, 0x10},  // bands 50 and 51 are not written
      {{31, 31}, {1, 1}, {2, 2}, {{31, -256}}, 0x10},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    int16_t delta[52];
    for (int16_t& v : delta) v = 0x1234;
    int error = 0;
    ac3dec_delta_ba(c.offsets.data(), c.lengths.data(), c.values.data(), static_cast<int>(c.offsets.size()), delta,
                    &error);
    std::vector<int> want(50, 0);
    for (auto [band, d] : c.set) want[band] = d;
    for (int band = 0; band < 50; ++band) EXPECT_EQ(delta[band], want[band]) << "case " << n << " band " << band;
    EXPECT_EQ(delta[50], 0x1234) << "case " << n;
    EXPECT_EQ(error, c.error) << "case " << n;
  }
}

TEST(Ac3DecRematrix, FlaggedBandsBecomeSumAndDifference) {
  static ac3dec_state_t s;
  struct {
    int flags[4];
    int nrematbd;
    int cplinu, cplstrtmant;
    std::vector<std::pair<int, int>> bands;  // bins [first, end) rematrixed
  } cases[] = {
      {{1, 0, 0, 0}, 4, 0, 0, {{13, 25}}},
      {{0, 1, 0, 1}, 4, 0, 0, {{25, 37}, {61, 200}}},            // ends at the channels' smaller end bin
      {{1, 1, 1, 0}, 3, 1, 49, {{13, 25}, {25, 37}, {37, 49}}},  // coupling start limits band 2
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const auto& c = cases[n];
    std::memset(&s, 0, sizeof s);
    s.acmod = 2, s.nrematbd = c.nrematbd, s.cplinu = c.cplinu, s.cplstrtmant = c.cplstrtmant;
    for (int r = 0; r < 4; ++r) s.rematflg[r] = c.flags[r];
    s.endmant[0] = 220, s.endmant[1] = 200;
    for (int ch = 0; ch < 2; ++ch) s.gain_mant[ch] = 0x40000000, s.gain_exp[ch] = 1;
    for (int i = 0; i < 256; ++i) s.coef[0][i] = 1000 * i + 7, s.coef[1][i] = -300 * i + 1;
    ac3dec_rematrix(&s);
    for (int i = 0; i < 256; ++i) {
      bool in = false;
      for (auto [a, e] : c.bands) in = in || (i >= a && i < e);
      const int32_t l = 1000 * i + 7, r = -300 * i + 1;
      EXPECT_EQ(s.coef[0][i], in ? l + r : l) << "case " << n << " bin " << i;
      EXPECT_EQ(s.coef[1][i], in ? l - r : r) << "case " << n << " bin " << i;
    }
  }
  // With a gain above unity the sums saturate.
  std::memset(&s, 0, sizeof s);
  s.acmod = 2, s.nrematbd = 4, s.rematflg[0] = 1, s.endmant[0] = s.endmant[1] = 100;
  s.gain_mant[0] = s.gain_mant[1] = 0x60000000, s.gain_exp[0] = s.gain_exp[1] = 3;
  s.coef[0][13] = 0x7f000000, s.coef[1][13] = 0x7f000000;
  s.coef[0][14] = INT32_MIN + 5, s.coef[1][14] = 0x7f000000;
  ac3dec_rematrix(&s);
  EXPECT_EQ(s.coef[0][13], INT32_MAX);
  EXPECT_EQ(s.coef[1][13], 0);
  EXPECT_EQ(s.coef[0][14], INT32_MIN + 5 + 0x7f000000);
  EXPECT_EQ(s.coef[1][14], INT32_MIN);
}

TEST(Ac3DecBlockGains, ExtraShiftFromGainRangeAndGain) {
  static ac3dec_state_t s;
  // Line mode: the dynrng word in full, dialnorm 31 (0 dB).
  const ac3dec_settings_t line{2, 0x7fffffff, 0x7fffffff, 0x7fffffff, 7, 0, 0, 1};
  struct {
    const char* what;
    int acmod, lfeon, remat;
    int dynrng;  // left-aligned 8-bit code
    int gainrng[5];
    int want[7];  // 0..4 full bandwidth, 6 LFE
  } cases[] = {
      {"unity gain: the codes", 7, 1, 0, 0, {0, 1, 2, 3, 2}, {0, 1, 2, 3, 2, 0, 0}},
      {"gain 0.5 (exactly a power of two): one more", 7, 1, 0, 0xe000, {0, 1, 2, 3, 0}, {1, 2, 3, 3, 1, 0, 1}},
      {"gain 0.25", 1, 1, 0, 0xc000, {0}, {2, 0, 0, 0, 0, 0, 2}},
      {"gain 0.75 (below 1, not a power of two): the codes", 1, 0, 0, 0xf000, {2}, {2}},
      {"gain 0.375: one more than 0.75", 1, 0, 0, 0xd000, {1}, {2}},
      {"gain 2 takes one off, never below 0", 2, 0, 0, 0x2000, {0, 3}, {0, 2}},
      {"gain 4 takes two off", 2, 0, 0, 0x4000, {1, 3}, {0, 1}},
      {"rematrixed 2/0: the smaller code for both", 2, 0, 1, 0, {3, 1}, {1, 1}},
      {"2/0 without rematrixing: each its own", 2, 0, 0, 0, {3, 1}, {3, 1}},
      {"gain 1/16: limited to 3", 1, 1, 0, 0x8000, {0}, {3, 0, 0, 0, 0, 0, 3}},
  };
  for (const auto& c : cases) {
    std::memset(&s, 0, sizeof s);
    s.acmod = c.acmod, s.lfeon = c.lfeon, s.nfchans = c.acmod == 7 ? 5 : (c.acmod == 1 ? 1 : 2);
    s.dialnorm = s.dialnorm2 = 31;
    s.dynrng = s.dynrng2 = static_cast<int16_t>(c.dynrng);
    s.rematinu = c.remat;
    for (int ch = 0; ch < 5; ++ch) s.gainrng[ch] = c.gainrng[ch];
    for (int& v : s.gain_shift) v = 99;
    ac3dec_block_gains(&s, &line);
    for (int ch = 0; ch < s.nfchans; ++ch) EXPECT_EQ(s.gain_shift[ch], c.want[ch]) << c.what << ", channel " << ch;
    if (c.lfeon) {
      EXPECT_EQ(s.gain_shift[6], c.want[6]) << c.what << ", LFE";
    }
  }
}

// The output side with a hand-made matrix: roles L, R as outputs 0 and 1.
struct mix_rig_t {
  ac3dec_out_t o;
  int32_t area[6][256];
  int32_t* areas[6];
  void start(const int32_t* mat, std::initializer_list<int> ninputs) {
    std::memset(&o, 0, sizeof o);
    for (int j = 0; j < 6; ++j) areas[j] = area[j];
    for (auto& a : area)
      for (int32_t& v : a) v = 0x11111111;
    o.out = areas;
    std::memcpy(o.mat, mat, sizeof o.mat);
    o.nroles = 2, o.roles[0] = 0, o.roles[1] = 2;
    o.slot[0] = 0, o.slot[1] = 2;  // the areas of L and R
    int j = 0;
    for (int n : ninputs) o.ninputs[j++] = n;
  }
};

TEST(Ac3DecMixInto, SingleInputsCopyOrScaleSeveralSumOnceAndIdleOutputsClear) {
  static mix_rig_t rig;
  int32_t mat[36] = {};
  mat[0 * 6 + 0] = 0x7fffffff;   // L into L at unity
  mat[0 * 6 + 1] = 0x40000000;   // C into L at 0.5
  mat[0 * 6 + 3] = 0x40000000;   // Ls into L at 0.5
  mat[2 * 6 + 3] = -0x40000000;  // Ls into R at -0.5
  rig.start(mat, {3, 1});
  auto feed = [](int role, int32_t a, int32_t b) {
    for (int i = 0; i < 256; ++i) rig.o.pcm[i] = i & 1 ? b : a;
    ac3dec_mix_into(&rig.o, role);
  };
  feed(0, 0x70000000, -0x70000000);  // L
  feed(1, 0x60000000, -0x60000000);  // C: the partial sum leaves 32 bits
  feed(3, -0x60000000, 0x60000000);  // Ls brings it back
  ac3dec_zero_idle(&rig.o);
  // L = l + c / 2 + ls / 2 (each product rounded down), summed exactly:
  // back within range.
  EXPECT_EQ(rig.area[0][0], 0x6fffffff);
  EXPECT_EQ(rig.area[0][1], -0x70000000);
  // R takes -Ls / 2 alone.
  EXPECT_EQ(rig.area[2][0], 0x30000000);
  EXPECT_EQ(rig.area[2][1], -0x30000000);
  for (int j : {1, 3, 4, 5}) EXPECT_EQ(rig.area[j][5], 0) << "idle area " << j;
  EXPECT_EQ(rig.o.received[0], 3);

  // Unity copies exactly; a sum beyond 32 bits saturates.
  int32_t mat2[36] = {};
  mat2[0 * 6 + 0] = 0x7fffffff;
  mat2[2 * 6 + 0] = 0x7fffffff, mat2[2 * 6 + 2] = 0x7fffffff;
  rig.start(mat2, {1, 2});
  feed(0, INT32_MAX, INT32_MIN);
  feed(2, INT32_MAX, INT32_MIN);
  ac3dec_zero_idle(&rig.o);
  EXPECT_EQ(rig.area[0][0], INT32_MAX);
  EXPECT_EQ(rig.area[0][1], INT32_MIN);
  EXPECT_EQ(rig.area[2][0], INT32_MAX);
  EXPECT_EQ(rig.area[2][1], INT32_MIN);
  // An output nobody feeds in a block is cleared.
  for (uint8_t& r : rig.o.received) r = 0;
  ac3dec_zero_idle(&rig.o);
  EXPECT_EQ(rig.area[0][0], 0);
  EXPECT_EQ(rig.area[2][1], 0);
}

TEST(Ac3DecWindowOutput, OverlapAddClipsAtTheQ31Limits) {
  // A silent block: each sample is the delay (Q30) taken to Q31 and twice
  // (4 x delay), clipped; the new delay is the silent second half.
  const int32_t kDelays[] = {0,           1,           -1,          0x1fffffff, 0x20000000, 0x3fffffff,
                             -0x20000000, -0x20000001, -0x40000000, 0x12345678, INT32_MAX,  INT32_MIN};
  for (int blksw = 0; blksw < 2; ++blksw) {
    int32_t y[256] = {}, delay[256], pcm[256];
    for (int i = 0; i < 256; ++i) delay[i] = kDelays[i % std::size(kDelays)];
    const int exp[2] = {0, 0};
    ac3dec_window_output(y, blksw, exp, delay, pcm);
    for (int i = 0; i < 256; ++i) {
      const int64_t want = 4 * static_cast<int64_t>(kDelays[i % std::size(kDelays)]);
      EXPECT_EQ(pcm[i], want > INT32_MAX ? INT32_MAX : (want < INT32_MIN ? INT32_MIN : want))
          << "blksw " << blksw << " delay " << kDelays[i % std::size(kDelays)];
      EXPECT_EQ(delay[i], 0);
    }
  }
}

// A BSI: sync, crc1, fscod 0, frmsizecod 8, bsid, bsmod 0, acmod, the
// mix levels acmod asks for, lfeon, dialnorm 27, no compr, langcode,
// audprodie, copyrightb, origbs, timecodes or addbsi.
std::vector<uint8_t> bsi(int bsid, int acmod, int lfeon) {
  std::vector<std::pair<uint32_t, int>> f = {{0x0b77, 16},
                                             {0, 16},
                                             {0, 2},
                                             {8, 6},
                                             {static_cast<uint32_t>(bsid), 5},
                                             {0, 3},
                                             {static_cast<uint32_t>(acmod), 3}};
  if ((acmod & 1) && acmod != 1) f.push_back({1, 2});
  if (acmod & 4) f.push_back({1, 2});
  if (acmod == 2) f.push_back({0, 2});
  f.push_back({static_cast<uint32_t>(lfeon), 1});
  f.insert(f.end(), {{27, 5}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}});
  return pack(f);
}

TEST(Ac3DecFrameStart, ChannelCountsAndTheFrameValuesTheBlocksStartFrom) {
  static ac3dec_state_t s;
  struct {
    int bsid, acmod, lfeon, status, nfchans;
  } cases[] = {{8, 2, 0, 0, 2}, {8, 7, 1, 0, 5}, {6, 1, 1, 0, 1}, {10, 0, 0, 0, 2}, {11, 2, 0, 4, -1}};
  for (const auto& c : cases) {
    std::vector<uint8_t> f = bsi(c.bsid, c.acmod, c.lfeon);
    std::memset(&s, 0, sizeof s);
    // What an earlier frame left behind.
    s.dynrng = s.dynrng2 = 0x4000, s.cpldeltnseg = 3, s.deltnseg[1] = 2, s.cplext = 1, s.cplext_val = 2,
    s.cplext_band[4] = 5;
    ac3dec_bits_t b;
    ASSERT_EQ(ac3dec_frame_start(&s, &b, f.data(), 8 * static_cast<int32_t>(f.size()), 0), c.status) << c.bsid;
    if (c.status) continue;
    EXPECT_EQ(b.pos, 16 + 16 + 8 + 11 + ((c.acmod & 1) && c.acmod != 1 ? 2 : 0) + (c.acmod & 4 ? 2 : 0) +
                         (c.acmod == 2 ? 2 : 0) + 1 + (c.acmod == 0 ? 2 : 1) * 8 + 2 + 3)
        << "acmod " << c.acmod;
    EXPECT_EQ(s.nfchans, c.nfchans);
    EXPECT_EQ(s.nchans, c.nfchans + c.lfeon);
    EXPECT_EQ(s.dynrng, 0);
    EXPECT_EQ(s.dynrng2, 0);
    EXPECT_EQ(s.cpldeltnseg, 0);
    EXPECT_EQ(s.deltnseg[1], 0);
    EXPECT_EQ(s.cplext, 0);
    EXPECT_EQ(s.cplext_val, 7);
    EXPECT_EQ(s.cplext_band[4], 0);
  }
}

// One mono block from a hand-made state (exponents 5 up to bin 100) over
// a frame of one bits.
struct block_rig_t {
  ac3dec_state_t s;
  ac3dec_out_t o;
  int32_t* areas[6];
  uint8_t frame[64];
  ac3dec_bits_t b;
  int16_t dither;
  void start(int dithflag) {
    std::memset(this, 0, sizeof *this);
    std::memset(frame, 0xff, sizeof frame);
    s.acmod = 1, s.nfchans = 1, s.bsid = 8, s.endmant[0] = 100, s.dithflag[0] = dithflag;
    for (int i = 0; i < 256; ++i) s.exps[0][i] = 5;
    o.out = areas;
    b = ac3dec_bits_t{frame, 0, 8 * static_cast<int32_t>(sizeof frame), 0, 0};
    dither = 1;
  }
  int decode() {
    static const ac3dec_settings_t set{2, 0x7fffffff, 0x7fffffff, 0x7fffffff, 7, 0, 0, 1};
    ac3dec_block_t d{};
    d.s = &s, d.set = &set, d.b = &b, d.dither = &dither, d.out = &o;
    return ac3dec_decode_block(&d);
  }
};

TEST(Ac3DecChannel, AllSnrOffsetsZeroLeaveDitherOnly) {
  static block_rig_t rig;
  for (int dithflag = 0; dithflag < 2; ++dithflag) {
    rig.start(dithflag);
    for (int i = 0; i < 100; ++i) rig.s.bap[0][i] = 15;  // an earlier allocation
    rig.s.snroffste = 1;                                 // new offsets, all 0
    ASSERT_EQ(rig.decode(), 0);
    EXPECT_EQ(rig.b.pos, 0) << "no mantissa bits";
    int nonzero = 0;
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(rig.s.bap[0][i], 0) << i;
      nonzero += rig.s.coef[0][i] != 0;
    }
    for (int i = 100; i < 256; ++i) EXPECT_EQ(rig.s.coef[0][i], 0) << i;
    EXPECT_EQ(nonzero, dithflag ? 100 : 0);
    if (dithflag) {
      for (int i = 0; i < 100; ++i)  // dither at 0.707 of the bin's level at most
        EXPECT_LE(std::abs(rig.s.coef[0][i]), (0x5a82799a >> 1) >> 5) << i;
    }
  }
}

TEST(Ac3DecChannel, KeptBapValuesStandWhenNothingTheAllocationUsesIsNew) {
  static block_rig_t rig;
  rig.start(0);
  for (int i = 0; i < 10; ++i) rig.s.bap[0][i] = 3;  // 3-bit codes, 7 levels
  // No new exponents, offsets, parameters or delta: the mantissas are
  // read on the kept values although the offsets are all 0.
  ASSERT_EQ(rig.decode(), 0);
  EXPECT_EQ(rig.b.pos, 30);
  // Code 7 (all ones) reads as the top level 6/7, at exponent 5.
  const int32_t top = static_cast<int32_t>((int64_t{6} << 30) / 7) >> 5;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rig.s.coef[0][i], top) << i;
  for (int i = 10; i < 256; ++i) EXPECT_EQ(rig.s.coef[0][i], 0) << i;
  // New exponents would allocate again: here new offsets (all 0) do.
  rig.start(0);
  for (int i = 0; i < 10; ++i) rig.s.bap[0][i] = 3;
  rig.s.snroffste = 1;
  ASSERT_EQ(rig.decode(), 0);
  EXPECT_EQ(rig.b.pos, 0);
}

// A hand-made 64 kb/s frame (128 words): every exponent at 0, the SNR
// offsets 0 and dither on, so that it decodes to dither noise without
// mantissas. Block 0 sets every strategy except the one `drop` names (an
// error bit of the parse); blocks 1..5 reuse everything.
struct strategy_frame_t {
  std::vector<uint8_t> bytes;
  int32_t block0_end;  // bit position after block 0's skip field
};

strategy_frame_t strategy_frame(int acmod, int lfeon, int cpl, int drop) {
  static const int kNf[8] = {2, 1, 2, 3, 3, 4, 4, 5};
  const int nf = kNf[acmod];
  std::vector<std::pair<uint32_t, int>> f = {{0x0b77, 16}, {0, 16}, {0, 2}, {8, 6}, {8, 5}, {0, 3}};
  f.push_back({static_cast<uint32_t>(acmod), 3});
  if ((acmod & 1) && acmod != 1) f.push_back({0, 2});
  if (acmod & 4) f.push_back({0, 2});
  if (acmod == 2) f.push_back({0, 2});
  f.push_back({static_cast<uint32_t>(lfeon), 1});
  for (int prog = 0; prog < (acmod == 0 ? 2 : 1); ++prog) f.insert(f.end(), {{31, 5}, {0, 1}, {0, 1}, {0, 1}});
  f.insert(f.end(), {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}});  // copyright, origbs, timecodes, addbsie
  int32_t end0 = 0;
  for (int blk = 0; blk < 6; ++blk) {
    const bool first = blk == 0;
    auto set = [&](int bit) { return first && drop != bit; };  // a strategy block 0 sends
    for (int ch = 0; ch < nf; ++ch) f.push_back({0, 1});       // blksw
    for (int ch = 0; ch < nf; ++ch) f.push_back({1, 1});       // dithflag
    f.push_back({0, 1});                                       // dynrnge
    if (acmod == 0) f.push_back({0, 1});                       // dynrng2e
    f.push_back({set(0x100) ? 1u : 0u, 1});                    // cplstre
    if (set(0x100)) {
      f.push_back({static_cast<uint32_t>(cpl), 1});
      if (cpl) {
        for (int ch = 0; ch < nf; ++ch) f.push_back({1, 1});  // chincpl
        if (acmod == 2) f.push_back({0, 1});                  // phsflginu
        f.insert(f.end(), {{0, 4}, {0, 4}, {0, 1}, {0, 1}});  // bands 0..2, one band each
      }
    }
    if (cpl)
      for (int ch = 0; ch < nf; ++ch) {
        f.push_back({first ? 1u : 0u, 1});  // cplcoe
        if (first) f.insert(f.end(), {{0, 2}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}, {0, 4}});
      }
    if (acmod == 2) {
      f.push_back({set(0x400) ? 1u : 0u, 1});  // rematstr
      if (set(0x400))
        for (int r = 0; r < (cpl ? 2 : 4); ++r) f.push_back({0, 1});
    }
    const bool cplexp = cpl && set(0x800);
    if (cpl) f.push_back({cplexp ? 3u : 0u, 2});
    std::vector<int> chexp(static_cast<size_t>(nf));
    for (int ch = 0; ch < nf; ++ch) {
      chexp[static_cast<size_t>(ch)] = first && !(drop == 0x1000 && ch == nf - 1);
      f.push_back({chexp[static_cast<size_t>(ch)] ? 3u : 0u, 2});  // D45 or reuse
    }
    const bool lfeexp = lfeon && set(0x2000);
    if (lfeon) f.push_back({lfeexp ? 1u : 0u, 1});
    for (int ch = 0; ch < nf; ++ch)
      if (chexp[static_cast<size_t>(ch)] && !cpl) f.push_back({0, 6});   // chbwcod 0: 73 bins
    if (cplexp) f.insert(f.end(), {{0, 4}, {62, 7}, {62, 7}, {62, 7}});  // bins 37..72, no change
    for (int ch = 0; ch < nf; ++ch) {
      if (!chexp[static_cast<size_t>(ch)]) continue;
      f.push_back({0, 4});
      for (int g = 0; g < (cpl ? 3 : 6); ++g) f.push_back({62, 7});
      f.push_back({0, 2});  // gainrng
    }
    if (lfeexp) f.insert(f.end(), {{0, 4}, {62, 7}, {62, 7}});
    f.push_back({set(0x8000) ? 1u : 0u, 1});  // baie
    if (set(0x8000)) f.insert(f.end(), {{2, 2}, {1, 2}, {1, 2}, {2, 2}, {7, 3}});
    f.push_back({set(0x10000) ? 1u : 0u, 1});  // snroffste, every offset 0
    if (set(0x10000)) {
      f.push_back({0, 6});
      for (int k = 0; k < nf + cpl + lfeon; ++k) f.insert(f.end(), {{0, 4}, {0, 3}});
    }
    if (cpl) {
      f.push_back({set(0x20000) ? 1u : 0u, 1});  // cplleake
      if (set(0x20000)) f.insert(f.end(), {{0, 3}, {0, 3}});
    }
    f.insert(f.end(), {{0, 1}, {0, 1}});  // deltbaie, skiple
    if (first)
      for (auto [v, n] : f) end0 += n;
  }
  int32_t bits = 0;
  for (auto [v, n] : f) bits += n;
  EXPECT_LE(bits, 128 * 16) << "the frame's fields fit its 128 words";
  return strategy_frame_t{pack(f, 256), end0};
}

TEST(Ac3DecParseAudblk, BlockZeroWithoutAStrategyGetsItsBitParsesToItsEndAndIsMuted) {
  static ac3dec_state_t s;
  struct {
    const char* name;
    int acmod, lfeon, cpl, drop;
  } cases[] = {
      {"stereo", 2, 0, 0, 0},
      {"stereo, coupled, LFE", 2, 1, 1, 0},
      {"dual mono", 0, 0, 0, 0},
      {"3/2", 7, 0, 0, 0},
      {"no cplstre", 2, 0, 0, 0x100},
      {"coupled dual mono", 0, 0, 1, 0x200},
      {"no rematstr", 2, 0, 0, 0x400},
      {"cplexpstr reuse", 2, 0, 1, 0x800},
      {"chexpstr reuse", 7, 0, 0, 0x1000},
      {"lfeexpstr reuse", 2, 1, 0, 0x2000},
      {"no baie", 2, 0, 0, 0x8000},
      {"no snroffste", 7, 1, 1, 0x10000},
      {"no cplleake", 2, 0, 1, 0x20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    strategy_frame_t fr = strategy_frame(c.acmod, c.lfeon, c.cpl, c.drop);
    // The parse: exactly the case's bit, and the reader at the block's end.
    std::memset(&s, 0, sizeof s);
    ac3dec_bits_t b;
    ASSERT_EQ(ac3dec_frame_start(&s, &b, fr.bytes.data(), 128 * 16, 0), 0);
    EXPECT_EQ(ac3dec_parse_audblk(&s, &b, 0), c.drop ? -1 : 0);
    EXPECT_EQ(s.error, c.drop);
    EXPECT_EQ(b.pos, fr.block0_end);
    // The block library after a good frame of the same layout: the good
    // frame decodes to noise in every block; the broken one is muted (only
    // block 0 carries the good frame's overlap), nothing decoded from the
    // good frame's values.
    std::vector<uint16_t> good(128), bad(128);
    std::vector<uint8_t> ok = strategy_frame(c.acmod, c.lfeon, c.cpl == 1 && c.drop != 0x200, 0).bytes;
    if (c.drop == 0x200) ok = strategy_frame(2, c.lfeon, 1, 0).bytes;  // coupling where it may be
    for (int i = 0; i < 128; ++i) {
      good[static_cast<size_t>(i)] =
          static_cast<uint16_t>(ok[2 * static_cast<size_t>(i)] << 8 | ok[2 * static_cast<size_t>(i) + 1]);
      bad[static_cast<size_t>(i)] =
          static_cast<uint16_t>(fr.bytes[2 * static_cast<size_t>(i)] << 8 | fr.bytes[2 * static_cast<size_t>(i) + 1]);
    }
    ac3_lib_result_t r;
    ac3_lib_command(nullptr, kAc3LibReset, &r);
    static int32_t area[6][256];
    int32_t* out[6];
    for (int i = 0; i < 6; ++i) out[i] = area[i];
    for (int frame = 0; frame < 2; ++frame) {
      uint32_t warnings = 0;
      for (int blk = 0; blk < 6; ++blk) {
        ac3_lib_request_t req{};
        req.kind = 0x11;
        req.data = frame ? bad.data() : good.data();
        req.channel_output = out;
        req.settings = 1 << 3 | 7;
        req.block = static_cast<uint16_t>(blk);
        ac3_lib_command(&req, kAc3LibBlock, &r);
        ASSERT_EQ(r.status, 1);
        uint32_t fatal, warn;
        ac3_lib_errors(&fatal, &warn);
        warnings |= warn;
        int nonzero = 0;
        for (const auto& a : area)
          for (int32_t v : a) nonzero += v != 0;
        if (frame == 0 || !c.drop || blk == 0)
          EXPECT_GT(nonzero, 0) << "frame " << frame << " block " << blk;
        else
          EXPECT_EQ(nonzero, 0) << "block " << blk;
      }
      EXPECT_EQ(warnings & 0x8, frame && c.drop ? 0x8u : 0u) << "frame " << frame;
    }
  }
}

}  // namespace
