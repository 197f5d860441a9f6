// t ia2 -eis: the image stabiliser from the debug shell (see img_ia2_eis.h).
#include "src/img/manager/img_ia2_eis.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/base/align_buf.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/devices/eis.h"
#include "src/devices/eis_gyro.h"
#include "src/devices/gyro.h"
#include "src/devices/lens.h"
#include "src/drivers/adc.h"
#include "src/fio/fs/ff.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr uint32_t kSensorImgRestoreView = 0xb60010e1u;  // digital zoom back to the full view
constexpr uint32_t kImgAlgoEisRange = 0xc5001095u;       // stabiliser zoom range
constexpr uint32_t kLogLineBytes = 64;
constexpr uint32_t kMaxLogBufsize = 1u << 16;  // x 2048 bytes: beyond any pool

// The window's offset and skew pairs, pixels x 65536; the skew directly
// behind the offset (the stabiliser reads both from the offset's address).
struct Pairs {
  int32_t offset[2];
  int32_t skew[2];
};
Pairs g_pairs;

const char* arg(int argc, char** argv, int i) { return i < argc && argv[i] ? argv[i] : ""; }
long num(int argc, char** argv, int i) { return atol(arg(argc, argv, i)); }

void usage(uint8_t type) {
  if (type == EIS_MODE_OFF) {
    test_printf("Usage: t ia2 -eis status:\t\tDIS/EIS get status\n\n");
    return;
  }
  test_printf(
      "t ia2 -eis status: DIS/EIS get status\n"
      "t ia2 -eis on|off: DIS/EIS on or off\n"
      "t ia2 -eis dz_off: digital zoom back to the full view\n"
      "t ia2 -eis set_range [min] [max]: zoom range of the stabiliser\n"
      "t ia2 -eis offset [mov_x] [mov_y]: move the window (pixels)\n"
      "t ia2 -eis skew [skew_x] [skew_y]: skew the window (pixels)\n"
      "t ia2 -eis mc_ctrl [en]: motion compensation on (1) or off (0)\n"
      "t ia2 -eis rsc_ctrl [en]: rolling shutter correction on (1) or off (0)\n"
      "t ia2 -eis log|log2 [file] [bufsize] [sec]: record the gyro samples to a file\n");
  if (type != EIS_MODE_DSP) return;
  test_printf(
      "====================== DIS TEST FUNCTION ======================\n"
      "t ia2 -eis set_dis_hist_null\n"
      "t ia2 -eis dis_print_hist [dir 0|1] [blk 0|1] [en] [bin]\n"
      "t ia2 -eis me_lamda [lamda]\n"
      "t ia2 -eis mc_beta [beta 0-100]\n"
      "t ia2 -eis set_blk [blk 0|1]\n"
      "t ia2 -eis set_blk_pos [blk 0|1] [start 0-100] [height 1-100]\n"
      "t ia2 -eis me_res [x_res] [y_res]\n"
      "t ia2 -eis me_bin [x_bin] [y_bin]\n"
      "t ia2 -eis algo [mode] [level] [thred_x] [thred_y]\n");
}

void status(const eis_status& st) {
  test_printf("enable: %d\n", eis_ctrl.enable);
  test_printf("mc_enable: %d\n", eis_ctrl.mc_enable);
  test_printf("rsc_enable: %d\n", eis_ctrl.rsc_enable);
  test_printf("stabilizer type: %d\n", eis_ctrl.stabilizer_type);
  test_printf("enable_pref: %d\n", eis_ctrl.enable_pref);
  test_printf("rsc_enable_pref: %d\n", eis_ctrl.rsc_enable_pref);
  test_printf("angular_velocity_x: %d\n", static_cast<int16_t>(st.x));
  test_printf("angular_velocity_y: %d\n", static_cast<int16_t>(st.y));
  test_printf("max_angular_velocity_x: %d\n", st.full_scale_x);
  test_printf("max_angular_velocity_y: %d\n", st.full_scale_y);
  if (st.mode == EIS_MODE_GYRO) {
    test_printf("Flag_enhance_EIS_turbo: %d\n", eis_cfg.gyro_allowed);
    test_printf("Dbg_port_enable: %d\n", eis_cfg.rs_active);
    test_printf("adc_sampling_rate: %d\n", eis_ctrl.adc_sampling_rate);
  }
}

int send_pairs() {
  return eis_cmd(EIS_CMD_MOTION_SET, reinterpret_cast<uintptr_t>(g_pairs.offset),
                 reinterpret_cast<uintptr_t>(g_pairs.skew));
}

// The sampling interval of the gyro log in ms: the stabiliser's for a
// digital gyro, the ADC's for an analog one; 0 when the ADC is off.
uint32_t log_interval() {
  gyro_info gi{};
  gyro_get_handler(&gi);
  if (gi.interface != 0) return eis_ctrl.adc_sampling_rate;
  uint32_t adc[7] = {};
  adc_get_config(adc);
  if (adc[0] == 0) {
    test_printf("adc is disabled!\n");
    return 0;
  }
  return adc[1];
}

// One pass of the gyro log: the stabiliser fills count samples of the four
// channels, then each sample is one line of the file. false when the
// samples did not come or the file could not take them.
bool log_pass(FF_FILE* f, eis_ring* ch, uint32_t mode, uint32_t count, uint32_t seconds, uint32_t pass,
              uint32_t* number) {
  test_printf("--- Loop #%d START! ---\n", static_cast<int>(pass));
  for (unsigned c = 0; c < 4; ++c) ch[c].write = ch[c].read = 0;
  eis_log_request req{mode, count, ch};
  if (eis_cmd(EIS_CMD_CAPTURE_RAW, reinterpret_cast<uintptr_t>(&req), 0) != 0) return false;
  dly_tsk(1000 * seconds - 1);
  // The samples come within the pass's time; a stabiliser that stopped
  // sampling gets as long again before the log gives up.
  for (uint32_t waited = 0; ch[3].write < count && waited < 1000 * seconds; ++waited) dly_tsk(1);
  eis_log_request stop{0, 0, ch};
  eis_cmd(EIS_CMD_CAPTURE_RAW, reinterpret_cast<uintptr_t>(&stop), 0);
  if (ch[3].write < count) {
    test_printf("the gyro gave %d of %d samples\n", static_cast<int>(ch[3].write), static_cast<int>(count));
    return false;
  }
  test_printf("--- Loop #%d FINISH! ---\n", static_cast<int>(pass));
  for (unsigned c = 0; c < 4; ++c) ch[c].read = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t v[4];
    for (unsigned c = 0; c < 4; ++c) {
      v[c] = ch[c].base[ch[c].read];
      ch[c].read = ch[c].read + 1 == ch[c].size ? 0 : ch[c].read + 1;
    }
    char line[kLogLineBytes];
    const int n =
        snprintf(line, sizeof line, "%6d %5d %5d %5d %5d\n", static_cast<int>((*number)++), v[0], v[1], v[2], v[3]);
    // The whole line, its end too (31 bytes up to sample 999,999).
    const uint32_t len = n < 0 ? 0u : n >= static_cast<int>(sizeof line) ? sizeof line - 1 : static_cast<uint32_t>(n);
    if (ff_fwrite(line, 1, len, f) != len) {
      test_printf("cannot write the gyro log!\n");
      return false;
    }
  }
  return true;
}

int gyro_log(int argc, char** argv, uint32_t mode) {
  const char* name = arg(argc, argv, 3);
  const long bufsize = num(argc, argv, 4), sec = num(argc, argv, 5);
  if (bufsize <= 0 || bufsize > static_cast<long>(kMaxLogBufsize) || sec <= 0 || sec > 86400) {
    usage(eis_ctrl.stabilizer_type);
    return -1;
  }
  FF_FILE* f = ff_fopen(name, "w");
  if (!f) {
    test_printf("unable to open '%s'!\n", name);
    return -1;
  }
  const uint32_t bytes = static_cast<uint32_t>(bufsize) * 2048u;
  void* aligned = nullptr;
  void* raw = nullptr;
  const int got = get_align_buf(&aligned, &raw, bytes, 8, ALIGN_BUF_POOL_GENERAL);
  if (got != 0) {
    test_printf("cannot allocate %d memory!\n", static_cast<int>(bytes));
    ff_fclose(f);
    return got;
  }
  int r = 0;
  const uint32_t interval = log_interval();
  if (interval == 0) {
    r = -1;
  } else {
    const uint32_t entries = static_cast<uint32_t>(bufsize) * 256u;
    eis_ring ch[4];
    for (unsigned c = 0; c < 4; ++c) ch[c] = eis_ring{static_cast<uint16_t*>(aligned) + c * entries, entries, 0, 0};
    const uint32_t total = static_cast<uint32_t>(1000u * static_cast<uint32_t>(sec) / interval);
    const uint32_t per = 250u * static_cast<uint32_t>(bufsize);
    const uint32_t passes = total / per, rest = total - passes * per;
    const uint32_t per_seconds = interval * per / 1000 + 1;
    uint32_t number = 0;
    uint32_t i = 0;
    for (; i < passes && r == 0; ++i)
      if (!log_pass(f, ch, mode, per, per_seconds, i, &number)) r = -1;
    if (rest && r == 0) {
      const uint32_t seconds = passes == 0 ? static_cast<uint32_t>(sec) : interval * rest / 1000 + 1;
      if (!log_pass(f, ch, mode, rest, seconds, i, &number)) r = -1;
    }
    if (r == 0) test_printf("+\n");
  }
  rel_align_buf(raw, ALIGN_BUF_POOL_GENERAL);
  ff_fclose(f);
  return r;
}

// The stabiliser's own words (types 1 and 2).
int stabiliser_word(const char* w, int argc, char** argv, bool* known) {
  *known = true;
  const long a = num(argc, argv, 3), b = num(argc, argv, 4);
  if (!strcmp(w, "on") || !strcmp(w, "off")) {
    eis_cmd(EIS_CMD_ENABLE, !strcmp(w, "on") ? 1 : 0, 0);
  } else if (!strcmp(w, "dz_off")) {
    uint8_t zero[32] = {};
    QMV_sensor_img_cmd(kSensorImgRestoreView, 0, reinterpret_cast<mw_arg>(zero));
  } else if (!strcmp(w, "set_range")) {
    const uint32_t lo = static_cast<uint32_t>(a) & 0xffu, hi = static_cast<uint32_t>(b) & 0xffu;
    QMV_img_algo_cmd(kImgAlgoEisRange, lo, hi > lo ? hi : lo);
  } else if (!strcmp(w, "offset") || !strcmp(w, "skew")) {
    int32_t* pair = !strcmp(w, "offset") ? g_pairs.offset : g_pairs.skew;
    pair[0] = static_cast<int32_t>(static_cast<uint32_t>(a) << 16);
    pair[1] = static_cast<int32_t>(static_cast<uint32_t>(b) << 16);
    send_pairs();
  } else if (!strcmp(w, "mc_ctrl") || !strcmp(w, "rsc_ctrl")) {
    eis_cmd(!strcmp(w, "mc_ctrl") ? EIS_CMD_SET_ACTIVE : EIS_CMD_SET_VALID, (a & 0xff) != 0 ? 1 : 0, 0);
  } else if (!strcmp(w, "focal")) {
    lens_zoom_status zs{};
    lens_get_zoom_status(&zs);
    test_printf("focal length = %d\n", zs.focal);
  } else if (!strcmp(w, "m_win_sft") || !strcmp(w, "low_limit") || !strcmp(w, "minus_h")) {
  } else if (!strcmp(w, "retry_count")) {
    printk_color(1, "prev retry_count=%d, new retry_count=%d", static_cast<int>(eis_cfg.retry_limit),
                 static_cast<int>(a));
    eis_cfg.retry_limit = static_cast<uint32_t>(a);
  } else if (!strcmp(w, "bias")) {
    eis_cfg.mean_shift = static_cast<uint32_t>(a);
  } else if (!strcmp(w, "clip")) {
    eis_ctx.clip = static_cast<uint8_t>(a);
  } else if (!strcmp(w, "adj")) {
    eis_ctx.adj_start = static_cast<int8_t>(a);
    printk_color(1, "adj_start_gyro_point=%d", eis_ctx.adj_start);
  } else if (!strcmp(w, "cmd_dly")) {
    eis_ctrl.cmd_dly = static_cast<uint8_t>(a);
  } else if (!strcmp(w, "pan_thd")) {
    eis_ctx.pan_thd_x = static_cast<uint8_t>(a);
    eis_ctx.pan_thd_y = static_cast<uint8_t>(b);
  } else if (!strcmp(w, "slide_start")) {
    eis_ctx.slide_start = static_cast<uint8_t>(a);
  } else if (!strcmp(w, "rsc_str")) {
    eis_ctrl.rsc_str[0] = static_cast<uint8_t>(a);
    eis_ctrl.rsc_str[1] = static_cast<uint8_t>(b);
  } else if (!strcmp(w, "vert_scale")) {
    eis_cfg.vert_scale = static_cast<uint8_t>(a);
  } else if (!strcmp(w, "range_perct")) {
    eis_cfg.trans_perct = static_cast<uint8_t>(a);
    eis_cfg.rate_perct = static_cast<uint8_t>(b);
  } else if (!strcmp(w, "dbg_port_dir")) {
    eis_cfg.rs_x = static_cast<uint8_t>(a);
    eis_cfg.rs_y = static_cast<uint8_t>(b);
  } else if (!strcmp(w, "enhance_eis")) {
    eis_cfg.gyro_allowed = static_cast<uint8_t>(a);
  } else if (!strcmp(w, "dbg_port")) {
    eis_cfg.rs_active = static_cast<uint8_t>(a);
  } else if (!strcmp(w, "print_dbg")) {
    eis_cfg.gyro_allowed = eis_cfg.rs_active = 0;
    eis_print_dbg();
    eis_cfg.gyro_allowed = eis_cfg.rs_active = 1;
  } else if (!strcmp(w, "log") || !strcmp(w, "log2")) {
    return gyro_log(argc, argv, !strcmp(w, "log") ? 1u : 2u);
  } else {
    *known = false;
  }
  return 0;
}

// The image-based stabiliser's words (type 1 only); -1 for a value out of
// its range.
int dis_word(const char* w, int argc, char** argv, bool* known) {
  *known = true;
  const long a = num(argc, argv, 3), b = num(argc, argv, 4), c = num(argc, argv, 5), d = num(argc, argv, 6);
  const uint32_t a8 = static_cast<uint32_t>(a) & 0xffu, b8 = static_cast<uint32_t>(b) & 0xffu;
  if (!strcmp(w, "set_dis_hist_null")) {
    dis_set_hist_null();
  } else if (!strcmp(w, "dis_print_hist")) {
    uint32_t bin = static_cast<uint32_t>(d) & 0xffu;
    if (a8 > 1 || b8 > 1 || bin % 4 != 0) return -1;
    uint32_t bx = 0, by = 0;
    dis_get_hist_bins(&bx, &by);
    const uint32_t most = a8 == 0 ? bx : by;
    if (bin > most) bin = most;
    dis_set_print_hist(a8, b8, static_cast<uint32_t>(c) & 0xffu, bin);
  } else if (!strcmp(w, "me_lamda")) {
    dis_set_me_lamda(a8);
  } else if (!strcmp(w, "mc_beta")) {
    if (a8 > 100) return -1;
    dis_set_mc_beta(a8);
  } else if (!strcmp(w, "set_blk")) {
    if (a8 > 1) return -1;
    dis_set_blk(a8);
  } else if (!strcmp(w, "set_blk_pos")) {
    const uint32_t start = static_cast<uint32_t>(b) & 0xffffu, height = static_cast<uint32_t>(c) & 0xffffu;
    if (a8 > 1 || start > 100 || height < 1 || height > 100) return -1;
    dis_set_blk_pos(a8, start, height);
  } else if (!strcmp(w, "me_res")) {
    dis_set_me_res(static_cast<int8_t>(a8), static_cast<int8_t>(b8));
  } else if (!strcmp(w, "me_bin")) {
    if (a8 == 0 || b8 == 0) return -1;
    eis_me_bin();
  } else if (!strcmp(w, "algo")) {
    eis_cmd(EIS_CMD_SET_LEVEL, static_cast<uintptr_t>(a), a == 1 || a == 2 ? static_cast<uintptr_t>(b) : 0);
  } else if (!strcmp(w, "dis_2nd")) {
    eis_cmd(EIS_CMD_SET_PERCENT, static_cast<uintptr_t>(a), 0);
  } else {
    *known = false;
  }
  return 0;
}

}  // namespace

extern "C" int test_ia2_eis(void* env, int argc, char** argv) {
  (void)env;
  eis_status st{};
  eis_cmd(EIS_CMD_GET_STATUS, reinterpret_cast<uintptr_t>(&st), 0);
  const uint8_t type = st.mode;
  const char* w = arg(argc, argv, 2);
  if (argc < 3 || !strcmp(w, "--help")) {
    usage(type);
    return -1;
  }
  if (!strcmp(w, "status")) {
    status(st);
    return 0;
  }
  if (type != EIS_MODE_OFF) {
    bool known = false;
    const int r = stabiliser_word(w, argc, argv, &known);
    if (known) return r;
    if (type == EIS_MODE_DSP) {
      const int d = dis_word(w, argc, argv, &known);
      if (known) return d;
    }
  }
  usage(type);
  return -1;
}
