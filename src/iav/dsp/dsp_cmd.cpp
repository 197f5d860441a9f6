// Builder steps shared by every DSP command (see dsp_cmd.h), and the
// builders whose block is their record and nothing else.
#include "src/iav/dsp/dsp_cmd.h"

#include <string.h>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/dsp/ucld.h"
#include "src/base/mem_map.h"

uint8_t vin_mipi_flag;
uint8_t vignette_bank;
uint32_t vdsp_int_factor_saved;

namespace {

// Tabs after a field name so that the values line up.
const char* tabs_for(unsigned len) {
  static const char kTabs[] = "\t\t\t\t";
  const unsigned col = 9 + len;  // "DSP_LOG: " and the name
  unsigned n = col >= 40 ? 1 : (40 - col + 7) / 8;
  if (n > 4) n = 4;
  return kTabs + (4 - n);
}

// Dump labels that differ from the record member's name: the debug3
// filter labels repeat, and two labels are spelt with a space.
struct dump_label {
  uint16_t code;
  const char* member;
  const char* label;
};
constexpr dump_label kLabels[] = {
    {DSP_CMD_AAA_STATISTICS_DEBUG3, "af_horizontal_filter2_stage1_enb_2", "af_horizontal_filter2_stage1_enb"},
    {DSP_CMD_AAA_STATISTICS_DEBUG3, "af_horizontal_filter2_stage2_enb_2", "af_horizontal_filter2_stage2_enb"},
    {DSP_CMD_AAA_STATISTICS_DEBUG3, "af_horizontal_filter2_stage3_enb_2", "af_horizontal_filter2_stage3_enb"},
    {DSP_CMD_SET_SENSOR_REPEAT_FRAME, "repeat_frame", "repeat frame"},
    {DSP_CMD_SET_SENSOR_REPEAT_FRAME, "repeat_mode_sel", "repeat mode_sel"},
};

const char* label_of(uint16_t code, const dsp_field& f) {
  for (const dump_label& l : kLabels)
    if (l.code == code && strcmp(l.member, f.name) == 0) return l.label;
  return f.name;
}

void dump_value(uint16_t code, const dsp_field& f, unsigned idx, uint32_t v) {
  char name[64];
  const char* label = label_of(code, f);
  const unsigned len = static_cast<unsigned>(strlen(label));
  if (f.count > 1) {
    // The element index in brackets after the name.
    unsigned n = 0;
    for (; n < len && n < sizeof name - 8; ++n) name[n] = label[n];
    name[n++] = '[';
    if (idx >= 10) name[n++] = static_cast<char>('0' + idx / 10);
    name[n++] = static_cast<char>('0' + idx % 10);
    name[n++] = ']';
    name[n] = 0;
  } else {
    strncpy(name, label, sizeof name - 1);
    name[sizeof name - 1] = 0;
  }
  const char* t = tabs_for(static_cast<unsigned>(strlen(name)));
  const bool sgn = dspf_signed(f.type);
  switch (f.dump) {
    case DSPF_D_HEX: printk("DSP_LOG: %s%s= 0x%x", name, t, unsigned(v)); break;
    case DSPF_D_DEC:
      if (sgn)
        printk("DSP_LOG: %s%s= %d", name, t, int(static_cast<int32_t>(v)));
      else
        printk("DSP_LOG: %s%s= %u", name, t, unsigned(v));
      break;
    case DSPF_D_HEXDEC: printk("DSP_LOG: %s%s= 0x%x, %d", name, t, unsigned(v), int(static_cast<int32_t>(v))); break;
    default: break;
  }
}

}  // namespace

const dsp_cmd_desc& dsp_cmd_desc_of(uint16_t code) {
  const dsp_cmd_desc* d = dsp_cmd_find(code);
  return d ? *d : dsp_cmd_generic_desc;
}

void dsp_cmd_dump(const dsp_cmd_desc& d, const DSP_CMD* blk) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  if (d.queue == DSPQ_SWITCH)
    printk(d.title, dsp_default_cmd_mode ? "[default_cmd]:" : "");
  else
    printk(d.title);
#pragma GCC diagnostic pop
  printk("DSP_LOG: cmd_code\t\t\t= 0x%x", unsigned(dsp_cmd_word(blk, 0)));
  for (size_t i = 0; i < d.nfields; ++i)
    for (unsigned k = 0; k < d.fields[i].count; ++k) dump_value(d.code, d.fields[i], k, dspf_get(blk, d.fields[i], k));
}

int dsp_cmd_send(const dsp_cmd_desc& d, const DSP_CMD* blk) {
  int r;
  if (d.queue == DSPQ_MODE)
    r = command_direct_write(0, blk, 1);
  else if (d.queue == DSPQ_SWITCH && dsp_default_cmd_mode)
    r = default_cmd(blk);
  else
    r = command_direct_write(0, blk, 0);
  if (r < 0) return r;
  const bool on = d.log == DSPL_CMD ? iav_dsp_log_on() : d.log == DSPL_IMG ? iav_idsp_log_on() : false;
  if (on) dsp_cmd_dump(d, blk);
  return r;
}

uint32_t dsp_param_buf_fill(unsigned index, const void* src) {
  uint8_t* buf = iav_param_buf(index);
  if (!buf) return 0;
  const uint32_t size = iav_param_buf_size(index);
  if (src) memcpy(buf, src, size);
  clean_d_cache(dram_bus(buf), size);
  return dram_bus(buf);
}

uint32_t dsp_get_vdsp_int_factor(void) { return vdsp_int_factor_saved; }

int dsp_set_cmd_proc_delay(uint32_t) { return -1; }

int dsp_set_debug_level(uint8_t module, uint8_t level) { return dsp_debug_level_setup(module, level, 0); }

// Builders whose block is the record packed field by field.
#define DSP_SIMPLE(code, builder)                  \
  int builder(const builder##_rec* rec) {          \
    const dsp_cmd_desc& d = dsp_cmd_desc_of(code); \
    DSP_CMD blk;                                   \
    dsp_cmd_pack(d, rec, &blk);                    \
    return dsp_cmd_send(d, &blk);                  \
  }
DSP_SIMPLE(DSP_CMD_SYSTEM_INFO_SETUP, dsp_system_info_setup)
DSP_SIMPLE(DSP_CMD_SYSTEM_PARAMETER_SETUP, dsp_system_parameter_setup)
DSP_SIMPLE(DSP_CMD_SENSOR_INPUT_SETUP, dsp_sensor_input_setup)
DSP_SIMPLE(DSP_CMD_RGB_GAIN_ADJUST, dsp_rgb_gain_adjust)
DSP_SIMPLE(DSP_CMD_RGB_TO_RGB_SETUP, dsp_rgb_to_rgb_setup)
DSP_SIMPLE(DSP_CMD_RGB_TO_YUV_SETUP, dsp_rgb_to_yuv_setup)
DSP_SIMPLE(DSP_CMD_BAD_PIXEL_CORRECT_SETUP, dsp_bad_pixel_correct_setup)
DSP_SIMPLE(DSP_CMD_VIDEO_FIN_FOUT_SETUP, dsp_video_fin_fout_setup)
DSP_SIMPLE(DSP_CMD_CFA_LEAKAGE_FILTER_SETUP, dsp_cfa_leakage_filter_setup)
DSP_SIMPLE(DSP_CMD_SET_SENSOR_REPEAT_FRAME, dsp_set_sensor_repeat_frame)
DSP_SIMPLE(DSP_CMD_MCTF_GMV_SETUP, dsp_mctf_gmv_setup)
DSP_SIMPLE(DSP_CMD_DIS_SETUP, dsp_dis_setup)
DSP_SIMPLE(DSP_CMD_PIXEL_SHUFFLE, dsp_pixel_shuffle)
DSP_SIMPLE(DSP_CMD_BLACK_LEVEL_CORRECT, dsp_black_level_correct)
DSP_SIMPLE(DSP_CMD_BLACK_LEVEL_DETECTION_WINDOW, dsp_black_level_detection_window)
DSP_SIMPLE(DSP_CMD_FIXED_PATTERN_NOISE_CORRECT, dsp_fixed_pattern_noise_correct)
DSP_SIMPLE(DSP_CMD_CFA_NOISE_FILTER_SETUP, dsp_cfa_noise_filter_setup)
DSP_SIMPLE(DSP_CMD_DIGITAL_GAIN_SAT_LEVEL, dsp_digital_gain_sat_level)
DSP_SIMPLE(DSP_CMD_DEMOSAIC_FILTER, dsp_demosaic_filter)
DSP_SIMPLE(DSP_CMD_RGB_NOISE_FILTER, dsp_rgb_noise_filter)
DSP_SIMPLE(DSP_CMD_AAA_PSEUDO_Y, dsp_aaa_pseudo_y)
DSP_SIMPLE(DSP_CMD_AAA_HISTOGRAM, dsp_aaa_histogram)
DSP_SIMPLE(DSP_CMD_RAW_COMPRESSION, dsp_raw_compression)
DSP_SIMPLE(DSP_CMD_RAW_DECOMPRESSION, dsp_raw_decompression)
DSP_SIMPLE(DSP_CMD_ROLLING_SHUTTER_COMPENSATION, dsp_rolling_shutter_compensation)
DSP_SIMPLE(DSP_CMD_ZOOM_FACTOR, dsp_zoom_factor)
DSP_SIMPLE(DSP_CMD_AAA_STATISTICS_DEBUG3, dsp_aaa_statistics_debug3)
DSP_SIMPLE(DSP_CMD_VIDEO_PREVIEW, dsp_video_preview)
DSP_SIMPLE(DSP_CMD_ANTI_ALIASING_FILTER, dsp_anti_aliasing_filter)
DSP_SIMPLE(DSP_CMD_FPN_CALIBRATION, dsp_fpn_calibration)
DSP_SIMPLE(DSP_CMD_BLACK_LEVEL_GLOBAL_OFFSET, dsp_black_level_global_offset)
DSP_SIMPLE(DSP_CMD_RGB_DIRECTIONAL_NOISE_FILTER, dsp_rgb_directional_noise_filter)
DSP_SIMPLE(DSP_CMD_HDR_MIXER, dsp_hdr_mixer)
DSP_SIMPLE(DSP_CMD_LUMA_SHARPENING_LINEARIZATION, dsp_luma_sharpening_linearization)
DSP_SIMPLE(DSP_CMD_LUMA_SHARPENING_LOW_NOISE_LUMA, dsp_luma_sharpening_low_noise_luma)
DSP_SIMPLE(DSP_CMD_LUMA_SHARPENING_TONE_CONTROL, dsp_luma_sharpening_tone_control)
DSP_SIMPLE(DSP_CMD_SET_ALPHA_CHANNEL, dsp_set_alpha_channel)
DSP_SIMPLE(DSP_CMD_MODIFY_FRAME_BUFFER, dsp_modify_frame_buffer)
DSP_SIMPLE(DSP_CMD_SET_ACT_WIN_CENTER, dsp_set_act_win_center)
DSP_SIMPLE(DSP_CMD_SET_WARP_CONTROL, dsp_set_warp_control)
DSP_SIMPLE(DSP_CMD_LUMA_SHARPEN_EDGE_CTRL, dsp_luma_sharpen_edge_ctrl)
DSP_SIMPLE(DSP_CMD_LUMA_SHARPEN_BLEND_CTRL, dsp_luma_sharpen_blend_ctrl)
DSP_SIMPLE(DSP_CMD_LUMA_SHARPEN_LEVEL_CTRL, dsp_luma_sharpen_level_ctrl)
DSP_SIMPLE(DSP_CMD_LUMA_SHARPEN_MISC_CTRL, dsp_luma_sharpen_misc_ctrl)
DSP_SIMPLE(DSP_CMD_AAA_EARLY_WB_GAIN, dsp_aaa_early_wb_gain)
DSP_SIMPLE(DSP_CMD_FAST_AAA_CAPTURE, dsp_fast_aaa_capture)
DSP_SIMPLE(DSP_CMD_H264_ENCODE_FROM_MEMORY, dsp_h264_encode_from_memory)
DSP_SIMPLE(DSP_CMD_VIDEO_ENCODE_ROTATE, dsp_video_encode_rotate)
DSP_SIMPLE(DSP_CMD_MJPEG_CAPTURE, dsp_mjpeg_capture)
DSP_SIMPLE(DSP_CMD_OSD_INSERT, dsp_osd_insert)
DSP_SIMPLE(DSP_CMD_STILL_CAPTURE_IN_RECORDING, dsp_still_capture_in_recording)
DSP_SIMPLE(DSP_CMD_OSD_BLEND, dsp_osd_blend)
DSP_SIMPLE(DSP_CMD_INTERVAL_CAPTURE, dsp_interval_capture)
DSP_SIMPLE(DSP_CMD_H264_DECODE, dsp_h264_decode)
DSP_SIMPLE(DSP_CMD_JPEG_DECODE, dsp_jpeg_decode)
DSP_SIMPLE(DSP_CMD_RAW_PIC_DECODE, dsp_raw_pic_decode)
DSP_SIMPLE(DSP_CMD_RESCALE_POSTPROC, dsp_rescale_postproc)
DSP_SIMPLE(DSP_CMD_H264_DECODE_BITS_FIFO_UPDATE, dsp_h264_decode_bits_fifo_update)
DSP_SIMPLE(DSP_CMD_H264_PLAYBACK_SPEED, dsp_h264_playback_speed)
DSP_SIMPLE(DSP_CMD_MULTI_SCENE_DECODE, dsp_multi_scene_decode)
DSP_SIMPLE(DSP_CMD_MULTI_SCENE_SETUP, dsp_multi_scene_setup)
DSP_SIMPLE(DSP_CMD_MULTI_SCENE_DECODE_ADV, dsp_multi_scene_decode_adv)
DSP_SIMPLE(DSP_CMD_JPEG_DECODE_THUMBNAIL_WARP, dsp_jpeg_decode_thumbnail_warp)
DSP_SIMPLE(DSP_CMD_MULTI_SCENE_DECODE_ADV2, dsp_multi_scene_decode_adv2)
DSP_SIMPLE(DSP_CMD_RESCALE_DRAM_TO_DRAM, dsp_rescale_dram_to_dram)
DSP_SIMPLE(DSP_CMD_VOUT_MIXER_SETUP, dsp_vout_mixer_setup)
DSP_SIMPLE(DSP_CMD_VOUT_OSD_SETUP, dsp_vout_osd_setup)
DSP_SIMPLE(DSP_CMD_VOUT_OSD_BUF_SETUP, dsp_vout_osd_buf_setup)
DSP_SIMPLE(DSP_CMD_VOUT_OSD_CLUT_SETUP, dsp_vout_osd_clut_setup)
DSP_SIMPLE(DSP_CMD_VOUT_DISPLAY_SETUP, dsp_vout_display_setup)
DSP_SIMPLE(DSP_CMD_VOUT_DVE_SETUP, dsp_vout_dve_setup)
DSP_SIMPLE(DSP_CMD_VOUT_RESET, dsp_vout_reset)
DSP_SIMPLE(DSP_CMD_VOUT_DISPLAY_CSC_SETUP, dsp_vout_display_csc_setup)
DSP_SIMPLE(DSP_CMD_VOUT_DIGITAL_OUTPUT_MODE, dsp_vout_digital_output_mode)
DSP_SIMPLE(DSP_CMD_LUMA_SHARPNESS_SETUP, dsp_luma_sharpness_setup)
DSP_SIMPLE(DSP_CMD_SPECIAL, dsp_special)
DSP_SIMPLE(DSP_CMD_BAD_PIXEL_MASK_CROPPING, dsp_bad_pixel_mask_cropping)
DSP_SIMPLE(DSP_CMD_DEBUG_1_DUMP, dsp_debug_1_dump)
DSP_SIMPLE(DSP_CMD_DEBUG_1_PARAM, dsp_debug_1_param)
DSP_SIMPLE(DSP_CMD_UPDATE_IDSP_CONFIG, dsp_update_idsp_config)
#undef DSP_SIMPLE
