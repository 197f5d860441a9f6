// The capture set-up sequences (see iav_capture_seq.h).
#include "src/iav/iav_capture_seq.h"

#include <string.h>

#include "src/base/byteorder.h"
#include "src/devices/sensor.h"
#include "src/drivers/hal_call.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_enc_api.h"
#include "src/img/filter/img_dsp.h"
#include "src/img/filter/img_dsp_vin.h"
#include "src/img/filter/img_iso.h"

namespace {

const iav_img_capture_slots* g_slots;

// The capture window a still-from-memory run changed, to be restored by
// the next preview set-up, and the one saved after each preview.
struct SeqState {
  uint8_t window_pending;
  uint16_t saved[4];  // start_h, start_v, end_h, end_v
  uint8_t saved_valid;
} g_seq;

constexpr uint32_t kUnity = 0x10000u;

int warp_switch(uint32_t mode, uint32_t value) {
  return g_slots && g_slots->warp_switch ? g_slots->warp_switch(mode, value) : -1;
}
int warp_compute(uint32_t mode, uint32_t a, uint32_t b) {
  return g_slots && g_slots->warp_compute ? g_slots->warp_compute(mode, a, b) : -1;
}
int warp_compute_zoom(uint32_t mode, uint32_t x, uint32_t y) {
  return g_slots && g_slots->warp_compute_zoom ? g_slots->warp_compute_zoom(mode, x, y) : -1;
}
int warp_set_out_size(uint32_t w, uint32_t h) {
  return g_slots && g_slots->warp_set_out_size ? g_slots->warp_set_out_size(w, h) : -1;
}
uint32_t warp_state(uint32_t mode) {
  uint32_t s = 0;
  if (g_slots && g_slots->warp_get_state) g_slots->warp_get_state(mode, &s);
  return s;
}
void warp_zoom(uint32_t mode, uint32_t* x, uint32_t* y) {
  *x = *y = kUnity;
  if (g_slots && g_slots->warp_get_zoom) g_slots->warp_get_zoom(mode, x, y);
}
int fpn_send(uint32_t mode) { return g_slots && g_slots->fpn_send ? g_slots->fpn_send(mode) : -1; }
int vignette_send(uint32_t mode) { return g_slots && g_slots->vignette_send ? g_slots->vignette_send(mode) : -1; }

// The still processing record's address by the still processing mode: the
// high-ISO record (mode 1, cleaned), the low-ISO one (mode 2), else none.
void still_table(uint8_t flags, uint32_t* word) {
  const uint8_t mode = flags & IAV_STILL_PROC_MASK;
  if (mode == 1) {
    if (g_slots && g_slots->warp_table_clean) g_slots->warp_table_clean(*word);
  } else if (mode == 2) {
    img_low_iso_get_config(word);
  } else {
    *word = 0;
  }
}

}  // namespace

void iav_set_img_capture_slots(const iav_img_capture_slots* slots) { g_slots = slots; }

void iav_capture_seq_reset(void) {
  g_slots = nullptr;
  memset(&g_seq, 0, sizeof g_seq);
}

int iav_preview_setup(dsp_video_preprocessing_rec* obj, const dsp_h264_encode_setup_rec* encode,
                      const dsp_video_encode_rotate_rec* rotate) {
  // 1-2: the sensor's frame timing; a capture window changed by a still
  // from memory is put back.
  sensor_frame_timing timing{};
  const int have_timing = sensor_get_frame_timing(&timing) == 0;
  if (g_seq.window_pending && g_seq.saved_valid)
    img_vin_set_capture_window(g_seq.saved[0], g_seq.saved[1], g_seq.saved[2], g_seq.saved[3]);
  // 3: the system information.
  IAV_SYS_INFO info = *iav_sys_info();
  const uint32_t audio = get_audio_freq_hz();
  if (dsp_default_cmd_mode == 1)
    info.audio_clk_freq = audio;
  else if (info.audio_clk_freq == audio)
    info.audio_clk_freq = 0;
  info.idsp_freq = get_idsp_freq_hz();
  if (have_timing) {
    info.sensor_HB_pixel = static_cast<uint16_t>(timing.line_length - timing.info.cap_w);
    info.sensor_VB_pixel = static_cast<uint16_t>(timing.frame_length - timing.info.cap_h);
  }
  // 4: the copy of the encode set-up for the second dummy set-up.
  dsp_h264_encode_setup_rec copy{};
  if (encode) {
    copy = *encode;
    copy.M = 1;
    copy.N = 8;
  }
  // 5: system information, capture window (refused outside the modes that
  // take it; ignored).
  iav_system_info_setup(&info);
  (void)img_vin_send_capture_window();
  // 6: the preprocessing with the pending parameters.
  const IAV_IMG_PENDING* p = iav_img_pending();
  if (obj) {
    obj->support_cfa_out_win_2129 = 1;
    obj->eis_update_addr = p->vpp_a_pending ? p->vpp_a : 0;
    obj->pipeline_id = p->vpp_b_pending ? (p->vpp_b & 7u) : 0;
    obj->cmdReadDly = p->vpp_c_pending ? p->vpp_c : 0;
  }
  // 7.
  if (obj) set_video_preproc(obj);
  if (encode) {
    iav_dummy_h264_encode_setup(encode);
    iav_dummy_h264_encode_setup(&copy);
  }
  if (rotate) set_vid_enc_rotate(rotate);
  // 8: warp, FPN and vignette of the preview.
  if (obj && obj->input_format == 0) {
    warp_switch(0, 1);
    fpn_send(0);
    vignette_send(0);
  }
  // 9: a pending slow shutter.
  if (p->slow_shutter_pending) {
    const uint8_t v = p->slow_shutter;
    img_dsp_set_slow_shutter_upsampling(&v);
    iav_pend_clear_slow_shutter();
  }
  // 10: the window saved, the audio clock kept.
  g_seq.window_pending = 0;
  img_vin_get_capture_window(&g_seq.saved[0], &g_seq.saved[1], &g_seq.saved[2], &g_seq.saved[3]);
  g_seq.saved_valid = 1;
  info.audio_clk_freq = audio;
  iav_sys_info_keep_audio_clock(audio);
  return 0;
}

int iav_still_capture_run(iav_still_obj* obj, uint32_t keep, uint32_t, uint32_t skip_warp_size,
                          const dsp_video_encode_rotate_rec* rotate) {
  if (obj == nullptr) return -1;
  const uint8_t warp_mode = obj->flags & IAV_STILL_PROC_MASK;
  // No switch lock here: it would hold the capture back until the next DSP
  // period, and the exposure follows the full press. The commands go out
  // in this order all the same, the still pipe's FPN and vignette before
  // the DSP processes the capture.
  if (rotate) set_vid_enc_rotate(rotate);
  (void)img_vin_send_capture_window();
  obj->cap.raw_cap_hw_rsc_ptr = iav_raw_cap_info_addr() & 0x3fffffffu;
  still_table(obj->flags, &obj->cap.still_process_data_dram_addr);
  if (skip_warp_size == 0) warp_set_out_size(obj->warp_w, obj->warp_h);
  const uint32_t state = warp_state(1);
  if (warp_mode != 0) warp_compute(1, 1, 1);
  uint32_t zx, zy;
  warp_zoom(1, &zx, &zy);
  obj->cap.zoom_factor_x = zx;
  obj->cap.zoom_factor_y = zy;
  if (state == 1 || zx != kUnity) obj->flags |= IAV_STILL_ZOOMED;
  const int result = iav_still_capture(&obj->cap, keep);
  fpn_send(1);
  vignette_send(1);
  if (obj->processing == 3) img_dsp_enable_aaa_sc(1);
  if (warp_mode == 0) warp_switch(1, 0);
  obj->flags = 0;
  return result;
}

int iav_still_from_memory_run(uint16_t start_h, uint16_t start_v, uint16_t end_h, uint16_t end_v,
                              const dsp_jpeg_encode_setup_rec* jpeg, iav_mem_still_obj* obj) {
  if (obj == nullptr) return -1;
  img_vin_set_capture_window(start_h, start_v, end_h, end_v);
  g_seq.window_pending = 1;
  iav_cmd_switch_lock();
  (void)img_vin_send_capture_window();
  if (jpeg) iav_jpeg_encode_setup(jpeg, 0);
  still_table(obj->flags, &obj->mem.still_process_data_dram_addr);
  const IAV_IMG_PENDING* p = iav_img_pending();
  dsp_still_processing_from_memory_rec& m = obj->mem;
  if (p->zoom_pending) {
    m.zoom_factor_x = load_le32(p->zoom + 28);
    m.zoom_factor_y = load_le32(p->zoom + 32);
    if (m.zoom_factor_x != kUnity) obj->flags |= IAV_STILL_ZOOMED;
  } else {
    m.zoom_factor_x = m.input_w ? (uint32_t{m.main_w} << 16) / m.input_w : kUnity;
    m.zoom_factor_y = m.input_h ? (uint32_t{m.main_h} << 16) / m.input_h : kUnity;
    if (m.main_w != m.input_w) obj->flags |= IAV_STILL_ZOOMED;
  }
  iav_still_processing_from_memory(&m);
  if (obj->keep_window == 0) {
    warp_set_out_size(m.main_w, m.main_h);
    warp_compute_zoom(1, kUnity, kUnity);
    const uint32_t window[6] = {0, 0, m.input_w, m.input_h, 1, 1};
    if (g_slots && g_slots->set_window_record) g_slots->set_window_record(window);
  }
  fpn_send(1);
  vignette_send(1);
  if (p->zoom_pending) {
    iav_pend_clear_zoom();
    if (g_slots && g_slots->warp_apply_record) g_slots->warp_apply_record(1, p->zoom);
  } else {
    warp_compute(1, 1, 1);
    warp_switch(1, 0);
  }
  iav_cmd_switch_unlock();
  obj->flags = 0;
  return 0;
}
