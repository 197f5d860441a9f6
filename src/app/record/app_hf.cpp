// The record screen's high-frame-rate handler (see app_hf.h).
//
// The handler takes the record and zoom keys in every camera mode: were
// the photo camera mode to send them to the record screen's own handler,
// a slow-motion movie would start with sound, pause and time lapse, none
// of which the high frame rates support.
#include "src/app/record/app_hf.h"

#include "src/app/storage/app_card.h"
#include "src/app/record/app_func.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/record/app_rec.h"
#include "src/app/storage/app_storage.h"
#include "src/app/framework/app_timer.h"
#include "src/app/record/app_video.h"
#include "src/app/image/app_sensor.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/ui/gui_cmd.h"
#include "kernel.h"

namespace {

constexpr uint32_t kMinSeconds = 3;

bool gf(const app_record_t* r, uint32_t bit) { return (r->gflags & bit) != 0; }
bool af(const app_record_t* r, uint32_t bit) { return (r->aflags & bit) != 0; }

void warn_card(uint32_t string_id) { App_Func_Warn_Card(string_id); }

// The card and battery refusals of a start: true when refused.
bool refused(void) {
  if (gsSysStatus.card_wp != 0) {
    HXC_Audio_Play_File(4, 0);
    warn_card(0x8e);
    App_Func_Set_PreRecord(0);
    return true;
  }
  if (gsSysStatus.battery_level == 0) {
    HXC_GUI_String_Warning("Battery low");
    App_Func_Set_PreRecord(0);
    return true;
  }
  return false;
}

void full(void) {
  HXC_Audio_Play_File(4, 0);
  warn_card(0x8f);
  app_pipe_rec_apply_flags(0);
  App_Func_Set_PreRecord(0);
}

void apply_encoding(void) {
  HXC_Vin_Dual_Streams_Protection();
  app_set_video_bitrate();
  app_set_video_gop();
  app_select_bitstream_mode();
}

}  // namespace

extern "C" {

int App_HF_On_Message(app_record_t* rec, uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_HF_On_Message(curapp(%d), msg(%08X))", static_cast<int>(rec->id),
                 static_cast<unsigned>(msg));
  // The optical zoom's message filter is not there yet: a zoom bar that is
  // up takes nothing here.
  switch (msg) {
    case HMSG_KEY_DOWN + HXC_KEY_TELE:
    case HMSG_KEY_DOWN + HXC_KEY_WIDE: App_HF_Zoom(rec, msg); return 0;
    case HMSG_KEY_DOWN + HXC_KEY_RECORD: return App_HF_On_Record(rec, 0);
    case HMSG_KEY_UP + HXC_KEY_RECORD: return App_HF_On_Record(rec, 1);
    default: return 1;
  }
}

int App_HF_Zoom(app_record_t* rec, uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_HF_Zoom(curapp(%d), msg(%08X))", static_cast<int>(rec->id),
                 static_cast<unsigned>(msg));
  if (rec->child == 0 && !af(rec, APP_FLAG_ZOOM_OSD)) {
    rec->gflags |= AFLAGS_POPUP;
    rec->aflags |= APP_FLAG_ZOOM_OSD;
  }
  return 0;
}

int App_HF_On_Record(app_record_t* rec, int release) {
  app_dbg_printf(APP_DBG_FUNC, "App_HF_On_Record(curapp(%d), bPress(%d))", static_cast<int>(rec->id), release);
  if (prerecord_cancelling == 1) {
    app_dbg_printf(APP_DBG_INFO, "PreRecord canceling...");
    return 1;
  }
  if (af(rec, APP_FLAG_MUXER_BUSY)) {
    app_dbg_printf(APP_DBG_INFO, "APP_FLAG_MUXER_BUSY!!");
    return 1;
  }
  if (HXC_Zoom_IsOnZoom() != 0) {
    app_dbg_printf(APP_DBG_INFO, "Zoom...");
    return 1;
  }
  if (gn_AppFunc_SelftimerCounter > 0) {
    app_dbg_printf(APP_DBG_INFO, "Selftimer...(%d)", gn_AppFunc_SelftimerCounter);
    return 1;
  }
  if (release != 0) return 0;
  if (rec->child != 0) return 1;
  if (af(rec, APP_FLAG_PHOTO)) {
    app_dbg_printf(APP_DBG_INFO, "APP_FLAG_PHOTO");
    return 1;
  }
  app_rec_state_t& st = App_Rec_State;
  if (gf(rec, AFLAGS_ACTIVE) && gf(rec, AFLAGS_CAPTURING)) {
    if (af(rec, APP_FLAG_VIDEO) && !af(rec, APP_FLAG_POPUP_PBAR) && st.hf_seconds >= kMinSeconds) {
      if (af(rec, APP_FLAG_ZOOM_OSD)) HXC_GUI_Preview_Zoom(0, 0, 0);
      rec->gflags |= AFLAGS_POPUP;
      rec->aflags |= APP_FLAG_POPUP_PBAR;
      app_timer_unregister(1, App_HF_Timer_Recording);
      app_timer_register(4, App_Rec_Timer_ProcessingBar);
      HXC_GUI_ProcessingBar(1, 1);
      app_video_set_lapse(0);
      app_pipe_rec_apply_flags(0);
      App_Func_Set_PreRecord(0);
      if (gsSysStatus.dc_in != 1) HXC_GUI_Battery(1, 0, 0, 0);
    }
    return 0;
  }
  const bool prerecording = gsSysStatus.record_state == 2;
  if (hxc_pref_get(pref_prerecord) == 1 && gsSysStatus.record_state == 1) {
    app_dbg_printf(APP_DBG_INFO, "pre record try to start...");
    if (!gf(rec, AFLAGS_READY)) {
      app_dbg_printf(APP_DBG_INFO, "AFLAGS_READY");
      return 0;
    }
    if (refused()) return 0;
    const int status = app_card_check_format(2);
    const int free_len = HXC_Storage_Get_Free_Video();
    if (status == 0 && free_len >= static_cast<int>(kMinSeconds)) {
      apply_encoding();
      app_dbg_printf(APP_DBG_INFO, "set pre record time = %d", 3000);
      app_video_set_prerecord_time(3000);
      app_timer_register(1, App_HF_Timer_Recording);
      app_video_set_trickrecord_factor(1, 8);
      app_pipe_rec_prerecord(0);
      rec->gflags |= AFLAGS_ACTIVE;
      rec->aflags |= APP_FLAG_VIDEO;
    } else if (status == APP_CARD_NO_SPACE || status == 0) {
      full();
    } else {
      if (status == APP_CARD_RECORDER_BUSY)
        app_dbg_printf(APP_DBG_INFO,
                       "status=APP_NOT_ENOUGH_SPACE_P, free_length=%d, but no enough space for pre_record", free_len);
      else
        app_dbg_printf(APP_DBG_INFO, "status = %d, free_length = %d", status, free_len);
      app_pipe_rec_apply_flags(0);
      App_Func_Set_PreRecord(0);
    }
    return 0;
  }
  app_dbg_printf(APP_DBG_INFO, "record try to start...");
  if (!gf(rec, AFLAGS_READY)) {
    app_dbg_printf(APP_DBG_INFO, "AFLAGS_READY");
    return 0;
  }
  if (prerecording && st.hf_seconds < 2) {
    app_dbg_printf(APP_DBG_INFO, "pre_record 1s protect[2], curr=%d!!", static_cast<int>(st.hf_seconds));
    return 0;
  }
  if (refused()) return 0;
  const int status = app_card_check_format(1);
  const int free_len = HXC_Storage_Get_Free_Video();
  if (status == 0 && free_len >= static_cast<int>(kMinSeconds)) {
    app_video_set_lapse(0);
    if (!prerecording) apply_encoding();
    HXC_Audio_Play_File(5, 700);
    dly_tsk(100);
    st.hf_seconds = 0;
    if (prerecording) {
      const int t = app_video_get_prerecord_time(0);
      app_dbg_printf(APP_DBG_INFO, "app_video_get_prerecord_time() = %d", t);
      st.hf_seconds = t >= 3000 ? 3u : static_cast<uint32_t>(t < 0 ? 0 : (t + 500) / 1000);
    }
    app_timer_register(1, App_HF_Timer_Recording);
    app_video_set_trickrecord_factor(1, 8);
    app_dbg_printf(APP_DBG_INFO, "app_video_set_trickrecord_factor(1,8)");
    app_pipe_rec_start(0x200000u);
    App_Rec_OSD_Preview(3);
    HXC_GUI_Recording(1, st.hf_seconds);
    rec->gflags |= AFLAGS_ACTIVE | AFLAGS_CAPTURING;
    rec->aflags |= APP_FLAG_VIDEO;
    gsSysStatus.last_rec_type = 2;
  } else if (status == APP_CARD_NO_SPACE || status == 0) {
    full();
  } else {
    app_dbg_printf(APP_DBG_INFO, "status = %d, free_length = %d", status, free_len);
    app_pipe_rec_apply_flags(0);
    App_Func_Set_PreRecord(0);
  }
  return 0;
}

void App_HF_Timer_Recording(int eid) {
  app_dbg_printf(APP_DBG_FUNC, "App_HF_Timer_Recording(%d)", eid);
  app_rec_state_t& st = App_Rec_State;
  if (eid == 2) {
    st.hf_seconds = 0;
    return;
  }
  const app_record_t* cur = GET_CURR_APP();
  if (cur == nullptr || !gf(cur, AFLAGS_ACTIVE) || !af(cur, APP_FLAG_VIDEO)) return;
  ++st.hf_seconds;
  if (gsSysStatus.record_state != 2 && cur->child == 0) {
    HXC_GUI_String_VideoTime(0x5f, st.hf_seconds);
    HXC_GUI_Recording_Blink((st.hf_seconds & 1u) != 0 ? 1 : 0);
  }
}

}  // extern "C"
