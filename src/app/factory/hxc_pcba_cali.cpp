// The PCBA mode's calibrations (see hxc_pcba_cali.h).
#include "src/app/factory/hxc_pcba_cali.h"

#include <stdio.h>
#include <string.h>

#include "kernel.h"
#include "src/app/calib/calib_cli.h"
#include "src/app/factory/hxc_pcba_mode.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_led.h"
#include "src/app/image/hxc_ip.h"
#include "src/base/app_log.h"
#include "src/fio/fs/ff.h"
#include "src/img/params/calib_af.h"
#include "src/img/params/calib_site.h"
#include "src/mwcore/mw_slot.h"
#include "src/ui/gui_cmd.h"

namespace {

constexpr int kItemLens = 11, kItemDpc = 12, kItemWb = 14, kItemLs = 15;
// The button indexes of the loop's key map.
constexpr uint32_t kKeySh2 = 5, kKeyRecord = 6, kKeyPlay = 8, kKeyPause = 10;
constexpr int kDpcAttempts = 5;
constexpr uint32_t kCrossObj = 0x89, kCrossColour = 0x2e;
// The lens map's checked curve and its limits.
constexpr unsigned kMapFirst = 16, kMapLast = 148;
constexpr int kMapOffsetLimit = 18, kMapJumpLimit = 10;
// The white balance of the grey chart under the line's low-colour-
// temperature lamp: the golden unit's red and blue averages and the
// tolerance a board may differ by.
constexpr int kWbMains = 60, kWbRefR = 600, kWbRefB = 600, kWbTolerance = 600;

pcba_status_t& st() { return sPcbaStatus; }
void step(int32_t n) { st().nPcbaStep = n; }
void line(const char* text, uint32_t n) { HXC_PCBA_Gui_Action(text, n); }

void save_pref(uint32_t field, uint32_t value) {
  hxc_pref_set(field, value);
  HXC_Preference_Save_Curr();
}

// The script and its output on the current drive, as UTF-16 paths.
void path_of(const char* name, char16_t* out, uint32_t units) {
  int letter = app_get_cur_drive();
  if (letter <= 0) letter = 'A';
  char text[24];
  snprintf(text, sizeof text, "%c:\\%s", static_cast<char>(letter), name);
  uint32_t i = 0;
  for (; text[i] != '\0' && i + 1 < units; ++i) out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

void text_of(const char16_t* p, char* out, uint32_t size) {
  uint32_t i = 0;
  for (; p[i] != 0 && i + 1 < size; ++i) out[i] = static_cast<char>(p[i]);
  out[i] = '\0';
}

bool site_ok(uint32_t site) {
  const CAL_STATUS* s = calib_get_status(site);
  return s != nullptr && calib_status_word(s, 4) == CAL_STATUS_OK;
}

int append(char* buf, uint32_t size, int at, const char* format, int a = 0) {
  if (at < 0 || static_cast<uint32_t>(at) >= size) return at;
  const int n = snprintf(buf + at, size - static_cast<uint32_t>(at), format, a);
  return n < 0 ? at : at + n;
}

int write_script(int item, int arg) {
  const bool ls = item == kItemLs;
  char16_t path[24];
  path_of("cal.txt", path, 24);
  char name[24];
  text_of(path, name, sizeof name);
  static char buf[PCBA_SCRIPT_BYTES];
  const int n = hxc_pcba_cali_script(item, arg, buf, sizeof buf);
  FF_FILE* f = ff_fopen(path, "w");
  if (f == nullptr) {
    app_dbg_printf(APP_DBG_ERR, ls ? "LS calib - Open file error : %s" : "Open file error : %s", name);
    return -1;
  }
  const uint32_t wrote = n > 0 ? ff_fwrite(buf, 1, static_cast<uint32_t>(n), f) : 0;
  ff_fclose(f);
  if (n > 0 && wrote != static_cast<uint32_t>(n)) {
    app_dbg_printf(APP_DBG_ERR, ls ? "LS calib - write to file error : %d" : "write to file error : %d",
                   static_cast<int>(wrote));
    return -1;
  }
  return 0;
}

// The end of a calibration: step 101 and the power switch's guide.
void finished(uint32_t guide_line, const char* guide) {
  step(101);
  line(guide, guide_line);
}

void dpc_failure() {
  HXC_PCBA_CaliDPC_Exec_Failed(0, 0, 0);
  HXC_PCBA_Cali_FileOperate(kItemDpc, PCBA_FILE_DELETE, 0);
}

void dpc_success() {
  app_dbg_printf(APP_DBG_FTEST, "DPC_BRIGHT OK");
  uint32_t f[3];
  hxc_pcba_cali_dpc_figures(f);
  char text[40];
  snprintf(text, sizeof text, "%d/%d/%d", static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]));
  line(text, 2);
  st().dpc[0] = f[0];
  st().dpc[1] = f[1];
  step(53);
  HXC_PCBA_CaliDPC_Finish();
}

// The bright DPC with the built-in script: up to five runs, each with the
// detection thresholds a step more relaxed.
void dpc_bright_built_in() {
  if (HXC_PCBA_Cali_FileOperate(kItemDpc, PCBA_FILE_CREATE, 0) != 0) {
    app_dbg_printf(APP_DBG_ERR, "DPC_BRIGHT create file error");
    HXC_PCBA_CaliDPC_Exec_Failed(0, 0, 0);
    line("fpn file create failed", 3);
    return;
  }
  for (int n = 0; n < kDpcAttempts; ++n) {
    if (calib_cli() == -1) {
      line("something wrong!", 2);
      return;
    }
    app_dbg_printf(APP_DBG_FTEST, "DPC finish");
    if (site_ok(CAL_SITE_FPN)) {
      dpc_success();
      return;
    }
    app_dbg_printf(APP_DBG_FTEST, "DPC_BRIGHT NG count=%d", n);
    if (HXC_PCBA_Cali_FileOperate(kItemDpc, PCBA_FILE_UPDATE, n + 1) != 0) {
      app_dbg_printf(APP_DBG_ERR, "PCBA_FILE_UPDATE failed");
      break;
    }
  }
  app_dbg_printf(APP_DBG_FTEST, "DPC_BRIGHT Failed(%d)", kDpcAttempts);
  dpc_failure();
}

void dpc_bright() {
  app_dbg_printf(APP_DBG_FTEST, "Bright DPC");
  if (HXC_PCBA_Cali_FileOperate(kItemDpc, PCBA_FILE_CHECK, 0) != 1) {
    dpc_bright_built_in();
    return;
  }
  // The script on the drive, once.
  if (calib_cli() == -1) {
    line("something wrong!", 2);
    dpc_failure();
    return;
  }
  app_dbg_printf(APP_DBG_FTEST, "DPC finish");
  if (site_ok(CAL_SITE_FPN)) {
    dpc_success();
    return;
  }
  app_dbg_printf(APP_DBG_FTEST, "DPC_BRIGHT NG");
  dpc_failure();
}

void dpc_clean() {
  app_dbg_printf(APP_DBG_FTEST, "Clean DPC");
  if (calib_reset_site(CAL_SITE_FPN) == 0 && calib_save_site(CAL_SITE_FPN) == 0) {
    hxc_pref_set(pref_pcba_cali_dpc_video, 0);
    save_pref(pref_pcba_cali_dpc_still, 0);
    HXC_PCBA_CaliDPC_Start();
    return;
  }
  step(101);
  line("Clean DPC Failed", 0);
  line("*Power to Finish", 1);
  line("", 2);
}

// A calibration of the built-in script of an item (or the drive's) run
// once and judged by its site: 0 passed, -1 the script failed, 1 the site
// says NG.
int run_item(int item, uint32_t site) {
  if (HXC_PCBA_Cali_FileOperate(item, PCBA_FILE_CHECK, 0) != 1 &&
      HXC_PCBA_Cali_FileOperate(item, PCBA_FILE_CREATE, 0) != 0)
    return -1;
  if (calib_cli() == -1) return -1;
  return site_ok(site) ? 0 : 1;
}

}  // namespace

extern "C" {

int hxc_pcba_cali_script(int item, int arg, char* buf, uint32_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = '\0';
  int n = 0;
  switch (item) {
    case kItemLens:
      n = append(buf, size, n, "_calib_load 0\n");
      n = append(buf, size, n, arg == 1 ? "AF 2 100 0\n" : "AF 1 120 0\n");
      n = append(buf, size, n, "_calib_save 1\n_calib_save 0\n");
      break;
    case kItemDpc:
      n = append(buf, size, n, "_calib_load 0\n_calib_reset 7\nFPN status_reset\n");
      n = append(buf, size, n, "FPN page_create   0  71680       0  BADPIXEL\n");
      n = append(buf, size, n, "FPN page_create   1  40960   71680  BADPIXEL\n");
      n = append(buf, size, n, "FPN page_create   2  10240  112640  BADPIXEL\n");
      n = append(buf, size, n, "FPN badpixel 0 0 0 0 1 %d 6 512 160 160 1 0 70000 1x\n", 500 + 25 * arg);
      n = append(buf, size, n, "FPN badpixel 1 1 1 0 3 %d 21 756 160 160 1 0 40000 2x\n", 500 + 25 * arg);
      n = append(buf, size, n, "FPN badpixel 2 2 2 0 3 %d 21 1012 160 160 1 1 40000 4x\n", 700 + 35 * arg);
      n = append(buf, size, n, "FPN badpixel_cluster_chk 0 0 0 1 5 0 4\n");
      n = append(buf, size, n, "FPN badpixel_cluster_chk 1 1 0 1 5 0 4\n");
      n = append(buf, size, n, "FPN badpixel_cluster_chk 2 2 0 1 5 0 4\n");
      n = append(buf, size, n, "_calib_save 7\n_calib_save 0\nFPN status\n");
      break;
    case kItemWb: {
      char text[96];
      snprintf(text, sizeof text, "WB 1 %d %d %d %d %d\n", kWbMains, kWbRefR, kWbRefB, kWbTolerance, kWbTolerance);
      n = append(buf, size, n, "_calib_load 0\n");
      n = append(buf, size, n, text);
      n = append(buf, size, n, "_calib_save 0\n_print_status 9\n");
      break;
    }
    case kItemLs:
      n = append(buf, size, n, "_calib_load 0\n_calib_reset 5\n");
      n = append(buf, size, n, "VIGNETTE 0 0 0 255 40960 512 830 60 0 0 0 -680 0 1 0 0 0 0 0\n");
      n = append(buf, size, n, "_calib_save 5\n_calib_save 0\n_print_status 5\n");
      break;
    default: return 0;
  }
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

int HXC_PCBA_Cali_FileOperate(int item, int op, int arg) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_Cali_FileOperate(%d, %d, %d)", item, op, arg);
  char16_t path[24];
  char name[24];
  switch (op) {
    case PCBA_FILE_CHECK: {
      path_of("cal.txt", path, 24);
      text_of(path, name, sizeof name);
      FF_FILE* f = ff_fopen(path, "r");
      if (f == nullptr) {
        app_dbg_printf(APP_DBG_FTEST, "file is not exist : %s", name);
        return -1;
      }
      ff_fclose(f);
      app_dbg_printf(APP_DBG_FTEST, "file is already exist : %s", name);
      return 1;
    }
    case PCBA_FILE_CREATE:
    case PCBA_FILE_UPDATE: return write_script(item, arg);
    case PCBA_FILE_DELETE:
      // The output is where the script runner writes it: beside the script.
      path_of(arg == 1 ? "cal_out.txt" : "cal.txt", path, 24);
      if (ff_remove(path) != 0) {
        app_dbg_printf(APP_DBG_FTEST, "ff_remove failed!");
        return -1;
      }
      return 0;
    default: app_dbg_printf(APP_DBG_ERR, "unknown operate!!"); return -1;
  }
}

int HXC_PCBA_CaliLens_CheckOffset(void) {
  const int e16 = calib_lens_map[kMapFirst];
  if (e16 > kMapOffsetLimit || e16 < -kMapOffsetLimit) return 1;
  for (unsigned i = kMapFirst; i < kMapLast; ++i) {
    const int d = calib_lens_map[i + 1] - calib_lens_map[i];
    if (d > kMapJumpLimit || d < -kMapJumpLimit) return 2;
  }
  return 0;
}

void hxc_pcba_cali_dpc_figures(uint32_t out[3]) {
  const CAL_STATUS* s = calib_get_status(CAL_SITE_FPN);
  for (uint32_t i = 0; i < 3; ++i)
    out[i] = s == nullptr ? 0u : static_cast<uint32_t>(s->bytes[40 + 2 * i] << 8 | s->bytes[41 + 2 * i]);
}

// ---- the lens ----

void HXC_PCBA_CaliLens_Start(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliLens_Start()");
  step(40);
  HXC_PCBA_Gui_Item("Calibration Lens:");
  line("*Playback to Start >>", 0);
  line(hxc_pref_get(pref_pcba_cali_lens) == 1 ? "(Cali_lens already)" : "", 1);
  HXC_Led_Set_Mode(1);
  HXC_Led_SetSelf(1);
  HXC_PCBA_Setup_Photo_Preview();
  // The centre cross the operator aims at the chart.
  const uint16_t x0[1] = {200}, y0[1] = {117}, w0[1] = {80}, h0[1] = {5};
  const uint16_t x1[1] = {237}, y1[1] = {80}, w1[1] = {5}, h1[1] = {80};
  for (uint32_t i = 0; i < 2; ++i) {
    GUI_Set_Color(kCrossObj + i, kCrossColour, kCrossColour);
    GUI_Set_Position(kCrossObj + i, i == 0 ? x0 : x1, i == 0 ? y0 : y1);
    GUI_Set_Size(kCrossObj + i, i == 0 ? w0 : w1, i == 0 ? h0 : h1);
    GUI_Show(kCrossObj + i);
  }
  GUI_Flush();
}

void HXC_PCBA_CaliLens_Handle(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliLens_Handle()");
  HXC_IP_Set3AControl(1, 1, 0, 1);
  if (HXC_PCBA_Cali_FileOperate(kItemLens, PCBA_FILE_CHECK, 0) != 1 &&
      HXC_PCBA_Cali_FileOperate(kItemLens, PCBA_FILE_CREATE, 0) != 0) {
    HXC_PCBA_CaliLens_Finish_NG(3, 0);
    return;
  }
  if (calib_cli() == -1) {
    HXC_PCBA_CaliLens_Finish_NG(2, 0);
    return;
  }
  const int check = HXC_PCBA_CaliLens_CheckOffset();
  if (check != 0) {
    HXC_PCBA_CaliLens_Finish_NG(4, check);
    return;
  }
  app_dbg_printf(APP_DBG_FTEST, "CaliLens finish");
  if (site_ok(CAL_SITE_AF))
    HXC_PCBA_CaliLens_Finish();
  else
    HXC_PCBA_CaliLens_Finish_NG(1, 0);
}

void HXC_PCBA_CaliLens_Finish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliLens_Finish()");
  step(101);
  line("Complete...", 0);
  line("", 1);
  line("*power to finish", 2);
  hxc_pcba_beep(0);
  save_pref(pref_pcba_cali_lens, 1);
}

void HXC_PCBA_CaliLens_Finish_NG(int reason, int check) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliLens_Finish_NG(%d)", reason);
  line("NG!", 0);
  char text[32];
  switch (reason) {
    case 1: line("cal failed...", 1); break;
    case 2: line("cal.txt error!", 1); break;
    case 3: line("cal.txt create NG", 1); break;
    case 4:
      if (check == 1) {
        snprintf(text, sizeof text, "Klens NG %d", static_cast<int>(calib_lens_map[kMapFirst]));
        line(text, 1);
      } else {
        line("Klens NG big jump", 1);
      }
      break;
    default: break;
  }
  line("*power to finish", 2);
  step(100);
  save_pref(pref_pcba_cali_lens, 0);
}

void hxc_pcba_cali_lens_map_repair(void) {
  HXC_PCBA_Cali_FileOperate(kItemLens, PCBA_FILE_DELETE, 0);
  HXC_PCBA_Cali_FileOperate(kItemLens, PCBA_FILE_DELETE, 1);
  if (HXC_PCBA_Cali_FileOperate(kItemLens, PCBA_FILE_CREATE, 1) != 0) {
    app_dbg_printf(APP_DBG_ERR, "create cal.txt failed");
    return;
  }
  calib_cli();
  HXC_PCBA_Cali_FileOperate(kItemLens, PCBA_FILE_DELETE, 0);
  HXC_PCBA_Cali_FileOperate(kItemLens, PCBA_FILE_DELETE, 1);
}

// ---- the defective pixels ----

void HXC_PCBA_CaliDPC_Start(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliDPC_Start()");
  step(50);
  HXC_PCBA_Gui_Item("DPC:");
  line("*Record to Bright >>", 0);
  line("*Shutter2 to Clean >>", 2);
  const bool done = hxc_pref_get(pref_pcba_cali_dpc_video) >= 1 && hxc_pref_get(pref_pcba_cali_dpc_still) >= 1;
  line(done ? "(DPC already done)" : "", 1);
  HXC_Led_Set_Mode(1);
  HXC_Led_SetSelf(1);
  HXC_PCBA_Setup_Photo_Preview();
}

void HXC_PCBA_CaliDPC_Handle(void) { HXC_PCBA_CaliDPC_Exec(st().nPcbaStep); }

void HXC_PCBA_CaliDPC_Exec(int flag) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliDPC_Exec(flag=%d)", flag);
  if (flag == 52) dpc_bright();
  if (flag == 59) dpc_clean();
}

void HXC_PCBA_CaliDPC_Exec_Failed(uint32_t a, uint32_t b, uint32_t c) {
  line("DPC Failure", 0);
  step(58);
  HXC_PCBA_CaliDPC_Finish();
  char text[40];
  snprintf(text, sizeof text, "%d/%d/%d", static_cast<int>(a), static_cast<int>(b), static_cast<int>(c));
  line(text, 2);
}

void HXC_PCBA_CaliDPC_Finish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliDPC_Finish()");
  const int32_t s = st().nPcbaStep;
  if (s == 53 || s == 57) {
    line("DPC Complete", 0);
    hxc_pref_set(pref_pcba_cali_dpc_video, st().dpc[0]);
    hxc_pref_set(pref_pcba_cali_dpc_still, st().dpc[1]);
    // The photo resolution back to its default.
    save_pref(pref_photo_res, 0);
    HXC_PCBA_Cali_FileOperate(kItemDpc, PCBA_FILE_DELETE, 0);
  } else if (s == 58) {
    line("DPC Failure", 0);
  } else {
    line("", 2);
  }
  finished(1, "*Power to Finish");
}

// ---- the white balance and the lens shading ----

void HXC_PCBA_CaliWBStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliWBStart()");
  step(70);
  HXC_PCBA_Gui_Item("WB:");
  line("*Pause to WB : A*", 0);
  HXC_PCBA_Setup_Video_Preview();
}

// The grey chart's white balance under the line's lamp through the WB
// site's calibration; the result is pcba_cali_wb.
void HXC_PCBA_CaliWBFinish(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliWBFinish()");
  step(71);
  const int r = run_item(kItemWb, CAL_SITE_WB);
  const CAL_STATUS* s = calib_get_status(CAL_SITE_WB);
  // The low-colour-temperature half is the one the line measures.
  const bool lct = r != -1 && s != nullptr && calib_status_word(s, 12) == CAL_STATUS_OK;
  save_pref(pref_pcba_cali_wb, lct ? 1 : 0);
  app_dbg_printf(APP_DBG_FTEST, "pcba_cali_wb = %d", lct ? 1 : 0);
  line(lct ? "WB Complete" : r == -1 ? "cal.txt error!" : "WB NG!", 0);
  HXC_PCBA_Cali_FileOperate(kItemWb, PCBA_FILE_DELETE, 0);
  finished(1, "*Power to Finish");
}

void HXC_PCBA_CaliLSStart(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliLSStart()");
  HXC_PCBA_Gui_Item("LSC:");
  line("Please wait...", 0);
  GUI_Flush();
  HXC_PCBA_Setup_Photo_Preview();
  HXC_PCBA_CaliLSFinish();
}

// The flat chart's lens shading through the vignette site's calibration;
// the result is pcba_cali_ls.
void HXC_PCBA_CaliLSFinish(void) {
  const int r = run_item(kItemLs, CAL_SITE_VIGNETTE);
  save_pref(pref_pcba_cali_ls, r == 0 ? 1 : 0);
  app_dbg_printf(APP_DBG_FTEST, "pcba_cali_ls = %d", r == 0 ? 1 : 0);
  line(r == 0 ? "LSC Complete" : r == -1 ? "LS calib - cal.txt error!" : "LSC NG!", 0);
  HXC_PCBA_Cali_FileOperate(kItemLs, PCBA_FILE_DELETE, 0);
  finished(1, "*Power to Finish");
}

void HXC_PCBA_CaliLSClean(void) {
  app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliLSClean()");
  if (calib_reset_site(CAL_SITE_VIGNETTE) == 0 && calib_save_site(CAL_SITE_VIGNETTE) == 0) {
    save_pref(pref_pcba_cali_ls, 0);
    HXC_PCBA_Gui_Action("Clean LSC OK", 0);
    HXC_PCBA_Gui_Action("Power to Finish", 2);
    return;
  }
  HXC_PCBA_Gui_Action("Clean LSC Failed", 0);
  HXC_PCBA_Gui_Action("*Power to Finish", 1);
  HXC_PCBA_Gui_Action("", 2);
}

int hxc_pcba_cali_key(uint32_t index, int released) {
  switch (st().nPcbaStep) {
    case 40:
      if (index != kKeyPlay || released) return 0;
      step(41);
      line("Please wait...", 0);
      return 1;
    case 41:
      if (index != kKeyPlay || !released) return 0;
      HXC_PCBA_CaliLens_Handle();
      return 1;
    case 50:
      if (released) return 0;
      if (index == kKeyRecord) {
        step(51);
        line("Please wait...", 0);
        line("", 1);
        line("", 2);
        return 1;
      }
      if (index != kKeySh2) return 0;
      line("Clean DPC...", 0);
      line("Please wait...", 1);
      GUI_Flush();
      app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliDPC_Exec_Clean()");
      step(59);
      HXC_PCBA_CaliDPC_Exec(59);
      return 1;
    case 51:
      if (index != kKeyRecord || !released) return 0;
      app_dbg_printf(APP_DBG_FTEST, "HXC_PCBA_CaliDPC_Exec_Bright()");
      step(52);
      HXC_PCBA_CaliDPC_Exec(52);
      return 1;
    case 70:
    case 71:
      if (index != kKeyPause || released) return 0;
      line("Please wait...", 0);
      GUI_Flush();
      HXC_PCBA_CaliWBFinish();
      return 1;
    default: return 0;
  }
}

}  // extern "C"
