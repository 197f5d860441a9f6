// Field lists of the DSP commands: image pipeline, second group (0x210a-0x2134).
//
// One list per command: F(name, offset, type, first bit, bit width, dump, flags) for a
// scalar field and A(name, offset, type, first bit, bit width, count, stride, dump, flags)
// for an array; offsets are bytes in the 128-byte block. See dsp_cmd_table.h.
// clang-format off
#pragma once

#include "src/iav/dsp/dsp_cmd_code.h"
#include "src/iav/dsp/dsp_cmd_field.h"

// 0x210a demoasic filter command: dsp_demosaic_filter, switchable, image log, record 20 bytes
#define DSPCMD_demosaic_filter(F, A) \
  F(enable, 4, u16, 0, 16, HEX, 0) \
  F(group_index, 6, u16, 0, 16, HEX, DSPF_FIX0) \
  F(grad_clip_thresh, 8, u32, 0, 32, HEX, 0) \
  F(grad_noise_thresh, 12, u32, 0, 32, HEX, 0) \
  F(activity_thresh, 16, u32, 0, 32, HEX, 0) \
  F(activity_difference_thresh, 20, u32, 0, 32, HEX, 0)

// 0x210b rgb noise filter command: dsp_rgb_noise_filter, switchable, image log, record 44 bytes
#define DSPCMD_rgb_noise_filter(F, A) \
  F(speckle_filter_enable, 4, u32, 0, 32, HEX, 0) \
  F(reinterpol_filter_enable, 8, u32, 0, 32, HEX, 0) \
  A(rsv_12, 12, u8, 0, 8, 4, 1, HIDE, 0) \
  F(jag_thresh_grad_add, 16, u32, 0, 32, HEX, 0) \
  F(jag_thresh_grad_mult, 20, u32, 0, 32, HEX, 0) \
  F(jag_thresh_add, 24, u32, 0, 32, HEX, 0) \
  F(jag_thresh_mult, 28, u16, 0, 16, HEX, 0) \
  F(group_index, 30, u16, 0, 16, HEX, DSPF_FIX0) \
  A(rsv_32, 32, u8, 0, 8, 16, 1, HIDE, 0)

// 0x210c color correction command: dsp_color_correction, switchable, image log, record 36 bytes
#define DSPCMD_color_correction(F, A) \
  F(enable, 4, u8, 0, 8, HEX, 0) \
  F(no_interpolation, 5, u8, 0, 8, HEX, 0) \
  F(yuv422_foramt, 6, u8, 0, 8, HEX, 0) \
  F(uv_center, 7, u8, 0, 8, HEX, 0) \
  F(multi_red, 8, u32, 0, 32, HEX, 0) \
  F(multi_green, 12, u32, 0, 32, HEX, 0) \
  F(multi_blue, 16, u32, 0, 32, HEX, 0) \
  F(in_lookup_table_addr, 20, u32, 0, 32, HEX, DSPF_ADDR) \
  F(matrix_addr, 24, u32, 0, 32, HEX, DSPF_ADDR) \
  F(output_lookup_bypass, 28, u32, 0, 32, HEX, 0) \
  F(out_lookup_table_addr, 32, u32, 0, 32, HEX, DSPF_ADDR) \
  F(group_index, 36, u32, 0, 32, HEX, 0)

// 0x210d chroma median filter setup command: dsp_chroma_median_filter_setup, switchable, image log, record 28 bytes
#define DSPCMD_chroma_median_filter_setup(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(group_index, 8, u32, 0, 32, HEX, 0) \
  F(k0123_table_addr, 12, u32, 0, 32, HEX, 0) \
  F(u_sat_t0, 16, u16, 0, 16, HEX, 0) \
  F(u_sat_t1, 18, u16, 0, 16, HEX, 0) \
  F(v_sat_t0, 20, u16, 0, 16, HEX, 0) \
  F(v_sat_t1, 22, u16, 0, 16, HEX, 0) \
  F(u_act_t0, 24, u16, 0, 16, HEX, 0) \
  F(u_act_t1, 26, u16, 0, 16, HEX, 0) \
  F(v_act_t0, 28, u16, 0, 16, HEX, 0) \
  F(v_act_t1, 30, u16, 0, 16, HEX, 0)

// 0x210e chroma scale command: dsp_chroma_scale, switchable, image log, record 28 bytes
#define DSPCMD_chroma_scale(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(make_legal, 8, u32, 0, 32, HEX, 0) \
  F(u_weight_0, 12, s16, 0, 16, HEX, 0) \
  F(u_weight_1, 14, s16, 0, 16, HEX, 0) \
  F(u_weight_2, 16, s16, 0, 16, HEX, 0) \
  F(v_weight_0, 18, s16, 0, 16, HEX, 0) \
  F(v_weight_1, 20, s16, 0, 16, HEX, 0) \
  F(v_weight_2, 22, s16, 0, 16, HEX, 0) \
  F(gain_curver_addr, 24, u32, 0, 32, HEX, DSPF_ADDR) \
  F(group_index, 28, u32, 0, 32, HEX, 0)

// 0x210f luma sharpening command: dsp_luma_sharpening, switchable, image log, record 60 bytes
#define DSPCMD_luma_sharpening(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(grad_thresh_0, 8, u32, 0, 32, HEX, 0) \
  F(grad_thresh_1, 12, u32, 0, 32, HEX, 0) \
  F(smooth_shift, 16, u32, 0, 32, HEX, 0) \
  F(edge_shift, 20, u32, 0, 32, HEX, 0) \
  F(edge_thresh, 24, u32, 0, 32, HEX, 0) \
  F(alpha_table_addr, 28, u32, 0, 32, HEX, DSPF_ADDR) \
  A(rsv_32, 32, u8, 0, 8, 28, 1, HIDE, 0) \
  F(clip_low, 60, u8, 0, 8, HEX, 0) \
  F(clip_high, 61, u8, 0, 8, HEX, 0) \
  F(max_change_down, 62, u8, 0, 8, HEX, 0) \
  F(max_change_up, 63, u8, 0, 8, HEX, 0)

// 0x2110 AAA statistics debug1: dsp_aaa_statistics_debug, switchable, image log, record 40 bytes
#define DSPCMD_aaa_statistics_debug(F, A) \
  F(af_horizontal_filter1_mode, 4, u8, 0, 8, HEX, 0) \
  F(af_horizontal_filter1_stage1_enb, 5, u8, 0, 8, HEX, 0) \
  F(af_horizontal_filter1_stage2_enb, 6, u8, 0, 8, HEX, 0) \
  F(af_horizontal_filter1_stage3_enb, 7, u8, 0, 8, HEX, 0) \
  A(af_horizontal_filter1_gain, 8, u16, 0, 16, 7, 2, HEX, 0) \
  A(af_horizontal_filter1_shift, 22, u16, 0, 16, 4, 2, HEX, 0) \
  F(af_horizontal_filter1_bias_off, 30, u16, 0, 16, HEX, 0) \
  A(rsv_32, 32, u8, 0, 8, 2, 1, HIDE, 0) \
  F(af_vertical_filter1_thresh, 34, u16, 0, 16, HEX, 0) \
  F(af_tile_fv1_horizontal_shift, 36, u16, 0, 16, HEX, 0) \
  F(af_tile_fv1_vertical_shift, 38, u16, 0, 16, HEX, 0) \
  F(af_tile_fv1_horizontal_weight, 40, u16, 0, 16, HEX, 0) \
  F(af_tile_fv1_vertical_weight, 42, u16, 0, 16, HEX, 0)

// 0x2111 AAA statistics debug2: dsp_aaa_statistics_debug, switchable, image log, record 40 bytes
#define DSPCMD_aaa_statistics_debug2(F, A) \
  F(af_horizontal_filter2_mode, 4, u8, 0, 8, HEX, 0) \
  F(af_horizontal_filter2_stage1_enb, 5, u8, 0, 8, HEX, 0) \
  F(af_horizontal_filter2_stage2_enb, 6, u8, 0, 8, HEX, 0) \
  F(af_horizontal_filter2_stage3_enb, 7, u8, 0, 8, HEX, 0) \
  A(af_horizontal_filter2_gain, 8, u16, 0, 16, 7, 2, HEX, 0) \
  A(af_horizontal_filter2_shift, 22, u16, 0, 16, 4, 2, HEX, 0) \
  F(af_horizontal_filter2_bias_off, 30, u16, 0, 16, HEX, 0) \
  A(rsv_32, 32, u8, 0, 8, 2, 1, HIDE, 0) \
  F(af_vertical_filter2_thresh, 34, u16, 0, 16, HEX, 0) \
  F(af_tile_fv2_horizontal_shift, 36, u16, 0, 16, HEX, 0) \
  F(af_tile_fv2_vertical_shift, 38, u16, 0, 16, HEX, 0) \
  F(af_tile_fv2_horizontal_weight, 40, u16, 0, 16, HEX, 0) \
  F(af_tile_fv2_vertical_weight, 42, u16, 0, 16, HEX, 0)

// 0x2112 aaa pseudo y command: dsp_aaa_pseudo_y, switchable, image log, record 44 bytes
#define DSPCMD_aaa_pseudo_y(F, A) \
  F(mode, 4, u32, 0, 32, HEX, 0) \
  F(sum_shift, 8, u32, 0, 32, HEX, 0) \
  A(pixel_weight, 12, u8, 0, 8, 4, 1, HEX, 0) \
  A(tone_curve, 16, u8, 0, 8, 32, 1, HEX, 0)

// 0x2113 aaa histogram command: dsp_aaa_histogram, switchable, image log, record 20 bytes
#define DSPCMD_aaa_histogram(F, A) \
  F(mode, 4, u32, 0, 32, HEX, 0) \
  A(ae_file_mask, 8, u16, 0, 16, 8, 2, HEX, 0)

// 0x2114 raw compression command: dsp_raw_compression, switchable, image log, record 12 bytes
#define DSPCMD_raw_compression(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(lossy_mode, 8, u32, 0, 32, HEX, 0) \
  F(vic_mode, 12, u32, 0, 32, HEX, 0)

// 0x2115 raw decompression command: dsp_raw_decompression, switchable, image log, record 20 bytes
#define DSPCMD_raw_decompression(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(lossy_mode, 8, u32, 0, 32, HEX, 0) \
  F(vic_mode, 12, u32, 0, 32, HEX, 0) \
  F(image_width, 16, u32, 0, 32, DEC, 0) \
  F(image_height, 20, u32, 0, 32, DEC, 0)

// 0x2116 rollig shutter compensation command: dsp_rolling_shutter_compensation, switchable, image log, record 16 bytes
#define DSPCMD_rolling_shutter_compensation(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(skew_init_phase_horizontal, 8, u32, 0, 32, HEX, 0) \
  F(skew_phase_incre_horizontal, 12, u32, 0, 32, HEX, 0) \
  F(skew_phase_incre_vertical, 16, u32, 0, 32, HEX, 0)

// 0x2117 zoom factor command: dsp_zoom_factor, switchable, image log, record 16 bytes
#define DSPCMD_zoom_factor(F, A) \
  F(zoom_x, 4, u32, 0, 32, HEX, 0) \
  F(zoom_y, 8, u32, 0, 32, HEX, 0) \
  F(x_center_offset, 12, u32, 0, 32, HEX, 0) \
  F(y_center_offset, 16, u32, 0, 32, HEX, 0)

// 0x2118 AAA statistics debug3: dsp_aaa_statistics_debug3, switchable, image log, record 16 bytes
#define DSPCMD_aaa_statistics_debug3(F, A) \
  F(af_horizontal_filter2_mode, 4, u16, 0, 16, HEX, 0) \
  F(af_horizontal_filter2_stage1_enb, 6, u16, 0, 16, HEX, 0) \
  F(af_horizontal_filter2_stage2_enb, 8, u16, 0, 16, HEX, 0) \
  F(af_horizontal_filter2_stage3_enb, 10, u16, 0, 16, HEX, 0) \
  F(af_horizontal_filter2_stage1_enb_2, 12, u16, 0, 16, HEX, 0) \
  F(af_horizontal_filter2_stage2_enb_2, 14, u16, 0, 16, HEX, 0) \
  F(af_horizontal_filter2_stage3_enb_2, 16, u16, 0, 16, HEX, 0) \
  A(rsv_18, 18, u8, 0, 8, 2, 1, HIDE, 0)

// 0x2119 video preview command: dsp_video_preview, switchable, command log, record 20 bytes
#define DSPCMD_video_preview(F, A) \
  F(preview_id, 4, u8, 0, 8, HEX, 0) \
  F(preview_format, 5, u8, 0, 8, HEX, 0) \
  F(preview_w, 6, u16, 0, 16, DEC, 0) \
  F(preview_h, 8, u16, 0, 16, DEC, 0) \
  F(preview_frame_rate, 10, u8, 0, 8, HEX, 0) \
  F(preview_en, 11, u8, 0, 8, HEX, 0) \
  F(preview_src_w, 12, u16, 0, 16, HEX, 0) \
  F(preview_src_h, 14, u16, 0, 16, HEX, 0) \
  F(preview_src_x_offset, 16, u16, 0, 16, HEX, 0) \
  F(preview_src_y_offset, 18, u16, 0, 16, HEX, 0) \
  F(preview_freeze_enabled, 20, u32, 0, 1, HEX, 0) \
  F(preview_freeze_offset_x, 20, u32, 1, 10, HEX, 0) \
  F(preview_freeze_offset_y, 20, u32, 11, 10, HEX, 0)

// 0x211b anti aliasing filter command: dsp_anti_aliasing_filter, switchable, image log, record 12 bytes
#define DSPCMD_anti_aliasing_filter(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(threshold, 8, u32, 0, 32, HEX, 0) \
  F(shift, 12, u32, 0, 32, HEX, 0)

// 0x211c fpn calibration command: dsp_fpn_calibration, switchable, image log, record 16 bytes
#define DSPCMD_fpn_calibration(F, A) \
  F(dram_addr, 4, u32, 0, 32, HEX, 0) \
  F(width, 8, u32, 0, 32, DEC, 0) \
  F(height, 12, u32, 0, 32, DEC, 0) \
  F(num_of_frames, 16, u32, 0, 32, HEX, 0)

// 0x211d black level global offset command: dsp_black_level_global_offset, switchable, image log, record 24 bytes
#define DSPCMD_black_level_global_offset(F, A) \
  F(global_offset_ee, 4, u32, 0, 32, HEX, 0) \
  F(global_offset_eo, 8, u32, 0, 32, HEX, 0) \
  F(global_offset_oe, 12, u32, 0, 32, HEX, 0) \
  F(global_offset_oo, 16, u32, 0, 32, HEX, 0) \
  F(black_level_offset_red, 20, u16, 0, 16, HEX, 0) \
  F(black_level_offset_green, 22, u16, 0, 16, HEX, 0) \
  F(black_level_offset_blue, 24, u16, 0, 16, HEX, 0) \
  A(rsv_26, 26, u8, 0, 8, 2, 1, HIDE, 0)

// 0x211e rgb directional noise filter command: dsp_rgb_directional_noise_filter, switchable, image log, record 28 bytes
#define DSPCMD_rgb_directional_noise_filter(F, A) \
  F(directional_filter_enable, 4, u8, 0, 8, HEX, 0) \
  F(thresh_gradient_mult, 5, u8, 0, 8, HEX, 0) \
  F(thresh_gradient_add, 6, u16, 0, 16, HEX, 0) \
  F(thresh_blend_dir_0, 8, u16, 0, 16, HEX, 0) \
  F(thresh_blend_dir_1, 10, u16, 0, 16, HEX, 0) \
  F(thresh_blend_iso_0, 12, u16, 0, 16, HEX, 0) \
  F(thresh_blend_iso_1, 14, u16, 0, 16, HEX, 0) \
  F(coeff_dir_orig_addr, 16, u32, 0, 32, HEX, 0) \
  F(coeff_iso_orig_addr, 20, u32, 0, 32, HEX, 0) \
  F(coeff_dir_interpolated_addr, 24, u32, 0, 32, HEX, 0) \
  F(coeff_iso_interpolated_addr, 28, u32, 0, 32, HEX, 0)

// 0x211f hdr mixer command: dsp_hdr_mixer, switchable, image log, record 12 bytes
#define DSPCMD_hdr_mixer(F, A) \
  F(mixer_mode, 4, u32, 0, 32, HEX, 0) \
  F(radiis, 8, u8, 0, 8, HEX, 0) \
  F(luma_weight_red, 9, u8, 0, 8, HEX, 0) \
  F(luma_weight_green, 10, u8, 0, 8, HEX, 0) \
  F(luma_weight_blue, 11, u8, 0, 8, HEX, 0) \
  F(threshold, 12, u16, 0, 16, HEX, 0) \
  F(thresh_delta, 14, u8, 0, 8, HEX, 0) \
  F(long_exposure_shift, 15, u8, 0, 8, HEX, 0)

// 0x2120 luma sharpening linearization command: dsp_luma_sharpening_linearization, switchable, image log, record 20 bytes
#define DSPCMD_luma_sharpening_linearization(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(linearization_table_addr, 8, u32, 0, 32, HEX, 0) \
  F(inverse_linearization_table_addr, 12, u32, 0, 32, HEX, 0) \
  F(low_noise_luma_linearization_table_addr, 16, u32, 0, 32, HEX, 0) \
  A(rsv_20, 20, u8, 0, 8, 4, 1, HIDE, 0)

// 0x2121 luma sharpening FIR command: dsp_luma_sharpening_fir, switchable, image log, record 48 bytes
#define DSPCMD_luma_sharpening_fir(F, A) \
  F(enable_FIR1, 4, u8, 0, 8, HEX, 0) \
  F(enable_FIR2, 5, u8, 0, 8, HEX, 0) \
  F(enable_FIR2_bypass_alpha, 6, u16, 0, 16, HEX, 0) \
  F(fir0_clip_low, 8, u32, 0, 32, HEX, 0) \
  F(fir0_clip_high, 12, u32, 0, 32, HEX, 0) \
  F(fir1_clip_low, 16, u32, 0, 32, HEX, 0) \
  F(fir1_clip_high, 20, u32, 0, 32, HEX, 0) \
  F(fir2_clip_low, 24, u32, 0, 32, HEX, 0) \
  F(fir2_clip_high, 28, u32, 0, 32, HEX, 0) \
  F(coeff_FIR0_addr, 32, u32, 0, 32, HEX, DSPF_ADDR) \
  F(coeff_FIR1_addr, 36, u32, 0, 32, HEX, DSPF_ADDR) \
  F(coeff_FIR2_addr, 40, u32, 0, 32, HEX, DSPF_ADDR) \
  F(coring_table_addr, 44, u32, 0, 32, HEX, DSPF_ADDR) \
  F(group_index, 48, u32, 0, 32, HEX, 0)

// 0x2122 luma sharpening low noise luma command: dsp_luma_sharpening_low_noise_luma, switchable, image log, record 28 bytes
#define DSPCMD_luma_sharpening_low_noise_luma(F, A) \
  F(enable, 4, u8, 0, 8, HEX, 0) \
  F(weight_red, 5, u8, 0, 8, HEX, 0) \
  F(weight_green, 6, u8, 0, 8, HEX, 0) \
  F(weight_blue, 7, u8, 0, 8, HEX, 0) \
  F(input_clip_red, 8, u32, 0, 32, HEX, 0) \
  F(input_clip_green, 12, u32, 0, 32, HEX, 0) \
  F(input_clip_blue, 16, u32, 0, 32, HEX, 0) \
  A(rsv_20, 20, u8, 0, 8, 8, 1, HIDE, 0) \
  F(group_index, 28, u32, 0, 32, HEX, 0)

// 0x2123 luma sharpening tone control command: dsp_luma_sharpening_tone_control, switchable, image log, record 16 bytes
#define DSPCMD_luma_sharpening_tone_control(F, A) \
  F(enable, 4, u8, 0, 8, HEX, 0) \
  F(enable_manual_luma_adjust, 5, u8, 0, 8, HEX, 0) \
  F(luma_low, 6, u8, 0, 8, HEX, 0) \
  F(luma_high, 7, u8, 0, 8, HEX, 0) \
  F(luma_alpha_low, 8, u8, 0, 8, HEX, 0) \
  F(luma_alpha_high, 9, u8, 0, 8, HEX, 0) \
  F(luma_delta_low, 10, u8, 0, 8, HEX, 0) \
  F(luma_delta_high, 11, u8, 0, 8, HEX, 0) \
  F(tone_control_config_addr, 12, u32, 0, 32, HEX, 0) \
  F(group_index, 16, u32, 0, 32, HEX, 0)

// 0x2125 enable second stream command: dsp_enable_second_stream, switchable, command log, record 12 bytes
#define DSPCMD_enable_second_stream(F, A) \
  F(primary_stream_channel, 4, u32, 0, 24, HEX, 0) \
  F(frame_rate, 4, u32, 24, 8, HEX, 0) \
  F(output_width, 8, u16, 0, 16, HEX, 0) \
  F(output_height, 10, u16, 0, 16, HEX, 0) \
  F(encode_width, 12, u16, 0, 16, HEX, 0) \
  F(encode_height, 14, u16, 0, 16, HEX, 0)

// 0x2126 dsp_set_alpha_channel: dsp_set_alpha_channel, switchable, image log, record 20 bytes
#define DSPCMD_set_alpha_channel(F, A) \
  F(luma_alpha_addr, 4, u32, 0, 32, HEX, 0) \
  F(chroma_alpha_addr, 8, u32, 0, 32, HEX, 0) \
  F(luma_alpha_pitch, 12, u16, 0, 16, DEC, 0) \
  F(luma_alpha_width, 14, u16, 0, 16, DEC, 0) \
  F(luma_alpha_height, 16, u16, 0, 16, DEC, 0) \
  F(chroma_alpha_pitch, 18, u16, 0, 16, DEC, 0) \
  F(chroma_alpha_width, 20, u16, 0, 16, DEC, 0) \
  F(chroma_alpha_height, 22, u16, 0, 16, DEC, 0)

// 0x2127 dsp_modify_frame_buffer: dsp_modify_frame_buffer, switchable, command log, record 8 bytes
#define DSPCMD_modify_frame_buffer(F, A) \
  F(dramStart, 4, u32, 0, 32, HEX, DSPF_ADDR28) \
  F(dramSize, 8, u32, 0, 32, HEX, 0)

// 0x2128 dsp set act win center: dsp_set_act_win_center, direct, command log, record 16 bytes
#define DSPCMD_set_act_win_center(F, A) \
  F(x_offset, 4, u32, 0, 32, DEC, 0) \
  F(y_offset, 8, u32, 0, 32, DEC, 0) \
  F(x_frm_mv, 12, u32, 0, 32, DEC, 0) \
  F(y_frm_mv, 16, u32, 0, 32, DEC, 0)

// 0x2129 dsp set wrap control: dsp_set_warp_control, switchable, command log, record 76 bytes
#define DSPCMD_set_warp_control(F, A) \
  F(warp_control, 4, u32, 0, 32, HEX, 0) \
  F(warp_horizontal_table_address, 8, u32, 0, 32, HEX, 0) \
  F(warp_vertical_table_address, 12, u32, 0, 32, HEX, 0) \
  F(actual_left_top_x, 16, u32, 0, 32, DEC, 0) \
  F(actual_left_top_y, 20, u32, 0, 32, DEC, 0) \
  F(actual_right_bot_x, 24, u32, 0, 32, DEC, 0) \
  F(actual_right_bot_y, 28, u32, 0, 32, DEC, 0) \
  F(zoom_x, 32, u32, 0, 32, DEC, 0) \
  F(zoom_y, 36, u32, 0, 32, DEC, 0) \
  F(x_center_offset, 40, u32, 0, 32, DEC, 0) \
  F(y_center_offset, 44, u32, 0, 32, DEC, 0) \
  F(grid_array_width, 48, u8, 0, 8, DEC, 0) \
  F(grid_array_height, 49, u8, 0, 8, DEC, 0) \
  F(horz_grid_spacing_exponent, 50, u8, 0, 8, DEC, 0) \
  F(vert_grid_spacing_exponent, 51, u8, 0, 8, DEC, 0) \
  F(vert_warp_enable, 52, u8, 0, 8, DEC, 0) \
  F(vert_warp_grid_array_width, 53, u8, 0, 8, DEC, 0) \
  F(vert_warp_grid_array_height, 54, u8, 0, 8, DEC, 0) \
  F(vert_warp_horz_grid_spacing_exponent, 55, u8, 0, 8, DEC, 0) \
  F(vert_warp_vert_grid_spacing_exponent, 56, u8, 0, 8, DEC, 0) \
  F(binning, 57, u8, 0, 8, DEC, 0) \
  F(binning_2, 58, u8, 0, 8, DEC, 0) \
  F(rsv_59, 59, u8, 0, 8, HIDE, 0) \
  F(hor_skew_phase_inc, 60, u32, 0, 32, DEC, 0) \
  F(dummy_window_x_left, 64, u16, 0, 16, DEC, 0) \
  F(dummy_window_y_top, 66, u16, 0, 16, DEC, 0) \
  F(dummy_window_width, 68, u16, 0, 16, DEC, 0) \
  F(dummy_window_height, 70, u16, 0, 16, DEC, 0) \
  F(cfa_output_width, 72, u16, 0, 16, DEC, 0) \
  F(cfa_output_height, 74, u16, 0, 16, DEC, 0) \
  F(dwnsmp_x, 76, u8, 0, 8, DEC, 0) \
  F(dwnsmp_y, 77, u8, 0, 8, DEC, 0) \
  A(rsv_78, 78, u8, 0, 8, 2, 1, HIDE, 0)

// 0x2130 dsp luma sharpen edge ctrl: dsp_luma_sharpen_edge_ctrl, switchable, image log, record 12 bytes
#define DSPCMD_luma_sharpen_edge_ctrl(F, A) \
  F(group_index, 4, u32, 0, 32, HEX, 0) \
  F(edge_threshold, 8, u16, 0, 16, HEX, 0) \
  F(edge_threshold_multiplier, 10, u8, 0, 8, HEX, 0) \
  F(wide_weight, 11, u8, 0, 8, DEC, 0) \
  F(narrow_weight, 12, u8, 0, 8, DEC, 0) \
  A(rsv_13, 13, u8, 0, 8, 3, 1, HIDE, 0)

// 0x2131 dsp luma sharpen blend ctrl: dsp_luma_sharpen_blend_ctrl, switchable, image log, record 20 bytes
#define DSPCMD_luma_sharpen_blend_ctrl(F, A) \
  F(group_index, 4, u32, 0, 32, HEX, 0) \
  F(enable, 8, u16, 0, 16, HEX, 0) \
  F(edge_threshold_multiplier, 10, u8, 0, 8, HEX, 0) \
  F(iso_threshold_multiplier, 11, u8, 0, 8, DEC, 0) \
  F(edge_threshold0, 12, u16, 0, 16, DEC, 0) \
  F(edge_threshold1, 14, u16, 0, 16, DEC, 0) \
  F(dir_threshold0, 16, u16, 0, 16, DEC, 0) \
  F(dir_threshold1, 18, u16, 0, 16, DEC, 0) \
  F(iso_threshold0, 20, u16, 0, 16, DEC, 0) \
  F(iso_threshold1, 22, u16, 0, 16, DEC, 0)

// 0x2132 dsp luma sharpen level ctrl: dsp_luma_sharpen_level_ctrl, switchable, image log, record 28 bytes
#define DSPCMD_luma_sharpen_level_ctrl(F, A) \
  F(group_index, 4, u32, 0, 32, HEX, 0) \
  F(select, 8, u32, 0, 32, HEX, 0) \
  F(low, 12, u8, 0, 8, HEX, 0) \
  F(low_0, 13, u8, 0, 8, DEC, 0) \
  F(low_delt, 14, u8, 0, 8, DEC, 0) \
  F(low_val, 15, u8, 0, 8, DEC, 0) \
  F(high, 16, u8, 0, 8, DEC, 0) \
  F(high_0, 17, u8, 0, 8, DEC, 0) \
  F(high_delta, 18, u8, 0, 8, DEC, 0) \
  F(high_val, 19, u8, 0, 8, DEC, 0) \
  F(base_val, 20, u8, 0, 8, DEC, 0) \
  F(area, 21, u8, 0, 8, DEC, 0) \
  F(level_control_clip_low, 22, u16, 0, 16, DEC, 0) \
  F(level_control_clip_low2, 24, u16, 0, 16, DEC, 0) \
  F(level_control_clip_high, 26, u16, 0, 16, DEC, 0) \
  F(level_control_clip_high2, 28, u16, 0, 16, DEC, 0) \
  A(rsv_30, 30, u8, 0, 8, 2, 1, HIDE, 0)

// 0x2133 dsp luma sharpen misc ctrl: dsp_luma_sharpen_misc_ctrl, switchable, image log, record 16 bytes
#define DSPCMD_luma_sharpen_misc_ctrl(F, A) \
  F(group_index, 4, u32, 0, 32, HEX, 0) \
  F(coring_control, 8, u8, 0, 8, HEX, 0) \
  F(add_in_low_pass, 9, u8, 0, 8, HEX, 0) \
  F(second_input_enable, 10, u8, 0, 8, DEC, 0) \
  F(second_input_signed, 11, u8, 0, 8, DEC, 0) \
  F(second_input_shift, 12, u8, 0, 8, DEC, 0) \
  F(output_signed, 13, u8, 0, 8, DEC, 0) \
  F(output_shift, 14, u8, 0, 8, DEC, 0) \
  F(abs, 15, u8, 0, 8, DEC, 0) \
  F(yuv, 16, u8, 0, 8, DEC, 0) \
  A(rsv_17, 17, u8, 0, 8, 3, 1, HIDE, 0)

// 0x2134 dsp aaa early wb gain: dsp_aaa_early_wb_gain, switchable, image log, record 36 bytes
#define DSPCMD_aaa_early_wb_gain(F, A) \
  F(red_multiplier, 4, u32, 0, 32, HEX, 0) \
  F(green_multiplier_even, 8, u32, 0, 32, HEX, 0) \
  F(green_multiplier_odd, 12, u32, 0, 32, HEX, 0) \
  F(blue_multiplier, 16, u32, 0, 32, HEX, 0) \
  F(enable_ae_wb_gain, 20, u8, 0, 8, HEX, 0) \
  F(enable_af_wb_gain, 21, u8, 0, 8, HEX, 0) \
  F(enable_histogram_wb_gain, 22, u8, 0, 8, HEX, 0) \
  F(rsv_23, 23, u8, 0, 8, HIDE, 0) \
  F(red_wb_multiplier, 24, u32, 0, 32, HEX, 0) \
  F(green_wb_multiplier_even, 28, u32, 0, 32, HEX, 0) \
  F(green_wb_multiplier_odd, 32, u32, 0, 32, HEX, 0) \
  F(blue_wb_multiplier, 36, u32, 0, 32, HEX, 0)
// Records of the builders: the fields in list order (see dsp_cmd_field.h).
struct dsp_demosaic_filter_rec {
  DSPCMD_demosaic_filter(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_demosaic_filter_rec
inline constexpr dsp_field dspf_demosaic_filter[] = {DSPCMD_demosaic_filter(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_rgb_noise_filter_rec {
  DSPCMD_rgb_noise_filter(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rgb_noise_filter_rec
inline constexpr dsp_field dspf_rgb_noise_filter[] = {DSPCMD_rgb_noise_filter(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_color_correction_rec {
  DSPCMD_color_correction(DSPF_M, DSPF_MA)
  const void* in_lookup_table;  // 2304 bytes
  const void* matrix;  // 16384 bytes
  const void* out_lookup_table;  // 1024 bytes
};
#define DSPF_REC dsp_color_correction_rec
inline constexpr dsp_field dspf_color_correction[] = {DSPCMD_color_correction(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_chroma_median_filter_setup_rec {
  DSPCMD_chroma_median_filter_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_chroma_median_filter_setup_rec
inline constexpr dsp_field dspf_chroma_median_filter_setup[] = {DSPCMD_chroma_median_filter_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_chroma_scale_rec {
  DSPCMD_chroma_scale(DSPF_M, DSPF_MA)
  uint16_t gain_curve[128];
};
#define DSPF_REC dsp_chroma_scale_rec
inline constexpr dsp_field dspf_chroma_scale[] = {DSPCMD_chroma_scale(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpening_rec {
  DSPCMD_luma_sharpening(DSPF_M, DSPF_MA)
  uint8_t alpha_table[512];
};
#define DSPF_REC dsp_luma_sharpening_rec
inline constexpr dsp_field dspf_luma_sharpening[] = {DSPCMD_luma_sharpening(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_aaa_statistics_debug1_rec {
  DSPCMD_aaa_statistics_debug(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_aaa_statistics_debug1_rec
inline constexpr dsp_field dspf_aaa_statistics_debug[] = {DSPCMD_aaa_statistics_debug(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_aaa_statistics_debug2_rec {
  DSPCMD_aaa_statistics_debug2(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_aaa_statistics_debug2_rec
inline constexpr dsp_field dspf_aaa_statistics_debug2[] = {DSPCMD_aaa_statistics_debug2(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The record of dsp_aaa_statistics_debug: the settings of both filters.
struct dsp_aaa_statistics_debug_rec {
  dsp_aaa_statistics_debug1_rec filter1;
  dsp_aaa_statistics_debug2_rec filter2;
};
struct dsp_aaa_pseudo_y_rec {
  DSPCMD_aaa_pseudo_y(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_aaa_pseudo_y_rec
inline constexpr dsp_field dspf_aaa_pseudo_y[] = {DSPCMD_aaa_pseudo_y(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_aaa_histogram_rec {
  DSPCMD_aaa_histogram(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_aaa_histogram_rec
inline constexpr dsp_field dspf_aaa_histogram[] = {DSPCMD_aaa_histogram(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_raw_compression_rec {
  DSPCMD_raw_compression(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_raw_compression_rec
inline constexpr dsp_field dspf_raw_compression[] = {DSPCMD_raw_compression(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_raw_decompression_rec {
  DSPCMD_raw_decompression(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_raw_decompression_rec
inline constexpr dsp_field dspf_raw_decompression[] = {DSPCMD_raw_decompression(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_rolling_shutter_compensation_rec {
  DSPCMD_rolling_shutter_compensation(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rolling_shutter_compensation_rec
inline constexpr dsp_field dspf_rolling_shutter_compensation[] = {DSPCMD_rolling_shutter_compensation(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_zoom_factor_rec {
  DSPCMD_zoom_factor(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_zoom_factor_rec
inline constexpr dsp_field dspf_zoom_factor[] = {DSPCMD_zoom_factor(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_aaa_statistics_debug3_rec {
  DSPCMD_aaa_statistics_debug3(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_aaa_statistics_debug3_rec
inline constexpr dsp_field dspf_aaa_statistics_debug3[] = {DSPCMD_aaa_statistics_debug3(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_video_preview_rec {
  DSPCMD_video_preview(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_video_preview_rec
inline constexpr dsp_field dspf_video_preview[] = {DSPCMD_video_preview(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_anti_aliasing_filter_rec {
  DSPCMD_anti_aliasing_filter(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_anti_aliasing_filter_rec
inline constexpr dsp_field dspf_anti_aliasing_filter[] = {DSPCMD_anti_aliasing_filter(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_fpn_calibration_rec {
  DSPCMD_fpn_calibration(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_fpn_calibration_rec
inline constexpr dsp_field dspf_fpn_calibration[] = {DSPCMD_fpn_calibration(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_black_level_global_offset_rec {
  DSPCMD_black_level_global_offset(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_black_level_global_offset_rec
inline constexpr dsp_field dspf_black_level_global_offset[] = {DSPCMD_black_level_global_offset(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_rgb_directional_noise_filter_rec {
  DSPCMD_rgb_directional_noise_filter(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rgb_directional_noise_filter_rec
inline constexpr dsp_field dspf_rgb_directional_noise_filter[] = {DSPCMD_rgb_directional_noise_filter(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_hdr_mixer_rec {
  DSPCMD_hdr_mixer(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_hdr_mixer_rec
inline constexpr dsp_field dspf_hdr_mixer[] = {DSPCMD_hdr_mixer(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpening_linearization_rec {
  DSPCMD_luma_sharpening_linearization(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpening_linearization_rec
inline constexpr dsp_field dspf_luma_sharpening_linearization[] = {DSPCMD_luma_sharpening_linearization(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpening_fir_rec {
  DSPCMD_luma_sharpening_fir(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpening_fir_rec
inline constexpr dsp_field dspf_luma_sharpening_fir[] = {DSPCMD_luma_sharpening_fir(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpening_low_noise_luma_rec {
  DSPCMD_luma_sharpening_low_noise_luma(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpening_low_noise_luma_rec
inline constexpr dsp_field dspf_luma_sharpening_low_noise_luma[] = {DSPCMD_luma_sharpening_low_noise_luma(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpening_tone_control_rec {
  DSPCMD_luma_sharpening_tone_control(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpening_tone_control_rec
inline constexpr dsp_field dspf_luma_sharpening_tone_control[] = {DSPCMD_luma_sharpening_tone_control(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_enable_second_stream_rec {
  DSPCMD_enable_second_stream(DSPF_M, DSPF_MA)
  uint16_t frame_rate_code;
};
#define DSPF_REC dsp_enable_second_stream_rec
inline constexpr dsp_field dspf_enable_second_stream[] = {DSPCMD_enable_second_stream(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_set_alpha_channel_rec {
  DSPCMD_set_alpha_channel(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_set_alpha_channel_rec
inline constexpr dsp_field dspf_set_alpha_channel[] = {DSPCMD_set_alpha_channel(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_modify_frame_buffer_rec {
  DSPCMD_modify_frame_buffer(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_modify_frame_buffer_rec
inline constexpr dsp_field dspf_modify_frame_buffer[] = {DSPCMD_modify_frame_buffer(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_set_act_win_center_rec {
  DSPCMD_set_act_win_center(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_set_act_win_center_rec
inline constexpr dsp_field dspf_set_act_win_center[] = {DSPCMD_set_act_win_center(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_set_warp_control_rec {
  DSPCMD_set_warp_control(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_set_warp_control_rec
inline constexpr dsp_field dspf_set_warp_control[] = {DSPCMD_set_warp_control(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpen_edge_ctrl_rec {
  DSPCMD_luma_sharpen_edge_ctrl(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpen_edge_ctrl_rec
inline constexpr dsp_field dspf_luma_sharpen_edge_ctrl[] = {DSPCMD_luma_sharpen_edge_ctrl(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpen_blend_ctrl_rec {
  DSPCMD_luma_sharpen_blend_ctrl(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpen_blend_ctrl_rec
inline constexpr dsp_field dspf_luma_sharpen_blend_ctrl[] = {DSPCMD_luma_sharpen_blend_ctrl(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpen_level_ctrl_rec {
  DSPCMD_luma_sharpen_level_ctrl(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpen_level_ctrl_rec
inline constexpr dsp_field dspf_luma_sharpen_level_ctrl[] = {DSPCMD_luma_sharpen_level_ctrl(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpen_misc_ctrl_rec {
  DSPCMD_luma_sharpen_misc_ctrl(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpen_misc_ctrl_rec
inline constexpr dsp_field dspf_luma_sharpen_misc_ctrl[] = {DSPCMD_luma_sharpen_misc_ctrl(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_aaa_early_wb_gain_rec {
  DSPCMD_aaa_early_wb_gain(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_aaa_early_wb_gain_rec
inline constexpr dsp_field dspf_aaa_early_wb_gain[] = {DSPCMD_aaa_early_wb_gain(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC

inline constexpr dsp_cmd_desc dsp_cmd_family_img2[] = {
    {DSP_CMD_DEMOSAIC_FILTER, "%s demoasic filter command", "dsp_demosaic_filter", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_demosaic_filter, std::size(dspf_demosaic_filter)},
    {DSP_CMD_RGB_NOISE_FILTER, "%s rgb noise filter command", "dsp_rgb_noise_filter", DSPQ_SWITCH, DSPL_IMG, 0, 44, dspf_rgb_noise_filter, std::size(dspf_rgb_noise_filter)},
    {DSP_CMD_COLOR_CORRECTION, "%s color correction command", "dsp_color_correction", DSPQ_SWITCH, DSPL_IMG, 0, 36, dspf_color_correction, std::size(dspf_color_correction)},
    {DSP_CMD_CHROMA_MEDIAN_FILTER_SETUP, "%s chroma median filter setup command", "dsp_chroma_median_filter_setup", DSPQ_SWITCH, DSPL_IMG, 0, 28, dspf_chroma_median_filter_setup, std::size(dspf_chroma_median_filter_setup)},
    {DSP_CMD_CHROMA_SCALE, "%s chroma scale command", "dsp_chroma_scale", DSPQ_SWITCH, DSPL_IMG, 0, 28, dspf_chroma_scale, std::size(dspf_chroma_scale)},
    {DSP_CMD_LUMA_SHARPENING, "%s luma sharpening command", "dsp_luma_sharpening", DSPQ_SWITCH, DSPL_IMG, 0, 60, dspf_luma_sharpening, std::size(dspf_luma_sharpening)},
    {DSP_CMD_AAA_STATISTICS_DEBUG, "%s AAA statistics debug1", "dsp_aaa_statistics_debug", DSPQ_SWITCH, DSPL_IMG, 0, 40, dspf_aaa_statistics_debug, std::size(dspf_aaa_statistics_debug)},
    {DSP_CMD_AAA_STATISTICS_DEBUG2, "%s AAA statistics debug2", "dsp_aaa_statistics_debug", DSPQ_SWITCH, DSPL_IMG, 0, 40, dspf_aaa_statistics_debug2, std::size(dspf_aaa_statistics_debug2)},
    {DSP_CMD_AAA_PSEUDO_Y, "%s aaa pseudo y command", "dsp_aaa_pseudo_y", DSPQ_SWITCH, DSPL_IMG, 0, 44, dspf_aaa_pseudo_y, std::size(dspf_aaa_pseudo_y)},
    {DSP_CMD_AAA_HISTOGRAM, "%s aaa histogram command", "dsp_aaa_histogram", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_aaa_histogram, std::size(dspf_aaa_histogram)},
    {DSP_CMD_RAW_COMPRESSION, "%s raw compression command", "dsp_raw_compression", DSPQ_SWITCH, DSPL_IMG, 0, 12, dspf_raw_compression, std::size(dspf_raw_compression)},
    {DSP_CMD_RAW_DECOMPRESSION, "%s raw decompression command", "dsp_raw_decompression", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_raw_decompression, std::size(dspf_raw_decompression)},
    {DSP_CMD_ROLLING_SHUTTER_COMPENSATION, "%s rollig shutter compensation command", "dsp_rolling_shutter_compensation", DSPQ_SWITCH, DSPL_IMG, 0, 16, dspf_rolling_shutter_compensation, std::size(dspf_rolling_shutter_compensation)},
    {DSP_CMD_ZOOM_FACTOR, "%s zoom factor command", "dsp_zoom_factor", DSPQ_SWITCH, DSPL_IMG, 0, 16, dspf_zoom_factor, std::size(dspf_zoom_factor)},
    {DSP_CMD_AAA_STATISTICS_DEBUG3, "%s AAA statistics debug3", "dsp_aaa_statistics_debug3", DSPQ_SWITCH, DSPL_IMG, 0, 16, dspf_aaa_statistics_debug3, std::size(dspf_aaa_statistics_debug3)},
    {DSP_CMD_VIDEO_PREVIEW, "%s video preview command", "dsp_video_preview", DSPQ_SWITCH, DSPL_CMD, 0, 20, dspf_video_preview, std::size(dspf_video_preview)},
    {DSP_CMD_ANTI_ALIASING_FILTER, "%s anti aliasing filter command", "dsp_anti_aliasing_filter", DSPQ_SWITCH, DSPL_IMG, 0, 12, dspf_anti_aliasing_filter, std::size(dspf_anti_aliasing_filter)},
    {DSP_CMD_FPN_CALIBRATION, "%s fpn calibration command", "dsp_fpn_calibration", DSPQ_SWITCH, DSPL_IMG, 0, 16, dspf_fpn_calibration, std::size(dspf_fpn_calibration)},
    {DSP_CMD_BLACK_LEVEL_GLOBAL_OFFSET, "%s black level global offset command", "dsp_black_level_global_offset", DSPQ_SWITCH, DSPL_IMG, 0, 24, dspf_black_level_global_offset, std::size(dspf_black_level_global_offset)},
    {DSP_CMD_RGB_DIRECTIONAL_NOISE_FILTER, "%s rgb directional noise filter command", "dsp_rgb_directional_noise_filter", DSPQ_SWITCH, DSPL_IMG, 0, 28, dspf_rgb_directional_noise_filter, std::size(dspf_rgb_directional_noise_filter)},
    {DSP_CMD_HDR_MIXER, "%s hdr mixer command", "dsp_hdr_mixer", DSPQ_SWITCH, DSPL_IMG, 0, 12, dspf_hdr_mixer, std::size(dspf_hdr_mixer)},
    {DSP_CMD_LUMA_SHARPENING_LINEARIZATION, "%s luma sharpening linearization command", "dsp_luma_sharpening_linearization", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_luma_sharpening_linearization, std::size(dspf_luma_sharpening_linearization)},
    {DSP_CMD_LUMA_SHARPENING_FIR, "%s luma sharpening FIR command", "dsp_luma_sharpening_fir", DSPQ_SWITCH, DSPL_IMG, 0, 48, dspf_luma_sharpening_fir, std::size(dspf_luma_sharpening_fir)},
    {DSP_CMD_LUMA_SHARPENING_LOW_NOISE_LUMA, "%s luma sharpening low noise luma command", "dsp_luma_sharpening_low_noise_luma", DSPQ_SWITCH, DSPL_IMG, 0, 28, dspf_luma_sharpening_low_noise_luma, std::size(dspf_luma_sharpening_low_noise_luma)},
    {DSP_CMD_LUMA_SHARPENING_TONE_CONTROL, "%s luma sharpening tone control command", "dsp_luma_sharpening_tone_control", DSPQ_SWITCH, DSPL_IMG, 0, 16, dspf_luma_sharpening_tone_control, std::size(dspf_luma_sharpening_tone_control)},
    {DSP_CMD_ENABLE_SECOND_STREAM, "%s enable second stream command", "dsp_enable_second_stream", DSPQ_SWITCH, DSPL_CMD, 0, 12, dspf_enable_second_stream, std::size(dspf_enable_second_stream)},
    {DSP_CMD_SET_ALPHA_CHANNEL, "%s dsp_set_alpha_channel", "dsp_set_alpha_channel", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_set_alpha_channel, std::size(dspf_set_alpha_channel)},
    {DSP_CMD_MODIFY_FRAME_BUFFER, "%s dsp_modify_frame_buffer", "dsp_modify_frame_buffer", DSPQ_SWITCH, DSPL_CMD, 0, 8, dspf_modify_frame_buffer, std::size(dspf_modify_frame_buffer)},
    {DSP_CMD_SET_ACT_WIN_CENTER, "# dsp set act win center", "dsp_set_act_win_center", DSPQ_DIRECT, DSPL_CMD, 0, 16, dspf_set_act_win_center, std::size(dspf_set_act_win_center)},
    {DSP_CMD_SET_WARP_CONTROL, "%s dsp set wrap control", "dsp_set_warp_control", DSPQ_SWITCH, DSPL_CMD, 0, 76, dspf_set_warp_control, std::size(dspf_set_warp_control)},
    {DSP_CMD_LUMA_SHARPEN_EDGE_CTRL, "%s dsp luma sharpen edge ctrl", "dsp_luma_sharpen_edge_ctrl", DSPQ_SWITCH, DSPL_IMG, 0, 12, dspf_luma_sharpen_edge_ctrl, std::size(dspf_luma_sharpen_edge_ctrl)},
    {DSP_CMD_LUMA_SHARPEN_BLEND_CTRL, "%s dsp luma sharpen blend ctrl", "dsp_luma_sharpen_blend_ctrl", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_luma_sharpen_blend_ctrl, std::size(dspf_luma_sharpen_blend_ctrl)},
    {DSP_CMD_LUMA_SHARPEN_LEVEL_CTRL, "%s dsp luma sharpen level ctrl", "dsp_luma_sharpen_level_ctrl", DSPQ_SWITCH, DSPL_IMG, 0, 28, dspf_luma_sharpen_level_ctrl, std::size(dspf_luma_sharpen_level_ctrl)},
    {DSP_CMD_LUMA_SHARPEN_MISC_CTRL, "%s dsp luma sharpen vireo misc ctrl", "dsp_luma_sharpen_misc_ctrl", DSPQ_SWITCH, DSPL_IMG, 0, 16, dspf_luma_sharpen_misc_ctrl, std::size(dspf_luma_sharpen_misc_ctrl)},
    {DSP_CMD_AAA_EARLY_WB_GAIN, "%s dsp aaa early wb gain", "dsp_aaa_early_wb_gain", DSPQ_SWITCH, DSPL_IMG, 0, 36, dspf_aaa_early_wb_gain, std::size(dspf_aaa_early_wb_gain)},
};
// clang-format on
