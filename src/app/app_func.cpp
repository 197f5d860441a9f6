// The record application's capture and preview functions (see app_func.h).
#include "src/app/app_func.h"

#include "src/app/app_record.h"
#include "src/app/app_timer.h"
#include "src/app/hxc_flash.h"
#include "src/base/app_log.h"

extern "C" {

int App_Func_Enter_Preview_Mode(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Enter_Preview_Mode()");
  App_Change_Mode(APP_REC);
  return 0;
}

void App_Func_Timer_BatteryLow(int arg) { app_dbg_printf(APP_DBG_FUNC, "App_Func_Timer_BatteryLow(%d)", arg); }

void App_Func_Timer_Flash(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Timer_Flash(%d)", arg);
  if (arg == 2) return;
  if (HXC_Flash_Is_Ready(0) == 1) app_timer_unregister(HXC_FLASH_TIMER_CLASS, App_Func_Timer_Flash);
}

}  // extern "C"
