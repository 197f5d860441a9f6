// The Image Algo Task: per statistics frame the 3A step of the image mode
// (see img_task.h).
#include "src/img/manager/img_task.h"

#include <cstring>
#include <initializer_list>

#include "kernel.h"
#include "src/base/byteorder.h"
#include "src/img/aaa/calib_flash.h"
#include "src/base/printk.h"
#include "src/base/task_name.h"
#include "src/comsvc/shell/shell.h"
#include "src/comsvc/testcmd/test_cmd.h"
#include "src/devices/lens.h"
#include "src/devices/sensor.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/img/aaa/aaa_stat_conv.h"
#include "src/img/aaa/adj_cmd.h"
#include "src/img/aaa/adj_task.h"
#include "src/img/aaa/ae_cmd.h"
#include "src/img/aaa/ae_ctrl.h"
#include "src/img/aaa/ae_flicker.h"
#include "src/img/aaa/ae_region.h"
#include "src/img/aaa/af_core.h"
#include "src/img/aaa/awb_algo.h"
#include "src/img/aaa/awb_cmd.h"
#include "src/img/aaa/ia2_exp.h"
#include "src/img/aaa/img_stat.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_dz.h"
#include "src/img/manager/img_ia2.h"
#include "src/img/aaa/img_vignette.h"
#include "src/img/manager/img_mode.h"
#include "src/img/sensor/img_sensor.h"
#include "src/img/sensor/img_vin.h"
#include "src/mwcore/mqueue.h"
#include "src/mwcore/mw_registry.h"

namespace {

constexpr uint32_t kCaptureIsoBit = 1u << 16;  // of the still capture word
constexpr uint8_t kStatusBusy = 1, kStatusDone = 2;
constexpr PRI kTaskPriority = 100, kRunPriority = 32;
constexpr uint32_t kStackSize = 32 * 1024;
alignas(32) uint8_t g_stack[kStackSize];

// The image parameters' statistics record (56 bytes: AWB, AE, AF tiles)
// and the grid used without one.
constexpr uint32_t kParamStatInfo = 192, kStatInfoSize = 56;
constexpr uint32_t kDefaultWidth = 1920, kDefaultHeight = 1080;
constexpr uint32_t kAwbPixMin = 100, kAwbPixMax = 16300;
constexpr uint16_t kAePixMax = 16383;

// The video white-balance gains last sent (they go again only when they
// differ).
uint16_t g_wb_sent[3];

// Whether the sensor streams a mode it knows, as asked at the last
// video-input change.
enum { kSensorUnknown, kSensorKnown, kSensorNone };
uint8_t g_sensor_mode = kSensorUnknown;

// A capture's still 3A runs (from its first frame on), and which of its
// AE and AWB have finished.
bool g_still_3a_running = false;
constexpr uint8_t kStillAeDone = 1, kStillAwbDone = 2;
uint8_t g_still_done = 0;

// The statistics copies the task fetches each frame: the RGB block (the
// conversions' secondary buffer) and the CFA block (primary).
alignas(32) uint8_t g_rgb_stat[2048];
alignas(32) uint8_t g_cfa_stat[12416];

bool capture_coming() {
  const uint8_t next = img_get_next_mode();
  return img_get_curr_mode() == IMG_MODE_STILL_PREVIEW &&
         (next == IMG_MODE_CAPTURE || next == IMG_MODE_CAPTURE_PREVIEW2);
}

// The still ISO mode of the capture (before the override).
uint32_t still_iso_mode(const img_still_block* still) {
  if ((img_algo_ctx.capture_word & kCaptureIsoBit) == 0) return 1;
  const uint32_t threshold = load_le32(img_store.still_high_iso + 4);
  return still->ae[0].iso >= threshold ? 3u : 2u;
}

int aaa_init_cb(mw_arg which, mw_arg, mw_arg) { return img_aaa_init_cb(static_cast<uint32_t>(which)); }

// The AE tile lumas of the conversion, as AE and the flicker detector read
// them.
void publish_ae_tiles() {
  ae_tiles.cols = aaa_stat.ae_cols;
  ae_tiles.rows = aaa_stat.ae_rows;
  uint32_t n = static_cast<uint32_t>(ae_tiles.cols) * ae_tiles.rows;
  if (n > AE_TILES_MAX) n = AE_TILES_MAX;
  std::memcpy(ae_tiles.luma, aaa_stat.ae_luma, n * sizeof ae_tiles.luma[0]);
}

// The AWB tile grid of the conversion as the readers of the statistics
// path take it (a grid larger than the table keeps the last one).
void publish_awb_tiles() {
  const uint32_t n = uint32_t(aaa_stat.awb_cols) * aaa_stat.awb_rows;
  if (n == 0 || n > AAA_AWB_TILES_MAX) return;
  img_put_awb_tile_stat(aaa_stat.awb_rows, aaa_stat.awb_cols, &aaa_stat.awb[0][0]);
}

// The flicker request of the manager (the AAA mode byte, command 0x1047)
// is AE's request flag: AE clears it when it takes it.
void flicker_request_in() {
  if (img_store.aaa.mode != 0) ae_flicker_request = 1;
}
void flicker_request_out() { img_store.aaa.mode = ae_flicker_request; }

// The statistics set-up of the video input's start reaches the DSP only in
// its encode mode: a set-up made before the DSP got there is made again at
// the first frame that finds collection off.
void statistics_on() {
  if (!aaa_stat_collecting()) img_stat_setup();
}

void wait_frame_after(uint32_t stamp) {
  const img_vin_port* p = img_vin_get_port();
  if (p != nullptr && p->wait_frame_after != nullptr) p->wait_frame_after(stamp);
}

// The video exposure record to the exposure module, and the video
// white-balance gains when they changed.
void request_exposure(img_video_block& v) {
  if (ia2_ss_active()) {
    ia2_ss_run();
    v.ae_changed = 0;
    v.wb_changed = 0;
    return;
  }
  ia2_exp_req req{};
  ia2_exp_from_ae_info(&req, &v.ae);
  if (v.ae_changed != 0) ia2_exp_request(IA2_EXP_QUEUE, &req);
  ia2_exp_request(IA2_EXP_TICK_BEFORE, nullptr);
  if ((v.wb_changed == 1 || v.ae_changed == 1) && std::memcmp(g_wb_sent, v.wb, sizeof g_wb_sent) != 0 &&
      img_set_wb_gain(0, v.wb) == 0)
    std::memcpy(g_wb_sent, v.wb, sizeof g_wb_sent);
  v.wb_changed = 0;
  v.ae_changed = 0;
  wait_frame_after(img_vin_state.frame_stamp);
  ia2_exp_request(IA2_EXP_TICK_AFTER, nullptr);
}

// The still 3A of a capture steps per statistics frame; a DSP outside its
// encode mode gives none, so there the still 3A runs once at the request.
void still_aaa_once() {
  img_algo_ctx_t& c = img_algo_ctx;
  if (img_get_curr_mode() != IMG_MODE_STILL_PREVIEW || c.cb[IMG_CB_STILL_AAA] == nullptr) return;
  c.cb[IMG_CB_STILL_AAA](mw_arg_of(&img_store.video), mw_arg_of(&img_store.still), 0);
  if (img_store.video.ready != 1) return;
  c.still_done = 1;
  img_ia_set_flag(IMG_MODE_FLAG_STILL_AAA_DONE);
  img_set_curr_mode(img_get_next_mode());
  if (c.still_done_cb != nullptr) c.still_done_cb(0, 0, 0);
}

bool encoding() {
  const img_vin_port* p = img_vin_get_port();
  return p != nullptr && p->dsp_mode != nullptr && p->dsp_mode() == 0;
}

void mode6_request(uint32_t value, uint32_t p2) {
  img_mode_request6(value, p2);
  if (value == IMG_MODE_CAPTURE_PREVIEW2 && !encoding()) still_aaa_once();
}

// The pre-flash's first frame: the video exposure limited to one frame
// and applied at once, while the pre-flash sequence is the built-in one
// and AE runs.
void preflash_first_frame() {
  img_aaa_ctrl ctrl{};
  img_get_aaa_ctrl(&ctrl);
  if (img_algo_ctx.cb[IMG_CB_VIN_MSG] != nullptr || ctrl.ae == 0) return;
  ae_info ae = img_store.video.ae;
  img_preflash_clamp(&ae);
  const int32_t words[4] = {ae.shutter_index, ae.agc_index, ae.iris_index, ae.dgain};
  img_exposure_request(IA2_EXP_APPLY, words);
}

// A video DSP setting sent again at the first frame of image mode 2: its
// changed byte and data in the video block (0: none there), and whether it
// takes its value rather than a record.
struct Reapply {
  uint16_t changed, data;
  uint32_t code;
  bool value;
};
constexpr Reapply kReapplyHead[] = {
    {0, 0, IS2_SET_CFA_LEAKAGE_FILTER, false},
    {VB_ANTI_ALIASING, VB_ANTI_ALIASING_DATA, IS2_SET_ANTI_ALIASING, true},
    {VB_CFA_NOISE, VB_CFA_NOISE_DATA, IS2_SET_CFA_NOISE_FILTER, false},
    {VB_BLACK_LEVEL, VB_BLACK_LEVEL_DATA, IS2_SET_STATIC_BLACK_LEVEL, false},
    {VB_CHROMA_MEDIAN, VB_CHROMA_MEDIAN_DATA, IS2_SET_CHROMA_MEDIAN_FILTER, false},
    {VB_SPATIAL, VB_SPATIAL_DATA, IS2_SET_SPATIAL_FILTER, false},
    {VB_FIR, VB_FIR_DATA, IS2_SET_SHARPENING_FIR, false},
    {VB_CORING, VB_CORING_DATA, IS2_SET_SHARPENING_CORING, false},
    {VB_LEVEL_MINIMUM, VB_LEVEL_MINIMUM_DATA, IS2_SET_SHARPENING_LEVEL_MINIMUM, false},
    {VB_LEVEL_OVERALL, VB_LEVEL_OVERALL_DATA, IS2_SET_SHARPENING_LEVEL_OVERALL, false},
    {VB_RETAIN, VB_RETAIN_DATA, IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL, true},
};
constexpr Reapply kReapplyTail = {VB_MAX_CHANGE, VB_MAX_CHANGE_DATA, IS2_SET_SHARPENING_MAX_CHANGE, false};
constexpr uint32_t kMctfLevel = 0xb60010ac, kMctfOn = 2, kHfr240Mode = 18;
constexpr unsigned kRecordMax = 512;  // the largest record of these (coring: 256)

void reapply(const Reapply& r) {
  uint8_t* block = reinterpret_cast<uint8_t*>(&img_store.video);
  alignas(4) uint8_t rec[kRecordMax] = {};
  if (r.changed != 0 && block[r.changed] == 1) {
    const uint32_t left = uint32_t(IMG_VIDEO_BLOCK_SIZE) - r.data;
    std::memcpy(rec, block + r.data, left < kRecordMax ? left : kRecordMax);
    block[r.changed] = 0;
    if (r.code == IS2_SET_STATIC_BLACK_LEVEL)
      for (unsigned i = 0; i < 4; ++i)
        store_le16(rec + 2 * i, static_cast<uint16_t>(load_le16(rec + 2 * i) + img_store.aaa.black_offset[i]));
  } else if (QMV_sensor_img_cmd(r.code + 1, 0, mw_arg_of(rec)) != 0) {
    return;
  }
  QMV_sensor_img_cmd(r.code, 0, r.value ? mw_arg(rec[0]) : mw_arg_of(rec));
}

// The limit of the pre-flash's shutter at a sensor rate (0: none), and the
// anti-flicker record's rate class of its gain limit.
uint16_t preflash_shutter_limit(uint16_t fps, const sensor_shutter_info& sh, bool hz50, unsigned* rate_class) {
  constexpr unsigned kShutter12 = 12;  // the index of 1/12.5 s in the shutter information
  switch (fps) {
    case 30:
    case 25: *rate_class = 1; return hz50 ? sh.w[8] : sh.w[7];
    case 15: *rate_class = 2; return sh.w[9];
    case 12: *rate_class = 2; return sh.w[kShutter12];
    default: return 0;
  }
}

}  // namespace

extern "C" {

img_algo_ids_t img_algo_ids;

void img_algo_task(VP_INT) {
  chg_pri(TSK_SELF, kRunPriority);
  for (;;) {
    FLGPTN p = 0;
    if (wai_flg(static_cast<ID>(img_algo_ctx.enable_flag), IMG_ALGO_FLAG_ENABLE | IMG_ALGO_FLAG_VALID, TWF_ANDW, &p) !=
        E_OK) {
      printk("IMG_ALGO: wait ENABLE flag error");
      dly_tsk(10);
      continue;
    }
    uint32_t code = 0, a = 0, b = 0;
    if (rcv_mqueue(img_algo_ids.queue, &code, &a, &b) != E_OK) {
      dly_tsk(10);
      continue;
    }
    switch (code) {
      case IMG_TASK_MSG_STAT: img_aaa_frame(a); break;
      case IMG_TASK_MSG_MODE6: mode6_request(a, b); break;
      case IMG_TASK_MSG_PREFLASH: img_mode_preflash_decision(a); break;
      default: dly_tsk(0); break;
    }
  }
}

int img_task_init(void) {
  img_algo_ctx_t& c = img_algo_ctx;
  if (c.cb[IMG_CB_AAA_INIT] == nullptr) c.cb[IMG_CB_AAA_INIT] = aaa_init_cb;
  static const ae_region_hooks kRegionHooks = {ae_region_enabled, ae_region_correct};
  ae_set_region_hooks(&kRegionHooks);
  // The exposure-module and 3A diagnostics of the debug shell.
  test_cmd_register("ia2", test_ia2);
  // The vignette compensation module registers its command entry.
  img_vignette_init();
  int r = 0;
  if (img_algo_ids.queue == 0) {
    const ER_ID q = acre_mqueue(IMG_TASK_QUEUE_SIZE);
    if (q > 0) img_algo_ids.queue = static_cast<int16_t>(q);
  }
  if (img_algo_ids.queue > 0 && img_algo_ids.task == 0) {
    const T_CTSK ct = {TA_HLNG | TA_ACT, 0, reinterpret_cast<FP>(&img_algo_task), kTaskPriority, kStackSize, g_stack};
    const ER_ID t = acre_tsk(&ct);
    if (t > 0) {
      img_algo_ids.task = static_cast<int16_t>(t);
      task_set_name(img_algo_ids.task, "Image Algo Task");
    }
  }
  if (img_algo_ids.queue <= 0 || img_algo_ids.task <= 0) {
    printk_color(1, "IMG_ALGO initialization error !! (img_task_init())");
    r = -1;
  } else if (img_vin_task_init() != 0 || (adj_task_ctl.task_id == 0 && adj_task_start() != 0)) {
    printk("Image Manager Init Fail!!");
    r = -1;
  }
  c.vin_state = 1;
  return r;
}

void img_task_reset(void) {
  g_sensor_mode = kSensorUnknown;
  g_still_3a_running = false;
  g_still_done = 0;
  std::memset(g_wb_sent, 0, sizeof g_wb_sent);
  img_algo_ids.queue = 0;
  img_algo_ids.task = 0;
  img_vin_state = img_vin_state_t{};
}

int img_task_post(uint32_t msg, uint32_t a, uint32_t b) {
  if (img_algo_ids.queue > 0) return psnd_mqueue(img_algo_ids.queue, msg, a, b) == E_OK ? 0 : -1;
  switch (msg) {
    case IMG_TASK_MSG_MODE6: mode6_request(a, b); break;
    case IMG_TASK_MSG_PREFLASH: img_mode_preflash_decision(a); break;
    default: break;
  }
  return 0;
}

int img_stat_setup(void) {
  uint8_t rec[kStatInfoSize];
  std::memcpy(rec, img_store.img_param + kParamStatInfo, sizeof rec);
  // A record without AWB and AE tiles (image parameters without a tuned
  // grid) gives the whole picture of the video input to the full grids.
  if (load_le16(rec) * load_le16(rec + 2) == 0 && load_le16(rec + 24) * load_le16(rec + 26) == 0) {
    uint32_t w = img_algo_ctx.vin_status.width, h = img_algo_ctx.vin_status.height;
    if (w == 0 || h == 0) {
      w = kDefaultWidth;
      h = kDefaultHeight;
    }
    const uint16_t awb[8] = {32, 32, 0, 0, uint16_t(w / 32), uint16_t(h / 32), uint16_t(w / 32), uint16_t(h / 32)};
    for (unsigned i = 0; i < 8; ++i) store_le16(rec + 2 * i, awb[i]);
    store_le32(rec + 16, kAwbPixMin);
    store_le32(rec + 20, kAwbPixMax);
    const uint16_t ae[8] = {12, 8, 0, 0, uint16_t(w / 12), uint16_t(h / 8), 0, kAePixMax};
    for (unsigned i = 0; i < 8; ++i) store_le16(rec + 24 + 2 * i, ae[i]);
    const uint16_t af[8] = {8, 5, 0, 0, uint16_t(w / 8), uint16_t(h / 5), uint16_t(w / 8), uint16_t(h / 5)};
    for (unsigned i = 0; i < 8; ++i) store_le16(rec + 40 + 2 * i, af[i]);
  }
  QMV_sensor_img_cmd(IS2_SET_AAA_STAT_INFO, 0, mw_arg_of(rec));
  const uint32_t on[3] = {1, 1, 1};
  return QMV_sensor_img_cmd(IS2_SET_AAA_ENABLE, 0, mw_arg_of(on));
}

int img_task_post_stat(uint32_t stat_id) {
  if (img_algo_ids.queue <= 0) return -1;
  return psnd_mqueue(img_algo_ids.queue, IMG_TASK_MSG_STAT, stat_id, 0) == E_OK ? 0 : -1;
}

int img_aaa_frame(uint32_t stat_id) {
  img_algo_ctx_t& c = img_algo_ctx;
  const uint8_t mode = img_get_curr_mode();
  flicker_status_t fs{};
  flicker_get_status(&fs);
  if ((mode == IMG_MODE_STILL_PREVIEW || mode == IMG_MODE_AAA_EVERY_FRAME) && fs.enable == 1) {
    if (fs.running == 0) flicker_detect_process(0, 0);
    flicker_detect_process(fs.enable, 0);
  }
  if (stat_id != img_mode.stat_id) return 0;
  if (c.dzoom_ops != nullptr && c.dzoom_ops->cmd != nullptr) c.dzoom_ops->cmd(MW_IA_DZ_PROCESS, 0, 0);
  int r = 0;
  switch (mode) {
    case IMG_MODE_CAPTURE:
      if (c.vin_valid == 1) {
        c.vin_valid = 0;
        c.second_valid = 0;
      }
      break;
    case IMG_MODE_STILL_PREVIEW:
      flash_cal_luma_sample();
      ++img_mode.mode_frame_count;
      if (img_mode.mode_frame_count <= 1) {
        img_reapply_video_params();
        c.still_done = 0;
        break;
      }
      if ((r = img_aaa_step()) == 0 && img_store.video.ready == 1) {
        c.still_done = 1;
        img_ia_set_flag(IMG_MODE_FLAG_STILL_AAA_DONE);
        img_set_curr_mode(img_get_next_mode());
        if (c.still_done_cb != nullptr) c.still_done_cb(0, 0, 0);
      }
      break;
    case IMG_MODE_AAA_EVERY_FRAME:
      ++img_mode.mode_frame_count;
      r = img_aaa_step();
      break;
    case IMG_MODE_CAPTURE_PREVIEW2: ++img_mode.mode_frame_count; break;
    case IMG_MODE_PREFLASH:
      if (++img_mode.mode_frame_count == 1) preflash_first_frame();
      break;
    default: break;
  }
  return r;
}

int img_aaa_step(void) {
  img_video_block& v = img_store.video;
  v.ae_changed = 0;
  v.wb_changed = 0;
  v.cleared = 0;
  statistics_on();
  if (QMV_sensor_img_cmd(IS2_AAA_STAT_SETUP, mw_arg_of(g_rgb_stat), mw_arg_of(g_cfa_stat)) < 0) {
    printk("AAA statistics is not ready!");
    return -1;
  }
  aaa_stat_set_sources(g_cfa_stat, g_rgb_stat);
  af_set_stat_buffers(g_cfa_stat, g_rgb_stat);
  if (img_ae_stat_convert(0) == 0) publish_ae_tiles();
  // The AWB tile grid (gains against green and luma) for its readers
  // outside the 3A, the motion detector among them.
  if (img_awb_stat_convert(0) == 0) publish_awb_tiles();
  const img_algo_ctx_t& c = img_algo_ctx;
  if (c.dzoom_ops != nullptr && c.dzoom_ops->cmd != nullptr) {
    uint32_t busy = 0;
    if (c.dzoom_ops->cmd(MW_IA_DZ_GET_HRZ_BUSY, mw_arg_of(&busy), 0) >= 0 && busy != 0) return -1;
  }
  if (ia2_exp.locked == 0 && c.cb[IMG_CB_STILL_AAA] != nullptr) {
    flicker_request_in();
    c.cb[IMG_CB_STILL_AAA](mw_arg_of(&img_store.video), mw_arg_of(&img_store.still), 0);
    flicker_request_out();
  }
  // The lens driver's per-frame tick: its motor moves are paced by the
  // statistics (its own 66 ms tick runs only while none arrive).
  (void)lens_on_aaa_stat();
  img_apply_video_pending();
  if (ia2_exp.locked == 0) request_exposure(v);
  return 0;
}

int img_aaa_init_cb(uint32_t which) {
  img_aaa_ctrl ctrl{};
  img_get_aaa_ctrl(&ctrl);
  if ((which == IMG_AAA_INIT_ALL || which == IMG_AAA_INIT_ADJ) && ctrl.adj != 0) img_aaa_init(IMG_AAA_INIT_ADJ);
  if ((which == IMG_AAA_INIT_ALL || which == IMG_AAA_INIT_AE) && ctrl.ae != 0) img_aaa_init(IMG_AAA_INIT_AE);
  if ((which == IMG_AAA_INIT_ALL || which == IMG_AAA_INIT_AWB) && ctrl.awb != 0) img_aaa_init(IMG_AAA_INIT_AWB);
  if (which == IMG_AAA_INIT_ALL || which == 3) img_aaa_init(3);
  return 0;
}

int img_aaa_init(uint32_t which) {
  img_aaa_state& st = img_store.aaa;
  switch (which) {
    case IMG_AAA_INIT_ALL:
      // A video-input change: the sensor's mode is asked again.
      g_sensor_mode = kSensorUnknown;
      for (uint32_t w : {1u, 2u, 3u, 4u}) img_aaa_init(w);
      break;
    case IMG_AAA_INIT_AE:
      // The exposure needs a sensor streaming a mode it knows; without one
      // AE waits for the next video-input change (asked once per change).
      if (g_sensor_mode == kSensorUnknown) {
        sensor_status ss{};
        g_sensor_mode = sensor_get_status(&ss) == 0 ? kSensorKnown : kSensorNone;
      }
      if (g_sensor_mode != kSensorKnown) {
        st.ae_ready = 0;
        break;
      }
      ia2_exp_reset();
      ae_region_init();
      st.ae_ready = ae_init() == 0 ? 1 : 0;
      break;
    case IMG_AAA_INIT_AWB:
      awb_init();
      st.awb_ready = 1;
      break;
    case 3: af_init(); break;
    case IMG_AAA_INIT_ADJ: st.adj_ready = 1; break;
    default: dly_tsk(0); break;
  }
  return 0;
}

int img_still_aaa(img_video_block* video, img_still_block* still) {
  const uint8_t curr = img_get_curr_mode();
  if (curr == IMG_MODE_CAPTURE || curr == IMG_MODE_CAPTURE_PREVIEW2) return 0;
  img_aaa_ctrl ctrl{};
  img_get_aaa_ctrl(&ctrl);
  uint8_t* request = img_store.gain.still_aaa_request;
  uint8_t* status = img_store.gain.still_aaa_status;
  const bool coming = capture_coming();
  // The still block's changed bytes are cleared as the capture's still 3A
  // begins, not at each of its frames: an AE or AWB that finishes before
  // the still AF does keeps its mark until the capture applies it.
  if (coming && !g_still_3a_running) {
    still->wb_changed = 0;
    still->ae_changed = 0;
    g_still_done = 0;
  }
  g_still_3a_running = coming;
  // AE, AWB and AF in turn; a disabled algorithm has nothing to wait for.
  // Within a capture's still 3A an algorithm that has finished is not run
  // again while another one still works: the still exposure is the one
  // it gave.
  if (coming && (g_still_done & kStillAeDone) != 0) {
    status[0] = 0;
  } else if (ctrl.ae != 0 && img_store.aaa.ae_ready != 0) {
    ae_run_frame(&request[0], &status[0]);
  } else {
    request[0] = status[0] = 0;
  }
  if (coming && status[0] != kStatusBusy) g_still_done |= kStillAeDone;
  if (coming && (g_still_done & kStillAwbDone) != 0) {
    status[1] = 0;
  } else if (ctrl.awb != 0 && img_store.aaa.awb_ready != 0) {
    awb_state.luma_cur = static_cast<uint16_t>(ae_state.last_luma);
    ae_get_luma_refs(&awb_state.luma_highlight, &awb_state.luma_low, &awb_state.luma_outdoor);
    awb_run_frame(&request[1], &status[1]);
  } else {
    request[1] = status[1] = 0;
  }
  if (coming && status[1] != kStatusBusy) g_still_done |= kStillAwbDone;
  if (ctrl.af != 0 && af_ctrl.inited != 0) {
    af_frame(status, request);
  } else {
    request[2] = status[2] = 0;
  }
  video->ready = 0;
  if (coming) {
    // A still step is under way while its status byte is 1; 0 (none ran)
    // and 2 (done, or the video path's mark that no still step runs) let
    // the capture go on.
    if (status[0] == kStatusBusy) printk("---- still  AE is processing ----");
    if (status[1] == kStatusBusy) printk("---- still AWB is processing ----");
    if (status[2] == kStatusBusy) printk("---- still  AF is processing ----");
    if (status[0] != kStatusBusy && status[1] != kStatusBusy && status[2] != kStatusBusy) {
      const uint32_t iso_mode = img_take_still_mode(still_iso_mode(still));
      for (ae_info& ae : still->ae) ae.kind = static_cast<uint16_t>(iso_mode);
      still->ready = 1;
      video->ready = 1;
      std::memset(status, kStatusDone, 3);
      printk("---- G_pipe_still_ctrl : OK----\n");
    }
  } else if (curr != img_get_next_mode()) {
    video->ready = 1;
  }
  return 0;
}

int img_reapply_video_params(void) {
  if (img_algo_camera_mode() == kHfr240Mode) {
    printk_color(2, "HFR240 mode, disable MCTF");
    QMV_sensor_img_cmd(kMctfLevel, 0, 0);
  } else {
    QMV_sensor_img_cmd(kMctfLevel, 0, kMctfOn);
  }
  for (const Reapply& r : kReapplyHead) reapply(r);
  for (unsigned f = 0; f < IMG_FILTER_COUNT; ++f) img_set_filter_shifted(f, 0, img_store.filter_record[f]);
  reapply(kReapplyTail);
  return 0;
}

int img_preflash_clamp(ae_info* ae) {
  if (ae == nullptr) return -1;
  sensor_status ss{};
  sensor_agc_info agc{};
  sensor_shutter_info sh{};
  sensor_get_status(&ss);
  sensor_get_agc_info(&agc);
  sensor_get_shutter_info(&sh);
  uint8_t bi = 0;
  switch (ss.downsample_code) {
    case 0: bi = 0; break;
    case 1: bi = 1; break;
    case 3: bi = 2; break;
    case 7: bi = 3; break;
    default:
      printk("------------------- sensor status binning info is error!! -------------------");
      bi = 0;
      break;
  }
  const uint8_t cm = img_algo_camera_mode();
  if (cm == 11 || cm == 12) bi = 4;
  const bool hz50 = ae_state.flicker_mode == 2;
  unsigned rate_class = 0;
  const uint16_t limit = preflash_shutter_limit(ae_normalise_fps(ss.fps_code), sh, hz50, &rate_class);
  const uint32_t S = sh.w[1] & 0xffu;
  if (limit == 0 || S == 0 || ae->shutter_index >= limit) return 0;
  // The excess exposure in AGC steps, and the AGC range of the gain limit.
  const int32_t steps = (limit - ae->shutter_index) * static_cast<int32_t>(agc.per_double) / static_cast<int32_t>(S);
  const uint16_t db = hz50 ? ae_param.rec50[bi][rate_class] : ae_param.rec60[bi][rate_class];
  int32_t lowest = static_cast<int32_t>(agc.index_0db) - static_cast<int32_t>(db) / 6 * agc.per_double;
  if (lowest < 0) lowest = 0;
  const int32_t new_agc = ae->agc_index - steps;
  if (new_agc < lowest) return 0;
  ae->agc_index = static_cast<int16_t>(new_agc);
  ae->shutter_index = static_cast<int16_t>(limit);
  return 1;
}

int img_exposure_request(uint32_t mode, const int32_t* words) {
  if (words == nullptr) return -1;
  ae_info& v = img_store.video.ae;
  v.shutter_index = static_cast<int16_t>(words[0]);
  v.agc_index = static_cast<int16_t>(words[1]);
  v.iris_index = static_cast<int16_t>(words[2]);
  v.dgain = static_cast<int16_t>(words[3]);
  const ia2_exp_req req{words[0], words[1], words[2], words[3]};
  return ia2_exp_request(mode, &req);
}

}  // extern "C"
