// The microphone calibration's numbers: gains from linear powers and from
// dBFS averages, the codec gain registers, the gain and balance checks and
// the result texts, checked against an independent calculation of the
// level-difference and decibel tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "src/app/framework/app_record.h"
#include "src/app/hxc/hxc_audio_cali.h"
#include "src/app/framework/hxc_pref.h"

namespace {

uint8_t g_prefs[PREF_USER_SIZE];

void setup() {
  HXC_Preference_Init_DefaultPref();
  std::memcpy(g_prefs, HXC_Preference_Default(), PREF_USER_SIZE);
  app_sys_status_init(g_prefs);
  HXC_Audio_Cali_Reset();
}

// The registers of stored gains, computed here from the formulas: i = 10 G
// / S, round(2000 log10(i / 10)) hundredths of a dB, 0.75 dB a step.
void expect_registers(uint32_t l, uint32_t r) {
  hxc_pref_set(pref_pcba_cali_mic_left_gain, l);
  hxc_pref_set(pref_pcba_cali_mic_right_gain, r);
  uint32_t lr = 0, rr = 0;
  ASSERT_EQ(HXC_Audio_GetRegSetting(&lr, &rr), 1);
  uint32_t want_l = 57, want_r = 57;
  if (l != r) {
    const uint32_t g = l > r ? l : r, s = l > r ? r : l;
    const uint32_t i = 10 * g / s;
    const uint32_t db100 = i <= 10 ? 0 : uint32_t(std::lround(2000.0 * std::log10(i / 10.0)));
    const uint32_t steps = db100 / 75;
    const uint32_t big = steps <= 6 ? 57 + steps : 63, other = steps <= 6 ? 57 : 57 - (steps - 6);
    (l > r ? want_l : want_r) = big;
    (l > r ? want_r : want_l) = other;
  }
  EXPECT_EQ(lr, want_l) << l << " " << r;
  EXPECT_EQ(rr, want_r) << l << " " << r;
}

TEST(MicCali, LinearPowersTwentyAndTen) {
  setup();
  ASSERT_EQ(HXC_Audio_Cali_Manual(20, 10), 1);
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_left_gain), 256u);
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain), 512u);
  uint32_t lr = 0, rr = 0;
  ASSERT_EQ(HXC_Audio_GetRegSetting(&lr, &rr), 1);
  EXPECT_EQ(lr, 55u) << "i = 20: 602 hundredths, 8 steps: the other channel 57 - 2";
  EXPECT_EQ(rr, 63u);
  EXPECT_EQ(HXC_Audio_Get_Cali_Status(), 1);
}

TEST(MicCali, EqualPowersKeepUnityAndNominalRegisters) {
  setup();
  ASSERT_EQ(HXC_Audio_Cali_Manual(10, 10), 1);
  uint32_t lr = 0, rr = 0;
  HXC_Audio_GetRegSetting(&lr, &rr);
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_left_gain), 256u);
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain), 256u);
  EXPECT_EQ(lr, 57u);
  EXPECT_EQ(rr, 57u);
}

// A weak channel is refused with its code; a gain above 4.0 is never
// stored.
TEST(MicCali, WeakChannelsAndTooLargeAGainAreRefused) {
  setup();
  EXPECT_EQ(HXC_AudioCheckPower(9, 10), HXC_CALI_LEFT_NG);
  EXPECT_EQ(HXC_AudioCheckPower(10, 9), HXC_CALI_RIGHT_NG);
  EXPECT_EQ(HXC_AudioCheckPower(9, 9), HXC_CALI_DUAL_NG);
  EXPECT_EQ(HXC_Audio_Cali_Manual(9, 100), 0);
  EXPECT_EQ(HXC_Audio_Cali_Manual(100, 20), 0) << "gain 1280 over 1024";
  EXPECT_EQ(HXC_Audio_Get_Cali_Status(), 0);
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain), 256u) << "the reset's gain stays";
  EXPECT_EQ(HXC_Audio_Cali_Manual(100, 25), 1) << "gain 1024 exactly passes";
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain), 1024u);
}

// dBFS averages -30 and -35 over 20 samples: 5 dB, the quieter channel
// (1778 x 256) / 1000 = 455; then a verification at -20 / -24 is 4 dB apart
// and fails.
TEST(MicCali, DbfsAveragesGiveTheQuieterChannelItsGain) {
  setup();
  for (int i = 0; i < 20; ++i) hxc_audio_cali_add_sample(-30, -35);
  hxc_audio_cali_add_sample(-30, -60);  // below -50: dropped
  EXPECT_EQ(hxc_audio_cali_count(), 20);
  HXC_Audio_Cali_BydBFS();
  EXPECT_EQ(HXC_Audio_Get_Cali_Status(), 1);
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_left_gain), 256u);
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain),
            uint32_t(std::floor(1000 * std::pow(10.0, 5 / 20.0))) * 256 / 1000);
  EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain), 455u);
  HXC_Audio_Cali_Clear_Samples();
  for (int i = 0; i < 12; ++i) hxc_audio_cali_add_sample(-20, -24);
  EXPECT_EQ(HXC_AudioCheckBalanceBydBFS(-240, -288), 0);
  HXC_Audio_Cali_Clear_Samples();
  for (int i = 0; i < 12; ++i) hxc_audio_cali_add_sample(-20, -23);
  EXPECT_EQ(HXC_AudioCheckBalanceBydBFS(-240, -276), 1);
}

// Ten accepted samples are not enough: both averages count as -100 dBFS.
TEST(MicCali, TooFewSamplesIsDualMicNg) {
  setup();
  for (int i = 0; i < 10; ++i) hxc_audio_cali_add_sample(-20, -20);
  EXPECT_EQ(HXC_AudioCheckPowerBydBFS(-200, -200), HXC_CALI_DUAL_NG);
  hxc_audio_cali_add_sample(-20, -20);
  EXPECT_EQ(HXC_AudioCheckPowerBydBFS(-220, -220), HXC_CALI_OK);
}

// Every gain pair of the 8.8 range up to 4.0 against the independent
// calculation.
TEST(MicCali, RegistersForEveryRatioUpToFour) {
  setup();
  for (uint32_t g = 256; g <= 1024; g += 32) {
    expect_registers(256, g);
    expect_registers(g, 256);
  }
  expect_registers(300, 300);
  hxc_pref_set(pref_pcba_cali_mic_left_gain, 0);
  uint32_t lr = 1, rr = 1;
  EXPECT_EQ(HXC_Audio_GetRegSetting(&lr, &rr), 0);
  EXPECT_EQ(lr, 57u);
  EXPECT_EQ(rr, 57u);
}

TEST(MicCali, LinearBalance) {
  EXPECT_EQ(HXC_AudioCheckBalance(20, 10), 1);
  EXPECT_EQ(HXC_AudioCheckBalance(21, 10), 0);
  EXPECT_EQ(HXC_AudioCheckBalance(10, 20), 1);
}

}  // namespace
