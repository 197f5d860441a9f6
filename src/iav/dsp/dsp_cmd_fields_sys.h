// Field lists of the DSP commands: system, codec and interrupt set-up (0x1001-0x100e).
//
// One list per command: F(name, offset, type, first bit, bit width, dump, flags) for a
// scalar field and A(name, offset, type, first bit, bit width, count, stride, dump, flags)
// for an array; offsets are bytes in the 128-byte block. See dsp_cmd_table.h.
// clang-format off
#pragma once

#include "src/iav/dsp/dsp_cmd_code.h"
#include "src/iav/dsp/dsp_cmd_field.h"

// 0x1001 interrupt setup command: dsp_interrupt_setup_cmd, switchable, command log, record 4 bytes
#define DSPCMD_interrupt_setup_cmd(F, A) \
  F(vin_int, 4, u8, 0, 8, HEX, 0) \
  F(vout_int, 5, u8, 0, 8, HEX, 0) \
  A(rsv_6, 6, u8, 0, 8, 2, 1, HIDE, 0)

// 0x1002 h264 encode setup command: dsp_h264_encode_setup, switchable, command log, record
#define DSPCMD_h264_encode_setup(F, A) \
  F(mode, 4, u8, 0, 8, HEX, 0) \
  F(M, 5, u8, 0, 8, HEX, 0) \
  F(N, 6, u8, 0, 8, HEX, 0) \
  F(quality, 7, u8, 0, 8, HEX, 0) \
  F(average_bitrate, 8, u32, 0, 32, HEX, 0) \
  F(vbr_cntl, 12, u32, 0, 32, HEX, 0) \
  F(vbr_setting, 16, u32, 0, 8, HEX, 0) \
  F(allow_I_adv, 16, u32, 8, 8, HEX, 0) \
  F(cpb_buf_idc, 16, u32, 16, 8, HEX, 0) \
  F(en_panic_rc, 16, u32, 24, 2, HEX, 0) \
  F(cpb_cmp_idc, 16, u32, 26, 2, HEX, 0) \
  F(fast_rc_idc, 16, u32, 28, 4, HEX, 0) \
  F(target_storage_space, 20, u32, 0, 32, HEX, 0) \
  F(bits_fifo_base, 24, u32, 0, 32, HEX, DSPF_ADDR) \
  F(bits_fifo_limit, 28, u32, 0, 32, HEX, DSPF_ADDR) \
  F(info_fifo_base, 32, u32, 0, 32, HEX, DSPF_ADDR) \
  F(info_fifo_limit, 36, u32, 0, 32, HEX, DSPF_ADDR) \
  F(audio_in_freq, 40, u8, 0, 8, HEX, 0) \
  F(vin_frame_rate, 41, u8, 0, 8, HEX, 0) \
  F(encoder_frame_rate, 42, u8, 0, 8, HEX, 0) \
  F(frame_sync, 43, u8, 0, 8, HEX, 0) \
  F(initial_fade_in_gain, 44, u16, 0, 16, HEX, 0) \
  F(final_fade_out_gain, 46, u16, 0, 16, HEX, 0) \
  F(idr_interval, 48, u32, 0, 32, HEX, 0) \
  F(cpb_user_size, 52, u32, 0, 32, HEX, 0) \
  F(numRef_P, 56, u8, 0, 8, HEX, 0) \
  F(numRef_B, 57, u8, 0, 8, HEX, 0) \
  F(vin_frame_rate_ext, 58, u8, 0, 8, HEX, 0) \
  F(encoder_frame_rate_ext, 59, u8, 0, 8, HEX, 0) \
  F(pjpg_bits_fifo_base, 60, u32, 0, 32, HEX, DSPF_ADDR) \
  F(pjpg_bits_fifo_limit, 64, u32, 0, 32, HEX, DSPF_ADDR) \
  F(vbr_cbp_rate, 68, u32, 0, 32, HEX, 0) \
  F(frame_rate_division_factor, 72, u32, 0, 8, HEX, 0) \
  F(force_intlc_tb_iframe, 72, u32, 8, 1, HEX, 0)

// 0x1003 jpeg encode setup command: dsp_jpeg_encode_setup, switchable, command log, record
#define DSPCMD_jpeg_encode_setup(F, A) \
  F(chroma_format, 4, u32, 0, 32, HEX, 0) \
  F(bits_fifo_base, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(bits_fifo_limit, 12, u32, 0, 32, HEX, DSPF_ADDR) \
  F(info_fifo_base, 16, u32, 0, 32, HEX, DSPF_ADDR) \
  F(info_fifo_limit, 20, u32, 0, 32, HEX, DSPF_ADDR) \
  F(quant_matrix_addr, 24, u32, 0, 32, HEX, DSPF_ADDR) \
  F(frame_rate, 28, u32, 0, 32, HEX, 0) \
  F(mctf_mode, 32, u32, 0, 8, HEX, 0) \
  F(is_mjpeg, 32, u32, 8, 1, HEX, 0) \
  F(frame_rate_division_factor, 32, u32, 9, 8, HEX, 0) \
  F(targ_bits_pp, 36, u32, 0, 32, HEX, 0) \
  F(initial_ql, 40, u32, 0, 8, HEX, 0) \
  F(tolerance, 40, u32, 8, 8, HEX, 0) \
  F(max_recode_lp, 40, u32, 16, 8, HEX, 0) \
  F(total_sample_pts, 40, u32, 24, 8, HEX, 0) \
  F(rate_curve_dram_addr, 44, u32, 0, 32, HEX, DSPF_ADDR) \
  F(screen_thumbnail_w, 48, u16, 0, 16, HEXDEC, 0) \
  F(screen_thumbnail_h, 50, u16, 0, 16, HEXDEC, 0) \
  F(screen_thumbnail_active_w, 52, u16, 0, 16, HEXDEC, 0) \
  F(screen_thumbnail_active_h, 54, u16, 0, 16, HEXDEC, 0) \
  F(quant_matrix_thumbnail_addr, 56, u32, 0, 32, HEX, DSPF_ADDR) \
  F(quant_matrix_screen_thumbnail_addr, 60, u32, 0, 32, HEX, DSPF_ADDR)

// 0x1004 h264 decode setup command: dsp_h264_decode_setup, direct, command log, record 52 bytes
#define DSPCMD_h264_decode_setup(F, A) \
  F(bits_fifo_base, 4, u32, 0, 32, HEX, DSPF_ADDR) \
  F(bits_fifo_limit, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(fade_in_pic_addr, 12, u32, 0, 32, HEX, 0) \
  F(fade_in_pic_pitch, 16, u32, 0, 32, HEX, 0) \
  F(fade_in_alpha_start, 20, u32, 0, 32, HEX, 0) \
  F(fade_in_alpha_step, 24, u32, 0, 32, HEX, 0) \
  F(fade_in_total_frames, 28, u32, 0, 32, HEX, 0) \
  F(fade_out_pic_addr, 32, u32, 0, 32, HEX, 0) \
  F(fade_out_pic_pitch, 36, u32, 0, 32, HEX, 0) \
  F(fade_out_alpha_start, 40, u32, 0, 32, HEX, 0) \
  F(fade_out_alpha_step, 44, u32, 0, 32, HEX, 0) \
  F(fade_out_total_frames, 48, u32, 0, 32, HEX, 0) \
  F(cabac_to_recon_delay, 52, u8, 0, 8, HEX, 0) \
  F(forced_max_fb_size, 53, u8, 0, 8, HEX, 0) \
  A(rsv_54, 54, u8, 0, 8, 2, 1, HIDE, 0)

// 0x1005 jpeg decode setup command: dsp_jpeg_decode_setup, direct, command log, record 36 bytes
#define DSPCMD_jpeg_decode_setup(F, A) \
  F(bits_fifo_base, 4, u32, 0, 32, HEX, DSPF_ADDR) \
  F(bits_fifo_limit, 8, u32, 0, 32, HEX, DSPF_ADDR) \
  F(cross_fade_alpha_start, 12, u32, 0, 32, HEX, 0) \
  F(cross_fade_alpha_step, 16, u32, 0, 32, HEX, 0) \
  F(cross_fade_total_frames, 20, u32, 0, 32, HEX, 0) \
  F(background_y, 24, u8, 0, 8, HEX, 0) \
  F(background_cb, 25, u8, 0, 8, HEX, 0) \
  F(background_cr, 26, u8, 0, 8, HEX, 0) \
  F(rsv_27, 27, u8, 0, 8, HIDE, 0) \
  F(max_vout_width, 28, u16, 0, 16, HEX, 0) \
  F(max_vout_height, 30, u16, 0, 16, HEX, 0) \
  F(vout0_win_width, 32, u16, 0, 16, HEX, 0) \
  F(vout0_win_height, 34, u16, 0, 16, HEX, 0) \
  F(vout1_win_width, 36, u16, 0, 16, HEX, 0) \
  F(vout1_win_height, 38, u16, 0, 16, HEX, 0)

// 0x1006 reset operation command: dsp_reset_operation, direct, mode_change 1, command log, record
#define DSPCMD_reset_operation(F, A)

// 0x1007 video output restart command: dsp_video_output_restart, switchable, command log, record
#define DSPCMD_video_output_restart(F, A) \
  F(vout_id, 4, u8, 0, 8, HEX, 0)

// 0x1008 vin timer mode command: dsp_vin_timer_mode, direct, command log, record 4 bytes
#define DSPCMD_vin_timer_mode(F, A) \
  F(timer_scaler, 4, u8, 0, 8, HEX, 0) \
  F(display_opt, 5, u8, 0, 8, HEX, 0) \
  F(video_term_opt, 6, u8, 0, 8, HEX, 0) \
  F(rsv_7, 7, u8, 0, 8, HIDE, 0)

// 0x1009 chip select command: dsp_chip_select, switchable, command log, record
#define DSPCMD_chip_select(F, A) \
  F(chip_type, 4, u8, 0, 8, HEX, 0)

// 0x100a hd echo setup command: dsp_hd_echo_setup, switchable, command log, record
#define DSPCMD_hd_echo_setup(F, A) \
  F(enable, 4, u8, 0, 8, HEX, 0)

// 0x100b system info setup command: dsp_system_info_setup, switchable, command log, record 48 bytes
#define DSPCMD_system_info_setup(F, A) \
  F(preview_A_type, 4, u32, 0, 8, HEX, 0) \
  F(preview_B_type, 4, u32, 8, 8, HEX, 0) \
  F(multiple_stream, 8, u32, 0, 7, HEX, 0) \
  F(power_mode, 8, u32, 7, 1, HEX, 0) \
  F(num_yuv_src, 12, u8, 0, 8, HEX, 0) \
  F(lcd_3d, 13, u8, 0, 8, HEX, 0) \
  F(iv_360, 14, u8, 0, 8, HEX, 0) \
  F(rsv_15, 15, u8, 0, 8, HIDE, 0) \
  F(audio_clk_freq, 16, u32, 0, 32, HEX, 0) \
  F(idsp_freq, 20, u32, 0, 32, HEX, 0) \
  F(sensor_HB_pixel, 24, u16, 0, 16, HEX, 0) \
  F(sensor_VB_pixel, 26, u16, 0, 16, HEX, 0) \
  F(enc_no_piv, 28, u32, 0, 1, HEX, 0) \
  F(enc_piv_compress, 28, u32, 1, 1, HEX, 0) \
  F(enc_no_h264_enc, 28, u32, 2, 1, HEX, 0) \
  F(enc_no_mjpeg_enc, 28, u32, 3, 1, HEX, 0) \
  F(enc_no_2nd_stream, 28, u32, 4, 1, HEX, 0) \
  F(enc_no_hdpreview, 28, u32, 5, 1, HEX, 0) \
  F(dec_no_pb_capture, 28, u32, 6, 1, HEX, 0) \
  F(enc_max_piv_width, 32, u16, 0, 16, HEX, 0) \
  F(enc_max_piv_height, 34, u16, 0, 16, HEX, 0) \
  F(enc_max_thm_piv_width, 36, u16, 0, 16, HEX, 0) \
  F(enc_max_thm_piv_height, 38, u16, 0, 16, HEX, 0) \
  F(enc_max_sec_stream_width, 40, u16, 0, 16, HEX, 0) \
  F(enc_max_sec_stream_height, 42, u16, 0, 16, HEX, 0) \
  F(lcd_max_width, 44, u16, 0, 16, HEX, 0) \
  F(lcd_max_height, 46, u16, 0, 16, HEX, 0) \
  F(enc_h264_max_ref_nbr, 48, u32, 0, 8, HEX, 0)

// 0x100c vout switch in eis: dsp_vout_switch_in_eis, switchable, command log, record
#define DSPCMD_vout_switch_in_eis(F, A) \
  F(enable, 4, u8, 0, 8, HEX, 0)

// 0x100d dsp debug level setup command: dsp_debug_level_setup, direct, command log, record
#define DSPCMD_debug_level_setup(F, A) \
  F(module, 4, u8, 0, 8, HEX, 0) \
  F(debug_level, 5, u8, 0, 8, HEX, 0) \
  F(coding_thread_printf_disable_mask, 6, u8, 0, 8, HEX, 0)

// 0x100e system parameter setup: dsp_system_parameter_setup, switchable, command log, record 12 bytes
#define DSPCMD_system_parameter_setup(F, A) \
  F(audio_clk_freq, 4, u32, 0, 32, DEC, 0) \
  F(idsp_freq, 8, u32, 0, 32, DEC, 0) \
  F(sensor_HB_pixel, 12, u16, 0, 16, DEC, 0) \
  F(sensor_VB_pixel, 14, u16, 0, 16, DEC, 0)
// Records of the builders: the fields in list order (see dsp_cmd_field.h).
struct dsp_interrupt_setup_cmd_rec {
  DSPCMD_interrupt_setup_cmd(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_interrupt_setup_cmd_rec
inline constexpr dsp_field dspf_interrupt_setup_cmd[] = {DSPCMD_interrupt_setup_cmd(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_h264_encode_setup_rec {
  DSPCMD_h264_encode_setup(DSPF_M, DSPF_MA)
  uint8_t enc_mode;  // mode byte, stored over the copied one
  uint16_t vin_rate_code;  // VIN frame-rate code
  uint16_t enc_rate_code;  // encoder frame-rate code
  uint8_t channel;
  uint8_t stream;
  uint32_t obj_id;  // IAV object that receives the coded frames
  uint8_t pjpg;  // 1: the CAVLC path (PJPG FIFO from the CAVLC encoder)
};
#define DSPF_REC dsp_h264_encode_setup_rec
inline constexpr dsp_field dspf_h264_encode_setup[] = {DSPCMD_h264_encode_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_jpeg_encode_setup_rec {
  DSPCMD_jpeg_encode_setup(DSPF_M, DSPF_MA)
  uint8_t quant[3][128];  // main picture, thumbnail, screen thumbnail
  uint32_t obj_id;  // IAV object that receives the coded picture
};
#define DSPF_REC dsp_jpeg_encode_setup_rec
inline constexpr dsp_field dspf_jpeg_encode_setup[] = {DSPCMD_jpeg_encode_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_h264_decode_setup_rec {
  DSPCMD_h264_decode_setup(DSPF_M, DSPF_MA)
  uint32_t obj_id1;
  uint32_t obj_id2;
  uint32_t selector;  // 0: FIFO of obj_id2, else of obj_id1
};
#define DSPF_REC dsp_h264_decode_setup_rec
inline constexpr dsp_field dspf_h264_decode_setup[] = {DSPCMD_h264_decode_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_jpeg_decode_setup_rec {
  DSPCMD_jpeg_decode_setup(DSPF_M, DSPF_MA)
  uint32_t obj_id;
};
#define DSPF_REC dsp_jpeg_decode_setup_rec
inline constexpr dsp_field dspf_jpeg_decode_setup[] = {DSPCMD_jpeg_decode_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_reset_operation_rec {
  DSPCMD_reset_operation(DSPF_M, DSPF_MA)
};
struct dsp_video_output_restart_rec {
  DSPCMD_video_output_restart(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_video_output_restart_rec
inline constexpr dsp_field dspf_video_output_restart[] = {DSPCMD_video_output_restart(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vin_timer_mode_rec {
  DSPCMD_vin_timer_mode(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vin_timer_mode_rec
inline constexpr dsp_field dspf_vin_timer_mode[] = {DSPCMD_vin_timer_mode(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_chip_select_rec {
  DSPCMD_chip_select(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_chip_select_rec
inline constexpr dsp_field dspf_chip_select[] = {DSPCMD_chip_select(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_hd_echo_setup_rec {
  DSPCMD_hd_echo_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_hd_echo_setup_rec
inline constexpr dsp_field dspf_hd_echo_setup[] = {DSPCMD_hd_echo_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_system_info_setup_rec {
  DSPCMD_system_info_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_system_info_setup_rec
inline constexpr dsp_field dspf_system_info_setup[] = {DSPCMD_system_info_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_vout_switch_in_eis_rec {
  DSPCMD_vout_switch_in_eis(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_vout_switch_in_eis_rec
inline constexpr dsp_field dspf_vout_switch_in_eis[] = {DSPCMD_vout_switch_in_eis(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_debug_level_setup_rec {
  DSPCMD_debug_level_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_debug_level_setup_rec
inline constexpr dsp_field dspf_debug_level_setup[] = {DSPCMD_debug_level_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC
struct dsp_system_parameter_setup_rec {
  DSPCMD_system_parameter_setup(DSPF_M, DSPF_MA)
};
#define DSPF_REC dsp_system_parameter_setup_rec
inline constexpr dsp_field dspf_system_parameter_setup[] = {DSPCMD_system_parameter_setup(DSPF_ROW, DSPF_AROW)};
#undef DSPF_REC

inline constexpr dsp_cmd_desc dsp_cmd_family_sys[] = {
    {DSP_CMD_INTERRUPT_SETUP, "%s interrupt setup command", "dsp_interrupt_setup_cmd", DSPQ_SWITCH, DSPL_CMD, 0, 4, dspf_interrupt_setup_cmd, std::size(dspf_interrupt_setup_cmd)},
    {DSP_CMD_H264_ENCODE_SETUP, "%s h264 encode setup command", "dsp_h264_encode_setup", DSPQ_SWITCH, DSPL_CMD, DSPC_STREAM, 72, dspf_h264_encode_setup, std::size(dspf_h264_encode_setup)},
    {DSP_CMD_H264_ENCODE_SETUP, "%s dummy h264 encode setup command", "dsp_dummy_h264_encode_setup", DSPQ_SWITCH, DSPL_CMD, DSPC_STREAM, 72, dspf_h264_encode_setup, std::size(dspf_h264_encode_setup)},
    {DSP_CMD_JPEG_ENCODE_SETUP, "%s jpeg encode setup command", "dsp_jpeg_encode_setup", DSPQ_SWITCH, DSPL_CMD, 0, 0, dspf_jpeg_encode_setup, std::size(dspf_jpeg_encode_setup)},
    {DSP_CMD_H264_DECODE_SETUP, "h264 decode setup command", "dsp_h264_decode_setup", DSPQ_DIRECT, DSPL_CMD, 0, 52, dspf_h264_decode_setup, std::size(dspf_h264_decode_setup)},
    {DSP_CMD_JPEG_DECODE_SETUP, "jpeg decode setup command", "dsp_jpeg_decode_setup", DSPQ_DIRECT, DSPL_CMD, 0, 36, dspf_jpeg_decode_setup, std::size(dspf_jpeg_decode_setup)},
    {DSP_CMD_RESET_OPERATION, "reset operation command", "dsp_reset_operation", DSPQ_MODE, DSPL_CMD, 0, 0, nullptr, 0},
    {DSP_CMD_VIDEO_OUTPUT_RESTART, "%s video output restart command", "dsp_video_output_restart", DSPQ_SWITCH, DSPL_CMD, 0, 0, dspf_video_output_restart, std::size(dspf_video_output_restart)},
    {DSP_CMD_VIN_TIMER_MODE, "# vin timer mode command", "dsp_vin_timer_mode", DSPQ_DIRECT, DSPL_CMD, 0, 4, dspf_vin_timer_mode, std::size(dspf_vin_timer_mode)},
    {DSP_CMD_CHIP_SELECT, "%s chip select command", "dsp_chip_select", DSPQ_SWITCH, DSPL_CMD, 0, 0, dspf_chip_select, std::size(dspf_chip_select)},
    {DSP_CMD_HD_ECHO_SETUP, "%s hd echo setup command", "dsp_hd_echo_setup", DSPQ_SWITCH, DSPL_CMD, 0, 0, dspf_hd_echo_setup, std::size(dspf_hd_echo_setup)},
    {DSP_CMD_SYSTEM_INFO_SETUP, "%s system info setup command", "dsp_system_info_setup", DSPQ_SWITCH, DSPL_CMD, 0, 48, dspf_system_info_setup, std::size(dspf_system_info_setup)},
    {DSP_CMD_VOUT_SWITCH_IN_EIS, "%s vout switch in eis", "dsp_vout_switch_in_eis", DSPQ_SWITCH, DSPL_CMD, 0, 0, dspf_vout_switch_in_eis, std::size(dspf_vout_switch_in_eis)},
    {DSP_CMD_DEBUG_LEVEL_SETUP, "dsp debug level setup command", "dsp_debug_level_setup", DSPQ_DIRECT, DSPL_CMD, 0, 0, dspf_debug_level_setup, std::size(dspf_debug_level_setup)},
    {DSP_CMD_SYSTEM_PARAMETER_SETUP, "%s system parameter setup", "dsp_system_parameter_setup", DSPQ_SWITCH, DSPL_CMD, 0, 12, dspf_system_parameter_setup, std::size(dspf_system_parameter_setup)},
};
// clang-format on
