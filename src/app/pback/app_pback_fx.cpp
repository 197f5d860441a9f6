// The application playback layer's picture effects (see app_pback_fx.h).
#include "src/app/pback/app_pback_fx.h"

#include <cstring>

#include "kernel.h"
#include "src/app/framework/app_util.h"
#include "src/app/pback/app_pback.h"
#include "src/app/framework/app_pipe.h"
#include "src/arch/arch.h"
#include "src/base/app_log.h"
#include "src/img/manager/img_exif.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/player/plyr.h"
#include "src/mw/player/plyr_photo.h"
#include "src/mw/recorder/av/rec_av.h"
#include "src/mw/recorder/core/rec_code.h"
#include "src/mw/recorder/photo/rec_pbcap.h"

namespace {

uint32_t g_cap_w = 320, g_cap_h = 240;
uint32_t g_photo_w = 960, g_photo_h = 720;
uint32_t g_pip_given;

bool busy(int32_t pipe) { return pipe >= 0 && QMV_player_cmd(PLYR_FUNC_PIPE_STATE, mw_arg(pipe), 0) > 0; }

int32_t photo_pipe(const char* fn) {
  const int32_t p = app_create_plyr_photo_pipe();
  if (p < 0) app_dbg_printf(APP_DBG_ERR, "%s: app_create_plyr_photo_pipe fail", fn);
  return p;
}

int32_t video_pipe(const char* fn) {
  const int32_t p = app_create_plyr_video_pipe();
  if (p < 0) app_dbg_printf(APP_DBG_ERR, "%s: app_create_plyr_video_pipe fail", fn);
  return p;
}

// A queued command with a block of words from the player's message pool.
int send_block(int32_t pipe, uint32_t code, const uint32_t* words, uint32_t n) {
  void* b = nullptr;
  if (QMV_player_cmd(PLYR_CMD_GET_MPL, n * 4, mw_arg_of(&b)) != 0 || b == nullptr) return -1;
  std::memcpy(b, words, n * 4);
  QMV_player_cmd(code, mw_arg(pipe), mw_arg_of(b));
  return 0;
}

// ---- capture from playback ----

constexpr uint32_t kRecCaptureWait = uint32_t{MW_REC_TO_STATE_4} | REC_FLAG_SYNC;
constexpr uint32_t kCaptureQuality = 90;
constexpr int kReadyPolls = 100;
// A capture of the largest picture is coded and written well within this;
// a recorder that stays busy longer has lost the capture.
constexpr int kCapturePolls = 1500;  // 10 ms each

// The ten bytes of a three-letter extension.
struct ext_t {
  char16_t u[5];
};
constexpr ext_t kExtJpg = {u"JPG"}, kExtThm = {u"THM"}, kExtTdt = {u"TDT"};

// The playback-capture pipe's track type 6: the file-type record (the
// photograph muxer of the application) and the file stream. The start-up
// binds no stream to this track, so each capture binds it.
void bind_track(mw_arg rec, const ext_t& ext) {
  const rec_file_format_req_t ff{REC_PBCAP_TRACK_TYPE, uint32_t(app_rec_ids.fmt[APP_FMT_EXIF]), 0, ext.u};
  QMV_recorder_cmd(MW_REC_SET_FILE_FORMAT, rec, mw_arg_of(&ff));
  const uint32_t st[2] = {REC_PBCAP_TRACK_TYPE, uint32_t(app_rec_ids.io[APP_IO_FILE])};
  QMV_recorder_cmd(MW_REC_SET_STREAM, rec, mw_arg_of(st));
}

// The bitstream asked for: room for the main picture at well under two
// bytes a pixel plus the thumbnail, the screennail and the headers (the
// recorder takes the smaller of this and what the IAV pool has).
uint32_t capture_bits(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0) w = 4000, h = 3000;
  const uint64_t b = uint64_t(w) * h * 3 / 2 + 0x80000u;
  return b > 0x3fffffffu ? 0x3fffffffu : uint32_t(b);
}

// Starts the armed capture and waits, bounded, until the recorder is no
// longer busy: 0, or -1 (refused, or never finished).
int run_capture(mw_arg rec, const char* fn) {
  if (QMV_recorder_cmd(kRecCaptureWait, rec, 0) != 0) {
    app_dbg_printf(APP_DBG_ERR, "%s: the recorder refused the capture", fn);
    return -1;
  }
  for (int i = 0; i < kCapturePolls; ++i) {
    if (QMV_recorder_cmd(MW_REC_GET_STATE, rec, 0) == int(PBCAP_STATE_IDLE)) return 0;
    dly_tsk(10);
  }
  app_dbg_printf(APP_DBG_ERR, "%s: the capture did not finish in %d ms", fn, kCapturePolls * 10);
  return -1;
}

mw_arg capture_pipe(const char* fn) {
  const mw_arg rec = app_rec_ids.pbcap;
  if (rec == mw_arg(-1)) app_dbg_printf(APP_DBG_ERR, "%s: no playback-capture recorder", fn);
  return rec;
}

}  // namespace

extern "C" {

int pback_capture(uint32_t kind) {
  const mw_arg rec = capture_pipe("pback_capture");
  const int32_t v = app_plyr_video_pipe();
  if (rec == mw_arg(-1) || v < 0) return -1;
  bool ready = false;
  for (int i = 0; i < kReadyPolls && !ready; ++i) {
    ready = QMV_player_cmd(PLYR_FUNC_CAPTURE_READY, mw_arg(v), 0) > 0;
    if (!ready) dly_tsk(10);
  }
  if (!ready) {
    app_dbg_printf(APP_DBG_ERR, "Player is not in video paused state");
    return -1;
  }
  QMV_recorder_cmd(MW_REC_SET_JPEG_QUALITY, rec, kCaptureQuality);
  const char16_t* name = app_pback_opened();
  APP_PBACK_MEDIA_INFO mi{};
  if (name == nullptr || name[0] == 0 || app_pback_get_media_info(name, &mi) != 0 || mi.type != 1) {
    app_dbg_printf(APP_DBG_ERR, "pback_capture: no movie is open");
    return -1;
  }
  const bool wide = uint64_t(mi.width) * 9 == uint64_t(mi.height) * 16;
  uint32_t w = mi.width, h = mi.height;
  if (mi.width == 720) {
    w = wide ? 720 : 640;
    h = wide ? 408 : 480;
  } else if (mi.width == 1280) {
    w = 1280, h = 720;
  } else if (mi.width == 1440) {
    w = 1920, h = 1080;
  }
  // The movie's extension: its last three characters.
  uint32_t n = 0;
  while (n < 63 && name[n] != 0) ++n;
  const bool mts = n >= 4 && name[n - 4] == u'.' && (name[n - 3] | 0x20) == u'm' && (name[n - 2] | 0x20) == u't' &&
                   (name[n - 1] | 0x20) == u's';
  const ext_t& ext = kind == 0 ? kExtJpg : mts ? kExtTdt : kExtThm;
  rec_pbcap_jpeg_t j{};
  j.enc_w = uint16_t(w);
  j.enc_h = uint16_t(h);
  j.thumb_w = 160;
  j.thumb_h = 120;
  if (kind != 0 && mts) {
    j.thumb_w = wide ? 416 : 320;
    j.thumb_h = 240;
  } else if (kind != 0 && wide) {
    j.thumb_strip_h = (120 - 160 * 9 / 16) / 2;  // the 16:9 letterbox
  }
  if (kind == 0) {
    j.screen_w = uint16_t(g_cap_w);
    j.screen_h = uint16_t(g_cap_h);
  }
  j.file_name = name;
  j.bs_size = capture_bits(w, h);
  j.image_word = uint32_t(QMV_player_cmd(PLYR_FUNC_CONST, mw_arg(v), 0));
  if (kind != 0) QMV_recorder_cmd(MW_REC_SET_SETUP_BYTE_B, rec, kind);
  QMV_img_algo_cmd(MW_IA_COMPUTE_EXIF, 2, 0);
  QMV_recorder_cmd(MW_REC_SET_CAPTURE_BYTE, rec, 1);
  bind_track(rec, ext);
  QMV_recorder_cmd(MW_REC_SET_JPEG_CONFIG, rec, mw_arg_of(&j));
  return run_capture(rec, "pback_capture");
}

int pback_still_capture(uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4, uint32_t w, uint32_t h) {
  const mw_arg rec = capture_pipe("pback_still_capture");
  const int32_t ph = app_plyr_photo_pipe();
  if (rec == mw_arg(-1) || ph < 0) return -1;
  if (QMV_player_cmd(PLYR_PHOTO_FREEZE, mw_arg(ph), 0) == -1) return -1;
  plyr_photo_capture_t info{};
  QMV_player_cmd(PLYR_PHOTO_CAPTURE_INFO, mw_arg(ph), mw_arg_of(&info));
  rec_pbcap_jpeg_t j{};
  j.enc_w = uint16_t(w);
  j.enc_h = uint16_t(h);
  j.thumb_w = uint16_t(info.thumb_w);
  j.thumb_h = uint16_t(info.thumb_h);
  j.thumb_strip_w = uint16_t(info.thumb_off_x);
  j.thumb_strip_h = uint16_t(info.thumb_off_y);
  j.screen_w = uint16_t(g_cap_w);
  j.screen_h = uint16_t(g_cap_h);
  // The caller's four values, in the record's caller fields.
  const uint32_t vals[4] = {v1, v2, v3, v4};
  std::memcpy(j.reserved, vals, sizeof vals);
  j.file_name = info.name;
  j.bs_size = capture_bits(w != 0 ? w : info.width, h != 0 ? h : info.height);
  QMV_recorder_cmd(MW_REC_SET_CAPTURE_BYTE, rec, 2);
  bind_track(rec, kExtJpg);
  QMV_recorder_cmd(MW_REC_SET_JPEG_CONFIG, rec, mw_arg_of(&j));
  const int r = run_capture(rec, "pback_still_capture");
  QMV_player_cmd(PLYR_PHOTO_THAW, mw_arg(ph), 0);
  return r;
}

int pback_get_max_zoom(uint32_t w, uint32_t h) {
  const int32_t v = video_pipe("pback_get_max_zoom");
  if (v < 0) return -1;
  const uint32_t size[2] = {w, h};
  return QMV_player_cmd(PLYR_FUNC_MAX_ZOOM, mw_arg(v), mw_arg_of(size));
}

int pback_get_common_max_zoom(void) {
  static const uint32_t kSizes[9][2] = {{1920, 1080}, {1280, 720}, {720, 480}, {360, 240}, {720, 576},
                                        {360, 288},   {320, 240},  {960, 240}, {320, 288}};
  int best = 0x7fffffff;
  for (const auto& s : kSizes) {
    const int z = pback_get_max_zoom(s[0], s[1]);
    if (z < best) best = z;
  }
  return best;
}

int pback_zoom(int32_t x, int32_t y, uint32_t zoom) {
  const int32_t v = app_plyr_video_pipe(), ph = app_plyr_photo_pipe();
  const uint32_t pos[2] = {uint32_t(x), uint32_t(y)};
  const uint32_t blk[2] = {uint32_t(((x + 3) & ~3) << 16) | (uint32_t((y + 3) & ~3) & 0xffff), zoom};
  int result = 0;
  if (busy(v)) {
    result = QMV_player_cmd(PLYR_FUNC_ZOOM_CHECK, mw_arg(v), mw_arg_of(pos));
    if (result == 0) {
      if (busy(v)) QMV_player_cmd(PLYR_FUNC_WAIT_VOUT, mw_arg(v), 0);
      send_block(v, PLYR_CMD_PAN_ZOOM, blk, 2);
    }
  }
  if (busy(ph)) {
    result = QMV_player_cmd(PLYR_PHOTO_PAN_CHECK, mw_arg(ph), mw_arg_of(pos));
    if (result == 0) {
      if (busy(ph)) QMV_player_cmd(PLYR_PHOTO_WAIT_VOUT, mw_arg(ph), 0);
      send_block(ph, uint32_t(PLYR_PHOTO_PAN_ZOOM) | uint32_t(PLYR_CODE_WAIT), blk, 2);
    }
  }
  return result;
}

int pback_rotate(uint32_t rotation) {
  const int32_t ph = photo_pipe("pback_rotate");
  if (ph < 0) return -1;
  if (busy(ph)) QMV_player_cmd(PLYR_PHOTO_WAIT_VOUT, mw_arg(ph), 0);
  QMV_player_cmd(uint32_t(PLYR_PHOTO_ROTATE) | uint32_t(PLYR_CODE_WAIT), mw_arg(ph), rotation);
  return 0;
}

int pback_cross_effect(uint32_t alpha, uint32_t duration) {
  const int32_t ph = photo_pipe("pback_cross_effect");
  if (ph < 0) return -1;
  if (alpha == 0xffffffffu && duration == 0xffffffffu) {
    QMV_player_cmd(uint32_t(PLYR_PHOTO_CROSS_OFF) | uint32_t(PLYR_CODE_WAIT), mw_arg(ph), 0);
    return 0;
  }
  const uint32_t blk[2] = {alpha, duration};
  send_block(ph, uint32_t(PLYR_PHOTO_CROSS) | uint32_t(PLYR_CODE_WAIT), blk, 2);
  return 0;
}

int pback_config_photo_ar(uint32_t ratio) {
  const int32_t ph = photo_pipe("pback_config_photo_ar");
  if (ph < 0) return -1;
  return QMV_player_cmd(PLYR_PHOTO_ASPECT, mw_arg(ph), ratio) < 0 ? -1 : 0;
}

int pback_set_photo_size(uint32_t w, uint32_t h) {
  g_photo_w = w > 960 ? 960 : w;
  g_photo_h = h > 720 ? 720 : h;
  return 0;
}

void pback_get_photo_size(uint32_t* w, uint32_t* h) {
  if (w) *w = g_photo_w;
  if (h) *h = g_photo_h;
}

int pback_enable_pip(uint32_t enable) {
  const int32_t v = app_create_plyr_video_pipe();
  if (v < 0) app_dbg_printf(APP_DBG_ERR, "pback_enable_pip: app_create_plyr_video_pipe fail");
  const int32_t ph = photo_pipe("pback_enable_pip");
  if (ph < 0) return -1;
  if (!g_pip_given) {
    QMV_player_cmd(PLYR_PHOTO_PIP_SIZE, mw_arg(ph), 0x101e010e);  // output 1: 480 x 270
    QMV_player_cmd(PLYR_PHOTO_PIP_SIZE, mw_arg(ph), 0x000f003c);  // output 0: 240 x 60
    void *b1 = nullptr, *b0 = nullptr;
    const bool ok1 = get_mpl(1, 0x3f480, &b1) == E_OK && b1;
    const bool ok0 = get_mpl(1, 0x7080, &b0) == E_OK && b0;
    if (ok1 && ok0) {
      const uint32_t r1[2] = {1, dram_bus(b1)}, r0[2] = {0, dram_bus(b0)};
      QMV_player_cmd(PLYR_PHOTO_PIP_BUF, mw_arg(ph), mw_arg_of(r1));
      QMV_player_cmd(PLYR_PHOTO_PIP_BUF, mw_arg(ph), mw_arg_of(r0));
    } else {
      if (ok1) rel_mpl(1, b1);
      if (ok0) rel_mpl(1, b0);
    }
    g_pip_given = 1;
  }
  const int a = QMV_player_cmd(PLYR_PHOTO_PIP_ENABLE, mw_arg(ph), enable);
  const int b = v >= 0 ? QMV_player_cmd(PLYR_FUNC_PIP_ENABLE, mw_arg(v), enable) : -1;
  return a < 0 || b < 0 ? -1 : 0;
}

int pback_set_pip_window(uint32_t mode) {
  const int32_t ph = photo_pipe("pback_set_pip_window");
  if (ph < 0) return -1;
  QMV_player_cmd(PLYR_PHOTO_PIP_POSITION, mw_arg(ph), mode);
  const int32_t v = app_plyr_video_pipe();
  if (v >= 0) QMV_player_cmd(PLYR_FUNC_PIP_LAYOUT, mw_arg(v), mode);
  return 0;
}

static int gui_info(void* rec, uint32_t photo_code, uint32_t video_code) {
  if (rec == nullptr) return -1;
  const int32_t ph = app_plyr_photo_pipe(), v = app_plyr_video_pipe();
  if (busy(ph)) return QMV_player_cmd(photo_code, mw_arg(ph), mw_arg_of(rec)) < 0 ? -1 : 0;
  if (busy(v)) return QMV_player_cmd(video_code, mw_arg(v), mw_arg_of(rec)) < 0 ? -1 : 0;
  return 0;
}

int pback_get_pip_gui_info(void* rec) { return gui_info(rec, PLYR_PHOTO_WINDOW, PLYR_FUNC_WIN_CH1); }
int pback_get_pip_gui_info_vout1(void* rec) { return gui_info(rec, PLYR_FUNC_WIN_CH0, PLYR_FUNC_WIN_CH0); }

int pback_set_pip_rect_parm(uint8_t on, uint8_t c1, uint8_t c2, uint8_t thickness) {
  const int32_t ph = photo_pipe("pback_set_pip_rect_parm");
  if (ph < 0) return -1;
  QMV_player_cmd(PLYR_PHOTO_PIP_FRAME, mw_arg(ph),
                 uint32_t(on) << 24 | uint32_t(c1) << 16 | uint32_t(c2) << 8 | thickness);
  return 0;
}

int pback_set_vout_align(uint32_t flags) {
  const int32_t v = video_pipe("pback_set_vout_align"), ph = photo_pipe("pback_set_vout_align");
  if (v < 0 || ph < 0) return -1;
  QMV_player_cmd(PLYR_FUNC_ALIGN, mw_arg(v), flags);
  QMV_player_cmd(PLYR_PHOTO_ALIGN, mw_arg(ph), flags);
  return 0;
}

int pback_set_vout_layout(uint32_t flags) {
  const int32_t ph = photo_pipe("pback_set_vout_layout");
  if (ph < 0) return -1;
  return QMV_player_cmd(PLYR_PHOTO_ALIGN, mw_arg(ph), flags);
}

int pback_set_photo_layout(uint32_t count, uint32_t w, uint32_t h, uint32_t value) {
  const int32_t ph = photo_pipe("pback_set_photo_layout");
  if (ph < 0) return -1;
  const uint32_t rec[3] = {count, w << 16 | (h & 0xffff), value};
  QMV_player_cmd(PLYR_PHOTO_LAYOUT, mw_arg(ph), mw_arg_of(rec));
  return 0;
}

int pback_set_capture_size(uint32_t w, uint32_t h) {
  g_cap_w = w > 960 ? 960 : w;
  g_cap_h = h > 720 ? 720 : h;
  return 0;
}

void pback_get_capture_size(uint32_t* w, uint32_t* h) {
  if (w) *w = g_cap_w;
  if (h) *h = g_cap_h;
}

void app_pback_fx_reset(void) {
  g_cap_w = 320;
  g_cap_h = 240;
  g_photo_w = 960;
  g_photo_h = 720;
  g_pip_given = 0;
}

}  // extern "C"
