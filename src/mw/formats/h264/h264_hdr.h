// H.264 header readers of the demuxers: a bit reader over one NAL payload
// (emulation-prevention bytes, a 0x03 after two zero bytes, are removed as
// the reader passes them), the NAL unit finder of an Annex B buffer, and
// the parsers of the sequence and picture parameter sets and of the first
// elements of a slice header. The demuxers read from them whether pictures
// are frames or fields, the entropy coder, the coded size and the VUI
// aspect ratio.
//
// Every caller has its own reader state (a local of the parse), so parses
// on different tasks never meet. Every read is bounded by the buffer: bits
// past its end read as 0, so a cut or crafted parameter set never makes a
// read outside it.
#pragma once

#include <cstdint>

struct h264_nal_info_t {
  int32_t start_code_length;  // 3 or 4
  int32_t nal_size;           // header byte to the last non-zero byte before the next start code
  int32_t forbidden_zero_bit;
  int32_t nal_ref_idc;
  uint8_t nal_unit_type;
};

struct h264_hrd_t {
  uint8_t cpb_cnt_minus1;
  uint8_t cbr_flag[32];
  uint32_t bit_rate_scale, cpb_size_scale;
  uint32_t bit_rate_value_minus1[32], cpb_size_value_minus1[32];
  uint16_t initial_cpb_removal_delay_length_minus1, cpb_removal_delay_length_minus1, dpb_output_delay_length_minus1,
      time_offset_length;
};

struct h264_sps_t {
  int32_t valid;
  uint8_t profile_idc, constraint_set0_flag, constraint_set1_flag, constraint_set2_flag, constraint_set3_flag,
      level_idc, seq_parameter_set_id;
  uint8_t seq_scaling_matrix_present_flag, seq_scaling_list_present_flag[12], use_default_scaling_matrix[12];
  uint8_t bit_depth_luma_minus8, bit_depth_chroma_minus8, log2_max_frame_num_minus4, pic_order_cnt_type,
      log2_max_pic_order_cnt_lsb_minus4, delta_pic_order_always_zero_flag, num_ref_frames_in_pic_order_cnt_cycle,
      gaps_in_frame_num_value_allowed_flag, frame_mbs_only_flag, mb_adaptive_frame_field_flag,
      direct_8x8_inference_flag, frame_cropping_flag, vui_parameters_present_flag, separate_colour_plane_flag,
      qpprime_y_zero_transform_bypass_flag;
  int8_t offset_for_ref_frame[32];
  uint8_t chroma_format_idc;
  int32_t offset_for_non_ref_pic, offset_for_top_to_bottom_field;
  uint32_t num_ref_frames, pic_width_in_mbs_minus1, pic_height_in_map_units_minus1;
  uint16_t frame_crop_left_offset, frame_crop_right_offset, frame_crop_top_offset, frame_crop_bottom_offset;
  uint8_t aspect_ratio_info_present_flag, aspect_ratio_idc, overscan_info_present_flag, overscan_appropriate_flag,
      video_signal_type_present_flag, video_format, video_full_range_flag, colour_description_present_flag,
      colour_primaries, transfer_characteristics, matrix_coefficients, chroma_loc_info_present_flag,
      chroma_sample_loc_type_top_field, chroma_sample_loc_type_bottom_field, timing_info_present_flag,
      fixed_frame_rate_flag, nal_hrd_parameters_present_flag, low_delay_hrd_flag, pic_struct_present_flag,
      bitstream_restriction_flag, motion_vectors_over_pic_boundaries_flag, max_bytes_per_pic_denom,
      max_bits_per_mb_denom, vcl_hrd_parameters_present_flag;
  uint16_t log2_max_mv_length_vertical, log2_max_mv_length_horizontal, sar_width, sar_height;
  uint32_t num_reorder_frames, max_dec_frame_buffering, num_units_in_tick, time_scale;
  h264_hrd_t nal_hrd, vcl_hrd;
};

struct h264_pps_t {
  int32_t valid;
  uint8_t pic_parameter_set_id, seq_parameter_set_id, entropy_coding_mode_flag, transform_8x8_mode_flag,
      pic_scaling_matrix_present_flag, pic_scaling_list_present_flag[12], slice_group_change_direction_flag,
      weighted_pred_flag, weighted_bipred_idc, deblocking_filter_control_present_flag, constrained_intra_pred_flag,
      redundant_pic_cnt_present_flag, pic_order_present_flag, use_default_scaling_matrix[12];
  uint16_t num_ref_idx_l0_active_minus1, num_ref_idx_l1_active_minus1;
  uint32_t slice_group_map_type, num_slice_groups_minus1;
  uint32_t run_length_minus1[8], top_left[8], bottom_right[8];
  uint32_t slice_group_change_rate_minus1, pic_size_in_map_units_minus1;
  uint8_t* slice_group_id;  // one byte per map unit (map type 6); null: read and dropped
  int32_t pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset, second_chroma_qp_index_offset;
};

struct h264_slice_info_t {
  uint32_t first_mb_in_slice, frame_num;
  uint8_t pic_parameter_set_id, field_pic_flag;
  uint16_t bottom_field_flag;
  uint16_t idr_pic_id;  // 0xffff for a non-IDR slice
  uint8_t slice_type;   // 0 P, 1 B, 2 I, 3 SP, 4 SI
};

// A bit reader over one NAL payload: the caller's own.
struct h264_bitrd_t {
  const uint8_t* start;
  uint32_t len;   // bytes of the buffer
  uint32_t pos;   // current byte (an index into the buffer)
  uint8_t bit;    // 0 = most significant bit of the current byte
  uint8_t zeros;  // zero bytes just before the current one (emulation prevention)
};

void h264_bitrd_init(h264_bitrd_t* rd, const uint8_t* buf, uint32_t len);
uint32_t h264_bitrd_read_bit(h264_bitrd_t* rd);
uint32_t h264_bitrd_read_bits(h264_bitrd_t* rd, uint32_t n);  // n <= 32; bits past the end are 0
// more_rbsp_data() of a payload of len bytes (the stop bit is its last 1).
int h264_bitrd_more_rbsp_data(const h264_bitrd_t* rd, uint32_t len);
int h264_bitrd_at_end(const h264_bitrd_t* rd);
uint32_t h264_read_ue(h264_bitrd_t* rd);
int32_t h264_read_se(h264_bitrd_t* rd);

// The NAL unit at the start of buf: the offset of the next start code (size
// when none follows), or -1 when buf does not begin with a start code.
// Zero bytes in front of the first start code are accepted only while
// *first_unit is 1 (the first unit of a walk; a null first_unit: never);
// a unit found clears it.
int32_t h264_nalu_parse(const uint8_t* buf, uint32_t size, h264_nal_info_t* info, uint8_t* first_unit = nullptr);
// The NAL header of the unit at the start of buf (no lead allowed): 0 with
// *info filled, or -1.
int32_t h264_nal_header(const uint8_t* buf, uint32_t size, h264_nal_info_t* info);
// Walks every NAL unit of an Annex B buffer into the records given (the
// last of each kind stays); always -1, callers read the records.
int32_t h264_parse_headers(const uint8_t* buf, uint32_t size, h264_sps_t* sps, h264_pps_t* pps,
                           h264_slice_info_t* slice);
// payload: the byte after the NAL header byte; len its bytes.
int32_t h264_parse_sps(const uint8_t* payload, uint32_t len, h264_sps_t* sps);
int32_t h264_parse_pps(const uint8_t* payload, uint32_t len, h264_pps_t* pps, uint8_t chroma_format_idc);
int32_t h264_parse_slice_header(const uint8_t* payload, uint32_t len, h264_slice_info_t* slice, const h264_sps_t* sps,
                                const h264_nal_info_t* nal_info);
void h264_parse_scaling_list(h264_bitrd_t* rd, uint32_t count, uint8_t* use_default_out);
int32_t h264_parse_hrd(h264_bitrd_t* rd, h264_hrd_t* hrd);
