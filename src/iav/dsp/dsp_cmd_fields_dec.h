// Field lists of the DSP commands: decode, playback and multi-scene (0x5002-0x5018).
//
// One list per command: F(name, offset, type, first bit, bit width, dump, flags) for a
// scalar field and A(name, offset, type, first bit, bit width, count, stride, dump, flags)
// for an array; offsets are bytes in the 128-byte block. See dsp_cmd_table.h.
// clang-format off
#pragma once

#include "src/iav/dsp/dsp_cmd_code.h"
#include "src/iav/dsp/dsp_cmd_field.h"

// 0x5002 h264 decode command: dsp_h264_decode, direct, command log, record 28 bytes
#define DSPCMD_h264_decode(F, A) \
  F(bits_fifo_start, 4, u32, 0, 32, HEX, DSPF_ADDR) \
  F(bits_fifo_end, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(num_pics, 12, u32, 0, 32, HEX, 0) \
  F(num_frame_decode, 16, u32, 0, 32, HEX, 0) \
  F(first_frame_display, 20, u32, 0, 32, HEX, 0) \
  F(fade_in_on, 24, u32, 0, 32, HEX, 0) \
  F(fade_out_on, 28, u32, 0, 32, HEX, 0)

// 0x5003 jpeg decode command: dsp_jpeg_decode, direct, command log, record 24 bytes
#define DSPCMD_jpeg_decode(F, A) \
  F(bits_fifo_start, 4, u32, 0, 32, HEX, DSPF_ADDR) \
  F(bits_fifo_end, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(main_rotation, 12, u8, 0, 8, HEX, 0) \
  F(ycbcr_position, 13, u8, 0, 8, HEX, 0) \
  A(rsv_14, 14, u8, 0, 8, 2, 1, HIDE, 0) \
  F(frame_duration, 16, u32, 0, 32, HEX, 0) \
  F(num_frame_decode, 20, u32, 0, 32, HEX, 0) \
  F(already_decoded, 24, u8, 0, 8, HEX, 0) \
  F(sec_rotation, 25, u8, 0, 8, HEX, 0) \
  A(rsv_26, 26, u8, 0, 8, 2, 1, HIDE, 0)

// 0x5004 raw pic decode command: dsp_raw_pic_decode, direct, command log, record 16 bytes
#define DSPCMD_raw_pic_decode(F, A) \
  F(raw_pic_addr, 4, u32, 0, 32, HEX, DSPF_ADDR) \
  F(input_width, 8, u16, 0, 16, DEC, 0) \
  F(input_height, 10, u16, 0, 16, DEC, 0) \
  F(input_pitch, 12, u16, 0, 16, DEC, 0) \
  F(rotation, 14, u8, 0, 8, HEX, 0) \
  F(bayer_pattern, 15, u8, 0, 8, HEX, 0) \
  F(resolution, 16, u8, 0, 8, HEX, 0) \
  F(already_decoded, 17, u8, 0, 8, HEX, 0) \
  A(rsv_18, 18, u8, 0, 8, 2, 1, HIDE, 0)

// 0x5005 rescale postproc command: dsp_rescale_postproc, direct, command log, record 88 bytes
#define DSPCMD_rescale_postproc(F, A) \
  F(input_center_x, 4, u16, 0, 16, DEC, 0) \
  F(input_center_y, 6, u16, 0, 16, DEC, 0) \
  F(display_win_offset_x, 8, u16, 0, 16, DEC, 0) \
  F(display_win_offset_y, 10, u16, 0, 16, DEC, 0) \
  F(display_win_width, 12, u16, 0, 16, DEC, 0) \
  F(display_win_height, 14, u16, 0, 16, DEC, 0) \
  F(zoom_factor_x, 16, u32, 0, 32, HEX, 0) \
  F(zoom_factor_y, 20, u32, 0, 32, HEX, 0) \
  F(apply_yuv, 24, u8, 0, 8, HEX, 0) \
  F(apply_luma, 25, u8, 0, 8, HEX, 0) \
  F(apply_noise, 26, u8, 0, 8, HEX, 0) \
  F(pip_enable, 27, u8, 0, 8, HEX, 0) \
  F(pip_x_offset, 28, u16, 0, 16, DEC, 0) \
  F(pip_y_offset, 30, u16, 0, 16, DEC, 0) \
  F(pip_x_size, 32, u16, 0, 16, DEC, 0) \
  F(pip_y_size, 34, u16, 0, 16, DEC, 0) \
  F(sec_display_win_offset_x, 36, u16, 0, 16, DEC, 0) \
  F(sec_display_win_offset_y, 38, u16, 0, 16, DEC, 0) \
  F(sec_display_win_width, 40, u16, 0, 16, DEC, 0) \
  F(sec_display_win_height, 42, u16, 0, 16, DEC, 0) \
  F(sec_zoom_factor_x, 44, u32, 0, 32, HEX, 0) \
  F(sec_zoom_factor_y, 48, u32, 0, 32, HEX, 0) \
  F(animated_rotation, 52, u32, 31, 1, HEX, 0) \
  F(warp_horizontal_table_address, 56, u32, 0, 32, HEX, 0) \
  F(warp_vertical_table_address, 60, u32, 0, 32, HEX, 0) \
  F(grid_array_width, 64, u8, 0, 8, HEX, 0) \
  F(grid_array_height, 65, u8, 0, 8, HEX, 0) \
  F(horz_grid_spacing_exponent, 66, u8, 0, 8, HEX, 0) \
  F(vert_grid_spacing_exponent, 67, u8, 0, 8, HEX, 0) \
  F(vert_warp_grid_array_width, 68, u8, 0, 8, HEX, 0) \
  F(vert_warp_grid_array_height, 69, u8, 0, 8, HEX, 0) \
  F(vert_warp_horz_grid_spacing_exponent, 70, u8, 0, 8, HEX, 0) \
  F(vert_warp_vert_grid_spacing_exponent, 71, u8, 0, 8, HEX, 0) \
  F(vout0_flip, 72, u8, 0, 8, HEX, 0) \
  F(vout0_rotate, 73, u8, 0, 8, HEX, 0) \
  F(vout0_win_offset_x, 74, u16, 0, 16, HEX, 0) \
  F(vout0_win_offset_y, 76, u16, 0, 16, HEX, 0) \
  F(vout0_win_width, 78, u16, 0, 16, HEX, 0) \
  F(vout0_win_height, 80, u16, 0, 16, HEX, 0) \
  F(vout1_flip, 82, u8, 0, 8, HEX, 0) \
  F(vout1_rotate, 83, u8, 0, 8, HEX, 0) \
  F(vout1_win_offset_x, 84, u16, 0, 16, HEX, 0) \
  F(vout1_win_offset_y, 86, u16, 0, 16, HEX, 0) \
  F(vout1_win_width, 88, u16, 0, 16, HEX, 0) \
  F(vout1_win_height, 90, u16, 0, 16, HEX, 0)

// 0x5006 (no dump): dsp_h264_decode_bits_fifo_update, direct, none log, built from its arguments
#define DSPCMD_h264_decode_bits_fifo_update(F, A) \
  F(bits_fifo_start, 4, u32, 0, 32, HIDE, DSPF_ADDR) \
  F(bits_fifo_end, 8, u32, 0, 32, HIDE, DSPF_ADDR) \
  F(num_pics, 12, u32, 0, 32, HIDE, 0)

// 0x5007 h264 playback speed command: dsp_h264_playback_speed, direct, command log, record 4 bytes
#define DSPCMD_h264_playback_speed(F, A) \
  F(speed, 4, u16, 0, 16, HEX, 0) \
  F(scan_mode, 6, u8, 0, 8, HEX, 0) \
  F(direction, 7, u8, 0, 8, HEX, 0)

// 0x5008 h264 trickplay command: dsp_h264_trickplay, direct, command log, built from its arguments
#define DSPCMD_h264_trickplay(F, A) \
  F(mode, 4, u8, 0, 8, HEX, 0)

// 0x5009 h264 decode stop command: dsp_h264_decode_stop, direct, command log, built from its arguments
#define DSPCMD_h264_decode_stop(F, A) \
  F(stop_flag, 4, u8, 0, 8, HEX, 0)

// 0x5010 multi scene decode command: dsp_multi_scene_decode, direct, command log, record 116 bytes
#define DSPCMD_multi_scene_decode(F, A) \
  F(total_scenes, 4, u32, 0, 8, HEX, 0) \
  F(start_scene_num, 4, u32, 8, 8, HEX, 0) \
  F(scene_num, 4, u32, 16, 8, HEX, 0) \
  F(end, 4, u32, 24, 4, HEX, 0) \
  F(fast_mode, 4, u32, 28, 4, HEX, 0) \
  A(offset_x, 8, s16, 0, 16, 4, 28, DEC, 0) \
  A(offset_y, 10, s16, 0, 16, 4, 28, DEC, 0) \
  A(width, 12, u16, 0, 16, 4, 28, DEC, 0) \
  A(height, 14, u16, 0, 16, 4, 28, DEC, 0) \
  A(sec_offset_x, 16, s16, 0, 16, 4, 28, DEC, 0) \
  A(sec_offset_y, 18, s16, 0, 16, 4, 28, DEC, 0) \
  A(sec_width, 20, u16, 0, 16, 4, 28, DEC, 0) \
  A(sec_height, 22, u16, 0, 16, 4, 28, DEC, 0) \
  A(source_base, 24, u32, 0, 32, 4, 28, HEX, 0) \
  A(source_size, 28, u32, 0, 24, 4, 28, HEX, 0) \
  A(source_type, 28, u32, 24, 4, 4, 28, HEX, 0) \
  A(rotation, 28, u32, 28, 4, 4, 28, HEX, 0) \
  A(thumbnail_id, 32, u32, 0, 8, 4, 28, HEX, 0) \
  A(decode_only, 32, u32, 8, 4, 4, 28, HEX, 0) \
  A(sec_rotation, 32, u32, 12, 4, 4, 28, DEC, 0)

// 0x5011 capture video picture command: dsp_capture_video_picture, direct, command log, record 68 bytes
#define DSPCMD_capture_video_picture(F, A) \
  F(coded_pic_base, 4, u32, 0, 32, HEX, DSPF_ADDR) \
  F(coded_pic_limit, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(thumbnail_pic_base, 12, u32, 0, 32, HEX, DSPF_ADDR) \
  F(thumbnail_pic_limit, 16, u32, 0, 32, HEX, DSPF_ADDR) \
  F(thumbnail_width, 20, u16, 0, 16, DEC, 0) \
  F(thumbnail_height, 22, u16, 0, 16, DEC, 0) \
  F(thumbnail_letterbox_strip_width, 24, u16, 0, 16, DEC, 0) \
  F(thumbnail_letterbox_strip_height, 26, u16, 0, 16, DEC, 0) \
  F(thumbnail_letterbox_strip_y, 28, u8, 0, 8, HEX, 0) \
  F(thumbnail_letterbox_strip_cb, 29, u8, 0, 8, HEX, 0) \
  F(thumbnail_letterbox_strip_cr, 30, u8, 0, 8, HEX, 0) \
  F(rsv_31, 31, u8, 0, 8, HIDE, 0) \
  F(quant_matrix_addr, 32, u32, 0, 32, HEX, DSPF_ADDR) \
  F(target_pic_width, 36, u16, 0, 16, DEC, 0) \
  F(target_pic_height, 38, u16, 0, 16, DEC, 0) \
  F(pic_structure, 40, u32, 0, 8, HEX, 0) \
  F(screennail_pic_base, 44, u32, 0, 32, HEX, DSPF_ADDR) \
  F(screennail_pic_limit, 48, u32, 0, 32, HEX, DSPF_ADDR) \
  F(screennail_width, 52, u16, 0, 16, DEC, 0) \
  F(screennail_height, 54, u16, 0, 16, DEC, 0) \
  F(screennail_letterbox_strip_width, 56, u16, 0, 16, DEC, 0) \
  F(screennail_letterbox_strip_height, 58, u16, 0, 16, DEC, 0) \
  F(screennail_letterbox_strip_y, 60, u8, 0, 8, HEX, 0) \
  F(screennail_letterbox_strip_cb, 61, u8, 0, 8, HEX, 0) \
  F(screennail_letterbox_strip_cr, 62, u8, 0, 8, HEX, 0) \
  F(rsv_63, 63, u8, 0, 8, HIDE, 0) \
  F(quant_matrix_addr_thumbnail, 64, u32, 0, 32, HEX, DSPF_ADDR) \
  F(quant_matrix_addr_screennail, 68, u32, 0, 32, HEX, DSPF_ADDR)

// 0x5012 capture still picture command: dsp_capture_still_picture, direct, command log, record 72 bytes
#define DSPCMD_capture_still_picture(F, A) \
  F(coded_pic_base, 4, u32, 0, 32, HEX, DSPF_ADDR) \
  F(coded_pic_limit, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(thumbnail_pic_base, 12, u32, 0, 32, HEX, DSPF_ADDR) \
  F(thumbnail_pic_limit, 16, u32, 0, 32, HEX, DSPF_ADDR) \
  F(thumbnail_width, 20, u16, 0, 16, DEC, 0) \
  F(thumbnail_height, 22, u16, 0, 16, DEC, 0) \
  F(thumbnail_letterbox_strip_width, 24, u16, 0, 16, DEC, 0) \
  F(thumbnail_letterbox_strip_height, 26, u16, 0, 16, DEC, 0) \
  F(thumbnail_letterbox_strip_y, 28, u8, 0, 8, HEX, 0) \
  F(thumbnail_letterbox_strip_cb, 29, u8, 0, 8, HEX, 0) \
  F(thumbnail_letterbox_strip_cr, 30, u8, 0, 8, HEX, 0) \
  F(capture_multi_scene, 31, u8, 0, 8, HEX, 0) \
  F(quant_matrix_addr, 32, u32, 0, 32, HEX, DSPF_ADDR) \
  F(screennail_pic_base, 36, u32, 0, 32, HEX, DSPF_ADDR) \
  F(screennail_pic_limit, 40, u32, 0, 32, HEX, DSPF_ADDR) \
  F(screennail_width, 44, u16, 0, 16, DEC, 0) \
  F(screennail_height, 46, u16, 0, 16, DEC, 0) \
  F(screennail_letterbox_strip_width, 48, u16, 0, 16, DEC, 0) \
  F(screennail_letterbox_strip_height, 50, u16, 0, 16, DEC, 0) \
  F(screennail_letterbox_strip_y, 52, u8, 0, 8, HEX, 0) \
  F(screennail_letterbox_strip_cb, 53, u8, 0, 8, HEX, 0) \
  F(screennail_letterbox_strip_cr, 54, u8, 0, 8, HEX, 0) \
  F(rsv_55, 55, u8, 0, 8, HIDE, 0) \
  F(input_offset_x, 56, u16, 0, 16, DEC, 0) \
  F(input_offset_y, 58, u16, 0, 16, DEC, 0) \
  F(input_width, 60, u16, 0, 16, DEC, 0) \
  F(input_height, 62, u16, 0, 16, DEC, 0) \
  F(target_pic_width, 64, u16, 0, 16, DEC, 0) \
  F(target_pic_height, 66, u16, 0, 16, DEC, 0) \
  F(quant_matrix_addr_thumbnail, 68, u32, 0, 32, HEX, DSPF_ADDR) \
  F(quant_matrix_addr_screennail, 72, u32, 0, 32, HEX, DSPF_ADDR)

// 0x5013 JPEG decode freeze command: dsp_jpeg_decode_freeze, direct, command log, built from its arguments
#define DSPCMD_jpeg_decode_freeze(F, A) \
  F(freeze_state, 4, u8, 0, 8, HEX, 0)

// 0x5014 multi scene setup command: dsp_multi_scene_setup, direct, command log, record 24 bytes
#define DSPCMD_multi_scene_setup(F, A) \
  F(if_save_thumbnail, 4, u8, 0, 8, DEC, 0) \
  F(total_thumbnail, 5, u8, 0, 8, DEC, 0) \
  F(saving_thumbnail_width, 6, u16, 0, 16, DEC, 0) \
  F(saving_thumbnail_height, 8, u16, 0, 16, DEC, 0) \
  F(if_save_large_thumbnail, 10, u8, 0, 8, DEC, 0) \
  F(total_large_thumbnail, 11, u8, 0, 8, DEC, 0) \
  F(saving_large_thumbnail_width, 12, u16, 0, 16, DEC, 0) \
  F(saving_large_thumbnail_height, 14, u16, 0, 16, DEC, 0) \
  F(if_capture_large_size_thumbnail, 16, u8, 0, 8, DEC, 0) \
  F(rsv_17, 17, u8, 0, 8, HIDE, 0) \
  F(large_thumbnail_pic_width, 18, u16, 0, 16, DEC, 0) \
  F(large_thumbnail_pic_height, 20, u16, 0, 16, DEC, 0) \
  F(visual_effect_type, 22, u8, 0, 8, DEC, 0) \
  F(rsv_23, 23, u8, 0, 8, HIDE, 0) \
  F(extra_total_thumbnail, 24, u16, 0, 16, DEC, 0) \
  A(rsv_26, 26, u8, 0, 8, 2, 1, HIDE, 0)

// 0x5015 Multi scene decode adv command: dsp_multi_scene_decode_adv, direct, command log, record 112 bytes
#define DSPCMD_multi_scene_decode_adv(F, A) \
  F(total_scenes, 4, u32, 0, 8, HEX, 0) \
  F(start_scene_num, 4, u32, 8, 8, HEX, 0) \
  F(scene_num, 4, u32, 16, 8, HEX, 0) \
  F(end, 4, u32, 24, 4, HEX, 0) \
  F(buffer_source_only, 4, u32, 28, 2, HEX, 0) \
  F(fast_mode, 4, u32, 30, 2, HEX, 0) \
  A(input_offset_x, 8, s16, 0, 16, 3, 36, HEX, 0) \
  A(input_offset_y, 10, s16, 0, 16, 3, 36, HEX, 0) \
  A(input_width, 12, u16, 0, 16, 3, 36, HEX, 0) \
  A(input_height, 14, u16, 0, 16, 3, 36, HEX, 0) \
  A(main_output_offset_x, 16, s16, 0, 16, 3, 36, HEX, 0) \
  A(main_output_offset_y, 18, s16, 0, 16, 3, 36, HEX, 0) \
  A(main_output_width, 20, u16, 0, 16, 3, 36, HEX, 0) \
  A(main_output_height, 22, u16, 0, 16, 3, 36, HEX, 0) \
  A(sec_output_offset_x, 24, s16, 0, 16, 3, 36, HEX, 0) \
  A(sec_output_offset_y, 26, s16, 0, 16, 3, 36, HEX, 0) \
  A(sec_output_width, 28, u16, 0, 16, 3, 36, HEX, 0) \
  A(sec_output_height, 30, u16, 0, 16, 3, 36, HEX, 0) \
  A(source_base, 32, u32, 0, 32, 3, 36, HEX, 0) \
  A(source_size, 36, u32, 0, 24, 3, 36, HEX, 0) \
  A(source_type, 36, u32, 24, 4, 3, 36, HEX, 0) \
  A(rotation, 36, u32, 28, 4, 3, 36, HEX, 0) \
  A(thumbnail_id, 40, u32, 0, 8, 3, 36, HEX, 0) \
  A(decode_only, 40, u32, 8, 4, 3, 36, HEX, 0) \
  A(luman_gain, 40, u32, 12, 8, 3, 36, HEX, 0) \
  A(thumbnail_type, 40, u32, 20, 2, 3, 36, HEX, 0)

// 0x5016 JPEG decode thumbnail warp: dsp_jpeg_decode_thumbnail_warp, switchable, command log, record 32 bytes
#define DSPCMD_jpeg_decode_thumbnail_warp(F, A) \
  F(src_thm_id, 4, u8, 0, 8, HEX, 0) \
  F(dst_thm_id, 5, u8, 0, 8, HEX, 0) \
  F(origin_height, 6, u16, 0, 16, HEX, 0) \
  F(mirror_height, 8, u16, 0, 16, HEX, 0) \
  A(rsv_10, 10, u8, 0, 8, 2, 1, HIDE, 0) \
  F(if_draw_border, 12, u8, 0, 8, HEX, 0) \
  F(border_y, 13, u8, 0, 8, HEX, 0) \
  F(border_u, 14, u8, 0, 8, HEX, 0) \
  F(border_v, 15, u8, 0, 8, HEX, 0) \
  F(if_mirror_effect, 16, u8, 0, 8, HEX, 0) \
  F(mirror_luma_gain, 17, u8, 0, 8, HEX, 0) \
  F(horz_warp_control, 18, u8, 0, 8, HEX, 0) \
  F(vert_warp_control, 19, u8, 0, 8, HEX, 0) \
  F(warp_horizontal_table_address, 20, u32, 0, 32, HEX, 0) \
  F(warp_vertical_table_address, 24, u32, 0, 32, HEX, 0) \
  F(grid_array_width, 28, u8, 0, 8, HEX, 0) \
  F(grid_array_height, 29, u8, 0, 8, HEX, 0) \
  F(horz_grid_spacing_exponent, 30, u8, 0, 8, HEX, 0) \
  F(vert_grid_spacing_exponent, 31, u8, 0, 8, HEX, 0) \
  F(vert_warp_grid_array_width, 32, u8, 0, 8, HEX, 0) \
  F(vert_warp_grid_array_height, 33, u8, 0, 8, HEX, 0) \
  F(vert_warp_horz_grid_spacing_exponent, 34, u8, 0, 8, HEX, 0) \
  F(vert_warp_vert_grid_spacing_exponent, 35, u8, 0, 8, HEX, 0)

// 0x5017 Multi scene decode adv 2 command: dsp_multi_scene_decode_adv2, direct, command log, record 112 bytes
#define DSPCMD_multi_scene_decode_adv2(F, A) \
  F(total_scenes, 4, u32, 0, 8, HEX, 0) \
  F(start_scene_num, 4, u32, 8, 8, HEX, 0) \
  F(scene_num, 4, u32, 16, 8, HEX, 0) \
  F(end, 4, u32, 24, 1, HEX, 0) \
  F(update_lcd_only, 4, u32, 25, 1, HEX, 0) \
  F(buffer_source_only, 4, u32, 26, 1, HEX, 0) \
  F(fast_mode, 4, u32, 27, 1, HEX, 0) \
  F(use_single_prev_filter, 4, u32, 28, 1, HEX, 0) \
  A(input_offset_x, 8, s16, 0, 16, 3, 36, HEX, 0) \
  A(input_offset_y, 10, s16, 0, 16, 3, 36, HEX, 0) \
  A(input_width, 12, u16, 0, 16, 3, 36, HEX, 0) \
  A(input_height, 14, u16, 0, 16, 3, 36, HEX, 0) \
  A(main_output_offset_x, 16, s16, 0, 16, 3, 36, HEX, 0) \
  A(main_output_offset_y, 18, s16, 0, 16, 3, 36, HEX, 0) \
  A(main_output_width, 20, u16, 0, 16, 3, 36, HEX, 0) \
  A(main_output_height, 22, u16, 0, 16, 3, 36, HEX, 0) \
  A(sec_output_offset_x, 24, s16, 0, 16, 3, 36, HEX, 0) \
  A(sec_output_offset_y, 26, s16, 0, 16, 3, 36, HEX, 0) \
  A(sec_output_width, 28, u16, 0, 16, 3, 36, HEX, 0) \
  A(sec_output_height, 30, u16, 0, 16, 3, 36, HEX, 0) \
  A(source_base, 32, u32, 0, 32, 3, 36, HEX, 0) \
  A(source_size, 36, u32, 0, 24, 3, 36, HEX, 0) \
  A(source_type, 36, u32, 24, 4, 3, 36, HEX, 0) \
  A(main_rotation, 36, u32, 28, 4, 3, 36, HEX, 0) \
  A(sec_rotation, 40, u32, 0, 4, 3, 36, HEX, 0) \
  A(thumbnail_id, 40, u32, 4, 11, 3, 36, HEX, 0) \
  A(decode_only, 40, u32, 15, 1, 3, 36, HEX, 0) \
  A(luman_gain, 40, u32, 16, 8, 3, 36, HEX, 0) \
  A(thumbnail_type, 40, u32, 24, 2, 3, 36, HEX, 0)

// 0x5018 Rescale dram to dram command: dsp_rescale_dram_to_dram, direct, command log, record 40 bytes
#define DSPCMD_rescale_dram_to_dram(F, A) \
  F(input_y_daddr, 4, u32, 0, 32, HEX, 0) \
  F(input_uv_daddr, 8, u32, 0, 32, HEX, 0) \
  F(input_offset_x, 12, u16, 0, 16, HEX, 0) \
  F(input_offset_y, 14, u16, 0, 16, HEX, 0) \
  F(input_pic_width, 16, u16, 0, 16, HEX, 0) \
  F(input_pic_height, 18, u16, 0, 16, HEX, 0) \
  F(input_pic_dpitch, 20, u16, 0, 16, HEX, 0) \
  F(input_ch_fmt, 22, u8, 0, 8, HEX, 0) \
  F(input_rotate_direction, 23, u8, 0, 8, HEX, 0) \
  F(output_y_daddr, 24, u32, 0, 32, HEX, 0) \
  F(output_uv_daddr, 28, u32, 0, 32, HEX, 0) \
  F(output_offset_x, 32, u16, 0, 16, HEX, 0) \
  F(output_offset_y, 34, u16, 0, 16, HEX, 0) \
  F(output_pic_width, 36, u16, 0, 16, HEX, 0) \
  F(output_pic_height, 38, u16, 0, 16, HEX, 0) \
  F(output_pic_dpitch, 40, u16, 0, 16, HEX, 0) \
  F(output_ch_fmt, 42, u8, 0, 8, HEX, 0) \
  F(rsv_43, 43, u8, 0, 8, HIDE, 0)
// Records of the builders: the fields in list order (see dsp_cmd_field.h).
struct dsp_h264_decode_rec {
  // Each F entry becomes one member and each A entry an array member, in list order, so the list
  // fixes the record layout as well as the block layout. Here the seven u32 members take 28 bytes
  // without padding, and each lies 4 bytes lower in the record than in the block, because block
  // word 0 holds the command code: num_pics is at 8 here and at 12 there.
  DSPCMD_h264_decode(DSPF_M, DSPF_MA)
};
// DSPF_ROW and DSPF_AROW take offsetof(DSPF_REC, name), and the macro is looked up when the table
// below expands. It must therefore name the record of the same command at that point, and it is
// undefined again straight after so that the next command can set its own.
#define DSPF_REC dsp_h264_decode_rec
// The same list expands a second time, now into rows, so a field added to the list gets its member
// and its row together. The first row reads offset 4, u32, bits 0-31, count 1, stride 0, rec_off
// 0. The two fifo rows carry DSPF_ADDR, so dspf_put turns 0xC0100000 into 0x00100000 while the
// record keeps the ARM address.
inline constexpr dsp_field dspf_h264_decode[] = {DSPCMD_h264_decode(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The rsv_ arrays spell out the gaps as members, which leaves the compiler no padding to add:
// rsv_14 brings frame_duration to record offset 12 (block 16), and rsv_26 rounds the record up to
// 24 bytes.
struct dsp_jpeg_decode_rec {
  DSPCMD_jpeg_decode(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_jpeg_decode_rec
// HIDE on the rsv_ rows only affects the dump. dsp_cmd_pack treats them like other rows, so
// whatever the record holds in those bytes goes into the block.
inline constexpr dsp_field dspf_jpeg_decode[] = {DSPCMD_jpeg_decode(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// One address, three 16-bit sizes and six single bytes, counting the two of rsv_18, make 16 bytes
// with every member naturally aligned. Inserting a field in the middle of the list moves the later
// members, while their block offsets stay as written in the list.
struct dsp_raw_pic_decode_rec {
  DSPCMD_raw_pic_decode(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_raw_pic_decode_rec
// Only raw_pic_addr has an address rule. The other rows have flags 0 and fill their whole
// container, so their values arrive in the block unchanged.
inline constexpr dsp_field dspf_raw_pic_decode[] = {DSPCMD_raw_pic_decode(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The members fill 88 bytes, matching block bytes 4-91. animated_rotation is the one field here
// whose value is not stored in place: the record holds it as a plain number in a u32 of its own,
// not as a ready-made bit 31.
struct dsp_rescale_postproc_rec {
  DSPCMD_rescale_postproc(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rescale_postproc_rec
// The animated_rotation row has first bit 31 and width 1, so a record value of 1 becomes the word
// 0x80000000 at block offset 52 and dspf_get returns 1 again. Only the lowest bit survives: a
// value of 2 is shifted out and stores 0. The two warp table addresses have no address flag, so
// they are stored exactly as the record gives them.
inline constexpr dsp_field dspf_rescale_postproc[] = {DSPCMD_rescale_postproc(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// This command is built from arguments, yet it has a record too, because the rows need members for
// offsetof and dsp_cmd_unpack needs somewhere to put the values it reads back.
struct dsp_h264_decode_bits_fifo_update_rec {
  DSPCMD_h264_decode_bits_fifo_update(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_h264_decode_bits_fifo_update_rec
// All three rows are HIDE, in line with the empty title and DSPL_NONE in the descriptor. The
// address rule still applies to both fifo pointers, since dspf_put looks at the flags and not at
// the dump style.
inline constexpr dsp_field dspf_h264_decode_bits_fifo_update[] = {DSPCMD_h264_decode_bits_fifo_update(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// A 16-bit speed followed by two bytes fills exactly one block word, at offset 4.
struct dsp_h264_playback_speed_rec {
  DSPCMD_h264_playback_speed(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_h264_playback_speed_rec
inline constexpr dsp_field dspf_h264_playback_speed[] = {DSPCMD_h264_playback_speed(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// A single byte. The rest of the block after offset 4 stays zero, because dsp_cmd_pack clears all
// 128 bytes before it stores any field.
struct dsp_h264_trickplay_rec {
  DSPCMD_h264_trickplay(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_h264_trickplay_rec
inline constexpr dsp_field dspf_h264_trickplay[] = {DSPCMD_h264_trickplay(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Same one-byte shape as the trickplay record, but kept as a separate type so that its row names
// and offsets come from its own list.
struct dsp_h264_decode_stop_rec {
  DSPCMD_h264_decode_stop(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_h264_decode_stop_rec
inline constexpr dsp_field dspf_h264_decode_stop[] = {DSPCMD_h264_decode_stop(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The record is not an image of the block. Each bit field gets a full u32, and the per-scene
// values are grouped by field (offset_x[4], then offset_y[4], and so on), whereas the block keeps
// the fields of one scene together. It therefore takes 196 bytes, against the 116 bytes the
// command lays out in the block, and must be converted through the table, never copied with
// memcpy.
struct dsp_multi_scene_decode_rec {
  DSPCMD_multi_scene_decode(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_multi_scene_decode_rec
// Element k is read at rec_off + k * element size and written at off + k * 28, so the four scenes
// start at block offsets 8, 36, 64 and 92, and the last one ends at 120. The first five rows share
// the word at offset 4: total_scenes 4, start_scene_num 1, scene_num 2, end 1 and fast_mode 0 give
// 0x01020104. dspf_put rewrites only the bits of its own row, so rows sharing a word can be stored
// in any order.
inline constexpr dsp_field dspf_multi_scene_decode[] = {DSPCMD_multi_scene_decode(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The list members take the first 68 bytes and lie 4 bytes below their block offsets. The members
// declared after them belong to the record alone: with no row in the table, they are neither
// packed into the block nor filled by dsp_cmd_unpack.
struct dsp_capture_video_picture_rec {
  DSPCMD_capture_video_picture(DSPF_M, DSPF_MA)
  uint8_t quant[3][128];  // main picture, thumbnail, screennail
  // At record offset 452, after 68 bytes of fields and 384 bytes of quant. Since it has no row, a
  // record read back from a block keeps whatever value was here before.
  uint32_t obj_id;
};
#define DSPF_REC dsp_capture_video_picture_rec
// Nine rows carry DSPF_ADDR: the base and limit of the three pictures and the three quant matrix
// addresses. pic_structure owns a whole u32 but is only 8 bits wide, so a larger value is cut to
// its low byte and bits 8-31 of that word stay zero.
inline constexpr dsp_field dspf_capture_video_picture[] = {DSPCMD_capture_video_picture(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Close to the video picture record but not interchangeable with it. Byte 31 of the block is
// capture_multi_scene here instead of a reserved byte, the screennail fields start at 36 instead
// of 44, and the target size moves from 36 to 64, behind an input window that the video command
// does not have.
struct dsp_capture_still_picture_rec {
  DSPCMD_capture_still_picture(DSPF_M, DSPF_MA)
  uint8_t quant[3][128];  // main picture, thumbnail, screennail
  // At record offset 456, 4 bytes further than in the video picture record, because the fields
  // ahead of quant take 72 bytes instead of 68.
  uint32_t obj_id;
};
#define DSPF_REC dsp_capture_still_picture_rec
// The rows end at quant_matrix_addr_screennail, whose block bytes 72-75 match a copy_len of 72
// counted from offset 4. quant and obj_id are outside that range.
inline constexpr dsp_field dspf_capture_still_picture[] = {DSPCMD_capture_still_picture(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// One byte at block offset 4, with no array or address, so packing it is a plain store into a
// cleared block.
struct dsp_jpeg_decode_freeze_rec {
  DSPCMD_jpeg_decode_freeze(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_jpeg_decode_freeze_rec
inline constexpr dsp_field dspf_jpeg_decode_freeze[] = {DSPCMD_jpeg_decode_freeze(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Bytes and 16-bit values alternate, and rsv_17 and rsv_23 keep each 16-bit member on an even
// offset: large_thumbnail_pic_width is at 14 in the record and 18 in the block. rsv_26 then rounds
// the record up to 24 bytes.
struct dsp_multi_scene_setup_rec {
  DSPCMD_multi_scene_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_multi_scene_setup_rec
// total_thumbnail is a single byte, so it holds at most 255, while extra_total_thumbnail at offset
// 24 has 16 bits. The rsv_ rows are packed like the rest and only left out of the dump.
inline constexpr dsp_field dspf_multi_scene_setup[] = {DSPCMD_multi_scene_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Grouped by field like the multi scene decode record, but with three scenes instead of four: each
// scene needs 36 bytes, and a fourth would end at 152, past the 128-byte block. The record takes
// 192 bytes for 112 bytes of block.
struct dsp_multi_scene_decode_adv_rec {
  DSPCMD_multi_scene_decode_adv(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_multi_scene_decode_adv_rec
// Scenes start at 8, 44 and 80, and the last ends at 116. For scene 1 the word at 40 + 36 = 76
// collects four rows: thumbnail_id 5, decode_only 1, luman_gain 128 and thumbnail_type 2 give
// 0x00280105. The s16 offsets are sign extended on reading, so an input_offset_x of -16 is held as
// 0xfff0 and dspf_get returns 0xfffffff0.
inline constexpr dsp_field dspf_multi_scene_decode_adv[] = {DSPCMD_multi_scene_decode_adv(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// rsv_10 aligns the border bytes to block offset 12, and the two table addresses fall on word
// boundaries at 20 and 24, so the 32-byte record has no hidden padding.
struct dsp_jpeg_decode_thumbnail_warp_rec {
  DSPCMD_jpeg_decode_thumbnail_warp(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_jpeg_decode_thumbnail_warp_rec
// Neither table address has an address flag, so dspf_put clears no upper bits and the block
// carries the values as the builder set them.
inline constexpr dsp_field dspf_jpeg_decode_thumbnail_warp[] = {DSPCMD_jpeg_decode_thumbnail_warp(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// The scene geometry matches the adv record, but the bit fields do not: the header has five
// one-bit switches, and main and sec rotation are separate. With those extra u32 members the
// record takes 212 bytes, so one command's record cannot stand in for the other's even though both
// lay out 112 bytes in the block.
struct dsp_multi_scene_decode_adv2_rec {
  DSPCMD_multi_scene_decode_adv2(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_multi_scene_decode_adv2_rec
// thumbnail_id is 11 bits wide here, from bit 4, and so reaches 2047 where the adv command stops
// at 255. In the word at offset 40, sec_rotation 1, thumbnail_id 300, decode_only 1, luman_gain 64
// and thumbnail_type 1 give 0x014092C1. The header switches keep only their lowest bit: an end
// value of 2 stores 0 and does not spill into update_lcd_only.
inline constexpr dsp_field dspf_multi_scene_decode_adv2[] = {DSPCMD_multi_scene_decode_adv2(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
// Input and output are described by two runs of 20 bytes, at block offsets 4 and 24, that differ
// only in the last byte: input_rotate_direction on the input side, rsv_43 on the output side.
struct dsp_rescale_dram_to_dram_rec {
  DSPCMD_rescale_dram_to_dram(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rescale_dram_to_dram_rec
// The four _daddr rows have flags 0, unlike the address rows of the decode and capture commands,
// so these values are stored without clearing bits 29-31.
inline constexpr dsp_field dspf_rescale_dram_to_dram[] = {DSPCMD_rescale_dram_to_dram(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC

// One descriptor per command, tying its code to its rows. copy_len counts block bytes from offset
// 4, not the size of the record: multi scene decode has 116 here while its record takes 196. It is
// 0 for the four commands built from arguments. No entry sets DSPC_STREAM, so dsp_cmd_pack writes
// the bare code into word 0 and ignores channel and stream. The thumbnail warp is the only
// DSPQ_SWITCH entry, which is why its title alone starts with "%s ". fields and nfields must name
// the same table, or the loops over the rows run short or past its end.
inline constexpr dsp_cmd_desc dsp_cmd_family_dec[] = {
    {DSP_CMD_H264_DECODE, "h264 decode command", "dsp_h264_decode", DSPQ_DIRECT, DSPL_CMD, 0, 28, dspf_h264_decode, std::size(dspf_h264_decode)},
    {DSP_CMD_JPEG_DECODE, "jpeg decode command", "dsp_jpeg_decode", DSPQ_DIRECT, DSPL_CMD, 0, 24, dspf_jpeg_decode, std::size(dspf_jpeg_decode)},
    {DSP_CMD_RAW_PIC_DECODE, "raw pic decode command", "dsp_raw_pic_decode", DSPQ_DIRECT, DSPL_CMD, 0, 16, dspf_raw_pic_decode, std::size(dspf_raw_pic_decode)},
    {DSP_CMD_RESCALE_POSTPROC, "rescale postproc command", "dsp_rescale_postproc", DSPQ_DIRECT, DSPL_CMD, 0, 88, dspf_rescale_postproc, std::size(dspf_rescale_postproc)},
    {DSP_CMD_H264_DECODE_BITS_FIFO_UPDATE, "", "dsp_h264_decode_bits_fifo_update", DSPQ_DIRECT, DSPL_NONE, 0, 0, dspf_h264_decode_bits_fifo_update, std::size(dspf_h264_decode_bits_fifo_update)},
    {DSP_CMD_H264_PLAYBACK_SPEED, "h264 playback speed command", "dsp_h264_playback_speed", DSPQ_DIRECT, DSPL_CMD, 0, 4, dspf_h264_playback_speed, std::size(dspf_h264_playback_speed)},
    {DSP_CMD_H264_TRICKPLAY, "h264 trickplay command", "dsp_h264_trickplay", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_h264_trickplay, std::size(dspf_h264_trickplay)},
    {DSP_CMD_H264_DECODE_STOP, "h264 decode stop command", "dsp_h264_decode_stop", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_h264_decode_stop, std::size(dspf_h264_decode_stop)},
    {DSP_CMD_MULTI_SCENE_DECODE, "multi scene decode command", "dsp_multi_scene_decode", DSPQ_DIRECT, DSPL_CMD, 0, 116, dspf_multi_scene_decode, std::size(dspf_multi_scene_decode)},
    {DSP_CMD_CAPTURE_VIDEO_PICTURE, "capture video picture command", "dsp_capture_video_picture", DSPQ_DIRECT, DSPL_CMD, 0, 68, dspf_capture_video_picture, std::size(dspf_capture_video_picture)},
    {DSP_CMD_CAPTURE_STILL_PICTURE, "capture still picture command", "dsp_capture_still_picture", DSPQ_DIRECT, DSPL_CMD, 0, 72, dspf_capture_still_picture, std::size(dspf_capture_still_picture)},
    {DSP_CMD_JPEG_DECODE_FREEZE, "JPEG decode freeze command", "dsp_jpeg_decode_freeze", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_jpeg_decode_freeze, std::size(dspf_jpeg_decode_freeze)},
    {DSP_CMD_MULTI_SCENE_SETUP, "multi scene setup command", "dsp_multi_scene_setup", DSPQ_DIRECT, DSPL_CMD, 0, 24, dspf_multi_scene_setup, std::size(dspf_multi_scene_setup)},
    {DSP_CMD_MULTI_SCENE_DECODE_ADV, "Multi scene decode adv command", "dsp_multi_scene_decode_adv", DSPQ_DIRECT, DSPL_CMD, 0, 112, dspf_multi_scene_decode_adv, std::size(dspf_multi_scene_decode_adv)},
    {DSP_CMD_JPEG_DECODE_THUMBNAIL_WARP, "%s JPEG decode thumbnail warp", "dsp_jpeg_decode_thumbnail_warp", DSPQ_SWITCH, DSPL_CMD, 0, 32, dspf_jpeg_decode_thumbnail_warp, std::size(dspf_jpeg_decode_thumbnail_warp)},
    {DSP_CMD_MULTI_SCENE_DECODE_ADV2, "Multi scene decode adv 2 command", "dsp_multi_scene_decode_adv2", DSPQ_DIRECT, DSPL_CMD, 0, 112, dspf_multi_scene_decode_adv2, std::size(dspf_multi_scene_decode_adv2)},
    {DSP_CMD_RESCALE_DRAM_TO_DRAM, "Rescale dram to dram command", "dsp_rescale_dram_to_dram", DSPQ_DIRECT, DSPL_CMD, 0, 40, dspf_rescale_dram_to_dram, std::size(dspf_rescale_dram_to_dram)},
};
// clang-format on
