// HE-AAC (SBR) and HE-AAC v2 (SBR and PS) streams of the encoder library
// checked with ffprobe, ffmpeg and faad: profile and output rate, decoding
// without error, and energy above the core's crossover.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "aacenc_test_signal.h"
#include "tests/support/param_name.h"

namespace {

using aacenc_test::run;

struct HeCase {
  const char* name;
  int channels;
  int bit_rate;
  int mode;
  const char* profile;
  const char* transport;  // adts, or loas (LATM in LOAS, signalled explicitly)
};

std::string case_name(const HeCase& c) { return c.name; }
VIREO_PARAM_PRINTER(HeCase)

// Energy of lo..hi Hz relative to the whole signal, in dB.
double band_db(const std::vector<int16_t>& pcm, int channels, double lo, double hi) {
  double a = std::pow(10.0, aacenc_test::energy_above_db(pcm, channels, 48000, lo) / 10);
  double b = std::pow(10.0, aacenc_test::energy_above_db(pcm, channels, 48000, hi) / 10);
  return 10 * std::log10(a - b + 1e-12);
}

class HeAac : public ::testing::TestWithParam<HeCase> {};

TEST_P(HeAac, StreamIsReadAsHeAacAtTheOutputRate) {
  const HeCase& c = GetParam();
  std::string missing = aacenc_test::missing_tools();
  ASSERT_EQ(missing, "") << missing;
  aacenc_test::Dir dir;
  std::string raw = dir.path + "/in.raw", aac = dir.path + "/he.aac", dec = dir.path + "/dec.raw";
  aacenc_test::Case sig{48000, c.channels, c.bit_rate, "pink"};
  ASSERT_TRUE(aacenc_test::make_signal(sig, raw, 3.0));
  std::string cmd = std::string(AACENC_TOOL) + " " + aac + " " + raw + " 48000 " + std::to_string(c.channels) + " " +
                    std::to_string(c.bit_rate) + " " + c.transport + " " + std::to_string(c.mode) + " >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=profile,sample_rate,channels -of csv=p=0 " + aac),
            std::string(c.profile) + ",48000,2\n");
  EXPECT_EQ(run("ffmpeg -v error -err_detect explode -i " + aac + " -ac " + std::to_string(c.channels) +
                " -f s16le -y " + dec + " 2>&1"),
            "");
  if (std::string(c.transport) == "adts") {  // faad's front end reads no LOAS
    std::string faad = run("faad -o " + dir.path + "/faad.wav " + aac + " 2>&1");
    EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;
    EXPECT_NE(run("faad -i " + aac + " 2>&1").find("48000 Hz"), std::string::npos);
  }
  // Energy above the crossover: the core stops near 11.6 kHz at these
  // rates and SBR ends near 16 kHz; SBR puts the bands between back within
  // 2 dB.
  std::vector<int16_t> in = aacenc_test::read_s16(raw), out = aacenc_test::read_s16(dec);
  for (double lo : {12000.0, 14000.0}) {
    double want = band_db(in, c.channels, lo, lo + 1500), got = band_db(out, c.channels, lo, lo + 1500);
    EXPECT_NEAR(got, want, 2.0) << "energy of " << lo << " Hz and 1.5 kHz up";
  }
}

// At 32 kHz the tuning rows above 28 kb/s (one core channel) and 36 kb/s
// (two) reach up to the last QMF channel (64): the encoder opens with them,
// and ffmpeg and faad decode the streams with the SBR range filled.
TEST(HeAac32k, TopQmfBandRowsOpenAndDecode) {
  std::string missing = aacenc_test::missing_tools();
  ASSERT_EQ(missing, "") << missing;
  struct row_t {
    int channels, bit_rate, mode;
  };
  for (const row_t& c : {row_t{2, 48000, 1}, row_t{1, 32000, 1}, row_t{2, 40000, 3}}) {
    SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bit_rate) + " b/s, mode " +
                 std::to_string(c.mode));
    aacenc_test::Dir dir;
    std::string raw = dir.path + "/in.raw", aac = dir.path + "/he.aac", dec = dir.path + "/dec.raw";
    aacenc_test::Case sig{32000, c.channels, c.bit_rate, "pink"};
    ASSERT_TRUE(aacenc_test::make_signal(sig, raw, 3.0));
    std::string cmd = std::string(AACENC_TOOL) + " " + aac + " " + raw + " 32000 " + std::to_string(c.channels) + " " +
                      std::to_string(c.bit_rate) + " adts " + std::to_string(c.mode) + " >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(run("ffmpeg -v error -err_detect explode -i " + aac + " -ac " + std::to_string(c.channels) +
                  " -f s16le -y " + dec + " 2>&1"),
              "");
    std::string faad = run("faad -o " + dir.path + "/faad.wav " + aac + " 2>&1");
    EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;
    std::vector<int16_t> in = aacenc_test::read_s16(raw), out = aacenc_test::read_s16(dec);
    auto band = [&](const std::vector<int16_t>& pcm, double lo, double hi) {
      double a = std::pow(10.0, aacenc_test::energy_above_db(pcm, c.channels, 32000, lo) / 10);
      double b = std::pow(10.0, aacenc_test::energy_above_db(pcm, c.channels, 32000, hi) / 10);
      return 10 * std::log10(a - b + 1e-12);
    };
    for (double lo : {9000.0, 11000.0})
      EXPECT_NEAR(band(out, lo, lo + 1500), band(in, lo, lo + 1500), 3.0) << "energy of " << lo << " Hz and 1.5 kHz up";
  }
}

// Parametric stereo: below 4 kHz the channels are independent noises (one
// the other played backwards),
// above it the same noise. The decoded stereo keeps that: correlated above,
// much less below.
TEST(HeAacPs, DecodedCorrelationFollowsTheInputPerBand) {
  std::string missing = aacenc_test::missing_tools();
  ASSERT_EQ(missing, "") << missing;
  aacenc_test::Dir dir;
  std::string d = dir.path, sx = "sox -D -R ";
  std::string mk = sx + "-n -r 48000 -c 1 -b 16 -e signed " + d + "/a.wav synth 3 whitenoise vol 0.4 && " + sx + d +
                   "/a.wav " + d + "/b.wav reverse && " + sx + d + "/a.wav " + d + "/alo.wav sinc -4000 && " + sx + d +
                   "/a.wav " + d + "/ahi.wav sinc 4000 && " + sx + d + "/b.wav " + d + "/blo.wav sinc -4000 && " + sx +
                   "-m " + d + "/alo.wav " + d + "/ahi.wav " + d + "/l.wav && " + sx + "-m " + d + "/blo.wav " + d +
                   "/ahi.wav " + d + "/r.wav && " + sx + "-M " + d + "/l.wav " + d + "/r.wav -t raw " + d + "/in.raw";
  ASSERT_EQ(system(mk.c_str()), 0);
  std::string cmd = std::string(AACENC_TOOL) + " " + d + "/ps.aac " + d + "/in.raw 48000 2 40000 adts 3 >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_EQ(run("ffmpeg -v error -err_detect explode -i " + d + "/ps.aac -f s16le -y " + d + "/dec.raw 2>&1"), "");
  auto corr = [&](const char* band) {
    std::string f = d + "/band.raw";
    run(sx + "-t raw -r 48000 -c 2 -b 16 -e signed " + d + "/dec.raw -t raw " + f + " sinc " + band + " trim 0.5 2");
    std::vector<int16_t> s = aacenc_test::read_s16(f);
    double ll = 0, rr = 0, lr = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      ll += (double)s[i] * s[i];
      rr += (double)s[i + 1] * s[i + 1];
      lr += (double)s[i] * s[i + 1];
    }
    return lr / std::sqrt(ll * rr + 1e-9);
  };
  double low = corr("500-3000"), high = corr("6000-10000");
  EXPECT_GT(high, 0.95) << "correlated band";
  EXPECT_LT(low, 0.85) << "independent band";
}

// Parametric stereo: the same noise 10 dB louder on the left than on the
// right comes back with that level difference in every band.
TEST(HeAacPs, DecodedLevelDifferenceFollowsTheInput) {
  std::string missing = aacenc_test::missing_tools();
  ASSERT_EQ(missing, "") << missing;
  aacenc_test::Dir dir;
  std::string d = dir.path, sx = "sox -D -R ";
  std::string mk = sx + "-n -r 48000 -c 1 -b 16 -e signed " + d + "/a.wav synth 3 whitenoise vol 0.4 && " + sx + d +
                   "/a.wav -t raw -c 2 " + d + "/in.raw remix 1v0.9 1v0.2846";
  ASSERT_EQ(system(mk.c_str()), 0);
  std::string cmd = std::string(AACENC_TOOL) + " " + d + "/ps.aac " + d + "/in.raw 48000 2 40000 adts 3 >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_EQ(run("ffmpeg -v error -err_detect explode -i " + d + "/ps.aac -f s16le -y " + d + "/dec.raw 2>&1"), "");
  for (const char* band : {"300-2000", "2000-6000", "6000-11000", "12000-15000"}) {
    std::string f = d + "/band.raw";
    run(sx + "-t raw -r 48000 -c 2 -b 16 -e signed " + d + "/dec.raw -t raw " + f + " sinc " + band + " trim 0.5 2");
    std::vector<int16_t> s = aacenc_test::read_s16(f);
    double ll = 0, rr = 0;
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      ll += (double)s[i] * s[i];
      rr += (double)s[i + 1] * s[i + 1];
    }
    EXPECT_NEAR(10 * std::log10((ll + 1) / (rr + 1)), 10.0, 2.0) << band;
  }
}

// A deep notch in the SBR range (12.5 to 16 kHz taken out of white noise,
// more than 40 dB down) stays a notch after decoding: the envelope codes
// reach the large steps into and out of it, and the noise floor follows
// the band's tonality. What fills it is the band resolution: the SBR band
// of QMF bands 33-35 (12.4-13.5 kHz) straddles the notch's lower edge, so
// its level spreads over the notch's first kilohertz, and every QMF band
// next to an edge picks up its neighbour through the filter skirt.
TEST(HeAacEnvelope, DeepNotchStaysDeep) {
  std::string missing = aacenc_test::missing_tools();
  ASSERT_EQ(missing, "") << missing;
  aacenc_test::Dir dir;
  std::string d = dir.path, sx = "sox -D -R ";
  std::string mk = sx + "-n -r 48000 -c 1 -b 16 -e signed " + d + "/a.wav synth 3 whitenoise vol 0.5 && " + sx + d +
                   "/a.wav -t raw " + d + "/in.raw sinc -a 120 16000-12500 sinc -a 120 16000-12500";
  ASSERT_EQ(system(mk.c_str()), 0);
  std::string cmd = std::string(AACENC_TOOL) + " " + d + "/he.aac " + d + "/in.raw 48000 1 32000 adts 1 >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_EQ(run("ffmpeg -v error -err_detect explode -i " + d + "/he.aac -ac 1 -f s16le -y " + d + "/dec.raw 2>&1"),
            "");
  auto level = [&](const std::string& raw, const char* band) {
    std::string f = d + "/band.raw";
    run(sx + "-t raw -r 48000 -c 1 -b 16 -e signed " + raw + " -t raw " + f + " sinc " + band + " trim 0.5 2");
    std::vector<int16_t> s = aacenc_test::read_s16(f);
    double e = 1;
    for (int16_t v : s) e += (double)v * v;
    return 10 * std::log10(e);
  };
  double in_depth = level(d + "/in.raw", "10000-11000") - level(d + "/in.raw", "13200-14800");
  double out_depth = level(d + "/dec.raw", "10000-11000") - level(d + "/dec.raw", "13200-14800");
  ASSERT_GT(in_depth, 40.0);
  EXPECT_GT(out_depth, 26.0) << "notch of " << in_depth << " dB decodes " << out_depth << " dB deep";
}

// A steady tone in the SBR range over quiet noise: the encoder flags the
// band's missing harmonic, so ffmpeg and faad put a sinusoid back in the
// tone's QMF band (12.75-13.125 kHz) instead of spreading the band's
// energy over its three QMF bands as a patch would.
TEST(HeAacEnvelope, ToneInTheHighBandComesBackAsATone) {
  std::string missing = aacenc_test::missing_tools();
  ASSERT_EQ(missing, "") << missing;
  aacenc_test::Dir dir;
  std::string d = dir.path, sx = "sox -D -R ";
  std::string mk = sx + "-n -r 48000 -c 1 -b 16 -e signed " + d + "/p.wav synth 3 pinknoise vol 0.3 && " + sx +
                   "-n -r 48000 -c 1 -b 16 -e signed " + d + "/t.wav synth 3 sine 13000 vol 0.1 && " + sx + "-m " + d +
                   "/p.wav " + d + "/t.wav -t raw " + d + "/in.raw";
  ASSERT_EQ(system(mk.c_str()), 0);
  std::string cmd = std::string(AACENC_TOOL) + " " + d + "/he.aac " + d + "/in.raw 48000 1 32000 adts 1 >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_EQ(run("ffmpeg -v error -err_detect explode -i " + d + "/he.aac -ac 1 -f s16le -y " + d + "/ff.raw 2>&1"), "");
  std::string faad = run("faad -q -f 2 -b 1 -o " + d + "/faad.raw " + d + "/he.aac 2>&1");
  ASSERT_EQ(faad.find("rror"), std::string::npos) << faad;
  auto level = [&](const std::string& raw, int channels, const char* band) {
    std::string f = d + "/band.raw";
    run(sx + "-t raw -r 48000 -c " + std::to_string(channels) + " -b 16 -e signed " + raw + " -t raw " + f +
        " remix 1 sinc " + band + " trim 0.5 2");
    std::vector<int16_t> s = aacenc_test::read_s16(f);
    double e = 1;
    for (int16_t v : s) e += (double)v * v;
    return 10 * std::log10(e);
  };
  int faad_channels =
      aacenc_test::read_s16(d + "/faad.raw").size() > aacenc_test::read_s16(d + "/ff.raw").size() * 3 / 2 ? 2 : 1;
  struct Out {
    const char* name;
    std::string raw;
    int channels;
  } outs[] = {{"ffmpeg", d + "/ff.raw", 1}, {"faad", d + "/faad.raw", faad_channels}};
  for (const Out& o : outs) {
    double mid = level(o.raw, o.channels, "12750-13125");
    EXPECT_GT(mid - level(o.raw, o.channels, "12375-12750"), 10.0) << o.name << ": QMF band below the tone";
    EXPECT_GT(mid - level(o.raw, o.channels, "13125-13500"), 10.0) << o.name << ": QMF band above the tone";
    EXPECT_NEAR(mid, level(d + "/in.raw", 1, "12750-13125"), 4.0) << o.name << ": level of the tone";
  }
}

// A channel pair at 48 kb/s (its tuning lets each frame take the cheaper of
// independent and coupled coding): two independent noises, the right 10 dB
// below the left, keep that difference in the SBR range in ffmpeg and faad.
TEST(HeAacPair, LevelDifferenceSurvivesTheSbrRange) {
  std::string missing = aacenc_test::missing_tools();
  ASSERT_EQ(missing, "") << missing;
  aacenc_test::Dir dir;
  std::string d = dir.path, sx = "sox -D -R ";
  std::string mk = sx + "-n -r 48000 -c 1 -b 16 -e signed " + d + "/a.wav synth 3 pinknoise vol 0.5 && " + sx + d +
                   "/a.wav " + d + "/b.wav reverse vol 0.316 && " + sx + "-M " + d + "/a.wav " + d + "/b.wav -t raw " +
                   d + "/in.raw";
  ASSERT_EQ(system(mk.c_str()), 0);
  std::string cmd = std::string(AACENC_TOOL) + " " + d + "/he.aac " + d + "/in.raw 48000 2 48000 adts 1 >/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_EQ(run("ffmpeg -v error -err_detect explode -i " + d + "/he.aac -f s16le -y " + d + "/ff.raw 2>&1"), "");
  std::string faad = run("faad -q -f 2 -b 1 -o " + d + "/faad.raw " + d + "/he.aac 2>&1");
  ASSERT_EQ(faad.find("rror"), std::string::npos) << faad;
  for (const char* out : {"ff.raw", "faad.raw"})
    for (const char* band : {"9000-11000", "12000-14000"}) {
      std::string f = d + "/band.raw";
      run(sx + "-t raw -r 48000 -c 2 -b 16 -e signed " + d + "/" + out + " -t raw " + f + " sinc " + band +
          " trim 0.5 2");
      std::vector<int16_t> s = aacenc_test::read_s16(f);
      double ll = 0, rr = 0;
      for (size_t i = 0; i + 1 < s.size(); i += 2) {
        ll += (double)s[i] * s[i];
        rr += (double)s[i + 1] * s[i + 1];
      }
      EXPECT_NEAR(10 * std::log10((ll + 1) / (rr + 1)), 10.0, 1.5) << out << " " << band;
    }
}

const HeCase kCases[] = {
    {"v1_stereo", 2, 64000, 1, "HE-AAC", "adts"}, {"v1_stereo_low", 2, 32000, 1, "HE-AAC", "adts"},
    {"v1_mono", 1, 32000, 1, "HE-AACv2", "adts"},  // a mono HE-AAC stream may carry PS: ffmpeg reports it as v2
    {"v2", 2, 40000, 3, "HE-AACv2", "adts"},      {"v1_loas", 2, 64000, 1, "HE-AAC", "loas"},
    {"v2_loas", 2, 40000, 3, "HE-AACv2", "loas"},
};

INSTANTIATE_TEST_SUITE_P(Streams, HeAac, ::testing::ValuesIn(kCases), vtest::CaseName());

}  // namespace
