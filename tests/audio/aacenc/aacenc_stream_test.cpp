// AAC encoder streams checked with outside tools: test signals made with
// sox and espeak-ng, streams from aacenc_tool, then ffprobe (AAC LC, rate,
// channels, frame count), ffmpeg -err_detect explode and faad (every frame
// decodes), the average bit rate (within 1 % of the target) and the energy
// above the coded bandwidth (below -60 dB). CI runs a representative set;
// AACENC_FULL_MATRIX=1 runs every rate, channel count, bit rate and signal.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "aacenc_test_signal.h"

namespace {

using aacenc_test::Case;

std::vector<Case> stream_cases() {
  if (getenv("AACENC_FULL_MATRIX")) return aacenc_test::full_matrix();
  return {
      {48000, 2, 128000, "sweep"}, {48000, 1, 64000, "speech"}, {44100, 2, 96000, "pink"},
      {44100, 1, 160000, "sines"}, {32000, 2, 320000, "pink"},  {32000, 1, 64000, "sweep"},
      {48000, 2, 64000, "speech"}, {48000, 1, 96000, "pink"},  // short blocks at the onset
  };
}

class AacStream : public ::testing::TestWithParam<Case> {};

TEST_P(AacStream, DecodersAcceptEveryFrame) {
  const Case& c = GetParam();
  ASSERT_EQ(aacenc_test::missing_tools(), "") << "outside tools missing";
  aacenc_test::Dir dir;
  std::string raw = dir.path + "/in.raw", aac = dir.path + "/out.aac";
  ASSERT_TRUE(aacenc_test::make_signal(c, raw, 2.0)) << "could not make the test signal (sox, espeak-ng)";
  int frames = aacenc_test::encode(raw, aac, c);
  ASSERT_GT(frames, 0);

  std::string probe = aacenc_test::run(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_name,profile,sample_rate,channels,nb_read_frames "
      "-of default=nw=1 " +
      aac);
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=LC"), std::string::npos) << probe;
  EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
  EXPECT_NE(probe.find("channels=" + std::to_string(c.channels)), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(frames)), std::string::npos) << probe;

  std::string dec = dir.path + "/dec.raw";
  std::string err =
      aacenc_test::run("ffmpeg -nostdin -v error -err_detect explode -i " + aac + " -f s16le -y " + dec + " 2>&1");
  EXPECT_EQ(err, "") << "ffmpeg reported errors";
  std::vector<int16_t> pcm = aacenc_test::read_s16(dec);
  EXPECT_EQ((int)pcm.size(), frames * 1024 * c.channels);

  std::string faad = aacenc_test::run("faad -q -o " + dir.path + "/faad.wav " + aac + " 2>&1; echo rc=$?");
  EXPECT_NE(faad.find("rc=0"), std::string::npos) << faad;
  EXPECT_EQ(faad.find("rror"), std::string::npos) << faad;

  // Average bit rate (headers included). The encoder starts with a full
  // bit reservoir and may end with any level, so over a short stream the
  // plain average is off by up to a reservoir; the rate is taken over the
  // frames after the first, corrected by the levels the stream reports
  // (adts_buffer_fullness x 32 x channels).
  std::vector<uint8_t> bytes = aacenc_test::read_bytes(aac);
  std::vector<int> len, level;
  for (size_t p = 0; p + 7 <= bytes.size();) {
    ASSERT_EQ(bytes[p], 0xff);
    int l = ((bytes[p + 3] & 3) << 11) | (bytes[p + 4] << 3) | (bytes[p + 5] >> 5);
    int f = ((bytes[p + 5] & 0x1f) << 6) | (bytes[p + 6] >> 2);
    len.push_back(l);
    level.push_back(f * 32 * c.channels);
    p += l;
  }
  ASSERT_EQ((int)len.size(), frames);
  double bits = 0;
  for (size_t i = 1; i < len.size(); i++) bits += 8.0 * len[i];
  bits += level.back() - level.front();
  double seconds = (frames - 1) * 1024.0 / c.rate;
  EXPECT_NEAR(bits / seconds, c.bit_rate, c.bit_rate * 0.01) << "average bit rate";
  double plain = aacenc_test::file_size(aac) * 8.0 / (frames * 1024.0 / c.rate);
  EXPECT_LE(std::abs(plain - c.bit_rate) * frames * 1024.0 / c.rate, 6144.0 * c.channels + 8.0 * frames)
      << "plain average beyond one reservoir";

  // Energy above the coded bandwidth.
  double above = aacenc_test::energy_above_db(pcm, c.channels, c.rate, aacenc_test::bandwidth(c) + 500.0);
  EXPECT_LT(above, -60.0) << "energy above the bandwidth";
}

INSTANTIATE_TEST_SUITE_P(Matrix, AacStream, ::testing::ValuesIn(stream_cases()), aacenc_test::case_name);

}  // namespace
