// The main and boot applications (see app_boot.h).
#include "src/init/app_boot.h"

#include "src/app/record/app_func.h"
#include "src/init/app_init.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/base/app_log.h"
#include "src/ui/gui_cmd.h"

namespace {

constexpr int kTimerClass = 4;
constexpr uint32_t kStopStillPlayer = 0x130;
constexpr uint32_t kPowerOnVolume = 56;
constexpr int kPowerOnSound = 0;
// Slot 25 also gives Z by the general rule in slot_drive ('A' + 25), so the special case and the
// formula agree.
constexpr int kSlotRomfs = 25;

struct BootState {
  uint32_t pre_delay;
  // Counts up to APP_BOOT_SPLASH_TICKS. Its starting value, set in App_Boot_PowerOn_Screen,
  // decides how long the splash stays.
  uint32_t nBootSplashTime;
};
BootState g_boot;

app_record_t* boot_rec() { return app_record_get(APP_BOOT); }

bool usb_or_adapter() { return gsSysStatus.BootUsb != 0 || gsSysStatus.BootAdapter != 0; }

// The drive letter of a storage slot (the ROMFS is Z:).
char16_t slot_drive(int slot) { return slot == kSlotRomfs ? u'Z' : static_cast<char16_t>(u'A' + slot); }

}  // namespace

extern "C" {

int App_Main_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Main_On_Message(%08X)", static_cast<unsigned>(msg));
  return 0;
}

int App_Main_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Main_Start()");
  app_record_get(APP_MAIN)->gflags |= AFLAGS_START | AFLAGS_READY;
  return 0;
}

// The main record's START and READY flags stay set here, so the root still counts as ready after a
// stop.
int App_Main_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Main_Stop()");
  return 0;
}

int App_Boot_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Boot_Start()");
  app_record_t* r = boot_rec();
  // INIT survives App_Boot_Stop, so the player pipe is created on the first start only. START is
  // cleared there, so the display and pipe set-up below runs again on the next start.
  if ((r->gflags & AFLAGS_INIT) == 0) {
    r->gflags |= AFLAGS_INIT;
    if (app_pipe_create_plyr_pipe() != 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pipe_create_plyr_pipe() fail!");
      return -1;
    }
  }
  if ((r->gflags & AFLAGS_START) == 0) {
    r->gflags |= AFLAGS_START;
    HXC_Vout_Change_Display(gsSysStatus.fchan_mode);
    app_pipe_stop();
    app_pipe_check_to_setup(0);
  }
  return 0;
}

int App_Boot_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Boot_Stop()");
  app_timer_unregister(kTimerClass, App_Boot_Timer_PreDelay);
  app_timer_unregister(kTimerClass, App_Boot_Timer_ShowScreen);
  app_record_t* r = boot_rec();
  // READY still clear means the player's ready message never arrived, so App_Boot_Timer_ShowScreen
  // cannot have sent this stop command itself.
  if ((r->gflags & AFLAGS_READY) == 0) app_pback_cmd(kStopStillPlayer, 0);
  r->gflags &= ~(AFLAGS_START | AFLAGS_READY);
  return 0;
}

int App_Boot_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Boot_On_Message(%08X)", static_cast<unsigned>(msg));
  app_record_t* r = boot_rec();
  if ((r->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "Boot Splash handles message for other application!");
    return -1;
  }
  // The READY test makes this a one-shot: a repeated ready message neither registers the timer
  // twice nor shows the picture again.
  if (msg == PLYR_MSG_READY && (r->gflags & AFLAGS_READY) == 0) {
    r->gflags |= AFLAGS_READY;
    if (!usb_or_adapter()) {
      app_timer_register(kTimerClass, App_Boot_Timer_PreDelay);
    } else {
      App_Boot_PowerOn_Screen();
    }
  }
  return 0;
}

void App_Boot_Timer_PreDelay(int event) {
  app_dbg_printf(APP_DBG_FUNC, "App_Boot_Timer_PreDelay(%d)", event);
  if (event == 2) {
    g_boot.pre_delay = 0;
    return;
  }
  // The increment comes before the comparison, so with a limit of 10 the screen appears on the
  // 11th counted tick, about 1.1 s at 100 ms a tick.
  if (++g_boot.pre_delay > APP_BOOT_PREDELAY_TICKS) {
    g_boot.pre_delay = 0;
    app_timer_unregister(kTimerClass, App_Boot_Timer_PreDelay);
    App_Boot_PowerOn_Screen();
  }
}

void App_Boot_PowerOn_Screen(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Boot_PowerOn_Screen()");
  if (!usb_or_adapter()) {
    HXC_Audio_Set_Volume(kPowerOnVolume);
    HXC_Audio_Play_File(kPowerOnSound, 0);
  }
  App_Init_Program_LCD();
  HXC_Vout_LCD_Set_Rotate(0);
  App_Boot_Open_File(APP_BOOT_SPLASH_FILE);
  GUI_Flush();
  app_log_time(1, "boot to power-on screen");
  app_dbg_printf(APP_DBG_INFO, "BootUsb=%d, BootAdapter=%d", static_cast<int>(gsSysStatus.BootUsb),
                 static_cast<int>(gsSysStatus.BootAdapter));
  // A USB or adapter start is seeded with 30, so the first tick makes 31 and ends the splash at
  // once. A normal start counts from 0 and ends on the 30th tick.
  g_boot.nBootSplashTime = usb_or_adapter() ? APP_BOOT_SPLASH_TICKS : 0;
  app_timer_register(kTimerClass, App_Boot_Timer_ShowScreen);
}

void App_Boot_Timer_ShowScreen(int event) {
  app_dbg_printf(APP_DBG_FUNC, "App_Boot_Timer_ShowScreen(%d), nBootSplashTime=%d", event,
                 static_cast<int>(g_boot.nBootSplashTime));
  // Unlike the pre-delay timer, event 2 leaves the count alone. Clearing it would lose the seed of
  // 30 and give a USB or adapter start the full splash.
  if (event == 2) return;
  if (++g_boot.nBootSplashTime < APP_BOOT_SPLASH_TICKS) return;
  g_boot.nBootSplashTime = 0;
  app_timer_unregister(kTimerClass, App_Boot_Timer_ShowScreen);
  app_pback_cmd(kStopStillPlayer, 0);
  // The adapter wins when both flags are set. Each flag is cleared after App_Change_Mode returns,
  // so code run inside that call still sees the boot cause.
  if (gsSysStatus.BootAdapter) {
    gsSysStatus.power_src = 1;
    App_Change_Mode(APP_CHARGE);
    gsSysStatus.BootAdapter = 0;
  } else if (gsSysStatus.BootUsb) {
    App_Change_Mode(APP_MSC);
    gsSysStatus.BootUsb = 0;
  } else {
    gsSysStatus.ComeFromBootMode = 1;
    App_Func_Enter_Preview_Mode();
  }
  App_Init_Post();
}

int App_Boot_Open_File(const char16_t* name) {
  char16_t path[64] = {slot_drive(kSlotRomfs), u':', u'\\'};
  // At most 60 characters are copied, the last into path[62], so the zero-initialised path[63]
  // always terminates the string. Longer names are cut, and a null name leaves just the drive
  // root.
  for (uint32_t i = 0; name && name[i] && 3 + i + 1 < 64; ++i) path[3 + i] = name[i];
  app_dbg_printf(APP_DBG_FUNC, "App_Boot_Open_File()");
  return app_pback_open(path);
}

// Clears only the two tick counters; the record's flags and registered timers are untouched.
void app_boot_reset(void) { g_boot = BootState{}; }

}  // extern "C"
