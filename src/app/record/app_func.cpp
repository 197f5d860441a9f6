// The record application's capture and preview functions (see app_func.h).
#include "src/app/record/app_func.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/storage/app_storage.h"
#include "src/app/storage/app_card.h"

#include "src/app/record/app_hf.h"
#include "src/app/record/app_rec.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/record/app_video.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/hxc_sensor.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/hxc/app_img.h"
#include "src/app/screens/app_menu.h"
#include "src/app/record/app_stamp.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/image/hxc_face.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/record/hxc_mdetect.h"
#include "src/app/hxc/hxc_focus.h"
#include "src/app/input/touch.h"
#include "src/app/hxc/hxc_pcba.h"
#include "src/app/hxc/hxc_power.h"
#include "src/devices/lens.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"
#include "src/app/screens/app_menu_item.h"
#include "src/ui/gui_text.h"
#include "src/app/framework/app_msg.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/ui/gui_cmd.h"
#include "src/img/manager/app_img.h"

// Runs what happens around a recording on the preview: picture-in-video captures, the self-timer
// countdown, blinking card and battery warnings, the flash-charge poll, pre-record and time lapse.
// A request function checks whether the action is allowed, draws the first state and registers a
// timer; the handler then counts ticks in a static counter, changes icons or the lamp at chosen
// counts and unregisters itself. The handlers share one convention: event 2 means that the entry
// was removed and puts the counter back to zero or its start value, while other events are ticks.
// The stored preferences, gsSysStatus and the record screen's flags are the state shared between
// these steps.
int gn_AppFunc_SelftimerCounter = 0;
int prerecord_cancelling = 0;
uint32_t gbPivRunning = 0;

namespace {

// The sensor's still-table row of the photo resolution preference, five
// words {.., width, height, aspect code, ..}; nullptr without a table.
const uint32_t* photo_still_row() {
  const uint32_t row = HXC_Sensor_Get_Still_Index(hxc_pref_get(pref_photo_res));
  // A row starts at word row * 5, so row 2 has its width in word 11, its height in word 12 and its
  // aspect code in word 13. The row number is checked before the pointer is formed, and an index
  // outside the menu's choices gives nullptr just as a missing table does, so callers must test
  // the result.
  const uint32_t* t = app_sensor_still_query();
  return t != nullptr && row < HXC_STILL_MENU_CHOICES ? t + row * 5 : nullptr;
}

uint32_t g_piv_ticks = 0;
uint8_t g_first_preview_done = 0;
uint16_t g_macro_delay = 0;
uint32_t g_dlight_word = 0;  // the resolution switch's D-light word (nothing sets it)
uint32_t g_card_blinks = 0;
uint32_t g_battery_blinks = 0;
constexpr int kPivTimerClass = 4;

// The flash-charge timer: ticks left before it gives up (61 ticks of
// 500 ms), 1 while the flash charges, the blink phase of its icon.
constexpr int kFlashTicks = 60;
int g_flash_countdown = kFlashTicks;
int g_flash_charge = 0;
int g_flash_phase = 0;

// The record screen records a movie (active, capturing, video).
bool rec_screen_records_a_movie() {
  const app_record_t* r = app_record_get(APP_REC);
  // Comparing the masked value with the whole mask demands both bits; a plain non-zero test would
  // accept a screen that is active but not capturing.
  return r != nullptr && (r->gflags & (AFLAGS_ACTIVE | AFLAGS_CAPTURING)) == (AFLAGS_ACTIVE | AFLAGS_CAPTURING) &&
         (r->aflags & APP_FLAG_VIDEO) != 0;
}

// Stabiliser back on after a PIV that switched it off.
void piv_eis_restore() {
  app_record_t* r = app_record_get(APP_REC);
  // The flag makes the restore happen once. The PIV timer calls this at tick 6 and again on
  // removal: normally the second call finds the bit cleared, and if the timer is removed before
  // tick 6 the removal does the work.
  if ((r->aflags & APP_FLAG_PIV_EIS) == 0) return;
  r->aflags &= ~APP_FLAG_PIV_EIS;
  app_img_set_eis(1);
}
}  // namespace

extern "C" {

// Resets variables only. Timers that are still registered stay registered, and their handlers go
// on counting from the values set here.
void app_func_reset(void) {
  g_piv_ticks = 0;
  g_first_preview_done = 0;
  g_card_blinks = 0;
  g_battery_blinks = 0;
  g_flash_countdown = kFlashTicks;
  g_flash_charge = 0;
  g_flash_phase = 0;
  g_dlight_word = 0;
  gn_AppFunc_SelftimerCounter = 0;
  prerecord_cancelling = 0;
  gbPivRunning = 0;
}

void App_Func_Timer_BatteryLow(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Timer_BatteryLow(%d)", arg);
  if (arg == 2) {
    // Removed: the icon as the screen shows it (the record screen's and
    // the menu's rules), hidden elsewhere.
    g_battery_blinks = 0;
    const int cur = app_get_cur_index();
    if (cur == APP_REC || cur == APP_MENU) {
      HXC_GUI_Battery(1, 0, 0, 0);
    } else {
      HXC_GUI_Battery(0, 0, 0, 1);
    }
    return;
  }
  ++g_battery_blinks;
  // Even counts show the icon and odd ones hide it. The warning functions have already drawn it,
  // so ticks 1, 3 and 5 hide it and 2 and 4 show it: three appearances, ending on a hidden tick.
  // The removal branch then decides how the icon is left.
  HXC_GUI_Battery((g_battery_blinks & 1u) == 0 ? 1 : 0, 0, 0, 1);
  if (g_battery_blinks >= 5 && (g_battery_blinks & 1u) != 0) {
    g_battery_blinks = 0;
    app_timer_unregister(2, App_Func_Timer_BatteryLow);
  }
}

void App_Func_Timer_Flash(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Timer_Flash(%d)", arg);
  if (arg == 2) {
    // Removed (charge ended, or the record screen stopped it): the next
    // charge gets its whole time again.
    g_flash_countdown = kFlashTicks;
    g_flash_charge = 0;
    HXC_GUI_Preview_Flash(1);
    return;
  }
  // The count drops before it is tested, so tick 60 leaves 0 and still charges, and tick 61 leaves
  // -1 and ends the wait.
  --g_flash_countdown;
  const bool movie = rec_screen_records_a_movie();
  bool end = false;
  // A running movie ends the charge exactly as a ready flash does, whatever time is left.
  if (HXC_Flash_Is_Ready(20) == 1 || movie) {
    HXC_Flash_Charge(0);
    end = true;
  } else if (g_flash_countdown >= 0) {
    g_flash_charge = 1;
  } else {
    end = true;
  }
  if (end) {
    HXC_GUI_Preview_Flash(1);
    g_flash_charge = 0;
    app_timer_unregister(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash);
    g_flash_countdown = kFlashTicks;
  }
  // The icon blinks while the flash charges, steady otherwise and while a
  // movie records.
  if (movie && GET_CURR_APP() == app_record_get(APP_REC)) {
    HXC_GUI_Preview_Flash(1);
    return;
  }
  app_dbg_printf(APP_DBG_INFO, "charge(%d)", g_flash_charge);
  if (g_flash_charge == 0) {
    HXC_GUI_Preview_Flash(1);
    return;
  }
  // Draws the current phase and then flips it, so successive charging ticks pass 0, 1, 0, 1 to the
  // icon.
  HXC_GUI_Preview_Flash(g_flash_phase);
  g_flash_phase ^= 1;
}

void App_Func_Set_Photo_Quality(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Set_Photo_Quality()");
  app_rec_set_photo_quality(95);
}

void App_Func_Set_Photo_Config(int aspect) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Set_Photo_Config(%d)", aspect);
  const uint32_t* still = photo_still_row();
  uint32_t code = static_cast<uint32_t>(aspect);
  // An explicit aspect wins; only 0 falls back to the still table. Without a table the code stays
  // 0 and the height below remains 720.
  if (code == 0 && still != nullptr) code = still[3];
  gsSysStatus.thumb_width = 160;
  gsSysStatus.thumb_height = 120;
  uint16_t h = 720;  // 4:3 and any other shape
  // The code holds the ratio in its two bytes, and the height follows from the fixed width of 960:
  // 0x302 is 3:2, 960 * 2 / 3 = 640, and 0x1009 is 16:9, 960 * 9 / 16 = 540.
  if (code == 0x302) h = 640;
  if (code == 0x1009) h = 540;
  gsSysStatus.screennail_width = 960;
  gsSysStatus.screennail_height = h;
  app_rec_set_screennail(1, 960, h);
  // Post-processing gets the row of the photo preference even when the caller passed another
  // aspect; the argument affects the screennail height alone.
  if (still != nullptr) app_rec_register_postproc(still);
}

int App_Func_Set_PreRecord(int on) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Set_PreRecord(%d)", on);
  if (on == 1) {
    if (hxc_pref_get(pref_prerecord) != 1) return 0;
    app_timer_register(1, App_Rec_Timer_Recording);
    HXC_Vin_Set_PreRecord(1);
    return 1;
  }
  // Only record state 2 can be cancelled. In any other state the call changes nothing and returns
  // 0, so it may be made without checking first.
  if (gsSysStatus.record_state != 2) return 0;
  // The class 1 recording timer has two possible handlers, and the entry is removed by handler, so
  // the one matching the resolution must be named: the high-frame-rate one when the preference
  // equals the slow-motion resolution.
  if (HXC_Sensor_Get_Slow_Motion_Resolution() == hxc_pref_get(pref_video_res)) {
    app_timer_unregister(1, App_HF_Timer_Recording);
  } else {
    app_timer_unregister(1, App_Rec_Timer_Recording);
  }
  HXC_Vin_Set_PreRecord(0);
  // The mark is still set on return: a result of 1 here means that the cancel has begun, not that
  // it has finished.
  prerecord_cancelling = 1;
  return 1;
}

void App_Func_Lapse_Start(void) {
  const uint32_t lapse = hxc_pref_get(pref_time_lapse);
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Lapse_Start(lapse=%d)", static_cast<int>(lapse));
  if (lapse != 0) {
    gsSysStatus.lapse_active = 1;
    app_video_set_lapse(1);
  } else {
    // Written even when time lapse is off, so that a setting left from an earlier recording cannot
    // carry over into this one.
    app_video_set_lapse(0);
  }
  if (app_get_cur_index() == APP_REC) app_timer_register(1, App_Rec_Timer_Recording);
}

void App_Func_Lapse_Stop(void) {
  const uint32_t lapse = hxc_pref_get(pref_time_lapse);
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Lapse_Stop(lapse=%d)", static_cast<int>(lapse));
  // The preference is read afresh, so it must still hold its non-zero value when the lapse is
  // stopped; with 0 neither lapse_active nor the video setting is touched.
  if (lapse == 0) return;
  gsSysStatus.lapse_active = 0;
  app_video_set_lapse(0);
}

void App_Func_Reset_Selftimer(void) { gn_AppFunc_SelftimerCounter = 0; }

int App_Func_MemoryFull_VGA_Hack(int mode) {
  if (hxc_pref_get(pref_video_res) != 14) return 0;
  app_dbg_printf(APP_DBG_FUNC, "App_Func_MemoryFull_VGA_Hack(%d)", mode);
  // Ending smile detection belongs here too (mode 1); face and smile
  // detection are not in this firmware yet.
  const int status = app_card_check_format(1);
  // The lock is tested before the free count, so a locked card that is also full is reported as
  // locked.
  if (status == APP_CARD_WRITE_PROTECTED) {
    app_dbg_printf(APP_DBG_ERR, "Card Lock!!");
    if (mode == 1) {
      HXC_Audio_Play_File(4, 0);
      App_Func_Warn_Card(0x8e);
    }
    return -1;
  }
  const int free_count = HXC_Storage_Get_Free_Still();
  if (status == 0 && free_count > 0) return 0;
  // Either sign is enough: a status of 0 with a free count of 0 is treated as full too.
  if (status == APP_CARD_NO_SPACE || free_count <= 0) {
    app_dbg_printf(APP_DBG_INFO, "card_status(%d) == APP_NOT_ENOUGH_SPACE or card(%d) full", status, free_count);
    if (mode == 1) {
      HXC_Audio_Play_File(4, 0);
      App_Func_Warn_Card(0x8f);
    }
    return -1;
  }
  // Reached with room on the card but some other non-zero status. The photo is refused with a log
  // line alone, without sound or warning even in mode 1.
  app_dbg_printf(APP_DBG_INFO, "card_status == %d, free_count = %d", status, free_count);
  return -1;
}

void App_Func_Set_Info_Status(int n) {
  // Clamps to 0..2, so -1 becomes 0 and 5 becomes 2. The clamped value, not n, is stored, drawn
  // and compared below.
  const uint32_t mode = n > 2 ? 2u : static_cast<uint32_t>(n < 0 ? 0 : n);
  hxc_pref_set(pref_info, mode);
  App_Rec_OSD_Preview(static_cast<int>(mode));
  app_record_t* cur = GET_CURR_APP();
  if (mode == 2 && app_get_cur_index() == APP_MENU && cur != nullptr && cur->change_mode != nullptr) {
    // The menu's drawing is cleaned up while the menu is still the current screen; after
    // change_mode the record screen takes over.
    App_Menu_Gui_Clean();
    cur->change_mode(APP_REC);
  }
}

void App_Func_Warn_Card(uint32_t string_id) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Warn_Card(%d)", static_cast<int>(string_id));
  // The focus frame and self-timer icon make way for the text. App_Func_Timer_CardWarning brings
  // them back when the blinking ends.
  GUI_Hide(GUI_OBJ_FOCUS_FRAME);
  HXC_GUI_Preview_SelfTimer(0);
  app_timer_register(2, App_Func_Timer_CardWarning);
  // The string is set before the line is shown, so the previous warning's text does not appear
  // first.
  GUI_Set_String(GUI_OBJ_WARNING_LINE, string_id);
  GUI_Show(GUI_OBJ_WARNING_LINE);
}

void App_Func_Warn_Text(const char* text) {
  GUI_Set_Text(GUI_SLOT_WARNING, text);
  // The text slot's number is passed where a string id is expected, so custom text uses the same
  // blinking path as the table's strings.
  App_Func_Warn_Card(GUI_SLOT_WARNING);
}

void App_Func_Timer_CardWarning(int eid) {
  if (eid == 2) {
    g_card_blinks = 0;
    GUI_Hide(GUI_OBJ_WARNING_LINE);
    return;
  }
  const uint32_t n = ++g_card_blinks;
  const app_record_t* cur = GET_CURR_APP();
  // While a child screen is open the count goes on but nothing is drawn over it.
  if (cur != nullptr && cur->child != 0) return;
  if ((n & 1u) == 0) {
    GUI_Show(GUI_OBJ_WARNING_LINE);
    return;
  }
  GUI_Hide(GUI_OBJ_WARNING_LINE);
  // The test is "below 5" and not "equal to 5" because ticks may pass unseen under a child screen.
  // Normally ticks 1, 3 and 5 hide the line and 5 ends it; if a child closes after tick 7, tick 8
  // shows the line and tick 9 hides it and ends the warning.
  if (n < 5) return;
  g_card_blinks = 0;
  app_timer_unregister(2, App_Func_Timer_CardWarning);
  HXC_GUI_Preview_SelfTimer(1);
  const app_record_t* rec = app_record_get(APP_REC);
  // The frame returns only if the half press is still marked and the record screen is current,
  // since either may have changed during the blinking.
  if (app_get_cur_index() == APP_REC && (rec->aflags & APP_FLAG_SHUTTER1) != 0) GUI_Show(GUI_OBJ_FOCUS_FRAME);
}

void App_Func_Timer_Selftimer(int eid) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Timer_Selftimer(%d), gn_AppFunc_SelftimerCounter=%d", eid,
                 gn_AppFunc_SelftimerCounter);
  if (eid == 2) {
    gn_AppFunc_SelftimerCounter = 0;
    return;
  }
  const int n = ++gn_AppFunc_SelftimerCounter;
  // Lamp and icon work in opposition: the icon is given 0 while the lamp is lit and 1 while it is
  // dark.
  auto lamp = [](bool on) {
    HXC_Led_SetSelf(on ? 1u : 0u);
    HXC_GUI_Preview_SelfTimer(on ? 0 : 1);
  };
  if (n <= 50) {
    // Multiples of 10 are also multiples of 5, so the longer period must be tested first: tick 5
    // is off, 10 on, 15 off, up to 50 on. The next stage does the same with 6 and 3: 51 off, 54
    // on, 57 off.
    if (n % 10 == 0) {
      lamp(true);
    } else if (n % 5 == 0) {
      lamp(false);
    }
  } else if (n <= 80) {
    if (n % 6 == 0) {
      lamp(true);
    } else if (n % 3 == 0) {
      lamp(false);
    }
  } else if (n <= 100) {
    lamp(n % 2 == 0);
  } else {
    app_timer_unregister(4, App_Func_Timer_Selftimer);
    hxc_pref_set(pref_selftimer, 1);
    // The count is cleared before the key is posted, because a value above 0 means that a
    // countdown is running and the full press must not find one.
    gn_AppFunc_SelftimerCounter = 0;
    app_msg_send(HMSG_KEY_DOWN + HXC_KEY_SHUT2);
  }
}

uint32_t App_Func_Piv_Ticks(void) { return g_piv_ticks; }

int App_Func_Piv_Check(void) {
  int r = 0;
  APP_DZOOM_STATUS dz{};
  app_vin_get_dzoom_status(&dz);
  const uint32_t mode = hxc_pref_get(pref_video_res);
  // Compared as a signed 16-bit value: 486 still passes and 487 is refused. The checks form a
  // chain, so when several apply the first one gives the result.
  if (static_cast<int16_t>(dz.step) > 486) {
    app_dbg_printf(APP_DBG_INFO, "d-zoom exceed 10x....");
    r = -1;
  } else if (mode >= 17) {
    app_dbg_printf(APP_DBG_INFO, "high fram mode....");
    r = -2;
  } else if (mode == 3 && hxc_pref_get(pref_dual_stream) == 1 && gsSysStatus.dual_stream_ok == 1) {
    app_dbg_printf(APP_DBG_INFO, "1080p-dual mode....");
    r = -3;
  }
  app_dbg_printf(APP_DBG_INFO, "App_Func_Piv_Check() = %d", r);
  return r;
}

void App_Func_Piv(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Piv()");
  if (gbPivRunning == 1) {
    app_dbg_printf(APP_DBG_INFO, "gbPivRunning...");
    return;
  }
  app_record_t* rec = app_record_get(APP_REC);
  const app_record_t* cur = GET_CURR_APP();
  if (cur != rec || (rec->gflags & (AFLAGS_ACTIVE | AFLAGS_CAPTURING)) != (AFLAGS_ACTIVE | AFLAGS_CAPTURING) ||
      (rec->aflags & APP_FLAG_VIDEO) == 0 || hxc_pref_get(pref_time_lapse) != 0)
    return;
  if (hxc_pref_get(pref_date_print) != 0 && hxc_pref_get(pref_dual_stream) == 1 && gsSysStatus.dual_stream_ok == 1) {
    app_dbg_printf(APP_DBG_INFO, "PIV is forbidden when dual-streams and stamp are functioning at the same time");
    return;
  }
  if ((rec->aflags & APP_FLAG_PAUSED) != 0) {
    app_dbg_printf(APP_DBG_INFO, "Pausing....");
    return;
  }
  // Every refusal, from here up and down to the busy check, comes before the first change of
  // state, so an early return leaves nothing to undo.
  if (App_Func_Piv_Check() != 0) return;
  if (app_video_get_piv_state() != 1) return;
  app_dbg_printf(APP_DBG_INFO, "app_video_get_piv_state() == 1");
  if (app_video_check_piv_busy() != 0) {
    app_dbg_printf(APP_DBG_INFO, "app_video_check_piv_busy() != 0");
    return;
  }
  app_dbg_printf(APP_DBG_INFO, "app_video_check_piv_busy() == 0");
  if (hxc_pref_get(pref_video_res) == 8 && hxc_pref_get(pref_eis) == 0) {
    // Marks that the stabiliser was switched off by this capture; without the bit piv_eis_restore
    // would leave it off.
    rec->aflags |= APP_FLAG_PIV_EIS;
    app_img_set_eis(0);
  }
  // Set before the timer and the capture start, and cleared by the timer's removal event. It
  // therefore covers the whole icon sequence, and a further press is ignored for about 10 ticks of
  // 100 ms, one second.
  gbPivRunning = 1;
  app_timer_register(kPivTimerClass, App_Func_Timer_Piv);
  // A zoom in progress is stopped and the date stamp prepared before the capture command goes out.
  app_vin_stop_dzoom();
  app_stamp_date_time(9);
  app_video_piv_capture();
}

void App_Func_Piv_Timer(int eid) {
  if (eid == 2) {
    gbPivRunning = 0;
    g_piv_ticks = 0;
    HXC_GUI_Preview_Piv(0, 0x56);
    piv_eis_restore();
    return;
  }
  ++g_piv_ticks;
  switch (g_piv_ticks) {
    case 2: HXC_GUI_Preview_Piv(1, 0x56); break;
    case 4: HXC_GUI_Preview_Piv(1, 0x57); break;
    case 6:
      HXC_GUI_Preview_Piv(1, 0x58);
      piv_eis_restore();
      break;
    // Removing the timer is what finishes the sequence: the event 2 branch hides the icon and
    // clears gbPivRunning, so that the next capture is possible.
    case 10: app_timer_unregister(kPivTimerClass, App_Func_Piv_Timer); break;
    default: break;
  }
}

void App_Func_First_Preview(void) {
  // Later returns to preview stop here, so touches are not held off again and the lens curve is
  // not reset again.
  if (g_first_preview_done != 0) return;
  app_dbg_printf(APP_DBG_FUNC, "App_Func_First_Preview()");
  app_set_capture_mode();
  if (gsSysStatus.lens_curve_reset != 0) HXC_PCBA_CaliLens_Reset_Default_Curve();
  // Touches are held off for the first 2 s of preview; the class-5 timer's
  // first tick turns them on again.
  HXC_Touch_Enable(0);
  app_timer_register(5, App_Rec_Timer_EnableTouch);
  HXC_Set_Codec_Param(4, -10);
  g_first_preview_done = 1;
}

void App_Func_Get_Photo_Resolution(uint32_t* width, uint32_t* height) {
  uint32_t w = 0, h = 0;
  if (const uint32_t* still = photo_still_row()) {
    w = still[1];
    h = still[2];
  }
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Get_Photo_Resolution(width=%d, height=%d)", static_cast<int>(w),
                 static_cast<int>(h));
  // Either pointer may be null when the caller wants one dimension only. Without a table row both
  // results are 0.
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
}

void App_Func_Set_Capture_Mode(void) {
  uint32_t w = 0, h = 0;
  App_Func_Get_Photo_Resolution(&w, &h);
  LENS_INFO li{};
  lens_get_info(&li);
  // The three parts occupy separate bits, so the sum acts as an OR: a width of 4000 with
  // capability bit 0x4 set gives 0x10011, and without that bit 0x10001. A width of 0, from a
  // missing table, also gets the 0x10000 part.
  const uint32_t mode = (w < 65536u ? 0x10000u : 0u) + ((li.capability & 0x4u) != 0 ? 0x10u : 0u) + 1u;
  // The recorder and the image algorithms receive the same word; change how it is built in one
  // place so that they stay in agreement.
  QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, 0, mode);
  if (QMV_img_algo_cmd(MW_IA_SET_CAPTURE_WORD, mode, 0) < 0) app_dbg_printf(APP_DBG_ERR, "QMV_img_algo_cmd() failed");
}

void App_Func_Warn_BatteryLow(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Warn_BatteryLow()");
  HXC_Audio_Play_File(4, 0);
  app_timer_register(2, App_Func_Timer_BatteryLow);
  HXC_GUI_Battery(1, 1, 0x3f, 1);
}

void App_Func_Warn_Adaptor(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Warn_Adaptor()");
  HXC_Audio_Play_File(4, 0);
  // Shares the low-battery handler, so both warnings blink alike and differ only in the bitmap
  // drawn first.
  app_timer_register(2, App_Func_Timer_BatteryLow);
  HXC_GUI_Battery(1, 1, 0x45, 1);
}

void App_Func_Timer_MacroDelay(int eid) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Timer_MacroDelay(%d)", eid);
  if (eid == 2) {
    g_macro_delay = 0;
    return;
  }
  g_macro_delay = 0;
  app_timer_unregister(2, App_Func_Timer_MacroDelay);
  // The switch is read at the tick and not when the delay began, so the key sent reflects the
  // position it has settled in.
  app_msg_send(HXC_GPIO_Get_Status(21) != 0 ? HMSG_KEY_UP + HXC_KEY_MACRO_DELAY : HMSG_KEY_DOWN + HXC_KEY_MACRO_DELAY);
}

void App_Func_Switch_SelfTimer(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Switch_SelfTimer()");
  const uint32_t old = hxc_pref_get(pref_selftimer);
  // 0 becomes 1 and 1 becomes 0. The test above 1 is needed because the subtraction is unsigned:
  // for 2 it would wrap to 0xffffffff.
  const uint32_t now = old > 1 ? 0u : 1u - old;
  hxc_pref_set(pref_selftimer, now);
  if (now == 0) {
    app_timer_unregister(2, App_Func_Timer_CardWarning);
  } else {
    app_timer_unregister(4, App_Func_Timer_Selftimer);
    gn_AppFunc_SelftimerCounter = 0;
    HXC_Led_SetSelf(1);
  }
  HXC_GUI_Preview_SelfTimer(1);
}

void App_Func_Switch_Resolution(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Switch_Resolution()");
  const uint32_t cur = HXC_Sensor_Get_Video_Resolution(0);
  // The comparison and the limit are joined before the choice is made, so any current resolution
  // of 7 or more selects option 1 even when it differs from the preference.
  MENU_Exec(&menu_video_res, cur == hxc_pref_get(pref_video_res) || cur >= 7 ? 1 : 0);
  if (g_dlight_word != 0) HXC_IP_Set_DLight(1);
  App_Rec_OSD_Preview(static_cast<int>(hxc_pref_get(pref_info)));
}

void App_Func_Stamp(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Stamp()");
  const app_sys_status_t& s = gsSysStatus;
  // One blend set-up serves all three overlays, so any of them triggers it, and it comes before
  // the stamps are rendered.
  if (hxc_pref_get(pref_date_print) != 0 || s.stamp_text_on != 0 || s.stamp_bitmap_on != 0) app_gblend_config_video();
  app_stamp_date_time(APP_STAMP_MOVIE);
  if (s.stamp_text_on != 0) app_stamp_debug(APP_STAMP_MOVIE);
  if (s.stamp_bitmap_on != 0) app_stamp_logo();
}

void App_Func_Check_MDetect_Disable(uint32_t msg) {
  // The low 11 bits carry the key and the rest the message kind, so key releases and other
  // messages leave here and only presses can stop the detector.
  if ((msg & 0xfffff800u) != HMSG_KEY_DOWN) return;
  const uint32_t key = msg & 0x7ffu;
  if (key == HXC_KEY_RECORD) {
    // The detector's own record press keeps it running.
    if (HXC_MDetect_Take_Start_Mark() == 1) return;
    HXC_MDetect_Disable();
    return;
  }
  // The ranges rely on the numeric order of the key codes; a code added or moved inside one of
  // them changes which keys stop motion detection.
  if ((key >= HXC_KEY_IR_RETURN && key <= HXC_KEY_ENTER) || key == HXC_KEY_SHUT1 || key == HXC_KEY_SHUT2 ||
      (key >= HXC_KEY_RECPLAY && key <= HXC_KEY_PAUSE))
    HXC_MDetect_Disable();
}

void App_Func_SmileDetect_Finish(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_SmileDetect_Finish()");
  // Clears one bit and keeps the others, such as APP_FLAG_PIV_EIS, which piv_eis_restore may still
  // need.
  app_record_get(APP_REC)->aflags &= ~APP_FLAG_SMILE_SUSPENDED;
  FS_Disable();
  MENU_Exec(&menu_smile_detect, 1);
}

}  // extern "C"
