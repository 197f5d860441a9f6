// The encode side of the IAV API: JPEG set-up, still capture and the JPEG
// stop (see iav_enc_api.h).
#include <string.h>

#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_capture.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"

namespace {

// The still-capture side's record.
struct IAV_STILL_CTX {
  uint8_t chip_version[2];
  uint32_t jpeg_obj;
  uint32_t raw_obj;
  uint8_t kind;
};
IAV_STILL_CTX g_still;

bool enc_modes() {
  const uint8_t m = iav_get_dsp_mode();
  return m == ENCODE_MODE || m == 5 || m == 8;
}

}  // namespace

void iav_enc_still_reset(void) { memset(&g_still, 0, sizeof g_still); }

uint32_t iav_get_jpeg_obj(void) { return g_still.jpeg_obj; }

int iav_jpeg_encode_setup(const dsp_jpeg_encode_setup_rec* rec, uint32_t flag) {
  if (!rec) return -1;
  const uint32_t bits = get_bitsbuffer_length(rec->obj_id), desc = get_descbuffer_length(rec->obj_id);
  if (bits == uint32_t(-1) || bits % 0x4000u || bits > 0x4d00000u || desc % 1024u) return -1;
  if (!enc_modes() && dsp_default_cmd_mode != 1) return -1;
  g_still.jpeg_obj = rec->obj_id;
  sys_get_chip_version(g_still.chip_version);
  iavobj_set_purpose(3, rec->obj_id);
  if (rec->is_mjpeg) iavobj_set_purpose(1, rec->obj_id);
  const int result = dsp_jpeg_encode_setup(rec, flag);
  iav_set_enc_screen_thumb(rec->screen_thumbnail_w, rec->screen_thumbnail_h);
  return result;
}

int iav_jpeg_encode_setup_default(const dsp_jpeg_encode_setup_rec* rec) {
  return rec ? dsp_jpeg_encode_setup(rec, 1) : -1;
}

int iav_still_capture(const dsp_still_capture_rec* rec, uint32_t keep) {
  if (!rec || !enc_modes()) return -1;
  // From the preview (idle), a pause, or timer mode (the photo recorder's
  // snapshot puts the DSP there before it exposes).
  const uint16_t st = iav_get_enc_state();
  if (st != ENC_IDLE_STATE && st != ENC_PAUSE_STATE && st != TIMER_MODE) return -1;
  if (rec->obj_id && keep == 0) iavobj_flush(rec->obj_id);
  g_still.kind = rec->output_select;
  // The still's frame buffers take the picture buffer as well.
  uint32_t fb = 0, fb_size = 0, pj = 0, pj_size = 0;
  iav_get_frame_buf(&fb, &fb_size);
  dsp_get_pjpeg_buf(&pj, &pj_size);
  const dsp_modify_frame_buffer_rec m = {fb, fb_size + pj_size};
  dsp_modify_frame_buffer(&m);
  // The DSP publishes each raw readout in the raw-capture monitor's record.
  dsp_still_capture_rec cap = *rec;
  if (cap.raw_cap_hw_rsc_ptr == 0) cap.raw_cap_hw_rsc_ptr = iav_raw_cap_info_addr();
  const int result = dsp_still_capture(&cap, keep);
  const uint32_t sizes[6] = {rec->vidcap_w, rec->vidcap_h, rec->main_w, rec->main_h, rec->encode_w, rec->encode_h};
  const uint16_t previews[4] = {rec->preview_w, rec->preview_h, rec->preview_w_B, rec->preview_h_B};
  iav_set_enc_sizes(sizes, previews);
  return result;
}

int iav_jpeg_stop(void) { return enc_modes() ? dsp_jpeg_stop() : -1; }

int iav_mjpeg_capture(const dsp_mjpeg_capture_rec* rec) {
  if (!rec || !enc_modes()) return -1;
  // From the preview (idle), a pause, or timer mode: the recorders load
  // the source in timer mode and encode it from there.
  const uint16_t st = iav_get_enc_state();
  if (st != ENC_IDLE_STATE && st != ENC_PAUSE_STATE && st != TIMER_MODE) return -1;
  if (g_still.jpeg_obj) iavobj_flush(g_still.jpeg_obj);
  return dsp_mjpeg_capture(rec);
}

int iav_mjpeg_with_h264_capture(const uint32_t* enable) {
  if (!enable || !enc_modes() || iav_get_enc_state() != ENC_BUSY_STATE) return -1;
  return dsp_mjpeg_with_h264_capture(enable);
}

int iav_still_capture_in_recording(const dsp_still_capture_in_recording_rec* rec) {
  if (!rec || !enc_modes() || iav_get_enc_state() != ENC_BUSY_STATE) return -1;
  return dsp_still_capture_in_recording(rec);
}

int iav_still_processing_from_memory(const dsp_still_processing_from_memory_rec* rec) {
  if (!rec || !enc_modes()) return -1;
  // From the preview (idle), a pause, or timer mode: the recorders load
  // the source in timer mode and encode it from there.
  const uint16_t st = iav_get_enc_state();
  if (st != ENC_IDLE_STATE && st != ENC_PAUSE_STATE && st != TIMER_MODE) return -1;
  if (g_still.jpeg_obj) iavobj_flush(g_still.jpeg_obj);
  g_still.kind = rec->output_select;
  return dsp_still_processing_from_memory(rec);
}

int iav_still_capture_adv(void) { return enc_modes() ? dsp_still_capture_adv() : -1; }

int iav_set_raw_obj(uint32_t id) {
  if (!enc_modes() || get_bitsbuffer_length(id) == uint32_t(-1)) return -1;
  g_still.raw_obj = id;
  iavobj_set_purpose(11, id);
  return 0;
}

uint32_t iav_get_raw_obj(void) { return g_still.raw_obj; }

int iav_raw_capture_setup(uint32_t jpeg_obj) { return iav_set_raw_obj(jpeg_obj); }

int iav_obj_mem_out_type(int16_t queue, uint32_t obj, uint32_t type) {
  if (type < 1 || type > 3) return -1;
  return iavobj_set_frame_thresh(queue, obj, type);
}
uint8_t iav_get_still_kind(void) { return g_still.kind; }
