// Helpers of the AAC encoder's stream and quality tests: test signals
// (sox, espeak-ng), running the encoder tool and outside programs, and
// measurements on decoded PCM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace aacenc_test {

struct Case {
  int rate;
  int channels;
  int bit_rate;
  const char* signal;  // sines, sweep, pink, speech
};

std::string case_name(const ::testing::TestParamInfo<Case>& info);
// The same name in gtest's messages (not a byte dump).
void PrintTo(const Case& c, std::ostream* os);
std::vector<Case> full_matrix();

// A temporary directory, removed with its files.
struct Dir {
  std::string path;
  Dir();
  ~Dir();
};

// Empty when every outside program is there, else a message naming the
// missing ones and their Debian packages.
std::string missing_tools();
// Runs a shell command; returns its standard output.
std::string run(const std::string& cmd);
// Makes seconds of the signal as raw s16le at the case's rate and channels.
bool make_signal(const Case& c, const std::string& raw, double seconds);
// Encodes raw s16le with aacenc_tool into ADTS; returns the frame count.
int encode(const std::string& raw, const std::string& aac, const Case& c);
std::vector<int16_t> read_s16(const std::string& path);
std::vector<uint8_t> read_bytes(const std::string& path);
long file_size(const std::string& path);
// The encoder's coded bandwidth for the case (Hz).
double bandwidth(const Case& c);
// Energy above freq relative to the whole signal, in dB.
double energy_above_db(const std::vector<int16_t>& pcm, int channels, int rate, double freq);

// Quality of decoded against reference PCM (the decoded one delayed by
// delay samples), both limited to [0, band] Hz before they are compared (so
// nothing above the band leaks in through the analysis window): SNR and a noise-to-mask
// ratio (mean over frames and Bark bands of the noise over a mask that
// every band casts 13 dB below its energy, spread 27 dB per band down and
// 15 dB per band up), in dB.
struct Quality {
  double snr_db;
  double nmr_db;
};
int find_delay(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int channels);
Quality measure(const std::vector<int16_t>& ref, const std::vector<int16_t>& dec, int channels, int rate, int delay,
                double band);

}  // namespace aacenc_test
