// The output sample-rate converter's control: the stream rates it raises
// and the codes it stores with the converter on and off, its turn-on and
// turn-off on the running audio module.
#include <gtest/gtest.h>

#include <string>

#include "kernel.h"
#include "src/audio/adec_ctrl.h"
#include "src/audio/aout_effect.h"
#include "src/audio/aout_task.h"
#include "tests/audio/audio_board_rig.h"

namespace {

const std::string& log() { return audiorig::log(); }

bool logged(const char* text) { return log().find(text) != std::string::npos; }

const char kOff[] = "[audio_sample_rate_convert_upsample]PLEASE INSTALL  AOUT_Effect_SRC OR ENABLE SRC";
const char kBad[] = "The src not support this sample rate ";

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
      o->upsample = 7;
      audiorig::clear_log();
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

}  // namespace
