// The AC-3 encoder at every mode and rate it takes, on the four programme
// signals of the quality grid (chord, speech, sweep, music): each stream
// decodes with liba52 and with ffmpeg in its strictest mode (-xerror, CRCs
// and bitstream checked), carries the channel mode, LFE, rate and layout
// asked for, and comes back from ffmpeg's decoder at least as clean as the
// row's floor. The floors sit a few tenths of a dB under what the encoder
// reaches, which is within 1 dB of ffmpeg's fixed-point encoder at the
// same mode and rate or above it (bench/ac3enc_bench prints both).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <a52dec/a52.h>
}

#include "tests/audio/ac3enc/ac3_signals.h"
#include "tests/audio/ac3enc/ac3_test_util.h"

namespace {

using ac3test::Mode;

struct Row {
  Mode m;
  double floor[4];  // chord, speech, sweep, music (dB)
};

class Ac3QualityRow : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    for (const char* tool : {"ffmpeg", "ffprobe", "sox", "espeak-ng"})
      ASSERT_TRUE(ac3test::have(tool)) << tool << " is missing: install the ffmpeg, sox and espeak-ng packages";
  }
};

// Every frame of the stream through liba52: its size, rate, bit rate,
// channel mode and LFE, and its six blocks decode.
void check_with_liba52(const Mode& m, std::vector<uint8_t> stream) {
  const size_t size = static_cast<size_t>(m.kbps) * 4;
  ASSERT_EQ(stream.size() % size, 0u);
  a52_state_t* st = a52_init(0);
  ASSERT_NE(st, nullptr);
  for (size_t off = 0; off < stream.size(); off += size) {
    uint8_t* fr = stream.data() + off;
    int flags = 0, rate = 0, bitrate = 0;
    ASSERT_EQ(static_cast<size_t>(a52_syncinfo(fr, &flags, &rate, &bitrate)), size) << "frame at " << off;
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(bitrate, m.kbps * 1000);
    EXPECT_EQ(flags & A52_CHANNEL_MASK, m.acmod);
    EXPECT_EQ((flags & A52_LFE) != 0, m.lfe != 0);
    sample_t level = 1;
    ASSERT_EQ(a52_frame(st, fr, &flags, &level, 0), 0) << "frame at " << off;
    for (int b = 0; b < 6; ++b) ASSERT_EQ(a52_block(st), 0) << "frame at " << off << " block " << b;
  }
  a52_free(st);
}

TEST_P(Ac3QualityRow, DecodesCleanlyAndReachesItsFloorOnEverySignal) {
  const Row& row = GetParam();
  const Mode& m = row.m;
  const std::string dir = ac3test::scratch_dir();
  const std::string name = dir + "/" + ac3test::mode_name(m);
  static const char* kLayout[8] = {"stereo", "mono", "stereo", "", "", "", "", "5.0(side)"};
  const std::string layout = m.acmod == 7 && m.lfe ? "5.1(side)" : kLayout[m.acmod];
  for (int k = 0; k < 4; ++k) {
    const ac3test::Signal s = ac3test::kSignals[k];
    SCOPED_TRACE(ac3test::signal_name(s));
    std::string why;
    const std::vector<int32_t> pcm = ac3test::make_signal(s, m, &why);
    ASSERT_FALSE(pcm.empty()) << why;
    const ac3test::Encoded e = ac3test::encode(m, pcm);
    ASSERT_EQ(e.status, 0) << ac3test::status_text(e.status);
    EXPECT_EQ(e.errors, 0u);
    ASSERT_EQ(e.frame_bytes.size(), pcm.size() / static_cast<size_t>(ac3test::mode_channels(m)) / 1536);
    check_with_liba52(m, e.stream);
    const std::string file = name + "_" + ac3test::signal_name(s) + ".ac3";
    ac3test::write_file(file, e.stream);
    std::string probe;
    ac3test::run(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,channel_layout "
        "-of csv=p=0 " +
            file,
        &probe);
    const std::string want = "ac3,48000," + std::to_string(ac3test::mode_channels(m)) + "," + layout + "\n";
    EXPECT_EQ(probe, want);
    std::string err;
    const double snr = ac3test::decoded_snr(m, pcm, file, &err);
    ASSERT_GE(snr, 0) << "ffmpeg: " << err;
    std::printf("  %-14s %-6s SNR %6.2f dB (floor %5.2f)\n", ac3test::mode_name(m).c_str(), ac3test::signal_name(s),
                snr, row.floor[k]);
    EXPECT_GE(snr, row.floor[k]);
    std::remove(file.c_str());
    std::remove((file + ".dec.raw").c_str());
  }
}

// Every mode and rate the encoder takes (1/0, 1+1, 2/0, 3/2 and 3/2 with
// the LFE) and its floors: chord, speech, sweep, music.
// clang-format off
const Row kRows[] = {
    {{1, 0, 64}, {34.5, 24.6, 10.9, 21.7}},
    {{1, 0, 96}, {39.1, 32.1, 62.7, 22.9}},
    {{1, 0, 128}, {45.0, 41.3, 72.0, 25.0}},
    {{0, 0, 128}, {34.5, 25.2, 11.5, 21.0}},
    {{0, 0, 192}, {39.4, 32.7, 56.8, 22.3}},
    {{0, 0, 256}, {45.3, 42.1, 60.5, 24.3}},
    {{0, 0, 384}, {53.5, 59.9, 65.9, 26.6}},
    {{2, 0, 128}, {34.4, 25.4, 11.5, 21.6}},
    {{2, 0, 192}, {40.2, 33.4, 55.0, 23.3}},
    {{2, 0, 256}, {46.4, 42.6, 58.1, 25.3}},
    {{2, 0, 384}, {53.5, 60.4, 65.9, 26.9}},
    {{7, 0, 384}, {38.6, 28.2, 51.4, 17.8}},
    {{7, 0, 448}, {40.8, 32.2, 52.5, 18.7}},
    {{7, 0, 640}, {46.0, 43.2, 54.2, 20.4}},
    {{7, 1, 384}, {38.3, 28.1, 51.2, 17.7}},
    {{7, 1, 448}, {40.6, 32.1, 52.2, 18.5}},
    {{7, 1, 640}, {45.3, 43.1, 54.2, 20.3}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Modes, Ac3QualityRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return ac3test::mode_name(i.param.m); });

}  // namespace
