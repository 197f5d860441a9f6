// t ia2: the image-algorithm test commands (see img_ia2.h).
#include "src/img/manager/img_ia2.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/devices/sof.h"
#include "src/fio/fs/ff.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/adj_cmd.h"
#include "src/img/aaa/ae_cmd.h"
#include "src/img/aaa/awb_cmd.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/aaa/ia2_services.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_ia2_af.h"
#include "src/img/manager/img_ia2_eis.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/calib_af.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/sensor/img_vin.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr int kRed = 1, kGreen = 2;
constexpr ID kWarpPool = 1;
constexpr uint32_t kQ16One = 0x10000;
constexpr uint32_t kSensorImgReadout = 0xb6001034u;
constexpr uint32_t kSensorImgGetVignette = 0xb600105du;
constexpr uint32_t kImgAlgoSetRaw = 0xc5001e12u, kImgAlgoGetRaw = 0xc5001e13u;
constexpr uint32_t kVncShow = 0xfe, kVncSetBits = 1, kVncGetBits = 2;
constexpr char kTestWarpName[] = "l:\\test.warp";
constexpr int kNameBytes = 64;

const char* arg(int argc, char** argv, int i) { return i < argc && argv[i] != nullptr ? argv[i] : ""; }
long num(int argc, char** argv, int i) { return atol(arg(argc, argv, i)); }
bool is(const char* a, const char* word) { return strcmp(a, word) == 0; }
const char* on_off(uint8_t v) { return v != 0 ? "on" : "off"; }

// A decimal number: an optional '-' and then digits only (an empty word is
// one too, as the shell's empty slots convert to 0).
bool decimal(const char* s) {
  if (*s == '-') ++s;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// ---- -3a ------------------------------------------------------------------------------------

// The manager's 3A enable record: the four switches and its spare bytes.
using AaaCtrl = img_aaa_ctrl;

int get_ctrl(AaaCtrl* c) { return QMV_img_algo_cmd(MW_IA_GET_AAA_CTRL, mw_arg_of(c), 0); }
int set_ctrl(const AaaCtrl& c) { return QMV_img_algo_cmd(MW_IA_SET_AAA_CTRL, mw_arg_of(&c), 0); }

// The detection state's wait: one statistics frame at a time.
uint32_t dsp_count() {
  const img_vin_port* p = img_vin_get_port();
  return p != nullptr && p->frame_count != nullptr ? p->frame_count() : 0;
}
void wait_dsp_event() {
  const img_vin_port* p = img_vin_get_port();
  if (p != nullptr && p->wait_frame_after != nullptr && p->frame_count != nullptr)
    p->wait_frame_after(p->frame_count());
  else
    dly_tsk(1);
}

int opt_3a(void*, int argc, char** argv) {
  AaaCtrl c{};
  get_ctrl(&c);
  const char* w = arg(argc, argv, 2);
  if (argc < 3 || is(w, "--help")) {
    test_printf("Usage: t %s -3a  [on|off]:\tturn on/off 3A\n", argv[0]);
    test_printf("       t %s -3a  info:\tshow the 3A switches\n", argv[0]);
    test_printf("       t %s -3a  flk:\tmeasure the flicker\n", argv[0]);
    test_printf("       t %s -3a  raw:\ttoggle the raw-domain 3A\n", argv[0]);
    test_printf("       t %s -3a  version:\tshow the 3A versions\n", argv[0]);
    test_printf("       t %s -3a  [ae] [awb] [af] [adj]:\tset each switch (0/1)\n", argv[0]);
    return -1;
  }
  if (is(w, "info")) {
    printk("ae :%s", on_off(c.ae));
    printk("awb:%s", on_off(c.awb));
    printk("af :%s", on_off(c.af));
    printk("adj:%s", on_off(c.adj));
    return 0;
  }
  if (is(w, "on") || is(w, "off")) {
    const uint8_t v = is(w, "on") ? 1 : 0;
    c = AaaCtrl{v, v, v, v};
    set_ctrl(c);
    return 0;
  }
  if (is(w, "flk")) {
    aaa_flicker_detect_start(0);
    aaa_flicker_detect_start(1);
    printk_color(kRed, "Time = %d ms", static_cast<int>(dsp_count()));
    uint8_t st[4] = {};
    for (;;) {
      aaa_get_stat_counter(st);
      if (st[1] == 0) break;
      dly_tsk(10);
    }
    printk_color(kRed, "Time = %d ms", static_cast<int>(dsp_count()));
    printk("------------flicker : %dHz------------", st[2]);
    return 0;
  }
  if (is(w, "raw")) {
    uint32_t v = 0;
    QMV_img_algo_cmd(kImgAlgoGetRaw, mw_arg_of(&v), 0);
    v = 1 - v;
    printk("aaa_raw:%s", on_off(v != 0));
    QMV_img_algo_cmd(kImgAlgoSetRaw, v, 0);
    return 0;
  }
  if (is(w, "version")) {
    struct {
      uint16_t trunk;
      uint32_t aaa, af;
    } ver{};
    uint32_t rec[4] = {};
    QMV_img_algo_cmd(MW_IA_GET_ADJ_VERSION, mw_arg_of(rec), 0);
    ver.trunk = static_cast<uint16_t>(rec[0]);
    ver.aaa = rec[1];
    ver.af = rec[2];
    test_printf("trunk: %d\naaa_release_num: %d\naf_release_num: %d\n", ver.trunk, static_cast<int>(ver.aaa),
                static_cast<int>(ver.af));
    return 0;
  }
  if (decimal(w)) {
    c = AaaCtrl{static_cast<uint8_t>(num(argc, argv, 2)), static_cast<uint8_t>(num(argc, argv, 3)),
                static_cast<uint8_t>(num(argc, argv, 4)), static_cast<uint8_t>(num(argc, argv, 5))};
    set_ctrl(c);
    return 0;
  }
  test_printf("Usage: t %s -3a  [on|off]:\tturn on/off 3A\n", argv[0]);
  return -1;
}

// ---- -fpn -----------------------------------------------------------------------------------

int opt_fpn(void*, int argc, char** argv) {
  const char* w = arg(argc, argv, 2);
  const uint32_t v = num(argc, argv, 3) != 0 ? 1 : 0;
  if (is(w, "debug")) {
    fpn_set_debug(v);
    fpn_cmd_set_debug(v);
    return 0;
  }
  if (is(w, "error_handle")) {
    fpn_set_error_handle(v);
    return 0;
  }
  test_printf(
      "t ia2 -fpn debug [0/1] : Set IA2 & CMD-ext FPN debug msg\n"
      "t ia2 -fpn error_handle [0/1] : Set CMD-ext FPN error handle\n");
  return -1;
}

// ---- -vnc -----------------------------------------------------------------------------------

enum { kVncSide = 33, kVncEntries = kVncSide * kVncSide };

// The vignette block as the sensor image manager gives it: enable, gain
// shift and the four gain tables.
struct VncBlock {
  uint8_t enable, gain_shift;
  uint8_t pad[2];
  uint32_t table[4];
};

void vnc_usage() {
  test_printf(
      "Usage: t img -vnc [mode] [enable] : test vignette function\n"
      "       mode = [v|s], v: video mode, s: still mode\n"
      "       enable 0:disable, 1:enable\n\n");
}

int opt_vnc(void*, int argc, char** argv) {
  if (argc != 4) {
    vnc_usage();
    return -1;
  }
  const char* m = arg(argc, argv, 2);
  uint32_t mode = 0;
  if (is(m, "s")) {
    mode = 1;
  } else if (!is(m, "v")) {
    printk("Error: Unknown mode");
  }
  VncBlock blk{};
  QMV_sensor_img_cmd(kSensorImgGetVignette, mode, mw_arg_of(&blk));
  static const char* const kNames[4] = {"RED", "GE", "GO", "BLUE"};
  const char* w = arg(argc, argv, 3);
  const bool show = is(w, "show"), row = is(w, "row_avg"), col = is(w, "col_avg");
  if (show || row || col) {
    QMV_img_algo_cmd(MW_IA_VIGNETTE_CAL_CMD, kVncShow, 0);
    for (int t = 0; t < 4; ++t) {
      // A table address outside DRAM (none given) prints no entries.
      const uint16_t* g = static_cast<const uint16_t*>(dram_ptr(blk.table[t]));
      if (show) {
        printk("----- %s -----", kNames[t]);
        if (g == nullptr) continue;
        for (int r = 0; r < kVncSide; ++r) {
          char line[kVncSide * 8];
          int n = 0;
          for (int c = 0; c < kVncSide; ++c) n += snprintf(line + n, sizeof line - n, "%4d ", g[r * kVncSide + c]);
          printk("%s", line);
        }
        continue;
      }
      printk(row ? "----- %s Row average -----" : "----- %s Column average -----", kNames[t]);
      if (g == nullptr) continue;
      char line[kVncSide * 8];
      int n = 0;
      for (int i = 0; i < kVncSide; ++i) {
        uint16_t sum = 0;  // summed in 16 bits
        for (int j = 0; j < kVncSide; ++j)
          sum = static_cast<uint16_t>(sum + (row ? g[i * kVncSide + j] : g[j * kVncSide + i]));
        n += snprintf(line + n, sizeof line - n, "%4d ", sum / kVncSide);
      }
      printk("%s", line);
    }
    return 0;
  }
  // The request's first word points to the enable bits.
  uint32_t bits = 0;
  uintptr_t req_ptr[2] = {reinterpret_cast<uintptr_t>(&bits), 0};
  QMV_img_algo_cmd(MW_IA_VIGNETTE_CAL_CMD, kVncGetBits, mw_arg_of(req_ptr));
  const uint32_t bit = mode == 0 ? 1u : 2u;
  if ((static_cast<uint8_t>(num(argc, argv, 3))) != 0)
    bits |= bit;
  else
    bits &= ~bit;
  // The mode is set from a record holding the bits themselves.
  const uint32_t set_rec[2] = {bits, 0};
  const int r = QMV_img_algo_cmd(MW_IA_VIGNETTE_CAL_CMD, kVncSetBits, mw_arg_of(set_rec));
  if (r == -1) vnc_usage();
  return r;
}

// ---- -exp -----------------------------------------------------------------------------------

int opt_exp(void*, int argc, char** argv) {
  const char* w = arg(argc, argv, 2);
  if (is(w, "set") && argc >= 7) {
    const uint32_t mode = static_cast<uint32_t>(num(argc, argv, 3));
    ia2_exp_req cur{};
    ia2_exp_get_current(mode, &cur);
    const long agc = num(argc, argv, 4), sh = num(argc, argv, 5), iris = num(argc, argv, 6), dg = num(argc, argv, 7);
    if (agc != -1) cur.agc = static_cast<int32_t>(agc);
    if (sh != -1) cur.shutter = static_cast<int32_t>(sh);
    if (iris != -1) cur.iris = static_cast<int32_t>(iris);
    if (dg != -1) cur.dgain = static_cast<int32_t>(dg);
    ia2_exp_request(mode, &cur);
    return 0;
  }
  if (is(w, "info")) {
    static const char* const kModes[2] = {"Video", "Video initial setting"};
    for (uint32_t m = 0; m < 2; ++m) {
      ia2_exp_req cur{};
      ia2_exp_get_current(m, &cur);
      printk("%s", kModes[m]);
      printk("\tAGC=%d, Shutter=%d, IRIS=%d, dgain=%d", static_cast<int>(cur.agc), static_cast<int>(cur.shutter),
             static_cast<int>(cur.iris), static_cast<int>(cur.dgain));
    }
    return 0;
  }
  if (is(w, "lock")) {
    ia2_exp_set_lock(static_cast<uint32_t>(num(argc, argv, 3)));
    return 0;
  }
  if (is(w, "debug")) {
    ia2_exp_set_debug(static_cast<uint32_t>(num(argc, argv, 3)));
    return 0;
  }
  if (is(w, "ss_style")) {
    ia2_exp_ss_style = static_cast<uint8_t>(num(argc, argv, 3));
    return 0;
  }
  test_printf(
      "t ia2 -exp set [mode][agc][shutter][iris][dgain] : Set specified parameter\n"
      "t ia2 -exp info : Show the current exposure of each mode\n"
      "t ia2 -exp lock [en] : Lock the exposure module\n"
      "t ia2 -exp debug [en] : Exposure module debug messages\n"
      "t ia2 -exp ss_style [1|2] : 1080i60 shutter command on the top (1) or bottom (2) field\n");
  return -1;
}

// ---- -dzoom ---------------------------------------------------------------------------------

struct DzInfo {
  uint32_t total_steps, max_ratio;
};
struct DzStatus {
  uint8_t region, busy;
  int16_t step;
  uint32_t factor;
};
struct DzAdvStatus {
  uint8_t region, busy;
  int16_t step;
  uint32_t factor;
  int32_t sft_x, sft_y;
};
struct DzHrzStatus {
  uint16_t step, total_steps, step_offset, downsample;
};
struct DzMove {
  uint8_t dir, zero;
  uint16_t speed;
  uint32_t dist;
};
struct DzAdvMove {
  DzMove m;
  int32_t sft_x, sft_y;
};
struct DzJump {
  int32_t step, sft_x, sft_y;
};

void dzoom_usage(const char* me) {
  test_printf(
      "Usage: t %s -dzoom [dir] [speed] [dist]: zoom; dir 0 in, 1 out, 2 stop; speed 1 (fastest) to 5 (slowest)\n"
      "       t %s -dzoom [dir] [speed] [dist] [sft_x] [sft_y]: zoom with the window shifted (-65536 to 65536)\n",
      me, me);
  test_printf(
      "       t %s -dzoom info|status|adv_status|hrz_status\n"
      "       t %s -dzoom hrz_en [en]\n"
      "       t %s -dzoom jump [step] [sft_x] [sft_y]\n"
      "       t %s -dzoom loop\n",
      me, me, me, me);
}

// A Q16.16 zoom ratio with six decimals, rounded (the core has no FPU).
void q16_six_decimals(uint32_t q, char* out, unsigned size) {
  const uint64_t micro = (uint64_t(q) * 1000000u + 32768u) >> 16;
  snprintf(out, size, "%lu.%06lu", static_cast<unsigned long>(micro / 1000000u),
           static_cast<unsigned long>(micro % 1000000u));
}

void dz_move(uint8_t dir, uint16_t speed, uint32_t dist) {
  DzMove m{dir, 0, speed, dist};
  QMV_img_algo_cmd(IMG_ALGO_DZ_MOVE, mw_arg_of(&m), 0);
}

int opt_dzoom(void*, int argc, char** argv) {
  DzInfo info{};
  DzStatus st{};
  DzAdvStatus adv{};
  DzHrzStatus hrz{};
  QMV_img_algo_cmd(IMG_ALGO_DZ_GET_INFO, mw_arg_of(&info), 0);
  QMV_img_algo_cmd(IMG_ALGO_DZ_GET_STATUS, mw_arg_of(&st), 0);
  QMV_img_algo_cmd(IMG_ALGO_DZ_GET_ADV_STATUS, mw_arg_of(&adv), 0);
  QMV_img_algo_cmd(IMG_ALGO_DZ_GET_HRZOOM_RANGE, mw_arg_of(&hrz), 0);
  const char* w = arg(argc, argv, 2);
  if (argc < 3 || is(w, "--help")) {
    dzoom_usage(argv[0]);
    return -1;
  }
  if (is(w, "info")) {
    test_printf("total steps: %d\n", static_cast<int>(info.total_steps));
    char ratio[24];
    q16_six_decimals(info.max_ratio, ratio, sizeof ratio);
    test_printf("max ratio: %sx\n", ratio);
    return 0;
  }
  if (is(w, "status") || is(w, "adv_status")) {
    const bool a = is(w, "adv_status");
    test_printf("current step: %d\n", a ? adv.step : st.step);
    char factor[24];
    q16_six_decimals(a ? adv.factor : st.factor, factor, sizeof factor);
    test_printf("current zoom factor: %s\n", factor);
    test_printf("digital region: %d\n", a ? adv.region : st.region);
    if (a) {
      test_printf("adv_sft_x: %d\n", static_cast<int>(adv.sft_x));
      test_printf("adv_sft_y: %d\n", static_cast<int>(adv.sft_y));
    }
    return 0;
  }
  if (is(w, "hrz_status")) {
    test_printf("current step: %d\n", hrz.step);
    test_printf("total_steps: %d\n", hrz.total_steps);
    test_printf("step_offset: %d\n", hrz.step_offset);
    test_printf("downsample: %d\n", hrz.downsample);
    return 0;
  }
  if (is(w, "hrz_en")) {
    QMV_img_algo_cmd(IMG_ALGO_DZ_SET_HRZOOM, static_cast<mw_arg>(num(argc, argv, 3)), 0);
    return 0;
  }
  if (is(w, "jump")) {
    DzJump j{static_cast<int32_t>(num(argc, argv, 3)), 0, 0};
    if (argc == 6) {
      j.sft_x = static_cast<int32_t>(num(argc, argv, 4));
      j.sft_y = static_cast<int32_t>(num(argc, argv, 5));
    }
    QMV_img_algo_cmd(IMG_ALGO_DZ_JUMP_STEP, mw_arg_of(&j), 0);
    return 0;
  }
  if (is(w, "loop")) {
    if (st.step != 0) {
      test_printf("Go back to 1x step now\n");
      dz_move(1, 1, 500);
    }
    bool tele = true;
    for (;;) {
      wait_dsp_event();
      QMV_img_algo_cmd(IMG_ALGO_DZ_GET_STATUS, mw_arg_of(&st), 0);
      if (st.busy != 0) continue;
      test_printf(tele ? "Start zoom to tele\n" : "Start zoom to wide\n");
      dz_move(tele ? 0 : 1, 5, 500);
      tele = !tele;
    }
  }
  if (argc == 5 || argc == 7) {
    for (int i = 2; i < argc; ++i) {
      if (!decimal(arg(argc, argv, i))) {
        dzoom_usage(argv[0]);
        return -1;
      }
    }
    const uint8_t dir = static_cast<uint8_t>(num(argc, argv, 2));
    if (dir == 2) {
      QMV_img_algo_cmd(IMG_ALGO_DZ_STOP, 0, 0);
      return 0;
    }
    const DzMove m{dir, 0, static_cast<uint16_t>(num(argc, argv, 3)), static_cast<uint32_t>(num(argc, argv, 4))};
    if (argc == 5) {
      QMV_img_algo_cmd(IMG_ALGO_DZ_MOVE, mw_arg_of(&m), 0);
    } else {
      DzAdvMove a{m, static_cast<int32_t>(num(argc, argv, 5)), static_cast<int32_t>(num(argc, argv, 6))};
      QMV_img_algo_cmd(IMG_ALGO_DZ_ADV_MOVE, mw_arg_of(&a), 0);
    }
    return 0;
  }
  dzoom_usage(argv[0]);
  return -1;
}

// ---- -warp ----------------------------------------------------------------------------------

struct WarpSlot {
  char name[kNameBytes];
  uint8_t* buf;
  uint32_t size;
};
struct WarpState {
  WarpSlot w[2];
  uint32_t blend, quality;
} g_warp;

// The warp block of MW_IA_SET_WARP.
struct WarpBlock {
  uint32_t phase;
  const ia2_warp_table* t1;
  const ia2_warp_table* t2;
  uint32_t blend;
};

void warp_usage(const char* me) {
  test_printf(
      "Usage: t %s -warp [en]: the test warp table on both pipes (1) or no warp (0)\n"
      "       t %s -warp [warp1_fn] [warp2_fn] [blend] [qlty]: load two warp tables, blend 0.0 - 1.0\n"
      "       qlty 0: WARP_QLTY_HIGH  1: WARP_QLTY_NORMAL  2: WARP_QLTY_LOW\n",
      me, me);
}

// Loads one warp slot: 0, -1 when the file cannot be read.
int load_slot(int n, const char* name) {
  WarpSlot& s = g_warp.w[n];
  FF_STAT st{};
  if (ff_fstat(name, &st) != 0) {
    printk("ff_fopen %s fail.", name);
    return -1;
  }
  const uint32_t size = static_cast<uint32_t>(st.size);
  if (s.buf != nullptr && s.size == size && strncmp(s.name, name, kNameBytes) == 0) {
    printk("Warp %d %s remains the same. No need to reload.", n + 1, name);
    return 0;
  }
  // A name the 64-byte slot cannot hold is refused: it could never be
  // compared again, and copying it would run past the slot.
  if (strlen(name) >= static_cast<size_t>(kNameBytes)) {
    printk("ff_fopen %s fail.", name);
    return -1;
  }
  if (s.buf != nullptr && s.size != size) {
    rel_mpl(kWarpPool, s.buf);
    s.buf = nullptr;
    s.size = 0;
    s.name[0] = '\0';
  }
  if (size < 64) {
    printk("ff_fopen %s fail.", name);
    return -1;
  }
  if (s.buf == nullptr) {
    VP blk = nullptr;
    if (pget_mpl(kWarpPool, size, &blk) != E_OK) {
      printk("ff_fopen %s fail.", name);
      return -1;
    }
    s.buf = static_cast<uint8_t*>(blk);
    s.size = size;
  }
  s.name[0] = '\0';  // the buffer no longer holds a whole file until read
  FF_FILE* f = ff_fopen(name, "r");
  if (f == nullptr) {
    printk("ff_fopen %s fail.", name);
    return -1;
  }
  const uint32_t got = ff_fread(s.buf, 1, size, f);
  ff_fclose(f);
  if (got != size) {
    printk("ff_fopen %s fail.", name);
    return -1;
  }
  strncpy(s.name, name, kNameBytes - 1);
  s.name[kNameBytes - 1] = '\0';
  return 0;
}

// The test warp file: 0, -1 when it cannot be written.
int make_test_warp() {
  FF_STAT st{};
  if (ff_fstat(kTestWarpName, &st) == 0) {
    printk("%s exist. No need to generate.", kTestWarpName);
    return 0;
  }
  static const uint32_t kHeader[16] = {0x20100209, 63, 47, 64, 64, 4000, 3000, 0, 0, 4000, 3000, 2, 1, 0, 0, 0};
  static int16_t grid[IA2_TEST_WARP_ROWS * IA2_TEST_WARP_COLS * 2];
  for (int r = 0; r < IA2_TEST_WARP_ROWS; ++r) {
    for (int c = 0; c < IA2_TEST_WARP_COLS; ++c) {
      int16_t* e = &grid[(r * IA2_TEST_WARP_COLS + c) * 2];
      e[0] = static_cast<int16_t>((c - 23) * (r - 23) * (r - 23) / -3);
      e[1] = static_cast<int16_t>((r - 23) * (c - 31) * (c - 31) / -16);
    }
  }
  FF_FILE* f = ff_fopen(kTestWarpName, "w");
  if (f == nullptr) {
    printk("ff_fopen %s fail.", kTestWarpName);
    return -1;
  }
  bool ok = true;
  for (uint32_t word : kHeader)
    if (ff_fwrite(&word, 4, 1, f) != 1) ok = false;
  if (ok && ff_fwrite(grid, sizeof grid, 1, f) != 1) ok = false;
  if (!ok) printk("ff_fwrite fail.");
  if (ff_fclose(f) != 0) {
    printk("ff_fclose fail.");
    ok = false;
  }
  return ok ? 0 : -1;
}

int send_warp(WarpBlock* blk, uint32_t quality) {
  QMV_img_algo_cmd(MW_IA_SET_WARP_GRID, 0, quality);
  blk->phase = 0;
  QMV_img_algo_cmd(MW_IA_SET_WARP, mw_arg_of(blk), 0);
  QMV_img_algo_cmd(MW_IA_SET_WARP_GRID, 1, quality);
  blk->phase = 1;
  return QMV_img_algo_cmd(MW_IA_SET_WARP, mw_arg_of(blk), 0);
}

// A decimal fraction ("0.5", "1", ".25") in Q16.16, truncated; false for
// anything else.
bool q16_fraction(const char* s, uint32_t* out) {
  uint64_t whole = 0, frac = 0, scale = 1;
  bool any = false;
  for (; *s >= '0' && *s <= '9'; ++s) {
    whole = whole * 10 + static_cast<uint64_t>(*s - '0');
    if (whole > 0xffff) return false;
    any = true;
  }
  if (*s == '.') {
    for (++s; *s >= '0' && *s <= '9'; ++s) {
      if (scale < 1000000000ull) {
        frac = frac * 10 + static_cast<uint64_t>(*s - '0');
        scale *= 10;
      }
      any = true;
    }
  }
  if (*s != '\0' || !any) return false;
  *out = static_cast<uint32_t>((whole << 16) + (frac << 16) / scale);
  return true;
}

int opt_warp(void*, int argc, char** argv) {
  static ia2_warp_table t1, t2;
  WarpBlock blk{0, &t1, &t2, 0};
  if (argc == 3) {
    if (num(argc, argv, 2) != 0) {
      if (make_test_warp() != 0) {
        printk_color(kRed, "Cannot generate test warp table.");
        warp_usage(argv[0]);
        return -1;
      }
      if (ia2_load_warp_files(kTestWarpName, "", &t1, &t2) < 0) {
        printk_color(kRed, "Cannot load warp table %s and %s.", kTestWarpName, kTestWarpName);
        warp_usage(argv[0]);
        return -1;
      }
      g_warp.blend = kQ16One;
      blk.blend = kQ16One;
    } else {
      blk.t1 = blk.t2 = nullptr;
    }
    return send_warp(&blk, 0);
  }
  if (argc == 6) {
    uint32_t blend = 0;
    if (!q16_fraction(arg(argc, argv, 4), &blend)) {
      warp_usage(argv[0]);
      return -1;
    }
    g_warp.blend = blend;
    g_warp.quality = static_cast<uint32_t>(num(argc, argv, 5));
    if (blend > kQ16One) {
      char shown[32];
      test_six_decimals(arg(argc, argv, 4), shown, sizeof shown);
      printk_color(kRed, "blend %s > 1", shown);
      warp_usage(argv[0]);
      return -1;
    }
    const char* n1 = arg(argc, argv, 2);
    const char* n2 = arg(argc, argv, 3);
    if (ia2_load_warp_files(n1, n2, &t1, &t2) < 0) {
      printk_color(kRed, "Cannot load warp table %s and %s.", n1, n2);
      warp_usage(argv[0]);
      return -1;
    }
    blk.blend = blend;
    return send_warp(&blk, g_warp.quality);
  }
  warp_usage(argv[0]);
  return -1;
}

// ---- -sof -----------------------------------------------------------------------------------

int opt_sof(void*, int argc, char** argv) {
  const char* w = arg(argc, argv, 2);
  const uint32_t v = static_cast<uint32_t>(num(argc, argv, 3));
  if (is(w, "debug")) return sof_set_debug(v), 0;
  if (is(w, "distance")) return sof_set_offset(v), 0;
  if (is(w, "distance_s3d")) return sof_set_offset2(v), 0;
  if (is(w, "op_mode")) return sof_set_mode(v), 0;
  test_printf(
      "t ia2 -sof debug [msg_cnt] : Set # of SOF debug message to print\n"
      "t ia2 -sof distance [value] : SOF distance to Vin IRQ, -1 disable\n"
      "t ia2 -sof distance_3d [value] : S3D SOF distance to Vin IRQ, -1 disable\n"
      "t ia2 -sof op_mode [0|1] : Set sof operation mode; 0: Normal(2D) 1: S3D\n");
  return -1;
}

// ---- -sc, -ae, -awb, -adj -------------------------------------------------------------------

int opt_sc(void*, int argc, char** argv) { return scene_test_cmd(argc, argv); }
int opt_ae(void*, int argc, char** argv) { return ae_test_cmd(argc - 1, argv + 1); }
int opt_awb(void*, int argc, char** argv) { return awb_test_cmd(argc - 1, argv + 1); }
int opt_adj(void*, int argc, char** argv) {
  const int r = adj_test_cmd(argc - 1, argv + 1);
  if (r == -1) test_printf("Usage: t %s -adj  [on|off]:\tturn on/off ADJ\n", argv[0]);
  return r;
}

// ---- -readout -------------------------------------------------------------------------------

uint32_t readout_value(const char* s) {
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
    while (*s == ' ' || *s == '\t') ++s;
    uint32_t v = 0;
    for (;; ++s) {
      const char ch = *s;
      uint32_t d;
      if (ch >= '0' && ch <= '9')
        d = static_cast<uint32_t>(ch - '0');
      else if (ch >= 'a' && ch <= 'f')
        d = static_cast<uint32_t>(ch - 'a' + 10);
      else if (ch >= 'A' && ch <= 'F')
        d = static_cast<uint32_t>(ch - 'A' + 10);
      else
        break;
      v = v * 16 + d;
    }
    return v;
  }
  return static_cast<uint32_t>(atol(s));
}

int opt_readout(void*, int argc, char** argv) {
  const uint32_t value = readout_value(arg(argc, argv, 2));
  sensor_name_info id{};
  sensor_status st{};
  sensor_get_name(&id);
  sensor_get_status(&st);
  uint8_t rec[16] = {};
  rec[0] = id.id;
  rec[2] = reinterpret_cast<const uint8_t*>(&st)[15];
  rec[3] = reinterpret_cast<const uint8_t*>(&st)[16];
  memcpy(rec + 12, &value, 4);
  printk_color(kGreen, "set sensor_readout_mode to 0x%05X", static_cast<unsigned>(value));
  const int r = QMV_sensor_img_cmd(kSensorImgReadout, mw_arg_of(rec), 0);
  if (r == -1) {
    test_printf("t ia2 -readout [value] : Set DSP phase correction with specified value\n");
    return -1;
  }
  return r;
}

// ---- the key file ---------------------------------------------------------------------------

// The next word of *at (blanks, tabs and line ends between words), ended in
// place; nullptr when none is left.
char* next_word(char** at) {
  char* p = *at;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (*p == '\0') return nullptr;
  char* word = p;
  while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
  if (*p != '\0') *p++ = '\0';
  *at = p;
  return word;
}

// The value of category `index` (0-9) in the key file: its first 96 bytes
// read "key <category> <value>"; 0 for any miss.
uint16_t key_file_value(long index) {
  static const char* const kCategories[10] = {"novalid", "shmsg", "check", "", "", "", "", "", "", ""};
  if (index < 0 || index > 9) return 0;
  FF_FILE* f = ff_fopen("D:\\cat.txt", "r");
  if (f == nullptr) return 0;
  char text[97] = {};
  ff_fread(text, 1, 96, f);
  ff_fclose(f);
  char* at = text;
  const char* key = next_word(&at);
  if (key == nullptr || !is(key, "key")) return 0;
  const char* cat = next_word(&at);
  if (cat == nullptr || !is(cat, kCategories[index])) return 0;
  const char* value = next_word(&at);
  return value != nullptr ? static_cast<uint16_t>(atol(value)) : 0;
}

// ---- -lens ----------------------------------------------------------------------------------

void lens_usage(const char* me) {
  test_printf("Usage: t %s -lens [cmd] [p1] [p2] [p3]\n", me);
  static const char* const kLines[] = {
      "linfo: lens information",
      "init:  initial lens",
      "park:  lens park",
      "zi:    Zoom in",
      "zo:    Zoom Out",
      "zpi:   Zoom PI On/Off",
      "zst:   Get Zoom status",
      "fn:    Focus Near",
      "ff:    Focus Far",
      "fpi:   Focus PI On/Off",
      "fst:   Get Focus status",
      "iris:  Set aperture",
      "irisq: Query aperture index to set to desired Fno",
      "iris_fno:  Set F-number",
      "irist: Get aperture status",
      "sh:    Shutter Operation",
      "zck:   Check and test Zoom motor",
      "fck:   Check and test Focus motor",
      "cal:   Calibrate lens",
  };
  for (const char* l : kLines) test_printf("\t%s\n", l);
}

void lens_print_info() {
  LENS_INFO i{};
  lens_get_info(&i);
  printk("============Lens Info======================");
  printk("Lens ID:   %d", i.lens_id);
  printk("Lens Cap: %d", i.capability);
  printk("Zoom Ratio:   %d", i.zoom_ratio);
  printk("Focal length: %d(Max)  %d(Min)", i.focal_tele, i.focal_wide);
  printk("Fno:          %d(Max)  %d(Min)", i.fno_max, i.fno_min);
  printk("Aperture value:   %d(Max)", i.av_max);
  printk("Supported Flash:  %d", i.flash);
  printk("M-Shutter delay time:%d", i.mshutter[0]);
  printk("============Zoom Info======================");
  printk("Zoom Range:       %d", static_cast<int>(i.zoom_range));
  printk("Zoom PI point:    %d", static_cast<int>(i.zoom_pi));
  printk("Zoom Wide point:  %d", static_cast<int>(i.zoom_wide));
  printk("Zoom Tele point:  %d", static_cast<int>(i.zoom_tele));
  printk("Zoom Motor Speed: %d(Max)", i.zoom_speed_max);
  printk("Zoom U-step:    %d", i.zoom_ustep);
  printk("============Focus Info======================");
  printk("Focus Range:       %d", static_cast<int>(i.focus_range));
  printk("Focus PI point:    %d", static_cast<int>(i.focus_pi));
  printk("Focus INF point:   %d", static_cast<int>(i.focus_inf));
  printk("Focus Upend point: %d", static_cast<int>(i.focus_upend));
  printk("Focus Motor Speed: %d(Max)", i.focus_speed_max);
  printk("Focus U-step:    %d", i.focus_ustep);
  printk("============IRIS Info======================");
  printk("IRIS Range:           %d", i.iris_range);
  printk("IRIS full open point: %d", i.iris_open);
  printk("IRIS smallest point:  %d", i.iris_smallest);
  printk("IRIS double value:    %d", i.iris_double);
}

int opt_lens(void*, int argc, char** argv) {
  const char* w = arg(argc, argv, 2);
  const long p1 = num(argc, argv, 3), p2 = num(argc, argv, 4), p3 = num(argc, argv, 5);
  if (is(w, "linfo")) {
    lens_print_info();
  } else if (is(w, "init")) {
    const uint32_t t[3] = {static_cast<uint32_t>(p1), static_cast<uint32_t>(p2), static_cast<uint16_t>(p3)};
    lens_init(t);
  } else if (is(w, "park")) {
    lens_park();
  } else if (is(w, "zi") || is(w, "zo")) {
    (is(w, "zi") ? lens_zoom_in : lens_zoom_out)(static_cast<uint16_t>(p1), static_cast<uint32_t>(p2));
  } else if (is(w, "fn") || is(w, "ff")) {
    (is(w, "fn") ? lens_focus_near : lens_focus_far)(static_cast<uint16_t>(p1), static_cast<uint32_t>(p2));
  } else if (is(w, "zpi") || is(w, "fpi")) {
    lens_focus_set_pi(is(w, "zpi") ? 1 : 2, static_cast<uint8_t>(p1));
  } else if (is(w, "zst")) {
    lens_zoom_status z{};
    lens_get_zoom_status(&z);
    printk("Focal length:      %d", z.focal);
    printk("Zoom Curr_point:   %d", static_cast<int>(z.point));
    printk("Zoom Curr_Speed:   %d", z.speed);
    printk("Zoom Motor Status: %d", z.status);
    printk("Zoom PI level:     %d", z.pi);
  } else if (is(w, "fst")) {
    lens_focus_status f{};
    lens_get_focus_status(&f);
    printk("Focus Far point:    %d", static_cast<int>(f.far_pt));
    printk("Focus Mid point:    %d", static_cast<int>(f.mid_pt));
    printk("Focus Macro point:   %d", static_cast<int>(f.macro_pt));
    printk("Focus Near point:   %d", static_cast<int>(f.near_pt));
    printk("Focus Curr_point:   %d", static_cast<int>(f.point));
    printk("Focus Curr_Speed:   %d", f.speed);
    printk("Focus Motor Status: %d", f.status);
    printk("Focus PI level:     %d", f.pi);
  } else if (is(w, "iris")) {
    lens_set_iris(static_cast<uint32_t>(p1));
  } else if (is(w, "irisq") || is(w, "iris_fno")) {
    uint16_t fno = 0;
    uint32_t index = 0;
    lens_find_nearest_step(static_cast<uint32_t>(p1), &fno, &index);
    if (is(w, "irisq")) {
      if (fno > p1 + 3 || fno + 3 < p1) printk_color(kRed, "Closest Fno to (%d): %d", static_cast<int>(p1), fno);
      printk("IRIS index to set Fno to (%d):\t%d", static_cast<int>(p1), static_cast<int>(index));
    } else {
      lens_set_iris(index);
      printk("\tTarget Fno: %d", static_cast<int>(p1));
      printk("\tResult Fno: %d", fno);
      printk("\tSet iris index: %d", static_cast<int>(index));
    }
  } else if (is(w, "irist")) {
    lens_iris_status i{};
    lens_get_iris_status(&i);
    printk("IRIS Curr_point:   %d", i.point);
    printk("IRIS Motor Status: %d", i.status);
    printk("Fno: %d", i.fno);
    printk("Aperture Value: %d", i.av);
  } else if (is(w, "sh")) {
    lens_mshutter(static_cast<uint8_t>(p1));
  } else if (is(w, "zck") || is(w, "fck")) {
    // No motor test on this lens driver.
  } else if (is(w, "cal")) {
    const lens_cal_param cal{static_cast<uint32_t>(p2), static_cast<uint32_t>(p3),
                             key_file_value(atol(arg(argc, argv, 6)))};
    lens_calibrate(static_cast<uint8_t>(p1), &cal);
  } else if (is(w, "iot")) {
    uintptr_t value = static_cast<uintptr_t>(p3);
    lens_af_calib2(static_cast<uint32_t>(p1), static_cast<uintptr_t>(p2), reinterpret_cast<uintptr_t>(&value));
    printk("val: %d", static_cast<int>(value));
  } else {
    lens_usage(argv[0]);
    return -1;
  }
  return 0;
}

// ---- -ssh -----------------------------------------------------------------------------------

uint32_t g_ssh_prev_upsmp = 1;

int opt_ssh(void*, int argc, char** argv) {
  if (argc != 3) {
    test_printf("t ia2 -ssh [upsmp] : Set slow shutter with upsampling rate upsmp.\n");
    return 0;
  }
  const uint32_t upsmp = static_cast<uint32_t>(num(argc, argv, 2));
  printk("test_ia2_ssh start");
  set_ctrl(AaaCtrl{0, 0, 0, 0});
  sensor_status st{};
  sensor_get_status(&st);
  const uint32_t fps = st.mode_fps;
  const uint32_t target = upsmp != 0 ? fps / upsmp : 0;
  printk_color(kRed, "sensor fps %d, target %d", static_cast<int>(fps), static_cast<int>(target));
  const uint32_t index = target == 15 ? 884 : target == 60 ? 1140 : 1012;
  uint32_t delay = 0;
  if (fps != 0 && g_ssh_prev_upsmp == 2) delay = 1000 / fps + 1;
  if (fps != 0 && g_ssh_prev_upsmp == 4) delay = 3 * (1000 / fps) + 1;
  wait_dsp_event();
  printk("////// vdsp %d /////", static_cast<int>(dsp_count()));
  wait_dsp_event();
  if (delay != 0) dly_tsk(delay);
  printk("////// sensor %d ///// ssh_idx %d;", static_cast<int>(dsp_count()), static_cast<int>(index));
  sensor_set_shutter(0, index);
  wait_dsp_event();
  printk("////// vdsp_2 %d /////", static_cast<int>(dsp_count()));
  const uint32_t rec[2] = {1, upsmp};
  QMV_recorder_cmd(0xba001061u, 0, mw_arg_of(rec));
  g_ssh_prev_upsmp = upsmp;
  printk("test_ia2_ssh end");
  return 0;
}

// ---- the option table -----------------------------------------------------------------------

typedef int (*ia2_handler)(void*, int, char**);
struct Ia2Option {
  const char* name;
  ia2_handler fn;
};

int opt_eis(void* env, int argc, char** argv) { return test_ia2_eis(env, argc, argv); }
int opt_af(void* env, int argc, char** argv) { return test_ia2_af(env, argc, argv); }

const Ia2Option kOptions[] = {
    {"-3a", opt_3a},     {"-fpn", opt_fpn}, {"-vnc", opt_vnc}, {"-exp", opt_exp},   {"-dzoom", opt_dzoom},
    {"-warp", opt_warp}, {"-eis", opt_eis}, {"-sof", opt_sof}, {"-sc", opt_sc},     {"-ae", opt_ae},
    {"-awb", opt_awb},   {"-adj", opt_adj}, {"-af", opt_af},   {"-lens", opt_lens}, {"-readout", opt_readout},
    {"-ssh", opt_ssh},   {"", nullptr},
};

}  // namespace

extern "C" {

int ia2_load_warp_files(const char* warp1, const char* warp2, ia2_warp_table* t1, ia2_warp_table* t2) {
  if (load_slot(0, warp1) != 0) return -1;
  t1->header = g_warp.w[0].buf;
  t1->grid = g_warp.w[0].buf + 64;
  if (warp2 == nullptr || warp2[0] == '\0' || strcmp(warp1, warp2) == 0) {
    *t2 = *t1;
    return 1;
  }
  if (load_slot(1, warp2) != 0) return -1;
  t2->header = g_warp.w[1].buf;
  t2->grid = g_warp.w[1].buf + 64;
  return 0;
}

uint16_t ia2_key_file_value(long index) { return key_file_value(index); }

void test_ia2_reset(void) {
  g_warp = WarpState{};
  g_ssh_prev_upsmp = 1;
}

int test_ia2(void* env, int argc, char** argv) {
  if (argc >= 2 && argv[1] != nullptr) {
    for (const Ia2Option* o = kOptions; o->name[0] != '\0'; ++o) {
      if (strcmp(argv[1], o->name) != 0 || o->fn == nullptr) continue;
      o->fn(env, argc, argv);
      return 0;
    }
  }
  test_printf(
      "Usage: t ia2 [OPTION] VALUE...\nSupported options:\n\t-3a: AAA function\n\t-fpn: FPN function\n\t-vnc: "
      "Vignette function\n\t-exp: exposure module\n\t-dzoom: digital zoom control\n\t-warp: warp control\n\t-eis: "
      "DIS/EIS control\n\t-sof: SOF function\n\t-ae: AE function\n\t-awb: AWB function\n\t-adj: ADJ function\n\t-af: "
      "AF control\n\t-lens: lens control\n\t-ssh: slow shutter test\n\t-readout: Sensor phase correction\n");
  return -1;
}

}  // extern "C"
