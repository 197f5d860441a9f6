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
    {0x2118, "af_horizontal_filter2_stage1_enb_2", "af_horizontal_filter2_stage1_enb"},
    {0x2118, "af_horizontal_filter2_stage2_enb_2", "af_horizontal_filter2_stage2_enb"},
    {0x2118, "af_horizontal_filter2_stage3_enb_2", "af_horizontal_filter2_stage3_enb"},
    {0x200f, "repeat_frame", "repeat frame"},
    {0x200f, "repeat_mode_sel", "repeat mode_sel"},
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
DSP_SIMPLE(0x100b, dsp_system_info_setup)
DSP_SIMPLE(0x100e, dsp_system_parameter_setup)
DSP_SIMPLE(0x2001, dsp_sensor_input_setup)
DSP_SIMPLE(0x2002, dsp_rgb_gain_adjust)
DSP_SIMPLE(0x2006, dsp_rgb_to_rgb_setup)
DSP_SIMPLE(0x2007, dsp_rgb_to_yuv_setup)
DSP_SIMPLE(0x200a, dsp_bad_pixel_correct_setup)
DSP_SIMPLE(0x200b, dsp_video_fin_fout_setup)
DSP_SIMPLE(0x200c, dsp_cfa_leakage_filter_setup)
DSP_SIMPLE(0x200f, dsp_set_sensor_repeat_frame)
DSP_SIMPLE(0x2010, dsp_mctf_gmv_setup)
DSP_SIMPLE(0x2011, dsp_dis_setup)
DSP_SIMPLE(0x2102, dsp_pixel_shuffle)
DSP_SIMPLE(0x2103, dsp_black_level_correct)
DSP_SIMPLE(0x2105, dsp_black_level_detection_window)
DSP_SIMPLE(0x2106, dsp_fixed_pattern_noise_correct)
DSP_SIMPLE(0x2107, dsp_cfa_noise_filter_setup)
DSP_SIMPLE(0x2108, dsp_digital_gain_sat_level)
DSP_SIMPLE(0x210a, dsp_demosaic_filter)
DSP_SIMPLE(0x210b, dsp_rgb_noise_filter)
DSP_SIMPLE(0x2112, dsp_aaa_pseudo_y)
DSP_SIMPLE(0x2113, dsp_aaa_histogram)
DSP_SIMPLE(0x2114, dsp_raw_compression)
DSP_SIMPLE(0x2115, dsp_raw_decompression)
DSP_SIMPLE(0x2116, dsp_rolling_shutter_compensation)
DSP_SIMPLE(0x2117, dsp_zoom_factor)
DSP_SIMPLE(0x2118, dsp_aaa_statistics_debug3)
DSP_SIMPLE(0x2119, dsp_video_preview)
DSP_SIMPLE(0x211b, dsp_anti_aliasing_filter)
DSP_SIMPLE(0x211c, dsp_fpn_calibration)
DSP_SIMPLE(0x211d, dsp_black_level_global_offset)
DSP_SIMPLE(0x211e, dsp_rgb_directional_noise_filter)
DSP_SIMPLE(0x211f, dsp_hdr_mixer)
DSP_SIMPLE(0x2120, dsp_luma_sharpening_linearization)
DSP_SIMPLE(0x2122, dsp_luma_sharpening_low_noise_luma)
DSP_SIMPLE(0x2123, dsp_luma_sharpening_tone_control)
DSP_SIMPLE(0x2126, dsp_set_alpha_channel)
DSP_SIMPLE(0x2127, dsp_modify_frame_buffer)
DSP_SIMPLE(0x2128, dsp_set_act_win_center)
DSP_SIMPLE(0x2129, dsp_set_warp_control)
DSP_SIMPLE(0x2130, dsp_luma_sharpen_edge_ctrl)
DSP_SIMPLE(0x2131, dsp_luma_sharpen_blend_ctrl)
DSP_SIMPLE(0x2132, dsp_luma_sharpen_level_ctrl)
DSP_SIMPLE(0x2133, dsp_luma_sharpen_misc_ctrl)
DSP_SIMPLE(0x2134, dsp_aaa_early_wb_gain)
DSP_SIMPLE(0x3002, dsp_fast_aaa_capture)
DSP_SIMPLE(0x3005, dsp_h264_encode_from_memory)
DSP_SIMPLE(0x3009, dsp_video_encode_rotate)
DSP_SIMPLE(0x4006, dsp_mjpeg_capture)
DSP_SIMPLE(0x4009, dsp_osd_insert)
DSP_SIMPLE(0x4012, dsp_still_capture_in_recording)
DSP_SIMPLE(0x4013, dsp_osd_blend)
DSP_SIMPLE(0x4014, dsp_interval_capture)
DSP_SIMPLE(0x5002, dsp_h264_decode)
DSP_SIMPLE(0x5003, dsp_jpeg_decode)
DSP_SIMPLE(0x5004, dsp_raw_pic_decode)
DSP_SIMPLE(0x5005, dsp_rescale_postproc)
DSP_SIMPLE(0x5006, dsp_h264_decode_bits_fifo_update)
DSP_SIMPLE(0x5007, dsp_h264_playback_speed)
DSP_SIMPLE(0x5010, dsp_multi_scene_decode)
DSP_SIMPLE(0x5014, dsp_multi_scene_setup)
DSP_SIMPLE(0x5015, dsp_multi_scene_decode_adv)
DSP_SIMPLE(0x5016, dsp_jpeg_decode_thumbnail_warp)
DSP_SIMPLE(0x5017, dsp_multi_scene_decode_adv2)
DSP_SIMPLE(0x5018, dsp_rescale_dram_to_dram)
DSP_SIMPLE(0x7001, dsp_vout_mixer_setup)
DSP_SIMPLE(0x7004, dsp_vout_osd_setup)
DSP_SIMPLE(0x7005, dsp_vout_osd_buf_setup)
DSP_SIMPLE(0x7006, dsp_vout_osd_clut_setup)
DSP_SIMPLE(0x7007, dsp_vout_display_setup)
DSP_SIMPLE(0x7008, dsp_vout_dve_setup)
DSP_SIMPLE(0x7009, dsp_vout_reset)
DSP_SIMPLE(0x700a, dsp_vout_display_csc_setup)
DSP_SIMPLE(0x700b, dsp_vout_digital_output_mode)
DSP_SIMPLE(0xf005, dsp_luma_sharpness_setup)
DSP_SIMPLE(0xff03, dsp_special)
DSP_SIMPLE(0xff06, dsp_bad_pixel_mask_cropping)
DSP_SIMPLE(0xff07, dsp_debug_1_dump)
DSP_SIMPLE(0xff08, dsp_debug_1_param)
DSP_SIMPLE(0xff09, dsp_update_idsp_config)
#undef DSP_SIMPLE
