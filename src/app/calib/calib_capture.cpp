// The calibrations' raw and YUV captures and dumps (see calib_capture.h).
#include "src/app/calib/calib_capture.h"

#include <stdio.h>
#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "src/app/framework/app_dmf_cmd.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_util.h"
#include "src/app/record/app_func.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/record/app_video.h"
#include "src/app/storage/app_card.h"
#include "src/arch/arch.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/devices/sensor.h"
#include "src/fio/fs/ff.h"
#include "src/img/filter/img_iso.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/calib_vignette.h"
#include "src/img/params/fpn_cal.h"
#include "src/img/params/imgtune.h"
#include "src/img/params/imgtune_data.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/wstr.h"

namespace {

constexpr uint32_t kPollMs = 30;
constexpr uint32_t kPreview = 1;  // the recorder's state in preview
constexpr uint32_t kCaptureWord = 0x10000;

struct DumpState {
  ID flag = 0;
  uint32_t flags = 0;
  int32_t mode = 0;
  int32_t name_mode = 0;
  int32_t raw_id = -1, yuv_id = -1, null_id = -1;
  calib_pic_info raw{}, yuv{};
  char16_t name[CALIB_DUMP_NAME] = {};
  uint32_t outputs = CALIB_OUT_ALL; /* the summary's parts (bit n: output n) */
  bool from_mem = false;            /* the capture codes a raw file from memory */
  bool still_readout = false;       /* the capture is the sensor's still readout */
  bool snapshot = false;            /* the record pipe's snapshot function is ours */
};
DumpState g_dump;
int32_t g_timeout = CALIB_DUMP_TIMEOUT_MS;

TMO timeout() { return g_timeout < 0 ? TMO_FEVR : static_cast<TMO>(g_timeout); }

// Waits for a bit of the event flag and clears it: 0, or the kernel's
// error.
ER wait_bit(FLGPTN bit) {
  FLGPTN got = 0;
  const ER er = twai_flg(g_dump.flag, bit, TWF_ORW, &got, timeout());
  if (er != E_OK) return er;
  clr_flg(g_dump.flag, ~bit);
  return E_OK;
}

// With both pictures wanted the raw hook does not hold the recorder: it
// delivers the YUV picture only after the raw hook returns, and keeps the
// raw picture until the capture ends, so the YUV hook alone waits for the
// release (waiting here too would hold the capture for the whole time-out).
bool raw_hook_holds() { return (g_dump.flags & CALIB_DUMP_YUV) == 0; }

int rec_state() { return QMV_recorder_cmd(MW_REC_GET_STATE, app_rec_ids.pipe, 0) & 0xff; }

// The stream record of the photo track to the movie and the photo
// recorder.
void photo_stream(int32_t stream) {
  const uint32_t rec[4] = {2, static_cast<uint32_t>(stream), 0, 0};
  QMV_recorder_cmd(MW_REC_SET_STREAM, app_rec_ids.movie, mw_arg_of(rec));
  QMV_recorder_cmd(MW_REC_SET_STREAM, app_rec_ids.photo, mw_arg_of(rec));
}

void enable_hook(int32_t id, uint32_t type) {
  if (id < 0) return;
  const uint32_t rec[3] = {static_cast<uint32_t>(id), type, 0};
  QMV_recorder_cmd(MW_REC_ENABLE_POSTPROC_FUNC, 0, mw_arg_of(rec));
}

// The dump name with its extension replaced by ext (ext "" keeps the name
// without its extension) and tail appended, as an 8-bit path.
bool dump_path(const char* ext, const char* tail, char* out, uint32_t size) {
  char base[CALIB_DUMP_NAME + 1];
  uint32_t n = 0, dot = 0;
  for (; n < CALIB_DUMP_NAME && g_dump.name[n] != 0; ++n) {
    base[n] = static_cast<char>(g_dump.name[n]);
    if (g_dump.name[n] == u'.') dot = n;
  }
  if (n == 0 || dot == 0) return false;
  base[dot] = 0;
  const int w = ext[0] != 0 ? snprintf(out, size, "%s.%s%s", base, ext, tail) : snprintf(out, size, "%s%s", base, tail);
  return w > 0 && static_cast<uint32_t>(w) < size;
}

// bytes of DRAM into a new file at an 8-bit path: 0 or -1.
int write_dram(const char* path, uint32_t bus, uint32_t bytes) {
  if (bus == 0 || bytes == 0 || bus + (bytes - 1) < bus) return -1;
  const void* data = dram_ptr(bus);
  if (data == nullptr || dram_ptr(bus + (bytes - 1)) == nullptr) return -1;
  return calib_write_file(path, data, bytes);
}

// The next photo name of the file database ("JPG"), UTF-16 names for the
// task meanwhile.
bool make_name() {
  g_dump.name_mode = fs_get_codemode();
  fs_set_codemode(1);
  memset(g_dump.name, 0, sizeof g_dump.name);
  g_dump.name[0] = u'A';
  g_dump.name[1] = u':';
  g_dump.name[2] = u'\\';
  const bool ok = app_dmf_pre_create_file(0, u"JPG", g_dump.name, CALIB_DUMP_NAME, 0) >= 0;
  fs_set_codemode(g_dump.name_mode);
  return ok;
}

// The sensor's still mode with the electronic shutter (its SSR start): the
// readout of the still configuration, or of the calibration configuration
// selected.
constexpr uint32_t kStillSensorMode = 0x15;

// The snapshot of a calibration's still: the sensor leaves its video
// readout for the still readout of the calibration configuration selected
// (the readout the calibration's geometry names), then the record pipe
// takes the frame, its first one skipped. The record pipe's own capture
// takes the frame of the running video readout, which the selection does
// not change. The return to preview brings the video readout back.
int still_readout_snapshot(uint32_t, uint32_t) {
  if (sensor_init(kStillSensorMode) != 0) {
    printk("calib: the sensor did not start its still readout");
    return -1;
  }
  const uint8_t cap[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  return QMV_recorder_cmd(MW_REC_STILL_CAPTURE, app_rec_ids.pipe, mw_arg_of(cap));
}

// The record pipe's snapshot function for the next capture: ours for a
// still readout, none (its own capture) otherwise.
void set_snapshot(bool still_readout) {
  if (still_readout == g_dump.snapshot) return;
  const photo_snapshot_fn fn = still_readout ? still_readout_snapshot : nullptr;
  QMV_recorder_cmd(MW_REC_SET_SNAPSHOT_FUNC, app_rec_ids.pipe, mw_arg_of(reinterpret_cast<void*>(fn)));
  g_dump.snapshot = still_readout;
}

// The still capture of the record pipe that codes the source loaded into
// memory (the recorder's capture flags PHOTO_CF_FROM_MEM): 0, or -1.
int capture_from_memory() {
  QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, 0, PHOTO_CF_FROM_MEM);
  g_dump.from_mem = true;
  return app_pipe_rec_capture(kCaptureWord) < 0 ? -1 : 0;
}

// ---- the tuning file's raw re-encode ----

// The reader of the raw file, from the request, for the recorder's load.
void (*g_read_raw)(void* buffer) = nullptr;

// The recorder's load of the source: the raw file into the memory given.
int load_raw(uint32_t addr, uint32_t size) {
  void* at = size != 0 ? dram_ptr(addr) : nullptr;
  if (at == nullptr || dram_ptr(addr + (size - 1)) == nullptr || g_read_raw == nullptr) return -1;
  g_read_raw(at);
  return 0;
}

// The raw picture of the request as the still source of every record pipe:
// 16-bit Bayer samples of its pitch, coded at the main size asked.
int reprocess_raw(const imgtune_raw_request* q) {
  if (q == nullptr || q->read_raw == nullptr) return -1;
  g_read_raw = q->read_raw;
  rec_still_src_req_t src{};
  src.format[0] = 2;  // raw
  src.format[1] = q->bayer;
  src.format[2] = q->resolution;
  src.load = load_raw;
  src.size = q->buffer_size;
  src.pitch = q->pitch;
  src.height = q->height;
  src.width = q->width;
  src.out_h = q->main_height;
  src.out_w = q->main_width;
  src.mode = q->still_proc;
  return QMV_recorder_cmd(MW_REC_SET_STILL_SRC, 0, mw_arg_of(&src));
}

int set_raw_format(uint16_t width, uint16_t height, uint8_t bayer) {
  const uint8_t rec[5] = {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
                          static_cast<uint8_t>(height >> 8), bayer};
  return img_set_raw_input_size(rec);
}

const imgtune_hooks kRawHooks = {reprocess_raw, set_raw_format};

// ---- the image-pipeline calibrations' raw captures ----

int fpn_capture(uint32_t width, uint32_t height, fpn_raw_picture* out) {
  calib_dump_set_mode(1);
  const calib_cap_size size{static_cast<int32_t>(width), static_cast<int32_t>(height)};
  calib_pic_info info{};
  // The raw still of the calibration configuration the FPN mode selected.
  g_dump.still_readout = true;
  const bool got = calib_preview_to_capture(CALIB_DUMP_RAW, &size) == 0 && calib_get_raw_info(&info) == 0;
  g_dump.still_readout = false;
  if (!got) return -1;
  const uint32_t bytes = info.raw_pitch * info.raw_h;
  out->samples = static_cast<const uint16_t*>(bytes != 0 ? dram_ptr(info.raw_addr[0]) : nullptr);
  if (out->samples != nullptr && dram_ptr(info.raw_addr[0] + bytes - 1) == nullptr) out->samples = nullptr;
  out->pitch = info.raw_pitch;
  out->width = info.raw_w;
  out->height = info.raw_h;
  return out->samples != nullptr ? 0 : -1;
}

void capture_release() { calib_capture_raw(); }

const fpn_capture_ops kFpnCapture = {fpn_capture, capture_release};

// The vignette calibration's raw still: the sensor's first calibration
// configuration, whose window is the one its full-view table names.
bool g_vignette_cal = false;
void vignette_release();

int vignette_take(calib_raw_picture* out) {
  uint8_t geo[24];
  if (sensor_get_geometry(0, geo) != 0) return -1;
  const calib_cap_size size{static_cast<int32_t>(load_le32(geo + 8)), static_cast<int32_t>(load_le32(geo + 12))};
  sensor_select_cal_config(0);
  g_vignette_cal = true;
  calib_dump_set_mode(1);
  calib_pic_info info{};
  // The calibration releases only a picture it got.
  g_dump.still_readout = true;
  const bool got = calib_preview_to_capture(CALIB_DUMP_RAW, &size) == 0 && calib_get_raw_info(&info) == 0;
  g_dump.still_readout = false;
  if (!got) {
    vignette_release();
    return -1;
  }
  const uint32_t bytes = info.raw_pitch * info.raw_h;
  out->pixels = static_cast<const uint16_t*>(bytes != 0 ? dram_ptr(info.raw_addr[0]) : nullptr);
  if (out->pixels != nullptr && dram_ptr(info.raw_addr[0] + bytes - 1) == nullptr) out->pixels = nullptr;
  out->addr = info.raw_addr[0];
  out->pitch = info.raw_pitch;
  out->width = info.raw_w;
  out->height = info.raw_h;
  sensor_status st{};
  out->bayer = sensor_get_status(&st) == 0 ? static_cast<uint8_t>(st.format) : 0;
  if (out->pixels != nullptr && out->width >= 2 && out->height >= 2) return 0;
  vignette_release();
  return -1;
}

void vignette_release() {
  calib_capture_raw();
  if (g_vignette_cal) sensor_select_cal_config(-1);
  g_vignette_cal = false;
}

const calib_raw_source kVignetteSource = {vignette_take, vignette_release};

}  // namespace

extern "C" {

int calib_dump_init(void) {
  g_dump = DumpState{};
  const T_CFLG c{TA_WMUL, 0};
  const ER_ID id = acre_flg(&c);
  if (id <= 0) return -1;
  g_dump.flag = static_cast<ID>(id);
  return 0;
}

int calib_dump_set_mode(int32_t mode) {
  const int cell = mw_module_cells[MW_CELL_IMG_ALGO];
  int r = -1;
  if (cell >= 0) {
    const MW_PARAM_REC rec{0, IMG_ALGO_PARAM_ISO_OVERRIDE, static_cast<mw_arg>(mode)};
    r = mw_module_call_set(static_cast<mw_arg>(cell), &rec);
  }
  g_dump.mode = mode;
  return r;
}

int calib_set_capture_mode(int32_t mode) { return calib_dump_set_mode(mode); }

int calib_postproc_register(void) {
  static const photo_postproc_impl_t raw = {calib_raw_postproc};
  static const photo_postproc_impl_t yuv = {calib_yuv_postproc};
  QMV_recorder_cmd(mw_postproc_register, app_rec_ids.movie, mw_arg_of(&raw));
  g_dump.raw_id = QMV_recorder_cmd(mw_postproc_register, app_rec_ids.photo, mw_arg_of(&raw));
  QMV_recorder_cmd(mw_postproc_register, app_rec_ids.movie, mw_arg_of(&yuv));
  g_dump.yuv_id = QMV_recorder_cmd(mw_postproc_register, app_rec_ids.photo, mw_arg_of(&yuv));
  enable_hook(g_dump.raw_id, 0);
  enable_hook(g_dump.yuv_id, 0);
  g_dump.null_id = app_util_handles.null_stream;
  return 0;
}

int calib_postproc_select(uint32_t flags) {
  g_dump.flags = flags;
  enable_hook(g_dump.raw_id, (flags & CALIB_DUMP_RAW) != 0 ? 2 : 0);
  enable_hook(g_dump.yuv_id, (flags & CALIB_DUMP_YUV) != 0 ? 1 : 0);
  photo_stream((flags & CALIB_DUMP_FILE) != 0 ? app_rec_ids.io[APP_IO_ASYNC] : g_dump.null_id);
  return 0;
}

void calib_dump_set_timeout(int32_t ms) { g_timeout = ms; }

int calib_dump_still_raw(int32_t mode, int32_t width, int32_t height) {
  if (!make_name()) {
    printk("calib_dump_still_raw: app_dmf_pre_create_file fails");
    return -1;
  }
  if (mode == 1) return capture_from_memory();
  if (g_dump.mode == 0) {
    if (app_card_check_format(1) != 0) return -1;
    App_Func_Set_Photo_Config(0);
    app_rec_set_raw_capture_buf(app_rec_ids.pipe);
    QMV_recorder_cmd(MW_REC_SET_CAPTURE_FLAGS, 0, 0);
  } else {
    app_set_capture_mode();
    App_Func_Set_Photo_Config(0);
    if (width > 0 && height > 0) {
      const uint32_t reg[5] = {2, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0x403, 10};
      uint8_t rec[20];
      for (uint32_t i = 0; i < 5; ++i) {
        rec[4 * i] = static_cast<uint8_t>(reg[i]);
        rec[4 * i + 1] = static_cast<uint8_t>(reg[i] >> 8);
        rec[4 * i + 2] = static_cast<uint8_t>(reg[i] >> 16);
        rec[4 * i + 3] = static_cast<uint8_t>(reg[i] >> 24);
      }
      app_rec_register_postproc(rec);
    }
  }
  app_rec_set_still_mode(1);
  set_snapshot(g_dump.still_readout);
  if (app_pipe_rec_capture(kCaptureWord) < 0) {
    set_snapshot(false);
    return -1;
  }
  return 0;
}

int calib_preview_to_capture(uint32_t flags, const calib_cap_size* size) {
  calib_postproc_select(flags);
  const int32_t w = size != nullptr ? size->width : -1, h = size != nullptr ? size->height : -1;
  if (rec_state() == static_cast<int>(kPreview) && calib_dump_still_raw(0, w, h) != 0) return -1;
  if ((flags & CALIB_DUMP_RAW) != 0) {
    const ER er = wait_bit(CALIB_EVT_RAW_READY);
    if (er != E_OK) {
      printk("calib_preview_to_capture wait flag failed ErrorCode: %d %x", static_cast<int>(er),
             static_cast<unsigned>(er));
      return -1;
    }
  }
  if ((flags & CALIB_DUMP_YUV) != 0) {
    const ER er = wait_bit(CALIB_EVT_YUV_READY);
    if (er != E_OK) {
      printk("calib_get_yuv_picture wait flag failed ErrorCode: %d %x", static_cast<int>(er),
             static_cast<unsigned>(er));
      return -1;
    }
  }
  return 0;
}

int calib_raw_postproc(calib_pic_info* info) {
  if (info != nullptr) g_dump.raw = *info;
  set_flg(g_dump.flag, CALIB_EVT_RAW_READY);
  if (!raw_hook_holds()) return 0;
  const ER er = wait_bit(CALIB_EVT_RAW_DONE);
  if (er != E_OK) {
    printk("_raw_postproc wait flag failed ErrorCode: %d %x", static_cast<int>(er), static_cast<unsigned>(er));
    return -1;
  }
  return 0;
}

int calib_yuv_postproc(calib_pic_info* info) {
  if (info != nullptr) g_dump.yuv = *info;
  set_flg(g_dump.flag, CALIB_EVT_YUV_READY);
  const ER er = wait_bit(CALIB_EVT_YUV_DONE);
  if (er != E_OK) {
    printk("_yuv_postproc wait flag failed ErrorCode: %d %x", static_cast<int>(er), static_cast<unsigned>(er));
    return -1;
  }
  return 0;
}

int calib_capture_raw(void) {
  FLGPTN release = 0;
  if ((g_dump.flags & CALIB_DUMP_RAW) != 0 && raw_hook_holds()) release |= CALIB_EVT_RAW_DONE;
  if ((g_dump.flags & CALIB_DUMP_YUV) != 0) release |= CALIB_EVT_YUV_DONE;
  if (release != 0) set_flg(g_dump.flag, release);
  // The next photographs are the record pipe's own again.
  set_snapshot(false);
  int32_t left = g_timeout;
  while (rec_state() != static_cast<int>(kPreview)) {
    if (g_timeout >= 0 && left <= 0) {
      printk("calib_capture_raw: the recorder did not come back to preview");
      return -1;
    }
    dly_tsk(kPollMs);
    left -= static_cast<int32_t>(kPollMs);
  }
  // The capture's hooks off again and the photos back to their files.
  enable_hook(g_dump.raw_id, 0);
  enable_hook(g_dump.yuv_id, 0);
  if ((g_dump.flags & CALIB_DUMP_FILE) == 0) photo_stream(app_rec_ids.io[APP_IO_ASYNC]);
  // The photographs expose the sensor again.
  if (g_dump.from_mem) app_set_capture_mode();
  g_dump.from_mem = false;
  app_set_video_config(1);
  return 0;
}

int calib_get_raw_info(calib_pic_info* out) {
  if ((g_dump.flags & CALIB_DUMP_RAW) == 0) {
    printk("capture mode doesn't support RAW output");
    return -1;
  }
  if (out != nullptr) *out = g_dump.raw;
  return 0;
}

int calib_get_yuv_info(calib_pic_info* out) {
  if ((g_dump.flags & CALIB_DUMP_YUV) == 0) {
    printk("dump mode doesn't support YUV output");
    return -1;
  }
  if (out != nullptr) *out = g_dump.yuv;
  return 0;
}

int calib_dump_raw(const calib_pic_info* info) {
  if (info == nullptr) return -1;
  const uint32_t expected = (info->raw_w * 2 + 31u) & ~31u;
  if (info->raw_pitch != expected)
    printk("Warning: DSP returned pitch value is wrong %d(DSP report) vs %d", static_cast<int>(info->raw_pitch),
           static_cast<int>(expected));
  char path[CALIB_DUMP_NAME + 16];
  if (!dump_path("RAW", "", path, sizeof path)) return -1;
  printk("Dump RAW picture:%s", path);
  const int r = write_dram(path, info->raw_addr[0], info->raw_pitch * info->raw_h);
  printk("RAW info:%dx%d addr:0x%x", static_cast<int>(info->raw_w), static_cast<int>(info->raw_h),
         static_cast<unsigned>(info->raw_addr[0]));
  return r;
}

int calib_dump_yuv(const calib_pic_info* info) {
  if (info == nullptr) return -1;
  const uint32_t pitch = (info->main_w + 31u) & ~31u;
  // The chroma plane of 4:2:0 has half the lines of 4:2:2.
  const uint32_t uv_lines = info->chroma_format == 0 ? (info->main_h + 1) / 2 : info->main_h;
  char path[CALIB_DUMP_NAME + 16];
  if (!dump_path("Y", "", path, sizeof path)) return -1;
  int r = write_dram(path, info->main_y, pitch * info->main_h);
  printk("Dump Y picture:%s", path);
  if (!dump_path("UV", "", path, sizeof path)) return -1;
  if (write_dram(path, info->main_uv, pitch * uv_lines) != 0) r = -1;
  printk("Dump UV picture:%s", path);
  printk("YUV info:%dx%d(%d) addr:0x%x 0x%x", static_cast<int>(info->main_w), static_cast<int>(info->main_h),
         static_cast<int>(pitch), static_cast<unsigned>(info->main_y), static_cast<unsigned>(info->main_uv));
  return r;
}

int calib_dump_post_name(int32_t index, int32_t kind) {
  char tail[24];
  snprintf(tail, sizeof tail, kind == 0 ? "_dump%d.BIN" : "_post%d.BIN", static_cast<int>(index));
  char path[CALIB_DUMP_NAME + 24];
  if (!dump_path("", tail, path, sizeof path)) return -1;
  char16_t wide[CALIB_DUMP_NAME + 24];
  str_to_wstr(path, wide);
  const uint32_t out[2] = {0, static_cast<uint32_t>(index)};
  return QMV_sensor_img_cmd(0xb6001037, mw_arg_of(wide), mw_arg_of(out));
}

int calib_dump_blc_info(int32_t still, const uint16_t* tables, uint32_t cols, uint32_t rows, uint32_t bayer) {
  char path[CALIB_DUMP_NAME + 16];
  if (tables == nullptr || !dump_path("", "_blc.txt", path, sizeof path)) return -1;
  printk("Dump BLC info:%s", path);
  ae_info ae{};
  QMV_img_algo_cmd(MW_IA_GET_AE_INFO2, still != 0 ? 1 : 0, mw_arg_of(&ae));
  // Room for the AE line and four tables of CALIB_BLC_MAX_TILES values.
  static char text[128 + 4 * (4 + CALIB_BLC_MAX_TILES * 7)];
  int n = snprintf(text, sizeof text, "%s ae_info: ev:%4d sht:%4d agc:%4d iris:%4d dgain:%4d flash:%d\n",
                   still != 0 ? "still" : "video", ae.ev_index, ae.shutter_index, ae.agc_index, ae.iris_index, ae.dgain,
                   ae.flash);
  // The tables' order by the Bayer pattern (tables in R, Gr, Gb, B order).
  static const uint8_t kOrder[4][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 3, 2}, {2, 3, 0, 1}};
  static const char* const kNames[4] = {"R:\n", "Gr:\n", "Gb:\n", "B:\n"};
  const uint32_t per = cols * rows;
  for (uint32_t k = 0; k < 4 && n > 0 && static_cast<uint32_t>(n) < sizeof text; ++k) {
    const uint32_t t = kOrder[bayer & 3u][k];
    n += snprintf(text + n, sizeof text - n, "%s", kNames[t]);
    for (uint32_t r = 0; r < rows && static_cast<uint32_t>(n) < sizeof text; ++r) {
      for (uint32_t c = 0; c < cols && static_cast<uint32_t>(n) < sizeof text; ++c)
        n += snprintf(text + n, sizeof text - n, "%6d", tables[t * per + r * cols + c]);
      if (static_cast<uint32_t>(n) < sizeof text) n += snprintf(text + n, sizeof text - n, "\n");
    }
  }
  if (n <= 0) return -1;
  const uint32_t len = static_cast<uint32_t>(n) < sizeof text ? static_cast<uint32_t>(n) : sizeof text - 1;
  return calib_write_file(path, text, len);
}

int calib_get_raw_picture(calib_pic_info* out) { return calib_get_raw_info(out); }
int calib_get_yuv_picture(calib_pic_info* out) { return calib_get_yuv_info(out); }
int calib_dump_raw_picture(const calib_pic_info* info) { return calib_dump_raw(info); }
int calib_dump_yuv_picture(const calib_pic_info* info) { return calib_dump_yuv(info); }

void calib_set_dump_output(uint32_t kind, uint32_t on) {
  if (kind >= CALIB_OUT_KINDS) return;
  if (on != 0)
    g_dump.outputs |= 1u << kind;
  else
    g_dump.outputs &= ~(1u << kind);
}

int calib_dump_info(void) {
  char path[CALIB_DUMP_NAME + 16];
  if (!dump_path("TXT", "", path, sizeof path)) return -1;
  printk("Dump info:%s", path);
  char text[512];
  int n = snprintf(text, sizeof text, "capture mode: %d\n", static_cast<int>(g_dump.mode));
  auto add = [&](const char* fmt, auto... v) {
    if (n > 0 && static_cast<uint32_t>(n) < sizeof text) n += snprintf(text + n, sizeof text - n, fmt, v...);
  };
  const calib_pic_info& r = g_dump.raw;
  if ((g_dump.outputs & (1u << CALIB_OUT_CAPTURE)) != 0 && (g_dump.flags & CALIB_DUMP_RAW) != 0)
    add("RAW: %ux%u pitch %u addr 0x%08X\n", static_cast<unsigned>(r.raw_w), static_cast<unsigned>(r.raw_h),
        static_cast<unsigned>(r.raw_pitch), static_cast<unsigned>(r.raw_addr[0]));
  const calib_pic_info& y = g_dump.yuv;
  if ((g_dump.outputs & (1u << CALIB_OUT_YUV)) != 0 && (g_dump.flags & CALIB_DUMP_YUV) != 0 && y.main_y != 0)
    add("YUV: %ux%u pitch %u Y 0x%08X UV 0x%08X\n", static_cast<unsigned>(y.main_w), static_cast<unsigned>(y.main_h),
        static_cast<unsigned>((y.main_w + 31u) & ~31u), static_cast<unsigned>(y.main_y),
        static_cast<unsigned>(y.main_uv));
  if ((g_dump.outputs & (1u << CALIB_OUT_EXPOSURE)) != 0) {
    for (uint32_t still = 0; still < 2; ++still) {
      ae_info ae{};
      QMV_img_algo_cmd(MW_IA_GET_AE_INFO2, still, mw_arg_of(&ae));
      add("%s ae_info: ev:%4d sht:%4d agc:%4d iris:%4d dgain:%4d flash:%d\n", still != 0 ? "still" : "video",
          ae.ev_index, ae.shutter_index, ae.agc_index, ae.iris_index, ae.dgain, ae.flash);
    }
  }
  if (n <= 0 || static_cast<uint32_t>(n) >= sizeof text) return -1;
  return calib_write_file(path, text, static_cast<uint32_t>(n));
}

int calib_raw_encode(uint32_t flags, const char* path) {
  char16_t wide[CALIB_RAWENC_PATH];
  if (path == nullptr || path[0] == '\0' || strlen(path) >= CALIB_RAWENC_PATH) return -1;
  str_to_wstr(path, wide);
  if (imgtune_reg_count() == 0) imgtune_register_all();
  imgtune_set_text_buffer(nullptr, 0);
  if (imgtune_ops.load(reinterpret_cast<const uint16_t*>(wide)) != 0) return -1;
  imgtune_system sys{};
  imgtune_get_system(&sys);
  const int mode = imgtune_mode_index(sys.tuning_mode);
  if (mode < 0) {
    printk("[Rawencode Error] Unknown raw_encode mode in %s", path);
    return -1;
  }
  calib_dump_set_mode(mode);
  imgtune_set_tool_state(static_cast<uint32_t>(mode), 1);
  if (!make_name()) {
    printk("calib_raw_encode: app_dmf_pre_create_file fails");
    return -1;
  }
  calib_postproc_select(flags);
  imgtune_ops.apply(static_cast<uint32_t>(mode));
  // The raw file of the configuration goes through the still pipe: the
  // still source set, then the capture that codes it from memory.
  if (imgtune_process_system() != 0 || rec_state() != static_cast<int>(kPreview) || capture_from_memory() != 0) {
    calib_postproc_select(0);
    enable_hook(g_dump.yuv_id, 0);
    photo_stream(app_rec_ids.io[APP_IO_ASYNC]);
    if (g_dump.from_mem) app_set_capture_mode();
    g_dump.from_mem = false;
    return -1;
  }
  if ((flags & CALIB_DUMP_YUV) != 0) {
    const ER er = wait_bit(CALIB_EVT_YUV_READY);
    if (er != E_OK) {
      printk("calib_raw_encode wait flag failed ErrorCode: %d %x", static_cast<int>(er), static_cast<unsigned>(er));
      // The capture started: back to preview with the photographs' mode.
      calib_capture_raw();
      return -1;
    }
  }
  return 0;
}

void calib_capture_bind(void) {
  if (g_dump.flag == 0) calib_dump_init();
  app_rec_set_calib_postproc(calib_postproc_register);
  imgtune_set_hooks(&kRawHooks);
  fpn_set_capture_ops(&kFpnCapture);
  calib_vignette_set_raw_source(&kVignetteSource);
}

void calib_capture_reset(void) {
  g_dump = DumpState{};
  g_timeout = CALIB_DUMP_TIMEOUT_MS;
}

}  // extern "C"
