// The output sample-rate converter's control: the stream rates it raises
// and the codes it stores with the converter on and off, its turn-on and
// turn-off on the running audio module.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/soc/dai.h"
#include "src/audio/dec/adec_ctrl.h"
#include "src/audio/dec/adec_task.h"
#include "src/audio/enc/aenc_bits.h"
#include "src/audio/chip/audio_clk.h"
#include "src/audio/dec/aout_effect.h"
#include "src/audio/dec/aout_task.h"
#include "tests/audio/audio_board_rig.h"
#include "tests/support/param_name.h"
#include "tests/support/shell_out.h"

namespace {

const std::string& log() { return audiorig::log(); }

// Matches any part of the text logged since the last clear_log, so a test clears the log before
// the call it wants to judge.
bool logged(const char* text) { return log().find(text) != std::string::npos; }

const char kOff[] = "[audio_sample_rate_convert_upsample]PLEASE INSTALL  AOUT_Effect_SRC OR ENABLE SRC";
const char kBad[] = "The src not support this sample rate ";

// An out of -1 marks a rate the converter refuses. The code is the number of doublings: 8000 to
// 32000 is a factor of 4, code 2, and 16000 to 32000 is a factor of 2, code 1. Refused rates and
// those played unchanged store 0.
struct RateCase {
  uint32_t in;
  int32_t out;
  uint32_t code;
};
const RateCase kRates[] = {{8000, 32000, 2},  {11025, 44100, 2}, {12000, 48000, 2}, {16000, 32000, 1},
                           {22050, 44100, 1}, {24000, 48000, 1}, {32000, 32000, 0}, {44100, 44100, 0},
                           {48000, 48000, 0}, {64000, 64000, 0}, {88200, 88200, 0}, {96000, 96000, 0},
                           {0, -1, 0},        {7999, -1, 0},     {50000, -1, 0},    {192000, -1, 0}};

bool src_on() { return (aout_effect_table()->enable & (1u << AOUT_FX_SRC)) != 0; }

TEST(OutputConverter, RatesAndCodesWithTheConverterOnAndOff) {
  audiorig::run_board([](audiorig::Board&) {
    aout_ctx_t* o = aout_ctx();
    ASSERT_EQ(o->src_enabled, 0u) << "the converter starts off";
    for (const RateCase& c : kRates) {
      SCOPED_TRACE(c.in);
      // 7 is not a code in the table, so a call that forgets to store its code is noticed even
      // where 0 is expected.
      o->upsample = 7;
      audiorig::clear_log();
      // With the converter off, rates it would refuse, such as 50000, also come back unchanged
      // rather than as -1.
      EXPECT_EQ(audio_sample_rate_convert_upsample(c.in), static_cast<int32_t>(c.in)) << "off: the rate itself";
      EXPECT_EQ(o->upsample, 0u);
      EXPECT_TRUE(logged(kOff)) << log();
    }

    audio_src_plugin_effect_turnon();
    dly_tsk(20);  // the output task applies its effect channel
    EXPECT_EQ(o->src_enabled, 1u);
    EXPECT_TRUE(src_on());
    for (const RateCase& c : kRates) {
      SCOPED_TRACE(c.in);
      o->upsample = 7;
      audiorig::clear_log();
      EXPECT_EQ(audio_sample_rate_convert_upsample(c.in), c.out);
      EXPECT_EQ(o->upsample, c.code);
      EXPECT_EQ(logged(kBad), c.out < 0) << log();
      EXPECT_FALSE(logged(kOff)) << log();
    }

    // Leaves code 2 behind, so the check after the turn-off sees a real change to 0.
    audio_sample_rate_convert_upsample(12000);
    audio_src_plugin_effect_turnoff();
    dly_tsk(20);
    EXPECT_EQ(o->src_enabled, 0u);
    EXPECT_EQ(o->upsample, 0u) << "turn-off clears the code";
    EXPECT_FALSE(src_on());
    EXPECT_EQ(audio_sample_rate_convert_upsample(16000), 16000);
  });
}

TEST(OutputConverter, TurnOnClearsTheHistoryAndHandsEffect13ItsRecord) {
  audiorig::run_board([](audiorig::Board&) {
    audio_src_plugin_effect_turnon();
    dly_tsk(20);
    const audio_src_cfg_t* live = aout_src_cfg();
    ASSERT_NE(live->history, nullptr) << "effect 13 got the configuration record";
    const audio_effect_t* e = aout_effect_table()->fx[AOUT_FX_SRC];
    EXPECT_EQ(e->param, static_cast<const void*>(live));
    // History left over from a stream is cleared by the next turn-on.
    for (uint32_t k = 0; k < AOUT_SRC_CHANNELS * 21u; ++k) live->history[k] = 0x1234;
    audio_src_plugin_effect_turnoff();
    // No wait separates the turn-off from this turn-on, so the final state must be right even when
    // the two requests follow each other directly.
    audio_src_plugin_effect_turnon();
    dly_tsk(20);
    uint32_t dirty = 0;
    for (uint32_t k = 0; k < AOUT_SRC_CHANNELS * 41u; ++k) dirty += live->history[k] != 0;
    EXPECT_EQ(dirty, 0u);
    EXPECT_TRUE(src_on());
    EXPECT_EQ(aout_ctx()->src_enabled, 1u);
  });
}

TEST(OutputConverter, TurnOnWithoutEffect13InstalledIsRefused) {
  audiorig::run_board([](audiorig::Board&) {
    audio_effect_table_t* t = aout_effect_table();
    // The entry is taken out of the live table and put back at the end. The checks in between are
    // EXPECTs, which do not return early, so a failed one cannot skip the restore.
    audio_effect_t* saved = t->fx[AOUT_FX_SRC];
    t->fx[AOUT_FX_SRC] = nullptr;
    audiorig::clear_log();
    audio_src_plugin_effect_turnon();
    dly_tsk(20);
    EXPECT_TRUE(logged("[audio_src_plugin_effect_turnon]PLEASE INSTALL  AOUT_Effect_SRC OR ENABLE SRC")) << log();
    EXPECT_EQ(aout_ctx()->src_enabled, 0u);
    EXPECT_FALSE(src_on());
    EXPECT_EQ(audio_sample_rate_convert_upsample(16000), 16000);
    t->fx[AOUT_FX_SRC] = saved;
  });
}

std::string tmp(const std::string& name) {
  // The process number keeps test processes running side by side from using each other's files.
  return ::testing::TempDir() + std::to_string(static_cast<long>(getpid())) + "_" + name;
}

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Crossings of zero (upwards) of one channel over [from, to) sample frames.
double tone_hz(const std::vector<int32_t>& x, size_t ch, size_t from, size_t to, uint32_t rate) {
  // Counts upward zero crossings in interleaved stereo and divides the whole periods between the
  // first and the last by the time they span. At 32000 Hz, 101 crossings over 3200 frames make 100
  // periods in 0.1 s, or 1000 Hz. With fewer than two crossings there is no period to measure and
  // the result is 0.
  size_t up = 0, first = 0, last = 0;
  for (size_t k = from + 1; k < to; ++k)
    if (x[2 * (k - 1) + ch] < 0 && x[2 * k + ch] >= 0) {
      if (up++ == 0) first = k;
      last = k;
    }
  return up > 1 ? static_cast<double>(up - 1) * rate / static_cast<double>(last - first) : 0.0;
}

// The level of both channels together. The bounds are sample frames, hence the doubling, and to
// must be greater than from or the division has no samples to work on.
double rms(const std::vector<int32_t>& x, size_t from, size_t to) {
  double e = 0;
  for (size_t k = 2 * from; k < 2 * to; ++k) e += static_cast<double>(x[k]) * x[k];
  return std::sqrt(e / static_cast<double>(2 * (to - from)));
}

// In each row factor is out_rate / rate and slots * factor is 16, so a higher factor goes with
// fewer slots: 16 at 1, 8 at 2 and 4 at 4.
struct SrcPlay {
  const char* name;
  uint32_t rate;
  bool on;
  uint32_t out_rate, slots, factor;
};

std::string case_name(const SrcPlay& c) { return c.name; }
VIREO_PARAM_PRINTER(SrcPlay)

class ConverterPlayback : public ::testing::TestWithParam<SrcPlay> {};

// A 16-bit stereo PCM stream of a 1000 Hz and a 600 Hz tone (sox) in
// stream mode through the decode and output tasks to the DAI line out.
TEST_P(ConverterPlayback, TheLineOutIsTheStreamAtTheOutputRate) {
  const SrcPlay pc = GetParam();
  const std::string wav = tmp(std::string("asrc_") + pc.name + ".raw");
  const std::string cmd = "sox -n -r " + std::to_string(pc.rate) + " -c 2 -b 16 -e signed -t raw " + wav +
                          " synth 0.6 sine 1000 sine 600 gain -6";
  const vtest::ToolRun run = vtest::run_tool(cmd);
  ASSERT_TRUE(run.ok()) << vtest::tool_failure("sox", "sox", cmd, run);
  const std::vector<uint8_t> data = read_all(wav);
  // Removed as soon as it is read, so a failure further down leaves no file behind.
  std::remove(wav.c_str());
  ASSERT_FALSE(data.empty());
  std::vector<int32_t> in(data.size() / 2);
  // Joins two little-endian bytes and lets the 16-bit cast restore the sign: 0xff, 0xff becomes
  // -1. The wider type matches what line_out returns.
  for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<int16_t>(data[2 * k] | data[2 * k + 1] << 8);
  const size_t frames_in = in.size() / 2;

  audiorig::run_board([&](audiorig::Board& b) {
    // Has to come before the decoder set-up, whose DAI rate, slots and frame size are checked
    // against the converter's state below.
    if (pc.on) audio_src_plugin_effect_turnon();
    dly_tsk(20);
    aenc_bits_t bits{};
    ASSERT_EQ(aenc_bits_create(&bits, 48, 4096), 0);
    size_t pos = 0;
    uint32_t no = 0;
    // Returns false when no descriptor is free and true once the whole stream is queued. pos and
    // no live outside the lambda, so the next call carries on where this one stopped.
    auto feed = [&]() {
      while (pos < data.size()) {
        uint32_t* d = aenc_bits_next_desc(&bits);
        if (!d) return false;
        const uint32_t n = std::min<uint32_t>(3000, static_cast<uint32_t>(data.size() - pos));
        std::memcpy(aenc_bits_desc_buffer(&bits), data.data() + pos, n);
        pos += n;
        d[0] = no++;
        d[1] = 0;
        // The byte count sits from bit 8 up and bit 0 marks the last slice. The 16000 Hz stream
        // has 38400 bytes: twelve slices of 3000, then 2400 with the mark, 2400 << 8 | 1. pos is
        // advanced first so that this test sees the end.
        d[3] = n << 8 | (pos >= data.size() ? 1u : 0u);
        // Moves the write pointer only after the data and the descriptor words are complete, since
        // the reader may take the slice from then on.
        aenc_bits_update_wp(&bits);
      }
      return true;
    };
    feed();
    // The number must match iav_obj below, which is how the set-up finds this bitstream.
    adec_attach_bits(3, &bits);
    adec_setup_t s{};
    s.type = 0x00;
    s.iav_obj = 3;
    s.mode = 1;
    s.sample_rate = pc.rate;
    s.stream_chmode = 2;
    s.out_chmode = 2;
    s.prefill_ms = 2000;
    s.sample_bits = 16;
    ASSERT_EQ(adec_setup_start(&s), 0) << log();
    ASSERT_EQ(adec_aout_wait_stopped(), 0) << log();
    EXPECT_EQ(audio_get_dai_rate(), pc.out_rate);
    EXPECT_EQ(aout_ctx()->slots, pc.slots);
    EXPECT_EQ(aout_ctx()->frame_samples, pc.factor * adec_ctx()->frame_samples);
    adec_aout_start();
    for (int i = 0; i < 4000 && !feed(); ++i) dly_tsk(5);
    uint8_t d = 0, o = 0;
    for (int i = 0; i < 600; ++i) {
      dly_tsk(10);
      adec_get_state(&d);
      aout_get_state(&o);
      // The first six polls cannot end the wait, so a READY read before playback gets going is not
      // taken for the end of the stream.
      if (i > 5 && d == ADEC_READY && o == AOUT_READY) break;
    }
    EXPECT_EQ(o, AOUT_READY) << log();
    EXPECT_EQ(aout_ctx()->slots, pc.slots) << "the start keeps the slots";
    EXPECT_EQ(adec_aout_stop_release(), 0);
    EXPECT_EQ(b.dai->sample_rate(), pc.out_rate);
    const std::vector<int32_t>& line = b.dai->line_out();
    ASSERT_GE(line.size() / 2, pc.factor * frames_in) << log();
    if (pc.factor == 1) {
      // Without conversion the samples must pass through unchanged, so they are compared exactly.
      for (size_t k = 0; k < in.size(); ++k) ASSERT_EQ(line[k], in[k]) << "sample " << k;
    } else {
      // The tones keep their pitch and level at F times the samples.
      const size_t from = pc.factor * frames_in / 4, to = pc.factor * frames_in * 3 / 4;
      EXPECT_NEAR(tone_hz(line, 0, from, to, pc.out_rate), 1000.0, 10.0);
      EXPECT_NEAR(tone_hz(line, 1, from, to, pc.out_rate), 600.0, 6.0);
      const double ratio = rms(line, from, to) / rms(in, frames_in / 4, frames_in * 3 / 4);
      EXPECT_NEAR(20.0 * std::log10(ratio), 0.0, 1.0);
      // The first 200 values after the stream, 100 stereo frames, are left unchecked so the
      // converter's filter can run out.
      for (size_t k = 2 * pc.factor * frames_in + 200; k < line.size(); ++k)
        ASSERT_EQ(line[k], 0) << "after the stream: silence " << k;
    }
    // Deleted only after adec_aout_stop_release, because the decode task reads from this object
    // while it plays.
    aenc_bits_delete(&bits);
  });
}

INSTANTIATE_TEST_SUITE_P(Rates, ConverterPlayback,
                         ::testing::Values(SrcPlay{"On16000", 16000, true, 32000, 8, 2},
                                           SrcPlay{"On12000", 12000, true, 48000, 4, 4},
                                           SrcPlay{"On48000", 48000, true, 48000, 16, 1},
                                           SrcPlay{"Off16000", 16000, false, 16000, 16, 1}),
                         vtest::CaseName());

}  // namespace
