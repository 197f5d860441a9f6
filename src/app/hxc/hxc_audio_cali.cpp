// The microphone calibration and verification (see hxc_audio_cali.h).
#include "src/app/hxc/hxc_audio_cali.h"

#include <stdio.h>

#include "src/app/framework/app_timer.h"
#include "src/app/framework/hxc_pref.h"
#include "src/audio/audio_calib.h"
#include "src/base/app_log.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

namespace {

// Measures both microphones, works out the gain that lifts the quieter one to the louder one, and
// stores the pair in the preferences. HXC_Audio_Cali_Start resets everything and lets a timer
// collect level samples; HXC_Audio_Cali_BydBFS stops the timer, judges the averages and stores the
// gains. Only after that has passed do HXC_Audio_Veri_Start and HXC_Audio_Veri_BydBFS take new
// samples and compare the two sides. HXC_Audio_Cali_Manual does the calibration in one call from
// levels it is given. All paths share g_cali, so only one run can be under way at a time.
constexpr int kSampleClass = 4;  // every 100 ms
constexpr uint32_t kMeterChannel = 2;
// Applies to the linear levels of the manual path; the sampled path uses the decibel threshold
// below.
constexpr int32_t kLinearThreshold = 10;
constexpr int32_t kDbfsThreshold = -40;
constexpr int32_t kSampleFloor = -50;
// At one sample every 100 ms, the eleven samples needed take a little over a second.
constexpr int32_t kMinSamples = 10;  // more are needed for an average
// The louder side may be at most twice the quieter one, as a ratio in 8.8 form.
constexpr uint32_t kMaxBalance = 512;
constexpr int32_t kMaxDbfsDiff = 3;
constexpr uint32_t kStepMax = 6;
constexpr uint32_t kResultText = 5;
constexpr uint32_t kResultObject = 0x21a;

// round(2000 x log10(i / 10)): the level difference of a gain ratio i / 10
// in hundredths of a decibel (0 up to 10).
constexpr uint16_t kLevelDiff[50] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    83,   158,
                                     228,  292,  352,  408,  461,  511,  558,  602,  644,  685,  723,  760,  796,
                                     830,  863,  894,  925,  954,  983,  1010, 1037, 1063, 1088, 1113, 1136, 1160,
                                     1182, 1204, 1226, 1246, 1267, 1287, 1306, 1326, 1344, 1362, 1380};
// floor(1000 x 10^(d / 20)): the linear gain of d decibels, x 1000.
constexpr uint32_t kDbGain[50] = {1000,   1122,   1258,   1412,   1584,   1778,   1995,   2238,   2511,   2818,
                                  3162,   3548,   3981,   4466,   5011,   5623,   6309,   7079,   7943,   8912,
                                  10000,  11220,  12589,  14125,  15848,  17782,  19952,  22387,  25118,  28183,
                                  31622,  35481,  39810,  44668,  50118,  56234,  63095,  70794,  79432,  89125,
                                  100000, 112201, 125892, 141253, 158489, 177827, 199526, 223872, 251188, 281838};

// The state of the current run. Index 0 is the left microphone and index 1 the right one.
struct CaliState {
  // Number of pairs added to both sums; one count serves both sides.
  int32_t count;
  // 1 once the gains have passed their check, otherwise 0; verification does nothing unless it is
  // 1.
  int32_t status;
  int32_t sum[2];
  // Factors in 8.8 form, where 512 doubles the level.
  int32_t gain[2];
};
CaliState g_cali = {0, 0, {0, 0}, {HXC_CALI_UNITY, HXC_CALI_UNITY}};

// A level equal to the threshold passes. With -35, -45 and a threshold of -40 the left side is
// good and the result is HXC_CALI_RIGHT_NG.
int classify(int32_t l, int32_t r, int32_t t) {
  if (l >= t && r >= t) return HXC_CALI_OK;
  if (l >= t) return HXC_CALI_RIGHT_NG;
  if (r >= t) return HXC_CALI_LEFT_NG;
  return HXC_CALI_DUAL_NG;
}

void average(int32_t sum_l, int32_t sum_r, int32_t* l, int32_t* r) {
  // With ten samples or fewer both averages become -100, which classify reports as
  // HXC_CALI_DUAL_NG. Division cuts toward zero, so a sum of -445 over 11 samples gives -40 and
  // still meets the threshold.
  if (g_cali.count > kMinSamples) {
    *l = sum_l / g_cali.count;
    *r = sum_r / g_cali.count;
  } else {
    *l = *r = -100;
  }
}

// Changes the current preferences and writes the whole image to NVD.
void store_gains() {
  hxc_pref_set(pref_pcba_cali_mic_left_gain, uint32_t(g_cali.gain[0]));
  hxc_pref_set(pref_pcba_cali_mic_right_gain, uint32_t(g_cali.gain[1]));
  HXC_Preference_Save_Curr();
}

void reset_state() { g_cali = CaliState{0, 0, {0, 0}, {HXC_CALI_UNITY, HXC_CALI_UNITY}}; }

// Called just for the log lines HXC_Audio_GetRegSetting prints; the values are dropped.
void log_registers() {
  uint32_t l = 0, r = 0;
  HXC_Audio_GetRegSetting(&l, &r);
}

// The gain check of a finished calibration: status 1 and true when it passed.
bool check_gains() {
  // Gains that fail stay in g_cali so that the result text can show them, but the callers then
  // return without storing them.
  if (!HXC_AudioCheckGain(uint32_t(g_cali.gain[0]), uint32_t(g_cali.gain[1]))) {
    g_cali.status = 0;
    HXC_Audio_Show_Cali_Result(HXC_CALI_GAIN_NG);
    return false;
  }
  g_cali.status = 1;
  return true;
}

}  // namespace

extern "C" {

// Unity gains are saved at once, so the earlier calibration is gone even if the new run fails.
void HXC_Audio_Cali_Reset(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Cali_Reset()");
  reset_state();
  store_gains();
  log_registers();
}

void HXC_Audio_Cali_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Cali_Start()");
  // The meter starts before the timer is registered, so that the first tick finds it running; the
  // reset between them makes the sums start at zero.
  ain_pwr_meter_start(kMeterChannel);
  HXC_Audio_Cali_Reset();
  app_timer_register(kSampleClass, HXC_GetMicPower_Timer);
}

// Keeps the status and the gains, unlike reset_state, because verification needs the status and
// the result text shows the gains.
void HXC_Audio_Cali_Clear_Samples(void) {
  g_cali.count = 0;
  g_cali.sum[0] = g_cali.sum[1] = 0;
}

void hxc_audio_cali_add_sample(int32_t l, int32_t r) {
  // Drops the pair when either side is at or below -50, since both sums share one count. If one
  // microphone stays that quiet no pair is counted, and the run ends as HXC_CALI_DUAL_NG and not
  // as a fault of that side.
  if (l <= kSampleFloor || r <= kSampleFloor) return;
  g_cali.sum[0] += l;
  g_cali.sum[1] += r;
  ++g_cali.count;
}

void HXC_GetMicPower(void) {
  // Both levels start below the sample floor, so a level the meter does not fill in makes the pair
  // be dropped.
  int32_t lv[2] = {-100, -100};
  ain_pwr_meter_get_level(lv, 2);
  app_dbg_printf(APP_DBG_FUNC, "HXC_GetMicPower: (%d, %d)\n", static_cast<int>(lv[0]), static_cast<int>(lv[1]));
  hxc_audio_cali_add_sample(lv[0], lv[1]);
}

// Each event except 2 takes a sample.
void HXC_GetMicPower_Timer(int event) {
  if (event != 2) HXC_GetMicPower();
}

// Does the same as HXC_GetMicPower_Timer but is a separate function, so calibration and
// verification each register and unregister their own callback.
void HXC_GetMicPower_Timer2(int event) {
  if (event != 2) HXC_GetMicPower();
}

int HXC_AudioCheckPower(int32_t l, int32_t r) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_AudioCheckPower :pow=(%d, %d)\n", static_cast<int>(l), static_cast<int>(r));
  return classify(l, r, kLinearThreshold);
}

// Takes the sums, not the averages; they must belong to the samples in g_cali.count, which divides
// them.
int HXC_AudioCheckPowerBydBFS(int32_t sum_l, int32_t sum_r) {
  int32_t l, r;
  average(sum_l, sum_r, &l, &r);
  app_dbg_printf(APP_DBG_FUNC, "HXC_AudioCheckPowerBydBFS :cnt=%d\n", static_cast<int>(g_cali.count));
  app_dbg_printf(APP_DBG_FUNC, "HXC_AudioCheckPowerBydBFS :pow=(%d, %d)\n", static_cast<int>(sum_l),
                 static_cast<int>(sum_r));
  app_dbg_printf(APP_DBG_FUNC, "HXC_AudioCheckPowerBydBFS :veri pow=(%d, %d)\n", static_cast<int>(l),
                 static_cast<int>(r));
  return classify(l, r, kDbfsThreshold);
}

int HXC_AudioCheckGain(uint32_t g1, uint32_t g2) {
  // The calibration gives one side unity, so the larger gain is the one that lifts the quieter
  // microphone. The log calls it diff.
  const uint32_t larger = g1 > g2 ? g1 : g2;
  app_dbg_printf(APP_DBG_FUNC, "HXC_AudioCheckGain:(%d, %d)\n", static_cast<int>(g1), static_cast<int>(g2));
  const bool ok = larger <= HXC_CALI_MAX_GAIN;
  app_dbg_printf(
      APP_DBG_FUNC,
      ok ? "HXC_AudioCheckGain:TRUE (diff, THR)=(%d, %d)\n" : "HXC_AudioCheckGain:FALSE (diff, THR)=(%d, %d)\n",
      static_cast<int>(larger), HXC_CALI_MAX_GAIN);
  return ok ? 1 : 0;
}

int HXC_AudioCheckBalance(uint32_t l, uint32_t r) {
  const uint32_t larger = l > r ? l : r, smaller = l > r ? r : l;
  // Levels 300 and 150 give 512 and pass; 301 and 150 give 513 and fail. A zero level gives the
  // largest ratio, so it fails without a division by zero.
  const uint32_t ratio = smaller ? (larger * 256u) / smaller : 0xffffffffu;
  app_dbg_printf(APP_DBG_FUNC, "HXC_AudioCheckBalance:(%d)\n", static_cast<int>(ratio));
  return ratio <= kMaxBalance ? 1 : 0;
}

int HXC_AudioCheckBalanceBydBFS(int32_t sum_l, int32_t sum_r) {
  const int32_t n = g_cali.count;
  const int32_t d = sum_l > sum_r ? sum_l - sum_r : sum_r - sum_l;
  // The difference of the sums is divided once and cut to whole decibels: over 11 samples a
  // difference of 43 gives 3 and passes, 44 gives 4 and fails.
  const int32_t diff = n > 0 ? d / n : 0;
  app_dbg_printf(APP_DBG_FUNC, "HXC_AudioCheckBalanceBydBFS:(l=%d, r=%d) diff=(%ddBFS)\n",
                 static_cast<int>(n > 0 ? sum_l / n : 0), static_cast<int>(n > 0 ? sum_r / n : 0),
                 static_cast<int>(diff));
  return diff <= kMaxDbfsDiff ? 1 : 0;
}

// Works on linear levels: 400 on the left and 200 on the right leave the left at unity and give
// the right 400 x 256 / 200 = 512. A zero level gives a gain of 0, but HXC_Audio_Cali_Manual has
// already refused levels below 10.
void HXC_ProcessingGetMicCaliGain(int32_t gains[2], uint32_t l, uint32_t r) {
  if (l > r) {
    gains[0] = HXC_CALI_UNITY;
    gains[1] = r ? int32_t((l * 256u) / r) : 0;
  } else {
    gains[0] = l ? int32_t((r * 256u) / l) : 0;
    gains[1] = HXC_CALI_UNITY;
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_ProcessingGetMicCaliGain:(%d, %d)\n", static_cast<int>(gains[0]),
                 static_cast<int>(gains[1]));
}

void HXC_ProcessingGetMicCaliGainBydBFS(int32_t gains[2], int32_t sum_l, int32_t sum_r, int32_t count) {
  const bool left_louder = sum_l > sum_r;
  const int32_t diff = count > 0 ? ((left_louder ? sum_l - sum_r : sum_r - sum_l) / count) : 0;
  // Both averages are at least -40 dBFS here, so d stays within the table.
  uint32_t d = uint32_t(diff) & 0xffu;
  if (d >= 50) d = 49;
  // Turns the table's thousandths into 8.8 form: a difference of 6 dB gives 1995 x 256 / 1000 =
  // 510, close to a factor of two.
  const int32_t quiet = int32_t((kDbGain[d] * 256u) / 1000u);
  gains[0] = left_louder ? HXC_CALI_UNITY : quiet;
  gains[1] = left_louder ? quiet : HXC_CALI_UNITY;
  app_dbg_printf(APP_DBG_FUNC, "HXC_ProcessingGetMicCaliGainBydBFS:(%d, %d)\n", static_cast<int>(gains[0]),
                 static_cast<int>(gains[1]));
}

void HXC_Audio_Cali_BydBFS(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Cali_BydBFS()");
  // The timer goes first, so that no tick reads a stopped meter or changes the sums while they are
  // judged.
  app_timer_unregister(kSampleClass, HXC_GetMicPower_Timer);
  ain_pwr_meter_stop();
  const int code = HXC_AudioCheckPowerBydBFS(g_cali.sum[0], g_cali.sum[1]);
  // On failure the preferences keep the unity gains of HXC_Audio_Cali_Reset, and the status stays
  // 0.
  if (code != HXC_CALI_OK) {
    HXC_Audio_Show_Cali_Result(code);
    return;
  }
  HXC_ProcessingGetMicCaliGainBydBFS(g_cali.gain, g_cali.sum[0], g_cali.sum[1], g_cali.count);
  if (!check_gains()) return;
  // Nothing is shown on success; the OK text comes from the verification that follows.
  store_gains();
  log_registers();
}

void HXC_Audio_Veri_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Veri_Start()");
  // Without a passed calibration neither the meter nor the timer is started.
  if (g_cali.status != 1) return;
  ain_pwr_meter_start(kMeterChannel);
  // The calibration's samples must go, or they would be averaged into the verification.
  HXC_Audio_Cali_Clear_Samples();
  app_timer_register(kSampleClass, HXC_GetMicPower_Timer2);
}

void HXC_Audio_Veri_BydBFS(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Veri_BydBFS()");
  if (g_cali.status != 1) return;
  app_timer_unregister(kSampleClass, HXC_GetMicPower_Timer2);
  // The timer is already off, so the sums no longer change.
  const int balanced = HXC_AudioCheckBalanceBydBFS(g_cali.sum[0], g_cali.sum[1]);
  ain_pwr_meter_stop();
  HXC_Audio_Show_Cali_Result(balanced ? HXC_CALI_OK : HXC_CALI_VERI_NG);
}

int HXC_Audio_Cali_Manual(uint32_t l, uint32_t r) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Cali_Manual(%d, %d)", static_cast<int>(l), static_cast<int>(r));
  // Also makes sure that both levels are at least 10 before one divides the other. A failure here
  // leaves the earlier gains and status as they were.
  const int code = HXC_AudioCheckPower(int32_t(l), int32_t(r));
  if (code != HXC_CALI_OK) {
    HXC_Audio_Show_Cali_Result(code);
    return 0;
  }
  HXC_ProcessingGetMicCaliGain(g_cali.gain, l, r);
  if (!check_gains()) return 0;
  store_gains();
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Cali_Manual :micCaliGain=(%d, %d)\n", static_cast<int>(g_cali.gain[0]),
                 static_cast<int>(g_cali.gain[1]));
  uint32_t lr = 0, rr = 0;
  HXC_Audio_GetRegSetting(&lr, &rr);
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Cali_Manual :reg=(%d, %d)\n", static_cast<int>(lr), static_cast<int>(rr));
  HXC_Audio_Show_Cali_Result(HXC_CALI_OK);
  return 1;
}

int HXC_Audio_Get_Cali_Status(void) { return g_cali.status; }

// The right gain comes before the left one, and the first argument is ignored. The gains are
// stored without HXC_AudioCheckGain, and g_cali does not change, so hxc_audio_cali_gains does not
// show them.
void HXC_Audio_Set_Cali_Gain(int, uint32_t right, uint32_t left) {
  hxc_pref_set(pref_pcba_cali_mic_left_gain, left);
  hxc_pref_set(pref_pcba_cali_mic_right_gain, right);
  HXC_Preference_Save_Curr();
}

// Works from the stored preferences, not from g_cali, and only computes the register values. If
// either gain is 0 both results are nominal and it returns 0. Either pointer may be null.
int HXC_Audio_GetRegSetting(uint32_t* left_reg, uint32_t* right_reg) {
  const uint32_t L = hxc_pref_get(pref_pcba_cali_mic_left_gain), R = hxc_pref_get(pref_pcba_cali_mic_right_gain);
  app_dbg_printf(APP_DBG_FUNC, "Enter HXC_Audio_GetRegSetting (%d, %d)", static_cast<int>(L), static_cast<int>(R));
  uint32_t lr = HXC_CALI_REG_NOMINAL, rr = HXC_CALI_REG_NOMINAL;
  if (L == 0 || R == 0) {
    app_dbg_printf(APP_DBG_ERR, "left of right gain Error!(%d, %d)", static_cast<int>(L), static_cast<int>(R));
    if (left_reg) *left_reg = lr;
    if (right_reg) *right_reg = rr;
    return 0;
  }
  uint32_t db100 = 0, steps = 0;
  if (L != R) {
    const bool right_larger = R > L;
    app_dbg_printf(APP_DBG_FUNC, right_larger ? "pref_pcba_cali_mic_right_gain > pref_pcba_cali_mic_left_gain"
                                              : "pref_pcba_cali_mic_left_gain > pref_pcba_cali_mic_right_gain");
    const uint32_t G = right_larger ? R : L, S = right_larger ? L : R;
    // The ratio in tenths is the table index. Gains 280 and 256 give 10, whose table entry is 0,
    // so small differences cause no step at all.
    uint32_t i = (10u * G) / S;
    if (i >= 50) i = 49;  // stored gains never exceed 1024: i stays within 10-40
    db100 = kLevelDiff[i];
    // One register step stands for 0.75 dB. Gains 384 and 256 give index 15, 352 hundredths of a
    // decibel and 4 steps.
    steps = db100 / 75u;
    app_dbg_printf(APP_DBG_FUNC, "(nRegStepDiff, nTarget2MaxDiffStep)=(%d, %d)", static_cast<int>(steps),
                   static_cast<int>(kStepMax));
    uint32_t big = HXC_CALI_REG_NOMINAL + steps, other = HXC_CALI_REG_NOMINAL;
    // Beyond six steps the larger side is set to its maximum and the other side is lowered by the
    // rest: gains 512 and 256 give 602 hundredths, 8 steps, so the other side goes 2 below
    // nominal.
    if (steps > kStepMax) {
      big = HXC_CALI_REG_MAX;
      other = HXC_CALI_REG_NOMINAL - (steps - kStepMax);
    }
    (right_larger ? rr : lr) = big;
    (right_larger ? lr : rr) = other;
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_GetRegSetting :dBDiff100=%d\n", static_cast<int>(db100));
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_GetRegSetting :nRegStepDiff=%d\n", static_cast<int>(steps));
  if (left_reg) *left_reg = lr;
  if (right_reg) *right_reg = rr;
  return 1;
}

void HXC_Audio_Show_Cali_Result(int code) {
  char text[24];
  int32_t l = 0, r = 0;
  // Gain and verification failures replace this value; the three level failures keep the same one
  // as OK.
  uint32_t outline = 0x94;
  switch (code) {
    case HXC_CALI_LEFT_NG: snprintf(text, sizeof text, "Left Mic NG"); break;
    case HXC_CALI_RIGHT_NG: snprintf(text, sizeof text, "Right Mic NG"); break;
    case HXC_CALI_DUAL_NG: snprintf(text, sizeof text, "Dual Mic NG"); break;
    case HXC_CALI_GAIN_NG:
      snprintf(text, sizeof text, "CALI NG(%d, %d)", static_cast<int>(g_cali.gain[0]),
               static_cast<int>(g_cali.gain[1]));
      outline = 0xe8;
      break;
    case HXC_CALI_VERI_NG:
      if (g_cali.count == 0) {
        snprintf(text, sizeof text, "Process CNT is 0");
      } else {
        l = g_cali.sum[0] / g_cali.count;
        r = g_cali.sum[1] / g_cali.count;
        snprintf(text, sizeof text, "VERI NG(%d, %d)", static_cast<int>(l), static_cast<int>(r));
      }
      outline = 0xe8;
      break;
    case HXC_CALI_OK:
      snprintf(text, sizeof text, "OK-(%d, %d)", static_cast<int>(g_cali.gain[0]), static_cast<int>(g_cali.gain[1]));
      break;
    // An unknown code leaves the screen as it is, and text is never used unset.
    default: return;
  }
  app_dbg_printf(APP_DBG_FUNC, "HXC_Audio_Show_Cali_Result(%d) %s", code, text);
  GUI_Show_String(kResultText, 5, 150, text);
  GUI_Set_Color(kResultObject, 0x31, outline);
}

int32_t hxc_audio_cali_count(void) { return g_cali.count; }
// Points into the live state: the values change with the next calibration or reset, so copy them
// to keep them.
const int32_t* hxc_audio_cali_gains(void) { return g_cali.gain; }

}  // extern "C"
