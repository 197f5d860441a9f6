// The mass-storage application (see app_msc.h).
#include "src/app/usb/app_msc.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "src/app/storage/app_card.h"
#include "src/app/screens/app_charge.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/app_timer.h"
#include "src/app/storage/hxc_internet.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/input/touch.h"
#include "src/base/app_log.h"
#include "src/drivers/gpio.h"
#include "src/fio/scardmgr.h"
#include "src/mwcore/mw_registry.h"
#include "src/ui/gui_cmd.h"
#include "src/usb/usb_mw.h"

namespace {

// Two record flags handled as one: set together at start and cleared together on disconnect.
constexpr uint32_t kGflagsUsb = 0x01u | 0x80u;
constexpr int kTimerClass = 4;

// counter moves once per timer tick; charge_set records that the tick-50 step has been done. Both
// start over with each start of the mode.
struct State {
  uint32_t counter = 0;
  uint32_t charge_set = 0;
} g;

app_record_t* me() { return app_record_get(APP_MSC); }

int usb(uint32_t code, mw_arg arg = 0) { return QMV_usb_cmd(code, 0, arg); }
int usb_rec(uint32_t code, uintptr_t drive, uintptr_t on) {
  // The record lives on this stack frame, so its address is good only until the command returns.
  const uintptr_t w[2] = {drive, on};
  return usb(code, reinterpret_cast<mw_arg>(&w[0]));
}

// A path of plain characters in the calling task's code mode.
void code_path(const char* text, uint8_t* out, uint32_t room) {
  const bool wide = fs_get_codemode() == 1;
  const size_t n = strlen(text);
  if (wide) {
    for (size_t i = 0; i <= n && 2 * i + 1 < room; ++i) {
      out[2 * i] = static_cast<uint8_t>(text[i]);
      out[2 * i + 1] = 0;
    }
  } else {
    for (size_t i = 0; i <= n && i < room; ++i) out[i] = static_cast<uint8_t>(text[i]);
  }
}

int drive_letter(int slot) {
  scardmgr_slot_info info{};
  // Without slot information the letter follows from the number: slot 3 gives 'D'.
  return scardmgr_get_slot_info(slot, &info) == 0 ? info.drive : 'A' + slot;
}

void start_class() {
  // A running class is stopped first, so the same call serves the first start and a restart by
  // message.
  if (usb(USB_CMD_RUNNING_CLASS) != 0) usb(USB_CMD_STOP_CLASS);
  usb(USB_CMD_START_MSC);
}

}  // namespace

extern "C" {

uint32_t app_msc_charge_counter(void) { return g.counter; }

void app_msc_timer_reset(void) {
  g.counter = 1;
  g.charge_set = 0;
}

int App_Msc_Start(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Msc_Start()");
  app_record_t* r = me();
  if (r && !(r->gflags & AFLAGS_INIT)) {
    // A failed set-up leaves the flag clear: the next start tries again.
    if (app_pipe_set_plyr_iavbuf() < 0) {
      app_dbg_printf(APP_DBG_ERR, "app_pipe_create_plyr_pipe() fail");
      return -1;
    }
    // With the player pipes, the photo player's post-processing function.
    gsSysStatus.pb_postproc_id = static_cast<uint32_t>(pback_reg_postproc(pback_photo_postproc_record()));
    r->gflags |= AFLAGS_INIT;
  }
  // AFLAGS_INIT keeps the pipe creation to one success, while this part runs whenever AFLAGS_START
  // is clear.
  if (r && !(r->gflags & AFLAGS_START)) {
    r->gflags |= AFLAGS_START;
    app_pipe_stop();
    app_pipe_check_to_setup(0);
  }
  if (r) r->gflags |= kGflagsUsb;
  // Labels, list files and info.set are written before the drives are mounted for the host, since
  // two writers on one FAT volume would corrupt it.
  ff_set_volume_label('A', "DV");
  ff_set_volume_label('G', "VARE");
  HXC_Internet_Create_List();
  app_dbg_printf(APP_DBG_FUNC, "App_Msc_File_Create()");
  uint8_t path[64];
  code_path("A:\\MISC\\info.set", path, sizeof path);
  // Mode "w" leaves an empty file at each start. A failure is logged and the start goes on.
  if (FF_FILE* f = ff_fopen(path, "w")) {
    ff_fclose(f);
  } else {
    app_dbg_printf(APP_DBG_ERR, "Open file error : %s", "A:\\MISC\\info.set");
  }
  app_dbg_printf(APP_DBG_FUNC, "App_Msc_On()");
  HXC_BattCharge_Set_Mode(HXC_CHARGE_USB);
  HXC_Led_Set_Mode(1);
  HXC_Vout_LCD_Power(0);
  GUI_Set_Mode(0);
  app_msc_timer_reset();
  HXC_Check_Battery_Low_Boot(0);
  // The drive plan: A:, D:, then G: read-only unless both straps are 0.
  usb(USB_CMD_UNMOUNT_ALL);
  usb(USB_CMD_MOUNT, SCARDMGR_SLOT_FL);
  usb(USB_CMD_MOUNT, 3);
  // G:'s removable, CD-ROM and write-protect settings are all made before its mount below.
  usb_rec(USB_CMD_SET_DRIVE_REMOVABLE, SCARDMGR_SLOT_FL2, 1);
  usb_rec(USB_CMD_SET_DRIVE_CDROM, SCARDMGR_SLOT_FL2, 0);
  if (HXC_GPIO_Get_Status(19) == 0 && HXC_GPIO_Get_Status(17) == 0) {
    app_dbg_printf(APP_DBG_INFO, "FL2 read-write");
    usb_rec(USB_CMD_SET_DRIVE_WP, SCARDMGR_SLOT_FL2, 0);
  } else {
    app_dbg_printf(APP_DBG_INFO, "FL2 read-only");
    usb_rec(USB_CMD_SET_DRIVE_WP, SCARDMGR_SLOT_FL2, 1);
  }
  usb(USB_CMD_MOUNT, SCARDMGR_SLOT_FL2);
  start_class();
  if (r) r->gflags |= AFLAGS_READY;
  return 0;
}

int App_Msc_On_Message(uint32_t msg) {
  app_dbg_printf(APP_DBG_FUNC, "App_Msc_On_Message(%08X)", static_cast<unsigned>(msg));
  app_record_t* r = me();
  // Messages are refused until the start has set AFLAGS_START.
  if (!r || !(r->gflags & AFLAGS_START)) {
    app_dbg_printf(APP_DBG_ERR, "MSC handles message for other application!");
    return -1;
  }
  switch (msg) {
    case PLYR_MSG_READY:
      HXC_Touch_Enable(0);
      HXC_Vin_Set_Sensor_Standby(1);
      // Blocks the task between the sensor standby and the pin changes.
      dly_tsk(200);
      for (uint32_t pin = 77; pin <= 81; ++pin) {
        gpio_config(pin, 1);
        gpio_clr(pin);
      }
      gpio_config(26, 1);
      gpio_clr(26);
      // Registered only now, so the counter stays at 1 from the start until the player is ready.
      app_timer_register(kTimerClass, App_Msc_Timer);
      app_dbg_printf(APP_DBG_INFO, "enter Play mode complete!!");
      return 0;
    case HMSG_USB_DISCONNECT:
      // Cleared first, so app_do_blocked runs with the USB flags already off.
      r->gflags &= ~kGflagsUsb;
      app_do_blocked();
      return 0;
    case 0xe1000002u: start_class(); return 0;
    default: return 0;
  }
}

void App_Msc_Timer(int event) {
  if (event == 2) return;
  // Near the 32-bit limit the counter goes back to 50 and is then raised to 51, so it neither
  // wraps to 0 nor meets the tick-50 step again.
  if (g.counter >= 0xfffffff0u) g.counter = 50;
  ++g.counter;
  // From 1 after a reset, the 49th counted tick reaches 50 and sets the charge mode again. The LED
  // is then updated at 50, 55, 60 and so on.
  if (g.counter == 50 && !g.charge_set) {
    g.charge_set = 1;
    HXC_BattCharge_Set_Mode(HXC_CHARGE_USB);
  }
  if (g.charge_set && g.counter % 5 == 0) App_Charge_Led_Show(HXC_Charger_Get_Status() == 1 ? 0 : 1);
}

int App_Msc_Stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "App_Msc_Stop()");
  GUI_Set_Mode(255);
  GUI_Clear_All();
  app_record_t* r = me();
  if (!r || !(r->gflags & AFLAGS_READY)) usb(USB_CMD_STOP_CLASS);
  app_timer_unregister(kTimerClass, App_Msc_Timer);
  // The storage the camera uses again: the card, else the internal one.
  if (app_card_slot_usable(3)) {
    app_drive_recheck(drive_letter(3));
  } else if (app_card_slot_usable(SCARDMGR_SLOT_FL)) {
    app_drive_recheck(drive_letter(SCARDMGR_SLOT_FL));
  } else {
    app_dbg_printf(APP_DBG_INFO, "no storage..!!!");
  }
  return 0;
}

int App_Msc_VARE_FReadLine(char* line, int32_t* pos, FF_FILE* file) {
  if (!line || !pos || !file) return -1;
  app_dbg_printf(APP_DBG_FUNC, "App_Msc_VARE_FReadLine()");
  // Seeking on each call makes *pos the only state between calls, so the byte read ahead on the
  // last call is read again.
  if (ff_fseek(file, *pos, 0) != 0) {
    app_dbg_printf(APP_DBG_ERR, "ff_fseek error 1");
    return -1;
  }
  int len = 0;
  bool ended = false;
  for (;;) {
    uint8_t c = 0;
    if (ff_fread(&c, 1, 1, file) != 1) {
      // Only an end with nothing consumed gives -1. A last line without a line break is still
      // returned, and leftover line breaks alone give length 0.
      if (len == 0 && !ended) {
        app_dbg_printf(APP_DBG_ERR, "ff_fread error 2");
        line[0] = 0;
        return -1;
      }
      break;
    }
    // A whole run of CR and LF counts as one line end, so blank lines after a line are swallowed.
    // For "[Version]" + CR LF the result is 9 and *pos moves from 0 to 11.
    if (c == '\r' || c == '\n') {
      ended = true;
      ++*pos;
      continue;
    }
    if (ended) break;  // the first byte of the next line stays for the next call
    // A line longer than the buffer is cut; the rest of it is skipped.
    if (len < 255) line[len++] = static_cast<char>(c);
    ++*pos;
  }
  line[len] = 0;
  app_dbg_printf(APP_DBG_FUNC, "%s, seek=%d", line, static_cast<int>(*pos));
  return len;
}

void App_Msc_VARE_GetVersion(char* out, uint32_t out_size) {
  if (!out || out_size == 0) return;
  // Joins a and b, cut to out_size - 1 characters and always terminated; b may be null.
  auto put = [&](const char* a, const char* b) {
    const size_t la = strlen(a), lb = b ? strlen(b) : 0;
    size_t n = 0;
    for (size_t i = 0; i < la && n + 1 < out_size; ++i) out[n++] = a[i];
    for (size_t i = 0; i < lb && n + 1 < out_size; ++i) out[n++] = b[i];
    out[n] = 0;
  };
  app_dbg_printf(APP_DBG_FUNC, "App_Msc_VARE_GetVersion()");
  uint8_t path[64];
  code_path("G:\\VARE.set", path, sizeof path);
  FF_FILE* f = ff_fopen(path, "r");
  if (!f) {
    app_dbg_printf(APP_DBG_ERR, "Open file error!!");
    app_dbg_printf(APP_DBG_ERR, "failed!!");
    put("AP:null", nullptr);
    return;
  }
  char line[256];
  int32_t pos = 0;
  bool found = false;
  // At most 52 lines are searched for the section heading.
  for (int i = 0; i < 52; ++i) {
    if (App_Msc_VARE_FReadLine(line, &pos, f) < 0) break;
    if (strcmp(line, "[Version]") == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    app_dbg_printf(APP_DBG_ERR, "get context failed!!");
    app_dbg_printf(APP_DBG_ERR, "failed!!");
    ff_fclose(f);
    put("AP:null", nullptr);
    return;
  }
  // Stands as the answer if the file ends before a Version line; a new section heading replaces it
  // with "AP:null".
  put("AP:0000", nullptr);
  for (;;) {
    const int n = App_Msc_VARE_FReadLine(line, &pos, f);
    if (n < 0) break;
    if (line[0] == '[') {
      app_dbg_printf(APP_DBG_ERR, "failed!!");
      ff_fclose(f);
      put("AP:null", nullptr);
      return;
    }
    // The word must be exactly "Version", so "Versions=2" is passed over. "Version=1.02" gives "AP
    // 1.02", as the text starts after the one separator at index 7.
    const size_t word = strcspn(line, " \t=");
    if (word == 7 && strncmp(line, "Version", 7) == 0) {
      // The version is what follows the word and its separator (nothing
      // for a line of the word alone).
      put("AP ", n > 8 ? line + 8 : "");
      break;
    }
  }
  app_dbg_printf(APP_DBG_FUNC, "Complete");
  ff_fclose(f);
}

}  // extern "C"
