// The record application's record (see app_rec.h).
#include "src/app/app_rec.h"

#include "src/app/app_record.h"
#include "src/base/app_log.h"

extern "C" {

int App_Rec_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_On_Message(%08X)", static_cast<unsigned>(msg));
  return 0;
}

int App_Rec_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Start()");
  app_record_t* r = app_record_get(APP_REC);
  r->gflags |= AFLAGS_INIT | AFLAGS_START | AFLAGS_READY;
  return 0;
}

int App_Rec_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Rec_Stop()");
  app_record_t* r = app_record_get(APP_REC);
  r->gflags &= ~(AFLAGS_START | AFLAGS_READY);
  return 0;
}

int App_Rec_Self_Timer_Count(void) { return 0; }

int app_video_unsaved_movie_recover(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_video_unsaved_movie_recover()");
  return 0;
}

}  // extern "C"
