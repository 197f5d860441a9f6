// WAV files of the simulated world: the reader's refusals, and the writer
// that follows an output's sound in parts when its format changes.
#include "sim/soc/wav_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string scratch(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/vireo_wav_" + std::to_string(getpid()) + "_" + name;
}

// Sound at 48 kHz, then at 44.1 kHz: two files, each whole and readable,
// each with its own samples; a writer closed before any sound leaves an
// empty but valid WAV file.
TEST(WavWriter, AChangeOfRateGoesOnInTheNextPart) {
  const std::string path = scratch("out.wav"), second = scratch("out-2.wav");
  sim::WavWriter w;
  ASSERT_EQ(w.open(path), "");
  const std::vector<int32_t> a = {1, -1, 2, -2, 3, -3}, b = {-32768, 32767, 7, 8};
  w.write(a.data(), a.size(), 2, 16, 48000);
  w.write(b.data(), b.size(), 2, 16, 44100);
  w.close();
  EXPECT_EQ(w.error(), "");
  sim::WavPcm pa, pb;
  ASSERT_EQ(sim::read_wav_pcm(path, pa), "");
  ASSERT_EQ(sim::read_wav_pcm(second, pb), "");
  EXPECT_EQ(pa.rate, 48000u);
  EXPECT_EQ(pa.samples, a);
  EXPECT_EQ(pb.rate, 44100u);
  EXPECT_EQ(pb.channels, 2u);
  EXPECT_EQ(pb.samples, b);

  const std::string empty = scratch("empty.wav");
  sim::WavWriter e;
  ASSERT_EQ(e.open(empty), "");
  e.close();
  sim::WavPcm pe;
  EXPECT_EQ(sim::read_wav_pcm(empty, pe), empty + ": no samples");
  for (const std::string& f : {path, second, empty}) unlink(f.c_str());
}

// 24-bit samples keep their sign and all their bits.
TEST(WavWriter, TwentyFourBitSamplesComeBackWhole) {
  const std::string path = scratch("w24.wav");
  sim::WavWriter w;
  ASSERT_EQ(w.open(path), "");
  const std::vector<int32_t> s = {-8388608, 8388607, -1, 1};
  w.write(s.data(), s.size(), 2, 24, 48000);
  w.close();
  sim::WavPcm p;
  ASSERT_EQ(sim::read_wav_pcm(path, p), "");
  EXPECT_EQ(p.bits, 24u);
  EXPECT_EQ(p.samples, s);
  unlink(path.c_str());
}

}  // namespace
