// Video input, preview windows and the DSP clock.
#include "src/mw/recorder/core/rec_vin.h"

#include <cstring>

#include "kernel.h"
#include "src/audio/mw_audio.h"
#include "src/devices/sensor.h"
#include "src/base/printk.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/img/sensor/sensor_mode_info.h"
#include "src/img/manager/img_algo.h"
#include "src/mwcore/mw_registry.h"
#include "src/mw/recorder/core/rec_preview_proc.h"
#include "src/mw/recorder/av/rec_setup.h"

namespace {

// Switches the video input, derives the pipeline's input settings from the mode it reports, fits
// the previews to the displays and picks the DSP clock. rec_module_set_vin_mode changes the input
// through rec_vin_switch and then tells each pipeline in use; the pipeline side copies the
// reported mode in rec_vin_setup. rec_set_preview works out windows and sets the changed marks,
// and rec_apply_vin programs them and clears the marks. The current source, mode and clock live in
// rec_module, shared by all pipelines, while windows and marks belong to one pipeline's context.
constexpr int kRestartWaitMs = 1000;

// The display module's channel record as 0xb700101d copies it out (the
// display control's layout, fields in order).
struct disp_channel_rec {
  uint32_t device, mode, aspect, fourth;
  uint16_t active_w, active_h;
  uint16_t osd_w, osd_h, osd_x, osd_y;
  uint8_t osd_format, rate_code, scan, osd_state;
  uint16_t layers;
  uint8_t enabled, osd_bpp;
  int32_t window[3][4];
  int32_t multi[32][4];
  uint32_t multi_count;
  uint32_t out_mode, rotation, osd_colour;
  float pixel;
  uint32_t in3d, out3d, type3d;
};

// Predeclared helpers.
void audio_for_sensor_clock();  // PLL mode 0 for the sensor's clock
void audio_pll(uint32_t mode);
const MW_MODULE* module_in(int cell);
int read_mode_info(img_sensor_mode_info_t* info);
// Rounds up to a multiple of 4: 477 becomes 480, and 480 stays.
uint32_t round4(uint32_t v) { return (v + 3u) & ~3u; }
double clock_rate_of(uint32_t code) { return code == 0 ? 60000.0 / 1001.0 : rec_frame_rate_of(code); }

void audio_pll(uint32_t mode) {
  // The beep has to finish before the PLL is touched, and the decoder is woken only once the new
  // mode is set.
  mw_wait_beep_done();
  mw_audio_pll_prepare();
  mw_audio_set_pll_mode(mode);
  mw_audio_adec_wakeup();
}

void audio_for_sensor_clock() { audio_pll(0); }

const MW_MODULE* module_in(int cell) {
  const int id = mw_module_cells[cell];
  // A cell with a negative or too large id gives nullptr, so callers test the result before using
  // its cmd.
  return id >= 0 && id < static_cast<int>(MW_MAX_MODULES) ? mw_registry.module[id] : nullptr;
}

int read_mode_info(img_sensor_mode_info_t* info) {
  return rec_module.vin_source == 1 ? QMV_yuv_img_cmd(0xb6001125, mw_arg_of(info), 0)
                                    : QMV_sensor_img_cmd(0xb6001010, mw_arg_of(info), 0);
}

// Every pipeline in use.
template <class F>
void each_pipe(F fn) {
  for (uint32_t id = 1; id <= REC_MAX_PIPES; ++id) {
    RECORDER_CONTEXT* s = rec_pipe_slot(id);
    if (s != nullptr && s->impl->cmd != nullptr) fn(s);
  }
}

}  // namespace

void rec_sensor_timing(rec_clock_timing_t* t) {
  sensor_frame_timing ft{};
  *t = rec_clock_timing_t{};
  // If the timing can't be read, W, B and C stay 0; the two sensor loads in rec_select_dsp_clock
  // are then 0 and the preview load alone decides.
  if (sensor_get_frame_timing(&ft) == 0) {
    t->W = ft.line_length & 0xffff;
    // A factor of 0 counts as 1, since B multiplies both sensor loads and would otherwise wipe
    // them out.
    t->B = ft.ss_factor != 0 ? ft.ss_factor : 1;
    t->C = ft.frame_length & 0xffff;
  }
  uint32_t vb = 0;
  // A failed query gives the largest value, so it can't be taken for a blanking time under 1000
  // ns, which would force clock index 3.
  t->vb_ns = QMV_img_algo_cmd(MW_IA_GET_FRAME_TIME, 0, mw_arg_of(&vb)) >= 0 ? vb : 0xffffffffu;
}

void rec_clock_notice() {
  // The chosen clock and its row as the operating-mode record {p, m, d}.
  const uint32_t pmd[3] = {rec_module.clock_word, rec_module.clock_row, 0};
  mw_stmgr_cmd(0xb8001009, mw_arg_of(pmd), 0);
}

namespace {

// ---- display callbacks -----------------------------------------------------------

int cb_window(uint32_t type, uint32_t value) {
  if (type == 5) return 0;
  each_pipe([&](RECORDER_CONTEXT* s) { s->impl->cmd(MW_REC_UPDATE_DISPLAY_WINDOW, s->handle, value); });
  return 0;
}

int cb_restart(uint32_t, uint32_t) {
  each_pipe([&](RECORDER_CONTEXT* s) {
    // Each pipeline is restarted and resynchronised before the next one is touched.
    s->impl->cmd(MW_REC_RESTART_PIPE, s->handle, 0);
    s->impl->cmd(MW_REC_RESYNC, s->handle, 0);
  });
  return 0;
}

int cb_mode(uint32_t type, uint32_t value) {
  // Only a type 2 change to a new output mode goes through timer mode first; a repeated value
  // still restarts the pipelines below.
  if (type == 2 && value != rec_module.last_out_mode) {
    IAV_TIMER_MODE tm{};
    set_video_timer_mode(&tm);
    rec_module.last_out_mode = value;
  }
  return cb_restart(type, value);
}

}  // namespace

const rec_display_cb_t rec_display_callbacks = {{}, 0, {cb_window, cb_restart, cb_mode, cb_window}};

// ---- mode change -------------------------------------------------------------------

void rec_vin_switch(const rec_vin_request_t* req) {
  const uint8_t dsp = iav_get_dsp_mode();
  if (req->mode < 100 || req->mode > 131) {
    // Coming from source 0 or 1 the audio PLL goes back to mode 0. Between sources 2 and 3 it is
    // left as it is, so the audio isn't disturbed.
    if (rec_module.vin_source < 2) audio_for_sensor_clock();
    // Modes 11 and 12 become source 3, the others outside 100 to 131 source 2. Later tests for
    // "not source 1" therefore cover both kinds of sensor input.
    rec_module.vin_source = req->mode == 11 || req->mode == 12 ? 3 : 2;
    rec_module.img_module = module_in(MW_CELL_SENSOR_IMG);
  } else {
    const int status = mw_yuv_hook_status();
    if (status == 0 || status == 0x80) {
      audio_for_sensor_clock();
    } else if (rec_module.vin_source != 1 || dsp == 1) {
      uint32_t word = 0;
      // The hook is asked up to twice: -2 from the first call or -1 from the second selects PLL
      // mode 0, anything else mode 2. This is skipped when the source was already 1 and the DSP
      // mode is not 1.
      const int a1 = mw_yuv_hook_audio_clock(mw_arg_of(&word));
      if (a1 == -2 || mw_yuv_hook_audio_clock(mw_arg_of(&word)) == -1) {
        audio_for_sensor_clock();
      } else {
        audio_pll(2);
      }
    }
    rec_module.vin_source = 1;
    rec_module.img_module = module_in(MW_CELL_YUV_IMG);
  }
  // An unchanged mode needs no switch, except mode 0, which is carried out each time.
  if ((req->mode == 0 || req->mode != rec_module.vin_mode) && rec_module.vin_source != 0) {
    // This command and the 0xb8001006 one at the end bracket the switch with the same 0xb800100b
    // argument, so no return may be put between them.
    mw_stmgr_cmd(0xb8001005, 0xb800100b, static_cast<mw_arg>(-1));
    if (rec_module.vin_source >= 2) QMV_img_algo_cmd(0xc5001032, 0, 0);
    IAV_TIMER_MODE tm{3, 1, 0, {0, 0}, 0, 0};
    // The DSP is sent to timer mode and given a bounded wait before the input under it is
    // reprogrammed.
    set_video_timer_mode(&tm);
    iav_wait_event_c(1, 500);
    if (rec_module.img_module != nullptr && rec_module.img_module->cmd != nullptr)
      rec_module.img_module->cmd(0xb600101a, mw_arg_of(req), 0);
    // The row of kClock that rec_select_dsp_clock searches next: 7 for modes 11 and 12, otherwise
    // 2.
    rec_module.clock_row = rec_module.vin_source == 3 ? 7 : 2;
    mw_stmgr_cmd(0xb8001006, 0xb800100b, 0);
  }
}

int rec_yuv_input_switch() {
  rec_vin_request_t req{};
  req.mode = rec_module.vin_mode;
  req.submode = rec_module.vin_submode;
  return QMV_yuv_img_cmd(0xb600101a, mw_arg_of(&req), 0);
}

int rec_module_set_vin_mode(rec_vin_request_t* req) {
  if (req == nullptr) return -1;
  int m = -1;
  // Each pipeline overwrites the answer, so the last one in use supplies the id; -1 and 0xff both
  // mean there is none to notify.
  each_pipe([&](RECORDER_CONTEXT* s) { m = s->impl->cmd(MW_REC_GET_VIN_INFO_ID, s->handle, 0); });
  if (m != -1 && m != 0xff) mw_module_cmd(0xb1001007, static_cast<mw_arg>(m), 0);
  // Only mode 11 may skip the work, and only with the DSP in mode 0 and the submode and
  // configuration unchanged. Other modes are programmed again even when nothing differs.
  if (iav_get_dsp_mode() == 0 && req->mode == rec_module.vin_mode && req->submode == rec_module.vin_submode &&
      std::memcmp(rec_module.vin_config_applied, rec_module.vin_config_req, 8) == 0 && rec_module.vin_mode == 11) {
    return 0;
  }
  // With the stored mode at 0, the unchanged-mode test in rec_vin_switch can't stop the switch,
  // whatever mode is requested.
  rec_module.vin_mode = 0;
  rec_module.vin_submode = req->submode;
  // This test still sees the old source; the one behind MW_IA_VIN_CHANGED sees the source
  // rec_vin_switch has chosen.
  if (rec_module.vin_source != 1) QMV_img_algo_cmd(MW_IA_VIN_INVALID, req->mode, req->submode);
  rec_vin_switch(req);
  img_sensor_mode_info_t info{};
  // Filled in before the request is passed to the pipelines, which thus get the mode the input
  // really reports.
  if (read_mode_info(&info) >= 0) req->out_mode = info.mode;
  rec_module.vin_mode = req->mode;
  if (m != -1 && m != 0xff) mw_module_cmd(0xb1001019, static_cast<mw_arg>(m), req->mode);
  if (rec_module.vin_source != 1) QMV_img_algo_cmd(MW_IA_VIN_CHANGED, 0, 0);
  if (rec_module.vin_mode != 0) {
    each_pipe([&](RECORDER_CONTEXT* s) { s->impl->cmd(MW_REC_SET_VIN_MODE, s->handle, mw_arg_of(req)); });
  }
  // Recorded last, for the comparison at the top of the next call.
  std::memcpy(rec_module.vin_config_applied, rec_module.vin_config_req, 8);
  return 0;
}

int rec_vin_setup(rec_av_ctx_t* c, const rec_vin_request_t* req) {
  img_sensor_mode_info_t info{};
  read_mode_info(&info);
  rec_preview_cfg_t* pv = c->preview;
  rec_stream_cfg_t* s = c->stream[0];
  const bool yuv = rec_module.vin_source == 1;
  // An override takes precedence; without one, a sensor input with a rate code up to 60 gets class
  // 1, and a faster or YUV input class 10.
  if (rec_module.rate_override != 0) {
    pv->rate_class = rec_module.rate_override;
  } else {
    pv->rate_class = info.rate_code <= 60 && !yuv ? 1 : 10;
  }
  pv->vin_w = info.width;
  // A field mode reports the lines of one field, so 540 becomes 1080.
  pv->vin_h = static_cast<uint16_t>(info.field ? info.height * 2 : info.height);
  pv->vin_w_q15 = static_cast<uint32_t>(pv->vin_w) << 15;
  pv->vin_h_q15 = static_cast<uint32_t>(pv->vin_h) << 15;
  pv->vin_rate_code = info.rate_code;
  pv->vin_mode_bytes[0] = info.mode_bytes[0];
  pv->vin_mode_bytes[1] = info.mode_bytes[1];
  pv->vin_timing = info.timing;
  rec_module.sensor_word = info.mode;
  rec_module.sensor_field = info.field ? 1 : 0;
  if (c->jpeg_stream != nullptr) c->jpeg_stream[3] = static_cast<uint8_t>(info.rate_code);
  // rate_scan packs the rate in its low 16 bits and the scan in the byte above.
  const uint16_t req_rate = static_cast<uint16_t>(req->rate_scan & 0xffff);
  s->in_rate_code = info.rate_code;
  // Modes 11 and 12 encode at the input's own rate; the others use the requested rate.
  s->rate_code = req->mode == 11 || req->mode == 12 ? info.rate_code : req_rate;
  s->scan = static_cast<uint8_t>(req->rate_scan >> 16);
  static constexpr uint16_t kHighRates[6] = {120, 100, 240, 200, 180, 300};
  if (req->mode >= 16 && req->mode <= 21) {
    // Modes 16 to 21 index the table and replace the reported and the requested rate alike: mode
    // 18 takes entry 2, which is 240.
    s->in_rate_code = s->rate_code = pv->vin_rate_code = kHighRates[req->mode - 16];
  }
  rec_module.device_aspect = req->aspect;
  if (c->movie != nullptr) {
    for (int i = 0; i < 2; ++i) {
      c->movie[i].aspect_x = req->aspect == 0x403 ? 4 : 16;
      c->movie[i].aspect_y = req->aspect == 0x403 ? 3 : 9;
    }
  }
  const uint32_t w = req->size & 0xffff;
  rec_module.vin_flag =
      pv->mode == 0 && (w == 848 || w == 720 || w == 640 || w == 352 || w == 320) && pv->vin_w != 720 ? 1 : 0;
  pv->enc_w = 0;
  pv->enc_h = 0;
  uint32_t rec[3] = {rec_module.sensor_field, 0, 0};
  // The last two words are a frame duration as a fraction of a second: 3003/180000 is 59.94 frames
  // per second, 6006/180000 is 29.97, and a code such as 25 becomes 1/25.
  if (pv->vin_rate_code <= 1) {
    rec[1] = 6006, rec[2] = 180000;
  } else if (pv->vin_rate_code == 3) {
    rec[1] = 3003, rec[2] = 180000;
  } else {
    rec[1] = 1, rec[2] = pv->vin_rate_code;
  }
  mw_module_cmd(0xb1001013, c->module_id[2], mw_arg_of(rec));
  if (rec_module.setting[0x07] != 0) {
    // 10/275 is 27.5 frames per second. It replaces the first answer for module 2 and stays in rec
    // for the modules that follow.
    rec[1] = 10, rec[2] = 275;
    mw_module_cmd(0xb1001013, c->module_id[2], mw_arg_of(rec));
  }
  mw_module_cmd(0xb1001013, c->module_id[1], mw_arg_of(rec));
  if (rec_frame_rate_of(s->in_rate_code) > 60.0) {
    // Above 60 frames per second module 0 gets a reduced rate: 240 gives 60 and 200 gives 50. 300
    // divides by both, so the later line wins and gives 50; swapping the two would change that.
    if (s->in_rate_code % 60 == 0) rec[1] = 1, rec[2] = 60;
    if (s->in_rate_code % 50 == 0) rec[1] = 1, rec[2] = 50;
  }
  mw_module_cmd(0xb1001013, c->module_id[0], mw_arg_of(rec));
  if (c->enc != nullptr) {
    for (int m : {1, 0, 2}) mw_module_cmd(0xb1001014, c->module_id[m], c->enc->opt[1]);
  }
  return 0;
}

int rec_av_set_vin_mode(rec_av_ctx_t* c, const rec_vin_request_t* req) {
  // Has to come first: it sets the stream's rate code, from which the movie scale below is worked
  // out.
  rec_vin_setup(c, req);
  rec_enc_req_t e{
      0,           static_cast<uint16_t>(req->size & 0xffff),      static_cast<uint16_t>(req->size >> 16),
      req->aspect, static_cast<uint16_t>(req->rate_scan & 0xffff), static_cast<uint8_t>(req->rate_scan >> 16)};
  rec_set_enc_config(&e, c);
  if (c->movie != nullptr) {
    const uint32_t code = c->stream[0]->rate_code;
    c->movie[0].rate = 180000;
    // Ticks of 1/180000 s per frame: code 30 gives 6000, code 25 gives 7200. The small codes are
    // caught before the division, so code 0 never divides.
    c->movie[0].scale = code < 2 ? 6006 : code < 4 ? 3003 : 180000 / code;
  }
  if (req->mode != 0 && req->mode != 11 && req->mode != 12 && iav_get_dsp_mode() == 0 && c->blk.state != 0) {
    mw_module_cmd(0xb1001006, c->module_id[0], 0);
  }
  return 0;
}

// ---- displays and previews ------------------------------------------------------------

int rec_disp_info(uint32_t channel, rec_disp_info_t* out) {
  disp_channel_rec r{};
  if (QMV_display_cmd(0xb700101d, channel, mw_arg_of(&r)) < 0) {
    // A zeroed record is the sign of no display: rec_fit_window sees width 0 and falls back to
    // 720x480.
    std::memset(out, 0, sizeof *out);
    return -1;
  }
  out->w = r.active_w;
  out->h = r.active_h;
  out->aspect = r.aspect;
  out->pixel = r.pixel;
  out->type = static_cast<uint8_t>(r.device);
  out->scan = r.scan;
  out->rotation = r.rotation;
  return 0;
}

int rec_disp_on(uint32_t channel) {
  // Both queries must answer above 0; an error or a 0 from either counts as off.
  return QMV_display_cmd(0xb7001008, channel, 0x10) > 0 && QMV_display_cmd(0xb7001025, channel, 0) > 0 ? 1 : 0;
}

void rec_fit_window(const rec_disp_info_t* d, rec_pv_request_t* q) {
  q->type = d->type;
  if (d->w == 0) {
    q->w = 720, q->h = 480, q->x = 0, q->y = 0;
    q->show = 1;
    q->type = 0;
    return;
  }
  // Without a source aspect the display's own is used, which leads to the full-screen branch
  // below.
  const uint32_t src = q->src_aspect != 0 ? q->src_aspect : d->aspect;
  // Aspects hold the width units in the upper byte and the height units in the lower: 0x1009 is
  // 16:9. A zero half would divide by zero further down, so it too takes the full screen.
  const uint32_t wu = src >> 8, hu = src & 0xff;
  if (src == d->aspect || wu == 0 || hu == 0) {
    q->w = d->w, q->h = d->h, q->x = 0, q->y = 0;
  } else {
    // Width first keeps the full width and derives the height, which leaves bars above and below;
    // height first leaves them at the sides. A window that doesn't fit gets one try the other way
    // round.
    bool width_first = true;
    switch (d->aspect) {
      case 0x304:
      case 0x203:
      case 0x910: width_first = true; break;
      case 0x403: width_first = src != 0x101; break;
      case 0x101:
      case 0x1009: width_first = false; break;
      case 0x302: width_first = src == 0x1009; break;
      default:
        printk("Unsupported device AR");
        width_first = true;
        break;
    }
    const float f = d->pixel != 0.0f ? d->pixel : 1.0f;
    for (int tries = 0; tries < 2; ++tries, width_first = !width_first) {
      if (width_first) {
        // A 0x1009 source on a 640x480 display of aspect 0x403 and pixel ratio 1 gives 9 * 640 /
        // 16 = 360 lines, with y = (480 - 360) / 2 = 60.
        const uint32_t h = round4(hu * static_cast<uint32_t>(static_cast<float>(d->w) * f) / wu);
        q->w = d->w, q->h = static_cast<uint16_t>(h), q->x = 0;
        q->y = static_cast<uint16_t>((static_cast<int32_t>(d->h) - static_cast<int32_t>(h)) / 2);
        if (h <= d->h) break;
      } else {
        // The pixel ratio divides here where it multiplies above. A 0x403 source on 1920x1080 with
        // ratio 1 gives 4 * 1080 / 3 = 1440 columns, with x = 240.
        const uint32_t w = round4(wu * static_cast<uint32_t>(static_cast<float>(d->h) / f) / hu);
        q->h = d->h, q->w = static_cast<uint16_t>(w), q->y = 0;
        q->x = static_cast<uint16_t>((static_cast<int32_t>(d->w) - static_cast<int32_t>(w)) / 2);
        if (w <= d->w) break;
      }
    }
    // Neither fit inside (sizes not multiples of 4): the height-first
    // window limited to the display.
    if (q->w > d->w || q->h > d->h) {
      q->h = d->h, q->y = 0;
      q->w = d->w, q->x = 0;
    }
  }
  // In other request modes show keeps the value the caller put there.
  if (q->mode == 1 || q->mode == 3) {
    q->show =
        q->hold[0] == 0 && q->hold[1] == 0 && d->scan != 2 && rec_module.vin_mode != 13 && rec_module.vin_mode != 14
            ? 1
            : 0;
  }
}

void rec_calc_preview_window(rec_pv_request_t* q) {
  rec_disp_info_t d{};
  // The result needs no check, because a failed query leaves the zeroed record that rec_fit_window
  // handles.
  rec_disp_info(q->channel, &d);
  rec_fit_window(&d, q);
}

void rec_calc_window(rec_window_rec_t* r) {
  uint32_t cw = r->cap_w, ch = r->cap_h;
  if (r->mode == 1) {
    // Mode 1 rounds the capture up to multiples of 16: 1080 lines become 1088.
    cw = (cw + 15) & ~15u;
    ch = (ch + 15) & ~15u;
  }
  // Enlarging is dropped once the capture reaches 1280x720 or already covers the input in both
  // directions.
  if ((cw >= 1280 && ch >= 720) || (cw >= r->in_w && ch >= r->in_h)) {
    r->enlarge = 0;
  } else if (r->enlarge) {
    // Adds an eighth: 640x480 becomes 720x540. The result isn't rounded to 16 again.
    cw += cw / 8;
    ch += ch / 8;
  }
  uint32_t x = 0, y = 0;
  // The window is centred only when the input and device aspects differ, and a 0x1009 input moves
  // only vertically. The size checks stop the unsigned subtraction from wrapping: 1080 input lines
  // against a capture of 1088 give y = 0.
  if (r->in_aspect != r->device_aspect) {
    y = r->in_h > ch ? (r->in_h - ch) / 2 : 0;
    if (r->in_aspect != 0x1009) x = r->in_w > cw ? (r->in_w - cw) / 2 : 0;
  }
  r->cap_w = static_cast<uint16_t>(cw);
  r->cap_h = static_cast<uint16_t>(ch);
  r->x = static_cast<uint16_t>(x);
  r->y = static_cast<uint16_t>(y);
  r->zoom_x = r->zoom_y = 0x10000;
}

void rec_calc_capture_window(rec_av_ctx_t* c, uint16_t w, uint16_t h) {
  rec_preview_cfg_t* pv = c->preview;
  rec_window_rec_t r{};
  // Vin mode 11 uses mode 2, so its capture size is not rounded to 16.
  r.mode = rec_module.vin_mode == 11 ? 2 : 1;
  r.device_aspect = rec_module.device_aspect;
  // Cross-multiplied to stay exact: 1920 * 9 equals 1080 * 16. Any other shape, such as 720x480
  // (6480 against 7680), counts as 0x403.
  r.in_aspect = pv->vin_w * 9 == static_cast<uint32_t>(pv->vin_h) * 16 ? 0x1009u : 0x403u;
  r.in_w = pv->vin_w;
  r.in_h = pv->vin_h;
  r.cap_w = w;
  r.cap_h = h;
  r.enlarge = pv->enlarge;
  rec_calc_window(&r);
  // The encode size keeps what was asked for while the capture size takes the adjusted one; 1080
  // lines are stored as enc_h 1080 and cap_h 1088.
  pv->enc_w = w;
  pv->enc_h = h;
  pv->cap_w = r.cap_w;
  pv->cap_h = r.cap_h;
  pv->win_x = r.x;
  pv->win_y = r.y;
  pv->zoom_x = r.zoom_x;
  pv->zoom_y = r.zoom_y;
  // Written back, so an enlargement dropped by rec_calc_window stays dropped at the next call.
  pv->enlarge = r.enlarge;
}

int rec_set_preview(rec_av_ctx_t* c) {
  rec_preview_cfg_t* pv = c->preview;
  rec_pipe_block_t& b = c->blk;
  rec_pv_request_t q{};
  q.mode = 1;
  q.src_aspect = rec_module.device_aspect;
  q.hold[0] = rec_module.display_hold[0];
  q.hold[1] = rec_module.display_hold[1];
  for (uint32_t ch : {1u, 0u}) {
    const uint32_t stream = ch == 1 ? 2u : 1u;  // channel 1 shows the secondary, channel 0 the primary
    rec_preview_t& p = pv->preview[ch];
    if (!rec_disp_on(ch)) {
      // A display that is off has nothing to program, so its mark goes and its stored preview
      // stays as it was.
      b.changed[ch] = 0;
      continue;
    }
    // disp_out keeps the output bit in the low half and the stream number in the high half; the
    // stream is cleared here and set again below.
    b.disp_out[ch] &= 0x0f;
    q.channel = ch;
    rec_calc_preview_window(&q);
    // A multiplier of 0 counts as 1, so an unset one doesn't move the window to the origin.
    const uint16_t ox = static_cast<uint16_t>(q.x * (b.mult[0] ? b.mult[0] : 1));
    const uint16_t oy = static_cast<uint16_t>(q.y * (b.mult[1] ? b.mult[1] : 1));
    // stream_out marks the secondary stream in its high half and the primary in its low half. A
    // mark of 0 forces an update even if the geometry is the same.
    const uint8_t mark = ch == 1 ? (pv->stream_out >> 4) : (pv->stream_out & 0x0f);
    if (p.w != q.w || p.h != q.h || p.x != ox || p.y != oy || p.rate_code != c->stream[0]->in_rate_code || mark == 0) {
      p.w = q.w, p.h = q.h, p.x = ox, p.y = oy;
      p.rate_code = c->stream[0]->in_rate_code;
      b.offset[ch][0] = ox;
      b.offset[ch][1] = oy;
      b.changed[ch] = 1;
    }
    b.disp_out[ch] = static_cast<uint8_t>((b.disp_out[ch] & 0x0f) | stream << 4);
    rec_disp_info_t d{};
    rec_disp_info(ch, &d);
    if (d.rotation == 1 || d.rotation == 3) {
      // For rotations 1 and 3 the preview is stored in picture orientation; rec_apply_vin swaps
      // the sides back before giving the area to the display.
      const uint16_t t = p.w;
      p.w = p.h;
      p.h = t;
    }
  }
  for (uint32_t ch : {1u, 0u}) {
    rec_rect_t& crop = b.crop[ch];
    // Only a display that shows stream 1 takes a crop.
    if ((b.disp_out[ch] >> 4) != 1) continue;
    const bool none = crop.w == 0 && crop.h == 0 && crop.x == 0 && crop.y == 0;
    // An all-zero crop stands for the whole capture size.
    rec_rect_t want = none ? rec_rect_t{pv->cap_w, pv->cap_h, 0, 0} : crop;
    if (std::memcmp(&want, &pv->crop[ch], sizeof want) != 0) {
      pv->crop[ch] = want;
      b.changed[ch] = 1;
    }
  }
  const uint8_t want_flag = rec_module.display_mode == 4 ? 1 : 0;
  if ((pv->display_flags & 1) != want_flag) {
    pv->display_flags = static_cast<uint8_t>((pv->display_flags & ~1u) | want_flag);
    b.changed[0] = 1;
  }
  const uint8_t st = b.state;
  // In other states the changed marks stay set for a later rec_apply_vin.
  if (st == 1 || st == 2 || st == 3 || st == 5 || st == 10) rec_apply_vin(c);
  return 0;
}

void rec_display_window(rec_av_ctx_t* c, uint32_t ch, uint32_t flag) {
  rec_pipe_block_t& b = c->blk;
  rec_disp_info_t d{};
  rec_disp_info(ch, &d);
  // Only the output bit changes; the stream number above it selects which half of stream_out
  // follows.
  b.disp_out[ch] = static_cast<uint8_t>(flag ? (b.disp_out[ch] | 1u) : (b.disp_out[ch] & ~1u));
  const uint32_t stream = b.disp_out[ch] >> 4;
  if (stream == 1) {
    c->preview->stream_out = static_cast<uint8_t>((c->preview->stream_out & 0xf0) | (flag ? 1 : 0));
  } else if (stream == 2) {
    c->preview->stream_out = static_cast<uint8_t>((c->preview->stream_out & 0x0f) | (flag ? 0x10 : 0));
  }
}

int rec_apply_vin(rec_av_ctx_t* c) {
  rec_preview_cfg_t* pv = c->preview;
  rec_pipe_block_t& b = c->blk;
  const bool on[2] = {rec_disp_on(0) != 0, rec_disp_on(1) != 0};
  rec_disp_info_t d[2]{};
  rec_disp_info(0, &d[0]);
  rec_disp_info(1, &d[1]);
  // Display 1 counts only while it is on and of type 2. The result is compared with the last
  // call's to notice a display being connected or removed.
  const uint8_t t = on[1] && d[1].type == 2 ? 1 : 0;
  if (iav_get_dsp_mode() != 0) {
    pv->ready = 0;
    pv->flags &= 0x7f;
  }
  for (uint32_t ch : {0u, 1u}) {
    const uint32_t s = b.disp_out[ch] >> 4;
    const uint8_t mark = s == 1 ? 0x01 : s == 2 ? 0x10 : 0;
    if (on[ch]) {
      // A stream that wasn't running yet is marked, and its display counts as changed even if its
      // window is the same.
      if (mark != 0 && (pv->stream_out & mark) == 0) {
        pv->stream_out |= mark;
        b.changed[ch] = 1;
      }
      if (s == 2 && ch == 0) pv->flags = static_cast<uint8_t>((pv->flags & ~0x10u) | (d[0].scan == 1 ? 0x10 : 0));
      if ((b.disp_out[ch] & 1) == 0) b.changed[ch] = 1;
      // Channel 1 is shown whenever it is on, while channel 0 follows the primary stream's mark.
      const bool out = ch == 1 ? true : (pv->stream_out & 0x01) != 0;
      b.disp_out[ch] = static_cast<uint8_t>(out ? (b.disp_out[ch] | 1u) : (b.disp_out[ch] & ~1u));
    } else {
      b.disp_out[ch] &= static_cast<uint8_t>(~1u);
      // Switching a display off also withdraws the mark of the stream it showed.
      pv->stream_out &= static_cast<uint8_t>(~mark);
    }
  }
  rec_module.ppc_w = pv->preview[0].w;
  rec_module.ppc_h = pv->preview[0].h;
  pv->rate_copy = c->stream[0]->rate_code;
  const bool idle = b.state == 0 || iav_get_enc_state() > 4;
  // The video input is re-programmed with a busy mark of its own: the word
  // that holds the video IAV object of a recording is left alone.
  auto reprogram = [&] {
    b.vin_busy = 1;
    // The rotation check runs before the capture size is sent on.
    rec_venc_rotation_chk(c);
    QMV_sensor_img_cmd(0xb60010e5, pv->cap_w, pv->cap_h);
    QMV_sensor_img_cmd(0xb60010e8, (pv->enc_bits >> 2) & 1, 0);
    if (rec_module.vin_source != 1) QMV_sensor_img_cmd(0xb60010ea, 0, 0);
    iav_wait_event_b(1, 1000);
    if (pv->mode == 0) QMV_img_algo_cmd(MW_IA_VIN_VALID, 0, 0);
    b.vin_busy = 0;
  };
  if (idle) {
    rec_clock_timing_t timing{};
    rec_sensor_timing(&timing);
    // The clock is chosen and announced before the input is programmed, and only when idle; the
    // other branches keep the clock in use.
    rec_module.clock_word = rec_select_dsp_clock(rec_module.clock_row, c, &timing);
    rec_clock_notice();
    reprogram();
  } else if (t != b.last_disp_type && rec_module.timer_mode_byte == 1 && b.recording == 0) {
    // A changed type on display 1 outside a recording needs the DSP in timer mode before the input
    // is reprogrammed.
    IAV_TIMER_MODE tm{2, 0, 0, {0, 0}, 1, 0};
    set_video_timer_mode(&tm);
    iav_wait_event_c(1, 1000);
    reprogram();
  } else {
    if (on[1] && b.changed[1]) rec_display_window(c, 1, (pv->stream_out & 0x10) != 0);
  }
  if (on[0] && b.changed[0]) rec_display_window(c, 0, (pv->stream_out & 0x01) != 0);
  if (c->enc == nullptr || c->enc->opt[1] != 1) {
    if (on[1]) QMV_display_cmd(0xb700101f, 1, d[1].type != 2 ? 1 : 0);
    if (on[0]) QMV_display_cmd(0xb700101f, 0, 1);
  }
  for (uint32_t ch : {1u, 0u}) {
    if (!on[ch]) continue;
    const uint32_t s = b.disp_out[ch] >> 4;
    // The preview is picked by stream, not by channel: channel 0 showing stream 2 uses preview 1.
    const rec_preview_t& p = pv->preview[s == 2 ? 1 : 0];
    uint16_t w = p.w, h = p.h;
    if (d[ch].rotation == 1 || d[ch].rotation == 3) {
      const uint16_t x = w;
      w = h;
      h = x;
    }
    const int32_t area[4] = {w, h, b.offset[ch][0], b.offset[ch][1]};
    QMV_display_cmd(0xb7001021, ch, mw_arg_of(area));
    if (ch == 0 && s == 1) {
      rec_module.ppc_w = w;
      rec_module.ppc_h = h;
      tsra_preview_proc_set_size(w, h);
    }
  }
  pv->ready = 0;
  pv->flags &= 0x7f;
  b.last_disp_type = t;
  // The marks have been used up by now; clearing them earlier would lose the window updates above.
  b.changed[0] = b.changed[1] = 0;
  // A bounded wait for the encoder to leave timer mode.
  for (int round = 0; round < 100 && iav_get_enc_state() == TIMER_MODE && !idle; ++round) {
    printk("get_dsp_encode_op_mode %d  , 1 is video_mode, 6 is timer mode", static_cast<int>(iav_get_enc_state()));
    const uint32_t err = iav_get_error_code();
    // These three codes end the wait and count as success, although the encoder is still in timer
    // mode.
    if (err == 13 || err == 14 || err == 15) {
      printk("\x1b[31m it still get err_code %d in time mode, after issue preproc cmd to wake up uCode\x1b[0m",
             static_cast<int>(err));
      return 0;
    }
    iav_wait_event_c(1, 1000);  // one DSP event (the system wait 0xb0001024)
    dly_tsk(1);
  }
  if (!idle && iav_get_enc_state() == TIMER_MODE) {
    printk("rec_apply_vin: the encoder stays in timer mode");
    return -1;
  }
  return 0;
}

// ---- DSP clock -----------------------------------------------------------------------

namespace {

// The row comes from rec_module.clock_row, and the column is the clock word that
// rec_select_dsp_clock returns. A 0 marks a column without a clock.
constexpr uint32_t kClock[8][7] = {
    {39000000, 93600000, 93600000, 117000000, 144000000, 93600000, 144000000},
    {144000000, 144000000, 144000000, 117000000, 144000000, 144000000, 144000000},
    {39000000, 93600000, 93600000, 117000000, 144000000, 93600000, 144000000},
    {66850000, 93600000, 144000000, 117000000, 144000000, 144000000, 144000000},
    {39000000, 93600000, 144000000, 117000000, 144000000, 144000000, 144000000},
    {48000000, 48000000, 48000000, 48000000, 48000000, 48000000, 48000000},
    {38000000, 76000000, 144000000, 144000000, 144000000, 144000000, 0},
    {39000000, 93600000, 144000000, 117000000, 144000000, 93600000, 144000000},
};

}  // namespace

uint32_t rec_dsp_clock_hz(uint32_t row, uint32_t index) { return row < 8 && index < 7 ? kClock[row][index] : 0; }

// Takes the largest of three loads, adds 15 percent and returns the index of the lowest clock in
// the row that covers it. With small sensor loads, a full-height 1920x1080 preview at rate code 0
// counts 59 whole frames: 59 * 1920 * 1080 = 122342400, with the margin 140693760. Row 2 first
// covers that with 144000000, at index 4.
uint32_t rec_select_dsp_clock(uint32_t row, const rec_av_ctx_t* c, const rec_clock_timing_t* t) {
  const rec_stream_cfg_t* s = c->stream[0];
  const rec_preview_cfg_t* pv = c->preview;
  const uint32_t W = t->W & 0xffff, C = t->C & 0xffff;
  const uint64_t r0 = static_cast<uint32_t>(C * W * t->B) >> 1;
  uint32_t code = s->rate_code;
  // Scan 2 doubles plain rates, so 30 counts as 60; codes up to 5 are left alone.
  if (s->scan == 2 && code > 5) code *= 2;
  const double f = clock_rate_of(code);
  const uint32_t w1 = W > 1920 ? 1920 : W;
  const uint64_t r1 = static_cast<uint64_t>(static_cast<double>(w1) * t->B * f);
  uint32_t wmax = pv->enc_w;
  if (pv->preview[0].w > wmax) wmax = pv->preview[0].w;
  if (pv->preview[1].w > wmax) wmax = pv->preview[1].w;
  if (wmax > 1920) wmax = 1920;
  // Each preview has its own sign for half height: the low flag bits for the first, field for the
  // second.
  const uint32_t h0 = (pv->flags & 0x0f) == 1 ? pv->preview[0].h / 2u : pv->preview[0].h;
  const uint32_t h1 = pv->preview[1].field ? pv->preview[1].h / 2u : pv->preview[1].h;
  const uint32_t hmax = h0 > h1 ? h0 : h1;
  const double g0 = clock_rate_of(pv->preview[0].rate_code), g1 = clock_rate_of(pv->preview[1].rate_code);
  const uint64_t r2 = static_cast<uint64_t>(g0 > g1 ? g0 : g1) * wmax * hmax;
  uint64_t r = r0 > r1 ? r0 : r1;
  if (r2 > r) r = r2;
  r = r * 115 / 100;
  // Returned when no clock in the row covers the load or the row is out of range.
  uint32_t best = 6;
  uint64_t best_diff = UINT64_MAX;
  for (uint32_t i = 0; i < 7 && row < 8; ++i) {
    const uint64_t e = kClock[row][i];
    if (e == 0 || e < r) continue;
    // The strict comparison keeps the first of equal clocks.
    if (e - r < best_diff) {
      best_diff = e - r;
      best = i;
    }
  }
  // A very short blanking time overrides the search with index 3. If no clock was found, best_diff
  // is still at its maximum and index 6 stands.
  if (t->vb_ns < 1000 && best_diff < 94000000) best = 3;
  return best;
}

// ---- restart of the video input in timer mode ------------------------------------

namespace {

// Waits at most ms for the encoder state to be (or, with leave, to stop
// being) the timer mode. true when it came.
bool wait_timer_state(bool leave, int ms) {
  // The state is checked before each delay, so a state already reached costs no time.
  for (int t = 0; t <= ms; ++t) {
    const bool in = iav_get_enc_state() == TIMER_MODE;
    if (in != leave) return true;
    dly_tsk(1);
  }
  return false;
}

}  // namespace

int rec_restart_vin(rec_av_ctx_t* c) {
  // Runs once per encoder record: restarted is set only at the very end, so a failed attempt can
  // be repeated.
  if (!rec_module.restart_vin || c->enc == nullptr || c->enc->restarted) return 0;
  // A mode change still under way has to end first, or the timer-mode command would land in the
  // middle of it.
  for (int t = 0; iav_mode_change_in_progress(); ++t) {
    if (t >= kRestartWaitMs) {
      printk("rec_restart_vin: the DSP stays busy");
      return -1;
    }
    dly_tsk(1);
  }
  IAV_TIMER_MODE tm{3, 1, 0, {0, 0}, 0, 0};
  set_video_timer_mode(&tm);
  if (!wait_timer_state(false, kRestartWaitMs)) {
    printk("rec_restart_vin: the encoder did not reach timer mode");
    return -1;
  }
  // The display type comes from the last rec_apply_vin, and the clock announced next is the one
  // already chosen; nothing is worked out anew here.
  mw_stmgr_cmd(0xb800100a, c->blk.last_disp_type, 0);
  rec_clock_notice();
  rec_venc_rotation_chk(c);
  const rec_preview_cfg_t* pv = c->preview;
  QMV_sensor_img_cmd(0xb60010e5, pv->cap_w, pv->cap_h);
  if (rec_module.vin_source != 1) QMV_sensor_img_cmd(0xb60010ea, 0, 0);
  // Programming the input should bring the encoder out of timer mode; a timeout gives -1 and
  // leaves restarted clear.
  if (!wait_timer_state(true, kRestartWaitMs)) {
    printk("rec_restart_vin: the encoder stays in timer mode");
    return -1;
  }
  c->enc->restarted = 1;
  return 0;
}
