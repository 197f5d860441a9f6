// The battery level and the charging application (see app_charge.h).
#include "src/app/screens/app_charge.h"

#include "kernel.h"
#include "src/ui/gui_cmd.h"
#include "src/app/framework/app_async.h"
#include "src/app/framework/app_record.h"
#include "src/app/screens/app_menu_item.h"
#include "src/app/framework/app_msg.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/input/hxc_button.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/hxc/hxc_focus.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/base/app_log.h"
#include "src/base/key_codes.h"
#include "src/base/printk.h"
#include "src/drivers/hal_call.h"
#include "src/ui/menu.h"

uint32_t bBatteryCheckOff;

namespace {

constexpr uint32_t kPlayerReady = 0xc0000001u, kPlayerShown = 0xc000000au;
constexpr uint32_t kStopPlayback = 0x130u;
constexpr uint8_t kMenuFlashOff = 2;
// The battery icon's bitmap for levels 0 .. 3: the gauge empty (the
// picture the low-battery warning blinks), then with one to three bars.
constexpr uint32_t kBatteryBmp[4] = {GUI_BMP_BATTERY_EMPTY, GUI_BMP_BATTERY_1, GUI_BMP_BATTERY_2, GUI_BMP_BATTERY_FULL};

struct Battery {
  uint32_t ring[HXC_BATTERY_RING];
  uint32_t index, samples, low;
  bool poweroff_started;
};
Battery g_bat;

struct Charging {
  bool finished, piped, set_up;
  uint32_t ticks;
  int pwr, cover, pwr_count, cover_count;
  int full_count;  // 0 not counting, else ticks since charging completed
  int absent;
};
Charging g_chg;

app_record_t* rec() { return app_record_get(APP_CHARGE); }

void power_cut_now() {
  HXC_Led_Set_Mode(4);
  HXC_Power_Cut();
}

// The level may only fall while running on battery.
void evaluate(uint32_t avg) {
  app_sys_status_t& s = gsSysStatus;
  if (avg < HXC_BATTERY_LOW_AVG) {
    s.battery_level = 0;
    if (++g_bat.low >= HXC_BATTERY_LOW_COUNT && !g_bat.poweroff_started) {
      g_bat.poweroff_started = true;
      app_dbg_printf(APP_DBG_ERR, "low batteyr power-off");
      bBatteryLowPowerOff = 1;
      HXC_Button_Disable(1);
      for (int i = 0; i < 7; ++i) {
        HXC_GUI_Battery(1, 1, kBatteryBmp[0], 1);
        dly_tsk(200);
        HXC_GUI_Battery(0, 0, 0, 1);
        dly_tsk(200);
      }
      app_msg_send(HMSG_KEY_DOWN + HXC_KEY_POWER);  // as the power switch would
    }
    return;
  }
  g_bat.low = 0;
  uint16_t allowed = 0;
  if (avg > 550) {
    allowed = 3;
  } else if (avg >= 536) {
    allowed = 2;
  } else if (avg > 518) {
    allowed = 1;
  }
  const uint16_t level = allowed < s.battery_level ? allowed : s.battery_level;
  if (level == 0) {
    app_dbg_printf(APP_DBG_ERR, "!!battery low!!");
    if (s.battery_level != 0) {
      s.battery_level = 0;
      MENU_Exec(&menu_flash, kMenuFlashOff);
      HXC_Flash_ReCharge();
    }
  }
  s.battery_level = level;
}

void leds(int on) {
  HXC_Led_Set(on ? 0 : 1);
  HXC_Led_Set2(on ? 0 : 1);
}

void finish() {
  app_record_t* r = rec();
  if (g_chg.finished) {
    app_dbg_printf(APP_DBG_INFO, "App_Charge_Charging_Finish() is running");
    return;
  }
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Charging_Finish()");
  g_chg.finished = true;
  r->aflags &= ~APP_CHARGE_AFLAG_LED;
  r->gflags &= ~APP_CHARGE_GFLAG_PERIOD;
  app_timer_unregister(APP_CHARGE_TICK_CLASS, App_Charge_Tick);
  HXC_BattCharge_Set_Mode(HXC_CHARGE_ADAPTER);
  HXC_Motor_Set_Power(1);
  HXC_Vout_Set_Device(HXC_VOUT_LCD);
  gsSysStatus.BootAdapter = 0;
  gsSysStatus.BootUsb = 0;
  gsSysStatus.BlockModeChanged = 0;
  App_Func_Enter_Preview_Mode();
}

// A switch's change flips its state and counts.
void watch_switch(int id, int* state, int* count, const char* st_log, const char* n_log) {
  const int now = HXC_Check_Button_Status(id);
  if (now == *state) return;
  *state = now;
  ++*count;
  app_dbg_printf(APP_DBG_INFO, st_log, *state);
  app_dbg_printf(APP_DBG_INFO, n_log, *count);
}

}  // namespace

extern "C" {

uint32_t HXC_Battery_Get_Level(void) {
  if (bBatteryCheckOff || gsSysStatus.power_src == 1) return 0;
  uint32_t v = HXC_Get_Battery_ADC();
  if (g_bat.samples <= 5) {
    v += 24;
  } else {
    if (HXC_Zoom_IsOnFocus()) v += 6;
    if (HXC_Zoom_IsOnZoom()) v += 6;
    const app_record_t* cur = GET_CURR_APP();
    if (cur && (cur->gflags & 0x1u) && (cur->aflags & 0x1u)) v += 8;
  }
  ++g_bat.samples;
  g_bat.ring[g_bat.index] = v;
  g_bat.index = (g_bat.index + 1) % HXC_BATTERY_RING;
  uint32_t sum = 0, n = 0;
  for (; n < HXC_BATTERY_RING && g_bat.ring[n] != 0; ++n) sum += g_bat.ring[n];
  const uint32_t avg = n ? sum / n : 0;
  evaluate(avg);
  return avg;
}

void HXC_Battery_Icon_Show(int form) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Battery_Icon_Show()");
  (void)form;  // one form of the gauge here
  HXC_Battery_Get_Level();
  const uint16_t level = gsSysStatus.battery_level > 3 ? 3 : gsSysStatus.battery_level;
  // The gauge of the level, shown under the screen element's rules (not
  // while a movie records, not on other screens).
  HXC_GUI_Battery(1, 1, kBatteryBmp[level], 0);
}

void HXC_Battery_Icon_Update(void) {
  if (g_bat.samples == 0) return;  // no level yet: the gauge keeps its picture
  const uint16_t level = gsSysStatus.battery_level > 3 ? 3 : gsSysStatus.battery_level;
  GUI_Set_Bitmap(GUI_OBJ_BATTERY, kBatteryBmp[level]);
}

void HXC_Battery_Icon_Hide(void) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Battery_Icon_Hide()");
  HXC_Battery_Get_Level();
  HXC_GUI_Battery(0, 0, 0, 1);
}

void HXC_Battery_Reset(void) {
  g_bat = Battery{};
  g_chg = Charging{};
  bBatteryLowPowerOff = 0;
}

int App_Charge_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Start()");
  app_record_t* r = rec();
  if (!g_chg.piped) {
    if (app_pipe_create_plyr_pipe() != 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pipe_create_plyr_pipe() fail!");
      return -1;
    }
    g_chg.piped = true;
  }
  r->gflags |= AFLAGS_INIT | AFLAGS_START;
  if (!g_chg.set_up) {
    g_chg.set_up = true;
    app_pipe_stop();
    HXC_Reset_Reboot_Settings(gsSysStatus.pref);
    HXC_Preference_Save_Curr();
    hxc_pref_set(PREF_FLASH_MODE, HXC_FLASH_OFF);
    app_pipe_check_to_setup(0);
  }
  return 0;
}

int App_Charge_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_On_Message(%08X)", static_cast<unsigned>(msg));
  app_record_t* r = rec();
  if ((r->gflags & AFLAGS_START) == 0) {
    app_dbg_printf(APP_DBG_ERR, "App_Charge handles message for other application!");
    return -1;
  }
  switch (msg) {
    case kPlayerReady:
      if ((r->gflags & APP_CHARGE_GFLAG_PERIOD) == 0 && (r->gflags & AFLAGS_READY) == 0) {
        r->gflags |= APP_CHARGE_GFLAG_PERIOD | AFLAGS_READY;
        HXC_Vin_Set_Sensor_Standby(1);
        HXC_BattCharge_Set_Mode(HXC_CHARGE_DC_DETECT);
        if (HXC_Check_DC_In() == 1) {
          App_Charge_Charging_Start();
        } else {
          App_Charge_Set_PowerOff();
        }
      }
      return 0;
    case kPlayerShown:
      if (r->aflags & APP_CHARGE_AFLAG_SCREEN) {
        r->aflags &= ~APP_CHARGE_AFLAG_SCREEN;
        app_timer_register(APP_CHARGE_SCREEN_CLASS, App_Charge_Timer_PowerOff_Screen);
      }
      return 0;
    case HMSG_ASYNC_OPR_FINISH:
    case HMSG_ASYNC_OPR_FAILED:
      // The shutdown's answer: the drives were written back, or writing
      // them failed; the power goes off either way.
      if (r->gflags & (APP_CHARGE_GFLAG_PERIOD | APP_CHARGE_GFLAG_POWEROFF)) {
        r->gflags &= ~APP_CHARGE_GFLAG_PERIOD;
        power_cut_now();
      }
      return 0;
    default: return 0;
  }
}

int App_Charge_Charging_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Charging_Start()");
  app_record_t* r = rec();
  g_chg.finished = false;
  if (HXC_Vout_Check_Device() == HXC_VOUT_HDMI) gsSysStatus.HDMIIn = 1;
  gsSysStatus.fchan_dev = 0xff;
  HXC_Vout_LCD_Set_Rotate(0);
  const int st = HXC_Check_PowerKey_Status();
  if (st == 1) {
    g_chg.pwr = 1, g_chg.cover = 0, g_chg.pwr_count = 1, g_chg.cover_count = 1;
  } else if (st == 2) {
    g_chg.pwr = 1, g_chg.cover = 1, g_chg.pwr_count = 1, g_chg.cover_count = 0;
  } else {
    if (st != 3) app_dbg_printf(APP_DBG_ERR, "power_key_status is unknown");
    g_chg.pwr = 0, g_chg.cover = 1, g_chg.pwr_count = 0, g_chg.cover_count = 0;
  }
  app_dbg_printf(APP_DBG_INFO, "bPwrSWCurrStatus=%d, bCoverSWCurrStatus=%d", g_chg.pwr, g_chg.cover);
  app_dbg_printf(APP_DBG_INFO, "nPwrSWCounter=%d, nCoverSWCounter=%d", g_chg.pwr_count, g_chg.cover_count);
  r->aflags |= APP_CHARGE_AFLAG_LED;
  HXC_BattCharge_Set_Mode(HXC_CHARGE_ADAPTER_FAST);
  app_pback_open(APP_CHARGE_PICTURE);
  g_chg.ticks = 0;
  g_chg.full_count = 0;
  g_chg.absent = 0;
  HXC_Led_Set_Mode(4);
  app_dbg_printf(APP_DBG_INFO, "Start to App_Charge_FakeLed_Handler");
  app_timer_register(APP_CHARGE_WAIT_CLASS, App_Charge_Timer_Wait5Sec);
  HXC_Motor_Set_Power(0);
  return 0;
}

void App_Charge_Timer_Wait5Sec(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Timer_Wait5Sec(%d, %d)", arg, static_cast<int>(g_chg.ticks));
  if (arg == 2) return;
  ++g_chg.ticks;
  if (HXC_Charge_Get_Status() == 1) {
    leds(0);
  } else {
    leds(g_chg.ticks % 2 == 1);
  }
  if (g_chg.ticks >= 10) {
    app_dbg_printf(APP_DBG_INFO, "Stop to App_Charge_FakeLed_Handler");
    app_timer_unregister(APP_CHARGE_WAIT_CLASS, App_Charge_Timer_Wait5Sec);
    g_chg.ticks = 0;
    app_timer_register(APP_CHARGE_TICK_CLASS, App_Charge_Tick);
  }
}

void App_Charge_Tick(int arg) {
  if (arg == 2) return;
  app_record_t* r = rec();
  ++g_chg.ticks;
  if (HXC_Check_DC_In() == 1) {
    g_chg.absent = 0;
    const bool complete = HXC_Charge_Get_Status() == 1;
    if (g_chg.ticks % 5 == 0) {
      if (r->aflags & APP_CHARGE_AFLAG_LED) {
        leds(1);
        if (complete) {
          leds(0);
          r->aflags &= ~APP_CHARGE_AFLAG_LED;
          if (g_chg.full_count == 0) g_chg.full_count = 1;
        }
      } else if (!complete) {
        r->aflags |= APP_CHARGE_AFLAG_LED;
      }
    }
    if (complete && g_chg.full_count > 0) {
      ++g_chg.full_count;
      if (g_chg.full_count >= APP_CHARGE_FULL_TICKS) {
        app_dbg_printf(APP_DBG_INFO, "charge full counter = %d, power off", g_chg.full_count);
        app_timer_unregister(APP_CHARGE_TICK_CLASS, App_Charge_Tick);
        App_Charge_Set_PowerOff();
        return;
      }
    }
  } else if (++g_chg.absent > APP_CHARGE_ABSENT_TICKS) {
    app_dbg_printf(APP_DBG_INFO, "charge_not_adapter_counter > 5, power off");
    app_timer_unregister(APP_CHARGE_TICK_CLASS, App_Charge_Tick);
    App_Charge_Set_PowerOff();
    return;
  }
  if (g_chg.ticks < 5) return;
  watch_switch(HXC_SW_POWER, &g_chg.pwr, &g_chg.pwr_count, "bPwrSWCurrStatus = %d", "nPwrSWCounter = %d");
  if (g_chg.pwr == 1) {
    watch_switch(HXC_SW_COVER, &g_chg.cover, &g_chg.cover_count, "bCoverSWCurrStatus = %d", "nCoverSWCounter = %d");
  } else {
    g_chg.cover = 1;
    g_chg.cover_count = 0;
  }
  if (g_chg.pwr_count >= 2 || g_chg.cover_count >= 2) finish();
}

int App_Charge_Charging_Finish(void) {
  finish();
  return 0;
}

void App_Charge_Set_PowerOff(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Set_PowerOff()");
  app_record_t* r = rec();
  r->gflags |= APP_CHARGE_GFLAG_POWEROFF;
  for (int i = 0; i < 50 && HXC_Check_Button_Status(HXC_SW_POWER) != 1 && HXC_Check_Button_Status(HXC_SW_COVER) != 0;
       ++i)
    dly_tsk(100);
  HXC_BattCharge_Set_Mode(HXC_CHARGE_ADAPTER);
  HXC_Motor_Set_Power(1);
  dly_tsk(50);
  HXC_Lens_Parking_Default();
  if (APP_async_cmd(APP_ASYNC_SHUTDOWN, 0, 0) != 0) {
    // Without the manager nothing answers: the power goes off now.
    power_cut_now();
    return;
  }
  app_dbg_printf(APP_DBG_INFO, "APP_async_cmd(APP_ASYNC_SHUTDOWN, 0, 0)");
}

void App_Charge_Timer_PowerOff_Screen(int arg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Timer_PowerOff_Screen(%d)", arg);
  if (arg == 2) return;
  app_timer_unregister(APP_CHARGE_SCREEN_CLASS, App_Charge_Timer_PowerOff_Screen);
  App_Charge_Set_PowerOff();
}

int App_Charge_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Charge_Stop()");
  app_record_t* r = rec();
  if ((r->gflags & APP_CHARGE_GFLAG_PERIOD) == 0) app_pback_cmd(kStopPlayback, 0);
  app_timer_unregister(APP_CHARGE_TICK_CLASS, App_Charge_Tick);
  app_timer_unregister(APP_CHARGE_WAIT_CLASS, App_Charge_Timer_Wait5Sec);
  HXC_BattCharge_Set_Mode(HXC_CHARGE_ADAPTER);
  gsSysStatus.power_key_status = static_cast<uint8_t>(HXC_Check_PowerKey_Status());
  r->gflags &= ~(AFLAGS_START | AFLAGS_READY | APP_CHARGE_GFLAG_PERIOD);
  return 0;
}

void App_Charge_Led_Show(int show) { leds(show ? 1 : 0); }

void App_Charge_Led(int on) {
  if (on) {
    HXC_Led_Set(0);
    HXC_Led_Set2(0);
    HXC_Led_SetSelf(0);
    return;
  }
  HXC_Led_Set(0);
  HXC_Led_Set2(0);
  HXC_Led_SetSelf(0);
}

}  // extern "C"
