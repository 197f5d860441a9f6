// The DSP command builders: one per command the firmware sends. Each zeroes
// a 128-byte block, packs its record or arguments through the command's
// field table (dsp_cmd_table.h), fills the addresses it takes from IAV
// objects and parameter buffers, queues the block (default-command area or
// DSP command buffer, iav_cmd.h) and, when the command's log switch is on,
// prints it field by field.
//
// Every builder returns the queue's result: negative when the block was not
// queued (a builder that refuses its arguments returns -1 without
// queueing), 0 queued, 1 queued in the temporary ring for the next period.
// Task context unless a caller's Part says otherwise; builders take no lock
// of their own.
#pragma once

#include <stdint.h>

#include "src/iav/dsp/dsp_cmd_table.h"

// Driver state the builders share.
extern uint8_t vin_mipi_flag;
extern uint8_t vignette_bank;
extern uint32_t vdsp_int_factor_saved;

// Queues a packed block as its command says and prints it when its log
// switch is on; the queue's result.
int dsp_cmd_send(const dsp_cmd_desc& d, const DSP_CMD* blk);
// Prints a block field by field (title, then "DSP_LOG: name = value").
void dsp_cmd_dump(const dsp_cmd_desc& d, const DSP_CMD* blk);
// The table entry of a code (the first for 0x1002).
const dsp_cmd_desc& dsp_cmd_desc_of(uint16_t code);
// Copies a caller's table into parameter buffer index (exactly its size),
// cleans the D-cache over it and returns its DSP address.
uint32_t dsp_param_buf_fill(unsigned index, const void* src);

uint32_t dsp_get_vdsp_int_factor(void);
// Not supported by this DSP: nothing is queued, -1.
int dsp_set_cmd_proc_delay(uint32_t delay);
// The DSP debug level (command 0x100d) for the shell's dsputil.
int dsp_set_debug_level(uint8_t module, uint8_t level);

// System and codec set-up.
int dsp_interrupt_setup_cmd(const dsp_interrupt_setup_cmd_rec* rec);                                        // 0x1001
int dsp_h264_encode_setup(const dsp_h264_encode_setup_rec* rec);                                            // 0x1002
int dsp_dummy_h264_encode_setup(const dsp_h264_encode_setup_rec* rec);                                      // 0x1002
int dsp_jpeg_encode_setup(const dsp_jpeg_encode_setup_rec* rec, uint32_t flag);                             // 0x1003
int dsp_h264_decode_setup(const dsp_h264_decode_setup_rec* rec);                                            // 0x1004
int dsp_jpeg_decode_setup(const dsp_jpeg_decode_setup_rec* rec);                                            // 0x1005
int dsp_reset_operation(void);                                                                              // 0x1006
int dsp_video_output_restart(uint8_t vout_id);                                                              // 0x1007
int dsp_vin_timer_mode(const dsp_vin_timer_mode_rec* rec);                                                  // 0x1008
int dsp_chip_select(int32_t chip_type);                                                                     // 0x1009
int dsp_hd_echo_setup(uint8_t enable);                                                                      // 0x100a
int dsp_system_info_setup(const dsp_system_info_setup_rec* rec);                                            // 0x100b
int dsp_vout_switch_in_eis(uint8_t enable);                                                                 // 0x100c
int dsp_debug_level_setup(uint8_t module, uint8_t debug_level, uint8_t coding_thread_printf_disable_mask);  // 0x100d
int dsp_system_parameter_setup(const dsp_system_parameter_setup_rec* rec);                                  // 0x100e

// Image pipeline, first group.
int dsp_sensor_input_setup(const dsp_sensor_input_setup_rec* rec);                         // 0x2001
int dsp_rgb_gain_adjust(const dsp_rgb_gain_adjust_rec* rec);                               // 0x2002
int dsp_vignette_compensation(const dsp_vignette_compensation_rec* rec);                   // 0x2003
int dsp_aaa_statistics_setup(const dsp_aaa_statistics_setup_rec* rec, const uint8_t* on);  // 0x2004
int dsp_luma_sharpen_setup(uint8_t strength);                                              // 0x2005
int dsp_rgb_to_rgb_setup(const dsp_rgb_to_rgb_setup_rec* rec);                             // 0x2006
int dsp_rgb_to_yuv_setup(const dsp_rgb_to_yuv_setup_rec* rec);                             // 0x2007
int dsp_noise_filter_setup(uint32_t strength);                                             // 0x2009
int dsp_bad_pixel_correct_setup(const dsp_bad_pixel_correct_setup_rec* rec);               // 0x200a
int dsp_video_fin_fout_setup(const dsp_video_fin_fout_setup_rec* rec);                     // 0x200b
int dsp_cfa_leakage_filter_setup(const dsp_cfa_leakage_filter_setup_rec* rec);             // 0x200c
int dsp_mctf_mv_stabilizer_setup(const dsp_mctf_mv_stabilizer_setup_rec* rec);             // 0x200d
int dsp_set_slow_shutter_upsampling(const uint8_t* rate);                                  // 0x200e
int dsp_set_sensor_repeat_frame(const dsp_set_sensor_repeat_frame_rec* rec);               // 0x200f
int dsp_mctf_gmv_setup(const dsp_mctf_gmv_setup_rec* rec);                                 // 0x2010
int dsp_dis_setup(const dsp_dis_setup_rec* rec);                                           // 0x2011
int dsp_vin_capture_window(const dsp_vin_capture_window_rec* rec);                         // 0x2100
int dsp_amplifier_linear(const dsp_amplifier_linear_rec* rec);                             // 0x2101
int dsp_pixel_shuffle(const dsp_pixel_shuffle_rec* rec);                                   // 0x2102
int dsp_black_level_correct(const dsp_black_level_correct_rec* rec);                       // 0x2103
int dsp_black_level_state_table(const dsp_black_level_state_table_rec* rec);               // 0x2104
int dsp_black_level_detection_window(const dsp_black_level_detection_window_rec* rec);     // 0x2105
int dsp_fixed_pattern_noise_correct(const dsp_fixed_pattern_noise_correct_rec* rec);       // 0x2106
int dsp_cfa_noise_filter_setup(const dsp_cfa_noise_filter_setup_rec* rec);                 // 0x2107
int dsp_digital_gain_sat_level(const dsp_digital_gain_sat_level_rec* rec);                 // 0x2108
int dsp_local_exposure(const dsp_local_exposure_rec* rec);                                 // 0x2109

// Image pipeline, second group.
int dsp_demosaic_filter(const dsp_demosaic_filter_rec* rec);                                // 0x210a
int dsp_rgb_noise_filter(const dsp_rgb_noise_filter_rec* rec);                              // 0x210b
int dsp_color_correction(const dsp_color_correction_rec* rec);                              // 0x210c
int dsp_chroma_median_filter_setup(const dsp_chroma_median_filter_setup_rec* rec);          // 0x210d
int dsp_chroma_scale(const dsp_chroma_scale_rec* rec);                                      // 0x210e
int dsp_luma_sharpening(const dsp_luma_sharpening_rec* rec);                                // 0x210f
int dsp_aaa_statistics_debug(const dsp_aaa_statistics_debug_rec* rec);                      // 0x2110
int dsp_aaa_pseudo_y(const dsp_aaa_pseudo_y_rec* rec);                                      // 0x2112
int dsp_aaa_histogram(const dsp_aaa_histogram_rec* rec);                                    // 0x2113
int dsp_raw_compression(const dsp_raw_compression_rec* rec);                                // 0x2114
int dsp_raw_decompression(const dsp_raw_decompression_rec* rec);                            // 0x2115
int dsp_rolling_shutter_compensation(const dsp_rolling_shutter_compensation_rec* rec);      // 0x2116
int dsp_zoom_factor(const dsp_zoom_factor_rec* rec);                                        // 0x2117
int dsp_aaa_statistics_debug3(const dsp_aaa_statistics_debug3_rec* rec);                    // 0x2118
int dsp_video_preview(const dsp_video_preview_rec* rec);                                    // 0x2119
int dsp_anti_aliasing_filter(const dsp_anti_aliasing_filter_rec* rec);                      // 0x211b
int dsp_fpn_calibration(const dsp_fpn_calibration_rec* rec);                                // 0x211c
int dsp_black_level_global_offset(const dsp_black_level_global_offset_rec* rec);            // 0x211d
int dsp_rgb_directional_noise_filter(const dsp_rgb_directional_noise_filter_rec* rec);      // 0x211e
int dsp_hdr_mixer(const dsp_hdr_mixer_rec* rec);                                            // 0x211f
int dsp_luma_sharpening_linearization(const dsp_luma_sharpening_linearization_rec* rec);    // 0x2120
int dsp_luma_sharpening_fir(const dsp_luma_sharpening_fir_rec* rec);                        // 0x2121
int dsp_luma_sharpening_low_noise_luma(const dsp_luma_sharpening_low_noise_luma_rec* rec);  // 0x2122
int dsp_luma_sharpening_tone_control(const dsp_luma_sharpening_tone_control_rec* rec);      // 0x2123
int dsp_enable_second_stream(const dsp_enable_second_stream_rec* rec);                      // 0x2125
int dsp_set_alpha_channel(const dsp_set_alpha_channel_rec* rec);                            // 0x2126
int dsp_modify_frame_buffer(const dsp_modify_frame_buffer_rec* rec);                        // 0x2127
int dsp_set_act_win_center(const dsp_set_act_win_center_rec* rec);                          // 0x2128
int dsp_set_warp_control(const dsp_set_warp_control_rec* rec);                              // 0x2129
int dsp_luma_sharpen_edge_ctrl(const dsp_luma_sharpen_edge_ctrl_rec* rec);                  // 0x2130
int dsp_luma_sharpen_blend_ctrl(const dsp_luma_sharpen_blend_ctrl_rec* rec);                // 0x2131
int dsp_luma_sharpen_level_ctrl(const dsp_luma_sharpen_level_ctrl_rec* rec);                // 0x2132
int dsp_luma_sharpen_misc_ctrl(const dsp_luma_sharpen_misc_ctrl_rec* rec);                  // 0x2133
int dsp_aaa_early_wb_gain(const dsp_aaa_early_wb_gain_rec* rec);                            // 0x2134

// Encode and capture.
int dsp_video_preprocessing(const dsp_video_preprocessing_rec* rec);                    // 0x3001
int dsp_fast_aaa_capture(const dsp_fast_aaa_capture_rec* rec);                          // 0x3002
int dsp_h264_encode(const dsp_h264_encode_rec* rec);                                    // 0x3004
int dsp_h264_encode_from_memory(const dsp_h264_encode_from_memory_rec* rec);            // 0x3005
int dsp_h264_encode_bits_fifo_update(const uint32_t* bits_fifo_end);                    // 0x3006
int dsp_h264_encode_stop(const dsp_h264_encode_stop_rec* rec);                          // 0x3007
int dsp_video_encode_rotate(const dsp_video_encode_rotate_rec* rec);                    // 0x3009
int dsp_still_capture(const dsp_still_capture_rec* rec, uint32_t flag);                 // 0x4001
int dsp_still_processing_from_memory(const dsp_still_processing_from_memory_rec* rec);  // 0x4002
int dsp_jpeg_bits_fifo_update(uint32_t bits_fifo_end);                                  // 0x4003
int dsp_jpeg_stop(void);                                                                // 0x4005
int dsp_mjpeg_capture(const dsp_mjpeg_capture_rec* rec);                                // 0x4006
int dsp_video_fin_fout(const uint8_t* cmd);                                             // 0x4007
int dsp_mjpeg_with_h264_capture(const uint32_t* enable);                                // 0x4008
int dsp_osd_insert(const dsp_osd_insert_rec* rec);                                      // 0x4009
int dsp_yuv422_capture(uint32_t num2Capture);                                           // 0x4010
int dsp_cavlc_results_report(uint32_t pjpg_rd_size);                                    // 0x4011
int dsp_still_capture_in_recording(const dsp_still_capture_in_recording_rec* rec);      // 0x4012
int dsp_osd_blend(const dsp_osd_blend_rec* rec);                                        // 0x4013
int dsp_interval_capture(const dsp_interval_capture_rec* rec);                          // 0x4014
int dsp_still_capture_adv(void);                                                        // 0x4015

// Decode and playback.
int dsp_h264_decode(const dsp_h264_decode_rec* rec);                                    // 0x5002
int dsp_jpeg_decode(const dsp_jpeg_decode_rec* rec);                                    // 0x5003
int dsp_raw_pic_decode(const dsp_raw_pic_decode_rec* rec);                              // 0x5004
int dsp_rescale_postproc(const dsp_rescale_postproc_rec* rec);                          // 0x5005
int dsp_h264_decode_bits_fifo_update(const dsp_h264_decode_bits_fifo_update_rec* rec);  // 0x5006
int dsp_h264_playback_speed(const dsp_h264_playback_speed_rec* rec);                    // 0x5007
int dsp_h264_trickplay(const uint8_t* mode);                                            // 0x5008
int dsp_h264_decode_stop(const uint8_t* stop_flag);                                     // 0x5009
int dsp_multi_scene_decode(const dsp_multi_scene_decode_rec* rec);                      // 0x5010
int dsp_capture_video_picture(const dsp_capture_video_picture_rec* rec);                // 0x5011
int dsp_capture_still_picture(const dsp_capture_still_picture_rec* rec);                // 0x5012
int dsp_jpeg_decode_freeze(uint8_t freeze_state);                                       // 0x5013
int dsp_multi_scene_setup(const dsp_multi_scene_setup_rec* rec);                        // 0x5014
int dsp_multi_scene_decode_adv(const dsp_multi_scene_decode_adv_rec* rec);              // 0x5015
int dsp_jpeg_decode_thumbnail_warp(const dsp_jpeg_decode_thumbnail_warp_rec* rec);      // 0x5016
int dsp_multi_scene_decode_adv2(const dsp_multi_scene_decode_adv2_rec* rec);            // 0x5017
int dsp_rescale_dram_to_dram(const dsp_rescale_dram_to_dram_rec* rec);                  // 0x5018

// Video output, filters and debug.
int dsp_vout_mixer_setup(const dsp_vout_mixer_setup_rec* rec);                     // 0x7001
int dsp_vout_video_setup(const dsp_vout_video_setup_rec* rec);                     // 0x7002
int dsp_vout_osd_setup(const dsp_vout_osd_setup_rec* rec);                         // 0x7004
int dsp_vout_osd_buf_setup(const dsp_vout_osd_buf_setup_rec* rec);                 // 0x7005
int dsp_vout_osd_clut_setup(const dsp_vout_osd_clut_setup_rec* rec);               // 0x7006
int dsp_vout_display_setup(const dsp_vout_display_setup_rec* rec);                 // 0x7007
int dsp_vout_dve_setup(const dsp_vout_dve_setup_rec* rec);                         // 0x7008
int dsp_vout_reset(const dsp_vout_reset_rec* rec);                                 // 0x7009
int dsp_vout_display_csc_setup(const dsp_vout_display_csc_setup_rec* rec);         // 0x700a
int dsp_vout_digital_output_mode(const dsp_vout_digital_output_mode_rec* rec);     // 0x700b
int dsp_luma_direction_filter_setup(const uint8_t* strength);                      // 0xf004
int dsp_luma_sharpness_setup(const dsp_luma_sharpness_setup_rec* rec);             // 0xf005
int dsp_main_resampler_bandwidth(uint8_t strength_luma, uint8_t strength_chroma);  // 0xf006
int dsp_cfa_resampler_bandwidth(uint8_t strength);                                 // 0xf007
int dsp_debug_0(const uint32_t* dram_addr);                                        // 0xff00
int dsp_debug_1(const uint32_t* dram_addr);                                        // 0xff01
int dsp_special(const dsp_special_rec* rec);                                       // 0xff03
int dsp_bad_pixel_mask_cropping(const dsp_bad_pixel_mask_cropping_rec* rec);       // 0xff06
int dsp_debug_1_dump(const dsp_debug_1_dump_rec* rec);                             // 0xff07
int dsp_debug_1_param(const dsp_debug_1_param_rec* rec);                           // 0xff08
int dsp_update_idsp_config(const dsp_update_idsp_config_rec* rec);                 // 0xff09
int dsp_rate_modify(uint32_t real_time_rate_modify, uint32_t chan_id);             // 0xff0a
// The set generic command: words[0] (the whole code word) and words[1..n]
// into block words 0 to n; n above 31 is refused (-1).
int dsp_set_generic(const uint32_t* words, uint32_t n);
