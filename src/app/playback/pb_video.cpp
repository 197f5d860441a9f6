// The video playback screen (see pb_video.h).
#include "src/app/playback/pb_video.h"

#include "kernel.h"
#include "src/app/framework/app_async.h"
#include "src/app/storage/app_card.h"
#include "src/app/storage/app_dmf.h"
#include "src/app/record/app_func.h"
#include "src/app/framework/app_msg.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/input/hxc_button.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/storage/hxc_internet.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/playback/pb_screen.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/mwcore/mw_slot.h"
#include "src/mwcore/wstr.h"
#include "src/mw/player/plyr.h"
#include "src/ui/gui_cmd.h"

extern "C" {
// The screen's shared state. curr_file.mode is 0 while a movie plays, 1 while it is paused and 3
// while it stands stopped on its first frame; direction is 1 forward, 2 backward and 0 before the
// first open. button_display and volume_display hold ticks left when positive, 0 when hidden and
// -1 when shown until a tap hides them.
PB_VIDEO_STATUS sPBVideoStatus;
// What the keys, touches and deletes remember between calls. hold is 1 from a press to its
// release, browse_dir is 1 for next and 0 for previous, each repeat counter belongs to one remote
// key, and warn_count is the step of the blinking card warning.
PB_VIDEO_CTRL sPBVideoCtrl;
}

namespace {

constexpr uint32_t kMovies = 2;  // DMF file type of the movie list
// Capacity handed to the list calls along with curr_file.filename; it must not exceed that buffer.
constexpr uint32_t kNameUnits = 64;
// Playing speeds: 0x800 is eight times 0x100. PB_Video_On_Touch_Release recognises a running scan
// by speed being equal to kScan, so whoever starts a scan has to store exactly this value.
constexpr uint32_t kNormal = 0x100, kScan = 0x800;

// The screen's pipe request: record pipe type 16, the video player.
constexpr APP_PIPE_STATE kPipes = {16, 0x02};

// Touch areas: the volume bar's first, then the buttons.
const HXC_TOUCH_AREA kVolumeAreas[] = {{1, 0, 40, 84, 58}, {2, 0, 136, 84, 56}, {0, 0, 0, 0, 0}};
// Each row is an id, then x, y, width and height, and a row of zeros ends the table. The buttons
// adjoin: area 3 covers x from 0 and is 72 wide, so area 4 starts at 72. The ids are the cases of
// PB_Video_On_Touch_Button, and held_touch relies on 4 and 8 as well, so renumbering touches those
// places too.
const HXC_TOUCH_AREA kButtonAreas[] = {
    {3, 0, 175, 72, 65},   {4, 72, 175, 66, 65},  {5, 138, 175, 66, 65}, {6, 204, 175, 66, 65},
    {7, 270, 175, 66, 65}, {8, 336, 175, 66, 65}, {9, 402, 175, 69, 65}, {0, 0, 0, 0, 0},
};

// The delete question's choices.
const HXC_POPUP_ITEM kYes = {GUI_STR_YES, PB_Video_Do_Delete_Yes};
// All removes nothing by itself: it leads to a second question, and the Yes to that one starts the
// bulk delete.
const HXC_POPUP_ITEM kAll = {GUI_STR_ALL, PB_Video_Do_Delete_All};
const HXC_POPUP_ITEM kNo = {GUI_STR_NO, PB_Video_Do_Delete_No};

app_record_t* self() { return app_record_get(APP_PB_VIDEO); }
// A reference, so writing through cur() changes sPBVideoStatus itself.
PB_VIDEO_FILE& cur() { return sPBVideoStatus.curr_file; }

// The screen's delete flow.
const PB_DELETE_DESC kDelete = {
    APP_PB_VIDEO,
    kMovies,
    &sPBVideoPopup,
    PB_VIDEO_AF_QUESTION,
    PB_VIDEO_AF_DELETING,
    PB_VIDEO_GF_DELETE,
    0,
    &sPBVideoCtrl.n_PBVideo_Deleting,
    &sPBVideoCtrl.delete_failed,
    "n_PBVideo_Deleting",
    PB_Video_Timer_handler_Pbar,
    PB_Video_On_Touch,
    PB_Video_OSD_Update,
    PB_Video_On_Message_PBar,
};

// The AFLAGS_ bits live in gflags in spite of their prefix; aflags holds the PB_VIDEO_AF_ bits.
// Mixing the two words up would test an unrelated bit.
bool ready() { return (self()->gflags & AFLAGS_READY) != 0; }
// Display devices 1 and 2. With one of them the play button sets play_option 3, and the end of a
// movie then leads on to the next one.
bool external_display() { return gsSysStatus.fchan_dev == 1 || gsSysStatus.fchan_dev == 2; }
bool deleting() { return pb_deleting(&kDelete); }
int movie_count() { return pb_file_count(kMovies); }

int cmd(uint32_t code, uint32_t arg) { return app_pback_cmd(code, arg); }

void show_volume() { PB_Video_OSD_Volume(1, static_cast<int>(hxc_pref_get(PREF_SYS_VOLUME))); }
void hide_volume() { PB_Video_OSD_Volume(0, static_cast<int>(hxc_pref_get(PREF_SYS_VOLUME))); }

// Restarts the countdown of the OSD parts but leaves a -1 alone, as that part stays until it is
// tapped away. If both are -1, the timer finds nothing to count and takes itself off at its first
// tick.
void osd_countdowns(int32_t seconds) {
  if (sPBVideoStatus.button_display != -1) sPBVideoStatus.button_display = seconds;
  if (sPBVideoStatus.volume_display != -1) sPBVideoStatus.volume_display = seconds;
  app_timer_register(1, PB_Video_Timer_OSD_Hide);
}

void bitmap(uint32_t obj, uint32_t bmp) { GUI_Set_Bitmap(obj, bmp); }

// A movie is playable: its media information reads and, without CAVLC
// decoding, it is not CAVLC coded.
bool playable(APP_PBACK_MEDIA_INFO* info) {
  // Fills *info for the movie now named in curr_file, so the name has to be set first.
  // PB_Video_Func_FileOpen goes on to use the width, scan and duration read here.
  if (app_pback_get_media_info(cur().filename, info) != 0) return false;
  if (gsSysStatus.cavlc_dec == 0 && info->not_cavlc == 0) {
    app_dbg_printf(APP_DBG_ERR, "Not support CAVLC. Cannot playback it");
    return false;
  }
  return true;
}

// Changes only the name in curr_file. Closing the old movie and opening the new one stay with the
// callers.
void step_name(bool next) {
  if (next)
    app_dmf_get_next_file(kMovies, cur().filename, kNameUnits);
  else
    app_dmf_get_prev_file(kMovies, cur().filename, kNameUnits);
}

// After a delete: the list's current movie on its first frame, or "no file".
void after_delete() {
  if (movie_count() == 0) {
    dly_tsk(100);
    // BUSY goes before app_do_blocked runs, the same order as in PB_Video_Func_FileClose.
    self()->gflags &= ~APP_GFLAG_BUSY;
    app_do_blocked();
    pb_no_file_to_preview();
    return;
  }
  // In a quick review with no popup up, no other movie is opened.
  if (n_PB_QuickReview && HXC_Popup_Check_Exist() == 0) return;
  app_dmf_get_cur_file(kMovies, cur().filename, kNameUnits);
  PB_Video_Func_FileOpen(0);
  // The open may have stepped on to another movie because this one does not play, so the name it
  // ended on is written back as the list's current one.
  app_dmf_set_cur_file(kMovies, cur().filename);
}

// The play-time timer's handler, registered when a movie's play time becomes valid. An eid of 2 is
// no tick and draws nothing.
void play_time_tick(int eid) {
  if (eid == 2) return;
  const app_record_t* r = self();
  // The time is cut to whole seconds: 12500 shows as 12. Nothing is drawn under a child screen,
  // and in mode 3 the full length put up by PB_Video_OSD_Update stays.
  if (r->child == 0 && (cur().mode == 0 || cur().mode == 1)) HXC_GUI_Playback_VideoLength(pback_get_play_time() / 1000);
}

// The held previous or next button steps once more each time a movie's
// play time becomes valid.
void held_touch() {
  app_record_t* r = self();
  uint16_t x = 0, y = 0;
  HXC_Touch_GetCurrPosition(&x, &y);
  // The finger's present position is looked up again, since it may have slid off the button since
  // the press.
  const uint16_t area = HXC_Touch_GetTouchArea(x, y, kButtonAreas);
  // A finger no longer on the previous button (area 4) ends the stepping: hold is dropped and the
  // button lock lifted without opening another movie. The next button (area 8) is treated the same
  // way below.
  if ((r->aflags & PB_VIDEO_AF_PREV_HELD) && area != 4) {
    app_dbg_printf(APP_DBG_ERR, "touch area != 2");
    sPBVideoCtrl.hold = 0;
    HXC_Button_Disable(0);
    return;
  }
  if ((r->aflags & PB_VIDEO_AF_NEXT_HELD) && area != 8) {
    app_dbg_printf(APP_DBG_ERR, "touch area != 6");
    sPBVideoCtrl.hold = 0;
    HXC_Button_Disable(0);
    return;
  }
  // An open movie is stepped directly. A stopped one goes through the arrow handlers, which also
  // record browse_dir and end a repeat of the list.
  if (cur().mode == 0 || cur().mode == 1) {
    if (r->aflags & PB_VIDEO_AF_NEXT_HELD)
      PB_Video_Func_NextIndex(1);
    else if (r->aflags & PB_VIDEO_AF_PREV_HELD)
      PB_Video_Func_NextIndex(0);
  } else {
    if (r->aflags & PB_VIDEO_AF_NEXT_HELD)
      PB_Video_On_Button_Right(0);
    else if (r->aflags & PB_VIDEO_AF_PREV_HELD)
      PB_Video_On_Button_Left(0);
  }
  HXC_Button_Disable(0);
}

// The remote's repeat rule: the first press acts with the key sound, then
// every third repeat.
bool repeat_acts(uint32_t& counter) { return pb_repeat_acts(&counter, true); }

// A remote key released (arg 1): its repeat count starts again and the
// held buttons are let go.
bool ir_released(int arg, uint32_t& counter) {
  if (arg == 0) return false;
  // With the count back at 0 the next press counts as a first press again, which acts at once and
  // sounds.
  counter = 0;
  PB_Video_On_Touch_Release();
  return true;
}

}  // namespace

extern "C" {

// Three choices, in the order Yes, All, No. pb_video_reset builds the same popup again, so a
// change here has to be made there too.
HXC_POPUP sPBVideoPopup = {3, GUI_STR_DELETE, 2, 2, {&kYes, &kAll, &kNo}};

int PB_Video_OSD_Volume(int show, int volume) {
  return HXC_GUI_Playback_Volume(show, volume, static_cast<int>(cur().mode));
}

// Runs each time the screen comes to the front. The first start prepares the player and leaves the
// movie closed; it is opened when PLYR_MSG_READY arrives and PB_Video_On_Message_NEW_MW_STATE_PLAY
// sets AFLAGS_READY. A later start finds that flag set and only brings the display, and perhaps
// the playing, back.
int PB_Video_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Start()");
  app_record_t* r = self();
  if (pb_player_setup(r) != 0) return -1;
  if ((r->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_FUNC, "AFLAGS_START");
    // From here on PB_Video_On_Message accepts messages; without this flag it answers -1.
    r->gflags |= AFLAGS_START;
    dly_tsk(20);
    app_pipe_stop();
    app_pipe_check_to_setup(0);
    (void)kPipes;
    sPBVideoCtrl.delete_all = 0;
    sPBVideoCtrl.n_PBVideo_Deleting = 0;
    // Both OSD parts show for four ticks of PB_Video_Timer_OSD_Hide, registered below.
    sPBVideoStatus.button_display = sPBVideoStatus.volume_display = 4;
    cur().mode = 3;
    // 0 stands for no direction yet; PB_Video_Func_FileOpen_Play turns it into 1 at the first
    // open.
    cur().direction = 0;
    cur().speed = kNormal;
    app_timer_register(1, PB_Video_Timer_OSD_Hide);
  }
  if (r->gflags & AFLAGS_READY) {
    app_dbg_printf(APP_DBG_FUNC, "AFLAGS_READY");
    HXC_GUI_Playback_VideoLength(pback_get_play_time() / 1000);
    HXC_Internet_Load();
    // PB_Video_Stop resets play_option, so a 3 here was set after the screen was last left. The
    // movie then plays on without a key press.
    if (gsSysStatus.play_option == 3) {
      cur().mode = 0;
      cur().direction = 1;
      cur().speed = kNormal;
      cmd(MPLYR_FORWARD, kNormal);
    }
    PB_Video_OSD_Update();
  }
  pb_touch_callbacks(PB_Video_On_Touch, PB_Video_On_Touch_Drag);
  // This setting holds while the screen is in front; PB_Video_Stop puts 0x30 in its place.
  HXC_Button_IR_Repeat(0x1bf);
  HXC_Led_Set_Mode(1);
  return 0;
}

int PB_Video_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Stop()");
  app_record_t* r = self();
  // The pause has to come before the mode becomes 3 below, because mode 0 is what tells that a
  // movie is running.
  if (cur().mode == 0) cmd(MPLYR_PAUSE, 0);
  app_timer_unregister(1, PB_Video_Timer_OSD_Hide);
  // Ends a repeat of the list (3) as well as the mark of an open delete question (4), so neither
  // is still set when the screen comes back.
  gsSysStatus.play_option = 0;
  cur().mode = 3;
  if ((r->gflags & AFLAGS_READY) == 0) app_timer_unregister(3, play_time_tick);
  pb_leave(&kDelete);
  GUI_Clear_All();
  HXC_Button_IR_Repeat(0x30);
  return 0;
}

// Messages pass three gates before the switch: the button lock, the start flag and the delete
// flow. The result is -1 only while the screen has not been started; dropped and unknown messages
// give 0 like handled ones.
int PB_Video_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message(%08X)", static_cast<unsigned>(msg));
  app_record_t* r = self();
  // The lock concerns only words with 0xf000 in their upper half, such as the drag word
  // 0xf0001003. Other messages still get through, which matters because the player's messages are
  // what lift the lock.
  if ((msg >> 16) == 0xf000u && HXC_Button_Is_Disabled() == 1) {
    app_dbg_printf(APP_DBG_FUNC, "button lock!");
    return 0;
  }
  if ((r->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "Video Player handles message for other application!");
    return -1;
  }
  // While a question is up or a delete runs, the delete flow sees each message first. What it
  // consumes never reaches the switch, so a key answers the question instead of acting on the
  // movie behind it.
  if ((r->gflags & PB_VIDEO_GF_DELETE) && pb_delete_flow(&kDelete, msg)) return 0;
  switch (msg) {
    case PLYR_MSG_READY: PB_Video_On_Message_NEW_MW_STATE_PLAY(); break;
    case PLYR_MSG_EOS:
    case PLYR_MSG_FORCE_STOPPED: PB_Video_On_Message_EOS(); break;
    // This message starts the play-time timer and lets a held button step on; PLYR_MSG_STOPPED
    // below takes the timer off again.
    case PLYR_MSG_NOT_PLAYING: PB_Video_On_Message_PLY_TIME_VALID(); break;
    case PLYR_MSG_STOPPED: PB_Video_On_Message_PLY_TIME_INVALID(); break;
    case HMSG_KEY_DOWN + HXC_KEY_IR_RETURN: PB_Video_On_Button_IR_Return(); break;
    case HMSG_KEY_DOWN + HXC_KEY_IR_FF: PB_Video_On_Button_IR_FF(0); break;
    case HMSG_KEY_UP + HXC_KEY_IR_FF: PB_Video_On_Button_IR_FF(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_IR_RR: PB_Video_On_Button_IR_RR(0); break;
    case HMSG_KEY_UP + HXC_KEY_IR_RR: PB_Video_On_Button_IR_RR(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_IR_DELETE: PB_Video_On_Button_IR_Delete(0); break;
    case HMSG_KEY_DOWN + HXC_KEY_UP: PB_Video_On_Button_IR_Up(0); break;
    case HMSG_KEY_UP + HXC_KEY_UP: PB_Video_On_Button_IR_Up(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_DOWN: PB_Video_On_Button_IR_Down(0); break;
    case HMSG_KEY_UP + HXC_KEY_DOWN: PB_Video_On_Button_IR_Down(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_LEFT: PB_Video_On_Button_IR_Left(0); break;
    case HMSG_KEY_UP + HXC_KEY_LEFT: PB_Video_On_Button_IR_Left(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_RIGHT: PB_Video_On_Button_IR_Right(0); break;
    case HMSG_KEY_UP + HXC_KEY_RIGHT: PB_Video_On_Button_IR_Right(1); break;
    case HMSG_KEY_DOWN + HXC_KEY_ENTER: PB_Video_On_Button_IR_Enter(); break;
    case HMSG_KEY_DOWN + HXC_KEY_RECORD:
    case HMSG_KEY_DOWN + HXC_KEY_SHUT2:
    case HMSG_KEY_DOWN + HXC_KEY_RECPLAY:
    case HMSG_KEY_DOWN + HXC_KEY_MODE: PB_Video_On_Button_Record(); break;
    case HMSG_KEY_DOWN + HXC_KEY_PLAYBACK: PB_Video_On_Button_Playback(); break;
    case HMSG_KEY_DOWN + HXC_KEY_PAUSE: PB_Video_On_Button_Pause(); break;
    case HMSG_CARD_REMOVED_CUR:
      app_dbg_printf(APP_DBG_ERR, "Illegal operation: Remove card during IO/busy");
      PB_Video_On_Message_CARD_REMOVED();
      break;
    case HMSG_BLOCK_MODE_CHANGE: PB_Video_On_Message_AMSG_MODE_SWITCH(); break;
    case HMSG_CARD_STATE: PB_Video_On_Message_CARD_CHANGE(); break;
    case HMSG_CARD_NONE: PB_Video_On_Message_CARD_REMOVED(); break;
    default: break;
  }
  return 0;
}

void PB_Video_On_Message_NEW_MW_STATE_PLAY(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message_NEW_MW_STATE_PLAY");
  app_record_t* r = self();
  // Only the first ready message opens a movie; a repeated one would otherwise reopen it over
  // whatever is being shown.
  if (r->gflags & AFLAGS_READY) return;
  // Has to be set before the open below, which refuses to work without it.
  r->gflags |= AFLAGS_READY;
  HXC_Vin_Set_Sensor_Standby(1);
  const int got = app_dmf_get_cur_file(kMovies, cur().filename, kNameUnits);
  app_dbg_printf(APP_DBG_DISP, "%d = app_dmf_get_last_file()", got);
  // A negative result only keeps the name out of the log. The open still runs, looks for another
  // movie, and ends with the no-file message when none plays.
  if (got >= 0) HXC_Printf_Unicode(APP_DBG_DISP, cur().filename);
  PB_Video_Func_FileOpen(0);
  cur().mode = 3;
}

// Opens the movie named in curr_file, or the nearest playable one in the browsing direction. The
// steps are: read the media information, match the display mode, open and start or pause it, then
// redraw the OSD. nMode 0 opens it held on its first frame; 1 opens it and then follows
// curr_file.mode, playing only when that is 0.
void PB_Video_Func_FileOpen(int nMode) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Func_FileOpen(nMode=%d)", nMode);
  app_record_t* r = self();
  if ((r->gflags & AFLAGS_READY) == 0) {
    app_dbg_printf(APP_DBG_ERR, "QMV_config has not complete.");
    return;
  }
  if (r->aflags & PB_VIDEO_AF_OPENING) {
    app_dbg_printf(APP_DBG_ERR, "The previous file has not decoded yet.");
    return;
  }
  // Bars a second open while this one is under way. Each return below has to clear the flag, as
  // one that left it set would block later opens for good.
  r->aflags |= PB_VIDEO_AF_OPENING;
  APP_PBACK_MEDIA_INFO info{};
  if (!playable(&info)) {
    app_dbg_printf(APP_DBG_ERR, "open curr file error, check next/prev file");
    const int n = movie_count();
    bool found = false;
    // Every other movie is tried once; the loop ends when the attempts
    // reach the count (a list of none or one ends at once).
    for (int attempt = 2; attempt <= n; ++attempt) {
      // With three movies in the list the attempts are 2 and 3, so the two others are tried. The
      // search follows the user's last direction: someone paging backwards is not thrown forward
      // by a movie that does not play.
      step_name(sPBVideoCtrl.browse_dir != 0);
      if (playable(&info)) {
        found = true;
        break;
      }
    }
    if (!found) {
      app_dbg_printf(APP_DBG_ERR, "No valid video files");
      r->gflags &= ~APP_GFLAG_BUSY;
      r->gflags |= AFLAGS_READY;
      // Cleared here too, since this path skips the end of the function.
      r->aflags &= ~PB_VIDEO_AF_OPENING;
      PB_Video_Func_FileClose(0);
      pb_no_file_to_preview();
      return;
    }
  }
  const uint32_t vout_mode = PB_Video_Do_Video_Width_Check(info.width, info.scan);
  app_dbg_printf(APP_DBG_INFO, "vout_mode=%d, gsSysStatus.fchan_mode=%d", static_cast<int>(vout_mode),
                 gsSysStatus.fchan_mode);
  // The display is switched before the movie is opened, and only if the mode differs.
  if (vout_mode != gsSysStatus.fchan_mode) HXC_Vout_Change_Display(vout_mode);
  PB_Video_Func_FileOpen_Play(nMode, &info);
  PB_Video_OSD_Update();
  r->aflags &= ~PB_VIDEO_AF_OPENING;
}

// Picks the display mode for a movie's width, with mode 1 selecting the p variant where there are
// two. A width of 1920 gives vout_mode_1080p with mode 1 and vout_mode_1080i otherwise; 1280 gives
// vout_mode_720p either way.
uint32_t PB_Video_Do_Video_Width_Check(uint32_t width, uint32_t mode) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Do_Video_Width_Check(width=%d, mode=%d)", static_cast<int>(width),
                 static_cast<int>(mode));
  const HXC_VOUT_MODES& m = gsVoutMode;
  switch (width) {
    case 320:
    case 352:
    case 640:
    case 720: return mode == 1 ? m.vout_mode_sdp : m.vout_mode_sdi;
    case 848:
    case 1280: return m.vout_mode_720p;
    case 1440:
    case 1920: return mode == 1 ? m.vout_mode_1080p : m.vout_mode_1080i;
    // A width not listed keeps the present mode, so the caller sees no difference and does not
    // switch.
    default: return gsSysStatus.fchan_mode;
  }
}

void PB_Video_Func_FileOpen_Play(int nMode, const APP_PBACK_MEDIA_INFO* info) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Func_FileOpen_Play(nMode= %d)", nMode);
  app_record_t* r = self();
  if (nMode == 0) {
    // With BUSY already set the open is skipped and only the state below is written.
    if ((r->gflags & APP_GFLAG_BUSY) == 0) {
      r->gflags |= APP_GFLAG_BUSY;
      if (app_pback_open(cur().filename, PLAYOBJ_OPEN_PAUSE) != 0) {
        app_dbg_printf(APP_DBG_ERR, "app_pback_open(sPBVideoStatus.curr_file.filename, PLAYOBJ_OPEN_PAUSE) failed!!");
        // The flag was raised before the open, so a failure takes it back; left set, it would make
        // the next try skip its open.
        r->gflags &= ~APP_GFLAG_BUSY;
        return;
      }
    }
    cur().mode = 3;
    cur().direction = 1;
    cur().speed = kNormal;
    HXC_GUI_Playback_VideoLength(0);
  } else if (nMode == 1) {
    // On this path a failed open leaves the flags and curr_file as they were.
    if ((r->gflags & APP_GFLAG_BUSY) == 0 && app_pback_open(cur().filename, PLAYOBJ_OPEN) != 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pback_open(sPBVideoStatus.curr_file.filename, PLAYOBJ_OPEN) failed!!");
      return;
    }
    if (cur().direction == 0) cur().direction = 1;
    // Only mode 0 raises BUSY and plays. A caller that has just closed a movie finds mode 3 here
    // and has to set 0 itself if the new one is to play.
    if (cur().mode == 0) {
      r->gflags |= APP_GFLAG_BUSY;
      if (cur().direction == 1) {
        if (cmd(MPLYR_FORWARD, cur().speed) != 0)
          app_dbg_printf(APP_DBG_ERR, "app_pback_cmd(MPLYR_FORWARD, sPBVideoStatus.curr_file.speed) failed!!");
        return;
      }
      const uint32_t duration = info ? info->duration : 0;
      cmd(MPLYR_SEEK, duration);
      cmd(MPLYR_BACKWARD, cur().speed);
      HXC_GUI_Playback_VideoLength(duration / 1000);
    } else {
      // Paused or stopped: the movie was opened without the pause option, so a pause command makes
      // it stand still, with direction and speed back to normal play.
      cur().direction = 1;
      cur().speed = kNormal;
      if (cmd(MPLYR_PAUSE, 0) != 0) app_dbg_printf(APP_DBG_ERR, "app_pback_cmd(MPLYR_PAUSE, 0) failed!!");
    }
  } else {
    // Other values of nMode open nothing and only lift the button lock.
    HXC_Button_Disable(0);
  }
}

void PB_Video_Func_FileClose(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Func_FileClose(%d)", arg);
  app_record_t* r = self();
  const int result = cmd(MPLYR_STOP, static_cast<uint32_t>(arg));
  // The mode becomes 3 even if the stop fails. To play the next movie, set mode 0 after this call
  // and before PB_Video_Func_FileOpen(1), as PB_Video_On_Message_EOS does.
  cur().mode = 3;
  // BUSY survives a failed stop, and the next PB_Video_Func_FileOpen_Play then skips its open.
  // PB_Video_On_Message_CARD_REMOVED clears it beforehand for that reason.
  if ((r->gflags & APP_GFLAG_BUSY) && result == 0) r->gflags &= ~APP_GFLAG_BUSY;
  app_do_blocked();
}

void PB_Video_Func_NextIndex(int dir) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Func_NextIndex(%d)", dir);
  // With a single movie there is nothing to step to, so the one on the screen is not even closed.
  if (movie_count() <= 1) return;
  PB_Video_Func_FileClose(1);
  step_name(dir == 1);
  // Under a held finger the movie is opened straight into pause; otherwise it is opened and then
  // paused by a command, because the close above has set mode 3. Both end on a movie that stands
  // still.
  PB_Video_Func_FileOpen(sPBVideoCtrl.hold == 1 ? 0 : 1);
}

void PB_Video_Func_FF(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Func_FF(%d)", arg);
  cur().direction = 1;
  // 0 is the press and starts the scan; another value is the release and returns to normal speed.
  cur().speed = arg == 0 ? kScan : kNormal;
  if (cmd(MPLYR_FORWARD, cur().speed) != 0) app_dbg_printf(APP_DBG_ERR, "app_pback_cmd(MPLYR_FORWARD) failed!!");
}

void PB_Video_Func_RR(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Func_RR(%d)", arg);
  int result;
  if (arg == 0) {
    cur().direction = 2;
    cur().speed = kScan;
    result = cmd(MPLYR_BACKWARD, kScan);
  } else {
    // Normal play runs forward, so letting go of a backward scan has to turn the direction round
    // as well as reset the speed.
    cur().direction = 1;
    cur().speed = kNormal;
    result = cmd(MPLYR_FORWARD, kNormal);
  }
  if (result != 0) app_dbg_printf(APP_DBG_ERR, "app_pback_cmd(MPLYR_FORWARD) failed!!");
}

void PB_Video_Func_TuneVolume(int step) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Func_TuneVolume(%d)", step);
  // Only the sign of step counts: +5 would raise the volume once, just as +1 does. 0 merely shows
  // the present level.
  if (step > 0) HXC_Audio_Volume_Up();
  if (step < 0) HXC_Audio_Volume_Down();
  show_volume();
}

// The play and pause toggle: mode 0 goes to 1, modes 1 and 3 go to 0. It does nothing while a
// delete runs or before the player is ready.
void PB_Video_On_Button_Play(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_Play(), sPBVideoStatus.curr_file.mode=%d",
                 static_cast<int>(cur().mode));
  if (deleting() || !ready()) return;
  app_record_t* r = self();
  // Pausing thus ends a repeat of the list. Starting again below renews it if a display of device
  // 1 or 2 is in use.
  if (gsSysStatus.play_option == 3) gsSysStatus.play_option = 0;
  if (cur().mode == 0) {
    cur().mode = 1;
    cur().speed = kNormal;
    r->gflags &= ~APP_GFLAG_BUSY;
    HXC_Audio_Volume_Init();
    cmd(MPLYR_PAUSE, 0);
  } else if (cur().mode == 1 || cur().mode == 3) {
    gsSysStatus.play_option = external_display() ? 3 : 0;
    r->gflags |= APP_GFLAG_BUSY;
    if (cur().mode == 3) {
      cur().direction = 1;
      HXC_Audio_Volume_Init();
    }
    cur().mode = 0;
    cur().speed = kNormal;
    // After a start by hand, a movie that does not play is passed over forwards, whichever way the
    // user browsed before.
    sPBVideoCtrl.browse_dir = 1;
    cmd(MPLYR_FORWARD, kNormal);
  }
  PB_Video_OSD_Update();
}

void PB_Video_On_Button_Pause(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_Pause(app_pb_video.gflags = %08X)",
                 static_cast<unsigned>(self()->gflags));
  // A stopped movie is left alone, so this key can pause and resume but not start one.
  if (cur().mode == 0 || cur().mode == 1) PB_Video_On_Button_Play();
}

void PB_Video_OSD_Update(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_OSD_Update(button_display=%d, volume_display=%d)",
                 static_cast<int>(sPBVideoStatus.button_display), static_cast<int>(sPBVideoStatus.volume_display));
  const app_record_t* c = GET_CURR_APP();
  if (c == nullptr || c->id != APP_PB_VIDEO) {
    app_dbg_printf(APP_DBG_ERR, "GET_CURR_APP()->id != APP_PB_VIDEO");
  } else {
    const int index = app_dmf_get_cur_file_index(kMovies, cur().filename);
    // The list counts from 0 and the display from 1: the first of five movies has index 0 and
    // shows as 1 and 5.
    HXC_GUI_String_FileIndex(GUI_OBJ_PB_FILE_INDEX, static_cast<uint32_t>(index + 1),
                             static_cast<uint32_t>(movie_count()));
    HXC_GUI_Playback_FileIndex(1);
    // Starts as zeros because the result of the read is not tested.
    APP_PBACK_MEDIA_INFO info{};
    app_pback_get_media_info(cur().filename, &info);
    // An open movie shows its play time, a stopped one its full length.
    HXC_GUI_Playback_VideoLength((cur().mode == 0 || cur().mode == 1) ? pback_get_play_time() / 1000
                                                                      : info.duration / 1000);
    HXC_GUI_Playback_VideoRes(1, info.width, info.height, info.fps, info.scan);
  }
  // Anything but 0 means visible, so this covers a running countdown as well as the -1 that stays.
  if (sPBVideoStatus.button_display != 0) PB_Video_OSD_Buttons(1);
  if (sPBVideoStatus.volume_display != 0) show_volume();
}

void PB_Video_OSD_Buttons(int show) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_OSD_Buttons(%d)", show);
  const app_record_t* c = GET_CURR_APP();
  if (c == nullptr || c->id != APP_PB_VIDEO) {
    app_dbg_printf(APP_DBG_ERR, "GET_CURR_APP()->id != APP_PB_VIDEO");
    return;
  }
  if (show == 1 && n_PB_QuickReview == 0) {
    // While the delete question is open (play_option 4) the buttons are neither drawn nor hidden.
    // In a quick review the call falls through to the hide below even with show 1.
    if (gsSysStatus.play_option != 4) HXC_GUI_Playback_VideoButtons(1, static_cast<int>(cur().mode));
    return;
  }
  HXC_GUI_Playback_VideoButtons(0, 3);
}

void PB_Video_On_Message_PLY_TIME_VALID(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message_PLY_TIME_VALID");
  HXC_Button_Disable(0);
  app_timer_register(3, play_time_tick);
  // A quick review goes straight to the delete question as soon as its movie is up.
  if (n_PB_QuickReview) PB_Video_On_Button_Delete(0);
  if (gsSysStatus.last_rec_type == 2) {
    app_dbg_printf(APP_DBG_ERR, "auto play!!");
    // Reset before playing, so the automatic start happens once and not again for the next movie
    // opened.
    gsSysStatus.last_rec_type = 0;
    PB_Video_On_Button_Play();
    return;
  }
  // This closes the loop of a held button: the step opens a movie, its valid play time brings this
  // message, and held_touch steps again until the finger leaves the button or lifts.
  if (n_PB_QuickReview == 0 && (self()->aflags & (PB_VIDEO_AF_NEXT_HELD | PB_VIDEO_AF_PREV_HELD))) held_touch();
}

void PB_Video_On_Message_PLY_TIME_INVALID(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message_PLY_TIME_INVALID");
  app_timer_unregister(3, play_time_tick);
  HXC_Button_Disable(0);
}

// A movie has ended, or end_play_or_question ends it early. It is closed, then either the next
// movie starts (play_option 3 with a display of device 1 or 2) or the same one is opened again and
// stands at its beginning.
void PB_Video_On_Message_EOS(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message_EOS");
  app_timer_unregister(2, PB_Video_Timer_handler_Card_Warning);
  PB_Video_Func_FileClose(1);
  switch (gsSysStatus.play_option) {
    case 3:
      app_dbg_printf(APP_DBG_INFO, "REPEAT_ALL / OPTION_ONE");
      if (external_display()) {
        // The close above has set mode 3; without this the next movie would open paused and the
        // repeat would stall.
        cur().mode = 0;
        cur().direction = 1;
        cur().speed = kNormal;
        app_dmf_get_next_file(kMovies, cur().filename, kNameUnits);
        PB_Video_Func_FileOpen(1);
      } else {
        // The display that allowed the repeat is gone, so the repeat ends and the movie is handled
        // as in the default case.
        gsSysStatus.play_option = 0;
        cur().mode = 3;
        PB_Video_Func_FileOpen(1);
        PB_Video_OSD_Update();
      }
      break;
    default:
      app_dbg_printf(APP_DBG_INFO, "SYSTEM_MOVIE_OPTION_ONE");
      cur().mode = 3;
      PB_Video_Func_FileOpen(1);
      PB_Video_OSD_Update();
      break;
  }
}

void PB_Video_On_Message_AMSG_MODE_SWITCH(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message_AMSG_MODE_SWITCH");
  app_record_t* r = self();
  if (r->gflags & APP_GFLAG_BUSY) {
    // BUSY is dropped first, so that it goes even if the stop fails.
    r->gflags &= ~APP_GFLAG_BUSY;
    PB_Video_Func_FileClose(0);
  }
  gsSysStatus.BlockModeChanged = 0;
}

void PB_Video_On_Message_CARD_CHANGE(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message_CARD_CHANGE");
  App_Change_Mode(gsSysStatus.pb_home_app);
}

void PB_Video_On_Message_CARD_REMOVED(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message_CARD_REMOVED");
  // The framework's removal tells the current screen of the removal from
  // inside its own run: that notice finds the removal under way here and
  // ends (without the guard the two called each other until the stack
  // was gone).
  static bool removing = false;
  if (removing) return;
  removing = true;
  app_record_t* r = self();
  // A running delete is ended before the screen is left, since the reports it waits for do not
  // come any more.
  pb_delete_cut_by_removal(&kDelete);
  gsSysCardStatus.cur_slot = 0;
  // Cleared here because PB_Video_Func_FileClose would keep it after a failed stop, which is
  // likely to matter with the card gone.
  r->gflags &= ~APP_GFLAG_BUSY;
  gsSysStatus.card_removed = 1;
  PB_Video_Func_FileClose(0);
  app_card_remove(3);
  // The guard is released before the screen changes, so a later removal is handled again.
  removing = false;
  App_Change_Mode(static_cast<int>(r->previous));
}

uint32_t PB_Video_Get_Mode(void) { return cur().mode; }

// Points into the live state: the next step or delete overwrites the text, so a caller that needs
// it longer has to copy it.
const char16_t* PB_Video_Get_FileName(void) { return cur().filename; }

// ---- keys, remote and touch ----

namespace {
// Left and Right: a playing movie scans backward or forward (arg 1, the
// release, goes back to normal speed); a paused or stopped one steps to the
// previous or next movie.
void arrow_key(int arg, bool next) {
  if (deleting()) return;
  if (cur().mode == 0) {
    if (next)
      PB_Video_Func_FF(arg);
    else
      PB_Video_Func_RR(arg);
    return;
  }
  // Without a playing movie the step was done at the press; the release has nothing to undo.
  if (arg != 0) return;
  // Stepping by hand from a stopped movie ends the repeat of the list.
  if (cur().mode == 3 && gsSysStatus.play_option == 3) gsSysStatus.play_option = 0;
  if (cur().mode == 1 || cur().mode == 3) {
    sPBVideoCtrl.browse_dir = next ? 1 : 0;
    PB_Video_Func_NextIndex(next ? 1 : 0);
  }
}
}  // namespace

void PB_Video_On_Button_Left(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_Left(%d)", arg);
  arrow_key(arg, false);
}

void PB_Video_On_Button_Right(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_Right(%d)", arg);
  arrow_key(arg, true);
}

namespace {
// What Playback and Record end first: a playing movie (kEndedPlay) or an
// open delete question (kEndedQuestion).
enum EndedWhat { kEndedNothing, kEndedPlay, kEndedQuestion };
// Ends at most one thing per call and tells which, so that the Playback and Record keys can decide
// what follows.
EndedWhat end_play_or_question() {
  if (cur().mode == 0) {
    // Has to come before the end-of-movie handler: with play_option still 3 that handler could
    // start the next movie instead of stopping.
    gsSysStatus.play_option = 0;
    PB_Video_On_Message_EOS();
    return kEndedPlay;
  }
  if (gsSysStatus.play_option != 4) return kEndedNothing;
  pb_cancel_question(&kDelete);
  // Reset before the redraw, because PB_Video_OSD_Buttons draws no buttons while play_option is 4.
  gsSysStatus.play_option = 0;
  PB_Video_OSD_Update();
  return kEndedQuestion;
}
}  // namespace

// Each press goes back one level: a playing movie stops, an open question closes, and only with
// neither does the screen change to the home application.
void PB_Video_On_Button_Playback(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_Playback(0)");
  if (deleting()) return;
  switch (end_play_or_question()) {
    case kEndedPlay: return;
    case kEndedQuestion:
      if (n_PB_QuickReview && HXC_Popup_Check_Exist() == 0) pb_quick_review_to_preview();
      return;
    case kEndedNothing: App_Change_Mode(gsSysStatus.pb_home_app); return;
  }
}

void PB_Video_On_Button_Record(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_Record(0)");
  if (deleting()) return;
  // When something had to be ended first, the screen sends itself the Record key again. On that
  // second pass the mode is no longer 0 and play_option is 0, so nothing is left to end and the
  // change to APP_REC happens.
  if (end_play_or_question() == kEndedNothing)
    App_Change_Mode(APP_REC);
  else
    app_msg_send(HMSG_KEY_DOWN + HXC_KEY_RECORD);
}

void PB_Video_On_Button_IR_Return(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_Return(0)");
  osd_countdowns(6);
  // While a movie plays this key acts as the stop button (area 3); otherwise it acts as the play
  // button (area 6).
  PB_Video_On_Touch_Button(cur().mode == 0 ? 3 : 6);
}

namespace {
// The remote's scan keys: the repeat rule on the touch panel's scan button
// (area 7 forward, 5 backward); released, back to normal speed.
void ir_scan_key(int arg, uint32_t& counter, int area) {
  if (ir_released(arg, counter)) return;
  // PB_Video_On_Touch_Button ignores areas 5 and 7 unless a movie plays, so the key does nothing
  // on a paused or stopped one.
  if (repeat_acts(counter)) PB_Video_On_Touch_Button(area);
}
}  // namespace

void PB_Video_On_Button_IR_FF(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_FF(%d)", arg);
  ir_scan_key(arg, sPBVideoCtrl.repeat_ff, 7);
}

void PB_Video_On_Button_IR_RR(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_RR(%d)", arg);
  ir_scan_key(arg, sPBVideoCtrl.repeat_rr, 5);
}

void PB_Video_On_Button_IR_Delete(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_Delete(%d)", arg);
  PB_Video_On_Button_Delete(arg);
}

namespace {
// Up and Down: the volume, with the pressed bitmap on the first press.
void volume_key(int arg, uint32_t& counter, uint32_t obj, uint32_t normal, uint32_t pressed, int step) {
  if (arg != 0) {
    counter = 0;
    bitmap(obj, normal);
    GUI_Flush();
    return;
  }
  // A part pinned at -1 stays pinned; only a counting or hidden one gets four more ticks.
  if (sPBVideoStatus.button_display != -1) sPBVideoStatus.button_display = 4;
  if (sPBVideoStatus.volume_display != -1) sPBVideoStatus.volume_display = 4;
  app_timer_register(1, PB_Video_Timer_OSD_Hide);
  // Tested before repeat_acts, which does the counting: 0 marks the first press, and only that one
  // changes the bitmap and redraws the OSD.
  if (counter == 0) {
    bitmap(obj, pressed);
    GUI_Flush();
    PB_Video_OSD_Update();
  }
  if (repeat_acts(counter)) PB_Video_Func_TuneVolume(step);
}
}  // namespace

void PB_Video_On_Button_IR_Up(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_Up(%d)", arg);
  volume_key(arg, sPBVideoCtrl.repeat_up, GUI_OBJ_VOLUME_UP, GUI_BMP_VOLUME_UP, GUI_BMP_VOLUME_UP_PRESSED, +1);
}

void PB_Video_On_Button_IR_Down(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_Down(%d)", arg);
  volume_key(arg, sPBVideoCtrl.repeat_down, GUI_OBJ_VOLUME_DOWN, GUI_BMP_VOLUME_DOWN, GUI_BMP_VOLUME_DOWN_PRESSED, -1);
}

namespace {
// Left and Right of the remote: the repeat rule, then the previous or next
// movie (held like the touch buttons while a movie is open).
void ir_step_key(int arg, uint32_t& counter, bool next) {
  if (ir_released(arg, counter)) return;
  if (!repeat_acts(counter)) return;
  if (next)
    bitmap(GUI_OBJ_PB_BAR_NEXT, GUI_BMP_PB_NEXT_PRESSED);
  else
    bitmap(GUI_OBJ_PB_BAR_PREV, GUI_BMP_PB_PREV_PRESSED);
  GUI_Flush();
  if (cur().mode == 0 || cur().mode == 1) {
    // Raised before the step and dropped at the key's release, when ir_released calls
    // PB_Video_On_Touch_Release.
    self()->aflags |= next ? PB_VIDEO_AF_NEXT_HELD : PB_VIDEO_AF_PREV_HELD;
    PB_Video_Func_NextIndex(next ? 1 : 0);
  } else if (next) {
    PB_Video_On_Button_Right(0);
  } else {
    PB_Video_On_Button_Left(0);
  }
}
}  // namespace

void PB_Video_On_Button_IR_Left(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_Left(%d)", arg);
  ir_step_key(arg, sPBVideoCtrl.repeat_left, false);
}

void PB_Video_On_Button_IR_Right(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_Right(%d)", arg);
  ir_step_key(arg, sPBVideoCtrl.repeat_right, true);
}

void PB_Video_On_Button_IR_Enter(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_IR_Enter(0)");
  HXC_GUI_TouchButton_Animate(GUI_OBJ_PB_BAR_PLAY, GUI_BMP_PB_PLAY_PRESSED, GUI_BMP_PB_PAUSE, 200);
  // Unlike the volume keys, this also turns a pinned OSD (-1) back into one that hides after four
  // ticks.
  sPBVideoStatus.button_display = sPBVideoStatus.volume_display = 4;
  app_timer_register(1, PB_Video_Timer_OSD_Hide);
  PB_Video_On_Button_Play();
}

// Handles a press. With the OSD hidden the press only starts the tap delay, which then brings the
// OSD up. With the OSD pinned and no area hit, it starts the delay that hides it. Otherwise the
// area under the finger is acted on.
void PB_Video_On_Touch(void) {
  // While the card warning blinks, presses are ignored; its timer handler puts the count back to 0
  // at the end.
  if (sPBVideoCtrl.warn_count > 1) return;
  if (deleting() || !ready()) return;
  // Stays 1 until the release, so movies stepped to meanwhile are opened straight into pause.
  sPBVideoCtrl.hold = 1;
  uint16_t x = 0, y = 0;
  HXC_Touch_GetLastPosition(&x, &y);
  uint16_t area = 0;
  // The volume bar goes first because the tables overlap. A press at x 10, y 180 lies in area 2 (y
  // 136 to 192) and in area 3 (from y 175): it lowers the volume while the bar shows and hits the
  // return button once it is hidden.
  if (sPBVideoStatus.volume_display != 0) area = HXC_Touch_GetTouchArea(x, y, kVolumeAreas);
  if (area == 0) area = HXC_Touch_GetTouchArea(x, y, kButtonAreas);
  app_dbg_printf(APP_DBG_TOUCH, "PB_Video_On_Touch(x=%d, y=%d, area=%d, sPBVideoStatus.curr_file.mode=%d)", x, y, area,
                 static_cast<int>(cur().mode));
  app_dbg_printf(APP_DBG_DISP, "button_display = %d, volume_display = %d",
                 static_cast<int>(sPBVideoStatus.button_display), static_cast<int>(sPBVideoStatus.volume_display));
  PB_VIDEO_STATUS& st = sPBVideoStatus;
  if (st.button_display == 0 && st.volume_display == 0) {
    st.touch_delay = 0;
    app_timer_register(4, PB_Video_Timer_TouchPress_Delay);
    return;
  }
  if (area == 0 && st.button_display == -1) {
    if (st.volume_display == -1) {
      st.touch_delay = 0;
      app_timer_register(4, PB_Video_Timer_TouchPress_Delay);
    }
    return;
  }
  // A press on an OSD that is counting down pins it. The timer is taken off before the -1 is
  // written, as its handler turns a running count into 0 when called with eid 2.
  if (st.button_display > 0 && st.volume_display > 0) {
    app_dbg_printf(APP_DBG_FUNC, "keep display on");
    app_timer_unregister(1, PB_Video_Timer_OSD_Hide);
    st.button_display = st.volume_display = -1;
    PB_Video_OSD_Buttons(1);
    show_volume();
  }
  PB_Video_On_Touch_Button(area);
}

void PB_Video_Timer_TouchPress_Delay(int eid) {
  pb_tap_delay_tick(eid, &sPBVideoStatus.touch_delay, PB_Video_Timer_TouchPress_Delay, PB_Video_Func_Switch_Display);
}

void PB_Video_Func_Switch_Display(void) {
  PB_VIDEO_STATUS& st = sPBVideoStatus;
  // Toggles only when both parts agree, both hidden or both pinned. In a mixed or counting state
  // the tap changes nothing.
  if (st.button_display == 0 && st.volume_display == 0) {
    app_dbg_printf(APP_DBG_DISP, "set display on");
    st.button_display = st.volume_display = -1;
    PB_Video_OSD_Buttons(1);
    show_volume();
  } else if (st.button_display == -1 && st.volume_display == -1) {
    app_dbg_printf(APP_DBG_DISP, "set display off");
    st.button_display = st.volume_display = 0;
    PB_Video_OSD_Buttons(0);
    hide_volume();
  }
}

void PB_Video_Timer_OSD_Hide(int eid) {
  PB_VIDEO_STATUS& st = sPBVideoStatus;
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Timer_OSD_Hide(%d, %d, %d)", eid, static_cast<int>(st.button_display),
                 static_cast<int>(st.volume_display));
  // Not a tick: running counts are dropped to 0 without a redraw, while pinned parts keep their
  // -1.
  if (eid == 2) {
    if (st.button_display != -1) st.button_display = 0;
    if (st.volume_display != -1) st.volume_display = 0;
    return;
  }
  // A count of 4 hides its part on the fourth tick. The test for more than 0 keeps -1 from being
  // counted down and 0 from being hidden again.
  if (st.button_display > 0 && --st.button_display == 0) PB_Video_OSD_Buttons(0);
  if (st.volume_display > 0 && --st.volume_display == 0) hide_volume();
  // With both parts hidden or pinned there is nothing left to count, so the timer removes itself.
  if (st.button_display <= 0 && st.volume_display <= 0) app_timer_unregister(1, PB_Video_Timer_OSD_Hide);
}

void PB_Video_Timer_handler_ButtonDelay(int eid) {
  static int ticks = 0;
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Timer_handler_ButtonDelay(%d)", eid);
  if (eid == 2) return;
  // The sixth tick lifts the button lock. ticks is static and outlives the timer, so it goes back
  // to 0 for the next use.
  if (++ticks >= 6) {
    ticks = 0;
    HXC_Button_Disable(0);
    app_timer_unregister(4, PB_Video_Timer_handler_ButtonDelay);
  }
}

namespace {
// The volume buttons: animated, one step.
void volume_touch(int step) {
  if (step > 0)
    HXC_GUI_TouchButton_Animate(GUI_OBJ_VOLUME_UP, GUI_BMP_VOLUME_UP_PRESSED, GUI_BMP_VOLUME_UP, 200);
  else
    HXC_GUI_TouchButton_Animate(GUI_OBJ_VOLUME_DOWN, GUI_BMP_VOLUME_DOWN_PRESSED, GUI_BMP_VOLUME_DOWN, 200);
  PB_Video_Func_TuneVolume(step);
}

// The previous and next buttons, held until the release: a movie that is
// open steps to the other movie, a stopped one acts as Left or Right.
void step_touch(bool next, bool open) {
  // The flag lets held_touch go on stepping after this first step; the release clears it and
  // restores the bitmap.
  self()->aflags |= next ? PB_VIDEO_AF_NEXT_HELD : PB_VIDEO_AF_PREV_HELD;
  if (next)
    bitmap(GUI_OBJ_PB_BAR_NEXT, GUI_BMP_PB_NEXT_PRESSED);
  else
    bitmap(GUI_OBJ_PB_BAR_PREV, GUI_BMP_PB_PREV_PRESSED);
  GUI_Flush();
  pb_beep();
  if (open)
    PB_Video_Func_NextIndex(next ? 1 : 0);
  else if (next)
    PB_Video_On_Button_Right(0);
  else
    PB_Video_On_Button_Left(0);
}

// The scan buttons of a playing movie.
void scan_touch(bool forward) {
  // The other direction's button gets its normal look back, so that going from one scan to the
  // other never leaves both pressed.
  if (forward) {
    bitmap(GUI_OBJ_PB_BAR_FORWARD, GUI_BMP_PB_FORWARD_PRESSED);
    bitmap(GUI_OBJ_PB_BAR_REWIND, GUI_BMP_PB_REWIND);
  } else {
    bitmap(GUI_OBJ_PB_BAR_REWIND, GUI_BMP_PB_REWIND_PRESSED);
    bitmap(GUI_OBJ_PB_BAR_FORWARD, GUI_BMP_PB_FORWARD);
  }
  GUI_Flush();
  pb_beep();
  // With a movie playing, the arrow handlers scan instead of stepping; argument 0 starts the scan
  // and the release sends 1.
  if (forward)
    PB_Video_On_Button_Right(0);
  else
    PB_Video_On_Button_Left(0);
}

// The play button: an open movie's bitmaps follow the new mode.
void play_touch(bool open) {
  if (!open) {
    HXC_GUI_TouchButton_Animate(GUI_OBJ_PB_BAR_PLAY, GUI_BMP_PB_PLAY_PRESSED, GUI_BMP_PB_PAUSE, 200);
    if (external_display()) osd_countdowns(4);
    PB_Video_On_Button_Play();
    return;
  }
  // Chosen from the mode before the toggle: a playing movie shows the pause button pressed, a
  // paused one the play button.
  bitmap(GUI_OBJ_PB_BAR_PLAY, cur().mode == 0 ? GUI_BMP_PB_PAUSE_PRESSED : GUI_BMP_PB_PLAY_PRESSED);
  GUI_Flush();
  pb_beep();
  if (external_display()) osd_countdowns(4);
  PB_Video_On_Button_Play();
  // Keeps the pressed look on the screen for a moment before the new bitmaps replace it.
  dly_tsk(200);
  // The mode is read again, since the toggle may have changed it or been refused. A playing movie
  // gets Stop and Pause, a paused one Return and Play.
  if (cur().mode == 0) {
    bitmap(GUI_OBJ_PB_BAR_RETURN, GUI_BMP_PB_STOP);
    bitmap(GUI_OBJ_PB_BAR_PLAY, GUI_BMP_PB_PAUSE);
  } else {
    bitmap(GUI_OBJ_PB_BAR_RETURN, GUI_BMP_PB_RETURN);
    bitmap(GUI_OBJ_PB_BAR_PLAY, GUI_BMP_PB_PLAY);
  }
}
}  // namespace

void PB_Video_On_Touch_Button(int area) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Touch_Button(%d)", area);
  // A movie playing (mode 0) or paused (1) is open; a stopped one (3) shows
  // its first frame.
  const bool open = cur().mode == 0 || cur().mode == 1;
  // Both states are taken before the switch, as the handlers called in it change the mode.
  const bool playing = cur().mode == 0;
  switch (area) {
    case 1: volume_touch(+1); break;
    case 2: volume_touch(-1); break;
    case 3:
      HXC_GUI_TouchButton_Animate(GUI_OBJ_PB_BAR_RETURN, open ? GUI_BMP_PB_STOP_PRESSED : GUI_BMP_PB_RETURN_PRESSED,
                                  GUI_BMP_PB_RETURN, 200);
      PB_Video_On_Button_Playback();
      break;
    case 4: step_touch(false, open); break;
    case 5:
      if (playing) scan_touch(false);
      break;
    case 6: play_touch(open); break;
    case 7:
      if (playing) scan_touch(true);
      break;
    case 8: step_touch(true, open); break;
    case 9:
      HXC_GUI_TouchButton_Animate(GUI_OBJ_PB_DELETE, GUI_BMP_PB_DELETE_PRESSED, GUI_BMP_PB_DELETE, 200);
      // The playing movie is ended first. That call returns once the movie has stopped, without
      // leaving the screen, and the question then stands over the first frame.
      if (playing) PB_Video_On_Button_Playback();
      PB_Video_On_Button_Delete(0);
      break;
    default: break;
  }
}

void PB_Video_On_Touch_Release(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Touch_Release()");
  if (deleting()) return;
  sPBVideoCtrl.hold = 0;
  // Only a scan has something to undo here. The arrow handlers return to normal speed just in mode
  // 0, and direction tells which of the two buttons to restore: 2 is the backward one.
  if (cur().mode == 0 && cur().speed == kScan) {
    if (cur().direction == 2) {
      bitmap(GUI_OBJ_PB_BAR_REWIND, GUI_BMP_PB_REWIND);
      GUI_Flush();
      PB_Video_On_Button_Left(1);
    } else {
      bitmap(GUI_OBJ_PB_BAR_FORWARD, GUI_BMP_PB_FORWARD);
      GUI_Flush();
      PB_Video_On_Button_Right(1);
    }
  }
  // Ends the stepping of a held button: the next valid play time finds no flag and leaves the
  // movie where it is.
  self()->aflags &= ~(PB_VIDEO_AF_NEXT_HELD | PB_VIDEO_AF_PREV_HELD);
  if (cur().mode == 0 || cur().mode == 1 || cur().mode == 3) {
    bitmap(GUI_OBJ_PB_BAR_PREV, GUI_BMP_PB_PREV);
    bitmap(GUI_OBJ_PB_BAR_NEXT, GUI_BMP_PB_NEXT);
  }
  GUI_Flush();
}

void PB_Video_On_Touch_Drag(uint32_t msg) {
  app_dbg_printf(APP_DBG_TOUCH, "PB_Video_On_Touch_Drag(%08X)", static_cast<unsigned>(msg));
  if (deleting()) return;
  msg = pb_drag_word(msg);
  if (msg != PB_DRAG_NEXT && msg != PB_DRAG_PREV) return;
  // Cancels a tap delay begun by the same finger, so that a drag does not toggle the OSD as well.
  sPBVideoStatus.touch_delay = -1;
  // Behind an open delete question the movie must stay, or the answer would concern another one
  // than the user was asked about.
  if (gsSysStatus.play_option == 4) return;
  gsSysStatus.play_option = 0;
  const bool next = msg == PB_DRAG_NEXT;
  sPBVideoCtrl.browse_dir = next ? 1 : 0;
  PB_Video_Func_NextIndex(next ? 1 : 0);
}

// ---- delete and the locked-card warning ----

void PB_Video_On_Button_Delete(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Button_Delete(%d)", arg);
  // Argument 0 is the press; a release is ignored.
  if (deleting() || arg != 0) return;
  // The question is already up, and asking again would only redraw around it.
  if (gsSysStatus.play_option == 4 && (self()->gflags & PB_VIDEO_GF_DELETE)) return;
  hide_volume();
  PB_Video_OSD_Buttons(0);
  PB_Video_Func_Delete(0);
}

// Only asks; the removal itself is in PB_Video_Do_Delete_Yes. It is reached with 0 from the delete
// button and with 1 from the answer All.
void PB_Video_Func_Delete(int all) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Func_Delete(%d)", all);
  if (movie_count() == 0) return;
  if (gsSysStatus.card_wp) {
    pb_show_card_locked(PB_Video_Timer_handler_Card_Warning, true);
    // Starts the blink sequence at its first step; at 0 the handler would spend a tick just
    // counting.
    sPBVideoCtrl.warn_count = 1;
    return;
  }
  // 4 marks the open question. It keeps the buttons from being drawn and drags from stepping, and
  // lets Playback and Record find a question to close.
  gsSysStatus.play_option = 4;
  // Remembered for the answer: Yes reads it to choose between one movie and the whole list.
  sPBVideoCtrl.delete_all = static_cast<uint32_t>(all);
  // A playing movie is paused so that it cannot end, or run on into the next one, behind the
  // question.
  if (cur().mode == 0) {
    cur().mode = 1;
    cur().speed = kNormal;
    if (cmd(MPLYR_PAUSE, 0) != 0) app_dbg_printf(APP_DBG_ERR, "app_pback_cmd(MPLYR_PAUSE) failed!!");
  }
  pb_ask_delete(&kDelete, all);
}

int PB_Video_Do_Delete_All(void) {
  // The first question has to be closed before the second is asked, because pb_ask_delete does
  // nothing while one is up.
  pb_close_question(&kDelete);
  PB_Video_Func_Delete(1);
  return 0;
}

int PB_Video_Do_Delete_No(void) {
  pb_close_question(&kDelete);
  PB_Video_OSD_Update();
  gsSysStatus.play_option = 0;
  return 0;
}

// Closes the movie, puts the processing bar up and starts the removal in the background. The end
// comes later, through PB_Video_On_Message_PBar, when the expected number of reports has arrived.
int PB_Video_Do_Delete_Yes(void) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Do_Delete_Yes");
  // Comes first, so that the movie is no longer open in the player when its file is removed.
  PB_Video_Func_FileClose(0);
  pb_start_delete_indicator(&kDelete);
  sPBVideoCtrl.delete_failed = 0;
  int started;
  if (sPBVideoCtrl.delete_all == 1) {
    // The bulk delete keeps protected movies and reports each movie it
    // removes (or fails to): the count it waits for leaves the kept ones
    // out.
    const uint32_t deletable = pb_count_unprotected(kMovies, false);
    // Set before the command starts, as each report counts against it. With five movies of which
    // two are protected, three reports are awaited; waiting for five would never end.
    sPBVideoCtrl.n_PBVideo_Deleting = deletable;
    HXC_Internet_RemoveKind(HXC_INTERNET_MOVIE);
    // If only protected movies are left there is nothing to remove, so no command is sent and -1
    // leads to the failure path below.
    started = deletable ? APP_async_cmd(APP_ASYNC_DMF_DELETE_EACH, kMovies, 0) : -1;
  } else {
    sPBVideoCtrl.n_PBVideo_Deleting = 1;
    HXC_Internet_Remove(cur().filename);
    app_dmf_get_cur_file(kMovies, cur().filename, kNameUnits);
    started = APP_async_cmd(APP_ASYNC_DMF_DELETE, kMovies, mw_arg_of(cur().filename));
  }
  // The question is answered; with 4 left in place the buttons would not be drawn again.
  gsSysStatus.play_option = 0;
  if (started < 0) {
    // Nothing to wait for: the delete ends here with its message.
    sPBVideoCtrl.delete_failed = 1;
    pb_delete_not_started(&kDelete);
  }
  return 0;
}

void PB_Video_Timer_handler_Pbar(int eid) {
  if (eid == 2) return;
  HXC_GUI_ProcessingBar(1, 0);
}

int PB_Video_On_Message_PBar(const void* pbar, uint32_t msg) {
  (void)pbar;
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_On_Message_PBar(msg= %08X)", static_cast<unsigned>(msg));
  bool failed = false;
  const int state = pb_delete_report(&kDelete, msg, &failed);
  // A negative state means msg is no delete report and is handed back as -1; a positive one means
  // more reports are due. Only 0 goes on to choose what to show next.
  if (state != 0) return state < 0 ? -1 : 0;
  // The screen goes back to a movie (after a failure too).
  after_delete();
  return 0;
}

void PB_Video_Timer_handler_Card_Warning(int eid) {
  app_dbg_printf(APP_DBG_FUNC, "PB_Video_Timer_handler_Card_Warning(%d)", eid);
  PB_VIDEO_CTRL& c = sPBVideoCtrl;
  if (eid == 2) {
    // Touches are accepted again from here, as PB_Video_On_Touch refuses them while the count is
    // above 1.
    c.warn_count = 0;
    GUI_Hide(GUI_OBJ_WARNING_LINE);
    if (gsSysStatus.card_wp && n_PB_QuickReview) pb_quick_review_to_preview();
    return;
  }
  // A count of 0 or less, or a child screen on top, only moves the count on and draws nothing.
  if (static_cast<int32_t>(c.warn_count) <= 0 || self()->child != 0) {
    ++c.warn_count;
    return;
  }
  // Odd counts hide the line and even ones show it. From 1 the ticks run hide, show, hide, show,
  // and the fifth finds 5, hides the line and ends the warning.
  if (c.warn_count & 1u) {
    GUI_Hide(GUI_OBJ_WARNING_LINE);
    if (c.warn_count >= 5) {
      app_timer_unregister(2, PB_Video_Timer_handler_Card_Warning);
      if (n_PB_QuickReview)
        pb_quick_review_to_preview();
      else
        PB_Video_OSD_Update();
      return;
    }
    ++c.warn_count;
    return;
  }
  GUI_Show(GUI_OBJ_WARNING_LINE);
  ++c.warn_count;
}

// Puts the screen's globals back to their first state. The cleared mode is 0, the value for
// playing, until the first PB_Video_Start sets 3.
void pb_video_reset(void) {
  sPBVideoStatus = PB_VIDEO_STATUS{};
  sPBVideoCtrl = PB_VIDEO_CTRL{};
  n_PB_QuickReview = 0;
  sPBVideoPopup = HXC_POPUP{3, GUI_STR_DELETE, 2, 2, {&kYes, &kAll, &kNo}};
}

}  // extern "C"
