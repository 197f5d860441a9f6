// The image-algorithm manager: its module table, context and the command
// handler of the IMG_ALGO_CMD codes.
#include "src/img/manager/img_algo.h"

#include <algorithm>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/calib_cmd.h"
#include "src/img/aaa/af_core.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/adj_cmd.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/aaa/img_ae_lv.h"
#include "src/img/aaa/img_color.h"
#include "src/img/aaa/img_vignette.h"
#include "src/img/filter/fpn_ia.h"
#include "src/devices/gyro.h"
#include "src/img/manager/img_dz.h"
#include "src/img/manager/img_exif.h"
#include "src/img/manager/img_mode.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/manager/img_store.h"
#include "src/img/manager/img_task.h"
#include "src/img/aaa/demo_aaa.h"
#include "src/mwcore/mw_registry.h"

img_algo_ctx_t img_algo_ctx = {};

const MW_MODULE img_algo_module = {
    img_algo_init, img_algo_enable, img_algo_disable, img_algo_set, img_algo_get, img_algo_func, img_algo_status,
};

namespace {

// The stabiliser module registered at start-up (none: NULL).
const MW_MODULE* g_eis_module = nullptr;
// The lens calibration registered from above (none: NULL).
img_algo_peer_cmd g_lens_cal_cmd = nullptr;
// The warp calibration registered from above (none: NULL).
img_algo_peer_cmd g_warp_cal_cmd = nullptr;
// The mechanical-shutter step registered from above (none: NULL).
img_algo_peer_cmd g_mshutter_cmd = nullptr;

// Sensor-image codes sent by the manager.
enum : uint32_t {
  SENSOR_IMG_GET_VIN_STATUS = 0xb6001010,
  SENSOR_IMG_GET_SENSOR_STATUS = 0xb600101e,
  SENSOR_IMG_CALC_WARP = 0xb60010e0,
  SENSOR_IMG_SET_CAP_GEO = 0xb60010e3,
  SENSOR_IMG_SET_WARP_INFO = 0xb60010e2,
  SENSOR_IMG_SET_STAT_ENABLE = 0xb6001080,
  SENSOR_IMG_SET_STAT_INFO = 0xb6001084,
  SENSOR_IMG_GET_AAA_STAT = 0xb6001082,
};

// The sensor driver's frame-timing query ({mode, window, step}, cell holding
// the record's address).
constexpr uint32_t SENSOR_CMD_FRAME_TIMING = 0x70001;

// The command codes that are accepted and do nothing.
constexpr uint32_t kNoOps[] = {0x1021, 0x1049, 0x106a, 0x106b, 0x1081, 0x1082, 0x1084, 0x1085, 0x1088, 0x1089,
                               0x108a, 0x10a0, 0x10a1, 0x10a8, 0x10a9, 0x10aa, 0x10d1, 0x1f01, 0x1f02};

constexpr uint16_t kGridWidth[IMG_WARP_PIPES] = {32, 64};
constexpr uint16_t kGridHeight[] = {48, 30, 18};

// The warp information of a pipe as the sensor-image manager takes it.
// The request of MW_IA_SET_WARP and its warp parts.
struct WarpPart {
  const uint8_t* data;  // 64 bytes
  uint32_t word;
};
struct WarpRequest {
  uint8_t pipe;
  const WarpPart* a;
  const WarpPart* b;
  uint32_t scale;
};

// The default still 3A step as an algorithm callback (video block, still
// block).
int still_aaa_cb(mw_arg video, mw_arg still, mw_arg) {
  return img_still_aaa(mw_ptr<img_video_block>(video), mw_ptr<img_still_block>(still));
}

bool accepted(uint32_t n) {
  return (n >= 0x007 && n <= 0x0d7) || (n >= 0xe01 && n <= 0xe13) || (n >= 0xf00 && n <= 0xf02);
}

bool is_noop(uint32_t n) {
  for (uint32_t c : kNoOps)
    if ((c & 0xfff) == n) return true;
  return false;
}

template <typename T>
T* ptr(mw_arg a) {
  return mw_ptr<T>(a);
}

// Copies size bytes between a caller's record and the store; -1 for NULL.
int copy_in(void* dst, mw_arg src, uint32_t size) {
  if (src == 0) return -1;
  std::memcpy(dst, ptr<const void>(src), size);
  return 0;
}
int copy_out(mw_arg dst, const void* src, uint32_t size) {
  if (dst == 0) return -1;
  std::memcpy(ptr<void>(dst), src, size);
  return 0;
}

int set_flag_bits(FLGPTN bits, const char* failure) {
  if (img_algo_ctx.enable_flag == 0 || set_flg(img_algo_ctx.enable_flag, bits) != E_OK) {
    printk("%s", failure);
    return -1;
  }
  return 0;
}
int clear_flag_bits(FLGPTN bits, const char* failure) {
  if (img_algo_ctx.enable_flag == 0 || clr_flg(img_algo_ctx.enable_flag, ~bits) != E_OK) {
    printk("%s", failure);
    return -1;
  }
  return 0;
}

// The warp information of a pipe for the warp core: its records by bus
// address (0 for an empty record).
int send_warp_info(uint32_t pipe) {
  img_algo_ctx_t& c = img_algo_ctx;
  auto bus = [](const img_warp_rec& r) { return r.word != 0 ? dram_bus(&r) : 0u; };
  is2_warp_info_t info{
      pipe, bus(c.warp_a[pipe]), bus(c.warp_b[pipe]), c.warp_hscale[pipe], c.warp_grid_w[pipe], c.warp_grid_h[pipe]};
  return QMV_sensor_img_cmd(SENSOR_IMG_SET_WARP_INFO, pipe, mw_arg_of(&info));
}

int set_warp(mw_arg p1) {
  const WarpRequest* req = ptr<const WarpRequest>(p1);
  if (req == nullptr) return -1;
  if (req->pipe > 1) {
    printk_color(1, "ASSERT! warp mode %d incorrect.", req->pipe);
    return -1;
  }
  img_warp_rec* recs[2] = {&img_algo_ctx.warp_a[req->pipe], &img_algo_ctx.warp_b[req->pipe]};
  const WarpPart* parts[2] = {req->a, req->b};
  for (unsigned i = 0; i < 2; ++i) {
    *recs[i] = img_warp_rec{};
    if (parts[i] == nullptr) continue;
    if (parts[i]->data != nullptr) std::memcpy(recs[i]->data, parts[i]->data, IMG_WARP_BYTES);
    recs[i]->word = parts[i]->word;
  }
  img_algo_ctx.warp_hscale[req->pipe] = req->scale;
  return send_warp_info(req->pipe);
}

int set_warp_grid(uint32_t pipe, uint32_t size) {
  if (pipe > 1) {
    printk_color(1, "ASSERT! warp mode %d incorrect.", static_cast<int>(pipe));
    return -1;
  }
  if (size < 3) {
    img_algo_ctx.warp_grid_w[pipe] = kGridWidth[pipe];
    img_algo_ctx.warp_grid_h[pipe] = kGridHeight[size];
  }
  return 0;
}

// ---- the modules the manager forwards to ------------------------------------------

int cannot_handle(uint32_t cmd) {
  printk("IMG_ALGO cannot handle cmd %d", static_cast<int>(cmd));
  return -1;
}

// The digital-zoom module's function operation with its function code; -1
// without the module.
int dz_fn(uint32_t fn, mw_arg p1, mw_arg p2) {
  const MW_MODULE* m = img_algo_ctx.dzoom_ops;
  if (m == nullptr || m->cmd == nullptr) return -1;
  return m->cmd(fn, p1, p2);
}

// The manager's digital-zoom codes (0x1030-0x103c) and the module's function
// codes they are forwarded as.
struct DzCode {
  uint32_t cmd, fn;
};
constexpr DzCode kDzCodes[] = {
    {IMG_ALGO_DZ_GET_INFO, MW_IA_DZ_GET_INFO},
    {IMG_ALGO_DZ_MOVE, MW_IA_DZ_MOVE},
    {IMG_ALGO_DZ_STOP, MW_IA_DZ_STOP},
    {IMG_ALGO_DZ_GET_STATUS, MW_IA_DZ_GET_STATUS},
    {IMG_ALGO_DZ_JUMP_STEP, MW_IA_DZ_JUMP_STEP},
    {IMG_ALGO_DZ_REG_TABLE, MW_IA_DZ_REG_TABLE},
    {IMG_ALGO_DZ_GET_HRZOOM_RANGE, MW_IA_DZ_GET_HRZOOM_RANGE},
    {IMG_ALGO_DZ_SET_REPEAT_FRAME, MW_IA_DZ_SET_REPEAT_FRAME},
    {IMG_ALGO_DZ_GET_REPEAT_FRAME, MW_IA_DZ_GET_REPEAT_FRAME},
    {IMG_ALGO_DZ_GET_HRZ_BUSY, MW_IA_DZ_GET_HRZ_BUSY},
    {IMG_ALGO_DZ_SET_HRZOOM, MW_IA_DZ_SET_HRZOOM},
    {IMG_ALGO_DZ_ADV_MOVE, MW_IA_DZ_ADV_MOVE},
    {IMG_ALGO_DZ_GET_ADV_STATUS, MW_IA_DZ_GET_ADV_STATUS},
};

// The stabiliser codes (0x1090-0x109b): the stabiliser's function code,
// whether p2 is passed (else 0) and whether the stabiliser's result is
// answered (else 0).
struct EisCode {
  uint32_t cmd, fn;
  bool pass_p2, result;
};
constexpr EisCode kEisCodes[] = {
    {MW_IA_EIS_CMD, 0x11001, false, true}, {MW_IA_GET_EIS_STATE, 0x11004, false, true},
    {MW_IA_EIS_SET, 0x11009, true, true},  {MW_IA_EIS_SET_MODE, 0x11003, false, true},
    {0xc5001094, 0x1100b, true, false},    {0xc5001095, 0x1100c, true, false},
    {0xc5001096, 0x1100d, true, false},    {0xc5001097, 0x11010, true, false},
    {0xc5001098, 0x11011, true, false},    {0xc5001099, 0x11012, false, false},
    {0xc500109a, 0x11014, false, false},   {0xc500109b, 0x11015, true, false},
};

// A digital-zoom or stabiliser code: *handled when `cmd` is one of them.
// Without the module the code is not handled.
int forward_cmd(uint32_t cmd, mw_arg p1, mw_arg p2, bool* handled) {
  *handled = true;
  for (const DzCode& d : kDzCodes) {
    if (d.cmd != cmd) continue;
    if (img_algo_ctx.dzoom_ops == nullptr) return cannot_handle(cmd);
    return dz_fn(d.fn, p1, p2);
  }
  for (const EisCode& e : kEisCodes) {
    if (e.cmd != cmd) continue;
    const MW_MODULE* m = img_algo_ctx.eis;
    if (m == nullptr || m->cmd == nullptr) return cannot_handle(cmd);
    const int r = m->cmd(e.fn, p1, e.pass_p2 ? p2 : 0);
    return e.result ? r : 0;
  }
  const img_algo_peer_cmd peer = cmd == MW_IA_FPN_CMD            ? img_algo_ctx.fpn_cmd
                                 : cmd == MW_IA_VIGNETTE_CAL_CMD ? img_algo_ctx.vignette_cmd
                                 : cmd == MW_IA_WARP_CAL_CMD     ? img_algo_ctx.warp_cal_cmd
                                                                 : nullptr;
  if (cmd == MW_IA_FPN_CMD || cmd == MW_IA_VIGNETTE_CAL_CMD || cmd == MW_IA_WARP_CAL_CMD) {
    return peer != nullptr ? peer(p1, p2) : cannot_handle(cmd);
  }
  if (cmd == MW_IA_LENS_CAL_CMD) return g_lens_cal_cmd != nullptr ? g_lens_cal_cmd(p1, p2) : cannot_handle(cmd);
  if (cmd == MW_IA_MSHUTTER_STEP) return g_mshutter_cmd != nullptr ? g_mshutter_cmd(p1, p2) : cannot_handle(cmd);
  if (cmd == MW_IA_GYRO_CAL_CMD) return p2 != 0 ? gyro_acquire(ptr<gyro_site>(p2), static_cast<uint32_t>(p1)) : -1;
  *handled = false;
  return 0;
}

// The sensor's binning code (0 full, 1, 3, 7), 0 when the status is not
// reported.
uint8_t sensor_binning() {
  sensor_status st{};
  return sensor_get_status(&st) == 0 ? st.downsample_code : 0;
}

// MW_IA_GET_FRAME_TIME: the active lines of the frame (its line count less
// the vertical blanking) times the line time, in microseconds.
int get_frame_time(mw_arg p1, mw_arg p2) {
  int32_t* out = ptr<int32_t>(p2);
  const int32_t sel[3] = {0, static_cast<int32_t>(p1), 0};
  sensor_frame_timing t{};
  uintptr_t cell = reinterpret_cast<uintptr_t>(&t);
  int32_t value = -1;
  if (sensor_cmd(SENSOR_CMD_FRAME_TIMING, reinterpret_cast<uintptr_t>(sel), reinterpret_cast<uintptr_t>(&cell)) == 0) {
    // The line count less the blanking (line count less output height).
    const uint32_t active = std::min(t.frame_length, static_cast<uint32_t>(t.info.out_h));
    value = static_cast<int32_t>((static_cast<uint64_t>(active) * t.row_time_ns) / 1000u);
  }
  if (out != nullptr) *out = value;
  return 0;
}

// ---- the VIN commands of a sensor mode change ----------------------------------
// The steps of the digital-zoom, stabiliser, exposure, FPN and vignette
// modules run only with their modules (none is in this firmware yet).

// ---- the stabiliser's steps ------------------------------------------------
// The stabiliser module's command (0 without a module).
int eis_fn(uint32_t fn, mw_arg p1, mw_arg p2) {
  const MW_MODULE* m = img_algo_ctx.eis;
  return m != nullptr && m->cmd != nullptr ? m->cmd(fn, p1, p2) : 0;
}

// The stabiliser's state, false when there is no stabiliser (no module,
// or no gyro: type 0).
bool eis_state(uint8_t st[24]) {
  std::memset(st, 0, 24);
  if (img_algo_ctx.eis == nullptr || eis_fn(0x11004, mw_arg_of(st), 0) != 0) return false;
  return st[2] != 0;
}

// The old mode stops streaming: a running stabiliser stops and keeps its
// on and rolling-shutter switches for the new mode.
void eis_vin_invalid() {
  uint8_t st[24];
  if (!eis_state(st) || st[0] == 0) return;
  eis_fn(0x11001, 0, 0);
  eis_fn(0x11005, st[0], st[1]);
}

// The new mode is streaming: the stabiliser takes its kept switches again
// (a start waits until a second's worth of frames has come) and refreshes
// its window (gyro) or sends its DIS set-up (the DSP's stabiliser).
void eis_vin_valid() {
  uint8_t st[24];
  if (!eis_state(st)) return;
  uint32_t on = 0, rsc = 0;
  eis_fn(0x11006, mw_arg_of(&on), mw_arg_of(&rsc));
  if (on != 0) {
    eis_fn(0x11001, 1, 0);
    eis_fn(0x11003, rsc, 0);
    eis_fn(0x11005, on, rsc);
  }
  eis_state(st);
  eis_fn(st[2] == 2 ? 0x1100a : 0x1100f, 0, 0);
}

// The old mode stops streaming.
int vin_invalid(mw_arg vin, mw_arg mode) {
  img_algo_ctx_t& c = img_algo_ctx;
  printk_color(1, "IA.vin_invalid");
  eis_vin_invalid();
  c.vin_valid = 0;
  c.second_valid = 0;
  if (c.vin_invalid_cb != nullptr) c.vin_invalid_cb(vin, 0, 0);
  if (c.dzoom_ops == nullptr) return 0;
  // The digital zoom follows the new sensor status.
  int last = 0;
  // The sensor-image manager answers a whole word.
  uint32_t status = 0;
  QMV_sensor_img_cmd(SENSOR_IMG_GET_SENSOR_STATUS, vin, mw_arg_of(&status));
  int r = dz_fn(MW_IA_DZ_VIN_CHANGED, status, mode);
  if (r < 0) {
    printk("Cannot MW_IA_DZ_VIN_CHANGED. r %d", r);
    last = r;
  }
  r = dz_fn(MW_IA_DZ_GET_HRZOOM_IDX, mw_arg_of(&c.hrzoom_index), 0);
  if (r < 0) {
    printk("Cannot MW_IA_DZ_GET_HRZOOM_IDX. r %d", r);
    last = r;
  }
  return last;
}

// A geometry of the sensor driver as the capture geometry of a pipe.
int set_cap_geometry(uint32_t pipe, bool still) {
  uint32_t geo[6] = {};
  if ((still ? sensor_get_cal_geometry(geo) : sensor_get_cur_geometry(geo)) != 0) {
    printk(still ? "Cannot get still geo." : "Cannot get video geo. r %d", -1);
    return -1;
  }
  const int r = QMV_sensor_img_cmd(SENSOR_IMG_SET_CAP_GEO, pipe, mw_arg_of(geo));
  if (r < 0) {
    printk(pipe == 1 ? "Cannot set still cap geo. r %d" : "Cannot set video cap geo. r %d", r);
    return -1;
  }
  return 0;
}

// A new sensor mode has been programmed.
int vin_changed() {
  img_algo_ctx_t& c = img_algo_ctx;
  printk_color(1, "IA.vin_changed");
  if (QMV_sensor_img_cmd(SENSOR_IMG_GET_VIN_STATUS, mw_arg_of(&c.vin_status), 0) < 0) return -1;
  if (c.vin_change_cb != nullptr) c.vin_change_cb(c.vin_status.mode, 0, 0);
  uint8_t eis_st[24];
  if (eis_state(eis_st)) eis_fn(0x11007, 0, 0);
  const uint32_t rate = c.vin_status.rate_code;
  lens_set_vsync_fps(rate == 1 ? 30u : rate == 3 ? 60u : rate);
  img_algo_aaa_init(IMG_AAA_INIT_ALL);
  if (c.fpn_cmd != nullptr) {
    uint8_t fpn[64] = {};
    c.fpn_cmd(6, mw_arg_of(fpn));
  }
  if (c.vignette_cmd != nullptr) {
    uint8_t vig[64] = {};
    c.vignette_cmd(0xfd, mw_arg_of(vig));
  }
  const int w = send_warp_info(0);
  if (w < 0) {
    printk("Cannot set warp info. r %d", w);
    return -1;
  }
  if (c.dzoom_ops != nullptr) {
    const int z = dz_fn(MW_IA_DZ_SET_WINDOW, 0, 0);
    if (z < 0) {
      printk("Cannot set zf. r %d", z);
      return -1;
    }
  }
  if (set_cap_geometry(0, false) != 0) return -1;
  return set_cap_geometry(1, true);
}

// The video input changed on the same sensor mode (an external source or a
// binning change): the digital zoom follows it, the vignette window follows
// a new HR-zoom level and the still pipe gets its capture geometry.
int ez_vin_changed(mw_arg vin) {
  img_algo_ctx_t& c = img_algo_ctx;
  int r = dz_fn(MW_IA_DZ_VIN_CHANGED, vin, sensor_binning());
  if (r < 0) {
    printk("Cannot MW_EZ_DZ_VIN_CHANGED. r %d", r);
    return r;
  }
  uint8_t idx = c.hrzoom_index;
  r = dz_fn(MW_IA_DZ_GET_HRZOOM_IDX, mw_arg_of(&idx), 0);
  if (r < 0) printk("Cannot MW_IA_DZ_GET_HRZOOM_IDX. r %d", r);
  if (c.vignette_cmd != nullptr) {
    if (idx != c.hrzoom_index) {
      // The vignette window of the calibration geometry: {kind 2, pointer
      // to the window {start x, start y, width, height, binning code}}.
      uint32_t geo[6] = {};
      sensor_get_cal_geometry(geo);
      const uint32_t window[5] = {geo[0], geo[1], geo[2], geo[3], geo[5]};
      vig_vin_change change{2, {}, window};
      c.vignette_cmd(0xfd, mw_arg_of(&change));
    }
    c.vignette_cmd(6, 0);
  }
  r = dz_fn(MW_IA_DZ_SET_WINDOW, 1, 0);
  if (r < 0) {
    printk("Cannot set zf. r %d", r);
    return r;
  }
  return set_cap_geometry(1, vin == 20 || vin == 21);
}

// Offsets of the image parameters' video defaults and statistics record.
enum : uint32_t {
  kParamBlackLevel = 4,
  kParamStatInfo = 192,
  kParamLocalExposure = 260,
  kParamToneCurve = 1308,
  kParamChromaScale = 1884,
};

// The new mode is streaming: the statistics set-up, the video white
// balance and the video defaults of the image parameters for pipe 0. (The
// colour-correction and RGB-to-YUV defaults go through the adjust layer,
// which is not here; the sensor identity record likewise.)
int vin_valid() {
  img_algo_ctx_t& c = img_algo_ctx;
  printk("IA.vin_valid");
  img_remap_regions();
  const uint8_t* param = img_store.img_param;
  img_stat_setup();
  img_set_wb_gain(0, img_store.video.wb);
  static const struct {
    uint32_t code, offset;
  } kDefaults[] = {{IS2_SET_TONE_CURVE, kParamToneCurve},
                   {IS2_SET_STATIC_BLACK_LEVEL, kParamBlackLevel},
                   {IS2_SET_LOCAL_EXPOSURE, kParamLocalExposure},
                   {IS2_SET_CHROMA_SCALE, kParamChromaScale}};
  for (const auto& d : kDefaults) QMV_sensor_img_cmd(d.code, 0, mw_arg_of(param + d.offset));
  eis_vin_valid();
  if (c.vignette_cmd != nullptr) c.vignette_cmd(7, 0);
  if (c.vin_valid_cb != nullptr) c.vin_valid_cb(0, 0, 0);
  c.vin_valid = 1;
  c.second_valid = 1;
  return 0;
}

int register_callbacks(mw_arg p1) {
  const img_algo_cb* cbs = ptr<const img_algo_cb>(p1);
  if (cbs == nullptr) return -1;
  for (unsigned i = 0; i < IMG_CB_COUNT; ++i)
    if (cbs[i] != nullptr) img_algo_ctx.cb[i] = cbs[i];
  return 0;
}

// MW_IA_SET_ADJ_TABLE: {.., data pointer at +8, u16 count at +12}.
int set_adj_table(uint32_t which, mw_arg p2) {
  img_aaa_state& st = img_store.aaa;
  if (which != 1 && which != 2) {
    st.adj_table_present = 0;
    return -1;
  }
  struct AdjTableRec {
    uint32_t head[2];
    const uint8_t* data;
    uint16_t count;
  };
  const AdjTableRec* rec = ptr<const AdjTableRec>(p2);
  if (rec == nullptr) return -1;
  st.adj_table_present = 1;
  uint8_t* table = st.adj_table[which - 1];
  std::memset(table, 0, IMG_ADJ_TABLE_BYTES);
  uint32_t n = 4u * rec->count;
  if (n > IMG_ADJ_TABLE_BYTES) n = IMG_ADJ_TABLE_BYTES;
  if (rec->data != nullptr) std::memcpy(table, rec->data, n);
  st.adj_table_set[which - 1] = 1;
  return 0;
}

int set_ae_info(uint32_t pipe, mw_arg p2) {
  if (pipe == 0) {
    if (copy_in(&img_store.video.ae, p2, sizeof(ae_info)) != 0) return -1;
    img_store.video.ae_changed = 1;
    return 0;
  }
  if (pipe == 1) {
    if (copy_in(img_store.still.ae, p2, sizeof img_store.still.ae) != 0) return -1;
    img_store.still.ae_changed = 1;
    return 0;
  }
  return -1;
}

int get_ae_info_all(uint32_t pipe, mw_arg p2) {
  if (pipe == 0) return copy_out(p2, &img_store.video.ae, sizeof(ae_info));
  if (pipe == 1) return copy_out(p2, img_store.still.ae, sizeof img_store.still.ae);
  return -1;
}

int set_wb_info(uint32_t pipe, mw_arg p2) {
  if (pipe > 1) return -1;
  uint16_t* wb = pipe == 0 ? img_store.video.wb : img_store.still.wb;
  if (copy_in(wb, p2, 3 * sizeof(uint16_t)) != 0) return -1;
  (pipe == 0 ? img_store.video.wb_changed : img_store.still.wb_changed) = 1;
  return 0;
}

int get_predicted_ae(uint32_t index, mw_arg p2) {
  if (index >= IMG_STILL_AE_COUNT) return -1;
  const ae_info& ae = img_store.still.ae[index];
  if (copy_out(p2, &ae, sizeof ae) != 0) return -1;
  printk_color(2, "Get predicted AE info: ev=%d, shutter=%d, agc=%d, iris=%d, dgain=%d, iso=%d, flash=%d, mode=%d",
               ae.ev_index, ae.shutter_index, ae.agc_index, ae.iris_index, ae.dgain, ae.iso, ae.flash, ae.kind);
  return 0;
}

// MW_IA_FILTER_TABLE_CMD: {u8 op, u8 table, .., 17 x u16 at +12 (table 0)
// and at +46 (table 1)}. Op 1 stores the table's values, op 2 reads them
// back into the record, other ops do nothing. Op 0 belongs to the exposure
// module's helper, which is not there yet: it is refused.
int filter_table_cmd(mw_arg p1) {
  enum : uint8_t { OP_EXPOSURE = 0, OP_STORE = 1, OP_READ = 2 };
  enum : uint32_t { kValues = 17, kTable0 = 12, kTable1 = 46 };
  uint8_t* rec = ptr<uint8_t>(p1);
  if (rec == nullptr) return -1;
  const uint8_t op = rec[0];
  if (op == OP_EXPOSURE) return -1;
  if (op != OP_STORE && op != OP_READ) return 0;
  const uint8_t table = rec[1];
  if (table > 1) return -1;
  uint8_t* values = rec + (table == 0 ? kTable0 : kTable1);
  uint32_t* words = img_store.aaa.filter_table[table];
  for (uint32_t i = 0; i < kValues; ++i) {
    if (op == OP_STORE) {
      words[i] = load_le16(values + 2 * i);
    } else {
      store_le16(values + 2 * i, static_cast<uint16_t>(words[i]));
    }
  }
  return 0;
}

int get_adj_version(mw_arg p1) {
  const uint32_t last = load_le32(img_store.aaa.adj_cfg + IMG_ADJ_CFG_SIZE - 4);
  const uint32_t rec[4] = {3, 30, last & 0xff, 0};
  return copy_out(p1, rec, sizeof rec);
}

// The store and configuration commands; 1 when `cmd` is not one of them.
int store_cmd(uint32_t cmd, mw_arg p1, mw_arg p2, bool* handled) {
  img_aaa_state& st = img_store.aaa;
  uint8_t* aaa = img_store.aaa_param;
  *handled = true;
  switch (cmd) {
    case MW_IA_INIT_IMAGE_PARAMS: return QMV_init_image_params(ptr<const void>(p1));
    case MW_IA_INIT_AAA_PARAMS: return QMV_init_aaa_params(ptr<const void>(p1));
    case MW_IA_INIT_ADJ_STILL_PARAMS: return QMV_init_adj_still_params(p1, ptr<const void* const>(p2));
    case MW_IA_SET_AAA_CTRL: return img_set_aaa_ctrl(ptr<const img_aaa_ctrl>(p1));
    case MW_IA_GET_AAA_CTRL: return img_get_aaa_ctrl(ptr<img_aaa_ctrl>(p1));
    case MW_IA_SET_AE_CFG: return copy_in(st.ae_cfg, p1, IMG_AE_CFG_SIZE);
    case MW_IA_GET_AE_CFG: return copy_out(p1, st.ae_cfg, IMG_AE_CFG_SIZE);
    case MW_IA_SET_AE_PROGRAM: return copy_in(st.ae_program, p1, IMG_AE_PROGRAM_SIZE);
    case MW_IA_SET_AAA_WORD: st.word16 = static_cast<uint16_t>(p1); return 0;
    case MW_IA_GET_AAA_WORD: return copy_out(p1, &st.word16, sizeof st.word16);
    case MW_IA_SET_AAA_MODE: st.mode = static_cast<uint8_t>(p1); return 0;
    case MW_IA_GET_AAA_MODE: copy_out(p1, &st.mode, 1); return 0;
    case MW_IA_SET_BRACKET: {
      const uint8_t* b = ptr<const uint8_t>(p1);
      if (b == nullptr || b[0] > 5) return -1;
      return copy_in(st.bracket, p1, IMG_BRACKET_SIZE);
    }
    case MW_IA_GET_BRACKET: return copy_out(p1, st.bracket, IMG_BRACKET_SIZE);
    case MW_IA_SET_AWB_MODE:
      if (copy_in(aaa + AAA_OFF_AWB_MODE, p1, IMG_AWB_MODE_SIZE) != 0) return -1;
      img_algo_aaa_init(IMG_AAA_INIT_AWB);
      return 0;
    case MW_IA_GET_AWB_MODE: return copy_out(p1, aaa + AAA_OFF_AWB_MODE, IMG_AWB_MODE_SIZE);
    case MW_IA_SET_AWB_TABLE: return copy_in(aaa + AAA_OFF_AWB_TABLE, p1, IMG_AWB_TABLE_SIZE);
    case MW_IA_SET_ADJ_CFG: return copy_in(st.adj_cfg, p1, IMG_ADJ_CFG_SIZE);
    case MW_IA_GET_ADJ_CFG: return copy_out(p1, st.adj_cfg, IMG_ADJ_CFG_SIZE);
    case MW_IA_SET_ADJ_TABLE: return set_adj_table(p1, p2);
    case MW_IA_SET_FLICKER:
      if (copy_in(aaa + AAA_OFF_FLICKER, p1, IMG_FLICKER_SIZE) != 0) return -1;
      // The automatic mode is a request to find the mains: AE's detection
      // starts at its next frame.
      st.flicker_auto = aaa[AAA_OFF_FLICKER] == 0 ? 1 : 0;
      if (st.flicker_auto) st.mode = 1;
      img_algo_aaa_init(IMG_AAA_INIT_AE);
      return 0;
    case MW_IA_GET_FLICKER: return copy_out(p1, aaa + AAA_OFF_FLICKER, IMG_FLICKER_SIZE);
    case MW_IA_SET_AE_INFO: return set_ae_info(p1 & 0xff, p2);
    case MW_IA_GET_AE_INFO_ALL: return get_ae_info_all(p1 & 0xff, p2);
    case MW_IA_SET_WB_INFO: return set_wb_info(p1 & 0xff, p2);
    case MW_IA_GET_WB_INFO:
      if ((p1 & 0xff) > 1) return -1;
      return copy_out(p2, (p1 & 0xff) == 0 ? img_store.video.wb : img_store.still.wb, 3 * sizeof(uint16_t));
    case MW_IA_GET_AE_INFO:
    case MW_IA_GET_AE_INFO2:
      if ((p1 & 0xff) > 1) return -1;
      return copy_out(p2, (p1 & 0xff) == 0 ? &img_store.video.ae : &img_store.still.ae[0], sizeof(ae_info));
    case MW_IA_GET_PREDICTED_AE: return get_predicted_ae(p1, p2);
    case MW_IA_SET_PREDICTED_AE:
      if (p1 >= IMG_STILL_AE_COUNT) return -1;
      return copy_in(&img_store.still.ae[p1], p2, sizeof(ae_info));
    case MW_IA_GET_VIDEO_ADJ: return copy_out(p1, img_store.video.adj, IMG_VIDEO_ADJ_SIZE);
    case MW_IA_SET_VIDEO_ADJ: return copy_in(img_store.video.adj, p1, IMG_VIDEO_ADJ_SIZE);
    case MW_IA_SET_FILTER_LEVEL: return img_level_set(p1 & 0xff);
    case MW_IA_SET_SCENE: return img_set_scene(p1, p2);
    case MW_IA_GET_SCENE: return img_get_scene(p1, ptr<uint16_t>(p2));
    case MW_IA_SET_WB_GAIN: return img_set_wb_gain(p1 & 0xff, ptr<const uint16_t>(p2));
    case MW_IA_GET_WB_GAIN: return img_get_wb_gain(p1 & 0xff, ptr<uint16_t>(p2));
    case MW_IA_SET_GLOBAL_DGAIN:
      store_le16(aaa + AAA_OFF_AE_LIMITS, static_cast<uint16_t>(p2));
      img_store.gain.global_gain = static_cast<uint16_t>(p2);
      return 0;
    case MW_IA_GET_GLOBAL_DGAIN: {
      const uint32_t v = load_le16(aaa + AAA_OFF_AE_LIMITS);
      return copy_out(p1, &v, sizeof v);
    }
    case MW_IA_GET_ADJ_PARAMS: {
      void* adj = img_get_adj_param(p1 & 0xff);
      return copy_out(p2, &adj, sizeof adj);
    }
    case MW_IA_GET_HISO_THRESHOLD: return copy_out(p1, img_store.still_high_iso + 4, sizeof(uint32_t));
    case MW_IA_CLEAR_STILL_FLAGS: img_clear_still_flags(); return 0;
    // One still step of an algorithm (its request and status bytes).
    case MW_IA_STILL_AE_STEP: ae_run_frame(ptr<uint8_t>(p1), ptr<uint8_t>(p2)); return 0;
    case MW_IA_STILL_AWB_STEP: return awb_run_frame(ptr<uint8_t>(p1), ptr<uint8_t>(p2));
    case MW_IA_STILL_AF_STEP: {
      uint8_t rq[3] = {0, 0, 0}, stat[3] = {0, 0, 0};
      if (af_ctrl.inited != 0) af_frame(stat, rq);
      if (p1 != 0) *ptr<uint8_t>(p1) = rq[2];
      if (p2 != 0) *ptr<uint8_t>(p2) = stat[2];
      return 0;
    }
    case MW_IA_ADJ_TARGETS: return adj_algo_targets(ptr<adj_algo_rec>(p1), img_algo_camera_mode());
    case MW_IA_ADJ_CONTROL: return adj_algo_control(ptr<const adj_algo_rec>(p1));
    case MW_IA_ADJ_STILL: return adj_algo_still(ptr<const adj_algo_rec>(p1));
    case MW_IA_GET_AE_LIMITS: return copy_out(p1, aaa + AAA_OFF_AE_LIMITS, IMG_AE_LIMITS_SIZE);
    case MW_IA_SET_AE_LIMITS: return copy_in(aaa + AAA_OFF_AE_LIMITS, p1, IMG_AE_LIMITS_SIZE);
    case MW_IA_GET_ADJ_VERSION: return get_adj_version(p1);
    case MW_IA_GET_FLASH_CAL: return copy_out(p1, aaa + AAA_OFF_FLASH_CAL, IMG_FLASH_CAL_SIZE);
    case MW_IA_FILTER_TABLE_CMD: return filter_table_cmd(p1);
    case MW_IA_BLC_CAL_CMD: return blc_cal_cmd(ptr<const uint8_t>(p1), ptr<int16_t>(p2));
    case MW_IA_FLASH_CAL_CMD: return flash_cal_cmd(ptr<uint8_t>(p1));
    case MW_IA_WB_CALIBRATION: return awb_cal_cmd(ptr<uint8_t>(p1));
    case MW_IA_SET_USER_WORD: return img_algo_set_user_word(p1);
    case MW_IA_GET_USER_WORD: return img_algo_get_user_word(ptr<uint32_t>(p1));
    case MW_IA_GET_REGIONS: return img_get_regions(0, ptr<void>(p1));
    case MW_IA_GET_REGIONS2:
      if (img_get_regions(0, ptr<void>(p1)) != 0) return -1;
      return img_get_regions(1, ptr<void>(p2));
    case MW_IA_SET_REGIONS: return img_set_regions(0, ptr<const void>(p1));
    case MW_IA_SET_REGIONS2:
      if (img_set_regions(0, ptr<const void>(p1)) != 0) return -1;
      return img_set_regions(1, ptr<const void>(p2));
    case MW_IA_GET_STILL_AAA_STATE:
      if (p1 == 0 || p2 == 0) return -1;
      copy_out(p1, img_store.gain.still_aaa_request, 3);
      return copy_out(p2, img_store.gain.still_aaa_status, 3);
    case MW_IA_SET_STILL_AAA_STATE:
      if (p1 == 0 || p2 == 0) return -1;
      copy_in(img_store.gain.still_aaa_request, p1, 3);
      return copy_in(img_store.gain.still_aaa_status, p2, 3);
    case MW_IA_SET_PREFLASH_INFO: return copy_in(st.preflash_info, p1, IMG_PREFLASH_INFO_SIZE);
    default: *handled = false; return 0;
  }
}

}  // namespace

void img_algo_aaa_init(uint32_t which) {
  if (img_algo_ctx.cb[IMG_CB_AAA_INIT] != nullptr) img_algo_ctx.cb[IMG_CB_AAA_INIT](which, 0, 0);
}

void img_algo_reset() {
  img_algo_ctx = img_algo_ctx_t{};
  img_algo_ctx.iso_override = -1;
  img_store_reset();
  img_mode_reset();
  img_color_reset();
  img_exif_reset();
  ae_ev_points_reset();
  img_aaa_ctrl_reset();
  af_reset();
  img_task_reset();
  img_vignette_reset();
  demo_aaa_reset();
}

int img_algo_init() {
  img_algo_ctx_t& c = img_algo_ctx;
  if (c.inited == 1) {
    printk("TSRA img algo has been inited.");
    return 0;
  }
  const int flag = c.enable_flag;
  const int mutex = c.mutex;
  const int32_t iso = c.iso_override;
  const MW_MODULE* dz = c.dzoom_ops;  // the modules registered before start-up stay
  const MW_MODULE* eis = c.eis;
  c = img_algo_ctx_t{};
  c.iso_override = iso;
  c.dzoom_ops = dz;
  c.eis = eis;
  c.enable_flag = flag;
  c.mutex = mutex;
  if (c.enable_flag == 0) {
    const T_CFLG cflg{TA_WMUL, 0};
    const ER_ID id = acre_flg(&cflg);
    if (id <= 0) return static_cast<int>(id);
    c.enable_flag = static_cast<int>(id);
  }
  if (c.mutex == 0) {
    const T_CMTX cmtx{TA_TFIFO, 0};
    const ER_ID id = acre_mtx(&cmtx);
    if (id <= 0) return static_cast<int>(id);
    c.mutex = static_cast<int>(id);
  }
  const int r = img_mode_init();
  if (r != 0) return r;
  img_color_reset();
  // A module registered in the digital-zoom slot before start-up is
  // initialised here; an empty slot answers its codes as not handled.
  // The stabiliser module when one was registered (its init runs here).
  c.eis = g_eis_module;
  if (c.eis != nullptr && c.eis->init != nullptr) c.eis->init();
  c.warp_hscale[0] = c.warp_hscale[1] = 0x10000;
  c.warp_grid_w[0] = kGridWidth[0];
  c.warp_grid_w[1] = kGridWidth[1];
  c.warp_grid_h[0] = c.warp_grid_h[1] = kGridHeight[0];
  c.cb[IMG_CB_STILL_AAA] = still_aaa_cb;
  c.fpn_cmd = img_fpn_cmd;
  c.warp_cal_cmd = g_warp_cal_cmd;
  if (c.dzoom_ops != nullptr && c.dzoom_ops->init != nullptr && c.dzoom_ops->init() < 0) c.dzoom_ops = nullptr;
  c.inited = 1;
  return img_task_init();
}

void img_algo_register_eis(const MW_MODULE* m) { g_eis_module = m; }

void img_algo_register_lens_cal(img_algo_peer_cmd fn) { g_lens_cal_cmd = fn; }

void img_algo_register_mshutter(img_algo_peer_cmd fn) { g_mshutter_cmd = fn; }

int aaa_query_module_value(uint32_t* record) {
  if (record == nullptr) return -1;
  const int r = dz_fn(MW_IA_DZ_GET_STATUS, mw_arg_of(record), 0);
  uint32_t zoom[3] = {0, 0, 0};  // what 0: the zoom factor
  if (QMV_sensor_img_cmd(IS2_GET_ZOOM_FACTOR, mw_arg_of(zoom), 0) == 0) record[1] = zoom[1];
  return r;
}

void img_algo_register_warp_cal(img_algo_peer_cmd fn) {
  g_warp_cal_cmd = fn;
  img_algo_ctx.warp_cal_cmd = fn;
}

int img_algo_enable() {
  img_algo_ctx_t& c = img_algo_ctx;
  if (c.enabled != 0) return 0;
  if (set_flag_bits(IMG_ALGO_FLAG_ENABLE, "IMG_ALGO set ENABLE flag error") != 0) return -1;
  loc_mtx(c.mutex);
  c.enabled = 1;
  unl_mtx(c.mutex);
  return 0;
}

int img_algo_disable() {
  img_algo_ctx_t& c = img_algo_ctx;
  if (c.enabled != 1) return 0;
  loc_mtx(c.mutex);
  c.enabled = 0;
  unl_mtx(c.mutex);
  return clear_flag_bits(IMG_ALGO_FLAG_ENABLE, "IMG_ALGO clear ENABLE flag error");
}

int img_algo_set(mw_arg handle, mw_arg id, mw_arg value) {
  const MW_MODULE* dz = img_algo_ctx.dzoom_ops;
  switch (id) {
    case IMG_ALGO_PARAM_ISO_OVERRIDE: return img_set_still_mode_override(static_cast<int32_t>(value));
    case IMG_ALGO_PARAM_DZ_SET:
    case IMG_ALGO_PARAM_DZ_GET:
      if (dz != nullptr && dz->set != nullptr) return dz->set(handle, id, value);
      [[fallthrough]];
    default: printk(":IMG_ALGO didn't have parameter %d", static_cast<int>(id)); return -1;
  }
}

int img_algo_get(mw_arg handle, mw_arg id, mw_arg out) {
  const MW_MODULE* dz = img_algo_ctx.dzoom_ops;
  switch (id) {
    case IMG_ALGO_PARAM_ISO_OVERRIDE: {
      const int32_t v = img_get_still_mode_override();
      return copy_out(out, &v, sizeof v);
    }
    case IMG_ALGO_PARAM_DZ_SET:
    case IMG_ALGO_PARAM_DZ_GET:
      if (dz != nullptr && dz->get != nullptr) return dz->get(handle, id, out);
      [[fallthrough]];
    default: printk(":IMG_ALGO didn't have parameter %d", static_cast<int>(id)); return -1;
  }
}

int img_algo_status(void* arg) {
  (void)arg;
  printk("IMG_ALGO didn't implement status()");
  return -1;
}

int img_algo_func(uint32_t cmd, mw_arg p1, mw_arg p2) {
  if ((cmd >> 12) != IMG_ALGO_CMD_PREFIX) {
    printk_color(3, "IMG_ALGO: command ID wrong");
    return -1;
  }
  const uint32_t n = cmd & 0xfff;
  if (accepted(n) && is_noop(n)) return 0;
  int colour = 0;
  const int cr = accepted(n) ? img_color_cmd(cmd, p1, p2, &colour) : -1;
  if (colour) return cr;
  bool handled = false;
  const int r = store_cmd(cmd, p1, p2, &handled);
  if (handled) return r;
  const int fr = accepted(n) ? forward_cmd(cmd, p1, p2, &handled) : 0;
  if (handled) return fr;
  img_algo_ctx_t& c = img_algo_ctx;
  switch (accepted(n) ? cmd : 0) {
    case MW_IA_SET_VALID: return set_flag_bits(IMG_ALGO_FLAG_VALID, "IMG_ALGO set VALID flag error");
    case MW_IA_CLEAR_VALID:
      if (clear_flag_bits(IMG_ALGO_FLAG_VALID, "IMG_ALGO clear VALID flag error") != 0) return -1;
      c.second_valid = 0;
      c.vin_valid = 0;
      return 0;
    case MW_IA_REGISTER_AAA_ALGORITHM: printk("MW_IA_REGISTER_AAA_ALGORITHM is not supported now"); return 0;
    case MW_IA_REG_VIN_CHANGE_CB: c.vin_change_cb = ptr<int(mw_arg, mw_arg, mw_arg)>(p1); return 0;
    case MW_IA_REG_ALGO_CBS: return register_callbacks(p1);
    case MW_IA_REG_VIN_INVALID_CB: c.vin_invalid_cb = ptr<int(mw_arg, mw_arg, mw_arg)>(p1); return 0;
    case MW_IA_REG_VIN_VALID_CB: c.vin_valid_cb = ptr<int(mw_arg, mw_arg, mw_arg)>(p1); return 0;
    case MW_IA_REG_STILL_DONE_CB: c.still_done_cb = ptr<int(mw_arg, mw_arg, mw_arg)>(p1); return 0;
    case MW_IA_SET_CAMERA_MODE: return img_algo_set_camera_mode(p1, p2);
    case MW_IA_CLEAR_FLAG: return img_ia_clr_flag(p1);
    case MW_IA_WAIT_FLAG: return img_ia_wait_flag(p1, static_cast<int32_t>(p2));
    case MW_IA_VIN_INVALID: return vin_invalid(p1, p2);
    case MW_IA_EZ_VIN_CHANGED: return ez_vin_changed(p1);
    case MW_IA_VIN_CHANGED: return vin_changed();
    case MW_IA_VIN_VALID: return vin_valid();
    case MW_IA_CALC_WARP: {
      const int w = QMV_sensor_img_cmd(SENSOR_IMG_CALC_WARP, 1, 0);
      if (w < 0) printk("Cannot set warp. r %d", w);
      return w;
    }
    case MW_IA_SET_WARP: return set_warp(p1);
    case MW_IA_SET_WARP_GRID: return set_warp_grid(p1, p2);
    case MW_IA_GET_IMG_MODES:
      copy_out(p1, &img_mode.curr_mode, 1);
      copy_out(p2, &img_mode.next_mode, 1);
      return 0;
    case MW_IA_SET_CAPTURE_WORD: c.capture_word = p2; return 0;
    case MW_IA_APPLY_STILL_PARAMS: return img_apply_still_params();
    case MW_IA_GET_CAPTURE_WORD: return static_cast<int>(c.capture_word);
    case MW_IA_GET_CAMERA_MODE: return img_algo_camera_mode();
    case MW_IA_SET_VIN_STATE: c.vin_state = p1; return 0;
    case MW_IA_EXPOSURE_REQUEST: return img_exposure_request(p1, ptr<const int32_t>(p2));
    case IMG_ALGO_EXPOSURE_QUERY: return 0;  // the exposure module's query; nothing asked without it
    case MW_IA_SET_AAA_STAT_ENABLE: {
      const uint32_t v32 = static_cast<uint32_t>(p1);
      const uint32_t v[3] = {v32, v32, v32};
      return QMV_sensor_img_cmd(SENSOR_IMG_SET_STAT_ENABLE, 0, mw_arg_of(v));
    }
    case MW_IA_GET_AAA_STAT: return QMV_sensor_img_cmd(SENSOR_IMG_GET_AAA_STAT, p1, p2);
    case MW_IA_GET_AF_STAT: return img_get_af_stat(ptr<uint8_t>(p1));
    // The algorithms themselves: a registered AAA init callback (the
    // demonstration algorithm's) starts them with this command.
    case MW_IA_INIT_AAA: img_aaa_init(p1 & 0xff); return 0;
    case MW_IA_GET_COLOR_INDEX: {
      const uint8_t index = img_color_index_with_binning(img_color.color_base);
      img_color.color_index = index;
      if (p1 != 0) *ptr<uint8_t>(p1) = index;
      return 0;
    }
    case MW_IA_GET_LUMA_INDEX:
      if (p1 == 0) return -1;
      *ptr<uint8_t>(p1) = ae_get_luma_index();
      return 0;
    case MW_IA_GET_LV:
      if (p1 == 0) return -1;
      *ptr<uint16_t>(p1) = ae_get_lv();
      return 0;
    case MW_IA_GET_FRAME_TIME: return get_frame_time(p1, p2);
    case MW_IA_REG_EXIF_FUNC: return img_exif_reg_func(p1, ptr<int(uint32_t, uint8_t*)>(p2));
    case MW_IA_COMPUTE_EXIF: return img_exif_compute(p1 & 0xff, p2);
    case MW_IA_GET_EXIF_INFO: return img_exif_get_info(p1, mw_ptr<void>(p2));
    case MW_IA_SET_EXIF_PAIR: return img_exif_set_pair(p1 & 0xff, mw_ptr<const uint32_t>(p2));
    default:
      // Codes outside the accepted ranges, and accepted codes whose handling
      // is not there, are refused.
      printk("IMG_ALGO cannot handle cmd %d", static_cast<int>(cmd));
      return -1;
  }
}
