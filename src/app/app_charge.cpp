// The charging application's record and the battery level (see app_charge.h).
#include "src/app/app_charge.h"

#include "src/app/app_record.h"
#include "src/app/hxc_led.h"
#include "src/app/hxc_power.h"
#include "src/base/app_log.h"

uint32_t bBatteryLowPowerOff;

extern "C" {

// Accepts a message only while AFLAGS_START is set, that is between App_Charge_Start and
// App_Charge_Stop; the message itself is just logged.
int App_Charge_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_On_Message(%08X)", static_cast<unsigned>(msg));
  if ((app_record_get(APP_CHARGE)->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "App_Charge handles message for other application!");
    return -1;
  }
  return 0;
}

int App_Charge_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Start()");
  app_record_t* r = app_record_get(APP_CHARGE);
  // Set before the branch, so the record already counts as started on both paths. AFLAGS_READY is
  // added by the charging path alone.
  r->gflags |= AFLAGS_INIT | AFLAGS_START;
  if (HXC_Check_DC_In() == 1) {
    App_Charge_Charging_Start();
  } else {
    App_Charge_Set_PowerOff();
  }
  return 0;
}

int App_Charge_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Stop()");
  // AFLAGS_INIT stays set: stopping ends the run but does not undo the initialisation, and a later
  // start simply sets both flags again.
  app_record_get(APP_CHARGE)->gflags &= ~(AFLAGS_START | AFLAGS_READY);
  return 0;
}

int App_Charge_Charging_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Charging_Start()");
  app_record_get(APP_CHARGE)->gflags |= AFLAGS_READY;
  HXC_Led_Set_Mode(4);
  return 0;
}

void App_Charge_Set_PowerOff(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Set_PowerOff()");
  HXC_Set_PowerOff();
}

uint32_t HXC_Battery_Get_Level(void) { return 0; }

void HXC_Battery_Icon_Show(int show) {
  (void)show;
  app_dbg_printf(APP_DBG_FUNC, "HXC_Battery_Icon_Show()");
}

}  // extern "C"
