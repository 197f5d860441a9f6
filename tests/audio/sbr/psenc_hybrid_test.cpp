// The parametric-stereo encoder's hybrid analysis (QMF band 0 in 8 bands,
// bands 1 and 2 in 4): an impulse gives the prototype times the band's
// modulation, across the frame boundary too; a tone lands in its band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ps_enc.h"
#include "tests/support/param_name.h"

namespace {

struct Frames {
  int16_t re[PS_QMF_SLOTS][64] = {};
  int16_t im[PS_QMF_SLOTS][64] = {};
  int16_t hist_re[3][12] = {};
  int16_t hist_im[3][12] = {};
  ps_hybrid_frame_t out{};
  void run() { psenc_hybrid_analysis(re, im, out.re, out.im, hist_re, hist_im); }
  void clear_input() {
    std::memset(re, 0, sizeof re);
    std::memset(im, 0, sizeof im);
  }
};

// The 13 taps of the 8-band and of the 4-band prototype (symmetric).
const double kG8[7] = {0.007461, 0.022704, 0.04547, 0.07266, 0.09885, 0.11794, 0.125};
const double kG4[7] = {-0.003052, -0.007949, 0, 0.043189, 0.125424, 0.212278, 0.25};
double tap(const double* g, int q) { return g[q <= 6 ? q : 12 - q]; }

struct ImpulseCase {
  const char* name;
  int qmf_band;  // 0, 1 or 2
  int slot;      // slot of the impulse in the first frame
};
std::string case_name(const ImpulseCase& c) { return c.name; }
VIREO_PARAM_PRINTER(ImpulseCase)

class PsencHybridImpulse : public ::testing::TestWithParam<ImpulseCase> {};

// An impulse v entering QMF band b at slot t0 gives, at slot t0 + q of
// hybrid band k of that band, v g(q) e^{j 2 pi / Q (k + 1/2)(q - 6)}
// (rounded to 16 bits); an impulse late in a frame finishes in the next
// frame through the delay lines. The other QMF bands' outputs stay 0.
TEST_P(PsencHybridImpulse, ResponseIsThePrototypeTimesTheModulation) {
  const ImpulseCase& c = GetParam();
  const int q_bands = c.qmf_band == 0 ? 8 : 4;
  const int offset = c.qmf_band == 0 ? 0 : c.qmf_band == 1 ? 8 : 12;
  const double* g = c.qmf_band == 0 ? kG8 : kG4;
  const double v = 16000;
  Frames f;
  f.re[c.slot][c.qmf_band] = static_cast<int16_t>(v);
  std::vector<std::complex<double>> got[PS_HYBRID_BANDS];
  for (int frame = 0; frame < 2; ++frame) {
    f.run();
    for (int t = 0; t < PS_QMF_SLOTS; ++t)
      for (int k = 0; k < PS_HYBRID_BANDS; ++k) got[k].emplace_back(f.out.re[t][k], f.out.im[t][k]);
    f.clear_input();
  }
  for (int k = 0; k < PS_HYBRID_BANDS; ++k)
    for (int t = 0; t < 2 * PS_QMF_SLOTS; ++t) {
      SCOPED_TRACE(testing::Message() << "hybrid band " << k << ", slot " << t);
      std::complex<double> want = 0;
      int q = t - c.slot;
      if (k >= offset && k < offset + q_bands && q >= 0 && q <= 12)
        want = v * tap(g, q) * std::polar(1.0, 2 * M_PI / q_bands * (k - offset + 0.5) * (q - 6));
      EXPECT_NEAR(got[k][t].real(), want.real(), 1.5);
      EXPECT_NEAR(got[k][t].imag(), want.imag(), 1.5);
    }
}

const ImpulseCase kImpulses[] = {
    {"Band0Early", 0, 3},
    {"Band1Early", 1, 5},
    {"Band2AcrossFrames", 2, 27},
    {"Band0AcrossFrames", 0, 31},
};
INSTANTIATE_TEST_SUITE_P(Bands, PsencHybridImpulse, ::testing::ValuesIn(kImpulses), vtest::CaseName());

// A complex tone at the centre frequency of each hybrid band puts nearly
// all of its energy into that band (at least 20 dB above every other band
// of the same QMF band).
TEST(PsencHybrid, ToneAtABandCentreSelectsThatBand) {
  for (int b = 0; b < 3; ++b) {
    const int q_bands = b == 0 ? 8 : 4;
    const int offset = b == 0 ? 0 : b == 1 ? 8 : 12;
    for (int k = 0; k < q_bands; ++k) {
      SCOPED_TRACE(testing::Message() << "QMF band " << b << ", hybrid band " << k);
      Frames f;
      double w = 2 * M_PI / q_bands * (k + 0.5);
      double e[PS_HYBRID_BANDS] = {};
      for (int frame = 0; frame < 2; ++frame) {
        for (int t = 0; t < PS_QMF_SLOTS; ++t) {
          int n = frame * PS_QMF_SLOTS + t;
          f.re[t][b] = static_cast<int16_t>(std::lround(12000 * std::cos(w * n)));
          f.im[t][b] = static_cast<int16_t>(std::lround(12000 * std::sin(w * n)));
        }
        f.run();
        if (frame == 1)
          for (int t = 0; t < PS_QMF_SLOTS; ++t)
            for (int j = 0; j < PS_HYBRID_BANDS; ++j)
              e[j] += static_cast<double>(f.out.re[t][j]) * f.out.re[t][j] +
                      static_cast<double>(f.out.im[t][j]) * f.out.im[t][j];
      }
      for (int j = 0; j < PS_HYBRID_BANDS; ++j) {
        if (j == offset + k) continue;
        if (j >= offset && j < offset + q_bands)
          EXPECT_LT(10 * std::log10(e[j] + 1), 10 * std::log10(e[offset + k]) - 20) << "band " << j;
        else
          EXPECT_EQ(e[j], 0.0) << "band " << j;
      }
    }
  }
}

}  // namespace
