// The tuning mode (see app_aaa.h).
#include "src/app/record/app_aaa.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_util.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/image/app_sensor.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/record/app_video.h"
#include "src/app/storage/app_card.h"
#include "src/base/app_log.h"
#include "src/base/byteorder.h"
#include "src/img/manager/app_img.h"
#include "src/mw/system/mw_monitor.h"
#include "src/mwcore/mw_registry.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"
#include "src/usb/usb_mw.h"

namespace {

constexpr uint32_t kRawStill = 0x1u;   // gflags: a raw still is being processed
constexpr uint32_t kSpecial = 0x1u;    // aflags: a special state was found at ready
constexpr uint32_t kTriggered = 0x2u;  // aflags: the raw-capture path was triggered
constexpr uint32_t kRecNotify = 0xba000001u;
constexpr uint32_t kTrigger = 0x20000u;
constexpr int kPipeState = APP_PIPE_REC_MOVIE;  // record pipe type 1, no players

// The 3A control record kept from the raw still to the restore: AE, AWB,
// AF and ADJ enables and the rest; at power-up only ADJ is on.
uint8_t g_saved_aaa[8] = {0, 0, 0, 1, 0, 0, 0, 0};

app_record_t* me() { return app_record_get(APP_AAA); }

int usb(uint32_t code) { return usb_mw_cmd(code, 0, 0); }

void raw_still(app_record_t* a) {
  app_img_get_aaa_ctrl(mw_arg_of(g_saved_aaa));
  uint8_t off[8];
  memcpy(off, g_saved_aaa, sizeof off);
  off[0] = off[1] = off[2] = off[3] = 0;
  app_img_set_aaa_ctrl(mw_arg_of(off));
  app_rec_set_raw_capture_buf(app_rec_ids.pipe);
  app_pipe_rec_trigger(kTrigger);
  a->gflags |= kRawStill;
  a->aflags |= kTriggered;
}

// The raw picture of the video frame (kind 0x20) or of the still frame
// (0x21), registered with its post-processing size first.
void raw_picture(bool still) {
  uint32_t reg[5] = {2, 1280, 720, 0x403, 60};
  uint8_t st[40] = {};
  app_vin_get_status(mw_arg_of(st));
  if (still) {
    reg[1] = load_le16(st + 16);
    reg[2] = load_le16(st + 18);
    reg[3] = 0x403;
    reg[4] = st[4];
    app_dbg_printf(APP_DBG_INFO, "still_w:%d still_h:%d", static_cast<int>(reg[1]), static_cast<int>(reg[2]));
  } else {
    reg[1] = load_le16(st + 12);
    reg[2] = load_le16(st + 14);
    reg[3] = load_le16(st + 8);
    reg[4] = st[2];
  }
  uint8_t rec[20];
  for (unsigned i = 0; i < 5; ++i) store_le32(rec + 4 * i, reg[i]);
  app_rec_register_postproc(rec);
  uint32_t req[8] = {still ? 0x21u : 0x20u, 0, 0, 0, 0x40000u, 0, 0, 0};
  (void)QMV_get_raw_picture(mw_arg_of(req));
}

}  // namespace

extern "C" {

void aaa_mode_reset(void) {
  static const uint8_t kPowerUp[8] = {0, 0, 0, 1, 0, 0, 0, 0};
  memcpy(g_saved_aaa, kPowerUp, sizeof g_saved_aaa);
}

int aaa_start(void) {
  app_dbg_printf(APP_DBG_FUNC, "aaa_start()");
  app_record_t* a = me();
  if (!(a->gflags & AFLAGS_INIT)) {
    a->gflags |= AFLAGS_INIT;
    if (app_rec_select_recorder() < 0) {
      app_dbg_printf(APP_DBG_ERR, "aaa_start: app_pipe_create_rec_pipe fail");
      return -1;
    }
  }
  if (!(a->gflags & AFLAGS_START)) {
    a->gflags |= AFLAGS_START;
    app_pipe_stop();
    app_disp_notify_mode_change(1);
    app_vin_refresh_mode();
    HXC_DZoom_CheckHome();
    app_set_video_config(1);
    HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
    app_pipe_check_to_setup(kPipeState);
    // The state's movie pipe shows its preview: the DSP encodes, and the
    // recorder's notification makes the mode ready.
    app_pipe_create_rec_pipe(1);
  }
  if (a->gflags & AFLAGS_READY) HXC_Preference_Save_Curr();
  GUI_Show_String(5, 16, 6, "Mode AAA");
  HXC_BattCharge_Set_Mode(0);
  HXC_Check_Battery_Low_Boot(0);
  dly_tsk(200);
  if (usb(0xc300100bu) > 0) usb(0xc3001007u);
  usb(0xc3001001u);
  return 0;
}

int aaa_stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "aaa_stop()");
  GUI_Clear_All();
  app_record_t* a = me();
  if (a->gflags & AFLAGS_READY) return 0;
  usb(0xc3001007u);
  // The first resolution group's video-input mode and the video
  // resolution field of the preferences.
  const uint8_t vin = gsSysStatus.vin_mode[0];
  const uint32_t res = gsSysStatus.pref ? load_le32(gsSysStatus.pref + 4) : 0;
  if (vin >= 1 && vin <= 21 && res >= 12 && res <= 15) app_rec_stop_if_busy();
  return 0;
}

int aaa_on_message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "aaa_on_message(%08X)", static_cast<unsigned>(msg));
  app_record_t* a = me();
  if (!(a->gflags & AFLAGS_START)) {
    app_dbg_printf(APP_DBG_ERR, "AAA handles message for other application!");
    return -1;
  }
  int result = 0;
  switch (msg) {
    case kRecNotify:
      if (!(a->gflags & AFLAGS_READY)) {
        a->gflags |= AFLAGS_READY;
        result = app_check_special();
        if (result == -1) a->aflags |= kSpecial;
      }
      if (a->gflags & kRawStill) {
        a->gflags &= ~kRawStill;
        if (a->aflags & kTriggered) a->aflags &= ~kTriggered;
        app_do_blocked();
      }
      break;
    case 0xc100000du: app_dbg_printf(APP_DBG_ERR, "HMSG_STORAGE_BUSY"); break;
    case 0xc100000eu: app_dbg_printf(APP_DBG_ERR, "HMSG_STORAGE_IDLE"); break;
    case AAA_MSG_RAW_CAPTURE_ON:
      if (app_card_check_format(1) == 0) {
        app_rec_set_raw_capture_mode(1);
        app_pipe_rec_trigger(kTrigger);
        a->aflags |= kTriggered;
      }
      break;
    case AAA_MSG_RAW_STILL: raw_still(a); break;
    case AAA_MSG_RAW_VIDEO_FRAME: raw_picture(false); break;
    case AAA_MSG_RAW_STILL_FRAME: raw_picture(true); break;
    case AAA_MSG_RESTORE:
      // The VDSP monitor watches the frames again, then the 3A control
      // comes back as it was before the raw still.
      if (app_rec_monitor_ids[0] != 0) mw_module_cmd(MON_CMD_VALIDATE, app_rec_monitor_ids[0], 0);
      app_img_set_aaa_ctrl(mw_arg_of(g_saved_aaa));
      break;
    default: break;
  }
  return result;
}

}  // extern "C"
