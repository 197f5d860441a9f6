// The calibration test command "t cal" (see calib_test_cmd.h).
#include "src/app/calib/calib_test_cmd.h"

#include <stdlib.h>
#include <string.h>

#include "src/app/calib/calib_capture.h"
#include "src/app/calib/calib_cli.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/devices/sensor.h"
#include "src/fio/fs/ff.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/ia2_services.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/calib_site.h"
#include "src/img/params/calib_vignette.h"
#include "src/img/params/fpn_buf.h"
#include "src/img/params/fpn_cal.h"
#include "src/img/params/imgtune_cmd.h"
#include "src/img/params/vignette_info.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"

namespace {

using Handler = int (*)(tsrsh_env* env, int argc, char** argv);

// Declared ahead because kOptions below names the handlers before their definitions.
int aaa_option(tsrsh_env* env, int argc, char** argv);
int ae_option(tsrsh_env* env, int argc, char** argv);
int me_option(tsrsh_env* env, int argc, char** argv);
int blc_option(tsrsh_env* env, int argc, char** argv);
int raw_option(tsrsh_env* env, int argc, char** argv);
int rawext_option(tsrsh_env* env, int argc, char** argv);
int rawenc_option(tsrsh_env* env, int argc, char** argv);
int imgtune_option(tsrsh_env* env, int argc, char** argv);
int mgr_option(tsrsh_env* env, int argc, char** argv);
int fpn_option(tsrsh_env* env, int argc, char** argv);
int vnc_option(tsrsh_env* env, int argc, char** argv);

struct Option {
  const char* name;
  Handler handler;
};
// The null handler ends the search in calib_test_cmd, so new options go before it. Names are
// compared whole, so "-raw" doesn't catch "-rawext" and the order of the others is free.
constexpr Option kOptions[] = {
    {"-3a", aaa_option},  {"-ae", ae_option},         {"-me", me_option},         {"-blc", blc_option},
    {"-raw", raw_option}, {"-rawext", rawext_option}, {"-rawenc", rawenc_option}, {"-imgtune", imgtune_option},
    {"-mgr", mgr_option}, {"-fpn", fpn_option},       {"-vnc", vnc_option},       {"", nullptr},
};

// Buffers for a converted path need one unit more than this for the terminator, as in open_file.
constexpr uint32_t kPathChars = 127;  // characters of a file name typed
constexpr uint32_t kMgrLine = 256;    // the manager's command line with its NUL
constexpr int kMgrWords = 14;
constexpr uint32_t kRawCaptureType = CALIB_DUMP_RAW | CALIB_DUMP_YUV | CALIB_DUMP_FILE;
constexpr uint32_t kBlcCaptureType = CALIB_DUMP_RAW | CALIB_DUMP_FILE;
constexpr uint32_t kRawencFlags = CALIB_DUMP_YUV | CALIB_DUMP_FILE;

// Text that isn't a number reads as 0 and raises no error, so a mistyped word acts like a typed 0.
// Only decimal is understood: "0x10" is 0.
int32_t num(const char* s) { return static_cast<int32_t>(atol(s)); }
// A negative number wraps to a large one: "-1" becomes 4294967295, which range checks such as
// method > 3 then refuse.
uint32_t unum(const char* s) { return static_cast<uint32_t>(atol(s)); }
bool is(const char* a, const char* b) { return strcmp(a, b) == 0; }

// ---- 3A, AE and manual exposure ----

int aaa_usage(tsrsh_env* env, const char* cmd) {
  shell_printf(env,
               "Usage: t %s -3a  [on|off]:\tturn on/off 3A\n"
               "       t %s -3a  info:\tshow the state of 3A\n"
               "       t %s -3a  [ae] [awb] [af] [adj]:\tturn on/off each of them (1 on, 0 off)\n",
               cmd, cmd, cmd);
  return -1;
}

// argv[0] is the command word and argv[1] the option, so parameters start at argv[2]. One
// parameter makes argc 3 and the four separate switches make it 6. The other handlers count the
// same way.
int aaa_option(tsrsh_env* env, int argc, char** argv) {
  if (argc < 3) return aaa_usage(env, argv[0]);
  img_aaa_ctrl c{};
  // The present state is read first, so "info" can print it and a change is written over a filled
  // structure rather than a zeroed one.
  QMV_img_algo_cmd(MW_IA_GET_AAA_CTRL, mw_arg_of(&c), 0);
  if (argc == 3 && is(argv[2], "info")) {
    printk("ae :%s", c.ae != 0 ? "on" : "off");
    printk("awb:%s", c.awb != 0 ? "on" : "off");
    printk("af :%s", c.af != 0 ? "on" : "off");
    printk("adj:%s", c.adj != 0 ? "on" : "off");
    return 0;
  }
  if (argc == 3 && (is(argv[2], "on") || is(argv[2], "off"))) {
    const uint8_t v = is(argv[2], "on") ? 1 : 0;
    c.ae = c.awb = c.af = c.adj = v;
  } else if (argc == 6) {
    // The cast keeps the low byte only, so 256 would switch the control off just as 0 does.
    c.ae = static_cast<uint8_t>(num(argv[2]));
    c.awb = static_cast<uint8_t>(num(argv[3]));
    c.af = static_cast<uint8_t>(num(argv[4]));
    c.adj = static_cast<uint8_t>(num(argv[5]));
  } else {
    return aaa_usage(env, argv[0]);
  }
  QMV_img_algo_cmd(MW_IA_SET_AAA_CTRL, mw_arg_of(&c), 0);
  return 0;
}

void log_ae(const char* which, const ae_info& ae) {
  printk("%s ae_info: ev:%4d sht:%4d agc:%4d iris:%4d dgain:%4d flash:%d", which, ae.ev_index, ae.shutter_index,
         ae.agc_index, ae.iris_index, ae.dgain, ae.flash);
}

int ae_option(tsrsh_env* env, int argc, char** argv) {
  if (argc != 3 || !is(argv[2], "info")) {
    shell_printf(env, "t cal -ae [info] : Display AE info\n");
    return -1;
  }
  ae_info video{}, still{};
  // The selector is 0 for the video exposure and 1 for the still one. Both are only read here.
  QMV_img_algo_cmd(MW_IA_GET_AE_INFO2, 0, mw_arg_of(&video));
  QMV_img_algo_cmd(MW_IA_GET_AE_INFO2, 1, mw_arg_of(&still));
  log_ae("video", video);
  log_ae("still", still);
  return 0;
}

// Still settings are stored as the predicted exposure, while video settings are turned into an
// exposure request and applied. The words come as agc, then shutter, which is the reverse of "-fpn
// ae".
int me_option(tsrsh_env* env, int argc, char** argv) {
  if (argc != 7) {
    shell_printf(env,
                 "t cal -me [mode][agc][shutter][iris][dgain] : Set specified parameter\n"
                 "\tmode = [0|1], 0:VIDEO, 1:STILL\n");
    return -1;
  }
  ae_info rec{};
  const int32_t mode = num(argv[2]);
  rec.agc_index = static_cast<int16_t>(num(argv[3]));
  rec.shutter_index = static_cast<int16_t>(num(argv[4]));
  rec.iris_index = static_cast<int16_t>(num(argv[5]));
  rec.dgain = static_cast<int16_t>(num(argv[6]));
  rec.flash = 0;
  rec.kind = static_cast<uint16_t>(mode);
  // Any mode other than 0 takes the still path, and its number is passed on in kind.
  if (mode != 0) {
    QMV_img_algo_cmd(MW_IA_SET_PREDICTED_AE, 0, mw_arg_of(&rec));
    return 0;
  }
  ia2_exp_req req{};
  // The request is built from the record by this helper, so every field of rec that matters must
  // be filled before the call.
  ia2_exp_make_manual(&rec, &req);
  QMV_img_algo_cmd(MW_IA_EXPOSURE_REQUEST, IA2_EXP_APPLY, mw_arg_of(&req));
  return 0;
}

// ---- captures ----

int blc_usage(tsrsh_env* env) {
  shell_printf(env,
               "t cal -blc [mode] [config] [p1] [p2] : black level of a raw capture\n"
               "\tmode = [0..3], 0:VIDEO, 1:FAST STILL 2:LOW-ISO STILL 3:HIGH-ISO STILL\n"
               "\tconfig = none: the whole frame\n"
               "\t         1: the centre, p1 = frame_percent [0..100] (100 when none)\n"
               "\t         2: tiles, p1 = tile width, p2 = tile height (even)\n"
               "\t         3: tiles, p1 = tile rows, p2 = tile columns\n");
  return -1;
}

// Takes one raw capture, writes it to a file, then averages it. The picture has to stay held until
// calib_blc_average has read it.
int blc_option(tsrsh_env* env, int argc, char** argv) {
  if (argc < 3 || argc > 6) return blc_usage(env);
  const int32_t mode = num(argv[2]);
  const uint32_t config = unum(argv[3]), p1 = unum(argv[4]), p2 = unum(argv[5]);
  // p1 is a percentage only for config 1. "-blc 0 1 50" gives 50, while for config 2 p1 is a tile
  // width and the percentage stays 100.
  const uint32_t frame_percent = config == 1 && argc > 4 ? p1 : 100;
  calib_set_capture_mode(mode);
  if (calib_preview_to_capture(kBlcCaptureType, nullptr) == -1) return blc_usage(env);
  // Stays -1 when the capture yields no raw picture, which ends in the usage text below.
  int r = -1;
  calib_pic_info pic{};
  if (calib_get_raw_picture(&pic) == 0) {
    calib_dump_raw_picture(&pic);
    r = calib_blc_average(mode, &pic, config, p1, p2, frame_percent);
  }
  // The capture is ended before the result is examined, so the error returns of the switch leave
  // nothing held.
  calib_capture_raw();
  switch (r) {
    case -1: return blc_usage(env);
    case -2: shell_printf(env, "BLC: parameter [frame_percent] error, should be none or [0..100]\n"); return -1;
    case -3: shell_printf(env, "BLC: parameter [config] error, should be none or [1..3]\n"); return -1;
    case -4: shell_printf(env, "BLC: parameter error, tile width and height should be even\n"); return -1;
    default: return r;
  }
}

// The capture's YUV picture, when it has one, into its files, with the
// summary of the capture and its exposure.
void dump_yuv_capture() {
  calib_pic_info pic{};
  if (calib_get_yuv_picture(&pic) != 0) return;
  calib_dump_yuv_picture(&pic);
  // The two outputs are selected before calib_dump_info, which takes no arguments and so depends
  // on this setting.
  calib_set_dump_output(CALIB_OUT_CAPTURE, 1);
  calib_set_dump_output(CALIB_OUT_EXPOSURE, 1);
  calib_dump_info();
}

// Each frame is a full cycle of its own: set the mode, capture, dump, release. A frame count of 0
// or less captures nothing and still returns 0.
int raw_option(tsrsh_env* env, int argc, char** argv) {
  if (argc < 4) {
    shell_printf(env,
                 "t cal -raw [mode][frame]: raw caputre\n"
                 "\tmode = [0..3], 0:VIDEO, 1:FAST STILL 2:LOW-ISO STILL 3:HIGH-ISO STILL\n"
                 "\tframe = number of frame to capture\n");
    return -1;
  }
  const int32_t mode = num(argv[2]), frames = num(argv[3]);
  // An undocumented fourth parameter replaces the default mask of raw, YUV and file output. It is
  // read as a decimal number.
  const uint32_t type = argc > 4 ? unum(argv[4]) : kRawCaptureType;
  for (int32_t i = 0; i < frames; ++i) {
    calib_set_capture_mode(mode);
    // One failed capture ends the series. Frames already written stay, and the command still
    // returns 0.
    if (calib_preview_to_capture(type, nullptr) == -1) break;
    calib_pic_info pic{};
    if (calib_get_raw_picture(&pic) == 0) {
      calib_dump_raw_picture(&pic);
      // Set to 0 after the raw dump. dump_yuv_capture sets it back to 1 when the frame also has a
      // YUV picture.
      calib_set_dump_output(CALIB_OUT_CAPTURE, 0);
    }
    dump_yuv_capture();
    calib_capture_raw();
  }
  return 0;
}

// Works like raw_option, but passes a main window size to the capture, asks for raw data only and
// has no YUV step.
int rawext_option(tsrsh_env* env, int argc, char** argv) {
  if (argc != 6) {
    shell_printf(env,
                 "t cal -rawext [mode][frame][mainwin_w][mainwin_h]: raw caputre\n"
                 "\tmode = [0..3], 0:VIDEO, 1:FAST STILL 2:LOW-ISO STILL 3:HIGH-ISO STILL\n"
                 "\tframe = number of frame to capture\n"
                 "\tmainwin_w, mainwin_h = the main window's width and height\n");
    return -1;
  }
  const int32_t mode = num(argv[2]), frames = num(argv[3]);
  const calib_cap_size size{num(argv[4]), num(argv[5])};
  for (int32_t i = 0; i < frames; ++i) {
    calib_set_capture_mode(mode);
    if (calib_preview_to_capture(CALIB_DUMP_RAW, &size) == -1) break;
    calib_pic_info pic{};
    if (calib_get_raw_picture(&pic) == 0) calib_dump_raw_picture(&pic);
    calib_capture_raw();
  }
  return 0;
}

int rawenc_option(tsrsh_env* env, int argc, char** argv) {
  if (argc != 3) {
    shell_printf(env,
                 "t cal -rawenc [filepath] : raw encode flow\n"
                 "\tfilepath = file path for configuration file\n");
    return -1;
  }
  // When the encode fails there is no capture to dump or release, so this leaves before both
  // steps.
  if (calib_raw_encode(kRawencFlags, argv[2]) == -1) return 0;
  dump_yuv_capture();
  calib_capture_raw();
  return 0;
}

// The words are passed on unshifted, so the tool finds its own option name at argv[1] as the
// handlers here do.
int imgtune_option(tsrsh_env* env, int argc, char** argv) { return imgtune_cal_option(env, argc, argv); }

// ---- the calibration manager ----

int mgr_usage(tsrsh_env* env) {
  shell_printf(env,
               "t cal -mgr cmd [cali_cmd]: calibration cmd i/f (arg num<15)\n"
               "t cal -mgr path : specify calibation script path\n");
  return -1;
}

// "cmd" joins the remaining words into one line, runs it through the manager and records the
// outcome. "path" only sets where the script is found.
int mgr_option(tsrsh_env* env, int argc, char** argv) {
  if (argc >= 4 && is(argv[2], "cmd")) {
    // The words, each followed by a blank; a line longer than the
    // manager's buffer, or more words than it takes, is refused whole.
    if (argc - 3 > kMgrWords) return mgr_usage(env);
    char line[kMgrLine];
    uint32_t n = 0;
    for (int i = 3; i < argc; ++i) {
      const uint32_t len = static_cast<uint32_t>(strlen(argv[i]));
      // The 1 is for the blank, and >= keeps one more byte for the terminator. With 256 bytes, n
      // can reach 255 at most, so line[n] below stays inside.
      if (n + len + 1 >= sizeof line) return mgr_usage(env);
      memcpy(line + n, argv[i], len);
      n += len;
      line[n++] = ' ';
    }
    // The blank after the last word stays: ISO, 100 and 280 become "ISO 100 280 " and then the
    // terminator.
    line[n] = '\0';
    char text[CALIB_CLI_TEXT] = "";
    int has_output = 0;
    const int r = calib_mgr_exec(line, text, &has_output);
    // A command without output writes no result mark and logs nothing, even if r isn't 0.
    if (has_output != 0) {
      calib_mgr_write_result(text, r == 0 ? CALIB_MGR_MARK_OK : CALIB_MGR_MARK_NG);
      printk("Calibration manager ret=%d", r);
      printk("Output string: %s", text);
    }
    // The manager's own result isn't returned. It shows only in the mark and the log line above.
    return 0;
  }
  if ((argc == 3 || argc == 4) && is(argv[2], "path")) {
    if (calib_mgr_set_path(argv[3]) != 0) return mgr_usage(env);
    return 0;
  }
  return mgr_usage(env);
}

// ---- FPN ----

int fpn_usage(tsrsh_env* env) {
  shell_printf(env,
               "t cal -fpn init : re-init FPN to normal condition\n"
               "t cal -fpn reload : reload the FPN calibration site\n"
               "t cal -fpn info : print FPN information\n"
               "t cal -fpn debug [0/1] : FPN debug messages off/on\n"
               "t cal -fpn rd [buf_idx] [file_name] : read a file into an FPN buffer\n"
               "t cal -fpn save [buf_idx] [file_name] : save an FPN buffer to a file\n"
               "t cal -fpn rdbmp [buf_idx] [file_name] : read a BMP file into an FPN buffer\n"
               "t cal -fpn savebmp [buf_idx] [file_name] : save an FPN buffer as a BMP file\n"
               "t cal -fpn set [buf_idx] [byte_value] : fill an FPN buffer with a byte\n"
               "t cal -fpn sensor_cal [mode] : set the sensor to a calibration mode (-1 back)\n"
               "t cal -fpn ae [ev] [sht] [agc] [iris] [dgain] [iso] [flash] [mode] : set the still exposure\n"
               "t cal -fpn predict [buf_idx] : predict the packed size of an FPN buffer\n"
               "t cal -fpn dump [buf_idx] [method] [filename] : dump the bad pixels of an FPN buffer\n"
               "\tmethod = 0: terminal, 1: coordinates file, 2: bit file, 3: bmp file\n"
               "t cal -fpn rotation : turn the active FPN map by 180 degrees\n");
  return -1;
}

// A file name typed, as the file API's UTF-16 path: false when too long.
bool wide_path(const char* name, char16_t* out) {
  if (name[0] == '\0' || strlen(name) > kPathChars) return false;
  str_to_wstr(name, out);
  return true;
}

// Null stands for an unusable name as well as a failed open. The caller closes the file.
FF_FILE* open_file(const char* name, const char* mode) {
  char16_t path[kPathChars + 1];
  if (!wide_path(name, path)) return nullptr;
  // The code mode is shared file system state. It is switched for this open only and put back
  // before the result is looked at, so a failed open restores it too.
  const int old = fs_set_codemode(1);
  FF_FILE* f = ff_fopen(path, mode);
  fs_set_codemode(old);
  return f;
}

// The buffer is looked up before the file is opened, so a bad index can't create or truncate a
// file.
int fpn_file(tsrsh_env* env, bool read, uint32_t index, const char* name) {
  fpn_buffer_info buf{};
  if (fpn_get_buffer(index, &buf) != 0) return fpn_usage(env);
  FF_FILE* f = open_file(name, read ? "r" : "w");
  if (f == nullptr) {
    shell_printf(env, read ? "Can't read the file %s\n" : "Can't create the file %s\n", name);
    return -1;
  }
  // With an element size of 1 the count is in bytes. A read takes at most buf.size, so a longer
  // file can't overrun the buffer, and a shorter one changes only its first bytes.
  const uint32_t n = read ? ff_fread(buf.data, 1, buf.size, f) : ff_fwrite(buf.data, 1, buf.size, f);
  ff_fclose(f);
  if (read)
    printk("Read %u byte Done", static_cast<unsigned>(n));
  else
    printk("Write %u byte Done", static_cast<unsigned>(n));
  return 0;
}

int fpn_bmp(tsrsh_env* env, bool read, uint32_t index, const char* name) {
  fpn_buffer_info buf{};
  // The name goes to the BMP functions as typed and not through open_file, so its length limit is
  // checked here.
  if (fpn_get_buffer(index, &buf) != 0 || name[0] == '\0' || strlen(name) > kPathChars) return fpn_usage(env);
  const int r = read ? fpn_read_bmp(index, &buf, name) : fpn_write_bmp(index, &buf, name);
  return r == -1 ? fpn_usage(env) : 0;
}

// Each subcommand is matched together with its exact word count. A known word with the wrong
// number of parameters therefore falls through to the usage text at the end.
int fpn_option(tsrsh_env* env, int argc, char** argv) {
  if (argc < 3) return fpn_usage(env);
  const char* what = argv[2];
  if (argc == 3 && is(what, "init")) return fpn_reinit() == 0 ? 0 : fpn_usage(env);
  if (argc == 3 && is(what, "reload")) return calib_load_site(CAL_SITE_FPN) == 0 ? 0 : fpn_usage(env);
  if (argc == 3 && is(what, "info")) {
    fpn_print_info();
    return 0;
  }
  if (argc == 4 && is(what, "debug")) {
    fpn_set_app_debug(unum(argv[3]));
    return 0;
  }
  // The first letter gives the direction: 'r' for "rd", otherwise "save". The BMP pair below is
  // told apart in the same way.
  if (argc == 5 && (is(what, "rd") || is(what, "save"))) return fpn_file(env, what[0] == 'r', unum(argv[3]), argv[4]);
  if (argc == 5 && (is(what, "rdbmp") || is(what, "savebmp")))
    return fpn_bmp(env, what[0] == 'r', unum(argv[3]), argv[4]);
  if (argc == 5 && is(what, "set")) {
    const uint32_t index = unum(argv[3]);
    fpn_buffer_info buf{};
    if (fpn_get_buffer(index, &buf) != 0) return fpn_usage(env);
    // Base 0 accepts hex and octal, unlike num and unum: "0xFF" is 255 and "010" is 8. The cast
    // keeps the low byte, so "256" fills with 0.
    const uint8_t value = static_cast<uint8_t>(strtoul(argv[4], nullptr, 0));
    memset(buf.data, value, buf.size);
    printk("Set FPN buf #%u to 0x%X", static_cast<unsigned>(index), static_cast<unsigned>(value));
    return 0;
  }
  if (argc == 4 && is(what, "sensor_cal")) {
    const int32_t mode = num(argv[3]);
    if (sensor_select_cal_config(mode) != 0) return fpn_usage(env);
    printk("Set sensor to calibration mode %d", static_cast<int>(mode));
    return 0;
  }
  // Eight values are needed. The shutter comes before the agc, unlike "-me", so the words of one
  // command can't be reused for the other. kind is taken as typed.
  if (argc == 11 && is(what, "ae")) {
    ae_info rec{};
    rec.ev_index = static_cast<uint16_t>(num(argv[3]));
    rec.shutter_index = static_cast<int16_t>(num(argv[4]));
    rec.agc_index = static_cast<int16_t>(num(argv[5]));
    rec.iris_index = static_cast<int16_t>(num(argv[6]));
    rec.dgain = static_cast<int16_t>(num(argv[7]));
    rec.iso = static_cast<uint16_t>(num(argv[8]));
    rec.flash = static_cast<uint16_t>(num(argv[9]));
    rec.kind = static_cast<uint16_t>(num(argv[10]));
    QMV_img_algo_cmd(MW_IA_SET_PREDICTED_AE, 0, mw_arg_of(&rec));
    return 0;
  }
  if (argc == 4 && is(what, "predict")) {
    // A failed prediction is only printed; the command still returns 0.
    if (fpn_predict_packed_size(unum(argv[3])) == -1) printk_color(1, "Predict FPN MAP fail");
    return 0;
  }
  if ((argc == 5 || argc == 6) && is(what, "dump")) {
    const uint32_t method = unum(argv[4]);
    const char* name = argv[5];
    if (method > 3 || (method != 0 && (name[0] == '\0' || strlen(name) > kPathChars))) return fpn_usage(env);
    // Method 0 prints to the terminal and gets a null name. Methods 1 to 3 need a name of 1 to 127
    // characters. Only a negative result counts as failure.
    return fpn_dump_badpixels(unum(argv[3]), method, method != 0 ? name : nullptr) < 0 ? fpn_usage(env) : 0;
  }
  if (argc == 3 && is(what, "rotation")) return fpn_map_rotation() == 0 ? 0 : fpn_usage(env);
  return fpn_usage(env);
}

// ---- vignette ----

int vnc_option(tsrsh_env* env, int argc, char** argv) {
  if (argc == 3 && is(argv[2], "status")) {
    const CAL_STATUS* s = calib_get_status(CAL_SITE_VIGNETTE);
    printk("cal_id #%d", CAL_SITE_VIGNETTE);
    printk("\tstatus = 0x%04X, version=0x%04X", static_cast<unsigned>(calib_status_word(s, 4)),
           static_cast<unsigned>(calib_status_word(s, 0)));
    printk("\tsub site status:");
    // The first five operation words are printed, at offsets 8, 12, 16, 20 and 24, after the
    // version at 0 and the status at 4.
    for (uint32_t i = 0; i < 5; ++i)
      printk("\t\toperation #%u = 0x%04X", static_cast<unsigned>(i),
             static_cast<unsigned>(calib_status_word(s, 8 + 4 * i)));
    return 0;
  }
  vignette_cal_info info{};
  // The fetch is part of the condition, so when it fails "info" ends in the usage text rather than
  // printing the zeroed structure.
  if (argc == 3 && is(argv[2], "info") && vignette_cal_get_info(&info) == 0) {
    printk("enable = %d, gain_table_count = %d", info.enable, info.gain_table_count);
    for (uint32_t i = 0; i < VIGNETTE_INFO_STORAGES; ++i) {
      const vignette_cal_storage& s = info.storage[i];
      printk("---------- storage #%u ----------", static_cast<unsigned>(i));
      printk("enable = %d, gain_shift = %d", s.enable, s.gain_shift);
      printk("[swin_info] start_x = %u, start_y = %u, width = %u, height = %u, downsample = %u",
             static_cast<unsigned>(s.start_x), static_cast<unsigned>(s.start_y), static_cast<unsigned>(s.width),
             static_cast<unsigned>(s.height), static_cast<unsigned>(s.downsample));
      printk("Addrees of gain tables (R, Ge, Go, B) = (0x%X, 0x%X, 0x%X, 0x%X)", static_cast<unsigned>(s.table[0]),
             static_cast<unsigned>(s.table[1]), static_cast<unsigned>(s.table[2]), static_cast<unsigned>(s.table[3]));
    }
    return 0;
  }
  shell_printf(env,
               "t cal -vnc status: Print Vignette site status\n"
               "t cal -vnc info: Print Vignette calibration info\n");
  return -1;
}

}  // namespace

// Returns 0 once an option name matches, whatever the handler returned. The -1 is for a missing or
// unknown option, so a handler's failure shows only in what it prints.
extern "C" int calib_test_cmd(void* ctx, int argc, char** argv) {
  tsrsh_env* env = static_cast<tsrsh_env*>(ctx);
  if (argc >= 2) {
    for (const Option& o : kOptions) {
      if (o.handler == nullptr) break;
      if (!is(argv[1], o.name)) continue;
      o.handler(env, argc, argv);
      return 0;
    }
  }
  shell_printf(env,
               "Usage: t cal [OPTION] VALUE...\nSupported options:\n\t-3a: AAA control\n\t-ae: AE info\n\t-me: Manual "
               "exposure\n\t-blc: black level control\n\t-raw: raw capture\n\t-rawenc: raw encode with manual main "
               "window width/heigh\n\t-imgtune: imgtune tool\n\t-mgr: Calibration manager CLI tool\n\t-fpn: FPN "
               "tool\n\t-vnc: Vignette tool\n");
  return -1;
}
