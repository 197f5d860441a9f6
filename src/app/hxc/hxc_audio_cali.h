// The device layer's microphone calibration and verification: the two
// channels' input power is sampled from the audio input power meter, the
// quieter channel gets the gain that brings it up to the louder one (8.8
// fixed point, stored as pref_pcba_cali_mic_left_gain / _right_gain), the
// gains are checked and turned into codec gain register values (57 nominal,
// 0.75 dB a step), and a verification pass checks the balance. The factory
// test script's microphone commands call these; the result codes are shown
// on its screen.
//
// Application main task (the samplers run from timer class 4).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of HXC_Audio_Show_Cali_Result.
#define HXC_CALI_LEFT_NG 0
#define HXC_CALI_RIGHT_NG 1
#define HXC_CALI_DUAL_NG 2
#define HXC_CALI_GAIN_NG 3
#define HXC_CALI_VERI_NG 4
#define HXC_CALI_OK 5

#define HXC_CALI_UNITY 256      // gain 1.0
#define HXC_CALI_MAX_GAIN 1024  // gain 4.0
#define HXC_CALI_REG_NOMINAL 57
#define HXC_CALI_REG_MAX 63

void HXC_Audio_Cali_Start(void);
void HXC_Audio_Cali_Reset(void);
void HXC_Audio_Cali_Clear_Samples(void);
// One sample of the meter (dBFS, both channels above -50 count).
void HXC_GetMicPower(void);
void HXC_GetMicPower_Timer(int event);
void HXC_GetMicPower_Timer2(int event);
void HXC_Audio_Cali_BydBFS(void);
void HXC_Audio_Veri_Start(void);
void HXC_Audio_Veri_BydBFS(void);
// Calibration from two linear powers: 1 done, 0 refused.
int HXC_Audio_Cali_Manual(uint32_t left, uint32_t right);
int HXC_Audio_Get_Cali_Status(void);
void HXC_Audio_Set_Cali_Gain(int x, uint32_t right, uint32_t left);
// The codec gain registers from the stored gains: 1, or 0 (both 57) when a
// gain is 0.
int HXC_Audio_GetRegSetting(uint32_t* left_reg, uint32_t* right_reg);
// Power classification (the result codes 0, 1, 2 or 5).
int HXC_AudioCheckPower(int32_t left, int32_t right);
int HXC_AudioCheckPowerBydBFS(int32_t sum_left, int32_t sum_right);
// 1 when the larger gain is at most 1024.
int HXC_AudioCheckGain(uint32_t g1, uint32_t g2);
// 1 when the larger over the smaller is at most 2.0.
int HXC_AudioCheckBalance(uint32_t left, uint32_t right);
// 1 when the averages differ by at most 3 dB.
int HXC_AudioCheckBalanceBydBFS(int32_t sum_left, int32_t sum_right);
// Gains {left, right} from linear powers: the louder keeps 256.
void HXC_ProcessingGetMicCaliGain(int32_t gains[2], uint32_t left, uint32_t right);
// Gains {left, right} from the dBFS sums over count samples.
void HXC_ProcessingGetMicCaliGainBydBFS(int32_t gains[2], int32_t sum_left, int32_t sum_right, int32_t count);
void HXC_Audio_Show_Cali_Result(int code);

// The state (tests): sample count, sums, gains.
int32_t hxc_audio_cali_count(void);
void hxc_audio_cali_add_sample(int32_t left, int32_t right);
const int32_t* hxc_audio_cali_gains(void);

#ifdef __cplusplus
}
#endif
