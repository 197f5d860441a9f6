/*
 * Plays a text script from the current drive as key presses, waits, screen lines and microphone
 * calibration steps, and logs the lines it reads to a CSV file. Arming starts a countdown on the
 * 100 ms timer; when it ends, StartScript looks for the script, shows the menu, opens the files
 * and registers the handler that calls script_step. A step reads lines, has a command handler turn
 * each into a code, and passes the first code other than SCRIPT_GO_ON to perform, which ends the
 * step. The global g carries files, countdowns and the loop stack from tick to tick.
 */
#include "src/init/app_script.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_timer.h"
#include "src/app/hxc/hxc_audio_cali.h"
#include "src/app/hxc/hxc_power.h"
#include "src/app/screens/app_charge.h"
#include "src/base/app_log.h"
#include "src/drivers/rtc.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/file_text.h"
#include "src/mwcore/mw_slot.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"

// The firmware version READ fwversion reports (a build setting).
#ifndef VIREO_SCRIPT_FW_VERSION
#define VIREO_SCRIPT_FW_VERSION "VIREO_A7_20261230"
#endif

namespace {

constexpr uint32_t kCat = 2;
constexpr int kClass = 4;  // the 100 ms timer class
constexpr int kTickMs = 100;
constexpr int kChargeTicks = 40;  // ticks that only count on DC power
constexpr int kChargeFinishTick = 21;
constexpr int kStartTicks = 21;
constexpr int kMaxLoops = 3;
constexpr int kLineSize = 128;
constexpr int kTextSize = 256;
constexpr int kLcdChars = 21;
constexpr int kBuildNumber = 833;
constexpr int kMenuEnterSwitch = 27;
constexpr uint32_t kKeyWord = 0xf0000000u;

// Only the first character changes at run time: set_drive_letter puts the current drive there, so
// both paths must stay writable and keep the letter in front.
char g_script_path[64] = "A:\\SCRIPT\\TestScript.txt";
char g_result_path[64] = "A:\\SCRIPT\\ScriptResult.csv";

// State of one run. StartScript resets the countdowns, rec_pending and the loop depth but not
// charge_ticks, so the delay on DC power is spent once and not repeated for a later run.
struct Player {
  FF_FILE* script;
  // Null during a WAIT or RECWAIT, and also when the file could not be opened.
  FF_FILE* result;
  int running;
  // Set by BUTTON rec; cleared when RECWAIT posts the record key again or a new run starts.
  int rec_pending;
  int32_t wait_ms;
  int32_t recwait_ms;
  int charge_ticks;
  int start_ticks;
  // Number of open loops. The innermost one sits at index depth - 1 of count and pos; entries from
  // depth upwards are stale.
  int depth;
  int32_t count[kMaxLoops];
  uint32_t pos[kMaxLoops];
  char result_path[64];
};
Player g;

// Paths are 8-bit texts widened by the text-file helpers: the calling task
// runs in UTF-16 code mode while it touches them.
struct WidePaths {
  // The mode found on entry, which the destructor puts back on every return path.
  int was;
  WidePaths() : was(fs_get_codemode()) { fs_set_codemode(1); }
  ~WidePaths() { fs_set_codemode(was); }
};

// A drive of 0 turns g_script_path into an empty string, which IsExistScriptFile tests for before
// it asks for the file.
void set_drive_letter() {
  const char d = static_cast<char>(app_get_cur_drive());
  g_script_path[0] = d;
  g_result_path[0] = d;
}

void close_files() {
  if (g.script) FILEclose(g.script);
  if (g.result) FILEclose(g.result);
  g.script = nullptr;
  g.result = nullptr;
}

// Queues the key for the main loop, which handles it later: code 0x11 is sent as 0xf0000011.
void post_key(uint32_t code) { app_msg_send(kKeyWord + code); }

// A decimal number of one or more digits, > 0.
bool positive_decimal(const char* s, int32_t* out) {
  if (!s || !*s) return false;
  int64_t v = 0;
  for (const char* p = s; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // The bound keeps a later conversion to milliseconds within int32_t: 2147483 passes and gives
    // 2147483000, while 2147484 is refused. Testing after each digit also keeps v from overflowing
    // on a long string.
    if (v > 0x7fffffff / 1000) return false;
  }
  // Refuses 0 and 000 alike; *out is written only on success.
  if (v == 0) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

void lcd_line(int n, const char* text) {
  char line[kLcdChars + 1];
  const size_t len = strlen(text);
  for (int i = 0; i < kLcdChars; ++i) line[i] = static_cast<size_t>(i) < len ? text[i] : ' ';
  line[kLcdChars] = 0;
  const uint32_t slot = static_cast<uint32_t>(n - 1);
  GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + slot, 0x31, 0x2e);
  GUI_Show_String(slot, 5, 50 + 20 * slot, line);
}

// ---- handlers: (parameter or NULL, result text, error text) -> code ----
typedef int (*Handler)(const char* p, char* result, char* error);

int DoButton(const char* p, char*, char* error) {
  app_dbg_printf(kCat, "****************Start**********************\n");
  app_dbg_printf(kCat, "DoButton function called!\n");
  if (!p) {
    snprintf(error, kTextSize, "ERROR: no string specified with BUTTON command\n");
    return SCRIPT_GO_ON;
  }
  // The row order matters: the index is added to SCRIPT_KEY_REC, and perform uses the sum to index
  // kKeys, which has the same order without rec. "up" is row 7, so it returns SCRIPT_KEY_REC + 7
  // and picks kKeys[6], key 0x0a. A new button needs rows at matching places in both tables.
  static const struct {
    const char* word;
    const char* log;
  } kButtons[] = {
      {"rec", "DoButton TSCIPT_DO_buttRec called!\n"},     {"shut1", "DoButton TSCIPT_DO_buttShut1 called!\n"},
      {"shut2", "DoButton TSCIPT_DO_buttShut2 called!\n"}, {"tel", "DoButton TSCIPT_DO_buttTel called!\n"},
      {"wide", "DoButton TSCIPT_DO_buttWide called!\n"},   {"recplay", "DoButton TSCIPT_DO_buttRecplay called!\n"},
      {"mode", "DoButton TSCIPT_DO_buttMode called!\n"},   {"up", "DoButton TSCIPT_DO_buttUp called!\n"},
      {"down", "DoButton TSCIPT_DO_buttDown called!\n"},   {"left", "DoButton TSCIPT_DO_buttLeft called!\n"},
      {"right", "DoButton TSCIPT_DO_buttRight called!\n"}, {"enter", "DoButton TSCIPT_DO_buttEnter called!\n"},
  };
  for (size_t i = 0; i < sizeof kButtons / sizeof kButtons[0]; ++i) {
    if (strcmp(p, kButtons[i].word) != 0) continue;
    app_dbg_printf(kCat, "%s", kButtons[i].log);
    return SCRIPT_KEY_REC + static_cast<int>(i);
  }
  app_dbg_printf(kCat, "DoButton unknown called!\n");
  snprintf(error, kTextSize, "ERROR: unknown BUTTON paramter=%s\n", p);
  return SCRIPT_GO_ON;
}

// Only chooses the code. The action follows in perform, after script_step has written the result
// row.
int DoFunction(const char* p, char*, char* error) {
  app_dbg_printf(kCat, "****************Start**********************\n");
  app_dbg_printf(kCat, "DoFunction function called!\n");
  if (!p) {
    snprintf(error, kTextSize, "ERROR: no string specified with Function command\n");
    return SCRIPT_GO_ON;
  }
  if (strcmp(p, "enablemiccali") == 0) {
    app_dbg_printf(kCat, "DoButton TSCIPT_DO_funcEnableMicCali called!\n");
    return SCRIPT_MIC_CALI_START;
  }
  if (strcmp(p, "disablemiccali") == 0) {
    app_dbg_printf(kCat, "DoButton TSCIPT_DO_funcDisableMicCali called!\n");
    return SCRIPT_MIC_CALI_END;
  }
  // Verification needs a calibration whose status is OK. Without it the line is passed over with
  // just a debug message; no error text reaches the result file.
  if (strcmp(p, "enablemicveri") == 0 || strcmp(p, "disablemicveri") == 0) {
    const bool enable = p[0] == 'e';
    const bool ok = mic_cali_is_ok() != 0;
    app_dbg_printf(kCat, "DoButton TSCIPT_DO_func%sMicVeri called!, MicCali is %s\n", enable ? "Enable" : "Disable",
                   ok ? "OK" : "NG");
    if (!ok) return SCRIPT_GO_ON;
    return enable ? SCRIPT_MIC_VERI_START : SCRIPT_MIC_VERI_END;
  }
  if (strcmp(p, "deletescript") == 0) {
    app_dbg_printf(kCat, "DoButton TSCIPT_DO_funcDeleteScript called!\n");
    return SCRIPT_DELETE;
  }
  app_dbg_printf(kCat, "DoFunction unknown called!\n");
  snprintf(error, kTextSize, "ERROR: unknown FUNCTION paramter=%s\n", p);
  return SCRIPT_GO_ON;
}

// The value READ reports into result; false (with the error) for an
// unknown or missing word.
bool read_value(const char* p, char* result, char* error) {
  if (!p) {
    snprintf(error, kTextSize, "ERROR: no string specified with READ command\n");
    return false;
  }
  if (strcmp(p, "fwversion") == 0) {
    snprintf(result, kTextSize, "%s.%d", VIREO_SCRIPT_FW_VERSION, kBuildNumber);
    return true;
  }
  if (strcmp(p, "battery") == 0) {
    snprintf(result, kTextSize, "Bat : %d", battery_level_get(0));
    return true;
  }
  // These words are accepted but have no value to report: result stays the empty string that
  // script_step prepared, and no error is set.
  static const char* const kSilent[] = {"luma", "exp", "gain", "rgain", "bgain"};
  for (const char* w : kSilent)
    if (strcmp(p, w) == 0) return true;
  snprintf(error, kTextSize, "ERROR: unknown READ paramter=%s\n", p);
  return false;
}

// The return value of read_value can be ignored here, since a failure is already described in
// error.
int DoRead(const char* p, char* result, char* error) {
  app_dbg_printf(kCat, "DoRead function called! - tok2=%s\n", p ? p : "");
  read_value(p, result, error);
  app_dbg_printf(kCat, "DoRead- result=%s, errorBuff = %s\n", result, error);
  return SCRIPT_GO_ON;
}

// Shared by WAIT and RECWAIT, with countdown pointing to the field to load. "2" stores 2000, which
// script_step uses up in 20 ticks. On a missing or bad value the countdown stays as it was and the
// script goes straight on.
int wait_for(const char* p, char* error, int32_t* countdown) {
  int32_t s = 0;
  if (!p) {
    snprintf(error, kTextSize, "ERROR: No delay value for WAIT");
    return SCRIPT_GO_ON;
  }
  if (!positive_decimal(p, &s)) {
    snprintf(error, kTextSize, "ERROR: Zero or bad delay value=%s for WAIT", p);
    return SCRIPT_GO_ON;
  }
  *countdown = s * 1000;
  return SCRIPT_PAUSE;
}

int DoWait(const char* p, char*, char* error) {
  app_dbg_printf(kCat, "****************Start**********************\n");
  app_dbg_printf(kCat, "DoWait function called!\n");
  return wait_for(p, error, &g.wait_ms);
}

int DoRecWait(const char* p, char*, char* error) {
  app_dbg_printf(kCat, "DoWait function called!\n");
  return wait_for(p, error, &g.recwait_ms);
}

int lcd(int n, const char* p, char* error) {
  app_dbg_printf(kCat, "DoLcd%d function called!\n", n);
  if (!p) {
    snprintf(error, kTextSize, "ERROR: no string specified with LCD command\n");
    return SCRIPT_GO_ON;
  }
  lcd_line(n, p);
  return SCRIPT_GO_ON;
}

int DoLcd1(const char* p, char*, char* e) { return lcd(1, p, e); }
int DoLcd2(const char* p, char*, char* e) { return lcd(2, p, e); }
int DoLcd3(const char* p, char*, char* e) { return lcd(3, p, e); }
int DoLcd4(const char* p, char*, char* e) { return lcd(4, p, e); }
int DoLcd5(const char* p, char*, char* e) { return lcd(5, p, e); }

// Shows on screen line n what READ would report, and leaves it in result for the CSV row as well.
// An unknown word leaves result empty, so the screen line is blanked.
int lcdread(int n, const char* p, char* result, char* error) {
  app_dbg_printf(kCat, "DoLcdRead%d function called!- tok2=%s\n", n, p ? p : "");
  if (!p) {
    snprintf(error, kTextSize, "ERROR: no string specified with LCDREAD command\n");
    return SCRIPT_GO_ON;
  }
  read_value(p, result, error);
  app_dbg_printf(kCat, "DoLcdRead%d ReadRegister- result=%s\n", n, result);
  lcd_line(n, result);
  app_dbg_printf(kCat, "Exit DoLcdRead%d\n", n);
  return SCRIPT_GO_ON;
}

int DoLcdRead1(const char* p, char* r, char* e) { return lcdread(1, p, r, e); }
int DoLcdRead2(const char* p, char* r, char* e) { return lcdread(2, p, r, e); }
int DoLcdRead3(const char* p, char* r, char* e) { return lcdread(3, p, r, e); }
int DoLcdRead4(const char* p, char* r, char* e) { return lcdread(4, p, r, e); }
int DoLcdRead5(const char* p, char* r, char* e) { return lcdread(5, p, r, e); }

// LOOP n pushes a count and a script position; LOOP END counts down and either jumps back or pops.
// After LOOP 3 the count goes 3, 2, 1, 0, which makes two jumps and then the pop, so the body runs
// three times. The count after each change goes into result.
int DoLoop(const char* p, char* result, char* error) {
  app_dbg_printf(kCat, "DoLoop function called!\n");
  if (!p) {
    snprintf(error, kTextSize, "ERROR: No NN or END value for number of loops");
    return SCRIPT_GO_ON;
  }
  if (strcmp(p, "end") == 0) {
    if (g.depth == 0) {
      snprintf(error, kTextSize, "ERROR: No LOOP NN command before LOOP END");
      return SCRIPT_GO_ON;
    }
    const int i = g.depth - 1;
    --g.count[i];
    snprintf(result, kTextSize, "%d", static_cast<int>(g.count[i]));
    if (g.count[i] <= 0)
      --g.depth;
    else
      FILEsetpos(g.script, &g.pos[i]);
    return SCRIPT_GO_ON;
  }
  int32_t n = 0;
  if (!positive_decimal(p, &n)) {
    snprintf(error, kTextSize, "ERROR: Bad NN value for number of loops");
    return SCRIPT_GO_ON;
  }
  // Must come before depth is used as an index below. A refused LOOP pushes nothing.
  if (g.depth >= kMaxLoops) {
    snprintf(error, kTextSize, "ERROR: Maximum number of LOOP constructs is %d", kMaxLoops);
    return SCRIPT_GO_ON;
  }
  snprintf(result, kTextSize, "%d", static_cast<int>(n));
  g.count[g.depth] = n;
  // The LOOP line itself has already been read, so a jump back resumes at the line after it and
  // does not push the loop again.
  FILEgetpos(g.script, &g.pos[g.depth]);
  ++g.depth;
  return SCRIPT_GO_ON;
}

// The run stops; both files are closed once the EXIT line's result is
// written (script_step).
int DoExit(const char*, char*, char*) {
  app_dbg_printf(kCat, "DoExit function called!\n");
  g.running = 0;
  return SCRIPT_EXIT;
}

// Takes two numbers split by a single non-digit character: "12/34" gives left 12 and right 34. A
// missing number counts as 0, because strtoul returns 0 for an empty string.
int DoMicGain(const char* p, char*, char* error) {
  app_dbg_printf(kCat, "****************Start**********************\n");
  app_dbg_printf(kCat, "DoMicGain function called!\n");
  if (!p) {
    snprintf(error, kTextSize, "ERROR: No delay value for DoMicGain");
    return SCRIPT_GO_ON;
  }
  char left[129] = {0}, right[129] = {0};
  size_t i = 0, n = 0;
  while (p[i] >= '0' && p[i] <= '9' && n < 128) left[n++] = p[i++];
  while (p[i] >= '0' && p[i] <= '9') ++i;
  if (p[i]) {
    ++i;
    n = 0;
    while (p[i] >= '0' && p[i] <= '9' && n < 128) right[n++] = p[i++];
  }
  app_dbg_printf(kCat, "sleftValue = %s, srightValue=%s\n", left, right);
  // The cast keeps only the low 16 bits, so 70000 becomes 4464.
  const uint16_t l = static_cast<uint16_t>(strtoul(left, nullptr, 10));
  const uint16_t r = static_cast<uint16_t>(strtoul(right, nullptr, 10));
  app_dbg_printf(kCat, "leftValue = %d, rightValue=%d\n", l, r);
  HXC_Audio_Cali_Manual(l, r);
  return SCRIPT_GO_ON;
}

// Words are compared exactly, so only lower case matches. A handler reports through result and
// error, and its return code decides whether script_step reads on.
const struct {
  const char* word;
  Handler handler;
} kCommands[] = {
    {"button", DoButton},     {"function", DoFunction}, {"read", DoRead},         {"wait", DoWait},
    {"recwait", DoRecWait},   {"lcd1", DoLcd1},         {"lcd2", DoLcd2},         {"lcd3", DoLcd3},
    {"lcd4", DoLcd4},         {"lcd5", DoLcd5},         {"lcdread1", DoLcdRead1}, {"lcdread2", DoLcdRead2},
    {"lcdread3", DoLcdRead3}, {"lcdread4", DoLcdRead4}, {"lcdread5", DoLcdRead5}, {"loop", DoLoop},
    {"exit", DoExit},         {"micgain", DoMicGain},
};

// Keys of codes 3 .. 13 and their log texts.
const struct {
  uint32_t key;
  const char* log;
} kKeys[] = {
    {0x12, "cmd IR_DATA_BUTTON_SHUT1 called!\n"},   {0x13, "cmd IR_DATA_BUTTON_SHUT2 called!\n"},
    {0x0f, "cmd TSCIPT_DO_buttTel called!\n"},      {0x10, "cmd IR_DATA_BUTTON_WIDE called!\n"},
    {0x1a, "cmd IR_DATA_BUTTON_RECPLAY called!\n"}, {0x14, "cmd IR_DATA_BUTTON_MODE called!\n"},
    {0x0a, "cmd IR_DATA_BUTTON_UP called!\n"},      {0x0b, "cmd IR_DATA_BUTTON_DOWN called!\n"},
    {0x0c, "cmd IR_DATA_BUTTON_LEFT called!\n"},    {0x0d, "cmd IR_DATA_BUTTON_RIGHT called!\n"},
    {0x0e, "cmd TSCIPT_DO_buttEnter called!\n"},
};
// Kept out of kKeys because perform treats it in a case of its own, which also sets rec_pending.
constexpr uint32_t kRecKey = 0x11;

// The handler is unregistered first so that no later tick reads the closed script, and the script
// is closed before its file is deleted.
void delete_script() {
  app_timer_unregister(kClass, script_timer_handler);
  if (g.script) FILEclose(g.script);
  g.script = nullptr;
  app_dbg_printf(kCat, "before delete %s\n", g_script_path);
  FILEdelete(g_script_path);
  app_dbg_printf(kCat, "after delete %s\n", g_script_path);
  g.running = 0;
  if (g.result) FILEclose(g.result);
  g.result = nullptr;
}

// Carries out the code that ended a step's line loop; SCRIPT_GO_ON does not get here. It runs
// under the WidePaths object of script_step, which delete_script needs for its path.
void perform(int code) {
  switch (code) {
    case SCRIPT_PAUSE:
      // Closing gets the rows written so far onto the drive before the wait. script_step reopens
      // the file in append mode afterwards, so they are kept.
      if (g.result) FILEclose(g.result);
      g.result = nullptr;
      app_dbg_printf(kCat, "cmd unknown called!\n");
      break;
    case SCRIPT_KEY_REC:
      app_dbg_printf(kCat, "cmd IR_DATA_BUTTON_RECORD called!\n");
      post_key(kRecKey);
      g.rec_pending = 1;
      break;
    case SCRIPT_NOTHING: app_dbg_printf(kCat, "cmd SIMstate_off called!\n"); break;
    case SCRIPT_MIC_CALI_START:
      app_dbg_printf(kCat, "cmd TSCIPT_DO_funcEnableMicCali called!\n");
      // The microphone cases post the record key without setting rec_pending, so a RECWAIT between
      // the start and end functions does not post it on their account.
      post_key(kRecKey);
      mic_cali_start();
      break;
    case SCRIPT_MIC_CALI_END:
      app_dbg_printf(kCat, "cmd TSCIPT_DO_funcDisableMicCali called!\n");
      post_key(kRecKey);
      HXC_Audio_Cali_BydBFS();
      break;
    case SCRIPT_MIC_VERI_START:
      app_dbg_printf(kCat, "cmd TSCIPT_DO_funcEnableMicVeri called!\n");
      post_key(kRecKey);
      mic_veri_start();
      break;
    case SCRIPT_MIC_VERI_END:
      app_dbg_printf(kCat, "cmd TSCIPT_DO_funcDisableMicVeri called!\n");
      post_key(kRecKey);
      HXC_Audio_Veri_BydBFS();
      break;
    case SCRIPT_DELETE:
      app_dbg_printf(kCat, "cmd TSCIPT_DO_funcDeleteScript called!\n");
      delete_script();
      break;
    case SCRIPT_EXIT:
      close_files();
      app_dbg_printf(kCat, "cmd unknown called!\n");
      break;
    default:
      // kKeys begins one code after SCRIPT_KEY_REC, hence the - 1; the range test keeps the index
      // inside the table.
      if (code >= SCRIPT_KEY_REC + 1 && code <= SCRIPT_KEY_ENTER) {
        app_dbg_printf(kCat, "%s", kKeys[code - SCRIPT_KEY_REC - 1].log);
        post_key(kKeys[code - SCRIPT_KEY_REC - 1].key);
      } else {
        app_dbg_printf(kCat, "cmd unknown called!\n");
      }
  }
}

}  // namespace

extern "C" {

void mic_cali_start(void) { HXC_Audio_Cali_Start(); }
void mic_veri_start(void) { HXC_Audio_Veri_Start(); }
// Only status 1 counts as OK; any other status gives 0.
int mic_cali_is_ok(void) { return HXC_Audio_Get_Cali_Status() == 1 ? 1 : 0; }
int battery_level_get(int) { return static_cast<int>(HXC_Get_Battery_ADC()); }

// Returns 1 only for a script with content, so an empty file counts as absent. It also updates the
// drive letter in both paths, which is why StartScript calls it before using them.
int IsExistScriptFile(void) {
  const char drive[2] = {static_cast<char>(app_get_cur_drive()), 0};
  app_dbg_printf(kCat, "IsExistScriptFile Driver is %s\n", drive);
  set_drive_letter();
  WidePaths wide;
  FF_STAT st{};
  const int rc = g_script_path[0] ? FILEfstat(g_script_path, &st) : -1;
  app_dbg_printf(kCat, "FILEfstat (%d, %d)!\n", rc, static_cast<int>(st.size));
  if (rc == 0 && st.size != 0) {
    app_dbg_printf(kCat, "%s exist\n", g_script_path);
    return 1;
  }
  app_dbg_printf(kCat, "%s doen't exist\n", g_script_path);
  return 0;
}

int script_is_running(void) { return g.running; }

void StartScript(void) {
  if (!IsExistScriptFile()) return;
  if (gsSysStatus.BootUsb != 0) return;
  GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + 0, 0x31, 0x2e);
  GUI_Show_String(0, 5, 30, "    Script Menu ");
  GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + 1, 0x31, 0x94);
  GUI_Show_String(1, 5, 90, "Enter: Run");
  GUI_Set_Color(GUI_TEXT_LINE_OBJ0 + 2, 0x31, 0x94);
  GUI_Show_String(2, 5, 130, "RecPlay: Ignore");
  // The switch is read once, right after this flush, so the key has to be held down already.
  // Otherwise StartScript returns without registering the step handler.
  GUI_Flush();
  // The menu's keys read 0 while pressed.
  if (HXC_GPIO_Get_Status(kMenuEnterSwitch) != 0) return;
  {
    WidePaths wide;
    app_dbg_printf(kCat, "before delete %s\n", g_result_path);
    // Done before the script is opened, so rows of an earlier run cannot be taken for this one
    // even if an open fails.
    FILEdelete(g_result_path);
    app_dbg_printf(kCat, "after delete %s\n", g_result_path);
    app_dbg_printf(kCat, "before open %s\n", g_script_path);
    g.script = FILEopen(g_script_path, "r");
    app_dbg_printf(kCat, "mInFileID = %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(g.script)));
    if (!g.script) {
      app_dbg_printf(kCat, "open input file fail\n");
    } else {
      app_dbg_printf(kCat, "before strcpy \n");
      // The run needs its own copy: a later IsExistScriptFile call may change the drive letter in
      // g_result_path, while script_step must append to the file opened here.
      strcpy(g.result_path, g_result_path);
      app_dbg_printf(kCat, "before open %s\n", g.result_path);
      g.result = FILEopen(g.result_path, "w");
      if (!g.result) app_dbg_printf(kCat, "open output file fail\n");
      // Without the result file the script still runs; only its lines are lost.
      app_dbg_printf(kCat, "before FILEprintf %s\n", "");
      if (g.result) FILEprintf(g.result, "%s,,,,,\n", "");
      g.depth = 0;
      g.wait_ms = 0;
      g.recwait_ms = 0;
      g.rec_pending = 0;
      // Set last, when files and countdowns are ready, because the timer handler steps the script
      // only while this is nonzero.
      g.running = 1;
      app_dbg_printf(kCat, "exit StartScript\n");
    }
  }
  dly_tsk(200);
  for (uint32_t n = 0; n < 3; ++n) GUI_Hide_String(n);
  // Also reached after a failed open; the handler then finds running at 0 and does nothing.
  app_timer_register(kClass, script_timer_handler);
}

void script_start_countdown(int event) {
  if (event == 2) {
    g.start_ticks = 0;
    return;
  }
  if (++g.start_ticks < kStartTicks) return;
  app_timer_unregister(kClass, script_start_countdown);
  StartScript();
}

void script_timer_handler(int event) {
  if (event == 2) return;
  if (g.running) script_step();
}

void script_arm_start(void) { app_timer_register(kClass, script_start_countdown); }

// One tick of a run. The charge delay, WAIT and RECWAIT are served first, in that order, and each
// takes up the whole tick; lines are read only when none is pending.
void script_step(void) {
  // With power source 1 the first 40 ticks, about 4 s, run no script line, and the 21st reports
  // the end of charging. On other sources the count stands still.
  if (gsSysStatus.power_src == 1 && g.charge_ticks < kChargeTicks) {
    if (++g.charge_ticks == kChargeFinishTick) App_Charge_Charging_Finish();
    return;
  }
  if (g.wait_ms >= kTickMs) {
    g.wait_ms -= kTickMs;
    return;
  }
  if (g.recwait_ms >= kTickMs) {
    g.recwait_ms -= kTickMs;
    // Posts the second record key with one second left: BUTTON rec followed by RECWAIT 10 sends it
    // after 90 ticks, or 9 s. Clearing rec_pending keeps the remaining ticks from sending it
    // again.
    if (g.rec_pending && g.recwait_ms <= 1000) {
      post_key(kRecKey);
      g.rec_pending = 0;
    }
    return;
  }
  WidePaths wide;
  // If this open fails, the rows are dropped but the lines still run, and the next step that gets
  // here tries again.
  if (!g.result) g.result = FILEopen(g.result_path, "a");
  // Lines that return SCRIPT_GO_ON share one tick, so LCD, READ and LOOP lines add no delay. Any
  // other code leaves the loop, so perform runs at most once per tick.
  for (;;) {
    char line[kLineSize], tokens[kLineSize];
    char *cmd = nullptr, *param = nullptr, *comment = nullptr;
    // The end of the script and a read error both end the run here, so a script needs no EXIT
    // line.
    if (ParseNextLine(g.script, line, tokens, kLineSize, &cmd, &param, &comment) != 0) {
      g.running = 0;
      close_files();
      app_dbg_printf(kCat, "ParseNextLine is Err or Eof\n");
      app_dbg_printf(kCat, "cmd unknown called!\n");
      break;
    }
    TM t{};
    sys_get_time(&t);
    char result[kTextSize] = {0}, error[kTextSize] = {0};
    int code = SCRIPT_GO_ON;
    // A line without a command still gets a result row, with its command field empty.
    if (cmd) {
      bool found = false;
      for (const auto& c : kCommands) {
        if (strcmp(cmd, c.word) != 0) continue;
        code = c.handler(param, result, error);
        found = true;
        break;
      }
      if (!found) snprintf(error, sizeof error, "ERROR: CMD=%s is UNKNOWN", cmd);
    }
    app_dbg_printf(kCat, "doCmd is %d\n", code);
    if (g.result) {
      // tm_mon counts from 0, so 1 is added for the printed month.
      FILEprintf(g.result, "Time,(%2d-%02d-%2d)  %2d - %2d - %2d,%6s,%10s,%2s,%s\n", static_cast<int>(t.tm_year),
                 static_cast<int>(t.tm_mon) + 1, static_cast<int>(t.tm_mday), static_cast<int>(t.tm_hour),
                 static_cast<int>(t.tm_min), static_cast<int>(t.tm_sec), cmd ? cmd : "", param ? param : "", result,
                 comment ? comment : "");
      if (error[0]) FILEprintf(g.result, "%s\n", error);
    }
    // The row has to be written before perform is called, because the pause, exit and delete codes
    // close the result file.
    if (code == SCRIPT_GO_ON) continue;
    perform(code);
    break;
  }
  app_dbg_printf(kCat, "---------------Final---------------------\n");
}

}  // extern "C"
