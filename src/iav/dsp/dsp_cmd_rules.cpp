// The DSP command builders that add rules of their own to the packing:
// scalar arguments, addresses from IAV objects and parameter buffers, table
// copies, frame-rate codes, driver-state flags and the per-stream commands.
#include <string.h>

#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/iav/cavlc/cavlc_enc.h"
#include "src/iav/dsp/dsp_cmd.h"
#include "src/iav/iav_cmd.h"
#include "src/iav/iav_task.h"
#include "src/iav/iavobj.h"
#include "src/iav/dsp/ucld.h"
#include "src/base/mem_map.h"

namespace {

// Stores a value into a named field of the block (the field's rules apply).
void put(const dsp_cmd_desc& d, DSP_CMD* blk, const char* name, uint32_t v, unsigned idx = 0) {
  const dsp_field* f = dsp_cmd_field(d, name);
  if (f) dspf_put(blk, *f, idx, v);
}

void put_raw(const dsp_cmd_desc& d, DSP_CMD* blk, const char* name, uint32_t v) {
  const dsp_field* f = dsp_cmd_field(d, name);
  if (f) dspf_put_raw(blk, *f, 0, v);
}

// Packs a record and sends it.
template <typename Rec>
int pack_send(uint16_t code, const Rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(code);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  return dsp_cmd_send(d, &blk);
}

// Fills the four FIFO fields of a set-up from an IAV object (or 0).
void put_fifos(const dsp_cmd_desc& d, DSP_CMD* blk, uint32_t id, bool zero) {
  put(d, blk, "bits_fifo_base", zero ? 0 : get_bitbuffer_base(id));
  put(d, blk, "bits_fifo_limit", zero ? 0 : get_bitbuffer_limit(id));
  put(d, blk, "info_fifo_base", zero ? 0 : get_descbuffer_base(id));
  put(d, blk, "info_fifo_limit", zero ? 0 : get_descbuffer_limit(id));
}

// The rules shared by the h264 encode set-up and its dummy.
void h264_setup_rates(const dsp_cmd_desc& d, DSP_CMD* blk, const dsp_h264_encode_setup_rec* rec) {
  put(d, blk, "mode", rec->enc_mode);
  put(d, blk, "vin_frame_rate", rec->vin_rate_code & 0x7fu);
  uint32_t enc = rec->enc_rate_code & 0x7fu;
  if (rec->enc_mode == 2 && rec->enc_rate_code != 0 && rec->enc_rate_code != 1 && rec->enc_rate_code != 3) enc |= 0x80u;
  put(d, blk, "encoder_frame_rate", enc);
  put(d, blk, "vin_frame_rate_ext", rec->vin_rate_code >> 7);
  put(d, blk, "encoder_frame_rate_ext", rec->enc_rate_code >> 7);
}

// Copies the three quantiser tables into parameter buffers 0-2.
void put_quant(const dsp_cmd_desc& d, DSP_CMD* blk, const uint8_t (*quant)[128], const char* main, const char* thm,
               const char* scr) {
  put(d, blk, main, dsp_param_buf_fill(0, quant[0]));
  put(d, blk, thm, dsp_param_buf_fill(1, quant[1]));
  put(d, blk, scr, dsp_param_buf_fill(2, quant[2]));
}

// One-field commands built from a scalar.
int send_value(uint16_t code, const char* field, uint32_t v) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(code);
  DSP_CMD blk;
  dsp_cmd_pack(d, nullptr, &blk);
  put(d, &blk, field, v);
  return dsp_cmd_send(d, &blk);
}

void clean_at(uint32_t bus, uint32_t size) {
  if (bus) clean_d_cache(bus, size);
}

}  // namespace

// ---- system and codec set-up ---------------------------------------------------------------

int dsp_interrupt_setup_cmd(const dsp_interrupt_setup_cmd_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_INTERRUPT_SETUP);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  int r;
  if (dsp_default_cmd_mode)
    r = default_cmd(&blk);
  else
    r = command_direct_write(0, &blk, 0);
  if (r < 0) return r;
  if (iav_dsp_log_on()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    printk(d.title, dsp_default_cmd_mode ? "[default_cmd]:" : "");
#pragma GCC diagnostic pop
    printk("vdsp_isr_count \t\t\t= %d", int(iav_get_vdsp_count()));
    printk("DSP_LOG: cmd_code\t\t\t= 0x%x", unsigned(dsp_cmd_word(&blk, 0)));
    printk("DSP_LOG: vin_int\t\t\t= 0x%x", unsigned(blk.b[4]));
    printk("DSP_LOG: vout_int\t\t\t= 0x%x", unsigned(blk.b[5]));
  }
  return r;
}

int dsp_h264_encode_setup(const dsp_h264_encode_setup_rec* rec) {
  const dsp_cmd_desc& d = *dsp_cmd_find_builder("dsp_h264_encode_setup", DSP_CMD_H264_ENCODE_SETUP);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk, rec->channel, rec->stream);
  h264_setup_rates(d, &blk, rec);
  put_fifos(d, &blk, rec->obj_id, rec->channel != 0 || rec->stream != 0);
  const CAVLC_ENC_CTX* cv = cavlc_enc_ctx();
  put(d, &blk, "pjpg_bits_fifo_base", rec->pjpg == 1 ? cv->pjpeg_bits_fifo_base : 0);
  put(d, &blk, "pjpg_bits_fifo_limit", rec->pjpg == 1 ? cv->pjpeg_bits_fifo_limit : 0);
  return dsp_cmd_send(d, &blk);
}

int dsp_dummy_h264_encode_setup(const dsp_h264_encode_setup_rec* rec) {
  const dsp_cmd_desc& d = *dsp_cmd_find_builder("dsp_dummy_h264_encode_setup", DSP_CMD_H264_ENCODE_SETUP);
  DSP_CMD blk;
  // The FIFO fields keep the record's values, unconverted.
  dsp_cmd_pack(d, rec, &blk, rec->channel, rec->stream);
  static const char* const kKeep[] = {"bits_fifo_base",  "bits_fifo_limit",     "info_fifo_base",
                                      "info_fifo_limit", "pjpg_bits_fifo_base", "pjpg_bits_fifo_limit"};
  for (const char* k : kKeep) {
    const dsp_field* f = dsp_cmd_field(d, k);
    if (f) dspf_put_raw(&blk, *f, 0, dspf_rec_get(rec, *f, 0));
  }
  h264_setup_rates(d, &blk, rec);
  return dsp_cmd_send(d, &blk);
}

int dsp_jpeg_encode_setup(const dsp_jpeg_encode_setup_rec* rec, uint32_t flag) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_JPEG_ENCODE_SETUP);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  put_fifos(d, &blk, rec->obj_id, flag != 0);
  put_quant(d, &blk, rec->quant, "quant_matrix_addr", "quant_matrix_thumbnail_addr",
            "quant_matrix_screen_thumbnail_addr");
  return dsp_cmd_send(d, &blk);
}

int dsp_h264_decode_setup(const dsp_h264_decode_setup_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_H264_DECODE_SETUP);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  const uint32_t id = rec->selector == 0 ? rec->obj_id2 : rec->obj_id1;
  put(d, &blk, "bits_fifo_base", get_bitbuffer_base(id));
  put(d, &blk, "bits_fifo_limit", get_bitbuffer_limit(id));
  return dsp_cmd_send(d, &blk);
}

int dsp_jpeg_decode_setup(const dsp_jpeg_decode_setup_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_JPEG_DECODE_SETUP);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  put(d, &blk, "bits_fifo_base", get_bitbuffer_base(rec->obj_id));
  put(d, &blk, "bits_fifo_limit", get_bitbuffer_limit(rec->obj_id));
  return dsp_cmd_send(d, &blk);
}

int dsp_reset_operation(void) { return send_value(DSP_CMD_RESET_OPERATION, "", 0); }
int dsp_video_output_restart(uint8_t vout_id) { return send_value(DSP_CMD_VIDEO_OUTPUT_RESTART, "vout_id", vout_id); }

int dsp_vin_timer_mode(const dsp_vin_timer_mode_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_VIN_TIMER_MODE);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  const int r = command_direct_write(0, &blk, 0);
  if (r < 0) return r;
  if (r == 0)
    iav_cmd_commit_now();
  else
    iav_request_commit_now();
  if (iav_dsp_log_on()) dsp_cmd_dump(d, &blk);
  return r;
}

int dsp_chip_select(int32_t chip_type) {
  if (chip_type < 0) return -1;
  return send_value(DSP_CMD_CHIP_SELECT, "chip_type", static_cast<uint32_t>(chip_type));
}

int dsp_hd_echo_setup(uint8_t enable) { return send_value(DSP_CMD_HD_ECHO_SETUP, "enable", enable); }
int dsp_vout_switch_in_eis(uint8_t enable) { return send_value(DSP_CMD_VOUT_SWITCH_IN_EIS, "enable", enable); }

int dsp_debug_level_setup(uint8_t module, uint8_t debug_level, uint8_t coding_thread_printf_disable_mask) {
  const dsp_debug_level_setup_rec rec = {module, debug_level, coding_thread_printf_disable_mask};
  return pack_send(DSP_CMD_DEBUG_LEVEL_SETUP, &rec);
}

// ---- image pipeline ----------------------------------------------------------------------

int dsp_vignette_compensation(const dsp_vignette_compensation_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_VIGNETTE_COMPENSATION);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  vignette_bank = static_cast<uint8_t>((vignette_bank ^ 1u) & 1u);
  const unsigned first = vignette_bank ? 7 : 3;
  static const char* const kField[4] = {"tile_gain_addr_red", "tile_gain_addr_green_even", "tile_gain_addr_green_odd",
                                        "tile_gain_addr_blue"};
  for (unsigned i = 0; i < 4; ++i) put(d, &blk, kField[i], dsp_param_buf_fill(first + i, rec->table[i]));
  return dsp_cmd_send(d, &blk);
}

int dsp_aaa_statistics_setup(const dsp_aaa_statistics_setup_rec* rec, const uint8_t* on) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_AAA_STATISTICS_SETUP);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  put(d, &blk, "on", on ? *on : 0);
  put(d, &blk, "data_fifo_base", get_bitbuffer_base(rec->obj_id1));
  put(d, &blk, "data_fifo_limit", get_bitbuffer_limit(rec->obj_id1));
  put(d, &blk, "data_fifo2_base", get_bitbuffer_base(rec->obj_id2));
  put(d, &blk, "data_fifo2_limit", get_bitbuffer_limit(rec->obj_id2));
  return dsp_cmd_send(d, &blk);
}

int dsp_luma_sharpen_setup(uint8_t strength) { return send_value(DSP_CMD_LUMA_SHARPEN_SETUP, "strength", strength); }
int dsp_noise_filter_setup(uint32_t strength) { return send_value(DSP_CMD_NOISE_FILTER_SETUP, "strength", strength); }

int dsp_mctf_mv_stabilizer_setup(const dsp_mctf_mv_stabilizer_setup_rec* rec) {
  clean_at(rec->mctf_cfg_dram_addr, 528);
  return pack_send(DSP_CMD_MCTF_MV_STABILIZER_SETUP, rec);
}

int dsp_set_slow_shutter_upsampling(const uint8_t* rate) {
  return send_value(DSP_CMD_SET_SLOW_SHUTTER_UPSAMPLING, "slow_shutter_upsampling_rate", rate ? *rate : 0);
}

int dsp_vin_capture_window(const dsp_vin_capture_window_rec* rec) {
  const int r = pack_send(DSP_CMD_VIN_CAPTURE_WINDOW, rec);
  if (r >= 0) vin_mipi_flag = (rec->mipi_cfg1_reg & 0x10u) ? 1 : 0;
  return r;
}

int dsp_amplifier_linear(const dsp_amplifier_linear_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_AMPLIFIER_LINEAR);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  put(d, &blk, "look_up_table_addr", dsp_param_buf_fill(11, rec->linear_table));
  put(d, &blk, "exponent_table_addr", dsp_param_buf_fill(12, rec->exponent_table));
  put(d, &blk, "black_level_offset_table_addr", dsp_param_buf_fill(13, rec->black_level_offset_table));
  return dsp_cmd_send(d, &blk);
}

int dsp_black_level_state_table(const dsp_black_level_state_table_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_BLACK_LEVEL_STATE_TABLE);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  // Element by element, in the DSP's byte order.
  const uint32_t* src[4] = {rec->column_frame_acc, rec->column_average_acc, rec->row_fixed_offset,
                            rec->row_average_acc};
  static const char* const kField[4] = {"column_frame_acc_addr", "column_average_acc_addr", "row_fixed_offset_addr",
                                        "row_average_acc_addr"};
  for (unsigned i = 0; i < 4; ++i) {
    uint8_t* buf = iav_param_buf(14 + i);
    if (!buf) continue;
    const uint32_t words = iav_param_buf_size(14 + i) / 4;
    for (uint32_t k = 0; k < words; ++k) dspf_le_put(buf + 4 * k, 4, src[i][k]);
    put(d, &blk, kField[i], dsp_param_buf_fill(14 + i, nullptr));
  }
  return dsp_cmd_send(d, &blk);
}

int dsp_local_exposure(const dsp_local_exposure_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_LOCAL_EXPOSURE);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  uint8_t* buf = iav_param_buf(18);
  if (buf)
    for (unsigned k = 0; k < 256; ++k) dspf_le_put(buf + 2 * k, 2, rec->gain_curve[k]);
  put(d, &blk, "gain_curve_table_addr", dsp_param_buf_fill(18, nullptr));
  return dsp_cmd_send(d, &blk);
}

int dsp_color_correction(const dsp_color_correction_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_COLOR_CORRECTION);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  put(d, &blk, "in_lookup_table_addr", dsp_param_buf_fill(19, rec->in_lookup_table));
  put(d, &blk, "matrix_addr", dsp_param_buf_fill(20, rec->matrix));
  const bool bypass = rec->output_lookup_bypass == 1;
  const uint32_t out = dsp_param_buf_fill(21, bypass ? nullptr : rec->out_lookup_table);
  put(d, &blk, "out_lookup_table_addr", bypass ? 0 : out);
  return dsp_cmd_send(d, &blk);
}

int dsp_chroma_median_filter_setup(const dsp_chroma_median_filter_setup_rec* rec) {
  clean_at(rec->k0123_table_addr, 48);
  return pack_send(DSP_CMD_CHROMA_MEDIAN_FILTER_SETUP, rec);
}

int dsp_chroma_scale(const dsp_chroma_scale_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_CHROMA_SCALE);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  uint8_t* buf = iav_param_buf(22);
  if (buf)
    for (unsigned k = 0; k < 128; ++k) dspf_le_put(buf + 2 * k, 2, rec->gain_curve[k]);
  put(d, &blk, "gain_curver_addr", dsp_param_buf_fill(22, nullptr));
  return dsp_cmd_send(d, &blk);
}

int dsp_luma_sharpening(const dsp_luma_sharpening_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_LUMA_SHARPENING);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  put(d, &blk, "alpha_table_addr", dsp_param_buf_fill(23, rec->alpha_table));
  return dsp_cmd_send(d, &blk);
}

int dsp_aaa_statistics_debug(const dsp_aaa_statistics_debug_rec* rec) {
  const int r = pack_send(DSP_CMD_AAA_STATISTICS_DEBUG, &rec->filter1);
  if (r < 0) return r;
  return pack_send(DSP_CMD_AAA_STATISTICS_DEBUG2, &rec->filter2);
}

int dsp_luma_sharpening_fir(const dsp_luma_sharpening_fir_rec* rec) {
  clean_at(rec->coeff_FIR1_addr, 256);
  clean_at(rec->coeff_FIR2_addr, 256);
  clean_at(rec->coring_table_addr, 256);
  return pack_send(DSP_CMD_LUMA_SHARPENING_FIR, rec);
}

int dsp_enable_second_stream(const dsp_enable_second_stream_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_ENABLE_SECOND_STREAM);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  put(d, &blk, "frame_rate", rec->frame_rate_code & 0xffu);
  return dsp_cmd_send(d, &blk);
}

// ---- encode and capture ------------------------------------------------------------------

int dsp_video_preprocessing(const dsp_video_preprocessing_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_VIDEO_PREPROCESSING);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  const uint32_t vin = rec->vin_rate_code;
  put(d, &blk, "vin_frame_rate", vin & 0x7fu);
  put(d, &blk, "vin_frame_rate_ext", vin >> 7);
  uint32_t factor = 1;
  if (vin == 100 || vin == 120)
    factor = 2;
  else if (vin == 180)
    factor = 3;
  else if (vin == 200 || vin == 240)
    factor = 4;
  else if (vin == 300)
    factor = 5;
  if (vin == 300) printk("video preprocessing command: vin frame rate unsupported yet");
  put(d, &blk, "vdsp_int_factor", factor);
  vdsp_int_factor_saved = factor;
  put(d, &blk, "main_out_frame_rate", rec->main_rate_code & 0x7fu);
  put(d, &blk, "main_out_frame_rate_ext", rec->main_rate_code >> 7u);
  if (vin_mipi_flag) put(d, &blk, "no_vin_reset_exiting", 1);
  return dsp_cmd_send(d, &blk);
}

int dsp_h264_encode(const dsp_h264_encode_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_H264_ENCODE);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk, rec->channel, rec->stream);
  return dsp_cmd_send(d, &blk);
}

int dsp_h264_encode_bits_fifo_update(const uint32_t* bits_fifo_end) {
  return send_value(DSP_CMD_H264_ENCODE_BITS_FIFO_UPDATE, "bits_output_fifo_end", bits_fifo_end ? *bits_fifo_end : 0);
}

int dsp_h264_encode_stop(const dsp_h264_encode_stop_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_H264_ENCODE_STOP);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk, rec->channel, rec->stream);
  return dsp_cmd_send(d, &blk);
}

int dsp_still_capture(const dsp_still_capture_rec* rec, uint32_t flag) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_STILL_CAPTURE);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  if (flag) {
    put_raw(d, &blk, "jpeg_bits_fifo_start", 0xffffffffu);
    put_raw(d, &blk, "jpeg_info_fifo_start", 0xffffffffu);
  } else {
    put(d, &blk, "jpeg_bits_fifo_start", get_bitbuffer_base(rec->obj_id));
    put(d, &blk, "jpeg_info_fifo_start", get_descbuffer_base(rec->obj_id));
  }
  if (vin_mipi_flag) put(d, &blk, "no_vin_reset_exiting", 1);
  return dsp_cmd_send(d, &blk);
}

int dsp_still_processing_from_memory(const dsp_still_processing_from_memory_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_STILL_PROCESSING_FROM_MEMORY);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  put(d, &blk, "jpeg_bits_fifo_start", get_bitbuffer_base(rec->obj_id));
  put(d, &blk, "jpeg_info_fifo_start", get_descbuffer_base(rec->obj_id));
  return dsp_cmd_send(d, &blk);
}

int dsp_jpeg_bits_fifo_update(uint32_t bits_fifo_end) {
  return send_value(DSP_CMD_JPEG_BITS_FIFO_UPDATE, "bits_fifo_end", bits_fifo_end);
}
int dsp_jpeg_stop(void) { return send_value(DSP_CMD_JPEG_STOP, "", 0); }
int dsp_video_fin_fout(const uint8_t* cmd) { return send_value(DSP_CMD_VIDEO_FIN_FOUT, "cmd", cmd ? *cmd : 0); }
int dsp_mjpeg_with_h264_capture(const uint32_t* enable) {
  return send_value(DSP_CMD_MJPEG_WITH_H264_CAPTURE, "enable", enable ? *enable : 0);
}
int dsp_yuv422_capture(uint32_t num2Capture) { return send_value(DSP_CMD_YUV422_CAPTURE, "num2Capture", num2Capture); }
int dsp_still_capture_adv(void) { return send_value(DSP_CMD_STILL_CAPTURE_ADV, "", 0); }

int dsp_cavlc_results_report(uint32_t pjpg_rd_size) {
  const CAVLC_ENC_CTX* cv = cavlc_enc_ctx();
  const int32_t n = static_cast<int32_t>(cv->result_slot) + 1;
  // The block has room for six results; a context that reports more (the
  // encode task's slot index ran past its records) is not sent, rather
  // than spilling past the block and the records.
  if (n < 0 || n > static_cast<int32_t>(CAVLC_RESULT_SLOTS)) {
    printk("ERR: cavlc results report with %d results", int(n));
    return -1;
  }
  uint8_t channel = 0, stream = 0;
  iav_get_enc_channel_stream(&channel, &stream);
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_CAVLC_RESULTS_REPORT);
  DSP_CMD blk;
  dsp_cmd_pack(d, nullptr, &blk, channel, stream);
  put(d, &blk, "num_of_cavlc_results", static_cast<uint32_t>(n));
  put(d, &blk, "pjpg_rd_size", pjpg_rd_size);
  static const char* const kBits[4] = {"cavlcBits_A", "cavlcBits_B", "cavlcBits_C", "cavlcBits_D"};
  for (int32_t i = 0; i < n; ++i) {
    for (unsigned k = 0; k < 4; ++k) put(d, &blk, kBits[k], cv->results[i][k], static_cast<unsigned>(i));
    put(d, &blk, "totCavlcBits", cv->total_bits[i], static_cast<unsigned>(i));
  }
  const int r = dsp_cmd_desc_of(DSP_CMD_CAVLC_RESULTS_REPORT).queue == DSPQ_SWITCH && dsp_default_cmd_mode
                    ? default_cmd(&blk)
                    : command_direct_write(0, &blk, 0);
  if (r < 0) return r;
  if (iav_dsp_log_on()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    printk(d.title, dsp_default_cmd_mode ? "[default_cmd]:" : "");
#pragma GCC diagnostic pop
    printk("DSP_LOG: cmd_code\t\t\t= 0x%x", unsigned(dsp_cmd_code(&blk)));
    printk("DSP_LOG: cavlc_channel\t\t\t= %d", int(channel));
    printk("DSP_LOG: cavlc_stream_id\t\t= %d", int(stream));
    printk("DSP_LOG: num_of_cavlc_results\t\t= %d", int(n));
    printk("DSP_LOG: pjpg_rd_size\t\t\t= %d", int(pjpg_rd_size));
    for (int32_t i = 0; i < n; ++i) {
      for (unsigned k = 0; k < 4; ++k) printk("DSP_LOG: %s[%d]\t\t= %d", kBits[k], int(i), int(cv->results[i][k]));
      printk("DSP_LOG: totCavlcBits[%d]\t\t= %d", int(i), int(cv->total_bits[i]));
    }
  }
  return r;
}

// ---- decode and playback -----------------------------------------------------------------

int dsp_h264_trickplay(const uint8_t* mode) { return send_value(DSP_CMD_H264_TRICKPLAY, "mode", mode ? *mode : 0); }
int dsp_h264_decode_stop(const uint8_t* stop_flag) {
  return send_value(DSP_CMD_H264_DECODE_STOP, "stop_flag", stop_flag ? *stop_flag : 0);
}
int dsp_jpeg_decode_freeze(uint8_t freeze_state) {
  return send_value(DSP_CMD_JPEG_DECODE_FREEZE, "freeze_state", freeze_state);
}

namespace {

// The coded picture, thumbnail and screennail areas in an object's ring.
template <typename Rec>
int capture_picture(uint16_t code, const Rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(code);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  const uint32_t b = get_bitbuffer_base(rec->obj_id);
  const uint32_t l = get_bitbuffer_limit(rec->obj_id);
  put(d, &blk, "coded_pic_base", b);
  put(d, &blk, "coded_pic_limit", l - 256000u);
  put(d, &blk, "thumbnail_pic_base", l - 255999u);
  put(d, &blk, "thumbnail_pic_limit", l - 204800u);
  put(d, &blk, "screennail_pic_base", l - 204799u);
  put(d, &blk, "screennail_pic_limit", l);
  put_quant(d, &blk, rec->quant, "quant_matrix_addr", "quant_matrix_addr_thumbnail", "quant_matrix_addr_screennail");
  return dsp_cmd_send(d, &blk);
}

}  // namespace

int dsp_capture_video_picture(const dsp_capture_video_picture_rec* rec) {
  return capture_picture(DSP_CMD_CAPTURE_VIDEO_PICTURE, rec);
}
int dsp_capture_still_picture(const dsp_capture_still_picture_rec* rec) {
  return capture_picture(DSP_CMD_CAPTURE_STILL_PICTURE, rec);
}

// ---- video output, filters and debug -----------------------------------------------------

int dsp_vout_video_setup(const dsp_vout_video_setup_rec* rec) {
  const dsp_cmd_desc& d = dsp_cmd_desc_of(DSP_CMD_VOUT_VIDEO_SETUP);
  DSP_CMD blk;
  dsp_cmd_pack(d, rec, &blk);
  if (rec->rsv_31 == 0) put(d, &blk, "default_img_y_addr", 0);
  return dsp_cmd_send(d, &blk);
}

int dsp_luma_direction_filter_setup(const uint8_t* strength) {
  return send_value(DSP_CMD_LUMA_DIRECTION_FILTER_SETUP, "strength", strength ? *strength : 0);
}

int dsp_main_resampler_bandwidth(uint8_t strength_luma, uint8_t strength_chroma) {
  const dsp_main_resampler_bandwidth_rec rec = {strength_luma, strength_chroma};
  return pack_send(DSP_CMD_MAIN_RESAMPLER_BANDWIDTH, &rec);
}

int dsp_cfa_resampler_bandwidth(uint8_t strength) {
  return send_value(DSP_CMD_CFA_RESAMPLER_BANDWIDTH, "strength", strength);
}
int dsp_debug_0(const uint32_t* dram_addr) {
  return send_value(DSP_CMD_DEBUG_0, "dram_addr", dram_addr ? *dram_addr : 0);
}
int dsp_debug_1(const uint32_t* dram_addr) {
  return send_value(DSP_CMD_DEBUG_1, "dram_addr", dram_addr ? *dram_addr : 0);
}

int dsp_rate_modify(uint32_t real_time_rate_modify, uint32_t chan_id) {
  const dsp_rate_modify_rec rec = {real_time_rate_modify, chan_id};
  return pack_send(DSP_CMD_RATE_MODIFY, &rec);
}

int dsp_set_generic(const uint32_t* words, uint32_t n) {
  if (!words || n > 31) return -1;
  const dsp_cmd_desc& d = dsp_cmd_generic_desc;
  DSP_CMD blk;
  memset(blk.b, 0, sizeof blk.b);
  for (uint32_t i = 0; i <= n; ++i) dspf_le_put(blk.b + 4 * i, 4, words[i]);
  const int r = dsp_default_cmd_mode ? default_cmd(&blk) : command_direct_write(0, &blk, 0);
  if (r < 0) return r;
  if (iav_dsp_log_on()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    printk(d.title, dsp_default_cmd_mode ? "[default_cmd]:" : "");
#pragma GCC diagnostic pop
    printk("DSP_LOG: cmd_code\t\t\t= 0x%x", unsigned(words[0]));
    for (uint32_t i = 1; i <= n; ++i) printk("DSP_LOG: par[%d]\t\t\t= 0x%x", int(i), unsigned(words[i]));
  }
  return r;
}
