// The calibration commands and the calibration script (see calib_cli.h).
#include "src/app/calib/calib_cli.h"

#include <stdio.h>
#include <string.h>

#include "src/app/framework/app_timer.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/fio/fs/fs_glue.h"
#include "src/img/params/calib_site.h"
#include "src/mwcore/mw_slot.h"

namespace {

enum { kPathUnits = 80 };

// Splits the line in place at runs of spaces: the word count (at most
// CALIB_CLI_WORDS; words beyond are left joined to the last).
int split_words(char* line, char** argv) {
  int argc = 0;
  char* p = line;
  while (*p != '\0') {
    while (*p == ' ') *p++ = '\0';
    if (*p == '\0') break;
    if (argc == CALIB_CLI_WORDS) break;
    argv[argc++] = p;
    while (*p != '\0' && *p != ' ') ++p;
  }
  return argc;
}

// The site id word: decimal digits only, 0..31; -1 otherwise.
int site_id_of(const char* word) {
  if (word == nullptr || *word == '\0') return -1;
  int v = 0;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
    if (v >= CAL_SITE_SLOTS) return -1;
  }
  return v;
}

int print_status(int id, char* text) {
  const CAL_STATUS* s = calib_get_status(static_cast<uint32_t>(id));
  const CAL_SITE* site = calib_get_site(static_cast<uint32_t>(id));
  const unsigned status = calib_status_word(s, 4), version = calib_status_word(s, 0);
  printk("cal_id #%d", id);
  printk("\tstatus = 0x%04X, version=0x%04X", status, version);
  printk("\tsub site status:");
  int sub[CAL_STATUS_OPERATIONS];
  for (int i = 0; i < CAL_STATUS_OPERATIONS; ++i) {
    const unsigned op = calib_status_word(s, 8 + 4 * static_cast<uint32_t>(i));
    printk("\t\toperation #%d = 0x%04X", i, op);
    sub[i] = op != 0 ? 1 : 0;
  }
  char reserved[89];
  memcpy(reserved, s->bytes + 40, 88);
  reserved[88] = '\0';
  printk("\treserved: %s", reserved);
  snprintf(text, CALIB_CLI_TEXT, "site%d %s status:%s ver:0x%08X, sub-stat:%d,%d,%d,%d,%d,%d,%d,%d", id, site->name,
           status == CAL_STATUS_OK ? "OK" : "NG", version, sub[0], sub[1], sub[2], sub[3], sub[4], sub[5], sub[6],
           sub[7]);
  return 0;
}

// The five manager commands: their result, or 1 when word 0 is none of them.
int manager_command(int argc, char** argv, char* text) {
  static const char* const kNames[] = {"_calib_reset", "_calib_init", "_calib_save", "_calib_load", "_print_status"};
  int which = -1;
  for (int i = 0; i < 5; ++i)
    if (strcmp(argv[0], kNames[i]) == 0) which = i;
  if (which < 0) return 1;
  const int id = site_id_of(argc > 1 ? argv[1] : nullptr);
  if (id < 0) {
    snprintf(text, CALIB_CLI_TEXT, "Bad calib id %s", argc > 1 ? argv[1] : "(none)");
    return -1;
  }
  const uint32_t u = static_cast<uint32_t>(id);
  switch (which) {
    case 0: snprintf(text, CALIB_CLI_TEXT, "Reset calib %d NAND data", id); return calib_reset_site(u);
    case 1: snprintf(text, CALIB_CLI_TEXT, "Re-init calib %d", id); return calib_load_site(u);
    case 2: snprintf(text, CALIB_CLI_TEXT, "Save calib %d to NAND", id); return calib_save_site(u);
    case 3: snprintf(text, CALIB_CLI_TEXT, "Load calib %d from NAND", id); return calib_read_site(u);
    default: return print_status(id, text);
  }
}

// The site whose name is word 0 and that has a calibrate hook: its result,
// or 1 when there is none. The hook works on a copy of the site's status
// record; only a calibration that did not fail puts the copy back and saves
// the STATUS site, so a failed run leaves the record of the last good one
// (in RAM and in the store).
int site_command(int argc, char** argv, char* text) {
  for (uint32_t id = 0; id < CAL_SITE_SLOTS; ++id) {
    CAL_SITE* site = calib_get_site(id);
    if (site->calibrate == nullptr || strncmp(site->name, argv[0], sizeof site->name) != 0) continue;
    CAL_STATUS copy = *calib_get_status(id);
    const int r = site->calibrate(argc, argv, text, &copy, site);
    if (r >= 0) {
      *calib_get_status(id) = copy;
      calib_save_status_site();
    }
    return r;
  }
  return 1;
}

// One byte of the script: 1, or 0 at its end.
struct script_reader {
  FF_FILE* f;
  int back;  // a byte given back, -1 none
  int get() {
    if (back >= 0) {
      const int c = back;
      back = -1;
      return c;
    }
    uint8_t c = 0;
    return ff_fread(&c, 1, 1, f) == 1 ? c : -1;
  }
};

// Reads the next line (its line end and the line ends behind it consumed):
// false at the end of the file while the line was being read.
bool next_line(script_reader* r, char* line) {
  int n = 0;
  for (;;) {
    const int c = r->get();
    if (c < 0) return false;
    if (c == '\n' || c == '\r') break;
    // A line longer than the buffer keeps its first characters.
    if (n < CALIB_CLI_LINE) line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  for (;;) {
    const int c = r->get();
    if (c < 0) break;
    if (c != '\n' && c != '\r') {
      r->back = c;
      break;
    }
  }
  return true;
}

// Runs the script of in into out: the last executed command's result, -1
// when no line was executed.
int run_script(FF_FILE* in, FF_FILE* out, bool log_result) {
  script_reader r{in, -1};
  char line[CALIB_CLI_LINE + 1];
  int result = -1;
  while (next_line(&r, line)) {
    char text[CALIB_CLI_TEXT] = "";
    int handled = 0;
    result = calib_mgr_cli(line, text, &handled);
    if (log_result) printk("%d = calib_cli()", result);
    if (handled != 0) {
      (void)ff_fwrite(text, 1, static_cast<uint32_t>(strlen(text)), out);
      (void)ff_fwrite("\n", 1, 1, out);
    }
    if (result == -1) break;
  }
  return result;
}

void to_wide(const char* s, char16_t* w, unsigned units) {
  unsigned i = 0;
  for (; s[i] != '\0' && i + 1 < units; ++i) w[i] = static_cast<unsigned char>(s[i]);
  w[i] = 0;
}

// Opens both files with UTF-16 paths and runs the script; -1 when a file
// cannot be opened (open_error: the script's path logged).
int run_files(const char* in_path, const char* out_path, bool log_result, bool open_error, int* result) {
  char16_t win[kPathUnits], wout[kPathUnits];
  to_wide(in_path, win, kPathUnits);
  to_wide(out_path, wout, kPathUnits);
  const int mode = fs_get_codemode();
  fs_set_codemode(1);
  FF_FILE* in = ff_fopen(win, "r");
  FF_FILE* out = in != nullptr ? ff_fopen(wout, "w") : nullptr;
  int r = -1;
  if (in == nullptr && open_error) printk("File: %s open error.", in_path);
  if (in != nullptr && out != nullptr) {
    *result = run_script(in, out, log_result);
    r = 0;
  }
  if (out != nullptr) ff_fclose(out);
  if (in != nullptr) ff_fclose(in);
  fs_set_codemode(mode);
  return r;
}

int g_countdown = CALIB_CLI_COUNTDOWN;

// The folder of the calibration script ("" for the calling task's current
// drive).
char g_script_dir[CALIB_MGR_PATH] = "";

// A file of the script's folder by name: false when the path does not fit.
bool script_file(const char* name, char* out, unsigned size) {
  int n = 0;
  if (g_script_dir[0] != '\0') {
    n = snprintf(out, size, "%s\\%s", g_script_dir, name);
  } else {
    int letter = app_get_cur_drive();
    if (letter <= 0) letter = 'A' + ff_get_current_drive();
    n = snprintf(out, size, "%c:\\%s", static_cast<char>(letter), name);
  }
  return n > 0 && static_cast<unsigned>(n) < size;
}

void countdown_tick(int event) { (void)calib_sd_if_timer_handler(event); }

}  // namespace

extern "C" {

int calib_mgr_cli(char* line, char* text, int* handled) {
  text[0] = '\0';
  *handled = 0;
  char* argv[CALIB_CLI_WORDS];
  const int argc = split_words(line, argv);
  if (argc == 0) return -1;
  int r = manager_command(argc, argv, text);
  if (r == 1) r = site_command(argc, argv, text);
  if (r == 1) return 0;
  printk("[CALMGR CLI]%s %s", r == 0 ? "[OK]" : "[NG]", text);
  *handled = 1;
  return r;
}

int calib_cli(void) {
  char in[kPathUnits], out[kPathUnits];
  if (!script_file("cal.txt", in, sizeof in) || !script_file("cal_out.txt", out, sizeof out)) return -1;
  int result = -1;
  if (run_files(in, out, true, false, &result) != 0) return -1;
  return result;
}

int calib_mgr_exec(char* line, char* text, int* has_output) { return calib_mgr_cli(line, text, has_output); }

int calib_mgr_set_path(const char* path) {
  if (path == nullptr) path = "";
  size_t n = strlen(path);
  while (n > 0 && path[n - 1] == '\\') --n;
  // The folder and the longest file name behind it must fit a path.
  if (n >= sizeof g_script_dir || n + sizeof "\\cal_out.txt" > kPathUnits) return -1;
  memcpy(g_script_dir, path, n);
  g_script_dir[n] = '\0';
  return 0;
}

int calib_mgr_write_result(const char* text, uint8_t mark) {
  char path[kPathUnits];
  if (text == nullptr || !script_file("cal_out.txt", path, sizeof path)) return -1;
  char16_t wide[kPathUnits];
  to_wide(path, wide, kPathUnits);
  const int mode = fs_get_codemode();
  fs_set_codemode(1);
  FF_FILE* f = ff_fopen(wide, "a");
  fs_set_codemode(mode);
  if (f == nullptr) return -1;
  const uint32_t len = static_cast<uint32_t>(strlen(text));
  const bool ok = ff_fwrite(&mark, 1, 1, f) == 1 && ff_fwrite(text, 1, len, f) == len && ff_fwrite("\n", 1, 1, f) == 1;
  ff_fclose(f);
  return ok ? 0 : -1;
}

int calib_cli_file(const char* path) {
  char out[kPathUnits];
  if (path == nullptr || strlen(path) + 5 > sizeof out - 1) return -1;
  snprintf(out, sizeof out, "%s.log", path);
  int result = -1;
  return run_files(path, out, false, true, &result);
}

int calib_sd_if_timer_handler(int event) {
  if (event == 2) return 0;
  --g_countdown;
  char text[40];
  snprintf(text, sizeof text, "calibration go after %d sec", g_countdown);
  printk("calib_sd_if_timer_handler: %d", g_countdown);
  if (g_countdown > 0) return 0;
  printk("Calibration is beginning......");
  calib_cli();
  g_countdown = CALIB_CLI_COUNTDOWN;
  app_timer_unregister(CALIB_CLI_TIMER_CLASS, countdown_tick);
  return 0;
}

int calib_sd_if_start(void) { return app_timer_register(CALIB_CLI_TIMER_CLASS, countdown_tick); }

void calib_cli_reset(void) {
  g_countdown = CALIB_CLI_COUNTDOWN;
  g_script_dir[0] = '\0';
}

}  // extern "C"
