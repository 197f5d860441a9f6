// H.264 header readers: bounded bit reader, NAL unit finder, SPS, PPS and
// slice-header parsers.
#include "src/mw/formats/h264/h264_hdr.h"

#include <cstring>

#include "src/base/printk.h"

namespace {

// These tables turn the coded order of a scaling list into raster positions. The scaling-list
// parser uses them only to recognise position 0, the first coefficient.
constexpr uint8_t kZigzag4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigzag8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// On to the next byte of the payload; a 0x03 after two zero bytes is an
// emulation-prevention byte and is passed over.
void next_byte(h264_bitrd_t* rd) {
  if (rd->pos >= rd->len) return;
  // zeros counts the zero bytes just passed and stops at 2. For 00 00 03 01, leaving the second 00
  // makes it 2, so the 03 is skipped and the reader lands on 01.
  rd->zeros = rd->start[rd->pos] == 0 ? static_cast<uint8_t>(rd->zeros < 2 ? rd->zeros + 1 : 2) : 0;
  ++rd->pos;
  if (rd->zeros >= 2 && rd->pos < rd->len && rd->start[rd->pos] == 0x03) {
    ++rd->pos;
    // The count starts afresh after a skipped byte, so in 00 00 03 00 00 03 the second 03 is
    // recognised by its own two zeros.
    rd->zeros = 0;
  }
}

}  // namespace

void h264_bitrd_init(h264_bitrd_t* rd, const uint8_t* buf, uint32_t len) {
  rd->start = buf;
  // A null buffer is given length 0, so the bounds checks in the readers stop them before they
  // dereference it.
  rd->len = buf != nullptr ? len : 0;
  rd->pos = 0;
  rd->bit = 0;
  rd->zeros = 0;
}

uint32_t h264_bitrd_read_bit(h264_bitrd_t* rd) {
  // Past the end the reader stays where it is and supplies 0 bits. The parsers depend on this:
  // they don't check the length before each field, and a payload that is cut short yields zero
  // bits for the rest.
  if (rd->pos >= rd->len) return 0;
  const uint32_t b = (rd->start[rd->pos] >> (7 - rd->bit)) & 1u;
  if (++rd->bit == 8) {
    rd->bit = 0;
    next_byte(rd);
  }
  return b;
}

uint32_t h264_bitrd_read_bits(h264_bitrd_t* rd, uint32_t n) {
  // A request for more than 32 bits consumes just 32, the most the result can hold.
  if (n > 32) n = 32;
  uint32_t w = 0;
  for (uint32_t i = 0; i < n; ++i) w = (w << 1) | h264_bitrd_read_bit(rd);
  return w;
}

// Tells whether syntax elements remain before the stop bit, given the reader's present position.
// The PPS parser uses it to detect the optional tail. A payload of zero bytes only has no stop bit
// and gives 0.
int h264_bitrd_more_rbsp_data(const h264_bitrd_t* rd, uint32_t len) {
  if (len > rd->len) len = rd->len;
  // The stop bit is the last 1 of the payload (trailing zero bytes aside).
  uint32_t last = len;
  while (last > 0 && rd->start[last - 1] == 0) --last;
  if (last == 0) return 0;
  // For a last non-zero byte of 0xA0 (1010 0000), ctz gives 5 and the stop bit is bit 2 from the
  // top, so data remains in that byte only while rd->bit is 0 or 1. The builtin is undefined for
  // 0, but the scan above ended on a non-zero byte.
  const uint32_t lb = static_cast<uint32_t>(__builtin_ctz(rd->start[last - 1]));  // from the least significant bit
  const uint32_t stop_bit = 7 - lb;                                               // from the most significant bit
  if (rd->pos < last - 1) return 1;
  if (rd->pos > last - 1) return 0;
  return rd->bit < stop_bit ? 1 : 0;
}

// True as soon as the reader has entered the last byte, even with bits of it still unread; an
// empty payload also counts as the end.
int h264_bitrd_at_end(const h264_bitrd_t* rd) { return rd->pos + 1 >= rd->len ? 1 : 0; }

// Counts leading zeros up to the first 1, then reads that many more bits. For 00101, zeros is 2
// and the two bits after the 1 are 01, so the value is 3 + 1 = 4.
uint32_t h264_read_ue(h264_bitrd_t* rd) {
  uint32_t zeros = 0;
  while (h264_bitrd_read_bit(rd) == 0) {
    // Past the end every bit is 0: a code longer than 31 bits is not an
    // exp-Golomb value of these headers, so stop with the largest value.
    if (++zeros > 31) return 0xffffffffu;
  }
  if (zeros == 0) return 0;
  return ((1u << zeros) - 1u) + h264_bitrd_read_bits(rd, zeros);
}

int32_t h264_read_se(h264_bitrd_t* rd) {
  const uint32_t k = h264_read_ue(rd);
  if (k == 0) return 0;
  // Odd codes are positive and even ones negative, so 1, 2, 3, 4 become 1, -1, 2, -2.
  if (k & 1u) return static_cast<int32_t>((k >> 1) + 1);
  return -static_cast<int32_t>(k >> 1);
}

// Finds one NAL unit at the start of buf and returns the offset where the next start code begins,
// or size if there is none. For 00 00 01 67 42 00 00 00 01 it returns 5 with nal_size 2, the bytes
// 67 42. The size counts the header byte but neither start code nor trailing zeros. info is filled
// only on success.
int32_t h264_nalu_parse(const uint8_t* buf, uint32_t size, h264_nal_info_t* info, uint8_t* first_unit) {
  if (buf == nullptr || size < 2) return -1;
  uint32_t z = 0;
  while (z < size - 1 && buf[z] == 0) ++z;
  // At least two zeros and a 01 are needed, and the 01 may not be the last byte. This ensures that
  // the header byte read further down lies inside the buffer.
  if (z >= size - 1 || buf[z] != 0x01 || z < 2) return -1;
  const int32_t scl = z == 2 ? 3 : 4;
  // Zeros beyond the three of a four-byte start code are lead: five zeros before the 01 give lead
  // 2. They are accepted only while *first_unit is non-zero; a null pointer means they are
  // refused.
  const uint32_t lead = z >= 3 ? z - 3 : 0;
  if (lead > 0 && (first_unit == nullptr || *first_unit == 0)) return -1;
  // Cleared only once the start code is accepted, so a failed call leaves the caller's flag set.
  if (first_unit != nullptr) *first_unit = 0;
  uint32_t next = size;
  uint32_t t = 0;
  for (uint32_t i = z + 1; i < size; ++i) {
    // The distance from z keeps this unit's own start code out of the search: both zeros of a
    // match must lie behind its 01.
    if (buf[i] != 0x01 || i < z + 3) continue;
    // The longer code has to be tested first. The two-zero test would match it as well, but would
    // place next one byte too late, on the second of its three zeros.
    if (i >= z + 4 && buf[i - 1] == 0 && buf[i - 2] == 0 && buf[i - 3] == 0) {
      next = i - 3;
      while (next - t > z + 2 && buf[next - t - 1] == 0) ++t;
      break;
    }
    if (buf[i - 1] == 0 && buf[i - 2] == 0) {
      next = i - 2;
      break;
    }
  }
  // Without a following start code the unit runs to the end of the buffer. Trailing zeros are
  // counted in t and taken off nal_size, while the returned offset stays at size.
  if (next == size) {
    while (t < size - z - 1 && buf[size - 1 - t] == 0) ++t;
  }
  const int32_t nal_size = static_cast<int32_t>(next) - static_cast<int32_t>(lead) - scl - static_cast<int32_t>(t);
  info->start_code_length = scl;
  info->nal_size = nal_size;
  const uint8_t hdr = buf[lead + static_cast<uint32_t>(scl)];
  info->forbidden_zero_bit = hdr >> 7;
  info->nal_ref_idc = (hdr >> 5) & 3;
  info->nal_unit_type = hdr & 0x1f;
  return static_cast<int32_t>(next);
}

// Consumes a list of 16 or 64 entries so that the reader ends up at the next syntax element. The
// weights themselves are not stored; the only output is whether the list asks for the default
// matrix. That output is not written when count is 0.
void h264_parse_scaling_list(h264_bitrd_t* rd, uint32_t count, uint8_t* use_default_out) {
  uint32_t last = 8, next = 8;
  for (uint32_t j = 0; j < count; ++j) {
    if (next != 0) {
      const int32_t delta = h264_read_se(rd);
      // The double modulo brings the sum into 0 to 255 even for a delta far out of range: last 8
      // and delta -300 give -36 and then 220. A first delta of -8 gives 0 at position 0, which
      // selects the default matrix.
      next = static_cast<uint32_t>((static_cast<int32_t>(last) + delta + 256) % 256 + 256) % 256;
      const uint32_t zz = count == 16 ? kZigzag4[j] : kZigzag8[j];
      *use_default_out = (zz == 0 && next == 0) ? 1 : 0;
    }
    // A next of 0 means that no further deltas are coded, so reading on would consume bits of the
    // following element.
    if (next != 0)
      last = next;
    else
      break;
  }
}

int32_t h264_parse_hrd(h264_bitrd_t* rd, h264_hrd_t* hrd) {
  const uint32_t cnt = h264_read_ue(rd);
  hrd->cpb_cnt_minus1 = static_cast<uint8_t>(cnt);
  hrd->bit_rate_scale = h264_bitrd_read_bits(rd, 4);
  hrd->cpb_size_scale = h264_bitrd_read_bits(rd, 4);
  // The standard allows at most 32 entries; more are read and dropped.
  for (uint32_t i = 0; i <= cnt && i < 256; ++i) {
    // The three declarators are evaluated from left to right, which is the order of the fields in
    // the stream. They are read for dropped entries too, to keep the reader aligned.
    const uint32_t br = h264_read_ue(rd), cs = h264_read_ue(rd), cbr = h264_bitrd_read_bit(rd);
    if (i < 32) {
      hrd->bit_rate_value_minus1[i] = br;
      hrd->cpb_size_value_minus1[i] = cs;
      hrd->cbr_flag[i] = static_cast<uint8_t>(cbr);
    }
  }
  hrd->initial_cpb_removal_delay_length_minus1 = static_cast<uint16_t>(h264_bitrd_read_bits(rd, 5));
  hrd->cpb_removal_delay_length_minus1 = static_cast<uint16_t>(h264_bitrd_read_bits(rd, 5));
  hrd->dpb_output_delay_length_minus1 = static_cast<uint16_t>(h264_bitrd_read_bits(rd, 5));
  hrd->time_offset_length = static_cast<uint16_t>(h264_bitrd_read_bits(rd, 5));
  return 0;
}

// Expects the payload behind the NAL header byte and reads the fields strictly in stream order, so
// a condition that is wrong shifts everything after it. Optional fields that are absent keep what
// the structure held before, except those given a default first. An unlisted profile returns -1
// with valid untouched, though profile_idc is already overwritten.
int32_t h264_parse_sps(const uint8_t* payload, uint32_t len, h264_sps_t* s) {
  h264_bitrd_t reader{};
  h264_bitrd_t* rd = &reader;
  h264_bitrd_init(rd, payload, len);
  s->profile_idc = static_cast<uint8_t>(h264_bitrd_read_bits(rd, 8));
  const uint8_t p = s->profile_idc;
  if (p != 66 && p != 77 && p != 88 && p != 100 && p != 110 && p != 122 && p != 244 && p != 44) {
    printk("Unsupported Profile");
    return -1;
  }
  s->constraint_set0_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  s->constraint_set1_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  s->constraint_set2_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  s->constraint_set3_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  // These four bits complete the second byte, so that level_idc is read from the third.
  h264_bitrd_read_bits(rd, 4);
  s->level_idc = static_cast<uint8_t>(h264_bitrd_read_bits(rd, 8));
  s->seq_parameter_set_id = static_cast<uint8_t>(h264_read_ue(rd));
  // Only the profiles tested below carry these fields; for the others 4:2:0 with 8-bit samples is
  // implied. chroma_format_idc must be set in either case because the PPS parser is later given
  // it.
  s->chroma_format_idc = 1;
  s->bit_depth_luma_minus8 = s->bit_depth_chroma_minus8 = 0;
  s->qpprime_y_zero_transform_bypass_flag = s->separate_colour_plane_flag = 0;
  if (p == 100 || p == 110 || p == 122 || p == 244 || p == 44) {
    s->chroma_format_idc = static_cast<uint8_t>(h264_read_ue(rd));
    if (s->chroma_format_idc == 3) s->separate_colour_plane_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    s->bit_depth_luma_minus8 = static_cast<uint8_t>(h264_read_ue(rd));
    s->bit_depth_chroma_minus8 = static_cast<uint8_t>(h264_read_ue(rd));
    s->qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    s->seq_scaling_matrix_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->seq_scaling_matrix_present_flag) {
      // Six 4x4 lists come first, followed by two 8x8 lists, or six for 4:4:4, where the chroma
      // planes have their own.
      const uint32_t lists = s->chroma_format_idc == 3 ? 12 : 8;
      for (uint32_t i = 0; i < lists; ++i) {
        s->seq_scaling_list_present_flag[i] = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
        if (s->seq_scaling_list_present_flag[i])
          h264_parse_scaling_list(rd, i < 6 ? 16 : 64, &s->use_default_scaling_matrix[i]);
      }
    }
  }
  s->log2_max_frame_num_minus4 = static_cast<uint8_t>(h264_read_ue(rd));
  s->pic_order_cnt_type = static_cast<uint8_t>(h264_read_ue(rd));
  if (s->pic_order_cnt_type == 0) {
    s->log2_max_pic_order_cnt_lsb_minus4 = static_cast<uint8_t>(h264_read_ue(rd));
  } else if (s->pic_order_cnt_type == 1) {
    s->delta_pic_order_always_zero_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    s->offset_for_non_ref_pic = h264_read_se(rd);
    s->offset_for_top_to_bottom_field = h264_read_se(rd);
    // The loop runs on the full count, not on the copy narrowed to 8 bits, and its limit of 256
    // ends it when the count is the reader's overflow value 0xffffffff.
    const uint32_t n = h264_read_ue(rd);
    s->num_ref_frames_in_pic_order_cnt_cycle = static_cast<uint8_t>(n);
    // At most 255 by the standard; values past the 32 kept are dropped.
    for (uint32_t i = 0; i < n && i < 256; ++i) {
      const int32_t v = h264_read_se(rd);
      if (i < 32) s->offset_for_ref_frame[i] = static_cast<int8_t>(v & 0xff);
    }
  }
  s->num_ref_frames = h264_read_ue(rd);
  s->gaps_in_frame_num_value_allowed_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  s->pic_width_in_mbs_minus1 = h264_read_ue(rd);
  s->pic_height_in_map_units_minus1 = h264_read_ue(rd);
  s->frame_mbs_only_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  if (!s->frame_mbs_only_flag) s->mb_adaptive_frame_field_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  s->direct_8x8_inference_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  s->frame_cropping_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  if (s->frame_cropping_flag) {
    s->frame_crop_left_offset = static_cast<uint16_t>(h264_read_ue(rd));
    s->frame_crop_right_offset = static_cast<uint16_t>(h264_read_ue(rd));
    s->frame_crop_top_offset = static_cast<uint16_t>(h264_read_ue(rd));
    s->frame_crop_bottom_offset = static_cast<uint16_t>(h264_read_ue(rd));
  }
  s->vui_parameters_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  // 2 stands for unspecified matrix coefficients in the standard. It remains unless a colour
  // description follows.
  s->matrix_coefficients = 2;
  if (s->vui_parameters_present_flag) {
    s->aspect_ratio_info_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->aspect_ratio_info_present_flag) {
      s->aspect_ratio_idc = static_cast<uint8_t>(h264_bitrd_read_bits(rd, 8));
      // 255 is the extended aspect ratio, the one value followed by an explicit width and height.
      if (s->aspect_ratio_idc == 255) {
        s->sar_width = static_cast<uint16_t>(h264_bitrd_read_bits(rd, 16));
        s->sar_height = static_cast<uint16_t>(h264_bitrd_read_bits(rd, 16));
      }
    }
    s->overscan_info_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->overscan_info_present_flag) s->overscan_appropriate_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    s->video_signal_type_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->video_signal_type_present_flag) {
      s->video_format = static_cast<uint8_t>(h264_bitrd_read_bits(rd, 3));
      s->video_full_range_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
      s->colour_description_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
      if (s->colour_description_present_flag) {
        s->colour_primaries = static_cast<uint8_t>(h264_bitrd_read_bits(rd, 8));
        s->transfer_characteristics = static_cast<uint8_t>(h264_bitrd_read_bits(rd, 8));
        s->matrix_coefficients = static_cast<uint8_t>(h264_bitrd_read_bits(rd, 8));
      }
    }
    s->chroma_loc_info_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->chroma_loc_info_present_flag) {
      s->chroma_sample_loc_type_top_field = static_cast<uint8_t>(h264_read_ue(rd));
      s->chroma_sample_loc_type_bottom_field = static_cast<uint8_t>(h264_read_ue(rd));
    }
    s->timing_info_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->timing_info_present_flag) {
      // The high half comes first: 0x0001 and then 0x5f90 make 0x00015f90, or 90000.
      s->num_units_in_tick = h264_bitrd_read_bits(rd, 16) << 16;
      s->num_units_in_tick |= h264_bitrd_read_bits(rd, 16);
      s->time_scale = h264_bitrd_read_bits(rd, 16) << 16;
      s->time_scale |= h264_bitrd_read_bits(rd, 16);
      s->fixed_frame_rate_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    }
    s->nal_hrd_parameters_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->nal_hrd_parameters_present_flag) h264_parse_hrd(rd, &s->nal_hrd);
    s->vcl_hrd_parameters_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->vcl_hrd_parameters_present_flag) h264_parse_hrd(rd, &s->vcl_hrd);
    // The flag exists only if at least one HRD block was present; reading it otherwise would move
    // the rest of the VUI by one bit.
    if (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag)
      s->low_delay_hrd_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    s->pic_struct_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    s->bitstream_restriction_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (s->bitstream_restriction_flag) {
      s->motion_vectors_over_pic_boundaries_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
      s->max_bytes_per_pic_denom = static_cast<uint8_t>(h264_read_ue(rd));
      s->max_bits_per_mb_denom = static_cast<uint8_t>(h264_read_ue(rd));
      s->log2_max_mv_length_horizontal = static_cast<uint16_t>(h264_read_ue(rd));
      s->log2_max_mv_length_vertical = static_cast<uint16_t>(h264_read_ue(rd));
      s->num_reorder_frames = h264_read_ue(rd);
      s->max_dec_frame_buffering = h264_read_ue(rd);
    }
  }
  s->valid = 1;
  return 0;
}

// chroma_format_idc has to come from the SPS this PPS refers to, since it decides how many scaling
// lists are read. slice_group_id is an input: either null or a buffer of the caller's that is
// large enough for the map.
int32_t h264_parse_pps(const uint8_t* payload, uint32_t len, h264_pps_t* pps, uint8_t chroma_format_idc) {
  h264_bitrd_t reader{};
  h264_bitrd_t* rd = &reader;
  h264_bitrd_init(rd, payload, len);
  pps->pic_parameter_set_id = static_cast<uint8_t>(h264_read_ue(rd));
  pps->seq_parameter_set_id = static_cast<uint8_t>(h264_read_ue(rd));
  pps->entropy_coding_mode_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  pps->pic_order_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  pps->num_slice_groups_minus1 = h264_read_ue(rd);
  if (pps->num_slice_groups_minus1 > 0) {
    const uint32_t groups = pps->num_slice_groups_minus1;
    pps->slice_group_map_type = h264_read_ue(rd);
    const uint32_t t = pps->slice_group_map_type;
    if (t == 0) {
      // Type 0 has one run length per group, hence the inclusive limit. Type 2 below has one
      // rectangle fewer, because the last group takes the area left over.
      for (uint32_t i = 0; i <= groups && i < 256; ++i) {
        const uint32_t v = h264_read_ue(rd);
        if (i < 8) pps->run_length_minus1[i] = v;
      }
    } else if (t == 2) {
      for (uint32_t i = 0; i < groups && i < 256; ++i) {
        const uint32_t a = h264_read_ue(rd), b = h264_read_ue(rd);
        if (i < 8) pps->top_left[i] = a, pps->bottom_right[i] = b;
      }
    } else if (t == 3 || t == 4 || t == 5) {
      pps->slice_group_change_direction_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
      pps->slice_group_change_rate_minus1 = h264_read_ue(rd);
    } else if (t == 6) {
      pps->pic_size_in_map_units_minus1 = h264_read_ue(rd);
      // This is the number of bits needed for a group index: 1 for two groups, 2 for three or
      // four, and 3 for more.
      const uint32_t bits = groups + 1 < 3 ? 1 : groups + 1 < 5 ? 2 : 3;
      // Bounded by the payload: a larger count would only read zero bits.
      const uint64_t units = static_cast<uint64_t>(pps->pic_size_in_map_units_minus1) + 1;
      // A payload of 10 bytes with 2-bit indices gives a cap of 41, so a huge unit count can't
      // keep the loop running long after the data has ended.
      const uint64_t cap = static_cast<uint64_t>(len) * 8 / bits + 1;
      for (uint64_t i = 0; i < units && i < cap; ++i) {
        const uint32_t v = h264_bitrd_read_bits(rd, bits);
        // The index is read even when there is no buffer for it, as the fields behind the map must
        // still be found.
        if (pps->slice_group_id != nullptr) pps->slice_group_id[i] = static_cast<uint8_t>(v);
      }
    }
  }
  pps->num_ref_idx_l0_active_minus1 = static_cast<uint16_t>(h264_read_ue(rd));
  pps->num_ref_idx_l1_active_minus1 = static_cast<uint16_t>(h264_read_ue(rd));
  pps->weighted_pred_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  pps->weighted_bipred_idc = static_cast<uint8_t>(h264_bitrd_read_bits(rd, 2));
  pps->pic_init_qp_minus26 = h264_read_se(rd);
  pps->pic_init_qs_minus26 = h264_read_se(rd);
  pps->chroma_qp_index_offset = h264_read_se(rd);
  pps->deblocking_filter_control_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  pps->constrained_intra_pred_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  pps->redundant_pic_cnt_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
  // The remaining fields are an optional tail that a PPS may leave out. Without this test the stop
  // bit would be taken for transform_8x8_mode_flag.
  if (h264_bitrd_more_rbsp_data(rd, len)) {
    pps->transform_8x8_mode_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    pps->pic_scaling_matrix_present_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (pps->pic_scaling_matrix_present_flag) {
      // The 8x8 lists are coded only with the 8x8 transform on: 6 lists without it, 8 with it, and
      // 12 with it in 4:4:4.
      const uint32_t lists = 6 + (chroma_format_idc == 3 ? 6u : 2u) * pps->transform_8x8_mode_flag;
      for (uint32_t i = 0; i < lists && i < 12; ++i) {
        pps->pic_scaling_list_present_flag[i] = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
        if (pps->pic_scaling_list_present_flag[i])
          h264_parse_scaling_list(rd, i < 6 ? 16 : 64, &pps->use_default_scaling_matrix[i]);
      }
    }
    pps->second_chroma_qp_index_offset = h264_read_se(rd);
  } else {
    pps->second_chroma_qp_index_offset = pps->chroma_qp_index_offset;
  }
  pps->valid = 1;
  return 0;
}

// Reads the slice header only as far as idr_pic_id. sps must already be parsed, since the presence
// and width of several fields here depend on it.
int32_t h264_parse_slice_header(const uint8_t* payload, uint32_t len, h264_slice_info_t* slice, const h264_sps_t* sps,
                                const h264_nal_info_t* nal_info) {
  h264_bitrd_t reader{};
  h264_bitrd_t* rd = &reader;
  h264_bitrd_init(rd, payload, len);
  slice->first_mb_in_slice = h264_read_ue(rd);
  uint32_t t = h264_read_ue(rd);
  if (t > 4) t -= 5;
  slice->slice_type = static_cast<uint8_t>(t % 5);
  slice->pic_parameter_set_id = static_cast<uint8_t>(h264_read_ue(rd));
  // The colour plane number is not kept, but its two bits must be passed to reach frame_num.
  if (sps->separate_colour_plane_flag) h264_bitrd_read_bits(rd, 2);
  // The field width comes from the SPS: a log2_max_frame_num_minus4 of 4 makes frame_num 8 bits
  // wide.
  slice->frame_num = h264_bitrd_read_bits(rd, static_cast<uint32_t>(sps->log2_max_frame_num_minus4) + 4);
  if (!sps->frame_mbs_only_flag) {
    slice->field_pic_flag = static_cast<uint8_t>(h264_bitrd_read_bit(rd));
    if (slice->field_pic_flag) slice->bottom_field_flag = static_cast<uint16_t>(h264_bitrd_read_bit(rd));
  }
  // Only IDR units (type 5) carry this field; 0xffff marks the others.
  slice->idr_pic_id = nal_info->nal_unit_type == 5 ? static_cast<uint16_t>(h264_read_ue(rd)) : 0xffff;
  return 0;
}

// Walks the buffer unit by unit and hands each payload to the parser for its type; other types are
// passed over. Order matters: the SPS has to precede the PPS and slices that use it, unless the
// caller passes one already filled. With several units of one type, the last one parsed overwrites
// the earlier.
int32_t h264_parse_headers(const uint8_t* buf, uint32_t size, h264_sps_t* sps, h264_pps_t* pps,
                           h264_slice_info_t* slice) {
  // Allows extra zero bytes before the first unit only; h264_nalu_parse clears it on its first
  // success.
  uint8_t first_unit = 1;
  uint32_t pos = 0;
  while (pos < size) {
    h264_nal_info_t info{};
    const int32_t r = h264_nalu_parse(buf + pos, size - pos, &info, &first_unit);
    if (r <= 0) return -1;
    // The header byte lies behind the lead zeros of a first unit.
    uint32_t z = 0;
    while (buf[pos + z] == 0) ++z;
    // Two bytes follow the z zeros, the 01 and the header: for 00 00 00 01 67 at pos 0, z is 3 and
    // the payload starts at 5.
    const uint32_t payload = pos + z + 2;
    // nal_size includes the header byte, which the payload leaves out. A unit with nothing behind
    // its header gives length 0.
    const uint32_t plen = info.nal_size > 1 ? static_cast<uint32_t>(info.nal_size - 1) : 0;
    const uint32_t avail = payload <= size ? size - payload : 0;
    const uint32_t n = plen < avail ? plen : avail;
    switch (info.nal_unit_type) {
      case 1:
      case 5:
        if (slice == nullptr || sps == nullptr) {
          printk("SPS or SLICE_INFO empty");
          return -1;
        }
        h264_parse_slice_header(buf + payload, n, slice, sps, &info);
        break;
      case 7:
        if (sps == nullptr) {
          printk("SPS empty");
          return -1;
        }
        h264_parse_sps(buf + payload, n, sps);
        break;
      case 8:
        if (pps == nullptr || sps == nullptr) {
          printk("SPS or PPS empty");
          return -1;
        }
        h264_parse_pps(buf + payload, n, pps, sps->chroma_format_idc);
        break;
      default: break;
    }
    // r counts from pos, not from buf, and is positive here, so the walk always advances.
    pos += static_cast<uint32_t>(r);
  }
  return -1;
}

// Passing no first-unit flag means that more than three zeros before the 01 are refused. The
// offset of the next unit is reduced to 0 for success.
int32_t h264_nal_header(const uint8_t* buf, uint32_t size, h264_nal_info_t* info) {
  return h264_nalu_parse(buf, size, info, nullptr) < 0 ? -1 : 0;
}
