// Kernels of the AC-3 encoder: CRC-16 forms, the bit writer and reader,
// mantissa quantisers and their groups, exponent shaping and grouping,
// coupling master exponents, the bap edges, and the forward transform
// against a direct evaluation of the A/52 transform.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "src/audio/ac3enc/ac3enc_cpl.h"
#include "src/audio/ac3enc/ac3enc_kernels.h"
#include "src/audio/ac3enc/ac3enc_tables.h"
#include "tests/audio/ac3enc/ac3_test_util.h"

namespace {

TEST(Ac3Crc, ReverseCrcInTheLeadingSlotZeroesTheForwardCrc) {
  ac3_enc_swap = 0;
  std::mt19937 rng(7);
  for (int len : {1, 2, 7, 119, 479}) {
    std::vector<uint16_t> w(static_cast<size_t>(len) + 1);
    for (size_t i = 1; i < w.size(); ++i) w[i] = static_cast<uint16_t>(rng());
    w[0] = ac3enc_crc16_rev(w.data() + 1, len);
    EXPECT_EQ(ac3enc_crc16(w.data(), len + 1), 0) << len;
    // The independent bitwise CRC agrees, over the bytes in stream order.
    std::vector<uint8_t> bytes;
    for (uint16_t v : w) {
      bytes.push_back(static_cast<uint8_t>(v >> 8));
      bytes.push_back(static_cast<uint8_t>(v));
    }
    EXPECT_EQ(ac3test::crc16_bitwise(bytes.data(), bytes.size()), 0) << len;
  }
  const uint16_t zero = 0;
  EXPECT_EQ(ac3enc_crc16(&zero, 1), 0);
}

TEST(Ac3Crc, ForwardCrcOfAMessageEndingInAZeroSlotIsTheSlotValue) {
  ac3_enc_swap = 0;
  std::vector<uint16_t> w = {0x1234, 0xbeef, 0x0001, 0};
  const uint16_t c = ac3enc_crc16(w.data(), 4);
  w[3] = c;
  EXPECT_EQ(ac3enc_crc16(w.data(), 4), 0);
  // Byte-exchanged storage reads the same stream.
  std::vector<uint16_t> s = w;
  for (auto& v : s) v = static_cast<uint16_t>((v >> 8) | (v << 8));
  ac3_enc_swap = 1;
  EXPECT_EQ(ac3enc_crc16(s.data(), 4), 0);
  ac3_enc_swap = 0;
}

TEST(Ac3Bits, WriterAndReaderRoundTripAndFlushWholeWords) {
  ac3_enc_swap = 0;
  uint16_t buf[8] = {};
  ac3enc_bits_start(buf);
  ac3enc_put(0x7fff, 15);
  EXPECT_EQ(ac3enc_bits.ptr, buf);
  ac3enc_put(0xa5a5, 16);  // 15 pending + 16: one word out, 15 pending
  EXPECT_EQ(ac3enc_bits.ptr, buf + 1);
  EXPECT_EQ(ac3enc_bits.used, 15);
  const uint16_t left[2] = {0xe000, 0x8000};
  ac3enc_put_bits(left, 2, 3);  // 111, 100
  ac3enc_put(0, 11);
  EXPECT_EQ(buf[0], 0xfffe | (0xa5a5 >> 15));
  ac3enc_bits_start(buf);
  uint16_t out[3];
  ac3enc_get_bits_r(out, 1, 15);
  EXPECT_EQ(out[0], 0x7fff);
  ac3enc_get_bits_r(out, 1, 16);
  EXPECT_EQ(out[0], 0xa5a5);
  ac3enc_get_bits(out, 2, 3);
  EXPECT_EQ(out[0], 0xe000);
  EXPECT_EQ(out[1], 0x8000);
  uint32_t err = 0;
  ac3_enc_error_word = &err;
  ac3enc_put(0, 17);
  EXPECT_EQ(err, AC3E_BITS);
  ac3_enc_error_word = nullptr;
}

TEST(Ac3Mantissa, SymmetricLevelsAndGroupCodes) {
  const int32_t mant[3] = {0x7fffffff, INT32_MIN, 0};  // levels 2, 0, 1
  const int16_t bap[3] = {1, 1, 1};
  int16_t out[3] = {};
  for (auto& gr : ac3enc_groups) gr.count = 0;
  ac3enc_mant_quant(mant, bap, out, 0, 3);
  EXPECT_EQ(out[0], static_cast<int16_t>(19 << 11));
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 1);
}

TEST(Ac3Mantissa, AsymmetricRoundsAndClipsAtTheTop) {
  const int32_t mant[2] = {0x7fffffff, INT32_MIN};
  const int16_t bap[2] = {15, 15};
  int16_t out[2];
  ac3enc_mant_quant(mant, bap, out, 0, 2);
  EXPECT_EQ(out[0], 0x7fff);
  EXPECT_EQ(out[1], static_cast<int16_t>(0x8000));
}

TEST(Ac3Mantissa, OpenBap4GroupContinuesInTheNextCall) {
  for (auto& gr : ac3enc_groups) gr.count = 0;
  const int32_t m1[1] = {0x7fffffff};  // level 10
  const int32_t m2[1] = {0};           // level 5
  const int16_t bap[1] = {4};
  int16_t o1[1], o2[1];
  ac3enc_mant_quant(m1, bap, o1, 0, 1);
  ac3enc_mant_quant(m2, bap, o2, 0, 1);
  EXPECT_EQ(o1[0], static_cast<int16_t>((11 * 10 + 5) << 9));
  EXPECT_EQ(o2[0], 1);
}

// The packer against the writer value by value: every bap with its width,
// group markers skipped, bap-15 slots of value 1 written, any pending bit
// count at the start, both byte orders; normalising while quantising
// against ac3enc_mant_norm then ac3enc_mant_quant.
TEST(Ac3Mantissa, PackWritesWhatThePutWriterWritesAndNormQuantMatches) {
  std::mt19937 rng(29);
  for (uint32_t swap : {0u, 1u}) {
    ac3_enc_swap = swap;
    for (int pending = 0; pending < 16; ++pending) {
      int16_t bap[256], mant[256];
      for (int k = 0; k < 256; ++k) {
        bap[k] = static_cast<int16_t>(rng() % 16);
        mant[k] = static_cast<int16_t>(rng());
        if (rng() % 4 == 0) mant[k] = 1;
      }
      uint16_t got[300] = {}, want[300] = {};
      ac3enc_bits_start(want);
      ac3enc_put(0x5a5a >> (16 - pending), pending);
      for (int k = 3; k < 250; ++k) {
        const int b = bap[k];
        if (b == 0 || (mant[k] == 1 && (b == 1 || b == 2 || b == 4))) continue;
        ac3enc_put(static_cast<uint16_t>(mant[k]) >> (16 - ac3enc::kMantBits[b]), ac3enc::kMantBits[b]);
      }
      ac3enc_put(0x7fff, 15);
      const uint16_t* want_end = ac3enc_bits.ptr;
      ac3enc_bits_start(got);
      ac3enc_put(0x5a5a >> (16 - pending), pending);
      ac3enc_mant_pack(mant, bap, 3, 250);
      ac3enc_put(0x7fff, 15);
      ASSERT_EQ(ac3enc_bits.ptr, got + (want_end - want)) << pending;
      EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "swap " << swap << " pending " << pending;
    }
  }
  ac3_enc_swap = 0;
  int32_t coefs[256], normed[256];
  int16_t exps[256], bap[256], a[256] = {}, b[256] = {};  // an open group leaves its first slot
  for (int k = 0; k < 256; ++k) {
    exps[k] = static_cast<int16_t>(rng() % 25);
    coefs[k] = static_cast<int32_t>(rng()) >> exps[k];
    bap[k] = static_cast<int16_t>(rng() % 16);
  }
  std::memcpy(normed, coefs, sizeof coefs);
  for (auto& gr : ac3enc_groups) gr.count = 0;
  ac3enc_mant_norm(normed, exps, 0, 256);
  ac3enc_mant_quant(normed, bap, a, 0, 256);
  for (auto& gr : ac3enc_groups) gr.count = 0;
  ac3enc_mant_norm_quant(coefs, exps, bap, b, 0, 256);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

// Quantising with a write list over three channels (groups running on
// from one channel into the next, left open at the end and completed),
// then writing the list: the same slots and the same stream as
// quantising, completing the groups and packing slot by slot.
TEST(Ac3Mantissa, WriteListGivesTheStreamOfThePacker) {
  std::mt19937 rng(41);
  for (uint32_t swap : {0u, 1u}) {
    ac3_enc_swap = swap;
    int32_t coefs[3][256];
    int16_t exps[3][256], bap[3][256];
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 256; ++k) {
        exps[c][k] = static_cast<int16_t>(rng() % 25);
        coefs[c][k] = static_cast<int32_t>(rng()) >> exps[c][k];
        bap[c][k] = static_cast<int16_t>(rng() % 3 == 0 ? 0 : (rng() % 2 ? rng() % 6 : rng() % 16));
      }
    }
    const int ends[3] = {256, 131, 7};
    int16_t a[3][256] = {}, b[3][256] = {};
    uint16_t want[1000] = {}, got[1000] = {};
    // Slot by slot.
    for (auto& gr : ac3enc_groups) gr.count = 0;
    for (int c = 0; c < 3; ++c) ac3enc_mant_norm_quant(coefs[c], exps[c], bap[c], a[c], 0, ends[c]);
    ac3enc_group_close();
    ac3enc_bits_start(want);
    ac3enc_put(5, 3);
    for (int c = 0; c < 3; ++c) ac3enc_mant_pack(a[c], bap[c], 0, ends[c]);
    ac3enc_put(0x7fff, 15);
    const long want_words = ac3enc_bits.ptr - want;
    // Listed.
    static uint32_t list[3 * 256];
    uint32_t* end = list;
    for (auto& gr : ac3enc_groups) gr.count = 0;
    for (int c = 0; c < 3; ++c) ac3enc_mant_norm_quant_list(coefs[c], exps[c], bap[c], b[c], 0, ends[c], &end);
    ac3enc_group_close();
    ac3enc_bits_start(got);
    ac3enc_put(5, 3);
    ac3enc_mant_write_list(list, static_cast<int>(end - list));
    ac3enc_put(0x7fff, 15);
    EXPECT_EQ(ac3enc_bits.ptr - got, want_words);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "swap " << swap;
    EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << "swap " << swap;
  }
  ac3_enc_swap = 0;
}

TEST(Ac3Exponents, SilenceShapesToFifteenThenSteps) {
  int16_t e[12];
  for (auto& v : e) v = 24;
  int16_t dc = 24;
  ac3enc_exp_strategy(&dc, e, 1, 12, 0);
  EXPECT_EQ(dc, 15);
  const int expect[12] = {17, 19, 21, 23, 24, 24, 24, 24, 24, 24, 24, 24};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(e[i], expect[i]) << i;
}

TEST(Ac3Exponents, RisesAndFallsAreLimitedByLowering) {
  int16_t e[6] = {5, 10, 10, 3, 3, 3};
  int16_t dc = 5;
  ac3enc_exp_strategy(&dc, e, 1, 6, 0);
  int prev = dc;
  const int16_t orig[6] = {5, 10, 10, 3, 3, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_LE(std::abs(e[i] - prev), 2) << i;
    EXPECT_LE(e[i], orig[i]) << i;
    prev = e[i];
  }
  // Coupling: the reference keeps its parity.
  int16_t c[3] = {3, 3, 3};
  int16_t cdc = 10;
  ac3enc_exp_strategy(&cdc, c, 1, 3, 1);
  EXPECT_EQ(cdc % 2, 0);
  EXPECT_LE(cdc - c[0], 2);
}

TEST(Ac3Exponents, GroupingCodesAndRefusesLargeSteps) {
  int16_t e[6] = {3, 4, 5, 5, 4, 2};
  ac3enc_exp_group(3, e, 1, 6, 2);
  EXPECT_EQ(e[0], 25 * 2 + 5 * 3 + 3);
  EXPECT_EQ(e[1], 25 * 2 + 5 * 1 + 0);
  uint32_t err = 0;
  ac3_enc_error_word = &err;
  int16_t bad[3] = {3, 6, 6};
  ac3enc_exp_group(3, bad, 1, 3, 1);
  EXPECT_EQ(err, AC3E_EXPGROUP);
  ac3_enc_error_word = nullptr;
}

TEST(Ac3Exponents, CouplingMasterExponent) {
  struct Case {
    int16_t smallest;
    int16_t mstr;
  } cases[] = {{2, 0}, {5, 1}, {9, 3}, {10, 3}, {12, 3}};
  for (const Case& c : cases) {
    int16_t e[3] = {c.smallest, 24, 20};
    int16_t m = -1;
    ac3enc_cpl_master_exp(e, &m, 3);
    EXPECT_EQ(m, c.mstr) << c.smallest;
    for (int16_t v : e) EXPECT_LE(v, 15 + 3 * m);
  }
}

TEST(Ac3Bap, AddressEdgesAndSkip) {
  int16_t psd[3] = {3072, 3072, 0};
  int16_t mask[50] = {};
  mask[0] = 3072 - 55 * 32;  // address 55 for bin 0
  mask[1] = 3072 - 54 * 32;
  mask[2] = 3072;  // negative address
  int16_t bap[3];
  uint16_t hist[16] = {};
  // The snr offset and floor chosen so that the mask stays as given.
  ac3enc_bap(bap, psd, mask, 0, -2048, 0, hist, 0, 3, 0, 3);
  EXPECT_EQ(bap[0], 15);
  EXPECT_EQ(bap[1], 14);
  EXPECT_EQ(bap[2], 0);
  EXPECT_EQ(hist[15], 1);
  uint16_t h2[16] = {};
  ac3enc_bap(bap, psd, mask, 0, -2048, 1, h2, 0, 3, 0, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bap[i], 0);
  for (uint16_t v : h2) EXPECT_EQ(v, 0);
}

// Every psd of a valid exponent (0..24) against masks and offsets over
// the whole range, including the clamped ends: the pointers and the
// histogram are those of the A/52 formula, bap = baptab[clamp((psd - m)
// >> 5, 0, 63)] with m = ((max(mask - offset - floor, 0)) & 0x1fe0) +
// floor.
TEST(Ac3Bap, PointersFollowTheA52FormulaOverTheWholeRange) {
  int16_t psd[25];
  for (int e = 0; e < 25; ++e) psd[e] = static_cast<int16_t>(3072 - (e << 7));
  const int kMasks[] = {-4000, -2048, -100, 0, 700, 1312, 2500, 3072, 5000, 8000};
  const int kOffsets[] = {-960, -192, 0, 64, 500, 1000};
  for (int mk : kMasks) {
    for (int off : kOffsets) {
      int16_t mask[50];
      for (int16_t& v : mask) v = static_cast<int16_t>(mk);
      int16_t bap[25];
      uint16_t hist[16] = {}, want_hist[16] = {};
      ac3enc_bap(bap, psd, mask, off, -2048, 0, hist, 0, 25, 0, 0);
      for (int k = 0; k < 25; ++k) {
        int m = mk - off + 2048;
        if (m < 0) m = 0;
        m = (m & 0x1fe0) - 2048;
        int address = (psd[k] - m) >> 5;
        address = address < 0 ? 0 : (address > 63 ? 63 : address);
        const int want = ac3enc::kBaptab[address];
        ++want_hist[want];
        EXPECT_EQ(bap[k], want) << "mask " << mk << " offset " << off << " psd " << psd[k];
      }
      for (int i = 0; i < 16; ++i) EXPECT_EQ(hist[i], want_hist[i]) << "mask " << mk << " offset " << off;
    }
  }
}

// The offset search's count from the psd runs is the histogram of the
// pointers: channels from bin 0 and coupling-like ranges, ends inside and
// at the edges of bands, smooth exponents (long runs), noisy ones and any
// psd value, masks and offsets over their range.
TEST(Ac3Bap, CountFromRunsIsThePointerHistogram) {
  std::mt19937 rng(23);
  struct Range {
    int start, end;
  };
  const Range ranges[] = {{0, 7}, {0, 28}, {0, 29}, {0, 73}, {0, 253}, {37, 109}, {37, 253}, {61, 62}};
  for (int kind = 0; kind < 3; ++kind) {
    for (const Range& rg : ranges) {
      for (int trial = 0; trial < 6; ++trial) {
        int16_t psd[256], mask[50];
        int e = static_cast<int>(rng() % 25);
        for (int k = 0; k < 256; ++k) {
          if (kind == 0 && rng() % 4 == 0) e = std::clamp(e + static_cast<int>(rng() % 5) - 2, 0, 24);
          if (kind == 1) e = static_cast<int>(rng() % 25);
          psd[k] = kind == 2 ? static_cast<int16_t>(rng()) : static_cast<int16_t>(3072 - (e << 7));
        }
        for (int16_t& m : mask) m = static_cast<int16_t>(static_cast<int>(rng() % 9000) - 2500);
        ac3enc_runs_t runs;
        ac3enc_bap_runs(psd, rg.start, rg.end, &runs);
        for (int off : {-960, -300, 0, 64, 448, 1000}) {
          uint16_t want[16] = {}, got[16] = {};
          ac3enc_bap(nullptr, psd, mask, off, -2048, 0, want, rg.start, rg.end, 0, 0);
          ac3enc_bap_count(&runs, mask, off, got, rg.start, rg.end);
          for (int i = 0; i < 16; ++i)
            ASSERT_EQ(got[i], want[i]) << "kind " << kind << " bins " << rg.start << ".." << rg.end << " offset " << off
                                       << " bap " << i;
        }
      }
    }
  }
}

// Direct A/52 forward transform of a windowed 512-sample block:
// X[k] = -2/N sum x[n] cos(2 pi / 4N (2n + 1)(2k + 1) + pi/4 (2k + 1)(1 + a)).
void reference(const std::vector<double>& x, int n, int alpha, int off, double* out) {
  for (int k = 0; k < n / 2; ++k) {
    double s = 0;
    for (int i = 0; i < n; ++i)
      s += x[static_cast<size_t>(off + i)] *
           std::cos(2 * M_PI / (4 * n) * (2 * i + 1) * (2 * k + 1) + M_PI / 4 * (2 * k + 1) * (1 + alpha));
    out[k] = -2.0 / n * s;
  }
}

TEST(Ac3Transform, LongAndShortMatchTheA52Transform) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.25, 0.25);
  std::vector<double> xd(512);
  int32_t x[512], out[256], scratch[512];
  for (int i = 0; i < 512; ++i) {
    xd[static_cast<size_t>(i)] = u(rng);
    x[i] = static_cast<int32_t>(std::lround(xd[static_cast<size_t>(i)] * 2147483648.0));
  }
  // The transform doubles: its input is half scale after the conditioning.
  double ref[256];
  reference(xd, 512, 0, 0, ref);
  ac3enc_mdct_long(x, out, scratch);
  double maxerr = 0;
  for (int k = 0; k < 256; ++k) maxerr = std::max(maxerr, std::fabs(out[k] / 2147483648.0 - 2 * ref[k]));
  EXPECT_LT(maxerr, 1e-6);
  double r1[128], r2[128];
  reference(xd, 256, -1, 0, r1);
  reference(xd, 256, 1, 256, r2);
  ac3enc_mdct_short(x, out, scratch);
  maxerr = 0;
  for (int k = 0; k < 128; ++k) {
    maxerr = std::max(maxerr, std::fabs(out[2 * k] / 2147483648.0 - 2 * r1[k]));
    maxerr = std::max(maxerr, std::fabs(out[2 * k + 1] / 2147483648.0 - 2 * r2[k]));
  }
  EXPECT_LT(maxerr, 1e-6);
}

// Full-scale blocks: random words over the whole Q31 range, and the signs
// of one basis function (the largest coefficient the transform can make,
// far past full scale): every coefficient is the A/52 value, saturated,
// so no stage wraps on the way.
TEST(Ac3Transform, FullScaleBlocksSaturateWithoutWrapping) {
  std::mt19937 rng(7);
  for (int shape = 0; shape < 2; ++shape) {
    std::vector<double> xd(512);
    int32_t x[512], out[256], scratch[512];
    for (int i = 0; i < 512; ++i) {
      double v = static_cast<int32_t>(rng()) / 2147483648.0;
      if (shape == 1) {
        v = std::cos(2 * M_PI / 2048 * (2 * i + 1) * 11 + M_PI / 4 * 11) < 0 ? 0.9999 : -0.9999;
      }
      xd[static_cast<size_t>(i)] = v;
      x[i] = static_cast<int32_t>(std::lround(v * 2147483647.0));
    }
    double ref[256];
    reference(xd, 512, 0, 0, ref);
    ac3enc_mdct_long(x, out, scratch);
    double maxerr = 0;
    for (int k = 0; k < 256; ++k) {
      const double want = std::max(-1.0, std::min(2 * ref[k], 1.0));
      maxerr = std::max(maxerr, std::fabs(out[k] / 2147483648.0 - want));
    }
    EXPECT_LT(maxerr, 1e-6) << "shape " << shape;
    double r1[128], r2[128];
    reference(xd, 256, -1, 0, r1);
    reference(xd, 256, 1, 256, r2);
    ac3enc_mdct_short(x, out, scratch);
    double short_err = 0;
    for (int k = 0; k < 128; ++k) {
      short_err = std::max(short_err, std::fabs(out[2 * k] / 2147483648.0 - std::max(-1.0, std::min(2 * r1[k], 1.0))));
      short_err =
          std::max(short_err, std::fabs(out[2 * k + 1] / 2147483648.0 - std::max(-1.0, std::min(2 * r2[k], 1.0))));
    }
    EXPECT_LT(short_err, 1e-6) << "shape " << shape;
    if (shape == 1) {
      EXPECT_EQ(out[5], INT32_MAX);
    }
  }
}

// The LFE's seven bins by direct evaluation against the whole transform,
// over moderate and full-scale folded blocks (including the extremes of
// the 32-bit range), the rest of its output cleared.
TEST(Ac3Transform, LfeBinsMatchTheLongTransform) {
  std::mt19937 rng(11);
  for (int shape = 0; shape < 3; ++shape) {
    int32_t u[256], full[256], lfe[256], scratch[512];
    for (int i = 0; i < 256; ++i) {
      const int32_t r = static_cast<int32_t>(rng());
      u[i] = shape == 0 ? r >> 3 : (shape == 1 ? r : (i % 3 == 0 ? INT32_MIN : INT32_MAX));
    }
    ac3enc_mdct_folded(u, full, scratch);
    for (int32_t& v : lfe) v = 12345;
    ac3enc_mdct_lfe(u, lfe, scratch);
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(lfe[k], full[k], 64) << "shape " << shape << " bin " << k;
    for (int k = 7; k < 256; ++k) ASSERT_EQ(lfe[k], 0) << k;
  }
}

// The filter cascade against the same sections in double precision: Q31
// words c0..c4 per section (c0 = -a1/2, c1 = a2, b0, b1/2, b2), fed in
// blocks of 256 with the state carried across blocks.
TEST(Ac3Filter, CascadeFollowsTheSectionsInDoublePrecision) {
  struct Case {
    const char* name;
    double tolerance;  // largest error as a fraction of the output peak
    std::vector<int32_t> coef;
  };
  const Case cases[] = {
      {"transient high-pass",
       1e-7,
       {static_cast<int32_t>(0xCD7E0000), 0x17E10000, 0x2CD1FFFF, static_cast<int32_t>(0xD3680000), 0x2CD1FFFF,
        static_cast<int32_t>(0xBF3A0000), 0x47D40001, 0x3B160001, static_cast<int32_t>(0xC6A2FFFF), 0x3B160001}},
      {"LFE low-pass",
       1e-3,
       {static_cast<int32_t>(0x80B65237), 0x7E94D50F, 0x0812513B, static_cast<int32_t>(0xF7EE6751), 0x0812513B,
        static_cast<int32_t>(0x805360D0), 0x7F6006D1, 0x1C8661AE, static_cast<int32_t>(0xE37CFE58), 0x1C8661AE,
        static_cast<int32_t>(0x808C64FE), 0x7EEB1C43, 0x010B73D2, static_cast<int32_t>(0xFEF67B1C), 0x010B73D2,
        static_cast<int32_t>(0x801DB014), 0x7FCD24E1, 0x1142D491, static_cast<int32_t>(0xEEC169C2), 0x1142D491}},
      {"one section", 1e-7, {static_cast<int32_t>(0xC0000000), 0x20000000, 0x10000000, 0x08000000, 0x04000000}},
      // Coefficients that need all 32 bits and b0 != b2: the full-width
      // arithmetic without the shared outer product.
      {"one wide section", 1e-7, {static_cast<int32_t>(0xC0001234), 0x20000567, 0x10000089, 0x08000ABC, 0x04000DEF}},
  };
  for (const Case& c : cases) {
    const int nsect = static_cast<int>(c.coef.size() / 5);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> u(-(1 << 28), 1 << 28);
    int32_t state[16] = {};
    double ds[4][4] = {};  // y1 y2 x1 x2 per section
    double maxerr = 0, peak = 0;
    for (int blk = 0; blk < 8; ++blk) {
      int32_t in[256], out[256];
      for (int i = 0; i < 256; ++i) in[i] = u(rng) >> (blk & 3);  // a few levels
      ac3enc_biquad(in, out, state, c.coef.data(), nsect);
      for (int i = 0; i < 256; ++i) {
        double x = in[i];
        for (int s = 0; s < nsect; ++s) {
          const int32_t* k = c.coef.data() + 5 * s;
          const double q = 2147483648.0;
          const double b0 = k[2], b1 = k[3], b2 = k[4], c0 = k[0], c1 = k[1];
          const double y = (b0 * x + 2 * b1 * ds[s][2] + b2 * ds[s][3] - 2 * c0 * ds[s][0] - c1 * ds[s][1]) / q;
          ds[s][3] = ds[s][2];
          ds[s][2] = x;
          ds[s][1] = ds[s][0];
          ds[s][0] = y;
          x = y;
        }
        maxerr = std::max(maxerr, std::fabs(out[i] - x));
        peak = std::max(peak, std::fabs(x));
      }
    }
    EXPECT_GT(peak, 1e6) << c.name;
    // Rounding of about an LSB per product group, raised by the poles'
    // gain (the LFE sections' poles lie close to the unit circle).
    EXPECT_LT(maxerr, peak * c.tolerance) << c.name << " error " << maxerr << " of " << peak;
  }
}

TEST(Ac3Transform, FftRefusesMoreThan128Points) {
  uint32_t err = 0;
  ac3_enc_error_word = &err;
  int32_t buf[2] = {};
  ac3enc_fft(buf, 256);
  EXPECT_EQ(err, AC3E_FFT);
  ac3_enc_error_word = nullptr;
}

}  // namespace

namespace {

// Coupling helpers: band peaks, signed gains and their application.
// The coupling channel's sum: each channel shifted, summed and saturated,
// for one to five channels, any input words including the extremes,
// counts that are not multiples of eight, the scales the encoder uses (>>
// 3 after its normalising shift) and others where the sum saturates.
TEST(Ac3CplKernels, SumIsTheSaturatedSumOfTheShiftedChannels) {
  std::mt19937 rng(31);
  static int32_t rows[5][256];
  for (auto& r : rows)
    for (int32_t& v : r) {
      const uint32_t pick = rng() % 8;
      v = pick == 0 ? INT32_MAX : (pick == 1 ? INT32_MIN : static_cast<int32_t>(rng()));
    }
  const int32_t* chans[5] = {rows[0], rows[1], rows[2], rows[3], rows[4]};
  bool saturated = false;
  for (int n = 1; n <= 5; ++n) {
    for (int shift : {0, 1, 3}) {
      for (int pre : {0, 2}) {
        for (int start : {37, 61}) {
          const int count = 253 - start;
          int32_t out[256];
          ac3enc_cpl_sum(chans, n, out, start, count, shift, pre);
          for (int k = start; k < start + count; ++k) {
            int64_t s = 0;
            for (int c = 0; c < n; ++c) s += static_cast<int32_t>(static_cast<uint32_t>(rows[c][k]) << pre) >> shift;
            const int64_t want = std::clamp<int64_t>(s, INT32_MIN, INT32_MAX);
            saturated = saturated || want != s;
            ASSERT_EQ(out[k], want) << "channels " << n << " shift " << shift << " pre " << pre << " bin " << k;
          }
        }
      }
    }
  }
  EXPECT_TRUE(saturated);
}

TEST(Ac3CplKernels, BandPeakIsTheLargestOnesComplementMagnitudeOverRows) {
  static int32_t r0[256], r1[256];
  const int32_t* rows[2] = {r0, r1};
  const int16_t sub[2] = {1, 2};  // bands of 12 and 24 coefficients from 37
  r0[40] = -1000;                 // magnitude 999
  r1[45] = 998;
  r1[60] = 5000;
  r0[84] = 7000;  // past the second band (37 + 36 = 73)
  uint32_t out[2];
  ac3enc_cpl_band_peak(rows, out, sub, 2, 2, 0, 0, 37);
  EXPECT_EQ(out[0], 999u);
  EXPECT_EQ(out[1], 5000u);
}

TEST(Ac3CplKernels, SignedGains) {
  struct gain_case_t {
    const char* name;
    uint32_t a, b, limit;
    double want;  // -gain as a fraction
  };
  const gain_case_t cases[] = {
      {"equal_powers", 1u << 20, 1u << 20, 1, 0.125},  // sqrt(1) / 8
      {"quarter", 1u << 20, 1u << 22, 1, 0.0625},      // sqrt(1/4) / 8
      {"cpl_tiny", 1u << 26, 1u << 20, 1, 1.0},        // b <= a >> 6
      {"zero_a", 0, 1u << 20, 1, 0.0},
      {"limited", 1u << 26, 1u << 20, 0x20000000, 0.5},  // 1.0 x limit passes 2^28: 2^28 / limit
      {"a_positive_b_negative_large", 1u << 20, 0x80000000u | (1u << 28), 1, 1.0}};
  for (const gain_case_t& c : cases) {
    uint32_t a = c.a, b = c.b;
    int32_t coord = 0;
    ac3enc_cpl_coord_signed(&a, &b, &coord, &c.limit, 1);
    EXPECT_NEAR(-static_cast<double>(coord) / 2147483648.0, c.want, 1e-6) << c.name;
    EXPECT_EQ(b & 0x80000000u, 0u) << c.name;  // sign flags cleared in place
  }
}

TEST(Ac3CplKernels, ApplyScalesByTheGainAndShift) {
  static int32_t r0[256];
  int32_t* rows[1] = {r0};
  const int16_t sub[1] = {1};
  for (int k = 37; k < 49; ++k) r0[k] = 0x01000000 * (k - 40);
  const int32_t gain = -0x20000000;  // 0.25
  // Headroom 1 plus shift 2 is 3: the doubled high product, x 0.25 x 2^1.
  ac3enc_cpl_apply(rows, &gain, sub, 1, 1, 0, 0, 37, 2);
  for (int k = 37; k < 49; ++k) EXPECT_EQ(r0[k], 0x00800000 * (k - 40)) << k;
  // Shift 0 (x 2^3 x 0.25 = x 2) saturates large values.
  r0[37] = 0x60000000;
  ac3enc_cpl_apply(rows, &gain, sub, 1, 1, 0, 0, 37, 0);
  EXPECT_EQ(r0[37], 0x7fffffff);
}

}  // namespace

// The detector's one-pass cascade keeps exactly the extremes of each
// quarter of the two-section cascade's output, state carried across
// blocks, also where a loud input drives the sections into saturation and
// for sections that need the full-width arithmetic.
TEST(Ac3Filter, QuarterPeaksMatchTheCascadeOutput) {
  struct Case {
    const char* name;
    int32_t amplitude;
    bool saturates;
    std::vector<int32_t> coef;
  };
  const std::vector<int32_t> hp = {
      static_cast<int32_t>(0xCD7E0000), 0x17E10000, 0x2CD1FFFF, static_cast<int32_t>(0xD3680000), 0x2CD1FFFF,
      static_cast<int32_t>(0xBF3A0000), 0x47D40001, 0x3B160001, static_cast<int32_t>(0xC6A2FFFF), 0x3B160001};
  // y = x + 2 x1 + x2 per section: gain 4 at DC, 16 for the pair.
  const std::vector<int32_t> loud = {0, 0, 0x7FFF0000, 0x7FFF0000, 0x7FFF0000,
                                     0, 0, 0x7FFF0000, 0x7FFF0000, 0x7FFF0000};
  // The same first section, then z = y1 / 4: its saturation shows.
  const std::vector<int32_t> quiet_second = {0, 0, 0x7FFF0000, 0x7FFF0000, 0x7FFF0000, 0, 0, 0, 0x10000000, 0};
  const Case cases[] = {
      {"high-pass", 1 << 28, false, hp},
      {"high-pass, full scale", INT32_MAX, false, hp},
      {"gain 16, saturating", 1 << 29, true, loud},
      {"first section saturating", INT32_MAX, false, quiet_second},
      {"wide sections",
       1 << 28,
       false,
       {static_cast<int32_t>(0xC0001234), 0x20000567, 0x10000089, 0x08000ABC, 0x04000DEF,
        static_cast<int32_t>(0xCD7E0000), 0x17E10000, 0x2CD1FFFF, static_cast<int32_t>(0xD3680000), 0x2CD1FFFF}},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int32_t> u(-c.amplitude, c.amplitude);
    int32_t ref_state[8] = {}, state[8] = {};
    bool saturated = false;
    for (int blk = 0; blk < 12; ++blk) {
      int32_t in[256], out[256], scratch[256], peaks[8];
      for (int i = 0; i < 256; ++i) in[i] = u(rng) >> (blk & 3);
      ac3enc_biquad(in, out, ref_state, c.coef.data(), 2);
      ac3enc_biquad_peaks(in, state, c.coef.data(), peaks, scratch, INT32_MAX);
      for (int q = 0; q < 4; ++q) {
        int32_t hi = 0, lo = 0;
        for (int i = 64 * q; i < 64 * q + 64; ++i) {
          hi = std::max(hi, out[i]);
          lo = std::min(lo, out[i]);
          saturated = saturated || out[i] == INT32_MAX || out[i] == INT32_MIN;
        }
        EXPECT_EQ(peaks[2 * q], hi) << c.name << " block " << blk << " quarter " << q;
        EXPECT_EQ(peaks[2 * q + 1], lo) << c.name << " block " << blk << " quarter " << q;
      }
    }
    EXPECT_EQ(saturated, c.saturates) << c.name;
  }
}

namespace {

// A sequence through section s of the detector's high-pass in its Q15
// arithmetic without rounding (feedback_only: through 1 / A alone).
std::vector<double> hp_section(const std::vector<double>& in, int s, bool feedback_only = false) {
  const int32_t* c = ac3enc_hp_coef + 5 * s;
  auto q15 = [](int32_t x) { return static_cast<double>((static_cast<int64_t>(x) + 0x8000) >> 16) / 32768.0; };
  const double a1 = -2 * q15(c[0]), a2 = -q15(c[1]);
  const double b0 = feedback_only ? 1 : q15(c[2]), b1 = feedback_only ? 0 : 2 * q15(c[3]);
  const double b2 = feedback_only ? 0 : q15(c[4]);
  std::vector<double> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    double y = b0 * in[i];
    if (i >= 1) y += b1 * in[i - 1] + a1 * out[i - 1];
    if (i >= 2) y += b2 * in[i - 2] + a2 * out[i - 2];
    out[i] = y;
  }
  return out;
}

std::vector<double> impulse(int n) {
  std::vector<double> v(static_cast<size_t>(n), 0.0);
  v[0] = 1;
  return v;
}

}  // namespace

// The bounds by which the detector's high-pass leaves out saturation are
// the sums of its impulse responses, rounded up by less than 2^-12.
TEST(Ac3Filter, DetectorHighPassBoundsAreItsResponseSums) {
  auto sum = [](const std::vector<double>& v, size_t from) {
    double s = 0;
    for (size_t i = from; i < v.size(); ++i) s += std::fabs(v[i]);
    return s;
  };
  const std::vector<double> one = impulse(4000);
  const std::vector<double> h1 = hp_section(one, 0), h12 = hp_section(h1, 1), h2 = hp_section(one, 1);
  const std::vector<double> g1 = hp_section(one, 0, true), g2 = hp_section(one, 1, true);
  double g1max = 0, g2max = 0;
  for (size_t i = 0; i < 4000; ++i) {
    g1max = std::max(g1max, std::fabs(g1[i]));
    g2max = std::max(g2max, std::fabs(g2[i]));
  }
  EXPECT_LT(sum(h1, 3000) + sum(h12, 3000) + sum(g2, 3000), 1e-12);  // the tails are gone
  EXPECT_EQ(g1max, 1.0);
  const ac3enc_hp_bounds_t& b = ac3enc_hp_bounds;
  const struct {
    const char* name;
    int64_t bound;
    double value;
  } rows[] = {{"h1", b.h1, sum(h1, 0)},  {"h12", b.h12, sum(h12, 0)},          {"h2", b.h2, sum(h2, 0)},
              {"g2max", b.g2max, g2max}, {"round1", b.round1, sum(g1, 0) / 2}, {"round2", b.round2, sum(g2, 0) / 2}};
  for (const auto& r : rows) {
    EXPECT_GE(static_cast<double>(r.bound), r.value * 32768) << r.name;
    if (r.bound < 65536) {
      EXPECT_LT(static_cast<double>(r.bound), r.value * 32768 + 8) << r.name;
    }
  }
}

// The detector's high-pass leaves out its saturation where a bound shows
// that it cannot act: inputs that drive the first section's or the pair's
// output to its largest value at a chosen sample (the signs of the impulse
// response), swept in level up to full scale, from rest, from the state a
// full-scale block leaves and from arbitrary states, give exactly the
// saturating cascade's extremes. A bound that was too small anywhere (a
// gain, the start-state terms, the rounding) lets a block through unsaturated
// where the cascade saturates, and its extremes then differ.
TEST(Ac3Filter, DetectorHighPassSaturatesWheneverTheCascadeWould) {
  const std::vector<double> h1 = hp_section(impulse(256), 0), h12 = hp_section(h1, 1);
  std::mt19937 rng(11);
  std::vector<std::array<int32_t, 8>> states;
  states.push_back({});
  {
    // After a full-scale block at the highest frequency.
    std::array<int32_t, 8> st{};
    int32_t in[256], out[256];
    for (int i = 0; i < 256; ++i) in[i] = i & 1 ? INT32_MIN : INT32_MAX;
    ac3enc_biquad(in, out, st.data(), ac3enc_hp_coef, 2);
    states.push_back(st);
  }
  for (int k = 0; k < 4; ++k) {
    std::array<int32_t, 8> st;
    const int shift = k < 2 ? 2 : 0;  // moderate, then any value
    for (int32_t& w : st) w = static_cast<int32_t>(rng()) >> shift;
    st[6] = st[0];  // the second section's inputs are the first's outputs
    st[7] = st[1];
    states.push_back(st);
  }
  // States no block of samples leaves (the filter cannot saturate from
  // its own states): each section's history at the signs that add up,
  // scaled, so that the start-state terms decide.
  auto sgn = [](int32_t c) { return c >= 0 ? 1 : -1; };
  const int32_t* c = ac3enc_hp_coef;
  for (int scale = 4; scale <= 16; ++scale) {
    auto at = [&](int s) { return static_cast<int32_t>(static_cast<int64_t>(INT32_MAX) * scale / 16 * s); };
    // First section: y1 y2 x1 x2 against -a1 -a2 b1 b0.
    states.push_back(
        {at(-sgn(c[0])), at(-sgn(c[1])), at(sgn(c[3])), at(sgn(c[2])), 0, 0, at(-sgn(c[0])), at(-sgn(c[1]))});
    // Second section: y1 y2 (its inputs) and z1 z2.
    std::array<int32_t, 8> st = {at(sgn(c[8])), at(sgn(c[7])), 0, 0, at(-sgn(c[5])), at(-sgn(c[6])), 0, 0};
    st[6] = st[0];
    st[7] = st[1];
    states.push_back(st);
    states.push_back({0, 0, 0, 0, at(-sgn(c[5])), at(-sgn(c[6])), 0, 0});  // z1 z2 alone
  }
  int saturating = 0, cases = 0;
  for (const auto& start : states) {
    for (int sections = 1; sections <= 2; ++sections) {
      const std::vector<double>& h = sections == 1 ? h1 : h12;
      for (int at : {0, 1, 3, 12, 200}) {
        for (int sign : {1, -1}) {
          for (int step = 0; step <= 20; ++step) {
            const int64_t level = (int64_t{1} << 31) - 1 - ((int64_t{1} << 31) - 1) * step / 20;
            int32_t in[256] = {};
            for (int k = 0; k <= at; ++k) {
              const bool up = (h[static_cast<size_t>(k)] >= 0) == (sign > 0);
              in[at - k] = static_cast<int32_t>(up ? level : -level);
            }
            int32_t peak = 0;
            for (int32_t x : in) peak = std::max(peak, x == INT32_MIN ? INT32_MAX : std::abs(x));
            std::array<int32_t, 8> ref = start, st = start, one = start;
            int32_t out[256], first[256], scratch[256], peaks[8];
            ac3enc_biquad(in, out, ref.data(), ac3enc_hp_coef, 2);
            ac3enc_biquad(in, first, one.data(), ac3enc_hp_coef, 1);
            ac3enc_biquad_peaks(in, st.data(), ac3enc_hp_coef, peaks, scratch, peak);
            bool sat = false;
            for (int i = 0; i < 256; ++i)
              sat = sat || out[i] == INT32_MAX || out[i] == INT32_MIN || first[i] == INT32_MAX || first[i] == INT32_MIN;
            saturating += sat;
            ++cases;
            for (int q = 0; q < 4; ++q) {
              int32_t hi = 0, lo = 0;
              for (int i = 64 * q; i < 64 * q + 64; ++i) {
                hi = std::max(hi, out[i]);
                lo = std::min(lo, out[i]);
              }
              ASSERT_EQ(peaks[2 * q], hi) << "sections " << sections << " at " << at << " level " << level;
              ASSERT_EQ(peaks[2 * q + 1], lo) << "sections " << sections << " at " << at << " level " << level;
            }
            for (int i = 0; i < 6; ++i) ASSERT_EQ(st[static_cast<size_t>(i)], ref[static_cast<size_t>(i)]) << i;
          }
        }
      }
    }
  }
  // The sweep reaches saturation often, and stays clear of it often.
  EXPECT_GT(saturating, cases / 8);
  EXPECT_LT(saturating, cases - cases / 8);
}
