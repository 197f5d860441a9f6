// The flows the playback screens share (see pb_screen.h).
#include "src/app/playback/pb_screen.h"

#include "kernel.h"
#include "src/app/storage/app_dmf.h"
#include "src/app/record/app_func.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/storage/hxc_internet.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/playback/pb_video.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/mwcore/mw_slot.h"
#include "src/ui/gui_cmd.h"
#include "src/mwcore/mw_dmf.h"

namespace {

constexpr uint32_t kNameUnits = 64;
constexpr uint32_t kDmfFirstFile = DMF_DCF_GET_FIRST_FILE;
constexpr int kSoundKey = 6, kSoundWarning = 4;
constexpr uint32_t kTitleDelete = 0x87, kTitleDeleteAll = 0x8c;

// The descriptor holds only the application id, so each flow looks its record up again and changes
// the flags in place.
app_record_t* record_of(const PB_DELETE_DESC* d) { return app_record_get(d->app_id); }

// The file-error message for a second.
void tell_delete_failed() {
  HXC_GUI_FileError(1);
  // The flush has to come before the delay: the calling task sleeps for the whole second and draws
  // nothing meanwhile.
  GUI_Flush();
  dly_tsk(1000);
  HXC_GUI_FileError(0);
}

}  // namespace

// Guard for callers that must not act while reports of a delete are outstanding; a refusal leaves
// a log line.
bool pb_deleting(const PB_DELETE_DESC* d) {
  if (*d->n_deleting == 0) return false;
  app_dbg_printf(APP_DBG_ERR, "deleting...");
  return true;
}

// A negative amount from the database becomes 0, so loops and "any files left" tests treat an
// error like an empty list.
int pb_file_count(uint32_t file_type) {
  const int n = app_dmf_get_file_amount(file_type);
  return n < 0 ? 0 : n;
}

bool pb_is_current(uint32_t app_id) {
  const app_record_t* c = GET_CURR_APP();
  return c != nullptr && c->id == app_id;
}

void pb_beep(void) { HXC_Audio_Play_File(kSoundKey, 0); }

void pb_no_file_to_preview(void) {
  GUI_Clear_All();
  HXC_GUI_Playback_NoFile(1);
  GUI_Flush();
  dly_tsk(1000);
  App_Func_Enter_Preview_Mode();
}

void pb_quick_review_to_preview(void) {
  GUI_Clear_All();
  GUI_Flush();
  App_Func_Enter_Preview_Mode();
}

int pb_player_setup(app_record_t* r) {
  // AFLAGS_INIT makes repeated calls harmless. It is set only after the buffer setup succeeded, so
  // a failed call is tried again next time.
  if (r->gflags & AFLAGS_INIT) return 0;
  if (app_pipe_set_plyr_iavbuf() < 0) {
    app_dbg_printf(APP_DBG_ERR, "app_pipe_create_plyr_pipe() failed !!");
    return -1;
  }
  r->gflags |= AFLAGS_INIT;
  return 0;
}

// A null press handler means removal: both callbacks are cleared, whatever drag holds.
void pb_touch_callbacks(void (*press)(void), void (*drag)(uint32_t word)) {
  if (press != nullptr) {
    HXC_Touch_SetButtonMsg(7);
    HXC_Touch_SetCallbackPress(press);
    HXC_Touch_SetCallbackDrag(drag);
    return;
  }
  HXC_Touch_SetCallbackPress(nullptr);
  HXC_Touch_SetCallbackDrag(nullptr);
  HXC_Touch_SetButtonMsg(3);
}

void pb_leave(const PB_DELETE_DESC* d) {
  app_record_t* r = record_of(d);
  n_PB_QuickReview = 0;
  HXC_Internet_Free();
  pb_touch_callbacks(nullptr, nullptr);
  // Only a record without AFLAGS_READY drops its question, delete flag and progress timer here;
  // with the flag set they survive leaving the screen.
  if ((r->gflags & AFLAGS_READY) == 0) {
    r->gflags &= ~d->gf_delete;
    r->aflags &= ~(d->af_question | d->af_deleting);
    app_timer_unregister(4, d->pbar_timer);
    HXC_Popup_Off();
  }
}

// Offers a message to the open question or the running delete and returns true only when one of
// them answers 0. If both flags are set, the progress handler's result replaces the popup's.
bool pb_delete_flow(const PB_DELETE_DESC* d, uint32_t msg) {
  app_record_t* r = record_of(d);
  int result = -1;
  if (r->aflags & d->af_question) result = HXC_Popup_On_Message(d->popup, msg);
  if (r->aflags & d->af_deleting) result = d->on_pbar(nullptr, msg);
  if (result != 0) return false;
  app_dbg_printf(APP_DBG_INFO, "POPUP handle the message");
  if (n_PB_QuickReview == 1 && HXC_Popup_Check_Exist() == 0) {
    GUI_Clear_All();
    GUI_Set_Clear_Color(0);
    GUI_Flush();
    App_Func_Enter_Preview_Mode();
    // The handler may have emptied the list or changed the application, so the screen is redrawn
    // and touch restored only if the popup is gone, files remain and this application is still
    // current.
    GUI_Set_Clear_Color(0xff);
  } else if (HXC_Popup_Check_Exist() == 0 && pb_file_count(d->file_type) > 0 && pb_is_current(d->app_id)) {
    d->osd_update();
    HXC_Touch_SetCallbackPress(d->on_touch);
  }
  return true;
}

void pb_ask_delete(const PB_DELETE_DESC* d, int all) {
  app_record_t* r = record_of(d);
  // The gf_delete bit stays set from the question to the end of the delete, so a second request in
  // between is ignored.
  if (r->gflags & d->gf_delete) return;
  r->gflags |= d->gf_delete;
  r->aflags |= d->af_question;
  d->popup->choice = d->popup->prev = 2;
  d->popup->title = all == 1 ? kTitleDeleteAll : kTitleDelete;
  HXC_Popup_Set_DeleteAll(all == 1 ? 1 : 0);
  HXC_Popup_On(d->popup, 1);
}

void pb_close_question(const PB_DELETE_DESC* d) {
  app_record_t* r = record_of(d);
  r->gflags &= ~d->gf_delete;
  r->aflags &= ~d->af_question;
}

void pb_cancel_question(const PB_DELETE_DESC* d) {
  app_record_t* r = record_of(d);
  // Both bits are required: once the delete has started af_question is clear, and a running delete
  // is left alone.
  if ((r->gflags & d->gf_delete) && (r->aflags & d->af_question)) {
    pb_close_question(d);
    HXC_Popup_Off();
    HXC_Touch_SetCallbackPress(d->on_touch);
  }
}

void pb_start_delete_indicator(const PB_DELETE_DESC* d) {
  app_record_t* r = record_of(d);
  r->aflags &= ~d->af_question;
  r->aflags |= d->af_deleting;
  HXC_GUI_ProcessingBar(1, 1);
  app_timer_register(4, d->pbar_timer);
}

uint32_t pb_count_unprotected(uint32_t file_type, bool unmark) {
  const int n = pb_file_count(file_type);
  uint32_t unprotected = 0;
  char16_t name[kNameUnits] = {};
  for (int i = 0; i < n; ++i) {
    // The first pass starts the walk and later passes continue it. A failed step ends the loop
    // with the count so far.
    if ((i == 0 ? app_dmf_send(kDmfFirstFile, file_type, mw_arg_of(name), kNameUnits, 0, 0)
                : app_dmf_get_next_file(file_type, name, kNameUnits)) < 0)
      break;
    uint32_t mode = 0;
    app_dmf_get_file_mode(file_type, name, &mode);
    // Protected files are neither counted nor unmarked: with 5 files, 2 of them protected, the
    // result is 3.
    if (mode & 1u) continue;
    ++unprotected;
    if (unmark) HXC_Internet_Remove(name);
  }
  return unprotected;
}

void pb_end_delete(const PB_DELETE_DESC* d) {
  app_record_t* r = record_of(d);
  *d->n_deleting = 0;
  r->gflags &= ~(d->gf_delete | d->gf_end);
  r->aflags &= ~d->af_deleting;
  app_timer_unregister(4, d->pbar_timer);
  HXC_GUI_ProcessingBar(0, 1);
}

// Returns -1 for a message that is not a delete report, 1 while more are due and 0 at the end;
// *failed is written only with 0. With *n_deleting at 3, the reports return 1, 1, 0.
int pb_delete_report(const PB_DELETE_DESC* d, uint32_t msg, bool* failed) {
  if (msg != HMSG_ASYNC_OPR_FAILED && msg != HMSG_ASYNC_OPR_FINISH) return -1;
  // Counted before the countdown, so a failure in the last report still reaches *failed.
  if (msg == HMSG_ASYNC_OPR_FAILED) ++*d->failed;
  // One report for each file the delete removes or fails to remove.
  if (*d->n_deleting > 1) {
    --*d->n_deleting;
    return 1;
  }
  *d->n_deleting = 0;
  *failed = *d->failed != 0;
  if (*failed)
    app_dbg_printf(APP_DBG_ERR, "HMSG_ASYNC_OPR_FAILED, %s=%d", d->counter_name, 0);
  else
    app_dbg_printf(APP_DBG_INFO, "HMSG_ASYNC_OPR_FINISH, %s=%d", d->counter_name, 0);
  // Flags, timer and bar are cleared before the error message, which blocks for a second.
  pb_end_delete(d);
  // A delete that failed is told before the screen goes back to a file.
  if (*failed) tell_delete_failed();
  return 0;
}

bool pb_delete_cut_by_removal(const PB_DELETE_DESC* d) {
  app_record_t* r = record_of(d);
  // Either sign is enough: a pending count or the deleting flag. False tells the caller there was
  // nothing to end.
  if (*d->n_deleting == 0 && (r->aflags & d->af_deleting) == 0) return false;
  // The files still due are on the card that went: their reports never
  // come, so the delete ends here as a failed one.
  app_dbg_printf(APP_DBG_ERR, "card removed during the delete, %s=%d", d->counter_name,
                 static_cast<int>(*d->n_deleting));
  pb_end_delete(d);
  tell_delete_failed();
  return true;
}

void pb_delete_not_started(const PB_DELETE_DESC* d) {
  *d->n_deleting = 1;
  // With the count at 1, this single failure report is also the last, so pb_delete_report closes
  // the delete along its normal path.
  app_msg_send(HMSG_ASYNC_OPR_FAILED);
}

void pb_show_card_locked(app_timer_handler_t blink, bool settle) {
  app_timer_register(2, blink);
  if (settle) dly_tsk(250);
  HXC_Audio_Play_File(kSoundWarning, 0);
  GUI_Set_String(GUI_OBJ_WARNING_LINE, GUI_STR_CARD_LOCKED);
  GUI_Show(GUI_OBJ_WARNING_LINE);
}

// Thins out key repeats: starting from 0, calls 1, 4, 7 and so on act, as the counter runs 1, 2, 3
// and back to 1. Only a counter of 0 can beep, so it must be zeroed for a new press to act at
// once.
bool pb_repeat_acts(uint32_t* counter, bool beep_first) {
  if (*counter == 0) {
    if (beep_first) pb_beep();
    *counter = 1;
    return true;
  }
  if (*counter < 3) {
    ++*counter;
    return false;
  }
  *counter = 1;
  return true;
}

// Starting from 0, the third counted tick runs toggle; ticks with value 2 are not counted. A
// negative delay means cancelled, and the timer then removes itself without toggling.
void pb_tap_delay_tick(int tick, int32_t* delay, app_timer_handler_t self, void (*toggle)(void)) {
  if (tick == 2) return;
  if (*delay < 0) {
    app_timer_unregister(4, self);
    return;
  }
  if (++*delay >= 3) {
    *delay = -1;
    // The timer is removed before toggle runs, so toggle may register it again.
    app_timer_unregister(4, self);
    toggle();
  }
}

uint32_t pb_drag_word(uint32_t word) {
  // On a rotated display the next and previous drags swap; other words pass unchanged.
  if (!HXC_Vout_LCD_Get_OSD_Rotate()) return word;
  if (word == PB_DRAG_NEXT) return PB_DRAG_PREV;
  if (word == PB_DRAG_PREV) return PB_DRAG_NEXT;
  return word;
}
