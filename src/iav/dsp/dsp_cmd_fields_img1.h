// Field lists of the DSP commands: image pipeline, first group (0x2001-0x2011, 0x2100-0x2109).
//
// One list per command: F(name, offset, type, first bit, bit width, dump, flags) for a
// scalar field and A(name, offset, type, first bit, bit width, count, stride, dump, flags)
// for an array; offsets are bytes in the 128-byte block. See dsp_cmd_table.h.
// clang-format off
#pragma once

#include "src/iav/dsp/dsp_cmd_code.h"
#include "src/iav/dsp/dsp_cmd_field.h"

// 0x2001 sensor input setup command: dsp_sensor_input_setup, switchable, command log, record 16 bytes
#define DSPCMD_sensor_input_setup(F, A) \
  F(sensor_id, 4, u8, 0, 8, HEX, 0) \
  F(field_format, 5, u8, 0, 8, HEX, 0) \
  F(sensor_resolution, 6, u8, 0, 8, HEX, 0) \
  F(sensor_pattern, 7, u8, 0, 8, HEX, 0) \
  F(first_line_field_0, 8, u8, 0, 8, HEX, 0) \
  F(first_line_field_1, 9, u8, 0, 8, HEX, 0) \
  F(first_line_field_2, 10, u8, 0, 8, HEX, 0) \
  F(first_line_field_3, 11, u8, 0, 8, HEX, 0) \
  F(first_line_field_4, 12, u8, 0, 8, HEX, 0) \
  F(first_line_field_5, 13, u8, 0, 8, HEX, 0) \
  F(first_line_field_6, 14, u8, 0, 8, HEX, 0) \
  F(first_line_field_7, 15, u8, 0, 8, HEX, 0) \
  F(sensor_readout_mode, 16, u32, 0, 32, HEX, 0)

// 0x2002 RGB gain adjustment command: dsp_rgb_gain_adjust, switchable, image log, record 20 bytes
#define DSPCMD_rgb_gain_adjust(F, A) \
  F(r_gain, 4, u32, 0, 32, HEX, 0) \
  F(g_even_gain, 8, u32, 0, 32, HEX, 0) \
  F(g_odd_gain, 12, u32, 0, 32, HEX, 0) \
  F(b_gain, 16, u32, 0, 32, HEX, 0) \
  F(group_index, 20, u32, 0, 32, HEX, DSPF_FIX0)

// 0x2003 vignette compensation command: dsp_vignette_compensation, switchable, image log, built from its arguments
#define DSPCMD_vignette_compensation(F, A) \
  F(enable, 4, u8, 0, 8, HEX, 0) \
  F(gain_shift, 5, u8, 0, 8, HEX, 0) \
  F(tile_gain_addr_red, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(tile_gain_addr_green_even, 12, u32, 0, 32, HEX, DSPF_ADDR) \
  F(tile_gain_addr_green_odd, 16, u32, 0, 32, HEX, DSPF_ADDR) \
  F(tile_gain_addr_blue, 20, u32, 0, 32, HEX, DSPF_ADDR)

// 0x2004 AAA statistics setup command: dsp_aaa_statistics_setup, switchable, image log, record 72 bytes
#define DSPCMD_aaa_statistics_setup(F, A) \
  F(on, 4, u32, 0, 8, HEX, 0) \
  F(auto_shift, 4, u32, 8, 8, HEX, 0) \
  F(data_fifo_base, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(data_fifo_limit, 12, u32, 0, 32, HEX, DSPF_ADDR) \
  F(data_fifo2_base, 16, u32, 0, 32, HEX, DSPF_ADDR) \
  F(data_fifo2_limit, 20, u32, 0, 32, HEX, DSPF_ADDR) \
  F(awb_tile_num_col, 24, u16, 0, 16, DEC, 0) \
  F(awb_tile_num_row, 26, u16, 0, 16, DEC, 0) \
  F(awb_tile_col_start, 28, u16, 0, 16, DEC, 0) \
  F(awb_tile_row_start, 30, u16, 0, 16, DEC, 0) \
  F(awb_tile_width, 32, u16, 0, 16, DEC, 0) \
  F(awb_tile_height, 34, u16, 0, 16, DEC, 0) \
  F(awb_tile_active_width, 36, u16, 0, 16, DEC, 0) \
  F(awb_tile_active_height, 38, u16, 0, 16, DEC, 0) \
  F(awb_pix_min_value, 40, u16, 0, 16, HEX, 0) \
  F(awb_pix_max_value, 42, u16, 0, 16, HEX, 0) \
  F(ae_tile_num_col, 44, u16, 0, 16, DEC, 0) \
  F(ae_tile_num_row, 46, u16, 0, 16, DEC, 0) \
  F(ae_tile_col_start, 48, u16, 0, 16, DEC, 0) \
  F(ae_tile_row_start, 50, u16, 0, 16, DEC, 0) \
  F(ae_tile_width, 52, u16, 0, 16, DEC, 0) \
  F(ae_tile_height, 54, u16, 0, 16, DEC, 0) \
  F(af_tile_num_col, 56, u16, 0, 16, DEC, 0) \
  F(af_tile_num_row, 58, u16, 0, 16, DEC, 0) \
  F(af_tile_col_start, 60, u16, 0, 16, DEC, 0) \
  F(af_tile_row_start, 62, u16, 0, 16, DEC, 0) \
  F(af_tile_width, 64, u16, 0, 16, DEC, 0) \
  F(af_tile_height, 66, u16, 0, 16, DEC, 0) \
  F(af_tile_active_width, 68, u16, 0, 16, DEC, 0) \
  F(af_tile_active_height, 70, u16, 0, 16, DEC, 0) \
  F(ae_pix_min_value, 72, u16, 0, 16, DEC, 0) \
  F(ae_pix_max_value, 74, u16, 0, 16, DEC, 0)

// 0x2005 luma sharpen setup command: dsp_luma_sharpen_setup, switchable, image log, built from its arguments
#define DSPCMD_luma_sharpen_setup(F, A) \
  F(strength, 4, u8, 0, 8, HEX, 0)

// 0x2006 RGB to RGB setup command: dsp_rgb_to_rgb_setup, switchable, image log, record 20 bytes
#define DSPCMD_rgb_to_rgb_setup(F, A) \
  A(matrix_values, 4, s16, 0, 16, 9, 2, HEX, 0) \
  A(rsv_22, 22, u8, 0, 8, 2, 1, HIDE, 0)

// 0x2007 RGB to YUV setup command: dsp_rgb_to_yuv_setup, switchable, image log, record 28 bytes
#define DSPCMD_rgb_to_yuv_setup(F, A) \
  A(matrix_values, 4, u16, 0, 16, 9, 2, HEX, 0) \
  F(y_offset, 22, s16, 0, 16, HEX, 0) \
  F(u_offset, 24, s16, 0, 16, HEX, 0) \
  F(v_offset, 26, s16, 0, 16, HEX, 0) \
  F(group_index, 28, u32, 0, 32, HEX, 0)

// 0x2009 noise filter setup command: dsp_noise_filter_setup, switchable, image log, built from its arguments
#define DSPCMD_noise_filter_setup(F, A) \
  F(strength, 4, u32, 0, 32, HEX, 0)

// 0x200a bad pixel correct setup command: dsp_bad_pixel_correct_setup, switchable, image log, record 24 bytes
#define DSPCMD_bad_pixel_correct_setup(F, A) \
  F(dynamic_bad_pixel_enable, 4, u32, 0, 32, HEX, 0) \
  F(correction_mode, 8, u32, 0, 32, HEX, 0) \
  F(hot_pixel_addr, 12, u32, 0, 32, HEX, 0) \
  F(dark_pixel_addr, 16, u32, 0, 32, HEX, 0) \
  F(shift0_4, 20, u16, 0, 16, HEX, 0) \
  F(shift5, 22, u16, 0, 16, HEX, 0) \
  F(rsv_24, 24, u32, 0, 32, HIDE, DSPF_FIX0)

// 0x200b video fin fout setup command: dsp_video_fin_fout_setup, switchable, command log, record 8 bytes
#define DSPCMD_video_fin_fout_setup(F, A) \
  F(fade_in_duration, 4, u16, 0, 16, HEX, 0) \
  F(fade_out_duration, 6, u16, 0, 16, HEX, 0) \
  F(fade_white, 8, u8, 0, 8, HEX, 0) \
  A(rsv_9, 9, u8, 0, 8, 3, 1, HIDE, 0)

// 0x200c CFA domain leakage filter setup command: dsp_cfa_leakage_filter_setup, switchable, image log, record 12 bytes
#define DSPCMD_cfa_leakage_filter_setup(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(alpha_rr, 8, u8, 0, 8, HEX, 0) \
  F(alpha_rb_duration, 9, u8, 0, 8, HEX, 0) \
  F(alpha_br, 10, u8, 0, 8, HEX, 0) \
  F(alpha_bb, 11, u8, 0, 8, HEX, 0) \
  F(saturation_level, 12, u16, 0, 16, HEX, 0) \
  A(rsv_14, 14, u8, 0, 8, 2, 1, HIDE, 0)

// 0x200d MCTF mv stabilizer setup command: dsp_mctf_mv_stabilizer_setup, switchable, image log, record 8 bytes
#define DSPCMD_mctf_mv_stabilizer_setup(F, A) \
  F(noise_filter_strength, 4, u8, 0, 8, HEX, 0) \
  F(image_stabilize_strength, 5, u8, 0, 8, HEX, 0) \
  F(still_noise_filter_strength, 6, u8, 0, 8, HEX, 0) \
  F(rsv_7, 7, u8, 0, 8, HIDE, 0) \
  F(mctf_cfg_dram_addr, 8, u32, 0, 32, HEX, 0)

// 0x200e Set slow shutter upsampling rate: dsp_set_slow_shutter_upsampling, switchable, command log, built from its arguments
#define DSPCMD_set_slow_shutter_upsampling(F, A) \
  F(slow_shutter_upsampling_rate, 4, u8, 0, 8, HEX, 0)

// 0x200f Set sensor repeat frame command: dsp_set_sensor_repeat_frame, direct, command log, record 8 bytes
#define DSPCMD_set_sensor_repeat_frame(F, A) \
  F(repeat_frame, 4, u32, 0, 32, HEX, 0) \
  F(repeat_mode_sel, 8, u32, 0, 32, HEX, 0)

// 0x2010 MCTF gmv setup command: dsp_mctf_gmv_setup, switchable, image log, record 8 bytes
#define DSPCMD_mctf_gmv_setup(F, A) \
  F(enable_external_gmv, 4, u32, 0, 32, HEX, 0) \
  F(external_gmv, 8, u32, 0, 32, HEX, 0)

// 0x2011 Dis setup command: dsp_dis_setup, switchable, image log, record 64 bytes
#define DSPCMD_dis_setup(F, A) \
  F(x_pan_thd, 4, u8, 0, 8, DEC, 0) \
  F(y_pan_thd, 5, u8, 0, 8, DEC, 0) \
  F(x_dis_strength, 6, u8, 0, 7, DEC, 0) \
  F(flg_mc_enabled, 6, u8, 7, 1, DEC, 0) \
  F(y_dis_strength, 7, u8, 0, 7, DEC, 0) \
  F(flg_rsc_enabled, 7, u8, 7, 1, DEC, 0) \
  F(x_rsc_strength, 8, u8, 0, 7, DEC, 0) \
  F(flg_dis_enabled, 8, u8, 7, 1, DEC, 0) \
  F(y_rsc_strength, 9, u8, 0, 7, DEC, 0) \
  F(blk_select, 9, u8, 7, 1, DEC, 0) \
  F(focal_length, 10, u16, 0, 16, DEC, 0) \
  F(sensor_cell_width, 12, u16, 0, 12, DEC, 0) \
  F(x_win_pullback_speed_if_pan, 12, u16, 12, 4, DEC, 0) \
  F(sensor_cell_height, 14, u16, 0, 12, DEC, 0) \
  F(y_win_pullback_speed_if_pan, 14, u16, 12, 4, DEC, 0) \
  F(dis_hist_dram_addr, 16, u32, 0, 32, HEX, 0) \
  F(dis_hist_dram_size, 20, u32, 0, 32, DEC, 0) \
  F(me_y_top_blk_start_pos, 24, u16, 0, 12, DEC, 0) \
  F(me_x_res, 24, s16, 12, 4, DEC, 0) \
  F(me_y_bot_blk_start_pos, 26, u16, 0, 12, DEC, 0) \
  F(me_y_res, 26, s16, 12, 4, DEC, 0) \
  F(me_y_top_blk_height, 28, u16, 0, 12, DEC, 0) \
  F(me_x_bin, 28, u16, 12, 4, DEC, 0) \
  F(me_y_bot_blk_height, 30, u16, 0, 12, DEC, 0) \
  F(me_y_bin, 30, u16, 12, 4, DEC, 0) \
  F(me_lamda, 32, u32, 0, 8, DEC, 0) \
  F(sensor_row_time, 32, u32, 8, 17, DEC, 0) \
  F(mc_beta, 32, u32, 25, 7, DEC, 0) \
  F(x_mov, 36, s32, 0, 16, DEC, 0) \
  F(y_mov, 36, s32, 16, 16, DEC, 0) \
  F(x_skew, 40, s32, 0, 16, DEC, 0) \
  F(y_skew, 40, s32, 16, 16, DEC, 0) \
  F(algo_mode, 44, u32, 0, 32, DEC, 0) \
  F(sad_thred_x, 48, u32, 0, 32, DEC, 0) \
  F(sad_thred_y, 52, u32, 0, 32, DEC, 0) \
  F(mv_sum_thred_x, 56, u32, 0, 32, DEC, 0) \
  F(mv_sum_thred_y, 60, u32, 0, 32, DEC, 0) \
  F(dis_2nd_stage_range_perct, 64, u32, 0, 8, DEC, 0)

// 0x2100 vin capture window command: dsp_vin_capture_window, switchable, command log, record 60 bytes
#define DSPCMD_vin_capture_window(F, A) \
  F(s_ctrl_reg, 4, u16, 0, 16, HEX, 0) \
  F(s_inp_cfg_reg, 6, u16, 0, 16, HEX, 0) \
  A(rsv_8, 8, u8, 0, 8, 2, 1, HIDE, 0) \
  F(s_v_width_reg, 10, u16, 0, 16, HEX, 0) \
  F(s_h_width_reg, 12, u16, 0, 16, HEX, 0) \
  F(s_h_offset_top_reg, 14, u16, 0, 16, HEX, 0) \
  F(s_h_offset_bot_reg, 16, u16, 0, 16, HEX, 0) \
  F(s_v_reg, 18, u16, 0, 16, HEX, 0) \
  F(s_h_reg, 20, u16, 0, 16, HEX, 0) \
  F(s_min_v_reg, 22, u16, 0, 16, HEX, 0) \
  F(s_min_h_reg, 24, u16, 0, 16, HEX, 0) \
  F(s_trigger_0_start_reg, 26, u16, 0, 16, HEX, 0) \
  F(s_trigger_0_end_reg, 28, u16, 0, 16, HEX, 0) \
  F(s_trigger_1_start_reg, 30, u16, 0, 16, HEX, 0) \
  F(s_trigger_1_end_reg, 32, u16, 0, 16, HEX, 0) \
  F(s_vout_start_0_reg, 34, u16, 0, 16, HEX, 0) \
  F(s_vout_start_1_reg, 36, u16, 0, 16, HEX, 0) \
  F(s_cap_start_v_reg, 38, u16, 0, 16, HEX, 0) \
  F(s_cap_start_h_reg, 40, u16, 0, 16, HEX, 0) \
  F(s_cap_end_v_reg, 42, u16, 0, 16, HEX, 0) \
  F(s_cap_end_h_reg, 44, u16, 0, 16, HEX, 0) \
  F(s_blank_leng_h_reg, 46, u16, 0, 16, HEX, 0) \
  F(vsync_timeout, 48, u32, 0, 32, HEX, 0) \
  F(hsync_timeout, 52, u32, 0, 32, HEX, 0) \
  F(mipi_cfg1_reg, 56, u16, 0, 16, HEX, 0) \
  F(mipi_cfg2_reg, 58, u16, 0, 16, HEX, 0) \
  F(mipi_bdphyctl_reg, 60, u16, 0, 16, HEX, 0) \
  F(mipi_sdphyctl_reg, 62, u16, 0, 16, HEX, 0)

// 0x2101 amplifier linear command: dsp_amplifier_linear, switchable, image log, built from its arguments
#define DSPCMD_amplifier_linear(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(look_up_table_addr, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(exponent_table_addr, 12, u32, 0, 32, HEX, DSPF_ADDR) \
  F(black_level_offset_table_addr, 16, u32, 0, 32, HEX, DSPF_ADDR)

// 0x2102 pixel shuffle command: dsp_pixel_shuffle, switchable, image log, record 44 bytes
#define DSPCMD_pixel_shuffle(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(reorder_mode, 8, u32, 0, 32, HEX, 0) \
  F(input_width, 12, u32, 0, 32, HEX, 0) \
  A(start_index, 16, u16, 0, 16, 8, 2, HEX, 0) \
  A(pitch, 32, u16, 0, 16, 8, 2, HEX, 0)

// 0x2103 black level correct command: dsp_black_level_correct, switchable, image log, record 84 bytes
#define DSPCMD_black_level_correct(F, A) \
  F(column_enable, 4, u32, 0, 32, HEX, 0) \
  F(row_enable, 8, u32, 0, 32, HEX, 0) \
  F(black_level_mode, 12, u32, 0, 32, HEX, 0) \
  F(bad_pixel_mode_column, 16, u32, 0, 32, HEX, 0) \
  F(bad_pixel_mode_row, 20, u32, 0, 32, HEX, 0) \
  F(cold_pixel_thresh, 24, u32, 0, 32, HEX, 0) \
  F(hot_pxiel_thresh, 28, u32, 0, 32, HEX, 0) \
  F(center_offset, 32, u32, 0, 32, HEX, 0) \
  F(column_replace, 36, u32, 0, 32, HEX, 0) \
  F(column_invalid_replace, 40, u32, 0, 32, HEX, 0) \
  F(column_invalid_thresh, 44, u32, 0, 32, HEX, 0) \
  F(row_invalid_thresh, 48, u32, 0, 32, HEX, 0) \
  F(colume_average_k_frames, 52, u32, 0, 32, HEX, 0) \
  F(row_average_k_frames, 56, u32, 0, 32, HEX, 0) \
  F(column_black_gain, 60, u32, 0, 32, HEX, 0) \
  F(row_black_gain, 64, u32, 0, 32, HEX, 0) \
  F(column_bad_pixel_subtract, 68, u32, 0, 32, HEX, 0) \
  F(global_offset_ee, 72, u32, 0, 32, HEX, 0) \
  F(global_offset_eo, 76, u32, 0, 32, HEX, 0) \
  F(global_offset_oe, 80, u32, 0, 32, HEX, 0) \
  F(global_offset_oo, 84, u32, 0, 32, HEX, 0)

// 0x2104 black level state table command: dsp_black_level_state_table, switchable, image log, built from its arguments
#define DSPCMD_black_level_state_table(F, A) \
  F(num_columns, 4, u32, 0, 32, HEX, 0) \
  F(column_frame_acc_addr, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(column_average_acc_addr, 12, u32, 0, 32, HEX, DSPF_ADDR) \
  F(num_rows, 16, u32, 0, 32, HEX, 0) \
  F(row_fixed_offset_addr, 20, u32, 0, 32, HEX, DSPF_ADDR) \
  F(row_average_acc_addr, 24, u32, 0, 32, HEX, DSPF_ADDR)

// 0x2105 black level detection window command: dsp_black_level_detection_window, switchable, image log, record 36 bytes
#define DSPCMD_black_level_detection_window(F, A) \
  F(top_black_present, 4, u8, 0, 8, HEX, 0) \
  F(bottom_black_present, 5, u8, 0, 8, HEX, 0) \
  F(left_black_present, 6, u8, 0, 8, HEX, 0) \
  F(right_black_present, 7, u8, 0, 8, HEX, 0) \
  F(top_black_start, 8, u32, 0, 32, HEX, 0) \
  F(top_black_end, 12, u32, 0, 32, HEX, 0) \
  F(bottom_black_start, 16, u32, 0, 32, HEX, 0) \
  F(bottom_black_end, 20, u32, 0, 32, HEX, 0) \
  F(left_black_start, 24, u32, 0, 32, HEX, 0) \
  F(left_black_end, 28, u32, 0, 32, HEX, 0) \
  F(right_black_start, 32, u32, 0, 32, HEX, 0) \
  F(right_black_end, 36, u32, 0, 32, HEX, 0)

// 0x2106 fixed pattern noise correct command: dsp_fixed_pattern_noise_correct, switchable, image log, record 44 bytes
#define DSPCMD_fixed_pattern_noise_correct(F, A) \
  F(fpn_pixel_mode, 4, u32, 0, 32, HEX, 0) \
  F(row_gain_enable, 8, u32, 0, 32, HEX, 0) \
  F(column_gain_enable, 12, u32, 0, 32, HEX, 0) \
  F(num_of_rows, 16, u32, 0, 32, HEX, 0) \
  F(num_of_cols, 20, u16, 0, 16, HEX, 0) \
  F(fpn_pitch, 22, u16, 0, 16, HEX, 0) \
  F(fpn_pixels_addr, 24, u32, 0, 32, HEX, DSPF_ADDR) \
  F(fpn_pixels_buf_size, 28, u32, 0, 32, HEX, 0) \
  F(intercept_shift, 32, u32, 0, 32, HEX, 0) \
  F(intercepts_and_slopes_addr, 36, u32, 0, 32, HEX, DSPF_ADDR) \
  F(row_gain_addr, 40, u32, 0, 32, HEX, DSPF_ADDR) \
  F(column_gain_addr, 44, u32, 0, 32, HEX, DSPF_ADDR)

// 0x2107 cfa noise filter setup command: dsp_cfa_noise_filter_setup, switchable, image log, record 84 bytes
#define DSPCMD_cfa_noise_filter_setup(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(center_weight_red, 8, u32, 0, 32, HEX, 0) \
  F(center_weight_green, 12, u32, 0, 32, HEX, 0) \
  F(center_weight_blue, 16, u32, 0, 32, HEX, 0) \
  F(thresh_k0_red, 20, u32, 0, 32, HEX, 0) \
  F(thresh_k0_green, 24, u32, 0, 32, HEX, 0) \
  F(thresh_k0_blue, 28, u32, 0, 32, HEX, 0) \
  F(thresh_k0_close, 32, u32, 0, 32, HEX, 0) \
  F(thresh_k1_red, 36, u32, 0, 32, HEX, 0) \
  F(thresh_k1_green, 40, u32, 0, 32, HEX, 0) \
  F(thresh_k1_blue, 44, u32, 0, 32, HEX, 0) \
  F(direct_center_weight_red, 48, u32, 0, 32, HEX, 0) \
  F(direct_center_weight_green, 52, u32, 0, 32, HEX, 0) \
  F(direct_center_weight_blue, 56, u32, 0, 32, HEX, 0) \
  F(direct_thresh_k0_red, 60, u32, 0, 32, HEX, 0) \
  F(direct_thresh_k0_green, 64, u32, 0, 32, HEX, 0) \
  F(direct_thresh_k0_blue, 68, u32, 0, 32, HEX, 0) \
  F(direct_thresh_k1_red, 72, u32, 0, 32, HEX, 0) \
  F(direct_thresh_k1_green, 76, u32, 0, 32, HEX, 0) \
  F(direct_thresh_k1_blue, 80, u32, 0, 32, HEX, 0) \
  F(direct_grad_thresh, 84, u32, 0, 32, HEX, 0)

// 0x2108 digital gain sat. level command: dsp_digital_gain_sat_level, switchable, image log, record 20 bytes
#define DSPCMD_digital_gain_sat_level(F, A) \
  F(level_red, 4, u32, 0, 32, HEX, 0) \
  F(level_green_even, 8, u32, 0, 32, HEX, 0) \
  F(level_green_odd, 12, u32, 0, 32, HEX, 0) \
  F(level_blue, 16, u32, 0, 32, HEX, 0) \
  F(group_index, 20, u32, 0, 32, HEX, DSPF_FIX0)

// 0x2109 local exposure command: dsp_local_exposure, switchable, image log, record 28 bytes
#define DSPCMD_local_exposure(F, A) \
  F(enable, 4, u16, 0, 16, HEX, 0) \
  F(group_index, 6, u16, 0, 16, HEX, DSPF_FIX0) \
  F(radius, 8, u32, 0, 32, HEX, 0) \
  F(luma_weight_red, 12, u8, 0, 8, HEX, 0) \
  F(luma_weight_green, 13, u8, 0, 8, HEX, 0) \
  F(luma_weight_blue, 14, u8, 0, 8, HEX, 0) \
  F(luma_weight_sum_shift, 15, u8, 0, 8, HEX, 0) \
  F(gain_curve_table_addr, 16, u32, 0, 32, HEX, DSPF_ADDR) \
  F(black_level_offset_red, 20, u16, 0, 16, HEX, 0) \
  F(black_level_offset_green, 22, u16, 0, 16, HEX, 0) \
  F(black_level_offset_blue, 24, u16, 0, 16, HEX, 0) \
  F(luma_offset, 26, u16, 0, 16, HEX, 0) \
  F(global_offset, 28, u16, 0, 16, HEX, 0) \
  A(rsv_30, 30, u8, 0, 8, 2, 1, HIDE, 0)
// Records of the builders: the fields in list order (see dsp_cmd_field.h).
struct dsp_sensor_input_setup_rec {
  // The same list is expanded twice, here into members and below into table rows, so a field
  // added, dropped or moved in the list changes both together. The list has no separators between
  // its entries, so the macros passed in have to bring the semicolon or comma themselves. The
  // eight first_line_field entries are single F entries and not one A entry: they are separate
  // names that can't be indexed, with field n at offset 8 + n, for example field 5 at 13.
  DSPCMD_sensor_input_setup(DSPF_M, DSPF_MA)
};
// The name has to be set before the table line, since macros nested in the list are expanded
// there, and it is dropped right after. Each block gives it a different text, and redefining a
// macro with different text is an error unless it was undefined first, so keep the three lines of
// a block together.
#define DSPF_REC dsp_sensor_input_setup_rec
// inline constexpr fixes the table at compile time and lets several source files include this
// header without duplicate definitions at link time. The offsets in the rows are places in the
// command block; they are not to be read as places in the struct.
inline constexpr dsp_field dspf_sensor_input_setup[] = {DSPCMD_sensor_input_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Five 32-bit words fill offsets 4 to 23. The record size in the family table is counted from
// offset 4 and not from 0, so it is 24 - 4 = 20. The other nonzero sizes follow the same rule: end
// of the last field's word, less 4.
struct dsp_rgb_gain_adjust_rec {
  DSPCMD_rgb_gain_adjust(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rgb_gain_adjust_rec
// group_index carries DSPF_FIX0 here, while the field of the same name in dsp_rgb_to_yuv_setup has
// flags 0. Flags belong to the entry and not to the name, so check them before copying a line from
// one list to another.
inline constexpr dsp_field dspf_rgb_gain_adjust[] = {DSPCMD_rgb_gain_adjust(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The table member holds pointers and not copies, so the four gain tables have to stay alive and
// unchanged for as long as they are read through this record. Its order is that of the four
// address entries, so table[i] goes with offset 8 + 4 * i: table[2], green odd, goes with offset
// 16. Reordering one side alone would swap colours without a compile error.
struct dsp_vignette_compensation_rec {
  DSPCMD_vignette_compensation(DSPF_M, DSPF_MA)
  const uint8_t* table[4];  // red, green even, green odd, blue (2178 bytes each)
};
#define DSPF_REC dsp_vignette_compensation_rec
// Only list entries become rows, so the table pointers have none. The block has 32-bit address
// entries for the tables, because the data itself, 4 * 2178 = 8712 bytes, could not fit into 128
// bytes.
inline constexpr dsp_field dspf_vignette_compensation[] = {DSPCMD_vignette_compensation(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// on and auto_shift share the word at offset 4, eight bits each. With bit 0 as the low bit, on = 1
// and auto_shift = 2 make 0x0201; the upper 16 bits belong to no entry.
struct dsp_aaa_statistics_setup_rec {
  // The three tile groups start at offsets 24, 44 and 56 and differ in shape: the AE group has no
  // active width and height, and its pixel limits come last, at 72 and 74, behind the AF group.
  // Code can't step from one group to the next with a fixed distance.
  DSPCMD_aaa_statistics_setup(DSPF_M, DSPF_MA)
  uint32_t obj_id1;  // data_fifo (RGB statistics)
  // Goes with data_fifo2_base and data_fifo2_limit at offsets 16 and 20, as obj_id1 goes with the
  // pair at 8 and 12. Both ids have the same type, so mixing them up compiles and ties the
  // statistics to the wrong fifo. Neither is in the list, so neither has a row or counts in the 72
  // bytes.
  uint32_t obj_id2;  // data_fifo2 (CFA statistics)
};
#define DSPF_REC dsp_aaa_statistics_setup_rec
// The AWB pixel limits are marked HEX and the AE limits DEC, so the same limit of 1023 reads as
// 3ff in one and 1023 in the other when dumps are compared.
inline constexpr dsp_field dspf_aaa_statistics_setup[] = {DSPCMD_aaa_statistics_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The strength is a single byte, so its range is 0 to 255, and a wider value loses its upper bits
// when stored: 300 becomes 300 - 256 = 44. The strength of the noise filter command has the same
// name but 32 bits.
struct dsp_luma_sharpen_setup_rec {
  DSPCMD_luma_sharpen_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpen_setup_rec
inline constexpr dsp_field dspf_luma_sharpen_setup[] = {DSPCMD_luma_sharpen_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Nine signed 16-bit coefficients, two bytes apart, take offsets 4 to 21, with element i at 4 + 2
// * i. The two reserved bytes at 22 and 23 complete the last word and count in the size: 24 - 4 =
// 20.
struct dsp_rgb_to_rgb_setup_rec {
  DSPCMD_rgb_to_rgb_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rgb_to_rgb_setup_rec
inline constexpr dsp_field dspf_rgb_to_rgb_setup[] = {DSPCMD_rgb_to_rgb_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The nine coefficients end at 22 as in the RGB to RGB command, but here y_offset follows at once,
// so no filler is needed before it. The three offsets take 22 to 27, which puts group_index on the
// word boundary at 28.
struct dsp_rgb_to_yuv_setup_rec {
  // The coefficients are u16 here and s16 in the RGB to RGB record. The bits of a negative value
  // survive the store, but reading it back into a wider type gives another number: -1 is kept as
  // 0xffff and comes back as 65535. The three offsets are signed and come back as -1.
  DSPCMD_rgb_to_yuv_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rgb_to_yuv_setup_rec
inline constexpr dsp_field dspf_rgb_to_yuv_setup[] = {DSPCMD_rgb_to_yuv_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// One full word for the strength, so it needs no narrowing, unlike the one-byte strength of the
// luma sharpen command.
struct dsp_noise_filter_setup_rec {
  DSPCMD_noise_filter_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_noise_filter_setup_rec
inline constexpr dsp_field dspf_noise_filter_setup[] = {DSPCMD_noise_filter_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// shift0_4 and shift5 are two 16-bit halves of the word at offset 20, so widening either one would
// run into its neighbour or into rsv_24. The last word ends at 28, which gives the size 28 - 4 =
// 24.
struct dsp_bad_pixel_correct_setup_rec {
  DSPCMD_bad_pixel_correct_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_bad_pixel_correct_setup_rec
// rsv_24 is marked HIDE like the other reserved entries, but it is the one among them that also
// carries DSPF_FIX0. The two pixel map addresses have flags 0 and not DSPF_ADDR, so code that
// selects rows by that flag passes over them.
inline constexpr dsp_field dspf_bad_pixel_correct_setup[] = {DSPCMD_bad_pixel_correct_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Both durations are 16 bits wide and end at 65535. fade_white takes one byte at offset 8, and the
// three reserved bytes at 9 to 11 fill its word, so the record ends at 12 and counts 12 - 4 = 8
// bytes.
struct dsp_video_fin_fout_setup_rec {
  DSPCMD_video_fin_fout_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_video_fin_fout_setup_rec
inline constexpr dsp_field dspf_video_fin_fout_setup[] = {DSPCMD_video_fin_fout_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The four alpha values are one byte each at 8 to 11 and share one word, so each is limited to
// 255, while enable before them takes a whole word. saturation_level is 16 bits wide, and the two
// reserved bytes after it bring the end to 16.
struct dsp_cfa_leakage_filter_setup_rec {
  DSPCMD_cfa_leakage_filter_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_cfa_leakage_filter_setup_rec
inline constexpr dsp_field dspf_cfa_leakage_filter_setup[] = {DSPCMD_cfa_leakage_filter_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Three strengths of one byte each, then a reserved byte at offset 7 that keeps the address on the
// 4-byte boundary at 8. A further one-byte setting could take only the place of rsv_7 without
// moving the address.
struct dsp_mctf_mv_stabilizer_setup_rec {
  DSPCMD_mctf_mv_stabilizer_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_mctf_mv_stabilizer_setup_rec
inline constexpr dsp_field dspf_mctf_mv_stabilizer_setup[] = {DSPCMD_mctf_mv_stabilizer_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The rate is one byte at offset 4, so 255 is the largest value it can hold. The command has size
// 0 in the family table, which marks it as built from its arguments.
struct dsp_set_slow_shutter_upsampling_rec {
  DSPCMD_set_slow_shutter_upsampling(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_set_slow_shutter_upsampling_rec
inline constexpr dsp_field dspf_set_slow_shutter_upsampling[] = {DSPCMD_set_slow_shutter_upsampling(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Two full words, offsets 4 to 11. This is the one command of the group that is queued with
// DSPQ_DIRECT, and its title in the family table differs to match.
struct dsp_set_sensor_repeat_frame_rec {
  DSPCMD_set_sensor_repeat_frame(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_set_sensor_repeat_frame_rec
inline constexpr dsp_field dspf_set_sensor_repeat_frame[] = {DSPCMD_set_sensor_repeat_frame(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The enable word and the motion value are separate entries, so an external_gmv of 0 is a value of
// its own and does not stand for disabled; the enable word has to be set along with it.
struct dsp_mctf_gmv_setup_rec {
  DSPCMD_mctf_gmv_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_mctf_gmv_setup_rec
inline constexpr dsp_field dspf_mctf_gmv_setup[] = {DSPCMD_mctf_gmv_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Several bytes here hold a 7-bit strength, 0 to 127, with a flag in bit 7: x_dis_strength = 100
// with flg_mc_enabled = 1 makes 0x64 + 0x80 = 0xe4. The flag in a byte is not always about the
// strength beside it: flg_dis_enabled shares its byte with x_rsc_strength, and flg_mc_enabled with
// x_dis_strength. A strength of 128 would reach into the flag bit unless it is masked.
struct dsp_dis_setup_rec {
  // Some entries pack signed and unsigned parts into one unit. me_x_res is signed with four bits,
  // so it covers -8 to 7, above a 12-bit start position of 0 to 4095: a position of 100 with
  // me_x_res = -1 makes 0xf064. x_mov and y_mov share a word in the same way, and x_mov = -1 with
  // y_mov = 2 makes 0x0002ffff. The lower part has to be masked to its width, or its sign bits
  // overwrite the upper one.
  DSPCMD_dis_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_dis_setup_rec
// Entries with the same offset have to add up to no more than their type: at 32 the widths are 8 +
// 17 + 7 = 32, so the word is full and sensor_row_time ends at 131071. At 64 only the low 8 bits
// are named, yet the whole word counts in the size, 68 - 4 = 64.
inline constexpr dsp_field dspf_dis_setup[] = {DSPCMD_dis_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Apart from the two reserved bytes at 8 and the two timeouts, the fields are 16-bit values packed
// without gaps. Those from offset 10 to 47 end just where the 32-bit vsync_timeout starts at 48,
// so putting one more in between would push both timeouts off their 4-byte boundary.
struct dsp_vin_capture_window_rec {
  DSPCMD_vin_capture_window(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vin_capture_window_rec
inline constexpr dsp_field dspf_vin_capture_window[] = {DSPCMD_vin_capture_window(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The record carries the table data itself, not pointers as the vignette record does. The arrays
// take 11328 * 2 + 64 + 32 * 2 = 22784 bytes, so passing it by value or making it a local variable
// is costly.
struct dsp_amplifier_linear_rec {
  DSPCMD_amplifier_linear(DSPF_M, DSPF_MA)
  uint16_t linear_table[11328];
  // Elements are single bytes here and 16-bit values in the two other tables, so a copy length has
  // to be taken from each array with sizeof and not from the element count: 64 entries are 64
  // bytes here, while the 32 entries below are also 64 bytes.
  uint8_t exponent_table[64];
  // Goes with black_level_offset_table_addr at offset 16, as the tables stand in the same order as
  // the address entries at 8, 12 and 16.
  uint16_t black_level_offset_table[32];
};
#define DSPF_REC dsp_amplifier_linear_rec
// The rows cover enable and the three addresses only. The arrays are not in the list, so nothing
// that walks this table sees their contents.
inline constexpr dsp_field dspf_amplifier_linear[] = {DSPCMD_amplifier_linear(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// start_index and pitch each hold eight 16-bit elements, two bytes apart. Element i of start_index
// is at 16 + 2 * i, so element 7 is at 30 and pitch begins right behind it at 32. Raising the
// first count to 9 would make its last element overlap pitch[0].
struct dsp_pixel_shuffle_rec {
  DSPCMD_pixel_shuffle(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_pixel_shuffle_rec
inline constexpr dsp_field dspf_pixel_shuffle[] = {DSPCMD_pixel_shuffle(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Twenty-one 32-bit words, with entry n, counted from 0, at 4 + 4 * n. The last one is at 84, so
// the block is used up to byte 88 of 128. The four global offsets close the list in the order ee,
// eo, oe, oo; all have the same type, so a swapped pair would go unnoticed by the compiler.
struct dsp_black_level_correct_rec {
  DSPCMD_black_level_correct(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_black_level_correct_rec
inline constexpr dsp_field dspf_black_level_correct[] = {DSPCMD_black_level_correct(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The record holds the state tables by value: 2 * 256 * 4 + 2 * 128 * 4 = 3072 bytes on top of the
// list fields. The sizes are fixed while num_columns and num_rows are plain 32-bit values, so a
// count used to index these arrays must stay within 256 for columns and 128 for rows.
struct dsp_black_level_state_table_rec {
  DSPCMD_black_level_state_table(DSPF_M, DSPF_MA)
  uint32_t column_frame_acc[256];
  // Same length as column_frame_acc, and its address entry is the next one, at offset 12. num_rows
  // stands between the column addresses and the row addresses, so the four addresses are not one
  // run in the block.
  uint32_t column_average_acc[256];
  // The row tables have half the length of the column tables, 128 entries or 512 bytes, so a copy
  // length used for the columns would run past the end here.
  uint32_t row_fixed_offset[128];
  // Goes with row_average_acc_addr at offset 24, the last entry of the list.
  uint32_t row_average_acc[128];
};
#define DSPF_REC dsp_black_level_state_table_rec
// The rows describe the two counts and the four addresses, while the 3072 bytes of table data stay
// outside the field table.
inline constexpr dsp_field dspf_black_level_state_table[] = {DSPCMD_black_level_state_table(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The four presence bytes and the four start and end pairs follow the same order: top, bottom,
// left, right. Side n has its byte at 4 + n and its pair at 8 + 8 * n, so for left, n = 2, the
// byte is at 6 and the pair at 24 and 28.
struct dsp_black_level_detection_window_rec {
  DSPCMD_black_level_detection_window(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_black_level_detection_window_rec
inline constexpr dsp_field dspf_black_level_detection_window[] = {DSPCMD_black_level_detection_window(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// num_of_rows has a whole word, but num_of_cols and fpn_pitch share the word at offset 20 and are
// limited to 65535 each. The record holds addresses and no table data, so the pixel map, the
// intercepts and slopes and the gain tables have to be provided elsewhere.
struct dsp_fixed_pattern_noise_correct_rec {
  DSPCMD_fixed_pattern_noise_correct(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_fixed_pattern_noise_correct_rec
inline constexpr dsp_field dspf_fixed_pattern_noise_correct[] = {DSPCMD_fixed_pattern_noise_correct(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The direct_ fields repeat the plain ones, but not at one fixed distance, because thresh_k0_close
// has no direct_ counterpart. center_weight_red moves from 8 to 48 and thresh_k0_red from 20 to
// 60, both by 40, while thresh_k1_red moves from 36 to 72, by 36. Address the fields by name and
// not by adding a constant.
struct dsp_cfa_noise_filter_setup_rec {
  DSPCMD_cfa_noise_filter_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_cfa_noise_filter_setup_rec
inline constexpr dsp_field dspf_cfa_noise_filter_setup[] = {DSPCMD_cfa_noise_filter_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Same layout as the RGB gain record: red, green even, green odd, blue, then group_index at 20
// with DSPF_FIX0. The two are still separate types, so a change in one list does not carry over to
// the other.
struct dsp_digital_gain_sat_level_rec {
  DSPCMD_digital_gain_sat_level(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_digital_gain_sat_level_rec
inline constexpr dsp_field dspf_digital_gain_sat_level[] = {DSPCMD_digital_gain_sat_level(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// enable and group_index are 16-bit halves of the first word here, whereas in the gain and
// saturation commands group_index is a full word at offset 20. The gain curve is held by value,
// 256 * 2 = 512 bytes, and the block has just its address at 16.
struct dsp_local_exposure_rec {
  DSPCMD_local_exposure(DSPF_M, DSPF_MA)
  uint16_t gain_curve[256];
};
#define DSPF_REC dsp_local_exposure_rec
// The reserved bytes at 30 and 31 are part of the list, so they count in the size of 32 - 4 = 28
// bytes, while the 512 bytes of gain_curve do not.
inline constexpr dsp_field dspf_local_exposure[] = {DSPCMD_local_exposure(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC

// One descriptor per command, in rising code order. std::size follows a field table by itself, and
// needs the complete array, so this table has to come after them all. The record size is a plain
// number: adding a word to a list means raising it here by 4 by hand. Size 0 marks the commands
// built from their arguments. Titles of DSPQ_SWITCH rows begin with a %s to be filled in, and the
// single DSPQ_DIRECT row has none, so changing the queue kind of a row means looking at its title
// too.
inline constexpr dsp_cmd_desc dsp_cmd_family_img1[] = {
    {DSP_CMD_SENSOR_INPUT_SETUP, "%s sensor input setup command", "dsp_sensor_input_setup", DSPQ_SWITCH, DSPL_CMD, 0, 16, dspf_sensor_input_setup, std::size(dspf_sensor_input_setup)},
    {DSP_CMD_RGB_GAIN_ADJUST, "%s RGB gain adjustment command", "dsp_rgb_gain_adjust", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_rgb_gain_adjust, std::size(dspf_rgb_gain_adjust)},
    {DSP_CMD_VIGNETTE_COMPENSATION, "%s vignette compensation command", "dsp_vignette_compensation", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_vignette_compensation, std::size(dspf_vignette_compensation)},
    {DSP_CMD_AAA_STATISTICS_SETUP, "%s AAA statistics setup command", "dsp_aaa_statistics_setup", DSPQ_SWITCH, DSPL_IMG, 0, 72, dspf_aaa_statistics_setup, std::size(dspf_aaa_statistics_setup)},
    {DSP_CMD_LUMA_SHARPEN_SETUP, "%s luma sharpen setup command", "dsp_luma_sharpen_setup", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_luma_sharpen_setup, std::size(dspf_luma_sharpen_setup)},
    {DSP_CMD_RGB_TO_RGB_SETUP, "%s RGB to RGB setup command", "dsp_rgb_to_rgb_setup", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_rgb_to_rgb_setup, std::size(dspf_rgb_to_rgb_setup)},
    {DSP_CMD_RGB_TO_YUV_SETUP, "%s RGB to YUV setup command", "dsp_rgb_to_yuv_setup", DSPQ_SWITCH, DSPL_IMG, 0, 28, dspf_rgb_to_yuv_setup, std::size(dspf_rgb_to_yuv_setup)},
    {DSP_CMD_NOISE_FILTER_SETUP, "%s noise filter setup command", "dsp_noise_filter_setup", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_noise_filter_setup, std::size(dspf_noise_filter_setup)},
    {DSP_CMD_BAD_PIXEL_CORRECT_SETUP, "%s bad pixel correct setup command", "dsp_bad_pixel_correct_setup", DSPQ_SWITCH, DSPL_IMG, 0, 24, dspf_bad_pixel_correct_setup, std::size(dspf_bad_pixel_correct_setup)},
    {DSP_CMD_VIDEO_FIN_FOUT_SETUP, "%s video fin fout setup command", "dsp_video_fin_fout_setup", DSPQ_SWITCH, DSPL_CMD, 0, 8, dspf_video_fin_fout_setup, std::size(dspf_video_fin_fout_setup)},
    {DSP_CMD_CFA_LEAKAGE_FILTER_SETUP, "%s CFA domain leakage filter setup command", "dsp_cfa_leakage_filter_setup", DSPQ_SWITCH, DSPL_IMG, 0, 12, dspf_cfa_leakage_filter_setup, std::size(dspf_cfa_leakage_filter_setup)},
    {DSP_CMD_MCTF_MV_STABILIZER_SETUP, "%s MCTF mv stabilizer setup command", "dsp_mctf_mv_stabilizer_setup", DSPQ_SWITCH, DSPL_IMG, 0, 8, dspf_mctf_mv_stabilizer_setup, std::size(dspf_mctf_mv_stabilizer_setup)},
    {DSP_CMD_SET_SLOW_SHUTTER_UPSAMPLING, "%s Set slow shutter upsampling rate", "dsp_set_slow_shutter_upsampling", DSPQ_SWITCH, DSPL_CMD, 0, 0, dspf_set_slow_shutter_upsampling, std::size(dspf_set_slow_shutter_upsampling)},
    {DSP_CMD_SET_SENSOR_REPEAT_FRAME, "Set sensor repeat frame command", "dsp_set_sensor_repeat_frame", DSPQ_DIRECT, DSPL_CMD, 0, 8, dspf_set_sensor_repeat_frame, std::size(dspf_set_sensor_repeat_frame)},
    {DSP_CMD_MCTF_GMV_SETUP, "%s MCTF gmv setup command", "dsp_mctf_gmv_setup", DSPQ_SWITCH, DSPL_IMG, 0, 8, dspf_mctf_gmv_setup, std::size(dspf_mctf_gmv_setup)},
    {DSP_CMD_DIS_SETUP, "%s Dis setup command", "dsp_dis_setup", DSPQ_SWITCH, DSPL_IMG, 0, 64, dspf_dis_setup, std::size(dspf_dis_setup)},
    {DSP_CMD_VIN_CAPTURE_WINDOW, "%s vin capture window command", "dsp_vin_capture_window", DSPQ_SWITCH, DSPL_CMD, 0, 60, dspf_vin_capture_window, std::size(dspf_vin_capture_window)},
    {DSP_CMD_AMPLIFIER_LINEAR, "%s amplifier linear command", "dsp_amplifier_linear", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_amplifier_linear, std::size(dspf_amplifier_linear)},
    {DSP_CMD_PIXEL_SHUFFLE, "%s pixel shuffle command", "dsp_pixel_shuffle", DSPQ_SWITCH, DSPL_IMG, 0, 44, dspf_pixel_shuffle, std::size(dspf_pixel_shuffle)},
    {DSP_CMD_BLACK_LEVEL_CORRECT, "%s black level correct command", "dsp_black_level_correct", DSPQ_SWITCH, DSPL_IMG, 0, 84, dspf_black_level_correct, std::size(dspf_black_level_correct)},
    {DSP_CMD_BLACK_LEVEL_STATE_TABLE, "%s black level state table command", "dsp_black_level_state_table", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_black_level_state_table, std::size(dspf_black_level_state_table)},
    {DSP_CMD_BLACK_LEVEL_DETECTION_WINDOW, "%s black level detection window command", "dsp_black_level_detection_window", DSPQ_SWITCH, DSPL_IMG, 0, 36, dspf_black_level_detection_window, std::size(dspf_black_level_detection_window)},
    {DSP_CMD_FIXED_PATTERN_NOISE_CORRECT, "%s fixed pattern noise correct command", "dsp_fixed_pattern_noise_correct", DSPQ_SWITCH, DSPL_IMG, 0, 44, dspf_fixed_pattern_noise_correct, std::size(dspf_fixed_pattern_noise_correct)},
    {DSP_CMD_CFA_NOISE_FILTER_SETUP, "%s cfa noise filter setup command", "dsp_cfa_noise_filter_setup", DSPQ_SWITCH, DSPL_IMG, 0, 84, dspf_cfa_noise_filter_setup, std::size(dspf_cfa_noise_filter_setup)},
    {DSP_CMD_DIGITAL_GAIN_SAT_LEVEL, "%s digital gain sat. level command", "dsp_digital_gain_sat_level", DSPQ_SWITCH, DSPL_IMG, 0, 20, dspf_digital_gain_sat_level, std::size(dspf_digital_gain_sat_level)},
    {DSP_CMD_LOCAL_EXPOSURE, "%s local exposure command", "dsp_local_exposure", DSPQ_SWITCH, DSPL_IMG, 0, 28, dspf_local_exposure, std::size(dspf_local_exposure)},
};
// clang-format on
