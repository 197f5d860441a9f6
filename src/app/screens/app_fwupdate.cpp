// The firmware-update application (see app_fwupdate.h).
#include "src/app/screens/app_fwupdate.h"

#include "src/app/framework/app_async.h"
#include "src/app/storage/app_card.h"
#include "src/app/framework/app_record.h"
#include "src/app/pback/app_pback.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/screens/hxc_popup.h"
#include "src/base/app_log.h"
#include "src/mwcore/mw_slot.h"

extern "C" {

// Asks whether to update the firmware, runs the update as an asynchronous command and returns the
// device to another application when it ends. App_FWUpdate_Start() raises the popup, whose answers
// call the Yes or No handler. Yes marks the update as running, registers the animation timer and
// hands over the file path; the result comes back later as a message. The flag words of this
// record tie these steps together, and the exits clear the bits they own before changing mode.
app_record_t app_fwupdate = {
    APP_FWUPDATE, 1, 0, 0, 0, 0, 0, App_FWUpdate_On_Message, App_Change_Mode, App_FWUpdate_Start, App_FWUpdate_Stop};

}  // extern "C"

namespace {

// The question: "Firmware Update?" with the buttons "Yes" and "No" (the
// GUI's strings 9, 137 and 139).
constexpr uint32_t kStrTitle = GUI_STR_FW_UPDATE_TITLE, kStrYes = GUI_STR_YES, kStrNo = GUI_STR_NO;
const HXC_POPUP_ITEM kYes = {kStrYes, App_FWUpdate_Popup_Yes};
// Two answers share three item slots, so the middle one gets this item with neither string nor
// handler.
const HXC_POPUP_ITEM kNone = {0, nullptr};
const HXC_POPUP_ITEM kNo = {kStrNo, App_FWUpdate_Popup_No};
HXC_POPUP g_popup = {2, kStrTitle, 0, 0, {&kYes, &kNone, &kNo}};

// Back to where the update was offered: the previous application when the
// record was pushed on one, else the record preview.
void leave() {
  app_record_t& r = app_fwupdate;
  if (r.parent != 0 && r.change_mode != nullptr) {
    r.change_mode(static_cast<int>(r.previous));
  } else {
    App_Func_Enter_Preview_Mode();
  }
}

// An update that is no longer followed: its animation stops.
void stop_animation() {
  // The test lets the message handler call this on every way out, even when a card is pulled while
  // the question is still up and no timer was registered.
  if (app_fwupdate.aflags & FWUP_AFLAG_RUNNING) {
    app_fwupdate.aflags &= ~FWUP_AFLAG_RUNNING;
    app_timer_unregister(FWUP_TIMER_CLASS, App_FWUpdate_Timer);
  }
}

// No, or a failed update: flags cleared and back, unless a mode change
// held back while the update was busy is carried out instead.
void give_up() {
  app_fwupdate.aflags &= ~FWUP_AFLAG_POPUP;
  app_fwupdate.gflags &= ~APP_GFLAG_BUSY;
  gsSysStatus.FWUpdate = 0;
  // The busy bit has to be down by now, as the held-back mode change was waiting on it. A result
  // of 1 means that change took place, and leave() would then override it.
  if (app_do_blocked() != 1) leave();
}

}  // namespace

extern "C" {

int App_FWUpdate_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_FWUpdate_Start()");
  app_record_t& r = app_fwupdate;
  r.gflags |= AFLAGS_INIT;
  if ((r.gflags & AFLAGS_START) == 0) r.gflags |= AFLAGS_START | AFLAGS_READY;
  r.gflags |= APP_GFLAG_ACTIVE;
  r.aflags |= FWUP_AFLAG_POPUP;
  HXC_Popup_On(&g_popup, 1);
  return 0;
}

int App_FWUpdate_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_FWUpdate_Stop()");
  app_record_t& r = app_fwupdate;
  // Both answers clear this bit themselves, so a stop after Yes or No leaves the popup alone.
  if (r.aflags & FWUP_AFLAG_POPUP) {
    r.aflags &= ~FWUP_AFLAG_POPUP;
    HXC_Popup_Off();
  }
  // AFLAGS_START stays set, so App_FWUpdate_On_Message() still accepts messages after a stop.
  r.gflags &= ~APP_GFLAG_ACTIVE;
  return 0;
}

int App_FWUpdate_Popup_Yes(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_FWUpdate_Popup_Yes()");
  app_record_t& r = app_fwupdate;
  r.aflags &= ~FWUP_AFLAG_POPUP;
  r.aflags |= FWUP_AFLAG_RUNNING;
  HXC_GUI_ProcessingBar(1, 1);
  app_timer_register(FWUP_TIMER_CLASS, App_FWUpdate_Timer);
  r.gflags |= APP_GFLAG_BUSY;
  app_dbg_printf(APP_DBG_FUNC, "gsSysStatus.card_fw=%d", gsSysStatus.card_fw);
  // "X:\vireofwh.bin" on the card's drive.
  char16_t path[APP_ASYNC_PATH_UNITS] = {};
  // Drive numbers count from zero: card_fw = 2 gives 'C' and the path "C:\vireofwh.bin".
  path[0] = static_cast<char16_t>(u'A' + gsSysStatus.card_fw);
  path[1] = u':';
  path[2] = u'\\';
  const char16_t* name = FWUP_FILE_NAME;
  // The name starts at unit 3. The bound never lets the loop write the last unit, which keeps its
  // initial zero and so ends the string even if the name were cut.
  for (uint32_t i = 0; name[i] && 3 + i + 1 < APP_ASYNC_PATH_UNITS; ++i) path[3 + i] = name[i];
  APP_async_cmd(APP_ASYNC_FW_UPDATE, 0, mw_arg_of(path));
  return 0;
}

int App_FWUpdate_Popup_No(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_FWUpdate_Popup_No()");
  give_up();
  return 0;
}

void App_FWUpdate_Timer(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "App_FWUpdate_Timer(%d)", arg);
  // Argument 2 takes the bar down and leaves the LEDs as they are; other values are one step of
  // the animation.
  if (arg == 2) {
    HXC_GUI_ProcessingBar(0, 0);
    return;
  }
  HXC_GUI_ProcessingBar(1, 0);
  const HXC_LED_STATE* led = HXC_Led_State();
  // Subtracting from 1 flips each LED, 0 to 1 and 1 to 0, which relies on the stored states being
  // 0 or 1.
  HXC_Led_Set(1 - led->led93);
  HXC_Led_Set2(1 - led->led92);
  HXC_Led_SetSelf(1 - led->self);
}

int App_FWUpdate_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_FWUpdate_On_Message(%08X)", static_cast<unsigned>(msg));
  app_record_t& r = app_fwupdate;
  if ((r.gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "App_FWUpdate is not start, msg will handled by other APP");
    return -1;
  }
  // The popup gets the message first. What it does not take falls through to the switch, so a card
  // removal can still be handled while the question is shown.
  if ((r.gflags & APP_GFLAG_ACTIVE) && (r.aflags & FWUP_AFLAG_POPUP) && HXC_Popup_On_Message(&g_popup, msg) == 0) {
    app_dbg_printf(APP_DBG_FUNC, "POPUP handle the message");
    return 0;
  }
  switch (msg) {
    case HMSG_CARD_REMOVED_CUR:
    case HMSG_CARD_NONE:
      gsSysStatus.FWUpdate = 0;
      gsSysCardStatus.cur_slot = 0;
      // The card may go during the question or during the update, so both the popup and the
      // animation are ended here.
      HXC_Popup_Off();
      r.aflags &= ~FWUP_AFLAG_POPUP;
      r.gflags &= ~APP_GFLAG_BUSY;
      stop_animation();
      app_pback_cmd(FWUP_PLAYBACK_ABANDON, 0);
      leave();
      app_card_insert(1);
      return 0;
    case HMSG_CARD_STATE: return 1;
    case HMSG_ASYNC_OPR_FINISH:
      if (r.gflags & AFLAGS_READY) {
        r.gflags &= ~APP_GFLAG_BUSY;
        stop_animation();
        gsSysStatus.FWUpdate = 0;
        if (r.change_mode) r.change_mode(APP_CHARGE);
      }
      return 0;
    case HMSG_ASYNC_OPR_FAILED:
      // give_up() does not touch the running bit or the timer, so the animation has to be stopped
      // separately.
      stop_animation();
      give_up();
      return 0;
    default: return 0;
  }
}

}  // extern "C"
