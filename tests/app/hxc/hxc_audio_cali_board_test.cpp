// The microphone calibration on the audio board: the two microphones hear
// a tone at different levels, the sampler reads the power meter of the
// running capture every 100 ms through the application timer, and the
// calibration and the verification come out as the levels say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "sim/soc/dai.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio_cali.h"
#include "src/app/framework/hxc_pref.h"
#include "src/iav/iavobj.h"
#include "tests/audio/audio_board_rig.h"

namespace {

uint8_t g_prefs[PREF_USER_SIZE];

// The main loop's class-4 timer, every 100 ms.
void sample_for(int ticks) {
  for (int i = 0; i < ticks; ++i) {
    dly_tsk(100);
    app_timer_dispatch(4);
  }
}

void run(double cal_l, double cal_r, double veri_l, double veri_r, const std::function<void(sim::Dai&)>& body) {
  audiorig::run_board(
      [&](audiorig::Board& b) {
        HXC_Preference_Init_DefaultPref();
        std::memcpy(g_prefs, HXC_Preference_Default(), PREF_USER_SIZE);
        app_sys_status_init(g_prefs);
        app_timer_unregister_all();
        ASSERT_EQ(iav_buf_pool_init(2u << 20), 0);
        audiorig::MeterCapture cap;
        ASSERT_TRUE(cap.start());
        body(*b.dai);
        cap.stop();
      },
      [&](audiorig::Board& b) {
        // Three seconds at the calibration's levels, then the verification's.
        std::vector<int32_t> s = audiorig::meter_tones(cal_l, cal_r, 3.0);
        const std::vector<int32_t> v = audiorig::meter_tones(veri_l, veri_r, 4.0);
        s.insert(s.end(), v.begin(), v.end());
        b.dai->set_microphone(std::move(s), 2, 16);
      },
      60 * sim::kSec);
}

// From real levels: dBFS averages of -30 and -35 give the quieter right
// channel (1778 x 256) / 1000 = 455; the verification then hears the same
// 5 dB apart at -20 and -24 (4 dB: not balanced, shown as VERI NG).
TEST(MicCaliOnTheBoard, TheQuieterMicrophoneGetsTheGainItsLevelsAsk) {
  run(30.5, 35.5, 20.5, 24.5, [](sim::Dai&) {
    HXC_Audio_Cali_Start();
    sample_for(20);
    EXPECT_GE(hxc_audio_cali_count(), 20);
    HXC_Audio_Cali_BydBFS();
    ASSERT_EQ(HXC_Audio_Get_Cali_Status(), 1);
    EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_left_gain), 256u);
    EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain), 455u);
    uint32_t lr = 0, rr = 0;
    ASSERT_EQ(HXC_Audio_GetRegSetting(&lr, &rr), 1);
    EXPECT_EQ(lr, 57u);
    EXPECT_EQ(rr, 63u) << "i = 17: 461 hundredths, 6 steps";
    const int before = hxc_audio_cali_count();
    sample_for(5);
    EXPECT_EQ(hxc_audio_cali_count(), before) << "the calibration's sampler is off";
    // The verification tones start 3 s into the microphone's sound.
    dly_tsk(1000);
    HXC_Audio_Veri_Start();
    sample_for(20);
    EXPECT_EQ(hxc_audio_cali_count(), 20);
    HXC_Audio_Veri_BydBFS();
    EXPECT_NE(audiorig::log().find("(l=-20, r=-24) diff=(4dBFS)"), std::string::npos) << audiorig::log();
    EXPECT_NE(audiorig::log().find("VERI NG(-20, -24)"), std::string::npos) << audiorig::log();
  });
}

// Levels within 3 dB pass the verification; a microphone below -40 dBFS
// fails the calibration with its own result and keeps the old gains.
TEST(MicCaliOnTheBoard, BalancedMicrophonesPassAndADeadOneIsNamed) {
  run(25.5, 26.5, 20.5, 22.5, [](sim::Dai&) {
    HXC_Audio_Cali_Start();
    sample_for(15);
    HXC_Audio_Cali_BydBFS();
    ASSERT_EQ(HXC_Audio_Get_Cali_Status(), 1);
    EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain), 1122u * 256 / 1000);
    dly_tsk(2000);
    HXC_Audio_Veri_Start();
    sample_for(15);
    HXC_Audio_Veri_BydBFS();
    EXPECT_NE(audiorig::log().find("OK-(256, 287)"), std::string::npos) << audiorig::log();
  });
  run(45.5, 20.5, 45.5, 20.5, [](sim::Dai&) {
    HXC_Audio_Cali_Start();
    sample_for(15);
    HXC_Audio_Cali_BydBFS();
    EXPECT_EQ(HXC_Audio_Get_Cali_Status(), 0);
    EXPECT_NE(audiorig::log().find("Left Mic NG"), std::string::npos) << audiorig::log();
    EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_left_gain), 256u);
    EXPECT_EQ(hxc_pref_get(pref_pcba_cali_mic_right_gain), 256u);
  });
}

}  // namespace
