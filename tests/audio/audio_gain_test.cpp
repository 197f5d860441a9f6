// Output gain control and effect chain, the calibration curve's set-up and
// results, and the power meter's levels.
#include <gtest/gtest.h>

#include <cmath>

#include <vector>

#include "src/audio/dec/aout_effect.h"
#include "src/audio/audio_calib.h"
#include "src/audio/audio_event.h"
#include "src/audio/enc/ain_task.h"
#include "src/audio/audio_task.h"
#include "src/audio/chip/dai.h"
#include "tests/drivers/misc_rig.h"

namespace {

TEST(AoutGain, VolumeLevelsAndTheirQ31Gain) {
  aout_effects_install();
  struct Case {
    uint32_t level;
    uint16_t volume;
  };
  for (Case c : {Case{64, 32767}, {70, 32767}, {0, 0}, {32, 16384}}) {
    aout_set_volume(c.level);
    EXPECT_EQ(aout_gain()->volume, c.volume) << c.level;
    const audio_effect_t* v = aout_effect_table()->fx[AOUT_FX_VOLUME];
    EXPECT_EQ(*static_cast<const uint32_t*>(v->param), static_cast<uint32_t>(c.volume) << 16) << c.level;
    EXPECT_NE(aout_effect_table()->enable & (1u << AOUT_FX_VOLUME), 0u);
    EXPECT_NE(aout_effect_table()->inplace_ptr & (1u << AOUT_FX_VOLUME), 0u) << "the volume works in place";
  }
  EXPECT_EQ(aout_beep_volume_of(8), 32767);
  EXPECT_EQ(aout_beep_volume_of(3), 12288);
}

TEST(AoutGain, FadeStepsFromTheirDurations) {
  aout_effects_install();
  dai_cfg_defaults();  // 48 kHz family
  aout_gain()->enc_type = 0x20;
  aout_gain()->volume = 32767;
  aout_set_fade_times(512, 0);
  EXPECT_EQ(aout_gain()->fade_in_step, 1343u);
  EXPECT_EQ(aout_gain()->fade_out_step, 0x7fffu);
  aout_set_fade_times(100, 4096);
  EXPECT_EQ(aout_gain()->fade_in_step, 0x7fffu);
  EXPECT_EQ(aout_gain()->fade_out_step, 21u * 8u);
  // A full step reaches the volume in one frame.
  aout_gain()->fade_gain = 0;
  aout_gain()->active_step = 0x7fff;
  aout_fade_step(0);
  EXPECT_EQ(aout_gain()->fade_gain, 32767);
  EXPECT_EQ(aout_gain()->fade_in_done, 1);
  // Mute steps of 0x1000 take full scale to silence in 8 frames.
  aout_gain()->active_step = 0x1000;
  int frames = 0;
  while (!aout_gain()->silent && frames < 20) {
    aout_fade_step(1);
    ++frames;
  }
  EXPECT_EQ(frames, 8);
}

std::vector<uint32_t> g_order;
void note(audio_effect_t* e) {
  for (uint32_t id = 0; id < AUDIO_EFFECTS; ++id)
    if (aout_effect_table()->fx[id] == e) g_order.push_back(id);
}

TEST(AoutChain, RunsTheEnabledEffectsInIdOrder) {
  aout_effects_install();
  audio_effect_table_t* t = aout_effect_table();
  for (uint32_t id : {0u, 1u, 13u, 14u, 15u}) t->fx[id]->process = note;
  t->enable = (1u << 0) | (1u << 1) | (1u << 13) | (1u << 15);
  t->inplace_ptr = t->inplace_chan = t->inplace_samples = 0xffffu;
  int32_t frame[8] = {};
  g_order.clear();
  aout_post_effects(frame, 2, 4, nullptr, nullptr);
  EXPECT_EQ(g_order, (std::vector<uint32_t>{0, 1, 13, 15}));
  // A configure with output pointer 0 makes the effect work in place; a
  // later one with an output pointer ends that.
  int32_t other[8] = {};
  audio_effect_stage_t st{audio_effect_hdr_t{nullptr, nullptr, 0, 0, 0, 0}, nullptr};
  audio_effect_apply(t, 3, AOUT_FX_SRC, &st);
  EXPECT_NE(t->inplace_ptr & (1u << AOUT_FX_SRC), 0u);
  st.hdr.out = other;
  audio_effect_apply(t, 3, AOUT_FX_SRC, &st);
  EXPECT_EQ(t->inplace_ptr & (1u << AOUT_FX_SRC), 0u);
}

std::vector<uint32_t> g_events;
void on_event(uint32_t ev, uint32_t, uint32_t) { g_events.push_back(ev); }

TEST(AudioCalibration, SetUpLoadsOnlyWhenApplyingOrCalibrating) {
  misctest::run([] {
    aenc_calib_setup_t rec{0, 3, 0, {7, 8}};
    aenc_load_calib_curve(0x20, &rec);
    EXPECT_EQ(aenc_aac_calib()->index, 3u);
    EXPECT_EQ(aenc_aac_calib()->curve, nullptr) << "mode 0 without enable stores no curve";
    EXPECT_EQ(misctest::log_count("load audio calibre curve"), 0);
    rec.enable = 1;
    aenc_load_calib_curve(0x20, &rec);
    EXPECT_EQ(aenc_aac_calib()->curve, audio_calib_store() + 3 * 1024) << "curve 3 is the store's last 1024 bytes";
    EXPECT_EQ(aenc_aac_calib()->method, 5u);
    EXPECT_EQ(misctest::log_count("load audio calibre curve"), 1);
    rec.mode = 1;
    rec.index = 1;
    aenc_load_calib_curve(0x00, &rec);
    EXPECT_EQ(ain_ctx()->cal_params[0], 1u);
    EXPECT_EQ(ain_ctx()->cal_params[3], 0u) << "calibrating applies no curve";
    EXPECT_EQ(ain_ctx()->cal_params[8], 3u);
  });
}

TEST(AudioCalibration, ResultsRaiseTheirEventsOnce) {
  misctest::run([] {
    g_events.clear();
    ASSERT_EQ(audio_event_register(on_event), 0);
    uint32_t words[9] = {1, 0, 1, 0, 0, 0, 0, 0, 3};
    audio_effect_t e{};
    e.param = words;
    audio_calib_save(&e);
    audio_calib_save(&e);
    EXPECT_EQ(words[2], 0u);
    words[2] = 2;
    audio_calib_save(&e);
    audio_calib_save(&e);
    EXPECT_EQ(g_events, (std::vector<uint32_t>{0xa1000001u, 0xa1000002u}));
    EXPECT_EQ(misctest::log_count("[CALIBRATION] ..........DONE!!"), 1);
    EXPECT_EQ(misctest::log_count("[CALIBRATION] ..........FAIL!!"), 1);
  });
}

TEST(PowerMeter, LevelsOfAtMostTwoChannels) {
  ain_ctx_defaults();
  ain_effects_install();
  ain_ctx()->level_l = 0x7fffffff;  // full scale: position 0
  ain_ctx()->level_r = 0;           // below the table: the last position
  int32_t out[5] = {9, 9, 9, 9, 9};
  ain_pwr_meter_get_level(out, 5);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], -59);
  EXPECT_EQ(out[2], 9) << "only two entries";
  EXPECT_EQ(out[4], 9);
}

// A level between two entries of the table is at the upper one's place,
// in both halves of the search and at its ends.
TEST(PowerMeter, ALevelBetweenTwoEntriesIsAtTheUpperOnesPlace) {
  ain_ctx_defaults();
  for (int k = 0; k < 60; ++k) {
    const double entry = 2147483647.0 * std::pow(10.0, -k / 10.0);
    ain_ctx()->level_l = static_cast<uint32_t>(entry * (1 - 1e-3));
    ain_ctx()->level_r = k ? static_cast<uint32_t>(entry * (1 + 1e-3)) : 0x7fffffffu;
    int32_t out[2] = {};
    ain_pwr_meter_get_level(out, 2);
    EXPECT_EQ(out[0], -k) << "just below entry " << k;
    EXPECT_EQ(out[1], k ? -(k - 1) : 0) << "just above entry " << k;
  }
}

}  // namespace
