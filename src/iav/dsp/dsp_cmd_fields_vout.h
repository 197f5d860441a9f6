// Field lists of the DSP commands: video output, extra filters and debug (0x7001-0xff0a).
//
// One list per command: F(name, offset, type, first bit, bit width, dump, flags) for a
// scalar field and A(name, offset, type, first bit, bit width, count, stride, dump, flags)
// for an array; offsets are bytes in the 128-byte block. See dsp_cmd_table.h.
// clang-format off
#pragma once

#include "src/iav/dsp/dsp_cmd_code.h"
#include "src/iav/dsp/dsp_cmd_field.h"

// 0x7001 dsp_vout_mixer_setup: dsp_vout_mixer_setup, switchable, command log, record 16 bytes
#define DSPCMD_vout_mixer_setup(F, A) \
  F(vout_id, 4, u16, 0, 16, HEX, 0) \
  F(interlaced, 6, u8, 0, 8, HEX, 0) \
  F(frm_rate, 7, u8, 0, 8, HEX, 0) \
  F(act_win_width, 8, u16, 0, 16, DEC, 0) \
  F(act_win_height, 10, u16, 0, 16, DEC, 0) \
  F(back_ground_v, 12, u8, 0, 8, HEX, 0) \
  F(back_ground_u, 13, u8, 0, 8, HEX, 0) \
  F(back_ground_y, 14, u8, 0, 8, HEX, 0) \
  F(rsv_15, 15, u8, 0, 8, HIDE, 0) \
  F(highlight_v, 16, u8, 0, 8, HEX, 0) \
  F(highlight_u, 17, u8, 0, 8, HEX, 0) \
  F(highlight_y, 18, u8, 0, 8, HEX, 0) \
  F(highlight_thresh, 19, u8, 0, 8, HEX, 0)

// 0x7002 dsp_vout_video_setup: dsp_vout_video_setup, switchable, command log, record 28 bytes
#define DSPCMD_vout_video_setup(F, A) \
  F(vout_id, 4, u16, 0, 16, HEX, 0) \
  F(en, 6, u8, 0, 8, HEX, 0) \
  F(src, 7, u8, 0, 8, HEX, 0) \
  F(flip, 8, u8, 0, 8, HEX, 0) \
  F(rotate, 9, u8, 0, 8, HEX, 0) \
  F(data_src, 10, u8, 0, 8, HEX, 0) \
  F(rsv_11, 11, u8, 0, 8, HIDE, 0) \
  F(win_offset_x, 12, u16, 0, 16, DEC, 0) \
  F(win_offset_y, 14, u16, 0, 16, DEC, 0) \
  F(win_width, 16, u16, 0, 16, DEC, 0) \
  F(win_height, 18, u16, 0, 16, DEC, 0) \
  F(default_img_y_addr, 20, u32, 0, 32, HEX, 0) \
  F(default_img_uv_addr, 24, u32, 0, 32, HEX, 0) \
  F(default_img_pitch, 28, u16, 0, 16, DEC, 0) \
  F(default_img_repeat_field, 30, u8, 0, 8, HEX, 0) \
  F(rsv_31, 31, u8, 0, 8, HIDE, 0)

// 0x7004 dsp_vout_osd_setup: dsp_vout_osd_setup, switchable, command log, record 36 bytes
#define DSPCMD_vout_osd_setup(F, A) \
  F(vout_id, 4, u16, 0, 16, HEX, 0) \
  F(en, 6, u8, 0, 8, HEX, 0) \
  F(src, 7, u8, 0, 8, HEX, 0) \
  F(flip, 8, u8, 0, 8, HEX, 0) \
  F(rescaler_en, 9, u8, 0, 8, HEX, 0) \
  F(premultiplied, 10, u8, 0, 8, HEX, 0) \
  F(global_blend, 11, u8, 0, 8, HEX, 0) \
  F(win_offset_x, 12, u16, 0, 16, HEX, 0) \
  F(win_offset_y, 14, u16, 0, 16, HEX, 0) \
  F(win_width, 16, u16, 0, 16, DEC, 0) \
  F(win_height, 18, u16, 0, 16, DEC, 0) \
  F(rescaler_input_width, 20, u16, 0, 16, DEC, 0) \
  F(rescaler_input_height, 22, u16, 0, 16, DEC, 0) \
  F(osd_buf_dram_addr, 24, u32, 0, 32, HEX, 0) \
  F(osd_buf_pitch, 28, u16, 0, 16, DEC, 0) \
  F(osd_buf_repeat_field, 30, u8, 0, 8, HEX, 0) \
  F(osd_direct_mode, 31, u8, 0, 8, HEX, 0) \
  F(osd_transparent_color, 32, u16, 0, 16, HEX, 0) \
  F(osd_transparent_color_en, 34, u8, 0, 8, HEX, 0) \
  F(rsv_35, 35, u8, 0, 8, HIDE, 0) \
  F(osd_buf_info_dram_addr, 36, u32, 0, 32, HEX, 0)

// 0x7005 dsp_vout_osd_buf_setup: dsp_vout_osd_buf_setup, switchable, command log, record 12 bytes
#define DSPCMD_vout_osd_buf_setup(F, A) \
  F(vout_id, 4, u16, 0, 16, HEX, 0) \
  A(rsv_6, 6, u8, 0, 8, 2, 1, HIDE, 0) \
  F(osd_buf_dram_addr, 8, u32, 0, 32, HEX, 0) \
  F(osd_buf_pitch, 12, u16, 0, 16, DEC, 0) \
  F(osd_buf_repeat_field, 14, u8, 0, 8, HEX, 0) \
  F(rsv_15, 15, u8, 0, 8, HIDE, 0)

// 0x7006 dsp_vout_osd_clut_setup: dsp_vout_osd_clut_setup, switchable, command log, record 8 bytes
#define DSPCMD_vout_osd_clut_setup(F, A) \
  F(vout_id, 4, u16, 0, 16, HEX, 0) \
  A(rsv_6, 6, u8, 0, 8, 2, 1, HIDE, 0) \
  F(clut_dram_addr, 8, u32, 0, 32, HEX, 0)

// 0x7007 dsp_vout_display_setup: dsp_vout_display_setup, switchable, command log, record 8 bytes
#define DSPCMD_vout_display_setup(F, A) \
  F(vout_id, 4, u16, 0, 16, HEX, 0) \
  A(rsv_6, 6, u8, 0, 8, 2, 1, HIDE, 0) \
  F(disp_config_dram_addr, 8, u32, 0, 32, HEX, 0)

// 0x7008 dsp_vout_dve_setup: dsp_vout_dve_setup, switchable, command log, record 8 bytes
#define DSPCMD_vout_dve_setup(F, A) \
  F(vout_id, 4, u16, 0, 16, HEX, 0) \
  A(rsv_6, 6, u8, 0, 8, 2, 1, HIDE, 0) \
  F(dve_config_dram_addr, 8, u32, 0, 32, HEX, 0)

// 0x7009 dsp_vout_reset: dsp_vout_reset, switchable, command log, record 4 bytes
#define DSPCMD_vout_reset(F, A) \
  F(vout_id, 4, u16, 0, 16, HEX, 0) \
  F(reset_mixer, 6, u8, 0, 8, HEX, 0) \
  F(reset_disp, 7, u8, 0, 8, HEX, 0)

// 0x700a Setup Display CSC: dsp_vout_display_csc_setup, direct, command log, record 40 bytes
#define DSPCMD_vout_display_csc_setup(F, A) \
  F(vout_id, 4, u16, 0, 16, DEC, 0) \
  F(csc_type, 6, u16, 0, 16, DEC, 0) \
  A(csc_params, 8, s32, 0, 32, 9, 4, DEC, 0)

// 0x700b Setup Digital Output Mode: dsp_vout_digital_output_mode, direct, command log, record 8 bytes
#define DSPCMD_vout_digital_output_mode(F, A) \
  F(vout_id, 4, u16, 0, 16, DEC, 0) \
  F(reserved, 6, u16, 0, 16, DEC, 0) \
  F(output_mode, 8, u32, 0, 32, DEC, 0)

// 0xf004 luma direction filter setup command: dsp_luma_direction_filter_setup, switchable, image log, built from its arguments
#define DSPCMD_luma_direction_filter_setup(F, A) \
  F(strength, 4, u32, 0, 32, HEX, 0)

// 0xf005 luma sharpeness setup command: dsp_luma_sharpness_setup, switchable, image log, record 40 bytes
#define DSPCMD_luma_sharpness_setup(F, A) \
  A(rsv_4, 4, u8, 0, 8, 4, 1, HIDE, 0) \
  A(lp_coef, 8, u32, 0, 32, 6, 4, HEX, 0) \
  F(alpha_max_pos, 32, u32, 0, 32, HEX, 0) \
  F(alpha_max_neg, 36, u32, 0, 32, HEX, 0) \
  F(thresh_gradient, 40, u32, 0, 32, HEX, 0)

// 0xf006 main resampler bandwidth command: dsp_main_resampler_bandwidth, switchable, image log, built from its arguments
#define DSPCMD_main_resampler_bandwidth(F, A) \
  F(strength_luma, 4, u8, 0, 8, HEX, 0) \
  F(strength_chroma, 5, u8, 0, 8, HEX, 0)

// 0xf007 CFA resampler bandwidth command: dsp_cfa_resampler_bandwidth, switchable, image log, built from its arguments
#define DSPCMD_cfa_resampler_bandwidth(F, A) \
  F(strength, 4, u8, 0, 8, HEX, 0)

// 0xff00 dsp debug_0 command: dsp_debug_0, switchable, image log, built from its arguments
#define DSPCMD_debug_0(F, A) \
  F(dram_addr, 4, u32, 0, 32, HEX, DSPF_ADDR)

// 0xff01 dsp debug_1 command: dsp_debug_1, switchable, image log, built from its arguments
#define DSPCMD_debug_1(F, A) \
  F(dram_addr, 4, u32, 0, 32, HEX, DSPF_ADDR)

// 0xff03 dsp special command: dsp_special, switchable, image log, record 12 bytes
#define DSPCMD_special(F, A) \
  F(p0, 4, u32, 0, 32, HEX, 0) \
  F(p1, 8, u32, 0, 32, HEX, 0) \
  F(p2, 12, u32, 0, 32, HEX, 0)

// 0xff06 dsp bad pixel mask cropping: dsp_bad_pixel_mask_cropping, switchable, image log, record 8 bytes
#define DSPCMD_bad_pixel_mask_cropping(F, A) \
  F(enable, 4, u8, 0, 8, HEX, 0) \
  F(rsv_5, 5, u8, 0, 8, HIDE, 0) \
  F(offset_horiz, 6, u16, 0, 16, HEX, 0) \
  F(offset_vert, 8, u16, 0, 16, HEX, 0) \
  A(rsv_10, 10, u8, 0, 8, 2, 1, HIDE, 0)

// 0xff07 dsp debug_1 command: dsp_debug_1_dump, switchable, image log, record 12 bytes
#define DSPCMD_debug_1_dump(F, A) \
  F(dram_addr, 4, u32, 0, 32, HEX, DSPF_ADDR) \
  F(dram_size, 8, u32, 0, 32, HEX, 0) \
  F(mode, 12, u32, 0, 32, HEX, 0)

// 0xff08 dsp debug_1 command: dsp_debug_1_param, switchable, image log, record 36 bytes
#define DSPCMD_debug_1_param(F, A) \
  F(mode, 4, u32, 0, 32, HEX, 0) \
  F(param1, 8, u32, 0, 32, HEX, 0) \
  F(param2, 12, u32, 0, 32, HEX, 0) \
  F(param3, 16, u32, 0, 32, HEX, 0) \
  F(param4, 20, u32, 0, 32, HEX, 0) \
  F(param5, 24, u32, 0, 32, HEX, 0) \
  F(param6, 28, u32, 0, 32, HEX, 0) \
  F(param7, 32, u32, 0, 32, HEX, 0) \
  F(param8, 36, u32, 0, 32, HEX, 0)

// 0xff09 dsp_update_idsp_config: dsp_update_idsp_config, switchable, image log, record 12 bytes
#define DSPCMD_update_idsp_config(F, A) \
  F(section_id, 4, u16, 0, 16, HEX, 0) \
  F(mode, 6, u8, 0, 8, HEX, 0) \
  F(table_sel, 7, u8, 0, 8, HEX, 0) \
  F(dram_addr, 8, u32, 0, 32, HEX, 0) \
  F(data_size, 12, u32, 0, 32, HEX, 0)

// 0xff0a dsp rate modify command: dsp_rate_modify, switchable, command log, built from its arguments
#define DSPCMD_rate_modify(F, A) \
  F(real_time_rate_modify, 4, u32, 0, 32, HEX, 0) \
  F(chan_id, 8, u32, 0, 32, HEX, 0)
// Records of the builders: the fields in list order (see dsp_cmd_field.h).
struct dsp_vout_mixer_setup_rec {
  DSPCMD_vout_mixer_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_mixer_setup_rec
inline constexpr dsp_field dspf_vout_mixer_setup[] = {DSPCMD_vout_mixer_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_video_setup_rec {
  DSPCMD_vout_video_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_video_setup_rec
inline constexpr dsp_field dspf_vout_video_setup[] = {DSPCMD_vout_video_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_osd_setup_rec {
  DSPCMD_vout_osd_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_osd_setup_rec
inline constexpr dsp_field dspf_vout_osd_setup[] = {DSPCMD_vout_osd_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_osd_buf_setup_rec {
  DSPCMD_vout_osd_buf_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_osd_buf_setup_rec
inline constexpr dsp_field dspf_vout_osd_buf_setup[] = {DSPCMD_vout_osd_buf_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_osd_clut_setup_rec {
  DSPCMD_vout_osd_clut_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_osd_clut_setup_rec
inline constexpr dsp_field dspf_vout_osd_clut_setup[] = {DSPCMD_vout_osd_clut_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_display_setup_rec {
  DSPCMD_vout_display_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_display_setup_rec
inline constexpr dsp_field dspf_vout_display_setup[] = {DSPCMD_vout_display_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_dve_setup_rec {
  DSPCMD_vout_dve_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_dve_setup_rec
inline constexpr dsp_field dspf_vout_dve_setup[] = {DSPCMD_vout_dve_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_reset_rec {
  DSPCMD_vout_reset(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_reset_rec
inline constexpr dsp_field dspf_vout_reset[] = {DSPCMD_vout_reset(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_display_csc_setup_rec {
  DSPCMD_vout_display_csc_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_display_csc_setup_rec
inline constexpr dsp_field dspf_vout_display_csc_setup[] = {DSPCMD_vout_display_csc_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_digital_output_mode_rec {
  DSPCMD_vout_digital_output_mode(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_digital_output_mode_rec
inline constexpr dsp_field dspf_vout_digital_output_mode[] = {DSPCMD_vout_digital_output_mode(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_direction_filter_setup_rec {
  DSPCMD_luma_direction_filter_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_direction_filter_setup_rec
inline constexpr dsp_field dspf_luma_direction_filter_setup[] = {DSPCMD_luma_direction_filter_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_luma_sharpness_setup_rec {
  DSPCMD_luma_sharpness_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_luma_sharpness_setup_rec
inline constexpr dsp_field dspf_luma_sharpness_setup[] = {DSPCMD_luma_sharpness_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_main_resampler_bandwidth_rec {
  DSPCMD_main_resampler_bandwidth(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_main_resampler_bandwidth_rec
inline constexpr dsp_field dspf_main_resampler_bandwidth[] = {DSPCMD_main_resampler_bandwidth(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_cfa_resampler_bandwidth_rec {
  DSPCMD_cfa_resampler_bandwidth(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_cfa_resampler_bandwidth_rec
inline constexpr dsp_field dspf_cfa_resampler_bandwidth[] = {DSPCMD_cfa_resampler_bandwidth(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_debug_0_rec {
  DSPCMD_debug_0(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_debug_0_rec
inline constexpr dsp_field dspf_debug_0[] = {DSPCMD_debug_0(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_debug_1_rec {
  DSPCMD_debug_1(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_debug_1_rec
inline constexpr dsp_field dspf_debug_1[] = {DSPCMD_debug_1(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_special_rec {
  DSPCMD_special(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_special_rec
inline constexpr dsp_field dspf_special[] = {DSPCMD_special(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_bad_pixel_mask_cropping_rec {
  DSPCMD_bad_pixel_mask_cropping(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_bad_pixel_mask_cropping_rec
inline constexpr dsp_field dspf_bad_pixel_mask_cropping[] = {DSPCMD_bad_pixel_mask_cropping(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_debug_1_dump_rec {
  DSPCMD_debug_1_dump(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_debug_1_dump_rec
inline constexpr dsp_field dspf_debug_1_dump[] = {DSPCMD_debug_1_dump(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_debug_1_param_rec {
  DSPCMD_debug_1_param(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_debug_1_param_rec
inline constexpr dsp_field dspf_debug_1_param[] = {DSPCMD_debug_1_param(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_update_idsp_config_rec {
  DSPCMD_update_idsp_config(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_update_idsp_config_rec
inline constexpr dsp_field dspf_update_idsp_config[] = {DSPCMD_update_idsp_config(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_rate_modify_rec {
  DSPCMD_rate_modify(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_rate_modify_rec
inline constexpr dsp_field dspf_rate_modify[] = {DSPCMD_rate_modify(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC

inline constexpr dsp_cmd_desc dsp_cmd_family_vout[] = {
    {DSP_CMD_VOUT_MIXER_SETUP, "%s dsp_vout_mixer_setup", "dsp_vout_mixer_setup", DSPQ_SWITCH, DSPL_CMD, 0, 16, dspf_vout_mixer_setup, std::size(dspf_vout_mixer_setup)},
    {DSP_CMD_VOUT_VIDEO_SETUP, "%s dsp_vout_video_setup", "dsp_vout_video_setup", DSPQ_SWITCH, DSPL_CMD, 0, 28, dspf_vout_video_setup, std::size(dspf_vout_video_setup)},
    {DSP_CMD_VOUT_OSD_SETUP, "%s dsp_vout_osd_setup", "dsp_vout_osd_setup", DSPQ_SWITCH, DSPL_CMD, 0, 36, dspf_vout_osd_setup, std::size(dspf_vout_osd_setup)},
    {DSP_CMD_VOUT_OSD_BUF_SETUP, "%s dsp_vout_osd_buf_setup", "dsp_vout_osd_buf_setup", DSPQ_SWITCH, DSPL_CMD, 0, 12, dspf_vout_osd_buf_setup, std::size(dspf_vout_osd_buf_setup)},
    {DSP_CMD_VOUT_OSD_CLUT_SETUP, "%s dsp_vout_osd_clut_setup", "dsp_vout_osd_clut_setup", DSPQ_SWITCH, DSPL_CMD, 0, 8, dspf_vout_osd_clut_setup, std::size(dspf_vout_osd_clut_setup)},
    {DSP_CMD_VOUT_DISPLAY_SETUP, "%s dsp_vout_display_setup", "dsp_vout_display_setup", DSPQ_SWITCH, DSPL_CMD, 0, 8, dspf_vout_display_setup, std::size(dspf_vout_display_setup)},
    {DSP_CMD_VOUT_DVE_SETUP, "%s dsp_vout_dve_setup", "dsp_vout_dve_setup", DSPQ_SWITCH, DSPL_CMD, 0, 8, dspf_vout_dve_setup, std::size(dspf_vout_dve_setup)},
    {DSP_CMD_VOUT_RESET, "%s dsp_vout_reset", "dsp_vout_reset", DSPQ_SWITCH, DSPL_CMD, 0, 4, dspf_vout_reset, std::size(dspf_vout_reset)},
    {DSP_CMD_VOUT_DISPLAY_CSC_SETUP, "Setup Display CSC", "dsp_vout_display_csc_setup", DSPQ_DIRECT, DSPL_CMD, 0, 40, dspf_vout_display_csc_setup, std::size(dspf_vout_display_csc_setup)},
    {DSP_CMD_VOUT_DIGITAL_OUTPUT_MODE, "Setup Digital Output Mode", "dsp_vout_digital_output_mode", DSPQ_DIRECT, DSPL_CMD, 0, 8, dspf_vout_digital_output_mode, std::size(dspf_vout_digital_output_mode)},
    {DSP_CMD_LUMA_DIRECTION_FILTER_SETUP, "%s luma direction filter setup command", "dsp_luma_direction_filter_setup", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_luma_direction_filter_setup, std::size(dspf_luma_direction_filter_setup)},
    {DSP_CMD_LUMA_SHARPNESS_SETUP, "%s luma sharpeness setup command", "dsp_luma_sharpness_setup", DSPQ_SWITCH, DSPL_IMG, 0, 40, dspf_luma_sharpness_setup, std::size(dspf_luma_sharpness_setup)},
    {DSP_CMD_MAIN_RESAMPLER_BANDWIDTH, "%s main resampler bandwidth command", "dsp_main_resampler_bandwidth", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_main_resampler_bandwidth, std::size(dspf_main_resampler_bandwidth)},
    {DSP_CMD_CFA_RESAMPLER_BANDWIDTH, "%s CFA resampler bandwidth command", "dsp_cfa_resampler_bandwidth", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_cfa_resampler_bandwidth, std::size(dspf_cfa_resampler_bandwidth)},
    {DSP_CMD_DEBUG_0, "%s dsp debug_0 command", "dsp_debug_0", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_debug_0, std::size(dspf_debug_0)},
    {DSP_CMD_DEBUG_1, "%s dsp debug_1 command", "dsp_debug_1", DSPQ_SWITCH, DSPL_IMG, 0, 0, dspf_debug_1, std::size(dspf_debug_1)},
    {DSP_CMD_SPECIAL, "%s dsp special command", "dsp_special", DSPQ_SWITCH, DSPL_IMG, 0, 12, dspf_special, std::size(dspf_special)},
    {DSP_CMD_BAD_PIXEL_MASK_CROPPING, "%s dsp bad pixel mask cropping", "dsp_bad_pixel_mask_cropping", DSPQ_SWITCH, DSPL_IMG, 0, 8, dspf_bad_pixel_mask_cropping, std::size(dspf_bad_pixel_mask_cropping)},
    {DSP_CMD_DEBUG_1_DUMP, "%s dsp debug_1 command", "dsp_debug_1_dump", DSPQ_SWITCH, DSPL_IMG, 0, 12, dspf_debug_1_dump, std::size(dspf_debug_1_dump)},
    {DSP_CMD_DEBUG_1_PARAM, "%s dsp debug_1 command", "dsp_debug_1_param", DSPQ_SWITCH, DSPL_IMG, 0, 36, dspf_debug_1_param, std::size(dspf_debug_1_param)},
    {DSP_CMD_UPDATE_IDSP_CONFIG, "%s dsp_update_idsp_config", "dsp_update_idsp_config", DSPQ_SWITCH, DSPL_IMG, 0, 12, dspf_update_idsp_config, std::size(dspf_update_idsp_config)},
    {DSP_CMD_RATE_MODIFY, "%s dsp rate modify command", "dsp_rate_modify", DSPQ_SWITCH, DSPL_CMD, 0, 0, dspf_rate_modify, std::size(dspf_rate_modify)},
};
// clang-format on

// The set generic command: any code, caller-given words 1 to n (n <= 31).
// clang-format off
#define DSPCMD_set_generic(F, A) \
  A(par, 4, u32, 0, 32, 31, 4, HEX, 0)
struct dsp_set_generic_rec {
  DSPCMD_set_generic(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_set_generic_rec
inline constexpr dsp_field dspf_set_generic[] = {DSPCMD_set_generic(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
inline constexpr dsp_cmd_desc dsp_cmd_generic_desc = {0, "%s set generic command", "dsp_set_generic", DSPQ_SWITCH, DSPL_CMD, 0, 0, dspf_set_generic, std::size(dspf_set_generic)};
// clang-format on
