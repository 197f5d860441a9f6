// The record application's capture and preview functions (see app_func.h).
#include "src/app/app_func.h"

#include "src/app/app_record.h"
#include "src/base/app_log.h"

extern "C" {

int App_Func_Enter_Preview_Mode(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Func_Enter_Preview_Mode()");
  App_Change_Mode(APP_REC);
  return 0;
}

}  // extern "C"
