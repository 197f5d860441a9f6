// The application main loop and its handler task (see app_main.h).
#include "src/init/app_main.h"

#include "kernel.h"
#include "src/app/storage/app_card.h"
#include "src/app/screens/app_fwupdate.h"
#include "src/init/app_boot.h"
#include "src/init/app_hooks.h"
#include "src/app/screens/app_menu.h"
#include "src/app/usb/app_msc.h"
#include "src/app/record/app_pccam.h"
#include "src/app/playback/app_pb_main.h"
#include "src/app/screens/app_setting.h"
#include "src/app/screens/hxc_popup.h"
#include "src/app/playback/pb_image.h"
#include "src/app/playback/pb_video.h"
#include "src/app/screens/app_charge.h"
#include "src/init/app_init.h"
#include "src/app/record/app_aaa.h"
#include "src/app/record/app_rec.h"
#include "src/app/record/app_video.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_motor.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/mwcore/mw_slot.h"
#include "src/mwcore/mqueue.h"
#include "src/drivers/gpio.h"
#include "src/init/app_test_cmd.h"
#include "src/app/screens/hxc_touchcali.h"
#include "src/app/input/touch.h"
#include "src/base/osal.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/ui/gui_cmd.h"

namespace {

// The build's records with their initial values (parent, previous, child
// and aflags 0). Records whose application is not built have no handlers
// yet: the framework skips a missing handler.
const app_record_t kInitial[APP_RECORDS] = {
    {APP_MAIN, 0, 0, 0, 0, 0x106, 0, App_Main_On_Message, App_Change_Mode, App_Main_Start, App_Main_Stop},
    {APP_BOOT, 1, 0, 0, 0, 0, 0, App_Boot_On_Message, App_Change_Mode, App_Boot_Start, App_Boot_Stop},
    {APP_CHARGE, 1, 0, 0, 0, 0, 0, App_Charge_On_Message, App_Change_Mode, App_Charge_Start, App_Charge_Stop},
    {APP_FWUPDATE, 1, 0, 0, 0, 0, 0, App_FWUpdate_On_Message, App_Change_Mode, App_FWUpdate_Start, App_FWUpdate_Stop},
    {APP_REC, 1, 0, 0, 0, 0, 0, App_Rec_On_Message, App_Change_Mode, App_Rec_Start, App_Rec_Stop},
    {APP_PB_MAIN, 1, 0, 0, 0, 0, 0, App_PB_Main_On_Message, App_Change_Mode, App_PB_Main_Start, App_PB_Main_Stop},
    {APP_PB_VIDEO, 1, 0, 0, 0, 0, 0, PB_Video_On_Message, App_Change_Mode, PB_Video_Start, PB_Video_Stop},
    {APP_PB_IMAGE, 1, 0, 0, 0, 0, 0, PB_Image_On_Message, App_Change_Mode, PB_Image_Start, PB_Image_Stop},
    {APP_MSC, 1, 0, 0, 0, 0, 0, App_Msc_On_Message, App_Change_Mode, App_Msc_Start, App_Msc_Stop},
    {APP_PCCAM, 1, 0, 0, 0, 0, 0, usb_webcam_on_message, App_Change_Mode, usb_webcam_start, usb_webcam_stop},
    {APP_AAA, 1, 0, 0, 0, 0, 0, aaa_on_message, App_Change_Mode, aaa_start, aaa_stop},
    {APP_FORMAT_PBAR, 3, 0, 0, 0, APP_GFLAG_COVER, 0, mformat_pbar_on_message, App_Change_Mode, App_MFormat_Start,
     App_MFormat_Stop},
    {APP_POPUP, 3, 0, 0, 0, APP_GFLAG_COVER, 0, App_Popup_Default_On_Message, App_Change_Mode, App_Popup_Default_Start,
     App_Popup_Default_Stop},
    {APP_MENU, 2, 0, 0, 0, APP_GFLAG_COVER, 0, App_Menu_On_Message, App_Change_Mode, App_Menu_Start, App_Menu_Stop},
    {APP_MTIME, 3, 0, 0, 0, APP_GFLAG_COVER, 0, App_MTime_On_Message, App_Change_Mode, App_MTime_Start, App_MTime_Stop},
    {APP_VERSION, 1, 0, 0, 0, 0, 0, App_Version_On_Message, App_Change_Mode, App_Version_Start, App_Version_Stop},
};

// The board's own start-up hook, when the start-up hands one over.
int (*g_bsp_init)(void) = nullptr;

// The handler task runs at this priority with this stack. The work on a card insertion, file
// system set-up included, happens on this stack.
constexpr PRI kHandlerPri = 80;
constexpr SIZE kHandlerStack = 9472;
constexpr uint32_t kHandlerQueue = 128;
// The debounce and retry timers below are all registered and unregistered under class 4. The auto
// power-off tick is registered under class 1.
constexpr int kTimerClassDebounce = 4;
constexpr int kTimerClassSecond = 1;
constexpr uint32_t kGpioHdmiHpd = 94;
constexpr uint32_t kGpioAvDetect = 36;

// Main-loop state.
struct MainState {
  // Both ids stay at -1 until start_handler_task has created the object. The rest of the code
  // tests for a value above 0 before it uses them.
  int16_t handler_tid;
  int16_t handler_qid;
  // Ticks of Handler_Timer_AutoPoweroff left before the change to APP_CHARGE. Key words, plug and
  // card words and the hold conditions of that timer put it back to APP_AUTO_POWEROFF_S.
  int32_t poweroff_countdown;
  // 1 from start-up until the first key word that arrives after APP_KEY_GUARD_MS, then 0 until
  // app_main_reset. While it is 1, earlier key words are dropped.
  uint32_t key_guard;
  // External power as the once-a-second tick saw it while no USB cable was
  // in: the last two readings and the time of the last (a DC adapter that
  // was there before a cable came is not the cable's).
  uint8_t dc_last, dc_prev;
  uint32_t dc_last_ms;
};
MainState g_main = {-1, -1, APP_AUTO_POWEROFF_S, 1, 0, 0, 0};

// Handler-task state.
struct HandlerState {
  // Set by the handler task while it works on a word and read by the main loop, which holds
  // HMSG_DCF_REFRESHED back meanwhile.
  uint8_t busy;
  // Tick counters of the class 4 timers. For hdmi_plug and tv_plug 0 also means that no debounce
  // is running, so they start at 1; the others start at 0.
  uint16_t power_key_delay, hdmi_plug, tv_plug, movie_recover, nand_insert, sd_insert, sdio_insert;
  int32_t card_remove_result;
  // The internal storage's insertion has been handled (a card's insertion
  // waits for it at start-up; no storage being active later, after a card
  // was pulled, is no reason to wait).
  bool internal_handled;
};
HandlerState g_handler;

// The pen word is excluded by name, so a pen contact is neither dropped by the start-up key guard
// nor counted here as a key for auto power-off.
bool is_key_word(uint32_t w) { return (w >> 16) == 0xf000u && w != HMSG_TOUCH_PEN; }

// Raw direction and zoom codes 0..5 become the codes the applications see.
uint32_t remap_key(uint32_t w) {
  // Indexed by the raw code, so the order of the entries matters: raw code 4 with HMSG_KEY_DOWN
  // becomes HMSG_KEY_DOWN + HXC_KEY_TELE.
  static constexpr uint32_t kMap[HXC_KEY_RAW_WIDE + 1] = {HXC_KEY_UP,    HXC_KEY_DOWN, HXC_KEY_LEFT,
                                                          HXC_KEY_RIGHT, HXC_KEY_TELE, HXC_KEY_WIDE};
  static constexpr uint32_t kBases[2] = {HMSG_KEY_DOWN, HMSG_KEY_UP};
  for (uint32_t base : kBases) {
    // Returning at the first match keeps a translated word from being translated a second time.
    // Words outside both ranges pass through unchanged.
    if (w >= base && w <= base + HXC_KEY_RAW_WIDE) return base + kMap[w - base];
  }
  return w;
}

// Words other than keys that count as user activity for auto power-off.
bool resets_countdown(uint32_t w) {
  static constexpr uint32_t kWords[] = {HMSG_USB_DISCONNECT,
                                        HMSG_USB_DETECT_CONNECT,
                                        HMSG_AV_JACK_IN,
                                        HMSG_AV_JACK_OUT,
                                        HMSG_HDMI_IN,
                                        HMSG_HDMI_OUT,
                                        HMSG_CARD_WORD(0, HMSG_CARD_INSERTED),
                                        HMSG_CARD_WORD(0, HMSG_CARD_REMOVED),
                                        HMSG_CARD_WORD(2, HMSG_CARD_INSERTED),
                                        HMSG_CARD_WORD(2, HMSG_CARD_REMOVED),
                                        HMSG_CARD_WORD(3, HMSG_CARD_INSERTED),
                                        HMSG_CARD_WORD(3, HMSG_CARD_REMOVED),
                                        HMSG_CARD_WORD(4, HMSG_CARD_INSERTED),
                                        HMSG_CARD_WORD(4, HMSG_CARD_REMOVED)};
  for (uint32_t k : kWords)
    if (k == w) return true;
  return false;
}

// Card words carry the slot number in bits 8 to 15. The words matched here go to the handler task,
// whereas removals are dealt with in the main loop.
bool is_insertion(uint32_t w) {
  switch (w) {
    case HMSG_CARD_WORD(0, HMSG_CARD_INSERTED):
    case HMSG_CARD_WORD(2, HMSG_CARD_INSERTED):
    case HMSG_CARD_WORD(3, HMSG_CARD_INSERTED):
    case HMSG_CARD_WORD(4, HMSG_CARD_INSERTED):
    case HMSG_CARD_WORD(8, HMSG_CARD_INSERTED):
    case HMSG_CARD_WORD(11, HMSG_CARD_INSERTED): return true;
    default: return false;
  }
}

// Slot 0, whose insertion is handled as that of the internal storage, has no case here, so its
// removal word does not lead to app_card_remove.
bool is_removal(uint32_t w) {
  switch (w) {
    case HMSG_CARD_WORD(2, HMSG_CARD_REMOVED):
    case HMSG_CARD_WORD(3, HMSG_CARD_REMOVED):
    case HMSG_CARD_WORD(4, HMSG_CARD_REMOVED):
    case HMSG_CARD_WORD(8, HMSG_CARD_REMOVED):
    case HMSG_CARD_WORD(11, HMSG_CARD_REMOVED): return true;
    default: return false;
  }
}

// Gives -1 without a current application, so callers can compare ids without a null test. A match
// with an application's id also proves that cur may be dereferenced, which the menu and record
// checks below rely on.
int cur_id(const app_record_t* cur) { return cur ? static_cast<int>(cur->id) : -1; }

// A missing application or handler gives -1, which HMSG_DCF_REFRESHED, HMSG_BLOCK_MODE_CHANGE and
// unclaimed words pass on as the result of the dispatch.
int on_message(app_record_t* cur, uint32_t w) { return cur && cur->on_message ? cur->on_message(w) : -1; }

void change_mode(app_record_t* cur, int index) {
  if (cur && cur->change_mode) cur->change_mode(index);
}

// Returns just the low 32 bits of the system time, which wrap. Unsigned differences between two
// readings stay right across one wrap.
uint32_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return t.ltime;
}

// Whether external power was there before the USB cable whose connection
// is being handled: the last reading taken when the cable cannot yet have
// been in (the cable detection reports a cable that stayed 300 ms, found
// by a 300 ms poll), else the reading before it.
bool dc_before_cable() { return now_ms() - g_main.dc_last_ms >= 700 ? g_main.dc_last != 0 : g_main.dc_prev != 0; }

// The menu goes back to the playback screen it was opened on first.
void leave_menu_for_parent(app_record_t* cur) {
  // Callers have to fetch the current application again afterwards, because the change of mode can
  // make the record they hold out of date.
  if (cur_id(cur) != APP_MENU) return;
  if (cur->parent == APP_PB_IMAGE || cur->parent == APP_PB_VIDEO) {
    app_dbg_printf(APP_DBG_ERR, "menu mode switch to its parent first");
    change_mode(cur, static_cast<int>(cur->parent));
  }
}

// The plug debounces stop while these hold (the plug stays waiting).
bool plug_held_back(bool check_fchan) {
  const app_record_t* cur = GET_CURR_APP();
  const int id = cur_id(cur);
  if (id == APP_BOOT || id == APP_MSC || id == APP_CHARGE) return true;
  if (gsSysStatus.ComeFromBootMode) return true;
  // The HDMI debounce asks for this test and the TV debounce does not, so fchan_dev at 1 delays an
  // HDMI plug but not a TV plug.
  if (check_fchan && gsSysStatus.fchan_dev == 1) return true;
  // While recording with bit 0x2 of aflags set, a plug is held back unless the self-timer still
  // has a count.
  return id == APP_REC && (cur->aflags & 0x2u) != 0 && App_Rec_Self_Timer_Count() == 0;
}

void toggle_stamp(uint8_t* flag, const char* busy, const char* on, const char* off) {
  const app_record_t* cur = GET_CURR_APP();
  // The busy test comes before the flip, so a refused request leaves the stamp as it was, whether
  // it would have switched it on or off.
  if (cur && (cur->gflags & APP_GFLAG_BUSY)) {
    printk("%s", busy);
    return;
  }
  *flag = *flag ? 0 : 1;
  printk("%s", *flag ? on : off);
}

// The handler task's work on one card insertion.
void handle_insertion(uint32_t w) {
  app_dbg_printf(APP_DBG_INFO, "app_IOMGR_tsk %d: got the card insert message", g_main.handler_tid);
  Handler_On_Message_Card_Insert(w);
}

void handler_task(VP_INT) {
  for (;;) {
    // Cleared before each wait, so the flag covers the time from the receipt of a word to the end
    // of its work. A word still lying in the queue does not count as busy.
    g_handler.busy = 0;
    uint32_t w = 0, p1 = 0, p2 = 0;
    if (rcv_mqueue(g_main.handler_qid, &w, &p1, &p2) != E_OK) {
      // The pause keeps a failing receive from turning this loop into a spin that starves tasks of
      // lower priority.
      dly_tsk(10);
      continue;
    }
    g_handler.busy = 1;
    if (is_insertion(w)) {
      handle_insertion(w);
    } else if (w == HMSG_CALIB_LOAD_ALL) {
      app_calib_load_all();
    } else if (w == HMSG_INIT_DONE) {
      // nothing to do
    } else if (w == HMSG_INIT_POST_DONE) {
      app_calib_load_stage3();
    } else {
      printk("app_IOMGR_tsk: Unknown message(0x%x)", static_cast<unsigned>(w));
    }
  }
}

void start_handler_task() {
  // A second call does nothing once the task exists. If the queue or the task cannot be created,
  // handler_tid stays at -1.
  if (g_main.handler_tid > 0) return;
  const ER_ID q = acre_mqueue(kHandlerQueue);
  if (q <= 0) return;
  // Stored before the task is created: TA_ACT makes the task ready at once, and its first action
  // is to wait on this queue id.
  g_main.handler_qid = static_cast<int16_t>(q);
  const T_CTSK c{TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&handler_task), kHandlerPri, kHandlerStack, nullptr};
  const ER_ID id = acre_tsk(&c);
  if (id <= 0) return;
  g_main.handler_tid = static_cast<int16_t>(id);
  task_set_name(id, "app_IOMGR_handler");
}

// A debounce counter of class 4: 0 on argument 2; true when the tick
// brings it to `due`.
bool count_to(uint16_t* counter, int event, uint16_t due) {
  // Event 2 restarts the count instead of adding a tick. With a due value of 5, ticks one to four
  // return false and the fifth returns true.
  if (event == 2) {
    *counter = 0;
    return false;
  }
  return ++*counter >= due;
}

// A retry timer: after `due` ticks, unregister and post the word again.
void retry(uint16_t* counter, int event, uint16_t due, void (*self)(int), uint32_t word) {
  if (!count_to(counter, event, due)) return;
  *counter = 0;
  // The timer goes before the word is posted. If the condition still does not hold when the word
  // is handled, the handler registers the timer again for another round.
  app_timer_unregister(kTimerClassDebounce, self);
  app_msg_send(word);
}

// The result stays at the caller's 0 unless the word reaches the application's handler or the
// timer dispatch. Most system words therefore report 0.
void dispatch_system(app_record_t* cur, uint32_t w, int* result) {
  switch (w) {
    case HMSG_TOUCH_PEN: {
      uint32_t x = 0, y = 0, ax = 0, ay = 0;
      // The four output values are dropped here; the call is made for what it does with the pen
      // contact itself.
      HXC_Touch_Process_Pen(&x, &y, &ax, &ay);
      return;
    }
    case HMSG_KEY_DOWN + HXC_KEY_POWER:
    case HMSG_KEY_DOWN + HXC_KEY_COVER:
    case HMSG_KEY_UP + HXC_KEY_POWER:
    // Presses and releases of both keys take the same path. The word merely starts a delay, after
    // which the state of the key is read afresh.
    case HMSG_KEY_UP + HXC_KEY_COVER: Handler_On_Button_CoverSW(); return;
    case HMSG_KEY_DOWN + HXC_KEY_LCD_ROTATE: HXC_Vout_LCD_Rotate(0); return;
    case HMSG_KEY_UP + HXC_KEY_LCD_ROTATE: HXC_Vout_LCD_Rotate(1); return;
    case HMSG_AV_JACK_IN: Handler_On_Message_AV_JACK_IN(1); return;
    case HMSG_AV_JACK_OUT: Handler_On_Message_AV_JACK_IN(0); return;
    case HMSG_HDMI_IN: Handler_On_Message_HDMI_IN(1); return;
    case HMSG_HDMI_OUT: Handler_On_Message_HDMI_IN(0); return;
    case HMSG_CALIB_LOAD_ALL:
    case HMSG_INIT_DONE:
    case HMSG_INIT_POST_DONE:
      // Passed on to the handler task, which does the calibration loading. Without a queue the
      // word is dropped.
      if (g_main.handler_qid > 0) snd_mqueue(g_main.handler_qid, w, 0, 0);
      return;
    case HMSG_OPTI_FORMAT_PARAM: app_dbg_printf(APP_DBG_TOUCH, "case HMSG_OPTI_FORMAT_PARAM:"); return;
    case HMSG_FW_UPDATE:
      // The update starts at once just from an idle APP_REC. Otherwise the request is kept in
      // gsSysStatus.FWUpdate.
      if (is_idle() && cur_id(cur) == APP_REC) {
        change_mode(cur, APP_FWUPDATE);
      } else {
        gsSysStatus.FWUpdate = 1;
      }
      return;
    case HMSG_CARD_INSERT_DONE: app_card_process_msg_flags(); return;
    case HMSG_DCF_REFRESHED:
      // The application must not see the refreshed database while the handler task is still at
      // work. The word goes back to the queue after 10 ms, and the result of this round is 0.
      if (g_handler.busy) {
        dly_tsk(10);
        app_msg_send(w);
        return;
      }
      *result = on_message(cur, w);
      return;
    case HMSG_USB_DETECT_CONNECT: Handler_On_Message_USB_DETECT_CONNECT(); return;
    case HMSG_USB_DISCONNECT:
    case HMSG_USB_ADAPTER_REMOVED: Handler_On_Message_USB_DISCONNECT(); return;
    case HMSG_STAMP_LOGO:
      toggle_stamp(&gsSysStatus.stamp_bitmap_on, "System is busy, can't enable stamp logo.", "Stamp logo was enabled",
                   "Stamp logo was disabled");
      return;
    case HMSG_STAMP_DEBUG:
      toggle_stamp(&gsSysStatus.stamp_text_on, "System is busy, can't enable stamp debug message.",
                   "Stamp debug message was enabled", "Stamp debug message was disabled");
      return;
    case HMSG_ABNORMAL_TERMINATION:
      app_dbg_printf(APP_DBG_TOUCH, "case HMSG_ABNORMAL_TERMINATION:");
      // Recovery needs APP_REC and a system at least 3 seconds old. Failing either, the timer
      // posts the same word again after 10 ticks and the test is repeated.
      if (now_ms() >= 3000 && cur_id(cur) == APP_REC) {
        app_video_unsaved_movie_recover();
      } else {
        app_timer_register(kTimerClassDebounce, Handler_Timer_MovieRecover);
      }
      return;
    case HMSG_BLOCK_MODE_CHANGE:
      *result = on_message(cur, w);
      // Read after the application has had the message, so a value it sets in its handler takes
      // effect in the same round. 0 means no change; any other value is the target mode.
      if (gsSysStatus.BlockModeChanged != 0) change_mode(cur, gsSysStatus.BlockModeChanged);
      return;
    default: break;
  }
  if (is_insertion(w)) {
    // Handed over so that the main loop keeps dispatching while the card is worked on. The handler
    // task answers with HMSG_CARD_INSERT_DONE.
    if (g_main.handler_qid > 0) snd_mqueue(g_main.handler_qid, w, 0, 0);
    return;
  }
  if (is_removal(w)) {
    // In mass storage mode app_card_remove is not called; the current slot and the pending entries
    // are simply set back to 0.
    if (cur_id(cur) == APP_MSC) {
      app_dbg_printf(APP_DBG_TOUCH, "remove card in USB mode, reset all card status");
      gsSysCardStatus.cur_slot = 0;
      for (auto& p : gsSysCardStatus.pending) p = 0;
    } else {
      // The slot comes out of bits 8 to 15, so the removal word of slot 3 calls
      // app_card_remove(3).
      g_handler.card_remove_result = app_card_remove(static_cast<int>((w >> 8) & 0xffu));
    }
    return;
  }
  // Seven consecutive words belong to the timers. The offset from HMSG_TIMER is what the timer
  // dispatch gets, 4 for HMSG_TIMER + 4.
  if (w >= HMSG_TIMER && w <= HMSG_TIMER + 6) {
    *result = app_timer_dispatch(static_cast<int>(w - HMSG_TIMER));
    return;
  }
  *result = on_message(cur, w);
}

}  // namespace

extern "C" {

// Takes one word through key translation, the start-up guard, the power-off countdown and the
// dispatch, then flushes the GUI and calls the hook. A key dropped by the guard returns -1 before
// the last three steps; the calibration word returns before all of them.
int app_msg_dispatch(uint32_t word) {
  // The touch calibration screens take the application queue over for
  // good (they end by powering off).
  if (word == HMSG_TOUCHCALI_START) {
    HXC_TouchCali_Start();
    return 0;
  }
  app_record_t* cur = GET_CURR_APP();
  if ((word >> 24) != 0xf8u && word != HMSG_TOUCH_PEN)
    app_dbg_printf(APP_DBG_TOUCH, "curapp=%d, msg = 0x%08X", cur_id(cur), static_cast<unsigned>(word));
  // The log line above shows the raw word; everything from here on, the hook included, sees the
  // translated one.
  const uint32_t w = remap_key(word);
  if (is_key_word(w)) {
    // A key that comes too early is dropped without restarting the countdown. The first one
    // accepted clears the guard, and from then on the time is no longer asked for.
    if (g_main.key_guard == 1) {
      if (app_log_time(1, "not handle this message") < APP_KEY_GUARD_MS) {
        app_dbg_printf(APP_DBG_TOUCH, "pass button message!");
        return -1;
      }
      g_main.key_guard = 0;
    }
    g_main.poweroff_countdown = APP_AUTO_POWEROFF_S;
  } else if (resets_countdown(w)) {
    g_main.poweroff_countdown = APP_AUTO_POWEROFF_S;
  }
  int result = 0;
  dispatch_system(cur, w, &result);
  // Flushed once per word, after the dispatch, so that whatever the handlers drew goes out
  // together and before the hook runs.
  GUI_Flush();
  app_msg_hook(w);
  return result;
}

void app_msg_hook(uint32_t word) {
  // The hook is fetched once into fn and tested there, so the pointer that is called is the one
  // that was checked.
  if (app_msg_hook_fn fn = app_msg_get_hook()) fn(word);
}

// Has to be called before app_IOMGR_tsk starts, which calls the hook once as one of its first
// steps. A null pointer means no hook.
void app_set_bsp_init(int (*bsp_init)(void)) { g_bsp_init = bsp_init; }

void app_IOMGR_tsk(void) {
  app_dbg_printf(APP_DBG_TOUCH, "handler() start.....");
  g_handler.card_remove_result = 0;
  if (g_bsp_init) g_bsp_init();
  sched_lock_flag();
  app_log_time(1, "handler 0");
  // Initialisation is complete before this task takes its first word, so the handlers called from
  // the loop can count on what App_Init sets up.
  App_Init();
  app_log_time(1, "handler 1");
  host_ctrl_init("app", app_test_cmd);
  Handler_AutoPoweroff_Init();
  app_card_disable_autodetect();
  // Started before the loop, because insertion and calibration words are dropped as long as there
  // is no queue to pass them to.
  start_handler_task();
  app_log_time(1, "handler 2");
  for (;;) {
    uint32_t w = 0;
    if (app_msg_receive(&w) != E_OK) {
      // Avoids a busy loop when the receive fails.
      dly_tsk(10);
      continue;
    }
    app_msg_dispatch(w);
  }
}

void app_main_reset(void) {
  // The external power fields left out of the list become 0. Just the variables are reset: a
  // handler task or queue that exists is not deleted, and with the ids at -1 start_handler_task
  // would create new ones.
  g_main = MainState{-1, -1, APP_AUTO_POWEROFF_S, 1};
  g_handler = HandlerState{};
}

int32_t app_main_poweroff_countdown(void) { return g_main.poweroff_countdown; }

uint32_t app_main_key_guard(void) { return g_main.key_guard; }

void Handler_AutoPoweroff_Init(void) {
  app_dbg_printf(APP_DBG_FUNC, "Handler_AutoPoweroff_Init()");
  g_main.poweroff_countdown = APP_AUTO_POWEROFF_S;
  app_timer_register(kTimerClassSecond, Handler_Timer_AutoPoweroff);
}

void Handler_AutoPoweroff_Reset(void) { g_main.poweroff_countdown = APP_AUTO_POWEROFF_S; }

void Handler_On_Button_CoverSW(void) {
  const app_record_t* cur = GET_CURR_APP();
  const int id = cur_id(cur);
  // On USB or on the charger the key is ignored, so no delay is started and the power state does
  // not change.
  if (id == APP_MSC || id == APP_CHARGE || gsSysStatus.UsbConnected == 1 || gsSysStatus.BootUsb == 1) {
    app_dbg_printf(APP_DBG_ERR, "Handler_On_Button_CoverSW(), but mode==usb/adapter");
    return;
  }
  // Another press or release during the delay starts the count from 0 again, so the key is read
  // five ticks after the last event.
  g_handler.power_key_delay = 0;
  app_timer_register(kTimerClassDebounce, Handler_Timer_PowerKeyDelay);
}

void Handler_On_Message_Card_Insert(uint32_t word) {
  app_dbg_printf(APP_DBG_TOUCH, "Handler_On_Message_Card_Insert(%08X)", static_cast<unsigned>(word));
  const int slot = static_cast<int>((word >> 8) & 0xffu);
  // Slot 0 comes first: the file system is set up before the storage is inserted, and the flag
  // that lets other cards through is set after both.
  if (word == HMSG_CARD_WORD(0, HMSG_CARD_INSERTED)) {
    App_Init_FileSystem();
    app_card_insert(0);
    g_handler.internal_handled = true;
  } else if (!g_handler.internal_handled) {
    app_dbg_printf(APP_DBG_ERR, "SD/SDIO card msg arrives before NAND msg!");
    // Slots 3 and 11 are tried again through their timers, after 3 and 10 ticks. Other slots are
    // just logged. Either way the return below skips the done message, since nothing has been
    // inserted yet.
    if (word == HMSG_CARD_WORD(3, HMSG_CARD_INSERTED)) {
      app_timer_register(kTimerClassDebounce, Handler_Timer_SDInsert);
    } else if (word == HMSG_CARD_WORD(11, HMSG_CARD_INSERTED)) {
      app_timer_register(kTimerClassDebounce, Handler_Timer_SDIOInsert);
    } else {
      app_dbg_printf(APP_DBG_ERR, "not-supported media");
    }
    return;
  } else {
    app_card_insert(slot);
  }
  // This runs in the handler task, so the follow-up work is posted to the main loop, which then
  // calls app_card_process_msg_flags.
  app_msg_send(HMSG_CARD_INSERT_DONE);
}

void Handler_On_Message_HDMI_IN(int plugged) {
  app_dbg_printf(APP_DBG_TOUCH, "Handler_On_Message_HDMI_IN(%d)", plugged);
  if (gsSysStatus.vout_disp_mode == 2) {
    app_dbg_printf(APP_DBG_TOUCH, "dchan only");
    return;
  }
  // A provisional value: when the debounce ends, the timer overwrites it with the level of the
  // detect pin.
  gsSysStatus.HDMIIn = static_cast<uint8_t>(plugged);
  if (g_handler.hdmi_plug == 0) app_timer_register(kTimerClassDebounce, Handler_Timer_HDMIPlug);
  // A further message during the debounce sets the count back to 1 without registering the timer
  // twice. A count that had reached 4 then needs five more ticks to get to 6.
  g_handler.hdmi_plug = 1;
}

void Handler_On_Message_AV_JACK_IN(int plugged) {
  app_dbg_printf(APP_DBG_TOUCH, "Handler_On_Message_AV_JACK_IN(%d)", plugged);
  if (gsSysStatus.vout_disp_mode == 2) {
    app_dbg_printf(APP_DBG_TOUCH, "dchan only");
    return;
  }
  gsSysStatus.TVIn = static_cast<uint8_t>(plugged);
  // Same scheme as for HDMI: the timer is registered when no count is running, and each new
  // message restarts the count.
  if (g_handler.tv_plug == 0) app_timer_register(kTimerClassDebounce, Handler_Timer_TVPlug);
  g_handler.tv_plug = 1;
}

void Handler_On_Message_USB_DETECT_CONNECT(void) {
  // When the camcorder was started by the cable or the adapter, the connection is not handled a
  // second time here.
  if (gsSysStatus.BootUsb == 1 || gsSysStatus.BootAdapter == 1) return;
  app_dbg_printf(APP_DBG_TOUCH, "Handler_On_Message_USB_DETECT_CONNECT()");
  // Drops a power key check that is still counting. Otherwise it could expire after the cable has
  // been handled and switch to APP_CHARGE.
  if (g_handler.power_key_delay >= 1) {
    g_handler.power_key_delay = 0;
    app_timer_unregister(kTimerClassDebounce, Handler_Timer_PowerKeyDelay);
  }
  // Must be taken before the 500 ms wait. With a reading 300 ms old the earlier one is rightly
  // used; after the wait the age would be 800 ms, and the newer reading, perhaps taken with the
  // cable already in, would be believed.
  const bool adapter_before = dc_before_cable();
  dly_tsk(500);
  // External power that came with the cable is a USB adapter; on a DC
  // adapter that was in before, the cable is a computer's (mass storage on
  // the DC adapter as on battery).
  if (HXC_Check_DC_In() == 1 && !adapter_before) {
    app_dbg_printf(APP_DBG_INFO, "DC_IN");
    HXC_Battery_Get_Level();
    return;
  }
  app_dbg_printf(APP_DBG_INFO, "USB cable connect!");
  change_mode(GET_CURR_APP(), APP_MSC);
}

void Handler_On_Message_USB_DISCONNECT(void) {
  gsSysStatus.UsbConnected = 0;
  gsSysStatus.power_src = 0;
  const int id = cur_id(GET_CURR_APP());
  if (id == APP_CHARGE) {
    // The charge application ends with the cable, so the camcorder switches off instead of
    // returning to recording.
    HXC_Set_PowerOff();
  } else if (id == APP_PCCAM || id == APP_MSC) {
    // The computer unplugged: the camcorder goes back to recording, on
    // battery as on the DC adapter (it is not switched off under its owner).
    // The USB application holds the change back while its class runs; it
    // is told of the unplugging, ends its busy state and lets it through.
    change_mode(GET_CURR_APP(), APP_REC);
    // The current application is fetched again because the change above may have gone through
    // already; the message then reaches the new one.
    on_message(GET_CURR_APP(), HMSG_USB_DISCONNECT);
  } else {
    HXC_Battery_Icon_Show(0);
  }
}

void Handler_Timer_AutoPoweroff(int event) {
  if (event == 2) {
    g_main.poweroff_countdown = APP_AUTO_POWEROFF_S;
    return;
  }
  const app_record_t* cur = GET_CURR_APP();
  const int id = cur_id(cur);
  if (!gsSysStatus.UsbConnected && id != APP_MSC && id != APP_PCCAM) {
    // The old reading moves on before the new one replaces it. Suppose the ticks read 0 at 1000 ms
    // and 1 at 2000 ms, and the cable is reported at 2150 ms: the last reading is 150 ms old, so
    // the 0 before it counts and the power is taken as the cable's.
    g_main.dc_prev = g_main.dc_last;
    g_main.dc_last = static_cast<uint8_t>(HXC_Check_DC_In() == 1);
    g_main.dc_last_ms = now_ms();
  }
  // Each of these conditions restarts the countdown in full rather than pausing it: a busy
  // application, image playback in state 3, the preference at 0, or external power.
  const bool hold = (cur && (cur->gflags & (APP_GFLAG_BUSY | APP_GFLAG_BUSY_OP))) ||
                    (id == APP_PB_IMAGE && gsSysStatus.pb_image_state == 3) || hxc_pref_get(pref_motion_detect) == 0 ||
                    HXC_Check_DC_In() == 1;
  if (hold) {
    g_main.poweroff_countdown = APP_AUTO_POWEROFF_S;
  } else if (--g_main.poweroff_countdown <= 0) {
    // Held at 0 so that the count does not run on below it. If the change is refused, the next
    // tick brings it to -1 and the change is tried again.
    g_main.poweroff_countdown = 0;
    app_dbg_printf(APP_DBG_INFO, "auto power-off start");
    change_mode(GET_CURR_APP(), APP_CHARGE);
  }
  HXC_Battery_Get_Level();
}

void Handler_Timer_PowerKeyDelay(int event) {
  app_dbg_printf(APP_DBG_FUNC, "Handler_Timer_PowerKeyDelay(%d)", event);
  // Nothing is read during the first four ticks; the fifth takes the key status that counts.
  if (!count_to(&g_handler.power_key_delay, event, 5)) return;
  const uint8_t old_status = gsSysStatus.power_key_status;
  gsSysStatus.power_key_status = static_cast<uint8_t>(HXC_Check_PowerKey_Status());
  const uint8_t now = gsSysStatus.power_key_status;
  app_dbg_printf(APP_DBG_INFO, "old_status(%d), new_status(%d)", old_status, now);
  app_record_t* cur = GET_CURR_APP();
  if (bBatteryLowPowerOff) {
    app_dbg_printf(APP_DBG_ERR, "Handler_Timer_PowerKeyDelay() bBatteryLowPowerOff -> power off!!!");
    // From a menu opened on a playback screen, that screen becomes current first, and the change
    // to APP_CHARGE then starts from there. The current application is therefore fetched anew for
    // the next call.
    leave_menu_for_parent(cur);
    change_mode(GET_CURR_APP(), APP_CHARGE);
  }
  // Acts on a change to status 1 or 3. An unchanged status, such as 1 read twice in a row, does
  // nothing.
  if (now != old_status && (now == 1 || now == 3)) {
    app_dbg_printf(APP_DBG_ERR, "Handler_Timer_PowerKeyDelay() -> power off!!!");
    change_mode(GET_CURR_APP(), APP_CHARGE);
  }
  // The check runs once per key event. The counter keeps its value, and the next event sets it
  // back to 0 before registering the timer.
  app_timer_unregister(kTimerClassDebounce, Handler_Timer_PowerKeyDelay);
}

void Handler_Timer_MovieRecover(int event) {
  app_dbg_printf(APP_DBG_FUNC, "Handler_Timer_MovieRecover(%d)", event);
  // Passes itself along so that the shared helper can unregister this very timer. The recovery
  // word comes back after 10 ticks.
  retry(&g_handler.movie_recover, event, 10, Handler_Timer_MovieRecover, HMSG_ABNORMAL_TERMINATION);
}

void Handler_Timer_NandInsert(int event) {
  app_dbg_printf(APP_DBG_FUNC, "Handler_Timer_NandInsert(%d)", event);
  retry(&g_handler.nand_insert, event, 10, Handler_Timer_NandInsert, HMSG_CARD_WORD(0, HMSG_CARD_INSERTED));
}

void Handler_Timer_SDInsert(int event) {
  app_dbg_printf(APP_DBG_FUNC, "Handler_Timer_SDInsert(%d)", event);
  // Three ticks rather than the ten of the other retry timers. If the internal storage is still
  // not handled then, the insertion handler registers this timer again.
  retry(&g_handler.sd_insert, event, 3, Handler_Timer_SDInsert, HMSG_CARD_WORD(3, HMSG_CARD_INSERTED));
}

void Handler_Timer_SDIOInsert(int event) {
  app_dbg_printf(APP_DBG_FUNC, "Handler_Timer_SDIOInsert(%d)", event);
  retry(&g_handler.sdio_insert, event, 10, Handler_Timer_SDIOInsert, HMSG_CARD_WORD(11, HMSG_CARD_INSERTED));
}

void Handler_Timer_HDMIPlug(int event) {
  app_dbg_printf(APP_DBG_FUNC, "Handler_Timer_HDMIPlug(%d)", event);
  if (event == 2) {
    g_handler.hdmi_plug = 0;
    return;
  }
  // A tick that arrives with no debounce running is ignored; without this test it would start a
  // count by itself.
  if (g_handler.hdmi_plug == 0) return;
  // The count starts at 1, so the pin is read on the fifth tick after the last plug message.
  if (++g_handler.hdmi_plug < 6) return;
  uint16_t level = 0;
  // The settled pin level decides, not the direction the message gave. A plug pulled again during
  // the debounce therefore ends up as 0.
  gpio_get(kGpioHdmiHpd, &level);
  app_dbg_printf(APP_DBG_INFO, "HW HPD=%d", level);
  gsSysStatus.HDMIIn = static_cast<uint8_t>(level);
  g_handler.hdmi_plug = 0;
  // The debounce is closed before the hold-back test, so a later message can start a new one even
  // if this plug has to wait.
  app_timer_unregister(kTimerClassDebounce, Handler_Timer_HDMIPlug);
  // Returning here leaves HDMIIn at the pin level, 0 or 1, which tells a waiting plug from the
  // 0xff of a handled one.
  if (plug_held_back(true)) return;
  app_record_t* cur = GET_CURR_APP();
  // A high pin alone is not enough: the output check must also choose HDMI, otherwise HDMIIn stays
  // at 1 and the output is not changed.
  if (gsSysStatus.HDMIIn == 1 && HXC_Vout_Check_Device() == HXC_VOUT_HDMI) {
    if (cur_id(cur) == APP_MENU) {
      printk("menu mode switch to its parent first");
      if (cur->parent == APP_PB_IMAGE || cur->parent == APP_PB_VIDEO) change_mode(cur, static_cast<int>(cur->parent));
    }
    gsSysStatus.disp_state = 3;
    // 0xff marks the plug as dealt with, so it matches neither the 0 nor the 1 that stand for a
    // plug or an unplugging.
    gsSysStatus.HDMIIn = 0xff;
    HXC_Vout_Set_Device(HXC_VOUT_HDMI);
  } else if (gsSysStatus.HDMIIn == 0) {
    gsSysStatus.disp_state = 0;
    gsSysStatus.HDMIIn = 0xff;
    HXC_OZoom_Stop();
    // The LCD is selected just when the output check names it, so unplugging HDMI does not force
    // the LCD while another output is reported.
    if (HXC_Vout_Check_Device() == HXC_VOUT_LCD) HXC_Vout_Set_Device(HXC_VOUT_LCD);
  }
}

void Handler_Timer_TVPlug(int event) {
  app_dbg_printf(APP_DBG_FUNC, "Handler_Timer_TVPlug(%d), nHandlerTVCounter=%d", event, g_handler.tv_plug);
  if (event == 2) {
    g_handler.tv_plug = 0;
    return;
  }
  if (g_handler.tv_plug == 0) return;
  // Starting from 1, the third tick brings the count to 4 and the pin is read, two ticks sooner
  // than for HDMI.
  if (++g_handler.tv_plug < 4) return;
  uint16_t level = 0;
  gpio_get(kGpioAvDetect, &level);
  app_dbg_printf(APP_DBG_INFO, "HW GPIO_AV_DET=%d", level);
  gsSysStatus.TVIn = static_cast<uint8_t>(level);
  g_handler.tv_plug = 0;
  app_timer_unregister(kTimerClassDebounce, Handler_Timer_TVPlug);
  if (plug_held_back(false)) return;
  // The zoom is stopped and given 100 ms before the output is switched.
  HXC_OZoom_Stop();
  dly_tsk(100);
  // Marked as handled from here on, so the decision below uses the local level instead of the
  // field.
  gsSysStatus.TVIn = 0xff;
  if (level == 1) {
    gsSysStatus.disp_state = 3;
    // With fchan_dev at 2, the HDMI state goes back to 1, the value a plug has while it waits,
    // before the TV takes over.
    if (gsSysStatus.fchan_dev == 2) gsSysStatus.HDMIIn = 1;
    HXC_Vout_Set_Device(HXC_VOUT_TV);
  } else {
    gsSysStatus.disp_state = 0;
    HXC_Vout_Set_Device(HXC_VOUT_LCD);
    // Called after the return to the LCD, once the new output has been set; the switch to the TV
    // does not call it.
    app_do_blocked();
  }
}

}  // extern "C"

namespace {

void record_switched() { HXC_Vout_LCD_Set_Rotate(0); }

void record_resolution_changed() {
  // The sensor mode of the new resolution first: the index of the
  // preference depends on the input it gives.
  app_vin_refresh_mode();
  const uint32_t res = hxc_pref_get(pref_video_res);
  // The resolution preference is turned into a mode index first, and just its low byte is passed
  // on. The notification follows once the new input and output are set.
  HXC_Vout_Set_Vin_Vout(0, app_get_mres_index(res) & 0xffu);
  app_disp_notify_mode_change(2);
}

void record_card_pending() { app_card_do_pending(); }

// What a switch of the framework does in the applications' layers.
const app_record_hooks_t kRecordHooks = {record_switched, record_resolution_changed, record_card_pending};

}  // namespace

// Passes the initial records, the update state and the hooks to the framework together. Besides
// tests or other callers, the static object below uses it during start-up.
void app_record_reset(void) { app_record_load(kInitial, &app_fwupdate, &kRecordHooks); }

namespace {
// The table holds the build's records from the load on, and every layer
// of the application the hooks it calls above it.
struct TableInit {
  // Runs during static initialisation, before the tasks use the table. The records are loaded
  // first and the hooks of the layers are installed after them.
  TableInit() {
    app_record_reset();
    app_hooks_install();
  }
} g_table_init;
}  // namespace
