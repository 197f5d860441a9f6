// Stereo pre-processing of the AAC encoder: start values, the side
// attenuation it converges to on a wide pair, and the pairs it leaves
// alone (one channel, unbalanced, mostly side, the bit rates that do not
// ask for it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "aac_core.h"
#include "aac_stereo_prepro.h"
#include "tests/support/param_name.h"

namespace {

// Deterministic noise in [-amp, amp].
struct Noise {
  uint32_t s;
  int16_t next(int amp) {
    s = s * 1664525u + 1013904223u;
    return (int16_t)((int32_t)(s >> 16) % (amp + 1) * ((s >> 15) & 1 ? 1 : -1));
  }
};

// One frame of a pair: left = gl x a, right = gr x (rho x a + sqrt(1 - rho^2) x b)
// for two noises a and b.
std::vector<int16_t> frame(Noise& n, double gl, double gr, double rho) {
  std::vector<int16_t> pcm(2048);
  double k = std::sqrt(1 - rho * rho);
  for (int i = 0; i < 1024; i++) {
    double a = n.next(10000), b = n.next(10000);
    pcm[2 * i] = (int16_t)std::lround(gl * a);
    pcm[2 * i + 1] = (int16_t)std::lround(gr * (rho * a + k * b));
  }
  return pcm;
}

// The analysis' energy sums of a frame as the update reads them (scale 11
// makes the update take them unshifted).
void feed(aac_stereo_prepro_t* sp, const std::vector<int16_t>& pcm, int32_t pe) {
  aacenc_psy_out_channel psy[2] = {};
  int64_t e[4] = {0, 0, 0, 0};
  for (int i = 0; i < 1024; i++) {
    int64_t l = pcm[2 * i], r = pcm[2 * i + 1], m = (l + r) / 2, s = (l - r) / 2;
    e[0] += l * l;
    e[1] += r * r;
    e[2] += m * m;
    e[3] += s * s;
  }
  psy[0].mdct_scale = psy[1].mdct_scale = 11;
  psy[0].sfb_energy_sum = (e[0] >> 8) << 31;
  psy[1].sfb_energy_sum = (e[1] >> 8) << 31;
  psy[0].sfb_ms_energy_sum[0] = (e[2] >> 8) << 31;
  psy[0].sfb_ms_energy_sum[1] = (e[3] >> 8) << 31;
  aac_stereo_prepro_update(sp, psy, pe, 125);
}

double rms(const std::vector<int16_t>& pcm, int sign) {
  double sum = 0;
  for (int i = 0; i < 1024; i++) {
    double v = (pcm[2 * i] + sign * pcm[2 * i + 1]) / 2.0;
    sum += v * v;
  }
  return std::sqrt(sum / 1024);
}

TEST(AacStereoPrepro, StartValues) {
  aac_stereo_prepro_t sp;
  ASSERT_EQ(aac_stereo_prepro_init(&sp, 2, 96000, 48000, 80, 15000), 0);
  EXPECT_EQ(sp.active, 1);
  EXPECT_EQ(sp.impact_factor, 6);  // 400000 / (96000 - 48000^2 / 72000)
  EXPECT_EQ(sp.pe_norm_factor, 3100000 * 80 / (15000 * 2048));
  EXPECT_EQ(sp.att_inc_step, 882000000 / (48000 * 2048));
  EXPECT_EQ(sp.att_dec_step, 441000000 / (48000 * 2048));
  EXPECT_EQ(sp.stereo_attenuation, (100 - 2048 / 26) * 12);
  EXPECT_EQ(sp.smoothed_pe, 7000);
  EXPECT_EQ(sp.avg_side_mid_db, -10);
  EXPECT_EQ(sp.side_gain, 0);
  EXPECT_EQ(sp.att_max, 1200);
  EXPECT_EQ(sp.pe_impact_max, 50000);
  // No margin over r^2 / 72000: the factor is 1.
  aac_stereo_prepro_init(&sp, 2, 32000, 48000, 80, 15000);
  EXPECT_EQ(sp.impact_factor, 1);
  // 2600 bits a frame or more start without attenuation.
  aac_stereo_prepro_init(&sp, 2, 121875, 48000, 80, 15000);
  EXPECT_EQ(sp.stereo_attenuation, 0);
  // A re-initialisation keeps the smoothing state.
  sp.avg_side_mid_db = 7;
  sp.stereo_attenuation = 900;
  aac_stereo_prepro_reinit(&sp, 2, 96000, 48000, 80, 15000);
  EXPECT_EQ(sp.avg_side_mid_db, 7);
  EXPECT_EQ(sp.stereo_attenuation, 264);
  EXPECT_EQ(sp.impact_factor, 6);
}

TEST(AacStereoPrepro, OneChannelIsNeverChanged) {
  aac_stereo_prepro_t sp;
  aac_stereo_prepro_init(&sp, 1, 64000, 48000, 80, 12000);
  EXPECT_EQ(sp.active, 0);
  Noise n{1};
  for (int f = 0; f < 5; f++) {
    std::vector<int16_t> pcm = frame(n, 0.7, 0.7, 0), copy = pcm;
    feed(&sp, pcm, 20000);
    aac_stereo_prepro_apply(&sp, 2, pcm.data(), 1024);
    ASSERT_EQ(pcm, copy);
  }
}

TEST(AacStereoPrepro, FirstFrame) {
  aac_stereo_prepro_t sp;
  aac_stereo_prepro_init(&sp, 2, 64000, 48000, 80, 12000);
  Noise n{2};
  std::vector<int16_t> pcm = frame(n, 0.7, 0.5, 0.5);
  aac_stereo_prepro_apply(&sp, 2, pcm.data(), 1024);
  EXPECT_EQ(sp.last_left_right_db, 0);
  EXPECT_EQ(sp.avg_side_mid_db, -9);
  EXPECT_EQ(sp.last_energy_left_right, 0);
}

struct WideCase {
  const char* name;
  double gl, gr, rho;
  int32_t pe;
  int min_att, max_att;  // attenuation after 300 frames, hundredths of dB
};

std::string case_name(const WideCase& c) { return c.name; }
VIREO_PARAM_PRINTER(WideCase)

class AacStereoPreproPairs : public ::testing::TestWithParam<WideCase> {};

// The attenuation a pair settles at, and the samples it gives: the mid
// signal passes untouched, the side signal is scaled by 10^(-att / 2000).
TEST_P(AacStereoPreproPairs, SideAttenuation) {
  const WideCase& c = GetParam();
  aac_stereo_prepro_t sp;
  aac_stereo_prepro_init(&sp, 2, 64000, 48000, 80, 12000);
  Noise n{3};
  std::vector<int16_t> pcm;
  for (int f = 0; f < 300; f++) {
    pcm = frame(n, c.gl, c.gr, c.rho);
    std::vector<int16_t> in = pcm;
    aac_stereo_prepro_apply(&sp, 2, pcm.data(), 1024);
    feed(&sp, pcm, c.pe);
    if (f == 299) {
      double g = sp.side_gain / 2147483648.0;
      EXPECT_NEAR(g, std::pow(10.0, -sp.stereo_attenuation / 2000.0), 3e-3);
      for (int i = 0; i < 1024; i++) {
        int m_in = in[2 * i] + in[2 * i + 1], m_out = pcm[2 * i] + pcm[2 * i + 1];
        ASSERT_LE(std::abs(m_in - m_out), 2) << "mid of sample " << i;
        double s_in = (in[2 * i] - in[2 * i + 1]) / 2.0, s_out = (pcm[2 * i] - pcm[2 * i + 1]) / 2.0;
        ASSERT_NEAR(s_out, g * s_in, 1.5) << "side of sample " << i;
      }
      EXPECT_NEAR(rms(pcm, -1) / rms(in, -1), g, 0.01);
    }
  }
  EXPECT_GE(sp.stereo_attenuation, c.min_att);
  EXPECT_LE(sp.stereo_attenuation, c.max_att);
}

const WideCase kPairs[] = {
    // A wide pair that needs many bits is narrowed to 11-12 dB (the aim
    // holds within 1 dB of the ceiling).
    {"WideAndCostly", 0.7, 0.7, 0, 20000, 1100, 1200},
    // Few bits needed: the start attenuation (5.76 dB) decays to nothing.
    {"WideAndCheap", 0.7, 0.7, 0, 500, 0, 5},
    // A pure side signal (right = -left) is left alone.
    {"PureSide", 0.7, 0.7, -1, 20000, 0, 5},
    // Right 40 dB under left: the attenuation falls from its start.
    {"Unbalanced", 0.7, 0.007, 0, 20000, 0, 300},
};

INSTANTIATE_TEST_SUITE_P(Cases, AacStereoPreproPairs, ::testing::ValuesIn(kPairs), vtest::CaseName());

TEST(AacStereoPrepro, ConstantAttenuation) {
  aac_stereo_prepro_t sp;
  aac_stereo_prepro_init(&sp, 2, 64000, 48000, 80, 12000);
  sp.const_attenuation = 602;  // 6.02 dB: the side signal halved
  Noise n{4};
  std::vector<int16_t> pcm = frame(n, 0.5, 0.5, 0), in = pcm;
  aac_stereo_prepro_apply(&sp, 2, pcm.data(), 1024);
  EXPECT_EQ(sp.stereo_attenuation, 602);
  EXPECT_NEAR(sp.side_gain / 2147483648.0, 0.5, 1e-6);
  EXPECT_NEAR(rms(pcm, -1) / rms(in, -1), 0.5, 0.005);
}

// The core sets it up for pairs below 120000 b/s per pair above 24 kHz
// (below 60000 at 24 kHz and less) unless it is switched off.
TEST(AacStereoPrepro, CoreSetsItUpAtLowRates) {
  struct {
    int32_t rate, bit_rate, channels, off;
    int active;
  } cases[] = {{48000, 96000, 2, 0, 1}, {48000, 128000, 2, 0, 0}, {48000, 96000, 2, 1, 0},
               {24000, 48000, 2, 0, 1}, {24000, 64000, 2, 0, 0},  {48000, 64000, 1, 0, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> inst(aac_core_instance_bytes() + 64), a(8192), b(16384);
    aac_mem_cursor cur = {inst.data(), a.data(), b.data()};
    aac_core_config cfg = {};
    cfg.sample_rate = c.rate;
    cfg.bit_rate = c.bit_rate;
    cfg.in_channels = c.channels;
    cfg.core_channels = c.channels;
    cfg.no_stereo_prepro = c.off;
    aac_core* core = nullptr;
    ASSERT_EQ(aac_core_open(&core, &cfg, &cur), 0) << c.rate << " " << c.bit_rate;
    EXPECT_EQ(core->stereo_prepro[0].active, c.active) << c.rate << " " << c.bit_rate << " off " << c.off;
    // A new bit rate at reconfiguration keeps the record's state.
    if (c.active) {
      core->stereo_prepro[0].avg_side_mid_db = 5;
      cfg.bit_rate = c.bit_rate - 8000;
      ASSERT_EQ(aac_core_reopen(core, &cfg), 0);
      EXPECT_EQ(core->stereo_prepro[0].active, 1);
      EXPECT_EQ(core->stereo_prepro[0].avg_side_mid_db, 5);
    }
    aac_core_close(core);
  }
}

}  // namespace
