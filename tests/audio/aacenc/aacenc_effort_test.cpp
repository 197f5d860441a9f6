// The scale-factor search efforts on real streams: effort 2 (scale-factor
// assimilation, the extra mode of the low-rate preset) gives streams that
// ffmpeg -err_detect explode and faad decode without error, at quality
// no worse than effort 1 (band-limited SNR and noise-to-mask ratio within
// 0.5 dB), and effort 1 against effort 0 likewise.
#include <gtest/gtest.h>

#include <string>

#include "aacenc_test_signal.h"
#include "tests/support/param_name.h"

namespace {

// Encodes one generated input twice, with the effort under test and with the base effort, lets two
// outside decoders check both streams, and compares the quality of ffmpeg's two decodes. The steps
// pass their results on as files in one directory, so the order is fixed: input, encode and
// decode, then measure. The limits are relative to the base stream and not absolute figures.
struct EffortCase {
  aacenc_test::Case c;
  int effort, base;  // compared against the stream of effort base
};

// Gives for example 8000_mono_16k_speech_effort2. The base effort is not part of the name, so rows
// that differ only in it would share one.
std::string case_name(const EffortCase& e) {
  return std::to_string(e.c.rate) + (e.c.channels == 1 ? "_mono_" : "_stereo_") + std::to_string(e.c.bit_rate / 1000) +
         "k_" + e.c.signal + "_effort" + std::to_string(e.effort);
}
VIREO_PARAM_PRINTER(EffortCase)

class AacEffort : public ::testing::TestWithParam<EffortCase> {};

// Encodes with the given effort; returns "" or the errors seen.
std::string encode_checked(const aacenc_test::Dir& dir, const std::string& raw, const aacenc_test::Case& c, int effort,
                           const std::string& name) {
  // The name keeps the two runs in one directory apart: the caller reads the .raw file back under
  // it, and "in" would overwrite the input.
  std::string aac = dir.path + "/" + name + ".aac", dec = dir.path + "/" + name + ".raw";
  std::string out = aacenc_test::run(std::string(AACENC_TOOL) + " " + aac + " " + raw + " " + std::to_string(c.rate) +
                                     " " + std::to_string(c.channels) + " " + std::to_string(c.bit_rate) + " adts 0 " +
                                     std::to_string(effort) + " 2>&1");
  // Success is output that begins with a positive number. An error text makes atoi return 0, and
  // stderr is merged in so that the text reaches the failure message.
  if (atoi(out.c_str()) <= 0) return "encoder: " + out;
  std::string err =
      aacenc_test::run("ffmpeg -nostdin -v error -err_detect explode -i " + aac + " -f s16le -y " + dec + " 2>&1");
  // At this log level ffmpeg prints errors only, so any output at all counts as a failure.
  if (!err.empty()) return "ffmpeg: " + err;
  // The shell appends the exit status because the text is all that is looked at. Searching for
  // "rror" finds both "Error" and "error". The WAV file is not measured.
  std::string faad = aacenc_test::run("faad -q -o " + dir.path + "/" + name + ".wav " + aac + " 2>&1; echo rc=$?");
  if (faad.find("rc=0") == std::string::npos || faad.find("rror") != std::string::npos) return "faad: " + faad;
  return "";
}

TEST_P(AacEffort, DecodesCleanlyAndKeepsTheQuality) {
  const EffortCase& e = GetParam();
  ASSERT_EQ(aacenc_test::missing_tools(), "") << "outside tools missing";
  aacenc_test::Dir dir;
  std::string raw = dir.path + "/in.raw";
  ASSERT_TRUE(aacenc_test::make_signal(e.c, raw, 3.0));
  ASSERT_EQ(encode_checked(dir, raw, e.c, e.effort, "ours"), "");
  ASSERT_EQ(encode_checked(dir, raw, e.c, e.base, "base"), "");
  std::vector<int16_t> ref = aacenc_test::read_s16(raw), a = aacenc_test::read_s16(dir.path + "/ours.raw"),
                       b = aacenc_test::read_s16(dir.path + "/base.raw");
  // Stops before a truncated decode is measured. The strict comparison also fails when both files
  // are empty.
  ASSERT_GT(a.size(), ref.size() / 2);
  ASSERT_GT(b.size(), ref.size() / 2);
  // Stays eight spectral lines below the coded bandwidth, each rate / 2048 wide: at 48 kHz that is
  // 187.5 Hz.
  double band = aacenc_test::bandwidth(e.c) - 8.0 * e.c.rate / 2048;
  // Each decode is aligned with the input on its own, so neither relies on the other's delay.
  int da = aacenc_test::find_delay(ref, a, e.c.channels), db = aacenc_test::find_delay(ref, b, e.c.channels);
  aacenc_test::Quality qa = aacenc_test::measure(ref, a, e.c.channels, e.c.rate, da, band);
  aacenc_test::Quality qb = aacenc_test::measure(ref, b, e.c.channels, e.c.rate, db, band);
  printf("%-36s SNR %6.2f dB (effort %d: %6.2f)  NMR %6.2f dB (%6.2f)\n", case_name(e).c_str(), qa.snr_db, e.base,
         qb.snr_db, qa.nmr_db, qb.nmr_db);
  // One-sided limits: a better result always passes. A base SNR of 20 dB asks for at least 19.5,
  // and a base noise-to-mask ratio of -3 dB, where lower is better, allows up to -2.5.
  EXPECT_GE(qa.snr_db, qb.snr_db - 0.5) << "band-limited SNR";
  EXPECT_LE(qa.nmr_db, qb.nmr_db + 0.5) << "noise-to-mask ratio";
}

const EffortCase kEffortCases[] = {
    {{8000, 1, 16000, "speech"}, 2, 1},
    {{48000, 2, 64000, "speech"}, 2, 1},
    {{32000, 1, 32000, "sines"}, 2, 1},
    {{44100, 2, 96000, "pink"}, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Streams, AacEffort, ::testing::ValuesIn(kEffortCases), vtest::CaseName());

}  // namespace
