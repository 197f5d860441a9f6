// The record application's video encoding configuration (see app_video.h).
#include "src/app/record/app_video.h"

#include <string.h>

#include "src/app/record/app_bsbuf.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/framework/app_record.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/image/app_sensor.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/hxc/hxc_zoom.h"
#include "src/app/record/app_rec.h"
#include "src/arch/arch.h"
#include "src/audio/audio_calib.h"
#include "src/base/app_log.h"
#include "src/base/byteorder.h"
#include "src/base/printk.h"
#include "src/mwcore/mw_registry.h"
#include "src/mwcore/mw_slot.h"
#include "src/mw/formats/iso/isomux.h"
#include "src/mw/formats/mw_format.h"
#include "src/mw/recorder/photo/rec_photo.h"
#include "src/mw/recorder/core/rec_vin.h"
#include "src/mw/recorder/core/rec_code.h"

namespace {

app_rc_t g_rc[2];

uint32_t cur_mode() { return hxc_pref_get(pref_video_res); }

// The sensor's input mode for the current resolution becomes the system
// status's (kept when the sensor gives none).
void take_sensor_vin_mode() {
  app_sensor_mode_t sm;
  if (app_sensor_video_query(cur_mode(), &sm) == 0 && sm.vin_mode != 0) gsSysStatus.input_source = sm.vin_mode;
}

bool recording_state() {
  const uint8_t s = gsSysStatus.record_state;
  if (s == 2 || s == 3) {
    app_dbg_printf(APP_DBG_INFO, "gsSysStatus.record_state = %d", s);
    return true;
  }
  return false;
}

uint32_t row_of(uint32_t mode) { return app_video_table_row(mode); }

bool small_cavlc_mode(uint32_t mode) { return gsSysStatus.cavlc_dec != 0 && (mode == 11 || mode == 15); }

int send_rc(mw_arg h, const app_rc_t& r) {
  // Byte order of the record as the recorder reads it.
  uint8_t b[16];
  b[0] = r.mode;
  b[1] = r.stream;
  b[2] = b[3] = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t v = i == 0 ? r.average : i == 1 ? r.maximum : r.minimum;
    memcpy(b + 4 + 4 * i, &v, 4);
  }
  return QMV_recorder_cmd(MW_REC_VIDEO_SET_BITRATE_RATES, h, mw_arg_of(b));
}

// The GOP record in the recorder's layout: five 32-bit words {type,
// stream, M, N, IDR interval}.
int send_gop(uint32_t m, uint32_t n, uint32_t idr) {
  const uint32_t s0[5] = {1, 0, m, n, idr}, s1[5] = {1, 1, 1, 8, 32};
  QMV_recorder_cmd(MW_REC_VIDEO_SET_GOP, 0, mw_arg_of(s0));
  return QMV_recorder_cmd(MW_REC_VIDEO_SET_GOP, app_rec_ids.movie, mw_arg_of(s1));
}

// The muxer module of a movie format code that carries maker data (3 MP4,
// 2 MOV, 25 AVI), or kNoMuxer.
constexpr int32_t kNoMuxer = -2;
// The MP4 muxer's thumbnail box of a movie that keeps its thumbnail.
constexpr uint32_t kThumbnailBox = 0x40000;

int32_t movie_muxer(uint32_t format) {
  switch (format) {
    case 3: return app_rec_ids.fmt[APP_FMT_MP4];
    case 2: return app_rec_ids.fmt[APP_FMT_MOV];
    case 25: return app_rec_ids.fmt[APP_FMT_AVI];
    default: return kNoMuxer;
  }
}

// Whole Mbps and a truncated tenths digit.
int mbps(uint32_t v) { return static_cast<int>(v / 1000000u); }
int tenths(uint32_t v) { return static_cast<int>((v % 1000000u) / 100000u); }

}  // namespace

extern "C" {

void app_video_reset(void) {
  app_video_table_reset();
  memset(g_rc, 0, sizeof g_rc);
}

const app_rc_t* app_video_rc(int stream) { return stream == 0 || stream == 1 ? &g_rc[stream] : nullptr; }

int app_set_video_bitrate(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_set_video_bitrate()");
  if (recording_state()) return 0;
  app_dbg_printf(APP_DBG_FUNC, "app_rc_qmode_selector()");
  app_sys_status_t& s = gsSysStatus;
  const uint32_t mode = cur_mode();
  const uint32_t q = s.video_quality < 3 ? s.video_quality : 0;
  float rate = app_video_table_rate(row_of(mode), q);
  if (app_get_cur_drive() == 'A' && (mode == 2 || mode == 7)) {
    app_dbg_printf(APP_DBG_INFO, "app_rc_qmode_selector() ==>  need to down bitrate!!");
    rate -= 2.0f;
    app_dbg_printf(APP_DBG_INFO, "bit rate ==> %f", static_cast<double>(rate));
  }
  app_rc_t& r = g_rc[0];
  r.mode = s.rc_mode;
  r.stream = 0;
  // The table's rates are decimal Mbps: to the nearest bit/s.
  r.average = rate > 0.0f ? static_cast<uint32_t>(static_cast<double>(rate) * 1000000.0 + 0.5) : 0u;
  if (r.average == 0) r.average = 4000000;
  if (s.rc_mode == 3) {
    if (s.rc_max_ratio != 0 && s.rc_min_percent != 0) {
      r.maximum = static_cast<uint32_t>(r.average * s.rc_max_ratio) / 256u;
      r.minimum = static_cast<uint32_t>(static_cast<double>(r.average) * s.rc_min_percent / 100.0);
    } else {
      r.maximum = r.average + r.average / 8;
      r.minimum = 3 * r.average / 4;
    }
    // A peak below the average is no limit the encoder can keep: the
    // ratio is a byte in 1/256 units, so a ratio below 256 would ask for
    // one; the average is the floor of the peak.
    if (r.maximum < r.average) r.maximum = r.average;
  }
  printk("app_rc_qmode_selector ==> smart VBR %d.%d Mbps (min: %d.%d Mbps / max: %d.%d Mbps)", mbps(r.average),
         tenths(r.average), mbps(r.minimum), tenths(r.minimum), mbps(r.maximum), tenths(r.maximum));
  send_rc(app_rec_ids.movie, r);
  app_rc_t& r1 = g_rc[1];
  r1.mode = r.mode;
  r1.stream = 1;
  r1.average = static_cast<uint32_t>(static_cast<double>(app_video_table_rate(15, q)) * 1000000.0 + 0.5);
  if (r.average != 0) {
    r1.maximum = static_cast<uint32_t>((static_cast<uint64_t>(r.maximum) * 32u / r.average) * r1.average / 32u);
    r1.minimum = static_cast<uint32_t>((static_cast<uint64_t>(r.minimum) * 32u / r.average) * r1.average / 32u);
  }
  send_rc(app_rec_ids.movie, r1);
  send_rc(app_rec_ids.pccam, r);
  int plan = 1;
  if (hxc_pref_get(pref_dual_stream) == 1 && s.dual_stream_ok == 1) {
    plan = 4;
  } else if (small_cavlc_mode(mode)) {
    plan = 2;
  }
  app_plan_iav_buffer(plan, r.average, r1.average);
  return 0;
}

int app_debug_set_video_bitrate(int n) {
  const uint32_t q = gsSysStatus.video_quality < 3 ? gsSysStatus.video_quality : 0;
  app_video_set_table_rate(row_of(cur_mode()), q, static_cast<float>(n) / 40.0f);
  printk("Set video bitrate:%2.1f Mbps", static_cast<double>(n) / 40.0);
  return 0;
}

int app_debug_set_rc(int mode, int ratio, int percent) {
  gsSysStatus.rc_mode = static_cast<uint8_t>(mode);
  gsSysStatus.rc_max_ratio = static_cast<uint8_t>(mode == 1 ? 0 : ratio);
  gsSysStatus.rc_min_percent = static_cast<uint8_t>(mode == 1 ? 0 : percent);
  return 0;
}

// Tenths of Mbit/s are four fortieths each; a rate beyond the int range
// of fortieths is kept at its largest.
int app_store_video_bitrate(uint32_t tenths) {
  const uint32_t most = 0x7fffffffu / 4u;
  return app_debug_set_video_bitrate(static_cast<int>((tenths < most ? tenths : most) * 4u));
}

int app_set_rc_mode(int mode, uint8_t a, uint8_t b) { return app_debug_set_rc(mode, a, b); }

int app_set_video_gop(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_set_video_gop()");
  if (recording_state()) return 0;
  const uint32_t mode = cur_mode();
  app_dbg_printf(APP_DBG_INFO, "GOP_SIMPLE, 3, 15, 60");
  send_gop(3, 15, 60);
  if (small_cavlc_mode(mode)) {
    app_dbg_printf(APP_DBG_INFO, "GOP_SIMPLE, 1, 8, 32");
    send_gop(1, 8, 32);
  }
  if (mode >= 17 && mode <= 24) {
    app_dbg_printf(APP_DBG_INFO, "High frame-rate mode. Set GOP structure (7, 49, 196)");
    send_gop(7, 49, 196);
  }
  if ((gsSysStatus.is_type & 0x2) != 0) send_gop(1, 8, 32);
  return 0;
}

int app_select_video_source_cb(int input_source, int input_channel, int row) {
  app_encode_config_t cfg{};
  if (row < 0 || app_get_encode_config(static_cast<uint32_t>(row), &cfg) != 0) return -1;
  if (row == 52) {
    uint16_t w = 0, h = 0;
    const app_sensor_t* sensor = app_get_sensor_record();
    if (sensor != nullptr && sensor->get_size != nullptr) sensor->get_size(&w, &h);
    cfg = {w, h, 1, 0, 1};
    app_video_set_encode_config(52, &cfg);
  }
  // The second view: a record-mode row {1, 432, 240, 16:9, bytes 1, 1}.
  uint8_t view[20] = {};
  const uint32_t words[4] = {1, 432, 240, 0x1009};
  memcpy(view, words, sizeof words);
  view[16] = view[17] = 1;
  QMV_recorder_cmd(MW_REC_SET_OUTPUT_SIZE, app_rec_ids.pipe, mw_arg_of(view));
  // The recorder's video-input request: source and channel, then the
  // encode size, the rate code with the scan byte and the aspect of the
  // record mode.
  const app_video_mode_t* m = app_video_mode(cur_mode());
  rec_vin_request_t req{};
  req.mode = static_cast<uint32_t>(input_source);
  req.submode = static_cast<uint32_t>(input_channel);
  req.size = cfg.width | static_cast<uint32_t>(cfg.height) << 16;
  req.rate_scan = cfg.rate | static_cast<uint32_t>(cfg.scan) << 16;
  req.aspect = m != nullptr ? m->aspect : 0x1009;
  return QMV_recorder_cmd(MW_REC_SET_VIN_MODE, app_rec_ids.pipe, mw_arg_of(&req));
}

int app_select_video_source(int input_source, int input_channel, int mode) {
  app_dbg_printf(APP_DBG_FUNC, "app_select_video_source(input_source(%d), input_channel(%d), mres(%d))", input_source,
                 input_channel, mode);
  return app_select_video_source_cb(input_source, input_channel, app_get_mres_attr(static_cast<uint32_t>(mode))) >= 0
             ? 0
             : -1;
}

int app_set_video_config(int n) {
  app_dbg_printf(APP_DBG_FUNC, "app_set_video_config(%d)", n);
  app_sys_status_t& s = gsSysStatus;
  const uint32_t mode = cur_mode();
  if (s.input_source >= 100 && s.input_source <= 131) {
    app_dbg_printf(APP_DBG_INFO, "YUV input?");
    // The YUV input's preparation belongs to the image-control layer,
    // which has no YUV source in this camcorder.
  } else {
    take_sensor_vin_mode();
  }
  app_select_video_source(s.input_source, s.vin_channel, static_cast<int>(mode));
  return 0;
}

int app_rec_register_postproc(const void* record) {
  if (record == nullptr) return 0;
  uint8_t copy[20];
  memcpy(copy, record, sizeof copy);
  copy[17] = 0;
  QMV_recorder_cmd(MW_REC_SET_OUTPUT_SIZE, app_rec_ids.pipe, mw_arg_of(copy));
  return 0;
}

int HXC_Vin_Set_PreRecord(int on) {
  app_dbg_printf(APP_DBG_FUNC, "HXC_Vin_Set_PreRecord(%d)", on);
  if (hxc_pref_get(pref_prerecord) == 0) {
    app_dbg_printf(APP_DBG_ERR, "pre_record is not set in menu");
    return -1;
  }
  if (on == 0) {
    // Only a running pre-record is stopped; a recording or a preview is
    // left as it is.
    if (gsSysStatus.record_state != 2) return 0;
    app_dbg_printf(APP_DBG_INFO, "disable PreRecord");
    app_pipe_rec_apply_flags(0);
    app_dbg_printf(APP_DBG_INFO, "set pre record time = 0");
    app_video_set_prerecord_time(0);
    return 0;
  }
  // Idle: no screen of the chain busy (the record screen also starts it
  // while it becomes current again, the menu still current then).
  if (app_chain_busy() != 0 || app_chain_busy_op() != 0 || gsSysStatus.record_state != 1) return 0;
  app_dbg_printf(APP_DBG_INFO, "enable PreRecord");
  // The pre-record window is coded at the zoom it starts with: a moving
  // digital zoom stops first.
  HXC_DZoom_Stop();
  // The buffer is coded as one stream on the internal memory: the record
  // screen takes the pre-record as started, so it is not refused for a
  // second stream there, which goes off first.
  HXC_Vin_Dual_Streams_Protection();
  app_set_video_gop();
  app_set_video_bitrate();
  app_select_bitstream_mode();
  app_dbg_printf(APP_DBG_INFO, "set pre record time = %d", 3000);
  app_video_set_prerecord_time(3000);
  app_record_get(APP_REC)->aflags |= APP_FLAG_PRERECORD_STARTING;
  app_pipe_rec_prerecord(0);
  return 0;
}

namespace {
app_ext_source_fn g_ext_source_hook = nullptr;
}  // namespace

void app_set_ext_source_hook(app_ext_source_fn fn) { g_ext_source_hook = fn; }

int app_ext_source_hook(uint8_t* vin_mode, uint8_t* source) {
  return g_ext_source_hook != nullptr ? g_ext_source_hook(vin_mode, source) : -1;
}

int app_vin_sync_source(void) {
  const app_record_t* rec = app_record_get(APP_REC);
  if (rec != nullptr && (rec->gflags & 0x1u) != 0) return 0;
  app_sys_status_t& s = gsSysStatus;
  const int config = static_cast<int>(cur_mode());
  app_select_video_source(s.input_source, s.vin_channel, config);
  if (s.input_source < 100 || s.input_source > 131) return 0;
  // The hook works on copies: the status keeps its own values.
  uint8_t vin = s.input_source, source = s.vin_channel;
  if (app_ext_source_hook(&vin, &source) != 0) return 0;
  app_select_video_source(s.input_source, s.vin_channel, config);
  for (int i = 0; i < 2; ++i) {
    uint32_t m = 0;
    if (yuv_source_get_mode(mw_arg_of(&m)) != 0) continue;
    const uint8_t candidate = static_cast<uint8_t>(m + 100);
    if (candidate != 0xff && candidate != s.input_source) {
      s.input_source = candidate;
      app_select_video_source(s.input_source, s.vin_channel, config);
    }
  }
  return 0;
}

int app_ain_get_levels(int32_t* out) {
  constexpr uint32_t kInputChannels = 2;  // the audio input's configured channels
  int32_t levels[6] = {-59, -59, -59, -59, -59, -59};
  ain_pwr_meter_get_level(levels, kInputChannels);
  if (out != nullptr) {
    out[0] = levels[0];
    out[1] = levels[1];
  }
  return levels[1];
}

int app_select_bitstream_mode(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_select_bitstream_mode()");
  if (recording_state()) return 0;
  app_sys_status_t& s = gsSysStatus;
  const uint32_t mode = cur_mode();
  if (mode >= 20 && mode <= 24) {
    s.bitstream_mode = 1;
  } else if (small_cavlc_mode(mode)) {
    s.bitstream_mode = 2;
  } else if (s.dual_stream_ok == 1 && hxc_pref_get(pref_dual_stream) == 1) {
    s.bitstream_mode = 4;
  } else {
    s.bitstream_mode = 1;
  }
  return 0;
}

int app_set_split(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_set_split()");
  if (recording_state()) return 0;
  app_video_set_split(2);
  const uint8_t size = gsSysStatus.split_size;
  uint32_t threshold = 3750;
  if (size <= 1) {
    app_dbg_printf(APP_DBG_INFO, "Split: 1G");
    threshold = 950;
  } else if (size == 2) {
    app_dbg_printf(APP_DBG_INFO, "Split: 2G");
    threshold = 1900;
  } else {
    app_dbg_printf(APP_DBG_INFO, "Split: 4G");
  }
  QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_B, app_rec_ids.pipe, static_cast<mw_arg>(threshold));
  return 0;
}

int app_time_lapse(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_time_lapse()");
  if (hxc_pref_get(pref_time_lapse) == 0) app_video_set_lapse(0);
  return 0;
}

int app_set_bitstream_mode(void) {
  app_dbg_printf(APP_DBG_FUNC, "app_set_bitstream_mode()");
  if (recording_state()) return 0;
  app_select_bitstream_mode();
  return QMV_recorder_cmd(MW_REC_SET_BITSTREAM_MODE, app_rec_ids.pipe, static_cast<mw_arg>(gsSysStatus.bitstream_mode));
}

void app_pccam_set_preview_window(uint32_t width, uint32_t height) { app_set_preview_size(1, width, height); }

int app_set_preview_size(uint32_t enable, uint32_t width, uint32_t height) {
  const uint32_t w[3] = {enable, width, height};
  return QMV_recorder_cmd(0xba00108b, app_rec_ids.pccam, mw_arg_of(w));
}

void app_pccam_send_108d(void) { QMV_recorder_cmd(0xba00108d, app_rec_ids.pccam, 0); }

int app_set_mjpeg_config(int quality, uint32_t width, uint32_t height) {
  QMV_recorder_cmd(MW_REC_SET_PIV_QUALITY, app_rec_ids.pccam, static_cast<mw_arg>(quality));
  app_plan_pccam_buffer(quality, width, height);
  return 0;
}

int app_video_set_makernote_info(uint32_t format, const void* note) {
  const int32_t id = movie_muxer(format);
  if (id == kNoMuxer) {
    printk("app_video_set_makernote_info(): unknown format!!!");
    return -1;
  }
  return QMV_format_cmd(0xb3001213, static_cast<mw_arg>(id), mw_arg_of(note));
}

int app_video_disable_makernote_info(uint32_t format, uint32_t tag) {
  const int32_t id = movie_muxer(format);
  if (id == kNoMuxer) {
    printk("app_video_disable_makernote_info(): unknown format!!!");
    return -1;
  }
  return QMV_format_cmd(0xb3001214, static_cast<mw_arg>(id), static_cast<mw_arg>(tag));
}

int app_video_set_thumbnail(uint32_t t) {
  app_dbg_printf(APP_DBG_FUNC, "app_video_set_thumbnail(%d)", static_cast<int>(t));
  const mw_arg rec = app_rec_ids.movie;
  if (rec == static_cast<mw_arg>(-1) || t > 2) return -1;
  if (t != 0) {
    const int format = QMV_recorder_cmd(MW_REC_GET_FILE_FORMAT, rec, 1);
    const int aspect = QMV_recorder_cmd(MW_REC_GET_ASPECT, rec, 0);
    const bool mts = format >= 0 && format == app_rec_ids.fmt[APP_FMT_MTS];
    uint32_t size[4] = {160, 120, aspect == 0x1009 ? 90u : aspect == 0x302 ? 106u : 120u, 95};
    if (mts) {
      size[0] = aspect == 0x1009 ? 416 : 320;
      size[1] = size[2] = 240;
      size[3] = 55;
    }
    QMV_recorder_cmd(MW_REC_SET_PIV_WINDOW, rec, mw_arg_of(size));
  }
  const int32_t mp4 = app_rec_ids.fmt[APP_FMT_MP4];
  if (mp4 >= 0) QMV_format_cmd(MW_FMT_ISOMUX_THM_SIZE, static_cast<mw_arg>(mp4), t == 2 ? kThumbnailBox : 0);
  if (t == 2) app_video_set_vin_geometry();
  return QMV_recorder_cmd(MW_REC_SET_SETUP_BYTE_B, rec, t) == 0 ? 0 : -1;
}

void app_video_set_vin_geometry(void) {
  app_sensor_mode_t sm;
  app_sensor_video_query(cur_mode(), &sm);
  const uint32_t w[2] = {sm.width & 0xffffu, sm.height & 0xffffu};
  QMV_recorder_cmd(MW_REC_SET_PIV_SRC_SIZE, app_rec_ids.pipe, mw_arg_of(w));
}

int app_rec_set_record_config(int config) {
  if (config != 0) return -1;
  app_video_set_vin_geometry();
  return 0;
}

void app_video_set_lapse(int n) {
  const int cell = mw_module_cells[MW_CELL_RECORDER];
  if (cell >= 0) {
    const MW_PARAM_REC rec{0, REC_SET_TIME_LAPSE, static_cast<mw_arg>(n == 0 ? 1 : 0)};
    mw_module_call_set(static_cast<mw_arg>(cell), &rec);
  }
  QMV_recorder_cmd(MW_REC_SET_BRC_FLAG, app_rec_ids.pipe, static_cast<mw_arg>(n));
}

void app_video_lapse_capture(void) { QMV_recorder_cmd(MW_REC_START_INTERVAL_CAPTURE, app_rec_ids.pipe, 1); }

int app_video_set_split(int mode) {
  return QMV_recorder_cmd(MW_REC_SET_STREAM_LIMIT_A, app_rec_ids.movie, static_cast<mw_arg>(mode));
}

// The recorder writes the buffered time into the word its argument points
// to (the value argument is not read).
int app_video_get_prerecord_time(int value) {
  (void)value;
  uint32_t ms = 0;
  if (QMV_recorder_cmd(MW_REC_GET_PRERECORD_TIME, app_rec_ids.pipe, mw_arg_of(&ms)) < 0) return -1;
  return static_cast<int>(ms);
}

void app_video_set_prerecord_time(int ms) { QMV_recorder_cmd(MW_REC_SET_PRERECORD_LIMIT, 0, static_cast<mw_arg>(ms)); }

int app_video_check_prerecord(void) { return QMV_recorder_cmd(MW_REC_PRECORD, app_rec_ids.pipe, 0); }

int app_video_pause(uint64_t* ms) {
  uint64_t ticks = 0;
  QMV_recorder_cmd(MW_REC_PAUSE, app_rec_ids.pipe, mw_arg_of(&ticks));
  if (ms != nullptr) *ms = ticks / 90u;
  return 0;
}

void app_video_resume(void) { QMV_recorder_cmd(MW_REC_RESUME, app_rec_ids.pipe, 0); }

int app_video_set_piv_mode(int value) {
  QMV_recorder_cmd(MW_REC_SET_PIV_ENABLE, app_rec_ids.movie, static_cast<mw_arg>(value));
  return 0;
}

int app_video_get_piv_state(void) { return QMV_recorder_cmd(MW_REC_GET_PIV_ENABLE, app_rec_ids.movie, 0); }

void app_video_piv_capture(void) { QMV_recorder_cmd(MW_REC_DO_PIV, app_rec_ids.movie, 0); }

int app_video_check_piv_busy(void) { return QMV_recorder_cmd(MW_REC_GET_PIV_BUSY, app_rec_ids.movie, 0); }

void app_video_set_trickrecord_factor(uint32_t a, uint32_t b) {
  const uint32_t w[2] = {a, b};
  QMV_recorder_cmd(MW_REC_SET_TRICK_RECORD, app_rec_ids.pipe, mw_arg_of(w));
}

void app_video_set_preview_param(int value) {
  QMV_recorder_cmd(MW_REC_SET_BLEND_ENABLE, app_rec_ids.pipe, static_cast<mw_arg>(value));
}

int app_rec_set_blend(const uint8_t* config_info) {
  if (config_info == nullptr) return -1;
  // The recorder reads its layers as {enable, 0, u16 width, pitch, height,
  // x, y, 0, u32 luma, chroma, alpha}: each stamp record is put into that
  // form (the recorder copies the layers before it returns).
  static uint8_t layers[3][24];
  rec_blend_req_t req{};
  req.mode = config_info[0];
  req.count = config_info[1] > 3 ? 3 : config_info[1];
  for (uint32_t i = 0; i < req.count; ++i) {
    const uint32_t at = load_le32(config_info + 4 + 4 * i);
    const uint8_t* r = at != 0 ? static_cast<const uint8_t*>(dram_ptr(at)) : nullptr;
    if (r == nullptr) return -1;
    uint8_t* l = layers[i];
    memset(l, 0, sizeof layers[i]);
    l[0] = r[0];
    memcpy(l + 2, r + 2, 6);  // width, pitch, height
    l[8] = r[8];              // x and y as 16-bit values
    l[9] = r[9];
    l[10] = r[12];
    l[11] = r[13];
    memcpy(l + 12, r + 16, 12);  // the three plane addresses
    req.layer[i] = l;
  }
  return QMV_recorder_cmd(MW_REC_SET_BLEND, app_rec_ids.pipe, mw_arg_of(&req));
}

}  // extern "C"

namespace {
struct VideoInit {
  VideoInit() { app_video_reset(); }
} g_video_init;
}  // namespace
