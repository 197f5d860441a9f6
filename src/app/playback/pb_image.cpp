// The photo playback screen (see pb_image.h).
#include "src/app/playback/pb_image.h"

#include <stdio.h>

#include <initializer_list>

#include "kernel.h"
#include "src/app/framework/app_async.h"
#include "src/app/storage/app_dmf.h"
#include "src/app/record/app_func.h"
#include "src/app/framework/app_msg.h"
#include "src/app/pback/app_pback.h"
#include "src/app/pback/app_pback_fx.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/input/hxc_button.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/storage/hxc_internet.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/playback/pb_screen.h"
#include "src/app/playback/pb_video.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/mwcore/mw_slot.h"
#include "src/mwcore/wstr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

extern "C" {
PB_IMAGE_STATUS sPBImageStatus;
// State of a held previous or next button: 1 from the touch until the first photo is decoded, 0
// while the repeat runs, -1 when the finger is gone or has left the button.
// PB_Image_On_Message_JPEG_OPEN_COMPLETE moves it from 1 to 0.
int32_t n_PBImage_Hold = -1;
uint32_t bUpdateFileIndex;
}

namespace {

constexpr uint32_t kPhotos = 0;  // DMF file type of the photo list
// Size of the name buffers in char16_t units, terminating zero included, which is why
// PB_Image_Do_Lock copies at most one unit less.
constexpr uint32_t kNameUnits = 64;
constexpr uint32_t kTouchRelease = HMSG_TOUCH_PEN + 2;
constexpr uint32_t kPlayerStop = 0x130;
// The free text line that tells how many protected photos a Delete All kept.
constexpr uint32_t kKeptLine = 0;

// The screen's pipe request: record pipe type 16, the photo player.
constexpr APP_PIPE_STATE kPipes = {16, 0x04};

// The buttons along the bottom of the screen.
const HXC_TOUCH_AREA kButtonAreas[] = {
    {1, 0, 175, 72, 65},   {2, 72, 175, 66, 65},  {3, 138, 175, 66, 65}, {4, 204, 175, 66, 65},
    {5, 270, 175, 66, 65}, {6, 336, 175, 66, 65}, {7, 402, 175, 69, 65}, {0, 0, 0, 0, 0},
};

// The button bar's objects that the photo screen gives other roles: next
// (the movies' rewind) and slide show (their play).
constexpr uint32_t kObjNext = GUI_OBJ_PB_BAR_REWIND, kObjSlide = GUI_OBJ_PB_BAR_PLAY;

// The zoom map's rectangle on the OSD.
constexpr uint32_t kMapX = 346, kMapY = 152, kMapW = 120, kMapH = 80;

const HXC_POPUP_ITEM kYes = {GUI_STR_YES, PB_Image_Do_Delete_Yes};
const HXC_POPUP_ITEM kAll = {GUI_STR_ALL, PB_Image_Do_Delete_All};
const HXC_POPUP_ITEM kNo = {GUI_STR_NO, PB_Image_Do_Delete_No};

// The zoom map's window as last drawn, after clipping and rounding. When the map is hidden only
// shown is cleared, so the other fields then hold old values.
PB_IMAGE_MAP_RECT g_map;

// The screen's delete flow.
const PB_DELETE_DESC kDelete = {
    APP_PB_IMAGE,
    kPhotos,
    &sPBImagePopup,
    PB_IMAGE_FLAG_QUESTION,
    PB_IMAGE_FLAG_DELETING,
    PB_IMAGE_GF_DELETE,
    APP_GFLAG_BUSY,
    &sPBImageStatus.n_PBImage_Deleting,
    &sPBImageStatus.delete_failed,
    "n_PBImage_Deleting",
    PB_Image_Timer_Handler_Pbar,
    PB_Image_On_Touch,
    PB_Image_OSD_Update,
    PB_Image_On_Message_PBar,
};

app_record_t* self() { return app_record_get(APP_PB_IMAGE); }
PB_IMAGE_STATUS& st() { return sPBImageStatus; }

bool ready() { return (self()->gflags & AFLAGS_READY) != 0; }
bool af(uint32_t bits) { return (self()->aflags & bits) != 0; }
// Tests the flag, not the factor. The two are kept in step by the zoom functions and by
// PB_Image_Do_Open_File, which puts the factor back to 100 and clears the flag.
bool zoomed() { return af(PB_IMAGE_FLAG_ZOOM_IN); }
bool moving() { return af(PB_IMAGE_FLAG_MOVE); }
bool sliding() { return af(PB_IMAGE_FLAG_SLIDE); }
bool decoding() { return af(PB_IMAGE_FLAG_DECODE_BUSY); }
bool current_screen() { return pb_is_current(APP_PB_IMAGE); }
bool deleting() { return pb_deleting(&kDelete); }

// photo_state, and the framework's copy the auto power-off reads (a slide
// show holds it off).
void set_photo_state(uint8_t s) {
  gsSysStatus.photo_state = s;
  gsSysStatus.pb_image_state = s;
}

int photo_count() { return pb_file_count(kPhotos); }

uint32_t img_w() { return st().media.width; }
uint32_t img_h() { return st().media.height; }

// The window's edges after a new factor (the invariants of the zoom).
void compute_window() {
  // The window is the part of the picture that is visible, centred before any pan. A 2592x1944
  // picture at factor 125 gives a window of 2073x1555 with win_x 259 and win_y 194. The factor
  // must be 100 or more, because the subtraction is unsigned; 0 counts as 100.
  PB_IMAGE_STATUS& s = st();
  const uint32_t z = s.zoom ? s.zoom : 100;
  s.win_w = img_w() * 100 / z;
  s.win_h = img_h() * 100 / z;
  s.win_x = static_cast<int32_t>((img_w() - s.win_w) / 2);
  s.win_y = static_cast<int32_t>((img_h() - s.win_h) / 2);
}

// The player's edge answer to a pan of (dx, dy).
void apply_pan_answer(int answer, int32_t dx, int32_t dy) {
  // win_x is the free margin on either side of the centred window, so pan_x runs from -win_x (left
  // edge) to win_x (right edge), and pan_y likewise from top to bottom. On an edge answer the pan
  // is pinned to that limit and the other axis keeps its value; otherwise both steps are added.
  PB_IMAGE_STATUS& s = st();
  switch (answer) {
    case 1: s.pan_x = s.win_x; break;
    case 2: s.pan_x = -s.win_x; break;
    case 4: s.pan_y = s.win_y; break;
    case 8: s.pan_y = -s.win_y; break;
    default:
      s.pan_x += dx;
      s.pan_y += dy;
      break;
  }
}

// The pan step of the factor: the picture's height over a divisor chosen
// by the factor, rounded up to a multiple of 4.
uint32_t pan_step_for(uint32_t zoom) {
  static const uint32_t kDiv[7] = {36, 48, 64, 80, 96, 128, 192};
  // For a height of 1944, factor 125 gives index 0 and 1944/36 = 54, rounded up to 56; factor 500
  // gives index 3 and 1944/80 = 24. From factor 940 the index is 7, past the table, and the
  // divisor 32 is used instead.
  const uint32_t index = zoom > 100 ? (zoom - 100) / 120 : 0;
  const uint32_t d = index < 7 ? kDiv[index] : 32;
  return (img_h() / d + 3) & ~3u;
}

// Cancels an open question (the Playback and Record actions).
void cancel_question() {
  pb_cancel_question(&kDelete);
  set_photo_state(0);
  PB_Image_OSD_Update();
}

// The held previous or next button: false (and the hold ended) when the
// finger left the button.
bool hold_still_on_button() {
  app_record_t* r = self();
  uint16_t x = 0, y = 0;
  HXC_Touch_GetCurrPosition(&x, &y);
  // Area numbers are those of kButtonAreas: 2 is the previous button and 3 the next button, the
  // same numbers that PB_Image_On_Touch switches on.
  const uint16_t area = HXC_Touch_GetTouchArea(x, y, kButtonAreas);
  if ((r->aflags & PB_IMAGE_FLAG_PREV_HELD) && area != 2) {
    app_dbg_printf(APP_DBG_ERR, "not in area 2");
    n_PBImage_Hold = -1;
  }
  if ((r->aflags & PB_IMAGE_FLAG_NEXT_HELD) && area != 3) {
    app_dbg_printf(APP_DBG_ERR, "not in area 3");
    n_PBImage_Hold = -1;
    return false;
  }
  return true;
}

// The remote's repeat rule of the direction keys: true when the key acts.
bool ir_repeat_acts(uint32_t& counter, bool beep_always) {
  if (sliding()) {
    app_dbg_printf(APP_DBG_ERR, "sliding...");
    return false;
  }
  if (decoding()) {
    app_dbg_printf(APP_DBG_ERR, "decoding...");
    return false;
  }
  if (zoomed()) {
    // Zoomed, the first press pans and the action's own repeat timer goes
    // on: the repeats do nothing.
    if (counter != 0) return false;
    // Any nonzero value would do here: it marks the press as handled until ir_direction_key puts
    // the counter back to 0 on release.
    counter = 3;
    pb_beep();
    return true;
  }
  return pb_repeat_acts(&counter, beep_always);
}

// The OSD's button pressed and its animation (object, pressed, normal).
void animate(uint32_t obj, uint32_t pressed, uint32_t normal) {
  HXC_GUI_TouchButton_Animate(obj, pressed, normal, 200);
}

// A direction key's repeat timer: the step it repeats while zoomed.
void pan_repeat(int tick, app_timer_handler_t self_fn, int dx, int dy) {
  // Tick 2 is not a step. Several handlers of this screen use it to put their state back, so a new
  // handler must test for it before doing its work.
  if (tick == 2) return;
  // The zoom can end while the key is still down, for example when another photo is opened, so the
  // timer also takes itself off here and does not rely on the key release alone.
  if (!zoomed() && !moving()) {
    app_timer_unregister(4, self_fn);
    return;
  }
  PB_Image_Do_Zoom(dx, dy, st().zoom);
}

}  // namespace

extern "C" {

// pb_image_reset writes the same initial value again, so a change to the question has to be made
// in both places.
HXC_POPUP sPBImagePopup = {3, GUI_STR_DELETE, 2, 2, {&kYes, &kAll, &kNo}};

int PB_Image_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Start()");
  app_record_t* r = self();
  // The players' buffers are set up on every call, also when the screen is already started. On
  // failure nothing else has been touched and AFLAGS_START stays as it was.
  if (pb_player_setup(r) != 0) return -1;
  if ((r->gflags & AFLAGS_START) == 0) {
    r->gflags |= AFLAGS_START;
    app_pipe_stop();
    app_pipe_check_to_setup(0);
    (void)kPipes;
    set_photo_state(0);
    PB_IMAGE_STATUS& s = st();
    s.zoom = 100;
    s.pan_x = s.pan_y = s.win_x = s.win_y = 0;
    s.win_w = s.win_h = 0;
    s.cross_duration = 0;
    s.n_PBImage_Deleting = 0;
    // A positive button_display is a countdown: PB_Image_Timer_OSD_Hide takes one off at each
    // call, so 4 hides the buttons on the fourth. 0 means hidden, and -1 means shown until a tap
    // hides them.
    s.button_display = 4;
    app_timer_register(1, PB_Image_Timer_OSD_Hide);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_RETURN, GUI_BMP_PB_RETURN);
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_PREV, GUI_BMP_PB_PREV);
    GUI_Set_Bitmap(kObjNext, GUI_BMP_PB_NEXT);
    GUI_Set_Bitmap(kObjSlide, GUI_BMP_PB_SLIDE);
    GUI_Set_Bitmap(GUI_OBJ_PB_DELETE, GUI_BMP_PB_DELETE);
  }
  // On a first start the player has not reported ready yet, and the first photo is opened later by
  // PB_Image_On_Message_NEW_MW_STATE_PLAY. This branch serves a call with the player ready; a
  // photo_state of 3 can be found here when the block above, which puts it to 0, was skipped.
  if (r->gflags & AFLAGS_READY) {
    HXC_Internet_Load();
    PB_Image_OSD_Update();
    if (gsSysStatus.photo_state == 3) PB_Image_Do_Slide(1);
  }
  pb_touch_callbacks(PB_Image_On_Touch, PB_Image_On_Touch_Drag);
  HXC_Button_IR_Repeat(0x3f);
  HXC_Led_Set_Mode(1);
  return 0;
}

int PB_Image_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Stop()");
  set_photo_state(0);
  // sliding() reads the flag in aflags and not photo_state, so the slide show's timer and effect
  // are still ended although the state was cleared one line above.
  if (sliding()) PB_Image_Do_Slide(0);
  pb_leave(&kDelete);
  PB_Image_Set_Cross_Effect(0);
  // These timers pan the picture through the player, so they are taken off before the screen is
  // given up. Taking off the move timer here also covers leaving while a finger is still dragging.
  app_timer_unregister(4, PB_Image_Timer_Handler_Zoom_Move_Repeat);
  app_timer_unregister(4, PB_Image_Timer_Handler_Zoom_To_Move);
  app_timer_unregister(4, PB_Image_Timer_Handler_Up_Repeat);
  app_timer_unregister(4, PB_Image_Timer_Handler_Down_Repeat);
  app_timer_unregister(4, PB_Image_Timer_Handler_Left_Repeat);
  app_timer_unregister(4, PB_Image_Timer_Handler_Right_Repeat);
  GUI_Clear_All();
  GUI_Flush();
  HXC_Button_IR_Repeat(0x30);
  return 0;
}

int PB_Image_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Message(%08X)", static_cast<unsigned>(msg));
  app_record_t* r = self();
  // Messages are refused until PB_Image_Start has run, since the handlers below assume the state
  // it sets up.
  if ((r->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "Image Player handles message for other application!");
    return -1;
  }
  // While a delete is going on, its flow sees each message first. What it consumes does not reach
  // the switch; the rest is handled as usual.
  if ((r->gflags & PB_IMAGE_GF_DELETE) && pb_delete_flow(&kDelete, msg)) return 0;
  switch (msg) {
    case PLYR_MSG_READY: PB_Image_On_Message_NEW_MW_STATE_PLAY(); break;
    case PLYR_MSG_PHOTO_OPENED: PB_Image_On_Message_JPEG_OPEN_COMPLETE(); break;
    case PLYR_MSG_PHOTO_DMX_FAIL: PB_Image_On_Message_JPEG_OPEN_FAIL(); break;
    case HMSG_KEY_DOWN + HXC_KEY_IR_RETURN: PB_Image_On_Button_IR_Return(); break;
    case HMSG_KEY_DOWN + HXC_KEY_IR_DELETE: PB_Image_On_Button_IR_Delete(); break;
    case HMSG_KEY_DOWN + HXC_KEY_UP: PB_Image_On_Button_IR_Up(0); break;
    case HMSG_KEY_UP + HXC_KEY_UP: PB_Image_On_Button_IR_Up(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_DOWN: PB_Image_On_Button_IR_Down(0); break;
    case HMSG_KEY_UP + HXC_KEY_DOWN: PB_Image_On_Button_IR_Down(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_LEFT: PB_Image_On_Button_IR_Left(0); break;
    case HMSG_KEY_UP + HXC_KEY_LEFT: PB_Image_On_Button_IR_Left(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_RIGHT: PB_Image_On_Button_IR_Right(0); break;
    case HMSG_KEY_UP + HXC_KEY_RIGHT: PB_Image_On_Button_IR_Right(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_TELE: PB_Image_On_Button_Tele(0); break;
    case HMSG_KEY_UP + HXC_KEY_TELE: PB_Image_On_Button_Tele(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_WIDE: PB_Image_On_Button_Wide(0); break;
    case HMSG_KEY_UP + HXC_KEY_WIDE: PB_Image_On_Button_Wide(1); break;
    // These four keys share one action, and PB_Image_On_Button_Record may send the HXC_KEY_RECORD
    // one again to itself after ending a slide show or a question.
    case HMSG_KEY_DOWN + HXC_KEY_RECORD:
    case HMSG_KEY_DOWN + HXC_KEY_SHUT2:
    case HMSG_KEY_DOWN + HXC_KEY_RECPLAY:
    case HMSG_KEY_DOWN + HXC_KEY_MODE: PB_Image_On_Button_Record(); break;
    case HMSG_KEY_DOWN + HXC_KEY_PLAYBACK: PB_Image_On_Button_Playback(); break;
    case kTouchRelease: PB_Image_On_Touch_Release(); break;
    case HMSG_CARD_REMOVED_CUR:
      app_dbg_printf(APP_DBG_ERR, "Illegal operation: Remove card during IO/busy");
      PB_Image_On_Message_CARD_REMOVED();
      break;
    case HMSG_BLOCK_MODE_CHANGE: PB_Image_On_Message_MODE_SWITCH(); break;
    case HMSG_CARD_STATE: PB_Image_On_Message_CARD_CHANGE(); break;
    case HMSG_CARD_NONE: PB_Image_On_Message_CARD_REMOVED(); break;
    default: break;
  }
  return 0;
}

void PB_Image_On_Message_NEW_MW_STATE_PLAY(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Message_NEW_MW_STATE_PLAY()");
  app_record_t* r = self();
  // A repeated ready message is ignored, so the current photo is not opened twice. The flag has to
  // be set before PB_Image_Do_Open_File, which returns -1 without it.
  if (r->gflags & AFLAGS_READY) return;
  r->gflags |= AFLAGS_READY;
  HXC_Vin_Set_Sensor_Standby(1);
  PB_Image_Do_Open_File(0);
}

int PB_Image_Do_Open_File(int nDir) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Open_File(%d)", nDir);
  // nDir 0 opens the current photo, 1 the next and 2 the previous one. The result is what the list
  // step returned, or -1 when the request was refused or no photo could be read. Success here
  // means only that decoding was requested: its end arrives as a player message.
  app_record_t* r = self();
  PB_IMAGE_STATUS& s = st();
  if ((r->gflags & AFLAGS_READY) == 0) {
    app_dbg_printf(APP_DBG_ERR, "system is not ready!!");
    return -1;
  }
  // One photo is decoded at a time. A refused request is dropped and not queued: the slide show
  // simply tries again five ticks later.
  if (r->aflags & PB_IMAGE_FLAG_DECODE_BUSY) {
    app_dbg_printf(APP_DBG_ERR, "The previous jpeg has not decoded yet!!");
    return -1;
  }
  s.zoom = 100;
  s.pan_x = s.pan_y = 0;
  int result = 0;
  switch (nDir) {
    case 0: result = app_dmf_get_cur_file(kPhotos, s.filename, kNameUnits); break;
    case 1: result = app_dmf_get_next_file(kPhotos, s.filename, kNameUnits); break;
    case 2: result = app_dmf_get_prev_file(kPhotos, s.filename, kNameUnits); break;
    default: break;
  }
  app_dbg_printf(APP_DBG_DISP, "%d = step in the photo list", result);
  HXC_Printf_Unicode(APP_DBG_DISP, s.filename);
  // A photo whose information cannot be read is skipped. With three photos the loop below runs for
  // attempts 2 and 3, which are the two others; with nDir 0 the search goes forward.
  if (app_pback_get_media_info(s.filename, &s.media) != 0) {
    const int n = photo_count();
    bool found = false;
    // Every other photo is tried once, in the direction of travel; the
    // loop ends when the attempts reach the count (a list of none or one
    // ends at once).
    for (int attempt = 2; attempt <= n; ++attempt) {
      if (nDir == 2)
        app_dmf_get_prev_file(kPhotos, s.filename, kNameUnits);
      else
        app_dmf_get_next_file(kPhotos, s.filename, kNameUnits);
      if (app_pback_get_media_info(s.filename, &s.media) == 0) {
        found = true;
        break;
      }
    }
    if (!found) {
      app_dbg_printf(APP_DBG_ERR, "No valid files!!");
      r->gflags &= ~APP_GFLAG_BUSY;
      r->gflags |= AFLAGS_READY;
      // The busy flags are cleared and the player stopped before the screen is left, so nothing
      // waits for a decoding that will not come.
      PB_Image_Do_Close_File();
      pb_no_file_to_preview();
      return -1;
    }
  }
  // After a skip the list must be told which photo is really shown, otherwise the next step would
  // start from the unreadable one.
  app_dmf_set_cur_file(kPhotos, s.filename);
  const uint32_t w = img_w() ? img_w() : 1;
  // Ten times height over width, in whole numbers: 1920x1080 gives 5, 3000x2000 gives 6 and
  // 2592x1944 gives 7. That picks an output height of 540, 640 or 720 for the width of 960. A
  // width of 0 is replaced by 1 above to avoid dividing by zero.
  const uint32_t shape = 10 * img_h() / w;
  if (shape < 6) {
    App_Func_Set_Photo_Config(0x1009);
    pback_set_photo_size(960, 540);
  } else if (shape == 6) {
    App_Func_Set_Photo_Config(0x302);
    pback_set_photo_size(960, 640);
  } else {
    App_Func_Set_Photo_Config(0x403);
    pback_set_photo_size(960, 720);
  }
  s.pan_step = 4;
  s.zoom = 100;
  // Needs the new picture's size and the factor 100 set just before. At 100 the window is the
  // whole picture and both margins are 0.
  compute_window();
  r->aflags &= ~(PB_IMAGE_FLAG_ZOOM_IN | PB_IMAGE_FLAG_MOVE);
  pback_config_photo_ar(0x100);
  s.file_mode = 0;
  // Bit 0 of the mode is the protection. It is kept with the photo because PB_Image_Do_Delete_Yes
  // checks this copy and does not read the mode again.
  app_dmf_get_file_mode(kPhotos, s.filename, &s.file_mode);
  r->gflags |= APP_GFLAG_BUSY;
  // Both flags are set before the open, so that the handler of the complete or fail message finds
  // them to clear. DECODE_BUSY is also what blocks photo steps and key zooming meanwhile.
  r->aflags |= PB_IMAGE_FLAG_DECODE_BUSY;
  // Photos are always shown through the 720p mode.
  if (gsSysStatus.fchan_mode != gsVoutMode.vout_mode_720p) HXC_Vout_Change_Display(gsVoutMode.vout_mode_720p);
  if (app_pback_open(s.filename, PB_IMAGE_OPEN_MODE) != 0) {
    // Nothing will report the decoding: the photo counts as failed.
    app_dbg_printf(APP_DBG_ERR, "app_pback_open() failed!!");
    // Sending the player's own failure message takes the usual path through
    // PB_Image_On_Message_JPEG_OPEN_FAIL, which clears the busy flags and leaves the screen.
    // Without it the flags would stay set and later opens would be refused.
    app_msg_send(PLYR_MSG_PHOTO_DMX_FAIL);
  }
  return result;
}

void PB_Image_Do_Close_File(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Close_File()");
  app_pback_cmd(kPlayerStop, 0);
  // The flags are cleared before app_do_blocked(), so that it runs with the screen no longer
  // marked busy.
  self()->gflags &= ~APP_GFLAG_BUSY;
  self()->aflags &= ~PB_IMAGE_FLAG_DECODE_BUSY;
  app_do_blocked();
}

void PB_Image_On_Message_JPEG_OPEN_COMPLETE(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Message_JPEG_OPEN_COMPLETE()");
  app_record_t* r = self();
  PB_Image_OSD_Zoom();
  r->gflags &= ~APP_GFLAG_BUSY;
  r->aflags &= ~PB_IMAGE_FLAG_DECODE_BUSY;
  if (photo_count() > 0) PB_Image_OSD_Update();
  // From here on the handler serves a held button. A single touch on next opens one photo; if the
  // finger is still there when that photo is decoded, the stepping goes on from this message.
  if ((r->aflags & (PB_IMAGE_FLAG_PREV_HELD | PB_IMAGE_FLAG_NEXT_HELD)) == 0) return;
  if (!hold_still_on_button()) return;
  // The first repeat waits for a timer, so that a slightly long touch does not skip photos. Once
  // the state is 0, each decoded photo opens the following one directly and the pace is set by the
  // decoding.
  if (n_PBImage_Hold == 1) {
    n_PBImage_Hold = 0;
    app_timer_register(3, PB_Image_Timer_FisrtFileSwitch);
  } else if (n_PBImage_Hold == 0) {
    if (r->aflags & PB_IMAGE_FLAG_PREV_HELD)
      PB_Image_Do_Open_File(2);
    else if (r->aflags & PB_IMAGE_FLAG_NEXT_HELD)
      PB_Image_Do_Open_File(1);
  }
}

void PB_Image_On_Message_JPEG_OPEN_FAIL(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Message_JPEG_OPEN_FAIL()");
  app_record_t* r = self();
  r->gflags &= ~APP_GFLAG_BUSY;
  r->aflags &= ~PB_IMAGE_FLAG_DECODE_BUSY;
  if (sliding()) {
    r->aflags &= ~PB_IMAGE_FLAG_SLIDE;
    PB_Image_Do_Slide(0);
  }
  // The flags and the slide show are dealt with first, then the player is stopped, and the user is
  // taken back to the application that was on before this one.
  PB_Image_Do_Close_File();
  App_Change_Mode(static_cast<int>(r->previous));
}

void PB_Image_On_Message_MODE_SWITCH(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Message_MODE_SWITCH()");
  // The block mode flag below is acknowledged in either case; the slide show and the player are
  // stopped only when a photo is still being opened.
  if (self()->gflags & APP_GFLAG_BUSY) {
    PB_Image_Do_Slide(0);
    PB_Image_Do_Close_File();
  }
  gsSysStatus.BlockModeChanged = 0;
}

void PB_Image_On_Message_CARD_CHANGE(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Message_CARD_CHANGE()");
  App_Change_Mode(gsSysStatus.pb_home_app);
}

void PB_Image_On_Message_CARD_REMOVED(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Message_CARD_REMOVED()");
  app_record_t* r = self();
  // A running delete is ended before the rest, because the card it works on is gone and the screen
  // is about to be left.
  pb_delete_cut_by_removal(&kDelete);
  gsSysCardStatus.cur_slot = 0;
  r->aflags &= ~(PB_IMAGE_FLAG_ZOOM_IN | PB_IMAGE_FLAG_MOVE);
  if (sliding()) {
    r->aflags &= ~PB_IMAGE_FLAG_SLIDE;
    PB_Image_Do_Slide(0);
  }
  gsSysStatus.card_removed = 1;
  PB_Image_Do_Close_File();
  App_Change_Mode(static_cast<int>(r->previous));
}

void PB_Image_Set_Cross_Effect(uint32_t duration) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Set_Cross_Effect(duration=%d)", static_cast<int>(duration));
  // Requests that change nothing do not reach the player. PB_Image_Stop, for instance, asks for 0
  // even when ending the slide show has just done so.
  if (duration == st().cross_duration) return;
  if (duration > 0)
    pback_cross_effect(0xff, duration);
  else
    pback_cross_effect(0, 0);
  st().cross_duration = duration;
}

void PB_Image_Do_Slide(int on) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Slide(%d)", on);
  app_record_t* r = self();
  // With a single photo or none the request falls through to the stop path, so photo_state ends as
  // 0. Callers must therefore read photo_state afterwards to know whether the show runs.
  if (on == 1 && photo_count() > 1) {
    set_photo_state(3);
    r->aflags |= PB_IMAGE_FLAG_SLIDE;
    app_timer_register(1, PB_Image_Timer_Handler_Slide);
    // The effect is set before the current photo is opened again, so that it is already in force
    // for the show's first picture.
    PB_Image_Set_Cross_Effect(1000);
    PB_Image_Do_Open_File(0);
    return;
  }
  set_photo_state(0);
  r->aflags &= ~PB_IMAGE_FLAG_SLIDE;
  app_timer_unregister(1, PB_Image_Timer_Handler_Slide);
  PB_Image_Set_Cross_Effect(0);
}

void PB_Image_Timer_Handler_Slide(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Slide(%d)", tick);
  if (tick == 2) {
    st().slide_ticks = 0;
    return;
  }
  // The next photo is requested on every fifth tick. If the last one is still being decoded the
  // open is refused and the counter has already restarted, so the photo stays for five more ticks.
  if (++st().slide_ticks > 4) {
    st().slide_ticks = 0;
    PB_Image_Do_Open_File(1);
  }
}

void PB_Image_On_Button_Slide(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Slide()");
  if (deleting()) return;
  // In any state other than 0 and 3, such as an open delete question (1), the button changes
  // nothing and only the display is redrawn.
  if (gsSysStatus.photo_state == 0)
    PB_Image_Do_Slide(1);
  else if (gsSysStatus.photo_state == 3)
    PB_Image_Do_Slide(0);
  PB_Image_OSD_Update();
}

void PB_Image_OSD_Update(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_OSD_Update()");
  // Both the countdown and the pinned state (-1) count as shown here; with 0 a redraw must not
  // bring back buttons the user has hidden.
  if (st().button_display != 0) PB_Image_OSD_Buttons(1);
  PB_Image_OSD_FileInfo();
  PB_Image_OSD_YouTube(1);
}

void PB_Image_OSD_FileInfo(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_OSD_FileInfo()");
  if (!current_screen()) return;
  const int index = app_dmf_get_cur_file_index(kPhotos, st().filename);
  // The list index starts at 0 and the number on the screen at 1, hence the added one.
  HXC_GUI_String_FileIndex(GUI_OBJ_PHOTO_INDEX, static_cast<uint32_t>(index + 1), static_cast<uint32_t>(photo_count()));
  GUI_Set_XY(GUI_OBJ_PHOTO_INDEX, 53, 4);
  GUI_Show(GUI_OBJ_PHOTO_INDEX);
  for (uint32_t id : {GUI_OBJ_PB_CELL0 + 2, GUI_OBJ_PB_CELL0 + 6, GUI_OBJ_PB_STRIP, GUI_OBJ_PB_CELL0 + 3,
                      GUI_OBJ_PB_CELL0, GUI_OBJ_PB_CELL0 + 4, GUI_OBJ_PB_CELL0 + 1, GUI_OBJ_PB_CELL0 + 5})
    GUI_Hide(id);
  // Starts zeroed, so that no leftover stack values are shown if the call fills nothing in.
  APP_PBACK_MEDIA_INFO info{};
  app_pback_get_media_info(st().filename, &info);
  HXC_GUI_Playback_PhotoRes(1, info.width, info.height);
}

void PB_Image_OSD_YouTube(int show) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_OSD_YouTube(%d)", show);
  const uint8_t ps = gsSysStatus.photo_state;
  if (ps != 1 && ps != 2 && HXC_Internet_Is_Marked(st().filename) == 1)
    GUI_Show(GUI_OBJ_PB_UPLOAD);
  else
    GUI_Hide(GUI_OBJ_PB_UPLOAD);
}

void PB_Image_OSD_Buttons(int show) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_OSD_Buttons(%d)", show);
  if (!current_screen()) return;
  const uint8_t ps = gsSysStatus.photo_state;
  // Buttons are drawn in the normal view and in the slide show. Quick review, a delete question
  // and a zoomed picture turn a request to show them into hiding them.
  if (show != 1 || n_PB_QuickReview || ps == 1 || ps == 2 || zoomed())
    HXC_GUI_Playback_PhotoButtons(0, ps);
  else
    HXC_GUI_Playback_PhotoButtons(1, ps);
}

// ---- zoom, pan and the zoom map ----

void PB_Image_Do_ZoomIn(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_ZoomIn()");
  if (!ready()) return;
  const uint32_t z = st().zoom;
  // Each step is a quarter more, rounded down: 100, 125, 156, 195, 243 and so on up to 921. The
  // next value would be 1151, so the factor is set to 1000 instead, and a further press at 1000
  // changes nothing.
  const uint32_t next = (z < 100 && gsSysStatus.fchan_dev == 2) ? 100 : z * 5 / 4;
  bool zoomed_now = false;
  if (next < 1000) {
    PB_Image_Do_Zoom(0, 0, next);
    zoomed_now = true;
  } else if (z < 1000) {
    PB_Image_Do_Zoom(0, 0, 1000);
    zoomed_now = true;
  }
  if (zoomed_now) self()->aflags |= PB_IMAGE_FLAG_ZOOM_IN;
  PB_Image_OSD_Zoom();
}

void PB_Image_Do_ZoomOut(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_ZoomOut()");
  if (!ready()) return;
  app_record_t* r = self();
  PB_IMAGE_STATUS& s = st();
  const uint32_t z = s.zoom;
  uint32_t next;
  if (z < 125 && gsSysStatus.fchan_dev == 2) {
    next = 100;
  } else {
    next = z * 4 / 5;
    // Rounding can miss 100: 156 goes to 124 and then to 99, which is raised to 100 here. Starting
    // at exactly 100 the result stays 80 and, when fchan_dev is not 2, the branch below refuses
    // it, so the picture is never made smaller than 100.
    if (next <= 100 && z > 100) next = 100;
  }
  if (gsSysStatus.fchan_dev == 2) {
    if (next > 100) {
      PB_Image_Do_Zoom(0, 0, next);
    } else {
      // With fchan_dev 2 the return to 100 is done by opening the file again and not by a zoom
      // command.
      s.zoom = 100;
      r->aflags &= ~PB_IMAGE_FLAG_ZOOM_IN;
      PB_Image_OSD_Update();
      app_pback_open(s.filename, PB_IMAGE_OPEN_MODE);
    }
  } else if (next >= 100) {
    PB_Image_Do_Zoom(0, 0, next);
    // The flag is dropped as soon as the factor is back at 100. A Wide key still held then finds
    // no zoom, and its repeat timer stops itself.
    if (s.zoom == 100) {
      r->aflags &= ~PB_IMAGE_FLAG_ZOOM_IN;
      PB_Image_OSD_Update();
    }
  }
  PB_Image_OSD_Zoom();
}

void PB_Image_Do_Zoom(int dx, int dy, uint32_t zoom) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Zoom(%d, %d, %u)", dx, dy, static_cast<unsigned>(zoom));
  PB_IMAGE_STATUS& s = st();
  // The function has two uses. With dx and dy 0 it sets a new factor; otherwise dx and dy are
  // directions of -1, 0 or 1 that are multiplied by the pan step, with the factor normally left
  // unchanged.
  if (dx == 0 && dy == 0) {
    pback_zoom(0, 0, zoom);
    s.zoom = zoom;
    compute_window();
    const int32_t w = static_cast<int32_t>(img_w()), h = static_cast<int32_t>(img_h());
    // The margins shrink when zooming out, so an old pan may point outside the picture. With width
    // 2592, panned to the right edge at factor 156, pan_x is 465; at 125 the margin is 259, and
    // 259 + 2073 + 465 exceeds 2592, so pan_x becomes 259.
    if (s.win_x + s.pan_x < 0) s.pan_x = -s.win_x;
    if (s.win_x + static_cast<int32_t>(s.win_w) + s.pan_x > w) s.pan_x = s.win_x;
    if (s.win_y + s.pan_y < 0) s.pan_y = -s.win_y;
    if (s.win_y + static_cast<int32_t>(s.win_h) + s.pan_y > h) s.pan_y = s.win_y;
  } else {
    s.pan_step = pan_step_for(zoom);
    const int32_t step = static_cast<int32_t>(s.pan_step);
    // The player decides whether the pan hits an edge, and its answer is used to keep pan_x and
    // pan_y equal to what is really shown.
    const int answer = pback_zoom(dx * step, dy * step, zoom);
    apply_pan_answer(answer, dx * step, dy * step);
  }
  PB_Image_OSD_Zoom();
}

void PB_Image_OSD_Zoom(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_OSD_Zoom()");
  PB_IMAGE_STATUS& s = st();
  // At factor 100 the whole picture is visible and a map has nothing to tell. The test for a zero
  // size also protects the divisions below.
  if (s.zoom <= 100 || img_w() == 0 || img_h() == 0) {
    GUI_Hide(GUI_OBJ_PB_MAP_WINDOW);
    GUI_Hide(GUI_OBJ_PB_MAP_FRAME);
    g_map.shown = 0;
    return;
  }
  // The sums are converted to unsigned next, so a negative edge must be removed first or it would
  // become a huge coordinate.
  if (s.win_x + s.pan_x < 0) s.pan_x = -s.win_x;
  if (s.win_y + s.pan_y < 0) s.pan_y = -s.win_y;
  // Scales the window from picture pixels to the 120x80 map. For 1920x1080 at factor 200 without a
  // pan, the window is 960x540 at 480,270, which gives a rectangle of 60x40 at 376,172.
  uint32_t x = static_cast<uint32_t>(s.win_x + s.pan_x) * kMapW / img_w() + kMapX;
  uint32_t y = static_cast<uint32_t>(s.win_y + s.pan_y) * kMapH / img_h() + kMapY;
  uint32_t w = s.win_w * kMapW / img_w();
  uint32_t h = s.win_h * kMapH / img_h();
  // Pushes the rectangle back inside the map when its right or bottom edge would stick out.
  if (x + w > kMapX + kMapW) x = kMapX + kMapW - w;
  if (y + h > kMapY + kMapH) y = kMapY + kMapH - h;
  x &= ~1u;
  y &= ~1u;
  w &= ~1u;
  h &= ~1u;
  if (img_w() == 2592 && img_h() == 1944) {
    x += 2;
    y += 2;
  }
  GUI_Set_Area(GUI_OBJ_PB_MAP_WINDOW, x, y, w, h);
  // The window has another colour in move mode, which is why the handlers that enter or leave that
  // mode call this function even though nothing has moved.
  if (moving())
    GUI_Set_Color(GUI_OBJ_PB_MAP_WINDOW, 0xe8, 0xff);
  else
    GUI_Set_Color(GUI_OBJ_PB_MAP_WINDOW, 0xc8, 0xff);
  GUI_Show(GUI_OBJ_PB_MAP_WINDOW);
  GUI_Show(GUI_OBJ_PB_MAP_FRAME);
  g_map = PB_IMAGE_MAP_RECT{x, y, w, h, 1};
}

// Returns the address of the live record, so its contents change with the next drawing of the map.
const PB_IMAGE_MAP_RECT* PB_Image_Map_Rect(void) { return &g_map; }

namespace {
// The zoom keys' repeat timer: in move mode they pan up or down (dy),
// zoomed they zoom on, otherwise the timer stops.
void zoom_repeat(int tick, app_timer_handler_t self_fn, int dy, void (*zoom)(void)) {
  if (tick == 2) return;
  // Must be tested before the zoom flag, because move mode is entered from the zoomed state with
  // both flags set. The other order would make the keys zoom during a move.
  if (moving())
    PB_Image_Do_Zoom(0, dy, st().zoom);
  else if (zoomed())
    zoom();
  else
    app_timer_unregister(4, self_fn);
}
}  // namespace

void PB_Image_Timer_Handler_Tele_Repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Tele_Repeat(%d)", tick);
  zoom_repeat(tick, PB_Image_Timer_Handler_Tele_Repeat, -1, PB_Image_Do_ZoomIn);
}

void PB_Image_Timer_Handler_Wide_Repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Wide_Repeat(%d)", tick);
  zoom_repeat(tick, PB_Image_Timer_Handler_Wide_Repeat, +1, PB_Image_Do_ZoomOut);
}

void PB_Image_Timer_Handler_Up_Repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Up_Repeat(%d)", tick);
  pan_repeat(tick, PB_Image_Timer_Handler_Up_Repeat, 0, -1);
}

void PB_Image_Timer_Handler_Down_Repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Down_Repeat(%d)", tick);
  pan_repeat(tick, PB_Image_Timer_Handler_Down_Repeat, 0, +1);
}

void PB_Image_Timer_Handler_Left_Repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Left_Repeat(%d)", tick);
  pan_repeat(tick, PB_Image_Timer_Handler_Left_Repeat, -1, 0);
}

void PB_Image_Timer_Handler_Right_Repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Right_Repeat(%d)", tick);
  pan_repeat(tick, PB_Image_Timer_Handler_Right_Repeat, +1, 0);
}

void PB_Image_Timer_Handler_Zoom_To_Move(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Zoom_To_Move(%d)", tick);
  if (tick == 2) return;
  if (zoomed()) {
    // The flag is set before the timer is registered, because
    // PB_Image_Timer_Handler_Zoom_Move_Repeat takes itself off when it finds no move mode.
    self()->aflags |= PB_IMAGE_FLAG_MOVE;
    // The finger's present place becomes the starting point, so the drift between the press and
    // this moment does not move the picture.
    HXC_Touch_GetCurrPosition(&st().touch_x, &st().touch_y);
    app_timer_register(4, PB_Image_Timer_Handler_Zoom_Move_Repeat);
    PB_Image_OSD_Zoom();
  }
  // Runs once per press: it only provides the delay that separates a touch from a drag, and it is
  // taken off even when the zoom has ended meanwhile.
  app_timer_unregister(4, PB_Image_Timer_Handler_Zoom_To_Move);
}

void PB_Image_Timer_Handler_Zoom_Move_Repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Zoom_Move_Repeat(%d)", tick);
  PB_IMAGE_STATUS& s = st();
  if (tick == 2) {
    self()->aflags &= ~PB_IMAGE_FLAG_MOVE;
    PB_Image_OSD_Zoom();
    return;
  }
  if (!moving()) {
    app_timer_unregister(4, PB_Image_Timer_Handler_Zoom_Move_Repeat);
    return;
  }
  uint16_t x = 0, y = 0;
  HXC_Touch_GetCurrPosition(&x, &y);
  // The position 0,0 is read as no touch, and the last place of the finger is kept.
  if (x == 0 && y == 0) return;
  const uint32_t z = s.zoom ? s.zoom : 100;
  const uint32_t ax = static_cast<uint32_t>(x > s.touch_x ? x - s.touch_x : s.touch_x - x);
  const uint32_t ay = static_cast<uint32_t>(y > s.touch_y ? y - s.touch_y : s.touch_y - y);
  // Turns a finger distance into picture pixels at the current factor, rounded down to a multiple
  // of 4. With width 2592 and factor 200, 48 panel units give 48*100*2592/(200*480) = 129, so 128.
  // Both axes use the same scale, so the picture moves in the direction of the finger.
  int32_t dx = static_cast<int32_t>((ax * 100 * img_w() / (z * 480)) & ~3u);
  int32_t dy = static_cast<int32_t>((ay * 100 * img_w() / (z * 480)) & ~3u);
  // The window moves against the finger, so the picture seems to follow it. A rotated OSD turns
  // both directions round once more.
  if (x > s.touch_x) dx = -dx;
  if (y > s.touch_y) dy = -dy;
  if (HXC_Vout_LCD_Get_OSD_Rotate()) {
    dx = -dx;
    dy = -dy;
  }
  // A movement too small for one step of 4 leaves the old starting point in place, so a slow drag
  // adds up and is not lost.
  if (dx == 0 && dy == 0) return;
  s.touch_x = x;
  s.touch_y = y;
  // Calls the player directly, since these distances are already in pixels and PB_Image_Do_Zoom
  // would multiply them by the pan step.
  apply_pan_answer(pback_zoom(dx, dy, s.zoom), dx, dy);
  PB_Image_OSD_Zoom();
}

// ---- keys, remote and touch ----

namespace {
// A direction key on the camera: while zoomed it pans (and its repeat timer
// goes on until the key is released); otherwise Left and Right (open_dir 2,
// 1) step to the previous or next photo, Up and Down (open_dir 0) do
// nothing.
void direction_key(int arg, app_timer_handler_t repeat, int dx, int dy, int open_dir) {
  if (deleting()) return;
  if (arg != 0) {
    app_timer_unregister(4, repeat);
    return;
  }
  if (sliding()) {
    app_dbg_printf(APP_DBG_ERR, "sliding...");
  } else if (open_dir != 0 && decoding()) {
    app_dbg_printf(APP_DBG_ERR, "decoding...");
  } else if (zoomed()) {
    // The first pan is made at once and the timer supplies the following ones until the key is
    // released.
    PB_Image_Do_Zoom(dx, dy, st().zoom);
    app_timer_register(4, repeat);
  } else if (open_dir != 0) {
    PB_Image_Do_Open_File(open_dir);
  }
}
}  // namespace

void PB_Image_On_Button_Left(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Left(%d)", arg);
  direction_key(arg, PB_Image_Timer_Handler_Left_Repeat, -1, 0, 2);
}

void PB_Image_On_Button_Right(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Right(%d)", arg);
  direction_key(arg, PB_Image_Timer_Handler_Right_Repeat, +1, 0, 1);
}

void PB_Image_On_Button_Up(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Up(%d)", arg);
  direction_key(arg, PB_Image_Timer_Handler_Up_Repeat, 0, -1, 0);
}

void PB_Image_On_Button_Down(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Down(%d)", arg);
  direction_key(arg, PB_Image_Timer_Handler_Down_Repeat, 0, +1, 0);
}

void PB_Image_On_Button_Tele(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Tele(%d)", arg);
  if (deleting()) return;
  if (arg != 0) {
    app_timer_unregister(4, PB_Image_Timer_Handler_Tele_Repeat);
    return;
  }
  // While the delete question is open the zoom keys choose its form: Tele asks for all photos and
  // Wide for the one shown. Once the delete itself has begun, the flag stops the question from
  // being asked again.
  if (gsSysStatus.photo_state == 1) {
    if ((self()->gflags & PB_IMAGE_GF_DELETE) == 0) PB_Image_Do_Delete(1);
    return;
  }
  if (sliding() || decoding()) return;
  if (moving()) {
    PB_Image_Do_Zoom(0, -1, st().zoom);
    app_timer_register(4, PB_Image_Timer_Handler_Tele_Repeat);
    return;
  }
  PB_Image_Do_ZoomIn();
  app_timer_register(4, PB_Image_Timer_Handler_Tele_Repeat);
  // Drawn after the zoom, when the buttons would cover a picture that can now be panned.
  PB_Image_OSD_Buttons(0);
}

void PB_Image_On_Button_Wide(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Wide(%d)", arg);
  if (deleting()) return;
  if (arg != 0) {
    app_timer_unregister(4, PB_Image_Timer_Handler_Wide_Repeat);
    return;
  }
  if (gsSysStatus.photo_state == 1) {
    if ((self()->gflags & PB_IMAGE_GF_DELETE) == 0) {
      PB_Image_OSD_Buttons(0);
      PB_Image_Do_Delete(0);
    }
    return;
  }
  if (sliding() || decoding()) return;
  if (moving()) {
    PB_Image_Do_Zoom(0, +1, st().zoom);
    app_timer_register(4, PB_Image_Timer_Handler_Wide_Repeat);
  } else if (zoomed()) {
    PB_Image_Do_ZoomOut();
    app_timer_register(4, PB_Image_Timer_Handler_Wide_Repeat);
  }
}

void PB_Image_On_Button_Playback(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Playback()");
  if (deleting()) return;
  // One press undoes one thing: it ends a slide show, or closes a question, and only with neither
  // of them does it leave the screen.
  if (gsSysStatus.photo_state == 3) {
    PB_Image_Do_Slide(0);
    PB_Image_OSD_Update();
    return;
  }
  if (gsSysStatus.photo_state == 1) {
    cancel_question();
    if (n_PB_QuickReview && HXC_Popup_Check_Exist() == 0) pb_quick_review_to_preview();
    return;
  }
  App_Change_Mode(gsSysStatus.pb_home_app);
}

void PB_Image_On_Button_Record(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_Record()");
  if (deleting()) return;
  if (gsSysStatus.photo_state == 3) {
    PB_Image_Do_Slide(0);
    PB_Image_OSD_Buttons(1);
    // The slide show has put photo_state to 0 by now, so when this message comes back to the same
    // handler it goes on to the record screen.
    app_msg_send(HMSG_KEY_DOWN + HXC_KEY_RECORD);
    return;
  }
  if (gsSysStatus.photo_state == 1) {
    cancel_question();
    if (n_PB_QuickReview && HXC_Popup_Check_Exist() == 0)
      pb_quick_review_to_preview();
    else
      app_msg_send(HMSG_KEY_DOWN + HXC_KEY_RECORD);
    return;
  }
  App_Change_Mode(APP_REC);
}

void PB_Image_On_Button_IR_Return(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_IR_Return()");
  if (st().button_display != -1) {
    // Shows the buttons for six timer calls, so that the slide button's change can be seen.
    // Buttons pinned by a touch (-1) are left alone.
    PB_Image_OSD_Buttons(1);
    GUI_Flush();
    st().button_display = 6;
    app_timer_register(1, PB_Image_Timer_OSD_Hide);
  }
  dly_tsk(300);
  pb_beep();
  PB_Image_On_Button_Slide();
}

void PB_Image_On_Button_IR_Delete(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_IR_Delete()");
  // The slide show has to end first, because the question needs photo_state for itself and the
  // slide timer would go on changing the photo behind it.
  if (gsSysStatus.photo_state == 3) PB_Image_On_Button_Slide();
  pb_beep();
  PB_Image_OSD_Buttons(0);
  PB_Image_Do_Delete(0);
}

namespace {
// A direction key of the remote: the repeat rule, then the camera's key;
// released, the pan's repeat timer stops.
void ir_direction_key(int arg, uint32_t& counter, app_timer_handler_t repeat, bool beep_always, void (*key)(int)) {
  if (arg != 0) {
    // Release ends the press for the repeat rule, so that the next one acts at once, and also
    // stops a pan that was started by the key.
    counter = 0;
    app_timer_unregister(4, repeat);
    return;
  }
  if (ir_repeat_acts(counter, beep_always)) key(0);
}
}  // namespace

void PB_Image_On_Button_IR_Up(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_IR_Up(%d)", arg);
  ir_direction_key(arg, st().repeat_up, PB_Image_Timer_Handler_Up_Repeat, false, PB_Image_On_Button_Up);
}

void PB_Image_On_Button_IR_Down(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_IR_Down(%d)", arg);
  ir_direction_key(arg, st().repeat_down, PB_Image_Timer_Handler_Down_Repeat, false, PB_Image_On_Button_Down);
}

void PB_Image_On_Button_IR_Left(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_IR_Left(%d)", arg);
  ir_direction_key(arg, st().repeat_left, PB_Image_Timer_Handler_Left_Repeat, true, PB_Image_On_Button_Left);
}

void PB_Image_On_Button_IR_Right(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Button_IR_Right(%d)", arg);
  ir_direction_key(arg, st().repeat_right, PB_Image_Timer_Handler_Right_Repeat, true, PB_Image_On_Button_Right);
}

void PB_Image_On_Touch(void) {
  app_dbg_printf(APP_DBG_TOUCH, "PB_Image_On_Touch");
  if (deleting() || !ready()) return;
  app_record_t* r = self();
  PB_IMAGE_STATUS& s = st();
  n_PBImage_Hold = 1;
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  const uint16_t area = HXC_Touch_GetTouchArea(x, y, kButtonAreas);
  // While zoomed the button areas are not looked at: a touch held long enough starts moving the
  // picture.
  if (zoomed()) {
    if (moving()) {
      app_dbg_printf(APP_DBG_ERR, "touch comes after drag %d %d %x", x, y, static_cast<unsigned>(r->aflags));
      return;
    }
    app_timer_register(4, PB_Image_Timer_Handler_Zoom_To_Move);
    return;
  }
  app_dbg_printf(APP_DBG_DISP, "button_display = %d", static_cast<int>(s.button_display));
  // With hidden buttons, or pinned ones and a touch beside them, the press may be a tap that
  // switches the buttons or the start of a drag. The delay leaves time to tell the two apart.
  if (s.button_display == 0 || (area == 0 && s.button_display == -1)) {
    s.touch_delay = 0;
    app_timer_register(4, PB_Image_Timer_TouchPress_Delay);
    return;
  }
  if (s.button_display > 0) {
    app_dbg_printf(APP_DBG_DISP, "keep display on");
    app_timer_unregister(1, PB_Image_Timer_OSD_Hide);
    // Set after the timer is taken off, because the timer's handler writes 0 on tick 2 and would
    // undo the pinned state. The touch then still goes on to the button under the finger.
    s.button_display = -1;
    PB_Image_OSD_Buttons(1);
  }
  // Remembered before the switch, since the slide button's action changes photo_state.
  const bool slide = gsSysStatus.photo_state == 3;
  switch (area) {
    case 1:
      animate(GUI_OBJ_PB_BAR_RETURN, GUI_BMP_PB_RETURN_PRESSED, GUI_BMP_PB_RETURN);
      if (slide)
        PB_Image_On_Button_Slide();
      else
        PB_Image_On_Button_Playback();
      break;
    case 2:
      if (slide) break;
      // The flag stays set until the release and makes the decoded message continue with further
      // photos, so it has to be set before the first step is started.
      r->aflags |= PB_IMAGE_FLAG_PREV_HELD;
      GUI_Set_Bitmap(GUI_OBJ_PB_BAR_PREV, GUI_BMP_PB_PREV_PRESSED);
      GUI_Flush();
      pb_beep();
      PB_Image_On_Button_Left(0);
      break;
    case 3:
      if (slide) break;
      r->aflags |= PB_IMAGE_FLAG_NEXT_HELD;
      GUI_Set_Bitmap(kObjNext, GUI_BMP_PB_NEXT_PRESSED);
      GUI_Flush();
      pb_beep();
      PB_Image_On_Button_Right(0);
      break;
    case 4:
      if (slide) {
        animate(kObjSlide, GUI_BMP_PB_STOP_PRESSED, GUI_BMP_PB_SLIDE);
        PB_Image_On_Button_Slide();
      } else {
        PB_Image_On_Button_Slide();
        // The state is read after the attempt: with a single photo the show does not start and the
        // button must return to the slide picture and not to the stop one.
        animate(kObjSlide, GUI_BMP_PB_SLIDE_PRESSED, gsSysStatus.photo_state == 3 ? GUI_BMP_PB_STOP : GUI_BMP_PB_SLIDE);
      }
      break;
    case 7:
      animate(GUI_OBJ_PB_DELETE, GUI_BMP_PB_DELETE_PRESSED, GUI_BMP_PB_DELETE);
      if (slide) PB_Image_On_Button_Slide();
      PB_Image_OSD_Buttons(0);
      PB_Image_Do_Delete(0);
      break;
    default: break;
  }
}

void PB_Image_Timer_TouchPress_Delay(int tick) {
  pb_tap_delay_tick(tick, &st().touch_delay, PB_Image_Timer_TouchPress_Delay, PB_Image_Func_Switch_Display);
}

void PB_Image_Func_Switch_Display(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Func_Switch_Display()");
  PB_IMAGE_STATUS& s = st();
  // A running countdown is left alone; only the two lasting states, hidden and pinned, are
  // exchanged.
  if (s.button_display == 0) {
    s.button_display = -1;
    PB_Image_OSD_Buttons(1);
  } else if (s.button_display == -1) {
    s.button_display = 0;
    PB_Image_OSD_Buttons(0);
  }
}

void PB_Image_Timer_OSD_Hide(int tick) {
  PB_IMAGE_STATUS& s = st();
  if (tick == 2) {
    s.button_display = 0;
    return;
  }
  if (s.button_display == -1) return;
  if (s.button_display > 0) {
    // Hides the buttons when the count reaches 0 and then takes the timer off, so each showing of
    // the buttons needs a new registration.
    if (--s.button_display > 0) return;
    PB_Image_OSD_Buttons(0);
  }
  app_timer_unregister(1, PB_Image_Timer_OSD_Hide);
}

void PB_Image_Timer_FisrtFileSwitch(int tick) {
  if (tick == 2) return;
  app_timer_unregister(3, PB_Image_Timer_FisrtFileSwitch);
  // The finger may have been lifted or moved away during the delay, so the hold is checked again
  // before the second photo is opened.
  if (!hold_still_on_button() || n_PBImage_Hold == -1) return;
  if (af(PB_IMAGE_FLAG_PREV_HELD))
    PB_Image_Do_Open_File(2);
  else if (af(PB_IMAGE_FLAG_NEXT_HELD))
    PB_Image_Do_Open_File(1);
}

void PB_Image_On_Touch_Drag(uint32_t word) {
  app_dbg_printf(APP_DBG_TOUCH, "PB_Image_On_Touch_Drag");
  if (deleting()) return;
  if (decoding()) {
    app_dbg_printf(APP_DBG_INFO, "PB_IMAGE_FLAG_DECODE_BUSY");
    return;
  }
  // A drag over a zoomed picture pans it through the move timer and must not change the photo as
  // well.
  if (zoomed()) {
    app_dbg_printf(APP_DBG_INFO, "PB_IMAGE_FLAG_ZOOM_IN");
    return;
  }
  word = pb_drag_word(word);
  if (word == PB_DRAG_NEXT) {
    st().touch_delay = -1;
    // A slide show or an open question keeps the drag from stepping to another photo.
    if (gsSysStatus.photo_state == 0) PB_Image_On_Button_Right(0);
  } else if (word == PB_DRAG_PREV) {
    st().touch_delay = -1;
    if (gsSysStatus.photo_state == 0) PB_Image_On_Button_Left(0);
  }
}

void PB_Image_On_Touch_Release(void) {
  app_dbg_printf(APP_DBG_TOUCH, "PB_Image_On_Touch_Release()");
  if (deleting()) return;
  app_record_t* r = self();
  // Ends the repeat at once: a photo that is still being decoded finds -1 on completion and opens
  // no other.
  n_PBImage_Hold = -1;
  if (r->aflags & PB_IMAGE_FLAG_PREV_HELD) {
    r->aflags &= ~PB_IMAGE_FLAG_PREV_HELD;
    GUI_Set_Bitmap(GUI_OBJ_PB_BAR_PREV, GUI_BMP_PB_PREV);
  }
  if (r->aflags & PB_IMAGE_FLAG_NEXT_HELD) {
    r->aflags &= ~PB_IMAGE_FLAG_NEXT_HELD;
    GUI_Set_Bitmap(kObjNext, GUI_BMP_PB_NEXT);
  }
  // Move mode is not cleared here; its flag is dropped in the tick 2 branch of the move handler.
  app_timer_unregister(4, PB_Image_Timer_Handler_Zoom_Move_Repeat);
  app_timer_unregister(4, PB_Image_Timer_Handler_Zoom_To_Move);
}

// The drag zoom and the file-index strip: no caller or timer registration
// reaches them in this system.

namespace {
void drag_zoom_out_repeat(int tick);
}

void PB_Image_On_Touch_Drag_Down(int y) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Touch_Drag_Down(%d)", y);
  if (bUpdateFileIndex) {
    app_dbg_printf(APP_DBG_ERR, "bUpdateFileIndex == TRUE");
    return;
  }
  PB_Image_Do_ZoomOut();
  GUI_Flush();
  if (y > 0)
    app_timer_register(4, drag_zoom_out_repeat);
  else
    app_timer_unregister(4, drag_zoom_out_repeat);
}

namespace {
// The drag zoom's repeat: one more zoom step while the finger stays on the
// panel.
void drag_zoom_repeat(int tick, app_timer_handler_t self_fn, void (*zoom)(void)) {
  if (tick == 2) return;
  uint16_t x = 0, y = 0;
  HXC_Touch_GetCurrPosition(&x, &y);
  if (x == 0 && y == 0) {
    app_timer_unregister(4, self_fn);
    return;
  }
  zoom();
}
}  // namespace

void PB_Image_Timer_Handler_Drag_Up_Repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Drag_Up_Repeat(%d)", tick);
  drag_zoom_repeat(tick, PB_Image_Timer_Handler_Drag_Up_Repeat, PB_Image_Do_ZoomIn);
}

namespace {
void drag_zoom_out_repeat(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Tele_Repeat(%d)", tick);
  drag_zoom_repeat(tick, drag_zoom_out_repeat, PB_Image_Do_ZoomOut);
}

// The strip's slide: one area moved in steps with flushes.
void strip_slide(int dir) {
  for (int i = 1; i <= 4; ++i) {
    // With dir -1 the four positions are 210, 180, 150 and 120. Each is flushed and held briefly,
    // and the calling task waits during that time.
    GUI_Set_XY(GUI_OBJ_PB_CELL0, static_cast<uint32_t>(240 + dir * 30 * i), 120);
    GUI_Flush();
    dly_tsk(20);
  }
}
}  // namespace

void PB_Image_On_Touch_Drag_Left(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Touch_Drag_Left()");
  PB_Image_Set_Cross_Effect(1000);
  PB_Image_Do_Open_File(1);
  strip_slide(-1);
}

void PB_Image_On_Touch_Drag_Right(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Touch_Drag_Right()");
  PB_Image_Set_Cross_Effect(1000);
  PB_Image_Do_Open_File(2);
  strip_slide(+1);
}

void PB_Image_Timer_Handler_OSD_Update(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_OSD_Update(%d)", tick);
  if (tick == 2) return;
  for (uint32_t id = GUI_OBJ_PB_CELL0; id <= GUI_OBJ_PB_CELL0 + 6; ++id) GUI_Hide(id);
  GUI_Set_XY(GUI_OBJ_PB_STRIP, 240, 120);
  GUI_Flush();
  dly_tsk(20);
  PB_Image_OSD_Update();
  app_timer_unregister(1, PB_Image_Timer_Handler_OSD_Update);
}

void PB_Image_OSD_File_Index(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_OSD_File_Index()");
  if (!bUpdateFileIndex) return;
  const int n = photo_count();
  const int cur = app_dmf_get_cur_file_index(kPhotos, st().filename);
  // Up to seven cells around the current photo.
  for (int i = 0; i < 7; ++i) {
    // The middle cell stands for the current photo. With cur 1 and five photos, cells 0 and 1 fall
    // before the list and are hidden, while cells 2 to 6 stand for photos 0 to 4.
    const int at = cur - 3 + i;
    if (at < 0 || at >= n)
      GUI_Hide(GUI_OBJ_PB_CELL0 + static_cast<uint32_t>(i));
    else
      GUI_Show(GUI_OBJ_PB_CELL0 + static_cast<uint32_t>(i));
  }
}

void PB_Image_OSD_Show(int show) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_OSD_Show(%d)", show);
  for (uint32_t layer : {1u, 2u, 6u}) {
    if (show == 1)
      GUI_Layer_Show(layer);
    else
      GUI_Layer_Hide(layer);
  }
  PB_Image_OSD_Buttons(show == 1 ? 1 : 0);
}

// ---- delete, protection and the locked-card warning ----

namespace {
void start_delete_indicator() { pb_start_delete_indicator(&kDelete); }
}  // namespace

void PB_Image_Do_Delete(int all) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Delete(%d)", all);
  if (photo_count() == 0) return;
  // A write-protected card gets a blinking warning in place of the question, and photo_state stays
  // unchanged.
  if (gsSysStatus.card_wp) {
    pb_show_card_locked(PB_Image_Timer_Handler_Card_Warning, true);
    return;
  }
  set_photo_state(1);
  // Kept for PB_Image_Do_Delete_Yes, which has no argument and learns from here whether one photo
  // or all of them were asked about.
  st().delete_all = static_cast<uint32_t>(all);
  pb_ask_delete(&kDelete, all);
}

int PB_Image_Do_Delete_All(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Delete_All()");
  pb_close_question(&kDelete);
  // Choosing All does not delete anything yet: the first question is replaced by a second one, and
  // its Yes starts the work.
  PB_Image_Do_Delete(1);
  return 0;
}

int PB_Image_Do_Delete_No(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Delete_No()");
  pb_close_question(&kDelete);
  set_photo_state(0);
  PB_Image_OSD_Update();
  return 0;
}

int PB_Image_Do_Delete_Yes(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Delete_Yes()");
  PB_IMAGE_STATUS& s = st();
  s.delete_failed = 0;
  int started;
  if (s.delete_all == 1) {
    // The player is stopped before the delete starts, so that it no longer works on a photo that
    // is about to go.
    PB_Image_Do_Close_File();
    start_delete_indicator();
    // The bulk delete keeps protected photos and reports each photo it
    // removes: the count it waits for leaves the kept ones out, and only
    // the removed photos lose their upload marks.
    const int n = photo_count();
    const uint32_t deletable = pb_count_unprotected(kPhotos, true);
    s.delete_kept = static_cast<uint32_t>(n) - deletable;
    app_dbg_printf(APP_DBG_INFO, "delete all: %d photos, %d protected kept", n, static_cast<int>(s.delete_kept));
    // Of ten photos with three protected, seven are waited for and three counted as kept. With all
    // ten protected the count is 1, so that the finish message sent below by hand still finds a
    // delete to end.
    s.n_PBImage_Deleting = deletable ? deletable : 1;
    if (deletable) {
      started = APP_async_cmd(APP_ASYNC_DMF_DELETE_EACH, kPhotos, 0);
    } else {
      // Every photo is protected: nothing to remove, the delete is over.
      started = 0;
      app_msg_send(HMSG_ASYNC_OPR_FINISH);
    }
    set_photo_state(0);
  } else {
    // Checked before the player is stopped, so a refused delete leaves the photo on the screen.
    if (s.file_mode & 1u) {
      app_dbg_printf(APP_DBG_ERR, "the photo is protected");
      pb_close_question(&kDelete);
      return -1;
    }
    PB_Image_Do_Close_File();
    start_delete_indicator();
    s.delete_kept = 0;
    s.n_PBImage_Deleting = 1;
    // The upload mark is removed while the name still belongs to the photo being deleted; the next
    // line reads the name from the list again.
    HXC_Internet_Remove(s.filename);
    app_dmf_get_cur_file(kPhotos, s.filename, kNameUnits);
    started = APP_async_cmd(APP_ASYNC_DMF_DELETE, kPhotos, mw_arg_of(s.filename));
    set_photo_state(0);
  }
  if (started < 0) {
    // Nothing to wait for: the delete ends here with its message.
    pb_delete_not_started(&kDelete);
  }
  return 0;
}

void PB_Image_Timer_Handler_Pbar(int tick) {
  if (tick == 2) return;
  HXC_GUI_ProcessingBar(1, 0);
}

int PB_Image_On_Message_PBar(const void* pbar, uint32_t msg) {
  (void)pbar;
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_On_Message_PBar(%08X)", static_cast<unsigned>(msg));
  bool failed = false;
  const int state = pb_delete_report(&kDelete, msg, &failed);
  // A state other than 0 means there is nothing to show yet or the message was not accepted. Only
  // with 0 is the delete over and the display brought back.
  if (state != 0) return state < 0 ? -1 : 0;
  // The screen goes back to a photo (after a failure too).
  PB_IMAGE_STATUS& s = st();
  if (s.delete_kept) {
    char text[40];
    snprintf(text, sizeof text, "%u PROTECTED KEPT", static_cast<unsigned>(s.delete_kept));
    GUI_Show_String(kKeptLine, 120, 110, text);
    GUI_Flush();
    // The task waits here so that the line can be read before the next photo is opened over it.
    dly_tsk(1000);
    GUI_Hide_String(kKeptLine);
    s.delete_kept = 0;
  }
  if (photo_count() == 0) {
    pb_no_file_to_preview();
    return 0;
  }
  // In quick review the photo is not opened again unless a popup is still there.
  if (n_PB_QuickReview && HXC_Popup_Check_Exist() == 0) return 0;
  PB_Image_Do_Open_File(0);
  return 0;
}

void PB_Image_Timer_Handler_Card_Warning(int tick) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Timer_Handler_Card_Warning(%d)", tick);
  PB_IMAGE_STATUS& s = st();
  if (tick == 2) {
    s.warn_count = 0;
    GUI_Hide(GUI_OBJ_WARNING_LINE);
    if (gsSysStatus.card_wp && n_PB_QuickReview) pb_quick_review_to_preview();
    return;
  }
  ++s.warn_count;
  // While a child screen is open the count goes on but nothing is drawn. The count may thus pass 6
  // unseen, which is why the end below tests for 6 or more.
  if (self()->child != 0) return;
  // Odd counts hide the line and even ones show it, so it appears at 2, 4 and 6, and the warning
  // ends with the last of them.
  if (s.warn_count & 1u) {
    GUI_Hide(GUI_OBJ_WARNING_LINE);
    return;
  }
  GUI_Show(GUI_OBJ_WARNING_LINE);
  if (s.warn_count >= 6) {
    s.warn_count = 0;
    app_timer_unregister(2, PB_Image_Timer_Handler_Card_Warning);
    if (n_PB_QuickReview)
      pb_quick_review_to_preview();
    else
      PB_Image_OSD_Update();
  }
}

void PB_Image_Do_Lock(int all) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Image_Do_Lock(%d)", all);
  if (gsSysStatus.card_wp) {
    pb_show_card_locked(PB_Image_Timer_Handler_Card_Warning, false);
    return;
  }
  PB_IMAGE_STATUS& s = st();
  uint32_t mode = 0;
  app_dmf_get_file_mode(kPhotos, s.filename, &mode);
  app_dbg_printf(APP_DBG_INFO, "old mode = %08X", static_cast<unsigned>(mode));
  PB_Image_Do_Close_File();
  if (all == 0) {
    // For one photo the protection is toggled: a mode with bit 0 set gives 0, and one without it
    // gives 1.
    app_dmf_protect_file(kPhotos, s.filename, (mode ^ 1u) & 1u);
  } else {
    HXC_GUI_ProcessingBar(1, 1);
    const int n = photo_count();
    // For all photos the one on the screen decides: if it is protected, protection is taken off
    // everywhere, otherwise it is put on everywhere. The photos are not toggled one by one, so a
    // mixed list ends up uniform.
    const bool was_protected = (mode & 1u) != 0;
    char16_t name[kNameUnits] = {};
    // Walks with a copy, so that s.filename is not changed by the loop. The array starts zeroed
    // and one unit is left out, so the name stays terminated.
    wstr_ncpy(name, s.filename, kNameUnits - 1);
    for (int i = 0; i < n; ++i) {
      app_dmf_get_next_file(kPhotos, name, kNameUnits);
      app_dmf_set_cur_file(kPhotos, name);
      uint32_t m = 0;
      app_dmf_get_file_mode(kPhotos, name, &m);
      m = was_protected ? (m & ~1u) : (m | 1u);
      app_dmf_protect_file(kPhotos, name, m & 1u);
      app_dbg_printf(APP_DBG_INFO, "clip=%d/%d, new mode = %08X", i + 1, n, static_cast<unsigned>(m));
      // The bar is redrawn after 30, 60, 90 photos and so on, because this loop holds the task and
      // nothing else would refresh it.
      if ((i + 1) % 30 == 0) {
        HXC_GUI_ProcessingBar(1, 0);
        GUI_Flush();
      }
    }
    HXC_GUI_ProcessingBar(0, 1);
  }
  // Opening the photo again also renews s.file_mode, so that a following delete sees the changed
  // protection.
  PB_Image_Do_Open_File(0);
}

void pb_image_reset(void) {
  sPBImageStatus = PB_IMAGE_STATUS{};
  // The factor rests at 100, not 0, as the zoom steps multiply it and would stay at 0.
  sPBImageStatus.zoom = 100;
  n_PBImage_Hold = -1;
  bUpdateFileIndex = 0;
  g_map = PB_IMAGE_MAP_RECT{};
  sPBImagePopup = HXC_POPUP{3, GUI_STR_DELETE, 2, 2, {&kYes, &kAll, &kNo}};
}

}  // extern "C"
