// The record application's capture and preview functions (see app_func.h).
#include "src/app/app_func.h"

#include "src/app/app_hf.h"
#include "src/app/app_rec.h"
#include "src/app/app_rec_select.h"
#include "src/app/app_record.h"
#include "src/app/app_sensor.h"
#include "src/app/app_timer.h"
#include "src/app/app_video.h"
#include "src/app/hxc_flash.h"
#include "src/app/hxc_pref.h"
#include "src/app/hxc_sensor.h"
#include "src/base/app_log.h"

int gn_AppFunc_SelftimerCounter = 0;
int prerecord_cancelling = 0;
uint32_t gbPivRunning = 0;

extern "C" {

void app_func_reset(void) {
  gn_AppFunc_SelftimerCounter = 0;
  prerecord_cancelling = 0;
  gbPivRunning = 0;
}

int App_Func_Enter_Preview_Mode(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Enter_Preview_Mode()");
  App_Change_Mode(APP_REC);
  return 0;
}

void App_Func_Timer_BatteryLow(int arg) { app_dbg_printf(APP_DBG_FUNC, "App_Func_Timer_BatteryLow(%d)", arg); }

void App_Func_Timer_Flash(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Timer_Flash(%d)", arg);
  // With argument 2 the flash is not polled, and the timer stays registered for the next call.
  if (arg == 2) return;
  if (HXC_Flash_Is_Ready(0) == 1) app_timer_unregister(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash);
}

void App_Func_Set_Photo_Quality(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Set_Photo_Quality()");
  app_rec_set_photo_quality(95);
}

void App_Func_Set_Photo_Config(int aspect) { app_dbg_printf(APP_DBG_FUNC, "App_Func_Set_Photo_Config(%d)", aspect); }

// Returns 1 when the pre-record state was switched and 0 when nothing was done. Any value of on
// other than 1 takes the switch-off path.
int App_Func_Set_PreRecord(int on) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Set_PreRecord(%d)", on);
  if (on == 1) {
    if (hxc_pref_get(PREF_PRE_RECORD) != 1) return 0;
    app_timer_register(1, App_Rec_Timer_Recording);
    HXC_Vin_Set_PreRecord(1);
    return 1;
  }
  // State 2 is what app_pipe_rec_prerecord writes, so switching off does nothing unless
  // pre-recording is the current state.
  if (gsSysStatus.record_state != 2) return 0;
  // The timer is removed by class and handler, so the handler has to match the kind of recording:
  // App_HF_Timer_Recording at the slow-motion resolution, App_Rec_Timer_Recording at the others.
  if (HXC_Sensor_Get_Slow_Motion_Resolution() == hxc_pref_get(PREF_VIDEO_RESOLUTION)) {
    app_timer_unregister(1, App_HF_Timer_Recording);
  } else {
    app_timer_unregister(1, App_Rec_Timer_Recording);
  }
  HXC_Vin_Set_PreRecord(0);
  // Marks the cancellation for other code; app_func_reset puts it back to 0.
  prerecord_cancelling = 1;
  return 1;
}

void App_Func_Lapse_Start(void) {
  const uint32_t lapse = hxc_pref_get(PREF_TIME_LAPSE);
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Lapse_Start(lapse=%d)", static_cast<int>(lapse));
  if (lapse != 0) {
    gsSysStatus.lapse_active = 1;
    app_video_set_lapse(1);
  } else {
    app_video_set_lapse(0);
  }
  // Registered with or without a time lapse, since normal recording needs the timer too, but only
  // while the record application is the current one.
  if (app_get_cur_index() == APP_REC) app_timer_register(1, App_Rec_Timer_Recording);
}

void App_Func_Lapse_Stop(void) {
  const uint32_t lapse = hxc_pref_get(PREF_TIME_LAPSE);
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Lapse_Stop(lapse=%d)", static_cast<int>(lapse));
  // The preference is read afresh here, so with a value of 0 neither lapse_active nor the video
  // side is touched.
  if (lapse == 0) return;
  gsSysStatus.lapse_active = 0;
  app_video_set_lapse(0);
}

void App_Func_Reset_Selftimer(void) { gn_AppFunc_SelftimerCounter = 0; }

}  // extern "C"
