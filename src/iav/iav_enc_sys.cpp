// The system set-up calls of the encode-side IAV API (see iav_enc_api.h):
// each checks the DSP mode it makes sense in and issues its command.
#include "src/base/printk.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/dsp/dsp_ctl.h"
#include "src/iav/iav_enc_api.h"
#include "src/iav/iav_task.h"

namespace {

// Modes 5 and 8 count as encode modes beside ENCODE_MODE. The mode is read once, so the three
// comparisons see the same value even when the VDSP interrupt changes the mode meanwhile.
bool enc_modes() {
  const uint8_t m = iav_get_dsp_mode();
  return m == ENCODE_MODE || m == 5 || m == 8;
}
// dsp_default_cmd_mode alone tells collection, so with it at 1 the callers pass in whatever mode
// the DSP is.
bool enc_modes_or_collection() { return enc_modes() || dsp_default_cmd_mode == 1; }
// An encode mode with the encoder in TIMER_MODE, or collection.
bool timer_or_collection() { return (enc_modes() && iav_get_enc_op_mode() == TIMER_MODE) || dsp_default_cmd_mode == 1; }

}  // namespace

int set_cmd_proc_delay(uint32_t delay) {
  if (!enc_modes_or_collection()) {
    printk("ERR: set_cmd_proc_delay API : DSP is not in ENC_MODE");
    return -1;
  }
  return dsp_set_cmd_proc_delay(delay);
}

int system_param_setup(const dsp_system_parameter_setup_rec* rec) {
  const uint8_t m = iav_get_dsp_mode();
  // In ENCODE_MODE, 5 and 8 the encoder must also be in TIMER_MODE; 1, 6, 7 and 9 pass without a
  // look at the encoder. Mode 5 with the encoder in VIDEO_MODE, for example, is refused unless
  // collection is on. A null record gives the same message and -1.
  if (!rec || !(timer_or_collection() || m == 1 || m == 6 || m == 7 || m == 9)) {
    printk("ERR: system_param_setup API : DSP is not correct mode");
    return -1;
  }
  return dsp_system_parameter_setup(rec);
}

int set_vid_enc_rotate(const dsp_video_encode_rotate_rec* rec) {
  if (!rec || !timer_or_collection()) {
    printk("ERR: set_vid_enc_rotate API : DSP is not correct mode");
    return -1;
  }
  return dsp_video_encode_rotate(rec);
}

int iav_chip_select(void) {
  uint8_t v[2];
  sys_get_chip_version(v);
  // The call fills two bytes, so v needs room for both; only the first goes into the command.
  return dsp_chip_select(v[0]);
}

// Chip version 1 only.
int iav_hd_echo_setup(const void*) { return -1; }
// Sends nothing and fails for any arguments, as the call above does.
int iav_set_rate_modify(uint32_t, uint32_t) { return -1; }

int iav_system_info_setup(const dsp_system_info_setup_rec* rec) { return rec ? dsp_system_info_setup(rec) : -1; }

int iav_set_sensor_repeat_frame(const dsp_set_sensor_repeat_frame_rec* rec) {
  // && binds tighter than ?:, so a null record gives -1 before the mode is looked at.
  return rec && enc_modes() ? dsp_set_sensor_repeat_frame(rec) : -1;
}

int iav_enable_second_stream(const dsp_enable_second_stream_rec* rec) {
  return rec && enc_modes_or_collection() ? dsp_enable_second_stream(rec) : -1;
}

int iav_video_preview(const dsp_video_preview_rec* rec) {
  return rec && enc_modes_or_collection() ? dsp_video_preview(rec) : -1;
}

int iav_jpeg_decode_thumbnail_warp(const dsp_jpeg_decode_thumbnail_warp_rec* rec) {
  return rec ? dsp_jpeg_decode_thumbnail_warp(rec) : -1;
}

// The two OSD calls check the record only and are issued in any DSP mode.
int iav_osd_insert(const dsp_osd_insert_rec* rec) { return rec ? dsp_osd_insert(rec) : -1; }
int iav_osd_blend(const dsp_osd_blend_rec* rec) { return rec ? dsp_osd_blend(rec) : -1; }

int iav_blend_area_setup(const IAV_BLEND_AREA* area) {
  if (area == nullptr) return -1;
  // Zeroed first, so a field not assigned below reaches the DSP as 0 and not as stack contents.
  dsp_osd_blend_rec r{};
  r.chan_id = 0;
  r.stream_id = area->stream;
  r.still_osd = area->still;
  const IAV_BLEND_LAYER& a = area->layer[0];
  r.enable = a.enable;
  r.osd_addr_y = a.y_addr;
  r.osd_addr_uv = a.uv_addr;
  r.alpha_addr_y = a.alpha_addr;
  r.alpha_addr_uv = 0;  // the chroma's alpha follows the luma's
  r.osd_width = a.width;
  // Layer 0's pitch travels in two reserved bytes, low byte first: 720 (0x2d0) becomes 0xd0, 0x02.
  // Bits above the sixteenth are dropped.
  r.rsv_26[0] = static_cast<uint8_t>(a.pitch);
  r.rsv_26[1] = static_cast<uint8_t>(a.pitch >> 8);
  r.osd_height = a.height;
  r.osd_start_x = a.x;
  r.osd_start_y = a.y;
  // Layers 1 and 2 have pitch fields of their own. A layer's fields are copied even when its
  // enable is 0.
  const IAV_BLEND_LAYER& b = area->layer[1];
  r.blend_area2_enable = b.enable;
  r.blend_area2_width = b.width;
  r.blend_area2_pitch = b.pitch;
  r.blend_area2_height = b.height;
  r.blend_area2_start_x = b.x;
  r.blend_area2_start_y = b.y;
  r.blend_area2_y_addr = b.y_addr;
  r.blend_area2_uv_addr = b.uv_addr;
  r.blend_area2_alpha_addr = b.alpha_addr;
  const IAV_BLEND_LAYER& c = area->layer[2];
  r.blend_area3_enable = c.enable;
  r.blend_area3_width = c.width;
  r.blend_area3_pitch = c.pitch;
  r.blend_area3_height = c.height;
  r.blend_area3_start_x = c.x;
  r.blend_area3_start_y = c.y;
  r.blend_area3_y_addr = c.y_addr;
  r.blend_area3_uv_addr = c.uv_addr;
  r.blend_area3_alpha_addr = c.alpha_addr;
  return dsp_osd_blend(&r);
}
