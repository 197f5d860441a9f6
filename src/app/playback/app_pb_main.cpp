// The playback chooser (see app_pb_main.h).
#include "src/app/playback/app_pb_main.h"

#include "kernel.h"
#include "src/app/record/app_func.h"
#include "src/app/framework/app_msg.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/framework/hxc_pref.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/fio/scardmgr.h"
#include "src/ui/gui_cmd.h"

extern "C" {
uint8_t n_PBMain_Select = 1;
const HXC_TOUCH_AREA sPBMainTouchArea[] = {
    {1, 50, 17, 165, 135},   // video half
    {2, 255, 17, 165, 135},  // photo half
    {3, 0, 177, 168, 65},    // return button
    {0, 0, 0, 0, 0},
};
}

namespace {

constexpr int kSoundKey = 6;
constexpr int kRomfsSlot = 25;
// The chooser's pipe request: no record pipe, the photo player.
constexpr APP_PIPE_STATE kPipes = {0, 0x04};

app_record_t* self() { return app_record_get(APP_PB_MAIN); }

// Left and Right: the highlighted background, the beep, the choice.
void choose(const char* log_name, const char* bg, uint8_t selection) {
  app_dbg_printf(APP_DBG_FUNC, "%s", log_name);
  App_PB_Main_DrawBG(bg);
  GUI_Flush();
  HXC_Audio_Play_File(kSoundKey, 0);
  dly_tsk(300);
  n_PBMain_Select = selection;
  self()->aflags &= ~PB_MAIN_AFLAG_DECODING;
}

void on_ready() {
  app_record_t* r = self();
  HXC_Touch_SetCallbackPress(App_PB_Main_On_Touch);
  if ((r->gflags & AFLAGS_READY) == 0) {
    HXC_Vin_Set_Sensor_Standby(1);
    r->gflags |= AFLAGS_READY;
  }
  // The page opens with a half in focus, so that Enter takes it at once:
  // the photos when the owner comes back from them, else the movies.
  const bool photos = r->previous == APP_PB_IMAGE;
  App_PB_Main_DrawBG(photos ? "app_pb_main_photo.jpg" : "app_pb_main_video.jpg");
  n_PBMain_Select = photos ? 2 : 1;
  HXC_GUI_Playback_Return(1);
}

}  // namespace

extern "C" {

int App_PB_Main_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_PB_Main_Start()");
  app_record_t* r = self();
  if ((r->gflags & AFLAGS_INIT) == 0) {
    // The start flag is set only once the set-up succeeded, so a failed
    // set-up is tried again at the next start.
    if (app_pipe_set_plyr_iavbuf() < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pipe_create_plyr_pipe() fail!");
      return -1;
    }
    r->gflags |= AFLAGS_INIT;
  }
  if ((r->gflags & AFLAGS_START) == 0) {
    r->gflags |= AFLAGS_START;
    n_PBMain_Select = 0;
    app_pipe_stop();
    app_pipe_check_to_setup(0);
    r->aflags |= PB_MAIN_AFLAG_DECODING;
  }
  HXC_Led_Set_Mode(1);
  return 0;
}

int App_PB_Main_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_PB_Main_Stop()");
  HXC_Touch_SetCallbackPress(nullptr);
  HXC_GUI_Playback_Return(0);
  GUI_Flush();
  if ((self()->gflags & AFLAGS_READY) == 0) app_pback_cmd(0x130, 0);
  return 0;
}

int App_PB_Main_On_Message(uint32_t msg) {
  app_record_t* r = self();
  if ((r->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "Not AFLAGS_START");
    return -1;
  }
  switch (msg) {
    case HMSG_KEY_DOWN + HXC_KEY_LEFT: App_PB_Main_On_Button_Left(); break;
    case HMSG_KEY_DOWN + HXC_KEY_RIGHT: App_PB_Main_On_Button_Right(); break;
    case HMSG_KEY_DOWN + HXC_KEY_ENTER: App_PB_Main_On_Button_Enter(); break;
    case HMSG_KEY_DOWN + HXC_KEY_IR_RETURN: App_PB_Main_On_Button_IR_Return(); break;
    case HMSG_KEY_DOWN + HXC_KEY_PLAYBACK:
    case HMSG_KEY_DOWN + HXC_KEY_RECPLAY:
    case HMSG_KEY_DOWN + HXC_KEY_MODE: App_PB_Main_On_Button_Return(); break;
    case PLYR_MSG_READY: on_ready(); break;
    case PLYR_MSG_PHOTO_DECODED: r->aflags &= ~PB_MAIN_AFLAG_DECODING; break;
    case HMSG_BLOCK_MODE_CHANGE: gsSysStatus.BlockModeChanged = 0; break;
    default:
      app_dbg_printf(APP_DBG_FUNC, "App_PB_Main don't handle this message(%08X) now!!", static_cast<unsigned>(msg));
      break;
  }
  return 0;
}

void App_PB_Main_DrawBG(const char* bgfile) {
  const char* folder = HXC_Language_Name(hxc_pref_get(pref_sys_language));
  if (folder == nullptr) folder = HXC_Language_Name(0);
  scardmgr_slot_info info{};
  scardmgr_get_slot_info(kRomfsSlot, &info);
  char16_t path[256] = {};
  uint32_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < sizeof path / sizeof path[0]) path[n++] = static_cast<char16_t>(static_cast<uint8_t>(c));
  };
  auto puts = [&](const char* s) {
    for (; s && *s; ++s) put(*s);
  };
  put(info.drive ? info.drive : 'Z');
  put(':');
  put('\\');
  puts(folder);
  put('\\');
  puts(bgfile);
  app_pback_open(path, 0);
  self()->aflags |= PB_MAIN_AFLAG_DECODING;
}

void App_PB_Main_On_Button_Left(void) { choose("App_PB_Main_On_Button_Left", "app_pb_main_video.jpg", 1); }

void App_PB_Main_On_Button_Right(void) { choose("App_PB_Main_On_Button_Right", "app_pb_main_photo.jpg", 2); }

void App_PB_Main_On_Button_Enter(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_PB_Main_On_Button_Enter");
  app_record_t* r = self();
  if (r->aflags & PB_MAIN_AFLAG_DECODING) return;
  app_record_t* cur = GET_CURR_APP();
  if (n_PBMain_Select == 2) {
    gsSysStatus.pb_type = 4;
    if (cur && cur->change_mode) cur->change_mode(APP_PB_IMAGE);
  } else if (n_PBMain_Select == 1) {
    gsSysStatus.pb_type = 3;
    if (cur && cur->change_mode) cur->change_mode(APP_PB_VIDEO);
  }
}

void App_PB_Main_On_Button_IR_Return(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_PB_Main_On_Button_IR_Return");
  HXC_Audio_Play_File(kSoundKey, 0);
  App_PB_Main_On_Button_Enter();
}

void App_PB_Main_On_Button_Return(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_PB_Main_On_Button_Return");
  if ((self()->aflags & PB_MAIN_AFLAG_DECODING) == 0) App_Func_Enter_Preview_Mode();
}

void App_PB_Main_On_Touch(void) {
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  const uint16_t area = HXC_Touch_GetTouchArea(x, y, sPBMainTouchArea);
  app_dbg_printf(APP_DBG_TOUCH, "App_PB_Main_On_Touch(x=%d, y=%d, area=%d)", x, y, area);
  switch (area) {
    case 1:
      app_msg_send(HMSG_KEY_DOWN + HXC_KEY_LEFT);
      app_msg_send(HMSG_KEY_DOWN + HXC_KEY_ENTER);
      break;
    case 2:
      app_msg_send(HMSG_KEY_DOWN + HXC_KEY_RIGHT);
      app_msg_send(HMSG_KEY_DOWN + HXC_KEY_ENTER);
      break;
    case 3:
      HXC_GUI_TouchButton_Animate(GUI_OBJ_PB_HOME_RETURN, GUI_BMP_PB_HOME_RETURN_PRESSED, GUI_BMP_PB_HOME_RETURN, 300);
      app_msg_send(HMSG_KEY_DOWN + HXC_KEY_PLAYBACK);
      break;
    default: break;
  }
}

void app_pb_main_reset(void) { n_PBMain_Select = 1; }

}  // extern "C"
