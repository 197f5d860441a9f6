// The PC-camera application (see app_pccam.h).
#include "src/app/record/app_pccam.h"

#include <string.h>

#include "kit/kernel/include/kernel.h"
#include "src/app/framework/app_pipe.h"
#include "src/app/framework/app_record.h"
#include "src/app/framework/app_util.h"
#include "src/app/framework/hxc_pref.h"
#include "src/app/hxc/hxc_usb_cmd.h"
#include "src/app/hxc/hxc_vout.h"
#include "src/app/input/app_button.h"
#include "src/app/record/app_bsbuf.h"
#include "src/img/aaa/aaa_ctrl.h"
#include "src/app/record/app_mux_format.h"
#include "src/app/record/app_rec_select.h"
#include "src/app/record/app_video.h"
#include "src/app/storage/app_card.h"
#include "src/base/app_log.h"
#include "src/img/manager/app_img.h"
#include "src/img/manager/img_store.h"
#include "src/mw/streams/mw_stream.h"
#include "src/mw/streams/str_pccam.h"
#include "src/mwcore/mw_registry.h"
#include "src/ui/gui_cmd.h"
#include "src/usb/uavc_ctrl.h"
#include "src/usb/uavc_stream.h"
#include "src/usb/usb_class.h"
#include "src/usb/usb_mw.h"

namespace {

// gflags of the record.
constexpr uint32_t kRecorderSelected = 0x2u;
constexpr uint32_t kSetUp = AFLAGS_START;     // 0x4
constexpr uint32_t kRunning = AFLAGS_READY;   // 0x100
constexpr uint32_t kUsbBusy = 0x01u | 0x80u;  // the mode's own busy bits, cleared when the cable goes
constexpr uint32_t kEncoding = 0x01u;         // gflags: the encoder runs
constexpr uint32_t kEncoderPipe = 0x02u;      // aflags: the encoder pipe was started
constexpr uint32_t kPipeStopFlags = 0x80080000u;

constexpr uint32_t kVideoInput = 5;  // the PC camera's video input source

// The PC camera's identity on USB.
const usb_class_identity kIdentity = {0x4255, 0x0008,     0x0200, 0x0409, "DV", 2,     "DV Webcam",
                                      9,      "20080811", 8,      2,      0xc0, {0, 0}};

struct pccam_state {
  uint8_t configured = 0;
  uint32_t video_input = 0;
  uint32_t encode_params_set = 0;
  int flicker = -1;
} g;

app_record_t* me() { return app_record_get(APP_PCCAM); }

int usb(uint32_t code, mw_arg arg = 0) { return QMV_usb_cmd(code, 0, arg); }

// HOST_DATA, or an error naming the operation.
uavc_host_data* host_data(const char* who) {
  uavc_host_data* h = uavc_get_host_data();
  if (!h) app_dbg_printf(APP_DBG_ERR, "[Error] %s(): can't retrive HOST_DATA.", who);
  return h;
}

// Stops a running class, sets the PC camera's identity and starts the
// video class.
void start_class() {
  if (usb(0xc300100bu) != 0) usb(0xc3001007u);
  hxc_usb_set_pccam_strings(reinterpret_cast<uintptr_t>(&kIdentity));
  hxc_usb_start_pccam();
}

// Flicker modes: scene mode, first byte of the anti-flicker record, AE
// configuration byte 9 (-1 unchanged).
struct Flicker {
  uint32_t scene;
  uint8_t anti_flicker;
  int ae_byte9;
};
constexpr Flicker kFlicker[6] = {{0, 0, -1}, {11, 1, 1}, {11, 2, 1}, {8, 1, -1}, {0, 1, -1}, {0, 2, -1}};

void usb_set_flick_mode(int mode) {
  app_dbg_printf(APP_DBG_INFO, "set flick mode to %d", mode);
  const Flicker& f = kFlicker[mode >= 0 && mode < 6 ? mode : 0];
  uint8_t ae[IMG_AE_CFG_SIZE] = {};
  uint8_t anti[IMG_FLICKER_SIZE] = {};
  app_img_get_ae_param(mw_arg_of(ae));
  app_img_get_flicker(mw_arg_of(anti));
  app_img_set_scene_mode(0, f.scene);
  app_img_set_scene_mode(1, f.scene);
  anti[0] = f.anti_flicker;
  if (f.ae_byte9 >= 0) ae[9] = static_cast<uint8_t>(f.ae_byte9);
  app_img_set_ae_param(mw_arg_of(ae));
  app_img_set_flicker(mw_arg_of(anti));
  g.flicker = mode;
}

void usb_internal_set_video_system() {
  const uavc_host_data* h = host_data("usb_internal_set_video_system");
  if (!h) return;
  usb_set_flick_mode(h->video_system == 0 ? 1 : 2);
}

void usb_set_encode_parameters() {
  if (!host_data("usb_set_encode_parameters")) return;
  g.encode_params_set = 1;
  usb_internal_set_video_system();
}

// The host's first configuration in a connection.
void usb_config() {
  uavc_host_data* h = host_data("usb_config");
  if (!h || g.configured) return;
  g.configured = 1;
  app_pipe_rec_set_is_cap(0);
  usb_set_encode_parameters();
  g.video_input = kVideoInput;
  HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
  app_select_video_source(static_cast<int>(kVideoInput), 0, 14);
  h->stream_state = 0;
  dly_tsk(500);
  // The image pipeline's adjustment: {s16 brightness, u16 contrast, u16
  // saturation, s16 hue}.
  uint8_t adj[8] = {};
  if (app_img_get_image_adjust(mw_arg_of(adj)) == 0) {
    h->brightness = static_cast<int16_t>(adj[0] | adj[1] << 8);
    h->contrast = static_cast<uint16_t>(adj[2] | adj[3] << 8);
    h->saturation = static_cast<uint16_t>(adj[4] | adj[5] << 8);
    h->hue = static_cast<int16_t>(adj[6] | adj[7] << 8);
  }
  h->sharpness = 0;
}

void usb_print_configuration() { host_data("usb_print_configuration"); }

// The video class's state as the PC-camera stream reads it: the format and
// the frame rate the host negotiated. The host has no switch that stops the
// audio or the pictures alone here: both flag words stay 0.
void pccam_usb_state(PCCAM_USB_STATE* out) {
  const uavc_host_data* h = uavc_get_host_data();
  *out = PCCAM_USB_STATE{};
  if (!h) return;
  out->format = h->encode_format;
  out->mjpeg_rate = h->frame_rate;
}

// The PC-camera stream sends its frames with the video class's transmit.
const PCCAM_LINK kStreamLink = {uavc_tx, pccam_usb_state};

// A processing-unit or extension-unit value to the image pipeline.
void apply_image(uint32_t msg) {
  const uavc_host_data* h = host_data("usb_webcam_on_message");
  if (!h) return;
  switch (msg) {
    case 0xe000000du: app_img_set_saturation(h->saturation & 0xffffu); break;
    case 0xe000000eu: app_img_set_brightness(static_cast<uint32_t>(h->brightness) & 0xffffu); break;
    case 0xe0000010u: app_img_set_contrast(h->contrast & 0xffffu); break;
    case 0xe0000011u: app_img_set_hue(static_cast<uint32_t>(h->hue) & 0xffffu); break;
    default: break;
  }
}

// The size tables by mjpeg_size (0..7): the preview window and the
// post-processing registration {type, width, height, 0x403, frames per
// second}.
struct Size {
  uint32_t w, h;
};
constexpr Size kSizes[8] = {{640, 480}, {640, 576}, {640, 288}, {352, 576},
                            {352, 480}, {352, 288}, {352, 240}, {320, 240}};
// The preview's table: the eight rows and three that only the preview has.
constexpr Size kPreviewSizes[11] = {{640, 480}, {640, 576}, {640, 288}, {352, 576}, {352, 480}, {352, 288},
                                    {352, 240}, {320, 240}, {720, 576}, {704, 576}, {704, 480}};

// The sharpness records by the host's sharpness (0 to 5): {1, 16, 17, 17,
// 10, 8, 0, a, a, b}.
constexpr uint32_t kSharpness[6][10] = {{1, 16, 17, 17, 10, 8, 0, 8, 8, 0},   {1, 16, 17, 17, 10, 8, 0, 8, 8, 0x400},
                                        {1, 16, 17, 17, 10, 8, 0, 8, 8, 0},   {1, 16, 17, 17, 10, 8, 0, 16, 16, 0},
                                        {1, 16, 17, 17, 10, 8, 0, 32, 32, 0}, {1, 16, 17, 17, 10, 8, 0, 63, 63, 0}};

// The host's sharpness to the image pipeline (which takes and ignores it);
// a value past the table is refused.
void usb_set_image_sharpness() {
  const uavc_host_data* h = host_data("usb_set_image_sharpness");
  if (!h) return;
  if (h->sharpness >= 6) {
    app_dbg_printf(APP_DBG_ERR, "[Error] usb_set_image_sharpness(): sharpness(%d) > 5.",
                   static_cast<int>(h->sharpness));
    return;
  }
  app_img_set_sharpness_param(kSharpness[h->sharpness]);
}

bool encoding(const app_record_t* r) { return (r->gflags & kEncoding) != 0 && (r->aflags & kEncoderPipe) != 0; }

// The PC-camera stream's operations (NULL when it is not registered).
const STREAM_DESC* pccam_stream() {
  const STREAM_DESC* d = nullptr;
  const int32_t id = app_rec_ids.io[APP_IO_PCCAM];
  if (id < 0 || mw_stream_cmd(MW_STREAM_GET, static_cast<mw_arg>(id), mw_arg_of(&d)) != 0) return nullptr;
  return d;
}

void usb_start_encode_mjpeg_pcm() {
  if (app_rec_select_recorder() < 0) {
    app_dbg_printf(APP_DBG_ERR, "usb_start_encode_mjpeg_pcm: app_pipe_create_rec_pipe fail");
    return;
  }
  app_dbg_printf(APP_DBG_INFO, "MJPEG + PCM encoding.");
  if (g.video_input != kVideoInput) {
    g.video_input = kVideoInput;
    app_dbg_printf(APP_DBG_INFO, "usb_boot_dsp(): change vin to %d.", static_cast<int>(kVideoInput));
    app_select_video_source(static_cast<int>(kVideoInput), 0, static_cast<int>(hxc_pref_get(pref_video_res)));
  }
  const uavc_host_data* h = host_data("usb_start_encode_mjpeg_pcm");
  if (!h) return;
  // The host's size is one of the table's rows (the extension unit refuses
  // others); a size beyond it would index past the tables.
  const Size sz = kSizes[h->mjpeg_size < 8 ? h->mjpeg_size : 7];
  app_set_audio_encode(0, 0, 48000, 2);
  const uint32_t reg[5] = {3, sz.w, sz.h, 0x403, 30};
  app_rec_register_postproc(reg);
  app_set_mux_format(3, 15);
  app_set_mjpeg_config(static_cast<int>(h->mjpeg_quality), sz.w, sz.h);
  app_pipe_pccam_start(0);
}

void usb_start_encode() {
  uavc_host_data* h = uavc_get_host_data();
  app_record_t* r = me();
  if (!h || !r || (r->gflags & kRunning) == 0) {
    app_dbg_printf(APP_DBG_ERR, "[Error] usb_start_encode(): usb webcam is not running.");
    return;
  }
  h->dev_status |= DEV_STATUS_ENCODING;
  app_dbg_printf(APP_DBG_INFO, "[Warning] Mark DEV_STATUS_ENCODING.");
  app_dbg_printf(APP_DBG_INFO, "usb_start_encode().");
  usb_start_encode_mjpeg_pcm();
  r->gflags |= kEncoding;
  r->aflags |= kEncoderPipe;
}

void usb_stop_encode() {
  app_record_t* r = me();
  if (!r || (r->gflags & kEncoding) == 0) return;
  app_dbg_printf(APP_DBG_INFO, "usb_stop_encode check #A");
  if ((r->aflags & kEncoderPipe) != 0) {
    r->aflags &= ~kEncoderPipe;
    app_pipe_rec_stop(kPipeStopFlags);
    app_rec_stop_nop();
  }
  r->gflags &= ~kEncoding;
  app_dbg_printf(APP_DBG_INFO, "usb_stop_encode check #B");
  if (const STREAM_DESC* d = pccam_stream()) {
    if (d->func) d->func(MW_STREAM_WAIT_FREE, 0, 0);
  }
  app_dbg_printf(APP_DBG_INFO, "usb_stop_encode().");
  dly_tsk(500);
  // The camcorder's own sound again.
  const uint8_t mode = gsSysStatus.audio_format;
  app_set_audio_encode(mode == 2 ? 0x50 : mode == 1 ? 0x60 : 0x20, 0, 48000, 2);
  uavc_flush_video_fifo();
  if (uavc_host_data* h = uavc_get_host_data()) {
    h->dev_status &= ~DEV_STATUS_ENCODING;
    app_dbg_printf(APP_DBG_INFO, "[Warning] Unmark DEV_STATUS_ENCODING.");
  }
  app_dbg_printf(APP_DBG_INFO, "usb_stop_encode check #C");
}

void usb_restart_encode() {
  app_dbg_printf(APP_DBG_INFO, "[@@@@@] memory run out, stop encode.");
  usb_stop_encode();
  usb_start_encode();
}

// The host's extension-unit command 0x35: the asynchronous file stream,
// whose handle the storage monitor reads for its reports, is given the
// module-wide setting {0, 0, 1}. That stream has no setting with the
// identifier 0: it refuses it with its unknown-parameter report and keeps
// every setting, so the command leaves the camcorder as it was.
void usb_storage_report_setting() {
  const int32_t id = app_rec_ids.io[APP_IO_ASYNC];
  if (id < 0) return;
  const MW_PARAM_REC rec{0, 0, 1};
  mw_stream_cmd(MW_STREAM_SET_PARAM, static_cast<mw_arg>(id), mw_arg_of(&rec));
}

bool card_message(uint32_t msg) {
  if ((msg & 0xfffff0ffu) != 0xf2000001u && (msg & 0xfffff0ffu) != 0xf2000002u) return false;
  const int slot = static_cast<int>((msg >> 8) & 0xfu);
  if ((msg & 0xffu) == 0x01 && (slot == 0 || slot == 2 || slot == 3 || slot == 4 || slot == 8 || slot == 11)) {
    app_card_insert(slot);
    app_card_process_msg_flags();
  } else if ((msg & 0xffu) == 0x02 && (slot == 2 || slot == 3 || slot == 4 || slot == 8 || slot == 11)) {
    app_card_remove(slot);
  }
  return true;
}

}  // namespace

extern "C" {

int usb_webcam_start(void) {
  app_dbg_printf(APP_DBG_FUNC, "usb_webcam_start()");
  app_record_t* r = me();
  if (!r) return -1;
  if ((r->gflags & kRecorderSelected) == 0) {
    r->gflags |= kRecorderSelected;
    if (app_rec_select_recorder() < 0) {
      app_dbg_printf(APP_DBG_ERR, "usb_webcam_start: app_pipe_create_rec_pipe fail");
      return -1;
    }
  }
  if ((r->gflags & kSetUp) == 0) {
    r->gflags |= kSetUp;
    app_dbg_printf(APP_DBG_INFO, "usb_webcam_start check #1");
    app_img_set_color_effect(0);
    app_key_handler_off();
    app_pipe_stop();
    // The PC-camera pipe becomes the record pipe; a busy movie pipe goes
    // to idle first.
    app_pipe_check_to_setup(static_cast<int>(APP_PIPE_REC_PCCAM));
    app_rec_ids.pipe = app_rec_ids.pccam;
    app_dbg_printf(APP_DBG_INFO, "usb_webcam_start check #2");
    HXC_Vout_Change_Display(HXC_Vout_Show_Mode());
    usb_vc_select_webcam();
    app_dbg_printf(APP_DBG_INFO, "usb_webcam_start check #3");
    for (uint32_t w = 0; w < 4; ++w) {
      const uintptr_t rec[2] = {w, 2};
      QMV_display_cmd(0xb7001012u, 0, mw_arg_of(rec));
    }
    gfx_func(0xb500111au, 0, 0x2e);
    app_dbg_printf(APP_DBG_INFO, "usb_webcam_start check #4");
    start_class();
    pccam_stream_set_link(&kStreamLink);
    // AE, AWB and ADJ on, AF off (the whole record, its spare bytes kept).
    img_aaa_ctrl aaa{};
    app_img_get_aaa_ctrl(mw_arg_of(&aaa));
    aaa.ae = aaa.awb = aaa.adj = 1;
    aaa.af = 0;
    app_img_set_aaa_ctrl(mw_arg_of(&aaa));
    usb_print_configuration();
    app_dbg_printf(APP_DBG_INFO, "usb_webcam_start check #5");
  }
  r->gflags |= kRunning;
  return 0;
}

int usb_webcam_stop(void) {
  app_dbg_printf(APP_DBG_FUNC, "usb_webcam_stop()");
  usb_stop_encode();
  if (app_record_t* r = me()) r->aflags &= ~kEncoderPipe;
  // The movie pipe is the record pipe again.
  app_rec_ids.pipe = app_rec_ids.movie;
  app_pipe_check_to_setup(static_cast<int>(APP_PIPE_REC_MOVIE));
  if (hxc_pref_get(pref_eis) == 0) app_img_set_eis(1);
  usb(0xc3001007u);
  g.configured = 0;
  // A TV on the front channel shows its video and OSD layers again.
  if (gsSysStatus.fchan_dev != DISP_NONE) app_disp_enable_layers(HXC_VOUT_FCHAN, HXC_VOUT_LAYER_VIDEO_OSD);
  HXC_Vout_Enable_Display_Layer(1);
  GUI_Clear_All();
  GUI_Flush();
  for (uint32_t w = 0; w < 4; ++w) {
    const uintptr_t rec[6] = {w, 2, 0, 0, 1920, 960};
    QMV_display_cmd(0xb7001011u, 0, mw_arg_of(rec));
  }
  static const int kSlots[] = {3, 8, 4, 11, 2, 0};
  for (int slot : kSlots) app_card_recheck(slot);
  if (app_pcsw_check() == 0) gsSysStatus.pcsw_flag = 0;
  if (app_record_t* r = me()) r->gflags &= ~(kRecorderSelected | kSetUp | kRunning);
  return 0;
}

int usb_webcam_on_message(uint32_t msg) {
  const app_record_t* r = me();
  if (!r || (r->gflags & kSetUp) == 0) {
    app_dbg_printf(APP_DBG_ERR, "USB handles message for other application!");
    return -1;
  }
  if (!uavc_get_host_data()) {
    app_dbg_printf(APP_DBG_ERR, "The error happened in the Host");
    if (encoding(r)) usb_stop_encode();
  }
  if (card_message(msg)) return 0;
  switch (msg) {
    case 0xe0000001u: usb_config(); break;
    case 0xe0000003u:
    case 0xe0000004u: usb_set_encode_parameters(); break;
    case 0xe0000006u: usb_start_encode(); break;
    case 0xe0000007u: usb_stop_encode(); break;
    case 0xba000008u:
      // The recorder stopped on its own: the encoder ends, the host's
      // stream switches are back at their first values.
      if (encoding(r)) {
        usb_stop_encode();
        if (uavc_host_data* h = uavc_get_host_data()) {
          h->stream_control = 0x00010001u;
          h->video_control = 3;
        }
      }
      break;
    case 0xba00001au: usb_restart_encode(); break;
    case 0xe000000bu: usb_storage_report_setting(); break;
    case 0xe000000cu: usb_set_image_sharpness(); break;
    case 0xe000000du:
    case 0xe000000eu:
    case 0xe0000010u:
    case 0xe0000011u: apply_image(msg); break;
    case 0xe1000000u:
      // The cable went: the encoder the host started stops (its busy bit
      // is the encoding bit, which the stop of the mode looks at), the mode
      // is no longer busy with the host, and what the framework held back
      // meanwhile now goes ahead.
      if (encoding(r)) usb_stop_encode();
      if (app_record_t* self = me()) self->gflags &= ~kUsbBusy;
      app_do_blocked();
      break;
    case 0xe1000005u: start_class(); break;
    default: break;
  }
  return 0;
}

int usb_set_preview_window(void) {
  const uavc_host_data* h = host_data("usb_set_preview_window");
  if (!h) return -1;
  // A size beyond the preview's table is refused.
  if (h->mjpeg_size >= 11) return -1;
  const Size sz = kPreviewSizes[h->mjpeg_size];
  const uintptr_t rec[6] = {1, 2, 0, 0, sz.w, sz.h};
  QMV_display_cmd(0xb7001011u, 0, mw_arg_of(rec));
  app_dbg_printf(APP_DBG_INFO, "--- set preview window to %dx%d ---", static_cast<int>(sz.w), static_cast<int>(sz.h));
  app_set_preview_size(1, sz.w, sz.h);
  return 0;
}

uint8_t usb_webcam_configured(void) { return g.configured; }
int usb_webcam_flicker_mode(void) { return g.flicker; }
const usb_class_identity* usb_webcam_identity(void) { return &kIdentity; }
void usb_webcam_reset(void) { g = pccam_state{}; }

}  // extern "C"
