// The factory test menu's microphone entries: the motor noise (the levels
// while the zoom moves against those at rest) and the microphone levels of
// a five-second recording (see hxc_pcba_menu.h).
#include <stdio.h>

#include "kernel.h"
#include "src/app/factory/hxc_pcba_menu.h"
#include "src/app/factory/hxc_pcba_mode.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/input/hxc_button.h"
#include "src/app/input/touch.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_video.h"
#include "src/app/screens/app_charge.h"
#include "src/app/screens/app_menu_item.h"
#include "src/audio/audio_calib.h"
#include "src/base/app_log.h"
#include "src/devices/lens.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"
#include "src/ui/menu.h"

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kReadingMs = 34;
constexpr int kMicClass = 4;
constexpr int32_t kMicReadings = 50;  // the test ends past this many
constexpr uint32_t kNoiseZoomSteps = 2000;
constexpr uint32_t kPreviewWord = 0xba000001u, kRecordingWord = 0xba000005u;
constexpr uint32_t kColourText = 0x31, kColourOk = 0x94, kColourNg = 0xe8;

void line(const char* text, uint32_t n) { HXC_PCBA_Gui_Action(text, n); }

void reading(int32_t* lv) {
  lv[0] = lv[1] = 0;
  ain_pwr_meter_start(kChannels);
  ain_pwr_meter_get_level(lv, kChannels);
}

void zero_sums() {
  sPcbaMenuStatus.nSampleCount = 0;
  sPcbaMenuStatus.nLeftSum = 0;
  sPcbaMenuStatus.nRightSum = 0;
}

// One reading into the running sums, shown on action line 0.
void add_reading() {
  int32_t lv[2];
  reading(lv);
  pcba_menu_status_t& s = sPcbaMenuStatus;
  ++s.nSampleCount;
  s.nLeftSum += lv[0];
  s.nRightSum += lv[1];
  char text[40];
  snprintf(text, sizeof text, "L=%d, R=%d", static_cast<int>(lv[0]), static_cast<int>(lv[1]));
  line(text, 0);
  GUI_Flush();
  app_dbg_printf(APP_DBG_INFO, "L=%d, R=%d\n", static_cast<int>(lv[0]), static_cast<int>(lv[1]));
  dly_tsk(kReadingMs);
}

pcba_mic_avg_t averages() {
  hxc_pcba_menu_mic_divide();
  char text[40];
  snprintf(text, sizeof text, "AvgL=%d, AvgR=%d", static_cast<int>(sPcbaMenuStatus.nLeftSum),
           static_cast<int>(sPcbaMenuStatus.nRightSum));
  line(text, 0);
  GUI_Flush();
  return {sPcbaMenuStatus.nLeftSum, sPcbaMenuStatus.nRightSum};
}

bool motors_moving() {
  lens_focus_status f{};
  lens_zoom_status z{};
  lens_get_focus_status(&f);
  lens_get_zoom_status(&z);
  return f.status != 0 || z.status != 0;
}

void start_recording() {
  line("Rec...", 0);
  GUI_Flush();
  app_set_video_gop();
  app_set_video_bitrate();
  app_select_bitstream_mode();
  app_rec_set_record_config(0);
  app_pipe_rec_start(0);
}

int32_t diff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// The lens refuses a move while it is not ready (a preview's start can
// leave it busy for a moment): the zoom is asked again until it is taken,
// for up to 2 s, or the moving readings would measure nothing.
void zoom_when_taken(int dir) {
  for (int tries = 0; tries < 100; ++tries) {
    const int r = dir > 0 ? lens_zoom_in(oz_max_speed, kNoiseZoomSteps) : lens_zoom_out(oz_max_speed, kNoiseZoomSteps);
    if (r == 0) return;
    dly_tsk(20);
  }
  app_dbg_printf(APP_DBG_ERR, "HXC_PCBA_Menu_DoMotorNoise: the lens refuses to zoom");
}

}  // namespace

extern "C" {

void hxc_pcba_menu_mic_divide(void) {
  pcba_menu_status_t& s = sPcbaMenuStatus;
  if (s.nSampleCount == 0) return;
  s.nLeftSum /= s.nSampleCount;
  s.nRightSum /= s.nSampleCount;
}

int32_t hxc_pcba_menu_noise_diff(pcba_mic_avg_t in, pcba_mic_avg_t out, pcba_mic_avg_t base) {
  int32_t d = diff(in.left, base.left);
  const int32_t others[3] = {diff(in.right, base.right), diff(out.left, base.left), diff(out.right, base.right)};
  for (int32_t o : others)
    if (o > d) d = o;
  return d;
}

pcba_mic_avg_t HXC_PCBA_Menu_MicAverage(int n) {
  zero_sums();
  while (sPcbaMenuStatus.nSampleCount <= n) add_reading();
  return averages();
}

// Without a reading (both motors already idle) the averages are 0.
pcba_mic_avg_t HXC_PCBA_Menu_MicAverageMoving(void) {
  zero_sums();
  while (motors_moving()) add_reading();
  return averages();
}

void HXC_PCBA_Menu_DoMotorNoise(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_DoMotorNoise()");
  for (uint32_t i = 0; i < 3; ++i) line("", i);
  HXC_PCBA_Gui_Item("Motor Test:");
  GUI_Flush();
  HXC_Button_Disable(1);
  HXC_Touch_Enable(0);
  line("Enter Preview...", 0);
  GUI_Flush();
  HXC_PCBA_Menu_Setup_Video_Preview();
  HXC_PCBA_Menu_Waiting_Message(kPreviewWord);
  MENU_Exec(&menu_video_res, 3);
  // The auto focus would keep the focus motor moving (and heard) at rest
  // and the moving readings would never end: it is off for the check.
  HXC_IP_Set3AControl(1, 1, 0, 1);
  line("Wait 3 sec...", 0);
  GUI_Flush();
  char text[48];
  for (int n = 3; n >= 1; --n) {
    dly_tsk(1000);
    snprintf(text, sizeof text, "Wait %d sec...", n);
    line(text, 0);
    GUI_Flush();
  }
  start_recording();
  // The microphone is heard once the recording runs: readings before its
  // start would measure nothing.
  HXC_PCBA_Menu_Waiting_Message(kRecordingWord);
  line("Zoom In...", 0);
  GUI_Flush();
  zoom_when_taken(1);
  const pcba_mic_avg_t in = HXC_PCBA_Menu_MicAverageMoving();
  dly_tsk(500);
  line("Zoom Out...", 0);
  GUI_Flush();
  zoom_when_taken(-1);
  const pcba_mic_avg_t out = HXC_PCBA_Menu_MicAverageMoving();
  dly_tsk(500);
  const pcba_mic_avg_t base = HXC_PCBA_Menu_MicAverage(10);
  snprintf(text, sizeof text, "Vol=M(%d,%d) (%d,%d)", static_cast<int>(in.left), static_cast<int>(in.right),
           static_cast<int>(out.left), static_cast<int>(out.right));
  line(text, 0);
  snprintf(text, sizeof text, "Vol=B(%d,%d) ", static_cast<int>(base.left), static_cast<int>(base.right));
  line(text, 1);
  const int32_t d = hxc_pcba_menu_noise_diff(in, out, base);
  const bool ng = d >= PCBA_MOTOR_NOISE_LIMIT;
  GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + 4, kColourText, ng ? kColourNg : kColourOk);
  snprintf(text, sizeof text, ng ? "NG, Diff=(%d)" : "OK, Diff=(%d)", static_cast<int>(d));
  line(text, 2);
  GUI_Flush();
  app_pipe_rec_apply_flags(0);
  App_Func_Set_PreRecord(0);
  if (HXC_Check_DC_In() != 1) HXC_Battery_Icon_Show(0);
  HXC_Button_Disable(0);
}

void HXC_PCBA_Menu_DoMicTest(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Menu_DoMicTest()");
  HXC_PCBA_Gui_Title("Mic Test:");
  HXC_Button_Disable(1);
  line("Enter Preview...", 0);
  GUI_Flush();
  HXC_PCBA_Menu_Setup_Video_Preview();
  HXC_PCBA_Menu_Waiting_Message(kPreviewWord);
  ain_pwr_meter_start(kChannels);
  app_timer_register(kMicClass, HXC_PCBA_Menu_MicTimer);
  dly_tsk(2000);
  zero_sums();
  start_recording();
}

void HXC_PCBA_Menu_MicTimer(int event) {
  app_dbg_printf(APP_DBG_INFO, "HXC_PCBA_Menu_MicTimer = %d", event);
  if (event == 2) return;
  int32_t lv[2];
  reading(lv);
  pcba_menu_status_t& s = sPcbaMenuStatus;
  s.nLeftSum += lv[0];
  s.nRightSum += lv[1];
  char text[40];
  snprintf(text, sizeof text, "L=%d, R=%d", static_cast<int>(lv[0]), static_cast<int>(lv[1]));
  HXC_PCBA_Gui_Item(text);
  GUI_Flush();
  ++s.nSampleCount;
  if (s.nSampleCount <= kMicReadings) return;
  app_timer_unregister(kMicClass, HXC_PCBA_Menu_MicTimer);
  app_pipe_rec_apply_flags(0);
  hxc_pcba_menu_mic_divide();
  snprintf(text, sizeof text, "AvgL=%d, AvgR=%d", static_cast<int>(s.nLeftSum), static_cast<int>(s.nRightSum));
  HXC_PCBA_Gui_Item(text);
  line("Complete...", 0);
  GUI_Flush();
  HXC_Button_Disable(0);
}

}  // extern "C"
