// Quality of the AAC encoder against ffmpeg's native AAC encoder at the same
// bit rate on the same input: band-limited SNR and a noise-to-mask ratio of
// both, printed side by side; ours may be at most 3 dB worse on either. Both
// are measured in the same band, just below our coded bandwidth.
// AACENC_FULL_MATRIX=1 runs every case of the stream matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "aacenc_test_signal.h"

namespace {

using aacenc_test::Case;

std::vector<Case> quality_cases() {
  if (getenv("AACENC_FULL_MATRIX")) return aacenc_test::full_matrix();
  // Two tone cases check the weak bands around loud tones (coded down to
  // the rounding noise of 16-bit PCM, as ffmpeg does); 32 kHz mono speech
  // the noise after the sentence's sharp end (short blocks over it) and
  // the spare bits going to the loudest bands first; the 320 kb/s sweep a
  // tone whose band reaches the quantiser's range while spare bits are
  // spent.
  return {{48000, 2, 128000, "pink"},   {44100, 1, 64000, "speech"}, {32000, 2, 128000, "sweep"},
          {48000, 2, 64000, "speech"},  {48000, 2, 128000, "sines"}, {44100, 1, 64000, "sines"},
          {32000, 1, 128000, "speech"}, {44100, 2, 320000, "sweep"}};
}

class AacQualityVsFfmpeg : public ::testing::TestWithParam<Case> {};

TEST_P(AacQualityVsFfmpeg, AtMostThreeDecibelsWorse) {
  const Case& c = GetParam();
  ASSERT_EQ(aacenc_test::missing_tools(), "") << "outside tools missing";
  aacenc_test::Dir dir;
  std::string raw = dir.path + "/in.raw";
  ASSERT_TRUE(aacenc_test::make_signal(c, raw, 3.0));
  std::string ours = dir.path + "/ours.aac", theirs = dir.path + "/ffmpeg.aac";
  ASSERT_GT(aacenc_test::encode(raw, ours, c), 0);
  std::string fmt = " -f s16le -ar " + std::to_string(c.rate) + " -ac " + std::to_string(c.channels) + " ";
  aacenc_test::run("ffmpeg -nostdin -v error" + fmt + "-i " + raw + " -threads 1 -c:a aac -b:a " +
                   std::to_string(c.bit_rate) + " -y " + theirs + " 2>&1");
  std::string d1 = dir.path + "/ours.raw", d2 = dir.path + "/ffmpeg.raw";
  aacenc_test::run("ffmpeg -nostdin -v error -i " + ours + " -f s16le -y " + d1 + " 2>&1");
  aacenc_test::run("ffmpeg -nostdin -v error -i " + theirs + " -f s16le -y " + d2 + " 2>&1");
  std::vector<int16_t> ref = aacenc_test::read_s16(raw), a = aacenc_test::read_s16(d1), b = aacenc_test::read_s16(d2);
  ASSERT_GT(a.size(), ref.size() / 2);
  ASSERT_GT(b.size(), ref.size() / 2);
  // Measured up to eight transform lines below our coded bandwidth: a tone
  // within a few lines of the low-pass line is partly cut with the lines
  // above it, which the bandwidth asks for.
  double band = aacenc_test::bandwidth(c) - 8.0 * c.rate / 2048;
  int da = aacenc_test::find_delay(ref, a, c.channels), db = aacenc_test::find_delay(ref, b, c.channels);
  aacenc_test::Quality qa = aacenc_test::measure(ref, a, c.channels, c.rate, da, band);
  aacenc_test::Quality qb = aacenc_test::measure(ref, b, c.channels, c.rate, db, band);
  printf("%-28s band %5.0f Hz  SNR ours %6.2f dB ffmpeg %6.2f dB   NMR ours %6.2f dB ffmpeg %6.2f dB\n",
         aacenc_test::case_name({c, 0}).c_str(), band, qa.snr_db, qb.snr_db, qa.nmr_db, qb.nmr_db);
  EXPECT_GE(qa.snr_db, qb.snr_db - 3.0) << "band-limited SNR";
  EXPECT_LE(qa.nmr_db, qb.nmr_db + 3.0) << "noise-to-mask ratio";
}

INSTANTIATE_TEST_SUITE_P(Matrix, AacQualityVsFfmpeg, ::testing::ValuesIn(quality_cases()), aacenc_test::case_name);

// The band a bit rate carries: pink noise coded at 48 kHz stereo and
// decoded by ffmpeg keeps the power of a band near the top of the rate's
// band (within 3 dB of the input's): 14-15 kHz at 64 kb/s, 16-16.8 kHz at
// 128 kb/s (ffmpeg's own encoder reaches 17 kHz there), 19-20 kHz at
// 256 kb/s (the whole audible band).
struct BandCase {
  int bit_rate;
  double from_hz, to_hz;
};

class AacCodedBand : public ::testing::TestWithParam<BandCase> {};

TEST_P(AacCodedBand, TheTopOfTheRatesBandKeepsItsPower) {
  const BandCase& b = GetParam();
  ASSERT_EQ(aacenc_test::missing_tools(), "") << "outside tools missing";
  const Case c{48000, 2, b.bit_rate, "pink"};
  aacenc_test::Dir dir;
  const std::string raw = dir.path + "/in.raw", aac = dir.path + "/ours.aac", dec = dir.path + "/ours.raw";
  ASSERT_TRUE(aacenc_test::make_signal(c, raw, 3.0));
  ASSERT_GT(aacenc_test::encode(raw, aac, c), 0);
  aacenc_test::run("ffmpeg -nostdin -v error -i " + aac + " -f s16le -y " + dec + " 2>&1");
  const std::vector<int16_t> in = aacenc_test::read_s16(raw), out = aacenc_test::read_s16(dec);
  ASSERT_GT(out.size(), in.size() / 2);
  // The band's share of the whole power, from the shares above its edges.
  auto share = [&](const std::vector<int16_t>& pcm) {
    return std::pow(10.0, aacenc_test::energy_above_db(pcm, 2, 48000, b.from_hz) / 10) -
           std::pow(10.0, aacenc_test::energy_above_db(pcm, 2, 48000, b.to_hz) / 10);
  };
  const double s_in = share(in), s_out = share(out);
  ASSERT_GT(s_in, 0);
  const double db = s_out > 0 ? 10 * std::log10(s_out / s_in) : -200;
  printf("%d b/s: %.0f-%.0f Hz at %.2f dB of the input\n", b.bit_rate, b.from_hz, b.to_hz, db);
  EXPECT_GE(db, -3.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, AacCodedBand,
                         ::testing::Values(BandCase{64000, 14000, 15000}, BandCase{128000, 16000, 16800},
                                           BandCase{256000, 19000, 20000}),
                         [](const ::testing::TestParamInfo<BandCase>& i) {
                           return std::to_string(i.param.bit_rate / 1000) + "k";
                         });

}  // namespace
