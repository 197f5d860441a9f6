// The record application's record (see app_rec.h).
#include "src/app/record/app_rec.h"

#include <stdio.h>

#include <initializer_list>

#include "src/app/framework/app_msg.h"
#include "src/app/storage/app_card.h"
#include "src/app/record/app_func.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/record/app_hf.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/record/app_makernote.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/record/app_stamp.h"
#include "src/app/storage/app_storage.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_dmf.h"
#include "src/mwcore/mw_registry.h"
#include "src/app/framework/app_timer.h"
#include "src/app/record/app_video.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/input/hxc_button.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/screens/app_charge.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/image/hxc_face.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/record/hxc_mdetect.h"
#include "src/app/hxc/hxc_focus.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/hxc/hxc_motor.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/drivers/rtc.h"
#include "kernel.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/ui/gui_cmd.h"

app_rec_state_t App_Rec_State;
uint32_t n_PB_QuickReview;

namespace {

constexpr uint32_t kMinSeconds = 3;  // before a stop or a pause, and free time to start
constexpr int kNoStorage = -1;       // app_card_check_format: no active storage
// Release-delay ticks (100 ms, counted from the fifth) a released half
// press waits for the focus lock: 3 s.
constexpr uint32_t kFocusWaitTicks = 30;
constexpr int kSwitchVersion = 27;  // held with the tele key: the version screen
// The preview's menu key button (object 98).
constexpr TouchArea kMenuKey[] = {{1, 0, 0, 40, 32}, {0, 0, 0, 0, 0}};

app_record_t& rec() { return *app_record_get(APP_REC); }
bool g(uint32_t bit) { return (rec().gflags & bit) != 0; }
bool a(uint32_t bit) { return (rec().aflags & bit) != 0; }
void gset(uint32_t bit) { rec().gflags |= bit; }
void gclr(uint32_t bit) { rec().gflags &= ~bit; }
void aset(uint32_t bit) { rec().aflags |= bit; }
void aclr(uint32_t bit) { rec().aflags &= ~bit; }
uint32_t pref(uint32_t off) { return hxc_pref_get(off); }
bool recording() { return g(AFLAGS_ACTIVE) && g(AFLAGS_CAPTURING); }

// The refusals the key handlers share, each with its log line (every
// handler checks its own selection of them in its own order).
bool refused(bool cond, const char* why) {
  if (cond) app_dbg_printf(APP_DBG_INFO, "%s", why);
  return cond;
}
bool refused_muxer_busy() { return refused(a(APP_FLAG_MUXER_BUSY), "APP_FLAG_MUXER_BUSY!!"); }
bool refused_zooming() { return refused(HXC_Zoom_IsOnZoom() != 0, "Zoom..."); }
bool refused_photo() { return refused(a(APP_FLAG_PHOTO), "APP_FLAG_PHOTO!!"); }
bool refused_prerecord_cancelling() { return refused(prerecord_cancelling == 1, "PreRecord canceling..."); }
bool refused_selftimer() {
  if (gn_AppFunc_SelftimerCounter <= 0) return false;
  app_dbg_printf(APP_DBG_INFO, "Selftimer...(%d)", gn_AppFunc_SelftimerCounter);
  return true;
}

void warn_card(uint32_t string_id) { App_Func_Warn_Card(string_id); }

// An exhausted battery: its icon blinks empty (with the warning sound) and
// the warning line says so.
void warn_battery_low() {
  App_Func_Warn_BatteryLow();
  App_Func_Warn_Text("BATTERY LOW");
}

// Why the card cannot take a movie or a photo, on the warning line (a
// result of app_card_check_format other than 0).
void warn_card_status(int status) {
  switch (status) {
    case APP_CARD_WRITE_PROTECTED: warn_card(APP_STR_CARD_LOCKED); break;
    case APP_CARD_NO_SPACE: warn_card(APP_STR_MEMORY_FULL); break;
    case kNoStorage:
    case APP_CARD_NO_CARD:
    case APP_CARD_GONE: App_Func_Warn_Text("NO CARD"); break;
    case APP_CARD_NOT_FORMATTED:
    case APP_CARD_UNSUPPORTED: App_Func_Warn_Text("CARD NOT FORMATTED"); break;
    default: App_Func_Warn_Text("CARD ERROR"); break;
  }
}

// The D-light and stabiliser keys' redraw: the icon bar aligned in info
// mode 1, else info mode 1 set.
void redraw_info_one() {
  if (pref(pref_info) == 1)
    HXC_GUI_Preview_AlignIcon(1);
  else
    App_Func_Set_Info_Status(1);
}

// A zoom press (tele and wide alike): refused while the self-timer
// counts, a PIV is busy, a photo is taken or a recording closes; else the
// zoom bar's flags are set and the optical zoom takes the key.
void zoom_key(uint32_t msg) {
  if (refused_selftimer()) return;
  if (app_video_check_piv_busy() != 0) {
    app_dbg_printf(APP_DBG_INFO, "piv busying...");
    return;
  }
  if (refused_photo()) return;
  if (a(APP_FLAG_POPUP_PBAR)) {
    app_dbg_printf(APP_DBG_INFO, "APP_FLAG_POPUP_PBAR!!");
    return;
  }
  if (a(APP_FLAG_ZOOM_OSD)) return;
  gset(AFLAGS_POPUP);
  aset(APP_FLAG_ZOOM_OSD);
  HXC_OZoom_OnMessage(msg);
}

// The zoom bar drawn for a zoom away from the wide end (its position, 0 at
// the wide end and up to 99 at the far end of the digital zoom, above 1;
// the bar's own rule hides it in the minimal information mode), else
// hidden.
bool zoom_bar_drawn = false;
void zoom_osd(bool show) {
  if (show && hxc_zoom_position() > 1) {
    uint32_t h = 0, l = 0;
    HXC_Zoom_OSD_UpdateDividePosition();
    HXC_Zoom_OSD_UpdateZoomBarInfo(&h, &l);
    HXC_GUI_Preview_Zoom(1, h, l);
    zoom_bar_drawn = true;
  } else if (zoom_bar_drawn) {
    HXC_GUI_Preview_Zoom(0, 0, 0);
    zoom_bar_drawn = false;
  }
}

// The smile shutter off for a capture (detection and its option off,
// back at the next preview).
void suspend_smile() {
  if (pref(pref_face_smile) != 2 || a(APP_FLAG_SMILE_SUSPENDED)) return;
  aset(APP_FLAG_SMILE_SUSPENDED);
  FS_Disable();
  MENU_Exec(&menu_smile_detect, 1);
}

// The preview's clock: dynamic strings 17 and 18 in its two objects.
constexpr uint32_t kOsdDateString = 17, kOsdTimeString = 18;
void osd_text(uint32_t id, const char* s) {
  uint16_t u[24];
  uint32_t n = 0;
  for (; s[n] != 0 && n < 23; ++n) u[n] = static_cast<uint8_t>(s[n]);
  u[n] = 0;
  GUI_Set_Dynamic_String(0, id, u);
}

// The pre-record menu option off (option 1).
void prerecord_option_off() { MENU_Exec(&menu_pre_record, 1); }

void show_battery() {
  if (gsSysStatus.dc_in == 1) {
    HXC_GUI_Battery(0, 0, 0, 0);
  } else {
    HXC_GUI_Battery(1, 0, 0, 0);
  }
}

// The first preview after the boot application: the output attached while
// the camcorder started (the plug handlers held back until now), then the
// display in its saved mode and the LCD upright and on.
void come_from_boot() {
  app_sys_status_t& s = gsSysStatus;
  app_dbg_printf(APP_DBG_INFO, "gsSysStatus.ComeFromBootMode!= 0");
  s.ComeFromBootMode = 0;
  const int dev = HXC_Vout_Check_Device();
  if (dev == HXC_VOUT_HDMI) {
    s.disp_state = 3;
    HXC_Vout_Set_Device(HXC_VOUT_HDMI);
  } else if (dev == HXC_VOUT_TV) {
    HXC_Vout_Set_Device(HXC_VOUT_TV);
    app_msg_send(HMSG_AV_JACK_IN);
  } else {
    s.fchan_dev = DISP_NONE;
  }
  HXC_Vout_Change_Display(s.fchan_mode);
  HXC_Vout_LCD_Set_Rotate(0);
  HXC_Vout_LCD_Power(1);
}

// The stop of a running recording (record key after at least 3 s).
void stop_recording() {
  if (a(APP_FLAG_ZOOM_OSD)) HXC_GUI_Preview_Zoom(0, 0, 0);
  gset(AFLAGS_POPUP);
  aset(APP_FLAG_POPUP_PBAR);
  app_timer_unregister(1, App_Rec_Timer_Recording);
  app_timer_register(4, App_Rec_Timer_ProcessingBar);
  HXC_GUI_ProcessingBar(1, 1);
  if (pref(pref_video_res) == 14 && pref(pref_eis) == 0) {
    app_dbg_printf(APP_DBG_INFO, "hack : VGA+EIS+Recording => EIS off");
    aset(APP_FLAG_EIS_RESTORE);
    QMV_img_algo_cmd(MW_IA_EIS_CMD, 0, 0);
    dly_tsk(100);
  }
  app_pipe_rec_apply_flags(0);
  App_Func_Set_PreRecord(0);
  if (gsSysStatus.dc_in != 1) show_battery();
  if (pref(pref_prerecord) == 1) aset(APP_FLAG_AUTO_PRERECORD);
}

void resume_recording() {
  app_dbg_printf(APP_DBG_INFO, "resume...");
  app_stamp_date_time(APP_STAMP_MOVIE);
  app_video_resume();
  aclr(APP_FLAG_PAUSED);
  HXC_GUI_Recording_Pause(0);
}

// A refused start: the card or the battery. The card is read again first:
// its write protection and file system as they are now (a switch moved
// after the card went in, a format from the shell), not as at its
// insertion.
bool refuse_card_or_battery(bool prerecord) {
  app_card_check_format(0x80);
  if (gsSysStatus.card_wp != 0) {
    if (prerecord) dly_tsk(250);
    HXC_Audio_Play_File(4, 0);
    warn_card(APP_STR_CARD_LOCKED);
    HXC_MDetect_Disable();  // else the detector presses record again and again
    App_Func_Set_PreRecord(0);
    if (prerecord) prerecord_option_off();
    return true;
  }
  if (gsSysStatus.battery_level == 0) {
    if (prerecord) dly_tsk(250);
    // The battery warning sounds the warning itself.
    warn_battery_low();
    HXC_MDetect_Disable();
    App_Func_Set_PreRecord(0);
    if (prerecord) prerecord_option_off();
    return true;
  }
  return false;
}

void card_full() {
  HXC_Audio_Play_File(4, 0);
  warn_card(APP_STR_MEMORY_FULL);
  app_pipe_rec_apply_flags(0);
  HXC_MDetect_Disable();
  App_Func_Set_PreRecord(0);
}

void start_prerecord() {
  app_dbg_printf(APP_DBG_INFO, "pre record try to start...");
  if (!g(AFLAGS_READY)) {
    app_dbg_printf(APP_DBG_INFO, "system is not ready!!");
    App_Func_Set_PreRecord(0);
    prerecord_option_off();
    return;
  }
  if (refused_photo()) return;
  if (refuse_card_or_battery(true)) return;
  const int status = app_card_check_format(2);
  const int free_len = HXC_Storage_Get_Free_Video();
  if (status == APP_CARD_NO_SPACE || (status == 0 && free_len < static_cast<int>(kMinSeconds))) {
    dly_tsk(250);
    card_full();
    prerecord_option_off();
    return;
  }
  if (status == APP_CARD_RECORDER_BUSY) {
    app_dbg_printf(APP_DBG_INFO, "status=-5, free_length=%d, but no enough space for pre_record", free_len);
    dly_tsk(250);
    card_full();
    prerecord_option_off();
    return;
  }
  if (status != 0) {
    app_dbg_printf(APP_DBG_INFO, "status = %d, free_length = %d", status, free_len);
    HXC_Audio_Play_File(4, 0);
    warn_card_status(status);
    app_pipe_rec_apply_flags(0);
    HXC_MDetect_Disable();
    App_Func_Set_PreRecord(0);
    prerecord_option_off();
    return;
  }
  suspend_smile();
  App_Func_Set_Photo_Quality();
  App_Func_Stamp();
  App_Func_Set_PreRecord(1);
  gset(AFLAGS_ACTIVE);
  aset(APP_FLAG_VIDEO);
}

void start_recording() {
  app_dbg_printf(APP_DBG_INFO, "record try to start...");
  if (!g(AFLAGS_READY)) {
    app_dbg_printf(APP_DBG_INFO, "system is not ready!!");
    return;
  }
  if (refused_photo()) return;
  const bool after_prerecord = gsSysStatus.record_state == 2;
  if (after_prerecord && App_Rec_State.rec_seconds < 2) {
    app_dbg_printf(APP_DBG_INFO, "pre_record 1s protect[1]!!");
    return;
  }
  if (refuse_card_or_battery(false)) return;
  const int status = app_card_check_format(1);
  const int free_len = HXC_Storage_Get_Free_Video();
  if (status == APP_CARD_NO_SPACE || (status == 0 && free_len < static_cast<int>(kMinSeconds))) {
    card_full();
    return;
  }
  if (status != 0) {
    app_dbg_printf(APP_DBG_INFO, "status = %d, free_length = %d", status, free_len);
    HXC_Audio_Play_File(4, 0);
    warn_card_status(status);
    app_pipe_rec_apply_flags(0);
    HXC_MDetect_Disable();
    App_Func_Set_PreRecord(0);
    return;
  }
  suspend_smile();
  App_Rec_State.prerecord_blink = 0;
  app_timer_unregister(3, App_Rec_Timer_PreRecord_Blink);
  App_Func_Set_Photo_Quality();
  if (!after_prerecord) {
    // No second stream on the internal memory: the setting goes off first.
    HXC_Vin_Dual_Streams_Protection();
    app_set_video_gop();
    app_set_video_bitrate();
    app_select_bitstream_mode();
  }
  app_video_set_vin_geometry();
  if (pref(pref_prerecord) != 1) HXC_Audio_Play_File(5, 700);
  dly_tsk(100);
  App_Rec_State.rec_seconds = 0;
  if (after_prerecord) {
    const int t = app_video_get_prerecord_time(0);
    app_dbg_printf(APP_DBG_INFO, "app_video_get_prerecord_time() = %d", t);
    App_Rec_State.rec_seconds = t >= 3000 ? 3u : static_cast<uint32_t>(t < 0 ? 0 : (t + 500) / 1000);
  }
  App_Func_Lapse_Start();
  if (!after_prerecord) App_Func_Stamp();
  // The lens zooms at its recording speed (the motor is heard on the sound
  // track at the preview's double speed).
  HXC_Zoom_Update_MaxSpeed(1);
  // A movie at the camcorder's own pace (not time lapse, not behind a
  // pre-record buffer) is measured for the remaining-time estimate.
  if (!after_prerecord && pref(pref_time_lapse) == 0) hxc_storage_movie_started();
  app_pipe_rec_start(pref(pref_time_lapse) != 0 ? 0x200000u : 0u);
  gset(AFLAGS_ACTIVE | AFLAGS_CAPTURING);
  aset(APP_FLAG_VIDEO);
  App_Rec_OSD_Preview(3);
  // A zoom away from the wide end is shown on the recording's screen.
  zoom_osd(true);
  HXC_GUI_Recording(1, App_Rec_State.rec_seconds);
  gsSysStatus.last_rec_type = 2;
}

}  // namespace

extern "C" {

void App_Rec_On_Button_Play(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Play(%d)", release);
  if (release) return;
  if (refused_zooming()) return;
  if (refused_selftimer()) return;
  if (refused_muxer_busy()) return;
  if (gsSysStatus.rtc_failed != 0) {
    app_dbg_printf(APP_DBG_INFO, "rtc failed...");
    return;
  }
  if (a(APP_FLAG_PHOTO)) return;
  if (app_card_check_format(0) == -1) {
    app_dbg_printf(APP_DBG_INFO, "card is not present or inited");
    return;
  }
  App_Func_Set_PreRecord(0);
  const int to = gsSysStatus.last_rec_type == 1   ? APP_PB_IMAGE
                 : gsSysStatus.last_rec_type == 2 ? APP_PB_VIDEO
                                                  : gsSysStatus.pb_home_app;
  App_Change_Mode(to);
}

void App_Rec_On_Button_Youtube(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Youtube(%d)", release);
  App_Rec_On_Button_Play(0);
}

void App_Rec_Timer_TestCaptureDelay(int eid) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Timer_TestCaptureDelay(%d)", eid);
  if (eid == 2) return;
  app_timer_unregister(1, App_Rec_Timer_TestCaptureDelay);
  // A half press, a full press and their releases.
  App_Rec_State.straight_through = 1;
  for (uint32_t w : {HMSG_KEY_DOWN + HXC_KEY_SHUT1, HMSG_KEY_DOWN + HXC_KEY_SHUT2, HMSG_KEY_UP + HXC_KEY_SHUT2,
                     HMSG_KEY_UP + HXC_KEY_SHUT1})
    app_msg_send(w);
}

void App_Rec_On_Button_Enter(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Enter(%d)", release);
  if (refused_muxer_busy()) return;
  if (App_Func_Set_PreRecord(0) == 1) {
    App_Rec_OSD_Preview(static_cast<int>(pref(pref_info)));
    return;
  }
  if (refused_selftimer()) return;
  if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return;
  }
  if (release != 0) return;
  if (refused_photo()) return;
  if (g(AFLAGS_READY)) App_Change_Mode(APP_MENU);
}

void App_Rec_On_Button_Macro(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Macro(%d)", release);
  if (refused_selftimer()) return;
  if (!a(APP_FLAG_SHUTTER1)) HXC_Set_FocusMode(4);
  MENU_Exec(&menu_flash, 2);
  App_Rec_OSD_Preview(static_cast<int>(pref(pref_info)));
}

void App_Rec_On_Button_DLight(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_DLight()");
  hxc_pref_set(pref_dlight, pref(pref_dlight) == 1 ? 0 : 1);
  HXC_IP_Set_DLight(static_cast<int>(pref(pref_dlight)));
  if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return;
  }
  redraw_info_one();
}

void App_Rec_On_Button_Tele(int release, uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Tele(%d, %08X)", release, static_cast<unsigned>(msg));
  if (release != 0) return;
  if (HXC_GPIO_Get_Status(kSwitchVersion) == 0) {
    App_Change_Mode(APP_VERSION);
    return;
  }
  zoom_key(msg);
}

void App_Rec_OSD_Stamp(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_OSD_Stamp()");
  TM tm{};
  sys_get_time(&tm);
  char date[24], time[16];
  // The clock counts months from 0; the 12-hour clock shows 0 and 12 as 12.
  snprintf(date, sizeof date, "%04d/%02d/%02d", int(tm.tm_year), int(tm.tm_mon + 1), int(tm.tm_mday));
  const int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  snprintf(time, sizeof time, "%02d:%02d %s", h12, int(tm.tm_min), tm.tm_hour >= 12 ? "PM" : "AM");
  app_dbg_printf(APP_DBG_INFO, "%s %s", date, time);
  osd_text(kOsdDateString, date);
  GUI_Show(GUI_OBJ_OSD_DATE);
  if (pref(pref_date_print) == 3) {
    osd_text(kOsdTimeString, time);
    GUI_Show(GUI_OBJ_OSD_TIME);
  }
}

void App_Rec_Timer_TimeStamp(int eid) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Timer_TimeStamp(%d)", eid);
  if (eid == 2) {
    App_Rec_State.stamp_shown = 0;
    App_Rec_OSD_Stamp();
    return;
  }
  ++App_Rec_State.stamp_shown;
  App_Rec_OSD_Stamp();
  if (App_Rec_State.stamp_shown >= 6) app_timer_unregister(2, App_Rec_Timer_TimeStamp);
}

void App_Rec_Timer_EnableTouch(int eid) {
  if (eid == 2) return;
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Timer_EnableTouch()");
  HXC_Touch_Enable(1);
  app_timer_unregister(5, App_Rec_Timer_EnableTouch);
  if (gsSysStatus.rtc_failed == 0) return;
  gsSysStatus.rtc_failed = 0;
  if (app_get_cur_index() != APP_REC) return;
  if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return;
  }
  App_Change_Mode(APP_MTIME);
}

void App_Rec_On_Button_SmileShtter(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_SmileShtter()");
  if (a(APP_FLAG_SMILE_SUSPENDED)) return;
  aset(APP_FLAG_SMILE_SUSPENDED);
  FS_Disable();
  MENU_Exec(&menu_smile_detect, 1);
  app_msg_send(HMSG_KEY_DOWN + HXC_KEY_SHUT2);
}

void App_Rec_Timer_Dlight_ReStart(int eid) {
  if (eid == 2) return;
  app_timer_unregister(2, App_Rec_Timer_Dlight_ReStart);
  if (pref(pref_dlight) == 1) HXC_IP_Set_DLight(1);
}

void App_Rec_On_Button_EIS(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_EIS(%d)", release);
  if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return;
  }
  if (pref(pref_video_res) >= 17) {
    app_dbg_printf(APP_DBG_INFO, "high frame mode...");
    return;
  }
  if (pref(pref_eis) == 0) {
    redraw_info_one();
    MENU_Exec(&menu_stabilization, 1);
    return;
  }
  if (pref(pref_time_lapse) != 0) {
    app_dbg_printf(APP_DBG_INFO, "time lapse don't support EIS at this situation");
    return;
  }
  if (pref(pref_scene) == 2) {
    app_dbg_printf(APP_DBG_INFO, "night mode don't support EIS at this situation");
    return;
  }
  redraw_info_one();
  MENU_Exec(&menu_stabilization, 0);
}

void App_Rec_On_Button_Left(int release) { app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Left(%d)", release); }

void App_Rec_On_Button_Right(int release) { app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Right(%d)", release); }

void App_Rec_On_Button_Up(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Up(%d)", release);
  if (a(APP_FLAG_MUXER_BUSY)) {
    app_dbg_printf(APP_DBG_INFO, "APP_FLAG_MUXER_BUSY!!");
  } else if (HXC_Zoom_IsOnZoom() != 0) {
    app_dbg_printf(APP_DBG_INFO, "Zoom...");
  } else if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
  }
}

void App_Rec_On_Button_Down(int release) {
  if (refused_muxer_busy()) return;
  if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "App_Rec_On_Button_Down(%d) at recording, return", release);
    return;
  }
  if (refused_photo()) return;
  if (refused_zooming()) return;
  if (refused_selftimer()) return;
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Down(%d)", release);
  n_PB_QuickReview = 1;
  App_Change_Mode(pref(pref_pb_mode) == 1 ? APP_PB_IMAGE : APP_PB_VIDEO);
}

void App_Rec_On_Button_PreRecord(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_PreRecord(%d)", release);
  if (refused_muxer_busy()) return;
  if (refused_selftimer()) return;
  if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return;
  }
  if (refused_zooming()) return;
  if (refused_prerecord_cancelling()) return;
  if (a(APP_FLAG_PRERECORD_STARTING)) {
    app_dbg_printf(APP_DBG_INFO, "PreRecord starting...");
    return;
  }
  if (pref(pref_video_res) >= 17) {
    app_dbg_printf(APP_DBG_INFO, "high frame mode...");
    return;
  }
  const uint8_t state = gsSysStatus.record_state;
  if (pref(pref_prerecord) == 0) {
    if (state == 2 || state == 3 || a(APP_FLAG_PRERECORD_ON)) return;
    if (pref(pref_time_lapse) != 0) MENU_Exec(&menu_time_lapse, 0);
    hxc_pref_set(pref_prerecord, 1);
    HXC_GUI_Preview_PreRecord(1);
    app_msg_send(HMSG_KEY_DOWN + HXC_KEY_RECORD);
  } else if (a(APP_FLAG_PRERECORD_ON)) {
    App_Func_Set_PreRecord(0);
  }
}

void App_Rec_Warn_LowSpeed(void) {
  GUI_Hide(GUI_OBJ_FOCUS_FRAME);
  HXC_GUI_Preview_SelfTimer(0);
  app_timer_register(2, App_Rec_Timer_LowSpeed);
  HXC_GUI_FileError(1);
}

void App_Rec_Timer_LowSpeed(int eid) {
  if (eid == 2) {
    App_Rec_State.lowspeed_blink = 0;
    HXC_GUI_FileError(0);
    return;
  }
  const uint32_t n = ++App_Rec_State.lowspeed_blink;
  if (rec().child == 0) HXC_GUI_FileError((n & 1u) == 0 ? 1 : 0);
  if (n < 5) return;
  App_Rec_State.lowspeed_blink = 0;
  app_timer_unregister(2, App_Rec_Timer_LowSpeed);
  HXC_GUI_Preview_SelfTimer(1);
  if (a(APP_FLAG_SHUTTER1)) GUI_Show(GUI_OBJ_FOCUS_FRAME);
}

void app_rec_reset(void) {
  App_Rec_State = app_rec_state_t{};
  app_record_t& r = rec();
  r.gflags = 0;
  r.aflags = 0;
}

int App_Rec_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Start()");
  app_sys_status_t& s = gsSysStatus;
  if (!g(AFLAGS_INIT)) {
    gset(AFLAGS_INIT);
    if (app_rec_select_recorder() != 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pipe_create_rec_pipe() failed !!");
      return -1;
    }
    s.motor_power = 0;
  }
  if (!g(AFLAGS_START)) {
    app_dbg_printf(APP_DBG_INFO, "1st enter preview mode");
    gset(AFLAGS_START);
    HXC_Zoom_Init();
    dly_tsk(20);
    app_pipe_stop();
    HXC_Vin_Set_Sensor_Standby(0);
    app_set_video_config(1);
    app_set_video_gop();
    if (app_pipe_create_rec_pipe(1) != 0) app_dbg_printf(APP_DBG_ERR, "App_Rec_Start: the record pipe stays closed");
    App_Func_Set_Photo_Config(1);
    s.last_rec_type = 0;
    if (pref(pref_prerecord) == 1) aset(APP_FLAG_AUTO_PRERECORD);
  } else if (g(AFLAGS_READY)) {
    app_dbg_printf(APP_DBG_INFO, "return preview mode form menu/popup/...");
    App_Func_Set_Photo_Config(0);
    if (app_do_blocked() != 1 && pref(pref_prerecord) == 1) App_Rec_On_Button_Record(0);
  } else {
    app_dbg_printf(APP_DBG_INFO, "enter preview mode form ??");
    if (app_do_blocked() != 1 && app_do_blocked() != 1 && pref(pref_prerecord) == 1) App_Rec_On_Button_Record(0);
  }
  App_Func_Reset_Selftimer();
  HXC_Flash_ReCharge();
  HXC_Touch_SetCallbackPress(App_Rec_On_Touch);
  HXC_Touch_Enable(1);
  // Whether the adaptor powers the camcorder, for the battery gauge (the
  // battery timer keeps it current).
  gsSysStatus.dc_in = HXC_Check_DC_In() == 1 ? 1 : 0;
  App_Rec_OSD_Preview(static_cast<int>(pref(pref_info)));
  app_timer_register(1, App_Rec_Timer_Battery);
  // Motion detection as the menu left it (back from the menu or a popup);
  // the first entry starts it at its first preview, once the card is
  // known.
  if (g(AFLAGS_READY)) {
    if (pref(pref_motion_detect) == 0) {
      HXC_MDetect_Start();
    } else {
      HXC_MDetect_Finish(0);
    }
  }
  HXC_Led_Set_Mode(2);
  return 0;
}

void App_Rec_Timer_Battery(int eid) {
  static uint16_t shown = 0xffff;
  if (eid == 2) {
    shown = 0xffff;
    return;
  }
  const uint8_t dc_in = HXC_Check_DC_In() == 1 ? 1 : 0;
  if (dc_in != gsSysStatus.dc_in) {
    // The adaptor plugged or pulled: the gauge goes or comes.
    gsSysStatus.dc_in = dc_in;
    shown = 0xffff;
    if (dc_in) HXC_GUI_Battery(0, 0, 0, 1);
  }
  if (dc_in == 1 || gsSysStatus.battery_level == shown) return;
  shown = gsSysStatus.battery_level;
  HXC_Battery_Icon_Update();
  HXC_GUI_Battery(1, 0, 0, 0);
}

int App_Rec_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Stop()");
  HXC_Touch_SetCallbackPress(nullptr);
  app_timer_unregister(1, App_Rec_Timer_VGA_EIS_Hack);
  app_timer_unregister(4, App_Rec_Timer_Shutter1_Release_Delay);
  app_timer_unregister(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash);
  app_timer_unregister(2, App_Func_Timer_CardWarning);
  app_timer_unregister(1, App_HF_Timer_Recording);
  app_timer_unregister(1, App_Rec_Timer_Recording);
  app_timer_unregister(1, App_Rec_Timer_Battery);
  App_Func_Set_PreRecord(0);
  if (rec().child != APP_MENU) App_Rec_OSD_Preview(3);
  GUI_Flush();
  if (!g(AFLAGS_READY)) gsSysStatus.record_state = 0;
  return 0;
}

void App_Rec_OSD_Preview(int mode) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_OSD_Preview(%d)", mode);
  const bool on = mode == 0 || mode == 1 || mode == 2;
  if (on && recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return;
  }
  if (on)
    GUI_Show(GUI_OBJ_PREVIEW_MENU_KEY);
  else
    GUI_Hide(GUI_OBJ_PREVIEW_MENU_KEY);
  HXC_GUI_Preview_VideoRes(on ? 1 : 0);
  HXC_GUI_Preview_PhotoRes(on ? 1 : 0);
  HXC_GUI_Preview_Storage(on ? 1 : 0);
  // The battery gauge on battery, none on the adaptor nor off the preview.
  if (on && gsSysStatus.dc_in != 1) {
    HXC_Battery_Icon_Update();
    HXC_GUI_Battery(1, 0, 0, 0);
  } else {
    HXC_GUI_Battery(0, 0, 0, 1);
  }
  // The zoom bar while the zoom is away from the wide end, unless the bar
  // of a zoom key is up.
  if (!a(APP_FLAG_ZOOM_OSD)) zoom_osd(on);
  HXC_GUI_Preview_AlignIcon(mode == 1 ? 1 : 0);
}

int App_Rec_Self_Timer_Count(void) { return gn_AppFunc_SelftimerCounter; }

void App_Rec_On_Touch(void) {
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  app_dbg_printf(APP_DBG_TOUCH, "App_Rec_On_Touch(), x = %d, y = %d", x, y);
  if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return;
  }
  if (prerecord_cancelling != 0) {
    app_dbg_printf(APP_DBG_INFO, "PreRecord canceling...");
    return;
  }
  if (refused_muxer_busy()) return;
  if (refused_selftimer()) return;
  if (refused_zooming()) return;
  if (HXC_Touch_GetTouchArea(x, y, kMenuKey) == 1) {
    app_dbg_printf(APP_DBG_TOUCH, "Touch Button [Menu]");
    App_Rec_On_Button_Menu();
  }
}

void App_Rec_On_Button_Menu(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Menu()");
  if (App_Func_Set_PreRecord(0) == 1) {
    // The menu opens at the preview that ends the pre-record.
    aset(APP_FLAG_MENU_PENDING);
    return;
  }
  if (is_idle() == 0) return;
  // The key's pressed and opened pictures are not among this camcorder's
  // resources: it keeps its one picture (no animation).
  if (app_get_cur_index() != APP_MENU) {
    App_Rec_On_Button_Enter(0);
    // Only a menu that opened drops the capture marks; a refused enter
    // (a half press held) keeps them for its preview.
    if (app_get_cur_index() == APP_MENU) gclr(AFLAGS_ACTIVE | AFLAGS_CAPTURING);
  } else {
    App_Change_Mode(APP_REC);
  }
}

int App_Rec_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Message(%08X)", static_cast<unsigned>(msg));
  if (!g(AFLAGS_START)) {
    app_dbg_printf(APP_DBG_ERR, "App_Rec don't start completed");
    return -1;
  }
  if (pref(pref_video_res) >= 17 && App_HF_On_Message(&rec(), msg) == 0) {
    app_dbg_printf(APP_DBG_INFO, "High-frame-rate handler this message!");
    return 0;
  }
  // While the zoom bar is up the zoom layer sees every word first (not the
  // zoom presses of a held half press).
  if (g(AFLAGS_POPUP) && a(APP_FLAG_ZOOM_OSD)) {
    const bool zoom_press = msg == HMSG_KEY_DOWN + HXC_KEY_TELE || msg == HMSG_KEY_DOWN + HXC_KEY_WIDE;
    if (!(a(APP_FLAG_SHUTTER1) && zoom_press) && app_video_check_piv_busy() == 0 && HXC_OZoom_OnMessage(msg) == 0)
      return 0;
  }
  App_Func_Check_MDetect_Disable(msg);
  switch (msg) {
    case REC_EVT_PREVIEW: App_Rec_On_Mode_Preview(); break;
    case REC_EVT_FOCUS_RUNNING:
      app_dbg_printf(APP_DBG_INFO, "App_Rec_On_Mode_FFocus(), sh2=%d",
                     static_cast<int>(App_Rec_State.pending_full_press));
      break;
    case REC_EVT_FOCUS_LOCKED: App_Rec_On_Mode_FLock(); break;
    case REC_EVT_CAPTURE_STARTED: GUI_Hide(GUI_OBJ_FOCUS_FRAME); break;
    case REC_EVT_STILL_DONE: App_Rec_On_Mode_Capture_Complete(); break;
    case REC_EVT_PRERECORD:
      aset(APP_FLAG_PRERECORD_ON);
      aclr(APP_FLAG_PRERECORD_STARTING);
      break;
    case REC_EVT_MUX_IDLE: App_Rec_On_Recorder_Muxer_Idle(); break;
    case REC_EVT_NO_SPACE:
    case REC_EVT_BUFFER_WARN:
    case REC_EVT_STORAGE_STOP: App_Rec_On_Storage_Runout(msg); break;
    case DMF_DCF_MSG_FAILED:
      if (g(AFLAGS_ACTIVE)) app_pipe_rec_apply_flags(0);
      break;
    case HMSG_ASYNC_OPR_FINISH: app_msg_send(HMSG_CARD_WORD(0, HMSG_CARD_INSERTED)); break;
    case HMSG_ASYNC_OPR_FAILED:
    case HMSG_FILE_EXISTS:
    case HMSG_STORAGE_IO_ERROR: App_Rec_On_Storage_Error(msg); break;
    case HMSG_STORAGE_BUSY:
    case HMSG_STORAGE_IDLE:
      app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Storage_Event(%08X)", static_cast<unsigned>(msg));
      break;
    case HMSG_KEY_DOWN + HXC_KEY_TELE: App_Rec_On_Button_Tele(0, msg); break;
    case HMSG_KEY_DOWN + HXC_KEY_WIDE:
      app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Wide(%d, %08X)", 0, static_cast<unsigned>(msg));
      zoom_key(msg);
      break;
    case HMSG_KEY_UP + HXC_KEY_TELE:
    case HMSG_KEY_UP + HXC_KEY_WIDE:
    case HMSG_KEY_DOWN + HXC_KEY_ENTER:  // hides the zoom bar
    case 0xf6000007: HXC_OZoom_OnMessage(msg); break;
    case HMSG_KEY_DOWN + HXC_KEY_RECORD: App_Rec_On_Button_Record(0); break;
    case HMSG_KEY_DOWN + HXC_KEY_SHUT1: App_Rec_On_Button_Shutter1(0); break;
    case HMSG_KEY_UP + HXC_KEY_SHUT1: App_Rec_On_Button_Shutter1(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_SHUT2: App_Rec_On_Button_Shutter2(0); break;
    case HMSG_KEY_DOWN + HXC_KEY_PAUSE: App_Rec_On_Button_Pause(0); break;
    case HMSG_KEY_DOWN + HXC_KEY_IR_RETURN: App_Rec_On_Button_Youtube(0); break;
    case HMSG_KEY_DOWN + HXC_KEY_MACRO_DELAY:
    case HMSG_KEY_UP + HXC_KEY_MACRO_DELAY:
      App_Rec_On_Button_Macro(msg == HMSG_KEY_UP + HXC_KEY_MACRO_DELAY ? 1 : 0);
      break;
    case HMSG_KEY_DOWN + HXC_KEY_REC_ENTER: App_Rec_On_Button_Enter(0); break;
    case HMSG_KEY_DOWN + HXC_KEY_RECPLAY:
    case HMSG_KEY_DOWN + HXC_KEY_MODE: App_Rec_On_Button_Play(0); break;
    case HMSG_KEY_DOWN + HXC_KEY_EIS: App_Rec_On_Button_EIS(0); break;
    case HMSG_KEY_DOWN + HXC_KEY_PLAYBACK:  // the menu key here
      if (recording()) {
        app_dbg_printf(APP_DBG_INFO, "Recording...");
      } else if (g(AFLAGS_READY) || rec().child == 0) {
        App_Change_Mode(APP_MENU);
      }
      break;
    case HMSG_CARD_REMOVED_CUR:
    case HMSG_CARD_NONE: App_Rec_On_Card_Removed(); break;
    case HMSG_BLOCK_MODE_CHANGE: App_Rec_On_Mode_Switch(); break;
    case HMSG_CARD_STATE: App_Rec_On_Card_Change(); break;
    case 0xf1000004: App_Rec_On_DC_In(); break;
    case FS_SHUTTER_MSG: App_Rec_On_Button_SmileShtter(); break;
    default:
      app_dbg_printf(APP_DBG_ERR, "App_rec don't handle this message(%08X) now!!", static_cast<unsigned>(msg));
      break;
  }
  return 0;
}

void App_Rec_On_Mode_Preview(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Mode_Preview()");
  app_sys_status_t& s = gsSysStatus;
  s.record_state = 1;
  App_Func_First_Preview();
  if (!g(AFLAGS_READY)) {
    app_dbg_printf(APP_DBG_INFO, "!APP_CHECKFLAGS(App_Rec.gflags, AFLAGS_READY)");
    gset(AFLAGS_READY);
    if (app_check_special() == 1) {
      app_dbg_printf(APP_DBG_INFO, "something change in app_check_special()");
      return;
    }
    app_video_set_preview_param(1);
    if (pref(pref_video_res) == 14) dly_tsk(500);
    app_log_time(1, "boot to App_Rec time");
    // Face or smile detection by the face mode, motion detection when its
    // recording mode is on (preference 0).
    FS_Enable();
    if (pref(pref_motion_detect) == 0) HXC_MDetect_Start();
  }
  if (g(AFLAGS_POPUP) && a(APP_FLAG_POPUP_PBAR)) {
    aclr(APP_FLAG_POPUP_PBAR);
    app_timer_unregister(4, App_Rec_Timer_ProcessingBar);
  }
  GUI_Flush();
  if (g(AFLAGS_ACTIVE)) {
    app_dbg_printf(APP_DBG_INFO, "system busy, gflags(%08X), flags(%08X)", static_cast<unsigned>(rec().gflags),
                   static_cast<unsigned>(rec().aflags));
    if (a(APP_FLAG_ERR_CARD)) {
      app_dbg_printf(APP_DBG_INFO, "APP_FLAG_ERR_CARD");
      s.card_act = 0;
      GUI_Hide(GUI_OBJ_WARNING_LINE);
      aclr(APP_FLAG_ERR_CARD);
    } else if (a(APP_FLAG_ERR_STORAGE)) {
      app_dbg_printf(APP_DBG_INFO, "APP_FLAG_ERR_STORAGE");
      aclr(APP_FLAG_ERR_STORAGE);
      HXC_Audio_Play_File(4, 0);
    }
    if (a(APP_FLAG_VIDEO)) {
      gclr(AFLAGS_ACTIVE | AFLAGS_CAPTURING);
      aclr(APP_FLAG_VIDEO | APP_FLAG_PRERECORD_ON | APP_FLAG_PAUSED);
      HXC_GUI_Recording_Pause(0);
      prerecord_cancelling = 0;
      gbPivRunning = 0;
      App_Func_Lapse_Stop();
      // What the movie took on the card sets the remaining time shown next.
      hxc_storage_movie_ended();
      app_timer_unregister(1, App_Rec_Timer_Recording);
      HXC_GUI_Recording(0, 0);
      HXC_GUI_ProcessingBar(2, 0);
      App_Rec_OSD_Preview(static_cast<int>(pref(pref_info)));
      HXC_Led_SetSelf(1);
      app_video_set_trickrecord_factor(1, 1);
      if (a(APP_FLAG_EIS_RESTORE)) {
        app_dbg_printf(APP_DBG_INFO, "hack : VGA+EIS+Recording => EIS on (timer start)");
        app_timer_register(1, App_Rec_Timer_VGA_EIS_Hack);
      }
    } else if (a(APP_FLAG_PHOTO)) {
      app_dbg_printf(APP_DBG_INFO, "APP_FLAG_PHOTO");
      App_Rec_State.pending_full_press = 0;
      if (!a(APP_FLAG_MUXER_BUSY)) gclr(AFLAGS_ACTIVE | AFLAGS_CAPTURING);
      aclr(APP_FLAG_PHOTO | APP_FLAG_FOCUS_LOCKED | APP_FLAG_SHUTTER1);
    } else {
      app_dbg_printf(APP_DBG_INFO, "from ???");
    }
    if (pref(pref_date_print) != 0) app_gblend_clear();
  }
  HXC_Storage_Set_File_Split();
  // The preview's focus mode: continuous AF again (and the still search
  // for the next half press), as the macro setting says.
  HXC_Set_FocusMode(4);
  // The lens zooms at the preview's speed again.
  HXC_Zoom_Update_MaxSpeed(0);
  // Detection switched off for the capture comes back.
  if (a(APP_FLAG_SMILE_SUSPENDED)) {
    aclr(APP_FLAG_SMILE_SUSPENDED);
    MENU_Exec(&menu_smile_detect, 0);
  } else if (a(APP_FLAG_FACE_SUSPENDED)) {
    aclr(APP_FLAG_FACE_SUSPENDED);
    FS_Enable();
  }
  // The D-light restart does nothing with D-light off: it is registered
  // only when D-light is on (no timer churn on every preview).
  if (pref(pref_dlight) == 1) app_timer_register(2, App_Rec_Timer_Dlight_ReStart);
  HXC_Set_Codec_Param(4, -10);
  aclr(APP_FLAG_PREVIEW_READY);
  app_timer_register(3, App_Rec_Timer_PreviewReady);
  if (s.ComeFromBootMode) come_from_boot();
  app_do_blocked();
  if (a(APP_FLAG_AUTO_PRERECORD)) {
    aclr(APP_FLAG_AUTO_PRERECORD);
    App_Rec_On_Button_Record(0);
  } else if (a(APP_FLAG_MENU_PENDING)) {
    aclr(APP_FLAG_MENU_PENDING);
    App_Rec_On_Button_Menu();
  }
}

void App_Rec_On_Recorder_Muxer_Idle(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Recorder_Muxer_Idle()");
  aclr(APP_FLAG_MUXER_BUSY);
  if (!a(APP_FLAG_VIDEO) && !a(APP_FLAG_PHOTO)) gclr(AFLAGS_ACTIVE | AFLAGS_CAPTURING);
  if (pref(pref_info) != 2) HXC_GUI_Preview_Storage(1);
  app_do_blocked();
}

void App_Rec_On_Storage_Runout(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Storage_Runout(%08X)", static_cast<unsigned>(msg));
  if (!g(AFLAGS_ACTIVE)) return;
  app_timer_unregister(1, App_Rec_Timer_Recording);
  App_Func_Set_PreRecord(0);
  prerecord_option_off();
  aset(APP_FLAG_ERR_STORAGE);
  if (msg == REC_EVT_BUFFER_WARN) aclr(APP_FLAG_MUXER_BUSY);
  app_pipe_rec_apply_flags(0);
  // A movie stopped at its file's limit on a card that takes no further
  // movie (the recorder keeps the card's last space for the close, and the
  // next file has none) stopped because the card is full.
  if (msg == REC_EVT_NO_SPACE || (msg != REC_EVT_BUFFER_WARN && HXC_Storage_Get_Free_Video() == 0)) {
    warn_card(APP_STR_MEMORY_FULL);
  } else if (msg == REC_EVT_BUFFER_WARN) {
    App_Rec_Warn_LowSpeed();
  } else {
    warn_card(APP_STR_MAX_FILE);
  }
}

void App_Rec_On_Storage_Error(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Storage_Event(%08X)", static_cast<unsigned>(msg));
  // The mux manager gave up the movie's file (it could not be created or
  // written): the recording stops as at a run-out of the storage, and the
  // warning line says why, from the card as it is now.
  if (!g(AFLAGS_ACTIVE) || !a(APP_FLAG_VIDEO) || a(APP_FLAG_POPUP_PBAR)) return;
  app_timer_unregister(1, App_Rec_Timer_Recording);
  App_Func_Set_PreRecord(0);
  prerecord_option_off();
  aset(APP_FLAG_ERR_STORAGE);
  app_pipe_rec_apply_flags(0);
  const int status = app_card_check_format(0x81);
  HXC_Audio_Play_File(4, 0);
  if (status != 0)
    warn_card_status(status);
  else if (HXC_Storage_Get_Free_Video() == 0)
    warn_card(APP_STR_MEMORY_FULL);  // the next file found no room
  else
    App_Func_Warn_Text("CARD ERROR");
}

void App_Rec_On_Card_Removed(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Card_Removed()");
  if (App_Func_Set_PreRecord(0) == 1) {
    prerecord_option_off();
    aset(APP_FLAG_ERR_CARD);
    App_Rec_OSD_Preview(static_cast<int>(pref(pref_info)));
  } else if (g(AFLAGS_ACTIVE)) {
    aclr(APP_FLAG_MUXER_BUSY);
    aset(APP_FLAG_ERR_CARD);
    GUI_Hide(GUI_OBJ_FOCUS_FRAME);
    HXC_GUI_String_Warning("Card Removed");
    app_pipe_rec_apply_flags(0x100000u);
  }
}

void App_Rec_On_Card_Change(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Card_Change()");
  if (app_get_cur_index() != APP_REC) return;
  if (recording()) {
    app_dbg_printf(APP_DBG_INFO, "Recording...");
    return;
  }
  if (App_Func_Set_PreRecord(0) == 1) {
    prerecord_option_off();
    App_Rec_OSD_Preview(static_cast<int>(pref(pref_info)));
    return;
  }
  if (pref(pref_info) != 2) HXC_GUI_Preview_Storage(1);
  if (pref(pref_info) == 1) HXC_GUI_Preview_AlignIcon(1);
}

void App_Rec_On_Mode_Switch(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Mode_Switch()");
  if (refused_muxer_busy()) return;
  if (!g(AFLAGS_ACTIVE)) return;
  app_timer_unregister(1, App_Rec_Timer_Recording);
  App_Func_Set_PreRecord(0);
  if (App_Rec_State.rec_seconds < kMinSeconds) dly_tsk(1000);
  app_pipe_rec_apply_flags(0);
}

void App_Rec_On_DC_In(void) {
  if (gsSysStatus.dc_in == 1 && pref(pref_flash) <= 1) {
    hxc_pref_set(pref_flash, 2);
    App_Rec_OSD_Preview(static_cast<int>(pref(pref_info)));
  }
}

void App_Rec_On_Button_Record(int release) {
  const int free_len = HXC_Storage_Get_Free_Video();
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Record(%d)", release);
  if (refused_prerecord_cancelling()) return;
  if (refused_muxer_busy()) return;
  if (refused_zooming()) return;
  if (refused_selftimer()) return;
  if (gsSysStatus.rtc_failed != 0) {
    app_dbg_printf(APP_DBG_INFO, "rtc failed...");
    return;
  }
  if (release != 0) return;
  (void)free_len;
  if (rec().child != 0) {
    app_dbg_printf(APP_DBG_INFO, "App_Rec.child != 0");
    App_Change_Mode(APP_REC);
  }
  if (recording()) {
    if (a(APP_FLAG_PAUSED)) {
      resume_recording();
    } else if (a(APP_FLAG_VIDEO) && !a(APP_FLAG_POPUP_PBAR) && App_Rec_State.rec_seconds >= kMinSeconds) {
      stop_recording();
    }
    return;
  }
  if (pref(pref_prerecord) == 1 && gsSysStatus.record_state == 1) {
    start_prerecord();
    return;
  }
  start_recording();
}

void App_Rec_On_Button_Shutter1(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Shutter1(%d)", release);
  if (release != 0) {
    if (gn_AppFunc_SelftimerCounter > 0) {
      app_dbg_printf(APP_DBG_INFO, "Selftimer...(%d)", gn_AppFunc_SelftimerCounter);
      return;
    }
    if (a(APP_FLAG_SHUTTER1)) app_timer_register(4, App_Rec_Timer_Shutter1_Release_Delay);
    return;
  }
  // Taken at once: a refused press leaves no mark for the next one.
  const bool straight = App_Rec_State.straight_through != 0;
  App_Rec_State.straight_through = 0;
  app_timer_unregister(4, App_Rec_Timer_Shutter1_Release_Delay);
  if (refused_selftimer()) return;
  if (refused_zooming()) return;
  if (gsSysStatus.battery_level == 0) {
    warn_battery_low();
    return;
  }
  if (gsSysStatus.rtc_failed != 0) {
    app_dbg_printf(APP_DBG_INFO, "rtc failed...");
    return;
  }
  if (!a(APP_FLAG_PREVIEW_READY)) {
    app_dbg_printf(APP_DBG_INFO, "APP_FLAG_PREVIEW_READY is not ready");
    return;
  }
  if (refused_muxer_busy()) return;
  if (App_Func_MemoryFull_VGA_Hack(1) == -1) return;
  if (gsSysStatus.record_state == 2) {
    // No photo during a pre-record: its icon blinks twice.
    app_dbg_printf(APP_DBG_INFO, "pre-record...");
    App_Rec_State.prerecord_blink = 0;
    app_timer_register(3, App_Rec_Timer_PreRecord_Blink);
    return;
  }
  if (!g(AFLAGS_READY)) {
    app_dbg_printf(APP_DBG_INFO, "!APP_CHECKFLAGS(App_Rec.gflags, AFLAGS_READY)");
    return;
  }
  if (rec().child != 0) {
    app_dbg_printf(APP_DBG_INFO, "App_Rec.child != 0");
    App_Change_Mode(APP_REC);
  }
  if (g(AFLAGS_ACTIVE)) return;
  const int status = app_card_check_format(1);
  if (status == APP_CARD_NO_SPACE) {
    app_dbg_printf(APP_DBG_INFO, "card status == APP_NOT_ENOUGH_SPACE");
    App_Func_SmileDetect_Finish();
    HXC_Audio_Play_File(4, 0);
    warn_card(APP_STR_MEMORY_FULL);
    app_pipe_rec_apply_flags(0);
    return;
  }
  if (status != 0) return;
  HXC_Set_Codec_Param(4, 0);
  app_timer_unregister(2, App_Rec_Timer_Dlight_ReStart);
  if (pref(pref_dlight) == 1) {
    HXC_IP_Set3AControl(1, 1, 1, 1);
    HXC_IP_Set_AE_Bias(12);
  }
  suspend_smile();
  dly_tsk(100);
  // A half press held searches the focus with the still AF; a full press
  // straight through takes the picture at the focus the continuous AF
  // keeps, without the search's second of delay.
  HXC_Set_StillAF(straight ? 0 : 1);
  // Exposure and focus lock; the exposure-busy poll of the image
  // algorithm and the 3A switches are the image-control layer's.
  app_pipe_rec_focus(0);
  GUI_Hide(GUI_OBJ_WARNING_LINE);
  GUI_Set_Bitmap(GUI_OBJ_FOCUS_FRAME, 0x29);  // not among the resources
  GUI_Show(GUI_OBJ_FOCUS_FRAME);
  gset(AFLAGS_ACTIVE);
  aset(APP_FLAG_PHOTO | APP_FLAG_SHUTTER1);
  App_Rec_State.pending_full_press = 0;
}

void App_Rec_Timer_Shutter1_Release_Delay(int eid) {
  if (eid == 2) {
    App_Rec_State.half_release_ticks = 0;
    App_Rec_State.focus_wait_ticks = 0;
    return;
  }
  if (++App_Rec_State.half_release_ticks < 5) return;
  if (!a(APP_FLAG_SHUTTER1)) return;
  // The wait for the focus lock is bounded: a recorder that never reports
  // it would keep the screen in its half-pressed state (and busy) for
  // ever.
  const bool waited_out = ++App_Rec_State.focus_wait_ticks >= kFocusWaitTicks;
  if (!a(APP_FLAG_FOCUS_LOCKED) && !waited_out) {
    App_Rec_State.half_release_ticks = 0;
    return;
  }
  App_Rec_State.focus_wait_ticks = 0;
  if (!a(APP_FLAG_FOCUS_LOCKED)) {
    app_dbg_printf(APP_DBG_INFO, "shutter1 release, focus not locked in time => return to preview mode");
    App_Rec_State.pending_full_press = 0;
  }
  if (App_Rec_State.pending_full_press == 0) {
    app_dbg_printf(APP_DBG_INFO, "shutter1 release => return to preview mode");
    app_pipe_rec_apply_flags(0);
    GUI_Hide(GUI_OBJ_FOCUS_FRAME);
    aclr(APP_FLAG_SHUTTER1);
  }
  app_timer_unregister(4, App_Rec_Timer_Shutter1_Release_Delay);
}

void App_Rec_Timer_PreRecord_Blink(int eid) {
  if (eid == 2) {
    App_Rec_State.prerecord_blink = 0;
    HXC_GUI_Preview_PreRecord(1);
    return;
  }
  const uint32_t n = ++App_Rec_State.prerecord_blink;
  HXC_GUI_Preview_PreRecord((n & 1u) != 0 ? 0 : 1);
  if (n >= 4) {
    App_Rec_State.prerecord_blink = 0;
    app_timer_unregister(3, App_Rec_Timer_PreRecord_Blink);
  }
}

void App_Rec_On_Mode_FLock(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Mode_FLock()");
  // The flash's focus position only when the light is low: otherwise the
  // focus the search found is the photo's. The focus then holds (zoom
  // tracking alone) until the preview comes back.
  HXC_Motor_Push_To_Flash_Pos_If_Dark();
  HXC_Set_FocusMode(2);
  GUI_Set_Bitmap(GUI_OBJ_FOCUS_FRAME, 0x2d);  // not among the resources
  GUI_Show(GUI_OBJ_FOCUS_FRAME);
  HXC_Audio_Play_File(2, 200);
  aset(APP_FLAG_FOCUS_LOCKED);
  if (App_Rec_State.pending_full_press != 0) {
    App_Rec_State.pending_full_press = 0;
    App_Rec_On_Button_Shutter2(0);
  }
}

void App_Rec_On_Mode_Capture_Complete(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Mode_Capture_Complete()");
  gclr(AFLAGS_CAPTURING);
  HXC_Audio_Play_File(3, 0);
}

void App_Rec_On_Button_Shutter2(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Shutter2(%d)", release);
  if (refused_selftimer()) return;
  if (refused_zooming()) return;
  if (gsSysStatus.record_state == 2) {
    app_dbg_printf(APP_DBG_INFO, "pre-record...");
    return;
  }
  if (gsSysStatus.rtc_failed != 0) {
    app_dbg_printf(APP_DBG_INFO, "rtc failed...");
    return;
  }
  if (release != 0) return;
  // Self-timer: the first full press after a half press starts the count.
  if (pref(pref_selftimer) == 0 && a(APP_FLAG_PHOTO)) {
    App_Rec_State.pending_full_press = 1;
    gn_AppFunc_SelftimerCounter = 1;
    app_timer_register(4, App_Func_Timer_Selftimer);
    GUI_Hide(GUI_OBJ_FOCUS_FRAME);
    return;
  }
  if (gsSysStatus.battery_level == 0) {
    App_Func_SmileDetect_Finish();
    GUI_Hide(GUI_OBJ_FOCUS_FRAME);
    warn_battery_low();
    app_pipe_rec_apply_flags(0);
    return;
  }
  if (rec().child != 0) {
    app_dbg_printf(APP_DBG_INFO, "App_Rec.child != 0");
    App_Change_Mode(APP_REC);
    return;
  }
  if (!g(AFLAGS_READY)) {
    app_dbg_printf(APP_DBG_INFO, "!APP_CHECKFLAGS(App_Rec.gflags, AFLAGS_READY)");
    return;
  }
  const int status = app_card_check_format(1);
  if (status == APP_CARD_WRITE_PROTECTED) {
    app_dbg_printf(APP_DBG_INFO, "Card Lock!!");
    App_Func_SmileDetect_Finish();
    HXC_Audio_Play_File(4, 0);
    warn_card(APP_STR_CARD_LOCKED);
    app_pipe_rec_apply_flags(0);
    return;
  }
  const int free_count = HXC_Storage_Get_Free_Still();
  const bool movie = recording() && a(APP_FLAG_VIDEO);
  if (status == APP_CARD_NO_SPACE || (status == 0 && free_count <= 0)) {
    app_dbg_printf(APP_DBG_INFO, "card_status(%d) == APP_NOT_ENOUGH_SPACE or card(%d) full", status, free_count);
    if (movie) {
      app_dbg_printf(APP_DBG_INFO, "but in PIV, check again!");
      App_Func_Piv();
    } else {
      App_Func_SmileDetect_Finish();
      HXC_Audio_Play_File(4, 0);
      warn_card(APP_STR_MEMORY_FULL);
      app_pipe_rec_apply_flags(0);
    }
    return;
  }
  if (status != 0) {
    app_dbg_printf(APP_DBG_INFO, "card_status == %d, free_count = %d", status, free_count);
    App_Func_SmileDetect_Finish();
    return;
  }
  if (!a(APP_FLAG_SHUTTER1)) {
    app_dbg_printf(APP_DBG_INFO, "shutter1 not ready");
    if (g(AFLAGS_ACTIVE)) {
      App_Func_Piv();
      return;
    }
    app_dbg_printf(APP_DBG_INFO, "no two-shuuter mode");
    // The normal two-stage sequence: half press, full press, releases.
    App_Rec_State.straight_through = 1;
    for (uint32_t w : {HMSG_KEY_DOWN + HXC_KEY_SHUT1, HMSG_KEY_DOWN + HXC_KEY_SHUT2, HMSG_KEY_UP + HXC_KEY_SHUT1,
                       HMSG_KEY_UP + HXC_KEY_SHUT2})
      app_msg_send(w);
    return;
  }
  app_dbg_printf(APP_DBG_INFO, "Do Shutter2");
  if (!a(APP_FLAG_FOCUS_LOCKED)) {
    app_dbg_printf(APP_DBG_INFO, "focus not lock");
    App_Rec_State.pending_full_press = 1;
    return;
  }
  if (pref(pref_face_smile) == 1 && !a(APP_FLAG_FACE_SUSPENDED)) {
    aset(APP_FLAG_FACE_SUSPENDED);
    FS_Disable();
  }
  app_makernote_write_capture();
  app_dbg_printf(APP_DBG_INFO, "!Capture!");
  App_Func_Set_Photo_Quality();
  app_rec_set_still_mode(1);
  // The date stamp burnt into the photograph.
  const app_sys_status_t& st = gsSysStatus;
  const bool date = pref(pref_date_print) != 0;
  if (date || st.stamp_text_on != 0 || st.stamp_bitmap_on != 0) app_gblend_config_photo();
  if (date) app_stamp_date_time(APP_STAMP_PHOTO);
  app_pipe_rec_capture(0x10000);
  gset(AFLAGS_CAPTURING);
  aset(APP_FLAG_MUXER_BUSY);
  aclr(APP_FLAG_SHUTTER1);
  gsSysStatus.last_rec_type = 1;
}

void App_Rec_On_Button_Pause(int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Button_Pause(%d)", release);
  if (release != 0 || !recording() || !a(APP_FLAG_VIDEO)) return;
  if (pref(pref_time_lapse) != 0) {
    app_dbg_printf(APP_DBG_INFO, "Time lapse doesn't support pause/resume.");
    return;
  }
  if (pref(pref_video_res) >= 17) {
    app_dbg_printf(APP_DBG_INFO, "high frame mode doesn't support pause/resume.");
    return;
  }
  if (a(APP_FLAG_PAUSED)) {
    resume_recording();
  } else if (App_Rec_State.rec_seconds >= kMinSeconds) {
    app_dbg_printf(APP_DBG_INFO, "pause...");
    aset(APP_FLAG_PAUSED);
    HXC_GUI_Recording_Pause(1);
    app_video_pause(&App_Rec_State.pause_ms);
  }
}

void App_Rec_Timer_Recording(int eid) {
  if (eid == 2) {
    // The movie's length, for what it takes on the card.
    hxc_storage_movie_seconds(App_Rec_State.rec_seconds);
    HXC_Led_SetSelf(1);
    App_Rec_State.rec_seconds = 0;
    return;
  }
  if (!g(AFLAGS_ACTIVE) || !a(APP_FLAG_VIDEO)) return;
  // The date stamp follows the clock, and the stamp overlays that are on
  // are drawn again.
  app_stamp_date_time(APP_STAMP_MOVIE);
  if (gsSysStatus.stamp_text_on != 0) app_stamp_debug(APP_STAMP_MOVIE);
  if (gsSysStatus.stamp_bitmap_on != 0) app_stamp_logo();
  const bool prerecording = gsSysStatus.record_state == 2;
  const uint32_t secs = App_Rec_State.rec_seconds;
  if (pref(pref_video_res) >= 17) {
    app_dbg_printf(APP_DBG_INFO, "High Frame mode can not run lapse record");
  } else {
    const uint32_t lapse = pref(pref_time_lapse);
    const uint32_t every = lapse == 1 ? 1 : lapse == 2 ? 3 : lapse == 3 ? 5 : 0;
    if (every != 0) {
      if (secs % every == 0) {
        HXC_GUI_String_VideoTime(0x5f, secs);
        app_video_lapse_capture();
      }
    } else if (!prerecording) {
      HXC_GUI_String_VideoTime(0x5f, secs);
    }
  }
  if (!a(APP_FLAG_PAUSED)) ++App_Rec_State.rec_seconds;
  if (!prerecording) {
    HXC_GUI_Recording_Blink(0);
    if (rec_sound_suppress == 0) HXC_Led_SetSelf(HXC_Led_State()->self == 0 ? 1u : 0u);
  }
  if (gsSysStatus.battery_level == 0) {
    app_dbg_printf(APP_DBG_INFO, "auto stop record at battery low");
    // The detector would start a new recording; a moving zoom would refuse
    // the stop's own press.
    HXC_MDetect_Disable();
    HXC_OZoom_Stop();
    App_Rec_On_Button_Record(0);
  }
}

void App_Rec_Timer_ProcessingBar(int eid) {
  if (eid == 2) return;
  if (rec().child == 0) HXC_GUI_ProcessingBar(1, 0);
}

void App_Rec_Timer_VGA_EIS_Hack(int eid) {
  if (eid == 2) return;
  if (a(APP_FLAG_EIS_RESTORE)) {
    app_dbg_printf(APP_DBG_INFO, "hack : VGA+EIS+Recording => EIS on");
    aclr(APP_FLAG_EIS_RESTORE);
    QMV_img_algo_cmd(MW_IA_EIS_CMD, 1, 0);
  }
  app_timer_unregister(1, App_Rec_Timer_VGA_EIS_Hack);
}

void App_Rec_Timer_PreviewReady(int eid) {
  if (eid == 2) {
    App_Rec_State.preview_ready_ticks = 0;
    return;
  }
  if (++App_Rec_State.preview_ready_ticks >= 3) {
    aset(APP_FLAG_PREVIEW_READY);
    app_timer_unregister(3, App_Rec_Timer_PreviewReady);
  }
}

}  // extern "C"
