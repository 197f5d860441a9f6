#include "src/init/app_test_cmd.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/app/framework/app_msg.h"
#include "src/app/framework/app_record.h"
#include "src/app/image/hxc_ip.h"
#include "src/app/input/button.h"
#include "src/app/input/hxc_button.h"
#include "src/app/pback/app_pback_advthm.h"
#include "src/app/pback/app_pback_fx.h"
#include "src/app/screens/hxc_gui.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/record/app_recover.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/record/app_video.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/base/app_log.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/devices/lens.h"
#include "src/devices/ov5653.h"
#include "src/drivers/bus/idc.h"
#include "src/drivers/bus/spi.h"
#include "src/drivers/gpio.h"
#include "src/drivers/rtc.h"
#include "src/fio/fs/ff.h"
#include "src/iav/iavobj.h"
#include "src/mw/editor/editor.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/system/mw_system.h"
#include "src/mwcore/mw_registry.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"
#include "src/usb/usb_mw.h"

namespace {

// Numbers of the words: n unsigned in any base (decimal, 0x hexadecimal,
// leading 0 octal), s signed in any base, d signed decimal. The whole word
// must be the number.
bool num_n(const char* text, uint32_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 0);
  if (end == text || *end != '\0' || v > 0xffffffffu) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool num_base(const char* text, int base, int32_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const long v = strtol(text, &end, base);
  if (end == text || *end != '\0') return false;
  *out = static_cast<int32_t>(v);
  return true;
}
bool num_s(const char* text, int32_t* out) { return num_base(text, 0, out); }
bool num_d(const char* text, int32_t* out) { return num_base(text, 10, out); }

// Words from..from+count-1 as decimal numbers; false when one is missing
// or bad.
bool decimals(int argc, char** argv, int from, int count, int32_t* out) {
  if (argc < from + count) return false;
  for (int i = 0; i < count; ++i)
    if (!num_d(argv[from + i], &out[i])) return false;
  return true;
}
bool unsigneds(int argc, char** argv, int from, int count, uint32_t* out) {
  if (argc < from + count) return false;
  for (int i = 0; i < count; ++i)
    if (!num_n(argv[from + i], &out[i])) return false;
  return true;
}

constexpr int kUsage = -2;  // a sub-command's answer: show its usage line

struct SubCommand {
  const char* name;
  const char* usage;
  int (*run)(tsrsh_env* env, int argc, char** argv);
};
extern const SubCommand kSubCommands[];
extern const int kSubCommandCount;

int usage_of(tsrsh_env* env, const char* name) {
  for (int i = 0; i < kSubCommandCount; ++i)
    if (strcmp(kSubCommands[i].name, name) == 0)
      shell_printf(env, "usage: t app %s %s\n", kSubCommands[i].name, kSubCommands[i].usage);
  return -1;
}

int usage(tsrsh_env* env) {
  for (int i = 0; i < kSubCommandCount; ++i)
    shell_printf(env, "usage: t app %s %s\n", kSubCommands[i].name, kSubCommands[i].usage);
  return -1;
}

// The movie containers: format code, its muxer, the movie audio it
// carries unless told otherwise (ADPCM in AVI as at start-up, AC-3 in the
// transport streams, AAC in the others) and the sounds its file layout can
// hold besides (an AVI stream list describes AC-3 too; the ISO sample
// descriptions only AAC, PCM and ADPCM; the TS form of the PMT AAC too;
// both transport streams the big-endian LPCM of 240-sample frames).
enum : uint8_t { SOUND_AAC = 1, SOUND_ADPCM = 2, SOUND_AC3 = 4, SOUND_LPCM = 8 };
struct MovieFormat {
  unsigned long format;
  int fmt;
  int codec;
  uint8_t sounds;
};
constexpr MovieFormat kMovieFormats[] = {
    {1, APP_FMT_ISO1, 0x20, SOUND_AAC},
    {2, APP_FMT_MOV, 0x20, SOUND_AAC},
    {3, APP_FMT_MP4, 0x20, SOUND_AAC},
    {12, APP_FMT_DUMMY, 0x20, SOUND_AAC},
    {25, APP_FMT_AVI, 0x60, SOUND_ADPCM | SOUND_AC3},
    {0x1000, APP_FMT_TS, 0x50, SOUND_AC3 | SOUND_AAC | SOUND_LPCM},
    {0x1002, APP_FMT_MTS, 0x50, SOUND_AC3 | SOUND_LPCM},
};

// The movie sounds by name: the audio encoder's codec code.
struct Sound {
  const char* name;
  uint8_t bit;
  int codec;
};
constexpr Sound kSounds[] = {
    {"aac", SOUND_AAC, 0x20}, {"adpcm", SOUND_ADPCM, 0x60}, {"ac3", SOUND_AC3, 0x50}, {"lpcm", SOUND_LPCM, 0x70}};

// Movie files from now on in another container, with its audio encoder
// (sound: a name of kSounds, or nullptr for the container's own).
// Refused while the record pipe buffers or records (the files of the
// movie under way keep their muxer), for a muxer nobody registered and
// for a sound the container cannot hold.
int mux_format(tsrsh_env* env, unsigned long format, const char* sound) {
  const MovieFormat* f = nullptr;
  for (const MovieFormat& m : kMovieFormats)
    if (m.format == format) f = &m;
  if (f == nullptr) {
    shell_printf(env, "app muxfmt: 0x%lx is not a movie container\n", format);
    return usage_of(env, "muxfmt");
  }
  int codec = f->codec;
  if (sound != nullptr) {
    const Sound* s = nullptr;
    for (const Sound& k : kSounds)
      if (strcmp(k.name, sound) == 0) s = &k;
    if (s == nullptr) {
      shell_printf(env, "app muxfmt: no movie sound %s\n", sound);
      return usage_of(env, "muxfmt");
    }
    if ((f->sounds & s->bit) == 0) {
      shell_printf(env, "app muxfmt: format 0x%lx holds no %s sound\n", format, sound);
      return -1;
    }
    codec = s->codec;
  }
  if (gsSysStatus.record_state == 2 || gsSysStatus.record_state == 3) {
    shell_printf(env, "app muxfmt: a movie is being recorded, stop it first\n");
    return -1;
  }
  if (app_rec_ids.movie == static_cast<mw_arg>(-1) || app_rec_ids.fmt[f->fmt] < 0) {
    shell_printf(env, "app muxfmt: no movie recorder or no muxer for format 0x%lx\n", format);
    return -1;
  }
  const int r = app_set_mux_format(1, static_cast<int>(format));
  if (r != 0) {
    shell_printf(env, "app muxfmt: format 0x%lx refused (%d)\n", format, r);
    return -1;
  }
  app_set_audio_encode(codec, 0, 48000, 2);
  app_sys_status_set_adpcm(codec == 0x60 ? 1 : 0);
  shell_printf(env, "app muxfmt: format 0x%lx, audio 0x%x: %d\n", format, static_cast<unsigned>(codec), r);
  return 0;
}

// ---- the sub-commands -------------------------------------------------

int t_sleep(tsrsh_env*, int argc, char** argv) {
  uint32_t ms = 0;
  if (!unsigneds(argc, argv, 2, 1, &ms)) return kUsage;
  dly_tsk(ms);
  return 0;
}

void report_key(int code, int state) { HXC_Button_Ops()->report_ir(code, state); }

int t_key(tsrsh_env*, int argc, char** argv) {
  int32_t code = 0, state = 0;
  if (argc != 4 || !num_s(argv[2], &code) || !num_s(argv[3], &state) || code < 0 || code > 0xffff || state < 0 ||
      state > BUTTON_KIND_HOLD)
    return kUsage;
  report_key(code, state);
  return 0;
}

int t_hmi(tsrsh_env* env, int argc, char** argv) {
  uint32_t word = 0;
  if (argc != 3 || !num_n(argv[2], &word)) return kUsage;
  if (app_msg_send(word) != 0) {
    shell_printf(env, "app hmi: the application queue refused 0x%08lx\n", static_cast<unsigned long>(word));
    return -1;
  }
  return 0;
}

// Pool 1 blocks for the batch reader (system commands of the memory pools).
void* pool1_get(uint32_t size) {
  MW_MPL_REQ req = {nullptr, reinterpret_cast<void*>(-1), size};
  if (QMV_system_cmd(0xb0001011, 1, reinterpret_cast<mw_arg>(&req)) != 0) return nullptr;
  return req.block;
}
void pool1_rel(void* block) {
  if (block != nullptr) QMV_system_cmd(0xb0001012, 1, reinterpret_cast<mw_arg>(block));
}

void batch_sleep(uint32_t ms) { dly_tsk(ms); }
int batch_hmi(uint32_t word) { return app_msg_send(word); }
void batch_log(const char* text) { printk("%s", text); }

int t_batch(tsrsh_env* env, int argc, char** argv) {
  if (argc != 3) return kUsage;
  const char* path = argv[2];
  FF_STAT st;
  if (ff_fstat(path, &st) != 0) {
    shell_printf(env, "Fatal error! %s does not exist (%d)\n", path, static_cast<int>(pf_errnum()));
    return -1;
  }
  // Room for the file and its end mark after it: the last character of a
  // file without a final line end is kept, and an empty file is only its
  // end mark.
  if (st.size > 0x00ffffffu) {
    shell_printf(env, "batch %s is too big (%llu bytes)\n", path, static_cast<unsigned long long>(st.size));
    return -1;
  }
  const uint32_t size = static_cast<uint32_t>(st.size);
  char* text = static_cast<char*>(pool1_get(size + 1));
  if (text == nullptr) {
    shell_printf(env, "batch %s: no memory for %lu bytes\n", path, static_cast<unsigned long>(size + 1));
    return -1;
  }
  uint32_t got = 0;
  FF_FILE* f = ff_fopen(path, "r");
  if (f == nullptr) {
    shell_printf(env, "fread failed (%d)\n", static_cast<int>(pf_errnum()));
  } else {
    got = size > 0 ? ff_fread(text, 1, size, f) : 0;
    if (got != size) shell_printf(env, "fread failed (%d)\n", static_cast<int>(pf_errnum()));
    ff_fclose(f);
  }
  text[got] = '\0';
  const int lines = app_batch_count(text, got);
  shell_printf(env, "batch %s has %d lines\n", path, lines);
  AppBatchStep* steps = nullptr;
  if (lines > 0) {
    steps = static_cast<AppBatchStep*>(pool1_get(static_cast<uint32_t>(lines) * sizeof(AppBatchStep)));
    if (steps == nullptr) {
      shell_printf(env, "batch %s: no memory for %d steps\n", path, lines);
      pool1_rel(text);
      return -1;
    }
  }
  const int n = steps != nullptr ? app_batch_parse(text, got, steps, lines) : 0;
  shell_printf(env, "batch %s is starting\n", path);
  const AppBatchOps ops = {batch_sleep, report_key, batch_hmi, batch_log};
  app_batch_run(steps, n, &ops);
  shell_printf(env, "batch %s completed\n", path);
  pool1_rel(steps);
  pool1_rel(text);
  return 0;
}

int t_nvd(tsrsh_env* env, int argc, char** argv) {
  if (argc < 4) return kUsage;
  // This build has none of the adjustment store's hooks.
  static const char* const kOps[] = {"rd", "wr", "run", "reload", "save", "dump"};
  for (const char* op : kOps)
    if (strcmp(argv[2], op) == 0) shell_printf(env, "The FW didn't contain app_adj_%s implementation.\n", op);
  return 0;
}

int t_mempool(tsrsh_env*, int, char**) {
  T_RMPL heap = {}, other = {};
  if (ref_mpl(1, &heap) != E_OK) printk("ref_mpl(HEAP) failed");
  if (ref_mpl(2, &other) != E_OK) printk("ref_mpl(NON_HEAP) failed");
  printk("========== MEMORY POOL STATISTICS ==========");
  printk(
      "HEAP    : Total remain   = %10d bytes\n\r          Max Free Block = %10d bytes\n\r          Fragment       = "
      "%10d bytes",
      static_cast<int>(heap.fmplsz), static_cast<int>(heap.fblksz), static_cast<int>(heap.fmplsz - heap.fblksz));
  printk(
      "NON-HEAP: Total Remain   = %10d bytes\n\r          Max Free Block = %10d bytes\n\r          Fragment       = "
      "%10d bytes",
      static_cast<int>(other.fmplsz), static_cast<int>(other.fblksz), static_cast<int>(other.fmplsz - other.fblksz));
  printk("IAV     : Max Free Block = %10d bytes", static_cast<int>(iav_buf_get_free_size()));
  printk("============================================");
  return 0;
}

int t_profile(tsrsh_env*, int argc, char** argv) {
  uint32_t ms = 0;
  if (!unsigneds(argc, argv, 2, 1, &ms)) return kUsage;
  printk("...Profiling %d ms", static_cast<int>(ms));
  QMV_system_cmd(0xb0001031, 0, 0);
  dly_tsk(ms);
  QMV_system_cmd(0xb0001032, 0, 0);
  return 0;
}

int t_ptk_lv(tsrsh_env*, int argc, char** argv) {
  uint32_t level = 0;
  if (!unsigneds(argc, argv, 2, 1, &level)) return kUsage;
  if (level < 5)
    printk_set_level(static_cast<int>(level));
  else
    printk(" Don't have this level!");
  return 0;
}

// The application record index of "switch" and "chgmode", checked against
// the table (a record's change_mode takes the index of another record).
bool app_index_ok(tsrsh_env* env, int32_t index) {
  if (app_record_get(index) != nullptr && index >= 0) return true;
  shell_printf(env, "app: no application %ld\n", static_cast<long>(index));
  return false;
}

int change_mode(int32_t index) {
  app_record_t* cur = GET_CURR_APP();
  if (cur == nullptr || cur->change_mode == nullptr) return -1;
  return cur->change_mode(index);
}

int t_switch(tsrsh_env* env, int argc, char** argv) {
  int32_t index = 0;
  if (argc < 3 || !num_s(argv[2], &index)) return kUsage;
  if (!app_index_ok(env, index)) return -1;
  if (app_record_t* msc = app_record_get(APP_MSC)) msc->gflags &= ~0x81u;
  usb_msg_c3001007();
  change_mode(index);
  return 0;
}

int t_configgpio(tsrsh_env*, int argc, char** argv) {
  int32_t v[2];
  if (!decimals(argc, argv, 2, 2, v)) return kUsage;
  const uint32_t line = static_cast<uint16_t>(v[0]);
  app_dbg_printf(APP_DBG_FUNC, "t_app_gpio_config(%d, %d)", static_cast<int>(line), static_cast<int>(v[1]));
  gpio_config(line, v[1] != 0 ? GPIO_MODE_OUTPUT : GPIO_MODE_INPUT);
  return 0;
}

int t_setgpio(tsrsh_env*, int argc, char** argv) {
  int32_t v[2];
  if (!decimals(argc, argv, 2, 2, v)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_gpio_set(%d, %d)", static_cast<int>(v[0]), static_cast<int>(v[1]));
  gpio_config(static_cast<uint32_t>(v[0]), GPIO_MODE_OUTPUT);
  if (v[1] != 0)
    gpio_set(static_cast<uint32_t>(v[0]));
  else
    gpio_clr(static_cast<uint32_t>(v[0]));
  return 0;
}

int t_getgpio(tsrsh_env*, int argc, char** argv) {
  int32_t line = 0;
  if (!decimals(argc, argv, 2, 1, &line)) return kUsage;
  gpio_config(static_cast<uint32_t>(line), GPIO_MODE_INPUT);
  uint16_t level = 0;
  gpio_get(static_cast<uint32_t>(line), &level);
  app_dbg_printf(APP_DBG_FUNC, "t_app_gpio_get(%d) = %d", static_cast<int>(line), static_cast<int>(level));
  return 0;
}

int t_lens(tsrsh_env*, int argc, char** argv) {
  int32_t p[6] = {0, 0, 0, 0, 0, 0};
  if (!decimals(argc, argv, 2, 2, p)) return kUsage;
  const int given = argc - 2 < 6 ? argc - 2 : 6;
  if (!decimals(argc, argv, 2, given, p)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_lens(op=%d, p1=%d, p2=%d)", static_cast<int>(p[0]), static_cast<int>(p[1]),
                 static_cast<int>(p[2]));
  const uint32_t speed = static_cast<uint16_t>(p[1]), steps = static_cast<uint32_t>(p[2]);
  switch (p[0]) {
    case 3:
    case 4:
    case 5:
    case 6: {
      if (given < 3) return kUsage;
      static const char* const kTexts[] = {"lens_zoom_in", "lens_zoom_out", "lens_focus_far", "lens_focus_near"};
      app_dbg_printf(APP_DBG_INFO, "%s", kTexts[p[0] - 3]);
      if (p[0] == 3) lens_zoom_in(speed, steps);
      if (p[0] == 4) lens_zoom_out(speed, steps);
      if (p[0] == 5) lens_focus_far(speed, steps);
      if (p[0] == 6) lens_focus_near(speed, steps);
      return 0;
    }
    default: return 0;
  }
}

int t_tv(tsrsh_env*, int argc, char** argv) {
  int32_t mode = 0;
  if (!decimals(argc, argv, 2, 1, &mode)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_vout_tv(%d)", static_cast<int>(mode));
  HXC_Vout_Disable_Display_Layer(3);
  HXC_Vout_Change_Display(static_cast<uint32_t>(mode));
  app_set_video_config(1);
  HXC_Vout_Enable_Display_Layer(3);
  return 0;
}

int t_lcdreg(tsrsh_env* env, int argc, char** argv) {
  int32_t reg = 0, data = 0;
  if (argc < 4 || !num_s(argv[2], &reg) || !num_s(argv[3], &data)) return kUsage;
  shell_printf(env, "write LCD (reg=0x%x, data=0x%x)\n", static_cast<unsigned>(reg), static_cast<unsigned>(data));
  HXC_Vout_LCD_WriteReg(static_cast<uint32_t>(reg) & 0xffff, static_cast<uint32_t>(data) & 0xffff);
  return 0;
}

int t_debug(tsrsh_env*, int argc, char** argv) {
  uint32_t mask = 0;
  if (!unsigneds(argc, argv, 2, 1, &mask)) return kUsage;
  app_dbg_enable(mask);
  app_dbg_printf(APP_DBG_FUNC, "t_app_system_debug(%08X)", static_cast<unsigned>(mask));
  return 0;
}

int t_chgmode(tsrsh_env* env, int argc, char** argv) {
  uint32_t index = 0;
  if (!unsigneds(argc, argv, 2, 1, &index)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_system_chgmode(%08X)", static_cast<unsigned>(index));
  if (index > 0x7fffffffu || !app_index_ok(env, static_cast<int32_t>(index))) return -1;
  change_mode(static_cast<int32_t>(index));
  return 0;
}

int t_aebias(tsrsh_env*, int argc, char** argv) {
  int32_t bias = 0;
  if (!decimals(argc, argv, 2, 1, &bias)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_aebias(%d)", static_cast<int>(bias));
  HXC_IP_Set_AE_Bias(static_cast<uint16_t>(bias));
  return 0;
}

// A hexadecimal digit's value; any other character counts as 0.
uint32_t hex_digits(const char* text, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = text[i];
    if (c == '\0') {  // a short word: its missing digits count as 0
      v <<= 4 * (count - i);
      break;
    }
    uint32_t d = 0;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    v = (v << 4) | d;
  }
  return v;
}

int t_rwe(tsrsh_env*, int argc, char** argv) {
  int32_t mode = 0;
  if (argc < 5 || !num_d(argv[2], &mode)) return kUsage;
  const uint32_t reg = hex_digits(argv[3], 4), value = hex_digits(argv[4], 2);
  HXC_IP_Set3AControl(0, 0, 0, 0);
  if (mode == 0) {
    ov5653_reg_write(reg, value);
    app_dbg_printf(APP_DBG_INFO, "write addr(%x) value(%x)", static_cast<unsigned>(reg), static_cast<unsigned>(value));
  } else {
    uint16_t got = 0;
    ov5653_reg_read(reg, &got);
    app_dbg_printf(APP_DBG_INFO, "read addr(%x) value(%x)", static_cast<unsigned>(reg), static_cast<unsigned>(got));
  }
  return 0;
}

int t_guibmp(tsrsh_env*, int argc, char** argv) {
  int32_t v[2];
  if (!decimals(argc, argv, 2, 2, v)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_guibmp(id=%d, bitmap=%d)", static_cast<int>(v[0]), static_cast<int>(v[1]));
  GUI_Set_Bitmap(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]));
  GUI_Show(static_cast<uint32_t>(v[0]));
  GUI_Flush();
  return 0;
}

int t_focus(tsrsh_env*, int argc, char** argv) {
  uint32_t index = 0;
  if (!unsigneds(argc, argv, 2, 1, &index)) return kUsage;
  index &= 0xff;
  app_pback_advthm_shift_pipe(index);
  printk("t_app_focus:%d", static_cast<int>(index));
  return 0;
}

int t_pb_stl_cap(tsrsh_env*, int argc, char** argv) {
  uint32_t v[6];
  if (!unsigneds(argc, argv, 2, 6, v)) return kUsage;
  for (uint32_t& x : v) x &= 0xffff;
  printk("app_pback_still_capture(%d, %d, %d, %d, %d, %d)", static_cast<int>(v[0]), static_cast<int>(v[1]),
         static_cast<int>(v[2]), static_cast<int>(v[3]), static_cast<int>(v[4]), static_cast<int>(v[5]));
  pback_still_capture(v[0], v[1], v[2], v[3], v[4], v[5]);
  return 0;
}

int t_display(tsrsh_env*, int argc, char** argv) {
  int32_t v[2];
  if (!decimals(argc, argv, 2, 2, v)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_vout_display(%d %d)", static_cast<int>(v[0]), static_cast<int>(v[1]));
  if (v[0] == 0)
    app_disp_disable_layers(1, static_cast<uint32_t>(v[1]));
  else
    app_disp_enable_layers(1, static_cast<uint32_t>(v[1]));
  return 0;
}

// Word 2 is not used.
int t_mirror(tsrsh_env*, int argc, char** argv) {
  int32_t mode = 0;
  if (argc < 4 || !num_d(argv[3], &mode)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_vout_mirror(%d)", static_cast<int>(mode));
  app_disp_video_rotate(static_cast<uint32_t>(mode));
  return 0;
}

int t_lcdset(tsrsh_env*, int argc, char** argv) {
  int32_t cs = 0;
  uint32_t rd[2];
  if (argc < 5 || !num_d(argv[2], &cs) || !unsigneds(argc, argv, 3, 2, rd)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_vout_lcdset(%d, %08X, %08X)", static_cast<int>(cs), static_cast<unsigned>(rd[0]),
                 static_cast<unsigned>(rd[1]));
  const uint32_t chip = static_cast<uint32_t>(cs) & 0xff;
  spi_config(0, chip, 0, 0xf, 500000);
  const uint16_t word = static_cast<uint16_t>(((rd[0] & 0xff) << 8) | (rd[1] & 0xff));
  app_dbg_printf(APP_DBG_INFO, "spi_write(spi_id(%d), wr_data(%08X), 1)", static_cast<int>(chip),
                 static_cast<unsigned>(word));
  spi_write(0, chip, &word, 1);
  return 0;
}

int t_guitest(tsrsh_env*, int argc, char** argv) {
  int32_t v[3];
  if (!decimals(argc, argv, 2, 3, v)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_guitest(id=%d, p0=%d)", static_cast<int>(v[0]), static_cast<int>(v[1]));
  switch (v[0]) {
    case 0:
      if (v[1] != 0)
        GUI_Show(static_cast<uint32_t>(v[2]));
      else
        GUI_Hide(static_cast<uint32_t>(v[2]));
      break;
    case 1: HXC_GUI_Preview_MDetect(1, static_cast<float>(v[1])); break;
    case 2: HXC_GUI_Preview_Zoom(1, static_cast<uint32_t>(v[1]) & 0xffff, static_cast<uint32_t>(v[2]) & 0xffff); break;
    case 6: HXC_GUI_FileError(1); break;
    case 7: HXC_GUI_Preview_Piv(1, static_cast<uint32_t>(v[1])); break;
    default: break;
  }
  return 0;
}

int t_touchcali(tsrsh_env* env, int argc, char**) {
  if (argc != 2) return kUsage;
  if (t_app_touchcali() != 0) {
    shell_printf(env, "app touchcali: the application queue refused the start\n");
    return -1;
  }
  return 0;
}

int t_rtc(tsrsh_env*, int argc, char** argv) {
  int32_t op = 0;
  if (!decimals(argc, argv, 2, 1, &op)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_rtc(%d)", static_cast<int>(op));
  TM tm = {};
  if (op != 0) {
    sys_get_time(&tm);
    app_dbg_printf(APP_DBG_INFO, "Curr time(%d, %d, %d, %d, %d, %d)", static_cast<int>(tm.tm_year),
                   static_cast<int>(tm.tm_mon + 1), static_cast<int>(tm.tm_mday), static_cast<int>(tm.tm_hour),
                   static_cast<int>(tm.tm_min), static_cast<int>(tm.tm_sec));
  } else {
    tm.tm_sec = 5;
    tm.tm_min = 4;
    tm.tm_hour = 3;
    tm.tm_mday = 2;
    tm.tm_mon = 0;  // January
    tm.tm_year = 2009;
    sys_set_time(&tm);
  }
  return 0;
}

int t_write(tsrsh_env*, int argc, char** argv) {
  uint32_t v[2];
  if (!unsigneds(argc, argv, 2, 2, v)) return kUsage;
  const uint16_t reg = static_cast<uint16_t>(v[0]), data = static_cast<uint16_t>(v[1]);
  idc_write(0, 3, 0x38, reg, &data, 1);
  app_dbg_printf(APP_DBG_INFO, "addr=%04X, data=%04X", static_cast<unsigned>(reg), static_cast<unsigned>(data));
  return 0;
}

int t_read(tsrsh_env*, int argc, char** argv) {
  uint32_t r = 0;
  if (!unsigneds(argc, argv, 2, 1, &r)) return kUsage;
  const uint16_t reg = static_cast<uint16_t>(r);
  uint16_t data = 0;
  idc_read(0, 3, 0x39, reg, &data, 1);
  app_dbg_printf(APP_DBG_INFO, "addr=%04X, data=%04X", static_cast<unsigned>(reg), static_cast<unsigned>(data));
  return 0;
}

int t_muxfmt(tsrsh_env* env, int argc, char** argv) {
  uint32_t a = 0;
  if ((argc != 3 && argc != 4) || !num_n(argv[2], &a) || a > 0xffff) return kUsage;
  return mux_format(env, a, argc == 4 ? argv[3] : nullptr);
}

int t_thumb(tsrsh_env* env, int argc, char** argv) {
  uint32_t a = 0;
  if (argc != 3 || !num_n(argv[2], &a) || a > 2) return kUsage;
  if (gsSysStatus.record_state == 2 || gsSysStatus.record_state == 3) {
    shell_printf(env, "app thumb: a movie is being recorded, stop it first\n");
    return -1;
  }
  const int r = app_video_set_thumbnail(a);
  shell_printf(env, "app thumb: kind %lu: %d\n", static_cast<unsigned long>(a), r);
  return r;
}

// ---- edit: the movie editor's divide, crop, partial delete and merge ----

constexpr uint32_t kEditPathUnits = 64;

// A path word as the editor takes it: UTF-16, '/' as '\\'. false when it
// does not fit.
bool edit_path(const char* word, char16_t* out) {
  uint32_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i + 1 >= kEditPathUnits) return false;
    out[i] = word[i] == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(word[i]));
  }
  out[i] = 0;
  return i > 0;
}

void print_edit_name(tsrsh_env* env, const char16_t* name) {
  char text[kEditPathUnits];
  uint32_t i = 0;
  for (; i + 1 < kEditPathUnits && name[i] != 0; ++i) text[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  text[i] = '\0';
  shell_printf(env, " %s", i > 0 ? text : "-");
}

// divide PATH MS [MODE], crop PATH A_MS B_MS, delete PATH A_MS B_MS, merge
// PATH PATH2: the files go into the DCF file editor's edit list, the marks
// are set and the command runs in the editor task while the shell waits;
// its result comes as the editor's message, the divide's part names here.
int t_edit(tsrsh_env* env, int argc, char** argv) {
  if (argc < 4) return kUsage;
  const char* op = argv[2];
  const bool divide = strcmp(op, "divide") == 0, crop = strcmp(op, "crop") == 0, del = strcmp(op, "delete") == 0,
             merge = strcmp(op, "merge") == 0;
  uint32_t v[2] = {0, 0};
  if (divide) {
    if ((argc != 5 && argc != 6) || !unsigneds(argc, argv, 4, argc - 4, v) || v[1] > 2) return kUsage;
  } else if (crop || del) {
    if (argc != 6 || !unsigneds(argc, argv, 4, 2, v)) return kUsage;
  } else if (!merge || argc != 5) {
    return kUsage;
  }
  static char16_t paths[2][kEditPathUnits];
  if (!edit_path(argv[3], paths[0]) || (merge && !edit_path(argv[4], paths[1]))) {
    shell_printf(env, "app edit: a path of 1 to %d characters\n", static_cast<int>(kEditPathUnits - 1));
    return kUsage;
  }
  if (gsSysStatus.record_state == 2 || gsSysStatus.record_state == 3) {
    shell_printf(env, "app edit: a movie is being recorded, stop it first\n");
    return -1;
  }
  const mw_arg inst = app_editor_ids[0];
  const uint32_t fio = static_cast<uint32_t>(app_rec_ids.io[APP_IO_FILE]);
  QMV_editor_cmd(MW_EDITOR_CLEAR_EDIT_LIST, inst, 0);
  // The edit list takes UTF-16 paths; the shell's own are bytes.
  const int mode = fs_get_codemode();
  fs_set_codemode(1);
  bool listed = true;
  for (int i = 0; listed && i < (merge ? 2 : 1); ++i) {
    EDT_LIST_PARAM list{paths[i], fio, fio};
    listed = QMV_editor_cmd(MW_EDITOR_ADD_EDIT_LIST, inst, mw_arg_of(&list)) == 0;
    if (!listed) shell_printf(env, "app edit: %s cannot be edited\n", argv[3 + i]);
  }
  fs_set_codemode(mode);
  if (!listed) {
    QMV_editor_cmd(MW_EDITOR_CLEAR_EDIT_LIST, inst, 0);
    return -1;
  }
  uint32_t code = MW_EDITOR_MERGE;
  if (!merge) {
    QMV_editor_cmd(MW_EDITOR_SET_MARK_A, inst, v[0]);
    if (!divide) QMV_editor_cmd(MW_EDITOR_SET_MARK_B, inst, v[1]);
    code = divide ? MW_EDITOR_DIVIDE : crop ? MW_EDITOR_CROP : MW_EDITOR_PARTIAL_DELETE;
  }
  shell_printf(env, "app edit: %s started\n", op);
  QMV_editor_cmd(code | MW_EDITOR_WAIT, inst, divide ? v[1] : 0);
  shell_printf(env, "app edit: %s finished, parts", op);
  print_edit_name(env, edtmgr_ctx.result_first);
  print_edit_name(env, edtmgr_ctx.result_second);
  shell_printf(env, "\n");
  return 0;
}

// Movie files split from now on at MIB MiB (1 to 3750) in split mode MODE
// (2 the recording goes on in its next file, 3 in an independent file,
// other values stop the recording at the limit), until the record screen
// is back in its preview, which sets the camcorder's own split again.
// Refused while a movie is being recorded.
int t_split(tsrsh_env* env, int argc, char** argv) {
  uint32_t v[2] = {0, 0};
  if (argc != 4 || !unsigneds(argc, argv, 2, 2, v) || v[1] == 0 || v[1] > 3750) return kUsage;
  if (gsSysStatus.record_state == 2 || gsSysStatus.record_state == 3) {
    shell_printf(env, "app split: a movie is being recorded, stop it first\n");
    return -1;
  }
  if (app_rec_ids.movie == static_cast<mw_arg>(-1)) {
    shell_printf(env, "app split: no movie recorder\n");
    return -1;
  }
  const int a = QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_A, app_rec_ids.movie, static_cast<mw_arg>(v[0]));
  const int b = QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_B, app_rec_ids.pipe, static_cast<mw_arg>(v[1]));
  shell_printf(env, "app split: mode %lu at %lu MiB: %d\n", static_cast<unsigned long>(v[0]),
               static_cast<unsigned long>(v[1]), a != 0 ? a : b);
  return a != 0 ? a : b;
}

// In matching order; the first name equal to word 1 runs.
const SubCommand kSubCommands[] = {
    {"sleep", "MS", t_sleep},
    {"key", "CODE KIND (KIND 0 press, 1 release, 2 hold)", t_key},
    {"hmi", "WORD", t_hmi},
    {"batch", "PATH", t_batch},
    {"nvd", "OP MODULE [ADDRESS VALUE] (OP rd, wr, run, reload, save, dump)", t_nvd},
    {"mempool", "", t_mempool},
    {"profile", "MS", t_profile},
    {"focus", "INDEX", t_focus},
    {"pb_stl_cap", "V1 V2 V3 V4 W H", t_pb_stl_cap},
    {"ptk_lv", "LEVEL (0-4)", t_ptk_lv},
    {"switch", "INDEX", t_switch},
    {"configgpio", "LINE OUT", t_configgpio},
    {"setgpio", "LINE LEVEL", t_setgpio},
    {"getgpio", "LINE", t_getgpio},
    {"lens", "OP P1 [P2 ...] (OP 3 zoom in, 4 zoom out, 5 focus far, 6 focus near: P1 speed, P2 steps)", t_lens},
    {"display", "WHICH VALUE (WHICH 0 hides the layers of VALUE on channel 1, else shows them)", t_display},
    {"mirror", "- MODE", t_mirror},
    {"lcdset", "CS REGISTER DATA", t_lcdset},
    {"lcdreg", "REGISTER DATA", t_lcdreg},
    {"tv", "MODE", t_tv},
    {"debug", "MASK", t_debug},
    {"chgmode", "INDEX", t_chgmode},
    {"aebias", "BIAS", t_aebias},
    {"rwe", "MODE ADDRESS VALUE (ADDRESS four, VALUE two hex digits; MODE 0 write, else read)", t_rwe},
    {"guibmp", "ID BITMAP", t_guibmp},
    {"guitest", "OP P0 P1", t_guitest},
    {"touchcali", "", t_touchcali},
    {"rtc", "OP (0 set 2009-01-02 03:04:05, else read)", t_rtc},
    {"write", "REGISTER DATA", t_write},
    {"read", "REGISTER", t_read},
    {"muxfmt", "FORMAT [SOUND] (FORMAT 1, 2, 3, 12, 25, 0x1000, 0x1002; SOUND aac, adpcm, ac3, lpcm)", t_muxfmt},
    {"thumb", "KIND (KIND 0 none, 1 a THM file beside each movie, 2 the thumbnail in the movie)", t_thumb},
    {"edit",
     "OP PATH ... (divide PATH MS [MODE 0 both parts, 1 the second, 2 the first], crop PATH A_MS B_MS, "
     "delete PATH A_MS B_MS, merge PATH PATH2)",
     t_edit},
    {"split", "MODE MIB (MODE 2 the next file goes on, 3 independent files; MIB 1-3750)", t_split},
};
const int kSubCommandCount = static_cast<int>(sizeof kSubCommands / sizeof kSubCommands[0]);

}  // namespace

// ---- batch files (the step table of "batch") -----------------------------------------------------

namespace {

// One line of a batch file, NUL-terminated and without its line ends,
// at most kLineMax - 1 characters (the rest of a longer line is ignored).
constexpr size_t kLineMax = 128;

size_t next_line(const char* text, size_t size, size_t at, char* line, size_t* length) {
  size_t end = at;
  while (end < size && text[end] != '\n' && text[end] != '\0') ++end;
  size_t n = end - at;
  while (n > 0 && text[at + n - 1] == '\r') --n;
  size_t from = at;
  while (n > 0 && text[from] == '\r') {  // the CR of an LF CR line end
    ++from;
    --n;
  }
  *length = n;
  const size_t copy = n < kLineMax - 1 ? n : kLineMax - 1;
  memcpy(line, text + from, copy);
  line[copy] = '\0';
  return end < size ? end + 1 : end;
}

uint32_t batch_number(const char* line, size_t length, size_t from) {
  if (from >= length) return 0;
  return static_cast<uint32_t>(strtoul(line + from, nullptr, 0));
}

}  // namespace

int app_batch_count(const char* text, size_t size) {
  int count = 0;
  char line[kLineMax];
  for (size_t at = 0; at < size && text[at] != '\0';) {
    size_t length = 0;
    at = next_line(text, size, at, line, &length);
    if (line[0] != '#' && length > 2) ++count;
  }
  return count;
}

int app_batch_parse(const char* text, size_t size, AppBatchStep* steps, int max) {
  int n = 0;
  char line[kLineMax];
  for (size_t at = 0; at < size && text[at] != '\0' && n < max;) {
    size_t length = 0;
    at = next_line(text, size, at, line, &length);
    if (line[0] == '#' || length <= 2) continue;
    AppBatchStep s = {0, 0, 0};
    if (strncmp(line, "sleep", 5) == 0) {
      s = {APP_BATCH_SLEEP, batch_number(line, length, 6), 0};
    } else if (strncmp(line, "key", 3) == 0) {
      s.code = APP_BATCH_KEY;
      if (length > 4) {
        char* end = nullptr;
        s.p1 = static_cast<uint32_t>(strtol(line + 4, &end, 0));
        s.p2 = static_cast<uint32_t>(strtol(end, nullptr, 0));
      }
    } else if (strncmp(line, "hmi", 3) == 0) {
      s = {APP_BATCH_HMI, batch_number(line, length, 4), 0};
    } else if (strncmp(line, "loop", 4) == 0) {
      s = {APP_BATCH_LOOP, batch_number(line, length, 5), 0};
    } else if (strncmp(line, "end", 3) == 0) {
      s.code = APP_BATCH_END;
    } else {
      continue;
    }
    steps[n++] = s;
  }
  return n;
}

void app_batch_run(const AppBatchStep* steps, int n, const AppBatchOps* ops) {
  int loops = 0, start = 0;
  for (int i = 0; i < n; ++i) {
    const AppBatchStep& s = steps[i];
    switch (s.code) {
      case APP_BATCH_SLEEP: ops->sleep(s.p1); break;
      case APP_BATCH_KEY: ops->key(static_cast<int>(s.p1), static_cast<int>(s.p2)); break;
      case APP_BATCH_HMI: ops->hmi(s.p1); break;
      case APP_BATCH_LOOP:
        if (loops != 0) ops->log("t app didn't support nest loop");
        loops = static_cast<int>(s.p1);
        start = i;
        break;
      case APP_BATCH_END:
        loops = loops > 0 ? loops - 1 : 0;
        if (loops > 0) i = start;  // the loop's first step comes next
        break;
      default: break;
    }
    ops->sleep(100);
  }
}

int t_app_touchcali(void) {
  app_dbg_printf(APP_DBG_FUNC, "t_app_touchcali()");
  return app_msg_send(HMSG_TOUCHCALI_START) == 0 ? 0 : -1;
}

int app_test_cmd(void* ctx, int argc, char** argv) {
  tsrsh_env* env = static_cast<tsrsh_env*>(ctx);
  if (argc < 2) {
    shell_printf(env, "t app command parameters\n");
    return usage(env);
  }
  for (const SubCommand& c : kSubCommands) {
    if (strcmp(argv[1], c.name) != 0) continue;
    const int r = c.run(env, argc, argv);
    return r == kUsage ? usage_of(env, c.name) : r;
  }
  app_dbg_printf(APP_DBG_ERR, "unknown command!");
  shell_printf(env, "app: no sub-command %s\n", argv[1]);
  return usage(env);
}
