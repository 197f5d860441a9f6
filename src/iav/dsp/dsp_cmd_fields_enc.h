// Field lists of the DSP commands: video preprocessing, encode, still capture and OSD (0x3001-0x4015).
//
// One list per command: F(name, offset, type, first bit, bit width, dump, flags) for a
// scalar field and A(name, offset, type, first bit, bit width, count, stride, dump, flags)
// for an array; offsets are bytes in the 128-byte block. See dsp_cmd_table.h.
// clang-format off
#pragma once

#include "src/iav/dsp/dsp_cmd_code.h"
#include "src/iav/dsp/dsp_cmd_field.h"

// 0x3001 video preprocessing command: dsp_video_preprocessing, switchable, command log, record 96 bytes
#define DSPCMD_video_preprocessing(F, A) \
  F(input_format, 4, u32, 0, 8, HEX, 0) \
  F(sensor_id, 4, u32, 8, 8, HEX, 0) \
  F(keep_states, 4, u32, 16, 8, HEX, 0) \
  F(vin_frame_rate, 4, u32, 24, 8, HEX, 0) \
  F(vidcap_w, 8, u16, 0, 16, HEXDEC, 0) \
  F(vidcap_h, 10, u16, 0, 16, HEXDEC, 0) \
  F(main_w, 12, u16, 0, 16, HEXDEC, 0) \
  F(main_h, 14, u16, 0, 16, HEXDEC, 0) \
  F(encode_w, 16, u16, 0, 16, HEXDEC, 0) \
  F(encode_h, 18, u16, 0, 16, HEXDEC, 0) \
  A(rsv_20, 20, u8, 0, 8, 4, 1, HIDE, 0) \
  F(preview_w_A, 24, u16, 0, 16, HEX, 0) \
  F(preview_h_A, 26, u16, 0, 16, HEX, 0) \
  F(input_center_x, 28, u32, 0, 32, HEX, 0) \
  F(input_center_y, 32, u32, 0, 32, HEX, 0) \
  F(zoom_factor_x, 36, u32, 0, 32, HEX, 0) \
  F(zoom_factor_y, 40, u32, 0, 32, HEX, 0) \
  F(aaa_data_fifo_start, 44, u32, 0, 32, HEX, 0) \
  F(sensor_readout_mode, 48, u32, 0, 32, HEX, 0) \
  F(noise_filter_strength, 52, u8, 0, 8, HEX, 0) \
  F(image_stabilize_strength, 53, u8, 0, 8, HEX, 0) \
  F(bit_resolution, 54, u8, 0, 8, HEX, 0) \
  F(bayer_pattern, 55, u8, 0, 8, HEX, 0) \
  F(preview_format_A, 56, u8, 0, 4, HEX, 0) \
  F(preview_format_B, 56, u8, 4, 3, HEX, 0) \
  F(no_pipelineflush, 56, u8, 7, 1, HEX, 0) \
  F(preview_frame_rate_A, 57, u8, 0, 8, HEX, 0) \
  F(preview_w_B, 58, u16, 0, 16, HEX, 0) \
  F(preview_h_B, 60, u16, 0, 16, HEX, 0) \
  F(preview_frame_rate_B, 62, u8, 0, 8, HEX, 0) \
  F(preview_A_en, 63, u8, 0, 4, HEX, 0) \
  F(preview_B_en, 63, u8, 4, 4, HEX, 0) \
  F(horizontal_channel_number, 64, u16, 0, 16, HEX, 0) \
  F(vertical_channel_number, 66, u16, 0, 16, HEX, 0) \
  F(vin_frame_rate_ext, 68, u8, 0, 8, HEX, 0) \
  F(vdsp_int_factor, 69, u8, 0, 8, HEX, 0) \
  F(main_out_frame_rate, 70, u8, 0, 8, HEX, 0) \
  F(main_out_frame_rate_ext, 71, u8, 0, 8, HEX, 0) \
  F(vid_skip, 72, u8, 0, 8, HEX, 0) \
  F(EIS_enable, 73, u8, 0, 1, HEX, 0) \
  F(DIS_enable, 73, u8, 1, 1, HEX, 0) \
  F(Vert_WARP_enable, 73, u8, 2, 1, HEX, 0) \
  F(no_vin_reset_exiting, 73, u8, 3, 1, HEX, 0) \
  F(support_cfa_out_win_2129, 73, u8, 4, 1, HEX, 0) \
  F(pipeline_id, 73, u8, 5, 3, HEX, 0) \
  F(lcd_3d, 74, u16, 0, 1, HEX, 0) \
  F(cmdReadDly, 76, u32, 0, 32, HEX, 0) \
  F(preview_src_w_A, 80, u16, 0, 16, HEX, 0) \
  F(preview_src_h_A, 82, u16, 0, 16, HEX, 0) \
  F(preview_src_x_offset_A, 84, u16, 0, 16, HEX, 0) \
  F(preview_src_y_offset_A, 86, u16, 0, 16, HEX, 0) \
  F(preview_src_w_B, 88, u16, 0, 16, HEX, 0) \
  F(preview_src_h_B, 90, u16, 0, 16, HEX, 0) \
  F(preview_src_x_offset_B, 92, u16, 0, 16, HEX, 0) \
  F(preview_src_y_offset_B, 94, u16, 0, 16, HEX, 0) \
  F(eis_update_addr, 96, u32, 0, 32, HEX, 0)

// 0x3002 Fast AAA capture command: dsp_fast_aaa_capture, direct, command log, record 8 bytes
#define DSPCMD_fast_aaa_capture(F, A) \
  F(input_image_width, 4, u16, 0, 16, HEX, 0) \
  F(input_image_height, 6, u16, 0, 16, HEX, 0) \
  F(start_record_id, 8, u32, 0, 32, HEX, 0)

// 0x3004 h264 encode command: dsp_h264_encode, direct, command log, record 72 bytes
#define DSPCMD_h264_encode(F, A) \
  F(bits_fifo_next, 4, u32, 0, 32, HEX, DSPF_FIX0) \
  F(info_fifo_next, 8, u32, 0, 32, HEX, DSPF_FIX0) \
  F(start_encode_frame_no, 12, u32, 0, 32, HEX, 0) \
  F(encode_duration, 16, u32, 0, 32, HEX, 0) \
  F(is_flush, 20, u8, 0, 8, HEX, 0) \
  F(enable_slow_shutter, 21, u8, 0, 8, HEX, 0) \
  F(res_rate_min, 22, u8, 0, 8, HEX, 0) \
  F(alpha, 23, s8, 0, 8, DEC, 0) \
  F(beta, 24, s8, 0, 8, DEC, 0) \
  F(en_loop_filter, 25, u8, 0, 8, HEX, 0) \
  F(max_upsampling_rate, 26, u8, 0, 8, HEX, 0) \
  F(slow_shutter_upsampling_rate, 27, u8, 0, 8, HEX, 0) \
  F(frame_cropping_flag, 28, u8, 0, 8, HEX, 0) \
  F(rsv_29, 29, u8, 0, 8, HIDE, 0) \
  F(frame_crop_left_offset, 30, u16, 0, 16, HEX, 0) \
  F(frame_crop_right_offset, 32, u16, 0, 16, HEX, 0) \
  F(frame_crop_top_offset, 34, u16, 0, 16, HEX, 0) \
  F(frame_crop_bottom_offset, 36, u16, 0, 16, HEX, 0) \
  F(num_ref_frame, 38, u8, 0, 8, HEX, 0) \
  A(rsv_39, 39, u8, 0, 8, 2, 1, HIDE, 0) \
  F(sony_avc, 41, u8, 0, 1, HEX, 0) \
  F(height_mjpeg_h264_simultaneous, 42, u16, 0, 16, HEX, 0) \
  F(width_mjpeg_h264_simultaneous, 44, u16, 0, 16, HEX, 0) \
  F(vui_enable, 46, u16, 0, 1, HEX, 0) \
  F(aspect_ratio_info_present_flag, 46, u16, 1, 1, HEX, 0) \
  F(overscan_info_present_flag, 46, u16, 2, 1, HEX, 0) \
  F(overscan_appropriate_flag, 46, u16, 3, 1, HEX, 0) \
  F(video_signal_type_present_flag, 46, u16, 4, 1, HEX, 0) \
  F(video_full_range_flag, 46, u16, 5, 1, HEX, 0) \
  F(colour_description_present_flag, 46, u16, 6, 1, HEX, 0) \
  F(chroma_loc_info_present_flag, 46, u16, 7, 1, HEX, 0) \
  F(timing_info_present_flag, 46, u16, 8, 1, HEX, 0) \
  F(fixed_frame_rate_flag, 46, u16, 9, 1, HEX, 0) \
  F(nal_hrd_parameters_present_flag, 46, u16, 10, 1, HEX, 0) \
  F(vcl_hrd_parameters_present_flag, 46, u16, 11, 1, HEX, 0) \
  F(low_delay_hrd_flag, 46, u16, 12, 1, HEX, 0) \
  F(pic_struct_present_flag, 46, u16, 13, 1, HEX, 0) \
  F(bitstream_restriction_flag, 46, u16, 14, 1, HEX, 0) \
  F(motion_vectors_over_pic_boundaries_flag, 46, u16, 15, 1, HEX, 0) \
  F(SAR_width, 48, u16, 0, 16, HEX, 0) \
  F(SAR_height, 50, u16, 0, 16, HEX, 0) \
  F(video_format, 52, u8, 0, 8, HEX, 0) \
  F(colour_primaries, 53, u8, 0, 8, HEX, 0) \
  F(transfer_characteristics, 54, u8, 0, 8, HEX, 0) \
  F(matrix_coefficients, 55, u8, 0, 8, HEX, 0) \
  F(chroma_sample_loc_type_top_field, 56, u8, 0, 4, HEX, 0) \
  F(chroma_sample_loc_type_bottom_field, 56, u8, 4, 4, HEX, 0) \
  F(aspect_ratio_idc, 57, u8, 0, 8, HEX, 0) \
  F(rsv_58, 58, u8, 0, 8, HIDE, 0) \
  F(max_bytes_per_pic_denom, 59, u8, 0, 8, HEX, 0) \
  F(max_bits_per_mb_denom, 60, u8, 0, 8, HEX, 0) \
  F(log2_max_mv_length_horizontal, 61, u8, 0, 8, HEX, 0) \
  F(log2_max_mv_length_vertical, 62, u8, 0, 8, HEX, 0) \
  F(rsv_63, 63, u8, 0, 8, HIDE, 0) \
  F(num_reorder_frames, 64, u16, 0, 16, HEX, 0) \
  F(max_dec_frame_buffering, 66, u16, 0, 16, HEX, 0) \
  F(I_IDR_sp_rc_handle_mask, 68, u32, 0, 8, HEX, 0) \
  F(IDR_QP_adj_str, 68, u32, 8, 8, HEX, 0) \
  F(IDR_class_adj_limit, 68, u32, 16, 8, HEX, 0) \
  F(I_QP_adj_str, 72, u32, 0, 8, HEX, 0) \
  F(I_class_adj_limit, 72, u32, 8, 8, HEX, 0) \
  F(firstGOPstartB, 72, u32, 16, 8, HEX, 0) \
  F(au_type, 72, u32, 24, 8, HEX, 0)

// 0x3005 h264 encode from memory command: dsp_h264_encode_from_memory, direct, command log, record 84 bytes
#define DSPCMD_h264_encode_from_memory(F, A) \
  F(vidcap_w, 4, u16, 0, 16, HEX, 0) \
  F(vidcap_h, 6, u16, 0, 16, HEX, 0) \
  F(vidcap_pitch, 8, u16, 0, 16, HEX, 0) \
  F(main_w, 10, u16, 0, 16, HEX, 0) \
  F(main_h, 12, u16, 0, 16, HEX, 0) \
  F(encode_w, 14, u16, 0, 16, HEX, 0) \
  F(encode_h, 16, u16, 0, 16, HEX, 0) \
  F(encode_x, 18, u16, 0, 16, HEX, 0) \
  F(encode_y, 20, u16, 0, 16, HEX, 0) \
  F(preview_w, 22, u16, 0, 16, HEX, 0) \
  F(preview_h, 24, u16, 0, 16, HEX, 0) \
  A(rsv_26, 26, u8, 0, 8, 2, 1, HIDE, 0) \
  F(input_center_x, 28, u32, 0, 32, HEX, 0) \
  F(input_center_y, 32, u32, 0, 32, HEX, 0) \
  F(zoom_factor_x, 36, u32, 0, 32, HEX, 0) \
  F(zoom_factor_y, 40, u32, 0, 32, HEX, 0) \
  F(num_images, 44, u8, 0, 8, HEX, 0) \
  A(rsv_45, 45, u8, 0, 8, 3, 1, HIDE, 0) \
  F(h264_bits_fifo_start, 48, u32, 0, 32, HEX, 0) \
  F(h264_info_fifo_start, 52, u32, 0, 32, HEX, 0) \
  A(rsv_56, 56, u8, 0, 8, 32, 1, HIDE, 0)

// 0x3006 h264 encode bits fifo update command: dsp_h264_encode_bits_fifo_update, direct, command log, built from its arguments
#define DSPCMD_h264_encode_bits_fifo_update(F, A) \
  F(bits_output_fifo_end, 4, u32, 0, 32, HEX, DSPF_ADDR)

// 0x3007 h264 encode_stop command: dsp_h264_encode_stop, direct, command log, built from its arguments
#define DSPCMD_h264_encode_stop(F, A) \
  F(stop_method, 4, u32, 0, 32, HEX, 0)

// 0x3009 dsp video encode rotate: dsp_video_encode_rotate, switchable, command log, record 4 bytes
#define DSPCMD_video_encode_rotate(F, A) \
  F(hflip, 4, u32, 0, 1, DEC, 0) \
  F(vflip, 4, u32, 1, 1, DEC, 0) \
  F(rotate, 4, u32, 2, 1, DEC, 0) \
  F(vert_black_bar_en, 4, u32, 3, 1, DEC, 0) \
  F(vert_black_bar_MB_width, 4, u32, 4, 8, DEC, 0)

// 0x4001 still capture command: dsp_still_capture, direct, command log, record 96 bytes
#define DSPCMD_still_capture(F, A) \
  F(output_select, 4, u8, 0, 8, HEX, 0) \
  F(input_format, 5, u8, 0, 8, HEX, 0) \
  F(vsync_skip, 6, u8, 0, 8, HEX, 0) \
  F(resume, 7, u8, 0, 8, HEX, 0) \
  F(number_frames_to_capture, 8, u32, 0, 32, HEX, 0) \
  F(vidcap_w, 12, u16, 0, 16, HEXDEC, 0) \
  F(vidcap_h, 14, u16, 0, 16, HEXDEC, 0) \
  F(main_w, 16, u16, 0, 16, HEXDEC, 0) \
  F(main_h, 18, u16, 0, 16, HEXDEC, 0) \
  F(encode_w, 20, u16, 0, 16, HEXDEC, 0) \
  F(encode_h, 22, u16, 0, 16, HEXDEC, 0) \
  F(encode_x, 24, u16, 0, 16, HEXDEC, 0) \
  F(encode_y, 26, u16, 0, 16, HEXDEC, 0) \
  F(preview_w, 28, u16, 0, 16, HEXDEC, 0) \
  F(preview_h, 30, u16, 0, 16, HEXDEC, 0) \
  F(thumbnail_w, 32, u16, 0, 16, HEXDEC, 0) \
  F(thumbnail_h, 34, u16, 0, 16, HEXDEC, 0) \
  F(input_center_x, 36, u32, 0, 32, HEX, 0) \
  F(input_center_y, 40, u32, 0, 32, HEX, 0) \
  F(zoom_factor_x, 44, u32, 0, 32, HEX, 0) \
  F(zoom_factor_y, 48, u32, 0, 32, HEX, 0) \
  F(jpeg_bits_fifo_start, 52, u32, 0, 32, HEX, DSPF_ADDR) \
  F(jpeg_info_fifo_start, 56, u32, 0, 32, HEX, DSPF_ADDR) \
  F(sensor_readout_mode, 60, u32, 0, 32, HEX, 0) \
  F(sensor_id, 64, u8, 0, 8, HEX, 0) \
  F(field_format, 65, u8, 0, 8, HEX, 0) \
  F(sensor_resolution, 66, u8, 0, 8, HEX, 0) \
  F(sensor_pattern, 67, u8, 0, 8, HEX, 0) \
  F(first_line_field_0, 68, u8, 0, 8, HEX, 0) \
  F(first_line_field_1, 69, u8, 0, 8, HEX, 0) \
  F(first_line_field_2, 70, u8, 0, 8, HEX, 0) \
  F(first_line_field_3, 71, u8, 0, 8, HEX, 0) \
  F(first_line_field_4, 72, u8, 0, 8, HEX, 0) \
  F(first_line_field_5, 73, u8, 0, 8, HEX, 0) \
  F(first_line_field_6, 74, u8, 0, 8, HEX, 0) \
  F(first_line_field_7, 75, u8, 0, 8, HEX, 0) \
  F(preview_w_B, 76, u16, 0, 16, HEX, 0) \
  F(preview_h_B, 78, u16, 0, 16, HEX, 0) \
  F(raw_cap_cntl, 80, u16, 0, 16, HEX, 0) \
  F(still_process_mode, 82, u8, 0, 8, HEX, 0) \
  F(yuv_proc_mode, 83, u8, 0, 8, HEX, 0) \
  F(still_process_data_dram_addr, 84, u32, 0, 32, HEX, 0) \
  F(raw_cap_hw_rsc_ptr, 88, u32, 0, 32, HEX, 0) \
  F(disable_quickview_HDMI, 92, u8, 0, 1, HEX, 0) \
  F(disable_quickview_LCD, 92, u8, 1, 1, HEX, 0) \
  F(no_vin_reset_exiting, 92, u8, 2, 1, HEX, 0) \
  F(jpg_enc_cntrl, 93, u8, 0, 8, HEX, 0) \
  F(thumbnail_active_h, 94, u16, 0, 16, HEX, 0) \
  F(num_raw_buffers, 96, u8, 0, 8, HEX, 0) \
  F(num_yuv_buffers, 97, u8, 0, 8, HEX, 0) \
  A(rsv_98, 98, u8, 0, 8, 2, 1, HIDE, 0)

// 0x4002 still processing from memory command: dsp_still_processing_from_memory, direct, command log, record 40 bytes
#define DSPCMD_still_processing_from_memory(F, A) \
  F(output_select, 4, u8, 0, 8, HEX, 0) \
  F(input_format, 5, u8, 0, 8, HEX, 0) \
  F(bayer_pattern, 6, u8, 0, 8, HEX, 0) \
  F(resolution, 7, u8, 0, 8, HEX, 0) \
  F(input_address, 8, u32, 0, 32, HEX, 0) \
  F(input_chroma_address, 12, u32, 0, 32, HEX, 0) \
  F(input_pitch, 16, u16, 0, 16, HEX, 0) \
  F(input_chroma_pitch, 18, u16, 0, 16, HEX, 0) \
  F(input_h, 20, u16, 0, 16, DEC, 0) \
  F(input_w, 22, u16, 0, 16, DEC, 0) \
  F(main_w, 24, u16, 0, 16, DEC, 0) \
  F(main_h, 26, u16, 0, 16, DEC, 0) \
  F(encode_w, 28, u16, 0, 16, DEC, 0) \
  F(encode_h, 30, u16, 0, 16, DEC, 0) \
  F(encode_x, 32, u16, 0, 16, HEX, 0) \
  F(encode_y, 34, u16, 0, 16, HEX, 0) \
  F(preview_w_A, 36, u16, 0, 16, DEC, 0) \
  F(preview_h_A, 38, u16, 0, 16, DEC, 0) \
  F(thumbnail_w, 40, u16, 0, 16, DEC, 0) \
  F(thumbnail_h, 42, u16, 0, 16, DEC, 0) \
  F(input_center_x, 44, u32, 0, 32, HEX, 0) \
  F(input_center_y, 48, u32, 0, 32, HEX, 0) \
  F(zoom_factor_x, 52, u32, 0, 32, HEX, 0) \
  F(zoom_factor_y, 56, u32, 0, 32, HEX, 0) \
  F(jpeg_bits_fifo_start, 60, u32, 0, 32, HEX, DSPF_ADDR) \
  F(jpeg_info_fifo_start, 64, u32, 0, 32, HEX, DSPF_ADDR) \
  F(preview_w_B, 68, u16, 0, 16, DEC, 0) \
  F(preview_h_B, 70, u16, 0, 16, DEC, 0) \
  F(cap_cntl, 72, u16, 0, 16, HEX, 0) \
  F(still_process_mode, 74, u8, 0, 8, HEX, 0) \
  F(rsv_75, 75, u8, 0, 8, HIDE, 0) \
  F(still_process_data_dram_addr, 76, u32, 0, 32, HEX, 0) \
  F(disable_quickview_HDMI, 80, u8, 0, 1, HEX, 0) \
  F(disable_quickview_LCD, 80, u8, 1, 1, HEX, 0) \
  F(no_vin_reset_exiting, 80, u8, 2, 1, HEX, 0) \
  F(rsv_81, 81, u8, 0, 8, HIDE, 0) \
  F(thumbnail_active_h, 82, u16, 0, 16, HEX, 0)

// 0x4003 jpeg bits fifo update command: dsp_jpeg_bits_fifo_update, direct, command log, built from its arguments
#define DSPCMD_jpeg_bits_fifo_update(F, A) \
  F(bits_fifo_end, 4, u32, 0, 32, HEX, DSPF_ADDR)

// 0x4005 jpeg stop command: dsp_jpeg_stop, direct, command log, built from its arguments
#define DSPCMD_jpeg_stop(F, A)

// 0x4006 MJPEG capture command: dsp_mjpeg_capture, direct, command log, record 20 bytes
#define DSPCMD_mjpeg_capture(F, A) \
  F(bits_fifo_next, 4, u32, 0, 32, HEX, DSPF_FIX0) \
  F(info_fifo_next, 8, u32, 0, 32, HEX, DSPF_FIX0) \
  F(start_encode_frame_no, 12, u32, 0, 32, HEX, 0) \
  F(encode_duration, 16, u32, 0, 32, HEX, 0) \
  F(framerate_control_M, 20, u8, 0, 8, HEX, 0) \
  F(framerate_control_N, 21, u8, 0, 8, HEX, 0) \
  A(rsv_22, 22, u8, 0, 8, 2, 1, HIDE, 0)

// 0x4007 video fin fout command: dsp_video_fin_fout, direct, command log, built from its arguments
#define DSPCMD_video_fin_fout(F, A) \
  F(cmd, 4, u8, 0, 8, HEX, 0)

// 0x4008 MJPEG with h264 capture command: dsp_mjpeg_with_h264_capture, direct, command log, built from its arguments
#define DSPCMD_mjpeg_with_h264_capture(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0)

// 0x4009 OSD insert command: dsp_osd_insert, direct, command log, record 36 bytes
#define DSPCMD_osd_insert(F, A) \
  F(enable, 4, u32, 0, 32, HEX, 0) \
  F(y_osd_addr_h264, 8, u32, 0, 32, HEX, 0) \
  F(uv_osd_addr_h264, 12, u32, 0, 32, HEX, 0) \
  F(osd_width_h264, 16, u16, 0, 16, DEC, 0) \
  F(osd_pitch_h264, 18, u16, 0, 16, DEC, 0) \
  F(osd_height_h264, 20, u16, 0, 16, DEC, 0) \
  F(osd_vertical_position_h264, 22, u16, 0, 16, DEC, 0) \
  F(y_osd_addr_mjpeg, 24, u32, 0, 32, HEX, 0) \
  F(uv_osd_addr_mjpeg, 28, u32, 0, 32, HEX, 0) \
  F(osd_width_mjpeg, 32, u16, 0, 16, DEC, 0) \
  F(osd_pitch_mjpeg, 34, u16, 0, 16, DEC, 0) \
  F(osd_height_mjpeg, 36, u16, 0, 16, DEC, 0) \
  F(osd_vertical_position_mjpeg, 38, u16, 0, 16, DEC, 0)

// 0x4010 YUV422 capture command: dsp_yuv422_capture, direct, command log, built from its arguments
#define DSPCMD_yuv422_capture(F, A) \
  F(num2Capture, 4, u32, 0, 32, HEX, 0)

// 0x4011 cavlc results report command: dsp_cavlc_results_report, switchable, command log, built from its arguments
#define DSPCMD_cavlc_results_report(F, A) \
  F(num_of_cavlc_results, 4, u32, 0, 8, DEC, 0) \
  F(pjpg_rd_size, 4, u32, 8, 24, DEC, 0) \
  A(cavlcBits_A, 8, u32, 0, 32, 6, 4, DEC, 0) \
  A(cavlcBits_B, 32, u32, 0, 32, 6, 4, DEC, 0) \
  A(cavlcBits_C, 56, u32, 0, 32, 6, 4, DEC, 0) \
  A(cavlcBits_D, 80, u32, 0, 32, 6, 4, DEC, 0) \
  A(totCavlcBits, 104, u32, 0, 32, 6, 4, DEC, 0)

// 0x4012 still capture in recoding command: dsp_still_capture_in_recording, direct, command log, record 20 bytes
#define DSPCMD_still_capture_in_recording(F, A) \
  F(main_jpg_w, 4, u16, 0, 16, DEC, 0) \
  F(main_jpg_h, 6, u16, 0, 16, DEC, 0) \
  F(encode_w, 8, u16, 0, 16, DEC, 0) \
  F(encode_h, 10, u16, 0, 16, DEC, 0) \
  F(encode_x, 12, u16, 0, 16, DEC, 0) \
  F(encode_y, 14, u16, 0, 16, DEC, 0) \
  F(blank_period_duration, 16, u16, 0, 16, HEX, 0) \
  F(is_use_compaction, 18, u8, 0, 8, HEX, 0) \
  F(is_thumbnail_ena, 19, u8, 0, 8, HEX, DSPF_FIX1) \
  F(thumbnail_active_h, 20, u16, 0, 16, HEX, 0) \
  A(rsv_22, 22, u8, 0, 8, 2, 1, HIDE, 0)

// 0x4013 OSD blend command: dsp_osd_blend, direct, command log, record 40 bytes
#define DSPCMD_osd_blend(F, A) \
  F(chan_id, 4, u8, 0, 8, HEX, 0) \
  F(stream_id, 5, u8, 0, 8, HEX, 0) \
  F(enable, 6, u8, 0, 8, HEX, 0) \
  F(still_osd, 7, u8, 0, 8, HEX, 0) \
  F(osd_addr_y, 8, u32, 0, 32, HEX, 0) \
  F(osd_addr_uv, 12, u32, 0, 32, HEX, 0) \
  F(alpha_addr_y, 16, u32, 0, 32, HEX, 0) \
  F(alpha_addr_uv, 20, u32, 0, 32, HEX, 0) \
  F(osd_width, 24, u16, 0, 16, DEC, 0) \
  A(rsv_26, 26, u8, 0, 8, 2, 1, HIDE, 0) \
  F(osd_height, 28, u16, 0, 16, DEC, 0) \
  F(osd_start_x, 30, u16, 0, 16, DEC, 0) \
  F(osd_start_y, 32, u16, 0, 16, DEC, 0) \
  A(rsv_34, 34, u8, 0, 8, 2, 1, HIDE, 0) \
  F(blend_area2_enable, 36, u8, 0, 8, DEC, 0) \
  F(rsv_37, 37, u8, 0, 8, HIDE, 0) \
  F(blend_area2_width, 38, u16, 0, 16, DEC, 0) \
  F(blend_area2_pitch, 40, u16, 0, 16, DEC, 0) \
  F(blend_area2_height, 42, u16, 0, 16, DEC, 0) \
  F(blend_area2_start_x, 44, u16, 0, 16, DEC, 0) \
  F(blend_area2_start_y, 46, u16, 0, 16, DEC, 0) \
  F(blend_area2_y_addr, 48, u32, 0, 32, HEX, 0) \
  F(blend_area2_uv_addr, 52, u32, 0, 32, HEX, 0) \
  F(blend_area2_alpha_addr, 56, u32, 0, 32, HEX, 0) \
  F(blend_area3_enable, 60, u8, 0, 8, HEX, 0) \
  F(rsv_61, 61, u8, 0, 8, HIDE, 0) \
  F(blend_area3_width, 62, u16, 0, 16, DEC, 0) \
  F(blend_area3_pitch, 64, u16, 0, 16, DEC, 0) \
  F(blend_area3_height, 66, u16, 0, 16, DEC, 0) \
  F(blend_area3_start_x, 68, u16, 0, 16, DEC, 0) \
  F(blend_area3_start_y, 70, u16, 0, 16, DEC, 0) \
  F(blend_area3_y_addr, 72, u32, 0, 32, HEX, 0) \
  F(blend_area3_uv_addr, 76, u32, 0, 32, HEX, 0) \
  F(blend_area3_alpha_addr, 80, u32, 0, 32, HEX, 0)

// 0x4014 interval capture command: dsp_interval_capture, direct, command log, record 8 bytes
#define DSPCMD_interval_capture(F, A) \
  F(action, 4, u32, 0, 32, HEX, 0) \
  F(num_of_frame, 8, u32, 0, 32, HEX, 0)

// 0x4015 still capture ADV: dsp_still_capture_adv, direct, command log, built from its arguments
#define DSPCMD_still_capture_adv(F, A)
// Records of the builders: the fields in list order (see dsp_cmd_field.h).
struct dsp_video_preprocessing_rec {
  DSPCMD_video_preprocessing(DSPF_M, DSPF_MA)
  uint16_t vin_rate_code;
  uint16_t main_rate_code;
};
#define DSPF_REC dsp_video_preprocessing_rec
inline constexpr dsp_field dspf_video_preprocessing[] = {DSPCMD_video_preprocessing(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_fast_aaa_capture_rec {
  DSPCMD_fast_aaa_capture(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_fast_aaa_capture_rec
inline constexpr dsp_field dspf_fast_aaa_capture[] = {DSPCMD_fast_aaa_capture(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_h264_encode_rec {
  DSPCMD_h264_encode(DSPF_M, DSPF_MA)
  uint8_t channel;
  uint8_t stream;
};
#define DSPF_REC dsp_h264_encode_rec
inline constexpr dsp_field dspf_h264_encode[] = {DSPCMD_h264_encode(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_h264_encode_from_memory_rec {
  DSPCMD_h264_encode_from_memory(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_h264_encode_from_memory_rec
inline constexpr dsp_field dspf_h264_encode_from_memory[] = {DSPCMD_h264_encode_from_memory(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_h264_encode_bits_fifo_update_rec {
  DSPCMD_h264_encode_bits_fifo_update(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_h264_encode_bits_fifo_update_rec
inline constexpr dsp_field dspf_h264_encode_bits_fifo_update[] = {DSPCMD_h264_encode_bits_fifo_update(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_h264_encode_stop_rec {
  DSPCMD_h264_encode_stop(DSPF_M, DSPF_MA)
  uint8_t channel;
  uint8_t stream;
};
#define DSPF_REC dsp_h264_encode_stop_rec
inline constexpr dsp_field dspf_h264_encode_stop[] = {DSPCMD_h264_encode_stop(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_video_encode_rotate_rec {
  DSPCMD_video_encode_rotate(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_video_encode_rotate_rec
inline constexpr dsp_field dspf_video_encode_rotate[] = {DSPCMD_video_encode_rotate(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_still_capture_rec {
  DSPCMD_still_capture(DSPF_M, DSPF_MA)
  uint32_t obj_id;
};
#define DSPF_REC dsp_still_capture_rec
inline constexpr dsp_field dspf_still_capture[] = {DSPCMD_still_capture(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_still_processing_from_memory_rec {
  DSPCMD_still_processing_from_memory(DSPF_M, DSPF_MA)
  uint32_t obj_id;
};
#define DSPF_REC dsp_still_processing_from_memory_rec
inline constexpr dsp_field dspf_still_processing_from_memory[] = {DSPCMD_still_processing_from_memory(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_jpeg_bits_fifo_update_rec {
  DSPCMD_jpeg_bits_fifo_update(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_jpeg_bits_fifo_update_rec
inline constexpr dsp_field dspf_jpeg_bits_fifo_update[] = {DSPCMD_jpeg_bits_fifo_update(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_jpeg_stop_rec {
  DSPCMD_jpeg_stop(DSPF_M, DSPF_MA)
};
struct dsp_mjpeg_capture_rec {
  DSPCMD_mjpeg_capture(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_mjpeg_capture_rec
inline constexpr dsp_field dspf_mjpeg_capture[] = {DSPCMD_mjpeg_capture(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_video_fin_fout_rec {
  DSPCMD_video_fin_fout(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_video_fin_fout_rec
inline constexpr dsp_field dspf_video_fin_fout[] = {DSPCMD_video_fin_fout(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_mjpeg_with_h264_capture_rec {
  DSPCMD_mjpeg_with_h264_capture(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_mjpeg_with_h264_capture_rec
inline constexpr dsp_field dspf_mjpeg_with_h264_capture[] = {DSPCMD_mjpeg_with_h264_capture(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_osd_insert_rec {
  DSPCMD_osd_insert(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_osd_insert_rec
inline constexpr dsp_field dspf_osd_insert[] = {DSPCMD_osd_insert(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_yuv422_capture_rec {
  DSPCMD_yuv422_capture(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_yuv422_capture_rec
inline constexpr dsp_field dspf_yuv422_capture[] = {DSPCMD_yuv422_capture(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_cavlc_results_report_rec {
  DSPCMD_cavlc_results_report(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_cavlc_results_report_rec
inline constexpr dsp_field dspf_cavlc_results_report[] = {DSPCMD_cavlc_results_report(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_still_capture_in_recording_rec {
  DSPCMD_still_capture_in_recording(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_still_capture_in_recording_rec
inline constexpr dsp_field dspf_still_capture_in_recording[] = {DSPCMD_still_capture_in_recording(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_osd_blend_rec {
  DSPCMD_osd_blend(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_osd_blend_rec
inline constexpr dsp_field dspf_osd_blend[] = {DSPCMD_osd_blend(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_interval_capture_rec {
  DSPCMD_interval_capture(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_interval_capture_rec
inline constexpr dsp_field dspf_interval_capture[] = {DSPCMD_interval_capture(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_still_capture_adv_rec {
  DSPCMD_still_capture_adv(DSPF_M, DSPF_MA)
};

inline constexpr dsp_cmd_desc dsp_cmd_family_enc[] = {
    {DSP_CMD_VIDEO_PREPROCESSING, "%s video preprocessing command", "dsp_video_preprocessing", DSPQ_SWITCH, DSPL_CMD, 0, 96, dspf_video_preprocessing, std::size(dspf_video_preprocessing)},
    {DSP_CMD_FAST_AAA_CAPTURE, "Fast AAA capture command", "dsp_fast_aaa_capture", DSPQ_DIRECT, DSPL_CMD, 0, 8, dspf_fast_aaa_capture, std::size(dspf_fast_aaa_capture)},
    {DSP_CMD_H264_ENCODE, "h264 encode command", "dsp_h264_encode", DSPQ_DIRECT, DSPL_CMD, DSPC_STREAM, 72, dspf_h264_encode, std::size(dspf_h264_encode)},
    {DSP_CMD_H264_ENCODE_FROM_MEMORY, "h264 encode from memory command", "dsp_h264_encode_from_memory", DSPQ_DIRECT, DSPL_CMD, 0, 84, dspf_h264_encode_from_memory, std::size(dspf_h264_encode_from_memory)},
    {DSP_CMD_H264_ENCODE_BITS_FIFO_UPDATE, "h264 encode bits fifo update command", "dsp_h264_encode_bits_fifo_update", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_h264_encode_bits_fifo_update, std::size(dspf_h264_encode_bits_fifo_update)},
    {DSP_CMD_H264_ENCODE_STOP, "h264 encode_stop command", "dsp_h264_encode_stop", DSPQ_DIRECT, DSPL_CMD, DSPC_STREAM, 0, dspf_h264_encode_stop, std::size(dspf_h264_encode_stop)},
    {DSP_CMD_VIDEO_ENCODE_ROTATE, "%s dsp video encode rotate", "dsp_video_encode_rotate", DSPQ_SWITCH, DSPL_CMD, 0, 4, dspf_video_encode_rotate, std::size(dspf_video_encode_rotate)},
    {DSP_CMD_STILL_CAPTURE, "# still capture command", "dsp_still_capture", DSPQ_DIRECT, DSPL_CMD, 0, 96, dspf_still_capture, std::size(dspf_still_capture)},
    {DSP_CMD_STILL_PROCESSING_FROM_MEMORY, "still processing from memory command", "dsp_still_processing_from_memory", DSPQ_DIRECT, DSPL_CMD, 0, 80, dspf_still_processing_from_memory, std::size(dspf_still_processing_from_memory)},
    {DSP_CMD_JPEG_BITS_FIFO_UPDATE, "jpeg bits fifo update command", "dsp_jpeg_bits_fifo_update", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_jpeg_bits_fifo_update, std::size(dspf_jpeg_bits_fifo_update)},
    {DSP_CMD_JPEG_STOP, "jpeg stop command", "dsp_jpeg_stop", DSPQ_DIRECT, DSPL_CMD, 0, 0, nullptr, 0},
    {DSP_CMD_MJPEG_CAPTURE, "MJPEG capture command", "dsp_mjpeg_capture", DSPQ_DIRECT, DSPL_CMD, 0, 20, dspf_mjpeg_capture, std::size(dspf_mjpeg_capture)},
    {DSP_CMD_VIDEO_FIN_FOUT, "video fin fout command", "dsp_video_fin_fout", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_video_fin_fout, std::size(dspf_video_fin_fout)},
    {DSP_CMD_MJPEG_WITH_H264_CAPTURE, "MJPEG with h264 capture command", "dsp_mjpeg_with_h264_capture", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_mjpeg_with_h264_capture, std::size(dspf_mjpeg_with_h264_capture)},
    {DSP_CMD_OSD_INSERT, "OSD insert command", "dsp_osd_insert", DSPQ_DIRECT, DSPL_CMD, 0, 36, dspf_osd_insert, std::size(dspf_osd_insert)},
    {DSP_CMD_YUV422_CAPTURE, "YUV422 capture command", "dsp_yuv422_capture", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_yuv422_capture, std::size(dspf_yuv422_capture)},
    {DSP_CMD_CAVLC_RESULTS_REPORT, "%s cavlc results report command", "dsp_cavlc_results_report", DSPQ_SWITCH, DSPL_CMD, DSPC_STREAM, 0, dspf_cavlc_results_report, std::size(dspf_cavlc_results_report)},
    {DSP_CMD_STILL_CAPTURE_IN_RECORDING, "still capture in recoding command", "dsp_still_capture_in_recording", DSPQ_DIRECT, DSPL_CMD, 0, 20, dspf_still_capture_in_recording, std::size(dspf_still_capture_in_recording)},
    {DSP_CMD_OSD_BLEND, "OSD blend command", "dsp_osd_blend", DSPQ_DIRECT, DSPL_CMD, 0, 80, dspf_osd_blend, std::size(dspf_osd_blend)},
    {DSP_CMD_INTERVAL_CAPTURE, "interval capture command", "dsp_interval_capture", DSPQ_DIRECT, DSPL_CMD, 0, 8, dspf_interval_capture, std::size(dspf_interval_capture)},
    {DSP_CMD_STILL_CAPTURE_ADV, "still capture ADV", "dsp_still_capture_adv", DSPQ_DIRECT, DSPL_CMD, 0, 0, nullptr, 0},
};
// clang-format on
