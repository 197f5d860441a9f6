#include "src/init/app_test_cmd.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/app/factory/hxc_motor_check.h"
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
#include "src/app/hxc/hxc_audio.h"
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
#include "src/mw/system/display.h"
#include "src/mw/system/mw_system.h"
#include "src/mwcore/mw_registry.h"
#include "src/ui/gui_cmd.h"
#include "src/ui/gui_text.h"
#include "src/usb/usb_mw.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_flash.h"
#include "src/app/image/hxc_face.h"
#include "src/app/pback/app_pback.h"
#include "src/devices/eis.h"
#include "src/devices/lcd_dev.h"
#include "src/fio/scardmgr.h"
#include "src/iav/iav_vout.h"
#include "src/img/manager/app_img.h"
#include "src/img/manager/img_store.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/system/mw_monitor.h"
#include "src/ui/gobj.h"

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

int t_key(tsrsh_env*, int argc, char** argv) {
  int32_t code = 0, state = 0;
  if (argc != 4 || !num_s(argv[2], &code) || !num_s(argv[3], &state) || code < 0 || code > 0xffff || state < 0 ||
      state > BUTTON_KIND_HOLD)
    return kUsage;
  button_key_dispatch(code, state);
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
  const AppBatchOps ops = {batch_sleep, button_key_dispatch, batch_hmi, batch_log};
  app_batch_run(steps, n, &ops);
  shell_printf(env, "batch %s completed\n", path);
  pool1_rel(steps);
  pool1_rel(text);
  return 0;
}

// The adjustment store's module by name (-1 for another word).
int adj_module(const char* word) {
  static const char* const kModules[] = {"pref", "lens", "sensor", "aaa"};
  for (int i = 0; i < 4; ++i)
    if (strcmp(word, kModules[i]) == 0) return i + 1;
  return -1;
}

// The operations of "nvd": the numbers each takes after the module, and
// whether the build has its hook.
enum AdjOp { ADJ_RD, ADJ_WR, ADJ_RUN, ADJ_RELOAD, ADJ_SAVE, ADJ_DUMP };
struct AdjOpRow {
  const char* name;
  int numbers;  // address, value
};
constexpr AdjOpRow kAdjOps[] = {{"rd", 1}, {"wr", 2}, {"run", 1}, {"reload", 2}, {"save", 0}, {"dump", 0}};

bool adj_hook_present(int op) {
  switch (op) {
    case ADJ_RD: return app_adj_rd != nullptr;
    case ADJ_WR: return app_adj_wr != nullptr;
    case ADJ_RUN: return app_adj_run != nullptr;
    case ADJ_RELOAD: return app_adj_reload != nullptr;
    case ADJ_SAVE: return app_adj_save != nullptr;
    default: return app_adj_dump != nullptr;
  }
}

int t_nvd(tsrsh_env* env, int argc, char** argv) {
  if (argc < 4) return kUsage;
  int op = -1;
  for (int i = 0; i < 6; ++i)
    if (strcmp(argv[2], kAdjOps[i].name) == 0) op = i;
  if (op < 0) return 0;  // an unknown operation does nothing
  uint32_t v[2] = {0, 0};
  if (!unsigneds(argc, argv, 4, kAdjOps[op].numbers, v)) return kUsage;
  if (!adj_hook_present(op)) {
    shell_printf(env, "The FW didn't contain app_adj_%s implementation.\n", kAdjOps[op].name);
    return 0;
  }
  const int module = adj_module(argv[3]);
  const uint16_t address = static_cast<uint16_t>(v[0]);
  switch (op) {
    case ADJ_RD:
      shell_printf(env, "%s addr 0x%03X value = 0x%02X\n", argv[2], static_cast<unsigned>(address),
                   static_cast<unsigned>(app_adj_rd(module, address)));
      break;
    case ADJ_WR: app_adj_wr(module, address, static_cast<uint8_t>(v[1])); break;
    case ADJ_RUN: app_adj_run(module, address); break;
    case ADJ_RELOAD: app_adj_reload(module, address, v[1]); break;
    case ADJ_SAVE: app_adj_save(module); break;
    default: app_adj_dump(module); break;
  }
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
    case 0:
      app_dbg_printf(APP_DBG_INFO, "Lens Init");
      lens_init_req(0, 0, 0);
      return 0;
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
    case 7:
      // The motor layer's first lens test with the five numbers.
      if (given < 6) return kUsage;
      app_dbg_printf(APP_DBG_INFO, "lens test");
      HXC_Motor_CheckLens(static_cast<uint32_t>(p[1]), static_cast<uint16_t>(p[2]), static_cast<uint16_t>(p[3]),
                          static_cast<uint16_t>(p[4]), static_cast<uint16_t>(p[5]));
      return 0;
    default: return 0;
  }
}

int t_tv(tsrsh_env*, int argc, char** argv) {
  int32_t mode = 0;
  if (!decimals(argc, argv, 2, 1, &mode)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_vout_tv(%d)", static_cast<int>(mode));
  // The sound to the TV's output, the front channel to the TV in 4:3 on
  // its first output.
  hxc_audio_output_path(4);
  gsSysStatus.fchan_dev = DISP_DEV_TV;
  gsSysStatus.vout_ar_s = HXC_VOUT_AR_4_3;
  gsSysStatus.vout_ch_s = 0;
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
  disp_mirror_set(static_cast<uint32_t>(mode));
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
    case 3: gui_preview_level(1, v[1]); break;
    case 4:
      hxc_pref_set(pref_selftimer, 0);
      HXC_GUI_Preview_SelfTimer(1);
      break;
    case 5:
      hxc_pref_set(pref_selftimer, 0);
      HXC_GUI_ProcessingBar(1, v[1]);
      break;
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
// its result comes as the editor's message, and here the divide's part
// names, or that the edit failed.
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
  edtmgr_ctx.last_result = -1;
  QMV_editor_cmd(code | MW_EDITOR_WAIT, inst, divide ? v[1] : 0);
  if (edtmgr_ctx.last_result < 0) {
    shell_printf(env, "app edit: %s failed (%d)\n", op, static_cast<int>(edtmgr_ctx.last_result));
    return -1;
  }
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

// ---- stream back-ends, display, encoder, sensor and GUI pokes ----------

// The stream implementations by target name: the application's module id
// of each this build registers (-1 for one it has not), and whether the
// test runs on it (the USB video streams are only looked up).
struct StreamTarget {
  const char* name;
  int io;  // APP_IO_*, or -1
  bool timed;
};
constexpr StreamTarget kStreamTargets[] = {
    {"file", APP_IO_FILE, true},
    {"async", APP_IO_ASYNC, true},
    {"buffer", -1, true},
    {"mem", -1, true},
    {"custom", -1, true},
    {"usbmjpeg", APP_IO_PCCAM, false},
    {"usbvideo", APP_IO_PCCAM, false},
};
constexpr uint32_t kThruputMs = 20000;

uint64_t now_ms() {
  SYSTIM t{};
  get_tim(&t);
  return (static_cast<uint64_t>(t.utime) << 32) | t.ltime;
}

// Writes (or reads) blocks of bs bytes for 20 s: the bytes moved and the
// elapsed ms into *bytes and *ms; the result of the open.
int thruput_phase(const STREAM_DESC* d, const char16_t* name, bool write, uint8_t* buf, uint32_t bs, uint64_t* bytes,
                  uint64_t* ms) {
  STREAM_CONTEXT* h = stream_context_get();
  if (h == nullptr) return -1;
  const int r = d->open(h, name, write ? u"w" : u"r");
  if (r < 0) {
    printk("open file fail");
    stream_context_release(h);
    return r;
  }
  const uint64_t length = write ? 0 : d->length(h);
  const uint64_t start = now_ms();
  uint64_t moved = 0, pos = 0, elapsed = 0;
  while ((elapsed = now_ms() - start) <= kThruputMs) {
    if (write) {
      const int n = d->write(h, bs, buf);
      if (n < 0 || static_cast<uint32_t>(n) < bs) {
        d->seek(h, 0, 0);
      }
      if (n > 0) moved += static_cast<uint32_t>(n);
    } else {
      if (pos + bs > length) {
        d->seek(h, 0, 0);
        pos = 0;
      }
      const int n = d->read(h, bs, buf);
      if (n < 0) {
        printk("fread failed (%d)", n);
        break;
      }
      moved += static_cast<uint32_t>(n);
      pos += static_cast<uint32_t>(n);
      if (n == 0) dly_tsk(1);
    }
  }
  if (write) printk("length =%lld", static_cast<long long>(d->length(h)));
  d->close(h);
  stream_context_release(h);
  *bytes = moved;
  *ms = elapsed;
  return 0;
}

void thruput_report(const char* what, uint32_t bs, uint64_t bytes, uint64_t ms) {
  const float sec = static_cast<float>(ms) / 1000.0f;
  const float mbit = sec > 0.0f ? (static_cast<float>(bytes) / 131072.0f) / sec : 0.0f;
  printk("(bs=%d) %s %d bytes", static_cast<int>(bs), what[0] == 'w' ? "wrote" : "read", static_cast<int>(bytes));
  printk("(bs=%d) %s time elapsed : %f sec", static_cast<int>(bs), what, static_cast<double>(sec));
  printk("(bs=%d) %s throughput : %f Mbit/sec", static_cast<int>(bs), what, static_cast<double>(mbit));
}

int t_stream_thruput(tsrsh_env* env, int argc, char** argv) {
  if (argc < 4) return kUsage;
  const char letter = argv[3][0];
  int slot = -1;
  if (letter >= 'a' && letter <= 'g') slot = letter - 'a';
  if (letter >= 'A' && letter <= 'G') slot = letter - 'A';
  scardmgr_status st{};
  if (slot < 0 || scardmgr_get_status(slot, &st) != 0 || st.present == 0) {
    shell_printf(env,
                 "Usage: %s [slot] [bs]\nWhere\n  bs is an option that means block size\n  areas is an option that "
                 "means number of areas in all free space\n",
                 argv[0]);
    return -1;
  }
  const StreamTarget* t = nullptr;
  for (const StreamTarget& k : kStreamTargets)
    if (strcmp(k.name, argv[2]) == 0) t = &k;
  if (t == nullptr) return kUsage;
  const int32_t id = t->io >= 0 ? app_rec_ids.io[t->io] : -1;
  const STREAM_DESC* d = nullptr;
  if (id < 0 || mw_stream_cmd(MW_STREAM_GET, static_cast<mw_arg>(id), mw_arg_of(&d)) != 0 || d == nullptr) {
    shell_printf(env, "app stream_thruput: no %s stream in this build\n", t->name);
    return -1;
  }
  if (!t->timed) return 0;
  uint32_t bs = 0;
  if (argc < 5 || !num_n(argv[4], &bs) || bs == 0 || bs > 0x100000) return kUsage;
  uint8_t* buf = static_cast<uint8_t*>(pool1_get(bs));
  if (buf == nullptr) {
    shell_printf(env, "app stream_thruput: no memory for a block of %lu bytes\n", static_cast<unsigned long>(bs));
    return -1;
  }
  memset(buf, 0x5a, bs);
  char name8[40];
  snprintf(name8, sizeof name8, "%c:\\throughput_%d.bin", 'a' + slot, static_cast<int>(bs));
  char16_t name[40];
  uint32_t i = 0;
  for (; name8[i] != '\0'; ++i) name[i] = static_cast<char16_t>(name8[i]);
  name[i] = 0;
  const int mode = fs_get_codemode();
  fs_set_codemode(1);
  printk("--- file write size=%d ---", static_cast<int>(bs));
  uint64_t bytes = 0, ms = 0;
  int r = thruput_phase(d, name, true, buf, bs, &bytes, &ms);
  if (r >= 0) {
    thruput_report("write", bs, bytes, ms);
    dly_tsk(17);
    r = thruput_phase(d, name, false, buf, bs, &bytes, &ms);
    if (r >= 0) thruput_report("read", bs, bytes, ms);
    ff_remove(name);
  }
  fs_set_codemode(mode);
  pool1_rel(buf);
  return r < 0 ? r : 0;
}

// The default user matrix of "csc": YCbCr to RGB, then offsets and clamps.
constexpr uint32_t kUserCsc[10] = {0x00ffffff, 0x1e6f0400, 0x04a81cbf, 0x1fff0812, 0x1ffe04a8,
                                   0x00880688, 0x7f217eeb, 0x00ff0000, 0x00ff0000, 0x00ee0000};

int t_csc(tsrsh_env*, int argc, char** argv) {
  uint32_t v[4] = {0, 0, 0, 0};
  if (!unsigneds(argc, argv, 2, 2, v)) return kUsage;
  if (v[1] == 1 && !unsigneds(argc, argv, 2, 4, v)) return kUsage;
  uint32_t rec[10];
  memcpy(rec, kUserCsc, sizeof rec);
  if (v[1] == 1) {
    rec[0] = (v[2] << 16) | (v[3] & 0xffff);
    printk("======> csc ch:%d f_cs:%d t_cs:%d", static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[3]));
  } else if (v[1] == 2) {
    printk("======> csc user define csc ");
  } else {
    return 0;
  }
  vout_csc_set(v[0], rec);
  return 0;
}

int t_flash(tsrsh_env*, int argc, char** argv) {
  uint32_t v[2];
  if (!unsigneds(argc, argv, 2, 2, v)) return kUsage;
  HXC_Flash_Set_Timing(v[0], v[1]);
  printk("======> flash duriation:%d us  delay:%d us", static_cast<int>(v[0]), static_cast<int>(v[1]));
  return 0;
}

int t_mdly(tsrsh_env* env, int argc, char** argv) {
  uint32_t ms = 0;
  if (!unsigneds(argc, argv, 2, 1, &ms) || ms == 0) return kUsage;
  if (app_pback_config_thm_motion_delay(ms) != 0) {
    shell_printf(env, "app mdly: no thumbnail player\n");
    return -1;
  }
  printk("t_app_motion_dly:%d ms %f fps", static_cast<int>(ms), 1000.0 / static_cast<double>(ms));
  return 0;
}

int t_lcdr(tsrsh_env*, int argc, char** argv) {
  int32_t mode = 0;
  if (argc < 3 || !num_s(argv[2], &mode)) return kUsage;
  mode = static_cast<int16_t>(mode);
  printk("rotate lcd : (%d)", static_cast<int>(mode));
  disp_set_rotation(0, static_cast<uint32_t>(mode));
  return 0;
}

int t_bitrate(tsrsh_env*, int argc, char** argv) {
  uint32_t tenths = 0;
  if (!unsigneds(argc, argv, 2, 1, &tenths)) return kUsage;
  app_store_video_bitrate(tenths);
  return 0;
}

int t_rc_mode(tsrsh_env*, int argc, char** argv) {
  uint32_t ab[2];
  if (argc < 5 || !unsigneds(argc, argv, 3, 2, ab)) return kUsage;
  const int mode = strcmp(argv[2], "RCTL_CBR") == 0 ? 1 : 3;
  app_set_rc_mode(mode, static_cast<uint8_t>(ab[0]), static_cast<uint8_t>(ab[1]));
  return 0;
}

// The VDSP frame-rate monitor: its watch of the DSP's frames on or off.
int t_vdspmon(tsrsh_env* env, int argc, char** argv) {
  if (argc < 3) return kUsage;
  const bool on = strcmp(argv[2], "on") == 0;
  if (!on && strcmp(argv[2], "off") != 0) return 0;
  const mw_arg id = app_rec_monitor_ids[0];
  if (id == 0) {
    shell_printf(env, "app vdspmon: no VDSP monitor\n");
    return -1;
  }
  mw_module_cmd(MON_CMD_INVALIDATE, id, 0);
  const uint32_t pair[2] = {0xb100200e, on ? 1u : 0u};
  mw_module_cmd(MON_CMD_SET_PARAM, id, mw_arg_of(pair));
  if (on) mw_module_cmd(MON_CMD_VALIDATE, id, 0);
  return 0;
}

int t_gyro(tsrsh_env*, int argc, char** argv) {
  int32_t v[3];
  if (!decimals(argc, argv, 2, 3, v)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_gyro(op=%d, p1=%d, p2=%d)", static_cast<int>(v[0]), static_cast<int>(v[1]),
                 static_cast<int>(v[2]));
  if (v[0] != 0) return 0;
  app_dbg_printf(APP_DBG_INFO, "get gyro info");
  eis_status st{};
  app_img_get_eis_state(mw_arg_of(&st));
  app_dbg_printf(APP_DBG_INFO, "movx=%d", static_cast<int>(static_cast<int16_t>(st.x)));
  app_dbg_printf(APP_DBG_INFO, "movy=%d", static_cast<int>(static_cast<int16_t>(st.y)));
  return 0;
}

int t_lcdflip(tsrsh_env*, int argc, char** argv) {
  int32_t v[2];
  if (!decimals(argc, argv, 2, 2, v) || v[0] < 0 || v[0] >= static_cast<int32_t>(LCD_DEV_OPS)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_vout_lcdflip(%d %d)", static_cast<int>(v[0]), static_cast<int>(v[1]));
  devio_call(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]));
  return 0;
}

// The digital-zoom record of the advanced move: a 8 bits, b 16 bits, then
// c, d and e.
struct DzoomMove {
  uint8_t a;
  uint16_t b;
  uint32_t c, d, e;
};

int t_dzoom(tsrsh_env*, int argc, char** argv) {
  uint32_t v[5];
  if (!unsigneds(argc, argv, 2, 5, v)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_system_dzoom(%d, %d, %d, %d, %d)", static_cast<int>(v[0]), static_cast<int>(v[1]),
                 static_cast<int>(v[2]), static_cast<int>(v[3]), static_cast<int>(v[4]));
  const DzoomMove rec = {static_cast<uint8_t>(v[0]), static_cast<uint16_t>(v[1]), v[2], v[3], v[4]};
  app_vin_dzoom_adv_move(mw_arg_of(&rec));
  return 0;
}

// A statistics tile region: column r mod 4, row r / 4, its tile at
// 8 + 1020 x column, 8 + 1020 x row.
void tile_of(int32_t r, int32_t* col, int32_t* row) {
  *col = r % 4;
  *row = r / 4;
}
uint16_t tile_start(int32_t n) { return static_cast<uint16_t>(8 + 1020 * n); }

uint16_t get16(const uint8_t* p, int at) { return static_cast<uint16_t>(p[at] | (p[at + 1] << 8)); }
void put16(uint8_t* p, int at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The focus configuration record: u16 column_start, row_start, width,
// height, columns, rows, active_width, active_height; bytes fy_cfa_shift,
// fy_shift, fv_mod; u16 fv1_h, fv1_v, fv2_h, fv2_v shifts from byte 20.
enum { AF_COL = 0, AF_ROW = 2, AF_W = 4, AF_H = 6, AF_COLS = 8, AF_ROWS = 10, AF_AW = 12, AF_AH = 14, AF_FV = 20 };

void af_set(uint8_t* c, uint32_t col, uint32_t row, uint32_t w, uint32_t h, uint32_t shift) {
  put16(c, AF_COL, col);
  put16(c, AF_ROW, row);
  put16(c, AF_W, w);
  put16(c, AF_AW, w);
  put16(c, AF_H, h);
  put16(c, AF_AH, h);
  for (int i = 0; i < 4; ++i) put16(c, AF_FV + 2 * i, shift);
}

int t_afcfg(tsrsh_env*, int argc, char** argv) {
  int32_t v[2] = {0, 0};
  if (!decimals(argc, argv, 2, 1, v) || (argc > 3 && !num_d(argv[3], &v[1]))) return kUsage;
  if (v[0] == 1 && (argc < 4 || v[1] < 0)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_afcfg(%d)", static_cast<int>(v[0]));
  uint8_t c[IS2_AF_TILE_SIZE] = {};
  switch (v[0]) {
    case 0: {
      app_sensor_stat_cfg(0, mw_arg_of(c));
      static const struct {
        const char* text;
        int at;
        bool byte;
      } kFields[] = {{"af tile columns(%d)", AF_COLS, false},
                     {"af tile rows(%d)", AF_ROWS, false},
                     {"af tile column_start(%d)", AF_COL, false},
                     {"af tile row_start(%d)", AF_ROW, false},
                     {"af tile width(%d)", AF_W, false},
                     {"af tile height(%d)", AF_H, false},
                     {"af tile active_width(%d)", AF_AW, false},
                     {"af tile active_height(%d)", AF_AH, false},
                     {"af tile fy_cfa_shift(%d)", 16, true},
                     {"af tile fy_shift(%d)", 17, true},
                     {"af tile fv_mod(%d)", 18, true},
                     {"af tile fv1_h_shift(%d)", 20, false},
                     {"af tile fv1_v_shift(%d)", 22, false},
                     {"af tile fv2_h_shift(%d)", 24, false},
                     {"af tile fv2_v_shift(%d)", 26, false}};
      for (const auto& f : kFields)
        app_dbg_printf(APP_DBG_INFO, f.text, static_cast<int>(f.byte ? c[f.at] : get16(c, f.at)));
      return 0;
    }
    case 1: {
      int32_t col = 0, row = 0;
      tile_of(v[1], &col, &row);
      app_dbg_printf(APP_DBG_INFO, "af tile region(%d %d)", static_cast<int>(col), static_cast<int>(row));
      app_sensor_stat_cfg(1, mw_arg_of(c));
      af_set(c, tile_start(col), tile_start(row), 127, 204, 4);
      app_sensor_set_stat_cfg(mw_arg_of(c));
      return 0;
    }
    case 2:
      app_sensor_stat_cfg(1, mw_arg_of(c));
      af_set(c, 256, 10, 448, 816, 8);
      app_sensor_set_stat_cfg(mw_arg_of(c));
      return 0;
    default: return 0;
  }
}

// The exposure tiles in the statistics record: u16 ae_tile_num_col,
// num_row, col_start, row_start, width, height, pix_min, pix_max.
enum { AE_AT = 24 };

int t_aecfg(tsrsh_env*, int argc, char** argv) {
  int32_t v[2] = {0, 0};
  if (!decimals(argc, argv, 2, 1, v) || (argc > 3 && !num_d(argv[3], &v[1]))) return kUsage;
  if (v[0] == 1 && (argc < 4 || v[1] < 0)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_aecfg(%d)", static_cast<int>(v[0]));
  uint8_t info[IS2_STAT_INFO_SIZE] = {};
  auto place = [&](uint32_t col, uint32_t row, uint32_t w, uint32_t h) {
    QMV_sensor_img_cmd(IS2_GET_AAA_STAT_INFO, 0, mw_arg_of(info));
    put16(info, AE_AT + 4, col);
    put16(info, AE_AT + 6, row);
    put16(info, AE_AT + 8, w);
    put16(info, AE_AT + 10, h);
    QMV_sensor_img_cmd(IS2_SET_AAA_STAT_INFO, 0, mw_arg_of(info));
  };
  switch (v[0]) {
    case 0: {
      QMV_sensor_img_cmd(IS2_GET_AAA_STAT_INFO, 0, mw_arg_of(info));
      static const char* const kTexts[] = {"ae tile ae_tile_num_col(%d)",   "ae tile ae_tile_num_row(%d)",
                                           "ae tile ae_tile_col_start(%d)", "ae tile ae_tile_row_start(%d)",
                                           "ae tile ae_tile_width(%d)",     "ae tile ae_tile_height(%d)",
                                           "ae tile ae_pix_min_value(%d)",  "ae tile ae_pix_max_value(%d)"};
      for (int i = 0; i < 8; ++i) app_dbg_printf(APP_DBG_INFO, kTexts[i], static_cast<int>(get16(info, AE_AT + 2 * i)));
      return 0;
    }
    case 1: {
      int32_t col = 0, row = 0;
      tile_of(v[1], &col, &row);
      app_dbg_printf(APP_DBG_INFO, "ae tile region(%d %d)", static_cast<int>(col), static_cast<int>(row));
      place(tile_start(col), tile_start(row), 85, 127);
      return 0;
    }
    case 2: place(0, 8, 342, 510); return 0;
    case 3:
    case 4: {
      ae_info ae{};
      app_img_get_ae_info(mw_arg_of(&ae), static_cast<mw_arg>(v[0] - 3));
      app_dbg_printf(APP_DBG_INFO, "ae info ev_index(%d)", static_cast<int>(ae.ev_index));
      app_dbg_printf(APP_DBG_INFO, "ae info agc_index(%d)", static_cast<int>(static_cast<int16_t>(ae.agc_index)));
      app_dbg_printf(APP_DBG_INFO, "ae info nf_index(%d)", static_cast<int>(ae.nf_index));
      app_dbg_printf(APP_DBG_INFO, "ae info shutter_index(%d)",
                     static_cast<int>(static_cast<int16_t>(ae.shutter_index)));
      return 0;
    }
    default: return 0;
  }
}

int t_guilayout(tsrsh_env*, int argc, char** argv) {
  int32_t v[5];
  if (!decimals(argc, argv, 2, 5, v)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_guilayout(id=%d, x=%d, y=%d, w=%d, h=%d)", static_cast<int>(v[0]),
                 static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]), static_cast<int>(v[4]));
  const uint32_t id = static_cast<uint32_t>(v[0]);
  GUI_Set_Area(id, static_cast<uint16_t>(v[1]), static_cast<uint16_t>(v[2]), static_cast<uint16_t>(v[3]),
               static_cast<uint16_t>(v[4]));
  GUI_Show(id);
  GUI_Flush();
  const GOBJ* o = gobj_get(0, id);
  const GOBJ none{};
  if (o == nullptr) o = &none;
  app_dbg_printf(APP_DBG_FUNC, "t_app_guilayout(x=%d, y=%d, w=%d, h=%d)", static_cast<int>(o->x),
                 static_cast<int>(o->y), static_cast<int>(o->width), static_cast<int>(o->height));
  return 0;
}

int t_cmd(tsrsh_env*, int argc, char** argv) {
  int32_t v[3] = {0, 0, 0};
  if (!decimals(argc, argv, 2, 1, v)) return kUsage;
  const int given = argc - 2 < 3 ? argc - 2 : 3;
  if (!decimals(argc, argv, 2, given, v)) return kUsage;
  app_dbg_printf(APP_DBG_FUNC, "t_app_command(%d)", static_cast<int>(v[0]));
  if (v[0] >= 0 && v[0] <= 2 && given < 2) return kUsage;
  const uint32_t a = static_cast<uint32_t>(v[1]);
  switch (v[0]) {
    case 0: disp_mirror_set(a); break;
    case 1: devio_call(0, a); break;
    case 2: disp_cmd_100a(0, gsSysStatus.dchan_dev, a, gsSysStatus.vout_ar_s, 0); break;
    case 3: HXC_Vout_Set_Display_Mode(1, 0, 3); break;
    case 4:
    case 5: {
      const uint32_t m = v[0] == 4 ? 3 : 1;
      hxc_pref_set(pref_face_smile, 1);
      gsSysStatus.face_request = static_cast<uint16_t>(m);
      gsSysStatus.face_changed = static_cast<uint8_t>(m);
      FS_Enable();
      break;
    }
    default: break;
  }
  return 0;
}

// In matching order; the first name equal to word 1 runs.
const SubCommand kSubCommands[] = {
    {"sleep", "MS", t_sleep},
    {"key", "CODE KIND (KIND 0 press, 1 release, 2 hold)", t_key},
    {"hmi", "WORD", t_hmi},
    {"batch", "PATH", t_batch},
    {"nvd", "OP MODULE [ADDRESS VALUE] (OP rd, wr, run, reload, save, dump)", t_nvd},
    {"stream_thruput", "TARGET SLOT BS (TARGET file, async, buffer, mem, custom, usbmjpeg, usbvideo; SLOT a-g)",
     t_stream_thruput},
    {"mempool", "", t_mempool},
    {"csc", "CHANNEL MODE [FROM TO] (MODE 1 FROM and TO colour spaces, 2 the user matrix)", t_csc},
    {"profile", "MS", t_profile},
    {"flash", "DURATION_US DELAY_US", t_flash},
    {"mdly", "MS (1 or more)", t_mdly},
    {"focus", "INDEX", t_focus},
    {"pb_stl_cap", "V1 V2 V3 V4 W H", t_pb_stl_cap},
    {"ptk_lv", "LEVEL (0-4)", t_ptk_lv},
    {"lcdr", "MODE", t_lcdr},
    {"bitrate", "TENTHS (of Mbit/s)", t_bitrate},
    {"rc_mode", "MODE A B (MODE RCTL_CBR, else variable)", t_rc_mode},
    {"vdspmon", "on|off", t_vdspmon},
    {"switch", "INDEX", t_switch},
    {"configgpio", "LINE OUT", t_configgpio},
    {"setgpio", "LINE LEVEL", t_setgpio},
    {"getgpio", "LINE", t_getgpio},
    {"lens",
     "OP P1 [P2 ...] (OP 0 init, 3 zoom in, 4 zoom out, 5 focus far, 6 focus near: P1 speed, P2 steps; 7 lens test: "
     "P1 relative, P2 pre-zoom, P3 zoom speed, P4 focus speed, P5 focus step)",
     t_lens},
    {"gyro", "OP P1 P2 (OP 0 reads the motion)", t_gyro},
    {"display", "WHICH VALUE (WHICH 0 hides the layers of VALUE on channel 1, else shows them)", t_display},
    {"mirror", "- MODE", t_mirror},
    {"lcdflip", "OPERATION VALUE (OPERATION 0-11 of the LCD device)", t_lcdflip},
    {"lcdset", "CS REGISTER DATA", t_lcdset},
    {"lcdreg", "REGISTER DATA", t_lcdreg},
    {"tv", "MODE", t_tv},
    {"debug", "MASK", t_debug},
    {"chgmode", "INDEX", t_chgmode},
    {"dzoom", "A B C D E", t_dzoom},
    {"aebias", "BIAS", t_aebias},
    {"afcfg", "OP [REGION] (OP 0 show, 1 one region, 2 the centre window)", t_afcfg},
    {"aecfg", "OP [REGION] (OP 0 show, 1 one region, 2 the wide window, 3 and 4 the exposure state)", t_aecfg},
    {"rwe", "MODE ADDRESS VALUE (ADDRESS four, VALUE two hex digits; MODE 0 write, else read)", t_rwe},
    {"guilayout", "ID X Y W H", t_guilayout},
    {"guibmp", "ID BITMAP", t_guibmp},
    {"guitest", "OP P0 P1", t_guitest},
    {"touchcali", "", t_touchcali},
    {"rtc", "OP (0 set 2009-01-02 03:04:05, else read)", t_rtc},
    {"cmd", "OP [A [B]] (OP 0 mirror, 1 LCD operation 0, 2 the LCD channel's mode, 3 the LCD layers, 4 and 5 faces)",
     t_cmd},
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

// This build has no adjustment store.
int (*app_adj_rd)(int, uint16_t) = nullptr;
int (*app_adj_wr)(int, uint16_t, uint8_t) = nullptr;
int (*app_adj_run)(int, uint16_t) = nullptr;
int (*app_adj_reload)(int, uint16_t, uint32_t) = nullptr;
int (*app_adj_save)(int) = nullptr;
int (*app_adj_dump)(int) = nullptr;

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
