// The Imgtune REG table, the tuning data and their apply and collect (see
// imgtune_data.h).
#include "src/img/params/imgtune_data.h"

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "kernel.h"
#include "src/arch/arch.h"
#include "src/base/printk.h"
#include "src/fio/fs/ff.h"
#include "src/img/filter/img_iso.h"
#include "src/img/manager/img_algo.h"
#include "src/img/manager/img_store.h"
#include "src/img/params/imgtune.h"
#include "src/img/params/imgtune_file.h"
#include "src/img/sensor/img_sensor.h"
#include "src/mwcore/mw_registry.h"

namespace {

// ---- PARAM tables ---------------------------------------------------------------------

constexpr IMGTUNE_PARAM P(const char* name, uint32_t type, uint32_t count = 1) {
  // Copies at most the field's size less one characters. The zeroed record supplies the
  // terminator, so a longer name is cut and still ends in 0. The index stays 0 here and is filled
  // in by numbered().
  IMGTUNE_PARAM p{};
  for (unsigned i = 0; name[i] != 0 && i < sizeof p.name - 1; ++i) p.name[i] = name[i];
  p.type = type;
  p.count = count;
  return p;
}
// A string PARAM is a 64-byte character field held inside the record, not a pointer.
// companion_name() builds its names in a buffer of the same length, so the two sizes have to
// change together.
constexpr IMGTUNE_PARAM S(const char* name) { return P(name, IMGTUNE_STRING, 64); }

// Gives each PARAM its position in the list as its index. That index also selects the entry in the
// offset tables, so the order of a PARAM list and the order of its offsets must stay the same.
template <size_t N>
constexpr std::array<IMGTUNE_PARAM, N> numbered(const IMGTUNE_PARAM (&in)[N]) {
  std::array<IMGTUNE_PARAM, N> out{};
  for (size_t i = 0; i < N; ++i) {
    out[i] = in[i];
    out[i].index = static_cast<uint32_t>(i);
  }
  return out;
}

// Size of one element, which layout() also uses as its alignment. A string counts as single bytes
// and so may start at any offset; a type not named here takes 4 bytes.
constexpr uint32_t elem_size(uint32_t type) {
  return type == IMGTUNE_U8 || type == IMGTUNE_S8 || type == IMGTUNE_STRING ? 1
         : type == IMGTUNE_U16 || type == IMGTUNE_S16                       ? 2
                                                                            : 4;
}

// The field offsets of a record laid out by its PARAMs (natural
// alignment); the last entry is the record's size.
template <size_t N>
constexpr std::array<uint16_t, N + 1> layout(const std::array<IMGTUNE_PARAM, N>& p) {
  // One entry more than there are PARAMs. For vignette_compensation (U8, U16, 64-byte string) the
  // result is 0, 2, 4, 68: the gain shift moves from 1 to 2 for its alignment, the path follows at
  // 4, and 68 is the end.
  std::array<uint16_t, N + 1> off{};
  uint32_t at = 0;
  for (size_t i = 0; i < N; ++i) {
    const uint32_t a = elem_size(p[i].type);
    // Rounds the running offset up to a multiple of the element size. With a 4-byte element, 13
    // becomes (13 + 3) / 4 * 4 = 16 and 16 stays 16. No such rounding follows the last field, so
    // the final entry can be smaller than the sizeof of a matching C struct.
    at = (at + a - 1) / a * a;
    off[i] = static_cast<uint16_t>(at);
    at += a * p[i].count;
  }
  off[N] = static_cast<uint16_t>(at);
  return off;
}

// The offset table is a template argument, so each REG gets a plain function that fits the table's
// locate pointer and needs no extra data at run time. This works only for tables with static
// storage, as the constexpr arrays of this namespace have.
template <const auto& Off>
int field_at(uint32_t index, IMGTUNE_PARAM* param, void* record) {
  // The last entry of the table is the record's size and not a field. With the four entries of
  // vignette_compensation, indexes 0 to 2 pass and index 3 gives -1.
  if (index + 1 >= Off.size()) return -1;
  return imgtune_param_access(param, static_cast<uint8_t*>(record) + Off[index]);
}

// One use creates three constants for a REG: the raw list (_in), the numbered list that the REG
// table points to (_p), and the offsets (_off). A field added in the middle shifts the later
// offsets, so code that indexes _off by number, such as vignette_apply() and sensor_info(), has to
// follow.
#define IMGTUNE_PARAMS(reg, ...)                                                                          \
  constexpr IMGTUNE_PARAM reg##_in[] = {__VA_ARGS__};                                                     \
  constexpr std::array<IMGTUNE_PARAM, sizeof reg##_in / sizeof reg##_in[0]> reg##_p = numbered(reg##_in); \
  constexpr auto reg##_off = layout(reg##_p);

constexpr uint32_t U8 = IMGTUNE_U8, S8 = IMGTUNE_S8, U16 = IMGTUNE_U16, S16 = IMGTUNE_S16, U32 = IMGTUNE_U32,
                   S32 = IMGTUNE_S32;

IMGTUNE_PARAMS(aaa_function, P("ae_op", U8), P("awb_op", U8), P("af_op", U8), P("adj_op", U8))
IMGTUNE_PARAMS(ae_info, P("agc_index", S32), P("shutter_index", S32), P("iris_index", S32), P("dgain", S32))
IMGTUNE_PARAMS(ae_statistics_info, P("ae_tile_num_col", U16), P("ae_tile_num_row", U16), P("ae_tile_col_start", U16),
               P("ae_tile_row_start", U16), P("ae_tile_width", U16), P("ae_tile_height", U16),
               P("ae_pix_min_value", U16), P("ae_pix_max_value", U16))
IMGTUNE_PARAMS(awb_statistics_info, P("awb_tile_num_col", U16), P("awb_tile_num_row", U16),
               P("awb_tile_col_start", U16), P("awb_tile_row_start", U16), P("awb_tile_width", U16),
               P("awb_tile_height", U16), P("awb_tile_active_width", U16), P("awb_tile_active_height", U16),
               P("awb_pix_min_value", U32), P("awb_pix_max_value", U32))
IMGTUNE_PARAMS(af_statistics_info, P("af_tile_num_col", U16), P("af_tile_num_row", U16), P("af_tile_col_start", U16),
               P("af_tile_row_start", U16), P("af_tile_width", U16), P("af_tile_height", U16),
               P("af_tile_active_width", U16), P("af_tile_active_height", U16))
IMGTUNE_PARAMS(static_bad_pixel_correction, P("enable", U8), P("pixel_map_width", U16), P("pixel_map_height", U16),
               P("pixel_map_pitch", U16), S("map_path"))
IMGTUNE_PARAMS(vignette_compensation, P("enable", U8), P("gain_shift", U16), S("gain_path"))
IMGTUNE_PARAMS(warp_compensation, P("enable", U32), P("dzoom_step", U32), P("warp_mode", U32), P("warp_control", U32),
               P("act_left_top_x", U32), P("act_left_top_y", U32), P("act_right_bot_x", U32), P("act_right_bot_y", U32),
               P("zoom_x", U32), P("zoom_y", U32), P("x_center_offset", S32), P("y_center_offset", S32),
               P("grid_array_width", U8), P("grid_array_height", U8), P("horz_grid_spacing_exponent", U8),
               P("vert_grid_spacing_exponent", U8), P("vert_warp_enable", U8), P("vert_warp_grid_array_width", U8),
               P("vert_warp_grid_array_height", U8), P("vert_warp_horz_grid_spacing_exponent", U8),
               P("vert_warp_vert_grid_spacing_exponent", U8), P("binning", U8), P("binning_2", U8),
               P("hor_skew_phase_inc", S32), P("dummy_window_x_left", U16), P("dummy_window_y_top", U16),
               P("dummy_window_width", U16), P("dummy_window_height", U16), P("cfa_output_width", U16),
               P("cfa_output_height", U16), P("dwnsmp_x", U8), P("dwnsmp_y", U8), S("warp_table_path"))
IMGTUNE_PARAMS(static_black_level, P("r_black", S16), P("g_r_black", S16), P("g_b_black", S16), P("b_black", S16))
IMGTUNE_PARAMS(auto_bad_pixel_correction, P("enable", U8), P("hot_pixel_detection_strength", U8),
               P("dark_pixel_detection_strength", U8))
IMGTUNE_PARAMS(cfa_leakage_filter, P("enable", U8), P("alpha_rr", S8), P("alpha_rb", S8), P("alpha_br", S8),
               P("alpha_bb", S8), P("saturation_level", U16))
IMGTUNE_PARAMS(cfa_noise_filter, P("enable", U8), P("iso_center_weight_red", U8), P("iso_center_weight_green", U8),
               P("iso_center_weight_blue", U8), P("iso_thresh_k0_red", U16), P("iso_thresh_k0_green", U16),
               P("iso_thresh_k0_blue", U16), P("iso_thresh_k0_close", U16), P("iso_thresh_k1_red", U8),
               P("iso_thresh_k1_green", U8), P("iso_thresh_k1_blue", U8), P("direct_center_weight_red", U32),
               P("direct_center_weight_green", U32), P("direct_center_weight_blue", U32),
               P("direct_thresh_k0_red", U32), P("direct_thresh_k0_green", U32), P("direct_thresh_k0_blue", U32),
               P("direct_thresh_k1_red", U32), P("direct_thresh_k1_green", U32), P("direct_thresh_k1_blue", U32),
               P("direct_grad_thresh", U32))
IMGTUNE_PARAMS(anti_aliasing, P("enable", U8))
IMGTUNE_PARAMS(global_dgain, P("gain", U32))
IMGTUNE_PARAMS(wb_gains, P("r_gain", U16), P("g_gain", U16), P("b_gain", U16))
IMGTUNE_PARAMS(dgain_saturation_level, P("level_red", U32), P("level_green_even", U32), P("level_green_odd", U32),
               P("level_blue", U32))
IMGTUNE_PARAMS(local_exposure, P("enable", U8), P("radius", U8), P("luma_weight_red", U8), P("luma_weight_green", U8),
               P("luma_weight_blue", U8), P("luma_weight_shift", U8), P("gain_curve", U16, 256))
IMGTUNE_PARAMS(color_correction, S("reg_path"), S("three_d_path"))
IMGTUNE_PARAMS(tone_curve, P("curve_red", U16, 256), P("curve_green", U16, 256), P("curve_blue", U16, 256))
IMGTUNE_PARAMS(rgb_to_yuv_matrix, P("m11", S16), P("m12", S16), P("m13", S16), P("m21", S16), P("m22", S16),
               P("m23", S16), P("m31", S16), P("m32", S16), P("m33", S16), P("y_offset", S16), P("u_offset", S16),
               P("v_offset", S16))
IMGTUNE_PARAMS(chroma_scale, P("enable", U8), P("gain_curve", U16, 128))
IMGTUNE_PARAMS(chroma_median_filter, P("enable", S32), P("cb_strength", U16), P("cr_strength", U16))
IMGTUNE_PARAMS(luma_high_freq_noise_reduction, P("strength", U8))
IMGTUNE_PARAMS(sharpening_fir, P("fir_strength", S32), P("fir_coefs", S16, 10))
IMGTUNE_PARAMS(sharpening_coring, P("coring_table", U8, 256))
IMGTUNE_PARAMS(sharpening_signal_retain_level, P("level", U8))
// Shared by sharpening_level_minimum and sharpening_level_overall.
IMGTUNE_PARAMS(sharpening_level, P("low", U8), P("low_delta", U8), P("low_strength", U8), P("mid_strength", U8),
               P("high", U8), P("high_delta", U8), P("high_strength", U8))
IMGTUNE_PARAMS(sharpening_max_change, P("up", U8), P("down", U8))
IMGTUNE_PARAMS(spatial_filter, P("isotropic_strength", U8), P("directional_strength", U8), P("edge_threshold", U16))
IMGTUNE_PARAMS(video_mctf, P("enable", U8), P("alpha", U8), P("threshold_1", U8), P("threshold_2", U8),
               P("y_max_change", U8), P("u_max_change", U8), P("v_max_change", U8))
IMGTUNE_PARAMS(chroma_noise_reduction, P("strength", U16), P("radius", U16), P("adaptation", U8), P("mode", U8))
IMGTUNE_PARAMS(high_iso_color_correction, P("reduce_cc_strength_cb", U16), P("reduce_cc_sat0_cb", U16),
               P("reduce_cc_sat1_cb", U16), P("reduce_cc_strength_cr", U16), P("reduce_cc_sat0_cr", U16),
               P("reduce_cc_sat1_cr", U16))
IMGTUNE_PARAMS(luma_control, P("global_strength", U16))
// max_down and max_up are 16-bit in the filter layer's record.
IMGTUNE_PARAMS(luma_detail_preservation, P("strength", U16), P("max_down", U16), P("max_up", U16),
               P("gb_gr_mismatch", U8))
IMGTUNE_PARAMS(luma_freq_separation, P("low_band_max_change_up", U8), P("low_band_max_change_down", U8),
               P("low_band_noise_reduce", U16), P("low_band_sharpen_strength_up", U16),
               P("low_band_sharpen_strength_down", U16), P("med_band_max_change_up", U8),
               P("med_band_max_change_down", U8), P("med_band_noise_reduce", U16),
               P("med_band_sharpen_strength_up", U16), P("med_band_sharpen_strength_down", U16),
               P("high_band_max_change_up", U8), P("high_band_max_change_down", U8), P("high_band_noise_reduce", U16),
               P("high_band_sharpen_strength_up", U16), P("high_band_sharpen_strength_down", U16))
IMGTUNE_PARAMS(luma_level_based_noise_reduction, P("strength", U16))
IMGTUNE_PARAMS(luma_very_low_freq_filter, P("strength", U16), P("adaptation", U16))
IMGTUNE_PARAMS(chroma_level_based_noise_reduction, P("cb_start", U8), P("cb_end", U8), P("cr_start", U8),
               P("cr_end", U8))
IMGTUNE_PARAMS(first_chroma_filter, P("strength_bright", U16), P("adaptation_bright", U16), P("max_change_bright", U8),
               P("strength_dark", U16), P("adaptation_dark", U16), P("max_change_dark", U8))
IMGTUNE_PARAMS(second_chroma_filter, P("strength_bright", U16), P("adaptation_bright", U16),
               P("edge_adapt_cb_bright", U16), P("edge_adapt_cr_bright", U16), P("max_change_bright", U8),
               P("strength_dark", U16), P("adaptation_dark", U16), P("edge_adapt_cb_dark", U16),
               P("edge_adapt_cr_dark", U16), P("max_change_dark", U8))
IMGTUNE_PARAMS(vin_sensor_info, P("sensor_id", U8), P("bayer_pattern", U8), P("sensor_resolution", U8),
               P("readout_mode", U32))
IMGTUNE_PARAMS(sharpening_fir_mode, P("mode", U8))
IMGTUNE_PARAMS(hiso_special_r2y_fix, P("enable", U8))

// The filter layer's records whose fields are not in PARAM order: the
// offsets of the PARAMs' fields there.
constexpr std::array<uint16_t, 7> first_chroma_filter_at = {offsetof(::first_chroma_filter, strength_bright),
                                                            offsetof(::first_chroma_filter, adaptation_bright),
                                                            offsetof(::first_chroma_filter, max_change_bright),
                                                            offsetof(::first_chroma_filter, strength_dark),
                                                            offsetof(::first_chroma_filter, adaptation_dark),
                                                            offsetof(::first_chroma_filter, max_change_dark),
                                                            sizeof(::first_chroma_filter)};
// The position in this table is the PARAM index: entry 4 must be the offset of max_change_bright
// because that is the fifth PARAM of the list. A PARAM added to second_chroma_filter needs its
// entry at the same position here, with the size kept last.
constexpr std::array<uint16_t, 11> second_chroma_filter_at = {offsetof(::second_chroma_filter, strength_bright),
                                                              offsetof(::second_chroma_filter, adaptation_bright),
                                                              offsetof(::second_chroma_filter, edge_adapt_cb_bright),
                                                              offsetof(::second_chroma_filter, edge_adapt_cr_bright),
                                                              offsetof(::second_chroma_filter, max_change_bright),
                                                              offsetof(::second_chroma_filter, strength_dark),
                                                              offsetof(::second_chroma_filter, adaptation_dark),
                                                              offsetof(::second_chroma_filter, edge_adapt_cb_dark),
                                                              offsetof(::second_chroma_filter, edge_adapt_cr_dark),
                                                              offsetof(::second_chroma_filter, max_change_dark),
                                                              sizeof(::second_chroma_filter)};
// This REG is stored as the filter layer's own struct but reached through offsets computed from
// its PARAM list. The checks hold the two together: three 16-bit fields at 0, 2 and 4 put
// gb_gr_mismatch at 6. A struct with another field order needs its own offset table, as the two
// chroma filters have.
static_assert(luma_detail_preservation_off[1] == offsetof(::luma_detail_preservation, max_down));
static_assert(luma_detail_preservation_off[3] == offsetof(::luma_detail_preservation, gb_gr_mismatch));
// Each of the three bands takes 8 bytes: two U8 and three U16. The fifteen PARAMs therefore end at
// 24, which must be the size of the struct as well.
static_assert(luma_freq_separation_off[15] == sizeof(::luma_freq_separation));
static_assert(high_iso_color_correction_off[6] == sizeof(::high_iso_color_correction));

// ---- the tuning data ------------------------------------------------------------------

// Records the sensor-image component copies whole are as long as its copy
// of the setting.
struct TuningData {
  alignas(4) uint8_t aaa_ctrl[8]; /* aaa_function: its first 4 bytes */
  // The storage order differs from the PARAM order, which begins with agc_index. For this reason
  // the REG has a locate function of its own: field_at() with offsets in PARAM order would swap
  // the shutter and the AGC index.
  alignas(4) int32_t ae_info[4];  /* shutter, agc, iris, dgain */
  // Records sized by the last offset grow with their PARAM list. This one has eight U16 fields and
  // takes 16 bytes. The records with a literal size do not grow, and the checks after the struct
  // guard the larger ones.
  alignas(4) uint8_t ae_statistics_info[ae_statistics_info_off.back()];
  alignas(4) uint8_t awb_statistics_info[awb_statistics_info_off.back()];
  alignas(4) uint8_t af_statistics_info[af_statistics_info_off.back()];
  alignas(4) uint8_t static_bad_pixel_correction[static_bad_pixel_correction_off.back()];
  alignas(4) uint8_t vignette_compensation[vignette_compensation_off.back()];
  alignas(4) uint8_t warp_compensation[warp_compensation_off.back()];
  alignas(4) uint8_t static_black_level[8];
  alignas(4) uint8_t auto_bad_pixel_correction[3];
  alignas(4) uint8_t cfa_leakage_filter[8];
  alignas(4) uint8_t cfa_noise_filter[56];
  alignas(4) uint8_t anti_aliasing[1];
  alignas(4) uint8_t global_dgain[4];
  alignas(4) uint8_t wb_gains[6];
  // The four U32 PARAMs cover 16 of the 20 bytes. The rest has no PARAM but still travels with the
  // record when it is set. tone_curve (1536 of 1540) and rgb_to_yuv_matrix (24 of 28) are laid out
  // in the same way.
  alignas(4) uint8_t dgain_saturation_level[20];
  alignas(4) uint8_t local_exposure[518];
  alignas(4) uint8_t color_correction[color_correction_off.back()];
  alignas(4) uint8_t tone_curve[1540];
  alignas(4) uint8_t rgb_to_yuv_matrix[28];
  alignas(4) uint8_t chroma_scale[258];
  alignas(4) uint8_t chroma_median_filter[8];
  alignas(4) uint8_t luma_high_freq_noise_reduction[1];
  alignas(4) uint8_t sharpening_fir[24];
  alignas(4) uint8_t sharpening_coring[256];
  alignas(4) uint8_t sharpening_signal_retain_level[1];
  alignas(4) uint8_t sharpening_level_minimum[7];
  alignas(4) uint8_t sharpening_level_overall[7];
  alignas(4) uint8_t sharpening_max_change[2];
  alignas(4) uint8_t spatial_filter[4];
  alignas(4) uint8_t video_mctf[8];
  alignas(4) uint8_t chroma_noise_reduction[6];
  // The six U16 fields make 12 bytes, and the tail brings the storage to 16. The struct v has to
  // stay first, because the REG's record pointer is the address of the whole member and the
  // offsets count from there.
  struct {
    ::high_iso_color_correction v;
    uint8_t tail[4]; /* the component copies 16 bytes */
  } high_iso_color_correction;
  ::luma_control luma_control;
  ::luma_detail_preservation luma_detail_preservation;
  ::luma_freq_separation luma_freq_separation;
  ::luma_level_based_noise_reduction luma_level_based_noise_reduction;
  ::luma_very_low_freq_filter luma_very_low_freq_filter;
  ::chroma_level_based_noise_reduction chroma_level_based_noise_reduction;
  ::first_chroma_filter first_chroma_filter;
  ::second_chroma_filter second_chroma_filter;
  alignas(4) uint8_t vin_sensor_info[vin_sensor_info_off.back()];
  alignas(4) uint8_t sharpening_fir_mode[1];
  ::hiso_special_r2y_fix hiso_special_r2y_fix;
  // Work records.
  alignas(4) uint8_t sensor[16];   /* id 0, resolution 2, Bayer 3, readout mode 12 */
  // Both addresses are filled by imgtune_collect() and used by imgtune_save_all(), where 0 means
  // that there is no table to write. The apply side asks for its addresses again and does not read
  // these.
  uint32_t cc_reg;                 /* bus address of the colour-correction register table */
  uint32_t cc3d;                   /* bus address of the mode's 3D colour-correction table */
  // Shared by apply, collect and save. Bytes 4 to 19 hold four 32-bit table addresses, which
  // imgtune_save_all() reads from whatever the last collect or apply left here.
  alignas(4) uint8_t vignette[20]; /* enable, gain shift, u16, four table bus addresses */
};
// The single copy of the tuning data. The REG table holds pointers into it and nothing here locks
// it, so load, apply, collect and save have to run one after another.
TuningData g_data;

// Checks that the PARAM layout ends inside the literal-sized storage. Without it, a field added to
// a list could make field_at() reach into the next member. local_exposure, for instance, ends at 6
// + 2 * 256 = 518, exactly its size.
#define FITS(reg) static_assert(reg##_off.back() <= sizeof(TuningData::reg), #reg)
FITS(static_black_level);
FITS(auto_bad_pixel_correction);
FITS(cfa_leakage_filter);
FITS(cfa_noise_filter);
FITS(wb_gains);
FITS(dgain_saturation_level);
FITS(local_exposure);
FITS(tone_curve);
FITS(rgb_to_yuv_matrix);
FITS(chroma_scale);
FITS(chroma_median_filter);
FITS(sharpening_fir);
FITS(sharpening_coring);
FITS(sharpening_max_change);
FITS(spatial_filter);
FITS(video_mctf);
FITS(chroma_noise_reduction);
static_assert(sharpening_level_off.back() <= sizeof(TuningData::sharpening_level_minimum));
#undef FITS

// ---- the REG table ----------------------------------------------------------------------

#define REG(i, reg, params, record, locate) \
  { i, #reg, static_cast<uint32_t>(params.size()), 0, params.data(), record, locate }
// Usable only when the REG's name is also the name of its TuningData member and of its PARAM list,
// and when the record follows the computed offsets. The two sharpening levels share a list under
// another name, so they spell out the full form.
#define PLAIN(i, reg) REG(i, reg, reg##_p, &g_data.reg, field_at<reg##_off>)
#define NONE(i, reg) \
  { i, #reg, 0, 0, nullptr, nullptr, nullptr }

// Each row's index equals its position. The row with index -1 ends the table for
// imgtune_register_all(), so new rows go before it. Rows without PARAMs have a null record and a
// null locate function.
IMGTUNE_REG g_regs[] = {
    {0, "system", 0, 0, nullptr, nullptr, nullptr},
    {1, "internal", 0, 0, nullptr, nullptr, nullptr},
    REG(2, aaa_function, aaa_function_p, g_data.aaa_ctrl, imgtune_aaa_function_field),
    REG(3, ae_info, ae_info_p, g_data.ae_info, imgtune_ae_info_field),
    PLAIN(4, ae_statistics_info),
    PLAIN(5, awb_statistics_info),
    PLAIN(6, af_statistics_info),
    NONE(7, af_statistics_ex_t),
    PLAIN(8, static_bad_pixel_correction),
    PLAIN(9, vignette_compensation),
    PLAIN(10, warp_compensation),
    PLAIN(11, static_black_level),
    PLAIN(12, auto_bad_pixel_correction),
    PLAIN(13, cfa_leakage_filter),
    PLAIN(14, cfa_noise_filter),
    PLAIN(15, anti_aliasing),
    PLAIN(16, global_dgain),
    PLAIN(17, wb_gains),
    PLAIN(18, dgain_saturation_level),
    PLAIN(19, local_exposure),
    PLAIN(20, color_correction),
    PLAIN(21, tone_curve),
    PLAIN(22, rgb_to_yuv_matrix),
    PLAIN(23, chroma_scale),
    PLAIN(24, chroma_median_filter),
    NONE(25, dzoom_factor),
    PLAIN(26, luma_high_freq_noise_reduction),
    PLAIN(27, sharpening_fir),
    PLAIN(28, sharpening_coring),
    PLAIN(29, sharpening_signal_retain_level),
    REG(30, sharpening_level_minimum, sharpening_level_p, &g_data.sharpening_level_minimum,
        field_at<sharpening_level_off>),
    REG(31, sharpening_level_overall, sharpening_level_p, &g_data.sharpening_level_overall,
        field_at<sharpening_level_off>),
    PLAIN(32, sharpening_max_change),
    PLAIN(33, spatial_filter),
    PLAIN(34, video_mctf),
    PLAIN(35, chroma_noise_reduction),
    PLAIN(36, high_iso_color_correction),
    PLAIN(37, luma_control),
    PLAIN(38, luma_detail_preservation),
    PLAIN(39, luma_freq_separation),
    PLAIN(40, luma_level_based_noise_reduction),
    PLAIN(41, luma_very_low_freq_filter),
    PLAIN(42, chroma_level_based_noise_reduction),
    REG(43, first_chroma_filter, first_chroma_filter_p, &g_data.first_chroma_filter, field_at<first_chroma_filter_at>),
    REG(44, second_chroma_filter, second_chroma_filter_p, &g_data.second_chroma_filter,
        field_at<second_chroma_filter_at>),
    PLAIN(45, vin_sensor_info),
    PLAIN(46, sharpening_fir_mode),
    PLAIN(47, hiso_special_r2y_fix),
    {-1, "", 0, 0, nullptr, nullptr, nullptr},
};
#undef REG
#undef PLAIN
#undef NONE

// ---- commands ---------------------------------------------------------------------------

// Which modes a REG takes part in.
enum Modes : uint8_t { kAll, kApplyAllCollect02, kOnly0, kOnly2, kOnly3 };
// How a REG moves: a sensor-image record with the mode, the first field as
// a value with the mode, the record or the value with mode 0, or a REG
// with its own steps.
enum Kind : uint8_t { kRecord, kValue, kRecord0, kValue0, kSpecial };

// One row describes both directions of a REG. For the record and value kinds the reading command
// is computed as set + 1, so this fits only commands numbered in such pairs. For kSpecial, set is
// just the key that picks the case in apply_special() and collect_special().
struct Move {
  const char* name;
  Kind kind;
  uint32_t set;  // the reading twin is set + 1
  Modes modes;
};

// The order of the rows is the order of application. aaa_function stands first, so its control is
// sent and the delay after it has passed before any other REG is applied. Each name must match a
// name in the REG table, since the rows are joined to REGs by string comparison.
constexpr Move kMoves[] = {
    {"aaa_function", kSpecial, MW_IA_SET_AAA_CTRL, kAll},
    {"ae_info", kSpecial, MW_IA_EXPOSURE_REQUEST, kAll},
    {"ae_statistics_info", kRecord, IS2_SET_AE_TILE_CONFIG, kAll},
    {"awb_statistics_info", kRecord, IS2_SET_AWB_TILE_CONFIG, kAll},
    {"af_statistics_info", kSpecial, IS2_SET_AF_TILE_CONFIG, kAll},
    {"vin_sensor_info", kSpecial, IS2_SET_SENSOR_INPUT, kAll},
    {"sharpening_fir_mode", kValue, IS2_SET_SHARPENING_FIR_MODE, kAll},
    {"vignette_compensation", kSpecial, IS2_VIGNETTE_CORE_SET, kAll},
    {"static_black_level", kRecord, IS2_SET_STATIC_BLACK_LEVEL, kAll},
    {"auto_bad_pixel_correction", kRecord, IS2_SET_AUTO_BAD_PIXEL_CORRECTION, kAll},
    {"cfa_leakage_filter", kRecord, IS2_SET_CFA_LEAKAGE_FILTER, kAll},
    {"cfa_noise_filter", kRecord, IS2_SET_CFA_NOISE_FILTER, kAll},
    {"anti_aliasing", kValue, IS2_SET_ANTI_ALIASING, kAll},
    {"global_dgain", kSpecial, MW_IA_SET_GLOBAL_DGAIN, kAll},
    {"wb_gains", kSpecial, MW_IA_SET_WB_GAIN, kAll},
    {"dgain_saturation_level", kRecord, IS2_SET_DGAIN_SATURATION, kAll},
    {"local_exposure", kRecord, IS2_SET_LOCAL_EXPOSURE, kAll},
    {"tone_curve", kRecord, IS2_SET_TONE_CURVE, kAll},
    {"rgb_to_yuv_matrix", kRecord, IS2_SET_RGB_TO_YUV_MATRIX, kAll},
    {"chroma_scale", kRecord, IS2_SET_CHROMA_SCALE, kAll},
    {"chroma_median_filter", kRecord, IS2_SET_CHROMA_MEDIAN_FILTER, kAll},
    {"color_correction", kSpecial, IS2_SET_COLOR_CORRECTION, kAll},
    {"luma_high_freq_noise_reduction", kValue, IS2_SET_LUMA_HF_NOISE_REDUCTION, kAll},
    {"sharpening_fir", kRecord, IS2_SET_SHARPENING_FIR, kApplyAllCollect02},
    {"sharpening_coring", kRecord, IS2_SET_SHARPENING_CORING, kApplyAllCollect02},
    {"sharpening_signal_retain_level", kValue, IS2_SET_SHARPEN_SIGNAL_RETAIN_LEVEL, kApplyAllCollect02},
    {"sharpening_level_minimum", kRecord, IS2_SET_SHARPENING_LEVEL_MINIMUM, kApplyAllCollect02},
    {"sharpening_level_overall", kRecord, IS2_SET_SHARPENING_LEVEL_OVERALL, kApplyAllCollect02},
    {"sharpening_max_change", kRecord, IS2_SET_SHARPENING_MAX_CHANGE, kAll},
    {"spatial_filter", kRecord, IS2_SET_SPATIAL_FILTER, kApplyAllCollect02},
    {"video_mctf", kRecord0, IS2_SET_VIDEO_MCTF_SIMPLE, kOnly0},
    {"chroma_noise_reduction", kRecord0, IS2_SET_LOW_ISO_CHROMA_NOISE, kOnly2},
    {"high_iso_color_correction", kRecord0, IS2_SET_HIGH_ISO_COLOR_CORRECTION, kOnly3},
    {"luma_control", kRecord0, IS2_SET_LUMA_CONTROL, kOnly3},
    {"luma_detail_preservation", kRecord0, IS2_SET_LUMA_DETAIL_PRESERVATION, kOnly3},
    {"luma_freq_separation", kRecord0, IS2_SET_LUMA_FREQ_SEPARATION, kOnly3},
    {"luma_level_based_noise_reduction", kRecord0, IS2_SET_LUMA_LEVEL_BASED_NR, kOnly3},
    {"luma_very_low_freq_filter", kRecord0, IS2_SET_LUMA_VERY_LOW_FREQ_FILTER, kOnly3},
    {"chroma_level_based_noise_reduction", kRecord0, IS2_SET_CHROMA_LEVEL_BASED_NR, kOnly3},
    {"first_chroma_filter", kRecord0, IS2_SET_FIRST_CHROMA_FILTER, kOnly3},
    {"second_chroma_filter", kRecord0, IS2_SET_SECOND_CHROMA_FILTER, kOnly3},
    {"hiso_special_r2y_fix", kValue0, IS2_SET_HISO_SPECIAL_R2Y_FIX, kOnly3},
};

// Answers for the apply direction, where kAll and kApplyAllCollect02 both take part in every mode.
// imgtune_collect() tests kApplyAllCollect02 itself, because that group is read back only for
// modes 0 to 2.
bool takes_part(Modes modes, uint32_t m) {
  switch (modes) {
    case kOnly0: return m == 0;
    case kOnly2: return m == 2;
    case kOnly3: return m == 3;
    default: return true;
  }
}

// The callers here drop the results of si() and ia(). A command that fails therefore does not
// change the return value of imgtune_apply() or imgtune_collect(), which is 0 either way.
int si(uint32_t code, mw_arg p1, mw_arg p2) { return QMV_sensor_img_cmd(code, p1, p2); }
int ia(uint32_t code, mw_arg p1, mw_arg p2) { return QMV_img_algo_cmd(code, p1, p2); }
mw_arg rec(const IMGTUNE_REG* r) { return mw_arg_of(r->record); }

// The AF tile configuration's first eight fields (column start, row start,
// width, height, columns, rows, active width, active height) and the
// REG's fields in PARAM order.
constexpr uint8_t kAfFromReg[8] = {2, 3, 4, 5, 0, 1, 6, 7};

// Moves the eight tile fields between the REG and the component's longer record, in the direction
// given by set. kAfFromReg is indexed by the component's position: work[0], the column start,
// pairs with reg[2], and work[4], the column count, with reg[0].
void af_tiles(const IMGTUNE_REG* r, bool set) {
  uint16_t work[IS2_AF_TILE_SIZE / 2] = {};
  // The current configuration is read even before a set, because the REG covers only its first
  // eight fields. Without this read the set would send zeros for all the fields after them.
  si(IS2_GET_AF_TILE_CONFIG, 0, mw_arg_of(work));
  uint16_t* reg = static_cast<uint16_t*>(r->record);
  for (unsigned i = 0; i < 8; ++i) {
    if (set) {
      work[i] = reg[kAfFromReg[i]];
    } else {
      reg[kAfFromReg[i]] = work[i];
    }
  }
  if (set) si(IS2_SET_AF_TILE_CONFIG, 0, mw_arg_of(work));
}

// The VIN sensor record and the REG: id, Bayer pattern, resolution,
// readout mode.
void sensor_info(const IMGTUNE_REG* r, bool set) {
  uint8_t* reg = static_cast<uint8_t*>(r->record);
  uint8_t* s = g_data.sensor;
  if (set) {
    // The bytes that no PARAM covers, byte 1 and bytes 4 to 11, are sent as 0. Unlike the AF
    // tiles, this record is not read back first to keep their present values.
    std::memset(s, 0, sizeof g_data.sensor);
    s[0] = reg[0];
    s[3] = reg[1];
    s[2] = reg[2];
    // The readout mode lies at offset 4 in the REG, after three U8 fields and one byte of padding,
    // but at 12 in the sensor record. Both sides are byte arrays, hence the copy with memcpy.
    std::memcpy(s + 12, reg + vin_sensor_info_off[3], 4);
    si(IS2_SET_SENSOR_INPUT, mw_arg_of(s), 0);
    return;
  }
  si(IS2_GET_SENSOR_INPUT, mw_arg_of(s), 0);
  reg[0] = s[0];
  reg[1] = s[3];
  reg[2] = s[2];
  std::memcpy(reg + vin_sensor_info_off[3], s + 12, 4);
}

// In a mode other than 0 the message is only a notice: the exposure request still goes out, with
// the same arguments as in mode 0.
void ae_info_apply(uint32_t m) {
  if (m != 0) printk("IA2-EXP module doesn't support still parameters");
  ia(MW_IA_EXPOSURE_REQUEST, 1, mw_arg_of(g_data.ae_info));
}

// The manager's AE information into the REG's storage, which keeps the
// shutter first: shutter, AGC, iris, digital gain.
void ae_info_collect(uint32_t m) {
  // Starts from zeros, so if the query fills nothing in, the REG's storage gets zeros and not
  // stack contents. The fields are copied one by one because the storage has its own order. Every
  // mode other than 0 asks with 1.
  ae_info info{};
  ia(MW_IA_GET_AE_INFO2, m == 0 ? 0 : 1, mw_arg_of(&info));
  g_data.ae_info[0] = info.shutter_index;
  g_data.ae_info[1] = info.agc_index;
  g_data.ae_info[2] = info.iris_index;
  g_data.ae_info[3] = info.dgain;
}

using imgtune_files::File;

// size bytes of a companion file into the table at a bus address: 0, or -1
// after its message.
int read_table(const char* path, uint32_t bus, uint32_t size) {
  // Used for the colour-correction tables, which are single blocks. The vignette file holds four
  // tables in a row and has its own reader, imgtune_read_vignette().
  File f(path, "r");
  if (f.f == nullptr) {
    printk("[Imgtune]Ext file open fails!");
    return -1;
  }
  void* table = dram_ptr(bus);
  // The file is read straight into the table behind the bus address, with no buffer between. When
  // a file is too short, the bytes it did have are already in the table as -1 is returned; the
  // caller then leaves out the set command. Bytes beyond size are ignored.
  if (table == nullptr || ff_fread(table, 1, size, f.f) != size) {
    printk("[Imgtune]Ext file read error!");
    return -1;
  }
  return 0;
}

// The colour-correction register table and the mode's 3D table, each from
// its companion file into the pipeline's own table, then set.
void color_correction_apply(const IMGTUNE_REG* r, uint32_t m) {
  const char* reg_path = static_cast<const char*>(r->record) + color_correction_off[0];
  const char* three_d_path = static_cast<const char*>(r->record) + color_correction_off[1];
  // The address stays 0 when the query gives none, and that table is then skipped without a
  // message. The two tables are handled independently, so a missing register file does not keep
  // the 3D table from being loaded.
  uint32_t bus = 0;
  si(IS2_GET_CC_REG_BUF, 0, mw_arg_of(&bus));
  if (bus != 0) {
    printk("%s %s", "reg_path", reg_path);
    // The set command gets the address of the variable that holds the bus address, not the bus
    // address itself. The register table is always addressed with 0, while the 3D table below
    // belongs to mode m.
    if (read_table(reg_path, bus, IS2_CC_REG_SIZE) == 0) si(IS2_SET_CC_REG, 0, mw_arg_of(&bus));
  }
  bus = 0;
  si(IS2_GET_COLOR_CORRECTION, m, mw_arg_of(&bus));
  if (bus != 0) {
    printk("%s %s", "three_d_path", three_d_path);
    if (read_table(three_d_path, bus, IS2_CC3D_SIZE) == 0) si(IS2_SET_COLOR_CORRECTION, m, mw_arg_of(&bus));
  }
}

// The vignette configuration of the still pipe (and in the video mode the
// video pipe's too): enable and gain shift from the REG, the four gain
// tables from the companion file.
void vignette_apply(const IMGTUNE_REG* r, uint32_t m) {
  const uint8_t* reg = static_cast<const uint8_t*>(r->record);
  const char* gain_path = reinterpret_cast<const char*>(reg + vignette_compensation_off[2]);
  uint16_t shift = 0;
  std::memcpy(&shift, reg + vignette_compensation_off[1], sizeof shift);
  // The still pipe, 1, is handled in every mode and the video pipe, 0, only in mode 0. Mode 0
  // therefore runs the body twice and reads the companion file once for each pipe, as each pipe's
  // record names its own table addresses.
  for (uint32_t pipe : {1u, 0u}) {
    if (pipe == 0 && m != 0) break;
    uint8_t* rec = g_data.vignette;
    // Cleared for each pipe, so that table addresses from the pipe before cannot stay in the
    // record if the query fills nothing in.
    std::memset(rec, 0, sizeof g_data.vignette);
    si(IS2_GET_VIGNETTE, pipe, mw_arg_of(rec));
    rec[0] = reg[vignette_compensation_off[0]];
    // The record has one byte for the gain shift, while the PARAM is a U16, so only the low byte
    // is passed on. Collecting widens that byte to 16 bits again.
    rec[1] = static_cast<uint8_t>(shift);
    // Has to come after the query, which supplies the addresses in bytes 4 to 19 that the tables
    // are read to. A failed read prints its message and the configuration is still set, so enable
    // and gain shift take effect either way.
    imgtune_read_vignette(gain_path, rec);
    si(IS2_VIGNETTE_CORE_SET, pipe, mw_arg_of(rec));
  }
  // Sent once, after both pipes have been set, and only in mode 0. For the other modes the set
  // command of the still pipe is the last step.
  if (m == 0) si(IS2_VIGNETTE_CORE_ISSUE, 0, 0);
}

// The REGs handled here do not fit the plain "mode, record" call: they need files, a different
// argument order, a rearranged record or the algorithm manager in place of the sensor-image
// component. A new kSpecial row needs a case both here and in collect_special(); otherwise it is
// silently passed over.
void apply_special(const Move& mv, const IMGTUNE_REG* r, uint32_t m) {
  switch (mv.set) {
    case IS2_VIGNETTE_CORE_SET: vignette_apply(r, m); break;
    case IS2_SET_COLOR_CORRECTION: color_correction_apply(r, m); break;
    case MW_IA_SET_AAA_CTRL: ia(MW_IA_SET_AAA_CTRL, rec(r), 0); break;
    case MW_IA_EXPOSURE_REQUEST: ae_info_apply(m); break;
    case IS2_SET_AF_TILE_CONFIG: af_tiles(r, true); break;
    case IS2_SET_SENSOR_INPUT: sensor_info(r, true); break;
    case MW_IA_SET_GLOBAL_DGAIN: {
      uint32_t gain = 0;
      // The gain travels as the argument's value, not as a pointer. The record is a byte array, so
      // it is copied into an integer first.
      std::memcpy(&gain, r->record, sizeof gain);
      ia(MW_IA_SET_GLOBAL_DGAIN, 0, gain);
      break;
    }
    case MW_IA_SET_WB_GAIN: ia(MW_IA_SET_WB_GAIN, m, rec(r)); break;
    default: break;
  }
}

void collect_special(const Move& mv, const IMGTUNE_REG* r, uint32_t m) {
  switch (mv.set) {
    case IS2_VIGNETTE_CORE_SET: {
      uint8_t* reg = static_cast<uint8_t*>(r->record);
      std::memset(g_data.vignette, 0, sizeof g_data.vignette);
      // Leaves the four table addresses in g_data.vignette, where imgtune_save_all() finds them
      // later. Only enable and gain shift go into the REG now; its path field is written at the
      // save, once the file name is known.
      si(IS2_VIGNETTE_CORE_GET, m == 0 ? 0 : 1, mw_arg_of(g_data.vignette));
      reg[vignette_compensation_off[0]] = g_data.vignette[0];
      const uint16_t shift = g_data.vignette[1];
      std::memcpy(reg + vignette_compensation_off[1], &shift, sizeof shift);
      break;
    }
    case IS2_SET_COLOR_CORRECTION:
      // Cleared before the queries, so that a query that answers nothing leaves 0 and the save
      // skips that table. An address from an earlier collect in another mode would otherwise be
      // used.
      g_data.cc_reg = g_data.cc3d = 0;
      si(IS2_GET_CC_REG_BUF, 0, mw_arg_of(&g_data.cc_reg));
      si(IS2_GET_COLOR_CORRECTION, m, mw_arg_of(&g_data.cc3d));
      break;
    case MW_IA_SET_AAA_CTRL: ia(MW_IA_GET_AAA_CTRL, rec(r), 0); break;
    case MW_IA_EXPOSURE_REQUEST: ae_info_collect(m); break;
    case IS2_SET_AF_TILE_CONFIG: af_tiles(r, false); break;
    case IS2_SET_SENSOR_INPUT: sensor_info(r, false); break;
    case MW_IA_SET_GLOBAL_DGAIN: {
      // The manager answers the gain into its first argument.
      uint32_t gain = 0;
      ia(MW_IA_GET_GLOBAL_DGAIN, mw_arg_of(&gain), 0);
      std::memcpy(r->record, &gain, sizeof gain);
      break;
    }
    case MW_IA_SET_WB_GAIN: ia(MW_IA_GET_WB_GAIN, m, rec(r)); break;
    default: break;
  }
}

// The two kinds with a 0 in their name send 0 in place of the mode. Their rows in kMoves are each
// tied to a single mode, so takes_part() has already made the choice by the time they arrive here.
void apply_one(const Move& mv, const IMGTUNE_REG* r, uint32_t m) {
  // A value REG passes only the first byte of its record. That suits the present ones, whose
  // single PARAM is a U8. A REG with a wider value needs its own steps, as global_dgain has with
  // its U32 gain.
  const uint8_t first = r->record != nullptr ? *static_cast<const uint8_t*>(r->record) : 0;
  switch (mv.kind) {
    case kRecord: si(mv.set, m, rec(r)); break;
    case kValue: si(mv.set, m, first); break;
    case kRecord0: si(mv.set, 0, rec(r)); break;
    case kValue0: si(mv.set, 0, first); break;
    case kSpecial: apply_special(mv, r, m); break;
  }
}

// Reading needs no split between record and value: in both cases the component writes its answer
// through the record pointer. Only the mode argument differs, and the command is the setting one
// plus 1.
void collect_one(const Move& mv, const IMGTUNE_REG* r, uint32_t m) {
  switch (mv.kind) {
    case kRecord:
    case kValue: si(mv.set + 1, m, rec(r)); break;
    case kRecord0:
    case kValue0: si(mv.set + 1, 0, rec(r)); break;
    case kSpecial: collect_special(mv, r, m); break;
  }
}

// REGs each mode leaves out of a save.
constexpr const char* kHighIso[] = {"high_iso_color_correction",
                                    "luma_control",
                                    "luma_detail_preservation",
                                    "luma_freq_separation",
                                    "luma_level_based_noise_reduction",
                                    "luma_very_low_freq_filter",
                                    "chroma_level_based_noise_reduction",
                                    "first_chroma_filter",
                                    "second_chroma_filter",
                                    "hiso_special_r2y_fix"};

// Walks the registered REGs rather than g_regs, so it finds nothing until imgtune_register_all()
// has run. Both callers take a null result as "nothing to do".
IMGTUNE_REG* find_quiet(const char* name) {
  for (uint32_t i = 0; i < imgtune_reg_count(); ++i) {
    IMGTUNE_REG* r = imgtune_reg_at(i);
    if (std::strcmp(r->name, name) == 0) return r;
  }
  return nullptr;
}

void leave_out(const char* name) {
  if (IMGTUNE_REG* r = find_quiet(name)) r->present = 0;
}

// Mode 0 keeps video_mctf, mode 2 keeps chroma_noise_reduction and mode 3 keeps the ten REGs of
// kHighIso; mode 1 drops all twelve. This repeats the kOnly0, kOnly2 and kOnly3 marks of kMoves,
// so a REG added with one of those marks has to be entered here or in kHighIso too.
void leave_out_of_mode(uint32_t m) {
  if (m != 3)
    for (const char* n : kHighIso) leave_out(n);
  if (m != 0) leave_out("video_mctf");
  if (m != 2) leave_out("chroma_noise_reduction");
}

}  // namespace

// The initialiser goes by position, so the functions must stay in the order of the fields of
// IMGTUNE_OPS.
const IMGTUNE_OPS imgtune_ops = {imgtune_register_all, imgtune_load, imgtune_save_all, imgtune_apply, imgtune_collect};

// Puts the module back to its start: it initialises the registry, clears each REG's present mark
// and registers the REG. The loop ends at the row with index -1, or at IMGTUNE_MAX_REGS if that
// comes first, in which case later rows are not registered.
int imgtune_register_all(void) {
  imgtune_init();
  for (uint32_t i = 0; i < IMGTUNE_MAX_REGS && g_regs[i].index != -1; ++i) {
    g_regs[i].present = 0;
    imgtune_register_reg(&g_regs[i]);
  }
  // Calling this again discards loaded and collected values, including the table addresses. A save
  // right after it finds zero addresses and writes no companion files. The REGs' record pointers
  // stay valid, as the storage itself does not move.
  std::memset(&g_data, 0, sizeof g_data);
  return 0;
}

// Sends the REGs marked present to the pipeline in the order of kMoves. REGs that the mode does
// not use are passed over without a log line, whereas one that is used but not present is logged
// as skipped. The delay makes this a call for task context only.
int imgtune_apply(uint32_t mode) {
  for (const Move& mv : kMoves) {
    if (!takes_part(mv.modes, mode)) continue;
    const IMGTUNE_REG* r = imgtune_find_reg(mv.name);
    if (r != nullptr) {
      printk(r->present ? "[EXEC]%s" : "[SKIP]%s", r->name);
      if (r->present) apply_one(mv, r, mode);
    }
    // The AAA control takes a frame to settle, present or not.
    if (mv.set == MW_IA_SET_AAA_CTRL) dly_tsk(33);
  }
  return 0;
}

// Reads the pipeline's settings into the REG storage in two passes: first the REGs of every mode,
// then those tied to certain modes. It has to run before imgtune_save_all(), which depends on the
// table addresses gathered here.
int imgtune_collect(uint32_t mode) {
  for (const Move& mv : kMoves) {
    if (mv.modes != kAll) continue;
    if (IMGTUNE_REG* r = find_quiet(mv.name)) collect_one(mv, r, mode);
  }
  // Clears the present mark of the REGs that do not belong to this mode. It does not set the mark
  // on the others.
  leave_out_of_mode(mode);
  for (const Move& mv : kMoves) {
    if (mv.modes == kAll) continue;
    // The sharpening group and spatial_filter are read for modes 0, 1 and 2 and passed over for
    // mode 3, although imgtune_apply() sends them in every mode. The remaining groups follow the
    // same rule as in apply.
    if (mv.modes == kApplyAllCollect02 ? mode > 2 : !takes_part(mv.modes, mode)) continue;
    if (IMGTUNE_REG* r = find_quiet(mv.name)) collect_one(mv, r, mode);
  }
  return 0;
}

namespace {

// base + suffix + ".bin" into the PARAM's field; false when it does not fit.
bool companion_name(char* field, const char* base, const char* suffix) {
  char name[64];
  // snprintf returns the length the full name would have, so a result of 64 or more means it was
  // cut and the field is left as it was. With "_cc_reg" and ".bin" adding 11 characters, a base of
  // up to 52 fits; "_vignette_gain" leaves room for 45.
  const int n = std::snprintf(name, sizeof name, "%s%s.bin", base, suffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return false;
  std::memcpy(field, name, static_cast<size_t>(n) + 1);
  return true;
}

// Errors are only printed. The caller learns nothing of them, and the save goes on with the next
// table and the tuning file itself.
void write_table(const char* path, uint32_t bus, uint32_t size) {
  File f(path, "w");
  if (f.f == nullptr) {
    printk("[Imgtune]Ext file open fails!");
    return;
  }
  const void* table = dram_ptr(bus);
  if (table == nullptr || ff_fwrite(table, 1, size, f.f) != size) printk("[Imgtune]Ext file write error!");
}

}  // namespace

// Writes the companion files first and the tuning file last. The order matters because the
// companion names are put into the REGs' path fields on the way, and imgtune_save() must find them
// there. Failures with companion files do not show in the result, which is that of imgtune_save()
// alone.
int imgtune_save_all(const uint16_t* path) {
  // The companion files' base: the path up to its first ".".
  char base[64];
  uint32_t n = 0;
  // "tune.txt" gives the base "tune" and so "tune_cc_reg.bin". The search stops at the first dot
  // anywhere in the path, including one in a directory name. Each 16-bit character is cut to its
  // low byte, and the base ends after 63 characters.
  for (; path[n] != 0 && path[n] != '.' && n + 1 < sizeof base; ++n) base[n] = static_cast<char>(path[n]);
  base[n] = 0;
  char* reg_path = reinterpret_cast<char*>(g_data.color_correction) + color_correction_off[0];
  char* three_d_path = reinterpret_cast<char*>(g_data.color_correction) + color_correction_off[1];
  // When there is no address or the name does not fit, the path field keeps its earlier contents
  // and no file is written.
  if (g_data.cc_reg != 0 && companion_name(reg_path, base, "_cc_reg")) {
    printk("%s %s", "reg_path", reg_path);
    write_table(reg_path, g_data.cc_reg, IS2_CC_REG_SIZE);
    // Nested in the register table's branch, so the 3D table is saved only when the register table
    // had an address and a name that fits. A write error on the register table does not prevent
    // it.
    if (g_data.cc3d != 0 && companion_name(three_d_path, base, "_cc_3d")) {
      printk("%s %s", "three_d_path", three_d_path);
      write_table(three_d_path, g_data.cc3d, IS2_CC3D_SIZE);
    }
  }
  char* gain_path = reinterpret_cast<char*>(g_data.vignette_compensation) + vignette_compensation_off[2];
  uint32_t tables[4];
  // The addresses lie at bytes 4, 8, 12 and 16 of the 20-byte record, after enable, gain shift and
  // a 16-bit field.
  for (unsigned i = 0; i < 4; ++i) std::memcpy(&tables[i], g_data.vignette + 4 + 4 * i, 4);
  // All four tables or none: the file has no header to tell which ones it holds, so with a single
  // address missing no file is made.
  if (tables[0] != 0 && tables[1] != 0 && tables[2] != 0 && tables[3] != 0 &&
      companion_name(gain_path, base, "_vignette_gain")) {
    printk("%s %s", "gain_path", gain_path);
    File f(gain_path, "w");
    bool ok = f.f != nullptr;
    if (!ok) printk("[Imgtune]Vignette file open fails!");
    // Stops at the first failure, because the tables are stored back to back and a gap would shift
    // those after it. What was written up to then stays in the file.
    for (unsigned i = 0; i < 4 && ok; ++i) {
      const void* t = dram_ptr(tables[i]);
      ok = t != nullptr && ff_fwrite(t, 1, IS2_VIGNETTE_TABLE, f.f) == IS2_VIGNETTE_TABLE;
      if (!ok) printk("[Imgtune]Vignette file write error!");
    }
  }
  return imgtune_save(path);
}

// The counterpart of the vignette part of imgtune_save_all(): four blocks of IS2_VIGNETTE_TABLE
// bytes, in the order of the addresses in the record. The record must already hold these
// addresses. The result is 0 on every path, so errors show only in the log.
int imgtune_read_vignette(const char* path, uint8_t* record) {
  File f(path, "r");
  if (f.f == nullptr) {
    printk("[Imgtune]Vignette file open fails!");
    return 0;
  }
  for (unsigned i = 0; i < 4; ++i) {
    uint32_t bus = 0;
    std::memcpy(&bus, record + 4 + 4 * i, sizeof bus);
    void* t = dram_ptr(bus);
    // A failure ends the loop, since the file position would no longer match the next table. The
    // tables read before it keep their new contents.
    if (t == nullptr || ff_fread(t, 1, IS2_VIGNETTE_TABLE, f.f) != IS2_VIGNETTE_TABLE) {
      printk("[Imgtune]Vignette file read error!");
      break;
    }
  }
  return 0;
}
